// Threshold incomplete LU, ILUT(K, eps): row-by-row elimination on B = Aᵀ (A stored by
// columns, read in place, not conjugated) that drops entries below eps times the norm of
// the row and keeps the K largest entries of each row of L and of U (plus U's pivot).
#ifndef LAVO_PRECOND_ILUT_H
#define LAVO_PRECOND_ILUT_H

#include "lavo/lavo_precond_common.h"
#include "lavo/lavo_rsvector.h"
#include "lavo/lavo_tri_solve.h"

namespace lavo {

namespace detail {

/// Row i of B into w (cleared first), exact zeros left out; returns the row's 2-norm.
/// With a permutation inverse pinv, entry j goes to position pinv[j].
template <typename M, typename T>
double load_transposed_row(const M &a, size_type i, ws_map<T> &w, const std::vector<size_type> *pinv = nullptr) {
  w.clear();
  double norm2 = 0;
  for_each_nonzero(as_view(a.line(i)), [&](size_type j, const auto &v) {
    const T x = T(v);
    if (pinv)
      w.assign((*pinv)[j], x);
    else
      w.emplace_hint(w.end(), j, x);
    norm2 += abs_sqr(x);
  });
  return std::sqrt(norm2);
}

/// The elimination scan of ILUT and ILUTP: every entry k < i of w, in increasing order
/// (created ones included), becomes the multiplier m = w[k] / p_k, or is erased when |m| is
/// below drop; row k of U (m times) is subtracted from w, a sum of exactly zero erased.
template <typename T>
void eliminate_with_upper_rows(ws_map<T> &w, size_type i, const row_matrix<rsvector<T>> &U,
                               const std::vector<T> &pivot_inv, double drop) {
  for (auto it = w.begin(); it != w.end() && it->first < i;) {
    const size_type k = it->first;
    const T m = it->second * pivot_inv[k];
    if (abs_of(m) < drop) {
      it = w.erase(it);
      continue;
    }
    it->second += m;
    for (auto u = U.row(k).begin(), ue = U.row(k).end(); u != ue; ++u) w.add(u.index(), -m * u.value());
    it = w.lower_bound(k + 1);
  }
}

/// Fills lrow (at most K entries left of i) and urow (at most K entries from i on, and
/// the entry i in any case) from entries sorted by decreasing magnitude; both sorted by index.
template <typename T>
void select_largest(const std::vector<rsvector_entry<T>> &sorted, size_type i, size_type K, rsvector<T> &lrow,
                    rsvector<T> &urow) {
  lrow.clear();
  urow.clear();
  for (const auto &e : sorted) {
    if (e.c < i) {
      if (lrow.nnz() < K) lrow.push_back_unchecked(e.c, e.e);
    } else if (e.c == i || urow.nnz() < K) {
      urow.push_back_unchecked(e.c, e.e);
    }
  }
  lrow.sort();
  urow.sort();
}

template <typename T> std::size_t factor_entries(const row_matrix<rsvector<T>> &m) {
  std::size_t n = 0;
  for (size_type i = 0; i < m.nrows(); ++i) n += m.row(i).nnz();
  return n;
}

} // namespace detail

/// ILUT of a square column-stored matrix: L (unit diagonal not stored) and U as rows of
/// sorted sparse vectors, factors of B = Aᵀ. Owns its factors.
template <typename M> class ilut_precond {
public:
  using value_type = typename bare_t<M>::value_type;
  using T = value_type;

  /// K: the fill limit; eps: the dropping threshold, relative to the 2-norm of each row.
  ilut_precond(const M &a, size_type k, double eps) : K_(k), eps_(eps) { build(a); }

  /// Factorises a with the K and eps given at construction. A non-square matrix raises
  /// "dimensions mismatch" first. A pivot at most the running threshold becomes 1 with the
  /// level-2 warning "pivot <i> too small. try with ilutp ?". The pivot is never dropped
  /// by the cleaning of its row, so every row of U holds its diagonal.
  void build(const M &a);

  bool factors_transposed() const { return transposed_; }
  const row_matrix<rsvector<T>> &L() const { return L_; }
  const row_matrix<rsvector<T>> &U() const { return U_; }
  size_type K() const { return K_; }
  double eps() const { return eps_; }
  std::size_t memory_size() const {
    return sizeof(*this) + (detail::factor_entries(L_) + detail::factor_entries(U_)) * sizeof(T);
  }
  std::size_t memsize() const { return memory_size(); }

private:
  bool transposed_ = false;
  row_matrix<rsvector<T>> L_, U_;
  size_type K_;
  double eps_;
};

template <typename M> void ilut_precond<M>::build(const M &a0) {
  auto &&a = as_view(a0);
  detail::check_square(a);
  transposed_ = false;
  const size_type n = a.ncols();
  row_matrix<rsvector<T>> L(a.nrows(), a.ncols()), U(a.nrows(), a.ncols());
  detail::small_pivots pivots;
  if (n > 0) {
    const double prec = detail::pivot_epsilon();
    double max_pivot = abs_of(detail::first_diagonal_entry(a)) * prec;
    std::vector<T> pivot_inv(n);
    wsvector<T> wrow(n);
    auto &w = wrow.base();
    std::vector<rsvector_entry<T>> sorted;
    for (size_type i = 0; i < n; ++i) {
      const double drop = eps_ * detail::load_transposed_row(a, i, w);
      detail::eliminate_with_upper_rows(w, i, U, pivot_inv, drop);
      const T *pp = w.find_value(i);
      T p = pp ? *pp : T(0);
      if (abs_of(p) <= max_pivot) {
        pivots.note([&] { return "pivot " + std::to_string(i) + " too small. try with ilutp ?"; });
        p = T(1);
        w.assign(i, p);
      }
      max_pivot = std::max(max_pivot, std::min(abs_of(p) * prec, 1.0));
      pivot_inv[i] = T(1) / p;
      sorted.clear();
      for (auto it = w.begin(); it != w.end(); ++it)
        if (it->first == i || abs_of(it->second) > drop) sorted.push_back({it->first, it->second});
      detail::sort_by_decreasing_magnitude(sorted.data(), sorted.data() + sorted.size());
      detail::select_largest(sorted, i, K_, L.row(i), U.row(i));
    }
  }
  pivots.report(__FILE__, __LINE__);
  L_.swap(L);
  U_.swap(U);
  transposed_ = true;
}

/// w = M⁻¹ v: with transposed factors (every build) M = Uᵀ·Lᵀ, otherwise M = L·U.
template <typename M, typename V, typename W> void apply(const ilut_precond<M> &p, const V &v, W &&w) {
  detail::apply_lu_factors(p, v, w, true);
}
/// w = M⁻ᵀ v.
template <typename M, typename V, typename W> void apply_transposed(const ilut_precond<M> &p, const V &v, W &&w) {
  detail::apply_lu_factors(p, v, w, false);
}

} // namespace lavo

#endif
