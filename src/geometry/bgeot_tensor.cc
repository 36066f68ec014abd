#include "geometry/bgeot_tensor.h"

#include <algorithm>

#include "core/core_error.h"

namespace bgeot {

void base_tensor::adjust_sizes(const multi_index &s) {
  if (!s.empty() && s == sizes_) return;
  sizes_ = s;
  strides_.resize(s.size());
  std::size_t n = 1;
  for (std::size_t k = 0; k < s.size(); ++k) {
    // Strides are 16-bit: a tensor whose partial products exceed that is refused.
    if (n > 0xFFFF) LAVO_THROW_ERROR("tensor too large for 16-bit strides");
    strides_[k] = std::uint16_t(n);
    n *= s[k];
  }
  assign(n, 0.0);
}

std::size_t base_tensor::flat(const multi_index &m) const {
  if (m.size() != sizes_.size()) LAVO_THROW_ERROR("Bad tensor order");
  std::size_t p = 0;
  for (std::size_t k = 0; k < m.size(); ++k) {
    if (m[k] >= sizes_[k]) LAVO_THROW_ERROR("index out of range");
    p += std::size_t(m[k]) * strides_[k];
  }
  return p;
}

double &base_tensor::at_flat(std::size_t p) {
  if (p >= size()) LAVO_THROW_ERROR("index out of range");
  return (*this)[p];
}

double &base_tensor::element_2d(std::uint32_t i, std::uint32_t j) {
  if (sizes_.size() != 2) LAVO_THROW_ERROR("Bad tensor order");
  return at_flat(std::size_t(i) * strides_[0] + std::size_t(j) * strides_[1]);
}

double &base_tensor::element_4d(std::uint32_t i, std::uint32_t j, std::uint32_t k, std::uint32_t l) {
  if (sizes_.size() != 4) LAVO_THROW_ERROR("Bad tensor order");
  return at_flat(std::size_t(i) * strides_[0] + std::size_t(j) * strides_[1] + std::size_t(k) * strides_[2] +
                 std::size_t(l) * strides_[3]);
}

void base_tensor::mat_reduction(const base_tensor &t, const base_matrix &A, std::uint32_t ni) {
  if (&t == this) LAVO_THROW_ERROR("does not work when t and *this are the same");
  if (ni >= t.order() || A.ncols() != t.sizes_[ni]) LAVO_THROW_ERROR("dimensions mismatch");
  // A target that already has the result's shape is reused as it is (no allocation: the
  // evaluation loops reduce into the same tensors point after point).
  bool same = sizes_.size() == t.order() && !empty();
  for (std::uint32_t k = 0; same && k < t.order(); ++k)
    same = sizes_[k] == (k == ni ? std::uint16_t(A.nrows()) : t.sizes_[k]);
  if (!same) {
    multi_index s = t.sizes_;
    s[ni] = std::uint16_t(A.nrows());
    sizes_.clear(); // the shape always changes to s
    adjust_sizes(s);
  }
  std::size_t before = 1, after = 1;
  for (std::uint32_t k = 0; k < ni; ++k) before *= t.sizes_[k];
  for (std::uint32_t k = ni + 1; k < t.order(); ++k) after *= t.sizes_[k];
  const std::size_t nj = t.sizes_[ni], ni_new = A.nrows();
  const double *a = A.data();
  // The reduced index is mostly a dimension (2 or 3) in the evaluation loops: those
  // sizes get loops that write each target slice once, in one vectorisable pass.
  for (std::size_t o = 0; o < after; ++o)
    for (std::size_t i = 0; i < ni_new; ++i) {
      double *dst = data() + (o * ni_new + i) * before;
      const double *src = t.data() + o * nj * before;
      switch (nj) {
      case 0: std::fill(dst, dst + before, 0.0); break;
      case 1: {
        const double a0 = a[i];
        for (std::size_t b = 0; b < before; ++b) dst[b] = a0 * src[b];
        break;
      }
      case 2: {
        const double a0 = a[i], a1 = a[ni_new + i];
        const double *s1 = src + before;
        for (std::size_t b = 0; b < before; ++b) dst[b] = a0 * src[b] + a1 * s1[b];
        break;
      }
      case 3: {
        const double a0 = a[i], a1 = a[ni_new + i], a2 = a[2 * ni_new + i];
        const double *s1 = src + before, *s2 = src + 2 * before;
        for (std::size_t b = 0; b < before; ++b) dst[b] = a0 * src[b] + a1 * s1[b] + a2 * s2[b];
        break;
      }
      default: {
        const double a0 = a[i];
        for (std::size_t b = 0; b < before; ++b) dst[b] = a0 * src[b];
        for (std::size_t j = 1; j < nj; ++j) {
          const double aij = a[j * ni_new + i];
          const double *sj = src + j * before;
          for (std::size_t b = 0; b < before; ++b) dst[b] += aij * sj[b];
        }
      }
      }
    }
}

} // namespace bgeot
