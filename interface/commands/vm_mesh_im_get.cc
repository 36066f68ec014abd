// vm_mesh_im_get: queries on an integration-method object: the methods of its convexes,
// elementary tensors, integration points in real coordinates, its text form.
#include <fstream>
#include <sstream>
#include <vector>

#include "geometry/bgeot_geometric_trans.h"
#include "integration/velmor_integration.h"
#include "integration/velmor_mat_elem.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_im.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/core/velmorint_id_tables.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/objects/velmorint_mesh_im.h"
#include "interface/objects/velmorint_mesh_misc.h"
#include "interface/core/velmorint_misc.h"
#include "interface/core/velmorint_outputs.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

using velmor::mesh;
using velmor::mesh_im;
using velmor::size_type;

// Answers read-only queries on an integration-method object. vm_mesh_im_get hands its arguments to
// one static table, which turns an argument into the object, finds the row for the sub-command's
// name and runs the function bound to it. Those functions pop their own arguments in the order
// typed and write results through out. Convex and face numbers are shifted by base() at this
// boundary, so the code in between counts from zero.
typedef object_command_table<const velmorint_mesh_im &> table_type;

int base() { return current_interface_config().base_index; }

void integ(mexargs_in &in, mexargs_out &out, const velmorint_mesh_im &o) {
  const mesh_im &mim = o.mesh_im();
  const mesh &m = mim.linked_mesh();
  // Without an argument the answer covers the whole mesh, convexes without a method included.
  // Typed numbers lose base() here: with base 1, 3 and 5 become 2 and 4.
  const dal::bit_vector cvs = in.remaining() ? in.pop().to_bit_vector(&m.convex_index(), -base()) : m.convex_index();
  const dal::bit_vector &with = mim.convex_index();
  std::vector<id_type> ids;
  ids.reserve(cvs.card());
  // A convex without a method still gets an entry, -1, so the ids stay aligned with the convexes
  // of cvs. If only the first of convexes 2 and 4 has a method, the result is its id, then -1.
  for (size_type cv : cvs)
    ids.push_back(with.is_in(cv) ? integration_method_id_table().id_of(mim.method_of_convex(cv)) : id_type(-1));
  out.return_object_ids(ids, INTEG_CLASS_ID);
}

// Drops the convexes whose method is of the IM_NONE kind, so the answer can be smaller than
// mim.convex_index().
void convex_index(mexargs_in &, mexargs_out &out, const velmorint_mesh_im &o) {
  const mesh_im &mim = o.mesh_im();
  dal::bit_vector cvs;
  for (size_type cv : mim.convex_index())
    if (mim.method_of_convex(cv)->kind() != velmor::IM_NONE_KIND) cvs.add(cv);
  out.pop().from_bit_vector(cvs, base());
}

void eltm(mexargs_in &in, mexargs_out &out, const velmorint_mesh_im &o) {
  const mesh_im &mim = o.mesh_im();
  const mesh &m = mim.linked_mesh();
  velmor::term_type_handle met = in.pop().to_mat_elem_type();
  const size_type cv = to_convex_number(in.pop(), m);
  // Has to stay ahead of the computation below, which asks the object for the method of cv.
  check_convex_has_integration_method(mim, cv);
  const bgeot::pgeometric_trans pgt = m.trans_of_convex(cv);
  velmor::computation_handle pme = velmor::elementary_computation(met, mim.method_of_convex(cv), pgt);
  bgeot::base_matrix G;
  m.points_of_convex_matrix(cv, G);
  bgeot::base_tensor t;
  if (in.remaining()) {
    const int nf = int(m.structure_of_convex(cv)->nb_faces());
    // With base 1 and a convex of 4 faces, 1 to 4 are accepted and give f from 0 to 3.
    const int f = in.pop().to_integer(base(), base() + nf - 1) - base();
    pme->compute_on_face(t, G, velmor::short_type(f), cv);
  } else {
    pme->compute(t, G, cv);
  }
  from_tensor(out.pop(), t);
}

// The points of one list of the method mapped onto the convex, with their weights.
void append_nodes(std::vector<double> &acc, const velmor::approx_integration &ai, size_type first, size_type n,
                  const bgeot::geometric_trans &pgt, const bgeot::base_matrix &G) {
  // Appends each node as its coordinates followed by its weight, the layout im_nodes relies on to
  // cut acc into columns. The point goes through pgt to reach real coordinates; the weight is
  // copied as the method stores it, with no Jacobian factor.
  for (size_type i = first; i < first + n; ++i) {
    const bgeot::base_node p = pgt.transform(ai.point(i), G);
    acc.insert(acc.end(), p.begin(), p.end());
    acc.push_back(ai.weight(i));
  }
}

void im_nodes(mexargs_in &in, mexargs_out &out, const velmorint_mesh_im &o) {
  const mesh_im &mim = o.mesh_im();
  const mesh &m = mim.linked_mesh();
  const unsigned N = unsigned(m.dim());
  const dal::bit_vector &with = mim.convex_index();
  std::vector<double> acc;
  bgeot::base_matrix G;
  // Convexes without a method, or with one that is not approximate, add nothing, so they leave no
  // empty column in the result.
  auto visit = [&](size_type cv, size_type f, bool face) {
    if (!with.is_in(cv)) return;
    const velmor::pintegration_method &pim = mim.method_of_convex(cv);
    if (!pim->is_approx()) return;
    const velmor::approx_integration &ai = pim->approx_part();
    if (face && f >= ai.nb_faces()) return;
    m.points_of_convex_matrix(cv, G);
    const bgeot::pgeometric_trans pgt = m.trans_of_convex(cv);
    if (face) {
      // The pair is the index of the face's first point and a number of points, as append_nodes
      // takes them, not a begin and an end.
      const auto range = ai.face_points(velmor::short_type(f));
      append_nodes(acc, ai, range.first, range.second, *pgt, G);
    } else {
      append_nodes(acc, ai, 0, ai.point_count(), *pgt, G);
    }
  };
  if (in.remaining()) {
    const velmor::mesh_region r = to_mesh_region(in.pop());
    for (velmor::mesh_region_visitor v(r); !v.finished(); ++v) visit(v.cv(), v.f(), v.is_face());
  } else {
    for (size_type cv : m.convex_index()) visit(cv, 0, false);
  }
  // Each node took N + 1 values: in 2D, 12 values make 4 columns. If no node was found the array
  // has N + 1 rows and no column.
  const unsigned cols = unsigned(acc.size() / (N + 1));
  darray w = out.pop().create_darray(N + 1, cols);
  for (unsigned j = 0; j < cols; ++j)
    for (unsigned i = 0; i <= N; ++i) w(i, j) = acc[std::size_t(j) * (N + 1) + i];
}

void write_block(std::ostream &s, const velmorint_mesh_im &o, bool with_mesh) {
  if (with_mesh) o.mesh_im().linked_mesh().write_body(s);
  o.mesh_im().write_text(s);
}

void save(mexargs_in &in, mexargs_out &, const velmorint_mesh_im &o) {
  const std::string name = in.pop().to_string();
  bool with_mesh = false;
  if (in.remaining()) {
    const mexarg_in &a = in.pop();
    // The type is tested first, so to_string is not called on an argument that is no string. Both
    // failures end here, before the file is opened.
    if (!a.is_string() || !cmd_strmatch(a.to_string(), "with mesh"))
      throw velmorint_bad_arg("expecting string 'with mesh'");
    with_mesh = true;
  }
  save_mesh_plus_file(
      name, [&](std::ostream &f) { write_block(f, o, with_mesh); },
      [&]() { VELMORINT_THROW_ERROR("impossible to write in file '" << name << "'"); });
}

void char_(mexargs_in &, mexargs_out &out, const velmorint_mesh_im &o) {
  std::ostringstream s;
  write_block(s, o, false);
  out.pop().from_record(checked_vmi_array_from_string(s.str().c_str()));
}

void display(mexargs_in &, mexargs_out &, const velmorint_mesh_im &o) {
  display_mesh_object("vmMeshIm", o.mesh_im().linked_mesh());
}

void linked_mesh(mexargs_in &, mexargs_out &out, const velmorint_mesh_im &o) {
  out.pop().from_object_id(o.linked_mesh_id(), MESH_CLASS_ID);
}

void memsize(mexargs_in &, mexargs_out &out, const velmorint_mesh_im &o) {
  out.pop().from_integer(int(o.memory_size()));
}

// The four numbers of a row are the least and greatest counts of arguments, then of results. They
// leave out the object and the name: eltm takes ET, CV and maybe FACE, hence 2 and 3.
void fill_table(table_type::map_type &t) {
  table_type::add<integ>(t, "integ", 0, 1, 0, 2, "[CVIDS] -> ?");
  table_type::add<convex_index>(t, "convex_index", 0, 0, 0, 1, "- -> ?");
  table_type::add<eltm>(t, "eltm", 2, 3, 0, 1, "ET CV [FACE] -> ?");
  table_type::add<im_nodes>(t, "im_nodes", 0, 1, 0, 1, "[CVFIDS] -> ?");
  table_type::add<save>(t, "save", 1, 2, 0, 0, "FILENAME [OPTION] -> -");
  table_type::add<char_>(t, "char", 0, 0, 0, 1, "- -> ?");
  table_type::add<display>(t, "display", 0, 0, 0, 0, "- -> -");
  table_type::add<linked_mesh>(t, "linked mesh", 0, 0, 0, 1, "- -> ?");
  table_type::add<memsize>(t, "memsize", 0, 0, 0, 1, "- -> ?");
}
const table_listing listed("vm_mesh_im_get", "", list_of<table_type, fill_table>);

} // namespace

void vm_mesh_im_get(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.dispatch(fill_table, [](const mexarg_in &a) -> const velmorint_mesh_im & { return *to_velmorint_mesh_im(a); },
                 in, out);
}

} // namespace velmorint
