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
// Penalised P1 cube of 49³ nodes (117649 unknowns, 13826 of them on the boundary, r = 1e12):
// the factors hold 65.8 M + 1.1 M entries instead of 83.8 M, the backward error goes from
// 0.93 to 3e-11 and 6e-16 in two steps, and the whole shell process took 14.0 s and 869 MB
// against 18.1 s and 1034 MB for the whole factorisation (deal.II with UMFPACK: 25.8 s,
// 2352 MB; medians of 3 alternating rounds on one core, load 6 to 7); u max moved by 2e-14,
// and stays 4.0e-12 from deal.II's, the penalty's own share. Medians of 5 rounds at load 5:
// 13.2 s against deal.II's 24.7 s, the same cube with multipliers 13.0 s.
#ifndef LAVO_PENALISED_ROWS_H
#define LAVO_PENALISED_ROWS_H

#include <complex>
#include <vector>

#include "lavo/lavo_system_matrices.h"
#include "lavo/lavo_system_solve.h"

namespace lavo {

/// Solves A x = b by the blocks above when A has such rows. An entry is weak when it is at
/// most 1e-8 times its row's diagonal. Q grows from the rows without a diagonal and from
/// the columns that a row reaches by a weak entry not weak against their own diagonal, and
/// takes in every row with an entry in Q that is not weak; P, the rest, is used when it,
/// and the rows holding a weak entry, are at least a twentieth of the unknowns, and it is
/// not all of them. Each block is factorised by SuperLU with the ordering rule of
/// SuperLU_solve_csc, and the refinement (LAPACK's rule: while the componentwise backward
/// error exceeds a few machine epsilons and halves, at most a few steps) must end within a
/// small multiple of the epsilon. Returns false, x untouched, when there are no such rows,
/// when x or b has not N entries, when a block has a zero pivot or a reciprocal condition
/// estimate below the epsilon, and when the refinement does not reach that bound: the
/// whole-system solve is then the caller's. Raises the memory and cancellation errors of
/// SuperLU. On success, `then` (when not empty) is called before x is written with the
/// blocks' solve, refined as the solution was (the transposed one by Aᵀ's residual).
template <typename M, typename T>
bool penalised_rows_solve(const M &A, std::vector<T> &x, const std::vector<T> &b, const system_solve_use<T> &then = {});

#define LAVO_PENALISED_EXTERN(M, T)                                                                               \
  extern template bool penalised_rows_solve(const M &, std::vector<T> &, const std::vector<T> &,                 \
                                            const system_solve_use<T> &);
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_PENALISED_EXTERN)
#undef LAVO_PENALISED_EXTERN

} // namespace lavo

#endif
