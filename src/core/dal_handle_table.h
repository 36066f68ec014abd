// One counted handle per index, stored as a small code per index.
//
// The per-convex tables of meshes and spaces (transformations, elements, integration
// methods) give every convex a handle, yet nearly every convex holds one of a handful of
// handles. handle_table keeps each distinct handle once and gives each index a code of one
// byte (two, then four, once more distinct handles are in use): a million convexes cost
// about a megabyte instead of eight, and filling the table changes no reference count per
// index.
#ifndef DAL_HANDLE_TABLE_H
#define DAL_HANDLE_TABLE_H

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/dal_basic.h"
#include "core/dal_bit_vector.h"

namespace dal {

/// Codes of 1, 2 or 4 bytes per index, in blocks of 2^block_bits indices allocated whole;
/// code 0 wherever nothing was written. The storage of handle_table.
class handle_codes {
public:
  /// Largest index that set accepts.
  static constexpr size_type max_index = 0x7FFFFFFEu;

  /// block_bits from 4 to 16.
  explicit handle_codes(unsigned block_bits);
  handle_codes(const handle_codes &o);
  handle_codes(handle_codes &&o) noexcept;
  handle_codes &operator=(const handle_codes &o);
  handle_codes &operator=(handle_codes &&o) noexcept;
  ~handle_codes();

  /// Code of i; 0 beyond the allocated blocks.
  size_type get(size_type i) const {
    if (i >= allocated_count_) return 0;
    const unsigned char *b = blocks_[i >> block_bits_];
    const size_type k = i & block_mask_;
    if (width_ == 1) return b[k];
    if (width_ == 2) {
      std::uint16_t c;
      std::memcpy(&c, b + 2 * std::size_t(k), 2);
      return c;
    }
    std::uint32_t c;
    std::memcpy(&c, b + 4 * std::size_t(k), 4);
    return c;
  }
  /// Writes c at i, growing to i + 1 indices; c must fit the width (make_room_for). An
  /// index above max_index raises "out of range" and changes nothing.
  void set(size_type i, size_type c) {
    reserve_index(i);
    exchange(i, c);
  }
  /// Writes c at i and returns the code i had; i must be below size() (reserve_index).
  size_type exchange(size_type i, size_type c) {
    unsigned char *b = blocks_[i >> block_bits_];
    const size_type k = i & block_mask_;
    if (width_ == 1) {
      const size_type old = b[k];
      b[k] = static_cast<unsigned char>(c);
      return old;
    }
    if (width_ == 2) {
      std::uint16_t v;
      std::memcpy(&v, b + 2 * std::size_t(k), 2);
      const size_type old = v;
      v = static_cast<std::uint16_t>(c);
      std::memcpy(b + 2 * std::size_t(k), &v, 2);
      return old;
    }
    std::uint32_t v;
    std::memcpy(&v, b + 4 * std::size_t(k), 4);
    const size_type old = v;
    v = c;
    std::memcpy(b + 4 * std::size_t(k), &v, 4);
    return old;
  }
  /// Grows to i + 1 indices (no change when already that many): the one step of set that
  /// may fail.
  void reserve_index(size_type i) {
    if (i >= size_) {
      if (i >= allocated_count_)
        grow_to(i);
      else
        size_ = i + 1;
    }
  }
  /// Widens every code, when needed, so that codes up to c fit. Never narrows.
  void make_room_for(size_type c) {
    if (c > max_code()) widen_for(c);
  }
  /// Largest code the present width holds.
  size_type max_code() const { return width_ == 1 ? 0xFFu : width_ == 2 ? 0xFFFFu : 0xFFFFFFFFu; }

  /// One more than the highest index written.
  size_type size() const { return size_; }
  /// Indices allocated (a multiple of the block size).
  size_type allocated_count() const { return allocated_count_; }
  /// Bytes per code: 1, 2 or 4.
  unsigned width() const { return width_; }
  /// Frees every block; one byte per code again.
  void clear();
  void swap(handle_codes &o) noexcept;
  /// Approximate memory use in bytes.
  std::size_t memsize() const;

private:
  std::vector<unsigned char *> blocks_;
  unsigned block_bits_;
  size_type block_mask_;
  unsigned width_ = 1;
  size_type allocated_count_ = 0;
  size_type size_ = 0;

  void grow_to(size_type i);
  void widen_for(size_type c);
  void free_blocks();
  std::size_t block_bytes() const { return std::size_t(width_) << block_bits_; }
};

/// Index -> handle P (a counted pointer type with get(), such as boost::intrusive_ptr),
/// null by default.
///
/// Each distinct non-null handle is held once, with the number of indices holding it;
/// when no index holds it any more the table lets it go (so the object lives no longer
/// than with one handle per index) and its code is reused. Reads return a reference into
/// the table of distinct handles (or to a shared null handle): it reads whatever handle
/// the index holds until the table changes.
///
/// Cost: a read is two table look-ups; a write looks the handle up (a comparison with the
/// last handle written, else a hash search) and changes no reference count unless the
/// handle is new to the table or loses its last index.
template <class P, unsigned char block_bits = 8> class handle_table {
public:
  static constexpr size_type max_index = handle_codes::max_index;

  handle_table() : codes_(block_bits) {}

  /// The handle of i; null when i holds none (also beyond size()).
  const P &operator[](size_type i) const { return slots_[codes_.get(i)]; }
  /// Gives i the handle p (null: none), growing the table to i + 1 indices. An index
  /// above max_index raises "out of range" and changes nothing.
  void set(size_type i, const P &p) {
    codes_.reserve_index(i);
    const size_type c = code_of(p);
    const size_type old = codes_.exchange(i, c);
    if (c) ++uses_[c];
    if (old) drop_one(old);
  }
  void reset(size_type i) { set(i, P()); }
  /// Gives every index of idx the handle p; returns how many indices changed handle.
  /// The handle is looked up once for the whole set.
  size_type assign(const bit_vector &idx, const P &p) {
    if (idx.card() == 0) return 0;
    return assign_each(idx.last_true(), p, [&idx](auto &&give) {
      for (size_type i : idx) give(i);
    });
  }
  /// Gives the indices [i, i + nb) the handle p, as assign does for a set.
  size_type assign_range(size_type i, size_type nb, const P &p) {
    if (nb == 0) return 0;
    return assign_each(i + nb - 1, p, [i, nb](auto &&give) {
      for (size_type k = i; k < i + nb; ++k) give(k);
    });
  }
  /// Exchanges the handles of i and j (both indices then exist).
  void swap_entries(size_type i, size_type j) {
    codes_.reserve_index(i > j ? i : j);
    codes_.exchange(j, codes_.exchange(i, codes_.get(j)));
  }
  /// Lets every handle go; the table is as new.
  void clear() {
    // The handles go last, once the table is consistent: their destructors may run code
    // that reads it.
    dynamic_array<P, 4> gone;
    gone.swap(slots_);
    codes_.clear();
    uses_.clear();
    free_.clear();
    index_.clear();
    next_ = 1;
    last_ = 0;
    last_key_ = nullptr;
  }
  void swap(handle_table &o) noexcept {
    codes_.swap(o.codes_);
    slots_.swap(o.slots_);
    uses_.swap(o.uses_);
    free_.swap(o.free_);
    index_.swap(o.index_);
    std::swap(next_, o.next_);
    std::swap(last_, o.last_);
    std::swap(last_key_, o.last_key_);
  }

  /// One more than the highest index written.
  size_type size() const { return codes_.size(); }
  /// Distinct non-null handles held.
  size_type nb_handles() const { return next_ - 1 - size_type(free_.size()); }
  /// Number of indices holding p (0 for a null or unknown handle).
  size_type use_count(const P &p) const {
    if (!p) return 0;
    auto it = index_.find(key(p));
    return it == index_.end() ? 0 : uses_[it->second];
  }
  /// Bytes per index: 1, 2 or 4.
  unsigned code_bytes() const { return codes_.width(); }
  /// Approximate memory use in bytes.
  std::size_t memsize() const {
    return sizeof(*this) + codes_.memsize() - sizeof(codes_) + slots_.memsize() - sizeof(slots_) +
           (uses_.capacity() + free_.capacity()) * sizeof(size_type) +
           index_.size() * (sizeof(void *) + sizeof(std::pair<const void *, size_type>)) +
           index_.bucket_count() * sizeof(void *);
  }

private:
  handle_codes codes_;
  dynamic_array<P, 4> slots_;         // code -> handle; slot 0 stays null
  std::vector<size_type> uses_;       // code -> number of indices holding it
  std::vector<size_type> free_;       // codes let go, reused before new ones
  std::unordered_map<const void *, size_type> index_; // handle -> code
  size_type next_ = 1;                // lowest code never used
  size_type last_ = 0;                // code found by the last look-up
  const void *last_key_ = nullptr;     // and its handle

  static const void *key(const P &p) { return static_cast<const void *>(p.get()); }

  // Gives p to each index walk(give) passes to give, last the largest of them.
  template <class WALK> size_type assign_each(size_type last, const P &p, WALK walk) {
    codes_.reserve_index(last);
    const size_type c = code_of(p);
    size_type changed = 0;
    walk([&](size_type i) {
      const size_type old = codes_.exchange(i, c);
      if (old == c) return;
      ++changed;
      if (old) drop_one(old);
    });
    // A handle new to the table changed at least one index, so c is in use from here on.
    if (c) uses_[c] += changed;
    return changed;
  }

  // The code of p, given one (with no index yet) when p is new.
  size_type code_of(const P &p) {
    if (!p) return 0;
    if (key(p) == last_key_) return last_;
    return find_or_add(p);
  }

  // Every step that may fail comes before the first change, so a failure leaves the table
  // as it was.
  size_type find_or_add(const P &p) {
    auto it = index_.find(key(p));
    if (it != index_.end()) {
      last_key_ = key(p);
      return last_ = it->second;
    }
    const size_type c = free_.empty() ? next_ : free_.back();
    if (c == 0) LAVO_THROW_ERROR("too many distinct handles");
    codes_.make_room_for(c);
    // Room for every code to come back: letting a handle go never allocates.
    if (free_.capacity() < next_) free_.reserve(2 * std::size_t(next_));
    P &slot = slots_[c];
    if (uses_.size() <= c) uses_.resize(std::size_t(c) + 1, 0);
    index_.emplace(key(p), c);
    slot = p;
    uses_[c] = 0;
    if (free_.empty())
      ++next_;
    else
      free_.pop_back();
    last_key_ = key(p);
    return last_ = c;
  }

  void drop_one(size_type c) {
    if (--uses_[c] == 0) release(c);
  }

  void release(size_type c) {
    P gone;
    std::swap(gone, slots_[c]);
    index_.erase(key(gone));
    free_.push_back(c);
    if (last_ == c) {
      last_ = 0;
      last_key_ = nullptr;
    }
  }
};

} // namespace dal

#endif
