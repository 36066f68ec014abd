// Penalised rows factorised apart from the others: the block solve against the
// whole-system solve, and the systems it leaves to the caller.
#include "lavo/lavo_penalised_rows.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "lavo/velmor_superlu.h"
#include "lavo_solver_test_util.h"

using namespace lavo;
using namespace lavo_test;

namespace {

// A five-point operator on a g by g grid, -1 between neighbours and 4 on the diagonal; the
// rows of the boundary nodes penalised as a Dirichlet condition is: r on their diagonal
// and r/4 to their neighbours along the boundary (a mass on it), their couplings to the
// interior kept. `inward` is what the interior rows hold on their boundary neighbours.
template <typename T> std::vector<std::vector<T>> penalised_grid(int g, T r, T inward = T(-1)) {
  const int n = g * g;
  std::vector<std::vector<T>> rows(n, std::vector<T>(n, T(0)));
  auto boundary = [g](int p) { return p % g == 0 || p % g == g - 1 || p / g == 0 || p / g == g - 1; };
  for (int p = 0; p < n; ++p) {
    rows[p][p] = T(4) + (boundary(p) ? r : T(0));
    const int next[] = {p % g > 0 ? p - 1 : -1, p % g < g - 1 ? p + 1 : -1, p >= g ? p - g : -1,
                        p + g < n ? p + g : -1};
    for (int q : next) {
      if (q < 0) continue;
      if (boundary(p) && boundary(q))
        rows[p][q] = T(-1) + r / T(4);
      else
        rows[p][q] = !boundary(p) && boundary(q) ? inward : T(-1);
    }
  }
  return rows;
}

// The block solve of A x = A·exact agrees with the whole-system solve and with exact.
template <typename T> void expect_blocks_as_whole(const csc_matrix<T> &a, T step) {
  const ramp_system<T> s = ramp_system_of(a, step);
  std::vector<T> blocks(a.ncols());
  ASSERT_TRUE(penalised_rows_solve(a, blocks, s.b));
  EXPECT_LT(max_difference(blocks, s.whole), 1e-12 * norm_inf(s.whole));
  EXPECT_LT(max_difference(blocks, s.exact), 1e-10 * norm_inf(s.exact));
  expect_handed_solve(
      a, [&](auto &x, const auto &b, const auto &then) { return penalised_rows_solve(a, x, b, then); }, [] {});
}

// The solve is left to the caller, x untouched.
template <typename T> void expect_left_to_caller(const csc_matrix<T> &a) {
  const std::vector<T> b = times(a, ramp<T>(a.ncols(), T(0.1)));
  std::vector<T> x(a.ncols(), T(7));
  EXPECT_FALSE(penalised_rows_solve(a, x, b));
  EXPECT_EQ(x, std::vector<T>(a.ncols(), T(7)));
}

} // namespace

TEST(PenalisedRows, AgreesWithTheWholeSolve) {
  {
    SCOPED_TRACE("penalty 1e12");
    expect_blocks_as_whole(csc_of_rows<double>(penalised_grid<double>(12, 1e12)), 0.1);
  }
  {
    // Couplings 1e-9 of the diagonal: the first block solve is that far off, the refinement
    // brings it to rounding.
    SCOPED_TRACE("penalty 1e9");
    expect_blocks_as_whole(csc_of_rows<double>(penalised_grid<double>(12, 1e9)), -0.05);
  }
  {
    SCOPED_TRACE("unsymmetric: interior rows hold -3 on the boundary");
    expect_blocks_as_whole(csc_of_rows<double>(penalised_grid<double>(10, 1e12, -3.0)), 0.2);
  }
  {
    const cplx i(0, 1);
    SCOPED_TRACE("complex");
    expect_blocks_as_whole(csc_of_rows<cplx>(penalised_grid<cplx>(10, 1e12 * (1.0 + i), -1.0 + 0.5 * i)),
                           cplx(0.1, -0.2));
  }
  {
    // Three interior nodes penalised too, strongly coupled in a chain, the last one also to
    // its interior neighbour: all three stay with the interior (left in the weak rows, the
    // first two would lose a strong coupling, and the refinement would not converge).
    const int g = 12, c = 5 * g + 4;
    std::vector<std::vector<double>> rows = penalised_grid<double>(g, 1e12);
    for (int k = 0; k < 3; ++k) rows[c + k][c + k] += 1e12;
    for (int k = 0; k < 2; ++k) rows[c + k][c + k + 1] = rows[c + k + 1][c + k] = 2.5e11;
    rows[c + 2][c + 3] = 5e11;
    SCOPED_TRACE("a chain of penalised rows reaching the interior");
    expect_blocks_as_whole(csc_of_rows<double>(rows), 0.1);
  }
}

TEST(PenalisedRows, LeavesOtherSystemsToTheCaller) {
  {
    SCOPED_TRACE("no penalty");
    expect_left_to_caller(csc_of_rows<double>(penalised_grid<double>(12, 0.0)));
  }
  {
    // One penalised row out of 400: below a twentieth of the unknowns.
    std::vector<std::vector<double>> rows = penalised_grid<double>(20, 0.0);
    rows[0][0] = 1e12;
    SCOPED_TRACE("too few penalised rows");
    expect_left_to_caller(csc_of_rows<double>(rows));
  }
  {
    // The interior rows hold 1e9 on their boundary neighbours, whose rows are penalised by
    // 1e9 only: the dropped couplings, weak in their rows, come back amplified through the
    // interior, and the refinement does not converge.
    SCOPED_TRACE("refinement that does not converge");
    expect_left_to_caller(csc_of_rows<double>(penalised_grid<double>(12, 1e9, 1e9)));
  }
  {
    // Every row weakly coupled to every other: no unknown is on another scale.
    std::vector<std::vector<double>> rows = penalised_grid<double>(6, 0.0);
    for (auto &r : rows)
      for (double &v : r)
        if (v == -1.0) v = -1e-10;
    SCOPED_TRACE("every row weak");
    expect_left_to_caller(csc_of_rows<double>(rows));
  }
  {
    SCOPED_TRACE("mismatched sizes");
    const csc_matrix<double> a = csc_of_rows<double>(penalised_grid<double>(12, 1e12));
    std::vector<double> x(3, 7.0), b(a.ncols(), 1.0);
    EXPECT_FALSE(penalised_rows_solve(a, x, b));
    EXPECT_EQ(x, std::vector<double>(3, 7.0));
  }
}
