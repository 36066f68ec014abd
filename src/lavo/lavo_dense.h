// Dense storage: references to contiguous or strided runs of values
// (tab_ref_with_origin, strided_ref) and the column-major dense_matrix.
#ifndef LAVO_DENSE_H
#define LAVO_DENSE_H

#include <algorithm>
#include <cstring>

#include "lavo/lavo_config.h"

namespace lavo {

/// A contiguous run of values of a vector (or a column of a dense matrix),
/// with the container it belongs to as origin. Writable unless T is const.
template <typename T> class tab_ref_with_origin : public view_base {
public:
  using value_type = std::remove_const_t<T>;
  using storage_type = dense_tag;
  static constexpr bool contiguous = true;
  static constexpr bool writable = !std::is_const_v<T>;

  tab_ref_with_origin() = default;
  tab_ref_with_origin(T *begin, size_type n, const void *origin) : begin_(begin), n_(n), origin_(origin) {}
  /// A writable reference converts into a read-only one.
  template <typename U, std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>, int> = 0>
  tab_ref_with_origin(const tab_ref_with_origin<U> &o) : begin_(o.data()), n_(o.size()), origin_(o.origin()) {}

  size_type size() const { return n_; }
  T *data() const { return begin_; }
  T *begin() const { return begin_; }
  T *end() const { return begin_ + n_; }
  const void *origin() const { return origin_; }
  T &operator[](size_type i) const { return begin_[i]; }
  void set(size_type i, const value_type &v) const { begin_[i] = v; }
  void add_at(size_type i, const value_type &v) const { begin_[i] += v; }

private:
  T *begin_ = nullptr;
  size_type n_ = 0;
  const void *origin_ = nullptr;
};

/// n values spaced by a stride (a row of a dense matrix, a slice of a vector).
template <typename T> class strided_ref : public view_base {
public:
  using value_type = std::remove_const_t<T>;
  using storage_type = dense_tag;
  static constexpr bool contiguous = false;
  static constexpr bool writable = !std::is_const_v<T>;

  strided_ref() = default;
  strided_ref(T *begin, size_type n, size_type stride, const void *origin)
      : begin_(begin), n_(n), stride_(stride), origin_(origin) {}

  size_type size() const { return n_; }
  size_type stride() const { return stride_; }
  T *data() const { return begin_; }
  const void *origin() const { return origin_; }
  T &operator[](size_type i) const { return begin_[size_t(i) * stride_]; }
  void set(size_type i, const value_type &v) const { (*this)[i] = v; }
  void add_at(size_type i, const value_type &v) const { (*this)[i] += v; }

private:
  T *begin_ = nullptr;
  size_type n_ = 0, stride_ = 1;
  const void *origin_ = nullptr;
};

template <typename T, typename A> inline tab_ref_with_origin<T> as_view(std::vector<T, A> &v) {
  return tab_ref_with_origin<T>(v.data(), size_type(v.size()), &v);
}
template <typename T, typename A> inline tab_ref_with_origin<const T> as_view(const std::vector<T, A> &v) {
  return tab_ref_with_origin<const T>(v.data(), size_type(v.size()), &v);
}

namespace detail {
/// A contiguous container of another layer (a point type, std::array): its
/// begin() is a plain pointer and it knows its size.
template <typename C, typename = void> struct is_contiguous_container : std::false_type {};
template <typename C>
struct is_contiguous_container<C, std::void_t<decltype(std::declval<C &>().size()),
                                              typename C::value_type, decltype(std::declval<C &>().begin())>>
    : std::bool_constant<std::is_pointer_v<decltype(std::declval<C &>().begin())> && !is_view_v<C>> {};
} // namespace detail

/// Any contiguous container is seen through a contiguous reference; a
/// copy-on-write container makes its storage private on the writable form.
template <typename C, std::enable_if_t<detail::is_contiguous_container<C>::value, int> = 0>
inline auto as_view(C &c) {
  using T = std::remove_reference_t<decltype(*c.begin())>;
  return tab_ref_with_origin<T>(c.begin(), size_type(c.size()), &c);
}

/// Column-major dense matrix: element (i, j) at position j * nrows + i.
template <typename T> class dense_matrix {
public:
  using value_type = T;
  using orientation = col_major;
  using storage_type = dense_tag;
  static constexpr bool writable = true;
  /// Whole column-major storage that BLAS can take as it is ('N').
  static constexpr char blas_trans = 'N';

  dense_matrix() = default;
  /// m rows, n columns, all zero.
  dense_matrix(size_type m, size_type n) : data_(size_t(m) * n, T(0)), ncols_(n), nrows_(m) {}

  size_type nrows() const { return nrows_; }
  size_type ncols() const { return ncols_; }
  size_type ld() const { return nrows_; }
  T *data() { return data_.data(); }
  const T *data() const { return data_.data(); }
  std::vector<T> &as_vector() { return data_; }
  const std::vector<T> &as_vector() const { return data_; }
  const void *origin() const { return this; }

  /// Raises "out of range" unless i < nrows() and j < ncols().
  const T &operator()(size_type i, size_type j) const {
    LAVO_ASSERT_THROW(i < nrows_ && j < ncols_, "out of range");
    return data_[size_t(j) * nrows_ + i];
  }
  T &operator()(size_type i, size_type j) {
    LAVO_ASSERT_THROW(i < nrows_ && j < ncols_, "out of range");
    return data_[size_t(j) * nrows_ + i];
  }
  T read(size_type i, size_type j) const { return (*this)(i, j); }
  void write(size_type i, size_type j, const T &v) { (*this)(i, j) = v; }
  void add_at(size_type i, size_type j, const T &v) { (*this)(i, j) += v; }

  /// Column j (no check of j: callers index within ncols()).
  tab_ref_with_origin<const T> line(size_type j) const {
    return tab_ref_with_origin<const T>(data_.data() + size_t(j) * nrows_, nrows_, this);
  }
  tab_ref_with_origin<T> line_mut(size_type j) {
    return tab_ref_with_origin<T>(data_.data() + size_t(j) * nrows_, nrows_, this);
  }
  tab_ref_with_origin<T> col(size_type j) { return line_mut(j); }
  tab_ref_with_origin<const T> col(size_type j) const { return line(j); }
  /// Row i as a strided view.
  strided_ref<T> row(size_type i) { return strided_ref<T>(data_.data() + i, ncols_, nrows_, this); }
  strided_ref<const T> row(size_type i) const {
    return strided_ref<const T>(data_.data() + i, ncols_, nrows_, this);
  }

  /// Sets every value to zero; the sizes stay.
  void clear() { std::fill(data_.begin(), data_.end(), T(0)); }
  /// Every entry b, then the first min(m, n) diagonal entries a.
  void fill(const T &a, const T &b = T(0)) {
    std::fill(data_.begin(), data_.end(), b);
    if (a != b)
      for (size_type i = 0; i < std::min(nrows_, ncols_); ++i) data_[size_t(i) * nrows_ + i] = a;
  }

  /// Keeps the common block at its place; new entries are zero. Works in place.
  void resize(size_type m, size_type n) {
    const size_type p = nrows_, q = ncols_;
    const size_type nc = std::min(n, q);
    if (size_t(m) * n > size_t(p) * q) data_.resize(size_t(m) * n, T(0));
    if (m < p) {
      for (size_type j = 1; j < nc; ++j)
        std::memmove(static_cast<void *>(data_.data() + size_t(j) * m), data_.data() + size_t(j) * p,
                     sizeof(T) * m);
      if (n > q) std::fill(data_.begin() + size_t(q) * m, data_.begin() + size_t(n) * m, T(0));
    } else if (m > p) {
      for (size_type j = nc; j-- > 1;)
        std::memmove(static_cast<void *>(data_.data() + size_t(j) * m), data_.data() + size_t(j) * p,
                     sizeof(T) * p);
      for (size_type j = 0; j < nc; ++j)
        std::fill(data_.begin() + size_t(j) * m + p, data_.begin() + size_t(j + 1) * m, T(0));
    }
    if (size_t(m) * n < size_t(p) * q) data_.resize(size_t(m) * n);
    nrows_ = m;
    ncols_ = n;
  }
  /// Reads the same column-major sequence with new counts; raises
  /// "dimensions mismatch" when m * n differs from the element count.
  void reshape(size_type m, size_type n) {
    LAVO_ASSERT_THROW(size_t(m) * n == data_.size(), "dimensions mismatch");
    nrows_ = m;
    ncols_ = n;
  }
  void swap(dense_matrix &o) {
    data_.swap(o.data_);
    std::swap(ncols_, o.ncols_);
    std::swap(nrows_, o.nrows_);
  }

private:
  std::vector<T> data_;
  size_type ncols_ = 0;
  size_type nrows_ = 0;
};

template <typename T> inline dense_matrix<T> &as_view(dense_matrix<T> &m) { return m; }
template <typename T> inline const dense_matrix<T> &as_view(const dense_matrix<T> &m) { return m; }

/// The closed-form inverse of the 2 x 2 matrix stored column-major at p, in place; its
/// determinant is returned. "non invertible matrix" when that is exactly zero, p unchanged.
/// Inline: the affine assemblies invert a Jacobian per convex.
template <typename T> inline T inverse_2x2(T *p) {
  const T det = p[3] * p[0] - p[2] * p[1];
  if (is_zero(det)) LAVO_THROW_ERROR("non invertible matrix");
  const T a00 = p[0];
  p[0] = p[3] / det;
  p[1] = -p[1] / det;
  p[2] = -p[2] / det;
  p[3] = a00 / det;
  return det;
}

/// The dense matrix of doubles under the name the element code uses.
using flat_matrix = dense_matrix<double>;

extern template class dense_matrix<double>;
extern template class dense_matrix<std::complex<double>>;

} // namespace lavo

#endif
