// Finding real points in a mesh: for each point, the convex that holds it and its
// coordinates on that convex's reference element. Extrapolation 0 keeps only points
// inside a convex (within the tolerance); 1 places every point some widened convex box
// holds in the closest convex tried; 2 also grows the boxes of boundary convexes, pass
// after pass, until every point is placed or nothing more can be (at most 64
// doublings: a closed surface, NaN coordinates or degenerate boxes never get there).
#ifndef VELMOR_POINT_LOCATOR_H
#define VELMOR_POINT_LOCATOR_H

#include <set>
#include <vector>

#include "geometry/bgeot_geotrans_inv.h"
#include "geometry/bgeot_kdtree.h"
#include "mesh/velmor_mesh.h"

namespace velmor {

class mesh_point_locator {
public:
  mesh_point_locator(const mesh &m, double tolerance) : tol_(tolerance), gic_(tolerance), mesh_(&m) {}
  /// Points to locate; callers give the ids 0, 1, 2, ... in order.
  bgeot::kdtree &tree() { return tree_; }
  void add_point_with_id(const base_node &p, size_type id) { tree_.add_point_with_id(p, id); }
  /// Forgets the points (and the results).
  void clear_points() {
    tree_.clear();
    convex_of_point_.clear();
  }
  void locate_points(int extrapolation);
  /// The located points of cv, ascending.
  void points_on_convex(size_type cv, std::vector<size_type> &out) const;
  const base_node &reference_point(size_type i) const { return reference_points_[i]; }
  /// size_type(-1) for a point left unlocated.
  size_type convex_of_point(size_type i) const {
    return i < convex_of_point_.size() ? convex_of_point_[i] : size_type(-1);
  }
  double distance(size_type i) const { return distances_[i]; }
  size_type nb_points() const { return tree_.nb_points(); }
  /// Number of points left unlocated by the last locate_points.
  size_type nb_missed() const { return missed_; }

private:
  bgeot::kdtree tree_;
  double tol_;
  bgeot::geotrans_inv_convex gic_;
  const mesh *mesh_;
  std::vector<std::set<size_type>> points_of_convex_;
  std::vector<base_node> reference_points_;
  std::vector<double> distances_;
  std::vector<size_type> convex_of_point_;
  size_type missed_ = 0;
};

} // namespace velmor

#endif
