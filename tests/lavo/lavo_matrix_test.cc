// Matrix storages: dense resize and reshape, column and row matrices of
// sparse vectors, compressed columns and rows and their conversions.
#include <gtest/gtest.h>

#include "lavo/lavo_kernels.h"
#include "lavo_test_util.h"

using namespace lavo;
using lavo_test::expect_lavo_error;

namespace {

// Values follow the storage, column after column: a(i, j) = 1 + i + j * m. The 3 x 3 matrix
// therefore has columns (1, 2, 3), (4, 5, 6) and (7, 8, 9).
dense_matrix<double> numbered(size_type m, size_type n) {
  dense_matrix<double> a(m, n);
  for (size_type k = 0; k < m * n; ++k) a.data()[k] = double(k + 1);
  return a;
}

std::vector<double> values_of(const dense_matrix<double> &a) { return a.as_vector(); }

TEST(dense_matrix, resize_keeps_common_block_in_place) {
  struct resize_case {
    size_type m, n;
    std::vector<double> columns; // column after column
  };
  // Changing the row count moves the start of the later columns. For 4 x 2, column 1 goes from
  // offset 3 to offset 4 and both columns gain a zero; for 2 x 4, columns move down and lose their
  // third value. Moving them in the wrong direction within one buffer would overwrite values still
  // to be copied.
  const resize_case cases[] = {
      {2, 4, {1, 2, 4, 5, 7, 8, 0, 0}},
      {4, 2, {1, 2, 3, 0, 4, 5, 6, 0}},
      {3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {1, 1, {1}},
      {4, 4, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 0}},
      {2, 2, {1, 2, 4, 5}},
      {5, 1, {1, 2, 3, 0, 0}},
      {0, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.m << " x " << c.n);
    auto a = numbered(3, 3);
    a.resize(c.m, c.n);
    EXPECT_EQ(a.nrows(), c.m);
    EXPECT_EQ(a.ncols(), c.n);
    EXPECT_EQ(values_of(a), c.columns);
  }
  auto a = numbered(3, 3);
  // Passing through size zero must drop the old values, so that growing again gives zeros and not
  // the former 1, 2, 3, 4.
  a.resize(0, 0);
  a.resize(2, 2);
  EXPECT_EQ(values_of(a), (std::vector<double>{0, 0, 0, 0}));
}

TEST(dense_matrix, element_access_and_reshape_checks) {
  auto a = numbered(3, 3);
  expect_lavo_error([&] { (void)a(3, 0); }, "out of range");
  expect_lavo_error([&] { (void)a(0, 3); }, "out of range");
  const auto &ca = a;
  expect_lavo_error([&] { (void)ca(3, 0); }, "out of range");
  // Reshaping keeps the storage order and only renames the positions: the former a(1, 1) = 5
  // becomes a(4, 0). The product of the sizes must stay the same, so 2 x 4 = 8 is refused for 9
  // values.
  a.reshape(9, 1);
  EXPECT_EQ(a(8, 0), 9.0);
  EXPECT_EQ(a(4, 0), 5.0);
  expect_lavo_error([&] { a.reshape(2, 4); }, "dimensions mismatch");
}

TEST(dense_matrix, fill_sets_diagonal_and_rest) {
  dense_matrix<std::complex<double>> a(2, 3);
  a.fill(2.0, 1.0);
  EXPECT_EQ(a(0, 0), 2.0);
  EXPECT_EQ(a(1, 1), 2.0);
  EXPECT_EQ(a(1, 2), 1.0);
  EXPECT_EQ(a(0, 1), 1.0);
}

TEST(col_matrix, shrinking_rows_erases_entries_and_new_columns_are_empty) {
  col_matrix<wsvector<double>> m(5, 2);
  for (size_type i = 0; i < 5; ++i) {
    m.write(i, 0, 1.0 + i);
    m.write(i, 1, 10.0 + i);
  }
  // Rows 3 and 4 disappear from both filled columns, leaving 2 * 3 = 6 entries. The two added
  // columns must take the new row count 3 as their length.
  m.resize(3, 4);
  EXPECT_EQ(m.nrows(), 3u);
  EXPECT_EQ(m.ncols(), 4u);
  EXPECT_EQ(m.nnz(), 6u);
  EXPECT_EQ(m.col(3).size(), 3u);
  EXPECT_EQ(m.col(3).nnz(), 0u);
  expect_lavo_error([&] { m.write(3, 0, 1.0); }, "out of range");
  expect_lavo_error([&] { (void)m.read(0, 4); }, "out of range");

  col_matrix<wsvector<double>> other(1, 1);
  other.write(0, 0, 42.0);
  m.swap(other);
  EXPECT_EQ(m.nrows(), 1u);
  EXPECT_EQ(m.read(0, 0), 42.0);
  EXPECT_EQ(other.nnz(), 6u);
}

TEST(col_matrix, values_stay_put_when_columns_are_added_and_copies_are_independent) {
  col_matrix<wsvector<double>> m(300, 2);
  for (size_type i = 0; i < 300; i += 2) m.write(i, 0, 1.0 + i); // more than one index block
  m.write(7, 1, 7.0);
  // These pointers are kept across the resize. They stay usable only if moving a column hands over
  // its value storage instead of copying it, which the read and the write through them check.
  double *v = m.col(0).base().find_value(100);
  double *w = m.col(1).base().find_value(7);
  m.resize(300, 5000); // the column array is reallocated: columns move
  EXPECT_EQ(*v, 101.0);
  *w = 70.0;
  EXPECT_EQ(m.read(7, 1), 70.0);

  col_matrix<wsvector<double>> c(m);
  // This overwrites an existing entry and the next line adds one, so c has 150 + 1 + 1 = 152
  // entries while m keeps 151.
  c.write(100, 0, -1.0);
  c.write(3, 4999, 3.0);
  EXPECT_EQ(m.read(100, 0), 101.0);
  EXPECT_EQ(m.nnz(), 151u);
  EXPECT_EQ(c.nnz(), 152u);
  for (size_type i = 0; i < 300; i += 2) {
    if (i == 100) continue;
    ASSERT_EQ(c.read(i, 0), 1.0 + i) << i;
  }
}

TEST(row_matrix, resize_and_entries) {
  row_matrix<rsvector<double>> r(2, 4);
  r.write(1, 3, 5.0);
  r.write(0, 0, 1.0);
  // Dropping column 3 must reach inside the rows: the entry (1, 3) goes, and (0, 0) is the one
  // left.
  r.resize(3, 3);
  EXPECT_EQ(r.nrows(), 3u);
  EXPECT_EQ(r.ncols(), 3u);
  EXPECT_EQ(r.nnz(), 1u);
  EXPECT_EQ(r.read(0, 0), 1.0);
}

TEST(csc_matrix, from_col_matrix_keeps_columns_and_empty_columns) {
  col_matrix<wsvector<double>> m(3, 3);
  m.write(2, 0, 1.0);
  m.write(0, 0, 2.0);
  m.write(1, 2, 3.0);
  csc_matrix<double> c;
  c.init_from_col_matrix(m);
  EXPECT_EQ(c.nr, 3u);
  EXPECT_EQ(c.nc, 3u);
  // Column j occupies positions jc[j] to jc[j + 1] - 1, so the empty column 1 shows as a repeated
  // 2. The rows of column 0 come out as 0, 2 although they were written in the order 2, 0.
  EXPECT_EQ(c.jc, (std::vector<size_type>{0, 2, 2, 3}));
  EXPECT_EQ(std::vector<size_type>(c.ir.begin(), c.ir.begin() + 3), (std::vector<size_type>{0, 2, 1}));
  EXPECT_EQ(c.read_element(2, 0), 1.0);
  EXPECT_EQ(c.read_element(1, 0), 0.0);
  expect_lavo_error([&] { (void)c.read_element(3, 0); }, "out of range");

  col_matrix<wsvector<double>> empty(4, 2);
  csc_matrix<double> e(empty);
  EXPECT_EQ(e.jc, (std::vector<size_type>{0, 0, 0}));
  // Even without entries, pr and ir hold one element, so their size is not the entry count; nnz()
  // is.
  EXPECT_EQ(e.pr.size(), 1u);
  EXPECT_EQ(e.ir.size(), 1u);
  csc_matrix<double> fresh(4, 2);
  EXPECT_EQ(fresh.pr.size(), 1u);
  EXPECT_EQ(fresh.nnz(), 0u);
}

TEST(csc_matrix, stored_zeros_are_kept_from_a_column_matrix) {
  col_matrix<wsvector<double>> m(2, 1);
  m.write(0, 0, 1.0);
  m.write(1, 0, 2.0);
  // Scaling by zero changes the values but removes no entry, and the conversion must then copy the
  // two stored zeros.
  scale(m, 0.0);
  csc_matrix<double> c(m);
  EXPECT_EQ(c.nnz(), 2u);
}

TEST(csc_matrix, from_reference_rebases_column_starts) {
  const std::vector<double> pr{-1, -1, -1, -1, -1, 1, 2, 3};
  const std::vector<size_type> ir{9, 9, 9, 9, 9, 0, 2, 1};
  const std::vector<size_type> jc{5, 7, 7, 8};
  csc_matrix_ref<double> ref(pr.data(), ir.data(), jc.data(), 3, 3);
  csc_matrix<double> c;
  // The referenced columns begin at position 5, after five filler values. The copy takes only
  // positions 5 to 7 and subtracts 5 from the starts: 5, 7, 7, 8 become 0, 2, 2, 3.
  c.init_from_csc_ref(ref);
  EXPECT_EQ(c.jc, (std::vector<size_type>{0, 2, 2, 3}));
  EXPECT_EQ(c.pr, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(c.ir, (std::vector<size_type>{0, 2, 1}));
  EXPECT_EQ(ref.read(2, 0), 2.0);
  EXPECT_EQ(ref.nnz(), 3u);
}

TEST(compressed_matrix, all_sources_give_the_same_entries) {
  dense_matrix<double> d(3, 4);
  d(0, 1) = 1;
  d(2, 1) = 2;
  d(1, 3) = -3;
  d(2, 0) = 4;
  col_matrix<wsvector<double>> cm(3, 4);
  copy(d, cm);
  row_matrix<rsvector<double>> rm(3, 4);
  copy(d, rm);
  const csc_matrix<double> c1(d), c2(cm), c3(rm);
  const csr_matrix<double> r1(d), r2(cm), r3(rm);
  for (size_type i = 0; i < 3; ++i)
    for (size_type j = 0; j < 4; ++j) {
      SCOPED_TRACE(::testing::Message() << i << "," << j);
      EXPECT_EQ(c1.read_element(i, j), d(i, j));
      EXPECT_EQ(c2.read_element(i, j), d(i, j));
      EXPECT_EQ(c3.read_element(i, j), d(i, j));
      EXPECT_EQ(r1.read_element(i, j), d(i, j));
      EXPECT_EQ(r2.read_element(i, j), d(i, j));
      EXPECT_EQ(r3.read_element(i, j), d(i, j));
    }
  EXPECT_EQ(c3.jc, c1.jc);
  // In row storage jc holds row starts and ir column indices: rows 0 and 1 have one entry, row 2
  // has two, giving 0, 1, 2, 4.
  EXPECT_EQ(r2.jc, (std::vector<size_type>{0, 1, 2, 4}));
  EXPECT_EQ(r2.ir, (std::vector<size_type>{1, 3, 0, 1}));
}

} // namespace
