// Basic definitions shared by every lavo header: index type, storage tags,
// scalar helpers for double and complex double, and the view protocol.
//
// The kernels take any "vector" or "matrix" through as_view(): lavo's own
// containers come back as references, lavo's views as copies of themselves
// and std::vector as a tab_ref_with_origin. Another layer makes its own
// vector type usable by every kernel with one as_view overload in its
// namespace (found by argument-dependent lookup).
#ifndef LAVO_CONFIG_H
#define LAVO_CONFIG_H

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/core_error.h"

namespace lavo {

/// Sizes and indices are unsigned 32-bit throughout the library.
using size_type = std::uint32_t;

/// Lines (rows or columns) of a matrix, or a vector, stored densely or sparsely.
struct dense_tag {};
struct sparse_tag {};
/// Which lines of a matrix are stored: its columns or its rows.
struct col_major {};
struct row_major {};

template <typename T> struct is_complex : std::false_type {};
template <typename T> struct is_complex<std::complex<T>> : std::true_type {};
template <typename T> inline constexpr bool is_complex_v = is_complex<T>::value;

/// The real type under a scalar (double for complex<double>).
template <typename T> struct real_of { using type = T; };
template <typename T> struct real_of<std::complex<T>> { using type = T; };
template <typename T> using real_t = typename real_of<T>::type;

inline double conj_of(double x) { return x; }
inline std::complex<double> conj_of(const std::complex<double> &x) { return std::conj(x); }
inline double real_value(double x) { return x; }
inline double real_value(const std::complex<double> &x) { return x.real(); }
inline double imag_value(double) { return 0.0; }
inline double imag_value(const std::complex<double> &x) { return x.imag(); }
/// Absolute value, the modulus for complex values (sqrt(re^2 + im^2)).
inline double abs_of(double x) { return std::fabs(x); }
inline double abs_of(const std::complex<double> &x) {
  return std::sqrt(x.real() * x.real() + x.imag() * x.imag());
}
inline double abs_sqr(double x) { return x * x; }
inline double abs_sqr(const std::complex<double> &x) {
  return x.real() * x.real() + x.imag() * x.imag();
}
/// A complex value is zero only when both its parts are.
template <typename T> inline bool is_zero(const T &x) { return x == T(0); }

/// Machine epsilon of double (2^-52), the library's default tolerance, also for complex data.
inline double default_tol(double) { return std::numeric_limits<double>::epsilon(); }
inline double default_tol(const std::complex<double> &) {
  return std::numeric_limits<double>::epsilon();
}
/// Twice the smallest positive normal double: the floor of the QR tests.
inline double default_min(double) { return 2.0 * std::numeric_limits<double>::min(); }

/// Product of two scalars where one side may be real and the other complex.
template <typename A, typename B> using product_t = decltype(std::declval<A>() * std::declval<B>());

/// Converts a value into a target scalar type. A complex value going into a real
/// target gives its real part (the documented behaviour of mixed adds).
template <typename T, typename S> inline T scalar_cast(const S &s) {
  if constexpr (is_complex_v<S> && !is_complex_v<T>)
    return T(s.real());
  else
    return T(s);
}

/// Marker base of lavo's view classes: a view is copied when it is held by
/// another view; containers are held by reference.
struct view_base {};
template <typename V> inline constexpr bool is_view_v =
    std::is_base_of_v<view_base, std::remove_cv_t<std::remove_reference_t<V>>>;

template <typename T> class tab_ref_with_origin;

/// A view passes through as a copy of itself.
template <typename V, std::enable_if_t<is_view_v<V>, int> = 0> inline V as_view(const V &v) { return v; }

/// std::vector is seen through a contiguous reference whose origin is the vector.
template <typename T, typename A> tab_ref_with_origin<T> as_view(std::vector<T, A> &v);
template <typename T, typename A> tab_ref_with_origin<const T> as_view(const std::vector<T, A> &v);

/// The type under which a kernel or a view holds an operand of type X.
template <typename X> using view_t = decltype(as_view(std::declval<X &>()));
/// How a view holds an operand bound with auto&& to as_view(): a container
/// by (lvalue) reference, a view (a temporary) by value.
template <typename X> using hold_t =
    std::conditional_t<std::is_rvalue_reference_v<X>, std::remove_reference_t<X>, X>;
/// The operand type with reference and const removed (for member queries).
template <typename X> using bare_t = std::remove_cv_t<std::remove_reference_t<X>>;

/// The scalar type of a vector or matrix operand.
template <typename X> using value_t = typename bare_t<view_t<X>>::value_type;

namespace detail {
/// Address used to tell whether two operands are the same object.
template <typename X> inline const void *address_of(const X &x) { return static_cast<const void *>(&x); }
} // namespace detail

namespace detail {
template <typename X, typename = void> struct is_matrix : std::false_type {};
template <typename X>
struct is_matrix<X, std::void_t<decltype(std::declval<const bare_t<view_t<X>> &>().nrows())>> : std::true_type {};
} // namespace detail
/// True for matrices and matrix views (they have rows), false for vectors.
template <typename X> inline constexpr bool is_matrix_v = detail::is_matrix<bare_t<X>>::value;

template <typename V> inline constexpr bool is_sparse_v = std::is_same_v<typename bare_t<V>::storage_type, sparse_tag>;
template <typename M> inline constexpr bool is_col_major_v = std::is_same_v<typename bare_t<M>::orientation, col_major>;

/// Iteration in increasing index order (always true for dense data).
template <typename V> inline constexpr bool is_sorted_v = [] {
  if constexpr (is_sparse_v<V>) return bare_t<V>::sorted;
  else return true;
}();

/// Calls f(index, value) for every stored entry of a vector view: every
/// position of a dense one, every stored entry (stored zeros included) of a sparse one.
template <typename V, typename F> inline void for_each_stored(const V &v, F &&f) {
  if constexpr (is_sparse_v<V>) {
    for (auto it = v.begin(), e = v.end(); it != e; ++it) f(it.index(), it.value());
  } else {
    const size_type n = v.size();
    for (size_type i = 0; i < n; ++i) f(i, v[i]);
  }
}
/// Calls f(index, value) for every entry whose value is not zero.
template <typename V, typename F> inline void for_each_nonzero(const V &v, F &&f) {
  for_each_stored(v, [&f](size_type i, const auto &x) {
    if (!is_zero(x)) f(i, x);
  });
}

} // namespace lavo

#endif
