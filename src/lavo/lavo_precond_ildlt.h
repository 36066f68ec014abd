// Incomplete LDLᵀ (LDLᴴ for complex data) without fill-in, for symmetric or Hermitian
// matrices: A ≈ Uᴴ·D·U with U unit upper triangular on the pattern of the upper triangle of
// B = Aᴴ (the lower triangle of A, read column by column with conjugated values).
#ifndef LAVO_PRECOND_ILDLT_H
#define LAVO_PRECOND_ILDLT_H

#include <sstream>
#include <string>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_precond_common.h"
#include "lavo/lavo_tri_solve.h"

namespace lavo {

/// ILDLᵀ(0) of a square column-stored matrix. Row k of U (compressed rows) starts with the
/// real pivot d_k at column k, then U(k, j) for the entries j > k of row k of B. Owns its
/// factor.
template <typename M> class ildlt_precond {
public:
  using value_type = typename bare_t<M>::value_type;
  using T = value_type;

  ildlt_precond() = default;
  explicit ildlt_precond(const M &a) { build(a); }

  /// Factorises a (replacing the factor); entries of A above its diagonal are not read. A
  /// non-square matrix raises "dimensions mismatch" first. A(0,0) zero or absent gives
  /// the level-2 warning "pivot 0 is too small"; a pivot (its real part) at most the
  /// running threshold becomes 1 with "pivot <k> is too small [1]".
  void build(const M &a);

  const csr_matrix<T> &U() const { return U_; }
  /// The pivot of row i.
  T D(size_type i) const { return U_.pr[U_.jc[i]]; }
  std::size_t memsize() const {
    return sizeof(*this) + U_.pr.size() * sizeof(T) + (U_.ir.size() + U_.jc.size()) * sizeof(size_type);
  }

private:
  csr_matrix<T> U_;
};

template <typename M> void ildlt_precond<M>::build(const M &a0) {
  auto &&a = as_view(a0);
  detail::check_square(a);
  const size_type n = a.ncols();
  csr_matrix<T> U(n, a.nrows());
  if (n == 0) {
    U_.swap(U);
    return;
  }
  for (int pass = 0; pass < 2; ++pass) {
    size_type nu = 0;
    for (size_type i = 0; i < n; ++i) {
      const size_type diag = nu++;
      if (pass) U.ir[diag] = i, U.pr[diag] = T(0);
      for_each_stored(as_view(a.line(i)), [&](size_type j, const auto &v) {
        if (j == i) {
          if (pass) U.pr[diag] = conj_of(T(v));
        } else if (j > i) {
          if (pass) U.ir[nu] = j, U.pr[nu] = conj_of(T(v));
          ++nu;
        }
      });
      if (pass) U.jc[i + 1] = nu;
    }
    if (!pass) {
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
  for (size_type k = 0; k < n; ++k) {
    const size_type d = U.jc[k], kend = U.jc[k + 1];
    T z = T(real_value(U.pr[d]));
    U.pr[d] = z;
    if (abs_of(z) <= max_pivot) {
      z = T(1);
      U.pr[d] = z;
      pivots.note([&] {
        std::ostringstream s;
        s << "pivot " << k << " is too small [" << abs_of(z) << "]";
        return s.str();
      });
    }
    max_pivot = std::max(max_pivot, std::min(abs_of(z) * prec, 1.0));
    if constexpr (is_complex_v<T>) {
      for (size_type l = d + 1; l < kend; ++l) U.pr[l] /= z;
    } else {
      const T inv = T(1) / z;
      for (size_type l = d + 1; l < kend; ++l) U.pr[l] *= inv;
    }
    // Right-looking update of the later rows h named in row k, on their own pattern only.
    for (size_type l = d + 1; l < kend; ++l) {
      const size_type h = U.ir[l];
      const T y = conj_of(U.pr[l] * z);
      size_type g = l;
      for (size_type j = U.jc[h], hend = U.jc[h + 1]; j < hend && g < kend; ++j) {
        while (g < kend && U.ir[g] < U.ir[j]) ++g;
        if (g < kend && U.ir[g] == U.ir[j]) U.pr[j] -= y * U.pr[g];
      }
    }
  }
  pivots.report(__FILE__, __LINE__);
  U_.swap(U);
}

/// w = U⁻¹·D⁻¹·U⁻ᴴ·v.
template <typename M, typename V, typename W> void apply(const ildlt_precond<M> &p, const V &v, W &&w) {
  copy(v, w);
  const auto &U = p.U();
  lower_tri_solve(conjugated(U), w, true);
  auto &&wv = as_view(w);
  for (size_type i = 0, n = U.nrows(); i < n; ++i) wv[i] /= p.D(i);
  upper_tri_solve(U, w, true);
}
/// Symmetric: the same as apply.
template <typename M, typename V, typename W>
void apply_transposed(const ildlt_precond<M> &p, const V &v, W &&w) {
  apply(p, v, w);
}

} // namespace lavo

#endif
