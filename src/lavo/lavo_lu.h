// Dense LU factorisation with partial pivoting, the solve with its factors,
// determinants and inverses (closed forms for orders 1 and 2), and the rank-one
// update. Small dense systems of geometry, elements and legacy bricks.
#ifndef LAVO_LU_H
#define LAVO_LU_H

#include "lavo/lavo_kernels.h"

namespace lavo {

/// Entry j: the 1-based row exchanged with row j at step j (j + 1 for none).
using pivot_vector = std::vector<size_type>;
/// 0 when every pivot is non-zero, else the 1-based column of the first zero pivot.
using lu_status = size_type;

/// Factorises A (m x n) in place: P A = L U, L unit lower (multipliers below
/// the diagonal), U on and above it. Every pivot is tested, the last one
/// included, so a singular square matrix never gets status 0. Never raises
/// on singularity; raises "IPVT too small" when ipvt has fewer than min(m, n) entries.
namespace detail {
/// The factorisation on a column-major m x n block with leading dimension m; ipvt has
/// min(m, n) entries. Shared by the dense matrices and the fixed order-3 path, so both
/// call the same matrices singular.
template <typename T> lu_status lu_factor_raw(T *p, size_type m, size_type n, size_type *ipvt) {
  const size_type nn = std::min(m, n);
  for (size_type i = 0; i < nn; ++i) ipvt[i] = i + 1;
  const size_t ld = m;
  for (size_type j = 0; j < nn; ++j) {
    // First row of largest magnitude; ties keep the upper row.
    size_type jp = j;
    double big = abs_of(p[j * ld + j]);
    for (size_type i = j + 1; i < m; ++i) {
      const double v = abs_of(p[j * ld + i]);
      if (v > big) {
        big = v;
        jp = i;
      }
    }
    ipvt[j] = jp + 1;
    if (big == 0.0) return j + 1;
    if (jp != j)
      for (size_type l = 0; l < n; ++l) std::swap(p[l * ld + j], p[l * ld + jp]);
    const T piv = p[j * ld + j];
    for (size_type i = j + 1; i < m; ++i) p[j * ld + i] /= piv;
    // Trailing update A(i, l) -= L(i, j) U(j, l), the plain product.
    for (size_type l = j + 1; l < n; ++l) {
      const T u = p[l * ld + j];
      if (is_zero(u)) continue;
      T *col = p + l * ld;
      const T *lj = p + j * ld;
      for (size_type i = j + 1; i < m; ++i) col[i] += (-lj[i]) * u;
    }
  }
  return 0;
}

/// Row exchanges, then the unit lower and the upper solves, on n x n factors (no BLAS).
/// With exchanges_only, only the row exchanges (BLAS does the triangular solves).
template <typename T>
void lu_solve_raw(const T *p, size_type n, const size_type *ipvt, size_type npiv, T *xp,
                  bool exchanges_only = false) {
  for (size_type i = 0; i < npiv; ++i) {
    const size_type r = ipvt[i] - 1;
    LAVO_ASSERT_THROW(r < n, "out of range");
    if (r != i) std::swap(xp[i], xp[r]);
  }
  if (exchanges_only) return;
  for (size_type j = 0; j < n; ++j) {
    const T xj = xp[j];
    for (size_type i = j + 1; i < n; ++i) xp[i] -= p[size_t(j) * n + i] * xj;
  }
  for (size_type j = n; j-- > 0;) {
    xp[j] /= p[size_t(j) * n + j];
    const T xj = xp[j];
    for (size_type i = 0; i < j; ++i) xp[i] -= p[size_t(j) * n + i] * xj;
  }
}

/// Product of the first nd diagonal entries (leading dimension ld), sign per exchange.
template <typename T>
T lu_det_raw(const T *p, size_type ld, size_type nd, const size_type *ipvt, size_type npiv) {
  T det(1);
  for (size_type i = 0; i < nd; ++i) det *= p[size_t(i) * ld + i];
  for (size_type i = 0; i < npiv; ++i)
    if (ipvt[i] != i + 1) det = -det;
  return det;
}
} // namespace detail

template <typename T> lu_status lu_factor_dense(dense_matrix<T> &a, pivot_vector &ipvt) {
  LAVO_ASSERT_THROW(ipvt.size() >= std::min(a.nrows(), a.ncols()), "IPVT too small");
  return detail::lu_factor_raw(a.data(), a.nrows(), a.ncols(), ipvt.data());
}

/// x = solution of A x = b from the factors of A (n x n). x and b may be the
/// same vector. Raises "dimensions mismatch" when x and b differ in size or
/// do not match the factors, "out of range" for factors without columns.
template <typename T, typename X, typename B>
void lu_solve_factored(const dense_matrix<T> &lu, const pivot_vector &ipvt, X &&x, const B &b) {
  using XB = bare_t<view_t<std::remove_reference_t<X>>>;
  if constexpr (!detail::is_contiguous_v<XB> || !std::is_same_v<typename XB::value_type, T>) {
    // Solve in a contiguous copy and write the solution back.
    auto &&xv = as_view(x);
    LAVO_ASSERT_THROW(xv.size() == as_view(b).size(), "dimensions mismatch");
    std::vector<T> t(xv.size());
    lu_solve_factored(lu, ipvt, t, b);
    copy(t, xv);
  } else {
    copy(b, x);
    auto &&xv = as_view(x);
    T *xp = xv.data();
    const size_type n = lu.nrows();
    LAVO_ASSERT_THROW(xv.size() == n, "dimensions mismatch");
    if (n == 0) return;
    LAVO_ASSERT_THROW(lu.ncols() > 0, "out of range");
    LAVO_ASSERT_THROW(lu.ncols() == n && ipvt.size() <= n, "dimensions mismatch");
    if constexpr (detail::is_blas_scalar_v<T>) {
      if (n >= detail::blas_min_length) {
        detail::lu_solve_raw(lu.data(), n, ipvt.data(), size_type(ipvt.size()), xp, true);
        blas::trsv('L', 'N', 'U', int(n), lu.data(), int(n), xp);
        blas::trsv('U', 'N', 'N', int(n), lu.data(), int(n), xp);
        return;
      }
    }
    detail::lu_solve_raw(lu.data(), n, ipvt.data(), size_type(ipvt.size()), xp);
  }
}

/// Solves A x = b with A unchanged. Raises "Singular system, pivot = N" when
/// the factorisation meets a zero pivot (N its 1-based column).
template <typename T, typename X, typename B> void dense_lu_solve(const dense_matrix<T> &a, X &&x, const B &b) {
  dense_matrix<T> f(a);
  LAVO_ASSERT_THROW(a.nrows() == a.ncols(), "dimensions mismatch");
  pivot_vector ipvt(a.nrows());
  lu_status st = lu_factor_dense(f, ipvt);
  if (st) LAVO_THROW_ERROR("Singular system, pivot = " << st);
  lu_solve_factored(f, ipvt, x, b);
}

/// Determinant from the factors: product of the diagonal, sign per exchange.
template <typename T> T lu_det_dense(const dense_matrix<T> &lu, const pivot_vector &ipvt) {
  return detail::lu_det_raw(lu.data(), lu.nrows(), std::min(lu.nrows(), lu.ncols()), ipvt.data(),
                            size_type(ipvt.size()));
}

namespace detail {
template <typename T> inline void check_square(const dense_matrix<T> &a) {
  if (a.nrows() != 0 && a.ncols() == 0) LAVO_THROW_ERROR("out of range");
  LAVO_ASSERT_THROW(a.nrows() == a.ncols(), "dimensions mismatch");
}
/// Order 3 factorised on the stack: the same pivots, zero tests and rounding as the
/// general path, without allocating. Returns the status; f holds the factors.
template <typename T> inline lu_status lu3(const T *a, T *f, size_type *ipvt) {
  for (int k = 0; k < 9; ++k) f[k] = a[k];
  return lu_factor_raw(f, 3, 3, ipvt);
}
} // namespace detail

/// Determinant of a square matrix (1 for 0 x 0; closed forms for orders 1 and 2,
/// LU beyond). A is not modified. "out of range" for rows without columns.
template <typename T> T dense_determinant(const dense_matrix<T> &a) {
  const size_type n = a.nrows();
  if (n == 0) return T(1);
  detail::check_square(a);
  const T *p = a.data();
  switch (n) {
  case 1: return p[0];
  case 2: return p[0] * p[3] - p[1] * p[2];
  case 3: {
    T f[9];
    size_type ipvt[3];
    detail::lu3(p, f, ipvt);
    return detail::lu_det_raw(f, 3, 3, ipvt, 3);
  }
  default: break;
  }
  dense_matrix<T> f(a);
  pivot_vector ipvt(n);
  lu_factor_dense(f, ipvt);
  return lu_det_dense(f, ipvt);
}

/// AInv = inverse of A from its factors, column by column.
template <typename T>
void lu_inverse_factored(const dense_matrix<T> &lu, const pivot_vector &ipvt, dense_matrix<T> &ainv) {
  const size_type n = size_type(ipvt.size());
  LAVO_ASSERT_THROW(ainv.ncols() >= n, "dimensions mismatch");
  std::vector<T> e(n, T(0)), s(n);
  for (size_type i = 0; i < n; ++i) {
    e[i] = T(1);
    lu_solve_factored(lu, ipvt, s, e);
    copy(s, ainv.col(i));
    e[i] = T(0);
  }
}

/// Inverts a square matrix in place and returns its determinant (1 for
/// 0 x 0). Raises "non invertible matrix" when a pivot of its LU factorisation
/// (or the closed-form determinant of orders 1 and 2) is exactly zero; A is then unchanged.
template <typename T> T dense_inverse(dense_matrix<T> &a) {
  const size_type n = a.nrows();
  if (n == 0) return T(1);
  detail::check_square(a);
  T *p = a.data();
  switch (n) {
  case 1: {
    const T v = p[0];
    if (is_zero(v)) LAVO_THROW_ERROR("non invertible matrix");
    p[0] = T(1) / v;
    return v;
  }
  case 2:
    return inverse_2x2(p);
  case 3: {
    // A closed form would call other matrices singular than the factorisation does.
    T f[9];
    size_type ipvt[3];
    if (detail::lu3(p, f, ipvt)) LAVO_THROW_ERROR("non invertible matrix");
    T inv[9] = {T(1), T(0), T(0), T(0), T(1), T(0), T(0), T(0), T(1)};
    for (int c = 0; c < 3; ++c) detail::lu_solve_raw(f, 3, ipvt, 3, inv + 3 * c);
    for (int k = 0; k < 9; ++k) p[k] = inv[k];
    return detail::lu_det_raw(f, 3, 3, ipvt, 3);
  }
  default: break;
  }
  dense_matrix<T> f(a);
  pivot_vector ipvt(n);
  if (lu_factor_dense(f, ipvt)) LAVO_THROW_ERROR("non invertible matrix");
  lu_inverse_factored(f, ipvt, a);
  return lu_det_dense(f, ipvt);
}

/// M(i, j) += x[i] y[j] for a dense matrix or a view of one (p x q); raises
/// "dimensions mismatch" when x is shorter than p or y shorter than q.
template <typename M, typename X, typename Y> void rank_one_update(M &&m, const X &x, const Y &y) {
  auto &&mv = as_view(m);
  auto &&xv = as_view(x);
  auto &&yv = as_view(y);
  const size_type p = mv.nrows(), q = mv.ncols();
  LAVO_ASSERT_THROW(xv.size() >= p && yv.size() >= q, "dimensions mismatch");
  using MB = bare_t<decltype(mv)>;
  using T = typename MB::value_type;
  for (size_type j = 0; j < q; ++j) {
    const T yj = scalar_cast<T>(yv[j]);
    if constexpr (blas_trans_v<MB> == 'N') {
      T *col = mv.data() + size_t(j) * mv.ld();
      for (size_type i = 0; i < p; ++i) col[i] += yj * scalar_cast<T>(xv[i]);
    } else {
      for (size_type i = 0; i < p; ++i) mv.add_at(i, j, yj * scalar_cast<T>(xv[i]));
    }
  }
}

extern template lu_status lu_factor_dense<double>(dense_matrix<double> &, pivot_vector &);
extern template lu_status lu_factor_dense<std::complex<double>>(dense_matrix<std::complex<double>> &,
                                                                 pivot_vector &);
extern template double dense_determinant<double>(const dense_matrix<double> &);
extern template double dense_inverse<double>(dense_matrix<double> &);

} // namespace lavo

#endif
