// vm_model: creates an empty real or complex model.
#include "model/velmor_models.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_models.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

typedef object_command_table<velmorint_model &> table_type;

template <bool is_complex> void empty_model(mexargs_in &, mexargs_out &, velmorint_model &mo) {
  mo.set(new velmor::model(is_complex));
}

void fill_table(table_type::map_type &t) {
  table_type::add<empty_model<false>>(t, "real", 0, 0, 0, 1, "- -> ?");
  table_type::add<empty_model<true>>(t, "complex", 0, 0, 0, 1, "- -> ?");
}
const table_listing listed("vm_model", "", list_of<table_type, fill_table>);

} // namespace

void vm_model(mexargs_in &in, mexargs_out &out) {
  static table_type table(name_policy::as_typed);
  table.fill_once(fill_table);
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  // Registered before the type word is read: a failure below deletes it with the
  // command's other new objects.
  velmorint_model *mo = new velmorint_model();
  out.pop().from_new_object(mo);
  if (!in.front().is_string()) throw velmorint_bad_arg("expected a string");
  const std::string word = in.pop().to_string();
  table.select(word, in, out).run(in, out, *mo);
}

} // namespace velmorint
