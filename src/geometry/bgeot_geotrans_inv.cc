/*
 * Finds the reference point of a real point on one convex and tells whether it lies inside. init_
 * loads the nodes into G_ and must run before invert, which applies B_ once for an affine
 * transformation and iterates otherwise. The iterations overwrite pc_, K_ and B_ at every trial
 * point, so these members describe the last point evaluated and one object cannot run two
 * inversions at once. points_in_convex_ narrows its kd-tree points by bounding box and passes the
 * candidates through the shared object gic_.
 */
#include "geometry/bgeot_geotrans_inv.h"

#include "lavo/lavo_bfgs.h"
#include "core/core_error.h"

#include <cmath>

namespace bgeot {

namespace {

double norm_of(const double *v, size_type n) {
  double s = 0;
  for (size_type k = 0; k < n; ++k) s += v[k] * v[k];
  return std::sqrt(s);
}

} // namespace

void geotrans_inv_convex::init_(const std::vector<base_node> &nodes, const pgeometric_trans &pgt) {
  // Every check comes before any member is touched, so that a failed call leaves the
  // object exactly as it was.
  if (nodes.empty()) LAVO_THROW_ERROR("empty points!");
  const size_type N = nodes[0].size();
  const size_type nb = pgt->nb_points();
  // Nodes beyond the first nb are accepted and ignored.
  if (nodes.size() < nb) LAVO_THROW_ERROR("dimensions mismatch");
  for (size_type j = 0; j < nb; ++j)
    if (nodes[j].size() != N) LAVO_THROW_ERROR("dimensions mismatch");

  const bool new_trans = (pgt != pgt_) || !pgt_;
  pgt_ = pgt;
  N_ = N;
  P_ = pgt->dim();
  // Sized from what is needed, not from what changed since the last call.
  auto fit = [](base_matrix &m, size_type r, size_type c) {
    if (m.nrows() != r || m.ncols() != c) m.resize(r, c);
  };
  // Asked before fit runs, which would hide the change of shape; a resized pc_ has to be refilled
  // even for the same transformation.
  const bool pc_resized = pc_.nrows() != nb || pc_.ncols() != P_;
  fit(pc_, nb, P_);
  fit(K_, N_, P_);
  fit(B_, N_, P_);
  fit(CS_, P_, P_);
  fit(G_, N_, nb);
  for (size_type j = 0; j < nb; ++j)
    std::copy(nodes[j].begin(), nodes[j].end(), G_.data() + std::size_t(j) * N_);
  have_nodes_ = true;
  if (pgt->is_linear()) {
    // Affine: the Jacobian is the same everywhere, computed once per transformation.
    if (new_trans || pc_resized) pgt->shape_gradients(base_node(P_), pc_);
    // K_ and B_ depend on the nodes, so they are rebuilt even when the gradients in pc_ are kept.
    update_matrices();
  }
}

void geotrans_inv_convex::update_matrices() {
  small_mult(G_, pc_, K_);
  if (P_ == N_) {
    small_transpose(K_, B_);
    small_inverse(B_);
  } else {
    // K is not square here, so B = K (K^T K)^-1, whose transpose turns a real displacement into
    // its least-squares reference displacement.
    small_mult_At_B(K_, K_, CS_);
    small_inverse(CS_);
    small_mult(K_, CS_, B_);
  }
}

double geotrans_inv_convex::residual(const base_node &rn) {
  // When P differs from N, x may lie off the image and rn never vanish, so the measure becomes
  // |K^T rn|, which is zero at the closest point. K_ must belong to the same point as rn.
  if (P_ == N_) return norm_of(rn.begin(), N_);
  scratch_.resize(P_);
  small_mult_t_vec(K_, rn.begin(), scratch_.data());
  return norm_of(scratch_.data(), P_);
}

bool geotrans_inv_convex::invert_linear(const base_node &x, base_node &xref, double in_eps) {
  base_node y(N_);
  double *py = y.write_access();
  const double *g0 = G_.data();
  // Node 0 serves as origin and gets reference coordinates zero. On a segment with nodes 2 and 6
  // and gradients -1 and 1, K = 4 and B = 0.25, so x = 3 gives y = 1 and xref = 0.25.
  for (size_type i = 0; i < N_; ++i) py[i] = x[i] - g0[i];
  if (xref.size() != P_) xref = base_node(P_);
  small_mult_t_vec(B_, py, xref.write_access());
  if (pgt_->convex_ref()->is_in(xref) >= in_eps) return false;
  if (P_ == N_) return true;
  scratch_.resize(N_);
  small_mult_vec(K_, xref.begin(), scratch_.data());
  // What is left of y is the part of x that the affine image cannot reach.
  for (size_type i = 0; i < N_; ++i) py[i] -= scratch_[i];
  return norm_of(py, N_) < in_eps;
}

bool geotrans_inv_convex::invert_nonlinear(const base_node &x, base_node &xref, bool &converged,
                                           bool throw_on_failure, double in_eps) {
  const size_type nb = pgt_->nb_points();
  // Start from the reference node whose real node is nearest to x.
  size_type best = 0;
  double dbest = 0;
  for (size_type j = 0; j < nb; ++j) {
    const double *g = G_.data() + std::size_t(j) * N_;
    double d = 0;
    for (size_type i = 0; i < N_; ++i) d += (g[i] - x[i]) * (g[i] - x[i]);
    if (j == 0 || d < dbest) {
      dbest = d;
      best = j;
    }
  }
  const base_node x0 = pgt_->geometric_nodes()[best];
  xref = x0;
  base_node rn(N_);
  for (size_type i = 0; i < N_; ++i) rn[i] = x[i] - G_.data()[std::size_t(best) * N_ + i];
  pgt_->shape_gradients(xref, pc_);
  update_matrices();
  double res = residual(rn);

  bool newton_done = true;
  base_node xn(P_), z(P_);
  // The budget is decreased before it is tested, so at most 49 steps are made. Each pass starts
  // with rn and B_ evaluated at xref.
  for (unsigned budget = 50; res > EPS_ * 0.1;) {
    if (--budget == 0) {
      newton_done = false;
      break;
    }
    small_mult_t_vec(B_, rn.begin(), xn.write_access());
    double newres = res;
    // Halves the step until the residual is below 1.5 times the previous one: with res = 0.2, a
    // trial at 0.29 is taken and one at 0.31 is halved. If none of the nine trials passes, the
    // step divided by 256 is taken anyway.
    for (double i = 1; i <= 256; i *= 2) {
      double *pz = z.write_access();
      for (size_type k = 0; k < P_; ++k) pz[k] = xref[k] + xn[k] / i;
      base_node y = pgt_->transform(z, G_);
      double *pr = rn.write_access();
      for (size_type k = 0; k < N_; ++k) pr[k] = x[k] - y[k];
      pgt_->shape_gradients(z, pc_);
      update_matrices();
      newres = residual(rn);
      if (newres < 1.5 * res) break;
    }
    xref = z;
    res = newres;
  }

  if (!newton_done) {
    // Quasi-Newton on half the squared distance, from the best vertex again.
    std::vector<double> xi(x0.begin(), x0.end());
    auto to_node = [this](const std::vector<double> &v) {
      base_node p(P_);
      std::copy(v.begin(), v.end(), p.write_access());
      return p;
    };
    auto value = [&](const std::vector<double> &v) {
      base_node d = pgt_->transform(to_node(v), G_);
      double s = 0;
      for (size_type k = 0; k < N_; ++k) s += (d[k] - x[k]) * (d[k] - x[k]);
      return 0.5 * s;
    };
    auto gradient = [&](const std::vector<double> &v, std::vector<double> &gr) {
      base_node p = to_node(v), d = pgt_->transform(p, G_);
      pgt_->shape_gradients(p, pc_);
      update_matrices();
      for (size_type k = 0; k < N_; ++k) d[k] -= x[k];
      gr.resize(v.size());
      // The gradient of half the squared distance is K^T (y - x), which needs K_ rebuilt at this
      // p.
      small_mult_t_vec(K_, d.begin(), gr.data());
    };
    lavo::iteration_controller ctrl(EPS_, 0);
    lavo::bfgs(value, gradient, xi, 10, ctrl, 0, 0.001);
    xref = to_node(xi);
    base_node y = pgt_->transform(xref, G_);
    for (size_type k = 0; k < N_; ++k) rn[k] = y[k] - x[k];
    const double in = pgt_->convex_ref()->is_in(xref), nrn = norm_of(rn.begin(), N_);
    // With P = N, a minimiser inside the convex that still misses x means the inversion failed. A
    // minimiser outside is simply reported as not in the convex.
    if (P_ == N_ && in < in_eps && nrn > in_eps) {
      if (throw_on_failure)
        LAVO_THROW_ERROR("inversion of non-linear geometric transformation failed ! (too much iterations -- xreal="
                         << x << ", rn=" << rn << ", xref=" << xref << ", is_in(x)=" << in << ", eps=" << in_eps
                         << ")");
      converged = false;
      return false;
    }
  }
  if (pgt_->convex_ref()->is_in(xref) >= in_eps) return false;
  return P_ == N_ || norm_of(rn.begin(), N_) < in_eps;
}

bool geotrans_inv_convex::invert(const base_node &x, base_node &xref, double in_eps) {
  bool converged = true;
  if (!pgt_ || !have_nodes_) LAVO_THROW_ERROR("geotrans_inv_convex: no convex set, call init first");
  // A longer x is accepted; its coordinates past N_ take no part in the inversion.
  if (x.size() < N_) LAVO_THROW_ERROR("dimensions mismatch");
  if (pgt_->is_linear()) return invert_linear(x, xref, in_eps);
  return invert_nonlinear(x, xref, converged, true, in_eps);
}

bool geotrans_inv_convex::invert(const base_node &x, base_node &xref, bool &converged, double in_eps) {
  converged = true;
  if (!pgt_ || !have_nodes_) LAVO_THROW_ERROR("geotrans_inv_convex: no convex set, call init first");
  if (x.size() < N_) LAVO_THROW_ERROR("dimensions mismatch");
  if (pgt_->is_linear()) return invert_linear(x, xref, in_eps);
  return invert_nonlinear(x, xref, converged, false, in_eps);
}

size_type geotrans_inv::points_in_convex_(const std::vector<base_node> &cvpts, const pgeometric_trans &pgt,
                                          std::vector<base_node> &pftab, std::vector<size_type> &itab,
                                          bool bruteforce) {
  pftab.clear();
  itab.clear();
  kdtree_tab_type candidates;
  if (bruteforce) candidates = tree_.points();
  else {
    base_node lo, hi;
    convex_bounding_box(cvpts, pgt, lo, hi);
    double *a = lo.write_access(), *b = hi.write_access();
    for (size_type k = 0; k < lo.size(); ++k) {
      // The margin lets points on the boundary of the box reach the finer test in invert.
      a[k] -= EPS_;
      b[k] += EPS_;
    }
    tree_.points_in_box(candidates, lo, hi);
  }
  if (candidates.empty()) return 0;
  // Placed after the empty test, so a convex without candidates costs no matrix work.
  gic_.init(cvpts, pgt);
  base_node ref;
  for (const auto &c : candidates) {
    bool converged;
    // This overload skips a point whose inversion fails instead of abandoning the whole search.
    // Entry k of pftab and of itab describe the same point.
    if (gic_.invert(c.n, ref, converged, EPS_)) {
      pftab.push_back(ref);
      itab.push_back(c.i);
    }
  }
  return size_type(itab.size());
}

} // namespace bgeot
