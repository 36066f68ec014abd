// Integration methods: exact integrals, the construction of approximate methods, the
// naming table and its classical choices, Gauss rules and products.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bgeot_test_util.h"
#include "geometry/bgeot_geometric_trans.h"
#include "integration/velmor_integration.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;

namespace {

// Compares integration methods with values known in closed form, and checks which requests are
// refused and with what message. Methods come from two routes: by name through im, or built by
// hand as an approx_integration, which takes points, orbits and face rules until freeze and is
// read afterwards. Both hold one flat list, element points first and then the points of the faces
// in order, and many expectations here are positions in that list. Pointer equality shows that two
// names, or two calls, lead to the same method.
pintegration_method im(const std::string &name) { return integration_method_from_name(name); }

// Integrates the product of x_k^p[k] over the element, so p needs one exponent per dimension of
// the method. Exact methods answer from their monomial integral, the others by summing weight
// times monomial over the element points. A zero exponent is harmless at a zero coordinate, since
// std::pow(0, 0) is 1.
double integrate_monomial(const pintegration_method &pim, std::vector<short_type> p) {
  bgeot::monomial_index mi(short_type(p.size()));
  for (short_type k = 0; k < p.size(); ++k) mi[k] = p[k];
  if (pim->is_exact()) return pim->exact_part().monomial_integral(mi);
  const approx_integration &ai = pim->approx_part();
  double s = 0;
  for (size_type i = 0; i < ai.point_count(); ++i) {
    double v = ai.weight(i);
    for (short_type k = 0; k < p.size(); ++k) v *= std::pow(ai.point(i)[k], p[k]);
    s += v;
  }
  return s;
}

TEST(exact_integration, monomials_on_simplices_and_products) {
  struct monomial_case {
    const char *im;
    std::vector<short_type> p;
    // On the simplex of dimension n the value is the product of the factorials of the exponents
    // over (their sum + n)!: for {2, 3} on the triangle, 2! * 3! / 7! = 12 / 5040. On a product
    // the factors multiply: {1, 0, 2} on the prism is 1/6 from the triangle times 1/3 from the
    // segment.
    double exact;
  } cases[] = {
      {"IM_EXACT_SIMPLEX(1)", {3}, 1.0 / 4},
      {"IM_EXACT_SIMPLEX(2)", {0, 0}, 1.0 / 2},
      {"IM_EXACT_SIMPLEX(2)", {1, 1}, 1.0 / 24},
      {"IM_EXACT_SIMPLEX(2)", {2, 3}, 2.0 * 6 / 5040},
      {"IM_EXACT_SIMPLEX(3)", {0, 0, 0}, 1.0 / 6},
      {"IM_EXACT_SIMPLEX(3)", {1, 2, 1}, 2.0 / 5040},
      {"IM_EXACT_PARALLELEPIPED(2)", {1, 1}, 1.0 / 4},
      {"IM_EXACT_PARALLELEPIPED(3)", {2, 0, 1}, 1.0 / 6},
      {"IM_EXACT_PRISM(3)", {1, 0, 2}, 1.0 / 6 / 3},
      {"IM_PRODUCT(IM_EXACT_SIMPLEX(2),IM_EXACT_SIMPLEX(2))", {1, 0, 0, 1}, 1.0 / 36},
      // the same monomials through quadratures exact for them
      {"IM_TRIANGLE(5)", {2, 3}, 2.0 * 6 / 5040},
      {"IM_TETRAHEDRON(5)", {1, 2, 1}, 2.0 / 5040},
      {"IM_PRODUCT(IM_GAUSS1D(3),IM_GAUSS1D(3))", {1, 1}, 1.0 / 4},
      {"IM_PRODUCT(IM_TRIANGLE(3),IM_GAUSS1D(3))", {1, 0, 2}, 1.0 / 6 / 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.im);
    EXPECT_NEAR(integrate_monomial(im(c.im), c.p), c.exact, 1e-15);
  }
}

TEST(exact_integration, face_integrals) {
  struct face_case {
    const char *im;
    std::vector<short_type> p;
    // On a simplex, face 0 is the slanted one, where the coordinates sum to 1, and face k is
    // x_(k-1) = 0. Integrals use the true face measure: x over face 0 of the triangle is its mean
    // 1/2 times the length sqrt(2). A segment's faces are single points of measure 1, so the
    // integral there is the value at that end.
    short_type face;
    double exact;
  } cases[] = {
      {"IM_EXACT_SIMPLEX(2)", {1, 0}, 0, std::sqrt(2.0) / 2}, {"IM_EXACT_SIMPLEX(2)", {1, 0}, 1, 0.0},
      {"IM_EXACT_SIMPLEX(2)", {1, 0}, 2, 0.5},                {"IM_EXACT_SIMPLEX(1)", {3}, 0, 1.0},
      {"IM_EXACT_SIMPLEX(1)", {0}, 1, 1.0},                   {"IM_EXACT_SIMPLEX(1)", {2}, 1, 0.0},
      {"IM_EXACT_SIMPLEX(3)", {0, 0, 0}, 0, std::sqrt(3.0) / 2},
      {"IM_EXACT_PARALLELEPIPED(2)", {1, 1}, 0, 0.5}, // x = 1
      {"IM_EXACT_PARALLELEPIPED(2)", {1, 1}, 1, 0.0}, // x = 0
      {"IM_EXACT_PARALLELEPIPED(2)", {0, 2}, 3, 0.0}, // y = 0
      {"IM_EXACT_PARALLELEPIPED(2)", {3, 2}, 2, 0.25}, // y = 1
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.im) + " face " + std::to_string(c.face));
    bgeot::monomial_index mi(short_type(c.p.size()));
    for (short_type k = 0; k < c.p.size(); ++k) mi[k] = c.p[k];
    EXPECT_NEAR(im(c.im)->exact_part().monomial_face_integral(mi, c.face), c.exact, 1e-15);
  }
}

TEST(exact_integration, polynomial_integrals_use_growing_caches) {
  const poly_integration &tri = im("IM_EXACT_SIMPLEX(2)")->exact_part();
  // The last argument picks the coordinate, 0 for x and 1 for y; the first two are the number of
  // variables and the degree.
  bgeot::base_poly x(2, 1, 0), y(2, 1, 1);
  EXPECT_NEAR(tri.poly_integral(x * y), 1.0 / 24, 1e-15);
  bgeot::base_poly p = x * x * x * y + y * 3.0 - x * 2.0; // degree 4 after degree 2
  EXPECT_NEAR(tri.poly_integral(p), 6.0 / 720 + 3.0 / 6 - 2.0 / 6, 1e-15);
  // Degree 2 is asked for again after degree 4, so a larger request that disturbed the values
  // already held would show up here.
  EXPECT_NEAR(tri.poly_integral(x * y), 1.0 / 24, 1e-15);
  // On face 0, x + y is 1 everywhere, so the integral is just the edge's length.
  EXPECT_NEAR(tri.poly_face_integral(x + y, 0), std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(tri.poly_face_integral(x * x, 2), 1.0 / 3, 1e-15);
}

TEST(approx_integration, points_weights_and_lists) {
  // Without a face argument a point goes to the element's list; with one it goes to that face's
  // list. The lists are filled here in mixed order, and freeze must come before the reads below,
  // which expect them sorted by element and face.
  approx_integration ai(bgeot::simplex_of_reference(2));
  ai.add_point(pt({0.2, 0.2}), 0.1);
  ai.add_point(pt({0.5, 0.0}), 1.0, 2);       // face 2 (y = 0)
  ai.add_point(pt({0.2, 0.2}), 0.15);         // same point: weights add up
  ai.add_point(pt({0.6, 0.2}), 1e-15);        // negligible: ignored
  ai.add_point(pt({0.2, 0.2}), 0.5, 0);       // the element's point on a face list: kept apart
  ai.add_point(pt({0.1, 0.3}), 0.25);
  ai.freeze();
  // Entry 0 ends the element's list and entry f + 1 ends that of face f. Here the element holds
  // positions 0 and 1, face 0 holds 2, face 1 is empty because its end repeats 3, and face 2 holds
  // 3.
  EXPECT_EQ(ai.list_ends(), (std::vector<size_type>{2, 3, 3, 4}));
  EXPECT_EQ(ai.point_count(), 2u);
  EXPECT_DOUBLE_EQ(ai.weight(0), 0.25);
  EXPECT_DOUBLE_EQ(ai.point(1)[1], 0.3);
  // The pair is the first position in the flat list and the number of points, not a begin and an
  // end.
  EXPECT_EQ(ai.face_points(0), std::make_pair(size_type(2), size_type(1)));
  EXPECT_EQ(ai.face_point_count(1), 0u);
  EXPECT_DOUBLE_EQ(ai.face_weight(2, 0), 1.0);
  EXPECT_DOUBLE_EQ(ai.face_point(2, 0)[0], 0.5);
  // The count is 4 because (0.2, 0.2) appears twice, once for the element and once for face 0.
  EXPECT_EQ(ai.points()->size(), 4u);
  EXPECT_EQ(message_of([&] { ai.face_points(3); }), "out of range");
  // frozen: every modification is refused
  const char *frozen = "Impossible to modify a valid integration method.";
  EXPECT_EQ(message_of([&] { ai.add_point(pt({0.3, 0.3}), 1.0); }), frozen);
  EXPECT_EQ(message_of([&] { ai.add_symmetric_orbit(pt({0.3, 0.3}), 1.0); }), frozen);
  EXPECT_EQ(message_of([&] { ai.set_face_method(0, im("IM_GAUSS1D(2)")); }), frozen);
  EXPECT_EQ(message_of([&] { ai.freeze(); }), frozen);
  // The refused calls above must also have left the stored points untouched.
  EXPECT_EQ(ai.point_count(), 2u);
}

// On a simplex the orbit permutes the barycentric coordinates: (0.1, 0.2) has 0.7 as its third, so
// it yields 6 images, two equal coordinates leave 3, and the centroid stays alone. On the square
// it reflects each coordinate about 1/2 without swapping x and y, so (0.1, 0.7) yields 4 images
// and (0.5, 0.7) yields 2.
TEST(approx_integration, symmetric_orbits) {
  struct orbit_case {
    const char *where;
    std::vector<double> x;
    std::vector<std::vector<double>> images;
  } cases[] = {
      {"triangle", {1.0 / 3, 1.0 / 3}, {{1.0 / 3, 1.0 / 3}}},
      {"triangle", {0.2, 0.2}, {{0.2, 0.2}, {0.6, 0.2}, {0.2, 0.6}}},
      {"triangle", {0.1, 0.2}, {{0.2, 0.1}, {0.7, 0.1}, {0.1, 0.2}, {0.7, 0.2}, {0.1, 0.7}, {0.2, 0.7}}},
      {"segment", {0.5}, {{0.5}}},
      {"segment", {0.2}, {{0.2}, {0.8}}},
      {"square", {0.5, 0.7}, {{0.5, 0.3}, {0.5, 0.7}}},
      {"square", {0.1, 0.7}, {{0.9, 0.3}, {0.1, 0.3}, {0.9, 0.7}, {0.1, 0.7}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.where);
    std::string w = c.where;
    pconvex_ref cr = w == "triangle" ? bgeot::simplex_of_reference(2)
                     : w == "segment" ? bgeot::simplex_of_reference(1)
                                      : bgeot::parallelepiped_of_reference(2);
    approx_integration ai(cr);
    base_node x(size_type(c.x.size()));
    for (size_type k = 0; k < c.x.size(); ++k) x[k] = c.x[k];
    ai.add_symmetric_orbit(x, 0.5);
    ai.add_symmetric_orbit(x, 0.5); // a second time: every image is there already
    ai.freeze();
    ASSERT_EQ(ai.point_count(), c.images.size());
    for (size_type i = 0; i < ai.point_count(); ++i) {
      // The weight is given to each image in full, not divided among them. The second call adds
      // nothing, unlike add_point, where a repeated point accumulates its weight.
      EXPECT_DOUBLE_EQ(ai.weight(i), 0.5);
      for (size_type k = 0; k < c.x.size(); ++k) EXPECT_NEAR(ai.point(i)[k], c.images[i][k], 1e-15) << i;
    }
  }
  // A prism is neither a simplex nor a box, so the orbit is refused rather than built from part of
  // its symmetries.
  approx_integration prism(bgeot::prism_of_reference(3));
  EXPECT_EQ(message_of([&] { prism.add_symmetric_orbit(pt({0.1, 0.1, 0.1}), 1.0); }),
            "Fully symmetric option is only valid forsimplices and parallelepipedic elements");
}

TEST(approx_integration, face_methods_are_mapped_and_scaled) {
  approx_integration ai(bgeot::simplex_of_reference(2));
  // The face rule lives on the unit segment, with one point at 0.5 and weight 1. Placing it on an
  // edge moves the point there and multiplies the weight by the edge's length, sqrt(2) on face 0.
  for (short_type f = 0; f < 3; ++f) ai.set_face_method(f, im("IM_GAUSS1D(1)"));
  ai.freeze();
  // the midpoints of the three edges, weighted by the edges' lengths
  const double expected[3][3] = {{0.5, 0.5, std::sqrt(2.0)}, {0.0, 0.5, 1.0}, {0.5, 0.0, 1.0}};
  for (short_type f = 0; f < 3; ++f) {
    ASSERT_EQ(ai.face_point_count(f), 1u);
    EXPECT_NEAR(ai.face_point(f, 0)[0], expected[f][0], 1e-15);
    EXPECT_NEAR(ai.face_point(f, 0)[1], expected[f][1], 1e-15);
    EXPECT_NEAR(ai.face_weight(f, 0), expected[f][2], 1e-15);
  }
  struct refusal {
    // A face rule must be approximate and fit the face's shape: a triangle rule cannot sit on an
    // edge. The triangle's faces are numbered 0 to 2, so 3 is refused even with a suitable rule.
    const char *method;
    short_type face;
    const char *message;
  } refusals[] = {
      {"IM_NONE", 0, "Impossible with an exact method."},
      {"IM_EXACT_SIMPLEX(1)", 0, "Impossible with an exact method."},
      {"IM_TRIANGLE(1)", 0, "structures missmatch"},
      {"IM_GAUSS1D(2)", 3, "Wrong argument."},
  };
  for (const auto &r : refusals) {
    SCOPED_TRACE(r.method);
    approx_integration fresh(bgeot::simplex_of_reference(2));
    EXPECT_EQ(message_of([&] { fresh.set_face_method(r.face, im(r.method)); }), r.message);
  }
  approx_integration fresh(bgeot::simplex_of_reference(2));
  EXPECT_EQ(message_of([&] { fresh.add_point(pt({0.5, 0.5}), 1.0, 3); }), "Wrong argument.");
}

TEST(naming_table, errors_of_the_builders) {
  struct error_case {
    // The sizes in the last three messages equal the element points times the dimension plus one,
    // as for coordinates and a weight. Three factors of IM_GAUSS1D(300) have 151 points each, and
    // 151^3 * 4 = 13771804, reported as 1.37718e+07.
    const char *name, *message;
  } cases[] = {
      {"IM_NONE(1)", "IM_NONE does not accept any parameter"},
      {"IM_EXACT_SIMPLEX(2.5)", "Bad parameters"},
      {"IM_EXACT_SIMPLEX(0)", "Bad parameters"},
      {"IM_EXACT_SIMPLEX(IM_NONE)", "Bad type of parameters"},
      {"IM_EXACT_SIMPLEX(1,2)", "Bad number of parameters : 2 should be 1."},
      {"IM_EXACT_PRISM(1)", "Bad parameters"},
      {"IM_EXACT_PARALLELEPIPED(100)", "Bad parameters"},
      {"IM_PRODUCT(IM_EXACT_SIMPLEX(1),IM_GAUSS1D(2))", "Bad parameters"},
      {"IM_PRODUCT(IM_GAUSS1D(2),IM_EXACT_SIMPLEX(1))", "Bad parameters"},
      {"IM_PRODUCT(IM_NONE,IM_GAUSS1D(2))", "Bad parameters"},
      {"IM_PRODUCT(IM_GAUSS1D(2),2)", "Bad type of parameters"},
      {"IM_PRODUCT(IM_GAUSS1D(2))", "Bad number of parameters : 1 should be 2."},
      {"IM_GAUSS1D(-1)", "Bad parameters"},
      {"IM_GAUSS1D(32000)", "Bad parameters"},
      {"IM_GAUSS1D(2.005)", "Bad parameters"},
      {"IM_GAUSS1D()", "Bad number of parameters : 0 should be 1."},
      {"IM_TRIANGLE(11)", "Unknown method: IM_TRIANGLE(11)"},
      {"IM_NOTHING", "Unknown method: IM_NOTHING"},
      // Refused at once, before any point is made: its 51^20 points are beyond any
      // call's time and memory.
      {"IM_GAUSS_PARALLELEPIPED(20,100)",
       "Bad parameters: the integration method would hold 2.97593e+35 values, more than 1e+07"},
      {"IM_NC_PARALLELEPIPED(4,150)", "Bad parameters: the integration method would hold 2.59943e+09 values, more than 1e+07"},
      {"IM_PRODUCT(IM_GAUSS1D(300),IM_PRODUCT(IM_GAUSS1D(300),IM_GAUSS1D(300)))",
       "Bad parameters: the integration method would hold 1.37718e+07 values, more than 1e+07"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of([&] { im(c.name); }), c.message);
  }
  // With false as second argument an unknown name gives a null pointer instead of an error. It
  // does not silence a known name with bad parameters, as the next line checks.
  EXPECT_FALSE(integration_method_from_name("IM_TRIANGLE(11)", false));
  EXPECT_EQ(message_of([&] { integration_method_from_name("IM_GAUSS1D(-1)", false); }), "Bad parameters");
}

TEST(naming_table, kinds_names_and_aliases) {
  pintegration_method none = im("IM_NONE");
  EXPECT_EQ(none->kind(), IM_NONE_KIND);
  EXPECT_EQ(none, no_integration_method());
  // A null pointer and the IM_NONE method share one name, so the name cannot tell them apart.
  EXPECT_EQ(integration_method_name(pintegration_method()), "IM_NONE");
  EXPECT_EQ(integration_method_name(none), "IM_NONE");
  EXPECT_EQ(message_of([&] { none->structure(); }), "IM_NONE has no structure");
  EXPECT_EQ(message_of([&] { none->points(); }), "IM_NONE has no points");

  pintegration_method p3 = im("IM_EXACT_PARALLELEPIPED(3)");
  // The nesting matters: the box is built from the left, the square first and then the third
  // segment.
  EXPECT_EQ(p3, im("IM_PRODUCT(IM_PRODUCT(IM_EXACT_SIMPLEX(1),IM_EXACT_SIMPLEX(1)),IM_EXACT_SIMPLEX(1))"));
  EXPECT_EQ(integration_method_name(p3), "IM_EXACT_PARALLELEPIPED(3)");
  EXPECT_EQ(p3->dim(), 3);
  // An exact method still offers one point with as many coordinates as its dimension, so code that
  // walks points() finds a non-empty list.
  EXPECT_EQ(p3->points()->size(), 1u);
  EXPECT_EQ((*p3->points())[0].size(), 3u);
  EXPECT_EQ(im("IM_EXACT_PRISM(3)"), im("IM_PRODUCT(IM_EXACT_SIMPLEX(2),IM_EXACT_SIMPLEX(1))"));

  // Degrees 100 and 101 need the same 51 points, since n Gauss points are exact up to 2n - 1 =
  // 101. The odd request therefore gives the even method, and its name reads 100.
  EXPECT_EQ(im("IM_GAUSS1D(101)"), im("IM_GAUSS1D(100)"));
  EXPECT_EQ(integration_method_name(im("IM_GAUSS1D(101)")), "IM_GAUSS1D(100)");
  EXPECT_EQ(im("IM_GAUSS1D(101)")->approx_part().point_count(), 51u);
  // Spaces and the form of a number do not make a new method: 4.0 is taken as 4.
  EXPECT_EQ(im("IM_TRIANGLE(4)"), im(" IM_TRIANGLE( 4.0 )"));
  EXPECT_EQ(integration_method_name(im("IM_TRIANGLE(4)")), "IM_TRIANGLE(4)");
}

TEST(naming_table, classical_choices) {
  struct choice_case {
    const char *gt;
    // The choice is the lowest tabulated degree that reaches the one asked for, so 11 on a
    // triangle gives 13 and 7 on a tetrahedron gives 8. It follows the shape and not the order of
    // the transformation. Products choose for each factor separately.
    int degree;
    const char *method;
  } cases[] = {
      {"GT_PK(2,1)", 11, "IM_TRIANGLE(13)"},
      {"GT_PK(2,1)", 0, "IM_TRIANGLE(1)"},
      {"GT_PK(2,1)", 18, "IM_TRIANGLE(19)"},
      {"GT_PK(2,2)", 6, "IM_TRIANGLE(6)"},
      {"GT_PK(1,1)", 40, "IM_GAUSS1D(40)"},
      {"GT_PK(3,1)", 7, "IM_TETRAHEDRON(8)"},
      {"GT_PK(4,1)", 2, "IM_SIMPLEX4D(3)"},
      {"GT_QK(2,1)", 3, "IM_PRODUCT(IM_GAUSS1D(3),IM_GAUSS1D(3))"},
      {"GT_PRISM(3,1)", 2, "IM_PRODUCT(IM_TRIANGLE(2),IM_GAUSS1D(2))"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.gt);
    bgeot::pgeometric_trans pgt = bgeot::geotrans_from_name(c.gt);
    pintegration_method pim = classical_approx_integration(pgt, dim_type(c.degree));
    EXPECT_EQ(pim, im(c.method));
    // A repeated request must return the same object, not an equal copy.
    EXPECT_EQ(pim, classical_approx_integration(pgt, dim_type(c.degree)));
  }
  struct failure_case {
    const char *gt;
    // These fail because the triangle rules end at 19 and the tetrahedron rules at 8, and
    // dimension 5 has none; no weaker rule is put in their place.
    int degree;
    const char *message;
  } failures[] = {
      {"GT_PK(2,1)", 20, "could not find an IM_TRIANGLE of degree >= 20"},
      {"GT_PK(3,1)", 9, "could not find an IM_TETRAHEDRON of degree >= 9"},
      {"GT_PK(5,1)", 2, "no approximate integration method for simplexes of dimension 5"},
  };
  for (const auto &c : failures) {
    SCOPED_TRACE(c.gt);
    EXPECT_EQ(message_of([&] { classical_approx_integration(bgeot::geotrans_from_name(c.gt), dim_type(c.degree)); }),
              c.message);
  }
  // The exact method depends on the shape alone, so transformations of order 2 give the same
  // methods as order 1 would.
  EXPECT_EQ(classical_exact_integration(bgeot::geotrans_from_name("GT_PK(2,2)")), im("IM_EXACT_SIMPLEX(2)"));
  EXPECT_EQ(classical_exact_integration(bgeot::geotrans_from_name("GT_QK(3,2)")), im("IM_EXACT_PARALLELEPIPED(3)"));
  EXPECT_EQ(classical_exact_integration(bgeot::geotrans_from_name("GT_PRISM(3,1)")), im("IM_EXACT_PRISM(3)"));
  EXPECT_EQ(message_of([&] { approx_integration_of(im("IM_EXACT_SIMPLEX(2)")); }),
            "error estimate work only with approximate integration methods");
  EXPECT_EQ(message_of([&] { monomial_integration_error(no_integration_method()); }),
            "error estimate work only with approximate integration methods");
}

TEST(max_monomial_error, measures_degree_one_defects) {
  EXPECT_LT(monomial_integration_error(im("IM_TRIANGLE(2)")), 1e-15);
  approx_integration ai(bgeot::simplex_of_reference(2));
  ai.add_point(pt({0.5, 0.25}), 0.5); // integrates 1 and y exactly, x off by 0.25 - 1/6
  ai.freeze();
  // The sum for x is 0.5 * 0.5 = 0.25 against 1/6, an error of 1/12. For y it is 0.5 * 0.25 =
  // 0.125, an error of 1/24, so the larger one, from x, is expected.
  EXPECT_NEAR(max_monomial_error(ai), 0.25 - 1.0 / 6, 1e-15);
}

TEST(gauss_rules, small_rules_in_closed_form) {
  const approx_integration &g0 = im("IM_GAUSS1D(0)")->approx_part();
  // One point in the element and one on each end of the segment; face 0 is x = 1 and face 1 is x =
  // 0.
  EXPECT_EQ(g0.list_ends(), (std::vector<size_type>{1, 2, 3}));
  EXPECT_DOUBLE_EQ(g0.point(0)[0], 0.5);
  EXPECT_DOUBLE_EQ(g0.weight(0), 1.0);
  EXPECT_DOUBLE_EQ(g0.face_point(0, 0)[0], 1.0);
  EXPECT_DOUBLE_EQ(g0.face_point(1, 0)[0], 0.0);

  const approx_integration &g2 = im("IM_GAUSS1D(2)")->approx_part();
  // The classical nodes lie on [-1, 1]; the method maps them to [0, 1] by (1 + t) / 2 and halves
  // the weights, so 1 becomes 0.5 here and 5/9 becomes 5/18 in the next rule.
  const double r3 = std::sqrt(1.0 / 3);
  EXPECT_NEAR(g2.point(0)[0], (1 - r3) / 2, 1e-15);
  EXPECT_NEAR(g2.point(1)[0], (1 + r3) / 2, 1e-15);
  EXPECT_NEAR(g2.weight(0), 0.5, 1e-15);

  const approx_integration &g4 = im("IM_GAUSS1D(4)")->approx_part();
  ASSERT_EQ(g4.point_count(), 3u);
  const double w4[] = {5.0 / 18, 8.0 / 18, 5.0 / 18};
  for (size_type i = 0; i < 3; ++i) EXPECT_NEAR(g4.weight(i), w4[i], 1e-15);
  EXPECT_NEAR(g4.point(0)[0], (1 - std::sqrt(0.6)) / 2, 1e-15);
  EXPECT_DOUBLE_EQ(g4.point(1)[0], 0.5);

  // The tabulated odd rules come in orbit order: x, then 1 - x, the middle point last.
  const approx_integration &g5 = im("IM_GAUSS1D(5)")->approx_part();
  EXPECT_NEAR(g5.point(0)[0], (1 - std::sqrt(0.6)) / 2, 1e-15);
  // The larger node comes second here, whereas IM_GAUSS1D(4) above has the same three nodes in
  // increasing order. Code must not assume sorted points.
  EXPECT_NEAR(g5.point(1)[0], (1 + std::sqrt(0.6)) / 2, 1e-15);
  EXPECT_DOUBLE_EQ(g5.point(2)[0], 0.5);
  const approx_integration &l1 = im("IM_GAUSSLOBATTO1D(1)")->approx_part();
  ASSERT_EQ(l1.point_count(), 2u);
  EXPECT_DOUBLE_EQ(l1.point(0)[0], 0.0);
  EXPECT_DOUBLE_EQ(l1.point(1)[0], 1.0);
  EXPECT_DOUBLE_EQ(l1.weight(1), 0.5);
  const approx_integration &l3 = im("IM_GAUSSLOBATTO1D(3)")->approx_part();
  ASSERT_EQ(l3.point_count(), 3u);
  // Index 2 is the midpoint, which comes after both ends, so it carries the large weight.
  EXPECT_NEAR(l3.weight(2), 4.0 / 6, 1e-15); // Simpson's rule
}

// Rules built from Legendre polynomials held as monomials lose every digit by 50 points;
// the recurrence keeps the monomials up to degree 2n - 1 exact to 1e-13.
TEST(gauss_rules, large_rules_stay_exact) {
  for (int k : {30, 98, 100, 150, 200}) {
    SCOPED_TRACE(k);
    const approx_integration &g = im("IM_GAUSS1D(" + std::to_string(k) + ")")->approx_part();
    ASSERT_EQ(g.point_count(), size_type(k / 2 + 1));
    // With n = k / 2 + 1 points and k even, the rule is exact up to 2n - 1 = k + 1, one degree
    // above the one in its name.
    for (int p = 0; p <= k + 1; ++p) {
      double s = 0;
      for (size_type i = 0; i < g.point_count(); ++i) s += g.weight(i) * std::pow(g.point(i)[0], p);
      ASSERT_NEAR(s, 1.0 / (p + 1), 1e-13 / (p + 1)) << "x^" << p;
    }
    // Strict increase also rules out a node found twice, which would otherwise hide among so many
    // points.
    for (size_type i = 1; i < g.point_count(); ++i) ASSERT_LT(g.point(i - 1)[0], g.point(i)[0]);
  }
  std::vector<double> t, w;
  gauss_legendre_rule(3000, t, w);
  double sum = 0;
  for (double v : w) sum += v;
  // The bare rule stays on [-1, 1], so its weights sum to 2, the length of that interval.
  EXPECT_NEAR(sum, 2.0, 1e-13);
  EXPECT_GT(t[0], -1.0);
  for (size_type i = 1; i < t.size(); ++i) ASSERT_LT(t[i - 1], t[i]);
  // The vectors still hold 3000 entries, which this call must replace; leftovers would enter the
  // sums below.
  gauss_lobatto_rule(60, t, w);
  // Fixing both ends costs two degrees, so 60 Lobatto points are exact up to 2 * 60 - 3 = 117.
  for (int p = 0; p <= 117; ++p) {
    double s = 0;
    for (size_type i = 0; i < t.size(); ++i) s += w[i] * std::pow(0.5 * (1 + t[i]), p);
    // The nodes are moved to [0, 1] but the weights are not halved, hence 2 / (p + 1) instead of 1
    // / (p + 1).
    ASSERT_NEAR(s, 2.0 / (p + 1), 1e-13 / (p + 1)) << "x^" << p;
  }
  // The call is expected to throw before it returns; the delete frees the result should it return
  // after all.
  EXPECT_EQ(message_of([] { delete gauss_legendre_integration(32001); }), "too much points");
}

TEST(products, lists_and_faces) {
  // A face of one factor is combined with the element points of the other. Faces 0 and 1 take 1
  // end point times 1 point of the second factor, and faces 2 and 3 take 2 points of the first
  // factor times 1 end point, which gives the ends 2, 3, 4, 6, 8.
  const approx_integration &q = im("IM_PRODUCT(IM_GAUSS1D(2),IM_GAUSS1D(0))")->approx_part();
  // 2 x 1 element points, faces of the first factor (2 x 1 each), then of the second (2 x 1)
  EXPECT_EQ(q.list_ends(), (std::vector<size_type>{2, 3, 4, 6, 8}));
  EXPECT_NEAR(q.point(1)[0], (1 + std::sqrt(1.0 / 3)) / 2, 1e-15);
  EXPECT_DOUBLE_EQ(q.point(1)[1], 0.5);
  EXPECT_DOUBLE_EQ(q.face_point(0, 0)[0], 1.0); // x = 1
  EXPECT_DOUBLE_EQ(q.face_point(3, 1)[1], 0.0); // y = 0
  // The weight is the first factor's 0.5 times the end point's 1.
  EXPECT_NEAR(q.face_weight(3, 1), 0.5, 1e-15);
  double sum = 0;
  for (size_type i = 0; i < q.point_count(); ++i) sum += q.weight(i);
  EXPECT_NEAR(sum, 1.0, 1e-15);
  EXPECT_EQ(q.ref_convex()->structure()->basic_structure(), bgeot::parallelepiped_structure(2));
  // a prism: triangle faces first, then the two ends of the segment
  const approx_integration &p = im("IM_PRODUCT(IM_TRIANGLE(2),IM_GAUSS1D(2))")->approx_part();
  EXPECT_EQ(p.point_count(), 6u);
  EXPECT_EQ(p.nb_faces(), 5);
  // A side face joins a triangle edge, with 2 points, to the 2 points of the segment.
  EXPECT_EQ(p.face_point_count(0), 2u * 2u);
  // Face 3 is the first end of the segment, so it repeats the triangle's 3 element points.
  EXPECT_EQ(p.face_point_count(3), 3u);
}

} // namespace
