// vm_mesh_im_set: changes the methods of an integration-method object.
#include "velmorint.h"
#include "velmorint_args.h"
#include "velmorint_mesh_im.h"
#include "velmorint_subcommand.h"

namespace velmorint {

// Pops the object, then the command name, and leaves the rest in the list for
// mesh_im_set_integration, which works directly on the object's own mesh_im.
void vm_mesh_im_set(mexargs_in &in, mexargs_out &out) {
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  velmorint_mesh_im *mimo = to_velmorint_mesh_im(in.pop(), true);
  const std::string cmd = in.pop().to_string();
  // These counts exclude the two arguments already popped: one or two must remain.
  if (check_cmd(cmd, "integ", in, out, 1, 2, 0, 0)) {
    mesh_im_set_integration(mimo->mesh_im(), in);
  } else if (cmd_strmatch(cmd, "adapt")) {
    throw velmorint_bad_arg("'adapt' is not available in this build");
  } else {
    bad_cmd(cmd);
  }
}

} // namespace velmorint
