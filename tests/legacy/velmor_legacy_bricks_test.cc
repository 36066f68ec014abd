// Legacy chains on real meshes: PDE bricks, sources and Dirichlet conditions against exact
// solutions.
#include <gtest/gtest.h>

#include <cmath>

#include "core/core_error.h"
#include "integration/velmor_integration.h"
#include "legacy/velmor_mdbrick_dirichlet.h"
#include "legacy/velmor_mdbrick_linear_pde.h"
#include "legacy/velmor_mdbrick_source.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"
#include "legacy/velmor_mdbrick_solve.h"
#include "velmor_legacy_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using rms = standard_model_state;
using cms = standard_complex_model_state;

namespace {

/// The unit square in n x n cells of two triangles with a Lagrange space of degree k and
/// Qdim q; regions 1 (every outer face), 2 (x = 0), 3 (y = 0), 4 (x = 1).
struct square {
  // mf and mim are built from m, and members are constructed in declaration order, so m has to
  // stay first; it is then also destroyed last.
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  square(short_type k, size_type n, dim_type q = 1) : mf(m, q) {
    space_test::unit_mesh(m, {n, n});
    mf.set_classical_element(k);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(6)"));
    mesh_region outer;
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
    // item.second is a bit mask in which bit f + 1 stands for face f: face 0 is tested with 2,
    // face 2 with 8.
    for (const auto &item : outer.items())
      for (short_type f = 0; f < 3; ++f)
        if (item.second & (1u << (f + 1))) {
          m.region(1).add(item.first, f);
          // The face's side from its centre: the points opposite to vertex f.
          base_node c(2);
          const auto &pts = m.points_of_convex(item.first);
          for (short_type v = 0; v < 3; ++v)
            if (v != f) c += pts[v] * 0.5;
          // The midpoint of an outer face is never a corner, so a face enters at most one of
          // regions 2, 3 and 4, and a face on y = 1 stays in region 1 alone. The face from (0, 0)
          // to (0, 0.5) has c = (0, 0.25) and goes to region 2.
          if (c[0] < 1e-12) m.region(2).add(item.first, f);
          if (c[1] < 1e-12) m.region(3).add(item.first, f);
          if (c[0] > 1 - 1e-12) m.region(4).add(item.first, f);
        }
  }
  std::vector<double> nodal(double (*f)(double, double)) const {
    // One value per node, not per dof: the Qdim components of a node are numbered one after the
    // other, so node i is found through dof i * Qdim. With Qdim 1 the result lines up with the
    // state entry by entry.
    std::vector<double> u(mf.nb_dof() / mf.get_qdim());
    for (size_type i = 0; i < u.size(); ++i) {
      const auto p = mf.point_of_dof(i * mf.get_qdim());
      u[i] = f(p[0], p[1]);
    }
    return u;
  }
};

/// The legacy solve with SuperLU, the state updated in place.
template <typename MS> void linear_solve(MS &ms, mdbrick_abstract<MS> &pb) {
  lavo::iteration_controller iter(1e-10, 0);
  lavo::default_newton_line_search ls;
  mdbrick_standard_solve(ms, pb, iter, mdbrick_select_linear_solver("superlu", pb), ls);
}

double x2y2(double x, double y) { return x * x + y * y; }

template <typename V> double max_diff(const V &a, const std::vector<double> &b) {
  double d = 0;
  // The loop follows b, so a may be longer: a state whose multipliers come after the mesh unknowns
  // is compared on the latter only. a must have at least b.size() entries.
  for (size_type i = 0; i < b.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

/// True when the assembly language of this build evaluates the vector forms (vBase, vGrad)
/// of scalar elements on vector spaces, which elasticity and incompressibility need.
std::string trace_of(const std::function<void()> &f) {
  // googletest allows a single stdout capture at a time, so f must not call trace_of itself.
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

/// The texts after "line N: " of the traces, one per line.
std::vector<std::string> traces(const std::string &out) {
  std::vector<std::string> r;
  size_t p = 0;
  while ((p = out.find(": ", p)) != std::string::npos) {
    size_t e = out.find('\n', p);
    r.push_back(out.substr(p + 2, e - p - 2));
    p = e;
  }
  return r;
}

} // namespace

TEST(LegacyPoisson, DirichletPoliciesReproduceTheQuadraticSolution) {
  // -Δu = -4 with u = x² + y² on the boundary: P2 holds the solution exactly.
  square s(2, 4);
  const std::vector<double> exact = s.nodal(x2y2);
  struct row {
    constraints_policy p;
    double eps, tol;
  } rows[] = {{AUGMENTED, 1e-9, 1e-10}, {ELIMINATED, 1e-9, 1e-10}, {PENALIZED, 1e-9, 1e-4}};
  double penalized_error = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(int(r.p));
    mdbrick_generic_elliptic<rms> lap(s.mim, s.mf);
    const mesh_fem &mf0 = classical_lagrange_mesh_fem(s.m, 0);
    mdbrick_source_term<rms> src(lap, mf0, std::vector<double>(mf0.nb_dof(), -4.0));
    mdbrick_Dirichlet<rms> dir(src, 1, dummy_mesh_fem().mf);
    // The policy comes before the state is built, because ms takes its size from the chain and
    // multipliers add unknowns to it.
    dir.set_constraints_policy(r.p);
    dir.rhs_param().set(s.mf, exact);
    rms ms(dir);
    linear_solve(ms, dir);
    const double err = max_diff(ms.state(), exact);
    // Penalization meets the boundary values only up to an error tied to epsilon, hence its bound
    // of 1e-4 * 10 = 1e-3 against 1e-10 for the other two policies.
    EXPECT_LT(err, r.tol * (r.p == PENALIZED ? 10.0 : 1.0));
    if (r.p == PENALIZED) {
      penalized_error = err;
      dir.penalization_epsilon() = 1e-12;
      // The state is zeroed so that the second solve cannot profit from the first. With epsilon at
      // 1e-12 the error must shrink by more than a factor of 100.
      std::fill(ms.state().begin(), ms.state().end(), 0.0);
      linear_solve(ms, dir);
      EXPECT_LT(max_diff(ms.state(), exact) * 100, penalized_error);
    }
    if (r.p == AUGMENTED) {
      // One multiplier per boundary node of the P2 space: 4 sides of 8 intervals.
      EXPECT_EQ(dir.nb_dof(), s.mf.nb_dof() + 32);
      EXPECT_EQ(dir.get_constrained_dofs().size(), 32u);
    }
  }
}

TEST(LegacyPoisson, GeneralizedDirichletWithoutAndWithH) {
  square s(2, 2);
  const std::vector<double> exact = s.nodal(x2y2);
  mdbrick_generic_elliptic<rms> lap(s.mim, s.mf);
  const mesh_fem &mf0 = classical_lagrange_mesh_fem(s.m, 0);
  mdbrick_source_term<rms> src(lap, mf0, std::vector<double>(mf0.nb_dof(), -4.0));
  std::string out = trace_of([&] {
    mdbrick_generalized_Dirichlet<rms> g(src, 1);
    g.rhs_param().set(s.mf, exact);
    rms ms(g);
    linear_solve(ms, g);
    EXPECT_LT(max_diff(ms.state(), exact), 1e-10);
    EXPECT_EQ(g.nb_constraints(), 16u);
    // H = 2 everywhere with R = 2 u: the same solution.
    std::vector<double> twice(exact);
    for (double &v : twice) v *= 2;
    g.H_param().set(classical_lagrange_mesh_fem(s.m, 0), {2.0});
    g.rhs_param().set(s.mf, twice);
    std::fill(ms.state().begin(), ms.state().end(), 0.0);
    linear_solve(ms, g);
    EXPECT_LT(max_diff(ms.state(), exact), 1e-10);
  });
  const auto t = traces(out);
  // front() needs a non-empty list, so this check has to stop the test. The trace without H must
  // come first; the one with H is searched for, as other lines may lie between.
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t.front(), "Assembling Dirichlet constraints with no H and version 7");
  EXPECT_NE(std::find(t.begin(), t.end(), "Assembling Dirichlet constraints with H and version 7"), t.end());
}

TEST(LegacyDirichlet, VersionsFollowTheChanges) {
  square s(1, 2);
  struct row {
    constraints_policy p;
    const char *first, *second;
  } rows[] = {{AUGMENTED, "3", "2"}, {PENALIZED, "7", "6"}, {ELIMINATED, "7", "6"}};
  // The first run follows construction. The second follows a change of right-hand side values
  // alone and must report a number one lower, 3 to 2 or 7 to 6. The third follows no change and
  // must assemble nothing.
  for (const row &r : rows) {
    SCOPED_TRACE(r.first);
    mdbrick_generic_elliptic<rms> lap(s.mim, s.mf);
    mdbrick_Dirichlet<rms> dir(lap, 1, dummy_mesh_fem().mf);
    dir.set_constraints_policy(r.p);
    rms ms(dir);
    auto run = [&] { return traces(trace_of([&] { dir.compute_residual(ms); })); };
    const std::string text = "Assembling Dirichlet constraints, version ";
    EXPECT_EQ(run(), std::vector<std::string>{text + r.first});
    dir.rhs_param().set(std::vector<double>(dir.rhs_param().get_mesh_fem().nb_dof(), 1.0));
    EXPECT_EQ(run(), std::vector<std::string>{text + r.second});
    EXPECT_TRUE(run().empty());
  }
}

TEST(LegacyDirichlet, ConstructionErrors) {
  square s(1, 2), v(1, 2, 3);
  mdbrick_generic_elliptic<rms> lap(s.mim, s.mf);
  const mesh_fem &p1q2 = classical_lagrange_mesh_fem(s.m, 1, 2);
  EXPECT_EQ(message_of([&] { mdbrick_Dirichlet<rms> d(lap, 1, p1q2); }),
            "The lagrange multipliers mesh fem for the Dirichlet brick should have the same Qdim as the main "
            "mesh_fem");
  mdbrick_generic_elliptic<rms> lap3(v.mim, v.mf);
  // v has three components on a plane mesh, where the normal has only two, so u.n cannot be
  // formed.
  EXPECT_EQ(message_of([&] { mdbrick_normal_component_Dirichlet<rms> d(lap3, 1, s.mf); }),
            "This brick is only working for vectorial elements");
  // An empty region: no row, no multiplier.
  mdbrick_Dirichlet<rms> none(lap, 7, dummy_mesh_fem().mf);
  EXPECT_EQ(none.nb_dof(), s.mf.nb_dof());
}

TEST(LegacyElasticity, PlaneStrainTensionIsAffine) {
  // Rollers on x = 0 and y = 0, traction s on x = 1: u = (a x, b y) with
  // (λ + 2μ) a + λ b = s and λ a + (λ + 2μ) b = 0.
  const double lambda = 100, mu = 40, st = 3;
  square s(1, 3, 2);
  const mesh_fem &mult = classical_lagrange_mesh_fem(s.m, 1);
  mdbrick_isotropic_linearized_elasticity<rms> el(s.mim, s.mf);
  const mesh_fem &mf0 = classical_lagrange_mesh_fem(s.m, 0);
  // sigma holds a 2 x 2 tensor per triangle, of which only the first entry is set. On x = 1 the
  // normal is (1, 0), so sigma n is the traction (3, 0).
  std::vector<double> sigma(4 * mf0.nb_dof(), 0.0);
  for (size_type i = 0; i < mf0.nb_dof(); ++i) sigma[4 * i] = st;
  mdbrick_normal_source_term<rms> trac(el, mf0, sigma, 4);
  // The rollers make the solution unique: x = 0 stops the horizontal shift, y = 0 the vertical
  // one, and together they stop the rotation. Each brick wraps the one before, so the state and
  // the solve use bottom, the end of the chain.
  mdbrick_normal_component_Dirichlet<rms> left(trac, 2, mult);
  mdbrick_normal_component_Dirichlet<rms> bottom(left, 3, mult);
  rms ms(bottom);
  linear_solve(ms, bottom);
  const double a = st * (lambda + 2 * mu) / ((lambda + 2 * mu) * (lambda + 2 * mu) - lambda * lambda);
  const double b = -lambda * a / (lambda + 2 * mu);
  double err = 0;
  for (size_type i = 0; i < s.mf.nb_dof(); i += 2) {
    const auto p = s.mf.point_of_dof(i);
    err = std::max({err, std::abs(ms.state()[i] - a * p[0]), std::abs(ms.state()[i + 1] - b * p[1])});
  }
  EXPECT_LT(err, 1e-9);
}

TEST(LegacyLinearPde, MassAndHelmholtzMatrices) {
  square s(2, 2);
  // Lagrange functions sum to one at every point, so the sum of all entries of a mass matrix is
  // the integral of its coefficient: the area 1, then 2 once rho is 2.
  auto sum = [](const auto &K) {
    std::complex<double> t = 0;
    for (size_type j = 0; j < K.ncols(); ++j)
      for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) t += it.value();
    return t;
  };
  mdbrick_mass_matrix<rms> mass(s.mim, s.mf);
  std::string out = trace_of([&] { EXPECT_NEAR(sum(mass.get_K()).real(), 1.0, 1e-12); });
  EXPECT_EQ(traces(out), std::vector<std::string>{"Assembling mass matrix for mdbrick_mass_matrix"});
  mass.rho().set_constant(mass.rho().get_mesh_fem(), 2.0);
  EXPECT_NEAR(sum(mass.get_K()).real(), 2.0, 1e-12);
  // Nothing changed since the last call, so the stored matrix must be returned without a new
  // assembly.
  EXPECT_TRUE(traces(trace_of([&] { mass.get_K(); })).empty());

  // The Laplacian part sums to zero: k² times the area remains; k = i gives -1.
  for (std::complex<double> k : {std::complex<double>(2, 0), std::complex<double>(0, 1), std::complex<double>(1, 1)}) {
    // The complex values tell k² from |k|²: for k = 1 + i the sum has to be 2i, not 2.
    mdbrick_Helmholtz<cms> h(s.mim, s.mf, k);
    EXPECT_NEAR(std::abs(sum(h.get_K()) - k * k), 0, 1e-12);
  }
}

TEST(LegacyLinearPde, GenericEllipticCoefficientShapes) {
  square s(1, 2);
  mdbrick_generic_elliptic<rms> e(s.mim, s.mf);
  e.set_coeff_dimension(2);
  EXPECT_EQ(e.coeff().fsizes(), (std::vector<std::uint16_t>{2, 2}));
  // The identity matrix field gives the plain Laplacian.
  mdbrick_generic_elliptic<rms> plain(s.mim, s.mf);
  e.coeff().set_diagonal(1.0);
  const auto &K = e.get_K(), &L = plain.get_K();
  double d = 0;
  // All index pairs are read, not just the stored ones, so an entry present in only one of the
  // matrices is compared with zero.
  for (size_type i = 0; i < K.nrows(); ++i)
    for (size_type j = 0; j < K.ncols(); ++j) d = std::max(d, std::abs(K.read(i, j) - L.read(i, j)));
  EXPECT_LT(d, 1e-12);
  mdbrick_generic_elliptic<rms> tensor(s.mim, s.mf);
  // The order 4 shape is accepted here and refused only when the matrix is assembled, as s.mf is
  // scalar on a mesh of dimension 2. Order 3 is refused at once.
  tensor.set_coeff_dimension(4);
  EXPECT_EQ(tensor.coeff().fsizes(), (std::vector<std::uint16_t>{2, 2, 2, 2}));
  EXPECT_EQ(message_of([&] { tensor.get_K(); }),
            "Order 4 tensor coefficient applies only to mesh_fem whose Q dim is equal to the mesh dimension");
  EXPECT_EQ(message_of([&] { e.set_coeff_dimension(3); }), "Bad format for the coefficient of mdbrick_generic_elliptic");
}

TEST(LegacyLinearPde, IncompressibilityBlocks) {
  square s(2, 2, 2);
  const mesh_fem &mfp = classical_lagrange_mesh_fem(s.m, 1);
  mdbrick_isotropic_linearized_elasticity<rms> el(s.mim, s.mf);
  mdbrick_linear_incomp<rms> inc(el, mfp);
  const size_type n = s.mf.nb_dof(), np = mfp.nb_dof();
  EXPECT_EQ(inc.nb_dof(), n + np);
  EXPECT_EQ(legacy_test::members(inc.mixed_variables()).size(), np);
  EXPECT_EQ(legacy_test::members(inc.mixed_variables()).front(), n);
  EXPECT_FALSE(inc.is_coercive());
  rms ms(inc);
  // Varied displacements keep B u from being zero by accident, so the pressure rows of the
  // residual have something to show.
  for (size_type i = 0; i < n; ++i) ms.state()[i] = 0.1 * double(i % 7);
  inc.compute_tangent_matrix(ms);
  inc.compute_residual(ms);
  const auto &B = inc.get_B();
  const auto &T = ms.tangent_matrix();
  // B fills the pressure rows and its transpose the pressure columns, while the pressure block
  // stays zero. This saddle-point form is why the chain is not coercive.
  for (size_type i = 0; i < np; ++i) {
    double bu = 0;
    for (size_type j = 0; j < n; ++j) {
      EXPECT_EQ(T.read(n + i, j), B.read(i, j));
      EXPECT_EQ(T.read(j, n + i), B.read(i, j));
      bu += B.read(i, j) * ms.state()[j];
    }
    EXPECT_NEAR(ms.residual()[n + i], bu, 1e-12);
    for (size_type k = 0; k < np; ++k) EXPECT_EQ(T.read(n + i, n + k), 0);
  }
}

TEST(LegacySource, FailedAssemblyIsTriedAgain) {
  square s(1, 2);
  mesh_fem data(s.m);
  data.set_classical_element(1);
  mdbrick_generic_elliptic<rms> lap(s.mim, s.mf);
  mdbrick_source_term<rms> src(lap, data, std::vector<double>(data.nb_dof(), 1.0), 1);
  EXPECT_EQ(src.chain_mesh_fems_info()[0].boundaries, (std::map<size_type, size_type>{{1, 3}}));
  rms ms(src);
  src.compute_residual(ms);
  double load = 0;
  // At a zero state the residual is minus the load, and the test functions sum to one, so the
  // total is the integral of 1 over the four sides.
  for (double r : ms.residual()) load -= r;
  EXPECT_NEAR(load, 4.0, 1e-12); // the perimeter
  // The data space grows: the full value no longer fits, and keeps failing until set again.
  data.set_classical_element(2);
  // The 9 values of the P1 space no longer match the 25 dofs of P2. The second call must fail with
  // the same message: a failed assembly must not count as done.
  const std::string bad = message_of([&] { src.compute_residual(ms); });
  EXPECT_EQ(bad.substr(0, 40), "invalid dimension for brick parameter 's");
  EXPECT_EQ(message_of([&] { src.compute_residual(ms); }), bad);
}

TEST(LegacySource, QuTermStartsAtZero) {
  square s(1, 2);
  mdbrick_generic_elliptic<cms> lap(s.mim, s.mf);
  mdbrick_QU_term<cms> qu(lap, 1);
  EXPECT_FALSE(qu.is_coercive());
  EXPECT_EQ(qu.get_K().nnz(), 0u);
  // {0, 1} is the complex number i, not two diagonal entries.
  qu.Q().set_diagonal({0, 1});
  std::complex<double> t = 0;
  for (size_type j = 0; j < qu.get_K().ncols(); ++j)
    for (auto it = qu.get_K().col(j).begin(); it != qu.get_K().col(j).end(); ++it) t += it.value();
  EXPECT_NEAR(std::abs(t - std::complex<double>(0, 4)), 0, 1e-12); // i times the perimeter
}

TEST(LegacyElasticity, VonMisesAndTrescaOfPlaneStrainTension) {
  // The plane-strain tension field u = (a x, b y) of a unit traction with λ = 100, μ = 40:
  // σ = diag(1, 0, λ (a + b)), so Tresca is 1 and von Mises 0.877729 at every dof.
  const double lambda = 100, mu = 40;
  const double a = (lambda + 2 * mu) / ((lambda + 2 * mu) * (lambda + 2 * mu) - lambda * lambda);
  const double b = -lambda * a / (lambda + 2 * mu);
  square s(1, 3, 2);
  const mesh_fem &mf_vm = classical_lagrange_mesh_fem(s.m, 1);
  mdbrick_isotropic_linearized_elasticity<rms> el(s.mim, s.mf);
  rms ms(el);
  for (size_type i = 0; i < s.mf.nb_dof(); i += 2) {
    const auto p = s.mf.point_of_dof(i);
    ms.state()[i] = a * p[0];
    ms.state()[i + 1] = b * p[1];
  }
  for (bool tresca : {false, true}) {
    std::vector<double> vm(mf_vm.nb_dof());
    // The exact field was written into the state without a solve, so only the stress computation
    // is tested. The stress normal to the plane is 100 * 0.00357 = 0.357; Tresca is 1 - 0, and von
    // Mises is the root of (1 + 0.357² + 0.643²) / 2 = 0.7704.
    mdbrick_linearized_elasticity_compute_Von_Mises_or_Tresca(el, ms, mf_vm, vm, tresca);
    for (double v : vm) EXPECT_NEAR(v, tresca ? 1.0 : 0.877729, 1e-6);
  }
  rms small;
  EXPECT_EQ(message_of([&] {
              std::vector<double> vm(mf_vm.nb_dof());
              mdbrick_linearized_elasticity_compute_Von_Mises_or_Tresca(el, small, mf_vm, vm, false);
            }),
            "sub vector too large");
}
