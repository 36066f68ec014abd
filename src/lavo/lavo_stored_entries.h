// What the roads of a factorisation read of a compressed-column matrix's stored entries
// (its rows increasing in each column): its diagonal, the mirror of an entry, and whether a
// coupling fits within its 2 x 2 principal minor. One place for each, so that the tests
// that decide a road (velmor_superlu_road.cc, lavo_held_block.cc) read the same thing.
#ifndef LAVO_STORED_ENTRIES_H
#define LAVO_STORED_ENTRIES_H

#include <algorithm>
#include <complex>
#include <vector>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_config.h"

namespace lavo {

/// The position of the stored entry (i, j) of a, or none (size_type(-1)) when it is not
/// stored. Time O(log of column j's entries).
template <typename T> size_type stored_position(const csc_matrix_ref<T> &a, size_type i, size_type j) {
  const size_type *first = a.ir + a.jc[j], *last = a.ir + a.jc[j + 1];
  const size_type *at = std::lower_bound(first, last, i);
  return at != last && *at == i ? size_type(at - a.ir) : size_type(-1);
}

/// The diagonal of a as stored: a_jj for each column j, T(0) where none is stored.
/// Time O(Σ log of the columns' entries).
template <typename T> std::vector<T> stored_diagonal(const csc_matrix_ref<T> &a) {
  std::vector<T> d(a.ncols(), T(0));
  for (size_type j = 0; j < a.ncols(); ++j)
    if (const size_type p = stored_position(a, j, j); p != size_type(-1)) d[j] = a.pr[p];
  return d;
}

/// f(a_jj) for each column j of any system matrix A, 0 where none is stored: the one
/// gathering of a diagonal as real figures (its moduli, its real parts). Time O(nnz).
template <typename M, typename F> std::vector<double> diagonal_figures(const M &A, F f) {
  std::vector<double> d(A.ncols(), 0.0);
  for (size_type j = 0; j < A.ncols(); ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      if (i == j) d[i] = f(v);
    });
  return d;
}
/// |a_jj| for each column j of A.
template <typename M> std::vector<double> diagonal_moduli(const M &A) {
  return diagonal_figures(A, [](const auto &v) { return double(std::abs(v)); });
}

/// The stored value of a's entry (j, i), the mirror of (i, j); T(0) when it is not stored.
template <typename T> T stored_mirror(const csc_matrix_ref<T> &a, size_type i, size_type j) {
  const size_type p = stored_position(a, j, i);
  return p == size_type(-1) ? T(0) : a.pr[p];
}

/// Whether the coupling a_ij leaves the 2 x 2 principal minor of diagonals a_ii, a_jj not
/// positive: |a_ij|² >= a_ii a_jj. A definite matrix has none; a NaN coupling is not caught.
template <typename T> bool outside_minor(const T &a_ij, double a_ii, double a_jj) {
  return std::norm(a_ij) >= a_ii * a_jj;
}

} // namespace lavo

#endif
