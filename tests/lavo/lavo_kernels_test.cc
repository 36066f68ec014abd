// Copy, add, scale, clean, dot products, norms, trace and mean value, with
// their size checks and the copy conflict warning.
#include <gtest/gtest.h>

#include <array>

#include "lavo/lavo_kernels.h"
#include "lavo_test_util.h"

using namespace lavo;
using lavo_test::expect_lavo_error;
using lavo_test::has_warning;
using lavo_test::stderr_of;
using cplx = std::complex<double>;

namespace {

TEST(copy, onto_itself_does_nothing_and_sizes_are_checked) {
  std::vector<double> v{1, 2, 3}, w(2);
  copy(v, v);
  // Copying a vector onto itself must leave its values intact and raise no size or conflict
  // complaint.
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3}));
  // The sizes are compared before anything is written, so the rejected copy leaves w at its
  // initial zeros.
  expect_lavo_error([&] { copy(v, w); }, "dimensions mismatch");
  EXPECT_EQ(w, (std::vector<double>{0, 0}));
  std::vector<cplx> c(3);
  copy(v, c); // real into complex
  EXPECT_EQ(c[2], cplx(3, 0));
  // The factor applies during the copy, in complex arithmetic: entry 1 is 2 * 2i = 4i.
  copy(scaled(v, cplx(0, 2)), c);
  EXPECT_EQ(c[1], cplx(0, 4));
}

TEST(copy, matrices_empty_sources_and_mismatches) {
  dense_matrix<double> a(3, 3), empty(0, 3), b(2, 3), c(3, 2);
  a.fill(1.0);
  // A source with no rows is accepted although 0 by 3 does not match 3 by 3, and the target keeps
  // its values.
  copy(empty, a);
  EXPECT_EQ(a(0, 0), 1.0);
  expect_lavo_error([&] { copy(b, c); }, "dimensions mismatch");
  // Sparse, compressed and dense copies agree.
  col_matrix<wsvector<double>> s(2, 3);
  s.write(1, 2, 4.0);
  s.write(0, 0, -1.0);
  copy(s, b);
  EXPECT_EQ(b(1, 2), 4.0);
  EXPECT_EQ(b(0, 1), 0.0);
  csc_matrix<double> cc(s);
  col_matrix<wsvector<double>> back(2, 3);
  // This stale entry lies outside the pattern of the source, so it disappears only if the copy
  // clears the target first.
  back.write(1, 1, 9.0);
  copy(cc.ref(), back);
  EXPECT_EQ(back.read(1, 1), 0.0);
  EXPECT_EQ(back.read(1, 2), 4.0);
  // Row-stored source into a column matrix: target cleared, rows written.
  col_matrix<wsvector<double>> t(3, 2);
  t.write(0, 0, 5.0);
  // The transpose of the 2 by 3 source is 3 by 2: its 4 at (1, 2) lands at (2, 1), and -1 replaces
  // the old 5 at (0, 0).
  copy(transposed(s), t);
  EXPECT_EQ(t.read(0, 0), -1.0);
  EXPECT_EQ(t.read(2, 1), 4.0);
  EXPECT_EQ(t.nnz(), 2u);
  // The identity: no size check, min of the counts on the diagonal.
  copy(identity_matrix(), t);
  // The 4 left at (2, 1) by the previous copy must be gone, or the count would be 3.
  EXPECT_EQ(t.nnz(), 2u);
  EXPECT_EQ(t.read(1, 1), 1.0);
  add(identity_matrix(), t);
  EXPECT_EQ(t.read(0, 0), 2.0);
  // A scaled matrix as a source.
  copy(scaled(s, -2.0), b);
  EXPECT_EQ(b(1, 2), -8.0);
  EXPECT_EQ(b(0, 0), 2.0);
}

TEST(copy, conflicting_views_warn_at_level_two_and_still_copy) {
  std::vector<double> v{1, 2, 3, 4, 5};
  // The two ranges are disjoint, yet the warning comes because both are views of the same vector:
  // it reports a possible overlap, not a proven one.
  std::string err = stderr_of([&] { copy(sub_vector(v, sub_interval(0, 2)), sub_vector(v, sub_interval(3, 5))); });
  EXPECT_TRUE(has_warning(err, 2, "Warning : a conflict is possible in copy\n")) << err;
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 1, 2}));
  // Here the ranges really share index 1, but at level 1 the level-two warning stays silent.
  err = stderr_of([&] { copy(sub_vector(v, sub_interval(0, 2)), sub_vector(v, sub_interval(1, 3))); }, 1);
  EXPECT_EQ(err, "");
}

TEST(add, sparse_sums_that_cancel_are_erased) {
  wsvector<double> x(5), y(5);
  x.write_element(4, 2.0);
  y.write_element(4, -2.0);
  // 2 + -2 is exactly zero, so the entry is removed from the pattern instead of being stored as a
  // zero.
  add(x, y);
  EXPECT_EQ(y.nnz(), 0u);
  wsvector<double> big(10), small(5);
  big.write_element(9, 1.0);
  // Index 9 does not exist in the smaller vector; the check comes before any write, so the target
  // stays empty.
  expect_lavo_error([&] { add(big, small); }, "dimensions mismatch");
  EXPECT_EQ(small.nnz(), 0u);
}

TEST(add, dense_paths_agree_with_plain_sums) {
  // Long enough for BLAS, short enough for the loop: both must give x + y.
  for (size_type n : {3u, 40u}) {
    SCOPED_TRACE(n);
    std::vector<double> x(n), y(n), z(n);
    for (size_type i = 0; i < n; ++i) {
      x[i] = i + 1;
      y[i] = 0.5 * i;
    }
    // This sum must come before the next line, which changes y: z is (i + 1) + 0.5i, then y
    // becomes 0.5i + 2(i + 1). These values are exact in binary, so exact comparison holds.
    add(x, y, z);
    add(scaled(x, 2.0), y);
    for (size_type i = 0; i < n; ++i) {
      EXPECT_EQ(z[i], 1.5 * i + 1);
      EXPECT_EQ(y[i], 2.5 * i + 2);
    }
    std::vector<cplx> cx(n, cplx(1, 1)), cy(n, cplx(0, 1));
    // i * (1 + i) = -1 + i, and adding the i already there gives -1 + 2i.
    add(scaled(cx, cplx(0, 1)), cy);
    EXPECT_EQ(cy[n - 1], cplx(-1, 2));
  }
  std::vector<double> a{1, 2}, b{1, 2, 3}, c(2);
  expect_lavo_error([&] { add(a, b, c); }, "dimensions mismatch");
  std::vector<double> d{1, 1};
  // The target may be one of the operands: each entry is read before it is overwritten, giving 1 +
  // 1 and 1 + 2.
  add(d, a, d);
  EXPECT_EQ(d, (std::vector<double>{2, 3}));
}

TEST(add, complex_source_into_real_target_adds_real_parts) {
  std::vector<cplx> c{cplx(1, 5), cplx(2, 6)};
  std::vector<double> r{10, 20};
  add(c, r);
  EXPECT_EQ(r, (std::vector<double>{11, 22}));
}

TEST(add, matrices_line_by_line) {
  col_matrix<wsvector<double>> a(2, 2), b(2, 2);
  a.write(0, 1, 1.0);
  b.write(0, 1, -1.0);
  b.write(1, 0, 3.0);
  // The entries at (0, 1) cancel and vanish, leaving only the 3 at (1, 0).
  add(a, b);
  EXPECT_EQ(b.nnz(), 1u);
  col_matrix<wsvector<double>> c(3, 2);
  expect_lavo_error([&] { add(a, c); }, "dimensions mismatch");
  row_matrix<rsvector<double>> r(2, 2);
  // Source and target differ in orientation, columns into rows, as well as in the kind of sparse
  // vector.
  add(b, r);
  EXPECT_EQ(r.read(1, 0), 3.0);
}

TEST(clean, threshold_is_inclusive) {
  wsvector<double> w(4);
  w.write_element(0, 1e-10);
  w.write_element(1, 1.1e-10);
  w.write_element(2, -1e-11);
  // Magnitudes are compared, so -1e-11 goes too; an entry equal to the threshold is removed and
  // only 1.1e-10 survives.
  clean_wsvector(w, 1e-10);
  EXPECT_EQ(w.nnz(), 1u);
  EXPECT_EQ(w.read_element(1), 1.1e-10);
  wsvector<cplx> wc(2);
  wc.write_element(0, cplx(6e-11, 8e-11)); // modulus 1e-10
  clean_wsvector(wc, 1e-10);
  EXPECT_EQ(wc.nnz(), 0u);
  col_matrix<rsvector<double>> m(2, 2);
  m.write(0, 0, 1e-20);
  m.write(1, 0, 1.0);
  clean(m, 1e-15);
  EXPECT_EQ(m.nnz(), 1u);
}

TEST(dot, products_are_not_conjugated) {
  std::vector<cplx> i1{cplx(0, 1)};
  // i * i = -1 without conjugation, while the hermitian product conjugates one factor and gives 1.
  EXPECT_EQ(dot(i1, i1), cplx(-1, 0));
  EXPECT_EQ(hermitian_dot(i1, i1), cplx(1, 0));
  wsvector<double> a(5), b(5);
  a.write_element(1, 2.0);
  a.write_element(3, 3.0);
  b.write_element(3, 4.0);
  b.write_element(4, 9.0);
  std::vector<double> d{1, 1, 1, 1, 1};
  // Only index 3 is stored in both vectors: 3 * 4 = 12. Against the dense ones, the stored values
  // simply add up.
  EXPECT_EQ(dot(a, b), 12.0);
  EXPECT_EQ(dot(a, d), 5.0);
  EXPECT_EQ(dot(d, b), 13.0);
  std::vector<double> longv(40, 2.0);
  EXPECT_EQ(dot(longv, longv), 160.0);
  expect_lavo_error([&] { (void)dot(a, std::vector<double>(4)); }, "dimensions mismatch");
  dense_matrix<double> m(2, 3);
  m(1, 2) = 2.0;
  m(0, 0) = 1.0;
  // The first vector runs over the columns and the last over the rows: 5 * 1 * 1 + 7 * 2 * 3 = 47.
  EXPECT_EQ(dot_through_matrix(std::vector<double>{1, 2, 3}, m, std::vector<double>{5, 7}), 5.0 + 3 * 14.0);
}

TEST(norms, of_vectors_and_matrices) {
  wsvector<cplx> e(3);
  // With no stored entries the maximum is 0.
  EXPECT_EQ(max_norm(e), 0.0);
  e.write_element(1, cplx(3, 4));
  EXPECT_EQ(squared_norm(e), 25.0);
  EXPECT_EQ(norm2(e), 5.0);
  EXPECT_EQ(max_norm(e), 5.0);
  std::vector<double> v(20, -1.0);
  EXPECT_DOUBLE_EQ(norm2(v), std::sqrt(20.0));
  dense_matrix<double> a(2, 2);
  a(0, 0) = 1;
  a(1, 0) = -2;
  a(1, 1) = 3;
  // The squares 1, 4 and 9 add up to 14.
  EXPECT_EQ(squared_norm(a), 14.0);
  EXPECT_EQ(max_norm(a), 3.0);
  EXPECT_EQ(matrix_trace(a), 4.0);
  col_matrix<wsvector<double>> s(3, 3);
  s.write(2, 1, -7.0);
  EXPECT_EQ(max_norm(s), 7.0);
  EXPECT_EQ(max_norm(csc_matrix<double>(s)), 7.0);
  // All entries are summed with weight 1: 1 - 2 + 3 = 2.
  EXPECT_EQ(quadratic_form(a, std::vector<double>{1, 1}), 2.0);
  dense_matrix<cplx> h(1, 1);
  h(0, 0) = 2.0;
  // The form conjugates one of its vector factors: without that, 2 * i * i would give -2.
  EXPECT_EQ(quadratic_form(h, std::vector<cplx>{cplx(0, 1)}), cplx(2, 0));
}

TEST(mean_value, of_points) {
  std::vector<std::array<double, 2>> pts{{0, 0}, {2, 4}, {4, 2}};
  auto m = mean_value(pts);
  EXPECT_DOUBLE_EQ(m[0], 2.0);
  EXPECT_DOUBLE_EQ(m[1], 2.0);
  std::vector<std::vector<double>> none;
  // With no points there is no count to divide by, so the call throws.
  expect_lavo_error([&] { (void)mean_value(none); }, "mean value of empty container");
}

TEST(scale, keeps_pattern_and_multiplies_values) {
  col_matrix<wsvector<cplx>> m(2, 2);
  m.write(0, 0, cplx(1, 1));
  scale(m, cplx(0, 1));
  EXPECT_EQ(m.read(0, 0), cplx(-1, 1));
  dense_matrix<double> d(2, 2);
  // The first value goes on the diagonal and the second everywhere else, so doubling gives 6 and
  // 2.
  d.fill(3.0, 1.0);
  scale(d, 2.0);
  EXPECT_EQ(d(0, 0), 6.0);
  EXPECT_EQ(d(0, 1), 2.0);
}

} // namespace
