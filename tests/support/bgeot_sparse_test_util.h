// Helpers shared by the sparse tensor tests: dense tensors that own their values and
// give views onto them, and small pattern builders.
#ifndef BGEOT_SPARSE_TEST_UTIL_H
#define BGEOT_SPARSE_TEST_UTIL_H

#include <random>
#include <vector>

#include "bgeot_test_util.h"
#include "sparse_tensor/bgeot_sparse_tensors.h"

namespace bgeot_test {

/// A dense tensor, first index fastest, with the base pointer its views read. Keep it at
/// one address (not copied) while views on it are in use.
struct dense_tensor {
  bgeot::tensor_ranges r;
  std::vector<double> v;
  double *p = nullptr;

  explicit dense_tensor(const bgeot::tensor_ranges &ranges, double fill = 0.0) : r(ranges) {
    std::size_t n = 1;
    for (auto x : r) n *= x;
    v.assign(n, fill);
    p = v.data();
  }
  dense_tensor(const dense_tensor &) = delete;
  dense_tensor &operator=(const dense_tensor &) = delete;

  /// Random values in [-1, 1).
  dense_tensor &randomize(unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (double &x : v) x = d(g);
    return *this;
  }
  std::size_t flat(const bgeot::tensor_ranges &x) const {
    std::size_t f = 0, s = 1;
    for (std::size_t j = 0; j < r.size(); ++j) {
      f += x[j] * s;
      s *= r[j];
    }
    return f;
  }
  double &at(const bgeot::tensor_ranges &x) { return v[flat(x)]; }
  double at(const bgeot::tensor_ranges &x) const { return v[flat(x)]; }
  /// The full dense view of the values.
  bgeot::sparse_tensor_view view() {
    p = v.data();
    bgeot::sparse_tensor_view w(r);
    w.set_base(&p);
    return w;
  }
};

/// Every tuple of the ranges, first index fastest.
inline std::vector<bgeot::tensor_ranges> all_tuples(const bgeot::tensor_ranges &r) {
  std::vector<bgeot::tensor_ranges> out;
  for (bgeot::ranges_counter c(r); !c.finished(); ++c) out.push_back(c.counters());
  if (r.empty()) out.push_back({});
  return out;
}

/// The set positions of a mask.
inline std::vector<bgeot::size_type> set_positions(const bgeot::sparse_tensor_mask &m) {
  std::vector<bgeot::size_type> v;
  m.nonzero_positions(v);
  return v;
}

} // namespace bgeot_test

#endif
