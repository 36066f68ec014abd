// The frame in which the cut of a simplex is made: its reference simplex with its vertices
// in an order that follows from their coordinates alone.
#ifndef VELMOR_CUT_VERTEX_FRAME_H
#define VELMOR_CUT_VERTEX_FRAME_H

#include <vector>

#include "geometry/bgeot_geometric_trans.h"
#include "mesher/velmor_mesher.h"

namespace velmor {

class mesh;
class virtual_fem;

namespace mesh_level_set_detail {

// The reference simplex of a convex with its vertices in the order of their coordinates:
// the cut samples, projects and thins in the reference convex, whose metric follows the
// order of the vertices (a tetrahedron given with its vertices rotated is another shape
// there), and would differ with it (two crossing spheres failed in one order of a mesh's
// vertices and cut in another). The cut is made in this frame and its points brought back:
// x = b + M y, y in the frame, x in the convex's reference simplex. The identity for other
// convexes, or when a level set's element does not pair its nodes by that map.
class vertex_frame {
public:
  /// The frame of convex cv of m: the identity for a convex that is not a simplex of
  /// vertices 0 and the unit vectors, or when the best order is the convex's own.
  vertex_frame(const mesh &m, size_type cv);

  bool identity() const { return identity_; }
  /// The identity from now on (a level set's element does not pair its nodes by the map).
  void drop() { identity_ = true; }

  /// |E|_F^2 |E^-1|_F^2 (n^2 for a similarity), 1e300 for a singular E.
  static double condition(const base_matrix &E);

  /// The point of the convex's reference simplex at y of the frame.
  base_node to_convex(const base_node &y) const;

  /// dx / dy.
  const base_matrix &jacobian() const { return M_; }

  /// For each local dof i of the element pf on the convex, the dof whose node is the
  /// image of i's node: the level set's coefficients in the frame. Empty when some node
  /// has none.
  std::vector<size_type> dof_order(const virtual_fem &pf, size_type cv) const;

  /// The points of the sub-mesh, made in the frame, into the convex's reference simplex.
  void to_convex(mesh &sub) const;

private:
  size_type n_ = 0;
  bool identity_ = true;
  base_matrix M_;
  base_node b_;
};

} // namespace mesh_level_set_detail
} // namespace velmor

#endif
