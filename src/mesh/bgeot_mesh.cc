/*
 * Adds linear simplices from point indices, and keeps the connectivity of mesh_structure, the
 * transformations in gtab_ and the flags in trans_exists_ in step, all indexed by convex number.
 */
#include "mesh/bgeot_mesh.h"

namespace bgeot {

size_type basic_mesh::add_segment(size_type a, size_type b) {
  size_type p[2] = {a, b};
  return add_convex(simplex_geotrans(1, 1), p);
}

size_type basic_mesh::add_triangle(size_type a, size_type b, size_type c) {
  size_type p[3] = {a, b, c};
  return add_convex(simplex_geotrans(2, 1), p);
}

size_type basic_mesh::add_tetrahedron(size_type a, size_type b, size_type c, size_type d) {
  size_type p[4] = {a, b, c, d};
  return add_convex(simplex_geotrans(3, 1), p);
}

std::vector<base_node> basic_mesh::points_of_convex(size_type ic) const {
  std::vector<base_node> r;
  // Pushes copies, so changing the result leaves the mesh untouched.
  for (size_type p : ind_points_of_convex(ic)) r.push_back(pts_[p]);
  return r;
}

void basic_mesh::sup_convex(size_type ic) {
  // Removes the convex only; pts_ keeps its points.
  mesh_structure::sup_convex(ic);
  trans_exists_.sup(ic);
  gtab_.reset(ic);
}

void basic_mesh::swap_convex_indices(size_type i, size_type j) {
  if (i == j) return;
  // Swapping only some of the three would pair a convex with another's transformation.
  mesh_structure::swap_convex_indices(i, j);
  gtab_.swap_entries(i, j);
  trans_exists_.swap_bits(i, j);
}

void basic_mesh::clear() {
  mesh_structure::clear();
  pts_.clear();
  gtab_.clear();
  trans_exists_.clear();
}

} // namespace bgeot
