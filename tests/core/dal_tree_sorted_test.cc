/*
 * Checks a sorted table kept as a balanced binary tree, whose elements keep the slot number of
 * their insertion. Some tests add keys in various orders, then walk the tree from its root to
 * compare stored balances with measured heights and to read the elements in sorted order. Others
 * look at search paths, repeated elements, the number of comparisons and the state after clearing.
 */
#include "core/dal_tree_sorted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace {

using dal::size_type;
// The largest value of the type marks a missing node or a failed search.
const size_type none = size_type(-1);

// Walks the tree: checks that every stored balance is the height difference of the node's
// subtrees and within -1..1, and collects the in-order sequence of slots.
template <class TREE>
int check_subtree(const TREE &t, size_type n, std::vector<size_type> &order) {
  if (n == none) return 0;
  int hl = check_subtree(t, t.left(n), order);
  order.push_back(n);
  int hr = check_subtree(t, t.right(n), order);
  EXPECT_EQ(t.balance_of(n), hr - hl) << "node " << n;
  EXPECT_LE(std::abs(hr - hl), 1) << "node " << n;
  return 1 + std::max(hl, hr);
}

template <class TREE> int check_tree(const TREE &t, std::vector<size_type> &order) {
  order.clear();
  return check_subtree(t, t.root(), order);
}

TEST(dynamic_tree_sorted, balanced_for_any_insertion_order) {
  std::vector<int> ascending(1000);
  for (int i = 0; i < 1000; ++i) ascending[size_t(i)] = i + 1;
  std::vector<int> descending(ascending.rbegin(), ascending.rend());
  std::vector<int> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(12345));
  // Takes keys from both ends in turn, 1, 1000, 2, 999 and so on to 500, 501; from the third on,
  // each key falls between the two before it.
  std::vector<int> zigzag;
  for (int i = 0; i < 500; ++i) {
    zigzag.push_back(i + 1);
    zigzag.push_back(1000 - i);
  }
  const std::pair<const char *, std::vector<int>> orders[] = {
      {"ascending", ascending}, {"descending", descending},
      {"shuffled", shuffled},   {"zigzag", zigzag}};
  for (const auto &o : orders) {
    SCOPED_TRACE(o.first);
    dal::dynamic_tree_sorted<int> t;
    for (int k : o.second) t.add(k);
    EXPECT_EQ(t.card(), 1000u);
    std::vector<size_type> order;
    int height = check_tree(t, order);
    // With balances within -1..1 a tree of height 15 needs at least 1596 nodes, so 1000 nodes stay
    // below it.
    EXPECT_LE(height, 15);
    ASSERT_EQ(order.size(), 1000u);
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(t[order[i]], int(i) + 1);
    for (size_t i = 0; i < o.second.size(); ++i) EXPECT_EQ(t.search(o.second[i]), size_type(i));
    EXPECT_EQ(t.search(0), none);
    EXPECT_EQ(t.search(1001), none);
  }
}

TEST(dynamic_tree_sorted, find_path_ends_at_the_element_or_where_it_belongs) {
  dal::dynamic_tree_sorted<int> t;
  dal::tree_path p;
  // In an empty tree the path has one entry, the empty place where the root would go.
  t.find_path(5, p);
  EXPECT_EQ(p.depth, 1u);
  EXPECT_EQ(p.last(), none);
  for (int k : {20, 10, 30}) t.add(k);
  t.find_path(30, p);
  EXPECT_EQ(p.depth, 2u);
  EXPECT_EQ(p.node[0], t.root());
  EXPECT_EQ(p.dir[0], 1);
  EXPECT_EQ(p.last(), 2u);
  // 15 goes left from 20 and right from 10 (slot 1) into an empty place, so the path has three
  // entries.
  t.find_path(15, p);
  EXPECT_EQ(p.depth, 3u);
  EXPECT_EQ(p.node[1], 1u);
  EXPECT_EQ(p.dir[1], 1);
  EXPECT_EQ(p.last(), none);
}

TEST(dynamic_tree_sorted, add_norepeat_finds_or_adds) {
  dal::dynamic_tree_sorted<std::pair<size_type, size_type>> t;
  bool present = true;
  EXPECT_EQ(t.add_norepeat({1, 2}, present), 0u);
  EXPECT_FALSE(present);
  EXPECT_EQ(t.add_norepeat({0, 7}, present), 1u);
  EXPECT_EQ(t.add_norepeat({1, 2}, present), 0u);
  EXPECT_TRUE(present);
  EXPECT_EQ(t.add_norepeat({1, 3}), 2u);
  EXPECT_EQ(t.card(), 3u);
  EXPECT_EQ(t.search({0, 7}), 1u);
  EXPECT_EQ(t.search({7, 0}), none);
}

// Records equal under the order: the tag tells them apart.
struct tagged { int key, tag; };
struct by_key {
  int operator()(const tagged &a, const tagged &b) const {
    return a.key < b.key ? -1 : (a.key > b.key ? 1 : 0);
  }
};

TEST(dynamic_tree_sorted, repeated_element_goes_before_its_equals) {
  dal::dynamic_tree_sorted<tagged, by_key> t;
  const tagged input[] = {{5, 0}, {3, 1}, {5, 2}, {8, 3}, {5, 4}, {3, 5}, {5, 6}};
  for (const tagged &r : input) t.add(r);
  std::vector<size_type> order;
  check_tree(t, order);
  // Key 3 gives tags 5, 1, then key 5 gives 6, 4, 2, 0 and key 8 gives 3.
  std::vector<int> tags;
  for (size_type i : order) tags.push_back(t[i].tag);
  // Slots follow insertion order; within equal keys the latest comes first.
  EXPECT_EQ(tags, (std::vector<int>{5, 1, 6, 4, 2, 0, 3}));
  for (size_type i = 0; i < 7; ++i) EXPECT_EQ(t[i].tag, int(i));
}

// An order whose state changes while it compares, as some point orders do.
struct counting_order {
  int *count;
  // Not const, so the tree has to call it on an order it may modify.
  int operator()(int a, int b) {
    ++*count;
    return a < b ? -1 : (a > b ? 1 : 0);
  }
};

TEST(dynamic_tree_sorted, searches_use_the_tree_not_a_scan) {
  int count = 0;
  dal::dynamic_tree_sorted<int, counting_order> t(counting_order{&count});
  for (int k = 0; k < 4096; ++k) t.add(k);
  count = 0;
  EXPECT_EQ(t.search(1234), 1234u);
  // 4096 balanced nodes have at most 16 levels, so 20 leaves a little room, while a scan from slot
  // 0 would need over a thousand comparisons.
  EXPECT_LE(count, 20);
}

TEST(dynamic_tree_sorted, clear_empties_the_table) {
  dal::dynamic_tree_sorted<int> t;
  for (int k = 0; k < 50; ++k) t.add(k);
  t.clear();
  EXPECT_EQ(t.card(), 0u);
  EXPECT_EQ(t.root(), none);
  EXPECT_EQ(t.search(3), none);
  // Slot numbers start again at 0 after clearing.
  EXPECT_EQ(t.add(3), 0u);
  EXPECT_EQ(t.search(3), 0u);
}

TEST(dynamic_tree_sorted, accessors_beyond_the_nodes_read_as_leaf) {
  dal::dynamic_tree_sorted<int> t;
  t.add(1);
  // An index far past the single node must read as a node without children.
  EXPECT_EQ(t.left(100000), none);
  EXPECT_EQ(t.right(100000), none);
  EXPECT_EQ(t.balance_of(100000), 0);
}

} // namespace
