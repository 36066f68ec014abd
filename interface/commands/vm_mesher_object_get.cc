// vm_mesher_object_get: what a mesher object can tell about itself.
#include "core/core_error.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_mesher_object.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

// Answers the few queries a mesher object supports. vm_mesher_object_get pops the object, then the
// name, and passes both to the row found by select; sub_get adapts a plain function to that row
// type.
struct sub_vm_mesher_object_get : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out, const velmorint_mesher_object &mo) = 0;
};
typedef sub_command_table<sub_vm_mesher_object_get> table_type;

template <void (*F)(mexargs_in &, mexargs_out &, const velmorint_mesher_object &)>
struct sub_get : public sub_vm_mesher_object_get {
  void run(mexargs_in &in, mexargs_out &out, const velmorint_mesher_object &mo) override { F(in, out, mo); }
};

void char_(mexargs_in &, mexargs_out &, const velmorint_mesher_object &) {
  LAVO_THROW_ERROR("Sorry, function to be done");
}

void display(mexargs_in &, mexargs_out &, const velmorint_mesher_object &) {
  // Prints a fixed line; nothing of the object itself is read.
  infomsg() << "vmMesherObject object\n";
}

void fill_table(table_type::map_type &t) {
  table_type::add<sub_get<char_>>(t, "char", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_get<display>>(t, "display", 0, 0, 0, 0, "- -> -");
}
const table_listing listed("vm_mesher_object_get", "", list_of<table_type, fill_table>);

} // namespace

void vm_mesher_object_get(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.fill_once(fill_table);
  // The object and the name are popped before select can check any counts, so their presence is
  // tested here; without it, a call with one argument would pop from an empty list.
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  // The object comes first and the name second, so the arguments left for the row start after
  // both.
  const velmorint_mesher_object *mo = to_velmorint_mesher_object(in.pop(), true);
  const std::string name = in.pop().to_string();
  table.select(name, in, out).run(in, out, *mo);
}

} // namespace velmorint
