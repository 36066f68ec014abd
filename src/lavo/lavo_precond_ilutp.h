// ILUTP(K, eps): ILUT with column pivoting. In each row the largest remaining entry at or
// beyond the diagonal becomes the pivot and the columns are renumbered; the renumbering is
// kept as a permutation and its inverse.
#ifndef LAVO_PRECOND_ILUTP_H
#define LAVO_PRECOND_ILUTP_H

#include <numeric>

#include "lavo/lavo_precond_ilut.h"

namespace lavo {

/// ILUTP of a square column-stored matrix: L·U ≈ B·Q with B = Aᵀ and (B·Q)(i, k) =
/// B(i, pivot_perm[k]). Owns its factors and permutation.
template <typename M> class ilutp_precond {
public:
  using value_type = typename bare_t<M>::value_type;
  using T = value_type;

  ilutp_precond(const M &a, size_type k, double eps) : K_(k), eps_(eps) { build(a); }

  /// Factorises a with the K and eps given at construction. A non-square matrix raises
  /// "dimensions mismatch" first. A row with no entry at or beyond its diagonal larger
  /// than the running threshold gets the pivot 1 with the level-2 warning "pivot <i> too
  /// small".
  void build(const M &a);

  bool factors_transposed() const { return transposed_; }
  const row_matrix<rsvector<T>> &L() const { return L_; }
  const row_matrix<rsvector<T>> &U() const { return U_; }
  /// Position k of a factored row stands for index pivot_perm()[k] of the original one.
  const std::vector<size_type> &pivot_perm() const { return perm_; }
  const std::vector<size_type> &pivot_perm_inv() const { return perm_inv_; }
  std::size_t memsize() const {
    return sizeof(*this) + (detail::factor_entries(L_) + detail::factor_entries(U_)) * sizeof(T) +
           (perm_.size() + perm_inv_.size()) * sizeof(size_type);
  }

private:
  bool transposed_ = false;
  row_matrix<rsvector<T>> L_, U_;
  std::vector<size_type> perm_, perm_inv_;
  size_type K_;
  double eps_;
};

template <typename M> void ilutp_precond<M>::build(const M &a0) {
  auto &&a = as_view(a0);
  detail::check_square(a);
  transposed_ = false;
  const size_type n = a.ncols();
  row_matrix<rsvector<T>> L(a.nrows(), a.ncols()), U(a.nrows(), a.ncols());
  std::vector<size_type> perm(n), perm_inv(n);
  std::iota(perm.begin(), perm.end(), size_type(0));
  std::iota(perm_inv.begin(), perm_inv.end(), size_type(0));
  detail::small_pivots pivots;
  if (n > 0) {
    const double prec = detail::pivot_epsilon();
    double max_pivot = abs_of(detail::first_diagonal_entry(a)) * prec;
    std::vector<T> pivot_inv(n);
    // rows_with[j]: the rows of U that hold position j, in increasing order, so that an
    // exchange of two positions touches only those rows.
    std::vector<std::vector<size_type>> rows_with(n);
    std::vector<size_type> merged;
    detail::ilut_work_row<T> w(n);
    std::vector<rsvector_entry<T>> sorted;
    std::vector<double> mags;
    for (size_type i = 0; i < n; ++i) {
      const double drop = eps_ * w.load_transposed_row(a, i, &perm_inv);
      w.eliminate(U, pivot_inv, drop);
      const size_type nl = w.list_entries(sorted, [drop](size_type, const T &v) { return abs_of(v) > drop; });
      size_type q = i;
      T p(1);
      // The pivot is the largest entry from i on; when it is unique and large enough the
      // selection needs no sort of the row.
      const rsvector_entry<T> *best = detail::unique_largest(sorted.data() + nl, sorted.data() + sorted.size());
      if (best && abs_of(best->e) > max_pivot &&
          detail::select_largest_unsorted(sorted, nl, i, K_, L.row(i), U.row(i), mags)) {
        q = best->c;
        p = best->e;
      } else {
        detail::sort_row_by_magnitude(sorted, nl);
        auto first = std::find_if(sorted.begin(), sorted.end(), [i](const rsvector_entry<T> &e) { return e.c >= i; });
        if (first == sorted.end() || abs_of(first->e) <= max_pivot) {
          pivots.note([&] { return "pivot " + std::to_string(i) + " too small"; });
          auto own = std::find_if(sorted.begin(), sorted.end(), [i](const rsvector_entry<T> &e) { return e.c == i; });
          if (own != sorted.end()) sorted.erase(own);
          sorted.insert(sorted.begin(), rsvector_entry<T>{i, T(1)});
        } else {
          q = first->c;
          p = first->e;
        }
        detail::select_largest(sorted, i, K_, L.row(i), U.row(i));
      }
      max_pivot = std::max(max_pivot, std::min(abs_of(p) * prec, 1.0));
      pivot_inv[i] = T(1) / p;

      for (auto u = U.row(i).begin(), ue = U.row(i).end(); u != ue; ++u) rows_with[u.index()].push_back(i);

      if (q != i) {
        merged.clear();
        std::set_union(rows_with[i].begin(), rows_with[i].end(), rows_with[q].begin(), rows_with[q].end(),
                       std::back_inserter(merged));
        for (size_type r : merged) U.row(r).swap_indices(i, q);
        rows_with[i].swap(rows_with[q]);
        std::swap(perm_inv[perm[i]], perm_inv[perm[q]]);
        std::swap(perm[i], perm[q]);
      }
    }
  }
  pivots.report(__FILE__, __LINE__);
  L_.swap(L);
  U_.swap(U);
  perm_.swap(perm);
  perm_inv_.swap(perm_inv);
  transposed_ = true;
}

/// w = L⁻ᵀ·U⁻ᵀ·y with y[k] = v[pivot_perm[k]]. "sub vector too large" when the permutation
/// reaches beyond v, "dimensions mismatch" when w's size differs from it. When w is v the
/// permuted copy goes through a temporary (after the level-2 copy-conflict warning).
template <typename M, typename V, typename W> void apply(const ilutp_precond<M> &p, const V &v, W &&w) {
  auto &&vv = as_view(v);
  auto &&wv = as_view(w);
  const std::vector<size_type> &perm = p.pivot_perm();
  const size_type n = size_type(perm.size());
  for (size_type k = 0; k < n; ++k) LAVO_ASSERT_THROW(perm[k] < vv.size(), "sub vector too large");
  LAVO_ASSERT_THROW(wv.size() == n, "dimensions mismatch");
  using T = typename bare_t<decltype(wv)>::value_type;
  if (detail::same_origin(vv, wv)) {
    LAVO_WARNING(2, "Warning : a conflict is possible in copy\n");
    std::vector<T> t(n);
    for (size_type k = 0; k < n; ++k) t[k] = vv[perm[k]];
    for (size_type k = 0; k < n; ++k) wv[k] = t[k];
  } else {
    for (size_type k = 0; k < n; ++k) wv[k] = vv[perm[k]];
  }
  lower_tri_solve(transposed(p.U()), w, false);
  upper_tri_solve(transposed(p.L()), w, true);
}

} // namespace lavo

#endif
