// The shared export machinery (buffered output, export spaces, fields at the written
// points) and the VTK writer.
#include "slice/velmor_export.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>

#include "core/core_error.h"
#include "interpolation/velmor_interpolation.h"
#include "space/velmor_mesh_fem.h"
#include "slice/velmor_mesh_slice.h"

namespace velmor {

// ------------------------------------------------------------------ output

export_output::export_output(const std::string &name) : file_(name), unwinding_(std::uncaught_exceptions()) {
  // Room for 128 KiB is twice the 64 KiB at which spill() empties the buffer. A number adds a few
  // dozen bytes at most before that test, so writing numbers does not make the buffer grow again;
  // one very long text still can.
  buf_.reserve(1u << 17);
}

// The count of exceptions in flight is compared with the one taken at opening rather than with
// zero, so a file opened and completed while some outer exception is unwinding is still kept. A
// failure of close() goes unreported here; a caller that must know calls close() itself.
export_output::~export_output() {
  // A writer given up by an error leaves the old file; file_ then removes the new one.
  if (closed_ || std::uncaught_exceptions() > unwinding_) return;
  close();
}

// The buffer is emptied even when the write failed, so it cannot grow without end on a full disk.
// The failure is not lost, because the stream keeps its fail state and later calls return false as
// well.
bool export_output::flush() {
  std::ostream &o = file_.stream();
  if (!buf_.empty()) o.write(buf_.data(), std::streamsize(buf_.size()));
  buf_.clear();
  return file_.is_open() && !o.fail();
}

// closed_ is set before the work starts, so neither a second call nor the destructor commits the
// file twice. A second call returns false even when the first one succeeded.
bool export_output::close() {
  if (closed_) return false;
  closed_ = true;
  flush();
  return file_.commit();
}

std::string format_g(double v) {
  char b[32];
  // to_chars ignores the locale, so the decimal sign stays a point, and it writes no terminating
  // zero, which is why the length comes from r.ptr. Six significant digits turn 1234567 into
  // 1.23457e+06, and even a sign with a three-digit exponent fits well within 32 bytes.
  const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::general, 6);
  return std::string(b, r.ptr);
}

void export_output::ascii_float(float v) {
  char b[40];
  // The separator goes in front of the number and is appended together with it, so a row of values
  // needs no special case for its first or last one.
  b[0] = ' ';
  const auto r = std::to_chars(b + 1, b + sizeof b, double(v), std::chars_format::general, 6);
  buf_.append(b, r.ptr);
  spill();
}

void export_output::ascii_int(long long v) {
  char b[32];
  b[0] = ' ';
  const auto r = std::to_chars(b + 1, b + sizeof b, v);
  buf_.append(b, r.ptr);
  spill();
}

namespace {
// The shifts work on the value and not on its bytes in memory, so the host's byte order plays no
// part. 1.0f has the bits 0x3F800000 and is stored as 3F 80 00 00.
void put_be32(std::string &buf, std::uint32_t u) {
  const char b[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
  buf.append(b, 4);
}
} // namespace

void export_output::binary_float(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  put_be32(buf_, u);
  spill();
}

void export_output::binary_int(std::int32_t v) {
  put_be32(buf_, std::uint32_t(v));
  spill();
}

std::string sanitise_export_name(const std::string &name) {
  std::string s(name);
  // The cast matters because plain char is unsigned on some platforms, where bytes from 128 up
  // would pass the test. The name is one word of a SCALARS, VECTORS or TENSORS line, so a space in
  // it would shift the words behind it: "my field" becomes "my_field".
  for (char &c : s)
    if (static_cast<signed char>(c) <= 32) c = '_';
  return s;
}

// ------------------------------------------------------------------ export spaces and fields

namespace {
// The classical elements of a transformation, looked up once per kind: the catalogue's
// lookup by name costs far more than setting an element.
struct classical_cache {
  pgeometric_trans pgt;
  pfem by_kind[2][3]; // [discontinuous][degree]
  // Only the elements of the last transformation seen are kept; another one empties all six slots.
  // Convexes grouped by transformation therefore gain the most. k indexes a row of three and must
  // be 0, 1 or 2.
  pfem get(const pgeometric_trans &t, bool disc, short_type k) {
    if (t != pgt) {
      pgt = t;
      for (auto &row : by_kind)
        for (auto &p : row) p = pfem();
    }
    pfem &p = by_kind[disc ? 1 : 0][k];
    if (!p) p = disc ? classical_discontinuous_lagrange_fem(t, k, 0) : classical_lagrange_fem(t, k);
    return p;
  }
};
} // namespace

std::unique_ptr<mesh_fem> make_mesh_export_space(const mesh &m) {
  std::unique_ptr<mesh_fem> mf(new mesh_fem(m));
  classical_cache cache;
  for (size_type cv : m.convex_index()) mf->set_element(cv, cache.get(m.trans_of_convex(cv), false, 1));
  mf->set_auto_classical_element(1, false, 0);
  return mf;
}

void field_at_export_points(const mesh_fem &mf, const std::vector<double> &U, const stored_mesh_slice *sl,
                            const mesh_fem *export_space, const dal::bit_vector &used_dofs, std::vector<double> &V,
                            size_type &Q) {
  const size_type nd = mf.nb_dof();
  // A space without dofs has no values per point to offer.
  if (nd == 0) LAVO_THROW_ERROR("Dimensions mismatch");
  // The values per point are the data sets stored per dof times the dimension of the field. With
  // 10 dofs, qdim 3 and 20 values in U, this gives 2 * 3 = 6.
  Q = size_type(U.size() / nd) * mf.get_qdim();
  if (sl) {
    V.assign(std::size_t(Q) * sl->nb_points(), 0.0);
    sl->interpolate_field(mf, U, V);
    return;
  }
  if (!export_space) LAVO_THROW_ERROR("nothing was exported before this field");
  // On the export space itself the dof values already are the point values, so they are copied
  // without the rounding and cost of an interpolation.
  if (&mf == export_space) {
    if (U.size() != std::size_t(Q) * export_space->nb_dof()) LAVO_THROW_ERROR("dimensions mismatch");
    V = U;
  } else {
    V.assign(std::size_t(Q) * export_space->nb_dof(), 0.0);
    interpolate_with_size_check(mf, *export_space, U, V);
  }
  size_type k = 0;
  // The used dofs are packed to the front in place. They come in ascending order, so k never
  // passes d and no value is overwritten before it is read. With dofs {0, 2, 5} and Q = 1, V[2]
  // moves to V[1], V[5] to V[2], and V is cut to 3. write_structure() ranks the points in this
  // same order.
  for (size_type d : used_dofs) {
    if (d != k)
      for (size_type q = 0; q < Q; ++q) V[std::size_t(k) * Q + q] = V[std::size_t(d) * Q + q];
    ++k;
  }
  V.resize(std::size_t(k) * Q);
}

void set_export_elements(mesh_fem &target, const mesh_fem &mf, bool allow_degree2) {
  const mesh &m = mf.linked_mesh();
  const dal::bit_vector cvs = mf.convex_index(); // a copy: target may be mf itself
  classical_cache cache;
  for (size_type cv : cvs) {
    const pgeometric_trans pgt = m.trans_of_convex(cv);
    const pfem pf = mf.element_of_convex(cv);
    bool disc = false;
    // One dof that is not linkable is enough to treat the whole element as discontinuous, which
    // keeps jumps between neighbouring convexes in the output.
    for (size_type i = 0; i < pf->nb_dof(cv) && !disc; ++i) disc = !pf->dof_list()[i]->linkable;
    const pfem pf1 = cache.get(pgt, disc, 1);
    // Comparing with pf1 spares the degree estimate for an element that already is the classical
    // one of degree 1. The second condition looks at the geometry: a transformation with more
    // nodes than its basic shape gets degree 2 even under a linear field, so a six-node triangle
    // is written with its mid-side nodes.
    const short_type degree =
        allow_degree2 && ((pf != pf1 && pf->estimated_degree() > 1) || pgt->structure() != pgt->basic_structure())
            ? 2
            : 1;
    target.set_element(cv, cache.get(pgt, disc, degree));
  }
}

// ------------------------------------------------------------------ VTK

const std::vector<std::vector<unsigned>> &vtk_export::vm2vtk_dof_mapping() {
  static const std::vector<std::vector<unsigned>> t = [] {
    std::vector<std::vector<unsigned>> m(30);
    // The index is the VTK cell type and the entry lists, in VTK's node order, the local dofs to
    // write. Types left empty are not produced by vtk_cell_type().
    m[1] = {0};
    m[3] = {0, 1};
    m[5] = {0, 1, 2};
    m[8] = {0, 1, 2, 3};
    // The dofs of a quadrangle run along x first, then y, while VTK's quad goes round the outline,
    // so the last two change places. Type 8, the pixel, is numbered like the dofs and needs no
    // change.
    m[9] = {0, 1, 3, 2};
    m[10] = {0, 1, 2, 3};
    m[11] = {0, 1, 2, 3, 4, 5, 6, 7};
    m[12] = {0, 1, 3, 2, 4, 5, 7, 6};
    m[13] = {0, 1, 2, 3, 4, 5};
    m[21] = {0, 2, 1};
    m[22] = {0, 2, 5, 1, 4, 3};
    // VTK's quadratic quad has 8 nodes, so dof 4, the centre of the 9-dof element, is left out.
    // Type 25 likewise takes 20 of 27 dofs, without the six face centres and the body centre.
    m[23] = {0, 2, 8, 6, 1, 5, 7, 3};
    m[24] = {0, 2, 5, 9, 1, 4, 3, 6, 7, 8};
    m[25] = {0, 2, 8, 6, 18, 20, 26, 24, 1, 5, 7, 3, 19, 23, 25, 21, 9, 11, 17, 15};
    return m;
  }();
  return t;
}

vtk_export::vtk_export(const std::string &fname, bool ascii)
    : fname_(fname), title_("Exported by velmor++"), ascii_(ascii),
      out_(new export_output(fname)) {
  // By this point out_ is already constructed, so the throw destroys it, and its destructor sees
  // the new exception and drops the file.
  if (!out_->is_open()) LAVO_THROW_ERROR("impossible to write to vtk file '" << fname << "'");
}

vtk_export::~vtk_export() = default;

void vtk_export::finish() {
  if (!out_->close()) LAVO_THROW_ERROR("impossible to write to vtk file '" << fname_ << "'");
}

// The title line of a legacy VTK file may hold 256 characters with its line end, hence 255 here. A
// title set after write_header() has run no longer reaches the file.
void vtk_export::set_title(const std::string &t) { title_ = t.substr(0, 255); }

void vtk_export::export_slice(const stored_mesh_slice &sl) {
  // An empty slice has no dimension yet; it writes empty sections.
  const size_type d = sl.nb_points() == 0 ? 3 : sl.dim();
  if (d > 3) LAVO_THROW_ERROR("attempt to export a " << d << "D slice (not supported)");
  // Just the address is kept, so the slice must outlive the writing. Once set, it takes precedence
  // over an export space in the counts, the structure and the fields.
  slice_ = &sl;
  dim_ = unsigned(d);
}

void vtk_export::export_mesh(const mesh &m) {
  if (m.dim() > 3) LAVO_THROW_ERROR("attempt to export a " << int(m.dim()) << "D slice (not supported)");
  dim_ = m.dim();
  export_space_ = make_mesh_export_space(m);
  export_mesh_fem(*export_space_);
}

namespace {
bool is_axis_aligned_box(const std::vector<base_node> &P) {
  const size_type m = size_type(P.size()), N = P[0].size();
  if (N >= 32 || m != (size_type(1) << N)) return false;
  std::vector<double> h(N);
  // Point 2^j is the neighbour of point 0 along axis j, so h holds the edge lengths. The other
  // points must then lie, in each coordinate, at the start or at the end of that edge. With
  // corners (0,0), (1,0), (0,1), a fourth point (1,1) passes, while (1.2,1) does not. A negative
  // edge makes the tolerance negative and fails the test, and such a cell is written as a general
  // quad or hexahedron.
  for (size_type j = 0; j < N; ++j) h[j] = P[size_type(1) << j][j] - P[0][j];
  for (size_type i = 1; i < m; ++i)
    for (size_type j = 0; j < N; ++j) {
      const double d = P[i][j] - P[0][j];
      if (std::abs(d) > 1e-7 * h[j] && std::abs(d - h[j]) > 1e-7 * h[j]) return false;
    }
  return true;
}

// The dimension and the dof count identify the shape, since the export elements are classical ones
// of degree 1 or 2. A combination not listed, such as 5 dofs in 3D, ends in the error.
std::uint32_t vtk_cell_type(const pfem &e, size_type cv, const mesh &m) {
  const size_type d = e->dim(), n = e->nb_dof(cv);
  switch (d) {
  case 0: return 1;
  case 1:
    if (n == 2) return 3;
    if (n == 3) return 21;
    break;
  case 2:
    if (n == 3) return 5;
    if (n == 4) return is_axis_aligned_box(m.points_of_convex(cv)) ? 8 : 9;
    if (n == 6) return 22;
    if (n == 9) return 23;
    break;
  case 3:
    if (n == 4) return 10;
    if (n == 6) return 13;
    if (n == 8) return is_axis_aligned_box(m.points_of_convex(cv)) ? 11 : 12;
    if (n == 10) return 24;
    if (n == 27) return 25;
    break;
  }
  LAVO_THROW_ERROR("semi internal error.. could not map " << fem_name(e) << " to a VTK cell type");
}
} // namespace

void vtk_export::export_mesh_fem(const mesh_fem &mf) {
  const mesh &m = mf.linked_mesh();
  if (m.dim() > 3) LAVO_THROW_ERROR("attempt to export a " << int(m.dim()) << "D slice (not supported)");
  dim_ = m.dim();
  // export_mesh() passes the export space itself as mf; replacing it then would destroy the object
  // that mf refers to.
  if (&mf != export_space_.get()) export_space_.reset(new mesh_fem(m));
  set_export_elements(*export_space_, mf, true);
  const dal::bit_vector &ecv = export_space_->convex_index();
  // The table is indexed by convex number, so convexes 0 and 3 need four entries, and the gaps
  // keep the value ~0.
  cell_types_.assign(ecv.card() ? ecv.last_true() + 1 : 0, ~std::uint32_t(0));
  used_dofs_.clear();
  for (size_type cv : ecv) {
    const pfem e = export_space_->element_of_convex(cv);
    const std::uint32_t t = vtk_cell_type(e, cv, m);
    cell_types_[cv] = t;
    const std::vector<unsigned> &map = vm2vtk_dof_mapping()[t];
    if (map.size() > export_space_->dof_count_of_convex(cv)) LAVO_THROW_ERROR("inconsistency in vtk_dof_mapping");
    const dof_span dofs = export_space_->dofs_of_convex(cv);
    // Dofs shared by cells are counted once, and dofs that the node map skips, such as the centre
    // of a 9-dof quadrangle, do not become points of the file.
    for (unsigned i : map) used_dofs_.add(dofs[i]);
  }
}

void vtk_export::check_source() const {
  if (!slice_ && !export_space_) LAVO_THROW_ERROR("nothing to write: no mesh, space or slice was exported");
}

void vtk_export::write_number(float v) {
  if (ascii_)
    out_->ascii_float(v);
  else
    out_->binary_float(v);
}

void vtk_export::write_number(std::int32_t v) {
  if (ascii_)
    out_->ascii_int(v);
  else
    out_->binary_int(v);
}

void vtk_export::write_triple(const double *p, size_type n) {
  float v[3] = {0, 0, 0};
  for (size_type i = 0; i < n && i < 3; ++i) v[i] = float(p[i]);
  for (float x : v) write_number(x);
}

void vtk_export::write_tensor(const double *p) {
  float T[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  // The tensor comes column by column, so component (i, j) lies at i + j * dim_. In 2D the input a
  // b c d is written as the rows a c 0, b d 0 and 0 0 0, since VTK expects nine values.
  for (unsigned i = 0; i < dim_; ++i)
    for (unsigned j = 0; j < dim_; ++j) T[i][j] = float(p[i + j * dim_]);
  for (auto &row : T) {
    for (float x : row) write_number(x);
    line_break();
  }
}

// state_ records how far the file has come: 0 nothing, 1 header, 2 structure, 3 inside cell data,
// 4 inside point data. The tests on it let the write methods be called repeatedly without writing
// a part twice.
void vtk_export::write_header() {
  if (state_ > 0) return;
  out_->text("# vtk DataFile Version 2.0\n");
  out_->text(title_ + "\n");
  out_->text(ascii_ ? "ASCII\n" : "BINARY\n");
  state_ = 1;
}

size_type vtk_export::nb_cells() const {
  return slice_ ? slice_->nb_simplexes() : export_space_->convex_index().card();
}

size_type vtk_export::nb_points() const { return slice_ ? slice_->nb_points() : used_dofs_.card(); }

void vtk_export::write_structure() {
  if (state_ >= 2) return;
  check_source();
  write_header();
  out_->text("DATASET UNSTRUCTURED_GRID\n");
  if (slice_) {
    const stored_mesh_slice &sl = *slice_;
    out_->text("POINTS " + std::to_string(sl.nb_points()) + " float\n");
    for (size_type r = 0; r < sl.record_count(); ++r) {
      for (const slice_vertex &v : sl.record_vertices(r)) write_triple(v.position.begin(), v.position.size());
      line_break();
    }
    end_binary_block();
    size_type ns = 0, total = 0;
    for (size_type r = 0; r < sl.record_count(); ++r)
      for (const slice_cell &c : sl.record_cells(r)) {
        ++ns;
        // The CELLS line announces how many integers follow, and each cell starts with its own
        // vertex count. A triangle thus adds 4.
        total += size_type(c.vertex_ids.size()) + 1;
      }
    line_break();
    out_->text("CELLS " + std::to_string(ns) + " " + std::to_string(total) + "\n");
    size_type offset = 0;
    for (size_type r = 0; r < sl.record_count(); ++r) {
      for (const slice_cell &c : sl.record_cells(r)) {
        write_number(std::int32_t(c.vertex_ids.size()));
        // Vertex ids in a record start at 0, while the points were written record after record. If
        // the first record has 4 vertices, vertex 1 of the second one is point 5.
        for (size_type j : c.vertex_ids) write_number(std::int32_t(j + offset));
        line_break();
      }
      offset += size_type(sl.record_vertices(r).size());
    }
    end_binary_block();
    line_break();
    out_->text("CELL_TYPES " + std::to_string(ns) + "\n");
    static const std::int32_t codes[5] = {0, 1, 3, 5, 10};
    for (size_type r = 0; r < sl.record_count(); ++r) {
      for (const slice_cell &c : sl.record_cells(r)) write_number(codes[std::min<size_t>(c.vertex_ids.size(), 4)]);
      line_break();
    }
    end_binary_block();
  } else {
    const mesh_fem &mf = *export_space_;
    out_->text("POINTS " + std::to_string(used_dofs_.card()) + " float\n");
    // The used dofs are renumbered without gaps in the order their points are written. Unused dofs
    // keep rank 0, which no cell reads, because used_dofs_ was filled from the same node maps.
    std::vector<std::int32_t> dof_rank(mf.nb_dof(), 0);
    std::int32_t k = 0;
    for (size_type d : used_dofs_) {
      dof_rank[d] = k++;
      const base_node p = mf.point_of_dof(d);
      write_triple(p.begin(), p.size());
      line_break();
    }
    end_binary_block();
    const dal::bit_vector &cvs = mf.convex_index();
    size_type total = 0;
    for (size_type cv : cvs) total += size_type(vm2vtk_dof_mapping()[cell_types_[cv]].size()) + 1;
    line_break();
    out_->text("CELLS " + std::to_string(cvs.card()) + " " + std::to_string(total) + "\n");
    for (size_type cv : cvs) {
      const std::vector<unsigned> &map = vm2vtk_dof_mapping()[cell_types_[cv]];
      const dof_span dofs = mf.dofs_of_convex(cv);
      write_number(std::int32_t(map.size()));
      for (unsigned i : map) write_number(dof_rank[dofs[i]]);
      line_break();
    }
    end_binary_block();
    line_break();
    out_->text("CELL_TYPES " + std::to_string(cvs.card()) + "\n");
    for (size_type cv : cvs) {
      write_number(std::int32_t(cell_types_[cv]));
      line_break();
    }
    end_binary_block();
  }
  state_ = 2;
}

void vtk_export::switch_to_cell_data() {
  if (state_ == 3) return;
  state_ = 3;
  line_break();
  out_->text("CELL_DATA " + std::to_string(nb_cells()) + "\n");
  line_break();
}

void vtk_export::switch_to_point_data() {
  // Consecutive point fields share one POINT_DATA line; going back and forth between cell and
  // point data writes a new section line each time.
  if (state_ == 4) return;
  state_ = 4;
  line_break();
  if (slice_) line_break();
  out_->text("POINT_DATA " + std::to_string(nb_points()) + "\n");
  line_break();
}

void vtk_export::write_field(const mesh_fem &mf, const std::vector<double> &U, const std::string &name) {
  check_source();
  std::vector<double> V;
  size_type Q;
  field_at_export_points(mf, U, slice_, export_space_.get(), used_dofs_, V, Q);
  // The dimension of the field is passed rather than Q, so U must hold one value per dof. A longer
  // U makes V larger than nb_points() * qdim and is refused by the size test in write_attribute().
  write_attribute(V, name, mf.get_qdim(), false);
}

void vtk_export::write_attribute(const std::vector<double> &U, const std::string &name, size_type Q,
                                 bool cell_data) {
  check_source();
  const size_type nb = cell_data ? nb_cells() : nb_points();
  // Both tests come before write_structure(), so a refused data set adds nothing to the file.
  if (U.size() != std::size_t(nb) * Q)
    LAVO_THROW_ERROR("inconsistency in the size of the dataset: " << U.size() << " != " << nb << "*" << Q);
  // Four or more components are accepted only as a full square tensor of the exported dimension: 4
  // in 2D, 9 in 3D.
  if (Q >= 4 && Q != dim_ * dim_) LAVO_THROW_ERROR("vtk does not accept vectors of dimension > 3");
  write_structure();
  if (cell_data)
    switch_to_cell_data();
  else
    switch_to_point_data();
  line_break();
  const std::string n = sanitise_export_name(name);
  if (Q == 1) {
    out_->text("SCALARS " + n + " float 1\n");
    out_->text("LOOKUP_TABLE default\n");
    for (size_type i = 0; i < nb; ++i) write_number(float(U[i]));
  } else if (Q <= 3) {
    out_->text("VECTORS " + n + " float\n");
    for (size_type i = 0; i < nb; ++i) write_triple(&U[std::size_t(i) * Q], Q);
  } else {
    out_->text("TENSORS " + n + " float\n");
    for (size_type i = 0; i < nb; ++i) write_tensor(&U[std::size_t(i) * Q]);
  }
  end_binary_block();
  line_break();
}

void vtk_export::write_mesh_quality(const mesh &m) {
  check_source();
  // A slice cuts convexes into pieces, so the quality becomes a field of degree 0 evaluated at the
  // slice points. Without a slice the cells are the convexes, and the values are pushed in the
  // order in which the cells are written.
  if (slice_) {
    mesh_fem mf(m);
    for (size_type cv : m.convex_index()) mf.set_element(cv, classical_lagrange_fem(m.trans_of_convex(cv), 0));
    mf.set_auto_classical_element(0, false, 0);
    std::vector<double> q(mf.nb_dof());
    for (size_type i = 0; i < q.size(); ++i) q[i] = m.convex_quality_estimate(mf.first_convex_of_dof(i));
    write_field(mf, q, "convex_quality");
  } else {
    std::vector<double> q;
    for (size_type cv : export_space_->convex_index()) q.push_back(m.convex_quality_estimate(cv));
    write_attribute(q, "convex_quality", 1, true);
  }
}

} // namespace velmor
