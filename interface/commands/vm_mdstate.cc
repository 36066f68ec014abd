// vm_mdstate: creates a legacy model state, empty ('real' or 'complex') or sized for a brick.
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_mdbrick.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

// Registers a new state as the result before filling it, then lets the first argument decide what
// it holds. A string selects a table entry that installs an empty real or complex state; a brick
// gives a state built from it, in the arithmetic the brick uses.
typedef object_command_table<velmorint_mdstate &> table_type;

template <class MS> void empty_state(mexargs_in &, mexargs_out &, velmorint_mdstate &so) { so.set_state(new MS()); }

void fill_table(table_type::map_type &t) {
  table_type::add<empty_state<velmor::standard_model_state>>(t, "real", 0, 0, 0, 1, "- -> ?");
  table_type::add<empty_state<velmor::standard_complex_model_state>>(t, "complex", 0, 0, 0, 1, "- -> ?");
}
const table_listing listed("vm_mdstate", "", list_of<table_type, fill_table>);

} // namespace

void vm_mdstate(mexargs_in &in, mexargs_out &out) {
  static table_type table(name_policy::as_typed);
  table.fill_once(fill_table);
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  // Registered before the argument is read: a failure below deletes it.
  velmorint_mdstate *so = new velmorint_mdstate();
  out.pop().from_new_object(so);
  // front() looks at the argument without consuming it, so the brick test below still sees the
  // same one.
  if (in.front().is_string()) {
    const std::string word = in.pop().to_string();
    table.select(word, in, out).run(in, out, *so);
  } else if (is_mdbrick(in.front())) {
    velmorint_mdbrick *b = to_velmorint_mdbrick(in.pop());
    if (b->is_complex())
      so->set_state(new velmor::standard_complex_model_state(b->complex_brick()));
    else
      so->set_state(new velmor::standard_model_state(b->real_brick()));
  } else {
    throw velmorint_bad_arg("expected a string or a mdbrick");
  }
  // Each branch pops what it uses, so whatever is left is surplus. The state is already set by
  // then, but the throw still discards it with the registered object.
  if (in.remaining()) throw velmorint_bad_arg("too many arguments");
}

} // namespace velmorint
