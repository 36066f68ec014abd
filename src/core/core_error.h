// Library errors, warnings and traces.
//
// Every library check throws through LAVO_THROW_ERROR (or throw_library_error), which
// puts the one location prefix "Error in <file>, line <n> : \n" before the message.
// Warnings and traces are written only when the process-wide level reaches theirs;
// a suppressed message costs one integer comparison and builds no text.
#ifndef CORE_ERROR_H
#define CORE_ERROR_H

#include <sstream>
#include <stdexcept>
#include <string>

namespace lavo {

/// The library's error. Its text is complete: location prefix and message.
class lavo_error : public std::logic_error {
public:
  explicit lavo_error(const std::string &what) : std::logic_error(what) {}
};

/// A point of the wrong dimension given to a convex of reference (no prefix).
class dimension_error : public std::logic_error {
public:
  explicit dimension_error(const std::string &what) : std::logic_error(what) {}
};

/// A failure passed on after clean-up (no prefix).
class failure_error : public std::logic_error {
public:
  explicit failure_error(const std::string &what) : std::logic_error(what) {}
};

/// A broken invariant of the library's own data (no prefix).
class internal_error : public std::logic_error {
public:
  explicit internal_error(const std::string &what) : std::logic_error(what) {}
};

/// The location prefix "Error in FILE, line LINE : \n" shared by the library and the interface.
std::string error_location_prefix(const char *file, int line);

/// Throws lavo_error with the location prefix followed by message. Never returns.
[[noreturn]] void throw_library_error(const char *file, int line, const std::string &message);

/// Process-wide message levels, 3 at load. Read them freely; set them with the setters.
int warning_level();
int trace_level();
/// Store max(n, 0).
void set_warning_level(int n);
void set_trace_level(int n);

/// Write "Level N Warning in FILE, line L: TEXT" to std::cerr when warning_level() >= N.
void issue_warning(int level, const char *file, int line, const std::string &text);
/// Write "Trace N in FILE, line L: TEXT" to std::cout when trace_level() >= N.
void issue_trace(int level, const char *file, int line, const std::string &text);

namespace detail {
extern int warning_level_;
extern int trace_level_;
} // namespace detail

} // namespace lavo

/// Throws lavo::lavo_error; `msg` is a stream expression: LAVO_THROW_ERROR("bad size " << n).
#define LAVO_THROW_ERROR(msg)                                                            \
  do {                                                                                   \
    std::stringstream lavo_msg_;                                                         \
    lavo_msg_ << msg;                                                                    \
    ::lavo::throw_library_error(__FILE__, __LINE__, lavo_msg_.str());                    \
  } while (0)

/// Throws unless `cond` holds (an always-on check of input or files).
#define LAVO_ASSERT_THROW(cond, msg)                                                     \
  do {                                                                                   \
    if (!(cond)) LAVO_THROW_ERROR(msg);                                                  \
  } while (0)

/// Throws an exception of type `type` (a lavo error class) with a plain message, no prefix.
#define LAVO_THROW_PLAIN(type, msg)                                                      \
  do {                                                                                   \
    std::stringstream lavo_msg_;                                                         \
    lavo_msg_ << msg;                                                                    \
    throw type(lavo_msg_.str());                                                         \
  } while (0)

/// Level-gated warning; `msg` is a stream expression, built only when written.
#define LAVO_WARNING(level, msg)                                                         \
  do {                                                                                   \
    if (::lavo::detail::warning_level_ >= (level)) {                                     \
      std::stringstream lavo_msg_;                                                       \
      lavo_msg_ << msg;                                                                  \
      ::lavo::issue_warning((level), __FILE__, __LINE__, lavo_msg_.str());               \
    }                                                                                    \
  } while (0)

/// Level-gated trace to the standard output.
#define LAVO_TRACE(level, msg)                                                           \
  do {                                                                                   \
    if (::lavo::detail::trace_level_ >= (level)) {                                       \
      std::stringstream lavo_msg_;                                                       \
      lavo_msg_ << msg;                                                                  \
      ::lavo::issue_trace((level), __FILE__, __LINE__, lavo_msg_.str());                 \
    }                                                                                    \
  } while (0)

#endif
