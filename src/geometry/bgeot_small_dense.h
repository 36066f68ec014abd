// Small dense operations of reference geometry: products, determinants and inverses of
// Jacobians (sizes up to a few units). Named apart from the linear-algebra layer's
// kernels so that they can be swapped for those once the layer offers them.
#ifndef BGEOT_SMALL_DENSE_H
#define BGEOT_SMALL_DENSE_H

#include <cstdint>

#include "lavo/lavo_dense.h"

namespace bgeot {

/// The dense matrix of the geometry routines: the linear-algebra layer's column-major
/// matrix of doubles. The routines below read and write its storage directly, so their
/// inner loops skip the checked element access.
using base_matrix = lavo::dense_matrix<double>;

/// True when the matrix holds no entry.
inline bool is_empty(const base_matrix &A) { return A.nrows() == 0 || A.ncols() == 0; }

/// The sum of the diagonal of a square matrix.
inline double small_trace(const base_matrix &A) {
  double s = 0;
  for (std::size_t i = 0; i < A.nrows(); ++i) s += A.data()[i * A.nrows() + i];
  return s;
}

/// C = A B. "dimensions mismatch" when the shapes disagree; C is resized when it is
/// empty. C must not be A or B.
void small_mult(const base_matrix &A, const base_matrix &B, base_matrix &C);
/// C = A^T B, same rules.
void small_mult_At_B(const base_matrix &A, const base_matrix &B, base_matrix &C);
/// C = A B^T, same rules.
void small_mult_A_Bt(const base_matrix &A, const base_matrix &B, base_matrix &C);
/// y = A x (x of A.ncols() entries, y of A.nrows()).
void small_mult_vec(const base_matrix &A, const double *x, double *y);
/// y = A^T x (x of A.nrows() entries, y of A.ncols()).
void small_mult_t_vec(const base_matrix &A, const double *x, double *y);
/// B = A^T.
void small_transpose(const base_matrix &A, base_matrix &B);

/// Determinant of a square matrix: 1 for size 0, closed forms for sizes 1 to 3, LU with
/// partial pivoting beyond. A is not changed.
double small_determinant(const base_matrix &A);
/// Inverts the square matrix A in place and returns its determinant before inversion.
/// Throws "non invertible matrix" when it is singular (a zero pivot or determinant).
double small_inverse(base_matrix &A);
/// The same by cofactors and one reciprocal for size 3, and small_inverse's closed form
/// for size 2 (other sizes: small_inverse). A matrix whose determinant is small against the
/// product of its row norms goes to small_inverse, so the factorisation alone decides
/// which matrices are singular. Inline: the affine assemblies invert a Jacobian per convex.
inline double small_inverse_cofactors(base_matrix &A) {
  if (A.nrows() == 2 && A.ncols() == 2) return lavo::inverse_2x2(A.data());  // small_inverse's, inline
  if (A.nrows() != 3 || A.ncols() != 3) return small_inverse(A);
  double *a = A.data();  // a(i, j) = a[i + 3 j]
  const double c00 = a[4] * a[8] - a[7] * a[5], c01 = a[7] * a[2] - a[1] * a[8], c02 = a[1] * a[5] - a[4] * a[2];
  const double det = a[0] * c00 + a[3] * c01 + a[6] * c02;
  // Below this ratio of |det| to the product of the row norms the cofactors lose digits
  // the factorisation keeps (or call singular what it does not).
  constexpr double well_conditioned = 1e-8;
  double rows2 = 1;  // squared, as the test
  for (int i = 0; i < 3; ++i) rows2 *= a[i] * a[i] + a[i + 3] * a[i + 3] + a[i + 6] * a[i + 6];
  if (!(det * det > well_conditioned * well_conditioned * rows2)) return small_inverse(A);
  const double c10 = a[6] * a[5] - a[3] * a[8], c11 = a[0] * a[8] - a[6] * a[2], c12 = a[3] * a[2] - a[0] * a[5];
  const double c20 = a[3] * a[7] - a[6] * a[4], c21 = a[6] * a[1] - a[0] * a[7], c22 = a[0] * a[4] - a[3] * a[1];
  const double r = 1.0 / det;
  // inverse(i, j) = cofactor(j, i) / det, column-major.
  a[0] = c00 * r, a[1] = c01 * r, a[2] = c02 * r;
  a[3] = c10 * r, a[4] = c11 * r, a[5] = c12 * r;
  a[6] = c20 * r, a[7] = c21 * r, a[8] = c22 * r;
  return det;
}

} // namespace bgeot

#endif
