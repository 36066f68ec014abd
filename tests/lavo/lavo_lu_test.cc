// Dense LU, solves, determinants, inverses, rank-one updates and sparse
// triangular solves, checked against exact arithmetic.
#include <gtest/gtest.h>

#include <random>

#include "lavo/lavo_lu.h"
#include "lavo/lavo_mult.h"
#include "lavo/lavo_tri_solve.h"
#include "lavo_test_util.h"

using namespace lavo;
using lavo_test::expect_lavo_error;
using cplx = std::complex<double>;

namespace {

/// A dense matrix from rows written as in mathematics.
dense_matrix<double> rows(std::initializer_list<std::initializer_list<double>> r) {
  // The column count is read from the first row, so the outer list needs at least one row. A later
  // row that is longer runs past the last column, and a shorter one leaves its remaining entries
  // at their initial zero.
  const size_type m = size_type(r.size()), n = size_type(r.begin()->size());
  dense_matrix<double> a(m, n);
  size_type i = 0;
  for (auto &row : r) {
    size_type j = 0;
    for (double v : row) a(i, j++) = v;
    ++i;
  }
  return a;
}

TEST(lu_factor, pivots_status_and_exchanges) {
  auto a = rows({{0, 1}, {1, 0}});
  pivot_vector ip(2);
  // The return value 0 means that no zero pivot was met. The pivots are one-based: column 1 holds
  // (0, 1), so step 1 takes row 2, and step 2 has only row 2 left to choose, which gives {2, 2}.
  EXPECT_EQ(lu_factor_dense(a, ip), 0u);
  EXPECT_EQ(ip, (pivot_vector{2, 2}));

  auto tie = rows({{2, 1, 0}, {-2, 0, 1}, {2, 3, 1}});
  pivot_vector ip3(3);
  lu_factor_dense(tie, ip3);
  EXPECT_EQ(ip3[0], 1u); // equal magnitudes keep the upper row

  auto zero_col = rows({{0, 1, 2}, {0, 3, 4}, {0, 5, 7}});
  const auto before = zero_col;
  // A zero pivot is reported by its one-based step, here 1. The unchanged storage also shows that
  // step 2 did not run, since it would have preferred 5 to 3 and exchanged the last two rows.
  EXPECT_EQ(lu_factor_dense(zero_col, ip3), 1u);
  EXPECT_EQ(ip3[0], 1u);
  EXPECT_EQ(zero_col.as_vector(), before.as_vector()); // the other columns are untouched

  pivot_vector small(1);
  expect_lavo_error([&] { lu_factor_dense(a, small); }, "IPVT too small");
}

TEST(lu_factor, factors_reproduce_the_permuted_matrix) {
  std::mt19937 gen(4);
  std::uniform_real_distribution<double> u(-1, 1);
  for (size_type n : {3u, 7u, 20u}) {
    dense_matrix<cplx> a(n, n);
    for (size_type k = 0; k < n * n; ++k) a.data()[k] = cplx(u(gen), u(gen));
    auto f = a;
    pivot_vector ip(n);
    ASSERT_EQ(lu_factor_dense(f, ip), 0u);
    // P A = L U with the exchanges applied in order.
    auto pa = a;
    // Entry ip[j] is one-based, so row j is swapped with row ip[j] - 1. An exchange acts on the
    // rows as the earlier ones left them, so the loop must run upwards from step 0 and move whole
    // rows.
    for (size_type j = 0; j < n; ++j)
      if (ip[j] - 1 != j)
        for (size_type l = 0; l < n; ++l) std::swap(pa(j, l), pa(ip[j] - 1, l));
    for (size_type i = 0; i < n; ++i)
      for (size_type j = 0; j < n; ++j) {
        cplx s = 0;
        // L and U share f, and the unit diagonal of L is not stored: at k == i the factor is 1,
        // because f(i, i) belongs to U. Beyond min(i, j) one of the two factors is zero. For i =
        // 1, j = 2 the sum is f(1, 0) * f(0, 2) + f(1, 2).
        for (size_type k = 0; k <= std::min(i, j); ++k) s += (k == i ? cplx(1) : f(i, k)) * f(k, j);
        EXPECT_NEAR(std::abs(s - pa(i, j)), 0.0, 1e-12);
      }
  }
}

TEST(dense_lu_solve, solutions_and_singular_systems) {
  for (size_type n : {2u, 5u, 30u}) {
    SCOPED_TRACE(n);
    dense_matrix<double> a(n, n);
    std::vector<double> x_true(n), b(n, 0.0), x(n);
    for (size_type i = 0; i < n; ++i) {
      x_true[i] = double(i) - 1.5;
      // The fractions alone form a matrix whose columns are nearly dependent at order 30, which
      // would ruin the 1e-12 comparison. The 2 added on the diagonal keeps the system well
      // conditioned.
      for (size_type j = 0; j < n; ++j) a(i, j) = 1.0 / (1.0 + i + 2 * j) + (i == j ? 2.0 : 0.0);
    }
    mult(a, x_true, b);
    // The copy is compared after the solve to show that dense_lu_solve leaves its matrix as it
    // was, unlike lu_factor_dense, which overwrites it with the factors.
    const auto a0 = a;
    dense_lu_solve(a, x, b);
    for (size_type i = 0; i < n; ++i) EXPECT_NEAR(x[i], x_true[i], 1e-12);
    EXPECT_EQ(a.as_vector(), a0.as_vector());
  }
  std::vector<double> x(3), b{1, 2, 3};
  expect_lavo_error([&] { dense_lu_solve(rows({{0, 1, 1}, {0, 2, 1}, {0, 1, 3}}), x, b); },
                    "Singular system, pivot = 1");
  // Singular only at the last pivot: reported, not solved with infinities.
  expect_lavo_error([&] { dense_lu_solve(rows({{1, 0, 1}, {0, 1, 1}, {1, 1, 2}}), x, b); },
                    "Singular system, pivot = 3");
  expect_lavo_error([&] { dense_lu_solve(rows({{1, 2}, {3, 4}}), x, b); }, "dimensions mismatch");
}

TEST(lu_solve_factored, same_vector_for_x_and_b) {
  auto a = rows({{4, 1}, {2, 3}});
  pivot_vector ip(2);
  lu_factor_dense(a, ip);
  std::vector<double> xb{6, 8};
  // The solve must read each right-hand value before overwriting it. The factors are l = 0.5 and U
  // = [[4, 1], [0, 2.5]]: forward gives 8 - 3 = 5, then back 5 / 2.5 = 2 and (6 - 2) / 4 = 1.
  lu_solve_factored(a, ip, xb, xb);
  EXPECT_NEAR(xb[0], 1.0, 1e-15);
  EXPECT_NEAR(xb[1], 2.0, 1e-15);
  std::vector<double> x3(3);
  expect_lavo_error([&] { lu_solve_factored(a, ip, x3, xb); }, "dimensions mismatch");
}

TEST(determinant, closed_forms_and_factorisation) {
  struct det_case {
    dense_matrix<double> a;
    double det;
  };
  // The orders run from 0 to 5. The empty product is 1, one row exchange gives -1, the exchanged
  // block in the fourth order case gives 2 * 5 * (-3) = -30, a doubled row gives 0, and the
  // tridiagonal matrix of order n gives n + 1 = 6.
  const det_case cases[] = {
      {dense_matrix<double>(0, 0), 1.0},
      {rows({{3}}), 3.0},
      {rows({{1, 2}, {3, 4}}), -2.0},
      {rows({{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}), -1.0},
      {rows({{2, 0, 0, 0}, {0, 0, 3, 0}, {0, 1, 0, 0}, {0, 0, 0, 5}}), -30.0},
      {rows({{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 1, 0, 1}, {1, 0, 1, 0}}), 0.0},
      {rows({{2, -1, 0, 0, 0}, {-1, 2, -1, 0, 0}, {0, -1, 2, -1, 0}, {0, 0, -1, 2, -1}, {0, 0, 0, -1, 2}}), 6.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.a.nrows());
    EXPECT_NEAR(dense_determinant(c.a), c.det, 1e-12);
  }
  expect_lavo_error([] { (void)dense_determinant(dense_matrix<double>(2, 0)); }, "out of range");
}

TEST(inverse, closed_forms_factorisation_and_singular_matrices) {
  auto one = rows({{2}});
  // The inverse replaces the argument and the determinant is the return value, so one call yields
  // both 0.5 and 2.
  EXPECT_EQ(dense_inverse(one), 2.0);
  EXPECT_EQ(one(0, 0), 0.5);
  for (size_type n : {2u, 3u, 4u, 9u}) {
    SCOPED_TRACE(n);
    dense_matrix<double> a(n, n);
    // The sine of a sum splits into two products, so the sine part has rank 2 at most. Without the
    // 4 on the diagonal, orders 3, 4 and 9 would be singular.
    for (size_type i = 0; i < n; ++i)
      for (size_type j = 0; j < n; ++j) a(i, j) = (i == j ? 4.0 : 0.0) + std::sin(1.0 + i + 3.0 * j);
    const auto a0 = a;
    // The determinant has to be taken first, because dense_inverse overwrites a.
    const double det = dense_determinant(a);
    EXPECT_NEAR(dense_inverse(a), det, 1e-12 * std::fabs(det));
    dense_matrix<double> p(n, n);
    mult(a0, a, p);
    for (size_type i = 0; i < n; ++i)
      for (size_type j = 0; j < n; ++j) EXPECT_NEAR(p(i, j), i == j ? 1.0 : 0.0, 1e-12);
  }
  const dense_matrix<double> singular[] = {
      rows({{0}}), rows({{1, 2}, {2, 4}}), rows({{1, 2, 3}, {2, 4, 6}, {1, 0, 1}}),
      rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 1}})};
  for (const auto &s : singular) {
    SCOPED_TRACE(s.nrows());
    auto a = s;
    expect_lavo_error([&] { dense_inverse(a); }, "non invertible matrix");
    // A refused matrix must come back unchanged. In the fourth order case the two last rows are
    // equal, so the zero pivot shows only at step 4, after earlier elimination steps.
    EXPECT_EQ(a.as_vector(), s.as_vector());
  }
  dense_matrix<double> empty;
  EXPECT_EQ(dense_inverse(empty), 1.0);
}

// Order 3 must call singular exactly the matrices whose factorisation meets a zero pivot,
// and give the factorisation's determinant: rank-2 matrices in floating point are where a
// closed-form determinant (a rounded small number or an exact zero) disagrees.
TEST(inverse, order_three_singular_exactly_when_lu_meets_a_zero_pivot) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> small(-4, 4);
  int refused = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    dense_matrix<double> a(3, 3);
    // Both factors are zero in some trials, which makes the third column exactly zero. In others,
    // rounding decides whether the last pivot vanishes.
    const double s = 0.1 * small(gen), t = 0.3 * small(gen);
    for (size_type i = 0; i < 3; ++i) {
      a(i, 0) = small(gen) / 10.0;
      a(i, 1) = small(gen) / 3.0;
      a(i, 2) = s * a(i, 0) + t * a(i, 1); // dependent column, rounded
    }
    dense_matrix<double> f(a);
    pivot_vector ipvt(3);
    const bool zero_pivot = lu_factor_dense(f, ipvt) != 0;
    // The comparison is exact on purpose: a determinant that differs only in its last bit would
    // mean that order 3 follows other arithmetic than the factorisation.
    EXPECT_EQ(dense_determinant(a), lu_det_dense(f, ipvt)) << trial;
    dense_matrix<double> inv(a);
    bool raised = false;
    try {
      dense_inverse(inv);
    } catch (const lavo_error &) {
      raised = true;
      EXPECT_EQ(inv.as_vector(), a.as_vector());
    }
    ASSERT_EQ(raised, zero_pivot) << trial;
    refused += raised;
  }
  // Both kinds occur in the sweep.
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, 2000);
}

TEST(rank_one_update, on_matrices_and_blocks) {
  dense_matrix<double> m(3, 3);
  // The block is a temporary view that writes through to m. The interval is half open, so it
  // covers rows and columns 1 and 2, which get 1 * 3 = 3 and 2 * 4 = 8 on the diagonal.
  rank_one_update(sub_matrix(m, sub_interval(1, 3)), std::vector<double>{1, 2}, std::vector<double>{3, 4});
  EXPECT_EQ(m(1, 1), 3.0);
  EXPECT_EQ(m(2, 2), 8.0);
  EXPECT_EQ(m(0, 0), 0.0);
  expect_lavo_error([&] { rank_one_update(m, std::vector<double>{1, 2}, std::vector<double>{1, 2, 3}); },
                    "dimensions mismatch");
}

TEST(tri_solve, every_storage_orientation_and_view) {
  // L = [[2,0,0],[1,4,0],[3,-1,5]], U = L^T; x = (1, 2, 3).
  const auto l = rows({{2, 0, 0}, {1, 4, 0}, {3, -1, 5}});
  const std::vector<double> x_true{1, 2, 3};
  std::vector<double> bl(3), bu(3);
  // The right-hand sides are L x = (2, 9, 16) and U x = (13, 5, 15).
  mult(l, x_true, bl);
  mult(transposed(l), x_true, bu);
  col_matrix<rsvector<double>> lc(3, 3);
  copy(l, lc);
  row_matrix<rsvector<double>> lr(3, 3);
  copy(l, lr);
  const csc_matrix<double> lcsc(l);
  const csr_matrix<double> lcsr(l);
  auto check = [&](auto solve) {
    std::vector<double> x = solve();
    for (size_type i = 0; i < 3; ++i) EXPECT_NEAR(x[i], x_true[i], 1e-14) << i;
  };
  // The solves work in place, so each lambda starts from its own copy of bl or bu and returns it.
  check([&] { auto x = bl; lower_tri_solve(lc, x); return x; });
  check([&] { auto x = bl; lower_tri_solve(lr, x); return x; });
  check([&] { auto x = bl; lower_tri_solve(lcsc, x); return x; });
  check([&] { auto x = bl; lower_tri_solve(lcsr, x); return x; });
  check([&] { auto x = bl; lower_tri_solve(l, x); return x; });
  check([&] { auto x = bu; upper_tri_solve(transposed(lc), x); return x; });
  check([&] { auto x = bu; upper_tri_solve(transposed(lcsr), x); return x; });
  check([&] { auto x = bu; upper_tri_solve(conjugated(lcsc), x); return x; });

  // Unit diagonal ignores the stored one; an order k below the size ignores the rest.
  std::vector<double> x{2, 1 + 8, 100};
  // With order 2 and a unit diagonal, x[1] = 9 - 1 * 2 = 7; dividing by the stored 2 and 4 would
  // have given 1 and 2 instead.
  lower_tri_solve(lc, x, 2, true);
  EXPECT_EQ(x[0], 2.0);
  EXPECT_EQ(x[1], 7.0);
  EXPECT_EQ(x[2], 100.0);
  // An absent diagonal entry gives a non-finite result rather than an error.
  col_matrix<rsvector<double>> no_diag(2, 2);
  no_diag.write(0, 1, 1.0);
  std::vector<double> y{1, 1};
  upper_tri_solve(no_diag, y, 2, false);
  EXPECT_FALSE(std::isfinite(y[1]));
  std::vector<double> shortv(2);
  expect_lavo_error([&] { lower_tri_solve(lc, shortv, 3, false); }, "dimensions mismatch");
  // The vector has the right length here, so it is the matrix, with two columns for order 3, that
  // must be refused.
  expect_lavo_error([&] { lower_tri_solve(col_matrix<rsvector<double>>(3, 2), bl, 3, false); },
                    "dimensions mismatch");
}

TEST(tri_solve, complex_conjugated_view) {
  col_matrix<rsvector<cplx>> u(2, 2);
  u.write(0, 0, cplx(0, 1));
  u.write(0, 1, cplx(1, 1));
  u.write(1, 1, cplx(2, 0));
  // conjugated(u) is lower: [[-i, 0], [1 - i, 2]].
  std::vector<cplx> x{cplx(0, -1), cplx(1, -1) + cplx(4, 0)};
  // The steps are -i / -i = 1, then (5 - i - (1 - i)) / 2 = 2. A view that transposed without
  // conjugating would divide by i and give x[0] = -1.
  lower_tri_solve(conjugated(u), x, false);
  EXPECT_NEAR(std::abs(x[0] - cplx(1, 0)), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(x[1] - cplx(2, 0)), 0.0, 1e-15);
}

} // namespace
