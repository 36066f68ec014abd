// Multipliers eliminated from saddle-point systems: the eliminated solve against the
// whole-system solve, and the structures and values that leave the system to the caller.
#include "lavo/lavo_saddle_elimination.h"

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "core/core_error.h"
#include "lavo/velmor_superlu.h"
#include "lavo/velmor_superlu_interrupt.h"
#include "lavo_solver_test_util.h"
#include "lavo_test_util.h"

using namespace lavo;
using namespace lavo_test;

namespace {

// A shifted five-point operator on a g by g grid (coefficient k on the diagonal), with
// one multiplier per boundary node whose row is c times that node and c' = c + d times
// its next boundary node: [K Bᵀ; B 0] when d = 0. Its entries (row, column, value), and
// its order.
template <typename T> struct grid_system {
  int order = 0;
  std::vector<std::tuple<int, int, T>> entries;
};
template <typename T> grid_system<T> grid_entries(int g, T k, T c, T d) {
  const int n = g * g;
  std::vector<int> boundary;
  for (int p = 0; p < n; ++p)
    if (p % g == 0 || p % g == g - 1 || p / g == 0 || p / g == g - 1) boundary.push_back(p);
  const int nb = int(boundary.size());
  grid_system<T> s;
  s.order = n + nb;
  for (int p = 0; p < n; ++p) {
    s.entries.emplace_back(p, p, k);
    if (p % g > 0) s.entries.emplace_back(p, p - 1, T(-1)), s.entries.emplace_back(p - 1, p, T(-1));
    if (p / g > 0) s.entries.emplace_back(p, p - g, T(-1)), s.entries.emplace_back(p - g, p, T(-1));
  }
  for (int q = 0; q < nb; ++q) {
    const int a = boundary[q], b = boundary[(q + 1) % nb];
    s.entries.emplace_back(n + q, a, T(4) * c);
    s.entries.emplace_back(a, n + q, T(4) * c);
    s.entries.emplace_back(n + q, b, c);
    s.entries.emplace_back(b, n + q, c + d);
  }
  return s;
}
template <typename T> csc_matrix<T> csc_of_entries(int order, const std::vector<std::tuple<int, int, T>> &entries) {
  std::vector<std::vector<std::pair<size_type, T>>> columns(order);
  for (const auto &[i, j, v] : entries) columns[j].emplace_back(size_type(i), v);
  csc_matrix<T> a(order, order);
  a.pr.clear();
  a.ir.clear();
  for (int j = 0; j < order; ++j) {
    std::sort(columns[j].begin(), columns[j].end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    for (const auto &[i, v] : columns[j]) a.ir.push_back(i), a.pr.push_back(v);
    a.jc[j + 1] = size_type(a.ir.size());
  }
  return a;
}
template <typename T> std::vector<std::vector<T>> grid_rows(int g, T k, T c, T d) {
  const grid_system<T> s = grid_entries(g, k, c, d);
  std::vector<std::vector<T>> rows(s.order, std::vector<T>(s.order, T(0)));
  for (const auto &[i, j, v] : s.entries) rows[i][j] = v;
  return rows;
}

// Given back means the same arrays: entries are moved, never recomputed.
template <typename T> void expect_same_matrix(const csc_matrix<T> &got, const csc_matrix<T> &want) {
  EXPECT_EQ(got.nrows(), want.nrows());
  EXPECT_EQ(got.jc, want.jc);
  EXPECT_EQ(got.ir, want.ir);
  EXPECT_TRUE(got.pr == want.pr);
}

// The eliminated solve of A x = A·exact meets it to rounding (its componentwise backward
// error) and agrees with the whole-system solve and with exact.
template <typename T> void expect_eliminated_as_whole(const csc_matrix<T> &a, T step) {
  const ramp_system<T> s = ramp_system_of(a, step);
  const std::vector<T> &b = s.b;
  std::vector<T> eliminated(a.ncols());
  ASSERT_TRUE(saddle_elimination_solve(a, eliminated, b));
  EXPECT_LT(componentwise_backward_error(a, eliminated, b), 16 * std::numeric_limits<double>::epsilon());
  EXPECT_LT(max_difference(eliminated, s.whole), 1e-10 * norm_inf(s.whole));
  EXPECT_LT(max_difference(eliminated, s.exact), 1e-9 * norm_inf(s.exact));
  // On the matrix's own arrays: the same solution, and the matrix given back as it was.
  csc_matrix<T> borrowed = a;
  std::vector<T> in_place(a.ncols());
  ASSERT_TRUE(saddle_elimination_solve_in_place(borrowed, in_place, b));
  EXPECT_LT(max_difference(in_place, eliminated), 1e-14 * norm_inf(eliminated));
  expect_same_matrix(borrowed, a);
  // The solves handed out, A given back before they run.
  expect_handed_solve(
      a, [&](auto &x, const auto &rhs, const auto &then) { return saddle_elimination_solve(a, x, rhs, then); }, [] {});
  expect_handed_solve(
      a,
      [&](auto &x, const auto &rhs, const auto &then) {
        return saddle_elimination_solve_in_place(borrowed, x, rhs, then);
      },
      [&] { expect_same_matrix(borrowed, a); });
}

} // namespace

TEST(SaddleElimination, AgreesWithTheWholeSolve) {
  {
    SCOPED_TRACE("symmetric grid");
    expect_eliminated_as_whole(csc_of_rows<double>(grid_rows<double>(7, 4.0, 1.0, 0.0)), 0.1);
  }
  {
    SCOPED_TRACE("unsymmetric coupling, same row and column sets");
    expect_eliminated_as_whole(csc_of_rows<double>(grid_rows<double>(6, 4.5, 2.0, 0.5)), -0.3);
  }
  {
    SCOPED_TRACE("complex");
    const cplx i(0, 1);
    expect_eliminated_as_whole(csc_of_rows<cplx>(grid_rows<cplx>(6, 4.0 + i, 1.0 - 2.0 * i, 0.0)), cplx(0.1, -0.2));
  }
  {
    // Rows 4, 5 reach the columns {0, 1}, columns 4, 5 the rows {2, 3}: the reduced block
    // takes rows {0, 1} and columns {2, 3}.
    SCOPED_TRACE("constrained rows apart from constrained columns");
    expect_eliminated_as_whole(csc_of_rows<double>({{4, 0, 1, 0, 0, 0},
                                                    {0, 5, 1, 2, 0, 0},
                                                    {0, 0, 6, 1, 2, 0},
                                                    {0, 0, 1, 7, 1, 3},
                                                    {1, 2, 0, 0, 0, 0},
                                                    {0, 1, 0, 0, 0, 0}}),
                               0.5);
  }
  {
    // Every primal unknown constrained: nothing is left to the reduced block.
    SCOPED_TRACE("no free unknown");
    expect_eliminated_as_whole(csc_of_rows<double>({{2, 1, 0, 3, 0, 0},
                                                    {1, 2, 1, 0, 1, 0},
                                                    {0, 1, 2, 0, 0, 2},
                                                    {3, 0, 0, 0, 0, 0},
                                                    {0, 1, 0, 0, 0, 0},
                                                    {0, 0, 2, 0, 0, 0}}),
                               1.0);
  }
  {
    // Rows a million times larger than the others: the equilibration scales the reduced
    // block, which the solve on the matrix's own arrays must do on a copy.
    std::vector<std::vector<double>> rows = grid_rows<double>(6, 4.0, 1.0, 0.0);
    for (int p = 0; p < 18; ++p)
      for (double &v : rows[p]) v *= 1e6;
    SCOPED_TRACE("rows of very different scales");
    expect_eliminated_as_whole(csc_of_rows<double>(rows), 0.25);
  }
  {
    // A stored zero on each multiplier's diagonal (after its other entries) leaves it a
    // multiplier.
    const csc_matrix<double> a = csc_of_rows<double>(grid_rows<double>(5, 4.0, 1.0, 0.0));
    csc_matrix<double> z(a.nrows(), a.ncols());
    z.pr.clear();
    z.ir.clear();
    for (size_type j = 0; j < a.ncols(); ++j) {
      for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) z.pr.push_back(a.pr[p]), z.ir.push_back(a.ir[p]);
      if (j >= 25) z.pr.push_back(0.0), z.ir.push_back(j);
      z.jc[j + 1] = size_type(z.pr.size());
    }
    ASSERT_EQ(z.nnz(), a.nnz() + 16);
    SCOPED_TRACE("stored zeros on the multipliers' diagonal");
    expect_eliminated_as_whole(z, 0.2);
  }
  {
    // Beside the boundary's multipliers, one fixing the sum of every node but the first:
    // |C| > |Z| with it, and the reduced block takes it.
    std::vector<std::vector<double>> rows = grid_rows<double>(7, 4.0, 1.0, 0.0);
    const size_type m = size_type(rows.size());
    for (auto &r : rows) r.push_back(0.0);
    rows.emplace_back(m + 1, 0.0);
    for (size_type p = 1; p < 49; ++p) rows[m][p] = rows[p][m] = 1.0;
    SCOPED_TRACE("a dense multiplier beside the boundary's");
    expect_eliminated_as_whole(csc_of_rows<double>(rows), 0.1);
  }
  {
    // The same on a grid whose reduced block (10001 unknowns) the symmetric mode orders:
    // the mean's multiplier comes after the unknowns, and the solution is refined.
    grid_system<double> s = grid_entries<double>(102, 4.0, 1.0, 0.0);
    for (int p = 0; p < 102 * 102; ++p) s.entries.emplace_back(s.order, p, 1e-4), s.entries.emplace_back(p, s.order, 1e-4);
    SCOPED_TRACE("a mean beside the boundary's, on a grid of 10404 nodes");
    expect_eliminated_as_whole(csc_of_entries(s.order + 1, s.entries), 0.1);
  }
}

namespace {
// The largest residual of A x = b over the rows of A from first to last, each relative to
// the sizes of its terms.
template <typename T>
double worst_relative_residual(const csc_matrix<T> &a, const std::vector<T> &x, const std::vector<T> &b,
                               size_type first, size_type last) {
  std::vector<T> r = b;
  std::vector<double> terms(b.size(), 0.0);
  for (size_type j = 0; j < a.ncols(); ++j)
    for (size_type q = a.jc[j]; q < a.jc[j + 1]; ++q) {
      r[a.ir[q]] -= a.pr[q] * x[j];
      terms[a.ir[q]] += std::abs(a.pr[q] * x[j]);
    }
  double worst = 0;
  for (size_type i = first; i <= last; ++i) worst = std::max(worst, std::abs(r[i]) / (terms[i] + std::abs(b[i])));
  return worst;
}
} // namespace

// Entries far below the largest of their multiplier row or column are left out of the
// eliminated blocks, and make the whole difference where the rest of the row vanishes: a
// caller's constraint 1e20 u_a + u_p = 0 (u_p free), and residues of a quadrature where
// the constrained values are zero. The rows holding them are met to rounding all the same,
// relative to their terms (the whole solve meets the caller's so), and the solution is the
// whole solve's.
TEST(SaddleElimination, MeetsTheRowsOfLeftOutEntries) {
  const int g = 5, n = g * g, centre = 2 * g + 2;
  const struct {
    const char *name;
    double large, small; // the first multiplier's entry on its boundary node, on the centre
    bool residues_everywhere; // small also between every other multiplier and the centre
  } cases[] = {
      {"a caller's coefficient 1e-20 of its row's largest", 1e20, 1.0, false},
      {"quadrature residues on a homogeneous condition", 4.0, 1e-18, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> rows = grid_rows<double>(g, 4.0, 1.0, 0.0);
    const int m = int(rows.size());
    // The first multiplier holds its boundary node alone (its entry on the next one goes).
    for (int p = 0; p < n; ++p) {
      if (rows[n][p] == 1.0) rows[n][p] = rows[p][n] = 0.0;
      if (rows[n][p] == 4.0) rows[n][p] = rows[p][n] = c.large;
    }
    for (int z = n; z < m; ++z)
      if (z == n || c.residues_everywhere) rows[z][centre] = rows[centre][z] = c.small;
    const csc_matrix<double> a = csc_of_rows<double>(rows);
    // A source on the free unknowns, the constraints homogeneous.
    std::vector<double> b(m, 0.0);
    for (int p = 0; p < n; ++p) b[p] = 1.0 + 0.1 * p;
    const size_type last = c.residues_everywhere ? m - 1 : n;
    std::vector<double> whole(m), eliminated(m), in_place(m);
    double rcond = 0;
    SuperLU_solve(a, whole, b, rcond, superlu_colamd);
    ASSERT_TRUE(saddle_elimination_solve(a, eliminated, b));
    EXPECT_LT(worst_relative_residual(a, eliminated, b, n, last), 1e-14);
    EXPECT_LT(max_difference(eliminated, whole), 1e-10 * norm_inf(whole));
    csc_matrix<double> borrowed = a;
    ASSERT_TRUE(saddle_elimination_solve_in_place(borrowed, in_place, b));
    EXPECT_LT(worst_relative_residual(a, in_place, b, n, last), 1e-14);
    expect_same_matrix(borrowed, a);
  }
}

// Left to the whole solve: x stays as it was.
TEST(SaddleElimination, DeclinesOtherStructuresAndSingularBlocks) {
  const struct {
    const char *name;
    csc_matrix<double> a;
  } cases[] = {
      {"no multiplier", tridiagonal<double>(8, -1, 3, -1)},
      // One multiplier on two unknowns: |C| = 2 > |Z| = 1.
      {"fewer multipliers than constrained unknowns",
       csc_of_rows<double>({{3, 1, 0, 1}, {1, 3, 1, 1}, {0, 1, 3, 0}, {1, 1, 0, 0}})},
      {"coupled multipliers", csc_of_rows<double>({{3, 1, 0, 1, 0},
                                                   {1, 3, 1, 0, 1},
                                                   {0, 1, 3, 0, 0},
                                                   {1, 0, 0, 0, 1},
                                                   {0, 1, 0, 1, 0}})},
      // The two multiplier rows are equal: B is singular (the whole system too).
      {"singular B", csc_of_rows<double>({{3, 1, 0, 1, 1},
                                          {1, 3, 1, 1, 1},
                                          {0, 1, 3, 0, 0},
                                          {1, 1, 0, 0, 0},
                                          {1, 1, 0, 0, 0}})},
      // Nearly dense: the whole solve has its warning for it.
      {"nearly dense", csc_of_rows<double>({{2, 1}, {1, 0}})},
      // Unknowns f, c and the multiplier z, then unrelated ones: the entry 1e-15 of z's
      // row on f is left out, but f = (1 - 2c)/1e-16 moves by twenty times what c does:
      // the corrections diverge.
      {"left-out entry that the corrections cannot absorb",
       csc_of_rows<double>({{1e-16, 2, 0, 0, 0, 0, 0, 0},
                            {1, 1, 1, 0, 0, 0, 0, 0},
                            {1e-15, 1, 0, 0, 0, 0, 0, 0},
                            {0, 0, 0, 1, 0, 0, 0, 0},
                            {0, 0, 0, 0, 1, 0, 0, 0},
                            {0, 0, 0, 0, 0, 1, 0, 0},
                            {0, 0, 0, 0, 0, 0, 1, 0},
                            {0, 0, 0, 0, 0, 0, 0, 1}})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const size_type n = c.a.ncols();
    std::vector<double> x(n, 7.0);
    EXPECT_FALSE(saddle_elimination_solve(c.a, x, std::vector<double>(n, 1.0)));
    EXPECT_EQ(x, std::vector<double>(n, 7.0));
    csc_matrix<double> borrowed = c.a;
    EXPECT_FALSE(saddle_elimination_solve_in_place(borrowed, x, std::vector<double>(n, 1.0)));
    EXPECT_EQ(x, std::vector<double>(n, 7.0));
    expect_same_matrix(borrowed, c.a);
  }
  // Vectors of the wrong size are the whole solve's to refuse.
  std::vector<double> x(3);
  EXPECT_FALSE(saddle_elimination_solve(csc_of_rows<double>(grid_rows<double>(4, 4.0, 1.0, 0.0)), x,
                                        std::vector<double>(3, 1.0)));
}

namespace {
int polls_left = 0;
int stop_when_counted_down() { return --polls_left < 0 ? 1 : 0; }
} // namespace

// Cancelled at each of its interruption polls in turn (the reduced block's factorisation,
// on the borrowed arrays, among them): the error comes out, x is untouched, and the matrix
// is given back as it was.
TEST(SaddleElimination, InPlaceGivesTheMatrixBackWhenCancelled) {
  const csc_matrix<double> a = csc_of_rows<double>(grid_rows<double>(6, 4.0, 1.0, 0.0));
  const std::vector<double> b = times(a, ramp<double>(a.ncols(), 0.5));
  bool finished = false;
  int cancelled = 0;
  for (int polls = 0; polls < 64 && !finished; ++polls) {
    SCOPED_TRACE(polls);
    csc_matrix<double> borrowed = a;
    std::vector<double> x(a.ncols(), 7.0);
    polls_left = polls;
    set_superlu_interrupt_callback(stop_when_counted_down);
    try {
      finished = saddle_elimination_solve_in_place(borrowed, x, b);
      EXPECT_TRUE(finished);
    } catch (const lavo::lavo_error &e) {
      const std::string w = e.what(), tail = "SuperLU was cancelled.";
      EXPECT_EQ(w.substr(w.size() - std::min(w.size(), tail.size())), tail) << w;
      EXPECT_EQ(x, std::vector<double>(a.ncols(), 7.0));
      ++cancelled;
    }
    set_superlu_interrupt_callback(nullptr);
    expect_same_matrix(borrowed, a);
  }
  EXPECT_TRUE(finished);
  // The three factorisations (constraints, multipliers, reduced block) are each polled.
  EXPECT_GE(cancelled, 7);
}

// The elimination gives the whole factorisation's verdict: a coupling of size s between two
// boundary unknowns (a constrained row) leaves B, D and the reduced block regular, but the
// whole system's condition grows with it. Where its estimate falls to the rounding level,
// the direction it leaves undetermined lies in the multipliers of those rows, which take
// the coupling: the elimination leaves the system to the whole factorisation, whose verdict
// it is, x untouched; the whole finds the constraints no copies (the system without them
// misses its rows) and refuses below the epsilon. Above it both answer alike.
TEST(SaddleElimination, GivesTheWholeFactorisationsVerdict) {
  const struct {
    double s;
    bool refused;
  } rows[] = {{1e3, false}, {1e10, false}, {1e17, true}, {1e20, true}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.s);
    grid_system<double> sys = grid_entries<double>(6, 4.5, 1.0, 0.0);
    for (auto &[i, j, v] : sys.entries)
      if (i == 0 && j == 1) v = -row.s;
    const csc_matrix<double> a = csc_of_entries(sys.order, sys.entries);
    const size_type n = a.ncols();
    const std::vector<double> b = times(a, ramp<double>(n, 0.1));
    std::vector<double> whole(n), x(n, 7.0);
    double rcond = 0;
    std::string whole_outcome = "answer";
    try {
      SuperLU_solve(a, whole, b, rcond, superlu_colamd);
    } catch (const lavo_error &e) {
      whole_outcome = e.what();
    }
    bool taken = false;
    const std::string err = stderr_of([&] { taken = saddle_elimination_solve(a, x, b); });
    EXPECT_EQ(err, "");
    const std::string refusal = "SuperLU solve failed: info=" + std::to_string(n + 1);
    EXPECT_EQ(whole_outcome.find(refusal) != std::string::npos, row.refused) << whole_outcome;
    EXPECT_EQ(taken, !row.refused);
    if (row.refused) {
      EXPECT_EQ(x, std::vector<double>(n, 7.0));
    } else {
      EXPECT_LT(max_difference(x, whole), 1e3 * std::numeric_limits<double>::epsilon() / rcond * norm_inf(whole));
    }
  }
}
