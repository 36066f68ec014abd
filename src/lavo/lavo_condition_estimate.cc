#include "lavo/lavo_condition_estimate.h"

#include <algorithm>
#include <cmath>

#include "lavo/lavo_dependent_constraints.h"
#include "lavo/velmor_superlu.h"

// LAPACK's estimator of the 1-norm of an operator known by its products (OpenBLAS ships it).
extern "C" {
void dlacn2_(const int *n, double *v, double *x, int *isgn, double *est, int *kase, int *isave);
void zlacn2_(const int *n, std::complex<double> *v, std::complex<double> *x, double *est, int *kase, int *isave);
}

namespace lavo {

namespace {

// One step of the estimator: kase 0 when done, 1 for x := S⁻¹ x, 2 for x := S⁻ᴴ x.
struct lacn2_state {
  std::vector<int> isgn;
  int isave[3] = {0, 0, 0};
  int kase = 0;
  double est = 0;
  void step(int n, std::vector<double> &v, std::vector<double> &x) {
    isgn.resize(std::size_t(n));
    dlacn2_(&n, v.data(), x.data(), isgn.data(), &est, &kase, isave);
  }
  void step(int n, std::vector<std::complex<double>> &v, std::vector<std::complex<double>> &x) {
    zlacn2_(&n, v.data(), x.data(), &est, &kase, isave);
  }
};

template <typename T> double inverse_norm(size_type n, const std::function<void(std::vector<T> &, bool)> &apply) {
  if (n == 0) return 0;
  std::vector<T> v(n), x(n);
  lacn2_state s;
  for (;;) {
    s.step(int(n), v, x);
    if (s.kase == 0) return s.est;
    apply(x, s.kase == 2);
  }
}

// Whether every stored entry equals its transposed one (the row indices of each column are
// sorted, as in every csc_matrix).
template <typename T> bool symmetric(const csc_matrix_ref<T> &a) {
  for (size_type j = 0; j < a.ncols(); ++j)
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) {
      const size_type i = a.ir[p];
      if (i != j && a.line(i).find(j) != a.pr[p]) return false;
    }
  return true;
}

template <typename T> double estimate(const csc_matrix_ref<T> &a, const system_solve<T> &solve) {
  std::vector<double> R, C;
  SuperLU_equilibration(a, R, C);
  const size_type n = a.ncols();
  auto row = [&](size_type i) { return R.empty() ? 1.0 : R[i]; };
  auto col = [&](size_type j) { return C.empty() ? 1.0 : C[j]; };
  double norm = 0;
  for (size_type j = 0; j < n; ++j) {
    double s = 0;
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) s += std::abs(a.pr[p]) * row(a.ir[p]);
    norm = std::max(norm, s * col(j));
  }
  // S⁻¹ = diag(C)⁻¹ A⁻¹ diag(R)⁻¹ and S⁻ᴴ = diag(R)⁻¹ conj(A⁻ᵀ conj(·)) diag(C)⁻¹.
  const bool transposed = !symmetric(a);
  std::vector<T> y(n);
  return norm * inverse_norm<T>(n, [&](std::vector<T> &x, bool adjoint) {
    if (!adjoint) {
      for (size_type i = 0; i < n; ++i) x[i] /= row(i);
      solve(x, y, false);
      for (size_type i = 0; i < n; ++i) x[i] = y[i] / col(i);
    } else {
      for (size_type i = 0; i < n; ++i) x[i] = conj_of(x[i]) / col(i);
      solve(x, y, transposed);
      for (size_type i = 0; i < n; ++i) x[i] = conj_of(y[i]) / row(i);
    }
  });
}

} // namespace

double inverse_one_norm(size_type n, const std::function<void(std::vector<double> &, bool)> &apply) {
  return inverse_norm<double>(n, apply);
}
double inverse_one_norm(size_type n,
                        const std::function<void(std::vector<std::complex<double>> &, bool)> &apply) {
  return inverse_norm<std::complex<double>>(n, apply);
}

double condition_estimate(const csc_matrix_ref<double> &A, const system_solve<double> &solve) {
  return estimate(A, solve);
}
double condition_estimate(const csc_matrix_ref<std::complex<double>> &A,
                          const system_solve<std::complex<double>> &solve) {
  return estimate(A, solve);
}

namespace {
template <typename T> csc_matrix_ref<T> compressed(const csc_matrix<T> &A, csc_matrix<T> &) { return A.ref(); }
template <typename M, typename T> csc_matrix_ref<T> compressed(const M &A, csc_matrix<T> &copy) {
  copy.init_from(A);
  return copy.ref();
}
} // namespace

template <typename M, typename T> bool checked_road_rcond(const M &A, const system_solve<T> &solve, double &rcond) {
  csc_matrix<T> copy;
  const csc_matrix_ref<T> a = compressed(A, copy);
  // Dependent constraints: the whole factorisation's road, which sets them aside.
  const dependent_constraints_found found = find_dependent_constraints(a);
  if (!found.columns.empty()) return false;
  const double condition = estimate(a, solve);
  rcond = condition > 0 ? 1.0 / condition : 0.0;
  // Near singular beside multipliers: the whole factorisation's own verdict, so that one
  // system gets one verdict whichever road reaches it.
  if (found.multipliers > 0 && rcond < dependent_rcond) return false;
  SuperLU_refuse_near_singular(rcond, A.ncols());
  return true;
}

#define LAVO_ROAD_RCOND_INSTANCE(M, T)                                                                            \
  template bool checked_road_rcond(const M &, const system_solve<T> &, double &);
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_ROAD_RCOND_INSTANCE)
#undef LAVO_ROAD_RCOND_INSTANCE

} // namespace lavo
