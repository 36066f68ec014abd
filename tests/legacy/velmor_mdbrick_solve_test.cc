/*
 * Checks how a linear solver is chosen and how the standard solve drives it, on small problems
 * whose answers are known by hand or by a second route. A solving test builds a line space, a
 * brick on it, sometimes a constraint brick on top, and then a model state from the outermost
 * brick. The solve takes that state with an iteration controller, a linear solver and a line
 * search; it leaves the solution in the state and the step count in the controller. Captured
 * progress output serves as evidence of which stages ran and how often.
 */
#include "legacy/velmor_mdbrick_solve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "legacy/velmor_mdbrick_constraint.h"
#include "newton_limit_test_util.h"
#include "velmor_legacy_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using legacy_test::line_space;
using brick = legacy_test::test_brick<standard_model_state>;

namespace {

std::string stdout_of(const std::function<void()> &f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string &s, const std::string &w) {
  size_t n = 0;
  for (size_t p = s.find(w); p != std::string::npos; p = s.find(w, p + 1)) ++n;
  return n;
}

/// u_i + u_i³ = f_i has the root r of r + r³ = f.
double cubic_root(double f) {
  // Newton from 0 with a fixed 100 steps and no convergence test. The derivative 1 + 3r² is at
  // least 1, so the division is sound and the real root is unique. For f = 2 the iterates run 0,
  // 2, 1.385 and on to 1; for f = 10 the root is 2.
  double r = 0;
  for (int k = 0; k < 100; ++k) r -= (r + r * r * r - f) / (1 + 3 * r * r);
  return r;
}

} // namespace

// Names match whatever their case but are not trimmed, hence the refused " superlu". A bare
// "gmres" is refused as well, since the preconditioner is part of the name.
TEST(LegacySolverChoice, ByName) {
  line_space s(3);
  brick b(&s.mf, {});
  struct row {
    const char *name;
    const char *error; // null: a solver of that kind
    linear_solver_kind kind;
  } rows[] = {
      {"superlu", nullptr, linear_solver_kind::superlu},     {"SuperLU", nullptr, linear_solver_kind::superlu},
      {"cg/ildlt", nullptr, linear_solver_kind::cg_ildlt},   {"GMRES/ILU", nullptr, linear_solver_kind::gmres_ilu},
      {"gmres/ilut", nullptr, linear_solver_kind::gmres_ilut}, {"gmres/ilutp", nullptr, linear_solver_kind::gmres_ilutp},
      {"auto", nullptr, linear_solver_kind::superlu},        {"MUMPS", "Mumps is not interfaced", {}},
      {"gmres", "Unknown linear solver", {}},                {"lu", "Unknown linear solver", {}},
      {" superlu", "Unknown linear solver", {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    if (r.error) {
      // The whole message has to match, not just a part of it.
      EXPECT_EQ(message_of([&] { mdbrick_select_linear_solver(r.name, b); }), r.error);
      continue;
    }
    auto ls = mdbrick_select_linear_solver(std::string(r.name), b);
    auto ref = make_linear_solver<standard_model_state::tangent_matrix_type, std::vector<double>>(r.kind);
    ASSERT_TRUE(ls);
    // Dereferencing both pointers compares the solver objects' own classes, so "auto" passes only
    // if it yields the same class as SuperLU for these 3 unknowns.
    EXPECT_EQ(typeid(*ls), typeid(*ref));
  }
}

// The rows bracket the switch away from SuperLU: between 150000 and 200000 unknowns in dimension
// 2, and exactly at 15000 in dimension 3. Past it, a coercive problem gets conjugate gradient and
// any other gets GMRES. At 999 unknowns the odd dimension 7 makes no difference.
TEST(LegacySolverChoice, DefaultRuleIsTheLegacyOne) {
  struct row {
    size_type n, dim;
    bool coercive;
    linear_solver_kind kind;
  } rows[] = {
      {150000, 2, true, linear_solver_kind::superlu},   {200000, 2, true, linear_solver_kind::cg_ildlt},
      {14999, 3, true, linear_solver_kind::superlu},    {15000, 3, true, linear_solver_kind::cg_ildlt},
      {999, 3, false, linear_solver_kind::superlu},     {999, 7, true, linear_solver_kind::superlu},
      {250000, 2, false, linear_solver_kind::gmres_ilu}, {20000, 3, false, linear_solver_kind::gmres_ilu},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.n << " " << r.dim);
    EXPECT_EQ(mdbrick_default_linear_solver_kind(r.n, r.dim, r.coercive), r.kind);
  }
  // Few unknowns need no dimension: a chain without space still gets SuperLU.
  brick nospace(nullptr, {}, 3);
  EXPECT_TRUE(mdbrick_default_linear_solver(nospace));
}

TEST(LegacySolve, NewtonOnACubicProblem) {
  line_space s(6);
  brick b(&s.mf, {}, 0, {}, true, 1.0);
  const std::vector<double> f = {0, 1, 2, -3, 10, 0.5};
  b.f.set(s.mf, f);
  ASSERT_FALSE(b.is_linear());
  standard_model_state ms(b);
  lavo::default_newton_line_search ls;
  lavo::iteration_controller iter(1e-12, 1);
  const std::string out = stdout_of(
      [&] { mdbrick_standard_solve(ms, b, iter, mdbrick_select_linear_solver("superlu", b), ls); });
  for (size_type i = 0; i < f.size(); ++i) EXPECT_NEAR(ms.state()[i], cubic_root(f[i]), 1e-11);
  // More than two steps are needed here, which makes the limit of two further down a real cut.
  EXPECT_GT(iter.get_iteration(), 2u);
  // One progress line per test, one step length per Newton step.
  EXPECT_EQ(count_of(out, "alpha = "), iter.get_iteration());
  // The starting state is tested before any step, so there is one more progress line than there
  // are steps.
  EXPECT_EQ(count_of(out, " iter "), iter.get_iteration() + 1);
  // The controller's second argument sets how much is printed: 1 gives the progress lines, 2 adds
  // the stages of the linear solve.
  EXPECT_EQ(count_of(out, "starting linear solver"), 0u);

  // Started at the solution: one residual, no step.
  lavo::iteration_controller again(1e-10, 2);
  // The state still holds the solution found to 1e-12, which meets the looser 1e-10 at the first
  // test.
  const std::string quiet = stdout_of(
      [&] { mdbrick_standard_solve(ms, b, again, mdbrick_select_linear_solver("superlu", b), ls); });
  EXPECT_EQ(again.get_iteration(), 0u);
  EXPECT_EQ(count_of(quiet, "alpha = "), 0u);
  EXPECT_EQ(count_of(quiet, "starting computing tangent matrix"), 0u);

  // A limit of two steps ends the solve quietly with the last iterate.
  std::fill(ms.state().begin(), ms.state().end(), 0.0);
  lavo::iteration_controller two(1e-14, 2, 2);
  const std::string noisy = stdout_of(
      [&] { mdbrick_standard_solve(ms, b, two, mdbrick_select_linear_solver("auto", b), ls); });
  EXPECT_EQ(two.get_iteration(), 2u);
  // Both messages are searched as one string, so the linear solve must directly follow the
  // assembly of the tangent matrix in each step.
  EXPECT_EQ(count_of(noisy, "starting computing tangent matrix\nstarting linear solver\n"), 2u);
  EXPECT_EQ(count_of(noisy, "linear solver done"), 2u);
}

// Stopped by its limit, Newton leaves the verdict on the state it ends with.
TEST(LegacySolve, LimitLeavesTheLastResidualForTheVerdict) {
  line_space s(3);
  brick b(&s.mf, {}, 0, {}, true, 1.0);
  b.f.set(s.mf, std::vector<double>{2, 10, -3});
  lavo::default_newton_line_search ls;
  newton_test::expect_limit_verdicts([&](lavo::iteration_controller &iter) {
    // A fresh state for each call keeps one run's last iterate from becoming the next run's start.
    standard_model_state ms(b);
    mdbrick_standard_solve(ms, b, iter, mdbrick_select_linear_solver("superlu", b), ls);
    // The norm is recomputed from the residual left in the state, so a residual belonging to an
    // earlier iterate would show up as a different value.
    double r2 = 0;
    for (double r : ms.residual()) r2 += r * r;
    return std::sqrt(r2);
  });
}

TEST(LegacySolve, LinearProblemsWithEachPolicy) {
  // u = f on 10 unknowns with u0 = 1, u4 - u5 = 2, 2 u9 = -1 imposed.
  for (constraints_policy p : {AUGMENTED, PENALIZED, ELIMINATED}) {
    SCOPED_TRACE(int(p));
    line_space s(10);
    brick sub(&s.mf, {});
    sub.f.set(s.mf, std::vector<double>(10, 3.0));
    mdbrick_constraint<standard_model_state> c(sub);
    c.set_constraints_policy(p);
    // Three rows on ten unknowns: a fixed value, a difference of two unknowns, and a row with
    // factor 2, so that 2 u9 = -1 gives u9 = -0.5.
    lavo::row_matrix<lavo::rsvector<double>> B(3, 10);
    B.write(0, 0, 1);
    B.write(1, 4, 1);
    B.write(1, 5, -1);
    B.write(2, 9, 2);
    c.set_constraints(B, {1, 2, -1});
    standard_model_state ms(c);
    ms.state().assign(ms.state().size(), 0.0);
    lavo::iteration_controller iter(1e-10, 0);
    lavo::default_newton_line_search ls;
    const std::string out = stdout_of(
        [&] { mdbrick_standard_solve(ms, c, iter, mdbrick_select_linear_solver("superlu", c), ls); });
    EXPECT_EQ(out.find("alpha"), std::string::npos);
    // A penalty enforces the constraints only approximately, so this policy gets a wider
    // tolerance.
    const double tol = p == PENALIZED ? 1e-6 : 1e-12;
    const auto &u = ms.state();
    EXPECT_NEAR(u[0], 1, tol);
    EXPECT_NEAR(u[4] - u[5], 2, tol);
    // With u4 - u5 = 2 and both drawn to 3, the pair settles at 4 and 2, whose sum is 6.
    EXPECT_NEAR(u[4] + u[5], 6, tol); // the rest of the pair follows u = 3 in the least-squares sense
    EXPECT_NEAR(u[9], -0.5, tol);
    EXPECT_NEAR(u[3], 3, tol);
  }
}

TEST(LegacySolve, EliminatedNewtonMeasuresTheParticularSolution) {
  // Nonlinear problem with eliminated constraints: the residual norm includes the
  // particular solution, so a state that violates the constraints is not converged.
  line_space s(4);
  brick sub(&s.mf, {}, 0, {}, true, 1.0);
  mdbrick_constraint<standard_model_state> c(sub);
  c.set_constraints_policy(ELIMINATED);
  lavo::row_matrix<lavo::rsvector<double>> B(1, 4);
  B.write(0, 1, 1);
  // No f is set, so u = 0 already solves u + u³ = 0 and only the row u1 = 2 is violated there.
  c.set_constraints(B, {2});
  standard_model_state ms(c);
  lavo::iteration_controller iter(1e-12, 0);
  lavo::default_newton_line_search ls;
  mdbrick_standard_solve(ms, c, iter, mdbrick_select_linear_solver("superlu", c), ls);
  EXPECT_NEAR(ms.state()[1], 2, 1e-12);
  EXPECT_NEAR(ms.state()[0], 0, 1e-12);
  // Zero steps would mean that the violated constraint was left out of the norm.
  EXPECT_GE(iter.get_iteration(), 1u);
}

TEST(LegacySolve, NonFiniteResidualEndsNewton) {
  // Without an iteration limit a NaN residual would be tested for ever.
  line_space s(3);
  brick b(&s.mf, {}, 0, {}, true, 1.0);
  b.f.set_constant(s.mf, std::nan(""));
  standard_model_state ms(b);
  lavo::iteration_controller iter(1e-12, 0);
  lavo::default_newton_line_search ls;
  EXPECT_EQ(message_of([&] { mdbrick_standard_solve(ms, b, iter, mdbrick_select_linear_solver("superlu", b), ls); }),
            "Newton: non-finite residual");
}

TEST(LegacySolve, StateOfAnotherLengthIsRefused) {
  line_space s(4);
  brick b(&s.mf, {}, 0, {}, true, 1.0);
  b.f.set_constant(s.mf, 1.0);
  standard_model_state ms(b);
  ms.state().resize(6, 1.0); // longer than the problem, matrices still sized for it
  lavo::iteration_controller iter(1e-12, 0);
  lavo::default_newton_line_search ls;
  EXPECT_EQ(message_of([&] { mdbrick_standard_solve(ms, b, iter, mdbrick_select_linear_solver("superlu", b), ls); }),
            "dimensions mismatch");
}

TEST(LegacySolve, ComplexLinearProblem) {
  using cms = standard_complex_model_state;
  using C = std::complex<double>;
  line_space s(3);
  legacy_test::test_brick<cms> b(&s.mf, {});
  // The expected values follow by division: (1+i)(1-i) = 2, 2·i = 2i and i(1-i) = 1+i.
  b.c.set(s.mf, {C(1, 1), C(2, 0), C(0, 1)});
  b.f.set(s.mf, {C(2, 0), C(0, 2), C(1, 1)});
  cms ms(b);
  lavo::iteration_controller iter(1e-12, 0);
  lavo::default_newton_line_search ls;
  mdbrick_standard_solve(ms, b, iter, mdbrick_select_linear_solver("gmres/ilu", b), ls);
  EXPECT_NEAR(std::abs(ms.state()[0] - C(1, -1)), 0, 1e-10);
  EXPECT_NEAR(std::abs(ms.state()[1] - C(0, 1)), 0, 1e-10);
  EXPECT_NEAR(std::abs(ms.state()[2] - C(1, -1)), 0, 1e-10);
}

TEST(LegacySolve, EliminatedMatchesAugmentedWhenTheConstraintsChange) {
  // u + u³ = f on 8 unknowns under a sequence of constraint sets applied to the same
  // bricks and states: the kernel kept from one solve must not serve a changed H.
  // Nodal sets (one entry per row and per column) take the column-selection road.
  using rmat = lavo::row_matrix<lavo::rsvector<double>>;
  struct entry {
    size_type row, col;
    double v;
  };
  struct step {
    const char *name;
    std::vector<entry> B;
    std::vector<double> rhs;
  };
  // Every step has three rows, so the number of multipliers stays fixed. The order matters: values
  // change within the general form, then the form turns nodal, then only the right-hand side
  // changes, and last the selected columns move. In the third step 2 u3 = 0.5 gives u3 = 0.25.
  const step steps[] = {
      {"general", {{0, 0, 1}, {1, 4, 1}, {1, 5, -1}, {2, 7, 2}}, {1, 2, -1}},
      {"general, other values", {{0, 1, 1}, {1, 4, 1}, {1, 5, 1}, {2, 7, 1}}, {0.5, 1, 3}},
      {"nodal", {{0, 2, 1}, {1, 6, 1}, {2, 3, 2}}, {1, -2, 0.5}},
      {"nodal, other rhs", {{0, 2, 1}, {1, 6, 1}, {2, 3, 2}}, {-1, 0.25, 4}},
      {"nodal, other columns", {{0, 0, 1}, {1, 6, -1}, {2, 5, 1}}, {2, 1, -0.5}},
  };
  const std::vector<double> f = {0, 1, 2, -3, 10, 0.5, -1, 4};
  // The members are built in the order declared, and each brick refers to the member before it, so
  // s, sub and c must keep this order.
  struct road {
    line_space s{8};
    brick sub{&s.mf, {}, 0, {}, true, 1.0};
    mdbrick_constraint<standard_model_state> c{sub};
    std::unique_ptr<standard_model_state> ms;
  };
  road aug, eli;
  // Looping over pointers configures the two objects themselves, whose bricks refer to their own
  // members.
  for (road *r : {&aug, &eli}) {
    r->sub.f.set(r->s.mf, f);
    r->c.set_constraints_policy(r == &aug ? AUGMENTED : ELIMINATED);
  }
  for (const step &st : steps) {
    SCOPED_TRACE(st.name);
    rmat B(3, 8);
    for (const entry &e : st.B) B.write(e.row, e.col, e.v);
    std::vector<std::vector<double>> u;
    for (road *r : {&aug, &eli}) {
      r->c.set_constraints(B, st.rhs);
      // The state is built once, after the first constraints are set, because the multipliers
      // count towards its size. Later steps keep it, so anything stored from the previous solve is
      // put to the test; a new state per step would defeat the purpose.
      if (!r->ms) r->ms.reset(new standard_model_state(r->c));
      lavo::iteration_controller iter(1e-12, 0);
      lavo::default_newton_line_search ls;
      mdbrick_standard_solve(*r->ms, r->c, iter, mdbrick_select_linear_solver("superlu", r->c), ls);
      // Only the 8 unknowns of u are compared, since the augmented state also holds multipliers.
      u.emplace_back(r->ms->state().begin(), r->ms->state().begin() + 8);
    }
    // The order of the loop makes u[0] the augmented solution and u[1] the eliminated one.
    for (size_type i = 0; i < 8; ++i) EXPECT_NEAR(u[1][i], u[0][i], 1e-9) << i;
    // Both satisfy the constraints.
    for (size_type k = 0; k < 3; ++k) {
      // Bu is summed from the entries for the eliminated solution; the augmented one is covered
      // through its agreement within 1e-9.
      double bu = 0;
      for (const entry &e : st.B)
        if (e.row == k) bu += e.v * u[1][e.col];
      EXPECT_NEAR(bu, st.rhs[k], 1e-9);
    }
  }
}
