// The nonlinear elasticity and incompressibility bricks through the model's Newton loop:
// a homogeneous stretch imposed on the whole boundary is returned exactly, with the
// Cauchy stress's von Mises and Tresca values against hand computation; a small load agrees
// with linear elasticity up to the square of the load; the energy and the bricks' checks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "bgeot_test_util.h"
#include "core/core_error.h"
#include "lavo/lavo_iter.h"
#include "procedures/velmor_assembling.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "model/velmor_model_bricks.h"
#include "model/velmor_model_solvers.h"
#include "model/velmor_model_nonlinear_elasticity.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

// The unit square in 3 x 3 cells with a vector P1 (or P2) space, its outer faces as region 1.
struct plate {
  mesh m;
  mesh_fem mf{m, 2}, mf_s{m};
  mesh_im mim{m};
  explicit plate(unsigned degree = 1) {
    space_test::unit_mesh(m, {3, 3});
    mf.set_classical_element(bgeot::short_type(degree));
    mf_s.set_classical_element(1);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(6)"));
    space_test::outer_faces_to_region(m, 1);
  }
  // u = (a x, b y) at the dofs of mf (components of a node are consecutive).
  std::vector<double> stretch(double a, double b) const {
    std::vector<double> u(mf.nb_dof());
    for (size_type i = 0; i < mf.nb_dof(); ++i) {
      const auto p = mf.point_of_dof(i);
      u[i] = (i % 2 == 0) ? a * p[0] : b * p[1];
    }
    return u;
  }
};

size_type newton(model &md, double tol = 1e-12) {
  lavo::iteration_controller iter(tol, 0, 30);
  lavo::default_newton_line_search ls;
  standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
  EXPECT_TRUE(iter.converged());
  return iter.get_iteration();
}

double max_distance(const std::vector<double> &a, const std::vector<double> &b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

const SaintVenant_Kirchhoff_hyperelastic_law svk3;
const plane_strain_hyperelastic_law svk(svk3);

} // namespace

// F = diag(1 + a, 1 + b), E = (F^T F - I)/2, S = lambda tr(E) I + 2 mu E (plane strain),
// Cauchy = F S F^T / det F; the deformation is an equilibrium without body force, so the
// solution is the imposed stretch at every dof.
TEST(NonlinearElasticityBrick, HomogeneousStretchAndItsCauchyStress) {
  plate s;
  const double a = 0.1, b = -0.05, lambda = 2.0, mu = 0.75;
  model md;
  md.add_fem_variable("u", s.mf);
  md.add_initialized_fixed_size_data("params", std::vector<double>{lambda, mu});
  EXPECT_EQ(add_nonlinear_elasticity_brick(md, s.mim, "u", svk, "params"), 0u);
  md.add_initialized_fem_data("r", s.mf, s.stretch(a, b));
  add_Dirichlet_condition_with_multipliers(md, s.mim, "u", 1u, 1, "r");
  const size_type its = newton(md);
  EXPECT_GE(its, 2u);
  EXPECT_LE(its, 6u);
  EXPECT_LT(max_distance(md.real_variable("u"), s.stretch(a, b)), 1e-11);

  const double E1 = ((1 + a) * (1 + a) - 1) / 2, E2 = ((1 + b) * (1 + b) - 1) / 2;
  const double S1 = lambda * (E1 + E2) + 2 * mu * E1, S2 = lambda * (E1 + E2) + 2 * mu * E2;
  const double J = (1 + a) * (1 + b);
  const double c1 = (1 + a) * (1 + a) * S1 / J, c2 = (1 + b) * (1 + b) * S2 / J;
  struct {
    bool tresca;
    double expected;
  } cases[] = {{false, std::sqrt(1.5) * std::abs(c1 - c2) / std::sqrt(2.0)}, {true, std::abs(c1 - c2)}};
  for (const auto &c : cases) {
    std::vector<double> VM(s.mf_s.nb_dof());
    compute_Von_Mises_or_Tresca(md, "u", svk, "params", s.mf_s, VM, c.tresca);
    for (double v : VM) EXPECT_NEAR(v, c.expected, 1e-10) << c.tresca;
  }
  {
    std::vector<double> wrong(s.mf_s.nb_dof() + 1), vector_target(s.mf.nb_dof());
    EXPECT_EQ(message_of([&] { compute_Von_Mises_or_Tresca(md, "u", svk, "params", s.mf_s, wrong, false); }),
              "The vector has not the good size");
    EXPECT_EQ(message_of([&] { compute_Von_Mises_or_Tresca(md, "u", svk, "params", s.mf, vector_target, false); }),
              "Target dimension of mf_vm should be 1");
  }
  // Parameters as a field on the scalar space give the same stresses.
  std::vector<double> field;
  for (size_type i = 0; i < s.mf_s.nb_dof(); ++i) field.insert(field.end(), {lambda, mu});
  md.add_initialized_fem_data("pfield", s.mf_s, field);
  std::vector<double> VM(s.mf_s.nb_dof());
  compute_Von_Mises_or_Tresca(md, "u", svk, "pfield", s.mf_s, VM, true);
  for (double v : VM) EXPECT_NEAR(v, std::abs(c1 - c2), 1e-10);

  // The stored energy of the stretch: area times mu |E|^2 + lambda/2 (tr E)^2.
  const double W = mu * (E1 * E1 + E2 * E2) + lambda / 2 * (E1 + E2) * (E1 + E2);
  EXPECT_NEAR(asm_elastic_energy(s.mim, s.mf, md.real_variable("u"), nullptr, {lambda, mu}, svk), W, 1e-12);
  EXPECT_NEAR(asm_elastic_energy(s.mim, s.mf, md.real_variable("u"), &s.mf_s, field, svk), W, 1e-12);
}

// A body force f on a square fixed on its boundary: the nonlinear solution differs from the
// linear one by O(f^2), so halving f divides the difference by about 4.
TEST(NonlinearElasticityBrick, SmallLoadsAgreeWithLinearElasticity) {
  plate s(2);
  const double lambda = 1.0, mu = 1.0;
  double diff[2];
  for (int k = 0; k < 2; ++k) {
    const double f = 0.02 / (1 << k);
    std::vector<double> sol[2];
    for (int nonlinear = 0; nonlinear < 2; ++nonlinear) {
      model md;
      md.add_fem_variable("u", s.mf);
      md.add_initialized_fixed_size_data("params", std::vector<double>{lambda, mu});
      if (nonlinear) {
        add_nonlinear_elasticity_brick(md, s.mim, "u", svk, "params");
      } else {
        // The tangent at rest as the model's linear stiffness.
        md.add_initialized_fixed_size_data("one", std::vector<double>{1.0});
        model_real_sparse_matrix K(s.mf.nb_dof(), s.mf.nb_dof()), K0(s.mf.nb_dof(), s.mf.nb_dof());
        asm_nonlinear_elasticity_tangent(K, s.mim, s.mf, std::vector<double>(s.mf.nb_dof()), nullptr, {lambda, mu},
                                         svk);
        asm_linear_elasticity_const(K0, s.mim, s.mf, std::vector<double>{lambda}, std::vector<double>{mu});
        for (size_type j = 0; j < K.ncols(); ++j)
          for (size_type i = 0; i < K.nrows(); ++i) ASSERT_NEAR(K(i, j), K0(i, j), 1e-12);
        add_nonlinear_elasticity_brick(md, s.mim, "u", svk, "params");
      }
      md.add_initialized_fixed_size_data("f", std::vector<double>{f, 0.5 * f});
      add_source_term_brick(md, s.mim, "u", "f");
      add_Dirichlet_condition_with_multipliers(md, s.mim, "u", 2u, 1);
      if (nonlinear) {
        newton(md);
      } else {
        // One Newton step from rest is the linear solution.
        lavo::iteration_controller iter(1e-300, 0, 1);
        lavo::default_newton_line_search ls;
        standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
      }
      sol[nonlinear] = md.real_variable("u");
    }
    diff[k] = max_distance(sol[0], sol[1]);
    EXPECT_GT(diff[k], 0.0);
  }
  EXPECT_NEAR(diff[0] / diff[1], 4.0, 0.2);
}

TEST(NonlinearElasticityBrick, ChecksAndMessages) {
  plate s;
  std::vector<double> one_per_dof(s.mf_s.nb_dof(), 1.0);
  struct {
    const char *name;
    std::function<size_type(model &)> add;
    const char *message;
  } cases[] = {
      {"P + 1 constants", [&](model &m) { return add_nonlinear_elasticity_brick(m, s.mim, "u", svk, "three"); },
       "Wrong number of coefficients for the nonlinear constitutive elastic law"},
      {"one value per dof", [&](model &m) { return add_nonlinear_elasticity_brick(m, s.mim, "u", svk, "field1"); },
       "Wrong number of coefficients for the nonlinear constitutive elastic law"},
      {"two methods",
       [&](model &m) {
         const size_type first = add_nonlinear_elasticity_brick(m, s.mim, "u", svk, "two");
         return m.add_brick(m.brick_pointer(first), {"u"}, {"two"}, {term_description("u", "u", true)},
                            {&s.mim, &s.mim}, size_type(-1));
       },
       "Nonlinear elasticity brick need a single mesh_im"},
      {"Mooney-Rivlin in 2-D",
       [&](model &m) {
         static const Mooney_Rivlin_hyperelastic_law mr;
         return add_nonlinear_elasticity_brick(m, s.mim, "u", mr, "two");
       },
       "Mooney Rivlin hyperelastic law only defined on dimension 3, sorry"},
      {"incompressibility on a scalar field",
       [&](model &m) { return add_nonlinear_incompressibility_brick(m, s.mim, "p", "u"); }, "wrong qdim for the mesh_fem"},
  };
  for (const auto &c : cases) {
    model m2;
    m2.add_fem_variable("u", s.mf);
    m2.add_fem_variable("p", s.mf_s);
    m2.add_initialized_fixed_size_data("three", std::vector<double>{1, 2, 3});
    m2.add_initialized_fixed_size_data("two", std::vector<double>{1, 2});
    m2.add_initialized_fem_data("field1", s.mf_s, one_per_dof);
    const size_type ib = c.add(m2);
    for (size_type j = 0; j < ib; ++j) m2.disable_brick(j);
    EXPECT_EQ(message_of([&] { m2.assembly(assembly_matrix | assembly_rhs); }), c.message) << c.name;
  }
}

// At a volume-preserving stretch the incompressibility residual on p vanishes and so does
// the pseudo potential; at rest the coupling is minus the divergence matrix.
TEST(NonlinearIncompressibilityBrick, VolumePreservingStretch) {
  plate s(2);
  mesh_fem mf_p(s.m);
  mf_p.set_classical_element(1);
  const double a = 0.2;
  const std::vector<double> U = s.stretch(a, 1 / (1 + a) - 1), P(mf_p.nb_dof(), 0.3);
  std::vector<double> RU(s.mf.nb_dof()), RP(mf_p.nb_dof());
  asm_nonlinear_incomp_rhs(RU, RP, s.mim, s.mf, mf_p, U, P);
  for (double r : RP) EXPECT_NEAR(r, 0.0, 1e-13);
  // Away from it, the residual on p is the integral of (1 - det F) phi: here 1 - (1+a)(1+b).
  const std::vector<double> U2 = s.stretch(a, 0.0);
  asm_nonlinear_incomp_rhs(RU, RP, s.mim, s.mf, mf_p, U2, P);
  double total = 0;
  for (double r : RP) total += r;
  EXPECT_NEAR(total, -a, 1e-12);

  model md;
  md.add_fem_variable("u", s.mf);
  md.add_fem_variable("p", mf_p);
  md.set_real_variable("u") = U;
  add_nonlinear_incompressibility_brick(md, s.mim, "u", "p");
  md.assembly(assembly_pseudo_potential);
  EXPECT_NEAR(md.pseudo_potential(), 0.0, 1e-6);
}
