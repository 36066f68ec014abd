// Preconditioned conjugate gradient for symmetric (Hermitian) positive definite systems.
#ifndef LAVO_SOLVER_CG_H
#define LAVO_SOLVER_CG_H

#include "lavo/lavo_solver_common.h"

namespace lavo {

/// Solves A x = b from the initial guess in x, under iter (which is read afterwards to
/// learn the outcome); P is any preconditioner with apply(P, r, z). x and b are contiguous
/// vectors of A's scalar type. b = 0 sets x to 0 without testing iter. A residual that is
/// no longer a finite number ends the solve: the error "Cg failed to converge" without an
/// iteration limit, the level-1 warning with one. Allocates its four work vectors once.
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
  for (;;) {
    const double res = detail::solver_norm(r.data(), n);
    if (!std::isfinite(res)) {
      detail::solver_breakdown(iter, "Cg failed to converge");
      return;
    }
    if (iter.finished(res)) return;
    if (!iter.first()) {
      apply(precond, r, z);
      rho = detail::solver_dotc(z, r);
      const T beta = rho / rho_1;
      for (size_type i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    }
    mult(A, p, q);
    const T a = rho / detail::solver_dotc(q, p);
    detail::solver_axpy(n, a, p.data(), xp);
    detail::solver_axpy(n, T(-a), q.data(), r.data());
    rho_1 = rho;
    iter.increment();
  }
}

} // namespace lavo

#endif
