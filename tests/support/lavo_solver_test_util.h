// Small matrices for the solver and preconditioner tests, written row by row.
#ifndef LAVO_SOLVER_TEST_UTIL_H
#define LAVO_SOLVER_TEST_UTIL_H

#include <complex>
#include <vector>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_dense.h"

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

} // namespace lavo_test

#endif
