// Sparse Cholesky factors: Hermitian positive definite matrices solved to their condition,
// real and complex; a matrix that is not definite refused; L D Lᴴ factors of indefinite
// matrices kept only where stable; and an interrupted
// factorisation cancelled, with no factors kept.
#include "lavo/lavo_cholesky_factor.h"
#include "lavo/velmor_superlu_interrupt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <utility>
#include <vector>

#include "lavo_test_util.h"

using namespace lavo;

namespace {

typedef std::complex<double> cplx;

template <typename T> csc_matrix<T> from_entries(size_type n, const std::map<std::pair<size_type, size_type>, T> &e) {
  csc_matrix<T> a(n, n);
  a.jc.assign(size_t(n) + 1, 0);
  a.ir.clear();
  a.pr.clear();
  for (const auto &kv : e) {  // ordered by column, then row
    a.ir.push_back(kv.first.second), a.pr.push_back(kv.second);
    ++a.jc[kv.first.first + 1];
  }
  for (size_type j = 0; j < n; ++j) a.jc[j + 1] += a.jc[j];
  return a;
}

// On an m x m grid: a * (the 5-point Laplacian without boundary condition) + mass * I, the
// couplings turned by `phase` below the diagonal and by its conjugate above (Hermitian).
template <typename T> csc_matrix<T> grid(size_type m, double a, double mass, T phase = T(1)) {
  std::map<std::pair<size_type, size_type>, T> e;
  const size_type n = m * m;
  for (size_type i = 0; i < m; ++i)
    for (size_type j = 0; j < m; ++j) {
      const size_type k = i * m + j;
      e[{k, k}] += T(mass);
      const auto couple = [&](size_type l) {
        e[{k, k}] += T(a), e[{l, l}] += T(a);
        e[{k, l}] += T(-a) * phase;  // column k, row l > k: below the diagonal
        e[{l, k}] += T(-a) * conj_of(phase);
      };
      if (j + 1 < m) couple(k + 1);
      if (i + 1 < m) couple(k + m);
    }
  return from_entries(n, e);
}

template <typename T> std::vector<T> product(const csc_matrix<T> &a, const std::vector<T> &x) {
  std::vector<T> y(a.nr, T(0));
  for (size_type j = 0; j < a.nc; ++j)
    for (size_type k = a.jc[j]; k < a.jc[j + 1]; ++k) y[a.ir[k]] += a.pr[k] * x[j];
  return y;
}

// max_i |A x - b|_i / max_i (|A| |x|)_i.
template <typename T> double backward_error(const csc_matrix<T> &a, const std::vector<T> &x, const std::vector<T> &b) {
  std::vector<T> r = product(a, x);
  std::vector<double> scale(a.nr, 0.0);
  for (size_type j = 0; j < a.nc; ++j)
    for (size_type k = a.jc[j]; k < a.jc[j + 1]; ++k) scale[a.ir[k]] += std::abs(a.pr[k]) * std::abs(x[j]);
  double worst = 0, top = 0;
  for (size_type i = 0; i < a.nr; ++i) worst = std::max(worst, std::abs(r[i] - b[i])), top = std::max(top, scale[i]);
  return worst / top;
}

template <typename T> std::vector<T> some_vector(size_type n, T phase) {
  std::vector<T> v(n);
  for (size_type i = 0; i < n; ++i) v[i] = phase * (1.0 + std::sin(0.37 * double(i)));
  return v;
}

template <typename T> void expect_solved(const csc_matrix<T> &a, double forward, T phase) {
  cholesky_factor<T> f;
  ASSERT_TRUE(f.build_if_definite(a.ref()));
  EXPECT_TRUE(f.built());
  const std::vector<T> x0 = some_vector(a.nc, phase), b = product(a, x0);
  std::vector<T> x;
  f.solve(x, b);
  ASSERT_EQ(x.size(), x0.size());
  EXPECT_LT(backward_error(a, x, b), 1e-15);
  double off = 0, top = 0;
  for (size_t i = 0; i < x.size(); ++i) off = std::max(off, std::abs(x[i] - x0[i])), top = std::max(top, std::abs(x0[i]));
  EXPECT_LT(off / top, forward);
  // The factors serve again, for another right-hand side.
  std::vector<T> y;
  f.solve(y, product(a, x));
  EXPECT_LT(backward_error(a, y, product(a, x)), 1e-15);
}

} // namespace

// A Laplacian beside a mass (condition about 8e2), the same with couplings turned by a
// phase (complex Hermitian), and a floating stiff grid (a = 1e10 beside a mass of 1:
// condition 8e10), each solved to a backward error of the rounding, and a forward error
// the condition bounds.
TEST(CholeskyFactor, DefiniteMatricesSolvedToTheirCondition) {
  SCOPED_TRACE("real");
  expect_solved(grid<double>(30, 1.0, 0.01), 1e-12, 1.0);
  SCOPED_TRACE("complex Hermitian");
  expect_solved(grid<cplx>(30, 1.0, 0.01, cplx(0.6, 0.8)), 1e-12, cplx(0.8, -0.6));
  SCOPED_TRACE("floating stiff");
  expect_solved(grid<double>(40, 1e10, 1.0), 1e-4, 1.0);
}

// Not definite: Hermitian with a positive diagonal but indefinite (a chain of couplings 0.9
// beside diagonals 1), a negative diagonal, a row without a diagonal. Refused, with no
// factors kept; a solve then, or one of the wrong size, is an error.
TEST(CholeskyFactor, AMatrixNotDefiniteIsRefused) {
  std::map<std::pair<size_type, size_type>, double> chain, negative, empty_diagonal;
  for (size_type i = 0; i < 50; ++i) {
    chain[{i, i}] = 1.0, negative[{i, i}] = i == 20 ? -1.0 : 2.0, empty_diagonal[{i, i}] = i == 7 ? 0.0 : 2.0;
    if (i + 1 < 50) chain[{i, i + 1}] = chain[{i + 1, i}] = 0.9;
  }
  empty_diagonal.erase({7, 7});
  empty_diagonal[{7, 8}] = empty_diagonal[{8, 7}] = 1.0;
  cholesky_factor<double> f;
  ASSERT_TRUE(f.build_if_definite(grid<double>(5, 1.0, 1.0).ref()));
  for (const auto *e : {&chain, &negative, &empty_diagonal}) {
    EXPECT_FALSE(f.build_if_definite(from_entries(50, *e).ref()));
    EXPECT_FALSE(f.built());
    std::vector<double> x;
    lavo_test::expect_lavo_error([&] { f.solve(x, std::vector<double>(50, 1.0)); },
                                 "Cholesky solve failed: no factorisation");
  }
  ASSERT_TRUE(f.build_if_definite(grid<double>(5, 1.0, 1.0).ref()));
  std::vector<double> x;
  lavo_test::expect_lavo_error([&] { f.solve(x, std::vector<double>(24, 1.0)); }, "dimensions mismatch");
}

// L D Lᴴ without pivoting. Built and solved to the rounding: a Laplacian shifted by -0.5
// (indefinite, eigenvalues 4 sin²(πi/60) + 4 sin²(πj/60) - 0.5 at least 0.0137 apart from 0:
// condition 545), real and complex Hermitian. Refused, no factors kept: pairs with a zero
// diagonal ([0 1; 1 0]: a zero pivot in every order), and pairs [δ 1; 1 δ] with δ = 1e-9,
// regular and of condition 1, whose pivot δ - 1/δ drowns δ: a backward error near ε/δ
// (kept at a bound of 1e-1).
TEST(CholeskyFactor, IndefiniteMatricesByLdlWhereStable) {
  std::map<std::pair<size_type, size_type>, double> zero_pairs, tiny_pairs;
  for (size_type i = 0; i < 50; i += 2) {
    zero_pairs[{i, i + 1}] = zero_pairs[{i + 1, i}] = tiny_pairs[{i, i + 1}] = tiny_pairs[{i + 1, i}] = 1.0;
    zero_pairs[{i, i}] = zero_pairs[{i + 1, i + 1}] = 0.0;
    tiny_pairs[{i, i}] = tiny_pairs[{i + 1, i + 1}] = 1e-9;
  }
  const auto expect_ldl = [](const auto &a, auto phase) {
    typedef decltype(phase) T;
    cholesky_factor<T> f;
    EXPECT_FALSE(f.build_if_definite(a.ref()));
    ASSERT_TRUE(f.build_ldl_if_stable(a.ref(), 1e-10));
    const std::vector<T> x0 = some_vector(a.nc, phase), b = product(a, x0);
    std::vector<T> x;
    f.solve(x, b);
    EXPECT_LT(backward_error(a, x, b), 1e-13);
    double off = 0, top = 0;
    for (size_t i = 0; i < x.size(); ++i) off = std::max(off, std::abs(x[i] - x0[i])), top = std::max(top, std::abs(x0[i]));
    EXPECT_LT(off / top, 545 * 1e-14);
  };
  SCOPED_TRACE("real");
  expect_ldl(grid<double>(30, 1.0, -0.5), 1.0);
  SCOPED_TRACE("complex Hermitian");
  expect_ldl(grid<cplx>(30, 1.0, -0.5, cplx(0.6, 0.8)), cplx(0.8, -0.6));
  for (const auto *e : {&zero_pairs, &tiny_pairs}) {
    SCOPED_TRACE(e == &zero_pairs ? "zero diagonals" : "tiny diagonals");
    cholesky_factor<double> f;
    EXPECT_FALSE(f.build_ldl_if_stable(from_entries(50, *e).ref(), 1e-10));
    EXPECT_FALSE(f.built());
  }
}

// An interruption cancels the factorisation as it cancels SuperLU's, with nothing kept; the
// same factor then builds afresh.
TEST(CholeskyFactor, AnInterruptionCancelsTheFactorisation) {
  const csc_matrix<double> a = grid<double>(10, 1.0, 1.0);
  cholesky_factor<double> f;
  set_superlu_interrupt_callback([]() { return 1; });
  lavo_test::expect_lavo_error([&] { f.build_if_definite(a.ref()); }, "SuperLU was cancelled.");
  set_superlu_interrupt_callback(nullptr);
  EXPECT_FALSE(f.built());
  ASSERT_TRUE(f.build_if_definite(a.ref()));
  std::vector<double> x;
  f.solve(x, product(a, std::vector<double>(100, 1.0)));
  for (double v : x) EXPECT_NEAR(v, 1.0, 1e-12);
}
