// A table of calls that must fail, each with the message it must give.
#ifndef VELMOR_FAILURE_TABLE_H
#define VELMOR_FAILURE_TABLE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bgeot_test_util.h"

namespace velmor_test {

struct failure_case {
  const char *name;
  std::function<void()> call;
  std::string message;
};

/// Runs every call and compares the message it raises (library errors without their
/// location line); a failing row is named.
inline void expect_failures(const std::vector<failure_case> &cases) {
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bgeot_test::message_of(c.call), c.message);
  }
}

} // namespace velmor_test

#endif
