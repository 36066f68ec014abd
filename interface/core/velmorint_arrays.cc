/*
 * Turns host records into typed arrays and builds owned, zero-filled ones. The array_shape base is
 * filled first; the record constructors then either point data_ at the record's buffer or, where a
 * conversion is needed, fill an owned copy whose counter is shared by later copies. rcarray sits
 * on top and picks the real or the complex array for a record.
 */
#include "interface/core/velmorint_arrays.h"

#include <ostream>

#include "lavo/lavo_dense.h"
#include "core/bgeot_small_vector.h"
#include "interface/core/velmorint.h"

namespace velmorint {

array_shape::array_shape(const vmi_array *t) {
  if (!t) VELMORINT_INTERNAL_ERROR;
  ndim_ = vmi_array_get_ndim(t);
  const uint32_t *d = vmi_array_get_dim(t);
  // Runs over the record's full dimension count and clamps ndim_ only afterwards, so 2x3x4x5x6x7
  // ends as 2x3x4x5x42.
  for (size_type i = 0; i < ndim_; ++i) {
    if (i < max_dims)
      dims_[i] = d[i];
    else
      dims_[max_dims - 1] *= d[i];
  }
  if (ndim_ > max_dims) ndim_ = max_dims;
  size_ = vmi_array_nb_of_elements(t);
}

void array_shape::push_back(size_type d) {
  if (ndim_ >= 4) LAVO_THROW_ERROR(" max. nb of dimensions for an output argument exceeded!");
  // Formed in 64 bits and tested before any member changes: 65536 x 65536 gives 4294967296 and
  // throws, leaving the shape as it was.
  std::uint64_t n = (ndim_ == 0 ? 1 : std::uint64_t(size_)) * d;
  if (n > 0xFFFFFFFFu) LAVO_THROW_ERROR("array too large: " << n << " elements");
  dims_[ndim_++] = d;
  size_ = size_type(n);
}

size_type array_shape::push_leading_dims(array_shape &target, size_type q) const {
  size_type product = 1;
  for (size_type i = 0; i < q; ++i) {
    product *= dim(int(i));
    // The product is already updated at this point, so a 1 x 5 shape with q = 2 pushes only 5 and
    // still returns 5.
    if (i == 0 && !current_interface_config().vectors_as_1d && ndim_ == 2 && dim(0) == 1)
      continue; // a 1 x n row contributes only its n
    target.push_back(dim(int(i)));
  }
  return product;
}

void array_shape::reshape_to_row(size_type n) {
  if (n != size_) VELMORINT_INTERNAL_ERROR;
  ndim_ = 3;
  dims_[0] = 1;
  dims_[1] = n;
  dims_[2] = 1;
}

std::ostream &operator<<(std::ostream &o, const array_shape &s) {
  if (s.ndim() == 0) return o << "1";
  for (size_type i = 0; i < s.ndim(); ++i) {
    if (i) o << "x";
    o << s.dim(int(i));
  }
  return o;
}

template <class T> garray<T>::garray(const array_shape &shape) : array_shape(shape) {
  allocate_owned();
}

template <class T> void garray<T>::allocate_owned() {
  data_ = new T[size_]();
  // This runs inside constructors, where a throw skips the destructor, so the buffer must be freed
  // here if the counter cannot be allocated.
  try {
    owner_count_ = new int(1);
  } catch (...) {
    delete[] data_;
    data_ = nullptr;
    throw;
  }
}

template <class T> void garray<T>::out_of_range() { VELMORINT_INTERNAL_ERROR; }

namespace {
// Owned copy of an integer record's values as T (unsigned values read as unsigned).
template <class T> void copy_integers(const vmi_array *t, T *out, size_type n) {
  // Going through double lets one expression serve real and complex T, and every 32-bit integer is
  // exact in a double.
  if (t->storage.type == VMI_INT32) {
    const int32_t *v = vmi_int32_get_data(t);
    for (size_type i = 0; i < n; ++i) out[i] = T(double(v[i]));
  } else {
    const uint32_t *v = vmi_uint32_get_data(t);
    for (size_type i = 0; i < n; ++i) out[i] = T(double(v[i]));
  }
}
} // namespace

template <> darray::garray(const vmi_array *t) : array_shape(t) {
  // The array_shape constructor has already refused a null record, so t can be dereferenced.
  switch (t->storage.type) {
  case VMI_DOUBLE: data_ = vmi_double_get_data(t); break;
  case VMI_INT32: case VMI_UINT32:
    allocate_owned();
    copy_integers(t, data_, size_);
    break;
  default: VELMORINT_INTERNAL_ERROR;
  }
}

template <> carray::garray(const vmi_array *t) : array_shape(t) {
  switch (t->storage.type) {
  case VMI_DOUBLE:
    if (vmi_array_is_complex(t)) {
      // A complex DOUBLE record stores (re, im) pairs: the layout of std::complex.
      data_ = reinterpret_cast<std::complex<double> *>(vmi_double_get_data(t));
    } else {
      allocate_owned();
      const double *v = vmi_double_get_data(t);
      for (size_type i = 0; i < size_; ++i) data_[i] = v[i];
    }
    break;
  case VMI_INT32: case VMI_UINT32:
    allocate_owned();
    copy_integers(t, data_, size_);
    break;
  default: VELMORINT_INTERNAL_ERROR;
  }
}

template <> iarray::garray(const vmi_array *t) : array_shape(t) {
  switch (t->storage.type) {
  case VMI_INT32: data_ = vmi_int32_get_data(t); break;
  // The same 32-bit words read as int: values above 2147483647 read negative.
  case VMI_UINT32: data_ = reinterpret_cast<int *>(vmi_uint32_get_data(t)); break;
  default: VELMORINT_INTERNAL_ERROR;
  }
}

template <>
bgeot::small_vector<double> darray::col_to_small_vector(size_type j, size_type k) const {
  size_type m = getm();
  bgeot::small_vector<double> v(m);
  for (size_type i = 0; i < m; ++i) v[i] = (*this)(i, j, k);
  return v;
}

template <> lavo::dense_matrix<double> darray::to_dense_matrix() const {
  size_type m = getm(), n = getn();
  lavo::dense_matrix<double> M(m, n);
  for (size_type j = 0; j < n; ++j)
    for (size_type i = 0; i < m; ++i) M(i, j) = (*this)(i, j, 0);
  return M;
}

// The constructor from a shape, allocate_owned and out_of_range are defined only in this source,
// so an element type without an instantiation here would not link.
template class garray<double>;
template class garray<std::complex<double>>;
template class garray<int>;

rcarray::rcarray(const vmi_array *t) : record_(t), is_complex_(false) {
  if (!t) VELMORINT_INTERNAL_ERROR;
  switch (t->storage.type) {
  case VMI_DOUBLE: case VMI_INT32: case VMI_UINT32: break;
  default: VELMORINT_INTERNAL_ERROR;
  }
  is_complex_ = vmi_array_is_complex(t) != 0;
  // Only one of the two arrays is filled; the other keeps size 0. An owned buffer survives the
  // temporary because the assignment raises its counter first.
  if (is_complex_)
    cplx_ = carray(t);
  else
    real_ = darray(t);
}

} // namespace velmorint
