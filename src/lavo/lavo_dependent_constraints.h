// Dependent constraints of a system with multipliers (lavo_multiplier_columns.h): a
// multiplier's column that is a combination of the other multipliers' columns (a constraint
// given twice, one the sum of others, a pointwise condition on a node that a Dirichlet
// condition holds already). The multipliers are then not unique, while the unknowns are,
// since only Cᵀλ enters their rows. They are found from the constraint block alone, all at
// once, by one sparse rank-revealing QR (SuiteSparseQR) of the multipliers' columns, each of
// unit norm: its rank and its column pivots tell the dependent columns, at the cost of its
// sparse factors, with one fixed relative tolerance, so that the verdict depends neither on
// the rounding of a factorisation of the whole (a floating unknowns' block makes its
// multipliers' pivots look regular) nor on the system's size or the way its constraints
// meet. The QR runs only where the columns are not proved independent first, by a Cholesky
// factorisation of their Gram matrix shifted down (lavo_dependent_constraints.cc): its
// success leaves their smallest singular value far above the share, where the QR would find
// nothing, at a share of the QR's price. The unknowns without a diagonal that are not multipliers (a pressure) are examined
// after them, by a QR that keeps the multipliers first: a direction that they leave free
// (a pressure's constant) is set aside the same way, with its own warning.
// Every road of a direct solve sets them aside the same way, in one factorisation
// (velmor_superlu.h): their rows and columns emptied, 1 on their diagonal, the right-hand
// side 0 there. The rest is then judged as any other system (refused when singular); its
// answer is kept, with a warning, when it solves the whole system to the tolerance below;
// constraints that contradict each other are refused as such.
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

/// A column of unit norm is dependent when the QR leaves it a part below this share outside
/// the span of the columns before it; a set-aside answer is kept when its backward error on
/// the whole system is below it too (the columns set aside are within that share of the
/// others, so the answer is exact for a system as near). Copies apart by 1e-9 are copies,
/// by 1e-6 they are not: far below the square root of the rounding, where a factorisation
/// of the whole would see two such columns as singular to working precision.
constexpr double dependent_column_share = 1e-8;

/// What the search found.
struct dependent_constraints_found {
  /// The columns to set aside (in increasing order): the multipliers whose columns depend on
  /// the other multipliers', and the unknowns without a diagonal that the multipliers and
  /// the others leave free.
  std::vector<size_type> columns;
  /// Those of `columns` that are unknowns without a diagonal but not multipliers: one for
  /// each direction they leave free (increasing).
  std::vector<size_type> free_unknowns;
  /// How many rows of the same unknowns depend on the others. The transposed system has its
  /// undetermined directions where the plain one has them only when this equals
  /// columns.size() (always for a symmetric matrix).
  size_type dependent_rows = 0;
  /// The number of multipliers.
  size_type multipliers = 0;
  bool transposed_unique() const { return dependent_rows == size_type(columns.size()); }
  /// Whether some multipliers depend on the others.
  bool constraints_dependent() const { return columns.size() > free_unknowns.size(); }
};

/// Searches A's dependent constraints and free directions. A is only read. "SuiteSparseQR
/// failed: ..." when the QR cannot be made (out of memory: std::bad_alloc).
dependent_constraints_found find_dependent_constraints(const csc_matrix_ref<double> &A);
dependent_constraints_found find_dependent_constraints(const csc_matrix_ref<std::complex<double>> &A);

/// A with the constraints `left_out` (sorted) set aside: their rows and columns emptied, 1 on
/// their diagonals (their multipliers then 0 for a right-hand side 0 there). Sorted as A.
template <typename T> csc_matrix<T> without_constraints(const csc_matrix_ref<T> &A, const std::vector<size_type> &left_out);

/// Warns (level 2) "SuperLU: the matrix is singular to working precision: its constraints are
/// dependent (the multipliers are not unique); the unknowns are kept" when `found` has
/// dependent multipliers, and "SuperLU: the matrix is singular to working precision: its
/// unknowns without a diagonal that are not multipliers leave <k> direction(s) free (such as
/// a pressure's constant), fixed by setting to 0: <names>" when it has free directions, the
/// names those of unknown_name (lavo_multiplier_columns.h) for a system of n unknowns, the
/// first five of them.
void warn_dependent_constraints(const dependent_constraints_found &found, size_type n);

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
