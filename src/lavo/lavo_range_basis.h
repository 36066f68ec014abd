// Selection of linearly independent columns of a large sparse matrix that
// span the range of the columns considered (relative tolerance 1e-12).
// Used by the models to drop redundant multiplier degrees of freedom.
// Bodies in lavo_range_basis.cc.
#ifndef LAVO_RANGE_BASIS_H
#define LAVO_RANGE_BASIS_H

#include <set>

#include "lavo/lavo_col_matrix.h"

namespace lavo {

/// S becomes a set of independent columns of B spanning the range of the
/// candidates: every non-negligible column of B (S's content discarded), or
/// with skip_init exactly the columns already in S. On return S holds only
/// candidates. Local dependencies are removed by blockwise Gram-Schmidt on
/// the Gram matrix; a remaining kernel in a large set by restarted Lanczos
/// iterations. Writes one line "size of colun<N>" to the standard output
/// when the candidates do not fit in one block. Raises "Internal error" or
/// "QR algorithm failed." when the Lanczos step breaks down.
void range_basis(const col_matrix<rsvector<double>> &b, std::set<size_type> &columns, bool skip_init = false);

/// Removes from S the columns that depend on the others (squared norm of the
/// part orthogonal to the kept columns below 1e-12 after normalisation);
/// reserved columns are kept without test and projected out of the others.
void range_basis_gram_schmidt(const col_matrix<rsvector<double>> &b, std::set<size_type> &columns,
                              const std::vector<bool> &reserved);

/// Removes one column of S per null vector of the normalised columns found
/// by restarted Lanczos iterations, until none is left.
void range_basis_lanczos(const col_matrix<rsvector<double>> &b, std::set<size_type> &columns);

/// True when no entry of the column with absolute value at least t lies in a
/// booked row; then books the rows of all those entries.
bool reserve_rows(const rsvector<double> &column, std::vector<bool> &booked, double t);

} // namespace lavo

#endif
