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
/// and the rows holding a weak entry, are at least a twentieth of the unknowns, it is not
/// all of them, and none of its blocks floats: a set of its rows joined by strong entries
/// whose couplings to Q exceed a thousandth of the sum of its own entries (a stiff
/// inclusion, c·K with K·1 = 0, held only by the soft phase around it; a penalised boundary
/// is r·M_Γ, whose entries sum to r·|Γ|). Each block is factorised by SuperLU with the
/// ordering rule of SuperLU_solve_csc, A_PP first: P floats in some other mode when the
/// largest share of a row of P's diagonal that its couplings to Q hold exceeds a thousandth
/// of A_PP's reciprocal condition estimate (a stiff slab sliding on a plane where only the
/// normal displacement is penalised), and the large block is then not factorised. The
/// refinement (LAPACK's rule: while the componentwise backward error exceeds a few machine
/// epsilons and halves, at most a few steps) must end within accepted_backward_error
/// (lavo_refinement.h). Returns false, x untouched, when there are no such rows, when x or
/// b has not N entries, when a block has a zero pivot, A_PP a reciprocal condition estimate
/// below the epsilon, or P floats, and when the refinement does not reach that bound: the
/// whole-system solve is then the caller's. Then the whole system's condition is estimated
/// through the blocks' solve (checked_road_rcond): below the epsilon, the whole
/// factorisation's refusal "SuperLU solve failed: info=<N + 1>" is raised, x untouched;
/// otherwise rcond (when not null) receives the estimate. Raises the memory and
/// cancellation errors of SuperLU. On success, `then` (when not empty) is called before x is
/// written with the blocks' solve, refined as the solution was (the transposed one by Aᵀ's
/// residual).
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
