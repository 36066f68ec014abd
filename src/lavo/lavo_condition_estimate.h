// The 1-norm condition number of a square sparse system estimated through a solve of it.
//
// A solver that never factorises the whole system (the elimination of multipliers, the
// penalised rows' blocks) still solves it: the estimate drives LAPACK's reverse-
// communication estimator of ‖S⁻¹‖₁ (dlacn2, zlacn2) with that solve and its transpose (a
// few solves, usually four or five, eleven at most) and multiplies it by ‖S‖₁.
// S is the system as SuperLU_solve_csc equilibrates it, diag(R)·A·diag(C): the figure is
// the one that the whole factorisation's reciprocal condition estimate stands for.
#ifndef LAVO_CONDITION_ESTIMATE_H
#define LAVO_CONDITION_ESTIMATE_H

#include <complex>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_system_solve.h"

namespace lavo {

/// An estimate from below (seldom by more than a factor 3, often exact) of ‖S‖₁ ‖S⁻¹‖₁
/// where S = diag(R)·A·diag(C) with SuperLU's equilibration of A (SuperLU_equilibration)
/// and solve the solve of A (system_solve). When A is symmetric (every stored entry
/// equals its transposed one, stored or not) its transposed solves are plain ones. A is
/// only read; the errors of SuperLU_equilibration and of solve.
double condition_estimate(const csc_matrix_ref<double> &A, const system_solve<double> &solve);
double condition_estimate(const csc_matrix_ref<std::complex<double>> &A,
                          const system_solve<std::complex<double>> &solve);

} // namespace lavo

#endif
