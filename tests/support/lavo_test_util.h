// Helpers shared by the linear-algebra tests.
#ifndef LAVO_TEST_UTIL_H
#define LAVO_TEST_UTIL_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/core_error.h"

namespace lavo_test {

/// Runs f and checks that it throws lavo_error whose text is the location
/// prefix ("Error in <file>, line <n> : " and a line break) followed by message.
inline void expect_lavo_error(const std::function<void()> &f, const std::string &message) {
  try {
    f();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const lavo::lavo_error &e) {
    const std::string w = e.what();
    EXPECT_EQ(w.rfind("Error in ", 0), 0u) << w;
    const std::string tail = " : \n" + message;
    ASSERT_GE(w.size(), tail.size()) << w;
    EXPECT_EQ(w.substr(w.size() - tail.size()), tail) << w;
  }
}

/// Runs f with the warning level set to `level` and returns what it wrote on
/// the error stream; the level is restored afterwards.
inline std::string stderr_of(const std::function<void()> &f, int level = 3) {
  const int old = lavo::warning_level();
  lavo::set_warning_level(level);
  testing::internal::CaptureStderr();
  f();
  std::string s = testing::internal::GetCapturedStderr();
  lavo::set_warning_level(old);
  return s;
}

/// True when `text` holds a warning line of the given level and message.
inline bool has_warning(const std::string &text, int level, const std::string &message) {
  const std::string head = "Level " + std::to_string(level) + " Warning in ";
  const size_t p = text.find(head);
  return p != std::string::npos && text.find(": " + message, p) != std::string::npos;
}

} // namespace lavo_test

#endif
