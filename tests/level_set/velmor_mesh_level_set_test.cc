#include "level_set/velmor_mesh_level_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "lavo/lavo_lu.h"
#include "core/bgeot_vector_ops.h"
#include "integration/velmor_integration.h"
#include "level_set/velmor_fem_level_set.h"
#include "level_set/velmor_level_set.h"
#include "mesh/velmor_mesh.h"
#include "mesh/velmor_random.h"
#include "mesh/velmor_regular_meshes.h"
#include "procedures/velmor_assembling.h"
#include "procedures/velmor_assembling_impl.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "velmor_assembling_test_util.h"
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

// m gets the reference tetrahedron, (0, 0, 0) and the unit vectors.
void add_unit_tetrahedron(mesh &m) {
  std::vector<base_node> v(4, base_node(3));
  for (size_type k = 0; k < 3; ++k) v[k + 1][k] = 1.0;
  m.add_convex_by_points(bgeot::simplex_geotrans(3, 1), v);
}

// |x - c|^2 - r^2, c = (cx, cy, cz).
real_function sphere(double cx, double cy, double cz, double r) {
  return [=](const base_node &x) {
    return (x[0] - cx) * (x[0] - cx) + (x[1] - cy) * (x[1] - cy) + (x[2] - cz) * (x[2] - cz) - r * r;
  };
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

// A sphere of degree 2 through the face z = 0 of the unit tetrahedron, reaching depth d
// into it (below the face for d < 0) between the nodes, all outside it: the cell is cut
// where the least value of the level set on it is negative beyond the nodes' tolerance.
// A projection from a drawn point missed such a cap and the cell was taken for uncut.
TEST(MeshLevelSet, SphereDippingIntoACellBetweenItsNodesCutsIt) {
  const double r = 0.5;
  struct row {
    double d;
    bool cut;
  } rows[] = {{1e-2, true}, {1e-4, true}, {2e-6, true}, {-1e-6, false}, {-1e-2, false}, {-0.5, false}};
  for (const row &w : rows) {
    SCOPED_TRACE(w.d);
    mesh m;
    add_unit_tetrahedron(m);
    level_set ls(m, 2);
    fill(ls, 0, sphere(0.25, 0.25, w.d - r, r));
    mesh_level_set mls(m);
    mls.insert_level_set(ls);
    mls.adapt();
    EXPECT_EQ(mls.convex_is_cut(0), w.cut);
    EXPECT_EQ(mls.signature_of_convex(0), w.cut ? "*" : "+");
  }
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
TEST(MeshLevelSet, TinyCurvatureRadiiEndInACutOrAClearError) {
  struct row {
    const char *name;
    std::vector<size_type> cells;
    real_function f;
  };
  auto ball = [](double r) {
    return [r](const base_node &x) {
      double s = -r * r;
      for (size_type k = 0; k < x.size(); ++k) s += (x[k] - 0.3) * (x[k] - 0.3);
      return s;
    };
  };
  const row rows[] = {
      {"circle of radius 1e-2", {2, 2}, ball(1e-2)},
      {"circle of radius 1e-3", {2, 2}, ball(1e-3)},
      {"circle of radius 1e-4", {2, 2}, ball(1e-4)},
      {"circle of radius 1e-6", {2, 2}, ball(1e-6)},
      {"sphere of radius 1e-3", {2, 2, 2}, ball(1e-3)},
      {"sphere of radius 0.3 around a vertex",
       {2, 2, 2},
       [](const base_node &x) {
         return (x[0] - 0.5) * (x[0] - 0.5) + (x[1] - 0.5) * (x[1] - 0.5) + (x[2] - 0.5) * (x[2] - 0.5) - 0.09;
       }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    mesh m;
    unit_mesh(m, r.cells);
    level_set ls(m, 2);
    fill(ls, 0, r.f);
    mesh_level_set mls(m);
    mls.insert_level_set(ls);
    // A refinement without end would show as the test's timeout.
    const std::string message = message_of([&] { mls.adapt(); });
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

// The sampling of a cut is spaced by a fifth of the curvature radius on a uniform grid of
// 2^18 points at most: in the unit tetrahedron, a sphere of radius 5/64 (1/h0 = 64, a grid
// of 65^3) is its bound. Just below it, the grid is refined about the sphere only (the
// cut was refused there); eight times finer than the uniform grid's bound, the cut is
// refused as not converging, naming the radius where it was found in real units, the
// convex's longest edge and the edge to refine the mesh to, which cuts it (in 3-D at most
// six times the radius, which unstructured tetrahedra need, far finer than this one does).
TEST(MeshLevelSet, CurvatureRadiusBesideTheSamplingBound) {
  struct row {
    double r;
    bool cut;
  } rows[] = {{5.0 / 64 * 1.01, true}, {5.0 / 64 * 0.99, true}, {5.0 / 64 / 2, true}, {0.005, false}};
  for (const row &w : rows) {
    SCOPED_TRACE(w.r);
    mesh m;
    add_unit_tetrahedron(m);
    level_set ls(m, 2);
    const real_function f = sphere(0.3, 0.25, 0.2, w.r);
    fill(ls, 0, f);
    mesh_level_set mls(m);
    mls.insert_level_set(ls);
    const std::string message = message_of([&] { mls.adapt(); });
    if (w.cut) {
      EXPECT_EQ(message, "<no error>");
      mesh cut;
      mls.global_cut_mesh(cut);
      const auto sides = side_measures(cut, f);
      EXPECT_NEAR(sides.first / (4 * M_PI * std::pow(w.r, 3) / 3), 1.0, 1e-3);
    } else {
      EXPECT_NE(message.find("the cut of convex 0 does not converge: a level set on it is curved at a radius of 0.005 "
                             "near ("),
                std::string::npos)
          << message;
      // Sizes in one measure: the convex's longest edge beside the edge to refine to.
      const std::string advice = "finer than the cut of a convex of that size resolves (its longest edge is 1.41421): "
                                 "refine the mesh there (to edges of about ";
      const size_t at = message.find(advice);
      ASSERT_NE(at, std::string::npos) << message;
      EXPECT_NE(message.find(" or below) or check the level sets on it"), std::string::npos) << message;
      EXPECT_EQ(message.find("sampling grid"), std::string::npos) << message;
      // Followed, the advice cuts: 'regular simplices' of longest edge at most that one
      // about the same sphere (whole tetrahedra of that edge no longer hold it) hold its
      // volume.
      const double edge = std::strtod(message.c_str() + at + advice.size(), nullptr);
      ASSERT_GT(edge, 0.0) << message;
      EXPECT_LT(edge, 1.41421) << message;
      mesh small;
      const size_type cells = size_type(std::ceil(4 * w.r * std::sqrt(3.0) / edge));
      base_node org(3);
      std::vector<base_small_vector> iv(3, base_small_vector(3));
      for (size_type k = 0; k < 3; ++k) org[k] = -2 * w.r, iv[k][k] = 4 * w.r / double(cells);
      const size_type counts[3] = {cells, cells, cells};
      parallelepiped_regular_simplex_mesh(small, 3, org, iv.data(), counts);
      level_set lss(small, 2);
      const real_function fs = sphere(0.0, 0.0, 0.0, w.r);
      fill(lss, 0, fs);
      mesh_level_set mlss(small);
      mlss.insert_level_set(lss);
      ASSERT_EQ(message_of([&] { mlss.adapt(); }), "<no error>");
      mesh cut;
      mlss.global_cut_mesh(cut);
      EXPECT_NEAR(side_measures(cut, fs).first / (4 * M_PI * std::pow(w.r, 3) / 3), 1.0, 1e-3);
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

namespace {

// The measure of face f of simplex cv of m, of degree 1 or K: the integral of the face's
// surface element over its reference face, taken as a simplex of that degree on its points.
double face_measure(const mesh &m, size_type cv, short_type f, short_type K) {
  const bgeot::pgeometric_trans pgt = m.trans_of_convex(cv);
  const bgeot::pgeometric_trans ft = bgeot::simplex_geotrans(pgt->dim() - 1, pgt->is_linear() ? 1 : K);
  base_matrix G(m.dim(), ft->nb_points()), grad, J, JtJ;
  size_type c = 0;
  for (auto lp : m.structure_of_convex(cv)->ind_points_of_face(f)) {
    const base_node &p = m.points()[m.ind_points_of_convex(cv)[lp]];
    for (size_type i = 0; i < m.dim(); ++i) G(i, c) = p[i];
    ++c;
  }
  const approx_integration &ai = approx_integration_of(classical_approx_integration(ft, 8));
  double s = 0;
  for (size_type k = 0; k < ai.point_count(); ++k) {
    ft->shape_gradients(ai.point(k), grad);
    J.resize(G.nrows(), grad.ncols());
    bgeot::small_mult(G, grad, J);
    JtJ.resize(J.ncols(), J.ncols());
    bgeot::small_mult_At_B(J, J, JtJ);
    s += ai.weight(k) * std::sqrt(std::abs(lavo::dense_determinant(JtJ)));
  }
  return s;
}

// A mesh of the box [-1, 1]^n in cells of side 2 / cells, each cut into simplices.
void centred_box(mesh &m, size_type n, size_type cells) {
  unit_mesh(m, std::vector<size_type>(n, cells));
  m.points().move_nodes([](size_type, base_node &p) {
    for (size_type k = 0; k < p.size(); ++k) p[k] = 2 * p[k] - 1;
  });
}

// The area where the degree-1 interpolant of f on the triangles of m is negative, and the
// length of its zero set (a segment along an edge counted in both triangles), clipping
// each triangle by its linear function.
std::pair<double, double> linear_cut(const mesh &m, const real_function &f) {
  std::pair<double, double> r(0, 0);
  for (size_type cv : m.convex_index()) {
    std::vector<base_node> P;
    std::vector<double> v;
    for (size_type ip : m.ind_points_of_convex(cv)) {
      P.push_back(m.points()[ip]);
      v.push_back(f(m.points()[ip]));
    }
    std::vector<base_node> inside, zero;
    for (size_type k = 0; k < 3; ++k) {
      const size_type l = (k + 1) % 3;
      if (v[k] < 0) inside.push_back(P[k]);
      if (v[k] == 0) zero.push_back(P[k]);
      if ((v[k] < 0 && v[l] > 0) || (v[k] > 0 && v[l] < 0)) {
        const base_node X = P[k] + (v[k] / (v[k] - v[l])) * (P[l] - P[k]);
        inside.push_back(X);
        zero.push_back(X);
      } else if (v[k] < 0 && v[l] == 0) {
        inside.push_back(P[l]);
      } else if (v[k] == 0 && v[l] < 0) {
        inside.push_back(P[k]);
      }
    }
    double twice = 0;
    for (size_type k = 0; k < inside.size(); ++k) {
      const base_node &A = inside[k], &B = inside[(k + 1) % inside.size()];
      twice += A[0] * B[1] - A[1] * B[0];
    }
    r.first += 0.5 * std::abs(twice);
    if (zero.size() == 2) r.second += bgeot::vect_dist2(zero[0], zero[1]);
  }
  return r;
}

// The degree-1 interpolant of f on the triangles of m, at x.
double interpolant(const mesh &m, const real_function &f, const base_node &x) {
  for (size_type cv : m.convex_index()) {
    const auto &ip = m.ind_points_of_convex(cv);
    const base_node &a = m.points()[ip[0]], &b = m.points()[ip[1]], &c = m.points()[ip[2]];
    const double det = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
    const double l1 = ((x[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (x[1] - a[1])) / det;
    const double l2 = ((b[0] - a[0]) * (x[1] - a[1]) - (x[0] - a[0]) * (b[1] - a[1])) / det;
    if (l1 >= -1e-12 && l2 >= -1e-12 && l1 + l2 <= 1 + 1e-12) return (1 - l1 - l2) * f(a) + l1 * f(b) + l2 * f(c);
  }
  return f(x);
}

} // namespace

// Cuts through vertices of the background mesh, along its edges and tangent to them (a
// circle centred on a vertex that passes through vertices is tangent to the grid lines
// there) left flat simplices in the Delaunay triangulation of a convex (the quality that should
// have dropped them could not tell a flat simplex from one of quality 1e-8), and their
// degree-2 nodes, projected onto the level set, folded others: the cut mesh held convexes
// of no measure, on which an assembly inverts a singular Jacobian. It must hold none, and
// keep the domain's measure, the inside's and the faces on the level set. Degree 1 cuts
// the interpolant of the level set exactly: its inside and zero set are measured by
// clipping the triangles. The line passes through vertices such as (0.2, -0.1); in 3-D a
// sphere passes through the vertex (0.5, 0.5, 0.5), another one centred on a vertex is
// tangent to the faces at the vertices it meets, and a plane passes through vertices and
// edges of the tetrahedra.
TEST(MeshLevelSet, CutMeshHoldsNoFlatConvexAndKeepsMeasuresAndFaces) {
  struct row {
    std::string name;
    size_type dim, cells;
    std::uint8_t degree;
    real_function f, side;    // the level set, and the function that is cut (its interpolant)
    double inside, interface; // measures of the part f < 0 and of the zero set
    double tolerance;         // relative, of the discretised level set
    double exact;             // relative, of the domain's measure and the energy
  };
  auto ball = [](double r, base_node c) {
    return [r, c](const base_node &x) { return bgeot::vect_dist2_sqr(x, c) - r * r; };
  };
  mesh grid;
  centred_box(grid, 2, 20);
  std::vector<row> rows;
  for (double r : {0.3, 0.7}) {
    const real_function f = ball(r, pt({0, 0}));
    const auto linear = linear_cut(grid, f);
    rows.push_back({"circle of radius " + std::to_string(r) + ", degree 1", 2, 20, 1, f,
                    [&grid, f](const base_node &x) { return interpolant(grid, f, x); }, linear.first, linear.second,
                    1e-10, 1e-10});
  }
  for (double r : {0.3, 0.4, 0.7})
    rows.push_back({"circle of radius " + std::to_string(r) + ", degree 2", 2, 20, 2, ball(r, pt({0, 0})),
                    ball(r, pt({0, 0})), M_PI * r * r, 2 * M_PI * r, 1e-4, 1e-10});
  // x + 0.7 y = 0.13 in [-1, 1]^2: y runs over the whole height, x from -0.57 to 0.83.
  const real_function line = [](const base_node &x) { return x[0] + 0.7 * x[1] - 0.13; };
  rows.push_back({"line through vertices", 2, 20, 1, line, line, 2 * 1.13, 2 * std::sqrt(1.49), 1e-10, 1e-10});
  // Curved tetrahedra may turn over near a vertex (the caps of the sphere's triangulation,
  // whose vertices all lie on it), where the measures count |J|: about 2e-7 of the domain,
  // some 1e-7 where the sphere is tangent to the faces at vertices (the cut made in the
  // best conditioned order of each tetrahedron's vertices samples them more coarsely than
  // in the order of 'regular simplices', where they were a few 1e-8).
  const double r3 = std::sqrt(0.29); // from (0.1, 0.2, 0.3) to the vertex (0.5, 0.5, 0.5)
  const real_function sphere = ball(r3, pt({0.1, 0.2, 0.3})), tangent = ball(0.5, pt({0, 0, 0}));
  rows.push_back({"sphere through a vertex", 3, 4, 2, sphere, sphere, 4 * M_PI / 3 * std::pow(r3, 3),
                  4 * M_PI * r3 * r3, 1e-3, 3e-7});
  rows.push_back({"sphere centred on a vertex", 3, 8, 2, tangent, tangent, 4 * M_PI / 3 * 0.125, M_PI, 1e-3, 1e-6});
  // x + y / 2 = 0.25 in [-1, 1]^3: the part below has the section 2.5 in (x, y).
  const real_function plane = [](const base_node &x) { return x[0] + 0.5 * x[1] - 0.25; };
  rows.push_back({"plane through vertices", 3, 4, 1, plane, plane, 2.5 * 2, 4 * std::sqrt(1.25), 1e-10, 1e-10});
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // The cut draws random points: each row cuts as the first cut of a run would.
    random_generator().seed(std::mt19937::default_seed);
    mesh m;
    centred_box(m, r.dim, r.cells);
    const double domain = std::pow(2.0, double(r.dim)), cell = domain / double(m.nb_convex());
    level_set ls(m, r.degree);
    fill(ls, 0, r.f);
    mesh_level_set mls(m);
    mls.insert_level_set(ls);
    const std::string adapted = message_of([&] { mls.adapt(); });
    EXPECT_EQ(adapted, "<no error>");
    if (adapted != "<no error>") continue;
    mesh cut;
    mls.global_cut_mesh(cut);
    // No convex of (relatively) vanishing measure, nor of a quality that the cut of a
    // convex would have dropped as flat.
    size_type flat = 0, singular = 0;
    double smallest = 1e300;
    std::pair<double, double> sides(0, 0); // the measures of the parts where side < 0 and > 0
    for (size_type cv : cut.convex_index()) {
      base_node c;
      const double a = measure(cut, cv, &c);
      smallest = std::min(smallest, a / cell);
      if (!(a > 1e-12 * cell)) ++flat;
      if (!(cut.convex_quality_estimate(cv) >= 1e-12)) ++singular;
      (r.side(c) < 0 ? sides.first : sides.second) += a;
    }
    EXPECT_EQ(flat, 0u) << "smallest measure " << smallest << " times a cell's";
    EXPECT_EQ(singular, 0u);
    EXPECT_NEAR(sides.first + sides.second, domain, r.exact * domain);
    EXPECT_NEAR(sides.first / r.inside, 1.0, r.tolerance);
    // Region 0: the faces on the level set, each seen from both sides.
    double faces = 0;
    for (mesh_region_visitor v(cut.region(0)); !v.finished(); ++v)
      faces += face_measure(cut, v.cv(), short_type(v.f()), r.degree);
    EXPECT_NEAR(faces / (2 * r.interface), 1.0, r.tolerance);
    // A stiffness matrix on the cut mesh: the constants are in its kernel and, when the
    // space is isoparametric (x lies in it), x has the energy |domain|. Degree 1 on the
    // curved tetrahedra, where degree 2 would only cost time.
    const bool isoparametric = r.dim == 2 || r.degree == 1;
    mesh_fem mf(cut);
    mf.set_classical_element(isoparametric ? r.degree : 1);
    mesh_im mim(cut);
    mim.assign_method(cut.convex_index(), dim_type(2 * r.degree));
    asm_test::rmat K(mf.nb_dof(), mf.nb_dof());
    const std::string assembled = message_of([&] { asm_laplacian_unit(K, mim, mf); });
    EXPECT_EQ(assembled, "<no error>");
    if (assembled != "<no error>") continue;
    std::vector<double> x(mf.nb_dof()), Kx(mf.nb_dof(), 0.0), K1(mf.nb_dof(), 0.0);
    for (size_type i = 0; i < mf.nb_dof(); ++i) x[i] = mf.point_of_dof(i)[0];
    double largest = 0;
    for (size_type j = 0; j < K.ncols(); ++j)
      for (const auto &e : K.col(j)) {
        Kx[e.first] += e.second * x[j];
        K1[e.first] += e.second;
        largest = std::max(largest, std::abs(e.second));
      }
    double kernel = 0;
    for (double v : K1) kernel = std::max(kernel, std::abs(v));
    EXPECT_LT(kernel, 1e-12 * largest);
    if (isoparametric) {
      EXPECT_NEAR(asm_test::dot(x, Kx), domain, r.exact * domain);
    }
  }
}

// A level set passing closer to a vertex of a tetrahedron than the cut can resolve (the
// degree-1 interpolant of a tiny sphere around a vertex encloses a corner of legs 1e-8 of
// the edges) left sub-tetrahedra of 1e-25 of the cell and needles of quality 1e-9 beside
// them, on which a stiffness matrix loses its kernel. Such pieces are merged into the
// vertex: no sub-convex below 1e-12 of its cell, the sub-convexes of each cut convex still
// tile it, the constants stay in the kernel, and the inside keeps the measure of the
// interpolant's corners, within 1e-12 of a cell each (a sphere of radius 3e-3 around a
// vertex cuts corners of about 5e-13 of a cell, merged; one of 1e-2, of about 1e-10, kept).
// Spheres through vertices of the mesh, or a rounding away from them, cut as any other.
TEST(MeshLevelSet, PiecesBelowTheResolutionOfTheCutAreMergedIntoTheVertexBeside) {
  struct row {
    std::string name;
    size_type cells;
    real_function f;
    bool corners; // the inside is made of corners of the cells at vertices
  };
  auto ball = [](double r, base_node c) {
    return [r, c](const base_node &x) { return bgeot::vect_dist2_sqr(x, c) - r * r; };
  };
  const double third = 1.0 / 3.0;
  const std::vector<row> rows = {
      {"sphere of radius 3.3e-5 centred 1e-9 from a vertex", 3, ball(3.3e-5, pt({third + 1e-9, third, third})), true},
      {"sphere of radius 3e-3 around a vertex", 3, ball(3e-3, pt({third, third, third})), true},
      {"sphere of radius 1e-2 around a vertex", 3, ball(1e-2, pt({third, third, third})), true},
      {"sphere through vertices", 3, ball(third, pt({third, third, 0})), false},
      {"sphere a rounding away from vertices", 3, ball(third * (1 + 4e-16), pt({third, third, 0})), false},
      {"two tiny spheres", 5,
       [](const base_node &x) {
         return std::min(bgeot::vect_dist2_sqr(x, pt({0.2 + 1e-9, 0.4, 0.6})) - 4e-16,
                         bgeot::vect_dist2_sqr(x, pt({0.6, 0.6 + 1e-4, 0.2})) - 4e-6);
       },
       true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    random_generator().seed(std::mt19937::default_seed);
    mesh m;
    unit_mesh(m, {r.cells, r.cells, r.cells});
    const double cell = 1.0 / double(m.nb_convex());
    level_set ls(m, 1);
    fill(ls, 0, r.f);
    mesh_level_set mls(m);
    mls.insert_level_set(ls);
    const std::string adapted = message_of([&] { mls.adapt(); });
    ASSERT_EQ(adapted, "<no error>");
    // The inside of the interpolant, where each cell has at most one negative vertex: the
    // corner of legs v0 / (v0 - vk) of the edges from it.
    double inside = 0;
    for (size_type cv : m.convex_index()) {
      if (!r.corners) break;
      const auto &ip = m.ind_points_of_convex(cv);
      std::vector<double> v;
      for (size_type p : ip) v.push_back(r.f(m.points()[p]));
      size_type negative = 0, at = 0;
      for (size_type k = 0; k < v.size(); ++k)
        if (v[k] < 0) {
          ++negative;
          at = k;
        }
      ASSERT_LE(negative, 1u);
      if (negative == 0) continue;
      double corner = cell;
      for (size_type k = 0; k < v.size(); ++k)
        if (k != at) corner *= v[at] / (v[at] - v[k]);
      inside += corner;
    }
    for (const auto &c : mls.cut_convexes()) {
      const mesh &sub = *c.second.sub_mesh;
      double total = 0, smallest = 1e300;
      for (size_type j : sub.convex_index()) {
        const double a = measure(sub, j);
        total += a;
        smallest = std::min(smallest, a);
      }
      EXPECT_NEAR(total, 1.0 / 6.0, 1e-13) << "convex " << c.first;
      EXPECT_GE(smallest, 1e-12 / 6.0) << "convex " << c.first;
    }
    mesh cut;
    mls.global_cut_mesh(cut);
    const auto sides = side_measures(cut, r.f);
    EXPECT_NEAR(sides.first + sides.second, 1.0, 1e-13);
    if (r.corners) {
      EXPECT_NEAR(sides.first, inside, 1e-12 * cell * 24 + 1e-10 * inside);
    }
    mesh_fem mf(cut);
    mf.set_classical_element(1);
    mesh_im mim(cut);
    mim.assign_method(cut.convex_index(), dim_type(2));
    asm_test::rmat K(mf.nb_dof(), mf.nb_dof());
    asm_laplacian_unit(K, mim, mf);
    std::vector<double> K1(mf.nb_dof(), 0.0);
    double largest = 0;
    for (size_type j = 0; j < K.ncols(); ++j)
      for (const auto &e : K.col(j)) {
        K1[e.first] += e.second;
        largest = std::max(largest, std::abs(e.second));
      }
    double kernel = 0;
    for (double v : K1) kernel = std::max(kernel, std::abs(v));
    EXPECT_LT(kernel, 1e-12 * largest);
  }
}

// The enriched dofs of a cut convex follow the order of its zones: that order must come
// from the sign texts, since the stores' addresses change from run to run. Texts and
// zones sit in arrays, at increasing addresses, in the reverse of their texts' order.
TEST(MeshLevelSet, ZonesAreOrderedByTheirTextsNotByAddress) {
  const std::string texts[4] = {"--", "-+", "+-", "++"};
  const mesh_level_set::sign_zone zones[3] = {{&texts[0], &texts[1]}, {&texts[2]}, {&texts[3]}};
  std::string seen;
  for (const std::string *s : zones[0]) seen += *s + " ";
  EXPECT_EQ(seen, "-+ -- ");
  const mesh_level_set::sign_zone_set zs{&zones[0], &zones[1], &zones[2]};
  EXPECT_EQ(std::vector<const mesh_level_set::sign_zone *>(zs.begin(), zs.end()),
            (std::vector<const mesh_level_set::sign_zone *>{&zones[2], &zones[1], &zones[0]}));
  // The zone sets of an element's dofs are the same kind of set.
  const dof_zone_set dz{&zones[0], &zones[2]};
  EXPECT_EQ(*dz.begin(), &zones[2]);
}
