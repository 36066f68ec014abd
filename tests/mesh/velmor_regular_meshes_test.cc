#include "mesh/velmor_regular_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "bgeot_test_util.h"
#include "core/bgeot_vector_ops.h"
#include "velmor_mesh_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;
using mesh_test::total_measure;
using mesh_test::two_triangles;

namespace {

// Index of the point at x, checked to exist.
size_type point_at(const mesh &m, const base_node &x) {
  size_type i = m.points().search_node(x);
  EXPECT_NE(i, size_type(-1));
  return i;
}

bool convex_has_points(const mesh &m, size_type cv, std::initializer_list<size_type> pts) {
  for (size_type p : pts) {
    const auto &ip = m.ind_points_of_convex(cv);
    if (std::find(ip.begin(), ip.end(), p) == ip.end()) return false;
  }
  return true;
}

} // namespace

TEST(VelmorRegularMeshes, CountsAndMeasures) {
  struct row {
    const char *text;
    size_type points, convexes;
    double measure;
  };
  const row rows[] = {
      {"GT='GT_PK(2,1)'", 9, 8, 1},
      {"GT='GT_PK(3,1)'; NSUBDIV=[1,1,1]", 8, 6, 1},
      {"GT='GT_PK(3,1)'; NSUBDIV=[2,1,1]", 12, 12, 1},
      {"GT='GT_QK(2,1)'; NSUBDIV=[3, 1.6]", 12, 6, 1},
      {"GT='GT_QK(2,1)'; NSUBDIV=[2.49, 1]", 6, 2, 1},
      {"GT='GT_QK(2,2)'", 25, 4, 1},
      {"GT='GT_PK(2,2)'", 25, 8, 1},
      {"GT='GT_PRISM(3,1)'", 27, 16, 1},
      {"GT='GT_PK(1,1)'; NSUBDIV=[5]; SIZES=[2]", 6, 5, 2},
      {"GT='GT_PK(4,1)'; NSUBDIV=[1,1,1,1]", 16, 16, 1},
      {"GT='GT_PK(2,1)'; SIZES=[2, 3]; ORG=[1, 1]", 9, 8, 6},
      {"GT='GT_QK(3,1)'; NOISED=1", 27, 8, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    mesh m;
    regular_mesh_from_string(r.text, m);
    EXPECT_EQ(m.nb_points(), r.points);
    EXPECT_EQ(m.nb_convex(), r.convexes);
    EXPECT_NEAR(total_measure(m), r.measure, 1e-12);
    EXPECT_EQ(m.points_index().last_true() + 1, m.nb_points()); // compacted
  }
}

TEST(VelmorRegularMeshes, PlacementAndDiagonals) {
  mesh m;
  regular_mesh_from_string("GT='GT_PK(2,1)'; SIZES=[2, 3]; ORG=[1, 1]", m);
  base_node lo, hi;
  m.bounding_box(lo, hi);
  EXPECT_EQ(lo[0], 1);
  EXPECT_EQ(lo[1], 1);
  EXPECT_EQ(hi[0], 3);
  EXPECT_EQ(hi[1], 4);

  // Even cells: diagonal from (0,0) to (1,1) of the cell; odd cells: from (1,0) to (0,1).
  mesh u;
  regular_mesh_from_string("GT='GT_PK(2,1)'", u);
  const size_type c00 = point_at(u, pt({0, 0})), c11 = point_at(u, pt({0.5, 0.5}));
  EXPECT_TRUE(convex_has_points(u, 0, {c00, c11}) && convex_has_points(u, 1, {c00, c11}));
  // Cell (1, 0) spans x in [0.5, 1]: its diagonal joins (1, 0) and (0.5, 0.5).
  const size_type a = point_at(u, pt({1, 0})), b = point_at(u, pt({0.5, 0.5}));
  EXPECT_TRUE(convex_has_points(u, 2, {a, b}) && convex_has_points(u, 3, {a, b}));

  // Dimension 3: every tetrahedron shares the direction of the cell diagonal.
  mesh t;
  regular_mesh_from_string("GT='GT_PK(3,1)'; NSUBDIV=[1,1,1]", t);
  const size_type d0 = point_at(t, pt({0, 0, 0})), d1 = point_at(t, pt({1, 1, 1}));
  for (size_type cv : t.convex_index()) EXPECT_TRUE(convex_has_points(t, cv, {d0, d1}));
}

TEST(VelmorRegularMeshes, NoiseIsDeterministicAndKeepsTheBoundary) {
  mesh m3;
  regular_mesh_from_string("GT='GT_QK(3,1)'; NOISED=1", m3);
  bool centre_found = false;
  for (size_type i : m3.points_index()) {
    const base_node &x = m3.points()[i];
    if (std::fabs(x[0] - 0.515625) < 1e-12) {
      EXPECT_NEAR(x[1], 0.5 + 0.125 / 3, 1e-12);
      EXPECT_NEAR(x[2], 0.5 + 0.125 / 3, 1e-12);
      centre_found = true;
    }
  }
  EXPECT_TRUE(centre_found);

  mesh m2;
  regular_mesh_from_string("GT='GT_QK(2,1)'; NOISED=1", m2);
  size_type moved = 0;
  for (size_type i : m2.points_index()) {
    const base_node &x = m2.points()[i];
    const bool border = x[0] == 0 || x[0] == 1 || x[1] == 0 || x[1] == 1;
    if (!border) {
      EXPECT_NEAR(x[0], 0.563754, 1e-6);
      EXPECT_NEAR(x[1], 0.582378, 1e-6);
      ++moved;
    } else {
      EXPECT_EQ(x[0] * 2, std::floor(x[0] * 2));
    }
  }
  EXPECT_EQ(moved, 1u);
  // The moved point is found again by a search (the search structure follows the move).
  EXPECT_NE(m2.points().search_node(pt({0.5637543, 0.5823785}), 1e-3), size_type(-1));

  mesh again;
  regular_mesh_from_string("GT='GT_QK(2,1)'; NOISED=1", again);
  for (size_type i : m2.points_index()) EXPECT_EQ(m2.points()[i], again.points()[i]);

  mesh weak;
  regular_mesh_from_string("GT='GT_QK(2,1)'; NOISED=0.7", weak);
  EXPECT_NE(point_at(weak, pt({0.5, 0.5})), size_type(-1));
}

TEST(VelmorRegularMeshes, Errors) {
  struct row {
    const char *text, *message;
  };
  const row rows[] = {
      {"NSUBDIV=[2,2]", "regular mesh : you have at least to specify the geometric transformation"},
      {"GT='GT_PK(2,1)'; ORG=[0,0,0]", "ORG parameter should be an array of size 2"},
      {"GT='GT_PK(2,1)'; ORG=[0,'a']", "ORG should be a real array."},
      {"GT='GT_PK(2,1)'; NSUBDIV=[2]", "NSUBDIV parameter should be an array of size 2"},
      {"GT='GT_PK(2,1)'; NSUBDIV=[2, [1]]", "NSUBDIV should be an integer array."},
      {"GT='GT_PK(2,1)'; NSUBDIV=[2, 0.4]",
       "NSUBDIV: the number of cells along direction 1 must be at least 1, got 0"},
      {"GT='GT_PK(2,1)'; NSUBDIV=[-3, 2]",
       "NSUBDIV: the number of cells along direction 0 must be at least 1, got -2"},
      {"GT='GT_PK(2,1)'; SIZES=[1,2,3]", "SIZES parameter should be an array of size 2"},
      {"GT='GT_PK(2,1)'; SIZES=['x',1]", "SIZES should be a real array."},
      {"GT='GT_PK(2,1)'; NOISED='yes'", "Parameter NOISED is not real"},
      {"GT=3", "Parameter GT is not a character string"},
      {"GT='GT_PK(2,1)'; ORG=[0,'a']; SIZES=[1]", "ORG should be a real array."},
      // Infinite places and sizes, refused before the grid is built.
      {"GT='GT_PK(2,1)'; ORG=[1e400, 0]; NSUBDIV=[300,300]", "ORG: non-finite coordinate along direction 0"},
      {"GT='GT_PK(2,1)'; SIZES=[1, -1e400]", "SIZES: non-finite size along direction 1"},
      // Grids whose points 32-bit numbers cannot count, refused before any is made.
      {"GT='GT_PK(2,1)'; NSUBDIV=[100000,100000]",
       "too many points for a mesh: the grid of 100000x100000 cells has more than 2147483647"},
      {"GT='GT_QK(3,1)'; NSUBDIV=[2000,2000,2000]",
       "too many points for a mesh: the grid of 2000x2000x2000 cells has more than 2147483647"},
      {"GT='GT_PRISM(3,1)'; NSUBDIV=[1,100000,100000]",
       "too many points for a mesh: the grid of 1x100000x100000 cells has more than 2147483647"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    mesh m;
    m.add_point(pt({7, 7}));
    EXPECT_EQ(message_of([&] { regular_mesh_from_string(r.text, m); }), r.message);
    EXPECT_EQ(m.nb_points(), 1u); // checked before the mesh changes
  }
  mesh m;
  EXPECT_EQ(message_of([&] { regular_unit_mesh(m, {2, 2}, bgeot::geotrans_from_name("GT_PK(1,1)")); }),
            "cannot build a regular mesh for GT_PK(1,1)");
  EXPECT_EQ(message_of([&] { twist_point_2d(pt({1, 2, 3})); }), "For two-dimensional meshes only. \n");
}

TEST(VelmorRegularMeshes, BuildersAddToTheMesh) {
  mesh m;
  m.add_point(pt({0, 0}));
  base_node org = pt({0, 0});
  base_small_vector iv[2] = {pt({1, 0}), pt({0, 1})};
  size_type counts[2] = {2, 1};
  parallelepiped_regular_simplex_mesh(m, 2, org, iv, counts);
  EXPECT_EQ(m.nb_points(), 6u);
  EXPECT_EQ(m.nb_convex(), 4u);
  size_type none[2] = {2, 0};
  parallelepiped_regular_mesh(m, 2, org, iv, none);
  EXPECT_EQ(m.nb_convex(), 4u);
}

TEST(VelmorRegularMeshes, GridsBuiltWithoutSearchNumberLikeTheMergingRoad) {
  // An empty mesh takes the road without searches; a mesh holding one far point takes
  // the merging road, and must give the same points and convexes one number further.
  // Degenerate cell vectors (corners that coincide) always merge. The grid built into the
  // empty mesh states a lower bound of the distance between its corners, the others none.
  struct row {
    const char *name;
    bool simplices;
    std::vector<std::vector<double>> iv;
    std::vector<size_type> counts;
    size_type points;
  };
  const row rows[] = {
      {"triangles", true, {{0.25, 0}, {0.1, 0.3}}, {4, 3}, 20},
      {"quadrilaterals", false, {{0.25, 0}, {0, 0.5}}, {3, 2}, 12},
      {"tetrahedra", true, {{0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}}, {2, 3, 2}, 36},
      {"flat grid: merged", true, {{0.25, 0}, {0.5, 0}}, {2, 2}, 7},
      {"skewed thin cells", true, {{1, 0}, {1, 1e-5}}, {2, 2}, 9},
      {"small cells", false, {{1e-4, 0}, {0, 3e-4}}, {3, 2}, 12},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const dim_type N = dim_type(r.counts.size());
    base_node org(N);
    org[0] = 0.5;
    std::vector<base_small_vector> iv;
    for (const auto &v : r.iv) {
      iv.emplace_back(N);
      for (size_type k = 0; k < N; ++k) iv.back()[k] = v[k];
    }
    mesh fast, merged;
    base_node far(N);
    far[0] = 100;
    merged.add_point(far);
    const std::uint64_t before = next_version_number();
    for (mesh *m : {&fast, &merged}) {
      if (r.simplices) parallelepiped_regular_simplex_mesh(*m, N, org, iv.data(), r.counts.data());
      else parallelepiped_regular_mesh(*m, N, org, iv.data(), r.counts.data());
    }
    EXPECT_EQ(fast.nb_points(), r.points);
    ASSERT_EQ(merged.nb_points(), fast.nb_points() + 1);
    for (size_type i : fast.points_index())
      for (size_type k = 0; k < N; ++k) EXPECT_EQ(fast.points()[i][k], merged.points()[i + 1][k]);
    ASSERT_EQ(merged.nb_convex(), fast.nb_convex());
    for (size_type cv : fast.convex_index()) {
      const auto &a = fast.ind_points_of_convex(cv), &b = merged.ind_points_of_convex(cv);
      ASSERT_EQ(a.size(), b.size());
      for (size_type k = 0; k < a.size(); ++k) EXPECT_EQ(a[k] + 1, b[k]);
      EXPECT_EQ(fast.trans_of_convex(cv), merged.trans_of_convex(cv));
      // Each convex stamped on its own, in number order, as the merging road stamps them.
      EXPECT_GT(fast.version_of_convex(cv), cv ? fast.version_of_convex(cv - 1) : before);
    }
    // The convexes of each point, in the order the merging road lists them.
    for (size_type i : fast.points_index()) EXPECT_EQ(fast.convex_to_point(i), merged.convex_to_point(i + 1)) << i;
    // The point table answers searches for the points added without one.
    for (size_type i : fast.points_index()) EXPECT_EQ(fast.points().search_node(fast.points()[i]), i);
    EXPECT_EQ(merged.points().min_distance(), 0.0);
    double nearest = std::numeric_limits<double>::infinity();
    for (size_type i : fast.points_index())
      for (size_type j : fast.points_index())
        if (i < j) nearest = std::min(nearest, bgeot::vect_dist2(fast.points()[i], fast.points()[j]));
    const double bound = fast.points().min_distance();
    EXPECT_LE(bound, nearest);
    size_type corners = 1;
    for (size_type c : r.counts) corners *= c + 1;
    EXPECT_EQ(bound > 0, fast.nb_points() == corners) << bound;
  }
}

TEST(VelmorRegularMeshes, PlacedGridEqualsTheGridMovedAfterwards) {
  // place maps the unit grid's integer coordinates onto lists that are not uniform, not
  // monotonic, with repeated values and signed zeros, and draws from a sequence: the
  // placed grid must equal the grid moved point by point in number order afterwards,
  // bit for bit (signs of zero included), and answer searches as that one does. The flat
  // grid takes the merging road, where points are moved once all are in.
  struct row {
    const char *name;
    std::vector<std::vector<double>> x;
    std::vector<std::vector<double>> iv;
  };
  const row rows[] = {
      {"triangles", {{0.3, -0.0, 0.1, 0.1, -2, 1e-3}, {-1, 0.0, 2.5, 2.5}}, {{1, 0}, {0, 1}}},
      {"tetrahedra", {{2, 1, 1}, {-0.0, 0.5, 0.25}, {7, -7}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"flat grid: merged", {{0, 1, 2}, {0, 1, 2}}, {{1, 0}, {0.5, 0}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const dim_type N = dim_type(r.x.size());
    std::vector<size_type> counts;
    for (const auto &x : r.x) counts.push_back(size_type(x.size() - 1));
    std::vector<base_small_vector> iv;
    for (const auto &v : r.iv) {
      iv.emplace_back(N);
      for (size_type k = 0; k < N; ++k) iv.back()[k] = v[k];
    }
    const base_node org(N);
    unsigned draws = 0;
    auto place = [&](base_node &p) {
      ++draws;
      for (size_type i = 0; i < N; ++i) {
        const size_type a = std::min(size_type(p[i] + 1e-6), counts[i]);
        p[i] = r.x[i][a] + 1e-3 * double(draws % 7);
      }
    };
    mesh placed, moved;
    parallelepiped_regular_simplex_mesh(placed, N, org, iv.data(), counts.data(), place);
    const unsigned placed_draws = draws;
    draws = 0;
    parallelepiped_regular_simplex_mesh(moved, N, org, iv.data(), counts.data());
    moved.points().move_nodes([&](size_type, base_node &p) { place(p); });
    EXPECT_EQ(draws, placed_draws);
    ASSERT_EQ(placed.nb_points(), moved.nb_points());
    // The unit grid's distance bound is not the placed points' (some of them coincide).
    EXPECT_EQ(placed.points().min_distance(), 0.0);
    ASSERT_EQ(placed.points_index(), moved.points_index());
    for (size_type i : moved.points_index())
      for (size_type k = 0; k < N; ++k) {
        EXPECT_EQ(placed.points()[i][k], moved.points()[i][k]) << "point " << i;
        EXPECT_EQ(std::signbit(placed.points()[i][k]), std::signbit(moved.points()[i][k])) << "point " << i;
      }
    ASSERT_EQ(placed.convex_index(), moved.convex_index());
    for (size_type cv : moved.convex_index())
      EXPECT_EQ(placed.ind_points_of_convex(cv), moved.ind_points_of_convex(cv)) << "convex " << cv;
    // Each point lists its convexes in the order they were added, whatever its list's room.
    for (size_type i : moved.points_index()) {
      std::vector<size_type> expected;
      for (size_type cv : moved.convex_index())
        for (size_type q : moved.ind_points_of_convex(cv))
          if (q == i) expected.push_back(cv);
      EXPECT_EQ(placed.convex_to_point(i), expected) << "point " << i;
    }
    for (size_type i : moved.points_index())
      EXPECT_EQ(placed.points().search_node(moved.points()[i]), moved.points().search_node(moved.points()[i]));
  }
  // Placing presumes the grid's points are the mesh's only ones.
  mesh m;
  m.add_point(pt({5, 5}));
  base_small_vector iv[2] = {pt({1, 0}), pt({0, 1})};
  size_type counts[2] = {1, 1};
  EXPECT_EQ(message_of([&] {
              parallelepiped_regular_simplex_mesh(m, 2, pt({0, 0}), iv, counts, [](base_node &) {});
            }),
            "the points of a grid are placed in an empty mesh only");
  EXPECT_EQ(m.nb_points(), 1u);
}
