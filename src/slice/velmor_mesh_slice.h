// A stored slice: for every convex the slice meets, the slice's vertices there (real and
// reference coordinates, the faces they lie on) and its simplexes. Vertices are numbered
// globally record by record, in record order; merged points, field interpolation and
// the writers use that numbering.
#ifndef VELMOR_MESH_SLICE_H
#define VELMOR_MESH_SLICE_H

#include <complex>
#include <deque>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <vector>

#include "slice/velmor_mesh_slicers.h"

namespace velmor {

class mesh_fem;

/// Consecutive elements of a stored slice (a record's vertices or cells), read like a
/// vector's; valid until the slice changes.
template <class T> class slice_span {
public:
  typedef T value_type;
  typedef T *iterator;
  typedef T *const_iterator;
  slice_span() = default;
  slice_span(T *b, size_type n) : b_(b), n_(n) {}
  /// A read-only view of a writable span.
  template <class U, class = std::enable_if_t<std::is_convertible<U *, T *>::value>>
  slice_span(const slice_span<U> &o) : b_(o.begin()), n_(o.size()) {}
  T *begin() const { return b_; }
  T *end() const { return b_ + n_; }
  size_type size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T &operator[](size_type i) const { return b_[i]; }

private:
  T *b_ = nullptr;
  size_type n_ = 0;
};

/// Room for a slice's vertices or cells: chunks that never move, handed out in runs of
/// consecutive slots, so that the records of a slice cost no allocation each. The owner
/// constructs and destroys the elements; the storage holds raw memory only.
template <class T> class slice_storage {
public:
  slice_storage() = default;
  slice_storage(const slice_storage &) = delete;
  slice_storage &operator=(const slice_storage &) = delete;
  ~slice_storage() { release(); }
  /// n consecutive unconstructed slots (n > 0).
  T *take(size_type n);
  /// Whether the n slots from p are the last ones handed out and m more follow them in
  /// their chunk; if so they are taken.
  bool extend(const T *p, size_type n, size_type m);
  /// Frees every chunk (their elements destroyed beforehand).
  void release();
  /// Bytes of the chunks.
  std::size_t memsize() const { return held_ * sizeof(T); }

private:
  struct chunk {
    T *data;
    size_type capacity, used;
  };
  std::vector<chunk> chunks_;
  std::size_t held_ = 0;
};

struct slice_convex_record {
  size_type convex = 0;
  std::uint8_t ref_dim = 0, face_count = 0, convex_face_count = 0;
  bool cut_by_level_set = false;
  slice_span<slice_vertex> vertices; // in the slice's storage
  slice_span<slice_cell> cells;
};

struct merged_vertex_entry {
  const slice_vertex *vertex;
  size_type global_index;
};

class stored_mesh_slice {
public:
  static constexpr size_type unset = size_type(-1);

  stored_mesh_slice() = default;
  stored_mesh_slice(const stored_mesh_slice &) = delete;
  stored_mesh_slice &operator=(const stored_mesh_slice &) = delete;
  virtual ~stored_mesh_slice();

  const mesh &linked_mesh() const { return *mesh_; }
  bool has_mesh() const { return mesh_ != nullptr; }
  size_type dim() const { return dimension_; }
  size_type nb_points() const { return point_count_; }
  size_type record_count() const { return size_type(records_.size()); }
  size_type record_convex(size_type i) const { return records_[i].convex; }
  slice_span<const slice_vertex> record_vertices(size_type i) const { return records_[i].vertices; }
  slice_span<const slice_cell> record_cells(size_type i) const { return records_[i].cells; }
  const slice_convex_record &record(size_type i) const { return records_[i]; }
  /// The record of convex cv, unset when the slice holds none.
  size_type record_of_convex(size_type cv) const;
  size_type simplex_count(size_type d) const { return d < simplex_counts_.size() ? simplex_counts_[d] : 0; }
  const std::vector<size_type> &simplex_counts() const { return simplex_counts_; }
  /// Total number of cells.
  size_type nb_simplexes() const;
  /// Global number of the first vertex of each record, and the vertex count at the end
  /// (valid also when an earlier record grew after later ones were created).
  std::vector<size_type> record_starts() const;

  size_type merged_point_count() const { return size_type(merged_starts_.size()) - 1; }
  const base_node &merged_point(size_type k) const { return merged_vertices_[merged_starts_[k]].vertex->position; }
  size_type merged_point_vertex_count(size_type k) const { return merged_starts_[k + 1] - merged_starts_[k]; }
  const merged_vertex_entry *merged_point_vertices(size_type k) const { return &merged_vertices_[merged_starts_[k]]; }
  size_type merged_index_of(size_type i) const { return merged_index_[i]; }
  bool merged_valid() const { return merged_valid_; }

  void clear();
  /// Slices the whole mesh with one action (the slice is emptied first).
  void build(const mesh &m, slicer_action &a, size_type nrefine = 1);
  void add_convex_piece(size_type cv, const bgeot::pconvex_ref &cvr, size_type face_count,
                        const dal::bit_vector &kept_cells, bool cut, const std::vector<slice_vertex> &vertices,
                        const std::vector<slice_cell> &cells);
  /// Links the mesh (and sizes the convex table) when none is linked yet.
  void link_mesh(const mesh &m);
  void merge_coincident_vertices();
  /// Pairs (smaller, larger) of vertex numbers, in increasing order; slice_edges marks
  /// the edges that lie on a face made by a slicing action.
  void collect_edges(std::vector<size_type> &edges, dal::bit_vector &slice_edges, bool use_merged = false);
  std::size_t memory_size() const;
  void set_dimension(size_type d);
  /// Copies dim() values per vertex, in global order, into the vertex positions.
  void set_points(const double *p);
  /// V receives, vertex by vertex, the values of the field U of mf (q blocks of Qdim
  /// values when U has q values per dof).
  void interpolate_field(const mesh_fem &mf, const std::vector<double> &U, std::vector<double> &V) const;
  void interpolate_field(const mesh_fem &mf, const std::vector<std::complex<double>> &U,
                         std::vector<std::complex<double>> &V) const;

  /// Reads a slice file of the mesh m; refused on a slice that already holds records.
  void read_from_file(const std::string &name, const mesh &m);
  void read_from_stream(std::istream &in, const mesh &m);

protected:
  std::vector<merged_vertex_entry> merged_vertices_;
  std::vector<size_type> merged_starts_;
  std::vector<size_type> merged_index_;
  bool merged_valid_ = false;
  const mesh *mesh_ = nullptr;
  std::vector<size_type> simplex_counts_;
  size_type point_count_ = 0;
  std::deque<slice_convex_record> records_;
  slice_storage<slice_vertex> vertex_storage_;
  slice_storage<slice_cell> cell_storage_;
  size_type dimension_ = unset;
  // Records are found by a binary search while their convexes increase, as the slicer
  // makes them; the first record out of order fills record_of_convex_ (one entry per
  // convex number) for good. A slice of a few convexes of a large mesh so touches no
  // table of the mesh's size.
  bool records_sorted_ = true;
  size_type convex_limit_ = 0; // the mesh's last convex number + 1
  std::vector<size_type> record_of_convex_;
  std::vector<size_type> vertex_map_;   // add_convex_piece's numbering, kept between calls
  std::vector<size_type> vertex_order_; // the vertices in that numbering

  /// The record of cv, made (empty) when there is none.
  slice_convex_record &record_for(size_type cv, const bgeot::pconvex_ref &cvr, size_type face_count, bool cut);

  void clear_merged();
  /// Destroys the records and their elements, the storage given back.
  void destroy_records();
  template <class T> void interpolate_field_(const mesh_fem &mf, const std::vector<T> &U, std::vector<T> &V) const;
};

/// The recording action: appends the slicer's current convex to the slice.
class slicer_build_stored_mesh_slice : public slicer_action {
public:
  explicit slicer_build_stored_mesh_slice(stored_mesh_slice &sl);
  void exec(mesh_slicer &ms) override;

private:
  stored_mesh_slice &sl_;
};

} // namespace velmor

#endif
