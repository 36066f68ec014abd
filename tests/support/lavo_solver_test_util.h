// Small matrices for the solver and preconditioner tests, written row by row.
#ifndef LAVO_SOLVER_TEST_UTIL_H
#define LAVO_SOLVER_TEST_UTIL_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_dense.h"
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
double backward_error(const lavo::csc_matrix<T> &a, const std::vector<T> &x, const std::vector<T> &b) {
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

} // namespace lavo_test

#endif
