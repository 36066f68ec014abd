// The HCT and QUADC1 composite elements: duality to their dofs on the reference convex,
// their transformation matrices, the reproduction of polynomials on real convexes, and
// their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "bgeot_test_util.h"
#include "geometry/bgeot_geometric_trans.h"
#include "fem/velmor_fem.h"
#include "integration/velmor_integration.h"
#include "integration/velmor_mat_elem.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

// One element under test. The order of both lists matters: vertex k owns dofs 3k to 3k + 2, and
// side r owns dof 3 nv + r, so a reordered list would compare the wrong dofs.
struct c1_case {
  const char *name;
  unsigned nv;                                    // vertices (and sides)
  std::vector<std::pair<double, double>> vertex;  // reference vertices
  std::vector<std::pair<double, double>> middle;  // side midpoints, side r = face r
};

// The triangle must stay first and the square second, because the matrix test picks its case with
// the index nv - 3.
const std::vector<c1_case> &cases() {
  static const std::vector<c1_case> c = {
      {"FEM_HCT_TRIANGLE", 3, {{0, 0}, {1, 0}, {0, 1}}, {{0.5, 0.5}, {0, 0.5}, {0.5, 0}}},
      {"FEM_QUADC1_COMPOSITE", 4, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{1, 0.5}, {0, 0.5}, {0.5, 1}, {0.5, 0}}},
  };
  return c;
}

// Skips the four characters of "FEM_" and puts the longer prefix in their place:
// "FEM_HCT_TRIANGLE" becomes "FEM_REDUCED_HCT_TRIANGLE". The name must therefore begin with that
// prefix.
std::string reduced(const char *name) { return std::string("FEM_REDUCED_") + (name + 4); }

// The reference dofs of the full element applied to its function j.
std::vector<double> reference_dofs(const pfem &pf, const c1_case &c, size_type j) {
  base_tensor v, g;
  std::vector<double> d;
  // Stride between derivative directions in the gradient tensor: g[j] is the x derivative of
  // function j and g[j + R] its y derivative.
  const size_type R = pf->nb_base_functions(0);
  for (auto &p : c.vertex) {
    pf->base_value(base_node(p.first, p.second), v);
    pf->grad_base_value(base_node(p.first, p.second), g);
    // Three dofs per vertex, in the order value, x derivative, y derivative. The side dofs follow
    // after the last vertex, which gives 9 + 3 = 12 numbers on the triangle and 12 + 4 = 16 on the
    // square.
    d.insert(d.end(), {v[j], g[j], g[j + R]});
  }
  for (unsigned r = 0; r < c.nv; ++r) {
    auto &p = c.middle[r];
    pf->grad_base_value(base_node(p.first, p.second), g);
    // The normal is taken as the reference convex gives it, without the reorientation applied on
    // real convexes. That difference is what produces the -1 entries in the matrix test.
    const auto &n = pf->reference_convex(0)->normals()[r];
    d.push_back(g[j] * n[0] + g[j + R] * n[1]);
  }
  return d;
}

// Packs the points one per column, with the coordinates as rows, the layout in which the
// transformation matrix and the elementary computation receive the nodes.
base_matrix nodes_of(const std::vector<std::pair<double, double>> &pts) {
  base_matrix G(2, pts.size());
  for (size_type k = 0; k < pts.size(); ++k) {
    G(0, k) = pts[k].first;
    G(1, k) = pts[k].second;
  }
  return G;
}

// Three vertices give the degree 1 triangle transformation; any other count gives that of the
// square.
pgeometric_trans trans_of(unsigned nv) {
  return nv == 3 ? bgeot::simplex_geotrans(2, 1) : bgeot::parallelepiped_geotrans(2, 1);
}

} // namespace

TEST(C1Composite, DualToTheDofsOnTheReferenceConvex) {
  for (const c1_case &c : cases()) {
    const pfem pf = fem_from_name(c.name);
    ASSERT_EQ(pf->nb_dof(0), 4u * c.nv);
    ASSERT_EQ(pf->nb_base_functions(0), 4u * c.nv);
    for (size_type j = 0; j < pf->nb_dof(0); ++j) {
      const std::vector<double> d = reference_dofs(pf, c, j);
      for (size_type i = 0; i < d.size(); ++i) EXPECT_NEAR(d[i], i == j ? 1.0 : 0.0, 1e-12) << c.name << " " << i << " " << j;
    }
    // The reduced form drops the side dofs but keeps the side functions: 9 dofs over 12 functions
    // on the triangle. Its transformation matrix is therefore rectangular, and the side functions
    // get folded into the vertex ones.
    const pfem pr = fem_from_name(reduced(c.name));
    EXPECT_EQ(pr->nb_dof(0), 3u * c.nv);
    EXPECT_EQ(pr->nb_base_functions(0), 4u * c.nv);
  }
}

TEST(C1Composite, MatricesOnTheReferenceConvex) {
  // Half of each component of the slanted side's unit normal (1/sqrt(2), 1/sqrt(2)). The reduced
  // form makes the normal derivative at the middle the mean of those at the two ends, so the four
  // derivative dofs of vertices 1 and 2 (rows 4, 5, 7, 8) each enter column 9 with this weight.
  const double h = std::sqrt(2.0) / 4;
  struct {
    const char *name;
    // Entries off the identity: (row, column, value); for the reduced forms only the
    // side columns differ from the identity.
    std::vector<std::tuple<unsigned, unsigned, double>> entries;
  } tables[] = {
      {"FEM_HCT_TRIANGLE", {{10, 10, -1}, {11, 11, -1}}},
      {"FEM_QUADC1_COMPOSITE", {{13, 13, -1}, {15, 15, -1}}},
      {"FEM_REDUCED_HCT_TRIANGLE",
       {{4, 9, h}, {5, 9, h}, {7, 9, h}, {8, 9, h}, {1, 10, -0.5}, {7, 10, -0.5}, {2, 11, -0.5}, {5, 11, -0.5}}},
      {"FEM_REDUCED_QUADC1_COMPOSITE",
       {{4, 12, 0.5}, {10, 12, 0.5}, {1, 13, -0.5}, {7, 13, -0.5}, {8, 14, 0.5}, {11, 14, 0.5}, {2, 15, -0.5},
        {5, 15, -0.5}}},
  };
  for (auto &t : tables) {
    const pfem pf = fem_from_name(t.name);
    // Holds for the reduced forms too, since they keep four functions per vertex: 12 / 4 = 3 and
    // 16 / 4 = 4. Dividing the dof count instead would fail for them.
    const unsigned nv = pf->nb_base_functions(0) / 4;
    const c1_case &c = cases()[nv - 3];
    base_matrix M(pf->nb_dof(0), pf->nb_base_functions(0));
    pf->transformation_matrix(M, nodes_of(c.vertex), trans_of(nv));
    base_matrix E(M.nrows(), M.ncols());
    // Runs over the rows only, which never outnumber the columns here. In the reduced forms the
    // side columns get no diagonal entry and are filled from the table alone.
    for (size_type i = 0; i < E.nrows(); ++i) E(i, i) = 1;
    for (auto &e : t.entries) E(std::get<0>(e), std::get<1>(e)) = std::get<2>(e);
    for (size_type i = 0; i < E.nrows(); ++i)
      for (size_type k = 0; k < E.ncols(); ++k) EXPECT_NEAR(M(i, k), E(i, k), 1e-12) << t.name << " " << i << " " << k;
  }
}

// Sum over the dofs of u on the real convex times the real functions gives u back, for
// u in the space the element holds, pointwise and integrated through the elementary
// computation with the composite method of the split. The real convex is affine; side
// normals are oriented by (pi, pi^2) as the element orients them.
TEST(C1Composite, RealFunctionsReproducePolynomials) {
  const double pi = std::acos(-1.0);
  typedef std::function<double(double, double)> fn;
  struct poly {
    fn u, ux, uy;
  };
  // The full elements are tested with a cubic. The reduced ones get a quadratic, whose gradient is
  // linear, so that its normal derivative at a side's middle really is the mean of the end values;
  // a cubic would in general break that.
  const poly cubic{[](double x, double y) { return 1 + x - 2 * y + x * x * y - y * y * y + 0.5 * x * y; },
                   [](double x, double y) { return 1 + 2 * x * y + 0.5 * y; },
                   [](double x, double y) { return -2 + x * x - 3 * y * y + 0.5 * x; }};
  const poly quadratic{[](double x, double y) { return 2 - x + 3 * y + x * x - x * y + 0.25 * y * y; },
                       [](double x, double y) { return -1 + 2 * x - y; },
                       [](double x, double y) { return 3 - x + 0.5 * y; }};
  // Affine images of the reference convexes: x = a + J xi.
  const double a[2] = {0.3, -0.2}, J[2][2] = {{1.2, 0.4}, {-0.3, 0.9}};
  for (const c1_case &c : cases())
    for (bool red : {false, true}) {
      const std::string name = red ? reduced(c.name) : c.name;
      const pfem pf = fem_from_name(name);
      const poly &p = red ? quadratic : cubic;
      std::vector<std::pair<double, double>> real;
      auto image = [&](double s, double t) {
        return std::make_pair(a[0] + J[0][0] * s + J[0][1] * t, a[1] + J[1][0] * s + J[1][1] * t);
      };
      for (auto &v : c.vertex) real.push_back(image(v.first, v.second));
      base_matrix M(pf->nb_dof(0), pf->nb_base_functions(0));
      pf->transformation_matrix(M, nodes_of(real), trans_of(c.nv));
      std::vector<double> dofs;
      for (auto &v : real) dofs.insert(dofs.end(), {p.u(v.first, v.second), p.ux(v.first, v.second), p.uy(v.first, v.second)});
      if (!red)
        for (unsigned r = 0; r < c.nv; ++r) {
          // Real normal: J^-T times the reference normal, normalised and oriented.
          const auto &nr = pf->reference_convex(0)->normals()[r];
          const double det = J[0][0] * J[1][1] - J[0][1] * J[1][0];
          // Normals transform with the inverse transpose, not with J itself. Here det is 1.2, so
          // the reference normal (0, -1) becomes (-0.25, -1) before normalisation.
          double n[2] = {(J[1][1] * nr[0] - J[1][0] * nr[1]) / det, (-J[0][1] * nr[0] + J[0][0] * nr[1]) / det};
          const double len = std::hypot(n[0], n[1]);
          n[0] /= len, n[1] /= len;
          // A dof with the opposite sign would spoil the sum. The normal from (-0.25, -1) has a
          // negative product with (pi, pi^2) and is flipped, while the one from (-1, 0), about
          // (-0.75, 0.33), has a positive product and stays.
          if (n[0] * pi + n[1] * pi * pi < 0) n[0] = -n[0], n[1] = -n[1];
          const auto m = image(c.middle[r].first, c.middle[r].second);
          dofs.push_back(p.ux(m.first, m.second) * n[0] + p.uy(m.first, m.second) * n[1]);
        }
      // Integrals of the real functions on the real convex, against the integral of u.
      const pintegration_method pim = integration_method_from_name(
          c.nv == 3 ? "IM_HCT_COMPOSITE(IM_TRIANGLE(6))" : "IM_QUADC1_COMPOSITE(IM_TRIANGLE(6))");
      base_tensor integrals;
      // Yields one integral per dof, not per reference function: 9 values for the reduced
      // triangle, although it has 12 functions. The size check below relies on this, as does the
      // pairing with dofs[i].
      elementary_computation(elementary_term_base(pf), pim, trans_of(c.nv))->compute(integrals, nodes_of(real), 0);
      ASSERT_EQ(integrals.size(), dofs.size()) << name;
      double lhs = 0, rhs = 0;
      for (size_type i = 0; i < dofs.size(); ++i) lhs += dofs[i] * integrals[i];
      const approx_integration &ai = pim->approx_part();
      const double det = std::fabs(J[0][0] * J[1][1] - J[0][1] * J[1][0]);
      for (size_type i = 0; i < ai.point_count(); ++i) {
        const auto x = image(ai.point(i)[0], ai.point(i)[1]);
        // The weights belong to the reference convex, so the area factor |det J| brings them to
        // the real one. It is constant because the map is affine.
        rhs += ai.weight(i) * det * p.u(x.first, x.second);
      }
      EXPECT_NEAR(lhs, rhs, 1e-12) << name;
      base_tensor t;
      for (auto &xi : std::vector<std::pair<double, double>>{{0.2, 0.1}, {0.1, 0.6}, {0.45, 0.3}, {0.7, 0.2}}) {
        if (c.nv == 3 && xi.first + xi.second > 1) continue;
        pf->base_value(base_node(xi.first, xi.second), t);
        double s = 0;
        // Real function i is the combination of the reference functions t[k] with row i of M, so
        // the double sum is the interpolant of u at the image of xi.
        for (size_type i = 0; i < M.nrows(); ++i)
          for (size_type k = 0; k < M.ncols(); ++k) s += dofs[i] * M(i, k) * t[k];
        const auto x = image(xi.first, xi.second);
        EXPECT_NEAR(s, p.u(x.first, x.second), 1e-12) << name << " at " << xi.first << "," << xi.second;
      }
    }
}

TEST(C1Composite, Refusals) {
  for (const char *name : {"FEM_HCT_TRIANGLE", "FEM_REDUCED_HCT_TRIANGLE", "FEM_QUADC1_COMPOSITE",
                           "FEM_REDUCED_QUADC1_COMPOSITE"}) {
    const pfem pf = fem_from_name(name);
    const bool hct = std::string(name).find("HCT") != std::string::npos;
    const std::string expected = std::string("Sorry, this version of ") + (hct ? "HCT" : "QUADC1") +
                                 " element works only on dimension two.";
    base_matrix M(pf->nb_dof(0), pf->nb_base_functions(0));
    // 3 rows, and 258 rows, whose count is 2 modulo 256.
    for (size_type rows : {3u, 258u}) {
      // The column count is right for the element, so only the row count can cause the refusal.
      // With 258 rows, a dimension narrowed to 8 bits would read as 2 and slip through.
      base_matrix G(rows, hct ? 3 : 4);
      EXPECT_EQ(message_of([&] { pf->transformation_matrix(M, G, trans_of(hct ? 3 : 4)); }), expected) << name;
    }
    EXPECT_EQ(message_of([&] { fem_from_name(std::string(name) + "(1)"); }), "Bad number of parameters : 1 should be 0.");
  }
}

TEST(P1PiecewiseLinearBubble, ValuesOnTheSplit) {
  const pfem pf = fem_from_name("FEM_P1_PIECEWISE_LINEAR_BUBBLE");
  ASSERT_EQ(pf->nb_dof(0), 4u);
  EXPECT_TRUE(pf->is_equivalent());
  base_tensor t;
  struct {
    // The expected bubble is 3 min(x, y, 1 - x - y): 1 at the centre, zero on the sides. At (0.5,
    // 0.25) the smallest term is 0.25, which gives 0.75.
    double x, y, bubble;
  } points[] = {{1. / 3, 1. / 3, 1}, {1. / 6, 1. / 6, 0.5}, {0, 0, 0},   {1, 0, 0},     {0, 1, 0},
                {0.5, 0.5, 0},       {0, 0.3, 0},         {0.4, 0, 0}, {0.5, 0.25, 0.75}};
  for (auto &p : points) {
    pf->base_value(base_node(p.x, p.y), t);
    // The first three functions stay the plain linear ones and already sum to 1. The bubble is
    // added on top, so at the centre all four sum to 2.
    EXPECT_NEAR(t[0], 1 - p.x - p.y, 1e-14);
    EXPECT_NEAR(t[1], p.x, 1e-14);
    EXPECT_NEAR(t[2], p.y, 1e-14);
    EXPECT_NEAR(t[3], p.bubble, 1e-14) << p.x << "," << p.y;
  }
  EXPECT_EQ(message_of([&] { fem_from_name("FEM_P1_PIECEWISE_LINEAR_BUBBLE(1)"); }),
            "Bad number of parameters : 1 should be 0.");
}
