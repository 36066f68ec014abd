/*
 * Assembles fourth-order, plate, elasticity, plasticity and Navier-Stokes terms on the unit square
 * and checks them in two ways. Where the integral is known by hand, the assembled matrix or vector
 * is contracted with the nodal values of a polynomial and compared with that number. Where the
 * arguments do not fit, a table of calls is run one by one, and each call must report the expected
 * source file and message and leave its prefilled outputs as they were. The nonlinear term of
 * constant value only supplies tensor sizes to the calls that take one.
 */
#include <gtest/gtest.h>

#include <functional>

#include "bgeot_test_util.h"
#include "velmor/bgeot_tensor.h"
#include "velmor/velmor_Navier_Stokes.h"
#include "velmor/velmor_asm_outputs.h"
#include "velmor/velmor_fourth_order.h"
#include "velmor/velmor_integration.h"
#include "velmor/velmor_linearized_plates.h"
#include "velmor/velmor_mat_elem_type.h"
#include "velmor/velmor_mesh_fem.h"
#include "velmor/velmor_mesh_im.h"
#include "velmor/velmor_nonlinear_elasticity.h"
#include "velmor/velmor_plasticity.h"
#include "velmor_assembling_test_util.h"

using namespace velmor;

using namespace asm_test;

namespace {

// A term of fixed sizes and constant value, to stand for the terms of the bricks.
struct constant_term : nonlinear_elem_term {
  // Held as a member because sizes() returns a reference, which must stay valid as long as the
  // term does.
  bgeot::multi_index s;
  explicit constant_term(bgeot::multi_index sz) : s(std::move(sz)) {}
  const bgeot::multi_index &sizes() const override { return s; }
  // Ignores the element context and overwrites the entries of t without resizing it, so t must
  // arrive with its sizes already set.
  void compute(const element_eval_context &, bgeot::base_tensor &t) override {
    for (double &x : t) x = 1.0;
  }
};

} // namespace

TEST(AsmFourthOrder, BilaplacianAndPlateOperatorOnQuadratics) {
  square s(2);
  const size_type n = s.n();
  // The two quadratics separate the terms: x^2 has Hessian [[2,0],[0,0]] and laplacian 2, while xy
  // has Hessian [[0,1],[1,0]] and laplacian 0.
  const vec xx = s.nodal([](double x, double) { return x * x; }), xy = s.nodal([](double x, double y) { return x * y; });
  const vec one(n, 1.0), nu(n, 0.3);
  rmat B(n, n), Bc(n, n), KL(n, n), KLc(n, n);
  asm_bilaplacian(B, s.mim, s.mf, s.mf, one);
  asm_bilaplacian_const(Bc, s.mim, s.mf, vec{1.0});
  EXPECT_NEAR(form(B, xx, xx), 4.0, 1e-11);  // (laplacian of x^2)^2 = 4 over the unit square
  EXPECT_NEAR(form(Bc, xx, xx), 4.0, 1e-11);
  EXPECT_NEAR(form(B, xy, xy), 0.0, 1e-11);
  // (1 - nu) |Hess u|^2 + nu (laplacian u)^2.
  asm_bilaplacian_kl(KL, s.mim, s.mf, s.mf, one, nu);
  // The _const forms take one value for the whole mesh, in vectors of length 1, where the others
  // take a value per dof of a data space.
  asm_bilaplacian_kl_const(KLc, s.mim, s.mf, vec{1.0}, vec{0.3});
  // For x^2 both parts equal 4, so 0.7 * 4 + 0.3 * 4 = 4 whatever nu is; only the xy checks below
  // depend on nu.
  EXPECT_NEAR(form(KL, xx, xx), 4.0, 1e-11);
  // |Hess xy|^2 = 1 + 1 = 2 and the laplacian part vanishes, which leaves 1.4.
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
  // Only the side x = 1 contributes: there x = 1 and dx/dn = 1. On x = 0 the factor x is zero, and
  // on the horizontal sides dx/dn is.
  EXPECT_NEAR(dot(V, x), 1.0, 1e-13);
  EXPECT_NEAR(dot(V, one), 0.0, 1e-13);
  // Four values per dof: the matrix F contracted with n twice; F = identity gives dx/dn.
  vec F4(4 * n, 0.0), V4(n, 0.0), Vc(n, 0.0);
  // Entries 0 and 3 of each group of four are the diagonal, so F is x times the identity and n.F.n
  // = x. The result must then match the one-value layout above.
  for (size_type i = 0; i < n; ++i) F4[4 * i] = F4[4 * i + 3] = x[i];
  asm_normal_derivative_source_term(V4, s.mim, s.mf, s.mf, F4, s.boundary);
  EXPECT_NEAR(dot(V4, x), 1.0, 1e-13);
  asm_normal_derivative_source_term_const(Vc, s.mim, s.mf, vec{1.0}, s.boundary);
  // With a constant load the sides x = 1 and x = 0 give +1 and -1, which cancel.
  EXPECT_NEAR(dot(Vc, x), 0.0, 1e-13);

  // Layouts matching none, and a data space without dofs, are refused before any write.
  mesh_fem empty(s.m);
  struct row {
    const char *what;
    std::function<void(vec &)> call;
  };
  const row rows[] = {
      {"three per dof", [&](vec &W) { asm_normal_derivative_source_term(W, s.mim, s.mf, s.mf, vec(3 * n), s.boundary); }},
      {"no dof", [&](vec &W) { asm_normal_derivative_source_term(W, s.mim, s.mf, empty, vec(1), s.boundary); }},
      {"const, two", [&](vec &W) { asm_normal_derivative_source_term_const(W, s.mim, s.mf, vec(2), s.boundary); }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // The fill value 2.0 is neither zero nor a likely load, so even a clearing of the vector
    // before the refusal would show.
    vec W(n, 2.0);
    const std::string e = error_of([&] { r.call(W); });
    EXPECT_EQ(e.find("Error in src/velmor_fourth_order.cc"), 0u) << e;
    // The first line of the message holds the location and the rest holds the text, hence the cut
    // after the first newline.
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
  // The sizes follow the 2-D mesh: four indexes for tangent terms, two for right-hand sides.
  constant_term t4({2, 2, 2, 2}), t2({2, 2}), t1({1}), t8({8, 8});
  struct row {
    const char *what;
    // Every call receives both a matrix and a vector and uses what it needs, so one loop can serve
    // procedures with different outputs.
    std::function<void(rmat &, vec &)> call;
    const char *source, *message;
  };
  const char *wrong = "wrong qdim for the mesh_fem", *qdim1 = "invalid data mesh fem (Qdim=1 required)";
  const row rows[] = {
      {"coupling grad", [&](rmat &M, vec &) { asm_plate_coupling_grad(M, s.mim, s.mf, v3); },
       "velmor_linearized_plates", wrong},
      {"coupling rot", [&](rmat &M, vec &) { asm_plate_coupling_rot(M, s.mim, v2, v2); }, "velmor_linearized_plates",
       wrong},
      // The data space is checked before the spaces.
      {"mixed data", [&](rmat &M, vec &) { asm_mixed_plate_terms_plain(M, M, M, M, s.mim, v2, v2, v2, d); },
       "velmor_linearized_plates", qdim1},
      {"mixed spaces", [&](rmat &M, vec &) { asm_mixed_plate_terms_plain(M, M, M, M, s.mim, v2, v2, s.mf, d); },
       "velmor_linearized_plates", wrong},
      {"projected data",
       [&](rmat &M, vec &) { asm_mixed_plate_terms_with_projection(M, M, M, M, s.mim, s.mf, v2, v2, d, t8); },
       "velmor_linearized_plates", qdim1},
      {"projected spaces",
       [&](rmat &M, vec &) { asm_mixed_plate_terms_with_projection(M, M, M, M, s.mim, v2, v2, s.mf, d, t8); },
       "velmor_linearized_plates", wrong},
      // One matrix for the four blocks must hold nb_dof(u3) + nb_dof(theta) rows and columns.
      {"one matrix too small",
       [&](rmat &, vec &) {
         // The blocks need n + 2n = 3n rows and columns; this matrix is one row short while its
         // columns fit.
         rmat small(3 * s.n() - 1, 3 * s.n());
         asm_mixed_plate_terms_plain(small, s.mim, s.mf, v2, s.mf, d);
       },
       "velmor_linearized_plates", "sub matrix too large"},
      {"one matrix, spaces",
       [&](rmat &, vec &) {
         // Two spaces of 2n dofs need 4n, which this matrix has, so the refusal can only come from
         // the qdim of the spaces.
         rmat big(4 * s.n(), 4 * s.n());
         asm_mixed_plate_terms_plain(big, s.mim, v2, v2, s.mf, d);
       },
       "velmor_linearized_plates", wrong},
      {"kl neumann", [&](rmat &, vec &V) { asm_kl_neumann_term(V, s.mim, s.mf, v2, d, d, s.boundary); },
       "velmor_fourth_order", qdim1},
      {"hyperelastic Q < N",
       [&](rmat &M, vec &) { asm_nonlinear_elasticity_tangent_with_term(M, s.mim, s.mf, nullptr, t4); },
       "velmor_nonlinear_elasticity", wrong},
      {"hyperelastic rhs Q < N",
       [&](rmat &, vec &V) { asm_nonlinear_elasticity_rhs_with_term(V, s.mim, s.mf, nullptr, t2); },
       "velmor_nonlinear_elasticity", wrong},
      // Q = 3 on a 2-D mesh passes the hyperelastic check but not the incompressible one.
      {"incompressible Q != N",
       [&](rmat &M, vec &) { asm_nonlinear_incomp_tangent_with_terms(M, M, s.mim, v3, s.mf, d, t2, t2); },
       "velmor_nonlinear_elasticity", wrong},
      {"incompressible rhs Q != N",
       [&](rmat &, vec &V) { asm_nonlinear_incomp_rhs_with_terms(V, V, s.mim, v3, s.mf, d, t2, t1); },
       "velmor_nonlinear_elasticity", wrong},
      {"plasticity", [&](rmat &M, vec &) { asm_elastoplasticity_tangent(M, s.mim, v3, s.mf, d, d, t4); },
       "velmor_plasticity", wrong},
      {"navier-stokes tangent", [&](rmat &M, vec &) { asm_navier_stokes_tangent(M, s.mim, v3, vec(3 * s.n())); },
       "velmor_Navier_Stokes", wrong},
      {"navier-stokes rhs", [&](rmat &, vec &V) { asm_navier_stokes_rhs(V, s.mim, s.mf, d); }, "velmor_Navier_Stokes",
       wrong},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // Fresh outputs for each row keep one call from affecting the next; 3n entries match the
    // largest space used, v3.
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
  // Sizes (Q, N, Q, N) with Q = 3 and N = 2, to agree with v3 on this mesh.
  constant_term t6({3, 2, 3, 2});
  const std::string e = error_of([&] { asm_nonlinear_elasticity_tangent_with_term(K, s.mim, v3, nullptr, t6); });
  EXPECT_EQ(e.find(wrong), std::string::npos) << e;
}
