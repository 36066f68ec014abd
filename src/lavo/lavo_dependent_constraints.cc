#include "lavo/lavo_dependent_constraints.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/core_error.h"

namespace lavo {

namespace {

// Inverse iteration converges on the direction of the smallest singular value at the ratio
// of the two smallest: at the rounding level, one solve leaves the rest some 1e-10 of it and
// a second one rounding. The start is fixed, so that the verdict never depends on a draw.
template <typename T>
double off_multipliers(const csc_matrix_ref<T> &a, const system_solve<T> &solve, size_type *largest = nullptr) {
  const size_type n = a.ncols(), *jc = a.jc, *ir = a.ir;
  std::vector<bool> multiplier(n, true);
  bool any = false;
  for (size_type j = 0; j < n; ++j) {
    for (size_type p = jc[j]; p < jc[j + 1]; ++p)
      if (ir[p] == j && a.pr[p] != T(0)) multiplier[j] = false;
    any = any || multiplier[j];
  }
  if (!any) return 1.0;
  std::vector<T> x(n), y(n);
  std::uint64_t state = 88172645463325252ull;
  for (T &v : x) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    v = T(double(state >> 11) * 0x1.0p-53 - 0.5);
  }
  for (int step = 0; step < 2; ++step) {
    solve(x, y, false);
    double norm = 0;
    for (const T &v : y) norm = std::max(norm, double(std::abs(v)));
    if (!(norm > 0) || !std::isfinite(norm)) return 1.0;
    for (size_type i = 0; i < n; ++i) x[i] = y[i] / norm;
  }
  double off = 0, in = 0;
  for (size_type i = 0; i < n; ++i) {
    const double v = double(std::abs(x[i]));
    if (!multiplier[i])
      off = std::max(off, v);
    else if (v > in) {
      in = v;
      if (largest) *largest = i;
    }
  }
  return off;
}

} // namespace

double null_direction_off_multipliers(const csc_matrix_ref<double> &A, const system_solve<double> &solve) {
  return off_multipliers(A, solve);
}
double null_direction_off_multipliers(const csc_matrix_ref<std::complex<double>> &A,
                                      const system_solve<std::complex<double>> &solve) {
  return off_multipliers(A, solve);
}

template <typename T>
bool dependent_constraints(const csc_matrix_ref<T> &A, double rcond, const system_solve<T> &solve,
                           size_type *dependent) {
  if (rcond >= dependent_rcond) return false;
  return off_multipliers(A, solve, dependent) <= dependent_share;
}
template bool dependent_constraints(const csc_matrix_ref<double> &, double, const system_solve<double> &,
                                    size_type *);
template bool dependent_constraints(const csc_matrix_ref<std::complex<double>> &, double,
                                    const system_solve<std::complex<double>> &, size_type *);

template <typename T> csc_matrix<T> without_constraint(const csc_matrix_ref<T> &A, size_type k) {
  csc_matrix<T> out;
  out.nr = out.nc = A.ncols();
  out.jc.assign(std::size_t(A.ncols()) + 1, 0);
  out.ir.reserve(A.nnz());
  out.pr.reserve(A.nnz());
  for (size_type j = 0; j < A.ncols(); ++j) {
    if (j == k) {
      out.ir.push_back(k);
      out.pr.push_back(T(1));
    } else {
      for (size_type p = A.jc[j]; p < A.jc[j + 1]; ++p)
        if (A.ir[p] != k) out.ir.push_back(A.ir[p]), out.pr.push_back(A.pr[p]);
    }
    out.jc[j + 1] = size_type(out.ir.size());
  }
  return out;
}
template csc_matrix<double> without_constraint(const csc_matrix_ref<double> &, size_type);
template csc_matrix<std::complex<double>> without_constraint(const csc_matrix_ref<std::complex<double>> &, size_type);

const char *const dependent_constraints_reason = "its constraints are dependent (the multipliers are not unique)";

void warn_dependent_constraints() {
  LAVO_WARNING(2, "SuperLU: the matrix is singular to working precision: " << dependent_constraints_reason
                                                                           << "; the unknowns are kept");
}

} // namespace lavo
