// Sparse tensors: non-zero patterns given per group of indices (masks and shapes), views
// that address the stored values of a pattern, and the joint iterator over several views.
//
// A tensor's indices are split into groups; each group carries a bit per tuple of its
// indices (a mask), and an element may be non-zero only when its tuple is set in every
// group. Views add strides and an indirect base, so that derived views (slices,
// diagonals, restrictions, renumberings) never copy values.
//
// Errors: the preconditions of these operations are checked in every build and raise
// lavo::lavo_error with an empty message (the library's internal error); they can be
// reached from user input through the assembly language.
#ifndef BGEOT_SPARSE_TENSORS_H
#define BGEOT_SPARSE_TENSORS_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/dal_basic.h"

namespace dal {
class bit_vector;
}

namespace bgeot {

typedef dal::size_type size_type;
/// Index or mask number; 255 means none.
typedef std::uint8_t dim_type;
typedef std::int32_t stride_type;
typedef std::vector<size_type> tensor_ranges;
typedef std::vector<stride_type> tensor_strides;
typedef std::vector<dim_type> index_set;

/// Raises the internal error (empty message) of the sparse tensors; used for broken
/// invariants and for violated preconditions alike.
[[noreturn]] void sparse_tensor_internal_error(const char *file, int line);
#define BGEOT_SPARSE_CHECK(cond)                                                         \
  do {                                                                                   \
    if (!(cond)) ::bgeot::sparse_tensor_internal_error(__FILE__, __LINE__);              \
  } while (0)

/// Walks all tuples of a list of ranges, first counter fastest. Finished at once for an
/// empty list (and for a list holding a zero range).
class ranges_counter {
public:
  explicit ranges_counter(const tensor_ranges &r);
  bool finished() const { return finished_; }
  const tensor_ranges &counters() const { return cnt_; }
  size_type operator[](size_type j) const { return cnt_[j]; }
  ranges_counter &operator++();

private:
  tensor_ranges r_, cnt_;
  bool finished_;
};

struct mask_slice {
  dim_type dim;  ///< the index to fix
  size_type i0;  ///< its value
};

struct mask_diagonal {
  dim_type i0, i1;  ///< the two indices tied together
};

/// The non-zero pattern of one group of indices: one bit per tuple of the group, tuple
/// (x0, .., xk-1) at position sum xj s[j], s[0] = 1, s[j+1] = s[j] r[j].
class sparse_tensor_mask {
public:
  sparse_tensor_mask() = default;
  /// A mask over these indices (numbers idxs, ranges r) with every bit clear. Ranges must
  /// not be 0, the lists must have the same length and the numbers must not repeat; the
  /// number of tuples must fit a signed 32-bit stride.
  sparse_tensor_mask(const tensor_ranges &r, const index_set &idxs);
  /// combine(combine_all(l1), combine_all(l2), and_op).
  sparse_tensor_mask(const std::vector<const sparse_tensor_mask *> &l1,
                     const std::vector<const sparse_tensor_mask *> &l2, bool and_op);

  /// The two-index mask over indices 0 and 1, both of range n, holding the positions
  /// (i, j) with i >= j (i the first index). n must be at least 1.
  static sparse_tensor_mask triangle(size_type n);

  /// No index, no bit; count 0.
  void clear();
  /// Keeps the indices, clears every bit.
  void clear_bits();
  void update_strides();

  const tensor_ranges &ranges() const { return r; }
  const index_set &indices() const { return idxs; }
  const tensor_strides &strides() const { return s; }
  const std::vector<bool> &bitmask() const { return m; }
  dim_type ndim() const { return dim_type(r.size()); }
  /// Number of tuples.
  size_type size() const { return s.empty() ? 0 : size_type(s.back()); }
  /// Number of set bits (counted again when not known).
  size_type card() const;

  /// Bit at a position (no check beyond the vector's own: callers pass positions below size()).
  bool operator()(size_type pos) const { return m[pos]; }
  /// Sets or clears the bit at a position; pos must be below size().
  void set(size_type pos, bool v = true);

  /// Position of the tuple whose values are read from g, indexed by index number.
  stride_type pos(const tensor_ranges &g) const;
  /// Position of a tuple of local values, one per index of the mask (first fastest).
  stride_type local_pos(const tensor_ranges &x) const;

  /// One index (number i, range n), every bit set. n must not be 0.
  void make_full(dim_type i, size_type n);
  /// One index (number i, range n), only value v set. v must be below n.
  void make_single(dim_type i, size_type n, size_type v);
  /// Two distinct indices i0, i1 of range n (not 0), the tuples with equal values set.
  void make_diagonal(size_type n, dim_type i0, dim_type i1);

  /// Adds delta (8-bit arithmetic) to every index number at or above first.
  void renumber_from(dim_type first, int delta);
  /// The positions of the set bits in increasing order.
  void nonzero_positions(std::vector<size_type> &list) const;
  /// out[p] = the packed stride of the set position p (packed holds card() strides in
  /// position order), INT32_MIN at clear positions.
  void spread_strides(const tensor_strides &packed, tensor_strides &out) const;
  /// Checks the invariants; raises the internal error on any failure.
  void check_consistency() const;

  /// This mask becomes the AND (and_op) or OR of two masks over the union of their
  /// indices; a mask without index never restricts the other.
  void combine(const sparse_tensor_mask &tm1, const sparse_tensor_mask &tm2, bool and_op);
  /// This mask becomes the AND of a list of masks over the union of their indices.
  void combine_all(const std::vector<const sparse_tensor_mask *> &list);

private:
  friend class sparse_tensor_shape;
  friend class sparse_tensor_view;

  tensor_ranges r;
  index_set idxs;
  std::vector<bool> m;
  tensor_strides s;
  mutable size_type cached_card = 0;
  bool card_known = true;
};

/// One entry of a shape's index table: the mask holding the index and the index's
/// position there; 0xFFFF for an index without a mask.
struct index_mask_entry {
  std::uint16_t mask_number = 0xFFFF;
  std::uint16_t mask_position = 0xFFFF;
};

/// The pattern of a whole tensor: an index table and the masks. An index without a mask
/// is unconstrained (not a variable of any group) and is not valid.
class sparse_tensor_shape {
public:
  sparse_tensor_shape() = default;
  explicit sparse_tensor_shape(const tensor_ranges &r) { init_full(r); }

  dim_type ndim() const { return dim_type(idx2mask.size()); }
  const std::vector<sparse_tensor_mask> &masks() const { return masks_; }
  /// ii must be below ndim().
  bool index_is_valid(dim_type ii) const;
  /// Mask number of ii, 255 when it has none (ii below ndim()).
  dim_type index_to_mask_num(dim_type ii) const;
  /// ii must be valid.
  const sparse_tensor_mask &mask_of_index(dim_type ii) const;
  dim_type position_in_mask(dim_type ii) const;
  size_type dim(dim_type ii) const;
  /// Product of the masks' counts (1 without mask); it must fit a signed 32-bit stride.
  size_type card() const;
  /// True when some mask stores no position (card() is 0), without forming the product.
  bool is_empty() const;

  /// One full mask per range (mask i holds index i). Every range must be at least 1.
  void init_full(const tensor_ranges &ranges);
  /// The same as init_full: every position stored.
  void make_full(const tensor_ranges &ranges) { init_full(ranges); }
  /// One mask per range, no position stored. Every range must be at least 1.
  void make_empty(const tensor_ranges &ranges);
  /// No index, no mask.
  void clear();
  /// Grows (entries without mask) or shrinks the index table; every index of a mask must
  /// stay below n.
  void set_ndim(dim_type n);
  /// Appends a mask (its indices must have no mask yet) and rebuilds the index table,
  /// growing it to cover the mask's indices.
  void push_mask(const sparse_tensor_mask &m);
  void rebuild_index_table();
  /// Renumbers the indices that have a mask 0, 1, .. in order; the others go.
  void drop_unused_indices();
  void renumber_all_from(dim_type first, int delta);
  /// When card() is 0, every mask keeps its indices but loses every bit.
  void normalize_empty();
  /// AND (intersection) or OR (union) with another shape over the same index numbers.
  void combine_with(const sparse_tensor_shape &ts2, bool and_op);
  /// inverse false: new index i takes over old index p[i] (255: a new index without
  /// mask); inverse true: old index i becomes p[i]. Every old index must be named once.
  void renumber_indices(const index_set &p, bool inverse);
  /// The shape with one more index at `position` (those at or above move up by one),
  /// holding only `value` of `range` on it.
  void insert_index(dim_type position, size_type range, size_type value);

  /// ts with index slice.dim fixed to slice.i0 (the index stays).
  static sparse_tensor_shape sliced(const sparse_tensor_shape &ts, const mask_slice &slice);
  /// ts restricted to the tuples where diag.i0 and diag.i1 are equal.
  static sparse_tensor_shape diagonal(const sparse_tensor_shape &ts, const mask_diagonal &diag);

protected:
  std::vector<index_mask_entry> idx2mask;
  std::vector<sparse_tensor_mask> masks_;

private:
  void collect_linked_masks(const sparse_tensor_shape &ts2, int side, dim_type mnum,
                            dal::bit_vector &used1, dal::bit_vector &used2,
                            std::vector<const sparse_tensor_mask *> &l1,
                            std::vector<const sparse_tensor_mask *> &l2) const;
};

/// Restricts ts in place to the diagonals implied by repeated letters: index i is tied
/// to the first index carrying the same letter; blanks never tie.
void diagonals_for_letters(sparse_tensor_shape &ts, const std::string &letters);

/// Writes "[0..n]" per range, joined by "x" ("[0..3]x[0..4]"); nothing for no range.
void index_ranges_print(const tensor_ranges &ranges, std::ostream &o);

/// A shape with an address for each stored element: *base_ref + base_offset + the sum over
/// masks i of strides()[i][k_i], k_i the rank of the element's tuple among the set tuples
/// of mask i. The view never owns the values; *base_ref is read at every walk, so the
/// owner may reallocate between walks.
class sparse_tensor_view : public sparse_tensor_shape {
public:
  sparse_tensor_view() = default;
  /// Full dense view over the ranges, index 0 fastest; no base yet.
  explicit sparse_tensor_view(const tensor_ranges &r);

  const std::vector<tensor_strides> &strides() const { return strides_; }
  double **base() const { return base_ref; }
  stride_type offset() const { return base_offset; }
  void set_base(double **ref, stride_type offset = 0) {
    base_ref = ref;
    base_offset = offset;
  }
  /// Number of stored positions (the shape's card()).
  size_type stored_count() const { return card(); }

  /// Strides that number the stored positions consecutively, first mask fastest.
  void dense_strides();
  void pack_strides() { dense_strides(); }
  /// Removes a mask whose stride list is empty or (0); its indices lose their mask.
  void drop_mask(dim_type mnum);
  /// Moves the first stride of every list into base_offset.
  void zero_first_strides();
  /// Appends a mask with its stride list (one per set bit) and rebuilds the index table.
  void push_mask(const sparse_tensor_mask &m, const tensor_strides &st);
  /// No index, no mask, no base.
  void clear();

  /// tr's values restricted to the tuples allowed by sub (same index numbers) and tr.
  static sparse_tensor_view restricted_view(const sparse_tensor_view &tr, const sparse_tensor_shape &sub);
  /// tr's values with index slice.dim fixed and removed (the indices above move down).
  static sparse_tensor_view sliced_view(const sparse_tensor_view &tr, const mask_slice &slice);

private:
  std::vector<tensor_strides> strides_;
  double **base_ref = nullptr;
  stride_type base_offset = 0;
};

/// Walks several views together over every element stored in all of them, one current
/// value pointer per view. Build (init or a constructor), rewind, then step.
class sparse_tensor_iterator {
public:
  struct packed_range {
    std::int32_t range = 0;
    dim_type mask_number = 0;
    dim_type block = 0;  ///< first view that moves along this range
    std::vector<size_type> mask_positions;
    std::int32_t mean_increment = 0;
    /// range x (N - block) entries: entry i (N - block) + (n - block) is what view n adds
    /// when it leaves step i; the last step brings it back to the first tuple.
    tensor_strides increments;
    std::uint32_t regular_views = 0;  ///< flag n: every non-final increment of view n equal
    const stride_type *cursor = nullptr, *first = nullptr, *end = nullptr;
  };

  sparse_tensor_iterator() = default;
  /// One view, with index values (index() works).
  explicit sparse_tensor_iterator(const sparse_tensor_view &tr);
  /// Two views over the same index numbers, without index values.
  sparse_tensor_iterator(const sparse_tensor_view &tr1, const sparse_tensor_view &tr2);
  sparse_tensor_iterator(const sparse_tensor_iterator &o) { *this = o; }
  sparse_tensor_iterator &operator=(const sparse_tensor_iterator &o);

  /// Builds the walk over the views (all with the same index count, equal ranges on shared
  /// indices). The common shape must not be empty. Rewinds.
  void init(std::vector<sparse_tensor_view> trtab, bool with_index_values);
  /// Back to the first common element; re-reads every view's base.
  void rewind();
  void clear();
  void swap(sparse_tensor_iterator &o) noexcept;

  /// Steps the ranges numbered from `from` (-2: the last) down to stop + 1; true while a
  /// range has not wrapped, false when all of them did (every pointer back at their start).
  bool advance(int from, int stop) {
    if (from == -2) from = int(ranges_.size()) - 1;
    const size_type N = view_count;
    while (from > stop) {
      packed_range &p = ranges_[size_type(from)];
      for (size_type n = p.block; n < N; ++n) current[n] += *p.cursor++;
      if (p.cursor != p.end) return true;
      p.cursor = p.first;
      --from;
    }
    return false;
  }
  /// The full step of a one-view iterator.
  bool advance_single() {
    for (int k = int(ranges_.size()) - 1; k >= 0; --k) {
      packed_range &p = ranges_[size_type(k)];
      current[0] += *p.cursor++;
      if (p.cursor != p.end) return true;
      p.cursor = p.first;
    }
    return false;
  }
  /// Next common element (false when every element was visited; always for an empty
  /// iterator). Views other than the first move only when the range's block lets them.
  bool next() { return view_count ? advance(-2, -1) : false; }
  bool next_pair() { return next(); }

  double &value() { return *current[0]; }
  double &second_value() { return *current[1]; }
  double *ptr(size_type n) const { return current[n]; }
  /// Value of index ii at the current element (index values must have been asked for).
  size_type index(dim_type ii) const;
  /// Number of indices of the common shape.
  dim_type ndim() const { return common_ndim; }
  size_type nviews() const { return view_count; }

  const std::vector<packed_range> &ranges() const { return ranges_; }
  const std::vector<size_type> &block_starts() const { return block_start; }
  const std::vector<size_type> &block_sizes() const { return block_size; }
  const tensor_strides &vector_strides() const { return vector_strides_; }
  std::int32_t vector_length() const { return vector_length_; }
  std::int32_t vector_range_limit() const { return vector_range_limit_; }

  /// The AND of the views' shapes (the walk's shape).
  static sparse_tensor_shape common_shape(const std::vector<sparse_tensor_view> &trtab);

private:
  struct index_value_info {
    dim_type range_number = 255;
    const stride_type *const *cursor_ref = nullptr;
    const stride_type *increments_base = nullptr;
    const size_type *positions_base = nullptr;
    size_type divisor = 1, modulus = 1, step_width = 1;
    size_type fixed_position = 0;
  };

  size_type view_count = 0;
  dim_type common_ndim = 0;
  std::vector<packed_range> ranges_;
  std::vector<size_type> block_start, block_size;
  std::vector<double *> current;
  std::vector<double **> base_refs;
  tensor_strides base_offsets;
  std::vector<index_value_info> index_values;
  tensor_strides vector_strides_;
  std::int32_t vector_length_ = 0;
  std::int32_t vector_range_limit_ = -1;
};

} // namespace bgeot

#endif
