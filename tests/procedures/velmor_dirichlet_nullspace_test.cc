// The kernel basis and particular solution of constraints H U = R, checked against their
// defining properties (H G = 0, G orthonormal, H U0 = R, U0 orthogonal to G) and against
// closed forms, in every storage of H the toolbox passes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "lavo/lavo_compressed.h"
#include "lavo_test_util.h"
#include "procedures/velmor_dirichlet_nullspace.h"

namespace {

using lavo::size_type;
typedef std::complex<double> cplx;
template <typename T> using dense_rows = std::vector<std::vector<T>>;

// The outcome of one call: k is the returned kernel dimension, g keeps the first k columns of G as
// dense vectors, and warnings is the text caught on stderr meanwhile.
template <typename T> struct nullspace_result {
  size_type k = 0;
  std::vector<std::vector<T>> g; // kernel columns, dense, n values each
  std::vector<T> u0;
  std::string warnings;
};

// Runs the routine on H stored as wsvector columns, as compressed columns and as rsvector
// columns, checks that the three agree, and returns the first.
template <typename T> nullspace_result<T> run(const dense_rows<T> &h, size_type n, const std::vector<T> &r) {
  const size_type m = size_type(h.size());
  lavo::col_matrix<lavo::wsvector<T>> hw(m, n);
  lavo::col_matrix<lavo::rsvector<T>> hr(m, n);
  // Zeros are skipped, so a zero column of h has no stored entry in hw or hr; hc is then built
  // from hw.
  for (size_type i = 0; i < m; ++i)
    for (size_type j = 0; j < n; ++j)
      if (h[i][j] != T(0)) {
        hw.write(i, j, h[i][j]);
        hr.write(i, j, h[i][j]);
      }
  lavo::csc_matrix<T> hc;
  hc.init_from(hw);

  std::vector<nullspace_result<T>> all(3);
  for (int s = 0; s < 3; ++s) {
    nullspace_result<T> &res = all[s];
    res.u0.assign(n, T(7)); // overwritten
    auto u0 = lavo::tab_ref_with_origin<T>(res.u0.data(), n, &res.u0);
    auto rv = lavo::tab_ref_with_origin<const T>(r.data(), size_type(r.size()), &r);
    // Reads res.k through the captured reference, so k must be assigned before collect runs.
    // Columns from k on have to read exactly zero, which catches stale entries in G.
    auto collect = [&](const auto &g) {
      for (size_type c = 0; c < g.ncols(); ++c) {
        std::vector<T> col(n);
        for (size_type i = 0; i < n; ++i) col[i] = g.read(i, c);
        if (c < res.k) res.g.push_back(col);
        else
          for (const T &x : col) EXPECT_EQ(x, T(0)) << "column " << c << " beyond the kernel";
      }
    };
    res.warnings = lavo_test::stderr_of([&] {
      if (s == 2) {
        lavo::col_matrix<lavo::rsvector<T>> g(n, n);
        res.k = velmor::dirichlet_nullspace(hr, g, rv, u0);
        collect(g);
      } else {
        lavo::col_matrix<lavo::wsvector<T>> g(n, n);
        // In the identity case k is 0, so a surviving 3 would be reported as a nonzero column
        // beyond the kernel. The guard is there because entry (0, 0) does not exist when n is 0.
        if (n) g.write(0, 0, T(3)); // emptied by the routine
        res.k = s == 0 ? velmor::dirichlet_nullspace(hw, g, rv, u0) : velmor::dirichlet_nullspace(hc.ref(), g, rv, u0);
        collect(g);
      }
    });
  }
  // An orthonormal kernel basis is not unique, so comparing entry by entry also requires the
  // storages to yield the same column order and signs. For warnings, presence is compared and not
  // the text.
  for (int s = 1; s < 3; ++s) {
    EXPECT_EQ(all[s].k, all[0].k);
    EXPECT_EQ(all[s].warnings.empty(), all[0].warnings.empty());
    for (size_type i = 0; i < n; ++i) EXPECT_NEAR(std::abs(all[s].u0[i] - all[0].u0[i]), 0, 1e-13);
    // The EXPECT on k does not stop the function, so both bounds are needed to stay inside the
    // shorter g after a mismatch.
    for (size_type c = 0; c < all[0].k && c < all[s].k; ++c)
      for (size_type i = 0; i < n; ++i) EXPECT_NEAR(std::abs(all[s].g[c][i] - all[0].g[c][i]), 0, 1e-13);
  }
  return all[0];
}

// Conjugates the second argument, so hdot(x, x) is the squared norm: for (1, i) it gives 1 + i *
// (-i) = 2, where a product without conjugate gives 1 + i * i = 0.
template <typename T> T hdot(const std::vector<T> &x, const std::vector<T> &y) {
  T s(0);
  for (size_t i = 0; i < x.size(); ++i) s += x[i] * lavo::conj_of(y[i]);
  return s;
}

template <typename T> std::vector<T> times(const dense_rows<T> &h, const std::vector<T> &x) {
  std::vector<T> y(h.size(), T(0));
  for (size_t i = 0; i < h.size(); ++i)
    for (size_t j = 0; j < x.size(); ++j) y[i] += h[i][j] * x[j];
  return y;
}

// H G = 0, G^H G = I, U0 orthogonal to G, k = n - rank, and H U0 = R when consistent.
template <typename T>
void check_properties(const dense_rows<T> &h, size_type n, const std::vector<T> &r, const nullspace_result<T> &res,
                      size_type rank, bool consistent) {
  const double tol = 1e-12;
  EXPECT_EQ(res.k, n - rank);
  for (size_type c = 0; c < res.k; ++c) {
    for (const T &x : times(h, res.g[c])) EXPECT_NEAR(std::abs(x), 0, tol) << "H g" << c;
    for (size_type d = 0; d < res.k; ++d)
      EXPECT_NEAR(std::abs(hdot(res.g[c], res.g[d]) - T(c == d ? 1 : 0)), 0, tol) << c << "," << d;
    // Solutions of H U = R differ by kernel vectors, so orthogonality to G singles out the one of
    // smallest norm. It is required for inconsistent R as well.
    EXPECT_NEAR(std::abs(hdot(res.u0, res.g[c])), 0, tol);
  }
  if (consistent) {
    const std::vector<T> hu = times(h, res.u0);
    for (size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(std::abs(hu[i] - r[i]), 0, tol) << "row " << i;
    EXPECT_EQ(res.warnings, "");
  } else {
    EXPECT_TRUE(lavo_test::has_warning(res.warnings, 2, "Dirichlet condition not well inverted: residu="))
        << res.warnings;
  }
}

// h lists rows and n gives the column count. rank is what the routine should detect numerically,
// so it may be lower than the exact rank; consistent says whether R lies in the range of H.
struct real_case {
  const char *name;
  dense_rows<double> h;
  size_type n;
  std::vector<double> r;
  size_type rank;
  bool consistent;
};

TEST(dirichlet_nullspace, real_constraints_give_an_orthonormal_kernel_and_a_solution) {
  // The nearly singular block has a determinant of about 1e-14 but counts as rank 1: the kernel
  // vector (1, -1)/sqrt(2) leaves about 7e-15 in the second row, far below tol. In the overlapping
  // rows the third is the sum of the first two, and R follows with 3 = 1 + 2. For the different
  // scales, column 1 is 2e6 times column 0.
  const real_case cases[] = {
      {"identity: nothing left free", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 3, {1, -2, 3}, 3, true},
      {"one constraint on three unknowns: the kernel outgrows the rows", {{1, 0, 0}}, 3, {2}, 1, true},
      {"a zero column among others", {{2, 0, 1}, {0, 0, 3}}, 3, {1, 1}, 2, true},
      {"a square coupled block among zero columns",
       {{0, 2, 1, 0, 0}, {0, 1, 4, 0, 1}, {0, 0, 1, 0, 2}}, 5, {1, -1, 2}, 3, true},
      {"a square block nearly singular: one column depends", {{1, 1}, {1, 1 + 1e-14}}, 2, {1, 1}, 1, true},
      {"a square block with a negligible column", {{1, 1e-20}, {1, 1e-20}}, 2, {1, 1}, 1, true},
      {"overlapping rows need the second pass", {{1, 1, 0, 0}, {0, 1, 1, 0}, {1, 2, 1, 0}}, 4, {1, 2, 3}, 2, true},
      {"rows binding disjoint unknowns", {{1, -1, 0, 0}, {0, 0, 2, 2}}, 4, {3, 4}, 2, true},
      {"dependent columns of different scales", {{1e-3, 2e3, 5}, {2e-3, 4e3, 0}}, 3, {1, 2}, 2, true},
      {"no stored entry: all free, R = 0", {{0, 0}, {0, 0}}, 2, {0, 0}, 0, true},
      {"no stored entry, R != 0: unsatisfiable", {{0, 0}}, 2, {1}, 0, false},
      {"two equal rows, different right-hand sides", {{1, 2}, {1, 2}}, 2, {1, 3}, 1, false},
      {"no unknown, R != 0", {{}}, 0, {1}, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = run(c.h, c.n, c.r);
    check_properties(c.h, c.n, c.r, res, c.rank, c.consistent);
  }
}

TEST(dirichlet_nullspace, closed_forms) {
  // Null columns come first as unit vectors, in increasing order.
  auto res = run<double>({{0, 1, 0, 0}, {0, 0, 0, 2}}, 4, {1, 1});
  ASSERT_EQ(res.k, 2u);
  EXPECT_EQ(res.g[0], (std::vector<double>{1, 0, 0, 0}));
  EXPECT_EQ(res.g[1], (std::vector<double>{0, 0, 1, 0}));

  // Two equal columns w: g = (e_j - e_i)/sqrt(2) (up to sign), U0 = <R, w>/(2 |w|^2) (e_i + e_j).
  res = run<double>({{1, 0, 1}, {2, 0, 2}}, 3, {1, 2});
  ASSERT_EQ(res.k, 2u);
  EXPECT_EQ(res.g[0], (std::vector<double>{0, 1, 0}));
  const double s = 1 / std::sqrt(2.0);
  EXPECT_NEAR(std::abs(res.g[1][0]), s, 1e-15);
  EXPECT_NEAR(res.g[1][0] + res.g[1][2], 0, 1e-15);
  // With w = (1, 2) and R = (1, 2) this is 5 / 10 = 0.5, and U0 = (0.5, 0, 0.5) gives back H U0 =
  // (1, 2).
  const double u = (1 * 1 + 2 * 2) / (2.0 * 5);
  for (double x : {res.u0[0], res.u0[2]}) EXPECT_NEAR(x, u, 1e-15);
}

TEST(dirichlet_nullspace, complex_constraints_use_the_hermitian_product) {
  const cplx i(0, 1);
  // In the second case column 1 is i times column 0, so the rank is 2. In the third the columns
  // (1, i) and (i, 1) are orthogonal under the Hermitian product, since -i + i = 0.
  struct complex_case {
    const char *name;
    dense_rows<cplx> h;
    size_type n;
    std::vector<cplx> r;
    size_type rank;
  } cases[] = {
      // Equal columns (1, i): a bilinear product would call them orthogonal and find no kernel.
      {"two equal columns (1, i)", {{1, 1}, {i, i}}, 2, {2, 2. * i}, 1},
      {"a column along i times another", {{1, i, 0}, {2, 2. * i, 1}}, 3, {1, i}, 2},
      {"full rank 2 x 2", {{1, i}, {i, 1}}, 2, {1, 0}, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = run(c.h, c.n, c.r);
    check_properties(c.h, c.n, c.r, res, c.rank, true);
  }
}

// The third row is the sum of the first two, so the rank is 2 and the kernel has one vector, along
// (1, -1, 1). Entries are compared directly, so the complex run may not differ even by a phase
// factor, which would still satisfy the kernel properties.
TEST(dirichlet_nullspace, complex_storage_of_real_data_gives_the_real_results) {
  const dense_rows<double> h = {{1, 1, 0}, {0, 1, 1}, {1, 2, 1}};
  const std::vector<double> r = {1, 2, 3};
  const auto real = run(h, 3, r);
  dense_rows<cplx> hc(3, std::vector<cplx>(3));
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) hc[a][b] = h[a][b];
  const auto z = run(hc, 3, std::vector<cplx>(r.begin(), r.end()));
  ASSERT_EQ(z.k, real.k);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(std::abs(z.u0[a] - real.u0[a]), 0, 1e-14);
    for (size_type c = 0; c < z.k; ++c) EXPECT_NEAR(std::abs(z.g[c][a] - real.g[c][a]), 0, 1e-14);
  }
}

TEST(dirichlet_nullspace, sizes_are_checked_before_anything_is_written) {
  lavo::col_matrix<lavo::wsvector<double>> h(2, 3), g(3, 3);
  h.write(0, 0, 1);
  // The 5 in g and the 4s in u3 are sentinels read back at the end. g is passed in the R and U0
  // cases, u3 in the R case and both G cases.
  g.write(1, 1, 5);
  std::vector<double> r2(2), r1(1), u3(3, 4.0), u2(2);
  auto ref = [](std::vector<double> &v) { return lavo::tab_ref_with_origin<double>(v.data(), size_type(v.size()), &v); };
  auto cref = [](std::vector<double> &v) {
    return lavo::tab_ref_with_origin<const double>(v.data(), size_type(v.size()), &v);
  };
  lavo::col_matrix<lavo::wsvector<double>> narrow(3, 2), short_rows(2, 3);
  const struct {
    const char *name;
    std::function<void()> call;
  } cases[] = {
      {"R of 1 value for 2 rows", [&] { velmor::dirichlet_nullspace(h, g, cref(r1), ref(u3)); }},
      {"U0 of 2 values for 3 columns", [&] { velmor::dirichlet_nullspace(h, g, cref(r2), ref(u2)); }},
      {"G with fewer columns than unknowns", [&] { velmor::dirichlet_nullspace(h, narrow, cref(r2), ref(u3)); }},
      {"G columns shorter than the unknowns", [&] { velmor::dirichlet_nullspace(h, short_rows, cref(r2), ref(u3)); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    lavo_test::expect_lavo_error(c.call, "dimensions mismatch");
  }
  EXPECT_EQ(g.read(1, 1), 5.0);
  EXPECT_EQ(u3, std::vector<double>(3, 4.0));
}

} // namespace
