// A system with spread multipliers (means over the mesh: velmor_superlu_ordering.h's
// connectivity test) factorised by blocks: M = [A B; C D], S the spread multipliers' rows
// and columns, A the rest (the unknowns and the joined multipliers, a boundary's).
//
// Numbered last in the whole sparse factorisation, the spread multipliers make a dense
// block at the end of its factors, which SuperLU updates column by column, at a fraction
// of the dense kernels' rate. Here A is factorised sparse (SuperLU, the road of
// velmor_superlu_road.h), the Schur complement Σ = D − C A⁻¹ B formed by solves of A on
// blocks of B's columns (memory: A's factors, the block, Σ), and Σ factorised by LAPACK's
// dense LU, whose kernels run many times faster. The solve is the block formula:
//   y = A⁻¹ b_A,  Σ x_S = b_S − C y,  x_A = y − A⁻¹ B x_S,
// the transposed one alike with Aᵀ, Σᵀ and the roles of B and C swapped. Each solve is
// refined by the whole residual (lavo_refinement.h): the blocks' rounding is the whole's.
// Real matrices only: the complex ones keep the whole factorisation.
#ifndef LAVO_SPREAD_SCHUR_H
#define LAVO_SPREAD_SCHUR_H

#include <memory>
#include <vector>

#include "lavo/lavo_compressed.h"
#include "lavo/velmor_superlu.h"
#include "lavo/velmor_superlu_road.h"

namespace lavo {

class spread_schur_factor {
public:
  /// Factorises a by the blocks when velmor_superlu_road.h's rule 7 chooses them for the
  /// ordering asked for (permc_spec). Returns false, nothing kept, when it does not, when
  /// A is not regular (a zero pivot, or a reciprocal condition estimate below
  /// schur_block_rcond: a Neumann problem whose means alone fix its constant), when Σ is
  /// singular to working precision (a zero pivot or its own estimate below the machine
  /// epsilon: two means of the same unknowns), or when the whole system's condition,
  /// estimated through the blocks' solve (condition_estimate, as the whole factorisation
  /// equilibrates it) into rcond, is below dependent_rcond: the whole factorisation is the
  /// caller's then, and its verdict (lavo_dependent_constraints.h) the system's. a is only
  /// read; it is copied for the refinement. Raises SuperLU's memory and cancellation errors.
  /// whole: as for spread_schur_columns.
  bool build(const csc_matrix_ref<double> &a, int permc_spec, double &rcond, superlu_order *whole = nullptr);
  /// The same with the columns `spread` (distinct, increasing; none of them all of a's) set
  /// apart, whatever rule 7 says: false also when spread is empty.
  bool build_apart(const csc_matrix_ref<double> &a, const std::vector<size_type> &spread, int permc_spec,
                   double &rcond);

  /// x solves M x = b (Mᵀ x = b when transposed), refined by the whole residual; returns the
  /// backward error reached. b, x: N entries (x is written whole).
  double solve(const double *b, double *x, bool transposed) const;

  size_type size() const { return m_.ncols(); }
  /// Bytes of A's factors, of Σ's and of the matrices kept.
  float memsize() const;
  /// Entries of A's factors and of Σ's.
  double factor_entries() const;

private:
  // The block formula, unrefined.
  void block_solve(const std::vector<double> &b, std::vector<double> &x, bool transposed) const;
  csc_matrix<double> m_;  // the whole system, for the refinement
  std::vector<size_type> rest_, spread_;  // the columns of A and of S, in increasing order
  csc_matrix<double> b_, c_;  // B (A's rows, S's columns) and C (S's rows, A's columns)
  std::unique_ptr<SuperLU_factor<double>> a_;
  std::vector<double> sigma_;  // Σ's LU factors, column by column
  std::vector<int> pivots_;
};

/// A's reciprocal condition estimate below which the blocks are not used: Σ is formed by
/// solves of A, whose error grows as A's condition. Regular blocks of finite-element
/// grids sit many orders above it; a singular one (a Neumann grid whose constant only the
/// means fix) at the rounding level, far below.
constexpr double schur_block_rcond = 1e-10;

} // namespace lavo

#endif
