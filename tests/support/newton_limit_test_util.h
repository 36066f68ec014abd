// The verdict a Newton solve leaves to its caller when its iteration limit stops it,
// checked alike for the model's solve and the legacy one.
#ifndef NEWTON_LIMIT_TEST_UTIL_H
#define NEWTON_LIMIT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "lavo/lavo_iter.h"

namespace newton_test {

/// solve_from_start(iter) runs Newton from one same start under iter and returns the
/// residual norm of the state it ends with. Stopped by its limit, the solve must leave in
/// the controller the count and the residual of that state: not converged before the step
/// that converges, converged when the limit is that step or beyond.
inline void expect_limit_verdicts(const std::function<double(lavo::iteration_controller &)> &solve_from_start) {
  lavo::iteration_controller free_run(1e-10);
  solve_from_start(free_run);
  const lavo::size_type needed = free_run.get_iteration();
  ASSERT_GE(needed, 3u);
  for (lavo::size_type limit : {lavo::size_type(1), needed - 1, needed, needed + 5}) {
    SCOPED_TRACE(limit);
    lavo::iteration_controller iter(1e-10, 0, limit);
    const double last = solve_from_start(iter);
    EXPECT_EQ(iter.get_iteration(), std::min(limit, needed));
    EXPECT_DOUBLE_EQ(iter.get_res(), last);
    EXPECT_EQ(iter.converged(), limit >= needed);
  }
}

} // namespace newton_test

#endif
