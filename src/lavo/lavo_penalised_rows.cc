#include "lavo/lavo_penalised_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "lavo/lavo_condition_estimate.h"
#include "lavo/lavo_refinement.h"
#include "lavo/lavo_stored_entries.h"
#include "lavo/velmor_superlu.h"

namespace lavo {

namespace {

// An off-diagonal entry of a row at most this share of the row's diagonal is a weak
// coupling: the refinement shrinks the error by about this much per step.
const double weak_coupling = 1e-8;

// The blocks pay when the weak rows are at least this share of the unknowns: a boundary's
// share of a cube's nodes (12 % at 49³) widens every separator, its share of a square's
// (0.8 % at 513²) hardly any, and the second factorisation and the refinement would cost more.
const size_type least_share = 20;

// A block of P floats when the dropped couplings leave more than this share of its error
// after each step of the refinement (floating_block, floats_by_condition): the steps
// allowed must bring the error to the accepted backward error (lavo_refinement.h),
// share^(max_refinements + 1) <= 64 eps, with room to spare.
const double most_dropped_share = 1e-3;

// Whether a block of P floats: the block solve cannot serve such a P. Decided before any
// factorisation. A block is a set of rows of P joined by strong entries; the blocks meet
// only through weak entries. A penalised boundary's block is r·M_Γ, positive also on the
// constant vector: its entries sum to r·|Γ|. A stiff inclusion's block is c·K, a floating
// stiffness (K·1 = 0) held only by what the soft phase around it adds to its diagonal. The
// dropped couplings reach the constant mode at full strength: each step of the refinement
// leaves about t_B / |s_B| of its error, t_B = Σ |a_ij| over the block's rows i and the
// columns j of Q, s_B = 1ᵀ A_BB 1: some 1e-10 for a boundary penalised by 1e12, about 1
// for a floating inclusion. An inclusion touching the penalised boundary is one block with
// it, held by r·|Γ|, and stays; a floating one gives the blocks up. The estimate only
// chooses the road: a block kept wrongly still fails the refinement, whose result is checked.
template <typename M>
bool floating_block(const M &A, const std::vector<double> &diagonal, const std::vector<bool> &in_q) {
  const size_type n = A.ncols();
  std::vector<size_type> up(n);
  for (size_type k = 0; k < n; ++k) up[k] = k;
  for (size_type j = 0; j < n; ++j)
    if (!in_q[j])
      for_each_stored(A.col(j), [&](size_type i, const auto &v) {
        if (i == j || in_q[i] || std::abs(v) <= weak_coupling * diagonal[i]) return;
        const size_type ri = block_root(up, i), rj = block_root(up, j);
        if (ri != rj) up[ri] = rj;
      });
  std::vector<std::complex<double>> sum(n);  // s_B, at B's root
  std::vector<double> dropped(n, 0.0);       // t_B
  for (size_type j = 0; j < n; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      if (in_q[i]) return;
      const size_type r = block_root(up, i);
      if (in_q[j])
        dropped[r] += std::abs(v);
      else if (block_root(up, j) == r)
        sum[r] += std::complex<double>(v);
    });
  for (size_type k = 0; k < n; ++k)
    if (!in_q[k] && up[k] == k && !(dropped[k] <= most_dropped_share * std::abs(sum[k]))) return true;
  return false;
}

// Whether a block of P floats in a mode other than the constant one, told from the
// reciprocal condition estimate rcond_P of A_PP (of the system as SuperLU equilibrates it),
// which its factorisation gives before the large block is factorised. The first solve
// leaves on P about A_PP⁻¹ A_PQ of the error on Q, and each step of the refinement about
// as much again: relative to the diagonal, A_PQ is w = max over the rows i of P of
// Σ_Q |a_ij| / |a_ii|, and A_PP⁻¹ is at most 1 / rcond_P. A penalised boundary keeps
// w / rcond_P many orders below 1; a stiff slab sliding on a plane where only the normal
// displacement is penalised, held by the soft phase alone, goes far above it.
template <typename M> bool floats_by_condition(const M &A, const std::vector<bool> &in_p, double rcond_p) {
  const size_type n = A.ncols();
  std::vector<double> diagonal(n, 0.0), dropped(n, 0.0);
  for (size_type j = 0; j < n; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      if (i == j)
        diagonal[i] = std::abs(v);
      else if (in_p[i] && !in_p[j])
        dropped[i] += std::abs(v);
    });
  double w = 0;
  for (size_type i = 0; i < n; ++i)
    if (in_p[i] && dropped[i] > 0) w = std::max(w, dropped[i] / diagonal[i]);
  return !(w <= most_dropped_share * rcond_p);
}

// in_p[i]: whether row (and column) i is one of the weak rows P. Empty when there are too
// few of them.
//
// An entry a_ij is weak when |a_ij| <= weak_coupling·|a_ii|; a row of P keeps strong
// entries only in columns of P. The other unknowns Q grow from those whose scale differs:
// a column j weakly reached by a row i whose diagonal is far above its own (an interior
// node next to a penalised one; two penalised nodes reach each other weakly both ways
// through the stiffness alone, and so do rounding residues of entries that should vanish),
// and the rows without a diagonal. Every row strongly coupled to a column of Q joins Q. P is
// not used when one of its blocks floats (floating_block).
template <typename M> std::vector<bool> weak_rows(const M &A) {
  const size_type n = A.ncols();
  const std::vector<double> diagonal = diagonal_moduli(A);
  std::vector<bool> in_q(n, false);
  std::vector<size_type> grown;
  auto join = [&](size_type k) {
    if (!in_q[k]) in_q[k] = true, grown.push_back(k);
  };
  // The rows holding a weak coupling, counted first: when too few of them for P to pay (the
  // boundary of a square), the growth of Q, a walk over the whole matrix, is spared.
  std::vector<bool> holds_weak(n, false);
  size_type holding = 0;
  for (size_type j = 0; j < n; ++j) {
    if (diagonal[j] == 0) join(j);
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      const double a = std::abs(v);
      if (i != j && a != 0 && a <= weak_coupling * diagonal[i]) {
        if (!holds_weak[i]) holds_weak[i] = true, ++holding;
        if (a > weak_coupling * diagonal[j]) join(j);
      }
    });
  }
  const size_type least = std::max<size_type>(1, n / least_share);
  if (holding < least) return {};
  while (!grown.empty()) {
    const size_type j = grown.back();
    grown.pop_back();
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      if (std::abs(v) > weak_coupling * diagonal[i]) join(i);
    });
  }
  std::vector<bool> in_p(n);
  size_type count = 0;
  for (size_type k = 0; k < n; ++k) count += (in_p[k] = !in_q[k]);
  if (count == n || count < least || floating_block(A, diagonal, in_q)) in_p.clear();
  return in_p;
}

// The blocks of M by the classes of rows and columns (P or not), each row and column
// numbered inside its class.
template <typename T> struct penalised_blocks {
  std::vector<bool> in_p;
  std::vector<size_type> pos;           // position of each unknown in its class
  std::vector<size_type> p_rows, q_rows;  // the unknowns of each class
  csc_matrix<T> qq, qp, pp;
};

template <typename M, typename T> void extract(const M &A, penalised_blocks<T> &blk) {
  const size_type n = A.ncols();
  blk.pos.resize(n);
  for (size_type k = 0; k < n; ++k) {
    std::vector<size_type> &cls = blk.in_p[k] ? blk.p_rows : blk.q_rows;
    blk.pos[k] = size_type(cls.size());
    cls.push_back(k);
  }
  const size_type np = size_type(blk.p_rows.size()), nq = size_type(blk.q_rows.size());
  csc_matrix<T> *target[2][2] = {{&blk.qq, &blk.qp}, {nullptr, &blk.pp}};  // [row in P][column in P]
  for (csc_matrix<T> *m : {&blk.qq, &blk.qp, &blk.pp}) {
    m->nr = m == &blk.pp ? np : nq;
    m->nc = m == &blk.qq ? nq : np;
    m->jc.assign(size_t(m->nc) + 1, 0);
  }
  for (size_type j = 0; j < n; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &) {
      if (csc_matrix<T> *m = target[blk.in_p[i]][blk.in_p[j]]) ++m->jc[blk.pos[j] + 1];
    });
  std::vector<size_type> next[3];
  int b = 0;
  for (csc_matrix<T> *m : {&blk.qq, &blk.qp, &blk.pp}) {
    for (size_type k = 0; k < m->nc; ++k) m->jc[k + 1] += m->jc[k];
    m->pr.assign(std::max<size_t>(1, m->jc[m->nc]), T(0));
    m->ir.assign(std::max<size_t>(1, m->jc[m->nc]), size_type(0));
    next[b++].assign(m->jc.begin(), m->jc.end() - 1);
  }
  for (size_type j = 0; j < n; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      csc_matrix<T> *m = target[blk.in_p[i]][blk.in_p[j]];
      if (!m) return;
      const size_type q = next[m == &blk.qq ? 0 : m == &blk.qp ? 1 : 2][blk.pos[j]]++;
      m->pr[q] = T(v);
      m->ir[q] = blk.pos[i];
    });
}

// y = M⁻¹ r, by the two factorisations and A_QP; transposed, y = M⁻ᵀ r, Q's block first.
template <typename T>
void solve_triangular(const penalised_blocks<T> &blk, const SuperLU_factor<T> &fq, const SuperLU_factor<T> &fp,
                      const std::vector<T> &r, std::vector<T> &y, bool transposed = false) {
  std::vector<T> rp(blk.p_rows.size()), rq(blk.q_rows.size()), yp(rp.size()), yq(rq.size());
  for (size_type k = 0; k < rp.size(); ++k) rp[k] = r[blk.p_rows[k]];
  for (size_type k = 0; k < rq.size(); ++k) rq[k] = r[blk.q_rows[k]];
  const csc_matrix<T> &qp = blk.qp;
  if (transposed) {
    fq.solve(yq, rq, 1);
    for (size_type j = 0; j < qp.nc; ++j)
      for (size_type q = qp.jc[j]; q < qp.jc[j + 1]; ++q) rp[j] -= qp.pr[q] * yq[qp.ir[q]];
    fp.solve(yp, rp, 1);
  } else {
    fp.solve(yp, rp);
    for (size_type j = 0; j < qp.nc; ++j)
      for (size_type q = qp.jc[j]; q < qp.jc[j + 1]; ++q) rq[qp.ir[q]] -= qp.pr[q] * yp[j];
    fq.solve(yq, rq);
  }
  for (size_type k = 0; k < yp.size(); ++k) y[blk.p_rows[k]] = yp[k];
  for (size_type k = 0; k < yq.size(); ++k) y[blk.q_rows[k]] = yq[k];
}

// y solves A y = b (Aᵀ y = b when transposed) by the blocks, refined by the whole
// residual; returns the backward error reached.
template <typename M, typename T>
double refined_solve(const M &A, const penalised_blocks<T> &blk, const SuperLU_factor<T> &fq,
                     const SuperLU_factor<T> &fp, const std::vector<T> &b, std::vector<T> &y, bool transposed) {
  std::vector<T> r;
  std::vector<double> terms;
  solve_triangular(blk, fq, fp, b, y, transposed);
  auto residual = [&](const std::vector<T> &z, std::vector<T> &rz) {
    return residual_backward_error(A, z, b, rz, terms, transposed);
  };
  return refine(y, r, residual(y, r), residual, [&](const std::vector<T> &rz, std::vector<T> &dy) {
    solve_triangular(blk, fq, fp, rz, dy, transposed);
  });
}

} // namespace

template <typename M> std::vector<bool> penalised_rows(const M &A) {
  if (A.ncols() == 0 || A.nrows() != A.ncols()) return {};
  return weak_rows(A);
}

template <typename M, typename T>
bool penalised_rows_solve(const M &A, std::vector<T> &x, const std::vector<T> &b, const system_solve_use<T> &then,
                          double *rcond) {
  const size_type n = A.ncols();
  if (n == 0 || A.nrows() != n || x.size() != n || b.size() != n) return false;
  penalised_blocks<T> blk;
  blk.in_p = weak_rows(A);
  if (blk.in_p.empty()) return false;
  extract(A, blk);
  SuperLU_factor<T> fp, fq;
  double rcond_p = 0;
  // The small block first: a failure there, or a block that floats, costs little before
  // falling back. Each copy goes once factorised. The large block's condition is not
  // estimated: the whole system's is, below.
  if (!fp.build_if_regular(blk.pp, superlu_colamd, rcond_p)) return false;
  blk.pp = csc_matrix<T>();
  if (floats_by_condition(A, blk.in_p, rcond_p)) return false;
  if (!fq.build_if_nonsingular(blk.qq, superlu_colamd)) return false;
  blk.qq = csc_matrix<T>();
  std::vector<T> y(n);
  if (!(refined_solve(A, blk, fq, fp, b, y, false) <= accepted_backward_error)) return false;
  // The blocks' solve, refined or not, is the whole system's to the refinement's share: the
  // plain one serves the estimate.
  double estimate = 0;
  if (!checked_road_rcond<M, T>(A, [&](const std::vector<T> &c, std::vector<T> &z, bool transposed) {
    solve_triangular(blk, fq, fp, c, z, transposed);
  }, estimate))
    return false;
  if (then)
    then([&](const std::vector<T> &c, std::vector<T> &z, bool transposed) {
      refined_solve(A, blk, fq, fp, c, z, transposed);
    });
  if (rcond) *rcond = estimate;
  x.swap(y);
  return true;
}

#define LAVO_PENALISED_INSTANCE(M, T)                                                                             \
  template bool penalised_rows_solve(const M &, std::vector<T> &, const std::vector<T> &,                        \
                                     const system_solve_use<T> &, double *);                                      \
  template std::vector<bool> penalised_rows(const M &);
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_PENALISED_INSTANCE)
#undef LAVO_PENALISED_INSTANCE

} // namespace lavo
