/*
 * Checks the growable bit set both as a set of indices and as a store of 32-bit words. Sets are
 * built by adding bits, changed by the operation under test, then mostly read back by iteration
 * and compared with the expected indices. Card, first and last member are checked next to that
 * listing because they can go wrong while the bits are right. The extent is followed separately:
 * it is one past the highest bit added or removed, and reads beyond it give false.
 */
#include "core/dal_bit_vector.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using dal::bit_vector;
using dal::size_type;
// Returned by first_true and last_true when no bit is set.
const size_type none = size_type(-1);

std::string printed(const bit_vector &v) {
  std::stringstream s;
  s << v;
  return s.str();
}

bit_vector make(std::initializer_list<size_type> bits) {
  bit_vector v;
  for (size_type i : bits) v.add(i);
  return v;
}

std::vector<size_type> members(const bit_vector &v) { return {v.begin(), v.end()}; }

TEST(bit_vector, new_vector_is_empty) {
  bit_vector v;
  EXPECT_EQ(v.card(), 0u);
  EXPECT_EQ(v.first_true(), none);
  EXPECT_EQ(v.last_true(), none);
  EXPECT_EQ(v.first_false(), 0u);
  EXPECT_EQ(v.extent(), 1u);
  EXPECT_FALSE(v.is_in(0));
  EXPECT_EQ(printed(v), "[]");
  EXPECT_TRUE(v.begin() == v.end());
}

TEST(bit_vector, add_and_sup_extend_the_vector) {
  bit_vector v;
  v.add(100);
  EXPECT_EQ(v.extent(), 101u);
  EXPECT_EQ(v.card(), 1u);
  EXPECT_EQ(v.first_true(), 100u);
  EXPECT_EQ(v.last_true(), 100u);
  EXPECT_EQ(v.first_false(), 0u);
  EXPECT_TRUE(v.is_in(100) && v.test(100));
  EXPECT_FALSE(v.is_in(99) || v.is_in(101) || v.test(5000));

  bit_vector w;
  // Clearing a bit that was never stored still extends the vector, to 50 + 1 = 51, without adding
  // a member.
  w.sup(50);
  EXPECT_EQ(w.extent(), 51u);
  EXPECT_EQ(w.card(), 0u);
  for (size_type i = 0; i < 60; ++i) EXPECT_FALSE(w.is_in(i)) << i;
}

TEST(bit_vector, writable_reference_sets_and_clears) {
  bit_vector v;
  v[7] = true;
  v[3] = true;
  v[7] = false;
  // Both sides are subscripts of the same writable vector: the bit's value must be copied, and
  // writing bit 40 extends the vector to 41.
  v[40] = v[3];
  EXPECT_EQ(members(v), (std::vector<size_type>{3, 40}));
  EXPECT_EQ(v.card(), 2u);
  EXPECT_EQ(v.extent(), 41u);
  const bit_vector &cv = v;
  EXPECT_TRUE(cv[40]);
  EXPECT_FALSE(cv[1000]);
}

TEST(bit_vector, ranges) {
  struct range_case { std::vector<size_type> before; size_type add_at, add_nb, sup_at, sup_nb; std::vector<size_type> left; };
  // Holds 31 to 127: the last bit of word 0 and the whole of words 1, 2 and 3. Adding this range
  // over 40, 64, 95 and 300 must give 97 + 1 = 98 members, as three of its bits were already
  // counted.
  std::vector<size_type> words_and_more(97);
  for (size_type k = 0; k < 97; ++k) words_and_more[k] = 31 + k;
  const range_case cases[] = {
      {{}, 5, 0, 0, 0, {}},                     // empty ranges change nothing
      {{}, 30, 4, 0, 0, {30, 31, 32, 33}},      // across a word boundary
      {{}, 0, 70, 2, 65, {0, 1, 67, 68, 69}},   // across several words
      {{}, 10, 3, 11, 0, {10, 11, 12}},
      // whole words already partly set, and bits beyond: each counted once
      {{40, 64, 95, 300}, 31, 97, 0, 0, [&] { auto l = words_and_more; l.push_back(300); return l; }()},
      {{200}, 31, 97, 0, 0, [&] { auto l = words_and_more; l.push_back(200); return l; }()},
      {{200}, 32, 64, 0, 0, [&] { std::vector<size_type> l(words_and_more.begin() + 1, words_and_more.begin() + 65); l.push_back(200); return l; }()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.add_at);
    bit_vector v;
    for (size_type b : c.before) v.add(b);
    v.add_range(c.add_at, c.add_nb);
    v.sup_range(c.sup_at, c.sup_nb);
    EXPECT_EQ(members(v), c.left);
    EXPECT_EQ(v.card(), c.left.size());
    EXPECT_EQ(v.first_true(), c.left.empty() ? none : c.left.front());
    EXPECT_EQ(v.last_true(), c.left.empty() ? none : c.left.back());
  }
  bit_vector untouched;
  // An empty range does not extend the vector, whereas removing the single bit 500 would make the
  // extent 501.
  untouched.add_range(500, 0);
  untouched.sup_range(500, 0);
  EXPECT_EQ(untouched.extent(), 1u);
}

TEST(bit_vector, first_and_last_follow_changes) {
  bit_vector v = make({4, 9, 70});
  EXPECT_EQ(v.first_true(), 4u);
  EXPECT_EQ(v.last_true(), 70u);
  // Removing both ends forces a search inward for the new bounds, and they meet at 9; the later
  // adds of 2 and 200 move them outward again.
  v.sup(4);
  v.sup(70);
  EXPECT_EQ(v.first_true(), 9u);
  EXPECT_EQ(v.last_true(), 9u);
  v.add(2);
  v.add(200);
  EXPECT_EQ(v.first_true(), 2u);
  EXPECT_EQ(v.last_true(), 200u);
  v.sup(2);
  v.sup(9);
  v.sup(200);
  EXPECT_EQ(v.first_true(), none);
  EXPECT_EQ(v.last_true(), none);
  EXPECT_EQ(v.card(), 0u);
}

TEST(bit_vector, first_false_is_the_extent_when_all_bits_below_are_true) {
  bit_vector v;
  v.add_range(0, 100);
  // With bits 0 to 99 set there is no false bit inside the extent, so the answer is the extent,
  // 100, and not none.
  EXPECT_EQ(v.first_false(), 100u);
  v.sup(37);
  EXPECT_EQ(v.first_false(), 37u);
  v.add(37);
  EXPECT_EQ(v.first_false(), 100u);
}

TEST(bit_vector, iteration_visits_members_in_increasing_order) {
  const std::vector<size_type> expected = {0, 1, 31, 32, 33, 63, 64, 95, 96, 500, 511, 512};
  bit_vector v;
  // Added from highest to lowest, so the increasing order cannot come from insertion. The values
  // sit on both sides of word edges and leave whole words empty between 96 and 500.
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) v.add(*it);
  EXPECT_EQ(members(v), expected);
  EXPECT_EQ(printed(v), "[0 1 31 32 33 63 64 95 96 500 511 512]");
}

TEST(bit_vector, contains) {
  struct contains_case { std::vector<size_type> a, b; bool result; };
  const contains_case cases[] = {
      {{}, {}, true},
      {{1, 2}, {}, true},
      {{}, {5}, false},
      {{1, 2, 300}, {2, 300}, true},
      {{1, 2}, {2, 3}, false},
      {{1}, {1000}, false},  // b longer than a
  };
  for (const auto &c : cases) {
    bit_vector a, b;
    for (size_type i : c.a) a.add(i);
    for (size_type i : c.b) b.add(i);
    EXPECT_EQ(a.contains(b), c.result) << printed(a) << " contains " << printed(b);
  }
}

TEST(bit_vector, equality_ignores_extra_zero_words) {
  bit_vector a = make({3, 5}), b = make({3, 5});
  b.sup(10000); // more stored words, all zero
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(b == a);
  // Bit 9999 lies in words that only b stores, so the comparison has to look past the end of the
  // shorter vector.
  b.add(9999);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
}

// Set operations checked against std::set on a few mixed cases.
TEST(bit_vector, set_operations_match_a_reference_set) {
  const std::vector<std::vector<size_type>> sets = {
      {}, {0}, {1, 2, 3}, {2, 40, 41, 64, 1000}, {31, 32, 63, 64, 65}, {999, 1000, 1001}};
  for (const auto &sa : sets)
    for (const auto &sb : sets) {
      bit_vector a, b;
      for (size_type i : sa) a.add(i);
      for (size_type i : sb) b.add(i);
      std::set<size_type> ra(sa.begin(), sa.end()), rb(sb.begin(), sb.end()), ru, ri, rd;
      ru = ra;
      ru.insert(rb.begin(), rb.end());
      // Each member of the first set goes to the intersection if the second has it, otherwise to
      // the difference. The 36 pairs include each set with itself, where the difference is empty.
      for (size_type i : ra) (rb.count(i) ? ri : rd).insert(i);

      bit_vector u = a, in = a, d = a;
      u |= b;
      in &= b;
      d -= b;
      SCOPED_TRACE(printed(a) + " with " + printed(b));
      EXPECT_EQ(members(u), std::vector<size_type>(ru.begin(), ru.end()));
      EXPECT_EQ(members(in), std::vector<size_type>(ri.begin(), ri.end()));
      EXPECT_EQ(members(d), std::vector<size_type>(rd.begin(), rd.end()));
      // Cached counts and bounds agree with the bits.
      EXPECT_EQ(u.card(), ru.size());
      EXPECT_EQ(in.card(), ri.size());
      EXPECT_EQ(d.card(), rd.size());
      EXPECT_EQ(in.first_true(), ri.empty() ? none : *ri.begin());
      EXPECT_EQ(in.last_true(), ri.empty() ? none : *ri.rbegin());
      EXPECT_EQ(d.last_true(), rd.empty() ? none : *rd.rbegin());
      EXPECT_EQ(u.first_true(), ru.empty() ? none : *ru.begin());
    }
}

TEST(bit_vector, intersection_with_disjoint_vector_is_empty_and_reusable) {
  bit_vector a = make({1, 2, 3}), b = make({100, 200});
  a &= b;
  EXPECT_EQ(a.card(), 0u);
  EXPECT_EQ(a.first_true(), none);
  EXPECT_EQ(printed(a), "[]");
  // Adding after the set has become empty checks that the old bounds, 1 and 3, are gone.
  a.add(7);
  EXPECT_EQ(members(a), std::vector<size_type>{7});
}

TEST(bit_vector, difference_extends_like_sup) {
  bit_vector a = make({1}), b = make({500});
  a -= b;
  EXPECT_EQ(a.extent(), 501u);
  EXPECT_EQ(members(a), std::vector<size_type>{1});
}

TEST(bit_vector, swap_bits_and_swap) {
  bit_vector v = make({1, 5});
  v.swap_bits(1, 2);
  v.swap_bits(5, 5);
  // Bit 64 is beyond the extent, so the exchange has to extend the vector before 64 can take the
  // place of 5.
  v.swap_bits(5, 64);
  EXPECT_EQ(members(v), (std::vector<size_type>{2, 64}));
  bit_vector w = make({9});
  v.swap(w);
  EXPECT_EQ(members(v), std::vector<size_type>{9});
  EXPECT_EQ(w.card(), 2u);
}

// Emptied with its words and extent kept, a set reads as a new one and is refilled like
// one, whatever bits (beyond ones cleared since, or set past a word boundary) it held.
TEST(bit_vector, emptied_keeping_words_reads_and_refills_as_new) {
  const std::vector<std::vector<size_type>> sets = {{}, {0}, {5, 31, 32}, {2, 40, 1000}, {999, 1000, 1001}};
  for (const auto &before : sets)
    for (const auto &after : sets) {
      bit_vector v;
      for (size_type i : before) v.add(i);
      v.sup(1500); // the extent past every bit
      v.empty_keeping_words();
      SCOPED_TRACE(::testing::Message() << before.size() << " bits before, " << after.size() << " after");
      EXPECT_EQ(v.card(), 0u);
      EXPECT_EQ(v.first_true(), none);
      EXPECT_EQ(v.last_true(), none);
      EXPECT_EQ(v.extent(), 1501u);
      for (size_type i : before) EXPECT_FALSE(v.is_in(i));
      // The kept words are all zero, so they do not count in the comparison with a new vector.
      EXPECT_TRUE(v == bit_vector());
      bit_vector fresh;
      for (size_type i : after) {
        v.add(i);
        fresh.add(i);
      }
      EXPECT_EQ(members(v), after);
      EXPECT_EQ(v.card(), after.size());
      EXPECT_EQ(v.first_true(), fresh.first_true());
      EXPECT_EQ(v.last_true(), fresh.last_true());
      // After refilling with {0} both give 1, by different routes: the new vector has extent 1 and
      // returns it, the emptied one finds bit 1 false within its extent of 1501.
      EXPECT_EQ(v.first_false(), fresh.first_false());
      EXPECT_TRUE(v == fresh);
    }
}

TEST(bit_vector, clear_and_copy) {
  bit_vector v = make({3, 70});
  bit_vector copy(v);
  v.clear();
  EXPECT_EQ(v.card(), 0u);
  // Clearing goes back to extent 1, unlike emptying with the words kept.
  EXPECT_EQ(v.extent(), 1u);
  EXPECT_EQ(members(copy), (std::vector<size_type>{3, 70}));
  v = copy;
  copy.sup(3);
  EXPECT_EQ(v.card(), 2u);
  EXPECT_EQ(copy.card(), 1u);
}

} // namespace
