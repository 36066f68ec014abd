// Matrix-vector and matrix-matrix products: every storage against a dense
// reference, empty operands, aliasing temporaries and their warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "lavo/lavo_mult.h"
#include "lavo_test_util.h"

using namespace lavo;
using lavo_test::expect_lavo_error;
using lavo_test::has_warning;
using lavo_test::stderr_of;
using cplx = std::complex<double>;

namespace {

/// A random m x n matrix with about a third of its entries non-zero.
template <typename T> dense_matrix<T> random_matrix(size_type m, size_type n, unsigned seed) {
  // The fixed seed makes a failure repeatable. An accepted entry takes a fresh draw, so its value
  // covers the whole range and not just the part above 0.3.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  dense_matrix<T> a(m, n);
  for (size_type j = 0; j < n; ++j)
    for (size_type i = 0; i < m; ++i)
      if (u(gen) > 0.3) {
        if constexpr (is_complex_v<T>)
          a(i, j) = T(u(gen), u(gen));
        else
          a(i, j) = u(gen);
      }
  return a;
}

// The product is written out from its definition, without any library kernel, so that an error in
// a kernel cannot hide in the reference.
template <typename T> std::vector<T> reference_mult(const dense_matrix<T> &a, const std::vector<T> &x) {
  std::vector<T> y(a.nrows(), T(0));
  for (size_type i = 0; i < a.nrows(); ++i)
    for (size_type j = 0; j < a.ncols(); ++j) y[i] += a(i, j) * x[j];
  return y;
}

template <typename T> void expect_near_vec(const std::vector<T> &a, const std::vector<T> &b) {
  // Unequal sizes end this helper before the loop would index past the shorter vector; the calling
  // test goes on.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(abs_of(a[i] - b[i]), 0.0, 1e-12) << i;
}

// Both sides are accessed through read(i, j), which lets a sparse matrix be compared with a dense
// one, absent entries counting as zero.
template <typename A, typename B> void expect_near_mat(const A &a, const B &b) {
  ASSERT_EQ(a.nrows(), b.nrows());
  ASSERT_EQ(a.ncols(), b.ncols());
  for (size_type i = 0; i < a.nrows(); ++i)
    for (size_type j = 0; j < a.ncols(); ++j) EXPECT_NEAR(abs_of(a.read(i, j) - b.read(i, j)), 0.0, 1e-12) << i << "," << j;
}

template <typename T> class mult_vector_test : public ::testing::Test {};
using scalar_types = ::testing::Types<double, cplx>;
TYPED_TEST_SUITE(mult_vector_test, scalar_types);

TYPED_TEST(mult_vector_test, every_storage_matches_the_dense_reference) {
  using T = TypeParam;
  // 7 x 5 stays on the loops, 40 x 30 reaches BLAS.
  for (auto [m, n] : {std::pair<size_type, size_type>{7, 5}, {40, 30}}) {
    SCOPED_TRACE(::testing::Message() << m << " x " << n);
    const auto a = random_matrix<T>(m, n, 3);
    std::vector<T> x(n), xt(m);
    for (size_type j = 0; j < n; ++j) x[j] = T(j + 1);
    for (size_type i = 0; i < m; ++i) xt[i] = T(1.0 - i);
    const auto ref = reference_mult(a, x);
    dense_matrix<T> at(n, m);
    // The transpose is stored as a matrix of its own, so that the reference for the transposed
    // products does not itself multiply by a transposed view.
    copy(transposed(a), at);
    const auto ref_t = reference_mult(at, xt);

    col_matrix<wsvector<T>> cw(m, n);
    copy(a, cw);
    col_matrix<rsvector<T>> cr(m, n);
    copy(a, cr);
    row_matrix<rsvector<T>> rr(m, n);
    copy(a, rr);
    const csc_matrix<T> csc(a);
    const csr_matrix<T> csr(a);

    // The 7s are stale values that mult must replace. The later calls reuse y, so a product that
    // added to its target would show up as a doubled result.
    std::vector<T> y(m, T(7));
    mult(a, x, y), expect_near_vec(y, ref);
    mult(cw, x, y), expect_near_vec(y, ref);
    mult(cr, x, y), expect_near_vec(y, ref);
    mult(rr, x, y), expect_near_vec(y, ref);
    mult(csc, x, y), expect_near_vec(y, ref);
    mult(csc.ref(), x, y), expect_near_vec(y, ref);
    mult(csr, x, y), expect_near_vec(y, ref);

    std::vector<T> yt(n, T(7));
    mult(transposed(a), xt, yt), expect_near_vec(yt, ref_t);
    mult(transposed(cw), xt, yt), expect_near_vec(yt, ref_t);
    mult(transposed(csc), xt, yt), expect_near_vec(yt, ref_t);
    mult(transposed(rr), xt, yt), expect_near_vec(yt, ref_t);

    // A sparse x and a sparse y.
    wsvector<T> xs(n), ys(m);
    copy(x, xs);
    mult(cw, xs, ys);
    std::vector<T> yd(m);
    copy(ys, yd);
    expect_near_vec(yd, ref);

    // y + M x, and y += M x.
    std::vector<T> z(m), base(m, T(2));
    // The three checks form a chain: z = 2 + M x leaves base alone, mult_add then brings base to
    // the same value, and adding M times -x takes it back to 2. They must stay in this order.
    mult(csc, x, base, z);
    for (size_type i = 0; i < m; ++i) EXPECT_NEAR(abs_of(z[i] - (ref[i] + T(2))), 0.0, 1e-12);
    mult_add(a, x, base);
    expect_near_vec(base, z);
    mult_add(cw, scaled(x, T(-1)), base);
    for (size_type i = 0; i < m; ++i) EXPECT_NEAR(abs_of(base[i] - T(2)), 0.0, 1e-12);
  }
}

TEST(mult_vector, empty_matrices_and_size_checks) {
  std::vector<double> x(3), y{1, 2};
  // Neither vector fits a 0 x 5 matrix, yet no error is expected: an empty matrix clears the
  // target before sizes matter. With mult_add the target is left as it is, and the form with an
  // added vector copies that vector.
  mult(dense_matrix<double>(0, 5), x, y);
  EXPECT_EQ(y, (std::vector<double>{0, 0}));
  wsvector<double> ys(4);
  ys.write_element(2, 1.0);
  mult(col_matrix<wsvector<double>>(5, 0), x, ys);
  EXPECT_EQ(ys.nnz(), 0u);
  y = {1, 2};
  mult_add(dense_matrix<double>(2, 0), x, y);
  EXPECT_EQ(y, (std::vector<double>{1, 2}));
  std::vector<double> z(2);
  mult(col_matrix<wsvector<double>>(0, 3), x, y, z);
  EXPECT_EQ(z, y);
  dense_matrix<double> a(2, 3);
  expect_lavo_error([&] { mult(a, std::vector<double>(2), y); }, "dimensions mismatch");
  expect_lavo_error([&] { mult(a, x, std::vector<double>(3)); }, "dimensions mismatch");
  expect_lavo_error([&] { mult(a, x, y, std::vector<double>(3)); }, "dimensions mismatch");
}

TEST(mult_vector, aliased_vectors_use_a_temporary_with_a_warning) {
  dense_matrix<double> a(3, 3);
  a(0, 1) = 1;
  a(1, 2) = 1;
  a(2, 0) = 1; // a cyclic shift: in-place products would smear values
  std::vector<double> x{1, 2, 3};
  // The expected result is (2, 3, 1). Writing straight into x row by row would give 2, 3 and then
  // 2, because the last row would read the new x[0].
  std::string err = stderr_of([&] { mult(a, x, x); });
  EXPECT_TRUE(has_warning(err, 2, "Warning, A temporary is used for mult\n")) << err;
  EXPECT_NE(err.find("mult\n\n"), std::string::npos); // the text's own line end, then the line's
  EXPECT_EQ(x, (std::vector<double>{2, 3, 1}));
  // Starting from (2, 3, 1), the shifted vector (3, 1, 2) is added, which gives (5, 4, 3).
  err = stderr_of([&] { mult_add(a, x, x); });
  EXPECT_TRUE(has_warning(err, 2, "Warning, A temporary is used for mult\n"));
  EXPECT_EQ(x, (std::vector<double>{5, 4, 3}));
  // The warning has level 2, so running at level 1 silences it.
  err = stderr_of([&] { mult(a, x, x); }, 1);
  EXPECT_EQ(err, "");
}

TEST(mult_matrix, sparse_and_dense_products_match_the_dense_reference) {
  const auto a = random_matrix<double>(6, 4, 11), b = random_matrix<double>(4, 5, 12);
  dense_matrix<double> ref(6, 5);
  for (size_type i = 0; i < 6; ++i)
    for (size_type j = 0; j < 5; ++j)
      for (size_type l = 0; l < 4; ++l) ref(i, j) += a(i, l) * b(l, j);

  dense_matrix<double> r(6, 5);
  mult(a, b, r);
  expect_near_mat(r, ref);

  col_matrix<wsvector<double>> aw(6, 4), bw(4, 5), rw(6, 5);
  copy(a, aw);
  copy(b, bw);
  // A stale entry is placed in the target, and the following products reuse rw with the previous
  // result in it, so a kernel that failed to clear would give wrong sums.
  rw.write(0, 0, 100.0);
  mult(aw, bw, rw);
  expect_near_mat(rw, ref);
  const csc_matrix<double> ac(a), bc(b);
  mult(ac.ref(), bc.ref(), rw);
  expect_near_mat(rw, ref);
  mult(ac, bw, rw);
  expect_near_mat(rw, ref);

  // Column-stored by row-stored into rows, and into a dense matrix.
  col_matrix<rsvector<double>> ar(6, 4);
  copy(a, ar);
  row_matrix<rsvector<double>> br(4, 5), rr(6, 5);
  copy(b, br);
  mult(ar, br, rr);
  expect_near_mat(rr, ref);
  row_matrix<rsvector<double>> atr(4, 6);
  // The rows of atr hold the transpose of A, so its transposed view is A again, stored by columns.
  copy(transposed(a), atr);
  dense_matrix<double> rd(6, 5);
  mult(transposed(atr), br, rd);
  expect_near_mat(rd, ref);
  // Column-stored times transposed column matrix (B A^T form).
  col_matrix<wsvector<double>> btw(5, 4);
  copy(transposed(b), btw);
  // Since btw stores the transpose of B by columns, its transposed view presents B by rows, and
  // the expected product is unchanged.
  mult(aw, transposed(btw), rw);
  expect_near_mat(rw, ref);

  // Transposed dense operands through BLAS flags and through the loops.
  dense_matrix<double> at(4, 6), bt(5, 4);
  copy(transposed(a), at);
  copy(transposed(b), bt);
  mult(transposed(at), b, r);
  expect_near_mat(r, ref);
  mult(a, transposed(bt), r);
  expect_near_mat(r, ref);
  // For real values conjugation does nothing, so this must agree with the plain transposed
  // product.
  mult(conjugated(at), b, r);
  expect_near_mat(r, ref);
}

TEST(mult_matrix, large_dense_products_use_blas_with_every_flag) {
  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE(variant);
    const auto a = random_matrix<double>(20, 15, 5), b = random_matrix<double>(15, 18, 6);
    dense_matrix<double> ref(20, 18), r(20, 18), at(15, 20), bt(18, 15);
    for (size_type i = 0; i < 20; ++i)
      for (size_type j = 0; j < 18; ++j)
        for (size_type l = 0; l < 15; ++l) ref(i, j) += a(i, l) * b(l, j);
    copy(transposed(a), at);
    copy(transposed(b), bt);
    switch (variant) {
    case 0: mult(a, b, r); break;
    case 1: mult(transposed(at), b, r); break;
    case 2: mult(a, transposed(bt), r); break;
    default: mult(conjugated(at), b, r); break;
    }
    expect_near_mat(r, ref);
  }
  // Here cb is already laid out as the transpose of the second factor, so the reference reads
  // cb(j, l). It takes no conjugate, which makes a kernel that conjugates a transposed complex
  // operand fail.
  const auto ca = random_matrix<cplx>(20, 15, 7), cb = random_matrix<cplx>(18, 15, 8);
  dense_matrix<cplx> cr(20, 18), cref(20, 18);
  for (size_type i = 0; i < 20; ++i)
    for (size_type j = 0; j < 18; ++j)
      for (size_type l = 0; l < 15; ++l) cref(i, j) += ca(i, l) * cb(j, l);
  mult(ca, transposed(cb), cr);
  expect_near_mat(cr, cref);
}

TEST(mult_matrix, cancelling_contributions_leave_no_entry) {
  col_matrix<wsvector<double>> a(2, 2), b(2, 1), r(2, 1);
  a.write(0, 0, 1.0);
  a.write(0, 1, 1.0);
  b.write(0, 0, 2.0);
  b.write(1, 0, -2.0);
  // The single result is 1 * 2 + 1 * (-2) = 0. It must not be stored as an explicit zero, hence
  // the check on the entry count and not on the value.
  mult(a, b, r);
  EXPECT_EQ(r.nnz(), 0u);
}

TEST(mult_matrix, empty_inner_dimension_clears_whatever_the_sizes) {
  dense_matrix<double> r(3, 3);
  r.fill(5.0, 5.0);
  // A 2 x 4 product does not fit the 3 x 3 target, but with an inner dimension of zero the target
  // is cleared and its shape is not questioned. The mismatch check further down uses non-empty
  // operands.
  mult(dense_matrix<double>(2, 0), dense_matrix<double>(0, 4), r);
  EXPECT_EQ(squared_norm(r), 0.0);
  col_matrix<wsvector<double>> rs(2, 2);
  rs.write(1, 1, 1.0);
  mult(col_matrix<wsvector<double>>(4, 0), col_matrix<wsvector<double>>(0, 1), rs);
  EXPECT_EQ(rs.nnz(), 0u);
  dense_matrix<double> a(2, 3), b(2, 2), c(2, 2);
  expect_lavo_error([&] { mult(a, b, c); }, "dimensions mismatch");
}

TEST(mult_matrix, product_into_an_operand_warns_and_uses_a_temporary) {
  dense_matrix<double> a(2, 2), b(2, 2);
  a(0, 0) = 1, a(0, 1) = 2, a(1, 0) = 3, a(1, 1) = 4;
  b(0, 0) = 0, b(0, 1) = 1, b(1, 0) = 1, b(1, 1) = 0;
  // Multiplying by b exchanges the columns of a, giving [[2, 1], [4, 3]]. Without the temporary,
  // a(0, 0) would already be 2 when a(0, 1) is computed from it, and the result there would be 2
  // instead of 1.
  std::string err = stderr_of([&] { mult(a, b, a); });
  EXPECT_TRUE(has_warning(err, 2, "A temporary is used for mult")) << err;
  EXPECT_EQ(a(0, 0), 2.0);
  EXPECT_EQ(a(0, 1), 1.0);
  EXPECT_EQ(a(1, 0), 4.0);
  col_matrix<wsvector<double>> s(2, 2), t(2, 2);
  copy(b, s);
  copy(b, t);
  // Here the target is the second operand. Both factors are the same exchange matrix, so the
  // product is the identity.
  err = stderr_of([&] { mult(s, t, t); });
  EXPECT_TRUE(has_warning(err, 2, "A temporary is used for mult"));
  EXPECT_EQ(t.read(0, 0), 1.0);
  EXPECT_EQ(t.read(0, 1), 0.0);
}

TEST(mult_matrix, row_by_column_warning_follows_the_level) {
  col_matrix<wsvector<double>> a(3, 2), b(3, 2), r(2, 2);
  a.write(0, 0, 1.0);
  a.write(2, 1, 2.0);
  b.write(0, 1, 3.0);
  b.write(2, 0, 4.0);
  const std::string msg = "Inefficient row matrix - col matrix mult for sparse matrices, using temporary";
  // The inner products are 1 * 3 = 3 at (0, 1) and 2 * 4 = 8 at (1, 0); the other two have no
  // common row and must leave no entry. The message has level 3, so it appears at 3 and is absent
  // at 2.
  std::string err = stderr_of([&] { mult(transposed(a), b, r); }, 3);
  EXPECT_TRUE(has_warning(err, 3, msg)) << err;
  EXPECT_EQ(r.read(0, 1), 3.0);
  EXPECT_EQ(r.read(1, 0), 8.0);
  EXPECT_EQ(r.nnz(), 2u);
  err = stderr_of([&] { mult(transposed(a), b, r); }, 2);
  EXPECT_EQ(err, "");
}

TEST(mult_matrix, pairs_without_a_kernel_use_the_generic_loop) {
  row_matrix<rsvector<double>> a(2, 2);
  a.write(0, 1, 2.0);
  const csc_matrix<double> b(dense_matrix<double>(2, 2));
  dense_matrix<double> bd(2, 2);
  bd(1, 0) = 3.0;
  col_matrix<wsvector<double>> r(2, 2);
  std::string err = stderr_of([&] { mult(a, csc_matrix<double>(bd), r); });
  EXPECT_TRUE(has_warning(err, 2, "Inefficient generic matrix-matrix mult is used")) << err;
  // Only a(0, 1) = 2 meets b(1, 0) = 3, so the generic loop should store the single value 6 and
  // none of the zero results.
  EXPECT_EQ(r.read(0, 0), 6.0);
  EXPECT_EQ(r.nnz(), 1u);
  (void)b;
}

/// A sparse m x n matrix with about one entry in ten and the listed columns empty.
dense_matrix<double> sparse_random(size_type m, size_type n, unsigned seed, std::vector<size_type> empty_cols) {
  // The test for an entry draws one number, and a second is drawn only when the entry is accepted,
  // so changing the empty columns also changes the values that follow.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  dense_matrix<double> a(m, n);
  for (size_type j = 0; j < n; ++j)
    for (size_type i = 0; i < m; ++i)
      if (u(gen) > 0.8 && std::find(empty_cols.begin(), empty_cols.end(), j) == empty_cols.end()) a(i, j) = u(gen);
  return a;
}

/// R equals the dense reference, stores exactly its non-zero entries, and
/// each column lists its rows in increasing order.
template <typename R> void expect_product(const R &r, const dense_matrix<double> &ref) {
  expect_near_mat(r, ref);
  size_type nonzeros = 0;
  for (size_type j = 0; j < ref.ncols(); ++j) {
    // The start value -1 lies below row 0, and the indices are converted to long so that the
    // comparison is signed. The strict comparison rejects repeated rows as well as unsorted ones.
    long last = -1;
    for (auto it = r.col(j).begin(); it != r.col(j).end(); ++it) {
      EXPECT_GT(long(it.index()), last) << "column " << j;
      last = long(it.index());
    }
    // A position counts when the reference is not exactly 0.0, so a stored zero or a missing entry
    // makes the totals differ.
    for (size_type i = 0; i < ref.nrows(); ++i) nonzeros += ref(i, j) != 0.0;
  }
  EXPECT_EQ(r.nnz(), nonzeros);
}

TEST(mult_matrix, sparse_products_with_empty_columns_and_rows_match_the_dense_product) {
  // A has empty columns (rows of B that contribute nothing), B empty columns
  // (empty columns of R), and R starts with stale entries.
  const dense_matrix<double> a = sparse_random(40, 30, 21, {0, 3, 7, 29}), b = sparse_random(30, 25, 22, {0, 12, 24});
  dense_matrix<double> ref(40, 25);
  for (size_type j = 0; j < 25; ++j)
    for (size_type l = 0; l < 30; ++l)
      for (size_type i = 0; i < 40; ++i) ref(i, j) += a(i, l) * b(l, j);
  col_matrix<wsvector<double>> aw(40, 30), bw(30, 25);
  copy(a, aw);
  copy(b, bw);
  const csc_matrix<double> ac(a), bc(b);
  auto stale = [] {
    col_matrix<wsvector<double>> r(40, 25);
    // The stale entries also fall in columns 0, 12 and 24, which must end up empty, so clearing
    // only the columns that receive a product is not enough.
    for (size_type j = 0; j < 25; ++j) r.write(j, j, 1.0 + j);
    return r;
  };
  struct product_case {
    const char *name;
    std::function<void(col_matrix<wsvector<double>> &)> run;
  };
  const product_case cases[] = {
      {"compressed x compressed", [&](auto &r) { mult(ac.ref(), bc.ref(), r); }},
      {"compressed x columns", [&](auto &r) { mult(ac.ref(), bw, r); }},
      {"columns x compressed", [&](auto &r) { mult(aw, bc.ref(), r); }},
      {"columns x columns", [&](auto &r) { mult(aw, bw, r); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = stale();
    // Each case gets a fresh stale target, so no product can profit from the correct result of the
    // one before.
    c.run(r);
    expect_product(r, ref);
  }
  col_matrix<rsvector<double>> rr(40, 25);
  rr.write(5, 5, 3.0);
  mult(ac, bc, rr);
  expect_product(rr, ref);
}

TEST(mult_matrix, sparse_square_into_itself_matches_the_separate_product) {
  const dense_matrix<double> a = sparse_random(30, 30, 31, {4});
  col_matrix<wsvector<double>> s(30, 30), r(30, 30);
  copy(a, s);
  // The separate product has to come first, because the next call overwrites s, which is both
  // operands and the target.
  mult(s, s, r);
  const std::string err = stderr_of([&] { mult(s, s, s); });
  EXPECT_TRUE(has_warning(err, 2, "A temporary is used for mult")) << err;
  expect_near_mat(s, r);
  EXPECT_EQ(s.nnz(), r.nnz());
}

} // namespace
