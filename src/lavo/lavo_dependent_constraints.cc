#include "lavo/lavo_dependent_constraints.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <utility>

// LAPACK's QR with column pivoting (OpenBLAS ships it).
extern "C" {
void dgeqp3_(const int *m, const int *n, double *a, const int *lda, int *jpvt, double *tau, double *work,
             const int *lwork, int *info);
void zgeqp3_(const int *m, const int *n, std::complex<double> *a, const int *lda, int *jpvt, std::complex<double> *tau,
             std::complex<double> *work, const int *lwork, double *rwork, int *info);
}

namespace lavo {

namespace {

// The QR of a group pays for itself up to this many operations (a tenth of a second), and
// beyond it up to a share of the work a factorisation of the system does at the least.
constexpr double qr_budget = double(1u << 27);
constexpr double qr_budget_per_entry = 64;

void geqp3(int m, int n, double *a, int *jpvt) {
  std::vector<double> tau(std::size_t(std::min(m, n)) + 1);
  int lwork = -1, info = 0;
  double size = 0;
  dgeqp3_(&m, &n, a, &m, jpvt, tau.data(), &size, &lwork, &info);
  lwork = std::max(1, int(size));
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgeqp3_(&m, &n, a, &m, jpvt, tau.data(), work.data(), &lwork, &info);
}
void geqp3(int m, int n, std::complex<double> *a, int *jpvt) {
  std::vector<std::complex<double>> tau(std::size_t(std::min(m, n)) + 1);
  std::vector<double> rwork(2 * std::size_t(n));
  int lwork = -1, info = 0;
  std::complex<double> size = 0;
  zgeqp3_(&m, &n, a, &m, jpvt, tau.data(), &size, &lwork, rwork.data(), &info);
  lwork = std::max(1, int(size.real()));
  std::vector<std::complex<double>> work(static_cast<std::size_t>(lwork));
  zgeqp3_(&m, &n, a, &m, jpvt, tau.data(), work.data(), &lwork, rwork.data(), &info);
}

template <typename T> using line_entries = std::vector<std::pair<size_type, T>>;

size_type root_of(std::vector<size_type> &parent, size_type i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

// The lines among `lines` (each a list of (index, value) over `width` indices) that depend
// on the others: the lines sharing an index form a group, each group's lines of unit norm
// go through the QR, and those past its rank are dependent. Returns their positions in
// `lines`, increasing; `complete` false when a group was passed over for its cost.
template <typename T>
std::vector<size_type> dependent_lines(const std::vector<line_entries<T>> &lines, size_type width, double budget,
                                       bool &complete) {
  const size_type count = size_type(lines.size()), none = size_type(-1);
  std::vector<size_type> parent(count), owner(width, none);
  std::iota(parent.begin(), parent.end(), size_type(0));
  for (size_type l = 0; l < count; ++l)
    for (const auto &e : lines[l]) {
      if (owner[e.first] == none)
        owner[e.first] = l;
      else
        parent[root_of(parent, l)] = root_of(parent, owner[e.first]);
    }
  std::vector<std::vector<size_type>> groups(count);
  for (size_type l = 0; l < count; ++l) groups[root_of(parent, l)].push_back(l);
  std::vector<size_type> dependent, local(width, none);
  for (const std::vector<size_type> &group : groups) {
    if (group.empty()) continue;
    std::vector<size_type> keys;
    for (size_type l : group)
      for (const auto &e : lines[l])
        if (local[e.first] == none) local[e.first] = size_type(keys.size()), keys.push_back(e.first);
    const double rows = double(keys.size()), cols = double(group.size());
    if (!(2 * rows * cols * std::min(rows, cols) <= budget)) {
      complete = false;
    } else {
      // Lines of unit norm go to the QR; a zero line constrains nothing (an empty column or
      // row, refused as singular whatever the values).
      std::vector<size_type> kept;
      std::vector<T> a;
      const std::size_t m = keys.size();
      for (size_type l : group) {
        double norm = 0;
        for (const auto &e : lines[l]) norm = std::hypot(norm, std::abs(e.second));
        if (!(norm > 0)) continue;
        a.resize(a.size() + m, T(0));
        T *column = a.data() + a.size() - m;
        for (const auto &e : lines[l]) column[local[e.first]] += e.second / norm;
        kept.push_back(l);
      }
      if (!kept.empty()) {
        const int mm = int(m), nn = int(kept.size());
        std::vector<int> pivot(kept.size(), 0);
        geqp3(mm, nn, a.data(), pivot.data());
        const int diagonal = std::min(mm, nn);
        const double first = std::abs(a[0]);
        int rank = 0;
        while (rank < diagonal && std::abs(a[std::size_t(rank) * m + std::size_t(rank)]) > dependent_column_share * first)
          ++rank;
        for (int k = rank; k < nn; ++k) dependent.push_back(kept[std::size_t(pivot[std::size_t(k)] - 1)]);
      }
    }
    for (size_type key : keys) local[key] = none;
  }
  std::sort(dependent.begin(), dependent.end());
  return dependent;
}

template <typename T> dependent_constraints_found find(const csc_matrix_ref<T> &a, bool limited) {
  dependent_constraints_found found;
  const size_type n = a.ncols(), none = size_type(-1);
  if (n == 0 || a.nrows() != n) return found;
  // The multipliers: columns without a nonzero diagonal.
  std::vector<size_type> index(n, none), multipliers;
  for (size_type j = 0; j < n; ++j) {
    bool diagonal = false;
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) diagonal = diagonal || (a.ir[p] == j && a.pr[p] != T(0));
    if (!diagonal) index[j] = size_type(multipliers.size()), multipliers.push_back(j);
  }
  found.multipliers = size_type(multipliers.size());
  if (multipliers.empty()) return found;
  const size_type m = size_type(multipliers.size());
  std::vector<line_entries<T>> columns(m), rows(m);
  for (size_type j = 0; j < n; ++j)
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) {
      if (a.pr[p] == T(0)) continue;
      if (index[j] != none) columns[index[j]].push_back({a.ir[p], a.pr[p]});
      if (index[a.ir[p]] != none) rows[index[a.ir[p]]].push_back({j, a.pr[p]});
    }
  const double budget = limited ? qr_budget + qr_budget_per_entry * double(a.nnz()) : HUGE_VAL;
  for (size_type k : dependent_lines(columns, n, budget, found.complete)) found.columns.push_back(multipliers[k]);
  // Rows the transposes of the columns (both lists are sorted by index): the same answer.
  found.dependent_rows = rows == columns ? size_type(found.columns.size())
                                         : size_type(dependent_lines(rows, n, budget, found.complete).size());
  return found;
}

} // namespace

dependent_constraints_found find_dependent_constraints(const csc_matrix_ref<double> &A, bool limited) {
  return find(A, limited);
}
dependent_constraints_found find_dependent_constraints(const csc_matrix_ref<std::complex<double>> &A, bool limited) {
  return find(A, limited);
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

void warn_dependent_constraints() {
  LAVO_WARNING(2, "SuperLU: the matrix is singular to working precision: its constraints are dependent (the "
                  "multipliers are not unique); the unknowns are kept");
}

void raise_inconsistent_constraints(size_type n) {
  std::ostringstream text;
  text << "SuperLU solve failed: info=" << n + 1
       << ": the matrix is singular to working precision: its constraints are dependent and inconsistent (no "
          "solution satisfies them all)";
  throw inconsistent_constraints_error(error_location_prefix(__FILE__, __LINE__) + text.str());
}

} // namespace lavo
