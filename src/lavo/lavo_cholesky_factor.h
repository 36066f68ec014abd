// A sparse Cholesky factorisation L Lᴴ = P A Pᵀ of a Hermitian positive definite matrix, by
// CHOLMOD (its own fill-reducing order; supernodal or simplicial factors, as it judges
// faster), or L D Lᴴ = P A Pᵀ of a Hermitian one whose pivots need no exchange, and its
// solves.
//
// A held block of a stiff phase is such a matrix and is factorised at each verdict: the
// Cholesky factors hold half of what an LU holds and need no pivoting. The rows of a held
// mass beside a jump of its coefficient are Hermitian and indefinite, and their L D Lᴴ
// factors, when stable, cost a fraction of an LU's, and so do their single-vector solves.
#ifndef LAVO_CHOLESKY_FACTOR_H
#define LAVO_CHOLESKY_FACTOR_H

#include <complex>
#include <memory>
#include <vector>

#include "lavo/lavo_compressed.h"

namespace lavo {

template <typename T> class cholesky_factor {
public:
  cholesky_factor();
  ~cholesky_factor();
  cholesky_factor(const cholesky_factor &) = delete;
  cholesky_factor &operator=(const cholesky_factor &) = delete;

  /// Factorises a (square, its rows increasing in each column, both triangles stored: the
  /// lower one is read). False when a is not numerically positive definite (a pivot not
  /// positive) or beyond CHOLMOD's int indices: no factors are kept. Raises std::bad_alloc
  /// when the factors do not fit in memory, and "SuperLU was cancelled." (the solve's own
  /// message) when the interruption test (velmor_superlu_interrupt.h) asks to stop.
  bool build_if_definite(const csc_matrix_ref<T> &a);

  /// Factorises a (read as build_if_definite reads it) as L D Lᴴ, simplicial, without
  /// pivoting: a Hermitian matrix that need not be definite. Nothing bounds the growth of
  /// such factors, so they solve a known product a·x₀ once: false, no factors kept, when
  /// that solve's backward error, row by row |a x - a x₀|_i / (|a| |x|)_i, exceeds
  /// `backward` on some row, or on a zero pivot. The errors of build_if_definite otherwise.
  bool build_ldl_if_stable(const csc_matrix_ref<T> &a, double backward);

  /// x = A⁻¹ b through the factors (b's size, the factorised matrix's order; "dimensions
  /// mismatch" otherwise, "Cholesky solve failed: no factorisation" without factors).
  void solve(std::vector<T> &x, const std::vector<T> &b) const;

  /// Whether factors are kept.
  bool built() const;

private:
  struct impl;
  // Factorises a by the kind of factors cc asks for; false on a pivot that kind refuses.
  bool factorise(const csc_matrix_ref<T> &a);
  std::unique_ptr<impl> impl_;
};

extern template class cholesky_factor<double>;
extern template class cholesky_factor<std::complex<double>>;

} // namespace lavo

#endif
