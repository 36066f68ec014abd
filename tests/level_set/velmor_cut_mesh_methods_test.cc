// Integration on cut meshes, the enriched element and space, checked against exact
// measures of the sides of straight and curved level sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "geometry/bgeot_geotrans_precomp.h"
#include "core/bgeot_vector_ops.h"
#include "core/dal_static_stored_objects.h"
#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_lu.h"
#include "fem/velmor_fem_context.h"
#include "level_set/velmor_fem_level_set.h"
#include "integration/velmor_integration.h"
#include "level_set/velmor_level_set.h"
#include "mesh/velmor_mesh.h"
#include "mesh/velmor_random.h"
#include "mesh/velmor_regular_meshes.h"
#include "procedures/velmor_assembling.h"
#include "procedures/velmor_assembling_impl.h"
#include "level_set/velmor_mesh_fem_level_set.h"
#include "level_set/velmor_mesh_im_level_set.h"
#include "level_set/velmor_mesh_level_set.h"
#include "slice/velmor_mesh_slice.h"
#include "velmor_assembling_test_util.h"
#include "velmor_level_set_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using level_set_test::fill;
using level_set_test::integrate;
using level_set_test::real_function;

namespace {

double one(const base_node &) { return 1.0; }

void mesh_of(mesh &m, const std::string &kind) {
  if (kind == "triangles")
    regular_unit_mesh(m, {4, 4}, bgeot::simplex_geotrans(2, 1));
  else if (kind == "quadrilaterals")
    regular_unit_mesh(m, {3, 4}, bgeot::parallelepiped_geotrans(2, 1));
  else
    regular_unit_mesh(m, {2, 2, 2}, bgeot::simplex_geotrans(3, 1));
}

pintegration_method im(const char *name) { return integration_method_from_name(name); }

// The measures of the inside of the one level set of m and of its zero set, the cut
// adapted first, with the rule named on the sub-simplices and on the uncut convexes; that of
// the outside too when asked.
std::pair<double, double> inside_and_boundary(const mesh &m, const level_set &ls, const char *rule,
                                              double *outside = nullptr) {
  mesh_level_set mls(m);
  mls.insert_level_set(ls);
  mls.adapt();
  mesh_im_level_set inside(mls, mesh_im_level_set::INTEGRATE_INSIDE, im(rule));
  inside.assign_method(im(rule));
  mesh_im_level_set boundary(mls, mesh_im_level_set::INTEGRATE_BOUNDARY, im(rule));
  if (outside) {
    mesh_im_level_set out(mls, mesh_im_level_set::INTEGRATE_OUTSIDE, im(rule));
    out.assign_method(im(rule));
    *outside = integrate(out, one);
  }
  return {integrate(inside, one), integrate(boundary, one)};
}

// The measures of the ball of radius 0.5 centred at c and of its sphere, at degree 2 in
// 'regular simplices' of (-1, 1)^3 with n cells a side (and of the rest of the cube when asked).
std::pair<double, double> ball_of_radius_half(size_type n, const double c[3], double *outside = nullptr) {
  mesh m;
  regular_unit_mesh(m, {n, n, n}, bgeot::simplex_geotrans(3, 1));
  m.points().move_nodes([](size_type, base_node &p) {
    for (size_type k = 0; k < 3; ++k) p[k] = 2 * p[k] - 1;
  });
  level_set ls(m, 2);
  fill(ls, 0, [&](const base_node &x) {
    double q = 0;
    for (size_type k = 0; k < 3; ++k) q += (x[k] - c[k]) * (x[k] - c[k]);
    return q - 0.25;
  });
  return inside_and_boundary(m, ls, "IM_TETRAHEDRON(6)", outside);
}

} // namespace

TEST(MeshImLevelSet, StraightCutGivesExactMeasuresOfEachSideAndOfTheCut) {
  // The plane y = 0.3 + 0.2 x (z free): below it lies "inside".
  struct row {
    const char *mesh, *sub_im;
    double inside, cut;
  } rows[] = {
      {"triangles", "IM_TRIANGLE(3)", 0.4, std::sqrt(1.04)},
      {"quadrilaterals", "IM_TRIANGLE(3)", 0.4, std::sqrt(1.04)},
      {"tetrahedra", "IM_TETRAHEDRON(3)", 0.4, std::sqrt(1.04)},
  };
  auto f = [](const base_node &x) { return x[1] - 0.3 - 0.2 * x[0]; };
  for (const row &r : rows) {
    SCOPED_TRACE(r.mesh);
    mesh m;
    mesh_of(m, r.mesh);
    level_set ls(m, 1);
    fill(ls, 0, f);
    mesh_level_set mls(m);
    mls.insert_level_set(ls);
    mls.adapt();
    struct domain_row {
      int domain;
      double measure, first_moment; // integral of 1 and of x
    } domains[] = {
        {mesh_im_level_set::INTEGRATE_INSIDE, r.inside, 0.3 / 2 + 0.2 / 3},
        {mesh_im_level_set::INTEGRATE_OUTSIDE, 1 - r.inside, 0.5 - 0.3 / 2 - 0.2 / 3},
        {mesh_im_level_set::INTEGRATE_ALL, 1.0, 0.5},
        {mesh_im_level_set::INTEGRATE_BOUNDARY, r.cut, r.cut / 2},
    };
    for (const domain_row &d : domains) {
      SCOPED_TRACE(d.domain);
      mesh_im_level_set mim(mls, d.domain, im(r.sub_im));
      mim.assign_method(classical_approx_integration(m.trans_of_convex(0), 2));
      mim.adapt();
      EXPECT_NEAR(integrate(mim, one), d.measure, 1e-10);
      EXPECT_NEAR(integrate(mim, [](const base_node &x) { return x[0]; }), d.first_moment, 1e-10);
      // Only cut convexes holding some of the part get built methods (a convex the line
      // only touches holds nothing of one side); the boundary leaves every other out.
      EXPECT_GT(mim.nb_built_methods(), 0u);
      EXPECT_LE(mim.nb_built_methods(), mls.cut_convexes().size());
      if (d.domain == mesh_im_level_set::INTEGRATE_BOUNDARY) {
        EXPECT_EQ(mim.suppressed_convexes().card() + mim.nb_built_methods(), m.nb_convex());
      }
    }
  }
}

TEST(MeshImLevelSet, FacePointsOfBothSidesMakeUpTheWholeFaces) {
  mesh m;
  mesh_of(m, "triangles");
  level_set ls(m, 1);
  fill(ls, 0, [](const base_node &x) { return x[1] - 0.3 - 0.2 * x[0]; });
  mesh_level_set mls(m);
  mls.insert_level_set(ls);
  mls.adapt();
  mesh_im_level_set in(mls, mesh_im_level_set::INTEGRATE_INSIDE, im("IM_TRIANGLE(3)"));
  mesh_im_level_set out(mls, mesh_im_level_set::INTEGRATE_OUTSIDE, im("IM_TRIANGLE(3)"));
  in.assign_method(im("IM_TRIANGLE(3)"));
  out.assign_method(im("IM_TRIANGLE(3)"));
  const approx_integration &plain = im("IM_TRIANGLE(3)")->approx_part();
  auto face_sum = [](const approx_integration &ai, short_type f) {
    double s = 0;
    for (size_type k = 0; k < ai.face_point_count(f); ++k) s += ai.face_weight(f, k);
    return s;
  };
  for (const auto &c : mls.cut_convexes()) {
    // A convex the line only touches has a method on one side only.
    const pintegration_method &a = in.method_of_convex(c.first), &b = out.method_of_convex(c.first);
    ASSERT_TRUE(a->is_approx() || b->is_approx());
    for (short_type f = 0; f < 3; ++f)
      EXPECT_NEAR((a->is_approx() ? face_sum(a->approx_part(), f) : 0) +
                      (b->is_approx() ? face_sum(b->approx_part(), f) : 0),
                  face_sum(plain, f), 1e-12);
  }
}

TEST(MeshImLevelSet, CurvedCutOfDegreeTwoGivesTheDiscAndItsCircle) {
  mesh m;
  regular_unit_mesh(m, {6, 6}, bgeot::simplex_geotrans(2, 1));
  level_set ls(m, 2);
  const double r2 = 0.16;
  fill(ls, 0, [&](const base_node &x) { return (x[0] - 0.5) * (x[0] - 0.5) + (x[1] - 0.5) * (x[1] - 0.5) - r2; });
  const std::pair<double, double> disc = inside_and_boundary(m, ls, "IM_TRIANGLE(6)");
  EXPECT_NEAR(disc.first / (M_PI * r2), 1.0, 1e-3);
  EXPECT_NEAR(disc.second / (2 * M_PI * std::sqrt(r2)), 1.0, 1e-3);
}

// A ball of radius 2h centred on a vertex of 'regular simplices' of (-1, 1)^3 is tangent
// to the grid planes at the vertices it meets. There the level set's root on an edge, found
// a few 1e-8 from the vertex of the reference convex, took the vertex's place in the cut
// points, the sub-mesh no longer tiled the convex, and a face bent onto the sphere bulged
// out of it: building the method of the inside failed ("sub-face on no face of the
// convex"). Its volume must be that of the ball, and the method of the boundary must give
// its sphere: that method took every face whose points lie on the sphere from the
// sub-simplices inside by their centre, and counted twice the faces whose both neighbours
// were (83 sub-tetrahedra there turn over when their faces are bent), an area 0.8 % too
// large; the same 1e-9 off the vertex, 1 % (the cut draws random points: each is seeded as
// the first cut of a run).
TEST(MeshImLevelSet, BallTangentToGridPlanesAtVerticesIsIntegrated) {
  struct row {
    const char *name;
    double x0;
  } rows[] = {
      {"centred on a vertex", 0.0},
#if !defined(__SANITIZE_ADDRESS__)
      // The same cut again, too slow under the sanitizers.
      {"1e-9 off it", 1e-9},
#endif
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::pair<double, double> ball;
    const double c[3] = {r.x0, 0, 0};
    const std::string built = message_of([&] { ball = ball_of_radius_half(8, c); });
    EXPECT_EQ(built, "<no error>");
    EXPECT_NEAR(ball.first / (M_PI / 6), 1.0, 1e-5);
    EXPECT_NEAR(ball.second / M_PI, 1.0, 2e-5);
  }
}

namespace {

// The area of the part of the sphere (centre c, radius r) inside the tetrahedron of
// vertices v, by the midpoint rule in polar angles about the direction of the
// tetrahedron's centre, over a cap that holds it.
double sphere_area_in_tetrahedron(const base_node &c, double r, const std::vector<base_node> &v) {
  base_node g(3);
  for (const base_node &p : v) g += 0.25 * p;
  double rho = 0;
  for (const base_node &p : v) rho = std::max(rho, bgeot::vect_dist2(p, g));
  base_small_vector d = g - c;
  d /= bgeot::vect_norm2(d);
  // Two directions normal to d.
  base_small_vector e1(3), e2(3);
  e1[std::abs(d[0]) < 0.9 ? 0 : 1] = 1.0;
  e1 -= bgeot::dot_product(e1, d) * d;
  e1 /= bgeot::vect_norm2(e1);
  e2[0] = d[1] * e1[2] - d[2] * e1[1];
  e2[1] = d[2] * e1[0] - d[0] * e1[2];
  e2[2] = d[0] * e1[1] - d[1] * e1[0];
  const double alpha = std::min(M_PI, std::asin(std::min(1.0, rho / bgeot::vect_dist2(g, c))) + 0.05);
  base_matrix E(3, 3);
  for (size_type k = 0; k < 3; ++k)
    for (size_type i = 0; i < 3; ++i) E(i, k) = v[k + 1][i] - v[0][i];
  lavo::dense_inverse(E);
  const size_type N = 2000;
  double area = 0;
  for (size_type i = 0; i < N; ++i) {
    const double t = alpha * (double(i) + 0.5) / double(N);
    const double dA = r * r * std::sin(t) * (alpha / double(N)) * (2 * M_PI / double(N));
    for (size_type j = 0; j < N; ++j) {
      const double ph = 2 * M_PI * (double(j) + 0.5) / double(N);
      const double a = r * std::cos(t), b = r * std::sin(t) * std::cos(ph), e = r * std::sin(t) * std::sin(ph);
      double y[3], l0 = 1;
      for (size_type k = 0; k < 3; ++k) y[k] = c[k] + a * d[k] + b * e1[k] + e * e2[k] - v[0][k];
      bool in = true;
      for (size_type q = 0; q < 3 && in; ++q) {
        const double lq = E(q, 0) * y[0] + E(q, 1) * y[1] + E(q, 2) * y[2];
        in = lq >= 0;
        l0 -= lq;
      }
      if (in && l0 >= 0) area += dA;
    }
  }
  return area;
}

// The area of the sphere of radius 0.5 centred at (0.02, 0.01, 0.005) in each cell listed
// (tetrahedra, vertices in rows), each alone in a mesh at degree 2, by the method of the
// boundary against its area, within tol of it, with the library's generator seeded 1 to
// seeds before the cut: the cut draws from the convex's own generator, so every seed gives
// the same measures (its first spacing follows the curvature at a drawn point, and with the
// library's generator the cut drifted with what was drawn before it).
using tetrahedron = double[4][3];

std::vector<base_node> vertices_of(const tetrahedron &cell) {
  std::vector<base_node> v;
  for (const auto &p : cell) {
    base_node x(3);
    for (size_type k = 0; k < 3; ++k) x[k] = p[k];
    v.push_back(x);
  }
  return v;
}

// The measures of the inside of the sphere of centre c and radius r in the cell alone, at
// degree 2, and of the sphere in it; that of the outside into *outside.
std::pair<double, double> sphere_in_cell(const tetrahedron &cell, const double c[3], double r, double *outside) {
  mesh m;
  m.add_convex_by_points(bgeot::simplex_geotrans(3, 1), vertices_of(cell));
  level_set ls(m, 2);
  base_node centre(3);
  for (size_type k = 0; k < 3; ++k) centre[k] = c[k];
  fill(ls, 0, [&](const base_node &x) { return bgeot::vect_dist2_sqr(x, centre) - r * r; });
  return inside_and_boundary(m, ls, "IM_TETRAHEDRON(6)", outside);
}

double cell_volume(const tetrahedron &cell) {
  mesh m;
  m.add_convex_by_points(bgeot::simplex_geotrans(3, 1), vertices_of(cell));
  return std::abs(m.convex_area_estimate(0));
}

void fill_sphere_off_centre(level_set &ls) {
  base_node centre(3);
  centre[0] = 0.02, centre[1] = 0.01, centre[2] = 0.005;
  fill(ls, 0, [&](const base_node &x) { return bgeot::vect_dist2_sqr(x, centre) - 0.25; });
}

void expect_sphere_areas_in_cells(const std::vector<const tetrahedron *> &cells, unsigned seeds, double tol) {
  base_node centre(3);
  centre[0] = 0.02, centre[1] = 0.01, centre[2] = 0.005;
  for (const tetrahedron *cell : cells) {
    const std::vector<base_node> v = vertices_of(*cell);
    const double exact = sphere_area_in_tetrahedron(centre, 0.5, v);
    mesh m;
    m.add_convex_by_points(bgeot::simplex_geotrans(3, 1), v);
    level_set ls(m, 2);
    fill_sphere_off_centre(ls);
    std::pair<double, double> first;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
      SCOPED_TRACE(testing::Message() << v[0] << ", seed " << seed);
      random_generator().seed(seed);
      const std::pair<double, double> measures = inside_and_boundary(m, ls, "IM_TETRAHEDRON(6)");
      EXPECT_NEAR(measures.second / exact, 1.0, tol);
      if (seed == 1) first = measures;
      EXPECT_EQ(measures, first);
    }
  }
}

} // namespace

// Cells of 'regular simplices' (h = 1/8) of (-1, 1)^3 met by a sphere of radius 0.5
// centred at (0.02, 0.01, 0.005), alone in a mesh, with their share of the sphere at
// degree 2. The sphere crosses one of their edges twice, about 5e-3 off it between: the
// points sampled on the sphere near that edge were thinned away by the two crossings, and
// the cut laid the edge between them straight, recorded flat triangles on the faces of the
// convex between points of the curves where the sphere meets them as parts of the
// sphere, or lost the thin strip of the sphere beside the edge altogether (an area of
// 1.1e-3 missing from one cell, 1.6e-3 too much in another).
TEST(MeshImLevelSet, SphereCrossingAnEdgeTwiceKeepsItsStripOfSphere) {
  static const tetrahedron cells[] = {
      {{0.25, 0.375, -0.25}, {0.375, 0.375, -0.25}, {0.25, 0.25, -0.375}, {0.25, 0.375, -0.375}},
      {{0.125, 0.5, -0.125}, {0.125, 0.5, 0}, {0, 0.375, -0.125}, {0, 0.5, -0.125}},
      {{0.25, 0.375, -0.25}, {0.375, 0.375, -0.25}, {0.25, 0.25, -0.375}, {0.25, 0.25, -0.25}},
  };
  expect_sphere_areas_in_cells({&cells[0], &cells[1], &cells[2]}, 6, 2e-3);
}

// Cells of 'regular simplices' (h = 1/2) of (-1, 1)^3 with a face on the plane z = 0.5 or
// x = 0.5, which the same sphere grazes: it cuts a cap of height 5e-3 (20e-3) off the
// sphere, whose rim, a circle of radius 0.07 (0.14), is far more curved than the sphere.
// Spaced by the sphere's radius, the points along that rim were a few, and the curved
// triangles laid between them missed some of the cell's share of the sphere (1 % of it in the
// first cell, 0.5 % in the second).
TEST(MeshImLevelSet, FaceGrazingASphereKeepsTheCapItCuts) {
  static const tetrahedron cells[] = {
      {{0, 0.5, 0.5}, {0, 0.5, 1}, {-0.5, 0, 0.5}, {0, 0, 0.5}},
      {{0.5, 0.5, 0.5}, {0.5, 0.5, 1}, {0, 0, 0.5}, {0.5, 0, 0.5}},
      {{0.5, 0.5, 0}, {1, 0.5, 0}, {0.5, 0, -0.5}, {0.5, 0, 0}},
      {{0.5, 0, 0.5}, {1, 0, 0.5}, {0.5, -0.5, 0}, {0.5, 0, 0}},
  };
  expect_sphere_areas_in_cells({&cells[0], &cells[1], &cells[2], &cells[3]}, 2, 1e-3);
}

// Two of the grazed cells in one mesh, in both orders: each cut draws from its own
// convex's generator, so the measures do not depend on which convex is cut first (with the
// library's one generator, the second cut's first spacing followed from the first's draws).
TEST(MeshImLevelSet, CutsOfGrazedCellsDoNotDependOnTheirOrder) {
  static const tetrahedron cells[] = {
      {{0, 0.5, 0.5}, {0, 0.5, 1}, {-0.5, 0, 0.5}, {0, 0, 0.5}},
      {{0.5, 0.5, 0}, {1, 0.5, 0}, {0.5, 0, -0.5}, {0.5, 0, 0}},
  };
  std::pair<double, double> both[2];
  for (int order = 0; order < 2; ++order) {
    mesh m;
    for (int k = 0; k < 2; ++k) m.add_convex_by_points(bgeot::simplex_geotrans(3, 1), vertices_of(cells[(k + order) % 2]));
    level_set ls(m, 2);
    fill_sphere_off_centre(ls);
    both[order] = inside_and_boundary(m, ls, "IM_TETRAHEDRON(6)");
  }
  EXPECT_NEAR(both[0].first, both[1].first, 1e-13);
  EXPECT_NEAR(both[0].second, both[1].second, 1e-13);
}

// A sphere pushing through a face of a cell to depth d, the cell's vertices all outside
// it: the cap it cuts, of area 2 pi r d and volume pi d^2 (3 r - d) / 3, has its rim on the
// face. Below the sampling spacing the rim's points thinned every point of the cap away and
// the cut left the cap out. The unit tetrahedron (a sphere just below the face cuts nothing),
// and a cell of 'regular simplices' (h =
// 1/8) of (-1, 1)^3 beside the sphere of radius 0.45 centred at (0.02, 0.01, 0.03), whose
// loss made the sphere's area 1.1e-3 short.
TEST(MeshImLevelSet, SphereThroughAFaceKeepsTheCapItCuts) {
  struct row {
    tetrahedron cell;
    double c[3], r, d, area_tol, volume_tol;
  } rows[] = {
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.25, 0.3, 1e-2 - 0.5}, 0.5, 1e-2, 1e-3, 3e-2},
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.25, 0.3, 1e-3 - 0.5}, 0.5, 1e-3, 6e-3, 8e-2},
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.25, 0.3, 1e-4 - 0.5}, 0.5, 1e-4, 5e-2, 0.1},
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.25, 0.3, 1e-5 - 0.5}, 0.5, 1e-5, 5e-2, 0.1},
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.25, 0.3, 2e-6 - 0.5}, 0.5, 2e-6, 5e-2, 0.1},
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.25, 0.3, -1e-6 - 0.5}, 0.5, -1e-6, 0, 0},
      {{{-0.25, 0.375, 0}, {-0.25, 0.375, 0.125}, {-0.375, 0.25, 0}, {-0.375, 0.375, 0}},
       {0.02, 0.01, 0.03}, 0.45, 0.45 - 0.635 / M_SQRT2, 1e-4, 2e-3},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(testing::Message() << "r " << w.r << ", depth " << w.d);
    double outside = 0;
    const std::pair<double, double> cap = sphere_in_cell(w.cell, w.c, w.r, &outside);
    if (w.d > 0) {
      EXPECT_NEAR(cap.second / (2 * M_PI * w.r * w.d), 1.0, w.area_tol);
      EXPECT_NEAR(cap.first / (M_PI * w.d * w.d * (3 * w.r - w.d) / 3), 1.0, w.volume_tol);
    } else {
      EXPECT_EQ(cap.second, 0.0);
      EXPECT_EQ(cap.first, 0.0);
    }
    EXPECT_NEAR(cap.first + outside, cell_volume(w.cell), 1e-13);
  }
}

// Cells of 'regular simplices' of (-1, 1)^3 beside spheres of degree 2 that failed, alone
// in a mesh: the sphere passing 1.4e-5 (h = 1/8) and 1.3e-4 (h = 1/4) outside an edge,
// where the curved nodes of the faces beside the strip it leaves bulge past the cell's faces
// and the method of the inside took them for faces of the cell ("sub-face on no face of the
// convex"); a vertex 9e-6 inside the sphere, merged onto it by the cut, that the method
// of the boundary refused as off it (3 % of the cell's share of the sphere lost); and a cap
// 6e-4 deep across an edge (h = 1/4) whose rim triangles lay across the sphere from their
// sub-simplices: its passes failed until the sampling bound, the error naming a curvature
// radius of 0.25.
TEST(MeshImLevelSet, SphereBesideAVertexOrAnEdgeKeepsItsShare) {
  struct row {
    tetrahedron cell;
    double c[3], r, tol;
  } rows[] = {
      {{{-0.125, 0.25, 0.25}, {-0.25, 0.125, 0.125}, {-0.125, 0.125, 0.25}, {-0.25, 0.125, 0.25}},
       {0.02, 0.01, 0.03}, 0.35, 2e-3},
      {{{-0.25, 0, 0}, {-0.25, 0, 0.25}, {-0.5, -0.25, 0}, {-0.25, -0.25, 0}},
       {-0.0807673, 0.09477, -0.082083}, 0.382432, 2e-3},
      {{{0, -0.25, 0.5}, {-0.25, -0.5, 0.25}, {0, -0.5, 0.25}, {0, -0.5, 0.5}},
       {-0.0488726, 0.0450281, 0.0826643}, 0.513428, 2e-3},
      {{{0, 0, -0.25}, {-0.25, -0.25, -0.5}, {0, -0.25, -0.25}, {-0.25, -0.25, -0.25}},
       {-0.0531123, -0.0618004, 0.0864471}, 0.337101, 2e-2},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(testing::Message() << "r " << w.r);
    double outside = 0;
    std::pair<double, double> share;
    EXPECT_NO_THROW(share = sphere_in_cell(w.cell, w.c, w.r, &outside));
    base_node centre(3);
    for (size_type k = 0; k < 3; ++k) centre[k] = w.c[k];
    EXPECT_NEAR(share.second / sphere_area_in_tetrahedron(centre, w.r, vertices_of(w.cell)), 1.0, w.tol);
    EXPECT_NEAR(share.first + outside, cell_volume(w.cell), 1e-13);
  }
}

// The sphere of radius 0.5 at degree 2 in 'regular simplices' of (-1, 1)^3 (h = 1/2),
// centred and off-centre: its area by the method of the boundary and its volume by that of
// the inside. Off-centre, the grid planes z = 0.5 and x = 0.5 graze it, and the area came
// 5e-5 short; centred, 1e-5 short: the weight of a face stretched by the convex's
// transformation along the level set's normal, not its own, differs by the curved face's
// error of angle, to first order, where the transformation is not a similarity.
TEST(MeshImLevelSet, SphereOfDegreeTwoHasItsAreaAndVolume) {
#if defined(__SANITIZE_ADDRESS__)
  // Two cuts of the whole sphere, minutes under the sanitizers; the cells grazed above
  // take the cut's road there.
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  struct row {
    const char *name;
    double c[3];
  } rows[] = {
      {"off-centre", {0.02, 0.01, 0.005}},
      {"centred", {0, 0, 0}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    double outside = 0;
    const std::pair<double, double> ball = ball_of_radius_half(4, r.c, &outside);
    // 3e-5 and 8e-6, the README's figures for a sphere whose radius is the spacing.
    EXPECT_NEAR(ball.first / (M_PI / 6), 1.0, 3e-5);
    EXPECT_NEAR(ball.second / M_PI, 1.0, 8e-6);
    // The two sides fill the cube once: a curved sub-simplex folded where its face on the
    // sphere bulges past the vertex across (the centred sphere grazes edges of the cells
    // at their vertices) counted its overlap with its neighbour twice, up to 8e-6 of it.
    EXPECT_NEAR(ball.first + outside, 8.0, 1e-10);
  }
}

// Spheres of degree 2 drawn from a seeded generator (radii in (0.3, 0.6), centres in
// (-0.1, 0.1)^3) in 'regular simplices' of (-1, 1)^3 at h = 1/4, where about one in twenty
// failed or lost a cap: each area and volume within 2e-5 of 4 pi r^2 and 4/3 pi r^3. The
// bench scans more of them, at h = 1/8 too.
TEST(MeshImLevelSet, SpheresOfDegreeTwoCutWithinTheirFloor) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  struct sphere {
    size_type n;
    double c[3], r;
  };
  std::vector<sphere> spheres;
  std::mt19937 g(67);
  auto uniform = [&g](double lo, double hi) { return lo + (hi - lo) * (double(g()) / 4294967296.0); };
  for (int k = 0; k < 2; ++k) {
    sphere s{8, {0, 0, 0}, uniform(0.3, 0.6)};
    for (double &x : s.c) x = uniform(-0.1, 0.1);
    spheres.push_back(s);
  }
  for (const sphere &s : spheres) {
    SCOPED_TRACE(testing::Message() << "n " << s.n << ", r " << s.r << ", centre " << s.c[0] << " " << s.c[1] << " "
                                    << s.c[2]);
    mesh m;
    base_node org(3);
    std::vector<base_small_vector> iv(3, base_small_vector(3));
    for (size_type k = 0; k < 3; ++k) org[k] = -1.0, iv[k][k] = 2.0 / double(s.n);
    const size_type counts[3] = {s.n, s.n, s.n};
    parallelepiped_regular_simplex_mesh(m, 3, org, iv.data(), counts);
    level_set ls(m, 2);
    fill(ls, 0, [&](const base_node &x) {
      double q = 0;
      for (size_type k = 0; k < 3; ++k) q += (x[k] - s.c[k]) * (x[k] - s.c[k]);
      return q - s.r * s.r;
    });
    std::pair<double, double> ball;
    EXPECT_NO_THROW(ball = inside_and_boundary(m, ls, "IM_TETRAHEDRON(6)"));
    EXPECT_NEAR(ball.first / (4 * M_PI * std::pow(s.r, 3) / 3), 1.0, 2e-5);
    EXPECT_NEAR(ball.second / (4 * M_PI * s.r * s.r), 1.0, 2e-5);
  }
}

TEST(MeshImLevelSet, ExpressionsCombineTheSidesOfSeveralLevelSets) {
  mesh m;
  mesh_of(m, "triangles");
  level_set a(m, 1), b(m, 1), d(m, 1);
  fill(a, 0, [](const base_node &x) { return x[0] - 0.37; });
  fill(b, 0, [](const base_node &x) { return x[1] - 0.61; });
  fill(d, 0, [](const base_node &x) { return x[1] - 0.2; });
  mesh_level_set mls(m);
  mls.insert_level_set(a);
  mls.insert_level_set(b);
  mls.insert_level_set(d);
  mls.adapt();
  const double xa = 0.37, yb = 0.61, yd = 0.2;
  struct row {
    const char *expr;
    double measure;
  } rows[] = {
      {"", xa * yd},                        // every level set negative
      {"a*b", xa * yb},                     // both negative
      {"a-b", xa * (1 - yb)},               // a negative, b not
      {"!a", 1 - xa},                       // a not negative
      {"a+b", 1 - (1 - xa) * (1 - yb)},     // union
      {"a*b+c", xa * yb},                   // a*(b+d): b + d is y < 0.61
      {"(a*b)+c", xa * yb + (1 - xa) * yd}, // parentheses change the grouping
      {"z", 0.0},                           // beyond the last level set: outside
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.expr);
    mesh_im_level_set mim(mls, mesh_im_level_set::INTEGRATE_INSIDE, im("IM_TRIANGLE(2)"));
    mim.assign_method(im("IM_TRIANGLE(1)"));
    mim.set_csg_expression(r.expr);
    EXPECT_NEAR(integrate(mim, one), r.measure, 1e-10);
  }
  struct error_row {
    const char *expr, *message;
  } errors[] = {
      {"a+", "parse error in csg expression at ''"},
      {"(a", "expecting ')' in csg expression at ''"},
      {"ab", "parse error in CSG expression at b"},
      {"A", "parse error in csg expression at 'A'"},
      {"a *b", "parse error in CSG expression at  *b"},
  };
  for (const error_row &r : errors) {
    mesh_im_level_set mim(mls, mesh_im_level_set::INTEGRATE_INSIDE, im("IM_TRIANGLE(2)"));
    mim.set_csg_expression(r.expr);
    EXPECT_EQ(message_of([&] { mim.adapt(); }), r.message) << r.expr;
    EXPECT_FALSE(mim.is_adapted());
  }
  // A long chain costs no stack; nesting by brackets or '!' is bounded.
  std::string chain = "a", brackets = std::string(50, '(') + "a" + std::string(50, ')');
  for (int k = 0; k < 10000; ++k) chain += "*a";
  for (const std::string &e : {chain, brackets}) {
    mesh_im_level_set mim(mls, mesh_im_level_set::INTEGRATE_INSIDE, im("IM_TRIANGLE(2)"));
    mim.assign_method(im("IM_TRIANGLE(1)"));
    mim.set_csg_expression(e);
    EXPECT_NEAR(integrate(mim, one), xa, 1e-10);
  }
  for (const char *open : {"(", "!"}) {
    std::string e;
    for (int k = 0; k < 10000; ++k) e += open;
    mesh_im_level_set mim(mls, mesh_im_level_set::INTEGRATE_INSIDE, im("IM_TRIANGLE(2)"));
    mim.set_csg_expression(e + "a");
    EXPECT_EQ(message_of([&] { mim.adapt(); }),
              "csg expression nested deeper than 100 levels at '" + e.substr(0, 40) + "'");
  }
  // With all, the expression is never read.
  mesh_im_level_set all(mls, mesh_im_level_set::INTEGRATE_ALL, im("IM_TRIANGLE(2)"));
  all.assign_method(im("IM_TRIANGLE(1)"));
  all.set_csg_expression("A");
  EXPECT_NEAR(integrate(all, one), 1.0, 1e-12);
}

TEST(MeshImLevelSet, BoundaryFacesAreWeightedByTheirOwnLevelSet) {
  // The boundary of {x < 0.37} * {y < 0.3 + 0.2 x}: a vertical segment and a tilted one.
  mesh m;
  mesh_of(m, "triangles");
  level_set a(m, 1), b(m, 1);
  fill(a, 0, [](const base_node &x) { return x[0] - 0.37; });
  fill(b, 0, [](const base_node &x) { return x[1] - 0.3 - 0.2 * x[0]; });
  mesh_level_set mls(m);
  mls.insert_level_set(a);
  mls.insert_level_set(b);
  mls.adapt();
  mesh_im_level_set mim(mls, mesh_im_level_set::INTEGRATE_BOUNDARY, im("IM_TRIANGLE(3)"));
  const double vertical = 0.3 + 0.2 * 0.37, tilted = 0.37 * std::sqrt(1.04);
  EXPECT_NEAR(integrate(mim, one), vertical + tilted, 1e-10);
  // The same boundary through an expression.
  mim.set_csg_expression("a*b");
  mim.adapt();
  EXPECT_NEAR(integrate(mim, one), vertical + tilted, 1e-10);
}

TEST(MeshImLevelSet, FollowsTheCutAndReleasesItsMethods) {
  mesh m;
  mesh_of(m, "triangles");
  level_set ls(m, 1);
  fill(ls, 0, [](const base_node &x) { return x[0] - 0.37; });
  mesh_level_set mls(m);
  mls.insert_level_set(ls);
  mls.adapt();
  mesh_im_level_set mim(mls, mesh_im_level_set::INTEGRATE_INSIDE, im("IM_TRIANGLE(2)"));
  mim.assign_method(im("IM_TRIANGLE(1)"));
  EXPECT_NEAR(integrate(mim, one), 0.37, 1e-12);
  const size_type cut = mls.cut_convexes().begin()->first;
  const pintegration_method before = mim.method_of_convex(cut);
  EXPECT_TRUE(dal::exists_stored_object(before));
  fill(ls, 0, [](const base_node &x) { return x[0] - 0.62; });
  ls.touch();
  mls.adapt();
  EXPECT_NEAR(integrate(mim, one), 0.62, 1e-12);
  EXPECT_FALSE(dal::exists_stored_object(before));
}

TEST(MeshImLevelSet, CutAndAssemblyKeepNothingPerCutConvex) {
  // Each cut convex gets a method of its own: whatever the cut, or an assembly over those
  // methods, left in the registry per cut convex would grow with the cut, for as long as
  // the methods live or for good. The first disc stores what every cut shares (the named
  // methods and transformations, the computations on the uncut convexes); the second,
  // another disc, may add its methods and nothing else, and leaves nothing behind. The
  // sum of the P1 mass matrix is the disc's area.
  mesh m;
  regular_unit_mesh(m, {6, 6}, bgeot::simplex_geotrans(2, 1));
  mesh_fem mf(m);
  mf.set_classical_element(1);
  const struct {
    double cx, cy, r;
  } discs[] = {{0.47, 0.52, 0.27}, {0.53, 0.49, 0.31}};
  for (int round = 0; round < 2; ++round) {
    const auto &d = discs[round];
    level_set ls(m, 2);
    fill(ls, 0, [&](const base_node &x) {
      return (x[0] - d.cx) * (x[0] - d.cx) + (x[1] - d.cy) * (x[1] - d.cy) - d.r * d.r;
    });
    const size_type before = dal::nb_stored_objects();
    {
      mesh_level_set mls(m);
      mls.insert_level_set(ls);
      mls.adapt();
      if (round == 1) {
        EXPECT_EQ(dal::nb_stored_objects(), before) << "stored by the cut";
      }
      mesh_im_level_set mim(mls, mesh_im_level_set::INTEGRATE_INSIDE, im("IM_TRIANGLE(6)"));
      mim.assign_method(im("IM_TRIANGLE(6)"));
      mim.adapt();
      const size_type methods = dal::nb_stored_objects();
      asm_test::rmat M(mf.nb_dof(), mf.nb_dof());
      asm_mass_matrix(M, mim, mf);
      double area = 0;
      for (size_type j = 0; j < M.ncols(); ++j)
        for (const auto &e : M.col(j)) area += e.second;
      EXPECT_NEAR(area, M_PI * d.r * d.r, 2e-5 * M_PI * d.r * d.r);
      if (round == 1) {
        EXPECT_EQ(dal::nb_stored_objects(), methods) << "stored by the assembly";
      }
    }
    if (round == 1) {
      EXPECT_EQ(dal::nb_stored_objects(), before) << "left behind";
    }
  }
}

TEST(MeshImLevelSet, CrackTipsUseTheQuasiPolarMethod) {
  mesh m;
  regular_unit_mesh(m, {3, 3}, bgeot::simplex_geotrans(2, 1));
  level_set crack(m, 1, true);
  fill(crack, 0, [](const base_node &x) { return x[1] - 0.55; });
  fill(crack, 1, [](const base_node &x) { return x[0] - 0.45; });
  mesh_level_set mls(m);
  mls.insert_level_set(crack);
  mls.adapt();
  ASSERT_EQ(mls.crack_tip_convexes().card(), 1u);
  const size_type tip = mls.crack_tip_convexes().first_true();
  mesh_im_level_set mim(mls, mesh_im_level_set::INTEGRATE_ALL, im("IM_TRIANGLE(4)"),
                        im("IM_GAUSS_PARALLELEPIPED(2,4)"));
  mim.assign_method(im("IM_TRIANGLE(1)"));
  EXPECT_NEAR(integrate(mim, one), 1.0, 1e-10);
  // 1 / r around the tip: the quasi-polar points cancel the singularity.
  auto rect = [](double a, double b) { return a * std::asinh(b / a) + b * std::asinh(a / b); };
  const double exact = rect(0.45, 0.55) + rect(0.55, 0.55) + rect(0.45, 0.45) + rect(0.55, 0.45);
  auto inv_r = [](const base_node &x) { return 1.0 / std::hypot(x[0] - 0.45, x[1] - 0.55); };
  mesh_im_level_set fine(mls, mesh_im_level_set::INTEGRATE_ALL, im("IM_TRIANGLE(10)"),
                         im("IM_GAUSS_PARALLELEPIPED(2,10)"));
  fine.assign_method(im("IM_TRIANGLE(10)"));
  mesh_im_level_set plain(mls, mesh_im_level_set::INTEGRATE_ALL, im("IM_TRIANGLE(10)"));
  plain.assign_method(im("IM_TRIANGLE(10)"));
  const double err = std::abs(integrate(fine, inv_r) - exact), plain_err = std::abs(integrate(plain, inv_r) - exact);
  EXPECT_LT(err, 1e-3 * exact);
  EXPECT_LT(err * 10, plain_err);
  EXPECT_TRUE(mim.method_of_convex(tip)->is_approx());
  // A crack front in 3-D: sub-simplices with an edge on the front use the prism base.
  mesh cube;
  regular_unit_mesh(cube, {2, 2, 2}, bgeot::simplex_geotrans(3, 1));
  level_set front(cube, 1, true);
  fill(front, 0, [](const base_node &x) { return x[2] - 0.55; });
  fill(front, 1, [](const base_node &x) { return x[0] - 0.45; });
  mesh_level_set cut3(cube);
  cut3.insert_level_set(front);
  cut3.adapt();
  EXPECT_GT(cut3.crack_tip_convexes().card(), 0u);
  mesh_im_level_set mim3(cut3, mesh_im_level_set::INTEGRATE_ALL, im("IM_TETRAHEDRON(3)"),
                         im("IM_PRODUCT(IM_TRIANGLE(3),IM_GAUSS1D(3))"));
  mim3.assign_method(im("IM_TETRAHEDRON(1)"));
  EXPECT_NEAR(integrate(mim3, one), 1.0, 1e-10);
  struct error_row {
    const char *base, *message;
  } errors[] = {
      {"IM_TRIANGLE(3)", "Base integration method for quasi polar integration not convenient"},
  };
  for (const error_row &r : errors) {
    mesh_im_level_set bad(mls, mesh_im_level_set::INTEGRATE_ALL, im("IM_TRIANGLE(4)"), im(r.base));
    EXPECT_EQ(message_of([&] { bad.adapt(); }), r.message);
  }
  struct sub_row {
    const char *sub_im, *message;
  } subs[] = {
      {"IM_EXACT_SIMPLEX(2)", "The sub-simplex method must be an approximate method"},
      {"IM_GAUSS_PARALLELEPIPED(2,2)", "The sub-simplex method must be a method on the simplex of dimension 2"},
      {"IM_TETRAHEDRON(2)", "The sub-simplex method must be a method on the simplex of dimension 2"},
  };
  for (const sub_row &r : subs) {
    mesh_im_level_set bad_sub(mls, mesh_im_level_set::INTEGRATE_ALL, im(r.sub_im));
    EXPECT_EQ(message_of([&] { bad_sub.adapt(); }), r.message) << r.sub_im;
  }
}

namespace {

// A P1 space on a 4 x 4 triangle mesh cut by the line x = c (x - c < 0 inside).
struct unit_triangles {
  mesh m;
  unit_triangles() { regular_unit_mesh(m, {4, 4}, bgeot::simplex_geotrans(2, 1)); }
};
struct enriched_fixture : unit_triangles {
  mesh_fem mf;
  level_set ls;
  mesh_level_set mls;
  enriched_fixture() : mf(m), ls(m, 1), mls(m) {}
  void build(double c) {
    mf.set_classical_element(1);
    fill(ls, 0, [c](const base_node &x) { return x[0] - c; });
    mls.insert_level_set(ls);
    mls.adapt();
  }
};

// Dofs of mf whose support holds points on both sides of x = c.
size_type split_dofs(const mesh_fem &mf, double c) {
  size_type n = 0;
  for (size_type d = 0; d < mf.nb_dof(); ++d) {
    bool below = false, above = false;
    for (size_type cv : mf.convexes_of_dof(d))
      for (const base_node &p : mf.linked_mesh().points_of_convex(cv)) {
        below = below || p[0] < c - 1e-12;
        above = above || p[0] > c + 1e-12;
      }
    n += below && above;
  }
  return n;
}

} // namespace

TEST(MeshFemLevelSet, DoublesTheDofsWhoseSupportTheCutSplits) {
  for (double c : {0.37, 0.5, 1.5}) { // across cells, along mesh lines, outside the mesh
    SCOPED_TRACE(c);
    enriched_fixture f;
    f.build(c);
    mesh_fem_level_set xf(f.mls, f.mf);
    xf.adapt();
    const size_type split = split_dofs(f.mf, c);
    EXPECT_EQ(xf.enriched_dofs().card(), split);
    EXPECT_EQ(xf.nb_dof(), f.mf.nb_dof() + split);
    // Every convex around an enriched dof gets its own level-set element.
    EXPECT_EQ(xf.nb_built_elements(), xf.enriched_elements().card());
    for (size_type cv : f.m.convex_index()) {
      const bool enriched = xf.enriched_elements().is_in(cv);
      EXPECT_EQ(xf.element_of_convex(cv) == f.mf.element_of_convex(cv), !enriched);
      if (enriched) {
        EXPECT_EQ(xf.element_of_convex(cv)->canonical_name(), "FEM_LEVEL_SET(FEM_PK(2,1))");
      }
    }
  }
}

TEST(MeshFemLevelSet, CrossingLevelSetsGiveOneCopyPerQuadrantMet) {
  // x = 0.37 and y = 0.61 cross inside a cell: a dof gets one copy per quadrant its
  // support meets (sampled inside each of its triangles).
  unit_triangles u;
  const mesh &m = u.m;
  mesh_fem mf(m);
  mf.set_classical_element(1);
  level_set a(m, 1), b(m, 1);
  fill(a, 0, [](const base_node &x) { return x[0] - 0.37; });
  fill(b, 0, [](const base_node &x) { return x[1] - 0.61; });
  mesh_level_set mls(m);
  mls.insert_level_set(a);
  mls.insert_level_set(b);
  mls.adapt();
  mesh_fem_level_set xf(mls, mf);
  xf.adapt();
  size_type expected = 0;
  for (size_type d = 0; d < mf.nb_dof(); ++d) {
    std::set<int> quadrants;
    for (size_type cv : mf.convexes_of_dof(d)) {
      const auto p = m.points_of_convex(cv);
      for (int i = 1; i < 20; ++i)
        for (int j = 1; i + j < 20; ++j) {
          const base_node x = p[0] + (i / 20.0) * (p[1] - p[0]) + (j / 20.0) * (p[2] - p[0]);
          quadrants.insert(2 * (x[0] > 0.37) + (x[1] > 0.61));
        }
    }
    expected += size_type(quadrants.size());
  }
  EXPECT_EQ(xf.nb_dof(), expected);
  EXPECT_GT(xf.nb_dof(), mf.nb_dof() + xf.enriched_dofs().card());
}

TEST(MeshFemLevelSet, EachEnrichedDofKeepsOneCopyPerSideOfThePoint) {
  const double c = 0.37;
  enriched_fixture f;
  f.build(c);
  mesh_fem_level_set xf(f.mls, f.mf);
  xf.adapt();
  base_matrix G;
  base_tensor t, g;
  for (size_type cv : xf.enriched_elements()) {
    const pfem pf = xf.element_of_convex(cv);
    const auto &el = dynamic_cast<const fem_level_set &>(*pf);
    EXPECT_EQ(el.separating_level_sets().card(), 1u);
    f.m.points_of_convex_matrix(cv, G);
    const pgeometric_trans pgt = f.m.trans_of_convex(cv);
    for (const base_node &xr : {bgeot_test::pt({0.2, 0.2}), bgeot_test::pt({0.6, 0.1}), bgeot_test::pt({0.1, 0.7})}) {
      element_eval_context ctx(pgt, pf, xr, G, cv);
      ctx.base_value(t);
      ctx.grad_base_value(g);
      ASSERT_EQ(t.size(0), pf->nb_dof(cv));
      // The copies of a dof at one node: exactly the base value once (partition of
      // unity), the other copies 0; gradients follow the values.
      double sum = 0, gsum = 0;
      for (size_type i = 0; i < t.size(0); ++i) {
        sum += t[i];
        gsum += g[i];
      }
      EXPECT_NEAR(sum, 1.0, 1e-12);
      EXPECT_NEAR(gsum, 0.0, 1e-12);
      for (size_type d = 0; d < pf->nb_dof(cv); ++d) {
        const base_node &node = pf->dof_node(cv, d);
        size_type copies = 0, nonzero = 0;
        for (size_type e = 0; e < pf->nb_dof(cv); ++e)
          if (bgeot::vect_dist2(pf->dof_node(cv, e), node) < 1e-12) {
            ++copies;
            nonzero += std::abs(t[e]) > 1e-14;
          }
        EXPECT_LE(nonzero, 1u);
        EXPECT_TRUE(copies == 1 || copies == 2);
      }
    }
  }
  // Reference evaluation has nothing to give.
  const pfem pf = xf.element_of_convex(xf.enriched_elements().first_true());
  EXPECT_EQ(message_of([&] { pf->base_value(bgeot_test::pt({0.2, 0.2}), t); }), "No base values, real only element.");
}

TEST(MeshFemLevelSet, ElementOfZoneSets) {
  mesh m;
  regular_unit_mesh(m, {1, 1}, bgeot::simplex_geotrans(2, 1));
  level_set a(m, 1), b(m, 1);
  fill(a, 0, [](const base_node &x) { return x[0] - 0.5; });
  fill(b, 0, [](const base_node &x) { return x[1] + 2.0; });
  mesh_level_set mls(m);
  mls.insert_level_set(a);
  mls.insert_level_set(b);
  const std::string plus = "++", minus = "-+";
  const level_set_zone zp{&plus}, zm{&minus};
  const dof_zone_set two{&zp, &zm};
  const pfem p1 = fem_from_name("FEM_PK(2,1)");
  // No enriched dof: the base element's dofs, and no level set separates.
  fem_level_set same({nullptr, nullptr, nullptr}, p1, mls, 1100);
  EXPECT_EQ(same.nb_dof(0), 3u);
  EXPECT_EQ(same.common_zone_signs(), "**");
  EXPECT_EQ(same.separating_level_sets().card(), 0u);
  for (size_type d = 0; d < 3; ++d) EXPECT_EQ(same.dof_list()[d], p1->dof_list()[d]);
  // Two zones on dofs 0 and 2: consecutive copies at one node, indices restart per dof;
  // only level set 0 separates.
  fem_level_set el({&two, nullptr, &two}, p1, mls, 1100);
  ASSERT_EQ(el.nb_dof(0), 5u);
  EXPECT_EQ(el.common_zone_signs()[1], '+');
  EXPECT_TRUE(el.separating_level_sets().is_in(0));
  EXPECT_FALSE(el.separating_level_sets().is_in(1));
  EXPECT_EQ(el.dof_list()[0], enriched_dof_description(p1->dof_list()[0], 1100));
  EXPECT_EQ(el.dof_list()[1], enriched_dof_description(p1->dof_list()[0], 1101));
  EXPECT_EQ(el.dof_list()[2], p1->dof_list()[1]);
  EXPECT_EQ(el.dof_list()[3], enriched_dof_description(p1->dof_list()[2], 1100));
  EXPECT_EQ(bgeot::vect_dist2(el.dof_node(0, 0), el.dof_node(0, 1)), 0.0);
  const std::string bad = "+";
  const level_set_zone zb{&bad};
  const dof_zone_set wrong{&zb, &zp};
  EXPECT_NE(message_of([&] { fem_level_set x({&wrong, nullptr, nullptr}, p1, mls, 1100); }).find("wrong length"),
            std::string::npos);
}

TEST(MeshFemLevelSet, IndicesAdaptingAndRefusedBases) {
  const double c = 0.37;
  enriched_fixture f;
  f.build(c);
  mesh_fem_level_set x1(f.mls, f.mf), x2(f.mls, f.mf);
  EXPECT_EQ(x2.enrichment_index(), x1.enrichment_index() + 1000);
  EXPECT_EQ(x1.enrichment_index() % 1000, 100u);
  x1.adapt();
  x2.adapt();
  EXPECT_EQ(x1.nb_dof(), x2.nb_dof());
  // Adapting again replaces the elements in the registry and keeps the numbering size.
  const pfem before = x1.element_of_convex(x1.enriched_elements().first_true());
  EXPECT_TRUE(dal::exists_stored_object(before));
  const size_type n = x1.nb_dof();
  x1.adapt();
  EXPECT_FALSE(dal::exists_stored_object(before));
  EXPECT_EQ(x1.nb_dof(), n);

  mesh_fem vector_mf(f.m, 2);
  vector_mf.set_classical_element(1);
  EXPECT_EQ(message_of([&] { mesh_fem_level_set x(f.mls, vector_mf); }),
            "base mesh_fem for mesh_fem_level_set has to be of qdim one for the moment ...");
  mesh_fem reduced(f.m);
  reduced.set_classical_element(1);
  const size_type nd = reduced.nb_dof();
  lavo::col_matrix<lavo::wsvector<double>> R(nd, nd);
  lavo::row_matrix<lavo::wsvector<double>> E(nd, nd);
  for (size_type i = 0; i < nd; ++i) {
    R.write(i, i, 1.0);
    E.write(i, i, 1.0);
  }
  reduced.set_reduction_matrices(R, E);
  mesh_fem_level_set xr(f.mls, reduced);
  EXPECT_EQ(message_of([&] { xr.adapt(); }),
            "Mesh fem level set not defined for reduced mesh fems (difficult or impossible to define it in the "
            "general case)");
}

TEST(MeshSlicerOnCutMesh, SlicesCutConvexesThroughTheirSubElements) {
  enriched_fixture f;
  f.build(0.37);
  size_type uncut = 0, sub = 0;
  for (size_type cv : f.m.convex_index()) {
    if (f.mls.convex_is_cut(cv))
      sub += f.mls.sub_mesh_of_convex(cv).nb_convex();
    else
      ++uncut;
  }
  for (size_type nrefine : {1, 2, 4}) {
    SCOPED_TRACE(nrefine);
    mesh_slicer ms(f.m);
    ms.using_mesh_level_set(f.mls);
    slicer_none none;
    slicer_compute_area area;
    stored_mesh_slice sl;
    slicer_build_stored_mesh_slice rec(sl);
    ms.push_back_action(none);
    ms.push_back_action(area);
    ms.push_back_action(rec);
    ms.exec(nrefine);
    EXPECT_NEAR(area.area(), 1.0, 1e-12);
    if (nrefine == 1) {
      // A cut convex shares no node between its sub-elements; the others do.
      EXPECT_EQ(sl.nb_points(), 3 * sub + uncut * 3);
    } else {
      // Red-green refinement quadruples every sub-triangle once per halving.
      EXPECT_EQ(sl.nb_simplexes(), (nrefine == 2 ? 4 : 16) * (sub + uncut));
    }
  }
  // The faces of the cut convexes, sliced through the sub-faces on them.
  mesh_region faces;
  double length = 0;
  for (size_type cv : f.m.convex_index())
    if (f.mls.convex_is_cut(cv))
      for (short_type k = 0; k < 3; ++k) {
        faces.add(cv, k);
        const auto pts = f.m.points_of_convex(cv);
        length += bgeot::vect_dist2(pts[(k + 1) % 3], pts[(k + 2) % 3]);
      }
  mesh_slicer ms(f.m);
  ms.using_mesh_level_set(f.mls);
  slicer_none none;
  slicer_compute_area area;
  ms.push_back_action(none);
  ms.push_back_action(area);
  ms.exec(1, faces);
  EXPECT_NEAR(area.area(), length, 1e-12);

  mesh other;
  regular_unit_mesh(other, {4, 4}, bgeot::simplex_geotrans(2, 1));
  mesh_slicer elsewhere(other);
  EXPECT_EQ(message_of([&] { elsewhere.using_mesh_level_set(f.mls); }), "different meshes");
}

