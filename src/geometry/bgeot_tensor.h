// Small dense tensors of doubles: index sizes (16-bit each) with strides, values stored
// first index fastest. Elementary terms, hyperelastic laws and element values use them.
#ifndef BGEOT_TENSOR_H
#define BGEOT_TENSOR_H

#include <cstdint>
#include <vector>

#include "geometry/bgeot_small_dense.h"

namespace bgeot {

typedef std::vector<std::uint16_t> multi_index;

class base_tensor : public std::vector<double> {
public:
  base_tensor() = default;
  explicit base_tensor(const multi_index &sizes) { adjust_sizes(sizes); }
  base_tensor(std::uint16_t i, std::uint16_t j) { adjust_sizes(multi_index{i, j}); }
  base_tensor(std::uint16_t i, std::uint16_t j, std::uint16_t k, std::uint16_t l) {
    adjust_sizes(multi_index{i, j, k, l});
  }

  const multi_index &sizes() const { return sizes_; }
  const multi_index &strides() const { return strides_; }
  using std::vector<double>::size;
  std::uint32_t size(std::uint32_t k) const { return sizes_[k]; }
  std::uint32_t order() const { return std::uint32_t(sizes_.size()); }

  /// Gives the tensor these sizes (values are not kept); nothing when they are already
  /// its sizes and not empty.
  void adjust_sizes(const multi_index &s);
  void adjust_sizes(std::uint16_t i, std::uint16_t j) { adjust_sizes(multi_index{i, j}); }
  void adjust_sizes(std::uint16_t i, std::uint16_t j, std::uint16_t k, std::uint16_t l) {
    adjust_sizes(multi_index{i, j, k, l});
  }

  /// Element at a multi-index: "Bad tensor order" for a wrong number of indices, "index
  /// out of range" for a position beyond the values.
  double &operator()(const multi_index &m) { return at_flat(flat(m)); }
  double operator()(const multi_index &m) const { return const_cast<base_tensor &>(*this).at_flat(flat(m)); }
  double &element_2d(std::uint32_t i, std::uint32_t j);
  double element_2d(std::uint32_t i, std::uint32_t j) const {
    return const_cast<base_tensor &>(*this).element_2d(i, j);
  }
  double &element_4d(std::uint32_t i, std::uint32_t j, std::uint32_t k, std::uint32_t l);
  double element_4d(std::uint32_t i, std::uint32_t j, std::uint32_t k, std::uint32_t l) const {
    return const_cast<base_tensor &>(*this).element_4d(i, j, k, l);
  }

  /// This tensor becomes t with index ni reduced by A: size A.nrows() there and entry i
  /// equal to sum_j A(i, j) t(..., j, ...). "dimensions mismatch" when A.ncols() is not
  /// the size of index ni; t must be another tensor.
  void mat_reduction(const base_tensor &t, const base_matrix &A, std::uint32_t ni);

  bool same_sizes(const base_tensor &o) const { return sizes_ == o.sizes_; }

private:
  multi_index sizes_, strides_;
  std::size_t flat(const multi_index &m) const;
  double &at_flat(std::size_t p);
};

} // namespace bgeot

#endif
