#include "lavo/lavo_verdict.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "lavo/lavo_blas_interface.h"
#include "lavo/velmor_superlu.h"

namespace lavo {

namespace {

// The residual's precision: a held row's products reach a·|x|, whose rounding in double
// precision would pass for an error of the block's rigid mode.
template <typename T> struct wide { typedef long double type; };
template <typename T> struct wide<std::complex<T>> { typedef std::complex<long double> type; };

template <typename M> std::vector<double> diagonal_of(const M &A) {
  std::vector<double> d(A.ncols(), 0.0);
  for (size_type j = 0; j < A.ncols(); ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      if (i == j) d[i] = std::abs(v);
    });
  return d;
}

} // namespace

template <typename M> std::vector<bool> held_rows(const M &A) {
  const size_type n = A.ncols();
  if (n == 0 || A.nrows() != n) return {};
  const std::vector<double> d = diagonal_of(A);
  // A row is ordinary when at least half of its neighbours are not outsized against it: not
  // a row cut small beside rows of full size.
  std::vector<size_type> neighbours(n, 0), outsized(n, 0);
  for (size_type j = 0; j < n; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      if (i == j || std::abs(v) == 0 || d[i] == 0 || d[j] == 0) return;
      ++neighbours[i];
      if (d[j] > held_ratio * d[i]) ++outsized[i];
    });
  // The seeds: rows with an edge, an ordinary row below them weakly coupled to them, the
  // largest of whose diagonals is the ordinary level beside the seed.
  std::vector<double> level(n, 0.0);
  for (size_type j = 0; j < n; ++j)
    if (d[j] > 0 && 2 * outsized[j] <= neighbours[j])
      for_each_stored(A.col(j), [&](size_type i, const auto &v) {
        const double a = std::abs(v);
        if (i != j && d[i] > held_ratio * d[j] && a * a * held_ratio <= d[i] * d[j]) level[i] = std::max(level[i], d[j]);
      });
  std::vector<bool> held(n, false);
  std::vector<size_type> grown;
  for (size_type i = 0; i < n; ++i)
    if (level[i] > 0) held[i] = true, grown.push_back(i);
  if (grown.empty()) return {};
  // The held region grows through the rows outsized against the level its seed stands on:
  // never down a gentle slope of diagonals into the ordinary rows.
  while (!grown.empty()) {
    const size_type i = grown.back();
    grown.pop_back();
    for_each_stored(A.col(i), [&](size_type k, const auto &) {
      if (held[k] || !(d[k] > held_ratio * level[i])) return;
      held[k] = true;
      level[k] = level[i];
      grown.push_back(k);
    });
  }
  return held;
}

template <typename M, typename T> struct solve_verdict<M, T>::block {
  SuperLU_factor<T> factor;
};

template <typename M, typename T> solve_verdict<M, T>::solve_verdict(const M &A) : A_(A) {
  held_ = held_rows(A);
  if (held_.empty()) return;
  const size_type n = A.ncols();
  diagonal_ = diagonal_of(A);
  position_.assign(n, size_type(-1));
  std::vector<double> ordinary;
  for (size_type i = 0; i < n; ++i)
    if (held_[i]) {
      position_[i] = size_type(held_index_.size());
      held_index_.push_back(i);
    } else if (diagonal_[i] > 0 && std::isfinite(diagonal_[i])) {
      ordinary.push_back(diagonal_[i]);
    }
  if (ordinary.empty())  // every row with a diagonal held: their own scale
    for (size_type i : held_index_) ordinary.push_back(diagonal_[i]);
  auto middle = ordinary.begin() + std::ptrdiff_t(ordinary.size() / 2);
  std::nth_element(ordinary.begin(), middle, ordinary.end());
  ordinary_ = *middle;
  // A_HH in compressed columns.
  const size_type h = size_type(held_index_.size());
  csc_matrix<T> hh;
  hh.nr = hh.nc = h;
  hh.jc.assign(size_t(h) + 1, 0);
  for (size_type p = 0; p < h; ++p) {
    hh.jc[p + 1] = hh.jc[p];
    for_each_stored(A.col(held_index_[p]), [&](size_type i, const auto &) {
      if (held_[i]) ++hh.jc[p + 1];
    });
  }
  hh.ir.resize(std::max<size_t>(1, hh.jc[h]));
  hh.pr.resize(hh.ir.size());
  for (size_type p = 0; p < h; ++p) {
    size_type q = hh.jc[p];
    // Stored in increasing rows, as A's columns are: positions keep their order.
    for_each_stored(A.col(held_index_[p]), [&](size_type i, const auto &v) {
      if (!held_[i]) return;
      hh.ir[q] = position_[i];
      hh.pr[q++] = T(v);
    });
  }
  // A held block too large for memory (a held region of most of a large 3-D model) leaves
  // the verdict to the diagonal weights, not the solve to an error.
  try {
    block_ = std::make_unique<block>();
    if (!block_->factor.build_if_nonsingular(hh, superlu_colamd)) block_.reset();
  } catch (const std::bad_alloc &) {
    block_.reset();
  } catch (const lavo_error &e) {  // SuperLU's own memory failure; any other error goes on
    if (std::string(e.what()).find("ran out of memory") == std::string::npos) throw;
    block_.reset();
  }
}

template <typename M, typename T> solve_verdict<M, T>::~solve_verdict() = default;

template <typename M, typename T> void solve_verdict<M, T>::map(std::vector<T> &v) const {
  if (held_index_.empty()) return;
  if (!block_) {
    for (size_type i : held_index_) v[i] *= ordinary_ / diagonal_[i];
    return;
  }
  const size_type h = size_type(held_index_.size());
  std::vector<T> vh(h), y(h);
  for (size_type p = 0; p < h; ++p) vh[p] = v[held_index_[p]];
  block_->factor.solve(y, vh);
  for (size_type p = 0; p < h; ++p)
    for_each_stored(A_.col(held_index_[p]), [&](size_type i, const auto &a) {
      if (!held_[i]) v[i] -= T(a) * y[p];
    });
  for (size_type p = 0; p < h; ++p) v[held_index_[p]] = T(ordinary_) * y[p];
}

template <typename M, typename T>
bool solve_verdict<M, T>::measure(const std::vector<T> &x, const std::vector<T> &b, iteration_controller &iter,
                                  std::vector<T> *residual) const {
  const size_type n = A_.ncols();
  LAVO_ASSERT_THROW(x.size() == n && b.size() == A_.nrows(), "dimensions mismatch");
  typedef typename wide<T>::type W;
  std::vector<W> r(b.begin(), b.end());
  for (size_type j = 0; j < n; ++j) {
    const W xj = W(x[j]);
    for_each_stored(A_.col(j), [&](size_type i, const auto &v) { r[i] -= W(v) * xj; });
  }
  std::vector<T> rs(r.size()), bs(b);
  for (size_t i = 0; i < r.size(); ++i) rs[i] = T(r[i]);
  if (residual) *residual = rs;
  map(rs);
  map(bs);
  const int m = int(b.size());
  const double rhs = blas::nrm2(m, bs.data()), measured = blas::nrm2(m, rs.data());
  iter.set_rhsnorm(rhs);
  return iter.converged(measured);
}

#define LAVO_VERDICT_INSTANCE(M, T)                                                                               \
  template std::vector<bool> held_rows(const M &);                                                                \
  template class solve_verdict<M, T>;
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_VERDICT_INSTANCE)
#undef LAVO_VERDICT_INSTANCE

} // namespace lavo
