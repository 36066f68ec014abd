// Pointwise terms of nonlinear elasticity, incompressibility and the MITC4 plate shear,
// evaluated at points of small meshes. Displacements are affine fields, so that the
// deformation gradient F = I + A is known exactly and the terms can be checked against
// the law at F and against finite differences in F.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bgeot_test_util.h"
#include "velmor_failure_table.h"
#include "lavo/lavo_lu.h"
#include "fem/velmor_fem_context.h"
#include "integration/velmor_integration.h"
#include "mechanics/velmor_linearized_plates.h"
#include "integration/velmor_mat_elem.h"
#include "space/velmor_mesh_fem.h"
#include "mechanics/velmor_nonlinear_elasticity.h"

namespace {

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;

const SaintVenant_Kirchhoff_hyperelastic_law svk;
const Mooney_Rivlin_hyperelastic_law mr;
const Ciarlet_Geymonat_hyperelastic_law cg;
const plane_strain_hyperelastic_law mr_2d(mr);

/// u(x) = A x + b on the dofs of mf (A is Q x N, b = 0.01 (1, 2, 3)).
std::vector<double> affine_field(const mesh_fem &mf, const base_matrix &A) {
  std::vector<double> U(mf.nb_dof());
  for (size_type d = 0; d < mf.nb_dof(); ++d) {
    const base_node x = mf.point_of_dof(d);
    const size_type c = mf.component_of_dof(d);
    double v = 0.01 * double(c + 1);
    for (size_type j = 0; j < A.ncols(); ++j) v += A(c, j) * x[j];
    U[d] = v;
  }
  return U;
}

/// A mesh of one simplex of dimension N with skew edges, P1 spaces on it.
struct simplex_fixture {
  mesh m;
  base_matrix G;
  pgeometric_trans pgt;
  explicit simplex_fixture(size_type N) {
    if (N == 2) {
      m.add_point(pt({0.1, 0.2}));
      m.add_point(pt({2.1, 0.5}));
      m.add_point(pt({0.6, 1.7}));
    } else {
      m.add_point(pt({0.1, 0.2, 0.0}));
      m.add_point(pt({1.6, 0.4, 0.2}));
      m.add_point(pt({0.3, 1.4, 0.1}));
      m.add_point(pt({0.2, 0.3, 1.2}));
    }
    std::vector<size_type> ind(N + 1);
    for (size_type i = 0; i <= N; ++i) ind[i] = i;
    m.add_simplex(dim_type(N), ind.begin());
    pgt = m.trans_of_convex(0);
    m.points_of_convex_matrix(0, G);
  }
  /// A context of mf's element at the reference point xref of convex 0.
  element_eval_context context(const mesh_fem &mf, const base_node &xref) const {
    return element_eval_context(pgt, mf.element_of_convex(0), xref, G, 0);
  }
};

base_tensor value_of(nonlinear_elem_term &term, const element_eval_context &ctx) {
  base_tensor t(term.sizes());
  term.compute(ctx, t);
  return t;
}

base_matrix matrix(size_type m, size_type n, std::vector<double> colmajor) {
  base_matrix A(m, n);
  std::copy(colmajor.begin(), colmajor.end(), A.data());
  return A;
}

/// The law's S at F (Q x N): E = (F^T F - I)/2.
base_matrix law_stress(const abstract_hyperelastic_law &law, const base_matrix &F, const law_parameters &p) {
  const size_type N = F.ncols();
  base_matrix E(N, N), S(N, N);
  for (size_type j = 0; j < N; ++j)
    for (size_type i = 0; i < N; ++i) {
      double s = 0;
      for (size_type k = 0; k < F.nrows(); ++k) s += F(k, i) * F(k, j);
      E(i, j) = (s - (i == j)) / 2;
    }
  law.sigma(E, S, p);
  return S;
}

struct elasticity_case {
  const char *name;
  size_type N, Q;
  const abstract_hyperelastic_law *law;
  law_parameters params;
  base_matrix A; // grad u, Q x N
};

std::vector<elasticity_case> elasticity_cases() {
  return {
      {"svk 2D", 2, 2, &svk, {1.5, 0.7}, matrix(2, 2, {0.1, -0.05, 0.08, 0.12})},
      {"mr plane strain", 2, 2, &mr_2d, {0.8, 0.3}, matrix(2, 2, {0.1, -0.05, 0.08, 0.12})},
      {"svk membrane in space", 2, 3, &svk, {1.5, 0.7}, matrix(3, 2, {0.1, -0.05, 0.2, 0.08, 0.12, -0.1})},
      {"mr 3D", 3, 3, &mr, {0.8, 0.3}, matrix(3, 3, {0.1, -0.05, 0.03, 0.08, 0.12, -0.02, 0.01, 0.04, -0.07})},
      {"cg 3D", 3, 3, &cg, {1.2, 0.5, 0.3}, matrix(3, 3, {0.1, -0.05, 0.03, 0.08, 0.12, -0.02, 0.01, 0.04, -0.07})},
  };
}

TEST(ElasticityTerm, ValuesAreTheLawAtTheDeformationGradient) {
  for (const elasticity_case &c : elasticity_cases()) {
    SCOPED_TRACE(c.name);
    simplex_fixture f(c.N);
    mesh_fem mf(f.m, dim_type(c.Q));
    mf.set_classical_element(1);
    const std::vector<double> U = affine_field(mf, c.A);
    const base_node xref = c.N == 2 ? pt({0.2, 0.3}) : pt({0.2, 0.3, 0.1});
    const element_eval_context ctx = f.context(mf, xref);
    base_matrix F(c.A);
    for (size_type i = 0; i < c.N; ++i) F(i, i) += 1;

    elasticity_nonlinear_term kind3(mf, U, nullptr, c.params, *c.law, 3);
    const base_tensor tF = value_of(kind3, ctx);
    ASSERT_EQ(tF.sizes(), (bgeot::multi_index{std::uint16_t(c.Q), std::uint16_t(c.N)}));
    for (size_type p = 0; p < c.Q * c.N; ++p) EXPECT_NEAR(tF[p], F.data()[p], 1e-13);

    // Kind 1: the first Piola-Kirchhoff stress F S.
    elasticity_nonlinear_term kind1(mf, U, nullptr, c.params, *c.law, 1);
    const base_tensor tP = value_of(kind1, ctx);
    const base_matrix S = law_stress(*c.law, F, c.params);
    for (size_type k = 0; k < c.N; ++k)
      for (size_type i = 0; i < c.Q; ++i) {
        double FS = 0;
        for (size_type l = 0; l < c.N; ++l) FS += F(i, l) * S(l, k);
        EXPECT_NEAR(tP[i + c.Q * k], FS, 1e-12);
      }

    // Kind 0 is the derivative of F S with respect to F; kind 1 is the derivative of the
    // energy (kind 2) with respect to F.
    elasticity_nonlinear_term kind0(mf, U, nullptr, c.params, *c.law, 0);
    const base_tensor tT = value_of(kind0, ctx);
    ASSERT_EQ(tT.sizes(), (bgeot::multi_index{std::uint16_t(c.Q), std::uint16_t(c.N), std::uint16_t(c.Q),
                                              std::uint16_t(c.N)}));
    const double h = 1e-6;
    for (size_type l = 0; l < c.N; ++l)
      for (size_type p = 0; p < c.Q; ++p) {
        base_matrix Ap(c.A), Am(c.A);
        Ap(p, l) += h;
        Am(p, l) -= h;
        const std::vector<double> Up = affine_field(mf, Ap), Um = affine_field(mf, Am);
        elasticity_nonlinear_term sp(mf, Up, nullptr, c.params, *c.law, 1), sm(mf, Um, nullptr, c.params, *c.law, 1);
        elasticity_nonlinear_term wp(mf, Up, nullptr, c.params, *c.law, 2), wm(mf, Um, nullptr, c.params, *c.law, 2);
        const base_tensor Pp = value_of(sp, ctx), Pm = value_of(sm, ctx);
        EXPECT_NEAR((value_of(wp, ctx)[0] - value_of(wm, ctx)[0]) / (2 * h), tP[p + c.Q * l], 1e-7);
        for (size_type m = 0; m < c.N; ++m)
          for (size_type n = 0; n < c.Q; ++n)
            EXPECT_NEAR((Pp[n + c.Q * m] - Pm[n + c.Q * m]) / (2 * h), tT[n + c.Q * (m + c.N * (p + c.Q * l))], 1e-6)
                << n << m << p << l;
      }
  }
}

TEST(ElasticityTerm, TangentAtRestIsLinearElasticity) {
  simplex_fixture f(3);
  mesh_fem mf(f.m, 3);
  mf.set_classical_element(1);
  const std::vector<double> U(mf.nb_dof(), 0.0);
  const double lambda = 1.5, mu = 0.7;
  elasticity_nonlinear_term term(mf, U, nullptr, {lambda, mu}, svk, 0);
  const base_tensor t = value_of(term, f.context(mf, pt({0.25, 0.25, 0.25})));
  for (size_type l = 0; l < 3; ++l)
    for (size_type p = 0; p < 3; ++p)
      for (size_type m = 0; m < 3; ++m)
        for (size_type n = 0; n < 3; ++n)
          EXPECT_NEAR(t[n + 3 * (m + 3 * (p + 3 * l))],
                      lambda * (n == m && p == l) + mu * ((n == p && m == l) + (n == l && m == p)), 1e-14);
  elasticity_nonlinear_term stress(mf, U, nullptr, {lambda, mu}, svk, 1);
  for (double v : value_of(stress, f.context(mf, pt({0.25, 0.25, 0.25})))) EXPECT_EQ(v, 0.0);
}

TEST(ElasticityTerm, ParametersOnASpaceAreInterpolatedAtThePoint) {
  // Energy of Saint-Venant Kirchhoff integrated over the triangle with lambda and mu
  // linear in x: the element-wise integral through the nonlinear factor machinery, with
  // the parameter space prepared before each compute.
  simplex_fixture f(2);
  mesh_fem mf(f.m, 2), mf_data(f.m, 1);
  mf.set_classical_element(1);
  mf_data.set_classical_element(1);
  const base_matrix A = matrix(2, 2, {0.1, -0.05, 0.08, 0.12});
  const std::vector<double> U = affine_field(mf, A);
  std::vector<double> params(2 * mf_data.nb_dof());
  for (size_type d = 0; d < mf_data.nb_dof(); ++d) {
    const base_node x = mf_data.point_of_dof(d);
    params[2 * d] = 1 + x[0];     // lambda
    params[2 * d + 1] = 2 - x[1]; // mu
  }
  elasticity_nonlinear_term term(mf, U, &mf_data, params, svk, 2);
  const pfem pf = mf.element_of_convex(0);
  base_tensor t;
  const pintegration_method pim = integration_method_from_name("IM_TRIANGLE(2)");
  elementary_computation(mat_elem_nonlinear(&term, {pf, mf_data.element_of_convex(0)}), pim, f.pgt)
      ->compute(t, f.G, 0);
  // W = mu |E|^2 + lambda/2 (tr E)^2 with E constant; the mean of a linear function over
  // the triangle is its value at the centroid.
  base_matrix F(A);
  F(0, 0) += 1;
  F(1, 1) += 1;
  base_matrix E(2, 2);
  for (size_type j = 0; j < 2; ++j)
    for (size_type i = 0; i < 2; ++i) E(i, j) = (F(0, i) * F(0, j) + F(1, i) * F(1, j) - (i == j)) / 2;
  const double trE = E(0, 0) + E(1, 1), E2 = E(0, 0) * E(0, 0) + 2 * E(1, 0) * E(1, 0) + E(1, 1) * E(1, 1);
  const double cx = (0.1 + 2.1 + 0.6) / 3, cy = (0.2 + 0.5 + 1.7) / 3, area = 0.5 * (2.0 * 1.5 - 0.5 * 0.3);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_NEAR(t[0], area * ((2 - cy) * E2 + (1 + cx) / 2 * trE * trE), 1e-12);
}

/// Element residual R(a q) = integral of sum_m P(q, m) d_m phi_a and tangent K(a q, b p) =
/// integral of sum_{m,l} value(q, m, p, l) d_m phi_a d_l phi_b of the terms on convex 0,
/// indexed by the local dofs of the space (dof a q at a Q + q), and the energy.
struct element_forms {
  std::vector<double> R;
  base_matrix K;
  double W = 0;
};

element_forms element_forms_of(const mesh &m, const mesh_fem &mf, const std::vector<double> &U,
                               const abstract_hyperelastic_law &law, const law_parameters &params,
                               const pintegration_method &pim) {
  const size_type Q = mf.get_qdim(), N = m.dim();
  const pfem pf = mf.element_of_convex(0);
  const size_type nd = pf->nb_dof(0);
  base_matrix G;
  m.points_of_convex_matrix(0, G);
  const pgeometric_trans pgt = m.trans_of_convex(0);
  element_forms out;
  base_tensor t;
  elasticity_nonlinear_term energy(mf, U, nullptr, params, law, 2), stress(mf, U, nullptr, params, law, 1),
      tangent(mf, U, nullptr, params, law, 0);
  elementary_computation(mat_elem_nonlinear(&energy, {pf}), pim, pgt)->compute(t, G, 0);
  out.W = t[0];
  const term_type_handle grad = elementary_term_grad(pf);
  elementary_computation(elementary_term_product(mat_elem_nonlinear(&stress, {pf}), grad), pim, pgt)->compute(t, G, 0);
  out.R.assign(nd * Q, 0.0); // t(q, m, a, m')
  for (size_type a = 0; a < nd; ++a)
    for (size_type q = 0; q < Q; ++q)
      for (size_type mm = 0; mm < N; ++mm) out.R[a * Q + q] += t[q + Q * (mm + N * (a + nd * mm))];
  elementary_computation(
      elementary_term_product(elementary_term_product(mat_elem_nonlinear(&tangent, {pf}), grad), grad), pim, pgt)
      ->compute(t, G, 0);
  out.K = base_matrix(nd * Q, nd * Q); // t(q, m, p, l, a, m', b, l')
  const size_type QN = Q * N;
  for (size_type b = 0; b < nd; ++b)
    for (size_type a = 0; a < nd; ++a)
      for (size_type p = 0; p < Q; ++p)
        for (size_type q = 0; q < Q; ++q)
          for (size_type l = 0; l < N; ++l)
            for (size_type mm = 0; mm < N; ++mm)
              out.K(a * Q + q, b * Q + p) +=
                  t[q + Q * mm + QN * (p + Q * l) + QN * QN * (a + nd * (mm + N * (b + nd * l)))];
  return out;
}

TEST(ElasticityTerm, ElementTangentIsTheDerivativeOfTheElementResidual) {
  // Quadratic elements with a displacement that is not affine: F differs from point to
  // point, and the Newton tangent must still be the derivative of the residual, which
  // must be the derivative of the energy.
  struct {
    const char *name;
    size_type Q;
    const abstract_hyperelastic_law *law;
    law_parameters params;
  } cases[] = {
      {"svk", 2, &svk, {1.5, 0.7}},
      {"mr plane strain", 2, &mr_2d, {0.8, 0.3}},
      {"svk membrane in space", 3, &svk, {1.5, 0.7}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    simplex_fixture f(2);
    mesh_fem mf(f.m, dim_type(c.Q));
    mf.set_classical_element(2);
    std::vector<double> U(mf.nb_dof());
    for (size_type d = 0; d < U.size(); ++d) {
      const base_node x = mf.point_of_dof(d);
      U[d] = 0.05 * std::sin(1.0 + 2.0 * x[0] + double(mf.component_of_dof(d)) * x[1]) + 0.02 * x[1] * x[1];
    }
    const pintegration_method pim = integration_method_from_name("IM_TRIANGLE(6)");
    const element_forms e = element_forms_of(f.m, mf, U, *c.law, c.params, pim);
    const dof_span dofs = mf.dofs_of_convex(0);
    const double h = 1e-6;
    for (size_type j = 0; j < dofs.size(); ++j) {
      std::vector<double> Up(U), Um(U);
      Up[dofs[j]] += h;
      Um[dofs[j]] -= h;
      const element_forms ep = element_forms_of(f.m, mf, Up, *c.law, c.params, pim);
      const element_forms em = element_forms_of(f.m, mf, Um, *c.law, c.params, pim);
      EXPECT_NEAR((ep.W - em.W) / (2 * h), e.R[j], 1e-7) << "energy along dof " << j;
      for (size_type i = 0; i < dofs.size(); ++i)
        EXPECT_NEAR((ep.R[i] - em.R[i]) / (2 * h), e.K(i, j), 1e-6) << "residual " << i << " along " << j;
    }
    // The tangent of a hyperelastic law is symmetric.
    for (size_type j = 0; j < dofs.size(); ++j)
      for (size_type i = 0; i < j; ++i) EXPECT_NEAR(e.K(i, j), e.K(j, i), 1e-12);
  }
}

TEST(IncompressibilityTerm, DeterminantAndItsDerivative) {
  for (size_type N : {2u, 3u}) {
    SCOPED_TRACE(N);
    simplex_fixture f(N);
    mesh_fem mf(f.m, dim_type(N));
    mf.set_classical_element(1);
    const base_matrix A = N == 2 ? matrix(2, 2, {0.1, -0.05, 0.08, 0.12})
                                 : matrix(3, 3, {0.1, -0.05, 0.03, 0.08, 0.12, -0.02, 0.01, 0.04, -0.07});
    const base_node xref = N == 2 ? pt({0.2, 0.3}) : pt({0.2, 0.3, 0.1});
    const element_eval_context ctx = f.context(mf, xref);
    base_matrix F(A);
    for (size_type i = 0; i < N; ++i) F(i, i) += 1;
    const double J = lavo::dense_determinant(F);
    const std::vector<double> U = affine_field(mf, A);
    incomp_nonlinear_term k1(mf, U, 1), k0(mf, U, 0), k2(mf, U, 2);
    EXPECT_NEAR(value_of(k1, ctx)[0], 1 - J, 1e-14);
    const base_tensor t0 = value_of(k0, ctx), t2 = value_of(k2, ctx);
    // Kind 0 is the derivative of 1 - det F; kind 2 is kind 0 scaled by sqrt|J| / J.
    const double h = 1e-6;
    for (size_type j = 0; j < N; ++j)
      for (size_type i = 0; i < N; ++i) {
        base_matrix Ap(A), Am(A);
        Ap(i, j) += h;
        Am(i, j) -= h;
        incomp_nonlinear_term p(mf, affine_field(mf, Ap), 1), m(mf, affine_field(mf, Am), 1);
        EXPECT_NEAR((value_of(p, ctx)[0] - value_of(m, ctx)[0]) / (2 * h), t0[i + N * j], 1e-8);
        EXPECT_NEAR(t2[i + N * j], t0[i + N * j] * std::sqrt(std::fabs(J)) / J, 1e-14);
      }
  }
}

TEST(NonlinearTerms, Failures) {
  simplex_fixture f2(2);
  mesh_fem scalar(f2.m, 1), vec2(f2.m, 2), vec3(f2.m, 3);
  for (mesh_fem *mf : {&scalar, &vec2, &vec3}) mf->set_classical_element(1);
  const std::vector<double> U1(scalar.nb_dof()), U2(vec2.nb_dof()), U3(vec3.nb_dof());
  // On the unit right triangle the gradient of an affine field is exact: F = 0.
  mesh unit;
  unit.add_point(pt({0, 0}));
  unit.add_point(pt({1, 0}));
  unit.add_point(pt({0, 1}));
  unit.add_triangle(0, 1, 2);
  mesh_fem unit_vec(unit, 2);
  unit_vec.set_classical_element(1);
  base_matrix Gunit;
  unit.points_of_convex_matrix(0, Gunit);
  const std::vector<double> Usingular = affine_field(unit_vec, matrix(2, 2, {-1, 0, 0, -1}));
  const std::string coefficients = "Wrong number of coefficients for the nonlinear constitutive elastic law";
  velmor_test::expect_failures({
      {"elasticity on a scalar field", [&] { elasticity_nonlinear_term(scalar, U1, nullptr, {1, 1}, svk, 0); },
       "wrong qdim for the mesh_fem"},
      {"constant parameters, one too many",
       [&] { elasticity_nonlinear_term(vec2, U2, nullptr, {1, 1, 1}, svk, 0); }, coefficients},
      {"field parameters, one per dof",
       [&] { elasticity_nonlinear_term(vec2, U2, &scalar, std::vector<double>(scalar.nb_dof()), svk, 0); },
       coefficients},
      {"field parameters on a vector space",
       [&] { elasticity_nonlinear_term(vec2, U2, &vec2, std::vector<double>(2 * vec2.nb_dof()), svk, 0); },
       coefficients},
      {"displacement of the wrong length", [&] { elasticity_nonlinear_term(vec2, U1, nullptr, {1, 1}, svk, 0); },
       "dimensions mismatch"},
      {"incompressibility with Q > N", [&] { incomp_nonlinear_term(vec3, U3, 0); }, "wrong qdim for the mesh_fem"},
      {"singular F",
       [&] {
         incomp_nonlinear_term t(unit_vec, Usingular, 0);
         value_of(t, element_eval_context(unit.trans_of_convex(0), unit_vec.element_of_convex(0), pt({0.2, 0.2}),
                                          Gunit, 0));
       },
       "non invertible matrix"},
      {"unwrapped Mooney-Rivlin on a 2-D mesh",
       [&] {
         elasticity_nonlinear_term t(vec2, U2, nullptr, {1, 1}, mr, 1);
         value_of(t, f2.context(vec2, pt({0.2, 0.2})));
       },
       "Mooney Rivlin hyperelastic law only defined on dimension 3, sorry"},
  });
}

// ---------------------------------------------------------------- MITC4

struct quad_fixture {
  pgeometric_trans pgt = bgeot::parallelepiped_geotrans(2, 1);
  pfem pf = fem_from_name("FEM_QK(2,1)");
  base_matrix G;
  explicit quad_fixture(std::vector<double> nodes) : G(2, 4) { std::copy(nodes.begin(), nodes.end(), G.data()); }
  base_tensor at(const base_node &xref) const {
    mitc4_projection_term term;
    return value_of(term, element_eval_context(pgt, pf, xref, G, 0));
  }
};

TEST(Mitc4Term, UnitSquare) {
  const quad_fixture q({0, 0, 1, 0, 0, 1, 1, 1});
  const base_tensor t = q.at(pt({0.3, 0.6}));
  ASSERT_EQ(t.sizes(), (bgeot::multi_index{8, 8}));
  auto at = [&](unsigned r, unsigned c) { return t[r + 8 * c]; };
  EXPECT_DOUBLE_EQ(at(0, 0), 0.5);
  EXPECT_DOUBLE_EQ(at(1, 1), 0.5);
  EXPECT_DOUBLE_EQ(at(0, 2), 0.5);
  EXPECT_DOUBLE_EQ(at(1, 5), 0.5);
  EXPECT_DOUBLE_EQ(at(0, 4), 0.0);
  EXPECT_DOUBLE_EQ(at(1, 3), 0.0);
  // Opposite nodes (0-3, 1-2) never couple.
  for (unsigned k = 0; k < 2; ++k)
    for (unsigned r = 0; r < 2; ++r) {
      EXPECT_EQ(at(0 + k, 6 + r), 0.0);
      EXPECT_EQ(at(6 + k, 0 + r), 0.0);
      EXPECT_EQ(at(2 + k, 4 + r), 0.0);
      EXPECT_EQ(at(4 + k, 2 + r), 0.0);
    }
}

TEST(Mitc4Term, GeneralQuadrilateralFollowsTheEdgeRule) {
  const std::vector<double> nodes{0.1, 0.0, 1.2, 0.2, -0.1, 0.9, 1.3, 1.4};
  const quad_fixture q(nodes);
  const base_node xref = pt({0.25, 0.7});
  const base_tensor t = q.at(xref);
  const element_eval_context ctx(q.pgt, q.pf, xref, q.G, 0);
  const base_matrix &K = ctx.K();
  auto x = [&](unsigned n, unsigned r) { return nodes[2 * n + r]; };
  // Row block of node 0, written out: edges 0-1 (direction 0) and 0-2 (direction 1).
  for (unsigned k = 0; k < 2; ++k)
    for (unsigned r = 0; r < 2; ++r) {
      const double e01 = x(1, r) - x(0, r), e02 = x(2, r) - x(0, r);
      EXPECT_NEAR(t[k + 8 * r], 0.5 * (e01 * K(k, 0) + e02 * K(k, 1)), 1e-14);
      EXPECT_NEAR(t[k + 8 * (2 + r)], 0.5 * e01 * K(k, 0), 1e-14);
      EXPECT_NEAR(t[k + 8 * (4 + r)], 0.5 * e02 * K(k, 1), 1e-14);
      EXPECT_EQ(t[k + 8 * (6 + r)], 0.0);
    }
  // Node 3's diagonal block: edges 1-3 (direction 1) and 2-3 (direction 0).
  for (unsigned k = 0; k < 2; ++k)
    for (unsigned r = 0; r < 2; ++r)
      EXPECT_NEAR(t[(6 + k) + 8 * (6 + r)],
                  0.5 * ((x(3, r) - x(1, r)) * K(k, 1) + (x(3, r) - x(2, r)) * K(k, 0)), 1e-14);
  // Scaling the element by s scales the edges and K alike: every entry by s^2.
  std::vector<double> scaled(nodes);
  for (double &v : scaled) v *= 3;
  const base_tensor ts = quad_fixture(scaled).at(xref);
  for (std::size_t p = 0; p < t.size(); ++p) EXPECT_NEAR(ts[p], 9 * t[p], 1e-13);
}

} // namespace
