/*
 * Checks functions of two coordinates that give a value, a gradient and a Hessian: parsed
 * formulas, crack singularities, radial cut-offs, and products and sums of these. Values are
 * pinned at points where the result is known by hand. Derivatives are mostly compared with finite
 * differences of the next lower order through one shared helper, so a wrong value can also show up
 * as a derivative failure. Refused input is recognised by its exact message.
 */
#include "space/velmor_global_function.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bgeot_test_util.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

// Central differences of val and grad against grad and hess.
void check_derivatives(const abstract_xy_function &f, double x, double y, double tol, bool with_hess = true) {
  // With this step the truncation error is of order h^2 = 1e-12 and the rounding error about 1e-16
  // / h = 1e-10, both well below the 1e-6 the callers allow.
  const double h = 1e-6;
  const base_small_vector g = f.grad(x, y);
  EXPECT_NEAR(g[0], (f.val(x + h, y) - f.val(x - h, y)) / (2 * h), tol) << x << " " << y;
  EXPECT_NEAR(g[1], (f.val(x, y + h) - f.val(x, y - h)) / (2 * h), tol) << x << " " << y;
  // Leaving here keeps hess uncalled for functions that refuse it, such as crack function 4.
  if (!with_hess) return;
  // H(i, j) is the derivative of gradient component i along coordinate j. Both mixed entries are
  // checked separately, so symmetry is not assumed.
  const base_matrix H = f.hess(x, y);
  const base_small_vector gxp = f.grad(x + h, y), gxm = f.grad(x - h, y), gyp = f.grad(x, y + h),
                          gym = f.grad(x, y - h);
  EXPECT_NEAR(H(0, 0), (gxp[0] - gxm[0]) / (2 * h), tol) << x << " " << y;
  EXPECT_NEAR(H(1, 0), (gxp[1] - gxm[1]) / (2 * h), tol) << x << " " << y;
  EXPECT_NEAR(H(0, 1), (gyp[0] - gym[0]) / (2 * h), tol) << x << " " << y;
  EXPECT_NEAR(H(1, 1), (gyp[1] - gym[1]) / (2 * h), tol) << x << " " << y;
}

} // namespace

TEST(ParserXyFunction, FormulasOfXYRAndTheta) {
  struct row {
    const char *formula;
    double x, y, value;
  } rows[] = {{"x*y", 2, 3, 6}, {"theta", -1, 0, M_PI}, {"theta", 0, -1, -M_PI / 2}, {"r", 3, 4, 5}};
  for (const row &r : rows) EXPECT_NEAR(parser_xy_function(r.formula).val(r.x, r.y), r.value, 1e-15) << r.formula;
  // Derivatives are not deduced from the value formula: without their texts they are zero, even
  // for "x", whose true x-derivative is 1.
  parser_xy_function defaults("x");
  EXPECT_EQ(defaults.grad(1, 2)[0], 0.0);
  EXPECT_EQ(defaults.hess(1, 2)(1, 0), 0.0);
  // The texts are deliberately not the true derivatives: 3*y gives 15 at y = 5, where y^3 would
  // give 75. This proves that grad evaluates its own text.
  parser_xy_function f("x^2+y^3", "2*x;3*y;", "1;2;3;4;");
  EXPECT_EQ(f.grad(2, 5)[0], 4.0);
  EXPECT_EQ(f.grad(2, 5)[1], 15.0);
  // The four Hessian formulas are read row by row, so the second one lands in H(0, 1).
  const base_matrix H = f.hess(0, 0);
  EXPECT_EQ(H(0, 0), 1.0);
  EXPECT_EQ(H(0, 1), 2.0);
  EXPECT_EQ(H(1, 0), 3.0);
  EXPECT_EQ(H(1, 1), 4.0);
}

TEST(ParserXyFunction, BadFormulasFailWhenEvaluated) {
  // The parser reports to stderr, so the capture must start before the first evaluation and end
  // only after the last one.
  testing::internal::CaptureStderr();
  parser_xy_function bad("x+*y");
  EXPECT_EQ(message_of([&] { bad.val(1, 1); }), "Error in \"val\" expression.");
  // A gradient text without its second ';' leaves the y formula empty.
  parser_xy_function short_grad("x", "1;2");
  EXPECT_EQ(message_of([&] { short_grad.grad(1, 1); }), "Error in \"grad\" expression.");
  parser_xy_function short_hess("x", "1;2;", "1;2;3");
  EXPECT_EQ(message_of([&] { short_hess.hess(1, 1); }), "Error in \"hess\" expression.");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Message  : "), std::string::npos);
  EXPECT_NE(err.find("Formula  : x+*y"), std::string::npos);
}

TEST(CrackSingularXyFunction, JumpAcrossTheCrackAndExactDerivatives) {
  crack_singular_xy_function f0(0);
  EXPECT_NEAR(f0.val(1, 0), 0.0, 1e-15);
  EXPECT_NEAR(f0.val(-1, 0), 1.0, 1e-15);
  // Negative zero counts as the upper side of the crack, although atan2 would return -pi for it.
  // The value jumps to -1 only for y truly below zero.
  EXPECT_NEAR(f0.val(-1, -0.0), 1.0, 1e-15);
  EXPECT_NEAR(f0.val(-1, -1e-12), -1.0, 1e-6);
  EXPECT_EQ(f0.val(1e-11, 0), 0.0);
  // Away from the crack every gradient is the derivative of its value, and the Hessians
  // of 0..3 the derivative of the gradient.
  const double pts[][2] = {{0.7, 0.4}, {-0.3, 0.8}, {0.2, -0.9}, {-1.1, -0.5}};
  for (unsigned i = 0; i < 16; ++i) {
    crack_singular_xy_function f(i);
    for (const auto &p : pts) {
      SCOPED_TRACE(i);
      check_derivatives(f, p[0], p[1], 1e-6, i <= 3);
    }
  }
  crack_singular_xy_function f12(12), f16(16), f4(4);
  // Half-angle formulas for sin(theta/2) and cos(theta/2), with positive roots because y > 0. Here
  // x / (2r) = 0.3, so sh^2 = 0.2, ch^2 = 0.8 and the expected gradient is (-0.2, 0.4).
  const double x = 0.3, y = 0.4, r = 0.5, sh = std::sqrt(0.5 - x / (2 * r)), ch = std::sqrt(0.5 + x / (2 * r));
  EXPECT_NEAR(f12.grad(x, y)[0], -sh * sh, 1e-14);
  EXPECT_NEAR(f12.grad(x, y)[1], sh * ch, 1e-14);
  EXPECT_EQ(message_of([&] { f16.val(1, 1); }), "arg");
  EXPECT_EQ(message_of([&] { f16.grad(1, 1); }), "oups");
  EXPECT_EQ(message_of([&] { f4.hess(1, 1); }), "oups");
}

TEST(CutoffXyFunction, StepsAndTheirDerivatives) {
  // For kinds 1 and 2 the last two arguments are the radius where the step leaves 1 and the radius
  // where it reaches 0. Kind 0 uses the second argument instead and is constant 1 when that is
  // zero; kind -1 is 1 whatever it holds.
  cutoff_xy_function cubic(1, 0, 1, 2), quintic(2, 0, 1, 2), expo(0, 1.5, 0, 0), flat(0, 0, 0, 0), none(-1, 1, 0, 0);
  EXPECT_EQ(cubic.val(1, 0), 1.0);
  EXPECT_NEAR(cubic.val(0, 1.5), 0.5, 1e-15);
  EXPECT_EQ(cubic.val(2, 0), 0.0);
  EXPECT_NEAR(quintic.val(1.5, 0), 0.5, 1e-15);
  // At the origin the direction x / r is undefined, yet the gradient must be exactly zero; radius
  // 3 tests the outer plateau.
  EXPECT_EQ(cubic.grad(0, 0)[0], 0.0);
  EXPECT_EQ(cubic.grad(3, 0)[0], 0.0);
  EXPECT_EQ(flat.val(5, 5), 1.0);
  EXPECT_EQ(none.val(5, 5), 1.0);
  // The expected value is about 8e-24, so a tolerance like 1e-15 would also accept zero.
  EXPECT_NEAR(expo.val(1.5, 0), std::exp(-53.1441), 1e-30);
  for (const abstract_xy_function *f : {(const abstract_xy_function *)&cubic, (const abstract_xy_function *)&quintic,
                                        (const abstract_xy_function *)&expo}) {
    // Both points have a radius near 1.26, between 1 and 2, where the steps actually vary.
    check_derivatives(*f, 1.1, 0.6, 1e-6);
    check_derivatives(*f, -0.9, 0.9, 1e-6);
  }
  // The radii of a step must be ordered, or the step divides by zero.
  EXPECT_EQ(message_of([] { cutoff_xy_function(1, 0, 2, 2); }), "the cut-off needs r0 > r1");
  EXPECT_EQ(message_of([] { cutoff_xy_function(2, 0, 3, 1); }), "the cut-off needs r0 > r1");
}

TEST(CombinedXyFunctions, ProductAndSumFollowTheRules) {
  parser_xy_function f("x*x*y", "2*x*y;x*x;", "2*y;2*x;2*x;0;"), g("sin(x)+y", "cos(x);1;", "-sin(x);0;0;0;");
  product_of_xy_functions p(f, g), sq(f, f);
  add_of_xy_functions s(f, g);
  EXPECT_NEAR(p.val(0.5, 2), f.val(0.5, 2) * g.val(0.5, 2), 1e-15);
  EXPECT_NEAR(s.val(0.5, 2), f.val(0.5, 2) + g.val(0.5, 2), 1e-15);
  check_derivatives(p, 0.5, 2, 1e-6);
  check_derivatives(s, 0.5, 2, 1e-6);
  // f times itself: H = 2 f H(f) + 2 g g^T.
  const base_matrix H = sq.hess(0.5, 2), Hf = f.hess(0.5, 2);
  const base_small_vector gf = f.grad(0.5, 2);
  // With f = 0.5, Hf(0, 1) = 1 and gf = (2, 0.25) this is 1 + 1 = 2, which matches 8 x^3 y, the
  // mixed derivative of x^4 y^2.
  EXPECT_NEAR(H(0, 1), 2 * f.val(0.5, 2) * Hf(0, 1) + 2 * gf[0] * gf[1], 1e-12);
}
