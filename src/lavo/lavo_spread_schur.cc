#include "lavo/lavo_spread_schur.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/core_error.h"
#include "core/lavo_out_of_memory.h"
#include "lavo/lavo_condition_estimate.h"
#include "lavo/lavo_dependent_constraints.h"
#include "lavo/lavo_refinement.h"
#include "lavo/velmor_superlu_interrupt.h"

// LAPACK's dense LU and its solve (OpenBLAS ships them).
extern "C" {
void dgetrf_(const int *m, const int *n, double *a, const int *lda, int *ipiv, int *info);
void dgecon_(const char *norm, const int *n, const double *a, const int *lda, const double *anorm, double *rcond,
             double *work, int *iwork, int *info);
void dgetrs_(const char *trans, const int *n, const int *nrhs, const double *a, const int *lda, const int *ipiv,
             double *b, const int *ldb, int *info);
}

namespace lavo {

namespace {

// Columns of B solved by A at once: the block's room (n·64 values) stays far below A's
// factors, and the supernodes' solves on 64 columns run at their dense kernels' rate.
const size_type schur_block_columns = 64;

const size_type none = size_type(-1);

} // namespace

bool spread_schur_factor::build(const csc_matrix_ref<double> &a, int permc_spec, double &rcond,
                                superlu_order *whole) {
  rcond = 0;
  const std::vector<size_type> spread = spread_schur_columns(a, permc_spec, whole);
  return !spread.empty() && build_apart(a, spread, permc_spec, rcond);
}

bool spread_schur_factor::build_apart(const csc_matrix_ref<double> &a, const std::vector<size_type> &spread,
                                      int permc_spec, double &rcond) {
  rcond = 0;
  a_.reset();
  const size_type n = a.ncols();
  spread_ = spread;
  if (spread_.empty() || a.nrows() != n) return false;
  const size_type k = size_type(spread_.size());
  // Each column's place in its block.
  std::vector<size_type> in_rest(n, none), in_spread(n, none);
  for (size_type s = 0; s < k; ++s) in_spread[spread_[s]] = s;
  rest_.clear();
  for (size_type j = 0; j < n; ++j)
    if (in_spread[j] == none) in_rest[j] = size_type(rest_.size()), rest_.push_back(j);
  const size_type na = size_type(rest_.size());
  // The blocks, counted then filled; D is dense (it is Σ's start).
  csc_matrix<double> ab;
  ab.nr = ab.nc = na;
  b_.nr = na, b_.nc = k;
  c_.nr = k, c_.nc = na;
  ab.jc.assign(std::size_t(na) + 1, 0);
  b_.jc.assign(std::size_t(k) + 1, 0);
  c_.jc.assign(std::size_t(na) + 1, 0);
  for (size_type j = 0; j < n; ++j)
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) {
      const size_type i = a.ir[p];
      if (in_rest[j] != none)
        ++(in_rest[i] != none ? ab.jc : c_.jc)[in_rest[j] + 1];
      else if (in_rest[i] != none)
        ++b_.jc[in_spread[j] + 1];
    }
  for (csc_matrix<double> *m : {&ab, &b_, &c_}) {
    for (size_type j = 0; j < m->nc; ++j) m->jc[j + 1] += m->jc[j];
    m->ir.resize(m->jc[m->nc]);
    m->pr.resize(m->jc[m->nc]);
  }
  naming_allocation("the dense Schur complement of " + std::to_string(k) + " spread multipliers (" +
                        std::to_string(k) + " x " + std::to_string(k) + " values) of a system of " +
                        std::to_string(n) + " unknowns",
                    [&] { sigma_.assign(std::size_t(k) * k, 0.0); });
  {
    std::vector<size_type> next_a(ab.jc.begin(), ab.jc.end() - 1), next_b(b_.jc.begin(), b_.jc.end() - 1),
        next_c(c_.jc.begin(), c_.jc.end() - 1);
    for (size_type j = 0; j < n; ++j)
      for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) {
        const size_type i = a.ir[p];
        const double v = a.pr[p];
        if (in_rest[j] != none && in_rest[i] != none) {
          const size_type q = next_a[in_rest[j]]++;
          ab.ir[q] = in_rest[i], ab.pr[q] = v;
        } else if (in_rest[j] != none) {
          const size_type q = next_c[in_rest[j]]++;
          c_.ir[q] = in_spread[i], c_.pr[q] = v;
        } else if (in_rest[i] != none) {
          const size_type q = next_b[in_spread[j]]++;
          b_.ir[q] = in_rest[i], b_.pr[q] = v;
        } else {
          sigma_[std::size_t(in_spread[j]) * k + in_spread[i]] = v;
        }
      }
  }
  // A on SuperLU's road, regular on its own: its condition bounds the error of Σ.
  double rcond_a = 0;
  a_.reset(new SuperLU_factor<double>);
  if (na == 0 || !a_->build_if_regular(ab, permc_spec, rcond_a) || !(rcond_a >= schur_block_rcond)) {
    a_.reset();
    return false;
  }
  ab = csc_matrix<double>();
  // Σ = D − C A⁻¹ B, a block of B's columns at a time.
  std::vector<double> w;
  for (size_type first = 0; first < k; first += schur_block_columns) {
    // The solves take longer than A's factorisation: the interruption is polled between blocks.
    LAVO_ASSERT_THROW(!handle_velmor_callback(), "SuperLU was cancelled.");
    const size_type count = std::min(schur_block_columns, k - first);
    w.assign(std::size_t(na) * count, 0.0);
    for (size_type s = 0; s < count; ++s)
      for (size_type p = b_.jc[first + s]; p < b_.jc[first + s + 1]; ++p) w[std::size_t(s) * na + b_.ir[p]] = b_.pr[p];
    a_->solve_block(w.data(), count);
    for (size_type s = 0; s < count; ++s) {
      double *column = sigma_.data() + std::size_t(first + s) * k;
      const double *ws = w.data() + std::size_t(s) * na;
      for (size_type j = 0; j < na; ++j)
        if (const double wj = ws[j]; wj != 0)
          for (size_type p = c_.jc[j]; p < c_.jc[j + 1]; ++p) column[c_.ir[p]] -= c_.pr[p] * wj;
    }
  }
  const int order = int(k);
  int info = 0;
  pivots_.assign(k, 0);
  double sigma_norm = 0;
  for (size_type s = 0; s < k; ++s) {
    double column = 0;
    for (size_type i = 0; i < k; ++i) column += std::abs(sigma_[std::size_t(s) * k + i]);
    sigma_norm = std::max(sigma_norm, column);
  }
  dgetrf_(&order, &order, sigma_.data(), &order, pivots_.data(), &info);
  // Σ's own condition, with A regular, tells the multipliers' rows dependent (a mean copied,
  // or the sum of two others), which its LU cannot solve: the whole factorisation gives the
  // verdict then (lavo_dependent_constraints.h), as it does on a system near singular.
  double rcond_sigma = 0;
  if (info == 0) {
    std::vector<double> work(4 * std::size_t(k));
    std::vector<int> iwork(k);
    dgecon_("1", &order, sigma_.data(), &order, &sigma_norm, &rcond_sigma, work.data(), iwork.data(), &info);
  }
  if (info == 0 && rcond_sigma >= std::numeric_limits<double>::epsilon()) {
    m_.init_from_csc_ref(a);
    const double condition = condition_estimate(a, [&](const std::vector<double> &c, std::vector<double> &z,
                                                       bool transposed) { block_solve(c, z, transposed); });
    rcond = condition > 0 ? 1.0 / condition : 0.0;
    if (rcond >= dependent_rcond) return true;
  }
  rcond = 0;
  a_.reset();
  std::vector<double>().swap(sigma_);
  m_ = b_ = c_ = csc_matrix<double>();
  return false;
}

void spread_schur_factor::block_solve(const std::vector<double> &b, std::vector<double> &x, bool transposed) const {
  const size_type na = size_type(rest_.size()), k = size_type(spread_.size());
  const int trans = transposed ? 1 : 0;
  // y = A⁻¹ b_A (A⁻ᵀ b_A), t: the spread rows' right-hand side.
  std::vector<double> y(na), t(k);
  for (size_type j = 0; j < na; ++j) y[j] = b[rest_[j]];
  for (size_type s = 0; s < k; ++s) t[s] = b[spread_[s]];
  a_->solve_block(y.data(), 1, trans);
  if (!transposed) {
    // t = b_S − C y
    for (size_type j = 0; j < na; ++j)
      for (size_type p = c_.jc[j]; p < c_.jc[j + 1]; ++p) t[c_.ir[p]] -= c_.pr[p] * y[j];
  } else {
    // t = c_S − Bᵀ z
    for (size_type s = 0; s < k; ++s)
      for (size_type p = b_.jc[s]; p < b_.jc[s + 1]; ++p) t[s] -= b_.pr[p] * y[b_.ir[p]];
  }
  const int order = int(k), one = 1;
  int info = 0;
  dgetrs_(transposed ? "T" : "N", &order, &one, sigma_.data(), &order, pivots_.data(), t.data(), &order, &info);
  // u = B x_S (plain) or Cᵀ y_S (transposed), then y − A⁻¹ u.
  std::vector<double> u(na, 0.0);
  if (!transposed) {
    for (size_type s = 0; s < k; ++s)
      for (size_type p = b_.jc[s]; p < b_.jc[s + 1]; ++p) u[b_.ir[p]] += b_.pr[p] * t[s];
  } else {
    for (size_type j = 0; j < na; ++j)
      for (size_type p = c_.jc[j]; p < c_.jc[j + 1]; ++p) u[j] += c_.pr[p] * t[c_.ir[p]];
  }
  a_->solve_block(u.data(), 1, trans);
  x.resize(b.size());
  for (size_type j = 0; j < na; ++j) x[rest_[j]] = y[j] - u[j];
  for (size_type s = 0; s < k; ++s) x[spread_[s]] = t[s];
}

double spread_schur_factor::solve(const double *b, double *x, bool transposed) const {
  const size_type n = size();
  const std::vector<double> rhs(b, b + n);
  std::vector<double> y, r, terms;
  block_solve(rhs, y, transposed);
  auto residual = [&](const std::vector<double> &z, std::vector<double> &rz) {
    return residual_backward_error(m_, z, rhs, rz, terms, transposed);
  };
  const double berr = refine(y, r, residual(y, r), residual,
                             [&](const std::vector<double> &rz, std::vector<double> &dz) { block_solve(rz, dz, transposed); });
  std::copy(y.begin(), y.end(), x);
  return berr;
}

float spread_schur_factor::memsize() const {
  const auto bytes = [](const csc_matrix<double> &m) {
    return float(m.pr.size() * sizeof(double) + (m.ir.size() + m.jc.size()) * sizeof(size_type));
  };
  return a_->memsize() + float(sigma_.size() * sizeof(double)) + bytes(m_) + bytes(b_) + bytes(c_);
}

double spread_schur_factor::factor_entries() const { return a_->factor_entries() + double(sigma_.size()); }

} // namespace lavo
