/*
 * Multiplies and transposes small column-major matrices through their raw storage, and hands
 * determinants and inverses to the lavo routines. The matrix products check the shapes first, then
 * size the result, then take a writable view of it; views hold bare pointers, so a resize must
 * come before them.
 */
#include "geometry/bgeot_small_dense.h"

#include "lavo/lavo_lu.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace bgeot {

namespace {

// Only an empty C adapts to the result: a 2 by 2 matrix passed where 3 by 3 is due throws instead
// of being reshaped.
void shape_result(base_matrix &C, std::uint32_t nr, std::uint32_t nc) {
  if (C.nrows() != nr || C.ncols() != nc) {
    if (!is_empty(C)) LAVO_THROW_ERROR("dimensions mismatch");
    C.resize(nr, nc);
  }
}

// Column-major element access without the checked operator of the matrix type.
struct cm {
  const double *p;
  std::uint32_t ld;
  // With ld = 2, entry (1, 2) is p[2 * 2 + 1] = p[5]. The cast makes the product in size_t rather
  // than in 32 bits.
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
  // Column j of C is a sum of A's columns weighted by b(k, j), so the inner loops run along
  // contiguous storage.
  for (std::uint32_t j = 0; j < n; ++j) {
    // Zeroing first also gives a zero C when A has no columns.
    for (std::uint32_t i = 0; i < m; ++i) c(i, j) = 0.0;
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

void small_mult_At_B(const base_matrix &A, const base_matrix &B, base_matrix &C) {
  if (A.nrows() != B.nrows()) LAVO_THROW_ERROR("dimensions mismatch");
  const std::uint32_t m = A.ncols(), n = B.ncols(), p = A.nrows();
  shape_result(C, m, n);
  cm a = view(A), b = view(B);
  cmw c = wview(C);
  for (std::uint32_t j = 0; j < n; ++j)
    for (std::uint32_t i = 0; i < m; ++i) {
      double s = 0.0;
      // Columns of A and B are both contiguous, so a plain dot product reads in storage order.
      for (std::uint32_t k = 0; k < p; ++k) s += a(k, i) * b(k, j);
      c(i, j) = s;
    }
}

void small_mult_A_Bt(const base_matrix &A, const base_matrix &B, base_matrix &C) {
  if (A.ncols() != B.ncols()) LAVO_THROW_ERROR("dimensions mismatch");
  cm b = view(B);
  // Swapped indices read B as its transpose without building it.
  mult_into(A, [b](std::uint32_t k, std::uint32_t j) { return b(j, k); }, B.nrows(), C);
}

void small_mult_vec(const base_matrix &A, const double *x, double *y) {
  cm a = view(A);
  // y is cleared before x is read, so the two arrays must not overlap.
  for (std::uint32_t i = 0; i < A.nrows(); ++i) y[i] = 0.0;
  for (std::uint32_t k = 0; k < A.ncols(); ++k)
    for (std::uint32_t i = 0; i < A.nrows(); ++i) y[i] += a(i, k) * x[k];
}

void small_mult_t_vec(const base_matrix &A, const double *x, double *y) {
  cm a = view(A);
  for (std::uint32_t j = 0; j < A.ncols(); ++j) {
    double s = 0.0;
    for (std::uint32_t i = 0; i < A.nrows(); ++i) s += a(i, j) * x[i];
    y[j] = s;
  }
}

void small_transpose(const base_matrix &A, base_matrix &B) {
  // The resize comes before A is read, so B must be another matrix than A.
  B.resize(A.ncols(), A.nrows());
  cm a = view(A);
  cmw b = wview(B);
  for (std::uint32_t j = 0; j < A.ncols(); ++j)
    for (std::uint32_t i = 0; i < A.nrows(); ++i) b(j, i) = a(i, j);
}

double small_determinant(const base_matrix &A) {
  if (A.nrows() != A.ncols()) LAVO_THROW_ERROR("dimensions mismatch");
  return lavo::dense_determinant(A);
}

double small_inverse(base_matrix &A) {
  if (A.nrows() != A.ncols()) LAVO_THROW_ERROR("dimensions mismatch");
  return lavo::dense_inverse(A);
}

} // namespace bgeot
