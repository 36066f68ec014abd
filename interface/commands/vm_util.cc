// vm_util: saving and loading sparse-matrix files, and the library's trace and warning
// levels.
#include <string>

#include "core/core_error.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/core/velmorint_spmat_util.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

struct sub_vm_util : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out) = 0;
};

typedef sub_command_table<sub_vm_util> table_type;

// The function is a template argument, so each one yields its own type and add needs only that
// type, with no pointer to pass.
template <void (*F)(mexargs_in &, mexargs_out &)> struct sub_util : public sub_vm_util {
  void run(mexargs_in &in, mexargs_out &out) override { F(in, out); }
};

// The pops follow the order in the signature, FORMAT, FILENAME, SPMAT; swapping two of them would
// read the wrong argument.
void save_matrix(mexargs_in &in, mexargs_out &) {
  const spmat_file_format format = spmat_file_format_of(in.pop().to_string());
  const std::string filename = in.pop().to_string();
  const mexarg_in &matrix = in.pop();
  // Real and complex matrices convert to different types, so each branch does its own conversion
  // and write.
  if (matrix.is_complex())
    write_spmat_file(format, filename, matrix.to_sparse_csc_complex());
  else
    write_spmat_file(format, filename, matrix.to_sparse_csc_real());
}

void trace_level(mexargs_in &in, mexargs_out &) { lavo::set_trace_level(in.pop().to_integer(0, 100)); }

void warning_level(mexargs_in &in, mexargs_out &) { lavo::set_warning_level(in.pop().to_integer(0, 100)); }

void fill_table(table_type::map_type &m) {
  // The four numbers bound the inputs and then the outputs: "save matrix" takes exactly 3 and
  // returns none, "load matrix" takes 2 and returns 1.
  table_type::add<sub_util<save_matrix>>(m, "save matrix", 3, 3, 0, 0, "FORMAT FILENAME SPMAT -> -");
  table_type::add<sub_util<load_spmat_file>>(m, "load matrix", 2, 2, 1, 1, "FORMAT FILENAME -> A");
  table_type::add<sub_util<trace_level>>(m, "trace level", 1, 1, 0, 0, "LEVEL -> -");
  table_type::add<sub_util<warning_level>>(m, "warning level", 1, 1, 0, 0, "LEVEL -> -");
}
const table_listing listed("vm_util", "", list_of<table_type, fill_table>);

} // namespace

void vm_util(mexargs_in &in, mexargs_out &out) {
  // Static, so the table outlives the call instead of being made anew each time.
  static table_type table;
  table.dispatch(fill_table, in, out);
}

} // namespace velmorint
