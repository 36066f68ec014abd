#include "interpolation/velmor_point_locator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "space/velmor_mesh_fem_pool.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::pt;
using space_test::two_triangles;

TEST(ClassicalSpacePool, OneSpacePerMeshDegreeAndQdim) {
  mesh m;
  two_triangles(m);
  const mesh_fem &a = classical_lagrange_mesh_fem(m, 2, 1);
  EXPECT_EQ(&a, &classical_lagrange_mesh_fem(m, 2, 1));
  EXPECT_NE(&a, &classical_lagrange_mesh_fem(m, 2, 2));
  EXPECT_NE(&a, &classical_lagrange_mesh_fem(m, 1, 1));
  EXPECT_EQ(a.nb_dof(), 9u);
  EXPECT_EQ(classical_lagrange_mesh_fem(m, 2, 2).nb_dof(), 18u);
  // The pooled space follows its mesh.
  m.add_point(pt({2, 0}));
  m.add_triangle(1, 4, 3);
  EXPECT_EQ(a.nb_dof(), 12u);
}

TEST(ClassicalSpacePool, SpacesOfDeletedMeshesAreDropped) {
  // The space outlives its mesh; the next request (or unload) frees it, which the
  // sanitizer build checks for leaks and use after free.
  std::unique_ptr<mesh> m(new mesh);
  two_triangles(*m);
  classical_lagrange_mesh_fem(*m, 3, 1).nb_dof();
  m.reset();
  mesh other;
  two_triangles(other);
  EXPECT_EQ(classical_lagrange_mesh_fem(other, 3, 1).nb_dof(), 16u);
}

TEST(DummySpace, IsEmptyAndUnique) {
  EXPECT_EQ(&dummy_mesh_fem(), &dummy_mesh_fem());
  EXPECT_EQ(dummy_mesh_fem().mf.nb_dof(), 0u);
}

TEST(PointLocator, ModesInsideOutsideAndFarAway) {
  // One triangle: its box holds points outside it.
  mesh m;
  m.add_point(pt({0, 0}));
  m.add_point(pt({1, 0}));
  m.add_point(pt({0, 1}));
  m.add_triangle(0, 1, 2);
  struct row {
    base_node p;
    int located_by[3];  // for extrapolation 0, 1, 2
  } rows[] = {
      {pt({0.2, 0.3}), {1, 1, 1}},
      {pt({0.5, 0.5}), {1, 1, 1}},          // on the boundary
      {pt({0.5 + 1e-12, 0.5}), {1, 1, 1}},  // within the tolerance
      {pt({0.8, 0.8}), {0, 1, 1}},          // in the box only
      {pt({5.0, -7.0}), {0, 0, 1}},         // reached after the box grew
  };
  for (int mode = 0; mode < 3; ++mode) {
    mesh_point_locator loc(m, 1e-10);
    for (size_type i = 0; i < 5; ++i) loc.add_point_with_id(rows[i].p, i);
    loc.locate_points(mode);
    size_type missed = 0;
    for (size_type i = 0; i < 5; ++i) {
      const size_type cv = loc.convex_of_point(i);
      EXPECT_EQ(cv != size_type(-1), rows[i].located_by[mode] == 1) << "mode " << mode << " point " << i;
      missed += cv == size_type(-1);
      if (cv == size_type(-1)) continue;
      // The reference point maps back onto the point.
      base_matrix G;
      m.points_of_convex_matrix(cv, G);
      const base_node back = m.trans_of_convex(cv)->transform(loc.reference_point(i), G);
      EXPECT_NEAR(back[0], rows[i].p[0], 1e-9) << mode << " " << i;
      EXPECT_NEAR(back[1], rows[i].p[1], 1e-9) << mode << " " << i;
      std::vector<size_type> on;
      loc.points_on_convex(cv, on);
      EXPECT_NE(std::find(on.begin(), on.end(), i), on.end());
      // Inside points are inside their convex.
      if (rows[i].located_by[0]) {
        EXPECT_LE(loc.distance(i), 1e-10);
      }
    }
    EXPECT_EQ(loc.nb_missed(), missed);
  }
}

TEST(PointLocator, SharedFacePointGoesToTheFirstConvex) {
  mesh m;
  two_triangles(m);
  mesh_point_locator loc(m, 1e-10);
  loc.add_point_with_id(pt({0.5, 0.5}), 0);
  loc.locate_points(2);
  EXPECT_EQ(loc.convex_of_point(0), 0u);
}

TEST(PointLocator, ExtrapolationEndsWhenNothingCanProgress) {
  // A closed surface has no boundary convex; NaN coordinates fit no box. Both used to
  // make the growing passes run forever.
  mesh surface;
  surface.add_point(pt({0, 0, 0}));
  surface.add_point(pt({1, 0, 0}));
  surface.add_point(pt({0, 1, 0}));
  surface.add_point(pt({0, 0, 1}));
  surface.add_triangle(0, 1, 2);
  surface.add_triangle(0, 1, 3);
  surface.add_triangle(0, 2, 3);
  surface.add_triangle(1, 2, 3);
  mesh_point_locator a(surface, 1e-10);
  a.add_point_with_id(pt({5, 5, 5}), 0);
  a.locate_points(2);
  EXPECT_EQ(a.nb_missed(), 1u);

  mesh flat;
  two_triangles(flat);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  mesh_point_locator b(flat, 1e-10);
  b.add_point_with_id(pt({nan, 0.5}), 0);
  b.add_point_with_id(pt({0.25, 0.25}), 1);
  b.locate_points(2);
  EXPECT_EQ(b.nb_missed(), 1u);
  EXPECT_EQ(b.convex_of_point(0), size_type(-1));
  EXPECT_EQ(b.convex_of_point(1), 0u);
}
