#include "lavo/lavo_cholesky_factor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include <suitesparse/cholmod.h>

#include "lavo/lavo_config.h"
#include "lavo/velmor_superlu_interrupt.h"

namespace lavo {

template <typename T> struct cholesky_factor<T>::impl {
  cholmod_common cc;
  cholmod_factor *L = nullptr;
  // cholmod_solve2's vectors, kept from one solve to the next.
  cholmod_dense *X = nullptr, *Y = nullptr, *E = nullptr;
  size_t n = 0;
  impl() {
    cholmod_start(&cc);
    // Quiet: an indefinite matrix is told by the status read after the factorisation.
    cc.print = 0;
    cc.error_handler = nullptr;
  }
  ~impl() {
    cholmod_free_dense(&X, &cc);
    cholmod_free_dense(&Y, &cc);
    cholmod_free_dense(&E, &cc);
    cholmod_free_factor(&L, &cc);
    cholmod_finish(&cc);
  }
};

namespace {
template <typename T> constexpr int xtype_of() {
  return std::is_same<T, double>::value ? CHOLMOD_REAL : CHOLMOD_COMPLEX;
}
} // namespace

template <typename T> cholesky_factor<T>::cholesky_factor() : impl_(new impl) {}
template <typename T> cholesky_factor<T>::~cholesky_factor() = default;
template <typename T> bool cholesky_factor<T>::built() const { return impl_->L != nullptr; }

template <typename T> bool cholesky_factor<T>::build_if_definite(const csc_matrix_ref<T> &a) {
  // L Lᴴ, whose pivots tell definiteness, whether the factors are supernodal (a 3-D
  // block's) or simplicial (a thin stripe's, twice as fast so): L D Lᴴ, which simplicial
  // factors would otherwise be, passes an indefinite matrix.
  impl_->cc.final_ll = 1;
  impl_->cc.supernodal = CHOLMOD_AUTO;
  return factorise(a);
}

template <typename T> bool cholesky_factor<T>::build_ldl_if_stable(const csc_matrix_ref<T> &a, double backward) {
  // Simplicial: CHOLMOD's supernodal factors are L Lᴴ only.
  impl_->cc.final_ll = 0;
  impl_->cc.supernodal = CHOLMOD_SIMPLICIAL;
  if (!factorise(a)) return false;
  const size_type n = a.nc;
  std::vector<T> x0(n), b(n, T(0)), x;
  for (size_type i = 0; i < n; ++i) x0[i] = T(1.0 + 0.5 * std::sin(0.37 * double(i)));
  for (size_type j = 0; j < n; ++j)
    for (size_type k = a.jc[j]; k < a.jc[j + 1]; ++k) b[a.ir[k]] += a.pr[k] * x0[j];
  solve(x, b);
  std::vector<double> scale(n, 0.0);
  for (size_type j = 0; j < n; ++j)
    for (size_type k = a.jc[j]; k < a.jc[j + 1]; ++k) {
      b[a.ir[k]] -= a.pr[k] * x[j];
      scale[a.ir[k]] += std::abs(a.pr[k]) * std::abs(x[j]);
    }
  // Row by row: a row of small entries beside large ones (a jump's) keeps its own measure.
  bool stable = true;
  for (size_type i = 0; i < n; ++i) stable = stable && std::abs(b[i]) <= backward * scale[i];  // false on a NaN
  if (stable) return true;
  cholmod_free_factor(&impl_->L, &impl_->cc);
  return false;
}

template <typename T> bool cholesky_factor<T>::factorise(const csc_matrix_ref<T> &a) {
  impl &f = *impl_;
  cholmod_free_factor(&f.L, &f.cc);
  LAVO_ASSERT_THROW(a.nr == a.nc, "matrix is not square");
  const size_t n = a.nc;
  if (a.jc[n] >= size_type(std::numeric_limits<int>::max())) return false;  // beyond CHOLMOD's int indices
  // a itself, seen by CHOLMOD as its lower triangle (stype -1: the upper one is not read;
  // nothing is written), its indices as ints as SuperLU reads them.
  cholmod_sparse A{};
  A.nrow = A.ncol = n;
  A.nzmax = a.jc[n];
  A.p = const_cast<size_type *>(a.jc);
  A.i = const_cast<size_type *>(a.ir);
  A.x = const_cast<T *>(a.pr);
  A.stype = -1;
  A.itype = CHOLMOD_INT;
  A.xtype = xtype_of<T>();
  A.dtype = CHOLMOD_DOUBLE;
  A.sorted = 1;
  A.packed = 1;
  // An interruption is polled after the ordering and after the factors, as SuperLU's are,
  // and reads the same: the solve that met it was cancelled.
  f.L = cholmod_analyze(&A, &f.cc);
  const bool analysed = f.L != nullptr;
  bool cancelled = analysed && handle_velmor_callback();
  if (analysed && !cancelled) cholmod_factorize(&A, f.L, &f.cc), cancelled = handle_velmor_callback();
  if (cancelled) {
    cholmod_free_factor(&f.L, &f.cc);
    LAVO_THROW_ERROR("SuperLU was cancelled.");
  }
  if (f.cc.status == CHOLMOD_OUT_OF_MEMORY) {
    cholmod_free_factor(&f.L, &f.cc);
    throw std::bad_alloc();
  }
  if (!analysed || f.cc.status != CHOLMOD_OK || f.L->minor < n) {
    cholmod_free_factor(&f.L, &f.cc);
    return false;
  }
  f.n = n;
  return true;
}

template <typename T> void cholesky_factor<T>::solve(std::vector<T> &x, const std::vector<T> &b) const {
  impl &f = *impl_;
  LAVO_ASSERT_THROW(f.L, "Cholesky solve failed: no factorisation");
  LAVO_ASSERT_THROW(b.size() == f.n, "dimensions mismatch");
  cholmod_dense B;
  std::memset(&B, 0, sizeof B);
  B.nrow = B.d = B.nzmax = f.n;
  B.ncol = 1;
  B.x = const_cast<T *>(b.data());
  B.xtype = xtype_of<T>();
  B.dtype = CHOLMOD_DOUBLE;
  if (!cholmod_solve2(CHOLMOD_A, f.L, &B, nullptr, &f.X, nullptr, &f.Y, &f.E, &f.cc)) throw std::bad_alloc();
  x.resize(f.n);
  std::memcpy(static_cast<void *>(x.data()), f.X->x, f.n * sizeof(T));
}

template class cholesky_factor<double>;
template class cholesky_factor<std::complex<double>>;

} // namespace lavo
