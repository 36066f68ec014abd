// Sparse vectors: element writes and reads, range checks, resizing, swaps
// and conversions between the two sparse types.
#include <gtest/gtest.h>

#include <complex>

#include "lavo/lavo_kernels.h"
#include "lavo_test_util.h"

using namespace lavo;
using lavo_test::expect_lavo_error;
using cplx = std::complex<double>;

namespace {

// The pairs come in iteration order, so comparing two results checks the order of the entries as
// well as their values.
template <typename V> std::vector<std::pair<size_type, typename V::value_type>> entries(const V &v) {
  std::vector<std::pair<size_type, typename V::value_type>> out;
  for (auto it = v.begin(); it != v.end(); ++it) out.emplace_back(it.index(), it.value());
  return out;
}

template <typename V> class sparse_vector_test : public ::testing::Test {};
using sparse_types = ::testing::Types<wsvector<double>, rsvector<double>, wsvector<cplx>, rsvector<cplx>>;
// Each typed test below runs once per listed type, so its body may only use what both vector
// classes offer, for real and complex values alike.
TYPED_TEST_SUITE(sparse_vector_test, sparse_types);

TYPED_TEST(sparse_vector_test, zero_write_erases_and_absent_reads_zero) {
  using T = typename TypeParam::value_type;
  TypeParam v(10);
  v.write_element(3, T(2));
  v.write_element(7, T(5));
  EXPECT_EQ(v.nnz(), 2u);
  v.write_element(3, T(0));
  EXPECT_EQ(v.nnz(), 1u);
  EXPECT_EQ(v.read_element(3), T(0));
  // Writing 0 where nothing is stored is a no-op, not an error.
  v.write_element(4, T(0));
  EXPECT_EQ(v.nnz(), 1u);
  EXPECT_EQ(v.read_element(7), T(5));
}

// For size 4 the valid indices are 0 to 3, so 4 is the first one refused, by writes and reads
// alike. The final count shows that the refused write stored nothing.
TYPED_TEST(sparse_vector_test, index_equal_to_size_is_out_of_range) {
  using T = typename TypeParam::value_type;
  TypeParam v(4);
  v.write_element(1, T(1));
  expect_lavo_error([&] { v.write_element(4, T(1)); }, "out of range");
  expect_lavo_error([&] { (void)v.read_element(4); }, "out of range");
  EXPECT_EQ(v.nnz(), 1u);
}

TYPED_TEST(sparse_vector_test, adding_through_reference_cancels_entry) {
  using T = typename TypeParam::value_type;
  TypeParam v(5);
  v[2] = T(3);
  // The sum 3 + (-3) is 0, and the entry must go rather than stay as a stored zero.
  v[2] += T(-3);
  EXPECT_EQ(v.nnz(), 0u);
  // Nothing is stored at 1 yet, so the first addition starts from zero: 0 + 2 + 2 = 4.
  v[1] += T(2);
  v[1] += T(2);
  EXPECT_EQ(v.read_element(1), T(4));
}

// The test for zero must look at both parts: i has a zero real part but is not zero.
TEST(sparse_vector, complex_value_with_zero_real_part_is_stored) {
  wsvector<cplx> w(3);
  rsvector<cplx> r(3);
  w.write_element(1, cplx(0, 1));
  r.write_element(1, cplx(0, 1));
  EXPECT_EQ(w.nnz(), 1u);
  EXPECT_EQ(r.nnz(), 1u);
}

TEST(wsvector, shrinking_drops_tail_and_growing_does_not_restore_it) {
  wsvector<double> v(10);
  for (size_type i = 0; i < 10; ++i) v.write_element(i, double(i + 1));
  v.resize(5);
  EXPECT_EQ(v.size(), 5u);
  EXPECT_EQ(v.nnz(), 5u);
  v.resize(10);
  EXPECT_EQ(v.nnz(), 5u);
  // Index 7 held 8.0 before the shrink; growing again must not bring it back.
  EXPECT_EQ(v.read_element(7), 0.0);
  EXPECT_EQ(v.read_element(4), 5.0);
}

TEST(rsvector, out_of_order_writes_are_kept_sorted) {
  rsvector<double> v(10);
  v.write_element(7, 7.0);
  v.write_element(2, 2.0);
  v.write_element(5, 5.0);
  auto e = entries(v);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].first, 2u);
  EXPECT_EQ(e[1].first, 5u);
  EXPECT_EQ(e[2].first, 7u);
  v.write_element(5, 0.0);
  EXPECT_EQ(entries(v).size(), 2u);
}

TEST(rsvector, swap_indices_cases) {
  struct swap_case {
    std::vector<std::pair<size_type, double>> before;
    size_type i, j;
    std::vector<std::pair<size_type, double>> after;
  };
  // With one index stored, its value moves and the entries between shift to keep the order:
  // swapping 6 and 2 carries 1.0 from before 4 to between 4 and 8. With both stored, only the
  // values change places. With neither stored, or equal indices, nothing changes.
  const swap_case cases[] = {
      {{{2, 1.0}}, 2, 6, {{6, 1.0}}},
      {{{2, 1.0}, {4, 4.0}, {8, 8.0}}, 6, 2, {{4, 4.0}, {6, 1.0}, {8, 8.0}}},
      {{{1, 1.0}, {3, 3.0}, {6, 6.0}}, 0, 6, {{0, 6.0}, {1, 1.0}, {3, 3.0}}},
      {{{1, 1.0}, {6, 6.0}}, 1, 6, {{1, 6.0}, {6, 1.0}}},
      {{{1, 1.0}}, 3, 5, {{1, 1.0}}},
      {{{1, 1.0}}, 1, 1, {{1, 1.0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.i << " <-> " << c.j);
    rsvector<double> v(10);
    for (auto &e : c.before) v.write_element(e.first, e.second);
    v.swap_indices(c.i, c.j);
    EXPECT_EQ(entries(v), c.after);
  }
}

TEST(sparse_conversion, wsvector_to_rsvector_drops_stored_zeros) {
  wsvector<double> w(6);
  w.write_element(1, 2.0);
  w.write_element(4, 3.0);
  scale(w, 0.0);
  EXPECT_EQ(w.nnz(), 2u); // scaling keeps stored zeros
  rsvector<double> r(6);
  copy(w, r);
  EXPECT_EQ(r.nnz(), 0u);

  w.write_element(3, 1.5);
  wsvector<double> w2(6);
  copy(w, w2); // a whole wsvector copies its map, stored zeros included
  // The three are the zeros left at 1 and 4 by the scaling, plus 1.5 at 3.
  EXPECT_EQ(w2.nnz(), 3u);
  // Every index stored in w is below 5 and would fit, yet the copy is refused because the sizes 6
  // and 5 differ.
  rsvector<double> r2(5);
  expect_lavo_error([&] { copy(w, r2); }, "dimensions mismatch");
}

TEST(sparse_conversion, any_sparse_into_wsvector_and_dense) {
  rsvector<cplx> r(4);
  r.write_element(3, cplx(1, 2));
  r.write_element(0, cplx(-1, 0));
  wsvector<cplx> w(4);
  w.write_element(2, cplx(9, 9));
  // The earlier entry at 2 must disappear: the copy replaces the contents, it does not merge into
  // them.
  copy(r, w);
  EXPECT_EQ(entries(w), entries(r));
  // Filled with 7 beforehand, so the test fails unless the copy also writes zeros where r stores
  // nothing.
  std::vector<cplx> d(4, cplx(7, 7));
  copy(r, d);
  EXPECT_EQ(d, (std::vector<cplx>{cplx(-1, 0), 0, 0, cplx(1, 2)}));
  std::vector<double> dd{0, 2, 0, -3};
  wsvector<double> wd(4);
  copy(dd, wd);
  EXPECT_EQ(wd.nnz(), 2u);
  EXPECT_EQ(wd.read_element(3), -3.0);
}

} // namespace
