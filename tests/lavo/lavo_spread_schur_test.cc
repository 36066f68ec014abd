#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lavo/lavo_spread_schur.h"
#include "lavo/velmor_superlu.h"
#include "lavo/velmor_superlu_road.h"
#include "lavo_columns_test_util.h"
#include "lavo_test_util.h"

using namespace lavo;
using lavo_test::has_warning;
using lavo_test::of_columns;
using lavo_test::stderr_of;

namespace {

const double eps = std::numeric_limits<double>::epsilon();

// A grid of g × g nodes (5-point stencil) and the rows and columns added to it.
struct grid_case {
  const char *name;
  int g;
  int means;               // the m-th couples the nodes j with j mod means = m (spread over the grid)
  bool neumann = false;    // diagonal: the node's degree (singular grid) instead of 4
  double spring = 0;       // added to the first node's diagonal
  bool boundary = false;   // a multiplier on each boundary node (joined: one node each)
  bool unsymmetric = false;  // the means' rows weigh their nodes unlike their columns
  bool coupled_means = false;  // each mean coupled to the next one (D ≠ 0)
  bool twin_mean = false;  // one more mean, a copy of the first: the whole system is singular
  bool contiguous = false;  // the m-th mean couples a run of consecutive nodes instead
  bool scattered = false;   // the nodes of each mean scattered over the grid at random
  double twin_offset = 0;   // added to the twin's weight of its second node (row and column)
  bool twin_sum = false;    // the twin is the sum of the first two means instead
};

struct built {
  csc_matrix<double> a;
  std::vector<size_type> means;  // their columns
};

grid_case scattered(grid_case c) {
  c.scattered = true;
  return c;
}

built make(const grid_case &c) {
  const size_type g = size_type(c.g), nodes = g * g;
  std::vector<size_type> boundary;
  for (size_type v = 0; v < nodes; ++v)
    if (c.boundary && (v % g == 0 || v % g == g - 1 || v / g == 0 || v / g == g - 1)) boundary.push_back(v);
  const size_type k = size_type(c.means) + (c.twin_mean ? 1 : 0);
  const size_type first_mean = nodes + size_type(boundary.size()), n = first_mean + k;
  std::vector<std::vector<std::pair<size_type, double>>> cols = lavo_test::grid_columns(g, c.neumann, n);
  for (auto &[i, v] : cols[0])
    if (i == 0) v += c.spring;
  for (size_type b = 0; b < boundary.size(); ++b) {
    cols[boundary[b]].push_back({nodes + b, 1.0});
    cols[nodes + b].push_back({boundary[b], 1.0});
  }
  const size_type means = size_type(c.means), run = (nodes + means - 1) / means;
  // Scattered: the nodes shuffled (Fisher-Yates on a fixed linear congruential sequence), the
  // m-th mean taking those whose place is m modulo the means.
  std::vector<size_type> place(nodes);
  for (size_type v = 0; v < nodes; ++v) place[v] = v;
  std::uint64_t state = 12345;
  for (size_type v = nodes; v > 1; --v) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    std::swap(place[v - 1], place[size_type((state >> 33) % v)]);
  }
  auto mean_of = [&](size_type v) {
    if (c.contiguous) return v / run;
    return (c.scattered ? place[v] : v) % means;
  };
  for (size_type v = 0; v < nodes; ++v) {
    const size_type m = mean_of(v);
    const double column = 1.0, row = c.unsymmetric ? 1.0 + 0.5 * double(v % 3) : 1.0;
    cols[first_mean + m].push_back({v, column});
    cols[v].push_back({first_mean + m, row});
    if (c.twin_mean && (m == 0 || (c.twin_sum && m == 1))) {
      const double offset = v == size_type(means) ? c.twin_offset : 0.0;
      cols[n - 1].push_back({v, column + offset});
      cols[v].push_back({n - 1, row + offset});
    }
  }
  if (c.coupled_means)
    for (size_type m = 0; m + 1 < means; ++m) {
      cols[first_mean + m].push_back({first_mean + m + 1, 0.25});
      cols[first_mean + m + 1].push_back({first_mean + m, -0.5});
    }
  built out{of_columns(cols), {}};
  for (size_type m = 0; m < k; ++m) out.means.push_back(first_mean + m);
  return out;
}

// y = A x (transposed: Aᵀ x).
std::vector<double> product(const csc_matrix<double> &a, const std::vector<double> &x, bool transposed = false) {
  std::vector<double> y(a.ncols(), 0.0);
  for (size_type j = 0; j < a.ncols(); ++j)
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) {
      if (transposed)
        y[j] += a.pr[p] * x[a.ir[p]];
      else
        y[a.ir[p]] += a.pr[p] * x[j];
    }
  return y;
}

// The normwise backward error ‖b − A x‖∞ / (‖A‖∞ ‖x‖∞ + ‖b‖∞) (‖Aᵀ‖ alike when transposed).
double backward_error(const csc_matrix<double> &a, const std::vector<double> &x, const std::vector<double> &b,
                      bool transposed = false) {
  const std::vector<double> ax = product(a, x, transposed);
  std::vector<double> rows(a.ncols(), 0.0);
  for (size_type j = 0; j < a.ncols(); ++j)
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) rows[transposed ? j : a.ir[p]] += std::abs(a.pr[p]);
  double r = 0, an = 0, xn = 0, bn = 0;
  for (size_type i = 0; i < a.ncols(); ++i) {
    r = std::max(r, std::abs(b[i] - ax[i]));
    an = std::max(an, rows[i]);
    xn = std::max(xn, std::abs(x[i]));
    bn = std::max(bn, std::abs(b[i]));
  }
  return r / (an * xn + bn);
}

// A solution whose every entry matters: 1 + i / n, alternating in sign.
std::vector<double> known_solution(size_type n) {
  std::vector<double> x(n);
  for (size_type i = 0; i < n; ++i) x[i] = (i % 2 ? -1.0 : 1.0) * (1.0 + double(i) / double(n));
  return x;
}

} // namespace

// The block formula against the system itself, plain and transposed, whatever B, C and D are.
TEST(SpreadSchur, BlocksSolveTheWholeSystem) {
  const grid_case cases[] = {
      {"means", 12, 40},
      {"boundary multipliers and means", 12, 40, false, 0, true},
      {"rows unlike columns (C ≠ Bᵀ)", 12, 40, false, 0, true, true},
      {"means coupled to one another (D ≠ 0)", 12, 40, false, 0, false, true, true},
      {"one mean", 12, 1},
      {"Neumann grid held by a spring", 12, 30, true, 1e-3},
  };
  for (const grid_case &c : cases) {
    SCOPED_TRACE(c.name);
    const built m = make(c);
    const size_type n = m.a.ncols();
    spread_schur_factor f;
    double rcond = 0;
    ASSERT_TRUE(f.build_apart(m.a.ref(), m.means, superlu_colamd, rcond));
    EXPECT_EQ(f.size(), n);
    EXPECT_GT(rcond, 0.0);
    EXPECT_LE(rcond, 1.0);
    // Σ's K² entries are kept beside A's factors.
    EXPECT_GE(f.factor_entries(), double(m.means.size() * m.means.size()) + double(n - m.means.size()));
    const std::vector<double> x0 = known_solution(n);
    for (bool transposed : {false, true}) {
      SCOPED_TRACE(transposed ? "transposed" : "plain");
      const std::vector<double> b = product(m.a, x0, transposed);
      std::vector<double> x(n, 0.0);
      EXPECT_LE(f.solve(b.data(), x.data(), transposed), 32 * eps);
      EXPECT_LE(backward_error(m.a, x, b, transposed), 32 * eps);
      // The forward error stays within the condition's bound of the whole.
      double err = 0, size = 0;
      for (size_type i = 0; i < n; ++i) err = std::max(err, std::abs(x[i] - x0[i])), size = std::max(size, std::abs(x0[i]));
      EXPECT_LE(err / size, 64 * eps / rcond);
    }
  }
}

// A singular rest (a Neumann grid whose constant only the means fix), or one nearly so (held
// by a spring of 1e-9 on one node), leaves the system to the whole factorisation, which
// solves it; a spring of 1e-3 makes the rest regular enough for the blocks.
TEST(SpreadSchur, SingularRestLeftToTheWholeFactorisation) {
  const grid_case cases[] = {
      {"Neumann grid and means", 12, 30, true},
      {"Neumann grid held by a weak spring", 12, 30, true, 1e-9},
      {"Neumann grid held by a spring", 12, 30, true, 1e-3},
  };
  for (const grid_case &c : cases) {
    SCOPED_TRACE(c.name);
    const built m = make(c);
    spread_schur_factor f;
    double rcond = 1;
    const bool apart = f.build_apart(m.a.ref(), m.means, superlu_colamd, rcond);
    EXPECT_EQ(apart, c.spring > 1e-6);
    EXPECT_EQ(rcond == 0.0, !apart);
    const size_type n = m.a.ncols();
    const std::vector<double> x0 = known_solution(n), b = product(m.a, x0);
    std::vector<double> x(n, 0.0);
    SuperLU_solve_csc(m.a.ref(), x.data(), b.data(), rcond, superlu_colamd);
    EXPECT_LE(backward_error(m.a, x, b), 32 * eps);
  }
}

// A g × g grid's 5-point Laplacian (diagonal 4) and k means of 5 nodes drawn at random
// (weight 0.2) as constraints, [[A, Cᵀ], [C, 0]]; the last mean then made dependent on the
// first ones: a copy of the first (offset 0), the sum of the first two (sum), or the first
// with offset added to one weight.
csc_matrix<double> drawn_means(size_type g, size_type k, bool sum, double offset) {
  const size_type nodes = g * g, n = nodes + k;
  std::vector<std::vector<std::pair<size_type, double>>> cols = lavo_test::grid_columns(g, false, n);
  std::vector<std::vector<size_type>> picked(k);
  std::uint64_t state = 12345;
  for (auto &mean : picked)
    while (mean.size() < 5) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const size_type v = size_type((state >> 33) % nodes);
      if (std::find(mean.begin(), mean.end(), v) == mean.end()) mean.push_back(v);
    }
  // Each row's weights by node (a node of both means of the sum weighs twice).
  std::vector<std::map<size_type, double>> rows(k);
  for (size_type m = 0; m + 1 < k; ++m)
    for (size_type v : picked[m]) rows[m][v] = 0.2;
  rows[k - 1] = rows[0];
  if (sum)
    for (const auto &[v, w] : rows[1]) rows[k - 1][v] += w;
  rows[k - 1].begin()->second += offset;
  for (size_type m = 0; m < k; ++m)
    for (const auto &[v, w] : rows[m]) {
      cols[nodes + m].push_back({v, w});
      cols[v].push_back({nodes + m, w});
    }
  return of_columns(cols);
}

// Dependent means leave the unknowns unique: one verdict on either side of rule 7, the
// answer with u right and the warning that the multipliers are not unique (Σ singular to
// working precision leaves the system to the whole factorisation, which gives it), one-shot
// and kept. A copy 1e-6 apart is regular: answered without a word, by the blocks where rule
// 7 takes them; 1e-13 apart it is singular to working precision.
TEST(SpreadSchur, DependentMeansOneVerdictOnEitherRoad) {
  const std::string warning = "its constraints are dependent (the multipliers are not unique)";
  const struct {
    const char *name;
    bool sum;
    double offset;
    bool dependent;
  } twins[] = {{"copy", false, 0, true}, {"sum of two", true, 0, true}, {"copy 1e-13 apart", false, 1e-13, true},
               {"copy 1e-6 apart", false, 1e-6, false}};
  const size_type g = 41;
  // Rule 7 leaves 400 means on this grid to the whole factorisation and sets 600 apart.
  for (const size_type k : {size_type(400), size_type(600)}) {
    for (const auto &t : twins) {
      SCOPED_TRACE(std::string(t.name) + ", means " + std::to_string(k));
      const csc_matrix<double> a = drawn_means(g, k, t.sum, t.offset);
      const size_type n = a.ncols(), nodes = g * g;
      const bool apart = k == 600;
      EXPECT_EQ(spread_schur_columns(a.ref(), superlu_mmd_ata).empty(), !apart);
      spread_schur_factor f;
      double rcond = 1;
      EXPECT_EQ(f.build(a.ref(), superlu_mmd_ata, rcond), apart && !t.dependent);
      const std::vector<double> x0(n, 1.0), b = product(a, x0);
      std::vector<double> x(n, 0.0);
      std::string refusal;
      const std::string err = stderr_of([&] {
        try {
          SuperLU_solve_csc(a.ref(), x.data(), b.data(), rcond, superlu_mmd_ata);
        } catch (const std::exception &e) {
          refusal = e.what();
        }
      });
      EXPECT_EQ(refusal, "");
      if (!refusal.empty()) continue;
      EXPECT_EQ(has_warning(err, 2, warning), t.dependent) << err;
      EXPECT_FALSE(has_warning(err, 2, "SuperLU: the refinement stopped")) << err;
      // The regular system's condition (some 1e12) bounds its error.
      const double tolerance = t.dependent ? 1e-10 : 1e-8;
      for (size_type i = 0; i < nodes; ++i) ASSERT_NEAR(x[i], 1.0, tolerance) << i;
      if (!t.dependent) {
        for (size_type i = nodes; i < n; ++i) ASSERT_NEAR(x[i], 1.0, 1e-2) << i;
      }
      SuperLU_factor<double> kept;
      EXPECT_EQ(has_warning(stderr_of([&] { kept.build_with(a.ref()); }), 2, warning), t.dependent);
      std::vector<double> y(n);
      kept.solve(y, b);
      for (size_type i = 0; i < nodes; ++i) ASSERT_NEAR(y[i], 1.0, tolerance) << i;
    }
  }
}

// Rule 7 on each side of what decides it: many means scattered over the grid pay for their
// dense block; a few, or as many whose nodes lie along lines of the grid or in runs of
// neighbours (which the sparse orders handle at a fraction of the dense block's work), or an
// unsymmetric pattern, keep the whole factorisation.
TEST(SpreadSchur, TheRoadFollowsThePredictedWork) {
  struct decision {
    grid_case c;
    bool apart;
  };
  grid_case contiguous{"many means over runs of nodes", 71, 1000};
  contiguous.contiguous = true;
  const decision cases[] = {
      {scattered({"many scattered means", 71, 1500}), true},
      {scattered({"many scattered means beside boundary multipliers", 71, 1500, false, 0, true}), true},
      {scattered({"few scattered means", 71, 10, false, 0, true}), false},
      {scattered({"scattered means, fewer than pay", 71, 200, false, 0, true}), false},
      {{"many means along lines of the grid", 71, 1000, false, 0, true}, false},
      {contiguous, false},
  };
  for (const decision &d : cases) {
    SCOPED_TRACE(d.c.name);
    const built m = make(d.c);
    const std::vector<size_type> apart = spread_schur_columns(m.a.ref(), superlu_colamd);
    EXPECT_EQ(apart, d.apart ? m.means : std::vector<size_type>{});
    // The natural order asked for is kept whatever the pattern.
    EXPECT_TRUE(spread_schur_columns(m.a.ref(), superlu_natural).empty());
  }
  // An unsymmetric pattern: the last node's column drops its means.
  const built m = make(scattered({"many scattered means", 71, 1500}));
  std::vector<std::vector<std::pair<size_type, double>>> cols(m.a.ncols());
  for (size_type j = 0; j < m.a.ncols(); ++j)
    for (size_type p = m.a.jc[j]; p < m.a.jc[j + 1]; ++p)
      if (!(j == 5040 && m.a.ir[p] >= 5041)) cols[j].push_back({m.a.ir[p], m.a.pr[p]});
  EXPECT_TRUE(spread_schur_columns(of_columns(cols).ref(), superlu_colamd).empty());
}

// The kept factorisation and the one-shot solve take the blocks where rule 7 does.
TEST(SpreadSchur, KeptAndOneShotSolvesTakeTheBlocks) {
  const built m = make(scattered({"scattered means, rows unlike columns", 71, 1500, false, 0, true, true}));
  const size_type n = m.a.ncols(), k = size_type(m.means.size());
  ASSERT_EQ(spread_schur_columns(m.a.ref(), superlu_colamd), m.means);
  SuperLU_factor<double> f;
  f.build_with(m.a.ref());
  ASSERT_TRUE(f.is_factored());
  // Σ is dense: its K² entries, beyond what A's factors hold.
  EXPECT_GE(f.factor_entries(), double(k * k));
  EXPECT_GT(f.memsize(), float(k * k * sizeof(double)));
  const std::vector<double> x0 = known_solution(n);
  for (int t : {0, 1}) {
    SCOPED_TRACE(t);
    const std::vector<double> b = product(m.a, x0, t == 1);
    std::vector<double> x(n);
    f.solve(x, b, t);
    EXPECT_LE(backward_error(m.a, x, b, t == 1), 32 * eps);
  }
  EXPECT_GT(f.inverse_one_norm_estimate(), 0.0);
  const std::vector<double> b = product(m.a, x0);
  std::vector<double> x(n);
  double rcond = 0;
  SuperLU_solve_csc(m.a.ref(), x.data(), b.data(), rcond, superlu_colamd);
  EXPECT_GT(rcond, eps);
  EXPECT_LE(backward_error(m.a, x, b), 32 * eps);
}

// Out of memory for Σ, the K² values of the dense Schur complement: the failure names it
// (a plain bad_alloc told the user nothing). Run in a new process of this test alone (a
// forked one could find Σ's room in what earlier tests freed), under a limit on its address
// space a little above what it holds before the build; the sanitizer's allocator does not
// run under such a limit.
TEST(SpreadSchur, OutOfMemoryNamesTheSchurComplement) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no address-space limit under the sanitizer";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const built m = make(scattered({"many scattered means", 51, 3000}));
  const auto build_under_a_limit = [&m] {
    long pages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // Σ takes 72 MB; A's factors, the blocks and the copies a few.
    const rlim_t held = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)), room = rlim_t(24) << 20;
    const rlimit limit{held + room, held + room};
    setrlimit(RLIMIT_AS, &limit);
    std::string what = "no error";
    spread_schur_factor f;
    double rcond = 0;
    try {
      f.build_apart(m.a.ref(), m.means, superlu_colamd, rcond);
    } catch (const std::exception &e) {
      what = e.what();
    }
    std::fprintf(stderr, "[%s]\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(0);
  };
  EXPECT_EXIT(build_under_a_limit(), testing::ExitedWithCode(0),
              "\\[out of memory: could not allocate the dense Schur complement of 3000 spread multipliers "
              "\\(3000 x 3000 values\\) of a system of " +
                  std::to_string(m.a.ncols()) + " unknowns\\]");
#endif
}
