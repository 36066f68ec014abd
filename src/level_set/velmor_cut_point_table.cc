#include "level_set/velmor_cut_point_table.h"

#include <algorithm>
#include <cmath>

#include "core/bgeot_vector_ops.h"

namespace velmor {
namespace mesh_level_set_detail {

cut_point_table::cut_point_table(const constraint_list &list, double r_cv) : pts_(1e7), list_(list), r_cv_(r_cv) {}

size_type cut_point_table::add_with_radius(const base_node &X0, double r, bool absent) {
  // A point within the tolerance of faces of the reference convex goes onto them. A
  // vertex or an edge of the reference convex found a rounding away (by a projection
  // onto a level set tangent there) would make, with points exactly on it, a simplex
  // flat to that rounding, above the quality of the flat ones dropped, and the cut mesh
  // would make it flat when merging the point with the exact one of a neighbour's cut.
  base_node X = X0;
  dal::bit_vector &faces = faces_, &bv = bv_;
  faces.empty_keeping_words();
  for (size_type q = 0; q < nref_; ++q)
    if (std::abs((*list_[q])(X)) < 1e-8 * r_cv_) faces.add(q);
  if (faces.card() != 0 && !constrained_projection(X, list_, faces)) X = X0;
  bv.empty_keeping_words();
  for (size_type q = 0; q < list_.size(); ++q)
    if (on_constraint(q, X)) bv.add(q);
  r = std::min(r, intersection_radius(X, bv));
  // The search is not repeated for a point the projection onto the faces left in place.
  const base_node &Xc = X;
  const bool unmoved = absent && std::equal(Xc.begin(), Xc.end(), X0.begin());
  const size_type found = unmoved ? bgeot::node_tab::none : pts_.search_node(X);
  if (found != bgeot::node_tab::none) {
    // A point on more constraints takes the place of the one found within the table's
    // tolerance: a vertex of the reference convex met after the root of a level set
    // tangent there, found a few 1e-8 away, is otherwise lost to that root, the
    // sub-mesh no longer tiles the reference convex, and a face bent onto the level
    // set there bulges out of it.
    if (bv.contains(sets_[found]) && bv.card() > sets_[found].card()) {
      pts_.move_nodes([&](size_type i, base_node &P) {
        if (i == found) P = X;
      });
      sets_[found] = bv;
      radii_[found] = std::min(radii_[found], r);
    }
    return found;
  }
  const size_type i = pts_.add_node(X);
  if (sets_.size() <= i) {
    sets_.resize(i + 1);
    radii_.resize(i + 1);
  }
  sets_[i] = bv;
  radii_[i] = r;
  return i;
}

bool cut_point_table::on_constraint(size_type q, const base_node &X) const {
  if (q < nref_) return std::abs((*list_[q])(X)) < 1e-8 * r_cv_;
  const double v = list_[q]->grad(X, G_);
  const size_type n = G_.size();
  double g = 0;
  if (Jit_.nrows() == n && Jit_.ncols() == n) {
    for (size_type a = 0; a < n; ++a) {
      double d = 0;
      for (size_type b = 0; b < n; ++b) d += Jit_(a, b) * G_[b];
      g += d * d;
    }
    return std::abs(v) <= on_level_set_tolerance * r_cv_ * std::sqrt(g);
  }
  for (size_type a = 0; a < n; ++a) g += G_[a] * G_[a];
  return std::abs(v) <= on_level_set_tolerance * std::sqrt(g);
}

// The curvature radius of the curves where the level sets of bv meet its faces of the
// reference convex, at X: a face (a plane) meeting a level set of radius R at an angle
// theta between their normals does so along a curve of radius down to R sin(theta) (just
// that on a sphere). A face grazing the level set cuts a small cap off it whose rim is far
// more curved than the level set, and spacing the points along that rim by the level set's
// radius leaves parts of the cap uncovered by the faces laid on it. The radius is kept
// above the sampling spacing: the points come from samples no closer than that, and at a
// tangency, where it vanishes, it would only keep every sample. In 2-D a level set meets
// a face in points, where nothing is to be spaced.
double cut_point_table::intersection_radius(const base_node &X, const dal::bit_vector &bv) const {
  const double r = curve_radius(X, bv);
  return r == 1e10 ? r : std::max(h0_, r);
}

double cut_point_table::curve_radius(const base_node &X, const dal::bit_vector &bv) const {
  double r = 1e10;
  if (X.size() < 3 || bv.card() < 2 || bv.first_true() >= nref_) return r;
  base_small_vector G, N;
  for (size_type q : bv) {
    if (q < nref_) continue;
    list_[q]->grad(X, G);
    const double g = bgeot::vect_norm2(G);
    if (!(g > 0)) continue;
    const double R = estimate_curvature_radius(*list_[q], X, false);
    for (size_type f : bv) {
      if (f >= nref_) break;
      list_[f]->grad(X, N);
      const double c = bgeot::dot_product(G, N) / (g * bgeot::vect_norm2(N));
      r = std::min(r, R * std::sqrt(std::max(0.0, 1 - c * c)));
    }
  }
  return r;
}

size_type cut_point_table::add(const base_node &X) {
  const size_type found = pts_.search_node(X);
  if (found != bgeot::node_tab::none) return found;
  double r = 1e10;
  for (size_type q = 0; q < list_.size(); ++q)
    if (on_constraint(q, X)) r = std::min(r, estimate_curvature_radius(*list_[q], X, false));
  return add_with_radius(X, r, true);
}

void cut_point_table::clear() {
  pts_.clear();
  sets_.clear();
  radii_.clear();
}

} // namespace mesh_level_set_detail
} // namespace velmor
