// The diagonal preconditioner: each component is scaled by the inverse magnitude of the
// matching diagonal entry of a square sparse matrix.
#ifndef LAVO_PRECOND_DIAGONAL_H
#define LAVO_PRECOND_DIAGONAL_H

#include "lavo/lavo_precond_common.h"

namespace lavo {

/// Holds 1 / |A(i,i)| for every row i (1 where A(i,i) is zero or absent; a NaN entry gives
/// a NaN factor). Owns its factors and keeps no reference to A.
template <typename M> class diagonal_precond {
public:
  using value_type = typename bare_t<M>::value_type;

  diagonal_precond() = default;
  explicit diagonal_precond(const M &a) { build(a); }

  /// Replaces the factors with those of a. A non-square matrix raises "dimensions mismatch"
  /// and leaves the factors as they were. A zero diagonal entry gets the factor 1 and the
  /// level-2 warning "The matrix has a zero on its diagonal".
  void build(const M &a);

  const std::vector<double> &factors() const { return diag_; }
  std::size_t memsize() const { return sizeof(*this) + diag_.size() * sizeof(value_type); }

private:
  std::vector<double> diag_;
};

template <typename M> void diagonal_precond<M>::build(const M &a0) {
  auto &&a = as_view(a0);
  detail::check_square(a);
  const size_type n = a.nrows();
  std::vector<double> d(n);
  for (size_type i = 0; i < n; ++i) {
    double x = abs_of(a.read(i, i));
    if (x == 0.0) {
      x = 1.0;
      LAVO_WARNING(2, "The matrix has a zero on its diagonal");
    }
    d[i] = 1.0 / x;
  }
  diag_.swap(d);
}

/// w = M⁻¹ v: w[i] = v[i] / |A(i,i)|. "dimensions mismatch" when w has not one entry per
/// factor (before anything is written); v and w may be the same vector.
template <typename M, typename V, typename W> void apply(const diagonal_precond<M> &p, const V &v, W &&w) {
  const std::vector<double> &d = p.factors();
  LAVO_ASSERT_THROW(d.size() == as_view(w).size(), "dimensions mismatch");
  copy(v, w);
  auto &&wv = as_view(w);
  for (size_type i = 0, n = size_type(d.size()); i < n; ++i) wv[i] *= d[i];
}
/// The diagonal is its own transpose.
template <typename M, typename V, typename W>
void apply_transposed(const diagonal_precond<M> &p, const V &v, W &&w) {
  apply(p, v, w);
}

} // namespace lavo

#endif
