// The model's solvers: the linear solvers and their choice, the line searches, the
// standard solve and Newton's method on small models.
#include "model/velmor_model_solvers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "bgeot_test_util.h"
#include "lavo_test_util.h"
#include "core/core_error.h"
#include "model/velmor_models.h"
#include "newton_limit_test_util.h"
#include "velmor_model_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using model_test::cubic_brick;
using model_test::fixed_brick;
using model_test::quiet_superlu;

TEST(ModelLinearSolvers, ChoiceByNameAndBySize) {
  typedef linear_solver_kind K;
  const struct {
    const char *name;
    K kind;
  } names[] = {{"SuperLU", K::superlu},       {"superlu", K::superlu},         {"SUPERLU", K::superlu},
               {"cg/ildlt", K::cg_ildlt},     {"GMRES/ILU", K::gmres_ilu},     {"gmres/ilut", K::gmres_ilut},
               {"gmres/ilutp", K::gmres_ilutp}, {"auto", K::superlu}};
  for (const auto &r : names) EXPECT_EQ(linear_solver_kind_of_name(r.name, 10, 2, true), r.kind) << r.name;
  EXPECT_EQ(message_of([] { linear_solver_kind_of_name("superlu ", 10, 2, true); }), "Unknown linear solver");
  EXPECT_EQ(message_of([] { linear_solver_kind_of_name("mumps", 10, 2, true); }), "Mumps is not interfaced");

  const struct {
    std::uint32_t n;
    unsigned d;
    bool coercive;
    K kind;
  } sizes[] = {{299999, 2, false, K::superlu},  {300000, 2, true, K::cg_ildlt}, {300000, 2, false, K::gmres_ilut},
               {14999, 3, false, K::superlu},   {15000, 3, true, K::cg_ildlt},  {15000, 3, false, K::gmres_ilu},
               {999, 7, false, K::superlu},     {1000, 4, false, K::gmres_ilu}, {0, 0, true, K::superlu}};
  for (const auto &r : sizes)
    EXPECT_EQ(default_linear_solver_kind(r.n, r.d, r.coercive), r.kind) << r.n << " " << r.d << " " << r.coercive;
}

namespace {

// tridiag(-1, 2.5, -1) of order n with a complex shift s on the diagonal, as M.
template <typename M> M tridiag(size_type n, typename M::value_type s) {
  M A(n, n);
  for (size_type i = 0; i < n; ++i) {
    A.col(i).write_element(i, typename M::value_type(2.5) + s);
    if (i) A.col(i).write_element(i - 1, -1.0);
    if (i + 1 < n) A.col(i).write_element(i + 1, -1.0);
  }
  return A;
}

template <typename M, typename V> void check_every_solver(typename M::value_type shift) {
  typedef typename M::value_type T;
  const size_type n = 40;
  const M A = tridiag<M>(n, shift);
  V expected(n), b(n, T(0));
  for (size_type i = 0; i < n; ++i) expected[i] = T(std::sin(double(i)));
  for (size_type j = 0; j < n; ++j)
    for (auto it = A.col(j).begin(); it != A.col(j).end(); ++it) b[it.index()] += it.value() * expected[j];
  for (linear_solver_kind k : {linear_solver_kind::superlu, linear_solver_kind::cg_ildlt, linear_solver_kind::gmres_ilu,
                               linear_solver_kind::gmres_ilut, linear_solver_kind::gmres_ilutp}) {
    std::unique_ptr<abstract_linear_solver<M, V>> s = make_linear_solver<M, V>(k);
    V x(n, T(0));
    lavo::iteration_controller iter(1e-12);
    s->solve(A, x, b, iter);
    for (size_type i = 0; i < n; ++i) EXPECT_NEAR(std::abs(x[i] - expected[i]), 0.0, 1e-9) << int(k) << " " << i;
  }
}

} // namespace

TEST(ModelLinearSolvers, EveryKindSolvesEveryInstance) {
  check_every_solver<solver_real_ws_matrix, solver_real_vector>(0.0);
  check_every_solver<solver_real_rs_matrix, solver_real_vector>(0.0);
  // Hermitian shifts keep CG applicable.
  check_every_solver<solver_complex_ws_matrix, solver_complex_vector>(0.5);
  check_every_solver<solver_complex_rs_matrix, solver_complex_vector>(0.5);
}

TEST(ModelLinearSolvers, SuperLUPrintsTheConditionWhenNoisy) {
  const solver_real_ws_matrix A = tridiag<solver_real_ws_matrix>(3, 0.0);
  solver_real_vector x(3), b{1, 1, 1};
  linear_solver_superlu<solver_real_ws_matrix, solver_real_vector> s;
  for (int noise : {0, 1}) {
    lavo::iteration_controller iter(1e-8, noise);
    testing::internal::CaptureStdout();
    s.solve(A, x, b, iter);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("condition number: ", 0) == 0, noise == 1) << out;
  }
}

namespace {

// The 5-point Laplacian of a free grid of k x k nodes (each diagonal its number of
// neighbours), with `penalty` added to the boundary rows' diagonals; and unknowns
// appended for `multipliers`: one per boundary node, its row and column the unit vector of
// that node. x and y of node i are (i % k, i / k) / (k - 1).
struct grid_system {
  size_type k, n = 0;
  std::vector<size_type> boundary;
  solver_real_ws_matrix A;
  std::vector<double> b;
  grid_system(size_type k_, double penalty, bool multipliers) : k(k_) {
    for (size_type i = 0; i < k * k; ++i)
      if (i % k == 0 || i % k == k - 1 || i / k == 0 || i / k == k - 1) boundary.push_back(i);
    n = k * k + (multipliers ? size_type(boundary.size()) : 0);
    A = solver_real_ws_matrix(n, n);
    for (size_type i = 0; i < k * k; ++i) {
      double d = 0;
      for (size_type j : {i % k ? i - 1 : i, i % k + 1 < k ? i + 1 : i, i >= k ? i - k : i, i + k < k * k ? i + k : i})
        if (j != i) A.col(j).write_element(i, -1.0), ++d;
      A.col(i).write_element(i, d);
    }
    for (size_type q = 0; q < boundary.size(); ++q) {
      const size_type i = boundary[q];
      if (penalty != 0) A.col(i).write_element(i, A.col(i).read_element(i) + penalty);
      if (multipliers) A.col(k * k + q).write_element(i, 1.0), A.col(i).write_element(k * k + q, 1.0);
    }
    b.assign(n, 0.0);
  }
  // The couplings among the nodes of [lo, hi]² (grid indices) multiplied by a (a stiff
  // inclusion), and h added to their diagonals (what holds it). Returns those nodes.
  std::vector<size_type> stiffen(size_type lo, size_type hi, double a, double h) {
    auto inside = [&](size_type i) { return i % k >= lo && i % k <= hi && i / k >= lo && i / k <= hi; };
    std::vector<size_type> nodes;
    for (size_type i = 0; i < k * k; ++i)
      if (inside(i)) {
        nodes.push_back(i);
        for (size_type j : {i - 1, i + 1, i - k, i + k})
          if (inside(j)) A.col(j).write_element(i, -a), A.col(i).write_element(i, A.col(i).read_element(i) + a - 1);
        A.col(i).write_element(i, A.col(i).read_element(i) + h);
      }
    return nodes;
  }
  double g(size_type i) const {
    const double x = double(i % k) / double(k - 1), y = double(i / k) / double(k - 1);
    return x * x + y * y;
  }
};

// |S (b - A x)| / |S b| (|S (b - A x)| in `residual` when not null): s_i = c / a_ii for a
// row whose diagonal exceeds 10 c, c the ordinary diagonal (the tenth smallest in a hundred
// of the nonzero ones), 1 otherwise; `floating` rows keep 1.
double scaled_residual(const solver_real_ws_matrix &A, const std::vector<double> &x, const std::vector<double> &b,
                       const std::vector<size_type> &floating = {}, double *residual = nullptr) {
  std::vector<double> r(b), d(b.size(), 0.0), nonzero;
  for (size_type j = 0; j < A.ncols(); ++j)
    for (auto it = A.col(j).begin(); it != A.col(j).end(); ++it) {
      r[it.index()] -= it.value() * x[j];
      if (it.index() == j) d[j] = std::abs(it.value());
    }
  for (double v : d)
    if (v > 0) nonzero.push_back(v);
  std::sort(nonzero.begin(), nonzero.end());
  const double c = nonzero[nonzero.size() / 10];
  double rr = 0, bb = 0;
  for (size_type i = 0; i < b.size(); ++i) {
    const bool held = std::find(floating.begin(), floating.end(), i) == floating.end();
    const double s = held && d[i] > 10 * c ? c / d[i] : 1.0;
    rr += std::pow(s * r[i], 2), bb += std::pow(s * b[i], 2);
  }
  if (residual) *residual = std::sqrt(rr);
  return std::sqrt(rr / bb);
}

std::vector<double> solved(linear_solver_kind k, const grid_system &s, lavo::iteration_controller &iter,
                           std::string *warnings = nullptr) {
  std::vector<double> x(s.n, 0.0);
  auto solver = make_linear_solver<solver_real_ws_matrix, std::vector<double>>(k);
  const std::string err = lavo_test::stderr_of([&] { solver->solve(s.A, x, s.b, iter); }, 2);
  if (warnings) *warnings = err;
  return x;
}

} // namespace

// Converged means the answer's own residual met the tolerance, penalised rows weighing as
// ordinary ones. Penalised rows: CG's residual relative to |b|, which their r·g fill,
// met 1e-8 with the interior still wrong; the answer must agree with SuperLU's.
// Multipliers: GMRES judged its preconditioned residual. Penalties of 1e3 to 1e4, under
// 1e4 times the ordinary diagonal, were not reweighed. A stiff inclusion (couplings 1e8
// among the nodes of a square) was weighed by 1e-8 as if penalised, and let GMRES stop.
TEST(ModelLinearSolvers, ConvergedMeansTheAnswersScaledResidualMet) {
  typedef linear_solver_kind K;
  const struct {
    const char *what;
    K kind;
    double penalty;
    bool multipliers;
    double inclusion;
  } cases[] = {{"cg, penalty 1e8", K::cg_ildlt, 1e8, false, 0},
               {"cg, penalty 1e12", K::cg_ildlt, 1e12, false, 0},
               {"cg, penalty 3e3", K::cg_ildlt, 3e3, false, 0},
               {"cg, penalty 3e4", K::cg_ildlt, 3e4, false, 0},
               {"gmres/ilu, penalty 1e12", K::gmres_ilu, 1e12, false, 0},
               {"gmres/ilut, multipliers", K::gmres_ilut, 0, true, 0},
               {"gmres/ilu, multipliers", K::gmres_ilu, 0, true, 0},
               {"gmres/ilu, multipliers, inclusion 1e8", K::gmres_ilu, 0, true, 1e8},
               {"cg, penalty 1e8, inclusion 1e8", K::cg_ildlt, 1e8, false, 1e8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    grid_system s(12, c.penalty, c.multipliers);
    const std::vector<size_type> inclusion = c.inclusion ? s.stiffen(3, 8, c.inclusion, 0) : std::vector<size_type>{};
    for (size_type i = 0; i < s.k * s.k; ++i) s.b[i] = -4.0 / double((s.k - 1) * (s.k - 1));
    for (size_type q = 0; q < s.boundary.size(); ++q)
      if (c.multipliers)
        s.b[s.k * s.k + q] = s.g(s.boundary[q]);
      else
        s.b[s.boundary[q]] += c.penalty * s.g(s.boundary[q]);
    lavo::iteration_controller direct(1e-8), iterative(1e-8);
    const std::vector<double> exact = solved(K::superlu, s, direct);
    EXPECT_TRUE(direct.converged());
    std::string warnings;
    const std::vector<double> x = solved(c.kind, s, iterative, &warnings);
    EXPECT_TRUE(iterative.converged()) << warnings;
    EXPECT_EQ(warnings.find("did not converge"), std::string::npos) << warnings;
    double residual = 0;
    const double relative = scaled_residual(s.A, x, s.b, inclusion, &residual);
    EXPECT_NEAR(iterative.get_rhsnorm(), residual / relative, 1e-12 * residual / relative);
    if (c.inclusion) {  // its rows' rounding level taken off
      EXPECT_LE(iterative.get_res(), residual);
    } else {
      EXPECT_NEAR(iterative.get_res(), residual, 1e-9 * residual);
      EXPECT_LE(relative, 1e-8);
    }
    double off = 0, top = 0;
    for (size_type i = 0; i < s.k * s.k; ++i)
      off = std::max(off, std::abs(x[i] - exact[i])), top = std::max(top, std::abs(exact[i]));
    EXPECT_LT(off, 1e-6 * top);
  }
}

// The verdict's scale on both sides of its thresholds, c the ordinary diagonal 4 of the
// interior rows. Penalty: boundary diagonals 2 + p (corners) and 3 + p, so 10 c the
// threshold; above it the boundary rows, one block held by p, weigh as ordinary ones, each
// scaled by c over its diagonal. A stiff inclusion (couplings 1e6 among the 4 x 4 nodes of
// its square, diagonals 2e6 to 4e6) floats: its block's entries sum to its 16 couplings to
// the soft phase, and h added to its diagonals holds it, |1ᵀ A_BB 1| = θ Σ d_i for θ the
// share given, held at 0.1 or more. CG stopped after 3 iterations leaves a residual whose
// two measures differ.
TEST(ModelLinearSolvers, PenalisedRowsWeighAsOrdinaryOnesAboveTheThreshold) {
  const double a = 1e6;
  auto hold = [&](double share) { return 3 * a * share / (1 - share) - 1; };  // 16 + 16 h = share Σ d
  const struct {
    const char *what;
    double penalty, inclusion, h;
    bool weighed;  // the boundary's rows with a penalty above 1, the inclusion's with one
  } cases[] = {{"penalty just below 10 c", 36.9, 0, 0, false},
               {"penalty just above 10 c", 38.1, 0, 0, true},
               {"penalty 1e8", 1e8, 0, 0, true},
               {"a floating inclusion", 1, a, 0, false},
               {"an inclusion held by 0.098 of its diagonals", 1, a, hold(0.098), false},
               {"an inclusion held by 0.102 of its diagonals", 1, a, hold(0.102), true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    grid_system s(12, c.penalty, false);
    const std::vector<size_type> rows = c.inclusion ? s.stiffen(4, 7, c.inclusion, c.h) : s.boundary;
    for (size_type i = 0; i < s.k * s.k; ++i) s.b[i] = 0.01;
    for (size_type i : s.boundary) s.b[i] += c.penalty * s.g(i);
    lavo::iteration_controller iter(1e-30, 0, 3);
    std::string warnings;
    const std::vector<double> x = solved(linear_solver_kind::cg_ildlt, s, iter, &warnings);
    std::vector<double> r(s.b), w(s.n, 1.0);
    for (size_type j = 0; j < s.n; ++j)
      for (auto it = s.A.col(j).begin(); it != s.A.col(j).end(); ++it) r[it.index()] -= it.value() * x[j];
    for (size_type i : rows) w[i] = 4.0 / s.A.col(i).read_element(i);
    double rr = 0, bb = 0, wr = 0, wb = 0;
    for (size_type i = 0; i < s.n; ++i) {
      rr += r[i] * r[i], bb += s.b[i] * s.b[i];
      wr += std::pow(w[i] * r[i], 2), wb += std::pow(w[i] * s.b[i], 2);
    }
    const double plain = std::sqrt(rr / bb), weighed = std::sqrt(wr / wb);
    ASSERT_GT(std::max(weighed / plain, plain / weighed), 2.0);
    const double expected = c.weighed ? std::sqrt(wr) : std::sqrt(rr);
    EXPECT_NEAR(iter.get_res(), expected, 1e-9 * expected);
    EXPECT_FALSE(iter.converged());
  }
}

// GMRES(500)/ILU on δ I + C, C the permutation of one cycle through 1500 unknowns taken
// alternately from both ends (its ILU drops most of the fill). At δ = 1 (0 an eigenvalue)
// the residual stops falling above 1e-2 without any cycle being unproductive: the solve ran
// until its limit. At δ = 1.01 it converges slowly but steadily, over two cycles.
TEST(ModelLinearSolvers, GmresEndsWhenItsResidualStopsFalling) {
  const struct {
    double delta;
    bool converged;
  } cases[] = {{1.0, false}, {1.01, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.delta);
    const size_type n = 1500;
    std::vector<size_type> order;
    for (size_type i = 0; i < n / 2; ++i) order.push_back(i), order.push_back(n - 1 - i);
    solver_real_ws_matrix A(n, n);
    for (size_type i = 0; i < n; ++i) {
      A.col(i).write_element(i, c.delta);
      A.col(order[i]).write_element(order[(i + 1) % n], 1.0);
    }
    std::vector<double> b(n, 0.0), x(n, 0.0);
    b[0] = 1;
    lavo::iteration_controller iter(1e-8);
    auto solver = make_linear_solver<solver_real_ws_matrix, std::vector<double>>(linear_solver_kind::gmres_ilu);
    const std::string warnings = lavo_test::stderr_of([&] { solver->solve(A, x, b, iter); }, 2);
    EXPECT_EQ(iter.converged(), c.converged);
    EXPECT_LE(iter.get_iteration(), 3000u);
    EXPECT_EQ(lavo_test::has_warning(warnings, 2, "gmres did not converge! Its residual stopped falling"),
              !c.converged)
        << warnings;
  }
}

// A solve that stops making progress ends, not converged, with the ways out: CG on a free
// grid (a pure Neumann problem, singular) with a load of nonzero sum ran for ever. The limit
// counts the iterations of every run.
TEST(ModelLinearSolvers, ASolveThatStopsFallingEnds) {
  grid_system s(9, 0.0, false);
  for (size_type i = 0; i < s.n; ++i) s.b[i] = 1.0 + double(i % s.k);
  lavo::iteration_controller iter(1e-8);
  std::string warnings;
  solved(linear_solver_kind::cg_ildlt, s, iter, &warnings);
  EXPECT_FALSE(iter.converged());
  EXPECT_LT(iter.get_iteration(), 2000u);
  EXPECT_TRUE(lavo_test::has_warning(warnings, 2, "cg did not converge! Its residual stopped falling")) << warnings;
  EXPECT_NE(warnings.find("'lsolver' option of solve ('superlu'), Dirichlet conditions by penalization"),
            std::string::npos);
  lavo::iteration_controller limited(1e-8, 0, 30);
  solved(linear_solver_kind::cg_ildlt, s, limited, &warnings);
  EXPECT_EQ(limited.get_iteration(), 30u);
  EXPECT_TRUE(lavo_test::has_warning(warnings, 2, "cg did not converge! Its residual is ")) << warnings;
  EXPECT_NE(warnings.find("at its iteration limit (30 iterations)"), std::string::npos) << warnings;
  EXPECT_EQ(warnings.find("stopped falling"), std::string::npos) << warnings;
}

// A tolerance below what the solver attains: CG's own residual meets it, the answer's does
// not, and the reruns stop when they no longer halve it. That is the road's accuracy, not a
// singular model: the warning says where the residual stopped and names the ways out. At
// 1e-14 the same solve converges.
TEST(ModelLinearSolvers, ASolveStoppedAtItsAccuracySaysWhere) {
  grid_system s(9, 1.0, false);
  for (size_type i = 0; i < s.n; ++i) s.b[i] = 1.0 + double(i % s.k);
  const struct {
    double tolerance;
    bool converged;
  } cases[] = {{1e-19, false}, {1e-14, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tolerance);
    lavo::iteration_controller iter(c.tolerance);
    std::string warnings;
    const std::vector<double> x = solved(linear_solver_kind::cg_ildlt, s, iter, &warnings);
    EXPECT_EQ(iter.converged(), c.converged) << warnings;
    EXPECT_LT(iter.get_iteration(), 2000u);
    EXPECT_LE(scaled_residual(s.A, x, s.b), 1e-13);
    if (c.converged) continue;
    EXPECT_TRUE(lavo_test::has_warning(warnings, 2, "cg did not converge! Its residual stopped at ")) << warnings;
    EXPECT_NE(warnings.find(" of |b| against max_res 1e-19: the accuracy this solver attains on the model. Ways "
                            "out: the 'lsolver' option of solve ('superlu'), or a larger 'max_res'"),
              std::string::npos)
        << warnings;
    EXPECT_EQ(warnings.find("singular"), std::string::npos) << warnings;
  }
}

namespace {
// Feeds measures to a search until it stops; returns the alphas tried and the one accepted.
struct search_run {
  std::vector<double> tried;
  double accepted;
};
search_run run_search(lavo::abstract_newton_line_search &ls, double r0, const std::function<double(double)> &measure) {
  search_run s;
  ls.init_search(r0, 0, 0.0);
  for (int k = 0; k < 100; ++k) {
    const double a = ls.next_try();
    s.tried.push_back(a);
    if (ls.is_converged(measure(a), 0.0)) break;
  }
  s.accepted = ls.converged_value();
  return s;
}
} // namespace

TEST(ModelLineSearches, TrialsAndAcceptedSteps) {
  const size_type unlimited = size_type(-1);
  // Simplest search: full step when it does not raise the measure beyond 20 %.
  lavo::simplest_newton_line_search simplest(unlimited, 0.5, 0.001, 1.2);
  search_run s = run_search(simplest, 1.0, [](double) { return 1.1; });
  EXPECT_EQ(s.tried, std::vector<double>{1.0});
  // Otherwise halves until within the ratio, reporting the last trial even if worse.
  s = run_search(simplest, 1.0, [](double a) { return a > 0.2 ? 2.0 : (a > 0.1 ? 0.5 : 1.15); });
  EXPECT_EQ(s.tried.back(), 0.125);
  EXPECT_EQ(s.accepted, 0.125);
  // ... or until alpha reaches 1/1024.
  s = run_search(simplest, 1.0, [](double) { return 5.0; });
  EXPECT_EQ(s.tried.size(), 11u);
  EXPECT_EQ(s.accepted, 1.0 / 1024);

  // Systematic search: eleven trials, the best one (earliest among equals).
  lavo::systematic_newton_line_search systematic(unlimited, 0.5, 0.001);
  s = run_search(systematic, 1.0, [](double a) { return std::abs(a - 0.3) < 0.1 ? 0.5 : 0.9; });
  EXPECT_EQ(s.tried.size(), 11u);
  EXPECT_EQ(s.accepted, 0.25);

  // Default search: stops at once on a decrease below 0.9, otherwise keeps the best trial.
  lavo::default_newton_line_search def(unlimited, 0.5);
  s = run_search(def, 1.0, [](double) { return 0.5; });
  EXPECT_EQ(s.tried.size(), 1u);
  std::srand(1);
  s = run_search(def, 1.0, [](double a) { return a == 0.5 ? 0.95 : 1.5; });
  EXPECT_GE(def.alpha_min_drawn(), 1e-4);
  EXPECT_LE(def.alpha_min_drawn(), 1.0);
  EXPECT_GE(def.alpha_max_ratio_drawn(), 1.0);
  EXPECT_LT(def.alpha_max_ratio_drawn(), 3.0);
  EXPECT_EQ(s.accepted, 0.5);
  EXPECT_LE(s.tried.back(), def.alpha_min_drawn());

  // A finite limit stops every search.
  lavo::systematic_newton_line_search limited(3, 0.5, 1e-9);
  s = run_search(limited, 1.0, [](double) { return 2.0; });
  EXPECT_EQ(s.tried.size(), 3u);
}

TEST(ModelControllers, AddedResidualFollowsIncrements) {
  lavo::iteration_controller it;
  it.finished(3.0);
  it.increment();
  it.finished(2.0);
  it.increment();
  EXPECT_EQ(it.get_added_res(), 5.0);
  lavo::iteration_controller copy = it;
  EXPECT_EQ(copy.get_added_res(), 5.0);
  it.init();
  EXPECT_EQ(it.get_added_res(), 0.0);
}

namespace {

// u³ + u = b on n unknowns.
struct cubic_model {
  model md;
  boost::intrusive_ptr<cubic_brick> brick{new cubic_brick};
  explicit cubic_model(std::vector<double> b) {
    md.add_fixed_size_variable("u", size_type(b.size()));
    md.add_initialized_fixed_size_data("b", b);
    md.add_brick(brick, {"u"}, {"b"}, {term_description("u", "u", true)}, {}, size_type(-1));
  }
};

double cubic_root(double b) {
  double u = 0;
  for (int k = 0; k < 100; ++k) u -= (u * u * u + u - b) / (3 * u * u + 1);
  return u;
}

} // namespace

TEST(ModelStandardSolve, LinearModelSolvesOnce) {
  model md;
  md.add_fixed_size_variable("u", 2);
  boost::intrusive_ptr<fixed_brick> b(new fixed_brick);
  b->mats = {{2, -1, -1, 2}};
  b->vecs = {{1, 0}};
  md.add_brick(b, {"u"}, {}, {term_description("u", "u", true)}, {}, size_type(-1));
  lavo::iteration_controller iter(1e-10, 2);
  lavo::default_newton_line_search ls;
  testing::internal::CaptureStdout();
  standard_solve(md, iter, rselect_linear_solver(md, "cg/ildlt"), ls);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("starting"), std::string::npos) << out;
  EXPECT_NEAR(md.real_variable("u")[0], 2.0 / 3, 1e-9);
  EXPECT_NEAR(md.real_variable("u")[1], 1.0 / 3, 1e-9);
  // The caller's limit applies to the one linear solve, which starts from the values.
  md.set_real_variable("u") = {5, 5};
  lavo::iteration_controller none(1e-10, 0, 0);
  standard_solve(md, none, rselect_linear_solver(md, "cg/ildlt"), ls);
  EXPECT_EQ(md.real_variable("u"), (std::vector<double>{5, 5}));

  model cm(true);
  EXPECT_EQ(message_of([&] { standard_solve(cm, iter, rselect_linear_solver(cm, "superlu"), ls); }),
            "This model is a complex one");
}

TEST(ModelStandardSolve, NewtonConvergesQuadratically) {
  quiet_superlu quiet; // one-unknown systems look dense to it
  const std::vector<double> b{0.5, 2.0, 10.0};
  for (const char *search : {"default", "simplest", "systematic"}) {
    cubic_model cm(b);
    lavo::iteration_controller iter(1e-10, 1);
    lavo::default_newton_line_search d;
    lavo::simplest_newton_line_search s;
    lavo::systematic_newton_line_search y;
    lavo::abstract_newton_line_search &ls =
        std::string(search) == "default" ? static_cast<lavo::abstract_newton_line_search &>(d)
        : std::string(search) == "simplest" ? static_cast<lavo::abstract_newton_line_search &>(s)
                                            : y;
    testing::internal::CaptureStdout();
    standard_solve(cm.md, iter, rselect_linear_solver(cm.md, "auto"), ls);
    const std::string out = testing::internal::GetCapturedStdout();
    for (size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(cm.md.real_variable("u")[i], cubic_root(b[i]), 1e-9) << search;
    EXPECT_LE(iter.get_iteration(), 12u) << search;
    EXPECT_NE(out.find(" iter 0 residual "), std::string::npos) << out;
    EXPECT_NE(out.find("alpha = "), std::string::npos) << out;
  }
  // The last steps of the full Newton iteration square the residual.
  cubic_model cm({0.5});
  std::vector<double> residuals;
  for (size_type k = 0; k < 4; ++k) {
    cm.md.set_real_variable("u")[0] = 0.0;
    lavo::iteration_controller iter(0.0, 0, k);
    lavo::simplest_newton_line_search ls;
    standard_solve(cm.md, iter, rselect_linear_solver(cm.md, "superlu"), ls);
    residuals.push_back(std::abs(std::pow(cm.md.real_variable("u")[0], 3) + cm.md.real_variable("u")[0] - 0.5));
  }
  EXPECT_LT(residuals[3], 10 * residuals[2] * residuals[2]);
  EXPECT_LT(residuals[2], 10 * residuals[1] * residuals[1]);
}

TEST(ModelStandardSolve, NewtonEdgeCases) {
  quiet_superlu quiet; // one-unknown systems look dense to it
  // Already converged: no tangent matrix, values unchanged.
  cubic_model done({2.0});
  done.md.set_real_variable("u")[0] = 1.0;
  lavo::iteration_controller iter(1e-8);
  lavo::default_newton_line_search ls;
  standard_solve(done.md, iter, rselect_linear_solver(done.md, "superlu"), ls);
  EXPECT_EQ(done.brick->calls, 1);
  EXPECT_EQ(done.md.real_variable("u")[0], 1.0);

  // A residual that is not a number stops the iterations.
  cubic_model nan_model({std::numeric_limits<double>::quiet_NaN()});
  lavo::iteration_controller unlimited(1e-8);
  EXPECT_EQ(message_of([&] { standard_solve(nan_model.md, unlimited, rselect_linear_solver(nan_model.md, "superlu"), ls); }),
            "Newton: non-finite residual");

  // With the pseudo potential as measure the solve still converges.
  cubic_model pp({2.0, -3.0});
  lavo::iteration_controller it2(1e-10);
  standard_solve(pp.md, it2, rselect_linear_solver(pp.md, "superlu"), ls, true);
  EXPECT_NEAR(pp.md.real_variable("u")[1], cubic_root(-3.0), 1e-9);
}

// Stopped by its limit, Newton leaves the verdict on the state it ends with.
TEST(ModelStandardSolve, LimitLeavesTheLastResidualForTheVerdict) {
  quiet_superlu quiet; // one-unknown systems look dense to it
  newton_test::expect_limit_verdicts([](lavo::iteration_controller &iter) {
    cubic_model cm({2.0, 10.0});
    lavo::simplest_newton_line_search ls;
    standard_solve(cm.md, iter, rselect_linear_solver(cm.md, "superlu"), ls);
    double r2 = 0;
    for (double r : cm.md.real_rhs()) r2 += r * r;
    return std::sqrt(r2);
  });
}

namespace {
// A tangent of the wrong sign: every correction goes uphill.
struct uphill_brick : public cubic_brick {
  void asm_real_tangent_terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &syml,
                              size_type region, unsigned version) const override {
    cubic_brick::asm_real_tangent_terms(md, ib, vl, dl, mims, matl, vecl, syml, region, version);
    if (version & assembly_matrix) matl[0].col(0).write_element(0, -matl[0].col(0).read_element(0));
  }
};
} // namespace

// A search that runs alpha below 1e-10 accepts a state it never evaluated: the model's
// right-hand side must still be the one of the accepted state.
TEST(ModelStandardSolve, RightHandSideBelongsToTheAcceptedState) {
  quiet_superlu quiet; // one-unknown systems look dense to it
  model md;
  md.add_fixed_size_variable("u", 1);
  md.add_initialized_fixed_size_data("b", std::vector<double>{2.0});
  md.add_brick(new uphill_brick, {"u"}, {"b"}, {term_description("u", "u", true)}, {}, size_type(-1));
  lavo::iteration_controller iter(1e-10, 0, 1);
  lavo::simplest_newton_line_search ls(size_type(-1), 0.5, 1e-12, 1.0);
  standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
  const double u = md.real_variable("u")[0];
  EXPECT_NE(u, 0.0);
  EXPECT_LT(std::abs(u), 1e-9);
  EXPECT_DOUBLE_EQ(md.real_rhs()[0], 2.0 - u * u * u - u);
}

namespace {
using model_test::parabola_brick;

struct parabola_model {
  model md;
  parabola_model() {
    md.add_fixed_size_variable("u", 1);
    md.add_initialized_fixed_size_data("lambda", std::vector<double>{1.0});
    md.add_brick(new parabola_brick, {"u"}, {"lambda"}, {term_description("u", "u", true)}, {}, size_type(-1));
    md.set_real_variable("u")[0] = 1.0;
  }
  continuation_settings settings() { return continuation_settings(md, "lambda", rselect_linear_solver(md, "superlu")); }
};
} // namespace

TEST(ModelContinuation, PassesTheFoldOfAParabola) {
  quiet_superlu quiet; // one-unknown systems look dense to it
  parabola_model pm;
  continuation_settings s = pm.settings();
  std::vector<double> U{1.0}, T;
  double lambda = 1.0, tl = 0.0, h = 0;
  init_Moore_Penrose_continuation(s, U, lambda, T, tl, h);
  EXPECT_EQ(h, 0.01);
  // Tangent of λ = u² at u = 1, towards increasing λ: (1, 2) / √5.
  EXPECT_NEAR(T[0], 1 / std::sqrt(5.0), 1e-6);
  EXPECT_NEAR(tl, 2 / std::sqrt(5.0), 1e-6);
  tl = -1.0;
  init_Moore_Penrose_continuation(s, U, lambda, T, tl, h);
  EXPECT_LT(tl, 0.0);
  double lowest = lambda;
  int steps = 0;
  for (; steps < 200 && U[0] > -0.5; ++steps) {
    const double h_before = h;
    ASSERT_TRUE(Moore_Penrose_continuation(s, U, lambda, T, tl, h));
    if (steps == 0) {
      EXPECT_DOUBLE_EQ(h, 1.3 * h_before);
    }
    EXPECT_LE(h, 0.1);
    EXPECT_NEAR(U[0] * U[0], lambda, 1e-6);
    EXPECT_EQ(pm.md.real_variable("lambda")[0], lambda); // the model holds the accepted point
    lowest = std::min(lowest, lambda);
  }
  EXPECT_LE(U[0], -0.5);
  EXPECT_GT(lambda, 0.2);
  EXPECT_GE(lowest, -1e-6);
  EXPECT_LT(lowest, 1e-2); // steps of at most 0.1 pass close to the fold
}

TEST(ModelContinuation, GivesUpAfterItsRestarts) {
  quiet_superlu quiet; // one-unknown systems look dense to it
  parabola_model pm;
  continuation_settings s = pm.settings();
  s.max_res = -1; // no correction ever converges
  s.max_iter = 2;
  s.max_restarts = 3;
  std::vector<double> U{1.0}, T{0.6};
  double lambda = 1.0, tl = 0.8, h = 0.01;
  EXPECT_EQ(message_of([&] { Moore_Penrose_continuation(s, U, lambda, T, tl, h); }),
            "Moore-Penrose continuation: no acceptable step");
  EXPECT_EQ(U, std::vector<double>{1.0});
  EXPECT_EQ(T, std::vector<double>{0.6});
  EXPECT_EQ(lambda, 1.0);
  EXPECT_EQ(tl, 0.8);
  EXPECT_EQ(h, 0.01);
}
