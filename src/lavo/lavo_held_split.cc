/*
 * Splits an indefinite system into held and ordinary rows and improves a solution by alternating
 * between the two. build tests the matrix, partitions its rows and stores two diagonal blocks plus
 * the couplings between them; pass then works from those stored pieces alone. Each pass solves the
 * held rows first and feeds their new values into the ordinary rows' right-hand side. The passes
 * share mutable scratch vectors, so one split serves one pass at a time.
 */
#include "lavo/lavo_held_split.h"

#include <cmath>

#include "lavo/lavo_stored_entries.h"
#include "lavo/lavo_verdict.h"

namespace lavo {

namespace {

template <typename M> std::vector<double> real_diagonal(const M &A) {
  return diagonal_figures(A, [](const auto &v) { return double(real_value(v)); });
}

} // namespace

// False only means that no proof was found, since larger minors are not examined. A matrix that is
// not square also gives false, with proof cleared.
template <typename M> bool not_definite(const M &A, std::vector<bool> *proof) {
  const size_type n = A.ncols();
  if (proof) proof->assign(n, false);
  if (A.nrows() != n) return false;
  const std::vector<double> d = real_diagonal(A);
  bool found = false;
  const auto mark = [&](size_type i) {
    found = true;
    if (proof) (*proof)[i] = true;
  };
  // The negated comparison marks a zero or NaN diagonal as well as a negative one.
  for (size_type i = 0; i < n; ++i)
    if (!(d[i] > 0)) mark(i);
  for (size_type j = 0; j < n; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      // With diagonals 1 and 4, an entry 2 gives 4 >= 4 and marks both rows, while 1.9 gives 3.61
      // and marks neither. Both diagonals must be positive here: a negative product would pass for
      // any entry and mark the sound neighbour too.
      if (i != j && d[i] > 0 && d[j] > 0 && std::norm(v) >= d[i] * d[j]) mark(i), mark(j);
    });
  return found;
}

template <typename T> held_split<T>::held_split() = default;
template <typename T> held_split<T>::~held_split() = default;

template <typename T> template <typename M> bool held_split<T>::build(const M &A) {
  const size_type n = A.ncols();
  if (n == 0 || A.nrows() != n) return false;
  std::vector<bool> proof;
  if (!not_definite(A, &proof)) return false;
  const std::vector<bool> held = held_rows(A);
  if (held.empty()) return false;
  // A proving row left on the ordinary side would make A_FF indefinite, so a single one refuses
  // the split.
  for (size_type i = 0; i < n; ++i)
    if (proof[i] && !held[i]) return false;
  // Every coupling between the sides weak: one pass then gains about its relative square.
  const std::vector<double> d = real_diagonal(A);
  bool weak = true;
  for (size_type j = 0; j < n && weak; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      // The product is taken in absolute value because held diagonals may be negative. A NaN fails
      // the negated test and counts as strong.
      if (held[i] != held[j] && !(std::norm(v) * weak_coupling <= std::abs(d[i] * d[j]))) weak = false;
    });
  if (!weak) return false;
  // Positions count within each side: of rows 0, 1, 2 with only 1 held, they are 0, 0, 1.
  std::vector<size_type> position(n);
  for (size_type i = 0; i < n; ++i) {
    std::vector<size_type> &side = held[i] ? held_index_ : free_index_;
    position[i] = size_type(side.size());
    side.push_back(i);
  }
  if (free_index_.empty()) {
    held_index_.clear();
    return false;
  }
  // The two diagonal blocks in compressed columns, and the couplings by columns.
  csc_matrix<T> hh;
  // The first sweep counts each column's entries into running offsets, the second fills them. Both
  // must visit columns and entries alike, because q and e simply run on from column to column.
  const auto take = [&](const std::vector<size_type> &columns, bool of_held, csc_matrix<T> &block, coupling &across) {
    const size_type m = size_type(columns.size());
    block.nr = block.nc = m;
    block.jc.assign(size_t(m) + 1, 0);
    across.start.assign(size_t(m) + 1, 0);
    for (size_type p = 0; p < m; ++p) {
      block.jc[p + 1] = block.jc[p];
      across.start[p + 1] = across.start[p];
      for_each_stored(A.col(columns[p]), [&](size_type i, const auto &) {
        ++(held[i] == of_held ? block.jc[p + 1] : across.start[p + 1]);
      });
    }
    block.ir.resize(std::max<size_t>(1, block.jc[m]));
    block.pr.resize(block.ir.size());
    across.row.resize(across.start[m]);
    across.value.resize(across.start[m]);
    for (size_type p = 0, q = 0, e = 0; p < m; ++p)
      for_each_stored(A.col(columns[p]), [&](size_type i, const auto &v) {
        if (held[i] == of_held)
          block.ir[q] = position[i], block.pr[q++] = T(v);
        else
          across.row[e] = position[i], across.value[e++] = T(v);
      });
  };
  take(free_index_, false, free_, free_to_held_);
  take(held_index_, true, hh, held_to_free_);
  block_ = std::make_shared<held_block<T>>(std::move(hh));
  // The block may find itself unsolvable while being constructed; everything stored so far is then
  // dropped.
  if (block_->road() != held_block_road::none) return true;
  block_.reset();
  free_index_.clear(), held_index_.clear();
  free_ = csc_matrix<T>();
  held_to_free_ = free_to_held_ = coupling();
  return false;
}

template <typename T> bool held_split<T>::held_solve(std::vector<T> &y, const std::vector<T> &c) const {
  const size_type h = held_count(), f = free_count();
  ch_.resize(h);
  for (size_type p = 0; p < h; ++p) ch_[p] = c[held_index_[p]];
  // Forms c_H - A_HF y_F column by column; zero entries are skipped, so a start from y = 0 costs
  // nothing here.
  for (size_type q = 0; q < f; ++q) {
    const T yq = y[free_index_[q]];
    if (yq == T(0)) continue;
    for (size_type e = free_to_held_.start[q]; e < free_to_held_.start[q + 1]; ++e)
      ch_[free_to_held_.row[e]] -= free_to_held_.value[e] * yq;
  }
  // One step of the block's road: the pass is refined by the whole system's residual (the
  // verdict's), which takes up what the step leaves.
  if (!block_->step_solve(yh_, ch_)) return false;
  for (size_type p = 0; p < h; ++p) y[held_index_[p]] = yh_[p];
  return true;
}

// With ordinary diagonal 2, held diagonal -100, coupling 0.1, c = (1, -100) and y = 0, the held
// value becomes 1, then the ordinary one (1 - 0.1) / 2 = 0.45.
template <typename T>
bool held_split<T>::pass(std::vector<T> &y, const std::vector<T> &c,
                         const std::function<void(std::vector<T> &, const std::vector<T> &)> &free_solve) const {
  const size_type h = held_count(), f = free_count();
  if (!held_solve(y, c)) return false;
  cf_.resize(f), yf_.resize(f);
  for (size_type q = 0; q < f; ++q) cf_[q] = c[free_index_[q]], yf_[q] = y[free_index_[q]];
  for (size_type p = 0; p < h; ++p) {
    const T yp = y[held_index_[p]];
    for (size_type e = held_to_free_.start[p]; e < held_to_free_.start[p + 1]; ++e)
      cf_[held_to_free_.row[e]] -= held_to_free_.value[e] * yp;
  }
  // free_solve starts from the current y_F and reports nothing back, so a true result vouches for
  // the held solve alone.
  free_solve(yf_, cf_);
  for (size_type q = 0; q < f; ++q) y[free_index_[q]] = yf_[q];
  return true;
}

template class held_split<double>;
template class held_split<std::complex<double>>;
// The template bodies live here, so a matrix type missing from the list would not link.
#define LAVO_HELD_SPLIT_INSTANCE(M, T)                                                                            \
  template bool not_definite(const M &, std::vector<bool> *);                                                     \
  template bool held_split<T>::build(const M &);
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_HELD_SPLIT_INSTANCE)
#undef LAVO_HELD_SPLIT_INSTANCE

} // namespace lavo
