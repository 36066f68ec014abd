// The Gmsh POS writer.
#include "slice/velmor_pos_export.h"

#include "core/core_error.h"
#include "slice/velmor_export.h"
#include "interpolation/velmor_interpolation.h"
#include "space/velmor_mesh_fem.h"
#include "slice/velmor_mesh_slice.h"

namespace velmor {

namespace {
// Indexed by the same kind number as vm2pos_dof_mapping, so both tables must keep one order.
// write_element puts the value letter in front: a triangle (kind 2) with scalar values starts with
// "ST(".
const char *const shape_prefix[7] = {"P(", "L(", "T(", "Q(", "S(", "H(", "I("};

// A quote or a control character would end the view name early and corrupt the file.
void check_view_name(const std::string &name) {
  // The cast to unsigned char keeps bytes of 128 and above, such as UTF-8 accents, from comparing
  // as negative where char is signed and being refused as control characters.
  for (char c : name)
    if (c == '"' || (static_cast<unsigned char>(c) < 32) || c == 127)
      LAVO_THROW_ERROR("invalid POS view name '" << sanitise_export_name(name)
                                                 << "': quotes and control characters are not allowed");
}
} // namespace

// Entry kind lists the local node to write at each POS vertex. Quadrangle nodes come row by row
// here but go round the contour in POS, hence 0, 1, 3, 2; the hexahedron does the same swap in
// both of its layers.
const std::vector<std::vector<unsigned>> &pos_export::vm2pos_dof_mapping() {
  static const std::vector<std::vector<unsigned>> t = {
      {0}, {0, 1}, {0, 1, 2}, {0, 1, 3, 2}, {0, 1, 2, 3}, {0, 1, 3, 2, 4, 5, 7, 6}, {0, 1, 2, 3, 4, 5}};
  return t;
}

pos_export::pos_export(const std::string &fname)
    : fname_(fname), title_("Exported by Velmor++"), out_(new export_output(fname)) {
  if (!out_->is_open()) LAVO_THROW_ERROR("impossible to write to pos file '" << fname << "'");
}

pos_export::~pos_export() = default;

void pos_export::finish() {
  // A failure seen on closing is reported only here, so call this after the last view to learn
  // whether the file was completed.
  if (!out_->close()) LAVO_THROW_ERROR("impossible to write to pos file '" << fname_ << "'");
}

void pos_export::write_header() {
  // state_ records the stage reached: 1 once the header is out, 2 once points and cells are
  // collected, 3 once a geometry view is written. Each stage returns early when already passed.
  if (state_ >= 1) return;
  out_->text("/* " + title_ + " */\n");
  out_->text("General.FastRedraw = 0;\n");
  out_->text("General.ColorScheme = 1;\n");
  state_ = 1;
}

void pos_export::export_mesh_fem(const mesh_fem &mf) {
  // The first geometry collected stays for the whole file: a later call with another space leaves
  // points_ and the cells as they are, and write_field_view brings its values onto them.
  if (state_ >= 2) return;
  const mesh &m = mf.linked_mesh();
  if (m.dim() > 3) LAVO_THROW_ERROR("attempt to export a " << int(m.dim()) << "D mesh_fem (not supported)");
  dim_ = m.dim();
  // write_mesh_view passes *export_space_ itself as mf; resetting the pointer then would destroy
  // the space that mf refers to.
  if (&mf != export_space_.get()) export_space_.reset(new mesh_fem(m));
  set_export_elements(*export_space_, mf, false);
  slice_ = nullptr;
  for (size_type cv : export_space_->convex_index()) {
    const pfem e = export_space_->element_of_convex(cv);
    const size_type n = e->nb_dof(cv);
    // 99 means no match. The node count settles the kind except for four nodes, where the
    // dimension separates a quadrangle (3) from a tetrahedron (4).
    std::uint32_t kind = 99;
    if (n == 1) kind = 0;
    if (n == 2) kind = 1;
    if (n == 3) kind = 2;
    if (n == 4 && e->dim() == 2) kind = 3;
    if (n == 4 && e->dim() == 3) kind = 4;
    if (n == 6) kind = 6;
    if (n == 8) kind = 5;
    if (kind == 99) LAVO_THROW_ERROR("semi internal error.. could not map " << fem_name(e) << " to a POS primitive type");
    const std::vector<unsigned> &map = vm2pos_dof_mapping()[kind];
    if (map.size() > export_space_->dof_count_of_convex(cv)) LAVO_THROW_ERROR("inconsistency in pos_dof_mapping");
    const dof_span dofs = export_space_->dofs_of_convex(cv);
    std::vector<std::uint32_t> nodes;
    for (unsigned i : map) nodes.push_back(dofs[i]);
    cell_kinds_.push_back(kind);
    cell_nodes_.push_back(std::move(nodes));
  }
  // One point is pushed per dof, in dof order, so the dof numbers stored in cell_nodes_ are also
  // indices into points_.
  for (size_type d = 0; d < export_space_->nb_unreduced_dof(); ++d) {
    const base_node p = export_space_->point_of_dof(d);
    std::vector<float> c(dim_);
    for (unsigned k = 0; k < dim_; ++k) c[k] = float(p[k]);
    points_.push_back(std::move(c));
  }
  state_ = 2;
}

void pos_export::export_slice(const stored_mesh_slice &sl) {
  if (state_ >= 2) return;
  if (sl.nb_points() && sl.dim() > 3) LAVO_THROW_ERROR("attempt to export a " << sl.dim() << "D slice (not supported)");
  slice_ = &sl;
  // An empty slice is not asked for its dimension; it takes 3 and yields no cells.
  dim_ = sl.nb_points() ? unsigned(sl.dim()) : 3;
  size_type offset = 0;
  // Indexed by vertex count. Four vertices give kind 4, the tetrahedron, since slice cells are
  // simplexes and never quadrangles.
  static const std::uint32_t kinds[5] = {99, 0, 1, 2, 4};
  for (size_type r = 0; r < sl.record_count(); ++r) {
    for (const slice_cell &c : sl.record_cells(r)) {
      const size_type n = size_type(c.vertex_ids.size());
      if (n == 0 || n > 4) LAVO_THROW_ERROR("semi internal error.. could not map to a POS primitive type");
      const std::uint32_t kind = kinds[n];
      std::vector<std::uint32_t> nodes;
      // Vertex numbers are local to their record, while points_ runs over all records. If the
      // first record holds 4 vertices, vertex 1 of the second becomes point 5.
      for (unsigned i : vm2pos_dof_mapping()[kind]) nodes.push_back(c.vertex_ids[i] + offset);
      cell_kinds_.push_back(kind);
      cell_nodes_.push_back(std::move(nodes));
    }
    for (const slice_vertex &v : sl.record_vertices(r)) {
      std::vector<float> p(dim_);
      for (unsigned k = 0; k < dim_ && k < v.position.size(); ++k) p[k] = float(v.position[k]);
      points_.push_back(std::move(p));
    }
    offset += size_type(sl.record_vertices(r).size());
  }
  state_ = 2;
}

void pos_export::view_line(const std::string &name) {
  check_view_name(name);
  out_->text("View \"" + name + "\" {\n");
}

void pos_export::close_view(bool data) {
  static const char *const geo[5] = {"].ShowScale = 0;\n", "].ShowElement = 1;\n", "].DrawScalars = 0;\n",
                                     "].DrawVectors = 0;\n", "].DrawTensors = 0;\n"};
  static const char *const dat[5] = {"].ShowScale = 1;\n", "].ShowElement = 0;\n", "].DrawScalars = 1;\n",
                                     "].DrawVectors = 1;\n", "].DrawTensors = 1;\n"};
  out_->text("};\n");
  // The five options address the view just closed by its number, so the counter advances only
  // after them.
  for (const char *o : data ? dat : geo) out_->text("View[" + std::to_string(view_count_) + o);
  ++view_count_;
}

void pos_export::write_mesh_view(const mesh &m, const std::string &name) {
  if (state_ >= 3) return;
  if (m.dim() > 3) LAVO_THROW_ERROR("attempt to export a " << int(m.dim()) << "D mesh (not supported)");
  export_space_ = make_mesh_export_space(m);
  write_space_view(*export_space_, name);
}

void pos_export::write_geometry_view(const std::string &name) {
  view_line(name.empty() ? "mesh " + std::to_string(view_count_) : name);
  // A geometry view carries one zero per node, which makes its records scalar ones.
  for (size_type i = 0; i < cell_kinds_.size(); ++i)
    write_element(cell_kinds_[i], cell_nodes_[i], std::vector<float>(cell_nodes_[i].size(), 0.0f));
  close_view(false);
  state_ = 3;
}

void pos_export::write_space_view(const mesh_fem &mf, const std::string &name) {
  if (state_ >= 3) return;
  // The name is checked before the header so that a refused one writes nothing.
  check_view_name(name);
  write_header();
  export_mesh_fem(mf);
  write_geometry_view(name);
}

void pos_export::write_slice_view(const stored_mesh_slice &sl, const std::string &name) {
  if (state_ >= 3) return;
  check_view_name(name);
  write_header();
  export_slice(sl);
  write_geometry_view(name);
}

void pos_export::write_field_view(const mesh_fem &mf, const std::vector<double> &U, const std::string &name) {
  check_view_name(name);
  write_header();
  export_mesh_fem(mf);
  // Number of nodes of the space, from which k, the values per node, follows: 30 dofs with Qdim 3
  // make 10 nodes, and 30 values in U then give k = 3.
  const size_type per = mf.get_qdim() ? mf.nb_dof() / mf.get_qdim() : 0;
  // A space without nodes gives no values per node.
  if (per == 0) LAVO_THROW_ERROR("dimensions mismatch");
  const size_type k = size_type(U.size() / per);
  if (k == 0 || k > 9) LAVO_THROW_ERROR("POS records carry 1 to 9 values per node, not " << k);
  std::vector<double> V;
  // slice_ is set when the collected geometry came from a slice; the field is then evaluated at
  // the slice's points instead of the export space's nodes.
  if (slice_) {
    V.assign(std::size_t(k) * slice_->nb_points(), 0.0);
    slice_->interpolate_field(mf, U, V);
  } else {
    V.assign(std::size_t(k) * export_space_->nb_dof(), 0.0);
    if (&mf == export_space_.get()) {
      if (U.size() != V.size()) LAVO_THROW_ERROR("dimensions mismatch");
      V = U;
    } else {
      interpolate_with_size_check(mf, *export_space_, U, V);
    }
  }
  // The view is opened only after the values are ready, so an error above leaves no half-written
  // view in the file.
  view_line(name);
  write_cells(V, k);
  close_view(true);
}

void pos_export::write_slice_field_view(const stored_mesh_slice &sl, const std::vector<double> &U,
                                        const std::string &name) {
  check_view_name(name);
  write_header();
  export_slice(sl);
  // export_slice does nothing once a space has supplied the geometry, and slice_ is then null.
  if (!slice_) LAVO_THROW_ERROR("slice values on a POS file whose records come from a space");
  if (slice_->nb_points() == 0) LAVO_THROW_ERROR("dimensions mismatch");
  const size_type k = size_type(U.size() / slice_->nb_points());
  if (k == 0 || k > 9) LAVO_THROW_ERROR("POS records carry 1 to 9 values per node, not " << k);
  view_line(name);
  write_cells(U, k);
  close_view(true);
}

// V holds the Q values of a node side by side: with Q = 3, node 2 reads entries 6 to 8. Nodes
// shared by several cells are repeated in each record.
void pos_export::write_cells(const std::vector<double> &V, size_type Q) {
  std::vector<double> vals;
  for (size_type i = 0; i < cell_kinds_.size(); ++i) {
    const std::vector<std::uint32_t> &nodes = cell_nodes_[i];
    vals.clear();
    for (std::uint32_t n : nodes)
      for (size_type k = 0; k < Q; ++k) vals.push_back(V[std::size_t(n) * Q + k]);
    write_element(cell_kinds_[i], nodes, vals);
  }
}

template <class T>
void pos_export::write_element(std::uint32_t kind, const std::vector<std::uint32_t> &nodes,
                               const std::vector<T> &values) {
  const size_type nn = size_type(nodes.size()), nv = nn ? size_type(values.size()) / nn : 0;
  // POS knows 1, 3 or 9 values per node, so other counts move up to the next size and are filled
  // with zeros: 2 values become a vector whose third component is 0.00.
  const char *letter = nv == 1 ? "S" : nv <= 3 ? "V" : "T";
  const size_type p = nv == 1 ? 1 : nv <= 3 ? 3 : 9;
  std::string s = letter;
  s += shape_prefix[kind];
  bool first = true;
  for (std::uint32_t n : nodes) {
    for (unsigned k = 0; k < dim_; ++k) {
      if (!first) s += ',';
      first = false;
      s += format_g(double(points_[n][k]));
    }
    // Points are written with three coordinates, the missing ones as zero. The leading comma
    // relies on at least one coordinate having been written before.
    for (unsigned k = dim_; k < 3; ++k) s += ",0.00";
  }
  s += "){";
  // The values form a second list, so its first entry again goes without a comma.
  first = true;
  for (size_type j = 0; j < nn; ++j) {
    for (size_type k = 0; k < nv; ++k) {
      if (!first) s += ',';
      first = false;
      s += format_g(double(values[std::size_t(j) * nv + k]));
    }
    for (size_type k = nv; k < p; ++k) s += ",0.00";
  }
  s += "};\n";
  out_->text(s);
}

} // namespace velmor
