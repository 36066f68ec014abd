// Incomplete LU factorisation without fill-in, ILU(0).
//
// A is stored by columns, so the factorisation runs on B = Aᵀ (row i of B is column i of
// A, read in place): L·U ≈ B, hence A ≈ Uᵀ·Lᵀ, which factors_transposed records.
#ifndef LAVO_PRECOND_ILU_H
#define LAVO_PRECOND_ILU_H

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_precond_common.h"
#include "lavo/lavo_tri_solve.h"

namespace lavo {

/// ILU(0) of a square column-stored matrix. U (compressed rows) starts each row with its
/// pivot, then the entries of B right of the diagonal; L (compressed rows, unit diagonal
/// not stored) holds the multipliers left of it. The pattern is that of B (at most its
/// first 1000 entries per row) plus every diagonal. Owns its factors.
template <typename M> class ilu_precond {
public:
  using value_type = typename bare_t<M>::value_type;
  using T = value_type;

  ilu_precond() = default;
  explicit ilu_precond(const M &a) { build(a); }

  /// Factorises a (replacing the factors). A non-square matrix raises "dimensions
  /// mismatch" first. A pivot that is at most the running threshold when tested (before
  /// its row is eliminated; row 0 only for exact zero) becomes 1 with the level-2 warning
  /// "pivot <i> is too small"; a pivot made small by the elimination is kept as it is.
  void build(const M &a);

  const csr_matrix<T> &L() const { return L_; }
  const csr_matrix<T> &U() const { return U_; }
  bool factors_transposed() const { return transposed_; }
  std::size_t memsize() const {
    return sizeof(*this) + (L_.pr.size() + U_.pr.size()) * sizeof(T) +
           (L_.ir.size() + U_.ir.size() + L_.jc.size() + U_.jc.size()) * sizeof(size_type);
  }

private:
  csr_matrix<T> U_, L_;
  bool transposed_ = false;
};

/// Rows of B are limited to this many stored entries, which bounds the work per row.
constexpr size_type ilu_max_row_entries = 1000;

template <typename M> void ilu_precond<M>::build(const M &a0) {
  auto &&a = as_view(a0);
  detail::check_square(a);
  transposed_ = false;
  const size_type n = a.ncols();
  csr_matrix<T> U(n, a.nrows()), L(n, a.nrows());
  if (n == 0) {
    U_.swap(U);
    L_.swap(L);
    transposed_ = true;
    return;
  }
  // Pass 1 counts, pass 2 fills: each array is allocated once at its final size.
  for (int pass = 0; pass < 2; ++pass) {
    size_type nl = 0, nu = 0;
    for (size_type i = 0; i < n; ++i) {
      const size_type diag = nu++;
      if (pass) {
        U.ir[diag] = i;
        U.pr[diag] = T(0);
      }
      auto &&col = as_view(a.line(i));
      size_type count = 0;
      for (auto it = col.begin(), e = col.end(); it != e && count < ilu_max_row_entries; ++it, ++count) {
        const size_type j = it.index();
        const T v = it.value();
        if (j < i) {
          if (pass) L.ir[nl] = j, L.pr[nl] = v;
          ++nl;
        } else if (j == i) {
          if (pass) U.pr[diag] = v;
        } else {
          if (pass) U.ir[nu] = j, U.pr[nu] = v;
          ++nu;
        }
      }
      if (pass) L.jc[i + 1] = nl, U.jc[i + 1] = nu;
    }
    if (!pass) {
      L.pr.assign(std::max<size_type>(nl, 1), T(0));
      L.ir.assign(std::max<size_type>(nl, 1), 0);
      U.pr.assign(nu, T(0));
      U.ir.assign(nu, 0);
    }
  }

  detail::small_pivots pivots;
  const double prec = detail::pivot_epsilon();
  const T a00 = detail::first_diagonal_entry(a);
  double max_pivot = abs_of(a00) * prec;
  if (is_zero(a00)) {
    U.pr[0] = T(1);
    pivots.note([] { return std::string("pivot 0 is too small"); });
  }
  for (size_type i = 1; i < n; ++i) {
    const size_type d = U.jc[i], uend = U.jc[i + 1], lend = L.jc[i + 1];
    if (abs_of(U.pr[d]) <= max_pivot) {
      U.pr[d] = T(1);
      pivots.note([&] { return "pivot " + std::to_string(i) + " is too small"; });
    }
    max_pivot = std::max(max_pivot, std::min(abs_of(U.pr[d]) * prec, 1.0));
    for (size_type q = L.jc[i]; q < lend; ++q) {
      const size_type k = L.ir[q];
      const T m = L.pr[q] / U.pr[U.jc[k]];
      L.pr[q] = m;
      // Merge row k of U (right of its pivot) into row i: columns left of i update L,
      // the others U. Positions only move forward; updates outside the pattern drop.
      size_type ql = q + 1, pu = d;
      for (size_type r = U.jc[k] + 1, rend = U.jc[k + 1]; r < rend; ++r) {
        const size_type h = U.ir[r];
        if (h < i) {
          while (ql < lend && L.ir[ql] < h) ++ql;
          if (ql < lend && L.ir[ql] == h) L.pr[ql] -= m * U.pr[r];
        } else {
          while (pu < uend && U.ir[pu] < h) ++pu;
          if (pu < uend && U.ir[pu] == h) U.pr[pu] -= m * U.pr[r];
        }
      }
    }
  }
  pivots.report(__FILE__, __LINE__);
  U_.swap(U);
  L_.swap(L);
  transposed_ = true;
}

/// w = M⁻¹ v: with transposed factors (every build) M = Uᵀ·Lᵀ, otherwise M = L·U.
template <typename M, typename V, typename W> void apply(const ilu_precond<M> &p, const V &v, W &&w) {
  detail::apply_lu_factors(p, v, w, true);
}
/// w = M⁻ᵀ v.
template <typename M, typename V, typename W> void apply_transposed(const ilu_precond<M> &p, const V &v, W &&w) {
  detail::apply_lu_factors(p, v, w, false);
}

} // namespace lavo

#endif
