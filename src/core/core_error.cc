/*
 * Builds located error text and throws it, and holds the two process-wide levels that the
 * functions here and the header's macros test before writing a message.
 */
#include "core/core_error.h"

#include <iostream>

namespace lavo {

namespace detail {
int warning_level_ = 3;
int trace_level_ = 3;
} // namespace detail

std::string error_location_prefix(const char *file, int line) {
  std::stringstream s;
  s << "Error in " << file << ", line " << line << " " << ": \n";
  return s.str();
}

void throw_library_error(const char *file, int line, const std::string &message) {
  throw lavo_error(error_location_prefix(file, line) + message);
}

int warning_level() { return detail::warning_level_; }
int trace_level() { return detail::trace_level_; }
// Because the stored level never drops below 0, level 0 messages are still written after
// set_warning_level(-5).
void set_warning_level(int n) { detail::warning_level_ = n < 0 ? 0 : n; }
void set_trace_level(int n) { detail::trace_level_ = n < 0 ? 0 : n; }

void issue_warning(int level, const char *file, int line, const std::string &text) {
  // Direct callers bypass the macro's test, so it is repeated here: at level 3, a level 3 warning
  // passes and a level 4 one returns.
  if (detail::warning_level_ < level) return;
  std::stringstream s;
  s << "Level " << level << " Warning in " << file << ", line " << line << ": " << text;
  std::cerr << s.str() << std::endl;
}

void issue_trace(int level, const char *file, int line, const std::string &text) {
  if (detail::trace_level_ < level) return;
  std::stringstream s;
  s << "Trace " << level << " in " << file << ", line " << line << ": " << text;
  std::cout << s.str() << std::endl;
}

} // namespace lavo
