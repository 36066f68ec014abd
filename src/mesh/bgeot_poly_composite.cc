/*
 * Finds which linear sub-convex of a small mesh holds a point and evaluates the polynomial piece
 * attached to it. The constructor stores an inverse transposed Jacobian and an origin per
 * sub-convex and sorts the point numbers with order_; eval starts at the point's place in that
 * order and works outwards. The visited flags belong to the shared mesh_precomposite, so evals on
 * one mesh_precomposite must not run concurrently.
 */
#include "mesh/bgeot_poly_composite.h"

#include "core/core_error.h"

#include <algorithm>

namespace bgeot {

mesh_precomposite::mesh_precomposite(const basic_mesh &m) : msh_(&m) {
  const size_type P = m.dim();
  const size_type last = m.points().index().last_true();
  if (last != size_type(-1)) {
    // Settle the comparator's scale on every point first, so that the sort sees one
    // consistent order.
    for (size_type i = 0; i <= last; ++i) order_(m.points()[i], m.points()[i]);
    for (size_type i = 0; i <= last; ++i) vertexes_.push_back(i);
    std::stable_sort(vertexes_.begin(), vertexes_.end(),
                     [&](size_type a, size_type b) { return order_(m.points()[a], m.points()[b]) < 0; });
  }
  const size_type nbc = m.nb_convex();
  gtrans_.resize(nbc);
  det_.resize(nbc);
  orgs_.resize(nbc);
  untested_.assign(nbc, 1);
  base_matrix D, G, J;
  // Convexes are taken as 0..nbc-1, not through the index, so a hole in the numbering gives a null
  // pgt and the error below.
  for (size_type ic = 0; ic < nbc; ++ic) {
    pgeometric_trans pgt = m.trans_of_convex(ic);
    if (!pgt || !pgt->is_linear() || pgt->dim() != P) LAVO_THROW_ERROR("Bad geometric transformation");
    vectors_to_base_matrix(G, m.points_of_convex(ic));
    // A linear transformation has constant gradients, so the origin stands for every point.
    pgt->shape_gradients(base_node(P), D);
    J.resize(P, P);
    small_mult(G, D, J);
    small_transpose(J, gtrans_[ic]); // J^T, inverted in place
    det_[ic] = small_inverse(gtrans_[ic]);
    orgs_[ic] = m.points()[m.ind_points_of_convex(ic)[0]];
  }
}

polynomial_composite::polynomial_composite(const mesh_precomposite &mp, bool local)
    : mp_(&mp), polys_(mp.nb_convex(), base_poly(mp.dim(), 0)), local_(local) {}

double polynomial_composite::eval(const base_node &pt) const {
  const mesh_precomposite &mp = *mp_;
  const basic_mesh &m = mp.linked_mesh();
  const size_type P = mp.dim();
  if (pt.size() != P) LAVO_THROW_ERROR("dimension error");
  // Neighbouring vertices share convexes; the flags keep each from being tested twice in one call.
  std::fill(mp.untested_.begin(), mp.untested_.end(), 1);
  base_node p(P);
  std::vector<double> y(P);
  double value = 0;
  auto examine = [&](size_type iv) {
    for (size_type ic : m.convex_to_point(iv)) {
      if (ic >= mp.untested_.size() || !mp.untested_[ic]) continue;
      mp.untested_[ic] = 0;
      const base_node &x0 = mp.orgs_[ic];
      for (size_type k = 0; k < P; ++k) y[k] = pt[k] - x0[k];
      small_mult_t_vec(mp.gtrans_[ic], y.data(), p.write_access());
      // The tolerance accepts points on shared faces, where the first sub-convex tested supplies
      // the value.
      if (m.trans_of_convex(ic)->convex_ref()->is_in(p) < 1e-10) {
        value = local_ ? polys_[ic].eval(p.begin()) : polys_[ic].eval(pt.begin());
        return true;
      }
    }
    return false;
  };
  const std::vector<size_type> &v = mp.vertexes_;
  auto up = std::lower_bound(v.begin(), v.end(), pt, [&](size_type a, const base_node &q) {
    return mp.order_(m.points()[a], q) < 0;
  });
  auto down = up;
  bool has_up = up != v.end(), has_down = down != v.begin();
  if (has_down) --down;
  // Alternates between both sides: with five vertices and up starting at position 2, the order is
  // 2, 1, 3, 0, 4.
  while (has_up || has_down) {
    if (has_up) {
      if (examine(*up)) return value;
      has_up = ++up != v.end();
    }
    if (has_down) {
      if (examine(*down)) return value;
      if (down == v.begin()) has_down = false;
      else --down;
    }
  }
  LAVO_THROW_ERROR("Element not found in composite polynomial: " << pt);
}

void polynomial_composite::derivative(short_type k) {
  const size_type P = mp_->dim();
  if (k >= P) LAVO_THROW_ERROR("index out of range");
  if (!local_) {
    for (base_poly &p : polys_) p.derivative(k);
    return;
  }
  for (size_type ic = 0; ic < polys_.size(); ++ic) {
    // d p_i / d x_k = K_ic(k, i) since p = K_ic^T (x - x0).
    const base_matrix &K = mp_->gtrans_[ic];
    // Summed apart from polys_[ic], which each term still has to differentiate.
    base_poly sum(short_type(P), 0);
    for (size_type i = 0; i < P; ++i) {
      base_poly d = polys_[ic];
      d.derivative(short_type(i));
      // The data is stored by columns, so entry i * P + k is K(k, i).
      sum += d * K.data()[std::size_t(i) * P + k];
    }
    polys_[ic] = sum;
  }
}

} // namespace bgeot
