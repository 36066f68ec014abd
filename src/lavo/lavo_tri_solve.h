// In-place triangular solves on sparse (or dense) triangular matrices stored
// by columns or by rows, and on their transposed and conjugated views: the
// solves that the incomplete factorisations apply.
#ifndef LAVO_TRI_SOLVE_H
#define LAVO_TRI_SOLVE_H

#include "lavo/lavo_kernels.h"

namespace lavo {

namespace detail {

/// Entry i of a line (binary search in sparse storage; 0 when absent).
template <typename L> inline auto line_entry(const L &l, size_type i) {
  if constexpr (is_sparse_v<L>)
    return l.read_element(i);
  else
    return l[i];
}

template <typename M, typename X> inline void check_tri(const M &t, const X &x, size_type k) {
  LAVO_ASSERT_THROW(t.nrows() >= k && x.size() >= k && t.ncols() >= k, "dimensions mismatch");
}

template <typename M, typename X> void lower_tri_solve_views(const M &t, X &x, size_type k, bool is_unit) {
  using T = typename bare_t<X>::value_type;
  if constexpr (is_col_major_v<M>) {
    for (size_type j = 0; j < k; ++j) {
      auto &&c = as_view(t.line(j));
      if (!is_unit) x[j] /= scalar_cast<T>(line_entry(c, j));
      const T xj = x[j];
      for_each_stored(c, [&](size_type i, const auto &v) {
        if (i > j && i < k) x[i] -= scalar_cast<T>(v) * xj;
      });
    }
  } else {
    for (size_type i = 0; i < k; ++i) {
      auto &&r = as_view(t.line(i));
      T s = x[i];
      for_each_stored(r, [&](size_type j, const auto &v) {
        if (j < i) s -= scalar_cast<T>(v) * x[j];
      });
      x[i] = is_unit ? s : s / scalar_cast<T>(line_entry(r, i));
    }
  }
}

template <typename M, typename X> void upper_tri_solve_views(const M &t, X &x, size_type k, bool is_unit) {
  using T = typename bare_t<X>::value_type;
  if constexpr (is_col_major_v<M>) {
    for (size_type j = k; j-- > 0;) {
      auto &&c = as_view(t.line(j));
      if (!is_unit) x[j] /= scalar_cast<T>(line_entry(c, j));
      const T xj = x[j];
      for_each_stored(c, [&](size_type i, const auto &v) {
        if (i < j) x[i] -= scalar_cast<T>(v) * xj;
      });
    }
  } else {
    for (size_type i = k; i-- > 0;) {
      auto &&r = as_view(t.line(i));
      T s = x[i];
      for_each_stored(r, [&](size_type j, const auto &v) {
        if (j > i && j < k) s -= scalar_cast<T>(v) * x[j];
      });
      x[i] = is_unit ? s : s / scalar_cast<T>(line_entry(r, i));
    }
  }
}

} // namespace detail

/// Solves the lower triangular system of order k (default: rows of T) in
/// place in x; only entries below the diagonal and below k are used; with
/// is_unit the diagonal is taken as 1. "dimensions mismatch" when x is
/// shorter than k or T has fewer than k rows or columns (nothing written). An absent diagonal entry
/// reads as 0 (non-finite result).
template <typename M, typename X> void lower_tri_solve(const M &t, X &&x, size_type k, bool is_unit) {
  auto &&tv = as_view(t);
  auto &&xv = as_view(x);
  detail::check_tri(tv, xv, k);
  detail::lower_tri_solve_views(tv, xv, k, is_unit);
}
template <typename M, typename X> void lower_tri_solve(const M &t, X &&x, bool is_unit = false) {
  lower_tri_solve(t, x, as_view(t).nrows(), is_unit);
}

/// The upper triangular twin of lower_tri_solve.
template <typename M, typename X> void upper_tri_solve(const M &t, X &&x, size_type k, bool is_unit) {
  auto &&tv = as_view(t);
  auto &&xv = as_view(x);
  detail::check_tri(tv, xv, k);
  detail::upper_tri_solve_views(tv, xv, k, is_unit);
}
template <typename M, typename X> void upper_tri_solve(const M &t, X &&x, bool is_unit = false) {
  upper_tri_solve(t, x, as_view(t).nrows(), is_unit);
}

} // namespace lavo

#endif
