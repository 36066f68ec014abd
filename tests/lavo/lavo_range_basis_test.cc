// Range basis: the kept columns are candidates, independent, and span every
// candidate; small sets are reduced too; the Lanczos step removes one
// column per null vector.
#include <gtest/gtest.h>

#include "lavo/lavo_lu.h"
#include "lavo/lavo_mult.h"
#include "lavo/lavo_range_basis.h"
#include "lavo_test_util.h"

using namespace lavo;

namespace {

using sparse_cols = col_matrix<rsvector<double>>;

/// Runs range_basis and returns what it wrote on the standard output.
std::string run(const sparse_cols &b, std::set<size_type> &s, bool skip_init) {
  testing::internal::CaptureStdout();
  range_basis(b, s, skip_init);
  return testing::internal::GetCapturedStdout();
}

/// The kept columns must be independent (Gram matrix invertible) and every
/// candidate column must lie in their span.
void expect_basis_of(const sparse_cols &b, const std::set<size_type> &kept, const std::set<size_type> &candidates) {
  for (size_type j : kept) EXPECT_TRUE(candidates.count(j)) << "column " << j << " was not a candidate";
  const size_type k = size_type(kept.size()), nr = b.nrows();
  dense_matrix<double> kd(nr, k);
  size_type c = 0;
  for (size_type j : kept) copy(b.col(j), kd.col(c++));
  dense_matrix<double> g(k, k);
  mult(transposed(kd), kd, g);
  pivot_vector ipvt(k);
  if (k > 0) {
    EXPECT_EQ(lu_factor_dense(g, ipvt), 0u) << "kept columns are dependent";
  }
  for (size_type j : candidates) {
    std::vector<double> col(nr), rhs(k), y(k), proj(nr);
    copy(b.col(j), col);
    if (k > 0) {
      mult(transposed(kd), col, rhs);
      lu_solve_factored(g, ipvt, y, rhs);
      mult(kd, y, proj);
    }
    add(scaled(proj, -1.0), col);
    EXPECT_LT(norm2(col), 1e-9) << "column " << j << " is outside the span";
  }
}

std::set<size_type> all_nonzero_columns(const sparse_cols &b) {
  std::set<size_type> s;
  for (size_type j = 0; j < b.ncols(); ++j)
    if (b.col(j).nnz()) s.insert(j);
  return s;
}

TEST(range_basis, negligible_columns_are_never_selected) {
  sparse_cols b(3, 4);
  b.write(0, 0, 1.0);
  b.write(1, 2, 1e-13); // below 1e-12 times the largest entry
  b.write(2, 3, 2.0);
  std::set<size_type> s{1, 2};
  EXPECT_EQ(run(b, s, false), "");
  EXPECT_EQ(s, (std::set<size_type>{0, 3}));
}

TEST(range_basis, small_sets_with_dependent_columns_are_reduced) {
  // Five columns in three rows: two equal, one the sum of two others.
  sparse_cols b(3, 5);
  b.write(0, 0, 1.0), b.write(1, 0, 1.0);
  b.write(1, 1, 1.0), b.write(2, 1, 2.0);
  b.write(0, 2, 1.0), b.write(1, 2, 1.0);
  b.write(0, 3, 1.0), b.write(1, 3, 2.0), b.write(2, 3, 2.0);
  b.write(2, 4, 5.0);
  std::set<size_type> s;
  EXPECT_EQ(run(b, s, false), "");
  EXPECT_EQ(s.size(), 3u);
  EXPECT_FALSE(s.count(2) && s.count(0)); // never both equal columns
  expect_basis_of(b, s, all_nonzero_columns(b));
}

TEST(range_basis, twelve_columns_with_one_repeat_keep_eleven) {
  sparse_cols b(12, 12);
  for (size_type j = 0; j < 12; ++j) {
    b.write(j, j, 2.0);
    b.write((j + 1) % 12, j, 1.0);
  }
  // Column 9 becomes a copy of column 4.
  b.col(9).clear();
  b.write(4, 9, 2.0);
  b.write(5, 9, 1.0);
  std::set<size_type> s;
  EXPECT_EQ(run(b, s, false), "");
  EXPECT_EQ(s.size(), 11u);
  EXPECT_TRUE(s.count(4));
  EXPECT_FALSE(s.count(9));
}

TEST(range_basis, disjoint_columns_are_all_kept) {
  sparse_cols b(6, 3);
  b.write(0, 0, 1.0), b.write(1, 0, -1.0);
  b.write(2, 1, 3.0);
  b.write(3, 2, 1.0), b.write(5, 2, 1.0);
  std::set<size_type> s;
  run(b, s, false);
  EXPECT_EQ(s, (std::set<size_type>{0, 1, 2}));
}

TEST(range_basis, skip_init_considers_only_the_given_columns) {
  sparse_cols b(2, 4);
  b.write(0, 0, 1.0);
  b.write(0, 1, 2.0);
  b.write(1, 2, 1.0);
  std::set<size_type> s;
  EXPECT_EQ(run(b, s, true), "");
  EXPECT_TRUE(s.empty());
  s = {1, 3}; // column 3 is zero: it depends on anything
  run(b, s, true);
  EXPECT_EQ(s, (std::set<size_type>{1}));
  s = {0, 1};
  run(b, s, true);
  EXPECT_EQ(s, (std::set<size_type>{0}));
  s = {0, 4};
  lavo_test::expect_lavo_error([&] { range_basis(b, s, true); }, "out of range");
}

TEST(range_basis, a_global_dependency_among_many_columns) {
  // 300 cyclic differences e_j - e_{j+1}: every proper subset is independent,
  // the whole set is not. No block holds the dependency, so it is left to the last step.
  const size_type n = 300;
  sparse_cols b(n, n);
  for (size_type j = 0; j < n; ++j) {
    b.write(j, j, 1.0);
    b.write((j + 1) % n, j, -1.0);
  }
  std::set<size_type> s;
  const std::string out = run(b, s, false);
  EXPECT_EQ(out, "size of colun300\n");
  EXPECT_EQ(s.size(), n - 1);
  std::set<size_type> all;
  for (size_type j = 0; j < n; ++j) all.insert(j);
  expect_basis_of(b, s, all);
}

TEST(range_basis, lanczos_removes_one_column_per_null_vector) {
  // 1100 unit columns and one column of equal entries in every row: the Gram
  // matrix of the normalised columns has the eigenvalues 0, 1 and 2, and its
  // null vector is largest on the last column.
  const size_type n = 1100;
  sparse_cols b(n, n + 1);
  for (size_type j = 0; j < n; ++j) {
    b.write(j, j, 1.0);
    b.write(j, n, 3.0);
  }
  std::set<size_type> s;
  const std::string out = run(b, s, false);
  EXPECT_EQ(out, "size of colun1101\n");
  EXPECT_EQ(s.size(), size_t(n));
  EXPECT_FALSE(s.count(n));
}

TEST(range_basis, square_sets_past_the_lanczos_size) {
  // The candidates and the rows they touch form a square block of 1200: a periodic
  // boundary mass (well conditioned: everything stays), and unit columns beside one
  // column of equal entries that leaves the unit direction by only 1e-9 (after
  // normalisation its independent part is far below the 1e-11 threshold: one goes).
  // Each again with quadrature-like residues (1e-18) in extra rows: the candidates then
  // touch more rows than there are columns, and the kept set must not change.
  const size_type n = 1200;
  struct square_case {
    const char *name;
    void (*fill)(sparse_cols &);
    size_type residue_rows, kept;
  };
  auto periodic_mass = [](sparse_cols &b) {
    for (size_type j = 0; j < n; ++j) {
      b.write(j, j, 4.0);
      b.write((j + 1) % n, j, 1.0);
      b.write((j + n - 1) % n, j, 1.0);
    }
  };
  auto nearly_dependent = [](sparse_cols &b) {
    for (size_type j = 0; j + 1 < n; ++j) {
      b.write(j, j, 1.0);
      b.write(j, n - 1, 3.0);
    }
    b.write(n - 1, n - 1, 1e-9);
  };
  const square_case cases[] = {
      {"periodic mass", periodic_mass, 0, n},
      {"nearly dependent last column", nearly_dependent, 0, n - 1},
      {"periodic mass with residue rows", periodic_mass, 400, n},
      {"nearly dependent last column with residue rows", nearly_dependent, 400, n - 1},
  };
  for (const square_case &c : cases) {
    SCOPED_TRACE(c.name);
    sparse_cols b(n + c.residue_rows, n);
    c.fill(b);
    for (size_type j = 0; j < n && c.residue_rows; j += 2) b.write(n + (j / 2) % c.residue_rows, j, j % 4 ? 1e-18 : -1e-18);
    std::set<size_type> s;
    const std::string out = run(b, s, false);
    EXPECT_EQ(out, "size of colun1200\n");
    EXPECT_EQ(s.size(), size_t(c.kept));
    if (c.kept == n) expect_basis_of(b, s, all_nonzero_columns(b));
    if (c.kept == n - 1) {
      EXPECT_FALSE(s.count(n - 1));
    }
  }
}

} // namespace
