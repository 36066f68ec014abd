#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lavo/velmor_superlu_road.h"
#include "lavo_columns_test_util.h"

using namespace lavo;
using lavo_test::of_columns;

namespace {

// The path of n unknowns (2 on the diagonal, -1 beside it), then `sums` multipliers, the m-th
// joined to the unknowns j with j mod sums = m, then `lone` zero-diagonal columns joined only
// to the first multiplier (multipliers of a multiplier).
csc_matrix<double> path_with(size_type n, size_type sums, size_type lone = 0, double diagonal = 2) {
  std::vector<std::vector<std::pair<size_type, double>>> cols(n + sums + lone);
  auto join = [&](size_type i, size_type j, double v) {
    cols[j].push_back({i, v});
    cols[i].push_back({j, v});
  };
  for (size_type j = 0; j < n; ++j) {
    cols[j].push_back({j, diagonal});
    if (j + 1 < n) join(j, j + 1, -1);
    if (sums) join(j, n + j % sums, 1);
  }
  for (size_type k = 0; k < lone; ++k) join(n, n + sums + k, 1);
  return of_columns(cols);
}

// Unsymmetric: 4 on the diagonal, -1 above it, and a last row holding every column, whose
// AᵀA then holds (n - 1) · 4 + n² entries by the count of the overflow guard.
csc_matrix<double> dense_last_row(size_type n) {
  std::vector<std::vector<std::pair<size_type, double>>> cols(n);
  for (size_type j = 0; j < n; ++j) {
    if (j > 0) cols[j].push_back({j - 1, -1.0});
    cols[j].push_back({j, 4.0});
    if (j + 1 < n) cols[j].push_back({n - 1, 1e-3});
  }
  return of_columns(cols);
}

} // namespace

// Each rule of the road on both sides of what decides it.
TEST(SuperLURoad, EachRuleOnBothSides) {
  using order = superlu_column_order;
  struct row {
    const char *name;
    csc_matrix<double> a;
    int asked;
    bool symmetric;
    order columns;
    int superlu_ordering;  // read when columns is superlu_own
    size_type multipliers;
  };
  const csc_matrix<double> unsymmetric = dense_last_row(50);
  // One column joined to a multiplier only, beside √100 = 10 of them: still numbered in the
  // block at the end; 11 are too many for it.
  const row rows[] = {
      {"unsymmetric", unsymmetric, superlu_mmd_ata, false, order::superlu_own, superlu_mmd_ata, 0},
      {"unsymmetric, COLAMD asked", unsymmetric, superlu_colamd, false, order::superlu_own, superlu_colamd, 0},
      {"natural order asked", path_with(20, 0), superlu_natural, false, order::superlu_own, superlu_natural, 0},
      {"an unknown ordering code", path_with(20, 0), 7, false, order::superlu_own, superlu_natural, 0},
      {"9999 unknowns", path_with(9999, 0), superlu_colamd, true, order::minimum_degree, 0, 0},
      {"10000 unknowns", path_with(10000, 0), superlu_colamd, true, order::dissection, 0, 0},
      // Multipliers below 10000 unknowns left the symmetric mode.
      {"9998 unknowns and their sum", path_with(9998, 1), superlu_colamd, true, order::minimum_degree, 0, 1},
      {"9999 unknowns and their sum", path_with(9999, 1), superlu_colamd, true, order::dissection, 0, 1},
      {"20 unknowns and two sums", path_with(20, 2), superlu_mmd_ata, true, order::minimum_degree, 0, 2},
      {"a zero stored on the diagonal", path_with(20, 0, 0, 0.0), superlu_colamd, false, order::superlu_own,
       superlu_colamd, 0},
      {"√n lone multipliers", path_with(89, 1, 10), superlu_colamd, true, order::minimum_degree, 0, 11},
      {"√n + 1 lone multipliers", path_with(88, 1, 11), superlu_colamd, false, order::superlu_own, superlu_colamd, 0},
      // AᵀA of (n - 1) · 4 + n² entries: 2147395592 for 46338, 2147488273 > 2³¹ - 1 for 46339.
      {"AᵀA within int", dense_last_row(46338), superlu_mmd_ata, false, order::superlu_own, superlu_mmd_ata, 0},
      {"AᵀA past int", dense_last_row(46339), superlu_mmd_ata, false, order::superlu_own, superlu_colamd, 0},
      {"AᵀA past int, MMD on A+Aᵀ asked", dense_last_row(46339), superlu_mmd_at_plus_a, false, order::superlu_own,
       superlu_mmd_at_plus_a, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const superlu_road road = choose_superlu_road(r.a.ref(), r.asked);
    EXPECT_EQ(road.symmetric_mode, r.symmetric);
    EXPECT_EQ(road.order, r.columns);
    if (r.columns == order::superlu_own) {
      EXPECT_EQ(road.superlu_ordering, r.superlu_ordering);
    }
    EXPECT_EQ(road.multipliers.size(), r.multipliers);
    // The symmetric paths without multipliers (2 on the diagonal, -1 beside it) are
    // diagonally dominant: they take the trial.
    const bool definite = r.symmetric && r.multipliers == 0;
    EXPECT_EQ(road.definite_trial, definite);
    EXPECT_EQ(road.pivot_threshold, r.multipliers ? multiplier_pivot_threshold : definite ? 0.0 : 1.0);
    // The complex matrix of the same pattern takes the same road.
    csc_matrix<std::complex<double>> c{r.a.nrows(), r.a.ncols()};
    c.ir = r.a.ir;
    c.jc = r.a.jc;
    c.pr.assign(r.a.pr.begin(), r.a.pr.end());
    const superlu_road complex_road = choose_superlu_road(c.ref(), r.asked);
    EXPECT_EQ(complex_road.symmetric_mode, road.symmetric_mode);
    EXPECT_EQ(complex_road.order, road.order);
    EXPECT_EQ(complex_road.multipliers, road.multipliers);
    EXPECT_FALSE(complex_road.definite_trial);
  }
}

// A penalised shifted Laplacian L - s I on an m³ grid (7 points), its boundary nodes'
// diagonals raised by 1e12: the interior's least eigenvalue is 3 (2 - 2 cos(π / (m - 1))),
// 0.59 for m = 8. `cycle`: four more unknowns, a 4-cycle of unit diagonal and couplings
// 0.5 + 5e-11 (eigenvalues 2, 1, 1 and -1e-10): indefinite, by less than the rounding margin
// of Lanczos' proof, and of degree 2, below the grid's: minimum degree eliminates it first.
csc_matrix<double> penalised_shifted_laplacian(size_type m, double s, bool cycle = false) {
  const size_type n = m * m * m;
  std::vector<std::vector<std::pair<size_type, double>>> cols(n + (cycle ? 4 : 0));
  auto at = [&](size_type i, size_type j, size_type k) { return (k * m + j) * m + i; };
  for (size_type k = 0; k < m; ++k)
    for (size_type j = 0; j < m; ++j)
      for (size_type i = 0; i < m; ++i) {
        const size_type c = at(i, j, k);
        const bool boundary = std::min({i, j, k}) == 0 || std::max({i, j, k}) == m - 1;
        cols[c].push_back({c, 6 - s + (boundary ? 1e12 : 0.0)});
        if (i + 1 < m) cols[c].push_back({at(i + 1, j, k), -1}), cols[at(i + 1, j, k)].push_back({c, -1});
        if (j + 1 < m) cols[c].push_back({at(i, j + 1, k), -1}), cols[at(i, j + 1, k)].push_back({c, -1});
        if (k + 1 < m) cols[c].push_back({at(i, j, k + 1), -1}), cols[at(i, j, k + 1)].push_back({c, -1});
      }
  if (cycle)
    for (size_type q = 0; q < 4; ++q) {
      cols[n + q].push_back({n + q, 1.0});
      const double a = 0.5 + 5e-11;
      cols[n + q].push_back({n + (q + 1) % 4, a}), cols[n + (q + 1) % 4].push_back({n + q, a});
    }
  return of_columns(cols);
}

// Diagonal pivots are tried on the symmetric road without multipliers where the values may
// be definite (symmetric, a positive diagonal, each stored pair below its 2×2 minor) and its
// diagonals spread over definite_trial_spread or its rows are diagonally dominant. Each case breaks one of them in one entry (or
// its mirror) of a stiff path, 1 + 2e10 on the diagonal and -1e10 beside it from the middle
// on, or lowers its stiffness.
TEST(SuperLURoad, DiagonalPivotsTriedWhereTheMatrixMayBeDefinite) {
  const size_type n = 40;
  // Couplings of k c: dominant rows up to k = 1 + 1 / (2 c).
  auto path_of = [&](double stiff, double k, auto change) {
    std::vector<std::vector<std::pair<size_type, double>>> cols(n);
    for (size_type j = 0; j < n; ++j) {
      const double c = j >= n / 2 ? stiff : 1.0;
      cols[j].push_back({j, 2 * c + 1});
      if (j + 1 < n) cols[j].push_back({j + 1, -k * c}), cols[j + 1].push_back({j, -k * c});
    }
    change(cols);
    return of_columns(cols);
  };
  auto stiff_path = [&](auto change) { return path_of(1e10, 1.0, change); };
  auto none = [](auto &) {};
  // The value of (i, j), which the path stores.
  auto set = [](size_type i, size_type j, double v) {
    return [=](std::vector<std::vector<std::pair<size_type, double>>> &cols) {
      for (auto &e : cols[j])
        if (e.first == i) e.second = v;
    };
  };
  struct row {
    const char *name;
    csc_matrix<double> a;
    int asked;
    bool trial;
  };
  const double big = 2e10 + 1;
  const row rows[] = {
      {"definite", stiff_path([](auto &) {}), superlu_colamd, true},
      {"definite, MMD on AᵀA asked", stiff_path([](auto &) {}), superlu_mmd_ata, true},
      {"natural order asked", stiff_path([](auto &) {}), superlu_natural, false},
      // One row not dominant (its diagonal 1.9 beside couplings -1, -1; still definite),
      // diagonals from 1.9 to 2 stiff + 1: spread 1.05 and 0.95 times definite_trial_spread;
      // then dominant rows of no spread.
      {"spread above its figure", path_of(definite_trial_spread, 1.0, set(5, 5, 1.9)), superlu_colamd, true},
      {"spread below its figure", path_of(0.9 * definite_trial_spread, 1.0, set(5, 5, 1.9)), superlu_colamd, false},
      // Rows not dominant all along (couplings 1.2 c), of spread: indefinite, as Lanczos proves.
      {"indefinite, spread", path_of(2 * definite_trial_spread, 1.2, none), superlu_colamd, false},
      {"dominant, no spread", path_of(1.0, 1.0, none), superlu_colamd, true},
      {"barely not dominant, no spread", path_of(1.0, 1.5 * (1 + 1e-9), none), superlu_colamd, false},
      {"one value unsymmetric", stiff_path(set(31, 30, -1e10 * (1 + 1e-15))), superlu_colamd, false},
      {"a negative diagonal", stiff_path(set(5, 5, -3)), superlu_colamd, false},
      {"a pair at its minor", stiff_path([&](auto &cols) { set(31, 30, -big)(cols), set(30, 31, -big)(cols); }),
       superlu_colamd, false},
      {"a pair past its minor", stiff_path([&](auto &cols) { set(3, 2, 4)(cols), set(2, 3, 4)(cols); }), superlu_colamd,
       false},
      {"with multipliers", path_with(20, 2), superlu_colamd, false},
      // Lanczos steps prove the shifted Laplacian past its first eigenvalues indefinite.
      {"penalised shifted Laplacian, definite", penalised_shifted_laplacian(8, 0.3), superlu_colamd, true},
      {"penalised shifted Laplacian, indefinite", penalised_shifted_laplacian(8, 2.0), superlu_colamd, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const superlu_road road = choose_superlu_road(r.a.ref(), r.asked);
    EXPECT_EQ(road.definite_trial, r.trial);
    EXPECT_EQ(road.pivot_threshold, r.trial ? 0.0 : road.multipliers.empty() ? 1.0 : multiplier_pivot_threshold);
  }
}

// What the factorisation makes of the trial, and the answers it gives: a definite matrix
// keeps its diagonal pivots from one factorisation; one that Lanczos proves indefinite is
// factorised once, with threshold 1; one indefinite where Lanczos does not look stops its
// trial at the first pivot not positive, far from a whole factorisation, and is then
// factorised with threshold 1.
TEST(SuperLURoad, IndefiniteMatricesPayNoSecondWholeFactorisation) {
  struct row {
    const char *name;
    csc_matrix<double> a;
    bool shown, kept;
    int factorisations;
  };
  const row rows[] = {
      {"definite", penalised_shifted_laplacian(8, 0.3), false, true, 1},
      {"proved indefinite", penalised_shifted_laplacian(8, 2.0), true, false, 1},
      {"indefinite out of Lanczos' sight", penalised_shifted_laplacian(8, 0.3, true), false, false, 2},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const size_type n = r.a.ncols();
    SuperLU_factor<double> f;
    double rcond = 0;
    ASSERT_TRUE(f.build_if_regular(r.a.ref(), superlu_colamd, rcond));
    const definite_trial_outcome t = f.definite_trial();
    EXPECT_EQ(t.shown_indefinite, r.shown);
    EXPECT_EQ(t.tried, !r.shown);
    EXPECT_EQ(t.kept, r.kept);
    EXPECT_EQ(t.factorisations, r.factorisations);
    if (r.kept) {
      EXPECT_EQ(t.columns, n);
    }
    if (!r.kept && !r.shown) {
      EXPECT_LT(t.columns, n / 2);
    }
    // x = 1 solves A x = A 1 to the penalty's rounding.
    std::vector<double> b(n, 0.0), x(n, 0.0);
    for (size_type j = 0; j < n; ++j)
      for (size_type p = r.a.jc[j]; p < r.a.jc[j + 1]; ++p) b[r.a.ir[p]] += r.a.pr[p];
    f.solve(x, b);
    for (size_type i = 0; i < n; ++i) ASSERT_NEAR(x[i], 1.0, 1e-8) << i;
  }
}

// The plane's panels keep their work arrays within 12 MB, but not below 2 columns; volumes
// keep SuperLU's width and start from a larger guess of the factors.
TEST(SuperLURoad, PanelsOfThePlaneAndOfVolumes) {
  const int own = 20;
  for (size_type n : {size_type(1), size_type(39000), size_type(40000), size_type(263169), size_type(10000000)}) {
    SCOPED_TRACE(n);
    const int plane = superlu_panel_width(n, false, own);
    EXPECT_EQ(superlu_panel_width(n, true, own), own);
    EXPECT_GE(plane, 2);
    EXPECT_LE(plane, own);
    EXPECT_TRUE(plane == 2 || 16.0 * double(n) * plane <= 12.0 * 1024 * 1024);
    EXPECT_TRUE(plane == own || 16.0 * double(n) * (plane + 1) > 12.0 * 1024 * 1024);
  }
  EXPECT_EQ(superlu_first_fill_ratio(false, 5), 5);
  EXPECT_GE(superlu_first_fill_ratio(true, 5), 100);
}

// A mean's row outweighs the diagonals of its unknowns once eliminated: scaled by a power of
// two so that its coefficients add up to no more than the smallest of them; a row that
// already does keeps its scale.
TEST(SuperLURoad, MultiplierRowsScaledBelowTheirUnknownsDiagonals) {
  const csc_matrix<double> a = path_with(100, 2);
  // Multiplier 100 sums 50 unknowns of diagonal 2: scaled to 2/50 rounded down to 2⁻⁵.
  std::vector<double> scale = multiplier_row_scales(a.ref(), a.pr.data(), {100, 101});
  ASSERT_EQ(scale.size(), 2u);
  EXPECT_EQ(scale[0], std::ldexp(1.0, -5));
  EXPECT_EQ(scale[1], std::ldexp(1.0, -5));
  const csc_matrix<double> one = path_with(1, 1);
  EXPECT_TRUE(multiplier_row_scales(one.ref(), one.pr.data(), {1}).empty());
}
