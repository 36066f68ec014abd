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

/// A point lies on a level set when its distance to it, |f| / |grad f| in real units, is
/// at most this fraction of the convex's size. One tolerance for every reading of it (the
/// points' constraints, the sides the edge crossings and the sub-simplices see): a value
/// between two of them made a vertex a circle passed 7e-10 from lie on neither side of it
/// nor on it. It lies well above the table's merge tolerance and the projections' residuals.
constexpr double on_level_set_tolerance = 1e-7;

class cut_point_table {
public:
  /// list: the constraints (kept by reference), the faces of the reference convex first;
  /// r_cv: the convex's size, which scales the tolerances of lying on a constraint.
  cut_point_table(const constraint_list &list, double r_cv);

  /// The constraints numbered below nref are the faces of the reference convex.
  void set_faces(size_type nref) { nref_ = nref; }

  /// Jit: the transpose of dy / dx, y the points' coordinates, x the real ones (the
  /// gradients of the level sets into real units); an empty matrix when the real units are
  /// not known, where the distances are taken in the points' own units against
  /// on_level_set_tolerance alone.
  void set_metric(const base_matrix &Jit) { Jit_ = Jit; }

  /// Whether X lies on constraint q: within 1e-8 of the convex's size in value for a face of
  /// the reference convex, within on_level_set_tolerance in real distance for a level set.
  /// The same answer for a point whatever the order of the convex's vertices: it depends on
  /// the point's value and gradient alone.
  bool on_constraint(size_type q, const base_node &X) const;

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
  base_matrix Jit_;
  mutable base_small_vector G_; // buffer of on_constraint
  dal::bit_vector faces_, bv_; // buffers of add_with_radius
  double h0_ = 0;
};

} // namespace mesh_level_set_detail
} // namespace velmor

#endif
