/*
 * Dense kernels for small column-major matrices: products with either factor transposed,
 * matrix-vector products, transposition, determinant and inverse. The products check the inner
 * dimensions, settle the shape of the result, then run over raw pointers, so the element loops do
 * no range checks. Determinant and inverse use closed formulas up to order 3 and share one pivoted
 * LU factorisation above that. The inverse replaces its argument and returns the determinant the
 * matrix had before. A result is written while the operands are still being read, so it must not
 * share storage with them.
 */
#include "velmor/bgeot_small_dense.h"

#include <cmath>
#include <utility>
#include <vector>

namespace bgeot {

namespace {

// An empty C takes the shape nr x nc, and one that already has this shape is kept with its old
// values, which the caller must overwrite. A non-empty C of another shape is an error, not a
// resize.
void shape_result(base_matrix &C, std::uint32_t nr, std::uint32_t nc) {
  if (C.nrows() != nr || C.ncols() != nc) {
    if (!is_empty(C)) LAVO_THROW_ERROR("dimensions mismatch");
    C.resize(nr, nc);
  }
}

// Column-major element access without the checked operator of the matrix type.
struct cm {
  // With ld rows per column, entry (1, 2) of a matrix with ld = 3 is p[2 * 3 + 1] = p[7]. The
  // pointer is borrowed, so a view must be taken after any resize of its matrix.
  const double *p;
  std::uint32_t ld;
  double operator()(std::uint32_t i, std::uint32_t j) const { return p[std::size_t(j) * ld + i]; }
};
struct cmw {
  double *p;
  std::uint32_t ld;
  double &operator()(std::uint32_t i, std::uint32_t j) const { return p[std::size_t(j) * ld + i]; }
};
cm view(const base_matrix &A) { return cm{A.data(), A.nrows()}; }
cmw wview(base_matrix &A) { return cmw{A.data(), A.nrows()}; }

} // namespace

namespace {

// C = A op(B), op(B)(k, j) read through b: the loop shared by A B and A B^T.
template <class BREAD> void mult_into(const base_matrix &A, BREAD b, std::uint32_t n, base_matrix &C) {
  const std::uint32_t m = A.nrows(), p = A.ncols();
  shape_result(C, m, n);
  cm a = view(A);
  cmw c = wview(C);
  for (std::uint32_t j = 0; j < n; ++j) {
    for (std::uint32_t i = 0; i < m; ++i) c(i, j) = 0.0;
    // Column j of C is built as a sum of columns of A, each scaled by one entry of op(B), which
    // keeps the inner loop on contiguous memory. With p = 0 the column stays zero.
    for (std::uint32_t k = 0; k < p; ++k) {
      const double bkj = b(k, j);
      for (std::uint32_t i = 0; i < m; ++i) c(i, j) += a(i, k) * bkj;
    }
  }
}

} // namespace

void small_mult(const base_matrix &A, const base_matrix &B, base_matrix &C) {
  if (A.ncols() != B.nrows()) LAVO_THROW_ERROR("dimensions mismatch");
  cm b = view(B);
  mult_into(A, [b](std::uint32_t k, std::uint32_t j) { return b(k, j); }, B.ncols(), C);
}

// Each entry is the dot product of column i of A and column j of B, both contiguous, so no
// transposed copy is needed.
void small_mult_At_B(const base_matrix &A, const base_matrix &B, base_matrix &C) {
  if (A.nrows() != B.nrows()) LAVO_THROW_ERROR("dimensions mismatch");
  const std::uint32_t m = A.ncols(), n = B.ncols(), p = A.nrows();
  shape_result(C, m, n);
  cm a = view(A), b = view(B);
  cmw c = wview(C);
  for (std::uint32_t j = 0; j < n; ++j)
    for (std::uint32_t i = 0; i < m; ++i) {
      double s = 0.0;
      for (std::uint32_t k = 0; k < p; ++k) s += a(k, i) * b(k, j);
      c(i, j) = s;
    }
}

void small_mult_A_Bt(const base_matrix &A, const base_matrix &B, base_matrix &C) {
  if (A.ncols() != B.ncols()) LAVO_THROW_ERROR("dimensions mismatch");
  cm b = view(B);
  // Swapping the arguments of the reader gives B^T without forming it; the result then has as many
  // columns as B has rows.
  mult_into(A, [b](std::uint32_t k, std::uint32_t j) { return b(j, k); }, B.nrows(), C);
}

// x holds ncols values and y nrows values; they must not overlap, since y is cleared before x is
// read.
void small_mult_vec(const base_matrix &A, const double *x, double *y) {
  cm a = view(A);
  for (std::uint32_t i = 0; i < A.nrows(); ++i) y[i] = 0.0;
  for (std::uint32_t k = 0; k < A.ncols(); ++k)
    for (std::uint32_t i = 0; i < A.nrows(); ++i) y[i] += a(i, k) * x[k];
}

// Here x holds nrows values and y ncols values. y[j] is stored before x is read for the next
// column, so again no overlap.
void small_mult_t_vec(const base_matrix &A, const double *x, double *y) {
  cm a = view(A);
  for (std::uint32_t j = 0; j < A.ncols(); ++j) {
    double s = 0.0;
    for (std::uint32_t i = 0; i < A.nrows(); ++i) s += a(i, j) * x[i];
    y[j] = s;
  }
}

void small_transpose(const base_matrix &A, base_matrix &B) {
  // Unlike the products, this accepts a B of any previous shape. B must not be A, whose shape and
  // values are read after the resize.
  B.resize(A.ncols(), A.nrows());
  cm a = view(A);
  cmw b = wview(B);
  for (std::uint32_t j = 0; j < A.ncols(); ++j)
    for (std::uint32_t i = 0; i < A.nrows(); ++i) b(j, i) = a(i, j);
}

namespace {

// LU factorisation with partial pivoting in place; returns the determinant, 0 when a
// pivot vanishes (the factorisation then stops).
double lu_in_place(std::vector<double> &a, std::uint32_t n, std::vector<std::uint32_t> &piv) {
  double det = 1.0;
  piv.resize(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    std::uint32_t p = k;
    double big = std::fabs(a[k * n + k]);
    for (std::uint32_t i = k + 1; i < n; ++i)
      if (std::fabs(a[k * n + i]) > big) {
        big = std::fabs(a[k * n + i]);
        p = i;
      }
    piv[k] = p;
    if (big == 0.0) return 0.0;
    if (p != k) {
      // Whole rows are exchanged, including multipliers already stored, so a solver can apply all
      // the exchanges to its right-hand side before substituting.
      for (std::uint32_t j = 0; j < n; ++j) std::swap(a[j * n + k], a[j * n + p]);
      det = -det;
    }
    const double pivot = a[k * n + k];
    det *= pivot;
    for (std::uint32_t i = k + 1; i < n; ++i) a[k * n + i] /= pivot;
    for (std::uint32_t j = k + 1; j < n; ++j) {
      const double f = a[j * n + k];
      if (f != 0.0)
        for (std::uint32_t i = k + 1; i < n; ++i) a[j * n + i] -= a[k * n + i] * f;
    }
  }
  return det;
}

} // namespace

double small_determinant(const base_matrix &A) {
  if (A.nrows() != A.ncols()) LAVO_THROW_ERROR("dimensions mismatch");
  const std::uint32_t n = A.nrows();
  switch (n) {
  case 0: return 1.0;
  case 1: return A(0, 0);
  case 2: return A(0, 0) * A(1, 1) - A(0, 1) * A(1, 0);
  case 3:
    return A(0, 0) * (A(1, 1) * A(2, 2) - A(1, 2) * A(2, 1)) -
           A(0, 1) * (A(1, 0) * A(2, 2) - A(1, 2) * A(2, 0)) +
           A(0, 2) * (A(1, 0) * A(2, 1) - A(1, 1) * A(2, 0));
  default: {
    // The factorisation overwrites its input, so it works on a copy. A singular matrix gives 0
    // here, not an error.
    std::vector<double> a(A.as_vector());
    std::vector<std::uint32_t> piv;
    return lu_in_place(a, n, piv);
  }
  }
}

// The singularity test is an exact comparison with zero and comes before any write, so A is
// unchanged when the error is raised.
double small_inverse(base_matrix &A) {
  if (A.nrows() != A.ncols()) LAVO_THROW_ERROR("dimensions mismatch");
  const std::uint32_t n = A.nrows();
  switch (n) {
  case 0: return 1.0;
  case 1: {
    double det = A(0, 0);
    if (det == 0.0) LAVO_THROW_ERROR("non invertible matrix");
    A(0, 0) = 1.0 / det;
    return det;
  }
  case 2: {
    double a = A(0, 0), b = A(0, 1), c = A(1, 0), d = A(1, 1);
    double det = a * d - b * c;
    if (det == 0.0) LAVO_THROW_ERROR("non invertible matrix");
    A(0, 0) = d / det;
    A(0, 1) = -b / det;
    A(1, 0) = -c / det;
    A(1, 1) = a / det;
    return det;
  }
  case 3: {
    // Cofactors: no allocation for the commonest Jacobians.
    double *m = A.data();
    const double a00 = m[0], a10 = m[1], a20 = m[2], a01 = m[3], a11 = m[4], a21 = m[5], a02 = m[6], a12 = m[7],
                 a22 = m[8];
    // Signed cofactors of the first row: they give the determinant by expansion and, divided by
    // it, the first column of the inverse.
    const double c00 = a11 * a22 - a12 * a21, c01 = a12 * a20 - a10 * a22, c02 = a10 * a21 - a11 * a20;
    const double det = a00 * c00 + a01 * c01 + a02 * c02;
    if (det == 0.0) LAVO_THROW_ERROR("non invertible matrix");
    m[0] = c00 / det;
    m[1] = c01 / det;
    m[2] = c02 / det;
    m[3] = (a02 * a21 - a01 * a22) / det;
    m[4] = (a00 * a22 - a02 * a20) / det;
    m[5] = (a01 * a20 - a00 * a21) / det;
    m[6] = (a01 * a12 - a02 * a11) / det;
    m[7] = (a02 * a10 - a00 * a12) / det;
    m[8] = (a00 * a11 - a01 * a10) / det;
    return det;
  }
  default: {
    std::vector<double> lu(A.as_vector());
    std::vector<std::uint32_t> piv;
    double det = lu_in_place(lu, n, piv);
    if (det == 0.0) LAVO_THROW_ERROR("non invertible matrix");
    // Solve for each column of the identity with the factors.
    std::vector<double> col(n);
    for (std::uint32_t j = 0; j < n; ++j) {
      for (std::uint32_t i = 0; i < n; ++i) col[i] = (i == j) ? 1.0 : 0.0;
      // Replays the row exchanges in the order of the factorisation; any other order could give a
      // different permutation.
      for (std::uint32_t k = 0; k < n; ++k) std::swap(col[k], col[piv[k]]);
      for (std::uint32_t k = 0; k < n; ++k)
        for (std::uint32_t i = k + 1; i < n; ++i) col[i] -= lu[k * n + i] * col[k];
      // Backward substitution with U, from k = n - 1 down to 0; testing before decrementing ends
      // the loop without the unsigned index wrapping.
      for (std::uint32_t k = n; k-- > 0;) {
        col[k] /= lu[k * n + k];
        for (std::uint32_t i = 0; i < k; ++i) col[i] -= lu[k * n + i] * col[k];
      }
      for (std::uint32_t i = 0; i < n; ++i) A(i, j) = col[i];
    }
    return det;
  }
  }
}

} // namespace bgeot
