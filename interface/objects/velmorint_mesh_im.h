// The workspace object of integration methods on a mesh (class vmMeshIm), its argument
// conversion, and the setting of methods from command arguments shared by vm_mesh_im and
// vm_mesh_im_set.
#ifndef VELMORINT_MESH_IM_H
#define VELMORINT_MESH_IM_H

#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_workspace.h"

namespace velmor {
class mesh_im;
} // namespace velmor

namespace velmorint {

class velmorint_mesh;

class velmorint_mesh_im : public velmor_object {
public:
  /// The object of mim: the one registered for its address, or a new one (flags 0) in
  /// the users list of the object of mim's mesh, made when missing.
  static velmorint_mesh_im *find_or_wrap(velmor::mesh_im *mim);
  /// A new, empty assignment on the mesh of mo.
  static velmorint_mesh_im *create_on_mesh(velmorint_mesh *mo);
  /// Unless static, deletes the assignment.
  ~velmorint_mesh_im() override;

  id_type class_id() const override { return MESHIM_CLASS_ID; }
  /// 248 bytes, plus 4 per block pointer and allocated slot of the method table and of
  /// the word table of the convex set.
  std::size_t memory_size() const override;
  void clear_wrapped_object() override;

  velmor::mesh_im &mesh_im() const { return *mim_; }
  id_type linked_mesh_id() const { return linked_mesh_id_; }

private:
  velmor::mesh_im *mim_;
  id_type linked_mesh_id_;
  velmorint_mesh_im(velmor::mesh_im *mim, id_type mesh_id);
};

/// A handle of an integration-method object ("argument N should be a mesh_im descriptor,
/// its class is ..."); writeable refuses read-only objects.
velmorint_mesh_im *to_velmorint_mesh_im(const mexarg_in &a, bool writeable = false);

/// "convex N has no integration method!" (N in the user's base) unless cv has one.
void check_convex_has_integration_method(const velmor::mesh_im &mim, dal::size_type cv);

/// Sets methods from the remaining arguments: a method handle [, convex list] (without a
/// list the method also becomes the default), or a degree in -1..255 [, convex list].
void mesh_im_set_integration(velmor::mesh_im &mim, mexargs_in &in);

} // namespace velmorint

#endif
