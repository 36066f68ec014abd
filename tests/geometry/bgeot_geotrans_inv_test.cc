/*
 * Checks the inversion of geometric transformations: given a real point, find its reference point
 * and tell whether it lies in the element. A convex is set up from its nodes and a transformation
 * by init or the constructor, and only then can invert be called. Affine elements are solved
 * directly, curved ones by iteration, so the tests separate being outside from not having
 * converged. Further tests cover elements embedded in a larger space, failed set-ups that must
 * leave the previous convex usable, and the search for the points of a set that fall in a convex.
 */
#include "geometry/bgeot_geotrans_inv.h"

#include "core/core_error.h"

#include <gtest/gtest.h>

#include "bgeot_test_util.h"

#include <cmath>
#include <random>

using namespace bgeot;
using bgeot_test::message_of;
using bgeot_test::pt;

namespace {

// Nodes of pgt mapped by a smooth, invertible map of dimension N (bent when asked).
std::vector<base_node> real_nodes(const pgeometric_trans &pgt, size_type N, double bend) {
  std::vector<base_node> r;
  for (const base_node &x : pgt->geometric_nodes()) {
    base_node y(N);
    for (size_type i = 0; i < N; ++i) {
      // For x = (1, 1) in dimension 2 with bend 0.2 the result is (1 + 2 + 0.3 + 0.2, 1.5 + 0.3 +
      // 2 + 0.2) = (3.5, 4). The factor 2 on the own coordinate outweighs the cross terms and the
      // bend, which keeps the map invertible.
      double v = 1.0 + 0.5 * i;
      for (size_type k = 0; k < x.size(); ++k) v += (k == i ? 2.0 : 0.3) * x[k];
      // The modulo pairs the last coordinate with the first, so every direction is bent.
      if (i < x.size()) v += bend * x[i] * x[(i + 1) % x.size()];
      y[i] = v;
    }
    r.push_back(y);
  }
  return r;
}

} // namespace

TEST(BgeotGeotransInv, InversionReturnsTheReferencePoint) {
  struct row { const char *name; double bend; };
  const row rows[] = {{"GT_PK(2,1)", 0},   {"GT_PK(3,1)", 0},    {"GT_QK(2,1)", 0.2}, {"GT_QK(3,1)", 0.2},
                      {"GT_PK(2,2)", 0.2}, {"GT_PRISM(3,1)", 0}, {"GT_QK(2,2)", 0.3}, {"GT_LINEAR_QK(3)", 0}};
  // A fixed seed gives the same points on every run, so a failure can be reproduced.
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(0.01, 0.99);
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    pgeometric_trans pgt = geotrans_from_name(r.name);
    std::vector<base_node> nodes = real_nodes(pgt, pgt->dim(), r.bend);
    base_matrix G;
    vectors_to_base_matrix(G, nodes);
    geotrans_inv_convex gic(nodes, pgt);
    for (int t = 0; t < 20; ++t) {
      base_node xr(pgt->dim());
      // Points are drawn in the cube until one lies at least 1e-3 inside the element; is_in is
      // negative inside. In a triangle (0.7, 0.6) is drawn again. Close to the boundary the inside
      // answer could hang on rounding.
      do {
        for (size_type k = 0; k < xr.size(); ++k) xr[k] = u(g);
      } while (pgt->convex_ref()->is_in(xr) > -1e-3);
      base_node x = pgt->transform(xr, G), back;
      EXPECT_TRUE(gic.invert(x, back));
      for (size_type k = 0; k < xr.size(); ++k) EXPECT_NEAR(back[k], xr[k], 1e-12);
    }
    // A point well outside is reported outside, with its reference point computed.
    base_node out(pgt->dim());
    out.fill(1.3);
    base_node x = pgt->transform(out, G), back;
    // Starting from false shows that the call itself sets the flag. Outside and converged are
    // separate answers: here the point is found, but beyond the element.
    bool converged = false;
    EXPECT_FALSE(gic.invert(x, back, converged));
    EXPECT_TRUE(converged);
  }
}

TEST(BgeotGeotransInv, Triangle) {
  pgeometric_trans pgt = simplex_geotrans(2, 1);
  std::vector<base_node> nodes = {pt({1, 1}), pt({3, 1.5}), pt({1.5, 3})};
  geotrans_inv_convex gic(nodes, pgt);
  struct row { base_node x; double r0, r1; bool in; };
  // The vertices return their reference nodes. The last row is the centroid, (1 + 3 + 1.5) / 3 =
  // 11/6 in both coordinates, which maps back to (1/3, 1/3).
  const row rows[] = {
      {pt({1, 1}), 0, 0, true}, {pt({3, 1.5}), 1, 0, true}, {pt({1.5, 3}), 0, 1, true},
      {pt({11 / 6.0, 11 / 6.0}), 1 / 3.0, 1 / 3.0, true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.x);
    base_node ref;
    EXPECT_EQ(gic.invert(r.x, ref), r.in);
    EXPECT_NEAR(ref[0], r.r0, 1e-14);
    EXPECT_NEAR(ref[1], r.r1, 1e-14);
  }
  // Just beyond the hypotenuse.
  base_node mid = pt({2.25, 2.25}), ref;
  // The middle of the hypotenuse counts as inside. The shift of 1e-6 moves each reference
  // coordinate by 0.4e-6, so the tolerance on the boundary must be smaller than that.
  base_node beyond = mid + pt({1e-6, 1e-6});
  EXPECT_TRUE(gic.invert(mid, ref));
  EXPECT_FALSE(gic.invert(beyond, ref));
}

TEST(BgeotGeotransInv, EmbeddedTriangleProjects) {
  pgeometric_trans pgt = simplex_geotrans(2, 1);
  std::vector<base_node> nodes = {pt({0, 0, 0}), pt({1, 0, 0}), pt({0, 1, 0})};
  geotrans_inv_convex gic(nodes, pgt);
  base_node ref;
  // The point is 0.1 above the plane of the triangle, so it is not in the element, yet the
  // reference point of its projection is still returned.
  EXPECT_FALSE(gic.invert(pt({0.25, 0.5, 0.1}), ref));
  EXPECT_NEAR(ref[0], 0.25, 1e-15);
  EXPECT_NEAR(ref[1], 0.5, 1e-15);
  EXPECT_TRUE(gic.invert(pt({0.25, 0.5, 0}), ref));

  // A curved quadratic triangle in space goes through Newton with P < N.
  pgeometric_trans p2 = simplex_geotrans(2, 2);
  std::vector<base_node> n2;
  for (const base_node &x : p2->geometric_nodes()) n2.push_back(pt({x[0], x[1], 0.3 * x[0] * x[1]}));
  base_matrix G;
  vectors_to_base_matrix(G, n2);
  geotrans_inv_convex g2(n2, p2);
  // The surface z = 0.3 x y is quadratic, so the element reproduces it exactly and y is (0.2, 0.3,
  // 0.018).
  base_node y = p2->transform(pt({0.2, 0.3}), G);
  EXPECT_TRUE(g2.invert(y, ref));
  EXPECT_NEAR(ref[0], 0.2, 1e-12);
  EXPECT_NEAR(ref[1], 0.3, 1e-12);
}

TEST(BgeotGeotransInv, Errors) {
  geotrans_inv_convex gic;
  std::vector<base_node> none;
  try {
    gic.init(none, simplex_geotrans(2, 1));
    FAIL();
  } catch (const lavo::lavo_error &e) {
    EXPECT_NE(std::string(e.what()).find("empty points!"), std::string::npos);
  }
  base_node ref;
  // After the failed init there is still no element to invert, and this must throw as well.
  EXPECT_THROW(gic.invert(pt({0, 0}), ref), lavo::lavo_error);
  // Three points on a line give the Jacobian columns (1, 1) and (2, 2), with determinant 0. For an
  // affine element this is found by init, before any point is inverted.
  std::vector<base_node> flat = {pt({0, 0}), pt({1, 1}), pt({2, 2})};
  EXPECT_THROW(gic.init(flat, simplex_geotrans(2, 1)), lavo::lavo_error); // singular Jacobian
}

TEST(BgeotGeotransInv, PointsInConvexMatchesBruteForce) {
  geotrans_inv gi;
  std::vector<base_node> pts;
  for (int i = 0; i <= 20; ++i)
    for (int j = 0; j <= 20; ++j) pts.push_back(pt({i / 20.0, j / 20.0}));
  gi.add_points(pts);
  struct row { const char *name; };
  for (const char *name : {"GT_PK(2,1)", "GT_QK(2,1)", "GT_PK(2,2)"}) {
    SCOPED_TRACE(name);
    pgeometric_trans pgt = geotrans_from_name(name);
    std::vector<base_node> cv;
    for (const base_node &x : pgt->geometric_nodes()) cv.push_back(pt({0.1 + 0.6 * x[0] + 0.1 * x[1], 0.2 + 0.5 * x[1]}));
    std::vector<base_node> refs, refs_all;
    std::vector<size_type> ids, ids_all;
    // The search that narrows the candidates is compared with the one whose last argument makes it
    // try every point. Both lists are sorted first, since the order of the results is not part of
    // the comparison.
    size_type n = gi.points_in_convex(cv, pgt, refs, ids);
    gi.points_in_convex(cv, pgt, refs_all, ids_all, true);
    std::sort(ids.begin(), ids.end());
    std::sort(ids_all.begin(), ids_all.end());
    EXPECT_EQ(ids, ids_all);
    EXPECT_EQ(n, ids.size());
    // Two empty lists would agree too. The triangle has area 0.15 on a grid of spacing 0.05, so
    // about 60 points are expected.
    EXPECT_GT(n, 10u);
  }
}

TEST(BgeotGeotransInv, UnreachablePointFallsBackAndFails) {
  // x(s) = -3 s^2 + 3.5 s folds back: its maximum 1.0208 is reached inside, at s = 7/12,
  // so 1.2 has no preimage. Newton cannot converge; the minimiser then stops at the fold,
  // inside the convex but away from x: a failure, thrown or reported.
  pgeometric_trans pgt = simplex_geotrans(1, 2);
  std::vector<base_node> nodes = {pt({0}), pt({1}), pt({0.5})};
  geotrans_inv_convex gic(nodes, pgt);
  base_node ref;
  bool converged = true;
  EXPECT_FALSE(gic.invert(pt({1.2}), ref, converged));
  EXPECT_FALSE(converged);
  // Near the fold x falls short of its maximum by 3 ds^2, so an error of 1e-5 in s changes x by
  // just 3e-10. The minimiser cannot place s much more sharply, hence the loose tolerance.
  EXPECT_NEAR(ref[0], 7.0 / 12, 1e-5);
  // Without the flag argument the same failure is thrown. Only the start of the message is
  // compared, as the rest depends on the iterations.
  std::string m = message_of([&] { gic.invert(pt({1.2}), ref); });
  EXPECT_EQ(m.rfind("inversion of non-linear geometric transformation failed ! (too much iterations -- xreal=[1.2]", 0),
            0u);
  // A reachable point of the same element converges with the flag untouched.
  EXPECT_TRUE(gic.invert(pt({0.9}), ref, converged));
  EXPECT_TRUE(converged);
}

TEST(BgeotGeotransInv, FailedInitLeavesTheConvexUnchanged) {
  // Each row is an init that must fail; the convex set before it keeps working, and a
  // later valid init with the failed transformation is sized for it.
  const pgeometric_trans p1 = simplex_geotrans(2, 1), p2 = simplex_geotrans(2, 2);
  const std::vector<base_node> tri = {pt({1, 1}), pt({3, 1.5}), pt({1.5, 3})};
  std::vector<base_node> six = real_nodes(p2, 2, 0.2);
  std::vector<base_node> six_mixed = six;
  // One node with three coordinates among planar ones; the next list has it in first place, where
  // it could be mistaken for the dimension of the whole element.
  six_mixed[4] = pt({0.5, 0.5, 0.5});
  std::vector<base_node> first_3d = six;
  first_3d[0] = pt({1, 1, 0});
  struct row { const char *what; std::vector<base_node> nodes; const char *message; };
  const row rows[] = {
      {"empty", {}, "empty points!"},
      {"too few nodes", tri, "dimensions mismatch"},
      {"a node of another dimension", six_mixed, "dimensions mismatch"},
      {"first node of another dimension", first_3d, "dimensions mismatch"},
  };
  base_matrix G2;
  vectors_to_base_matrix(G2, six);
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    geotrans_inv_convex gic(tri, p1);
    EXPECT_EQ(message_of([&] { gic.init(r.nodes, p2); }), r.message);
    // Init must check its input before changing anything: transformation, dimension and the data
    // used by invert all still belong to the first triangle.
    EXPECT_EQ(gic.transformation(), p1);
    EXPECT_EQ(gic.N(), 2u);
    base_node ref;
    EXPECT_TRUE(gic.invert(pt({11 / 6.0, 11 / 6.0}), ref));
    EXPECT_NEAR(ref[0], 1 / 3.0, 1e-14);
    EXPECT_NEAR(ref[1], 1 / 3.0, 1e-14);

    gic.init(six, p2);
    EXPECT_EQ(gic.G().nrows(), 2u);
    EXPECT_EQ(gic.G().ncols(), 6u);
    base_node x = p2->transform(pt({0.2, 0.3}), G2);
    EXPECT_TRUE(gic.invert(x, ref));
    EXPECT_NEAR(ref[0], 0.2, 1e-12);
    EXPECT_NEAR(ref[1], 0.3, 1e-12);

    // Back to the affine triangle, now embedded in space.
    gic.init(std::vector<base_node>{pt({1, 1, 0}), pt({3, 1.5, 0}), pt({1.5, 3, 0})}, p1);
    // The same object goes from six planar nodes to three nodes in space, so data sized for the
    // earlier element must not be kept.
    EXPECT_TRUE(gic.invert(pt({11 / 6.0, 11 / 6.0, 0}), ref));
    EXPECT_NEAR(ref[0], 1 / 3.0, 1e-14);
    EXPECT_NEAR(ref[1], 1 / 3.0, 1e-14);
  }
}
