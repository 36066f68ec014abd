// vm_exit: ends the host process at once.
#include <cstdlib>

#include "interface/core/velmorint_args.h"

namespace velmorint {

void vm_exit(mexargs_in &, mexargs_out &) {
  // Arguments are ignored on purpose: the command must end the process whatever it gets.
  std::exit(0);
}

} // namespace velmorint
