/*
 * Wraps a stored slice as a workspace object that owns it, and turns arguments back into that
 * wrapper after a class check.
 */
#include "interface/objects/velmorint_mesh_slice.h"

#include "slice/velmor_mesh_slice.h"
#include "interface/core/velmorint.h"

namespace velmorint {

velmorint_mesh_slice::~velmorint_mesh_slice() { delete sl_; }

std::size_t velmorint_mesh_slice::memory_size() const { return sl_->memory_size(); }

velmorint_mesh_slice *velmorint_mesh_slice::wrap(velmor::stored_mesh_slice *sl, id_type mesh_id) {
  velmorint_mesh_slice *w = new velmorint_mesh_slice(sl, mesh_id);
  // The stack owns the wrapper from here on, also when it refuses it.
  workspace().push_object(w);
  // The push comes first, so w is already registered when its dependency on the mesh object is
  // recorded.
  workspace().add_used_by(w, workspace().object_at(mesh_id));
  return w;
}

velmorint_mesh_slice *to_velmorint_mesh_slice(const mexarg_in &a, bool writeable) {
  return static_cast<velmorint_mesh_slice *>(
      a.to_object_of_class(SLICE_CLASS_ID, " should be a mesh slice descriptor, its class is ", writeable));
}

bool is_mesh_slice(const mexarg_in &a) {
  id_type cid;
  // cid is uninitialised until is_object_id succeeds, so the order of the two tests matters.
  return a.is_object_id(nullptr, &cid) && cid == SLICE_CLASS_ID;
}

} // namespace velmorint
