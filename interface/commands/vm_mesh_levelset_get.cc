// vm_mesh_levelset_get: the merged cut mesh, the linked mesh, the level sets and the
// crack-tip convexes of a mesh cut by level sets.
#include <memory>
#include <vector>

#include "core/core_error.h"
#include "level_set/velmor_level_set.h"
#include "mesh/velmor_mesh.h"
#include "level_set/velmor_mesh_level_set.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_levelset.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/objects/velmorint_mesh_levelset.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

// Answers queries on a mesh cut by level sets. The table runs the function bound to the
// sub-command's name on the object that pop_cut_mesh yields. Results that are themselves objects,
// such as meshes and level sets, go through find_or_wrap, which supplies an interface object whose
// id is returned; the others are written directly as numbers or sets.
typedef object_command_table<velmorint_mesh_levelset &> table_type;

void cut_mesh(mexargs_in &, mexargs_out &out, velmorint_mesh_levelset &lo) {
  // The unique_ptr frees the new mesh if global_cut_mesh throws; release() then hands it over to
  // the interface object.
  std::unique_ptr<velmor::mesh> m(new velmor::mesh());
  lo.mesh_levelset().global_cut_mesh(*m);
  velmorint_mesh *mo = velmorint_mesh::find_or_wrap(m.release(), 0);
  out.pop().from_object_id(mo->get_id(), MESH_CLASS_ID);
}

void linked_mesh(mexargs_in &, mexargs_out &out, velmorint_mesh_levelset &lo) {
  // No copy is made: the id stands for the very mesh the cut mesh is linked to. The const_cast is
  // there because linked_mesh() is taken as const while find_or_wrap receives a plain pointer.
  velmorint_mesh *mo =
      velmorint_mesh::find_or_wrap(const_cast<velmor::mesh *>(&lo.mesh_levelset().linked_mesh()), 0);
  out.pop().from_object_id(mo->get_id(), MESH_CLASS_ID);
}

void nb_ls(mexargs_in &, mexargs_out &out, velmorint_mesh_levelset &lo) {
  out.pop().from_integer(int(lo.mesh_levelset().nb_level_sets()));
}

void levelsets(mexargs_in &, mexargs_out &out, velmorint_mesh_levelset &lo) {
  const velmor::mesh_level_set &mls = lo.mesh_levelset();
  // Ids are collected in the order of level_set_at, so entry i belongs to level set i. Without
  // level sets the list is empty.
  std::vector<id_type> ids;
  for (size_type i = 0; i < mls.nb_level_sets(); ++i)
    ids.push_back(velmorint_levelset::find_or_wrap(const_cast<velmor::level_set *>(mls.level_set_at(i)))->get_id());
  out.pop().from_object_id(ids, LEVELSET_CLASS_ID);
}

void crack_tip_convexes(mexargs_in &, mexargs_out &out, velmorint_mesh_levelset &lo) {
  // Passing the index base shifts the convex numbers on output: with base 1, convex 0 is shown as
  // 1.
  out.pop().from_bit_vector(lo.mesh_levelset().crack_tip_convexes(), current_interface_config().base_index);
}

void memsize(mexargs_in &, mexargs_out &out, velmorint_mesh_levelset &lo) {
  out.pop().from_integer(int(lo.memory_size()));
}

void char_(mexargs_in &, mexargs_out &, velmorint_mesh_levelset &) { LAVO_THROW_ERROR("Sorry, function to be done"); }

void display(mexargs_in &, mexargs_out &, velmorint_mesh_levelset &lo) {
  display_mesh_object("vmMeshLevelSet", lo.mesh_levelset().linked_mesh());
}

void fill_table(table_type::map_type &t) {
  table_type::add<cut_mesh>(t, "cut_mesh", 0, 0, 0, 1, "- -> ?");
  table_type::add<linked_mesh>(t, "linked_mesh", 0, 0, 0, 1, "- -> ?");
  table_type::add<nb_ls>(t, "nb_ls", 0, 0, 0, 1, "- -> ?");
  table_type::add<levelsets>(t, "levelsets", 0, 0, 0, 1, "- -> ?");
  table_type::add<crack_tip_convexes>(t, "crack_tip_convexes", 0, 0, 0, 1, "- -> ?");
  table_type::add<memsize>(t, "memsize", 0, 0, 0, 1, "- -> ?");
  table_type::add<char_>(t, "char", 0, 0, 0, 1, "- -> ?");
  table_type::add<display>(t, "display", 0, 0, 0, 0, "- -> -");
}
const table_listing listed("vm_mesh_levelset_get", "", list_of<table_type, fill_table>);

velmorint_mesh_levelset &pop_cut_mesh(const mexarg_in &a) { return *to_velmorint_mesh_levelset(a); }

} // namespace

void vm_mesh_levelset_get(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.dispatch(fill_table, pop_cut_mesh, in, out);
}

} // namespace velmorint
