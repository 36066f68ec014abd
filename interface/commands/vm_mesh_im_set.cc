// vm_mesh_im_set: changes the methods of an integration-method object, or recomputes
// the methods of a cut mesh's convexes.
#include "level_set/velmor_mesh_im_level_set.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_mesh_im.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

// Changes an integration-method object in place. The table finds the function for the
// sub-command's name and gives it the object popped by pop_writable_mesh_im; integ passes its
// remaining arguments on to mesh_im_set_integration, and adapt works only on objects tied to level
// sets.
typedef object_command_table<velmorint_mesh_im &> table_type;

void integ(mexargs_in &in, mexargs_out &, velmorint_mesh_im &mimo) { mesh_im_set_integration(mimo.mesh_im(), in); }

void adapt(mexargs_in &, mexargs_out &, velmorint_mesh_im &mimo) {
  // The cast gives null when the object is a plain mesh_im, which has no cut to follow; that case
  // is refused before mls is used.
  velmor::mesh_im_level_set *mls = dynamic_cast<velmor::mesh_im_level_set *>(&mimo.mesh_im());
  if (!mls) throw velmorint_bad_arg("The command 'adapt' can only be applied to a mesh_im_level_set object");
  mls->adapt();
}

void fill_table(table_type::map_type &t) {
  table_type::add<integ>(t, "integ", 1, 2, 0, 0, "IM [CVIDS] -> -");
  table_type::add<adapt>(t, "adapt", 0, 0, 0, 0, "- -> -");
}
const table_listing listed("vm_mesh_im_set", "", list_of<table_type, fill_table>);

velmorint_mesh_im &pop_writable_mesh_im(const mexarg_in &a) { return *to_velmorint_mesh_im(a, true); }

} // namespace

void vm_mesh_im_set(mexargs_in &in, mexargs_out &out) {
  static table_type table(name_policy::as_typed);
  table.dispatch(fill_table, pop_writable_mesh_im, in, out);
}

} // namespace velmorint
