// The model's solvers: the linear solvers and their choice, the line searches, the
// standard solve and Newton's method on small models.
#include "model/velmor_model_solvers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <limits>

#include "bgeot_test_util.h"
#include "lavo_test_util.h"
#include "lavo_verdict_test_util.h"
#include "core/core_error.h"
#include "lavo/lavo_verdict.h"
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
  // The refusal names what it was given and every name it takes.
  const std::string unknown = message_of([] { linear_solver_kind_of_name("superlu ", 10, 2, true); });
  EXPECT_EQ(unknown.rfind("Unknown linear solver", 0), 0u) << unknown;
  EXPECT_NE(unknown.find("'superlu '"), std::string::npos) << unknown;
  for (const char *taken : {"superlu", "cg/ildlt", "gmres/ilu", "gmres/ilut", "gmres/ilutp", "auto"})
    EXPECT_NE(unknown.find(std::string("'") + taken + "'"), std::string::npos) << taken << ": " << unknown;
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
    EXPECT_EQ(out.find("\ncondition number: ") != std::string::npos, noise == 1) << out;
    EXPECT_EQ(out.find("superlu: done in ") != std::string::npos, noise == 1) << out;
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

std::vector<double> solved(linear_solver_kind k, const grid_system &s, lavo::iteration_controller &iter,
                           std::string *warnings = nullptr) {
  std::vector<double> x(s.n, 0.0);
  auto solver = make_linear_solver<solver_real_ws_matrix, std::vector<double>>(k);
  const std::string err = lavo_test::stderr_of([&] { solver->solve(s.A, x, s.b, iter); }, 2);
  if (warnings) *warnings = err;
  return x;
}

const linear_solver_kind every_road[] = {linear_solver_kind::superlu, linear_solver_kind::cg_ildlt,
                                         linear_solver_kind::gmres_ilu, linear_solver_kind::gmres_ilut,
                                         linear_solver_kind::gmres_ilutp};

// |b - A x| / |b|.
double plain_residual(const solver_real_ws_matrix &A, const std::vector<double> &x, const std::vector<double> &b) {
  std::vector<double> r = b;
  for (size_type j = 0; j < A.ncols(); ++j)
    lavo::for_each_stored(A.col(j), [&](size_type i, double v) { r[i] -= v * x[j]; });
  double rn = 0, bn = 0;
  for (size_type i = 0; i < b.size(); ++i) rn += r[i] * r[i], bn += b[i] * b[i];
  return std::sqrt(rn / bn);
}

// max |x_i - y_i| / max |y_i| over the unknowns.
double distance(const std::vector<double> &x, const std::vector<double> &y, size_type nodes) {
  double off = 0, top = 0;
  for (size_type i = 0; i < nodes; ++i) off = std::max(off, std::abs(x[i] - y[i])), top = std::max(top, std::abs(y[i]));
  return off / top;
}

} // namespace

// Converged means the answer's error is of the tolerance, whatever the penalty or the
// contrast: every road's converged answer agrees with SuperLU's, and the verdict it leaves
// in iter is the residual of the system with the held rows' unknowns eliminated (r_F -
// A_FH A_HH⁻¹ r_H), beside their own error (c A_HH⁻¹ r_H). The plain residual relative to
// |b| was met with the interior still wrong (|b| filled by the penalised rows' p·g), and a
// stiff inclusion's rows round at ε a |x|, which its rigid mode carries. The boundary's
// rows are held from a penalty 100 times the interior's diagonal 4 up; a floating
// inclusion (couplings a, nothing added to its diagonals) from 3a + 1 > 400 on.
TEST(ModelLinearSolvers, ConvergedMeansTheHeldBlockEliminatedResidualMet) {
  const struct {
    const char *what;
    double penalty;
    bool multipliers;
    double inclusion;
  } cases[] = {{"penalty 1e2", 1e2, false, 0},      {"penalty 1e4", 1e4, false, 0},
               {"penalty 1e6", 1e6, false, 0},      {"penalty 1e8", 1e8, false, 0},
               {"penalty 1e10", 1e10, false, 0},    {"penalty 1e12", 1e12, false, 0},
               {"multipliers, inclusion 1e6", 0, true, 1e6}, {"multipliers, inclusion 1e10", 0, true, 1e10},
               {"penalty 1e12, inclusion 1e10", 1e12, false, 1e10}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    grid_system s(12, c.penalty, c.multipliers);
    std::vector<size_type> held = c.inclusion ? s.stiffen(3, 8, c.inclusion, 0) : std::vector<size_type>{};
    if (c.penalty > 400) held.insert(held.end(), s.boundary.begin(), s.boundary.end());
    std::sort(held.begin(), held.end());
    for (size_type i = 0; i < s.k * s.k; ++i) s.b[i] = -4.0 / double((s.k - 1) * (s.k - 1));
    for (size_type q = 0; q < s.boundary.size(); ++q)
      if (c.multipliers)
        s.b[s.k * s.k + q] = s.g(s.boundary[q]);
      else
        s.b[s.boundary[q]] += c.penalty * s.g(s.boundary[q]);
    lavo::iteration_controller direct(1e-9);
    const std::vector<double> reference = solved(linear_solver_kind::superlu, s, direct);
    ASSERT_TRUE(direct.converged());
    for (linear_solver_kind k : every_road) {
      SCOPED_TRACE(linear_solver_name(k));
      lavo::iteration_controller iter(1e-8);
      std::string warnings;
      const std::vector<double> x = solved(k, s, iter, &warnings);
      const lavo_test::verdict_norms expected = lavo_test::dense_verdict(s.A, x, s.b, held);
      // The held block's solves agree to ε times its contrast.
      const double agree = std::max(1e-9, 1e-15 * c.inclusion);
      const double plain = plain_residual(s.A, x, s.b);
      EXPECT_NEAR(iter.get_rhsnorm(), expected.rhs, agree * expected.rhs);
      if (iter.converged()) {
        // Both residuals met (SuperLU's answer may also be exact to working precision, its
        // plain residual the rounding of the inclusion's products).
        EXPECT_LE(expected.relative(), 1e-8 * (1 + agree));
        // iter holds the larger of the two residuals (its plain one formed exactly).
        EXPECT_GE(iter.get_res() / iter.get_rhsnorm(), expected.relative() * (1 - agree));
        EXPECT_LE(iter.get_res() / iter.get_rhsnorm(), 1e-8);
        if (k != linear_solver_kind::superlu) {
          EXPECT_LE(plain, 1e-8);
        }
        EXPECT_LT(distance(x, reference, s.n), 1e-6);
      } else {
        // Unmet, the warning says what each measure read: the weighed residual is the
        // dense verdict's.
        EXPECT_NE(warnings.find("did not converge"), std::string::npos) << warnings;
        EXPECT_NE(k, linear_solver_kind::superlu) << warnings;
        const size_t at = warnings.find("weighed residual ");
        ASSERT_NE(at, std::string::npos) << warnings;
        const double read = std::stod(warnings.substr(at + 17));
        EXPECT_NEAR(read, expected.relative(), 1e-5 * expected.relative() + 1e-15) << warnings;
        EXPECT_TRUE(expected.relative() > 1e-8 || plain > 1e-8 || warnings.find("estimate") != std::string::npos)
            << warnings;
      }
    }
  }
}

// Where the rows are held, on both sides of the ratio 100 to their ordinary neighbours'
// diagonal 4: a penalty p makes the boundary's diagonals 3 + p (2 + p at the corners,
// whose neighbours are all on the boundary: held only when outsized against the level of
// the rows that reach them); an inclusion of couplings a among the 4 x 4 nodes of a square
// floats with diagonals 2a + 2 to 4a. CG stopped after 3 iterations leaves a residual read
// differently as the rows are held or not: iter must hold the reading of the rows that are.
// Near the ratio the two readings meet (the rows below it are weighed by c / d_i), yet
// they stay apart by far more than the 1e-9 the check holds.
TEST(ModelLinearSolvers, RowsAreHeldFromTheRatioOn) {
  enum held_set { none, boundary, edges, inclusion };
  const struct {
    const char *what;
    double penalty, inclusion;
    held_set held, other;  // the rows held, and the reading the measure must differ from
  } cases[] = {{"penalty 396", 396, 0, none, boundary},
               {"penalty 397.5: the edges held, not the corners", 397.5, 0, edges, boundary},
               {"penalty 398.5", 398.5, 0, boundary, edges},
               {"penalty 1e8", 1e8, 0, boundary, none},
               {"an inclusion of 130", 1, 130, none, inclusion},
               {"an inclusion of 1e6", 1, 1e6, inclusion, none}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    grid_system s(12, c.penalty, false);
    const std::vector<size_type> stiff = c.inclusion ? s.stiffen(4, 7, c.inclusion, 0) : std::vector<size_type>{};
    auto rows = [&](held_set h) {
      std::vector<size_type> r;
      if (h == inclusion) r = stiff;
      if (h == boundary || h == edges)
        for (size_type i : s.boundary)
          if (h == boundary || (i % s.k != 0 && i % s.k != s.k - 1) || (i / s.k != 0 && i / s.k != s.k - 1))
            r.push_back(i);
      return r;
    };
    for (size_type i = 0; i < s.k * s.k; ++i) s.b[i] = 0.01 + 0.001 * double(i % 5);
    for (size_type i : s.boundary) s.b[i] += c.penalty * s.g(i);
    lavo::iteration_controller iter(1e-30, 0, 3);
    std::string warnings;
    const std::vector<double> x = solved(linear_solver_kind::cg_ildlt, s, iter, &warnings);
    const lavo_test::verdict_norms expected = lavo_test::dense_verdict(s.A, x, s.b, rows(c.held)),
                                   other = lavo_test::dense_verdict(s.A, x, s.b, rows(c.other));
    ASSERT_GT(std::abs(expected.relative() / other.relative() - 1), 1e-6);
    EXPECT_FALSE(iter.converged());
    // The verdict's own reading of that answer (iter holds the larger of it and the plain one).
    const lavo::solve_verdict<solver_real_ws_matrix, double> verdict(s.A);
    lavo::iteration_controller read(1e-30);
    verdict.measure(x, s.b, read);
    EXPECT_NEAR(read.get_rhsnorm(), expected.rhs, 1e-9 * expected.rhs);
    EXPECT_NEAR(read.get_res(), expected.res, 1e-9 * expected.res);
    EXPECT_NEAR(iter.get_rhsnorm(), expected.rhs, 1e-9 * expected.rhs);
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
            std::string::npos) << warnings;
  lavo::iteration_controller limited(1e-8, 0, 30);
  solved(linear_solver_kind::cg_ildlt, s, limited, &warnings);
  EXPECT_EQ(limited.get_iteration(), 30u);
  EXPECT_TRUE(lavo_test::has_warning(warnings, 2, "cg did not converge! At its iteration limit (30 iterations): weighed residual "))
      << warnings;
  EXPECT_EQ(warnings.find("stopped falling"), std::string::npos) << warnings;
}

// The default road past the size rule iterates; where the iteration stalls the direct road
// answers, and refuses a singular model with its likely cause, instead of a warning that
// the model "may be singular". The regular case: an indefinite shifted Laplacian (the
// boundary held by a penalty), on which CG stalls; the singular one: the free grid under a
// load of nonzero sum, which the iteration alone could not tell from a hard model.
TEST(ModelLinearSolvers, TheDefaultRoadTurnsDirectWhenItsIterationStalls) {
  const auto default_road = [](linear_solver_kind k) {
    return linear_solver_auto<solver_real_ws_matrix, std::vector<double>>(k, false, false, "past the size rule");
  };
  grid_system s(20, 1e3, false);
  for (size_type i = 0; i < s.k * s.k; ++i) s.A.col(i).write_element(i, s.A.col(i).read_element(i) - 2.5);
  for (size_type i = 0; i < s.n; ++i) s.b[i] = 1.0 + double(i % 7);
  std::vector<double> reference(s.n, 0.0);
  lavo::iteration_controller direct(1e-10);
  make_linear_solver<solver_real_ws_matrix, std::vector<double>>(linear_solver_kind::superlu)
      ->solve(s.A, reference, s.b, direct);
  ASSERT_TRUE(direct.converged());
  for (linear_solver_kind k : {linear_solver_kind::cg_ildlt, linear_solver_kind::gmres_ilu}) {
    SCOPED_TRACE(linear_solver_name(k));
    std::vector<double> x(s.n, 0.0);
    lavo::iteration_controller iter(1e-10);
    const std::string warnings = lavo_test::stderr_of([&] { default_road(k).solve(s.A, x, s.b, iter); }, 2);
    EXPECT_TRUE(iter.converged()) << warnings;
    EXPECT_LE(distance(x, reference, s.n), 1e-7) << warnings;
    EXPECT_EQ(warnings.find("did not converge"), std::string::npos) << warnings;
  }
  grid_system free(9, 0.0, false);
  for (size_type i = 0; i < free.n; ++i) free.b[i] = 1.0 + double(i % free.k);
  std::vector<double> x(free.n, 0.0);
  lavo::iteration_controller iter(1e-8);
  const std::string message = message_of([&] { default_road(linear_solver_kind::cg_ildlt).solve(free.A, x, free.b, iter); });
  EXPECT_NE(message.find("the matrix is singular"), std::string::npos) << message;
  EXPECT_NE(message.find("likely cause: the model does not hold every unknown"), std::string::npos) << message;
}

// A Dirichlet condition given twice on the grid's boundary (multiplier rows): every
// iterative road, asked for by name or taken by the default road past the size rule, finds
// the dependent constraint as the direct road does. A copy of the same value is answered
// with the direct road's warning and the unknowns it answers without the copy; a copy 1e-3
// off is refused as inconsistent (it stalled, or was answered without a word).
TEST(ModelLinearSolvers, EveryRoadSetsDependentConstraintsAside) {
  typedef std::vector<double> V;
  typedef abstract_linear_solver<solver_real_ws_matrix, V> solver;
  const auto with_copy = [](double off) {
    grid_system s(12, 0.0, true);
    const size_type n = s.n, q = s.boundary[5];
    solver_real_ws_matrix A(n + 1, n + 1);
    for (size_type j = 0; j < n; ++j)
      lavo::for_each_stored(s.A.col(j), [&](size_type i, double v) { A.col(j).write_element(i, v); });
    A.col(n).write_element(q, 1.0), A.col(q).write_element(n, 1.0);
    s.A = A;
    s.b.assign(n + 1, 1.0);
    for (size_type c = 0; c < s.boundary.size(); ++c) s.b[s.k * s.k + c] = s.g(s.boundary[c]);
    s.b[n] = s.g(q) + off;
    s.n = n + 1;
    return s;
  };
  const grid_system once(12, 0.0, true);
  grid_system plain = once;
  for (size_type c = 0; c < plain.boundary.size(); ++c) plain.b[plain.k * plain.k + c] = plain.g(plain.boundary[c]);
  for (size_type i = 0; i < plain.k * plain.k; ++i) plain.b[i] = 1.0;
  lavo::iteration_controller direct(1e-10);
  const V reference = solved(linear_solver_kind::superlu, plain, direct);
  ASSERT_TRUE(direct.converged());
  std::vector<std::pair<std::string, std::function<std::unique_ptr<solver>()>>> roads;
  for (linear_solver_kind k : every_road) {
    roads.push_back({linear_solver_name(k), [k] { return make_linear_solver<solver_real_ws_matrix, V>(k); }});
    if (k != linear_solver_kind::superlu)
      roads.push_back({std::string("default road, ") + linear_solver_name(k), [k]() -> std::unique_ptr<solver> {
                         return std::make_unique<linear_solver_auto<solver_real_ws_matrix, V>>(k, true, true, "past the size rule");
                       }});
  }
  const grid_system same = with_copy(0.0), off = with_copy(1e-3);
  for (const auto &[name, make] : roads) {
    SCOPED_TRACE(name);
    V x(same.n, 0.0);
    lavo::iteration_controller iter(1e-10);
    const std::string warnings = lavo_test::stderr_of([&] { make()->solve(same.A, x, same.b, iter); }, 2);
    EXPECT_TRUE(iter.converged()) << warnings;
    EXPECT_LE(distance(x, reference, same.k * same.k), 1e-9) << warnings;
    EXPECT_NE(warnings.find("its constraints are dependent (the multipliers are not unique); the unknowns are kept"),
              std::string::npos) << warnings;
    V y(off.n, 0.0);
    lavo::iteration_controller refused(1e-10);
    const std::string message = message_of([&] { make()->solve(off.A, y, off.b, refused); });
    EXPECT_NE(message.find("its constraints are dependent and inconsistent (no solution satisfies them all)"),
              std::string::npos) << message;
  }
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
    // Nothing is held (diagonals 4 to 2 + 1): the verdict is the plain residual's.
    EXPECT_LE(lavo_test::dense_verdict(s.A, x, s.b, {}).relative(), 1e-13);
    if (c.converged) continue;
    EXPECT_TRUE(lavo_test::has_warning(warnings, 2, "cg did not converge! It stopped at a weighed residual ")) << warnings;
    EXPECT_NE(warnings.find(" against max_res 1e-19: the accuracy this solver attains on the model. Ways "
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

  // A residual that is not a number stops the iterations, saying where it comes from.
  cubic_model nan_model({std::numeric_limits<double>::quiet_NaN()});
  lavo::iteration_controller unlimited(1e-8);
  EXPECT_EQ(message_of([&] { standard_solve(nan_model.md, unlimited, rselect_linear_solver(nan_model.md, "superlu"), ls); }),
            "The system to solve holds a value that is not a finite number (NaN): entry 0 of the right-hand side "
            "(counted from 0): row 0 is dof 0 of 'u'; the data 'b' holds one");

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
