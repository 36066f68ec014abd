// The friction term: option values against hand values, tangent options against finite
// differences of the right-hand-side options they derive, and the term on a small mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "bgeot_test_util.h"
#include "core/core_error.h"
#include "fem/velmor_fem_context.h"
#include "contact/velmor_friction_term.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "mesh/velmor_regular_meshes.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

// One pointwise state in 3-D: the normal is fixed, u, w and the multiplier vary.
struct state {
  const char *name;
  std::vector<double> u, lambda; // lambda: N entries (friction) or its normal part first
  double g, f;
};

const double r_ = 3.0, alpha_ = 0.7;
const std::vector<double> n0 = {0.0, -0.6, 0.8}; // -grad of the obstacle, normalised
const std::vector<double> w0 = {0.05, 0.02, -0.01};

void load(friction_point &p, const std::vector<double> &u, const std::vector<double> &l, double g, double f,
          bool contact_only) {
  const double grad[3] = {-n0[0] * 2, -n0[1] * 2, -n0[2] * 2}, x[3] = {0, 0, 0};
  p.set_normal_from_gradient(grad, x);
  p.set_distance(g);
  p.f = f;
  p.set_displacement(u.data(), w0.data(), !contact_only);
  if (contact_only)
    p.set_normal_multiplier(l[0]);
  else
    p.set_multiplier(l.data());
}

std::vector<double> eval(size_type option, const std::vector<double> &u, const std::vector<double> &l, double g,
                         double f, bool contact_only) {
  friction_point p(3, r_, alpha_);
  load(p, u, l, g, f, contact_only);
  std::vector<double> out(p.value_count(option));
  p.value(option, out.data());
  return out;
}

TEST(FrictionPoint, HandValuesOfTheNormalOptions) {
  friction_point p(2, 2.0, 1.0);
  const double grad[2] = {0.0, 4.0}, x[2] = {0.5, 0.5};
  p.set_normal_from_gradient(grad, x); // n = (0, -1)
  EXPECT_EQ(p.n, std::vector<double>({0.0, -1.0}));
  p.set_distance(0.25);
  const double u[2] = {7.0, -0.5}; // un = 0.5, un - g = 0.25
  p.set_displacement(u, nullptr, false);
  struct row {
    double lambda_n;
    size_type option;
    std::vector<double> expected;
  };
  // x = ln - 2 (0.25) = ln - 0.5.
  const row rows[] = {
      {1.0, 0, {0.5}},        // x >= 0: ln / r
      {1.0, 4, {0.0}},        // x >= 0: no contact force
      {0.0, 0, {0.25}},       // x < 0: un - g
      {0.0, 4, {-0.5}},       {0.5, 2, {0.0}},          // x = 0 counts as contact here: H(0) = 1
      {0.0, 2, {0.0}},        {1.0, 2, {-0.5}},         {-1.0, 1, {0.5}}, // pos(ln) + r (un - g)
      {-1.0, 3, {-0.0}},      {2.0, 3, {-1.0}},         {-1.0, 5, {0.0, 1.0}},
      {0.0, 6, {0.0, 0.5}},   {0.0, 7, {0.0, 0.5}},     {-1.0, 8, {0.0, 1.0}},
      {0.0, 9, {0.0, 0.5}},   {0.0, 18, {0.0, 1.0}},    {-1.0, 19, {0.0, 1.0}},
      {1.0, 19, {0.0, 0.0}},  {0.0, 20, {0.0, 1.0}},    {0.0, 21, {0.0, 2.0}},
      {0.0, 23, {0, 0, 0, 2}}, {1.0, 24, {0, 0, 0, 0}}, {0.0, 32, {0, 0, 0, 2}},
      {0.0, 25, {-1, 0, 0, -1}},
  };
  for (const row &rw : rows) {
    SCOPED_TRACE(testing::Message() << "option " << rw.option << " ln " << rw.lambda_n);
    p.set_normal_multiplier(rw.lambda_n);
    std::vector<double> out(p.value_count(rw.option));
    ASSERT_EQ(out.size(), rw.expected.size());
    p.value(rw.option, out.data());
    for (size_type i = 0; i < out.size(); ++i) EXPECT_DOUBLE_EQ(out[i], rw.expected[i]);
  }
  // At un = g exactly, H(0) = 1 gives option 23 its full value.
  p.set_distance(0.5);
  std::vector<double> out(4);
  p.value(23, out.data());
  EXPECT_EQ(out[3], 2.0);
  EXPECT_EQ(message_of([&] { p.value(36, out.data()); }), "Invalid option");
}

TEST(FrictionPoint, HandValuesOfTheFrictionOptions) {
  // 2-D, n = (0, -1): tangential direction x. u = (1, -0.5), w = (0.25, 3): wt = (0.25, 0),
  // zt = (u - un n - wt) r alpha = (0.75, 0) * 2 * 0.5 = (0.75, 0).
  friction_point p(2, 2.0, 0.5);
  const double grad[2] = {0.0, 1.0}, x[2] = {0, 0}, u[2] = {1.0, -0.5}, w[2] = {0.25, 3.0};
  p.set_normal_from_gradient(grad, x);
  p.set_distance(0.0);
  p.set_displacement(u, w, true);
  EXPECT_DOUBLE_EQ(p.zt[0], 0.75);
  EXPECT_DOUBLE_EQ(p.zt[1], 0.0);
  p.f = 0.5;
  const double l[2] = {0.25, 2.0}; // ln = -2, lt = (0.25, 0)
  p.set_multiplier(l);
  EXPECT_DOUBLE_EQ(p.lambda_n, -2.0);
  std::vector<double> out(2);
  // x = -2 - 2 (0.5) = -3. Option 13: P((-0.5, 0), 1) - 3 n = (-0.5, 3).
  p.value(13, out.data());
  EXPECT_DOUBLE_EQ(out[0], -0.5);
  EXPECT_DOUBLE_EQ(out[1], 3.0);
  // Option 10 (and 22): -neg(x) n + P(lt - zt, f neg(x)) = (0, -3) ... with n = (0, -1):
  // -3 (0, -1) = (0, 3); radius 1.5 leaves (-0.5, 0).
  for (size_type opt : {10u, 22u}) {
    p.value(opt, out.data());
    EXPECT_DOUBLE_EQ(out[0], -0.5);
    EXPECT_DOUBLE_EQ(out[1], 3.0);
  }
  // A positive normal multiplier (no compression) leaves a zero radius: option 13's
  // projection vanishes and its derivative option 27 keeps only the normal part.
  const double lpos[2] = {0.25, -1.0};
  p.set_multiplier(lpos);
  p.value(13, out.data());
  EXPECT_DOUBLE_EQ(out[0], 0.0);
  std::vector<double> M(4);
  p.value(27, M.data());
  EXPECT_DOUBLE_EQ(M[0], 0.0); // -GP = 0, -f V n^T = 0
  // Option 12: the multiplier itself; 29: r ((alpha - 1) nn - alpha I).
  p.value(12, out.data());
  EXPECT_EQ(out, std::vector<double>({0.25, -1.0}));
  p.value(29, M.data());
  EXPECT_DOUBLE_EQ(M[0], -1.0);
  EXPECT_DOUBLE_EQ(M[3], 2.0 * (-0.5 - 0.5));
}

// Each tangent option is minus the derivative of a right-hand-side option.
struct derivative_pair {
  size_type tangent, rhs;
  bool by_multiplier; // else by the displacement
  bool contact_only;
  // Compared only in directions orthogonal to n: option 27 carries its radius term
  // -f V n^T with the sign that the derivative of option 13 in ln does not have.
  bool tangential_directions_only = false;
};

TEST(FrictionPoint, TangentOptionsAreMinusTheDerivativesOfTheirRightHandSides) {
  const derivative_pair pairs[] = {
      // contact only (scalar multiplier)
      {18, 5, true, true}, {20, 6, true, true}, {2, 0, true, true}, {24, 6, false, true},
      {20, 0, false, true}, {23, 7, false, true}, {18, 7, true, true}, {19, 8, true, true},
      {3, 1, true, true}, {21, 1, false, true}, {23, 9, false, true},
      // friction (vector multiplier)
      {25, 12, true, false}, {28, 16, false, false}, {30, 16, true, false}, {27, 13, true, false, true},
      {33, 13, false, false}, {26, 15, true, false}, {29, 17, false, false}, {31, 17, true, false},
      {35, 11, false, false}, {34, 10, false, false}, {24, 6, false, false}, {23, 9, false, false},
  };
  // Contact with slip, contact with stick, separation, no compression with contact.
  const state states[] = {
      {"contact, slip", {0.4, -0.9, 0.3}, {0.5, 0.3, -1.2}, 0.1, 0.4},
      {"contact, slip on every ball", {0.4, -0.9, 0.3}, {0.5, 0.3, -1.2}, 0.1, 0.1},
      {"contact, stick", {0.02, -0.5, 0.1}, {0.05, 1.1, -2.5}, 0.05, 0.8},
      {"separated", {0.3, 0.2, -0.4}, {0.2, -0.1, 0.6}, 0.5, 0.4},
      {"pressed without compression", {-0.2, -0.7, 0.2}, {0.3, -0.4, 0.1}, -0.2, 0.3},
  };
  const double h = 1e-7;
  for (const state &s : states) {
    for (const derivative_pair &d : pairs) {
      SCOPED_TRACE(testing::Message() << s.name << ": option " << d.tangent << " by option " << d.rhs);
      std::vector<double> l = s.lambda;
      if (d.contact_only) l = {s.lambda[2]};
      const std::vector<double> T = eval(d.tangent, s.u, l, s.g, s.f, d.contact_only);
      const size_type na = size_type(eval(d.rhs, s.u, l, s.g, s.f, d.contact_only).size());
      const size_type nb = d.by_multiplier ? size_type(l.size()) : 3;
      ASSERT_EQ(T.size(), std::size_t(na) * nb);
      // Directions: the coordinate vectors, or two tangents of n0.
      std::vector<std::vector<double>> dirs;
      if (d.tangential_directions_only)
        dirs = {{1.0, 0.0, 0.0}, {0.0, 0.8, 0.6}};
      else
        for (size_type b = 0; b < nb; ++b) {
          dirs.emplace_back(nb, 0.0);
          dirs.back()[b] = 1.0;
        }
      for (const auto &dir : dirs) {
        std::vector<double> up = s.u, um = s.u, lp = l, lm = l;
        for (size_type b = 0; b < nb; ++b) {
          (d.by_multiplier ? lp : up)[b] += h * dir[b];
          (d.by_multiplier ? lm : um)[b] -= h * dir[b];
        }
        const auto Rp = eval(d.rhs, up, lp, s.g, s.f, d.contact_only);
        const auto Rm = eval(d.rhs, um, lm, s.g, s.f, d.contact_only);
        for (size_type a = 0; a < na; ++a) {
          double Td = 0.0;
          for (size_type b = 0; b < nb; ++b) Td += T[a + na * b] * dir[b];
          EXPECT_NEAR(Td, -(Rp[a] - Rm[a]) / (2 * h), 2e-6);
        }
      }
    }
  }
}

TEST(FrictionPoint, VanishingGradientIsRefusedWithThePoint) {
  friction_point p(2, 1.0, 1.0);
  const double grad[2] = {0.0, 0.0}, x[2] = {0.5, 1.0};
  EXPECT_EQ(message_of([&] { p.set_normal_from_gradient(grad, x); }),
            "Contact: the obstacle's gradient vanishes at point (0.5, 1)");
}

// ---------------------------------------------------------------- the term on a mesh

struct mesh_fixture {
  mesh m;
  mesh_fem mf_u, mf_l, mf_s;
  std::vector<double> U, L, LN, OBS;

  // The unit square in 2 x 2 triangles; P1 everywhere. Fields are linear so that their
  // values at any point are known exactly.
  mesh_fixture() : mf_u(m, 2), mf_l(m, 2), mf_s(m, 1) {
    regular_unit_mesh(m, {2, 2}, bgeot::simplex_geotrans(2, 1));
    mf_u.set_classical_element(1);
    mf_l.set_classical_element(1);
    mf_s.set_classical_element(1);
    for (size_type d = 0; d < mf_u.nb_dof(); d += 2) {
      const auto p = mf_u.point_of_dof(d);
      U.push_back(0.1 * p[0]);        // u = (0.1 x, -0.2 y)
      U.push_back(-0.2 * p[1]);
      L.push_back(0.3);               // lambda = (0.3, 1 - x)
      L.push_back(1.0 - p[0]);
    }
    for (size_type d = 0; d < mf_s.nb_dof(); ++d) {
      const auto p = mf_s.point_of_dof(d);
      OBS.push_back(2.0 * p[1] + 0.5); // g = 2y + 1/2: n = (0, -1)
      LN.push_back(-p[0]);             // ln = -x
    }
  }

  // The contexts refer to the node matrices: they live with the fixture.
  std::vector<base_matrix> G;

  element_eval_context context(size_type cv, const mesh_fem &mf, double a, double b) {
    if (G.empty()) {
      G.resize(m.nb_convex());
      for (size_type c = 0; c < G.size(); ++c) m.points_of_convex_matrix(c, G[c]);
    }
    return element_eval_context(m.trans_of_convex(cv), mf.element_of_convex(cv), bgeot_test::pt({a, b}), G[cv], cv);
  }

  // Runs prepare in decreasing k and compute at reference point (a, b) of convex cv.
  bgeot::base_tensor run(friction_nonlinear_term &t, size_type parts, size_type cv, double a, double b) {
    const mesh_fem *spaces[] = {&mf_u, &mf_u, &mf_l, &mf_s, &mf_s};
    for (size_type k = parts; k >= 1; --k) t.prepare(context(cv, *spaces[k], a, b), k);
    bgeot::base_tensor out(3, 3); // wrong sizes on purpose: compute resizes
    t.compute(context(cv, mf_u, a, b), out);
    return out;
  }
};

TEST(FrictionNonlinearTerm, InterpolatesTheFieldsAtThePoint) {
  mesh_fixture f;
  const std::vector<double> coeff = {0.4};
  friction_nonlinear_term t(f.mf_u, f.U, f.mf_l, f.L, f.mf_s, f.OBS, 2.0, 16, false, 1.0, nullptr, coeff);
  EXPECT_EQ(t.sizes(), (bgeot::multi_index{2}));
  const auto out = f.run(t, 4, 3, 0.25, 0.25);
  const auto x = f.context(3, f.mf_u, 0.25, 0.25).xreal();
  const friction_point &p = t.point();
  EXPECT_NEAR(p.n[0], 0.0, 1e-14);
  EXPECT_NEAR(p.n[1], -1.0, 1e-14);
  EXPECT_NEAR(p.g, 2 * x[1] + 0.5, 1e-14);
  EXPECT_NEAR(p.un, 0.2 * x[1], 1e-14);
  EXPECT_NEAR(p.lambda_n, -(1 - x[0]), 1e-14);
  EXPECT_NEAR(p.lambda_t[0], 0.3, 1e-14);
  EXPECT_NEAR(p.zt[0], 0.1 * x[0] * 2.0, 1e-14); // (u - un n) r alpha, no W
  EXPECT_EQ(p.f, 0.4);
  ASSERT_EQ(out.sizes(), (bgeot::multi_index{2}));
  friction_point q(2, 2.0, 1.0);
  q = p;
  std::vector<double> expected(2);
  q.value(16, expected.data());
  EXPECT_NEAR(out[0], expected[0], 1e-14);
  EXPECT_NEAR(out[1], expected[1], 1e-14);
}

TEST(FrictionNonlinearTerm, ReferenceDisplacementAndCoefficientField) {
  mesh_fixture f;
  std::vector<double> W, F;
  for (size_type d = 0; d < f.mf_u.nb_dof(); d += 2) W.push_back(0.05), W.push_back(0.3);
  for (size_type d = 0; d < f.mf_s.nb_dof(); ++d) F.push_back(f.mf_s.point_of_dof(d)[0]);
  friction_nonlinear_term t(f.mf_u, f.U, f.mf_l, f.L, f.mf_s, f.OBS, 2.0, 34, false, 0.5, &f.mf_s, F, &W);
  EXPECT_EQ(t.sizes(), (bgeot::multi_index{2, 2}));
  f.run(t, 4, 2, 0.3, 0.6);
  const auto x = f.context(2, f.mf_u, 0.3, 0.6).xreal();
  // Only the tangential part of W counts: zt = (u - un n - wt) r alpha.
  EXPECT_NEAR(t.point().zt[0], (0.1 * x[0] - 0.05) * 2.0 * 0.5, 1e-14);
  EXPECT_NEAR(t.point().zt[1], 0.0, 1e-14);
  EXPECT_NEAR(t.point().f, x[0], 1e-14);

  // A W of another length than U is no reference displacement.
  const std::vector<double> shortW = {1.0, 2.0};
  friction_nonlinear_term s(f.mf_u, f.U, f.mf_l, f.L, f.mf_s, f.OBS, 2.0, 34, false, 0.5, &f.mf_s, F, &shortW);
  f.run(s, 4, 2, 0.3, 0.6);
  EXPECT_NEAR(s.point().zt[0], 0.1 * x[0] * 2.0 * 0.5, 1e-14);
}

TEST(FrictionNonlinearTerm, ContactOnlyAndPenalizedForms) {
  mesh_fixture f;
  // Contact only: the multiplier is the scalar field ln = -x.
  friction_nonlinear_term c(f.mf_u, f.U, f.mf_s, f.LN, f.mf_s, f.OBS, 2.0, 0, true);
  const auto out = f.run(c, 3, 0, 0.5, 0.25);
  const auto x = f.context(0, f.mf_u, 0.5, 0.25).xreal();
  EXPECT_NEAR(c.point().lambda_n, -x[0], 1e-14);
  // ln - r (un - g) = -x - 2 (0.2 y - 2 y - 0.5) < 0 here is not guaranteed: compare with
  // the point's own value.
  const double X = -x[0] - 2.0 * (0.2 * x[1] - (2 * x[1] + 0.5));
  EXPECT_NEAR(out[0], (-x[0] + std::max(-X, 0.0)) / 2.0, 1e-14);
  EXPECT_EQ(message_of([&] { c.prepare(f.context(0, f.mf_s, 0.5, 0.25), 4); }), "Invalid friction option");
  EXPECT_EQ(message_of([&] { c.prepare(f.context(0, f.mf_s, 0.5, 0.25), 5); }), "Invalid option");

  // Penalized friction passes the scalar obstacle in the multiplier's place: no
  // multiplier is read and it counts as zero.
  const std::vector<double> coeff = {0.5};
  friction_nonlinear_term pen(f.mf_u, f.U, f.mf_s, f.OBS, f.mf_s, f.OBS, 2.0, 11, false, 1.0, nullptr, coeff);
  f.run(pen, 4, 1, 0.2, 0.2);
  EXPECT_EQ(pen.point().lambda_n, 0.0);
  EXPECT_EQ(pen.point().lambda_t, std::vector<double>({0.0, 0.0}));
}

TEST(FrictionNonlinearTerm, RefusesBadConstruction) {
  mesh_fixture f;
  const std::vector<double> coeff = {0.5};
  EXPECT_EQ(message_of([&] { friction_nonlinear_term(f.mf_s, f.OBS, f.mf_s, f.LN, f.mf_s, f.OBS, 1.0, 1, true); }),
            "wrong qdim for the mesh_fem");
  for (size_type opt : {0u, 2u, 16u, 30u}) {
    SCOPED_TRACE(opt);
    EXPECT_EQ(message_of([&] {
                friction_nonlinear_term(f.mf_u, f.U, f.mf_l, f.L, f.mf_s, f.OBS, 0.0, opt, false, 1.0, nullptr, coeff);
              }),
              "Parameter r should be positive");
  }
  // The other options do not divide by r.
  friction_nonlinear_term ok(f.mf_u, f.U, f.mf_l, f.L, f.mf_s, f.OBS, 0.0, 9, true);
  EXPECT_EQ(ok.sizes(), (bgeot::multi_index{2}));
}

} // namespace
