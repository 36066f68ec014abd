#include "lavo/lavo_dependent_constraints.h"

#include <gtest/gtest.h>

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
  // Regular constraints: no solve is asked for.
  const csc_matrix<double> a = constrained_grid(8, false, {mean, difference});
  int solves = 0;
  EXPECT_FALSE(dependent_constraints<double>(a.ref(), 1e-3, [&](const std::vector<double> &, std::vector<double> &,
                                                                 bool) { ++solves; }));
  EXPECT_EQ(solves, 0);
}

// Each dependent constraint left out costs a factorisation: 16 copies of one mean are left
// out and answered, 17 refused with their reason, on the one-shot and the kept roads alike.
TEST(DependentConstraints, ManyCopiesAreLeftOutUpToABound) {
  const std::vector<std::pair<size_type, double>> mean{{3, 0.5}, {17, 0.5}};
  const std::string reason = "its constraints are dependent (the multipliers are not unique)";
  for (const size_type copies : {16u, 17u}) {
    SCOPED_TRACE(copies);
    const csc_matrix<double> a =
        constrained_grid(8, false, std::vector<std::vector<std::pair<size_type, double>>>(copies + 1, mean));
    const size_type n = a.ncols();
    const std::vector<double> x0(n, 1.0), b = times(a, x0);
    for (const bool kept : {false, true}) {
      SCOPED_TRACE(kept ? "kept" : "one-shot");
      std::vector<double> x(n, 7.0);
      std::string refusal;
      const std::string err = lavo_test::stderr_of([&] {
        try {
          if (kept) {
            SuperLU_factor<double> f;
            f.build_with(a.ref());
            f.solve(x, b);
          } else {
            double rcond = 0;
            SuperLU_solve_csc(a.ref(), x.data(), b.data(), rcond, superlu_colamd);
          }
        } catch (const superlu_singular_error &e) {
          refusal = e.what();
        }
      });
      if (copies == 16) {
        EXPECT_EQ(refusal, "");
        EXPECT_TRUE(lavo_test::has_warning(err, 2, reason)) << err;
        for (size_type i = 0; i < 64; ++i) EXPECT_NEAR(x[i], 1.0, 1e-12);
      } else {
        EXPECT_NE(refusal.find(": the matrix is singular to working precision: " + reason + ", more than 16 of them"),
                  std::string::npos)
            << refusal;
        if (!kept) {
          EXPECT_EQ(x, std::vector<double>(n, 7.0));
        }
      }
    }
  }
}
