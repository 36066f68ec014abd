// The workspace object of a stored slice (class vmSlice): it owns the slice and
// remembers the object of the mesh the slice was built on.
#ifndef VELMORINT_MESH_SLICE_H
#define VELMORINT_MESH_SLICE_H

#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_workspace.h"

namespace velmor {
class stored_mesh_slice;
}

namespace velmorint {

class velmorint_mesh_slice : public velmor_object {
public:
  /// Registers a new object owning sl, as a user of the mesh object mesh_id.
  static velmorint_mesh_slice *wrap(velmor::stored_mesh_slice *sl, id_type mesh_id);
  ~velmorint_mesh_slice() override;
  id_type class_id() const override { return SLICE_CLASS_ID; }
  std::size_t memory_size() const override;
  velmor::stored_mesh_slice &slice() const { return *sl_; }
  id_type linked_mesh_id() const { return linked_mesh_id_; }

private:
  velmor::stored_mesh_slice *sl_;
  id_type linked_mesh_id_;
  velmorint_mesh_slice(velmor::stored_mesh_slice *sl, id_type mesh_id) : sl_(sl), linked_mesh_id_(mesh_id) {
    set_ikey(sl);
  }
};

/// A slice handle (" should be a mesh slice descriptor, its class is ...").
velmorint_mesh_slice *to_velmorint_mesh_slice(const mexarg_in &a, bool writeable = false);
bool is_mesh_slice(const mexarg_in &a);

} // namespace velmorint

#endif
