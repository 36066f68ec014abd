// The candidate points of the cut of one convex, on its reference convex (or its vertex
// frame): each with the constraints it lies on and a curvature radius the thinning spaces
// it by.
#ifndef VELMOR_CUT_POINT_TABLE_H
#define VELMOR_CUT_POINT_TABLE_H

#include <vector>

#include "core/dal_bit_vector.h"
#include "geometry/bgeot_node_tab.h"
#include "mesher/velmor_mesher_record.h"

namespace velmor {
namespace mesh_level_set_detail {

class cut_point_table {
public:
  /// list: the constraints (kept by reference), the faces of the reference convex first;
  /// r_cv: the convex's size, which scales the tolerances of lying on a constraint.
  cut_point_table(const constraint_list &list, double r_cv);

  /// The constraints numbered below nref are the faces of the reference convex.
  void set_faces(size_type nref) { nref_ = nref; }

  /// Adds X0, brought onto the faces of the reference convex it lies within the tolerance
  /// of, with radius r (or less, see intersection_radius), or returns the point already
  /// there within the table's tolerance (which a point on more constraints replaces).
  /// absent: X0 is known not to be in the table (searched for just before).
  size_type add_with_radius(const base_node &X0, double r, bool absent = false);

  /// The sampling spacing of the points added next: no radius is taken below it (see
  /// intersection_radius).
  void set_spacing(double h0) { h0_ = h0; }

  /// The curvature radius of the curves where the level sets of bv meet its faces of the
  /// reference convex, at X; 1e10 when bv holds no such pair, or in 2-D.
  double intersection_radius(const base_node &X, const dal::bit_vector &bv) const;

  /// The same radius without the bound by the spacing: that of the curves themselves.
  double curve_radius(const base_node &X, const dal::bit_vector &bv) const;

  /// Adds X with the curvature radius of the level sets it lies on.
  size_type add(const base_node &X);

  void clear();

  /// Point i lies on the constraints of w as well (it took the place of points on them).
  void add_constraints(size_type i, const dal::bit_vector &w) { sets_[i] |= w; }

  size_type size() const { return pts_.size(); }
  const base_node &point(size_type i) const { return pts_[i]; }
  const dal::bit_vector &constraints(size_type i) const { return sets_[i]; }
  double radius(size_type i) const { return radii_[i]; }

private:
  bgeot::node_tab pts_;
  std::vector<dal::bit_vector> sets_;
  std::vector<double> radii_;
  const constraint_list &list_;
  double r_cv_;
  size_type nref_ = 0;
  dal::bit_vector faces_, bv_; // buffers of add_with_radius
  double h0_ = 0;
};

} // namespace mesh_level_set_detail
} // namespace velmor

#endif
