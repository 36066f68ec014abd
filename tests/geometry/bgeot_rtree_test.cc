/*
 * Builds trees of 2-D boxes and compares the answers of their point and box queries with a linear
 * scan or with ids worked out by hand. The random test relies on boxes added without an id being
 * numbered from 0 in insertion order, so that a tree id is also an index into the parallel list of
 * boxes. Point queries fill a set of box pointers from which the ids are taken, while box queries
 * write ids straight into a vector.
 */
#include "geometry/bgeot_rtree.h"

#include <gtest/gtest.h>

#include "bgeot_test_util.h"

#include <algorithm>
#include <random>

using namespace bgeot;
using bgeot_test::pt;

namespace {

bool in_box(const base_node &p, const base_node &lo, const base_node &hi) {
  // Both bounds are inclusive, so a point on a face counts as inside.
  for (size_type k = 0; k < p.size(); ++k)
    if (p[k] < lo[k] || p[k] > hi[k]) return false;
  return true;
}

} // namespace

TEST(BgeotRtree, QueriesMatchBruteForce) {
  std::mt19937 g(2);
  std::uniform_real_distribution<double> u(0, 1);
  rtree t;
  std::vector<std::pair<base_node, base_node>> boxes;
  for (int i = 0; i < 400; ++i) {
    base_node lo(2), hi(2);
    for (int k = 0; k < 2; ++k) {
      lo[k] = u(g);
      hi[k] = lo[k] + 0.1 * u(g);
    }
    if (i % 10 == 0) hi[0] = lo[0]; // flat boxes too
    boxes.push_back({lo, hi});
    t.add_box(lo, hi);
  }
  for (int q = 0; q < 50; ++q) {
    base_node p = pt({u(g), u(g)});
    rtree::pbox_set found;
    t.find_boxes_at_point(p, found);
    std::vector<size_type> got, expect;
    for (const box_index *b : found) got.push_back(b->id);
    // Puts the ids in the ascending order in which the scan below builds its list.
    std::sort(got.begin(), got.end());
    for (size_type i = 0; i < boxes.size(); ++i)
      if (in_box(p, boxes[i].first, boxes[i].second)) expect.push_back(i);
    EXPECT_EQ(got, expect);

    base_node lo = pt({u(g), u(g)}), hi = lo + pt({0.05, 0.2});
    std::vector<size_type> inter;
    t.find_intersecting_boxes(lo, hi, inter);
    expect.clear();
    for (size_type i = 0; i < boxes.size(); ++i) {
      bool x = true;
      // Closed intervals overlap when each starts no later than the other ends, so boxes that
      // merely touch count.
      for (int k = 0; k < 2; ++k) x = x && boxes[i].first[k] <= hi[k] && lo[k] <= boxes[i].second[k];
      if (x) expect.push_back(i);
    }
    // Compared without sorting: the query itself has to deliver ascending ids.
    EXPECT_EQ(inter, expect);
  }
}

TEST(BgeotRtree, EdgeCases) {
  rtree t;
  rtree::pbox_set s;
  t.find_boxes_at_point(pt({0, 0}), s);
  EXPECT_TRUE(s.empty());
  for (int i = 0; i < 12; ++i) t.add_box(pt({double(i), 0}), pt({i + 1.0, 1}));
  t.find_boxes_at_point(pt({3, 0.5}), s); // on the shared face of boxes 2 and 3
  std::vector<size_type> got;
  for (const box_index *b : s) got.push_back(b->id);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<size_type>{2, 3}));
  // A box added after the first query is found.
  t.add_box(pt({2.5, 0.2}), pt({2.7, 0.3}), 77);
  std::vector<size_type> ids;
  t.find_intersecting_boxes(pt({2.6, 0.25}), pt({2.6, 0.25}), ids);
  EXPECT_EQ(ids, (std::vector<size_type>{2, 77}));
  t.clear();
  // ids still holds 2 and 77 here, so the query has to empty its target as well as find nothing.
  t.find_intersecting_boxes(pt({0, 0}), pt({9, 9}), ids);
  EXPECT_TRUE(ids.empty());
}

// Callers take the first box found (the convex holding a point on a face): the boxes come
// out by id, not by where the tree stored them.
TEST(BgeotRtree, BoxesFoundComeOutByIdWhateverTheirPlace) {
  rtree t;
  for (size_type id : {9, 4, 7}) t.add_box(pt({0, 0}), pt({1, 1}), id);
  rtree::pbox_set s;
  t.find_boxes_at_point(pt({0.5, 0.5}), s);
  std::vector<size_type> got;
  for (const box_index *b : s) got.push_back(b->id);
  EXPECT_EQ(got, (std::vector<size_type>{4, 7, 9}));
}
