// The connection to SuperLU: a one-shot direct solve with a condition estimate, and a kept
// factorisation that solves any number of right-hand sides (also transposed). SuperLU's
// headers stay in the .cc (they declare BLAS routines their own way): callers see
// compressed-column matrices and contiguous vectors. Long factorisations poll the
// interruption test (set_superlu_interrupt_callback) around the ordering and after the
// factorisation; an interrupted call raises "SuperLU was cancelled." with everything freed.
//
// The road (mode, ordering, multipliers) is velmor_superlu_road.h's. With multipliers, their
// rows are scaled for the choice of pivots, the condition estimate is that of the matrix
// without that scaling, and every solve is refined by the residual (lavo_refinement.h),
// warning (level 2) "SuperLU: the refinement stopped at a backward error of <e>" when it
// ends above accepted_backward_error. A factorisation by the spread multipliers' blocks
// (lavo_spread_schur.h) gives the same verdicts, one-shot and kept. Dependent constraints
// (lavo_dependent_constraints.h) are answered, refined, with their warning, not refused.
#ifndef VELMOR_SUPERLU_H
#define VELMOR_SUPERLU_H

#include <complex>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/core_error.h"
#include "lavo/lavo_compressed.h"
#include "lavo/lavo_dense.h"

namespace lavo {

/// Orderings of SuperLU_solve's permc_spec: 1 MMD on AᵀA, 2 MMD on A+Aᵀ, 3 COLAMD, any
/// other value the natural order.
enum superlu_ordering { superlu_natural = 0, superlu_mmd_ata = 1, superlu_mmd_at_plus_a = 2, superlu_colamd = 3 };

/// Solves A x = b once; x and b have A's column count. A is scaled in place (it is the
/// caller's copy). Returns nothing; rcond receives
/// SuperLU's reciprocal condition estimate (0 when it could not be computed). Errors:
/// "Cannot factor a matrix full of zeros!" (no stored entry), "Cannot factor a non-square
/// matrix", "SuperLU was cancelled.", "SuperLU solve failed: info=<n>" and what it means
/// (SuperLU_raise_singular; n in 1..N: U(n,n) is zero; N+1: rcond below the machine
/// epsilon; the solution is not returned then, unless the constraints are dependent and
/// the refined residual is right: lavo_dependent_constraints.h),
/// "SuperLU ran out of memory ..." naming the unknowns and nonzeros (after smaller first
/// guesses of the factors' size were tried: a factorisation that succeeds under a memory
/// limit succeeds under every larger one), "SuperLU factorisation failed: " and SuperLU's
/// own message when it gives up for another reason, "SuperLU factorisation (or solve)
/// failed: the BLAS refused an argument (...)"; BLAS itself prints nothing.
/// Warns (level 2) "CAUTION : it seems that SuperLU has a problem for nearly dense sparse
/// matrices" when 2·nnz/N >= N. x is written only on success.
void SuperLU_solve_csc(csc_matrix<double> &A, double *x, const double *b, double &rcond, int permc_spec);
void SuperLU_solve_csc(csc_matrix<std::complex<double>> &A, std::complex<double> *x, const std::complex<double> *b,
                       double &rcond, int permc_spec);
/// The same for a matrix left untouched (a csc_matrix's ref: jc[0] = 0): its values are
/// copied only when the equilibration is to scale them; its pattern is read in place.
void SuperLU_solve_csc(const csc_matrix_ref<double> &A, double *x, const double *b, double &rcond, int permc_spec);
void SuperLU_solve_csc(const csc_matrix_ref<std::complex<double>> &A, std::complex<double> *x,
                       const std::complex<double> *b, double &rcond, int permc_spec);

/// The scalings that the equilibration of SuperLU_solve_csc (and of every factorisation
/// here) applies before factorising A, by SuperLU's own rule: A is factorised as
/// diag(rows)·A·diag(cols), a side left empty when it is not scaled (both are when a row
/// or a column of A holds no nonzero). A is only read. The errors of check_matrix:
/// "Cannot factor a matrix full of zeros!", "Cannot factor a non-square matrix".
void SuperLU_equilibration(const csc_matrix_ref<double> &A, std::vector<double> &rows, std::vector<double> &cols);
void SuperLU_equilibration(const csc_matrix_ref<std::complex<double>> &A, std::vector<double> &rows,
                           std::vector<double> &cols);

/// The refusal of a singular system, "SuperLU solve failed: info=<i>" followed by ": the
/// matrix is singular" (i in 1..n: a zero pivot, or a row or column without entries) or
/// ": the matrix is singular to working precision" (i = n + 1: the reciprocal condition
/// estimate below the machine epsilon). Its own type, so that a caller that knows where
/// the matrix comes from (a model) can add the likely cause.
class superlu_singular_error : public lavo_error {
public:
  superlu_singular_error(const std::string &what, bool to_rounding) : lavo_error(what), to_rounding_(to_rounding) {}
  /// Singular to working precision only (info = n + 1).
  bool to_rounding() const { return to_rounding_; }

private:
  bool to_rounding_;
};
/// Raises superlu_singular_error for info i of a system of n unknowns (1 <= i <= n + 1),
/// followed by ": " and `why` when given.
[[noreturn]] void SuperLU_raise_singular(size_type info, size_type n, const std::string &why = {});

/// The whole factorisation's refusal of a system of n unknowns whose reciprocal condition
/// estimate rcond is below the machine epsilon (or not a number): raises
/// SuperLU_raise_singular(n + 1, n); does nothing otherwise. The roads that solve a system
/// without factorising it whole give their estimate the same verdict.
void SuperLU_refuse_near_singular(double rcond, size_type n);

/// The level 2 warning "CAUTION : it seems that SuperLU has a problem for nearly dense sparse
/// matrices" when 2·nnz/N >= N, which the one-shot solve gives.
void SuperLU_warn_if_dense(size_type n, std::size_t nnz);

/// The typed entry: any sparse matrix (copied into compressed columns of the vectors'
/// scalar type; a matrix already in that form lends its pattern) and contiguous vectors
/// x, b of its row count ("dimensions mismatch").
template <typename M, typename X, typename B>
void SuperLU_solve(const M &A, X &&x, const B &b, double &rcond, int permc_spec) {
  auto &&xv = as_view(x);
  auto &&bv = as_view(b);
  using T = typename bare_t<decltype(xv)>::value_type;
  if constexpr (std::is_same<M, csc_matrix<T>>::value && std::is_same<bare_t<X>, std::vector<T>>::value &&
                std::is_same<bare_t<B>, std::vector<T>>::value) {
    // The model's road: no copy of the pattern nor of the vectors lives through the
    // factorisation (x is written only on success).
    LAVO_ASSERT_THROW(b.size() == A.nrows() && x.size() == A.nrows(), "dimensions mismatch");
    SuperLU_solve_csc(A.ref(), x.data(), b.data(), rcond, permc_spec);
  } else {
    csc_matrix<T> a(A);
    // A non-square matrix is refused by the solve itself, with its own message.
    LAVO_ASSERT_THROW(bv.size() == a.nrows() && xv.size() == a.nrows(), "dimensions mismatch");
    std::vector<T> bb(bv.size()), xx(a.ncols());
    for (size_type i = 0; i < bv.size(); ++i) bb[i] = bv[i];
    SuperLU_solve_csc(a, xx.data(), bb.data(), rcond, permc_spec);
    for (size_type i = 0; i < xv.size(); ++i) xv[i] = xx[i];
  }
}

/// What a factorisation made of the trial of diagonal pivots (velmor_superlu_road.h, rule 8).
struct definite_trial_outcome {
  /// The road took the trial.
  bool tried = false;
  /// The road's Lanczos steps proved the matrix indefinite: no trial, threshold 1 at once.
  bool shown_indefinite = false;
  /// Its factors were kept: every pivot on the diagonal and positive.
  bool kept = false;
  /// The columns whose pivots the trial chose before it stopped (the matrix's order when it
  /// ran through); 0 without a trial.
  size_type columns = 0;
  /// Factorisations begun: the trial's, then threshold 1's when its factors were not kept.
  int factorisations = 0;
};

class SuperLU_factor_impl_common;
class spread_schur_factor;
struct dependent_constraints_found;

/// A kept factorisation of double or complex double. Empty until build_with succeeds;
/// then holds one factorisation (COLAMD ordering, or the symmetric mode above) until the
/// next build or its destruction. It never refers to the matrix it was built from; when
/// build_with's factorisation numbered multipliers after their unknowns, it keeps its own
/// copy of the matrix (as factorised: the pattern and the scaled values, some 12 bytes an
/// entry against the factors' tens of times as many entries) and refines every solve by
/// its residual, as the one-shot solve does. So does a factorisation by the spread
/// multipliers' blocks (real matrices, velmor_superlu_road.h's rule 7), which keeps A's
/// sparse factors and Σ's dense ones.
template <typename T> class SuperLU_factor {
public:
  SuperLU_factor();
  ~SuperLU_factor();
  SuperLU_factor(const SuperLU_factor &) = delete;
  SuperLU_factor &operator=(const SuperLU_factor &) = delete;

  /// Factorises A (a copy is factorised; the old factorisation is released first). The
  /// errors of SuperLU_solve_csc but the density warning (the rcond one included: "SuperLU
  /// solve failed: info=<N + 1>" when the reciprocal condition estimate is below the
  /// machine epsilon); a failed build leaves the handle empty.
  void build_with(const csc_matrix_ref<T> &A);
  template <typename M> void build_with(const M &A) {
    csc_matrix<T> a(A);
    build_owned(a);
  }
  /// Factorises a, which it scales in place, with the ordering rule of SuperLU_solve_csc
  /// for permc_spec, and estimates the reciprocal condition number into rcond. Returns
  /// false, the handle empty, when a has no entry or an empty column or row, a pivot is
  /// zero or rcond is below the machine epsilon; raises the other errors of build_with.
  bool build_if_regular(csc_matrix<T> &a, int permc_spec, double &rcond);
  /// The same for a matrix only read (a csc_matrix's ref, jc[0] = 0): its values are
  /// copied only when the equilibration is to scale them.
  bool build_if_regular(const csc_matrix_ref<T> &a, int permc_spec, double &rcond);
  /// The same without the condition estimate (false only for no entry, an empty column or
  /// row, or a zero pivot): for a block of a system whose caller estimates the condition
  /// of the whole. Its solves are never refined: the caller refines by the whole residual.
  bool build_if_nonsingular(csc_matrix<T> &a, int permc_spec);
  bool build_if_nonsingular(const csc_matrix_ref<T> &a, int permc_spec);

  /// x = A⁻¹ b (transposition 0), A⁻ᵀ b (1) or A⁻ᴴ b (2), refined when build_with kept
  /// the matrix (with the warning above when the refinement stops short). "invalid value
  /// for transposition option" for any other value, before any work; "dimensions mismatch"
  /// when x or b has not N entries. Writes only the factorisation's own vectors and x.
  template <typename X, typename B> void solve(X &&x, const B &b, int transposition = 0) const {
    auto &&bv = as_view(b);
    auto &&xv = as_view(x);
    check_transposition(transposition);
    LAVO_ASSERT_THROW(bv.size() == size() && xv.size() == size(), "dimensions mismatch");
    // Made at the first solve: it is not held through the factorisation's peak.
    if (rhs_.size() != n_) rhs_.assign(n_, T(0));
    for (size_type i = 0; i < bv.size(); ++i) rhs_[i] = bv[i];
    solve_in_place(transposition);
    for (size_type i = 0; i < xv.size(); ++i) xv[i] = rhs_[i];
  }

  /// x = A⁻¹ x, A⁻ᵀ x or A⁻ᴴ x (transposition as for solve) for `columns` right-hand sides
  /// of N entries each, one after the other in x, in one pass over the factors (their
  /// supernodes work on blocks of columns), never refined: for a factorisation made by
  /// build_if_regular or build_if_nonsingular, whose caller refines by a whole residual.
  /// The errors of solve; "SuperLU solve failed: no factorisation" when empty.
  void solve_block(T *x, size_type columns, int transposition = 0) const;

  /// An estimate from below (usually within a small factor) of the 1-norm of A⁻¹, the
  /// scalings of the factorisation undone: inverse_one_norm (lavo_condition_estimate.h) on
  /// this factorisation's solves. 0 when empty.
  double inverse_one_norm_estimate() const;

  bool is_factored() const;
  size_type size() const { return n_; }
  /// The reciprocal condition estimate of the last build, as SuperLU_solve_csc gives it.
  double rcond() const { return rcond_; }
  /// Bytes of the factors L and U (SuperLU's figure), and of the matrix kept for the
  /// refinement; 0 when empty.
  float memsize() const;
  /// Entries stored in the factors L and U; 0 when empty.
  double factor_entries() const;
  /// What the last build's sparse factorisation made of the trial of diagonal pivots
  /// (velmor_superlu_road.h, rule 8): of the rest when dependent constraints were set aside,
  /// nothing tried for a factorisation by blocks.
  definite_trial_outcome definite_trial() const;

  /// The road of a system `whole` of dependent constraints `found`
  /// (lavo_dependent_constraints.h), one-shot and kept alike: the rest, the constraints set
  /// aside, factorised once on its own road (permc_spec as SuperLU_solve_csc takes it), the
  /// whole system kept (swapped in from `whole`) for the verdict of every solve, which reads
  /// its residual. b: the right-hand side, overwritten by the solution (empty: one of the
  /// whole's range stands for it). Returns true, with the warning of dependent
  /// constraints, when the solution solves the whole system; false otherwise, the handle
  /// empty and `whole` given back. A transposed solve whose undetermined directions reach
  /// the unknowns gives the verdict of the one-shot solve of the transposed matrix. The
  /// errors of the rest's factorisation, a singular rest's refusal included (its unknowns
  /// are not determined), the handle empty then.
  bool set_aside(csc_matrix<T> &whole, const dependent_constraints_found &found, int permc_spec, std::vector<T> &b,
                 double &rcond);

private:
  static void check_transposition(int t);
  void reset();
  /// Factorises a, which it may scale in place; search: dependent constraints are searched
  /// and set aside (not for a rest already without them).
  void build_owned(csc_matrix<T> &a, int permc_spec = superlu_colamd, bool search = true);
  /// The solve of a handle made by set_aside: x, the right-hand side on entry, becomes the
  /// solution; returns the whole system's backward error.
  double solve_aside(std::vector<T> &x, int transposition) const;
  /// build_if_regular on values scaled in place, or read only when null; without the
  /// condition estimate when rcond is null.
  bool build_if_regular(const csc_matrix_ref<T> &a, T *values, int permc_spec, double *rcond);
  void solve_in_place(int transposition) const;
  std::unique_ptr<SuperLU_factor_impl_common> impl_;
  // The right-hand side, solved in place.
  mutable std::vector<T> rhs_;
  // The matrix as factorised, when the solves are refined; empty otherwise.
  csc_matrix<T> refined_;
  // Dependent constraints set aside (lavo_dependent_constraints.h): the factorisation of the
  // rest, the constraints, the whole system whose residual every solve's verdict reads, and
  // whether the transposed system's undetermined directions lie in the multipliers too.
  std::unique_ptr<SuperLU_factor> rest_;
  std::vector<size_type> left_out_;
  csc_matrix<T> original_;
  bool transposed_unique_ = true;
  // The reciprocal condition estimate of the last build.
  double rcond_ = 0;
  // The order of the last matrix given to a build.
  size_type n_ = 0;
  // build_with's factorisation when it took the spread multipliers' dense Schur complement
  // (lavo_spread_schur.h; real matrices only); impl_ is then empty.
  std::unique_ptr<spread_schur_factor> schur_;
};

extern template class SuperLU_factor<double>;
extern template class SuperLU_factor<std::complex<double>>;

} // namespace lavo

#endif
