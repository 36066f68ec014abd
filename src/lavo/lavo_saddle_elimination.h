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
#include <memory>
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

/// The multipliers of A eliminated as above, the free block left to an iterative solve: B and
/// D factorised by SuperLU, the free block K held in compressed columns. For the iterative
/// roads, whose methods crawl on the saddle system itself (an incomplete factorisation of it
/// replaces a pivot per multiplier). Serves only the plain structure, every multiplier in its
/// square blocks; residues are left out uncorrected: at some 64 ε of their rows, they stay
/// far below what an iteration's tolerance reads (the caller's verdict is the whole system's).
template <typename T> class multipliers_eliminated {
public:
  multipliers_eliminated();
  ~multipliers_eliminated();
  multipliers_eliminated(const multipliers_eliminated &) = delete;
  multipliers_eliminated &operator=(const multipliers_eliminated &) = delete;

  /// Partitions A and factorises B and D; false (nothing held) when the structure does not
  /// hold, holds only with dense multipliers left to the free block, A has no free
  /// unknown, or B or D has a reciprocal condition estimate below the machine epsilon.
  /// Raises SuperLU's memory errors.
  template <typename M> bool build(const M &A);
  /// The free unknowns' block, K_FF.
  const csc_matrix<T> &free_block() const;
  size_type free_count() const;
  size_type multiplier_count() const;
  /// The free block's right-hand side for b: b_F - A_FC x_C, with x_C = B⁻¹ b_Z.
  void free_rhs(const std::vector<T> &b, std::vector<T> &bf) const;
  /// The free unknowns of x.
  void free_part(const std::vector<T> &x, std::vector<T> &xf) const;
  /// x (every entry written) from the free unknowns xf: x_C = B⁻¹ b_Z, x_F = xf and the
  /// multipliers from D λ = b_R - A_RC x_C - A_RF x_F.
  void assemble(const std::vector<T> &b, const std::vector<T> &xf, std::vector<T> &x) const;

private:
  struct parts;
  std::unique_ptr<parts> parts_;
};
extern template class multipliers_eliminated<double>;
extern template class multipliers_eliminated<std::complex<double>>;
#define LAVO_MULTIPLIERS_ELIMINATED_EXTERN(M, T)                                                                  \
  extern template bool multipliers_eliminated<T>::build(const M &);
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_MULTIPLIERS_ELIMINATED_EXTERN)
#undef LAVO_MULTIPLIERS_ELIMINATED_EXTERN

#define LAVO_SADDLE_EXTERN(M, T)                                                                                  \
  extern template bool saddle_elimination_solve(const M &, std::vector<T> &, const std::vector<T> &,               \
                                                const system_solve_use<T> &, double *);
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_SADDLE_EXTERN)
#undef LAVO_SADDLE_EXTERN

} // namespace lavo

#endif
