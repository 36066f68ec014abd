// Threshold incomplete LU, ILUT(K, eps): row-by-row elimination on B = Aᵀ (A stored by
// columns, read in place, not conjugated) that drops entries below eps times the norm of
// the row and keeps the K largest entries of each row of L and of U (plus U's pivot).
#ifndef LAVO_PRECOND_ILUT_H
#define LAVO_PRECOND_ILUT_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "lavo/lavo_precond_common.h"
#include "lavo/lavo_rsvector.h"
#include "lavo/lavo_tri_solve.h"

namespace lavo {

namespace detail {

/// The working row of ILUT and ILUTP: a dense array of values with the list of the
/// positions the row has touched, and a two-level bitmap of the touched positions left of
/// the diagonal not yet eliminated, which gives the elimination scan its next index in a
/// few word operations. A position is stored while its value is not zero, as in a sparse
/// row whose sums of exactly zero are erased; so every update of the scan costs a few
/// instructions instead of a search of an ordered map.
template <typename T> class ilut_work_row {
public:
  explicit ilut_work_row(size_type n) : val_(n, T(0)), seen_(n, 0), bits_(n / 64 + 1, 0), summary_(n / 4096 + 1, 0) {}

  /// Empties the row and starts row i.
  void start(size_type i) {
    for (size_type j : touched_) {
      val_[j] = T(0);
      seen_[j] = 0;
      bits_[j >> 6] = 0;
      summary_[j >> 12] = 0;
    }
    touched_.clear();
    i_ = i;
    lo_ = i;
  }

  /// Enters the stored entries of row i of B, exact zeros left out, each at pinv[j] when a
  /// permutation inverse is given (a repeated index: the first value stays, or with pinv
  /// the last); returns the row's 2-norm.
  template <typename M>
  double load_transposed_row(const M &a, size_type i, const std::vector<size_type> *pinv = nullptr) {
    start(i);
    double norm2 = 0;
    for_each_nonzero(as_view(a.line(i)), [&](size_type j, const auto &v) {
      const T x = T(v);
      const size_type k = pinv ? (*pinv)[j] : j;
      if (pinv || is_zero(val_[k])) set(k, x);
      norm2 += abs_sqr(x);
    });
    return std::sqrt(norm2);
  }

  /// The elimination scan: every stored entry k < i, in increasing order (created ones
  /// included), becomes the multiplier m = w[k] / p_k, or is erased when |m| is below
  /// drop; row k of U (m times) is subtracted from the row. The multipliers kept, in
  /// increasing order, are listed for list_entries. Row k of U holds no index below k,
  /// so every position the scan creates lies ahead of it.
  void eliminate(const row_matrix<rsvector<T>> &U, const std::vector<T> &pivot_inv, double drop) {
    lower_.clear();
    for (size_type k = next_pending(); k < i_; k = next_pending()) {
      T &wk = val_[k];
      if (is_zero(wk)) continue; // erased by a sum of exactly zero
      const T m = wk * pivot_inv[k];
      if (abs_of(m) < drop) {
        wk = T(0);
        continue;
      }
      wk += m;
      for (auto u = U.row(k).begin(), ue = U.row(k).end(); u != ue; ++u) {
        const size_type j = u.index();
        const T x = -m * u.value();
        T &wj = val_[j];
        // Entry k holds w[k] + m, possibly exactly zero, and is summed like a stored one.
        if (j != k && is_zero(wj))
          set(j, x);
        else
          wj += x;
      }
      if (!is_zero(wk)) lower_.push_back(k);
    }
  }

  /// The value at j, 0 when not stored.
  T value(size_type j) const { return val_[j]; }
  /// Stores x at j (x not zero).
  void assign(size_type j, const T &x) { set(j, x); }

  /// The stored entries kept by keep(index, value): first the multipliers, in increasing
  /// order, then those of index at least i in the order they were first touched; returns
  /// the count of the first.
  template <typename F> size_type list_entries(std::vector<rsvector_entry<T>> &out, F &&keep) const {
    // Written field by field: a push_back of the pair goes through a temporary whose two
    // stores and one wide load stall the store forwarding, at every entry.
    out.resize(lower_.size() + touched_.size());
    rsvector_entry<T> *o = out.data();
    for (size_type k : lower_)
      if (keep(k, val_[k])) {
        o->c = k;
        o->e = val_[k];
        ++o;
      }
    const size_type nl = size_type(o - out.data());
    for (size_type j : touched_)
      if (j >= i_ && !is_zero(val_[j]) && keep(j, val_[j])) {
        o->c = j;
        o->e = val_[j];
        ++o;
      }
    out.resize(std::size_t(o - out.data()));
    return nl;
  }

private:
  void set(size_type j, const T &x) {
    val_[j] = x;
    if (seen_[j]) return;
    seen_[j] = 1;
    touched_.push_back(j);
    if (j < i_) {
      bits_[j >> 6] |= std::uint64_t(1) << (j & 63);
      summary_[j >> 12] |= std::uint64_t(1) << ((j >> 6) & 63);
      lo_ = std::min(lo_, j);
    }
  }

  /// Takes the smallest pending position off the bitmap (i when none is left). The
  /// positions are taken in increasing order, so the search starts at the last one taken.
  size_type next_pending() {
    for (size_type s = lo_ >> 12, se = (i_ + 4095) >> 12; s < se; ++s) {
      if (summary_[s] == 0) continue;
      const size_type wi = (s << 6) + size_type(__builtin_ctzll(summary_[s]));
      std::uint64_t &word = bits_[wi];
      const size_type k = (wi << 6) + size_type(__builtin_ctzll(word));
      word &= word - 1;
      if (word == 0) summary_[s] &= summary_[s] - 1;
      lo_ = k;
      return k;
    }
    lo_ = i_;
    return i_;
  }

  std::vector<T> val_;
  std::vector<unsigned char> seen_;
  std::vector<std::uint64_t> bits_, summary_;
  std::vector<size_type> touched_, lower_;
  size_type i_ = 0, lo_ = 0;
};

/// Fills lrow (at most K entries left of i) and urow (at most K entries from i on, and
/// the entry i in any case) from entries sorted by decreasing magnitude; both sorted by index.
template <typename T>
void select_largest(const std::vector<rsvector_entry<T>> &sorted, size_type i, size_type K, rsvector<T> &lrow,
                    rsvector<T> &urow) {
  lrow.clear();
  urow.clear();
  for (const auto &e : sorted) {
    if (e.c < i) {
      if (lrow.nnz() < K) lrow.push_back_unchecked(e.c, e.e);
    } else if (e.c == i || urow.nnz() < K) {
      urow.push_back_unchecked(e.c, e.e);
    }
  }
  lrow.sort();
  urow.sort();
}

/// Which entries of one part of a row a selection keeps: all, none, or those of magnitude
/// at least t.
struct magnitude_cut {
  enum { all, none, from } kind = all;
  double t = 0;
  template <typename T> bool keeps(const T &v) const { return kind == all || (kind == from && abs_of(v) >= t); }
};

/// The cut that keeps the K largest of [first, last) by magnitude, found by a partial
/// selection; false when the K-th largest magnitude is also held by an entry past it (or
/// a magnitude is NaN): which of the tied entries come first is then the full sort's own
/// order.
template <typename T>
bool cut_at_kth_largest(const rsvector_entry<T> *first, const rsvector_entry<T> *last, size_type K,
                        std::vector<double> &mags, magnitude_cut &cut) {
  if (size_type(last - first) <= K) {
    cut.kind = magnitude_cut::all;
    return true;
  }
  if (K == 0) {
    cut.kind = magnitude_cut::none;
    return true;
  }
  mags.clear();
  for (const rsvector_entry<T> *e = first; e != last; ++e) {
    const double m = abs_of(e->e);
    if (std::isnan(m)) return false;
    mags.push_back(m);
  }
  std::nth_element(mags.begin(), mags.begin() + (K - 1), mags.end(), std::greater<double>());
  cut.t = mags[K - 1];
  cut.kind = magnitude_cut::from;
  return std::find(mags.begin() + K, mags.end(), cut.t) == mags.end();
}

/// What select_largest keeps, without sorting the whole row: entries [0, nl) of row are
/// those left of i in increasing index order, the others those from i on in any order.
/// A part of at most K entries is kept whole, a larger one down to its K-th largest
/// magnitude. Returns false, with lrow and urow unspecified, when only the sort by
/// magnitude can tell which entries come first (see cut_at_kth_largest).
template <typename T>
bool select_largest_unsorted(const std::vector<rsvector_entry<T>> &row, size_type nl, size_type i, size_type K,
                             rsvector<T> &lrow, rsvector<T> &urow, std::vector<double> &mags) {
  const rsvector_entry<T> *first = row.data(), *mid = first + nl, *last = first + row.size();
  magnitude_cut lcut, ucut;
  if (!cut_at_kth_largest(first, mid, K, mags, lcut) || !cut_at_kth_largest(mid, last, K, mags, ucut)) return false;
  lrow.clear();
  urow.clear();
  // Room for what is kept, once: rows grown entry by entry cost a chain of reallocations
  // and scatter the rows of U that the elimination reads again and again.
  lrow.reserve(std::min(K, nl));
  urow.reserve(size_type(std::min(std::size_t(K) + 1, row.size() - nl)));
  for (const rsvector_entry<T> *e = first; e != mid; ++e)
    if (lcut.keeps(e->e)) lrow.push_back_unchecked(e->c, e->e);
  for (const rsvector_entry<T> *e = mid; e != last; ++e)
    if (e->c == i || ucut.keeps(e->e)) urow.push_back_unchecked(e->c, e->e);
  urow.sort();
  return true;
}

/// The road of a row that select_largest_unsorted cannot settle: the part from index nl
/// on back in increasing index order, then the whole row sorted by decreasing magnitude,
/// from the very sequence an ordered row gives, so that tied entries fall as they always
/// did.
template <typename T> void sort_row_by_magnitude(std::vector<rsvector_entry<T>> &row, size_type nl) {
  std::sort(row.begin() + nl, row.end());
  sort_by_decreasing_magnitude(row.data(), row.data() + row.size());
}

/// The entry of [first, last) of largest magnitude; null when there is none, when that
/// magnitude is held twice (the sort by magnitude would choose) or is NaN.
template <typename T>
const rsvector_entry<T> *unique_largest(const rsvector_entry<T> *first, const rsvector_entry<T> *last) {
  const rsvector_entry<T> *best = nullptr;
  double top = -1;
  bool tied = false;
  for (const rsvector_entry<T> *e = first; e != last; ++e) {
    const double m = abs_of(e->e);
    if (std::isnan(m)) return nullptr;
    if (m > top) {
      top = m;
      best = e;
      tied = false;
    } else if (m == top) {
      tied = true;
    }
  }
  return tied ? nullptr : best;
}

template <typename T> std::size_t factor_entries(const row_matrix<rsvector<T>> &m) {
  std::size_t n = 0;
  for (size_type i = 0; i < m.nrows(); ++i) n += m.row(i).nnz();
  return n;
}

} // namespace detail

/// ILUT of a square column-stored matrix: L (unit diagonal not stored) and U as rows of
/// sorted sparse vectors, factors of B = Aᵀ. Owns its factors.
template <typename M> class ilut_precond {
public:
  using value_type = typename bare_t<M>::value_type;
  using T = value_type;

  /// K: the fill limit; eps: the dropping threshold, relative to the 2-norm of each row.
  ilut_precond(const M &a, size_type k, double eps) : K_(k), eps_(eps) { build(a); }

  /// Factorises a with the K and eps given at construction. A non-square matrix raises
  /// "dimensions mismatch" first. A pivot at most the running threshold becomes 1 with the
  /// level-2 warning "pivot <i> too small. try with ilutp ?". The pivot is never dropped
  /// by the cleaning of its row, so every row of U holds its diagonal.
  void build(const M &a);

  bool factors_transposed() const { return transposed_; }
  const row_matrix<rsvector<T>> &L() const { return L_; }
  const row_matrix<rsvector<T>> &U() const { return U_; }
  size_type K() const { return K_; }
  double eps() const { return eps_; }
  std::size_t memory_size() const {
    return sizeof(*this) + (detail::factor_entries(L_) + detail::factor_entries(U_)) * sizeof(T);
  }
  std::size_t memsize() const { return memory_size(); }

private:
  bool transposed_ = false;
  row_matrix<rsvector<T>> L_, U_;
  size_type K_;
  double eps_;
};

template <typename M> void ilut_precond<M>::build(const M &a0) {
  auto &&a = as_view(a0);
  detail::check_square(a);
  transposed_ = false;
  const size_type n = a.ncols();
  row_matrix<rsvector<T>> L(a.nrows(), a.ncols()), U(a.nrows(), a.ncols());
  detail::small_pivots pivots;
  if (n > 0) {
    const double prec = detail::pivot_epsilon();
    double max_pivot = abs_of(detail::first_diagonal_entry(a)) * prec;
    std::vector<T> pivot_inv(n);
    detail::ilut_work_row<T> w(n);
    std::vector<rsvector_entry<T>> sorted;
    std::vector<double> mags;
    for (size_type i = 0; i < n; ++i) {
      const double drop = eps_ * w.load_transposed_row(a, i);
      w.eliminate(U, pivot_inv, drop);
      T p = w.value(i);
      if (abs_of(p) <= max_pivot) {
        pivots.note([&] { return "pivot " + std::to_string(i) + " too small. try with ilutp ?"; });
        p = T(1);
        w.assign(i, p);
      }
      max_pivot = std::max(max_pivot, std::min(abs_of(p) * prec, 1.0));
      pivot_inv[i] = T(1) / p;
      const size_type nl =
          w.list_entries(sorted, [i, drop](size_type j, const T &v) { return j == i || abs_of(v) > drop; });
      if (!detail::select_largest_unsorted(sorted, nl, i, K_, L.row(i), U.row(i), mags)) {
        detail::sort_row_by_magnitude(sorted, nl);
        detail::select_largest(sorted, i, K_, L.row(i), U.row(i));
      }
    }
  }
  pivots.report(__FILE__, __LINE__);
  L_.swap(L);
  U_.swap(U);
  transposed_ = true;
}

/// w = M⁻¹ v: with transposed factors (every build) M = Uᵀ·Lᵀ, otherwise M = L·U.
template <typename M, typename V, typename W> void apply(const ilut_precond<M> &p, const V &v, W &&w) {
  detail::apply_lu_factors(p, v, w, true);
}
/// w = M⁻ᵀ v.
template <typename M, typename V, typename W> void apply_transposed(const ilut_precond<M> &p, const V &v, W &&w) {
  detail::apply_lu_factors(p, v, w, false);
}

} // namespace lavo

#endif
