// vm_mesh_levelset: a mesh to be cut by level sets (none yet, not adapted).
#include <memory>

#include "level_set/velmor_mesh_level_set.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/objects/velmorint_mesh_levelset.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

// Wraps a new mesh_level_set, built on the mesh given as argument, in an interface object and
// returns its id.
void vm_mesh_levelset(mexargs_in &in, mexargs_out &out) {
  check_counts("MeshLevelSet", in, out, 1, 1, 0, 1);
  velmorint_mesh *mo = to_velmorint_mesh(in.pop());
  std::unique_ptr<velmor::mesh_level_set> mls(new velmor::mesh_level_set(mo->mesh()));
  velmorint_mesh_levelset *lo = velmorint_mesh_levelset::find_or_wrap(mls.release());
  // The mesh_level_set was built on mo's mesh, so the workspace is told that lo uses mo.
  workspace().add_used_by(lo, mo);
  out.pop().from_object_id(lo->get_id(), MESH_LEVELSET_CLASS_ID);
}

} // namespace velmorint
