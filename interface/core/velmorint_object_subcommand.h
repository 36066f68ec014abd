// Sub-command tables of commands whose sub-commands act on one object popped before the
// sub-command name (a mesh, a transformation, a convex structure, ...).
#ifndef VELMORINT_OBJECT_SUBCOMMAND_H
#define VELMORINT_OBJECT_SUBCOMMAND_H

#include <string>

#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

/// A sub-command acting on an object of type OBJ (passed as OBJ, often a reference).
template <class OBJ> struct object_sub_command : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out, OBJ obj) = 0;
};

/// The sub-command that calls F.
template <class OBJ, void (*F)(mexargs_in &, mexargs_out &, OBJ)>
struct object_sub_command_fn : public object_sub_command<OBJ> {
  void run(mexargs_in &in, mexargs_out &out, OBJ obj) override { F(in, out, obj); }
};

/// The table of such a command.
template <class OBJ> class object_command_table : public sub_command_table<object_sub_command<OBJ>> {
public:
  typedef sub_command_table<object_sub_command<OBJ>> base;
  typedef typename base::map_type map_type;
  using base::base;

  /// Registers F under keyword with its limits.
  template <void (*F)(mexargs_in &, mexargs_out &, OBJ)>
  static void add(map_type &m, const char *keyword, int in_min, int in_max, int out_min, int out_max,
                  const char *signature = "") {
    base::template add<object_sub_command_fn<OBJ, F>>(m, keyword, in_min, in_max, out_min, out_max, signature);
  }

  /// Fills the table on first use; with fewer than two arguments "Wrong number of input
  /// arguments"; then pops the object with pop_object, the name, checks the counts and
  /// runs the sub-command.
  template <class FILL, class POP> void dispatch(FILL &&fill, POP &&pop_object, mexargs_in &in, mexargs_out &out) {
    this->fill_once(fill);
    if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
    auto &&obj = pop_object(in.pop());
    const std::string name = in.pop().to_string();
    this->select(name, in, out).run(in, out, obj);
  }
};

} // namespace velmorint

#endif
