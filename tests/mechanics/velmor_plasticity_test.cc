// The von Mises projection against the radial return worked by hand and against finite
// differences of itself; the plasticity terms on small meshes with uniform strains, where
// every point and node sees the same trial stress; the element on integration points.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bgeot_test_util.h"
#include "velmor_failure_table.h"
#include "lavo/lavo_lu.h"
#include "fem/velmor_fem_context.h"
#include "integration/velmor_integration.h"
#include "integration/velmor_mat_elem.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mechanics/velmor_plasticity.h"

namespace {

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;

// One projection object serves every test below: the projection tests call it directly, and the
// term tests hand it to the terms, so both sides of a comparison go through the same law.
const VM_projection vm;

// The list is read column by column, so {0.5, 2, -1, 4} gives A(1,0) = 2 and A(0,1) = -1. Its
// length is not checked: more than m * n values would write past the end of A.
base_matrix matrix(size_type m, size_type n, std::vector<double> colmajor) {
  base_matrix A(m, n);
  std::copy(colmajor.begin(), colmajor.end(), A.data());
  return A;
}

// P starts empty, so do_projection must size it. With flag 0 it comes back N x N, the projected
// stress; with flag 1 it is N*N x N*N, the derivative with both stresses flattened by columns.
base_matrix project(const base_matrix &tau, double s, unsigned flag) {
  base_matrix P;
  vm.do_projection(tau, s, P, flag);
  return P;
}

// Frobenius norm of the deviator, the quantity the threshold s is compared with. D is given the
// shape of A beforehand because deviatoric_part rejects an output of another shape.
double deviator_norm(const base_matrix &A) {
  const size_type N = A.nrows();
  base_matrix D(N, N);
  deviatoric_part(A, D);
  double r = 0;
  for (double v : D.as_vector()) r += v * v;
  return std::sqrt(r);
}

double trace(const base_matrix &A) {
  double t = 0;
  for (size_type i = 0; i < A.nrows(); ++i) t += A(i, i);
  return t;
}

// A shape mismatch ends only this helper, not the calling test, which goes on with its next check.
// A tolerance of 0 demands equality to the last bit and is used where the projection must return
// its input untouched.
void expect_matrix_near(const base_matrix &A, const base_matrix &B, double tol) {
  ASSERT_EQ(A.nrows(), B.nrows());
  ASSERT_EQ(A.ncols(), B.ncols());
  for (std::size_t p = 0; p < A.as_vector().size(); ++p) EXPECT_NEAR(A.data()[p], B.data()[p], tol) << "entry " << p;
}

TEST(VonMisesProjection, RadialReturnByHand) {
  // tau = [[3, 1], [1, -1]]: mean 1, deviator [[2, 1], [1, -2]] of norm sqrt(10).
  const base_matrix tau = matrix(2, 2, {3, 1, 1, -1});
  // The expected matrix is (s / r) * deviator + mean * I. With s = 1 the entry (0,0) is 2 / 3.162
  // + 1 = 1.632 and the off-diagonal ones are 0.316.
  const double r = std::sqrt(10.0);
  expect_matrix_near(project(tau, 1, 0), matrix(2, 2, {2 / r + 1, 1 / r, 1 / r, -2 / r + 1}), 1e-15);
  expect_matrix_near(project(tau, 0, 0), matrix(2, 2, {1, 0, 0, 1}), 0); // the mean part alone
  expect_matrix_near(project(tau, 10, 0), tau, 0);                         // inside: unchanged
  // A uniaxial 3-D stress diag(a, 0, 0) has deviator norm sqrt(2/3) |a|.
  const base_matrix uni = matrix(3, 3, {3, 0, 0, 0, 0, 0, 0, 0, 0});
  // The mean of diag(3, 0, 0) is 1 and the deviator diag(2, -1, -1) has norm sqrt(6) = 2.449. So k
  // = 0.408 and the result is diag(1.816, 0.592, 0.592), whose trace is still 3.
  const double s = 1;
  const double k = s / (std::sqrt(2.0 / 3.0) * 3);
  expect_matrix_near(project(uni, s, 0), matrix(3, 3, {2 * k + 1, 0, 0, 0, -k + 1, 0, 0, 0, -k + 1}), 1e-15);
}

TEST(VonMisesProjection, InsideTheCriterionNothingMoves) {
  // The first two cases sit on the boundary: diag(1, -1) has deviator norm exactly sqrt(2) = s,
  // and the hydrostatic stress has a zero deviator with s = 0. Both must count as inside; for the
  // second, a radial return would divide zero by zero.
  struct {
    const char *name;
    base_matrix tau;
    double s;
  } cases[] = {
      {"on the sphere exactly", matrix(2, 2, {1, 0, 0, -1}), std::sqrt(2.0)},
      {"hydrostatic, s = 0", matrix(3, 3, {2, 0, 0, 0, 2, 0, 0, 0, 2}), 0.0},
      {"well inside", matrix(3, 3, {1, 0.2, 0.1, 0.2, -0.5, 0, 0.1, 0, 0.3}), 5.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const size_type N = c.tau.nrows();
    expect_matrix_near(project(c.tau, c.s, 0), c.tau, 0);
    // Where the projection leaves the stress alone its derivative is the identity on flattened
    // stresses, hence N*N rows and columns: 4 for N = 2, 9 for N = 3.
    base_matrix I(N * N, N * N);
    I.fill(1.0, 0.0);
    expect_matrix_near(project(c.tau, c.s, 1), I, 0);
  }
}

TEST(VonMisesProjection, OutsideProjectionKeepsTraceReachesTheSphereAndIsIdempotent) {
  // The deviator norms are about 3.16, 3.34 and 3.74, so the largest threshold below, 2.0, still
  // leaves each sample outside. The second matrix is not symmetric, which checks that the
  // off-diagonal entries are treated separately.
  const base_matrix taus[] = {matrix(2, 2, {3, 1, 1, -1}), matrix(2, 2, {0.5, 2, -1, 4}),
                              matrix(3, 3, {1, 0.7, 0.1, 0.7, -2, 0.4, 0.1, 0.4, 3})};
  for (const base_matrix &tau : taus) {
    for (double s : {0.5, 1.0, 2.0}) {
      SCOPED_TRACE(s);
      const base_matrix P = project(tau, s, 0);
      EXPECT_NEAR(trace(P), trace(tau), 1e-13);
      EXPECT_NEAR(deviator_norm(P), s, 1e-13);
      // P has the norm s only up to rounding, so the second projection may rescale it by a factor
      // very close to 1. That is why the tolerance here is not 0.
      expect_matrix_near(project(P, s, 0), P, 1e-13);
    }
  }
}

TEST(VonMisesProjection, DerivativeIsTheFiniteDifferenceOfTheProjection) {
  const base_matrix taus[] = {matrix(2, 2, {3, 1, 1, -1}), matrix(2, 2, {0.5, 2, -1, 4}),
                              matrix(3, 3, {1, 0.7, 0.1, 0.7, -2, 0.4, 0.1, 0.4, 3})};
  // The threshold is far below the deviator norms of the samples, so a step of h cannot cross the
  // sphere. Across it the projection has a kink, and the central difference would match neither
  // side's derivative.
  const double s = 0.8, h = 1e-6;
  for (const base_matrix &tau : taus) {
    const size_type N = tau.nrows(), NN = N * N;
    const base_matrix D = project(tau, s, 1);
    ASSERT_EQ(D.nrows(), NN);
    // Column b of D is the change of the whole projected stress when the flattened entry b of tau
    // moves. Each entry is perturbed alone, so tp and tm are not symmetric even when tau is.
    for (size_type b = 0; b < NN; ++b) {
      base_matrix tp(tau), tm(tau);
      tp.data()[b] += h;
      tm.data()[b] -= h;
      const base_matrix Pp = project(tp, s, 0), Pm = project(tm, s, 0);
      for (size_type a = 0; a < NN; ++a)
        EXPECT_NEAR((Pp.data()[a] - Pm.data()[a]) / (2 * h), D(a, b), 1e-8) << a << "," << b;
    }
    // The mean stress passes, the direction of the deviator is cut away.
    std::vector<double> e(NN, 0.0), n(NN);
    // Flattened identity matrix: the diagonal entries lie N + 1 apart, at 0 and 3 for N = 2, at 0,
    // 4 and 8 for N = 3.
    for (size_type i = 0; i < N; ++i) e[i * (N + 1)] = 1;
    base_matrix dev(N, N);
    deviatoric_part(tau, dev);
    std::copy(dev.data(), dev.data() + NN, n.begin());
    for (size_type a = 0; a < NN; ++a) {
      double De = 0, Dn = 0;
      for (size_type b = 0; b < NN; ++b) {
        De += D(a, b) * e[b];
        Dn += D(a, b) * n[b];
      }
      EXPECT_NEAR(De, e[a], 1e-14);
      EXPECT_NEAR(Dn, 0.0, 1e-13);
    }
  }
}

TEST(VonMisesProjection, Failures) {
  const base_matrix tau = matrix(2, 2, {3, 1, 1, -1});
  base_matrix P, D32(3, 2);
  // NaN compares false with everything, so a plain test for s < 0 would let it through. The case
  // below pins that it is rejected like a negative threshold.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The second case has a wrong flag and a negative threshold at once; the flag message must win,
  // which fixes the order of the two checks.
  velmor_test::expect_failures({
      {"flag 2", [&] { vm.do_projection(tau, 1, P, 2); }, "wrong value for the projection flag, must be 0 or 1 "},
      {"flag before threshold", [&] { vm.do_projection(tau, -1, P, 2); },
       "wrong value for the projection flag, must be 0 or 1 "},
      {"negative threshold", [&] { vm.do_projection(tau, -1, P, 0); },
       "s is not a positive number -1. You need to set s as a positive number"},
      {"threshold not a number", [&] { vm.do_projection(tau, nan, P, 1); },
       "s is not a positive number nan. You need to set s as a positive number"},
      {"deviator of another shape", [&] { deviatoric_part(tau, D32); }, "dimensions mismatch"},
  });
}

// ---------------------------------------------------------------- terms on meshes

/// Simplex meshes of dimension N (one or two convexes) with the spaces of the terms.
struct plastic_fixture {
  size_type N;
  // Must stay declared before the spaces and mim: members are initialised in declaration order,
  // and those are constructed from m.
  mesh m;
  // Components per node: N for the displacement, N*N for the stress and 1 for the material data.
  mesh_fem mf_u, mf_sigma, mf_data;
  mesh_im mim;
  pintegration_method pim;
  explicit plastic_fixture(size_type n, bool two = false)
      : N(n), mf_u(m, dim_type(n)), mf_sigma(m, dim_type(n * n)), mf_data(m, 1), mim(m) {
    if (N == 2) {
      m.add_point(pt({0.1, 0.2}));
      m.add_point(pt({2.1, 0.5}));
      m.add_point(pt({0.6, 1.7}));
      // The fourth point is used only by the second triangle. With one triangle it belongs to no
      // convex.
      m.add_point(pt({2.4, 1.9}));
      m.add_triangle(0, 1, 2);
      if (two) m.add_triangle(1, 3, 2);
      pim = integration_method_from_name("IM_TRIANGLE(2)");
    } else {
      m.add_point(pt({0.1, 0.2, 0.0}));
      m.add_point(pt({1.6, 0.4, 0.2}));
      m.add_point(pt({0.3, 1.4, 0.1}));
      m.add_point(pt({0.2, 0.3, 1.2}));
      const size_type ind[4] = {0, 1, 2, 3};
      m.add_simplex(3, ind);
      pim = integration_method_from_name("IM_TETRAHEDRON(2)");
    }
    // The spaces and mim were constructed while the mesh was still empty, so elements and the
    // method are assigned here, once the convexes exist.
    for (mesh_fem *mf : {&mf_u, &mf_sigma, &mf_data}) mf->set_classical_element(1);
    mim.assign_method(pim);
  }
  /// u(x) = A x on mf_u.
  std::vector<double> displacement(const base_matrix &A) const {
    // Linear elements reproduce A x exactly, so the gradient of the discrete field is A at every
    // point of every convex. The uniform strains in the tests rest on this.
    std::vector<double> U(mf_u.nb_dof());
    for (size_type d = 0; d < mf_u.nb_dof(); ++d) {
      const base_node x = mf_u.point_of_dof(d);
      double v = 0;
      for (size_type j = 0; j < N; ++j) v += A(mf_u.component_of_dof(d), j) * x[j];
      U[d] = v;
    }
    return U;
  }
  /// The same stress (N x N) at every node of mf_sigma.
  std::vector<double> uniform_stress(const base_matrix &S) const {
    std::vector<double> V(mf_sigma.nb_dof());
    // Relies on the dofs of a node being consecutive and its components running down the columns
    // of S. For N = 2, dofs 0 to 3 belong to the first node and 4 to 7 to the next; the tests
    // recover the component as d % (N * N).
    for (size_type d = 0; d < V.size(); d += N * N) std::copy(S.data(), S.data() + N * N, V.begin() + d);
    return V;
  }
  std::vector<double> scalar(double v) const { return std::vector<double>(mf_data.nb_dof(), v); }
  // The columns of K are the edges leaving the first vertex, and the simplex has measure |det K| /
  // N!. For the first triangle the edges are (2, 0.3) and (0.5, 1.5), so the determinant is 2.85
  // and the area 1.425.
  double measure(size_type cv) const {
    base_matrix G;
    m.points_of_convex_matrix(cv, G);
    base_matrix K(N, N);
    for (size_type j = 0; j < N; ++j)
      for (size_type i = 0; i < N; ++i) K(i, j) = G(i, j + 1) - G(i, 0);
    return std::fabs(lavo::dense_determinant(K)) / (N == 2 ? 2 : 6);
  }
  /// The integral of the term over convex cv, spaces listed as in the NonLin item.
  base_tensor integrate(nonlinear_elem_term &term, std::vector<pfem> elements, size_type cv = 0) const {
    // With uniform strain and data the integrand is constant, so the callers expect the measure of
    // cv times the value at one point. The convex number goes to compute as well as choosing G,
    // since the terms read fields and keep results by convex.
    base_matrix G;
    m.points_of_convex_matrix(cv, G);
    base_tensor t;
    elementary_computation(mat_elem_nonlinear(&term, elements), pim, m.trans_of_convex(cv))->compute(t, G, cv);
    return t;
  }
};

/// lambda tr(A) I + mu (A + A^T).
base_matrix elastic(const base_matrix &A, double lambda, double mu) {
  // For the 2-D grad_sample with lambda = 100 and mu = 80 the trace is 0.007, which gives S(0,0) =
  // 1.6 + 0.7 = 2.3, S(1,1) = -0.48 + 0.7 = 0.22 and 0.8 off the diagonal.
  const size_type N = A.nrows();
  base_matrix S(N, N);
  for (size_type j = 0; j < N; ++j)
    for (size_type i = 0; i < N; ++i) S(i, j) = mu * (A(i, j) + A(j, i)) + (i == j ? lambda * trace(A) : 0.0);
  return S;
}

// The gradients are not symmetric, so a term that used the gradient in place of its symmetric part
// would give a different stress.
base_matrix grad_sample(size_type N) {
  return N == 2 ? matrix(2, 2, {0.01, 0.004, 0.006, -0.003})
                : matrix(3, 3, {0.01, 0.004, 0.002, 0.006, -0.003, 0.001, -0.002, 0.003, 0.005});
}

TEST(PlasticityProjection, StoresProjectionAndCorrectionPerPoint) {
  for (size_type N : {2u, 3u}) {
    SCOPED_TRACE(N);
    plastic_fixture f(N);
    const double lambda = 100, mu = 80;
    const base_matrix A = grad_sample(N);
    const std::vector<double> U = f.displacement(A);
    const base_matrix Se = elastic(A, lambda, mu);
    // Half of the trial's deviator norm puts the stress outside the sphere for both dimensions,
    // and the return halves the deviator. For N = 2 the norm is about 1.856 and s about 0.928.
    const double s = 0.5 * deviator_norm(Se);
    // Both lists start empty and are filled by the term. They belong to the test, so what was
    // written outlives the term's block below.
    std::vector<std::vector<double>> corr, stored;
    const size_type p = f.pim->approx_part().point_count();
    const std::vector<pfem> elements{f.mf_u.element_of_convex(0), f.mf_data.element_of_convex(0)};
    {
      plasticity_projection term(U, f.scalar(s), f.mim, f.mf_u, f.mf_data, f.scalar(lambda), f.scalar(mu), vm, corr,
                                 stored, 0, true);
      ASSERT_EQ(corr.size(), 1u);
      f.integrate(term, elements);
    }
    // Radial return of the elastic stress at every point; the correction is what it lacks.
    const base_matrix P = project(Se, s, 0);
    // stored[0] holds one N x N block per integration point of convex 0, each by columns: for N =
    // 2, component k = 2 of point q = 1 is at 2 + 4 * 1 = 6.
    ASSERT_EQ(stored[0].size(), N * N * p);
    for (size_type q = 0; q < p; ++q)
      for (size_type k = 0; k < N * N; ++k) {
        EXPECT_NEAR(stored[0][k + N * N * q], P.data()[k], 1e-12);
        EXPECT_NEAR(corr[0][k + N * N * q], P.data()[k] - Se.data()[k], 1e-12);
      }
    // Without storing, the same strain now gives the stored stress back (it lies on the
    // sphere).
    plasticity_projection again(U, f.scalar(s), f.mim, f.mf_u, f.mf_data, f.scalar(lambda), f.scalar(mu), vm, corr,
                                stored, 0, false);
    const base_tensor t = f.integrate(again, elements);
    for (size_type k = 0; k < N * N; ++k) EXPECT_NEAR(t[k], f.measure(0) * P.data()[k], 1e-10);
    // On fresh lists the first trial stress is the elastic one: the derivative is the
    // projection's at Se.
    std::vector<std::vector<double>> corr0, stored0;
    // Needs lists of its own. With corr from the first run the trial would be Se + (P - Se) = P,
    // on the sphere, where the derivative is the identity and not the one at Se.
    plasticity_projection derivative(U, f.scalar(s), f.mim, f.mf_u, f.mf_data, f.scalar(lambda), f.scalar(mu), vm,
                                     corr0, stored0, 1, false);
    const base_tensor d = f.integrate(derivative, elements);
    const base_matrix D = project(Se, s, 1);
    // Four indices of range N, 16 or 81 values, in the same column order as D: the flattened
    // projected stress runs fastest, the flattened trial stress slowest.
    ASSERT_EQ(d.size(), N * N * N * N);
    for (size_type k = 0; k < d.size(); ++k) EXPECT_NEAR(d[k], f.measure(0) * D.data()[k], 1e-10);
  }
}

// ---------------------------------------------------------------- elastoplasticity term

TEST(ElastoplasticityTerm, NodeProjectionsOfTheIncrement) {
  for (size_type N : {2u, 3u}) {
    for (bool on_space : {false, true}) {
      SCOPED_TRACE(std::to_string(N) + (on_space ? " data on a space" : " constant data"));
      // In 2-D the mesh has a second triangle, but only convex 0 is integrated here, so the checks
      // on stored values are limited to the dofs of that convex.
      plastic_fixture f(N, N == 2);
      const double lambda = 100, mu = 80;
      const base_matrix A = grad_sample(N);
      base_matrix An(A);
      // The earlier displacement is 0.3 of the new one, so the increment carries 0.7 A. A term
      // that used the full displacement for the trial would miss the expected value.
      for (double &v : An.as_vector()) v *= 0.3;
      const std::vector<double> u_np1 = f.displacement(A), u_n = f.displacement(An);
      base_matrix Sprev(N, N);
      Sprev(0, 0) = 0.4;
      Sprev(1, 0) = Sprev(0, 1) = 0.1;
      const std::vector<double> prev = f.uniform_stress(Sprev);
      base_matrix dA(A);
      for (std::size_t k = 0; k < dA.as_vector().size(); ++k) dA.data()[k] -= An.data()[k];
      // Trial stress = elastic stress of the increment plus the previous stress. For N = 2 the
      // entry (0,0) is 0.7 * 2.3 + 0.4 = 2.01.
      base_matrix trial = elastic(dA, lambda, mu);
      for (std::size_t k = 0; k < trial.as_vector().size(); ++k) trial.data()[k] += Sprev.data()[k];
      const mesh_fem *data = on_space ? &f.mf_data : nullptr;
      // The shape of the data must follow the data pointer: one value per dof of mf_data when a
      // space is given, a single value when it is null.
      auto param = [&](double v) { return on_space ? f.scalar(v) : std::vector<double>{v}; };
      const std::vector<pfem> elements{f.mf_sigma.element_of_convex(0)};

      // The first threshold leaves the trial inside, so the stress is the trial and the tangent
      // the identity. The second is half the trial's norm and forces a radial return.
      for (double s : {1e6, 0.5 * deviator_norm(trial)}) {
        SCOPED_TRACE(s);
        // Filled with -7, a value the checks cannot accept, so that a node the term fails to write
        // shows up.
        std::vector<double> new_stress(f.mf_sigma.nb_dof(), -7.0), plastic(f.mf_sigma.nb_dof(), -7.0);
        const base_matrix P = project(trial, s, 0);
        elastoplasticity_nonlinear_term stress(f.mf_sigma, data, f.mim, f.mf_u, u_n, u_np1, prev, &new_stress,
                                               param(s), param(lambda), param(mu), vm, &plastic, 0, true, true);
        // Each node of the stress element carries the same projection, so its interpolation is
        // constant and the integral is the measure times P.
        const base_tensor t = f.integrate(stress, elements);
        for (size_type k = 0; k < N * N; ++k) EXPECT_NEAR(t[k], f.measure(0) * P.data()[k], 1e-10);
        // Every node of the first convex holds the projection, and its plastic part.
        const base_matrix Se = elastic(A, lambda, mu);
        for (size_type d : f.mf_sigma.dofs_of_convex(0)) {
          EXPECT_NEAR(new_stress[d], P.data()[d % (N * N)], 1e-12);
          // The plastic part is measured against the elastic stress of the full new displacement,
          // not of the increment. It is therefore nonzero even with s = 1e6: for N = 2 the entry
          // (0,0) is 2.01 - 2.3 = -0.29.
          EXPECT_NEAR(plastic[d], P.data()[d % (N * N)] - Se.data()[d % (N * N)], 1e-12);
        }
        // Both output pointers may be null here because both store flags are false; asking to
        // store the stress without a vector is an error, as the failure cases show.
        elastoplasticity_nonlinear_term tangent(f.mf_sigma, data, f.mim, f.mf_u, u_n, u_np1, prev, nullptr, param(s),
                                                param(lambda), param(mu), vm, nullptr, 1, false, false);
        const base_tensor d = f.integrate(tangent, elements);
        const base_matrix D = project(trial, s, 1);
        for (size_type k = 0; k < d.size(); ++k) EXPECT_NEAR(d[k], f.measure(0) * D.data()[k], 1e-9);
      }
    }
  }
}

TEST(ElastoplasticityTerm, UnchangedDisplacementKeepsTheAdmissiblePreviousStress) {
  plastic_fixture f(2, true);
  const std::vector<double> u = f.displacement(grad_sample(2));
  // The deviator norm is sqrt(0.145), about 0.38, far below the threshold of 10. With a zero
  // increment the trial is this stress itself, so it must come back unchanged.
  const base_matrix Sprev = matrix(2, 2, {0.3, 0.1, 0.1, -0.2});
  std::vector<double> new_stress(f.mf_sigma.nb_dof(), 0.0);
  elastoplasticity_nonlinear_term term(f.mf_sigma, nullptr, f.mim, f.mf_u, u, u, f.uniform_stress(Sprev),
                                       &new_stress, {10.0}, {100.0}, {80.0}, vm, nullptr, 0, true, false);
  // Both convexes in turn: the node projections follow the convex.
  for (size_type cv : {0u, 1u}) f.integrate(term, {f.mf_sigma.element_of_convex(cv)}, cv);
  // Every dof is checked, including those of the point that only the second triangle has. They
  // would still be 0 if the node projections of convex 0 were kept for convex 1.
  for (size_type d = 0; d < new_stress.size(); ++d) EXPECT_NEAR(new_stress[d], Sprev.data()[d % 4], 1e-12);
}

TEST(ElastoplasticityTerm, Failures) {
  plastic_fixture f(2);
  const std::vector<double> u(f.mf_u.nb_dof(), 0.0), prev(f.mf_sigma.nb_dof(), 0.0), one{1.0};
  mesh_fem sigma3(f.m, 3), u3(f.m, 3);
  sigma3.set_classical_element(1);
  u3.set_classical_element(1);
  // Three values where the stress space has 12: three nodes with four components each.
  std::vector<double> short_stress(3);
  // A mesh of dimension 4: its derivative would hold 256 components per node.
  mesh m4;
  // The origin and the four unit vectors, the vertices of a 4-D simplex.
  for (int i = 0; i < 5; ++i) {
    base_node x(4);
    if (i > 0) x[i - 1] = 1;
    m4.add_point(x);
  }
  const size_type ind[5] = {0, 1, 2, 3, 4};
  m4.add_simplex(4, ind);
  // The component counts fit dimension 4 (N = 4, N * N = 16) and the vectors below have matching
  // lengths, so the dimension is the only thing left to reject.
  mesh_fem u4(m4, 4), s4(m4, 16);
  u4.set_classical_element(1);
  s4.set_classical_element(1);
  mesh_im mim4(m4);
  const std::vector<double> zero4(u4.nb_dof(), 0.0), zero16(s4.nb_dof(), 0.0);
  velmor_test::expect_failures({
      {"mesh of dimension 4",
       [&] { elastoplasticity_nonlinear_term(s4, nullptr, mim4, u4, zero4, zero4, zero16, nullptr, one, one, one, vm,
                                             nullptr, 1, false, false); },
       "Elastoplasticity needs a mesh of dimension 1 to 3"},
      {"stress space of Qdim 3",
       [&] { elastoplasticity_nonlinear_term(sigma3, nullptr, f.mim, f.mf_u, u, u, std::vector<double>(sigma3.nb_dof()),
                                             nullptr, one, one, one, vm, nullptr, 0, false, false); },
       "The stress space should have Qdim N*N"},
      {"displacement of Qdim 3",
       [&] { elastoplasticity_nonlinear_term(f.mf_sigma, nullptr, f.mim, u3, std::vector<double>(u3.nb_dof()),
                                             std::vector<double>(u3.nb_dof()), prev, nullptr, one, one, one, vm,
                                             nullptr, 0, false, false); },
       "wrong qdim for the mesh_fem"},
      {"new-stress vector missing",
       [&] { elastoplasticity_nonlinear_term(f.mf_sigma, nullptr, f.mim, f.mf_u, u, u, prev, nullptr, one, one, one,
                                             vm, nullptr, 0, true, false); },
       "dimensions mismatch"},
      {"previous stress too short",
       [&] { elastoplasticity_nonlinear_term(f.mf_sigma, nullptr, f.mim, f.mf_u, u, u, short_stress, nullptr, one,
                                             one, one, vm, nullptr, 0, false, false); },
       "dimensions mismatch"},
      {"plasticity projection with Qdim 3",
       [&] {
         std::vector<std::vector<double>> a, b;
         plasticity_projection(std::vector<double>(u3.nb_dof()), f.scalar(1), f.mim, u3, f.mf_data, f.scalar(1),
                               f.scalar(1), vm, a, b, 0, false);
       },
       "wrong qdim for the mesh_fem"},
  });
}

// ---------------------------------------------------------------- element on points

TEST(GaussPointElement, OneDofPerPointValuedOnlyThere) {
  const pintegration_method pim = integration_method_from_name("IM_TRIANGLE(3)");
  const pfem pf = make_fem_on_gauss_points(pim);
  const approx_integration &ai = pim->approx_part();
  const size_type n = ai.point_count();
  EXPECT_EQ(pf->nb_dof(0), n);
  // The number of dofs comes from the integration method alone, so any convex number gives the
  // same count.
  EXPECT_EQ(pf->nb_dof(17), n);
  EXPECT_TRUE(pf->is_lagrange());
  EXPECT_EQ(pf->target_dim(), 1);
  for (size_type i = 0; i < n; ++i)
    for (size_type k = 0; k < 2; ++k) EXPECT_EQ(pf->dof_node(0, i)[k], ai.point(i)[k]);
  // The same method gives the same element; another method another one.
  EXPECT_EQ(make_fem_on_gauss_points(pim), pf);
  EXPECT_NE(make_fem_on_gauss_points(integration_method_from_name("IM_TRIANGLE(2)")), pf);

  const pgeometric_trans pgt = bgeot::simplex_geotrans(2, 1);
  const base_matrix G = matrix(2, 3, {0, 0, 2, 0, 0, 1});
  fem_precomp_collection pfps;
  // This context is built from values precomputed at the rule's own points, so it knows which
  // point it stands on. set_ii(q) selects that point, and the element returns 1 for the dof of
  // point q and 0 for the others.
  element_eval_context ctx(pgt, pfps(pf, ai.points()), 0, G, 0);
  base_tensor t;
  for (size_type q = 0; q < n; ++q) {
    ctx.set_ii(q);
    pf->real_element_base_value(ctx, t);
    ASSERT_EQ(t.size(), n);
    for (size_type i = 0; i < n; ++i) EXPECT_EQ(t[i], i == q ? 1.0 : 0.0);
  }
  // Built from coordinates instead of the precomputed points, so there is no point index to look
  // up and asking for a value must throw.
  const element_eval_context free_point(pgt, pf, pt({0.3, 0.3}), G, 0);
  base_node x = pt({0.3, 0.3});
  velmor_test::expect_failures({
      {"value away from the points", [&] { pf->real_element_base_value(free_point, t); },
       "Cannot extrapolate the value outside of the gauss points !"},
      {"reference values", [&] { pf->base_value(x, t); }, "base_value not allowed here."},
      {"reference gradients", [&] { pf->grad_base_value(x, t); }, "This FEM does not provide gradients."},
      {"real gradients", [&] { pf->real_element_grad_base_value(ctx, t); }, "This FEM does not provide gradients."},
      {"hessians", [&] { pf->real_element_hess_base_value(ctx, t); }, "This FEM does not provide hessians."},
      {"exact method",
       [&] { make_fem_on_gauss_points(integration_method_from_name("IM_EXACT_SIMPLEX(2)")); },
       "cannot use a non-approximate integration method in this context"},
  });
}

TEST(GaussPointElement, HoldsItsIntegrationMethod) {
  // A method that nobody else holds: the element must keep it alive.
  auto *ai = new approx_integration(bgeot::simplex_of_reference(1));
  // An unusual rule on the segment, put together by hand so that it does not come from the lookup
  // by name. The point 0.75 is recognised again at the end.
  ai->add_point(pt({0.25}), 0.5);
  ai->add_point(pt({0.75}), 0.5);
  ai->freeze();
  pintegration_method pim(new integration_method(ai));
  // Constructed directly instead of through make_fem_on_gauss_points, which hands out the same
  // element for the same method. After pim.reset() the element is then the only holder of the
  // rule, and the two checks below read the rule's points through it.
  const pfem pf(new pseudo_fem_on_gauss_point(pim));
  pim.reset();
  EXPECT_EQ(pf->nb_dof(0), 2u);
  EXPECT_EQ(pf->dof_node(0, 1)[0], 0.75);
}

} // namespace
