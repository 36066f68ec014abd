/*
 * Exercises the block-allocated array, the slot array with its index of used slots, the counting
 * handle and the checked narrowing to 32 bits. Writing through the non-const subscript grows an
 * array to the index plus one, while reading through a const reference does not, so tests that
 * probe unwritten elements bind one first. Size follows the highest index written and the
 * allocated count moves in whole blocks, hence the two are checked side by side. The handle test
 * watches a static count of live records.
 */
#include "core/dal_basic.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace {

using dal::size_type;

TEST(dynamic_array, new_array_is_empty_with_eight_block_pointers) {
  dal::dynamic_array<int> a;
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.allocated_count(), 0u);
  EXPECT_EQ(a.table_bits(), 3u);
  EXPECT_TRUE(a.begin() == a.end());
}

TEST(dynamic_array, writing_grows_to_index_plus_one_in_whole_blocks) {
  // Index 256 falls in the ninth block, so 9 * 32 = 288 elements are allocated and the 8 pointers
  // become 16, or 2^4. Index 5000 needs 157 blocks: 157 * 32 = 5024 elements, and 157 pointers
  // need a table of 2^8.
  struct grow_case { size_type index, allocated; unsigned table_bits; };
  // Blocks of 32; the table doubles past 8 * 32 elements.
  const grow_case cases[] = {{0, 32, 3}, {31, 32, 3}, {32, 64, 3}, {255, 256, 3},
                             {256, 288, 4}, {5000, 5024, 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.index);
    dal::dynamic_array<double> a;
    a[c.index] = 1.5;
    EXPECT_EQ(a.size(), c.index + 1);
    EXPECT_EQ(a.allocated_count(), c.allocated);
    EXPECT_EQ(a.table_bits(), c.table_bits);
    const auto &ca = a;
    EXPECT_EQ(ca[c.index], 1.5);
    if (c.index > 0) {
      EXPECT_EQ(ca[c.index - 1], 0.0); // never written: default value
    }
  }
}

// Estimates that count another per-index table as such an array rely on these agreeing
// with an array actually written up to the same index.
TEST(dynamic_array, sizes_for_a_count_agree_with_an_array_written_that_far) {
  const size_type counts[] = {0, 1, 31, 32, 33, 256, 257, 4096, 4097, 32768, 32769, 100000};
  for (size_type n : counts) {
    SCOPED_TRACE(n);
    dal::dynamic_array<double> a;
    dal::dynamic_array<int, 12> b;
    // For a count of zero, n - 1 would wrap to the largest index, so the estimates are compared
    // with arrays never written.
    if (n) {
      a[n - 1] = 1.0;
      b[n - 1] = 1;
    }
    EXPECT_EQ(dal::dynamic_array<double>::allocated_count_for(n), a.allocated_count());
    EXPECT_EQ(dal::dynamic_array<double>::table_bits_for(n), a.table_bits());
    EXPECT_EQ(dal::dynamic_array<double>::memsize_for(n), a.memsize());
    EXPECT_EQ((dal::dynamic_array<int, 12>::allocated_count_for(n)), b.allocated_count());
    EXPECT_EQ((dal::dynamic_array<int, 12>::table_bits_for(n)), b.table_bits());
    EXPECT_EQ((dal::dynamic_array<int, 12>::memsize_for(n)), b.memsize());
  }
}

TEST(dynamic_array, elements_never_move_when_the_array_grows) {
  dal::dynamic_array<std::string, 2> a;
  a[0] = "first";
  // The address is taken before growth: enlarging may replace the table of block pointers, but the
  // blocks stay where they are, so references held by callers survive.
  std::string *p0 = &a[0];
  a[3] = "fourth";
  std::string *p3 = &a[3];
  a[100000] = "far"; // many blocks and several table reallocations
  EXPECT_EQ(p0, &a[0]);
  EXPECT_EQ(p3, &a[3]);
  EXPECT_EQ(*p0, "first");
  EXPECT_EQ(*p3, "fourth");
}

TEST(dynamic_array, reading_beyond_allocation_gives_shared_default_without_growing) {
  dal::dynamic_array<int> a;
  a[3] = 7;
  const auto &ca = a;
  // With 32 elements allocated, index 32 is the first one without a block. Such const reads all
  // answer with one default object, which is why addresses are compared and not just values.
  const int &beyond = ca[a.allocated_count()];
  EXPECT_EQ(beyond, 0);
  EXPECT_EQ(&beyond, &dal::dynamic_array_default<int>());
  volatile size_type far = 1000000; // not a constant: the compiler cannot fold the branch
  EXPECT_EQ(&ca[far], &beyond);
  EXPECT_EQ(a.size(), 4u);
  EXPECT_EQ(a.allocated_count(), 32u);
}

TEST(dynamic_array, index_limit_raises_out_of_range_and_changes_nothing) {
  dal::dynamic_array<int> a;
  a[10] = 1;
  // The first index is 2^31 - 1; the second is 2^32 - 1, where index + 1 would wrap to 0 in 32
  // bits. Both must be refused before size or blocks change.
  for (size_type bad : {size_type(2147483647u), size_type(4294967295u)}) {
    SCOPED_TRACE(bad);
    try {
      a[bad] = 2;
      ADD_FAILURE() << "no error";
    } catch (const lavo::lavo_error &e) {
      std::string what = e.what();
      EXPECT_EQ(what.substr(0, 9), "Error in ");
      EXPECT_EQ(what.substr(what.size() - 16), " : \nout of range");
    }
    EXPECT_EQ(a.size(), 11u);
    EXPECT_EQ(a.allocated_count(), 32u);
  }
}

TEST(dynamic_array, copies_are_deep_and_swap_exchanges_everything) {
  dal::dynamic_array<std::string, 1> a;
  for (size_type i = 0; i < 9; ++i) a[i] = std::to_string(i);
  dal::dynamic_array<std::string, 1> b(a);
  b[2] = "changed";
  EXPECT_EQ(a[2], "2");
  EXPECT_EQ(b.size(), 9u);
  EXPECT_EQ(b[8], "8");

  dal::dynamic_array<std::string, 1> c;
  c[0] = "alone";
  c = a;
  EXPECT_EQ(c.size(), 9u);
  EXPECT_EQ(c[5], "5");

  dal::dynamic_array<std::string, 1> d;
  d[20] = "d";
  d.swap(a);
  EXPECT_EQ(d.size(), 9u);
  EXPECT_EQ(a.size(), 21u);
  EXPECT_EQ(a[20], "d");
  EXPECT_EQ(d[3], "3");
}

TEST(dynamic_array, clear_returns_to_new_state) {
  dal::dynamic_array<int, 4> a;
  a[1000] = 3;
  a.clear();
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.allocated_count(), 0u);
  EXPECT_EQ(a.table_bits(), 3u);
  a[2] = 5; // usable again
  EXPECT_EQ(a.size(), 3u);
}

TEST(dynamic_array, iterators_visit_elements_in_index_order) {
  dal::dynamic_array<int, 2> a;
  for (int i = 0; i < 10; ++i) a[size_type(i)] = i + 1;
  EXPECT_EQ(std::accumulate(a.begin(), a.end(), 0), 55);
  EXPECT_EQ(a.end() - a.begin(), 10);
  EXPECT_EQ(*(a.begin() + 4), 5);
  for (auto &x : a) x *= 2;
  const auto &ca = a;
  EXPECT_EQ(std::accumulate(ca.begin(), ca.end(), 0), 110);
}

// A reserved array has the blocks of the count asked for, the sizes an array written that
// far would report, default elements, and otherwise behaves as one grown block by block:
// growth past the reserve, copies, swaps and clearing (elements with their own storage, so
// that a leak or a double destruction shows under the sanitizers).
TEST(dynamic_array, reserve_takes_every_block_below_the_count_at_once) {
  for (size_type n : {size_type(1), size_type(32), size_type(33), size_type(1000), size_type(70000)}) {
    dal::dynamic_array<std::string> a;
    a.reserve(n);
    EXPECT_EQ(a.size(), 0u) << n;
    EXPECT_EQ(a.allocated_count(), dal::dynamic_array<std::string>::allocated_count_for(n)) << n;
    EXPECT_EQ(a.table_bits(), dal::dynamic_array<std::string>::table_bits_for(n)) << n;
    // The const read comes first: it cannot allocate, so getting the same address from the write
    // below proves that the block already existed. Otherwise this read would have returned the
    // shared default.
    const std::string &last = std::as_const(a)[n - 1];
    EXPECT_TRUE(last.empty()) << n;
    EXPECT_EQ(&last, &a[n - 1]) << n;  // a write below the count allocates nothing
    std::vector<const std::string *> where;
    for (size_type i = 0; i < n; ++i) {
      a[i] = std::string(40, char('a' + i % 26));
      where.push_back(&a[i]);
    }
    // For n = 1 this is index 73, past the one reserved block of 32, and the new size is 3 * 1 +
    // 71 = 74. Pointers taken earlier must still hold.
    a[3 * n + 70] = "beyond";
    for (size_type i = 0; i < n; ++i) ASSERT_EQ(&a[i], where[i]) << n << " " << i;
    EXPECT_EQ(a.size(), 3 * n + 71);
    dal::dynamic_array<std::string> b(a), c;
    c.swap(a);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b[n - 1], std::string(40, char('a' + (n - 1) % 26)));
    EXPECT_EQ(c[n - 1], b[n - 1]);
    // Swapping hands over the blocks themselves, so the first element keeps the address it had in
    // the other array.
    EXPECT_EQ(&c[0], where[0]);
    EXPECT_EQ(c[3 * n + 70], "beyond");
    c.clear();
    EXPECT_EQ(c.allocated_count(), 0u);
    c.reserve(5);
    EXPECT_EQ(c.allocated_count(), 32u);
  }
}

// Reserving in an array that has blocks, or nothing, changes nothing; a count beyond the
// index limit is refused.
TEST(dynamic_array, reserve_leaves_a_grown_array_alone_and_refuses_too_many) {
  dal::dynamic_array<int> a;
  a[40] = 7;
  const int *p = &a[40];
  // Index 40 has brought two blocks, 64 elements; a reserve acts only on an array without blocks,
  // so this call does nothing.
  a.reserve(100000);
  EXPECT_EQ(a.allocated_count(), 64u);
  EXPECT_EQ(&a[40], p);
  EXPECT_EQ(a[40], 7);
  dal::dynamic_array<int> b;
  b.reserve(0);
  EXPECT_EQ(b.allocated_count(), 0u);
  EXPECT_THROW(b.reserve(size_type(-1)), std::exception);
  EXPECT_EQ(b.allocated_count(), 0u);
  EXPECT_EQ(b.table_bits(), 3u);
}

TEST(dynamic_slot_array, add_fills_holes_lowest_first) {
  dal::dynamic_slot_array<std::string> s;
  EXPECT_EQ(s.add("a"), 0u);
  EXPECT_EQ(s.add("b"), 1u);
  EXPECT_EQ(s.add("c"), 2u);
  // Slots are freed in the order 1, 0, yet the next two adds take 0 and then 1: the lowest free
  // index wins, not the latest freed.
  s.sup(1);
  s.sup(0);
  EXPECT_EQ(s.card(), 1u);
  EXPECT_EQ(s[0], "a"); // a removed element stays until its slot is reused
  EXPECT_EQ(s.add("d"), 0u);
  EXPECT_EQ(s.add("e"), 1u);
  EXPECT_EQ(s.add("f"), 3u);
  s.add_at(10, "g");
  EXPECT_TRUE(s.index().is_in(10));
  EXPECT_FALSE(s.index().is_in(9));
  // Slot 10 was taken directly, leaving 4 to 9 free, so this add gets 4. Slots 0, 1, 2, 3, 4 and
  // 10 make six.
  EXPECT_EQ(s.add("h"), 4u);
  EXPECT_EQ(s.card(), 6u);
}

TEST(dynamic_slot_array, swap_exchanges_elements_and_marks) {
  dal::dynamic_slot_array<int> s;
  s.add(10);
  s.add(11);
  s.add(12);
  s.sup(2);
  // Slot 2 is free but still stores 12, so the exchange moves both value and mark: 12 ends in slot
  // 0, now free, and 10 in slot 2, now used.
  s.swap(0, 2);
  EXPECT_EQ(s[0], 12);
  EXPECT_EQ(s[2], 10);
  EXPECT_FALSE(s.index().is_in(0));
  EXPECT_TRUE(s.index().is_in(2));
  EXPECT_EQ(s.card(), 2u);
}

// Counts live objects so that a lost or repeated deletion shows. An implicit copy would be
// subtracted without having been added, so records are to be held by handle and not copied.
struct counted_record {
  static int alive;
  int value;
  explicit counted_record(int v) : value(v) { ++alive; }
  ~counted_record() { --alive; }
};
int counted_record::alive = 0;

TEST(shared_handle, last_handle_deletes_record_once) {
  counted_record::alive = 0;
  {
    dal::shared_handle<counted_record> a(new counted_record(1));
    EXPECT_EQ(a.use_count(), 1);
    {
      dal::shared_handle<counted_record> b(a);
      EXPECT_EQ(a.use_count(), 2);
      EXPECT_EQ(b->value, 1);
    }
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(counted_record::alive, 1);

    dal::shared_handle<counted_record> c(new counted_record(2));
    c = a; // releases record 2
    EXPECT_EQ(counted_record::alive, 1);
    EXPECT_EQ(c->value, 1);
    c = c; // self-assignment keeps the record
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_EQ(counted_record::alive, 1);

    dal::shared_handle<counted_record> empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.use_count(), 0);
    // Assigning an empty handle gives up a share: c is left as sole owner, and the end of the
    // scope deletes the record.
    a = empty;
    EXPECT_EQ(c.use_count(), 1);
  }
  EXPECT_EQ(counted_record::alive, 0);
}

TEST(to_size_type, refuses_sizes_beyond_32_bits) {
  EXPECT_EQ(dal::to_size_type(4294967295ull), 4294967295u);
  // 2^32 is the first value refused; a plain narrowing cast would turn it into 0.
  EXPECT_THROW(dal::to_size_type(4294967296ull), lavo::lavo_error);
}

} // namespace
