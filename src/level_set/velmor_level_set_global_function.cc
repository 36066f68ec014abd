/*
 * Evaluates a function of two variables, its gradient and its Hessian at the values that the level
 * set's secondary (x) and primary (y) functions take at a point. val, grad and hess first go
 * through prepare, which rebuilds the two polynomials only when the convex changes or the level
 * set was touched. Derivatives are taken on the reference convex, then carried to real coordinates
 * by the chain rule with the context's B, B3 and Hessian correction.
 */
#include "level_set/velmor_level_set_global_function.h"

#include "geometry/bgeot_small_dense.h"
#include "fem/velmor_fem_context.h"
#include "level_set/velmor_level_set.h"

namespace velmor {

global_function_on_levelset_::global_function_on_levelset_(const level_set &ls, const abstract_xy_function &fn)
    : ls_(ls), fn_(fn) {
  // Through this link a touch of the level set resets cv_, so stale restrictions are not reused.
  add_dependency(ls);
}

global_function_on_levelset_::~global_function_on_levelset_() = default;

const base_node &global_function_on_levelset_::prepare(const element_eval_context &c) const {
  const size_type cv = c.convex_num();
  // Must come before the test on cv_: it can reset cv_ after a change of the level set, which
  // forces a rebuild even on the same convex.
  context_check();
  if (cv != cv_) {
    // Both restrictions are built before cv_ moves, so a failure leaves no half update.
    mesher_level_set x = ls_.mls_of_convex(cv, 1), y = ls_.mls_of_convex(cv, 0);
    mls_x_ = std::move(x);
    mls_y_ = std::move(y);
    cv_ = cv;
  }
  return c.xref();
}

double global_function_on_levelset_::val(const element_eval_context &c) const {
  const base_node &xi = prepare(c);
  return fn_.val(mls_x_(xi), mls_y_(xi));
}

namespace {
// The real gradient B (a dx + b dy) into g (sized N by the caller).
void real_gradient(const base_matrix &B, double a, const base_small_vector &dx, double b,
                   const base_small_vector &dy, base_small_vector &g) {
  for (size_type k = 0; k < B.nrows(); ++k) {
    double s = 0;
    for (size_type i = 0; i < B.ncols(); ++i) s += B(k, i) * (a * dx[i] + b * dy[i]);
    g[k] = s;
  }
}

// The real Hessian (N x N) of a function of reference Hessian Hr (P x P) and reference
// gradient d: B3 vec(Hr) - Q d.
void real_hessian(const element_eval_context &c, const base_matrix &Hr, const base_small_vector &d, base_matrix &H) {
  const base_matrix &B3 = c.B3(), &Q = c.hessian_correction();
  const size_type N = c.N(), P = Hr.nrows();
  H.resize(N, N);
  for (size_type k = 0; k < N; ++k)
    for (size_type l = 0; l < N; ++l) {
      double s = 0;
      for (size_type i = 0; i < P; ++i) {
        // Index pairs are flattened with the first index fastest: for N = 2, entry (1, 0) is row 1
        // and (0, 1) is row 2.
        for (size_type j = 0; j < P; ++j) s += B3(k + N * l, i + P * j) * Hr(i, j);
        s -= Q(k + N * l, i) * d[i];
      }
      H(k, l) = s;
    }
}
} // namespace

void global_function_on_levelset_::grad(const element_eval_context &c, base_small_vector &g) const {
  const base_node &xi = prepare(c);
  base_small_vector dx, dy;
  const double x = mls_x_.grad(xi, dx), y = mls_y_.grad(xi, dy);
  const base_small_vector G = fn_.grad(x, y);
  real_gradient(c.B(), G[0], dx, G[1], dy, g);
}

void global_function_on_levelset_::hess(const element_eval_context &c, base_matrix &h) const {
  const base_node &xi = prepare(c);
  base_small_vector dx, dy;
  const double x = mls_x_.grad(xi, dx), y = mls_y_.grad(xi, dy);
  const base_small_vector G = fn_.grad(x, y);
  const base_matrix F = fn_.hess(x, y);
  base_matrix Hxr, Hyr, Hx, Hy;
  mls_x_.hess(xi, Hxr);
  mls_y_.hess(xi, Hyr);
  real_hessian(c, Hxr, dx, Hx);
  real_hessian(c, Hyr, dy, Hy);
  const size_type N = c.N();
  base_small_vector ux(N), uy(N);
  // Weights (1, 0) and (0, 1) pick out the real gradients of x and of y alone.
  real_gradient(c.B(), 1.0, dx, 0.0, dy, ux);
  real_gradient(c.B(), 0.0, dx, 1.0, dy, uy);
  // Second-order chain rule: F weights products of gradients, G the Hessians of x and y. h is not
  // resized here, so the caller sizes it N x N.
  for (size_type i = 0; i < N; ++i)
    for (size_type j = 0; j < N; ++j)
      h(i, j) = F(0, 0) * ux[i] * ux[j] + F(0, 1) * ux[i] * uy[j] + F(1, 0) * uy[i] * ux[j] +
                F(1, 1) * uy[i] * uy[j] + G[0] * Hx(i, j) + G[1] * Hy(i, j);
}

pglobal_function make_global_function_on_levelset(const level_set &ls, const abstract_xy_function &fn) {
  return pglobal_function(new global_function_on_levelset_(ls, fn));
}

} // namespace velmor
