/*
 * Checks box queries on a k-d tree against a plain scan of the same points. Adding points only
 * stores them; a query on a non-empty set builds the tree, and adding another point drops it
 * again. Random, repeated and aligned points are used because the last two make splitting hard.
 */
#include "geometry/bgeot_kdtree.h"

#include "core/core_error.h"

#include <gtest/gtest.h>

#include "bgeot_test_util.h"

#include <algorithm>
#include <random>

using namespace bgeot;
using bgeot_test::message_of;
using bgeot_test::pt;

namespace {

// Queries return points in the order of the tree, so the numbers are sorted before they are
// compared.
std::vector<size_type> ids(const kdtree_tab_type &t) {
  std::vector<size_type> r;
  for (const auto &p : t) r.push_back(p.i);
  std::sort(r.begin(), r.end());
  return r;
}

bool in_box(const base_node &p, const base_node &lo, const base_node &hi) {
  for (size_type k = 0; k < p.size(); ++k)
    if (p[k] < lo[k] || p[k] > hi[k]) return false;
  return true;
}

} // namespace

TEST(BgeotKdtree, QueriesMatchBruteForce) {
  std::mt19937 g(1);
  std::uniform_real_distribution<double> u(0, 1);
  struct row { size_type n, dim; bool lattice; };
  const row rows[] = {{5, 2, false}, {300, 2, false}, {2000, 3, false}, {1000, 3, true}, {64, 1, true}};
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.n << " points in dimension " << r.dim);
    kdtree t;
    std::vector<base_node> pts;
    for (size_type i = 0; i < r.n; ++i) {
      base_node p(r.dim);
      // The lattice takes the octal digits of i as coordinates: i = 83 = 64 + 2 * 8 + 3 gives
      // (3/7, 2/7, 1/7). With 1000 points in dimension 3 there are 512 distinct positions, so
      // numbers from 512 on repeat earlier points.
      for (size_type k = 0; k < r.dim; ++k) p[k] = r.lattice ? double((i >> (3 * k)) & 7u) / 7 : u(g);
      pts.push_back(p);
      // Numbers are given in the order of insertion, from 0, which lets them index pts in the scan
      // below.
      EXPECT_EQ(t.add_point(p), i);
    }
    for (int q = 0; q < 20; ++q) {
      base_node lo(r.dim), hi(r.dim);
      for (size_type k = 0; k < r.dim; ++k) {
        double a = u(g), b = u(g);
        lo[k] = std::min(a, b);
        hi[k] = std::max(a, b);
      }
      kdtree_tab_type res;
      t.points_in_box(res, lo, hi);
      std::vector<size_type> expect;
      for (size_type i = 0; i < r.n; ++i)
        if (in_box(pts[i], lo, hi)) expect.push_back(i);
      EXPECT_EQ(ids(res), expect);
    }
  }
}

TEST(BgeotKdtree, EdgeCases) {
  kdtree t;
  kdtree_tab_type res;
  t.points_in_box(res, pt({0, 0}), pt({1, 1}));
  EXPECT_TRUE(res.empty());
  // A query on an empty set answers without building a tree.
  EXPECT_FALSE(t.has_tree());

  // Identical points cannot be split along any coordinate: one leaf, all found.
  for (int i = 0; i < 100; ++i) t.add_point(pt({0.5, 0.5, 0.5}));
  t.points_in_box(res, pt({0.5, 0.5, 0.5}), pt({0.5, 0.5, 0.5})); // bounds are inclusive
  EXPECT_EQ(res.size(), 100u);
  t.points_in_box(res, pt({0, 1, 0}), pt({1, 0, 1})); // min > max on one coordinate
  // The result array still held 100 points, so a query that finds nothing must also empty it.
  EXPECT_TRUE(res.empty());

  // Points sharing a coordinate force retried splits.
  kdtree s;
  for (int i = 0; i < 200; ++i) s.add_point(pt({0.25, double(i % 7), double(i)}));
  s.points_in_box(res, pt({0, 3, 10}), pt({1, 3, 60}));
  EXPECT_EQ(res.size(), 8u); // i = 10, 17, ..., 59

  // A point added after a query is seen by the next one.
  s.add_point_with_id(pt({0.25, 3, 11.5}), 999);
  // The addition discards the tree, since a tree kept from before would miss the new point.
  EXPECT_FALSE(s.has_tree());
  s.points_in_box(res, pt({0, 3, 11.2}), pt({1, 3, 11.8}));
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0].i, 999u);
  // The first point fixed the dimension at 3, so a point with two coordinates is refused.
  EXPECT_THROW(s.add_point(pt({1, 2})), lavo::lavo_error);
}
