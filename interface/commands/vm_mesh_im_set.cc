// vm_mesh_im_set: changes the methods of an integration-method object, or recomputes
// the methods of a cut mesh's convexes.
#include "level_set/velmor_mesh_im_level_set.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/objects/velmorint_mesh_im.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

void vm_mesh_im_set(mexargs_in &in, mexargs_out &out) {
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  velmorint_mesh_im *mimo = to_velmorint_mesh_im(in.pop(), true);
  const std::string cmd = in.pop().to_string();
  if (check_cmd(cmd, "integ", in, out, 1, 2, 0, 0)) {
    mesh_im_set_integration(mimo->mesh_im(), in);
  } else if (cmd_strmatch(cmd, "adapt")) {
    check_cmd(cmd, "adapt", in, out, 0, 0, 0, 0);
    velmor::mesh_im_level_set *mls = dynamic_cast<velmor::mesh_im_level_set *>(&mimo->mesh_im());
    if (!mls) throw velmorint_bad_arg("The command 'adapt' can only be applied to a mesh_im_level_set object");
    mls->adapt();
  } else {
    bad_cmd(cmd);
  }
}

} // namespace velmorint
