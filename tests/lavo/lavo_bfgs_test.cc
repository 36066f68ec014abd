// BFGS with Wolfe line search: steps tried, convergence, restarts, blocked
// searches and the traces gated by the controller's noise level.
#include <gtest/gtest.h>

#include "lavo/lavo_bfgs.h"
#include "core/bgeot_small_vector.h"

using namespace lavo;

namespace {

// Runs bfgs on functions whose minima are known and checks the point reached, the iteration count
// and the printed trace. Each test passes a value callback and a gradient callback that writes
// into its second argument. The vector x holds the starting point and is overwritten with the
// result, while the controller carries the noise level and limits in and the iteration count out.
// Where the trace matters, stdout is captured around the call and read back before the checks.
double half_square(const std::vector<double> &v) { return 0.5 * squared_norm(v); }
void identity_gradient(const std::vector<double> &v, std::vector<double> &g) { copy(v, g); }

double rosenbrock(const std::vector<double> &v) {
  return 100.0 * std::pow(v[1] - v[0] * v[0], 2) + std::pow(1.0 - v[0], 2);
}
// Writes by index without resizing, so g must arrive with two entries. At the usual start (-1.2,
// 1) the value is 19.36 + 4.84 = 24.2 and the gradient is (-215.6, -88).
void rosenbrock_gradient(const std::vector<double> &v, std::vector<double> &g) {
  g[0] = -400.0 * v[0] * (v[1] - v[0] * v[0]) - 2.0 * (1.0 - v[0]);
  g[1] = 200.0 * (v[1] - v[0] * v[0]);
}

iteration_controller controller(int noise, size_type maxiter = 1000) {
  iteration_controller it(1e-10, noise, maxiter);
  it.init();
  return it;
}

TEST(bfgs, starting_at_the_minimum_returns_at_once) {
  std::vector<double> x{0, 0, 0};
  auto it = controller(1);
  testing::internal::CaptureStdout();
  bfgs(half_square, identity_gradient, x, 10, it);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, 8), "value 0 ");
  EXPECT_EQ(out.find("BFGS value"), std::string::npos);
  EXPECT_EQ(x, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(it.get_iteration(), 0u);
}

// From (3, -4) the gradient is x itself, so a step of 1 along its negative lands exactly on the
// origin, which allows the exact comparison of x.
TEST(bfgs, half_square_accepts_the_unit_step_after_three_growths) {
  std::vector<double> x{3, -4};
  auto it = controller(2);
  testing::internal::CaptureStdout();
  bfgs(half_square, identity_gradient, x, 10, it, 0, 0.001, 1.0);
  const std::string out = testing::internal::GetCapturedStdout();
  size_t pos = 0;
  // Each search starts at the previous match, so the steps must appear in this order. The trailing
  // space keeps "lambda = 1 " from matching "lambda = 10 ".
  for (const char *lambda : {"lambda = 0.001 ", "lambda = 0.01 ", "lambda = 0.1 ", "lambda = 1 "}) {
    pos = out.find(lambda, pos);
    EXPECT_NE(pos, std::string::npos) << lambda << " in\n" << out;
  }
  EXPECT_EQ(out.find("lambda = 10 "), std::string::npos);
  EXPECT_EQ(x, (std::vector<double>{0, 0}));
  EXPECT_EQ(it.get_iteration(), 1u);
}

TEST(bfgs, both_formulas_minimise_the_rosenbrock_function) {
  for (int variant : {0, 1}) {
    SCOPED_TRACE(variant);
    std::vector<double> x{-1.2, 1.0};
    auto it = controller(0);
    testing::internal::CaptureStdout();
    bfgs(rosenbrock, rosenbrock_gradient, x, 50, it, variant, 0.001, 1.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // noise 0: silent
    EXPECT_NEAR(x[0], 1.0, 1e-6);
    EXPECT_NEAR(x[1], 1.0, 1e-6);
  }
}

TEST(bfgs, restart_period_one_ends_blocked_after_eleven_iterations) {
  std::vector<double> x{-1.2, 1.0};
  auto it = controller(1);
  testing::internal::CaptureStdout();
  bfgs(rosenbrock, rosenbrock_gradient, x, 1, it);
  const std::string out = testing::internal::GetCapturedStdout();
  // Far below the limit of 1000, so the run ended by the blocked exit and not by running out of
  // iterations.
  EXPECT_EQ(it.get_iteration(), 11u);
  EXPECT_NE(out.find("Restart\n"), std::string::npos);
  EXPECT_NE(out.find("BFGS is blocked, exiting\n"), std::string::npos);
}

TEST(bfgs, a_search_that_never_decreases_is_blocked) {
  // A gradient of the wrong sign: every direction goes uphill.
  std::vector<double> x{1.0, 2.0};
  auto it = controller(1);
  testing::internal::CaptureStdout();
  // Descending along this gradient moves x from (1, 2) outwards along (1, 2), where a step t turns
  // the value 2.5 into 2.5 (1 + t)².
  bfgs(half_square, [](const std::vector<double> &v, std::vector<double> &g) { copy(scaled(v, -1.0), g); }, x, 10,
       it);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("BFGS is blocked, exiting\n"), std::string::npos);
  EXPECT_EQ(it.get_iteration(), 11u);
  EXPECT_NEAR(x[0], 1.0, 1e-9);
  EXPECT_NEAR(x[1], 2.0, 1e-9);
}

TEST(bfgs, works_on_small_vectors) {
  bgeot::small_vector<double> x(2.0, -1.0, 0.5);
  auto it = controller(0);
  // Equals 0.5 ((v0 + 1)² + v1² + v2²) - 0.5, hence the minimum at (-1, 0, 0).
  bfgs([](const bgeot::small_vector<double> &v) { return 0.5 * squared_norm(v) + v[0]; },
       [](const bgeot::small_vector<double> &v, bgeot::small_vector<double> &g) {
         copy(v, g);
         g[0] += 1.0;
       },
       x, 10, it);
  EXPECT_NEAR(x[0], -1.0, 1e-8);
  EXPECT_NEAR(x[1], 0.0, 1e-8);
  EXPECT_NEAR(x[2], 0.0, 1e-8);
}

} // namespace
