#include "lavo/lavo_saddle_elimination.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/dal_large_blocks.h"
#include "lavo/lavo_condition_estimate.h"
#include "lavo/lavo_refinement.h"
#include "lavo/velmor_superlu.h"

namespace lavo {

namespace {

// The classes of rows and columns: the multipliers Z, the constrained side (columns C
// reached by the rows Z, rows R reached by the columns Z) and the free rest F.
enum saddle_class : unsigned char { class_free = 0, class_constrained = 1, class_multiplier = 2 };

// Every unknown's class as a row and as a column, with its position inside its class
// (classes keep the increasing order of the unknowns).
struct saddle_partition {
  std::vector<unsigned char> row_class, col_class;
  std::vector<size_type> row_pos, col_pos;
  size_type nz = 0, nfree = 0;
  // The unknowns of each column class, by position.
  std::vector<size_type> free_cols, constrained_cols, multipliers;
  // When the structure leaves out nonzero entries (the residues below): the rows holding
  // them and the free rows coupled to constrained unknowns, whose residuals a correction
  // of the constrained values changes. Empty otherwise.
  std::vector<size_type> checked_rows;
  // Whether dense multipliers were left to the reduced block.
  bool dense_free = false;
};

// The blocks of A used by the elimination, by (row class, column class); -1 where the
// structure has no block and the entries are left out.
enum saddle_block { block_B, block_K, block_D, block_E, block_GC, block_GF, nb_blocks };
const int block_of[3][3] = {
    // columns: free, constrained, multiplier
    {block_K, block_E, -1},       // free rows
    {block_GF, block_GC, block_D}, // constrained rows
    {-1, block_B, -1},            // multiplier rows
};

// A multiplier coupled to more than this many times the median multiplier's unknowns is
// dense (a global constraint such as a mean value beside the conditions of a boundary).
const size_type dense_multiplier_factor = 10;

// The partition of A when it has the saddle structure; false otherwise. With dense_apart,
// the dense multipliers are left with the free unknowns, where the reduced block takes
// them (the ordering of its factorisation numbers them last), and the others keep their
// square blocks; false when no multiplier is dense.
template <typename M> bool find_saddle_partition(const M &A, saddle_partition &p, bool dense_apart) {
  const size_type n = A.ncols();
  if (n == 0 || A.nrows() != n) return false;
  std::vector<bool> diagonal(n, false);
  std::uint64_t nnz = 0;
  for (size_type j = 0; j < n; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      ++nnz;
      if (i == j && !is_zero(v)) diagonal[j] = true;
    });
  // The whole solve warns about nearly dense matrices; they are small anyway.
  if ((2 * nnz) / n >= n) return false;
  // Without a multiplier there is nothing to eliminate: no more passes over the entries.
  if (std::find(diagonal.begin(), diagonal.end(), false) == diagonal.end()) return false;
  p.row_class.assign(n, class_free);
  p.col_class.assign(n, class_free);
  for (size_type j = 0; j < n; ++j)
    if (!diagonal[j]) p.row_class[j] = p.col_class[j] = class_multiplier;
  p.dense_free = dense_apart;
  if (dense_apart) {
    std::vector<size_type> entries(n, 0), counts;
    for (size_type j = 0; j < n; ++j)
      if (!diagonal[j]) {
        for_each_stored(A.col(j), [&](size_type, const auto &) { ++entries[j]; });
        counts.push_back(entries[j]);
      }
    if (counts.empty()) return false;
    std::nth_element(counts.begin(), counts.begin() + counts.size() / 2, counts.end());
    const std::uint64_t dense = std::uint64_t(dense_multiplier_factor) * std::max<size_type>(counts[counts.size() / 2], 1);
    bool any = false;
    for (size_type j = 0; j < n; ++j)
      if (!diagonal[j] && entries[j] > dense) {
        p.row_class[j] = p.col_class[j] = class_free;
        any = true;
      }
    if (!any) return false;
  }
  // Quadrature leaves rounding residues (some 1e-18 against 0.1) where a multiplier meets a
  // shape function that vanishes on its boundary: entries that small against the largest
  // of their multiplier row or column are no coupling, and are left out.
  std::vector<double> row_scale(n, 0.0), col_scale(n, 0.0);
  for (size_type j = 0; j < n; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      if (p.col_class[j] == class_multiplier) col_scale[j] = std::max(col_scale[j], double(std::abs(v)));
      if (p.row_class[i] == class_multiplier) row_scale[i] = std::max(row_scale[i], double(std::abs(v)));
    });
  const double negligible = 64 * std::numeric_limits<double>::epsilon();
  for (size_type k = 0; k < n; ++k) row_scale[k] *= negligible, col_scale[k] *= negligible;
  bool coupled_multipliers = false;
  for (size_type j = 0; j < n && !coupled_multipliers; ++j) {
    const bool multiplier_col = p.col_class[j] == class_multiplier;
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      const bool multiplier_row = p.row_class[i] == class_multiplier;
      const double a = std::abs(v);
      const bool in_col = multiplier_col && a > col_scale[j], in_row = multiplier_row && a > row_scale[i];
      if (multiplier_col && multiplier_row) {
        if (in_col || in_row) coupled_multipliers = true;
      } else if (in_col) {
        p.row_class[i] = class_constrained;
      } else if (in_row) {
        p.col_class[j] = class_constrained;
      }
    });
  }
  if (coupled_multipliers) return false;
  size_type count[2][3] = {{0, 0, 0}, {0, 0, 0}};
  p.row_pos.resize(n);
  p.col_pos.resize(n);
  p.free_cols.clear();
  p.constrained_cols.clear();
  p.multipliers.clear();
  for (size_type k = 0; k < n; ++k) {
    p.row_pos[k] = count[0][p.row_class[k]]++;
    p.col_pos[k] = count[1][p.col_class[k]]++;
    const unsigned char c = p.col_class[k];
    (c == class_free ? p.free_cols : c == class_constrained ? p.constrained_cols : p.multipliers).push_back(k);
  }
  p.nz = count[1][class_multiplier];
  p.nfree = count[1][class_free];
  if (p.nz == 0 || count[0][class_constrained] != p.nz || count[1][class_constrained] != p.nz) return false;
  std::vector<bool> checked(n, false);
  bool residues = false;
  for (size_type j = 0; j < n; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      if (is_zero(v)) return;
      const int blk = block_of[p.row_class[i]][p.col_class[j]];
      if (blk < 0) residues = checked[i] = true;
      if (blk == block_E) checked[i] = true;
    });
  p.checked_rows.clear();
  if (residues)
    for (size_type i = 0; i < n; ++i)
      if (checked[i]) p.checked_rows.push_back(i);
  return true;
}

// The blocks straight from A's columns (stored entries, zeros included, but in the blocks
// that the structure leaves empty, where only zeros and negligible residues are): counted,
// then filled.
// Without with_free, the free block (nearly all of A) is left empty.
template <typename M, typename T>
void extract_blocks(const M &A, const saddle_partition &p, csc_matrix<T> (&blocks)[nb_blocks], bool with_free) {
  const size_type n = A.ncols();
  size_type rows[3], cols[3];
  for (int c = 0; c < 3; ++c) rows[c] = cols[c] = 0;
  for (size_type k = 0; k < n; ++k) ++rows[p.row_class[k]], ++cols[p.col_class[k]];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (block_of[r][c] >= 0) {
        csc_matrix<T> &m = blocks[block_of[r][c]];
        m.nr = rows[r];
        m.nc = cols[c];
        m.jc.assign(size_t(cols[c]) + 1, 0);
      }
  for (size_type j = 0; j < n; ++j) {
    const unsigned char cj = p.col_class[j];
    const size_type pj = p.col_pos[j] + 1;
    for_each_stored(A.col(j), [&](size_type i, const auto &) {
      const int blk = block_of[p.row_class[i]][cj];
      if (blk >= 0 && (with_free || blk != block_K)) ++blocks[blk].jc[pj];
    });
  }
  std::vector<size_type> next[nb_blocks];
  for (int b = 0; b < nb_blocks; ++b) {
    csc_matrix<T> &m = blocks[b];
    for (size_type k = 0; k < m.nc; ++k) m.jc[k + 1] += m.jc[k];
    // The free block holds nearly all of A: tens of megabytes written once.
    dal::assign_large(m.pr, std::max<size_t>(1, m.jc[m.nc]), T(0));
    dal::assign_large(m.ir, std::max<size_t>(1, m.jc[m.nc]), size_type(0));
    next[b].assign(m.jc.begin(), m.jc.end() - 1);
  }
  for (size_type j = 0; j < n; ++j) {
    const unsigned char cj = p.col_class[j];
    const size_type pj = p.col_pos[j];
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      const int blk = block_of[p.row_class[i]][cj];
      if (blk < 0 || (!with_free && blk == block_K)) return;
      const size_type q = next[blk][pj]++;
      blocks[blk].pr[q] = T(v);
      blocks[blk].ir[q] = p.row_pos[i];
    });
  }
}

// y -= m x.
template <typename T> void subtract_product(const csc_matrix<T> &m, const std::vector<T> &x, std::vector<T> &y) {
  for (size_type j = 0; j < m.nc; ++j)
    for (size_type q = m.jc[j]; q < m.jc[j + 1]; ++q) y[m.ir[q]] -= m.pr[q] * x[j];
}

// y -= mᵀ x.
template <typename T>
void subtract_transposed_product(const csc_matrix<T> &m, const std::vector<T> &x, std::vector<T> &y) {
  for (size_type j = 0; j < m.nc; ++j) {
    T s(0);
    for (size_type q = m.jc[j]; q < m.jc[j + 1]; ++q) s += m.pr[q] * x[m.ir[q]];
    y[j] -= s;
  }
}

// The free block laid over the arrays of A itself: its entries moved to their front, rows
// renumbered, and the other entries set aside; A is put back as it was by the destructor.
// Everything is allocated before A is touched, and putting back allocates nothing.
template <typename T> class borrowed_free_block {
public:
  borrowed_free_block(csc_matrix<T> &A, const saddle_partition &p) : A_(A) {
    const size_type n = A.ncols(), nnz = A.nnz();
    std::size_t aside = 0;
    for (size_type j = 0; j < n; ++j)
      for (size_type q = A.jc[j]; q < A.jc[j + 1]; ++q)
        if (p.col_class[j] != class_free || p.row_class[A.ir[q]] != class_free) ++aside;
    aside_.reserve(aside);
    jc_.assign(std::size_t(p.nfree) + 1, 0);
    free_rows_.reserve(p.nfree);
    for (size_type i = 0; i < n; ++i)
      if (p.row_class[i] == class_free) free_rows_.push_back(i);
    size_type k = 0;
    for (size_type j = 0; j < n; ++j) {
      const bool free_col = p.col_class[j] == class_free;
      for (size_type q = A.jc[j]; q < A.jc[j + 1]; ++q) {
        const size_type i = A.ir[q];
        if (free_col && p.row_class[i] == class_free) {
          A.ir[k] = p.row_pos[i];
          A.pr[k++] = A.pr[q];
        } else {
          aside_.push_back(entry{q, i, A.pr[q]});
        }
      }
      if (free_col) jc_[p.col_pos[j] + 1] = k;
    }
    nnz_ = nnz;
  }
  ~borrowed_free_block() {
    // Backwards, each entry goes to its old place at or after where it now lies: nothing
    // is overwritten before it is read.
    size_type k = jc_.back();
    std::size_t r = aside_.size();
    for (size_type q = nnz_; q-- > 0;) {
      if (r > 0 && aside_[r - 1].q == q) {
        --r;
        A_.ir[q] = aside_[r].row;
        A_.pr[q] = aside_[r].value;
      } else {
        --k;
        A_.ir[q] = free_rows_[A_.ir[k]];
        A_.pr[q] = A_.pr[k];
      }
    }
  }
  borrowed_free_block(const borrowed_free_block &) = delete;
  borrowed_free_block &operator=(const borrowed_free_block &) = delete;
  csc_matrix_ref<T> ref() const {
    return csc_matrix_ref<T>(A_.pr.data(), A_.ir.data(), jc_.data(), size_type(jc_.size() - 1),
                             size_type(free_rows_.size()));
  }

private:
  struct entry {
    size_type q, row;
    T value;
  };
  csc_matrix<T> &A_;
  std::vector<size_type> jc_, free_rows_;
  std::vector<entry> aside_;
  size_type nnz_ = 0;
};

// The three factorisations of the elimination and the blocks that couple them: solves the
// system that A is once its residues are left out, and its transpose, for any right-hand
// side.
template <typename T> class eliminated_system {
public:
  eliminated_system(const saddle_partition &p, const csc_matrix<T> (&blocks)[nb_blocks]) : p_(p), blocks_(blocks) {}

  // B and D, then the free block by free_block(f), which factorises it into f (false when
  // it is singular; its condition is not estimated: the whole system's is) and lets its
  // room go. The two small ones come first: a failure there costs little before falling
  // back.
  template <typename FREE> bool factorise(csc_matrix<T> &B, csc_matrix<T> &D, FREE free_block) {
    double rcond = 0;
    if (!fB_.build_if_regular(B, superlu_colamd, rcond)) return false;
    if (!fD_.build_if_regular(D, superlu_colamd, rcond)) return false;
    B = csc_matrix<T>();
    D = csc_matrix<T>();
    return p_.nfree == 0 || free_block(fK_);
  }

  // x (N entries, each written) solves the system with right-hand side b; without_free,
  // the free unknowns are left at zero and their rows unread.
  void solve(const std::vector<T> &b, std::vector<T> &x, bool without_free = false) const {
    std::vector<T> rhs[3];
    for (int c = 0; c < 3; ++c) rhs[c].reserve(c == class_free ? p_.nfree : p_.nz);
    for (size_type i = 0; i < b.size(); ++i) rhs[p_.row_class[i]].push_back(b[i]);
    std::vector<T> xc(p_.nz), xf(p_.nfree), lambda(p_.nz);
    fB_.solve(xc, rhs[class_multiplier]);
    if (p_.nfree > 0 && !without_free) {
      subtract_product(blocks_[block_E], xc, rhs[class_free]);
      fK_.solve(xf, rhs[class_free]);
    }
    subtract_product(blocks_[block_GC], xc, rhs[class_constrained]);
    subtract_product(blocks_[block_GF], xf, rhs[class_constrained]);
    fD_.solve(lambda, rhs[class_constrained]);
    for (size_type k = 0; k < p_.nfree; ++k) x[p_.free_cols[k]] = xf[k];
    for (size_type k = 0; k < p_.nz; ++k) {
      x[p_.constrained_cols[k]] = xc[k];
      x[p_.multipliers[k]] = lambda[k];
    }
  }

  // y (N entries, each written) solves the transposed system with right-hand side c: the
  // columns' equations in the reverse order, Dᵀ for the constrained rows' unknowns, then
  // the free block's, then Bᵀ for the multipliers'.
  void solve_transposed(const std::vector<T> &c, std::vector<T> &y) const {
    std::vector<T> rhs[3];
    for (int k = 0; k < 3; ++k) rhs[k].reserve(k == class_free ? p_.nfree : p_.nz);
    for (size_type j = 0; j < c.size(); ++j) rhs[p_.col_class[j]].push_back(c[j]);
    std::vector<T> yr(p_.nz), yf(p_.nfree), yz(p_.nz);
    fD_.solve(yr, rhs[class_multiplier], 1);
    if (p_.nfree > 0) {
      subtract_transposed_product(blocks_[block_GF], yr, rhs[class_free]);
      fK_.solve(yf, rhs[class_free], 1);
    }
    subtract_transposed_product(blocks_[block_E], yf, rhs[class_constrained]);
    subtract_transposed_product(blocks_[block_GC], yr, rhs[class_constrained]);
    fB_.solve(yz, rhs[class_constrained], 1);
    const std::vector<T> *by_class[3] = {&yf, &yr, &yz};
    size_type next[3] = {0, 0, 0};
    for (size_type i = 0; i < y.size(); ++i) {
      const unsigned char k = p_.row_class[i];
      y[i] = (*by_class[k])[next[k]++];
    }
  }

private:
  const saddle_partition &p_;
  const csc_matrix<T> (&blocks_)[nb_blocks];
  SuperLU_factor<T> fB_, fD_, fK_;
};

// A residue is small against its row or column, not always against the other terms of its
// row: where the constrained values vanish (a homogeneous condition) or a caller's
// constraint holds a coefficient far below another (1e20 u_5 + u_13 = 0), it is the whole
// difference between the row met and the row missed. So, when residues were left out, the
// whole residual r = b - A x is checked on the rows they or a correction touch:
// - a multiplier row must be met to rounding, relative to the sizes of its terms: its
//   constrained values are solved for, and the whole solve meets it so;
// - a free row must be met so, or keep its residual within a few times the eliminated
//   system's residual there in the first solution: the rounding of the reduced block's
//   solve, which the whole solve leaves as well and which no relative bound holds where x
//   nearly vanishes (next to a homogeneous boundary).

// While a row is missed, the eliminated system is solved for r again: first the constrained
// values and the multipliers alone, then all the unknowns, and so on in turn. A residue
// moves the solution by about itself: one correction is the rule; when a few do not meet
// the rows, the whole solve is the caller's.
const int max_corrections = 5;
const double residue_row_tolerance = 256 * std::numeric_limits<double>::epsilon();
const double rounding_growth = 4;

// r = b - A x; whether x meets the checked rows. first_rounding is filled on the first
// call (when empty) with the eliminated system's residual on those rows.
template <typename M, typename T>
bool checked_rows_met(const M &A, const saddle_partition &p, const std::vector<T> &x, const std::vector<T> &b,
                      std::vector<T> &r, std::vector<T> &left_out, std::vector<double> &terms,
                      std::vector<double> &first_rounding) {
  const size_type n = A.ncols();
  r = b;
  left_out.assign(n, T(0));
  terms.assign(n, 0.0);
  for (size_type j = 0; j < n; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      const T t = T(v) * x[j];
      if (block_of[p.row_class[i]][p.col_class[j]] < 0)
        left_out[i] += t;
      else
        r[i] -= t;
      terms[i] += std::abs(t);
    });
  // r is the eliminated system's residual, then the whole one (left_out vanishes off the
  // checked rows).
  const bool first = first_rounding.empty();
  if (first) first_rounding.resize(p.checked_rows.size());
  bool met = true;
  for (size_type k = 0; k < p.checked_rows.size(); ++k) {
    const size_type i = p.checked_rows[k];
    if (first) first_rounding[k] = std::abs(r[i]);
    r[i] -= left_out[i];
    const double whole = std::abs(r[i]);
    if (whole <= residue_row_tolerance * (terms[i] + std::abs(b[i]))) continue;
    if (p.row_class[i] == class_free && whole <= rounding_growth * first_rounding[k]) continue;
    met = false;
  }
  return met;
}

// The saddle structure of A, found with every multiplier, or else with the dense ones left
// to the reduced block.
template <typename M> bool find_partition(const M &A, saddle_partition &p) {
  return find_saddle_partition(A, p, false) || find_saddle_partition(A, p, true);
}

// y solves A y = b: the eliminated system's solution, corrected while a checked row is
// missed, then refined by the whole residual when dense multipliers went to the reduced
// block. Whether the rows were met and the refinement reached accepted_backward_error.
template <typename M, typename T>
bool whole_solve(const M &A, const saddle_partition &p, const eliminated_system<T> &system, const std::vector<T> &b,
                 std::vector<T> &y) {
  system.solve(b, y);
  if (!p.checked_rows.empty()) {
    std::vector<T> r, left_out, dy(b.size());
    std::vector<double> terms, first_rounding;
    for (int step = 0;; ++step) {
      if (checked_rows_met(A, p, y, b, r, left_out, terms, first_rounding)) break;
      if (step == max_corrections) return false;
      system.solve(r, dy, step % 2 == 0);
      for (size_type i = 0; i < y.size(); ++i) y[i] += dy[i];
    }
  }
  if (p.dense_free) {
    // The reduced block's unknowns are eliminated before its multipliers, whose rows gather
    // the block's inverse: the factorisation keeps a backward error far above rounding on
    // the constraint's row. The whole residual refines it.
    std::vector<T> r;
    std::vector<double> terms;
    auto residual = [&](const std::vector<T> &z, std::vector<T> &rz) { return residual_backward_error(A, z, b, rz, terms); };
    return refine(y, r, residual(y, r), residual,
                  [&](const std::vector<T> &rz, std::vector<T> &dz) { system.solve(rz, dz); }) <=
           accepted_backward_error;
  }
  return true;
}

// The elimination once the partition and the blocks are known; free_block as in
// eliminated_system::factorise. x is written only on success, after `then` returned.
template <typename M, typename T, typename FREE>
bool solve_partitioned(const M &A, saddle_partition &p, csc_matrix<T> (&blocks)[nb_blocks], std::vector<T> &x,
                       const std::vector<T> &b, FREE free_block, const system_solve_use<T> &then, double *rcond) {
  // The classes and the column lists serve from here on: the positions go before the
  // factorisations.
  std::vector<size_type>().swap(p.row_pos);
  std::vector<size_type>().swap(p.col_pos);
  eliminated_system<T> system(p, blocks);
  if (!system.factorise(blocks[block_B], blocks[block_D], free_block)) return false;
  std::vector<T> y(b.size());
  if (!whole_solve(A, p, system, b, y)) return false;
  double estimate = 0;
  if (!checked_road_rcond<M, T>(A, [&](const std::vector<T> &c, std::vector<T> &z, bool transposed) {
    if (transposed)
      system.solve_transposed(c, z);
    else
      system.solve(c, z);
  }, estimate))
    return false;
  if (then)
    then([&](const std::vector<T> &c, std::vector<T> &z, bool transposed) {
      // A solve for another right-hand side needs no more than the rows met as well as the
      // corrections reach.
      if (transposed)
        system.solve_transposed(c, z);
      else
        whole_solve(A, p, system, c, z);
    });
  if (rcond) *rcond = estimate;
  x.swap(y);
  return true;
}

} // namespace

template <typename M, typename T>
bool saddle_elimination_solve(const M &A, std::vector<T> &x, const std::vector<T> &b, const system_solve_use<T> &then,
                              double *rcond) {
  const size_type n = A.ncols();
  if (x.size() != n || b.size() != n) return false;
  saddle_partition p;
  if (!find_partition(A, p)) return false;
  csc_matrix<T> blocks[nb_blocks];
  extract_blocks(A, p, blocks, true);
  return solve_partitioned(A, p, blocks, x, b, [&](SuperLU_factor<T> &f) {
    if (!f.build_if_nonsingular(blocks[block_K], superlu_colamd)) return false;
    // Its copy is no longer needed while the factors are solved.
    blocks[block_K] = csc_matrix<T>();
    return true;
  }, then, rcond);
}

template <typename T>
bool saddle_elimination_solve_in_place(csc_matrix<T> &A, std::vector<T> &x, const std::vector<T> &b,
                                       const system_solve_use<T> &then, double *rcond) {
  const size_type n = A.ncols();
  if (x.size() != n || b.size() != n) return false;
  saddle_partition p;
  if (!find_partition(A, p)) return false;
  csc_matrix<T> blocks[nb_blocks];
  extract_blocks(A, p, blocks, false);
  std::unique_ptr<borrowed_free_block<T>> free;
  if (p.nfree > 0) free.reset(new borrowed_free_block<T>(A, p));
  return solve_partitioned(A, p, blocks, x, b, [&](SuperLU_factor<T> &f) {
    const bool regular = f.build_if_nonsingular(free->ref(), superlu_colamd);
    free.reset();
    return regular;
  }, then, rcond);
}

#define LAVO_SADDLE_INSTANCE(M, T)                                                                                \
  template bool saddle_elimination_solve(const M &, std::vector<T> &, const std::vector<T> &,                      \
                                         const system_solve_use<T> &, double *);
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_SADDLE_INSTANCE)
#undef LAVO_SADDLE_INSTANCE
template bool saddle_elimination_solve_in_place(csc_matrix<double> &, std::vector<double> &,
                                                const std::vector<double> &, const system_solve_use<double> &,
                                                double *);
template bool saddle_elimination_solve_in_place(csc_matrix<std::complex<double>> &,
                                                std::vector<std::complex<double>> &,
                                                const std::vector<std::complex<double>> &,
                                                const system_solve_use<std::complex<double>> &, double *);

// ---------------------------------------------------------------------------------------
// The elimination for the iterative roads

template <typename T> struct multipliers_eliminated<T>::parts {
  saddle_partition p;
  csc_matrix<T> blocks[nb_blocks];
  SuperLU_factor<T> fB, fD;
  // b split by row classes.
  void split(const std::vector<T> &b, std::vector<T> (&rhs)[3]) const {
    for (int c = 0; c < 3; ++c) rhs[c].clear(), rhs[c].reserve(c == class_free ? p.nfree : p.nz);
    for (size_type i = 0; i < b.size(); ++i) rhs[p.row_class[i]].push_back(b[i]);
  }
};

template <typename T> multipliers_eliminated<T>::multipliers_eliminated() = default;
template <typename T> multipliers_eliminated<T>::~multipliers_eliminated() = default;

template <typename T> template <typename M> bool multipliers_eliminated<T>::build(const M &A) {
  parts_.reset();
  auto q = std::make_unique<parts>();
  if (!find_saddle_partition(A, q->p, false) || q->p.nfree == 0) return false;
  extract_blocks(A, q->p, q->blocks, true);
  double rcond = 0;
  if (!q->fB.build_if_regular(q->blocks[block_B], superlu_colamd, rcond) ||
      !q->fD.build_if_regular(q->blocks[block_D], superlu_colamd, rcond))
    return false;
  q->blocks[block_B] = csc_matrix<T>();
  q->blocks[block_D] = csc_matrix<T>();
  parts_ = std::move(q);
  return true;
}

template <typename T> const csc_matrix<T> &multipliers_eliminated<T>::free_block() const {
  return parts_->blocks[block_K];
}
template <typename T> size_type multipliers_eliminated<T>::free_count() const { return parts_->p.nfree; }
template <typename T> size_type multipliers_eliminated<T>::multiplier_count() const { return parts_->p.nz; }

template <typename T> void multipliers_eliminated<T>::free_rhs(const std::vector<T> &b, std::vector<T> &bf) const {
  std::vector<T> rhs[3], xc(parts_->p.nz);
  parts_->split(b, rhs);
  parts_->fB.solve(xc, rhs[class_multiplier]);
  subtract_product(parts_->blocks[block_E], xc, rhs[class_free]);
  bf.swap(rhs[class_free]);
}

template <typename T> void multipliers_eliminated<T>::free_part(const std::vector<T> &x, std::vector<T> &xf) const {
  xf.resize(parts_->p.nfree);
  for (size_type k = 0; k < parts_->p.nfree; ++k) xf[k] = x[parts_->p.free_cols[k]];
}

template <typename T>
void multipliers_eliminated<T>::assemble(const std::vector<T> &b, const std::vector<T> &xf, std::vector<T> &x) const {
  const saddle_partition &p = parts_->p;
  std::vector<T> rhs[3], xc(p.nz), lambda(p.nz);
  parts_->split(b, rhs);
  parts_->fB.solve(xc, rhs[class_multiplier]);
  subtract_product(parts_->blocks[block_GC], xc, rhs[class_constrained]);
  subtract_product(parts_->blocks[block_GF], xf, rhs[class_constrained]);
  parts_->fD.solve(lambda, rhs[class_constrained]);
  for (size_type k = 0; k < p.nfree; ++k) x[p.free_cols[k]] = xf[k];
  for (size_type k = 0; k < p.nz; ++k) {
    x[p.constrained_cols[k]] = xc[k];
    x[p.multipliers[k]] = lambda[k];
  }
}

template class multipliers_eliminated<double>;
template class multipliers_eliminated<std::complex<double>>;
#define LAVO_MULTIPLIERS_ELIMINATED_INSTANCE(M, T) template bool multipliers_eliminated<T>::build(const M &);
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_MULTIPLIERS_ELIMINATED_INSTANCE)
#undef LAVO_MULTIPLIERS_ELIMINATED_INSTANCE

} // namespace lavo
