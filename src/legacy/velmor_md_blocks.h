// Block writes into the tangent and constraints matrices of a legacy model state (columns
// of sorted sparse vectors): each target column is merged once with its source line, never
// entry by entry, so a block costs the entries of the columns it touches.
#ifndef VELMOR_MD_BLOCKS_H
#define VELMOR_MD_BLOCKS_H

#include <complex>

#include <vector>

#include "lavo/lavo_col_matrix.h"

namespace velmor {

using lavo::size_type;

/// M([r0, r0 + nr), [c0, c0 + nc)) = S, where column k of the block is line k of S (a
/// col_matrix gives S itself, a row_matrix its transpose); line indices must be below nr.
/// With S null the block is emptied (nc columns). "sub matrix too large" when the block does
/// not fit in M.
template <typename T>
void md_replace_block(lavo::col_matrix<lavo::rsvector<T>> &M, size_type r0, size_type nr, size_type c0,
                      size_type nc, const lavo::detail::line_matrix<lavo::rsvector<T>> *S);
/// M([r0, r0 + nr), [c0, c0 + nc)) += a S, same conventions.
template <typename T>
void md_add_block(lavo::col_matrix<lavo::rsvector<T>> &M, size_type r0, size_type nr, size_type c0, size_type nc,
                  const lavo::detail::line_matrix<lavo::rsvector<T>> &S, T a = T(1));
/// The transpose of a row-stored matrix as a column-stored one (column i = row i).
template <typename T>
void md_columns_of(const lavo::row_matrix<lavo::rsvector<T>> &B, lavo::col_matrix<lavo::rsvector<T>> &C);

/// The row-stored copy of a column-stored matrix.
template <typename T>
void md_rows_of(const lavo::col_matrix<lavo::rsvector<T>> &B, lavo::row_matrix<lavo::rsvector<T>> &R);
/// y[j0, j0 + n) += K x[j0, j0 + n) for the n x n matrix K ("sub vector too large" when x or
/// y is short, "dimensions mismatch" when K is not n x n).
template <typename T>
void md_add_product(const lavo::col_matrix<lavo::rsvector<T>> &K, const std::vector<T> &x, std::vector<T> &y,
                    size_type j0, size_type n);
/// y[k] = (B x[i1, i1 + ncols(B)))[k] - r[k] for the rows k of B ("sub vector too large"
/// when x is too short).
template <typename T>
void md_constraint_values(const lavo::row_matrix<lavo::rsvector<T>> &B, const std::vector<T> &x, size_type i1,
                          const std::vector<T> &r, T *y);
/// y[i1, i1 + ncols(B)) += a Bᵀ l, plain transpose ("sub vector too large" when y is short).
template <typename T>
void md_add_transposed_product(const lavo::row_matrix<lavo::rsvector<T>> &B, const T *l, T a, std::vector<T> &y,
                               size_type i1);

extern template void md_replace_block(lavo::col_matrix<lavo::rsvector<double>> &, size_type, size_type, size_type,
                                      size_type, const lavo::detail::line_matrix<lavo::rsvector<double>> *);
extern template void md_replace_block(lavo::col_matrix<lavo::rsvector<std::complex<double>>> &, size_type, size_type,
                                      size_type, size_type,
                                      const lavo::detail::line_matrix<lavo::rsvector<std::complex<double>>> *);
extern template void md_add_block(lavo::col_matrix<lavo::rsvector<double>> &, size_type, size_type, size_type,
                                  size_type, const lavo::detail::line_matrix<lavo::rsvector<double>> &, double);
extern template void md_add_block(lavo::col_matrix<lavo::rsvector<std::complex<double>>> &, size_type, size_type,
                                  size_type, size_type,
                                  const lavo::detail::line_matrix<lavo::rsvector<std::complex<double>>> &,
                                  std::complex<double>);
extern template void md_rows_of(const lavo::col_matrix<lavo::rsvector<double>> &,
                                lavo::row_matrix<lavo::rsvector<double>> &);
extern template void md_rows_of(const lavo::col_matrix<lavo::rsvector<std::complex<double>>> &,
                                lavo::row_matrix<lavo::rsvector<std::complex<double>>> &);
extern template void md_columns_of(const lavo::row_matrix<lavo::rsvector<double>> &,
                                   lavo::col_matrix<lavo::rsvector<double>> &);
extern template void md_columns_of(const lavo::row_matrix<lavo::rsvector<std::complex<double>>> &,
                                   lavo::col_matrix<lavo::rsvector<std::complex<double>>> &);

} // namespace velmor

#endif
