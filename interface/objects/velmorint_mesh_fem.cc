/*
 * Gives a finite element space its workspace object and finds it again by the address of the
 * space. A lookup comes first. On a miss the mesh gets its object before the space does, because
 * the space object stores the mesh object's id and is entered among its users. Deleting and
 * clearing the space are both skipped for static objects.
 */
#include "interface/objects/velmorint_mesh_fem.h"

#include "space/velmor_mesh_fem.h"
#include "interface/core/velmorint.h"
#include "interface/objects/velmorint_mesh_misc.h"
#include "interface/objects/velmorint_mesh.h"

namespace velmorint {

velmorint_mesh_fem::velmorint_mesh_fem(velmor::mesh_fem *mf, unsigned flags, id_type mesh_id)
    : mf_(mf), linked_mesh_id_(mesh_id) {
  set_ikey(mf);
  set_flags(flags);
}

velmorint_mesh_fem::~velmorint_mesh_fem() {
  if (!is_static()) delete mf_;
}

std::size_t velmorint_mesh_fem::memory_size() const { return mf_->memsize(); }

void velmorint_mesh_fem::clear_wrapped_object() {
  if (!is_static()) mf_->clear();
}

velmorint_mesh_fem *velmorint_mesh_fem::find_or_wrap(velmor::mesh_fem *mf, unsigned flags) {
  if (velmor_object *o = workspace().object_of_key(mf)) {
    velmorint_mesh_fem *mo = dynamic_cast<velmorint_mesh_fem *>(o);
    if (!mo) VELMORINT_INTERNAL_ERROR;
    return mo;
  }
  // The flags are passed on, so a mesh met here for the first time gets the same ones as its
  // space. A mesh that already has an object keeps it as it is.
  velmorint_mesh *meo = velmorint_mesh::find_or_wrap(const_cast<velmor::mesh *>(&mf->linked_mesh()), flags);
  velmorint_mesh_fem *w = new velmorint_mesh_fem(mf, flags, meo->get_id());
  workspace().push_object(w);
  workspace().add_used_by(w, meo);
  return w;
}

velmorint_mesh_fem *velmorint_mesh_fem::create_on_mesh(velmorint_mesh *mo, unsigned q) {
  // The unique_ptr frees the space if set_qdim throws; after release() the pointer belongs to the
  // object made by find_or_wrap.
  std::unique_ptr<velmor::mesh_fem> mf(new velmor::mesh_fem(mo->mesh()));
  mf->set_qdim(velmor::dim_type(q));
  return find_or_wrap(mf.release(), 0);
}

velmorint_mesh_fem *to_velmorint_mesh_fem(const mexarg_in &a, bool writeable) {
  return static_cast<velmorint_mesh_fem *>(
      a.to_object_of_class(MESHFEM_CLASS_ID, " should be a mesh_fem descriptor, its class is ", writeable));
}

void check_convex_has_fem(const velmor::mesh_fem &mf, bgeot::size_type cv) {
  if (!mf.convex_index().is_in(cv))
    VELMORINT_THROW_PLAIN_ERROR("convex " << (cv + current_interface_config().base_index) << " has no FEM");
}

velmorint_mesh *linked_mesh_object(const velmorint_mesh_fem &mfo) {
  velmorint_mesh *m = dynamic_cast<velmorint_mesh *>(workspace().object(mfo.linked_mesh_id()));
  if (!m) VELMORINT_INTERNAL_ERROR;
  return m;
}

} // namespace velmorint
