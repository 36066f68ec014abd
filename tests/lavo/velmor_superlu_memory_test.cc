// A factorisation under a limit on the memory of SuperLU's blocks (velmor_superlu_memory.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "lavo/velmor_superlu.h"
#include "lavo/velmor_superlu_memory.h"
#include "lavo_solver_test_util.h"

using namespace lavo;
using namespace lavo_test;

namespace {

// The operator of an nx·ny·nz grid: 2·dimension on the diagonal, -1 between neighbours (a
// Laplacian held at the grid's border); five points per row in the plane, seven in volume.
csc_matrix<double> grid_operator(int nx, int ny, int nz) {
  const int n = nx * ny * nz;
  csc_matrix<double> a{size_type(n), size_type(n)};
  a.ir.clear();
  a.pr.clear();
  const double diagonal = nz > 1 ? 6.0 : 4.0;
  for (int p = 0; p < n; ++p) {
    const int i = p % nx, j = p / nx % ny, k = p / (nx * ny);
    const int below[] = {k > 0 ? p - nx * ny : -1, j > 0 ? p - nx : -1, i > 0 ? p - 1 : -1};
    const int above[] = {i + 1 < nx ? p + 1 : -1, j + 1 < ny ? p + nx : -1, k + 1 < nz ? p + nx * ny : -1};
    for (int q : below)
      if (q >= 0) a.ir.push_back(size_type(q)), a.pr.push_back(-1.0);
    a.ir.push_back(size_type(p));
    a.pr.push_back(diagonal);
    for (int q : above)
      if (q >= 0) a.ir.push_back(size_type(q)), a.pr.push_back(-1.0);
    a.jc[size_t(p) + 1] = size_type(a.ir.size());
  }
  a.ir.push_back(0);
  a.pr.push_back(0);
  return a;
}

} // namespace

// Under a limit on the bytes SuperLU's blocks hold, a factorisation that succeeds under a
// limit succeeds under every larger one. SuperLU meets a refused block with smaller ones, and
// where it then lands depended on the limit's exact value: the cube's larger first guess,
// granted near the limit, left no room for its growth, and the cube failed under limits
// above ones it was factorised under. Under the smaller limits, a first guess is refused and
// a smaller one serves. A failure names the system, leaves x as it was and leaves no block
// behind (the sanitizer's leak check).
TEST(SuperLU, OutOfMemoryVerdictGrowsWithTheLimit) {
  struct row {
    const char *name;
    csc_matrix<double> a;
    double step, last;  // between two limits tried; the last, a share of the most held
  };
  // The cube's verdicts change below 0.6 of the most its blocks hold without a limit.
  const row rows[] = {{"plane: SuperLU's own first guess", grid_operator(100, 100, 1), 1.02, 1.05},
                      {"cube: the larger first guess of volumes", grid_operator(22, 22, 22), 1.04, 0.6}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const size_type n = r.a.ncols();
    std::vector<double> exact(n), x(n);
    for (size_type i = 0; i < n; ++i) exact[i] = std::sin(0.01 * double(i));
    const std::vector<double> b = times(r.a, exact);
    double rcond = 0;
    std::size_t most = 0;
    {
      superlu_memory_limit none(SIZE_MAX);
      SuperLU_solve(r.a, x, b, rcond, superlu_colamd);
      most = none.most();
      EXPECT_EQ(none.refused(), 0u);
    }
    const std::string system = ") factorising a system of " + std::to_string(n) + " unknowns and " +
                               std::to_string(r.a.nnz()) + " nonzeros";
    bool succeeded = false, served_by_a_smaller_guess = false;
    int failures = 0;
    for (double limit = double(most) / 5; limit < r.last * double(most); limit *= r.step) {
      SCOPED_TRACE(limit);
      superlu_memory_limit under{std::size_t(limit)};
      std::fill(x.begin(), x.end(), 7.0);
      try {
        SuperLU_solve(r.a, x, b, rcond, superlu_colamd);
        EXPECT_LT(max_difference(x, exact), 1e-10);
        succeeded = true;
        served_by_a_smaller_guess |= under.refused() > 0;
      } catch (const lavo_error &e) {
        EXPECT_FALSE(succeeded) << "failed under a limit above one it succeeded under";
        const std::string w = e.what();
        EXPECT_NE(w.find("\nSuperLU ran out of memory ("), std::string::npos) << w;
        EXPECT_EQ(w.substr(w.size() - std::min(w.size(), system.size())), system) << w;
        EXPECT_EQ(x, std::vector<double>(n, 7.0));
        ++failures;
      }
    }
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(served_by_a_smaller_guess);
    EXPECT_TRUE(succeeded);
  }
}
