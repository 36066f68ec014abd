/*
 * Checks the reference convexes (points, normals, inside measures, products and sharing) against
 * worked numbers, and their cutting into simplices against geometric rules. The decomposition
 * tests take the mesh from simplexified_convex and compare it with listed indices or hand it to
 * check_decomposition. That helper uses simplex_volume for sizes and containing_simplices for
 * coverage, and counts facets itself to see whether neighbouring simplices match. Most expected
 * values depend on the numbering of points and faces, so a change in numbering shows up in several
 * tests at once.
 */
#include "geometry/bgeot_convex_ref.h"

#include "core/core_error.h"
#include "geometry/bgeot_mesh_structure.h"
#include "geometry/bgeot_small_dense.h"

#include <gtest/gtest.h>

#include "bgeot_test_util.h"

#include <cmath>
#include <map>
#include <random>
#include <set>

using namespace bgeot;
using bgeot_test::message_of;
using bgeot_test::pt;

namespace {

// Returns 1 for both 0 and 1, so a convex of dimension 0 divides by 1. The double result avoids
// integer overflow and integer division in the volume formula.
double factorial(unsigned n) { return n <= 1 ? 1.0 : n * factorial(n - 1); }

// Volume of the simplex spanned by the given points of cvr.
double simplex_volume(const pconvex_ref &cvr, const std::vector<size_type> &s) {
  // The list s must hold n + 1 indices, because s[0] is the origin of the edge vectors and s[1] to
  // s[n] give the columns of M. check_decomposition asserts this size before calling.
  const unsigned n = cvr->dim();
  base_matrix M(n, n);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned k = 0; k < n; ++k) M(k, i) = cvr->points()[s[i + 1]][k] - cvr->points()[s[0]][k];
  // The determinant's sign depends only on the order of the vertices, so it is dropped. For (0,
  // 0), (1, 0), (0, 1) the determinant is 1 and the area 1 / 2! = 0.5.
  return std::fabs(small_determinant(M)) / factorial(n);
}

// Number of simplices of the decomposition of cvr containing x (barycentric test).
int containing_simplices(const pconvex_ref &cvr, const mesh_structure &m, const base_node &x) {
  const unsigned n = cvr->dim();
  int count = 0;
  for (size_type ic : m.convex_index()) {
    const bgeot::index_view s = m.ind_points_of_convex(ic);
    base_matrix M(n, n);
    for (unsigned i = 0; i < n; ++i)
      for (unsigned k = 0; k < n; ++k) M(k, i) = cvr->points()[s[i + 1]][k] - cvr->points()[s[0]][k];
    // M now maps coordinates relative to vertex s[0] to weights of the other n vertices. This
    // needs a simplex that is not flat, as a flat one gives a singular matrix.
    small_inverse(M);
    std::vector<double> y(n), lambda(n);
    for (unsigned k = 0; k < n; ++k) y[k] = x[k] - cvr->points()[s[0]][k];
    small_mult_vec(M, y.data(), lambda.data());
    // The weight of vertex s[0] is not stored but equals 1 - sum. Starting mn at 0 makes it the
    // lowest negative weight, or 0 if there is none.
    double sum = 0, mn = 0;
    for (double l : lambda) {
      sum += l;
      mn = std::min(mn, l);
    }
    // All n + 1 weights must be non-negative up to rounding. A point on a facet shared by two
    // simplices passes in both and counts twice, so a caller expecting exactly one must keep away
    // from facets.
    if (mn > -1e-12 && sum < 1 + 1e-12) ++count;
  }
  return count;
}

// The decomposition of cvr covers it: no flat simplex, volumes add up to the volume
// of the convex and random points of the convex lie in exactly one simplex. When
// conforming, every interior facet is also shared by exactly two simplices and every
// other facet lies on a face of the convex.
void check_decomposition(const pconvex_ref &cvr, double volume, bool conforming) {
  const mesh_structure *m = cvr->simplexified_convex();
  const unsigned n = cvr->dim();
  double total = 0;
  // Maps the sorted vertex indices of each facet to the number of simplices that have it.
  std::map<std::vector<size_type>, int> facets;
  for (size_type ic : m->convex_index()) {
    std::vector<size_type> s = m->ind_points_of_convex(ic).to_vector();
    // Later steps index s up to n, so a wrong size ends the check here. An ASSERT leaves only this
    // function, not the test that called it.
    ASSERT_EQ(s.size(), n + 1);
    double v = simplex_volume(cvr, s);
    // A flat simplex adds nothing to the total, so the sum below would not reveal it.
    EXPECT_GT(v, 1e-12);
    total += v;
    // Leaving out vertex k gives the facet opposite to it, so each simplex adds n + 1 facets.
    for (unsigned k = 0; k <= n; ++k) {
      std::vector<size_type> f;
      for (unsigned j = 0; j <= n; ++j)
        if (j != k) f.push_back(s[j]);
      // Two neighbours may list the same vertices in different orders; sorting gives them one key.
      std::sort(f.begin(), f.end());
      ++facets[f];
    }
  }
  // The right total alone does not prove coverage, since an overlap could make up for a gap of
  // equal size. The random points below look for that.
  EXPECT_NEAR(total, volume, 1e-12);
  // The fixed seed gives the generator the same sequence on each run, so a failure can be
  // repeated.
  std::mt19937 g(5);
  for (int t = 0; t < 200; ++t) {
    base_node x(n);
    for (unsigned k = 0; k < n; ++k) x[k] = std::uniform_real_distribution<double>(0, 1)(g);
    // Points are drawn in the unit cube, so those outside a prism or simplex are skipped; a volume
    // of 1/24 keeps about 8 of 200. The margin also drops points on the border of the convex.
    if (cvr->is_in(x) < -1e-9) {
      EXPECT_EQ(containing_simplices(cvr, *m, x), 1) << x;
    }
  }
  if (!conforming) return;
  for (const auto &f : facets) {
    // More than two simplices on one facet means that some overlap. A count of 2 is an interior
    // facet and is done; a count of 1 must be on the border.
    ASSERT_LE(f.second, 2);
    if (f.second == 2) continue;
    bool on_face = false;
    for (short_type fc = 0; fc < cvr->structure()->nb_faces() && !on_face; ++fc) {
      bool all = true;
      // All vertices of the facet must lie on the same face fc. Vertices that each touch some face
      // are not enough: the diagonal of a square joins two border points yet crosses the inside.
      for (size_type p : f.first) all = all && cvr->is_in_face(fc, cvr->points()[p]) < 1e-12;
      on_face = all;
    }
    EXPECT_TRUE(on_face);
  }
}

} // namespace

// The first coordinate varies fastest, so the P2 triangle runs along y = 0 before going up by 0.5.
// Degree 0 leaves one node at the barycentre, 1/4 in each coordinate for the tetrahedron. The last
// check adds 1/6 six times and needs exact equality, as EXPECT_DOUBLE_EQ would also accept 1.0.
TEST(BgeotConvexRef, WorkedPoints) {
  struct row { const char *name; pconvex_ref c; std::vector<std::vector<double>> pts; };
  const row rows[] = {
      {"segment", simplex_of_reference(1), {{0}, {1}}},
      {"triangle", simplex_of_reference(2), {{0, 0}, {1, 0}, {0, 1}}},
      {"P2 triangle", simplex_of_reference(2, 2), {{0, 0}, {0.5, 0}, {1, 0}, {0, 0.5}, {0.5, 0.5}, {0, 1}}},
      {"square", parallelepiped_of_reference(2), {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {"prism", prism_of_reference(3), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}},
      {"P0 tetrahedron", simplex_of_reference(3, 0), {{0.25, 0.25, 0.25}}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(r.c->points().size(), r.pts.size());
    for (std::size_t i = 0; i < r.pts.size(); ++i)
      for (std::size_t k = 0; k < r.pts[i].size(); ++k) EXPECT_DOUBLE_EQ(r.c->points()[i][k], r.pts[i][k]);
  }
  // Node coordinates are sums of 1/K, as the lattice counter builds them.
  EXPECT_EQ(simplex_of_reference(1, 6)->points()[6][0], 0.9999999999999999);
}

// Normals have length one, point outwards and follow the face order. Face 0 of a triangle is
// opposite vertex 0, hence (r, r) for the side x + y = 1. The square takes its faces in pairs: x =
// 1, x = 0, y = 1, y = 0.
TEST(BgeotConvexRef, Normals) {
  const double r = 1 / std::sqrt(2.0);
  struct row { const char *name; pconvex_ref c; std::vector<std::vector<double>> n; };
  const row rows[] = {
      {"triangle", simplex_of_reference(2), {{r, r}, {-1, 0}, {0, -1}}},
      {"square", parallelepiped_of_reference(2), {{1, 0}, {-1, 0}, {0, 1}, {0, -1}}},
      {"equilateral", equilateral_simplex_of_reference(2),
       {{std::sqrt(0.75), 0.5}, {-std::sqrt(0.75), 0.5}, {0, -1}}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.c->normals().size(), row.n.size());
    for (std::size_t f = 0; f < row.n.size(); ++f)
      for (std::size_t k = 0; k < row.n[f].size(); ++k) EXPECT_NEAR(row.c->normals()[f][k], row.n[f][k], 1e-15);
  }
}

// The measure is negative inside, zero on the border and positive outside. The triangle's values
// equal the largest of -x, -y and x + y - 1: (0.25, 0.25) gives max(-0.25, -0.25, -0.5) = -0.25,
// and (1, 1) gives 1.
TEST(BgeotConvexRef, InsideMeasures) {
  pconvex_ref tri = simplex_of_reference(2), sq = parallelepiped_of_reference(2);
  struct row { pconvex_ref c; base_node p; double in; };
  const row rows[] = {
      {tri, pt({0.25, 0.25}), -0.25}, {tri, pt({0.5, 0.5}), 0}, {tri, pt({1, 1}), 1}, {tri, pt({-1, 0}), 1},
      {sq, pt({0.5, 0.25}), -0.25},   {sq, pt({1, 0.5}), 0},    {sq, pt({1.5, 0.5}), 0.5},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.p);
    EXPECT_DOUBLE_EQ(r.c->is_in(r.p), r.in);
  }
  EXPECT_EQ(tri->is_in_face(0, pt({0.5, 0.5})), 0);
  // Face 3 of the square is y = 0, so the result is the height of the point above it.
  EXPECT_DOUBLE_EQ(sq->is_in_face(3, pt({0.5, 0.25})), 0.25);

  pconvex_ref eq = equilateral_simplex_of_reference(2);
  EXPECT_LT(eq->is_in(pt({0.5, 0.2})), 0);
  // This point is the apex of the triangle, so the measure is zero up to the rounding of the
  // square root.
  EXPECT_NEAR(eq->is_in(pt({0.5, std::sqrt(0.75)})), 0, 1e-15);
  EXPECT_GT(eq->is_in(pt({0, 1})), 0);
}

TEST(BgeotConvexRef, DimensionErrors) {
  EXPECT_EQ(message_of([] { simplex_of_reference(2)->is_in(pt({0.5})); }),
            "K_simplex_of_ref_::is_in : Dimension does not match");
  EXPECT_EQ(message_of([] { simplex_of_reference(2)->is_in_face(0, pt({0.5})); }),
            "K_simplex_of_ref_::is_in_face : Dimension does not match");
  EXPECT_EQ(message_of([] { parallelepiped_of_reference(2)->is_in(pt({0.5})); }),
            "product_ref_::is_in : Dimension does not match");
  EXPECT_EQ(message_of([] { parallelepiped_of_reference(2)->is_in_face(0, pt({0.5})); }), "Dimensions mismatch");
  EXPECT_EQ(message_of([] { equilateral_simplex_of_reference(2)->is_in(pt({0.5})); }), "dimensions mismatch");
  // The dimension errors carry no location prefix and are not library errors.
  try {
    // The lavo_error handler comes first so that a library error ends in FAIL even if its type
    // also derives from std::logic_error.
    simplex_of_reference(2)->is_in(pt({0.5}));
  } catch (const lavo::lavo_error &) {
    FAIL();
  } catch (const std::logic_error &e) {
    EXPECT_STREQ(e.what(), "K_simplex_of_ref_::is_in : Dimension does not match");
  }
}

// Equal requests must give equal handles, and degree 1 is the default. The basic convex is the
// degree 1 shape below a higher degree one; for a product it is the product of the factors'
// basics, so two P2 segments lead to the plain square.
TEST(BgeotConvexRef, IdentityAndBasics) {
  EXPECT_EQ(simplex_of_reference(2), simplex_of_reference(2, 1));
  EXPECT_EQ(simplex_of_reference(2)->basic_convex_ref(), simplex_of_reference(2));
  EXPECT_EQ(simplex_of_reference(2, 3)->basic_convex_ref(), simplex_of_reference(2));
  EXPECT_EQ(equilateral_simplex_of_reference(1), simplex_of_reference(1));
  pconvex_ref q2 = convex_ref_product(simplex_of_reference(1, 2), simplex_of_reference(1, 2));
  EXPECT_EQ(q2->basic_convex_ref(), parallelepiped_of_reference(2));
  EXPECT_EQ(q2->structure()->basic_structure(), parallelepiped_structure(2));
}

// Goes through each pair of vertices once, 21 pairs for n = 6. Squared lengths are compared, since
// a length is one exactly when its square is. Vertex 0 must be exactly the origin.
TEST(BgeotConvexRef, EquilateralEdgesHaveLengthOne) {
  for (dim_type n = 2; n <= 6; ++n) {
    SCOPED_TRACE(unsigned(n));
    pconvex_ref c = equilateral_simplex_of_reference(n);
    for (size_type i = 0; i <= n; ++i)
      for (size_type j = i + 1; j <= n; ++j) {
        base_node d = c->points()[i] - c->points()[j];
        double s = 0;
        for (size_type k = 0; k < n; ++k) s += d[k] * d[k];
        EXPECT_NEAR(s, 1.0, 1e-14);
      }
    for (size_type k = 0; k < n; ++k) EXPECT_EQ(c->points()[0][k], 0);
  }
}

TEST(BgeotConvexRef, ProductInWrongOrderWarnsAndStillBuilds) {
  int old = lavo::warning_level();
  // Level 1 lets the warning through to the captured stream. The old level is put back before the
  // first expectation, so other tests keep their setting.
  lavo::set_warning_level(1);
  testing::internal::CaptureStderr();
  pconvex_ref p = convex_ref_product(simplex_of_reference(1), simplex_of_reference(2));
  std::string err = testing::internal::GetCapturedStderr();
  lavo::set_warning_level(old);
  EXPECT_NE(err.find("Illegal convex : swap your operands: dim(cv1)=1 < dim(cv2)=2"), std::string::npos);
  EXPECT_EQ(p->dim(), 3);
  EXPECT_EQ(p->nb_points(), 6);
  // The shape has the 2 * 3 points of a prism but numbers them with the segment first, so no
  // decomposition is found for it.
  EXPECT_EQ(message_of([&] { p->simplexified_convex(); }), "No simplexification  for this element");
}

// Each further dimension is a product with a segment on the right, which puts the new coordinate
// last and makes it vary slowest. Vertex 5, binary 101, is therefore (1, 0, 1).
TEST(BgeotConvexRef, ParallelepipedTable) {
  pconvex_ref c3 = parallelepiped_of_reference(3);
  pconvex_ref c2 = parallelepiped_of_reference(2);
  EXPECT_EQ(c3, convex_ref_product(c2, simplex_of_reference(1)));
  EXPECT_EQ(c3->structure(), parallelepiped_structure(3));
  // Vertex (x0, x1, x2) has index x0 + 2 x1 + 4 x2.
  for (size_type v = 0; v < 8; ++v)
    for (size_type k = 0; k < 3; ++k) EXPECT_EQ(c3->points()[v][k], double((v >> k) & 1u));
}

// Tables are matched by content: a and b are built separately yet give equal results. One changed
// coordinate (c) or a shorter list with the same start (d) gives a different table.
TEST(BgeotConvexRef, StoredPointTables) {
  std::vector<base_node> a = {pt({0, 1}), pt({2, 3})};
  std::vector<base_node> b = {pt({0, 1}), pt({2, 3})};
  std::vector<base_node> c = {pt({0, 1}), pt({2, 3.5})};
  std::vector<base_node> d = {pt({0, 1})};
  EXPECT_EQ(stored_point_tab_of(a), stored_point_tab_of(b));
  EXPECT_NE(stored_point_tab_of(a), stored_point_tab_of(c));
  EXPECT_NE(stored_point_tab_of(a), stored_point_tab_of(d));
  EXPECT_EQ(simplex_of_reference(2)->stored_points(),
            stored_point_tab_of(std::vector<base_node>{pt({0, 0}), pt({1, 0}), pt({0, 1})}));
}

// A placeholder has points but no normals and no basic convex, so geometric questions and products
// throw instead of returning a made-up answer.
TEST(BgeotConvexRef, Placeholder) {
  pconvex_ref d = generic_dummy_convex_ref(2, 4, 3);
  EXPECT_EQ(d->points().size(), 4u);
  EXPECT_EQ(d->points()[3][1], 0.05);
  EXPECT_TRUE(d->normals().empty());
  EXPECT_FALSE(d->basic_convex_ref());
  EXPECT_EQ(message_of([&] { d->is_in(pt({0, 0})); }), "Information not available here");
  EXPECT_EQ(message_of([&] { d->simplexified_convex(); }),
            "always use simplexified_convex on the basic_convex_ref() [this=4, basic=none");
  EXPECT_THROW(convex_ref_product(d, simplex_of_reference(1)), lavo::lavo_error);
}

TEST(BgeotConvexRef, DirectProductOfEmptyConvexFails) {
  base_convex empty(simplex_structure(1), {});
  base_convex seg(simplex_structure(1), {pt({0}), pt({1})});
  EXPECT_EQ(message_of([&] { convex_direct_product(empty, seg); }), "convex_direct_product : null convex product");
  base_convex pr = convex_direct_product(seg, seg);
  EXPECT_EQ(pr.structure(), parallelepiped_structure(2));
  // Point 2 of the product is (0, 1), as the first factor varies fastest.
  EXPECT_EQ(pr.points()[2][1], 1.0);
}

// Indices are compared in their exact order, not as sets. The two triangles of the square share
// the diagonal 0-3, all six tetrahedra of the cube contain the diagonal 0-7, and the three of the
// prism share the edge 2-4.
TEST(BgeotSimplexification, SmallCases) {
  struct row { const char *name; pconvex_ref c; std::vector<std::vector<size_type>> simplices; };
  const row rows[] = {
      {"point", simplex_of_reference(0), {{0}}},
      {"segment", simplex_of_reference(1), {{0, 1}}},
      {"triangle", simplex_of_reference(2), {{0, 1, 2}}},
      {"square", parallelepiped_of_reference(2), {{3, 0, 2}, {3, 0, 1}}},
      {"cube", parallelepiped_of_reference(3),
       {{3, 7, 0, 1}, {7, 0, 5, 4}, {7, 0, 1, 5}, {3, 7, 0, 2}, {6, 7, 0, 4}, {6, 7, 0, 2}}},
      {"prism", prism_of_reference(3), {{2, 4, 0, 1}, {2, 4, 0, 3}, {2, 4, 5, 3}}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const mesh_structure *m = r.c->simplexified_convex();
    ASSERT_EQ(m->nb_convex(), r.simplices.size());
    for (size_type i = 0; i < r.simplices.size(); ++i) EXPECT_EQ(m->ind_points_of_convex(i), r.simplices[i]);
    // A second request must return the same mesh, not a new copy.
    EXPECT_EQ(r.c->simplexified_convex(), m);
  }
}

TEST(BgeotSimplexification, EveryTableIsATriangulation) {
  // The listed table of the hypercube of dimension 5 splits two sides of one circuit of
  // seven vertices differently: it dissects the cube without matching faces.
  struct row { pconvex_ref c; size_type count; double volume; bool conforming; };
  // A prism of dimension n is a simplex of dimension n - 1 times a segment, so its volume is 1 /
  // (n - 1)!, for example 1/24 for n = 5. From dimension 4 on the hypercube tables use fewer than
  // n! simplices (16 rather than 24), so their volumes are not all equal.
  const row rows[] = {
      {parallelepiped_of_reference(2), 2, 1.0, true},   {parallelepiped_of_reference(3), 6, 1.0, true},
      {parallelepiped_of_reference(4), 16, 1.0, true},  {parallelepiped_of_reference(5), 67, 1.0, false},
      {parallelepiped_of_reference(6), 361, 1.0, true}, {prism_of_reference(3), 3, 1.0 / 2, true},
      {prism_of_reference(4), 4, 1.0 / 6, true},        {prism_of_reference(5), 5, 1.0 / 24, true},
      {prism_of_reference(6), 6, 1.0 / 120, true},      {simplex_of_reference(4), 1, 1.0 / 24, true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "dim " << unsigned(r.c->dim()) << ", " << r.c->nb_points() << " points");
    EXPECT_EQ(r.c->simplexified_convex()->nb_convex(), r.count);
    check_decomposition(r.c, r.volume, r.conforming);
  }
}

TEST(BgeotSimplexification, OnlyOnBasicConvexes) {
  EXPECT_EQ(message_of([] { simplex_of_reference(2, 2)->simplexified_convex(); }),
            "always use simplexified_convex on the basic_convex_ref() [this=6, basic=3");
  // Asking again must fail in the same way, so the first failure may not leave a usable result
  // behind.
  EXPECT_EQ(message_of([] { simplex_of_reference(2, 2)->simplexified_convex(); }),
            "always use simplexified_convex on the basic_convex_ref() [this=6, basic=3");
  // The tables have no entry for a plain simplex, although simplexified_convex on a reference
  // simplex does return a single simplex.
  EXPECT_EQ(message_of([] { simplexification_table(simplex_structure(3)); }),
            "No simplexification  for this element");
}
