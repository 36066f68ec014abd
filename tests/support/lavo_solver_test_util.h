// Small matrices for the solver and preconditioner tests, written row by row.
#ifndef LAVO_SOLVER_TEST_UTIL_H
#define LAVO_SOLVER_TEST_UTIL_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_dense.h"
#include "lavo/lavo_system_solve.h"
#include "lavo/velmor_superlu.h"

namespace lavo_test {

typedef std::complex<double> cplx;

/// The compressed columns of a dense matrix given by rows (zeros are not stored).
template <typename T> lavo::csc_matrix<T> csc_of_rows(const std::vector<std::vector<T>> &rows) {
  const lavo::size_type m = lavo::size_type(rows.size()), n = m ? lavo::size_type(rows[0].size()) : 0;
  lavo::dense_matrix<T> d(m, n);
  for (lavo::size_type i = 0; i < m; ++i)
    for (lavo::size_type j = 0; j < n; ++j) d(i, j) = rows[i][j];
  return lavo::csc_matrix<T>(d);
}

/// tridiag(lo, mid, up) of order n.
template <typename T> lavo::csc_matrix<T> tridiagonal(lavo::size_type n, T lo, T mid, T up) {
  lavo::dense_matrix<T> d(n, n);
  for (lavo::size_type i = 0; i < n; ++i) {
    d(i, i) = mid;
    if (i > 0) d(i, i - 1) = lo;
    if (i + 1 < n) d(i, i + 1) = up;
  }
  return lavo::csc_matrix<T>(d);
}

/// y = A x for a compressed-column matrix.
template <typename T> std::vector<T> times(const lavo::csc_matrix<T> &a, const std::vector<T> &x) {
  std::vector<T> y(a.nrows(), T(0));
  for (lavo::size_type j = 0; j < a.ncols(); ++j)
    for (lavo::size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) y[a.ir[p]] += a.pr[p] * x[j];
  return y;
}

/// The componentwise backward error of x for A x = b: max |b - A x|_i / (|A| |x| + |b|)_i.
template <typename T>
double componentwise_backward_error(const lavo::csc_matrix<T> &a, const std::vector<T> &x, const std::vector<T> &b) {
  std::vector<T> r = b;
  std::vector<double> terms(b.size(), 0.0);
  for (lavo::size_type j = 0; j < a.ncols(); ++j)
    for (lavo::size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) {
      r[a.ir[p]] -= a.pr[p] * x[j];
      terms[a.ir[p]] += std::abs(a.pr[p] * x[j]);
    }
  double worst = 0;
  for (std::size_t i = 0; i < b.size(); ++i) worst = std::max(worst, std::abs(r[i]) / (terms[i] + std::abs(b[i])));
  return worst;
}

/// y = Aᵀ x.
template <typename T> std::vector<T> times_transposed(const lavo::csc_matrix<T> &a, const std::vector<T> &x) {
  std::vector<T> y(a.ncols(), T(0));
  for (lavo::size_type j = 0; j < a.ncols(); ++j)
    for (lavo::size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) y[j] += a.pr[p] * x[a.ir[p]];
  return y;
}

template <typename T> double max_difference(const std::vector<T> &a, const std::vector<T> &b) {
  double m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return a.size() == b.size() ? m : 1e300;
}

/// 1, 1 + step, 1 + 2 step, ...: a solution whose every entry differs.
template <typename T> std::vector<T> ramp(lavo::size_type n, T step) {
  std::vector<T> x(n);
  for (lavo::size_type i = 0; i < n; ++i) x[i] = T(1) + T(double(i)) * step;
  return x;
}

template <typename T> double norm_inf(const std::vector<T> &x) {
  double m = 0;
  for (const T &v : x) m = std::max(m, std::abs(v));
  return m;
}

/// A x = b for b = A·ramp(step): the exact solution, b, and SuperLU's whole-system solve,
/// against which the solves that split a system are checked.
template <typename T> struct ramp_system {
  std::vector<T> exact, b, whole;
};
template <typename T> ramp_system<T> ramp_system_of(const lavo::csc_matrix<T> &a, T step) {
  ramp_system<T> s;
  s.exact = ramp<T>(a.ncols(), step);
  s.b = times(a, s.exact);
  s.whole.resize(a.ncols());
  double rcond = 0;
  lavo::SuperLU_solve(a, s.whole, s.b, rcond, lavo::superlu_colamd);
  return s;
}

/// The normwise backward error of x for A x = b (Aᵀ x = b when transposed):
/// ‖b - A x‖∞ / (‖A‖∞ ‖x‖∞ + ‖b‖∞).
template <typename T>
double backward_error(const lavo::csc_matrix<T> &a, const std::vector<T> &x, const std::vector<T> &b, bool transposed) {
  const std::vector<T> ax = transposed ? times_transposed(a, x) : times(a, x);
  std::vector<double> line(a.ncols(), 0.0);
  for (lavo::size_type j = 0; j < a.ncols(); ++j)
    for (lavo::size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) line[transposed ? j : a.ir[p]] += std::abs(a.pr[p]);
  const double norm = *std::max_element(line.begin(), line.end());
  return max_difference(ax, b) / (norm * norm_inf(x) + norm_inf(b));
}

/// What a solver hands to its `then` (lavo_system_solve.h), given solve(x, b, then)
/// returning whether it solved A x = b: one call, whose solve solves A and Aᵀ for other
/// right-hand sides to rounding, checked by `inside` too while the factors live; an error
/// raised by `then` fails the solve with x untouched.
template <typename T, typename SOLVE, typename INSIDE>
void expect_handed_solve(const lavo::csc_matrix<T> &a, SOLVE solve, INSIDE inside) {
  const lavo::size_type n = a.ncols();
  const std::vector<T> exact = ramp<T>(n, T(-0.03)), b = times(a, ramp<T>(n, T(0.1)));
  const std::vector<T> plain_b = times(a, exact), transposed_b = times_transposed(a, exact);
  std::vector<T> x(n), plain(n, T(7)), transposed(n, T(7));
  int calls = 0;
  const lavo::system_solve_use<T> use = [&](const lavo::system_solve<T> &s) {
    ++calls;
    s(plain_b, plain, false);
    s(transposed_b, transposed, true);
    inside();
  };
  ASSERT_TRUE(solve(x, b, use));
  EXPECT_EQ(calls, 1);
  EXPECT_LT(backward_error(a, plain, plain_b, false), 1e-14);
  EXPECT_LT(backward_error(a, transposed, transposed_b, true), 1e-14);
  std::vector<T> kept(n, T(3));
  const lavo::system_solve_use<T> refuse = [](const lavo::system_solve<T> &) { throw std::runtime_error("refused"); };
  EXPECT_THROW(solve(kept, b, refuse), std::runtime_error);
  EXPECT_EQ(kept, std::vector<T>(n, T(3)));
}

} // namespace lavo_test

#endif
