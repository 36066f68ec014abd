// wsvector: the write-optimised sparse vector (an ordered map index -> value
// with a logical size). The column type of the matrices that assembly fills.
//
// Its entries live in a ws_map, an ordered map built for that workload: the
// values sit in slots that never move (references and iterators stay valid
// while other entries come and go, as in a node-based map), and the order is
// kept in short sorted arrays of (index, slot) so that a lookup reads a few
// consecutive cache lines instead of chasing one tree node per level.
#ifndef LAVO_WSVECTOR_H
#define LAVO_WSVECTOR_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "lavo/lavo_config.h"

namespace lavo {

/// Writable reference to one element of a sparse vector: assignment writes,
/// += and -= read, combine and write back (a sum that cancels erases the entry).
template <typename V> class sparse_element_ref {
public:
  using value_type = typename V::value_type;
  sparse_element_ref(V &v, size_type i) : v_(&v), i_(i) {}
  operator value_type() const { return v_->read_element(i_); }
  sparse_element_ref &operator=(const value_type &x) {
    v_->write_element(i_, x);
    return *this;
  }
  sparse_element_ref &operator=(const sparse_element_ref &o) { return *this = value_type(o); }
  sparse_element_ref &operator+=(const value_type &x) {
    v_->add_element(i_, x);
    return *this;
  }
  sparse_element_ref &operator-=(const value_type &x) {
    v_->write_element(i_, v_->read_element(i_) - x);
    return *this;
  }
  sparse_element_ref &operator*=(const value_type &x) {
    v_->write_element(i_, v_->read_element(i_) * x);
    return *this;
  }

private:
  V *v_;
  size_type i_;
};

/// Ordered map from index to value T (trivially copyable: double or complex double), the
/// storage of wsvector. As std::map: iteration in increasing index order; references to
/// values and iterators stay valid while other entries are inserted or erased (an erased
/// entry's own do not); a lookup is a binary search, an insertion or erasure one plus a
/// shift within one index block of at most block_max entries. Moving or swapping keeps
/// references to values valid, but iterators must then be taken again. An empty map
/// allocates nothing. Why the layout: a matrix keeps one map per column, most of them empty or small, so the
/// object is 32 bytes and an entry costs about 12 + sizeof(T) bytes in slot blocks (each
/// index beside the address of its value in a slot of the map's chunks), or 4 + sizeof(T)
/// in the compact block that reserve() prepares for a map filled in increasing order. The
/// first write that would move a compact value (an insertion before the last entry, an
/// erasure other than of the last, growth past the reserved room) turns the block into a
/// slot block over the same values, so references stay valid; assign_sorted_shared lets
/// many maps share one allocation, freed by the last.
template <typename T> class ws_map {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "ws_map stores plain values");
  static_assert(sizeof(T) >= sizeof(void *), "a free slot holds the address of the next one");

  /// Head of every chunk: then a slot chunk's slots, or a compact block's
  /// values, header and indices. A compact block's chunk, carved from a
  /// shared block (see assign_sorted_shared) or not, is always the oldest.
  struct chunk {
    /// While the chunk is the newest: the first free slot (see new_slot).
    void *free;
    union {
      /// A slot chunk: the link to the older chunk (see chunks_).
      std::uintptr_t prev;
      /// A compact block's chunk: the count of the shared block it was
      /// carved from, of which it holds one reference; null when it has an
      /// allocation of its own.
      std::atomic<std::size_t> *shared;
    };
  };
  static_assert(alignof(T) <= alignof(chunk) && sizeof(chunk) % alignof(T) == 0, "slot alignment");

  /// count, cap and form, then cap indices, then (slot block) cap value
  /// addresses; a compact block's values precede it.
  struct block {
    size_type count;
    uint16_t cap;
    uint16_t compact;
    static size_t vals_offset(size_type cap) { return (size_t(cap) * sizeof(size_type) + 7) & ~size_t(7); }
    static size_t bytes(size_type cap) { return sizeof(block) + vals_offset(cap) + size_t(cap) * sizeof(T *); }
    size_type *keys() { return reinterpret_cast<size_type *>(this + 1); }
    const size_type *keys() const { return reinterpret_cast<const size_type *>(this + 1); }
    T **vals() { return reinterpret_cast<T **>(reinterpret_cast<char *>(this + 1) + vals_offset(cap)); }
    T *const *vals() const {
      return reinterpret_cast<T *const *>(reinterpret_cast<const char *>(this + 1) + vals_offset(cap));
    }
    T *values() const { return reinterpret_cast<T *>(const_cast<block *>(this)) - cap; }
    /// The value of entry p, whatever the form.
    T *val(size_type p) const { return compact ? values() + p : vals()[p]; }
    size_type last_key() const { return keys()[count - 1]; }
  };

  /// A position: entry p of block b.
  struct pos {
    size_type b, p;
  };

public:
  using key_type = size_type;
  using mapped_type = T;
  /// Entries per index block: bounds the shift of an insertion or erasure.
  static constexpr size_type block_max = 256;

  /// Iterator over (index, value); C for the constant form. Dereferencing
  /// gives a small record with `first` (the index) and `second` (a reference
  /// to the value), like a map's pair.
  template <bool C> class iter {
    friend class ws_map;
    using map_t = std::conditional_t<C, const ws_map, ws_map>;
    using val_t = std::conditional_t<C, const T, T>;

  public:
    struct reference {
      const size_type first;
      val_t &second;
    };
    struct pointer {
      reference r;
      const reference *operator->() const { return &r; }
    };

    iter() = default;
    template <bool D, typename = std::enable_if_t<C && !D>>
    iter(const iter<D> &o) : m_(o.m_), b_(o.b_), p_(o.p_), key_(o.key_), v_(o.v_) {}

    size_type index() const { return key_; }
    val_t &value() const { return *v_; }
    reference operator*() const { return {key_, *v_}; }
    pointer operator->() const { return {{key_, *v_}}; }
    iter &operator++() {
      m_->step(b_, p_, key_, v_);
      return *this;
    }
    bool operator==(const iter &o) const { return v_ == o.v_; }
    bool operator!=(const iter &o) const { return v_ != o.v_; }

  private:
    template <bool> friend class iter;
    iter(map_t *m, size_type b, size_type p) : m_(m), b_(b), p_(p) { m->settle(b_, p_, key_, v_); }
    map_t *m_ = nullptr;
    size_type b_ = 0, p_ = 0, key_ = 0;
    val_t *v_ = nullptr; ///< null at the end
  };
  using iterator = iter<false>;
  using const_iterator = iter<true>;

  // The owner word goes along with the entries as a plain value would: a
  // copy copies it, a move copies it (the moved-from map keeps its own),
  // swap exchanges it.
  ws_map() = default;
  ws_map(const ws_map &o) : owner_(o.owner_) { append_all(o); }
  ws_map(ws_map &&o) noexcept : owner_(o.owner_) { swap_entries(o); }
  ws_map &operator=(const ws_map &o) {
    if (this != &o) {
      ws_map t(o);
      swap(t);
    }
    return *this;
  }
  ws_map &operator=(ws_map &&o) noexcept {
    if (this != &o) {
      release();
      swap_entries(o);
      owner_ = o.owner_;
    }
    return *this;
  }
  ~ws_map() { release(); }

  void swap(ws_map &o) noexcept {
    swap_entries(o);
    std::swap(owner_, o.owner_);
  }

  /// A 32-bit word the map never reads, for its owner: a field of the owner
  /// put where it costs no room (wsvector keeps its size there). Empty maps
  /// start with 0; clear() keeps it.
  std::uint32_t owner_word() const { return owner_; }
  void set_owner_word(std::uint32_t w) { owner_ = w; }

  size_type size() const { return nnz_; }
  bool empty() const { return nnz_ == 0; }

  iterator begin() { return iterator(this, 0, 0); }
  iterator end() { return iterator(this, nblocks_, 0); }
  const_iterator begin() const { return const_iterator(this, 0, 0); }
  const_iterator end() const { return const_iterator(this, nblocks_, 0); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  /// The value stored at index i, or null.
  const T *find_value(size_type i) const {
    if (nblocks_ == 0) return nullptr;
    const pos q = lower(i);
    return holds(q, i) ? blk(q.b)->val(q.p) : nullptr;
  }
  T *find_value(size_type i) { return const_cast<T *>(std::as_const(*this).find_value(i)); }
  iterator find(size_type i) {
    if (nblocks_ == 0) return end();
    const pos q = lower(i);
    return holds(q, i) ? iterator(this, q.b, q.p) : end();
  }
  const_iterator find(size_type i) const { return const_cast<ws_map *>(this)->find(i); }
  /// First entry whose index is not less than i.
  iterator lower_bound(size_type i) {
    if (nblocks_ == 0) return end();
    const pos q = lower(i);
    return iterator(this, q.b, q.p); // settles past the end of a block
  }
  const_iterator lower_bound(size_type i) const { return const_cast<ws_map *>(this)->lower_bound(i); }

  /// The value at i, inserted as T(0) when absent.
  T &operator[](size_type i) { return *locate_or_insert(i, T(0)); }

  /// Stores v at i, replacing a stored value.
  void assign(size_type i, const T &v) { *locate_or_insert(i, v) = v; }

  /// Inserts (i, v) when i is not stored; the stored value is kept otherwise.
  /// Returns the entry of index i. An index above every stored one is
  /// appended without a search, whatever the hint: callers that fill a map
  /// in increasing order pay no lookup.
  template <typename U> iterator emplace_hint(const_iterator, size_type i, const U &v) {
    pos q{0, 0};
    if (nblocks_ != 0) {
      const block *lb = blk(nblocks_ - 1);
      if (lb->last_key() < i) {
        q = pos{nblocks_ - 1, lb->count};
      } else {
        q = lower(i);
        if (holds(q, i)) return iterator(this, q.b, q.p);
      }
    }
    q = insert_at(q, i, T(v));
    return iterator(this, q.b, q.p);
  }

  /// Adds v to the value at i in one search: an entry whose sum is zero is
  /// erased, a missing entry is inserted unless v is zero.
  void add(size_type i, const T &v) {
    pos q{0, 0};
    if (nblocks_ != 0) {
      q = lower(i);
      if (holds(q, i)) {
        T &x = *blk(q.b)->val(q.p);
        const T s = x + v;
        if (is_zero(s))
          erase_at(q);
        else
          x = s;
        return;
      }
    }
    if (!is_zero(v)) insert_at(q, i, v);
  }

  /// Erases the entry of iterator it; returns the entry after it.
  iterator erase(const_iterator it) {
    size_type b = it.b_, p = it.p_;
    sync(b, p, it.key_, it.v_);
    erase_at(pos{b, p});
    return iterator(this, b, p);
  }
  /// Erases index i when stored; returns the number of erased entries.
  size_type erase(size_type i) {
    if (nblocks_ == 0) return 0;
    const pos q = lower(i);
    if (!holds(q, i)) return 0;
    erase_at(q);
    return 1;
  }
  /// Erases every entry of index i or more.
  void erase_from(size_type i) {
    if (nblocks_ == 0) return;
    const pos q = lower(i);
    for (size_type b = q.b; b < nblocks_; ++b) {
      block *bk = blk(b);
      const size_type from = b == q.b ? q.p : 0;
      // A compact block keeps the room of its tail: no other value moves.
      if (!bk->compact)
        for (size_type k = from; k < bk->count; ++k) free_slot(bk->vals()[k]);
      nnz_ -= bk->count - from;
      bk->count = from;
    }
    remove_blocks(q.p == 0 ? q.b : q.b + 1, nblocks_);
  }

  /// Erases every entry and gives back all memory.
  void clear() { release(); }

  /// Prepares an empty map for n insertions: for at most block_max, a compact
  /// block of n entries (one allocation; insertions in increasing order fill
  /// it without any other); for more, one chunk of n slots. Does nothing on
  /// a map that holds or held entries since its creation or its last clear.
  void reserve(size_type n) {
    if (nblocks_ != 0 || tops_ != nullptr || chunks_ != 0 || n == 0) return;
    if (n <= block_max) {
      make_compact(::operator new(compact_size(n)), n, nullptr);
    } else {
      new_chunk(n);
      tops_cap_ = block_max;
    }
  }

  /// Replaces the content by the n entries (idx[k], T(val[k])), idx strictly
  /// increasing; values are stored as given, zeros included. Up to block_max
  /// entries take one allocation (the compact block that reserve() prepares),
  /// filled by two copies instead of n insertions.
  template <typename U> void assign_sorted(const size_type *idx, const U *val, size_type n) {
    assign_sorted(idx, val, n, [](const U &x) { return T(x); });
  }
  /// The same, each value stored as as(val[k]).
  template <typename U, typename F> void assign_sorted(const size_type *idx, const U *val, size_type n, F as) {
    release();
    if (n == 0) return;
    reserve(n);
    if (n <= block_max) {
      fill_compact(idx, val, n, as);
      return;
    }
    for (size_type k = 0; k < n; ++k)
      insert_at(pos{nblocks_ ? nblocks_ - 1 : 0, nblocks_ ? blk(nblocks_ - 1)->count : 0}, idx[k], T(as(val[k])));
  }

  /// The bytes of the compact block of n entries (0 < n <= block_max), a
  /// multiple of 16: what a shared block sets aside for one map.
  static std::size_t compact_bytes(size_type n) { return (compact_size(n) + 15) & ~std::size_t(15); }
  /// assign_sorted of 0 < n <= block_max entries into mem, compact_bytes(n)
  /// bytes of a shared block whose reference count is refs: the map holds
  /// one of the references (counted by the caller) until it lets the room go.
  template <typename U, typename F>
  void assign_sorted_shared(const size_type *idx, const U *val, size_type n, F as, void *mem,
                            std::atomic<std::size_t> *refs) {
    release();
    make_compact(mem, n, refs);
    fill_compact(idx, val, n, as);
  }

private:
  static std::size_t compact_size(size_type n) {
    const size_type cap = (n + 1) & ~size_type(1);
    return sizeof(chunk) + size_t(cap) * sizeof(T) + sizeof(block) + size_t(cap) * sizeof(size_type);
  }
  /// Makes the compact block of room n in mem (compact_size(n) bytes) the
  /// map's single chunk; the map is empty and has no chunk.
  void make_compact(void *mem, size_type n, std::atomic<std::size_t> *refs) {
    const size_type cap = (n + 1) & ~size_type(1);
    chunk *c = static_cast<chunk *>(mem);
    c->free = nullptr;
    c->shared = refs;
    chunks_ = reinterpret_cast<std::uintptr_t>(c) | compact_link;
    block *bk = reinterpret_cast<block *>(reinterpret_cast<char *>(c + 1) + size_t(cap) * sizeof(T));
    bk->count = 0;
    bk->cap = uint16_t(cap);
    bk->compact = 1;
    tops_ = bk; // waits, with no block in use, for the first insertion
  }
  template <typename U, typename F> void fill_compact(const size_type *idx, const U *val, size_type n, F &as) {
    block *bk = static_cast<block *>(tops_);
    std::memcpy(bk->keys(), idx, sizeof(size_type) * n);
    T *v = bk->values();
    for (size_type k = 0; k < n; ++k) new (v + k) T(as(val[k]));
    bk->count = n;
    nblocks_ = 1;
    nnz_ = n;
  }
  static void free_compact_chunk(chunk *c) noexcept {
    if (!c->shared) {
      ::operator delete(c);
      return;
    }
    // The count heads the shared block: the last reference frees it.
    if (c->shared->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      c->shared->~atomic();
      std::free(c->shared);
    }
  }

  // --- blocks ---------------------------------------------------------------
  // With one block, tops_ points at it; with more, at a table of tops_cap_
  // addresses followed by the first index of each block. An empty map may
  // hold in tops_ the compact block that reserve() prepared.
  block *blk(size_type b) const { return nblocks_ > 1 ? table()[b] : static_cast<block *>(tops_); }
  block **table() const { return static_cast<block **>(tops_); }
  size_type *firsts() const { return reinterpret_cast<size_type *>(table() + tops_cap_); }

  static block *new_block(size_type cap) {
    cap = (cap + 1) & ~size_type(1);
    block *b = static_cast<block *>(::operator new(block::bytes(cap)));
    b->count = 0;
    b->cap = uint16_t(cap);
    b->compact = 0;
    return b;
  }
  /// Frees a block that has its own allocation (a compact block lives in a chunk).
  static void free_block(block *b) {
    if (!b->compact) ::operator delete(b);
  }
  /// A slot block copy of b with room for cap entries; b is freed.
  static block *grow_block(block *b, size_type cap) {
    block *n = new_block(cap);
    n->count = b->count;
    std::memcpy(n->keys(), b->keys(), sizeof(size_type) * b->count);
    std::memcpy(n->vals(), b->vals(), sizeof(T *) * b->count);
    free_block(b);
    return n;
  }
  void put_block(size_type b, block *x) {
    if (nblocks_ > 1)
      table()[b] = x;
    else
      tops_ = x;
  }

  /// Turns the single compact block into a slot block of room cap (at least
  /// its count): its values become slots where they are, and its unused
  /// room goes to the free slots.
  void to_slots(size_type cap) {
    block *c = static_cast<block *>(tops_);
    block *n = new_block(std::max(cap, c->count));
    n->count = c->count;
    std::memcpy(n->keys(), c->keys(), sizeof(size_type) * c->count);
    T *v = c->values();
    for (size_type k = 0; k < c->count; ++k) n->vals()[k] = v + k;
    for (size_type k = c->cap; k-- > c->count;) free_slot(v + k);
    tops_ = n;
  }

  /// Block b and the position in it where index i is or would be inserted.
  pos lower(size_type i) const {
    size_type b = 0;
    if (nblocks_ > 1) {
      const size_type *f = firsts();
      b = size_type(std::upper_bound(f + 1, f + nblocks_, i) - f) - 1;
    }
    const block *bk = blk(b);
    const size_type *k = bk->keys();
    return pos{b, size_type(std::lower_bound(k, k + bk->count, i) - k)};
  }

  /// True when the entry at q (a position from lower(i)) has index i.
  bool holds(pos q, size_type i) const {
    const block *bk = blk(q.b);
    return q.p < bk->count && bk->keys()[q.p] == i;
  }

  /// Puts block x at position b (x holds at least one entry; the table grows
  /// as needed).
  void insert_block(size_type b, block *x) {
    if (nblocks_ == 1 || nblocks_ == tops_cap_) {
      const size_type cap = nblocks_ == 1 ? 4 : 2 * tops_cap_;
      void *t = ::operator new(size_t(cap) * (sizeof(block *) + sizeof(size_type)));
      block **nt = static_cast<block **>(t);
      size_type *nf = reinterpret_cast<size_type *>(nt + cap);
      if (nblocks_ == 1) {
        nt[0] = static_cast<block *>(tops_);
        nf[0] = nt[0]->keys()[0];
      } else {
        std::memcpy(nt, table(), sizeof(block *) * nblocks_);
        std::memcpy(nf, firsts(), sizeof(size_type) * nblocks_);
        ::operator delete(tops_);
      }
      tops_ = t;
      tops_cap_ = cap;
    }
    block **t = table();
    size_type *f = firsts();
    std::memmove(t + b + 1, t + b, sizeof(block *) * (nblocks_ - b));
    std::memmove(f + b + 1, f + b, sizeof(size_type) * (nblocks_ - b));
    t[b] = x;
    f[b] = x->keys()[0];
    ++nblocks_;
  }

  /// Frees the blocks [b, e) (their slots already freed) and closes the gap.
  void remove_blocks(size_type b, size_type e) {
    if (b >= e) return;
    for (size_type k = b; k < e; ++k) free_block(blk(k));
    if (nblocks_ == 1) {
      tops_ = nullptr;
      nblocks_ = 0;
      return;
    }
    block **t = table();
    size_type *f = firsts();
    std::memmove(t + b, t + e, sizeof(block *) * (nblocks_ - e));
    std::memmove(f + b, f + e, sizeof(size_type) * (nblocks_ - e));
    nblocks_ -= e - b;
    if (nblocks_ <= 1) {
      void *old = tops_;
      tops_ = nblocks_ == 1 ? t[0] : nullptr;
      tops_cap_ = 0;
      ::operator delete(old);
    }
  }

  // --- slots ----------------------------------------------------------------
  // A link to a chunk (chunks_, prev) is its address, the low bit set when
  // it is a compact block's: then it is the last of the list.
  static constexpr std::uintptr_t compact_link = 1;
  chunk *newest() const { return reinterpret_cast<chunk *>(chunks_ & ~compact_link); }
  // The free slots of the map make one list headed by the newest chunk, each
  // holding the address of the next. Its last element may be the never used
  // room of the newest slot chunk: a slot holding the end of that room, the
  // low bit set, stands for itself and every slot after it.
  static constexpr std::uintptr_t room_mark = 1;
  /// Pushes a chunk of n slots; the list of free slots is empty.
  void new_chunk(size_type n) {
    chunk *c = static_cast<chunk *>(::operator new(sizeof(chunk) + size_t(n) * sizeof(T)));
    T *first = reinterpret_cast<T *>(c + 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(first + n) | room_mark;
    std::memcpy(static_cast<void *>(first), &end, sizeof(end));
    c->free = first;
    c->prev = chunks_;
    chunks_ = reinterpret_cast<std::uintptr_t>(c);
  }
  T *new_slot(const T &v) {
    // Chunks grow with the map (each adds half its entry count) up to a bound.
    if (!chunks_ || !newest()->free) new_chunk(std::min<size_type>(std::max<size_type>(nnz_ / 2, 4), 4096));
    chunk *c = newest();
    T *s = static_cast<T *>(c->free);
    std::uintptr_t next;
    std::memcpy(&next, static_cast<const void *>(s), sizeof(next));
    if (next & room_mark) {
      // The never used room: its next slot stands for the rest of it.
      T *const after = s + 1;
      if (reinterpret_cast<std::uintptr_t>(after) != (next & ~room_mark)) {
        std::memcpy(static_cast<void *>(after), &next, sizeof(next));
        c->free = after;
      } else {
        c->free = nullptr;
      }
    } else {
      c->free = reinterpret_cast<void *>(next);
    }
    return new (s) T(v);
  }
  void free_slot(T *v) {
    chunk *c = newest();
    std::memcpy(static_cast<void *>(v), &c->free, sizeof(void *));
    c->free = v;
  }

  // --- entries --------------------------------------------------------------
  /// Inserts (i, v) at q (i not stored, q = lower(i), or {0, 0} in an empty
  /// map); returns where it went.
  pos insert_at(pos q, size_type i, const T &v) {
    if (nblocks_ <= 1 && tops_ != nullptr) {
      block *bk = static_cast<block *>(tops_);
      if (bk->compact) {
        if (q.p == bk->count && bk->count < bk->cap) {
          bk->keys()[q.p] = i;
          new (bk->values() + q.p) T(v);
          ++bk->count;
          ++nnz_;
          nblocks_ = 1;
          return q;
        }
        if (nblocks_ == 0) {
          // Nothing stored yet: an emptied compact block is simply left behind.
          tops_ = nullptr;
        } else {
          to_slots(std::min<size_type>(2 * bk->count, block_max));
        }
      }
    }
    // The slot first: when the index must grow and that fails, the slot
    // goes back to the free list and the map is as it was.
    T *s = new_slot(v);
    block *bk;
    try {
      if (nblocks_ == 0) {
        bk = new_block(tops_cap_ ? tops_cap_ : 4);
        tops_cap_ = 0;
        bk->keys()[0] = i;
        bk->vals()[0] = s;
        bk->count = 1;
        tops_ = bk;
        nblocks_ = 1;
        ++nnz_;
        return pos{0, 0};
      }
      bk = blk(q.b);
      if (bk->count == bk->cap) {
        if (bk->cap < block_max) {
          // Growth by half keeps the unused room of assembled columns small.
          bk = grow_block(bk, std::min<size_type>(bk->cap + bk->cap / 2, block_max));
          put_block(q.b, bk);
        } else if (q.b + 1 == nblocks_ && q.p == bk->count) {
          // Past the end of the last full block: a new block keeps the others full.
          return append_block(i, s);
        } else {
          split(q.b);
          bk = blk(q.b);
          if (q.p > bk->count) {
            q.p -= bk->count;
            ++q.b;
            bk = blk(q.b);
          }
        }
      }
    } catch (...) {
      free_slot(s);
      throw;
    }
    size_type *k = bk->keys();
    T **vs = bk->vals();
    std::memmove(k + q.p + 1, k + q.p, sizeof(size_type) * (bk->count - q.p));
    std::memmove(vs + q.p + 1, vs + q.p, sizeof(T *) * (bk->count - q.p));
    k[q.p] = i;
    vs[q.p] = s;
    ++bk->count;
    ++nnz_;
    if (q.p == 0 && nblocks_ > 1) firsts()[q.b] = i;
    return q;
  }
  /// Moves the upper half of the full block b into a new block after it.
  void split(size_type b) {
    block *bk = blk(b);
    const size_type h = bk->count / 2;
    block *n = new_block(block_max);
    n->count = bk->count - h;
    std::memcpy(n->keys(), bk->keys() + h, sizeof(size_type) * n->count);
    std::memcpy(n->vals(), bk->vals() + h, sizeof(T *) * n->count);
    try {
      insert_block(b + 1, n);
    } catch (...) {
      ::operator delete(n);
      throw;
    }
    bk->count = h;
  }
  /// A new last block holding (i, s).
  pos append_block(size_type i, T *s) {
    block *n = new_block(std::min<size_type>(std::max<size_type>(nnz_ / 2, 4), block_max));
    n->keys()[0] = i;
    n->vals()[0] = s;
    n->count = 1;
    try {
      insert_block(nblocks_, n);
    } catch (...) {
      ::operator delete(n);
      throw;
    }
    ++nnz_;
    return pos{nblocks_ - 1, 0};
  }
  T *locate_or_insert(size_type i, const T &v) {
    pos q{0, 0};
    if (nblocks_ != 0) {
      q = lower(i);
      if (holds(q, i)) return blk(q.b)->val(q.p);
    }
    q = insert_at(q, i, v);
    return blk(q.b)->val(q.p);
  }
  void erase_at(pos q) {
    block *bk = blk(q.b);
    if (bk->compact) {
      if (q.p + 1 == bk->count) {
        // The last value: nothing else moves, the block stays compact.
        --bk->count;
        --nnz_;
        if (bk->count == 0) remove_blocks(0, 1);
        return;
      }
      to_slots(bk->count);
      bk = blk(q.b);
    }
    free_slot(bk->vals()[q.p]);
    size_type *k = bk->keys();
    T **vs = bk->vals();
    std::memmove(k + q.p, k + q.p + 1, sizeof(size_type) * (bk->count - q.p - 1));
    std::memmove(vs + q.p, vs + q.p + 1, sizeof(T *) * (bk->count - q.p - 1));
    --bk->count;
    --nnz_;
    if (bk->count == 0)
      remove_blocks(q.b, q.b + 1);
    else if (q.p == 0 && nblocks_ > 1)
      firsts()[q.b] = k[0];
  }
  void append_all(const ws_map &o) {
    reserve(o.nnz_);
    for (size_type b = 0; b < o.nblocks_; ++b) {
      const block *bk = o.blk(b);
      for (size_type k = 0; k < bk->count; ++k) {
        const size_type last = nblocks_ ? blk(nblocks_ - 1)->count : 0;
        insert_at(pos{nblocks_ ? nblocks_ - 1 : 0, last}, bk->keys()[k], *bk->val(k));
      }
    }
  }
  /// Frees everything and leaves an empty map.
  void release() noexcept {
    for (size_type b = 0; b < nblocks_; ++b) free_block(blk(b));
    if (nblocks_ > 1) ::operator delete(tops_);
    for (std::uintptr_t l = chunks_; l;) {
      chunk *c = reinterpret_cast<chunk *>(l & ~compact_link);
      if (l & compact_link) {
        free_compact_chunk(c);
        break;
      }
      l = c->prev;
      ::operator delete(c);
    }
    tops_ = nullptr;
    chunks_ = 0;
    nblocks_ = tops_cap_ = nnz_ = 0;
  }
  /// swap without the owner word.
  void swap_entries(ws_map &o) noexcept {
    std::swap(tops_, o.tops_);
    std::swap(chunks_, o.chunks_);
    std::swap(nblocks_, o.nblocks_);
    std::swap(tops_cap_, o.tops_cap_);
    std::swap(nnz_, o.nnz_);
  }

  // --- iteration ------------------------------------------------------------
  /// Moves (b, p) past the ends of blocks and loads the entry, or the end.
  template <typename V> void settle(size_type &b, size_type &p, size_type &key, V *&v) const {
    while (b < nblocks_ && p >= blk(b)->count) {
      ++b;
      p = 0;
    }
    if (b < nblocks_) {
      const block *bk = blk(b);
      key = bk->keys()[p];
      v = bk->val(p);
    } else {
      b = nblocks_;
      p = 0;
      v = nullptr;
    }
  }
  /// Finds the entry (key, v) again when insertions or erasures moved it.
  template <typename V> void sync(size_type &b, size_type &p, size_type key, V *v) const {
    if (b < nblocks_ && p < blk(b)->count && blk(b)->val(p) == v) return;
    const pos q = lower(key);
    b = q.b;
    p = q.p;
  }
  template <typename V> void step(size_type &b, size_type &p, size_type &key, V *&v) const {
    sync(b, p, key, v);
    ++p;
    settle(b, p, key, v);
  }

  void *tops_ = nullptr;      ///< the block, or the table of blocks (see blk)
  std::uintptr_t chunks_ = 0; ///< link to the newest chunk, which links to the older ones
  size_type nblocks_ = 0;     ///< index blocks in use
  size_type tops_cap_ = 0;    ///< table capacity; in an empty map, the first block's (0: default)
  size_type nnz_ = 0;
  std::uint32_t owner_ = 0; ///< see owner_word
};

template <typename T> class wsvector {
public:
  using value_type = T;
  using storage_type = sparse_tag;
  using map_type = ws_map<T>;
  /// Iteration is in increasing index order.
  static constexpr bool sorted = true;
  static constexpr bool writable = true;
  using const_iterator = typename map_type::const_iterator;

  explicit wsvector(size_type n = 0) { map_.set_owner_word(n); }

  size_type size() const { return map_.owner_word(); }
  /// Number of stored entries (stored zeros left by scaling included).
  size_type nnz() const { return map_.size(); }

  /// Raises "out of range" when i >= size(); 0 when i is not stored.
  T read_element(size_type i) const {
    LAVO_ASSERT_THROW(i < size(), "out of range");
    const T *p = map_.find_value(i);
    return p ? *p : T(0);
  }
  /// Raises "out of range" when i >= size(); writing 0 erases the entry.
  void write_element(size_type i, const T &v) {
    LAVO_ASSERT_THROW(i < size(), "out of range");
    if (is_zero(v))
      map_.erase(i);
    else
      map_.assign(i, v);
  }
  /// read_element, add, write_element in one search: a sum of 0 erases the entry.
  void add_element(size_type i, const T &v) {
    LAVO_ASSERT_THROW(i < size(), "out of range");
    map_.add(i, v);
  }
  T operator[](size_type i) const { return read_element(i); }
  sparse_element_ref<wsvector> operator[](size_type i) { return sparse_element_ref<wsvector>(*this, i); }
  T r(size_type i) const { return read_element(i); }
  void w(size_type i, const T &v) { write_element(i, v); }
  /// Erases index i if stored (no range check needed: nothing is stored there).
  void sup(size_type i) { map_.erase(i); }

  /// Shrinking drops the entries of index n or more; growing only changes the size.
  void resize(size_type n) {
    if (n < size()) map_.erase_from(n);
    map_.set_owner_word(n);
  }
  /// Erases every entry; the size is kept.
  void clear() { map_.clear(); }
  /// Replaces the entries by (idx[k], T(val[k])), idx strictly increasing and
  /// below size(), zeros stored as given (see ws_map::assign_sorted).
  template <typename U> void assign_sorted(const size_type *idx, const U *val, size_type n) {
    LAVO_ASSERT_THROW(n == 0 || idx[n - 1] < size(), "out of range");
    map_.assign_sorted(idx, val, n);
  }
  /// Exchanges entries and sizes.
  void swap(wsvector &o) { map_.swap(o.map_); }

  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  /// The underlying map, for kernels that fill or rewrite entries directly.
  map_type &base() { return map_; }
  const map_type &base() const { return map_; }
  const void *origin() const { return this; }

private:
  map_type map_; ///< the entries; its owner word is the size
};

// One per column of a matrix: the layout of ws_map keeps it small.
static_assert(sizeof(wsvector<double>) <= 32 && sizeof(wsvector<std::complex<double>>) <= 32,
              "a column object of 32 bytes");

template <typename T> inline wsvector<T> &as_view(wsvector<T> &v) { return v; }
template <typename T> inline const wsvector<T> &as_view(const wsvector<T> &v) { return v; }

extern template class ws_map<double>;
extern template class ws_map<std::complex<double>>;
extern template class wsvector<double>;
extern template class wsvector<std::complex<double>>;

} // namespace lavo

#endif
