// Growable arrays whose elements never move, and a shared handle with its own counter.
//
// dynamic_array stores its elements in blocks of 2^block_bits, allocated whole and never
// moved: a reference to an element stays valid until the array is cleared or destroyed.
// Meshes and index sets grow one entry at a time and other structures point into them,
// which is why the library uses these rather than std::vector.
#ifndef DAL_BASIC_H
#define DAL_BASIC_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/core_error.h"
#include "core/dal_large_blocks.h"

namespace dal {

/// Sizes and indices of the library: unsigned 32-bit; size_type(-1) means "none".
typedef std::uint32_t size_type;

/// Converts a standard-library size to size_type; throws "size exceeds 32 bits" when it
/// does not fit.
inline size_type to_size_type(std::size_t n) {
  if (n > std::numeric_limits<size_type>::max()) LAVO_THROW_ERROR("size exceeds 32 bits: " << n);
  return size_type(n);
}

/// The shared default element returned by reads beyond the allocated range: one per element
/// type, built on first use, kept until the library is unloaded.
template <class T> const T &dynamic_array_default() {
  static const T def{};
  return def;
}

template <class DA, class REF, class PTR> class dna_iterator;

/// Growable array in blocks of 2^block_bits elements (default 32).
///
/// Writing at index i (non-const operator[]) grows the array to i + 1 elements; indices of
/// 2^31 - 1 or more raise "out of range". Reading (const operator[]) never grows: beyond the
/// allocated blocks it returns the shared default element of T.
template <class T, unsigned char block_bits = 5> class dynamic_array {
public:
  typedef T value_type;
  typedef T &reference;
  typedef const T &const_reference;
  typedef dal::size_type size_type;
  typedef std::ptrdiff_t difference_type;
  typedef dna_iterator<dynamic_array, T &, T *> iterator;
  typedef dna_iterator<const dynamic_array, const T &, const T *> const_iterator;

  static constexpr size_type block_size = size_type(1) << block_bits;
  static constexpr size_type block_mask = block_size - 1;
  /// Largest index that writable access accepts.
  static constexpr size_type max_index = 0x7FFFFFFEu;

  dynamic_array() : blocks_(8, nullptr) {}
  dynamic_array(const dynamic_array &o) : dynamic_array() { copy_from(o); }
  dynamic_array(dynamic_array &&o) noexcept : dynamic_array() { swap(o); }
  dynamic_array &operator=(const dynamic_array &o) {
    if (this != &o) {
      dynamic_array tmp(o);
      swap(tmp);
    }
    return *this;
  }
  dynamic_array &operator=(dynamic_array &&o) noexcept {
    swap(o);
    return *this;
  }
  ~dynamic_array() { free_blocks(); }

  /// One more than the highest index written.
  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// Number of element slots allocated (a multiple of the block size).
  size_type allocated_count() const { return allocated_count_; }
  unsigned table_bits() const { return table_bits_; }

  /// Read access: element i, or the shared default element beyond the allocated blocks.
  const T &operator[](size_type i) const {
    if (i < allocated_count_) return blocks_[i >> block_bits][i & block_mask];
    return dynamic_array_default<T>();
  }
  /// Writable access: grows the array when i >= size().
  T &operator[](size_type i) {
    if (i >= size_) grow_to(i);
    return blocks_[i >> block_bits][i & block_mask];
  }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size_); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

  /// Frees every block; the array is as new.
  void clear() {
    free_blocks();
    blocks_.assign(8, nullptr);
    table_bits_ = 3;
    table_mask_ = 7;
    allocated_count_ = size_ = 0;
  }

  /// Allocates the blocks of the indices below n at once, in one run of memory whose pages
  /// are mapped in one call: an array whose final size is known skips an allocation per
  /// block and a page fault per page. Only on an array without blocks (otherwise nothing
  /// happens); size() is unchanged and writes beyond n grow block by block as usual.
  void reserve(size_type n) {
    if (allocated_count_ != 0 || n == 0) return;
    if (n - 1 > max_index) LAVO_THROW_ERROR("out of range");
    const std::size_t nb = (std::size_t(n) + block_mask) >> block_bits;
    unsigned char tb = table_bits_;
    while ((std::uint64_t(nb - 1) >> tb) != 0) ++tb;
    std::vector<T *> blocks(std::size_t(1) << tb, nullptr);
    const std::size_t count = nb * block_size, bytes = count * sizeof(T);
    void *raw = ::operator new(bytes);
    populate_block(raw, bytes);
    T *slab = static_cast<T *>(raw);
    try {
      std::uninitialized_value_construct_n(slab, count);
    } catch (...) {
      ::operator delete(raw);
      throw;
    }
    for (std::size_t b = 0; b < nb; ++b) blocks[b] = slab + b * block_size;
    blocks_.swap(blocks);
    table_bits_ = tb;
    table_mask_ = size_type((std::uint64_t(1) << tb) - 1);
    allocated_count_ = size_type(count);
    slab_ = slab;
    slab_count_ = size_type(count);
  }

  void swap(dynamic_array &o) noexcept {
    std::swap(slab_, o.slab_);
    std::swap(slab_count_, o.slab_count_);
    blocks_.swap(o.blocks_);
    std::swap(table_bits_, o.table_bits_);
    std::swap(table_mask_, o.table_mask_);
    std::swap(allocated_count_, o.allocated_count_);
    std::swap(size_, o.size_);
  }

  /// Approximate memory use in bytes.
  std::size_t memsize() const {
    return sizeof(*this) + blocks_.size() * sizeof(T *) + std::size_t(allocated_count_) * sizeof(T);
  }

  /// allocated_count(), table_bits() and memsize() of an array whose highest index written
  /// is n - 1 (n = size(), written since construction or clear): for size estimates that
  /// count another per-index table as an array of this kind.
  static size_type allocated_count_for(size_type n) { return size_type((std::uint64_t(n) + block_mask) & ~std::uint64_t(block_mask)); }
  static unsigned table_bits_for(size_type n) {
    unsigned tb = 3;
    if (n != 0)
      while ((std::uint64_t(n - 1) >> (block_bits + tb)) != 0) ++tb;
    return tb;
  }
  static std::size_t memsize_for(size_type n) {
    return sizeof(dynamic_array) + (std::size_t(1) << table_bits_for(n)) * sizeof(T *) +
           std::size_t(allocated_count_for(n)) * sizeof(T);
  }

private:
  std::vector<T *> blocks_;     // 2^table_bits_ entries; null past the allocated blocks
  unsigned char table_bits_ = 3;
  size_type table_mask_ = 7;
  size_type allocated_count_ = 0;
  size_type size_ = 0;
  // The run reserve() took, holding the first slab_count_ elements (null: none).
  T *slab_ = nullptr;
  size_type slab_count_ = 0;

  void grow_to(size_type i) {
    if (i > max_index) LAVO_THROW_ERROR("out of range");
    if (i >= allocated_count_) {
      if ((std::uint64_t(i) >> (block_bits + table_bits_)) != 0) {
        unsigned char tb = table_bits_;
        while ((std::uint64_t(i) >> (block_bits + tb)) != 0) ++tb;
        blocks_.resize(std::size_t(1) << tb, nullptr);
        table_bits_ = tb;
        table_mask_ = size_type((std::uint64_t(1) << tb) - 1);
      }
      // Size is recorded only once the blocks exist, so a failed allocation leaves
      // the array exactly as it was, with the blocks it already had.
      while (allocated_count_ <= i) {
        blocks_[allocated_count_ >> block_bits] = new T[block_size]();
        allocated_count_ += block_size;
      }
    }
    size_ = i + 1;
  }

  void free_blocks() {
    for (size_type b = 0; b < (allocated_count_ >> block_bits); ++b) {
      if (b >= (slab_count_ >> block_bits)) delete[] blocks_[b];
      blocks_[b] = nullptr;
    }
    if (slab_) {
      std::destroy_n(slab_, slab_count_);
      ::operator delete(static_cast<void *>(slab_));
    }
    slab_ = nullptr;
    slab_count_ = 0;
    allocated_count_ = 0;
  }

  void copy_from(const dynamic_array &o) {
    if (o.blocks_.size() > blocks_.size()) blocks_.resize(o.blocks_.size(), nullptr);
    table_bits_ = o.table_bits_;
    table_mask_ = o.table_mask_;
    for (size_type b = 0; b < (o.allocated_count_ >> block_bits); ++b) {
      blocks_[b] = new T[block_size]();
      allocated_count_ += block_size;
      for (size_type k = 0; k < block_size; ++k) blocks_[b][k] = o.blocks_[b][k];
    }
    size_ = o.size_;
  }
};

/// Random-access iterator over the elements 0 .. size() - 1 of a dynamic_array.
template <class DA, class REF, class PTR> class dna_iterator {
public:
  typedef std::random_access_iterator_tag iterator_category;
  typedef typename DA::value_type value_type;
  typedef std::ptrdiff_t difference_type;
  typedef PTR pointer;
  typedef REF reference;

  dna_iterator() = default;
  dna_iterator(DA *a, size_type i) : a_(a), i_(i) {}
  // A mutable iterator converts to a constant one.
  template <class DA2, class R2, class P2>
  dna_iterator(const dna_iterator<DA2, R2, P2> &o) : a_(o.array()), i_(o.index()) {}

  REF operator*() const { return (*a_)[i_]; }
  PTR operator->() const { return &(*a_)[i_]; }
  REF operator[](difference_type n) const { return (*a_)[size_type(i_ + n)]; }
  dna_iterator &operator++() { ++i_; return *this; }
  dna_iterator operator++(int) { dna_iterator t(*this); ++i_; return t; }
  dna_iterator &operator--() { --i_; return *this; }
  dna_iterator operator--(int) { dna_iterator t(*this); --i_; return t; }
  dna_iterator &operator+=(difference_type n) { i_ = size_type(i_ + n); return *this; }
  dna_iterator &operator-=(difference_type n) { i_ = size_type(i_ - n); return *this; }
  dna_iterator operator+(difference_type n) const { dna_iterator t(*this); return t += n; }
  dna_iterator operator-(difference_type n) const { dna_iterator t(*this); return t -= n; }
  difference_type operator-(const dna_iterator &o) const {
    return difference_type(i_) - difference_type(o.i_);
  }
  bool operator==(const dna_iterator &o) const { return i_ == o.i_; }
  bool operator!=(const dna_iterator &o) const { return i_ != o.i_; }
  bool operator<(const dna_iterator &o) const { return i_ < o.i_; }
  bool operator>(const dna_iterator &o) const { return i_ > o.i_; }
  bool operator<=(const dna_iterator &o) const { return i_ <= o.i_; }
  bool operator>=(const dna_iterator &o) const { return i_ >= o.i_; }

  DA *array() const { return a_; }
  size_type index() const { return i_; }

private:
  DA *a_ = nullptr;
  size_type i_ = 0;
};

/// A record shared between handles through a separately allocated counter. Copies share
/// the record; the last handle to go deletes it. Empty handles hold nothing.
template <class R> class shared_handle {
public:
  shared_handle() = default;
  /// Takes ownership of a new record (may be null: an empty handle).
  explicit shared_handle(R *r) : rec_(r), count_(r ? new int(1) : nullptr) {}
  shared_handle(const shared_handle &o) : rec_(o.rec_), count_(o.count_) {
    if (count_) ++*count_;
  }
  shared_handle &operator=(const shared_handle &o) {
    // Incoming first, so that self-assignment cannot free the record.
    if (o.count_) ++*o.count_;
    R *r = rec_;
    int *c = count_;
    rec_ = o.rec_;
    count_ = o.count_;
    release(r, c);
    return *this;
  }
  ~shared_handle() { release(rec_, count_); }

  R *get() const { return rec_; }
  R &operator*() const { return *rec_; }
  R *operator->() const { return rec_; }
  explicit operator bool() const { return rec_ != nullptr; }
  /// Number of handles sharing the record (0 for an empty handle).
  int use_count() const { return count_ ? *count_ : 0; }

private:
  R *rec_ = nullptr;
  int *count_ = nullptr;

  static void release(R *r, int *c) {
    if (c && --*c == 0) {
      delete r;
      delete c;
    }
  }
};

} // namespace dal

// The slot array below needs bit_vector, which itself stores its words in a dynamic_array:
// dal_bit_vector.h includes this header before its own guard, so either header may come first.
#include "core/dal_bit_vector.h"

namespace dal {

/// A dynamic_array with a bit_vector of the slots in use. Removing a slot only clears its
/// bit: the element stays until the slot is reused.
template <class T, unsigned char block_bits = 5>
class dynamic_slot_array : public dynamic_array<T, block_bits> {
public:
  typedef dynamic_array<T, block_bits> base_type;

  /// Stores e in the first free slot and returns that slot.
  size_type add(const T &e) {
    size_type n = used_.first_false();
    base_type::operator[](n) = e;
    used_.add(n);
    return n;
  }
  /// Stores e in slot i and marks it used.
  void add_at(size_type i, const T &e) {
    base_type::operator[](i) = e;
    used_.add(i);
  }
  /// Marks slot i used and returns its element to be filled in place.
  T &add_at(size_type i) {
    T &e = base_type::operator[](i);
    used_.add(i);
    return e;
  }
  /// Marks slots [i, i + nb) used; their elements are filled in place by the caller.
  void add_range(size_type i, size_type nb) { used_.add_range(i, nb); }
  /// Marks slot i free; the element stays in place.
  void sup(size_type i) { used_.sup(i); }
  /// Exchanges the elements and the used marks of slots i and j.
  void swap(size_type i, size_type j) {
    if (i == j) return;
    std::swap(base_type::operator[](i), base_type::operator[](j));
    used_.swap_bits(i, j);
  }
  void swap(dynamic_slot_array &o) noexcept {
    base_type::swap(o);
    used_.swap(o.used_);
  }
  /// The slots in use.
  const bit_vector &index() const { return used_; }
  /// Number of slots in use.
  size_type card() const { return used_.card(); }
  void clear() {
    base_type::clear();
    used_.clear();
  }

private:
  bit_vector used_;
};

} // namespace dal

#endif
