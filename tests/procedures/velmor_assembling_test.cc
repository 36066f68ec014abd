/*
 * Tests the finite element assembly procedures (mass, stiffness, elasticity, Stokes, Helmholtz,
 * source and Dirichlet terms) mainly by multiplying assembled matrices with nodal vectors of
 * simple fields and comparing the products with integrals worked out by hand. The fields are
 * affine, so the degree-one and degree-two spaces hold them exactly and the tolerances cover
 * round-off alone. Further tests pin the error messages, the texts of the assembly programs, and
 * the agreement of the direct simplex shortcuts with those programs. The procedures add into
 * outputs passed by reference, so an expected value holds only for an output that started empty or
 * zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <sstream>

#include "bgeot_test_util.h"
#include "assembly/velmor_asm_compressed.h"
#include "assembly/velmor_asm_simplex_terms.h"
#include "assembly/velmor_asm_outputs.h"
#include "lavo/lavo_compressed.h"
#include "mesh/velmor_regular_meshes.h"
#include "procedures/velmor_assembling_impl.h"
#include "procedures/velmor_assembling.h"
#include "integration/velmor_integration.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "velmor_assembling_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;

using namespace asm_test;

namespace {

// Counts the stored entries column by column. The tests use it to show that a call wrote nothing:
// 0 for a fresh matrix, 1 for a matrix seeded with a single value.
size_type nnz(const rmat &K) {
  size_type n = 0;
  for (size_type j = 0; j < K.ncols(); ++j) n += K.col(j).nnz();
  return n;
}

} // namespace

// For nodal vectors u and v of two functions in the space, dot(u, M v) is the integral of their
// product over the unit square. That gives the three mass checks below: 1 for the area, 1/3 for x
// * x and 1/4 for x * y, on degree one and then degree two.
TEST(AsmProcedures, MassAndStiffnessAgainstIntegrals) {
  for (short_type k : {1, 2}) {
    SCOPED_TRACE(k);
    square s(k);
    const vec one = s.nodal([](double, double) { return 1.0; }), x = s.nodal([](double a, double) { return a; }),
              y = s.nodal([](double, double b) { return b; });
    rmat M(s.n(), s.n());
    asm_mass_matrix(M, s.mim, s.mf);
    EXPECT_NEAR(dot(one, times(M, one)), 1.0, 1e-13);
    EXPECT_NEAR(dot(x, times(M, x)), 1.0 / 3, 1e-13);
    EXPECT_NEAR(dot(x, times(M, y)), 1.0 / 4, 1e-13);
    // Two spaces: the same matrix when both are mf.
    rmat M2(s.n(), s.n());
    asm_mass_matrix_two_fems(M2, s.mim, s.mf, s.mf);
    EXPECT_NEAR(dot(x, times(M2, y)), 1.0 / 4, 1e-13);

    // A coefficient a = 1 on mf is the unit Laplacian; a = 2 + x is checked on x'Kx.
    rmat K(s.n(), s.n()), K1(s.n(), s.n()), Ka(s.n(), s.n());
    // The coefficient is itself a nodal vector on a mesh_fem, here the same space as the unknown.
    // The gradient of x is (1, 0), so x'Kx is the area, 1, with the coefficient given as with the
    // unit program.
    asm_laplacian(K, s.mim, s.mf, s.mf, one);
    asm_laplacian_unit(K1, s.mim, s.mf);
    EXPECT_NEAR(dot(x, times(K, x)), 1.0, 1e-13);
    EXPECT_NEAR(dot(x, times(K1, x)), 1.0, 1e-13);
    // A constant has zero gradient, so K times the vector of ones must vanish in each component.
    // This catches errors in single rows that the one number x'Kx could hide.
    for (double v : times(K, one)) EXPECT_NEAR(v, 0.0, 1e-13);
    vec a(s.n());
    // Adding 2 to the nodal values of x gives the nodal values of 2 + x, again affine and so
    // represented without interpolation error.
    for (size_type i = 0; i < s.n(); ++i) a[i] = 2 + x[i];
    asm_laplacian(Ka, s.mim, s.mf, s.mf, a);
    // The gradient of y also has length one, so only the coefficient remains under the integral: 2
    // + 1/2 = 2.5.
    EXPECT_NEAR(dot(y, times(Ka, y)), 2.5, 1e-12);  // integral of 2 + x

    // The density F = 3 gives 3 M.
    rmat MF(s.n(), s.n());
    asm_mass_matrix_with_coeff(MF, s.mim, s.mf, s.mf, vec(s.n(), 3.0));
    EXPECT_NEAR(dot(x, times(MF, y)), 3.0 / 4, 1e-13);

    // Every procedure adds: a second call doubles.
    asm_mass_matrix(M, s.mim, s.mf);
    // M still holds the first result, whose total is the area 1. A procedure that overwrote its
    // output would leave 1 here instead of 2.
    EXPECT_NEAR(dot(one, times(M, one)), 2.0, 1e-13);
  }
}

// Compares whole vectors rather than single integrals: the Helmholtz and source results must equal
// combinations of products with M and K, which the mass and Laplacian procedures build separately.
TEST(AsmProcedures, HelmholtzAndSourcesRealAndComplex) {
  square s(2);
  const size_type n = s.n();
  const vec x = s.nodal([](double a, double) { return a; }), y = s.nodal([](double, double b) { return b; });
  rmat M(n, n), K(n, n);
  asm_mass_matrix(M, s.mim, s.mf);
  asm_laplacian_unit(K, s.mim, s.mf);
  // These four products are the reference for the rest of the test. They have to be taken from
  // real M and K before the complex cases, which are checked part by part against them.
  const vec Mx = times(M, x), Kx = times(K, x), My = times(M, y), Ky = times(K, y);

  // Real k^2 = 7: 7M - K; complex k^2 = 7 + 3i: the imaginary part is 3M.
  rmat H(n, n);
  asm_helmholtz(H, s.mim, s.mf, s.mf, vec(n, 7.0));
  const vec Hx = times(H, x);
  // The Helmholtz matrix is k^2 times the mass minus the stiffness, so the gradient term enters
  // with a minus sign.
  for (size_type i = 0; i < n; ++i) EXPECT_NEAR(Hx[i], 7 * Mx[i] - Kx[i], 1e-12);
  cmat Hc(n, n);
  asm_helmholtz(Hc, s.mim, s.mf, s.mf, cvec(n, cplx(7, 3)));
  cmat Hk(n, n);
  // The constant form takes a vector holding one value and no data space, where the call before it
  // takes one value per data dof. Both describe the same k^2, so their products must coincide.
  asm_helmholtz_const(Hk, s.mim, s.mf, cvec(1, cplx(7, 3)));
  cvec yc(y.begin(), y.end());
  const cvec Hy = times(Hc, yc), Hky = times(Hk, yc);
  for (size_type i = 0; i < n; ++i) {
    EXPECT_NEAR(Hy[i].real(), 7 * My[i] - Ky[i], 1e-12);
    // The stiffness is real and belongs to the real part alone: (7 + 3i) M - K has the imaginary
    // part 3 M, with no trace of K.
    EXPECT_NEAR(Hy[i].imag(), 3 * My[i], 1e-12);
    // The modulus of the difference covers the real and the imaginary part in one check.
    EXPECT_NEAR(std::abs(Hky[i] - Hy[i]), 0.0, 1e-12);
  }

  // Sources: V = M F on a space, constant F = 2 gives M times 2; complex F = the two
  // real calls on its parts.
  vec V(n, 0.0), Vc(n, 0.0);
  asm_source_term(V, s.mim, s.mf, s.mf, x);
  // For a scalar unknown the constant data is a vector of length one. Base functions of the space
  // add up to one, so the constant 2 is the nodal vector filled with 2 and the result must be M
  // times that vector.
  asm_source_term_const(Vc, s.mim, s.mf, vec(1, 2.0));
  const vec M2 = times(M, vec(n, 2.0));
  for (size_type i = 0; i < n; ++i) {
    EXPECT_NEAR(V[i], Mx[i], 1e-13);
    EXPECT_NEAR(Vc[i], M2[i], 1e-13);
  }
  cvec F(n), W(n, 0.0);
  // The parts get different functions and opposite signs, x and -y, so exchanging the two parts or
  // losing a sign would be noticed.
  for (size_type i = 0; i < n; ++i) F[i] = cplx(x[i], -y[i]);
  asm_source_term(W, s.mim, s.mf, s.mf, F);
  for (size_type i = 0; i < n; ++i) {
    EXPECT_NEAR(W[i].real(), Mx[i], 1e-13);
    EXPECT_NEAR(W[i].imag(), -My[i], 1e-13);
  }

  // On the boundary: the source of 1 integrates to the perimeter, the Q u term with
  // Q = 1 gives the boundary mass, the flux (1, 0).n of the normal source cancels.
  vec B(n, 0.0), Nf(n, 0.0), Nc(n, 0.0), one(n, 1.0);
  asm_source_term(B, s.mim, s.mf, s.mf, one, s.boundary);
  // Multiplying by the vector of ones adds up the entries of B, and because the base functions sum
  // to one this is the integral of 1 over the four sides, 4.
  EXPECT_NEAR(dot(B, one), 4.0, 1e-13);
  rmat Q(n, n);
  asm_qu_term(Q, s.mim, s.mf, s.mf, one, s.boundary);
  EXPECT_NEAR(dot(one, times(Q, one)), 4.0, 1e-13);
  // Vector data on a scalar space is interleaved: component k of data dof i sits at 2 * i + k,
  // which makes the vector twice as long as the space.
  vec flux(2 * n);
  for (size_type i = 0; i < n; ++i) flux[2 * i] = 1.0, flux[2 * i + 1] = 0.0;
  asm_normal_source_term(Nf, s.mim, s.mf, s.mf, flux, s.boundary);
  asm_normal_source_term_const(Nc, s.mim, s.mf, vec{1.0, 0.0}, s.boundary);
  // On the side x = 1 the product (1, 0).n is 1, on x = 0 it is -1, and on the other two sides it
  // is 0, so the total is 1 - 1 = 0.
  EXPECT_NEAR(dot(Nf, one), 0.0, 1e-13);
  // The integral of x (1, 0).n over the boundary is the area.
  EXPECT_NEAR(dot(Nf, x), 1.0, 1e-13);
  // Weighting with x removes the side x = 0, where the factor is zero, and keeps the side x = 1,
  // which gives 1. A zero here would mean that the normal was ignored or that nothing was
  // assembled.
  EXPECT_NEAR(dot(Nc, x), 1.0, 1e-13);
}

// The symmetry test compares values exactly, with no tolerance, and looks at blocks one by one.
TEST(AsmProcedures, BlockSymmetry) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double a = 0.1 + 0.2, b = 0.3;  // differ in the last bit
  // The vector q holds n square blocks of b * b values, one block after the other; symmetric is
  // the expected answer.
  struct row {
    vec q;
    size_type b, n;
    bool symmetric;
  };
  // The first row is the blocks 1 2 2 1 and 5 3 3 5. The second ends in 5 3 4 5, so one bad block
  // among good ones must be enough for false. A nan off the diagonal differs from itself and
  // fails, while on the diagonal it has no partner and passes. With no blocks, or with blocks of
  // one value, there is nothing to compare and the answer is true.
  const row rows[] = {
      {{1, 2, 2, 1, 5, 3, 3, 5}, 2, 2, true},  {{1, 2, 2, 1, 5, 3, 4, 5}, 2, 2, false},
      {{1, a, b, 1}, 2, 1, false},             {{1, nan, nan, 1}, 2, 1, false},
      {{nan, 2, 2, nan}, 2, 1, true},          {{}, 2, 0, true},
      {{1, 2, 3}, 1, 3, true},                 {{1, 2, 3, 2, 5, 6, 3, 6, 9}, 3, 1, true},
      {{1, 2, 3, 2, 5, 6, 3, 7, 9}, 3, 1, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.q.size());
    EXPECT_EQ(is_block_symmetric(r.q, r.b, r.n), r.symmetric);
  }
  // Complex: both parts must agree.
  EXPECT_TRUE(is_block_symmetric(cvec{1, cplx(2, 1), cplx(2, 1), 1}, 2, 1));
  // The off-diagonal pair here is conjugate. The block is Hermitian but not equal to its plain
  // transpose, and it is the transpose that counts.
  EXPECT_FALSE(is_block_symmetric(cvec{1, cplx(2, 1), cplx(2, -1), 1}, 2, 1));
  // Never past the data.
  EXPECT_NE(message_of([] { is_block_symmetric(vec{1, 2, 2, 1}, 2, 2); }).find("out of range"), std::string::npos);
}

// Each row makes one call with a space of the wrong Qdim. The call must fail with the exact
// message, and it must do so before touching an output that the caller may already have filled by
// earlier calls.
TEST(AsmProcedures, ChecksComeFirstAndLeaveOutputsUntouched) {
  square s(1);
  // The mesh is two-dimensional, so v2 is a proper displacement space and v3 is not. As data
  // spaces both break the rule that coefficients live on a space of Qdim 1.
  mesh_fem v2(s.m, 2), v3(s.m, 3);
  v2.set_classical_element(1);
  v3.set_classical_element(1);
  const size_type n = s.n(), n2 = v2.nb_dof(), n3 = v3.nb_dof();
  const vec d(n, 1.0), d2(n2, 1.0);
  const std::string qdim1 = "invalid data mesh fem (Qdim=1 required)", qdimN = "wrong qdim for the mesh_fem";
  struct row {
    const char *what;
    // Takes both a matrix and a vector so that all the procedures fit one table; each lambda
    // leaves unnamed the output it does not need.
    std::function<void(rmat &, vec &)> call;
    std::string message;
  };
  // The two source rows cover both ways to break the rule: a scalar unknown with two-component
  // data, and a three-component unknown with two-component data. In neither case is the data's
  // Qdim 1 or that of the unknown.
  const row rows[] = {
      {"laplacian", [&](rmat &M, vec &) { asm_laplacian(M, s.mim, s.mf, v2, d2); }, qdim1},
      {"vector laplacian", [&](rmat &M, vec &) { asm_vector_laplacian(M, s.mim, v2, v2, d2); }, qdim1},
      // The data space is checked before the displacement's qdim.
      {"elasticity data", [&](rmat &M, vec &) { asm_linear_elasticity(M, s.mim, v3, v2, d2, d2); }, qdim1},
      {"elasticity qdim", [&](rmat &M, vec &) { asm_linear_elasticity(M, s.mim, v3, s.mf, d, d); }, qdimN},
      {"elasticity const", [&](rmat &M, vec &) { asm_linear_elasticity_const(M, s.mim, s.mf, d, d); }, qdimN},
      {"incompressibility", [&](rmat &M, vec &) { asm_linear_incompressibility(M, s.mim, v2, v2); }, qdim1},
      {"stokes", [&](rmat &M, vec &) { asm_stokes(M, M, s.mim, v2, s.mf, v2, d2); }, qdim1},
      {"qu term", [&](rmat &M, vec &) { asm_qu_term(M, s.mim, v2, v2, d2, s.boundary); }, qdim1},
      {"source", [&](rmat &, vec &V) { asm_source_term(V, s.mim, s.mf, v2, d2); },
       "invalid data mesh fem (same Qdim or Qdim=1 required)"},
      {"source 3/2", [&](rmat &, vec &V) { asm_source_term(V, s.mim, v3, v2, d2); },
       "invalid data mesh fem (same Qdim or Qdim=1 required)"},
      {"normal source", [&](rmat &, vec &V) { asm_normal_source_term(V, s.mim, s.mf, v2, d2, s.boundary); },
       "invalid data mesh_fem (same Qdim or Qdim=1 required)"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // Sized for the larger of the two vector spaces, and seeded with 5 so that adding to, clearing
    // or overwriting the outputs would be seen afterwards.
    rmat M(std::max(n2, n3), std::max(n2, n3));
    M.write(0, 0, 5.0);
    vec V(std::max(n2, n3), 5.0);
    const std::string msg = error_of([&] { r.call(M, V); });
    // A find result of 0 means that the message starts with this text. The line number that
    // follows is left open, so moving code within that source file does not break the test.
    EXPECT_EQ(msg.find("Error in src/procedures/velmor_assembling.cc, line "), 0u) << msg;
    EXPECT_EQ(message_part(msg), r.message);
    // One stored entry is the seed itself. Together with its unchanged value this shows that the
    // matrix is as it was before the call.
    EXPECT_EQ(nnz(M), 1u);
    EXPECT_EQ(M.read(0, 0), 5.0);
    for (double v : V) EXPECT_EQ(v, 5.0);
  }
}

// With one and the same space for the unknown, h and r, the weak constraints reduce to one
// equation per boundary dof, H(i, i) u_i = R_i with h and r taken at the node.
TEST(AsmDirichlet, GeneralizedWithSimplificationGivesNodalRows) {
  for (short_type k : {1, 2}) {
    SCOPED_TRACE(k);
    square s(k);
    const size_type n = s.n();
    // Picks the rows that must carry a constraint; the remaining rows are expected to be empty up
    // to round-off.
    const dal::bit_vector on = s.mf.dofs_on_region(s.boundary);
    // Gives distinct weights to x and y, so a value taken from a wrong node, for instance one with
    // the coordinates swapped, usually differs: (1, 0) gives 2 and (0, 1) gives 3.
    const vec r = s.nodal([](double a, double b) { return 1 + a + 2 * b; });
    rmat H(n, n);
    vec R(n, 0.0);
    // The same s.mf object is passed three times, for the unknown, for h and for r. The next test
    // shows that an equal but distinct object for r is enough to prevent the simplification.
    asm_generalized_dirichlet_constraints(H, R, s.mim, s.mf, s.mf, s.mf, vec(n, 1.0), r, s.boundary);
    for (size_type i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      if (on.is_in(i)) {
        // Equality is exact here, unlike for the rows away from the boundary: a simplified row
        // holds the nodal data itself and not the quotient of two integrals.
        EXPECT_EQ(R[i], r[i]);
        for (size_type j = 0; j < n; ++j) EXPECT_EQ(H.read(i, j), i == j ? 1.0 : 0.0);
      } else {
        // Rows away from the boundary keep only the round-off of base functions that
        // vanish on the boundary faces.
        EXPECT_NEAR(R[i], 0.0, 1e-15);
        for (size_type j = 0; j < n; ++j) EXPECT_NEAR(H.read(i, j), 0.0, 1e-15);
      }
    }

    // h = 2 scales the rows; the data space must be scalar.
    rmat H2(n, n);
    vec R2(n, 0.0);
    asm_generalized_dirichlet_constraints(H2, R2, s.mim, s.mf, s.mf, s.mf, vec(n, 2.0), r, s.boundary);
    // Row 0 stands for the rest. On a boundary dof its diagonal is h itself, 2, and it is not
    // normalised to 1.
    EXPECT_EQ(H2.read(0, 0), on.is_in(0) ? 2.0 : 0.0);
  }
}

// Shows what comes out when the constraints are not turned into nodal rows: integrals over the
// boundary, compared here with the Qu and source terms assembled by their own procedures.
TEST(AsmDirichlet, WithoutSimplificationTheRowsStayWeak) {
  square s(1);
  const size_type n = s.n();
  const vec one(n, 1.0), r = s.nodal([](double a, double) { return a; });
  const dal::bit_vector on = s.mf.dofs_on_region(s.boundary);
  // Two distinct but equal data spaces: no simplification; H is the boundary mass
  // restricted to boundary dofs, R its source.
  mesh_fem mf_r(s.m);
  mf_r.set_classical_element(1);
  rmat H(n, n), M(n, n);
  vec R(n, 0.0), B(n, 0.0);
  // The data spaces for h and r are s.mf and mf_r. They describe the same functions, yet being
  // different objects they keep the result in weak form.
  asm_generalized_dirichlet_constraints(H, R, s.mim, s.mf, s.mf, mf_r, one, r, s.boundary);
  asm_qu_term(M, s.mim, s.mf, s.mf, one, s.boundary);
  // Reads r on mf_r as the constraint call does, so both sides of the comparison use the same data
  // space.
  asm_source_term(B, s.mim, s.mf, mf_r, r, s.boundary);
  for (size_type i = 0; i < n; ++i) {
    EXPECT_NEAR(R[i], B[i], 1e-15);
    for (size_type j = 0; j < n; ++j) EXPECT_NEAR(H.read(i, j), M.read(i, j), 1e-15);
  }
  // With h = 1 the sum of the entries of H is the integral of 1 over the boundary, the perimeter
  // 4. Simplified rows would instead add up to the number of boundary dofs.
  EXPECT_NEAR(dot(one, times(H, one)), 4.0, 1e-13);

  // The weak form against a multiplier space: H is the boundary mass, R the source; the
  // simplification bit alone builds nothing.
  rmat Hm(n, n);
  vec Rm(n, 0.0);
  // The second s.mf is the multiplier space and gives H its rows; the third is the space of r.
  asm_dirichlet_constraints(Hm, Rm, s.mim, s.mf, s.mf, s.mf, r, s.boundary, DIRICHLET_BUILD_ALL);
  EXPECT_NEAR(dot(one, times(Hm, one)), 4.0, 1e-13);
  // The side x = 1 contributes 1, the sides y = 0 and y = 1 contribute 1/2 each and x = 0
  // contributes nothing, 2 in total.
  EXPECT_NEAR(dot(Rm, one), 2.0, 1e-13);  // integral of x over the boundary
  rmat H0(n, n);
  vec R0(n, 0.0);
  // The simplification flag only modifies what the build flags ask for. Without a build flag both
  // outputs stay as they were, empty and zero.
  asm_dirichlet_constraints(H0, R0, s.mim, s.mf, s.mf, s.mf, r, s.boundary, DIRICHLET_SIMPLIFY);
  EXPECT_EQ(nnz(H0), 0u);
  for (double v : R0) EXPECT_EQ(v, 0.0);

  // Whole convexes are refused.
  EXPECT_NE(message_of([&] {
              asm_dirichlet_constraints(H0, R0, s.mim, s.mf, s.mf, s.mf, r, mesh_region::all_convexes());
            }).find("Expecting a set of faces, not convexes"),
            std::string::npos);
}

// A reduced space has its own dof numbering, linked to the element dofs by two matrices. A
// permutation is the simplest such reduction: the sizes stay equal and results can be compared
// entry by entry after shifting the indices.
TEST(AsmDirichlet, ReducedSpaceKeepsHAndR) {
  square s(1);
  const size_type n = s.n();
  // A cyclic shift of the dof numbers as reduction (unreduced i is reduced i + 1): H and R
  // come out shifted, without the simplification but with the block away from the
  // boundary cleared in the reduced numbering.
  lavo::col_matrix<lavo::wsvector<double>> E(n, n), Rd(n, n);
  // E takes reduced values to unreduced ones and Rd goes the other way. Rd is the transpose of E,
  // so their product is the identity, as a consistent pair needs. With n = 9, for example,
  // unreduced dof 8 would be reduced dof 0.
  for (size_type i = 0; i < n; ++i) E.write(i, (i + 1) % n, 1.0), Rd.write((i + 1) % n, i, 1.0);
  mesh_fem red(s.m);
  red.set_classical_element(1);
  red.set_reduction_matrices(Rd, E);
  red.set_reduction(true);
  const vec one(n, 1.0), r = s.nodal([](double a, double b) { return 1 + a + b; });
  rmat H(n, n), Hp(n, n);
  vec R(n, 0.0), Rp(n, 0.0);
  std::stringstream err;
  // The notice about the skipped simplification goes to std::cerr, so its buffer is replaced by
  // err for this one call and put back right after it.
  auto *old = std::cerr.rdbuf(err.rdbuf());
  // Both data spaces are s.mf, which would normally allow the simplification; it is the reduced
  // unknown that rules it out and brings up the notice.
  asm_generalized_dirichlet_constraints(H, R, s.mim, red, s.mf, s.mf, one, r, s.boundary);
  std::cerr.rdbuf(old);
  EXPECT_NE(err.str().find("Sorry, no simplification for reduced fems"), std::string::npos);
  // The reference is built on the plain space with the two build flags only. Leaving out the
  // simplification flag is essential, since nodal rows could not match the weak rows of the
  // reduced space.
  asm_generalized_dirichlet_constraints(Hp, Rp, s.mim, s.mf, s.mf, s.mf, one, r, s.boundary,
                                        DIRICHLET_BUILD_H | DIRICHLET_BUILD_R);
  for (size_type i = 0; i < n; ++i) {
    // Row i of the plain result has to appear as row i + 1, wrapping at n, and the columns of H
    // move in the same way.
    EXPECT_NEAR(R[(i + 1) % n], Rp[i], 1e-15);
    for (size_type j = 0; j < n; ++j) EXPECT_NEAR(H.read((i + 1) % n, (j + 1) % n), Hp.read(i, j), 1e-15);
  }
  // A permutation reorders the entries without changing their sum, so the perimeter appears here
  // as well.
  EXPECT_NEAR(dot(one, times(H, one)), 4.0, 1e-13);
}

// Covers the nodal rows for complex data first, then the two constraints that involve the normal:
// the normal component u.n of a vector field and the normal derivative du/dn of a scalar one.
TEST(AsmDirichlet, ComplexAndNormalForms) {
  square s(1);
  const size_type n = s.n();
  const dal::bit_vector on = s.mf.dofs_on_region(s.boundary);
  cmat H(n, n);
  cvec R(n, 0.0);
  // Both h and r have a non-zero imaginary part, so neither can be treated as real without failing
  // the checks below. As in the real case the boundary rows must hold the nodal values themselves.
  asm_generalized_dirichlet_constraints(H, R, s.mim, s.mf, s.mf, s.mf, cvec(n, cplx(1, 1)), cvec(n, cplx(2, -1)),
                                        s.boundary);
  for (size_type i = 0; i < n; ++i) {
    EXPECT_NEAR(std::abs(R[i] - (on.is_in(i) ? cplx(2, -1) : cplx(0))), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(H.read(i, i) - (on.is_in(i) ? cplx(1, 1) : cplx(0))), 0.0, 1e-15);
  }

  // Normal component: the multiplier's qdim and the data length are checked.
  mesh_fem v2(s.m, 2);
  v2.set_classical_element(1);
  // Rows belong to the scalar multiplier, with n dofs, and columns to the two-component unknown,
  // with 2 * n dofs.
  rmat Hn(n, 2 * n);
  vec Rn(n, 0.0);
  // The multiplier space is v2 here. The normal component is a scalar, so a two-component
  // multiplier has nothing to be paired with and is refused.
  const std::string m1 = error_of(
      [&] { asm_normal_component_dirichlet(Hn, Rn, s.mim, v2, v2, s.mf, vec(n), s.boundary, DIRICHLET_BUILD_R); });
  EXPECT_EQ(message_part(m1),
            "invalid mesh fem for the normal component Dirichlet constraint (Qdim=1 required)");
  const std::string m2 = error_of([&] {
    // The data may have one value per dof of its space, or one vector per dof as another test
    // below uses. A length of n + 1 is neither.
    asm_normal_component_dirichlet(Hn, Rn, s.mim, v2, s.mf, s.mf, vec(n + 1), s.boundary, DIRICHLET_BUILD_R);
  });
  EXPECT_EQ(message_part(m2), "Wrong size of data vector");
  // Value n: the source of r against the multiplier.
  asm_normal_component_dirichlet(Hn, Rn, s.mim, v2, s.mf, s.mf, vec(n, 1.0), s.boundary, DIRICHLET_BUILD_R);
  // With r = 1 the entries of the right-hand side add up to the perimeter.
  EXPECT_NEAR(dot(Rn, vec(n, 1.0)), 4.0, 1e-13);

  // Normal derivative of u = x against P1 multipliers: the integral of du/dn = n_x over
  // the boundary vanishes, and of x du/dn is the area.
  rmat Hd(n, n);
  vec Rd(n, 0.0);
  // The flag true says that r is given as a function whose normal derivative is the wanted value,
  // not as that derivative itself. Passing x therefore prescribes the normal derivative of x.
  asm_normal_derivative_dirichlet(Hd, Rd, s.mim, s.mf, s.mf, s.mf, s.nodal([](double a, double) { return a; }),
                                  s.boundary, true);
  const vec one(n, 1.0), x = s.nodal([](double a, double) { return a; });
  EXPECT_NEAR(dot(one, times(Hd, x)), 0.0, 1e-13);
  EXPECT_NEAR(dot(x, times(Hd, x)), 1.0, 1e-13);
  // The right-hand side is built from the normal derivative of x, and the matrix applied to x
  // gives the same quantity, so both paths lead to the integral of x n_x over the boundary, 1.
  EXPECT_NEAR(dot(Rd, x), 1.0, 1e-13);
  mesh_fem v2d(s.m, 2);
  v2d.set_classical_element(1);
  const std::string m3 = error_of([&] {
    asm_normal_derivative_dirichlet(Hd, Rd, s.mim, s.mf, s.mf, v2d, vec(2 * n), s.boundary, true, DIRICHLET_BUILD_R);
  });
  // This check sits in another source file than those of the earlier tests, so the start of the
  // message names that file.
  EXPECT_EQ(m3.find("Error in src/procedures/velmor_fourth_order.cc"), 0u);
  EXPECT_EQ(message_part(m3), "invalid data mesh fem (Qdim=1 required)");
}

// The programs are the procedures' whole content: each constant against its text as the
// procedures are documented to run it.
TEST(AsmProcedures, ProgramTextsAreExact) {
  // Adjacent string literals are joined by the compiler, so the breaks inside the expected texts,
  // even in the middle of a word, mean nothing. Blanks and final semicolons do count: the friction
  // and contact texts end in a blank, and the Stokes text has two blanks before a plus sign. A
  // deliberate change to a program has to be made here as well.
  const std::pair<const char *, const char *> rows[] = {
      {asm_text::mass,
       "M(#1,#1)+=sym(comp(Base(#1).Base(#1)))"},
      {asm_text::mass_vector,
       "M(#1,#1)+=sym(comp(vBase(#1).vBase(#1))(:,i,:,i));"},
      {asm_text::mass_coeff,
       "F=data(#2);M(#1,#1)+=sym(comp(Base(#1).Base(#1).Base(#2))(:,:,i).F(i))"},
      {asm_text::mass_coeff_vector,
       "F=data(#2);M(#1,#1)+=sym(comp(vBase(#1).vBase(#1).Base(#2))(:,i,:,i,j).F(j));"},
      {asm_text::mass_two_fems,
       "M(#1,#2)+=comp(Base(#1).Base(#2))"},
      {asm_text::mass_two_fems_vector,
       "M(#1,#2)+=comp(vBase(#1).vBase(#2))(:,i,:,i);"},
      {asm_text::laplacian,
       "a=data$1(#2); M$1(#1,#1)+=sym(comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,i,j).a(j))"},
      {asm_text::vector_laplacian,
       "a=data$1(#2); M$1(#1,#1)+=sym(comp(vGrad(#1).vGrad(#1).Base(#2))(:,k,i,:,k,i,j).a(j))"},
      {asm_text::laplacian_unit,
       "M$1(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))"},
      {asm_text::vector_laplacian_unit,
       "M$1(#1,#1)+=sym(comp(vGrad(#1).vGrad(#1))(:,k,i,:,k,i))"},
      {asm_text::elliptic_matrix,
       "a=data$1(mdim(#1),mdim(#1),#2);M$1(#1,#1)+=comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,j,k).a(j"
       ",i,k)"},
      {asm_text::elliptic_matrix_const,
       "a=data$1(mdim(#1),mdim(#1));M$1(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,j).a(j,i)"},
      {asm_text::elliptic_matrix_vector,
       "a=data$1(mdim(#1),mdim(#1),#2);M$1(#1,#1)+=comp(vGrad(#1).vGrad(#1).Base(#2))(:,l,i,:,l,j,"
       "k).a(j,i,k)"},
      {asm_text::elliptic_matrix_vector_const,
       "a=data$1(mdim(#1),mdim(#1));M$1(#1,#1)+=comp(vGrad(#1).vGrad(#1))(:,l,i,:,l,j).a(j,i)"},
      {asm_text::elliptic_tensor,
       "a=data$1(qdim(#1),mdim(#1),qdim(#1),mdim(#1),#2);t=comp(vGrad(#1).vGrad(#1).Base(#2));M(#1"
       ",#1)+= t(:,i,j,:,k,l,p).a(i,j,k,l,p)"},
      {asm_text::elliptic_tensor_const,
       "a=data$1(qdim(#1),mdim(#1),qdim(#1),mdim(#1));t=comp(vGrad(#1).vGrad(#1));M(#1,#1)+= t(:,i"
       ",j,:,k,l).a(i,j,k,l)"},
      {asm_text::linear_elasticity,
       "lambda=data$1(#2); mu=data$2(#2);t=comp(vGrad(#1).vGrad(#1).Base(#2));M(#1,#1)+= sym(t(:,i"
       ",j,:,i,j,k).mu(k)+ t(:,j,i,:,i,j,k).mu(k)+ t(:,i,i,:,j,j,k).lambda(k))"},
      {asm_text::linear_elasticity_const,
       "lambda=data$1(1); mu=data$2(1);t=comp(vGrad(#1).vGrad(#1));M(#1,#1)+= sym(t(:,i,j,:,i,j).m"
       "u(1)+ t(:,j,i,:,i,j).mu(1)+ t(:,i,i,:,j,j).lambda(1))"},
      {asm_text::linear_incompressibility,
       "M$1(#1,#2)+=-comp(Base(#1).vGrad(#2))(:,:,i,i);"},
      {asm_text::stokes,
       "visc=data$1(#3); t=comp(vGrad(#1).vGrad(#1).Base(#3));e=(t{:,2,3,:,5,6,:}+t{:,3,2,:,5,6,:}"
       "  +t{:,2,3,:,6,5,:}+t{:,3,2,:,6,5,:})/4;M$1(#1,#1)+=sym(e(:,i,j,:,i,j,k).visc(k));M$2(#1,#"
       "2)+=comp(vGrad(#1).Base(#2))(:,i,i,:);"},
      {asm_text::helmholtz,
       "K=data$1(#2);m = comp(Base(#1).Base(#1).Base(#2)); M$1(#1,#1)+=sym(m(:,:,i).K(i) - comp(Gr"
       "ad(#1).Grad(#1))(:,i,:,i));"},
      {asm_text::helmholtz_complex,
       "Kr=data$1(#2); Ki=data$2(#2);m = comp(Base(#1).Base(#1).Base(#2)); M$1(#1,#1)+=sym(m(:,:,i"
       ").Kr(i) - comp(Grad(#1).Grad(#1))(:,i,:,i));M$2(#1,#1)+=sym(m(:,:,i).Ki(i));"},
      {asm_text::helmholtz_const,
       "K=data(1);m = comp(Base(#1).Base(#1)); M$1(#1,#1)+=sym(m(:,:).K(j) - comp(Grad(#1).Grad(#1"
       "))(:,i,:,i));"},
      {asm_text::helmholtz_complex_const,
       "Kr=data$1(1); Ki=data$2(1);m = comp(Base(#1).Base(#1)); M$1(#1,#1)+=sym(m(:,:).Kr(j) - com"
       "p(Grad(#1).Grad(#1))(:,i,:,i));M$2(#1,#1)+=sym(m(:,:).Ki(j));"},
      {asm_text::source,
       "F=data(#2); V(#1)+=comp(Base(#1).Base(#2))(:,j).F(j);"},
      {asm_text::source_components,
       "F=data(qdim(#1),#2);V(#1)+=comp(vBase(#1).Base(#2))(:,i,j).F(i,j);"},
      {asm_text::source_field,
       "F=data(#2);V(#1)+=comp(vBase(#1).vBase(#2))(:,i,j,i).F(j);"},
      {asm_text::source_const,
       "F=data(1); V(#1)+=comp(Base(#1))(:).F(i);"},
      {asm_text::source_const_vector,
       "F=data(qdim(#1)); V(#1)+=comp(vBase(#1))(:,i).F(i);"},
      {asm_text::normal_source,
       "F=data(mdim(#1),#2);V(#1)+=comp(Base(#1).Base(#2).Normal())(:,j,k).F(k,j);"},
      {asm_text::normal_source_components,
       "F=data(qdim(#1),mdim(#1),#2);V(#1)+=comp(vBase(#1).Base(#2).Normal())(:,i,j,k).F(i,k,j);"},
      {asm_text::normal_source_field,
       "F=data(mdim(#1),#2);V(#1)+=comp(vBase(#1).vBase(#2).Normal())(:,i,j,i,k).F(k,j);"},
      {asm_text::normal_source_const,
       "F=data(mdim(#1));V(#1)+=comp(Base(#1).Normal())(:,k).F(k);"},
      {asm_text::normal_source_const_vector,
       "F=data(qdim(#1),mdim(#1));V(#1)+=comp(vBase(#1).Normal())(:,i,j).F(i,j);"},
      {asm_text::qu,
       "Q=data$1(#2);M(#1,#1)+=comp(Base(#1).Base(#1).Base(#2))(:,:,k).Q(k);"},
      {asm_text::qu_symmetric,
       "Q=data$1(qdim(#1),qdim(#1),#2);M(#1,#1)+=sym(comp(vBase(#1).vBase(#1).Base(#2))(:,i,:,j,k)"
       ".Q(i,j,k));"},
      {asm_text::qu_general,
       "Q=data$1(qdim(#1),qdim(#1),#2);M(#1,#1)+=comp(vBase(#1).vBase(#1).Base(#2))(:,i,:,j,k).Q(i"
       ",j,k);"},
      {asm_text::qu_const,
       "Q=data$1(1);M(#1,#1)+=comp(Base(#1).Base(#1))(:,:).Q(i);"},
      {asm_text::qu_const_symmetric,
       "Q=data$1(qdim(#1),qdim(#1));M(#1,#1)+=sym(comp(vBase(#1).vBase(#1))(:,i,:,j).Q(i,j));"},
      {asm_text::qu_const_general,
       "Q=data$1(qdim(#1),qdim(#1));M(#1,#1)+=comp(vBase(#1).vBase(#1))(:,i,:,j).Q(i,j);"},
      {asm_text::normal_component_h,
       "M(#2,#1)+=comp(Base(#2).vBase(#1).Normal())(:,:,i,i);"},
      {asm_text::normal_component_h_vector,
       "M(#2,#1)+=comp(vBase(#2).mBase(#1).Normal())(:,i,:,i,j,j);"},
      {asm_text::normal_derivative_h,
       "M(#1,#2)+=comp(Base(#1).Grad(#2).Normal())(:,:,i,i)"},
      {asm_text::normal_derivative_h_vector,
       "M(#1,#2)+=comp(vBase(#1).vGrad(#2).Normal())(:,i,:,i,j,j);"},
      {asm_text::normal_derivative_r_derived,
       "R=data(#2); V(#1)+=comp(Base(#1).Grad(#2).Normal())(:,i,j,j).R(i)"},
      {asm_text::bilaplacian,
       "a=data$1(#2);M(#1,#1)+=sym(comp(Hess(#1).Hess(#1).Base(#2))(:,i,i,:,j,j,k).a(k))"},
      {asm_text::bilaplacian_const,
       "a=data$1(1);M(#1,#1)+=sym(comp(Hess(#1).Hess(#1))(:,i,i,:,j,j).a(1))"},
      {asm_text::bilaplacian_kl,
       "d=data$1(#2); n=data$2(#2);t=comp(Hess(#1).Hess(#1).Base(#2).Base(#2));M(#1,#1)+=sym(t(:,i"
       ",j,:,i,j,k,l).d(k)-t(:,i,j,:,i,j,k,l).d(k).n(l)+t(:,i,i,:,j,j,k,l).d(k).n(l))"},
      {asm_text::bilaplacian_kl_const,
       "d=data$1(1); n=data$2(1);t=comp(Hess(#1).Hess(#1));M(#1,#1)+=sym(t(:,i,j,:,i,j).d(1)-t(:,i"
       ",j,:,i,j).d(1).n(1)+t(:,i,i,:,j,j).d(1).n(1))"},
      {asm_text::normal_derivative_source[0],
       "F=data(#2);V(#1)+=comp(Grad(#1).Normal().Base(#2))(:,i,i,j).F(j);"},
      {asm_text::normal_derivative_source[1],
       "F=data(mdim(#1),mdim(#1),#2);V(#1)+=comp(Grad(#1).Normal().Normal().Normal().Base(#2))(:,i"
       ",i,k,l,j).F(k,l,j);"},
      {asm_text::normal_derivative_source[2],
       "F=data(qdim(#1),#2);V(#1)+=comp(vGrad(#1).Normal().Base(#2))(:,i,k,k,j).F(i,j);"},
      {asm_text::normal_derivative_source[3],
       "F=data(qdim(#1),mdim(#1),mdim(#1),#2);V(#1)+=comp(vGrad(#1).Normal().Normal().Normal().Bas"
       "e(#2))(:,i,k,k,l,m,j).F(i,l,m,j);"},
      {asm_text::normal_derivative_source_const[0],
       "F=data(1);V(#1)+=comp(Grad(#1).Normal())(:,i,i).F(1);"},
      {asm_text::normal_derivative_source_const[1],
       "F=data(mdim(#1),mdim(#1));V(#1)+=comp(Grad(#1).Normal().Normal().Normal())(:,i,i,l,j).F(l,"
       "j);"},
      {asm_text::normal_derivative_source_const[2],
       "F=data(qdim(#1));V(#1)+=comp(vGrad(#1).Normal())(:,i,k,k).F(i);"},
      {asm_text::normal_derivative_source_const[3],
       "F=data(qdim(#1),mdim(#1),mdim(#1));V(#1)+=comp(vGrad(#1).Normal().Normal().Normal())(:,i,k"
       ",k,l,m).F(i,l,m);"},
      {asm_text::kl_neumann,
       "MM=data$1(mdim(#1),mdim(#1),#2);divM=data$2(mdim(#1),#2);V(#1)+=comp(Base(#1).Normal().Bas"
       "e(#2))(:,i,j).divM(i,j);V(#1)+=comp(Grad(#1).Normal().Base(#2))(:,i,j,k).MM(i,j,k)*(-1);V("
       "#1)+=comp(Grad(#1).Normal().Normal().Normal().Base(#2))(:,i,i,j,k,l).MM(j,k,l);"},
      {asm_text::kl_neumann_const,
       "MM=data$1(mdim(#1),mdim(#1));divM=data$2(mdim(#1));V(#1)+=comp(Base(#1).Normal())(:,i).div"
       "M(i);V(#1)+=comp(Grad(#1).Normal())(:,i,j).MM(i,j)*(-1);V(#1)+=comp(Grad(#1).Normal().Norm"
       "al().Normal())(:,i,i,j,k).MM(j,k);"},
      {asm_text::normal_cross,
       "t=comp(vBase(#1).Normal());V(#1)+= t(:,2,1) - t(:,1,2);"},
      {asm_text::plate_coupling_grad,
       "t1=comp(Grad(#1).vBase(#2));M$1(#1,#2)+=t1(:,i,:,i);"},
      {asm_text::plate_coupling_curl,
       "t1=comp(Grad(#1).vBase(#2));M$1(#1,#2)+=t1(:,2,:,1)-t1(:,1,:,2);"},
      {asm_text::mixed_plate_projected,
       "mu=data$1(#3);t1=comp(Grad(#1).Grad(#1).Base(#3));M$1(#1,#1)+=sym(t1(:,i,:,i,j).mu(j));M$4"
       "(#2,#2)+=sym(comp(NonLin(#2)(k,:).vBase(#2)(k,i).vBase(#2)(l,i).Base(#3)(:).NonLin(#2)(l,:"
       "))(:,j,:).mu(j));M$2(#1,#2)+=comp(Grad(#1)(:,i).vBase(#2)(l,i).Base(#3)(:).NonLin(#2)(l,:)"
       ")(:,j,:).mu(j);M$3(#1,#2)+=comp(Grad(#1)(:,i).vBase(#2)(l,i).Base(#3)(:).NonLin(#2)(l,:))("
       ":,j,:).mu(j);"},
      {asm_text::mixed_plate_plain,
       "mu=data$1(#3);t1=comp(Grad(#1).Grad(#1).Base(#3));M$1(#1,#1)+=sym(t1(:,i,:,i,j).mu(j));t2="
       "comp(vBase(#2).vBase(#2).Base(#3));M$4(#2,#2)+=sym(t2(:,i,:,i,j).mu(j));t3=comp(Grad(#1).v"
       "Base(#2).Base(#3));M$2(#1,#2)+=t3(:,i,:,i,j).mu(j);M$3(#1,#2)+=t3(:,i,:,i,j).mu(j);"},
      {asm_text::nonlinear_elasticity_tangent_data,
       "M(#1,#1)+=sym(comp(NonLin$1(#1,#2)(i,j,k,l).vGrad(#1)(:,i,j).vGrad(#1)(:,k,l)))"},
      {asm_text::nonlinear_elasticity_tangent,
       "M(#1,#1)+=sym(comp(NonLin$1(#1)(i,j,k,l).vGrad(#1)(:,i,j).vGrad(#1)(:,k,l)))"},
      {asm_text::nonlinear_elasticity_rhs_data,
       "t=comp(NonLin(#1,#2).vGrad(#1)); V(#1) += t(i,j,:,i,j)"},
      {asm_text::nonlinear_elasticity_rhs,
       "t=comp(NonLin(#1).vGrad(#1)); V(#1) += t(i,j,:,i,j)"},
      {asm_text::nonlinear_incomp_tangent,
       "P=data(#2);t=comp(NonLin$1(#1).vGrad(#1).Base(#2));M$2(#1,#2)+= t(i,j,:,i,j,:);w1=comp(vGr"
       "ad(#1)(:,j,k).NonLin$2(#1)(j,i).vGrad(#1)(:,m,i).NonLin$2(#1)(m,k).Base(#2)(p).P(p));w2=co"
       "mp(vGrad(#1)(:,j,i).NonLin$2(#1)(j,i).vGrad(#1)(:,m,l).NonLin$2(#1)(m,l).Base(#2)(p).P(p))"
       ";M$1(#1,#1)+= w1-w2"},
      {asm_text::nonlinear_incomp_rhs,
       "P=data(#2); t=comp(NonLin$1(#1).vGrad(#1).Base(#2));V$1(#1) += t(i,j,:,i,j,k).P(k);w=comp("
       "NonLin$2(#1).Base(#2)); V$2(#2) += w(1,:)"},
      {asm_text::elastoplasticity_tangent,
       "lambda=data$1(#2); mu=data$2(#2);t=comp(NonLin(#1,#2).vGrad(#1).vGrad(#1).Base(#2))(i,j,:,"
       ":,:,:,:,:,i,j,:);M(#1,#1)+=  sym(t(k,l,:,l,k,:,m).mu(m)+t(k,l,:,k,l,:,m).mu(m)+t(k,k,:,l,l"
       ",:,m).lambda(m))"},
      {asm_text::navier_stokes_tangent,
       "u=data(#1);t=comp(vGrad(#1).vBase(#1).vBase(#1));M(#1, #1) += u(i).t(i,k,j,:,k,:,j);M(#1, "
       "#1) += u(i).t(i,j,j,:,k,:,k)/2;s=comp(vBase(#1).vGrad(#1).vBase(#1));M(#1, #1) += u(i).s(:"
       ",k,:,k,l,i,l);M(#1, #1) += u(i).s(:,k,:,j,j,i,k)/2;"},
      {asm_text::navier_stokes_rhs,
       "u=data(#1);t=comp(vBase(#1).vGrad(#1).vBase(#1));V(#1) += u(i).u(j).t(i,l,j,k,l,:,k);V(#1)"
       " += u(i).u(j).t(i,k,j,l,l,:,k)/2;"},
      {asm_text::basic_nonlinear_tangent,
       "M(#1,#1)+=sym(comp(NonLin(#1).Base(#1).Base(#1))(i,:,:))"},
      {asm_text::basic_nonlinear_rhs,
       "V(#1)+=comp(NonLin(#1).Base(#1))(i,:)"},
      {asm_text::contact_uzawa_projection,
       "V(#2)+=comp(NonLin$1(#1,#1,#2,#3).Base(#2))(i,:); "},
      {asm_text::friction_uzawa_projection,
       "V(#2)+=comp(NonLin$1(#1,#1,#2,#3).vBase(#2))(i,:,i); "},
      {asm_text::level_set_normal_source,
       "V(#1)+=comp(NonLin$1(#1,#1,#2,#3).vBase(#1))(i,:,i); "},
  };
  // Compares the characters and not the pointers; a plain equality of two const char pointers
  // would test addresses.
  for (const auto &r : rows) EXPECT_STREQ(r.first, r.second);
}

namespace {
// Nodal values of the vector field (f(x, y), g(x, y)) on a space of Qdim 2 of scalar
// elements: component k of node i is dof 2 i + k.
vec nodal2(const mesh_fem &mf, const std::function<double(double, double)> &f,
           const std::function<double(double, double)> &g) {
  vec u(mf.nb_dof());
  for (size_type i = 0; i < u.size(); ++i) {
    const auto p = mf.point_of_dof(i);
    // Dofs 2 i and 2 i + 1 share one node, so the parity of the dof number selects the component
    // while the point is the same for both.
    u[i] = (i % 2 == 0 ? f : g)(p[0], p[1]);
  }
  return u;
}
} // namespace

// Extends the hand-computed integrals to two-component fields. Gradients of affine fields are
// constant, so an energy over the unit square is simply the value of its density.
TEST(AsmProcedures, ElasticityStokesAndVectorTermsOnAffineFields) {
  for (short_type k : {1, 2}) {
    SCOPED_TRACE(k);
    square s(k);
    mesh_fem v(s.m, 2);
    v.set_classical_element(k);
    const size_type n = v.nb_dof();
    // The two fields separate the terms of the elastic energy: (x, x) has a divergence and a shear
    // part, whereas (x - y, x - y) has no divergence and leaves only the mu terms. The constant
    // field (1, 0) picks out the first component of a load.
    const vec xx = nodal2(v, [](double x, double) { return x; }, [](double x, double) { return x; });
    const vec dd = nodal2(v, [](double x, double y) { return x - y; }, [](double x, double y) { return x - y; });
    const vec e1 = nodal2(v, [](double, double) { return 1.0; }, [](double, double) { return 0.0; });
    const double lambda = 2, mu = 3;
    // Energies: (x, x) has div 1 and strain [[1, 1/2], [1/2, 0]]; (x - y, x - y) has div 0.
    rmat E(n, n), Ec(n, n);
    asm_linear_elasticity(E, s.mim, v, s.mf, vec(s.n(), lambda), vec(s.n(), mu));
    asm_linear_elasticity_const(Ec, s.mim, v, vec{lambda}, vec{mu});
    // The density is lambda div^2 + 2 mu times the sum of the squared strains. That sum is 1 + 1/4
    // + 1/4 = 3/2, so the result is lambda + 3 mu, here 2 + 9 = 11.
    EXPECT_NEAR(form(E, xx, xx), lambda + 3 * mu, 1e-12);
    // The gradient rows are both (1, -1), so the strain is diagonal with 1 and -1. The sum of
    // squares is 2 and the energy is 4 mu = 12, with lambda absent.
    EXPECT_NEAR(form(E, dd, dd), 4 * mu, 1e-12);
    EXPECT_NEAR(form(Ec, xx, xx), lambda + 3 * mu, 1e-12);
    EXPECT_NEAR(form(Ec, dd, dd), 4 * mu, 1e-12);
    // Vector mass and Laplacians.
    rmat M(n, n), L(n, n), Lu(n, n);
    asm_mass_matrix(M, s.mim, v);
    asm_vector_laplacian(L, s.mim, v, s.mf, vec(s.n(), 1.0));
    asm_vector_laplacian_unit(Lu, s.mim, v);
    // Both components contribute the integral of x * x, so 1/3 is counted twice.
    EXPECT_NEAR(form(M, xx, xx), 2.0 / 3, 1e-12);
    EXPECT_NEAR(form(L, xx, xx), 2.0, 1e-12);
    // Here the full gradient counts, not its symmetric part: four entries of size one give 4,
    // where the strain of the same field has a sum of squares of only 2.
    EXPECT_NEAR(form(Lu, dd, dd), 4.0, 1e-12);
    // Stokes with viscosity 1: the symmetrised-gradient energy and the divergence
    // coupling; the incompressibility matrix is its negated transpose.
    rmat K(n, n), B(n, s.n()), D(s.n(), n);
    asm_stokes(K, B, s.mim, v, s.mf, s.mf, vec(s.n(), 1.0));
    asm_linear_incompressibility(D, s.mim, v, s.mf);
    const vec one(s.n(), 1.0);
    // The viscosity multiplies the squared strain without a factor 2, so (x, x) gives 3/2 and not
    // the 3 that elasticity would give for mu = 1.
    EXPECT_NEAR(form(K, xx, xx), 1.5, 1e-12);
    EXPECT_NEAR(form(B, xx, one), 1.0, 1e-12);
    // The rows of D belong to the scalar space and its columns to the vector one, hence the
    // swapped arguments compared with the check on B, and the sign is reversed.
    EXPECT_NEAR(form(D, one, xx), -1.0, 1e-12);
    // Sources: q values per data dof, or a field of the vector space itself.
    vec F(2 * s.n()), V1(n, 0.0), V2(n, 0.0), V3(n, 0.0);
    // The field is (1, 2) at each data dof. The interleaved order agrees with the dof numbering of
    // v, which is why the same F can be passed below both as component data on s.mf and as a field
    // of v.
    for (size_type i = 0; i < s.n(); ++i) F[2 * i] = 1, F[2 * i + 1] = 2;
    asm_source_term(V1, s.mim, v, s.mf, F);
    asm_source_term(V2, s.mim, v, v, F);
    asm_source_term_const(V3, s.mim, v, vec{1.0, 2.0});
    for (const vec *V : {&V1, &V2, &V3}) {
      EXPECT_NEAR(dot(*V, e1), 1.0, 1e-12);
      // The load against (x, x) is the integral of 1 * x + 2 * x, that is 3/2. Swapped components
      // would pass this check but fail the one on e1, which would then give 2.
      EXPECT_NEAR(dot(*V, xx), 1.5, 1e-12);
    }
    // Q u on the boundary, u = (1, 0) then (1, 1): symmetric and non-symmetric Q.
    const vec uu = nodal2(v, [](double, double) { return 1.0; }, [](double, double) { return 1.0; });
    // The matrices are stored column by column. In the second one the value at index 1 is 0 and at
    // index 2 it is 1, so reading it transposed would turn the last check of the loop from 4 into
    // 0. The symmetric one could not reveal that.
    for (const vec &Q : {vec{2, 1, 1, 3}, vec{2, 0, 1, 3}}) {
      rmat Qm(n, n), Qc(n, n);
      vec Qd(4 * s.n());
      // Repeats the 2 x 2 block for each data dof, which makes the variable form describe the same
      // constant Q that the constant form receives.
      for (size_type i = 0; i < Qd.size(); ++i) Qd[i] = Q[i % 4];
      asm_qu_term(Qm, s.mim, v, s.mf, Qd, s.boundary);
      asm_qu_term_const(Qc, s.mim, v, Q, s.boundary);
      const double sum = Q[0] + Q[1] + Q[2] + Q[3];
      // For u = (1, 1) the density is the sum of the four entries, multiplied by the perimeter: 4
      // * 7 = 28 for the first matrix and 4 * 6 = 24 for the second.
      EXPECT_NEAR(form(Qm, uu, uu), 4 * sum, 1e-12);
      EXPECT_NEAR(form(Qc, uu, uu), 4 * sum, 1e-12);
      // Row component 0, column component 1 is Q(0, 1), stored at index 2.
      EXPECT_NEAR(form(Qm, e1, nodal2(v, [](double, double) { return 0.0; }, [](double, double) { return 1.0; })),
                  4 * Q[2], 1e-12);
    }
  }
}

// In the vector case a boundary node carries a 2 x 2 block of H instead of a single entry, and r
// carries one value per component.
TEST(AsmDirichlet, VectorFieldsNodalRowsAndNormalComponent) {
  square s(1);
  mesh_fem v(s.m, 2);
  v.set_classical_element(1);
  const size_type n = v.nb_dof(), nd = s.n();
  const dal::bit_vector on = s.mf.dofs_on_region(s.boundary);
  // h = [[2, 1], [0, 3]] stored column by column, r = (1 + x, y) on the scalar space.
  vec h(4 * nd), r(2 * nd);
  for (size_type i = 0; i < nd; ++i) {
    // Index 4 i + row + 2 * column: the entry 1 of the first row and second column lands at 4 i +
    // 2. The matrix is deliberately not symmetric, so a transposed block would be caught below.
    h[4 * i] = 2, h[4 * i + 1] = 0, h[4 * i + 2] = 1, h[4 * i + 3] = 3;
    const auto p = s.mf.point_of_dof(i);
    r[2 * i] = 1 + p[0], r[2 * i + 1] = p[1];
  }
  rmat H(n, n);
  vec R(n, 0.0);
  asm_generalized_dirichlet_constraints(H, R, s.mim, v, s.mf, s.mf, h, r, s.boundary);
  for (size_type i = 0; i < nd; ++i) {
    SCOPED_TRACE(i);
    // The boundary set is computed on the scalar space. It serves for v as well because scalar dof
    // i and the vector dofs 2 i and 2 i + 1 are expected at the same node.
    if (!on.is_in(i)) continue;
    EXPECT_EQ(H.read(2 * i, 2 * i), 2.0);
    EXPECT_EQ(H.read(2 * i, 2 * i + 1), 1.0);
    EXPECT_EQ(H.read(2 * i + 1, 2 * i), 0.0);
    EXPECT_EQ(H.read(2 * i + 1, 2 * i + 1), 3.0);
    // The right-hand side is r itself, not r multiplied by the inverse of h. At the corner (1, 0),
    // for instance, the rows read 2 u0 + u1 = 2 and 3 u1 = 0.
    EXPECT_EQ(R[2 * i], r[2 * i]);
    EXPECT_EQ(R[2 * i + 1], r[2 * i + 1]);
  }

  // u.n = r against a scalar multiplier: for u = (x, y), the boundary integral of x.n is
  // twice the area; r given as a vector field (N values per dof) is projected on n.
  rmat Hn(nd, n);
  vec Rn(nd, 0.0), Rv(nd, 0.0);
  asm_normal_component_dirichlet(Hn, Rn, s.mim, v, s.mf, s.mf, vec(nd, 1.0), s.boundary);
  const vec xy = nodal2(v, [](double x, double) { return x; }, [](double, double y) { return y; });
  // On x = 1 and on y = 1 the product (x, y).n is 1, and on the two sides through the origin it is
  // 0, so the sides add up to 2.
  EXPECT_NEAR(form(Hn, vec(nd, 1.0), xy), 2.0, 1e-13);
  EXPECT_NEAR(dot(Rn, vec(nd, 1.0)), 4.0, 1e-13);
  vec field(2 * nd);
  for (size_type i = 0; i < nd; ++i) {
    const auto p = s.mf.point_of_dof(i);
    field[2 * i] = p[0], field[2 * i + 1] = p[1];
  }
  rmat H0(nd, n);
  // The length 2 * nd, two values per data dof, marks r as a vector field, and its normal
  // component is integrated. Only the right-hand side is requested, so H0 just fills the argument.
  asm_normal_component_dirichlet(H0, Rv, s.mim, v, s.mf, s.mf, field, s.boundary, DIRICHLET_BUILD_R);
  EXPECT_NEAR(dot(Rv, vec(nd, 1.0)), 2.0, 1e-13);
}

namespace {

// A mesh, a space u, a coefficient space and a method for the Laplacian's shortcut:
// `shortcut` tells whether the shortcut may take the case (the others are the forms it
// must leave to the program).
struct laplacian_case {
  const char *name;
  // Doubles as the expected return value of the shortcut when it is called directly.
  bool shortcut;
  // Receives the spaces and the integration method already attached to a mesh that is still empty.
  // The cases therefore build the mesh first and only then set elements and methods, which apply
  // to the convexes present at that moment.
  std::function<void(mesh &, mesh_fem &u, mesh_fem &d, mesh_im &)> make;
  mesh_region region = mesh_region::all_convexes();
};

// One count per direction, so the length of the list also sets the dimension: {4, 3} is a plane
// mesh and {3, 2, 2} a mesh of tetrahedra.
void regular(mesh &m, std::vector<size_type> counts) { space_test::unit_mesh(m, counts); }

// The 2 x 2 triangles of the unit square and a quadrilateral beside them, u of degree one,
// the triangles integrated by tri and the quadrilateral by a Gauss rule.
void with_a_quadrilateral(mesh &m, mesh_fem &u, mesh_im &im, const pintegration_method &tri) {
  using bgeot_test::pt;
  regular(m, {2, 2});
  // The left side of the quadrilateral, from (1, 0) to (1, 0.5), lies exactly on the side of a
  // triangle next to it, since the 2 x 2 grid has nodes at multiples of 0.5.
  const size_type a = m.add_point(pt({1, 0})), b = m.add_point(pt({2, 0})), c = m.add_point(pt({1, 0.5})),
                  e = m.add_point(pt({2, 0.5}));
  // The x coordinate runs fastest: (1, 0), (2, 0), (1, 0.5), (2, 0.5). This is the vertex order of
  // the parallelepiped transformation; going around the perimeter instead would give a twisted
  // cell.
  const std::vector<size_type> q{a, b, c, e};
  const size_type quad = m.add_convex(bgeot::parallelepiped_geotrans(2, 1), q.begin());
  u.set_classical_element(1);
  // A triangle rule cannot be used on the quadrilateral, so the methods are assigned convex by
  // convex.
  for (size_type cv : m.convex_index())
    if (cv != quad) im.assign_method(cv, tri);
  im.assign_method(quad, integration_method_from_name("IM_GAUSS_PARALLELEPIPED(2,2)"));
}

} // namespace

// The shortcut relies on affine simplices with degree-one elements and one coefficient per convex,
// where gradients are constant and an element matrix is a single product. The cases vary one
// assumption at a time and check both the decision and the resulting matrix.
TEST(AsmProcedures, LaplacianShortcutAgreesWithTheProgramAndStepsAside) {
  const pintegration_method tri1 = integration_method_from_name("IM_TRIANGLE(1)"),
                            tri3 = integration_method_from_name("IM_TRIANGLE(3)");
  const std::vector<laplacian_case> cases = {
      {"3-D P1, P0 coefficient", true,
       [](mesh &m, mesh_fem &u, mesh_fem &d, mesh_im &im) {
         regular(m, {3, 2, 2});
         u.set_classical_element(1);
         d.set_classical_element(0);
         im.assign_method(integration_method_from_name("IM_TETRAHEDRON(1)"));
       }},
      {"2-D irregular triangles, exact method", true,
       [](mesh &m, mesh_fem &u, mesh_fem &d, mesh_im &im) {
         using bgeot_test::pt;
         // Skewed triangles of different shapes, so that the element matrices differ from one
         // another and few entries vanish through right angles as they do on the regular meshes.
         const size_type a = m.add_point(pt({0, 0})), b = m.add_point(pt({1.3, 0.1})), c = m.add_point(pt({0.2, 0.9})),
                         e = m.add_point(pt({1.1, 1.4})), f = m.add_point(pt({2.2, 0.7}));
         m.add_triangle(a, b, c);
         m.add_triangle(b, e, c);
         m.add_triangle(b, f, e);
         u.set_classical_element(1);
         d.set_classical_element(0);
         im.assign_method(integration_method_from_name("IM_EXACT_SIMPLEX(2)"));
       }},
      {"a hole in the convex numbering", true,
       [tri3](mesh &m, mesh_fem &u, mesh_fem &d, mesh_im &im) {
         regular(m, {4, 3});
         // Removing 5 and 0 leaves one gap inside the numbering and one at its start, so code that
         // counts convexes from zero up without looking at the index would go wrong.
         m.sup_convex(5);
         m.sup_convex(0);
         u.set_classical_element(1);
         d.set_classical_element(0);
         im.assign_method(tri3);
       }},
      {"convexes without a method", true,
       [tri1](mesh &m, mesh_fem &u, mesh_fem &d, mesh_im &im) {
         regular(m, {3, 3});
         u.set_classical_element(1);
         d.set_classical_element(0);
         // Convexes 1, 4, 7 and so on get no integration method and must contribute nothing on
         // either route.
         for (size_type cv : m.convex_index())
           if (cv % 3 != 1) im.assign_method(cv, tri1);
       }},
      {"mixed element types", false,
       [tri1](mesh &m, mesh_fem &u, mesh_fem &d, mesh_im &im) {
         with_a_quadrilateral(m, u, im, tri1);
         d.set_classical_element(0);
       }},
      {"a different dof count per convex", false,
       [tri3](mesh &m, mesh_fem &u, mesh_fem &d, mesh_im &im) {
         regular(m, {3, 2});
         u.set_classical_element(1);
         // Convex 2 alone is raised to degree two and has six dofs among neighbours with three, so
         // a fixed number of dofs per convex no longer holds.
         u.set_classical_element(2, 2);
         d.set_classical_element(0);
         im.assign_method(tri3);
       }},
      {"a coefficient on a P1 space", false,
       [tri3](mesh &m, mesh_fem &u, mesh_fem &d, mesh_im &im) {
         regular(m, {3, 2});
         u.set_classical_element(1);
         // The coefficient now varies inside a triangle, so there is no single value to multiply
         // the element matrix with.
         d.set_classical_element(1);
         im.assign_method(tri3);
       }},
      {"P2 elements", false,
       [tri3](mesh &m, mesh_fem &u, mesh_fem &d, mesh_im &im) {
         regular(m, {3, 2});
         // Gradients of degree-two functions vary within a triangle, and one constant gradient per
         // base function is no longer enough.
         u.set_classical_element(2);
         d.set_classical_element(0);
         im.assign_method(tri3);
       }},
  };
  for (const laplacian_case &c : cases) {
    SCOPED_TRACE(c.name);
    mesh m;
    mesh_fem u(m), d(m);
    mesh_im im(m);
    c.make(m, u, d, im);
    vec a(d.nb_dof());
    // Gives neighbouring data dofs clearly different values, such as 1, 1.38 and 1.76 for the
    // first three, so that using the coefficient of another convex would change the matrix.
    for (size_type i = 0; i < a.size(); ++i) a[i] = 1.0 + 0.37 * double(i % 7) + 0.01 * double(i);
    const size_type n = u.nb_dof();
    {
      asm_compressed_matrix Z(n, n);
      // Calls the shortcut directly because the return value is the only direct sign of which
      // route was taken; the procedure itself yields the same matrix either way.
      EXPECT_EQ(asm_compressed_affine_stiffness(Z, im, u, d, a.data(), size_type(a.size()), c.region), c.shortcut);
      if (!c.shortcut) {
        // A refusal must come before the first write. Otherwise the program that runs next would
        // add to a half-filled matrix.
        EXPECT_EQ(Z.nnz(), 0u);  // left untouched
      }
    }
    // Through the procedure, with or without the shortcut, the program's matrix.
    rmat K(n, n);
    asm_laplacian(K, im, u, d, a);
    asm_compressed_matrix Z(n, n);
    // The same call with the compressed output type, whose contents are then handed over as the
    // column starts jc, the row indices ir and the values pr.
    asm_laplacian(Z, im, u, d, a);
    lavo::csc_matrix<double> A;
    Z.release_csc(A);
    // The largest entry of K sets the scale of the tolerance, because the size of the entries
    // depends on the mesh and the coefficient.
    double largest = 0;
    for (size_type j = 0; j < n; ++j)
      for (size_type i = 0; i < n; ++i) largest = std::max(largest, std::fabs(K.col(j).r(i)));
    // Were the reference zero, the tolerance would be zero too and two empty matrices would pass
    // as equal, so the test stops here in that case.
    ASSERT_GT(largest, 0.0);
    // Couplings that cancel must not be kept as explicit zeros. On right triangles this does
    // occur, since the two ends of the hypotenuse do not interact.
    for (size_type j = 0; j < n; ++j)
      for (size_type p = A.jc[j]; p < A.jc[j + 1]; ++p) EXPECT_NE(A.pr[p], 0.0);
    for (size_type j = 0; j < n; ++j)
      for (size_type i = 0; i < n; ++i) {
        // An entry missing from the compressed column counts as zero, so a coupling that was
        // dropped by mistake is caught as well as a wrong value.
        double z = 0;
        for (size_type p = A.jc[j]; p < A.jc[j + 1]; ++p)
          if (A.ir[p] == i) z = A.pr[p];
        EXPECT_NEAR(z, K.col(j).r(i), 1e-14 * largest) << "(" << i << ", " << j << ")";
      }
  }
}

// Inputs that the shortcut must refuse although the elements themselves suit it, followed by a
// mesh on which both routes have to fail alike.
TEST(AsmProcedures, LaplacianShortcutLeavesRegionsAndBadCoefficientsToTheProgram) {
  mesh m;
  space_test::unit_mesh(m, {2, 2});
  mesh_fem u(m), d(m);
  u.set_classical_element(1);
  d.set_classical_element(0);
  mesh_im im(m);
  im.assign_method(integration_method_from_name("IM_TRIANGLE(1)"));
  const size_type n = u.nb_dof();
  vec a(d.nb_dof(), 2.0);
  asm_compressed_matrix Z(n, n);
  mesh_region r = m.region(3);
  // One convex of the mesh: a region that does not cover the whole mesh is enough for a refusal.
  r.add(1);
  EXPECT_FALSE(asm_compressed_affine_stiffness(Z, im, u, d, a.data(), size_type(a.size()), r));
  // The vector is claimed to be one value shorter than the data space has dofs. Refusing leaves it
  // to the program to deal with the mismatch.
  EXPECT_FALSE(asm_compressed_affine_stiffness(Z, im, u, d, a.data(), size_type(a.size() - 1),
                                               mesh_region::all_convexes()));
  // One row and one column more than the space has dofs, so the output does not fit the unknown.
  asm_compressed_matrix W(n + 1, n + 1);
  EXPECT_FALSE(asm_compressed_affine_stiffness(W, im, u, d, a.data(), size_type(a.size()),
                                               mesh_region::all_convexes()));
  EXPECT_EQ(Z.nnz(), 0u);
  // A degenerate convex is the same error as the program's.
  mesh flat;
  using bgeot_test::pt;
  // The three points lie on one line, so the triangle has zero area and its transformation cannot
  // be inverted. The calls to add_point may be evaluated in either order, but collinear points are
  // degenerate in any order.
  flat.add_triangle(flat.add_point(pt({0, 0})), flat.add_point(pt({1, 1})), flat.add_point(pt({2, 2})));
  mesh_fem fu(flat), fd(flat);
  fu.set_classical_element(1);
  fd.set_classical_element(0);
  mesh_im fim(flat);
  fim.assign_method(integration_method_from_name("IM_TRIANGLE(1)"));
  asm_compressed_matrix F(3, 3);
  const vec one(1, 1.0);
  // One triangle gives three dofs and one coefficient, so sizes are right and the only thing left
  // to object to is the geometry.
  EXPECT_NE(message_of([&] { asm_laplacian(F, fim, fu, fd, one); }).find("non invertible"), std::string::npos);
}

// The unit Laplacian and the constant source term through their procedures, against their
// programs run entry by entry: on the forms the shortcuts take (any degree for the source,
// degree one for the stiffness) and on those they must leave (a region, mixed elements, a
// reduced space), where the procedures run the programs.
TEST(AsmProcedures, UnitLaplacianAndConstantSourceShortcutsAgreeWithTheirPrograms) {
  // On triangles the degree-one rule is enough for the degree-one cases, where gradients are
  // constant and base functions linear; the degree-two case uses the rule of degree three.
  const pintegration_method tri1 = integration_method_from_name("IM_TRIANGLE(1)"),
                            tri3 = integration_method_from_name("IM_TRIANGLE(3)");
  struct shortcut_case {
    const char *name;
    // The two answers differ for degree two: the gradients then vary inside a convex, while the
    // integral of a base function on an affine simplex is still a fixed number times its volume.
    bool stiffness, source;  // which shortcut may take it
    std::function<void(mesh &, mesh_fem &, mesh_im &)> make;
    bool part = false;  // on region 7, two convexes
    // The reduction is applied after make, because its matrices need the number of dofs of the
    // finished space.
    bool reduced = false;
  };
  const std::vector<shortcut_case> cases = {
      {"2-D P1", true, true, [&](mesh &m, mesh_fem &u, mesh_im &im) {
         regular(m, {4, 3});
         u.set_classical_element(1);
         im.assign_method(tri1);
       }},
      {"3-D P1, exact method", true, true, [](mesh &m, mesh_fem &u, mesh_im &im) {
         regular(m, {2, 2, 2});
         u.set_classical_element(1);
         im.assign_method(integration_method_from_name("IM_EXACT_SIMPLEX(3)"));
       }},
      {"2-D P2", false, true, [&](mesh &m, mesh_fem &u, mesh_im &im) {
         regular(m, {3, 2});
         u.set_classical_element(2);
         im.assign_method(tri3);
       }},
      {"a region", false, false, [&](mesh &m, mesh_fem &u, mesh_im &im) {
         regular(m, {3, 2});
         u.set_classical_element(1);
         im.assign_method(tri1);
       }, true},
      {"a reduced space", false, false, [&](mesh &m, mesh_fem &u, mesh_im &im) {
         regular(m, {3, 2});
         u.set_classical_element(1);
         im.assign_method(tri1);
       }, false, true},
      {"mixed element types", false, false,
       [tri1](mesh &m, mesh_fem &u, mesh_im &im) { with_a_quadrilateral(m, u, im, tri1); }},
  };
  for (const shortcut_case &c : cases) {
    SCOPED_TRACE(c.name);
    mesh m;
    mesh_fem u(m);
    mesh_im im(m);
    c.make(m, u, im);
    if (c.part) {
      m.region(7).add(0);
      m.region(7).add(3);
    }
    if (c.reduced) {  // a cyclic shift of the dof numbers
      const size_type nu = u.nb_dof();
      rmat E(nu, nu), R(nu, nu);
      // R is the transpose of E, which makes the pair consistent, and being a permutation it keeps
      // the number of dofs. Only the numbering changes, and that is what a route working with
      // element dof numbers would get wrong.
      for (size_type i = 0; i < nu; ++i) E.write(i, (i + 1) % nu, 1.0), R.write((i + 1) % nu, i, 1.0);
      u.set_reduction_matrices(R, E);
      u.set_reduction(true);
    }
    const mesh_region rg = c.part ? m.region(7) : mesh_region::all_convexes();
    const size_type n = u.nb_dof();
    const double one = 1.0;
    {
      asm_compressed_matrix Z(n, n);
      // A null data space with a single value stands for a constant coefficient, here 1, which is
      // the unit Laplacian.
      EXPECT_EQ(asm_compressed_affine_stiffness(Z, im, u, nullptr, &one, 1, rg), c.stiffness);
      vec V(n, 0.0);
      EXPECT_EQ(asm_affine_source_const(V.data(), n, im, u, 2.5, rg), c.source);
      if (!c.stiffness) {
        EXPECT_EQ(Z.nnz(), 0u);
      }
      // As for the matrix, a refused call may not leave a partial sum, since the procedure goes on
      // to run the program into the same vector.
      if (!c.source) {
        EXPECT_EQ(V, vec(n, 0.0));
      }
    }
    // The programs, entry by entry.
    rmat want(n, n);
    {
      // Runs the program by hand, bypassing the procedure that might choose the shortcut. The
      // space added here is the one the text calls #1, and the output is the wrapper around want;
      // both have to be registered before assemble.
      generic_assembly ga(asm_text::laplacian_unit);
      ga.add_mesh_im(im);
      ga.add_mesh_fem(u);
      ga.add_matrix_output(new asm_mat<rmat>(want));
      ga.assemble(rg);
    }
    vec want_v(n, 0.0);
    const vec F(1, 2.5);
    {
      generic_assembly ga(asm_text::source_const);
      ga.add_mesh_im(im);
      ga.add_mesh_fem(u);
      // Supplies the F of the program text, declared there as data(1), so the vector holds exactly
      // one value.
      ga.add_data(new asm_data<vec>(F));
      ga.add_vector_output(new asm_vec<vec>(want_v));
      ga.assemble(rg);
    }
    rmat K(n, n);
    // The procedure is run into both kinds of matrix, and each is compared with the program's
    // result below.
    asm_laplacian_unit(K, im, u, rg);
    asm_compressed_matrix Z(n, n);
    asm_laplacian_unit(Z, im, u, rg);
    lavo::csc_matrix<double> A;
    Z.release_csc(A);
    double largest = 0, largest_v = 0;
    for (size_type j = 0; j < n; ++j)
      for (auto it = want.col(j).begin(); it != want.col(j).end(); ++it) largest = std::max(largest, std::fabs(it.value()));
    for (double x : want_v) largest_v = std::max(largest_v, std::fabs(x));
    ASSERT_GT(largest, 0.0);
    ASSERT_GT(largest_v, 0.0);
    for (size_type j = 0; j < n; ++j) {
      // Stricter than the previous test: the sparsity pattern itself must match. The check also
      // has to stop the test on failure, because the loop below advances in all three columns at
      // once and would run past the end of a shorter one.
      ASSERT_EQ(K.col(j).nnz(), want.col(j).nnz()) << "column " << j;
      ASSERT_EQ(A.jc[j + 1] - A.jc[j], want.col(j).nnz()) << "column " << j;
      auto k = K.col(j).begin();
      size_type p = A.jc[j];
      for (auto it = want.col(j).begin(); it != want.col(j).end(); ++it, ++k, ++p) {
        // Comparing the row indices at each step shows that the three columns list the same rows
        // in the same order, so the values compared next belong to the same entry.
        EXPECT_EQ(k.index(), it.index());
        EXPECT_EQ(A.ir[p], it.index());
        EXPECT_NEAR(k.value(), it.value(), 1e-14 * largest);
        EXPECT_NEAR(A.pr[p], it.value(), 1e-14 * largest);
      }
    }
    vec V(n, 0.0);
    asm_source_term_const(V, im, u, F, rg);
    // Measured against the largest load entry for the same reason as the matrix entries: the loads
    // shrink with the size of the convexes.
    for (size_type i = 0; i < n; ++i) EXPECT_NEAR(V[i], want_v[i], 1e-14 * largest_v) << i;
  }
}
