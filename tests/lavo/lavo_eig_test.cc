// Symmetric QR eigenvalues, tridiagonal eigenvectors and the Householder kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "lavo/lavo_eig.h"
#include "lavo/lavo_lu.h"
#include "lavo/lavo_mult.h"
#include "lavo_test_util.h"

using namespace lavo;
using lavo_test::expect_lavo_error;

namespace {

// Draws one value for each place on or above the diagonal and writes it to both mirror places, so
// the matrix is symmetric to the last bit. For n = 3 that is six draws. The fixed seed repeats the
// same matrix on each run.
dense_matrix<double> random_symmetric(size_type n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  dense_matrix<double> a(n, n);
  for (size_type j = 0; j < n; ++j)
    for (size_type i = 0; i <= j; ++i) a(i, j) = a(j, i) = u(gen);
  return a;
}

TEST(qr_eigenvalues, small_cases) {
  struct eig_case {
    std::vector<double> a; // column-major
    std::vector<double> lambda;
  };
  const eig_case cases[] = {
      {{5}, {5}},
      {{2, 1, 1, 2}, {3, 1}},
      {{1, 0, 0, 0, 7, 0, 0, 0, -2}, {1, 7, -2}}, // diagonal: no step, no sorting
  };
  for (const auto &c : cases) {
    const size_type n = size_type(c.lambda.size());
    SCOPED_TRACE(n);
    dense_matrix<double> a(n, n);
    // Replaces the whole storage in one step, so c.a must hold exactly n * n values.
    a.as_vector() = c.a;
    std::vector<double> l(n);
    qr_eigenvalues(a, l);
    // The comparison goes place by place, so it fixes the order of the results as well as their
    // values. The tolerance is relative: for 5 it is 2e-15, a few units in the last place.
    for (size_type i = 0; i < n; ++i) EXPECT_NEAR(l[i], c.lambda[i], 4e-16 * std::fabs(c.lambda[i]));
  }
}

TEST(qr_eigenvalues, spectra_of_random_symmetric_matrices) {
  for (size_type n : {3u, 6u, 12u}) {
    SCOPED_TRACE(n);
    const auto a = random_symmetric(n, 7 + n);
    std::vector<double> l(n);
    qr_eigenvalues(a, l);
    // The power sums of the eigenvalues are the traces of the powers of A.
    dense_matrix<double> p = a, next(n, n);
    // At the start of round k, p holds the k-th power of A. The product goes to a second matrix
    // because mult reads p while it writes; the swap then makes it the p of the next round.
    for (int k = 1; k <= 4; ++k) {
      double sum = 0;
      for (double lam : l) sum += std::pow(lam, k);
      EXPECT_NEAR(sum, matrix_trace(p), 1e-12 * (1.0 + std::fabs(sum))) << "power " << k;
      mult(p, a, next);
      p.swap(next);
    }
  }
}

TEST(qr_eigenvalues, failure_and_size_checks) {
  // A not-a-number entry never passes the stop tests: the step limit ends the run.
  dense_matrix<double> a(2, 2);
  a(0, 0) = 1;
  a(1, 1) = 2;
  a(0, 1) = a(1, 0) = std::nan("");
  std::vector<double> l{-7, -7};
  expect_lavo_error([&] { qr_eigenvalues(a, l); }, "QR algorithm failed.");
  EXPECT_EQ(l, (std::vector<double>{-7, -7})); // untouched on failure
  std::vector<double> shortl(1);
  expect_lavo_error([&] { qr_eigenvalues(random_symmetric(3, 1), shortl); }, "dimensions mismatch");
  expect_lavo_error([&] { qr_eigenvalues(dense_matrix<double>(2, 3), l); }, "dimensions mismatch");
}

TEST(symmetric_tridiagonal_qr, eigenvectors_diagonalise) {
  const size_type n = 8;
  std::vector<double> d(n), e(n, 0.0);
  for (size_type i = 0; i < n; ++i) d[i] = 2.0 + 0.1 * i;
  // Seven couplings for eight diagonal values: the last place of e stays zero and couples nothing.
  for (size_type i = 0; i + 1 < n; ++i) e[i] = -1.0;
  std::vector<double> l(n);
  dense_matrix<double> q(n, n);
  // T is built from d and e after this call, so the test relies on the solver leaving both as they
  // were.
  symmetric_tridiagonal_qr(d, e, l, q, true);
  dense_matrix<double> t(n, n), tq(n, n), qtq(n, n);
  for (size_type i = 0; i < n; ++i) {
    t(i, i) = d[i];
    if (i + 1 < n) t(i + 1, i) = t(i, i + 1) = e[i];
  }
  mult(t, q, tq);
  // With eigenvectors as the columns of Q, the product has l on its diagonal in the same order as
  // the columns.
  mult(transposed(q), tq, qtq);
  for (size_type i = 0; i < n; ++i)
    for (size_type j = 0; j < n; ++j) EXPECT_NEAR(qtq(i, j), i == j ? l[i] : 0.0, 1e-12);

  // Already diagonal: Q stays the identity.
  std::vector<double> z(3, 0.0);
  dense_matrix<double> q3(3, 3);
  std::vector<double> l3(3);
  symmetric_tridiagonal_qr({1, 2, 3}, z, l3, q3, true);
  for (size_type i = 0; i < 3; ++i)
    for (size_type j = 0; j < 3; ++j) EXPECT_EQ(q3(i, j), i == j ? 1.0 : 0.0);
  dense_matrix<double> narrow(n, 2);
  expect_lavo_error([&] { symmetric_tridiagonal_qr(d, e, l, narrow, true); }, "sub matrix too large");
}

TEST(householder, vectors_and_stop_criterion) {
  struct hv_case {
    std::vector<double> x, v;
  };
  // For {3, 4} the norm 5 is added to the first entry with its own sign, giving 8, and 4 / 8 =
  // 0.5. For {-3, 4} it gives -8 and -0.5. A zero vector yields the first unit vector without a
  // division.
  const hv_case cases[] = {{{0, 3, 4}, {1, 0.6, 0.8}}, {{3, 4}, {1, 0.5}}, {{0, 0, 0}, {1, 0, 0}},
                           {{-3, 4}, {1, -0.5}}};
  for (const auto &c : cases) {
    auto x = c.x;
    householder_vector(x);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.v[i], 1e-15);
  }
  std::vector<double> d{1, 2, 3}, e{0, 0, 0};
  // p starts at a value that cannot be right, so the check below shows that the call sets it.
  size_type p = 5, q = 0;
  qr_stop_criterion(d, e, p, q, default_qr_tolerance());
  EXPECT_EQ(q, 3u);
  EXPECT_EQ(p, 0u);
  // 1e-20 is negligible beside 1 and 2 and is set to zero, which splits off the first row: p = 1.
  // The last coupling, 0.5, is not negligible, so no trailing row is finished and q stays 0.
  std::vector<double> d2{1, 2, 3, 4}, e2{1e-20, 1, 0.5, 0};
  q = 0;
  qr_stop_criterion(d2, e2, p, q, default_qr_tolerance());
  EXPECT_EQ(e2[0], 0.0);
  EXPECT_EQ(q, 0u);
  EXPECT_EQ(p, 1u);
}

TEST(householder, tridiagonalization_keeps_the_spectrum) {
  const auto a = random_symmetric(7, 3);
  auto t = a;
  householder_tridiagonalization(t);
  for (size_type i = 0; i < 7; ++i)
    for (size_type j = 0; j < 7; ++j)
      if (i > j + 1 || j > i + 1) {
        EXPECT_NEAR(t(i, j), 0.0, 1e-14);
      }
  std::vector<double> la(7), lt(7);
  qr_eigenvalues(a, la);
  qr_eigenvalues(t, lt);
  // The solver does not sort its results, so both lists are put in order before they are compared.
  std::sort(la.begin(), la.end());
  std::sort(lt.begin(), lt.end());
  for (size_type i = 0; i < 7; ++i) EXPECT_NEAR(la[i], lt[i], 1e-12);
}

TEST(rank_two_update, symmetric_update_and_checks) {
  dense_matrix<double> m(2, 2);
  // Adds x y^T + y x^T to a zero matrix: the corner is 2 * 1 * 3 = 6, the off-diagonal places 1 *
  // 4 + 2 * 3 = 10.
  rank_two_update(m, std::vector<double>{1, 2}, std::vector<double>{3, 4});
  EXPECT_EQ(m(0, 0), 6.0);
  EXPECT_EQ(m(0, 1), 10.0);
  EXPECT_EQ(m(1, 0), 10.0);
  EXPECT_EQ(m(1, 1), 16.0);
  dense_matrix<double> tall(3, 1);
  // Both vectors fit the 3 x 1 shape, but the symmetric update needs a square matrix.
  expect_lavo_error([&] { rank_two_update(tall, std::vector<double>{1, 2, 3}, std::vector<double>{1}); },
                    "dimensions mismatch");
}

} // namespace
