// vmsh: the shell's own functions (conversions, constructors, element-wise
// mathematics, reductions and queries), beside the toolbox's 62.
#ifndef VMSH_BUILTINS_H
#define VMSH_BUILTINS_H

#include "vmsh_values.h"

#include <iosfwd>
#include <vector>

namespace vmsh {

bool is_builtin(const std::string &name);

/// Calls builtin e.text with evaluated arguments for `nout` outputs; `out` takes
/// what disp shows.
std::vector<vdh::value> call_builtin(const expr &e, const std::vector<vdh::value> &args, int nout, std::ostream &out);

} // namespace vmsh

#endif
