#include "lavo/lavo_range_basis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "lavo/lavo_eig.h"
#include "lavo/lavo_lu.h"
#include "lavo/lavo_mult.h"
#include "lavo/velmor_superlu.h"

namespace lavo {

namespace {

constexpr double eps = 1e-12;
constexpr size_type block_sizes[] = {125, 200, 350, 550, 800, 1100, 1500};
constexpr size_type lanczos_length = 120;
/// Restarts of one Lanczos cycle before its Ritz value is taken as final.
constexpr size_type max_restarts = 1000;

/// A uniform value in [-1, 1) from the runtime's generator, on 15 bits as
/// the generators of every platform give at least.
double random_unit() { return double(std::rand() % 32768) * 2.0 * (1.0 / 32767.5) - 1.0; }

/// How far the certified smallest eigenvalue must lie above Lanczos's null threshold.
constexpr double lanczos_skip_margin = 1000;

// The Lanczos step removes a column only for an eigenvalue of BnᵀBn (Bn: the columns
// normalised) below 1e-11 times its shift, at most twice the largest eigenvalue. When the
// columns and the rows where they are significant form a square block (a boundary mass
// matrix, say), its sparse factors bound the smallest singular value of Bn from below:
// the rows left out (quadrature residues of shape functions vanishing on the boundary)
// only add to BnᵀBn. Well above that threshold no column would go, and the iterations
// are skipped.
bool certainly_independent(const col_matrix<rsvector<double>> &b, const std::set<size_type> &columns) {
  const size_type m = size_type(columns.size()), nr = b.nrows();
  // Residues lie some 1e-17 below their column's largest entry; real couplings far above.
  const double significant = 64 * std::numeric_limits<double>::epsilon();
  std::vector<size_type> row_pos(nr, 0);
  std::vector<double> row_sum(nr, 0.0);
  size_t nnz = 0;
  for (size_type j : columns) {
    double cmax = 0.0;
    for (auto it = b.col(j).begin(); it != b.col(j).end(); ++it) cmax = std::max(cmax, std::fabs(it.value()));
    for (auto it = b.col(j).begin(); it != b.col(j).end(); ++it) {
      if (std::fabs(it.value()) > significant * cmax) row_pos[it.index()] = 1;
      ++nnz;
    }
  }
  size_type rows = 0;
  for (size_type i = 0; i < nr; ++i) row_pos[i] = row_pos[i] ? rows++ : size_type(-1);
  if (rows != m || m == 0) return false;
  // A: the kept rows of Bn, every entry of theirs; the norms bound Bn's whole spectrum.
  csc_matrix<double> a(m, m);
  a.ir.clear();
  a.pr.clear();
  a.ir.reserve(nnz);
  a.pr.reserve(nnz);
  double col_norm1 = 0.0;
  size_type c = 0;
  for (size_type j : columns) {
    const double n = norm2(b.col(j));
    if (n == 0.0) return false;
    double s = 0.0;
    for (auto it = b.col(j).begin(); it != b.col(j).end(); ++it) {
      const double v = it.value() / n;
      if (row_pos[it.index()] != size_type(-1)) {
        a.ir.push_back(row_pos[it.index()]);
        a.pr.push_back(v);
      }
      row_sum[it.index()] += std::fabs(v);
      s += std::fabs(v);
    }
    col_norm1 = std::max(col_norm1, s);
    a.jc[++c] = size_type(a.ir.size());
  }
  const double row_norm1 = *std::max_element(row_sum.begin(), row_sum.end());
  SuperLU_factor<double> f;
  double rcond = 0;
  if (!f.build_if_regular(a, superlu_colamd, rcond)) return false;
  // sigma_min(Bn) >= sigma_min(A) >= 1 / (sqrt(m) ||A⁻¹||_1); lambda_max <= ||Bn||_1 ||Bn||_inf.
  const double inv = std::sqrt(double(m)) * f.inverse_one_norm_estimate();
  return lanczos_skip_margin * 2e-11 * col_norm1 * row_norm1 * inv * inv < 1;
}

} // namespace

bool reserve_rows(const rsvector<double> &column, std::vector<bool> &booked, double t) {
  bool free = true;
  for (auto it = column.begin(); it != column.end(); ++it)
    if (std::fabs(it.value()) >= t && booked[it.index()]) free = false;
  if (free)
    for (auto it = column.begin(); it != column.end(); ++it)
      if (std::fabs(it.value()) >= t) booked[it.index()] = true;
  return free;
}

namespace {

/// One entry of the normalised selection BB: its row, its position in S, its value.
struct scaled_entry {
  size_type row, pos;
  double value;
};

/// The Gram matrix of the elimination, dense, of which only the places (r, c) with r >= c
/// are kept up to date. Every update the elimination makes is symmetric to the last bit
/// (a product and its mirror are the same product), so the lower triangle is the whole.
class lower_gram {
public:
  explicit lower_gram(size_type m) : m_(m), a_(size_t(m) * m, 0.0) {}
  double &at(size_type r, size_type c) { return r >= c ? a_[size_t(c) * m_ + r] : a_[size_t(r) * m_ + c]; }
  double *column(size_type c) { return a_.data() + size_t(c) * m_; }

private:
  size_type m_;
  std::vector<double> a_;
};

/// M = M - v vᵀ on the positions of live (increasing) that are not `done`, as the dense
/// rank-one update M(r, c) += v[c] · (−v[r]) computes them. A position that is done is
/// never read again, and anywhere v is 0 the dense update adds the product of 0 and a
/// finite value, which changes nothing; with a value of v that is not finite those
/// products are NaN, and every live place is updated. nz is a workspace.
void subtract_outer_product(lower_gram &g, const std::vector<size_type> &live, size_type done,
                            const std::vector<double> &v, std::vector<size_type> &nz) {
  nz.clear();
  bool finite = true;
  for (size_type k : live)
    if (k != done && v[k] != 0.0) {
      nz.push_back(k);
      if (!std::isfinite(v[k])) finite = false;
    }
  if (!finite) {
    nz.clear();
    for (size_type k : live)
      if (k != done) nz.push_back(k);
  }
  for (size_t a = 0; a < nz.size(); ++a) {
    const size_type c = nz[a];
    double *col = g.column(c);
    const double yc = v[c];
    for (size_t b = a; b < nz.size(); ++b) col[nz[b]] += yc * -v[nz[b]];
  }
}

} // namespace

void range_basis_gram_schmidt(const col_matrix<rsvector<double>> &b, std::set<size_type> &columns,
                              const std::vector<bool> &reserved) {
  const size_type m = size_type(columns.size());
  if (m == 0) return;
  LAVO_ASSERT_THROW(reserved.size() >= b.ncols(), "dimensions mismatch");
  LAVO_ASSERT_THROW(*columns.rbegin() < b.ncols(), "out of range");
  // BB: the selected columns normalised (a product that is exactly 0 is not stored),
  // sorted by rows; M = BBᵀ BB sums the products of each row's entries over the rows in
  // increasing order, as the sparse product by rows does.
  std::vector<scaled_entry> bb;
  {
    size_t nnz = 0;
    for (size_type j : columns) nnz += b.col(j).nnz();
    bb.reserve(nnz);
  }
  size_type i = 0;
  for (size_type j : columns) {
    const double n = norm2(b.col(j));
    // A zero column (possible with skip_init) depends on anything: it gets a
    // zero diagonal and is dropped below instead of dividing by zero.
    const double h = n > 0.0 ? 1.0 / n : 0.0;
    for (auto it = b.col(j).begin(); it != b.col(j).end(); ++it) {
      const double p = it.value() * h;
      if (p != 0.0) bb.push_back({it.index(), i, p});
    }
    ++i;
  }
  std::sort(bb.begin(), bb.end(), [](const scaled_entry &x, const scaled_entry &y) {
    return x.row != y.row ? x.row < y.row : x.pos < y.pos;
  });
  lower_gram g(m);
  for (size_t p = 0; p < bb.size();) {
    size_t q = p;
    while (q < bb.size() && bb[q].row == bb[p].row) ++q;
    for (size_t c = p; c < q; ++c) {
      double *col = g.column(bb[c].pos);
      for (size_t r = c; r < q; ++r) col[bb[r].pos] += bb[r].value * bb[c].value;
    }
    p = q;
  }

  // live: the positions whose row may still be read (the reserved ones not yet projected
  // out, and the undecided ones), in increasing order.
  std::vector<size_type> ind(m), live, nz;
  live.reserve(m);
  nz.reserve(m);
  for (size_type k = 0; k < m; ++k) live.push_back(k);
  std::vector<double> v(m);
  auto row_of = [&](size_type r) {
    for (size_type k : live) v[k] = g.at(r, k);
  };
  i = 0;
  for (size_type j : columns) {
    if (reserved[j]) {
      row_of(i);
      subtract_outer_product(g, live, i, v, nz);
      live.erase(std::find(live.begin(), live.end(), i));
    } else {
      ind[i] = j;
    }
    ++i;
  }

  // Every live position is now undecided.
  std::vector<size_type> &rc = live;
  while (!rc.empty()) {
    double nmax = 0.0;
    size_type imax = size_type(-1);
    size_type kept = 0;
    for (size_type p : rc) {
      const double a = std::fabs(g.at(p, p));
      if (a > nmax) {
        nmax = a;
        imax = p;
      }
      if (a < eps)
        columns.erase(ind[p]);
      else
        rc[kept++] = p;
    }
    rc.resize(kept);
    if (nmax < eps) break;
    const double s = 1.0 / std::sqrt(nmax);
    // Row and column imax scaled by s (its own diagonal is not read again).
    for (size_type k : rc) g.at(imax, k) *= s;
    row_of(imax);
    subtract_outer_product(g, rc, imax, v, nz);
    rc.erase(std::find(rc.begin(), rc.end(), imax));
  }
  for (size_type p : rc) columns.erase(ind[p]);
}

void range_basis_lanczos(const col_matrix<rsvector<double>> &b, std::set<size_type> &columns) {
  const size_type nr = b.nrows();
  LAVO_ASSERT_THROW(columns.empty() || *columns.rbegin() < b.ncols(), "out of range");
  col_matrix<rsvector<double>> bn(nr, b.ncols());
  for (size_type j : columns) {
    const double n = norm2(b.col(j));
    if (n > 0.0) copy(scaled(b.col(j), 1.0 / n), bn.col(j));
  }
  std::vector<double> w(nr);
  std::vector<size_type> s;
  // w = sum_k v[k] Bn(:, s_k), then out[k] = w . Bn(:, s_k): the normal operator on S.
  auto normal_product = [&](const std::vector<double> &in, std::vector<double> &out) {
    std::fill(w.begin(), w.end(), 0.0);
    for (size_type k = 0; k < s.size(); ++k) add(scaled(bn.col(s[k]), in[k]), w);
    for (size_type k = 0; k < s.size(); ++k) out[k] = dot(w, bn.col(s[k]));
  };
  double rho = -1.0;
  std::vector<double> diag(lanczos_length), sub(lanczos_length), eig(lanczos_length);
  dense_matrix<double> q;
  while (!columns.empty()) {
    s.assign(columns.begin(), columns.end());
    const size_type m = size_type(s.size());
    std::vector<double> v(m), u(m), wl(m);
    dense_matrix<double> lv(m, lanczos_length);
    if (rho < 0.0) {
      for (double &x : v) x = random_unit();
      for (int it = 0; it < 100; ++it) {
        const double nv = norm2(v);
        if (nv == 0.0) break;
        scale(v, 1.0 / nv);
        u = v;
        normal_product(u, v);
        rho = std::fabs(dot(v, u) / dot(u, u));
      }
      rho *= 2.0;
      if (rho <= 0.0) rho = 1.0;
    }
    double rho2 = 0.0;
    for (double &x : v) x = random_unit();
    for (size_type restart = 0;; ++restart) {
      const double rho_old = rho2;
      double beta = 0.0;
      const double nv = norm2(v);
      if (nv == 0.0) break;
      scale(v, 1.0 / nv);
      size_type order = 0;
      for (size_type i = 0; i < lanczos_length; ++i) {
        copy(v, lv.col(i));
        normal_product(v, wl);
        for (size_type k = 0; k < m; ++k) wl[k] = rho * v[k] - wl[k] - beta * u[k];
        const double alpha = dot(wl, v);
        diag[i] = alpha;
        add(scaled(v, -alpha), wl);
        beta = norm2(wl);
        sub[i] = beta;
        order = i + 1;
        // An invariant subspace: its Ritz values are exact, the sequence ends.
        if (beta == 0.0) break;
        u = v;
        for (size_type k = 0; k < m; ++k) v[k] = wl[k] / beta;
      }
      std::vector<double> d(diag.begin(), diag.begin() + order), e(sub.begin(), sub.begin() + order);
      e[order - 1] = 0.0;
      std::vector<double> lambda(order);
      q.resize(order, order);
      try {
        symmetric_tridiagonal_qr(d, e, lambda, q, true, default_qr_tolerance());
      } catch (const lavo_error &) {
        LAVO_THROW_ERROR("QR algorithm failed.");
      }
      rho2 = 0.0;
      size_type num = size_type(-1);
      for (size_type j = 0; j < order; ++j)
        if (std::fabs(lambda[j]) > rho2) {
          rho2 = std::fabs(lambda[j]);
          num = j;
        }
      if (num == size_type(-1)) LAVO_THROW_ERROR("Internal error");
      std::fill(v.begin(), v.end(), 0.0);
      for (size_type j = 0; j < order; ++j) add(scaled(lv.col(j), q(j, num)), v);
      if (std::fabs(rho2 - rho_old) < 1e-13 * rho || std::fabs(rho - rho2) < 1e-11 * rho ||
          restart + 1 >= max_restarts)
        break;
    }
    if (std::fabs(rho - rho2) < 1e-11 * rho) {
      // Of the columns weighing at least half the most, the last goes: of copies, the later
      // one, as the Gram-Schmidt passes drop it, so that the columns that go do not depend
      // on the rounding nor on the size (a multiplier given twice keeps all its dofs in the
      // first).
      double vmax = 0.0;
      for (size_type k = 0; k < m; ++k) vmax = std::max(vmax, std::fabs(v[k]));
      size_type kmax = 0;
      for (size_type k = 0; k < m; ++k)
        if (std::fabs(v[k]) >= 0.5 * vmax) kmax = k;
      columns.erase(s[kmax]);
    } else {
      break;
    }
  }
}

void range_basis(const col_matrix<rsvector<double>> &b, std::set<size_type> &columns, bool skip_init) {
  const size_type nc = b.ncols(), nr = b.nrows();
  std::vector<double> col_max(nc, 0.0);
  std::vector<bool> reserved(nc, false), booked(nr, false);
  std::vector<std::vector<size_type>> buckets(nr);

  if (!skip_init) {
    double norm_max = 0.0;
    for (size_type i = 0; i < nc; ++i) {
      col_max[i] = max_norm(b.col(i));
      norm_max = std::max(norm_max, col_max[i]);
    }
    columns.clear();
    for (size_type i = 0; i < nc; ++i) {
      if (col_max[i] > eps * norm_max) {
        columns.insert(i);
        size_type count = 0;
        for (auto it = b.col(i).begin(); it != b.col(i).end(); ++it)
          if (std::fabs(it.value()) >= eps * col_max[i]) ++count;
        if (count < nr) buckets[count].push_back(i);
      }
    }
    // Sparser columns first: a column whose significant rows meet no row of a
    // column reserved before it is independent of all of them.
    for (size_type count = 1; count < nr; ++count)
      for (size_type j : buckets[count])
        if (reserve_rows(b.col(j), booked, eps * col_max[j])) reserved[j] = true;
  } else {
    for (size_type j : columns) LAVO_ASSERT_THROW(j < nc, "out of range");
  }

  size_type a = block_sizes[0];
  bool passes_done = false;
  for (size_type bs : block_sizes) {
    a = bs;
    const size_type n = size_type(columns.size());
    std::set<size_type> c1, cres;
    for (size_type j : columns) {
      c1.insert(j);
      if (c1.size() >= a) {
        range_basis_gram_schmidt(b, c1, reserved);
        cres.insert(c1.begin(), c1.end());
        c1.clear();
      }
    }
    // The trailing block is reduced whatever its size: small sets have dependent columns too.
    if (c1.size() > 1) range_basis_gram_schmidt(b, c1, reserved);
    cres.insert(c1.begin(), c1.end());
    columns.swap(cres);
    if (n <= a) return;
    if (columns.size() == n) {
      passes_done = true;
      break;
    }
    if (a >= 350 && columns.size() > (19 * n) / 20) {
      passes_done = true;
      break;
    }
  }
  (void)passes_done;
  std::cout << "size of colun" << columns.size() << std::endl;
  if (columns.size() > std::max<size_type>(a, 1000)) {
    if (!certainly_independent(b, columns)) range_basis_lanczos(b, columns);
  }
  else
    range_basis_gram_schmidt(b, columns, reserved);
}

} // namespace lavo
