// Newton-Cotes rules by the moment system, and the names rewritten into products.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bgeot_test_util.h"
#include "velmor_integration_test_util.h"
#include "integration/velmor_integration.h"

using namespace velmor;
using bgeot_test::message_of;
using integration_test::exactness_error;

namespace {

// Checks rules fetched by name against points, weights, degrees and refusal messages worked out
// beforehand. The tests reach the library through im; points_of copies a rule's element points and
// weights, and expect_points compares that copy with an expected list position by position, so the
// order of the points is part of what is checked. Two spellings count as the same rule when their
// pointers are equal, which is stricter than having equal points.
pintegration_method im(const std::string &name) { return integration_method_from_name(name); }

// Copies the element points and leaves out those on faces. The reference is used after the pointer
// returned by im is gone, so the method must be kept alive elsewhere while the loop reads it.
std::vector<std::pair<std::vector<double>, double>> points_of(const char *name) {
  const approx_integration &ai = im(name)->approx_part();
  std::vector<std::pair<std::vector<double>, double>> r;
  for (size_type i = 0; i < ai.point_count(); ++i)
    r.push_back({std::vector<double>(ai.point(i).begin(), ai.point(i).end()), ai.weight(i)});
  return r;
}

void expect_points(const char *name, const std::vector<std::pair<std::vector<double>, double>> &expected) {
  auto got = points_of(name);
  // A failed ASSERT leaves this helper but not the calling test, so later rules are still
  // compared. The sizes are checked first because the loop indexes both lists.
  ASSERT_EQ(got.size(), expected.size()) << name;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].first.size(), expected[i].first.size()) << name;
    for (size_t k = 0; k < got[i].first.size(); ++k) EXPECT_NEAR(got[i].first[k], expected[i].first[k], 1e-14) << name;
    EXPECT_NEAR(got[i].second, expected[i].second, 1e-13) << name << " point " << i;
  }
}

} // namespace

TEST(NewtonCotes, PointsAndWeights) {
  expect_points("IM_NC(1,2)", {{{0}, 1. / 6}, {{0.5}, 2. / 3}, {{1}, 1. / 6}});
  expect_points("IM_NC(1,4)", {{{0}, 7. / 90}, {{0.25}, 32. / 90}, {{0.5}, 12. / 90}, {{0.75}, 32. / 90}, {{1}, 7. / 90}});
  // The area 1/2 is split equally over three vertices, and the first coordinate varies fastest.
  expect_points("IM_NC(2,1)", {{{0, 0}, 1. / 6}, {{1, 0}, 1. / 6}, {{0, 1}, 1. / 6}});
  expect_points("IM_NC(2,0)", {{{1. / 3, 1. / 3}, 0.5}});
  // The vertex weights vanish and are not stored.
  expect_points("IM_NC(2,2)", {{{0.5, 0}, 1. / 6}, {{0, 0.5}, 1. / 6}, {{0.5, 0.5}, 1. / 6}});
  expect_points("IM_NC(0,5)", {{{}, 1.0}});
  // Negative weights stay.
  auto t = points_of("IM_NC(3,2)");
  // Degree 2 on a tetrahedron gives 3 * 4 * 5 / 6 = 10 nodes: 4 vertices and 6 edge midpoints. The
  // weights still sum to the volume, 4 * (-1/120) + 6/30 = 1/6.
  ASSERT_EQ(t.size(), 10u);
  for (auto &p : t) {
    double s = 0;
    for (double c : p.first) s += c;
    // The sum alone cannot single out a vertex: the midpoint (0.5, 0.5, 0) also sums to 1, so the
    // coordinates themselves must be 0 or 1.
    const bool vertex = (s == 0 || s == 1) && (p.first[0] == 0 || p.first[0] == 1) &&
                        (p.first[1] == 0 || p.first[1] == 1) && (p.first[2] == 0 || p.first[2] == 1);
    EXPECT_NEAR(p.second, vertex ? -1. / 120 : 1. / 30, 1e-14);
  }
  // A vertex face carries one point of weight 1.
  const approx_integration &seg = im("IM_NC(1,2)")->approx_part();
  for (short_type f = 0; f < 2; ++f) {
    ASSERT_EQ(seg.face_point_count(f), 1u);
    EXPECT_DOUBLE_EQ(seg.face_weight(f, 0), 1.0);
  }
  EXPECT_EQ(im("IM_NC(2,1.0)"), im("IM_NC(2,1)"));
}

TEST(NewtonCotes, EveryMethodIntegratesWhatItsDegreeSays) {
  struct {
    const char *name, *exact;
    // On a segment, an even Newton-Cotes degree gains one by symmetry, so IM_NC(1,6) is held to 7,
    // while the triangle's IM_NC(2,6) stays at 6.
    short_type degree;
  } cases[] = {
      {"IM_NC(1,1)", "IM_EXACT_SIMPLEX(1)", 1},        {"IM_NC(1,6)", "IM_EXACT_SIMPLEX(1)", 7},
      {"IM_NC(2,3)", "IM_EXACT_SIMPLEX(2)", 3},        {"IM_NC(2,6)", "IM_EXACT_SIMPLEX(2)", 6},
      {"IM_NC(3,4)", "IM_EXACT_SIMPLEX(3)", 4},        {"IM_NC(4,2)", "IM_EXACT_SIMPLEX(4)", 2},
      {"IM_NC_PARALLELEPIPED(2,3)", "IM_EXACT_PARALLELEPIPED(2)", 3},
      {"IM_NC_PARALLELEPIPED(3,2)", "IM_EXACT_PARALLELEPIPED(3)", 3},
      {"IM_NC_PRISM(3,2)", "IM_EXACT_PRISM(3)", 2},
      {"IM_GAUSS_PARALLELEPIPED(2,5)", "IM_EXACT_PARALLELEPIPED(2)", 5},
      {"IM_GAUSS_PARALLELEPIPED(3,4)", "IM_EXACT_PARALLELEPIPED(3)", 5},
  };
  for (auto &c : cases) EXPECT_LT(exactness_error(im(c.name), im(c.exact), c.degree), 1e-12) << c.name;
}

TEST(NewtonCotes, RewrittenNames) {
  EXPECT_EQ(im("IM_GAUSS_PARALLELEPIPED(1,4)"), im("IM_GAUSS1D(4)"));
  EXPECT_EQ(im("IM_NC_PARALLELEPIPED(1,3)"), im("IM_NC(1,3)"));
  EXPECT_EQ(im("IM_GAUSS_PARALLELEPIPED(2,3)"), im("IM_PRODUCT(IM_GAUSS1D(3),IM_GAUSS1D(3))"));
  EXPECT_EQ(im("IM_NC_PRISM(3,2)"), im("IM_PRODUCT(IM_NC(2,2),IM_NC(1,2))"));
  // Corners of the square, first coordinate fastest; faces x = 1, x = 0, y = 1, y = 0.
  expect_points("IM_NC_PARALLELEPIPED(2,1)", {{{0, 0}, .25}, {{1, 0}, .25}, {{0, 1}, .25}, {{1, 1}, .25}});
  const approx_integration &q = im("IM_NC_PARALLELEPIPED(2,1)")->approx_part();
  const double side[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}}; // coordinate fixed, its value
  for (short_type f = 0; f < 4; ++f) {
    ASSERT_EQ(q.face_point_count(f), 2u);
    for (size_type i = 0; i < 2; ++i) {
      EXPECT_DOUBLE_EQ(q.face_weight(f, i), 0.5);
      EXPECT_EQ(q.face_point(f, i)[unsigned(side[f][0])], side[f][1]) << f;
    }
  }
}

TEST(NewtonCotes, RefusedNames) {
  struct {
    // The size limit counts one unknown per node: IM_NC(2,62) would need 63 * 64 / 2 = 2016.
    const char *name, *message;
  } cases[] = {
      {"IM_NC(2)", "Bad number of parameters : 1 should be 2."},
      {"IM_NC(1,2.5)", "Bad parameters"},
      {"IM_NC(100,1)", "Bad parameters"},
      {"IM_NC(2,151)", "Bad parameters"},
      {"IM_NC(2,-1)", "Bad parameters"},
      {"IM_NC(IM_GAUSS1D(2),1)", "Bad type of parameters"},
      // Moment systems beyond 2000 unknowns are refused, not solved.
      {"IM_NC(2,62)", "Bad parameters"},
      {"IM_NC(3,150)", "Bad parameters"},
      {"IM_NC_PARALLELEPIPED(0,2)", "Bad parameters"},
      {"IM_NC_PRISM(1,2)", "Bad parameters"},
      {"IM_GAUSS_PARALLELEPIPED(2,1,1)", "Bad number of parameters : 3 should be 2."},
      {"IM_PRODUCT(IM_EXACT_SIMPLEX(1),IM_GAUSS1D(2))", "Bad parameters"},
      {"IM_PRODUCT(IM_NONE,IM_GAUSS1D(2))", "Bad parameters"},
  };
  for (auto &c : cases) EXPECT_EQ(message_of([&] { im(c.name); }), c.message) << c.name;
}
