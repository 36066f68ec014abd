#include "lavo/velmor_superlu_road.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "lavo/lavo_stored_entries.h"
#include "lavo/velmor_superlu_ordering.h"

namespace lavo {

namespace {

// Every stored (i, j) has a stored (j, i): the row indices of each column are sorted.
template <typename T> bool structurally_symmetric(const csc_matrix_ref<T> &a) {
  const size_type *jc = a.jc, *ir = a.ir;
  for (size_type j = 0; j < a.ncols(); ++j)
    for (size_type p = jc[j]; p < jc[j + 1]; ++p) {
      const size_type i = ir[p];
      if (i == j) continue;
      if (!std::binary_search(ir + jc[i], ir + jc[i + 1], j)) return false;
    }
  return true;
}

// The columns without a nonzero diagonal entry (the multipliers of a saddle-point system).
template <typename T> std::vector<bool> zero_diagonals(const csc_matrix_ref<T> &a) {
  const std::vector<T> diagonal = stored_diagonal(a);
  std::vector<bool> zero(a.ncols(), false);
  for (size_type j = 0; j < a.ncols(); ++j) zero[j] = diagonal[j] == T(0);
  return zero;
}

// The zero-diagonal columns of a structurally symmetric pattern, when it suits the symmetric
// mode: each of them but √n at most is joined to a column with a diagonal (rule 3).
template <typename T> bool multipliers_of(const csc_matrix_ref<T> &a, std::vector<size_type> &multipliers) {
  const size_type n = a.ncols(), *jc = a.jc, *ir = a.ir, most = size_type(std::sqrt(double(n)));
  const std::vector<bool> zero = zero_diagonals(a);
  multipliers.clear();
  size_type lone = 0;
  for (size_type j = 0; j < n; ++j) {
    if (!zero[j]) continue;
    multipliers.push_back(j);
    bool joined = false;
    for (size_type p = jc[j]; p < jc[j + 1] && !joined; ++p) joined = !zero[ir[p]];
    if (!joined && ++lone > most) return false;
  }
  return true;
}

// Whether AᵀA, which SuperLU's minimum degree on it forms, may hold more entries than its
// int counts (Σ over the rows of their entries squared bounds them): SuperLU then fails to
// allocate it and ends the process, as one dense row of 46341 entries makes it do. COLAMD
// orders AᵀA without forming it, and sets such rows aside.
template <typename T> bool ata_may_overflow(const csc_matrix_ref<T> &a) {
  std::vector<std::uint64_t> row(a.nrows(), 0);
  for (size_type p = a.jc[0]; p < a.jc[a.ncols()]; ++p) ++row[a.ir[p]];
  std::uint64_t pairs = 0;
  for (std::uint64_t r : row)
    if ((pairs += r * r) > std::uint64_t(INT_MAX)) return true;
  return false;
}

// The panel width of the factorisation. Its work arrays take about 16 bytes per row and
// panel column, all of them written. In the plane the supernodes are small, so that wider
// panels buy no speed while their memory and page faults are sure: the width shrinks to fit
// a fixed budget, down to 2 columns (a single one is slower). The graphs of volumes have
// wide separators, hence wide supernodes, and factors tens of times the size of the panels:
// they keep SuperLU's width. The rule held best, or within the spread, on two machine kinds.
int panel_width_of(size_type n, bool volume, int own) {
  if (volume) return own;
  const double budget = 12.0 * 1024 * 1024, bytes_per_column = 16.0 * double(std::max<size_type>(n, 1));
  return int(std::clamp(budget / bytes_per_column, 2.0, double(std::max(own, 2))));
}


// The first guess of the factors' size, in entries of the matrix, for the systems ordered
// as volumes: P1 cubes of 118000 unknowns fill 40 times their matrix in each block of the
// factors, and the ratio grows with the cube's side (velmor_superlu_memory.cc).
const int volume_fill_ratio = 100;

// A multiplier's row gathers, as the unknowns it couples are eliminated, their couplings to
// the unknowns after them: on a separator, its Schur complement holds the sums of its
// coefficients over the parts below, weighed by the shares of the separator they reach
// (less than one in total on a diagonally dominant block), and outweighs the separator's
// diagonals once those sums exceed them, though the coefficients do not: the row of a mean
// then takes a pivot in the middle of the factors and fills every column after it. Scaled so
// that its coefficients add up to no more than the smallest diagonal of its unknowns, a row
// does not outweigh them on a diagonally dominant block (by a power of two: the scaling is
// exact, and the solves scale the right-hand side alike, as for the equilibration). Its
// pivot, in the block at the end, is taken from whichever row is largest there.
template <typename T>
std::vector<double> row_scales(const csc_matrix_ref<T> &a, const T *values, const std::vector<size_type> &multipliers) {
  const size_type n = a.ncols(), *jc = a.jc, *ir = a.ir, count = size_type(multipliers.size());
  const size_type none = size_type(-1);
  std::vector<size_type> index(n, none);
  for (size_type k = 0; k < count; ++k) index[multipliers[k]] = k;
  std::vector<double> sum(count, 0.0), least(count, HUGE_VAL);
  for (size_type j = 0; j < n; ++j) {
    if (index[j] != none) continue;
    const size_type d = stored_position(a, j, j);
    const double diagonal = d != none ? std::abs(values[d]) : 0.0;
    for (size_type p = jc[j]; p < jc[j + 1]; ++p)
      if (const size_type k = index[ir[p]]; k != none) {
        sum[k] += std::abs(values[p]);
        least[k] = std::min(least[k], diagonal);
      }
  }
  std::vector<double> scale;
  for (size_type k = 0; k < count; ++k)
    if (sum[k] > least[k] && least[k] > 0) {
      if (scale.empty()) scale.assign(count, 1.0);
      int e = 0;
      std::frexp(least[k] / sum[k], &e);
      scale[k] = std::ldexp(1.0, e - 1);
    }
  return scale;
}


// Whether a real matrix of structurally symmetric pattern may be positive definite, by what
// O(nnz) can tell: symmetric values, every diagonal positive, and every stored pair within
// its 2×2 principal minor (a_ij² < a_ii a_jj), which a definite matrix meets and many an
// indefinite one does not (a saddle point's small diagonals beside its couplings); and
// whether its diagonals spread over definite_trial_spread at least, or every row is
// diagonally dominant (rule 8).
bool may_be_definite(const csc_matrix_ref<double> &a) {
  const size_type n = a.ncols(), *jc = a.jc, *ir = a.ir;
  const double *pr = a.pr;
  const std::vector<double> diagonal = stored_diagonal(a);
  double least = HUGE_VAL, largest = 0;
  for (size_type j = 0; j < n; ++j) {
    if (!(diagonal[j] > 0)) return false;
    least = std::min(least, diagonal[j]);
    largest = std::max(largest, diagonal[j]);
  }
  bool dominant = true;
  for (size_type j = 0; j < n && dominant; ++j) {
    double off = 0;
    for (size_type p = jc[j]; p < jc[j + 1]; ++p)
      if (ir[p] != j) off += std::abs(pr[p]);
    dominant = off <= diagonal[j] * (1 + dominance_slack);
  }
  if (!dominant && !(largest >= definite_trial_spread * least)) return false;
  for (size_type j = 0; j < n; ++j)
    for (size_type p = jc[j]; p < jc[j + 1]; ++p) {
      const size_type i = ir[p];
      if (i <= j) continue;
      // A NaN fails the first test, which the second would not catch.
      if (stored_mirror(a, i, j) != pr[p]) return false;
      if (outside_minor(pr[p], diagonal[i], diagonal[j])) return false;
    }
  return true;
}
bool may_be_definite(const csc_matrix_ref<std::complex<double>> &) { return false; }

template <typename T> superlu_road road_of(const csc_matrix_ref<T> &a, int permc_spec) {
  superlu_road road;
  switch (permc_spec) {
  case superlu_mmd_ata:
  case superlu_mmd_at_plus_a:
  case superlu_colamd: road.superlu_ordering = permc_spec; break;
  default: road.superlu_ordering = superlu_natural; break;
  }
  if (road.superlu_ordering == superlu_natural) return road;
  if (structurally_symmetric(a) && multipliers_of(a, road.multipliers)) {
    road.symmetric_mode = true;
    road.order = a.ncols() >= dissection_size ? superlu_column_order::dissection : superlu_column_order::minimum_degree;
    if (!road.multipliers.empty())
      road.pivot_threshold = multiplier_pivot_threshold;
    else if (may_be_definite(a)) {
      // Lanczos reads the symmetric values of a real matrix: only such may be definite.
      if constexpr (std::is_same<T, double>::value) road.shown_indefinite = shown_indefinite(a, definite_test_steps);
      if (!road.shown_indefinite) road.definite_trial = true, road.pivot_threshold = 0.0;
    }
    return road;
  }
  road.multipliers.clear();
  if (road.superlu_ordering == superlu_mmd_ata && ata_may_overflow(a)) road.superlu_ordering = superlu_colamd;
  return road;
}

// The costs of the blocks' road against the whole factorisation's, in the time of one of the
// whole factorisation's multiplications (its work as cholesky_factor_count counts it):
// a solve of A's factors on a block of right-hand sides costs schur_solve_cost per entry
// of the factors and column, LAPACK's dense LU of Σ schur_dense_cost per multiplication.
// Both rates were measured on one core of one machine; where they differ the
// choice moves, not the answers: both roads refine to the same backward error.
const double schur_solve_cost = 4.0, schur_dense_cost = 0.1;

// Whether k spread multipliers could make the blocks cheaper at all on a matrix of nnz
// entries: their road saves at most the dense block's work at the end of the whole
// factorisation (k³/3 multiplications) less its own (the same, dense), and costs at least
// the solves of A on the k columns, two passes over factors of no fewer entries than half
// the matrix.
bool schur_may_pay(size_type k, size_type nnz) {
  const double kk = double(k);
  return (1 - schur_dense_cost) * kk * kk * kk / 3 > schur_solve_cost * kk * double(nnz);
}

} // namespace

std::vector<size_type> spread_schur_columns(const csc_matrix_ref<double> &a, int permc_spec, superlu_order *whole_order) {
  if (whole_order) whole_order->perm_c.clear();
  const size_type n = a.ncols(), nnz = a.nnz();
  if (n == 0 || a.nrows() != n) return {};
  {
    const std::vector<bool> zero = zero_diagonals(a);
    if (!schur_may_pay(size_type(std::count(zero.begin(), zero.end(), true)), nnz)) return {};
  }
  const superlu_road road = choose_superlu_road(a, permc_spec);
  if (!road.symmetric_mode || road.multipliers.empty()) return {};
  std::vector<size_type> spread = spread_multipliers(n, a.jc, a.ir, road.multipliers);
  const size_type k = size_type(spread.size());
  if (k == n || !schur_may_pay(k, nnz)) return {};
  // The sparse orders' least work, as the whole factorisation would order.
  std::vector<int> perm(n);
  const bool volume = nested_dissection(n, a.jc, a.ir, perm.data(), road.multipliers,
                                        road.order == superlu_column_order::dissection) > n / 2;
  const double whole = cholesky_factor_count(n, a.jc, a.ir, perm.data()).work;
  if (whole_order) whole_order->perm_c = perm, whole_order->volume = volume;
  // A's pattern in the whole's order without the spread multipliers: the order of least work
  // numbers them last when they are many, and then it is one of A's own orders; otherwise
  // the count is above what A's factorisation will order, and the blocks lose no case they
  // would win by much. A's own ordering is left to its factorisation.
  const size_type none = size_type(-1);
  std::vector<size_type> place(n, none);
  for (size_type s : spread) place[s] = n;
  size_type na = 0;
  for (size_type j = 0; j < n; ++j)
    if (place[j] == none) place[j] = na++;
  std::vector<size_type> jc(1, 0), ir;
  jc.reserve(na + 1);
  ir.reserve(nnz);
  for (size_type j = 0; j < n; ++j) {
    if (place[j] == n) continue;
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p)
      if (place[a.ir[p]] != n) ir.push_back(place[a.ir[p]]);
    jc.push_back(size_type(ir.size()));
  }
  // The whole's positions, those of the spread multipliers taken out.
  std::vector<size_type> by_position(n, none);
  for (size_type j = 0; j < n; ++j) by_position[size_type(perm[j])] = j;
  std::vector<int> order(na);
  size_type next = 0;
  for (size_type q = 0; q < n; ++q)
    if (place[by_position[q]] != n) order[place[by_position[q]]] = int(next++);
  perm.swap(order);
  const double kk = double(k), dense = schur_dense_cost * kk * kk * kk / 3;
  const cholesky_count block = cholesky_factor_count(na, jc.data(), ir.data(), perm.data(), whole);
  const double schur = block.work + schur_solve_cost * 2 * kk * block.entries + dense;
  if (!(schur < whole)) spread.clear();
  return spread;
}

// Lanczos on S A S, S = diag(a)^-1/2, of a's inertia (Sylvester) and of unit diagonal, from
// the vector of ones (in a's unknowns, small where a diagonal is large: a penalised
// boundary's): the tridiagonal T of the steps has an eigenvalue below -definite_test_margin
// times S A S's largest row sum, which its LDLᵀ pivots count (Sturm), once a step proves it.
// Lanczos' Ritz values, rounded, stay within the spectrum but for a few ulps of the norm
// times a power of the steps: a definite matrix, singular ones included, never passes.
bool shown_indefinite(const csc_matrix_ref<double> &a, int steps) {
  const size_type n = a.ncols(), *jc = a.jc, *ir = a.ir;
  const double *pr = a.pr;
  const std::vector<double> diagonal = stored_diagonal(a);
  std::vector<double> s(n), v(n, 1.0 / std::sqrt(double(n))), previous(n, 0.0), w(n);
  for (size_type j = 0; j < n; ++j) s[j] = 1 / std::sqrt(diagonal[j]);
  double norm = 0;
  for (size_type j = 0; j < n; ++j) {
    double row = 0;  // column j's, a's row j by symmetry
    for (size_type p = jc[j]; p < jc[j + 1]; ++p) row += std::abs(pr[p]) * s[ir[p]];
    norm = std::max(norm, row * s[j]);
  }
  const double margin = definite_test_margin * norm;
  double beta = 0, pivot = 1;
  for (int step = 0; step < steps; ++step) {
    std::fill(w.begin(), w.end(), 0.0);
    for (size_type j = 0; j < n; ++j) {
      const double x = s[j] * v[j];
      for (size_type p = jc[j]; p < jc[j + 1]; ++p) w[ir[p]] += pr[p] * x;
    }
    double alpha = 0;
    for (size_type i = 0; i < n; ++i) w[i] *= s[i], alpha += w[i] * v[i];
    // T + margin I's next pivot; a zero one moved by a rounding's worth.
    pivot = alpha + margin - (step > 0 ? beta * beta / pivot : 0.0);
    if (pivot < 0) return true;
    if (pivot == 0) pivot = 1e-300;
    double next = 0;
    for (size_type i = 0; i < n; ++i) {
      w[i] -= alpha * v[i] + beta * previous[i];
      next += w[i] * w[i];
    }
    beta = std::sqrt(next);
    if (!(beta > margin)) return false;  // an invariant subspace, all of it seen
    for (size_type i = 0; i < n; ++i) previous[i] = v[i], v[i] = w[i] / beta;
  }
  return false;
}

superlu_road choose_superlu_road(const csc_matrix_ref<double> &a, int permc_spec) { return road_of(a, permc_spec); }
superlu_road choose_superlu_road(const csc_matrix_ref<std::complex<double>> &a, int permc_spec) {
  return road_of(a, permc_spec);
}

int superlu_panel_width(size_type n, bool volume, int own) { return panel_width_of(n, volume, own); }
int superlu_first_fill_ratio(bool volume, int own) { return volume ? std::max(own, volume_fill_ratio) : own; }

std::vector<double> multiplier_row_scales(const csc_matrix_ref<double> &a, const double *values,
                                          const std::vector<size_type> &multipliers) {
  return row_scales(a, values, multipliers);
}
std::vector<double> multiplier_row_scales(const csc_matrix_ref<std::complex<double>> &a,
                                          const std::complex<double> *values, const std::vector<size_type> &multipliers) {
  return row_scales(a, values, multipliers);
}

} // namespace lavo
