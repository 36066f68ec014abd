// Growable set of unsigned indices (point, convex, face and dof selections).
//
// Kept before the guard on purpose: dal_basic.h includes this header in its middle, once
// dynamic_array is defined, so including either header first gives both complete.
#include "core/dal_basic.h"

#ifndef DAL_BIT_VECTOR_H
#define DAL_BIT_VECTOR_H

#include <iosfwd>

namespace dal {

class bit_vector;

/// Forward iterator over the true bits of a bit_vector, in increasing order; dereferences to
/// the index of the bit.
class bit_vector_iterator {
public:
  typedef std::forward_iterator_tag iterator_category;
  typedef size_type value_type;
  typedef std::ptrdiff_t difference_type;
  typedef const size_type *pointer;
  typedef size_type reference;

  bit_vector_iterator() = default;
  /// Positions on the first true bit at or after `start`, stopping at `end`.
  bit_vector_iterator(const bit_vector &owner, size_type start, size_type end);

  size_type operator*() const { return index_; }
  bit_vector_iterator &operator++() {
    ++index_;
    if ((index_ & 31u) == 0)
      reload();
    else
      bits_ >>= 1;
    seek();
    return *this;
  }
  bit_vector_iterator operator++(int) {
    bit_vector_iterator t(*this);
    ++*this;
    return t;
  }
  bool operator==(const bit_vector_iterator &o) const { return index_ == o.index_; }
  bool operator!=(const bit_vector_iterator &o) const { return index_ != o.index_; }

private:
  const bit_vector *owner_ = nullptr;
  size_type index_ = 0;
  size_type end_ = 0;
  std::uint32_t bits_ = 0; // unvisited bits of the current word, bit 0 being index_

  void reload();
  void seek();
};

/// Set of unsigned 32-bit indices stored as bits, with cached bounds and count so that
/// repeated first/last/card queries between few changes stay cheap.
///
/// The extent is max(last index made true, last index made false) + 1; bits at or beyond it
/// read as false. Writing a bit beyond the extent extends the vector with false bits.
class bit_vector {
public:
  typedef std::uint32_t word_type;
  typedef bit_vector_iterator const_iterator;
  typedef bit_vector_iterator iterator;
  static constexpr size_type none = size_type(-1);

  /// Writable reference to one bit; assigning it extends the vector when needed.
  class reference {
  public:
    reference(bit_vector &v, size_type i) : v_(v), i_(i) {}
    reference &operator=(bool b) {
      v_.set_bit(i_, b);
      return *this;
    }
    reference &operator=(const reference &o) { return *this = bool(o); }
    operator bool() const { return v_.is_in(i_); }

  private:
    bit_vector &v_;
    size_type i_;
  };

  bit_vector();

  /// Bit i; false at or beyond the extent.
  bool is_in(size_type i) const {
    if (i >= extent()) return false;
    return (words_[i >> 5] >> (i & 31)) & 1u;
  }
  /// Fast read for inner loops: false outside the cached true-bit bounds, no growth.
  bool test(size_type i) const {
    if (i < ifirst_true_ || i > ilast_true_) return false;
    return (words_[i >> 5] >> (i & 31)) & 1u;
  }
  bool operator[](size_type i) const { return is_in(i); }
  /// Writable bit; extends the vector to i first when i is at or beyond the extent.
  reference operator[](size_type i) {
    if (i >= extent()) fill_false(extent(), i);
    return reference(*this, i);
  }

  void add(size_type i) { set_bit(i, true); }
  void sup(size_type i) { set_bit(i, false); }
  /// Makes [i, i + nb) true; nothing when nb is 0.
  void add_range(size_type i, size_type nb);
  /// Makes [i, i + nb) false; nothing when nb is 0.
  void sup_range(size_type i, size_type nb);
  /// Exchanges bits i and j.
  void swap_bits(size_type i, size_type j);

  /// Number of true bits (cached).
  size_type card() const { return true_count_valid_ ? true_count_ : count_true_bits(); }
  /// Index of the first / last true bit, or none (size_type(-1)) when the set is empty.
  size_type first_true() const;
  size_type last_true() const;
  /// Index of the first false bit: the extent when every bit below it is true.
  size_type first_false() const;
  /// max(last index made true, last index made false) + 1.
  size_type extent() const { return (ilast_true_ > ilast_false_ ? ilast_true_ : ilast_false_) + 1; }

  /// True when every true bit of b is true here (so always for an empty b).
  bool contains(const bit_vector &b) const;
  bit_vector &operator|=(const bit_vector &b);
  bit_vector &operator&=(const bit_vector &b);
  /// Set difference.
  bit_vector &operator-=(const bit_vector &b);
  /// Same true bits (extra stored zero words do not matter).
  bool operator==(const bit_vector &b) const;
  bool operator!=(const bit_vector &b) const { return !(*this == b); }

  /// Empties the set; the vector is as new.
  void clear();
  /// Empties the set and keeps its words and extent, for a set emptied and refilled many
  /// times (the working sets of the slicer); clear() gives them back.
  void empty_keeping_words();
  void swap(bit_vector &o) noexcept;

  const_iterator begin() const;
  const_iterator end() const;

  /// Approximate memory use in bytes.
  std::size_t memsize() const { return sizeof(*this) - sizeof(words_) + words_.memsize(); }

private:
  friend class bit_vector_iterator;

  dynamic_array<word_type, 4> words_; // bit i is bit i % 32 of word i / 32
  // No bit below ifirst_true_ nor above ilast_true_ is true; no bit below ifirst_false_ is
  // false. The scans of first_true/last_true/first_false only tighten them, hence mutable.
  mutable size_type ifirst_true_ = 0, ilast_true_ = 0;
  mutable size_type ifirst_false_ = 0;
  size_type ilast_false_ = 0;
  mutable size_type true_count_ = 0;
  mutable bool true_count_valid_ = true;

  // Inline: loops over meshes and slices set bits one by one.
  void set_bit(size_type i, bool b) {
    if (i >= extent()) fill_false(extent(), i);
    word_type &w = words_[i >> 5];
    const word_type mask = word_type(1) << (i & 31);
    if (b) {
      if (w & mask) return;
      w |= mask;
      if (i < ifirst_true_) ifirst_true_ = i;
      if (i > ilast_true_) ilast_true_ = i;
      ++true_count_;
    } else {
      if (!(w & mask)) return;
      w &= ~mask;
      if (i < ifirst_false_) ifirst_false_ = i;
      if (i > ilast_false_) ilast_false_ = i;
      --true_count_;
    }
  }
  size_type count_true_bits() const;
  // Makes the word of i2 exist and zeroes the whole words from the first boundary at or
  // after i1 to the word of i2; only used for the range at or beyond the extent, where
  // every stored bit is already zero.
  void fill_false(size_type i1, size_type i2);
};

/// Prints "[" then the true bits separated by " " then "]".
std::ostream &operator<<(std::ostream &o, const bit_vector &v);

inline bit_vector_iterator::bit_vector_iterator(const bit_vector &owner, size_type start,
                                                size_type end)
    : owner_(&owner), index_(start), end_(end) {
  if (index_ < end_) {
    bits_ = owner.words_[index_ >> 5] >> (index_ & 31);
    seek();
  } else {
    index_ = end_;
  }
}

inline void bit_vector_iterator::reload() {
  bits_ = index_ < end_ ? owner_->words_[index_ >> 5] : 0u;
}

inline void bit_vector_iterator::seek() {
  while (index_ < end_) {
    if (bits_) {
      unsigned k = unsigned(__builtin_ctz(bits_));
      index_ += k;
      bits_ >>= k;
      if (index_ > end_) index_ = end_;
      return;
    }
    // The rest of this word is zero: go to the next word boundary.
    std::uint64_t next = (std::uint64_t(index_) | 31u) + 1;
    if (next >= end_) break;
    index_ = size_type(next);
    bits_ = owner_->words_[index_ >> 5];
  }
  index_ = end_;
}

} // namespace dal

#endif
