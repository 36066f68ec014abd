// Systems whose penalised rows barely reach the other unknowns, solved block by block.
//
// A Dirichlet condition by penalization adds r·M_Γ to the rows of the boundary unknowns:
// with r = 1e12, a boundary row keeps its stiffness couplings to the interior at some 1e-10
// of its diagonal. Factorising the whole matrix pays for those couplings as if they
// mattered: the boundary's unknowns widen every separator of the ordering. Rows P whose
// every coupling to the other unknowns Q is that weak leave, once those couplings A_PQ are
// dropped, the block-triangular M = [[A_QQ, A_QP], [0, A_PP]], whose two diagonal blocks are
// factorised apart (A_PP is the boundary surface's). Iterative refinement by the whole
// residual b - A x puts the dropped couplings back: each step shrinks the error by about
// their relative size, and one or two reach the rounding of a whole factorisation.
#ifndef LAVO_PENALISED_ROWS_H
#define LAVO_PENALISED_ROWS_H

#include <complex>
#include <vector>

#include "lavo/lavo_system_matrices.h"
#include "lavo/lavo_system_solve.h"

namespace lavo {

/// The root of k's set in the forest `up` (up[k] == k at a root), with path halving: the
/// blocks of rows joined by their entries, here and in the verdict of a solve.
inline size_type block_root(std::vector<size_type> &up, size_type k) {
  while (up[k] != k) k = up[k] = up[up[k]];
  return k;
}

/// Solves A x = b by the blocks above when A has such rows. An entry is weak when it is at
/// most 1e-8 times its row's diagonal. Q grows from the rows without a diagonal and from
/// the columns that a row reaches by a weak entry not weak against their own diagonal, and
/// takes in every row with an entry in Q that is not weak; P, the rest, is used when it and
/// the rows holding a weak entry are at least a twentieth of the unknowns, it is not all of
/// them, and none of its blocks floats (lavo_penalised_rows.cc: floating_block, and A_PP's
/// condition against its couplings to Q). Each block is factorised by SuperLU with the
/// ordering rule of SuperLU_solve_csc, A_PP first; the refinement must end within
/// accepted_backward_error (lavo_refinement.h). Returns false, x untouched, when the blocks
/// do not serve (no such rows, sizes of x or b not N, a zero pivot, A_PP near-singular, P
/// floating, the refinement short, dependent constraints): the whole-system solve is then
/// the caller's. Otherwise the whole system's condition is estimated through the blocks'
/// solve (checked_road_rcond), refused as the whole factorisation refuses it, and given in
/// rcond (when not null). Raises SuperLU's memory and cancellation errors. On success,
/// `then` (when not empty) is called before x is written, refined as the solution was.
template <typename M, typename T>
bool penalised_rows_solve(const M &A, std::vector<T> &x, const std::vector<T> &b, const system_solve_use<T> &then = {},
                          double *rcond = nullptr);

/// The rows P that penalised_rows_solve factorises apart (true for each), decided before any
/// factorisation by the rule above; empty when it leaves A to the caller without
/// factorising anything (also when A is not square).
template <typename M> std::vector<bool> penalised_rows(const M &A);

#define LAVO_PENALISED_EXTERN(M, T)                                                                               \
  extern template bool penalised_rows_solve(const M &, std::vector<T> &, const std::vector<T> &,                 \
                                            const system_solve_use<T> &, double *);                                \
  extern template std::vector<bool> penalised_rows(const M &);
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_PENALISED_EXTERN)
#undef LAVO_PENALISED_EXTERN

} // namespace lavo

#endif
