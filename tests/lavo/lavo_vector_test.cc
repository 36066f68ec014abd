// Sparse vectors: element writes and reads, range checks, resizing, swaps
// and conversions between the two sparse types.
#include <gtest/gtest.h>

#include <complex>
#include <map>
#include <random>

#include "lavo/lavo_kernels.h"
#include "lavo_test_util.h"

using namespace lavo;
using lavo_test::expect_lavo_error;
using cplx = std::complex<double>;

namespace {

template <typename V> std::vector<std::pair<size_type, typename V::value_type>> entries(const V &v) {
  std::vector<std::pair<size_type, typename V::value_type>> out;
  for (auto it = v.begin(); it != v.end(); ++it) out.emplace_back(it.index(), it.value());
  return out;
}

template <typename V> class sparse_vector_test : public ::testing::Test {};
using sparse_types = ::testing::Types<wsvector<double>, rsvector<double>, wsvector<cplx>, rsvector<cplx>>;
TYPED_TEST_SUITE(sparse_vector_test, sparse_types);

TYPED_TEST(sparse_vector_test, zero_write_erases_and_absent_reads_zero) {
  using T = typename TypeParam::value_type;
  TypeParam v(10);
  v.write_element(3, T(2));
  v.write_element(7, T(5));
  EXPECT_EQ(v.nnz(), 2u);
  v.write_element(3, T(0));
  EXPECT_EQ(v.nnz(), 1u);
  EXPECT_EQ(v.read_element(3), T(0));
  // Writing 0 where nothing is stored is a no-op, not an error.
  v.write_element(4, T(0));
  EXPECT_EQ(v.nnz(), 1u);
  EXPECT_EQ(v.read_element(7), T(5));
}

TYPED_TEST(sparse_vector_test, index_equal_to_size_is_out_of_range) {
  using T = typename TypeParam::value_type;
  TypeParam v(4);
  v.write_element(1, T(1));
  expect_lavo_error([&] { v.write_element(4, T(1)); }, "out of range");
  expect_lavo_error([&] { (void)v.read_element(4); }, "out of range");
  EXPECT_EQ(v.nnz(), 1u);
}

TYPED_TEST(sparse_vector_test, adding_through_reference_cancels_entry) {
  using T = typename TypeParam::value_type;
  TypeParam v(5);
  v[2] = T(3);
  v[2] += T(-3);
  EXPECT_EQ(v.nnz(), 0u);
  v[1] += T(2);
  v[1] += T(2);
  EXPECT_EQ(v.read_element(1), T(4));
}

TEST(sparse_vector, complex_value_with_zero_real_part_is_stored) {
  wsvector<cplx> w(3);
  rsvector<cplx> r(3);
  w.write_element(1, cplx(0, 1));
  r.write_element(1, cplx(0, 1));
  EXPECT_EQ(w.nnz(), 1u);
  EXPECT_EQ(r.nnz(), 1u);
}

TEST(wsvector, shrinking_drops_tail_and_growing_does_not_restore_it) {
  wsvector<double> v(10);
  for (size_type i = 0; i < 10; ++i) v.write_element(i, double(i + 1));
  v.resize(5);
  EXPECT_EQ(v.size(), 5u);
  EXPECT_EQ(v.nnz(), 5u);
  v.resize(10);
  EXPECT_EQ(v.nnz(), 5u);
  EXPECT_EQ(v.read_element(7), 0.0);
  EXPECT_EQ(v.read_element(4), 5.0);
}

TEST(rsvector, out_of_order_writes_are_kept_sorted) {
  rsvector<double> v(10);
  v.write_element(7, 7.0);
  v.write_element(2, 2.0);
  v.write_element(5, 5.0);
  auto e = entries(v);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].first, 2u);
  EXPECT_EQ(e[1].first, 5u);
  EXPECT_EQ(e[2].first, 7u);
  v.write_element(5, 0.0);
  EXPECT_EQ(entries(v).size(), 2u);
}

TEST(rsvector, swap_indices_cases) {
  struct swap_case {
    std::vector<std::pair<size_type, double>> before;
    size_type i, j;
    std::vector<std::pair<size_type, double>> after;
  };
  const swap_case cases[] = {
      {{{2, 1.0}}, 2, 6, {{6, 1.0}}},
      {{{2, 1.0}, {4, 4.0}, {8, 8.0}}, 6, 2, {{4, 4.0}, {6, 1.0}, {8, 8.0}}},
      {{{1, 1.0}, {3, 3.0}, {6, 6.0}}, 0, 6, {{0, 6.0}, {1, 1.0}, {3, 3.0}}},
      {{{1, 1.0}, {6, 6.0}}, 1, 6, {{1, 6.0}, {6, 1.0}}},
      {{{1, 1.0}}, 3, 5, {{1, 1.0}}},
      {{{1, 1.0}}, 1, 1, {{1, 1.0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.i << " <-> " << c.j);
    rsvector<double> v(10);
    for (auto &e : c.before) v.write_element(e.first, e.second);
    v.swap_indices(c.i, c.j);
    EXPECT_EQ(entries(v), c.after);
  }
}

TEST(sparse_conversion, wsvector_to_rsvector_drops_stored_zeros) {
  wsvector<double> w(6);
  w.write_element(1, 2.0);
  w.write_element(4, 3.0);
  scale(w, 0.0);
  EXPECT_EQ(w.nnz(), 2u); // scaling keeps stored zeros
  rsvector<double> r(6);
  copy(w, r);
  EXPECT_EQ(r.nnz(), 0u);

  w.write_element(3, 1.5);
  wsvector<double> w2(6);
  copy(w, w2); // a whole wsvector copies its map, stored zeros included
  EXPECT_EQ(w2.nnz(), 3u);
  rsvector<double> r2(5);
  expect_lavo_error([&] { copy(w, r2); }, "dimensions mismatch");
}

TEST(sparse_conversion, any_sparse_into_wsvector_and_dense) {
  rsvector<cplx> r(4);
  r.write_element(3, cplx(1, 2));
  r.write_element(0, cplx(-1, 0));
  wsvector<cplx> w(4);
  w.write_element(2, cplx(9, 9));
  copy(r, w);
  EXPECT_EQ(entries(w), entries(r));
  std::vector<cplx> d(4, cplx(7, 7));
  copy(r, d);
  EXPECT_EQ(d, (std::vector<cplx>{cplx(-1, 0), 0, 0, cplx(1, 2)}));
  std::vector<double> dd{0, 2, 0, -3};
  wsvector<double> wd(4);
  copy(dd, wd);
  EXPECT_EQ(wd.nnz(), 2u);
  EXPECT_EQ(wd.read_element(3), -3.0);
}

// The map under wsvector: it must behave as an ordered map whose values stay
// where they are, whatever the form its storage has taken.

std::vector<std::pair<size_type, double>> entries(const std::map<size_type, double> &m) {
  return std::vector<std::pair<size_type, double>>(m.begin(), m.end());
}

struct ws_scenario {
  const char *name;
  size_type size, ops;
  unsigned seed;
  bool filled_in_order; ///< starts from a reserved map filled in increasing order
};

TEST(wsvector_map, random_writes_adds_and_shrinks_match_an_ordered_map) {
  const ws_scenario cases[] = {
      {"one short block", 40, 3000, 1, false},
      {"many blocks", 6000, 60000, 2, false},
      {"filled in order first", 500, 6000, 3, true},
      {"filled in order, many blocks", 3000, 20000, 4, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 gen(c.seed);
    std::uniform_int_distribution<size_type> idx(0, c.size - 1);
    std::uniform_int_distribution<int> op(0, 99), val(-3, 3);
    wsvector<double> w(c.size);
    std::map<size_type, double> ref;
    if (c.filled_in_order) {
      w.base().reserve(c.size / 2);
      for (size_type i = 0; i < c.size; i += 2) {
        w.base().emplace_hint(w.base().end(), i, 1.0 + i);
        ref[i] = 1.0 + i;
      }
    }
    for (size_type k = 0; k < c.ops; ++k) {
      const size_type i = idx(gen);
      const double v = val(gen); // small integers: sums cancel often
      const int o = op(gen);
      if (o < 40) {
        w.write_element(i, v);
        if (v == 0)
          ref.erase(i);
        else
          ref[i] = v;
      } else if (o < 75) {
        w[i] += v;
        const double s = (ref.count(i) ? ref[i] : 0.0) + v;
        if (s == 0)
          ref.erase(i);
        else
          ref[i] = s;
      } else if (o < 85) {
        w.sup(i);
        ref.erase(i);
      } else if (o < 99) {
        ASSERT_EQ(w.read_element(i), ref.count(i) ? ref[i] : 0.0) << i;
      } else {
        w.resize(i);
        w.resize(c.size);
        ref.erase(ref.lower_bound(i), ref.end());
      }
      if (k % 1000 == 999) {
        ASSERT_EQ(entries(w), entries(ref)) << "after " << k + 1 << " operations";
        ASSERT_EQ(w.nnz(), ref.size());
      }
    }
    EXPECT_EQ(entries(w), entries(ref));
  }
}

TEST(wsvector_map, references_and_iterators_survive_writes_elsewhere) {
  // Every 50th index is held; other indices are written and erased around them.
  struct form_case {
    const char *name;
    size_type held;
    bool filled_in_order;
  };
  const form_case cases[] = {{"slots", 200, false}, {"compact", 100, true}, {"large, in order", 400, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const size_type n = 50 * c.held;
    wsvector<double> w(n);
    std::vector<size_type> order(c.held);
    for (size_type k = 0; k < c.held; ++k) order[k] = 50 * k;
    std::mt19937 gen(7);
    if (c.filled_in_order) {
      w.base().reserve(c.held);
      for (size_type i : order) w.base().emplace_hint(w.base().end(), i, 1.0 + i);
    } else {
      std::shuffle(order.begin(), order.end(), gen);
      for (size_type i : order) w.write_element(i, 1.0 + i);
    }
    std::vector<double *> refs;
    std::vector<wsvector<double>::map_type::iterator> its;
    for (size_type k = 0; k < c.held; ++k) {
      refs.push_back(w.base().find_value(50 * k));
      its.push_back(w.base().find(50 * k));
    }
    std::uniform_int_distribution<size_type> idx(0, n - 1);
    for (int k = 0; k < 6000; ++k) {
      size_type i = idx(gen);
      if (i % 50 == 0) ++i;
      if (k % 3 == 2)
        w.write_element(i, 0.0);
      else
        w.write_element(i, -1.0 - k);
    }
    const auto all = entries(w);
    for (size_type k = 0; k < c.held; ++k) {
      const size_type i = 50 * k;
      ASSERT_EQ(*refs[k], 1.0 + i) << i;
      *refs[k] = 0.5 + i;
      ASSERT_EQ(w.read_element(i), 0.5 + i) << i;
      ASSERT_EQ(its[k]->first, i);
      ASSERT_EQ(&its[k]->second, refs[k]);
      // The iterator steps to the entry that follows i now.
      auto next = its[k];
      ++next;
      const auto after = std::upper_bound(all.begin(), all.end(), std::make_pair(i, 1e300));
      if (after == all.end())
        EXPECT_TRUE(next == w.base().end());
      else
        EXPECT_EQ(next->first, after->first) << i;
    }
    // Erasing through an iterator gives the following entry.
    auto it = w.base().find(50);
    const size_type following = std::next(std::find_if(all.begin(), all.end(), [](auto &e) { return e.first == 50; }))->first;
    it = w.base().erase(it);
    EXPECT_EQ(it->first, following);
    EXPECT_EQ(w.read_element(50), 0.0);
    EXPECT_EQ(*refs[0], 0.5);
  }
}

TEST(wsvector_map, in_order_fill_then_writes_anywhere_keep_values_in_place) {
  wsvector<cplx> w(200);
  w.base().reserve(10);
  for (size_type k = 0; k < 10; ++k) w.base().emplace_hint(w.base().end(), 10 * k, cplx(k, 1));
  std::map<size_type, cplx> ref;
  std::map<size_type, cplx *> held;
  for (size_type k = 0; k < 10; ++k) {
    ref[10 * k] = cplx(k, 1);
    held[10 * k] = w.base().find_value(10 * k);
  }
  auto check = [&](const char *step) {
    SCOPED_TRACE(step);
    std::vector<std::pair<size_type, cplx>> want(ref.begin(), ref.end());
    EXPECT_EQ(entries(w), want);
    for (auto &h : held) EXPECT_EQ(*h.second, ref[h.first]) << h.first;
  };
  // Each step is one way the in-order form ends or survives.
  w.write_element(90, 0.0);
  ref.erase(90);
  held.erase(90);
  check("erase the last entry");
  w.write_element(95, cplx(0, 2));
  ref[95] = cplx(0, 2);
  check("append into the room it left");
  w.write_element(45, cplx(4, 5));
  ref[45] = cplx(4, 5);
  check("insert in the middle");
  w[0] += cplx(0, -1);
  ref.erase(0);
  held.erase(0);
  check("cancel the first entry");
  for (size_type i = 100; i < 200; i += 3) {
    w.write_element(i, cplx(double(i), 0));
    ref[i] = cplx(double(i), 0);
  }
  check("grow far past the reserved room");
}

// assign_sorted replaces what the map held by the given entries (zeros stored as given),
// short lists in the compact form, long ones across several blocks; later writes
// anywhere behave as on a map filled entry by entry.
TEST(wsvector_map, assign_sorted_replaces_the_entries_and_later_writes_behave) {
  for (size_type n : {size_type(0), size_type(1), size_type(7), ws_map<double>::block_max,
                      ws_map<double>::block_max + 1, size_type(1000)}) {
    SCOPED_TRACE(n);
    wsvector<double> w(4 * n + 10);
    w.write_element(3, 1.0);  // replaced, not kept
    std::vector<size_type> idx(n);
    std::vector<float> val(n);  // converted on the way in
    std::map<size_type, double> ref;
    for (size_type k = 0; k < n; ++k) {
      idx[k] = 4 * k + 1;
      val[k] = k % 5 == 2 ? 0.0f : float(k) + 0.5f;
      ref[idx[k]] = val[k];
    }
    w.assign_sorted(idx.data(), val.data(), n);
    EXPECT_EQ(w.nnz(), n);
    EXPECT_EQ(entries(w), (std::vector<std::pair<size_type, double>>(ref.begin(), ref.end())));
    const double *first = n ? w.base().find_value(1) : nullptr;
    w.write_element(2, 9.0);  // before the last entry: the compact form ends
    ref[2] = 9.0;
    w.add_element(4 * n + 9, -1.0);  // past the end
    ref[4 * n + 9] = -1.0;
    if (n > 3) {
      w.add_element(idx[3], -double(val[3]));  // cancels: erased
      ref.erase(idx[3]);
    }
    EXPECT_EQ(entries(w), (std::vector<std::pair<size_type, double>>(ref.begin(), ref.end())));
    if (first) {
      EXPECT_EQ(first, w.base().find_value(1));  // values stay where they are
    }
  }
  wsvector<cplx> c(5);
  const size_type idx[] = {0, 4};
  const double val[] = {2.0, -1.0};
  c.assign_sorted(idx, val, 2);
  EXPECT_EQ(entries(c), (std::vector<std::pair<size_type, cplx>>{{0, cplx(2, 0)}, {4, cplx(-1, 0)}}));
  const size_type beyond[] = {1, 5};
  expect_lavo_error([&] { c.assign_sorted(beyond, val, 2); }, "out of range");
}

// add_sorted_columns: empty short columns share one allocation, a column holding entries
// adds to them, a long one fills alone; the shared room outlives the matrix in a column
// taken out of it, and later writes anywhere behave as on a column filled entry by entry.
TEST(wsvector_map, sorted_columns_share_their_room_and_outlive_the_matrix) {
  const size_type nr = 600, L = ws_map<double>::block_max + 3;
  // Columns: 0 empty, 1 and 3 short, 2 holding entries, 4 long.
  std::vector<size_type> jc{0, 0, 3, 5, 6, 6 + L}, ir{1, 4, 9, 4, 7, 5};
  std::vector<double> pr{1.5, 0.0, -2.0, 3.0, 4.0, 8.0};
  for (size_type k = 0; k < L; ++k) {
    ir.push_back(2 * k + 1);
    pr.push_back(double(k) + 0.25);
  }
  std::vector<std::map<size_type, double>> ref(5);
  wsvector<double> kept;
  {
    col_matrix<wsvector<double>> m(nr, 5);
    m.col(2).write_element(4, 1.0);
    m.col(2).write_element(8, 5.0);
    ref[2] = {{4, 1.0}, {8, 5.0}};
    add_sorted_columns(m, jc.data(), ir.data(), pr.data(), [](double x) { return x; });
    for (size_type c = 0; c < 5; ++c)
      for (size_type p = jc[c]; p < jc[c + 1]; ++p)
        if (c != 2 || pr[p] != 0) ref[c][ir[p]] += pr[p];
    ref[2][4] = 1.0 + 3.0;  // added to the entry held
    for (size_type c = 0; c < 5; ++c) EXPECT_EQ(entries(m.col(c)), entries(ref[c])) << c;
    EXPECT_EQ(m.col(1).nnz(), 3u);  // the stored zero is kept, as assign_sorted keeps it

    col_matrix<wsvector<double>> copy(m);
    kept.swap(m.col(1));
    m.col(3).write_element(0, 6.0);  // before the first entry: the compact form ends
    ref[3][0] = 6.0;
    EXPECT_EQ(entries(m.col(3)), entries(ref[3]));
    EXPECT_EQ(entries(copy.col(3)), (std::vector<std::pair<size_type, double>>{{5, 8.0}}));
    m.col(4).clear();
    const size_type beyond[] = {0, 1, 1, 1, 1, 1 + 1};
    const size_type rows[] = {nr};
    expect_lavo_error([&] { add_sorted_columns(m, beyond, rows, pr.data(), [](double x) { return x; }); },
                      "out of range");
    EXPECT_EQ(entries(m.col(3)), entries(ref[3]));  // unchanged by the refused call
  }
  // The matrix and its copy are gone; the column taken out still reads and writes.
  EXPECT_EQ(entries(kept), entries(ref[1]));
  kept.write_element(2, 7.0);
  kept.add_element(1, -1.5);
  ref[1][2] = 7.0;
  ref[1].erase(1);
  EXPECT_EQ(entries(kept), entries(ref[1]));

  // Complex columns take the values through the conversion given.
  col_matrix<wsvector<cplx>> z(nr, 2);
  const size_type zjc[] = {0, 2, 3}, zir[] = {3, 5, 0};
  const double zpr[] = {1.0, -2.0, 4.0};
  add_sorted_columns(z, zjc, zir, zpr, [](double x) { return cplx(0, x); });
  EXPECT_EQ(entries(z.col(0)), (std::vector<std::pair<size_type, cplx>>{{3, cplx(0, 1)}, {5, cplx(0, -2)}}));
  EXPECT_EQ(entries(z.col(1)), (std::vector<std::pair<size_type, cplx>>{{0, cplx(0, 4)}}));
}

TEST(wsvector_map, copies_moves_and_swaps_keep_entries_apart) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<size_type> idx(0, 4999);
  wsvector<double> big(5000), small(10);
  for (int k = 0; k < 1500; ++k) big.write_element(idx(gen), 1.0 + k);
  small.write_element(3, 3.0);
  small.write_element(7, 7.0);
  const auto big_entries = entries(big);

  wsvector<double> c(big);
  EXPECT_EQ(entries(c), big_entries);
  c.write_element(big_entries[5].first, -1.0);
  c.write_element(4999, 0.0);
  c.write_element(1, 42.0);
  EXPECT_EQ(entries(big), big_entries);
  wsvector<double> d(1);
  d = big;
  EXPECT_EQ(d.size(), 5000u);
  EXPECT_EQ(entries(d), big_entries);
  d = small;
  EXPECT_EQ(d.size(), 10u);
  EXPECT_EQ(entries(d), entries(small));

  double *in_big = big.base().find_value(big_entries[0].first);
  double *in_small = small.base().find_value(7);
  big.swap(small);
  EXPECT_EQ(big.size(), 10u);
  EXPECT_EQ(entries(small), big_entries);
  *in_small = 70.0;
  EXPECT_EQ(big.read_element(7), 70.0);
  wsvector<double> moved(std::move(small));
  *in_big = -5.0;
  EXPECT_EQ(moved.read_element(big_entries[0].first), -5.0);

  // Emptied and refilled many times, the freed room serves again correctly.
  std::map<size_type, double> ref;
  for (int round = 0; round < 4; ++round) {
    for (auto &e : entries(moved)) moved.write_element(e.first, 0.0);
    EXPECT_EQ(moved.nnz(), 0u);
    EXPECT_TRUE(moved.begin() == moved.end());
    ref.clear();
    for (int k = 0; k < 800; ++k) {
      const size_type i = idx(gen);
      moved.write_element(i, double(round * 1000 + k + 1));
      ref[i] = double(round * 1000 + k + 1);
    }
    EXPECT_EQ(entries(moved), entries(ref));
  }
  moved.clear();
  EXPECT_EQ(moved.nnz(), 0u);
  EXPECT_EQ(moved.size(), 5000u);
  moved.write_element(4, 4.0);
  EXPECT_EQ(entries(moved), (std::vector<std::pair<size_type, double>>{{4, 4.0}}));
}

// Random writes, erasures, copies, moves and swaps between two columns of
// different sizes, each starting in one storage form, checked against ordered
// maps: the free slots and the never used room follow the map through every
// form change, the entries and sizes travel together, and the values that
// stay stored stay where they are.
enum class start_form {
  empty,
  reserved_in_order, ///< reserve() then filled in increasing order (compact)
  sorted_short,      ///< assign_sorted of a short list (compact)
  shared_short,      ///< a short column of add_sorted_columns, taken out of its matrix
  reserved_long,     ///< reserve() past one block, filled in order
  emptied_compact,   ///< compact, then every entry erased from the last
  compact_with_room, ///< reserved for more than it got, then erased in the middle
};

struct form_walk_case {
  const char *name;
  start_form form;
  size_type size, ops;
  unsigned seed;
};

template <typename T> struct held_column {
  wsvector<T> w;
  std::map<size_type, T> ref;
  std::map<size_type, T *> held; ///< stored values whose address must not change
  size_type size;                ///< the size w must have
  explicit held_column(size_type n) : w(n), size(n) {}
};

template <typename T> T value_of(int k) {
  if constexpr (std::is_same_v<T, double>)
    return double(k);
  else
    return T(k, 1 - k);
}

template <typename T> void start_in_form(held_column<T> &c, start_form form, size_type n) {
  const size_type step = 3, count = form == start_form::reserved_long ? n / step : std::min<size_type>(n / step, 40);
  std::vector<size_type> idx;
  std::vector<T> val;
  for (size_type k = 0; k < count; ++k) {
    idx.push_back(step * k + 1);
    val.push_back(value_of<T>(int(k) + 2));
  }
  switch (form) {
  case start_form::empty:
    return;
  case start_form::reserved_in_order:
  case start_form::reserved_long:
  case start_form::emptied_compact:
  case start_form::compact_with_room:
    c.w.base().reserve(form == start_form::compact_with_room ? 2 * count : count);
    for (size_type k = 0; k < count; ++k) c.w.base().emplace_hint(c.w.base().end(), idx[k], val[k]);
    break;
  case start_form::sorted_short:
    c.w.assign_sorted(idx.data(), val.data(), count);
    break;
  case start_form::shared_short: {
    col_matrix<wsvector<T>> m(n, 3);
    const size_type jc[] = {0, 1, 1 + count, 2 + count};
    std::vector<size_type> ir{0};
    ir.insert(ir.end(), idx.begin(), idx.end());
    ir.push_back(n - 1);
    std::vector<T> pr{value_of<T>(-1)};
    pr.insert(pr.end(), val.begin(), val.end());
    pr.push_back(value_of<T>(-2));
    add_sorted_columns(m, jc, ir.data(), pr.data(), [](const T &x) { return x; });
    c.w.swap(m.col(1));
    c.w.resize(n);
    break;
  }
  }
  for (size_type k = 0; k < count; ++k) c.ref[idx[k]] = val[k];
  if (form == start_form::emptied_compact) {
    for (size_type k = count; k-- > 0;) c.w.write_element(idx[k], T(0));
    c.ref.clear();
  }
  if (form == start_form::compact_with_room && count > 2) {
    c.w.write_element(idx[count / 2], T(0));
    c.ref.erase(idx[count / 2]);
  }
  for (auto &e : c.ref) c.held[e.first] = c.w.base().find_value(e.first);
}

template <typename T> void check_column(const held_column<T> &c, const char *which) {
  SCOPED_TRACE(which);
  ASSERT_EQ(entries(c.w), (std::vector<std::pair<size_type, T>>(c.ref.begin(), c.ref.end())));
  ASSERT_EQ(c.w.nnz(), c.ref.size());
  ASSERT_EQ(c.w.size(), c.size);
  for (auto &h : c.held) {
    ASSERT_EQ(c.w.base().find_value(h.first), h.second) << h.first;
    ASSERT_EQ(*h.second, c.ref.at(h.first)) << h.first;
  }
}

template <typename T> void walk_through_forms(const form_walk_case &fc) {
  SCOPED_TRACE(fc.name);
  std::mt19937 gen(fc.seed);
  held_column<T> a(fc.size), b(fc.size + 7);
  start_in_form(a, fc.form, fc.size);
  start_in_form(b, fc.form, fc.size + 7);
  check_column(a, "a at the start");
  check_column(b, "b at the start");
  std::uniform_int_distribution<size_type> idx(0, fc.size - 1);
  std::uniform_int_distribution<int> op(0, 999), val(-2, 2);
  for (size_type k = 0; k < fc.ops; ++k) {
    held_column<T> &c = op(gen) < 500 ? a : b;
    const size_type i = idx(gen);
    const int o = op(gen);
    if (o < 450) {
      const T v = value_of<T>(val(gen));
      c.w.write_element(i, v);
      if (v == T(0)) {
        c.ref.erase(i);
        c.held.erase(i);
      } else {
        c.ref[i] = v;
        if (c.held.size() < 64) c.held.emplace(i, c.w.base().find_value(i)); // a held one must not move
      }
    } else if (o < 750) {
      const T v = value_of<T>(val(gen));
      c.w.add_element(i, v);
      const T s = (c.ref.count(i) ? c.ref[i] : T(0)) + v;
      if (s == T(0)) {
        c.ref.erase(i);
        c.held.erase(i);
      } else {
        c.ref[i] = s;
      }
    } else if (o < 960) {
      c.w.sup(i);
      c.ref.erase(i);
      c.held.erase(i);
    } else if (o < 970) {
      // Entries, sizes and held values change hands.
      a.w.swap(b.w);
      std::swap(a.ref, b.ref);
      std::swap(a.held, b.held);
      std::swap(a.size, b.size);
    } else if (o < 980) {
      // Exchanged by moves: values stay where they are, sizes go along.
      wsvector<T> t(std::move(a.w));
      a.w = std::move(b.w);
      b.w = std::move(t);
      std::swap(a.ref, b.ref);
      std::swap(a.held, b.held);
      std::swap(a.size, b.size);
    } else if (o < 988) {
      held_column<T> &d = &c == &a ? b : a;
      d.w = c.w;
      d.ref = c.ref;
      d.size = c.size;
      d.held.clear();
      for (auto &e : d.ref)
        if (d.held.size() < 64) d.held[e.first] = d.w.base().find_value(e.first);
    } else if (o < 992) {
      c.w.clear();
      c.ref.clear();
      c.held.clear();
    } else {
      const size_type n = c.w.size();
      c.w.resize(i);
      c.w.resize(n);
      c.ref.erase(c.ref.lower_bound(i), c.ref.end());
      c.held.erase(c.held.lower_bound(i), c.held.end());
    }
    if (k % 97 == 0) {
      check_column(a, "a");
      check_column(b, "b");
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  check_column(a, "a at the end");
  check_column(b, "b at the end");
}

TEST(wsvector_map, slot_state_follows_the_map_through_forms_copies_moves_and_swaps) {
  const form_walk_case cases[] = {
      {"empty, one block", start_form::empty, 60, 4000, 21},
      {"empty, many blocks", start_form::empty, 3000, 30000, 22},
      {"reserved, filled in order", start_form::reserved_in_order, 150, 6000, 23},
      {"sorted short fill", start_form::sorted_short, 150, 6000, 24},
      {"shared short column", start_form::shared_short, 150, 6000, 25},
      {"reserved past one block", start_form::reserved_long, 1500, 20000, 26},
      {"emptied compact block", start_form::emptied_compact, 150, 6000, 27},
      {"compact block with room, erased inside", start_form::compact_with_room, 150, 6000, 28},
  };
  for (const auto &c : cases) {
    walk_through_forms<double>(c);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (const auto &c : {cases[3], cases[4], cases[7]}) {
    walk_through_forms<cplx>(c);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A short column of a shared block: turned into slots, emptied and refilled
// from its own room while the other columns of the block keep theirs.
TEST(wsvector_map, shared_columns_turned_to_slots_keep_apart) {
  const size_type nr = 100, nc = 6;
  std::vector<size_type> jc{0}, ir;
  std::vector<double> pr;
  std::vector<std::map<size_type, double>> ref(nc);
  for (size_type c = 0; c < nc; ++c) {
    for (size_type r = c; r < nr; r += 7 + c) {
      ir.push_back(r);
      pr.push_back(1.0 + r + 100.0 * c);
      ref[c][r] = 1.0 + r + 100.0 * c;
    }
    jc.push_back(size_type(ir.size()));
  }
  col_matrix<wsvector<double>> m(nr, nc);
  add_sorted_columns(m, jc.data(), ir.data(), pr.data(), [](double x) { return x; });
  std::mt19937 gen(5);
  std::uniform_int_distribution<size_type> row(0, nr - 1);
  // Each column in turn: values written between the stored ones, then all erased in
  // random order and rewritten; every column is checked after each other's turn.
  for (size_type c = 0; c < nc; c += 2) {
    wsvector<double> &w = m.col(c);
    for (int k = 0; k < 40; ++k) {
      const size_type r = row(gen);
      w.write_element(r, -1.0 - k);
      ref[c][r] = -1.0 - k;
    }
    std::vector<size_type> order;
    for (auto &e : ref[c]) order.push_back(e.first);
    std::shuffle(order.begin(), order.end(), gen);
    for (size_type r : order) w.sup(r);
    ref[c].clear();
    EXPECT_EQ(w.nnz(), 0u);
    for (int k = 0; k < 60; ++k) {
      const size_type r = row(gen);
      w.add_element(r, 0.5);
      ref[c][r] += 0.5;
    }
    for (size_type d = 0; d < nc; ++d) ASSERT_EQ(entries(m.col(d)), entries(ref[d])) << c << " " << d;
  }
  col_matrix<wsvector<double>> copy(m);
  m.clear();
  for (size_type d = 0; d < nc; ++d) EXPECT_EQ(entries(copy.col(d)), entries(ref[d])) << d;
}

} // namespace
