#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <limits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>

#include "lavo/lavo_blas_interface.h"
#include "lavo/lavo_blas_report.h"
#include "lavo/lavo_refinement.h"
#include "lavo/velmor_superlu.h"
#include "lavo/velmor_superlu_interrupt.h"
#include "lavo/velmor_superlu_memory.h"
#include "lavo_columns_test_util.h"
#include "lavo_solver_test_util.h"
#include "lavo_test_util.h"

// SuperLU's allocator and tuning table (declared by its own headers, not included here).
extern "C" void *superlu_malloc(std::size_t);
extern "C" void superlu_free(void *);
extern "C" int sp_ienv(int);

using namespace lavo;
using namespace lavo_test;

namespace {

int always_stop() { return 1; }

// The symbol the process resolves for a SuperLU function is not the library's.
void expect_replaced(const char *symbol) {
  void *used = dlsym(RTLD_DEFAULT, symbol);
  ASSERT_NE(used, nullptr) << symbol;
  Dl_info where;
  ASSERT_NE(dladdr(used, &where), 0) << symbol;
  EXPECT_EQ(std::strstr(where.dli_fname, "libsuperlu"), nullptr) << symbol << " in " << where.dli_fname;
}

// A non-symmetric pattern and a symmetric one (the two ordering roads).
csc_matrix<double> unsymmetric() {
  return csc_of_rows<double>({{4, 1, 0, 0}, {0, 3, 2, 0}, {1, 0, 5, 0}, {0, 0, 1, 2}});
}

// The five-point Laplacian of a g by g grid with one multiplier per boundary node:
// [K Bᵀ; B 0], a symmetric pattern whose multiplier block has no diagonal entry.
csc_matrix<double> saddle_point(int g) {
  const int n = g * g;
  std::vector<int> boundary;
  for (int p = 0; p < n; ++p)
    if (p % g == 0 || p % g == g - 1 || p / g == 0 || p / g == g - 1) boundary.push_back(p);
  const int m = n + int(boundary.size());
  std::vector<std::vector<double>> rows(m, std::vector<double>(m, 0.0));
  for (int p = 0; p < n; ++p) {
    rows[p][p] = 4;
    if (p % g > 0) rows[p][p - 1] = rows[p - 1][p] = -1;
    if (p / g > 0) rows[p][p - g] = rows[p - g][p] = -1;
  }
  for (size_t k = 0; k < boundary.size(); ++k) rows[n + k][boundary[k]] = rows[boundary[k]][n + k] = 1;
  return csc_of_rows<double>(rows);
}

// The five-point Laplacian of a g by g grid, Dirichlet rows on the boundary.
csc_matrix<double> grid_laplacian(int g) {
  const int n = g * g;
  csc_matrix<double> a{size_type(n), size_type(n)};
  a.ir.clear();
  a.pr.clear();
  for (int p = 0; p < n; ++p) {
    const bool edge = p % g == 0 || p % g == g - 1 || p / g == 0 || p / g == g - 1;
    for (int q : {p - g, p - 1, p, p + 1, p + g}) {
      if (q < 0 || q >= n || (q != p && (edge || std::abs(q % g - p % g) > 1))) continue;
      a.ir.push_back(size_type(q));
      a.pr.push_back(q == p ? 4.0 : -1.0);
    }
    a.jc[size_t(p) + 1] = size_type(a.ir.size());
  }
  // The entry past the last line, as every compressed matrix keeps.
  a.ir.push_back(0);
  a.pr.push_back(0);
  return a;
}

// A non-symmetric pattern of order n whose last row is dense: 4 on the diagonal, -1 above
// it, the last row 1e-3 (dominant by columns). Its AᵀA is dense: n² entries.
csc_matrix<double> dense_last_row(int n) {
  csc_matrix<double> a{size_type(n), size_type(n)};
  a.ir.clear();
  a.pr.clear();
  for (int j = 0; j < n; ++j) {
    if (j > 0) a.ir.push_back(size_type(j - 1)), a.pr.push_back(-1.0);
    a.ir.push_back(size_type(j));
    a.pr.push_back(j == n - 1 ? 4.0 + 1e-3 : 4.0);
    if (j + 1 < n) a.ir.push_back(size_type(n - 1)), a.pr.push_back(1e-3);
    a.jc[size_t(j) + 1] = size_type(a.ir.size());
  }
  return a;
}

} // namespace

TEST(SuperLU, OneShotSolves) {
  std::vector<double> x(1);
  double rcond = -1;
  SuperLU_solve(csc_of_rows<double>({{2}}), x, std::vector<double>{4}, rcond, superlu_mmd_ata);
  EXPECT_EQ(x[0], 2);
  EXPECT_EQ(rcond, 1);
  for (int ordering = 0; ordering <= 3; ++ordering) {
    SCOPED_TRACE(ordering);
    for (const auto &a : {unsymmetric(), tridiagonal<double>(7, -1, 2, -1), saddle_point(6)}) {
      std::vector<double> exact(a.ncols()), sol(a.ncols());
      for (size_type i = 0; i < a.ncols(); ++i) exact[i] = 1.0 + i;
      SuperLU_solve(a, sol, times(a, exact), rcond, ordering);
      EXPECT_LT(max_difference(sol, exact), 1e-12);
      EXPECT_GT(rcond, 0);
    }
  }
  {
    // AᵀA of 2.5e9 entries, past SuperLU's int: its minimum degree on AᵀA ended the process.
    SCOPED_TRACE("a dense row of 50000 entries");
    const csc_matrix<double> a = dense_last_row(50000);
    std::vector<double> exact(a.ncols()), sol(a.ncols());
    for (size_type i = 0; i < a.ncols(); ++i) exact[i] = 2.0 + std::sin(0.1 * i);
    for (int ordering = 0; ordering <= 3; ++ordering) {
      SCOPED_TRACE(ordering);
      SuperLU_solve(a, sol, times(a, exact), rcond, ordering);
      EXPECT_LT(max_difference(sol, exact), 1e-12);
      EXPECT_GT(rcond, 0);
    }
  }
  const auto c = tridiagonal<cplx>(5, cplx(0, 1), cplx(3, 1), cplx(1, -2));
  std::vector<cplx> exact(5, cplx(1, 2)), sol(5);
  SuperLU_solve(c, sol, times(c, exact), rcond, superlu_mmd_ata);
  EXPECT_LT(max_difference(sol, exact), 1e-12);
}

// A compressed-column matrix with vector operands is solved over its own pattern: its
// values must come back unscaled, also when the equilibration scales (boundary rows of a
// penalization, 1e12 times the others), and the narrow panels of a large grid must give the
// solution the copied road gives.
TEST(SuperLU, CompressedMatrixLeftUntouched) {
  csc_matrix<double> a = grid_laplacian(210);
  for (size_type j = 0; j < a.ncols(); ++j)
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p)
      if (a.jc[j + 1] - a.jc[j] == 1) a.pr[p] = 1e12;
  const csc_matrix<double> original = a;
  std::vector<double> exact(a.ncols()), shared(a.ncols()), copied(a.ncols());
  for (size_type i = 0; i < a.ncols(); ++i) exact[i] = 1.0 + double(i % 17);
  const std::vector<double> b = times(a, exact);
  double rcond_shared = 0, rcond_copied = 0;
  SuperLU_solve(a, shared, b, rcond_shared, superlu_colamd);
  EXPECT_EQ(a.pr, original.pr);
  EXPECT_EQ(a.ir, original.ir);
  EXPECT_EQ(a.jc, original.jc);
  csc_matrix<double> copy = a;
  SuperLU_solve_csc(copy, copied.data(), b.data(), rcond_copied, superlu_colamd);
  EXPECT_LT(max_difference(shared, exact), 1e-9);
  EXPECT_LT(max_difference(shared, copied), 1e-9);
  EXPECT_NEAR(rcond_shared, rcond_copied, 1e-6 * rcond_copied);

  const auto c = tridiagonal<cplx>(5, cplx(0, 1), cplx(3, 1), cplx(1, -2));
  const auto c0 = c;
  std::vector<cplx> cexact(5, cplx(1, 2)), csol(5);
  SuperLU_solve(c, csol, times(c, cexact), rcond_shared, superlu_mmd_ata);
  EXPECT_EQ(c.pr, c0.pr);
  EXPECT_LT(max_difference(csol, cexact), 1e-12);
}

TEST(SuperLU, ErrorsLeaveTheSolutionUnchanged) {
  struct error_case {
    const char *name;
    csc_matrix<double> a;
    const char *message;
  };
  const error_case cases[] = {
      {"empty", csc_matrix<double>(0, 0), "Cannot factor a matrix full of zeros!"},
      {"no entry", csc_matrix<double>(2, 2), "Cannot factor a matrix full of zeros!"},
      {"non-square", csc_of_rows<double>({{1, 2}}), "Cannot factor a non-square matrix"},
      {"singular", csc_of_rows<double>({{1, 2}, {2, 4}}), "SuperLU solve failed: info=2: the matrix is singular"},
      {"singular to rounding", csc_of_rows<double>({{1, 1}, {1, 1 + 2.3e-16}}),
       "SuperLU solve failed: info=3: the matrix is singular to working precision"},
      // Structurally singular: refused before the factorisation, which faults on them.
      {"empty column", csc_of_rows<double>({{1, 0}, {1, 0}}), "SuperLU solve failed: info=2: the matrix is singular"},
      {"empty row", csc_of_rows<double>({{1, 1}, {0, 0}}), "SuperLU solve failed: info=2: the matrix is singular"},
      {"empty row and column", csc_of_rows<double>({{1, 0}, {0, 0}}),
       "SuperLU solve failed: info=2: the matrix is singular"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x(c.a.ncols(), 7.0), b(c.a.ncols(), 1.0);
    csc_matrix<double> a = c.a;
    double rcond = -1;
    expect_lavo_error([&] { SuperLU_solve_csc(a, x.data(), b.data(), rcond, 1); }, c.message);
    EXPECT_EQ(x, std::vector<double>(c.a.ncols(), 7.0));
  }
  // Stored zeros only: the pattern passes, the factorisation finds U(1,1) = 0.
  csc_matrix<double> zeros = tridiagonal<double>(3, 1, 1, 1);
  std::fill(zeros.pr.begin(), zeros.pr.end(), 0.0);
  std::vector<double> x(3), b(3, 1.0);
  double rcond = -1;
  expect_lavo_error([&] { SuperLU_solve_csc(zeros, x.data(), b.data(), rcond, 1); },
                    "SuperLU solve failed: info=1: the matrix is singular");
  EXPECT_EQ(rcond, 0);
}

// The packaged BLAS prints a line for an illegal argument; the toolkit's handler replaces its
// own, prints nothing and keeps the report for the caller (SuperLU's steps raise it).
TEST(SuperLU, BlasArgumentErrorsAreRecordedNotPrinted) {
  const int n = 2, lda = 1, one = 1; // a leading dimension below n: parameter 6
  std::vector<double> a(4, 1.0), x(2, 3.0);
  clear_blas_report();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  dtrsv_("L", "N", "U", &n, a.data(), &lda, x.data(), &one);
  std::fflush(stdout);
  const std::string err = testing::internal::GetCapturedStderr(), out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out + err, "");
  EXPECT_EQ(x, std::vector<double>(2, 3.0)); // refused: nothing computed
  EXPECT_EQ(take_blas_report(), "DTRSV: parameter 6");
  EXPECT_EQ(take_blas_report(), "");
}

TEST(SuperLU, DensityWarning) {
  for (size_type n : {5u, 6u}) {
    const auto a = tridiagonal<double>(n, -1, 2, -1);
    std::vector<double> x(n), b(n, 1.0);
    double rcond;
    const std::string err = stderr_of([&] { SuperLU_solve(a, x, b, rcond, 1); });
    EXPECT_EQ(has_warning(err, 2, "CAUTION : it seems that SuperLU has a problem for nearly dense sparse matrices"),
              n == 5)
        << err;
  }
}

TEST(SuperLU, KeptFactorisationSolvesTransposedSystems) {
  const auto c = tridiagonal<cplx>(6, cplx(0, 1), cplx(3, 1), cplx(1, -2));
  csc_matrix<cplx> cc = c;
  SuperLU_factor<cplx> f;
  EXPECT_FALSE(f.is_factored());
  f.build_with(cc.ref());
  // The factorisation keeps nothing of the matrix it was given.
  std::fill(cc.pr.begin(), cc.pr.end(), cplx(std::nan(""), 0));
  cc = csc_matrix<cplx>();
  EXPECT_TRUE(f.is_factored());
  EXPECT_GT(f.memsize(), 0);
  std::vector<cplx> exact(6), x(6);
  for (size_type i = 0; i < 6; ++i) exact[i] = cplx(i, -1);
  std::vector<cplx> conj_c_t(6);
  f.solve(x, times(c, exact), 0);
  EXPECT_LT(max_difference(x, exact), 1e-12);
  f.solve(x, times_transposed(c, exact), 1);
  EXPECT_LT(max_difference(x, exact), 1e-12);
  // Aᴴ x: conjugate of Aᵀ conj(x).
  std::vector<cplx> ce(6);
  for (size_type i = 0; i < 6; ++i) ce[i] = std::conj(exact[i]);
  std::vector<cplx> ah = times_transposed(c, ce);
  for (auto &v : ah) v = std::conj(v);
  f.solve(x, ah, 2);
  EXPECT_LT(max_difference(x, exact), 1e-12);
  expect_lavo_error([&] { f.solve(x, ah, 3); }, "invalid value for transposition option");
  std::vector<cplx> shorter(5);
  expect_lavo_error([&] { f.solve(shorter, ah, 0); }, "dimensions mismatch");
}

TEST(SuperLU, InterruptionCancelsAndFreesEverything) {
  set_superlu_interrupt_callback(always_stop);
  const auto a = unsymmetric();
  std::vector<double> x(4, 0.0), b(4, 1.0);
  double rcond = -1;
  expect_lavo_error([&] { SuperLU_solve(a, x, b, rcond, 1); }, "SuperLU was cancelled.");
  SuperLU_factor<double> f;
  expect_lavo_error([&] { f.build_with(a.ref()); }, "SuperLU was cancelled.");
  EXPECT_FALSE(f.is_factored());
  set_superlu_interrupt_callback(nullptr);
  f.build_with(a.ref()); // the same handle starts afresh
  f.solve(x, b);
  EXPECT_LT(max_difference(times(a, x), b), 1e-12);
}

// SuperLU's allocator is replaced for the whole process (huge-page advice on large blocks):
// the symbol the process resolves is not the library's, and a factorisation whose blocks
// span many huge pages still solves exactly.
TEST(SuperLU, AllocatorReplacedForTheProcess) {
  expect_replaced("superlu_malloc");

  for (std::size_t bytes : {std::size_t(0), std::size_t(24), std::size_t(5) << 20}) {
    char *p = static_cast<char *>(superlu_malloc(bytes));
    if (bytes) {
      ASSERT_NE(p, nullptr);
      std::memset(p, 7, bytes);
      EXPECT_EQ(p[bytes - 1], 7);
    }
    superlu_free(p);
  }

  const csc_matrix<double> a = grid_laplacian(120);
  std::vector<double> exact(a.ncols()), sol(a.ncols());
  for (size_type i = 0; i < a.ncols(); ++i) exact[i] = std::sin(0.01 * double(i));
  double rcond = 0;
  SuperLU_solve(a, sol, times(a, exact), rcond, superlu_mmd_at_plus_a);
  EXPECT_LT(max_difference(sol, exact), 1e-10);
  EXPECT_GT(rcond, 0);
}

// So is its first guess of the factors' size, set only while a guard lives on this thread
// (raised or lowered) and kept within SuperLU's int sizes; the other items stay the library's.
TEST(SuperLU, FirstGuessOfTheFactorsSizeReplacedForTheProcess) {
  expect_replaced("sp_ienv");

  const int own = sp_ienv(6), panel = sp_ienv(1);
  ASSERT_GT(own, 0);
  ASSERT_GT(panel, 0);
  {
    superlu_fill_guess guess(4 * own, 1000000);
    EXPECT_EQ(sp_ienv(6), 4 * own);
    EXPECT_EQ(sp_ienv(1), panel);
  }
  EXPECT_EQ(sp_ienv(6), own);
  {
    superlu_fill_guess smaller(own / 2, 1000);
    EXPECT_EQ(sp_ienv(6), own / 2);
  }
  {
    // So many entries that only about twice SuperLU's guess fits: the reservation and its
    // growth by half stay under INT_MAX.
    const size_type entries = size_type(INT_MAX / 2 / (2 * own));
    superlu_fill_guess capped(4 * own, entries);
    EXPECT_GT(sp_ienv(6), own);
    EXPECT_LE(1.5 * sp_ienv(6) * entries, double(INT_MAX));
  }
  EXPECT_EQ(sp_ienv(6), own);
}

namespace {

// The Neumann five-point Laplacian of a g by g grid (times `one`) with k multipliers, the
// m-th summing the nodes j ≡ m (mod k): a system of g² + k unknowns that the symmetric mode
// factorises with the multipliers after their unknowns, whose Neumann block is singular.
template <typename T> csc_matrix<T> neumann_grid_with_sums(int g, int k, T one) {
  const int n = g * g, m = n + k;
  csc_matrix<T> a{size_type(m), size_type(m)};
  a.ir.clear();
  a.pr.clear();
  for (int p = 0; p < m; ++p) {
    if (p < n) {
      std::vector<std::pair<int, T>> column;
      int degree = 0;
      for (int q : {p - g, p - 1, p + 1, p + g}) {
        if (q < 0 || q >= n || (std::abs(q % g - p % g) > 1)) continue;
        ++degree;
        column.push_back({q, -one});
      }
      column.push_back({p, T(double(degree)) * one});
      column.push_back({n + p % k, one});
      std::sort(column.begin(), column.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
      for (const auto &e : column) a.ir.push_back(size_type(e.first)), a.pr.push_back(e.second);
    } else {
      for (int q = p - n; q < n; q += k) a.ir.push_back(size_type(q)), a.pr.push_back(one);
    }
    a.jc[size_t(p) + 1] = size_type(a.ir.size());
  }
  return a;
}

// The adjoint of a (Aᴴ; Aᵀ for real values) in compressed columns.
template <typename T> csc_matrix<T> adjoint(const csc_matrix<T> &a) {
  std::vector<std::vector<std::pair<size_type, T>>> rows(a.nrows());
  for (size_type j = 0; j < a.ncols(); ++j)
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) rows[a.ir[p]].push_back({j, conj_of(a.pr[p])});
  csc_matrix<T> h{a.ncols(), a.nrows()};
  h.ir.clear();
  h.pr.clear();
  for (size_type i = 0; i < a.nrows(); ++i) {
    for (const auto &e : rows[i]) h.ir.push_back(e.first), h.pr.push_back(e.second);
    h.jc[i + 1] = size_type(h.ir.size());
  }
  return h;
}

} // namespace

// A kept factorisation of a system whose multipliers the symmetric mode numbers after their
// unknowns (a 150 × 150 Neumann grid with 300 sums) refines its solves as the one-shot
// solve does: unrefined, the kept solves had a backward error of 7.8e-11 where the one-shot
// solve reached 1.1e-13 in the residual's norm. The transposed (and conjugate) solves too.
TEST(SuperLU, KeptFactorisationRefinesAsTheOneShotSolve) {
  auto check = [](int g, int k, auto one, int transposition) {
    using T = decltype(one);
    const csc_matrix<T> a = neumann_grid_with_sums(g, k, one);
    const size_type n = a.ncols();
    std::vector<T> exact(n), x(n), once(n);
    for (size_type i = 0; i < n; ++i) exact[i] = T(std::sin(0.37 * double(i)) + 2.0) * one;
    // Transposition 1 solves Aᵀ, the adjoint of conj(A); 2 the adjoint.
    csc_matrix<T> system = a;
    if (transposition > 0) {
      system = adjoint(a);
      if (transposition == 1)
        for (T &v : system.pr) v = conj_of(v);
    }
    const std::vector<T> b = times(system, exact);
    double rcond = 0;
    SuperLU_solve(system, once, b, rcond, superlu_colamd);
    SuperLU_factor<T> f;
    f.build_with(a);
    f.solve(x, b, transposition);
    const double eps = std::numeric_limits<double>::epsilon();
    const double kept = componentwise_backward_error(system, x, b);
    EXPECT_LT(kept, 32 * eps);
    EXPECT_LT(kept, 10 * std::max(componentwise_backward_error(system, once, b), eps));
    EXPECT_LT(max_difference(x, exact), 1e-9);
  };
  for (int t : {0, 1}) {
    SCOPED_TRACE(t);
    check(150, 300, 1.0, t);
  }
  SCOPED_TRACE("complex, conjugate transposed");
  check(110, 220, cplx(0.6, 0.8), 2);
}

// A row's backward error: componentwise while its terms s stand above the rounding level of
// the whole, 1000·n·ε of w = ‖A_i‖∞ ‖x‖∞ + |b_i|; normwise, r / (s + w), at it and below.
TEST(Refinement, RowBackwardErrorIsNormwiseAtTheRoundingLevel) {
  const double eps = std::numeric_limits<double>::epsilon();
  const size_type n = 10;
  const double level = 1000 * double(n) * eps;
  const struct {
    const char *name;
    double residual, terms, whole, expected;
  } rows[] = {
      {"above the level: componentwise", 0.5 * level * 1.01, level * 1.01, 1.0, 0.5},
      {"at the level: normwise", 0.5 * level, level, 1.0, 0.5 * level / (1 + level)},
      {"below it: normwise", 0.5 * level * 0.99, level * 0.99, 1.0, 0.5 * level * 0.99 / (1 + 0.99 * level)},
      {"a row whose terms all vanish", 3e-17, 0.0, 2.0, 1.5e-17},
      {"terms that are the whole", 1e-16, 4.0, 4.0, 2.5e-17},
      {"nothing at all, met", 0.0, 0.0, 0.0, 0.0},
      {"nothing at all, missed", 1e-300, 0.0, 0.0, std::numeric_limits<double>::infinity()},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const double e = row_backward_error(row.residual, row.terms, row.whole, n);
    if (std::isinf(row.expected))
      EXPECT_TRUE(std::isinf(e));
    else
      EXPECT_NEAR(e, row.expected, 1e-12 * row.expected);
  }
}

namespace {

// The P1 system of -div(c grad u) + u on the unit square cut into g × g squares, each into two
// triangles, c = 1 + contrast on the stripes x in (0.1, 0.2), (0.3, 0.4), (0.5, 0.6),
// (0.7, 0.8) with y in (0.1, 0.9), and 1 elsewhere; natural boundary: symmetric positive
// definite, its stiff rows 1 + contrast times the others.
csc_matrix<double> stiff_stripes(int g, double contrast) {
  const int side = g + 1, n = side * side;
  const double h = 1.0 / g;
  std::vector<std::vector<std::pair<size_type, double>>> cols(n);
  std::vector<std::vector<double>> sum(n);
  std::vector<std::vector<int>> at(n);  // cols[j][at[j][i]] is (i, j), -1 until stored
  for (auto &v : at) v.assign(n, -1);
  auto add = [&](int i, int j, double v) {
    if (at[j][i] < 0) at[j][i] = int(cols[j].size()), cols[j].push_back({size_type(i), 0.0});
    cols[j][at[j][i]].second += v;
  };
  for (int cy = 0; cy < g; ++cy)
    for (int cx = 0; cx < g; ++cx) {
      const int v00 = cy * side + cx, v10 = v00 + 1, v01 = v00 + side, v11 = v01 + 1;
      for (const auto &t : {std::array<int, 3>{v00, v10, v11}, std::array<int, 3>{v00, v11, v01}}) {
        double x[3], y[3];
        for (int k = 0; k < 3; ++k) x[k] = (t[k] % side) * h, y[k] = (t[k] / side) * h;
        const double area = 0.5 * ((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]));
        const double mx = (x[0] + x[1] + x[2]) / 3, my = (y[0] + y[1] + y[2]) / 3;
        const bool stiff = mx > 0.1 && mx < 0.8 && int(std::floor(mx * 10)) % 2 == 1 && my > 0.1 && my < 0.9;
        const double c = stiff ? 1 + contrast : 1.0;
        // The gradients of the barycentric coordinates, times twice the area.
        const double gx[3] = {y[1] - y[2], y[2] - y[0], y[0] - y[1]}, gy[3] = {x[2] - x[1], x[0] - x[2], x[1] - x[0]};
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b)
            add(t[a], t[b], c * (gx[a] * gx[b] + gy[a] * gy[b]) / (4 * area) + area / 12 * (a == b ? 2 : 1));
      }
    }
  return of_columns(cols);
}

// a beside the symmetric block I + c·B, B = [0 1 1; 1 0 -1; 1 -1 0] of eigenvalues 1, 1, -2:
// indefinite (1 - 2c < 0) for c in (1/2, 1), yet each of its 2×2 principal minors 1 - c² is
// positive. With c near 1, its diagonal pivots are 1, 1 - c², then one of -2/(1 - c) or so:
// taken on the diagonal, they grow its factors by 1/(1 - c²).
csc_matrix<double> beside_indefinite(const csc_matrix<double> &a, double c) {
  const size_type n = a.ncols();
  std::vector<std::vector<std::pair<size_type, double>>> cols(n + 3);
  for (size_type j = 0; j < n; ++j)
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) cols[j].push_back({a.ir[p], a.pr[p]});
  const double block[3][3] = {{1, c, c}, {c, 1, -c}, {c, -c, 1}};
  for (size_type j = 0; j < 3; ++j)
    for (size_type i = 0; i < 3; ++i) cols[n + j].push_back({n + i, block[i][j]});
  return of_columns(cols);
}

// The componentwise backward error of the kept factorisation's answer to a x = a·ramp.
double factor_backward_error(const csc_matrix<double> &a, const SuperLU_factor<double> &f) {
  const std::vector<double> b = times(a, ramp<double>(a.ncols(), 0.1));
  std::vector<double> x(a.ncols()), r, terms;
  f.solve(x, b);
  return residual_backward_error(a.ref(), x, b, r, terms);
}

} // namespace

// A symmetric positive definite matrix of stiff stripes keeps its pivots on the diagonal:
// its factors hold the entries of the same pattern at contrast 0, where a threshold of 1
// against the equilibrated rows pivoted off it, into rows outside the supernodes, and filled
// more; its answer stays at rounding.
TEST(SuperLU, StiffStripesKeepTheirPivotsOnTheDiagonal) {
  SuperLU_factor<double> plain;
  plain.build_with(stiff_stripes(20, 0).ref());
  for (double contrast : {1e6, 1e9, 1e12}) {
    SCOPED_TRACE(contrast);
    const csc_matrix<double> a = stiff_stripes(20, contrast);
    SuperLU_factor<double> f;
    f.build_with(a.ref());
    EXPECT_EQ(f.factor_entries(), plain.factor_entries());
    EXPECT_LT(factor_backward_error(a, f), 1e-14);
  }
}

// A symmetric matrix of positive diagonal that is not definite keeps SuperLU's pivoting: its
// negative pivot on the diagonal refuses the trial, and the factorisation made again answers
// at rounding, where diagonal pivots grown by 1/(1 - c²) would leave a backward error of
// about that many ε.
TEST(SuperLU, IndefiniteMatricesKeepTheirPivoting) {
  const csc_matrix<double> stripes = stiff_stripes(8, 1e9);
  for (double c : {0.75, 1 - 1e-6, 1 - 1e-9}) {
    SCOPED_TRACE(c);
    const csc_matrix<double> a = beside_indefinite(stripes, c);
    SuperLU_factor<double> f;
    f.build_with(a.ref());
    EXPECT_LT(factor_backward_error(a, f), 1e-14);
  }
}

