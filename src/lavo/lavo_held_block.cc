#include "lavo/lavo_held_block.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "lavo/lavo_cholesky_factor.h"
#include "lavo/lavo_exact_residual.h"
#include "lavo/lavo_stored_entries.h"
#include "lavo/velmor_superlu.h"

namespace lavo {

namespace {

// The iteration's tolerance, relative to the residual it is given: each refinement step
// gains this much, two steps reach the rounding of y.
constexpr double inner_tolerance = 1e-10;
// A caller that says when y is near enough (the verdict: a share of 1e-3 of what it maps)
// needs the error of y bounded, not at the rounding: the first step gains this much, each
// later one (whose correction bounds the error before it) corrected_tolerance.
constexpr double first_tolerance = 1e-6, corrected_tolerance = 1e-5;
// An iteration ends unconverged after this many steps, or sooner when the fall of its last
// window, kept up, would not reach the tolerance within them: a near-singular block (a
// floating stiff phase) shows so within a few windows and goes to the factors.
constexpr int iteration_limit = 300, progress_window = 16;
constexpr int max_steps = 8;
// The backward error up to which the L D Lᴴ factors of the rows apart serve: a growth of
// their pivots up to 1e6 times the rounding, which the refinements by a residual take up;
// beyond it the rows go to SuperLU's pivoting.
constexpr double apart_backward_error = 1e-10;

// Whether a_ji = conj(a_ij) for every stored entry, to the rounding of the assembly, and
// every diagonal is real and nonzero: what conjugate gradients need on the rows that are
// not set apart besides definiteness (which the iteration's own progress tests). `exact`
// receives whether the mirror entries are equal and the diagonals real exactly: a Cholesky
// factorisation reads one triangle only, and would solve another matrix.
template <typename T>
bool hermitian_real_diagonal(const csc_matrix<T> &a, std::vector<double> &diagonal, bool &exact) {
  const size_type n = a.nc;
  diagonal.assign(n, 0.0);
  exact = false;
  bool equal = true;
  const std::vector<T> stored = stored_diagonal(a.ref());
  for (size_type j = 0; j < n; ++j) {
    const T d = stored[j];
    if (std::abs(d - T(real_value(d))) > 1e-12 * std::abs(d)) return false;
    equal = equal && d == T(real_value(d));
    diagonal[j] = real_value(d);
  }
  for (size_type j = 0; j < n; ++j)
    if (!(diagonal[j] != 0) || !std::isfinite(diagonal[j])) return false;
  for (size_type j = 0; j < n; ++j)
    for (size_type k = a.jc[j]; k < a.jc[j + 1]; ++k) {
      const size_type i = a.ir[k];
      if (i == j) continue;
      const T mirror = stored_mirror(a.ref(), i, j);
      if (std::abs(a.pr[k] - conj_of(mirror)) > 1e-12 * std::sqrt(diagonal[i] * diagonal[j])) return false;
      equal = equal && a.pr[k] == conj_of(mirror);
    }
  exact = equal;
  return true;
}

template <typename T> double norm_of(const std::vector<T> &v) {
  double s = 0;
  for (const T &x : v) s += std::norm(x);
  return std::sqrt(s);
}

template <typename T> double max_of(const std::vector<T> &v) {
  double s = 0;
  for (const T &x : v) s = std::max(s, double(std::abs(x)));
  return s;
}

} // namespace

template <typename T> held_block<T>::held_block(csc_matrix<T> &&block) : block_(std::move(block)) {
  bool exact = false;
  const bool hermitian = hermitian_real_diagonal(block_, inverse_diagonal_, exact);
  // Whether the entry e of column j, in row i, makes a 2 x 2 principal minor not positive.
  const auto strong = [&](size_type i, size_type j, size_type e) {
    return i != j && outside_minor(block_.pr[e], std::abs(inverse_diagonal_[i]), std::abs(inverse_diagonal_[j]));
  };
  // Such a minor, or a diagonal not positive, proves the block indefinite: Cholesky would
  // only fail on it, at the price of a factorisation.
  definite_candidate_ =
      exact && std::all_of(inverse_diagonal_.begin(), inverse_diagonal_.end(), [](double d) { return d > 0; });
  for (size_type j = 0; j < block_.nc && definite_candidate_; ++j)
    for (size_type e = block_.jc[j]; e < block_.jc[j + 1] && definite_candidate_; ++e)
      definite_candidate_ = !strong(block_.ir[e], j, e);
  if (block_.nc > direct_rows && hermitian) {
    const size_type n = block_.nc;
    // The rows apart: a negative diagonal, or a coupling whose 2 x 2 minor is not positive.
    std::vector<bool> apart(n, false);
    for (size_type j = 0; j < n; ++j) {
      if (inverse_diagonal_[j] < 0) apart[j] = true;
      for (size_type e = block_.jc[j]; e < block_.jc[j + 1]; ++e)
        if (strong(block_.ir[e], j, e)) apart[block_.ir[e]] = apart[j] = true;
    }
    // And their neighbours: the Schur complement on the others is then well conditioned
    // (the seeds alone leave it out of the diagonal preconditioner's reach).
    std::vector<bool> seed(apart);
    for (size_type j = 0; j < n; ++j)
      if (seed[j])
        for (size_type e = block_.jc[j]; e < block_.jc[j + 1]; ++e) apart[block_.ir[e]] = true;
    // And the components the block holds loosely (a floating stiff phase) while they are at
    // most half its rows: beside a held mass or a penalty, a diagonal preconditioner never
    // resolves their rigid mode, and the iteration's failure would send the whole block to
    // its factors. Factorised apart, their factors are theirs alone; the rest is iterated.
    {
      const std::vector<bool> loose =
          loosely_held(n, std::vector<bool>(n, true), inverse_diagonal_, [&](size_type j, const auto &f) {
            for (size_type e = block_.jc[j]; e < block_.jc[j + 1]; ++e) f(block_.ir[e], block_.pr[e]);
          });
      if (const auto count = std::count(loose.begin(), loose.end(), true); count > 0 && 2 * size_t(count) <= size_t(n))
        for (size_type i = 0; i < n; ++i) apart[i] = apart[i] || loose[i];
    }
    std::vector<size_type> position(n, size_type(-1));
    for (size_type i = 0; i < n; ++i)
      if (apart[i]) position[i] = size_type(apart_.size()), apart_.push_back(i);
    for (size_type j : apart_)
      for (size_type e = block_.jc[j]; e < block_.jc[j + 1]; ++e)
        apart_coupled_ = apart_coupled_ || (!apart[block_.ir[e]] && std::abs(block_.pr[e]) != 0);
    // The rows apart beside the others: the CG's preconditioner leaves them out (0).
    for (size_type i = 0; i < n; ++i) inverse_diagonal_[i] = apart[i] ? 0.0 : 1.0 / inverse_diagonal_[i];
    road_ = held_block_road::iterative;
    if (apart_.empty()) return;
    if (2 * apart_.size() > size_t(n)) {  // mostly apart: not a mass beside a jump
      inverse_diagonal_.clear(), apart_.clear();
      factorise();
      return;
    }
    const size_type m = size_type(apart_.size());
    csc_matrix<T> nn;
    nn.nr = nn.nc = m;
    nn.jc.assign(size_t(m) + 1, 0);
    for (size_type p = 0; p < m; ++p) {
      const size_type j = apart_[p];
      nn.jc[p + 1] = nn.jc[p];
      for (size_type e = block_.jc[j]; e < block_.jc[j + 1]; ++e)
        if (position[block_.ir[e]] != size_type(-1)) ++nn.jc[p + 1];
    }
    nn.ir.resize(std::max<size_t>(1, nn.jc[m]));
    nn.pr.resize(nn.ir.size());
    for (size_type p = 0, q = 0; p < m; ++p) {
      const size_type j = apart_[p];
      for (size_type e = block_.jc[j]; e < block_.jc[j + 1]; ++e)
        if (position[block_.ir[e]] != size_type(-1)) nn.ir[q] = position[block_.ir[e]], nn.pr[q++] = block_.pr[e];
    }
    try {
      // The assembly's asymmetry, which the factors' one triangle leaves out, falls within
      // their test; the refinement by the block's residual takes it up.
      apart_ldl_ = std::make_unique<cholesky_factor<T>>();
      if (apart_ldl_->build_ldl_if_stable(nn.ref(), apart_backward_error)) return;
      apart_ldl_.reset();
      factor_ = std::make_unique<SuperLU_factor<T>>();
      if (factor_->build_if_nonsingular(nn, superlu_mmd_at_plus_a)) return;
    } catch (const std::bad_alloc &) {
    } catch (const lavo_error &e) {
      if (std::string(e.what()).find("ran out of memory") == std::string::npos) throw;
    }
    apart_ldl_.reset(), factor_.reset();
    inverse_diagonal_.clear(), apart_.clear();
  }
  inverse_diagonal_.clear();
  factorise();
}

template <typename T> held_block<T>::~held_block() = default;

template <typename T> void held_block<T>::solve_apart(std::vector<T> &x, const std::vector<T> &b) const {
  if (apart_ldl_)
    apart_ldl_->solve(x, b);
  else
    factor_->solve(x, b);
}

template <typename T> void held_block<T>::factorise() const {
  road_ = held_block_road::none;
  // Cholesky where the block may be definite (a stiff phase's, a penalty's): half the
  // factors of an LU and no pivoting. A pivot that is not positive (indefinite, or a
  // near-singular block that rounding tips over) leaves the block to SuperLU; factors
  // beyond memory leave it unsolved, SuperLU's being larger.
  constexpr const char *beyond_memory = "its factors do not fit in memory";
  if (definite_candidate_) {
    try {
      cholesky_ = std::make_unique<cholesky_factor<T>>();
      if (cholesky_->build_if_definite(block_.ref())) {
        road_ = held_block_road::direct;
        return;
      }
      cholesky_.reset();
    } catch (const std::bad_alloc &) {
      cholesky_.reset();
      failure_ = beyond_memory;
      return;
    }
  }
  // A block whose factors do not fit in memory (a held region of most of a large 3-D
  // model that the iteration could not solve) leaves the verdict to the diagonal weights,
  // not the solve to an error.
  failure_ = "a zero pivot";
  try {
    factor_ = std::make_unique<SuperLU_factor<T>>();
    if (factor_->build_if_nonsingular(block_.ref(), superlu_colamd)) road_ = held_block_road::direct;
  } catch (const std::bad_alloc &) {
    failure_ = beyond_memory;
  } catch (const lavo_error &e) {  // SuperLU's own memory failure; any other error goes on
    if (std::string(e.what()).find("ran out of memory") == std::string::npos) throw;
    failure_ = beyond_memory;
  }
  if (road_ == held_block_road::none)
    factor_.reset();
  else
    failure_ = "";
}

// q = S p: the block's product, or with rows apart the Schur complement's,
// S p = A_OO p - A_OP A_PP⁻¹ A_PO p (p is 0 on the rows apart, where q holds A_PO p).
template <typename T> void held_block<T>::apply(std::vector<T> &q, const std::vector<T> &p) const {
  const size_type n = block_.nc;
  std::fill(q.begin(), q.end(), T(0));
  for (size_type j = 0; j < n; ++j)
    for (size_type e = block_.jc[j]; e < block_.jc[j + 1]; ++e) q[block_.ir[e]] += block_.pr[e] * p[j];
  // Rows apart that nothing else touches (loose components alone) leave S = A_OO, and q
  // zero on them.
  if (apart_.empty() || !apart_coupled_) return;
  const size_type m = size_type(apart_.size());
  tn_.resize(m), sn_.resize(m);
  for (size_type a = 0; a < m; ++a) tn_[a] = q[apart_[a]];
  solve_apart(sn_, tn_);
  for (size_type a = 0; a < m; ++a) {
    const size_type j = apart_[a];
    for (size_type e = block_.jc[j]; e < block_.jc[j + 1]; ++e)
      if (inverse_diagonal_[block_.ir[e]] != 0) q[block_.ir[e]] -= block_.pr[e] * sn_[a];
  }
  for (size_type i : apart_) q[i] = T(0);
}

namespace {

// Whether an iteration whose best residual is `best` after k steps, `window_start` a
// window ago, may still reach target within the iteration limit; read at the end of each
// window only.
bool may_reach(int k, double best, double &window_start, double target) {
  if (k % progress_window != 0) return true;
  const double reach = std::pow(best / window_start, double(iteration_limit - k) / progress_window);
  window_start = best;
  return best * reach <= target;
}

} // namespace

// Conjugate gradients preconditioned by the inverse diagonal, from x = 0. Beside rows apart,
// the Schur complement need not be definite (A_PP may miss a direction of the block's
// negative inertia): CG meets a direction that is not positive, or wanders, and minimal
// residuals take over from then on (`indefinite_`).
template <typename T> bool held_block<T>::iterate(std::vector<T> &x, const std::vector<T> &b, double tolerance) const {
  if (indefinite_) return minimal_residual(x, b, tolerance);
  if (conjugate_gradients(x, b, tolerance)) return true;
  if (apart_.empty()) return false;
  indefinite_ = true;
  return minimal_residual(x, b, tolerance);
}

template <typename T> bool held_block<T>::conjugate_gradients(std::vector<T> &x, const std::vector<T> &b, double tolerance) const {
  const size_type n = block_.nc;
  x.assign(n, T(0));
  const double bnorm = norm_of(b);
  if (bnorm == 0) return true;
  r_ = b;
  z_.resize(n), p_.resize(n), q_.resize(n);
  for (size_type i = 0; i < n; ++i) z_[i] = r_[i] * inverse_diagonal_[i];
  p_ = z_;
  T rho(0);
  for (size_type i = 0; i < n; ++i) rho += conj_of(z_[i]) * r_[i];
  const double target = tolerance * bnorm;
  double best = bnorm, window_start = bnorm;
  for (int k = 1; k <= iteration_limit; ++k) {
    apply(q_, p_);
    T pq(0);
    for (size_type i = 0; i < n; ++i) pq += conj_of(p_[i]) * q_[i];
    if (!(real_value(pq) > 0)) return false;  // not positive definite along p
    const T alpha = rho / pq;
    for (size_type i = 0; i < n; ++i) x[i] += alpha * p_[i], r_[i] -= alpha * q_[i];
    const double res = norm_of(r_);
    if (!std::isfinite(res)) return false;
    best = std::min(best, res);
    if (res <= target) return true;
    if (!may_reach(k, best, window_start, target)) return false;
    for (size_type i = 0; i < n; ++i) z_[i] = r_[i] * inverse_diagonal_[i];
    T rho_next(0);
    for (size_type i = 0; i < n; ++i) rho_next += conj_of(z_[i]) * r_[i];
    const T beta = rho_next / rho;
    rho = rho_next;
    for (size_type i = 0; i < n; ++i) p_[i] = z_[i] + beta * p_[i];
  }
  return false;
}

// Minimal residuals (MINRES) preconditioned by the absolute inverse diagonal, from x = 0:
// the Schur complement when it proved not definite. Its measure is the residual in the
// preconditioner's norm, relative to b's.
template <typename T> bool held_block<T>::minimal_residual(std::vector<T> &x, const std::vector<T> &b, double tolerance) const {
  const size_type n = block_.nc;
  x.assign(n, T(0));
  std::vector<T> &v = r_, &z = z_, &q = q_, &w = p_;
  v_old_.assign(n, T(0)), w_old_.assign(n, T(0)), w.assign(n, T(0));
  v = b;
  z.resize(n), q.resize(n);
  const auto precondition = [&] {
    for (size_type i = 0; i < n; ++i) z[i] = v[i] * std::abs(inverse_diagonal_[i]);
  };
  const auto dot = [&](const std::vector<T> &a, const std::vector<T> &c) {
    T s(0);
    for (size_type i = 0; i < n; ++i) s += conj_of(a[i]) * c[i];
    return real_value(s);
  };
  precondition();
  double gamma = std::sqrt(std::max(0.0, dot(z, v))), gamma_old = 1;
  if (gamma == 0) return true;
  const double target = tolerance * gamma;
  double eta = gamma, c = 1, c_old = 1, s = 0, s_old = 0;
  double best = gamma, window_start = gamma;
  for (int k = 1; k <= iteration_limit; ++k) {
    for (size_type i = 0; i < n; ++i) z[i] /= gamma;
    apply(q, z);
    const double delta = dot(z, q);
    // v_next = q - (delta / gamma) v - (gamma / gamma_old) v_old, kept in v_old.
    for (size_type i = 0; i < n; ++i) {
      const T next = q[i] - (delta / gamma) * v[i] - (gamma / gamma_old) * v_old_[i];
      v_old_[i] = v[i], v[i] = next;
    }
    // z (the normalised direction) is still needed for w: w_next from z before z is remade.
    const double a3 = s_old * gamma;
    const double a0 = c * delta - c_old * s * gamma, a2 = s * delta + c_old * c * gamma;
    double gamma_next = 0;
    {
      double zz = 0;
      for (size_type i = 0; i < n; ++i) zz += real_value(conj_of(v[i] * std::abs(inverse_diagonal_[i])) * v[i]);
      gamma_next = std::sqrt(std::max(0.0, zz));
    }
    const double a1 = std::hypot(a0, gamma_next);
    if (!(a1 > 0) || !std::isfinite(a1)) return false;
    const double c_next = a0 / a1, s_next = gamma_next / a1;
    for (size_type i = 0; i < n; ++i) {
      const T wn = (z[i] - a3 * w_old_[i] - a2 * w[i]) / a1;
      w_old_[i] = w[i], w[i] = wn;
      x[i] += (c_next * eta) * wn;
    }
    eta = -s_next * eta;
    c_old = c, c = c_next, s_old = s, s = s_next;
    gamma_old = gamma, gamma = gamma_next;
    const double res = std::abs(eta);
    if (!std::isfinite(res)) return false;
    best = std::min(best, res);
    if (res <= target || gamma == 0) return true;
    if (!may_reach(k, best, window_start, target)) return false;
    precondition();
  }
  return false;
}

template <typename T> bool held_block<T>::step(std::vector<T> &d, const std::vector<T> &c, double tolerance) const {
  if (road_ != held_block_road::iterative) {
    if (cholesky_)
      cholesky_->solve(d, c);
    else
      factor_->solve(d, c);
    return true;
  }
  if (apart_.empty()) return iterate(d, c, tolerance);
  // The rows apart eliminated: conjugate gradients on the others' Schur complement
  // S = A_OO - A_OP A_PP⁻¹ A_PO, which is definite where A_PP takes every direction of the
  // block that is not (a sweep between both sides, a stationary iteration, gains only about
  // a half per step beside a jump of 1e12); then d_P = A_PP⁻¹ (c_P - A_PO d_O).
  const size_type m = size_type(apart_.size());
  cn_.resize(m), dn_.resize(m);
  for (size_type p = 0; p < m; ++p) cn_[p] = c[apart_[p]];
  solve_apart(dn_, cn_);
  cp_ = c;
  for (size_type p = 0; p < m; ++p) {
    const size_type j = apart_[p];
    cp_[j] = T(0);
    for (size_type e = block_.jc[j]; e < block_.jc[j + 1]; ++e)
      if (inverse_diagonal_[block_.ir[e]] != 0) cp_[block_.ir[e]] -= block_.pr[e] * dn_[p];
  }
  if (!iterate(d, cp_, tolerance)) return false;
  if (!apart_coupled_) {  // d_P = A_PP⁻¹ c_P already
    for (size_type p = 0; p < m; ++p) d[apart_[p]] = dn_[p];
    return true;
  }
  // A_PO = A_OP^H: the block is Hermitian to the rounding of its assembly, which the
  // refinement by the exact residual takes up.
  for (size_type p = 0; p < m; ++p) {
    const size_type j = apart_[p];
    cn_[p] = c[j];
    for (size_type e = block_.jc[j]; e < block_.jc[j + 1]; ++e)
      if (inverse_diagonal_[block_.ir[e]] != 0) cn_[p] -= conj_of(block_.pr[e]) * d[block_.ir[e]];
  }
  solve_apart(dn_, cn_);
  for (size_type p = 0; p < m; ++p) d[apart_[p]] = dn_[p];
  return true;
}

template <typename T>
bool held_block<T>::solve(std::vector<T> &y, const std::vector<T> &v, const near_enough &enough) const {
  const size_type n = block_.nc;
  LAVO_ASSERT_THROW(v.size() == n, "dimensions mismatch");
  std::vector<T> c(v), d(n);
  for (;;) {
    if (road_ == held_block_road::none) return false;
    y.assign(n, T(0));
    c = v;
    double previous = HUGE_VAL;
    bool failed = false;
    for (int s = 0; s < max_steps; ++s) {
      if (!step(d, c, !enough ? inner_tolerance : s == 0 ? first_tolerance : corrected_tolerance)) {
        failed = true;
        break;
      }
      for (size_type i = 0; i < n; ++i) y[i] += d[i];
      const double correction = max_of(d), size = max_of(y);
      // A correction at the rounding of y: y is as exact as double holds it.
      if (correction <= 4 * std::numeric_limits<double>::epsilon() * size) return true;
      if (s > 0 && enough && enough(y, d)) return true;
      if (!(correction <= 0.5 * previous)) {
        // A direct solve that no longer gains has reached its accuracy; an iteration that
        // does not is handed to the factors.
        if (road_ == held_block_road::direct) return true;
        failed = true;
        break;
      }
      previous = correction;
      exact_residual(block_, y, v, c);
    }
    if (!failed) return true;  // the steps allowed are spent: the best this road does
    if (road_ == held_block_road::direct) return true;
    factorise();
  }
}

template <typename T> bool held_block<T>::step_solve(std::vector<T> &y, const std::vector<T> &v) const {
  LAVO_ASSERT_THROW(v.size() == block_.nc, "dimensions mismatch");
  for (;;) {
    if (road_ == held_block_road::none) return false;
    y.resize(block_.nc);
    if (step(y, v, inner_tolerance)) return true;
    factorise();
  }
}

template class held_block<double>;
template class held_block<std::complex<double>>;

} // namespace lavo
