// Stored slices: records, the recording action, merged points, edges, field
// interpolation, dimension change and the slice file reader.
#include "slice/velmor_mesh_slice.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <new>
#include <numeric>

#include "core/core_error.h"
#include "lavo/lavo_text_line.h"
#include "core/bgeot_ftool.h"
#include "fem/velmor_fem_context.h"
#include "space/velmor_mesh_fem.h"
#include "slice/velmor_slice_inline.h"

namespace velmor {

// Stores what a slicer leaves of a mesh as one record per convex, whose vertex and cell arrays lie
// in chunked raw memory, and derives merged points, edges and field values from them. build() runs
// the slicer with a recorder as its last action and read_from_stream() parses a slice file; both
// hand their pieces to add_convex_piece(). The storage deals in memory alone, while the slice
// constructs and destroys the elements. Points are numbered record by record, then by vertex
// within the record, and fields, merged points and edges rely on that order. The merged points are
// a cache that a new piece invalidates.
template <class T> T *slice_storage<T>::take(size_type n) {
  // A run must be contiguous, so when it does not fit in the last chunk the slots left there stay
  // unused.
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < n) {
    // Chunks double from 32 slots to 4096: a small slice stays small, a large one takes a
    // few chunks, each below the size malloc maps apart (whose pages it would give back).
    const size_type next = chunks_.empty() ? 32 : std::min<size_type>(4096, 2 * chunks_.back().capacity);
    // A run longer than the planned chunk gets a chunk of exactly its size. A first request for
    // 100 slots allocates 100, and the next chunk then plans for 200.
    const size_type cap = std::max(n, next);
    // The list grows before the memory is allocated, so the push_back below cannot throw and leak
    // the new block.
    chunks_.reserve(chunks_.size() + 1);
    T *p = static_cast<T *>(::operator new(std::size_t(cap) * sizeof(T)));
    chunks_.push_back({p, cap, 0});
    held_ += cap;
  }
  chunk &c = chunks_.back();
  T *p = c.data + c.used;
  c.used += n;
  return p;
}

// A run can grow in place only if it ends exactly where the last chunk's used part ends and m
// slots remain behind it. Otherwise nothing changes and the caller has to take a new run.
template <class T> bool slice_storage<T>::extend(const T *p, size_type n, size_type m) {
  if (chunks_.empty()) return false;
  chunk &c = chunks_.back();
  if (p + n != c.data + c.used || c.capacity - c.used < m) return false;
  c.used += m;
  return true;
}

template <class T> void slice_storage<T>::release() {
  for (const chunk &c : chunks_) ::operator delete(c.data);
  chunks_.clear();
  held_ = 0;
}

// The member templates are defined in this file, so other translation units can link to them for
// these two element types only.
template class slice_storage<slice_vertex>;
template class slice_storage<slice_cell>;

namespace {
// Room for m more elements after those of span, which it then covers: right after them
// when nothing was handed out since, else in a new run where they move first (a record
// that grows after others were made leaves a hole).
template <class T> T *room_after(slice_storage<T> &storage, slice_span<T> &span, size_type m) {
  if (!span.empty() && storage.extend(span.begin(), span.size(), m)) return span.end();
  T *q = storage.take(span.size() + m);
  // Elements are moved one at a time and the emptied original is destroyed at once. Its slot is
  // not reused; the memory goes back when the whole storage is released.
  for (size_type i = 0; i < span.size(); ++i) {
    new (q + i) T(std::move(span[i]));
    span[i].~T();
  }
  // The span keeps its old length although the room behind it is larger. That room is raw memory:
  // the caller constructs the elements there and lengthens the span as it goes.
  span = slice_span<T>(q, span.size());
  return span.end();
}
} // namespace

stored_mesh_slice::~stored_mesh_slice() { destroy_records(); }

void stored_mesh_slice::destroy_records() {
  for (slice_convex_record &r : records_) {
    // The elements were made by placement new, so their destructors must be called by hand, and
    // before release(), which frees the chunks without looking at their contents.
    for (slice_vertex &v : r.vertices) v.~slice_vertex();
    for (slice_cell &c : r.cells) c.~slice_cell();
    r.vertices = slice_span<slice_vertex>();
    r.cells = slice_span<slice_cell>();
  }
  records_.clear();
  vertex_storage_.release();
  cell_storage_.release();
}

size_type stored_mesh_slice::nb_simplexes() const {
  size_type n = 0;
  for (size_type c : simplex_counts_) n += c;
  return n;
}

// The result has one entry more than there are records, the last being the total. Records of 4 and
// 3 vertices give 0, 4, 7, so vertex v of record r is point s[r] + v.
std::vector<size_type> stored_mesh_slice::record_starts() const {
  std::vector<size_type> s(records_.size() + 1, 0);
  for (size_type r = 0; r < records_.size(); ++r) s[r + 1] = s[r] + size_type(records_[r].vertices.size());
  return s;
}

void stored_mesh_slice::clear_merged() {
  merged_vertices_.clear();
  merged_starts_.clear();
  merged_index_.clear();
  merged_valid_ = false;
}

void stored_mesh_slice::clear() {
  mesh_ = nullptr;
  destroy_records();
  point_count_ = 0;
  dimension_ = unset;
  records_sorted_ = true;
  convex_limit_ = 0;
  record_of_convex_.clear();
  simplex_counts_.clear();
  clear_merged();
}

// The first call binds the slice to a mesh, and later calls merely check that it is the same one.
// convex_limit_ is taken at that moment, so record_for() refuses a convex added to the mesh later
// under a higher number.
void stored_mesh_slice::link_mesh(const mesh &m) {
  if (mesh_ == nullptr) {
    mesh_ = &m;
    dimension_ = m.dim();
    convex_limit_ = m.nb_convex() ? m.convex_index().last_true() + 1 : 0;
  } else if (mesh_ != &m) {
    LAVO_THROW_ERROR("wrong mesh..");
  }
}

// While the records are in ascending convex order no table is needed, and a binary search finds
// them. The tests on the last record come first because a slicer going through the convexes in
// order asks mostly for the last convex or a new one.
size_type stored_mesh_slice::record_of_convex(size_type cv) const {
  if (!records_sorted_) return cv < record_of_convex_.size() ? record_of_convex_[cv] : unset;
  if (records_.empty() || cv > records_.back().convex) return unset;
  if (records_.back().convex == cv) return size_type(records_.size() - 1); // the faces of the last convex
  const auto it = std::lower_bound(records_.begin(), records_.end(), cv,
                                   [](const slice_convex_record &r, size_type c) { return r.convex < c; });
  return it != records_.end() && it->convex == cv ? size_type(it - records_.begin()) : unset;
}

slice_convex_record &stored_mesh_slice::record_for(size_type cv, const bgeot::pconvex_ref &cvr, size_type face_count,
                                                   bool cut) {
  if (cv >= convex_limit_) LAVO_THROW_ERROR("internal error");
  const size_type found = record_of_convex(cv);
  // A convex met again gets its existing record, and the face count and cut flag of the first call
  // stay in force.
  if (found != unset) return records_[found];
  // The first convex that arrives out of order switches the lookup to a table for good. With
  // records for convexes 2 and 5, adding convex 3 fills the entries 2 -> 0 and 5 -> 1, and the
  // line after this block adds 3 -> 2.
  if (records_sorted_ && !records_.empty() && cv < records_.back().convex) {
    record_of_convex_.assign(convex_limit_, unset);
    for (size_type r = 0; r < records_.size(); ++r) record_of_convex_[records_[r].convex] = r;
    records_sorted_ = false;
  }
  if (!records_sorted_) record_of_convex_[cv] = size_type(records_.size());
  slice_convex_record r;
  r.convex = cv;
  r.ref_dim = std::uint8_t(cvr->structure()->dim());
  r.convex_face_count = std::uint8_t(cvr->structure()->nb_faces());
  r.face_count = std::uint8_t(face_count);
  r.cut_by_level_set = cut;
  records_.push_back(r);
  return records_.back();
}

VM_SLICER_INLINE_ALL void stored_mesh_slice::add_convex_piece(size_type cv, const bgeot::pconvex_ref &cvr, size_type face_count,
                                         const dal::bit_vector &kept_cells, bool cut,
                                         const std::vector<slice_vertex> &vertices,
                                         const std::vector<slice_cell> &cells) {
  // Returning before record_for() keeps convexes of which nothing is left from getting an empty
  // record.
  if (kept_cells.card() == 0) return;
  // The merged tables point at vertices inside the storage, and growing a record can move those,
  // so the tables are invalid from here on.
  merged_valid_ = false;
  slice_convex_record &rec = record_for(cv, cvr, face_count, cut);
  // The kept cells' vertices numbered in order of first use, then the record's arrays
  // sized once for them.
  std::vector<size_type> &vmap = vertex_map_, &order = vertex_order_;
  // Both arrays are members, so their memory is reused from one convex to the next.
  vmap.assign(vertices.size(), unset);
  order.clear();
  // The kept cells are a few of the working set's: a test per cell costs less than the
  // set's iterator.
  const size_type nc = size_type(cells.size());
  size_type ncells = 0;
  for (size_type ic = 0; ic < nc; ++ic) {
    if (!kept_cells.is_in(ic)) continue;
    ++ncells;
    for (size_type id : cells[ic].vertex_ids)
      if (vmap[id] == unset) {
        // Numbers continue after the vertices the record already has. If it holds 4 and the first
        // kept cell uses the vertices 7, 2, 5, these become 4, 5, 6. Vertices of an earlier piece
        // are not searched, so a point common to two pieces is stored twice.
        vmap[id] = size_type(rec.vertices.size() + order.size());
        order.push_back(id);
      }
  }
  // Each element counts in its record once made, so that the record stays whole if a
  // copy fails.
  slice_vertex *v = room_after(vertex_storage_, rec.vertices, size_type(order.size()));
  for (size_type id : order) {
    new (v) slice_vertex(vertices[id]);
    ++v;
    rec.vertices = slice_span<slice_vertex>(rec.vertices.begin(), rec.vertices.size() + 1);
    const size_type ps = vertices[id].position.size();
    if (dimension_ == unset || ps > dimension_) dimension_ = ps;
  }
  point_count_ += size_type(order.size());
  // The counts are indexed by simplex dimension, that is the vertex count less one, so dimension_
  // + 1 slots suffice for cells of at most dimension_ + 1 vertices. A triangle is counted in slot
  // 2.
  simplex_counts_.resize(dimension_ + 1, 0);
  slice_cell *c = room_after(cell_storage_, rec.cells, ncells);
  for (size_type ic = 0; ic < nc; ++ic) {
    if (!kept_cells.is_in(ic)) continue;
    new (c) slice_cell();
    // The cell joins the record before its ids are filled in, so if adding an id throws,
    // destroy_records() still runs its destructor.
    rec.cells = slice_span<slice_cell>(rec.cells.begin(), rec.cells.size() + 1);
    cell_vertex_ids &ids = (c++)->vertex_ids;
    ids.reserve(cells[ic].vertex_ids.size());
    for (size_type id : cells[ic].vertex_ids) ids.push_back(vmap[id]);
    ++simplex_counts_[ids.size() - 1];
  }
}

void stored_mesh_slice::build(const mesh &m, slicer_action &a, size_type nrefine) {
  clear();
  link_mesh(m); // also when the slicer drops every convex
  mesh_slicer ms(m);
  // Actions run in the order they are pushed, so the recorder, added last, sees what the given
  // action kept.
  ms.push_back_action(a);
  slicer_build_stored_mesh_slice rec(*this);
  ms.push_back_action(rec);
  ms.exec(nrefine);
}

void stored_mesh_slice::merge_coincident_vertices() {
  clear_merged();
  bgeot::node_tab tab;
  std::vector<const slice_vertex *> refs;
  refs.reserve(point_count_);
  merged_index_.resize(point_count_);
  size_type i = 0;
  for (const slice_convex_record &r : records_)
    for (const slice_vertex &v : r.vertices) {
      refs.push_back(&v);
      // add_node() returns the same index for positions it takes as equal, so merged_index_ maps
      // each slice point to its merged point.
      merged_index_[i++] = tab.add_node(v.position);
    }
  std::vector<size_type> perm(point_count_);
  std::iota(perm.begin(), perm.end(), 0);
  // Sorting by merged index brings the coincident vertices together, and a stable sort leaves each
  // group in slice order.
  std::stable_sort(perm.begin(), perm.end(), [&](size_type a, size_type b) { return merged_index_[a] < merged_index_[b]; });
  merged_starts_.push_back(0);
  for (size_type j = 0; j < perm.size(); ++j) {
    merged_vertices_.push_back({refs[perm[j]], perm[j]});
    // merged_starts_ marks where each group begins, with a closing entry at the end. The indices
    // 0, 1, 0, 2 give the order 0, 2, 1, 3 and the starts 0, 2, 3, 4. An empty slice leaves the
    // single entry 0.
    if (j + 1 == perm.size() || merged_index_[perm[j + 1]] != merged_index_[perm[j]]) merged_starts_.push_back(j + 1);
  }
  merged_valid_ = true;
}

void stored_mesh_slice::collect_edges(std::vector<size_type> &edges, dal::bit_vector &slice_edges, bool use_merged) {
  if (use_merged && !merged_valid_) merge_coincident_vertices();
  std::map<std::pair<size_type, size_type>, bool> e;
  const std::vector<size_type> starts = record_starts();
  for (size_type ir = 0; ir < records_.size(); ++ir) {
    const slice_convex_record &r = records_[ir];
    for (const slice_cell &c : r.cells) {
      for (size_type a = 0; a < c.vertex_ids.size(); ++a)
        for (size_type b = a + 1; b < c.vertex_ids.size(); ++b) {
          // Each bit stands for a face on which the vertex lies, so the common bits are the faces
          // that contain the whole segment.
          const std::uint32_t common = r.vertices[c.vertex_ids[a]].face_bits & r.vertices[c.vertex_ids[b]].face_bits;
          unsigned cnt = 0;
          for (std::uint32_t v = common; v; v &= v - 1) ++cnt;
          // A segment on an edge of the convex lies on at least ref_dim - 1 faces: two in 3D, one
          // in 2D. Segments with fewer common faces run through the interior or across a face and
          // are skipped.
          if (int(cnt) < int(r.ref_dim) - 1) continue;
          // Bits from convex_face_count up belong to faces that slicing added. The shift is done
          // in 64 bits because shifting a 32-bit value by 32 or more is undefined.
          const bool slice_edge = (std::uint64_t(common) >> r.convex_face_count) != 0;
          size_type i0 = starts[ir] + c.vertex_ids[a], i1 = starts[ir] + c.vertex_ids[b];
          if (use_merged) {
            i0 = merged_index_of(i0);
            i1 = merged_index_of(i1);
          }
          // The smaller index goes first, so that neighbouring cells that run along the edge in
          // opposite directions find the same entry.
          const auto key = std::make_pair(std::min(i0, i1), std::max(i0, i1));
          auto it = e.find(key);
          if (it == e.end())
            e.emplace(key, slice_edge);
          else
            it->second = it->second && slice_edge;
        }
    }
  }
  edges.clear();
  slice_edges.clear();
  size_type k = 0;
  // The map yields the edges sorted by their end points. Edge k occupies edges[2k] and edges[2k +
  // 1], and slice_edges refers to it by that same k.
  for (const auto &p : e) {
    edges.push_back(p.first.first);
    edges.push_back(p.first.second);
    if (p.second) slice_edges.add(k);
    ++k;
  }
}

std::size_t stored_mesh_slice::memory_size() const {
  std::size_t s = sizeof(*this) + records_.size() * sizeof(slice_convex_record) + vertex_storage_.memsize() +
                  cell_storage_.memsize();
  for (const slice_convex_record &r : records_) {
    for (const slice_vertex &v : r.vertices) s += (v.position.size() + v.ref_position.size()) * sizeof(double);
    for (const slice_cell &c : r.cells)
      s += c.vertex_ids.size() > cell_vertex_ids::inline_capacity ? 4 * c.vertex_ids.size() : 0;
  }
  return s + 4 * record_of_convex_.size();
}

void stored_mesh_slice::set_dimension(size_type d) {
  dimension_ = d;
  for (slice_convex_record &r : records_)
    for (slice_vertex &v : r.vertices) v.position.resize(d);
}

// Takes dimension_ numbers per point in slice order, so p must supply that many for all the
// points, and set_dimension() has to come first when the dimension changes.
void stored_mesh_slice::set_points(const double *p) {
  for (slice_convex_record &r : records_)
    for (slice_vertex &v : r.vertices)
      for (size_type k = 0; k < dimension_; ++k) v.position[k] = *p++;
}

// V must arrive with its final size, q * qdim values per slice point, where q is the number of
// values U holds per dof. The values are ordered by point, then by data set, then by component.
// Two points with q = 1 and qdim = 2 give x0 y0 x1 y1.
template <class T>
void stored_mesh_slice::interpolate_field_(const mesh_fem &mf, const std::vector<T> &U, std::vector<T> &V) const {
  const dim_type qdim = mf.get_qdim();
  const size_type nd = mf.nb_dof();
  if (nd == 0) LAVO_THROW_ERROR("dimensions mismatch");
  const size_type q = size_type(U.size()) / nd;
  std::vector<T> ext(std::size_t(mf.nb_unreduced_dof()) * q);
  // Elements work on the unreduced dofs, so a reduced field is expanded first. Otherwise U must
  // already have that length, which also catches a U that is not a whole multiple of the dof
  // count.
  if (mf.is_reduced()) {
    mf.extend_field(U, ext);
  } else {
    if (U.size() != ext.size()) LAVO_THROW_ERROR("dimensions mismatch");
    ext = U;
  }
  std::fill(V.begin(), V.end(), T(0));
  std::size_t p = 0;
  base_matrix G;
  std::vector<T> coeff, val(qdim);
  std::vector<base_node> refs;
  for (const slice_convex_record &r : records_) {
    const size_type cv = r.convex, n = size_type(r.vertices.size());
    mf.context_check();
    if (!mf.convex_index().is_in(cv)) {
      // Points on convexes without an element keep the value 0, but their places are still
      // counted, or the values of the later records would slide onto the wrong points.
      p += std::size_t(n) * q * qdim;
      continue;
    }
    const pfem pf = mf.element_of_convex(cv);
    const mesh &m = mf.linked_mesh();
    G = base_matrix();
    if (!pf->is_equivalent() || pf->is_real_element_only()) m.points_of_convex_matrix(cv, G);
    refs.resize(n);
    // The basis functions are evaluated at the reference positions of this record's own vertices.
    // These differ from record to record, so the precomputation is local to the loop.
    for (size_type j = 0; j < n; ++j) refs[j] = r.vertices[j].ref_position;
    fem_precomp_collection pool;
    const pfem_precomp pfp = pool(pf, bgeot::store_point_tab(refs));
    element_eval_context ctx(m.trans_of_convex(cv), pfp, 0, G, cv);
    const dof_span dofs = mf.dofs_of_convex(cv);
    coeff.resize(dofs.size());
    for (size_type j = 0; j < n; ++j) {
      ctx.set_ii(j);
      for (size_type k = 0; k < q; ++k) {
        for (size_type mm = 0; mm < dofs.size(); ++mm) coeff[mm] = ext[std::size_t(dofs[mm]) * q + k];
        pf->interpolate_value(ctx, coeff, val, qdim);
        // Testing before the copy prevents a write past the end of a V that is too short; the test
        // after the loop rejects one that is too long.
        if (p + qdim > V.size()) LAVO_THROW_ERROR("sub vector too large");
        std::copy(val.begin(), val.end(), V.begin() + std::ptrdiff_t(p));
        p += qdim;
      }
    }
  }
  if (p != V.size()) LAVO_THROW_ERROR("bad dimensions");
}

void stored_mesh_slice::interpolate_field(const mesh_fem &mf, const std::vector<double> &U,
                                          std::vector<double> &V) const {
  interpolate_field_(mf, U, V);
}
void stored_mesh_slice::interpolate_field(const mesh_fem &mf, const std::vector<std::complex<double>> &U,
                                          std::vector<std::complex<double>> &V) const {
  interpolate_field_(mf, U, V);
}

// ------------------------------------------------------------------ recorder

slicer_build_stored_mesh_slice::slicer_build_stored_mesh_slice(stored_mesh_slice &sl) : sl_(sl) {
  // Record numbers and counts start from an empty slice, which build() ensures by calling clear()
  // first.
  if (sl.record_count()) LAVO_THROW_ERROR("the stored_mesh_slice already contains data");
}

void slicer_build_stored_mesh_slice::exec(mesh_slicer &ms) {
  sl_.link_mesh(ms.m);
  if (ms.splx_in.card() == 0) return; // nothing kept: spare the copies of the working set
  sl_.add_convex_piece(ms.cv, ms.cvr, ms.fcnt, ms.splx_in, ms.cv_is_cut, ms.nodes, ms.simplexes);
}

// ------------------------------------------------------------------ file reader

namespace {
// Reads one number of the block; the file is invalid when it does not parse.
template <class T> T read_number(std::istream &in, const char *what) {
  T v;
  if (!(in >> v)) LAVO_THROW_ERROR("slice file: cannot read " << what);
  return v;
}
} // namespace

void stored_mesh_slice::read_from_file(const std::string &name, const mesh &m) {
  lavo::bounded_text_file f(name);
  if (!f.is_open()) LAVO_THROW_ERROR("slice file '" << name << "' does not exist");
  read_from_stream(f, m);
}

void stored_mesh_slice::read_from_stream(std::istream &in, const mesh &m) {
  if (record_count()) LAVO_THROW_ERROR("cannot read a slice file into a slice that already holds data");
  if (mesh_ && mesh_ != &m) LAVO_THROW_ERROR("wrong mesh..");
  mesh_ = &m;
  dimension_ = m.dim();
  convex_limit_ = m.nb_convex() ? m.convex_index().last_true() + 1 : 0;
  // The stream may have reached its end in an earlier read, and seekg() does nothing while the
  // fail bit is set, so the state is cleared before going back to the start.
  in.clear();
  in.seekg(0);
  bgeot::skip_to_word(in, "BEGIN MESH_SLICE");
  std::string tok;
  while (true) {
    in >> std::ws;
    bgeot::read_token(in, tok);
    if (tok.empty()) {
      if (in.eof() || !in.good())
        LAVO_THROW_ERROR("Unexpected end of stream (missing BEGIN MESH_SLICE/END MESH_SLICE ?)");
      continue;
    }
    if (bgeot::compare_nocase(tok, "END") == 0) return;
    if (bgeot::compare_nocase(tok, "DIM") == 0) {
      // A DIM line replaces the mesh dimension as the number of coordinates per vertex. It affects
      // the CONVEX blocks after it, so it belongs in front of them.
      const int d = read_number<int>(in, "the dimension");
      if (d < 1 || d > 3) LAVO_THROW_ERROR("slice file: the dimension must be 1, 2 or 3, not " << d);
      dimension_ = size_type(d);
      continue;
    }
    if (bgeot::compare_nocase(tok, "CONVEX") == 0) {
      bgeot::read_token(in, tok);
      const size_type cv = size_type(std::strtol(tok.c_str(), nullptr, 10));
      if (!m.convex_index().is_in(cv))
        LAVO_THROW_ERROR("Convex " << cv
                                   << " does not exist, are you sure that the mesh attached to this object is right one ?");
      const bgeot::pconvex_ref cvr = m.trans_of_convex(cv)->convex_ref();
      // The second group of coordinates lies in the reference convex, so its length follows from
      // the convex's transformation and not from DIM.
      const size_type dref = cvr->structure()->dim();
      const size_type fcount = read_number<size_type>(in, "the face count");
      const size_type cut = read_number<size_type>(in, "the cut flag");
      const size_type n = read_number<size_type>(in, "the vertex count");
      const size_type s = read_number<size_type>(in, "the cell count");
      std::vector<slice_vertex> verts;
      for (size_type i = 0; i < n; ++i) {
        slice_vertex v;
        v.position = base_node(dimension_);
        for (size_type k = 0; k < dimension_; ++k) v.position[k] = read_number<double>(in, "a coordinate");
        bgeot::expect_word(in, ";");
        v.ref_position = base_node(dref);
        for (size_type k = 0; k < dref; ++k) v.ref_position[k] = read_number<double>(in, "a coordinate");
        bgeot::expect_word(in, ";");
        v.face_bits = read_number<std::uint32_t>(in, "the face bits");
        verts.push_back(v);
      }
      std::vector<slice_cell> cells;
      for (size_type j = 0; j < s; ++j) {
        const size_type k = read_number<size_type>(in, "a cell size");
        bgeot::expect_word(in, ":");
        // add_convex_piece() counts a cell in slot k - 1 of an array with dimension_ + 1 entries,
        // so k must lie between 1 and dimension_ + 1. With DIM 2 that allows points, segments and
        // triangles.
        if (k > dimension_ + 1) LAVO_THROW_ERROR("invalid simplex..");
        if (k == 0) LAVO_THROW_ERROR("slice file: a cell without vertices");
        slice_cell c;
        for (size_type l = 0; l < k; ++l) {
          const size_type id = read_number<size_type>(in, "a vertex id");
          // add_convex_piece() uses the ids as indices without checking them, so an id outside the
          // block's vertex list has to stop here.
          if (id >= n) LAVO_THROW_ERROR("slice file: vertex id " << id << " of convex " << cv << " is not below " << n);
          c.vertex_ids.push_back(id);
        }
        cells.push_back(c);
      }
      dal::bit_vector kept;
      // All cells read are kept, while vertices that no cell uses are dropped when the piece is
      // added. A block without cells leaves no record, and a second block for the same convex
      // extends the first one's record.
      if (!cells.empty()) kept.add_range(0, size_type(cells.size()));
      add_convex_piece(cv, cvr, fcount, kept, cut != 0, verts, cells);
      continue;
    }
    LAVO_THROW_ERROR("Unexpected token '" << tok << "' [pos=" << std::streamoff(in.tellg()) << "]");
  }
}

} // namespace velmor
