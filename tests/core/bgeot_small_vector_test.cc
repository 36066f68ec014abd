/*
 * Checks small vectors whose components live in a shared pool and are copied only when written. A
 * vector holds just an id, whose upper bits number a block and whose low 8 bits pick one of its
 * 256 slots; the pool counts the holders of each slot. The tests follow ids and counts through
 * copies, writes and moves, then the reuse of slots and blocks, and finally the arithmetic. The
 * pool is global, so tests that look at particular blocks use vector lengths of their own.
 */
#include "core/bgeot_small_vector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bgeot::base_node;
using bgeot::size_type;

bgeot::block_allocator &pool() { return bgeot::static_block_allocator::allocator(); }
// The argument is taken by reference, since a copy would itself raise the count.
unsigned count_of(const base_node &v) { return pool().refcnt(v.id()); }

std::string printed(const base_node &v) {
  std::stringstream s;
  s << v;
  return s.str();
}

// Error messages are compared by their end only, so what precedes the text is left open.
bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(small_vector, empty_vector_has_id_0_and_costs_nothing_to_copy) {
  base_node e, z(size_type(0));
  EXPECT_EQ(e.id(), 0u);
  EXPECT_EQ(e.size(), 0u);
  EXPECT_EQ(z.id(), 0u);
  base_node c(e);
  c = z;
  EXPECT_EQ(c.id(), 0u);
  EXPECT_EQ(c.size(), 0u);
  EXPECT_TRUE(e.begin() == e.end());
  EXPECT_EQ(printed(e), "[]");
}

TEST(small_vector, construction_gives_zeroed_components) {
  // A size_type argument gives the length, while the double arguments below give the components
  // themselves.
  base_node v(size_type(5));
  EXPECT_EQ(v.size(), 5u);
  for (size_type i = 0; i < 5; ++i) EXPECT_EQ(v[i], 0.0);
  base_node p(1.0, 2.5), q(1.0, 2.0, 3.0), r(1.0, 2.0, 3.0, 4.0);
  EXPECT_EQ(printed(p), "[1, 2.5]");
  EXPECT_EQ(printed(q), "[1, 2, 3]");
  EXPECT_EQ(r.size(), 4u);
}

TEST(small_vector, at_most_16_components) {
  EXPECT_EQ(base_node(size_type(16)).size(), 16u);
  struct too_big { size_type n; const char *bytes; };
  // The limit is 16 components of 8 bytes, or 128 bytes. The last row asks for 2^33 bytes: a size
  // cut to 32 bits would become 0 and slip under the limit.
  for (const too_big &c : {too_big{17, "136"}, too_big{1000, "8000"}, too_big{1u << 30, "8589934592"}}) {
    try {
      base_node v(c.n);
      ADD_FAILURE() << c.n << " accepted";
    } catch (const lavo::lavo_error &e) {
      EXPECT_TRUE(ends_with(e.what(), std::string(" : \nattempt to allocate a supposedly \"small\" object of ") +
                                          c.bytes + " bytes\n"))
          << e.what();
    }
  }
}

TEST(small_vector, copies_share_until_written) {
  base_node a(1.0, 2.0, 3.0);
  base_node b(a), c;
  c = b;
  EXPECT_EQ(a.id(), b.id());
  EXPECT_EQ(a.id(), c.id());
  EXPECT_EQ(count_of(a), 3u);
  // Writing through b first gives it storage of its own, so the count of the old slot falls from 3
  // to 2.
  b[1] = 20.0;
  EXPECT_NE(b.id(), a.id());
  EXPECT_EQ(count_of(a), 2u);
  EXPECT_EQ(count_of(b), 1u);
  EXPECT_EQ(printed(a), "[1, 2, 3]");
  EXPECT_EQ(printed(c), "[1, 2, 3]");
  EXPECT_EQ(printed(b), "[1, 20, 3]");
  // Writing a private vector keeps its storage.
  auto id = b.id();
  b[0] = 10.0;
  EXPECT_EQ(b.id(), id);
  // Self-assignment and moves keep counts right.
  a = a;
  EXPECT_EQ(count_of(a), 2u);
  // The move hands over the hold of c without touching the count: a and m now share the slot, and
  // c is left empty with id 0.
  base_node m(std::move(c));
  EXPECT_EQ(c.id(), 0u);
  EXPECT_EQ(count_of(m), 2u);
}

TEST(small_vector, the_256th_holder_gets_a_private_copy) {
  base_node first(4.0, 5.0);
  // 254 copies and the original make 255 holders, the highest count a slot takes. The next copy
  // gets a slot of its own with equal components, and the count of the first stays at 255.
  std::vector<base_node> holders(254, first);
  EXPECT_EQ(count_of(first), 255u);
  base_node extra(first);
  EXPECT_NE(extra.id(), first.id());
  EXPECT_EQ(count_of(extra), 1u);
  EXPECT_EQ(count_of(first), 255u);
  EXPECT_TRUE(extra == first);
  holders.clear();
  EXPECT_EQ(count_of(first), 1u);
}

TEST(small_vector, a_freed_block_is_refilled_under_its_number) {
  // Eleven components: a size no other test uses, so the block is this test's alone.
  std::vector<std::unique_ptr<base_node>> v;
  // 256 vectors fill exactly one block, as the equal upper bits and the free count of 0 confirm.
  for (int k = 0; k < 256; ++k) v.emplace_back(new base_node(size_type(11)));
  size_type block = v[0]->id() >> 8;
  for (const auto &p : v) EXPECT_EQ(p->id() >> 8, block);
  EXPECT_EQ(pool().free_slot_count(block), 0u);
  (*v[7])[3] = 9.0;
  v.clear();
  // Once its last slot is freed the block gives up its data but keeps its number, with all 256
  // slots free.
  EXPECT_FALSE(pool().block_has_data(block));
  EXPECT_EQ(pool().free_slot_count(block), 256u);
  size_type blocks = pool().nb_blocks();
  base_node again(size_type(11));
  // An unchanged block count shows that the emptied block was taken again and no new one added.
  // Its components must read as zeros again.
  EXPECT_EQ(pool().nb_blocks(), blocks);
  EXPECT_EQ(again.id() >> 8, block);
  for (size_type i = 0; i < 11; ++i) EXPECT_EQ(again[i], 0.0);
}

TEST(small_vector, slots_are_reused_lowest_first) {
  std::vector<std::unique_ptr<base_node>> w;
  for (int k = 0; k < 6; ++k) w.emplace_back(new base_node(size_type(9)));
  auto id1 = w[1]->id(), id3 = w[3]->id();
  // Slot 3 is released before slot 1, yet the next two vectors get 1 and then 3: the order follows
  // the slot numbers, not the order of release.
  w[3].reset();
  w[1].reset();
  base_node a(size_type(9)), b(size_type(9));
  EXPECT_EQ(a.id(), id1);
  EXPECT_EQ(b.id(), id3);
}

TEST(small_vector, different_sizes_never_share_a_block) {
  base_node two(1.0, 2.0), three(1.0, 2.0, 3.0), four(1.0, 2.0, 3.0, 4.0);
  EXPECT_NE(two.id() >> 8, three.id() >> 8);
  EXPECT_NE(three.id() >> 8, four.id() >> 8);
  // Sizes are in bytes, 8 for each component.
  EXPECT_EQ(pool().obj_size(two.id()), 16u);
  EXPECT_EQ(pool().obj_size(three.id()), 24u);
}

TEST(small_vector, bounds_checked_access) {
  base_node v(1.0, 2.0);
  EXPECT_EQ(v.at(1), 2.0);
  const base_node &cv = v;
  // One index just past the end and one far beyond it, for reading through a const vector and for
  // writing.
  for (size_type bad : {size_type(2), size_type(100)}) {
    try {
      (void)cv.at(bad);
      ADD_FAILURE() << "read accepted";
    } catch (const lavo::lavo_error &e) {
      EXPECT_TRUE(ends_with(e.what(), " : \nout of range"));
    }
    EXPECT_THROW(v.at(bad) = 1.0, lavo::lavo_error);
  }
}

TEST(small_vector, arithmetic_and_in_place_operations) {
  base_node a(1.0, 2.0, 3.0), b(0.5, 0.5, 0.5);
  EXPECT_EQ(printed(a + b), "[1.5, 2.5, 3.5]");
  EXPECT_EQ(printed(a - b), "[0.5, 1.5, 2.5]");
  EXPECT_EQ(printed(-a), "[-1, -2, -3]");
  EXPECT_EQ(printed(a * 2.0), "[2, 4, 6]");
  EXPECT_EQ(printed(2.0 * a), "[2, 4, 6]");
  EXPECT_EQ(printed(a / 2.0), "[0.5, 1, 1.5]");
  base_node shared(a);
  // At this point the storage is shared with a as well, so the write must detach first and still
  // read the right operand. The steps below then run [1.5, 3.5, 5.5], [3, 7, 11] and [0.75, 1.75,
  // 2.75].
  shared += shared; // the operand is the vector itself
  EXPECT_EQ(printed(shared), "[2, 4, 6]");
  EXPECT_EQ(printed(a), "[1, 2, 3]");
  shared -= b;
  shared *= 2.0;
  shared /= 4.0;
  EXPECT_EQ(printed(shared), "[0.75, 1.75, 2.75]");
  // Operands of different length are refused, not padded.
  EXPECT_THROW(a += base_node(1.0, 2.0), lavo::lavo_error);

  base_node s(a);
  s.scale(-1.0);
  EXPECT_EQ(printed(s), "[-1, -2, -3]");
  EXPECT_EQ(printed(a), "[1, 2, 3]");
  s.fill(0.25);
  EXPECT_EQ(printed(s), "[0.25, 0.25, 0.25]");
}

TEST(small_vector, clean_zeroes_rounding_noise) {
  base_node v(1e-15, -1e-16, 1e-14, -0.5);
  base_node keep(v);
  // The bound lies between 1e-15 and 1e-14. The small negative value must become a plain 0, as a
  // negative zero would print as -0.
  v.clean();
  EXPECT_EQ(printed(v), "[0, 0, 1e-14, -0.5]");
  EXPECT_EQ(keep[0], 1e-15);
  base_node tidy(1.0, 0.0);
  auto id = tidy.id();
  base_node other(tidy);
  // Cleaning writes only if it finds something to clear, so a tidy vector is not detached from its
  // copies.
  tidy.clean(); // nothing to clean: still shared
  EXPECT_EQ(tidy.id(), id);
}

TEST(small_vector, resize_keeps_leading_components) {
  base_node v(1.0, 2.0, 3.0);
  base_node w(v);
  // Growing fills with zeros and shrinking drops the tail, while w keeps the old storage. A length
  // of 0 goes back to the id 0 of the empty vector.
  v.resize(5);
  EXPECT_EQ(printed(v), "[1, 2, 3, 0, 0]");
  v.resize(2);
  EXPECT_EQ(printed(v), "[1, 2]");
  EXPECT_EQ(printed(w), "[1, 2, 3]");
  v.resize(0);
  EXPECT_EQ(v.id(), 0u);
}

TEST(small_vector, equality_compares_components) {
  EXPECT_TRUE(base_node(1.0, 2.0) == base_node(1.0, 2.0));
  EXPECT_TRUE(base_node(1.0, 2.0) != base_node(1.0, 2.5));
  // The lengths must agree too: a trailing zero component makes the vectors different.
  EXPECT_TRUE(base_node(1.0, 2.0) != base_node(1.0, 2.0, 0.0));
}

void destroy_after_pool() {
  // The vector has to exist before the pool goes, so that its destructor runs with an id that no
  // longer leads anywhere.
  base_node *v = new base_node(1.0, 2.0);
  // Deleting a holder is what the exit-time registry does with the pool.
  delete new dal::singleton_instance<bgeot::block_allocator, 1000>();
  // Exit code 1 means that the pool was still there, in which case the deletion below would prove
  // nothing.
  if (bgeot::static_block_allocator::palloc != nullptr) std::exit(1);
  delete v; // must not touch the freed pool
  std::exit(0);
}

TEST(small_vector_death, destroying_after_the_pool_is_harmless) {
  // The function runs in a child process, so the pool of the other tests stays alive.
  EXPECT_EXIT(destroy_after_pool(), ::testing::ExitedWithCode(0), "");
}

} // namespace
