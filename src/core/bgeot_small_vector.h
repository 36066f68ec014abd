// Points and other short real vectors.
//
// A small_vector is one 32-bit handle into block_allocator, a pool that stores each object
// once with an 8-bit share count: copies share the storage (a count increment) and a write
// to a shared vector copies it first. Millions of points, most of them copies, cost 4 bytes
// per handle plus one pooled object each. At most 16 doubles per vector.
#ifndef BGEOT_SMALL_VECTOR_H
#define BGEOT_SMALL_VECTOR_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "core/core_error.h"
#include "core/dal_singleton.h"

namespace bgeot {

typedef std::uint32_t size_type;
typedef double scalar_type;

/// Pool of small objects (1 to 128 bytes) in blocks of 256 slots of one object size.
/// An id is block number * 256 + slot; id 0 is the empty object of size 0.
/// Allocation and release are O(1) apart from a scan of at most 256 slots in one block.
class block_allocator {
public:
  typedef std::uint32_t node_id;
  static constexpr size_type slots_per_block = 256;
  static constexpr size_type max_object_size = 128;
  static constexpr size_type max_block_number = 0xFFFFFF; // block numbers fit 24 bits
  static constexpr size_type none = size_type(-1);

  block_allocator();
  ~block_allocator();
  block_allocator(const block_allocator &) = delete;
  block_allocator &operator=(const block_allocator &) = delete;

  /// A zero-filled object of n bytes with share count 1; 0 when n is 0. Raises
  /// "attempt to allocate a supposedly \"small\" object of <n> bytes" when n > 128 and
  /// "allocation slots exhausted ..." when no block number is left.
  node_id allocate(std::size_t n);
  /// Frees the slot (id 0 is ignored).
  void deallocate(node_id id);
  /// A new object with a copy of the bytes of id.
  node_id duplicate(node_id id);
  /// Shares the object: returns the id the new holder must use (a private copy once 255
  /// holders share it).
  node_id inc_ref(node_id id) {
    if (id) {
      unsigned char &c = refcnt(id);
      if (c == 255) return duplicate(id);
      ++c;
    }
    return id;
  }
  /// Drops one share; the slot is freed with the last one.
  void dec_ref(node_id id) {
    if (id && --refcnt(id) == 0) deallocate(id);
  }

  unsigned char &refcnt(node_id id) { return blocks_[id >> 8].data[id & 255]; }
  size_type obj_size(node_id id) const { return blocks_[id >> 8].object_size; }
  void *obj_data(node_id id) {
    const block &b = blocks_[id >> 8];
    return b.data + slots_per_block + (id & 255) * size_type(b.object_size);
  }

  /// Inspection of the pool, for tests and statistics.
  size_type nb_blocks() const { return size_type(blocks_.size()); }
  bool block_has_data(size_type b) const { return blocks_[b].data != nullptr; }
  size_type free_slot_count(size_type b) const { return blocks_[b].free_slot_count; }

private:
  struct block {
    unsigned char *data = nullptr; // 256 share counts, then 256 objects of object_size bytes
    std::uint16_t first_free_slot = 0;
    std::uint16_t free_slot_count = slots_per_block;
    size_type prev_partial = none, next_partial = none;
    std::uint8_t object_size = 0;
  };
  std::vector<block> blocks_;
  size_type first_partial_[max_object_size + 1]; // per size: first block with a free slot

  void give_data(size_type b);
  void unlink(size_type b);
  void push_front(size_type b);
};

/// Holds the process-wide pool pointer that small vectors use. The pool is a level-1000
/// singleton, destroyed after every level-1 singleton; from then on the pointer is null
/// and destroying a small_vector does nothing.
class static_block_allocator {
public:
  static block_allocator *palloc;
  static block_allocator &allocator() {
    if (!palloc) palloc = &dal::singleton<block_allocator, 1000>::instance();
    return *palloc;
  }
};

/// Short vector of T (used with double) on the block allocator. Reads go to the shared
/// storage; every modifying access first makes the storage private (copy on write).
template <class T> class small_vector : public static_block_allocator {
public:
  typedef T value_type;
  typedef T *iterator;
  typedef const T *const_iterator;
  typedef T &reference;
  typedef const T &const_reference;
  typedef bgeot::size_type size_type;
  typedef block_allocator::node_id node_id;

  small_vector() : id_(0) { allocator(); }
  /// n zero components; more than 128 / sizeof(T) raises the "supposedly small" error.
  explicit small_vector(size_type n) : id_(allocator().allocate(std::size_t(n) * sizeof(T))) {}
  small_vector(T a, T b) : small_vector(size_type(2)) { init({a, b}); }
  small_vector(T a, T b, T c) : small_vector(size_type(3)) { init({a, b, c}); }
  small_vector(T a, T b, T c, T d) : small_vector(size_type(4)) { init({a, b, c, d}); }
  small_vector(const small_vector &o) : id_(o.id_ ? palloc->inc_ref(o.id_) : 0) {}
  small_vector(small_vector &&o) noexcept : id_(o.id_) { o.id_ = 0; }
  small_vector &operator=(const small_vector &o) {
    node_id n = o.id_ ? palloc->inc_ref(o.id_) : 0; // first, so self-assignment is safe
    release();
    id_ = n;
    return *this;
  }
  small_vector &operator=(small_vector &&o) noexcept {
    if (this != &o) {
      release();
      id_ = o.id_;
      o.id_ = 0;
    }
    return *this;
  }
  ~small_vector() { release(); }

  size_type size() const { return id_ ? palloc->obj_size(id_) / size_type(sizeof(T)) : 0; }
  bool empty() const { return id_ == 0; }
  /// The pool id (0 for an empty vector).
  node_id id() const { return id_; }

  const T &operator[](size_type i) const { return base()[i]; }
  T &operator[](size_type i) { return write_access()[i]; }
  /// Bounds-checked access; raises "out of range" when i >= size().
  const T &at(size_type i) const {
    if (i >= size()) LAVO_THROW_ERROR("out of range");
    return base()[i];
  }
  T &at(size_type i) {
    if (i >= size()) LAVO_THROW_ERROR("out of range");
    return write_access()[i];
  }

  const T *base() const { return static_cast<const T *>(palloc->obj_data(id_)); }
  /// Writable pointer to the components, after making the storage private.
  T *write_access() {
    if (id_ == 0) return nullptr;
    unsigned char &c = palloc->refcnt(id_);
    if (c != 1) {
      --c;
      id_ = palloc->duplicate(id_);
    }
    return static_cast<T *>(palloc->obj_data(id_));
  }

  const_iterator begin() const { return id_ ? base() : nullptr; }
  const_iterator end() const { return id_ ? base() + size() : nullptr; }
  const_iterator const_begin() const { return begin(); }
  const_iterator const_end() const { return end(); }
  iterator begin() { return write_access(); }
  iterator end() {
    T *p = write_access();
    return p ? p + size() : nullptr;
  }

  void swap(small_vector &o) noexcept { std::swap(id_, o.id_); }
  /// n components: the first ones kept, new ones 0.
  void resize(size_type n) {
    if (n == size()) return;
    small_vector r(n);
    size_type m = n < size() ? n : size();
    if (m) std::memcpy(r.write_access(), base(), m * sizeof(T));
    swap(r);
  }

  void fill(T v) {
    T *p = write_access();
    for (size_type i = 0, n = size(); i < n; ++i) p[i] = v;
  }
  /// Multiplies every component by x, in place.
  small_vector &scale(T x) {
    T *p = write_access();
    for (size_type i = 0, n = size(); i < n; ++i) p[i] *= x;
    return *this;
  }
  /// Sets to 0 every component whose magnitude is below 1e-14 (rounding noise of
  /// normalised vectors handed back to users).
  void clean() {
    const T *c = base();
    size_type n = size(), i = 0;
    while (i < n && !(c[i] != T(0) && std::abs(c[i]) < 1e-14)) ++i;
    if (i == n) return; // nothing to clean: keep sharing the storage
    T *p = write_access();
    for (; i < n; ++i)
      if (std::abs(p[i]) < 1e-14) p[i] = T(0);
  }

  small_vector &operator+=(const small_vector &o) { return combine(o, [](T &a, T b) { a += b; }); }
  small_vector &operator-=(const small_vector &o) { return combine(o, [](T &a, T b) { a -= b; }); }
  small_vector &operator*=(T x) { return scale(x); }
  small_vector &operator/=(T x) { return scale(T(1) / x); }
  small_vector operator+(const small_vector &o) const { small_vector r(*this); return r += o; }
  small_vector operator-(const small_vector &o) const { small_vector r(*this); return r -= o; }
  small_vector operator-() const { small_vector r(*this); return r.scale(T(-1)); }
  small_vector operator*(T x) const { small_vector r(*this); return r.scale(x); }
  small_vector operator/(T x) const { small_vector r(*this); return r.scale(T(1) / x); }

  bool operator==(const small_vector &o) const {
    if (id_ == o.id_) return true;
    size_type n = size();
    if (n != o.size()) return false;
    const T *a = base(), *b = o.base();
    for (size_type i = 0; i < n; ++i)
      if (!(a[i] == b[i])) return false;
    return true;
  }
  bool operator!=(const small_vector &o) const { return !(*this == o); }

private:
  node_id id_;

  void release() {
    if (palloc) palloc->dec_ref(id_);
    id_ = 0;
  }
  void init(std::initializer_list<T> v) {
    T *p = write_access();
    for (T x : v) *p++ = x;
  }
  template <class OP> small_vector &combine(const small_vector &o, OP op) {
    size_type n = size();
    if (n != o.size()) LAVO_THROW_ERROR("dimensions mismatch");
    if (n == 0) return *this;
    small_vector keep(o); // o may share this vector's storage
    T *p = write_access();
    const T *q = keep.base();
    for (size_type i = 0; i < n; ++i) op(p[i], q[i]);
    return *this;
  }
};

template <class T> small_vector<T> operator*(T x, const small_vector<T> &v) { return v * x; }

/// Prints "[" then the components separated by ", " then "]".
template <class T> std::ostream &operator<<(std::ostream &o, const small_vector<T> &v) {
  o << "[";
  for (size_type i = 0; i < v.size(); ++i) {
    if (i) o << ", ";
    o << v[i];
  }
  o << "]";
  return o;
}

extern template class small_vector<double>;

typedef small_vector<scalar_type> base_small_vector;
/// A point.
typedef small_vector<scalar_type> base_node;

} // namespace bgeot

#endif
