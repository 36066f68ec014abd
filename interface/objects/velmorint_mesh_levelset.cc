/*
 * Gives a mesh cut by level sets its workspace object, found again by the address stored as its
 * key. A new object is made only when the lookup fails, and a registered object of another class
 * is an internal error.
 */
#include "interface/objects/velmorint_mesh_levelset.h"

#include "mesh/velmor_mesh.h"
#include "level_set/velmor_mesh_level_set.h"
#include "interface/core/velmorint.h"
#include "interface/objects/velmorint_mesh.h"

namespace velmorint {

velmorint_mesh_levelset::~velmorint_mesh_levelset() {
  if (!is_static()) delete mls_;
  mls_ = nullptr;
}

std::size_t velmorint_mesh_levelset::memory_size() const { return mls_->memsize(); }

velmorint_mesh_levelset *velmorint_mesh_levelset::find_or_wrap(velmor::mesh_level_set *mls) {
  if (velmor_object *o = workspace().object_of_key(mls)) {
    velmorint_mesh_levelset *l = dynamic_cast<velmorint_mesh_levelset *>(o);
    if (!l) VELMORINT_INTERNAL_ERROR;
    return l;
  }
  // The underlying mesh needs an object of its own before the cut mesh can be entered among its
  // users. It is wrapped with flags 0, whatever the state of the cut mesh.
  velmorint_mesh *mo = velmorint_mesh::find_or_wrap(const_cast<velmor::mesh *>(&mls->linked_mesh()), 0);
  velmorint_mesh_levelset *l = new velmorint_mesh_levelset(mls);
  workspace().push_object(l);
  workspace().add_used_by(l, mo);
  return l;
}

velmorint_mesh_levelset *to_velmorint_mesh_levelset(const mexarg_in &a, bool writeable) {
  return static_cast<velmorint_mesh_levelset *>(a.to_object_of_class(
      MESH_LEVELSET_CLASS_ID, " should be a mesh_levelset descriptor, its class is ", writeable));
}

} // namespace velmorint
