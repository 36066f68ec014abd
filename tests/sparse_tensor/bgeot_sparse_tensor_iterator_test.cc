// The joint iterator: visiting order, increments, the vectorisable run, index values.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "bgeot_sparse_test_util.h"

using namespace bgeot;
using bgeot_test::all_tuples;
using bgeot_test::dense_tensor;
using bgeot_test::message_of;

namespace {

/// The offsets of the first view's values visited by a full walk.
std::vector<long> walk_offsets(sparse_tensor_iterator &it, const double *base) {
  std::vector<long> out;
  it.rewind();
  do out.push_back(long(it.ptr(0) - base));
  while (it.next());
  return out;
}

} // namespace

TEST(SparseTensorIterator, OneDenseViewIsOneVectorisedRun) {
  dense_tensor t({2, 3});
  sparse_tensor_iterator it(t.view());
  ASSERT_EQ(it.ranges().size(), 2u);
  // Index 1 (bigger steps) outermost, index 0 innermost.
  EXPECT_EQ(it.ranges()[0].mask_number, 1);
  EXPECT_EQ(it.ranges()[0].increments, (tensor_strides{2, 2, -4}));
  EXPECT_EQ(it.ranges()[0].mean_increment, 2);
  EXPECT_EQ(it.ranges()[1].increments, (tensor_strides{1, -1}));
  EXPECT_EQ(it.ranges()[1].mean_increment, 1);
  EXPECT_EQ(walk_offsets(it, t.v.data()), (std::vector<long>{0, 1, 2, 3, 4, 5}));
  it.rewind();
  for (long k = 1; k < 6; ++k) {
    EXPECT_TRUE(it.advance_single());
    EXPECT_EQ(it.ptr(0) - t.v.data(), k);
  }
  EXPECT_FALSE(it.advance_single());
  EXPECT_EQ(it.ptr(0), t.v.data());
  EXPECT_EQ(it.vector_length(), 6);
  EXPECT_EQ(it.vector_strides(), (tensor_strides{1}));
  EXPECT_EQ(it.vector_range_limit(), -1);
}

TEST(SparseTensorIterator, TwoViewsInDifferentIndexOrdersMeetOnEachElementOnce) {
  dense_tensor a({2, 3}), b({3, 2});
  sparse_tensor_view vb = b.view();
  vb.renumber_indices({1, 0}, false);  // b read as b(j, i): index 0 of the view is b's index 1
  sparse_tensor_iterator it(a.view(), vb);
  it.rewind();
  std::set<std::pair<long, long>> seen;
  int steps = 0;
  bool more = true;
  while (more) {
    const long pa = long(it.ptr(0) - a.v.data()), pb = long(it.ptr(1) - b.v.data());
    // a(i, j) is at i + 2 j, b(j, i) at j + 3 i.
    EXPECT_EQ(pb, (pa / 2) + 3 * (pa % 2));
    seen.insert({pa, pb});
    more = it.next_pair();
    if (more) ++steps;
  }
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(seen.size(), 6u);
}

TEST(SparseTensorIterator, SingleElementAndIndexValues) {
  dense_tensor t({3, 4});
  for (std::size_t i = 0; i < t.v.size(); ++i) t.v[i] = double(i);
  sparse_tensor_view one = sparse_tensor_view::sliced_view(sparse_tensor_view::sliced_view(t.view(), {0, 2}), {0, 1});
  sparse_tensor_iterator it1(one);
  EXPECT_TRUE(it1.ranges().empty());
  it1.rewind();
  EXPECT_EQ(it1.value(), t.at({2, 1}));
  EXPECT_FALSE(it1.next());

  // Index values of a strided and sliced tensor: t(i, 2, k) of a 3 x 4 x 2 tensor.
  dense_tensor u({3, 4, 2});
  for (std::size_t i = 0; i < u.v.size(); ++i) u.v[i] = double(i);
  sparse_tensor_view s = sparse_tensor_view::restricted_view(u.view(), sparse_tensor_shape::sliced(u.view(), {1, 2}));
  sparse_tensor_iterator it(s);
  ASSERT_EQ(it.ndim(), 3);
  it.rewind();
  int n = 0;
  do {
    EXPECT_EQ(it.index(1), 2u);
    EXPECT_EQ(it.value(), u.at({it.index(0), it.index(1), it.index(2)}));
    ++n;
  } while (it.next());
  EXPECT_EQ(n, 6);
}

TEST(SparseTensorIterator, IndexValuesOfATriangle) {
  dense_tensor t({3, 3});
  for (std::size_t i = 0; i < t.v.size(); ++i) t.v[i] = double(i);
  sparse_tensor_shape tri;
  tri.set_ndim(2);
  tri.push_mask(sparse_tensor_mask::triangle(3));
  sparse_tensor_iterator it(sparse_tensor_view::restricted_view(t.view(), tri));
  it.rewind();
  std::set<std::pair<size_type, size_type>> seen;
  do {
    const size_type i = it.index(0), j = it.index(1);
    EXPECT_GE(i, j);
    EXPECT_EQ(it.value(), t.at({i, j}));
    seen.insert({i, j});
  } while (it.next());
  EXPECT_EQ(seen.size(), 6u);
}

TEST(SparseTensorIterator, RewindReadsTheOwnersCurrentBlock) {
  dense_tensor t({2, 2});
  sparse_tensor_iterator it(t.view());
  std::vector<double> moved = {5, 6, 7, 8};
  t.p = moved.data();
  it.rewind();
  double sum = 0;
  do sum += it.value();
  while (it.next());
  EXPECT_EQ(sum, 26.0);

  // Copies and swaps keep walking their own increments.
  sparse_tensor_iterator c = it, e;
  e.swap(c);
  EXPECT_FALSE(c.next());
  e.rewind();
  sum = 0;
  do sum += e.value();
  while (e.next());
  EXPECT_EQ(sum, 26.0);
}

// An index without a mask in every view must not make a range that moves no view: each
// element is visited once.
TEST(SparseTensorIterator, IndexWithoutMaskDoesNotRepeatElements) {
  dense_tensor t({3});
  for (std::size_t i = 0; i < t.v.size(); ++i) t.v[i] = double(i + 1);
  sparse_tensor_view v = t.view();
  v.renumber_indices({dim_type(-1), 0}, false);  // index 0 has no mask, mask 0 holds index 1
  sparse_tensor_iterator it(v);
  it.rewind();
  double sum = 0;
  int n = 0;
  do {
    sum += it.value();
    ++n;
  } while (it.next());
  EXPECT_EQ(n, 3);
  EXPECT_EQ(sum, 6.0);
}

TEST(SparseTensorIterator, ThirtyThreeViewsWalkWithoutAVectorisedRun) {
  std::vector<std::unique_ptr<dense_tensor>> ts;
  std::vector<sparse_tensor_view> views;
  for (int k = 0; k < 33; ++k) {
    ts.emplace_back(new dense_tensor({4}, double(k)));
    views.push_back(ts.back()->view());
  }
  sparse_tensor_iterator it;
  it.init(views, false);
  EXPECT_EQ(it.vector_length(), 0);
  it.rewind();
  int n = 0;
  do {
    for (int k = 0; k < 33; ++k) EXPECT_EQ(*it.ptr(size_type(k)), double(k));
    ++n;
  } while (it.next());
  EXPECT_EQ(n, 4);
}

TEST(SparseTensorIterator, BrokenPreconditionsRaiseTheInternalError) {
  dense_tensor t({2, 3});
  sparse_tensor_shape e;
  e.make_empty({2, 3});
  std::vector<std::pair<const char *, std::function<void()>>> cases = {
      {"empty common shape",
       [&] { sparse_tensor_iterator it(sparse_tensor_view::restricted_view(t.view(), e)); }},
      {"different index counts", [&] { sparse_tensor_iterator it(t.view(), sparse_tensor_view({2})); }},
      {"different ranges", [&] { sparse_tensor_iterator it(t.view(), sparse_tensor_view({2, 4})); }},
      {"view without values", [&] { sparse_tensor_iterator it(sparse_tensor_view({2, 3})); }},
      {"index values not asked for",
       [&] { sparse_tensor_iterator it(t.view(), t.view()); it.index(0); }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(message_of(c.second), "");
  }
  sparse_tensor_iterator none;
  EXPECT_FALSE(none.next());
}

// A renumbered view keeps its masks in their old order, which need not be the order of
// their first index: index values and values must still be those of the visited element.
TEST(SparseTensorIterator, IndexValuesOfRenumberedViews) {
  struct visit {
    tensor_ranges tuple;  // in the view's new index numbering
    double value;         // the stored value at that element: its flat offset
    bool operator<(const visit &o) const { return tuple < o.tuple || (tuple == o.tuple && value < o.value); }
  };
  struct case_t {
    const char *name;
    tensor_ranges ranges;
    std::function<sparse_tensor_shape(const sparse_tensor_view &)> restriction;  // null: none
    index_set new_to_old;
    std::set<visit> expected;
  };
  auto triangle_on_0_1 = [](const sparse_tensor_view &v) {
    sparse_tensor_shape s;
    s.set_ndim(v.ndim());
    s.push_mask(sparse_tensor_mask::triangle(3));  // old (i, j) with i >= j
    s.push_mask([] { sparse_tensor_mask m; m.make_full(2, 2); return m; }());
    return s;
  };
  auto old_index_0_is_1 = [](const sparse_tensor_view &v) { return sparse_tensor_shape::sliced(v, {0, 1}); };
  const std::vector<case_t> cases = {
      // t(i, j), 2 x 3, read as (j, i): value i + 2 j.
      {"transposed", {2, 3}, nullptr, {1, 0},
       {{{0, 0}, 0}, {{0, 1}, 1}, {{1, 0}, 2}, {{1, 1}, 3}, {{2, 0}, 4}, {{2, 1}, 5}}},
      // t(i, j, k), 2 x 3 x 2, read as (k, i, j): value i + 2 j + 6 k.
      {"rotated", {2, 3, 2}, nullptr, {2, 0, 1},
       {{{0, 0, 0}, 0}, {{0, 1, 0}, 1}, {{0, 0, 1}, 2}, {{0, 1, 1}, 3}, {{0, 0, 2}, 4}, {{0, 1, 2}, 5},
        {{1, 0, 0}, 6}, {{1, 1, 0}, 7}, {{1, 0, 1}, 8}, {{1, 1, 1}, 9}, {{1, 0, 2}, 10}, {{1, 1, 2}, 11}}},
      // t(i, j, k), 3 x 3 x 2 with i >= j, read as (k, i, j): value i + 3 j + 9 k.
      {"two-index mask", {3, 3, 2}, triangle_on_0_1, {2, 0, 1},
       {{{0, 0, 0}, 0}, {{0, 1, 0}, 1}, {{0, 2, 0}, 2}, {{0, 1, 1}, 4}, {{0, 2, 1}, 5}, {{0, 2, 2}, 8},
        {{1, 0, 0}, 9}, {{1, 1, 0}, 10}, {{1, 2, 0}, 11}, {{1, 1, 1}, 13}, {{1, 2, 1}, 14}, {{1, 2, 2}, 17}}},
      // t(1, j), 2 x 3, read as (j, 1): the fixed index has a one-element mask.
      {"fixed index", {2, 3}, old_index_0_is_1, {1, 0}, {{{0, 1}, 1}, {{1, 1}, 3}, {{2, 1}, 5}}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    dense_tensor t(c.ranges);
    for (std::size_t i = 0; i < t.v.size(); ++i) t.v[i] = double(i);
    sparse_tensor_view v = t.view();
    if (c.restriction) v = sparse_tensor_view::restricted_view(v, c.restriction(v));
    v.renumber_indices(c.new_to_old, false);
    sparse_tensor_iterator it(v);
    ASSERT_EQ(it.ndim(), dim_type(c.ranges.size()));
    it.rewind();
    std::set<visit> seen;
    std::size_t n = 0;
    do {
      visit x{{}, it.value()};
      for (dim_type ii = 0; ii < it.ndim(); ++ii) x.tuple.push_back(it.index(ii));
      seen.insert(x);
      ++n;
    } while (it.next());
    // Each element once, and only the expected ones.
    EXPECT_EQ(n, c.expected.size());
    EXPECT_EQ(seen.size(), c.expected.size());
    for (const visit &x : seen) {
      std::string s;
      for (size_type k : x.tuple) s += std::to_string(k) + " ";
      if (!c.expected.count(x)) ADD_FAILURE() << "unexpected (" << s << ") -> " << x.value;
    }
  }
}
