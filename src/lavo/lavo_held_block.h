// The solves of a verdict's held block A_HH: y = A_HH⁻¹ v to the precision of a residual
// formed in double-double precision.
//
// A held block is a penalty, a mass or a stiff phase. The first two are diagonally
// dominant in effect: conjugate gradients preconditioned by the diagonal solve them in a
// few dozen steps, with no more memory than a few vectors. A stiff phase that nothing but
// its couplings holds is near singular; there, and for a block too small to be worth an
// iteration or not Hermitian, it is factorised: by Cholesky when Hermitian with a positive
// diagonal and definite, by SuperLU otherwise. Either solve is refined by the
// block's own residual in double-double, so its answer is not bounded by the rounding of
// the block's condition: the verdict reads the answer's error, not its own.
#ifndef LAVO_HELD_BLOCK_H
#define LAVO_HELD_BLOCK_H

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <vector>

#include "lavo/lavo_compressed.h"

namespace lavo {

template <typename T> class SuperLU_factor;
template <typename T> class cholesky_factor;

/// The rows marked `in` (of n) whose connected component, through the nonzero entries among
/// them, holds its constant mode loosely: |Σ a_ij| over the component's entries (real
/// parts) below loose_share of the sum of its |diagonal[i]|. A floating or Dirichlet-held
/// stiff region is such (its rows sum to about nothing but their couplings outside the
/// component); a held mass or a penalty is not. visit(j, f) calls f(i, a_ij) for each
/// stored entry of column j.
constexpr double loose_share = 1e-2;
template <typename VISIT>
std::vector<bool> loosely_held(size_type n, const std::vector<bool> &in, const std::vector<double> &diagonal,
                               const VISIT &visit) {
  const size_type none = size_type(-1);
  std::vector<size_type> component(n, none), stack;
  std::vector<double> sum, diagonals;
  for (size_type s = 0; s < n; ++s) {
    if (!in[s] || component[s] != none) continue;
    const size_type c = size_type(sum.size());
    sum.push_back(0.0), diagonals.push_back(0.0);
    component[s] = c, stack.push_back(s);
    while (!stack.empty()) {
      const size_type j = stack.back();
      stack.pop_back();
      diagonals[c] += std::abs(diagonal[j]);
      visit(j, [&](size_type i, const auto &v) {
        if (!in[i] || std::abs(v) == 0) return;  // a stored zero couples nothing
        sum[c] += std::real(v);
        if (component[i] == none) component[i] = c, stack.push_back(i);
      });
    }
  }
  std::vector<bool> loose(n, false);
  for (size_type i = 0; i < n; ++i)
    if (component[i] != none) loose[i] = !(std::abs(sum[component[i]]) >= loose_share * diagonals[component[i]]);
  return loose;
}

/// How a held block is solved: by preconditioned conjugate gradients, by factors
/// (Cholesky's or SuperLU's), or not at all (singular, or its factors beyond memory: the caller weighs).
enum class held_block_road { iterative, direct, none };

/// The solves of one square block (double or complex double).
template <typename T> class held_block {
public:
  /// Takes the block. Blocks of at most direct_rows rows, and blocks that are not
  /// Hermitian with real nonzero diagonals, are factorised at once; the others are iterated,
  /// and factorised only the first time an iteration does not converge. A block exactly
  /// Hermitian with a positive diagonal is factorised by Cholesky, or by SuperLU when a
  /// pivot is not positive; any other by SuperLU. Rows of negative
  /// diagonal, or coupled to another as strongly as their diagonals (|a_ij|² >= |a_ii a_jj|:
  /// a mass whose P2 coefficient jumps beside them, ill-conditioned among themselves and
  /// out of a diagonal preconditioner's reach), are factorised apart when they are at most
  /// half the rows; so are the components that hold their constant mode loosely
  /// (loosely_held: a floating stiff phase beside a held mass), while they are at most half
  /// the rows. Each step then solves the others' Schur complement by the iteration, the
  /// rows apart by their factors: L D Lᴴ's where stable (every step of the iteration
  /// solves by them, and an LU's single-vector solves cost several times as much), SuperLU's
  /// otherwise. That complement need not be definite (the rows apart may
  /// miss a direction of the block's negative inertia): where conjugate gradients fail on it,
  /// minimal residuals (MINRES, preconditioned by the absolute diagonal) iterate it instead,
  /// and only their failure sends the block to its whole factors.
  explicit held_block(csc_matrix<T> &&block);
  ~held_block();
  held_block(const held_block &) = delete;
  held_block &operator=(const held_block &) = delete;

  /// Whether y, after the correction d that made it, is as near as its caller needs: d
  /// bounds y's error (each step at least halves the correction; a factorised or iterated
  /// block leaves ε·cond(A_HH) or the iteration's tolerance times d).
  using near_enough = std::function<bool(const std::vector<T> &y, const std::vector<T> &d)>;

  /// y = A_HH⁻¹ v, refined by its residual in double-double until a correction no
  /// longer halves, is below the rounding of y, or, with `enough` given, leaves y as near
  /// as it says. False (y unspecified) when the road became none: the block cannot be
  /// solved.
  bool solve(std::vector<T> &y, const std::vector<T> &v, const near_enough &enough = {}) const;

  /// y = A_HH⁻¹ v by one step of the road, unrefined (the iteration's tolerance, or the
  /// factors' rounding): for a caller that refines by a whole residual itself. An iteration
  /// that fails hands the block to its factors, as solve does. False (y unspecified) when
  /// the road became none.
  bool step_solve(std::vector<T> &y, const std::vector<T> &v) const;

  held_block_road road() const { return road_; }
  /// Why the road is none ("a zero pivot", "its factors do not fit in memory"); empty while
  /// the block can be solved.
  const char *failure() const { return failure_; }
  size_type size() const { return block_.nc; }

  /// Up to this many rows a block is factorised: its factors cost less than an iteration.
  static constexpr size_type direct_rows = 1500;

private:
  csc_matrix<T> block_;
  std::vector<double> inverse_diagonal_;
  mutable held_block_road road_ = held_block_road::direct;
  mutable const char *failure_ = "";
  mutable std::unique_ptr<SuperLU_factor<T>> factor_;
  mutable std::unique_ptr<cholesky_factor<T>> cholesky_;  // the whole block's, when definite
  bool definite_candidate_ = false;  // Hermitian with a positive diagonal: Cholesky is tried first
  std::vector<size_type> apart_;  // the rows factorised apart (a 2 x 2 minor not positive, a loose component)
  mutable std::unique_ptr<cholesky_factor<T>> apart_ldl_;  // their L D Lᴴ factors; else factor_ holds their LU
  bool apart_coupled_ = false;    // whether a row apart has an entry in a row that is not
  mutable std::vector<T> r_, z_, p_, q_;  // the iteration's vectors, made once
  mutable std::vector<T> cn_, dn_, cp_;   // a step's parts beside the rows apart
  mutable std::vector<T> tn_, sn_;        // the Schur complement product's
  mutable std::vector<T> v_old_, w_old_;  // the minimal residual iteration's besides
  mutable bool indefinite_ = false;       // CG failed on the Schur complement: MINRES from then on
  // x = A_PP⁻¹ b on the rows apart, by whichever factors they have.
  void solve_apart(std::vector<T> &x, const std::vector<T> &b) const;
  // Factorises the block; road none when it cannot.
  void factorise() const;
  // d ≈ A_HH⁻¹ c by the current road (an iteration to `tolerance`); false when it did not converge.
  bool step(std::vector<T> &d, const std::vector<T> &c, double tolerance) const;
  // x ≈ S⁻¹ b from x = 0, to a residual of `tolerance` times |b|.
  bool iterate(std::vector<T> &x, const std::vector<T> &b, double tolerance) const;
  bool conjugate_gradients(std::vector<T> &x, const std::vector<T> &b, double tolerance) const;
  bool minimal_residual(std::vector<T> &x, const std::vector<T> &b, double tolerance) const;
  // q = the iterated operator times p.
  void apply(std::vector<T> &q, const std::vector<T> &p) const;
};

extern template class held_block<double>;
extern template class held_block<std::complex<double>>;

} // namespace lavo

#endif
