// The workspace object of a finite element space (class vmMeshFem): it wraps a space of
// any kind and remembers the object of the mesh the space lies on.
#ifndef VELMORINT_MESH_FEM_H
#define VELMORINT_MESH_FEM_H

#include "geometry/bgeot_convex_structure.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_workspace.h"

namespace velmor {
class mesh_fem;
}

namespace velmorint {

class velmorint_mesh;

class velmorint_mesh_fem : public velmor_object {
public:
  /// The object of mf, made (and entered among its mesh object's users) when mf has none.
  static velmorint_mesh_fem *find_or_wrap(velmor::mesh_fem *mf, unsigned flags = 0);
  /// A new plain space of Qdim q on the mesh of mo.
  static velmorint_mesh_fem *create_on_mesh(velmorint_mesh *mo, unsigned q = 1);
  ~velmorint_mesh_fem() override;
  id_type class_id() const override { return MESHFEM_CLASS_ID; }
  std::size_t memory_size() const override;
  void clear_wrapped_object() override;
  velmor::mesh_fem &mesh_fem() const { return *mf_; }
  id_type linked_mesh_id() const { return linked_mesh_id_; }

private:
  velmor::mesh_fem *mf_;
  id_type linked_mesh_id_;
  velmorint_mesh_fem(velmor::mesh_fem *mf, unsigned flags, id_type mesh_id);
};

/// A space handle (" should be a mesh_fem descriptor, its class is ...").
velmorint_mesh_fem *to_velmorint_mesh_fem(const mexarg_in &a, bool writeable = false);
/// velmorint_error "convex <cv + base> has no FEM" unless cv has an element in mf (brought
/// up to date first).
void check_convex_has_fem(const velmor::mesh_fem &mf, bgeot::size_type cv);
/// The mesh object of a space object (internal error when it is not a mesh object).
velmorint_mesh *linked_mesh_object(const velmorint_mesh_fem &mfo);

} // namespace velmorint

#endif
