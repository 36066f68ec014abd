// Composite and quasi-polar methods: what they integrate, where their points lie, and
// their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bgeot_test_util.h"
#include "velmor_integration_test_util.h"
#include "integration/velmor_integration.h"

using namespace velmor;
using bgeot_test::message_of;
using integration_test::exactness_error;

namespace {

pintegration_method im(const std::string &name) { return integration_method_from_name(name); }

// Adds the weights of the interior rule only, leaving out face points. A rule that integrates
// constants exactly must give the measure of its reference convex.
double weight_sum(const approx_integration &ai) {
  double s = 0;
  for (size_type i = 0; i < ai.point_count(); ++i) s += ai.weight(i);
  return s;
}

} // namespace

TEST(CompositeMethods, IntegrateWhatTheirSubMethodIntegrates) {
  // The degree is the one the sub-method reaches itself: affine copies keep a polynomial's degree,
  // so splitting loses nothing. IM_GAUSS1D(4) is held to 5 because a Gauss rule with n points is
  // exact up to 2n - 1, which is always odd.
  struct {
    const char *name, *exact;
    short_type degree;
  } cases[] = {
      {"IM_STRUCTURED_COMPOSITE(IM_TRIANGLE(3),3)", "IM_EXACT_SIMPLEX(2)", 3},
      {"IM_STRUCTURED_COMPOSITE(IM_GAUSS_PARALLELEPIPED(2,3),2)", "IM_EXACT_PARALLELEPIPED(2)", 3},
      {"IM_STRUCTURED_COMPOSITE(IM_TETRAHEDRON(2),2)", "IM_EXACT_SIMPLEX(3)", 2},
      {"IM_STRUCTURED_COMPOSITE(IM_GAUSS1D(4),5)", "IM_EXACT_SIMPLEX(1)", 5},
      {"IM_HCT_COMPOSITE(IM_TRIANGLE(6))", "IM_EXACT_SIMPLEX(2)", 6},
      {"IM_QUADC1_COMPOSITE(IM_TRIANGLE(5))", "IM_EXACT_PARALLELEPIPED(2)", 5},
  };
  for (auto &c : cases) EXPECT_LT(exactness_error(im(c.name), im(c.exact), c.degree), 1e-12) << c.name;
}

TEST(CompositeMethods, PointsOfTheSplit) {
  // One sub-convex: the method itself.
  const approx_integration &one = im("IM_STRUCTURED_COMPOSITE(IM_TRIANGLE(4),1)")->approx_part();
  const approx_integration &t4 = im("IM_TRIANGLE(4)")->approx_part();
  // Weights are compared index by index below, so a split into one piece must keep the order of
  // the points as well as their number.
  ASSERT_EQ(one.point_count(), t4.point_count());
  for (size_type i = 0; i < one.point_count(); ++i) EXPECT_NEAR(one.weight(i), t4.weight(i), 1e-15);
  // Shared points of neighbouring sub-convexes are merged, weights summed.
  const approx_integration &nc = im("IM_STRUCTURED_COMPOSITE(IM_NC(1,1),2)")->approx_part();
  // Each half carries the two end points with weight 0.5 * 0.5 = 0.25. The two copies at 0.5
  // become one point of weight 0.5, leaving 3 points instead of 4.
  ASSERT_EQ(nc.point_count(), 3u);
  const double x[3] = {0, 0.5, 1}, w[3] = {0.25, 0.5, 0.25};
  for (size_type i = 0; i < 3; ++i) {
    EXPECT_NEAR(nc.point(i)[0], x[i], 1e-15);
    EXPECT_NEAR(nc.weight(i), w[i], 1e-15);
  }
  // A face of a segment is a single point of measure 1, so its weight is not scaled by the cut.
  // The joint at 0.5 must not appear as a face point.
  ASSERT_EQ(nc.face_point_count(0), 1u);
  EXPECT_NEAR(nc.face_point(0, 0)[0], 1.0, 1e-15);
  EXPECT_NEAR(nc.face_weight(0, 0), 1.0, 1e-15);
  // No face point on the sides through the centroid or the centre.
  for (const char *name : {"IM_HCT_COMPOSITE(IM_TRIANGLE(3))", "IM_QUADC1_COMPOSITE(IM_TRIANGLE(3))"}) {
    const approx_integration &ai = im(name)->approx_part();
    const pconvex_ref cr = ai.ref_convex();
    // Requiring at least one point per face keeps the inner loop from passing on an empty set.
    for (short_type f = 0; f < ai.nb_faces(); ++f) {
      EXPECT_GT(ai.face_point_count(f), 0u) << name;
      for (size_type i = 0; i < ai.face_point_count(f); ++i)
        EXPECT_NEAR(cr->is_in_face(f, ai.face_point(f, i)), 0.0, 1e-12) << name;
    }
  }
  // The areas of the reference triangle and square: three sub-triangles of 1/6 around the
  // centroid, and four of 1/4 around the centre.
  EXPECT_NEAR(weight_sum(im("IM_HCT_COMPOSITE(IM_TRIANGLE(2))")->approx_part()), 0.5, 1e-14);
  EXPECT_NEAR(weight_sum(im("IM_QUADC1_COMPOSITE(IM_TRIANGLE(2))")->approx_part()), 1.0, 1e-14);
  // Two builds with different methods are two methods.
  EXPECT_NE(im("IM_HCT_COMPOSITE(IM_TRIANGLE(2))"), im("IM_HCT_COMPOSITE(IM_TRIANGLE(3))"));
}

TEST(QuasiPolar, IntegratesOnTheSimplexAndGathersAtTheVertex) {
  // The base rule lives on a square for the triangle, and on a tetrahedron or a prism for the
  // tetrahedron. Rows with a tetrahedral base use degree 0, so they claim exactness for the volume
  // alone; the square and prism bases stay exact for higher degrees.
  struct {
    const char *name, *exact;
    short_type degree;
    double tol;
  } cases[] = {
      {"IM_QUASI_POLAR(IM_GAUSS_PARALLELEPIPED(2,6),1)", "IM_EXACT_SIMPLEX(2)", 4, 1e-12},
      {"IM_QUASI_POLAR(IM_GAUSS_PARALLELEPIPED(2,6),0,2)", "IM_EXACT_SIMPLEX(2)", 4, 1e-12},
      {"IM_QUASI_POLAR(IM_TETRAHEDRON(5),2)", "IM_EXACT_SIMPLEX(3)", 0, 1e-12},
      {"IM_QUASI_POLAR(IM_TETRAHEDRON(5),0)", "IM_EXACT_SIMPLEX(3)", 0, 1e-12},
      {"IM_QUASI_POLAR(IM_PRODUCT(IM_TRIANGLE(6),IM_GAUSS1D(6)),3)", "IM_EXACT_SIMPLEX(3)", 3, 1e-12},
      {"IM_QUASI_POLAR(IM_PRODUCT(IM_TRIANGLE(6),IM_GAUSS1D(6)),1,3)", "IM_EXACT_SIMPLEX(3)", 3, 1e-12},
  };
  for (auto &c : cases) EXPECT_LT(exactness_error(im(c.name), im(c.exact), c.degree), c.tol) << c.name;
  // The map of the tetrahedron is rational: higher degrees converge with the base rule.
  const pintegration_method exact3 = im("IM_EXACT_SIMPLEX(3)");
  // Degree 1 is the lowest degree at which the tetrahedral base is no longer held to exactness, so
  // the two errors show how fast it converges.
  const double e5 = exactness_error(im("IM_QUASI_POLAR(IM_TETRAHEDRON(5),2)"), exact3, 1),
               e8 = exactness_error(im("IM_QUASI_POLAR(IM_TETRAHEDRON(8),2)"), exact3, 1);
  EXPECT_LT(e5, 1e-4);
  // The strict comparison also needs e5 to be above zero: if both errors vanished, the check would
  // fail.
  EXPECT_LT(e8, e5 / 50);
  // Points crowd towards vertex 1, (1, 0): more of them near it than near vertex 0.
  const approx_integration &ai = im("IM_QUASI_POLAR(IM_GAUSS_PARALLELEPIPED(2,4),1)")->approx_part();
  // The two discs of radius 0.3 cannot overlap, as the vertices are 1 apart. The corner at vertex
  // 0 is a right angle and the one at vertex 1 only 45 degrees, so evenly spread points would
  // favour vertex 0; a larger near1 therefore shows real crowding.
  unsigned near1 = 0, near0 = 0;
  for (size_type i = 0; i < ai.point_count(); ++i) {
    const base_node &p = ai.point(i);
    if (std::hypot(p[0] - 1, p[1]) < 0.3) ++near1;
    if (std::hypot(p[0], p[1]) < 0.3) ++near0;
  }
  EXPECT_GT(near1, near0);
  // A vertex number is read as floor(v + 0.01).
  EXPECT_EQ(im("IM_QUASI_POLAR(IM_GAUSS_PARALLELEPIPED(2,4),1.5)")->approx_part().weights(), ai.weights());
}

TEST(CompositeMethods, RefusedNames) {
  // The rows for 150 and 151 mark the limit on the number of cuts: 151 is out of range, while 150
  // passes that check and is stopped by the size limit, 150^3 = 3,375,000 pieces at four values
  // each making 1.35e+07. A fractional count such as 2.5 is refused, unlike a fractional vertex
  // number in the quasi-polar names. Vertex 3 is refused for a square base because the resulting
  // triangle has only vertices 0 to 2.
  struct {
    const char *name, *message;
  } cases[] = {
      {"IM_STRUCTURED_COMPOSITE(IM_TRIANGLE(2),0)", "Bad parameters"},
      {"IM_STRUCTURED_COMPOSITE(IM_TRIANGLE(2),151)", "Bad parameters"},
      {"IM_STRUCTURED_COMPOSITE(IM_TRIANGLE(2),2.5)", "Bad parameters"},
      {"IM_STRUCTURED_COMPOSITE(IM_TRIANGLE(2))", "Bad number of parameters : 1 should be 2."},
      {"IM_STRUCTURED_COMPOSITE(2,IM_TRIANGLE(2))", "Bad type of parameters"},
      {"IM_STRUCTURED_COMPOSITE(IM_EXACT_SIMPLEX(2),2)", "Bad parameters"},
      // 150^3 sub-tetrahedra: refused before the split is made.
      {"IM_STRUCTURED_COMPOSITE(IM_TETRAHEDRON(1),150)",
       "Bad parameters: the integration method would hold 1.35e+07 values, more than 1e+07"},
      {"IM_HCT_COMPOSITE(IM_EXACT_SIMPLEX(2))", "Bad parameters"},
      {"IM_HCT_COMPOSITE(IM_TRIANGLE(2),1)", "Bad number of parameters : 2 should be 1."},
      {"IM_QUADC1_COMPOSITE(3)", "Bad type of parameters"},
      {"IM_HCT_COMPOSITE(IM_GAUSS_PARALLELEPIPED(2,2))",
       "Incompatibility between integration method IM_GAUSS_PARALLELEPIPED(2,2) and mesh element GT_PK(2,1)"},
      {"IM_QUASI_POLAR(IM_GAUSS_PARALLELEPIPED(2,4))", "Bad number of parameters : 1 should be 2 or 3."},
      {"IM_QUASI_POLAR(IM_GAUSS_PARALLELEPIPED(2,4),IM_GAUSS1D(2))", "Bad type of parameters"},
      {"IM_QUASI_POLAR(IM_EXACT_SIMPLEX(2),1)", "need an approximate integration method"},
      {"IM_QUASI_POLAR(IM_GAUSS_PARALLELEPIPED(2,4),3)", "Bad parameters"},
      {"IM_QUASI_POLAR(IM_GAUSS1D(4),1)", "Bad parameters"},
      {"IM_QUASI_POLAR(IM_GAUSS_PARALLELEPIPED(3,4),1)", "Incoherent integration method"},
      {"IM_QUASI_POLAR(IM_TRIANGLE(4),1)", "Incoherent integration method"},
  };
  // The whole text is compared, so rewording a message or changing which check runs first can
  // break a row.
  for (auto &c : cases) EXPECT_EQ(message_of([&] { im(c.name); }), c.message) << c.name;
}
