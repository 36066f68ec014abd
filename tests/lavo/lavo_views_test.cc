// Views: sub-vectors and sub-matrices with their bound tests, sparse
// sub-vectors by index lists, part views and shared index lists.
#include <gtest/gtest.h>

#include "lavo/lavo_kernels.h"
#include "lavo_test_util.h"

using namespace lavo;
using lavo_test::expect_lavo_error;
using cplx = std::complex<double>;

namespace {

TEST(sub_vector, bounds_of_intervals_slices_and_lists) {
  // Each value equals its own position, so a value read through a view names the element it came
  // from.
  std::vector<double> v{0, 1, 2, 3, 4};
  // The end is exclusive: this takes positions 2, 3 and 4, and an end of 5 still fits five
  // elements where 6 does not.
  auto s = sub_vector(v, sub_interval(2, 5));
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0], 2.0);
  expect_lavo_error([&] { (void)sub_vector(v, sub_interval(2, 6)); }, "sub vector too large");
  auto sl = sub_vector(v, sub_slice(1, 2, 3)); // 1, 4
  EXPECT_EQ(sl[1], 4.0);
  // Start 1, three elements, step 3 - 1 = 2 reaches 1, 3, 5, and only the last is past the end.
  expect_lavo_error([&] { (void)sub_vector(v, sub_slice(1, 3, 2)); }, "sub vector too large");
  // One index out of range is enough to refuse the whole list, though 4 is valid.
  expect_lavo_error([&] { (void)sub_vector(v, sub_index{4, 5}); }, "sub vector too large");
  // Writes through the view land in the vector.
  copy(std::vector<double>{9, 8}, sl);
  EXPECT_EQ(v, (std::vector<double>{0, 9, 2, 3, 8}));
  // A list keeps its own order: position 0 reads v[3], position 1 reads v[0].
  auto si = sub_vector(v, sub_index{3, 0});
  EXPECT_EQ(si[0], 3.0);
  EXPECT_EQ(si[1], 0.0);
}

TEST(sub_vector, sparse_by_index_list_reports_underlying_order) {
  wsvector<double> w(6);
  w.write_element(1, 10.0);
  w.write_element(3, 30.0);
  w.write_element(5, 50.0);
  auto s = sub_vector(w, sub_index{5, 1});
  std::vector<std::pair<size_type, double>> seen;
  for (auto it = s.begin(); it != s.end(); ++it) seen.emplace_back(it.index(), it.value());
  // Iteration follows the stored order 1, 3, 5 but reports positions in the list: 1 is at position
  // 1, 5 at position 0, and 3 is skipped as unlisted.
  EXPECT_EQ(seen, (std::vector<std::pair<size_type, double>>{{1, 10.0}, {0, 50.0}}));
  std::vector<double> d(2);
  copy(s, d);
  EXPECT_EQ(d, (std::vector<double>{50.0, 10.0}));
  rsvector<double> r(2);
  copy(s, r); // unsorted positions still give a sorted rsvector
  EXPECT_EQ(r.read_element(0), 50.0);
  EXPECT_EQ(r.entries()[0].c, 0u);
}

TEST(sub_matrix, bounds_and_nested_views) {
  col_matrix<wsvector<double>> m(4, 4);
  // Entry (i, j) holds 10i + j, so 31 means row 3, column 1.
  for (size_type j = 0; j < 4; ++j)
    for (size_type i = 0; i < 4; ++i) m.write(i, j, double(10 * i + j));
  auto v = sub_matrix(m, sub_index{3, 0}, sub_index{1});
  EXPECT_EQ(v.nrows(), 2u);
  EXPECT_EQ(v.read(0, 0), 31.0);
  EXPECT_EQ(v.read(1, 0), 1.0);
  expect_lavo_error([&] { (void)sub_matrix(m, sub_index{4, 0}, sub_index{1}); }, "sub matrix too large");
  // A single selection serves for rows and columns alike; index 4 is outside both.
  expect_lavo_error([&] { (void)sub_matrix(m, sub_interval(1, 5)); }, "sub matrix too large");
  // A view of a view checks against the view's own sizes.
  auto w = sub_matrix(m, sub_interval(1, 3), sub_interval(1, 4));
  // Three rows would fit the 4 rows of m, but w has only 2.
  expect_lavo_error([&] { (void)sub_matrix(w, sub_interval(0, 3), sub_interval(0, 1)); }, "sub matrix too large");
  // Offsets add up: row 0 of ww is row 2 of m and its columns 0 and 1 are columns 2 and 3, hence
  // 23 at (0, 1).
  auto ww = sub_matrix(w, sub_interval(1, 2), sub_interval(1, 3));
  EXPECT_EQ(ww.read(0, 1), 23.0);
  ww.write(0, 0, -1.0);
  EXPECT_EQ(m.read(2, 2), -1.0);
}

TEST(sub_matrix, dense_block_clear_and_copy) {
  dense_matrix<double> a(3, 3);
  a.fill(1.0, 1.0);
  // Rows 1 and 2, columns 0 and 1 of a; row 0 and column 2 must keep their ones throughout.
  auto b = sub_matrix(a, sub_interval(1, 3), sub_interval(0, 2));
  clear(b);
  EXPECT_EQ(a(0, 0), 1.0);
  EXPECT_EQ(a(1, 0), 0.0);
  EXPECT_EQ(a(2, 1), 0.0);
  EXPECT_EQ(a(1, 2), 1.0);
  dense_matrix<double> src(2, 2);
  src(0, 1) = 5.0;
  copy(src, b);
  EXPECT_EQ(a(1, 1), 5.0);
  EXPECT_EQ(a(2, 2), 1.0);
}

TEST(sub_matrix, clearing_sparse_block_keeps_other_entries) {
  col_matrix<rsvector<double>> m(3, 3);
  for (size_type j = 0; j < 3; ++j)
    for (size_type i = 0; i < 3; ++i) m.write(i, j, 1.0);
  clear(sub_matrix(m, sub_index{2, 0}, sub_interval(1, 3)));
  // Rows 0 and 2 of columns 1 and 2 lose four of the nine entries; the count shows they are
  // erased, not stored as zeros.
  EXPECT_EQ(m.nnz(), 5u);
  EXPECT_EQ(m.read(1, 1), 1.0);
  EXPECT_EQ(m.read(0, 2), 0.0);
  EXPECT_EQ(m.read(0, 0), 1.0);
}

TEST(part_views, adding_to_a_part_erases_entries_that_vanish) {
  col_matrix<wsvector<cplx>> m(2, 2);
  m.write(0, 0, cplx(2, 0));
  m.write(1, 1, cplx(2, 1));
  auto re = real_part(m);
  // The entry 2 + 0i becomes zero as a whole and is dropped, while 2 + i below keeps its imaginary
  // part and so stays stored.
  re.add_at(0, 0, -2.0);
  re.add_at(1, 1, -2.0);
  EXPECT_EQ(m.col(0).nnz(), 0u);
  EXPECT_EQ(m.read(1, 1), cplx(0, 1));
  // Nothing is stored at (0, 1) yet, so the addition has to create the entry with a zero real
  // part.
  imag_part(m).add_at(0, 1, 3.0);
  EXPECT_EQ(m.read(0, 1), cplx(0, 3));

  std::vector<cplx> v{cplx(1, 2), cplx(3, 4)};
  add(std::vector<double>{10, 20}, imag_part(v));
  EXPECT_EQ(v[1], cplx(3, 24));
  EXPECT_EQ(real_part(v)[0], 1.0);
  // A real matrix added into the imaginary part of a complex one.
  col_matrix<wsvector<double>> r(2, 2);
  r.write(1, 0, 7.0);
  add(r, imag_part(m));
  EXPECT_EQ(m.read(1, 0), cplx(0, 7));
}

TEST(sub_index, shared_lists_refuse_swaps) {
  sub_index a{4, 1, 7};
  EXPECT_EQ(a.first(), 1u);
  EXPECT_EQ(a.last(), 7u);
  EXPECT_EQ(a.rindex(7), 2u);
  // An absent index gives size_type(-1), whether it lies between the first and last, like 3, or
  // beyond them, like 100.
  EXPECT_EQ(a.rindex(3), size_type(-1));
  EXPECT_EQ(a.rindex(100), size_type(-1));
  // The list becomes 7, 1, 4, and the reverse lookup has to follow: 4 is now found at position 2.
  a.swap(0, 2);
  EXPECT_EQ(a.index(0), 7u);
  EXPECT_EQ(a.rindex(4), 2u);
  sub_index b = a;
  // The copy shares the list, so a swap through a would also reorder b; it is refused and a stays
  // unchanged.
  expect_lavo_error([&] { a.swap(0, 1); }, "Operation not allowed on this index");
  EXPECT_EQ(a.index(0), 7u);
  sub_index dup{3, 3};
  EXPECT_EQ(dup.rindex(3), 1u); // a repeated index keeps its last position
  sub_index none;
  EXPECT_EQ(none.first(), 0u);
  EXPECT_EQ(none.bound(), 0u);
}

TEST(transposed_views, read_and_write_through) {
  col_matrix<wsvector<double>> m(2, 3);
  auto t = transposed(m);
  EXPECT_EQ(t.nrows(), 3u);
  EXPECT_EQ(t.ncols(), 2u);
  t.write(2, 1, 4.0);
  EXPECT_EQ(m.read(1, 2), 4.0);
  dense_matrix<cplx> d(2, 2);
  d(0, 1) = cplx(1, 1);
  auto c = conjugated(d);
  // The conjugated view also transposes: (1, 0) reads d(0, 1) = 1 + i and flips the sign of its
  // imaginary part.
  EXPECT_EQ(c.read(1, 0), cplx(1, -1));
}

} // namespace
