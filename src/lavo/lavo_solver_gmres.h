// Restarted GMRES with a left preconditioner M: every Krylov vector and residual passes
// through M, so the method minimises the preconditioned residual M(b − A x), measured
// against ‖M b‖.
#ifndef LAVO_SOLVER_GMRES_H
#define LAVO_SOLVER_GMRES_H

#include <algorithm>
#include <limits>
#include <vector>

#include "lavo/lavo_dense.h"
#include "lavo/lavo_solver_common.h"

namespace lavo {

/// a / b with both scaled first by the larger part of b (against overflow).
inline std::complex<double> scaled_complex_quotient(const std::complex<double> &a, const std::complex<double> &b) {
  const double mu = std::fabs(b.imag()) > std::fabs(b.real()) ? std::fabs(b.imag()) : std::fabs(b.real());
  const double s = 1.0 / mu;
  return (a * s) / (b * s);
}
inline double scaled_complex_quotient(double a, double b) { return a / b; }

/// The rotation (c, s) that sends (a, b) to (ρ, 0) under apply_givens_rotation.
template <typename T> void compute_givens_rotation(const T &a, const T &b, T &c, T &s) {
  const double alpha = abs_of(a), beta = abs_of(b);
  if (beta == 0.0) {
    c = T(1);
    s = T(0);
  } else if (alpha == 0.0) {
    c = T(0);
    s = b * (1.0 / beta);
  } else if (beta > alpha) {
    const T t = -scaled_complex_quotient(a, b);
    s = T(1.0 / std::sqrt(1.0 + abs_sqr(t)));
    c = s * t;
  } else {
    const T t = -scaled_complex_quotient(b, a);
    c = T(1.0 / std::sqrt(1.0 + abs_sqr(t)));
    s = c * t;
  }
}

/// (x, y) ← (conj(c) x − conj(s) y, c y + s x).
template <typename T> inline void apply_givens_rotation(T &x, T &y, const T &c, const T &s) {
  const T t1 = x, t2 = y;
  x = conj_of(c) * t1 - conj_of(s) * t2;
  y = c * t2 + s * t1;
}

/// One modified Gram-Schmidt pass of basis column i+1 against columns 0..i; the
/// coefficients go to column i of H.
template <typename T> void orthogonalize_krylov_vector(dense_matrix<T> &basis, dense_matrix<T> &H, size_type i) {
  const size_type n = basis.nrows();
  T *v = basis.data() + size_t(i + 1) * n;
  for (size_type k = 0; k <= i; ++k) {
    const T *vk = basis.data() + size_t(k) * n;
    // h = Σ v_j conj(vk_j): zdotc conjugates its first argument.
    const T h = blas::dotc(int(n), vk, v);
    H(k, i) = h;
    blas::axpy(int(n), T(-h), vk, v);
  }
}

/// x += y_0 v_0 + ... + y_(i−1) v_(i−1).
template <typename T, typename X>
void add_basis_combination(const dense_matrix<T> &basis, const std::vector<T> &y, X &&x, size_type i) {
  for (size_type k = 0; k < i; ++k) add(scaled(basis.col(k), y[k]), x);
}

/// An estimate of the smallest singular value of the i x i upper triangular R (column
/// stride ld): the smaller of its smallest diagonal entry and a few steps of inverse
/// iteration on RᴴR, both at least the true value. 0 when a diagonal entry is 0. y and z
/// hold at least i entries.
template <typename T>
double smallest_singular_value(const T *R, size_type i, size_type ld, std::vector<T> &y, std::vector<T> &z) {
  double smallest = HUGE_VAL;
  for (size_type k = 0; k < i; ++k) smallest = std::min(smallest, abs_of(R[k + k * ld]));
  if (!(smallest > 0) || i == 0) return 0;
  for (size_type k = 0; k < i; ++k) y[k] = T(1.0 / std::sqrt(double(i)));
  double value = smallest;
  for (int step = 0; step < 4; ++step) {
    std::copy(y.begin(), y.begin() + i, z.begin());
    blas::trsv('U', is_complex<T>::value ? 'C' : 'T', 'N', int(i), R, int(ld), z.data());
    blas::trsv('U', 'N', 'N', int(i), R, int(ld), z.data());
    double zn = 0;
    for (size_type k = 0; k < i; ++k) zn += abs_sqr(z[k]);
    zn = std::sqrt(zn);
    if (!(zn > 0) || !std::isfinite(zn)) break;
    value = std::min(value, 1.0 / std::sqrt(zn));  // |y| = 1: |(RᴴR)⁻¹ y| is at most 1/σ²
    for (size_type k = 0; k < i; ++k) y[k] = z[k] * (1.0 / zn);
  }
  return value;
}

/// The largest gain |P V R⁻¹ g| / |g| of a cycle's inverse read on the unknowns `read` (P
/// keeps them, zeroes the others): V the cycle's first i basis vectors (column stride ldv),
/// R its i x i rotated Hessenberg matrix (column stride ld), so that V R⁻¹ maps a residual
/// in the cycle's range to its error. A few power steps on (P V R⁻¹)ᴴ (P V R⁻¹) from R y,
/// y the estimate of R's right singular vector that smallest_singular_value leaves (the
/// direction the inverse stretches most): at least that direction's read part over its
/// value, at most the true gain. 0 when no step is finite. w holds n entries, y and z i.
template <typename T>
double read_inverse_gain(const T *R, size_type i, size_type ld, const T *V, size_type n, size_type ldv,
                         const std::vector<bool> &read, std::vector<T> &y, std::vector<T> &z, std::vector<T> &w) {
  const char adjoint = is_complex<T>::value ? 'C' : 'T';
  for (size_type k = 0; k < i; ++k) {
    T sum = T(0);
    for (size_type j = k; j < i; ++j) sum += R[k + j * ld] * y[j];
    z[k] = sum;
  }
  double gain = 0, zn = blas::nrm2(int(i), z.data());
  for (int step = 0; step < 3 && zn > 0 && std::isfinite(zn); ++step) {
    for (size_type k = 0; k < i; ++k) z[k] *= T(1.0 / zn);  // |g| = 1
    blas::trsv('U', 'N', 'N', int(i), R, int(ld), z.data());
    blas::gemv('N', int(n), int(i), T(1), V, int(ldv), z.data(), T(0), w.data());
    for (size_type k = 0; k < n; ++k)
      if (!read[k]) w[k] = T(0);
    const double wn = blas::nrm2(int(n), w.data());
    if (!std::isfinite(wn)) break;
    gain = std::max(gain, wn);
    blas::gemv(adjoint, int(n), int(i), T(1), V, int(ldv), w.data(), T(0), z.data());
    blas::trsv('U', adjoint, 'N', int(i), R, int(ld), z.data());
    zn = blas::nrm2(int(i), z.data());
  }
  return gain;
}

/// The largest |v_0ᴴ v_(i-1)| of a cycle's first and last basis vectors (the last that
/// enters R) at which the basis
/// still counts as orthonormal.
const double orthogonality_kept = 1e-4;

/// How often a noisy solve whose inner controller is silent shows the inner estimate.
const size_type inner_progress_steps = 50;

/// Past the loss of its basis's orthogonality, a cycle whose tried iterate lowers the true
/// residual to no less than this share of the last tried (or of the cycle's start), its
/// residual standing, has met a direction it cannot pass (an inconsistent singular system):
/// the solve is blocked. A hard regular model's cycle still lowers it by a tenth or so.
const double blocked_trial_share = 0.99;

/// Restarted GMRES with restart length m and the caller's Krylov basis (at least n rows and
/// m + 1 columns). Solves A x = b from the guess in x, under outer (its callback runs once
/// per cycle, before the cycle; the inner controller "GMRes inner" has none). M b = 0 sets
/// x to 0 without testing outer. Stops after eleven unproductive cycles in a row ("Gmres is
/// blocked, exiting" on the standard output when outer is noisy). Once a cycle's basis lost
/// its orthogonality (|v_0ᴴ v_k| at least orthogonality_kept: its Krylov space turned
/// dependent at the rounding, as on a singular system whose b leaves the range, where the
/// recurrence's residual keeps falling while the true one stands), the iterate of its steps
/// so far is tried by its true residual then and at each doubling of its steps: one that
/// falls to no less than blocked_trial_share of the last tried (or of the cycle's start)
/// blocks the solve at once, on the better of the two iterates, outer marked stalled
/// (set_stalled). A residual that is no
/// longer finite raises "Gmres failed to converge" without an iteration limit and warns
/// (level 1) with one. A restart below 1 raises "invalid restart length". The limit of
/// outer bounds its count exactly: the cycle that reaches it ends there and forms x from
/// the steps it ran, and outer then holds the (preconditioned) residual of the x returned.
/// Each cycle records in outer the smallest singular value of its Hessenberg matrix on the
/// basis vectors that stayed orthogonal to its first (record_smallest_value), at least the
/// preconditioned operator's; at its end outer holds the error estimate |M r| / (σ · |x|),
/// σ the least value outer holds (its cycles', or one handed in before the solve):
/// an estimate from the modes the cycles saw, not a bound (a mode the residual barely
/// excites is not seen). Unknown (NaN) when no value is known or x is 0. When outer names
/// the unknowns the estimate reads (set_estimate_read, for n unknowns, some not read), a
/// cycle that records also measures its inverse's gain g on them (read_inverse_gain), and
/// the estimate is then |M r| · g / |x_read|: the error of the unknowns read, whatever the
/// others' (a multiplier beside a large mass, along which σ lies); the others' is read the
/// same way into the multiplier estimate. Before such a cycle, or when the unknowns read
/// are all 0 in x, it is the plain one.
/// Noisy, outer prints a line before each cycle; while the inner controller is silent, it
/// still prints its estimate every inner_progress_steps steps, so that a long cycle shows
/// its pace without a line per step.
template <typename Mat, typename X, typename B, typename P, typename T>
void gmres(const Mat &A, X &&x, const B &b, const P &M, int m, iteration_controller &outer,
           dense_matrix<T> &basis) {
  LAVO_ASSERT_THROW(m >= 1, "invalid restart length");
  auto &&xv = as_view(x);
  const size_type n = xv.size();
  std::vector<T> w(n), r(n), u(n), c(size_t(m) + 1), s(size_t(m) + 1), g(size_t(m) + 1), ey(size_t(m) + 1),
      ez(size_t(m) + 1);
  dense_matrix<T> H(size_type(m) + 1, size_type(m));

  apply(M, b, r);
  outer.set_rhsnorm(detail::solver_norm(r.data(), n));
  outer.set_preconditioned_measure(true);
  if (outer.get_rhsnorm() == 0.0) {
    clear(xv);
    outer.set_error_estimate(0);  // x = 0 is exact
    return;
  }
  // The preconditioned residual of y (into w and r, which the next cycle starts from).
  auto residual_of = [&](const auto &y) {
    mult(A, y, w);
    auto &&bv = as_view(b);
    detail::check_same_size(bv, n);
    for (size_type k = 0; k < n; ++k) w[k] = bv[k] - w[k];
    apply(M, w, r);
    return detail::solver_norm(r.data(), n);
  };
  auto residual = [&]() { return residual_of(xv); };
  double beta = residual(), best = beta;
  // A cycle's trial iterates, and the coefficients that form them.
  std::vector<T> trial_g(size_t(m) + 1), trial_x(n), trial_best(n);
  // The smallest value of the last cycle that recorded one (0: none yet), and its inverse's
  // gain on the unknowns read (0: all are read, or none measured).
  double latest = 0, latest_gain = 0, latest_multiplier_gain = 0;
  const std::vector<bool> *read = outer.get_estimate_read();
  if (read && (read->size() != size_t(n) || std::find(read->begin(), read->end(), false) == read->end()))
    read = nullptr;
  // The unknowns the estimate leaves out (the multipliers), read apart.
  std::vector<bool> unread;
  if (read) {
    unread.assign(read->begin(), read->end());
    unread.flip();
  }
  // The iterate's error, about |M r| over the least singular value outer holds: its cycles'
  // own, or one handed in before the solve (the refinement hands each run those its runs
  // on the same system saw). Each value is at least the operator's, so the least is the
  // nearest; a mode that an earlier cycle took out of the residual still bounds the error
  // the rounding leaves along it.
  // Unknown (NaN) where no cycle recorded a value, or x is 0.
  auto estimate = [&] {
    if (read && latest > 0 && latest_gain > 0) {
      double read_size = 0, unread_size = 0;
      for (size_type k = 0; k < n; ++k) ((*read)[k] ? read_size : unread_size) += abs_sqr(xv[k]);
      read_size = std::sqrt(read_size);
      unread_size = std::sqrt(unread_size);
      outer.set_multiplier_estimate(unread_size > 0 && latest_multiplier_gain > 0
                                        ? beta * latest_multiplier_gain / unread_size
                                        : std::numeric_limits<double>::quiet_NaN());
      if (read_size > 0) return outer.set_error_estimate(beta * latest_gain / read_size);
    }
    const double sigma = outer.get_smallest_value(), size = detail::solver_norm(xv.data(), n);
    outer.set_error_estimate(sigma > 0 && size > 0 ? beta / (sigma * size) : std::numeric_limits<double>::quiet_NaN());
  };
  int blocked = 0;
  iteration_controller inner = outer;
  inner.reduce_noisy();
  inner.set_name("GMRes inner");
  const bool sampled = outer.get_noisy() > 0 && inner.get_noisy() == 0;

  for (;;) {
    if (!std::isfinite(beta)) return detail::solver_breakdown(outer, "Gmres failed to converge");
    if (outer.finished(beta)) return estimate();
    // outer's count is below its limit here: the cycle runs at most the steps left.
    inner.set_maxiter(std::min(size_type(m), outer.get_maxiter() - outer.get_iteration()));
    copy(scaled(r, T(1.0 / beta)), basis.col(0));
    std::fill(g.begin(), g.end(), T(0));
    g[0] = T(beta);
    inner.init();
    size_type i = 0;
    bool cut = false;
    // The step of the last trial (0: the basis is still orthogonal), the steps whose basis
    // vectors were, and the true residual of the last iterate tried (the cycle's start
    // before any).
    size_type lost = 0, orthogonal = 0;
    double trial_start = beta;
    bool have_best = false;
    do {
      mult(A, basis.col(i), u);
      apply(M, u, basis.col(i + 1));
      orthogonalize_krylov_vector(basis, H, i);
      T *v = basis.data() + size_t(i + 1) * basis.nrows();
      double a2 = 0;
      for (size_type k = 0; k < n; ++k) a2 += abs_sqr(v[k]);
      const double a = std::sqrt(a2);
      H(i + 1, i) = T(a);
      const T inv = T(1.0 / a);
      for (size_type k = 0; k < n; ++k) v[k] *= inv;
      for (size_type k = 0; k < i; ++k) apply_givens_rotation(H(k, i), H(k + 1, i), c[k], s[k]);
      compute_givens_rotation(H(i, i), H(i + 1, i), c[i], s[i]);
      apply_givens_rotation(H(i, i), H(i + 1, i), c[i], s[i]);
      apply_givens_rotation(g[i], g[i + 1], c[i], s[i]);
      inner.increment();
      outer.increment();
      ++i;
      if (sampled) inner.set_noisy(i % inner_progress_steps == 0 ? 1 : 0);
      // Past the loss of the basis's orthogonality, at its first step and at each doubling
      // of the steps, the iterate of the steps so far is tried by its true residual.
      if (i > 1 && (lost == 0 ? abs_of(blas::dotc(int(n), basis.data(), basis.data() + size_t(i - 1) * n)) >=
                                    orthogonality_kept
                              : i == 2 * lost)) {
        if (lost == 0) orthogonal = i - 1;
        lost = i;
        std::copy(g.begin(), g.begin() + i, trial_g.begin());
        blas::trsv('U', 'N', 'N', int(i), &H(0, 0), m + 1, trial_g.data());
        for (size_type k = 0; k < n; ++k) trial_x[k] = xv[k];
        add_basis_combination(basis, trial_g, trial_x, i);
        const double tried = residual_of(trial_x);
        if (!(tried < blocked_trial_share * trial_start)) {
          cut = true;
          const std::vector<T> *kept_x = tried < trial_start ? &trial_x : have_best ? &trial_best : nullptr;
          if (kept_x) {
            for (size_type k = 0; k < n; ++k) xv[k] = (*kept_x)[k];
            beta = std::min(tried, trial_start);
          }
          break;
        }
        trial_start = tried;
        trial_best.swap(trial_x);
        have_best = true;
      }
    } while (!inner.finished(abs_of(g[i])));
    if (cut) {
      // Its Krylov space stopped lowering the true residual once dependent at the rounding:
      // the better iterate tried is kept (x's residual is beta), and the smallest value of R
      // on the vectors that stayed orthogonal recorded, as a cycle's end records it.
      const double value = smallest_singular_value(&H(0, 0), orthogonal, size_type(m) + 1, ey, ez);
      outer.record_smallest_value(value);
      if (value > 0) {
        latest = value;
        latest_gain = latest_multiplier_gain = 0;
      }
      if (outer.get_noisy()) std::cout << "Gmres is blocked, exiting\n";
      outer.finished(beta);  // its residual stored; its window's test would not mark it
      outer.set_stalled();
      return estimate();
    }
    // The rotated Hessenberg matrix is R, with the same singular values: the operator's
    // on the cycle's Krylov space while its basis is orthonormal. A basis that lost its
    // orthogonality (at rounding, or past the space's dimension) spans less than it counts,
    // and R's smallest value then tells nothing of the operator; R's leading block on the
    // vectors still orthogonal to the first is the operator's on their space (the
    // rotations of a column touch no later row), and its smallest value is read.
    // The steps' own test found where it was lost (none: every vector kept).
    const size_type kept = lost == 0 ? i : orthogonal;
    {
      const double value = smallest_singular_value(&H(0, 0), kept, size_type(m) + 1, ey, ez);
      outer.record_smallest_value(value);
      if (value > 0) {
        latest = value;
        latest_gain = read ? read_inverse_gain(&H(0, 0), kept, size_type(m) + 1, basis.data(), n, basis.nrows(), *read,
                                               ey, ez, u)
                           : 0.0;
        latest_multiplier_gain = read ? read_inverse_gain(&H(0, 0), kept, size_type(m) + 1, basis.data(), n,
                                                          basis.nrows(), unread, ey, ez, u)
                                      : 0.0;
      }
    }
    blas::trsv('U', 'N', 'N', int(i), &H(0, 0), m + 1, g.data());
    add_basis_combination(basis, g, xv, i);
    const double previous = beta;
    if (!(previous > best)) best = previous;
    beta = residual();
    // A cycle cut short by the limit is not judged: outer's next test ends the solve.
    if (outer.get_iteration() >= outer.get_maxiter()) continue;
    if (int(inner.get_iteration()) < m - 1 || best <= beta)
      ++blocked;
    else
      blocked = 0;
    if (blocked > 10) {
      if (outer.get_noisy()) std::cout << "Gmres is blocked, exiting\n";
      return estimate();
    }
  }
}

/// The same with a Krylov basis of its own (n rows, m + 1 columns).
template <typename Mat, typename X, typename B, typename P>
void gmres(const Mat &A, X &&x, const B &b, const P &M, int m, iteration_controller &outer) {
  LAVO_ASSERT_THROW(m >= 1, "invalid restart length");
  using T = typename bare_t<decltype(as_view(x))>::value_type;
  dense_matrix<T> basis(as_view(x).size(), size_type(m) + 1);
  gmres(A, x, b, M, m, outer, basis);
}

} // namespace lavo

#endif
