/*
 * Tests how the library reports trouble: exceptions whose text starts with a source location,
 * allocation failures that name their stage, and warnings and traces filtered by a level.
 * Functions and macros are called with known inputs and the resulting text is compared. Warnings
 * go to the error stream and traces to the output stream, so those tests capture the streams. The
 * two levels are global state; the tests that change them belong to the fixture, which saves and
 * restores them.
 */
#include "core/core_error.h"
#include "core/lavo_out_of_memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// Restores both message levels after each test, so the order of tests does not matter.
class message_levels : public ::testing::Test {
protected:
  void SetUp() override {
    saved_warning_ = lavo::warning_level();
    saved_trace_ = lavo::trace_level();
  }
  void TearDown() override {
    lavo::set_warning_level(saved_warning_);
    lavo::set_trace_level(saved_trace_);
  }

private:
  int saved_warning_ = 0, saved_trace_ = 0;
};

std::string error_text(const char *file, int line, const std::string &msg) {
  try {
    lavo::throw_library_error(file, line, msg);
  } catch (const lavo::lavo_error &e) {
    return e.what();
  }
  return "not thrown";
}

TEST(lavo_error, both_levels_start_at_3) {
  // Runs before any test of this file changes them.
  EXPECT_EQ(lavo::warning_level(), 3);
  EXPECT_EQ(lavo::trace_level(), 3);
}

// The message is copied as it stands, line breaks included; the prefix ends with a line break of
// its own.
TEST(lavo_error, text_is_location_prefix_then_message) {
  struct text_case { const char *file; int line; const char *msg; const char *text; };
  const text_case cases[] = {
      {"dal_basic.h", 340, "out of range", "Error in dal_basic.h, line 340 : \nout of range"},
      {"f.cc", 1, "", "Error in f.cc, line 1 : \n"},
      {"a/b.cc", 12, "two\nlines\n", "Error in a/b.cc, line 12 : \ntwo\nlines\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_text(c.file, c.line, c.msg), c.text);
  }
}

TEST(lavo_error, macro_formats_stream_expression_at_its_own_location) {
  int line = 0;
  try {
    // __LINE__ + 1 is the line of the macro, so the two lines must stay next to each other;
    // anything put between them makes the expected location wrong.
    line = __LINE__ + 1;
    LAVO_THROW_ERROR("bad size " << 7 << ", expected " << 3.5);
  } catch (const lavo::lavo_error &e) {
    EXPECT_EQ(std::string(e.what()), "Error in " + std::string(__FILE__) + ", line " +
                                         std::to_string(line) + " : \nbad size 7, expected 3.5");
    return;
  }
  FAIL() << "nothing thrown";
}

TEST(lavo_error, assert_throw_checks_condition) {
  // The condition is evaluated once either way; the message is built only on failure.
  int tests = 0, messages = 0;
  // Each call raises the counter and returns it, so the count tells how often a message was built
  // and the number shows in the text.
  const auto message = [&messages] { return ++messages; };
  EXPECT_NO_THROW(LAVO_ASSERT_THROW(++tests == 1, "never " << message()));
  EXPECT_EQ(tests, 1);
  EXPECT_EQ(messages, 0);
  EXPECT_THROW(LAVO_ASSERT_THROW(1 + 1 == 3, "arithmetic"), lavo::lavo_error);
  int line = 0;
  try {
    // Again tied to the line below. There tests goes from 1 to 2, so the condition fails, and the
    // text, built afterwards, shows the new value 2 and the first message number.
    line = __LINE__ + 1;
    LAVO_ASSERT_THROW(++tests == 1, "test " << tests << " failed, message " << message());
    ADD_FAILURE() << "nothing thrown";
  } catch (const lavo::lavo_error &e) {
    EXPECT_EQ(std::string(e.what()), "Error in " + std::string(__FILE__) + ", line " + std::to_string(line) +
                                         " : \ntest 2 failed, message 1");
  }
  EXPECT_EQ(tests, 2);
  EXPECT_EQ(messages, 1);
}

// The three siblings are logic errors without a prefix, and are not lavo_error.
template <class E> void expect_plain_sibling(const char *msg) {
  bool caught_as_lavo_error = false;
  std::string text;
  try {
    // The inner handler would catch a type derived from lavo_error; any other passes on to the
    // outer handler, which takes logic errors.
    try {
      throw E(msg);
    } catch (const lavo::lavo_error &) {
      caught_as_lavo_error = true;
    }
  } catch (const std::logic_error &e) {
    text = e.what();
  }
  EXPECT_FALSE(caught_as_lavo_error);
  EXPECT_EQ(text, msg);
}

TEST(lavo_error, siblings_reach_logic_error_handlers_only) {
  expect_plain_sibling<lavo::dimension_error>("product_ref_::is_in : Dimension does not match");
  expect_plain_sibling<lavo::internal_error>(
      "convex_structure::add_point_adaptative : internal error");
  expect_plain_sibling<lavo::failure_error>("import failed");
}

// An allocation failure inside a named stage says what could not be allocated, once:
// the innermost name is kept, and the failure is still a std::bad_alloc.
TEST(lavo_error, allocation_failures_name_their_stage) {
  // When nothing fails, the result of the callable is handed back.
  EXPECT_EQ(lavo::naming_allocation("the basis", [] { return 7; }), 7);
  const struct {
    const char *what;
    std::function<void()> stage;
    std::string text;
  } cases[] = {
      {"plain", [] { lavo::naming_allocation("the basis of 3 unknowns", [] { throw std::bad_alloc(); }); },
       "out of memory: could not allocate the basis of 3 unknowns"},
      {"nested",
       [] {
         // The inner call names the failure first; the outer one sees it pass and must not replace
         // that name by its own.
         lavo::naming_allocation("the solve", [] {
           lavo::naming_allocation("the preconditioner", [] { throw std::bad_alloc(); });
         });
       },
       "out of memory: could not allocate the preconditioner"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.stage();
      ADD_FAILURE() << "no failure";
    } catch (const std::bad_alloc &e) {
      EXPECT_EQ(e.what(), c.text);
    }
  }
  // Other errors pass unchanged.
  EXPECT_THROW(lavo::naming_allocation("x", [] { throw std::length_error("long"); }), std::length_error);
}

TEST_F(message_levels, warning_written_only_when_level_reached) {
  // A message is written when the current level is at least its own: 3 lets a warning of level 2
  // through but not one of level 4.
  struct gate_case { int current, level; bool written; };
  const gate_case cases[] = {
      {2, 2, true}, {3, 2, true}, {1, 2, false}, {0, 1, false},
      {3, 4, false}, {4, 4, true}, {100, 4, true}, {3, 3, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "current " << c.current << ", level " << c.level);
    lavo::set_warning_level(c.current);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    lavo::issue_warning(c.level, "f", 10, "text");
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, c.written ? "Level " + std::to_string(c.level) + " Warning in f, line 10: text\n"
                             : std::string());
  }
}

TEST_F(message_levels, warning_text_keeps_its_own_line_break) {
  lavo::set_warning_level(3);
  ::testing::internal::CaptureStderr();
  // The writer adds a line break after the text even if the text ends in one, so two are expected.
  lavo::issue_warning(2, "f", 1650, "Warning, A temporary is used for mult\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Level 2 Warning in f, line 1650: Warning, A temporary is used for mult\n\n");
}

TEST_F(message_levels, trace_goes_to_output_stream_when_level_reached) {
  struct gate_case { int current; bool written; };
  // The trace is fixed at level 2, so current levels 0 and 1 suppress it.
  const gate_case cases[] = {{1, false}, {2, true}, {3, true}, {100, true}, {0, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.current);
    lavo::set_trace_level(c.current);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    lavo::issue_trace(2, "bricks.cc", 77, "Assembling a source term");
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, c.written ? "Trace 2 in bricks.cc, line 77: Assembling a source term\n"
                             : std::string());
  }
}

int built_texts = 0;
// Counts its calls, so a test can tell whether a macro evaluated its message at all.
std::string counted_text() {
  ++built_texts;
  return "expensive";
}

TEST_F(message_levels, suppressed_message_builds_no_text) {
  built_texts = 0;
  lavo::set_warning_level(1);
  lavo::set_trace_level(1);
  // The macros have to compare levels before they evaluate their argument; an ordinary function
  // call would build the text first.
  LAVO_WARNING(2, counted_text());
  LAVO_TRACE(2, counted_text());
  EXPECT_EQ(built_texts, 0);

  lavo::set_warning_level(2);
  ::testing::internal::CaptureStderr();
  // The macro must stay on the very next line, as its number is part of the expected text.
  int line = __LINE__ + 1;
  LAVO_WARNING(2, counted_text() << " " << 42);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Level 2 Warning in " + std::string(__FILE__) + ", line " + std::to_string(line) +
                ": expensive 42\n");
  EXPECT_EQ(built_texts, 1);
}

TEST_F(message_levels, setters_store_negative_values_as_zero) {
  lavo::set_warning_level(-5);
  lavo::set_trace_level(-1);
  EXPECT_EQ(lavo::warning_level(), 0);
  EXPECT_EQ(lavo::trace_level(), 0);
  // 100 lies well above the message levels used here and is still stored unchanged.
  lavo::set_warning_level(100);
  EXPECT_EQ(lavo::warning_level(), 100);
}

} // namespace
