// Sparse matrices held as an array of sparse vectors: col_matrix (one vector
// per column, each of logical size nrows) and row_matrix (one per row).
#ifndef LAVO_COL_MATRIX_H
#define LAVO_COL_MATRIX_H

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "core/dal_large_blocks.h"
#include "lavo/lavo_rsvector.h"
#include "lavo/lavo_wsvector.h"

namespace lavo {

namespace detail {

/// The storage shared by col_matrix and row_matrix: lines of one length.
template <typename V> class line_matrix {
public:
  using value_type = typename V::value_type;
  using line_type = V;
  using storage_type = sparse_tag;
  static constexpr bool writable = true;

  line_matrix(size_type nlines, size_type len) : len_(len) { append_lines(nlines, len); }

  size_type nlines() const { return size_type(lines_.size()); }
  size_type line_size() const { return len_; }
  /// Sum of the entry counts of the lines.
  size_type nnz() const {
    size_type s = 0;
    for (const V &l : lines_) s += l.nnz();
    return s;
  }
  const V &line(size_type k) const { return lines_[k]; }
  V &line_mut(size_type k) { return lines_[k]; }
  const void *origin() const { return this; }

  /// Empties every line; the sizes stay.
  void clear() {
    for (V &l : lines_) l.clear();
  }

protected:
  /// New lines are empty vectors of length len; kept lines are resized to it.
  void resize_lines(size_type len, size_type nlines) {
    const size_type kept = std::min(nlines, size_type(lines_.size()));
    if (nlines < lines_.size())
      lines_.erase(lines_.begin() + nlines, lines_.end());
    else
      append_lines(nlines - kept, len);
    if (len != len_)
      for (size_type k = 0; k < kept; ++k) lines_[k].resize(len);
    len_ = len;
  }
  /// n empty lines of length len at the end. An array of many lines (one per dof) is
  /// written once on creation: a fresh one is advised huge pages before that, and the
  /// lines are made in place rather than copied from a model line.
  void append_lines(size_type n, size_type len) {
    if (n == 0) return;
    const std::size_t total = lines_.size() + std::size_t(n);
    if (lines_.capacity() < total) {
      std::vector<V> grown;
      grown.reserve(std::max(total, 2 * lines_.size()));
      dal::advise_large_block(grown.data(), grown.capacity() * sizeof(V));
      for (V &l : lines_) grown.emplace_back(std::move(l));
      lines_.swap(grown);
    }
    for (size_type k = 0; k < n; ++k) lines_.emplace_back(len);
  }
  void swap_lines(line_matrix &o) {
    lines_.swap(o.lines_);
    std::swap(len_, o.len_);
  }
  V &checked_line(size_type k) {
    LAVO_ASSERT_THROW(k < lines_.size(), "out of range");
    return lines_[k];
  }
  const V &checked_line(size_type k) const {
    LAVO_ASSERT_THROW(k < lines_.size(), "out of range");
    return lines_[k];
  }

  std::vector<V> lines_;
  size_type len_;
};

} // namespace detail

/// A matrix of nrows x ncols held as ncols sparse columns of size nrows.
template <typename V> class col_matrix : public detail::line_matrix<V> {
  using base = detail::line_matrix<V>;

public:
  using typename base::value_type;
  using orientation = col_major;

  /// m rows, n empty columns.
  explicit col_matrix(size_type m = 0, size_type n = 0) : base(n, m) {}

  size_type nrows() const { return this->len_; }
  size_type ncols() const { return this->nlines(); }
  V &col(size_type j) { return this->lines_[j]; }
  const V &col(size_type j) const { return this->lines_[j]; }
  V &operator[](size_type j) { return this->lines_[j]; }
  const V &operator[](size_type j) const { return this->lines_[j]; }

  /// Element reads and writes check both indices ("out of range").
  value_type read(size_type i, size_type j) const { return this->checked_line(j).read_element(i); }
  void write(size_type i, size_type j, const value_type &v) { this->checked_line(j).write_element(i, v); }
  void add_at(size_type i, size_type j, const value_type &v) { this->checked_line(j).add_element(i, v); }
  value_type operator()(size_type i, size_type j) const { return read(i, j); }
  sparse_element_ref<V> operator()(size_type i, size_type j) {
    return sparse_element_ref<V>(this->checked_line(j), i);
  }

  /// Removed columns are destroyed, new ones empty; kept columns take the new row count.
  void resize(size_type m, size_type n) { this->resize_lines(m, n); }
  void clear_columns() { this->clear(); }
  /// Exchanges the column arrays and row counts (constant time).
  void swap(col_matrix &o) { this->swap_lines(o); }
};

/// A matrix of nrows x ncols held as nrows sparse rows of size ncols.
template <typename V> class row_matrix : public detail::line_matrix<V> {
  using base = detail::line_matrix<V>;

public:
  using typename base::value_type;
  using orientation = row_major;

  explicit row_matrix(size_type m = 0, size_type n = 0) : base(m, n) {}

  size_type nrows() const { return this->nlines(); }
  size_type ncols() const { return this->len_; }
  V &row(size_type i) { return this->lines_[i]; }
  const V &row(size_type i) const { return this->lines_[i]; }
  V &operator[](size_type i) { return this->lines_[i]; }
  const V &operator[](size_type i) const { return this->lines_[i]; }

  value_type read(size_type i, size_type j) const { return this->checked_line(i).read_element(j); }
  void write(size_type i, size_type j, const value_type &v) { this->checked_line(i).write_element(j, v); }
  void add_at(size_type i, size_type j, const value_type &v) { this->checked_line(i).add_element(j, v); }
  value_type operator()(size_type i, size_type j) const { return read(i, j); }
  sparse_element_ref<V> operator()(size_type i, size_type j) {
    return sparse_element_ref<V>(this->checked_line(i), j);
  }

  void resize(size_type m, size_type n) { this->resize_lines(n, m); }
  void clear_rows() { this->clear(); }
  void swap(row_matrix &o) { this->swap_lines(o); }
};

/// Adds the compressed columns (jc, ir, pr) to m, rows increasing in each column (below
/// nrows: "out of range" otherwise, m unchanged), each value stored as as(pr[p]), zeros
/// included. A column of m that holds nothing takes its entries in one sorted fill; the
/// short ones (ws_map::block_max entries at most) all share one allocation, laid on huge
/// pages (dal::allocate_large, freed with std::free), instead of one small allocation
/// each: a matrix of many short columns is written in one stretch. The other columns take their entries one by one.
template <typename T, typename U, typename F>
void add_sorted_columns(col_matrix<wsvector<T>> &m, const size_type *jc, const size_type *ir, const U *pr, F as) {
  using map_t = ws_map<T>;
  const size_type nc = m.ncols();
  std::vector<bool> is_short(nc);
  std::size_t bytes = 0;
  std::size_t users = 0;
  for (size_type c = 0; c < nc; ++c) {
    const size_type n = jc[c + 1] - jc[c];
    if (n == 0) continue;
    LAVO_ASSERT_THROW(ir[jc[c + 1] - 1] < m.nrows(), "out of range");
    if (n <= map_t::block_max && m.col(c).nnz() == 0) {
      is_short[c] = true;
      bytes += map_t::compact_bytes(n);
      ++users;
    }
  }
  if (users) {
    // The reference count heads the block; each short column holds one reference.
    constexpr std::size_t head = 16;
    static_assert(sizeof(std::atomic<std::size_t>) <= head, "room for the count");
    char *mem = static_cast<char *>(dal::allocate_large(head + bytes));
    if (!mem) throw std::bad_alloc();
    std::atomic<std::size_t> *refs = new (mem) std::atomic<std::size_t>(users);
    // Nothing below throws: every reference counted is taken.
    char *next = mem + head;
    for (size_type c = 0; c < nc; ++c)
      if (is_short[c]) {
        const size_type b = jc[c], n = jc[c + 1] - b;
        m.col(c).base().assign_sorted_shared(ir + b, pr + b, n, as, next, refs);
        next += map_t::compact_bytes(n);
      }
  }
  for (size_type c = 0; c < nc; ++c) {
    const size_type b = jc[c], n = jc[c + 1] - b;
    if (n == 0 || is_short[c]) continue;
    wsvector<T> &col = m.col(c);
    if (col.nnz() == 0)
      col.base().assign_sorted(ir + b, pr + b, n, as);
    else
      for (size_type p = b; p < b + n; ++p) col.add_element(ir[p], as(pr[p]));
  }
}

template <typename V> inline col_matrix<V> &as_view(col_matrix<V> &m) { return m; }
template <typename V> inline const col_matrix<V> &as_view(const col_matrix<V> &m) { return m; }
template <typename V> inline row_matrix<V> &as_view(row_matrix<V> &m) { return m; }
template <typename V> inline const row_matrix<V> &as_view(const row_matrix<V> &m) { return m; }

extern template class col_matrix<wsvector<double>>;
extern template class col_matrix<wsvector<std::complex<double>>>;
extern template class col_matrix<rsvector<double>>;
extern template class col_matrix<rsvector<std::complex<double>>>;
extern template class row_matrix<rsvector<double>>;
extern template class row_matrix<rsvector<std::complex<double>>>;
extern template class row_matrix<wsvector<double>>;
extern template class row_matrix<wsvector<std::complex<double>>>;

} // namespace lavo

#endif
