// Eigenvalues of small real symmetric dense matrices by the symmetric QR
// algorithm (Householder reduction to tridiagonal form, then implicit QR
// steps with Wilkinson shift), eigenvectors of tridiagonal matrices, and the
// Householder kernels. Doubles only; bodies in lavo_eig.cc.
#ifndef LAVO_EIG_H
#define LAVO_EIG_H

#include "lavo/lavo_kernels.h"

namespace lavo {

/// 3 times the machine epsilon of double: the tolerance callers pass when they have none.
double default_qr_tolerance();

/// Eigenvalues of the symmetric matrix A (n x n, unchanged) into lambda (n
/// entries), in the order of the final diagonal (not sorted). Raises
/// "dimensions mismatch" when A is not square or lambda has not n entries,
/// "QR algorithm failed." after 100 n steps without convergence (lambda untouched).
void qr_eigenvalues(const dense_matrix<double> &a, std::vector<double> &lambda,
                    double tol = default_qr_tolerance());

/// The same into any dense vector of n doubles.
template <typename V> void qr_eigenvalues(const dense_matrix<double> &a, V &&lambda, double tol) {
  auto &&lv = as_view(lambda);
  LAVO_ASSERT_THROW(lv.size() == a.nrows(), "dimensions mismatch");
  std::vector<double> l(a.nrows());
  qr_eigenvalues(a, l, tol);
  copy(l, lv);
}

/// Eigenvalues of the tridiagonal matrix of diagonal d and sub-diagonal e
/// (e[i] = T(i+1, i); e has n entries, the last ignored). With vectors set, Q
/// (square, at least n columns, else "sub matrix too large") receives the
/// eigenvectors as columns.
void symmetric_tridiagonal_qr(std::vector<double> d, std::vector<double> e, std::vector<double> &lambda,
                              dense_matrix<double> &q, bool vectors, double tol = default_qr_tolerance());

/// Reduces a symmetric matrix in place to tridiagonal form with the same
/// eigenvalues (the reflections are not accumulated).
void householder_tridiagonalization(dense_matrix<double> &a);

/// Replaces x (at least one entry) by its Householder vector v, v[0] = 1.
void householder_vector(std::vector<double> &x);

/// Sets negligible entries of e to zero and moves the block bounds: [p, n - q)
/// is the unreduced block, the q trailing entries have converged.
void qr_stop_criterion(std::vector<double> &d, std::vector<double> &e, size_type &p, size_type &q, double tol);

/// One implicit QR step with Wilkinson shift on the block d[0..m), e[0..m)
/// (m >= 2); with q set, the columns q_first .. q_first + m - 1 of *q rotate.
void wilkinson_qr_step(double *d, double *e, size_type m, dense_matrix<double> *q, size_type q_first);

/// Columns a and b of Q rotated by (gamma, s): Q(:, a) = gamma u - s w, Q(:, b) = s u + gamma w.
void column_rotation(dense_matrix<double> &q, size_type a, size_type b, double gamma, double s);

/// M(i, j) += x[i] y[j] + y[i] x[j] over the r x t matrix or view M; raises
/// "dimensions mismatch" when x is shorter than r or y shorter than t.
template <typename M, typename X, typename Y> void rank_two_update(M &&m, const X &x, const Y &y) {
  auto &&mv = as_view(m);
  auto &&xv = as_view(x);
  auto &&yv = as_view(y);
  const size_type r = mv.nrows(), t = mv.ncols();
  LAVO_ASSERT_THROW(xv.size() >= r && yv.size() >= t, "dimensions mismatch");
  // The symmetric form reads x and y at both indices: they must reach both sizes.
  LAVO_ASSERT_THROW(xv.size() >= t && yv.size() >= r, "dimensions mismatch");
  for (size_type j = 0; j < t; ++j) {
    const double xj = xv[j], yj = yv[j];
    for (size_type i = 0; i < r; ++i) mv.add_at(i, j, yv[i] * xj + xv[i] * yj);
  }
}

} // namespace lavo

#endif
