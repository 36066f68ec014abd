// rsvector: the read-optimised sparse vector, an array of (index, value)
// entries kept sorted by strictly increasing index, with a logical size.
#ifndef LAVO_RSVECTOR_H
#define LAVO_RSVECTOR_H

#include <algorithm>

#include "lavo/lavo_wsvector.h"

namespace lavo {

template <typename T> struct rsvector_entry {
  size_type c; ///< index
  T e;         ///< value
  bool operator<(const rsvector_entry &o) const { return c < o.c; }
};

template <typename T> class rsvector {
public:
  using value_type = T;
  using storage_type = sparse_tag;
  using entry_type = rsvector_entry<T>;
  static constexpr bool sorted = true;
  static constexpr bool writable = true;

  class const_iterator {
  public:
    const_iterator() = default;
    explicit const_iterator(const entry_type *p) : p_(p) {}
    size_type index() const { return p_->c; }
    const T &value() const { return p_->e; }
    const_iterator &operator++() {
      ++p_;
      return *this;
    }
    bool operator==(const const_iterator &o) const { return p_ == o.p_; }
    bool operator!=(const const_iterator &o) const { return p_ != o.p_; }

  private:
    const entry_type *p_ = nullptr;
  };

  explicit rsvector(size_type n = 0) : size_(n) {}

  size_type size() const { return size_; }
  size_type nnz() const { return size_type(entries_.size()); }

  /// Raises "out of range" when i >= size(); 0 when i is not stored.
  T read_element(size_type i) const {
    LAVO_ASSERT_THROW(i < size_, "out of range");
    if (entries_.empty()) return T(0);
    const entry_type *p = lower_bound(i);
    return (p != entries_.data() + entries_.size() && p->c == i) ? p->e : T(0);
  }

  /// Raises "out of range" when i >= size(); writing 0 removes the entry,
  /// anything else inserts or overwrites it in index order.
  void write_element(size_type i, const T &v) {
    LAVO_ASSERT_THROW(i < size_, "out of range");
    if (is_zero(v)) {
      sup(i);
      return;
    }
    if (entries_.empty() || entries_.back().c < i) {
      entries_.push_back(entry_type{i, v});
      return;
    }
    size_type pos = size_type(lower_bound(i) - entries_.data());
    if (entries_[pos].c == i) {
      entries_[pos].e = v;
      return;
    }
    entries_.insert(entries_.begin() + pos, entry_type{i, v});
  }
  void add_element(size_type i, const T &v) { write_element(i, read_element(i) + v); }
  T operator[](size_type i) const { return read_element(i); }
  sparse_element_ref<rsvector> operator[](size_type i) { return sparse_element_ref<rsvector>(*this, i); }
  T r(size_type i) const { return read_element(i); }
  void w(size_type i, const T &v) { write_element(i, v); }

  /// Removes index i when stored (later entries move down).
  void sup(size_type i) {
    if (entries_.empty()) return;
    size_type pos = size_type(lower_bound(i) - entries_.data());
    if (pos < entries_.size() && entries_[pos].c == i) entries_.erase(entries_.begin() + pos);
  }

  /// Exchanges the values held at indices i and j (absent counts as zero),
  /// keeping the entries sorted.
  void swap_indices(size_type i, size_type j) {
    if (i == j) return;
    size_type lo = std::min(i, j), hi = std::max(i, j);
    size_type n = size_type(entries_.size());
    size_type plo = size_type(lower_bound(lo) - entries_.data());
    size_type phi = size_type(lower_bound(hi) - entries_.data());
    bool has_lo = plo < n && entries_[plo].c == lo;
    bool has_hi = phi < n && entries_[phi].c == hi;
    if (has_lo && has_hi) {
      std::swap(entries_[plo].e, entries_[phi].e);
    } else if (has_lo) {
      // The entry takes index hi and moves towards the end past every index below hi.
      entry_type e{hi, entries_[plo].e};
      size_type p = plo;
      for (; p + 1 < n && entries_[p + 1].c < hi; ++p) entries_[p] = entries_[p + 1];
      entries_[p] = e;
    } else if (has_hi) {
      entry_type e{lo, entries_[phi].e};
      size_type p = phi;
      for (; p > 0 && entries_[p - 1].c >= lo; --p) entries_[p] = entries_[p - 1];
      entries_[p] = e;
    }
  }

  /// Removes every entry (the capacity remains); the size is kept.
  void clear() { entries_.clear(); }
  /// Changes the logical size; shrinking drops the entries of index n or more.
  void resize(size_type n) {
    if (n < size_) {
      while (!entries_.empty() && entries_.back().c >= n) entries_.pop_back();
    }
    size_ = n;
  }
  /// Resizes the entry array without any check (callers fill or trim it themselves).
  void base_resize(size_type k) { entries_.resize(k); }
  /// Sorts the entries by increasing index (after filling them out of order).
  void sort() { std::sort(entries_.begin(), entries_.end()); }
  void reserve(size_type k) { entries_.reserve(k); }
  /// Appends an entry whose index is above every stored one (no check).
  void push_back_unchecked(size_type i, const T &v) { entries_.push_back(entry_type{i, v}); }
  void swap(rsvector &o) {
    entries_.swap(o.entries_);
    std::swap(size_, o.size_);
  }

  const_iterator begin() const { return const_iterator(entries_.data()); }
  const_iterator end() const { return const_iterator(entries_.data() + entries_.size()); }
  entry_type *entries() { return entries_.data(); }
  const entry_type *entries() const { return entries_.data(); }
  const void *origin() const { return this; }

private:
  /// First entry whose index is not less than i (the end when none).
  const entry_type *lower_bound(size_type i) const {
    const entry_type *first = entries_.data();
    size_type count = size_type(entries_.size());
    while (count > 0) {
      size_type half = count / 2;
      const entry_type *mid = first + half;
      if (mid->c < i) {
        first = mid + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    return first;
  }

  std::vector<entry_type> entries_;
  size_type size_;
};

template <typename T> inline rsvector<T> &as_view(rsvector<T> &v) { return v; }
template <typename T> inline const rsvector<T> &as_view(const rsvector<T> &v) { return v; }

extern template class rsvector<double>;
extern template class rsvector<std::complex<double>>;

} // namespace lavo

#endif
