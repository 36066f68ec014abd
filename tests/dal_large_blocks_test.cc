#include "core/dal_large_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The advice never changes what a block holds, whatever its size and alignment.
TEST(large_blocks, advice_keeps_contents_of_any_block) {
  dal::advise_large_block(nullptr, 0);
  dal::advise_large_block(nullptr, std::size_t(8) << 20);
  for (std::size_t n : {std::size_t(1), std::size_t(1000), std::size_t(3) << 20}) {
    std::vector<std::uint8_t> v(n + 1);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::uint8_t(i * 7);
    dal::advise_large_block(v.data() + 1, n);  // unaligned on purpose
    for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], std::uint8_t(i * 7)) << i;
  }
}

// A vector too small is made anew, one large enough is refilled in place: both end as
// n copies of the value, whatever they held.
TEST(large_blocks, assign_large_fills_every_element) {
  struct fill_case {
    std::size_t before_size, before_capacity, n;
  };
  for (const fill_case &c : {fill_case{0, 0, 0}, fill_case{0, 0, std::size_t(1) << 20}, fill_case{5, 5, 3},
                             fill_case{10, std::size_t(1) << 20, std::size_t(1) << 20}, fill_case{7, 7, 70}}) {
    std::vector<int> v(c.before_size, -3);
    v.reserve(c.before_capacity);
    dal::assign_large(v, c.n, 42);
    ASSERT_EQ(v.size(), c.n);
    for (int x : v) ASSERT_EQ(x, 42);
  }
}

// Blocks of every size hold what is written to their last byte and go back with free;
// from 1 MiB on they start on a 2 MiB boundary (what lets the advice cover them whole).
TEST(large_blocks, malloc_large_blocks_are_whole_and_large_ones_aligned) {
  const std::size_t mib = std::size_t(1) << 20;
  for (std::size_t n : {std::size_t(0), std::size_t(24), mib - 1, mib, 2 * mib, 5 * mib + 3}) {
    auto *p = static_cast<std::uint8_t *>(dal::malloc_large(n));
    ASSERT_NE(p, nullptr) << n;
    if (n >= mib) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2 * mib), 0u) << n;
    }
    for (std::size_t i = 0; i < n; ++i) p[i] = std::uint8_t(i * 13);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], std::uint8_t(i * 13)) << i;
    std::free(p);
  }
  EXPECT_EQ(dal::malloc_large(std::size_t(-1) - 10), nullptr);
}

// A large vector grows, copies and swaps as a plain one.
TEST(large_blocks, large_vector_behaves_as_a_vector) {
  dal::large_vector<double> v(std::size_t(300000), 1.5), w;
  for (int i = 0; i < 1000; ++i) v.push_back(i);
  w = v;
  ASSERT_EQ(w.size(), 301000u);
  EXPECT_EQ(w[299999], 1.5);
  EXPECT_EQ(w.back(), 999.0);
  dal::large_vector<double>().swap(v);
  EXPECT_TRUE(v.empty());
}

} // namespace
