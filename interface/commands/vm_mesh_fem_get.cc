// vm_mesh_fem_get: queries about a finite element space: dof counts and lists, nodes,
// elements and their properties, matrices, files, per-convex data spread onto dofs.
// Nothing here changes the space.
#include <complex>
#include <fstream>
#include <sstream>

#include "lavo/lavo_col_matrix.h"
#include "slice/velmor_dx_export.h"
#include "slice/velmor_export.h"
#include "interpolation/velmor_interpolation.h"
#include "slice/velmor_pos_export.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "level_set/velmor_mesh_fem_level_set.h"
#include "space/velmor_partial_mesh_fem.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_export.h"
#include "interface/objects/velmorint_fem.h"
#include "interface/core/velmorint_gsparse.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/objects/velmorint_mesh_im.h"
#include "interface/objects/velmorint_mesh_levelset.h"
#include "interface/objects/velmorint_mesh_misc.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

using bgeot::base_node;
using bgeot::size_type;
using velmor::mesh_fem;

// Runs a named query on the space given as first argument. Each query is a free function of type
// get_fn, which sub or deprecated wraps so that the table can hold it behind this interface;
// fill_table binds names, argument counts and functions. A query pops its own inputs in order and
// writes its results to out. The wrapper object w travels beside the const space because
// linked_mesh reads the mesh id from it. Dof and convex numbers are shifted by base() on their way
// in and out, while region numbers and partition values pass as they are.
struct sub_vm_mf_get : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out, velmorint_mesh_fem &w, const mesh_fem &mf) = 0;
};
typedef sub_command_table<sub_vm_mf_get> table_type;

typedef void (*get_fn)(mexargs_in &, mexargs_out &, velmorint_mesh_fem &, const mesh_fem &);
// The function is a template argument, so each query gets its own stateless class and the virtual
// call leads straight to it.
template <get_fn F> struct sub : public sub_vm_mf_get {
  void run(mexargs_in &in, mexargs_out &out, velmorint_mesh_fem &w, const mesh_fem &mf) override {
    F(in, out, w, mf);
  }
};

// A deprecated name: its warning, then its replacement.
template <get_fn F> struct deprecated : public sub_vm_mf_get {
  // Not owned: it must point at text that outlives the table, such as the string literals passed
  // in fill_table.
  const char *warning = "";
  void run(mexargs_in &in, mexargs_out &out, velmorint_mesh_fem &w, const mesh_fem &mf) override {
    infomsg() << warning << "\n";
    F(in, out, w, mf);
  }
};

// Offset between the caller's numbering and the internal one, which starts at 0. With a base of 1,
// internal dof 0 is reported as 1 and an incoming 1 becomes 0. Results add base(), and lists are
// read with -base().
int base() { return current_interface_config().base_index; }

// Length of an array indexed by convex number, holes included: convexes 0, 1 and 4 need 5 slots
// although only 3 exist. The card test comes first because an empty set has no last element.
size_type convex_slots(const velmor::mesh &m) {
  const dal::bit_vector &c = m.convex_index();
  return c.card() ? c.last_true() + 1 : 0;
}

// Counts the dofs after reduction; nb_basic_dof below counts them before it. The two numberings
// differ on a reduced space, so lists made for one must not be used with the other.
void nbdof(mexargs_in &, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  out.pop().from_integer(int(mf.nb_dof()));
}

void nb_basic_dof(mexargs_in &, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  out.pop().from_integer(int(mf.nb_unreduced_dof()));
}

// Collects the dofs in a bit set, so a dof shared by several of the listed convexes or faces is
// returned once, in increasing order. A convex without an element stops the command before any
// output is written.
void basic_dof_from_cv(mexargs_in &in, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  const iarray a = in.pop().to_iarray();
  convex_face_list l;
  build_convex_face_list(&a, mf.linked_mesh(), l);
  dal::bit_vector dofs;
  for (const convex_face_entry &e : l) {
    if (!mf.convex_index().is_in(e.cv)) VELMORINT_THROW_PLAIN_ERROR("convex " << e.cv + 1 << " has no FEM!");
    // Face number 255 marks an entry that stands for the whole convex, so its interior dofs are
    // taken too; another value selects the dofs of that single face.
    if (e.f == 255)
      for (size_type d : mf.dofs_of_convex(e.cv)) dofs.add(d);
    else
      for (size_type d : mf.dofs_of_convex_face(e.cv, velmor::short_type(e.f))) dofs.add(d);
  }
  out.pop().from_bit_vector(dofs, base());
}

// Returns the dofs convex after convex, with an index of where each convex starts. Unlike
// basic_dof_from_cv, a dof shared by two convexes appears once for each of them, in the element's
// own order, so the lists can serve as local-to-global maps.
void basic_dof_from_cvid(mexargs_in &in, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  dal::bit_vector cvs;
  // The numbers are not restricted to the mesh: a listed convex that is absent or has no element
  // still takes a place in idx, with an empty range. Without a list, all slots up to the last
  // convex are walked, so positions in idx follow convex numbers. An empty mesh skips add_range
  // and leaves idx with a single entry.
  if (in.remaining())
    cvs = in.pop().to_bit_vector(nullptr, -base());
  else if (const size_type n = convex_slots(mf.linked_mesh()))
    cvs.add_range(0, n);
  std::vector<int> dof, idx;
  for (size_type cv : cvs) {
    // Start of this convex's dofs. With a base of 1 and two convexes of 3 and 6 dofs, idx becomes
    // 1, 4, 10: the dofs of the second lie at positions 4 to 9.
    idx.push_back(base() + int(dof.size()));
    if (mf.convex_index().is_in(cv))
      for (size_type d : mf.dofs_of_convex(cv)) dof.push_back(int(d) + base());
  }
  // The closing entry gives the last convex an end, so idx has one entry more than there are
  // convexes walked.
  idx.push_back(base() + int(dof.size()));
  iarray o1 = out.pop().create_iarray_h(unsigned(dof.size()));
  for (size_type i = 0; i < dof.size(); ++i) o1[i] = dof[i];
  // The index is written when a second output is requested; a negative narg counts as a request
  // too.
  if (out.narg() < 0 || out.narg() >= 2) {
    iarray o2 = out.pop().create_iarray_h(unsigned(idx.size()));
    for (size_type i = 0; i < idx.size(); ++i) o2[i] = idx[i];
  }
}

// Finds dofs that just one side of an interior face knows, by adding up weights over the faces of
// the chosen convexes. A dof whose total is exactly 1 lies on one interior face seen from one
// convex, with no matching dof on the other side.
void non_conformal_basic_dof(mexargs_in &in, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  const velmor::mesh &m = mf.linked_mesh();
  const dal::bit_vector cvs = in.remaining() ? in.pop().to_bit_vector(&m.convex_index(), -base()) : m.convex_index();
  // Sized by the unreduced dofs, since dofs_of_convex_face is used here to index it with basic dof
  // numbers.
  std::vector<std::uint16_t> count(mf.nb_unreduced_dof(), 0);
  for (size_type cv : cvs) {
    check_convex_has_fem(mf, cv);
    const velmor::short_type nf = m.structure_of_convex(cv)->nb_faces();
    for (velmor::short_type f = 0; f < nf; ++f) {
      // An interior face adds 1 and a face without neighbour adds 2. A dof matched across an
      // interior face gets 1 from each side, hence at least 2, and a boundary dof starts at 2, so
      // neither can end at 1. A dof that lies on no face stays at 0 and is left out as well.
      const std::uint16_t add = m.neighbour_of_convex(cv, f) != size_type(-1) ? 1 : 2;
      for (size_type d : mf.dofs_of_convex_face(cv, f)) count[d] = std::uint16_t(count[d] + add);
    }
  }
  dal::bit_vector r;
  for (size_type d = 0; d < count.size(); ++d)
    if (count[d] == 1) r.add(d);
  out.pop().from_bit_vector(r, base());
}

void qdim(mexargs_in &, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  out.pop().from_integer(int(mf.get_qdim()));
}

// Gives one element id per convex, in convex order. Without a list it walks the convexes of the
// mesh, not just those with an element, so that the ids line up with the convex numbers; a convex
// without element gets -1.
void fem(mexargs_in &in, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  const velmor::mesh &m = mf.linked_mesh();
  const dal::bit_vector cvs = in.remaining() ? in.pop().to_bit_vector(&m.convex_index(), -base()) : m.convex_index();
  std::vector<id_type> ids;
  for (size_type cv : cvs) {
    if (mf.convex_index().is_in(cv))
      ids.push_back(velmorint_pfem::find_or_wrap(mf.element_of_convex(cv), 0)->get_id());
    else
      ids.push_back(id_type(-1));
  }
  out.return_object_ids(ids, FEM_CLASS_ID);
}

void convex_index(mexargs_in &, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  out.pop().from_bit_vector(mf.convex_index(), base());
}

enum property { LAGRANGE, EQUIVALENT, POLYNOMIAL };
// One body for three element properties, with P fixed at compile time. Given a list, it returns
// the convexes that have the property; without one, it returns a single 0 or 1 for the whole
// space.
template <property P> void is_property(mexargs_in &in, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  const velmor::mesh &m = mf.linked_mesh();
  const bool listed = in.remaining() != 0;
  // The default here is the convexes that carry an element, so check_convex_has_fem can fail only
  // for a convex named by the caller.
  const dal::bit_vector cvs = listed ? in.pop().to_bit_vector(&m.convex_index(), -base()) : mf.convex_index();
  dal::bit_vector selected;
  for (size_type cv : cvs) {
    if (!m.convex_index().is_in(cv)) VELMORINT_THROW_PLAIN_ERROR("convex " << cv + 1 << " does not exist");
    // A convex without element has no property to read.
    check_convex_has_fem(mf, cv);
    const velmor::pfem pf = mf.element_of_convex(cv);
    const bool has = P == LAGRANGE ? pf->is_lagrange() : P == EQUIVALENT ? pf->is_equivalent() : pf->is_polynomial();
    if (has) selected.add(cv);
  }
  // The whole-space answer is 1 when every convex passed and no reduction is active: a reduction
  // combines the basic dofs, so a property of the elements no longer holds for the space. If no
  // convex has an element, both counts are 0 and an unreduced space answers 1.
  if (listed)
    out.pop().from_bit_vector(selected, base());
  else
    out.pop().from_integer(!mf.is_reduced() && selected.card() == cvs.card() ? 1 : 0);
}

void is_reduced(mexargs_in &, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  out.pop().from_integer(mf.is_reduced() ? 1 : 0);
}

// Copies the stored matrix into a writable sparse matrix for output. The two matrices are
// compressed along different directions, so each needs its own loop.
template <bool REDUCTION> void matrix(mexargs_in &, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  if (REDUCTION) {
    const velmor::reduction_matrix_type &R = mf.reduction_matrix();
    sparse_storage::t_wscmat_r M(R.nrows(), R.ncols());
    // Compressed by columns: jc[j] to jc[j + 1] - 1 are the places of column j, and ir holds the
    // row numbers. With jc = 0, 2, 3, column 0 owns entries 0 and 1, and column 1 owns entry 2.
    for (size_type j = 0; j < R.ncols(); ++j)
      for (size_type k = R.jc[j]; k < R.jc[j + 1]; ++k) M.write(R.ir[k], j, R.pr[k]);
    out.pop().from_sparse(M);
  } else {
    const velmor::extension_matrix_type &E = mf.extension_matrix();
    sparse_storage::t_wscmat_r M(E.nrows(), E.ncols());
    // Compressed by rows: here jc delimits rows and ir holds column numbers. Using the loop of the
    // other branch would write the transpose.
    for (size_type i = 0; i < E.nrows(); ++i)
      for (size_type k = E.jc[i]; k < E.jc[i + 1]; ++k) M.write(i, E.ir[k], E.pr[k]);
    out.pop().from_sparse(M);
  }
}

// REDUCED selects the numbering of the result: the dofs of the reduced space or the basic ones.
// Several regions give the union, so a dof on two of them is reported once.
template <bool REDUCED> void dof_on_region(mexargs_in &in, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  const mexarg_in a = in.pop();
  const iarray r = a.to_iarray();
  a.check_dimensions(r, -1);
  dal::bit_vector dofs;
  for (size_type i = 0; i < r.size(); ++i) {
    // Region numbers are labels rather than indices, so no base is subtracted.
    const velmor::mesh_region reg = mf.linked_mesh().region(size_type(r[i]));
    dofs |= REDUCED ? mf.dofs_on_region(reg) : mf.unreduced_dofs_on_region(reg);
  }
  out.pop().from_bit_vector(dofs, base());
}

// Writes one column of coordinates per dof, in increasing dof order. The list is read as a set, so
// its order and repetitions are lost: asking for dofs 7, 3, 7 gives two columns, for 3 and then 7.
void basic_dof_nodes(mexargs_in &in, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  dal::bit_vector all;
  // add_range is skipped for a space without dofs, which leaves the set empty and gives an output
  // with no columns.
  if (mf.nb_unreduced_dof()) all.add_range(0, mf.nb_unreduced_dof());
  const dal::bit_vector dofs = in.remaining() ? in.pop().to_bit_vector(&all, -base()) : all;
  const size_type N = size_type(mf.linked_mesh().dim());
  darray P = out.pop().create_darray(unsigned(N), unsigned(dofs.card()));
  size_type j = 0;
  for (size_type d : dofs) {
    const base_node p = mf.point_of_dof(d);
    if (p.size() != N) VELMORINT_INTERNAL_ERROR;
    // Column-major storage: point j starts at j * N. In dimension 3, the y coordinate of the third
    // point (j = 2) is at 2 * 3 + 1 = 7.
    for (size_type k = 0; k < N; ++k) P[j * N + k] = p[k];
    ++j;
  }
}

// One value per convex slot, holes included, so that position i belongs to convex i. The 'dof
// partition' command of vm_mesh_fem_set expects the same length and layout, so this output can be
// handed back unchanged.
void dof_partition(mexargs_in &, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  const size_type n = convex_slots(mf.linked_mesh());
  iarray o = out.pop().create_iarray_h(unsigned(n));
  for (size_type i = 0; i < n; ++i) o[i] = int(mf.dof_partition(i));
}

// The space block, after the mesh body when asked.
void write_space(std::ostream &o, const mesh_fem &mf, bool with_mesh) {
  // The mesh goes first because the space block refers to convexes by number, and a reader needs
  // them to exist by then.
  if (with_mesh) mf.linked_mesh().write_body(o);
  mf.write_to_stream(o);
}

void save(mexargs_in &in, mexargs_out &, velmorint_mesh_fem &, const mesh_fem &mf) {
  const std::string name = in.pop().to_string();
  bool with_mesh = false;
  if (in.remaining()) {
    // An unknown option is refused before the file is opened, so a misspelt one leaves an existing
    // file alone.
    if (!cmd_strmatch(in.pop().to_string(), "with mesh")) throw velmorint_bad_arg("expecting string 'with mesh'");
    with_mesh = true;
  }
  // Writing is passed as a callback so that save_mesh_plus_file controls the stream; the second
  // callback supplies the error that names the file. Both capture locals by reference and are
  // meant to run during this call.
  save_mesh_plus_file(
      name, [&](std::ostream &o) { write_space(o, mf, with_mesh); },
      [&]() { VELMORINT_THROW_PLAIN_ERROR("impossible to write in file '" << name << "'"); });
}

void char_(mexargs_in &in, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  // Unlike save, another option string is not refused: it is read and the text comes out without
  // the mesh.
  const bool with_mesh = in.remaining() && cmd_strmatch(in.pop().to_string(), "with mesh");
  std::ostringstream s;
  write_space(s, mf, with_mesh);
  out.pop().from_string(s.str());
}

void display(mexargs_in &, mexargs_out &, velmorint_mesh_fem &, const mesh_fem &mf) {
  const velmor::mesh &m = mf.linked_mesh();
  infomsg() << "vmMeshFem object in dimension " << int(m.dim()) << "with " << m.nb_points() << " points, "
            << m.nb_convex() << " elements and " << mf.nb_dof() << " degrees of freedom\n";
}

// Takes the id from the wrapper object, because the space itself knows its mesh only as a C++
// object and not by interface id.
void linked_mesh(mexargs_in &, mexargs_out &out, velmorint_mesh_fem &w, const mesh_fem &) {
  out.pop().from_object_id(w.linked_mesh_id(), MESH_CLASS_ID);
}

// The output is built in stages: mesh and space first, then the structure, then one field per
// dataset, and finish last. Options are read while the next argument is a string, so they have to
// come before the first dataset.
void export_vtk(mexargs_in &in, mexargs_out &, velmorint_mesh_fem &, const mesh_fem &mf) {
  const std::string fname = in.pop().to_string();
  bool ascii = false;
  while (in.remaining() && in.front().is_string()) {
    const std::string s = in.pop().to_string();
    if (!cmd_strmatch(s, "ascii")) VELMORINT_THROW_BADARG("expecting 'ascii', got " << s);
    ascii = true;
  }
  velmor::vtk_export v(fname, ascii);
  v.export_mesh_fem(mf);
  v.write_structure();
  // n counts datasets rather than unnamed ones: if the first is named and the second is not, the
  // second gets the default name dataset2.
  for (int n = 1; in.remaining(); ++n) {
    std::vector<double> U;
    // f is the space the values in U belong to. It can be another one than mf, since each dataset
    // may bring its own before its values, and the field must be written with f for sizes to
    // match.
    const mesh_fem &f = pop_space_dataset(in, 2, &mf, U);
    v.write_field(f, U, pop_dataset_name(in, "dataset" + std::to_string(n)));
  }
  v.finish();
}

void export_pos(mexargs_in &in, mexargs_out &, velmorint_mesh_fem &, const mesh_fem &mf) {
  const std::string fname = in.pop().to_string();
  velmor::pos_export p(fname);
  // The view name is optional, so the next argument is taken only when it is a string; otherwise
  // it is already the start of the first dataset.
  const std::string name = in.remaining() && in.front().is_string() ? in.pop().to_string() : "";
  p.write_space_view(mf, name);
  while (in.remaining()) {
    std::vector<double> U;
    const mesh_fem &f = pop_space_dataset(in, 2, &mf, U);
    // A name is compulsory for each dataset here, whereas the vtk and dx exports have a default.
    // It is checked before write_field_view, but what was written earlier stays in the file.
    if (!in.remaining() || !in.front().is_string()) throw velmorint_bad_arg("expecting string darray_name");
    p.write_field_view(f, U, in.pop().to_string());
  }
  p.finish();
}

// Like the vtk export, with options read by pop_dx_options: o.as names the exported mesh, and
// o.append is passed to the file when it is opened. Edges are written before the datasets.
void export_dx(mexargs_in &in, mexargs_out &, velmorint_mesh_fem &, const mesh_fem &mf) {
  const std::string fname = in.pop().to_string();
  const dx_options o = pop_dx_options(in, "expecting 'ascii', got ", false);
  velmor::dx_export d(fname, o.ascii, o.append);
  d.export_mesh_fem(mf, o.as);
  d.write_mesh_field();
  if (o.edges) d.write_edges();
  while (in.remaining()) {
    std::vector<double> U;
    const mesh_fem &f = pop_space_dataset(in, 2, &mf, U);
    d.write_field(f, U, pop_dataset_name(in, ""));
    // Must follow write_field, since last_data_name refers to the field just written; this is how
    // an unnamed dataset can still join the series.
    if (!o.serie.empty()) d.add_to_series(o.serie, d.last_data_name());
  }
  d.finish();
}

void dof_from_im(mexargs_in &in, mexargs_out &out, velmorint_mesh_fem &w, const mesh_fem &mf) {
  const velmorint_mesh_im *mi = to_velmorint_mesh_im(in.pop());
  // Both objects number convexes by their mesh, so their ids are compared first: with different
  // meshes the same convex number would mean different convexes.
  if (mi->linked_mesh_id() != w.linked_mesh_id()) throw velmorint_bad_arg("the mesh_im uses a different mesh");
  // -1 tells dofs_from_im that no dimension was given. A given P is limited to 1 up to the mesh
  // dimension.
  size_type P = size_type(-1);
  if (in.remaining()) P = size_type(in.pop().to_integer(1, int(mf.linked_mesh().dim())));
  out.pop().from_bit_vector(velmor::dofs_from_im(mf, mi->mesh_im(), P), base());
}

// Spreads values given per convex onto the basic dofs. The last dimension of the input runs over
// convexes and is replaced by one over dofs; leading dimensions are kept. A 3 x 10 array on a mesh
// with 10 convex slots and a space with 25 basic dofs comes back as 3 x 25.
void interpolate_convex_data(mexargs_in &in, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  const size_type slots = convex_slots(mf.linked_mesh());
  const mexarg_in a = in.pop();
  // The length must cover the holes in the convex numbering as well, because values are looked up
  // by convex number. Convexes 0, 1 and 4 call for 5 values.
  a.check_trailing_dimension(int(slots));
  array_shape shape;
  if (a.is_complex()) {
    const carray u = a.to_carray();
    // Copies every dimension but the last. A plain vector has none to keep, so its result is a
    // vector over dofs.
    for (size_type k = 0; k + 1 < u.ndim(); ++k) shape.push_back(u.dim(int(k)));
    shape.push_back(mf.nb_unreduced_dof());
    std::vector<std::complex<double>> uv(u.begin(), u.end()), w;
    velmor::interpolate_convex_data(mf, uv, w);
    carray W = out.pop().create_carray(shape);
    for (size_type i = 0; i < w.size(); ++i) W[i] = w[i];
  } else {
    // Same steps as the complex branch in real arithmetic; a change to the shape rule has to be
    // made in both.
    const darray u = a.to_darray();
    for (size_type k = 0; k + 1 < u.ndim(); ++k) shape.push_back(u.dim(int(k)));
    shape.push_back(mf.nb_unreduced_dof());
    std::vector<double> uv(u.begin(), u.end()), w;
    velmor::interpolate_convex_data(mf, uv, w);
    darray W = out.pop().create_darray(shape);
    for (size_type i = 0; i < w.size(); ++i) W[i] = w[i];
  }
}

void memsize(mexargs_in &, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  out.pop().from_integer(int(mf.memsize()));
}

// Tests the dynamic type of the space. Callers can ask this before linked_mesh_levelset, which
// raises an error when the cast fails.
void has_linked_mesh_levelset(mexargs_in &, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  out.pop().from_integer(dynamic_cast<const velmor::mesh_fem_level_set *>(&mf) ? 1 : 0);
}

void linked_mesh_levelset(mexargs_in &, mexargs_out &out, velmorint_mesh_fem &, const mesh_fem &mf) {
  const auto *x = dynamic_cast<const velmor::mesh_fem_level_set *>(&mf);
  if (!x) throw velmorint_bad_arg("not a mesh_fem using a mesh_levelset");
  // The query has a const space, but the wrapper takes a non-const pointer, hence the cast.
  // find_or_wrap gives the interface object for this level set, whose id is returned.
  velmorint_mesh_levelset *o =
      velmorint_mesh_levelset::find_or_wrap(const_cast<velmor::mesh_level_set *>(&x->linked_mesh_level_set()));
  out.pop().from_object_id(o->get_id(), MESH_LEVELSET_CLASS_ID);
}

template <get_fn F> void add_deprecated(table_type::map_type &t, const char *name, int a, int b, int c, int d,
                                        const char *signature, const char *warning) {
  // Registers the entry first, then reaches it again to set its warning. The lookup must use
  // cmd_normalize(name), the form the map is keyed by, and the static_cast is valid because the
  // entry was just created as deprecated<F>.
  table_type::add<deprecated<F>>(t, name, a, b, c, d, signature);
  static_cast<deprecated<F> &>(*t[cmd_normalize(name)]).warning = warning;
}

// The four numbers are the least and greatest counts of inputs after the name, then of outputs; -1
// means no upper limit, as for the exports that take a run of datasets. The signature text has to
// be kept in step with them by hand.
void fill_table(table_type::map_type &t) {
  table_type::add<sub<nbdof>>(t, "nbdof", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<nb_basic_dof>>(t, "nb basic dof", 0, 0, 0, 1, "- -> ?");
  // An old name shares its function with the new one, so both give the same result and differ by
  // the warning alone. A change of arguments must be made in both entries.
  add_deprecated<basic_dof_from_cv>(t, "dof from cv", 1, 1, 0, 1, "CVFIDS -> ?",
                                    "WARNING : vm_mesh_fem_get('dof from cv', ...) is a deprecated command.\n"
                                    "          Use vm_mesh_fem_get('basic dof from cv', ...) instead.");
  table_type::add<sub<basic_dof_from_cv>>(t, "basic dof from cv", 1, 1, 0, 1, "CVFIDS -> ?");
  add_deprecated<basic_dof_from_cvid>(t, "dof from cvid", 0, 1, 0, 2, "[CVIDS] -> ?",
                                      "WARNING : vm_mesh_fem_get('dof from cvid', ...) is a deprecated command.\n"
                                      "          Use vm_mesh_fem_get('basic dof from cvid', ...) instead.");
  table_type::add<sub<basic_dof_from_cvid>>(t, "basic dof from cvid", 0, 1, 0, 2, "[CVS] -> ?");
  add_deprecated<non_conformal_basic_dof>(
      t, "non conformal dof", 0, 1, 0, 1, "[CVIDS] -> ?",
      "WARNING : vm_mesh_fem_get('non conformal dof', ...) is a deprecated command.\n"
      "          Use vm_mesh_fem_get('non conformal basic dof', ...) instead.");
  table_type::add<sub<non_conformal_basic_dof>>(t, "non conformal basic dof", 0, 1, 0, 1, "[CVIDS] -> ?");
  table_type::add<sub<qdim>>(t, "qdim", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<fem>>(t, "fem", 0, 1, 0, 2, "[CVIDS] -> ?");
  table_type::add<sub<convex_index>>(t, "convex_index", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<is_property<LAGRANGE>>>(t, "is_lagrangian", 0, 1, 0, 1, "[CVIDS] -> ?");
  table_type::add<sub<is_property<EQUIVALENT>>>(t, "is_equivalent", 0, 1, 0, 1, "[CVIDS] -> ?");
  table_type::add<sub<is_property<POLYNOMIAL>>>(t, "is_polynomial", 0, 1, 0, 1, "[CVIDS] -> ?");
  table_type::add<sub<is_reduced>>(t, "is_reduced", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<matrix<true>>>(t, "reduction matrix", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<matrix<false>>>(t, "extension matrix", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<dof_on_region<false>>>(t, "basic dof on region", 1, 1, 0, 1, "RIDS -> ?");
  table_type::add<sub<dof_on_region<true>>>(t, "dof on region", 1, 1, 0, 1, "RIDS -> ?");
  add_deprecated<basic_dof_nodes>(t, "dof nodes", 0, 1, 0, 2, "[DOFS] -> PTS",
                                  "WARNING: vm_mesh_fem_get('dof nodes', ...) is a deprecated command.\n"
                                  "          Use vm_mesh_fem_get('basic dof nodes', ...) instead.");
  table_type::add<sub<basic_dof_nodes>>(t, "basic dof nodes", 0, 1, 0, 2, "[DOFS] -> PTS");
  table_type::add<sub<dof_partition>>(t, "dof partition", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<save>>(t, "save", 1, 2, 0, 0, "FILENAME [OPTION] -> -");
  table_type::add<sub<char_>>(t, "char", 0, 1, 0, 1, "[OPTION] -> ?");
  table_type::add<sub<display>>(t, "display", 0, 0, 0, 0, "- -> -");
  table_type::add<sub<linked_mesh>>(t, "linked mesh", 0, 0, 0, 1, "- -> ?");
  // A second name for the same query, without a warning.
  table_type::add<sub<linked_mesh>>(t, "mesh", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<export_vtk>>(t, "export to vtk", 1, -1, 0, 0, "FILENAME ['ascii'] [[MF] U [NAME]] ... -> -");
  table_type::add<sub<export_dx>>(t, "export to dx", 1, -1, 0, 0, "FILENAME [OPTION] ... [[MF] U [NAME]] ... -> -");
  table_type::add<sub<export_pos>>(t, "export to pos", 1, -1, 0, 0, "FILENAME [NAME] [[MF] U NAME] ... -> -");
  table_type::add<sub<dof_from_im>>(t, "dof_from_im", 1, 2, 0, 1, "MIM [P] -> ?");
  table_type::add<sub<interpolate_convex_data>>(t, "interpolate_convex_data", 1, 1, 0, 1, "DATA -> ?");
  table_type::add<sub<memsize>>(t, "memsize", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<has_linked_mesh_levelset>>(t, "has_linked_mesh_levelset", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<linked_mesh_levelset>>(t, "linked_mesh_levelset", 0, 0, 0, 1, "- -> ?");
}
// Registers the names for the command listing from the same fill_table that the command uses, so
// the two cannot drift apart.
const table_listing listed("vm_mesh_fem_get", "", list_of<table_type, fill_table>);

} // namespace

void vm_mesh_fem_get(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  // The static table lives across calls and is filled on the first one.
  table.fill_once(fill_table);
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  // The object is popped before the name, and select comes after both, so the argument counts in
  // fill_table cover just what is left for the query.
  velmorint_mesh_fem *w = to_velmorint_mesh_fem(in.pop());
  const std::string name = in.pop().to_string();
  table.select(name, in, out).run(in, out, *w, w->mesh_fem());
}

} // namespace velmorint
