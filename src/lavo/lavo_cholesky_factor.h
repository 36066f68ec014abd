// A sparse Cholesky factorisation L Lᴴ = P A Pᵀ of a Hermitian positive definite matrix, by
// CHOLMOD (its own fill-reducing order; supernodal or simplicial factors, as it judges
// faster), and its solves.
//
// A held block of a stiff phase is such a matrix and is factorised at each verdict: the
// Cholesky factors hold half of what an LU holds and need no pivoting.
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

  /// x = A⁻¹ b through the factors (b's size, the factorised matrix's order; "dimensions
  /// mismatch" otherwise, "Cholesky solve failed: no factorisation" without factors).
  void solve(std::vector<T> &x, const std::vector<T> &b) const;

  /// Whether factors are kept.
  bool built() const;

private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

extern template class cholesky_factor<double>;
extern template class cholesky_factor<std::complex<double>>;

} // namespace lavo

#endif
