// Preconditioned BiCGStab for general square systems.
#ifndef LAVO_SOLVER_BICGSTAB_H
#define LAVO_SOLVER_BICGSTAB_H

#include "lavo/lavo_solver_common.h"

namespace lavo {

/// Solves A x = b from the initial guess in x, under iter; P is any preconditioner with
/// apply(P, r, z). b = 0 sets x to 0 without testing iter. A breakdown (r̃·r or omega
/// exactly zero) or a residual that is no longer finite raises "Bicgstab failed to
/// converge" without an iteration limit and warns (level 1) with one, x keeping the last
/// complete iterate. Products u·v are unconjugated. Allocates its eight work vectors once.
template <typename M, typename X, typename B, typename P>
void bicgstab(const M &A, X &&x, const B &b, const P &precond, iteration_controller &iter) {
  auto &&xv = as_view(x);
  auto &&bv = as_view(b);
  using T = typename bare_t<decltype(xv)>::value_type;
  const char *failed = "Bicgstab failed to converge";
  const size_type n = xv.size();
  std::vector<T> r(n), rt(n), p(n), phat(n), v(n), s(n), shat(n), t(n);
  mult(A, xv, r);
  detail::check_same_size(bv, n);
  for (size_type i = 0; i < n; ++i) r[i] = bv[i] - r[i];
  rt = r;
  const double res0 = detail::solver_norm(r.data(), n);
  const double rhs = detail::plain_norm(bv);
  iter.set_rhsnorm(rhs);
  if (rhs == 0.0) {
    clear(xv);
    return;
  }
  if (!std::isfinite(res0)) return detail::solver_breakdown(iter, failed);
  if (iter.finished(res0)) return;
  T rho_1(0), rho_2(0), alpha(0), omega(0);
  T *xp = xv.data();
  for (;;) {
    rho_1 = detail::solver_dotu(rt, r);
    if (is_zero(rho_1)) return detail::solver_breakdown(iter, failed);
    if (iter.first()) {
      p = r;
    } else {
      if (is_zero(omega)) return detail::solver_breakdown(iter, failed);
      const T beta = (rho_1 / rho_2) * (alpha / omega);
      detail::solver_axpy(n, T(-omega), v.data(), p.data());
      for (size_type i = 0; i < n; ++i) p[i] = r[i] + beta * p[i];
    }
    apply(precond, p, phat);
    mult(A, phat, v);
    alpha = rho_1 / detail::solver_dotu(v, rt);
    for (size_type i = 0; i < n; ++i) s[i] = r[i] - alpha * v[i];
    const double sres = detail::solver_norm(s.data(), n);
    if (!std::isfinite(sres)) return detail::solver_breakdown(iter, failed);
    if (iter.finished(sres)) {
      detail::solver_axpy(n, alpha, phat.data(), xp);
      return;
    }
    apply(precond, s, shat);
    mult(A, shat, t);
    double tt = 0;
    for (size_type i = 0; i < n; ++i) tt += abs_sqr(t[i]);
    omega = detail::solver_dotu(t, s) / tt;
    detail::solver_axpy(n, alpha, phat.data(), xp);
    detail::solver_axpy(n, omega, shat.data(), xp);
    for (size_type i = 0; i < n; ++i) r[i] = s[i] - omega * t[i];
    rho_2 = rho_1;
    iter.increment();
    const double res = detail::solver_norm(r.data(), n);
    if (!std::isfinite(res)) return detail::solver_breakdown(iter, failed);
    if (iter.finished(res)) return;
  }
}

} // namespace lavo

#endif
