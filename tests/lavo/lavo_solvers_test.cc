#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "lavo/lavo_precond.h"
#include "lavo/lavo_solver_bicgstab.h"
#include "lavo/lavo_solver_cg.h"
#include "lavo/lavo_solver_gmres.h"
#include "lavo_solver_test_util.h"
#include "lavo_test_util.h"

using namespace lavo;
using namespace lavo_test;

namespace {

typedef csc_matrix_ref<double> ref_r;
typedef csc_matrix_ref<cplx> ref_c;

// tridiag(-1, 2, -1) x = 1 has the solution x_i = i (n + 1 - i) / 2 (i from 1).
std::vector<double> parabola(size_type n) {
  std::vector<double> x(n);
  for (size_type i = 1; i <= n; ++i) x[i - 1] = 0.5 * i * (n + 1 - i);
  return x;
}

// diag(1, 2, ..., n − 1, 1e-6): its smallest value far below the others.
csc_matrix<double> stiff_diagonal(size_type n) {
  std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
  for (size_type i = 0; i < n; ++i) rows[i][i] = i + 1 < n ? double(i + 1) : 1e-6;
  return csc_of_rows(rows);
}

iteration_controller tight(size_type maxiter = iteration_controller::no_limit) {
  return iteration_controller(1e-12, 0, maxiter);
}

struct throw_at_third_test {
  static int tests;
  static void callback(const iteration_controller &) {
    if (++tests == 3) throw std::runtime_error("stop");
  }
};
int throw_at_third_test::tests = 0;

} // namespace

// Every solver with every preconditioner kind solves the symmetric model problem.
TEST(Solvers, ModelProblemWithEachPreconditioner) {
  const auto a = tridiagonal<double>(10, -1, 2, -1);
  const std::vector<double> b(10, 1.0), exact = parabola(10);
  const ref_r r = a.ref();
  const diagonal_precond<ref_r> diag(r);
  const ildlt_precond<ref_r> ildlt(r);
  const ilu_precond<ref_r> ilu(r);
  const ilut_precond<ref_r> ilut(r, 10, 1e-7);
  auto check = [&](const char *what, auto &&solve) {
    SCOPED_TRACE(what);
    std::vector<double> x(10, 0.0);
    iteration_controller it = tight();
    solve(x, it);
    EXPECT_TRUE(it.converged());
    EXPECT_LT(max_difference(x, exact), 1e-9);
  };
  check("cg", [&](auto &x, auto &it) { cg(r, x, b, identity_matrix(), it); });
  check("cg diagonal", [&](auto &x, auto &it) { cg(r, x, b, diag, it); });
  check("cg ildlt", [&](auto &x, auto &it) { cg(r, x, b, ildlt, it); });
  check("bicgstab", [&](auto &x, auto &it) { bicgstab(r, x, b, identity_matrix(), it); });
  check("bicgstab ilu", [&](auto &x, auto &it) { bicgstab(r, x, b, ilu, it); });
  check("gmres", [&](auto &x, auto &it) { gmres(r, x, b, identity_matrix(), 50, it); });
  check("gmres restart 3", [&](auto &x, auto &it) { gmres(r, x, b, identity_matrix(), 3, it); });
  check("gmres ilut", [&](auto &x, auto &it) { gmres(r, x, b, ilut, 50, it); });
}

TEST(Solvers, ComplexSystems) {
  const auto h = tridiagonal<cplx>(8, cplx(-1, 0.5), 4, cplx(-1, -0.5)); // Hermitian
  const auto g = tridiagonal<cplx>(8, cplx(-1, 1), cplx(4, 1), cplx(2, 0)); // general
  std::vector<cplx> exact(8);
  for (size_type i = 0; i < 8; ++i) exact[i] = cplx(i, 1.0 - i);
  const std::vector<cplx> hb = times(h, exact), gb = times(g, exact);
  std::vector<cplx> x(8);
  iteration_controller it = tight();
  cg(h.ref(), x, hb, ildlt_precond<ref_c>(h.ref()), it);
  EXPECT_LT(max_difference(x, exact), 1e-9);
  std::fill(x.begin(), x.end(), cplx(0));
  it = tight();
  bicgstab(g.ref(), x, gb, identity_matrix(), it);
  EXPECT_LT(max_difference(x, exact), 1e-9);
  std::fill(x.begin(), x.end(), cplx(0));
  it = tight();
  gmres(g.ref(), x, gb, ilu_precond<ref_c>(g.ref()), 4, it);
  EXPECT_LT(max_difference(x, exact), 1e-9);
}

TEST(Solvers, ZeroRightHandSideGivesZeroWithoutTest) {
  const auto a = tridiagonal<double>(4, -1, 2, -1);
  const std::vector<double> b(4, 0.0);
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    std::vector<double> x(4, 3.0);
    iteration_controller it = tight();
    it.set_callback([](const iteration_controller &) { throw std::runtime_error("tested"); });
    if (kind == 0) cg(a.ref(), x, b, identity_matrix(), it);
    if (kind == 1) bicgstab(a.ref(), x, b, identity_matrix(), it);
    if (kind == 2) gmres(a.ref(), x, b, identity_matrix(), 5, it);
    EXPECT_EQ(x, std::vector<double>(4, 0.0));
    EXPECT_EQ(it.get_iteration(), 0u);
  }
}

TEST(Solvers, SolvedGuessReturnsAtOnce) {
  const auto a = tridiagonal<double>(10, -1, 2, -1);
  const std::vector<double> b(10, 1.0);
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    std::vector<double> x = parabola(10);
    iteration_controller it = tight();
    if (kind == 0) cg(a.ref(), x, b, identity_matrix(), it);
    if (kind == 1) bicgstab(a.ref(), x, b, identity_matrix(), it);
    if (kind == 2) gmres(a.ref(), x, b, identity_matrix(), 5, it);
    EXPECT_EQ(x, parabola(10));
    EXPECT_EQ(it.get_iteration(), 0u);
  }
}

// A step through zero curvature makes the residual NaN: without a limit the solve would
// never end. It ends with the solver's error, or its level-1 warning under a limit.
TEST(Solvers, NonFiniteResidualEndsTheSolve) {
  const auto a = csc_of_rows<double>({{0, 1}, {1, 0}});
  const std::vector<double> b = {1, 0};
  std::vector<double> x(2);
  iteration_controller it = tight();
  expect_lavo_error([&] { cg(a.ref(), x, b, identity_matrix(), it); }, "Cg failed to converge");
  it = tight(1000);
  std::fill(x.begin(), x.end(), 0.0);
  std::string err = stderr_of([&] { cg(a.ref(), x, b, identity_matrix(), it); });
  EXPECT_TRUE(has_warning(err, 1, "Cg failed to converge")) << err;
  EXPECT_LT(it.get_iteration(), 10u);

  // Finite data whose A p overflows: ⟨q, p⟩ is infinite and the step zero, so the
  // residual stays finite and would never move again.
  const auto huge = csc_of_rows<double>({{1e300, 0}, {0, 1e300}});
  const std::vector<double> big = {1e10, 1e10};
  it = tight(1000);
  std::fill(x.begin(), x.end(), 0.0);
  err = stderr_of([&] { cg(huge.ref(), x, big, identity_matrix(), it); });
  EXPECT_TRUE(has_warning(err, 1, "Cg failed to converge")) << err;
  EXPECT_EQ(x, std::vector<double>(2)); // the last iterate, finite
  ASSERT_LT(it.get_iteration(), 10u);   // else the solve below would never end
  it = tight();
  expect_lavo_error([&] { cg(huge.ref(), x, big, identity_matrix(), it); }, "Cg failed to converge");

  // GMRES with a preconditioner that turns residuals into NaN.
  const auto z = csc_of_rows<double>({{std::nan(""), 0}, {0, 1}});
  const std::vector<double> ones = {1, 1};
  it = tight();
  expect_lavo_error([&] { gmres(a.ref(), x, ones, diagonal_precond<ref_r>(z.ref()), 2, it); },
                    "Gmres failed to converge");
}

TEST(Bicgstab, BreakdownIsAnErrorWithoutLimitAWarningWithOne) {
  // r = b = (1, i): r·r = 0 without r being zero.
  const auto a = csc_of_rows<cplx>({{1, 0}, {0, 1}});
  const std::vector<cplx> b = {1, cplx(0, 1)};
  std::vector<cplx> x(2);
  iteration_controller it = tight();
  expect_lavo_error([&] { bicgstab(a.ref(), x, b, identity_matrix(), it); }, "Bicgstab failed to converge");
  it = tight(100);
  std::string err = stderr_of([&] { bicgstab(a.ref(), x, b, identity_matrix(), it); });
  EXPECT_TRUE(has_warning(err, 1, "Bicgstab failed to converge")) << err;
  EXPECT_EQ(x, std::vector<cplx>(2));
  EXPECT_EQ(stderr_of([&] { bicgstab(a.ref(), x, b, identity_matrix(), it); }, 0), "");
}

TEST(Gmres, ControllersRestartAndNoise) {
  const auto a = tridiagonal<double>(30, -1, 2, -1.5);
  const std::vector<double> b(30, 1.0);
  std::vector<double> x(30);
  // The limit ends the cycle that reaches it.
  iteration_controller it(1e-30, 0, 10);
  gmres(a.ref(), x, b, identity_matrix(), 20, it);
  EXPECT_EQ(it.get_iteration(), 10u);
  // Noise 1: one outer line before the first cycle and one per cycle; noise 3 adds inner ones.
  std::fill(x.begin(), x.end(), 0.0);
  it = iteration_controller(1e-30, 1, 2);
  testing::internal::CaptureStdout();
  gmres(a.ref(), x, b, identity_matrix(), 2, it);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind(" iter 0 residual 1", 0), 0u) << out;
  EXPECT_NE(out.find(" iter 2 residual "), std::string::npos) << out;
  EXPECT_EQ(out.find("GMRes inner"), std::string::npos) << out;
  std::fill(x.begin(), x.end(), 0.0);
  it = iteration_controller(1e-30, 3, 2);
  testing::internal::CaptureStdout();
  gmres(a.ref(), x, b, identity_matrix(), 2, it);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("GMRes inner iter 1 residual "), std::string::npos) << out;
  expect_lavo_error([&] { gmres(a.ref(), x, b, identity_matrix(), 0, it); }, "invalid restart length");
}

// Stopped by its limit, a solve is converged when the residual of the iterate it returns
// met the tolerance; GMRES and CG stop at their limit exactly, GMRES within a cycle too.
TEST(Solvers, LimitVerdictIsOnTheReturnedIterate) {
  const auto a = tridiagonal<double>(30, -1, 4, -1.5), s = tridiagonal<double>(30, -1, 2, -1);
  const std::vector<double> b(30, 1.0);
  iteration_controller free_run = tight();
  std::vector<double> x(30);
  cg(s.ref(), x, b, identity_matrix(), free_run);
  const size_type cg_needs = free_run.get_iteration();
  ASSERT_TRUE(free_run.converged());
  ASSERT_GT(cg_needs, 3u);
  struct case_t {
    const char *what;
    bool is_gmres;
    int restart;
    double tol;
    size_type limit;
    bool converged;
  };
  const case_t cases[] = {
      {"gmres, limit within the first cycle", true, 50, 1e-10, 3, false},
      {"gmres, limit past the converging step", true, 50, 1e-10, 40, true},
      {"gmres, a first cycle too short", true, 5, 1e-10, 3, false},
      {"cg, limit at the converging step", false, 0, 1e-12, cg_needs, true},
      {"cg, limit one step short", false, 0, 1e-12, cg_needs - 1, false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(x.begin(), x.end(), 0.0);
    iteration_controller it(c.tol, 0, c.limit);
    if (c.is_gmres)
      gmres(a.ref(), x, b, identity_matrix(), c.restart, it);
    else
      cg(s.ref(), x, b, identity_matrix(), it);
    EXPECT_EQ(it.converged(), c.converged);
    // The stored residual is that of x.
    std::vector<double> r(30);
    mult(c.is_gmres ? a.ref() : s.ref(), x, r);
    double rr = 0;
    for (size_type i = 0; i < 30; ++i) rr += (b[i] - r[i]) * (b[i] - r[i]);
    EXPECT_NEAR(it.get_res(), std::sqrt(rr), 1e-9 * std::sqrt(30.0));
  }
}

namespace {
// |b - A x|, A real.
double residual_norm(const csc_matrix<double> &a, const std::vector<double> &x, const std::vector<double> &b) {
  std::vector<double> ax(x.size());
  mult(a.ref(), x, ax);
  double rr = 0;
  for (size_t i = 0; i < x.size(); ++i) rr += (b[i] - ax[i]) * (b[i] - ax[i]);
  return std::sqrt(rr);
}
} // namespace

// The limit bounds the count exactly, inside a cycle as between cycles: the count returned
// is min(limit, steps to converge), x is formed from the steps run (the stored residual is
// its own, and a cycle cut at k steps gives what a full cycle of restart k gives), and the
// residual falls as the limit grows.
TEST(Gmres, LimitBoundsTheCountInsideACycle) {
  const csc_matrix<double> a = tridiagonal<double>(60, -1, 3.5, -1.5);
  const std::vector<double> b(60, 1.0);
  for (int restart : {50, 7}) {
    SCOPED_TRACE(restart);
    std::vector<double> x(60, 0.0);
    iteration_controller free_run = tight();
    gmres(a.ref(), x, b, identity_matrix(), restart, free_run);
    ASSERT_TRUE(free_run.converged());
    const size_type needs = free_run.get_iteration();
    ASSERT_GT(needs, 25u);
    double previous = HUGE_VAL;
    for (size_type limit : {size_type(1), size_type(3), size_type(25), needs, needs + 10}) {
      SCOPED_TRACE(limit);
      std::fill(x.begin(), x.end(), 0.0);
      iteration_controller it = tight(limit);
      gmres(a.ref(), x, b, identity_matrix(), restart, it);
      EXPECT_EQ(it.get_iteration(), std::min(limit, needs));
      EXPECT_EQ(it.converged(), limit >= needs);
      const double res = residual_norm(a, x, b);
      EXPECT_NEAR(it.get_res(), res, 1e-9 * std::sqrt(60.0));
      EXPECT_LE(res, previous * (1 + 1e-12));
      previous = res;
      if (limit < size_type(restart)) {
        std::vector<double> whole(60, 0.0);
        iteration_controller one_cycle = tight(limit);
        gmres(a.ref(), whole, b, identity_matrix(), int(limit), one_cycle);
        EXPECT_LT(max_difference(x, whole), 1e-9 * (1 + norm_inf(whole)));
      }
    }
  }
}

// Noisy with a silent inner controller, a long cycle shows its estimate every 50 steps
// besides the outer line before each cycle.
TEST(Gmres, NoisyShowsTheInnerEstimateAtAPace) {
  const auto a = tridiagonal<double>(300, -1, 2, -1.5);
  const std::vector<double> b(300, 1.0);
  std::vector<double> x(300, 0.0);
  iteration_controller it(1e-30, 1, 130);
  testing::internal::CaptureStdout();
  gmres(a.ref(), x, b, identity_matrix(), 120, it);
  const std::string out = testing::internal::GetCapturedStdout();
  auto count = [&](const std::string &what) {
    size_t n = 0;
    for (size_t p = out.find(what); p != std::string::npos; p = out.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("GMRes inner iter "), 2u) << out;
  EXPECT_EQ(count("GMRes inner iter 50 residual "), 1u) << out;
  EXPECT_EQ(count("GMRes inner iter 100 residual "), 1u) << out;
  // The outer lines (no name) begin their line.
  for (const char *outer : {"\n iter 0 residual 1\n", "\n iter 120 residual ", "\n iter 130 residual "})
    EXPECT_NE(("\n" + out).find(outer), std::string::npos) << outer << out;
  EXPECT_EQ(it.get_iteration(), 130u);
}

TEST(Gmres, BlockedAfterElevenUnproductiveCycles) {
  // GMRES(1) on a rotation: each cycle's step is 0 and the residual never falls.
  const auto a = csc_of_rows<double>({{0, 1}, {-1, 0}});
  const std::vector<double> b = {1, 0};
  std::vector<double> x(2);
  iteration_controller it(1e-12, 1, iteration_controller::no_limit);
  testing::internal::CaptureStdout();
  gmres(a.ref(), x, b, identity_matrix(), 1, it);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Gmres is blocked, exiting\n"), std::string::npos) << out;
  EXPECT_EQ(x, std::vector<double>(2, 0.0));
  EXPECT_EQ(it.get_iteration(), 11u);
  EXPECT_FALSE(it.converged());
}

// The controller's callback (the interruption test) ends each solver from inside a test.
TEST(Solvers, CallbackEndsTheSolve) {
  const auto a = tridiagonal<double>(50, -1, 2, -1);
  const std::vector<double> b(50, 1.0);
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    std::vector<double> x(50);
    iteration_controller it(1e-30, 0, iteration_controller::no_limit);
    throw_at_third_test::tests = 0;
    it.set_callback(throw_at_third_test::callback);
    EXPECT_THROW(kind == 0   ? cg(a.ref(), x, b, identity_matrix(), it)
                 : kind == 1 ? bicgstab(a.ref(), x, b, identity_matrix(), it)
                             : gmres(a.ref(), x, b, identity_matrix(), 5, it),
                 std::runtime_error);
    // GMRES tests its outer controller once per cycle only.
    EXPECT_EQ(it.get_iteration(), kind == 2 ? 10u : kind == 1 ? 1u : 2u);
  }
}

namespace {
// δ I + Z, Z the cyclic shift of order 40: GMRES(4) from e_0 loses about as much per cycle
// as δ is above 1. At δ = 1 (0 an eigenvalue) each cycle lowers the residual a little less,
// so that no cycle is unproductive and the residual never meets the tolerance.
csc_matrix<double> shifted_cycle(double delta) {
  const size_type n = 40;
  std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
  for (size_type i = 0; i < n; ++i) {
    rows[i][i] = delta;
    rows[(i + 1) % n][i] = 1.0;
  }
  return csc_of_rows<double>(rows);
}
} // namespace

// A progress window on the controller ends the solves whose residual no longer falls, and
// only those: GMRES(4) on the shifted cycle needs its residual halved every 4 cycles, which
// δ = 1.05 does (0.46 in 4 cycles) and δ = 1.02 does not (0.73); δ = 1 ran for ever
// without it.
TEST(Gmres, ProgressWindowEndsWhatStopsFalling) {
  const struct {
    double delta;
    bool converged;
  } cases[] = {{1.05, true}, {1.02, false}, {1.0, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.delta);
    const csc_matrix<double> a = shifted_cycle(c.delta);
    std::vector<double> b(40, 0.0), x(40, 0.0);
    b[0] = 1.0;
    iteration_controller it(1e-8);
    it.set_progress_window(4, 0.5);
    gmres(a.ref(), x, b, identity_matrix(), 4, it);
    EXPECT_EQ(it.converged(), c.converged);
    EXPECT_EQ(it.stalled(), !c.converged);
    EXPECT_LT(it.get_iteration(), 1000u);
  }
}

// The smallest singular value of a triangular R, against closed forms: the smallest
// diagonal entry bounds it only for a diagonal R; [1 a; 0 1] has (√(a² + 4) − a) / 2, far
// below its diagonal. GMRES records, from its Hessenberg matrices, that of the operator on
// a system it solves in one cycle: diag(1, ..., 9, 1e-6).
TEST(Gmres, RecordsTheSmallestSingularValueItSees) {
  const struct {
    std::vector<double> columns;  // R by columns, 2 x 2 or 3 x 3
    double value;
  } cases[] = {{{3, 0, 0, 0, 1e-4, 0, 0, 0, 2}, 1e-4},
               {{1, 0, 1e3, 1}, (std::sqrt(1e6 + 4) - 1e3) / 2},
               {{1, 0, -50, 2}, 0.0}};
  for (const auto &c : cases) {
    const size_type n = c.columns.size() == 4 ? 2 : 3;
    std::vector<double> y(n), z(n);
    double expected = c.value;
    if (expected == 0.0) {  // [1 -50; 0 2]: σ_min = det / σ_max
      const double t = 1 + 2500 + 4, d = 2;
      expected = std::sqrt((t - std::sqrt(t * t - 4 * d * d)) / 2);
    }
    SCOPED_TRACE(expected);
    EXPECT_NEAR(smallest_singular_value(c.columns.data(), n, n, y, z), expected, 1e-3 * expected);
  }
  std::vector<double> y(2), z(2), singular = {1, 0, 5, 0};
  EXPECT_EQ(smallest_singular_value(singular.data(), 2, 2, y, z), 0.0);

  const size_type n = 10;
  const csc_matrix<double> a = stiff_diagonal(n);
  std::vector<double> b(n, 1.0), x(n, 0.0);
  iteration_controller it(1e-8);
  gmres(a.ref(), x, b, identity_matrix(), int(n), it);
  EXPECT_TRUE(it.converged());
  EXPECT_GE(it.get_smallest_value(), 1e-6 * (1 - 1e-6));
  EXPECT_LE(it.get_smallest_value(), 2e-6);
}

// A cycle run past the system's own dimension: its Krylov space is whole after n steps, and
// the vectors it normalises after that are the rounding's, not orthogonal to the first.
// The smallest value is read on the leading block whose basis stayed orthogonal, so the
// estimate is known, whatever the BLAS kernel's rounding, and reads the iterate's error:
// stiff_diagonal (smallest value 1e-6), run to a tolerance no iterate meets for 14 steps
// of a cycle of 20.
TEST(Gmres, AnEstimatePastTheSystemsDimensionIsKnown) {
  const size_type n = 10;
  const csc_matrix<double> a = stiff_diagonal(n);
  std::vector<double> b(n, 1.0), x(n, 0.0);
  iteration_controller it(1e-300, 0, 14);
  gmres(a.ref(), x, b, identity_matrix(), 20, it);
  EXPECT_EQ(it.get_iteration(), 14u);
  EXPECT_GE(it.get_smallest_value(), 1e-6 * (1 - 1e-6));
  EXPECT_LE(it.get_smallest_value(), 2e-6);
  EXPECT_TRUE(std::isfinite(it.get_error_estimate()));
  EXPECT_GT(it.get_error_estimate(), 0.0);
}

// The Lanczos tridiagonal's smallest eigenvalue against the closed form of tridiag(-1, 2, -1)
// (2 − 2 cos(π / (k + 1))); CG records that of the operator it solves: diag(1, ..., 9, 1e-6),
// and the error estimate it implies bounds the error its residual leaves.
TEST(Cg, RecordsTheSmallestEigenvalueItSees) {
  for (size_type k : {1, 2, 7, 200}) {
    SCOPED_TRACE(k);
    const double pi = std::acos(-1.0), expected = 2 - 2 * std::cos(pi / double(k + 1));
    EXPECT_NEAR(smallest_tridiagonal_eigenvalue(std::vector<double>(k, 2.0), std::vector<double>(k - 1, -1.0)),
                expected, 2e-3 * expected);
  }
  EXPECT_EQ(smallest_tridiagonal_eigenvalue({}, {}), 0.0);

  const size_type n = 10;
  const csc_matrix<double> a = stiff_diagonal(n);
  std::vector<double> b(n, 1.0), x(n, 0.0);
  iteration_controller it(1e-9);
  cg(a.ref(), x, b, identity_matrix(), it);
  EXPECT_TRUE(it.converged());
  EXPECT_GE(it.get_smallest_value(), 1e-6 * (1 - 1e-6));
  EXPECT_LE(it.get_smallest_value(), 1.01e-6);
  EXPECT_GT(it.get_error_estimate(), 0.0);
}

// On an indefinite system the Lanczos tridiagonal's eigenvalue nearest 0 is no bound on the
// operator's: diag(1, -1) (both of modulus 1) from b = (1, 1 + 1e-6) gives, after one step,
// the Ritz value (1 - (1 + 1e-6)^2) / (1 + (1 + 1e-6)^2), about -1e-6. CG records no smallest
// value from it (one would name a regular system near singular), and still estimates an
// error, far above the tolerance.
TEST(Cg, AnIndefiniteRunRecordsNoSmallestValue) {
  csc_matrix<double> a = lavo_test::csc_of_rows<double>({{1.0, 0.0}, {0.0, -1.0}});
  std::vector<double> b = {1.0, 1.0 + 1e-6}, x(2, 0.0);
  iteration_controller it(1e-12, 0, 1);
  cg(a.ref(), x, b, identity_matrix(), it);
  EXPECT_EQ(it.get_iteration(), 1u);
  EXPECT_EQ(it.get_smallest_value(), 0.0);
  EXPECT_GT(it.get_error_estimate(), 1.0);
}

// The error estimate reads the least value the controller holds, its cycles' own or one
// handed in (the refinement hands each run those its runs on the same system saw): on
// diag(1, ..., 10) it is |r| / (σ |x|) with σ = 1 alone, and with 1e-6 handed in; on
// diag(1, ..., 9, 1e-6) the cycle's own value, 1e-6. Each is not below a tenth of the
// error itself above the tolerance.
TEST(Gmres, ErrorEstimateReadsTheLeastValueHeld) {
  const size_type n = 10;
  const struct {
    const char *what;
    double last;       // the last diagonal entry
    double handed;     // the value the controller holds before the solve (0: none)
    size_type limit;   // 0: none
  } cases[] = {{"well conditioned", 10, 0, 0}, {"well conditioned, a small value held", 10, 1e-6, 0},
               {"stiff", 1e-6, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
    for (size_type i = 0; i < n; ++i) rows[i][i] = i + 1 < n ? double(i + 1) : c.last;
    const csc_matrix<double> a = csc_of_rows(rows);
    std::vector<double> b(n, 1.0), x(n, 0.0);
    iteration_controller it(1e-10);
    if (c.limit) it.set_maxiter(c.limit);
    it.record_smallest_value(c.handed);
    gmres(a.ref(), x, b, identity_matrix(), int(n), it);
    double error = 0, size = 0, residual = 0;
    for (size_type i = 0; i < n; ++i) {
      const double d = rows[i][i];
      error += std::pow(x[i] - 1 / d, 2);
      size += x[i] * x[i];
      residual += std::pow(1 - d * x[i], 2);
    }
    error = std::sqrt(error / size);
    const double least = c.handed > 0 ? c.handed : std::min(1.0, c.last);
    const double reading = std::sqrt(residual / size) / least;
    EXPECT_NEAR(it.get_error_estimate(), reading, 0.01 * reading);
    EXPECT_GE(std::max(it.get_error_estimate(), it.get_tolerance()), 0.1 * error);
    EXPECT_GT(it.get_error_estimate(), 0.0);
  }
}

// Named the unknowns it reads, the estimate is |M r| times the inverse's gain on them over
// their own size, not |M r| / (σ |x|). Beside a mass ρ = 1e3 (ρ I + tridiag(-1, 2, -1) on
// 6 unknowns, the two ends held by multipliers), σ ≈ 1 / ρ lies along the multipliers:
// [ρ 1; 1 0]⁻¹ = [0 1; 1 −ρ] moves the value it holds by 1 per unit of residual, the
// multiplier by ρ. Read on the values, the gain is about 1 (the plain figure, 1e3); read
// on diag(1, ..., 9, 1e-6) without its first unknown, it still finds 1e6, the direction
// that is read.
TEST(Gmres, ErrorEstimateReadsTheUnknownsNamed) {
  const size_type nu = 6, n = nu + 2;
  std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
  for (size_type i = 0; i < nu; ++i) {
    rows[i][i] = 1e3 + 2;
    if (i > 0) rows[i][i - 1] = rows[i - 1][i] = -1;
  }
  rows[0][nu] = rows[nu][0] = rows[nu - 1][nu + 1] = rows[nu + 1][nu - 1] = 1;
  std::vector<bool> values(n, true), but_first(10, true);
  values[nu] = values[nu + 1] = false;
  but_first[0] = false;
  const struct {
    const char *what;
    csc_matrix<double> a;
    const std::vector<bool> *read;
    double low, high;  // the bounds of the estimate times |x_read| / |M r|
  } cases[] = {{"values beside multipliers", csc_of_rows(rows), &values, 0.5, 2},
               {"multipliers read too", csc_of_rows(rows), nullptr, 500, 2000},
               {"a small value read", stiff_diagonal(10), &but_first, 0.5e6, 1.01e6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const size_type k = c.a.nrows();
    std::vector<double> b(k), x(k, 0.0);
    for (size_type i = 0; i < k; ++i) b[i] = 1 + 0.1 * double(i);
    // A restart of the system's size: one cycle sees the whole spectrum it needs.
    iteration_controller it(1e-9);
    it.set_estimate_read(c.read);
    gmres(c.a.ref(), x, b, identity_matrix(), int(k), it);
    double size = 0;
    for (size_type i = 0; i < k; ++i)
      if (!c.read || (*c.read)[i]) size += x[i] * x[i];
    ASSERT_GT(it.get_res(), 0.0);
    const double gain = it.get_error_estimate() * std::sqrt(size) / it.get_res();
    EXPECT_GE(gain, c.low);
    EXPECT_LE(gain, c.high);
  }
}
