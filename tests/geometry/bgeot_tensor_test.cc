/*
 * Checks how a dense tensor maps indices to storage, what resizing does to its contents, and the
 * reduction of one index by a matrix. The first index varies fastest, and the expected offsets and
 * sums are computed in the tests from that rule. Failing calls are wrapped in lambdas and compared
 * by the text of their error.
 */
#include "geometry/bgeot_tensor.h"

#include "core/core_error.h"

#include <gtest/gtest.h>

#include "bgeot_test_util.h"

using namespace bgeot;
using bgeot_test::message_of;
using bgeot_test::pt;

TEST(BgeotTensor, LayoutAndAccess) {
  base_tensor t(2, 3, 4, 5);
  EXPECT_EQ(t.size(), 120u);
  EXPECT_EQ(t.strides(), (multi_index{1, 2, 6, 24}));
  t.element_4d(1, 2, 3, 4) = 7;
  // The offset is 1 + 4 + 18 + 96 = 119, the last of the 120 elements.
  EXPECT_EQ(t[1 + 2 * 2 + 3 * 6 + 4 * 24], 7);
  EXPECT_EQ(t(multi_index{1, 2, 3, 4}), 7);
  struct row { std::function<void()> f; const char *message; };
  const row rows[] = {
      {[&] { t.element_2d(0, 0); }, "Bad tensor order"},
      {[&] { t(multi_index{1, 1}); }, "Bad tensor order"},
      {[&] { t(multi_index{2, 0, 0, 0}); }, "index out of range"},
      {[&] { t.element_4d(1, 2, 3, 5); }, "index out of range"},
  };
  for (const auto &r : rows) EXPECT_EQ(message_of(r.f), r.message);
}

TEST(BgeotTensor, AdjustSizesKeepsOrResets) {
  base_tensor t(2, 2);
  t.element_2d(1, 1) = 3;
  t.adjust_sizes(multi_index{2, 2});
  EXPECT_EQ(t.element_2d(1, 1), 3); // same sizes: nothing happens
  t.adjust_sizes(multi_index{3, 2});
  EXPECT_EQ(t.size(), 6u);
  // Element (2, 1) of a 3 x 2 tensor lies at offset 5, past the four old elements, and must read
  // as zero.
  EXPECT_EQ(t.element_2d(2, 1), 0);
}

TEST(BgeotTensor, MatrixReduction) {
  // The middle index of a (2, n, 2) tensor reduced by a 4 x n matrix; the column counts
  // cover each specialised loop (none, 1, 2, 3) and the general one.
  for (std::uint16_t n : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(n);
    base_tensor t(multi_index{2, n, 2});
    for (std::size_t k = 0; k < t.size(); ++k) t[k] = 1.0 + 3.0 * double(k);
    base_matrix A(4, n);
    for (std::uint32_t r = 0; r < 4; ++r)
      for (std::uint32_t c = 0; c < n; ++c) A(r, c) = r + 2.0 * c;
    base_tensor u(multi_index{1});
    u[0] = 9; // a stale target is resized and overwritten
    u.mat_reduction(t, A, 1);
    EXPECT_EQ(u.sizes(), (multi_index{2, 4, 2}));
    for (std::uint32_t i = 0; i < 2; ++i)
      for (std::uint32_t r = 0; r < 4; ++r)
        for (std::uint32_t l = 0; l < 2; ++l) {
          double s = 0;
          // Contracts by definition. For n = 2 and i = 0, r = 1, l = 0 it adds 1 * t[0] and 3 *
          // t[2], that is 1 + 21 = 22. For n = 0 the sum is empty and the expected value is 0.
          for (std::uint32_t c = 0; c < n; ++c) s += A(r, c) * t(multi_index{std::uint16_t(i), std::uint16_t(c), std::uint16_t(l)});
          EXPECT_DOUBLE_EQ(u(multi_index{std::uint16_t(i), std::uint16_t(r), std::uint16_t(l)}), s);
        }
  }
  base_tensor t(2, 3);
  base_matrix A(4, 3);
  base_tensor u;
  // Index 0 has size 2 while A has 3 columns.
  EXPECT_EQ(message_of([&] { u.mat_reduction(t, A, 0); }), "dimensions mismatch");
  // Here the sizes agree, so the shared source and target alone cause the refusal.
  EXPECT_EQ(message_of([&] { t.mat_reduction(t, A, 1); }), "does not work when t and *this are the same");
}
