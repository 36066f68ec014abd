// The road of a SuperLU factorisation: its mode, who orders its columns and where its
// multipliers go, decided from the matrix before any call into SuperLU. Rules:
// 1. A structurally symmetric matrix takes SuperLU's symmetric mode and a symmetric ordering:
//    on finite-element patterns it fills far less than orderings of AᵀA. Other patterns keep
//    the ordering asked for (the natural order asked for is kept whatever the pattern).
// 2. Multipliers (columns without a nonzero diagonal) take the symmetric mode too, each
//    numbered after the unknowns it couples, so that its pivot is its Schur complement
//    (velmor_superlu_ordering.h); sent to an ordering of AᵀA, their zero pivots make the
//    factorisation pivot off the diagonal, at many times the fill.
// 3. A multiplier joined to no unknown can only go in the block at the end: past √n of them
//    that block could outgrow the matrix, and the pattern keeps the ordering asked for.
// 4. Minimum degree below dissection_size unknowns, nested dissection from it on.
// 5. Where AᵀA may overflow SuperLU's int counts (a dense row), COLAMD, which never forms it.
// 6. A graph mostly ordered by METIS (a volume) keeps SuperLU's panel width and a larger
//    first guess of the factors' size; the plane's narrower panels save memory for nothing.

// 7. Many spread multipliers of a real matrix (means over the mesh) are set apart when the
//    work predicted is less: A, the rest, factorised on this road, their Schur complement Σ
//    densely by LAPACK (lavo_spread_schur.h). The prediction: A's factorisation work, the
//    solves of A on Σ's K columns, and K³/3 for Σ's LU, each at its measured rate against
//    the whole factorisation's (schur_solve_cost, schur_dense_cost). A singular A, and
//    complex matrices, keep the whole factorisation.
// 8. A real matrix on rule 1's road without multipliers whose values may be definite
//    (symmetric, a positive diagonal, each stored a_ij² below a_ii a_jj) tries pivots on the
//    diagonal: SuperLU's threshold 1, against the equilibrated rows, pivots off it where the
//    contrast is high (the last unknown of a stiff region keeps a diagonal of the soft
//    couplings, far below its row's scale), into rows outside the supernodes, and fills
//    more. The factors are kept only when every pivot is on the diagonal and positive: a
//    symmetric matrix whose pivots are all positive is definite, and its factors then are
//    Cholesky's (their entries bounded by √(a_ii a_jj)), stable without pivoting. Otherwise
//    (an indefinite matrix, a zero pivot) the matrix is factorised again with threshold 1.
//    Two things keep an indefinite matrix from paying two factorisations: Lanczos steps
//    first (shown_indefinite, definite_test_steps of them) send those they prove
//    indefinite straight to threshold 1 (a penalised shifted Laplacian past its
//    first eigenvalues, in a few steps); and the trial stops at its first pivot off the
//    diagonal or not positive (velmor_superlu_pivot_watch.h), which costs the columns up to
//    it (the whole matrix's when only the whole is indefinite, as with one negative
//    eigenvalue).
//    Only diagonals spread over definite_trial_spread take the trial: a stiff region beside
//    a soft one, where threshold 1 pivots off the diagonal most (the 3-D stiff stripes'
//    factors grew by 40 %); or rows all diagonally dominant, definite or singular by
//    Gershgorin's discs, which pivot off it where they are near singular (a floating stiff
//    block, the verdict's held block of the stripes). Elsewhere the fill it saves is small,
//    and an indefinite matrix of positive diagonal (a real Helmholtz operator, whose rows
//    are not dominant) would pay a second factorisation for it.
#ifndef VELMOR_SUPERLU_ROAD_H
#define VELMOR_SUPERLU_ROAD_H

#include <complex>
#include <vector>

#include "lavo/lavo_compressed.h"
#include "lavo/velmor_superlu.h"

namespace lavo {

/// Who orders the columns: SuperLU's own ordering, or ours (velmor_superlu_ordering.h) by
/// minimum degree or nested dissection of the symmetric graph.
enum class superlu_column_order { superlu_own, minimum_degree, dissection };

/// From this size on, nested dissection orders symmetric patterns (rule 4).
constexpr size_type dissection_size = 10000;

/// The pivot threshold of the symmetric mode with multipliers: a diagonal pivot at least this
/// share of its column's largest entry is kept, so that a diagonal far below a multiplier's
/// row (the last unknown of a Neumann problem whose mean a multiplier fixes) gives way to
/// it. The threshold 1 moved the rows of multipliers numbered last from pivot to pivot, and
/// much lower ones kept the fill down but let the residual grow.
constexpr double multiplier_pivot_threshold = 0.01;

/// The spread of the diagonals (largest over least) from which rule 8 tries diagonal pivots.
constexpr double definite_trial_spread = 1e4;
/// Rule 8's Lanczos steps (shown_indefinite), each a product by the matrix: a 3-D P1 shifted
/// Laplacian past its first eigenvalues is proved indefinite within 5, and 20 cost about 1 %
/// of a 3-D factorisation's time, 3 % of a 2-D one's.
constexpr int definite_test_steps = 20;
/// A Ritz value below -definite_test_margin times the scaled matrix's norm proves it indefinite.
constexpr double definite_test_margin = 1e-9;
/// A row is diagonally dominant for rule 8 when the sum of its other entries' moduli is at
/// most its diagonal times 1 + this (the rounding of an assembly whose rows sum to zero).
constexpr double dominance_slack = 1e-12;

struct superlu_road {
  /// SuperLU's symmetric mode (rule 1).
  bool symmetric_mode = false;
  superlu_column_order order = superlu_column_order::superlu_own;
  /// The ordering SuperLU computes when `order` is superlu_own (superlu_ordering's codes).
  int superlu_ordering = superlu_natural;
  /// The zero-diagonal columns numbered after what they couple (symmetric mode only).
  std::vector<size_type> multipliers;
  /// SuperLU's diagonal pivot threshold.
  double pivot_threshold = 1.0;
  /// Pivots on the diagonal on trial (rule 8): pivot_threshold is 0, and the factors are
  /// kept only when every pivot is on the diagonal and positive; otherwise the matrix is
  /// factorised again with threshold 1.
  bool definite_trial = false;
  /// Rule 8's Lanczos steps proved the matrix indefinite, which then takes no trial.
  bool shown_indefinite = false;
};

/// The road of the square matrix a (sorted row indices in each column) for the ordering
/// asked for (permc_spec, as SuperLU_solve_csc takes it), its values as they are to be
/// factorised, before any scaling. Reads a's pattern, its diagonal values, and, for rule 8,
/// the others; time O(nnz·log n).
superlu_road choose_superlu_road(const csc_matrix_ref<double> &a, int permc_spec);
superlu_road choose_superlu_road(const csc_matrix_ref<std::complex<double>> &a, int permc_spec);

/// Whether `steps` Lanczos steps prove the real symmetric matrix a of positive diagonal (what
/// rule 8's trial takes) indefinite: a Ritz value of its diagonally scaled form below
/// -definite_test_margin times that form's largest row sum. Never for a semidefinite matrix
/// (Ritz values, even rounded, keep within the spectrum but for rounding far below the
/// margin); soon for a shifted Laplacian past its first eigenvalues. Time O(steps·nnz).
bool shown_indefinite(const csc_matrix_ref<double> &a, int steps);

/// The spread multipliers (velmor_superlu_ordering.h) of the real matrix a that rule 7 sets
/// apart, their dense Schur complement factorised by LAPACK (lavo_spread_schur.h), in
/// increasing order; empty when the whole sparse factorisation is predicted to cost less,
/// or a is not on the symmetric road. Orders a and its block without them when the spread
/// multipliers are many enough to pay: time O(nnz·log n + entries of the factors).
/// whole, when not null, receives the order of the whole matrix computed on the way (its
/// perm_c empty when none was): the whole factorisation that follows a refusal takes it
/// instead of ordering the same pattern again.
struct superlu_order {
  std::vector<int> perm_c;
  bool volume = false;  // most of the graph ordered by METIS
};
std::vector<size_type> spread_schur_columns(const csc_matrix_ref<double> &a, int permc_spec,
                                            superlu_order *whole = nullptr);

/// The panel width of the factorisation of n unknowns, SuperLU's own being `own` (rule 6).
int superlu_panel_width(size_type n, bool volume, int own);
/// The first guess of the factors' size, in entries of the matrix, SuperLU's own being `own`.
int superlu_first_fill_ratio(bool volume, int own);

/// A power of two for each of the `multipliers` (the road's) that scales its row so that its
/// coefficients add up to no more than the smallest diagonal of its unknowns; empty when
/// every one is 1. values: a's values as they are to be factorised.
std::vector<double> multiplier_row_scales(const csc_matrix_ref<double> &a, const double *values,
                                          const std::vector<size_type> &multipliers);
std::vector<double> multiplier_row_scales(const csc_matrix_ref<std::complex<double>> &a,
                                          const std::complex<double> *values, const std::vector<size_type> &multipliers);

} // namespace lavo

#endif
