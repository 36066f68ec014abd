// The workspace object of a library mesh (class vmMesh), and the conversions of command
// arguments into meshes, geometric transformations, convex structures, convex numbers
// and regions, with the outputs of regions and point lists.
#ifndef VELMORINT_MESH_H
#define VELMORINT_MESH_H

#include <vector>

#include "geometry/bgeot_geometric_trans.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_workspace.h"

namespace velmor {
class mesh;
class mesh_region;
} // namespace velmor

namespace velmorint {

class velmorint_mesh : public velmor_object {
public:
  /// The mesh object of m: the one registered for its address, or a new one made with
  /// `flags` (bit 0: the wrapper does not own m). A registered object of another class is
  /// an internal error.
  static velmorint_mesh *find_or_wrap(velmor::mesh *m, unsigned flags = 0);
  /// Unless static, empties and deletes the mesh.
  ~velmorint_mesh() override;

  id_type class_id() const override { return MESH_CLASS_ID; }
  std::size_t memory_size() const override;
  velmor::mesh &mesh() const { return *m_; }

private:
  velmor::mesh *m_;
  velmorint_mesh(velmor::mesh *m, unsigned flags);
};

/// A handle of a mesh object ("argument N should be a mesh descriptor, its class is ...").
velmorint_mesh *to_velmorint_mesh(const mexarg_in &a, bool writeable = false);
/// The mesh of a mesh object, and the id of that object ("argument N should be a mesh or
/// mesh_fem or mesh_im descriptor, its class is ...").
const velmor::mesh &to_const_mesh(const mexarg_in &a, id_type *mesh_id = nullptr);
/// A geometric-transformation handle ("Argument N is not a geometric transformation
/// handle", "Argument N refers to a geometric transformation that does not exists").
bgeot::pgeometric_trans to_pgt(const mexarg_in &a);
/// A convex-structure handle ("Argument N is not a convex structure handle", "Argument N
/// refers to a convex structure that does not exists").
bgeot::pconvex_structure to_convex_structure(const mexarg_in &a);
/// A convex number of m, base index removed ("Convex cv is not part of the mesh").
bgeot::size_type to_convex_number(const mexarg_in &a, const velmor::mesh &m);
/// A standalone region read from a 1- or 2-row integer array ("expected a mesh region!").
velmor::mesh_region to_mesh_region(const mexarg_in &a);

/// The 'display' of an object on m: "<what> object in dimension D" then "with P points and
/// C elements" (no blank between the two) to the command's info messages.
void display_mesh_object(const char *what, const velmor::mesh &m);

/// The region as 2 rows: convex and face numbers in visiting order, base index added
/// (a whole convex shows face base - 1).
void from_mesh_region(mexarg_out &out, const velmor::mesh_region &r);

} // namespace velmorint

#endif
