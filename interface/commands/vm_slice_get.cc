// vm_slice_get: queries about a slice (dimension, points, simplexes, convexes, edges,
// area, memory) and its exports to VTK, Gmsh POS and POV-Ray files.
#include <complex>
#include <fstream>
#include <iostream>

#include "core/bgeot_vector_ops.h"
#include "lavo/lavo_file_save.h"
#include "slice/velmor_dx_export.h"
#include "slice/velmor_export.h"
#include "space/velmor_mesh_fem.h"
#include "slice/velmor_mesh_slice.h"
#include "slice/velmor_pos_export.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_export.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/objects/velmorint_mesh_slice.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

using bgeot::base_node;
using bgeot::size_type;
using velmor::stored_mesh_slice;

// Answers queries on a stored slice and writes it to files. The entry point resolves the slice
// handle and the sub-command name, and the table then runs a free function through a small adapter
// class. Numeric queries walk the slice's records, one convex each with its own vertices and
// cells, and the point order of that walk is shared by the coordinates, the simplex indices and
// the interpolated data. Exporters read the slice first and then consume the remaining arguments
// as data sets.
struct sub_vm_slice_get : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out, velmorint_mesh_slice &w, stored_mesh_slice &sl) = 0;
};
typedef sub_command_table<sub_vm_slice_get> table_type;
typedef void (*get_fn)(mexargs_in &, mexargs_out &, velmorint_mesh_slice &, stored_mesh_slice &);
// Adapts a free function to the run interface. The function is a template argument, so each one
// gives a distinct type that the table can register.
template <get_fn F> struct sub : public sub_vm_slice_get {
  void run(mexargs_in &in, mexargs_out &out, velmorint_mesh_slice &w, stored_mesh_slice &sl) override {
    F(in, out, w, sl);
  }
};

// Added to ids that leave through the interface: with a base of 1, internal convex 0 is returned
// as 1. Counts and sizes are not shifted.
int base() { return current_interface_config().base_index; }

void dim(mexargs_in &, mexargs_out &out, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  out.pop().from_integer(int(sl.dim()));
}

// Replays the stored slice through a slicer whose only action sums the area. A slice without a
// mesh cannot be replayed and gives 0.
void area(mexargs_in &, mexargs_out &out, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  double a = 0;
  if (sl.has_mesh()) {
    velmor::mesh_slicer ms(sl.linked_mesh());
    velmor::slicer_compute_area ca;
    ms.push_back_action(ca);
    ms.exec(sl);
    a = ca.area();
  }
  out.pop().from_scalar(a);
}

// One entry per record, in record order, which is also the order of the ranges in the second
// output of "splxs".
void cvs(mexargs_in &, mexargs_out &out, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  iarray c = out.pop().create_iarray_h(sl.record_count());
  for (size_type r = 0; r < sl.record_count(); ++r) c[r] = int(sl.record_convex(r)) + base();
}

void nbpts(mexargs_in &, mexargs_out &out, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  out.pop().from_integer(int(sl.nb_points()));
}

void nbsplxs(mexargs_in &in, mexargs_out &out, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  // With a dimension the result is a single count; without one it is a row with the whole vector
  // of counts.
  if (in.remaining()) {
    out.pop().from_integer(int(sl.simplex_count(size_type(in.pop().to_integer(0, 100)))));
    return;
  }
  const std::vector<size_type> &c = sl.simplex_counts();
  iarray o = out.pop().create_iarray_h(unsigned(c.size()));
  for (size_type i = 0; i < c.size(); ++i) o[i] = int(c[i]);
}

// One column per point, record after record. The simplex indices from "splxs" refer to these
// columns, so the two walks must keep the same order.
void pts(mexargs_in &, mexargs_out &out, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  // An empty slice gives a 0 by 0 array, so its dimension, which may be unset, is not used as a
  // row count.
  const unsigned d = sl.nb_points() ? unsigned(sl.dim()) : 0;
  darray P = out.pop().create_darray(d, sl.nb_points());
  size_type i = 0;
  for (size_type r = 0; r < sl.record_count(); ++r)
    for (const velmor::slice_vertex &v : sl.record_vertices(r))
      for (size_type k = 0; k < d; ++k) P[i++] = v.position[k];
}

void splxs(mexargs_in &in, mexargs_out &out, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  // A slice may have no dimension yet; the marker value is tested so that it is not converted to
  // an integer bound.
  const int maxd = sl.dim() == stored_mesh_slice::unset ? -1 : int(sl.dim());
  const size_type d = size_type(in.pop().to_integer(0, maxd));
  // Each column is a simplex with d + 1 vertices, so triangles (d = 2) take three rows.
  iarray S = out.pop().create_iarray(d + 1, sl.simplex_count(d));
  // For each record, the first of its columns in S, plus a final end value. With a base of 1 and
  // records holding 2, 0 and 3 matching simplexes it is 1, 3, 3, 6: record r owns the columns from
  // entry r up to, but not including, entry r + 1.
  std::vector<int> cv2s;
  const std::vector<size_type> starts = sl.record_starts();
  size_type col = 0;
  for (size_type r = 0; r < sl.record_count(); ++r) {
    cv2s.push_back(int(col) + base());
    for (const velmor::slice_cell &c : sl.record_cells(r))
      if (c.vertex_ids.size() == d + 1) {
        // Vertex ids are local to their record, so the record's first point number is added. If
        // record 1 starts at point 4, its local vertex 2 is point 6, returned as 7 with a base of
        // 1.
        for (size_type k = 0; k <= d; ++k) S[col * (d + 1) + k] = int(starts[r] + c.vertex_ids[k]) + base();
        ++col;
      }
  }
  // Closes the last range, so the list has one entry more than there are records.
  cv2s.push_back(int(col) + base());
  if (out.remaining()) {
    iarray o = out.pop().create_iarray_h(unsigned(cv2s.size()));
    for (size_type i = 0; i < cv2s.size(); ++i) o[i] = cv2s[i];
  }
}

// Collects the slice's edges in a temporary mesh and returns its points, then the unmarked edges,
// then the marked ones. Without a linked mesh the temporary mesh stays empty and so do the arrays.
void edges(mexargs_in &, mexargs_out &out, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  velmor::mesh em;
  // Filled by the edge builder with the ids of a subset of the edges; it separates the second
  // output from the third.
  dal::bit_vector marked;
  if (sl.has_mesh()) {
    velmor::mesh_slicer ms(sl.linked_mesh());
    velmor::slicer_build_edges_mesh be(em, &marked);
    ms.push_back_action(be);
    ms.exec(sl);
  }
  const dal::bit_vector &pi = em.points_index();
  // Columns run up to the highest point id in use, not the number of points, so that edge ends can
  // be returned as plain ids without renumbering.
  const unsigned np = pi.card() ? pi.last_true() + 1 : 0, d = unsigned(em.dim());
  darray P = out.pop().create_darray(np ? d : 0, np);
  // Columns of unused ids keep this filler. With points 0, 1 and 3 there are four columns, and
  // column 2 holds 1e308.
  for (size_type i = 0; i < P.size(); ++i) P[i] = 1e308;
  for (size_type i : pi)
    for (size_type k = 0; k < d; ++k) P[i * d + k] = em.points()[i][k];
  std::vector<size_type> plain, slice_e;
  for (size_type e : em.convex_index()) (marked.is_in(e) ? slice_e : plain).push_back(e);
  for (const std::vector<size_type> *list : {&plain, &slice_e}) {
    // Edge lists that were not asked for are not created.
    if (!out.remaining()) break;
    iarray E = out.pop().create_iarray(2, unsigned(list->size()));
    for (size_type j = 0; j < list->size(); ++j)
      for (size_type k = 0; k < 2; ++k) E[2 * j + k] = int(em.ind_points_of_convex((*list)[j])[k]) + base();
  }
}

// One group of values per point: all leading values of a point stay together.
template <class T, class A>
void spread(const stored_mesh_slice &sl, const A &u, size_type slots, A &w) {
  // Number of values per convex: a 3 by 10 array over 10 slots gives 30 / 10 = 3. No slots gives
  // 0, and nothing is copied.
  const size_type Q = slots ? size_type(u.size() / slots) : 0;
  size_type i = 0;
  for (size_type r = 0; r < sl.record_count(); ++r) {
    const size_type cv = sl.record_convex(r);
    // i is not reset between records, so it numbers the points over the whole slice, while all
    // points of one record receive the values of the same convex.
    for (size_type n = 0; n < sl.record_vertices(r).size(); ++n, ++i)
      for (size_type k = 0; k < Q; ++k) w[i * Q + k] = u[cv * Q + k];
  }
}

// Gives each slice point the values of the convex it lies in, with no averaging between convexes.
void interpolate_convex_data(mexargs_in &in, mexargs_out &out, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  const dal::bit_vector &ci = sl.linked_mesh().convex_index();
  // Data is indexed by convex id, so the last dimension must cover the highest id, including ids
  // no longer in use. Convexes 0, 1 and 4 need 5 slots.
  const size_type slots = ci.card() ? ci.last_true() + 1 : 0;
  const mexarg_in a = in.pop();
  a.check_trailing_dimension(int(slots));
  array_shape shape;
  if (a.is_complex()) {
    const carray u = a.to_carray();
    // Leading dimensions are kept and the last becomes the number of points: 3 by 10 data on a
    // slice of 50 points gives a 3 by 50 result. Writing the test as k + 1 < ndim avoids an
    // unsigned wrap when ndim is 0.
    for (size_type k = 0; k + 1 < u.ndim(); ++k) shape.push_back(u.dim(int(k)));
    shape.push_back(sl.nb_points());
    carray W = out.pop().create_carray(shape);
    spread<std::complex<double>>(sl, u, slots, W);
  } else {
    const darray u = a.to_darray();
    for (size_type k = 0; k + 1 < u.ndim(); ++k) shape.push_back(u.dim(int(k)));
    shape.push_back(sl.nb_points());
    darray W = out.pop().create_darray(shape);
    spread<double>(sl, u, slots, W);
  }
}

void linked_mesh(mexargs_in &, mexargs_out &out, velmorint_mesh_slice &w, stored_mesh_slice &) {
  // The handle is the one stored when the slice was wrapped; the slice itself is not consulted.
  out.pop().from_object_id(w.linked_mesh_id(), MESH_CLASS_ID);
}

void memsize(mexargs_in &, mexargs_out &out, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  out.pop().from_integer(int(sl.memory_size()));
}

void char_(mexargs_in &, mexargs_out &, velmorint_mesh_slice &, stored_mesh_slice &) {
  LAVO_THROW_ERROR("Sorry, function to be done");
}

void display(mexargs_in &, mexargs_out &, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  infomsg() << "vmSlice object in dimension " << int(sl.dim()) << " and " << sl.nb_points() << " points.\n";
}

// Writes the slice structure first, then each data set. A data set is either a field on a mesh_fem
// or raw values given per slice point.
void export_vtk(mexargs_in &in, mexargs_out &, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  const std::string fname = in.pop().to_string();
  bool ascii = false;
  // Options must come straight after the file name; the first argument that is not a string starts
  // the data sets.
  while (in.remaining() && in.front().is_string()) {
    const std::string s = in.pop().to_string();
    if (cmd_strmatch(s, "ascii"))
      ascii = true;
    else if (!cmd_strmatch(s, "edges"))
      VELMORINT_THROW_BADARG("expecting 'ascii' or 'edges', got " << s);
  }
  velmor::vtk_export v(fname, ascii);
  v.export_slice(sl);
  v.write_structure();
  // n advances for each data set, named or not, so an unnamed one in third place is offered the
  // default name dataset3.
  for (int n = 1; in.remaining(); ++n) {
    std::vector<double> U;
    if (next_is_space(in, 2)) {
      const velmor::mesh_fem &mf = pop_space_dataset(in, 2, nullptr, U);
      v.write_field(mf, U, pop_dataset_name(in, "dataset" + std::to_string(n)));
    } else {
      U = pop_values(in, sl.nb_points());
      // Several rows give several values per point (a vector or tensor data set).
      const size_type Q = sl.nb_points() ? size_type(U.size() / sl.nb_points()) : 1;
      v.write_attribute(U, pop_dataset_name(in, "dataset" + std::to_string(n)), Q, false);
    }
  }
  v.finish();
}

void export_pos(mexargs_in &in, mexargs_out &, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  const std::string fname = in.pop().to_string();
  velmor::pos_export p(fname);
  // A string directly after the file name is the title of the slice view; otherwise the title is
  // empty.
  const std::string name = in.remaining() && in.front().is_string() ? in.pop().to_string() : "";
  p.write_slice_view(sl, name);
  while (in.remaining()) {
    std::vector<double> U;
    if (next_is_space(in, 3)) {
      const velmor::mesh_fem &mf = pop_space_dataset(in, 3, nullptr, U);
      // A name is compulsory for each data set here, whereas the VTK export supplies a default.
      if (!in.remaining() || !in.front().is_string()) throw velmorint_bad_arg("expecting string darray_name");
      p.write_field_view(mf, U, in.pop().to_string());
    } else {
      // Values and name must both still be there; the count is tested before the values are
      // popped.
      if (in.remaining() < 2) throw velmorint_bad_arg("expecting string darray_name");
      U = pop_values(in, sl.nb_points());
      if (!in.front().is_string()) throw velmorint_bad_arg("expecting string darray_name");
      p.write_slice_field_view(sl, U, in.pop().to_string());
    }
  }
  p.finish();
}

void pov_point(std::ostream &o, const base_node &p) {
  // Missing coordinates are written as 0, so the plane point (1, 2) becomes <1,2,0>. A point with
  // no coordinates has no such form and is an error.
  if (p.size() == 0) VELMORINT_THROW_ERROR("empty point");
  o << '<' << velmor::format_g(p[0]) << ',' << velmor::format_g(p.size() > 1 ? p[1] : 0.0) << ','
    << velmor::format_g(p.size() > 2 ? p[2] : 0.0) << '>';
}

// The POV-Ray mesh of the slice's triangles; the count of its other simplexes, skipped.
size_type write_pov_mesh(std::ostream &o, const stored_mesh_slice &sl) {
  o << "mesh {\n";
  size_type skipped = 0;
  for (size_type r = 0; r < sl.record_count(); ++r) {
    const size_type cv = sl.record_convex(r);
    const velmor::slice_span<const velmor::slice_vertex> v = sl.record_vertices(r);
    for (const velmor::slice_cell &c : sl.record_cells(r)) {
      // Only cells with three vertices are triangles; segments, tetrahedra and the rest are
      // counted and left out.
      if (c.vertex_ids.size() != 3) {
        ++skipped;
        continue;
      }
      const velmor::slice_vertex *p[3] = {&v[c.vertex_ids[0]], &v[c.vertex_ids[1]], &v[c.vertex_ids[2]]};
      // Each vertex carries one bit per convex face it lies on, and the AND keeps the faces shared
      // by all three. Bits 0110, 0010 and 1010 leave 0010, so the triangle lies on face 1. A
      // result of 0 means that the triangle is inside the convex.
      const std::uint32_t F = p[0]->face_bits & p[1]->face_bits & p[2]->face_bits;
      // Becomes the lowest shared face. The search loop tests F first, because with no bit set the
      // shift would run past the width of the type.
      unsigned f = 0;
      while (F && !((F >> f) & 1)) ++f;
      const velmor::mesh &m = sl.linked_mesh();
      // Shading needs a real face of the convex: a bit at or beyond its face count gives a flat
      // triangle.
      bool smooth = F && f < m.structure_of_convex(cv)->nb_faces();
      base_node normals[3];
      if (smooth)
        for (int k = 0; k < 3; ++k) {
          // The normal is taken at the vertex's position in the reference element, since it may
          // vary over a curved face.
          normals[k] = m.normal_of_face_at_point(cv, velmor::short_type(f), p[k]->ref_position);
          const double nn = bgeot::vect_norm2(normals[k]);
          // A degenerate normal cannot shade: the triangle is written flat.
          if (!(nn > 0)) smooth = false;
          // For a zero norm this division gives unusable values, but smooth is then already false
          // and the normals are not written.
          normals[k] /= nn;
        }
      o << (smooth ? "smooth_triangle {" : "triangle {");
      for (int k = 0; k < 3; ++k) {
        pov_point(o, p[k]->position);
        if (smooth) {
          o << ',';
          pov_point(o, normals[k]);
        }
      }
      o << "}\n";
    }
  }
  o << "}\n";
  return skipped;
}

// The callback runs inside the save and passes the skipped count out by reference. The count is
// printed only once the file has been written.
void export_pov(mexargs_in &in, mexargs_out &, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  const std::string fname = in.pop().to_string();
  size_type skipped = 0;
  // Written whole or not at all, as the other exports.
  if (!lavo::save_whole_file(fname, [&](std::ostream &o) { skipped = write_pov_mesh(o, sl); }))
    VELMORINT_THROW_ERROR("impossible to write to pov file '" << fname << "'");
  if (skipped) std::cout << skipped << " simplexes of dim != 2 ignored\n";
}

void export_dx(mexargs_in &in, mexargs_out &, velmorint_mesh_slice &, stored_mesh_slice &sl) {
  const std::string fname = in.pop().to_string();
  // All options are read before the file is opened, since the exporter needs the ascii and append
  // choices in its constructor.
  const dx_options o = pop_dx_options(in, "expecting 'ascii' or 'edges' or 'append' or 'as', got ", false);
  velmor::dx_export d(fname, o.ascii, o.append);
  d.export_slice(sl, true, o.as);
  d.write_mesh_field();
  // Edges are written on request, after the mesh field and before the data sets.
  if (o.edges) d.write_edges();
  while (in.remaining()) {
    std::vector<double> U;
    if (next_is_space(in, 2)) {
      const velmor::mesh_fem &mf = pop_space_dataset(in, 2, nullptr, U);
      d.write_field(mf, U, pop_dataset_name(in, ""));
    } else {
      U = pop_values(in, sl.nb_points());
      d.write_slice_values(U, pop_dataset_name(in, ""));
    }
    // Must follow the write, because it refers to the data set by the last name the exporter used.
    if (!o.serie.empty()) d.add_to_series(o.serie, d.last_data_name());
  }
  d.finish();
}

void fill_table(table_type::map_type &t) {
  // Input counts leave out the slice and the sub-command name. An upper limit of -1 leaves the
  // number of data sets open for the exports that take them.
  table_type::add<sub<dim>>(t, "dim", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<area>>(t, "area", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<cvs>>(t, "cvs", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<nbpts>>(t, "nbpts", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<nbsplxs>>(t, "nbsplxs", 0, 1, 0, 1, "[DIM] -> ?");
  table_type::add<sub<pts>>(t, "pts", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<splxs>>(t, "splxs", 1, 1, 0, 2, "DIM -> ?");
  table_type::add<sub<edges>>(t, "edges", 0, 0, 0, 3, "- -> E [CV]");
  table_type::add<sub<interpolate_convex_data>>(t, "interpolate_convex_data", 1, 1, 0, 1, "DATA -> ?");
  // Registered under two names that share one function, so both return the same handle.
  table_type::add<sub<linked_mesh>>(t, "linked mesh", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<linked_mesh>>(t, "mesh", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<memsize>>(t, "memsize", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<export_vtk>>(t, "export to vtk", 1, -1, 0, 0,
                                   "FILENAME ['ascii'] ['edges'] [[MF] U [NAME]] ... -> -");
  table_type::add<sub<export_pov>>(t, "export to pov", 1, 1, 0, 0, "FILENAME -> -");
  table_type::add<sub<export_dx>>(t, "export to dx", 1, -1, 0, 0, "FILENAME [OPTION] ... [[MF] U [NAME]] ... -> -");
  table_type::add<sub<export_pos>>(t, "export to pos", 1, -1, 0, 0, "FILENAME [NAME] [[MF] U NAME] ... -> -");
  table_type::add<sub<char_>>(t, "char", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<display>>(t, "display", 0, 0, 0, 0, "- -> -");
}
const table_listing listed("vm_slice_get", "", list_of<table_type, fill_table>);

} // namespace

// Takes the handle and then the name, so that select checks only the sub-command's own arguments.
// The chosen function receives both the workspace object, needed for the mesh handle, and the
// slice it holds.
void vm_slice_get(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.fill_once(fill_table);
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  velmorint_mesh_slice *w = to_velmorint_mesh_slice(in.pop());
  const std::string name = in.pop().to_string();
  table.select(name, in, out).run(in, out, *w, w->slice());
}

} // namespace velmorint
