// Level-1 kernels over every vector and matrix storage and view: copy, add,
// scale, clean, dot products, norms, matrix trace and mean value.
//
// Sizes are checked once per call ("dimensions mismatch") before any write;
// two operands that are views of the same storage are detected by their
// origins. Whole contiguous runs of double or complex double go to BLAS
// (axpy, dot, nrm2) from a length where the call pays for itself.
#ifndef LAVO_KERNELS_H
#define LAVO_KERNELS_H

#include <cstring>

#include "lavo/lavo_blas_interface.h"
#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_views.h"

namespace lavo {

namespace detail {

/// Below this length a plain loop beats the cost of a BLAS call.
constexpr size_type blas_min_length = 16;

template <typename V> inline constexpr bool is_contiguous_v = [] {
  if constexpr (is_sparse_v<V>) return false;
  else return bare_t<V>::contiguous;
}();
template <typename T> inline constexpr bool is_blas_scalar_v =
    std::is_same_v<T, double> || std::is_same_v<T, std::complex<double>>;

template <typename A, typename B> inline bool same_origin(const A &a, const B &b) {
  return a.origin() != nullptr && a.origin() == b.origin();
}

/// factor * (a contiguous run): addable with one axpy.
template <typename X> struct scaled_info {
  static constexpr bool contiguous = false;
  using base_value = void;
};
template <typename V, typename S> struct scaled_info<scaled_vector_view<V, S>> {
  static constexpr bool contiguous = [] {
    if constexpr (is_sparse_v<bare_t<V>>) return false;
    else return bare_t<V>::contiguous;
  }();
  using base_value = typename bare_t<V>::value_type;
};

template <typename V> struct is_wsvector : std::false_type {};
template <typename T> struct is_wsvector<wsvector<T>> : std::true_type {};
template <typename V> struct is_rsvector : std::false_type {};
template <typename T> struct is_rsvector<rsvector<T>> : std::true_type {};

/// Calls f(i, j, v) for every non-zero entry of a matrix view, line by line.
template <typename M, typename F> void for_each_matrix_nonzero(const M &m, F &&f) {
  constexpr bool cm = is_col_major_v<M>;
  for (size_type k = 0, n = cm ? m.ncols() : m.nrows(); k < n; ++k)
    for_each_nonzero(as_view(m.line(k)), [&](size_type i, const auto &v) {
      if constexpr (cm)
        f(i, k, v);
      else
        f(k, i, v);
    });
}

/// Sets a writable vector to zero: dense values become 0, sparse entries go.
template <typename V> inline void clear_vector(V &&v) {
  using B = bare_t<V>;
  if constexpr (is_sparse_v<B>) {
    v.clear();
  } else if constexpr (B::contiguous) {
    std::fill(v.data(), v.data() + v.size(), typename B::value_type(0));
  } else {
    for (size_type i = 0, n = v.size(); i < n; ++i) v.set(i, typename B::value_type(0));
  }
}

/// Copies the entries of x (sizes already equal) into the view y.
template <typename X, typename Y> void copy_vector_views(const X &x, Y &&y) {
  using XB = bare_t<X>;
  using YB = bare_t<Y>;
  using T = typename YB::value_type;
  if constexpr (!is_sparse_v<YB>) {
    if constexpr (!is_sparse_v<XB>) {
      if constexpr (is_contiguous_v<XB> && is_contiguous_v<YB> &&
                    std::is_same_v<typename XB::value_type, T>) {
        if (x.size()) std::memmove(static_cast<void *>(y.data()), x.data(), sizeof(T) * x.size());
      } else {
        for (size_type i = 0, n = x.size(); i < n; ++i) y.set(i, scalar_cast<T>(x[i]));
      }
    } else {
      clear_vector(y);
      for_each_stored(x, [&](size_type i, const auto &v) { y.set(i, scalar_cast<T>(v)); });
    }
  } else if constexpr (is_wsvector<YB>::value) {
    if constexpr (std::is_same_v<XB, YB>) {
      y.base() = x.base(); // a whole wsvector: its map, stored zeros included
    } else {
      y.clear();
      auto &map = y.base();
      const size_type n = y.size();
      for_each_nonzero(x, [&](size_type i, const auto &v) {
        LAVO_ASSERT_THROW(i < n, "out of range");
        if constexpr (is_sorted_v<XB>)
          map.emplace_hint(map.end(), i, scalar_cast<T>(v));
        else
          map[i] = scalar_cast<T>(v);
      });
    }
  } else if constexpr (is_rsvector<YB>::value) {
    y.clear();
    const size_type n = y.size();
    if constexpr (is_sorted_v<XB>) {
      for_each_nonzero(x, [&](size_type i, const auto &v) {
        LAVO_ASSERT_THROW(i < n, "out of range");
        y.push_back_unchecked(i, scalar_cast<T>(v));
      });
    } else {
      for_each_nonzero(x, [&](size_type i, const auto &v) { y.write_element(i, scalar_cast<T>(v)); });
    }
  } else {
    y.clear();
    for_each_nonzero(x, [&](size_type i, const auto &v) { y.write_element(i, scalar_cast<T>(v)); });
  }
}

/// y += x on views (sizes already equal).
template <typename X, typename Y> void add_vector_views(const X &x, Y &&y) {
  using XB = bare_t<X>;
  using YB = bare_t<Y>;
  using T = typename YB::value_type;
  if constexpr (!is_sparse_v<YB>) {
    if constexpr (is_sparse_v<XB>) {
      for_each_stored(x, [&](size_type i, const auto &v) { y.add_at(i, scalar_cast<T>(v)); });
    } else if constexpr (is_contiguous_v<XB> && is_contiguous_v<YB> && is_blas_scalar_v<T> &&
                         std::is_same_v<typename XB::value_type, T>) {
      const size_type n = x.size();
      if (n >= blas_min_length) {
        blas::axpy(int(n), T(1), x.data(), y.data());
      } else {
        const auto *xp = x.data();
        T *yp = y.data();
        for (size_type i = 0; i < n; ++i) yp[i] += xp[i];
      }
    } else if constexpr (is_contiguous_v<YB> && is_blas_scalar_v<T> && scaled_info<XB>::contiguous &&
                         std::is_same_v<typename scaled_info<XB>::base_value, T>) {
      // factor * contiguous run: one axpy with the factor.
      const size_type n = x.size();
      const T a = T(x.factor());
      const auto *xp = x.base().data();
      if (n >= blas_min_length) {
        blas::axpy(int(n), a, xp, y.data());
      } else {
        T *yp = y.data();
        for (size_type i = 0; i < n; ++i) yp[i] += a * xp[i];
      }
    } else {
      for (size_type i = 0, n = x.size(); i < n; ++i) y.add_at(i, scalar_cast<T>(x[i]));
    }
  } else {
    for_each_stored(x, [&](size_type i, const auto &v) {
      if constexpr (is_sparse_v<XB>)
        y.add_element(i, scalar_cast<T>(v));
      else if (!is_zero(v))
        y.add_element(i, scalar_cast<T>(v));
    });
  }
}

} // namespace detail

// ------------------------------------------------------------------ copy --

/// target = source, for vectors and matrices of any storage and view. Does
/// nothing when both are the same object; warns at level 2 when both view
/// the same storage; raises "dimensions mismatch" when sizes differ. A matrix
/// source without rows or columns leaves the target as it is.
template <typename X, typename Y> void copy(const X &x, Y &&y);

/// Writes the identity: zeros (empty columns), then 1 at (i, i) for i < min(m, n). No size check.
template <typename Y> void copy(const identity_matrix &, Y &&y) {
  auto &&yv = as_view(y);
  using T = typename bare_t<decltype(yv)>::value_type;
  yv.clear();
  for (size_type i = 0, n = std::min(yv.nrows(), yv.ncols()); i < n; ++i) yv.write(i, i, T(1));
}

/// Adds 1 to the diagonal entries (i, i), i < min(m, n).
template <typename Y> void add(const identity_matrix &, Y &&y) {
  auto &&yv = as_view(y);
  using T = typename bare_t<decltype(yv)>::value_type;
  for (size_type i = 0, n = std::min(yv.nrows(), yv.ncols()); i < n; ++i) yv.add_at(i, i, T(1));
}

namespace detail {

template <typename X, typename Y> void copy_matrix_views(const X &xv, Y &&yv) {
  using XB = bare_t<X>;
  using YB = bare_t<Y>;
  using T = typename YB::value_type;
  const bool same_orient = std::is_same_v<typename XB::orientation, typename YB::orientation>;
  if constexpr (blas_trans_v<XB> == 'N' && blas_trans_v<YB> == 'N' &&
                std::is_same_v<typename XB::value_type, T>) {
    // Dense into dense: one block per column.
    for (size_type j = 0, n = xv.ncols(); j < n; ++j) copy_vector_views(xv.line(j), yv.line_mut(j));
  } else if constexpr (same_orient && has_line_mut<YB>::value) {
    for (size_type k = 0, n = is_col_major_v<XB> ? xv.ncols() : xv.nrows(); k < n; ++k)
      copy_vector_views(as_view(xv.line(k)), as_view(yv.line_mut(k)));
  } else {
    yv.clear();
    for_each_matrix_nonzero(xv, [&](size_type i, size_type j, const auto &v) { yv.write(i, j, scalar_cast<T>(v)); });
  }
}

} // namespace detail

template <typename X, typename Y> void copy(const X &x, Y &&y) {
  if (detail::address_of(x) == detail::address_of(y)) return;
  auto &&xv = as_view(x);
  auto &&yv = as_view(y);
  if constexpr (is_matrix_v<X>) {
    if (detail::same_origin(xv, yv)) LAVO_WARNING(2, "Warning : a conflict is possible in copy\n");
    if (xv.nrows() == 0 || xv.ncols() == 0) return;
    LAVO_ASSERT_THROW(xv.nrows() == yv.nrows() && xv.ncols() == yv.ncols(), "dimensions mismatch");
    detail::copy_matrix_views(xv, yv);
  } else {
    if (detail::same_origin(xv, yv)) LAVO_WARNING(2, "Warning : a conflict is possible in copy\n");
    LAVO_ASSERT_THROW(xv.size() == yv.size(), "dimensions mismatch");
    detail::copy_vector_views(xv, yv);
  }
}

/// Clears a vector (dense: zeros; sparse: no entries) or a matrix.
template <typename X> void clear(X &&x) {
  auto &&xv = as_view(x);
  if constexpr (is_matrix_v<X>)
    xv.clear();
  else
    detail::clear_vector(xv);
}

// ------------------------------------------------------------------- add --

/// y = y + x for vectors ("dimensions mismatch" on different sizes; on a
/// sparse target each index is read, added and written, so a sum of zero
/// erases the entry) and for matrices (line by line or entry by entry).
/// A real source adds into the real parts of a complex target; a complex
/// source adds its real parts into a real target.
template <typename X, typename Y> void add(const X &x, Y &&y) {
  auto &&xv = as_view(x);
  auto &&yv = as_view(y);
  using XB = bare_t<decltype(xv)>;
  using YB = bare_t<decltype(yv)>;
  if constexpr (is_matrix_v<X>) {
    using T = typename YB::value_type;
    LAVO_ASSERT_THROW(xv.nrows() == yv.nrows() && xv.ncols() == yv.ncols(), "dimensions mismatch");
    constexpr bool same_orient = std::is_same_v<typename XB::orientation, typename YB::orientation>;
    if constexpr (same_orient && detail::has_line_mut<YB>::value) {
      for (size_type k = 0, n = is_col_major_v<XB> ? xv.ncols() : xv.nrows(); k < n; ++k) {
        auto &&l = as_view(xv.line(k));
        auto &&t = as_view(yv.line_mut(k));
        LAVO_ASSERT_THROW(l.size() == t.size(), "dimensions mismatch");
        detail::add_vector_views(l, t);
      }
    } else {
      detail::for_each_matrix_nonzero(
          xv, [&](size_type i, size_type j, const auto &v) { yv.add_at(i, j, scalar_cast<T>(v)); });
    }
  } else {
    LAVO_ASSERT_THROW(xv.size() == yv.size(), "dimensions mismatch");
    detail::add_vector_views(xv, yv);
  }
}

/// z = x + y for dense vectors; "dimensions mismatch" unless all three sizes agree.
/// When z is x or y the other operand is added into it in place.
template <typename X, typename Y, typename Z> void add(const X &x, const Y &y, Z &&z) {
  auto &&xv = as_view(x);
  auto &&yv = as_view(y);
  auto &&zv = as_view(z);
  using T = typename bare_t<decltype(zv)>::value_type;
  LAVO_ASSERT_THROW(xv.size() == yv.size() && yv.size() == zv.size(), "dimensions mismatch");
  if (detail::address_of(z) == detail::address_of(x)) {
    detail::add_vector_views(yv, zv);
    return;
  }
  if (detail::address_of(z) == detail::address_of(y)) {
    detail::add_vector_views(xv, zv);
    return;
  }
  for (size_type i = 0, n = zv.size(); i < n; ++i) zv.set(i, scalar_cast<T>(xv[i]) + scalar_cast<T>(yv[i]));
}

// ----------------------------------------------------------------- scale --

/// Multiplies every stored value by a. A wsvector keeps entries whose
/// product is zero (they read as zero and later conversions drop them).
template <typename X, typename S> void scale(X &&x, const S &a) {
  auto &&xv = as_view(x);
  using B = bare_t<decltype(xv)>;
  using T = typename B::value_type;
  const T f = T(a);
  if constexpr (detail::is_wsvector<B>::value) {
    for (auto e : xv.base()) e.second *= f; // e holds a reference to the value
  } else if constexpr (detail::is_rsvector<B>::value) {
    for (size_type k = 0, n = xv.nnz(); k < n; ++k) xv.entries()[k].e *= f;
  } else if constexpr (is_matrix_v<X>) {
    if constexpr (blas_trans_v<B> == 'N') {
      T *p = xv.data();
      for (size_t k = 0, n = size_t(xv.nrows()) * xv.ncols(); k < n; ++k) p[k] *= f;
    } else if constexpr (detail::has_line_mut<B>::value) {
      for (size_type k = 0, n = is_col_major_v<B> ? xv.ncols() : xv.nrows(); k < n; ++k) scale(xv.line_mut(k), f);
    } else {
      // A view: rewrite the stored entries it selects (zeros written erase).
      const bool cm = is_col_major_v<B>;
      std::vector<std::pair<size_type, T>> hit;
      for (size_type k = 0, n = cm ? xv.ncols() : xv.nrows(); k < n; ++k) {
        hit.clear();
        for_each_stored(as_view(xv.line(k)), [&](size_type i, const auto &v) { hit.emplace_back(i, T(v)); });
        for (auto &e : hit) cm ? xv.write(e.first, k, f * e.second) : xv.write(k, e.first, f * e.second);
      }
    }
  } else if constexpr (detail::is_contiguous_v<B>) {
    T *p = xv.data();
    for (size_type i = 0, n = xv.size(); i < n; ++i) p[i] *= f;
  } else {
    for (size_type i = 0, n = xv.size(); i < n; ++i) xv.set(i, f * xv[i]);
  }
}

// ----------------------------------------------------------------- clean --

/// Erases every entry of a wsvector whose absolute value (modulus) is at most e.
template <typename T> void clean_wsvector(wsvector<T> &v, double e) {
  auto &m = v.base();
  for (auto it = m.begin(); it != m.end();) {
    if (abs_of(it->second) <= e)
      it = m.erase(it);
    else
      ++it;
  }
}

/// clean_wsvector for any sparse vector or sparse matrix of lines (wsvector or
/// rsvector), and zeroes small values of dense data.
template <typename X> void clean(X &&x, double e) {
  auto &&xv = as_view(x);
  using B = bare_t<decltype(xv)>;
  if constexpr (detail::is_wsvector<B>::value) {
    clean_wsvector(xv, e);
  } else if constexpr (detail::is_rsvector<B>::value) {
    size_type w = 0;
    auto *p = xv.entries();
    for (size_type k = 0, n = xv.nnz(); k < n; ++k)
      if (abs_of(p[k].e) > e) p[w++] = p[k];
    xv.base_resize(w);
  } else if constexpr (is_matrix_v<X>) {
    if constexpr (blas_trans_v<B> == 'N') {
      auto *p = xv.data();
      for (size_t k = 0, n = size_t(xv.nrows()) * xv.ncols(); k < n; ++k)
        if (abs_of(p[k]) <= e) p[k] = 0;
    } else {
      for (size_type k = 0, n = is_col_major_v<B> ? xv.ncols() : xv.nrows(); k < n; ++k) clean(xv.line_mut(k), e);
    }
  } else {
    for (size_type i = 0, n = xv.size(); i < n; ++i)
      if (abs_of(xv[i]) <= e) xv.set(i, typename B::value_type(0));
  }
}

// ------------------------------------------------------------- dot, norms --

/// Sum of x[i] * y[i], without conjugation; "dimensions mismatch" on different sizes.
template <typename X, typename Y> auto dot(const X &x, const Y &y) {
  auto &&xv = as_view(x);
  auto &&yv = as_view(y);
  using XB = bare_t<decltype(xv)>;
  using YB = bare_t<decltype(yv)>;
  using R = product_t<typename XB::value_type, typename YB::value_type>;
  LAVO_ASSERT_THROW(xv.size() == yv.size(), "dimensions mismatch");
  R s(0);
  if constexpr (!is_sparse_v<XB> && !is_sparse_v<YB>) {
    const size_type n = xv.size();
    if constexpr (detail::is_contiguous_v<XB> && detail::is_contiguous_v<YB> &&
                  detail::is_blas_scalar_v<R> && std::is_same_v<typename XB::value_type, R> &&
                  std::is_same_v<typename YB::value_type, R>) {
      if (n >= detail::blas_min_length) return blas::dotu(int(n), xv.data(), yv.data());
      const auto *xp = xv.data();
      const auto *yp = yv.data();
      for (size_type i = 0; i < n; ++i) s += xp[i] * yp[i];
    } else {
      for (size_type i = 0; i < n; ++i) s += xv[i] * yv[i];
    }
  } else if constexpr (is_sparse_v<XB> && !is_sparse_v<YB>) {
    for_each_stored(xv, [&](size_type i, const auto &v) { s += v * yv[i]; });
  } else if constexpr (!is_sparse_v<XB> && is_sparse_v<YB>) {
    for_each_stored(yv, [&](size_type i, const auto &v) { s += xv[i] * v; });
  } else if constexpr (is_sorted_v<XB> && is_sorted_v<YB>) {
    // Merge in increasing index order.
    auto a = xv.begin(), ae = xv.end();
    auto b = yv.begin(), be = yv.end();
    while (a != ae && b != be) {
      if (a.index() < b.index())
        ++a;
      else if (b.index() < a.index())
        ++b;
      else {
        s += a.value() * b.value();
        ++a;
        ++b;
      }
    }
  } else {
    wsvector<typename YB::value_type> t(yv.size());
    detail::copy_vector_views(yv, t);
    for_each_stored(xv, [&](size_type i, const auto &v) { s += v * t.read_element(i); });
  }
  return s;
}

/// Sum of x[i] * conj(y[i]).
template <typename X, typename Y> auto hermitian_dot(const X &x, const Y &y) {
  auto &&yv = as_view(y);
  return dot(x, conjugated_vector<hold_t<decltype(yv)>>(yv));
}

/// Sum over the columns j of M of x[j] * dot(column j, y).
template <typename X, typename M, typename Y> auto dot_through_matrix(const X &x, const M &m, const Y &y) {
  auto &&xv = as_view(x);
  auto &&mv = as_view(m);
  auto &&yv = as_view(y);
  LAVO_ASSERT_THROW(xv.size() == mv.ncols() && yv.size() == mv.nrows(), "dimensions mismatch");
  using R = product_t<value_t<X>, product_t<value_t<M>, value_t<Y>>>;
  R s(0);
  if constexpr (is_col_major_v<decltype(mv)>) {
    for (size_type j = 0, n = mv.ncols(); j < n; ++j) s += xv[j] * dot(mv.line(j), yv);
  } else {
    for (size_type i = 0, n = mv.nrows(); i < n; ++i)
      for_each_stored(as_view(mv.line(i)), [&](size_type j, const auto &v) { s += xv[j] * (v * yv[i]); });
  }
  return s;
}

/// Sum of squared absolute values over the stored values (the squared
/// Frobenius norm for a matrix); no scaling against overflow.
template <typename X> double squared_norm(const X &x) {
  auto &&xv = as_view(x);
  using B = bare_t<decltype(xv)>;
  double s = 0;
  if constexpr (is_matrix_v<X>) {
    for (size_type k = 0, n = is_col_major_v<B> ? xv.ncols() : xv.nrows(); k < n; ++k) s += squared_norm(xv.line(k));
  } else {
    for_each_stored(xv, [&](size_type, const auto &v) { s += abs_sqr(v); });
  }
  return s;
}

/// Euclidean norm (BLAS nrm2 for a contiguous run of doubles).
template <typename X> double norm2(const X &x) {
  auto &&xv = as_view(x);
  using B = bare_t<decltype(xv)>;
  if constexpr (detail::is_contiguous_v<B> && std::is_same_v<typename B::value_type, double>) {
    if (xv.size() >= detail::blas_min_length) return blas::nrm2(int(xv.size()), xv.data());
  }
  return std::sqrt(squared_norm(x));
}

/// Largest absolute value (modulus) over the stored values; 0 when there is none.
template <typename X> double max_norm(const X &x) {
  auto &&xv = as_view(x);
  using B = bare_t<decltype(xv)>;
  double m = 0;
  if constexpr (is_matrix_v<X>) {
    for (size_type k = 0, n = is_col_major_v<B> ? xv.ncols() : xv.nrows(); k < n; ++k)
      m = std::max(m, max_norm(xv.line(k)));
  } else {
    for_each_stored(xv, [&](size_type, const auto &v) { m = std::max(m, abs_of(v)); });
  }
  return m;
}

/// Sum of the diagonal entries (i, i), i < min(rows, columns).
template <typename M> auto matrix_trace(const M &m) {
  auto &&mv = as_view(m);
  value_t<M> s(0);
  for (size_type i = 0, n = std::min(mv.nrows(), mv.ncols()); i < n; ++i) s += mv.read(i, i);
  return s;
}

/// Sum over i, j of conj(u_i) K_ij u_j (u_i K_ij u_j for real data);
/// "dimensions mismatch" unless K is square of the size of u.
template <typename M, typename V> auto quadratic_form(const M &k, const V &u) {
  auto &&kv = as_view(k);
  auto &&uv = as_view(u);
  LAVO_ASSERT_THROW(kv.nrows() == uv.size() && kv.ncols() == uv.size(), "dimensions mismatch");
  using R = product_t<value_t<M>, value_t<V>>;
  R s(0);
  detail::for_each_matrix_nonzero(
      kv, [&](size_type r, size_type c, const auto &v) { s += conj_of(R(uv[r])) * R(v) * R(uv[c]); });
  return s;
}

/// Mean of the points of a range: their sum over the components of the first
/// point, divided by their number. Raises "mean value of empty container".
template <typename It> auto mean_value(It first, It last) {
  LAVO_ASSERT_THROW(first != last, "mean value of empty container");
  auto res = *first;
  size_type n = 1;
  for (++first; first != last; ++first, ++n) {
    const auto &p = *first;
    for (size_type k = 0; k < size_type(res.size()); ++k) res[k] += p[k];
  }
  const double f = 1.0 / double(n);
  for (size_type k = 0; k < size_type(res.size()); ++k) res[k] *= f;
  return res;
}
template <typename C> auto mean_value(const C &c) { return mean_value(std::begin(c), std::end(c)); }

} // namespace lavo

#endif
