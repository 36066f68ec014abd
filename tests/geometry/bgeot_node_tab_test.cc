#include "geometry/bgeot_node_tab.h"

#include "core/bgeot_vector_ops.h"
#include "core/core_error.h"

#include <gtest/gtest.h>

#include "bgeot_test_util.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace bgeot;
using bgeot_test::message_of;
using bgeot_test::pt;

TEST(BgeotNodeTab, MergesWithinTheRelativeTolerance) {
  struct row { double gap; bool merged; };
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
  EXPECT_EQ(t.add_node(pt({1 + 1e-10, 0})), 0u); // merged thanks to the larger tolerance
}

TEST(BgeotNodeTab, ToleranceOfHugePointsDoesNotOverflow) {
  // The squares of these norms pass the largest double: the tolerance, and distances
  // near it, must still be finite and exact enough to keep distinct points apart.
  const double prec = 10000 * std::numeric_limits<double>::epsilon();
  struct row {
    const char *name;
    std::vector<std::vector<double>> pts;
    std::vector<size_type> ids;
    double tolerance;
  };
  const row rows[] = {
      {"one far point", {{1e160, 0}, {0, 0}, {3e148, 0}, {1e150, 0}, {1e153, 0}}, {0, 1, 2, 3, 4}, prec * 1e160},
      // Within 3.1e296 of each other, points near the largest doubles merge.
      {"near the largest doubles",
       {{1e308, 1e308}, {0, 0}, {1e297, 0}, {0, 1e297}, {1e150, 0}, {1e308, 1e308 - 1e296}},
       {0, 1, 2, 3, 1, 0},
       prec * std::sqrt(2.0) * 1e308},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    node_tab t(10000);
    for (size_type j = 0; j < r.pts.size(); ++j)
      EXPECT_EQ(t.add_node(pt({r.pts[j][0], r.pts[j][1]})), r.ids[j]) << j;
    EXPECT_NEAR(t.tolerance() / r.tolerance, 1, 1e-14);
  }
}

TEST(BgeotNodeTab, NonFiniteCoordinatesAreRefusedAndChangeNothing) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  base_matrix overflow(2, 2);
  overflow(0, 0) = 1e300;
  overflow(1, 1) = 1;
  struct row {
    const char *name;
    std::function<void(node_tab &)> op;
    const char *message;
  };
  const row rows[] = {
      {"add inf", [&](node_tab &t) { t.add_node(pt({inf, 0})); }, "non-finite coordinate"},
      {"add -inf", [&](node_tab &t) { t.add_node(pt({0, -inf})); }, "non-finite coordinate"},
      {"add NaN", [&](node_tab &t) { t.add_node(pt({nan, 0})); }, "non-finite coordinate"},
      {"add distinct NaN", [&](node_tab &t) { t.add_distinct_node(pt({0.5, nan})); }, "non-finite coordinate"},
      {"add distinct NaN in place", [&](node_tab &t) { t.add_distinct_node_in_place(2, [&](base_node &P) { P[1] = nan; }); },
       "non-finite coordinate"},
      {"add distinct in place of another dimension", [&](node_tab &t) { t.add_distinct_node_in_place(3, [](base_node &) {}); },
       "Nodes should have the same dimension"},
      {"move one to NaN",
       [&](node_tab &t) { t.move_nodes([&](size_type i, base_node &P) { if (i == 3) P[1] = nan; else P[0] += 5; }); },
       "non-finite coordinate"},
      {"move out of range", [&](node_tab &t) { t.move_nodes([](size_type, base_node &P) { P[0] *= 1e308; }); },
       "non-finite coordinate"},
      {"move resizing", [&](node_tab &t) { t.move_nodes([](size_type, base_node &P) { P.resize(3); }); },
       "moved nodes must keep their dimension"},
      {"translation by inf", [&](node_tab &t) { t.translation(pt({inf, 0})); }, "non-finite coordinate"},
      {"transformation overflowing", [&](node_tab &t) { t.transformation(overflow); }, "non-finite coordinate"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    node_tab t;
    for (int i = 0; i < 5; ++i) t.add_node(pt({1e10 * i, 0.25 * i}));
    const double eps = t.tolerance();
    EXPECT_EQ(message_of([&] { r.op(t); }), r.message);
    EXPECT_EQ(t.card(), 5u);
    EXPECT_EQ(t.dim(), 2u);
    EXPECT_EQ(t.tolerance(), eps);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(t[size_type(i)][0], 1e10 * i);
      EXPECT_EQ(t[size_type(i)][1], 0.25 * i);
      EXPECT_EQ(t.search_node(pt({1e10 * i, 0.25 * i})), size_type(i));
    }
    EXPECT_EQ(t.add_node(pt({1, 1})), 5u);
  }
}

// The moves write into the table's own points: a copy of a point taken before, or one the
// move keeps of what it is given, still reads the coordinates it had, and a point the move
// replaces by another vector is taken as well.
TEST(BgeotNodeTab, MovesLeaveCopiesOfPointsAlone) {
  node_tab t;
  for (int i = 0; i < 4; ++i) t.add_node(pt({double(i), 1}));
  const base_node held = t[1];
  std::vector<base_node> given, moved;
  t.move_nodes([&](size_type i, base_node &P) {
    given.push_back(P);
    P[0] += 10;
    moved.push_back(P);
    if (i == 2) P = pt({7, 7});
  });
  EXPECT_EQ(held, pt({1, 1}));
  ASSERT_EQ(given.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(given[std::size_t(i)], pt({double(i), 1}));
    EXPECT_EQ(moved[std::size_t(i)], pt({10.0 + i, 1}));
    EXPECT_EQ(t[size_type(i)], i == 2 ? pt({7, 7}) : pt({10.0 + i, 1}));
  }
  EXPECT_EQ(t.search_node(pt({7, 7})), 2u);
  EXPECT_EQ(t.search_node(pt({1, 1})), size_type(-1));
}

TEST(BgeotNodeTab, MovedPointsCarryTheTolerance) {
  // A 3 x 3 grid of the unit square moved to P -> scale P + shift by each way of moving
  // points: the tolerance becomes that of the moved cloud (prec x its largest norm), so
  // points closer than it merge and points farther stay apart, at any scale.
  const double prec = 10000 * std::numeric_limits<double>::epsilon();
  struct row {
    const char *name;
    double scale, shift;
    std::function<void(node_tab &, double, double)> move;
  };
  const auto by_move = [](node_tab &t, double a, double b) {
    t.move_nodes([a, b](size_type, base_node &P) {
      for (size_type k = 0; k < P.size(); ++k) P[k] = a * P[k] + b;
    });
  };
  const auto by_matrix = [](node_tab &t, double a, double b) {
    base_matrix M(2, 2);
    M(0, 0) = M(1, 1) = a;
    t.transformation(M);
    if (b != 0) t.translation(pt({b, b}));
  };
  const row rows[] = {
      {"move: shrunk", 1e-12, 0, by_move},     {"move: far", 1, 1e6, by_move},
      {"move: grown", 1e12, 0, by_move},       {"transformation: shrunk", 1e-12, 0, by_matrix},
      {"translation: far", 1, 1e6, by_matrix},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    node_tab t(10000);
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) t.add_node(pt({0.5 * i, 0.5 * j}));
    r.move(t, r.scale, r.shift);
    const double far = r.scale + r.shift, eps = prec * std::sqrt(2.0) * far;
    EXPECT_NEAR(t.tolerance() / eps, 1, 1e-12);
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        const base_node P = pt({r.scale * 0.5 * i + r.shift, r.scale * 0.5 * j + r.shift});
        EXPECT_EQ(t.search_node(P), size_type(3 * j + i));
        EXPECT_EQ(t.add_node(pt({P[0] + 0.5 * eps, P[1]})), size_type(3 * j + i));
      }
    // A quarter and 0.3 of the grid's first step: apart from each other and from the grid.
    EXPECT_EQ(t.add_node(pt({0.25 * r.scale + r.shift, r.shift})), 9u);
    EXPECT_EQ(t.add_node(pt({0.3 * r.scale + r.shift, r.shift})), 10u);
    EXPECT_EQ(t.add_node(pt({0.5 * r.scale + r.shift + 2 * eps, r.shift})), 11u);
  }
}

TEST(BgeotNodeTab, HolesAreRefilledAndDimensionsChecked) {
  node_tab t;
  for (int i = 0; i < 5; ++i) t.add_node(pt({double(i), 0}));
  t.sup_node(2);
  t.sup_node(7); // not valid: nothing
  EXPECT_EQ(t.add_node(pt({9, 9})), 2u);
  EXPECT_EQ(t.add_node(pt({2, 0})), 5u);
  EXPECT_EQ(message_of([&] { t.add_node(pt({1, 2, 3})); }), "Nodes should have the same dimension");
  EXPECT_EQ(message_of([&] { t.search_node(pt({1, 2, 3})); }), "dimensions mismatch");
}

TEST(BgeotNodeTab, SearchWithinARadius) {
  node_tab t;
  EXPECT_EQ(t.search_node(pt({0, 0})), node_tab::none);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) t.add_node(pt({0.1 * i, 0.1 * j}));
  EXPECT_EQ(t.search_node(pt({0.33, 0.41})), node_tab::none);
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
// ones), by comparing with every point: what add_node must find. Lengths are counted in
// units of eps's power of two, so that squares near eps^2 stay finite at any scale.
size_type brute_force_match(const std::vector<base_node> &pts, const base_node &P, double eps) {
  const double unit = std::ldexp(1.0, -std::ilogb(eps)), e = eps * unit;
  size_type best = node_tab::none;
  double best_d2 = 0;
  for (size_type i = 0; i < pts.size(); ++i) {
    double d2 = 0;
    for (size_type k = 0; k < P.size(); ++k) {
      const double d = (pts[i][k] - P[k]) * unit;
      d2 += d * d;
    }
    if (d2 < e * e && (best == node_tab::none || d2 < best_d2)) {
      best = i;
      best_d2 = d2;
    }
  }
  return best;
}

TEST(BgeotNodeTab, HashedGridFindsTheSameDuplicatesAsAFullComparison) {
  // Each case: base points, then probes at offsets given in units of the tolerance of a
  // unit cloud (eps1 = 10000 x 2^-52); every base point is scaled by `scale`, then moved
  // by `shift` along every axis. Dyadic base points sit exactly on cell sides of the grid
  // (its side is a power of two).
  const double eps1 = 10000 * std::numeric_limits<double>::epsilon();
  struct row {
    const char *name;
    double scale, shift;
    std::vector<std::vector<double>> base;
    std::vector<std::vector<double>> offsets;
  };
  const std::vector<std::vector<double>> around = {
      {0, 0, 0},      {0.4, 0, 0},    {-0.4, 0, 0},     {0, 0.99, 0},    {0, -0.99, 0},  {0, 0, 1.01},
      {0, 0, -1.01},  {0.5, 0.5, 0.5}, {-0.6, 0.6, 0.6}, {1.5, 0, 0},     {-0.7, -0.7, 0}, {0.3, -0.3, 0.3},
      {1e-3, 0, 0},   {-1e-3, 1e-3, 0}};
  const std::vector<std::vector<double>> cell_sides = {
      {0, 0, 0}, {0.5, 0.5, 0.5}, {0.25, -0.5, 1}, {-1, 0.125, 0.75}, {1, 1, 1}};
  const row rows[] = {
      {"cell sides", 1, 0, cell_sides, around},
      {"near-equal pairs", 1, 0, {{0.3, 0.7, 0.1}, {0.3 + 1.5 * eps1, 0.7, 0.1}, {0.6, 0.2, 0.9}}, around},
      {"huge", 1e150, 0, {{1, 2, 3}, {-0.5, 0.5, 0}, {0.001, 0, 0}}, around},
      // Squared norms and tolerances pass the largest double.
      {"huger", 1e300, 0, {{1, 2, 3}, {-0.5, 0.5, 0}, {0.001, 0, 0}}, around},
      {"tiny", 1e-200, 0, {{1, 2, 3}, {-0.5, 0.5, 0}, {0, 0, 0}}, around},
      {"mixed sizes", 1, 0, {{1e6, 0, 0}, {0, 0, 0}, {1e-9, 0, 0}, {0.5, 1e-7, 0}}, around},
      // A small cloud far from the origin: its grid is sized from its extent.
      {"far cell sides", 1, 1e6, cell_sides, around},
      {"far and small", 1e-3, -3e7, cell_sides, around},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    node_tab t(10000);
    std::vector<base_node> stored;
    auto add_checked = [&](const base_node &P) {
      const size_type id = t.add_node(P);
      const size_type expected = brute_force_match(stored, P, t.tolerance());
      if (expected == node_tab::none) {
        EXPECT_EQ(id, stored.size());
        stored.push_back(P);
      } else {
        EXPECT_EQ(id, expected);
      }
      EXPECT_EQ(t.search_node(P), id);
    };
    auto base_point = [&r](const std::vector<double> &b) {
      return pt({r.scale * b[0] + r.shift, r.scale * b[1] + r.shift, r.scale * b[2] + r.shift});
    };
    for (const auto &b : r.base) add_checked(base_point(b));
    // The tolerance of the probes is the one the base set reached: offsets are scaled to it.
    const double eps = t.tolerance();
    for (const auto &b : r.base)
      for (const auto &o : r.offsets) {
        base_node P = base_point(b);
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
    // Every other point made in the table's own slot.
    for (int i = 1; i < 50; ++i) {
      const base_node p = pt({0.02 * i, 1.0 - 0.02 * i});
      const size_type n = i % 2 ? t.add_distinct_node(p) : t.add_distinct_node_in_place(2, [&](base_node &P) { P = p; });
      EXPECT_EQ(n, size_type(i));
    }
    for (int i = 0; i < 50; ++i) EXPECT_EQ(t.add_node(pt({0.02 * i, 1.0 - 0.02 * i})), size_type(i));
    EXPECT_EQ(t.card(), 50u);
    EXPECT_EQ(message_of([&] { t.add_distinct_node(pt({1, 2, 3})); }), "Nodes should have the same dimension");
    // A point made in the slot of a removed one leaves a copy of the removed one alone.
    const base_node removed = t[4];
    t.sup_node(4);
    EXPECT_EQ(t.add_distinct_node_in_place(2, [](base_node &P) { P[0] = 7; P[1] = 8; }), 4u);
    EXPECT_EQ(removed[0], 0.08);
    EXPECT_EQ(t.search_node(pt({7, 8})), 4u);
    EXPECT_EQ(t.search_node(pt({0.08, 0.92})), node_tab::none);
  }
}

// Room taken ahead holds no node: the table numbers and merges as one grown node by node,
// and room asked for in a table that has nodes leaves them as they are.
TEST(BgeotNodeTab, ReservedRoomHoldsNoNode) {
  node_tab t;
  t.reserve(40);
  EXPECT_EQ(t.card(), 0u);
  EXPECT_EQ(t.size(), 0u);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(t.add_node(pt({0.1 * i, 2.0})), size_type(i));
  EXPECT_EQ(t.add_node(pt({0.1 * 39, 2.0})), 39u);
  t.reserve(1000);
  EXPECT_EQ(t.card(), 60u);
  EXPECT_EQ(t.search_node(pt({0.1 * 59, 2.0})), 59u);
  EXPECT_EQ(t[7][0], 0.1 * 7);
}

TEST(BgeotNodeTab, RemovedAndSwappedPointsLeaveTheGridConsistent) {
  node_tab t;
  for (int i = 0; i < 20; ++i) t.add_node(pt({double(i), 0.5 * i}));
  t.sup_node(3);
  EXPECT_EQ(t.search_node(pt({3, 1.5})), node_tab::none);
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
  EXPECT_EQ(t.search_node(pt({2, 1})), 0u);

  base_matrix M(3, 2);
  M(0, 0) = 1;
  M(1, 1) = 1;
  M(2, 0) = 2;
  t.transformation(M);
  EXPECT_EQ(t.dim(), 3u);
  EXPECT_EQ(t.search_node(pt({2, 1, 4})), 0u);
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
    for (size_type id : ids) t.sup_node(id);
    ASSERT_EQ(t.card(), 0u);
  }
}

// The distance bound is stated by the code that placed the points and must never outlive
// a change that may bring two points closer or add one; changes that keep the set of
// points (a removal, a swap of numbers, a found point, a copy) keep it.
TEST(BgeotNodeTab, DistanceBoundDroppedByEveryChangeThatMayBringPointsCloser) {
  struct row {
    const char *what;
    std::function<void(node_tab &)> change;
    bool kept;
  };
  base_matrix shrink(2, 2);
  shrink(0, 0) = 1e-3;
  shrink(1, 1) = 1e-3;
  const row rows[] = {
      {"new point", [](node_tab &t) { t.add_node(pt({0.5, 0.5})); }, false},
      {"distinct point", [](node_tab &t) { t.add_distinct_node(pt({5, 5})); }, false},
      {"distinct point in place", [](node_tab &t) { t.add_distinct_node_in_place(2, [](base_node &P) { P[0] = 5; }); },
       false},
      {"move that changes nothing", [](node_tab &t) { t.move_nodes([](size_type, base_node &) {}); }, false},
      {"translation", [](node_tab &t) { t.translation(pt({1e-3, 0})); }, false},
      {"transformation", [&](node_tab &t) { t.transformation(shrink); }, false},
      {"clear", [](node_tab &t) { t.clear(); }, false},
      {"point found", [](node_tab &t) { t.add_node(pt({1, 0})); }, true},
      {"removal", [](node_tab &t) { t.sup_node(1); }, true},
      {"swap", [](node_tab &t) { t.swap_points(0, 2); }, true},
      {"copy", [](node_tab &t) { t = node_tab(node_tab(t)); }, true},
      {"refused move", [](node_tab &t) {
         EXPECT_EQ(message_of([&] { t.move_nodes([](size_type, base_node &P) { P[0] = std::nan(""); }); }),
                   "non-finite coordinate");
       }, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    node_tab t;
    for (double x : {0.0, 1.0, 2.0}) t.add_node(pt({x, 0}));
    EXPECT_EQ(t.min_distance(), 0.0); // unknown until stated
    t.set_min_distance(0.9);
    ASSERT_EQ(t.min_distance(), 0.9);
    r.change(t);
    EXPECT_EQ(t.min_distance(), r.kept ? 0.9 : 0.0);
  }
  node_tab t;
  t.set_min_distance(-1);
  EXPECT_EQ(t.min_distance(), 0.0);
}

// max_norm bounds the norms of the valid points from above whatever happened to them.
TEST(BgeotNodeTab, LargestNormBoundsEveryPoint) {
  node_tab t;
  auto bounds = [&t] {
    for (size_type i : t.index())
      if (vect_norm2(t[i]) > t.max_norm()) return false;
    return true;
  };
  for (int i = 0; i < 10; ++i) t.add_node(pt({double(i), -2.0 * i}));
  EXPECT_TRUE(bounds());
  t.sup_node(9);
  EXPECT_TRUE(bounds());
  t.move_nodes([](size_type i, base_node &P) { P[1] = i == 3 ? 1e3 : -P[1]; });
  EXPECT_TRUE(bounds());
  EXPECT_GE(t.max_norm(), 1e3);
  t.translation(pt({-50, 7}));
  EXPECT_TRUE(bounds());
  base_matrix M(3, 2);
  M(0, 0) = 4;
  M(2, 1) = -3;
  t.transformation(M);
  EXPECT_TRUE(bounds());
  t.swap_points(0, 9);
  EXPECT_TRUE(bounds());
}
