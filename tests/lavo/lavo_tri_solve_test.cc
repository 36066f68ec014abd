#include <gtest/gtest.h>

#include "lavo/lavo_tri_solve.h"
#include "lavo_solver_test_util.h"
#include "lavo_test_util.h"

using namespace lavo;
using namespace lavo_test;

namespace {

// T (compressed rows) with its diagonal stored; lower part L, upper part U.
//   [ 2  1  3 ]
//   [ 4  5 -1 ]
//   [ 1 -2  4 ]
csr_matrix<double> full3() {
  dense_matrix<double> d(3, 3);
  const double v[3][3] = {{2, 1, 3}, {4, 5, -1}, {1, -2, 4}};
  for (size_type i = 0; i < 3; ++i)
    for (size_type j = 0; j < 3; ++j) d(i, j) = v[i][j];
  return csr_matrix<double>(d);
}

// The triangle of M that a solve reads, as a dense matrix (unit: 1 on the diagonal).
dense_matrix<double> triangle(const dense_matrix<double> &m, bool lower, bool unit) {
  dense_matrix<double> t(3, 3);
  for (size_type i = 0; i < 3; ++i)
    for (size_type j = 0; j < 3; ++j)
      if (i == j)
        t(i, j) = unit ? 1.0 : m(i, j);
      else if ((i > j) == lower)
        t(i, j) = m(i, j);
  return t;
}

} // namespace

// Every operand orientation and diagonal mode: T y = x solved in place, checked by T y.
TEST(TriSolve, SolvesEveryOperandAndDiagonalMode) {
  const csr_matrix<double> s = full3();
  dense_matrix<double> stored(3, 3), trans(3, 3);
  for (size_type i = 0; i < 3; ++i)
    for (size_type j = 0; j < 3; ++j) stored(i, j) = trans(j, i) = s.read(i, j);
  struct solve_case {
    const char *name;
    bool lower, unit, use_transpose;
  };
  const solve_case cases[] = {
      {"lower rows unit", true, true, false},     {"upper rows", false, false, false},
      {"upper rows unit", false, true, false},    {"lower columns", true, false, true},
      {"lower columns unit", true, true, true},   {"upper columns unit", false, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> b = {1, -2, 3};
    std::vector<double> x = b;
    if (c.use_transpose)
      c.lower ? lower_tri_solve(transposed(s), x, c.unit) : upper_tri_solve(transposed(s), x, c.unit);
    else
      c.lower ? lower_tri_solve(s, x, c.unit) : upper_tri_solve(s, x, c.unit);
    const dense_matrix<double> t = triangle(c.use_transpose ? trans : stored, c.lower, c.unit);
    for (size_type i = 0; i < 3; ++i) {
      double r = 0;
      for (size_type j = 0; j < 3; ++j) r += t(i, j) * x[j];
      EXPECT_NEAR(r, b[i], 1e-12) << i;
    }
  }
}

TEST(TriSolve, OrderBoundsAndSizeChecks) {
  const csr_matrix<double> s = full3();
  std::vector<double> x = {1, 2, 3, 7};
  lower_tri_solve(s, x, 0, false); // an empty system
  EXPECT_EQ(x, (std::vector<double>{1, 2, 3, 7}));
  upper_tri_solve(s, x, 2, false); // entries from k on are neither read nor written
  EXPECT_EQ(x[2], 3);
  EXPECT_EQ(x[3], 7);
  EXPECT_DOUBLE_EQ(x[1], 2.0 / 5);
  std::vector<double> shorter = {1, 2};
  expect_lavo_error([&] { lower_tri_solve(s, shorter, false); }, "dimensions mismatch");
  expect_lavo_error([&] { upper_tri_solve(s, x, 4, false); }, "dimensions mismatch");
  EXPECT_EQ(shorter, (std::vector<double>{1, 2}));
}

TEST(TriSolve, MissingPivotGivesNonFiniteValue) {
  dense_matrix<double> d(2, 2);
  d(0, 0) = 1;
  d(1, 0) = 1; // row 1 has no diagonal entry
  const csr_matrix<double> s(d);
  std::vector<double> x = {1, 1};
  lower_tri_solve(s, x, false);
  EXPECT_FALSE(std::isfinite(x[1]));
}

// The conjugated view uses conj(value), the transposed view the value itself.
TEST(TriSolve, ConjugatedViewConjugates) {
  dense_matrix<cplx> d(2, 2);
  d(0, 0) = 1;
  d(0, 1) = cplx(0, 1);
  d(1, 1) = 1;
  const csr_matrix<cplx> u(d);
  std::vector<cplx> xt = {1, 1}, xc = {1, 1};
  lower_tri_solve(transposed(u), xt, true);
  lower_tri_solve(conjugated(u), xc, true);
  EXPECT_EQ(xt[1], cplx(1, -1));
  EXPECT_EQ(xc[1], cplx(1, 1));
}
