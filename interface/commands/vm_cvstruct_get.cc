// vm_cvstruct_get: queries about a convex structure handle.
#include "core/core_error.h"
#include "geometry/bgeot_convex_structure.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/core/velmorint_id_tables.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

// Answers queries about a convex structure: its counts, its related structures and the points of
// its faces. The command converts the first argument to a structure pointer, and the table
// dispatches to a plain function that receives that pointer with the remaining arguments.
// Structures are returned as object ids, while numbers go out as scalars or an integer array. Face
// and point numbers use the host's index base outside and start from 0 inside.
typedef object_command_table<const bgeot::pconvex_structure &> table_type;

int base() { return current_interface_config().base_index; }

// The accepted range is shifted by the base, then the base is removed. With 4 faces and base 1 the
// host may pass 1 to 4, which become 0 to 3.
bgeot::short_type face_argument(mexargs_in &in, const bgeot::pconvex_structure &cs) {
  return bgeot::short_type(in.pop().to_integer(base(), int(cs->nb_faces()) + base() - 1) - base());
}

void nbpts(mexargs_in &, mexargs_out &out, const bgeot::pconvex_structure &cs) { out.pop().from_scalar(cs->nb_points()); }

void dim(mexargs_in &, mexargs_out &out, const bgeot::pconvex_structure &cs) { out.pop().from_scalar(cs->dim()); }

void basic_structure(mexargs_in &, mexargs_out &out, const bgeot::pconvex_structure &cs) {
  // A structure goes back as an id from the shared table together with its class id, which tells
  // the host what kind of handle it is.
  out.pop().from_object_id(convex_structure_id_table().id_of(cs->basic_structure()), CVSTRUCT_CLASS_ID);
}

void face(mexargs_in &in, mexargs_out &out, const bgeot::pconvex_structure &cs) {
  const bgeot::short_type f = face_argument(in, cs);
  out.pop().from_object_id(convex_structure_id_table().id_of(cs->face_structure(f)), CVSTRUCT_CLASS_ID);
}

void facepts(mexargs_in &in, mexargs_out &out, const bgeot::pconvex_structure &cs) {
  const bgeot::short_type f = face_argument(in, cs);
  // These are point numbers local to the convex, in the order the structure stores them for this
  // face. They get the base added on the way out: 0, 2 becomes 1, 3 with base 1.
  const bgeot::convex_ind_ct &p = cs->ind_points_of_face(f);
  iarray w = out.pop().create_iarray_h(unsigned(p.size()));
  for (unsigned k = 0; k < p.size(); ++k) w[k] = int(p[k]) + base();
}

void char_(mexargs_in &, mexargs_out &, const bgeot::pconvex_structure &) {
  LAVO_THROW_ERROR("No output format for a convex structure. To be done");
}

void display(mexargs_in &, mexargs_out &, const bgeot::pconvex_structure &cs) {
  // The cast makes the dimension print as a number even if its type is a character type.
  infomsg() << "vmCvStruct (convex structure) in dimension " << int(cs->dim()) << " with " << cs->nb_points()
            << "points. \n";
}

void fill_table(table_type::map_type &m) {
  table_type::add<nbpts>(m, "nbpts", 0, 0, 0, 1, "- -> ?");
  table_type::add<dim>(m, "dim", 0, 0, 0, 1, "- -> ?");
  table_type::add<basic_structure>(m, "basic_structure", 0, 0, 0, 1, "- -> ?");
  table_type::add<face>(m, "face", 1, 1, 0, 1, "FACE -> ?");
  table_type::add<facepts>(m, "facepts", 1, 1, 0, 1, "FACE -> ?");
  table_type::add<char_>(m, "char", 0, 0, 0, 1, "- -> ?");
  // This entry allows no output, because the text goes to the message stream.
  table_type::add<display>(m, "display", 0, 0, 0, 0, "- -> -");
}
const table_listing listed("vm_cvstruct_get", "", list_of<table_type, fill_table>);

} // namespace

void vm_cvstruct_get(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  // The lambda turns the handle into the pointer that each function takes as its last parameter.
  table.dispatch(fill_table, [](const mexarg_in &a) { return to_convex_structure(a); }, in, out);
}

} // namespace velmorint
