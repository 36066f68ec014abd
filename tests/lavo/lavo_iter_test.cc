#include "lavo/lavo_iter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using lavo::iteration_controller;

int calls = 0;
void count_calls(const iteration_controller &) { ++calls; }
void stop_at_third(const iteration_controller &it) {
  if (it.get_iteration() == 3) throw std::runtime_error("stop");
}

TEST(iteration_controller, starts_from_the_documented_values) {
  iteration_controller it(1e-6, 2, 50);
  EXPECT_EQ(it.get_rhsnorm(), 1.0);
  EXPECT_EQ(it.get_maxiter(), 50u);
  EXPECT_EQ(it.get_noisy(), 2);
  EXPECT_EQ(it.get_tolerance(), 1e-6);
  EXPECT_EQ(it.get_resmin(), 1e50);
  EXPECT_EQ(it.get_iteration(), 0u);
  EXPECT_EQ(it.get_res(), 0.0);
  EXPECT_EQ(it.get_name(), "");
  EXPECT_FALSE(it.written());
  EXPECT_EQ(it.get_callback(), nullptr);
  EXPECT_TRUE(it.first());
  EXPECT_EQ(iteration_controller(1e-3).get_maxiter(), 4294967295u);
}

TEST(iteration_controller, stops_on_relative_residual) {
  struct case_t { double rhs, tol, r; bool stop; };
  const case_t cases[] = {
      {10.0, 1e-3, 0.02, false}, {10.0, 1e-3, 0.01, true}, {10.0, 1e-3, -0.005, true},
      {1.0, 1e-8, 1e-9, true},   {0.0, 1e-3, 1e-300, false}, {0.0, 1e-3, 0.0, true},
      {1.0, 1e-3, std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "rhs " << c.rhs << " r " << c.r);
    iteration_controller it(c.tol);
    it.set_rhsnorm(c.rhs);
    EXPECT_EQ(it.finished(c.r), c.stop);
    EXPECT_EQ(it.converged(), c.stop);
    if (std::isnan(c.r)) {
      EXPECT_EQ(it.get_resmin(), 1e50);
    } else {
      EXPECT_EQ(it.get_res(), std::fabs(c.r));
      EXPECT_EQ(it.get_resmin(), std::fabs(c.r));
    }
  }
}

TEST(iteration_controller, smallest_residual_only_decreases) {
  iteration_controller it(1e-12);
  for (double r : {0.5, 0.1, 0.3}) {
    it.finished(r);
    it.increment();
  }
  EXPECT_EQ(it.get_res(), 0.3);
  EXPECT_EQ(it.get_resmin(), 0.1);
  EXPECT_EQ(it.get_iteration(), 3u);
  EXPECT_FALSE(it.first());
}

TEST(iteration_controller, limit_stops_with_the_verdict_of_the_last_residual) {
  // The test that meets the limit stores its residual: the verdict is on the state the
  // solve ends with, on either side of the tolerance.
  for (double last : {1e-20, 0.125}) {
    SCOPED_TRACE(last);
    iteration_controller it(1e-12, 0, 2);
    EXPECT_FALSE(it.finished(0.5));
    it.increment();
    EXPECT_FALSE(it.finished(0.25));
    it.increment();
    EXPECT_TRUE(it.finished(last));
    EXPECT_EQ(it.get_res(), last);
    EXPECT_EQ(it.get_resmin(), last);
    EXPECT_EQ(it.converged(), last < 1e-12);
  }
}

TEST(iteration_controller, maximum_zero_stops_at_once_after_callback_and_line) {
  calls = 0;
  iteration_controller it(1e-3, 1, 0);
  it.set_callback(count_calls);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(it.finished(4.0));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " iter 0 residual 4\n");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(it.get_res(), 4.0); // stored by the progress line
}

TEST(iteration_controller, progress_line_once_per_iteration) {
  iteration_controller it(1e-10, 1);
  it.set_name("GMRes inner");
  it.set_rhsnorm(8.0);
  ::testing::internal::CaptureStdout();
  it.finished(1.0);
  it.finished(0.5); // same iteration: no second line
  it.increment();
  it.finished(-0.001);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "GMRes inner iter 0 residual 0.125\nGMRes inner iter 1 residual 0.000125\n");

  iteration_controller zero_rhs(1e-3, 1);
  zero_rhs.set_rhsnorm(0.0);
  ::testing::internal::CaptureStdout();
  zero_rhs.finished(0.123456789);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " iter 0 residual 0.123457\n");

  iteration_controller silent(1e-3, 0);
  ::testing::internal::CaptureStdout();
  silent.finished(1.0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(iteration_controller, callback_runs_every_test_and_its_exception_passes) {
  calls = 0;
  iteration_controller it(1e-10);
  it.set_callback(count_calls);
  for (int k = 0; k < 4; ++k) {
    it.finished(1.0);
    it.finished(1.0);
    it.increment();
  }
  EXPECT_EQ(calls, 8);

  iteration_controller stopping(1e-10);
  stopping.set_callback(stop_at_third);
  int steps = 0;
  EXPECT_THROW(
      {
        while (!stopping.finished(1.0)) {
          ++steps;
          stopping.increment();
        }
      },
      std::runtime_error);
  EXPECT_EQ(steps, 3);
}

TEST(iteration_controller, copies_carry_everything_and_init_resets_counters) {
  iteration_controller it(1e-4, 3, 100);
  it.set_name("outer");
  it.set_callback(count_calls);
  it.set_rhsnorm(2.0);
  ::testing::internal::CaptureStdout();
  it.finished(0.5);
  ::testing::internal::GetCapturedStdout();
  it.increment();
  it.increment();

  iteration_controller copy(it);
  EXPECT_EQ(copy.get_callback(), &count_calls);
  EXPECT_EQ(copy.get_iteration(), 2u);
  EXPECT_EQ(copy.get_res(), 0.5);
  EXPECT_EQ(copy.get_name(), "outer");

  copy.init();
  EXPECT_EQ(copy.get_callback(), nullptr);
  EXPECT_EQ(copy.get_iteration(), 0u);
  EXPECT_EQ(copy.get_res(), 0.0);
  EXPECT_EQ(copy.get_resmin(), 1e50);
  EXPECT_FALSE(copy.written());
  EXPECT_EQ(copy.get_rhsnorm(), 2.0);
  EXPECT_EQ(copy.get_maxiter(), 100u);
  EXPECT_EQ(copy.get_noisy(), 3);
  EXPECT_EQ(copy.get_tolerance(), 1e-4);
  EXPECT_EQ(copy.get_name(), "outer");
  EXPECT_EQ(it.get_callback(), &count_calls); // the original keeps its own
}

// The progress window: three tests in a row, or half the tests since it was set when more,
// must bring the residual to half the one that opened the window. The start's residual (the
// test at iteration 0, here 5) opens nothing: a method's first step may exceed it. A fall to
// exactly half on the third test reopens it; 0.51 closes it.
TEST(iteration_controller, progress_window_stops_a_solve_that_no_longer_falls) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct case_t {
    const char *what;
    std::vector<double> residuals;
    size_t stops_at;  // index of the test that stops; residuals.size() for none
    bool stalled;
  };
  // Eight halvings, then flat: after k tests the window is max(3, k / 2), so the flat run
  // ends on its eighth test, and a halving on that test reopens the window.
  std::vector<double> grown{5}, grown_halved;
  for (int k = 0; k < 9; ++k) grown.push_back(std::ldexp(1.0, -k));
  for (int k = 0; k < 8; ++k) grown.push_back(grown.back());
  grown_halved = grown;
  grown_halved[17] = grown[9] / 2;
  const case_t cases[] = {
      {"halved on the window's last test", {5, 1, 0.9, 0.8, 0.5, 0.4, 0.3}, 7, false},
      {"just short of half", {5, 1, 0.9, 0.8, 0.51}, 4, true},
      {"each window halved again", {5, 1, 0.6, 0.5, 0.3, 0.25, 0.2, 0.125}, 8, false},
      {"a rise does not reopen it", {5, 1, 2, 0.9, 0.6}, 4, true},
      {"not a number is no progress", {5, 1, nan, nan, nan}, 4, true},
      {"converged before it closes", {5, 0.9, 1e-9}, 2, false},
      {"the start's residual opens nothing", {1, 50, 40, 30, 25, 20}, 6, false},
      {"a long run's window is half of it", grown, 17, true},
      {"halved within half the run", grown_halved, 18, false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    iteration_controller it(1e-8);
    it.set_progress_window(3, 0.5);
    size_t k = 0;
    for (; k < c.residuals.size(); ++k, it.increment())
      if (it.finished(c.residuals[k])) break;
    EXPECT_EQ(k, c.stops_at);
    EXPECT_EQ(it.stalled(), c.stalled);
  }
  // Copies carry it; init removes it (GMRES's inner controller does not watch progress).
  iteration_controller it(1e-8);
  it.set_progress_window(3, 0.5);
  iteration_controller copy(it);
  EXPECT_EQ(copy.get_progress_window(), 3u);
  copy.init();
  EXPECT_EQ(copy.get_progress_window(), 0u);
  for (double r : {1.0, 1.0, 1.0, 1.0, 1.0}) EXPECT_FALSE(copy.finished(r));
}

// A crawl: a residual falling like 1 / k^1.1 halves a little before k doubles, which the
// window reads as progress for longer, and would reach 1e-8 only after some 1e7 tests.
// With crawl 8 the run ends at its 12th test (3 windows of 4): the fall of its last half,
// kept up, would need more than 8 times the tests done. A run falling like 1 / k^2, or
// halving every 3 tests, goes on to converge.
TEST(IterationController, ACrawlEndsInABoundedMultipleOfItsWork) {
  const struct {
    const char *what;
    std::function<double(int)> residual;  // of the k-th test, 1-based
    bool stalled;
    int stops_at;  // with crawl 8, and without
    int plain_stops_at;
  } cases[] = {
      {"falling like 1 / k^1.1", [](int k) { return std::pow(double(k), -1.1); }, true, 12, 15},
      {"falling like 1 / k^2", [](int k) { return std::pow(double(k), -2.0); }, false, 10000, 10000},
      {"halving every 3 tests", [](int k) { return std::pow(2.0, -k / 3.0); }, false, 80, 80},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (double crawl : {8.0, 0.0}) {
      iteration_controller it(1e-8);
      it.set_rhsnorm(1.0);
      it.set_progress_window(4, 0.5, crawl);
      EXPECT_FALSE(it.finished(1.0));  // the start
      it.increment();
      int k = 1;
      for (; k < 100000; ++k, it.increment())
        if (it.finished(c.residual(k))) break;
      EXPECT_EQ(k, crawl > 0 ? c.stops_at : c.plain_stops_at) << crawl;
      EXPECT_EQ(it.stalled(), c.stalled) << crawl;
      EXPECT_EQ(it.converged(), !c.stalled) << crawl;
    }
  }
}

} // namespace
