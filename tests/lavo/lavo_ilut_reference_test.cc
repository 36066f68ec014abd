// ILUT and ILUTP against a plain transcription of their elimination on an ordered map:
// the same kept entries (patterns), the same values to rounding and the same permutation,
// on matrices where the fill limit binds and where it does not, with tied magnitudes,
// zero pivots and empty rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <type_traits>

#include "lavo/lavo_precond.h"
#include "lavo_solver_test_util.h"
#include "lavo_test_util.h"

using namespace lavo;
using namespace lavo_test;

namespace {

template <typename T> using dense_rows = std::vector<std::vector<T>>;
template <typename T> using map_row = std::map<size_type, T>;

template <typename T> struct reference_factors {
  std::vector<map_row<T>> L, U;
  std::vector<size_type> perm;
};

/// w[j] += v, a sum of exactly zero erased, a zero never inserted.
template <typename T> void add_to(map_row<T> &w, size_type j, const T &v) {
  auto it = w.find(j);
  if (it == w.end()) {
    if (v != T(0)) w.emplace(j, v);
  } else if (it->second + v == T(0)) {
    w.erase(it);
  } else {
    it->second += v;
  }
}

/// Exchanges the values at i and q of a row (absent counts as zero).
template <typename T> void exchange(map_row<T> &r, size_type i, size_type q) {
  auto a = r.find(i), b = r.find(q);
  const bool has_a = a != r.end(), has_b = b != r.end();
  const T va = has_a ? a->second : T(0), vb = has_b ? b->second : T(0);
  if (has_a) r.erase(i);
  if (has_b) r.erase(q);
  if (has_b) r.emplace(i, vb);
  if (has_a) r.emplace(q, va);
}

/// The factorisation of B = Aᵀ, row by row: load, scan with the threshold, pivot, clean
/// (ILUT keeps its pivot), sort by decreasing magnitude, keep the K largest of each part.
template <typename T>
reference_factors<T> reference_ilut(const dense_rows<T> &a, size_type K, double eps, bool pivoting) {
  const size_type n = size_type(a.size());
  reference_factors<T> f{std::vector<map_row<T>>(n), std::vector<map_row<T>>(n), std::vector<size_type>(n)};
  std::vector<size_type> perm_inv(n);
  for (size_type k = 0; k < n; ++k) f.perm[k] = perm_inv[k] = k;
  std::vector<T> pivot_inv(n);
  const double prec = detail::pivot_epsilon();
  double max_pivot = n ? std::abs(a[0][0]) * prec : 0;
  for (size_type i = 0; i < n; ++i) {
    map_row<T> w;
    double norm2 = 0;
    for (size_type j = 0; j < n; ++j)
      if (a[j][i] != T(0)) {
        w[perm_inv[j]] = a[j][i];
        norm2 += std::norm(a[j][i]);
      }
    const double drop = eps * std::sqrt(norm2);
    for (auto it = w.begin(); it != w.end() && it->first < i;) {
      const size_type k = it->first;
      const T m = it->second * pivot_inv[k];
      if (std::abs(m) < drop) {
        it = w.erase(it);
        continue;
      }
      it->second += m;
      for (const auto &[j, u] : f.U[k]) add_to(w, j, -m * u);
      it = w.lower_bound(k + 1);
    }
    std::vector<rsvector_entry<T>> sorted;
    size_type q = i;
    T p(1);
    if (!pivoting) {
      const auto d = w.find(i);
      p = d == w.end() ? T(0) : d->second;
      if (std::abs(p) <= max_pivot) w[i] = p = T(1);
      for (const auto &[j, v] : w)
        if (j == i || std::abs(v) > drop) sorted.push_back({j, v});
      detail::sort_by_decreasing_magnitude(sorted.data(), sorted.data() + sorted.size());
    } else {
      for (const auto &[j, v] : w)
        if (std::abs(v) > drop) sorted.push_back({j, v});
      detail::sort_by_decreasing_magnitude(sorted.data(), sorted.data() + sorted.size());
      auto best = std::find_if(sorted.begin(), sorted.end(), [i](const auto &e) { return e.c >= i; });
      if (best == sorted.end() || std::abs(best->e) <= max_pivot) {
        auto own = std::find_if(sorted.begin(), sorted.end(), [i](const auto &e) { return e.c == i; });
        if (own != sorted.end()) sorted.erase(own);
        sorted.insert(sorted.begin(), rsvector_entry<T>{i, T(1)});
      } else {
        q = best->c;
        p = best->e;
      }
    }
    max_pivot = std::max(max_pivot, std::min(std::abs(p) * prec, 1.0));
    pivot_inv[i] = T(1) / p;
    size_type nl = 0, nu = 0;
    for (const auto &e : sorted) {
      if (e.c < i) {
        if (nl < K) {
          f.L[i].emplace(e.c, e.e);
          ++nl;
        }
      } else if (e.c == i || nu < K) {
        f.U[i].emplace(e.c, e.e);
        ++nu;
      }
    }
    if (q != i) {
      for (size_type r = 0; r <= i; ++r) exchange(f.U[r], i, q);
      std::swap(perm_inv[f.perm[i]], perm_inv[f.perm[q]]);
      std::swap(f.perm[i], f.perm[q]);
    }
  }
  return f;
}

/// Same indices row by row, values equal to rounding.
template <typename T> void expect_same_rows(const row_matrix<rsvector<T>> &got, const std::vector<map_row<T>> &want) {
  ASSERT_EQ(got.nrows(), size_type(want.size()));
  for (size_type i = 0; i < got.nrows(); ++i) {
    SCOPED_TRACE(i);
    std::vector<size_type> gi, wi;
    for (auto e = got.row(i).begin(); e != got.row(i).end(); ++e) gi.push_back(e.index());
    for (const auto &[j, v] : want[i]) wi.push_back(j);
    ASSERT_EQ(gi, wi);
    for (auto e = got.row(i).begin(); e != got.row(i).end(); ++e) {
      const T v = want[i].at(e.index());
      EXPECT_LE(std::abs(e.value() - v), 1e-12 * std::max(1.0, std::abs(v))) << e.index();
    }
  }
}

/// A reproducible value in [-1, 1).
struct lcg {
  std::uint64_t s;
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(s >> 11) / double(1ULL << 52) - 1;
  }
};

/// A nonsymmetric sparse matrix with a heavier diagonal (zero when zero_diagonal).
template <typename T> dense_rows<T> random_sparse(size_type n, double density, bool zero_diagonal, std::uint64_t seed) {
  lcg g{seed};
  dense_rows<T> a(n, std::vector<T>(n, T(0)));
  for (size_type i = 0; i < n; ++i)
    for (size_type j = 0; j < n; ++j) {
      const double keep = g.next(), x = g.next(), y = g.next();
      if (i == j)
        a[i][j] = zero_diagonal ? T(0) : T(4 + x);
      else if (std::abs(keep) < density) {
        if constexpr (std::is_same_v<T, cplx>)
          a[i][j] = T(x, y);
        else
          a[i][j] = T(x);
      }
    }
  return a;
}

/// The 5-point Laplacian of an m by m grid: magnitudes tie all over the elimination.
dense_rows<double> grid_laplacian(size_type m) {
  const size_type n = m * m;
  dense_rows<double> a(n, std::vector<double>(n, 0.0));
  for (size_type i = 0; i < n; ++i) {
    a[i][i] = 4;
    if (i % m) a[i][i - 1] = a[i - 1][i] = -1;
    if (i >= m) a[i][i - m] = a[i - m][i] = -1;
  }
  return a;
}

/// A nonsymmetric matrix whose last m rows and columns meet in a zero block, as the
/// multipliers of constraints do: zero pivots once the elimination reaches them.
dense_rows<double> saddle_point(size_type n, size_type m) {
  dense_rows<double> a = random_sparse<double>(n + m, 0.3, false, 7);
  for (size_type i = n; i < n + m; ++i)
    for (size_type j = n; j < n + m; ++j) a[i][j] = 0;
  return a;
}

template <typename T> struct factor_case {
  const char *name;
  dense_rows<T> a;
  size_type K;
  double eps;
};

template <typename T> void check_against_reference(const factor_case<T> &c) {
  SCOPED_TRACE(c.name);
  const csc_matrix<T> a = csc_of_rows<T>(c.a);
  col_matrix<wsvector<T>> cw(a.nrows(), a.ncols());
  copy(a, cw);
  for (bool pivoting : {false, true}) {
    SCOPED_TRACE(pivoting ? "ilutp" : "ilut");
    const reference_factors<T> want = reference_ilut(c.a, c.K, c.eps, pivoting);
    stderr_of(
        [&] {
          if (!pivoting) {
            const ilut_precond<csc_matrix_ref<T>> p(a.ref(), c.K, c.eps);
            expect_same_rows(p.L(), want.L);
            expect_same_rows(p.U(), want.U);
            const ilut_precond<col_matrix<wsvector<T>>> pw(cw, c.K, c.eps);
            expect_same_rows(pw.L(), want.L);
            expect_same_rows(pw.U(), want.U);
          } else {
            const ilutp_precond<csc_matrix_ref<T>> p(a.ref(), c.K, c.eps);
            expect_same_rows(p.L(), want.L);
            expect_same_rows(p.U(), want.U);
            EXPECT_EQ(p.pivot_perm(), want.perm);
            const ilutp_precond<col_matrix<wsvector<T>>> pw(cw, c.K, c.eps);
            expect_same_rows(pw.U(), want.U);
            EXPECT_EQ(pw.pivot_perm(), want.perm);
          }
        },
        0);
  }
}

} // namespace

TEST(ThresholdFactorisations, SameFactorsAsTheOrderedMapElimination) {
  dense_rows<double> empty_rows = random_sparse<double>(24, 0.2, false, 3);
  for (size_type i : {5, 6, 17})
    for (size_type j = 0; j < 24; ++j) empty_rows[j][i] = 0; // columns of A: rows of B
  const factor_case<double> cases[] = {
      {"nonsymmetric, fill limit binds", random_sparse<double>(40, 0.2, false, 1), 3, 1e-3},
      {"nonsymmetric, fill limit free", random_sparse<double>(40, 0.2, false, 1), 100, 0},
      {"nonsymmetric, fill limit 1", random_sparse<double>(30, 0.3, false, 2), 1, 1e-7},
      {"fill limit 0", random_sparse<double>(20, 0.3, false, 2), 0, 1e-7},
      {"coarse threshold", random_sparse<double>(40, 0.3, false, 4), 10, 0.1},
      {"tied magnitudes, fill limit binds", grid_laplacian(7), 2, 1e-7},
      {"tied magnitudes, fill limit 5", grid_laplacian(7), 5, 1e-7},
      {"tied magnitudes, fill limit free", grid_laplacian(6), 40, 1e-7},
      {"zero diagonal", random_sparse<double>(30, 0.25, true, 5), 4, 1e-7},
      {"zero diagonal, fill limit free", random_sparse<double>(30, 0.25, true, 5), 60, 0},
      {"saddle point", saddle_point(20, 8), 6, 1e-7},
      {"saddle point, fill limit free", saddle_point(20, 8), 40, 0},
      {"empty rows", empty_rows, 5, 1e-7},
  };
  for (const auto &c : cases) check_against_reference(c);
  // The table reaches the exchange of columns of ILUTP.
  const auto exchanged = reference_ilut(cases[8].a, cases[8].K, cases[8].eps, true).perm;
  EXPECT_FALSE(std::is_sorted(exchanged.begin(), exchanged.end()));

  const factor_case<cplx> complex_cases[] = {
      {"complex, fill limit binds", random_sparse<cplx>(30, 0.25, false, 6), 3, 1e-7},
      {"complex zero diagonal", random_sparse<cplx>(30, 0.25, true, 8), 50, 0},
  };
  for (const auto &c : complex_cases) check_against_reference(c);
}
