#include "core/dal_handle_table.h"

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using dal::size_type;

// A counted object that knows how many of its kind are alive and how many handles point
// to it, so that tests see exactly what the table holds and what it let go.
struct thing {
  static int alive;
  int id;
  mutable int refs = 0;
  explicit thing(int k) : id(k) { ++alive; }
  ~thing() { --alive; }
};
int thing::alive = 0;

void intrusive_ptr_add_ref(const thing *t) { ++t->refs; }
void intrusive_ptr_release(const thing *t) {
  if (--t->refs == 0) delete t;
}

typedef boost::intrusive_ptr<const thing> pthing;

std::vector<pthing> make_things(size_type n) {
  std::vector<pthing> v;
  v.reserve(n);
  for (size_type k = 0; k < n; ++k) v.emplace_back(new thing(int(k)));
  return v;
}

std::string error_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const lavo::lavo_error &e) {
    return e.what();
  }
  return "";
}

class handle_table_test : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(thing::alive, 0); }
  // Whatever a test built is gone with its handles and tables: nothing leaks.
  void TearDown() override { EXPECT_EQ(thing::alive, 0); }
};

TEST_F(handle_table_test, new_table_reads_null_everywhere) {
  dal::handle_table<pthing> t;
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(t.nb_handles(), 0u);
  EXPECT_EQ(t.code_bytes(), 1u);
  for (size_type i : {0u, 1u, 255u, 1000000u, 0xFFFFFFFFu}) EXPECT_FALSE(t[i]) << i;
}

// Every index holds one of `distinct` handles, written in increasing index order, so the
// widest codes come last and every widening must keep the codes written before it.
TEST_F(handle_table_test, distinct_handles_cross_the_code_widths) {
  struct width_case { size_type indices, distinct; unsigned bytes; };
  const width_case cases[] = {
      {100000, 1, 1},     // one handle everywhere, over many blocks
      {1000, 255, 1},     // the most one byte holds
      {1000, 256, 2},     // one more
      {65535, 65535, 2},  // the most two bytes hold
      {70000, 65536, 4},  // one more
      {200000, 70000, 4}, // past it, handles repeating
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.indices) + " indices, " + std::to_string(c.distinct) + " handles");
    std::vector<pthing> things = make_things(c.distinct);
    dal::handle_table<pthing> t;
    for (size_type i = 0; i < c.indices; ++i) t.set(i, things[i % c.distinct]);
    EXPECT_EQ(t.size(), c.indices);
    EXPECT_EQ(t.nb_handles(), c.distinct);
    EXPECT_EQ(t.code_bytes(), c.bytes);
    size_type wrong = 0;
    for (size_type i = 0; i < c.indices; ++i) wrong += t[i] != things[i % c.distinct];
    EXPECT_EQ(wrong, 0u);
    // The table holds each handle once, whatever the number of indices holding it.
    size_type wrong_refs = 0;
    for (const pthing &p : things) wrong_refs += p->refs != 2;
    EXPECT_EQ(wrong_refs, 0u);
    EXPECT_EQ(t.use_count(things[0]), (c.indices + c.distinct - 1) / c.distinct);
    EXPECT_FALSE(t[c.indices]);
  }
}

TEST_F(handle_table_test, a_handle_no_index_holds_is_let_go_and_its_code_reused) {
  dal::handle_table<pthing> t;
  pthing a(new thing(1)), b(new thing(2));
  const thing *raw_a = a.get();
  for (size_type i = 0; i < 10; ++i) t.set(i, i % 2 ? b : a);
  a.reset(); // the table is now the only owner of the first object
  EXPECT_EQ(raw_a->refs, 1);
  EXPECT_EQ(thing::alive, 2);

  struct step { const char *what; size_type index; bool to_b; int alive_after; };
  const step steps[] = {
      {"reassigning 4 of 5 indices keeps it", 0, true, 2},
      {"", 2, true, 2},
      {"", 4, true, 2},
      {"", 6, true, 2},
      {"the last index lets it go", 8, true, 1},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(std::string(s.what) + " index " + std::to_string(s.index));
    t.set(s.index, s.to_b ? b : pthing());
    EXPECT_EQ(thing::alive, s.alive_after);
  }
  EXPECT_EQ(t.nb_handles(), 1u);
  EXPECT_EQ(t.use_count(b), 10u);
  EXPECT_EQ(b->refs, 2);

  // Handles come and go many times over: codes are reused, so one byte still holds them.
  for (int round = 0; round < 1000; ++round) {
    pthing c(new thing(100 + round));
    t.set(3, c);
    t.set(20, c);
    EXPECT_EQ(t[20], c);
    t.set(3, b);
    t.reset(20);
  }
  EXPECT_EQ(thing::alive, 1);
  EXPECT_EQ(t.nb_handles(), 1u);
  EXPECT_EQ(t.code_bytes(), 1u);
}

TEST_F(handle_table_test, null_handles_hold_nothing_and_still_grow_the_table) {
  dal::handle_table<pthing> t;
  pthing a(new thing(1));
  t.set(10, pthing());
  EXPECT_EQ(t.size(), 11u);
  EXPECT_EQ(t.nb_handles(), 0u);
  t.set(3, a);
  t.set(3, a); // the same handle again changes nothing
  EXPECT_EQ(t.use_count(a), 1u);
  EXPECT_EQ(a->refs, 2);
  t.reset(3);
  EXPECT_FALSE(t[3]);
  EXPECT_EQ(a->refs, 1);
  EXPECT_EQ(t.use_count(a), 0u);
  EXPECT_EQ(t.use_count(pthing()), 0u);
}

TEST_F(handle_table_test, growth_in_small_blocks_leaves_unwritten_indices_null) {
  // Blocks of 16 indices: the written indices cross several blocks and skip some.
  dal::handle_table<pthing, 4> t;
  std::vector<pthing> things = make_things(3);
  const size_type written[] = {0, 15, 16, 17, 1000, 4095, 4096, 70000};
  std::map<size_type, pthing> expected;
  for (size_type k = 0; k < sizeof(written) / sizeof(written[0]); ++k) {
    t.set(written[k], things[k % 3]);
    expected[written[k]] = things[k % 3];
    EXPECT_EQ(t.size(), written[k] + 1);
  }
  size_type wrong = 0;
  for (size_type i = 0; i <= 70100; ++i) {
    auto it = expected.find(i);
    wrong += t[i] != (it == expected.end() ? pthing() : it->second);
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(handle_table_test, an_index_out_of_range_changes_nothing) {
  dal::handle_table<pthing> t;
  pthing a(new thing(1));
  const std::string msg = error_of([&] { t.set(dal::handle_table<pthing>::max_index + 1, a); });
  EXPECT_NE(msg.find("out of range"), std::string::npos) << msg;
  EXPECT_EQ(a->refs, 1);
  EXPECT_EQ(t.nb_handles(), 0u);
  EXPECT_EQ(t.size(), 0u);
}

// The same random sequence of writes on the table and on a plain vector of handles: they
// must read the same, and the table must hold exactly one reference per handle in use.
TEST_F(handle_table_test, random_writes_agree_with_one_handle_per_index) {
  struct mix_case { size_type indices, distinct, steps; };
  const mix_case cases[] = {{50, 3, 2000}, {3000, 300, 20000}, {500, 70000, 150000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.distinct) + " handles");
    std::vector<pthing> things = make_things(c.distinct);
    std::vector<pthing> model(c.indices);
    dal::handle_table<pthing> t;
    std::mt19937 gen(12345);
    std::uniform_int_distribution<size_type> idx(0, c.indices - 1), which(0, c.distinct);
    for (size_type s = 0; s < c.steps; ++s) {
      const size_type k = which(gen), i = idx(gen);
      const pthing p = k == c.distinct ? pthing() : things[k]; // now and then a null
      switch (s % 4) {
      case 0:
      case 1:
        t.set(i, p);
        model[i] = p;
        break;
      case 2: {
        const size_type j = idx(gen);
        t.swap_entries(i, j);
        std::swap(model[i], model[j]);
        break;
      }
      default: {
        dal::bit_vector bv;
        for (size_type n = 0; n < 5; ++n) bv.add(idx(gen));
        size_type changed = 0;
        for (size_type n : bv) changed += model[n] != p;
        EXPECT_EQ(t.assign(bv, p), changed);
        for (size_type n : bv) model[n] = p;
      }
      }
    }
    std::map<const thing *, size_type> holders;
    size_type wrong = 0;
    for (size_type i = 0; i < c.indices; ++i) {
      wrong += t[i] != model[i];
      if (model[i]) ++holders[model[i].get()];
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(t.nb_handles(), size_type(holders.size()));
    size_type wrong_refs = 0;
    for (const pthing &p : things) {
      const size_type n = holders.count(p.get()) ? holders[p.get()] : 0;
      wrong_refs += t.use_count(p) != n;
      // Ours, the model's n, and one of the table's when an index holds it.
      wrong_refs += p->refs != int(1 + n + (n ? 1 : 0));
    }
    EXPECT_EQ(wrong_refs, 0u);
  }
}

TEST_F(handle_table_test, copies_hold_their_own_references_and_clear_lets_all_go) {
  std::vector<pthing> things = make_things(300);
  auto t = std::make_unique<dal::handle_table<pthing>>();
  for (size_type i = 0; i < 1000; ++i) t->set(i, things[i % 300]);
  dal::handle_table<pthing> copy(*t);
  t.reset();
  things.resize(1); // the copy is the only owner of the others now
  EXPECT_EQ(thing::alive, 300);
  EXPECT_EQ(copy.code_bytes(), 2u);
  EXPECT_EQ(copy[299]->id, 299);
  EXPECT_EQ(copy[999]->id, 999 % 300);
  copy.set(999, things[0]); // the copy stays writable
  EXPECT_EQ(copy[999], things[0]);
  copy.clear();
  EXPECT_EQ(thing::alive, 1);
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_EQ(copy.code_bytes(), 1u);
  EXPECT_FALSE(copy[0]);
  EXPECT_EQ(things[0]->refs, 1);
}

} // namespace
