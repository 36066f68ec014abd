#include "lavo/lavo_dependent_constraints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lavo/velmor_superlu.h"
#include "lavo_columns_test_util.h"
#include "lavo_test_util.h"

using namespace lavo;

namespace {

// A g × g grid's 5-point Laplacian, of diagonal 4 or of the node's degree (Neumann: the
// constants are its null space), and constraint rows [[A, Cᵀ], [C, 0]], each a list of
// (node, weight).
csc_matrix<double> constrained_grid(size_type g, bool neumann,
                                    const std::vector<std::vector<std::pair<size_type, double>>> &rows) {
  const size_type nodes = g * g, n = nodes + size_type(rows.size());
  std::vector<std::vector<std::pair<size_type, double>>> cols = lavo_test::grid_columns(g, neumann, n);
  for (size_type m = 0; m < rows.size(); ++m)
    for (const auto &[v, w] : rows[m]) {
      cols[nodes + m].push_back({v, w});
      cols[v].push_back({nodes + m, w});
    }
  return lavo_test::of_columns(cols);
}

std::vector<double> times(const csc_matrix<double> &a, const std::vector<double> &x) {
  std::vector<double> y(a.ncols(), 0.0);
  for (size_type j = 0; j < a.ncols(); ++j)
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) y[a.ir[p]] += a.pr[p] * x[j];
  return y;
}

} // namespace

// Where the undetermined direction lies decides: two copies of one constraint leave it in
// their multipliers (the answer kept, with the warning); differences of nodes on a Neumann
// grid leave the constants undetermined (the direction in u: refused as singular, without
// the constraints' reason). A system whose condition is far from the rounding level is
// never searched, whatever its constraints.
TEST(DependentConstraints, TheUndeterminedDirectionDecides) {
  const std::vector<std::pair<size_type, double>> mean{{3, 0.5}, {17, 0.5}}, difference{{5, 1.0}, {40, -1.0}};
  const struct {
    const char *name;
    bool neumann;
    std::vector<std::vector<std::pair<size_type, double>>> rows;
    bool in_multipliers;
  } cases[] = {{"a constraint copied", false, {mean, difference, mean}, true},
               {"differences on a Neumann grid", true, {difference, {{6, 1.0}, {30, -1.0}}}, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const csc_matrix<double> a = constrained_grid(8, c.neumann, c.rows);
    const size_type n = a.ncols(), nodes = 64;
    SuperLU_factor<double> f;
    double rcond = 1;
    // The factors as they come, whatever the estimate: only the direction is read here.
    ASSERT_FALSE(f.build_if_regular(a.ref(), superlu_colamd, rcond));
    EXPECT_LT(rcond, dependent_rcond);
    const std::vector<double> x0(n, 1.0), b = times(a, x0);
    std::vector<double> x(n, 7.0);
    std::string refusal;
    const std::string err = lavo_test::stderr_of([&] {
      try {
        SuperLU_solve_csc(a.ref(), x.data(), b.data(), rcond, superlu_colamd);
      } catch (const superlu_singular_error &e) {
        refusal = e.what();
      }
    });
    const std::string reason = "its constraints are dependent (the multipliers are not unique)";
    if (c.in_multipliers) {
      EXPECT_EQ(refusal, "");
      EXPECT_TRUE(lavo_test::has_warning(err, 2, reason)) << err;
      for (size_type i = 0; i < nodes; ++i) EXPECT_NEAR(x[i], 1.0, 1e-12);
    } else {
      EXPECT_NE(refusal.find("SuperLU solve failed: info=" + std::to_string(n + 1) +
                             ": the matrix is singular to working precision"),
                std::string::npos)
          << refusal;
      EXPECT_EQ(refusal.find(reason), std::string::npos) << refusal;
      EXPECT_EQ(x, std::vector<double>(n, 7.0));
    }
  }
  // Regular constraints: none found.
  const csc_matrix<double> a = constrained_grid(8, false, {mean, difference});
  const dependent_constraints_found found = find_dependent_constraints(a.ref());
  EXPECT_TRUE(found.columns.empty());
}

namespace {
// The one-shot and the kept roads' answer to A x = b: the refusal's text, or "" with x.
std::string solved(const csc_matrix<double> &a, const std::vector<double> &b, std::vector<double> &x, bool kept,
                   std::string &err, int transposition = 0) {
  std::string refusal;
  err = lavo_test::stderr_of([&] {
    try {
      if (kept) {
        SuperLU_factor<double> f;
        f.build_with(a.ref());
        f.solve(x, b, transposition);
      } else {
        double rcond = 0;
        SuperLU_solve_csc(a.ref(), x.data(), b.data(), rcond, superlu_colamd);
      }
    } catch (const std::exception &e) {
      refusal = e.what();
    }
  });
  return refusal;
}
const std::string dependent_reason = "its constraints are dependent (the multipliers are not unique)";
} // namespace

// The system with constraints set aside holds A's entries off their rows and columns and a
// 1 on their diagonals, nothing else: column 0 once took the empty matrix's placeholder as
// a second row 0, on which COLAMD read past what it set and faulted.
TEST(DependentConstraints, TheSetAsideSystemHoldsNoOtherEntry) {
  const std::vector<std::pair<size_type, double>> mean{{0, 0.5}, {5, 0.5}};
  const csc_matrix<double> a = constrained_grid(3, false, {mean, {{2, 1.0}}, mean});
  const size_type n = a.ncols(), aside = n - 1;
  const csc_matrix<double> r = without_constraints(a.ref(), {aside});
  ASSERT_EQ(r.ncols(), n);
  for (size_type j = 0; j < n; ++j) {
    SCOPED_TRACE(j);
    std::vector<std::pair<size_type, double>> want, got;
    if (j == aside)
      want.push_back({j, 1.0});
    else
      for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p)
        if (a.ir[p] != aside) want.push_back({a.ir[p], a.pr[p]});
    for (size_type p = r.jc[j]; p < r.jc[j + 1]; ++p) got.push_back({r.ir[p], r.pr[p]});
    EXPECT_EQ(got, want);
  }
  // No entries at all: the placeholder stays where no column reads it.
  const csc_matrix<double> none = without_constraints(csc_matrix<double>().ref(), {});
  EXPECT_EQ(none.nnz(), 0u);
  EXPECT_EQ(none.ir.size(), 1u);
}

// a x = b solved one-shot and by a kept factorisation: answered, with the warning of
// dependent constraints; `check` reads each answer.
template <typename CHECK>
void answered_with_the_warning(const csc_matrix<double> &a, const std::vector<double> &b, CHECK check) {
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept" : "one-shot");
    std::vector<double> x(a.ncols(), 7.0);
    std::string err;
    EXPECT_EQ(solved(a, b, x, kept, err), "");
    EXPECT_TRUE(lavo_test::has_warning(err, 2, dependent_reason)) << err;
    check(x);
  }
}

// Any number of copies is set aside at once, and so are constraints on the one node they
// share (structurally singular: the factorisation faulted on them), on both roads: u = 1
// with the warning; given inconsistently, the refusal says so.
TEST(DependentConstraints, AnyNumberOfCopiesIsSetAside) {
  const std::vector<std::pair<size_type, double>> mean{{3, 0.5}, {17, 0.5}};
  const auto node = [](size_type v) { return std::vector<std::pair<size_type, double>>{{v, 1.0}}; };
  const struct {
    const char *name;
    std::vector<std::vector<std::pair<size_type, double>>> rows;
  } cases[] = {{"a mean 17 times", std::vector<std::vector<std::pair<size_type, double>>>(17, mean)},
               {"a mean 40 times", std::vector<std::vector<std::pair<size_type, double>>>(40, mean)},
               {"nodes 1 1 2 2 3 3", {node(1), node(1), node(2), node(2), node(3), node(3)}},
               {"8 nodes twice, 17 rows", [&] {
                  std::vector<std::vector<std::pair<size_type, double>>> r;
                  for (size_type v = 0; v < 8; ++v) r.push_back(node(v)), r.push_back(node(v));
                  r.push_back(node(0));
                  return r;
                }()}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const csc_matrix<double> a = constrained_grid(8, false, c.rows);
    const size_type n = a.ncols();
    const std::vector<double> x0(n, 1.0), b = times(a, x0);
    answered_with_the_warning(a, b, [&](const std::vector<double> &x) {
      for (size_type i = 0; i < 64; ++i) EXPECT_NEAR(x[i], 1.0, 1e-10);
    });
    // A right-hand side off the range: the constraints contradict each other.
    std::vector<double> off = b, x(n, 7.0);
    off[n - 1] += 1;
    std::string err;
    const std::string refusal = solved(a, off, x, false, err);
    EXPECT_NE(refusal.find("its constraints are dependent and inconsistent"), std::string::npos) << refusal;
    EXPECT_EQ(x, std::vector<double>(n, 7.0));
  }
}

// Where a proof of independence lets the search be skipped (a Cholesky factorisation of the
// constraints' Gram matrix, shifted), every dependence is still found, those that nearly
// pass it included. The rows of a boundary mass (a square block on the grid's outer nodes,
// well conditioned, as a Dirichlet condition by multipliers gives), with: pointwise rows on
// nodes that the mass holds (each in the mass rows' span, its Gram pivot left to the
// rounding), a near copy of a mass row within the share (a copy) or above it (not one,
// though below what the proof takes), a row well apart. A dependence is answered with the
// warning and u = 1; independent rows leave u = 1 without the warning.
TEST(DependentConstraints, NoProofOfIndependenceHidesADependence) {
  typedef std::vector<std::pair<size_type, double>> row_entries;
  const struct {
    const char *name;
    size_type g, pointwise;
    double apart;  // the near copy's entry off the mass's nodes; 0: no copy
    size_type dependent;
  } cases[] = {{"the mass alone", 20, 0, 0, 0},          {"one pointwise row", 20, 1, 0, 1},
               {"3 pointwise rows", 20, 3, 0, 3},         {"17 pointwise rows, 60² grid", 60, 17, 0, 17},
               {"a copy 1e-9 apart", 20, 0, 1e-9, 1},     {"a copy 5e-9 apart, 60² grid", 60, 0, 5e-9, 1},
               {"a row 1e-6 apart", 20, 0, 1e-6, 0},      {"a row 1e-2 apart", 20, 0, 1e-2, 0},
               {"a copy 1e-9 apart and 5 pointwise rows", 60, 5, 1e-9, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The outer nodes as one closed loop, and a 1-D mass on it: (1, 4, 1) / 6.
    std::vector<size_type> loop;
    for (size_type i = 0; i + 1 < c.g; ++i) loop.push_back(i);
    for (size_type i = 0; i + 1 < c.g; ++i) loop.push_back(c.g - 1 + i * c.g);
    for (size_type i = 0; i + 1 < c.g; ++i) loop.push_back(c.g * c.g - 1 - i);
    for (size_type i = 0; i + 1 < c.g; ++i) loop.push_back((c.g - 1 - i) * c.g);
    const size_type l = size_type(loop.size());
    std::vector<row_entries> rows;
    for (size_type k = 0; k < l; ++k) {
      row_entries r{{loop[(k + l - 1) % l], 1.0 / 6}, {loop[k], 4.0 / 6}, {loop[(k + 1) % l], 1.0 / 6}};
      std::sort(r.begin(), r.end());
      rows.push_back(r);
    }
    for (size_type k = 0; k < c.pointwise; ++k) rows.push_back({{loop[(7 * k + 3) % l], 1.0}});
    if (c.apart > 0) {
      row_entries copy = rows[5];
      copy.push_back({c.g + 1, c.apart});  // an inner node
      std::sort(copy.begin(), copy.end());
      rows.push_back(copy);
    }
    const csc_matrix<double> a = constrained_grid(c.g, false, rows);
    const size_type n = a.ncols(), nodes = c.g * c.g;
    EXPECT_EQ(find_dependent_constraints(a.ref()).columns.size(), c.dependent);
    const std::vector<double> b = times(a, std::vector<double>(n, 1.0));
    const auto unknowns_right = [&](const std::vector<double> &x) {
      for (size_type i = 0; i < nodes; ++i) EXPECT_NEAR(x[i], 1.0, 1e-8);
    };
    if (c.dependent > 0) {
      answered_with_the_warning(a, b, unknowns_right);
    } else {
      std::vector<double> x(n, 7.0);
      std::string err;
      EXPECT_EQ(solved(a, b, x, false, err), "");
      EXPECT_FALSE(lavo_test::has_warning(err, 2, dependent_reason)) << err;
      unknowns_right(x);
    }
  }
}

// A Neumann grid whose mean two identical rows fix: its factorisation looks regular (the
// floating block's rounding fills the multipliers' pivots), yet the multipliers are not
// unique: warned at every size.
TEST(DependentConstraints, AFloatingBlockHidesNoCopy) {
  for (const size_type g : {8u, 16u, 32u}) {
    SCOPED_TRACE(g);
    std::vector<std::pair<size_type, double>> mean;
    for (size_type v = 0; v < g * g; ++v) mean.push_back({v, 1.0 / double(g * g)});
    const csc_matrix<double> a = constrained_grid(g, true, {mean, mean});
    const size_type n = a.ncols();
    std::vector<double> x0(n, 0.0);
    for (size_type v = 0; v < g * g; ++v) x0[v] = double(v % g) / double(g);
    const std::vector<double> b = times(a, x0);
    answered_with_the_warning(a, b, [&](const std::vector<double> &x) {
      for (size_type v = 0; v < g * g; ++v) EXPECT_NEAR(x[v], x0[v], 1e-8);
    });
  }
}

// The last multiplier's column copies the first's, its row does not: u is unique in
// A x = b, not in Aᵀ z = c. The kept factorisation's transposed solve refuses as the
// one-shot solve of Aᵀ does.
TEST(DependentConstraints, TheTransposedSolveHasItsOwnVerdict) {
  const size_type g = 6, nodes = g * g, n = nodes + 2;
  std::vector<std::vector<std::pair<size_type, double>>> cols = lavo_test::grid_columns(g, false, n);
  // Column of multiplier 0 and of multiplier 1: both the mean of nodes 3, 17; rows differ.
  for (const size_type m : {nodes, nodes + 1}) cols[m] = {{3, 0.5}, {17, 0.5}};
  cols[3].push_back({nodes, 0.5}), cols[17].push_back({nodes, 0.5});
  cols[5].push_back({nodes + 1, 1.0}), cols[30].push_back({nodes + 1, -1.0});
  const csc_matrix<double> a = lavo_test::of_columns(cols);
  csc_matrix<double> t;
  {
    std::vector<std::vector<std::pair<size_type, double>>> tc(n);
    for (size_type j = 0; j < n; ++j)
      for (const auto &[i, v] : cols[j]) tc[i].push_back({j, v});
    t = lavo_test::of_columns(tc);
  }
  const std::vector<double> x0(n, 1.0), b = times(a, x0), c = times(t, x0);
  std::vector<double> x(n, 7.0);
  std::string err;
  EXPECT_EQ(solved(a, b, x, true, err), "");
  EXPECT_TRUE(lavo_test::has_warning(err, 2, dependent_reason)) << err;
  for (size_type i = 0; i < nodes; ++i) EXPECT_NEAR(x[i], 1.0, 1e-10);
  std::vector<double> z(n, 7.0), zt(n, 7.0);
  const std::string one_shot = solved(t, c, zt, false, err);
  EXPECT_NE(one_shot.find("the matrix is singular"), std::string::npos) << one_shot;
  const std::string transposed = solved(a, c, z, true, err, 1);
  EXPECT_NE(transposed.find("the matrix is singular"), std::string::npos) << transposed;
}

namespace {
// A seeded family: the g × g grid's Laplacian, `means` means of 5 distinct random nodes
// (weight 0.2) as multipliers, then `extra` rows made of them: exact copies of random means,
// sums of two, or copies with one weight moved by `shift`. b = A·1, so that u = 1 is the
// unique u whatever the multipliers.
enum class extra_kind { copies, sums, near_copies };
struct family_system {
  csc_matrix<double> a;
  std::vector<double> b;
  size_type nodes;
};
family_system family_member(size_type g, size_type means, extra_kind kind, size_type extra, double shift,
                            unsigned seed) {
  std::mt19937 random(seed);
  const size_type nodes = g * g;
  std::uniform_int_distribution<size_type> node(0, nodes - 1), pick(0, means - 1);
  std::vector<std::vector<std::pair<size_type, double>>> rows;
  for (size_type m = 0; m < means; ++m) {
    std::vector<std::pair<size_type, double>> row;
    while (row.size() < 5) {
      const size_type v = node(random);
      if (std::none_of(row.begin(), row.end(), [&](const auto &e) { return e.first == v; })) row.push_back({v, 0.2});
    }
    std::sort(row.begin(), row.end());
    rows.push_back(row);
  }
  for (size_type k = 0; k < extra; ++k) {
    std::vector<std::pair<size_type, double>> row = rows[pick(random)];
    if (kind == extra_kind::sums) {
      std::map<size_type, double> sum(row.begin(), row.end());
      for (const auto &[v, w] : rows[pick(random)]) sum[v] += w;
      row.assign(sum.begin(), sum.end());
    } else if (kind == extra_kind::near_copies) {
      row[0].second += shift;
    }
    rows.push_back(row);
  }
  family_system s{constrained_grid(g, false, rows), {}, nodes};
  s.b = times(s.a, std::vector<double>(s.a.ncols(), 1.0));
  return s;
}
} // namespace

// One family, one verdict: whatever the grid's size, the number of means and of rows made
// of them, and the way they meet, each system is answered with the warning of dependent
// constraints and u = 1, on both roads; a copy whose right-hand side is off is refused as
// inconsistent at every size. The search once grouped the means that share nodes and gave
// each group a dense QR within a budget: the 101² grid's 900 means were passed over, the
// whole then refused as singular, and an inconsistent copy on a small grid was answered in
// silence by a whole factorisation whose rounding made it look regular.
TEST(DependentConstraints, OneFamilyGetsOneVerdictAtEverySize) {
  const struct {
    size_type g, means;
    extra_kind kind;
    size_type extra;
    double shift;
  } cases[] = {
      {11, 8, extra_kind::copies, 3, 0},        {20, 10, extra_kind::copies, 1, 0},
      {40, 100, extra_kind::copies, 17, 0},     {101, 900, extra_kind::copies, 10, 0},
      {101, 900, extra_kind::copies, 17, 0},    {40, 100, extra_kind::sums, 17, 0},
      {101, 900, extra_kind::sums, 50, 0},      {41, 59, extra_kind::near_copies, 1, 1e-10},
      {41, 59, extra_kind::near_copies, 1, 1.5e-10}, {41, 59, extra_kind::near_copies, 1, 3e-10},
      {41, 59, extra_kind::near_copies, 1, 5e-10},   {41, 59, extra_kind::near_copies, 1, 2e-10},
      {30, 14, extra_kind::copies, 1, 0},       {101, 900, extra_kind::sums, 200, 0},
  };
  unsigned seed = 17;
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.g << "² grid, " << c.means << " means, " << c.extra << " rows of kind "
                                      << int(c.kind) << ", shift " << c.shift);
    const family_system s = family_member(c.g, c.means, c.kind, c.extra, c.shift, seed++);
    answered_with_the_warning(s.a, s.b, [&](const std::vector<double> &x) {
      double off = 0;
      for (size_type i = 0; i < s.nodes; ++i) off = std::max(off, std::abs(x[i] - 1.0));
      EXPECT_LT(off, 1e-8);
    });
    // The last row's right-hand side off by 1e-3: no solution satisfies the constraints.
    if (c.kind == extra_kind::near_copies) continue;
    std::vector<double> off = s.b, x(s.a.ncols(), 7.0);
    off.back() += 1e-3;
    std::string err;
    const std::string refusal = solved(s.a, off, x, false, err);
    EXPECT_NE(refusal.find("its constraints are dependent and inconsistent"), std::string::npos) << refusal;
    EXPECT_EQ(x, std::vector<double>(s.a.ncols(), 7.0));
  }
}

// Complex systems take the same search: a Helmholtz-like grid (diagonal 4 + i) whose
// constraints are complex means, one copied exactly and one within `shift` of another, is
// answered with the warning and u = 1, one-shot and kept, whatever the shift; a copy whose
// value is off is refused as inconsistent. The near copies were once answered or refused
// by the rounding of one pivot.
TEST(DependentConstraints, ComplexConstraintsTakeTheSameSearch) {
  typedef std::complex<double> C;
  const size_type g = 20, nodes = g * g;
  for (const double shift : {0.0, 1e-10, 1.5e-10, 2e-10, 3e-10, 5e-10, 1e-9}) {
    SCOPED_TRACE(shift);
    const std::vector<std::vector<std::pair<size_type, C>>> rows = {
        {{3, C(0.5, 0.1)}, {17, C(0.5, -0.2)}},  {{40, C(0.3, 0)}, {41, C(0, 0.7)}, {390, C(1, 1)}},
        {{100, C(0.2, 0.2)}, {7, C(0.8, 0)}},    {{3, C(0.5, 0.1)}, {17, C(0.5, -0.2)}},
        {{40, C(0.3, 0)}, {41, C(0, 0.7 + shift)}, {390, C(1, 1)}}};
    const size_type n = nodes + size_type(rows.size());
    std::vector<std::vector<std::pair<size_type, C>>> cols(n);
    for (size_type v = 0; v < nodes; ++v) {
      cols[v].push_back({v, C(4, 1)});
      if (v % g > 0) cols[v].push_back({v - 1, C(-1)}), cols[v - 1].push_back({v, C(-1)});
      if (v / g > 0) cols[v].push_back({v - g, C(-1)}), cols[v - g].push_back({v, C(-1)});
    }
    for (size_type m = 0; m < rows.size(); ++m)
      for (const auto &[v, w] : rows[m]) cols[nodes + m].push_back({v, w}), cols[v].push_back({nodes + m, w});
    csc_matrix<C> a;
    a.nr = a.nc = n;
    a.jc.assign(std::size_t(n) + 1, 0);
    a.ir.clear();
    a.pr.clear();
    for (size_type j = 0; j < n; ++j) {
      std::sort(cols[j].begin(), cols[j].end(), [](const auto &x, const auto &y) { return x.first < y.first; });
      for (const auto &[i, v] : cols[j]) a.ir.push_back(i), a.pr.push_back(v);
      a.jc[j + 1] = size_type(a.ir.size());
    }
    std::vector<C> b(n, C(0));
    for (size_type j = 0; j < n; ++j)
      for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) b[a.ir[p]] += a.pr[p];
    for (const bool kept : {false, true}) {
      SCOPED_TRACE(kept ? "kept" : "one-shot");
      std::vector<C> x(n, C(7));
      std::string refusal;
      const std::string err = lavo_test::stderr_of([&] {
        try {
          if (kept) {
            SuperLU_factor<C> f;
            f.build_with(a.ref());
            f.solve(x, b);
          } else {
            double rcond = 0;
            SuperLU_solve_csc(a.ref(), x.data(), b.data(), rcond, superlu_colamd);
          }
        } catch (const std::exception &e) {
          refusal = e.what();
        }
      });
      EXPECT_EQ(refusal, "");
      EXPECT_TRUE(lavo_test::has_warning(err, 2, dependent_reason)) << err;
      for (size_type i = 0; i < nodes; ++i) EXPECT_LT(std::abs(x[i] - C(1)), 1e-8);
    }
    std::vector<C> off = b, x(n, C(7));
    off[nodes + 3] += C(0, 1e-3);
    std::string refusal;
    try {
      double rcond = 0;
      SuperLU_solve_csc(a.ref(), x.data(), off.data(), rcond, superlu_colamd);
    } catch (const std::exception &e) {
      refusal = e.what();
    }
    EXPECT_NE(refusal.find("its constraints are dependent and inconsistent"), std::string::npos) << refusal;
    EXPECT_EQ(x, std::vector<C>(n, C(7)));
  }
}
