#include <gtest/gtest.h>

#include "lavo/lavo_precond.h"
#include "lavo_solver_test_util.h"
#include "lavo_test_util.h"

using namespace lavo;
using namespace lavo_test;

namespace {

typedef csc_matrix_ref<double> ref_r;
typedef csc_matrix_ref<cplx> ref_c;

// A non-symmetric tridiagonal matrix: ILU(0), ILUT and ILUTP are exact on it.
template <typename T> csc_matrix<T> nonsymmetric_tridiagonal() { return tridiagonal<T>(6, T(-1), T(4), T(-2)); }
template <typename T> std::vector<T> some_vector(size_type n) {
  std::vector<T> x(n);
  for (size_type i = 0; i < n; ++i) x[i] = T(double(i) - 2.5) + T(1) / T(double(i) + 1);
  return x;
}

} // namespace

TEST(DiagonalPrecond, InverseMagnitudesAndZeroDiagonal) {
  const auto a = csc_of_rows<double>({{2, 1, 0}, {0, -4, 0}, {0, 0, 0.5}});
  diagonal_precond<ref_r> p(a.ref());
  EXPECT_EQ(p.factors(), (std::vector<double>{0.5, 0.25, 2}));
  const auto c = csc_of_rows<cplx>({{cplx(3, 4), 0}, {0, cplx(0, -5)}});
  EXPECT_EQ(diagonal_precond<ref_c>(c.ref()).factors(), (std::vector<double>{0.2, 0.2}));

  const auto z = csc_of_rows<double>({{0, 1}, {1, 3}});
  std::string err = stderr_of([&] { EXPECT_EQ(diagonal_precond<ref_r>(z.ref()).factors()[0], 1.0); });
  EXPECT_TRUE(has_warning(err, 2, "The matrix has a zero on its diagonal")) << err;
  EXPECT_EQ(stderr_of([&] { diagonal_precond<ref_r> q(z.ref()); }, 1), "");

  std::vector<double> v = {2, 4, 2}, w(3);
  apply(p, v, w);
  EXPECT_EQ(w, (std::vector<double>{1, 1, 4}));
  apply(p, v, v); // in place
  EXPECT_EQ(v, w);
  std::vector<double> longer(4);
  expect_lavo_error([&] { apply(p, longer, longer); }, "dimensions mismatch");
}

// Every builder refuses a non-square matrix (its arrays are sized by one dimension and
// indexed by the other) and builds nothing from an empty one.
TEST(Preconditioners, NonSquareRefusedEmptyAccepted) {
  const auto a = csc_of_rows<double>({{1, 2, 3}, {4, 5, 6}});
  expect_lavo_error([&] { diagonal_precond<ref_r> p(a.ref()); }, "dimensions mismatch");
  expect_lavo_error([&] { ilu_precond<ref_r> p(a.ref()); }, "dimensions mismatch");
  expect_lavo_error([&] { ildlt_precond<ref_r> p(a.ref()); }, "dimensions mismatch");
  expect_lavo_error([&] { ildltt_precond<ref_r> p(a.ref(), 10, 1e-7); }, "dimensions mismatch");
  expect_lavo_error([&] { ilut_precond<ref_r> p(a.ref(), 10, 1e-7); }, "dimensions mismatch");
  expect_lavo_error([&] { ilutp_precond<ref_r> p(a.ref(), 10, 1e-7); }, "dimensions mismatch");
  const csc_matrix<double> e(0, 0);
  std::string err = stderr_of([&] {
    ilu_precond<ref_r> p(e.ref());
    EXPECT_TRUE(p.factors_transposed());
    ilut_precond<ref_r> q(e.ref(), 10, 1e-7);
    EXPECT_TRUE(q.factors_transposed());
    ildlt_precond<ref_r> r(e.ref());
    ildltt_precond<ref_r> s(e.ref(), 10, 1e-7);
    ilutp_precond<ref_r> t(e.ref(), 10, 1e-7);
  });
  EXPECT_EQ(err, "");
}

TEST(IluPrecond, FactorsOfSmallMatrix) {
  const auto a = csc_of_rows<double>({{4, 1}, {2, 3}});
  ilu_precond<ref_r> p(a.ref());
  EXPECT_EQ(p.L().read(1, 0), 0.25);
  EXPECT_EQ(p.U().read(0, 0), 4);
  EXPECT_EQ(p.U().read(0, 1), 2);
  EXPECT_EQ(p.U().read(1, 1), 2.5);
  // [[1, 1], [1, 1]]: the pivot of row 1 becomes exactly 0 after elimination and stays.
  const auto s = csc_of_rows<double>({{1, 1}, {1, 1}});
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(ilu_precond<ref_r>(s.ref()).U().read(1, 1), 0.0); }), "");
}

TEST(IluPrecond, PivotTests) {
  struct pivot_case {
    double a00, a11;
    const char *warning; // null: none
    double u00, u11;
  };
  const pivot_case cases[] = {
      {0, 2, "pivot 0 is too small", 1, 2},
      {1, 1e-17, "pivot 1 is too small", 1, 1},
      {1, 1e-15, nullptr, 1, 1e-15},
      {1e20, 1e4, "pivot 1 is too small", 1e20, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.a11);
    const auto a = csc_of_rows<double>({{c.a00, 0}, {0, c.a11}});
    std::string err = stderr_of([&] {
      ilu_precond<ref_r> p(a.ref());
      EXPECT_EQ(p.U().read(0, 0), c.u00);
      EXPECT_EQ(p.U().read(1, 1), c.u11);
    });
    if (c.warning)
      EXPECT_TRUE(has_warning(err, 2, c.warning)) << err;
    else
      EXPECT_EQ(err, "");
  }
  const auto ci = csc_of_rows<cplx>({{cplx(0, 1), 0}, {0, 1}});
  EXPECT_EQ(stderr_of([&] { ilu_precond<ref_c> p(ci.ref()); }), "");
}

// On a tridiagonal matrix the incomplete LU kinds are exact: M⁻¹(A x) = x, M⁻ᵀ(Aᵀ x) = x.
template <typename T> void check_exact_lu_kinds() {
  const auto a = nonsymmetric_tridiagonal<T>();
  const std::vector<T> x = some_vector<T>(a.ncols());
  const std::vector<T> ax = times(a, x), atx = times_transposed(a, x);
  std::vector<T> w(x.size());
  ilu_precond<csc_matrix_ref<T>> ilu(a.ref());
  ilut_precond<csc_matrix_ref<T>> ilut(a.ref(), 10, 1e-7);
  ilutp_precond<csc_matrix_ref<T>> ilutp(a.ref(), 10, 1e-7);
  apply(ilu, ax, w);
  EXPECT_LT(max_difference(w, x), 1e-12);
  apply_transposed(ilu, atx, w);
  EXPECT_LT(max_difference(w, x), 1e-12);
  apply(ilut, ax, w);
  EXPECT_LT(max_difference(w, x), 1e-12);
  apply_transposed(ilut, atx, w);
  EXPECT_LT(max_difference(w, x), 1e-12);
  apply(ilutp, ax, w);
  EXPECT_LT(max_difference(w, x), 1e-12);
  // The same through write-optimised columns.
  col_matrix<wsvector<T>> cm(a.nrows(), a.ncols());
  copy(a, cm);
  ilu_precond<col_matrix<wsvector<T>>> ilu2(cm);
  apply(ilu2, ax, w);
  EXPECT_LT(max_difference(w, x), 1e-12);
}

TEST(LuKinds, ExactOnTridiagonal) {
  check_exact_lu_kinds<double>();
  check_exact_lu_kinds<cplx>();
}

TEST(LdltKinds, FactorsAndApplication) {
  const auto a = csc_of_rows<double>({{4, 2}, {2, 3}});
  ildlt_precond<ref_r> p(a.ref());
  EXPECT_EQ(p.D(0), 4);
  EXPECT_EQ(p.D(1), 2);
  EXPECT_EQ(p.U().read(0, 1), 0.5);
  ildltt_precond<ref_r> q(a.ref(), 10, 1e-7);
  EXPECT_EQ(q.U().read(0, 1), 0.5);
  EXPECT_EQ(q.inverse_pivots(), (std::vector<double>{0.25, 0.5}));
  EXPECT_EQ(q.U().row(1).nnz(), 0u);
  // Fill limit 0: the inverse diagonal with its signs.
  const auto n = csc_of_rows<double>({{-2, 1}, {1, 4}});
  ildltt_precond<ref_r> k0(n.ref(), 0, 1e-7);
  EXPECT_EQ(k0.inverse_pivots(), (std::vector<double>{-0.5, 0.25}));
  // Entries above the diagonal of A are not read by ILDLT.
  const auto upper = csc_of_rows<double>({{4, 100}, {2, 3}});
  EXPECT_EQ(ildlt_precond<ref_r>(upper.ref()).D(1), 2);

  // Exact on a symmetric tridiagonal matrix, real and Hermitian; apply_transposed is apply.
  const auto t = tridiagonal<double>(6, -1, 4, -1);
  const std::vector<double> x = some_vector<double>(6), tx = times(t, x);
  std::vector<double> w(6), wt(6);
  ildlt_precond<ref_r> tp(t.ref());
  apply(tp, tx, w);
  EXPECT_LT(max_difference(w, x), 1e-12);
  ildltt_precond<ref_r> tq(t.ref(), 10, 0);
  apply(tq, tx, w);
  apply_transposed(tq, tx, wt);
  EXPECT_LT(max_difference(w, x), 1e-12);
  EXPECT_EQ(w, wt);
  const auto h = tridiagonal<cplx>(5, cplx(1, -1), 5, cplx(1, 1));
  const std::vector<cplx> hx = some_vector<cplx>(5), hb = times(h, hx);
  std::vector<cplx> hw(5);
  apply(ildlt_precond<ref_c>(h.ref()), hb, hw);
  EXPECT_LT(max_difference(hw, hx), 1e-12);
  apply(ildltt_precond<ref_c>(h.ref(), 10, 0), hb, hw);
  EXPECT_LT(max_difference(hw, hx), 1e-12);
}

TEST(LdltKinds, PivotWarnings) {
  const auto z = csc_of_rows<double>({{0, 0}, {0, 1}});
  std::string err = stderr_of([&] { EXPECT_EQ(ildlt_precond<ref_r>(z.ref()).D(0), 1); });
  EXPECT_TRUE(has_warning(err, 2, "pivot 0 is too small")) << err;
  err = stderr_of([&] { EXPECT_EQ(ildltt_precond<ref_r>(z.ref(), 10, 1e-7).inverse_pivots()[0], 1); });
  EXPECT_TRUE(has_warning(err, 2, "pivot 0 is too small")) << err;
  const auto tiny = csc_of_rows<double>({{1e20, 0}, {0, 1e4}});
  err = stderr_of([&] { EXPECT_EQ(ildlt_precond<ref_r>(tiny.ref()).D(1), 1); });
  EXPECT_TRUE(has_warning(err, 2, "pivot 1 is too small [1]")) << err;
  // A purely imaginary diagonal entry has the real pivot 0.
  const auto im = csc_of_rows<cplx>({{1, 0}, {0, cplx(0, 2)}});
  err = stderr_of([&] { EXPECT_EQ(ildlt_precond<ref_c>(im.ref()).D(1), cplx(1)); });
  EXPECT_TRUE(has_warning(err, 2, "pivot 1 is too small")) << err;
}

TEST(IlutPrecond, DroppingAndFillLimit) {
  const auto a = csc_of_rows<double>({{4, 1}, {2, 3}});
  struct ilut_case {
    size_type K;
    double eps;
    double l10, u01, u11;
  };
  const ilut_case cases[] = {{10, 1e-7, 0.25, 2, 2.5}, {1, 1e-7, 0.25, 0, 3}, {10, 0.5, 0, 0, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.K);
    ilut_precond<ref_r> p(a.ref(), c.K, c.eps);
    EXPECT_EQ(p.L().read(1, 0), c.l10);
    EXPECT_EQ(p.U().read(0, 0), 4);
    EXPECT_EQ(p.U().read(0, 1), c.u01);
    EXPECT_EQ(p.U().read(1, 1), c.u11);
  }
  const auto swap = csc_of_rows<double>({{0, 1}, {1, 0}});
  std::string err = stderr_of([&] {
    ilut_precond<ref_r> p(swap.ref(), 10, 1e-7);
    EXPECT_EQ(p.U().read(0, 0), 1);
    EXPECT_EQ(p.U().read(0, 1), 1);
    EXPECT_EQ(p.L().read(1, 0), 1);
    EXPECT_EQ(p.U().read(1, 1), -1);
  });
  EXPECT_TRUE(has_warning(err, 2, "pivot 0 too small. try with ilutp ?")) << err;
}

// The pivot threshold starts at |A(0,0)|·ε and then follows the pivots met, |p|·ε capped at
// 1: on diag(1, 1e17, d) a pivot d of 0.5 counts as small and becomes 1 (with the warning),
// a pivot of 2 is kept; the first threshold, uncapped, replaces 20 after A(0,0) = 1e17 but
// keeps 30; on diag(1, 1e-15) every pivot is the matrix's own.
TEST(IlutPrecond, PivotThresholdFollowsThePivotsMet) {
  const struct {
    std::vector<double> diagonal;
    double last;  // the last pivot of U
    bool warned;
  } cases[] = {{{1, 1e17, 0.5}, 1, true},   {{1, 1e17, 2}, 2, false},  {{1e17, 20}, 1, true},
               {{1e17, 30}, 30, false},     {{1, 1e-15}, 1e-15, false}, {{1, 1e-17}, 1, true}};
  for (const auto &c : cases) {
    const size_type n = size_type(c.diagonal.size());
    SCOPED_TRACE(testing::Message() << c.diagonal[n - 2] << ", " << c.diagonal[n - 1]);
    std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
    for (size_type i = 0; i < n; ++i) rows[i][i] = c.diagonal[i];
    const auto a = csc_of_rows<double>(rows);
    const std::string err = stderr_of([&] {
      ilut_precond<ref_r> p(a.ref(), 10, 1e-7);
      for (size_type i = 0; i + 1 < n; ++i) EXPECT_EQ(p.U().read(i, i), c.diagonal[i]);
      EXPECT_EQ(p.U().read(n - 1, n - 1), c.last);
    });
    EXPECT_EQ(has_warning(err, 2, "pivot " + std::to_string(n - 1) + " too small. try with ilutp ?"), c.warned)
        << err;
  }
}

// A drop threshold of a whole row norm would clean the pivot away, and every application
// would then divide by zero: the pivot stays.
TEST(IlutPrecond, CleaningKeepsThePivot) {
  const auto a = csc_of_rows<double>({{4, 1}, {2, 3}});
  ilut_precond<ref_r> p(a.ref(), 10, 1);
  EXPECT_EQ(p.U().read(0, 0), 4);
  EXPECT_EQ(p.U().read(1, 1), 3);
  std::vector<double> w(2);
  apply(p, std::vector<double>{4, 3}, w);
  EXPECT_EQ(w, (std::vector<double>{1, 1}));
}

TEST(IlutpPrecond, PivotsByColumns) {
  const auto a = csc_of_rows<double>({{0, 1}, {1, 0}});
  std::string err = stderr_of([&] {
    ilutp_precond<ref_r> p(a.ref(), 20, 1e-7);
    EXPECT_EQ(p.pivot_perm(), (std::vector<size_type>{1, 0}));
    EXPECT_EQ(p.U().read(0, 0), 1);
    EXPECT_EQ(p.U().read(1, 1), 1);
    std::vector<double> w(2);
    apply(p, std::vector<double>{5, 7}, w);
    EXPECT_EQ(w, (std::vector<double>{7, 5}));
  });
  EXPECT_EQ(err, "");
  // Nothing at or right of the diagonal: pivot 1 with a warning.
  const auto z = csc_of_rows<double>({{1, 0}, {0, 0}});
  err = stderr_of([&] { EXPECT_EQ(ilutp_precond<ref_r>(z.ref(), 20, 1e-7).U().read(1, 1), 1); });
  EXPECT_TRUE(has_warning(err, 2, "pivot 1 too small")) << err;
}

// A matrix with many empty rows (a block of multipliers) gives one warning per
// factorisation, with the count, not one line per small pivot.
TEST(PrecondWarnings, SmallPivotsAreCountedInOneWarning) {
  std::vector<std::vector<double>> rows(5, std::vector<double>(5, 0.0));
  rows[0][0] = 1;
  const auto a = csc_of_rows<double>(rows);
  const struct {
    const char *kind;
    std::function<void()> build;
    std::string first;
  } cases[] = {
      {"ilu", [&] { ilu_precond<ref_r> p(a.ref()); }, "pivot 1 is too small"},
      {"ildlt", [&] { ildlt_precond<ref_r> p(a.ref()); }, "pivot 1 is too small [1]"},
      {"ildltt", [&] { ildltt_precond<ref_r> p(a.ref(), 10, 1e-7); }, "pivot 1 is too small"},
      {"ilut", [&] { ilut_precond<ref_r> p(a.ref(), 10, 1e-7); }, "pivot 1 too small. try with ilutp ?"},
      {"ilutp", [&] { ilutp_precond<ref_r> p(a.ref(), 10, 1e-7); }, "pivot 1 too small"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string err = stderr_of(c.build);
    EXPECT_TRUE(has_warning(err, 2, c.first + " (4 pivots too small in all)\n")) << err;
    EXPECT_EQ(err.find("Warning in", err.find("Warning in") + 1), std::string::npos) << err;
    EXPECT_EQ(stderr_of(c.build, 1), "") << "a level-2 warning";
  }
}
