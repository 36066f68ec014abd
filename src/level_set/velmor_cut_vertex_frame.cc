#include "level_set/velmor_cut_vertex_frame.h"

#include <algorithm>
#include <cmath>

#include "core/bgeot_vector_ops.h"
#include "fem/velmor_fem.h"
#include "geometry/bgeot_geometric_trans.h"
#include "lavo/lavo_lu.h"
#include "mesh/velmor_mesh.h"

namespace velmor {
namespace mesh_level_set_detail {

vertex_frame::vertex_frame(const mesh &m, size_type cv) {
  const bgeot::pgeometric_trans pgt = m.trans_of_convex(cv);
  n_ = pgt->dim();
  if (pgt->basic_structure() != bgeot::simplex_structure(dim_type(n_))) return;
  const std::vector<size_type> &vx = pgt->vertices();
  const auto &ip = m.ind_points_of_convex(cv);
  const auto &ref = pgt->convex_ref()->points();
  if (vx.size() != n_ + 1) return;
  // The reference simplex's vertices must be 0 and the unit vectors, in that order.
  for (size_type k = 0; k <= n_; ++k)
    for (size_type i = 0; i < n_; ++i)
      if (ref[vx[k]][i] != (k == i + 1 ? 1.0 : 0.0)) return;
  std::vector<size_type> order(n_ + 1);
  for (size_type k = 0; k <= n_; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_type a, size_type b) {
    const base_node &A = m.points()[ip[vx[a]]], &B = m.points()[ip[vx[b]]];
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end());
  });
  // Of the orders of the sorted vertices, the first whose map from the reference simplex
  // is best conditioned: the reference convex is then closest to the convex's shape, and
  // its curvature radii the largest (on the tetrahedra of 'regular simplices', the cut
  // of two spheres takes half the time of the worst order). Conditions within rounding
  // of each other count as equal, so that the choice follows from the set of vertices.
  if (n_ <= 3) {
    std::vector<size_type> perm(order), best(order);
    double best_score = 1e300;
    base_matrix E(n_, n_);
    do {
      for (size_type j = 1; j <= n_; ++j)
        for (size_type i = 0; i < n_; ++i)
          E(i, j - 1) = m.points()[ip[vx[perm[j]]]][i] - m.points()[ip[vx[perm[0]]]][i];
      const double score = condition(E);
      if (score < best_score * (1 - 1e-9)) {
        best_score = score;
        best = perm;
      }
    } while (std::next_permutation(perm.begin(), perm.end(), [&](size_type a, size_type b) {
      return std::find(order.begin(), order.end(), a) < std::find(order.begin(), order.end(), b);
    }));
    order = best;
  }
  if (std::is_sorted(order.begin(), order.end())) return;
  b_ = ref[vx[order[0]]];
  M_.resize(n_, n_);
  for (size_type j = 1; j <= n_; ++j)
    for (size_type i = 0; i < n_; ++i) M_(i, j - 1) = ref[vx[order[j]]][i] - b_[i];
  identity_ = false;
}


double vertex_frame::condition(const base_matrix &E) {
  base_matrix I(E);
  const double det = lavo::dense_determinant(I);
  if (!(std::abs(det) > 0)) return 1e300;
  lavo::dense_inverse(I);
  double a = 0, b = 0;
  for (size_type i = 0; i < E.nrows(); ++i)
    for (size_type j = 0; j < E.ncols(); ++j) {
      a += E(i, j) * E(i, j);
      b += I(i, j) * I(i, j);
    }
  return a * b;
}


base_node vertex_frame::to_convex(const base_node &y) const {
  if (identity_) return y;
  base_node x = b_;
  for (size_type i = 0; i < n_; ++i)
    for (size_type j = 0; j < n_; ++j) x[i] += M_(i, j) * y[j];
  return x;
}


std::vector<size_type> vertex_frame::dof_order(const virtual_fem &pf, size_type cv) const {
  std::vector<size_type> order;
  const size_type nb = pf.nb_dof(cv);
  for (size_type i = 0; i < nb; ++i) {
    const base_node x = to_convex(pf.dof_node(cv, i));
    size_type k = 0;
    while (k < nb && !(bgeot::vect_dist2(pf.dof_node(cv, k), x) < 1e-10)) ++k;
    if (k == nb) return {};
    order.push_back(k);
  }
  return order;
}


void vertex_frame::to_convex(mesh &sub) const {
  if (identity_) return;
  sub.points().move_nodes([this](size_type, base_node &P) { P = to_convex(P); });
}

} // namespace mesh_level_set_detail
} // namespace velmor
