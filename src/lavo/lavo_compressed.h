// Compressed sparse storage: csc_matrix (compressed columns) and csr_matrix
// (compressed rows), their non-owning reference forms csc_matrix_ref and
// csr_matrix_ref, and cs_vector_ref, one compressed line seen as a sparse vector.
//
// Fields follow the compressed-column names for both orientations: pr the
// values, ir the indices inside a line, jc the line starts (one per line plus
// one), nc the column count, nr the row count.
#ifndef LAVO_COMPRESSED_H
#define LAVO_COMPRESSED_H

#include <algorithm>

#include "lavo/lavo_config.h"
#include "lavo/lavo_fwd.h"

namespace lavo {

/// A compressed line: nnz values and their increasing indices, logical size n.
template <typename T> class cs_vector_ref : public view_base {
public:
  using value_type = T;
  using storage_type = sparse_tag;
  static constexpr bool sorted = true;
  static constexpr bool writable = false;

  class const_iterator {
  public:
    const_iterator() = default;
    const_iterator(const T *pr, const size_type *ir) : pr_(pr), ir_(ir) {}
    size_type index() const { return *ir_; }
    const T &value() const { return *pr_; }
    const_iterator &operator++() {
      ++pr_;
      ++ir_;
      return *this;
    }
    bool operator==(const const_iterator &o) const { return pr_ == o.pr_; }
    bool operator!=(const const_iterator &o) const { return pr_ != o.pr_; }

  private:
    const T *pr_ = nullptr;
    const size_type *ir_ = nullptr;
  };

  cs_vector_ref() = default;
  cs_vector_ref(const T *pr, const size_type *ir, size_type nnz, size_type n, const void *origin)
      : pr_(pr), ir_(ir), nnz_(nnz), n_(n), origin_(origin) {}

  size_type size() const { return n_; }
  size_type nnz() const { return nnz_; }
  const T *values() const { return pr_; }
  const size_type *indices() const { return ir_; }
  const void *origin() const { return origin_; }
  const_iterator begin() const { return const_iterator(pr_, ir_); }
  const_iterator end() const { return const_iterator(pr_ + nnz_, ir_ + nnz_); }
  /// Binary search (lower bound) among the sorted indices; 0 when absent.
  T read_element(size_type i) const {
    LAVO_ASSERT_THROW(i < n_, "out of range");
    return find(i);
  }
  T find(size_type i) const {
    size_type lo = 0, count = nnz_;
    while (count > 0) {
      size_type half = count / 2;
      if (ir_[lo + half] < i) {
        lo += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    return (lo < nnz_ && ir_[lo] == i) ? pr_[lo] : T(0);
  }

private:
  const T *pr_ = nullptr;
  const size_type *ir_ = nullptr;
  size_type nnz_ = 0, n_ = 0;
  const void *origin_ = nullptr;
};

namespace detail {
/// Sparse lines that know their entry count without a walk.
template <typename L, typename = void> struct has_nnz : std::false_type {};
template <typename L> struct has_nnz<L, std::void_t<decltype(std::declval<const L &>().nnz())>> : std::true_type {};

template <typename O> struct compressed_counts;
template <> struct compressed_counts<col_major> {
  static size_type nlines(size_type nr, size_type nc) { (void)nr; return nc; }
  static size_type len(size_type nr, size_type nc) { (void)nc; return nr; }
};
template <> struct compressed_counts<row_major> {
  static size_type nlines(size_type nr, size_type nc) { (void)nc; return nr; }
  static size_type len(size_type nr, size_type nc) { (void)nr; return nc; }
};
} // namespace detail

/// Non-owning compressed matrix over arrays owned elsewhere. Its line starts
/// need not begin at 0: line k is the range jc[k] .. jc[k+1] - 1.
template <typename T, typename O> class compressed_ref : public view_base {
public:
  using value_type = T;
  using orientation = O;
  using storage_type = sparse_tag;
  static constexpr bool writable = false;

  compressed_ref() = default;
  compressed_ref(const T *pr_, const size_type *ir_, const size_type *jc_, size_type nc_, size_type nr_)
      : pr(pr_), ir(ir_), jc(jc_), nc(nc_), nr(nr_) {}

  size_type nrows() const { return nr; }
  size_type ncols() const { return nc; }
  size_type nlines() const { return detail::compressed_counts<O>::nlines(nr, nc); }
  size_type nnz() const { return nlines() ? jc[nlines()] - jc[0] : 0; }
  cs_vector_ref<T> line(size_type k) const {
    return cs_vector_ref<T>(pr + jc[k], ir + jc[k], jc[k + 1] - jc[k],
                            detail::compressed_counts<O>::len(nr, nc), pr);
  }
  cs_vector_ref<T> col(size_type j) const { return line(j); }
  const void *origin() const { return pr; }
  /// Checked element read: "out of range" outside the matrix.
  T read(size_type i, size_type j) const {
    LAVO_ASSERT_THROW(i < nr && j < nc, "out of range");
    return std::is_same_v<O, col_major> ? line(j).find(i) : line(i).find(j);
  }

  const T *pr = nullptr;
  const size_type *ir = nullptr;
  const size_type *jc = nullptr;
  size_type nc = 0, nr = 0;
};

// csc_matrix_ref and csr_matrix_ref: lavo_fwd.h.

/// Owning compressed matrix.
template <typename T, typename O> class compressed_matrix {
public:
  using value_type = T;
  using orientation = O;
  using storage_type = sparse_tag;
  static constexpr bool writable = false;
  using ref_type = compressed_ref<T, O>;

  /// An empty matrix: pr and ir hold one element that belongs to no line, jc all zero.
  explicit compressed_matrix(size_type nr_ = 0, size_type nc_ = 0)
      : pr(1, T(0)), ir(1, 0), jc(size_t(detail::compressed_counts<O>::nlines(nr_, nc_)) + 1, 0), nc(nc_),
        nr(nr_) {}
  /// Built from any matrix (copy of its stored entries; see init_from).
  template <typename M, typename = decltype(std::declval<const M &>().nrows())>
  explicit compressed_matrix(const M &m) : compressed_matrix() {
    init_from(m);
  }

  size_type nrows() const { return nr; }
  size_type ncols() const { return nc; }
  size_type nlines() const { return detail::compressed_counts<O>::nlines(nr, nc); }
  size_type nnz() const { return jc[nlines()]; }
  ref_type ref() const { return ref_type(pr.data(), ir.data(), jc.data(), nc, nr); }
  cs_vector_ref<T> line(size_type k) const {
    return cs_vector_ref<T>(pr.data() + jc[k], ir.data() + jc[k], jc[k + 1] - jc[k],
                            detail::compressed_counts<O>::len(nr, nc), this);
  }
  cs_vector_ref<T> col(size_type j) const { return line(j); }
  const void *origin() const { return this; }

  /// Value at (i, j) by binary search in its line; 0 when absent.
  /// Raises "out of range" outside the matrix.
  T read_element(size_type i, size_type j) const {
    LAVO_ASSERT_THROW(i < nr && j < nc, "out of range");
    return std::is_same_v<O, col_major> ? line(j).find(i) : line(i).find(j);
  }
  T read(size_type i, size_type j) const { return read_element(i, j); }
  T operator()(size_type i, size_type j) const { return read_element(i, j); }

  /// Builds the compressed form of any matrix with the same orientation
  /// (every stored entry, stored zeros included, in increasing index order per
  /// line; two passes so that each array is allocated once), or of a matrix of
  /// the other orientation or dense storage (its non-zero entries).
  template <typename M> void init_from(const M &m);
  /// Compressed columns from a col_matrix (the name the callers use).
  template <typename M> void init_from_col_matrix(const M &m) { init_from(m); }
  /// A compact copy of a reference: line starts rebased to 0.
  void init_from_csc_ref(const ref_type &r) {
    nc = r.nc;
    nr = r.nr;
    const size_type nl = nlines();
    jc.assign(size_t(nl) + 1, 0);
    for (size_type k = 0; k < nl; ++k) jc[k + 1] = jc[k] + (r.jc[k + 1] - r.jc[k]);
    pr.assign(std::max<size_t>(1, jc[nl]), T(0));
    ir.assign(std::max<size_t>(1, jc[nl]), 0);
    for (size_type k = 0; k < nl; ++k) {
      std::copy(r.pr + r.jc[k], r.pr + r.jc[k + 1], pr.begin() + jc[k]);
      std::copy(r.ir + r.jc[k], r.ir + r.jc[k + 1], ir.begin() + jc[k]);
    }
  }
  void swap(compressed_matrix &o) {
    pr.swap(o.pr);
    ir.swap(o.ir);
    jc.swap(o.jc);
    std::swap(nc, o.nc);
    std::swap(nr, o.nr);
  }

  std::vector<T> pr;
  std::vector<size_type> ir;
  std::vector<size_type> jc;
  size_type nc, nr;
};

// csc_matrix and csr_matrix: lavo_fwd.h.

template <typename T, typename O> inline compressed_matrix<T, O> &as_view(compressed_matrix<T, O> &m) { return m; }
template <typename T, typename O>
inline const compressed_matrix<T, O> &as_view(const compressed_matrix<T, O> &m) {
  return m;
}

template <typename T, typename O>
template <typename M>
void compressed_matrix<T, O>::init_from(const M &m0) {
  auto &&m = as_view(m0);
  using MV = bare_t<decltype(m)>;
  const size_type mr = m.nrows(), mc = m.ncols();
  const size_type nl = detail::compressed_counts<O>::nlines(mr, mc);
  std::vector<size_type> starts(size_t(nl) + 1, 0);
  const size_type src_lines = is_col_major_v<MV> ? mc : mr;
  constexpr bool same = std::is_same_v<typename MV::orientation, O>;
  constexpr bool keep_zeros = same && is_sparse_v<decltype(m.line(0))>;
  auto visit = [&](auto &&f) {
    for (size_type k = 0; k < src_lines; ++k) {
      if constexpr (keep_zeros)
        for_each_stored(m.line(k), [&](size_type i, const auto &v) { f(k, i, v); });
      else
        for_each_nonzero(m.line(k), [&](size_type i, const auto &v) { f(k, i, v); });
    }
  };
  // Count per target line, then fill at running positions: lines of the
  // source come in increasing order, so indices within a target line do too.
  if constexpr (keep_zeros && detail::has_nnz<bare_t<decltype(m.line(0))>>::value) {
    for (size_type k = 0; k < src_lines; ++k) starts[k + 1] = m.line(k).nnz();
  } else {
    visit([&](size_type k, size_type i, const auto &) { ++starts[(same ? k : i) + 1]; });
  }
  for (size_type k = 0; k < nl; ++k) starts[k + 1] += starts[k];
  // Never empty arrays: an entry-less matrix keeps one value that belongs to no line.
  std::vector<T> npr(std::max<size_t>(1, starts[nl]), T(0));
  std::vector<size_type> nir(std::max<size_t>(1, starts[nl]), 0);
  std::vector<size_type> pos(starts.begin(), starts.end() - 1);
  visit([&](size_type k, size_type i, const auto &v) {
    size_type l = same ? k : i, p = pos[l]++;
    npr[p] = scalar_cast<T>(v);
    nir[p] = same ? i : k;
  });
  pr.swap(npr);
  ir.swap(nir);
  jc.swap(starts);
  nr = mr;
  nc = mc;
}

extern template class compressed_matrix<double, col_major>;
extern template class compressed_matrix<std::complex<double>, col_major>;
extern template class compressed_matrix<double, row_major>;
extern template class compressed_matrix<std::complex<double>, row_major>;

} // namespace lavo

#endif
