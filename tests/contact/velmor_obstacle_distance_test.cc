// Contact data of a rigid obstacle given by a signed-distance formula, on the unit square
// in 2 x 2 cells of P1 triangles, against the closed forms of plane and curved obstacles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bgeot_test_util.h"
#include "core/core_error.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "contact/velmor_obstacle_distance.h"
#include "mesh/velmor_regular_meshes.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

// These two numbers are all that the tests hand to the builder to name a part of the boundary, so
// they must differ.
const size_type BOUNDARY = 4, BOTTOM = 5;

// The member order matters: mf and mim are constructed from m, so the mesh must be declared before
// them. The 2 x 2 cells give 9 nodes, 8 on the boundary and 3 on the bottom side, and the row
// counts in the tests rest on this.
struct square {
  mesh m;
  mesh_fem mf;
  mesh_im mim;

  explicit square(dim_type q = 2) : mf(m, q), mim(m) {
    regular_unit_mesh(m, {2, 2}, bgeot::simplex_geotrans(2, 1));
    mf.set_classical_element(1);
    mim.assign_method(classical_approx_integration(bgeot::simplex_geotrans(2, 1), 2));
    mesh_region outer;
    outer_faces_of_mesh(m, mesh_region::all_convexes(), outer);
    mesh_region all = m.region(BOUNDARY), bottom = m.region(BOTTOM);
    // Outer faces go to BOUNDARY, and those whose normal points clearly downwards also go to
    // BOTTOM. On the vertical sides the second component is 0 up to rounding, far from the bound
    // of -0.5.
    for (mesh_region_visitor v(outer, m); !v.finished(); ++v) {
      all.add(v.cv(), short_type(v.f()));
      if (m.normal_of_face_of_convex(v.cv(), short_type(v.f()))[1] < -0.5) bottom.add(v.cv(), short_type(v.f()));
    }
  }
};

TEST(SignedDistance, PlaneObstacles) {
  square s;
  struct row {
    const char *expression;
    double shift; // gap = y + shift
  } rows[] = {{"y", 0.0}, {"y + 1", 1.0}, {"2*y-0.5", 0.0}};
  // The third formula has the gradient (0, 2): the normal is still scaled to unit length, but the
  // gap stays the raw value of the formula. At y = 1 the gap is 1.5, not 0.75.
  for (const row &r : rows) {
    SCOPED_TRACE(r.expression);
    Coulomb_friction_terms t(false, false, false);
    build_rigid_obstacle_contact_data(s.mf, s.mim, BOUNDARY, r.expression, 8, 8, t);
    ASSERT_EQ(t.BN1.nrows(), 8u); // the 8 boundary nodes
    ASSERT_EQ(t.BT1.nrows(), 8u);
    EXPECT_FALSE(t.scaled_ready);
    for (size_type i = 0; i < 8; ++i) {
      const auto &row = t.BN1.row(i);
      ASSERT_EQ(row.nnz(), 1u); // n = (0, -1): only the y dof of the node
      // The dofs of a node are neighbours, x before y. The single entry is the y dof, so d is the
      // x dof, and an even d confirms it.
      const size_type d = row.begin().index() - 1;
      EXPECT_EQ(d % 2, 0u);
      EXPECT_NEAR(row.begin().value(), -1.0, 1e-9);
      const double y = s.mf.point_of_dof(d)[1];
      if (std::string(r.expression) == "2*y-0.5")
        EXPECT_NEAR(t.gap[i], 2 * y - 0.5, 1e-14);
      else
        EXPECT_NEAR(t.gap[i], y + r.shift, 1e-14);
      // The tangent of (0, -1) is (1, 0).
      EXPECT_NEAR(t.BT1(i, d), 1.0, 1e-9);
      EXPECT_NEAR(t.BT1(i, d + 1), 0.0, 1e-9);
    }
  }
}

TEST(SignedDistance, CurvedObstacleAndWeights) {
  square s;
  Coulomb_friction_terms t(true, true, false);
  build_rigid_obstacle_contact_data(s.mf, s.mim, BOTTOM, "y - (x-0.5)^2", 3, 0, t);
  ASSERT_EQ(t.BN1.nrows(), 3u);
  for (size_type i = 0; i < 3; ++i) {
    auto it = t.BN1.row(i).begin();
    // At x = 0.5 the exact x derivative is 0, but the forward difference leaves a small nonzero
    // value, so the first entry of the row is still the x dof. At x = 0, gx is 1, which gives a
    // normal of about (-0.707, -0.707) and a gap of -0.25.
    const size_type d = it.index();
    const double x = s.mf.point_of_dof(d)[0];
    // n = -(-2 (x - 0.5), 1) / |.|, up to the forward difference of step 0.001 h.
    const double gx = -2 * (x - 0.5), nrm = std::hypot(gx, 1.0);
    EXPECT_NEAR(t.BN1(i, d), -gx / nrm, 1e-3);
    EXPECT_NEAR(t.BN1(i, d + 1), -1.0 / nrm, 1e-3);
    EXPECT_NEAR(t.gap[i], -(x - 0.5) * (x - 0.5), 1e-14);
  }
  // Weights: the P1 boundary mass diagonal (h/3 at the ends, 2h/3 inside, h = 1/2) over
  // the extent 1.
  std::vector<double> a = t.alpha;
  // Sorting makes the check independent of the order in which the nodes are numbered.
  std::sort(a.begin(), a.end());
  EXPECT_NEAR(a[0], 1.0 / 6, 1e-12);
  EXPECT_NEAR(a[1], 1.0 / 6, 1e-12);
  EXPECT_NEAR(a[2], 1.0 / 3, 1e-12);
}

TEST(SignedDistance, FormulaErrorsWriteTheParserLines) {
  square s;
  Coulomb_friction_terms t(false, true, false);
  testing::internal::CaptureStderr();
  const std::string msg = message_of([&] { build_rigid_obstacle_contact_data(s.mf, s.mim, BOTTOM, "t + y", 3, 0, t); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(msg, "Error in signed distance expression");
  const char *labels[] = {"Message  : ", "Formula  : ", "Token    : ", "Position : ", "Errc     : "};
  std::string::size_type at = 0;
  for (const char *l : labels) {
    SCOPED_TRACE(l);
    ASSERT_EQ(err.compare(at, std::string(l).size(), l), 0) << err;
    at = err.find('\n', at) + 1;
  }
  // Equality means that the fifth line is ended and that no sixth one follows.
  EXPECT_EQ(at, err.size());
  EXPECT_NE(err.find("Token    : t\n"), std::string::npos) << err;
}

TEST(SignedDistance, RefusedInput) {
  square s;
  Coulomb_friction_terms fl(false, true, false), fr(false, false, false);
  // With 3 nodes on the bottom, 4 multipliers do not fit, neither for contact nor for friction,
  // which in 2D has one tangent per node.
  EXPECT_EQ(message_of([&] { build_rigid_obstacle_contact_data(s.mf, s.mim, BOTTOM, "y", 4, 0, fl); }),
            "Wrong size of multiplier for the contact condition");
  EXPECT_EQ(message_of([&] { build_rigid_obstacle_contact_data(s.mf, s.mim, BOTTOM, "y", 3, 4, fr); }),
            "Wrong size of multiplier for the friction condition");
  EXPECT_EQ(message_of([&] { build_rigid_obstacle_contact_data(s.mf, s.mim, BOTTOM, "1", 3, 0, fl); }),
            "Contact brick: the obstacle's gradient vanishes at point (0, 0)");
  // The mesh is still two-dimensional here: the five components per node of the field are what
  // breaks the limit of four coordinates.
  square five(5);
  EXPECT_EQ(message_of([&] { build_rigid_obstacle_contact_data(five.mf, five.mim, BOTTOM, "y", 3, 0, fl); }),
            "Contact brick: a rigid obstacle is a formula of at most four coordinates (x, y, z, w)");
}

} // namespace
