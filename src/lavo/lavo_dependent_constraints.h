// Dependent constraints of a system with multipliers (the columns without a nonzero
// diagonal): a multiplier's column that is a combination of the other multipliers' columns
// (a constraint given twice, one the sum of others, a pointwise condition on a node that a
// Dirichlet condition holds already). The multipliers are then not unique, while the
// unknowns are, since only Cᵀλ enters their rows. They are found from the constraint block
// alone, all at once, by a rank-revealing QR (LAPACK's dgeqp3 / zgeqp3) of each group of
// multiplier columns that share rows, so that the verdict never depends on the rounding of
// a factorisation of the whole (a floating unknowns' block makes its multipliers' pivots
// look regular) nor on the system's size. Every road of a direct solve sets them aside the
// same way, in one factorisation (velmor_superlu.h): their rows and columns emptied, 1 on
// their diagonal, the right-hand side 0 there; the answer is kept, with a warning, when it
// solves the whole system; constraints that contradict each other are refused as such.
#ifndef LAVO_DEPENDENT_CONSTRAINTS_H
#define LAVO_DEPENDENT_CONSTRAINTS_H

#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "lavo/lavo_compressed.h"

namespace lavo {

/// The reciprocal condition estimate below which a system is singular to working precision
/// for this verdict: a factorisation of dependent constraints estimates a few epsilons.
constexpr double dependent_rcond = 256 * std::numeric_limits<double>::epsilon();

/// A multiplier column is dependent when, of unit norm, the QR leaves it a part below this
/// share outside the others' span: copies apart by 1e-13 are copies, by 1e-5 they are not.
constexpr double dependent_column_share = 1e-10;

/// What the search found.
struct dependent_constraints_found {
  /// The multipliers whose columns depend on the other multipliers' (in increasing order):
  /// each group of columns keeps as many as its rank, the first in the QR's pivot order.
  std::vector<size_type> columns;
  /// How many multiplier rows depend on the other multipliers' rows. The transposed system
  /// has its undetermined directions in the multipliers, as the plain one does, only when
  /// this equals columns.size() (always for a symmetric matrix).
  size_type dependent_rows = 0;
  /// Whether every group was examined (false: some were too large for `limited`).
  bool complete = true;
  /// The number of multipliers (columns without a nonzero diagonal).
  size_type multipliers = 0;
  bool transposed_unique() const { return dependent_rows == size_type(columns.size()); }
};

/// Searches A's dependent constraints. limited: groups whose QR would cost more than a
/// fixed budget of work (dense groups of many long columns, such as thousands of means over
/// the whole mesh) are passed over, `complete` then false; a factorisation that finds the
/// system singular asks again without the limit. A is only read.
dependent_constraints_found find_dependent_constraints(const csc_matrix_ref<double> &A, bool limited);
dependent_constraints_found find_dependent_constraints(const csc_matrix_ref<std::complex<double>> &A, bool limited);

/// A with the constraints `left_out` (sorted) set aside: their rows and columns emptied, 1 on
/// their diagonals (their multipliers then 0 for a right-hand side 0 there). Sorted as A.
template <typename T> csc_matrix<T> without_constraints(const csc_matrix_ref<T> &A, const std::vector<size_type> &left_out);

/// Warns (level 2) "SuperLU: the matrix is singular to working precision: its constraints are
/// dependent (the multipliers are not unique); the unknowns are kept".
void warn_dependent_constraints();

/// The refusal of a system whose dependent constraints contradict each other (no solution
/// satisfies them all): "SuperLU solve failed: info=<n + 1>: the matrix is singular to working
/// precision: its constraints are dependent and inconsistent (no solution satisfies them
/// all)". Not a superlu_singular_error: no cause about the unknowns is to be added to it.
class inconsistent_constraints_error : public lavo_error {
public:
  using lavo_error::lavo_error;
};
[[noreturn]] void raise_inconsistent_constraints(size_type n);

} // namespace lavo

#endif
