// A system that is not definite in its held rows, solved by iterating on the rest.
//
// A mass whose coefficient jumps inside the cells (a P2 datum 1 + 1e12 on one side of a
// plane) interpolates to values far below zero beside the jump: its rows there have
// negative diagonals, or pairs whose 2 x 2 minor is not positive, and the whole system is
// then indefinite, whatever the model's bricks promise. Conjugate gradients on it do not
// converge (their residual wanders about a few thousandths of |b|). Those rows are held
// rows (lavo_verdict.h: outsized, and weakly coupled to the ordinary rows F): the held
// block A_HH is solved by its own road (lavo_held_block.h), which sets the rows that are
// not definite apart, and the ordinary rows keep A_FF, of ordinary scale and definite, for
// conjugate gradients. One pass of block Gauss-Seidel,
//     y_H = A_HH⁻¹ (c_H - A_HF y_F),  A_FF y_F = c_F - A_FH y_H,
// solves A y = c but for the coupling |A_FH|² / (d_F d_H) (below 1 / weak_coupling, about
// h / ρ for a mass ρ) and the precision of one step of the held block's road, which the
// refinement by the whole verdict's residual puts back.
#ifndef LAVO_HELD_SPLIT_H
#define LAVO_HELD_SPLIT_H

#include <complex>
#include <functional>
#include <memory>
#include <vector>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_held_block.h"
#include "lavo/lavo_system_matrices.h"

namespace lavo {

/// Whether A, square with a diagonal on every row, proves itself not positive definite: a
/// diagonal whose real part is not positive, or an entry with |a_ij|² >= a_ii a_jj (a 2 x 2
/// principal minor not positive). `proof` (when given) receives the rows that prove it.
template <typename M> bool not_definite(const M &A, std::vector<bool> *proof = nullptr);

template <typename T> class held_split {
public:
  held_split();
  ~held_split();
  held_split(const held_split &) = delete;
  held_split &operator=(const held_split &) = delete;

  /// Splits A when it is not definite (not_definite) only in held rows: every row proving
  /// it held, some rows not held, every coupling between the two weak (|a_ij|² times
  /// weak_coupling at most d_i d_j) and the held block solvable. False, nothing kept,
  /// otherwise. A must outlive the split and stay unchanged.
  template <typename M> bool build(const M &A);

  /// The ordinary rows' block A_FF.
  const csc_matrix<T> &free_block() const { return free_; }
  size_type free_count() const { return size_type(free_index_.size()); }
  size_type held_count() const { return size_type(held_index_.size()); }
  /// The held rows, increasing, and their block's solves: what a verdict of A may borrow
  /// (held_block_loan) rather than build again.
  const std::vector<size_type> &held_index() const { return held_index_; }
  const std::shared_ptr<held_block<T>> &block() const { return block_; }

  /// One pass from y (N entries) towards A y = c: y_H by one step of the held block's road
  /// (held_block::step_solve), then y_F by free_solve(yf, cf), which solves A_FF yf = cf
  /// from yf. False, y unspecified, when the held
  /// block can no longer be solved (its iteration failed and its factors do not fit).
  bool pass(std::vector<T> &y, const std::vector<T> &c,
            const std::function<void(std::vector<T> &yf, const std::vector<T> &cf)> &free_solve) const;

private:
  // A's entries coupling the two sides: column j's rows of the other side, by position.
  struct coupling {
    std::vector<size_type> start, row;
    std::vector<T> value;
  };
  std::vector<size_type> free_index_, held_index_;
  csc_matrix<T> free_;
  coupling held_to_free_, free_to_held_;  // A_FH by held columns, A_HF by free columns
  std::shared_ptr<held_block<T>> block_;
  mutable std::vector<T> ch_, yh_, cf_, yf_;
  bool held_solve(std::vector<T> &y, const std::vector<T> &c) const;
};

extern template class held_split<double>;
extern template class held_split<std::complex<double>>;
#define LAVO_HELD_SPLIT_EXTERN(M, T)                                                                              \
  extern template bool not_definite(const M &, std::vector<bool> *);                                              \
  extern template bool held_split<T>::build(const M &);
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_HELD_SPLIT_EXTERN)
#undef LAVO_HELD_SPLIT_EXTERN

} // namespace lavo

#endif
