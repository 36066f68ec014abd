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

void range_basis_gram_schmidt(const col_matrix<rsvector<double>> &b, std::set<size_type> &columns,
                              const std::vector<bool> &reserved) {
  const size_type m = size_type(columns.size());
  if (m == 0) return;
  LAVO_ASSERT_THROW(reserved.size() >= b.ncols(), "dimensions mismatch");
  LAVO_ASSERT_THROW(*columns.rbegin() < b.ncols(), "out of range");
  const size_type nr = b.nrows();
  // BB: the selected columns normalised, stored by rows; M = BB^T BB.
  row_matrix<rsvector<double>> h(b.ncols(), m), bb(nr, m);
  size_type i = 0;
  for (size_type j : columns) {
    const double n = norm2(b.col(j));
    // A zero column (possible with skip_init) depends on anything: it gets a
    // zero diagonal and is dropped below instead of dividing by zero.
    h.write(j, i, n > 0.0 ? 1.0 / n : 0.0);
    ++i;
  }
  mult(b, h, bb);
  dense_matrix<double> mg(m, m);
  mult(transposed(bb), bb, mg);

  std::vector<size_type> ind(m);
  std::set<size_type> rc;
  std::vector<double> v(m), mv(m);
  i = 0;
  for (size_type j : columns) {
    if (reserved[j]) {
      for (size_type k = 0; k < m; ++k) v[k] = mg(i, k);
      for (size_type k = 0; k < m; ++k) mv[k] = -v[k];
      rank_one_update(mg, mv, v);
      mg(i, i) = 1.0;
    } else {
      rc.insert(i);
      ind[i] = j;
    }
    ++i;
  }

  while (!rc.empty()) {
    double nmax = 0.0;
    size_type imax = size_type(-1);
    for (auto it = rc.begin(); it != rc.end();) {
      const size_type p = *it++;
      const double a = std::fabs(mg(p, p));
      if (a > nmax) {
        nmax = a;
        imax = p;
      }
      if (a < eps) {
        columns.erase(ind[p]);
        rc.erase(p);
      }
    }
    if (nmax < eps) break;
    const double s = 1.0 / std::sqrt(nmax);
    for (size_type k = 0; k < m; ++k) mg(imax, k) *= s;
    for (size_type k = 0; k < m; ++k) mg(k, imax) *= s;
    for (size_type k = 0; k < m; ++k) v[k] = mg(imax, k);
    for (size_type k = 0; k < m; ++k) mv[k] = -v[k];
    rank_one_update(mg, mv, v);
    mg(imax, imax) = 1.0;
    rc.erase(imax);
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
      double vmax = 0.0;
      size_type kmax = 0;
      for (size_type k = 0; k < m; ++k)
        if (std::fabs(v[k]) > vmax) {
          vmax = std::fabs(v[k]);
          kmax = k;
        }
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
