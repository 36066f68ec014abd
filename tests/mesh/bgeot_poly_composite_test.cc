/*
 * Checks a point comparison, polynomials defined piece by piece over the sub-convexes of a refined
 * reference convex, and the refinements themselves. structured_mesh_for_convex fills a mesh
 * pointer and a mesh_precomposite pointer; the tests read through them and never free them. The
 * composite polynomial gets one piece per sub-convex from set_poly_of_subelt before it is
 * evaluated or derived. Refusals are compared by their exact text, which message_of returns.
 */
#include "mesh/bgeot_poly_composite.h"
#include "mesh/bgeot_structured_mesh.h"

#include "core/core_error.h"

#include <gtest/gtest.h>

#include "bgeot_test_util.h"

#include <cmath>

using namespace bgeot;
using bgeot_test::message_of;
using bgeot_test::pt;

TEST(BgeotImbricatedBox, Comparisons) {
  imbricated_box_less c;
  EXPECT_EQ(c(pt({0.05, 0.9}), pt({0.05, 0.95})), -1);
  EXPECT_EQ(c(pt({0.05, 0.95}), pt({0.05, 0.9})), 1);
  EXPECT_EQ(c(pt({0.3, 0.3}), pt({0.3, 0.3})), 0);
  // The comparison keeps state, so a new object is needed to see the starting value. Comparing two
  // points with a coordinate 1 raises exp_max from -2 to -1 even though they are equal, which
  // makes the order of these calls matter.
  imbricated_box_less fresh;
  EXPECT_EQ(fresh(pt({0.05, 0.1}), pt({0.05, 0.05})), 1);
  EXPECT_EQ(fresh.exp_max, -2);
  EXPECT_EQ(fresh(pt({1, 0}), pt({1, 0})), 0);
  EXPECT_EQ(fresh.exp_max, -1); // coarsened once, and it stays so
  EXPECT_EQ(fresh(pt({0.05, 0.1}), pt({0.05, 0.05})), 1);
  EXPECT_EQ(fresh.exp_max, -1);
  EXPECT_EQ(message_of([&] { c(pt({1, 0}), pt({1})); }), "dimension error");
  // Points agreeing to fifteen decimals compare equal.
  EXPECT_EQ(c(pt({0.25}), pt({0.25 + 1e-17})), 0);
}

TEST(BgeotPolyComposite, EvaluationAndDerivatives) {
  const basic_mesh *m;
  const mesh_precomposite *mp;
  structured_mesh_for_convex(simplex_of_reference(2), 2, m, mp);
  ASSERT_EQ(mp->nb_convex(), 4u);

  // Local pieces: the first local coordinate, so the value at pt on sub-convex ic is
  // that coordinate and the derivative along x_0 is 1 / (scale 1/2) = 2 or -2.
  polynomial_composite pc(*mp, true);
  for (size_type ic = 0; ic < 4; ++ic) pc.set_poly_of_subelt(ic, base_poly(2, 1, 0));
  // derivative works in place, so it is applied to a copy; pc must keep its values for the check
  // further down.
  polynomial_composite d = pc;
  d.derivative(0);
  // The three corner sub-triangles are the reference triangle scaled by one half.
  for (const base_node &x : {pt({0.1, 0.1}), pt({0.6, 0.1}), pt({0.1, 0.6})}) {
    SCOPED_TRACE(testing::Message() << x);
    EXPECT_NEAR(d.eval(x), 2.0, 1e-12);
  }
  // The middle one is flipped: its first local coordinate is 1 - 2y.
  EXPECT_NEAR(d.eval(pt({0.4, 0.4})), 0.0, 1e-12);
  // The sub-triangle is half the size of the reference one, so x = 0.25 has first local coordinate
  // 0.25 / 0.5 = 0.5.
  EXPECT_NEAR(pc.eval(pt({0.25, 0.1})), 0.5, 1e-12); // on sub-triangle (0,0),(0.5,0),(0,0.5)

  // Global pieces: a continuous piecewise-linear function, x + 2y on every piece.
  polynomial_composite g(*mp, false);
  for (size_type ic = 0; ic < 4; ++ic) g.set_poly_of_subelt(ic, polynomial_read(2, "x + 2*y"));
  EXPECT_NEAR(g.eval(pt({0.3, 0.3})), 0.9, 1e-14);
  // This point is a corner of three sub-triangles. The pieces are the same polynomial, so
  // whichever one is found gives 0.5 + 2 * 0.5 = 1.5.
  EXPECT_NEAR(g.eval(pt({0.5, 0.5})), 1.5, 1e-14); // on the boundary
  // The tolerance is finer than the 1e-11 overshoot, so the piece must be evaluated at the point
  // given, not at one moved back to x = 1.
  EXPECT_NEAR(g.eval(pt({1 + 1e-11, 0})), 1 + 1e-11, 1e-14); // within 1e-10 outside
  EXPECT_EQ(message_of([&] { g.eval(pt({1.1, 0.2})); }), "Element not found in composite polynomial: [1.1, 0.2]");
  g.derivative(1);
  EXPECT_NEAR(g.eval(pt({0.2, 0.6})), 2.0, 1e-14);
}

TEST(BgeotPolyComposite, RefusesNonLinearOrMixedDimensions) {
  basic_mesh m;
  std::vector<size_type> ids;
  for (const base_node &x : simplex_geotrans(2, 2)->geometric_nodes()) ids.push_back(m.add_point(x));
  m.add_convex(simplex_geotrans(2, 2), ids.begin());
  EXPECT_EQ(message_of([&] { mesh_precomposite mp(m); }), "Bad geometric transformation");
  basic_mesh t;
  // The points have three coordinates while the triangle has dimension 2, so this mesh is refused
  // although its transformation is linear.
  size_type a = t.add_point(pt({0, 0, 0})), b = t.add_point(pt({1, 0, 0})), c = t.add_point(pt({0, 1, 0}));
  t.add_triangle(a, b, c);
  EXPECT_EQ(message_of([&] { mesh_precomposite mp(t); }), "Bad geometric transformation");
}

TEST(BgeotStructuredMesh, Refinements) {
  // The points column counts all mesh points, used or not: for the triangle with k=2 it is 8,
  // though the four sub-triangles have only 6 distinct corners.
  struct row { const char *name; pconvex_ref c; short_type k; bool force; size_type convexes, points; };
  const row rows[] = {
      {"triangle k=2", simplex_of_reference(2), 2, false, 4, 8},
      {"tetrahedron k=1", simplex_of_reference(3), 1, false, 1, 4},
      {"tetrahedron k=2", simplex_of_reference(3), 2, false, 8, 10},
      {"segment k=3", simplex_of_reference(1), 3, false, 3, 4},
      {"square k=2", parallelepiped_of_reference(2), 2, false, 4, 9},
      {"square k=2 simplices", parallelepiped_of_reference(2), 2, true, 8, 13}, // with unused corners
      {"cube k=3", parallelepiped_of_reference(3), 3, false, 27, 64},
      {"tetrahedron k=4", simplex_of_reference(3), 4, false, 64, 35},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const basic_mesh *m;
    const mesh_precomposite *mp;
    structured_mesh_for_convex(r.c, r.k, m, mp, r.force);
    EXPECT_EQ(m->nb_convex(), r.convexes);
    EXPECT_EQ(m->points().card(), r.points);
    // The sub-convexes cover the convex: their measures add up to its measure.
    double total = 0;
    for (size_type ic = 0; ic < mp->nb_convex(); ++ic) {
      double f = 1;
      for (unsigned i = 2; i <= m->structure_of_convex(ic)->dim(); ++i) f *= i;
      // A convex with dim + 1 points is a simplex, whose measure is |det| / dim!; otherwise it is
      // |det|. For the triangle with k=2 each piece has |det| = 1/4 and measure 1/8, and four of
      // them give 1/2.
      total += std::fabs(mp->det(ic)) / (m->structure_of_convex(ic)->nb_points() == r.c->dim() + 1u ? f : 1);
    }
    double vol = 1;
    if (r.c->structure()->nb_points() == r.c->dim() + 1u)
      for (unsigned i = 2; i <= r.c->dim(); ++i) vol /= i;
    EXPECT_NEAR(total, vol, 1e-12);
  }
}

TEST(BgeotStructuredMesh, OrdersAndSharing) {
  const basic_mesh *m;
  const mesh_precomposite *mp;
  structured_mesh_for_convex(simplex_of_reference(2), 2, m, mp);
  // The two triangles of cell (0, 0), then those of (0, 1) and (1, 0).
  EXPECT_EQ(m->points()[m->ind_points_of_convex(2)[0]], pt({0, 0.5}));
  EXPECT_EQ(m->points()[m->ind_points_of_convex(3)[0]], pt({0.5, 0}));
  const basic_mesh *m2;
  // The second-degree triangle must yield the very same mesh object, hence the comparison of
  // pointers, not of contents.
  structured_mesh_for_convex(simplex_of_reference(2, 2), 2, m2, mp);
  EXPECT_EQ(m2, m);

  structured_mesh_for_convex(parallelepiped_of_reference(2), 2, m, mp);
  const bgeot::index_view q = m->ind_points_of_convex(3);
  EXPECT_EQ(m->points()[q[0]], pt({0.5, 0.5}));
  EXPECT_EQ(m->points()[q[1]], pt({1, 0.5}));
  EXPECT_EQ(m->points()[q[2]], pt({0.5, 1}));
  EXPECT_EQ(m->points()[q[3]], pt({1, 1}));

  EXPECT_EQ(message_of([&] { structured_mesh_for_convex(prism_of_reference(3), 2, m, mp); }),
            "Sorry, structured_mesh not implemented for prisms.");
}

TEST(BgeotStructuredMesh, FacesOfRefinedSimplexMeshes) {
  pconvex_ref sq = parallelepiped_of_reference(2);
  // The refusal is expected only while this refinement has not been built, so this check must
  // precede the next call. The tests above refine the square at order 2 only.
  EXPECT_EQ(message_of([&] { refined_simplex_mesh_for_convex_faces(sq, 3); }),
            "call refined_simplex_mesh_for_convex first (or fix me)");
  const basic_mesh *m = refined_simplex_mesh_for_convex(sq, 3);
  const std::vector<mesh_structure> &faces = refined_simplex_mesh_for_convex_faces(sq, 3);
  ASSERT_EQ(faces.size(), 4u);
  // Each side is cut into three segments. The face structures hold point numbers only, which index
  // the points of m.
  for (short_type f = 0; f < 4; ++f) {
    EXPECT_EQ(faces[f].nb_convex(), 3u);
    for (size_type ic : faces[f].convex_index())
      for (size_type p : faces[f].ind_points_of_convex(ic)) EXPECT_LT(sq->is_in_face(f, m->points()[p]), 1e-12);
  }
}
