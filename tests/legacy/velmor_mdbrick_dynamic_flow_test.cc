// Dynamic, bilaplacian and Navier-Stokes legacy bricks: the mass block and its place in
// the chain, the Kirchhoff-Love coefficient check, and Navier-Stokes against exact flows
// (its residual vanishes at the interpolated solution away from the boundary) and against
// finite differences of its residual.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/core_error.h"
#include "integration/velmor_integration.h"
#include "legacy/velmor_mdbrick_dynamic_flow.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"
#include "velmor_legacy_test_util.h"

using namespace velmor;
using rms = standard_model_state;
using cms = standard_complex_model_state;

namespace {

struct square {
  mesh m;
  mesh_fem mf_u{m, 2}, mf_p{m}, mf_s{m};
  mesh_im mim{m};
  explicit square(short_type kp = 1) {
    space_test::unit_mesh(m, {3, 3});
    mf_u.set_classical_element(2);
    mf_p.set_classical_element(kp);
    mf_s.set_classical_element(2);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(6)"));
  }
};

bool on_boundary(const base_node &p) {
  return p[0] < 1e-12 || p[1] < 1e-12 || p[0] > 1 - 1e-12 || p[1] > 1 - 1e-12;
}

typedef std::function<void(double, double, double *)> velocity;
typedef std::function<double(double, double)> pressure;

/// The state (u, p) interpolated on the Navier-Stokes chain; the largest residual at the
/// interior velocity dofs and at every pressure dof.
double interior_residual(const square &sq, const velocity &u, const pressure &p, double nu) {
  mdbrick_navier_stokes<rms> ns(sq.mim, sq.mf_u, sq.mf_p, nu);
  rms s(ns);
  const size_type nu_ = sq.mf_u.nb_dof(), np = sq.mf_p.nb_dof();
  for (size_type i = 0; i < nu_; i += 2) {
    const base_node x = sq.mf_u.point_of_dof(i);
    u(x[0], x[1], &s.state()[i]);
  }
  for (size_type i = 0; i < np; ++i) {
    const base_node x = sq.mf_p.point_of_dof(i);
    s.state()[nu_ + i] = p(x[0], x[1]);
  }
  ns.compute_residual(s);
  double worst = 0;
  for (size_type i = 0; i < nu_; ++i)
    if (!on_boundary(sq.mf_u.point_of_dof(i))) worst = std::max(worst, std::abs(s.residual()[i]));
  for (size_type i = 0; i < np; ++i) worst = std::max(worst, std::abs(s.residual()[nu_ + i]));
  return worst;
}

} // namespace

TEST(LegacyDynamic, AddsTheWeightedMassAtItsSpace) {
  square sq;
  mdbrick_generic_elliptic<rms> el(sq.mim, sq.mf_u);
  mdbrick_linear_incomp<rms> inc(el, sq.mf_p);
  mdbrick_mass_matrix<rms> mass(sq.mim, sq.mf_p);
  const size_type nu = sq.mf_u.nb_dof(), np = sq.mf_p.nb_dof();
  // On the pressure space (num_fem 1): the block sits after the velocity unknowns.
  mdbrick_dynamic<rms> dyn(inc, 2.0, 1);
  EXPECT_EQ(dyn.nb_dof(), nu + np);
  rms s(dyn), s0(inc);
  for (size_type i = 0; i < dyn.nb_dof(); ++i) s.state()[i] = s0.state()[i] = std::cos(0.3 * double(i));
  dyn.compute_tangent_matrix(s);
  inc.compute_tangent_matrix(s0);
  const auto &M = mass.get_K();
  for (size_type i = 0; i < np; ++i)
    for (size_type j = 0; j < np; ++j)
      EXPECT_NEAR(s.tangent_matrix()(nu + i, nu + j) - s0.tangent_matrix()(nu + i, nu + j), 2.0 * M(i, j), 1e-14);
  EXPECT_EQ(s.tangent_matrix()(0, 0), s0.tangent_matrix()(0, 0));
  // The residual computes (zero force): it adds rho M p to the pressure rows.
  dyn.compute_residual(s);
  inc.compute_residual(s0);
  for (size_type i = 0; i < np; ++i) {
    double mp = 0;
    for (size_type j = 0; j < np; ++j) mp += 2.0 * M(i, j) * s.state()[nu + j];
    EXPECT_NEAR(s.residual()[nu + i] - s0.residual()[nu + i], mp, 1e-13);
  }
  // A force is subtracted; one of the wrong length is refused.
  dyn.set_DF(std::vector<double>(np, 1.0));
  const double r0 = s.residual()[nu];
  dyn.compute_residual(s);
  EXPECT_NEAR(s.residual()[nu], r0 - 1.0, 1e-13);
  EXPECT_THROW(dyn.set_DF(std::vector<double>(np + 1)), lavo::lavo_error);
  // A new rho reaches the next computation.
  dyn.rho().set_constant(dyn.rho().get_mesh_fem(), 4.0);
  EXPECT_NEAR(dyn.get_M()(0, 0), 4.0 * M(0, 0), 1e-14);
}

TEST(LegacyDynamic, ComplexChainsComputeToo) {
  square sq;
  mdbrick_Helmholtz<cms> h(sq.mim, sq.mf_p, 1.0);
  mdbrick_dynamic<cms> dyn(h, std::complex<double>(1.0, 0.0));
  cms s(dyn);
  dyn.compute_tangent_matrix(s);
  dyn.compute_residual(s);
  EXPECT_EQ(s.residual().size(), sq.mf_p.nb_dof());
}

TEST(LegacyBilaplacian, KirchhoffLoveNeedsOneCoefficientSpace) {
  square sq;
  mdbrick_bilaplacian<rms> kl(sq.mim, sq.mf_s, true);
  rms s(kl);
  kl.compute_tangent_matrix(s);
  kl.D().set(sq.mf_s, std::vector<double>(sq.mf_s.nb_dof(), 1.0));
  try {
    kl.compute_tangent_matrix(s);
    ADD_FAILURE() << "no error";
  } catch (const lavo::lavo_error &e) {
    EXPECT_NE(std::string(e.what()).find("mesh fems for the two coefficients must be the same"), std::string::npos);
  }
}

TEST(LegacyNavierStokes, CountsAndStokesLimit) {
  square sq;
  mdbrick_navier_stokes<rms> ns(sq.mim, sq.mf_u, sq.mf_p, 0.5);
  const size_type nu = sq.mf_u.nb_dof(), np = sq.mf_p.nb_dof();
  EXPECT_EQ(ns.nb_dof(), nu + np);
  EXPECT_EQ(legacy_test::members(ns.mixed_variables()).front(), nu);
  EXPECT_EQ(ns.mixed_variables().card(), np);
  EXPECT_FALSE(ns.is_linear());
  EXPECT_FALSE(ns.is_symmetric());
  EXPECT_FALSE(ns.is_coercive());
  EXPECT_TRUE(ns.get_parameters().empty());
  // At rest the velocity block is nu times the vector Laplacian and the residual is zero.
  rms s(ns);
  ns.compute_tangent_matrix(s);
  ns.compute_residual(s);
  mdbrick_generic_elliptic<rms> lap(sq.mim, sq.mf_u, 0.5);
  const auto &L = lap.get_K();
  for (size_type i = 0; i < nu; i += 7)
    for (size_type j = 0; j < nu; ++j) EXPECT_NEAR(s.tangent_matrix()(i, j), L(i, j), 1e-13);
  for (double r : s.residual()) EXPECT_EQ(r, 0.0);
}

TEST(LegacyNavierStokes, ExactFlowsZeroTheResidual) {
  // Stagnation flow (u.grad)u = (x, y) = -grad p, and Poiseuille flow, whose convection
  // vanishes while its velocity has a gradient: a convection term other than (u.grad)u
  // (such as grad(|u|^2/2)) leaves a residual there.
  square sq(2);
  const velocity stagnation = [](double x, double y, double *u) { u[0] = x, u[1] = -y; };
  const pressure p_stagnation = [](double x, double y) { return -(x * x + y * y) / 2; };
  const velocity poiseuille = [](double, double y, double *u) { u[0] = y * (1 - y), u[1] = 0; };
  const pressure p_poiseuille = [](double x, double) { return -2 * 0.7 * x; };
  EXPECT_LT(interior_residual(sq, stagnation, p_stagnation, 0.7), 1e-12);
  EXPECT_LT(interior_residual(sq, poiseuille, p_poiseuille, 0.7), 1e-12);
}

TEST(LegacyNavierStokes, TangentIsTheDerivativeOfTheResidual) {
  square sq;
  mdbrick_navier_stokes<rms> ns(sq.mim, sq.mf_u, sq.mf_p, 0.3);
  rms s(ns);
  for (size_type i = 0; i < s.state().size(); ++i) s.state()[i] = std::sin(1.3 * double(i) + 0.2);
  ns.compute_tangent_matrix(s);
  const auto T = s.tangent_matrix();
  double worst = 0, scale = 0;
  for (size_type j : {size_type(0), size_type(5), size_type(17), sq.mf_u.nb_dof() - 1, sq.mf_u.nb_dof() + 2}) {
    const double h = 1e-6, x = s.state()[j];
    s.state()[j] = x + h;
    ns.compute_residual(s);
    const std::vector<double> rp = s.residual();
    s.state()[j] = x - h;
    ns.compute_residual(s);
    s.state()[j] = x;
    for (size_type i = 0; i < rp.size(); ++i) {
      worst = std::max(worst, std::abs((rp[i] - s.residual()[i]) / (2 * h) - T(i, j)));
      scale = std::max(scale, std::abs(T(i, j)));
    }
  }
  EXPECT_LT(worst / scale, 1e-7);
}
