// Index sets that select entries of vectors and rows or columns of matrices:
// sub_interval (a contiguous range), sub_slice (a strided range) and
// sub_index (an arbitrary list with a reverse lookup).
//
// Every set answers size(), index(k) (the k-th selected index), rindex(i)
// (the position of index i, or size_type(-1) when i is not selected) and
// bound() (one past the largest selected index, checked against the viewed size).
#ifndef LAVO_SUB_INDEX_H
#define LAVO_SUB_INDEX_H

#include <algorithm>
#include <memory>

#include "lavo/lavo_config.h"

namespace lavo {

/// The indices first, first + 1, ..., last - 1.
class sub_interval {
public:
  sub_interval() = default;
  sub_interval(size_type first, size_type last) : first_(first), last_(last) {}
  size_type size() const { return last_ - first_; }
  size_type first() const { return first_; }
  size_type last() const { return last_; }
  size_type bound() const { return last_; }
  size_type index(size_type k) const { return first_ + k; }
  size_type rindex(size_type i) const { return (i >= first_ && i < last_) ? i - first_ : size_type(-1); }
  /// Selected indices are visited in increasing order of position.
  static constexpr bool increasing = true;

private:
  size_type first_ = 0, last_ = 0;
};

/// The n indices first, first + step, ..., first + (n - 1) step.
class sub_slice {
public:
  sub_slice() = default;
  sub_slice(size_type first, size_type n, size_type step) : first_(first), n_(n), step_(step ? step : 1) {}
  size_type size() const { return n_; }
  size_type first() const { return first_; }
  size_type step() const { return step_; }
  size_type last() const { return first_ + n_ * step_; }
  size_type bound() const { return n_ == 0 ? 0 : first_ + (n_ - 1) * step_ + 1; }
  size_type index(size_type k) const { return first_ + k * step_; }
  size_type rindex(size_type i) const {
    if (i < first_ || (i - first_) % step_ != 0) return size_type(-1);
    size_type k = (i - first_) / step_;
    return k < n_ ? k : size_type(-1);
  }
  static constexpr bool increasing = true;

private:
  size_type first_ = 0, n_ = 0, step_ = 1;
};

/// An arbitrary list of indices (not necessarily sorted). Copies share the
/// list and its reverse index; views that keep a set take a private copy.
class sub_index {
public:
  sub_index() : list_(std::make_shared<std::vector<size_type>>()) { build_reverse(); }
  explicit sub_index(const std::vector<size_type> &list)
      : list_(std::make_shared<std::vector<size_type>>(list)) {
    build_reverse();
  }
  sub_index(std::initializer_list<size_type> list)
      : list_(std::make_shared<std::vector<size_type>>(list)) {
    build_reverse();
  }

  size_type size() const { return size_type(list_->size()); }
  /// Smallest and largest index of the list (both 0 when it is empty).
  size_type first() const { return first_; }
  size_type last() const { return last_; }
  size_type bound() const { return list_->empty() ? 0 : last_ + 1; }
  size_type index(size_type k) const { return (*list_)[k]; }
  size_type rindex(size_type i) const {
    if (i >= rev_->size()) return size_type(-1);
    int p = (*rev_)[i];
    return p < 0 ? size_type(-1) : size_type(p);
  }
  static constexpr bool increasing = false;

  /// Number of holders of the list block (1 for a private list).
  long holders() const { return list_.use_count(); }

  /// Exchanges positions p and q. Raises "Operation not allowed on this index"
  /// when the list is shared with another copy.
  void swap(size_type p, size_type q) {
    LAVO_ASSERT_THROW(list_.use_count() <= 1, "Operation not allowed on this index");
    std::vector<size_type> &l = *list_;
    if (rev_ && rev_.use_count() <= 1) {
      std::swap((*rev_)[l[p]], (*rev_)[l[q]]);
    } else if (rev_) {
      rev_ = std::make_shared<std::vector<int>>(*rev_);
      std::swap((*rev_)[l[p]], (*rev_)[l[q]]);
    }
    std::swap(l[p], l[q]);
  }

  /// A copy with blocks of its own (what a sub-matrix view keeps).
  sub_index private_copy() const { return sub_index(*list_); }

private:
  void build_reverse() {
    first_ = last_ = 0;
    if (!list_->empty()) {
      first_ = last_ = (*list_)[0];
      for (size_type i : *list_) {
        first_ = std::min(first_, i);
        last_ = std::max(last_, i);
      }
    }
    rev_ = std::make_shared<std::vector<int>>(size_t(last_) + 1, -1);
    for (size_type p = 0; p < list_->size(); ++p) (*rev_)[(*list_)[p]] = int(p);
  }

  std::shared_ptr<std::vector<size_type>> list_;
  std::shared_ptr<std::vector<int>> rev_;
  size_type first_ = 0, last_ = 0;
};

/// The set a view keeps: intervals and slices by value, index lists as private copies.
inline sub_interval keep_set(const sub_interval &s) { return s; }
inline sub_slice keep_set(const sub_slice &s) { return s; }
inline sub_index keep_set(const sub_index &s) { return s.private_copy(); }

} // namespace lavo

#endif
