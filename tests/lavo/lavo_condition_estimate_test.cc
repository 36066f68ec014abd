// The condition estimate through a system's solve: closed forms of the equilibrated system's
// condition number, and SuperLU's own estimate of it.
#include "lavo/lavo_condition_estimate.h"

#include <cmath>
#include <complex>
#include <functional>

#include <gtest/gtest.h>

#include "lavo/velmor_superlu.h"
#include "lavo_solver_test_util.h"
#include "lavo_test_util.h"

using namespace lavo;
using namespace lavo_test;

namespace {

// 1 on the diagonal, -2 above it (times the row's scale): the inverse holds 2^(j-i) above
// its diagonal, and Aᵀ's largest column of the inverse is another one than A's.
template <typename T> csc_matrix<T> bidiagonal(size_type n, T diagonal, std::function<double(size_type)> scale) {
  std::vector<std::vector<T>> rows(n, std::vector<T>(n, T(0)));
  for (size_type i = 0; i < n; ++i) {
    rows[i][i] = diagonal * scale(i);
    if (i + 1 < n) rows[i][i + 1] = T(-2.0 * scale(i));
  }
  return csc_of_rows(rows);
}

// The solve of a kept factorisation of a; transposed solves only where allowed.
template <typename T> system_solve<T> factor_solve(const SuperLU_factor<T> &f, bool transposes) {
  return [&f, transposes](const std::vector<T> &b, std::vector<T> &x, bool transposed) {
    EXPECT_TRUE(transposes || !transposed) << "transposed solve of a symmetric matrix";
    f.solve(x, b, transposed ? 1 : 0);
  };
}

template <typename T> double estimate_of(const csc_matrix<T> &a, bool transposes) {
  SuperLU_factor<T> f;
  f.build_with(a);
  return condition_estimate(a.ref(), factor_solve(f, transposes));
}

} // namespace

TEST(ConditionEstimate, ClosedFormsOfTheEquilibratedSystem) {
  const size_type n = 12;
  const double two_n = std::ldexp(1.0, int(n));
  const auto unit = [](size_type) { return 1.0; };
  // Rows 1000 times larger one after the other: the equilibration takes each row's largest
  // entry to 1 (the last row's 1, the others' 2), and the scaled system's condition is
  // 2 (2^n - 1) where A's own is some 10^33.
  const auto growing = [](size_type i) { return std::pow(1e3, double(i)); };
  // tridiag(-1, 2, -1) of odd order n: ‖A‖₁ = 4, ‖A⁻¹‖₁ = ((n + 1) / 2)² / 2.
  const size_type m = 9;
  const struct {
    const char *name;
    csc_matrix<double> a;
    bool symmetric;
    double condition;
  } cases[] = {
      {"non-symmetric bidiagonal", bidiagonal<double>(n, 1.0, unit), false, 3 * (two_n - 1)},
      {"bidiagonal of growing rows", bidiagonal<double>(n, 1.0, growing), false, 2 * (two_n - 1)},
      {"symmetric tridiagonal", tridiagonal<double>(m, -1, 2, -1), true, 4 * 0.125 * double((m + 1) * (m + 1))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(estimate_of(c.a, !c.symmetric), c.condition, 1e-10 * c.condition);
  }
  // Complex: (1 + i) on the diagonal, -2 above: ‖A‖₁ = 2 + √2 and the inverse's entries k
  // places above the diagonal have modulus 2^(k/2) / √2.
  SCOPED_TRACE("complex bidiagonal");
  double inverse = 0;
  for (size_type k = 0; k < n; ++k) inverse += std::pow(2.0, 0.5 * double(k)) / std::sqrt(2.0);
  const double condition = (2 + std::sqrt(2.0)) * inverse;
  EXPECT_NEAR(estimate_of(bidiagonal<cplx>(n, cplx(1, 1), unit), true), condition, 1e-10 * condition);
}

namespace {

// The true condition number of the system as SuperLU equilibrates it: ‖S‖₁ and the columns
// of S⁻¹ = diag(C)⁻¹ A⁻¹ diag(R)⁻¹, one solve each.
template <typename T> double true_condition(const csc_matrix<T> &a) {
  std::vector<double> R, C;
  SuperLU_equilibration(a.ref(), R, C);
  const size_type n = a.ncols();
  auto row = [&](size_type i) { return R.empty() ? 1.0 : R[i]; };
  auto col = [&](size_type j) { return C.empty() ? 1.0 : C[j]; };
  SuperLU_factor<T> f;
  f.build_with(a);
  double norm = 0, inverse = 0;
  for (size_type j = 0; j < n; ++j) {
    double s = 0;
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) s += std::abs(a.pr[p]) * row(a.ir[p]) * col(j);
    norm = std::max(norm, s);
    std::vector<T> e(n, T(0)), x(n);
    e[j] = T(1.0 / row(j));
    f.solve(x, e);
    s = 0;
    for (size_type i = 0; i < n; ++i) s += std::abs(x[i]) / col(i);
    inverse = std::max(inverse, s);
  }
  return norm * inverse;
}

// 30 unknowns, entries scattered off the diagonal, every fifth row 1e5 times the others.
std::vector<std::vector<double>> scattered_rows() {
  std::vector<std::vector<double>> rows(30, std::vector<double>(30, 0.0));
  for (int i = 0; i < 30; ++i) {
    rows[i][i] = 4.0 + 0.1 * i;
    rows[i][(i + 7) % 30] = -1.5;
    rows[(i + 3) % 30][i] = 1.0 + 0.01 * i;
    if (i % 5 == 0)
      for (double &v : rows[i]) v *= 1e5; // rows of another scale
  }
  return rows;
}

} // namespace

// On sparse systems of other shapes, scaled or not, real or complex: the estimate is a
// lower bound, and close to the true value.
TEST(ConditionEstimate, ReachesTheTrueConditionOfSparseSystems) {
  const std::vector<std::vector<double>> rows = scattered_rows();
  const cplx i(0, 1);
  const struct {
    const char *name;
    csc_matrix<double> a;
  } real_cases[] = {
      {"scattered, rows of two scales", csc_of_rows(rows)},
      {"convection-diffusion", tridiagonal<double>(40, -1.8, 2, -0.2)},
  };
  for (const auto &c : real_cases) {
    SCOPED_TRACE(c.name);
    const double exact = true_condition(c.a), estimate = estimate_of(c.a, true);
    EXPECT_LE(estimate, exact * (1 + 1e-10));
    EXPECT_GE(estimate, exact / 2);
  }
  SCOPED_TRACE("complex convection-diffusion");
  const csc_matrix<cplx> a = tridiagonal<cplx>(40, -1.8 + 0.3 * i, 2.0 + i, -0.2);
  const double exact = true_condition(a), estimate = estimate_of(a, true);
  EXPECT_LE(estimate, exact * (1 + 1e-10));
  EXPECT_GE(estimate, exact / 2);
}

// A complex system's estimate is driven by the adjoint solve: here it reaches the true
// value, where the transposed solve (which drives SuperLU's own complex estimate) leaves
// it 18 % short.
TEST(ConditionEstimate, ComplexSystemsTakeTheAdjoint) {
  const int n = 30;
  std::vector<std::vector<cplx>> rows(n, std::vector<cplx>(n, 0.0));
  for (int i = 0; i < n; ++i) {
    rows[i][i] = std::polar(4.0 + 0.1 * i, 0.9 * i);
    rows[i][(i + 1) % n] = std::polar(3.0, 2.0 * i);
    rows[i][(i + 7) % n] = std::polar(1.5, 1.1 * i + 2);
    rows[(i + 3) % n][i] = std::polar(1.0 + 0.01 * i, -0.7 * i);
  }
  const csc_matrix<cplx> a = csc_of_rows(rows);
  const double exact = true_condition(a);
  EXPECT_NEAR(estimate_of(a, true), exact, 1e-10 * exact);
}

// The whole factorisation's reciprocal condition estimate beside its solve: the solution,
// and a lower bound of the equilibrated system's true condition close to it, with scaled
// rows, scaled columns, or multipliers after their unknowns (their rows scaled for the
// pivots); the kept factorisation's estimate is the one-shot solve's.
TEST(ConditionEstimate, WholeFactorisationBesideTheTrueCondition) {
  // A 1-D Laplacian of 12 unknowns with two multipliers, each fixing the sum of six of them:
  // their rows outweigh the unknowns' diagonals and are scaled for the pivots.
  const size_type m = 12, n = m + 2;
  std::vector<std::vector<double>> saddle(n, std::vector<double>(n, 0.0));
  for (size_type i = 0; i < m; ++i) {
    saddle[i][i] = 2;
    if (i + 1 < m) saddle[i][i + 1] = saddle[i + 1][i] = -1;
    saddle[i][m + i / 6] = saddle[m + i / 6][i] = 1;
  }
  // A full first column 1e6 times the others: once its rows are scaled, the other columns
  // are scaled too, and the solution back.
  std::vector<std::vector<double>> columns(20, std::vector<double>(20, 0.0));
  for (size_type i = 0; i < 20; ++i) {
    columns[i][i] = 3;
    if (i + 1 < 20) columns[i][i + 1] = -1.2;
    if (i > 0) columns[i][i - 1] = -0.7;
    columns[i][0] = 1e6 * (1 + 0.1 * double(i));
  }
  const struct {
    const char *name;
    csc_matrix<double> a;
  } cases[] = {
      {"order 1", csc_of_rows<double>({{5}})},
      {"scattered, rows of two scales", csc_of_rows(scattered_rows())},
      {"convection-diffusion", tridiagonal<double>(40, -1.8, 2, -0.2)},
      {"a column of another scale", csc_of_rows(columns)},
      {"multipliers of sums", csc_of_rows(saddle)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const size_type k = c.a.ncols();
    std::vector<double> exact(k), x(k, 0.0), b(k, 0.0);
    for (size_type i = 0; i < k; ++i) exact[i] = 1.0 + 0.1 * double(i);
    for (size_type j = 0; j < k; ++j)
      for (size_type p = c.a.jc[j]; p < c.a.jc[j + 1]; ++p) b[c.a.ir[p]] += c.a.pr[p] * exact[j];
    double rcond = 0;
    SuperLU_solve(c.a, x, b, rcond, superlu_colamd);
    for (size_type i = 0; i < k; ++i) EXPECT_NEAR(x[i], exact[i], 1e-9 * std::abs(exact[i])) << i;
    const double condition = true_condition(c.a);
    ASSERT_GT(rcond, 0);
    EXPECT_LE(1 / rcond, condition * (1 + 1e-10));
    EXPECT_GE(1 / rcond, condition / 3);
    SuperLU_factor<double> f;
    double kept = 0;
    csc_matrix<double> copy(c.a);
    ASSERT_TRUE(f.build_if_regular(copy, superlu_colamd, kept));
    EXPECT_NEAR(kept, rcond, 1e-12 * rcond);
  }
}

// The refusal of a near-singular system on each side of the machine epsilon: [[1, 1],
// [1, 1 + d]] has the condition 4 / d (about) once equilibrated; d = 2^-40 is kept, 2^-52
// refused by the one-shot solve and the kept factorisation alike.
TEST(ConditionEstimate, WholeFactorisationRefusesBelowTheEpsilon) {
  for (const int e : {40, 52}) {
    SCOPED_TRACE(e);
    const csc_matrix<double> a = csc_of_rows<double>({{1, 1}, {1, 1 + std::ldexp(1.0, -e)}});
    std::vector<double> x(2, 0.0), b = {2, 2 + std::ldexp(1.0, -e)};
    double rcond = -1;
    SuperLU_factor<double> f;
    csc_matrix<double> copy(a);
    if (e == 40) {
      SuperLU_solve(a, x, b, rcond, superlu_colamd);
      EXPECT_NEAR(rcond, std::ldexp(1.0, -e) / 4, 0.5 * std::ldexp(1.0, -e) / 4);
      EXPECT_NEAR(x[0], 1, 1e-3);
      EXPECT_TRUE(f.build_if_regular(copy, superlu_colamd, rcond));
    } else {
      expect_lavo_error([&] { SuperLU_solve(a, x, b, rcond, superlu_colamd); },
                        "SuperLU solve failed: info=3: the matrix is singular to working precision");
      EXPECT_EQ(x[0], 0);
      EXPECT_FALSE(f.build_if_regular(copy, superlu_colamd, rcond));
    }
  }
}

// The one estimator of ‖S⁻¹‖₁ against closed forms, by its operator alone and through a kept
// factorisation's solves (which take it too): diagonal (exact), the 1-D Laplacian
// tridiag(-1, 2, -1) of order n, whose inverse's 1-norm is the column sum at the middle,
// (n + 1)²/8 for odd n, and a complex diagonal (the adjoint's conjugates).
TEST(ConditionEstimate, OneEstimatorOfTheInverseNorm) {
  const std::vector<double> d = {1.0, -0.25, 4.0};
  EXPECT_DOUBLE_EQ(inverse_one_norm(3, [&](std::vector<double> &x, bool) {
                     for (size_type i = 0; i < 3; ++i) x[i] /= d[i];
                   }),
                   4.0);
  const std::vector<std::complex<double>> c = {{0, 2}, {0.1, -0.1}, {3, 4}};
  EXPECT_NEAR(inverse_one_norm(3, [&](std::vector<std::complex<double>> &x, bool adjoint) {
                for (size_type i = 0; i < 3; ++i) x[i] /= adjoint ? std::conj(c[i]) : c[i];
              }),
              1 / std::abs(c[1]), 1e-12);
  for (size_type n : {1u, 7u, 51u}) {
    SCOPED_TRACE(n);
    SuperLU_factor<double> f;
    f.build_with(tridiagonal<double>(n, -1, 2, -1));
    EXPECT_NEAR(f.inverse_one_norm_estimate(), double((n + 1) * (n + 1)) / 8, 1e-9 * double(n * n));
  }
  EXPECT_EQ(inverse_one_norm(0, [](std::vector<double> &, bool) {}), 0.0);
}
