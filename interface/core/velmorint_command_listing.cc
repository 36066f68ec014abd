#include "interface/core/velmorint_command_listing.h"

namespace velmorint {

namespace {

// A function-level static: the command files register from their own static
// initialisers, in whatever order the linker put them.
std::vector<listed_table> &registry() {
  static std::vector<listed_table> tables;
  return tables;
}

} // namespace

const std::vector<listed_table> &listed_tables() { return registry(); }

table_listing::table_listing(const char *command, const char *part, std::vector<listed_sub_command> (*list)()) {
  registry().push_back({command, part, list});
}

} // namespace velmorint
