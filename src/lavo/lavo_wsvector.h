// wsvector: the write-optimised sparse vector (an ordered map index -> value
// with a logical size). The column type of the matrices that assembly fills.
#ifndef LAVO_WSVECTOR_H
#define LAVO_WSVECTOR_H

#include <map>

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

template <typename T> class wsvector {
public:
  using value_type = T;
  using storage_type = sparse_tag;
  using map_type = std::map<size_type, T>;
  /// Iteration is in increasing index order.
  static constexpr bool sorted = true;
  static constexpr bool writable = true;

  class const_iterator {
  public:
    const_iterator() = default;
    explicit const_iterator(typename map_type::const_iterator it) : it_(it) {}
    size_type index() const { return it_->first; }
    const T &value() const { return it_->second; }
    const_iterator &operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const const_iterator &o) const { return it_ == o.it_; }
    bool operator!=(const const_iterator &o) const { return it_ != o.it_; }

  private:
    typename map_type::const_iterator it_;
  };

  explicit wsvector(size_type n = 0) : size_(n) {}

  size_type size() const { return size_; }
  /// Number of stored entries (stored zeros left by scaling included).
  size_type nnz() const { return size_type(map_.size()); }

  /// Raises "out of range" when i >= size(); 0 when i is not stored.
  T read_element(size_type i) const {
    LAVO_ASSERT_THROW(i < size_, "out of range");
    auto it = map_.find(i);
    return it == map_.end() ? T(0) : it->second;
  }
  /// Raises "out of range" when i >= size(); writing 0 erases the entry.
  void write_element(size_type i, const T &v) {
    LAVO_ASSERT_THROW(i < size_, "out of range");
    if (is_zero(v))
      map_.erase(i);
    else
      map_[i] = v;
  }
  /// read_element, add, write_element in one map search: a sum of 0 erases the entry.
  void add_element(size_type i, const T &v) {
    LAVO_ASSERT_THROW(i < size_, "out of range");
    auto it = map_.lower_bound(i);
    if (it != map_.end() && it->first == i) {
      T s = it->second + v;
      if (is_zero(s))
        map_.erase(it);
      else
        it->second = s;
    } else if (!is_zero(v)) {
      map_.emplace_hint(it, i, v);
    }
  }
  T operator[](size_type i) const { return read_element(i); }
  sparse_element_ref<wsvector> operator[](size_type i) { return sparse_element_ref<wsvector>(*this, i); }
  T r(size_type i) const { return read_element(i); }
  void w(size_type i, const T &v) { write_element(i, v); }
  /// Erases index i if stored (no range check needed: nothing is stored there).
  void sup(size_type i) { map_.erase(i); }

  /// Shrinking drops the entries of index n or more; growing only changes the size.
  void resize(size_type n) {
    if (n < size_) map_.erase(map_.lower_bound(n), map_.end());
    size_ = n;
  }
  /// Erases every entry; the size is kept.
  void clear() { map_.clear(); }
  void swap(wsvector &o) {
    map_.swap(o.map_);
    std::swap(size_, o.size_);
  }

  const_iterator begin() const { return const_iterator(map_.begin()); }
  const_iterator end() const { return const_iterator(map_.end()); }
  /// The underlying map, for kernels that rewrite values in place.
  map_type &base() { return map_; }
  const map_type &base() const { return map_; }
  const void *origin() const { return this; }

private:
  map_type map_;
  size_type size_;
};

template <typename T> inline wsvector<T> &as_view(wsvector<T> &v) { return v; }
template <typename T> inline const wsvector<T> &as_view(const wsvector<T> &v) { return v; }

extern template class wsvector<double>;
extern template class wsvector<std::complex<double>>;

} // namespace lavo

#endif
