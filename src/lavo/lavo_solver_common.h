// What the Krylov solvers share: BLAS kernels on contiguous runs of double or complex
// double, and the end of a solve that cannot go on.
#ifndef LAVO_SOLVER_COMMON_H
#define LAVO_SOLVER_COMMON_H

#include <cmath>

#include "lavo/lavo_iter.h"
#include "lavo/lavo_mult.h"
#include "lavo/lavo_precond_common.h"

namespace lavo {
namespace detail {

/// Sum of conj(x[i]) * y[i] (zdotc; ddot for real data).
template <typename T> inline T solver_dotc(const std::vector<T> &x, const std::vector<T> &y) {
  return blas::dotc(int(x.size()), x.data(), y.data());
}
/// Sum of x[i] * y[i], unconjugated (zdotu; ddot for real data).
template <typename T> inline T solver_dotu(const std::vector<T> &x, const std::vector<T> &y) {
  return blas::dotu(int(x.size()), x.data(), y.data());
}
/// Euclidean norm with the overflow-safe scaling of nrm2.
template <typename T> inline double solver_norm(const T *x, size_type n) { return blas::nrm2(int(n), x); }
/// y += a x (axpy); the sizes are the caller's.
template <typename T> inline void solver_axpy(size_type n, const T &a, const T *x, T *y) {
  blas::axpy(int(n), a, x, y);
}
/// The plain sum of |b_i|², square-rooted.
template <typename B> inline double plain_norm(const B &b) {
  double s = 0;
  for (size_type i = 0, n = b.size(); i < n; ++i) s += abs_sqr(b[i]);
  return std::sqrt(s);
}

/// The error of a Krylov solve that cannot go on, raised by solver_breakdown: a lavo_error
/// with the usual location prefix, of its own type so that a caller that has an answer to
/// fall back on (a refinement's best iterate) can tell it from a refusal of its input.
class solver_breakdown_error : public lavo_error {
public:
  explicit solver_breakdown_error(const std::string &what) : lavo_error(what) {}
};

/// A solve that cannot go on (a breakdown, or a residual that is no longer a finite
/// number): without an iteration limit raises solver_breakdown_error "<what>", otherwise
/// warns at level 1 and lets the solver return its last iterate.
inline void solver_breakdown(const iteration_controller &iter, const char *what) {
  if (iter.get_maxiter() == iteration_controller::no_limit)
    throw solver_breakdown_error(error_location_prefix(__FILE__, __LINE__) + what);
  LAVO_WARNING(1, what);
}

/// x is the solution's view: its size must equal y's ("dimensions mismatch").
template <typename X> inline void check_same_size(const X &x, size_type n) {
  LAVO_ASSERT_THROW(x.size() == n, "dimensions mismatch");
}

} // namespace detail
} // namespace lavo

#endif
