// The interface core's error classes, its per-host configuration and the informational
// text of the running command. The interface entry installs the configuration and the
// informational stream for each call, and is the only place where these errors are caught.
#ifndef VELMORINT_H
#define VELMORINT_H

#include <iosfwd>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/core_error.h"

namespace velmorint {

/// The interface's own errors: broken invariants and impossible states.
class velmorint_error : public std::logic_error {
public:
  explicit velmorint_error(const std::string &what) : std::logic_error(what) {}
};

/// Bad arguments, wrong argument counts, unknown commands and sub-commands.
class velmorint_bad_arg : public velmorint_error {
public:
  explicit velmorint_bad_arg(const std::string &what) : velmorint_error(what) {}
};

/// The user asked the running command to stop; the entry reports "Interrupted (Ctrl-C)".
class velmorint_interrupted : public velmorint_error {
public:
  velmorint_interrupted() : velmorint_error("") {}
};

/// Throws velmorint_error with the location prefix and "velmor-interface: internal error\n".
[[noreturn]] void throw_internal_error(const char *file, int line);

/// Per-host settings read by the argument and output conversions.
struct interface_config {
  int base_index;            // added to indices given out, removed from indices read
  bool integers_as_int32;    // an integer scalar output is INT32 rather than DOUBLE
  bool native_sparse_output; // a sparse output is a native SPARSE record, not a workspace object
  bool vectors_as_1d;        // a vector output is one-dimensional, not 1 x n or n x 1
  std::string command_name;  // the running command, stored at each call
};

/// The record of front-end kind 0, 1 or 2 (2: Vudavo), built on first use and kept for the
/// life of the library; any other kind is an internal error.
interface_config &interface_config_of_kind(int kind);
/// Makes the record of `kind` the current one (the entry does this for each call).
interface_config &set_current_interface_config(int kind);
/// The record of the running call: the last one made current (kind 2 until then).
interface_config &current_interface_config();

/// The informational stream of the running command. Outside a command it is a sink that
/// keeps nothing.
std::ostream &infomsg();
/// True while a command's informational stream is installed.
bool infomsg_active();

/// Installs a fresh informational stream for the lifetime of the object, then restores the
/// previous one. The entry makes one per call and returns text() only when the command
/// succeeds.
class infomsg_scope {
public:
  infomsg_scope();
  ~infomsg_scope();
  infomsg_scope(const infomsg_scope &) = delete;
  infomsg_scope &operator=(const infomsg_scope &) = delete;
  std::string text() const { return stream_.str(); }

private:
  std::ostringstream stream_;
  std::ostream *previous_;
};

} // namespace velmorint

/// Throws the interface's internal error at this source location.
#define VELMORINT_INTERNAL_ERROR ::velmorint::throw_internal_error(__FILE__, __LINE__)

/// Throws velmorint_bad_arg with the stream expression `msg` as its whole text.
#define VELMORINT_THROW_BADARG(msg)                                                      \
  do {                                                                                   \
    std::stringstream velmorint_msg_;                                                    \
    velmorint_msg_ << msg;                                                               \
    throw ::velmorint::velmorint_bad_arg(velmorint_msg_.str());                          \
  } while (0)

/// Throws velmorint_error with the location prefix followed by the stream expression `msg`.
#define VELMORINT_THROW_ERROR(msg)                                                       \
  do {                                                                                   \
    std::stringstream velmorint_msg_;                                                    \
    velmorint_msg_ << msg;                                                               \
    throw ::velmorint::velmorint_error(::lavo::error_location_prefix(__FILE__, __LINE__) + \
                                       velmorint_msg_.str());                            \
  } while (0)

#endif
