// Typed n-dimensional views over array records, column-major, so that one piece of code
// reads a record handed over by the host and writes a record that goes back, copying only
// when the record's element type differs from the view's.
#ifndef VELMORINT_ARRAYS_H
#define VELMORINT_ARRAYS_H

#include <complex>
#include <cstdint>
#include <iosfwd>

#include "interface/core/vmi_array.h"

namespace bgeot {
template <class T> class small_vector;
}
namespace lavo {
template <typename T> class dense_matrix;
}

namespace velmorint {

typedef std::uint32_t size_type;

/// Shape of an array: element count, number of dimensions (at most 5) and dimensions.
/// dim(i) is 1 beyond the last dimension; a negative i counts from the end.
class array_shape {
public:
  static constexpr unsigned max_dims = 5;

  /// Zero-dimensional: one element.
  array_shape() = default;
  /// The record's shape; a sixth and later dimension fold into the fifth. The element
  /// count is the record's, so a folded shape still covers every element.
  explicit array_shape(const vmi_array *t);

  size_type size() const { return size_; }
  size_type ndim() const { return ndim_; }
  size_type dim(int i) const {
    if (i < 0) i += int(ndim_);
    return (i >= 0 && size_type(i) < ndim_ && i < int(max_dims)) ? dims_[i] : 1;
  }
  /// Rows (dim 0) and columns (dim 1).
  size_type getm() const { return dim(0); }
  size_type getn() const { return dim(1); }
  size_type getp() const { return dim(2); }

  /// Appends a dimension of size d. A shape of four dimensions refuses with the library
  /// error " max. nb of dimensions for an output argument exceeded!"; an element count
  /// beyond 32 bits with "array too large".
  void push_back(size_type d);
  /// Pushes dim(0) .. dim(q - 1) onto target and returns their product; dim(0) is skipped
  /// for a 1 x n shape unless the current configuration wants one-dimensional vectors.
  size_type push_leading_dims(array_shape &target, size_type q) const;
  /// Makes the shape 1 x n x 1; n must equal size() (else an internal error).
  void reshape_to_row(size_type n);

protected:
  size_type size_ = 1;
  size_type ndim_ = 0;
  size_type dims_[max_dims] = {0, 0, 0, 0, 0};
};

/// Prints the dimensions joined by "x" ("3x4x2"); a zero-dimensional shape prints "1".
std::ostream &operator<<(std::ostream &o, const array_shape &s);

/// Typed array: a view of a record's buffer, or an owned buffer shared by its copies.
/// Element accesses test the linear index against size() and raise the interface's internal
/// error beyond it. A view must not outlive its record.
template <class T> class garray : public array_shape {
public:
  typedef T value_type;
  typedef T *iterator;
  typedef const T *const_iterator;

  /// Empty: no element.
  garray() { ndim_ = 1; size_ = 0; }
  /// Owned one-dimensional array of n zero elements.
  explicit garray(size_type n) : garray(one_dim(n)) {}
  /// Owned array of that shape, zero-filled.
  explicit garray(const array_shape &shape);
  /// Built from a record (must not be null): a view when the record holds T, else an owned
  /// converted copy; a record type that cannot become T is an internal error.
  explicit garray(const vmi_array *t);
  garray(const garray &o) : array_shape(o), data_(o.data_), owner_count_(o.owner_count_) {
    if (owner_count_) ++*owner_count_;
  }
  garray &operator=(const garray &o) {
    if (this == &o) return *this;
    if (o.owner_count_) ++*o.owner_count_;
    release();
    array_shape::operator=(o);
    data_ = o.data_;
    owner_count_ = o.owner_count_;
    return *this;
  }
  ~garray() { release(); }

  /// True when this array owns (shares) its buffer rather than viewing a record's.
  bool owns_data() const { return owner_count_ != nullptr; }

  T &operator[](size_type i) const {
    if (i >= size_) out_of_range();
    return data_[i];
  }
  T &operator()(size_type i, size_type j) const { return at(i + std::uint64_t(j) * getm()); }
  T &operator()(size_type i, size_type j, size_type k) const {
    return at(i + getm() * (j + std::uint64_t(k) * getn()));
  }
  iterator begin() const { return data_; }
  iterator end() const { return data_ + size_; }

  /// Column j of page k as a point (darray only).
  bgeot::small_vector<double> col_to_small_vector(size_type j, size_type k = 0) const;
  /// The m x n matrix of page 0 (darray only).
  lavo::dense_matrix<double> to_dense_matrix() const;

private:
  T *data_ = nullptr;
  int *owner_count_ = nullptr;

  // Linear index computed in 64 bits, so that a huge (j, k) cannot wrap into range.
  T &at(std::uint64_t i) const {
    if (i >= size_) out_of_range();
    return data_[i];
  }
  static array_shape one_dim(size_type n) {
    array_shape s;
    s.push_back(n);
    return s;
  }
  void allocate_owned();
  void release() {
    if (owner_count_ && --*owner_count_ == 0) {
      delete[] data_;
      delete owner_count_;
    }
    data_ = nullptr;
    owner_count_ = nullptr;
  }
  [[noreturn]] static void out_of_range();
};

typedef garray<double> darray;
typedef garray<std::complex<double>> carray;
typedef garray<int> iarray;

template <> darray::garray(const vmi_array *t);
template <> carray::garray(const vmi_array *t);
template <> iarray::garray(const vmi_array *t);
template <> bgeot::small_vector<double> darray::col_to_small_vector(size_type j, size_type k) const;
template <> lavo::dense_matrix<double> darray::to_dense_matrix() const;

extern template class garray<double>;
extern template class garray<std::complex<double>>;
extern template class garray<int>;

/// A real or complex numeric argument: the darray of a real record or the carray of a
/// complex one.
class rcarray {
public:
  /// From a VMI_DOUBLE, VMI_INT32 or VMI_UINT32 record (must not be null).
  explicit rcarray(const vmi_array *t);
  bool is_complex() const { return is_complex_; }
  const vmi_array *record() const { return record_; }
  /// The real array (empty for a complex record).
  const darray &real() const { return real_; }
  /// The complex array (empty for a real record).
  const carray &cplx() const { return cplx_; }

private:
  const vmi_array *record_;
  darray real_;
  carray cplx_;
  bool is_complex_;
};

} // namespace velmorint

#endif
