// What the preconditioners of lavo share: the pivot threshold's epsilon, the test that a
// matrix is square, the first diagonal entry, the magnitude order of the threshold
// factorisations, and their small-pivot warning (one per factorisation: the first small
// pivot's text, with the count when there were several).
//
// Every preconditioner is built from a column-stored matrix A (a compressed-column view or
// a col_matrix of sparse columns) and factorises row by row, reading column i of A in
// place as row i of Aᵀ (or of Aᴴ for the LDLᵀ kinds).
#ifndef LAVO_PRECOND_COMMON_H
#define LAVO_PRECOND_COMMON_H

#include <algorithm>
#include <cstddef>
#include <string>

#include "core/core_error.h"
#include "lavo/lavo_kernels.h"
#include "lavo/lavo_tri_solve.h"

namespace lavo {
namespace detail {

/// The pivot threshold grows from |A(0,0)| times this (2^-52, also for complex data).
inline double pivot_epsilon() { return default_tol(0.0); }

/// The factorisations index rows by columns: a non-square matrix would overrun their
/// arrays. Raises "dimensions mismatch".
template <typename M> inline void check_square(const M &a) {
  LAVO_ASSERT_THROW(a.nrows() == a.ncols(), "dimensions mismatch");
}

/// A(0,0), 0 when not stored or when the matrix has no entry (0,0).
template <typename M> inline auto first_diagonal_entry(const M &a) {
  using T = typename bare_t<M>::value_type;
  return (a.nrows() == 0 || a.ncols() == 0) ? T(0) : a.read(0, 0);
}

/// The small pivots of one factorisation. A matrix can have thousands of them (one per
/// empty row of a block of multipliers): the first one's warning is kept and written
/// once, with the count, when the factorisation ends, instead of one line each.
class small_pivots {
public:
  /// Records one small pivot; text() builds the warning of the first, and is called only
  /// when that warning would be written.
  template <typename F> void note(F &&text) {
    if (count_++ == 0 && warning_level() >= 2) first_ = text();
  }
  /// The level-2 warning: the first one's text, followed by " (N pivots too small in
  /// all)" when there were N > 1. Nothing when no pivot was small.
  void report(const char *file, int line) const {
    if (count_ == 0 || warning_level() < 2) return;
    issue_warning(2, file, line,
                  count_ == 1 ? first_ : first_ + " (" + std::to_string(count_) + " pivots too small in all)");
  }

private:
  std::size_t count_ = 0;
  std::string first_;
};

/// Sorts (index, value) entries by decreasing magnitude (ties in any order).
template <typename E> inline void sort_by_decreasing_magnitude(E *first, E *last) {
  std::sort(first, last, [](const E &a, const E &b) { return abs_of(a.e) > abs_of(b.e); });
}

/// w = M⁻¹ v (plain) or M⁻ᵀ v (!plain) for the LU kinds: M = L·U, or M = Uᵀ·Lᵀ when the
/// factors are those of Aᵀ. L has a unit diagonal, U stores its pivots.
template <typename F, typename V, typename W> void apply_lu_factors(const F &p, const V &v, W &&w, bool plain) {
  copy(v, w);
  if (p.factors_transposed() == plain) {
    lower_tri_solve(transposed(p.U()), w, false);
    upper_tri_solve(transposed(p.L()), w, true);
  } else {
    lower_tri_solve(p.L(), w, true);
    upper_tri_solve(p.U(), w, false);
  }
}

} // namespace detail

/// The identity as a preconditioner: w = v.
template <typename V, typename W> void apply(const identity_matrix &, const V &v, W &&w) { copy(v, w); }
template <typename V, typename W> void apply_transposed(const identity_matrix &, const V &v, W &&w) {
  copy(v, w);
}

} // namespace lavo

#endif
