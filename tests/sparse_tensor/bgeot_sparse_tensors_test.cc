// Masks, shapes and views of sparse tensors, checked against the tuples they stand for.
#include <gtest/gtest.h>

#include <sstream>

#include "bgeot_sparse_test_util.h"

using namespace bgeot;
using bgeot_test::all_tuples;
using bgeot_test::dense_tensor;
using bgeot_test::message_of;
using bgeot_test::set_positions;

namespace {

typedef std::vector<size_type> positions;

sparse_tensor_mask full(dim_type i, size_type n) {
  sparse_tensor_mask m;
  m.make_full(i, n);
  return m;
}
sparse_tensor_mask single(dim_type i, size_type n, size_type v) {
  sparse_tensor_mask m;
  m.make_single(i, n, v);
  return m;
}

/// Whether the tuple (values by index number) is allowed by every mask of the shape.
bool allows(const sparse_tensor_shape &s, const tensor_ranges &g) {
  // m.pos(g) picks the values of the mask's own indices out of the full tuple, so one tuple serves
  // masks over different groups. An index without a mask is not constrained.
  for (const sparse_tensor_mask &m : s.masks())
    if (!m(size_type(m.pos(g)))) return false;
  return true;
}

/// Index ranges used by the random masks: index k has range kRanges[k].
const tensor_ranges kRanges = {2, 3, 2, 3};

sparse_tensor_mask random_mask(std::mt19937 &g) {
  index_set idx;
  tensor_ranges r;
  for (dim_type k = 0; k < 4; ++k)
    if (g() % 2) {
      idx.push_back(k);
      r.push_back(kRanges[k]);
    }
  // All four draws can fail, about once in sixteen times. One index is then forced in, so that the
  // group is never empty.
  if (idx.empty()) {
    idx.push_back(dim_type(g() % 4));
    r.push_back(kRanges[idx[0]]);
  }
  std::shuffle(idx.begin(), idx.end(), g);
  // The shuffle moves the indices but not their ranges, so r is filled again. Otherwise a group
  // turned from {0, 1} into {1, 0} would still carry {2, 3} in place of {3, 2}.
  for (size_type j = 0; j < idx.size(); ++j) r[j] = kRanges[idx[j]];
  sparse_tensor_mask m(r, idx);
  for (size_type p = 0; p < m.size(); ++p) m.set(p, g() % 3 != 0);
  return m;
}

} // namespace

TEST(SparseTensorMask, ConstructorsSetTheTuplesTheySay) {
  struct mask_case {
    const char *what;
    sparse_tensor_mask m;
    index_set idxs;
    size_type size;
    positions set;
  };
  // Two indices of range 3 put a tuple at i0 + 3 i1. The diagonal is therefore 0, 4, 8, and the
  // triangle holds the tuples with i0 >= i1: position 5 is (2, 1). The constructor taking ranges
  // and indices sets no tuple, though its size is already 2 * 3 = 6.
  const mask_case cases[] = {
      {"full", full(2, 3), {2}, 3, {0, 1, 2}},
      {"single", single(1, 4, 2), {1}, 4, {2}},
      {"diagonal", [] { sparse_tensor_mask m; m.make_diagonal(3, 0, 2); return m; }(), {0, 2}, 9, {0, 4, 8}},
      {"triangle", sparse_tensor_mask::triangle(3), {0, 1}, 9, {0, 1, 2, 4, 5, 8}},
      {"triangle of one", sparse_tensor_mask::triangle(1), {0, 1}, 1, {0}},
      {"empty over ranges", sparse_tensor_mask({2, 3}, {1, 0}), {1, 0}, 6, {}},
  };
  for (const mask_case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.m.indices(), c.idxs);
    EXPECT_EQ(c.m.size(), c.size);
    EXPECT_EQ(set_positions(c.m), c.set);
    EXPECT_EQ(c.m.card(), c.set.size());
  }
  // Positions: first index of the group fastest.
  sparse_tensor_mask m({2, 3}, {1, 0});
  EXPECT_EQ(m.strides(), (tensor_strides{1, 2, 6}));
  // local_pos takes the values in group order, here index 1 first: 1 * 1 + 2 * 2 = 5. The next
  // line reaches the same position from a tuple ordered by index number.
  EXPECT_EQ(m.local_pos({1, 2}), 5);
  EXPECT_EQ(m.pos({2, 1}), 5);  // g is indexed by index number: index 1 is 1, index 0 is 2
}

TEST(SparseTensorMask, CombineTwoMasks) {
  struct combine_case {
    const char *what;
    sparse_tensor_mask a, b;
    bool and_op;
    index_set idxs;
    positions set;
  };
  // A mask with no index is neutral under both operators: "or" with it gives the other mask, not a
  // full one. For singles on two indices, i0 = 1 covers positions 1 and 4 of i0 + 3 i1, and i1 = 0
  // covers 0, 1, 2. So "or" holds 0, 1, 2, 4 and "and" only 1.
  const combine_case cases[] = {
      {"no index on the left, and", sparse_tensor_mask(), single(0, 3, 1), true, {0}, {1}},
      {"no index on the left, or", sparse_tensor_mask(), single(0, 3, 1), false, {0}, {1}},
      {"no index on the right, and", single(0, 3, 2), sparse_tensor_mask(), true, {0}, {2}},
      {"no index on the right, or", single(0, 3, 2), sparse_tensor_mask(), false, {0}, {2}},
      {"two full masks", full(0, 3), full(1, 2), true, {0, 1}, {0, 1, 2, 3, 4, 5}},
      {"single and full on one index", single(0, 3, 1), full(0, 3), true, {0}, {1}},
      {"two singles or", single(0, 3, 1), single(0, 3, 2), false, {0}, {1, 2}},
      {"singles on two indices, or", single(0, 3, 1), single(1, 2, 0), false, {0, 1}, {0, 1, 2, 4}},
      {"singles on two indices, and", single(0, 3, 1), single(1, 2, 0), true, {0, 1}, {1}},
  };
  for (const combine_case &c : cases) {
    SCOPED_TRACE(c.what);
    sparse_tensor_mask r;
    r.combine(c.a, c.b, c.and_op);
    EXPECT_EQ(r.indices(), c.idxs);
    EXPECT_EQ(set_positions(r), c.set);
    EXPECT_EQ(r.card(), c.set.size());
  }
}

// Random masks over random groups of four indices: every combination must hold exactly
// the tuples the definition gives, and list the union of the indices in order.
TEST(SparseTensorMask, CombinationsMatchTheirDefinitionOnRandomMasks) {
  std::mt19937 g(7);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    const size_type n = 1 + g() % 4;
    std::vector<sparse_tensor_mask> ms;
    for (size_type k = 0; k < n; ++k) ms.push_back(random_mask(g));
    // The addresses are taken once ms is complete, since a growing vector would move its masks and
    // leave the pointers dangling.
    std::vector<const sparse_tensor_mask *> l;
    for (const auto &m : ms) l.push_back(&m);

    // The expected group lists each index once, where it first appears: {1, 3} followed by {3, 0}
    // gives {1, 3, 0}. Positions depend on this order.
    index_set uni;
    for (const auto &m : ms)
      for (dim_type i : m.indices())
        if (std::find(uni.begin(), uni.end(), i) == uni.end()) uni.push_back(i);

    sparse_tensor_mask all, two;
    all.combine_all(l);
    const bool and_op = g() % 2;
    two.combine(ms[0], ms[n - 1], and_op);
    ASSERT_EQ(all.indices(), uni);
    // Masks are compared through whole tuples because each one numbers its positions by its own
    // group and order.
    for (const tensor_ranges &x : all_tuples(kRanges)) {
      bool every = true;
      for (const auto &m : ms) every = every && m(size_type(m.pos(x)));
      EXPECT_EQ(all(size_type(all.pos(x))), every);
      const bool a = ms[0](size_type(ms[0].pos(x))), b = ms[n - 1](size_type(ms[n - 1].pos(x)));
      EXPECT_EQ(two(size_type(two.pos(x))), and_op ? a && b : a || b);
    }
    EXPECT_EQ(all.card(), set_positions(all).size());
  }
}

TEST(SparseTensorMask, RenumberSpreadAndPositions) {
  sparse_tensor_mask m({2, 2}, {1, 3});
  m.set(1);
  m.set(2);
  // Index 3 lies above the threshold 2 and becomes 4, while 1 stays. The next renumbering lowers
  // both by one.
  m.renumber_from(2, 1);
  EXPECT_EQ(m.indices(), (index_set{1, 4}));
  m.renumber_from(0, -1);
  EXPECT_EQ(m.indices(), (index_set{0, 3}));

  tensor_strides out;
  // One stride is given per set tuple, in order of position: 7 goes to position 1 and 9 to
  // position 2. Positions that are not set get INT32_MIN.
  m.spread_strides({7, 9}, out);
  EXPECT_EQ(out, (tensor_strides{INT32_MIN, 7, 9, INT32_MIN}));
}

TEST(SparseTensorMask, BrokenPreconditionsRaiseTheInternalError) {
  // The cases are callables so that the error arises inside message_of, not while the table is
  // built. Out-of-range values sit just past the limit: 3 for a range of 3. The case with too many
  // tuples asks for 65536 * 65536 = 2^32 of them, and the wrong count is two strides for three set
  // tuples.
  std::vector<std::pair<const char *, std::function<void()>>> cases = {
      {"full of range 0", [] { full(0, 0); }},
      {"single value out of range", [] { single(0, 3, 3); }},
      {"diagonal of range 0", [] { sparse_tensor_mask m; m.make_diagonal(0, 0, 1); }},
      {"diagonal of one index", [] { sparse_tensor_mask m; m.make_diagonal(3, 1, 1); }},
      {"triangle of 0", [] { sparse_tensor_mask::triangle(0); }},
      {"range 0", [] { sparse_tensor_mask({2, 0}, {0, 1}); }},
      {"repeated index", [] { sparse_tensor_mask({2, 2}, {1, 1}); }},
      {"lists of different lengths", [] { sparse_tensor_mask({2, 2}, {1}); }},
      {"too many tuples", [] { sparse_tensor_mask({65536, 65536}, {0, 1}); }},
      {"spread of the wrong count", [] { tensor_strides o; full(0, 3).spread_strides({0, 1}, o); }},
      {"ranges differ on a shared index",
       [] { sparse_tensor_mask r; r.combine(full(0, 3), sparse_tensor_mask({4, 2}, {0, 1}), true); }},
      {"set beyond the size", [] { full(0, 3).set(3); }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(message_of(c.second), "");
  }
}

TEST(SparseTensorShape, FullShapeIndexTableAndCard) {
  // A shape built from ranges has one full mask per index, so mask numbers equal index numbers and
  // the card is the product 2 * 3 * 4 = 24.
  sparse_tensor_shape s({2, 3, 4});
  EXPECT_EQ(s.ndim(), 3);
  EXPECT_EQ(s.masks().size(), 3u);
  EXPECT_EQ(s.card(), 24u);
  for (dim_type i = 0; i < 3; ++i) {
    EXPECT_EQ(s.index_to_mask_num(i), i);
    EXPECT_EQ(s.position_in_mask(i), 0);
  }
  EXPECT_EQ(s.dim(2), 4u);

  sparse_tensor_shape e;
  e.make_empty({2, 3});
  EXPECT_EQ(e.card(), 0u);
  EXPECT_EQ(e.dim(1), 3u);
  EXPECT_TRUE(e.is_empty());
}

TEST(SparseTensorShape, CombineWith) {
  // Index 2 has no mask on one side and a mask of its own on the other: kept as it is.
  for (bool and_op : {true, false}) {
    SCOPED_TRACE(and_op);
    sparse_tensor_shape a3;
    a3.set_ndim(3);
    a3.push_mask(full(0, 2));
    a3.push_mask(full(1, 3));
    sparse_tensor_shape b3;
    b3.set_ndim(3);
    b3.push_mask(single(2, 4, 1));
    a3.combine_with(b3, and_op);
    ASSERT_EQ(a3.masks().size(), 3u);
    EXPECT_EQ(a3.mask_of_index(2).indices(), (index_set{2}));
    EXPECT_EQ(set_positions(a3.mask_of_index(2)), (positions{1}));
    // 2 * 3 * 1 = 6 under both operators: a missing mask does not count as full under "or", which
    // would give 24.
    EXPECT_EQ(a3.card(), 6u);
  }

  // Linked masks on both sides merge into one mask holding exactly the common tuples.
  sparse_tensor_shape d({3, 3, 2});
  d = sparse_tensor_shape::diagonal(d, {0, 1});
  sparse_tensor_shape t;
  t.set_ndim(3);
  t.push_mask(sparse_tensor_mask::triangle(3));
  t.push_mask(single(2, 2, 1));
  sparse_tensor_shape both = d;
  both.combine_with(t, true);
  sparse_tensor_shape either = d;
  either.combine_with(t, false);
  // The union is taken group by group of linked indices: (diagonal or triangle) on
  // indices 0 and 1, (anything or 1) on index 2.
  for (const tensor_ranges &x : all_tuples({3, 3, 2})) {
    EXPECT_EQ(allows(both, x), allows(d, x) && allows(t, x));
    // The result can hold more than the union of the two shapes: (1, 0, 0) is allowed here, though
    // d needs x[0] == x[1] and t needs x[2] == 1.
    EXPECT_EQ(allows(either, x), x[0] >= x[1]);
  }

  // A combination with no stored tuple empties every other mask too.
  sparse_tensor_shape s({2, 3}), z;
  z.set_ndim(2);
  z.push_mask(sparse_tensor_mask({2}, {0}));
  s.combine_with(z, true);
  EXPECT_EQ(s.card(), 0u);
  // One empty mask already makes the card zero, so each mask is checked. That of index 1 must be
  // empty too, although z has none there.
  for (const sparse_tensor_mask &m : s.masks()) EXPECT_EQ(m.card(), 0u);

  EXPECT_EQ(message_of([] { sparse_tensor_shape({2, 3}).combine_with(sparse_tensor_shape({2, 3, 1}), true); }), "");
  EXPECT_EQ(message_of([] { sparse_tensor_shape({2, 3}).combine_with(sparse_tensor_shape({2, 4}), true); }), "");
}

TEST(SparseTensorShape, RenumberIndices) {
  sparse_tensor_shape s({2, 3});
  s.renumber_indices({1, 0}, false);
  EXPECT_EQ(s.dim(0), 3u);
  EXPECT_EQ(s.dim(1), 2u);

  sparse_tensor_shape t({2, 3});
  // The entry -1 creates an index without a mask, so the shape grows to three and old index 1
  // becomes 2.
  t.renumber_indices({0, dim_type(-1), 1}, false);
  EXPECT_EQ(t.ndim(), 3);
  EXPECT_FALSE(t.index_is_valid(1));
  EXPECT_EQ(t.dim(2), 3u);

  sparse_tensor_shape u({2, 3, 4});
  // With true the list is read from old to new, with false from new to old. The swap above is its
  // own inverse and cannot tell the two apart. This cycle can: read the other way, it would give
  // dim(0) = 4, not 3.
  u.renumber_indices({2, 0, 1}, true);  // old 0 -> 2, old 1 -> 0, old 2 -> 1
  EXPECT_EQ(u.dim(2), 2u);
  EXPECT_EQ(u.dim(0), 3u);
  EXPECT_EQ(u.dim(1), 4u);

  // A list must name each old index exactly once: {0, -1} and {1} each lose one, and {0, 2} names
  // one that does not exist.
  std::vector<std::pair<const char *, index_set>> bad = {
      {"repeated", {0, 0}}, {"incomplete", {0, dim_type(-1)}}, {"out of range", {0, 2}}, {"short", {1}}};
  for (auto &c : bad) {
    SCOPED_TRACE(c.first);
    sparse_tensor_shape v({2, 3});
    EXPECT_EQ(message_of([&] { v.renumber_indices(c.second, false); }), "");
    EXPECT_EQ(v.dim(0), 2u);  // unchanged
    EXPECT_EQ(v.dim(1), 3u);
  }
}

TEST(SparseTensorShape, SlicesDiagonalsAndLetters) {
  sparse_tensor_shape s({3, 2});
  // Slicing a shape keeps the index and leaves one value in its mask, so ndim stays 2 and the card
  // is 1 * 2. sliced_view, by contrast, removes the index.
  sparse_tensor_shape sl = sparse_tensor_shape::sliced(s, {0, 1});
  EXPECT_EQ(sl.ndim(), 2);
  EXPECT_EQ(sl.card(), 2u);
  for (const tensor_ranges &x : all_tuples({3, 2})) EXPECT_EQ(allows(sl, x), x[0] == 1);

  sparse_tensor_shape t({3, 2, 3});
  diagonals_for_letters(t, "i i");
  EXPECT_EQ(t.card(), 6u);
  for (const tensor_ranges &x : all_tuples({3, 2, 3})) EXPECT_EQ(allows(t, x), x[0] == x[2]);

  sparse_tensor_shape u({3, 3, 3});
  diagonals_for_letters(u, "iji");
  EXPECT_EQ(u.card(), 9u);
  sparse_tensor_shape w({3, 3});
  diagonals_for_letters(w, "ab");
  EXPECT_EQ(w.card(), 9u);
  EXPECT_EQ(w.masks().size(), 2u);

  // Cases that change a shape work on a copy x, because s is captured by reference and shared by
  // the others.
  std::vector<std::pair<const char *, std::function<void()>>> bad = {
      {"slice value equal to the range", [&] { sparse_tensor_shape::sliced(s, {0, 3}); }},
      {"slice of a missing index", [&] { sparse_tensor_shape::sliced(s, {2, 0}); }},
      {"diagonal of one index", [&] { sparse_tensor_shape::diagonal(s, {1, 1}); }},
      {"diagonal of unequal ranges", [&] { sparse_tensor_shape::diagonal(s, {0, 1}); }},
      {"letters longer than the indices", [&] { sparse_tensor_shape x({2}); diagonals_for_letters(x, "ii"); }},
      {"dim of an index without mask", [&] { sparse_tensor_shape x = s; x.set_ndim(3); x.dim(2); }},
      {"index beyond the table", [&] { s.index_is_valid(5); }},
      {"table shrunk below a mask's index", [&] { sparse_tensor_shape x = s; x.set_ndim(1); }},
  };
  for (auto &c : bad) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(message_of(c.second), "");
  }
}

TEST(SparseTensorShape, DropInsertAndPrint) {
  sparse_tensor_shape s;
  s.set_ndim(3);
  s.push_mask(full(0, 2));
  s.push_mask(full(2, 5));
  s.drop_unused_indices();
  EXPECT_EQ(s.ndim(), 2);
  EXPECT_EQ(s.dim(1), 5u);

  sparse_tensor_shape t({2, 4});
  // The arguments are the place, the range and the single value allowed. Old index 1 moves up to 2
  // and keeps its range 4.
  t.insert_index(1, 3, 2);
  EXPECT_EQ(t.ndim(), 3);
  EXPECT_EQ(t.dim(0), 2u);
  EXPECT_EQ(t.dim(1), 3u);
  EXPECT_EQ(t.dim(2), 4u);
  for (const tensor_ranges &x : all_tuples({2, 3, 4})) EXPECT_EQ(allows(t, x), x[1] == 2);

  struct print_case {
    tensor_ranges r;
    const char *text;
  };
  for (const print_case &c : {print_case{{3, 4}, "[0..3]x[0..4]"}, print_case{{5}, "[0..5]"}, print_case{{}, ""}}) {
    std::ostringstream o;
    index_ranges_print(c.r, o);
    EXPECT_EQ(o.str(), c.text);
  }
}

TEST(SparseTensorView, DenseStridesAndElementAddress) {
  sparse_tensor_view v({2, 3});
  // Each mask has its own list, with one offset in elements per stored tuple. Index 0 runs
  // fastest, so index 1 advances by 2. An element lies at the view's offset plus one entry from
  // each list.
  EXPECT_EQ(v.strides(), (std::vector<tensor_strides>{{0, 1}, {0, 2, 4}}));
  EXPECT_EQ(v.offset(), 0);
  EXPECT_EQ(v.strides()[0][1] + v.strides()[1][2], 5);  // element (1, 2)
  EXPECT_EQ(v.stored_count(), 6u);
}

TEST(SparseTensorView, SlicesRestrictionsAndFirstStrides) {
  const sparse_tensor_view v({2, 3});
  struct slice_case {
    mask_slice s;
    size_type range;
    stride_type offset;
    tensor_strides strides;
  };
  // The fixed index adds its stride to the offset and disappears: value 1 of index 0 adds 1, value
  // 2 of index 1 adds 4. The index that remains is renumbered to 0 and keeps its strides.
  for (const slice_case &c : {slice_case{{0, 1}, 3, 1, {0, 2, 4}}, slice_case{{1, 2}, 2, 4, {0, 1}}}) {
    SCOPED_TRACE(int(c.s.dim));
    sparse_tensor_view w = sparse_tensor_view::sliced_view(v, c.s);
    EXPECT_EQ(w.ndim(), 1);
    EXPECT_EQ(w.dim(0), c.range);
    EXPECT_EQ(w.offset(), c.offset);
    ASSERT_EQ(w.strides().size(), 1u);
    EXPECT_EQ(w.strides()[0], c.strides);
  }

  const sparse_tensor_view sq({3, 3});
  sparse_tensor_view d = sparse_tensor_view::restricted_view(sq, sparse_tensor_shape::diagonal(sq, {0, 1}));
  ASSERT_EQ(d.masks().size(), 1u);
  EXPECT_EQ(d.masks()[0].card(), 3u);
  // A merged mask has one stride per stored tuple, three and not nine: element (i, i) lies at i +
  // 3 i.
  EXPECT_EQ(d.strides()[0], (tensor_strides{0, 4, 8}));

  sparse_tensor_view z;
  z.push_mask(full(0, 2), {2, 5});
  z.push_mask(full(1, 2), {0, 1});
  // The first stride of each list moves into the offset, which leaves addresses unchanged: the
  // last element is at 5 + 1 = 6 before and at 2 + 3 + 1 = 6 after.
  z.zero_first_strides();
  EXPECT_EQ(z.offset(), 2);
  EXPECT_EQ(z.strides()[0], (tensor_strides{0, 3}));
  EXPECT_EQ(z.strides()[1], (tensor_strides{0, 1}));

  // A slice of a mask that stores nothing: the mask goes without error.
  sparse_tensor_view e({2, 3});
  sparse_tensor_shape es;
  es.make_empty({2, 3});
  sparse_tensor_view ev = sparse_tensor_view::restricted_view(e, es);
  sparse_tensor_view evs = sparse_tensor_view::sliced_view(ev, {0, 1});
  EXPECT_EQ(evs.ndim(), 1);
  EXPECT_EQ(evs.stored_count(), 0u);

  // A mask of two indices sliced on one of them shrinks to the other.
  sparse_tensor_view dd = sparse_tensor_view::sliced_view(d, {1, 2});
  EXPECT_EQ(dd.ndim(), 1);
  // Only (2, 2) has index 1 at 2, and its stride 8 goes into the offset. The mask left on index 0
  // holds value 2 alone.
  EXPECT_EQ(dd.offset(), 8);
  EXPECT_EQ(set_positions(dd.masks()[0]), (positions{2}));

  EXPECT_EQ(message_of([&] { sparse_tensor_view x({2, 3}); x.drop_mask(0); }), "");
  EXPECT_EQ(message_of([&] { sparse_tensor_view::sliced_view(v, {1, 3}); }), "");
  EXPECT_EQ(message_of([&] { sparse_tensor_view x; x.push_mask(full(0, 2), {0}); }), "");
}

// Derived views address the same values as the tensor they come from, tuple for tuple.
TEST(SparseTensorView, DerivedViewsAddressTheirTensorsValues) {
  dense_tensor t({3, 2, 3});
  // Each element holds its own position, so a wrong address shows up as a wrong value.
  for (std::size_t i = 0; i < t.v.size(); ++i) t.v[i] = double(i);
  const sparse_tensor_view v = t.view();

  // Works out an address from the view's offset, masks and strides alone. The result is null as
  // soon as one mask does not store the tuple.
  auto address = [](const sparse_tensor_view &w, const tensor_ranges &x) -> const double * {
    stride_type off = w.offset();
    for (size_type mi = 0; mi < w.masks().size(); ++mi) {
      const sparse_tensor_mask &m = w.masks()[mi];
      stride_type p = m.pos(x);
      if (!m(size_type(p))) return nullptr;
      // Strides are listed for set tuples only, so the entry is found by counting the set bits
      // before p. On the diagonal of range 3, tuple (1, 1) is at position 4, has one set bit
      // before it and takes entry 1.
      off += w.strides()[mi][size_type(std::count(m.bitmask().begin(), m.bitmask().begin() + p, true))];
    }
    return *w.base() + off;
  };

  // Slice index 1 at 1: w(a, b) = t(a, 1, b).
  sparse_tensor_view s = sparse_tensor_view::sliced_view(v, {1, 1});
  // No null check is needed: slicing a dense view leaves every remaining tuple stored.
  for (const tensor_ranges &x : all_tuples({3, 3})) EXPECT_EQ(*address(s, x), t.at({x[0], 1, x[1]}));
  // Diagonal of indices 0 and 2, then slice index 0 at 2: w(b) = t(2, b, 2).
  sparse_tensor_view d = sparse_tensor_view::restricted_view(v, sparse_tensor_shape::diagonal(v, {0, 2}));
  for (const tensor_ranges &x : all_tuples({3, 2, 3})) {
    const double *a = address(d, x);
    if (x[0] == x[2])
      EXPECT_EQ(*a, t.at(x));
    else
      EXPECT_EQ(a, nullptr);
  }
  sparse_tensor_view ds = sparse_tensor_view::sliced_view(d, {0, 2});
  // Old indices 1 and 2 are now 0 and 1. Fixing index 0 at 2 also fixes the index linked to it, so
  // only tuples with x[1] == 2 are stored.
  for (const tensor_ranges &x : all_tuples({2, 3})) {
    const double *a = address(ds, x);
    if (x[1] == 2)
      EXPECT_EQ(*a, t.at({2, x[0], 2}));
    else
      EXPECT_EQ(a, nullptr);
  }
}
