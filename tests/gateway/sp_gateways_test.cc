// The ten sp_ functions called as Vudavo calls them, through the real gateway
// table. Results are checked against dense arithmetic done here: factor
// products against the matrix, residuals of solves, and the exact messages.
#include "vudavo_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// Drives the sp_ functions through vdh::call and judges what they return with small dense
// matrices. Inputs are built as mat and sent through to_sparse or col, and outputs are expanded
// back into mat for comparison. The fixture sets the entry once for the whole suite, and its run
// method checks the heap after each call, with run_ok and expect_failure built on top of it.
// Injected host failures are shared state in vdh, so they are cleared after each test. The tests
// go from factorisations and solves through the iterative solvers to refused arguments, Meschach's
// errors and failing host calls.
extern "C" int scivelmor_c_(void);

namespace {

using vdh::value;

// A dense matrix, column-major, built from or into Vudavo values.
struct mat {
  // The entry in row i, column j (both from 0) sits at a[j * m + i]. With m = 3, entry (1, 2) is
  // a[7]. This is the order vdh::dbl is given its values in, so a.data can be passed on unchanged.
  int m = 0, n = 0;
  std::vector<double> a;
  // One factor is widened before the multiplication, so the element count is computed in size_t
  // and not in int. The entries start at zero, which the product and the matrix builders below
  // depend on.
  mat(int rows, int cols) : m(rows), n(cols), a(static_cast<size_t>(rows) * cols, 0.0) {}
  // Takes a sparse or a full value alike, since vdh::full supplies the dense entries. It is
  // explicit so that a Vudavo value never turns into a mat unnoticed in an arithmetic expression.
  explicit mat(const value &v) : m(v.rows), n(v.cols), a(vdh::full(v)) {}
  double &operator()(int i, int j) { return a[static_cast<size_t>(j) * m + i]; }
  double operator()(int i, int j) const { return a[static_cast<size_t>(j) * m + i]; }
};

// Needs x.n == y.m, which is not checked here. The sums accumulate straight into r because its
// entries begin at zero.
mat operator*(const mat &x, const mat &y) {
  mat r(x.m, y.n);
  for (int i = 0; i < x.m; ++i)
    for (int j = 0; j < y.n; ++j)
      for (int k = 0; k < x.n; ++k) r(i, j) += x(i, k) * y(k, j);
  return r;
}

mat transpose(const mat &x) {
  mat r(x.n, x.m);
  for (int i = 0; i < x.m; ++i)
    for (int j = 0; j < x.n; ++j) r(j, i) = x(i, j);
  return r;
}

// A shape mismatch is recorded as a test failure but does not stop the function, so the loop runs
// only over the shorter of the two arrays and cannot read past either. Two empty matrices differ
// by 0.
double max_diff(const mat &x, const mat &y) {
  EXPECT_EQ(x.m, y.m);
  EXPECT_EQ(x.n, y.n);
  double d = 0;
  for (size_t k = 0; k < std::min(x.a.size(), y.a.size()); ++k) d = std::max(d, std::abs(x.a[k] - y.a[k]));
  return d;
}

// Lists the nonzero entries row by row with indices from 1: {{1, 2}, {2, 1}} gives rows 1 1 2 2
// and columns 1 2 1 2. Zeros are dropped, so a test that needs a stored zero must call vdh::sparse
// itself. A NaN compares unequal to 0 and is therefore kept, which the tests of non-finite values
// depend on.
value to_sparse(const mat &x) {
  std::vector<int> is, js;
  std::vector<double> vs;
  for (int i = 0; i < x.m; ++i)
    for (int j = 0; j < x.n; ++j)
      if (x(i, j) != 0) {
        is.push_back(i + 1);
        js.push_back(j + 1);
        vs.push_back(x(i, j));
      }
  return vdh::sparse(x.m, x.n, is, js, vs);
}

// The width comes from the first row, so there must be at least one row and no later row may be
// shorter than it.
mat from_rows(const std::vector<std::vector<double>> &rows) {
  mat r(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
  for (int i = 0; i < r.m; ++i)
    for (int j = 0; j < r.n; ++j) r(i, j) = rows[i][j];
  return r;
}

mat identity(int n) {
  mat r(n, n);
  for (int i = 0; i < n; ++i) r(i, i) = 1;
  return r;
}

// The five-point Laplacian of a g by g grid of interior points: SPD, n = g * g.
mat laplacian(int g) {
  mat r(g * g, g * g);
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j) {
      // Grid point (i, j) becomes unknown i * g + j. With g = 3, point (1, 2) is unknown 5, and
      // its earlier neighbours are 4 in the same grid row and 2 in the row before.
      int p = i * g + j;
      r(p, p) = 4;
      // Each link is written in both directions at once, which keeps the matrix symmetric. The
      // test on j stops the end of one grid row from being linked to the start of the next: with g
      // = 3, unknown 3 has j = 0 and gets no link to unknown 2.
      if (j > 0) r(p, p - 1) = r(p - 1, p) = -1;
      if (i > 0) r(p, p - g) = r(p - g, p) = -1;
    }
  return r;
}

// Symmetric positive definite, with 2 on the diagonal and -1 beside it. Elimination creates no new
// entries in it, so the complete and the incomplete factors coincide.
mat tridiagonal(int n) {
  mat r(n, n);
  for (int i = 0; i < n; ++i) {
    r(i, i) = 2;
    if (i > 0) r(i, i - 1) = r(i - 1, i) = -1;
  }
  return r;
}

// Full rows, longer than the room Meschach gives a new row: M M' + n I.
mat dense_spd(int n) {
  // The entries come from a fixed formula, so each run sees the same matrix. M has rank 2 at most,
  // because cos(1 + i + 2j) splits into two products of a row term and a column term.
  mat M(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) M(i, j) = std::cos(1.0 + i + 2.0 * j);
  mat r = M * transpose(M);
  // M M' alone has no negative eigenvalue but is singular once n exceeds 2. Adding n to the
  // diagonal lifts each eigenvalue to at least n, which makes the matrix positive definite and fit
  // for Cholesky.
  for (int i = 0; i < n; ++i) r(i, i) += n;
  return r;
}

// Needs row exchanges: the first pivot is small against the column below it.
mat unsymmetric() {
  // The first column is 1, 4, 0, 2, so the first pivot is only a quarter of the largest entry
  // below it. No diagonal entry is zero.
  return from_rows({{1, 2, 0, 0}, {4, 1, 3, 0}, {0, 5, 2, 1}, {2, 0, 1, 6}});
}

mat column(const std::vector<double> &v) {
  mat r(static_cast<int>(v.size()), 1);
  r.a = v;
  return r;
}

// The values lie between 0.5 and 1.5, so the norm of b is never zero and can be divided by in
// relative_residual.
std::vector<double> some_rhs(int n) {
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) b[i] = 1.0 + 0.5 * std::sin(1.0 + i);
  return b;
}

double norm(const std::vector<double> &v) {
  double s = 0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

// Computes |A x - b| / |b|. Only the first A.m entries of b are subtracted, but the divisor uses
// all of b, so callers pass a b of exactly A.m entries that is not all zero. x must have A.n rows.
double relative_residual(const mat &A, const value &x, const std::vector<double> &b) {
  mat r = A * mat(x);
  for (int i = 0; i < A.m; ++i) r.a[i] -= b[i];
  return norm(r.a) / norm(b);
}

value col(const std::vector<double> &v) { return vdh::dbl(static_cast<int>(v.size()), 1, v); }

// Meschach ends the process with status 0 at its hundredth error when it counts
// them, caught ones included: an exit before the end of the run is a failure,
// not a pass.
class exit_guard : public ::testing::Environment {
public:
  // Registered before the first test runs, so an exit called from inside a library during a test
  // still passes through check.
  void SetUp() override { std::atexit(check); }
  void TearDown() override { finished = true; }

private:
  // Static because std::atexit takes a plain function without an object. It stays false until
  // gtest tears the environment down, after the last test.
  static inline bool finished = false;
  static void check() {
    if (!finished) {
      std::fputs("the process ended before the tests did\n", stderr);
      // The process is already exiting here, and calling std::exit again from an exit handler is
      // undefined. std::_Exit ends at once and replaces the status 0 with 1.
      std::_Exit(1);
    }
  }
};
::testing::Environment *const the_exit_guard = ::testing::AddGlobalTestEnvironment(new exit_guard);

class SpGateways : public ::testing::Test {
protected:
  // Runs once, before the first test of the suite, and the entry then stays in place for all of
  // them.
  static void SetUpTestSuite() { vdh::set_entry(scivelmor_c_); }
  // Runs even when an ASSERT leaves a test early, so an injected failure still pending there
  // cannot hit the first calls of the next test.
  void TearDown() override { vdh::clear_failures(); }

  // Every call, failed or not, must give back every heap block it took.
  vdh::call_result run(const std::string &name, const std::vector<value> &args, int lhs = 1) {
    // The heap is checked right after the call, whether it succeeded or not, so a leak is reported
    // against the call that caused it and not against a later one.
    vdh::call_result r = vdh::call(name, args, lhs);
    EXPECT_EQ(vdh::heap_live_blocks(), 0) << name;
    return r;
  }

  // A failed call is recorded but the result is still returned, since gtest's fatal assertions
  // cannot be used in a function that returns a value. The outputs may then be empty: callers
  // either assert the count first or use at(0), which throws instead of reading past the end.
  vdh::call_result run_ok(const std::string &name, const std::vector<value> &args, int lhs = 1) {
    vdh::call_result r = run(name, args, lhs);
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r;
  }

  // The whole text is compared, including the function's own name in front and the newline at the
  // end, so the message passed in must contain both. An output left behind by a failed call also
  // counts as a failure.
  void expect_failure(const std::string &name, const std::vector<value> &args,
                      const std::string &message, int lhs = 1) {
    vdh::call_result r = run(name, args, lhs);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, message);
    EXPECT_TRUE(r.outputs.empty()) << name << " made an output after failing";
  }
};

// Compares exactly and without tolerance: the diagonal must hold the number 1 itself, and anything
// above it must be zero or not stored. L needs at least as many columns as rows.
void expect_unit_lower(const mat &L) {
  for (int i = 0; i < L.m; ++i) {
    EXPECT_EQ(L(i, i), 1.0) << "row " << i;
    for (int j = i + 1; j < L.n; ++j) EXPECT_EQ(L(i, j), 0.0) << i << "," << j;
  }
}

// Looks only at the part strictly below the diagonal, so the pivots on the diagonal may take any
// value.
void expect_upper(const mat &U) {
  for (int i = 0; i < U.m; ++i)
    for (int j = 0; j < i; ++j) EXPECT_EQ(U(i, j), 0.0) << i << "," << j;
}

// Unlike expect_unit_lower it leaves the diagonal free, because a Cholesky factor carries square
// roots of the pivots there.
void expect_lower(const mat &L) {
  for (int i = 0; i < L.m; ++i)
    for (int j = i + 1; j < L.n; ++j) EXPECT_EQ(L(i, j), 0.0) << i << "," << j;
}

// The defining property of the incomplete factorisations without fill-in.
void expect_equal_on_pattern(const mat &product, const mat &A) {
  for (int i = 0; i < A.m; ++i)
    for (int j = 0; j < A.n; ++j)
      if (A(i, j) != 0) {
        // Positions where A is zero are left out, since the product may differ there. For
        // laplacian(4), entry (4, 1) of A is 0, but L(4, 0) * U(0, 1) = -0.25 * -1 = 0.25, which
        // is the fill-in that was dropped.
        EXPECT_NEAR(product(i, j), A(i, j), 1e-12) << i << "," << j;
      }
}

// Entries listed row by row and, within a row, by increasing column.
void expect_rows_sorted(const value &v) {
  // Pairs compare by row first and by column second, so (1, 3) before (2, 1) is in order. The
  // comparison is strict, so a position listed twice fails as well. With no entry or a single one
  // there is nothing to compare and the check passes.
  for (size_t k = 1; k < v.col_pos.size(); ++k)
    EXPECT_LT(std::make_pair(v.entry_rows[k - 1], v.col_pos[k - 1]), std::make_pair(v.entry_rows[k], v.col_pos[k]))
        << "entry " << k;
}

// ---- Direct factorisations ----

TEST_F(SpGateways, LuGivesPermutedFactorsOfTheMatrix) {
  struct lu_case {
    const char *what;
    mat A;
    double alpha; // 0: not given
  };
  const lu_case cases[] = {
      {"unsymmetric, default threshold", unsymmetric(), 0},
      {"unsymmetric, threshold 0.1", unsymmetric(), 0.1},
      {"laplacian", laplacian(3), 0},
      {"full rows", dense_spd(8), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<value> args{to_sparse(c.A)};
    // A case with alpha 0 sends no second argument at all, so the gateway's default threshold is
    // what gets tested there.
    if (c.alpha != 0) args.push_back(vdh::dbl(c.alpha));
    vdh::call_result r = run_ok("sp_lu", args, 3);
    ASSERT_EQ(r.outputs.size(), 3u);
    // Outputs take the variable numbers right after the inputs. With the matrix alone they are 2,
    // 3 and 4; with alpha given they are 3, 4 and 5.
    int rhs = static_cast<int>(args.size());
    EXPECT_EQ(r.lhsvar[0], rhs + 1);
    EXPECT_EQ(r.lhsvar[1], rhs + 2);
    EXPECT_EQ(r.lhsvar[2], rhs + 3);
    mat L(r.outputs[0]), U(r.outputs[1]), P(r.outputs[2]);
    expect_unit_lower(L);
    expect_upper(U);
    expect_rows_sorted(r.outputs[0]);
    expect_rows_sorted(r.outputs[1]);
    // Exact equality is possible because a permutation holds only zeros and ones, whose products
    // and sums carry no rounding.
    EXPECT_EQ(max_diff(P * transpose(P), identity(c.A.m)), 0.0) << "P is not a permutation";
    // The row exchanges are on the matrix side, so L U is compared with P A. Comparing it with A
    // would fail whenever a row was exchanged.
    EXPECT_LT(max_diff(L * U, P * c.A), 1e-12);
  }
  // The small first pivot is exchanged at the default threshold.
  vdh::call_result r = run_ok("sp_lu", {to_sparse(unsymmetric())}, 3);
  // Makes sure the cases above really exercise an exchange: if P were the identity here, L U = P A
  // would say nothing about how P is built.
  EXPECT_NE(max_diff(mat(r.outputs[2]), identity(4)), 0.0);
}

TEST_F(SpGateways, LuOfTheIdentityIsTheIdentityThrice) {
  // There is nothing to eliminate and each column holds a single 1, so no rounding occurs and all
  // three results can be compared exactly.
  vdh::call_result r = run_ok("sp_lu", {to_sparse(identity(3))}, 3);
  ASSERT_EQ(r.outputs.size(), 3u);
  for (const value &v : r.outputs) {
    EXPECT_EQ(v.type, 5);
    EXPECT_EQ(max_diff(mat(v), identity(3)), 0.0);
  }
}

TEST_F(SpGateways, FactorisationsMakeTheOutputsAskedFor) {
  struct count_case {
    const char *fname;
    int lhs;
  };
  // Each function is tried with each output count up to its limit, which is three for sp_lu and
  // two for sp_luinc, as the latter returns no permutation. L comes first in both, so the check on
  // output 0 fits all the cases.
  const count_case cases[] = {{"sp_lu", 1}, {"sp_lu", 2}, {"sp_lu", 3}, {"sp_luinc", 1}, {"sp_luinc", 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fname) + " lhs " + std::to_string(c.lhs));
    vdh::call_result r = run_ok(c.fname, {to_sparse(tridiagonal(4))}, c.lhs);
    EXPECT_EQ(static_cast<int>(r.outputs.size()), c.lhs);
    expect_unit_lower(mat(r.outputs[0]));
  }
}

TEST_F(SpGateways, IncompleteLuMatchesTheMatrixOnItsPattern) {
  // Without fill-in (tridiagonal) the incomplete factors are the complete ones;
  // on the Laplacian, L U agrees with A wherever A has an entry.
  const mat cases[] = {tridiagonal(6), laplacian(4), unsymmetric()};
  for (const mat &A : cases) {
    // With no permutation among the outputs, the rows must stay in place and L U is compared with
    // A itself. For unsymmetric() the second pivot is then 1 - 4 * 2 = -7, and the product gives
    // back 4 * 2 - 7 = 1 at that position.
    vdh::call_result r = run_ok("sp_luinc", {to_sparse(A)}, 2);
    ASSERT_EQ(r.outputs.size(), 2u);
    mat L(r.outputs[0]), U(r.outputs[1]);
    expect_unit_lower(L);
    expect_upper(U);
    expect_equal_on_pattern(L * U, A);
  }
}

TEST_F(SpGateways, CholeskyFactorsTheMatrix) {
  const mat cases[] = {laplacian(4), tridiagonal(5), identity(3), dense_spd(8)};
  for (const mat &A : cases) {
    vdh::call_result r = run_ok("sp_chol", {to_sparse(A)});
    ASSERT_EQ(r.outputs.size(), 1u);
    mat L(r.outputs[0]);
    expect_lower(L);
    expect_rows_sorted(r.outputs[0]);
    // The comparison covers every position, so missing fill-in shows up. In laplacian(4) entry (4,
    // 1) of A is 0 while L(4, 1) is -0.25 / sqrt(3.75), about -0.129; without it the product would
    // be 0.25 there.
    EXPECT_LT(max_diff(L * transpose(L), A), 1e-12);
  }
}

TEST_F(SpGateways, IncompleteCholeskyMatchesTheMatrixOnItsPattern) {
  const mat cases[] = {laplacian(4), tridiagonal(5)};
  for (const mat &A : cases) {
    vdh::call_result r = run_ok("sp_cholinc", {to_sparse(A)});
    mat L(r.outputs[0]);
    expect_lower(L);
    // Only the lower triangle is scanned, as expect_lower has already required zeros above the
    // diagonal. An entry of L where A has none would mean the factorisation kept fill-in.
    for (int i = 0; i < A.m; ++i)
      for (int j = 0; j <= i; ++j)
        if (A(i, j) == 0) {
          EXPECT_EQ(L(i, j), 0.0) << "fill at " << i << "," << j;
        }
    expect_equal_on_pattern(L * transpose(L), A);
  }
}

// ---- Direct solves ----

TEST_F(SpGateways, CholeskySolveSolvesTheSystem) {
  mat A = laplacian(4);
  std::vector<double> b = some_rhs(A.m);
  // The factor goes back in exactly as sp_chol returned it, so this also shows that the output of
  // one function is accepted as input by the other.
  value L = run_ok("sp_chol", {to_sparse(A)}).outputs.at(0);
  vdh::call_result r = run_ok("sp_chsolve", {L, col(b)});
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_EQ(r.outputs[0].rows, A.m);
  EXPECT_EQ(r.outputs[0].cols, 1);
  // The residual is taken with the original A and not with L, so an error in either the
  // factorisation or the solve is caught.
  EXPECT_LT(relative_residual(A, r.outputs[0], b), 1e-12);
}

TEST_F(SpGateways, LuSolveSolvesWithTheCombinedFactors) {
  // sp_lusolve takes L and U in one matrix (L's unit diagonal implied) and no
  // permutation: with P A = L U, A x = b is L U x = P b.
  const mat cases[] = {unsymmetric(), laplacian(3)};
  for (const mat &A : cases) {
    vdh::call_result f = run_ok("sp_lu", {to_sparse(A)}, 3);
    mat L(f.outputs[0]), U(f.outputs[1]), P(f.outputs[2]);
    mat LU = U;
    // Only the part strictly below the diagonal is copied from L. The diagonal positions already
    // hold U's pivots, and L's ones have no room there.
    for (int i = 0; i < A.m; ++i)
      for (int j = 0; j < i; ++j) LU(i, j) = L(i, j);
    std::vector<double> b = some_rhs(A.m);
    mat Pb = P * column(b);
    vdh::call_result r = run_ok("sp_lusolve", {to_sparse(LU), col(Pb.a)});
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.outputs[0].rows, A.m);
    // Exchanging rows reorders the equations but not the unknowns, so x needs no permutation back
    // and is checked against the original A and b.
    EXPECT_LT(relative_residual(A, r.outputs[0], b), 1e-12);
  }
}

TEST_F(SpGateways, DirectSolvesReadTheFirstMEntriesOfB) {
  // A longer b, a b of two columns and a b typed as a row all give the solution
  // of the first m entries.
  mat A = tridiagonal(3);
  value L = run_ok("sp_chol", {to_sparse(A)}).outputs.at(0);
  std::vector<double> b = {1, 2, 3};
  value longer = col({1, 2, 3, 40, 50});
  // Values are given column by column, so 1, 2, 3 form the first column, and 70, 80, 90 lie past
  // the first m entries.
  value two_columns = vdh::dbl(3, 2, {1, 2, 3, 70, 80, 90});
  value row = vdh::dbl(1, 3, {1, 2, 3});
  for (const value &bv : {longer, two_columns, row}) {
    vdh::call_result r = run_ok("sp_chsolve", {L, bv});
    ASSERT_EQ(r.outputs.size(), 1u);
    // The solution has as many rows as the matrix, whatever the length or the orientation of b.
    EXPECT_EQ(r.outputs[0].rows, 3);
    EXPECT_LT(relative_residual(A, r.outputs[0], b), 1e-12);
  }
}

// ---- Iterative solvers ----

struct iterative_case {
  const char *what;
  const char *fname;
  bool krylov; // takes k as argument 5
  mat A;
  bool ones;   // b of ones: Meschach's CGS breaks down on a generic b here
};

// Three tests below run over this list, so a case added here must converge, must gain from a start
// near its solution and, from 36 unknowns up, must still be unfinished after two steps.
std::vector<iterative_case> iterative_cases() {
  return {
      {"cgne, laplacian", "sp_cgne", false, laplacian(6), false},
      {"cgs, laplacian", "sp_cgs", false, laplacian(6), true},
      {"gmres, laplacian", "sp_gmres", true, laplacian(6), false},
      {"mgcr, laplacian", "sp_mgcr", true, laplacian(6), false},
      {"cgne, unsymmetric", "sp_cgne", false, unsymmetric(), false},
      {"gmres, unsymmetric", "sp_gmres", true, unsymmetric(), false},
      {"mgcr, unsymmetric", "sp_mgcr", true, unsymmetric(), false},
  };
}

std::vector<double> rhs_of(const iterative_case &c) {
  return c.ones ? std::vector<double>(c.A.m, 1.0) : some_rhs(c.A.m);
}

// A, b, tol, limit [, k], then the optional B and x0 when given (B defaults to
// the identity when only x0 is).
std::vector<value> iterative_args(const iterative_case &c, const std::vector<double> &b,
                                  double limit = 1000, const value *B = nullptr,
                                  const value *x0 = nullptr) {
  std::vector<value> args{to_sparse(c.A), col(b), vdh::dbl(1e-12), vdh::dbl(limit)};
  // For the 4 by 4 cases this is more than the number of unknowns, where k acts as the size of the
  // matrix.
  if (c.krylov) args.push_back(vdh::dbl(10));
  // Arguments are told apart by position, so x0 cannot be passed without something in the slot
  // before it. The identity fills that slot and changes nothing in the iteration.
  if (B || x0) args.push_back(B ? *B : to_sparse(identity(c.A.m)));
  if (x0) args.push_back(*x0);
  return args;
}

TEST_F(SpGateways, IterativeSolversConverge) {
  for (const auto &c : iterative_cases()) {
    SCOPED_TRACE(c.what);
    std::vector<double> b = rhs_of(c);
    vdh::call_result r = run_ok(c.fname, iterative_args(c, b), 2);
    ASSERT_EQ(r.outputs.size(), 2u);
    EXPECT_EQ(r.outputs[0].rows, c.A.m);
    EXPECT_EQ(r.outputs[0].cols, 1);
    // The bound is far looser than the 1e-12 given to the solver, which leaves room for rounding
    // and for a stopping test that measures the residual in another way.
    EXPECT_LT(relative_residual(c.A, r.outputs[0], b), 1e-8);
    ASSERT_EQ(r.outputs[1].re.size(), 1u);
    EXPECT_GE(r.outputs[1].re[0], 1);
    EXPECT_LE(r.outputs[1].re[0], 1000);
  }
}

TEST_F(SpGateways, IterativeSolversUseThePreconditioner) {
  // B stands for the inverse of A: with B = A^-1 exactly (a diagonal A here)
  // the solvers converge in a step or two.
  mat D(5, 5), Dinv(5, 5);
  for (int i = 0; i < 5; ++i) {
    D(i, i) = 1.0 + i;
    Dinv(i, i) = 1.0 / (1.0 + i);
  }
  value B = to_sparse(Dinv);
  for (const char *fname : {"sp_cgne", "sp_cgs", "sp_gmres", "sp_mgcr"}) {
    SCOPED_TRACE(fname);
    std::string name = fname;
    // The case is built by hand only to reuse iterative_args. Its krylov field must be right for
    // each name: with it wrong, B would land in the position of k or k in the position of B.
    iterative_case c{"", fname, name == "sp_gmres" || name == "sp_mgcr", D, false};
    std::vector<double> b = some_rhs(5);
    vdh::call_result r = run_ok(fname, iterative_args(c, b, 1000, &B), 2);
    ASSERT_EQ(r.outputs.size(), 2u);
    EXPECT_LT(relative_residual(D, r.outputs[0], b), 1e-10);
    // The matrix has five different eigenvalues, so without help a Krylov method may need up to
    // five steps. Finishing within two shows that B was really applied.
    EXPECT_LE(r.outputs[1].re[0], 2);
  }
}

TEST_F(SpGateways, IterativeSolversStartFromX0) {
  // One iteration from next to the solution stays next to it; one iteration
  // from zero does not get there.
  for (const auto &c : iterative_cases()) {
    SCOPED_TRACE(c.what);
    std::vector<double> b = rhs_of(c);
    // The reference is the same solver's own converged answer, so the comparison below measures
    // only the effect of the starting point.
    mat exact(run_ok(c.fname, iterative_args(c, b), 1).outputs.at(0));
    mat near = exact;
    // The shift is at most 1e-6 per entry, well below the 1e-4 allowed after one step, while the
    // run from zero must stay more than 1e-2 away. A solver that ignored x0 would give the same
    // result twice and fail one of the two checks.
    for (int i = 0; i < near.m; ++i) near.a[i] += 1e-6 * std::cos(3.0 * i);
    value x0 = vdh::dbl(near.m, 1, near.a);
    mat from_x0(run_ok(c.fname, iterative_args(c, b, 1, nullptr, &x0)).outputs.at(0));
    mat from_zero(run_ok(c.fname, iterative_args(c, b, 1)).outputs.at(0));
    EXPECT_LT(max_diff(from_x0, exact), 1e-4);
    EXPECT_GT(max_diff(from_zero, exact), 1e-2);
  }
}

TEST_F(SpGateways, IterationLimitStopsTheSolverEarly) {
  for (const auto &c : iterative_cases()) {
    // Keeps the cases on laplacian(6), which has 6 * 6 = 36 unknowns, and skips the 4 by 4
    // systems, for which two steps are already half of the unknowns.
    if (c.A.m < 36) continue;
    SCOPED_TRACE(c.what);
    std::vector<double> b = rhs_of(c);
    // Meschach's GMRES fails when the limit falls inside a restart cycle: k = limit.
    std::vector<value> args{to_sparse(c.A), col(b), vdh::dbl(1e-12), vdh::dbl(2)};
    if (c.krylov) args.push_back(vdh::dbl(2));
    vdh::call_result r = run_ok(c.fname, args, 2);
    // A large residual proves that the limit ended the run and not convergence. Reaching the limit
    // is no error: the call succeeds and returns the iterate it has.
    EXPECT_GT(relative_residual(c.A, r.outputs.at(0), b), 1e-3);
    EXPECT_LE(r.outputs.at(1).re.at(0), 3); // Meschach counts the step that hits the limit
  }
}

TEST_F(SpGateways, CgsReturnsItsReferenceVectorOfOnes) {
  mat A = laplacian(3);
  std::vector<double> b(A.m, 1.0);
  vdh::call_result r = run_ok("sp_cgs", {to_sparse(A), col(b), vdh::dbl(1e-12), vdh::dbl(100)}, 3);
  ASSERT_EQ(r.outputs.size(), 3u);
  EXPECT_LT(relative_residual(A, r.outputs[0], b), 1e-8);
  EXPECT_EQ(r.outputs[2].re, std::vector<double>(A.m, 1.0));
  // Five outputs are admitted; only three exist.
  EXPECT_EQ(run_ok("sp_cgs", {to_sparse(A), col(b), vdh::dbl(1e-12), vdh::dbl(100)}, 5).outputs.size(), 3u);
}

TEST_F(SpGateways, KrylovDimensionAboveTheSizeActsAsTheSize) {
  // Without the cap Meschach would allocate (k + 1) by k work matrices.
  mat A = unsymmetric();
  std::vector<double> b = some_rhs(A.m);
  for (const char *fname : {"sp_gmres", "sp_mgcr"}) {
    SCOPED_TRACE(fname);
    auto solve = [&](double k) {
      return run_ok(fname, {to_sparse(A), col(b), vdh::dbl(1e-12), vdh::dbl(100), vdh::dbl(k)}, 2).outputs;
    };
    // 2147483647 is the largest 32-bit integer, so it passes the range check on k, yet k + 1 would
    // no longer fit. The other run uses k = 4, the size of the matrix.
    std::vector<value> capped = solve(2147483647), exact = solve(A.m);
    ASSERT_EQ(capped.size(), 2u);
    // The values are compared as a whole and without tolerance: a capped k has to follow the very
    // same computation as k = 4, down to the iteration count.
    EXPECT_EQ(capped[0], exact[0]);
    EXPECT_EQ(capped[1], exact[1]);
    EXPECT_LT(relative_residual(A, capped[0], b), 1e-8);
  }
}

TEST_F(SpGateways, KrylovSolversNeedTheirDimension) {
  mat A = laplacian(3);
  std::vector<double> b = some_rhs(A.m);
  std::vector<value> without_k{to_sparse(A), col(b), vdh::dbl(1e-12), vdh::dbl(100)};
  for (const char *fname : {"sp_gmres", "sp_mgcr"}) {
    SCOPED_TRACE(fname);
    // Four inputs are an admitted count for these functions, so the missing k is not refused as a
    // wrong number of arguments but ends in the general error message.
    expect_failure(fname, without_k, std::string(fname) + ": an error occured.\n");
    // A copy is extended, so that the next function in the loop still starts from the list without
    // k.
    std::vector<value> with_k = without_k;
    with_k.push_back(vdh::dbl(10));
    vdh::call_result r = run_ok(fname, with_k);
    EXPECT_LT(relative_residual(A, r.outputs.at(0), b), 1e-8);
  }
}

// ---- Wrong arguments ----

TEST_F(SpGateways, FirstArgumentMustBeARealSparseMatrix) {
  const mat A = tridiagonal(3);
  // Holds the same numbers as the sparse matrix, so the way it is stored is the only thing wrong
  // with it.
  const value full = vdh::dbl(3, 3, A.a);
  const value complex_sparse = vdh::sparse_complex(2, 2, {1, 2}, {1, 2}, {{1, 1}, {2, 0}});
  struct fn_case {
    const char *fname;
    std::vector<value> rest; // valid arguments after the first
  };
  const value b = col({1, 2, 3});
  const std::vector<fn_case> cases = {
      {"sp_luinc", {}},
      {"sp_lu", {}},
      {"sp_lusolve", {b}},
      {"sp_cholinc", {}},
      {"sp_chol", {}},
      {"sp_chsolve", {b}},
      {"sp_cgne", {b, vdh::dbl(1e-8), vdh::dbl(10)}},
      {"sp_cgs", {b, vdh::dbl(1e-8), vdh::dbl(10)}},
      {"sp_gmres", {b, vdh::dbl(1e-8), vdh::dbl(10), vdh::dbl(3)}},
      {"sp_mgcr", {b, vdh::dbl(1e-8), vdh::dbl(10), vdh::dbl(3)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fname);
    // Only the first argument changes between the three calls. The others stay valid, so the
    // message can only come from the matrix. A string gets the same text as a full matrix because
    // neither is sparse; a complex sparse matrix gets its own.
    std::vector<value> args{full};
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    expect_failure(c.fname, args, std::string(c.fname) + ": wrong parameter, a sparse matrix is needed\n");
    args[0] = complex_sparse;
    expect_failure(c.fname, args,
                   std::string(c.fname) + ": wrong parameter, a real sparse matrix is needed\n");
    args[0] = vdh::str("A");
    expect_failure(c.fname, args, std::string(c.fname) + ": wrong parameter, a sparse matrix is needed\n");
  }
}

TEST_F(SpGateways, OtherArgumentsAreCheckedAndNamed) {
  const value A = to_sparse(laplacian(2));
  const value b = col({1, 2, 3, 4});
  // Valid values shared by the cases below, so that each case differs from a good call in one
  // argument only and the message has to name that one.
  const value tol = vdh::dbl(1e-10), limit = vdh::dbl(50), k = vdh::dbl(4);
  const value B = to_sparse(identity(4));
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct arg_case {
    const char *fname;
    std::vector<value> args;
    const char *message; // after "fname: "
  };
  // Some rows also fix the order of the checks. The 0 by 3 preconditioner has no entries, yet the
  // size message is expected, so size is tested before zero. The 4 by 4 one with a stored 0.0
  // shows that values count and not the number of stored entries. 3e9 is finite but above
  // 2147483647, so it fails the range test for limit.
  const std::vector<arg_case> cases = {
      {"sp_lu", {A, vdh::str("x")}, "wrong parameter, a real matrix is needed for alpha\n"},
      {"sp_luinc", {A, vdh::empty()}, "wrong parameter, alpha is empty\n"},
      {"sp_lusolve", {A, vdh::str("b")}, "wrong parameter, a real matrix is needed for b\n"},
      {"sp_chsolve", {A, vdh::empty()}, "wrong parameter, b is empty\n"},
      {"sp_chsolve", {A, vdh::cplx(4, 1, {1, 2, 3, 4})}, "wrong parameter, a real matrix is needed for b\n"},
      {"sp_lusolve", {A, B}, "wrong parameter, a real matrix is needed for b\n"},
      {"sp_cgne", {A, b, vdh::cplx(1, 1, {{1e-8, 1}}), limit}, "wrong parameter, a real matrix is needed for tol\n"},
      {"sp_cgs", {A, b, vdh::empty(), limit}, "wrong parameter, tol is empty\n"},
      {"sp_cgne", {A, b, tol, vdh::boolean(1, 1, {1})}, "wrong parameter, a real matrix is needed for limit\n"},
      {"sp_gmres", {A, b, tol, vdh::dbl(nan), k}, "wrong parameter, limit must be finite and fit a 32-bit integer\n"},
      {"sp_cgs", {A, b, tol, vdh::dbl(inf)}, "wrong parameter, limit must be finite and fit a 32-bit integer\n"},
      {"sp_cgne", {A, b, tol, vdh::dbl(3e9)}, "wrong parameter, limit must be finite and fit a 32-bit integer\n"},
      {"sp_gmres", {A, b, tol, limit, vdh::dbl(-inf)}, "wrong parameter, k must be finite and fit a 32-bit integer\n"},
      {"sp_mgcr", {A, b, tol, limit, vdh::empty()}, "wrong parameter, k is empty\n"},
      {"sp_mgcr", {A, b, tol, limit, vdh::str("k")}, "wrong parameter, a real matrix is needed for k\n"},
      {"sp_gmres", {A, b, tol, limit, k, vdh::dbl(4, 4, std::vector<double>(16, 1.0))}, "wrong parameter, a sparse matrix is needed\n"},
      {"sp_cgne", {A, b, tol, limit, vdh::sparse_complex(4, 4, {1}, {1}, {{1, 1}})}, "wrong parameter, a real sparse matrix is needed\n"},
      {"sp_cgs", {A, b, tol, limit, B, vdh::empty()}, "wrong parameter, x0 is empty\n"},
      {"sp_mgcr", {A, b, tol, limit, k, B, vdh::str("x0")}, "wrong parameter, a real matrix is needed for x0\n"},
      // Non-finite scalars never reach Meschach (a NaN alpha overflows spLUfactor's buffers).
      {"sp_lu", {to_sparse(identity(5)), vdh::dbl(nan)}, "wrong parameter, alpha must be finite\n"},
      {"sp_luinc", {A, vdh::dbl(nan)}, "wrong parameter, alpha must be finite\n"},
      {"sp_lu", {A, vdh::dbl(-inf)}, "wrong parameter, alpha must be finite\n"},
      {"sp_cgne", {A, b, vdh::dbl(nan), limit}, "wrong parameter, tol must be finite\n"},
      {"sp_gmres", {A, b, vdh::dbl(inf), limit, k}, "wrong parameter, tol must be finite\n"},
      // A preconditioner must be the system's size and not zero, else x would be wrong.
      {"sp_gmres", {A, b, tol, limit, k, to_sparse(identity(3))}, "wrong parameter, the preconditioner must be 4 by 4\n"},
      {"sp_cgne", {A, b, tol, limit, to_sparse(identity(3))}, "wrong parameter, the preconditioner must be 4 by 4\n"},
      {"sp_mgcr", {A, b, tol, limit, k, vdh::sparse(4, 5, {1}, {1}, {1.0})}, "wrong parameter, the preconditioner must be 4 by 4\n"},
      {"sp_cgs", {A, b, tol, limit, vdh::sparse(0, 3, {}, {}, {})}, "wrong parameter, the preconditioner must be 4 by 4\n"},
      {"sp_cgne", {A, b, tol, limit, vdh::sparse(4, 4, {}, {}, {})}, "wrong parameter, the preconditioner is zero\n"},
      {"sp_cgs", {A, b, tol, limit, vdh::sparse(4, 4, {2}, {2}, {0.0})}, "wrong parameter, the preconditioner is zero\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fname) + ": " + c.message);
    expect_failure(c.fname, c.args, std::string(c.fname) + ": " + c.message);
  }
}

TEST_F(SpGateways, IntegerParametersAreTruncatedTowardZero) {
  mat A = laplacian(6);
  std::vector<double> b = some_rhs(A.m);
  auto gmres = [&](double limit, double k) {
    vdh::call_result r = run_ok("sp_gmres", {to_sparse(A), col(b), vdh::dbl(1e-14), vdh::dbl(limit), vdh::dbl(k)}, 2);
    std::vector<double> x = r.outputs.at(0).re;
    // The iteration count is appended to the solution, so one vector comparison covers both
    // outputs.
    x.push_back(r.outputs.at(1).re.at(0));
    return x;
  };
  // 4.9 must act as 4, where rounding would give 5. The next line shows that 4 and 5 really lead
  // to different results, without which this equality would prove nothing. The pair on k, with 3.7
  // against 3 and 4 against 3, works the same way.
  EXPECT_EQ(gmres(4.9, 3), gmres(4, 3));
  EXPECT_NE(gmres(5, 3), gmres(4, 3));
  EXPECT_EQ(gmres(8, 3.7), gmres(8, 3));
  EXPECT_NE(gmres(8, 4), gmres(8, 3));
  // k = 0.9 is a Krylov dimension of 0, which Meschach refuses.
  vdh::call_result below_one =
      run("sp_gmres", {to_sparse(A), col(b), vdh::dbl(1e-12), vdh::dbl(100), vdh::dbl(0.9)});
  EXPECT_EQ(below_one.error, "sp_gmres: an error occured.\n");
}

TEST_F(SpGateways, ArgumentCountsAreChecked) {
  const value A = to_sparse(identity(2));
  const value b = col({1, 2});
  struct count_case {
    const char *fname;
    std::vector<value> args;
    int lhs;
  };
  // Each row breaks either the number of inputs or the number of outputs. Some also pass b where a
  // scalar or a matrix belongs, but the count is refused first, so those values do not affect the
  // result.
  const std::vector<count_case> cases = {
      {"sp_lusolve", {A}, 1},           {"sp_chsolve", {A, b, b}, 1}, {"sp_chol", {A, A}, 1},
      {"sp_chol", {A}, 2},              {"sp_lu", {A}, 4},            {"sp_luinc", {A}, 3},
      {"sp_cgne", {A, b, b}, 1},        {"sp_gmres", {A, b, b, b}, 3}, {"sp_cgs", {A, b, b, b}, 6},
      {"sp_lu", {A, b, b}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fname);
    vdh::call_result r = run(c.fname, c.args, c.lhs);
    EXPECT_FALSE(r.ok);
    // The code is compared and not the text; the text is printed only when the check fails.
    EXPECT_EQ(r.error_code, 77) << r.error;
    EXPECT_TRUE(r.outputs.empty());
  }
}

// ---- Values that are not finite ----

// Meschach takes a NaN pivot or residual for a number: a NaN or an infinity in the matrix,
// the right-hand side or the preconditioner is refused before any work, naming the entry
// as the user counts (from 1).
TEST_F(SpGateways, NonFiniteValuesAreRefusedBeforeAnyWork) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct fn_case {
    const char *fname;
    bool rhs;    // takes b as argument 2
    int krylov;  // iterative: 1 with k as argument 5, 0 without; -1 direct
  };
  // The krylov field decides which arguments are built further down: -1 adds none, 0 adds tol,
  // limit and the preconditioner, and 1 also puts k before the preconditioner.
  const fn_case functions[] = {
      {"sp_luinc", false, -1}, {"sp_lu", false, -1},  {"sp_cholinc", false, -1}, {"sp_chol", false, -1},
      {"sp_lusolve", true, -1}, {"sp_chsolve", true, -1}, {"sp_cgne", true, 0},     {"sp_cgs", true, 0},
      {"sp_gmres", true, 1},   {"sp_mgcr", true, 1},
  };
  enum where { IN_A, IN_B, IN_PRECONDITIONER };
  struct value_case {
    where at;
    // For the right-hand side, row is the index into b. The expected texts count from 1, so row 2
    // here is reported as entry 3.
    int row, column; // 0-based; column unused for b
    double value;
    const char *said; // after "holds a value that is not a finite number "
  };
  const value_case values[] = {
      {IN_A, 1, 0, nan, "(NaN): the matrix's entry in row 2, column 1 (counted from 1)"},
      {IN_A, 3, 3, inf, "(Inf): the matrix's entry in row 4, column 4 (counted from 1)"},
      {IN_A, 0, 1, -inf, "(-Inf): the matrix's entry in row 1, column 2 (counted from 1)"},
      {IN_B, 2, 0, nan, "(NaN): entry 3 of the right-hand side (counted from 1)"},
      {IN_B, 0, 0, inf, "(Inf): entry 1 of the right-hand side (counted from 1)"},
      {IN_PRECONDITIONER, 1, 1, nan, "(NaN): the preconditioner's entry in row 2, column 2 (counted from 1)"},
  };
  for (const fn_case &f : functions)
    for (const value_case &v : values) {
      // Leaves out pairs that cannot occur. Ten functions with 3 bad matrix entries, six with 2
      // bad entries of b and four with 1 bad preconditioner entry give 30 + 12 + 4 = 46 calls.
      if ((v.at == IN_B && !f.rhs) || (v.at == IN_PRECONDITIONER && f.krylov < 0)) continue;
      SCOPED_TRACE(std::string(f.fname) + " " + v.said);
      // Built anew for each pair, so the bad value of one call does not remain in the next. The
      // same unsymmetric matrix also goes to the Cholesky functions, and the expected message is
      // still the one about the value.
      mat A = unsymmetric(), B = identity(4);
      std::vector<double> b = some_rhs(4);
      if (v.at == IN_A) A(v.row, v.column) = v.value;
      if (v.at == IN_B) b[v.row] = v.value;
      if (v.at == IN_PRECONDITIONER) B(v.row, v.column) = v.value;
      std::vector<value> args{to_sparse(A)};
      if (f.rhs) args.push_back(col(b));
      if (f.krylov >= 0) {
        args.push_back(vdh::dbl(1e-10));
        args.push_back(vdh::dbl(100));
        if (f.krylov) args.push_back(vdh::dbl(4));
        // The preconditioner is passed in every iterative call, even when the bad value is
        // elsewhere. It is then a plain identity and gives no reason for a refusal.
        args.push_back(to_sparse(B));
      }
      // The wording follows the presence of a right-hand side, so sp_lusolve and sp_chsolve speak
      // of a system although they are direct functions.
      const std::string holder = f.rhs ? "The system to solve" : "The matrix to factorise";
      expect_failure(f.fname, args,
                     std::string(f.fname) + ": " + holder + " holds a value that is not a finite number " + v.said + "\n");
    }
  // b is read for its first m entries only: what lies past them is not looked at.
  const mat A = laplacian(2);
  const value L = run_ok("sp_chol", {to_sparse(A)}).outputs.at(0);
  vdh::call_result r = run_ok("sp_chsolve", {L, col({1, 2, 3, 4, nan})});
  // The expected b is written out without the fifth entry, since relative_residual takes the norm
  // of the whole vector and a NaN in it would spoil the divisor.
  EXPECT_LT(relative_residual(A, r.outputs.at(0), {1, 2, 3, 4}), 1e-12);
}

// From finite data an iterate can still stop being a number (A x overflows): that is
// reported, not given as the answer. A start x0 that is not finite is the caller's own,
// and its answer is given as before.
TEST_F(SpGateways, IterateThatIsNoLongerFiniteIsReported) {
  mat huge(2, 2);
  // Each input is finite and passes the checks, but 1e300 * 1e10 = 1e310 exceeds the largest
  // double, about 1.8e308, and becomes infinite in the first product.
  huge(0, 0) = huge(1, 1) = 1e300;
  const value b = col({1e10, 1e10});
  // The matrix, or the preconditioner, overflows what it multiplies.
  for (const std::pair<mat, mat> &AB : {std::make_pair(huge, identity(2)), std::make_pair(identity(2), huge)}) {
    expect_failure("sp_gmres", {to_sparse(AB.first), b, vdh::dbl(1e-10), vdh::dbl(100), vdh::dbl(2), to_sparse(AB.second)},
                   "sp_gmres: the iteration broke down: its iterate holds a value that is not a finite number\n");
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const mat T = tridiagonal(2);
  for (const char *fname : {"sp_cgne", "sp_cgs", "sp_gmres", "sp_mgcr"}) {
    SCOPED_TRACE(fname);
    std::vector<value> args{to_sparse(T), col({1, 1}), vdh::dbl(1e-10), vdh::dbl(20)};
    const std::string name = fname;
    if (name == "sp_gmres" || name == "sp_mgcr") args.push_back(vdh::dbl(2));
    // Fills the preconditioner's position so that the vector after it is read as x0.
    args.push_back(to_sparse(identity(2)));
    args.push_back(col({nan, 0}));
    vdh::call_result r = run_ok(fname, args);
    ASSERT_EQ(r.outputs.size(), 1u);
    // The call counts as a success although the answer is NaN, unlike the overflow above, where
    // the start was finite and the NaN or infinity arose during the iteration.
    EXPECT_TRUE(std::isnan(r.outputs[0].re.at(0)));
  }
}

// ---- Meschach's errors ----

TEST_F(SpGateways, MeschachErrorsAreReportedWithoutOutputs) {
  // After the first pivot of 1 the second becomes 1 - 2 * 2 = -3, which has no real square root,
  // so both Cholesky variants must refuse it.
  const value indefinite = to_sparse(from_rows({{1, 2}, {2, 1}}));
  // Read as combined factors, this has a 0 as U's second pivot, and the back substitution would
  // have to divide by it.
  const value singular_lu = to_sparse(from_rows({{1, 1}, {0, 0}}));
  const value wide = to_sparse(from_rows({{2, -1, 0, 0}, {-1, 2, -1, 0}, {0, -1, 2, 1}}));
  // The transpose is 4 by 3, so b4 matches its number of rows and only the shape of the matrix is
  // left as a reason for the error.
  const value tall = to_sparse(transpose(from_rows({{2, -1, 0, 0}, {-1, 2, -1, 0}, {0, -1, 2, 1}})));
  const value A = to_sparse(laplacian(2));
  const value b3 = col({1, 2, 3}), b4 = col({1, 2, 3, 4});
  const value tol = vdh::dbl(1e-10), limit = vdh::dbl(50), k = vdh::dbl(4);
  const value B = to_sparse(identity(4));
  std::vector<int> diag(50000);
  for (int i = 0; i < 50000; ++i) diag[i] = i + 1;
  // Made directly from its 50000 diagonal entries. Going through mat would need 50000 * 50000 =
  // 2.5e9 doubles.
  const value big = vdh::sparse(50000, 50000, diag, diag, std::vector<double>(50000, 1.0));
  const value big_b = col(std::vector<double>(50000, 1.0));
  struct error_case {
    const char *what;
    const char *fname;
    std::vector<value> args;
    const char *message; // after "fname: "
  };
  // The two large k values are not above n = 50000, so capping k at the size does not help them.
  // (50000 + 1) * 50000 = 2500050000 and (46341 + 1) * 50000 = 2317100000 both exceed 2^31 =
  // 2147483648.
  const std::vector<error_case> cases = {
      {"not positive definite", "sp_chol", {indefinite}, "an error occured.\n"},
      {"not positive definite", "sp_cholinc", {indefinite}, "an error occured.\n"},
      {"zero pivot", "sp_lusolve", {singular_lu, col({1, 1})}, "an error (4) occured.\n"},
      {"threshold outside [0, 1]", "sp_lu", {A, vdh::dbl(2)}, "an error occured.\n"},
      // b shorter than the matrix: Meschach's size error, and nothing read past b.
      {"short b", "sp_lusolve", {A, b3}, "an error (1) occured.\n"},
      {"short b", "sp_chsolve", {A, b3}, "an error (1) occured.\n"},
      {"short b", "sp_cgs", {A, b3, tol, limit}, "an error (1) occured.\n"},
      {"short b", "sp_cgne", {A, b3, tol, limit}, "an error occured.\n"},
      {"short b", "sp_gmres", {A, b3, tol, limit, k}, "an error occured.\n"},
      {"short b", "sp_mgcr", {A, b3, tol, limit, k}, "an error occured.\n"},
      {"x0 of the wrong length", "sp_gmres", {A, b4, tol, limit, k, B, b3}, "an error occured.\n"},
      {"x0 of the wrong length", "sp_cgs", {A, b4, tol, limit, B, col({1, 2, 3, 4, 5})}, "an error (1) occured.\n"},
      // Rectangular matrices: some of Meschach's factorisations would write out of
      // bounds on them; all are refused as not square.
      {"wide", "sp_luinc", {wide}, "an error occured.\n"},
      {"tall", "sp_luinc", {tall}, "an error occured.\n"},
      {"wide", "sp_lu", {wide}, "an error occured.\n"},
      {"tall", "sp_lu", {tall}, "an error occured.\n"},
      {"tall", "sp_chol", {tall}, "an error occured.\n"},
      {"wide", "sp_cholinc", {wide}, "an error occured.\n"},
      {"wide", "sp_lusolve", {wide, b4}, "an error (9) occured.\n"},
      {"tall", "sp_chsolve", {tall, b4}, "an error (9) occured.\n"},
      {"tall", "sp_cgs", {tall, b4, tol, limit}, "an error (1) occured.\n"},
      {"tall", "sp_gmres", {tall, b4, tol, limit, k}, "an error occured.\n"},
      // Krylov dimensions Meschach cannot hold: negative, or work matrices past
      // its int sizes (which it would allocate too small).
      {"negative k", "sp_gmres", {A, b4, tol, limit, vdh::dbl(-1)}, "an error occured.\n"},
      {"negative k", "sp_mgcr", {A, b4, tol, limit, vdh::dbl(-3)}, "an error occured.\n"},
      {"(k + 1) n past 2^31", "sp_gmres", {big, big_b, tol, limit, vdh::dbl(50000)}, "an error occured.\n"},
      {"(k + 1) n past 2^31", "sp_mgcr", {big, big_b, tol, limit, vdh::dbl(46341)}, "an error occured.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fname) + ", " + c.what);
    expect_failure(c.fname, c.args, std::string(c.fname) + ": " + c.message);
  }
}

TEST_F(SpGateways, ManyFailuresInOneProcess) {
  const value indefinite = to_sparse(from_rows({{1, 2}, {2, 1}}));
  // 150 is chosen against the limit of a hundred errors described at exit_guard, so a count that
  // was still kept would end the process inside this loop.
  for (int i = 0; i < 150; ++i) {
    vdh::call_result r = run("sp_chol", {indefinite});
    ASSERT_FALSE(r.ok) << "call " << i;
    ASSERT_EQ(r.error, "sp_chol: an error occured.\n") << "call " << i;
    ASSERT_TRUE(r.outputs.empty());
  }
  // After all the failures a good matrix must still factorise correctly, which shows that no error
  // state carries over into later calls.
  mat A = laplacian(3);
  vdh::call_result r = run_ok("sp_chol", {to_sparse(A)});
  mat L(r.outputs.at(0));
  EXPECT_LT(max_diff(L * transpose(L), A), 1e-12);
}

TEST_F(SpGateways, EmptyMatrixFactorisesToEmptyFactors) {
  value E = vdh::sparse(0, 0, {}, {}, {});
  for (const char *fname : {"sp_lu", "sp_luinc", "sp_chol", "sp_cholinc"}) {
    SCOPED_TRACE(fname);
    // An empty matrix is a valid input: the call succeeds and returns a 0 by 0 factor instead of
    // an error or a missing output.
    vdh::call_result r = run_ok(fname, {E});
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.outputs[0].type, 5);
    EXPECT_EQ(r.outputs[0].rows, 0);
    EXPECT_EQ(r.outputs[0].cols, 0);
  }
}

// ---- Failures of the host's API ----

TEST_F(SpGateways, HostFailuresReleaseEverything) {
  mat A = laplacian(3);
  std::vector<double> b = some_rhs(A.m);
  struct api_case {
    const char *api;
    // Tells which call of that API function fails, counted from 1. A number above 1 lets the
    // earlier calls succeed, so the function already holds something it must release: with
    // createMatrixOfDouble and 3, sp_cgs fails on the last of its three outputs.
    int nth;
    const char *fname;
    std::vector<value> args;
    int lhs;
    const char *message; // after "fname: "
  };
  // Arguments only need to get as far as the injected failure. sp_chsolve is given the matrix
  // itself and not its Cholesky factor, because its solution is never looked at.
  const std::vector<api_case> cases = {
      {"getSparseMatrix", 1, "sp_chol", {to_sparse(A)}, 1, "a problem occured while reading arguments.\n"},
      {"getVarType", 1, "sp_lu", {to_sparse(A)}, 1, "a problem occured while reading arguments.\n"},
      {"getMatrixOfDouble", 2, "sp_gmres", {to_sparse(A), col(b), vdh::dbl(1e-10), vdh::dbl(10), vdh::dbl(5)}, 1,
       "a problem occured while reading arguments.\n"},
      {"getSparseMatrix", 2, "sp_cgne", {to_sparse(A), col(b), vdh::dbl(1e-10), vdh::dbl(10), to_sparse(identity(A.m))}, 1,
       "a problem occured while reading arguments.\n"},
      {"createSparseMatrix", 2, "sp_lu", {to_sparse(A)}, 3, "a problem occured while creating outputs.\n"},
      {"createSparseMatrix", 1, "sp_cholinc", {to_sparse(A)}, 1, "a problem occured while creating outputs.\n"},
      {"createMatrixOfDouble", 1, "sp_chsolve", {to_sparse(A), col(b)}, 1, "a problem occured while creating outputs.\n"},
      {"createMatrixOfDouble", 3, "sp_cgs", {to_sparse(A), col(b), vdh::dbl(1e-10), vdh::dbl(10)}, 3,
       "a problem occured while creating outputs.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fname) + " with " + c.api + " failing");
    // Has to come before the call it should hit. The heap check inside run then covers the path on
    // which the function gives up halfway.
    vdh::fail_api_call(c.api, c.nth);
    vdh::call_result r = run(c.fname, c.args, c.lhs);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, std::string(c.fname) + ": " + c.message);
    // Shows that the injected failure really took place, so that the error text cannot have come
    // from some other refusal.
    EXPECT_FALSE(r.api_errors.empty());
    // Clears the failure before the next case, which sets its own and must not meet the old one.
    vdh::clear_failures();
  }
}

} // namespace
