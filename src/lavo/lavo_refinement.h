// Iterative refinement of a direct solve by the whole residual, with LAPACK's rule: each
// step solves M dy = b - A y with the factorisation M that made y, and adds dy. It puts
// back what the factorisation left out or rounded away: about their relative size of the
// error goes per step, and one or two steps reach the rounding of a stable factorisation.
#ifndef LAVO_REFINEMENT_H
#define LAVO_REFINEMENT_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/core_error.h"
#include "lavo/lavo_config.h"

namespace lavo {

/// At most this many steps, while the backward error halves and stays above a few
/// epsilons (a last step from 3e-16 gains nothing but its solve).
constexpr int max_refinements = 5;
constexpr double settled_backward_error = 4 * std::numeric_limits<double>::epsilon();

/// What every road of a direct solve accepts of its refined backward error: a road that can
/// leave the system to the whole factorisation does so above it (the elimination, the
/// penalised blocks), one that cannot keeps its answer and warns (refinement_stopped_short).
/// The steps allowed bring a stable factorisation's first error (some 1e-12 at worst among
/// the systems met: multipliers eliminated after a singular block) well below it.
constexpr double accepted_backward_error = 64 * std::numeric_limits<double>::epsilon();

/// Warns (level 2) that a solve keeps an answer whose refinement ended at the backward error
/// berr, above accepted_backward_error (also when berr is not a number); silent otherwise.
inline void refinement_stopped_short(double berr) {
  if (!(berr <= accepted_backward_error))
    LAVO_WARNING(2, "SuperLU: the refinement stopped at a backward error of " << berr << ", above "
                                                                              << accepted_backward_error);
}

/// The two-part backward error of one row: |r_i| / s_i with s_i = (|A||y| + |b|)_i, unless
/// s_i is at the rounding level of the whole, at most 1000·n·ε of w_i = ‖A_i‖∞ ‖y‖∞ + |b_i|:
/// then normwise, |r_i| / (s_i + w_i). The terms of a homogeneous constraint's row are the
/// rounding of values that vanish: relative to them, its residual means nothing.
inline double row_backward_error(double residual, double terms, double whole, size_type n) {
  const double rounding = 1000 * double(n) * std::numeric_limits<double>::epsilon() * whole;
  const double scale = terms > rounding ? terms : terms + whole;
  return scale > 0 ? residual / scale : (residual > 0 ? std::numeric_limits<double>::infinity() : 0.0);
}

/// r = b - A y (b - Aᵀ y when transposed), for any matrix whose columns for_each_stored
/// walks (y, b: A's order); returns the largest row_backward_error. terms is the caller's
/// scratch.
template <typename M, typename T>
double residual_backward_error(const M &A, const std::vector<T> &y, const std::vector<T> &b, std::vector<T> &r,
                               std::vector<double> &terms, bool transposed = false) {
  const size_type n = A.ncols();
  r = b;
  // terms[i]: (|A||y|)_i; terms[n + i]: ‖A_i‖∞.
  terms.assign(2 * n, 0.0);
  double ynorm = 0;
  for (size_type j = 0; j < n; ++j) ynorm = std::max(ynorm, double(std::abs(y[j])));
  for (size_type j = 0; j < n; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      const size_type row = transposed ? j : i;
      const T t = T(v) * y[transposed ? i : j];
      r[row] -= t;
      terms[row] += std::abs(t);
      terms[n + row] = std::max(terms[n + row], double(std::abs(v)));
    });
  double berr = 0;
  for (size_type i = 0; i < n; ++i) {
    const double bi = std::abs(b[i]);
    const double e = row_backward_error(std::abs(r[i]), terms[i] + bi, terms[n + i] * ynorm + bi, n);
    if (std::isnan(e)) return e;
    berr = std::max(berr, e);
  }
  return berr;
}

/// Refines y, whose residual r and backward error berr residual(y, r) has just given:
/// while berr exceeds settled_backward_error and halves at each step, at most
/// max_refinements steps, correct(r, dy) writes the correction dy (y's size) and y += dy,
/// then residual(y, r) gives the new error. Returns the last error; r is then y's residual.
template <typename T, typename Residual, typename Correct>
double refine(std::vector<T> &y, std::vector<T> &r, double berr, Residual residual, Correct correct) {
  std::vector<T> dy(y.size());
  double last = std::numeric_limits<double>::infinity();
  for (int step = 0; step < max_refinements; ++step) {
    if (!(berr > settled_backward_error && berr <= last / 2)) break;
    correct(r, dy);
    for (size_type i = 0; i < y.size(); ++i) y[i] += dy[i];
    last = berr;
    berr = residual(y, r);
  }
  return berr;
}

} // namespace lavo

#endif
