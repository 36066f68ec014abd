// Signed distances checked against their closed forms, gradients against central
// differences, boxes, constraint numbering and marking, and the refused inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/core_error.h"
#include "core/bgeot_vector_ops.h"
#include "mesher/velmor_mesher.h"
#include "bgeot_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot::vect_norm2;

namespace {

// The tables below mix shapes: each lambda returns a shared pointer to a concrete class, which
// std::function converts to this base pointer.
typedef std::shared_ptr<mesher_signed_distance> pdist;

// Ball values are negative inside, so the centre gives -R, and zero on the circle.
pdist ball(double x, double y, double R) { return std::make_shared<mesher_ball>(base_node(x, y), R); }
// The normal points into the half space, so its side has negative values. It needs no unit length:
// with normal (0, 2), a point at height 1 still gives -1, not -2.
pdist half(double x, double y, double nx, double ny) {
  return std::make_shared<mesher_half_space>(base_node(x, y), base_small_vector(nx, ny));
}

// The text of the library error thrown by f, without its location prefix.

struct distance_case {
  const char *name;
  // A factory rather than a ready object, so each shape is built inside the loop while its name is
  // on the trace.
  std::function<pdist()> make;
  base_node P;
  // Read only by the closed-form test; the gradient cases fill it with 0 and compare against
  // differences instead.
  double expected;
};

} // namespace

// Values follow from how operands combine. The set minus takes max(a, -b): at (0.25, 0) the balls
// give -1.75 and -0.75, hence 0.75. The smooth union gives sqrt(0.5 * 0.5) = 0.5 outside both
// balls, and -sqrt(0.25 + 0.25) where both distances are -0.5.
TEST(mesher_distance, values_match_closed_forms) {
  // With this half angle the point at height 2 on the cone's axis is 2 sin(a) = 1 away from the
  // surface. The surface case at z = -1 shows that the infinite cone has a second nappe below its
  // apex.
  const double a = M_PI / 6; // 30 degrees
  const distance_case cases[] = {
      {"half space, normal scaled", [] { return half(0, 0, 0, 2); }, base_node(5.0, 1.0), -1.0},
      {"half space, outside", [] { return half(0, 0, 0, 1); }, base_node(5.0, -2.0), 2.0},
      {"ball centre", [] { return ball(0, 0, 1); }, base_node(0.0, 0.0), -1.0},
      {"ball on circle", [] { return ball(0, 0, 1); }, base_node(0.6, 0.8), 0.0},
      {"ball outside", [] { return ball(1, 1, 1); }, base_node(4.0, 5.0), 4.0},
      {"union min: inside one ball", [] { return std::make_shared<mesher_union>(std::vector<pmesher_signed_distance>{ball(0, 0, 1), ball(3, 0, 1)}); },
       base_node(0.5, 0.0), -0.5},
      {"union smooth: inside one ball", [] { return std::make_shared<mesher_union>(std::vector<pmesher_signed_distance>{ball(0, 0, 1), ball(3, 0, 1)}, false); },
       base_node(0.5, 0.0), -0.5},
      {"union smooth: outside both, geometric mean", [] { return std::make_shared<mesher_union>(std::vector<pmesher_signed_distance>{ball(0, 0, 1), ball(3, 0, 1)}, false); },
       base_node(1.5, 0.0), 0.5},
      {"union smooth: in both", [] { return std::make_shared<mesher_union>(std::vector<pmesher_signed_distance>{ball(0, 0, 1), ball(1, 0, 1)}, false); },
       base_node(0.5, 0.0), -std::sqrt(0.5)},
      {"intersection", [] { return std::make_shared<mesher_intersection>(ball(0, 0, 1), half(0, 0, 0, 1)); }, base_node(0.0, 0.25), -0.25},
      {"set minus, in the hole", [] { return std::make_shared<mesher_setminus>(ball(0, 0, 2), ball(0, 0, 1)); }, base_node(0.25, 0.0), 0.75},
      {"set minus, in the ring", [] { return std::make_shared<mesher_setminus>(ball(0, 0, 2), ball(0, 0, 1)); }, base_node(1.25, 0.0), -0.25},
      {"tube", [] { return std::make_shared<mesher_tube>(base_node(0.0, 0.0, 0.0), base_small_vector(0.0, 0.0, 3.0), 1.0); },
       base_node(3.0, 4.0, 7.0), 4.0},
      {"cylinder, side", [] { return std::make_shared<mesher_cylinder>(base_node(0.0, 0.0, 0.0), base_small_vector(0.0, 0.0, 1.0), 2.0, 1.0); },
       base_node(0.0, 0.5, 1.0), -0.5},
      {"cylinder, above the top", [] { return std::make_shared<mesher_cylinder>(base_node(0.0, 0.0, 0.0), base_small_vector(0.0, 0.0, 1.0), 2.0, 1.0); },
       base_node(0.0, 0.0, 2.5), 0.5},
      {"infinite cone, on the surface", [a] { return std::make_shared<mesher_infinite_cone>(base_node(0.0, 0.0, 0.0), base_small_vector(0.0, 0.0, 1.0), a); },
       base_node(std::tan(a), 0.0, -1.0), 0.0},
      {"infinite cone, on the axis", [a] { return std::make_shared<mesher_infinite_cone>(base_node(0.0, 0.0, 0.0), base_small_vector(0.0, 0.0, 1.0), a); },
       base_node(0.0, 0.0, 2.0), -2 * std::sin(a)},
      {"cone, below the apex", [a] { return std::make_shared<mesher_cone>(base_node(0.0, 0.0, 0.0), base_small_vector(0.0, 0.0, 1.0), 1.0, a); },
       base_node(0.0, 0.0, -0.5), 0.5},
      {"torus, on the tube's centre", [] { return std::make_shared<mesher_torus>(2.0, 0.5); }, base_node(0.0, 2.0, 0.0), -0.5},
      {"torus, on the axis at height 0", [] { return std::make_shared<mesher_torus>(2.0, 0.5); }, base_node(0.0, 0.0, 0.0), 1.5},
      {"torus, on the axis above the plane", [] { return std::make_shared<mesher_torus>(3.0, 0.5); }, base_node(0.0, 0.0, 4.0), 4.5},
      {"rectangle, inside", [] { return std::make_shared<mesher_rectangle>(base_node(0.0, 0.0), base_node(2.0, 1.0)); }, base_node(1.0, 0.25), -0.25},
      {"rectangle, outside", [] { return std::make_shared<mesher_rectangle>(base_node(0.0, 0.0), base_node(2.0, 1.0)); }, base_node(3.0, 0.5), 1.0},
      {"reference triangle, slanted face", [] { return std::make_shared<mesher_simplex_ref>(2); }, base_node(1.0, 1.0), std::sqrt(0.5)},
      {"reference prism, slanted face", [] { return std::make_shared<mesher_prism_ref>(3); }, base_node(1.0, 0.0, 0.5), 0.0},
      {"reference prism, other corner", [] { return std::make_shared<mesher_prism_ref>(3); }, base_node(0.0, 1.0, 0.5), 0.0},
      {"reference prism, inside", [] { return std::make_shared<mesher_prism_ref>(3); }, base_node(0.2, 0.2, 0.5), -0.2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pdist d = c.make();
    EXPECT_NEAR((*d)(c.P), c.expected, 1e-12);
  }
}

// A difference quotient means nothing where a min or max switches operand, so the points stay
// clear of ties. For the set minus, (0.9, 0.3) has norm 0.949: the hole gives about 0.051 against
// -1.051 for the outer ball, and a step cannot change which one wins. A new case needs the same
// margin.
TEST(mesher_distance, gradients_match_central_differences) {
  const distance_case cases[] = {
      {"half space", [] { return half(1, 0, 1, 1); }, base_node(0.3, 0.7), 0},
      {"ball", [] { return ball(0, 0, 1); }, base_node(0.3, 0.4), 0},
      {"union smooth, outside", [] { return std::make_shared<mesher_union>(std::vector<pmesher_signed_distance>{ball(0, 0, 1), ball(3, 0, 1)}, false); },
       base_node(1.5, 0.7), 0},
      {"union smooth, inside both", [] { return std::make_shared<mesher_union>(std::vector<pmesher_signed_distance>{ball(0, 0, 1), ball(1, 0, 1)}, false); },
       base_node(0.5, 0.1), 0},
      {"set minus, near the hole", [] { return std::make_shared<mesher_setminus>(ball(0, 0, 2), ball(0, 0, 1)); }, base_node(0.9, 0.3), 0},
      {"tube", [] { return std::make_shared<mesher_tube>(base_node(0.0, 0.0, 0.0), base_small_vector(1.0, 1.0, 0.0), 1.0); },
       base_node(0.3, -0.2, 0.9), 0},
      {"infinite cone", [] { return std::make_shared<mesher_infinite_cone>(base_node(0.0, 0.0, 0.0), base_small_vector(0.0, 0.0, 1.0), 0.4); },
       base_node(0.3, 0.2, -0.9), 0},
      {"torus", [] { return std::make_shared<mesher_torus>(2.0, 0.5); }, base_node(1.0, 1.2, 0.3), 0},
      {"torus, near the axis", [] { return std::make_shared<mesher_torus>(2.0, 0.5); }, base_node(0.01, -0.02, 0.7), 0},
      {"reference tetrahedron", [] { return std::make_shared<mesher_simplex_ref>(3); }, base_node(0.5, 0.4, 0.3), 0},
  };
  // Truncation grows with h squared and rounding with the machine epsilon over h. Here both stay
  // far below the 1e-6 tolerance, whereas a much smaller step would let rounding dominate.
  const double h = 1e-6;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pdist d = c.make();
    // Left empty on purpose: grad must give it the dimension of the point.
    base_small_vector G;
    // grad also returns the distance, which must agree with the plain evaluation.
    EXPECT_NEAR(d->grad(c.P, G), (*d)(c.P), 1e-14);
    // Fatal on failure, because the loop below indexes G by the point's dimension.
    ASSERT_EQ(G.size(), c.P.size());
    for (size_type k = 0; k < c.P.size(); ++k) {
      // New copies for each component, so that a single coordinate is displaced at a time.
      base_node a(c.P), b(c.P);
      a[k] += h;
      b[k] -= h;
      EXPECT_NEAR(G[k], ((*d)(a) - (*d)(b)) / (2 * h), 1e-6) << "component " << k;
    }
  }
}

// At a centre or on an axis the radial vector is zero and normalising it would divide zero by
// zero. The gradient must still have unit length, but its direction is arbitrary, so the checks
// use norms and axial parts only.
TEST(mesher_distance, degenerate_gradients_are_unit_directions) {
  base_small_vector G;
  const pdist b = ball(0, 0, 1);
  EXPECT_DOUBLE_EQ(b->grad(base_node(0.0, 0.0), G), -1.0);
  EXPECT_NEAR(vect_norm2(G), 1.0, 1e-14);

  const auto tube = std::make_shared<mesher_tube>(base_node(0.0, 0.0, 0.0), base_small_vector(0.0, 0.0, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(tube->grad(base_node(0.0, 0.0, 5.0), G), -1.0);
  EXPECT_NEAR(vect_norm2(G), 1.0, 1e-14);
  EXPECT_NEAR(G[2], 0.0, 1e-14); // orthogonal to the axis

  // On the torus axis the gradient is the limit along some radial direction: its axial
  // part is z / e and its radial part R / e.
  const auto torus = std::make_shared<mesher_torus>(3.0, 1.0);
  // Here e = hypot(3, 4) = 5, so the value is 5 - 1 = 4, the axial part 4 / 5 and the radial part
  // 3 / 5.
  EXPECT_DOUBLE_EQ(torus->grad(base_node(0.0, 0.0, 4.0), G), 4.0);
  EXPECT_NEAR(G[2], 0.8, 1e-14);
  // Only the length of the radial part is fixed; its split between x and y depends on the
  // direction picked.
  EXPECT_NEAR(std::hypot(G[0], G[1]), 0.6, 1e-14);
}

// The return value tells whether a finite box exists. The corners are read only after a true
// result, hence the fatal assertions before them.
TEST(mesher_distance, bounding_boxes) {
  base_node lo, hi;
  EXPECT_FALSE(half(0, 0, 0, 1)->bounding_box(lo, hi));
  ASSERT_TRUE(ball(1, 2, 1)->bounding_box(lo, hi));
  EXPECT_EQ(lo, base_node(0.0, 1.0));
  EXPECT_EQ(hi, base_node(2.0, 3.0));

  // An unbounded operand does not widen an intersection.
  ASSERT_TRUE(mesher_intersection(half(0, 0, 0, 1), ball(0, 0, 1)).bounding_box(lo, hi));
  // The box comes from the operands' boxes, not from the exact shape: the half space cuts the ball
  // at y = 0, yet the lower corner stays at y = -1.
  EXPECT_EQ(lo, base_node(-1.0, -1.0));
  EXPECT_EQ(hi, base_node(1.0, 1.0));
  // Disjoint boxes overlap in a flat box.
  ASSERT_TRUE(mesher_intersection(ball(0, 0, 1), ball(5, 0, 1)).bounding_box(lo, hi));
  // In x the boxes are [-1, 1] and [4, 6]: the larger lower bound is 4 and the smaller upper bound
  // 1, so the upper one is raised to 4 and the width is zero rather than negative.
  EXPECT_EQ(lo, base_node(4.0, -1.0));
  EXPECT_EQ(hi, base_node(4.0, 1.0));
  // A union is bounded only when every operand is.
  EXPECT_FALSE(mesher_union({ball(0, 0, 1), half(0, 0, 0, 1)}).bounding_box(lo, hi));
  ASSERT_TRUE(mesher_union({ball(0, 0, 1), ball(3, 0, 1)}).bounding_box(lo, hi));
  // The smallest lower and largest upper corners: x runs from min(-1, 2) to max(1, 4).
  EXPECT_EQ(lo, base_node(-1.0, -1.0));
  EXPECT_EQ(hi, base_node(4.0, 1.0));

  // The cone's box holds its base disc of radius L tan(alpha).
  const double alpha = 1.0;
  ASSERT_TRUE(mesher_cone(base_node(0.0, 0.0, 0.0), base_small_vector(0.0, 0.0, 2.0), 2.0, alpha).bounding_box(lo, hi));
  EXPECT_NEAR(hi[0], 2 * std::tan(alpha), 1e-14);
  EXPECT_NEAR(lo[1], -2 * std::tan(alpha), 1e-14);
  // The radius pads the box along the axis as well: 2 tan(1) is about 3.11, so the top is near
  // 5.11 although the cone ends at z = 2.
  EXPECT_NEAR(hi[2], 2 + 2 * std::tan(alpha), 1e-14);
  ASSERT_TRUE(mesher_torus(2.0, 0.5).bounding_box(lo, hi));
  // The extent is R + r = 2.5 in the plane of the torus and r = 0.5 along its axis.
  EXPECT_EQ(lo, base_node(-2.5, -2.5, -0.5));
  EXPECT_EQ(hi, base_node(2.5, 2.5, 0.5));
  ASSERT_TRUE(mesher_prism_ref(3).bounding_box(lo, hi));
  EXPECT_EQ(hi, base_node(1.0, 1.0, 1.0));
}

// Registration appends a shape's elementary constraints to the list, and their positions there
// become the bit numbers that the marking call uses. Registering must therefore come before
// marking, and clearing the list restarts the numbers at 0 for the next shape.
TEST(mesher_distance, constraint_numbering_and_marking) {
  constraint_list list;
  const auto cyl = std::make_shared<mesher_cylinder>(base_node(0.0, 0.0, 0.0), base_small_vector(0.0, 0.0, 1.0), 2.0, 1.0);
  cyl->register_constraints(list);
  // The order is bottom, top, side; the bits tested below depend on it.
  ASSERT_EQ(list.size(), 3u);
  dal::bit_vector bv;
  (*cyl)(base_node(1.0, 0.0, 0.0), bv); // on the bottom rim: bottom and side
  EXPECT_TRUE(bv.is_in(0));
  EXPECT_FALSE(bv.is_in(1));
  EXPECT_TRUE(bv.is_in(2));
  bv.clear();
  (*cyl)(base_node(0.0, 0.0, 2.0), bv); // centre of the top
  EXPECT_EQ(bv.card(), 1u);
  EXPECT_TRUE(bv.is_in(1));

  // A corner of a box sets the bits of its two faces and clears the others.
  list.clear();
  mesher_rectangle r(base_node(0.0, 0.0), base_node(2.0, 1.0));
  r.register_constraints(list);
  ASSERT_EQ(list.size(), 4u); // x >= 0, x <= 2, y >= 0, y <= 1
  bv.clear();
  // Bit 1 is stale, since x = 0 is not on the face x = 2, while bit 3 is right for y = 1. The call
  // must clear the first and keep the second.
  bv.add(1);
  bv.add(3);
  r(base_node(0.0, 1.0), bv);
  EXPECT_TRUE(bv.is_in(0));
  EXPECT_FALSE(bv.is_in(1));
  EXPECT_FALSE(bv.is_in(2));
  EXPECT_TRUE(bv.is_in(3));
  dal::bit_vector untouched;
  r(base_node(1.0, 0.5), untouched);
  // A point strictly inside is on no face and leaves the set empty.
  EXPECT_EQ(untouched.card(), 0u);

  // Set minus numbers a, then b; an annulus point on the inner circle marks only b.
  list.clear();
  mesher_setminus annulus(ball(0, 0, 2), ball(0, 0, 1));
  annulus.register_constraints(list);
  ASSERT_EQ(list.size(), 2u);
  bv.clear();
  // The outer ball gives -1 here and the inner one 0, so only the second constraint is active.
  annulus(base_node(0.0, 1.0), bv);
  EXPECT_FALSE(bv.is_in(0));
  EXPECT_TRUE(bv.is_in(1));
  // A union point inside another operand is on no constraint.
  list.clear();
  mesher_union u({ball(0, 0, 1), ball(1, 0, 1)});
  u.register_constraints(list);
  bv.clear();
  // This point is on the first circle but at the centre of the second ball, so the union's value
  // is -1 and the first circle is no boundary there.
  u(base_node(1.0, 0.0), bv);
  EXPECT_EQ(bv.card(), 0u);
}

// A shape that was never registered has no bit number. Marking a point on its boundary must throw,
// and leave the caller's set as it was.
TEST(mesher_distance, marking_before_registration_is_refused) {
  dal::bit_vector bv;
  EXPECT_THROW((*ball(0, 0, 1))(base_node(1.0, 0.0), bv), lavo::internal_error);
  EXPECT_EQ(bv.card(), 0u);
}

TEST(mesher_distance, refused_constructions_and_hessians) {
  // The refusals come at different moments: zero axes and mismatched sizes in the constructor, the
  // planar point when the torus is evaluated, the missing second derivatives in hess. Each lambda
  // therefore runs its whole sequence.
  const struct {
    const char *name;
    std::function<void()> f;
    const char *message;
  } cases[] = {
      {"zero normal", [] { half(0, 0, 0, 0); }, "half space: the normal vector is zero"},
      {"zero cylinder axis", [] { mesher_cylinder(base_node(0.0, 0.0), base_small_vector(0.0, 0.0), 1, 1); }, "cylinder: the axis vector is zero"},
      {"zero cone axis", [] { mesher_cone(base_node(0.0, 0.0), base_small_vector(0.0, 0.0), 1, 1); }, "cone: the axis vector is zero"},
      {"zero tube axis", [] { mesher_tube(base_node(0.0, 0.0), base_small_vector(0.0, 0.0), 1); }, "tube: the axis vector is zero"},
      {"zero infinite cone axis", [] { mesher_infinite_cone(base_node(0.0, 0.0), base_small_vector(0.0, 0.0), 1); }, "infinite cone: the axis vector is zero"},
      {"half space sizes", [] { mesher_half_space(base_node(0.0, 0.0, 0.0), base_small_vector(0.0, 1.0)); }, "dimensions mismatch"},
      {"torus in the plane", [] { mesher_torus(2, 1)(base_node(0.0, 1.0)); }, "out of range"},
      {"empty union", [] { mesher_union(std::vector<pmesher_signed_distance>{}); }, "empty operand list"},
      {"ball hessian", [] { base_matrix H; ball(0, 0, 1)->hess(base_node(1.0, 0.0), H); }, "Sorry, to be done"},
      {"torus hessian", [] { base_matrix H; mesher_torus(2, 1).hess(base_node(1.0, 0.0, 0.0), H); }, "Sorry, to be done"},
      {"smooth union hessian off the first boundary",
       [] {
         // Both balls are 0.5 away from this point, so it is on neither boundary.
         base_matrix H;
         mesher_union({ball(0, 0, 1), ball(3, 0, 1)}, false).hess(base_node(1.5, 0.0), H);
       },
       "Sorry, to e done"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The whole text is compared, so rewording a message in the library breaks its case.
    EXPECT_EQ(message_of(c.f), c.message);
  }
}

TEST(mesher_distance, polytope_hessians_are_zero) {
  // A wrong size and a nonzero entry, so the test fails if hess neither resizes the matrix nor
  // overwrites it.
  base_matrix H(1, 1);
  H(0, 0) = 7;
  // The faces are planes, whose distances are linear, so every second derivative is zero.
  mesher_simplex_ref(3).hess(base_node(0.1, 0.1, 0.1), H);
  ASSERT_EQ(H.nrows(), 3u);
  ASSERT_EQ(H.ncols(), 3u);
  for (double v : H.as_vector()) EXPECT_EQ(v, 0.0);
}

// The local pointers die with the inner block, so the union must share ownership of its operands.
TEST(mesher_distance, composites_keep_their_operands_alive) {
  pmesher_signed_distance u;
  {
    pdist a = ball(0, 0, 1), b = ball(3, 0, 1);
    u = std::make_shared<mesher_union>(std::vector<pmesher_signed_distance>{a, b});
  }
  // The centre of the second ball: the distances are 2 and -1, and the minimum has to be read from
  // an operand that only the union still holds.
  EXPECT_DOUBLE_EQ((*u)(base_node(3.0, 0.0)), -1.0);
}
