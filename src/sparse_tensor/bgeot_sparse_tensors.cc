/*
 * Describes which index tuples of a tensor may be nonzero, and where their values are stored. A
 * mask is a bit table over the tuples of a few indices; a shape is a list of masks over disjoint
 * indices plus a table from index to mask; a view adds one stride list per mask, a base pointer
 * reference and an offset. Combining two shapes first groups the masks linked by shared indices,
 * then merges each group by walking the union of its indices. Restricting a view does this against
 * another shape and sums the old strides for each tuple still allowed; slices build on that. Code
 * that edits masks directly must then rebuild the index table and reset the cached cardinality.
 */
#include "sparse_tensor/bgeot_sparse_tensors.h"

#include <algorithm>
#include <climits>
#include <ostream>

#include "core/dal_bit_vector.h"

namespace bgeot {

void sparse_tensor_internal_error(const char *file, int line) {
  lavo::throw_library_error(file, line, "");
}

// ---------------------------------------------------------------------------------------
// ranges_counter

ranges_counter::ranges_counter(const tensor_ranges &r) : r_(r), cnt_(r.size(), 0), finished_(r.empty()) {
  // A zero range leaves no tuple to visit, so the counter starts finished, as it does for an empty
  // range list.
  for (size_type x : r_)
    if (x == 0) finished_ = true;
}

// Counts with the first index fastest: ranges {2,3} give (0,0), (1,0), (0,1), (1,1) and so on.
// Mask strides grow in the same order, so the n-th step is position n of a mask with these ranges.
// After the last tuple the counters are back at zero and only finished_ tells the end.
ranges_counter &ranges_counter::operator++() {
  for (size_type j = 0; j < r_.size(); ++j) {
    if (++cnt_[j] < r_[j]) return *this;
    cnt_[j] = 0;
  }
  finished_ = true;
  return *this;
}

// ---------------------------------------------------------------------------------------
// Masks

namespace {

// Walks every tuple of the union of the lists' indices (out's own index list), testing
// each list's bit as soon as all its indices are placed, so that with AND a clear bit
// prunes the walk below it. Sets out's bit of every accepted tuple.
class index_list_walker {
public:
  index_list_walker(const std::vector<const sparse_tensor_mask *> &lists, sparse_tensor_mask &out, bool and_op)
      : lists_(lists), out_(out), and_op_(and_op), L_(size_type(lists.size())) {
    const index_set &u = out.indices();
    U_ = size_type(u.size());
    // One row per union index and one column per list, plus a last column for out. An entry stays
    // 0 when the list lacks that index, so moving along the index leaves that list's position
    // alone.
    st_.assign(size_type(U_) * (L_ + 1), 0);
    test_at_.assign(U_ + 1, {});
    for (size_type k = 0; k < L_; ++k) {
      const sparse_tensor_mask &mk = *lists[k];
      size_type last = 0;
      for (size_type j = 0; j < mk.indices().size(); ++j) {
        size_type q = size_type(std::find(u.begin(), u.end(), mk.indices()[j]) - u.begin());
        st_[q * (L_ + 1) + k] = mk.strides()[j];
        last = std::max(last, q + 1);
      }
      // The list can be tested once its last index in union order is placed. With union {0,1,2}, a
      // list on {0,2} is tested at depth 3 and one on {0,1} already at depth 2.
      test_at_[last].push_back(k);
    }
    for (size_type q = 0; q < U_; ++q) st_[q * (L_ + 1) + L_] = out.strides()[q];
    pos_.assign(size_type(U_ + 1) * (L_ + 1), 0);
  }

  void run() {
    if (accept(0)) walk(0);
  }

private:
  const std::vector<const sparse_tensor_mask *> &lists_;
  sparse_tensor_mask &out_;
  bool and_op_;
  size_type L_, U_ = 0;
  tensor_strides st_;                              // stride of union index q in list k (slot L: out)
  std::vector<std::vector<size_type>> test_at_;    // lists fully placed after q union indices
  tensor_strides pos_;                             // positions per depth, L + 1 per level

  bool accept(size_type depth) const {
    // With OR, a clear bit in one list may be made up by another, so nothing can be pruned before
    // the full tuple is known.
    if (!and_op_) return true;
    const stride_type *p = &pos_[depth * (L_ + 1)];
    for (size_type k : test_at_[depth])
      if (!(*lists_[k])(size_type(p[k]))) return false;
    return true;
  }

  // Recursion over the union indices. Each depth writes only its own row of pos_, so going back to
  // the next value needs no undo.
  void walk(size_type q) {
    const stride_type *p = &pos_[q * (L_ + 1)];
    if (q == U_) {
      // With AND, every list was tested on the way down, so reaching full depth means the tuple is
      // accepted. With OR, the lists are tested here until one has its bit set.
      bool in = and_op_;
      if (!and_op_)
        for (size_type k = 0; k < L_ && !in; ++k) in = (*lists_[k])(size_type(p[k]));
      if (in) out_.set(size_type(p[L_]));
      return;
    }
    stride_type *pn = &pos_[(q + 1) * (L_ + 1)];
    const stride_type *s = &st_[q * (L_ + 1)];
    const size_type n = out_.ranges()[q];
    for (size_type v = 0; v < n; ++v) {
      // The extra slot k == L_ advances the position in out along with those in the lists.
      for (size_type k = 0; k <= L_; ++k) pn[k] = p[k] + stride_type(v) * s[k];
      if (accept(q + 1)) walk(q + 1);
    }
  }
};

// Union of the index lists in list order; ranges of shared indices must agree.
void union_of_indices(const std::vector<const sparse_tensor_mask *> &lists, tensor_ranges &r, index_set &idxs) {
  // The order found here becomes the index order of the result: {0,1} followed by {1,2} gives
  // {0,1,2}. Bit positions depend on it.
  r.clear();
  idxs.clear();
  for (const sparse_tensor_mask *mk : lists)
    for (size_type j = 0; j < mk->indices().size(); ++j) {
      auto it = std::find(idxs.begin(), idxs.end(), mk->indices()[j]);
      if (it == idxs.end()) {
        idxs.push_back(mk->indices()[j]);
        r.push_back(mk->ranges()[j]);
      } else {
        BGEOT_SPARSE_CHECK(r[size_type(it - idxs.begin())] == mk->ranges()[j]);
      }
    }
}

} // namespace

sparse_tensor_mask::sparse_tensor_mask(const tensor_ranges &r_, const index_set &idxs_) : r(r_), idxs(idxs_) {
  BGEOT_SPARSE_CHECK(r.size() == idxs.size() && r.size() < 256);
  for (size_type x : r) BGEOT_SPARSE_CHECK(x != 0);
  update_strides();
  m.assign(size(), false);
  check_consistency();
}

// The masks inside l1 are always combined with AND, and so are those inside l2; and_op only
// decides how the two results are joined.
sparse_tensor_mask::sparse_tensor_mask(const std::vector<const sparse_tensor_mask *> &l1,
                                       const std::vector<const sparse_tensor_mask *> &l2, bool and_op) {
  // Lists of one mask (the usual case) are combined in place, without a copy.
  sparse_tensor_mask a, b;
  const sparse_tensor_mask *pa = &a, *pb = &b;
  if (l1.size() == 1)
    pa = l1[0];
  else
    a.combine_all(l1);
  if (l2.size() == 1)
    pb = l2[0];
  else
    b.combine_all(l2);
  combine(*pa, *pb, and_op);
}

// Allows the pairs with first index >= second. For n = 3 the positions i + 3j are 0, 1, 2, 4, 5
// and 8, six in all, which is 3 * 4 / 2. The bits are written without set(), so the count is
// stored by hand.
sparse_tensor_mask sparse_tensor_mask::triangle(size_type n) {
  BGEOT_SPARSE_CHECK(n >= 1);
  sparse_tensor_mask t(tensor_ranges{n, n}, index_set{0, 1});
  for (size_type j = 0; j < n; ++j)
    for (size_type i = j; i < n; ++i) t.m[i + j * n] = true;
  t.cached_card = n * (n + 1) / 2;
  t.card_known = true;
  return t;
}

// Leaves a mask without index, which combine and combine_all treat as no restriction, although its
// cardinality is 0.
void sparse_tensor_mask::clear() {
  r.clear();
  idxs.clear();
  m.clear();
  s.clear();
  cached_card = 0;
  card_known = true;
}

// Keeps indices and ranges but forbids every tuple, unlike clear(), which also removes the
// indices.
void sparse_tensor_mask::clear_bits() {
  m.assign(m.size(), false);
  cached_card = 0;
  card_known = true;
}

// Ranges {3,4} give strides {1,3,12}: the first index varies fastest, and the extra last entry is
// the number of tuples, which must equal the size of the bit table.
void sparse_tensor_mask::update_strides() {
  s.resize(r.size() + 1);
  std::int64_t p = 1;
  s[0] = 1;
  for (size_type j = 0; j < r.size(); ++j) {
    p *= std::int64_t(r[j]);
    // Positions are signed 32-bit strides: a group of indices must not hold more tuples.
    BGEOT_SPARSE_CHECK(p <= INT32_MAX);
    s[j + 1] = stride_type(p);
  }
}

size_type sparse_tensor_mask::card() const {
  // The count is made on demand and cached. Code that writes m directly must reset card_known or
  // store the right count itself.
  if (!card_known) cached_card = size_type(std::count(m.begin(), m.end(), true));
  return cached_card;
}

void sparse_tensor_mask::set(size_type pos, bool v) {
  BGEOT_SPARSE_CHECK(pos < m.size());
  // Returning when the bit already has this value keeps the cached count exact, since below it
  // moves by one per real change.
  if (m[pos] == v) return;
  m[pos] = v;
  if (card_known) cached_card = v ? cached_card + 1 : cached_card - 1;
}

// g is addressed by tensor index number, so it needs an entry for every index this mask uses.
// local_pos instead takes the values in the mask's own index order.
stride_type sparse_tensor_mask::pos(const tensor_ranges &g) const {
  stride_type p = 0;
  for (size_type j = 0; j < idxs.size(); ++j) p += s[j] * stride_type(g[idxs[j]]);
  return p;
}

stride_type sparse_tensor_mask::local_pos(const tensor_ranges &x) const {
  stride_type p = 0;
  for (size_type j = 0; j < idxs.size(); ++j) p += s[j] * stride_type(x[j]);
  return p;
}

void sparse_tensor_mask::make_full(dim_type i, size_type n) {
  BGEOT_SPARSE_CHECK(n != 0);
  r.assign(1, n);
  idxs.assign(1, i);
  update_strides();
  m.assign(n, true);
  cached_card = n;
  card_known = true;
}

void sparse_tensor_mask::make_single(dim_type i, size_type n, size_type v) {
  BGEOT_SPARSE_CHECK(v < n);
  r.assign(1, n);
  idxs.assign(1, i);
  update_strides();
  m.assign(n, false);
  m[v] = true;
  cached_card = 1;
  card_known = true;
}

void sparse_tensor_mask::make_diagonal(size_type n, dim_type i0, dim_type i1) {
  BGEOT_SPARSE_CHECK(n != 0 && i0 != i1);
  r.assign(2, n);
  idxs = index_set{i0, i1};
  update_strides();
  m.assign(size(), false);
  // The pair (k,k) sits at k + k * n: for n = 3 the set positions are 0, 4 and 8.
  for (size_type k = 0; k < n; ++k) m[k * (n + 1)] = true;
  cached_card = n;
  card_known = true;
}

// Shifts index numbers to open a gap (+1) or close one (-1). The check catches two indices that
// land on the same number. The shape's index table is not touched here.
void sparse_tensor_mask::renumber_from(dim_type first, int delta) {
  for (dim_type &i : idxs)
    if (i >= first) i = dim_type(i + delta);
  check_consistency();
}

// The increasing order matters: the k-th position listed belongs to the k-th entry of the packed
// stride list.
void sparse_tensor_mask::nonzero_positions(std::vector<size_type> &list) const {
  check_consistency();
  list.clear();
  for (size_type p = 0; p < m.size(); ++p)
    if (m[p]) list.push_back(p);
  BGEOT_SPARSE_CHECK(list.size() == card());
}

// Turns one stride per set bit into one entry per position, with INT32_MIN at forbidden tuples.
// Bits 1,0,1 with strides {0,5} give {0, INT32_MIN, 5}. restricted_view relies on this negative
// marker.
void sparse_tensor_mask::spread_strides(const tensor_strides &packed, tensor_strides &out) const {
  BGEOT_SPARSE_CHECK(packed.size() == card());
  out.assign(size(), INT32_MIN);
  size_type k = 0;
  for (size_type p = 0; p < m.size(); ++p)
    if (m[p]) out[p] = packed[k++];
}

void sparse_tensor_mask::check_consistency() const {
  BGEOT_SPARSE_CHECK(r.size() == idxs.size());
  if (idxs.empty() && s.empty() && m.empty()) return;  // a cleared mask
  BGEOT_SPARSE_CHECK(s.size() == idxs.size() + 1);
  BGEOT_SPARSE_CHECK(m.size() == size_type(s.back()));
  for (size_type j = 0; j < idxs.size(); ++j)
    for (size_type k = j + 1; k < idxs.size(); ++k) BGEOT_SPARSE_CHECK(idxs[j] != idxs[k]);
}

// The result may be this mask's own operand, so each branch takes care not to overwrite bits it
// still has to read.
void sparse_tensor_mask::combine(const sparse_tensor_mask &tm1, const sparse_tensor_mask &tm2, bool and_op) {
  if (tm1.idxs.empty()) {
    if (&tm2 != this) *this = tm2;
    card_known = false;
    return;
  }
  if (tm2.idxs.empty()) {
    if (&tm1 != this) *this = tm1;
    card_known = false;
    return;
  }
  // With the same indices, ranges and strides, equal positions mean equal tuples, so the tables
  // combine bit by bit without a walk.
  if (tm1.idxs == tm2.idxs && tm1.r == tm2.r && tm1.s == tm2.s) {
    BGEOT_SPARSE_CHECK(tm1.m.size() == tm2.m.size());
    // Copying tm1 into this mask below would destroy tm2's bits, so tm2 is saved first and the
    // call repeated with the copy.
    if (&tm2 == this) {
      sparse_tensor_mask t(tm2);
      combine(tm1, t, and_op);
      return;
    }
    if (&tm1 != this) {
      r = tm1.r;
      idxs = tm1.idxs;
      s = tm1.s;
      m = tm1.m;
    }
    for (size_type p = 0; p < m.size(); ++p) m[p] = and_op ? (m[p] && tm2.m[p]) : (m[p] || tm2.m[p]);
    card_known = false;
    return;
  }
  // The result may alias an operand: build it apart.
  std::vector<const sparse_tensor_mask *> lists{&tm1, &tm2};
  sparse_tensor_mask res;
  union_of_indices(lists, res.r, res.idxs);
  res.update_strides();
  BGEOT_SPARSE_CHECK(res.size() != 0);
  res.m.assign(res.size(), false);
  index_list_walker(lists, res, and_op).run();
  *this = std::move(res);
  // The walk counted bits in the temporary result; dropping the cached value makes card() recount
  // from the table.
  card_known = false;
}

// Joins the whole list with AND in a single walk, which lets any mask prune it. The result is
// built apart because this mask may be in the list.
void sparse_tensor_mask::combine_all(const std::vector<const sparse_tensor_mask *> &list) {
  // A mask without index restricts nothing.
  std::vector<const sparse_tensor_mask *> lists;
  for (const sparse_tensor_mask *mk : list)
    if (!mk->idxs.empty()) lists.push_back(mk);
  if (lists.empty()) {
    clear();
  } else if (lists.size() == 1) {
    if (lists[0] != this) *this = *lists[0];
  } else {
    sparse_tensor_mask res;
    union_of_indices(lists, res.r, res.idxs);
    res.update_strides();
    BGEOT_SPARSE_CHECK(res.size() != 0);
    res.m.assign(res.size(), false);
    index_list_walker(lists, res, true).run();
    *this = std::move(res);
  }
  card_known = false;
}

// ---------------------------------------------------------------------------------------
// Shapes

bool sparse_tensor_shape::index_is_valid(dim_type ii) const {
  // The table entry 0xFFFF means that no mask covers the index, so the shape does not restrict it
  // and does not know its range.
  BGEOT_SPARSE_CHECK(ii < idx2mask.size());
  return idx2mask[ii].mask_number != 0xFFFF;
}

// rebuild_index_table allows at most 255 masks, so a real mask number never equals the
// dim_type(-1) returned for an uncovered index.
dim_type sparse_tensor_shape::index_to_mask_num(dim_type ii) const {
  return index_is_valid(ii) ? dim_type(idx2mask[ii].mask_number) : dim_type(-1);
}

const sparse_tensor_mask &sparse_tensor_shape::mask_of_index(dim_type ii) const {
  BGEOT_SPARSE_CHECK(index_is_valid(ii));
  return masks_[idx2mask[ii].mask_number];
}

dim_type sparse_tensor_shape::position_in_mask(dim_type ii) const {
  BGEOT_SPARSE_CHECK(index_is_valid(ii));
  return dim_type(idx2mask[ii].mask_position);
}

size_type sparse_tensor_shape::dim(dim_type ii) const {
  return mask_of_index(ii).r[position_in_mask(ii)];
}

// Masks cover disjoint indices, so the allowed tuples multiply: masks with 3 and 4 set bits give
// 12. A shape without masks gives 1. Checking after each factor keeps the 64-bit product from
// overflowing.
size_type sparse_tensor_shape::card() const {
  std::uint64_t c = 1;
  for (const sparse_tensor_mask &mk : masks_) {
    c *= mk.card();
    // Stored values are addressed by signed 32-bit strides.
    BGEOT_SPARSE_CHECK(c <= std::uint64_t(INT32_MAX) + 1);
  }
  return size_type(c);
}

// Gives each index its own full mask, so mask i covers index i. A zero range is refused by
// make_full.
void sparse_tensor_shape::init_full(const tensor_ranges &ranges) {
  BGEOT_SPARSE_CHECK(ranges.size() <= 255);
  idx2mask.assign(ranges.size(), index_mask_entry());
  masks_.assign(ranges.size(), sparse_tensor_mask());
  for (size_type i = 0; i < ranges.size(); ++i) masks_[i].make_full(dim_type(i), ranges[i]);
  rebuild_index_table();
}

void sparse_tensor_shape::make_empty(const tensor_ranges &ranges) {
  init_full(ranges);
  for (sparse_tensor_mask &mk : masks_) mk.clear_bits();
}

void sparse_tensor_shape::clear() {
  idx2mask.clear();
  masks_.clear();
}

// Added indices have no mask. Shrinking is refused while a mask still uses an index that would
// disappear.
void sparse_tensor_shape::set_ndim(dim_type n) {
  for (const sparse_tensor_mask &mk : masks_)
    for (dim_type i : mk.idxs) BGEOT_SPARSE_CHECK(i < n);
  idx2mask.resize(n);
  rebuild_index_table();
}

void sparse_tensor_shape::push_mask(const sparse_tensor_mask &mk) {
  mk.check_consistency();
  for (dim_type i : mk.idxs) {
    if (i >= idx2mask.size()) idx2mask.resize(size_type(i) + 1);
    // Masks of one shape must not share an index, so the new mask is refused before it is stored.
    BGEOT_SPARSE_CHECK(!index_is_valid(i));
  }
  masks_.push_back(mk);
  rebuild_index_table();
}

// The table is derived from the masks alone and must be rebuilt after masks_ or their index lists
// change. idx2mask must already have its final size, as it is not grown here.
void sparse_tensor_shape::rebuild_index_table() {
  BGEOT_SPARSE_CHECK(masks_.size() <= 255);
  for (index_mask_entry &e : idx2mask) e = index_mask_entry();
  for (size_type i = 0; i < masks_.size(); ++i)
    for (size_type j = 0; j < masks_[i].idxs.size(); ++j) {
      dim_type ii = masks_[i].idxs[j];
      BGEOT_SPARSE_CHECK(ii < idx2mask.size());
      // An entry already filled would mean that two masks claim the same index.
      BGEOT_SPARSE_CHECK(idx2mask[ii].mask_number == 0xFFFF);
      idx2mask[ii].mask_number = std::uint16_t(i);
      idx2mask[ii].mask_position = std::uint16_t(j);
    }
}

// Closes the gaps left by indices without a mask: with indices 0, 2 and 3 covered out of four,
// they become 0, 1 and 2, and the shape has three indices.
void sparse_tensor_shape::drop_unused_indices() {
  index_set newnum(idx2mask.size(), dim_type(-1));
  dim_type cnt = 0;
  for (size_type i = 0; i < idx2mask.size(); ++i)
    if (idx2mask[i].mask_number != 0xFFFF) newnum[i] = cnt++;
  for (sparse_tensor_mask &mk : masks_)
    for (dim_type &i : mk.idxs) i = newnum[i];
  idx2mask.assign(cnt, index_mask_entry());
  rebuild_index_table();
}

// Leaves the index table out of date; the caller resizes it as needed and then calls
// rebuild_index_table.
void sparse_tensor_shape::renumber_all_from(dim_type first, int delta) {
  for (sparse_tensor_mask &mk : masks_) mk.renumber_from(first, delta);
}

// One mask without a set bit is enough, since a tuple must be allowed by every mask. A shape
// without masks is not empty.
bool sparse_tensor_shape::is_empty() const {
  for (const sparse_tensor_mask &mk : masks_)
    if (mk.card() == 0) return true;
  return false;
}

// Clears the other masks too, so that an empty shape has cardinality 0 in each mask.
void sparse_tensor_shape::normalize_empty() {
  if (!is_empty()) return;
  for (sparse_tensor_mask &mk : masks_) mk.clear_bits();
}

// Gathers all masks that must merge into one, jumping between the shapes through shared indices
// (side 0 is this shape, 1 is ts2). If this shape has masks on {0,1} and {2} and ts2 has one on
// {1,2}, starting at {0,1} reaches {1,2} and then {2}; the result is one mask over 0, 1 and 2.
void sparse_tensor_shape::collect_linked_masks(const sparse_tensor_shape &ts2, int side, dim_type mnum,
                                               dal::bit_vector &used1, dal::bit_vector &used2,
                                               std::vector<const sparse_tensor_mask *> &l1,
                                               std::vector<const sparse_tensor_mask *> &l2) const {
  const sparse_tensor_shape &here = side == 0 ? *this : ts2;
  const sparse_tensor_shape &other = side == 0 ? ts2 : *this;
  dal::bit_vector &used_here = side == 0 ? used1 : used2;
  dal::bit_vector &used_other = side == 0 ? used2 : used1;
  BGEOT_SPARSE_CHECK(!used_here.is_in(mnum));
  used_here.add(mnum);
  const sparse_tensor_mask &mk = here.masks_[mnum];
  (side == 0 ? l1 : l2).push_back(&mk);
  for (dim_type ii : mk.idxs) {
    if (ii >= other.ndim() || !other.index_is_valid(ii)) continue;
    dim_type om = other.index_to_mask_num(ii);
    // Asked again for each index, because an earlier recursion may have taken this mask already.
    // The used sets are what ends the recursion.
    if (!used_other.is_in(om)) collect_linked_masks(ts2, 1 - side, om, used1, used2, l1, l2);
  }
}

void sparse_tensor_shape::combine_with(const sparse_tensor_shape &ts2_in, bool and_op) {
  // The copy is made only when a shape is combined with itself; otherwise an empty shape stands
  // here and ts2 refers to the argument.
  const sparse_tensor_shape copy_if_alias = &ts2_in == this ? ts2_in : sparse_tensor_shape();
  const sparse_tensor_shape &ts2 = &ts2_in == this ? copy_if_alias : ts2_in;
  BGEOT_SPARSE_CHECK(ndim() == ts2.ndim());
  for (dim_type ii = 0; ii < ndim(); ++ii)
    if (index_is_valid(ii) && ts2.index_is_valid(ii)) BGEOT_SPARSE_CHECK(dim(ii) == ts2.dim(ii));

  dal::bit_vector used1, used2;
  std::vector<sparse_tensor_mask> newmasks;
  newmasks.reserve(ndim());
  std::vector<const sparse_tensor_mask *> l1, l2;
  for (dim_type ii = 0; ii < ndim(); ++ii) {
    l1.clear();
    l2.clear();
    // An index whose mask was already gathered is skipped, so each linked group yields exactly one
    // new mask. An index covered only by ts2 starts its group from that side.
    if (index_is_valid(ii) && !used1.is_in(index_to_mask_num(ii)))
      collect_linked_masks(ts2, 0, index_to_mask_num(ii), used1, used2, l1, l2);
    else if (ts2.index_is_valid(ii) && !used2.is_in(ts2.index_to_mask_num(ii)))
      collect_linked_masks(ts2, 1, ts2.index_to_mask_num(ii), used1, used2, l1, l2);
    else
      continue;
    BGEOT_SPARSE_CHECK(!l1.empty() || !l2.empty());
    newmasks.emplace_back(l1, l2, and_op);
  }
  // The gathered pointers refer into masks_, so the old masks must live until every new one is
  // built.
  masks_.swap(newmasks);
  rebuild_index_table();
  normalize_empty();
}

// p[i] names the old index that becomes index i. With p = {2,0,1}, old 2 becomes 0, old 0 becomes
// 1 and old 1 becomes 2; with inverse set, old i becomes p[i], so old 0 becomes 2. A dim_type(-1)
// entry adds a new index without a mask.
void sparse_tensor_shape::renumber_indices(const index_set &p, bool inverse) {
  BGEOT_SPARSE_CHECK(p.size() <= 255);
  index_set invp(ndim(), dim_type(-1));
  for (size_type i = 0; i < p.size(); ++i) {
    if (p[i] == dim_type(-1)) continue;
    BGEOT_SPARSE_CHECK(p[i] < invp.size());
    BGEOT_SPARSE_CHECK(invp[p[i]] == dim_type(-1));
    invp[p[i]] = dim_type(i);
  }
  // Every old index must appear in p exactly once: the check in the loop refuses duplicates and
  // this one refuses omissions.
  for (dim_type x : invp) BGEOT_SPARSE_CHECK(x != dim_type(-1));
  // Build the new index lists apart, so that a failed check leaves the shape unchanged.
  std::vector<index_set> nidx(masks_.size());
  for (size_type k = 0; k < masks_.size(); ++k)
    for (dim_type i : masks_[k].idxs) {
      dim_type ni = invp[i];
      if (inverse) {
        BGEOT_SPARSE_CHECK(i < p.size());
        ni = p[i];
      }
      // Also stops a dim_type(-1) taken from p in the inverse case, as p holds at most 255
      // entries.
      BGEOT_SPARSE_CHECK(ni < p.size());
      nidx[k].push_back(ni);
    }
  for (size_type k = 0; k < masks_.size(); ++k) masks_[k].idxs.swap(nidx[k]);
  idx2mask.assign(p.size(), index_mask_entry());
  rebuild_index_table();
}

void sparse_tensor_shape::insert_index(dim_type position, size_type range, size_type value) {
  BGEOT_SPARSE_CHECK(position <= ndim() && ndim() < 255);
  sparse_tensor_mask single;
  single.make_single(position, range, value);
  // Shifting comes before the new mask is added, otherwise that mask would be moved off its own
  // position. Inserting at 1 turns old indices 1 and 2 into 2 and 3.
  renumber_all_from(position, 1);
  idx2mask.resize(idx2mask.size() + 1);
  masks_.push_back(std::move(single));
  rebuild_index_table();
}

// Keeps the sliced index, restricted to the single value i0; sliced_view is what removes it. The
// AND starts from a shape with one mask, and the masks of ts not linked to that index come through
// unchanged.
sparse_tensor_shape sparse_tensor_shape::sliced(const sparse_tensor_shape &ts, const mask_slice &slice) {
  BGEOT_SPARSE_CHECK(slice.dim < ts.ndim() && slice.i0 < ts.dim(slice.dim));
  sparse_tensor_shape r;
  r.masks_.reserve(16);
  r.idx2mask.resize(ts.ndim());
  r.masks_.emplace_back();
  r.masks_.back().make_single(slice.dim, ts.dim(slice.dim), slice.i0);
  r.rebuild_index_table();
  r.combine_with(ts, true);
  return r;
}

// The mask on the pair (i0,i1) links the masks holding the two indices, so the AND merges them
// into one. The number of indices does not change.
sparse_tensor_shape sparse_tensor_shape::diagonal(const sparse_tensor_shape &ts, const mask_diagonal &diag) {
  BGEOT_SPARSE_CHECK(diag.i1 != diag.i0 && diag.i0 < ts.ndim() && diag.i1 < ts.ndim());
  BGEOT_SPARSE_CHECK(ts.dim(diag.i0) == ts.dim(diag.i1));
  sparse_tensor_shape r;
  r.masks_.reserve(16);
  r.idx2mask.resize(ts.ndim());
  r.masks_.emplace_back();
  r.masks_.back().make_diagonal(ts.dim(diag.i0), diag.i0, diag.i1);
  r.rebuild_index_table();
  r.combine_with(ts, true);
  return r;
}

// Ties each repeated letter to its first occurrence: "iji" restricts indices 0 and 2 to equal
// values, and "iii" applies the pairs (0,1) and (0,2). Spaces impose nothing.
void diagonals_for_letters(sparse_tensor_shape &ts, const std::string &letters) {
  for (size_type i = 0; i < letters.size(); ++i) {
    size_type p = size_type(letters.find(letters[i]));
    if (letters[i] == ' ' || p == i) continue;
    BGEOT_SPARSE_CHECK(i < ts.ndim());
    ts = sparse_tensor_shape::diagonal(ts, mask_diagonal{dim_type(p), dim_type(i)});
  }
}

void index_ranges_print(const tensor_ranges &ranges, std::ostream &o) {
  for (size_type i = 0; i < ranges.size(); ++i) {
    if (i) o << "x";
    o << "[0.." << ranges[i] << "]";
  }
}


// ---------------------------------------------------------------------------------------
// Views

sparse_tensor_view::sparse_tensor_view(const tensor_ranges &r) {
  masks_.reserve(16);
  strides_.reserve(16);
  init_full(r);
  dense_strides();
}

// Lays the allowed tuples out contiguously, first mask fastest. Masks with 3 and 4 set bits get
// strides {0,1,2} and {0,3,6,9}, so an element's offset is the sum of one stride from each mask.
void sparse_tensor_view::dense_strides() {
  strides_.resize(masks_.size());
  std::int64_t mult = 1;
  for (size_type i = 0; i < masks_.size(); ++i) {
    size_type n = masks_[i].card();
    strides_[i].resize(n);
    for (size_type k = 0; k < n; ++k) strides_[i][k] = stride_type(std::int64_t(k) * mult);
    mult *= std::int64_t(n);
    BGEOT_SPARSE_CHECK(mult <= std::int64_t(INT32_MAX) + 1);
  }
}

void sparse_tensor_view::drop_mask(dim_type mnum) {
  BGEOT_SPARSE_CHECK(mnum < masks_.size() && mnum < strides_.size());
  const tensor_strides &st = strides_[mnum];
  // Dropping a mask removes its stride from the address sum, so only an empty list or a single
  // zero may go. A nonzero stride has to be moved to the base offset first.
  BGEOT_SPARSE_CHECK(st.size() == 0 || (st.size() == 1 && st[0] == 0));
  masks_.erase(masks_.begin() + mnum);
  strides_.erase(strides_.begin() + mnum);
  rebuild_index_table();
}

// Each element uses one stride of every mask, so moving a common part to the base leaves addresses
// unchanged: {6,9,12} becomes {0,3,6} with 6 added to base_offset.
void sparse_tensor_view::zero_first_strides() {
  for (tensor_strides &st : strides_) {
    if (st.empty() || st[0] == 0) continue;
    stride_type s0 = st[0];
    base_offset += s0;
    for (stride_type &x : st) x -= s0;
  }
}

void sparse_tensor_view::push_mask(const sparse_tensor_mask &mk, const tensor_strides &st) {
  BGEOT_SPARSE_CHECK(st.size() == mk.card());
  sparse_tensor_shape::push_mask(mk);
  strides_.push_back(st);
}

void sparse_tensor_view::clear() {
  sparse_tensor_shape::clear();
  strides_.clear();
  base_ref = nullptr;
  base_offset = 0;
}

// Keeps the tuples allowed by both tr and sub, still addressing tr's values. Where masks merge,
// the new stride is the sum of the old ones: strides {0,1,2} and {0,3,6} restricted to the
// diagonal of a 3 x 3 view give {0,4,8}.
sparse_tensor_view sparse_tensor_view::restricted_view(const sparse_tensor_view &tr, const sparse_tensor_shape &sub) {
  BGEOT_SPARSE_CHECK(tr.strides_.size() == tr.masks_.size());
  sparse_tensor_view v;
  static_cast<sparse_tensor_shape &>(v) = sub;
  v.combine_with(tr, true);
  v.base_ref = tr.base_ref;
  v.base_offset = tr.base_offset;
  v.strides_.resize(v.masks_.size());

  std::vector<tensor_strides> unpacked(tr.masks_.size());
  for (size_type k = 0; k < tr.masks_.size(); ++k) {
    tr.masks_[k].check_consistency();
    tr.masks_[k].spread_strides(tr.strides_[k], unpacked[k]);
  }

  tensor_ranges gcnt(tr.ndim(), 0);
  std::vector<dim_type> trmasks;
  for (size_type i = 0; i < v.masks_.size(); ++i) {
    const sparse_tensor_mask &m = v.masks_[i];
    trmasks.clear();
    for (dim_type ii : m.idxs) {
      // An index that only sub covers has no stride in tr and adds nothing to the address.
      if (!tr.index_is_valid(ii)) continue;
      dim_type mn = tr.index_to_mask_num(ii);
      // A mask of tr sharing several indices with m must be counted once, or its stride would be
      // added twice.
      if (std::find(trmasks.begin(), trmasks.end(), mn) == trmasks.end()) trmasks.push_back(mn);
    }
    std::fill(gcnt.begin(), gcnt.end(), 0);
    tensor_strides &st = v.strides_[i];
    st.clear();
    st.reserve(m.card());
    // The counter runs in the order of mask positions, so the strides are pushed in packed order,
    // one per set bit.
    for (ranges_counter c(m.r); !c.finished(); ++c) {
      for (size_type j = 0; j < m.idxs.size(); ++j) gcnt[m.idxs[j]] = c[j];
      const bool in_m = m(size_type(m.local_pos(c.counters())));
      if (!in_m) continue;
      std::int64_t sum = 0;
      for (dim_type mn : trmasks) {
        const sparse_tensor_mask &tm = tr.masks_[mn];
        stride_type p = tm.pos(gcnt);
        // A tuple of the combined mask is allowed by every mask of tr it touches.
        BGEOT_SPARSE_CHECK(tm(size_type(p)));
        // Negative entries are the forbidden marker of spread_strides, so the strides of tr
        // themselves must be non-negative.
        BGEOT_SPARSE_CHECK(unpacked[mn][size_type(p)] >= 0);
        sum += unpacked[mn][size_type(p)];
      }
      BGEOT_SPARSE_CHECK(sum <= INT32_MAX);
      st.push_back(stride_type(sum));
    }
    BGEOT_SPARSE_CHECK(st.size() == m.card());
  }
  v.zero_first_strides();
  return v;
}

// Fixes one index and removes it from the view. In a dense 3 x 4 view, slicing index 1 at 2 leaves
// the single stride 6, which goes to the base offset before the mask is dropped.
sparse_tensor_view sparse_tensor_view::sliced_view(const sparse_tensor_view &tr, const mask_slice &slice) {
  sparse_tensor_view v = restricted_view(tr, sparse_tensor_shape::sliced(tr, slice));
  v.zero_first_strides();
  dim_type mnum = v.index_to_mask_num(slice.dim);
  BGEOT_SPARSE_CHECK(mnum < v.masks_.size());
  const sparse_tensor_mask &M = v.masks_[mnum];
  const size_type j = v.position_in_mask(slice.dim);
  // Alone in its mask, the index has at most one allowed value, whose stride is now zero, as
  // drop_mask requires.
  if (M.idxs.size() == 1) {
    v.drop_mask(mnum);
  } else {
    tensor_ranges r2;
    index_set i2;
    for (size_type k = 0; k < M.idxs.size(); ++k)
      if (k != j) {
        r2.push_back(M.r[k]);
        i2.push_back(M.idxs[k]);
      }
    sparse_tensor_mask M2(r2, i2);
    size_type pos2 = 0;
    size_type pos1 = 0;
    // Copies the bits of the tuples at i0 into the smaller mask. Removing a fixed index keeps the
    // relative order of these tuples, so the packed stride list stays valid as it is.
    for (ranges_counter c(M.r); !c.finished(); ++c, ++pos1) {
      if (c[j] == slice.i0)
        M2.m[pos2++] = M.m[pos1];
      else
        BGEOT_SPARSE_CHECK(!M.m[pos1]);
    }
    M2.card_known = false;
    v.masks_[mnum] = std::move(M2);
  }
  // The sliced index is in no mask any more, so the higher numbers can move down without a clash.
  // The table is then shortened and rebuilt to match.
  for (sparse_tensor_mask &mk : v.masks_) mk.renumber_from(slice.dim, -1);
  v.idx2mask.resize(v.idx2mask.size() - 1);
  v.rebuild_index_table();
  return v;
}

} // namespace bgeot
