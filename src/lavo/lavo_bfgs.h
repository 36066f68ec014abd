// Minimisation of a smooth function of a vector by BFGS (or DFP) with a
// Wolfe line search. The inverse Hessian is the identity plus a list of
// rank-two corrections, emptied periodically and when the search is blocked.
#ifndef LAVO_BFGS_H
#define LAVO_BFGS_H

#include <iomanip>
#include <iostream>

#include "lavo/lavo_iter.h"
#include "lavo/lavo_kernels.h"

namespace lavo {

/// The inverse-Hessian estimate H = I + corrections (variant 0 BFGS,
/// 1 DFP; any other value keeps H = I).
template <typename V> struct inverse_hessian_estimate {
  std::vector<V> delta, gamma, zeta;
  std::vector<double> tau, rho;
  int variant = 0;

  /// Y = H X.
  void multiply(const V &x, V &y) const {
    copy(x, y);
    for (size_type k = 0; k < delta.size(); ++k) {
      const double xdelta = dot(x, delta[k]), xzeta = dot(x, zeta[k]);
      if (variant == 0) {
        add(scaled(zeta[k], rho[k] * xdelta), y);
        add(scaled(delta[k], rho[k] * (xzeta - rho[k] * tau[k] * xdelta)), y);
      } else if (variant == 1) {
        add(scaled(delta[k], rho[k] * xdelta), y);
        add(scaled(zeta[k], -xzeta / tau[k]), y);
      }
    }
  }
  /// Appends the correction of step d and gradient change g. A step with
  /// d . g = 0 carries no curvature information and is not stored.
  void update(const V &d, const V &g) {
    const double dg = dot(d, g);
    if (dg == 0.0) return;
    V y(d);
    multiply(g, y);
    delta.push_back(d);
    gamma.push_back(g);
    rho.push_back(1.0 / dg);
    V z(d);
    if (variant == 0)
      add(scaled(y, -1.0), z);
    else
      copy(y, z);
    tau.push_back(dot(g, z));
    zeta.push_back(z);
  }
  /// H = I.
  void restart() {
    delta.clear();
    gamma.clear();
    zeta.clear();
    tau.clear();
    rho.clear();
  }
};

/// Minimises f from x (updated in place) with gradient g(v, out). Stops when
/// the controller's test on the gradient norm answers yes, or after more than
/// 10 consecutive restarts (writing "BFGS is blocked, exiting\n" at noise level
/// 1 or more). restart_period must be at least 1. Traces at noise levels 1
/// ("value ", "BFGS value ", "Restart\n") and 2 (each trial step).
template <typename F, typename G, typename V>
void bfgs(F &&f, G &&g, V &x, size_type restart_period, iteration_controller &iter, int variant = 0,
          double initial_step = 1e-3, double value_scale = 1.0) {
  constexpr double m1 = 0.27, m2 = 0.57;
  inverse_hessian_estimate<V> invhess;
  invhess.variant = variant;
  if (restart_period == 0) restart_period = 1;
  V r(x), d(x), y(x), r2(x);
  g(x, r);
  double valx = f(x), valy = 0.0;
  double lambda = initial_step;
  int restarts = 0;
  const int noise = iter.get_noisy();
  if (noise >= 1) std::cout << "value " << valx / value_scale << " ";
  while (!iter.finished(norm2(r))) {
    invhess.multiply(r, d);
    scale(d, -1.0);
    const double derivative = dot(r, d);
    double lambda_min = 0.0, lambda_max = 0.0;
    bool unbounded = true, blocked = false, grad_computed = false;
    for (;;) {
      add(x, scaled(d, lambda), y);
      valy = f(y);
      if (noise >= 2)
        std::cout << std::setprecision(15) << "Wolfe line search, lambda = " << lambda
                  << " value = " << valy / value_scale << std::endl;
      if (valy <= valx + m1 * lambda * derivative) {
        g(y, r2);
        grad_computed = true;
        if (dot(r2, d) >= m2 * derivative) break;
        lambda_min = lambda;
      } else {
        lambda_max = lambda;
        unbounded = false;
      }
      if (unbounded)
        lambda *= 10.0;
      else
        lambda = (lambda_max + lambda_min) / 2.0;
      if (lambda == lambda_max || lambda == lambda_min) break;
      if (valy <= valx + 2.0 * std::fabs(derivative) * lambda &&
          (lambda < 1e-8 * initial_step || (!unbounded && lambda_max - lambda_min < 1e-8 * initial_step))) {
        blocked = true;
        lambda = initial_step;
        break;
      }
    }
    iter.increment();
    if (!grad_computed) g(y, r2);
    add(scaled(r2, -1.0), r);
    if (iter.get_iteration() % restart_period != 0 && !blocked) {
      V step(d);
      scale(step, lambda);
      scale(r, -1.0);
      invhess.update(step, r);
      restarts = 0;
    } else {
      if (noise >= 1) std::cout << "Restart\n";
      invhess.restart();
      if (++restarts > 10) {
        if (noise >= 1) std::cout << "BFGS is blocked, exiting\n";
        return;
      }
    }
    copy(r2, r);
    copy(y, x);
    valx = valy;
    if (noise >= 1) std::cout << "BFGS value " << valx / value_scale << "\t";
  }
}

} // namespace lavo

#endif
