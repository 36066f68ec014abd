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
#include <functional>
#include <vector>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_system_matrices.h"
#include "lavo/lavo_system_solve.h"

namespace lavo {

/// The one estimator of ‖S⁻¹‖₁ here (LAPACK's dlacn2 / zlacn2: Hager's iteration with
/// Higham's extra alternating-sign trial), from below, for the operator of order n known by
/// its solves: apply(x, adjoint) overwrites x with S⁻¹ x (S⁻ᴴ x when adjoint). A few
/// solves, eleven at most; 0 when n is 0.
double inverse_one_norm(size_type n, const std::function<void(std::vector<double> &, bool)> &apply);
double inverse_one_norm(size_type n,
                        const std::function<void(std::vector<std::complex<double>> &, bool)> &apply);

/// An estimate from below (seldom by more than a factor 3, often exact) of ‖S‖₁ ‖S⁻¹‖₁
/// where S = diag(R)·A·diag(C) with SuperLU's equilibration of A (SuperLU_equilibration)
/// and solve the solve of A (system_solve). When A is symmetric (every stored entry
/// equals its transposed one, stored or not) its transposed solves are plain ones. A is
/// only read; the errors of SuperLU_equilibration and of solve.
double condition_estimate(const csc_matrix_ref<double> &A, const system_solve<double> &solve);
double condition_estimate(const csc_matrix_ref<std::complex<double>> &A,
                          const system_solve<std::complex<double>> &solve);

/// The whole factorisation's verdict on the condition of a system that a road solved
/// without factorising it whole (the elimination, the penalised blocks), through that
/// road's solve: rcond receives the reciprocal of condition_estimate, and "SuperLU solve
/// failed: info=<N + 1>" is raised when it is below the machine epsilon
/// (SuperLU_refuse_near_singular). Returns false, nothing raised, when the constraints are
/// dependent (lavo_dependent_constraints.h), or when the estimate is below dependent_rcond
/// beside multipliers:
/// the road leaves the system to the whole factorisation, which sets them aside, or gives
/// its own verdict. A is any system matrix, copied into compressed
/// columns for the estimate unless it is in them. The road's own solve stands in for the
/// whole factorisation's: the estimate costs what the whole factorisation's does, a few
/// solves, which replace the estimate of the road's largest block.
template <typename M, typename T> bool checked_road_rcond(const M &A, const system_solve<T> &solve, double &rcond);

#define LAVO_ROAD_RCOND_EXTERN(M, T)                                                                              \
  extern template bool checked_road_rcond(const M &, const system_solve<T> &, double &);
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_ROAD_RCOND_EXTERN)
#undef LAVO_ROAD_RCOND_EXTERN

} // namespace lavo

#endif
