/*
 * Replaces, adds and converts blocks of matrices stored as sorted sparse lines, and multiplies by
 * them. A block write goes column by column: a binary search finds the entries lying in the
 * block's rows, and a splice resizes that stretch once and fills it. Conversions between row and
 * column storage count the entries of each target line, then append them in order. All of the
 * block writing rests on increasing indices within a line, and the writers keep that order.
 */
#include "legacy/velmor_md_blocks.h"

#include <algorithm>

#include "core/core_error.h"

namespace velmor {

namespace {

using lavo::rsvector;
template <typename T> using entry = lavo::rsvector_entry<T>;

/// [p0, p1): the entries of col whose index lies in [r0, r0 + nr).
template <typename T> void range_of(const rsvector<T> &col, size_type r0, size_type nr, size_type &p0, size_type &p1) {
  // With the indices 1, 4, 6, 9, r0 = 4 and nr = 3, the bounds 4 and 7 give p0 = 1 and p1 = 3. The
  // second search can start at lo since its bound is not below r0. An empty range gives p0 = p1,
  // the place to insert.
  const entry<T> *b = col.entries(), *e = b + col.nnz();
  const entry<T> *lo = std::lower_bound(b, e, entry<T>{r0, T(0)});
  const entry<T> *hi = std::lower_bound(lo, e, entry<T>{r0 + nr, T(0)});
  p0 = size_type(lo - b);
  p1 = size_type(hi - b);
}

/// Replaces the entries [p0, p1) of col by the k entries of src, indices shifted by r0.
template <typename T, typename F>
void splice(rsvector<T> &col, size_type p0, size_type p1, size_type k, F &&fill) {
  // The tail is what follows the replaced stretch. For n = 6, p0 = 1, p1 = 3 and k = 4 it has 3
  // entries and the new size is 1 + 4 + 3 = 8. When the size does not change, nothing moves.
  const size_type n = col.nnz(), tail = n - p1, nn = p0 + k + tail;
  if (nn > n) {
    // Growing: the room must exist before the tail moves, and the pointer is taken after the
    // resize, which may move the storage. The tail moves backward because its old and new places
    // can overlap.
    col.base_resize(nn);
    entry<T> *e = col.entries();
    std::move_backward(e + p1, e + n, e + nn);
  } else if (nn < n) {
    // Shrinking: the tail moves down first, or the resize would cut it off.
    entry<T> *e = col.entries();
    std::move(e + p1, e + n, e + p0 + k);
    col.base_resize(nn);
  }
  // fill must write all k entries, by increasing index and within the block's rows, for the column
  // to stay sorted.
  fill(col.entries() + p0);
}

template <typename T>
void check_block(const lavo::col_matrix<rsvector<T>> &M, size_type r0, size_type nr, size_type c0, size_type nc) {
  LAVO_ASSERT_THROW(r0 + nr <= M.nrows() && c0 + nc <= M.ncols(), "sub matrix too large");
}

template <typename T>
void check_source(const lavo::detail::line_matrix<rsvector<T>> &S, size_type nr, size_type nc) {
  // Line k of S becomes column k of the block, so the lines number nc and each has length nr.
  LAVO_ASSERT_THROW(S.nlines() == nc && S.line_size() == nr, "dimensions mismatch");
}

} // namespace

// S must not be M itself: its entries are read after the target column has been resized and its
// tail moved.
template <typename T>
void md_replace_block(lavo::col_matrix<rsvector<T>> &M, size_type r0, size_type nr, size_type c0, size_type nc,
                      const lavo::detail::line_matrix<rsvector<T>> *S) {
  check_block(M, r0, nr, c0, nc);
  if (S) check_source(*S, nr, nc);
  for (size_type k = 0; k < nc; ++k) {
    rsvector<T> &col = M.col(c0 + k);
    size_type p0, p1;
    range_of(col, r0, nr, p0, p1);
    if (!S) {
      splice(col, p0, p1, 0, [](entry<T> *) {});
      continue;
    }
    const rsvector<T> &src = S->line(k);
    const entry<T> *s = src.entries();
    const size_type ns = src.nnz();
    splice(col, p0, p1, ns, [&](entry<T> *d) {
      // The same shift for every index keeps the order, and indices below nr stay below r0 + nr,
      // ahead of the tail.
      for (size_type q = 0; q < ns; ++q) d[q] = entry<T>{s[q].c + r0, s[q].e};
    });
  }
}

// Merges two sorted lists, the column's entries within the block and the line of S shifted by r0
// and scaled by a. An empty line of S leaves its column untouched.
template <typename T>
void md_add_block(lavo::col_matrix<rsvector<T>> &M, size_type r0, size_type nr, size_type c0, size_type nc,
                  const lavo::detail::line_matrix<rsvector<T>> &S, T a) {
  check_block(M, r0, nr, c0, nc);
  check_source(S, nr, nc);
  std::vector<entry<T>> merged;
  for (size_type k = 0; k < nc; ++k) {
    const rsvector<T> &src = S.line(k);
    if (src.nnz() == 0) continue;
    rsvector<T> &col = M.col(c0 + k);
    size_type p0, p1;
    range_of(col, r0, nr, p0, p1);
    const entry<T> *o = col.entries() + p0, *oe = col.entries() + p1;
    const entry<T> *s = src.entries(), *se = s + src.nnz();
    // Clearing keeps the capacity, so one buffer serves all the columns.
    merged.clear();
    while (o != oe || s != se) {
      // With r0 = 10 and a = 3, the column entries 11:2, 13:5 and the source 1:1, 2:4 merge into
      // 11:5, 12:12, 13:5.
      if (s == se || (o != oe && o->c < s->c + r0)) {
        merged.push_back(*o++);
      } else if (o == oe || s->c + r0 < o->c) {
        merged.push_back(entry<T>{s->c + r0, a * s->e});
        ++s;
      } else {
        // A sum that cancels is kept as a stored zero: the pattern becomes the union of the two.
        merged.push_back(entry<T>{o->c, o->e + a * s->e});
        ++o;
        ++s;
      }
    }
    // The merge goes through a separate buffer because the splice moves the entries that o was
    // reading.
    splice(col, p0, p1, size_type(merged.size()),
           [&](entry<T> *d) { std::copy(merged.begin(), merged.end(), d); });
  }
}

namespace {
/// D gets the lines of the transpose of S: line i of D holds the entries (k, v) of the
/// lines k of S with index i. D must have S.line_size() empty lines of length S.nlines().
template <typename T, typename D>
void transpose_lines(const lavo::detail::line_matrix<rsvector<T>> &S, D &d) {
  const size_type m = S.nlines(), n = S.line_size();
  std::vector<size_type> count(n, 0);
  for (size_type i = 0; i < m; ++i)
    for (auto it = S.line(i).begin(); it != S.line(i).end(); ++it) ++count[it.index()];
  for (size_type j = 0; j < n; ++j) d.line_mut(j).reserve(count[j]);
  // Lines visited in increasing order keep every target line sorted.
  for (size_type i = 0; i < m; ++i)
    for (auto it = S.line(i).begin(); it != S.line(i).end(); ++it) d.line_mut(it.index()).push_back_unchecked(i, it.value());
}
} // namespace

template <typename T>
void md_columns_of(const lavo::row_matrix<rsvector<T>> &B, lavo::col_matrix<rsvector<T>> &C) {
  // Only the storage is transposed: C has B's dimensions and C(i, j) = B(i, j). Its earlier
  // content is dropped, which gives transpose_lines the empty lines it needs.
  C = lavo::col_matrix<rsvector<T>>(B.nrows(), B.ncols());
  transpose_lines(B, C);
}

template <typename T>
void md_rows_of(const lavo::col_matrix<rsvector<T>> &B, lavo::row_matrix<rsvector<T>> &R) {
  R = lavo::row_matrix<rsvector<T>>(B.nrows(), B.ncols());
  transpose_lines(B, R);
}

/// y = B x[i1, i1 + n) - r, for the m rows of B.
template <typename T>
void md_constraint_values(const lavo::row_matrix<lavo::rsvector<T>> &B, const std::vector<T> &x, size_type i1,
                       const std::vector<T> &r, T *y) {
  // Only x is checked: r and y must have room for one value per row of B. y is overwritten, and an
  // empty row gives -r[i].
  LAVO_ASSERT_THROW(i1 + B.ncols() <= x.size(), "sub vector too large");
  for (size_type i = 0; i < B.nrows(); ++i) {
    T s(0);
    for (auto it = B.row(i).begin(); it != B.row(i).end(); ++it) s += it.value() * x[i1 + it.index()];
    y[i] = s - r[i];
  }
}

/// y[i1, i1 + n) += a Bᵀ l (plain transpose).
template <typename T>
void md_add_transposed_product(const lavo::row_matrix<lavo::rsvector<T>> &B, const T *l, T a, std::vector<T> &y,
                            size_type i1) {
  // Row i adds a l[i] times its entries into y, so no transpose is formed. Complex entries are not
  // conjugated, and l needs one value per row of B.
  LAVO_ASSERT_THROW(i1 + B.ncols() <= y.size(), "sub vector too large");
  for (size_type i = 0; i < B.nrows(); ++i) {
    const T li = a * l[i];
    for (auto it = B.row(i).begin(); it != B.row(i).end(); ++it) y[i1 + it.index()] += it.value() * li;
  }
}

// x and y must be different vectors: y is written while later values of x are still to be read.
template <typename T>
void md_add_product(const lavo::col_matrix<rsvector<T>> &K, const std::vector<T> &x, std::vector<T> &y, size_type j0,
                    size_type n) {
  LAVO_ASSERT_THROW(j0 + n <= x.size() && j0 + n <= y.size(), "sub vector too large");
  LAVO_ASSERT_THROW(K.ncols() == n && K.nrows() == n, "dimensions mismatch");
  for (size_type j = 0; j < n; ++j) {
    const T u = x[j0 + j];
    for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) y[j0 + it.index()] += it.value() * u;
  }
}

// The header only declares these templates, so a scalar type links only if it is instantiated
// here. Another type needs its own line here and its instances of the block and conversion
// functions below.
#define VELMOR_MD_VALUES_INSTANCES(T)                                                                            \
  template void md_add_product(const lavo::col_matrix<rsvector<T>> &, const std::vector<T> &, std::vector<T> &,    \
                               size_type, size_type);                                                              \
  template void md_constraint_values(const lavo::row_matrix<rsvector<T>> &, const std::vector<T> &, size_type,     \
                                     const std::vector<T> &, T *);                                                 \
  template void md_add_transposed_product(const lavo::row_matrix<rsvector<T>> &, const T *, T, std::vector<T> &,  \
                                          size_type);
VELMOR_MD_VALUES_INSTANCES(double)
VELMOR_MD_VALUES_INSTANCES(std::complex<double>)
#undef VELMOR_MD_VALUES_INSTANCES

template void md_replace_block(lavo::col_matrix<rsvector<double>> &, size_type, size_type, size_type, size_type,
                               const lavo::detail::line_matrix<rsvector<double>> *);
template void md_replace_block(lavo::col_matrix<rsvector<std::complex<double>>> &, size_type, size_type, size_type,
                               size_type, const lavo::detail::line_matrix<rsvector<std::complex<double>>> *);
template void md_add_block(lavo::col_matrix<rsvector<double>> &, size_type, size_type, size_type, size_type,
                           const lavo::detail::line_matrix<rsvector<double>> &, double);
template void md_add_block(lavo::col_matrix<rsvector<std::complex<double>>> &, size_type, size_type, size_type,
                           size_type, const lavo::detail::line_matrix<rsvector<std::complex<double>>> &,
                           std::complex<double>);
template void md_columns_of(const lavo::row_matrix<rsvector<double>> &, lavo::col_matrix<rsvector<double>> &);
template void md_rows_of(const lavo::col_matrix<rsvector<double>> &, lavo::row_matrix<rsvector<double>> &);
template void md_rows_of(const lavo::col_matrix<rsvector<std::complex<double>>> &,
                         lavo::row_matrix<rsvector<std::complex<double>>> &);
template void md_columns_of(const lavo::row_matrix<rsvector<std::complex<double>>> &,
                            lavo::col_matrix<rsvector<std::complex<double>>> &);

} // namespace velmor
