// Refusals of level sets curved beyond what the cut of a convex resolves: each names the
// sharpest point and its radius, and the edge it advises cuts when a mesher is asked for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "geometry/bgeot_geotrans_precomp.h"
#include "integration/velmor_integration.h"
#include "level_set/velmor_level_set.h"
#include "level_set/velmor_mesh_im_level_set.h"
#include "level_set/velmor_mesh_level_set.h"
#include "mesh/velmor_import.h"
#include "mesh/velmor_mesh.h"
#include "mesh/velmor_regular_meshes.h"
#include "velmor_level_set_test_util.h"

using namespace velmor;

namespace {

// An ellipsoid (an ellipse in 2-D): semi-axes a >= b (>= c), their directions the rows of
// u, centre x0. Its sharpest radius, c^2 / a (b^2 / a), lies at its two tips x0 +- a u[0].
struct ellipsoid {
  size_type n;
  double x0[3], axes[3], u[3][3];
  double operator()(const base_node &x) const {
    double q = 0;
    for (size_type i = 0; i < n; ++i) {
      double t = 0;
      for (size_type k = 0; k < n; ++k) t += u[i][k] * (x[k] - x0[k]);
      q += t * t / (axes[i] * axes[i]);
    }
    return q - 1;
  }
  double sharpest_radius() const { return axes[n - 1] * axes[n - 1] / axes[0]; }
  // The distance from y to the nearer tip.
  double to_tip(const std::vector<double> &y) const {
    double d[2] = {0, 0};
    for (size_type k = 0; k < n; ++k)
      for (int s = 0; s < 2; ++s) {
        const double t = y[k] - (x0[k] + (s ? -1 : 1) * axes[0] * u[0][k]);
        d[s] += t * t;
      }
    return std::sqrt(std::min(d[0], d[1]));
  }
};

// The cut of e at degree 2 on m: the refusal's message, "" when cut, and the measures of
// the inside and of the zero set (IM_TETRAHEDRON(6) or IM_TRIANGLE(6)).
struct cut_of {
  level_set ls;
  mesh_level_set mls;
  std::string refusal;
  double inside = -1, boundary = -1;
  cut_of(const mesh &m, const ellipsoid &e) : ls(m, 2), mls(m) {
    level_set_test::fill(ls, 0, e);
    mls.insert_level_set(ls);
    try {
      mls.adapt();
    } catch (const std::exception &ex) {
      refusal = ex.what();
      return;
    }
    const pintegration_method im = integration_method_from_name(e.n == 3 ? "IM_TETRAHEDRON(6)" : "IM_TRIANGLE(6)");
    const auto one = [](const base_node &) { return 1.0; };
    mesh_im_level_set in(mls, mesh_im_level_set::INTEGRATE_INSIDE, im), on(mls, mesh_im_level_set::INTEGRATE_BOUNDARY, im);
    in.set_csg_expression("a");
    in.assign_method(im);
    on.set_csg_expression("a");
    inside = level_set_test::integrate(in, one);
    boundary = level_set_test::integrate(on, one);
  }
};

// The number after `key` in a message, -1 when absent.
double number_after(const std::string &message, const std::string &key) {
  const size_t at = message.find(key);
  return at == std::string::npos ? -1.0 : std::strtod(message.c_str() + at + key.size(), nullptr);
}

// The point after " near (" in a message, empty when absent.
std::vector<double> point_named(const std::string &message) {
  std::vector<double> y;
  size_t at = message.find(" near (");
  if (at == std::string::npos) return y;
  const char *s = message.c_str() + at + 7;
  for (char *end = nullptr;; s = end + 1) {
    y.push_back(std::strtod(s, &end));
    if (*end != ',') break;
  }
  return y;
}

mesh one_simplex(const std::vector<std::vector<double>> &vertices) {
  mesh m;
  std::vector<base_node> pts;
  for (const auto &v : vertices) {
    base_node p(v.size());
    for (size_type k = 0; k < v.size(); ++k) p[k] = v[k];
    pts.push_back(p);
  }
  m.add_convex_by_points(bgeot::simplex_geotrans(dim_type(pts.size() - 1), 1), pts);
  return m;
}

} // namespace

// Meshes where the refusal named no point and a radius 2 to 10 times smaller than the
// shape has: the curvature estimate of the point first drawn, whose projection onto the
// level set left the convex (or failed), stood for the level set's. Each refusal names a
// point by the nearer tip (within a tenth of the long semi-axis) and a radius within 10 %
// of the sharpest, with an edge below the convex's longest.
TEST(CutRefusal, NamesTheSharpestPointAndItsRadius) {
  struct refused_case {
    const char *what;
    ellipsoid shape;
    std::function<mesh()> build;
  };
  const refused_case cases[] = {
      {"ellipse of aspect 45 on 'regular simplices' h = 1/8",
       {2, {0.728524, 0.58904}, {0.0588287, 0.00129745}, {{-0.70635, 0.707862}, {-0.707862, -0.70635}}},
       [] {
         mesh m;
         base_node org(2);
         std::vector<base_small_vector> iv(2, base_small_vector(2));
         iv[0][0] = iv[1][1] = 1 / 8.0;
         const size_type counts[2] = {8, 8};
         parallelepiped_regular_simplex_mesh(m, 2, org, iv.data(), counts);
         return m;
       }},
      {"ellipsoid of axes (0.113, 0.060, 0.018) on a tetrahedron of 'regular simplices' h = 1/10",
       {3,
        {0.739307, 0.331341, 0.47858},
        {0.113264, 0.0599554, 0.018188},
        {{0.757635, -0.055327, 0.65033}, {-0.504465, 0.582587, 0.637266}, {-0.414132, -0.810883, 0.413478}}},
       [] {
         return one_simplex({{8 / 10.0, 4 / 10.0, 6 / 10.0}, {9 / 10.0, 4 / 10.0, 6 / 10.0},
                             {8 / 10.0, 3 / 10.0, 5 / 10.0}, {8 / 10.0, 3 / 10.0, 6 / 10.0}});
       }},
  };
  for (const refused_case &c : cases) {
    SCOPED_TRACE(c.what);
    const mesh m = c.build();
    const cut_of cut(m, c.shape);
    ASSERT_NE(cut.refusal, "");
    const double R = number_after(cut.refusal, "curved at a radius of ");
    EXPECT_NEAR(R / c.shape.sharpest_radius(), 1.0, 0.1) << cut.refusal;
    const std::vector<double> y = point_named(cut.refusal);
    ASSERT_EQ(y.size(), c.shape.n) << cut.refusal;
    EXPECT_LT(c.shape.to_tip(y), 0.1 * c.shape.axes[0]) << cut.refusal;
    const double longest = number_after(cut.refusal, "(its longest edge is ");
    const double advised = number_after(cut.refusal, "(to edges of about ");
    EXPECT_GT(advised, 0) << cut.refusal;
    EXPECT_LT(advised, longest) << cut.refusal;
  }
}

namespace {

// A needle along x, a prolate spheroid of semi-axes a > c = c, in the box of the mesh file
// needle_box_v22.msh, whose tetrahedra were asked of gmsh at edges of 0.01 within 0.02 of
// x = -0.1 and x = 0.1 (the tips) and which has edges up to 2.3 times that there.
constexpr double needle_a = 0.1, asked_edge = 0.01;
const double needle_x0[3] = {0.003, -0.002, 0.001};

ellipsoid needle(double c) {
  return {3, {needle_x0[0], needle_x0[1], needle_x0[2]}, {needle_a, c, c}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

// 'regular simplices' of the needle's box, 2 x 1 x 1 cells: longest edges 0.17.
mesh coarse_box() {
  mesh m;
  base_node org(3);
  org[0] = -0.13, org[1] = org[2] = -0.045;
  std::vector<base_small_vector> iv(3, base_small_vector(3));
  iv[0][0] = 0.13, iv[1][1] = iv[2][2] = 0.09;
  const size_type counts[3] = {2, 1, 1};
  parallelepiped_regular_simplex_mesh(m, 3, org, iv.data(), counts);
  return m;
}

} // namespace

// The advice in 3-D works when followed: a needle refused on a coarse mesh names its tip,
// the tip's radius and an edge E; the needle whose advice is the size asked of gmsh for
// the fixture cuts on it, its volume and area right to 2e-5. (The radius was named 30 %
// over the tip's, at a point aside of it.)
TEST(CutRefusal, AdviceFollowedByAMesherCuts) {
  const mesh coarse = coarse_box();
  const double c0 = 0.01;
  const cut_of first(coarse, needle(c0));
  ASSERT_NE(first.refusal, "");
  const double R = number_after(first.refusal, "curved at a radius of ");
  const double E = number_after(first.refusal, "(to edges of about ");
  EXPECT_NEAR(R / (c0 * c0 / needle_a), 1.0, 0.1) << first.refusal;
  const std::vector<double> y = point_named(first.refusal);
  ASSERT_EQ(y.size(), 3u) << first.refusal;
  EXPECT_LT(needle(c0).to_tip(y), 0.1 * needle_a) << first.refusal;
  ASSERT_GT(E, 0) << first.refusal;
  // The README's bound on the advice in 3-D.
  EXPECT_LE(E, 6 * R * (1 + 1e-5)) << first.refusal;

  // The advice scales with the tip's radius R = c^2 / a: the needle whose advice is the
  // size asked of gmsh for the fixture.
  const double c = std::sqrt(needle_a * asked_edge * R / E);

  mesh fixture;
  import_mesh(std::string(VM_TEST_DATA_DIR) + "/gmsh/needle_box_v22.msh", "gmsh", fixture);
  const cut_of followed(fixture, needle(c));
  ASSERT_EQ(followed.refusal, "");
  const double e = std::sqrt(1 - c * c / (needle_a * needle_a));
  const double volume = 4 * M_PI / 3 * needle_a * c * c;
  const double area = 2 * M_PI * c * c * (1 + needle_a / (c * e) * std::asin(e));
  EXPECT_NEAR(followed.inside / volume, 1.0, 2e-5);
  EXPECT_NEAR(followed.boundary / area, 1.0, 2e-5);
}

// A tetrahedron gmsh made when asked for edges of 0.0261578 (20 R) about the tip of a thin
// ellipsoid (semi-axes 0.124, 0.030, 0.0125; R = c^2 / a = 1.27e-3): its longest edge is
// 0.0455, and the tip through it was refused again, the advice followed. The same
// tetrahedron, about the point named on a coarse mesh and scaled to the edge advised now,
// cuts. Only the size asked of the mesher is read from the advice.
TEST(CutRefusal, AMeshersTetrahedronAtTheAdvisedSizeCuts) {
  const ellipsoid thin{3,
                       {0.9255462808760206, 0.3817760520224103, 0.25974153341626127},
                       {0.1235099757671666, 0.029733000473882748, 0.012523486488001199},
                       {{0.3923961772038219, -0.48502094051749767, 0.7815241054345979},
                        {0.4739969296087826, 0.8347914392044911, 0.28008956380476074},
                        {-0.7882589364144713, 0.26053395227957593, 0.557467406107577}}};
  // A tetrahedron of 'regular simplices' h = 1/4 of the unit cube.
  const cut_of coarse(one_simplex({{1, 0.5, 0.25}, {1, 0.5, 0.5}, {0.75, 0.25, 0.25}, {1, 0.25, 0.25}}), thin);
  ASSERT_NE(coarse.refusal, "");
  const double R = number_after(coarse.refusal, "curved at a radius of ");
  const double E = number_after(coarse.refusal, "(to edges of about ");
  const std::vector<double> y = point_named(coarse.refusal);
  ASSERT_EQ(y.size(), 3u) << coarse.refusal;
  EXPECT_NEAR(R / thin.sharpest_radius(), 1.0, 0.1) << coarse.refusal;
  EXPECT_LT(thin.to_tip(y), 0.1 * thin.axes[0]) << coarse.refusal;
  EXPECT_LE(E, 6 * R * (1 + 1e-5)) << coarse.refusal;

  const double asked = 0.0261578;
  const std::vector<std::vector<double>> made = {
      {1, 0.30364105622402487, 0.34359983814800948},
      {1, 0.31112691306906809, 0.36866360090952283},
      {0.96336371304960666, 0.32659814869550169, 0.35780928237119258},
      {0.96880120700585282, 0.30184748172466058, 0.33745393183620909}};
  // Its centre at the point named, its edges scaled by E / asked.
  std::vector<double> g(3, 0.0);
  for (const auto &v : made)
    for (size_type k = 0; k < 3; ++k) g[k] += v[k] / 4;
  std::vector<std::vector<double>> placed = made;
  for (auto &v : placed)
    for (size_type k = 0; k < 3; ++k) v[k] = y[k] + E / asked * (v[k] - g[k]);
  const cut_of followed(one_simplex(placed), thin);
  EXPECT_EQ(followed.refusal, "");
  EXPECT_GT(followed.boundary, 0);
}

// A sphere whose cap passes z = 0.7 by 5.8e-3 of the spacing, on 'regular simplices' of
// (0, 1)^3 at h = 1/10: the points of one convex triangulated again and again without
// settling (crossings added, seeds merged) at every spacing, and the refusal named a
// curvature radius of 0.0148 (the sphere's is 0.18) and no point. It cuts right, or it is
// refused naming the convex's point and an edge below its longest.
TEST(CutRefusal, ACutThatCannotSettleNamesAPointAndAnEdge) {
  mesh m;
  base_node org(3);
  std::vector<base_small_vector> iv(3, base_small_vector(3));
  iv[0][0] = iv[1][1] = iv[2][2] = 0.1;
  const size_type counts[3] = {10, 10, 10};
  parallelepiped_regular_simplex_mesh(m, 3, org, iv.data(), counts);
  const double r = 0.18462631877697408;
  const ellipsoid ball{3, {0.6076237520507889, 0.6320152256191951, 0.5159563077660579}, {r, r, r},
                       {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const cut_of c(m, ball);
  if (c.refusal.empty()) {
    EXPECT_NEAR(c.inside / (4.0 / 3.0 * M_PI * r * r * r), 1.0, 3e-5);
    EXPECT_NEAR(c.boundary / (4.0 * M_PI * r * r), 1.0, 2e-5);
    return;
  }
  const std::vector<double> at = point_named(c.refusal);
  ASSERT_EQ(at.size(), 3u) << c.refusal;
  const double L = number_after(c.refusal, "(its longest edge is ");
  const double E = number_after(c.refusal, "(to edges of about ");
  EXPECT_GT(E, 0.0) << c.refusal;
  EXPECT_LT(E, L) << c.refusal;
  // The point lies in the mesh's box, within a spacing of the sphere.
  double d = 0;
  for (size_type k = 0; k < 3; ++k) d += (at[k] - ball.x0[k]) * (at[k] - ball.x0[k]);
  EXPECT_LT(std::abs(std::sqrt(d) - r), 0.2) << c.refusal;
}
