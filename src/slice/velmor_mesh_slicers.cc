// The mesh slicer driver, its volume actions and its other actions.
#include "slice/velmor_mesh_slicers.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <typeinfo>

#include "core/core_error.h"
#include "lavo/lavo_lu.h"
#include "geometry/bgeot_geotrans_inv.h"
#include "geometry/bgeot_geotrans_precomp.h"
#include "geometry/bgeot_rtree.h"
#include "mesh/bgeot_structured_mesh.h"
#include "core/bgeot_vector_ops.h"
#include "fem/velmor_fem_context.h"
#include "space/velmor_mesh_fem.h"
#include "slice/velmor_mesh_slice.h"
#include "slice/velmor_slice_inline.h"

namespace velmor {

slicer_action::~slicer_action() = default;
bool slicer_action::drops_convex(const mesh_slicer &) { return false; }
bool slicer_action::convexes_kept(const mesh_slicer &, std::vector<bool> &) { return false; }
mesh_slice_cv_dof_data_base::~mesh_slice_cv_dof_data_base() = default;

namespace {

bool needs_G(const pfem &pf) { return !pf->is_equivalent() || pf->is_real_element_only(); }

unsigned popcount32(std::uint32_t v) {
  unsigned c = 0;
  for (; v; v &= v - 1) ++c;
  return c;
}

// Faces of a tetrahedron and edges of a triangle, by node position.
const unsigned tetra_faces[4][3] = {{0, 2, 1}, {1, 2, 3}, {1, 3, 0}, {0, 3, 2}};
const unsigned tri_edges[3][2] = {{0, 1}, {1, 2}, {2, 0}};

// Bit f of point P: it lies on face f of cvr.
void compute_face_bits(const bgeot::convex_of_reference &cvr, const std::vector<base_node> &pts,
                       std::vector<std::uint32_t> &bits) {
  const size_type nf = cvr.structure()->nb_faces();
  if (nf > 32) LAVO_THROW_ERROR("won't work for convexes with more than 32 faces (hardcoded limit)");
  bits.assign(pts.size(), 0);
  for (size_type i = 0; i < pts.size(); ++i)
    for (short_type f = 0; f < nf; ++f)
      if (std::abs(cvr.is_in_face(f, pts[i])) < 1e-10) bits[i] |= (std::uint32_t(1) << f);
}

// Whether convexes are mapped with a negative Jacobian at the reference centre. The
// shape gradients there are kept for the last transformation, so that each convex
// costs one small product and determinant.
class orientation_test {
public:
  bool reverted(const pgeometric_trans &pgt, const base_matrix &G, dim_type mesh_dim) {
    if (pgt->dim() != mesh_dim || mesh_dim < 2) return false;
    if (pgt != pgt_) {
      base_node xi(pgt->dim());
      xi.fill(0.5);
      pgt->shape_gradients(xi, grad_);
      pgt_ = pgt;
    }
    const size_type N = G.nrows(), n = G.ncols(), d = grad_.ncols();
    if (N == d && (N == 2 || N == 3) && grad_.nrows() == n) {
      // K = G grad, column-major like both factors.
      double K[9];
      const double *g = G.data(), *h = grad_.data();
      for (size_type j = 0; j < d; ++j)
        for (size_type i = 0; i < N; ++i) {
          double s = 0;
          for (size_type k = 0; k < n; ++k) s += g[i + k * N] * h[k + j * n];
          K[i + j * N] = s;
        }
      const double det = N == 2 ? K[0] * K[3] - K[2] * K[1]
                                : K[0] * (K[4] * K[8] - K[7] * K[5]) - K[3] * (K[1] * K[8] - K[7] * K[2]) +
                                      K[6] * (K[1] * K[5] - K[4] * K[2]);
      return det < 0;
    }
    bgeot::small_mult(G, grad_, K_);
    return bgeot::small_determinant(K_) < 0;
  }

private:
  pgeometric_trans pgt_;
  base_matrix grad_, K_;
};

// Empties s, then fills [0, n). The sets of the working set are emptied once per convex:
// clear() would give their words back and the next add take them again.
void reset_set(dal::bit_vector &s, size_type n = 0) {
  s.empty_keeping_words();
  for (size_type i = 0; i < n; ++i) s.add(i);
}

// Calls f(i) for the members i < n of s in increasing order. The sets of the working set
// are a few bits long: testing each bit costs less than the set's iterators.
template <class F> void for_each_member(const dal::bit_vector &s, size_type n, F f) {
  for (size_type i = 0; i < n; ++i)
    if (s.is_in(i)) f(i);
}

// The N coordinates of P, to be written: its own storage when it has N coordinates
// shared with nobody, a copy or a new point otherwise.
double *coordinates_to_write(base_node &P, size_type N) {
  if (P.size() != N) P = base_node(N);
  return P.write_access();
}

// The real image of reference point i written into P, whose storage is kept when it is
// of the right size and not shared.
void transform_into(const bgeot::geotrans_precomp_ &pgp, size_type i, const base_matrix &G, base_node &P) {
  const bgeot::base_vector &val = pgp.values_at(i);
  if (G.ncols() != val.size()) LAVO_THROW_ERROR("Wrong number of points in tranformation");
  const size_type N = G.nrows(), n = G.ncols();
  double *p = coordinates_to_write(P, N);
  const double *g = G.data(), *x = val.data();
  for (size_type i = 0; i < N; ++i) { // each coordinate summed over the nodes in order
    double c = 0.0;
    for (size_type k = 0; k < n; ++k) c += g[i + k * N] * x[k];
    p[i] = c;
  }
}

} // namespace

// ------------------------------------------------------------------ field data

dim_type mesh_slice_cv_dof_data_base::components() const { return space->get_qdim(); }

mesh_slice_cv_dof_data::mesh_slice_cv_dof_data(const mesh_fem &mf, const std::vector<double> &U)
    : mesh_slice_cv_dof_data_base(mf) {
  const size_type nd = mf.nb_dof();
  if (nd == 0 || U.empty() || U.size() % nd) LAVO_THROW_ERROR("dimensions mismatch");
  q_ = size_type(U.size() / nd);
  coefficients_.resize(std::size_t(mf.nb_unreduced_dof()) * q_);
  mf.extend_field(U, coefficients_);
}

dim_type mesh_slice_cv_dof_data::components() const { return dim_type(space->get_qdim() * q_); }

void mesh_slice_cv_dof_data::local_coefficients(size_type cv, std::vector<double> &coeff) const {
  const dof_span d = space->dofs_of_convex(cv);
  coeff.resize(std::size_t(d.size()) * q_);
  for (size_type k = 0; k < d.size(); ++k)
    for (size_type j = 0; j < q_; ++j) coeff[std::size_t(k) * q_ + j] = coefficients_[std::size_t(d[k]) * q_ + j];
}

double mesh_slice_cv_dof_data::max_abs_value() const {
  double r = 0;
  for (double v : coefficients_) r = std::max(r, std::abs(v));
  return r;
}

// ------------------------------------------------------------------ driver

mesh_slicer::mesh_slicer(const mesh &m_) : m(m_) {}
mesh_slicer::~mesh_slicer() = default;

VM_SLICER_INLINE_ALL void mesh_slicer::update_nodes_index() {
  // The nodes used are marked a byte each first, so that each enters the set once.
  const size_type nn = size_type(nodes.size()), ns = size_type(simplexes.size());
  used_nodes_.assign(nn, 0);
  for (size_type i = 0; i < ns; ++i)
    if (simplex_index.is_in(i))
      for (size_type j : simplexes[i].vertex_ids) {
        if (j >= nn) LAVO_THROW_ERROR("*it < nodes.size()");
        used_nodes_[j] = 1;
      }
  reset_set(nodes_index);
  for (size_type j = 0; j < nn; ++j)
    if (used_nodes_[j]) nodes_index.add(j);
}

void cell_vertex_ids::grow(size_type n) {
  size_type *h = new size_type[n];
  std::copy(begin(), end(), h);
  if (cap_ > inline_capacity) delete[] heap_;
  heap_ = h;
  cap_ = n;
}

void mesh_slicer::resize_simplexes(size_type n) { simplexes.resize(n); }

inline slice_vertex &mesh_slicer::append_node() {
  if (spare_nodes_.empty()) {
    nodes.emplace_back();
  } else {
    nodes.push_back(std::move(spare_nodes_.back()));
    spare_nodes_.pop_back();
  }
  return nodes.back();
}

void mesh_slicer::resize_nodes(size_type n) {
  for (size_type i = n; i < nodes.size(); ++i) spare_nodes_.push_back(std::move(nodes[i]));
  if (n < nodes.size()) nodes.resize(n);
  while (nodes.size() < n) append_node();
}

namespace {
// a + (b - a) t coordinate by coordinate into out, rounded as with whole points.
void between_into(const base_node &a, const base_node &b, double t, base_node &out) {
  const size_type n = a.size();
  if (b.size() != n) LAVO_THROW_ERROR("dimensions mismatch");
  double *o = coordinates_to_write(out, n);
  const double *x = a.base(), *y = b.base();
  for (size_type i = 0; i < n; ++i) o[i] = x[i] + (y[i] - x[i]) * t;
}
} // namespace

size_type mesh_slicer::add_node_between(size_type iA, size_type iB, double t) { return node_between(iA, iB, t); }

inline size_type mesh_slicer::node_between(size_type iA, size_type iB, double t) {
  const size_type k = size_type(nodes.size());
  slice_vertex &v = append_node(); // first: the append may move the nodes
  const slice_vertex &A = nodes[iA], &B = nodes[iB];
  between_into(A.position, B.position, t, v.position);
  between_into(A.ref_position, B.ref_position, t, v.ref_position);
  v.face_bits = A.face_bits & B.face_bits;
  return k;
}

inline void mesh_slicer::update_cv_data(size_type cv_, size_type f) {
  cv = cv_;
  face = f;
  // The handles are copied only when the transformation changes from the last convex.
  const pgeometric_trans &p = m.trans_ref_of_convex(cv);
  if (!p) LAVO_THROW_ERROR("No geometric transformation or nonexisting element");
  if (prev_cvr != cvr) prev_cvr = cvr;
  if (p != pgt) {
    pgt = p;
    cvr = pgt->convex_ref();
    cv_dim = cvr->structure()->dim();
    cv_nbfaces = dim_type(cvr->structure()->nb_faces());
  }
  fcnt = cv_nbfaces;
  cv_is_cut = cut_mesh.convex_is_cut && cut_mesh.convex_is_cut(cv);
}

void mesh_slicer::apply_slicers() {
  reset_set(simplex_index, size_type(simplexes.size()));
  reset_set(splx_in, size_type(simplexes.size()));
  reset_set(nodes_index, size_type(nodes.size()));
  for (slicer_action *a : action) {
    a->exec(*this);
    if (splx_in.card() && !simplex_index.contains(splx_in)) LAVO_THROW_ERROR("simplex_index.contains(splx_in)");
  }
}

namespace {
std::atomic<std::uint64_t> last_run_number{0};
}

// Most convexes of a large mesh stop here: flattened, so that the walk does not call the
// accessors of the sets and tables it reads.
template <class Next> VM_SLICER_INLINE_ALL_OUT_OF_LINE bool mesh_slicer::next_kept(Next &next, slicer_action *first) {
  for (size_type item_cv, item_face; next(item_cv, item_face);) {
    update_cv_data(item_cv, item_face);
    if (!first || !first->drops_convex(*this)) return true;
  }
  return false;
}

void mesh_slicer::start_run() { run_ = ++last_run_number; }

template <class Next> VM_SLICER_INLINE_ALL void mesh_slicer::exec_items(size_type nrefine, Next next, bool ask_drops) {
  bgeot::geotrans_precomp_pool pool;
  size_type prev_nrefine = 0;
  bool prev_cut = true;
  bgeot::pconvex_ref built_cvr; // the reference convex of the node tables below
  const bgeot::basic_mesh *cvm = nullptr;
  std::vector<base_node> pts;
  std::vector<std::uint32_t> pts_bits;
  bgeot::pgeotrans_precomp pgp;
  std::vector<size_type> ptsid;
  // The point numbers of the simplexes of the structure listed last (of the face
  // listed_face, or the whole convex), one after the other: the convexes refined alike
  // share one.
  const bgeot::mesh_structure *listed = nullptr;
  size_type listed_face = 0;
  std::vector<size_type> cell_ids, cell_starts;
  base_matrix G;
  base_node bary;
  orientation_test orientation;
  slicer_action *const first = action.empty() || !ask_drops ? nullptr : action.front();
  while (next_kept(next, first)) {
    m.points_of_convex_matrix(cv, G);
    const bool revert = orientation.reverted(pgt, G, m.dim());
    if (cvr != built_cvr || nrefine != prev_nrefine || cv_is_cut || prev_cut) {
      if (cv_is_cut) {
        cut_mesh.sub_simplexes(cv, nrefine, tmp_mesh);
        cvm = &tmp_mesh;
      } else {
        cvm = bgeot::refined_simplex_mesh_for_convex(cvr, short_type(nrefine));
      }
      pts.clear();
      for (size_type i = 0; i < cvm->points().size(); ++i) pts.push_back(cvm->points()[i]);
      pgp = pool(pgt, bgeot::store_point_tab(pts));
      compute_face_bits(*cvr, pts, pts_bits);
      prev_nrefine = nrefine;
      built_cvr = cvr;
      listed = nullptr;
    } else if (pgp->transformation() != pgt) {
      pgp = pool(pgt, pgp->get_point_tab());
    }
    const bgeot::mesh_structure *cvms = cvm;
    if (face < 255 && cv_is_cut) {
      cut_mesh.faces_on_face(tmp_mesh, *cvr, short_type(face), tmp_mesh_struct);
      cvms = &tmp_mesh_struct;
    } else if (face < 255) {
      cvms = &bgeot::refined_simplex_mesh_for_convex_faces(cvr, short_type(nrefine))[face];
    }
    // The sub-meshes of a cut convex are remade in place for each.
    if (cvms != listed || face != listed_face || cv_is_cut) {
      cell_ids.clear();
      cell_starts.assign(1, 0);
      for (size_type ic : cvms->convex_index()) {
        const auto &ip = cvms->ind_points_of_convex(ic);
        cell_ids.insert(cell_ids.end(), ip.begin(), ip.end());
        cell_starts.push_back(size_type(cell_ids.size()));
      }
      listed = cvms;
      listed_face = face;
    }
    ptsid.assign(pts.size(), size_type(-1));
    const size_type ns = size_type(cell_starts.size() - 1);
    resize_simplexes(ns);
    // The nodes of the previous convex are overwritten in place, their storage reused.
    size_type nn = 0;
    for (size_type c = 0; c < ns; ++c) {
      slice_cell &s = simplexes[c];
      s.vertex_ids.assign(cell_ids.begin() + cell_starts[c], cell_ids.begin() + cell_starts[c + 1]);
      if (revert && s.vertex_ids.size() > 1) std::swap(s.vertex_ids[0], s.vertex_ids[1]);
      // Sub-elements of a cut convex share no node, and their reference points move 1 %
      // toward their centre so that each point is inside one sub-element.
      if (cv_is_cut) {
        bary = pts[s.vertex_ids[0]];
        for (size_type k = 1; k < s.vertex_ids.size(); ++k) bary += pts[s.vertex_ids[k]];
        bary *= 1.0 / double(s.vertex_ids.size());
      }
      for (size_type &id : s.vertex_ids) {
        if (cv_is_cut || ptsid[id] == size_type(-1)) {
          ptsid[id] = nn;
          if (nn == nodes.size()) append_node();
          slice_vertex &v = nodes[nn++];
          transform_into(*pgp, id, G, v.position);
          v.ref_position = cv_is_cut ? pts[id] + 0.01 * (bary - pts[id]) : pts[id];
          v.face_bits = pts_bits[id];
        }
        id = ptsid[id];
      }
    }
    resize_nodes(nn);
    apply_slicers();
    prev_cut = cv_is_cut;
  }
}

void mesh_slicer::exec(size_type nrefine, const mesh_region &cvlst) {
  cvlst.from_mesh(m);
  start_run();
  // Visits the whole convex first, then each of its faces.
  const mesh_region::map_type &items = cvlst.items();
  auto it = items.begin();
  size_type bit = 0; // the next bit of it's mask to look at
  exec_items(nrefine, [&it, &bit, &items](size_type &cv_, size_type &f) {
    for (; it != items.end(); ++it, bit = 0)
      for (; bit < 32; ++bit)
        if (it->second & (convex_face_mask(1) << bit)) {
          cv_ = it->first;
          f = bit == 0 ? whole_convex : bit - 1;
          ++bit;
          return true;
        }
    return false;
  }, true);
}

void mesh_slicer::exec(size_type nrefine) {
  start_run();
  // The convexes the first action keeps, when it names them in one pass: most of a large
  // mesh is then passed over a bit at a time.
  if (!action.empty() && action.front()->convexes_kept(*this, kept_)) {
    size_type k = 0;
    const size_type n = size_type(kept_.size());
    exec_items(nrefine, [this, &k, n](size_type &cv_, size_type &f) {
      while (k < n && !kept_[k]) ++k;
      if (k == n) return false;
      cv_ = k++;
      f = whole_convex;
      return true;
    }, false);
    return;
  }
  // The convex index walked as it is: a list of its convexes would be as large as the mesh.
  const dal::bit_vector &cvs = m.convex_index();
  dal::bit_vector::const_iterator it = cvs.begin(), end = cvs.end();
  exec_items(nrefine, [&it, &end](size_type &cv_, size_type &f) {
    if (it == end) return false;
    cv_ = *it;
    ++it;
    f = whole_convex;
    return true;
  }, true);
}

void mesh_slicer::exec(const stored_mesh_slice &sl) {
  if (&sl.linked_mesh() != &m) LAVO_THROW_ERROR("wrong mesh");
  for (size_type r = 0; r < sl.record_count(); ++r) {
    update_cv_data(sl.record_convex(r), size_type(-1));
    // The stored nodes may carry slice faces already: new ones take the next bits.
    fcnt = std::max<size_type>(fcnt, sl.record(r).face_count);
    const slice_span<const slice_vertex> v = sl.record_vertices(r);
    const slice_span<const slice_cell> c = sl.record_cells(r);
    nodes.assign(v.begin(), v.end());
    simplexes.assign(c.begin(), c.end());
    apply_slicers();
  }
}

void for_each_convex_with_points(
    const mesh &m, const std::vector<base_node> &pts,
    const std::function<void(size_type, const std::vector<base_node> &, const std::vector<size_type> &)> &f) {
  bgeot::geotrans_inv gti(1e-11);
  gti.add_points(pts);
  std::vector<base_node> ref;
  std::vector<size_type> ids;
  for (size_type ic : m.convex_index()) {
    const size_type n = gti.points_in_convex(m.points_of_convex(ic), m.trans_of_convex(ic), ref, ids);
    if (n == 0) continue;
    ref.resize(n);
    ids.resize(n);
    f(ic, ref, ids);
  }
}

void mesh_slicer::exec(const std::vector<base_node> &pts) {
  for_each_convex_with_points(m, pts, [&](size_type ic, const std::vector<base_node> &ref,
                                          const std::vector<size_type> &ids) {
    update_cv_data(ic, size_type(-1));
    nodes.clear();
    simplexes.clear();
    for (size_type k = 0; k < ids.size(); ++k) {
      nodes.emplace_back(pts[ids[k]], ref[k], 0);
      slice_cell s;
      s.vertex_ids.push_back(size_type(nodes.size() - 1));
      simplexes.push_back(s);
    }
    apply_slicers();
  });
}

// ------------------------------------------------------------------ volume slicers

const double slicer_volume_eps = double(float(1e-13));

void slicer_volume::test_point(const base_node &, bool &in, bool &bound) const { in = bound = true; }

void slicer_volume::prepare(size_type, const std::vector<slice_vertex> &nodes, const dal::bit_vector &nodes_index) {
  pt_in.reset(size_type(nodes.size()));
  pt_bin.reset(size_type(nodes.size()));
  for_each_member(nodes_index, size_type(nodes.size()), [&](size_type i) {
    bool in, bound;
    test_point(nodes[i].position, in, bound);
    if (bound) pt_bin.add(i);
    if (bound || (orient <= 0 && in) || (orient > 0 && !in)) pt_in.add(i);
  });
}

VM_SLICER_INLINE_ALL void slicer_volume::exec(mesh_slicer &ms) {
  if (ms.splx_in.card() == 0) return;
  prepare(ms.cv, ms.nodes, ms.nodes_index);
  // A cut removes only the simplex it cuts and appends its pieces past the end, so the
  // simplexes present on entry can be visited in place.
  const size_type n0 = size_type(ms.simplexes.size());
  for (size_type is = 0; is < n0; ++is) {
    if (!ms.splx_in.is_in(is)) continue;
    const cell_vertex_ids &ids = ms.simplexes[is].vertex_ids;
    const size_type nb = size_type(ids.size());
    if (nb > 32) LAVO_THROW_ERROR("a simplex of more than 32 nodes");
    std::uint32_t spin = 0, spbin = 0;
    size_type cnt = 0;
    for (size_type i = 0; i < nb; ++i) {
      if (pt_in.is_in(ids[i])) {
        ++cnt;
        spin |= std::uint32_t(1) << i;
      }
      if (pt_bin.is_in(ids[i])) spbin |= std::uint32_t(1) << i;
    }
    if (cnt == 0) {
      if (orient != VOLSPLIT) ms.splx_in.sup(is);
    } else if (cnt < nb || orient == VOLBOUND) {
      // The pieces are appended to ms.simplexes: the cut works on a copy of the simplex.
      work_.vertex_ids.assign(ids.begin(), ids.end());
      ms.sup_simplex(is);
      split_simplex(ms, size_type(ms.simplexes.size()), spin, spbin, work_, 0);
    }
  }
  if (pt_bin.card()) {
    if (ms.fcnt >= 32)
      LAVO_THROW_ERROR("too much {faces}/{slices faces} in the convex " << ms.cv << " (nbfaces=" << ms.fcnt << ")");
    pt_bin.for_each([&](size_type i) { ms.nodes[i].face_bits |= std::uint32_t(1) << ms.fcnt; });
    ++ms.fcnt;
  }
  ms.update_nodes_index();
}

// s is changed during the recursion and restored before returning.
VM_SLICER_INLINE_ALL void slicer_volume::split_simplex(mesh_slicer &ms, size_type sstart, std::uint32_t spin,
                                                       std::uint32_t spbin, slice_cell &s, int level) {
  if (level >= 100) LAVO_THROW_ERROR("level < 100");
  const size_type nb = size_type(s.vertex_ids.size());
  for (size_type i0 = 0; i0 + 1 < nb; ++i0)
    for (size_type i1 = i0 + 1; i1 < nb; ++i1) {
      const std::uint32_t b0 = std::uint32_t(1) << i0, b1 = std::uint32_t(1) << i1;
      if ((spbin & b0) || (spbin & b1)) continue;
      if (bool(spin & b0) == bool(spin & b1)) continue;
      const size_type iA = s.vertex_ids[i0], iB = s.vertex_ids[i1];
      const double t = edge_intersect(iA, iB, ms.nodes);
      if (!(t >= 1e-8 && t <= 0.99999999)) continue;
      const size_type k = ms.node_between(iA, iB, t);
      pt_bin.add(k);
      pt_in.add(k);
      s.vertex_ids[i0] = k;
      split_simplex(ms, sstart, spin | b0, spbin | b0, s, level + 1);
      s.vertex_ids[i0] = iA;
      s.vertex_ids[i1] = k;
      split_simplex(ms, sstart, spin | b1, spbin | b1, s, level + 1);
      s.vertex_ids[i1] = iB;
      return;
    }
  const std::uint32_t all = nb >= 32 ? ~std::uint32_t(0) : ((std::uint32_t(1) << nb) - 1);
  const bool kept = ((spin & all) == all && orient != VOLBOUND) || orient == VOLSPLIT;
  ms.add_simplex(s, kept);
  // The inner piece alone: each piece of the cut once. A point has no boundary piece.
  if (orient == VOLBOUND && (spin & all) == all && nb > 1) {
    for (size_type i = 0; i < nb; ++i) {
      const std::uint32_t others = all & ~(std::uint32_t(1) << i);
      if ((spbin & others) != others) continue;
      slice_cell &f = face_;
      f.vertex_ids.clear();
      for (size_type j = 0; j < nb; ++j)
        if (j != i) f.vertex_ids.push_back(s.vertex_ids[j]);
      // A few numbers: sorted by insertion.
      for (size_type *b = f.vertex_ids.begin(), *p = b + 1; p < f.vertex_ids.end(); ++p)
        for (size_type *q = p; q > b && q[-1] > *q; --q) std::swap(q[-1], *q);
      bool found = false;
      for (size_type j = sstart; j < ms.simplexes.size() && !found; ++j)
        found = ms.simplexes[j].vertex_ids == f.vertex_ids;
      if (!found) ms.add_simplex(f, true);
    }
  }
}

namespace {
double solve_quadratic_near_half(double a, double b, double c) {
  const double disc = b * b - 4 * a * c;
  if (disc < 0) return 1 / slicer_volume_eps;
  const double r1 = (-b - std::sqrt(disc)) / (2 * a), r2 = (std::sqrt(disc) - b) / (2 * a);
  return std::abs(r2 - 0.5) > std::abs(r1 - 0.5) ? r1 : r2;
}

// The point extended to 3 coordinates when it has 2.
base_node to3d(const base_node &p) {
  if (p.size() != 2) return p;
  return base_node(p[0], p[1], 0.0);
}
} // namespace

slicer_half_space::slicer_half_space(const base_node &x0_, const base_node &n_, int orient_)
    : slicer_volume(orient_), x0(x0_), n(n_) {
  const double nn = bgeot::vect_norm2(n);
  if (!(nn > 0)) LAVO_THROW_ERROR("the normal of a slicing plane cannot be zero");
  n /= nn;
}

namespace {
// d . (p - c) over N coordinates, without a temporary point.
double plane_distance(const double *d, const double *c, const double *p, size_type N) {
  double s = 0;
  for (size_type k = 0; k < N; ++k) s += d[k] * (p[k] - c[k]);
  return s;
}
} // namespace

double slicer_half_space::signed_distance(const base_node &P) const {
  const size_type N = n.size();
  if (P.size() != N) LAVO_THROW_ERROR("dimensions mismatch");
  return plane_distance(n.base(), x0.base(), P.base(), N);
}

void slicer_half_space::compute_sides(const mesh &m) {
  const size_type N = n.size();
  const double *nd = n.base(), *c = x0.base();
  const dal::bit_vector &pts = m.points().index();
  // One margin for all: twice the boundary tolerance (|s| <= sqrt(eps)), plus the rounding
  // of the nodes' positions and distances for the largest coordinate met (of the mesh's
  // points and x0), at least that of any convex: the refined nodes of a convex whose
  // vertices all lie beyond it stay beyond the tolerance.
  const size_type n_pts = pts.card() ? pts.last_true() + 1 : 0;
  double scale = 0;
  for (size_type k = 0; k < N; ++k) scale = std::max(scale, std::abs(c[k]));
  for (size_type i = 0; i < n_pts; ++i) // a test per index costs less than the set's iterator
    if (pts.is_in(i)) {
      const double *p = m.points()[i].base();
      for (size_type k = 0; k < N; ++k) scale = std::max(scale, std::abs(p[k]));
    }
  const double margin = 2 * std::sqrt(slicer_volume_eps) + 16 * double(N) * DBL_EPSILON * scale;
  sides_.assign(n_pts, 0);
  for (size_type i = 0; i < n_pts; ++i)
    if (pts.is_in(i)) {
      const double s = plane_distance(nd, c, m.points()[i].base(), N);
      sides_[i] = s > margin ? 1 : (s < -margin ? -1 : 0);
    }
}

inline void slicer_half_space::follow_run(const mesh_slicer &ms) {
  // What is derived from the run's mesh holds while the run number stays the same.
  if (ms.run_number() == 0 || run_ != ms.run_number()) {
    run_ = ms.run_number();
    simplex_pgt_.reset();
    sides_ready_ = false;
  }
}

inline bool slicer_half_space::simplex_of_degree_one(const pgeometric_trans &p, const mesh &m) {
  if (p != simplex_pgt_) {
    const bgeot::pconvex_ref cvr = p->convex_ref();
    const size_type d = cvr->structure()->dim();
    simplex_pgt_ = p;
    linear_simplex_ = p->is_linear() && m.dim() == n.size() && p->nb_points() == d + 1 &&
                      cvr->structure()->nb_points() == d + 1;
  }
  return linear_simplex_;
}

inline bool slicer_half_space::drops_by_sides(const mesh &m, size_type cv) {
  // The sides of the points once per run: a convex costs a few byte reads, not the
  // distances of its vertices.
  if (!sides_ready_) {
    compute_sides(m);
    sides_ready_ = true;
  }
  int above = 1, below = 1;
  for (size_type i : m.ind_points_of_convex(cv)) {
    const signed char side = sides_[i];
    above &= side > 0;
    below &= side < 0;
  }
  return drops_one_side(above, below);
}

VM_SLICER_INLINE_ALL bool slicer_half_space::drops_convex(const mesh_slicer &ms) {
  if (orient == VOLSPLIT) return false;
  follow_run(ms);
  return simplex_of_degree_one(ms.pgt, ms.m) && drops_by_sides(ms.m, ms.cv);
}

VM_SLICER_INLINE_ALL bool slicer_half_space::convexes_kept(const mesh_slicer &ms, std::vector<bool> &kept) {
  if (orient == VOLSPLIT) return false;
  follow_run(ms);
  const mesh &m = ms.m;
  const dal::bit_vector &cvs = m.convex_index();
  kept.assign(cvs.card() ? cvs.last_true() + 1 : 0, false);
  // A mesh of one transformation (the toolbox's structured meshes) has it decided once.
  const bool one = m.nb_distinct_transformations() == 1;
  const bool linear = one && cvs.card() && simplex_of_degree_one(m.trans_ref_of_convex(cvs.first_true()), m);
  for (size_type cv : cvs) {
    // A convex without a transformation is left to the run, which reports it.
    const pgeometric_trans *p = one ? nullptr : &m.trans_ref_of_convex(cv);
    const bool decided = one ? linear : (*p && simplex_of_degree_one(*p, m));
    kept[cv] = !(decided && drops_by_sides(m, cv));
  }
  return true;
}

void slicer_half_space::test_point(const base_node &P, bool &in, bool &bound) const {
  const double s = signed_distance(P);
  in = (s <= 0);
  bound = (s * s <= slicer_volume_eps);
}

// test_point for every node of the working set, whose distances edge_intersect then reads.
VM_SLICER_INLINE_ALL void slicer_half_space::prepare(size_type, const std::vector<slice_vertex> &nodes,
                                                     const dal::bit_vector &nodes_index) {
  const size_type nn = size_type(nodes.size()), N = size_type(n.size());
  pt_in.reset(nn);
  pt_bin.reset(nn);
  distances_.assign(nn, std::numeric_limits<double>::quiet_NaN()); // NaN: not worked out
  const double *d = n.base(), *c = x0.base();
  for (size_type i = 0; i < nn; ++i) {
    if (!nodes_index.is_in(i)) continue;
    const base_node &P = nodes[i].position;
    if (P.size() != N) LAVO_THROW_ERROR("dimensions mismatch");
    const double s = distances_[i] = plane_distance(d, c, P.base(), N);
    const bool in = s <= 0, bound = s * s <= slicer_volume_eps;
    if (bound) pt_bin.add(i);
    if (bound || (orient <= 0 && in) || (orient > 0 && !in)) pt_in.add(i);
  }
}

VM_SLICER_INLINE_ALL double slicer_half_space::edge_intersect(size_type iA, size_type iB,
                                                              const std::vector<slice_vertex> &nodes) const {
  const base_node &A = nodes[iA].position, &B = nodes[iB].position;
  const size_type N = A.size();
  if (B.size() != N || N != n.size()) LAVO_THROW_ERROR("dimensions mismatch");
  const double *a = A.base(), *b = B.base(), *d = n.base();
  double den = 0;
  for (size_type k = 0; k < N; ++k) den += d[k] * (a[k] - b[k]);
  if (std::abs(den) < slicer_volume_eps) return 1 / slicer_volume_eps;
  // A node prepare tested has its distance; the nodes made by the cut lie on the plane and
  // are never cut again.
  double sA = iA < distances_.size() ? distances_[iA] : std::numeric_limits<double>::quiet_NaN();
  if (std::isnan(sA)) sA = plane_distance(d, x0.base(), a, N);
  return sA / den;
}

void slicer_sphere::test_point(const base_node &P, bool &in, bool &bound) const {
  const double q = bgeot::vect_dist2_sqr(P, x0);
  bound = (R * 0.9999999999999 * R <= q && q <= R * 1.0000000000001 * R);
  in = (q <= R * R);
}

double slicer_sphere::edge_intersect(size_type iA, size_type iB, const std::vector<slice_vertex> &nodes) const {
  const base_node &A = nodes[iA].position, &B = nodes[iB].position;
  const base_node D = B - A;
  const double a = bgeot::vect_norm2_sqr(D);
  if (a < slicer_volume_eps) return pt_bin.is_in(iA) ? 0 : 1 / slicer_volume_eps;
  const base_node Ax = A - x0;
  const double b = 2 * bgeot::dot_product(D, Ax), c = bgeot::vect_norm2_sqr(Ax) - R * R;
  return solve_quadratic_near_half(a, b, c);
}

slicer_cylinder::slicer_cylinder(const base_node &x0_, const base_node &x1, double R_, int orient_)
    : slicer_volume(orient_), x0(x0_), d(x1 - x0_), R(R_) {
  const double nd = bgeot::vect_norm2(d);
  if (!(nd > 0)) LAVO_THROW_ERROR("the axis of a slicing cylinder cannot be zero");
  d /= nd;
}

void slicer_cylinder::test_point(const base_node &P, bool &in, bool &bound) const {
  const base_node v = to3d(P) - x0;
  if (v.size() != d.size()) LAVO_THROW_ERROR("dimensions mismatch");
  const double vd = bgeot::dot_product(v, d), q = bgeot::vect_norm2_sqr(v) - vd * vd;
  bound = std::abs(q - R * R) < slicer_volume_eps;
  in = q < R * R;
}

double slicer_cylinder::edge_intersect(size_type iA, size_type iB, const std::vector<slice_vertex> &nodes) const {
  base_node F0 = to3d(nodes[iA].position);
  const base_node F1 = to3d(nodes[iB].position - nodes[iA].position);
  if (F0.size() != x0.size()) LAVO_THROW_ERROR("dimensions mismatch");
  F0 -= x0;
  const double F1d = bgeot::dot_product(F1, d), F0d = bgeot::dot_product(F0, d);
  const double a = bgeot::vect_norm2_sqr(F1) - F1d * F1d;
  if (a < slicer_volume_eps) return pt_bin.is_in(iA) ? 0 : 1 / slicer_volume_eps;
  const double b = 2 * (bgeot::dot_product(F1, F0) - F1d * F0d);
  const double c = bgeot::vect_norm2_sqr(F0) - F0d * F0d - R * R;
  return solve_quadratic_near_half(a, b, c);
}

// The element precomputations on the node tables met so far. Convexes refined alike
// share their table (up to the node order, which flips with the orientation), so a few
// entries spare a registry look-up and a precomputation per convex.
struct slicer_isovalues::cache {
  static constexpr size_type max_entries = 8;
  struct entry {
    pfem pf;
    std::vector<base_node> refs;
    pfem_precomp pfp;
  };
  std::vector<entry> entries;
  fem_precomp_collection pool;
  std::vector<double> coeff, value = std::vector<double>(1);
  base_matrix G;
  base_tensor t;
  // What drops_convex reads of the field's space during the run numbered run (the space
  // does not change during a run): its convexes, its dofs and elements; the last element
  // asked about and whether its values are bounded by its coefficients.
  std::uint64_t run = 0;
  const dal::bit_vector *index = nullptr;
  std::optional<convex_dofs_reader> dofs;
  pfem bounded_pf;
  bool bounded = false;
  bool uniformly_bounded = false; // every convex's element so bounded
  // The field's coefficients by unreduced dof, when the field is a plain coefficient
  // vector (null otherwise: its local_coefficients answers).
  const std::vector<double> *coefficients = nullptr;

  pfem_precomp get(const pfem &pf, const std::vector<slice_vertex> &nodes) {
    for (const entry &e : entries)
      if (e.pf == pf && same_refs(e.refs, nodes)) return e.pfp;
    if (entries.size() == max_entries) {
      entries.clear();
      pool.clear();
    }
    entry e;
    e.pf = pf;
    e.refs.reserve(nodes.size());
    for (const slice_vertex &v : nodes) e.refs.push_back(v.ref_position);
    e.pfp = pool(pf, bgeot::store_point_tab(e.refs));
    entries.push_back(std::move(e));
    return entries.back().pfp;
  }

  static bool same_refs(const std::vector<base_node> &refs, const std::vector<slice_vertex> &nodes) {
    if (refs.size() != nodes.size()) return false;
    for (size_type i = 0; i < refs.size(); ++i)
      if (!(refs[i] == nodes[i].ref_position)) return false;
    return true;
  }
};

slicer_isovalues::slicer_isovalues(const mesh_slice_cv_dof_data_base &mfU_, double val_, int orient_)
    : slicer_volume(orient_), val(val_), c_(new cache) {
  if (mfU_.components() != 1) LAVO_THROW_ERROR("can't compute isovalues of a vector field !");
  mfU.reset(mfU_.duplicate());
  val_scaling = mfU->max_abs_value();
  if (typeid(*mfU) == typeid(mesh_slice_cv_dof_data))
    c_->coefficients = &static_cast<const mesh_slice_cv_dof_data &>(*mfU).coefficients();
}
slicer_isovalues::~slicer_isovalues() = default;

void slicer_isovalues::exec(mesh_slicer &ms) {
  if (&mfU->mf().linked_mesh() != &ms.m) LAVO_THROW_ERROR("the isovalue field is not defined on the sliced mesh");
  slicer_volume::exec(ms);
}

namespace {
// Whether every value of pf on its convex lies between the least and the greatest of its
// coefficients: so for a degree-one Lagrange element on a simplex with its dofs at the
// vertices, whose base functions are the barycentric coordinates. Higher degrees may
// overshoot their nodal values between nodes.
bool values_between_coefficients(const pfem &pf, size_type cv) {
  if (!pf->is_lagrange() || !pf->is_polynomial() || !pf->is_equivalent() || pf->is_real_element_only() ||
      pf->target_dim() != 1 || pf->estimated_degree() != 1 || pf->component_transform() != NO_COMPONENT_TRANSFORM)
    return false;
  const bgeot::pconvex_ref cvr = pf->reference_convex(cv);
  const size_type d = cvr->structure()->dim();
  if (cvr->structure()->nb_faces() != d + 1 || pf->nb_dof(cv) != d + 1 || pf->nb_base_functions(cv) != d + 1)
    return false;
  for (size_type i = 0; i <= d; ++i) { // a vertex lies on d faces
    size_type on = 0;
    for (short_type f = 0; f <= d; ++f)
      if (std::abs(cvr->is_in_face(f, pf->dof_node(cv, i))) < 1e-10) ++on;
    if (on < d) return false;
  }
  return true;
}
} // namespace

inline void slicer_isovalues::follow_run(const mesh_slicer &ms) {
  // The space's tables are read once per run: the space does not change during one.
  cache &c = *c_;
  if (ms.run_number() == 0 || c.run != ms.run_number()) {
    const mesh_fem &mf = mfU->mf();
    c.run = ms.run_number();
    c.index = &mf.convex_index();
    c.dofs.emplace(mf);
    c.bounded_pf.reset();
    // One element throughout, answering alike on every convex: asked about once.
    const virtual_fem *uniform = c.dofs->uniform_element();
    c.uniformly_bounded = uniform && values_between_coefficients(pfem(uniform), c.index->first_true());
  }
}

inline bool slicer_isovalues::drops(size_type cv) {
  cache &c = *c_;
  if (!c.index->is_in(cv)) return true; // no field: every node is outside
  if (!c.uniformly_bounded) {
    const virtual_fem *pf = c.dofs->element(cv);
    if (pf != c.bounded_pf.get()) {
      c.bounded_pf = pfem(pf);
      c.bounded = values_between_coefficients(c.bounded_pf, cv);
    }
    if (!c.bounded) return false;
  }
  double lo = 0, hi = 0;
  if (c.coefficients) {
    const dof_span d = (*c.dofs)(cv);
    if (d.empty()) return false;
    const std::vector<double> &U = *c.coefficients;
    lo = hi = U[d[0]];
    for (size_type k = 1; k < d.size(); ++k) {
      lo = std::min(lo, U[d[k]]);
      hi = std::max(hi, U[d[k]]);
    }
  } else {
    std::vector<double> &coeff = c.coeff;
    mfU->local_coefficients(cv, coeff);
    if (coeff.empty()) return false;
    lo = hi = coeff[0];
    for (double v : coeff) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // Twice the boundary tolerance: the values at the refined nodes, combinations of the
  // coefficients, stay beyond it after rounding.
  const double margin = 2 * slicer_volume_eps * val_scaling;
  return drops_one_side(lo - val > margin, val - hi > margin);
}

VM_SLICER_INLINE_ALL bool slicer_isovalues::drops_convex(const mesh_slicer &ms) {
  if (orient == VOLSPLIT || &mfU->mf().linked_mesh() != &ms.m) return false; // exec reports another mesh
  follow_run(ms);
  return drops(ms.cv);
}

VM_SLICER_INLINE_ALL bool slicer_isovalues::convexes_kept(const mesh_slicer &ms, std::vector<bool> &kept) {
  if (orient == VOLSPLIT || &mfU->mf().linked_mesh() != &ms.m) return false;
  follow_run(ms);
  const dal::bit_vector &cvs = ms.m.convex_index();
  kept.assign(cvs.card() ? cvs.last_true() + 1 : 0, false);
  for (size_type cv : cvs) kept[cv] = !drops(cv);
  return true;
}

void slicer_isovalues::prepare(size_type cv, const std::vector<slice_vertex> &nodes,
                               const dal::bit_vector &nodes_index) {
  pt_in.reset(size_type(nodes.size()));
  pt_bin.reset(size_type(nodes.size()));
  Uval.assign(nodes.size(), 0.0);
  const mesh_fem &mf = mfU->mf();
  if (!mf.convex_index().is_in(cv)) return;
  const pfem pf = mf.element_of_convex(cv);
  const mesh &m = mf.linked_mesh();
  base_matrix &G = c_->G;
  if (needs_G(pf))
    m.points_of_convex_matrix(cv, G);
  else
    G = base_matrix();
  const pfem_precomp pfp = c_->get(pf, nodes);
  std::vector<double> &coeff = c_->coeff, &v = c_->value;
  mfU->local_coefficients(cv, coeff);
  element_eval_context ctx(m.trans_of_convex(cv), pfp, 0, G, cv);
  base_tensor &t = c_->t;
  for_each_member(nodes_index, size_type(nodes.size()), [&](size_type i) {
    ctx.set_ii(i);
    // The scalar field's value, as interpolate_value gives it, without its temporaries.
    pf->real_element_base_value(ctx, t);
    if (t.size() == coeff.size()) {
      v[0] = 0;
      for (size_type j = 0; j < coeff.size(); ++j) v[0] += t[j] * coeff[j];
    } else {
      pf->interpolate_value(ctx, coeff, v, 1);
    }
    const double U = Uval[i] = v[0];
    const bool bound = std::abs(U - val) < slicer_volume_eps * val_scaling;
    bool in = U - val < 0;
    if (orient > 0) in = !in;
    if (bound) pt_bin.add(i);
    if (in || bound) pt_in.add(i);
  });
}

double slicer_isovalues::edge_intersect(size_type iA, size_type iB, const std::vector<slice_vertex> &) const {
  if (!(iA < Uval.size() && iB < Uval.size())) LAVO_THROW_ERROR("iA < Uval.size() && iB < Uval.size()");
  const double UA = Uval[iA], UB = Uval[iB];
  if ((UA < val && val < UB) || (UB < val && val < UA)) return (val - UA) / (UB - UA);
  return 1 / slicer_volume_eps;
}

// ------------------------------------------------------------------ other actions

slicer_boundary::slicer_boundary(const mesh &m, slicer_action *A_, const mesh_region &fbound) : A(A_) {
  build_from(m, fbound);
}

void slicer_boundary::build_from(const mesh &m, const mesh_region &fbound) {
  if (m.nb_convex() == 0) return;
  convex_faces.assign(m.convex_index().last_true() + 1, 0);
  fbound.from_mesh(m);
  for (const auto &it : fbound.items()) {
    if (it.first >= convex_faces.size()) continue;
    if (it.second & 1) convex_faces[it.first] = ~std::uint32_t(0);
    for (size_type f = 0; f < 31; ++f)
      if (it.second & (convex_face_mask(1) << (f + 1))) convex_faces[it.first] |= std::uint32_t(1) << f;
  }
  for (size_type cv : m.convex_index())
    for (size_type f = m.structure_of_convex(cv)->nb_faces(); f < 32; ++f) convex_faces[cv] |= std::uint32_t(1) << f;
}

void slicer_boundary::exec(mesh_slicer &ms) {
  if (A) A->exec(ms);
  if (ms.splx_in.card() == 0) return;
  const std::uint32_t fmask = ms.cv < convex_faces.size() ? convex_faces[ms.cv] : 0;
  if (fmask == 0) {
    ms.splx_in.clear();
    return;
  }
  const size_type N = ms.nodes.empty() ? 0 : ms.nodes[0].position.size();
  auto shared = [&](std::initializer_list<size_type> ids) {
    std::uint32_t b = fmask;
    for (size_type i : ids) b &= ms.nodes[i].face_bits;
    return b != 0;
  };
  const dal::bit_vector in_copy = ms.splx_in;
  for (size_type is : in_copy) {
    const cell_vertex_ids v = ms.simplexes[is].vertex_ids;
    const size_type d = size_type(v.size()) - 1;
    if (d < N) {
      std::uint32_t b = fmask;
      for (size_type i : v) b &= ms.nodes[i].face_bits;
      if (!b) ms.splx_in.sup(is);
    } else if (d == 2) {
      ms.sup_simplex(is);
      for (const auto &e : tri_edges)
        if (shared({v[e[0]], v[e[1]]})) {
          slice_cell s;
          s.vertex_ids = {v[e[0]], v[e[1]]};
          ms.add_simplex(s, true);
        }
    } else if (d == 3) {
      ms.sup_simplex(is);
      for (const auto &f : tetra_faces)
        if (shared({v[f[0]], v[f[1]], v[f[2]]})) {
          slice_cell s;
          s.vertex_ids = {v[f[0]], v[f[1]], v[f[2]]};
          ms.add_simplex(s, true);
        }
    }
  }
  ms.update_nodes_index();
}

struct slicer_apply_deformation::cache {
  pfem pf;
  fem_precomp_collection pool;
  std::vector<base_node> ref_pts;
};

slicer_apply_deformation::slicer_apply_deformation(const mesh_slice_cv_dof_data_base &defdata_)
    : defdata(defdata_), c_(new cache) {
  const mesh_fem &mf = defdata.mf();
  if (defdata.components() != mf.linked_mesh().dim())
    LAVO_THROW_ERROR("wrong Q(=" << int(defdata.components())
                                 << ") dimension for slice deformation: should be equal to the mesh dimension which is "
                                 << int(mf.linked_mesh().dim()));
}
slicer_apply_deformation::~slicer_apply_deformation() = default;

void slicer_apply_deformation::exec(mesh_slicer &ms) {
  const mesh_fem &mf = defdata.mf();
  if (!mf.convex_index().is_in(ms.cv)) return; // no deformation where the field has no element
  const pfem pf = mf.element_of_convex(ms.cv);
  if (!(ms.cvr == ms.prev_cvr && pf == c_->pf)) c_->pf = pf;
  base_matrix G;
  if (needs_G(pf)) mf.linked_mesh().points_of_convex_matrix(ms.cv, G);
  std::vector<base_node> ref2;
  for (size_type i : ms.nodes_index) ref2.push_back(ms.nodes[i].ref_position);
  bool same = ref2.size() == c_->ref_pts.size();
  for (size_type k = 0; same && k < ref2.size(); ++k) same = bgeot::vect_dist2_sqr(ref2[k], c_->ref_pts[k]) <= 1e-20;
  if (!same) {
    c_->ref_pts.swap(ref2);
    c_->pool.clear();
  }
  if (c_->ref_pts.empty()) return;
  const pfem_precomp pfp = c_->pool(pf, bgeot::store_point_tab(c_->ref_pts));
  std::vector<double> coeff;
  defdata.local_coefficients(ms.cv, coeff);
  element_eval_context ctx(ms.pgt, pfp, 0, G, ms.cv);
  const dim_type Q = defdata.components();
  std::vector<double> v(Q);
  size_type k = 0;
  for (size_type i : ms.nodes_index) {
    base_node &p = ms.nodes[i].position;
    p.resize(Q);
    ctx.set_ii(k++);
    pf->interpolate_value(ctx, coeff, v, Q);
    for (size_type q = 0; q < Q; ++q) p[q] += v[q];
  }
}

void slicer_union::exec(mesh_slicer &ms) {
  const dal::bit_vector S0 = ms.splx_in;
  const size_type c0 = size_type(ms.simplexes.size());
  const size_type f0 = ms.fcnt;
  A->exec(ms);
  const dal::bit_vector SA = ms.splx_in;
  const size_type f1 = ms.fcnt;
  dal::bit_vector SB = S0;
  for (size_type i = c0; i < ms.simplexes.size(); ++i) SB.add(i);
  SB -= SA;
  for (size_type i : dal::bit_vector(SB))
    if (!ms.simplex_index.is_in(i)) SB.sup(i);
  ms.splx_in = SB;
  B->exec(ms);
  SB = ms.splx_in;
  ms.splx_in |= SA;
  for (size_type f = f0; f < f1; ++f)
    for (size_type is : SB) {
      const cell_vertex_ids &v = ms.simplexes[is].vertex_ids;
      for (size_type j = 0; j < v.size(); ++j) {
        bool all = true;
        for (size_type k = 0; k < v.size() && all; ++k)
          if (k != j) all = (ms.nodes[v[k]].face_bits >> f) & 1;
        if (all)
          for (size_type k = 0; k < v.size(); ++k)
            if (k != j) ms.nodes[v[k]].face_bits &= ~(std::uint32_t(1) << f);
      }
    }
  ms.update_nodes_index();
}

void slicer_complementary::exec(mesh_slicer &ms) {
  const dal::bit_vector S0 = ms.splx_in;
  const size_type c0 = size_type(ms.simplexes.size());
  A->exec(ms);
  const dal::bit_vector SA = ms.splx_in;
  dal::bit_vector cand = S0;
  for (size_type i = c0; i < ms.simplexes.size(); ++i) cand.add(i);
  cand &= ms.simplex_index;
  ms.splx_in = S0;
  ms.splx_in &= ms.simplex_index;
  for (size_type i : cand) {
    if (SA.is_in(i))
      ms.splx_in.sup(i);
    else
      ms.splx_in.add(i);
  }
}

void slicer_explode::exec(mesh_slicer &ms) {
  if (ms.nodes_index.card() == 0) return;
  std::vector<base_node> P;
  if (ms.face < 255) {
    for (size_type ip : ms.m.ind_points_of_face_of_convex(ms.cv, short_type(ms.face))) P.push_back(ms.m.points()[ip]);
  } else {
    P = ms.m.points_of_convex(ms.cv);
  }
  base_node G(P[0].size());
  G.fill(0);
  for (const base_node &p : P) G += p;
  G /= double(P.size());
  for (size_type i : ms.nodes_index) {
    base_node &p = ms.nodes[i].position;
    p = G + (p - G) * coef;
  }
  const dal::bit_vector in_copy = ms.splx_in;
  for (size_type is : in_copy) {
    const cell_vertex_ids v = ms.simplexes[is].vertex_ids;
    if (v.size() != 4) continue;
    ms.sup_simplex(is);
    for (const auto &f : tetra_faces)
      if (ms.nodes[v[f[0]]].face_bits & ms.nodes[v[f[1]]].face_bits & ms.nodes[v[f[2]]].face_bits) {
        slice_cell s;
        s.vertex_ids = {v[f[0]], v[f[1]], v[f[2]]};
        ms.add_simplex(s, true);
      }
  }
}

// The measure of a d-simplex in any number of coordinates: sqrt(det(A^T A)) / d!, with
// the edge vectors from node 0 as the columns of A; a point counts 1.
void slicer_compute_area::exec(mesh_slicer &ms) {
  for (size_type is : ms.splx_in) {
    const cell_vertex_ids &v = ms.simplexes[is].vertex_ids;
    const size_type d = size_type(v.size()) - 1;
    if (d == 0) {
      area_ += 1;
      continue;
    }
    const base_node &p0 = ms.nodes[v[0]].position;
    const size_type N = p0.size();
    base_matrix A(N, d), AtA;
    for (size_type j = 0; j < d; ++j) {
      const base_node &pj = ms.nodes[v[j + 1]].position;
      for (size_type k = 0; k < N; ++k) A(k, j) = pj[k] - p0[k];
    }
    bgeot::small_mult_At_B(A, A, AtA);
    double fact = 1;
    for (size_type k = 2; k <= d; ++k) fact *= double(k);
    area_ += std::sqrt(std::max(0.0, bgeot::small_determinant(AtA))) / fact;
  }
}

void slicer_build_edges_mesh::exec(mesh_slicer &ms) {
  for (size_type is : ms.splx_in) {
    const cell_vertex_ids &v = ms.simplexes[is].vertex_ids;
    for (size_type i = 0; i < v.size(); ++i)
      for (size_type j = i + 1; j < v.size(); ++j) {
        const std::uint32_t F = ms.nodes[v[i]].face_bits & ms.nodes[v[j]].face_bits;
        if (int(popcount32(F)) < int(ms.cv_dim) - 1) continue;
        const size_type a = edges_m.add_point(ms.nodes[v[i]].position);
        const size_type b = edges_m.add_point(ms.nodes[v[j]].position);
        const size_type e = edges_m.add_segment(a, b);
        if (pslice_edges && (F >> ms.cv_nbfaces)) pslice_edges->add(e);
      }
  }
}

slicer_mesh_with_mesh::slicer_mesh_with_mesh(const mesh &slm_) : slm(slm_), tree(new bgeot::rtree) {
  base_node lo, hi;
  for (size_type cv : slm.convex_index()) {
    bgeot::convex_bounding_box(slm.points_of_convex(cv), slm.trans_of_convex(cv), lo, hi);
    tree->add_box(lo, hi, cv);
  }
}
slicer_mesh_with_mesh::~slicer_mesh_with_mesh() = default;

void slicer_mesh_with_mesh::exec(mesh_slicer &ms) {
  if (ms.nodes.empty()) {
    ms.splx_in.clear();
    return;
  }
  base_node lo = ms.nodes[0].position, hi = lo;
  for (const slice_vertex &n : ms.nodes)
    for (size_type k = 0; k < lo.size() && k < n.position.size(); ++k) {
      lo[k] = std::min(lo[k], n.position[k]);
      hi[k] = std::max(hi[k], n.position[k]);
    }
  std::vector<size_type> cand;
  tree->find_intersecting_boxes(lo, hi, cand);
  const dal::bit_vector in0 = ms.splx_in, idx0 = ms.simplex_index, nidx0 = ms.nodes_index;
  const size_type c0 = size_type(ms.simplexes.size());
  std::vector<slice_cell> final_list = ms.simplexes;
  for (size_type k : cand) {
    const size_type fcnt0 = ms.fcnt;
    ms.simplexes.resize(c0);
    ms.splx_in = in0;
    ms.simplex_index = idx0;
    ms.nodes_index = nidx0;
    const auto cs = slm.structure_of_convex(k);
    const std::vector<base_node> kp = slm.points_of_convex(k);
    base_node g(kp[0].size());
    g.fill(0);
    for (const base_node &p : kp) g += p;
    g /= double(kp.size());
    for (short_type f = 0; f < cs->nb_faces(); ++f) {
      const auto fp = slm.ind_points_of_face_of_convex(k, f);
      base_node x0, n;
      if (cs->dim() == 3 && slm.dim() == 3) {
        x0 = slm.points()[fp[0]];
        const base_node u = slm.points()[fp[1]] - x0, w = slm.points()[fp[2]] - x0;
        n = base_node(u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]);
        if (bgeot::dot_product(n, g - x0) > 0) n *= -1.0;
      } else {
        // The face normal is asked at the reference point of the face node.
        const size_type pos = size_type(fp.size() / 2);
        const pgeometric_trans pgt = slm.trans_of_convex(k);
        x0 = slm.points()[fp[pos]];
        const size_type local = cs->ind_points_of_face(f)[pos];
        n = slm.normal_of_face_at_point(k, f, pgt->geometric_nodes()[local]);
      }
      slicer_half_space hs(x0, n, slicer_volume::VOLIN);
      hs.exec(ms);
      if (ms.splx_in.card() == 0) break;
    }
    if (ms.splx_in.card()) intersection_callback(ms, k);
    for (size_type is : ms.splx_in) final_list.push_back(ms.simplexes[is]);
    ms.fcnt = fcnt0;
  }
  ms.simplexes.swap(final_list);
  ms.splx_in.clear();
  if (ms.simplexes.size() > c0) ms.splx_in.add_range(c0, size_type(ms.simplexes.size()) - c0);
  ms.simplex_index = ms.splx_in;
  ms.update_nodes_index();
}

} // namespace velmor

