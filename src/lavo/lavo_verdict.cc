#include "lavo/lavo_verdict.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <new>
#include <string>

#include "lavo/lavo_blas_interface.h"
#include "lavo/lavo_exact_residual.h"
#include "lavo/lavo_held_block.h"
#include "lavo/lavo_stored_entries.h"
#include "lavo/lavo_multiplier_columns.h"

namespace lavo {

namespace {

template <typename M> std::vector<double> diagonal_of(const M &A) { return diagonal_moduli(A); }

} // namespace

double outsized_weight(double ratio) {
  if (!(ratio > plain_ratio)) return 1.0;
  if (ratio >= held_ratio) return 1.0 / ratio;
  return std::exp(-std::log(ratio / plain_ratio) * std::log(held_ratio) / std::log(held_ratio / plain_ratio));
}

template <typename M> std::vector<bool> held_rows(const M &A) {
  const size_type n = A.ncols();
  if (n == 0 || A.nrows() != n) return {};
  const std::vector<double> d = diagonal_of(A);
  // A row is ordinary unless every neighbour is outsized against it: a row cut small
  // beside rows of full size. A row of a coarse mesh between a penalised boundary and a
  // stiff phase has few neighbours of its own size, yet some, and stays ordinary.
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
    if (d[j] > 0 && outsized[j] < neighbours[j])
      for_each_stored(A.col(j), [&](size_type i, const auto &v) {
        const double a = std::abs(v);
        if (i != j && d[i] > held_ratio * d[j] && a * a * weak_coupling <= d[i] * d[j]) level[i] = std::max(level[i], d[j]);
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
  // A row coupled to a held row as strongly as their diagonals, or more (|a_ik|² >= d_i d_k:
  // a stiff coefficient whose P2 interpolation dips beside it), has the scale of its
  // couplings, not of its diagonal: read as an ordinary row, its b_i - A_iH A_HH⁻¹ b_H fills
  // |T b| and drowns the others' residuals. It is held with them.
  std::vector<size_type> joined;
  for (size_type j = 0; j < n; ++j)
    if (held[j])
      for_each_stored(A.col(j), [&](size_type i, const auto &v) {
        const double a = std::abs(v);
        if (!held[i] && d[i] > 0 && a * a >= d[i] * d[j]) joined.push_back(i);
      });
  for (size_type i : joined) held[i] = true;
  return held;
}

template <typename M, typename T> solve_verdict<M, T>::solve_verdict(const M &A) : A_(A) {
  const size_type n = A.ncols();
  if (n == 0 || A.nrows() != n) return;
  held_ = held_rows(A);
  diagonal_ = diagonal_of(A);
  std::vector<double> ordinary;
  for (size_type i = 0; i < n; ++i)
    if (!held_.empty() && held_[i]) {
      held_index_.push_back(i);
    } else if (diagonal_[i] > 0 && std::isfinite(diagonal_[i])) {
      ordinary.push_back(diagonal_[i]);
    }
  if (ordinary.empty())  // every row with a diagonal held: their own scale
    for (size_type i : held_index_) ordinary.push_back(diagonal_[i]);
  if (ordinary.empty()) return;
  auto middle = ordinary.begin() + std::ptrdiff_t(ordinary.size() / 2);
  std::nth_element(ordinary.begin(), middle, ordinary.end());
  ordinary_ = *middle;
  // The weights' ordinary diagonal: the median over the rows not held of the least
  // diagonal about each (its own and its neighbours' not held). A coarse mesh's penalised
  // boundary can be most of the rows; each of them still stands beside an interior row.
  auto free = [&](size_type i) { return (held_.empty() || !held_[i]) && diagonal_[i] > 0 && std::isfinite(diagonal_[i]); };
  std::vector<double> least(n, HUGE_VAL);
  for (size_type j = 0; j < n; ++j)
    if (free(j))
      for_each_stored(A.col(j), [&](size_type i, const auto &) {
        if (free(i)) least[i] = std::min(least[i], diagonal_[j]);
      });
  std::vector<double> lows;
  for (size_type i = 0; i < n; ++i)
    if (free(i)) lows.push_back(std::min(least[i], diagonal_[i]));
  if (!lows.empty()) {
    auto low = lows.begin() + std::ptrdiff_t(lows.size() / 2);
    std::nth_element(lows.begin(), low, lows.end());
    const double level = *low;
    for (size_type i = 0; i < n; ++i)
      if (free(i) && diagonal_[i] > plain_ratio * level) {
        if (weight_.empty()) weight_.assign(n, 1.0);
        weight_[i] = outsized_weight(diagonal_[i] / level);
      } else if (free(i) && diagonal_[i] * plain_ratio < level) {
        if (weight_.empty()) weight_.assign(n, 1.0);
        weight_[i] = 1.0 / outsized_weight(level / diagonal_[i]);
      }
  }
  // The rows without a diagonal (a constraint's B u = G) read an error of the u they
  // constrain only through their coefficients, of the constraint's own scale (h^(d-1) for a
  // boundary condition, any for a user's row): weighed by c / sum_j |a_kj|, each reads as
  // c times a mean of that error, as an unknown's row reads c e_i, whatever the scale of
  // its coefficients. Read plainly, a mass's rho M g fills |b| and drowns them by about
  // rho h; or they fill |b| and overstate a stiffness's residual.
  std::vector<double> row_sum(n, 0.0);
  for (size_type j = 0; j < n; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      if (diagonal_[i] == 0) row_sum[i] += std::abs(v);
    });
  for (size_type i = 0; i < n; ++i)
    if (diagonal_[i] == 0 && (held_.empty() || !held_[i]) && row_sum[i] > 0 && std::isfinite(row_sum[i])) {
      if (weight_.empty()) weight_.assign(n, 1.0);
      weight_[i] = ordinary_ / row_sum[i];
    }
  if (held_index_.empty()) return;
  // The multipliers whose constraints touch a held row hold the block's rigid modes (a
  // stiff stripe whose ends a Dirichlet condition fixes): left out, A_HH is near singular,
  // and the rounding of their products, eps |lambda| |B_H|, lands in its near-null mode as a
  // held error. They join the block, with every other unknown their constraints touch: a
  // constraint row then lies wholly in the block, which keeps B's rank, and the block
  // [A_HH B_H^T; B_H 0] is regular whenever the constraints fix what A_HH leaves free.
  // A held component that its own block holds (a mass: 1^T A_HH 1 is of the order of its
  // diagonals) is regular without them; joining its multipliers would only make the block a
  // saddle point, factorised whole at the price of the solve. Only the components whose
  // rigid mode A_HH holds at less than `loose_share` of their diagonals take them.
  const std::vector<bool> loose =
      loosely_held(n, held_, diagonal_, [&](size_type j, const auto &f) { for_each_stored(A.col(j), f); });
  std::vector<bool> multiplier(n, false), coupled(n, false);
  for (size_type i = 0; i < n; ++i) multiplier[i] = diagonal_[i] == 0 && is_multiplier_column(i, n);
  for (size_type j = 0; j < n; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      if (std::abs(v) == 0) return;
      if (loose[j] && multiplier[i]) coupled[i] = true;
      if (loose[i] && multiplier[j]) coupled[j] = true;
    });
  std::vector<bool> in_block(held_);
  // Each joined multiplier's largest coupling and the largest diagonal it touches.
  std::vector<double> coupling(n, 0.0), touched(n, 0.0);
  bool saddle = false;
  for (size_type j = 0; j < n; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      const double a = std::abs(v);
      if (a == 0) return;
      const size_type m = coupled[j] ? j : coupled[i] ? i : n, k = m == j ? i : j;
      if (m == n || multiplier[k] || !(diagonal_[k] > 0 && std::isfinite(diagonal_[k]))) return;
      in_block[k] = in_block[m] = saddle = true;
      coupling[m] = std::max(coupling[m], a);
      touched[m] = std::max(touched[m], diagonal_[k]);
    });
  if (!saddle || !build_block(in_block, coupling, touched)) build_block(held_, coupling, touched);
  for (size_type i = 0; i < weight_.size(); ++i)
    if (in_block_[i]) weight_[i] = 1.0;
}

template <typename M, typename T>
csc_matrix<T> solve_verdict<M, T>::take_block(const std::vector<bool> &in_block,
                                              const std::vector<size_type> &position) const {
  const size_type h = size_type(block_index_.size());
  csc_matrix<T> hh;
  hh.nr = hh.nc = h;
  hh.jc.assign(size_t(h) + 1, 0);
  for (size_type p = 0; p < h; ++p) {
    hh.jc[p + 1] = hh.jc[p];
    for_each_stored(A_.col(block_index_[p]), [&](size_type i, const auto &) {
      if (in_block[i]) ++hh.jc[p + 1];
    });
  }
  hh.ir.resize(std::max<size_t>(1, hh.jc[h]));
  hh.pr.resize(hh.ir.size());
  for (size_type p = 0; p < h; ++p) {
    size_type q = hh.jc[p];
    // Stored in increasing rows, as A's columns are: positions keep their order.
    for_each_stored(A_.col(block_index_[p]), [&](size_type i, const auto &v) {
      if (!in_block[i]) return;
      hh.ir[q] = position[i];
      hh.pr[q++] = T(v);
    });
  }
  return hh;
}

template <typename M, typename T>
bool solve_verdict<M, T>::build_block(const std::vector<bool> &in_block, const std::vector<double> &coupling,
                                      const std::vector<double> &touched) {
  const size_type n = A_.ncols();
  in_block_ = in_block;
  block_index_.clear();
  block_weight_.clear();
  std::vector<size_type> position(n, size_type(-1));
  for (size_type i = 0; i < n; ++i)
    if (in_block[i]) {
      position[i] = size_type(block_index_.size());
      block_index_.push_back(i);
      // A multiplier's error moves the rows it touches by its coupling; read as a held
      // row's error, c / d of that, it weighs as little as their stiffness makes it, and T b
      // keeps the scale of the ordinary rows.
      block_weight_.push_back(diagonal_[i] > 0 ? ordinary_ : ordinary_ * coupling[i] / touched[i]);
    }
  // The rows outside the block that its columns reach: the only ones a correction of the
  // block's solve moves in T v.
  coupled_rows_.clear();
  coupled_.assign(A_.nrows(), false);
  for (size_type p = 0; p < size_type(block_index_.size()); ++p)
    for_each_stored(A_.col(block_index_[p]), [&](size_type i, const auto &) {
      if (!in_block[i] && !coupled_[i]) coupled_[i] = true, coupled_rows_.push_back(i);
    });
  block_ = held_block_loan<T>::find(&A_, block_index_);
  if (!block_) block_ = std::make_shared<held_block<T>>(take_block(in_block, position));
  return block_->road() != held_block_road::none;
}

template <typename M, typename T> solve_verdict<M, T>::~solve_verdict() = default;

template <typename M, typename T> void solve_verdict<M, T>::map(std::vector<T> &v) const {
  if (!block_index_.empty()) {
    const size_type h = size_type(block_index_.size());
    std::vector<T> vh(h), y;
    for (size_type p = 0; p < h; ++p) vh[p] = v[block_index_[p]];
    // The block's solve is refined until its last correction moves T v by mapped_precision
    // of it at most: T v's cancellations (a residual whose free rows A_FH A_HH⁻¹ r_H nearly
    // cancels) set how near y must be, not the rounding of y.
    // T v's rows that the block does not reach are v's own, weighed: summed once, at the
    // first test (the block's rows are summed from y; the rows it reaches from both).
    const auto weight = [&](size_type i) { return i < weight_.size() ? weight_[i] : 1.0; };
    double unreached = -1;
    const auto enough = [&](const std::vector<T> &yy, const std::vector<T> &d) {
      if (unreached < 0) {
        unreached = 0;
        for (size_type i = 0; i < size_type(v.size()); ++i)
          if (!in_block_[i] && !coupled_[i]) unreached += std::norm(T(weight(i)) * v[i]);
        moved_.resize(v.size());
        moved_step_.resize(v.size());
      }
      for (size_type i : coupled_rows_) moved_[i] = moved_step_[i] = T(0);
      for (size_type p = 0; p < h; ++p)
        for_each_stored(A_.col(block_index_[p]), [&](size_type i, const auto &a) {
          if (!in_block_[i]) moved_[i] += T(a) * yy[p], moved_step_[i] += T(a) * d[p];
        });
      double whole = unreached, part = 0;
      for (size_type i : coupled_rows_) {
        const double w = weight(i);
        whole += std::norm(T(w) * (v[i] - moved_[i]));
        part += std::norm(T(w) * moved_step_[i]);
      }
      for (size_type p = 0; p < h; ++p) {
        const double w = weight(block_index_[p]) * block_weight_[p];
        whole += std::norm(T(w) * yy[p]);
        part += std::norm(T(w) * d[p]);
      }
      return part <= mapped_precision * mapped_precision * whole;
    };
    if (block_->solve(y, vh, enough)) {
      for (size_type p = 0; p < h; ++p)
        for_each_stored(A_.col(block_index_[p]), [&](size_type i, const auto &a) {
          if (!in_block_[i]) v[i] -= T(a) * y[p];
        });
      for (size_type p = 0; p < h; ++p) v[block_index_[p]] = T(block_weight_[p]) * y[p];
    } else {
      for (size_type i : block_index_)
        if (diagonal_[i] > 0) v[i] *= ordinary_ / diagonal_[i];
    }
  }
  for (size_type i = 0; i < weight_.size(); ++i) v[i] *= weight_[i];
}

template <typename M, typename T>
bool solve_verdict<M, T>::measure(const std::vector<T> &x, const std::vector<T> &b, iteration_controller &iter,
                                  std::vector<T> *residual) const {
  const size_type n = A_.ncols();
  LAVO_ASSERT_THROW(x.size() == n && b.size() == A_.nrows(), "dimensions mismatch");
  // Exact to the rounding of each entry: a held row's products reach a·|x|, whose
  // rounding would pass for an error of the block's rigid mode or of the directions a
  // penalty leaves free.
  std::vector<T> r;
  exact_residual(A_, x, b, r);
  std::vector<T> rs(r);
  if (residual) *residual = r;
  const int m = int(b.size());
  // T b once for the right-hand side a solve measures again and again; both maps by the
  // same road (a block that stopped being solvable leaves both to the weights). b first:
  // the first map finds the block's road (an iteration handed to the factors), which r's
  // then takes.
  const auto map_b = [&] {
    std::vector<T> bs(b);
    map(bs);
    mapped_b_ = b;
    mapped_road_ = block_ ? block_->road() : held_block_road::none;
    mapped_norm_ = blas::nrm2(m, bs.data());
  };
  if (!(block_ && block_->road() == mapped_road_ && b == mapped_b_)) map_b();
  map(rs);
  if (block_ && block_->road() != mapped_road_) {  // the road changed while r was mapped
    rs = r;
    map(rs);
    map_b();
  }
  if (block_ && block_->road() == held_block_road::none && iter.get_noisy() && !fallback_told_) {
    std::cout << "verdict: the held block of " << block_->size() << " rows cannot be solved (" << block_->failure()
              << "): its rows are weighed by their diagonals" << std::endl;
    fallback_told_ = true;
  }
  const double rhs = mapped_norm_, measured = blas::nrm2(m, rs.data());
  iter.set_rhsnorm(rhs);
  return iter.converged(measured);
}

template <typename T> thread_local held_block_loan<T> *held_block_loan<T>::current_ = nullptr;

template <typename T>
held_block_loan<T>::held_block_loan(const void *matrix, const std::vector<size_type> &index,
                                    std::shared_ptr<held_block<T>> block)
    : matrix_(matrix), index_(index), block_(std::move(block)), previous_(current_) {
  current_ = this;
}

template <typename T> held_block_loan<T>::~held_block_loan() { current_ = previous_; }

template <typename T>
std::shared_ptr<held_block<T>> held_block_loan<T>::find(const void *matrix, const std::vector<size_type> &index) {
  for (const held_block_loan *l = current_; l; l = l->previous_)
    if (l->matrix_ == matrix && l->block_ && l->index_ == index) return l->block_;
  return nullptr;
}

template class held_block_loan<double>;
template class held_block_loan<std::complex<double>>;

#define LAVO_VERDICT_INSTANCE(M, T)                                                                               \
  template std::vector<bool> held_rows(const M &);                                                                \
  template class solve_verdict<M, T>;
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_VERDICT_INSTANCE)
#undef LAVO_VERDICT_INSTANCE

} // namespace lavo
