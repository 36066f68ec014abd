/*
 * Keeps the state behind the running command: which host settings are current and where its
 * messages go. Both are plain pointers, set for each call and read through accessors that have a
 * fallback when nothing is set.
 */
#include "interface/core/velmorint.h"

#include "core/core_error.h"

namespace velmorint {

void throw_internal_error(const char *file, int line) {
  throw velmorint_error(lavo::error_location_prefix(file, line) +
                        "velmor-interface: internal error\n");
}

interface_config &interface_config_of_kind(int kind) {
  // Tested before the lookup, since another kind would index outside the three records.
  if (kind < 0 || kind > 2) VELMORINT_INTERNAL_ERROR;
  // Kinds 0 and 1 are selectable but unused by this toolbox; kind 2 is Vudavo's.
  static interface_config records[3] = {
      {1, false, true, false, ""}, {0, true, false, true, ""}, {1, false, true, false, ""}};
  return records[kind];
}

namespace {
interface_config *current_ = nullptr;
std::ostream *current_infomsg_ = nullptr;
} // namespace

interface_config &set_current_interface_config(int kind) {
  current_ = &interface_config_of_kind(kind);
  return *current_;
}

interface_config &current_interface_config() {
  if (!current_) current_ = &interface_config_of_kind(2);
  return *current_;
}

std::ostream &infomsg() {
  if (current_infomsg_) return *current_infomsg_;
  // No buffer: every write fails silently.
  static std::ostream sink(nullptr);
  return sink;
}

bool infomsg_active() { return current_infomsg_ != nullptr; }

// previous_ takes the old stream before the body replaces it, so nested scopes restore correctly
// if they end in reverse order.
infomsg_scope::infomsg_scope() : previous_(current_infomsg_) { current_infomsg_ = &stream_; }

infomsg_scope::~infomsg_scope() { current_infomsg_ = previous_; }

} // namespace velmorint
