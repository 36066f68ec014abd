/*
 * Exercises a table that numbers points and merges those closer than a tolerance proportional to
 * the largest norm it holds. Points go in through add_node or add_distinct_node and are looked up
 * with search_node, so most checks compare the index from one call with the index from another.
 * Indices depend on insertion order and on holes left by removals, which makes the sequence of
 * calls inside a test significant. Tests share no table. Dimension errors are checked by the text
 * that message_of returns.
 */
#include "geometry/bgeot_node_tab.h"

#include "core/lavo_error.h"

#include <gtest/gtest.h>

#include "bgeot_test_util.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace bgeot;
using bgeot_test::message_of;
using bgeot_test::pt;

TEST(BgeotNodeTab, MergesWithinTheRelativeTolerance) {
  struct row { double gap; bool merged; };
  // With a largest norm of about 1, the tolerance is about 10000 x 2^-52 = 2.2e-12. A gap of 1e-13
  // falls below it and merges, 1e-11 exceeds it and makes a second point.
  const row rows[] = {{1e-13, true}, {1e-11, false}, {0, true}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.gap);
    node_tab t(10000);
    size_type a = t.add_node(pt({0.6, 0.8}));
    size_type b = t.add_node(pt({0.6 + r.gap, 0.8}));
    EXPECT_EQ(a == b, r.merged);
    EXPECT_EQ(t.card(), r.merged ? 1u : 2u);
  }
}

TEST(BgeotNodeTab, ToleranceGrowsWithTheLargestNorm) {
  node_tab t(10000);
  t.add_node(pt({1, 0}));
  double e1 = t.tolerance();
  t.add_node(pt({1000, 0}));
  EXPECT_DOUBLE_EQ(t.tolerance(), 1000 * e1);
  t.add_node(pt({1000, 0})); // found: no new point, the tolerance stays
  EXPECT_EQ(t.card(), 2u);
  // The tolerance is now about 2.2e-9, so a gap of 1e-10 merges with point 0. Under the first
  // tolerance, about 2.2e-12, it would have made a new point.
  EXPECT_EQ(t.add_node(pt({1 + 1e-10, 0})), 0u); // merged thanks to the larger tolerance
}

TEST(BgeotNodeTab, HolesAreRefilledAndDimensionsChecked) {
  node_tab t;
  for (int i = 0; i < 5; ++i) t.add_node(pt({double(i), 0}));
  t.sup_node(2);
  t.sup_node(7); // not valid: nothing
  // The hole at 2 is filled before the table grows. The old point (2, 0) is gone, so adding it
  // again takes the next fresh index, 5.
  EXPECT_EQ(t.add_node(pt({9, 9})), 2u);
  EXPECT_EQ(t.add_node(pt({2, 0})), 5u);
  EXPECT_EQ(message_of([&] { t.add_node(pt({1, 2, 3})); }), "Nodes should have the same dimension");
  EXPECT_EQ(message_of([&] { t.search_node(pt({1, 2, 3})); }), "dimensions mismatch");
}

TEST(BgeotNodeTab, SearchWithinARadius) {
  node_tab t;
  // An empty table has no dimension to compare with, so a search answers none instead of raising
  // the mismatch error.
  EXPECT_EQ(t.search_node(pt({0, 0})), node_tab::none);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) t.add_node(pt({0.1 * i, 0.1 * j}));
  EXPECT_EQ(t.search_node(pt({0.33, 0.41})), node_tab::none);
  // The point (0.3, 0.4) lies sqrt(0.03^2 + 0.01^2) = 0.032 away, inside the radius. The next
  // nearest, (0.4, 0.4), is 0.071 away, so just one point qualifies.
  size_type k = t.search_node(pt({0.33, 0.41}), 0.05);
  ASSERT_NE(k, node_tab::none);
  EXPECT_NEAR(t[k][0], 0.3, 1e-12);
  EXPECT_NEAR(t[k][1], 0.4, 1e-12);
}

TEST(BgeotNodeTab, WideRadiusSearchGivesTheNearestPoint) {
  // The ball covers far more grid cells than there are points, and many points.
  node_tab t;
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j) t.add_node(pt({0.01 * i, 0.01 * j}));
  // The nearest point, (0.20, 0.21), is sqrt(0.004^2 + 0.003^2) = 0.005 away. Radius 0.5 takes in
  // many candidates that must be ranked, while 0.006 leaves only this one, as (0.21, 0.21) is
  // 0.0067 away. The radius 0.004 used below falls just short of it.
  for (double radius : {0.5, 0.006}) {
    SCOPED_TRACE(radius);
    size_type k = t.search_node(pt({0.204, 0.207}), radius);
    ASSERT_NE(k, node_tab::none);
    EXPECT_NEAR(t[k][0], 0.20, 1e-12);
    EXPECT_NEAR(t[k][1], 0.21, 1e-12);
  }
  EXPECT_EQ(t.search_node(pt({5, 5}), 0.5), node_tab::none);
  EXPECT_EQ(t.search_node(pt({0.204, 0.207}), 0.004), node_tab::none);
}

TEST(BgeotNodeTab, LatticeWithDuplicatesKeepsOneIndexPerPoint) {
  node_tab t;
  std::vector<size_type> first;
  // The first pass records the indices, the second must get them back. Points are pushed with k
  // running fastest, hence the position (i * 12 + j) * 12 + k.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 12; ++j)
        for (int k = 0; k < 12; ++k) {
          size_type id = t.add_node(pt({i / 11.0, j / 11.0, k / 11.0}));
          if (pass == 0) first.push_back(id);
          else EXPECT_EQ(id, first[size_type((i * 12 + j) * 12 + k)]);
        }
  EXPECT_EQ(t.card(), 12u * 12u * 12u);
}

// The nearest earlier point closer than eps to P (lowest index among equally near
// ones), by comparing with every point: what add_node must find.
size_type brute_force_match(const std::vector<base_node> &pts, const base_node &P, double eps) {
  size_type best = node_tab::none;
  double best_d2 = 0;
  for (size_type i = 0; i < pts.size(); ++i) {
    double d2 = 0;
    for (size_type k = 0; k < P.size(); ++k) d2 += (pts[i][k] - P[k]) * (pts[i][k] - P[k]);
    // The strict comparison with best_d2 keeps the lowest index on a tie, and a point at exactly
    // eps does not match.
    if (d2 < eps * eps && (best == node_tab::none || d2 < best_d2)) {
      best = i;
      best_d2 = d2;
    }
  }
  return best;
}

TEST(BgeotNodeTab, HashedGridFindsTheSameDuplicatesAsAFullComparison) {
  // Each case: base points, then probes at offsets given in units of the tolerance of a
  // unit cloud (eps1 = 10000 x 2^-52); every point and probe is scaled by `scale`. Dyadic
  // base points sit exactly on cell sides of the grid (its side is a power of two).
  const double eps1 = 10000 * std::numeric_limits<double>::epsilon();
  struct row {
    const char *name;
    double scale;
    std::vector<std::vector<double>> base;
    std::vector<std::vector<double>> offsets;
  };
  // Lengths straddle 1: 0.99 and (-0.7, -0.7, 0) fall just inside the tolerance, 1.01 and (-0.6,
  // 0.6, 0.6), of length 1.04, just outside. Both signs are used so that probes cross cell sides
  // in either direction.
  const std::vector<std::vector<double>> around = {
      {0, 0, 0},      {0.4, 0, 0},    {-0.4, 0, 0},     {0, 0.99, 0},    {0, -0.99, 0},  {0, 0, 1.01},
      {0, 0, -1.01},  {0.5, 0.5, 0.5}, {-0.6, 0.6, 0.6}, {1.5, 0, 0},     {-0.7, -0.7, 0}, {0.3, -0.3, 0.3},
      {1e-3, 0, 0},   {-1e-3, 1e-3, 0}};
  // In "near-equal pairs" the third point has norm 1.1, so the tolerance reaches 1.1 eps1 and the
  // pair, 1.5 eps1 apart, stays separate. The probe at offset 0.4 from the first is 0.44 eps1 from
  // it and 1.06 eps1 from the second: both are within reach and the nearer must win. In "mixed
  // sizes" the norm 1e6 gives a tolerance of 2.2e-6, so (1e-9, 0, 0) merges with the origin.
  const row rows[] = {
      {"cell sides", 1, {{0, 0, 0}, {0.5, 0.5, 0.5}, {0.25, -0.5, 1}, {-1, 0.125, 0.75}, {1, 1, 1}}, around},
      {"near-equal pairs", 1, {{0.3, 0.7, 0.1}, {0.3 + 1.5 * eps1, 0.7, 0.1}, {0.6, 0.2, 0.9}}, around},
      // Norms stay finite: an overflowing norm makes the tolerance infinite.
      {"huge", 1e150, {{1, 2, 3}, {-0.5, 0.5, 0}, {0.001, 0, 0}}, around},
      {"tiny", 1e-200, {{1, 2, 3}, {-0.5, 0.5, 0}, {0, 0, 0}}, around},
      {"mixed sizes", 1, {{1e6, 0, 0}, {0, 0, 0}, {1e-9, 0, 0}, {0.5, 1e-7, 0}}, around},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    node_tab t(10000);
    // Mirrors the table: nothing is removed, so a point's position here equals its index there.
    // Unmatched probes are stored too and become candidates for later ones.
    std::vector<base_node> stored;
    auto add_checked = [&](const base_node &P) {
      const size_type id = t.add_node(P);
      // The tolerance is read after add_node because a new point with a larger norm raises it.
      const size_type expected = brute_force_match(stored, P, t.tolerance());
      if (expected == node_tab::none) {
        EXPECT_EQ(id, stored.size());
        stored.push_back(P);
      } else {
        EXPECT_EQ(id, expected);
      }
      EXPECT_EQ(t.search_node(P), id);
    };
    for (const auto &b : r.base) add_checked(pt({r.scale * b[0], r.scale * b[1], r.scale * b[2]}));
    // The tolerance of the probes is the one the base set reached: offsets are scaled to it.
    const double eps = t.tolerance();
    for (const auto &b : r.base)
      for (const auto &o : r.offsets) {
        base_node P = pt({r.scale * b[0], r.scale * b[1], r.scale * b[2]});
        for (size_type k = 0; k < 3; ++k) P[k] += o[k] * eps;
        add_checked(P);
      }
    EXPECT_EQ(t.card(), stored.size());
  }
}

TEST(BgeotNodeTab, DistinctPointsAddedWithoutSearchAreFoundLater) {
  for (bool grid_first : {false, true}) {
    SCOPED_TRACE(grid_first);
    node_tab t;
    t.add_node(pt({0, 1}));
    if (grid_first) t.search_node(pt({0, 1}));  // builds the grid before the distinct additions
    // add_distinct_node takes the caller's word that the point is new. Neighbours here are 0.028
    // apart, far beyond the tolerance, so the promise holds.
    for (int i = 1; i < 50; ++i) EXPECT_EQ(t.add_distinct_node(pt({0.02 * i, 1.0 - 0.02 * i})), size_type(i));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(t.add_node(pt({0.02 * i, 1.0 - 0.02 * i})), size_type(i));
    EXPECT_EQ(t.card(), 50u);
    EXPECT_EQ(message_of([&] { t.add_distinct_node(pt({1, 2, 3})); }), "Nodes should have the same dimension");
  }
}

TEST(BgeotNodeTab, RemovedAndSwappedPointsLeaveTheGridConsistent) {
  node_tab t;
  for (int i = 0; i < 20; ++i) t.add_node(pt({double(i), 0.5 * i}));
  t.sup_node(3);
  EXPECT_EQ(t.search_node(pt({3, 1.5})), node_tab::none);
  // Swapping with a hole moves the hole: index 3 now holds (5, 2.5) and index 5 is free, which is
  // why re-adding (3, 1.5) below returns 5.
  t.swap_points(5, 3);  // 5 moves to the hole
  EXPECT_EQ(t.search_node(pt({5, 2.5})), 3u);
  EXPECT_EQ(t.search_node(pt({4, 2})), 4u);
  EXPECT_EQ(t.add_node(pt({3, 1.5})), 5u);
}

TEST(BgeotNodeTab, SwapTranslateTransform) {
  node_tab t;
  t.add_node(pt({0, 0}));
  t.add_node(pt({1, 0}));
  t.swap_points(0, 1);
  EXPECT_EQ(t[0][0], 1.0);
  EXPECT_EQ(t.add_node(pt({0, 0})), 1u);

  base_small_vector v = pt({1, 1});
  t.translation(v);
  // Point 0 was (1, 0) after the swap and has moved by (1, 1). The search must use the new
  // coordinates, so a grid built before the move cannot be reused as it was.
  EXPECT_EQ(t.search_node(pt({2, 1})), 0u);

  // The matrix has one column per old coordinate and one row per new one: (2, 1) becomes (2, 1, 2
  // x 2) = (2, 1, 4).
  base_matrix M(3, 2);
  M(0, 0) = 1;
  M(1, 1) = 1;
  M(2, 0) = 2;
  t.transformation(M);
  EXPECT_EQ(t.dim(), 3u);
  EXPECT_EQ(t.search_node(pt({2, 1, 4})), 0u);
  // The table is now 3-D, so two columns no longer fit. The 0 x 3 matrix has the right columns but
  // would leave points without coordinates, and is refused as well.
  base_matrix bad(2, 2);
  EXPECT_EQ(message_of([&] { t.transformation(bad); }), "invalid dimensions for the transformation matrix");
  EXPECT_EQ(message_of([&] { t.transformation(base_matrix(0, 3)); }),
            "invalid dimensions for the transformation matrix");
}

TEST(BgeotNodeTab, CopiesAnswerLikeTheSource) {
  node_tab t;
  for (int i = 0; i < 30; ++i) t.add_node(pt({std::sin(i), std::cos(3.0 * i)}));
  node_tab c(t), d;
  d = t;
  for (int i = 0; i < 30; ++i) {
    base_node p = pt({std::sin(i), std::cos(3.0 * i)});
    EXPECT_EQ(c.search_node(p), t.search_node(p));
    EXPECT_EQ(d.add_node(p), t.search_node(p));
  }
  t.clear();
  EXPECT_EQ(t.card(), 0u);
  // Clearing also forgets the dimension: a 3-D point is accepted after 2-D ones, and numbering
  // restarts at 0.
  EXPECT_EQ(t.add_node(pt({5, 5, 5})), 0u);
}

TEST(BgeotNodeTab, EmptiedTableTakesANewDimension) {
  // A grid built for 3-D points must not serve the points of another dimension once
  // every node has been removed.
  node_tab t;
  size_type a = t.add_node(pt({1, 2, 3})), b = t.add_node(pt({-4, 5, 0.5}));
  EXPECT_EQ(t.search_node(pt({1, 2, 3})), a);
  t.sup_node(a);
  t.sup_node(b);
  ASSERT_EQ(t.card(), 0u);

  struct row { std::vector<std::vector<double>> pts; };
  // The dimensions run 3, 1, 5, 2, so the table both shrinks and grows its dimension between
  // fillings.
  const row rows[] = {
      {{{0}, {0.5}, {-3}, {7}, {0.25}, {2}}},
      {{{1, 0, 0, 0, 0}, {1, 0, 0, 0, 1}, {1, 0, 0, 1, 0}, {1, 0, 1, 0, 0}, {1, 1, 0, 0, 0}}},
      {{{0, 1}, {0, 2}, {0, 3}, {3, 0}}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.pts[0].size());
    std::vector<size_type> ids;
    for (const auto &p : r.pts) {
      base_node P(p.size());
      for (size_type k = 0; k < p.size(); ++k) P[k] = p[k];
      // Indices are recorded rather than assumed, since the order in which freed places are
      // refilled is not what this test checks.
      ids.push_back(t.add_node(P));
    }
    EXPECT_EQ(t.dim(), r.pts[0].size());
    EXPECT_EQ(t.card(), r.pts.size()); // no false merges
    for (size_type j = 0; j < r.pts.size(); ++j) {
      base_node P(r.pts[j].size());
      for (size_type k = 0; k < P.size(); ++k) P[k] = r.pts[j][k];
      EXPECT_EQ(t.search_node(P), ids[j]);
      EXPECT_EQ(t.add_node(P), ids[j]);
      base_node Q = P;
      Q[Q.size() - 1] += 0.1;
      EXPECT_EQ(t.search_node(Q), node_tab::none);
    }
    // Each row must leave the table empty, otherwise the next one would fail the dimension check.
    for (size_type id : ids) t.sup_node(id);
    ASSERT_EQ(t.card(), 0u);
  }
}
