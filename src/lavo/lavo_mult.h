// Matrix-vector and matrix-matrix products for every storage and view.
// Sizes are checked before any write; an output that shares storage with an
// input is computed through a temporary (with a level-2 warning); the kernel
// follows the storage: BLAS for dense data, columns or rows for sparse data.
#ifndef LAVO_MULT_H
#define LAVO_MULT_H

#include <algorithm>

#include "lavo/lavo_kernels.h"

namespace lavo {

template <typename A, typename B, typename R> void mult_matrix(const A &av, const B &bv, R &&rv);

namespace detail {

/// Dense matrix of a scalar BLAS takes as stored, large enough to pay for the call.
template <typename M> inline constexpr bool blas_matrix_v =
    blas_trans_v<M> != 0 && is_blas_scalar_v<typename bare_t<M>::value_type>;
constexpr size_t blas_min_work = 512;

/// y (dense view) += a * line (a sparse or dense line), plain loop.
template <typename L, typename Y, typename A> inline void axpy_line(const L &line, Y &y, const A &a) {
  using T = typename bare_t<Y>::value_type;
  if constexpr (is_contiguous_v<Y>) {
    T *yp = y.data();
    if constexpr (is_sparse_v<L>)
      for_each_stored(line, [yp, &a](size_type i, const auto &v) { yp[i] += scalar_cast<T>(v * a); });
    else
      for (size_type i = 0, n = line.size(); i < n; ++i) yp[i] += scalar_cast<T>(line[i] * a);
  } else {
    for_each_stored(line, [&](size_type i, const auto &v) { y.add_at(i, scalar_cast<T>(v * a)); });
  }
}

/// y = beta y + M x through one BLAS gemv when M is dense storage BLAS takes
/// as it is, x and y contiguous runs of its scalar, and the matrix is large
/// enough to pay for the call. Returns false when it did nothing.
template <typename M, typename X, typename Y>
bool try_gemv(const M &m, const X &x, Y &y, typename bare_t<Y>::value_type beta) {
  using MB = bare_t<M>;
  using XB = bare_t<X>;
  using YB = bare_t<Y>;
  using T = typename YB::value_type;
  if constexpr (blas_matrix_v<MB> && is_contiguous_v<XB> && is_contiguous_v<YB> &&
                std::is_same_v<typename XB::value_type, T> && std::is_same_v<typename MB::value_type, T>) {
    if (size_t(m.nrows()) * m.ncols() >= blas_min_work) {
      // The stored matrix is m.nrows() x m.ncols(), or its transpose.
      const bool tr = blas_trans_v<MB> != 'N';
      const int sr = int(tr ? m.ncols() : m.nrows()), sc = int(tr ? m.nrows() : m.ncols());
      blas::gemv(blas_trans_v<MB>, sr, sc, T(1), m.data(), int(m.ld()), x.data(), beta, y.data());
      return true;
    }
  }
  return false;
}

/// y += M x, sizes already checked, x and y distinct. x and y are views.
template <typename M, typename X, typename Y> void mult_add_kernel(const M &m, const X &x, Y &&y) {
  using MB = bare_t<M>;
  using YB = bare_t<Y>;
  using T = typename YB::value_type;
  if (try_gemv(m, x, y, T(1))) return;
  if constexpr (is_col_major_v<MB>) {
    if constexpr (is_sparse_v<YB>) {
      for_each_nonzero(x, [&](size_type j, const auto &a) {
        for_each_stored(as_view(m.line(j)), [&](size_type i, const auto &v) { y.add_element(i, scalar_cast<T>(v * a)); });
      });
    } else {
      for_each_nonzero(x, [&](size_type j, const auto &a) { axpy_line(as_view(m.line(j)), y, a); });
    }
  } else {
    for (size_type i = 0, n = m.nrows(); i < n; ++i) {
      auto d = dot(m.line(i), x);
      if constexpr (is_sparse_v<YB>)
        y.add_element(i, scalar_cast<T>(d));
      else
        y.add_at(i, scalar_cast<T>(d));
    }
  }
}

/// y = M x, sizes already checked, x and y distinct.
template <typename M, typename X, typename Y> void mult_kernel(const M &m, const X &x, Y &&y) {
  using MB = bare_t<M>;
  using YB = bare_t<Y>;
  using T = typename YB::value_type;
  if (try_gemv(m, x, y, T(0))) return;
  if constexpr (!is_col_major_v<MB> && !is_sparse_v<YB> && is_sparse_v<MB> && is_contiguous_v<bare_t<X>>) {
    // Sparse rows against a contiguous x: the sizes were checked once for the matrix.
    const auto *xp = x.data();
    for (size_type i = 0, n = m.nrows(); i < n; ++i) {
      product_t<typename MB::value_type, typename bare_t<X>::value_type> s(0);
      for_each_stored(as_view(m.line(i)), [&s, xp](size_type j, const auto &v) { s += v * xp[j]; });
      y.set(i, scalar_cast<T>(s));
    }
  } else if constexpr (!is_col_major_v<MB> && !is_sparse_v<YB>) {
    for (size_type i = 0, n = m.nrows(); i < n; ++i) y.set(i, scalar_cast<T>(dot(m.line(i), x)));
  } else {
    clear_vector(y);
    mult_add_kernel(m, x, y);
  }
}

/// y += M x (sizes checked); when x and y share storage x is first copied
/// into a temporary, after the level-2 warning.
template <typename M, typename X, typename Y> void mult_add_unaliased(const M &m, const X &x, Y &&y) {
  if (same_origin(x, y)) {
    LAVO_WARNING(2, "Warning, A temporary is used for mult\n");
    std::vector<typename bare_t<X>::value_type> t(x.size());
    copy(x, t);
    mult_add_kernel(m, as_view(t), y);
    return;
  }
  mult_add_kernel(m, x, y);
}

/// A temporary of the kind of y: dense for a dense y, a wsvector for a sparse one.
template <typename Y> auto vector_temporary(size_type n) {
  using YB = bare_t<Y>;
  using T = typename YB::value_type;
  if constexpr (is_sparse_v<YB>)
    return wsvector<T>(n);
  else
    return std::vector<T>(n, T(0));
}

} // namespace detail

/// y = M x. A matrix without rows or columns sets y to zero (a sparse y is
/// cleared) without looking at the sizes; otherwise "dimensions mismatch"
/// unless x has M's column count and y its row count. When x and y share
/// storage, the product goes through a temporary after the level-2 warning
/// "Warning, A temporary is used for mult\n".
template <typename M, typename X, typename Y> void mult(const M &m, const X &x, Y &&y) {
  auto &&mv = as_view(m);
  auto &&xv = as_view(x);
  auto &&yv = as_view(y);
  if constexpr (is_matrix_v<X>) {
    mult_matrix(mv, xv, yv);
  } else {
    if (mv.nrows() == 0 || mv.ncols() == 0) {
      detail::clear_vector(yv);
      return;
    }
    LAVO_ASSERT_THROW(mv.ncols() == xv.size() && mv.nrows() == yv.size(), "dimensions mismatch");
    if (detail::same_origin(xv, yv)) {
      LAVO_WARNING(2, "Warning, A temporary is used for mult\n");
      auto t = detail::vector_temporary<decltype(yv)>(mv.nrows());
      detail::mult_kernel(mv, xv, as_view(t));
      copy(t, yv);
      return;
    }
    detail::mult_kernel(mv, xv, yv);
  }
}

/// y = y + M x. A matrix without rows or columns changes nothing; otherwise
/// the checks and the temporary of mult (M, x, y). Dense matrices of doubles
/// or complex doubles go through BLAS gemv with beta 1.
template <typename M, typename X, typename Y> void mult_add(const M &m, const X &x, Y &&y) {
  auto &&mv = as_view(m);
  auto &&xv = as_view(x);
  auto &&yv = as_view(y);
  if (mv.nrows() == 0 || mv.ncols() == 0) return;
  LAVO_ASSERT_THROW(mv.ncols() == xv.size() && mv.nrows() == yv.size(), "dimensions mismatch");
  detail::mult_add_unaliased(mv, xv, yv);
}

/// z = M x + y: y is copied into z first (when they are not the same object;
/// "dimensions mismatch" on different sizes), then M x is added.
template <typename M, typename X, typename Y, typename Z> void mult(const M &m, const X &x, const Y &y, Z &&z) {
  auto &&mv = as_view(m);
  auto &&xv = as_view(x);
  auto &&zv = as_view(z);
  if (detail::address_of(y) != detail::address_of(z)) copy(y, zv);
  if (mv.nrows() == 0 || mv.ncols() == 0) return;
  LAVO_ASSERT_THROW(mv.ncols() == xv.size() && mv.nrows() == zv.size(), "dimensions mismatch");
  detail::mult_add_unaliased(mv, xv, zv);
}

namespace detail {

template <typename M> inline constexpr bool is_sparse_col_v = is_sparse_v<M> && is_col_major_v<M>;
template <typename M> inline constexpr bool is_sparse_row_v = is_sparse_v<M> && !is_col_major_v<M>;
template <typename M> struct is_transposed_view : std::false_type {};
template <typename M> struct is_transposed_view<transposed_ref<M>> : std::true_type {};

/// R = A B column by column: column j of R accumulates b times column l of A
/// for every stored (l, b) of column j of B. R (column-stored, sparse lines)
/// is cleared first. The sums of one column are gathered in a dense
/// accumulator and written in increasing row order, which gives the same
/// values and pattern as adding entry by entry (sums of zero stay unstored).
template <typename A, typename B, typename R> void mult_col_by_col(const A &a, const B &b, R &r) {
  using T = typename bare_t<R>::value_type;
  r.clear();
  const size_type m = a.nrows();
  std::vector<T> acc(m, T(0));
  std::vector<char> mark(m, 0);
  std::vector<size_type> touched;
  for (size_type j = 0, n = b.ncols(); j < n; ++j) {
    touched.clear();
    for_each_stored(as_view(b.line(j)), [&](size_type l, const auto &bv) {
      for_each_stored(as_view(a.line(l)), [&](size_type i, const auto &av) {
        if (!mark[i]) {
          mark[i] = 1;
          touched.push_back(i);
          acc[i] = scalar_cast<T>(av * bv);
        } else {
          acc[i] += scalar_cast<T>(av * bv);
        }
      });
    });
    std::sort(touched.begin(), touched.end());
    auto &&col = r.line_mut(j);
    using C = bare_t<decltype(col)>;
    // Sized once for the column: cancelled sums may leave a little unused room.
    if constexpr (is_wsvector<C>::value)
      col.base().reserve(size_type(touched.size()));
    else if constexpr (is_rsvector<C>::value)
      col.reserve(size_type(touched.size()));
    for (size_type i : touched) {
      if (!is_zero(acc[i])) {
        if constexpr (is_wsvector<C>::value)
          col.base().emplace_hint(col.base().end(), i, acc[i]);
        else if constexpr (is_rsvector<C>::value)
          col.push_back_unchecked(i, acc[i]);
        else
          col.write_element(i, acc[i]);
      }
      mark[i] = 0;
    }
  }
}

/// R = A B with A column-stored and B row-stored: row i of R accumulates a
/// times row k of B for every stored (i, a) of column k of A.
template <typename A, typename B, typename R> void mult_rows_by_cols(const A &a, const B &b, R &r) {
  using T = typename bare_t<R>::value_type;
  r.clear();
  for (size_type k = 0, n = a.ncols(); k < n; ++k) {
    auto &&brow = as_view(b.line(k));
    LAVO_ASSERT_THROW(brow.size() == r.ncols(), "dimensions mismatch");
    for_each_stored(as_view(a.line(k)), [&](size_type i, const auto &av) {
      for_each_stored(brow, [&](size_type j, const auto &bv) { r.add_at(i, j, scalar_cast<T>(av * bv)); });
    });
  }
}

/// R = A B with A column-stored and B row-stored, R column-stored: column k
/// of R accumulates v times column i of A for every stored (k, v) of row i of B.
template <typename A, typename B, typename R> void mult_cols_by_rows(const A &a, const B &b, R &r) {
  using T = typename bare_t<R>::value_type;
  r.clear();
  for (size_type i = 0, n = b.nrows(); i < n; ++i) {
    auto &&acol = as_view(a.line(i));
    for_each_stored(as_view(b.line(i)), [&](size_type k, const auto &bv) {
      auto &&rc = r.line_mut(k);
      for_each_stored(acol, [&](size_type l, const auto &av) { rc.add_element(l, scalar_cast<T>(av * bv)); });
    });
  }
}

/// Dense R = A B by accumulation: R(:, j) += B(l, j) A(:, l) for a column-read
/// B, or R(i, :) += A(i, l) B(l, :) for a row-read B. Element reads are checked.
template <typename A, typename B, typename R> void mult_dense_accumulate(const A &a, const B &b, R &r) {
  using T = typename bare_t<R>::value_type;
  r.clear();
  const size_type m = a.nrows(), k = a.ncols(), n = b.ncols();
  if constexpr (is_col_major_v<B>) {
    for (size_type j = 0; j < n; ++j)
      for (size_type l = 0; l < k; ++l) {
        const auto blj = b.read(l, j);
        if (is_zero(blj)) continue;
        for (size_type i = 0; i < m; ++i) r.add_at(i, j, scalar_cast<T>(a.read(i, l) * blj));
      }
  } else {
    for (size_type i = 0; i < m; ++i)
      for (size_type l = 0; l < k; ++l) {
        const auto ail = a.read(i, l);
        if (is_zero(ail)) continue;
        for (size_type j = 0; j < n; ++j) r.add_at(i, j, scalar_cast<T>(ail * b.read(l, j)));
      }
  }
}

/// The kernel of R = A B after the size and alias tests. Returns false for
/// the storage pairs that have no dedicated kernel.
template <typename A, typename B, typename R> bool mult_matrix_kernel(const A &a, const B &b, R &r) {
  using AB = bare_t<A>;
  using BB = bare_t<B>;
  using RB = bare_t<R>;
  using T = typename RB::value_type;
  if constexpr (blas_matrix_v<AB> && blas_matrix_v<BB> && blas_trans_v<RB> == 'N' &&
                std::is_same_v<typename AB::value_type, T> && std::is_same_v<typename BB::value_type, T> &&
                blas_trans_v<BB> != 'C') {
    const size_type m = a.nrows(), k = a.ncols(), n = b.ncols();
    if (m == 0 || n == 0 || k == 0) {
      r.clear();
      return true;
    }
    if (size_t(m) * n * k >= blas_min_work) {
      // 'C' on doubles is the plain transpose, as BLAS reads it.
      blas::gemm(blas_trans_v<AB>, blas_trans_v<BB>, int(m), int(n), int(k), T(1), a.data(), int(a.ld()),
                 b.data(), int(b.ld()), T(0), r.data(), int(r.ld()));
      return true;
    }
    mult_dense_accumulate(a, b, r);
    return true;
  } else if constexpr (!is_sparse_v<AB> && !is_sparse_v<BB> && !is_sparse_v<RB>) {
    mult_dense_accumulate(a, b, r);
    return true;
  } else if constexpr (is_sparse_col_v<AB> && is_col_major_v<BB> && is_sparse_v<BB> &&
                       is_sparse_col_v<RB> && has_line_mut<RB>::value) {
    mult_col_by_col(a, b, r);
    return true;
  } else if constexpr (is_sparse_col_v<AB> && is_sparse_row_v<BB> &&
                       (is_sparse_row_v<RB> || !is_sparse_v<RB>)) {
    mult_rows_by_cols(a, b, r);
    return true;
  } else if constexpr (is_sparse_col_v<AB> && is_sparse_row_v<BB> && is_sparse_col_v<RB> &&
                       has_line_mut<RB>::value) {
    mult_cols_by_rows(a, b, r);
    return true;
  } else {
    return false;
  }
}

/// Element-by-element product for the pairs without a kernel.
template <typename A, typename B, typename R> void mult_generic(const A &a, const B &b, R &r) {
  using T = typename bare_t<R>::value_type;
  LAVO_WARNING(2, "Inefficient generic matrix-matrix mult is used");
  for (size_type i = 0, m = r.nrows(); i < m; ++i)
    for (size_type j = 0, n = r.ncols(); j < n; ++j) {
      T s(0);
      for (size_type l = 0, k = a.ncols(); l < k; ++l) s += scalar_cast<T>(a.read(i, l) * b.read(l, j));
      r.write(i, j, s);
    }
}

template <typename A, typename B, typename R> void mult_matrix_checked(const A &a, const B &b, R &r) {
  using RB = bare_t<R>;
  using T = typename RB::value_type;
  if (a.ncols() == 0) {
    r.clear();
    return;
  }
  LAVO_ASSERT_THROW(a.ncols() == b.nrows() && a.nrows() == r.nrows() && b.ncols() == r.ncols(),
                    "dimensions mismatch");
  auto with_kernel = [&](auto &target) { return mult_matrix_kernel(a, b, target); };
  if (same_origin(r, a) || same_origin(r, b)) {
    // The generic path writes element by element without this test.
    if constexpr (!is_sparse_v<RB>) {
      dense_matrix<T> t(r.nrows(), r.ncols());
      if (with_kernel(t)) {
        LAVO_WARNING(2, "A temporary is used for mult");
        copy(t, r);
        return;
      }
    } else {
      col_matrix<wsvector<T>> t(r.nrows(), r.ncols());
      if (with_kernel(t)) {
        LAVO_WARNING(2, "A temporary is used for mult");
        copy(t, r);
        return;
      }
    }
    mult_generic(a, b, r);
    return;
  }
  if (!with_kernel(r)) mult_generic(a, b, r);
}

} // namespace detail

/// R = A B for matrices of any storage and view. A without columns clears R
/// (whatever R's sizes); otherwise "dimensions mismatch" unless the sizes
/// chain. R equal to (or sharing storage with) an operand goes through a
/// temporary after the level-2 warning "A temporary is used for mult".
/// A transposed column matrix times a column matrix is made through a
/// column-stored copy of A, after the level-3 warning
/// "Inefficient row matrix - col matrix mult for sparse matrices, using temporary".
template <typename A, typename B, typename R> void mult_matrix(const A &av, const B &bv, R &&rv) {
  using AB = bare_t<A>;
  using BB = bare_t<B>;
  using RB = bare_t<R>;
  if constexpr (detail::is_sparse_row_v<AB> && detail::is_transposed_view<AB>::value &&
                detail::is_sparse_col_v<BB> && detail::is_sparse_col_v<RB>) {
    LAVO_WARNING(3, "Inefficient row matrix - col matrix mult for sparse matrices, using temporary");
    col_matrix<wsvector<typename AB::value_type>> t(av.nrows(), av.ncols());
    copy(av, t);
    detail::mult_matrix_checked(t, bv, rv);
  } else {
    detail::mult_matrix_checked(av, bv, rv);
  }
}

} // namespace lavo

#endif
