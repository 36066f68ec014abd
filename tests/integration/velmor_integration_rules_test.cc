// Every tabulated rule checked against mathematics: its point count, its weights summing
// to the measure of its convex, every monomial up to its degree integrated exactly, and
// its face lists lying on their faces with weights summing to the face measures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/bgeot_convex_ref.h"
#include "integration/velmor_integration.h"

using namespace velmor;

namespace {

struct rule_case {
  std::string name;
  unsigned degree, points;
};

std::vector<rule_case> tabulated_rules() {
  std::vector<rule_case> v = {
      {"IM_NC(0,0)", 0, 1},           {"IM_TRIANGLE(1)", 1, 1},       {"IM_TRIANGLE(2)", 2, 3},
      {"IM_TRIANGLE(3)", 3, 4},       {"IM_TRIANGLE(4)", 4, 6},       {"IM_TRIANGLE(5)", 5, 7},
      {"IM_TRIANGLE(6)", 6, 12},      {"IM_TRIANGLE(7)", 7, 13},      {"IM_TRIANGLE(8)", 8, 16},
      {"IM_TRIANGLE(9)", 9, 19},      {"IM_TRIANGLE(10)", 10, 25},    {"IM_TRIANGLE(13)", 13, 37},
      {"IM_TRIANGLE(17)", 17, 61},    {"IM_TRIANGLE(19)", 19, 73},    {"IM_TETRAHEDRON(1)", 1, 1},
      {"IM_TETRAHEDRON(2)", 2, 4},    {"IM_TETRAHEDRON(3)", 3, 5},    {"IM_TETRAHEDRON(5)", 5, 15},
      {"IM_TETRAHEDRON(6)", 6, 24},   {"IM_TETRAHEDRON(8)", 8, 43},   {"IM_SIMPLEX4D(3)", 3, 6},
      {"IM_QUAD(2)", 2, 3},           {"IM_QUAD(3)", 3, 4},           {"IM_QUAD(5)", 5, 7},
      {"IM_QUAD(7)", 7, 12},          {"IM_QUAD(9)", 9, 20},          {"IM_QUAD(17)", 17, 60},
      {"IM_HEXAHEDRON(5)", 5, 14},    {"IM_HEXAHEDRON(9)", 9, 58},    {"IM_HEXAHEDRON(11)", 11, 90},
      {"IM_CUBE4D(5)", 5, 24},        {"IM_CUBE4D(9)", 9, 145},
  };
  for (unsigned k = 1; k <= 99; k += 2) {
    v.push_back({"IM_GAUSS1D(" + std::to_string(k) + ")", k, (k + 1) / 2});
    v.push_back({"IM_GAUSSLOBATTO1D(" + std::to_string(k) + ")", k, (k + 3) / 2});
  }
  return v;
}

double monomial_sum(const approx_integration &ai, size_type first, size_type count, const bgeot::monomial_index &mi) {
  double s = 0;
  for (size_type i = first; i < first + count; ++i) {
    double v = ai.weight(i);
    for (short_type k = 0; k < mi.size(); ++k) v *= std::pow(ai.point(i)[k], mi[k]);
    s += v;
  }
  return s;
}

TEST(tabulated_rules, all_132_names_are_exact_to_their_degree) {
  std::vector<rule_case> rules = tabulated_rules();
  ASSERT_EQ(rules.size(), 132u);
  for (const rule_case &c : rules) {
    SCOPED_TRACE(c.name);
    pintegration_method pim = integration_method_from_name(c.name);
    ASSERT_TRUE(pim->is_approx());
    const approx_integration &ai = pim->approx_part();
    EXPECT_EQ(ai.point_count(), c.points);
    if (ai.dim() == 0) {
      EXPECT_DOUBLE_EQ(ai.weight(0), 1.0);
      continue;
    }
    const poly_integration &exact = exact_integration_for_structure(ai.structure())->exact_part();
    // Weights sum to the measure (degree 0), every monomial up to the degree is exact.
    bgeot::monomial_index mi(ai.dim());
    for (; mi.degree() <= c.degree; ++mi) {
      double e = exact.monomial_integral(mi), q = monomial_sum(ai, 0, ai.point_count(), mi);
      ASSERT_NEAR(q, e, 1e-13 * std::abs(e)) << "monomial of rank " << mi.global_index();
    }
    // Faces: every point on its face, weights summing to the face's measure.
    bgeot::monomial_index one(ai.dim());
    for (short_type f = 0; f < ai.nb_faces(); ++f) {
      auto range = ai.face_points(f);
      EXPECT_GT(range.second, 0u) << "face " << f;
      EXPECT_NEAR(monomial_sum(ai, range.first, range.second, one), exact.monomial_face_integral(one, f), 1e-13)
          << "face " << f;
      for (size_type i = 0; i < range.second; ++i)
        EXPECT_NEAR(ai.ref_convex()->is_in_face(f, ai.face_point(f, i)), 0.0, 1e-13) << "face " << f;
    }
    EXPECT_LT(max_monomial_error(ai), 1e-14);
  }
}

// The computed rules keep their element points strictly inside their convex (a user
// sampling a field at them never leaves the element), and their weights positive except
// where the point count admits no such rule of the degree.
TEST(tabulated_rules, computed_rules_have_inner_points) {
  const struct {
    const char *name;
    bool positive;
  } cases[] = {{"IM_TRIANGLE(4)", true},     {"IM_TRIANGLE(6)", true},     {"IM_TRIANGLE(7)", false},
               {"IM_TRIANGLE(8)", true},     {"IM_TRIANGLE(9)", true},     {"IM_TRIANGLE(10)", true},
               {"IM_TRIANGLE(13)", true},    {"IM_TRIANGLE(17)", true},    {"IM_TRIANGLE(19)", true},
               {"IM_TETRAHEDRON(5)", true},  {"IM_TETRAHEDRON(6)", true},  {"IM_TETRAHEDRON(8)", false},
               {"IM_QUAD(7)", true},         {"IM_QUAD(9)", true},         {"IM_QUAD(17)", true},
               {"IM_HEXAHEDRON(9)", true},   {"IM_HEXAHEDRON(11)", true},  {"IM_CUBE4D(9)", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const approx_integration &ai = integration_method_from_name(c.name)->approx_part();
    for (size_type i = 0; i < ai.point_count(); ++i) {
      if (c.positive) {
        EXPECT_GT(ai.weight(i), 0.0);
      }
      EXPECT_LT(ai.ref_convex()->is_in(ai.point(i)), 0.0);
    }
  }
}

} // namespace
