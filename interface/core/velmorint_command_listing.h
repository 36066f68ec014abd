// The listing of the sub-command tables: each command file registers its tables under the
// command's name, so that a program linked with the toolbox can walk what the commands
// accept with the limits the commands check (the commands' reference is written from it).
#ifndef VELMORINT_COMMAND_LISTING_H
#define VELMORINT_COMMAND_LISTING_H

#include <string>
#include <vector>

#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

/// One table entry: the keyword as registered, its limits (-1: no upper limit) and the
/// names it declares ("ARGUMENTS -> OUTPUTS", empty when it declares none).
struct listed_sub_command {
  std::string keyword;
  int in_min, in_max, out_min, out_max;
  std::string signature;
};

/// A table of a command: `part` is empty for the sub-commands named after the command's
/// leading arguments, or names a table of its own inside the command (the slicers of
/// vm_slice). `list` fills a fresh copy of the table and reads its entries.
struct listed_table {
  std::string command, part;
  std::vector<listed_sub_command> (*list)();
};

/// Every table registered by the command files linked in, in no set order.
const std::vector<listed_table> &listed_tables();

/// Registers a table at static initialisation, at namespace scope of the command file:
///   const table_listing listed("vm_spmat", "", list_of<table_type, fill_table>);
struct table_listing {
  table_listing(const char *command, const char *part, std::vector<listed_sub_command> (*list)());
};

/// The entries of the table that FILL fills, in the table's order.
template <class TABLE, void (*FILL)(typename TABLE::map_type &)> std::vector<listed_sub_command> list_of() {
  typename TABLE::map_type m;
  FILL(m);
  std::vector<listed_sub_command> v;
  for (const auto &e : m)
    v.push_back({e.second->keyword, e.second->arg_in_min, e.second->arg_in_max, e.second->arg_out_min,
                 e.second->arg_out_max, e.second->signature});
  return v;
}

} // namespace velmorint

#endif
