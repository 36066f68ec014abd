// The road of a SuperLU factorisation: in which mode a matrix is factorised, who orders its
// columns and how, and where its multipliers go, decided from the matrix's structure before
// any call into SuperLU (velmor_superlu.cc makes those calls). The rules, each with why:
//
// 1. A structurally symmetric matrix is factorised in SuperLU's symmetric mode, its pivots
//    taken on the diagonal of a symmetric ordering: on the patterns of finite elements this
//    fills far less than the orderings of AᵀA. Other patterns keep the ordering asked for
//    (the natural order asked for is kept whatever the pattern).
// 2. Multipliers (columns without a nonzero diagonal) take the symmetric mode at every size,
//    each numbered after the unknowns it couples, so that its pivot is its Schur complement
//    (velmor_superlu_ordering.h, which also chooses, by the factors' work, whether they
//    are ordered with the graph, or the spread ones or all of them numbered last). Sent to an ordering of AᵀA, their zero pivots make the
//    factorisation pivot off the diagonal: a 99 × 99 Neumann grid with one row fixing its
//    sum (9802 unknowns) took 73 s and 1.1 GB where 100 × 100 took 0.1 s in the symmetric
//    mode; 301 sums on a 300 × 300 grid made factors of 93 M entries against 7.1 M.
// 3. A multiplier joined to no unknown (a matrix without diagonal, a multiplier of
//    multipliers) has nowhere to be numbered but in the block at the end: past √n of them,
//    that block could hold more than n entries, and the pattern keeps the ordering asked
//    for. Pivots of the symmetric mode with multipliers are kept down to 1/100 of their
//    column (multiplier_pivot_threshold), and the multipliers' rows scaled
//    (multiplier_row_scales).
// 4. Minimum degree orders the graph below dissection_size unknowns, nested dissection from
//    it on: the two fill alike near 5000 unknowns on meshes of the plane and the cube, and
//    dissection less above. Either way the multipliers are placed alike, so their cost
//    grows with what they couple, not with the size.
// 5. SuperLU's minimum degree on AᵀA forms AᵀA: when it may hold more entries than SuperLU's
//    int counts (one dense row of 46341 entries), COLAMD, which orders AᵀA without forming
//    it, is taken instead: SuperLU would end the process failing to allocate it.
// 6. After the ordering: a graph most of which METIS ordered is a volume's, whose factors
//    are tens of times the size of the panels' work arrays: it keeps SuperLU's panel width
//    and starts from a larger guess of the factors' size (superlu_panel_width,
//    superlu_first_fill_ratio); the plane's narrower panels save memory for nothing lost.
// 7. A real matrix on the symmetric road whose spread multipliers (means over the mesh,
//    velmor_superlu_ordering.h's connectivity test) are many sets them apart: A, the rest, is
//    factorised on this road, and their Schur complement Σ densely by LAPACK
//    (lavo_spread_schur.h), when the work predicted is less than the sparse orders' least:
//    A's (cholesky_factor_count, in that order without the spread multipliers; the whole
//    factorisation takes that order as it is when the blocks lose) plus the solves of A on
//    Σ's K columns (2·K·entries of A's factor, at 4 times the factorisation's time per
//    multiplication: SuperLU solves the right-hand sides of a block one by one in the
//    plane's small supernodes) plus K³/3 at a tenth of it (LAPACK's dense LU). Measured on
//    a P1 square of 101 × 101 nodes with its boundary's multipliers and 2000 means of 5
//    nodes: the whole factorisation 4.47 G multiplications in some 4.5 s; A 0.15 s, the
//    solves 3.8 to 4.4 s (2000 × 2 × 0.22 M, 4.5 ns each against 1.2 ns per multiplication
//    of the whole), Σ's LU 0.3 to 0.4 s; the whole solve 0.86 to 0.91 times as long, its
//    peak 84 MB against 136. The blocks pay only where the dense block dominates the whole
//    factorisation: fewer than √(13·nnz) spread multipliers never do and are not looked at
//    further (the same model with 1000 means: the whole factorisation, in the same time). A
//    singular A (a Neumann problem whose constant only the means fix) keeps the whole
//    factorisation, and so do complex matrices.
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
/// it. With the threshold 1 of the other systems, the rows of multipliers numbered last
/// moved from pivot to pivot: the factors of a grid with a multiplier on every 100th node
/// held 6.5 M entries instead of 4.76 M (0.1: 6.1 M). With a multiplier on every node of the
/// grid numbered last (factors of 30 M entries at 0.01, COLAMD 60 M), 1e-4 kept the diagonal
/// (4.8 M) but let the residual grow 40 times.
constexpr double multiplier_pivot_threshold = 0.01;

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
};

/// The road of the square matrix a (sorted row indices in each column) for the ordering
/// asked for (permc_spec, as SuperLU_solve_csc takes it). Reads a's pattern, and its
/// diagonal values; time O(nnz·log n).
superlu_road choose_superlu_road(const csc_matrix_ref<double> &a, int permc_spec);
superlu_road choose_superlu_road(const csc_matrix_ref<std::complex<double>> &a, int permc_spec);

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
