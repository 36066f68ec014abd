// The verdict on a system singular to rounding that holds constraints: when its undetermined
// direction lies in the multipliers alone (two constraints of one condition, one the sum of
// others), the unknowns are still unique, since only Cᵀλ enters their rows: the answer is
// kept, with a warning that the constraints are dependent. A direction that reaches the
// unknowns is a singular system, refused. Every road of a direct solve reads it the same
// way, from its own solve: a few solves, only when the condition is at the rounding level.
// The whole factorisation then solves without the dependent constraints (without_constraint),
// and reads its verdict from the whole system's residual.
#ifndef LAVO_DEPENDENT_CONSTRAINTS_H
#define LAVO_DEPENDENT_CONSTRAINTS_H

#include <complex>
#include <limits>
#include <vector>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_system_solve.h"

namespace lavo {

/// The reciprocal condition estimate below which a system is singular to working precision
/// for this verdict: dependent constraints estimate a few epsilons, and a constraint apart
/// from another by d in one weight grows the condition as 1/d².
constexpr double dependent_rcond = 256 * std::numeric_limits<double>::epsilon();

/// The share of its ∞-norm that the undetermined direction of A puts outside the multipliers
/// (the columns without a nonzero diagonal), from inverse iteration through `solve` (two
/// solves from a fixed vector); 1 when A has no multiplier. A is only read.
double null_direction_off_multipliers(const csc_matrix_ref<double> &A, const system_solve<double> &solve);
double null_direction_off_multipliers(const csc_matrix_ref<std::complex<double>> &A,
                                      const system_solve<std::complex<double>> &solve);

/// Whether A, of reciprocal condition estimate rcond, has dependent constraints: rcond below
/// dependent_rcond (or not a number) and its undetermined direction in the multipliers, to
/// rounding (null_direction_off_multipliers at most dependent_share). No solve otherwise.
/// dependent, when not null, receives the multiplier of that direction's largest entry:
/// its constraint depends on the others.
constexpr double dependent_share = 1e-6;
template <typename T>
bool dependent_constraints(const csc_matrix_ref<T> &A, double rcond, const system_solve<T> &solve,
                           size_type *dependent = nullptr);

/// A with the constraint of multiplier k left out: its row and column emptied, 1 on the
/// diagonal (the multiplier then 0 for a right-hand side 0 there). Sorted as A.
template <typename T> csc_matrix<T> without_constraint(const csc_matrix_ref<T> &A, size_type k);

/// Warns (level 2) "SuperLU: the matrix is singular to working precision: its constraints are
/// dependent (the multipliers are not unique); the unknowns are kept".
void warn_dependent_constraints();
/// The reason of a refusal for dependent constraints, after "...: the matrix is singular".
extern const char *const dependent_constraints_reason;

} // namespace lavo

#endif
