// Legacy nonlinear solid-mechanics bricks: tangents against finite differences of their
// residuals, the counts of the incompressible chain, the plastic history and the checks
// of the parameter spaces.
#include <gtest/gtest.h>

#include <cmath>

#include "core/core_error.h"
#include "integration/velmor_integration.h"
#include "legacy/velmor_mdbrick_dirichlet.h"
#include "legacy/velmor_mdbrick_nonlinear.h"
#include "legacy/velmor_mdbrick_solve.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"
#include "mechanics/velmor_nonlinear_elasticity.h"
#include "mechanics/velmor_plasticity.h"
#include "bgeot_test_util.h"
#include "velmor_legacy_test_util.h"

using namespace velmor;
using rms = standard_model_state;

namespace {

/// The unit square in 2 x 2 cells of two triangles: P2 displacement, P1 pressure.
struct square {
  mesh m;
  mesh_fem mf_u{m, 2}, mf_p{m}, mf_d{m};
  mesh_im mim{m};
  square() {
    space_test::unit_mesh(m, {2, 2});
    mf_u.set_classical_element(2);
    mf_p.set_classical_element(1);
    mf_d.set_classical_element(1);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(6)"));
  }
};

double entry(const rms::tangent_matrix_type &T, size_type i, size_type j) { return T(i, j); }

/// |T e_j - (R(U + h e_j) - R(U - h e_j)) / 2h| over a few columns j, relative to |T|.
double tangent_mismatch(mdbrick_abstract<rms> &b, rms &s, const std::vector<size_type> &cols) {
  b.compute_tangent_matrix(s);
  double worst = 0, scale = 0;
  const size_type n = b.nb_dof();
  for (size_type j : cols) {
    const double h = 1e-6, u = s.state()[j];
    s.state()[j] = u + h;
    b.compute_residual(s);
    const std::vector<double> rp = s.residual();
    s.state()[j] = u - h;
    b.compute_residual(s);
    s.state()[j] = u;
    for (size_type i = 0; i < n; ++i) {
      const double fd = (rp[i] - s.residual()[i]) / (2 * h);
      worst = std::max(worst, std::abs(fd - entry(s.tangent_matrix(), i, j)));
      scale = std::max(scale, std::abs(entry(s.tangent_matrix(), i, j)));
    }
  }
  return worst / scale;
}

void random_state(rms &s, const mdbrick_abstract<rms> &b, double amplitude) {
  s.adapt_sizes(b);
  for (size_type i = 0; i < s.state().size(); ++i) s.state()[i] = amplitude * std::sin(1.7 * double(i) + 0.3);
}

} // namespace

TEST(LegacyNonlinear, TangentsMatchTheirResiduals) {
  square sq;
  SaintVenant_Kirchhoff_hyperelastic_law svk;
  plane_strain_hyperelastic_law law(svk);
  mdbrick_nonlinear_elasticity<rms> el(law, sq.mim, sq.mf_u, {1.0, 2.0});
  mdbrick_nonlinear_incomp<rms> inc(el, sq.mf_p);
  const size_type nu = sq.mf_u.nb_dof(), np = sq.mf_p.nb_dof();
  ASSERT_EQ(inc.nb_dof(), nu + np);
  EXPECT_EQ(legacy_test::members(inc.mixed_variables()).front(), nu);
  EXPECT_EQ(inc.mixed_variables().card(), np);
  EXPECT_FALSE(inc.is_linear());
  EXPECT_FALSE(inc.is_coercive());

  rms s;
  random_state(s, inc, 0.05);
  EXPECT_LT(tangent_mismatch(el, s, {0, 3, 7, nu - 1}), 1e-6);
  EXPECT_LT(tangent_mismatch(inc, s, {1, 5, nu - 2, nu, nu + np - 1}), 1e-6);
  // The pressure block stays empty and a second tangent replaces the first.
  for (size_type i = nu; i < nu + np; ++i)
    for (size_type j = nu; j < nu + np; ++j) EXPECT_EQ(entry(s.tangent_matrix(), i, j), 0.0);
  const double t00 = entry(s.tangent_matrix(), 0, 0);
  inc.compute_tangent_matrix(s);
  EXPECT_DOUBLE_EQ(entry(s.tangent_matrix(), 0, 0), t00);
}

TEST(LegacyNonlinear, ConstantParametersFollowARefinedMesh) {
  square sq;
  SaintVenant_Kirchhoff_hyperelastic_law svk;
  plane_strain_hyperelastic_law law(svk);
  mdbrick_nonlinear_elasticity<rms> el(law, sq.mim, sq.mf_u, {1.0, 1.0});
  EXPECT_THROW(mdbrick_nonlinear_elasticity<rms>(law, sq.mim, sq.mf_u, {1.0, 1.0, 1.0}), lavo::lavo_error);
  const size_type n0 = el.nb_dof();
  sq.m.Bank_refine(sq.m.convex_index());
  rms s;
  random_state(s, el, 0.01);
  EXPECT_GT(el.nb_dof(), n0);
  el.compute_residual(s);
  EXPECT_EQ(el.params().get().size(), 2 * classical_lagrange_mesh_fem(sq.m, 0).nb_dof());
}

TEST(LegacyNonlinear, PlasticHistoryMovesOnlyOnStressUpdate) {
  square sq;
  VM_projection vm;
  mdbrick_plasticity<rms> pl(sq.mim, sq.mf_u, vm, 0.5);
  EXPECT_DOUBLE_EQ(pl.lambda().get()[0], 100);
  EXPECT_DOUBLE_EQ(pl.mu().get()[0], 40);
  EXPECT_DOUBLE_EQ(pl.stress_threshold().get()[0], 0.5);
  EXPECT_TRUE(pl.get_stored_stress().empty());

  rms s;
  random_state(s, pl, 0.01);
  pl.compute_residual(s);
  pl.compute_residual(s);
  const auto before = pl.get_stored_stress();
  for (const auto &c : before)
    for (double x : c) EXPECT_EQ(x, 0.0);
  pl.update_stresses(s);
  double moved = 0;
  for (const auto &c : pl.get_stored_stress())
    for (double x : c) moved = std::max(moved, std::abs(x));
  EXPECT_GT(moved, 0.0);
  // Below yield everywhere, the tangent is the derivative of the residual.
  pl.stress_threshold().set_constant(pl.stress_threshold().get_mesh_fem(), 1e10);
  EXPECT_LT(tangent_mismatch(pl, s, {0, 4, 9}), 1e-6);

  // The term reads all three parameters on the space of lambda.
  pl.mu().set(sq.mf_d, std::vector<double>(sq.mf_d.nb_dof(), 40.0));
  try {
    pl.compute_residual(s);
    ADD_FAILURE() << "no error";
  } catch (const lavo::lavo_error &e) {
    EXPECT_NE(std::string(e.what()).find("lambda, mu and stress_threshold should share the same mesh_fem"),
              std::string::npos);
  }
}

TEST(LegacyNonlinear, PlasticStressesNeedARecordOnEveryConvex) {
  square sq;
  VM_projection vm;
  mdbrick_plasticity<rms> pl(sq.mim, sq.mf_u, vm, 0.5);
  std::vector<double> out(sq.mf_d.nb_dof());
  try {
    mdbrick_plasticity_compute_Von_Mises(sq.mf_d, pl, out, false);
    ADD_FAILURE() << "no error";
  } catch (const lavo::lavo_error &e) {
    EXPECT_NE(std::string(e.what()).find("no stress recorded on convex 0"), std::string::npos);
  }
  EXPECT_THROW(mdbrick_plasticity_compute_Von_Mises(sq.mf_u, pl, out, false), lavo::lavo_error);
}

TEST(LegacyNonlinear, StressesOfAStretchedMembrane) {
  // u = (0.1 x, 0, 0) on a flat membrane (three components on the unit square), Saint-Venant
  // Kirchhoff with lambda = mu = 1: E = diag(0.105, 0), S = diag(0.315, 0.105); F is
  // completed by the unit normal (0, 0, 1), so det F = 1.1 and the Cauchy stress is
  // diag(1.21 * 0.315, 0.105, 0) / 1.1.
  mesh m;
  space_test::unit_mesh(m, {2, 2});
  mesh_fem mf(m, 3), mf_vm(m);
  mf.set_classical_element(1);
  mf_vm.set_classical_element(1);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
  SaintVenant_Kirchhoff_hyperelastic_law svk;
  mdbrick_nonlinear_elasticity<rms> el(svk, mim, mf, {1.0, 1.0});
  rms s(el);
  for (size_type i = 0; i < mf.nb_dof(); i += 3) s.state()[i] = 0.1 * mf.point_of_dof(i)[0];
  const double s1 = 1.21 * 0.315 / 1.1, s2 = 0.105 / 1.1, mean = (s1 + s2) / 3;
  const double vm = std::sqrt(1.5 * ((s1 - mean) * (s1 - mean) + (s2 - mean) * (s2 - mean) + mean * mean));
  for (bool tresca : {false, true}) {
    std::vector<double> out(mf_vm.nb_dof());
    mdbrick_compute_Von_Mises_or_Tresca(out, el, s, mf_vm, tresca);
    for (double x : out) EXPECT_NEAR(x, tresca ? s1 : vm, 1e-12);
  }
  std::vector<double> short_out(1);
  EXPECT_THROW(mdbrick_compute_Von_Mises_or_Tresca(short_out, el, s, mf_vm, false), lavo::lavo_error);
  // A membrane folded flat (u = (-x, 0, 0)) has no normal: an error naming the dof.
  for (size_type i = 0; i < mf.nb_dof(); i += 3) s.state()[i] = -mf.point_of_dof(i)[0];
  std::vector<double> out(mf_vm.nb_dof());
  EXPECT_NE(bgeot_test::message_of([&] { mdbrick_compute_Von_Mises_or_Tresca(out, el, s, mf_vm, false); })
                .find("at dof 0"),
            std::string::npos);
}

TEST(LegacyNonlinear, EliminatedBoundaryMassConstraintsMatchMultipliers) {
  // Saint-Venant Kirchhoff on the unit square under a displacement imposed on the whole
  // boundary through the boundary mass matrix (not nodal: each row couples neighbours).
  // The eliminated road must land on the multipliers' solution; its kernel is the interior.
  mesh m;
  space_test::unit_mesh(m, {3, 3});
  mesh_region outer;
  outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
  for (const auto &item : outer.items())
    for (short_type f = 0; f < 3; ++f)
      if (item.second & (1u << (f + 1))) m.region(1).add(item.first, f);
  mesh_fem mf(m, 2);
  mf.set_classical_element(1);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
  const mesh_fem &md = classical_lagrange_mesh_fem(m, 1);
  std::vector<double> g(2 * md.nb_dof());
  for (size_type i = 0; i < md.nb_dof(); ++i) {
    const double x = md.point_of_dof(i)[0], y = md.point_of_dof(i)[1];
    g[2 * i] = 0.1 * x * y;
    g[2 * i + 1] = -0.2 * x * x + 0.05 * y;
  }
  SaintVenant_Kirchhoff_hyperelastic_law svk;
  std::vector<std::vector<double>> u;
  for (constraints_policy p : {AUGMENTED, ELIMINATED}) {
    SCOPED_TRACE(int(p));
    mdbrick_nonlinear_elasticity<rms> el(svk, mim, mf, {1.0, 1.0});
    mdbrick_Dirichlet<rms> dir(el, 1, dummy_mesh_fem().mf);
    dir.set_constraints_policy(p);
    dir.rhs_param().set(md, g);
    rms s(dir);
    lavo::iteration_controller iter(1e-12, 0);
    iter.set_maxiter(20);
    lavo::default_newton_line_search ls;
    mdbrick_standard_solve(s, dir, iter, mdbrick_select_linear_solver("superlu", dir), ls);
    EXPECT_TRUE(iter.converged());
    EXPECT_GE(iter.get_iteration(), 2u); // a truly nonlinear solve
    if (p == ELIMINATED) {
      const size_type interior = 2 * 2 * 2; // the 2 x 2 inner nodes
      EXPECT_EQ(s.nullspace_matrix().ncols(), interior);
    }
    u.emplace_back(s.state().begin(), s.state().begin() + mf.nb_dof());
  }
  for (size_type i = 0; i < mf.nb_dof(); ++i) EXPECT_NEAR(u[1][i], u[0][i], 1e-9) << i;
}
