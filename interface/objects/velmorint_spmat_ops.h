// Operations on the matrix held by a sparse-matrix object that several commands share: the
// dispatch over its storage and value type, the walk over a block selected by index lists
// (repeated indices included), and the product with a vector.
#ifndef VELMORINT_SPMAT_OPS_H
#define VELMORINT_SPMAT_OPS_H

#include <algorithm>
#include <utility>
#include <vector>

#include "lavo/lavo_sub_index.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_arrays.h"
#include "interface/core/velmorint_gsparse.h"

namespace velmorint {

/// Calls f with the matrix held by s: its write-optimised column matrix (WSC storage) or its
/// compressed-column view (CSC storage, a borrowed native record included), real or complex
/// by its value type. Any other storage state is the interface's internal error.
template <typename F> void with_matrix(sparse_storage &s, F &&f) {
  if (s.storage() == sparse_storage::WSC) {
    if (s.is_complex()) f(s.cplx_wsc());
    else f(s.real_wsc());
  } else if (s.storage() == sparse_storage::CSC) {
    if (s.is_complex()) f(s.cplx_csc());
    else f(s.real_csc());
  } else {
    VELMORINT_INTERNAL_ERROR;
  }
}

/// Calls put(p, q, value) for every non-zero entry of the |I| x |J| block whose entry (p, q)
/// is K(I[p], J[q]). A row or column named several times gives its entries at each of its
/// positions. The indices must lie inside K (see check_sub_index). Costs one pass over the
/// stored entries of the selected columns, with a binary search among the rows of I for
/// each entry in a selected row, and memory in proportion to |I|.
template <typename MAT, typename PUT>
void for_each_block_entry(const MAT &K, const lavo::sub_index &I, const lavo::sub_index &J, PUT &&put) {
  // (row index, position) sorted by row, positions increasing within a row.
  std::vector<std::pair<size_type, size_type>> at(I.size());
  for (size_type p = 0; p < I.size(); ++p) at[p] = {I.index(p), p};
  std::sort(at.begin(), at.end());
  const size_type none = size_type(-1);

  for (size_type q = 0, nq = J.size(); q < nq; ++q)
    lavo::for_each_nonzero(K.line(J.index(q)), [&](size_type i, const auto &v) {
      if (I.rindex(i) == none) return;
      for (auto it = std::lower_bound(at.begin(), at.end(), std::make_pair(i, size_type(0)));
           it != at.end() && it->first == i; ++it)
        put(it->second, q, v);
    });
}

/// y = A x, or with transposed y = A^T x (A^H x for a complex matrix), A the matrix of s.
/// Sizes: "dimensions mismatch" unless x has as many values as A (A^T) has columns and y as
/// many as it has rows. A real x or y with a complex matrix is an internal error.
void gsparse_mult(sparse_storage &s, const darray &x, darray &y, bool transposed);
void gsparse_mult(sparse_storage &s, const carray &x, carray &y, bool transposed);

} // namespace velmorint

#endif
