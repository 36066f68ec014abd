#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "bgeot_test_util.h"
#include "geometry/bgeot_tensor.h"
#include "procedures/velmor_Navier_Stokes.h"
#include "assembly/velmor_asm_outputs.h"
#include "procedures/velmor_fourth_order.h"
#include "integration/velmor_integration.h"
#include "mechanics/velmor_linearized_plates.h"
#include "integration/velmor_mat_elem_type.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mechanics/velmor_nonlinear_elasticity.h"
#include "mechanics/velmor_plasticity.h"
#include "velmor_assembling_test_util.h"

using namespace velmor;

using namespace asm_test;

namespace {

// A term of fixed sizes and constant value, to stand for the terms of the bricks.
struct constant_term : nonlinear_elem_term {
  bgeot::multi_index s;
  explicit constant_term(bgeot::multi_index sz) : s(std::move(sz)) {}
  const bgeot::multi_index &sizes() const override { return s; }
  void compute(const element_eval_context &, bgeot::base_tensor &t) override {
    for (double &x : t) x = 1.0;
  }
};

} // namespace

TEST(AsmFourthOrder, BilaplacianAndPlateOperatorOnQuadratics) {
  square s(2);
  const size_type n = s.n();
  const vec xx = s.nodal([](double x, double) { return x * x; });
  const vec xy = s.nodal([](double x, double y) { return x * y; });
  const vec one(n, 1.0), nu(n, 0.3);
  rmat B(n, n), Bc(n, n), KL(n, n), KLc(n, n);
  asm_bilaplacian(B, s.mim, s.mf, s.mf, one);
  asm_bilaplacian_const(Bc, s.mim, s.mf, vec{1.0});
  EXPECT_NEAR(form(B, xx, xx), 4.0, 1e-11);  // (laplacian of x^2)^2 = 4 over the unit square
  EXPECT_NEAR(form(Bc, xx, xx), 4.0, 1e-11);
  EXPECT_NEAR(form(B, xy, xy), 0.0, 1e-11);
  // (1 - nu) |Hess u|^2 + nu (laplacian u)^2.
  asm_bilaplacian_kl(KL, s.mim, s.mf, s.mf, one, nu);
  asm_bilaplacian_kl_const(KLc, s.mim, s.mf, vec{1.0}, vec{0.3});
  EXPECT_NEAR(form(KL, xx, xx), 4.0, 1e-11);
  EXPECT_NEAR(form(KL, xy, xy), 0.7 * 2, 1e-11);
  EXPECT_NEAR(form(KLc, xy, xy), 0.7 * 2, 1e-11);
}

TEST(AsmFourthOrder, NormalDerivativeSourceChoosesItsLayoutBySize) {
  square s(1);
  const size_type n = s.n();
  const vec x = s.nodal([](double a, double) { return a; }), one(n, 1.0);
  // F = x on the data space: sum over a of x_a V_a = integral of x dx/dn = the area.
  vec V(n, 0.0);
  asm_normal_derivative_source_term(V, s.mim, s.mf, s.mf, x, s.boundary);
  EXPECT_NEAR(dot(V, x), 1.0, 1e-13);
  EXPECT_NEAR(dot(V, one), 0.0, 1e-13);
  // Four values per dof: the matrix F contracted with n twice; F = identity gives dx/dn.
  vec F4(4 * n, 0.0), V4(n, 0.0), Vc(n, 0.0);
  for (size_type i = 0; i < n; ++i) F4[4 * i] = F4[4 * i + 3] = x[i];
  asm_normal_derivative_source_term(V4, s.mim, s.mf, s.mf, F4, s.boundary);
  EXPECT_NEAR(dot(V4, x), 1.0, 1e-13);
  asm_normal_derivative_source_term_const(Vc, s.mim, s.mf, vec{1.0}, s.boundary);
  EXPECT_NEAR(dot(Vc, x), 0.0, 1e-13);

  // Layouts matching none, and a data space without dofs, are refused before any write.
  mesh_fem empty(s.m);
  struct row {
    const char *what;
    std::function<void(vec &)> call;
  };
  const row rows[] = {
      {"three per dof",
       [&](vec &W) { asm_normal_derivative_source_term(W, s.mim, s.mf, s.mf, vec(3 * n), s.boundary); }},
      {"no dof", [&](vec &W) { asm_normal_derivative_source_term(W, s.mim, s.mf, empty, vec(1), s.boundary); }},
      {"const, two", [&](vec &W) { asm_normal_derivative_source_term_const(W, s.mim, s.mf, vec(2), s.boundary); }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    vec W(n, 2.0);
    const std::string e = error_of([&] { r.call(W); });
    EXPECT_EQ(e.find("Error in src/procedures/velmor_fourth_order.cc"), 0u) << e;
    EXPECT_EQ(e.substr(e.find('\n') + 1), "invalid rhs vector");
    for (double w : W) EXPECT_EQ(w, 2.0);
  }
}

TEST(AsmFourthOrder, ChecksOfPlateAndNonlinearProcedures) {
  square s(1);
  mesh_fem v2(s.m, 2), v3(s.m, 3);
  v2.set_classical_element(1);
  v3.set_classical_element(1);
  const vec d(s.n(), 1.0);
  constant_term t4({2, 2, 2, 2}), t2({2, 2}), t1({1}), t8({8, 8});
  struct row {
    const char *what;
    std::function<void(rmat &, vec &)> call;
    const char *source, *message;
  };
  const char *wrong = "wrong qdim for the mesh_fem", *qdim1 = "invalid data mesh fem (Qdim=1 required)";
  const row rows[] = {
      {"coupling grad", [&](rmat &M, vec &) { asm_plate_coupling_grad(M, s.mim, s.mf, v3); },
       "mechanics/velmor_linearized_plates", wrong},
      {"coupling curl", [&](rmat &M, vec &) { asm_plate_coupling_curl(M, s.mim, v2, v2); },
       "mechanics/velmor_linearized_plates", wrong},
      // The data space is checked before the spaces.
      {"mixed data", [&](rmat &M, vec &) { asm_mixed_plate_terms_plain(M, M, M, M, s.mim, v2, v2, v2, d); },
       "mechanics/velmor_linearized_plates", qdim1},
      {"mixed spaces", [&](rmat &M, vec &) { asm_mixed_plate_terms_plain(M, M, M, M, s.mim, v2, v2, s.mf, d); },
       "mechanics/velmor_linearized_plates", wrong},
      {"projected data",
       [&](rmat &M, vec &) { asm_mixed_plate_terms_with_projection(M, M, M, M, s.mim, s.mf, v2, v2, d, t8); },
       "mechanics/velmor_linearized_plates", qdim1},
      {"projected spaces",
       [&](rmat &M, vec &) { asm_mixed_plate_terms_with_projection(M, M, M, M, s.mim, v2, v2, s.mf, d, t8); },
       "mechanics/velmor_linearized_plates", wrong},
      // One matrix for the four blocks must hold nb_dof(u3) + nb_dof(theta) rows and columns.
      {"one matrix too small",
       [&](rmat &, vec &) {
         rmat small(3 * s.n() - 1, 3 * s.n());
         asm_mixed_plate_terms_plain(small, s.mim, s.mf, v2, s.mf, d);
       },
       "mechanics/velmor_linearized_plates", "sub matrix too large"},
      {"projected one matrix too small",
       [&](rmat &, vec &) {
         rmat small(3 * s.n(), 3 * s.n() - 1);
         asm_mixed_plate_terms_with_projection(small, s.mim, s.mf, v2, s.mf, d, t8);
       },
       "mechanics/velmor_linearized_plates", "sub matrix too large"},
      {"one matrix, spaces",
       [&](rmat &, vec &) {
         rmat big(4 * s.n(), 4 * s.n());
         asm_mixed_plate_terms_plain(big, s.mim, v2, v2, s.mf, d);
       },
       "mechanics/velmor_linearized_plates", wrong},
      {"kl neumann", [&](rmat &, vec &V) { asm_kl_neumann_term(V, s.mim, s.mf, v2, d, d, s.boundary); },
       "procedures/velmor_fourth_order", qdim1},
      {"hyperelastic Q < N",
       [&](rmat &M, vec &) { asm_nonlinear_elasticity_tangent_with_term(M, s.mim, s.mf, nullptr, t4); },
       "mechanics/velmor_nonlinear_elasticity", wrong},
      {"hyperelastic rhs Q < N",
       [&](rmat &, vec &V) { asm_nonlinear_elasticity_rhs_with_term(V, s.mim, s.mf, nullptr, t2); },
       "mechanics/velmor_nonlinear_elasticity", wrong},
      // Q = 3 on a 2-D mesh passes the hyperelastic check but not the incompressible one.
      {"incompressible Q != N",
       [&](rmat &M, vec &) { asm_nonlinear_incomp_tangent_with_terms(M, M, s.mim, v3, s.mf, d, t2, t2); },
       "mechanics/velmor_nonlinear_elasticity", wrong},
      {"incompressible rhs Q != N",
       [&](rmat &, vec &V) { asm_nonlinear_incomp_rhs_with_terms(V, V, s.mim, v3, s.mf, d, t2, t1); },
       "mechanics/velmor_nonlinear_elasticity", wrong},
      {"plasticity", [&](rmat &M, vec &) { asm_elastoplasticity_tangent(M, s.mim, v3, s.mf, d, d, t4); },
       "mechanics/velmor_plasticity", wrong},
      {"navier-stokes tangent", [&](rmat &M, vec &) { asm_navier_stokes_tangent(M, s.mim, v3, vec(3 * s.n())); },
       "procedures/velmor_Navier_Stokes", wrong},
      {"navier-stokes rhs", [&](rmat &, vec &V) { asm_navier_stokes_rhs(V, s.mim, s.mf, d); }, "procedures/velmor_Navier_Stokes",
       wrong},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    rmat M(3 * s.n(), 3 * s.n());
    vec V(3 * s.n(), 2.0);
    const std::string e = error_of([&] { r.call(M, V); });
    EXPECT_EQ(e.find(std::string("Error in src/") + r.source + ".cc"), 0u) << e;
    EXPECT_EQ(e.substr(e.find('\n') + 1), r.message);
    EXPECT_EQ(M.col(0).nnz(), 0u);
    for (double v : V) EXPECT_EQ(v, 2.0);
  }
  // Q = 3 >= N passes the hyperelastic check: whatever follows is not that message.
  rmat K(3 * s.n(), 3 * s.n());
  constant_term t6({3, 2, 3, 2});
  const std::string e = error_of([&] { asm_nonlinear_elasticity_tangent_with_term(K, s.mim, v3, nullptr, t6); });
  EXPECT_EQ(e.find(wrong), std::string::npos) << e;
}

namespace {
// Tensor terms given by a function of the flat index (first index fastest).
struct tensor_term : nonlinear_elem_term {
  bgeot::multi_index s;
  std::function<double(size_type)> value;
  tensor_term(bgeot::multi_index sz, std::function<double(size_type)> v) : s(std::move(sz)), value(std::move(v)) {}
  const bgeot::multi_index &sizes() const override { return s; }
  void compute(const element_eval_context &, bgeot::base_tensor &t) override {
    for (size_type k = 0; k < t.size(); ++k) t[k] = value(k);
  }
};
double delta(size_type a, size_type b) { return a == b ? 1.0 : 0.0; }
vec nodal_vector(const mesh_fem &mf, const std::function<double(double, double)> &f,
                 const std::function<double(double, double)> &g) {
  vec u(mf.nb_dof());
  for (size_type i = 0; i < u.size(); ++i) {
    const auto p = mf.point_of_dof(i);
    u[i] = (i % 2 == 0 ? f : g)(p[0], p[1]);
  }
  return u;
}
} // namespace

// The nonlinear programs run on terms of constant value, chosen so that each program
// reduces to a linear operator whose result is known.
TEST(AsmNonlinear, ProgramsOnConstantTerms) {
  square s(1);
  mesh_fem v(s.m, 2);
  v.set_classical_element(1);
  const size_type n = v.nb_dof(), nd = s.n();
  const vec one(nd, 1.0);
  const vec xx = nodal_vector(v, [](double x, double) { return x; }, [](double x, double) { return x; });
  const vec yx = nodal_vector(v, [](double, double y) { return y; }, [](double x, double) { return x; });
  const double lambda = 2, mu = 3;
  // The isotropic tensor lambda d_nm d_kl + mu (d_nk d_ml + d_nl d_mk) as the tangent:
  // the linear elasticity matrix.
  tensor_term hooke({2, 2, 2, 2}, [&](size_type f) {
    const size_type a = f % 2, b = f / 2 % 2, c = f / 4 % 2, d = f / 8;
    return lambda * delta(a, b) * delta(c, d) + mu * (delta(a, c) * delta(b, d) + delta(a, d) * delta(b, c));
  });
  rmat E(n, n), K(n, n);
  asm_linear_elasticity_const(E, s.mim, v, vec{lambda}, vec{mu});
  asm_nonlinear_elasticity_tangent_with_term(K, s.mim, v, nullptr, hooke);
  EXPECT_NEAR(form(K, xx, xx), lambda + 3 * mu, 1e-12);
  EXPECT_NEAR(form(K, yx, xx), form(E, yx, xx), 1e-12);
  // A stress S(i, j) = 1 + i + 2 j: R.u is the integral of S : grad u.
  tensor_term stress({2, 2}, [](size_type f) { return 1.0 + double(f); });
  vec R(n, 0.0);
  asm_nonlinear_elasticity_rhs_with_term(R, s.mim, v, nullptr, stress);
  EXPECT_NEAR(dot(R, xx), 1.0 + 2.0, 1e-12);   // S(0,0) + S(1,0)
  EXPECT_NEAR(dot(R, yx), 3.0 + 2.0, 1e-12);   // S(0,1) + S(1,0)

  // Basic nonlinear term of value 2: twice the mass matrix, twice the load of 1.
  tensor_term two({1}, [](size_type) { return 2.0; });
  rmat B(nd, nd), M(nd, nd);
  vec V(nd, 0.0);
  asm_basic_nonlinear_tangent_with_term(B, s.mim, s.mf, two);
  asm_basic_nonlinear_rhs_with_term(V, s.mim, s.mf, two);
  asm_mass_matrix(M, s.mim, s.mf);
  EXPECT_NEAR(form(B, one, one), 2.0, 1e-12);
  EXPECT_NEAR(form(B, one, one), 2 * form(M, one, one), 1e-12);
  EXPECT_NEAR(dot(V, one), 2.0, 1e-12);

  // Incompressibility at F = I: -det F F^-T = -I, 1 - det F = 0, P = 1. B couples -div;
  // the geometric stiffness with the identity is grad u : grad u^T - (div u)^2.
  tensor_term minus_identity({2, 2}, [](size_type f) { return f == 0 || f == 3 ? -1.0 : 0.0; });
  tensor_term identity({2, 2}, [](size_type f) { return f == 0 || f == 3 ? 1.0 : 0.0; });
  tensor_term zero({1}, [](size_type) { return 0.0; });
  rmat Ki(n, n), Bi(n, nd);
  asm_nonlinear_incomp_tangent_with_terms(Ki, Bi, s.mim, v, s.mf, one, minus_identity, identity);
  EXPECT_NEAR(form(Bi, xx, one), -1.0, 1e-12);
  EXPECT_NEAR(form(Ki, xx, xx), 0.0, 1e-12);
  EXPECT_NEAR(form(Ki, yx, yx), 2.0, 1e-12);
  vec RU(n, 0.0), RP(nd, 0.0);
  asm_nonlinear_incomp_rhs_with_terms(RU, RP, s.mim, v, s.mf, one, minus_identity, zero);
  EXPECT_NEAR(dot(RU, xx), -1.0, 1e-12);
  for (double x : RP) EXPECT_EQ(x, 0.0);

  // The elastoplastic program with the identity as projection derivative is linear
  // elasticity again.
  tensor_term unit4({2, 2, 2, 2}, [](size_type f) { return delta(f % 4, f / 4); });
  rmat P(n, n);
  asm_elastoplasticity_tangent(P, s.mim, v, s.mf, vec(nd, lambda), vec(nd, mu), unit4);
  EXPECT_NEAR(form(P, xx, xx), lambda + 3 * mu, 1e-12);
  EXPECT_NEAR(form(P, yx, xx), form(E, yx, xx), 1e-12);
}

TEST(AsmNonlinear, NavierStokesOnAnAffineVelocity) {
  square s(2);
  mesh_fem v(s.m, 2);
  v.set_classical_element(2);
  const size_type n = v.nb_dof();
  const vec e1 = nodal_vector(v, [](double, double) { return 1.0; }, [](double, double) { return 0.0; });
  const vec ux = nodal_vector(v, [](double x, double) { return x; }, [](double, double) { return 0.0; });
  // u = (x, 0): u_k grad u_k = (x, 0) and (div u) u / 2 = (x / 2, 0); against (1, 0): 3/4.
  vec R(n, 0.0);
  asm_navier_stokes_rhs(R, s.mim, v, ux);
  EXPECT_NEAR(dot(R, e1), 0.75, 1e-12);
  // The tangent is the residual's derivative at u = (x, 0), rows a and columns b:
  // (b.grad) u . a + (u.grad b) . a + (div u) a.b / 2 + (div b) (u.a) / 2.
  rmat K(n, n);
  asm_navier_stokes_tangent(K, s.mim, v, ux);
  EXPECT_NEAR(form(K, e1, e1), 1.5, 1e-12);
  EXPECT_NEAR(form(K, ux, e1), 0.75, 1e-12);
  EXPECT_NEAR(form(K, e1, ux), 1.5, 1e-12);
}

TEST(AsmPlates, CouplingsCrossTermAndMixedBlocks) {
  square s(1);
  mesh_fem th(s.m, 2);
  th.set_classical_element(1);
  const size_type a = s.n(), b = th.nb_dof();
  const vec one(a, 1.0), x = s.nodal([](double u, double) { return u; }), y = s.nodal([](double, double v) { return v; });
  const vec e1 = nodal_vector(th, [](double, double) { return 1.0; }, [](double, double) { return 0.0; });
  const vec x2 = nodal_vector(th, [](double, double) { return 0.0; }, [](double u, double) { return u; });
  const vec rot = nodal_vector(th, [](double, double y) { return -y; }, [](double u, double) { return u; });
  // grad x . (1, 0) and curl y . (1, 0) integrate to the area, curl x . (0, x) to minus
  // half of it; the curl of a constant is zero whatever theta is on the boundary.
  rmat G(a, b), R(a, b);
  asm_plate_coupling_grad(G, s.mim, s.mf, th);
  asm_plate_coupling_curl(R, s.mim, s.mf, th);
  EXPECT_NEAR(form(G, x, e1), 1.0, 1e-13);
  EXPECT_NEAR(form(R, y, e1), 1.0, 1e-13);
  EXPECT_NEAR(form(R, x, x2), -0.5, 1e-13);
  EXPECT_NEAR(form(R, one, rot), 0.0, 1e-13);
  // n x theta for theta = (-y, x) is x.n: twice the area over the boundary.
  vec C(b, 0.0);
  asm_normal_cross_term(C, s.mim, th, s.boundary);
  EXPECT_NEAR(dot(C, rot), 2.0, 1e-13);

  // The plain mixed blocks with mu = 2; K21 is K12 transposed; one matrix holds the four.
  rmat K11(a, a), K12(a, b), K21(b, a), K22(b, b), RM(a + b, a + b);
  const vec mu(a, 2.0);
  asm_mixed_plate_terms_plain(K11, K12, K21, K22, s.mim, s.mf, th, s.mf, mu);
  asm_mixed_plate_terms_plain(RM, s.mim, s.mf, th, s.mf, mu);
  EXPECT_NEAR(form(K11, x, x), 2.0, 1e-13);
  EXPECT_NEAR(form(K12, x, e1), 2.0, 1e-13);
  EXPECT_NEAR(form(K22, e1, e1), 2.0, 1e-13);
  for (size_type i = 0; i < a; ++i)
    for (size_type j = 0; j < b; ++j) {
      EXPECT_EQ(K21.read(j, i), K12.read(i, j));
      EXPECT_EQ(RM.read(i, a + j), K12.read(i, j));
      EXPECT_EQ(RM.read(a + j, i), K21.read(j, i));
    }
  for (size_type i = 0; i < b; ++i)
    for (size_type j = 0; j < b; ++j) EXPECT_EQ(RM.read(a + i, a + j), K22.read(i, j));
}

TEST(AsmPlates, ProjectedMixedBlocksInOneMatrix) {
  // Four-node quadrilaterals, a skewed one among them (the projection follows the edges),
  // and mu varying per convex.
  mesh m;
  const auto at = [](size_type i, size_type j) {
    return i == 1 && j == 1 ? base_node{0.6, 0.45} : base_node{0.5 * double(i), 0.5 * double(j)};
  };
  for (size_type i = 0; i < 2; ++i)
    for (size_type j = 0; j < 2; ++j)
      m.add_convex_by_points(bgeot::parallelepiped_geotrans(2, 1),
                             std::vector<base_node>{at(i, j), at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)});
  mesh_fem u3(m), th(m, 2), md(m);
  u3.set_classical_element(1);
  th.set_classical_element(1);
  md.set_classical_discontinuous_element(0);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name("IM_GAUSS_PARALLELEPIPED(2,4)"));
  const size_type a = u3.nb_dof(), b = th.nb_dof();
  vec mu(md.nb_dof());
  for (size_type i = 0; i < mu.size(); ++i) mu[i] = 1.0 + 0.5 * double(i);
  mitc4_projection_term projection;
  rmat K11(a, a), K12(a, b), K21(b, a), K22(b, b);
  asm_mixed_plate_terms_with_projection(K11, K12, K21, K22, mim, u3, th, md, mu, projection);
  // One row and column more than the blocks need: they stay empty.
  rmat RM(a + b + 1, a + b + 1);
  asm_mixed_plate_terms_with_projection(RM, mim, u3, th, md, mu, projection);
  double largest = 0;
  for (size_type i = 0; i < a + b; ++i)
    for (size_type j = 0; j < a + b; ++j) {
      const bool r3 = i < a, c3 = j < a;
      const double expected = r3 && c3 ? K11.read(i, j)
                              : r3     ? K12.read(i, j - a)
                              : c3     ? K21.read(i - a, j)
                                       : K22.read(i - a, j - a);
      EXPECT_NEAR(RM.read(i, j), expected, 1e-12) << i << ", " << j;
      largest = std::max(largest, std::abs(expected));
    }
  EXPECT_GT(largest, 0.1);
  for (size_type k = 0; k <= a + b; ++k) {
    EXPECT_EQ(RM.read(a + b, k), 0.0);
    EXPECT_EQ(RM.read(k, a + b), 0.0);
  }
  // The projection changes the coupling: K21 holds K12 transposed and differs from the
  // plain coupling.
  rmat P11(a, a), P12(a, b), P21(b, a), P22(b, b);
  asm_mixed_plate_terms_plain(P11, P12, P21, P22, mim, u3, th, md, mu);
  double coupling_change = 0;
  for (size_type i = 0; i < a; ++i)
    for (size_type j = 0; j < b; ++j) {
      EXPECT_NEAR(K21.read(j, i), K12.read(i, j), 1e-12);
      coupling_change = std::max(coupling_change, std::abs(K12.read(i, j) - P12.read(i, j)));
    }
  EXPECT_GT(coupling_change, 1e-3);
}

TEST(AsmFourthOrder, NormalDerivativeSourceOnVectorSpaces) {
  square s(1);
  mesh_fem v(s.m, 2);
  v.set_classical_element(1);
  const size_type nd = s.n(), n = v.nb_dof();
  const vec ux = nodal_vector(v, [](double x, double) { return x; }, [](double, double) { return 0.0; });
  // F = (x, 0) per data dof (q values), then x times the identity in its two last
  // indices (q x N x N values): both give the integral of x d(x)/dn = the area.
  vec F2(2 * nd, 0.0), F8(8 * nd, 0.0);
  for (size_type i = 0; i < nd; ++i) {
    const double x = s.mf.point_of_dof(i)[0];
    F2[2 * i] = x;
    F8[8 * i] = F8[8 * i + 6] = x;  // (i = 0, l = m = 0) and (i = 0, l = m = 1)
  }
  vec V2(n, 0.0), V8(n, 0.0);
  asm_normal_derivative_source_term(V2, s.mim, v, s.mf, F2, s.boundary);
  asm_normal_derivative_source_term(V8, s.mim, v, s.mf, F8, s.boundary);
  EXPECT_NEAR(dot(V2, ux), 1.0, 1e-13);
  EXPECT_NEAR(dot(V8, ux), 1.0, 1e-13);
  vec W(n, 0.0);
  const std::string e =
      error_of([&] { asm_normal_derivative_source_term(W, s.mim, v, s.mf, vec(4 * nd), s.boundary); });
  EXPECT_EQ(message_part(e), "invalid rhs vector");
}
