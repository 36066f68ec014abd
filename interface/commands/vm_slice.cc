// vm_slice: builds a slice of a mesh through a tree of slicing operations given as
// nested cell arrays, or from streamlines, located points or a slice file.
#include <memory>
#include <vector>

#include "space/velmor_mesh_fem.h"
#include "level_set/velmor_mesh_level_set.h"
#include "slice/velmor_mesh_slice.h"
#include "slice/velmor_streamline.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/objects/velmorint_mesh_levelset.h"
#include "interface/objects/velmorint_mesh_misc.h"
#include "interface/objects/velmorint_mesh_slice.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

using bgeot::base_node;
using bgeot::size_type;
using velmor::slicer_action;

// Every action and field accessor built for one command; the slicer only points to them.
struct owned_actions {
  // Each action lives on the heap, so the raw pointers handed out by add stay valid when the
  // vector grows.
  std::vector<std::unique_ptr<slicer_action>> actions;
  // Field accessors are kept apart from the actions because isovalue and deformation actions refer
  // to them and need them alive until the slicer has run.
  std::vector<std::unique_ptr<velmor::mesh_slice_cv_dof_data_base>> data;
  slicer_action *add(slicer_action *a) { return actions.emplace_back(a).get(); }
};

// One node of a slicer description: the mesh sliced, the owner of the actions, the command's
// outputs (for the count checks) and the node's action once built.
struct slicer_node {
  const velmor::mesh &m;
  owned_actions &own;
  mexargs_out &out;
  // Set by the table function that handles the node; build_slicer returns it to the parent.
  slicer_action *made = nullptr;
};
typedef object_command_table<slicer_node &> slicer_table;
// Declared ahead because the recursion is mutual: build_slicer needs the table, and several table
// functions call build_slicer for their nested cells.
void fill_slicer_table(slicer_table::map_type &t);

// Turns one cell array into an action. The first entry names the operation and the others are its
// arguments, which may be cells themselves. For {"diff", A, B}, diff runs and calls back here for
// A and then B, so children are built before their parent. All of them end up in the same
// owned_actions.
slicer_action *build_slicer(const slicer_node &parent, const vmi_array *item) {
  // Also catches a null item and a nested argument that is not a cell, such as a bare string.
  if (!item || item->storage.type != VMI_CELL) LAVO_THROW_ERROR("slices must be described as imbricated cell arrays");
  static slicer_table table(name_policy::as_typed);
  table.fill_once(fill_slicer_table);
  mexargs_in in(1, &item, true);
  const std::string cmd = in.pop().to_string();
  // A fresh node for each level shares the mesh, the owner and the outputs, but starts with no
  // action, so a child cannot overwrite its parent's result.
  slicer_node n{parent.m, parent.own, parent.out};
  table.select(cmd, in, parent.out).run(in, parent.out, n);
  return n.made;
}

std::vector<double> to_vector(const darray &a) { return std::vector<double>(a.begin(), a.end()); }

// Consumes one argument, so successive calls read successive sub-slicers.
slicer_action *nested(const slicer_node &parent, mexargs_in &in) { return build_slicer(parent, in.pop_array()); }

void none(mexargs_in &, mexargs_out &, slicer_node &n) { n.made = n.own.add(new velmor::slicer_none); }

void planar(mexargs_in &in, mexargs_out &, slicer_node &n) {
  // The orientation is limited to the integers from -1 to 2 and passed on unchanged; the ball,
  // cylinder and isovalue slicers use the same range.
  const int orient = in.pop().to_integer(-1, 2);
  const base_node x0 = in.pop().to_small_vector();
  const base_node normal = in.pop().to_small_vector();
  n.made = n.own.add(new velmor::slicer_half_space(x0, normal, orient));
}

void ball(mexargs_in &in, mexargs_out &, slicer_node &n) {
  const int orient = in.pop().to_integer(-1, 2);
  const base_node x0 = in.pop().to_small_vector();
  // The lower bound refuses zero and negative radii as well as very small ones.
  const double r = in.pop().to_scalar(1e-5, 1e300);
  n.made = n.own.add(new velmor::slicer_sphere(x0, r, orient));
}

void cylinder(mexargs_in &in, mexargs_out &, slicer_node &n) {
  const int orient = in.pop().to_integer(-1, 2);
  const base_node x0 = in.pop().to_small_vector();
  const base_node x1 = in.pop().to_small_vector();
  const double r = in.pop().to_scalar(1e-5, 1e300);
  n.made = n.own.add(new velmor::slicer_cylinder(x0, x1, r, orient));
}

void isovalues(mexargs_in &in, mexargs_out &, slicer_node &n) {
  const int orient = in.pop().to_integer(-1, 2);
  const velmor::mesh_fem &mf = to_velmorint_mesh_fem(in.pop())->mesh_fem();
  // U must be one row with a value for each degree of freedom of the mesh_fem.
  const darray U = in.pop().to_darray(1, int(mf.nb_dof()), 1);
  const double v = in.pop().to_scalar();
  // The accessor is stored first, since the action built next refers to it through data.back();
  // nothing may be added to data between the two lines.
  n.own.data.emplace_back(new velmor::mesh_slice_cv_dof_data(mf, to_vector(U)));
  n.made = n.own.add(new velmor::slicer_isovalues(*n.own.data.back(), v, orient));
}

// Without a nested slicer, slicer_none takes its place, so the boundary action receives a valid
// sub-action in both cases.
void boundary(mexargs_in &in, mexargs_out &, slicer_node &n) {
  slicer_action *sub = in.remaining() ? nested(n, in) : n.own.add(new velmor::slicer_none);
  velmor::mesh_region outer;
  // The outer faces are computed from all convexes of the mesh. A convex list given to the command
  // does not change them: a face between a listed and an unlisted convex is not an outer face.
  velmor::outer_faces_of_mesh(n.m, velmor::mesh_region(n.m.convex_index()), outer);
  n.made = n.own.add(new velmor::slicer_boundary(n.m, sub, outer));
}

void explode(mexargs_in &in, mexargs_out &, slicer_node &n) {
  n.made = n.own.add(new velmor::slicer_explode(in.pop().to_scalar()));
}

// Folds the operands from the left: A, B, C becomes op(op(A, B), C). A single operand is returned
// as it is, without a wrapping action.
template <bool is_union> void union_or_intersection(mexargs_in &in, mexargs_out &, slicer_node &n) {
  slicer_action *a = nested(n, in);
  while (in.remaining()) {
    slicer_action *b = nested(n, in);
    a = is_union ? n.own.add(new velmor::slicer_union(*a, *b)) : n.own.add(new velmor::slicer_intersect(*a, *b));
  }
  n.made = a;
}

// A minus B is built as the intersection of A with the complement of B. The intermediate
// complement is also handed to the owner, because the intersection refers to it.
void diff(mexargs_in &in, mexargs_out &, slicer_node &n) {
  slicer_action *a = nested(n, in);
  slicer_action *b = nested(n, in);
  slicer_action *c = n.own.add(new velmor::slicer_complementary(*b));
  n.made = n.own.add(new velmor::slicer_intersect(*a, *c));
}

void comp(mexargs_in &in, mexargs_out &, slicer_node &n) {
  slicer_action *a = nested(n, in);
  n.made = n.own.add(new velmor::slicer_complementary(*a));
}

void with_mesh(mexargs_in &in, mexargs_out &, slicer_node &n) {
  const velmor::mesh &m2 = to_const_mesh(in.pop());
  n.made = n.own.add(new velmor::slicer_mesh_with_mesh(m2));
}

// Outputs are those of the command, checked once by it.
void fill_slicer_table(slicer_table::map_type &t) {
  // The input limits do not count the operation's name, already popped by build_slicer. A maximum
  // of -1 means no upper limit, as for "union" and "intersection", which need at least one
  // operand.
  slicer_table::add<none>(t, "none", 0, 0, 0, -1, "- -> ?");
  slicer_table::add<planar>(t, "planar", 3, 3, 0, -1, "ORIENT X0 NORMAL -> ?");
  slicer_table::add<ball>(t, "ball", 3, 3, 0, -1, "ORIENT X0 R -> ?");
  slicer_table::add<cylinder>(t, "cylinder", 4, 4, 0, -1, "ORIENT X0 X1 R -> ?");
  slicer_table::add<isovalues>(t, "isovalues", 4, 4, 0, -1, "ORIENT MF U VALUE -> ?");
  slicer_table::add<boundary>(t, "boundary", 0, 1, 0, -1, "[SLICER] -> ?");
  slicer_table::add<explode>(t, "explode", 1, 1, 0, -1, "COEF -> ?");
  slicer_table::add<union_or_intersection<true>>(t, "union", 1, -1, 0, -1, "SLICER ... -> ?");
  slicer_table::add<union_or_intersection<false>>(t, "intersection", 1, -1, 0, -1, "SLICER ... -> ?");
  slicer_table::add<diff>(t, "diff", 2, 2, 0, -1, "SPEC1 SPEC2 -> ?");
  slicer_table::add<comp>(t, "comp", 1, 1, 0, -1, "SLICER -> ?");
  slicer_table::add<with_mesh>(t, "mesh", 1, 1, 0, -1, "M2 -> ?");
}
// Listed under its own "slicer" heading, apart from the string forms of the same command.
const table_listing listed_slicer("vm_slice", "slicer", list_of<slicer_table, fill_slicer_table>);

// Columns of an N-row array as points.
std::vector<base_node> points_of(const darray &a, size_type N) {
  // A 3 by 4 array has 12 values and gives 12 / 3 = 4 points. N = 0 is replaced by 1 to avoid a
  // division by zero.
  std::vector<base_node> pts(a.size() / (N ? N : 1));
  for (size_type j = 0; j < pts.size(); ++j) pts[j] = a.col_to_small_vector(j);
  return pts;
}

// Handles the form whose first argument is a slicer description. The second argument decides what
// is sliced: a mesh_fem with a displacement field, an existing slice, a mesh with level sets, or a
// plain mesh. The description is popped first but built later, because its actions need the mesh.
void cell_array_forms(mexargs_in &in, mexargs_out &out) {
  const vmi_array *cells = in.pop_array();
  // Declared before the slicer, so it is destroyed after it, and the actions outlive the object
  // that points to them.
  owned_actions own;
  slicer_action *deformation = nullptr;
  const velmor::stored_mesh_slice *reslice = nullptr;
  const velmor::mesh_level_set *cut = nullptr;
  id_type mesh_id = 0;
  const velmor::mesh *m = nullptr;
  id_type cid = 0;
  mexarg_in next = in.front();
  // The count is taken after the cell array was popped: field, U and refinement make three. A
  // mesh_fem with fewer arguments falls through to the last branch, which uses it for its mesh.
  if (next.is_object_id(nullptr, &cid) && cid == MESHFEM_CLASS_ID && in.remaining() >= 3) {
    velmorint_mesh_fem *mfo = to_velmorint_mesh_fem(in.pop());
    const velmor::mesh_fem &mf = mfo->mesh_fem();
    mesh_id = mfo->linked_mesh_id();
    m = &mf.linked_mesh();
    const darray U = in.pop().to_darray(-2, int(mf.nb_dof()), 1);
    const unsigned N = m->dim();
    // Two layouts are accepted. For N = 3, a vector mesh_fem with 300 degrees of freedom takes a 1
    // by 300 array, and a scalar one with 100 takes a 3 by 100 array; both hold 300 values.
    if (!((mf.get_qdim() == N && U.getm() == 1) || (mf.get_qdim() == 1 && U.getm() == N)))
      VELMORINT_THROW_BADARG("either the mesh_fem must have a Qdim=" << N << ", either the data must have " << N
                                                                     << " rows");
    own.data.emplace_back(new velmor::mesh_slice_cv_dof_data(mf, to_vector(U)));
    deformation = own.add(new velmor::slicer_apply_deformation(*own.data.back()));
  } else if (is_mesh_slice(next)) {
    velmorint_mesh_slice *so = to_velmorint_mesh_slice(in.pop());
    reslice = &so->slice();
    mesh_id = so->linked_mesh_id();
    m = &reslice->linked_mesh();
  } else if (next.is_object_id(nullptr, &cid) && cid == MESH_LEVELSET_CLASS_ID) {
    velmorint_mesh_levelset *mlso = to_velmorint_mesh_levelset(in.pop());
    cut = &mlso->mesh_levelset();
    m = &cut->linked_mesh();
    // The slice has to record a mesh handle, so the level set's mesh is looked up in the
    // workspace, or wrapped as a new object when it has none.
    mesh_id = velmorint_mesh::find_or_wrap(const_cast<velmor::mesh *>(m))->get_id();
  } else {
    m = &to_const_mesh(in.pop(), &mesh_id);
  }
  // The temporary node only passes on the mesh, owner and outputs; the root action comes back as
  // the return value.
  slicer_action *root = build_slicer(slicer_node{*m, own, out}, cells);
  std::unique_ptr<velmor::stored_mesh_slice> sl(new velmor::stored_mesh_slice);
  sl->link_mesh(*m); // also when the slicer drops every convex
  velmor::mesh_slicer slicer(*m);
  if (cut) slicer.using_mesh_level_set(*cut);
  // Actions run in the order they are pushed. The deformation goes first, so that the slicing
  // operations see the displaced positions, and the recorder goes last, so that it stores what the
  // others left.
  if (deformation) slicer.push_back_action(*deformation);
  slicer.push_back_action(*root);
  velmor::slicer_build_stored_mesh_slice rec(*sl);
  slicer.push_back_action(rec);
  // An existing slice is cut again as it stands, so this form takes no refinement and no convex
  // list; either one is refused by the check for leftover arguments.
  if (reslice) {
    slicer.exec(*reslice);
  } else {
    if (!in.remaining()) throw velmorint_bad_arg("Not enough input arguments");
    const int nrefine = in.pop().to_integer(1, 1000);
    // An optional list restricts slicing to the given convexes or faces.
    if (in.remaining()) {
      const iarray cvl = in.pop().to_iarray();
      slicer.exec(size_type(nrefine), mesh_region_from_array_for_mesh(*m, &cvl));
    } else {
      slicer.exec(size_type(nrefine)); // the convex index itself, not a region listing it
    }
  }
  // Comes after the slicer has run but before the slice is wrapped, so on a throw sl still owns
  // the slice and frees it.
  if (in.remaining()) throw velmorint_bad_arg("too much input arguments");
  // Ownership passes to the workspace object, together with the handle of the mesh the slice
  // depends on.
  velmorint_mesh_slice *w = velmorint_mesh_slice::wrap(sl.release(), mesh_id);
  out.pop().from_object_id(w->get_id(), SLICE_CLASS_ID);
}

// The slice built by a string form, and the mesh it is linked to.
struct built_slice {
  std::unique_ptr<velmor::stored_mesh_slice> sl;
  id_type mesh_id = 0;
};
typedef object_command_table<built_slice &> string_form_table;

// Builds the slice from a velocity field U on the mesh_fem, starting from the seed points given as
// columns of an array with one row per mesh dimension.
void streamlines(mexargs_in &in, mexargs_out &, built_slice &r) {
  // The argument is read twice: front leaves it in place for the field, then pop takes its mesh
  // and records the mesh handle.
  velmorint_mesh_fem *mfo = to_velmorint_mesh_fem(in.front());
  const velmor::mesh_fem &mf = mfo->mesh_fem();
  to_const_mesh(in.pop(), &r.mesh_id);
  const darray U = in.pop().to_darray(int(mf.nb_dof()));
  const unsigned N = mf.linked_mesh().dim();
  const darray seeds = in.pop().to_darray(int(N), -1, 1);
  velmor::mesh_slice_cv_dof_data data(mf, to_vector(U));
  std::unique_ptr<velmor::mesh_slice_streamline> s(new velmor::mesh_slice_streamline);
  std::string messages;
  s->build(data, points_of(seeds, N), true, true, &messages);
  // Messages from the build are reported as information and do not make the command fail.
  if (!messages.empty()) infomsg() << messages;
  r.sl = std::move(s);
}

// Records the given points where they fall in the mesh. No slicing action is pushed, only the
// recorder.
void points(mexargs_in &in, mexargs_out &, built_slice &r) {
  const velmor::mesh &m = to_const_mesh(in.pop(), &r.mesh_id);
  const darray pts = in.pop().to_darray(int(m.dim()), -1, 1);
  r.sl.reset(new velmor::stored_mesh_slice);
  velmor::mesh_slicer slicer(m);
  velmor::slicer_build_stored_mesh_slice rec(*r.sl);
  slicer.push_back_action(rec);
  slicer.exec(points_of(pts, m.dim()));
  // No point in the mesh still gives a slice linked to it.
  if (!r.sl->has_mesh()) r.sl->link_mesh(m);
}

// With a mesh argument the slice is attached to that mesh. Without one, the mesh is first read
// from the same file and becomes a workspace object of its own, because the slice needs a mesh to
// link to.
void load(mexargs_in &in, mexargs_out &, built_slice &r) {
  const std::string fname = in.pop().to_string();
  const velmor::mesh *m;
  if (in.remaining()) {
    velmorint_mesh *mo = to_velmorint_mesh(in.pop());
    m = &mo->mesh();
    r.mesh_id = mo->get_id();
  } else {
    std::unique_ptr<velmor::mesh> nm(new velmor::mesh);
    nm->read_from_file(fname);
    velmorint_mesh *mo = velmorint_mesh::find_or_wrap(nm.release());
    m = &mo->mesh();
    r.mesh_id = mo->get_id();
  }
  r.sl.reset(new velmor::stored_mesh_slice);
  r.sl->read_from_file(fname, *m);
}

void fill_string_form_table(string_form_table::map_type &t) {
  // Outputs have no limit here because vm_slice has already checked their count.
  string_form_table::add<streamlines>(t, "streamlines", 3, 3, 0, -1, "MF U SEEDS -> ?");
  string_form_table::add<points>(t, "points", 2, 2, 0, -1, "M PTS -> SL");
  string_form_table::add<load>(t, "load", 1, 2, 0, -1, "FILENAME [M] -> ?");
}
const table_listing listed("vm_slice", "", list_of<string_form_table, fill_string_form_table>);

// The chosen form fills r with the slice and its mesh handle, and the wrapping is done once here
// for all forms. If a form throws, r frees the slice.
void string_forms(mexargs_in &in, mexargs_out &out) {
  static string_form_table table(name_policy::as_typed);
  table.fill_once(fill_string_form_table);
  const std::string cmd = in.pop().to_string();
  built_slice r;
  table.select(cmd, in, out).run(in, out, r);
  velmorint_mesh_slice *w = velmorint_mesh_slice::wrap(r.sl.release(), r.mesh_id);
  out.pop().from_object_id(w->get_id(), SLICE_CLASS_ID);
}

} // namespace

// Checks the argument counts once for both families of forms, then chooses by the type of the
// first argument: a cell array is a slicer description, a string names a form.
void vm_slice(mexargs_in &in, mexargs_out &out) {
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  // An output count of -1 or 1 is accepted; an explicit request for none is refused before any
  // slicing is done.
  if (out.narg() != -1 && out.narg() != 1) throw velmorint_bad_arg("Wrong number of output arguments");
  const vmi_array *first = in.front().arg;
  if (first && first->storage.type == VMI_CELL)
    cell_array_forms(in, out);
  else if (in.front().is_string())
    string_forms(in, out);
  else
    throw velmorint_bad_arg("a slicer specification (i.e. cell array) or a string was expected as the first argument");
}

} // namespace velmorint
