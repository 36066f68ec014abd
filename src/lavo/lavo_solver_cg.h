// Preconditioned conjugate gradient for symmetric (Hermitian) positive definite systems.
#ifndef LAVO_SOLVER_CG_H
#define LAVO_SOLVER_CG_H

#include <limits>

#include "lavo/lavo_solver_common.h"

namespace lavo {

/// The count of eigenvalues below x of the symmetric tridiagonal matrix of diagonal d and
/// off-diagonal e (Sturm's sequence).
inline size_type tridiagonal_count_below(const std::vector<double> &d, const std::vector<double> &e, double x) {
  size_type count = 0;
  double q = 1;
  for (size_type i = 0; i < d.size(); ++i) {
    q = d[i] - x - (i > 0 ? e[i - 1] * e[i - 1] / q : 0.0);
    if (q == 0) q = -1e-300;
    if (q < 0) ++count;
  }
  return count;
}

/// The smallest eigenvalue of the symmetric tridiagonal matrix of diagonal d and
/// off-diagonal e (e[i] between rows i and i + 1; e.size() + 1 == d.size()), by bisection
/// on the Sturm count to a relative 1e-3. 0 for an empty d.
inline double smallest_tridiagonal_eigenvalue(const std::vector<double> &d, const std::vector<double> &e) {
  const size_type k = d.size();
  if (k == 0) return 0;
  double lo = HUGE_VAL, hi = HUGE_VAL;  // Gershgorin's bound below, the smallest diagonal entry above
  for (size_type i = 0; i < k; ++i) {
    const double radius = (i > 0 ? std::fabs(e[i - 1]) : 0.0) + (i + 1 < k ? std::fabs(e[i]) : 0.0);
    lo = std::min(lo, d[i] - radius);
    hi = std::min(hi, d[i]);
  }
  const auto below = [&](double x) { return tridiagonal_count_below(d, e, x); };
  for (int step = 0; step < 200 && hi - lo > 1e-3 * std::fabs(hi); ++step) {
    const double mid = 0.5 * (lo + hi);
    (below(mid) >= 1 ? hi : lo) = mid;
  }
  return hi;
}

/// The eigenvalue of least magnitude of the same tridiagonal, by bisection on the Sturm
/// count about 0 to a relative 1e-3: where an indefinite preconditioner leaves the Lanczos
/// tridiagonal with eigenvalues of both signs, the one nearest 0. 0 for an empty d.
inline double least_magnitude_tridiagonal_eigenvalue(const std::vector<double> &d, const std::vector<double> &e) {
  const size_type k = d.size();
  if (k == 0) return 0;
  double bound = 0;  // Gershgorin's: every eigenvalue within [-bound, bound]
  for (size_type i = 0; i < k; ++i)
    bound = std::max(bound, std::fabs(d[i]) + (i > 0 ? std::fabs(e[i - 1]) : 0.0) + (i + 1 < k ? std::fabs(e[i]) : 0.0));
  const auto below = [&](double x) { return tridiagonal_count_below(d, e, x); };
  const size_type negative = below(0.0);
  // The count-th eigenvalue from below lies where below() passes from count - 1 to count.
  const auto nth = [&](size_type count, double lo, double hi) {
    for (int step = 0; step < 200 && hi - lo > 1e-3 * std::max(std::fabs(hi), std::fabs(lo)); ++step) {
      const double mid = 0.5 * (lo + hi);
      (below(mid) >= count ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
  };
  double least = HUGE_VAL;
  if (negative > 0) least = std::fabs(nth(negative, -bound, 0.0));
  if (negative < k) least = std::min(least, std::fabs(nth(negative + 1, 0.0, bound)));
  return least;
}

/// Solves A x = b from the initial guess in x, under iter (which is read afterwards to
/// learn the outcome); P is any preconditioner with apply(P, r, z). x and b are contiguous
/// vectors of A's scalar type. b = 0 sets x to 0 without testing iter. A residual, or a
/// ⟨q, p⟩, that is no longer a finite number ends the solve: the error "Cg failed to converge" without an
/// iteration limit, the level-1 warning with one. Allocates its four work vectors once.
/// Its coefficients give the Lanczos tridiagonal of the preconditioned operator, whose
/// smallest eigenvalue λ (at least the operator's) it records in iter
/// (record_smallest_value); ρ = zᴴr then bounds the A-norm error by √(ρ / λ), and iter's
/// error estimate is that against |x|_A (√(xᴴb)): an estimate from the modes the iterations
/// saw, not a bound. Where the tridiagonal is not definite (an indefinite preconditioner),
/// it is |P r| over its eigenvalue of least magnitude (recorded as the smallest value),
/// against |x|; NaN when none is known. That eigenvalue is recorded as the smallest value
/// only where no step's curvature was negative beyond rounding (a singular operator's null
/// direction rounds either way): the Ritz values of an indefinite operator fall anywhere
/// within its spectrum's hull, 0 included, so the least of them is neither a bound nor a
/// sign of singularity. Under a progress window
/// (iteration_controller::set_progress_window), a run that has taken a step of curvature
/// not positive (the pair of operator and preconditioner is not definite) and whose
/// residual has stayed above cg_growth_limit times its start's for cg_growth_tests tests
/// in a row ends there, marked grown (set_grown, with the least of those ratios): nothing
/// bounds its iterates, and what it has become is no answer. (Such a run's residual can
/// leap by 1e4 for a step and fall back, as on a saddle point whose multipliers an
/// incomplete factorisation pivots badly, and still converge: a leap is not a divergence.)
/// The coefficients' history grows with the iterations (one pair each).
constexpr double cg_growth_limit = 1e4;
constexpr int cg_growth_tests = 8;

template <typename M, typename X, typename B, typename P>
void cg(const M &A, X &&x, const B &b, const P &precond, iteration_controller &iter) {
  auto &&xv = as_view(x);
  auto &&bv = as_view(b);
  using T = typename bare_t<decltype(xv)>::value_type;
  const size_type n = xv.size();
  const double rhs = detail::plain_norm(bv);
  iter.set_rhsnorm(rhs);
  if (rhs == 0.0) {
    clear(xv);
    iter.set_error_estimate(0);  // x = 0 is exact
    return;
  }
  detail::check_same_size(bv, n);
  std::vector<T> r(n), z(n), p(n), q(n);
  mult(A, xv, r);
  for (size_type i = 0; i < n; ++i) r[i] = bv[i] - r[i];
  apply(precond, r, z);
  T rho = detail::solver_dotc(z, r), rho_1(0);
  p = z;
  T *xp = xv.data();
  // The Lanczos tridiagonal: diagonal 1/α_j + β_j/α_(j-1), off-diagonal √β_(j+1)/α_j.
  std::vector<double> diagonal, off;
  diagonal.reserve(std::min<size_type>(iter.get_maxiter(), 1024));
  off.reserve(diagonal.capacity());
  double last_alpha = 0;
  bool definite = true;  // no step's zᴴr or pᴴAp negative beyond rounding so far
  double scale_q = 0, scale_r = 0;  // the largest |pᴴAp| / |p|² and |zᴴr| / |r|² so far
  const auto estimate = [&](bool fresh) {
    if (diagonal.empty()) return;
    iter.record_smallest_value(smallest_tridiagonal_eigenvalue(diagonal, off));
    if (!fresh) apply(precond, r, z);
    const double rz = std::fabs(real_value(detail::solver_dotc(z, r))), xb = real_value(blas::dotc(int(n), xv.data(), bv.data()));
    const double lambda = iter.get_smallest_value();
    if (lambda > 0 && xb > 0 && smallest_tridiagonal_eigenvalue(diagonal, off) > 0)
      return iter.set_error_estimate(std::sqrt(rz / lambda / xb));
    // An indefinite preconditioner (zero or negative pivots of an incomplete factorisation):
    // the A-norm reading fails, and the error is read as |P r| over the eigenvalue of least
    // magnitude the iterations saw, against |x|.
    const double least = least_magnitude_tridiagonal_eigenvalue(diagonal, off), size = detail::solver_norm(xv.data(), n);
    if (definite) iter.record_smallest_value(least);
    iter.set_error_estimate(least > 0 && size > 0 ? detail::solver_norm(z.data(), n) / (least * size)
                                                  : std::numeric_limits<double>::quiet_NaN());
  };
  const bool watched = iter.get_progress_window() != 0;
  double start = -1, least_above = HUGE_VAL;
  int above = 0;  // the tests in a row whose residual is above cg_growth_limit times the start's
  for (;;) {
    const double res = detail::solver_norm(r.data(), n);
    if (!std::isfinite(res)) {
      detail::solver_breakdown(iter, "Cg failed to converge");
      return;
    }
    if (start < 0) start = res;
    if (res > cg_growth_limit * start)
      ++above, least_above = std::min(least_above, res);
    else
      above = 0, least_above = HUGE_VAL;
    const bool grown = watched && !definite && above >= cg_growth_tests;
    if (iter.finished(res) || grown) {
      if (grown && !iter.converged()) iter.set_grown(least_above / start);
      off.resize(diagonal.size() > 0 ? diagonal.size() - 1 : 0);
      return estimate(iter.first());
    }
    double beta_now = 0;
    if (!iter.first()) {
      apply(precond, r, z);
      rho = detail::solver_dotc(z, r);
      const T beta = rho / rho_1;
      beta_now = real_value(beta);
      for (size_type i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    }
    mult(A, p, q);
    const T qp = detail::solver_dotc(q, p);
    // ⟨q, p⟩ infinite (A p overflowed) makes the step zero: x and r would never move again,
    // and the residual, finite, would never end the solve.
    if (!std::isfinite(std::abs(qp))) {
      detail::solver_breakdown(iter, "Cg failed to converge");
      return;
    }
    const T a = rho / qp;
    const double alpha = real_value(a);
    // Not definite when zᴴr or pᴴAp is negative beyond the rounding of its sum (a singular
    // operator's null direction rounds either way about 0, which says nothing of its sign).
    // That rounding is read against the operator's scale, the largest Rayleigh quotient
    // seen, not against |q| |p|: along a null direction q = A p is itself rounding, and its
    // angle to p any at all.
    {
      const double pp = detail::solver_norm(p.data(), n), rr = detail::solver_norm(r.data(), n);
      if (pp > 0) scale_q = std::max(scale_q, std::fabs(real_value(qp)) / (pp * pp));
      if (rr > 0) scale_r = std::max(scale_r, std::fabs(real_value(rho)) / (rr * rr));
      if (definite && (real_value(rho) < 0 || real_value(qp) < 0)) {
        const double rounding = std::sqrt(std::numeric_limits<double>::epsilon());
        const double zr = detail::solver_norm(z.data(), n) * rr, qn = detail::solver_norm(q.data(), n) * pp;
        definite = !(real_value(rho) < -rounding * std::max(zr, scale_r * rr * rr)) &&
                   !(real_value(qp) < -rounding * std::max(qn, scale_q * pp * pp));
      }
    }
    if (last_alpha != 0) off.push_back(std::sqrt(std::fabs(beta_now)) / last_alpha);
    diagonal.push_back(1.0 / alpha + (last_alpha != 0 ? beta_now / last_alpha : 0.0));
    last_alpha = alpha;
    detail::solver_axpy(n, a, p.data(), xp);
    detail::solver_axpy(n, T(-a), q.data(), r.data());
    rho_1 = rho;
    iter.increment();
  }
}

} // namespace lavo

#endif
