// vm_mesh_levelset_set: adds and removes the level sets of a cut mesh, computes the cut.
#include "level_set/velmor_level_set.h"
#include "space/velmor_mesh_fem.h"
#include "level_set/velmor_mesh_level_set.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_levelset.h"
#include "interface/objects/velmorint_mesh_levelset.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

// Edits the level sets held by a cut mesh and computes the cut. Each sub-command runs on the
// object popped for writing by pop_writable_cut_mesh. add and sup change two things together, the
// list inside the mesh_level_set and the workspace's record of who uses whom; adapt is a separate
// command that neither of them runs.
typedef object_command_table<velmorint_mesh_levelset &> table_type;

// The cut mesh uses the level sets it holds: they stay alive as long as it does.
void add(mexargs_in &in, mexargs_out &, velmorint_mesh_levelset &lo) {
  velmorint_levelset *l = to_velmorint_levelset(in.pop());
  velmor::mesh_level_set &mls = lo.mesh_levelset();
  // Compares addresses, not contents: two meshes with equal points and convexes still count as
  // different.
  if (&l->levelset().get_mesh_fem().linked_mesh() != &mls.linked_mesh())
    throw velmorint_bad_arg("The meshes of the levelset and the mesh_levelset are not the same!");
  mls.insert_level_set(l->levelset());
  workspace().add_used_by(&lo, l);
}

// Undoes add in both places. If only the level set were removed, the workspace would still record
// that lo uses it.
void sup(mexargs_in &in, mexargs_out &, velmorint_mesh_levelset &lo) {
  velmorint_levelset *l = to_velmorint_levelset(in.pop());
  lo.mesh_levelset().remove_level_set(l->levelset());
  workspace().remove_used_by(&lo, l);
}

void adapt(mexargs_in &, mexargs_out &, velmorint_mesh_levelset &lo) { lo.mesh_levelset().adapt(); }

void fill_table(table_type::map_type &t) {
  table_type::add<add>(t, "add", 1, 1, 0, 0, "L -> -");
  table_type::add<sup>(t, "sup", 1, 1, 0, 0, "L -> -");
  table_type::add<adapt>(t, "adapt", 0, 0, 0, 0, "- -> -");
}
const table_listing listed("vm_mesh_levelset_set", "", list_of<table_type, fill_table>);

velmorint_mesh_levelset &pop_writable_cut_mesh(const mexarg_in &a) { return *to_velmorint_mesh_levelset(a, true); }

} // namespace

void vm_mesh_levelset_set(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.dispatch(fill_table, pop_writable_cut_mesh, in, out);
}

} // namespace velmorint
