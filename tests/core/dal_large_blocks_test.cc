#include "core/dal_large_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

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

// A populated block has every whole page inside it resident before any write, and keeps
// what it held; a block without a whole page, or none at all, is left alone.
TEST(large_blocks, populate_maps_the_pages_inside_and_keeps_contents) {
  EXPECT_FALSE(dal::populate_block(nullptr, std::size_t(1) << 20));
  const std::size_t page = 4096, pages = 64;
  void *raw = mmap(nullptr, (pages + 2) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(raw, MAP_FAILED);
  char *base = static_cast<char *>(raw);
  EXPECT_FALSE(dal::populate_block(base + 10, page - 20));
  base[page + 5] = 'x';  // one page written beforehand keeps its byte
  // From inside page 0 to inside page pages + 1: whole pages 1 .. pages.
  const bool mapped = dal::populate_block(base + 100, (pages + 1) * page);
  std::vector<unsigned char> resident(pages + 2);
  ASSERT_EQ(mincore(raw, (pages + 2) * page, resident.data()), 0);
  if (mapped) {
    for (std::size_t k = 1; k <= pages; ++k) EXPECT_TRUE(resident[k] & 1u) << k;
    EXPECT_FALSE(resident[0] & 1u);
    EXPECT_FALSE(resident[pages + 1] & 1u);
  }
  EXPECT_EQ(base[page + 5], 'x');
  for (std::size_t k = 2; k <= pages; ++k) EXPECT_EQ(base[k * page + 7], 0) << k;
  munmap(raw, (pages + 2) * page);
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

// Every byte asked for is usable and the block goes back through std::free, small or
// large (a large one starts on a 2 MiB boundary, the condition for its first page to be
// a huge one).
TEST(large_blocks, allocate_large_gives_whole_blocks) {
  for (std::size_t n : {std::size_t(0), std::size_t(100), (std::size_t(1) << 20) - 1, std::size_t(1) << 20,
                        (std::size_t(5) << 20) + 3}) {
    auto *p = static_cast<std::uint8_t *>(dal::allocate_large(n));
    ASSERT_NE(p, nullptr) << n;
    if (n >= (std::size_t(1) << 20)) {
      EXPECT_EQ(std::uintptr_t(p) % (std::uintptr_t(1) << 21), 0u) << n;
    }
    std::memset(p, 0xab, n);
    if (n) {
      EXPECT_EQ(p[0], 0xab);
      EXPECT_EQ(p[n - 1], 0xab);
    }
    std::free(p);
  }
  // Through the allocator, a vector keeps its contents across growth.
  dal::large_vector<int> v;
  for (int i = 0; i < 600000; ++i) v.push_back(i);
  for (int i = 0; i < 600000; ++i) ASSERT_EQ(v[std::size_t(i)], i);
}

} // namespace
