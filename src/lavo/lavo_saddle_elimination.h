// Saddle-point systems of multipliers solved by eliminating the multipliers.
//
// A system whose multiplier unknowns Z (the columns without a nonzero diagonal entry) are
// coupled as in [[K, D], [B, 0]] with B square (the rows Z reach exactly |Z| columns C
// outside Z) and D square (the columns Z reach exactly |Z| rows R outside Z) splits into
// three factorisations: B x_C = g gives the constrained unknowns, the reduced block on the
// other rows and columns gives the free unknowns, and D λ = f_R - A_R x the multipliers.
// Factorising the whole matrix instead has to pivot off the diagonal and fills several
// times more than the reduced block, which keeps a full diagonal and a symmetric ordering.
// Entries of a multiplier row or column below 64 machine epsilons of its largest one are
// taken for rounding residues of the quadrature: left out of the structure and of the
// eliminated system, their rows are checked on the whole system afterwards and corrected.

// When the structure does not hold with every multiplier, those coupled to more than ten
// times as many unknowns as the median multiplier (a global constraint, such as a mean
// value) are left to the reduced block, which numbers them last, and the structure is
// looked for again.
#ifndef LAVO_SADDLE_ELIMINATION_H
#define LAVO_SADDLE_ELIMINATION_H

#include <complex>
#include <vector>

#include "lavo/lavo_system_matrices.h"
#include "lavo/lavo_system_solve.h"

namespace lavo {

/// Solves A x = b by the elimination above, each factorisation by SuperLU with the
/// ordering rule of SuperLU_solve_csc. Returns false, x untouched, when the elimination does
/// not serve: the structure does not hold (no multiplier, a multiplier coupled to another,
/// |C| or |R| not |Z| with every multiplier nor with the dense ones left out), A is nearly
/// dense (2·nnz/N >= N), x or b has not N entries, a factorisation has a zero pivot or B or
/// D a reciprocal condition estimate below the machine epsilon, a few corrections leave a
/// row holding left-out entries missed, the refinement of dense multipliers left to the
/// reduced block ends above accepted_backward_error (lavo_refinement.h), or the constraints
/// are dependent (checked_road_rcond): the whole-system solve is then the caller's. Otherwise the whole system's condition is estimated through
/// the elimination's solve (checked_road_rcond) and refused as the whole factorisation
/// refuses it, x untouched; rcond (when not null) receives it. Raises the memory and
/// cancellation errors of SuperLU. On success, `then` (when not empty) is called before x is
/// written with the solve of the elimination (the transposed one: the eliminated system's
/// transpose, left-out entries left out).
template <typename M, typename T>
bool saddle_elimination_solve(const M &A, std::vector<T> &x, const std::vector<T> &b,
                              const system_solve_use<T> &then = {}, double *rcond = nullptr);

/// The same for a matrix in compressed columns whose arrays it borrows: the reduced block
/// is laid over A's own row and value arrays instead of a copy (its values copied only when
/// the equilibration scales them). A is as it was on return, whatever the outcome (errors
/// raised included), and when `then` is called.
template <typename T>
bool saddle_elimination_solve_in_place(csc_matrix<T> &A, std::vector<T> &x, const std::vector<T> &b,
                                       const system_solve_use<T> &then = {}, double *rcond = nullptr);
extern template bool saddle_elimination_solve_in_place(csc_matrix<double> &, std::vector<double> &,
                                                       const std::vector<double> &, const system_solve_use<double> &,
                                                       double *);
extern template bool saddle_elimination_solve_in_place(csc_matrix<std::complex<double>> &,
                                                       std::vector<std::complex<double>> &,
                                                       const std::vector<std::complex<double>> &,
                                                       const system_solve_use<std::complex<double>> &, double *);

#define LAVO_SADDLE_EXTERN(M, T)                                                                                  \
  extern template bool saddle_elimination_solve(const M &, std::vector<T> &, const std::vector<T> &,               \
                                                const system_solve_use<T> &, double *);
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_SADDLE_EXTERN)
#undef LAVO_SADDLE_EXTERN

} // namespace lavo

#endif
