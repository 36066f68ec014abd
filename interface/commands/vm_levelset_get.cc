// vm_levelset_get: the values, degree, space and memory size of a level set.
#include "core/core_error.h"
#include "level_set/velmor_level_set.h"
#include "space/velmor_mesh_fem.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_levelset.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/core/velmorint_object_subcommand.h"
#include "interface/core/velmorint_outputs.h"

namespace velmorint {

namespace {

// Answers one named query about a level set handle. The table resolves the handle through
// pop_levelset, finds the query by name and runs it on the workspace object. The queries read the
// level set behind that object and return numbers, an array or, for mf, the handle of another
// object.
typedef object_command_table<velmorint_levelset &> table_type;

void values(mexargs_in &in, mexargs_out &out, velmorint_levelset &lo) {
  // Without an argument the primary values are returned; 1 asks for the secondary ones, which the
  // next check refuses when the level set has none.
  const unsigned which = in.remaining() ? unsigned(in.pop().to_integer(0, 1)) : 0u;
  const velmor::level_set &ls = lo.levelset();
  if (which == 1 && !ls.has_secondary()) throw velmorint_bad_arg("The levelset has not secondary term");
  vector_to_darray(out, ls.values(which));
}

void degree(mexargs_in &, mexargs_out &out, velmorint_levelset &lo) { out.pop().from_integer(lo.levelset().degree()); }

// The shared space is shown, never handed over: static and read-only.
void mf(mexargs_in &, mexargs_out &out, velmorint_levelset &lo) {
  // The wrapper takes a non-const pointer, so the const is cast away here; the CONST_OBJ flag
  // below keeps the resulting handle read-only.
  velmor::mesh_fem *space = const_cast<velmor::mesh_fem *>(&lo.levelset().get_mesh_fem());
  velmorint_mesh_fem *mo =
      velmorint_mesh_fem::find_or_wrap(space, velmor_object::STATIC_OBJ | velmor_object::CONST_OBJ);
  out.pop().from_object_id(mo->get_id(), mo->class_id());
}

void memsize(mexargs_in &, mexargs_out &out, velmorint_levelset &lo) { out.pop().from_integer(int(lo.memory_size())); }

void char_(mexargs_in &, mexargs_out &, velmorint_levelset &) { LAVO_THROW_ERROR("Sorry, function to be done"); }

void display(mexargs_in &, mexargs_out &, velmorint_levelset &) { infomsg() << "vmLevelSet object\n"; }

void fill_table(table_type::map_type &t) {
  table_type::add<values>(t, "values", 0, 1, 0, 1, "[SECONDARY] -> V");
  table_type::add<degree>(t, "degree", 0, 0, 0, 1, "- -> ?");
  table_type::add<mf>(t, "mf", 0, 0, 0, 1, "- -> ?");
  table_type::add<memsize>(t, "memsize", 0, 0, 0, 1, "- -> ?");
  table_type::add<char_>(t, "char", 0, 0, 0, 1, "- -> ?");
  table_type::add<display>(t, "display", 0, 0, 0, 0, "- -> -");
}
const table_listing listed("vm_levelset_get", "", list_of<table_type, fill_table>);

// Converts an argument that the table has already taken from the list; it pops nothing itself. It
// does not ask for write access, so the queries must not change the level set.
velmorint_levelset &pop_levelset(const mexarg_in &a) { return *to_velmorint_levelset(a); }

} // namespace

void vm_levelset_get(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.dispatch(fill_table, pop_levelset, in, out);
}

} // namespace velmorint
