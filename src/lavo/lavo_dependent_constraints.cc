#include "lavo/lavo_dependent_constraints.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <new>
#include <sstream>
#include <type_traits>
#include <utility>

#include <suitesparse/SuiteSparseQR.hpp>
#include <suitesparse/ccolamd.h>
#include <suitesparse/cholmod.h>

#include "lavo/lavo_multiplier_columns.h"

namespace lavo {

namespace {

template <typename T> using line_entries = std::vector<std::pair<size_type, T>>;

// The live columns that a QR leaves are taken as they are when their smallest singular value
// is above this (they are of unit norm); nearer singular, beside dead columns, they may be
// what the QR's choice of the dead ones left (a dead column that weighs 1e-8 in its null
// vector leaves the others that near singular), and the columns set aside are chosen again.
constexpr double well_chosen = 1e-4;

// CHOLMOD's workspace, released on every road.
struct qr_common {
  cholmod_common cc;
  qr_common() {
    cholmod_l_start(&cc);
    // Quiet: a failure is reported by the status read below.
    cc.print = 0;
    cc.error_handler = nullptr;
  }
  ~qr_common() { cholmod_l_finish(&cc); }
  qr_common(const qr_common &) = delete;
  qr_common &operator=(const qr_common &) = delete;
  void check() const {
    if (cc.status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
    if (cc.status < CHOLMOD_OK) {
      std::ostringstream text;
      text << "SuiteSparseQR failed: CHOLMOD status " << cc.status;
      throw lavo_error(error_location_prefix(__FILE__, __LINE__) + text.str());
    }
  }
};

template <typename T> T conjugate_of(T v) {
  if constexpr (std::is_same<T, double>::value)
    return v;
  else
    return std::conj(v);
}

// The live part of a squeezed R: its pivot columns k (those of `live`, in order), each of
// the rows above its pivot, as a square upper triangle.
template <typename T> struct upper_triangle {
  std::vector<SuiteSparse_long> jc{0};
  std::vector<SuiteSparse_long> ir;
  std::vector<T> pr;
  size_type size() const { return size_type(jc.size() - 1); }
  // A multiple of R⁻¹ x (columns backwards: the diagonal is each column's last entry),
  // scaled down whenever it grows large: only its direction is read, and R may be
  // singular to far below the rounding although no pivot is small. R⁻¹ x itself when
  // `rescale` is false.
  void solve(std::vector<T> &x, bool rescale = true) const {
    for (size_type k = size(); k-- > 0;) {
      x[k] /= pr[std::size_t(jc[k + 1] - 1)];
      if (rescale) keep_finite(x, x[k]);
      for (SuiteSparse_long q = jc[k]; q + 1 < jc[k + 1]; ++q) x[std::size_t(ir[q])] -= pr[q] * x[k];
    }
  }
  // A multiple of R⁻ᴴ x.
  void solve_adjoint(std::vector<T> &x) const {
    for (size_type k = 0; k < size(); ++k) {
      T v = x[k];
      for (SuiteSparse_long q = jc[k]; q + 1 < jc[k + 1]; ++q) v -= conjugate_of(pr[q]) * x[std::size_t(ir[q])];
      x[k] = v / conjugate_of(pr[std::size_t(jc[k + 1] - 1)]);
      keep_finite(x, x[k]);
    }
  }
  static void keep_finite(std::vector<T> &x, T last) {
    const double size = std::abs(last);
    if (!(size > 1e100)) return;
    for (T &v : x) v /= size;
  }
  double norm_of_product(const std::vector<T> &x) const {
    std::vector<T> y(size(), T(0));
    for (size_type k = 0; k < size(); ++k)
      for (SuiteSparse_long q = jc[k]; q < jc[k + 1]; ++q) y[std::size_t(ir[q])] += pr[q] * x[k];
    double norm = 0;
    for (const T &v : y) norm = std::hypot(norm, std::abs(v));
    return norm;
  }
};

// R's smallest singular value, its direction in v, by a few steps of inverse iteration on
// RᴴR (the QR's pivots reveal most dependences, not all: a copy hidden across many long
// columns can leave none of them small). The columns are of unit norm, so a value below the
// share means a column within it of the others' span. A dependence within the share stands
// out by orders of magnitude; a few steps tell it.
template <typename T> double smallest_singular(const upper_triangle<T> &triangle, std::vector<T> &v) {
  const size_type r = triangle.size();
  v.assign(r, T(0));
  if (r < 2) return HUGE_VAL;
  for (size_type k = 0; k < r; ++k) v[k] = T(1.0 + double(k % 7) / 8);
  double sigma = HUGE_VAL;
  for (int step = 0;; ++step) {
    double norm = 0;
    for (const T &x : v) norm = std::hypot(norm, std::abs(x));
    if (!(norm > 0) || !std::isfinite(norm)) return HUGE_VAL;
    for (T &x : v) x /= norm;
    sigma = triangle.norm_of_product(v);
    if (!(sigma > dependent_column_share) || step == 4) break;
    triangle.solve_adjoint(v);
    triangle.solve(v);
  }
  return sigma;
}

// The shift of the Gram matrix below which a set of lines is not proved independent: the
// square of `well_chosen`, 1e8 above the rounding.
constexpr double independence_shift = well_chosen * well_chosen;

// γ_k = k u / (1 − k u), u the unit roundoff: the relative error bound of a sum of k
// products, in whatever order it is taken.
double rounding_gamma(double k) {
  const double u = std::numeric_limits<double>::epsilon() / 2, ku = k * u;
  return ku < 0.5 ? ku / (1 - ku) : HUGE_VAL;
}

// ‖|M|‖₁ ‖|M|‖∞ (a bound of ‖|M|‖₂², so of ‖|M||Mᴴ|‖₂) and M's largest count of entries
// in a row or a column, for a packed CHOLMOD matrix.
template <typename T> double norm_product(const cholmod_sparse *m, double &longest) {
  const auto *mp = static_cast<const SuiteSparse_long *>(m->p), *mi = static_cast<const SuiteSparse_long *>(m->i);
  const T *mx = static_cast<const T *>(m->x);
  std::vector<double> row(m->nrow, 0.0), row_count(m->nrow, 0.0);
  double column_max = 0, row_max = 0;
  longest = 0;
  for (std::size_t j = 0; j < m->ncol; ++j) {
    double sum = 0;
    for (SuiteSparse_long q = mp[j]; q < mp[j + 1]; ++q) {
      const std::size_t i = std::size_t(mi[q]);
      sum += std::abs(mx[q]), row[i] += std::abs(mx[q]), row_count[i] += 1;
    }
    column_max = std::max(column_max, sum);
    longest = std::max(longest, double(mp[j + 1] - mp[j]));
  }
  for (std::size_t i = 0; i < m->nrow; ++i) row_max = std::max(row_max, row[i]), longest = std::max(longest, row_count[i]);
  return column_max * row_max;
}

// Whether the lines at positions `active` of `order` (none empty) are proved independent,
// far from what the QR would call dependent, at a share of its price: a supernodal
// Cholesky factorisation (CHOLMOD) of the Gram matrix G = AAᴴ of the lines, each of unit
// norm (A's rows), shifted down by τ = `independence_shift`, succeeds. The proof:
// - The computed factor is exact for G − τI + E, ‖E‖₂ ≤ e: E gathers the rounding of G's
//   forming (each entry a sum of at most t products, t the longest line, the unit-norm
//   scaling one rounding more: ‖E₁‖₂ ≤ γ_{t+2} ‖|A||Aᴴ|‖₂ ≤ γ_{t+2} ‖|A|‖₁‖|A|‖∞) and of
//   its factorising (‖E₂‖₂ ≤ γ_{c+1} ‖|L||Lᴴ|‖₂ ≤ γ_{c+1} ‖|L|‖₁‖|L|‖∞, c L's longest
//   row, Higham's bound; a blocked factorisation takes the same sums in other orders). e is computed
//   from A and L, and the proof asks e ≤ τ / 2.
// - LLᴴ is positive semi-definite, so every eigenvalue of G is at least τ − e ≥ τ / 2
//   (Weyl), and the smallest singular value of the lines is above √(τ/2) = 7e-5.
// - A line's distance from the span of any others is at least that value: the QR's pivots
//   at the share (1e-8) keep every line, and its triangle, whose singular values are the
//   lines', shows none below the share or `well_chosen`. The QR would find nothing.
// A dependence leaves G an eigenvalue within the share's square of 0: the factorisation
// stops at a pivot not above 0, and the QR runs; so it does on any other failure (out of
// memory included), the QR deciding with its own errors. The factor of G has the QR's
// triangle's pattern (RᴴR = G), without the QR's Householder vectors, and its price is a
// share of the QR's for the usual blocks (a boundary mass, box means).
template <typename T>
bool proved_independent(const std::vector<line_entries<T>> &lines, const std::vector<size_type> &order,
                        const std::vector<size_type> &active, size_type width) {
  const size_type none = size_type(-1), m = size_type(active.size());
  if (m == 0) return true;
  // A, m × (the rows the lines touch), its columns those rows, holding the lines' conjugates.
  std::vector<size_type> local(width, none), touched;
  std::vector<SuiteSparse_long> count;
  for (size_type k : active)
    for (const auto &e : lines[order[k]]) {
      if (local[e.first] == none) local[e.first] = size_type(touched.size()), touched.push_back(e.first), count.push_back(0);
      ++count[local[e.first]];
    }
  const size_type columns = size_type(touched.size());
  std::vector<SuiteSparse_long> start(std::size_t(columns) + 1, 0);
  for (size_type t = 0; t < columns; ++t) start[t + 1] = start[t] + count[t];
  qr_common common;
  common.cc.supernodal = CHOLMOD_SUPERNODAL;  // LLᴴ, which stops at a pivot not above 0
  common.cc.quick_return_if_not_posdef = 1;
  common.cc.nmethods = 1;
  common.cc.method[0].ordering = CHOLMOD_AMD;
  constexpr bool real = std::is_same<T, double>::value;
  cholmod_sparse *a = cholmod_l_allocate_sparse(m, columns, std::size_t(start[columns]), 1, 1, 0,
                                                real ? CHOLMOD_REAL : CHOLMOD_COMPLEX, &common.cc);
  if (!a) return false;
  auto *ap = static_cast<SuiteSparse_long *>(a->p), *ai = static_cast<SuiteSparse_long *>(a->i);
  T *ax = static_cast<T *>(a->x);
  std::copy(start.begin(), start.end(), ap);
  // Rows in increasing order within each column, as CHOLMOD keeps a packed sorted matrix.
  for (size_type k = 0; k < m; ++k) {
    const line_entries<T> &line = lines[order[active[k]]];
    double norm = 0;
    for (const auto &e : line) norm = std::hypot(norm, std::abs(e.second));
    for (const auto &e : line) {
      const SuiteSparse_long at = start[local[e.first]]++;
      ai[at] = SuiteSparse_long(k), ax[at] = conjugate_of(e.second) / norm;
    }
  }
  // G's entries: sums of at most `longest` products of entries rounded once by the scaling.
  double longest = 0;
  double rounding = norm_product<T>(a, longest);
  rounding *= rounding_gamma(longest + 2);
  bool proved = false;
  if (cholmod_factor *l = cholmod_l_analyze(a, &common.cc)) {
    double beta[2] = {-independence_shift, 0};
    if (cholmod_l_factorize_p(a, beta, nullptr, 0, l, &common.cc) && common.cc.status == CHOLMOD_OK &&
        l->minor == l->n) {
      if (cholmod_sparse *factor = cholmod_l_factor_to_sparse(l, &common.cc)) {
        const double product = norm_product<T>(factor, longest);
        rounding += rounding_gamma(longest + 1) * product;
        proved = rounding <= independence_shift / 2;
        cholmod_l_free_sparse(&factor, &common.cc);
      }
    }
    cholmod_l_free_factor(&l, &common.cc);
  }
  cholmod_l_free_sparse(&a, &common.cc);
  return proved;
}

// The columns to set aside, one for each of the null vectors `null` (each as the weights of
// the positions of `order`, dense): Gaussian elimination with partial pivoting over them,
// each pivot the column weighing most in its vector once the earlier pivots are taken out,
// or most among those past `leading` when one of them weighs within 1e-3 of it. The rest is
// then as far from singular as the constraints allow: a null vector's last column in the
// QR's order may weigh 1e-8 of its first, and setting it aside leaves a rest that near
// singular. A vector that the others span to the last bit adds no column.
template <typename T>
std::vector<size_type> pivot_columns(std::vector<std::vector<T>> &null, size_type leading) {
  const size_type none = size_type(-1);
  std::vector<size_type> picked;
  std::vector<std::size_t> pivot_of;  // the vector of each pick
  for (std::size_t j = 0; j < null.size(); ++j) {
    std::vector<T> &z = null[j];
    for (std::size_t l = 0; l < picked.size(); ++l) {
      const T t = z[picked[l]];
      if (t == T(0)) continue;
      const std::vector<T> &w = null[pivot_of[l]];
      for (size_type i = 0; i < size_type(z.size()); ++i)
        if (w[i] != T(0)) z[i] -= t * w[i];
      z[picked[l]] = T(0);
    }
    size_type pick = none, pick_after = none;
    for (size_type i = 0; i < size_type(z.size()); ++i) {
      if (z[i] == T(0)) continue;
      if (pick == none || std::abs(z[i]) > std::abs(z[pick])) pick = i;
      if (i >= leading && (pick_after == none || std::abs(z[i]) > std::abs(z[pick_after]))) pick_after = i;
    }
    if (pick == none) continue;
    if (leading > 0 && pick_after != none && std::abs(z[pick_after]) > 1e-3 * std::abs(z[pick])) pick = pick_after;
    const T p = z[pick];
    for (T &x : z) x /= p;
    picked.push_back(pick);
    pivot_of.push_back(j);
  }
  std::sort(picked.begin(), picked.end());
  return picked;
}

// One sparse rank-revealing QR of the lines at positions `active` of `order` (each of unit
// norm), in an order that reduces the fill; with `leading` > 0, the positions below it go
// first (each part ordered for the fill by constrained COLAMD, the QR keeping the order).
// Adds to `dependent` the positions its pivots find dependent, when the columns left are
// well away from singular. Otherwise (R shows a dependence among the live columns, or the
// dead ones leave the live ones within `well_chosen` of singular) sets `chosen` to the
// columns to set aside in their place, one for each null vector, those weighing most in
// them (pivot_columns). `local` is all none, and left so.
template <typename T>
void qr_pass(const std::vector<line_entries<T>> &lines, const std::vector<size_type> &order,
             const std::vector<size_type> &active, size_type leading, std::vector<size_type> &local,
             std::vector<size_type> &dependent, std::vector<size_type> &chosen) {
  const size_type none = size_type(-1);
  chosen.clear();
  std::vector<size_type> touched, columns_order(active);
  size_type entries = 0;
  for (size_type k : active)
    for (const auto &e : lines[order[k]]) {
      if (local[e.first] == none) local[e.first] = size_type(touched.size()), touched.push_back(e.first);
      ++entries;
    }
  const size_type rows = size_type(touched.size()), columns = size_type(active.size());
  if (leading > 0) {
    std::vector<SuiteSparse_long> cp(std::size_t(columns) + 1, 0), member(columns);
    for (size_type k = 0; k < columns; ++k) {
      cp[k + 1] = cp[k] + SuiteSparse_long(lines[order[active[k]]].size());
      member[k] = active[k] < leading ? 0 : 1;
    }
    const std::size_t length = ccolamd_l_recommended(SuiteSparse_long(entries), SuiteSparse_long(rows),
                                                      SuiteSparse_long(columns));
    LAVO_ASSERT_THROW(length > 0, "COLAMD failed: the constraint block is too large");
    std::vector<SuiteSparse_long> ci(length);
    for (size_type k = 0; k < columns; ++k) {
      SuiteSparse_long at = cp[k];
      for (const auto &e : lines[order[active[k]]]) ci[std::size_t(at++)] = SuiteSparse_long(local[e.first]);
    }
    double knobs[CCOLAMD_KNOBS];
    SuiteSparse_long stats[CCOLAMD_STATS];
    ccolamd_l_set_defaults(knobs);
    if (!ccolamd_l(SuiteSparse_long(rows), SuiteSparse_long(columns), SuiteSparse_long(length), ci.data(), cp.data(),
                   knobs, stats, member.data())) {
      for (size_type i : touched) local[i] = none;
      if (stats[CCOLAMD_STATUS] == CCOLAMD_ERROR_out_of_memory) throw std::bad_alloc();
      LAVO_THROW_ERROR("COLAMD failed: status " << stats[CCOLAMD_STATUS]);
    }
    for (size_type k = 0; k < columns; ++k) columns_order[k] = active[size_type(cp[k])];
  }
  qr_common common;
  constexpr bool real = std::is_same<T, double>::value;
  cholmod_sparse *a =
      cholmod_l_allocate_sparse(rows, columns, entries, 1, 1, 0, real ? CHOLMOD_REAL : CHOLMOD_COMPLEX, &common.cc);
  if (!a) {
    for (size_type i : touched) local[i] = none;
    common.check();
  }
  auto *ap = static_cast<SuiteSparse_long *>(a->p), *ai = static_cast<SuiteSparse_long *>(a->i);
  T *ax = static_cast<T *>(a->x);
  SuiteSparse_long at = 0;
  std::vector<std::pair<size_type, T>> column;
  for (size_type k = 0; k < columns; ++k) {
    ap[k] = at;
    const line_entries<T> &line = lines[order[columns_order[k]]];
    double norm = 0;
    for (const auto &e : line) norm = std::hypot(norm, std::abs(e.second));
    column.clear();
    for (const auto &e : line) column.push_back({local[e.first], e.second / norm});
    std::sort(column.begin(), column.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    for (const auto &c : column) ai[at] = SuiteSparse_long(c.first), ax[at++] = c.second;
  }
  ap[columns] = at;
  for (size_type i : touched) local[i] = none;
  cholmod_sparse *r = nullptr;
  SuiteSparse_long *e = nullptr;
  const SuiteSparse_long rank = SuiteSparseQR<T>(leading == 0 ? SPQR_ORDERING_DEFAULT : SPQR_ORDERING_FIXED,
                                                 dependent_column_share, 0, a, &r, &e, &common.cc);
  cholmod_l_free_sparse(&a, &common.cc);
  if (rank < 0 || !r) {
    cholmod_l_free_sparse(&r, &common.cc);
    if (e) cholmod_l_free(columns, sizeof(SuiteSparse_long), e, &common.cc);
    common.check();
    throw lavo_error(error_location_prefix(__FILE__, __LINE__) + "SuiteSparseQR failed");
  }
  // R's column k is line e[k]; R is squeezed: a live column holds the next pivot row, the
  // last row it touches, and a dead one (dependent) touches only rows of earlier pivots.
  const auto *rp = static_cast<const SuiteSparse_long *>(r->p), *ri = static_cast<const SuiteSparse_long *>(r->i);
  const T *rx = static_cast<const T *>(r->x);
  std::vector<size_type> live;
  upper_triangle<T> triangle;
  // The dead columns' entries, each in the rows of the pivots before it.
  std::vector<line_entries<T>> dead;
  std::vector<std::pair<SuiteSparse_long, T>> entries_of;
  for (size_type k = 0; k < columns; ++k) {
    const size_type position = columns_order[e ? size_type(e[k]) : k];
    SuiteSparse_long last = -1;
    for (SuiteSparse_long q = rp[k]; q < rp[k + 1]; ++q) last = std::max(last, ri[q]);
    if (SuiteSparse_long(live.size()) < rank && last == SuiteSparse_long(live.size())) {
      // Entries by row, the diagonal last.
      entries_of.clear();
      for (SuiteSparse_long q = rp[k]; q < rp[k + 1]; ++q)
        if (rx[q] != T(0) || ri[q] == last) entries_of.push_back({ri[q], rx[q]});
      std::sort(entries_of.begin(), entries_of.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
      for (const auto &[i, v] : entries_of) triangle.ir.push_back(i), triangle.pr.push_back(v);
      triangle.jc.push_back(SuiteSparse_long(triangle.ir.size()));
      live.push_back(position);
    } else {
      dependent.push_back(position);
      dead.emplace_back();
      for (SuiteSparse_long q = rp[k]; q < rp[k + 1]; ++q)
        if (rx[q] != T(0)) dead.back().push_back({size_type(ri[q]), rx[q]});
    }
  }
  cholmod_l_free_sparse(&r, &common.cc);
  if (e) cholmod_l_free(columns, sizeof(SuiteSparse_long), e, &common.cc);
  std::vector<T> v;
  const double sigma = smallest_singular(triangle, v);
  const bool hidden = sigma <= dependent_column_share;
  if (!hidden && (dependent.empty() || sigma > well_chosen)) return;
  // The null vectors over the positions of `order`: the hidden direction alone when there
  // is one, else each dead column's, 1 there and -R⁻¹ of its entries on the live ones. With
  // a hidden one, R⁻¹ is rounding: the dead columns' vectors would name columns that the
  // others do not span (a pointwise row beside the Dirichlet condition that holds its node
  // reaches it along the whole boundary, its weights falling below the share well before
  // the QR has met every column, so the QR may call a column dead whose independent part
  // is only small so far). The QR of the others shows the dead ones again.
  std::vector<std::vector<T>> null;
  for (std::size_t j = 0; j < (hidden ? 0 : dead.size()); ++j) {
    std::vector<T> y(triangle.size(), T(0));
    for (const auto &[i, x] : dead[j]) y[i] = x;
    triangle.solve(y, false);
    null.emplace_back(order.size(), T(0));
    for (size_type i = 0; i < triangle.size(); ++i) null.back()[live[i]] = -y[i];
    null.back()[dependent[j]] = T(1);
  }
  if (hidden) {
    null.emplace_back(order.size(), T(0));
    for (size_type i = 0; i < triangle.size(); ++i) null.back()[live[i]] = v[i];
  }
  dependent.clear();
  chosen = pivot_columns(null, leading);
}

// The positions (in `order`) of the lines of `lines` that `order` lists that depend on the
// others: the dead columns of a QR that leaves the others well away from singular. Where one
// does not, the columns weighing most in its null vectors are set aside in place of its dead
// ones, and the QR runs again from all the others, so that every count of dependences, in
// whatever order the QR meets them, gets the same verdict. With `leading` > 0, the first
// `leading` lines of `order` go before the others, so that a line named among the others
// depends on the leading ones and on the others before it. A zero line constrains nothing
// and is not named (an empty column or row is refused as singular whatever the values).
template <typename T>
std::vector<size_type> dependent_lines(const std::vector<line_entries<T>> &lines, const std::vector<size_type> &order,
                                       size_type width, size_type leading) {
  const size_type none = size_type(-1);
  std::vector<size_type> nonzero, aside, active, dependent, chosen, merged;
  for (size_type k = 0; k < size_type(order.size()); ++k)
    if (!lines[order[k]].empty()) nonzero.push_back(k);
  if (proved_independent(lines, order, nonzero, width)) return {};
  std::vector<size_type> local(width, none);
  for (;;) {
    active.clear();
    std::set_difference(nonzero.begin(), nonzero.end(), aside.begin(), aside.end(), std::back_inserter(active));
    dependent.clear();
    if (!active.empty()) qr_pass(lines, order, active, leading, local, dependent, chosen);
    if (active.empty() || chosen.empty()) break;
    merged.clear();
    std::set_union(aside.begin(), aside.end(), chosen.begin(), chosen.end(), std::back_inserter(merged));
    aside.swap(merged);
  }
  dependent.insert(dependent.end(), aside.begin(), aside.end());
  std::sort(dependent.begin(), dependent.end());
  return dependent;
}

// The lines of the multipliers `m` that depend on each other, then those of the other
// unknowns without a diagonal `o` that depend on the multipliers' and their own, as indices.
template <typename T>
std::pair<std::vector<size_type>, std::vector<size_type>>
dependent_of(const std::vector<line_entries<T>> &lines, const std::vector<size_type> &m,
             const std::vector<size_type> &o, size_type width) {
  std::pair<std::vector<size_type>, std::vector<size_type>> out;
  for (size_type k : dependent_lines(lines, m, width, 0)) out.first.push_back(m[k]);
  if (o.empty()) return out;
  // The multipliers kept go first, so that only the others can depend on them.
  std::vector<size_type> order;
  std::set_difference(m.begin(), m.end(), out.first.begin(), out.first.end(), std::back_inserter(order));
  const size_type kept = size_type(order.size());
  order.insert(order.end(), o.begin(), o.end());
  if (kept == 0) {
    // No multiplier left: the others alone, ordered for the fill.
    for (size_type k : dependent_lines(lines, order, width, 0)) out.second.push_back(order[k]);
    return out;
  }
  for (size_type k : dependent_lines(lines, order, width, kept))
    (k < kept ? out.first : out.second).push_back(order[k]);
  std::sort(out.first.begin(), out.first.end());
  return out;
}

template <typename T> dependent_constraints_found find(const csc_matrix_ref<T> &a) {
  dependent_constraints_found found;
  const size_type n = a.ncols(), none = size_type(-1);
  if (n == 0 || a.nrows() != n) return found;
  std::vector<size_type> multipliers, others;
  split_multiplier_columns(a, multipliers, others);
  found.multipliers = size_type(multipliers.size());
  if (multipliers.empty() && others.empty()) return found;
  // Each unknown without a diagonal's column and row, as lines over A's indices.
  std::vector<size_type> index(n, none), examined(multipliers);
  examined.insert(examined.end(), others.begin(), others.end());
  for (size_type k = 0; k < examined.size(); ++k) index[examined[k]] = k;
  std::vector<line_entries<T>> columns(examined.size()), rows(examined.size());
  for (size_type j = 0; j < n; ++j)
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) {
      if (a.pr[p] == T(0)) continue;
      if (index[j] != none) columns[index[j]].push_back({a.ir[p], a.pr[p]});
      if (index[a.ir[p]] != none) rows[index[a.ir[p]]].push_back({j, a.pr[p]});
    }
  std::vector<size_type> m(multipliers.size()), o(others.size());
  for (size_type k = 0; k < m.size(); ++k) m[k] = k;
  for (size_type k = 0; k < o.size(); ++k) o[k] = size_type(m.size()) + k;
  const auto by_columns = dependent_of(columns, m, o, n);
  for (size_type k : by_columns.first) found.columns.push_back(examined[k]);
  for (size_type k : by_columns.second) found.free_unknowns.push_back(examined[k]);
  std::sort(found.free_unknowns.begin(), found.free_unknowns.end());
  found.columns.insert(found.columns.end(), found.free_unknowns.begin(), found.free_unknowns.end());
  std::sort(found.columns.begin(), found.columns.end());
  if (found.columns.empty()) return found;
  // Rows the transposes of the columns (both lists are sorted by index): the same answer.
  if (rows == columns) {
    found.dependent_rows = size_type(found.columns.size());
  } else {
    const auto by_rows = dependent_of(rows, m, o, n);
    found.dependent_rows = size_type(by_rows.first.size() + by_rows.second.size());
  }
  return found;
}

} // namespace

dependent_constraints_found find_dependent_constraints(const csc_matrix_ref<double> &A) { return find(A); }
dependent_constraints_found find_dependent_constraints(const csc_matrix_ref<std::complex<double>> &A) {
  return find(A);
}

template <typename T>
csc_matrix<T> without_constraints(const csc_matrix_ref<T> &A, const std::vector<size_type> &left_out) {
  std::vector<bool> out_of(A.ncols(), false);
  for (size_type k : left_out) out_of[k] = true;
  csc_matrix<T> out;
  out.nr = out.nc = A.ncols();
  out.jc.assign(std::size_t(A.ncols()) + 1, 0);
  // An empty matrix holds one entry of no column: it must not become column 0's first (a
  // row given twice there, on which COLAMD reads past what it set and faults).
  out.ir.clear();
  out.pr.clear();
  out.ir.reserve(A.nnz());
  out.pr.reserve(A.nnz());
  for (size_type j = 0; j < A.ncols(); ++j) {
    if (out_of[j]) {
      out.ir.push_back(j);
      out.pr.push_back(T(1));
    } else {
      for (size_type p = A.jc[j]; p < A.jc[j + 1]; ++p)
        if (!out_of[A.ir[p]]) out.ir.push_back(A.ir[p]), out.pr.push_back(A.pr[p]);
    }
    out.jc[j + 1] = size_type(out.ir.size());
  }
  if (out.ir.empty()) out.ir.assign(1, 0), out.pr.assign(1, T(0));
  return out;
}
template csc_matrix<double> without_constraints(const csc_matrix_ref<double> &, const std::vector<size_type> &);
template csc_matrix<std::complex<double>> without_constraints(const csc_matrix_ref<std::complex<double>> &,
                                                              const std::vector<size_type> &);

void warn_dependent_constraints(const dependent_constraints_found &found, size_type n) {
  if (found.constraints_dependent())
    LAVO_WARNING(2, "SuperLU: the matrix is singular to working precision: its constraints are dependent (the "
                    "multipliers are not unique); the unknowns are kept");
  if (!found.free_unknowns.empty() && warning_level() >= 2) {
    std::ostringstream names;
    for (std::size_t k = 0; k < found.free_unknowns.size() && k < 5; ++k)
      names << (k ? ", " : "") << unknown_name(found.free_unknowns[k], n);
    if (found.free_unknowns.size() > 5) names << ", ...";
    LAVO_WARNING(2, "SuperLU: the matrix is singular to working precision: its unknowns without a diagonal that are "
                    "not multipliers leave "
                        << found.free_unknowns.size()
                        << " direction(s) free (such as a pressure's constant), fixed by setting to 0: "
                        << names.str());
  }
}

void raise_inconsistent_constraints(size_type n) {
  std::ostringstream text;
  text << "SuperLU solve failed: info=" << n + 1
       << ": the matrix is singular to working precision: its constraints are dependent and inconsistent (no "
          "solution satisfies them all)";
  throw inconsistent_constraints_error(error_location_prefix(__FILE__, __LINE__) + text.str());
}

} // namespace lavo
