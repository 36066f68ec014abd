// Incomplete LDLᵀ (LDLᴴ) with a dropping threshold and a fill limit: row by row with a
// sparse accumulator, small entries dropped, at most K entries kept right of each pivot.
#ifndef LAVO_PRECOND_ILDLTT_H
#define LAVO_PRECOND_ILDLTT_H

#include "lavo/lavo_precond_common.h"
#include "lavo/lavo_rsvector.h"
#include "lavo/lavo_tri_solve.h"

namespace lavo {

/// ILDLᵀ(K, eps) of a square column-stored matrix, on B = Aᴴ. Row i of U holds at most K
/// entries, all right of the diagonal (the unit diagonal is not stored); the pivots are
/// kept as their inverses. Owns its factor.
template <typename M> class ildltt_precond {
public:
  using value_type = typename bare_t<M>::value_type;
  using T = value_type;

  ildltt_precond() = default;
  /// K: the fill limit; eps: the dropping threshold, relative to the 2-norm of each row.
  ildltt_precond(const M &a, size_type k, double eps) : K_(k), eps_(eps) { build(a); }

  /// Factorises a with the K and eps given at construction. A non-square matrix raises
  /// "dimensions mismatch" first. A pivot at most the running threshold (real data: its
  /// magnitude; complex data: the magnitude of its real part) becomes 1 with the level-2
  /// warning "pivot <i> is too small".
  void build(const M &a);

  const row_matrix<rsvector<T>> &U() const { return U_; }
  const std::vector<double> &inverse_pivots() const { return inverse_pivots_; }
  size_type K() const { return K_; }
  double eps() const { return eps_; }
  std::size_t memsize() const;

private:
  row_matrix<rsvector<T>> U_;
  std::vector<double> inverse_pivots_;
  size_type K_ = 10;
  double eps_ = 1e-7;
};

template <typename M> std::size_t ildltt_precond<M>::memsize() const {
  std::size_t nnz = 0;
  for (size_type i = 0; i < U_.nrows(); ++i) nnz += U_.row(i).nnz();
  return sizeof(*this) + nnz * sizeof(T) + inverse_pivots_.size() * sizeof(double);
}

template <typename M> void ildltt_precond<M>::build(const M &a0) {
  auto &&a = as_view(a0);
  detail::check_square(a);
  const size_type n = a.ncols();
  row_matrix<rsvector<T>> U(a.nrows(), a.ncols());
  std::vector<double> ipiv(n);
  if (n == 0) {
    U_.swap(U);
    inverse_pivots_.swap(ipiv);
    return;
  }
  detail::small_pivots pivots;
  const double prec = detail::pivot_epsilon();
  double max_pivot = abs_of(detail::first_diagonal_entry(a)) * prec;
  wsvector<T> wrow(n);
  auto &w = wrow.base();
  std::vector<rsvector_entry<T>> sorted;
  for (size_type i = 0; i < n; ++i) {
    w.clear();
    double norm2 = 0;
    for_each_nonzero(as_view(a.line(i)), [&](size_type j, const auto &v) {
      const T x = conj_of(T(v));
      w.emplace_hint(w.end(), j, x);
      norm2 += abs_sqr(x);
    });
    const double row_norm = std::sqrt(norm2);
    const double drop = eps_ * row_norm;

    // Eliminate with the earlier rows, in increasing column order; entries created on the
    // way are visited when reached (row k of U only reaches right of k).
    for (auto it = w.begin(); it != w.end() && it->first < i;) {
      const size_type k = it->first;
      T t;
      if constexpr (is_complex_v<T>) {
        t = conj_of(U.row(k).read_element(i)) * (1.0 / ipiv[k]);
      } else {
        t = it->second;
        if (abs_of(t) < drop) {
          it = w.erase(it);
          continue;
        }
      }
      for (auto u = U.row(k).begin(), ue = U.row(k).end(); u != ue; ++u) w[u.index()] -= t * u.value();
      it = w.lower_bound(k + 1);
    }

    const T *pi = w.find_value(i);
    T t = pi ? *pi : T(0);
    if ((is_complex_v<T> ? std::fabs(real_value(t)) : abs_of(t)) <= max_pivot) {
      pivots.note([&] { return "pivot " + std::to_string(i) + " is too small"; });
      t = T(1);
    }
    max_pivot = std::max(max_pivot, std::min(abs_of(t) * prec, 1.0));
    ipiv[i] = 1.0 / real_value(t);

    sorted.clear();
    for (auto it = w.begin(); it != w.end(); ++it)
      if (abs_of(it->second) > drop) sorted.push_back({it->first, it->second * ipiv[i]});
    detail::sort_by_decreasing_magnitude(sorted.data(), sorted.data() + sorted.size());
    rsvector<T> &row = U.row(i);
    row.clear();
    for (const auto &e : sorted) {
      if (row.nnz() >= K_) break;
      if (e.c > i) row.push_back_unchecked(e.c, e.e);
    }
    row.sort();
  }
  pivots.report(__FILE__, __LINE__);
  U_.swap(U);
  inverse_pivots_.swap(ipiv);
}

/// w = U⁻¹·D⁻¹·U⁻ᴴ·v.
template <typename M, typename V, typename W> void apply(const ildltt_precond<M> &p, const V &v, W &&w) {
  copy(v, w);
  lower_tri_solve(conjugated(p.U()), w, true);
  auto &&wv = as_view(w);
  const std::vector<double> &d = p.inverse_pivots();
  for (size_type i = 0, n = size_type(d.size()); i < n; ++i) wv[i] *= d[i];
  upper_tri_solve(p.U(), w, true);
}
/// Symmetric: the same as apply.
template <typename M, typename V, typename W>
void apply_transposed(const ildltt_precond<M> &p, const V &v, W &&w) {
  apply(p, v, w);
}

} // namespace lavo

#endif
