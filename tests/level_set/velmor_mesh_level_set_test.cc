#include "level_set/velmor_mesh_level_set.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "lavo/lavo_lu.h"
#include "core/bgeot_vector_ops.h"
#include "integration/velmor_integration.h"
#include "level_set/velmor_level_set.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "velmor_level_set_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;
using level_set_test::fill;
using level_set_test::real_function;
using space_test::unit_mesh;

namespace {

// The measure of convex cv of m (curved ones too) and its centroid.
double measure(const mesh &m, size_type cv, base_node *centroid = nullptr) {
  const bgeot::pgeometric_trans pgt = m.trans_of_convex(cv);
  const approx_integration &ai = approx_integration_of(classical_approx_integration(pgt, 6));
  base_matrix G, grad, J;
  m.points_of_convex_matrix(cv, G);
  double s = 0;
  base_node c(G.nrows());
  for (size_type k = 0; k < ai.point_count(); ++k) {
    pgt->shape_gradients(ai.point(k), grad);
    bgeot::small_mult(G, grad, J);
    const double w = ai.weight(k) * std::abs(lavo::dense_determinant(J));
    s += w;
    c += w * pgt->transform(ai.point(k), G);
  }
  if (centroid) *centroid = (1.0 / s) * c;
  return s;
}

// Measures of the parts of the cut mesh where f < 0 and f > 0.
std::pair<double, double> side_measures(const mesh &cut, const real_function &f) {
  std::pair<double, double> r(0, 0);
  for (size_type cv : cut.convex_index()) {
    base_node c;
    const double a = measure(cut, cv, &c);
    (f(c) < 0 ? r.first : r.second) += a;
  }
  return r;
}

// m cut by one level set of degree K whose values come from f: the merged cut mesh, and the
// measures of its parts where f < 0 and f > 0.
std::pair<double, double> cut_by(const mesh &m, std::uint8_t K, const real_function &f, mesh &cut) {
  level_set ls(m, K);
  fill(ls, 0, f);
  mesh_level_set mls(m);
  mls.insert_level_set(ls);
  mls.adapt();
  EXPECT_EQ(mls.crack_tip_convexes().card(), 0u);
  mls.global_cut_mesh(cut);
  return side_measures(cut, f);
}

std::string zone_text(const mesh_level_set::sign_zone_set &zs) {
  std::string s;
  std::set<std::string> zones;
  for (const auto *z : zs) {
    std::set<std::string> sigs;
    for (const std::string *sig : *z) sigs.insert(*sig);
    std::string t;
    for (const std::string &sig : sigs) t += sig + " ";
    zones.insert("{" + t + "}");
  }
  for (const auto &z : zones) s += z;
  return s;
}

} // namespace

TEST(MeshLevelSet, WithoutLevelSetsNothingIsCut) {
  mesh m;
  unit_mesh(m, {2, 2});
  m.add_point(pt({5, 5})); // used by no convex: not copied
  mesh_level_set mls(m);
  EXPECT_EQ(message_of([&] { mls.attach_mesh(m); }), "mesh_level_set already initialized");
  mls.adapt();
  EXPECT_TRUE(mls.is_adapted());
  for (size_type cv : m.convex_index()) {
    EXPECT_EQ(mls.signature_of_convex(cv), "");
    EXPECT_FALSE(mls.convex_is_cut(cv));
  }
  EXPECT_EQ(message_of([&] { mls.sub_mesh_of_convex(0); }), "This element is not cut !");
  EXPECT_EQ(message_of([&] { mls.zones_of_convex(0); }), "You cannot call this function for uncut convexes");
  mesh out;
  mls.global_cut_mesh(out);
  EXPECT_EQ(out.nb_convex(), m.nb_convex());
  EXPECT_EQ(out.nb_points(), 9u);
  EXPECT_TRUE(out.region(0).is_empty());
}

TEST(MeshLevelSet, ListKeepsEachLevelSetOnceAndTellsDependents) {
  mesh m;
  unit_mesh(m, {1, 1});
  level_set a(m, 1), b(m, 1);
  mesh_level_set mls(m);
  space_test::follower dep;
  dep.add_dependency(mls);
  mls.insert_level_set(a);
  mls.insert_level_set(a);
  mls.insert_level_set(b);
  EXPECT_EQ(mls.nb_level_sets(), 2u);
  dep.context_check();
  EXPECT_EQ(dep.updates, 1);
  level_set other(m, 1);
  mls.remove_level_set(other); // absent: nothing, nobody told
  EXPECT_FALSE(dep.context_check());
  mesh copy;
  unit_mesh(copy, {1, 1});
  level_set elsewhere(copy, 1);
  EXPECT_EQ(message_of([&] { mls.insert_level_set(elsewhere); }),
            "The meshes of the levelset and the mesh_levelset are not the same!");
  mls.remove_level_set(a);
  EXPECT_EQ(mls.nb_level_sets(), 1u);
  EXPECT_EQ(mls.level_set_at(0), &b);
  EXPECT_TRUE(dep.context_check());
}

TEST(MeshLevelSet, StraightCutIsExactAndSplitsCutConvexesInTwoZones) {
  mesh m;
  unit_mesh(m, {2, 2});
  level_set ls(m, 1);
  auto f = [](const base_node &x) { return x[0] - 0.37; };
  fill(ls, 0, f);
  mesh_level_set mls(m);
  mls.insert_level_set(ls);
  mls.adapt();
  size_type ncut = 0;
  for (size_type cv : m.convex_index()) {
    const std::string s = mls.signature_of_convex(cv);
    ASSERT_EQ(s.size(), 1u);
    if (mls.convex_is_cut(cv)) {
      ++ncut;
      EXPECT_EQ(s, "*");
      EXPECT_EQ(zone_text(mls.zones_of_convex(cv)), "{+ }{- }");
    } else {
      base_node c;
      measure(m, cv, &c);
      EXPECT_EQ(s, f(c) < 0 ? "-" : "+");
    }
  }
  EXPECT_EQ(ncut, 4u); // the left column of triangles
  mesh cut;
  mls.global_cut_mesh(cut);
  EXPECT_GT(cut.nb_convex(), m.nb_convex());
  const auto sides = side_measures(cut, f);
  EXPECT_NEAR(sides.first, 0.37, 1e-10);
  EXPECT_NEAR(sides.second, 0.63, 1e-10);
  // Region 0: faces on the line, covering its whole length.
  double length = 0;
  const mesh_region r = cut.region(0);
  ASSERT_FALSE(r.is_empty());
  for (mesh_region_visitor v(r); !v.finished(); ++v) {
    const auto &cs = cut.structure_of_convex(v.cv());
    std::vector<base_node> P;
    for (auto lp : cs->ind_points_of_face(short_type(v.f())))
      P.push_back(cut.points()[cut.ind_points_of_convex(v.cv())[lp]]);
    for (const base_node &p : P) EXPECT_NEAR(p[0], 0.37, 1e-10);
    length += bgeot::vect_dist2(P[0], P[1]);
  }
  EXPECT_NEAR(length, 2.0, 1e-10); // each face seen from both sides
}

TEST(MeshLevelSet, StraightCutsOfOtherConvexesKeepTheirMeasures) {
  // Quadrilaterals are cut on the unit square, tetrahedra on the reference simplex.
  struct row {
    const char *name;
    bgeot::pgeometric_trans pgt;
    std::vector<size_type> counts;
  };
  const row rows[] = {
      {"quadrilaterals", bgeot::parallelepiped_geotrans(2, 1), {2, 2}},
      {"tetrahedra", bgeot::simplex_geotrans(3, 1), {2, 2, 2}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    mesh m;
    regular_unit_mesh(m, r.counts, r.pgt);
    mesh cut;
    const auto sides = cut_by(m, 1, [](const base_node &x) { return x[0] + 0.5 * x[1] - 0.6; }, cut);
    EXPECT_GT(cut.nb_convex(), m.nb_convex());
    EXPECT_NEAR(sides.first + sides.second, 1.0, 1e-10);
    // The part below the plane x + y / 2 < 0.6 of the unit box.
    EXPECT_NEAR(sides.first, 0.35, 1e-10);
  }
}

// A circle is a level set of degree 2 exactly: the cut must give its disc's area, from a
// circle spread over the mesh down to one inside a single convex, whose curvature radius
// asks for a fine sampling of it.
TEST(MeshLevelSet, CurvedCutOfDegreeTwoResolvesTheDisc) {
  struct row {
    size_type cells;
    double cx, cy, radius;
  };
  const row rows[] = {{4, 0.5, 0.5, 0.4}, {2, 0.3, 0.2, 0.05}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.radius);
    mesh m;
    unit_mesh(m, {r.cells, r.cells});
    auto f = [&r](const base_node &x) {
      return (x[0] - r.cx) * (x[0] - r.cx) + (x[1] - r.cy) * (x[1] - r.cy) - r.radius * r.radius;
    };
    mesh cut;
    const auto sides = cut_by(m, 2, f, cut);
    const double disc = M_PI * r.radius * r.radius;
    EXPECT_NEAR(sides.first / disc, 1.0, 1e-3);
    EXPECT_NEAR(sides.first + sides.second, 1.0, 1e-10);
  }
}

// Level sets whose curvature radius is far below the size of the convexes would need a
// sampling grid without bound: each case ends in bounded time, in a cut that still tiles the
// mesh or in the refusal of the cut as not converging. Tiny radii are seen at once; the
// sphere on coarse tetrahedra refines pass after pass and only stops at the bound.
TEST(MeshLevelSet, TinyCurvatureRadiiEndQuickly) {
  struct row {
    const char *name;
    std::vector<size_type> cells;
    real_function f;
    double seconds;
  };
  auto ball = [](double r) {
    return [r](const base_node &x) {
      double s = -r * r;
      for (size_type k = 0; k < x.size(); ++k) s += (x[k] - 0.3) * (x[k] - 0.3);
      return s;
    };
  };
  const row rows[] = {
      {"circle of radius 1e-2", {2, 2}, ball(1e-2), 1},
      {"circle of radius 1e-3", {2, 2}, ball(1e-3), 1},
      {"circle of radius 1e-4", {2, 2}, ball(1e-4), 1},
      {"circle of radius 1e-6", {2, 2}, ball(1e-6), 1},
      {"sphere of radius 1e-3", {2, 2, 2}, ball(1e-3), 1},
      {"sphere of radius 0.3 around a vertex",
       {2, 2, 2},
       [](const base_node &x) {
         return (x[0] - 0.5) * (x[0] - 0.5) + (x[1] - 0.5) * (x[1] - 0.5) + (x[2] - 0.5) * (x[2] - 0.5) - 0.09;
       },
       10},
  };
#if defined(__SANITIZE_ADDRESS__)
  const double slower = 10; // the checked build runs several times slower
#else
  const double slower = 1;
#endif
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    mesh m;
    unit_mesh(m, r.cells);
    level_set ls(m, 2);
    fill(ls, 0, r.f);
    mesh_level_set mls(m);
    mls.insert_level_set(ls);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string message = message_of([&] { mls.adapt(); });
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), r.seconds * slower);
    if (message == "<no error>") {
      mesh cut;
      mls.global_cut_mesh(cut);
      const auto sides = side_measures(cut, r.f);
      EXPECT_NEAR(sides.first + sides.second, 1.0, 1e-8);
    } else {
      EXPECT_NE(message.find("does not converge"), std::string::npos) << message;
      EXPECT_FALSE(mls.is_adapted());
    }
  }
}

TEST(MeshLevelSet, CrossingLevelSetsGiveFourZonesAndACrackTipIsFound) {
  mesh m;
  unit_mesh(m, {3, 3});
  // Two lines crossing at (0.45, 0.55), inside one convex.
  level_set a(m, 1), b(m, 1);
  fill(a, 0, [](const base_node &x) { return x[0] - 0.45; });
  fill(b, 0, [](const base_node &x) { return x[1] - 0.55; });
  mesh_level_set two(m);
  two.insert_level_set(a);
  two.insert_level_set(b);
  two.adapt();
  // Both lines cross both triangles of the middle cell; only one holds the crossing.
  size_type four = 0, both = 0;
  for (size_type cv : m.convex_index())
    if (two.signature_of_convex(cv) == "**") {
      ++both;
      if (two.zones_of_convex(cv).size() == 4) {
        ++four;
        EXPECT_EQ(zone_text(two.zones_of_convex(cv)), "{++ }{+- }{-+ }{-- }");
      } else {
        EXPECT_EQ(two.zones_of_convex(cv).size(), 3u);
      }
    }
  EXPECT_EQ(both, 2u);
  EXPECT_EQ(four, 1u);

  // The same crossing as a crack: primary y - 0.55, ending at x = 0.45 (secondary x - 0.45
  // negative along the crack). Past the tip the secondary is positive: '0', not cut.
  level_set crack(m, 1, true);
  fill(crack, 0, [](const base_node &x) { return x[1] - 0.55; });
  fill(crack, 1, [](const base_node &x) { return x[0] - 0.45; });
  mesh_level_set c(m);
  c.insert_level_set(crack);
  c.adapt();
  ASSERT_EQ(c.crack_tip_convexes().card(), 1u);
  const size_type tip = c.crack_tip_convexes().first_true();
  EXPECT_EQ(two.zones_of_convex(tip).size(), 4u);
  // Beyond the tip both sides belong to one zone.
  EXPECT_EQ(zone_text(c.zones_of_convex(tip)), "{+ - }");
  bool zero_seen = false;
  for (size_type cv : m.convex_index()) zero_seen = zero_seen || c.signature_of_convex(cv) == "0";
  EXPECT_TRUE(zero_seen);
}

TEST(MeshLevelSet, ZoneMerges) {
  mesh m;
  unit_mesh(m, {1, 1});
  level_set a(m, 1), b(m, 1);
  mesh_level_set mls(m);
  mls.insert_level_set(a);
  mls.insert_level_set(b);
  mesh_level_set::sign_zone_set zs;
  mls.merge_signature("+-", zs);
  mls.merge_signature("--", zs);
  EXPECT_EQ(zone_text(zs), "{+- }{-- }");
  mls.merge_signature("--", zs); // twice: unchanged
  EXPECT_EQ(zone_text(zs), "{+- }{-- }");
  mls.merge_signature("0-", zs); // shares with both: one zone
  EXPECT_EQ(zone_text(zs), "{+- -- }");
  mesh_level_set::sign_zone_set other;
  mls.merge_signature("++", other);
  mls.merge_zone_sets(zs, other);
  EXPECT_EQ(zone_text(zs), "{++ }{+- -- }");
}

TEST(MeshLevelSet, MoreThanSixteenFunctionsOnAConvexAreRefused) {
  mesh m;
  unit_mesh(m, {1, 1});
  std::vector<std::unique_ptr<level_set>> sets;
  mesh_level_set mls(m);
  for (int i = 0; i < 17; ++i) {
    sets.emplace_back(new level_set(m, 1));
    const double c = 0.2 + 0.01 * i;
    fill(*sets.back(), 0, [c](const base_node &x) { return x[0] + x[1] - 2 * c; });
    mls.insert_level_set(*sets.back());
  }
  EXPECT_EQ(message_of([&] { mls.adapt(); }), "An element is cut by more than 16 level_set, aborting");
  EXPECT_FALSE(mls.is_adapted());
}

TEST(MeshLevelSet, ReplacedConvexIsRefusedUntilTheNextAdapt) {
  mesh m;
  unit_mesh(m, {1, 1});
  level_set ls(m, 1);
  fill(ls, 0, [](const base_node &x) { return x[0] - 0.3; });
  mesh_level_set mls(m);
  mls.insert_level_set(ls);
  mls.adapt();
  ASSERT_TRUE(mls.convex_is_cut(0));
  ASSERT_TRUE(mls.convex_is_cut(1));
  m.swap_convex(0, 1);
  EXPECT_FALSE(mls.is_adapted() && (mls.context_check(), mls.is_adapted()));
  EXPECT_NE(message_of([&] { mls.sub_mesh_of_convex(0); }).find("call adapt again"), std::string::npos);
  mesh out;
  EXPECT_NE(message_of([&] { mls.global_cut_mesh(out); }).find("call adapt again"), std::string::npos);
  mls.adapt();
  EXPECT_NO_THROW(mls.sub_mesh_of_convex(0));
  // The new cut splits the reference triangle of convex 0 into pieces that fill it.
  const mesh &sub = mls.sub_mesh_of_convex(0);
  EXPECT_GE(sub.nb_convex(), 2u);
  double area = 0;
  for (size_type cv : sub.convex_index()) area += measure(sub, cv);
  EXPECT_NEAR(area, 0.5, 1e-12);
}
