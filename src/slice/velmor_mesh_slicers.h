// The mesh slicer: every convex of a set is cut into a working set of simplexes (the
// refined convex of reference mapped onto the real convex), which then passes through
// an ordered chain of slicer actions that cut, select, move or record it. The volume
// actions cut along a half space, a ball, a cylinder or an isovalue of a scalar field;
// the others select boundaries, combine actions, move points or collect results. With a
// mesh cut by level sets, the cut convexes are sliced through their sub-elements.
#ifndef VELMOR_MESH_SLICERS_H
#define VELMOR_MESH_SLICERS_H

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "core/dal_bit_vector.h"
#include "mesh/velmor_mesh.h"
#include "mesh/velmor_mesh_region.h"

namespace bgeot {
class rtree;
}

namespace velmor {

class mesh_level_set;

class mesh_fem;
class stored_mesh_slice;
class mesh_slicer;

/// One node of the working set (and one vertex of a stored slice). Bit f of face_bits
/// below the convex's face count: the node lies on face f; above: on slice face f.
struct slice_vertex {
  base_node position;
  base_node ref_position;
  std::uint32_t face_bits = 0;
  slice_vertex() = default;
  slice_vertex(const base_node &p, const base_node &r, std::uint32_t f) : position(p), ref_position(r), face_bits(f) {}
};

/// The vertex numbers of a cell, used like a std::vector: up to four (a tetrahedron) are
/// held inline, more on the heap, so that the cells of a slice cost no allocation each.
class cell_vertex_ids {
public:
  typedef size_type value_type;
  typedef size_type *iterator;
  typedef const size_type *const_iterator;
  static constexpr size_type inline_capacity = 4;

  cell_vertex_ids() = default;
  cell_vertex_ids(std::initializer_list<size_type> l) { assign(l.begin(), l.end()); }
  cell_vertex_ids(const cell_vertex_ids &o) { assign(o.begin(), o.end()); }
  cell_vertex_ids(cell_vertex_ids &&o) noexcept { take(o); }
  cell_vertex_ids &operator=(const cell_vertex_ids &o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  cell_vertex_ids &operator=(cell_vertex_ids &&o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  cell_vertex_ids &operator=(std::initializer_list<size_type> l) {
    assign(l.begin(), l.end());
    return *this;
  }
  ~cell_vertex_ids() { release(); }

  size_type size() const { return n_; }
  bool empty() const { return n_ == 0; }
  size_type *data() { return cap_ > inline_capacity ? heap_ : in_; }
  const size_type *data() const { return cap_ > inline_capacity ? heap_ : in_; }
  iterator begin() { return data(); }
  iterator end() { return data() + n_; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + n_; }
  size_type &operator[](size_type i) { return data()[i]; }
  size_type operator[](size_type i) const { return data()[i]; }
  size_type back() const { return data()[n_ - 1]; }
  void clear() { n_ = 0; }
  void reserve(size_type n) {
    if (n > cap_) grow(n);
  }
  void push_back(size_type v) {
    if (n_ == cap_) grow(2 * cap_);
    data()[n_++] = v;
  }
  template <class It> void assign(It first, It last) {
    n_ = 0;
    for (; first != last; ++first) push_back(size_type(*first));
  }
  friend bool operator==(const cell_vertex_ids &a, const cell_vertex_ids &b) {
    return a.n_ == b.n_ && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator!=(const cell_vertex_ids &a, const cell_vertex_ids &b) { return !(a == b); }

private:
  size_type n_ = 0, cap_ = inline_capacity;
  union {
    size_type in_[inline_capacity];
    size_type *heap_;
  };
  void grow(size_type n);
  void release() {
    if (cap_ > inline_capacity) delete[] heap_;
    cap_ = inline_capacity;
    n_ = 0;
  }
  void take(cell_vertex_ids &o) {
    n_ = o.n_;
    cap_ = o.cap_;
    if (cap_ > inline_capacity) {
      heap_ = o.heap_;
      o.cap_ = inline_capacity;
      o.n_ = 0;
    } else {
      std::copy(o.in_, o.in_ + n_, in_);
    }
  }
};

/// One simplex of the working set: count - 1 is its dimension.
struct slice_cell {
  cell_vertex_ids vertex_ids;
  size_type dim() const { return size_type(vertex_ids.size()) - 1; }
};

class slicer_action {
public:
  virtual void exec(mesh_slicer &ms) = 0;
  /// Whether exec keeps nothing of the convex ms.cv whatever its working set, decided
  /// before the slicer builds that set (ms.cv, ms.pgt and ms.cvr are set); false when
  /// unsure. The driver asks the first action of its chain, and skips the chain for a
  /// convex it drops: whoever records a run links its slice to the mesh beforehand.
  virtual bool drops_convex(const mesh_slicer &ms);
  /// For a run over every convex of the mesh (ms.m and ms.run_number() set): kept[cv] for
  /// each convex cv that drops_convex would not drop, every other entry false, all worked
  /// out in one pass before the run; false when it does not (drops_convex then answers
  /// convex by convex). The driver then visits the kept convexes alone.
  virtual bool convexes_kept(const mesh_slicer &ms, std::vector<bool> &kept);
  virtual ~slicer_action();
};

/// Coefficients of a field, convex by convex, for the actions that evaluate a field.
class mesh_slice_cv_dof_data_base {
public:
  explicit mesh_slice_cv_dof_data_base(const mesh_fem &mf) : space(&mf) {}
  virtual void local_coefficients(size_type cv, std::vector<double> &coeff) const = 0;
  virtual double max_abs_value() const = 0;
  virtual ~mesh_slice_cv_dof_data_base();
  virtual mesh_slice_cv_dof_data_base *duplicate() const = 0;
  const mesh_fem &mf() const { return *space; }
  /// Components of the field at a point: the space's Qdim times the values per dof.
  virtual dim_type components() const;

protected:
  const mesh_fem *space;
};

/// The field over a coefficient vector of the space's dofs, stored extended to the
/// unreduced dofs. U holds q values per dof (q copies of the space, as a scalar space with
/// q rows of data gives a q-vector field); "dimensions mismatch" when it holds none or
/// its size is not a multiple of the dof count.
class mesh_slice_cv_dof_data : public mesh_slice_cv_dof_data_base {
public:
  mesh_slice_cv_dof_data(const mesh_fem &mf, const std::vector<double> &U);
  dim_type components() const override;
  void local_coefficients(size_type cv, std::vector<double> &coeff) const override;
  double max_abs_value() const override;
  mesh_slice_cv_dof_data_base *duplicate() const override { return new mesh_slice_cv_dof_data(*this); }
  const std::vector<double> &coefficients() const { return coefficients_; }

private:
  std::vector<double> coefficients_;
  size_type q_ = 1;
};

/// Calls f(cv, refs, ids) for every convex of m holding some of the points (found within
/// 1e-11, in increasing convex number): their reference coordinates and indices in pts.
void for_each_convex_with_points(
    const mesh &m, const std::vector<base_node> &pts,
    const std::function<void(size_type, const std::vector<base_node> &, const std::vector<size_type> &)> &f);

class mesh_slicer {
public:
  /// Face value meaning "the whole convex" for a convex of a region.
  static constexpr size_type whole_convex = 0xFFFF;

  explicit mesh_slicer(const mesh &m);
  mesh_slicer(const mesh_slicer &) = delete;
  mesh_slicer &operator=(const mesh_slicer &) = delete;
  ~mesh_slicer();

  /// Slices the convexes mls cuts through their sub-elements (mls must outlive the run);
  /// "different meshes" when mls is not on this slicer's mesh. Defined with the cut-mesh
  /// slicer in the level-set layer, which fills cut_mesh.
  void using_mesh_level_set(const mesh_level_set &mls_);

  /// Appends a (not owned) action; it must outlive the run.
  void push_back_action(slicer_action &a) { action.push_back(&a); }

  /// A number of the run over convexes under way, new for every run of every slicer:
  /// what an action derives from the mesh's points for drops_convex holds while it stays
  /// the same (the mesh does not change during a run).
  std::uint64_t run_number() const { return run_; }

  /// Slices every (convex, face) pair of the region, each convex refined nrefine times.
  void exec(size_type nrefine, const mesh_region &cvlst);
  /// Slices every convex of the mesh.
  void exec(size_type nrefine);
  /// Re-slices the records of a stored slice of this mesh ("wrong mesh" otherwise).
  void exec(const stored_mesh_slice &sl);
  /// Slices the convexes that contain some of the points, one point simplex per point.
  void exec(const std::vector<base_node> &pts);

  // Services of the actions.
  void sup_simplex(size_type i) {
    simplex_index.sup(i);
    splx_in.sup(i);
  }
  size_type add_simplex(const slice_cell &s, bool in) {
    const size_type n = size_type(simplexes.size());
    simplexes.push_back(s);
    simplex_index.add(n);
    if (in) splx_in.add(n);
    return n;
  }
  void update_nodes_index();
  /// Appends the node a fraction t of the way from node iA to node iB, on the faces both
  /// lie on; returns its number.
  size_type add_node_between(size_type iA, size_type iB, double t);

  std::deque<slicer_action *> action;
  const mesh &m;
  size_type cv = 0;
  size_type face = 0;
  dim_type cv_dim = 0;
  dim_type cv_nbfaces = 0;
  pgeometric_trans pgt;
  std::vector<slice_vertex> nodes;
  std::vector<slice_cell> simplexes;
  dal::bit_vector simplex_index, nodes_index, splx_in;
  size_type fcnt = 0;
  bgeot::pconvex_ref cvr, prev_cvr;
  bool cv_is_cut = false; // the attached cut mesh cuts cv
  /// What the slicer asks of the attached cut mesh (empty without one): whether it cuts
  /// convex cv; the degree-one simplexes of the sub-mesh of a cut cv, refined once per
  /// halving of nrefine down to 1; the faces of such simplexes lying on face f of cvr.
  struct cut_mesh_hooks {
    std::function<bool(size_type cv)> convex_is_cut;
    std::function<void(size_type cv, size_type nrefine, mesh &out)> sub_simplexes;
    std::function<void(const mesh &cut, const bgeot::convex_of_reference &cvr, short_type f,
                       bgeot::mesh_structure &out)>
        faces_on_face;
  } cut_mesh;
  mesh tmp_mesh;                          // degree-one sub-simplexes of a cut convex
  bgeot::mesh_structure tmp_mesh_struct; // their faces on one face of the convex

private:
  std::uint64_t run_ = 0;
  std::vector<bool> kept_; // the convexes the first action keeps, when it names them
  void start_run();
  // Nodes dropped by resize_nodes, whose coordinate storage the next nodes reuse.
  std::vector<slice_vertex> spare_nodes_;
  std::vector<unsigned char> used_nodes_; // update_nodes_index's marks
  // The steps met per convex and per cut are inline, defined in velmor_mesh_slicers.cc
  // where alone they are used: the cut of a simplex (a friend) appends its nodes through
  // node_between.
  friend class slicer_volume;
  inline slice_vertex &append_node();
  inline size_type node_between(size_type iA, size_type iB, double t);
  void resize_nodes(size_type n);
  void resize_simplexes(size_type n);
  inline void update_cv_data(size_type cv_, size_type f);
  void apply_slicers();
  /// Slices the (convex, face) pairs that next(cv, face) gives in turn until it returns
  /// false (face whole_convex: the whole convex), in the run start_run began; the first
  /// action is asked whether it drops each when ask_drops.
  template <class Next> void exec_items(size_type nrefine, Next next, bool ask_drops);
  /// Advances next to the next (convex, face) that first (when not null) does not drop,
  /// with the convex's data set; false at the end.
  template <class Next> bool next_kept(Next &next, slicer_action *first);
};

/// A flag per node of the working set, a byte each: the volume actions' point tests, a
/// few nodes long and refilled for every convex, keep their room between convexes.
class node_flags {
public:
  /// n nodes, none flagged.
  void reset(size_type n) {
    f_.assign(n, 0);
    count_ = 0;
  }
  bool is_in(size_type i) const { return i < f_.size() && f_[i]; }
  void add(size_type i) {
    if (i >= f_.size()) f_.resize(i + 1, 0);
    count_ += f_[i] ? 0 : 1;
    f_[i] = 1;
  }
  size_type card() const { return count_; }
  /// Calls f(i) for every flagged node, in increasing order.
  template <class F> void for_each(F f) const {
    for (size_type i = 0; i < f_.size(); ++i)
      if (f_[i]) f(i);
  }

private:
  std::vector<unsigned char> f_;
  size_type count_ = 0;
};

/// Cut along the boundary of a domain; keeps the inside, the boundary, the outside or
/// everything split along the boundary.
class slicer_volume : public slicer_action {
public:
  enum { VOLIN = -1, VOLBOUND = 0, VOLOUT = 1, VOLSPLIT = 2 };
  explicit slicer_volume(int orient_) : orient(orient_) {}
  void exec(mesh_slicer &ms) override;

protected:
  int orient;
  node_flags pt_in, pt_bin;
  virtual void prepare(size_type cv, const std::vector<slice_vertex> &nodes, const dal::bit_vector &nodes_index);
  virtual void test_point(const base_node &P, bool &in, bool &bound) const;
  virtual double edge_intersect(size_type iA, size_type iB, const std::vector<slice_vertex> &nodes) const = 0;
  /// Whether this orientation keeps nothing of a convex all of whose nodes lie beyond the
  /// boundary tolerance on one side: above (outside the region) or below (inside it).
  bool drops_one_side(bool above, bool below) const {
    if (orient == VOLSPLIT) return false;
    const bool outside = orient > 0 ? below : above, inside = orient > 0 ? above : below;
    return outside || (inside && orient == VOLBOUND);
  }

private:
  slice_cell work_; // the simplex being cut
  slice_cell face_; // a face of a piece, kept with its storage
  void split_simplex(mesh_slicer &ms, size_type sstart, std::uint32_t spin, std::uint32_t spbin, slice_cell &s,
                     int level);
};

/// The single-precision value of 1e-13, the tolerance of the volume tests.
extern const double slicer_volume_eps;

/// Half space n . (P - x0) <= 0; "a zero normal" is refused.
class slicer_half_space : public slicer_volume {
public:
  slicer_half_space(const base_node &x0_, const base_node &n_, int orient_);
  /// A degree-one simplex with every vertex on one side of the plane (beyond the boundary
  /// tolerance) is dropped when its whole side is dropped: its refined nodes, convex
  /// combinations of the vertices, lie on that side too.
  bool drops_convex(const mesh_slicer &ms) override;
  bool convexes_kept(const mesh_slicer &ms, std::vector<bool> &kept) override;

private:
  base_node x0, n;
  // What drops_convex derives from the mesh of the run numbered run_: the side of each
  // mesh point, made on the first question about a degree-one simplex (1 beyond the
  // margin above the plane, -1 below, 0 within it); the last transformation met and
  // whether it is of degree one on a simplex in the mesh's dimension (the handle keeps it
  // alive, so that no other transformation takes its address).
  std::uint64_t run_ = 0;
  bool sides_ready_ = false;
  std::vector<signed char> sides_;
  pgeometric_trans simplex_pgt_;
  bool linear_simplex_ = false;
  // Signed distances of the working set's nodes, made by prepare.
  std::vector<double> distances_;
  // The helpers of drops_convex and convexes_kept, inline in velmor_mesh_slicers.cc.
  /// Forgets what was derived from another run's mesh.
  inline void follow_run(const mesh_slicer &ms);
  /// Whether p is of degree one on a simplex in m's dimension (asked once per
  /// transformation met: the mesh's convexes share a few).
  inline bool simplex_of_degree_one(const pgeometric_trans &p, const mesh &m);
  /// Whether the vertices of cv all lie beyond the margin on a side this orientation
  /// drops (cv a simplex of degree one).
  inline bool drops_by_sides(const mesh &m, size_type cv);
  void compute_sides(const mesh &m);
  double signed_distance(const base_node &P) const;
  void prepare(size_type cv, const std::vector<slice_vertex> &nodes, const dal::bit_vector &nodes_index) override;
  void test_point(const base_node &P, bool &in, bool &bound) const override;
  double edge_intersect(size_type iA, size_type iB, const std::vector<slice_vertex> &nodes) const override;
};

class slicer_sphere : public slicer_volume {
public:
  slicer_sphere(const base_node &x0_, double R_, int orient_) : slicer_volume(orient_), x0(x0_), R(R_) {}

private:
  base_node x0;
  double R;
  void test_point(const base_node &P, bool &in, bool &bound) const override;
  double edge_intersect(size_type iA, size_type iB, const std::vector<slice_vertex> &nodes) const override;
};

/// Infinite cylinder of axis (x0, x1); a zero axis is refused.
class slicer_cylinder : public slicer_volume {
public:
  slicer_cylinder(const base_node &x0_, const base_node &x1, double R_, int orient_);

private:
  base_node x0, d;
  double R;
  void test_point(const base_node &P, bool &in, bool &bound) const override;
  double edge_intersect(size_type iA, size_type iB, const std::vector<slice_vertex> &nodes) const override;
};

/// The region where a scalar field lies below val (its isovalue as boundary). The field
/// must live on the sliced mesh ("the isovalue field is not defined on the sliced mesh").
class slicer_isovalues : public slicer_volume {
public:
  slicer_isovalues(const mesh_slice_cv_dof_data_base &mfU_, double val_, int orient_);
  ~slicer_isovalues() override;
  void exec(mesh_slicer &ms) override;
  /// A convex whose field is of degree one on a simplex, with every value at its
  /// vertices on one side of val (beyond the boundary tolerance), is dropped when its
  /// whole side is dropped: outside for all but VOLSPLIT, inside for VOLBOUND too.
  bool drops_convex(const mesh_slicer &ms) override;
  bool convexes_kept(const mesh_slicer &ms, std::vector<bool> &kept) override;

private:
  std::unique_ptr<mesh_slice_cv_dof_data_base> mfU;
  double val, val_scaling;
  std::vector<double> Uval;
  struct cache;
  std::unique_ptr<cache> c_;
  void prepare(size_type cv, const std::vector<slice_vertex> &nodes, const dal::bit_vector &nodes_index) override;
  double edge_intersect(size_type iA, size_type iB, const std::vector<slice_vertex> &nodes) const override;
  // The helpers of drops_convex and convexes_kept, inline in velmor_mesh_slicers.cc.
  /// Reads the field's space afresh for another run.
  inline void follow_run(const mesh_slicer &ms);
  /// drops_convex's answer for cv, once the space is read for the run.
  inline bool drops(size_type cv);
  const mesh *sliced_mesh_ = nullptr;
};

class slicer_none : public slicer_action {
public:
  void exec(mesh_slicer &) override {}
};

/// Keeps the parts of the slice lying on the faces of a region (and on slice faces).
class slicer_boundary : public slicer_action {
public:
  slicer_boundary(const mesh &m, slicer_action *A_, const mesh_region &fbound);
  void exec(mesh_slicer &ms) override;

private:
  slicer_action *A;
  std::vector<std::uint32_t> convex_faces;
  void build_from(const mesh &m, const mesh_region &fbound);
};

/// Moves the nodes by a vector field of the mesh dimension.
class slicer_apply_deformation : public slicer_action {
public:
  explicit slicer_apply_deformation(const mesh_slice_cv_dof_data_base &defdata_);
  ~slicer_apply_deformation() override;
  void exec(mesh_slicer &ms) override;

private:
  const mesh_slice_cv_dof_data_base &defdata;
  struct cache;
  std::unique_ptr<cache> c_;
};

class slicer_union : public slicer_action {
public:
  slicer_union(slicer_action &A_, slicer_action &B_) : A(&A_), B(&B_) {}
  void exec(mesh_slicer &ms) override;

private:
  slicer_action *A, *B;
};

class slicer_intersect : public slicer_action {
public:
  slicer_intersect(slicer_action &A_, slicer_action &B_) : A(&A_), B(&B_) {}
  void exec(mesh_slicer &ms) override {
    A->exec(ms);
    B->exec(ms);
  }

private:
  slicer_action *A, *B;
};

class slicer_complementary : public slicer_action {
public:
  explicit slicer_complementary(slicer_action &A_) : A(&A_) {}
  void exec(mesh_slicer &ms) override;

private:
  slicer_action *A;
};

/// Shrinks every piece toward the centre of its convex (or face) by coef.
class slicer_explode : public slicer_action {
public:
  explicit slicer_explode(double c) : coef(c) {}
  void exec(mesh_slicer &ms) override;

private:
  double coef;
};

/// Sums the measures of the simplexes of the slice (points count 1).
class slicer_compute_area : public slicer_action {
public:
  void exec(mesh_slicer &ms) override;
  double area() const { return area_; }

private:
  double area_ = 0;
};

/// Collects the edges of the slice as segments of a mesh.
class slicer_build_edges_mesh : public slicer_action {
public:
  explicit slicer_build_edges_mesh(mesh &edges_m_, dal::bit_vector *pslice_edges_ = nullptr)
      : edges_m(edges_m_), pslice_edges(pslice_edges_) {}
  void exec(mesh_slicer &ms) override;

private:
  mesh &edges_m;
  dal::bit_vector *pslice_edges;
};

/// Cuts the slice along the convexes of a second mesh, one piece per convex met.
class slicer_mesh_with_mesh : public slicer_action {
public:
  explicit slicer_mesh_with_mesh(const mesh &slm_);
  ~slicer_mesh_with_mesh() override;
  void exec(mesh_slicer &ms) override;

protected:
  virtual void intersection_callback(mesh_slicer &, size_type) {}

private:
  const mesh &slm;
  std::unique_ptr<bgeot::rtree> tree;
};

} // namespace velmor

#endif
