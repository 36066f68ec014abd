#include "space/velmor_mesh_fem.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <fstream>
#include <typeinfo>

#include "core/dal_hash_mix.h"
#include "core/dal_large_blocks.h"
#include "core/core_error.h"
#include "lavo/lavo_text_line.h"
#include "geometry/bgeot_geotrans_precomp.h"
#include "geometry/bgeot_node_tab.h"
#include "geometry/bgeot_small_dense.h"
#include "core/bgeot_vector_ops.h"

namespace velmor {

mesh_fem::mesh_fem(const mesh &m, dim_type q) : mesh_(&m) {
  add_dependency(m);
  update_stamp_ = version_stamp_ = next_version_number();
  if (q != 1) set_qdim(q);
}

mesh_fem::~mesh_fem() = default;

void mesh_fem::renew_stamp() const { version_stamp_ = next_version_number(); }

std::uint64_t mesh_fem::version_stamp() const {
  context_check();
  if (!dofs_numbered_) number_dofs();
  return version_stamp_;
}

void mesh_fem::changed() {
  dofs_numbered_ = false;
  touch();
}

const dal::bit_vector &mesh_fem::convex_index() const {
  context_check();
  return convex_index_;
}

std::size_t mesh_fem::memsize() const {
  // The element table is counted as the array of one handle per convex it once was, in
  // blocks of 32, so that the estimate keeps its meaning from one version to the next.
  typedef dal::dynamic_array<pfem, 5> per_convex_array;
  const size_type n = elements_.size();
  return num_->table.memsize() + 4 * std::size_t(per_convex_array::allocated_count_for(n)) +
         convex_index_.memsize() + per_convex_array::memsize_for(n) +
         4 * (num_->cv_start.capacity() + num_->cv_dofs.capacity()) + 408;
}

// ------------------------------------------------------------------ elements

pfem mesh_fem::element_of_convex(size_type cv) const {
  return elements_[cv];
}

void mesh_fem::set_element(size_type cv, const pfem &pf) {
  if (store_element(cv, pf)) changed();
}

bool mesh_fem::store_element(size_type cv, const pfem &pf) {
  if (!mesh_) LAVO_THROW_ERROR("Uninitialized mesh_fem");
  context_check();
  return store_checked_element(cv, pf);
}

bool mesh_fem::store_checked_element(size_type cv, const pfem &pf) {
  if (pf) {
    if (!element_changes(cv, pf)) return false;
    elements_.set(cv, pf);
    convex_index_.add(cv);
  } else {
    if (!convex_index_.is_in(cv)) return false;
    convex_index_.sup(cv);
  }
  return true;
}

bool mesh_fem::element_changes(size_type cv, const pfem &pf) {
  const pconvex_structure &ms = mesh_->structure_ref_of_convex(cv);
  // An element not bound to the real convex has one reference convex: a pair already
  // found compatible is not checked again.
  const bool known = pf == checked_element_ && ms == checked_structure_ && ms &&
                     !pf->is_real_element_only() && mesh_->convex_index().is_in(cv);
  if (!known && (!mesh_->convex_index().is_in(cv) || !ms ||
                 pf->reference_convex(cv)->structure() != ms->basic_structure()))
    LAVO_THROW_ERROR("Incompatibility between fem " << fem_name(pf) << " and mesh element "
                                                    << bgeot::geotrans_name(mesh_->trans_of_convex(cv)));
  if (pf->target_dim() != 1 && qdim_ % pf->target_dim() != 0)
    LAVO_THROW_ERROR("Incompatibility between Qdim=" << int(qdim_) << " and target_dim " << int(pf->target_dim())
                                                     << " of " << fem_name(pf));
  if (!known) {
    checked_element_ = pf;
    checked_structure_ = ms;
  }
  return !(convex_index_.is_in(cv) && elements_[cv] == pf);
}

template <class F> void mesh_fem::store_elements(const dal::bit_vector &cvs, F element_of) {
  if (!mesh_) LAVO_THROW_ERROR("Uninitialized mesh_fem");
  // Neither storing an element nor finding one changes the mesh: one check serves the set.
  context_check();
  bool any = false;
  // The changes to one element on consecutive convexes are stored as one run: the checks
  // of a convex read its own entries alone, so the run can wait until it ends.
  size_type start = 0, run = 0;
  pfem run_element;
  auto store_run = [&] {
    if (!run) return;
    elements_.assign_range(start, run, run_element);
    convex_index_.add_range(start, run);
    any = true;
    run = 0;
  };
  try {
    for (size_type cv : cvs) {
      const pfem &pf = element_of(cv);
      if (!pf) {
        store_run();
        any |= store_checked_element(cv, pf);
        continue;
      }
      if (!element_changes(cv, pf)) continue;
      if (run && (cv != start + run || pf != run_element)) store_run();
      if (!run) {
        start = cv;
        run_element = pf;
      }
      ++run;
    }
    store_run();
  } catch (...) {
    store_run(); // those before the refused convex are set
    if (any) changed();
    throw;
  }
  if (any) changed();
}

namespace {

// The classical element of each convex's transformation, found once per run of convexes
// sharing a transformation rather than once per convex. make(pgt) gives the element.
template <class MAKE> class element_by_transformation {
public:
  element_by_transformation(const mesh &m, MAKE make) : m_(m), make_(make) {}
  const pfem &operator()(size_type cv) {
    const pgeometric_trans &pgt = m_.trans_ref_of_convex(cv);
    if (!pgt) m_.trans_of_convex(cv); // raises the error for a convex without a transformation
    if (pgt != last_) {
      pf_ = make_(pgt);
      last_ = pgt;
    }
    return pf_;
  }

private:
  const mesh &m_;
  MAKE make_;
  pgeometric_trans last_;
  pfem pf_;
};

template <class MAKE> element_by_transformation<MAKE> by_transformation(const mesh &m, MAKE make) {
  return element_by_transformation<MAKE>(m, make);
}

} // namespace

void mesh_fem::set_element(const dal::bit_vector &cvs, const pfem &pf) {
  store_elements(cvs, [&pf](size_type) -> const pfem & { return pf; });
}

void mesh_fem::set_element(const pfem &pf) {
  set_element(mesh_->convex_index(), pf);
  set_auto_element(pf);
}

void mesh_fem::set_classical_element(size_type cv, short_type k) {
  set_element(cv, classical_lagrange_fem(mesh_->trans_of_convex(cv), k));
}

void mesh_fem::set_classical_element(const dal::bit_vector &cvs, short_type k) {
  store_elements(cvs, by_transformation(*mesh_, [k](const pgeometric_trans &pgt) { return classical_lagrange_fem(pgt, k); }));
}

void mesh_fem::set_classical_element(short_type k) {
  set_classical_element(mesh_->convex_index(), k);
  set_auto_classical_element(k, false, 0.0);
}

void mesh_fem::set_classical_discontinuous_element(size_type cv, short_type k, double alpha) {
  set_element(cv, classical_discontinuous_lagrange_fem(mesh_->trans_of_convex(cv), k, alpha));
}

void mesh_fem::set_classical_discontinuous_element(const dal::bit_vector &cvs, short_type k, double alpha) {
  store_elements(cvs, by_transformation(*mesh_, [k, alpha](const pgeometric_trans &pgt) {
                   return classical_discontinuous_lagrange_fem(pgt, k, alpha);
                 }));
}

void mesh_fem::set_classical_discontinuous_element(short_type k, double alpha) {
  set_classical_discontinuous_element(mesh_->convex_index(), k, alpha);
  set_auto_classical_element(k, true, alpha);
}

void mesh_fem::set_auto_element(const pfem &pf) {
  auto_element_ = pf;
  auto_degree_ = 255;
}

void mesh_fem::set_auto_classical_element(short_type k, bool disc, double alpha) {
  auto_degree_ = dim_type(k);
  auto_discontinuous_ = disc;
  auto_alpha_ = alpha;
  auto_element_.reset();
}

void mesh_fem::apply_auto_rule(size_type cv) {
  if (auto_element_)
    set_element(cv, auto_element_);
  else if (auto_degree_ != 255) {
    if (auto_discontinuous_)
      set_classical_discontinuous_element(cv, auto_degree_, auto_alpha_);
    else
      set_classical_element(cv, auto_degree_);
  }
}

void mesh_fem::update_from_context() const {
  // The elements follow the mesh: the table is logically part of what the space shows
  // of its mesh, so the update may change it from a const use.
  mesh_fem &self = const_cast<mesh_fem &>(*this);
  const dal::bit_vector &mcv = mesh_->convex_index();
  dal::bit_vector mine = convex_index_;
  for (size_type cv : mine) {
    if (!mcv.is_in(cv))
      self.set_element(cv, pfem());
    else if (mesh_->version_of_convex(cv) > update_stamp_) {
      // A new convex under the number (other points, say), though it may keep its
      // element: the dofs it shares are found again.
      dofs_numbered_ = false;
      if (auto_element_ || auto_degree_ != 255)
        self.apply_auto_rule(cv);
      else
        self.set_element(cv, pfem());
    }
  }
  if (auto_element_ || auto_degree_ != 255)
    for (size_type cv : mcv)
      if (!convex_index_.is_in(cv) && mesh_->version_of_convex(cv) > update_stamp_) self.apply_auto_rule(cv);
  if (!dofs_numbered_) number_dofs();
  update_stamp_ = version_stamp_ = next_version_number();
}

// ------------------------------------------------------------------ Qdim

void mesh_fem::set_qdim_checked(unsigned q) {
  if (q < 1 || q > 255) LAVO_THROW_ERROR("invalid qdim: " << q);
  if (qdim_ == q && qdim_m_ == q) return;
  qdim_ = qdim_m_ = dim_type(q);
  qdim_n_ = 1;
  changed();
}

void mesh_fem::set_qdim_mn_checked(unsigned m, unsigned n) {
  if (m < 1 || n < 1 || m * n > 255) LAVO_THROW_ERROR("invalid qdim: " << m * n);
  if (qdim_m_ == m && qdim_n_ == n) return;
  qdim_m_ = dim_type(m);
  qdim_n_ = dim_type(n);
  qdim_ = dim_type(m * n);
  changed();
}

// ------------------------------------------------------------------ partition

void mesh_fem::set_dof_partition(size_type cv, size_type p) {
  if (partition_.empty() && p == 0) return;
  const size_type last = mesh_->convex_index().last_true();
  if (last != size_type(-1) && partition_.size() < size_type(last + 1)) partition_.resize(last + 1, 0);
  if (cv >= partition_.size()) LAVO_THROW_ERROR("out of range");
  if (partition_[cv] != p) {
    partition_[cv] = p;
    changed();
  }
}

// ------------------------------------------------------------------ reduction

void mesh_fem::assign_reduction_matrices(const reduction_matrix_type &R, const extension_matrix_type &E) {
  context_check();
  const size_type nu = nb_unreduced_dof();
  if (R.ncols() != nu || E.nrows() != nu || R.nrows() != E.ncols())
    LAVO_THROW_ERROR("Wrong dimension of reduction and/or extension matrices");
  R_ = R;
  E_ = E;
  reduced_ = true;
  touch();
  renew_stamp();
}

void mesh_fem::set_reduction(bool b) {
  if (b == reduced_) return;
  if (b) {
    context_check();
    const size_type nu = nb_unreduced_dof();
    if (R_.ncols() != nu || E_.nrows() != nu || R_.nrows() != E_.ncols())
      LAVO_THROW_ERROR("Wrong dimension of reduction and/or extension matrices");
  }
  reduced_ = b;
  touch();
  renew_stamp();
}

void mesh_fem::clear() {
  convex_index_.clear();
  changed();
  renew_numbering();
  dof_count_ = 0;
  reduced_ = false;
  R_ = reduction_matrix_type();
  E_ = extension_matrix_type();
}

// ------------------------------------------------------------------ numbering

namespace {

// One shareable node seen by the numbering: description and partition with the first
// dof given to them. Nodes rarely carry more than one, so a short linked list per point
// index (heads per point, links in one pool) stands for the (node, partition,
// description) map without an allocation per node.
struct node_share {
  dof_description_ref d;
  size_type partition;
  size_type first;
  size_type next;
};

// The numbers given so far: next free number, first number of each global dof and of
// each (node, description, partition) met. The (description, partition) pair met first,
// for most spaces the only one (one element, no partition), keeps its first numbers in a
// plain table by node, fresh memory being dear on large meshes; other pairs go to the
// lists.
struct dof_number_state {
  size_type n = 0;
  dof_description_ref main_d = nullptr;
  size_type main_p = 0;
  bool have_main = false;
  std::vector<size_type> main_first; // by node, size_type(-1) where not met
  std::vector<size_type> share_head; // size_type(-1): no share yet
  std::vector<node_share> shares;
  std::vector<size_type> global_first; // size_type(-1) where not seen

  size_type global(size_type j, size_type m) {
    if (j >= global_first.size()) global_first.resize(std::size_t(j) + 1, size_type(-1));
    if (global_first[j] == size_type(-1)) {
      global_first[j] = n;
      n += m;
    }
    return global_first[j];
  }
  size_type linked(size_type q, dof_description_ref D, size_type p, size_type m) {
    if (!have_main) {
      have_main = true;
      main_d = D;
      main_p = p;
    }
    if (D == main_d && p == main_p) {
      if (q >= main_first.size()) main_first.resize(std::size_t(q) + 1, size_type(-1));
      size_type &f = main_first[q];
      if (f == size_type(-1)) {
        f = n;
        n += m;
      }
      return f;
    }
    if (q >= share_head.size()) share_head.resize(std::size_t(q) + 1, size_type(-1));
    for (size_type k = share_head[q]; k != size_type(-1); k = shares[k].next)
      if (shares[k].d == D && shares[k].partition == p) return shares[k].first;
    shares.push_back({D, p, n, share_head[q]});
    share_head[q] = size_type(shares.size() - 1);
    const size_type f = n;
    n += m;
    return f;
  }
  size_type own(size_type m) {
    const size_type f = n;
    n += m;
    return f;
  }
};

} // namespace

extension_matrix_type rows_from_columns(reduction_matrix_type C, size_type nrows, size_type ncols) {
  extension_matrix_type E(nrows, ncols);
  E.jc.swap(C.jc);
  E.ir.swap(C.ir);
  E.pr.swap(C.pr);
  return E;
}

// The identification of node positions for the numbering: the equality of the point
// table (points closer than 100000 machine epsilons times the largest norm are one node)
// found through a hash of grid cells instead of sorted projections, so that each node
// costs a constant number of probes. Dimensions above 3, and meshes whose squared lengths
// would overflow or underflow here, go to the point table itself, which scales its norms.
class node_finder {
public:
  node_finder(const mesh &m, size_type N) : N_(N), table_(100000.0) {
    double R = 0;
    for (size_type ip : m.points_index()) R = std::max(R, bgeot::vect_norm2(m.points()[ip]));
    by_table_ = !by_cells(N, R);
    tol_ = tolerance(R);
    // Cells much larger than the tolerance: a point probes its neighbours only when it
    // lies within the tolerance of a cell side.
    h_ = tol_ > 0 ? 1024.0 * tol_ : 1.0;
    // Sized once for one node per mesh point (degree 1) at half load: a refill on each
    // doubling cost more than the numbering itself. Higher degrees still grow.
    std::size_t cap = 1024;
    bits_ = 10;
    while (cap < 2 * std::size_t(m.nb_points())) cap *= 2, ++bits_;
    // Tens of megabytes on large meshes, written once: huge pages spare the faults.
    dal::assign_large(slots_, cap, free_slot);
    nodes_.reserve(m.nb_points());
    dal::advise_large_block(nodes_.data(), nodes_.capacity() * sizeof(node));
    nb_max_points_ = m.nb_max_points();
  }

  /// The tolerance for points of norms up to R.
  static double tolerance(double R) { return 100000.0 * std::numeric_limits<double>::epsilon() * R; }
  /// Whether nodes of dimension N and largest norm R are found by cells, not by the point
  /// table.
  static bool by_cells(size_type N, double R) { return N <= 3 && R < 1e150 && R > 1e-140; }

  /// add(P) for a node that sits on mesh point ip: the node last found there is answered
  /// again when P is bitwise its position. That answer is add(P)'s own: no node older than
  /// it was within the tolerance of P when it was made, and every node made since lies at
  /// least the tolerance away from it, hence from P.
  size_type add_at_vertex(const base_node &P, size_type ip) {
    if (by_table_) return add(P);
    if (vertex_node_.empty()) vertex_node_.assign(nb_max_points_, size_type(-1));
    size_type &v = vertex_node_[ip];
    if (v != size_type(-1) && at(v, P)) return v;
    const size_type n = add(P);
    if (nodes_[n].in_cell && at(n, P)) v = n;
    return n;
  }

  size_type add(const base_node &P) {
    if (by_table_) return table_.add_node(P);
    double p[3] = {0, 0, 0};
    for (size_type k = 0; k < N_; ++k) p[k] = P[k];
    return add_coordinates(p);
  }

  /// add(P) for the N coordinates of P at p, when the finder does not go through the
  /// point table.
  size_type add_coordinates(const double *p) {
    // Grown before the probes, so that the slot found for P's own cell stays valid for
    // the new node.
    if (2 * (std::size_t(used_) + 1) > slots_.size()) grow();
    double x[3] = {0, 0, 0};
    std::int64_t c[3] = {0, 0, 0};
    for (size_type k = 0; k < N_; ++k) {
      x[k] = p[k];
      // Far or undefined coordinates never share a node, as in the point table.
      if (!(std::fabs(x[k]) / h_ < 1e15)) return new_node(x, nullptr);
      c[k] = std::int64_t(std::floor(x[k] / h_));
    }
    // Probe the cell of P and, along each axis where P is within the tolerance of a
    // side, the neighbour across it.
    std::int64_t lo[3], hi[3];
    for (size_type k = 0; k < 3; ++k) {
      lo[k] = hi[k] = c[k];
      if (k < N_) {
        if (x[k] - tol_ < double(c[k]) * h_) lo[k] = c[k] - 1;
        if (x[k] + tol_ >= double(c[k] + 1) * h_) hi[k] = c[k] + 1;
      }
    }
    const double t2 = tol_ * tol_;
    std::size_t own = 0;
    for (std::int64_t a = lo[0]; a <= hi[0]; ++a)
      for (std::int64_t b = lo[1]; b <= hi[1]; ++b)
        for (std::int64_t d = lo[2]; d <= hi[2]; ++d) {
          const std::int64_t key[3] = {a, b, d};
          const std::size_t s = find(key);
          if (a == c[0] && b == c[1] && d == c[2]) own = s;
          for (size_type n = node_in(slots_[s]); n != size_type(-1); n = nodes_[n].next) {
            double d2 = 0;
            for (size_type k = 0; k < N_; ++k) d2 += (nodes_[n].x[k] - x[k]) * (nodes_[n].x[k] - x[k]);
            if (d2 < t2 || (tol_ == 0 && d2 == 0)) {
              for (size_type k = 0; k < N_; ++k)
                if (!(nodes_[n].x[k] == x[k])) near_merge_ = true;
              return n;
            }
          }
        }
    return new_node(x, c, own);
  }

  /// The table slot add(P) reads first, for the caller to prefetch (adds of scattered
  /// positions then wait for memory less); nullptr where add(P) reads none. The caller
  /// asks for the load itself: the compiler takes a function that only prefetches for
  /// one without effects, and drops its calls.
  const void *slot_of(const base_node &P) const {
    if (by_table_) return nullptr;
    double p[3] = {0, 0, 0};
    for (size_type k = 0; k < N_; ++k) p[k] = P[k];
    return slot_of_coordinates(p);
  }
  /// slot_of(P) for the N coordinates of P at p.
  const void *slot_of_coordinates(const double *p) const {
    std::int64_t c[3] = {0, 0, 0};
    for (size_type k = 0; k < N_; ++k) {
      const double x = p[k];
      if (!(std::fabs(x) / h_ < 1e15)) return nullptr;
      c[k] = std::int64_t(std::floor(x / h_));
    }
    return slots_.data() + home(tag_of(c));
  }

  /// True once a node was answered for a position other than its own: the nodes then
  /// depend on the order in which the positions came.
  bool near_merge() const { return near_merge_; }
  /// True when every node goes through the point table (no node is shared by cell).
  bool through_table() const { return by_table_; }
  /// False for a node of far or undefined coordinates, which is never shared.
  bool shared(size_type n) const { return !by_table_ && nodes_[n].in_cell; }
  size_type size() const { return by_table_ ? table_.size() : size_type(nodes_.size()); }

private:
  struct node {
    double x[3];
    size_type next;
    bool in_cell;
  };
  bool near_merge_ = false;
  bool by_table_;
  size_type N_;
  double tol_, h_;
  // The newest node of each cell in use, beside the upper half of its cell's hash (the
  // tag), free_slot where free: a probe compares tags and reads a node only where they
  // match, and the table grows from the tags alone. The slot of a cell is given by the
  // tag's leading bits_ bits.
  static constexpr std::uint64_t free_slot = ~std::uint64_t(0);
  std::vector<std::uint64_t> slots_;
  unsigned bits_ = 10;
  std::vector<node> nodes_;
  size_type used_ = 0;
  bgeot::node_tab table_;
  // The node last found at each mesh point, made at the first add_at_vertex.
  std::vector<size_type> vertex_node_;
  size_type nb_max_points_;

  bool at(size_type n, const base_node &P) const {
    for (size_type k = 0; k < N_; ++k)
      if (!(nodes_[n].x[k] == P[k]) || std::signbit(nodes_[n].x[k]) != std::signbit(P[k])) return false;
    return true;
  }

  static std::uint32_t tag_of(const std::int64_t *k) {
    std::uint64_t h = 0;
    for (int i = 0; i < 3; ++i) h = dal::hash_mix(h, std::uint64_t(k[i]));
    return std::uint32_t(h >> 32);
  }
  std::size_t home(std::uint32_t tag) const { return std::size_t(tag) >> (32 - bits_); }
  static size_type node_in(std::uint64_t slot) { return slot == free_slot ? size_type(-1) : size_type(slot); }
  void cell_of(const node &n, std::int64_t *c) const {
    for (size_type k = 0; k < 3; ++k) c[k] = k < N_ ? std::int64_t(std::floor(n.x[k] / h_)) : 0;
  }
  // The slot of key, or the free slot where it would go (open addressing, linear probing).
  std::size_t find(const std::int64_t *key) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tag_of(key);
    for (std::size_t i = home(tag);; i = (i + 1) & mask) {
      const std::uint64_t s = slots_[i];
      if (s == free_slot) return i;
      if (std::uint32_t(s >> 32) != tag) continue;
      std::int64_t c[3];
      cell_of(nodes_[size_type(s)], c);
      if (c[0] == key[0] && c[1] == key[1] && c[2] == key[2]) return i;
    }
  }
  // A node at x, of cell c (nullptr: never shared) whose slot is own.
  size_type new_node(const double *x, const std::int64_t *c, std::size_t own = 0) {
    const size_type n = size_type(nodes_.size());
    nodes_.push_back({{x[0], x[1], x[2]}, size_type(-1), c != nullptr});
    if (!c) return n;
    std::uint64_t &s = slots_[own];
    if (s == free_slot) {
      ++used_;
      nodes_[n].next = size_type(-1);
      s = (std::uint64_t(tag_of(c)) << 32) | n;
    } else {
      nodes_[n].next = size_type(s);
      s = (s & ~std::uint64_t(0xffffffffu)) | n;
    }
    return n;
  }
  // Twice the slots, each cell's slot found again from its tag: no node is read.
  void grow() {
    // A slot's index is the tag's leading bits_ bits: 2^32 slots at most, more than the
    // 32-bit node numbers can fill at half load.
    LAVO_ASSERT_THROW(bits_ < 32, "too many nodes for the node finder: " << used_ << " cells in use");
    std::vector<std::uint64_t> old;
    old.swap(slots_);
    ++bits_;
    dal::assign_large(slots_, old.size() * 2, free_slot);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint64_t s : old)
      if (s != free_slot) {
        std::size_t i = home(std::uint32_t(s >> 32));
        while (slots_[i] != free_slot) i = (i + 1) & mask;
        slots_[i] = s;
      }
  }
};

base_node node_point_of_convex(const mesh &m, size_type cv, const pfem &pf, size_type i) {
  base_matrix G;
  m.points_of_convex_matrix(cv, G);
  return m.trans_of_convex(cv)->transform(pf->dof_node(cv, i), G);
}

namespace {

// The transformation of the convexes met last, its precomputation on the element's node
// table and, for each dof node, the geometric node it sits on (size_type(-1) if none),
// kept until the pair changes. at_vertex keeps only the nodes where the shape values are
// exactly one at that vertex and zero elsewhere: there the transformed position is the
// vertex's own coordinates, whatever finite values they have.
struct dof_node_geometry {
  pgeometric_trans pgt;
  pstored_point_tab tab;
  bgeot::pgeotrans_precomp pgp;
  std::vector<size_type> vertex_of_node, at_vertex;
  const virtual_fem *element = nullptr; // the element of the last set

  void set(const mesh &msh, size_type cv, const pfem &pf) {
    const pgeometric_trans &t = msh.trans_ref_of_convex(cv);
    if (!t) msh.trans_of_convex(cv); // its error
    // An element not bound to the real convex has one node table whatever the convex: the
    // same element on the same transformation asks nothing again.
    if (t == pgt && pf.get() == element && !pf->is_real_element_only()) return;
    element = pf.get();
    const pstored_point_tab nt = pf->node_point_table(cv);
    if (t == pgt && nt == tab) return;
    pgp = bgeot::geotrans_precomp(t, nt);
    pgt = t;
    tab = nt;
    const std::vector<base_node> &gn = t->geometric_nodes();
    vertex_of_node.assign(nt->size(), size_type(-1));
    at_vertex.assign(nt->size(), size_type(-1));
    for (size_type a = 0; a < nt->size(); ++a)
      for (size_type b = 0; b < gn.size(); ++b)
        if ((*nt)[a].size() == gn[b].size() && std::equal(gn[b].begin(), gn[b].end(), (*nt)[a].begin())) {
          vertex_of_node[a] = b;
          const bgeot::base_vector &v = pgp->values_at(a);
          bool unit = v.size() == gn.size();
          for (size_type j = 0; unit && j < v.size(); ++j) unit = v[j] == (j == b ? 1.0 : 0.0);
          if (unit) at_vertex[a] = b;
          break;
        }
  }
  /// The vertex dof i of a convex with the given points sits on, when at_vertex holds.
  size_type vertex_at(size_type i, const bgeot::index_view &pts) const {
    if (i >= at_vertex.size() || pts.size() != pgt->geometric_nodes().size()) return size_type(-1);
    return at_vertex[i];
  }
};

// The global description for the dimension of each element, looked up again only when
// the dimension changes (it is interned).
class global_description_cache {
public:
  dof_description_ref of(const pfem &pf, size_type cv) {
    const dim_type edim = pf->reference_convex(cv)->structure()->dim();
    if (edim != dim_) {
      g_ = global_dof_description(edim);
      dim_ = edim;
    }
    return g_;
  }

private:
  dof_description_ref g_ = nullptr;
  dim_type dim_ = 255;
};

// What the numbering asks of an element on a convex: asked again only when the element
// changes or is bound to the real convex (its dofs may then differ from one to the next).
struct element_facts {
  const virtual_fem *pf = nullptr;
  size_type k = 0;
  dof_description_ref g = nullptr;
  pconvex_structure cs;
  void of(const pfem &e, size_type cv, global_description_cache &gd) {
    if (e.get() == pf && !e->is_real_element_only()) return;
    pf = e.get();
    k = e->nb_dof(cv);
    g = gd.of(e, cv);
    cs = e->node_structure(cv);
  }
};

} // namespace

void mesh_fem::number_dofs() const {
  if (!mesh_) LAVO_THROW_ERROR("Uninitialized mesh_fem");
  context_check();
  renew_numbering();
  dof_count_ = 0;
  if (convex_index_.card() == 0) {
    expand_convex_dofs();
    dofs_numbered_ = numbering_computed_ = true;
    renew_stamp();
    return;
  }
  const std::vector<size_type> &order = mesh_->convex_ordering();
  size_type count = 0;
  if (!number_dofs_by_nodes(order, count)) {
    num_->table.clear();
    count = number_dofs_in_order(order);
  }
  dof_count_ = count;
  expand_convex_dofs();
  dofs_numbered_ = true;
  numbering_computed_ = true;
  renew_stamp();
}

// The numbering is a function of the mesh, the elements, Qdim and the partition alone:
// with all of them equal, the other space's computed numbering is the one this space
// would compute.
bool mesh_fem::copy_numbering_of(const mesh_fem &o) const {
  if (&o == this || typeid(*this) != typeid(mesh_fem) || typeid(o) != typeid(mesh_fem)) return false;
  context_check();
  o.context_check();
  if (dofs_numbered_ || !o.dofs_numbered_ || !o.numbering_computed_ || mesh_ != o.mesh_ || qdim_ != o.qdim_ ||
      !(convex_index_ == o.convex_index_))
    return false;
  for (size_type cv : convex_index_)
    if (elements_[cv] != o.elements_[cv] || dof_partition(cv) != o.dof_partition(cv)) return false;
  num_ = o.num_;
  dof_count_ = o.dof_count_;
  dofs_numbered_ = true;
  numbering_computed_ = true;
  renew_stamp();
  return true;
}

namespace {

// Whether the finder provably makes one node of each mesh point: the point table's lower
// bound of the distance between two of its points beats twice the finder's tolerance at
// the largest norm they may have (an upper bound, hence a larger tolerance), and the
// finder would work by cells (two points d apart: one has a norm of at least d / 2). The
// finder's own largest norm is computed otherwise: the limits are checked with room.
bool points_never_merge(const mesh &m) {
  const bgeot::node_tab &pts = m.points();
  const double d = pts.min_distance(), R = pts.max_norm();
  if (pts.card() < 2 || !(d > 0)) return false;
  return node_finder::by_cells(m.dim(), 1.01 * R) && node_finder::by_cells(m.dim(), 0.49 * d) &&
         d > 2 * node_finder::tolerance(R);
}

} // namespace

// Two passes, for the usual mesh whose nodes lie well apart: the nodes are found convex
// by convex in convex-number order, which reads points and coordinates in the order they
// lie in memory, then the numbers are given in Cuthill-McKee order from the node ids.
// Which dofs share a node does not depend on the order the positions come in as long as
// every node answered was at the very same position; when the finder saw otherwise (or
// a node at a vertex of far or undefined coordinates, never shared, or nodes found by the
// point table alone), false is returned and the one-pass numbering in Cuthill-McKee order
// decides. A dof at a vertex with unit shape values there takes the node of the vertex,
// found once per mesh point. When every linkable dof is such a vertex dof and the mesh's
// points provably lie farther apart than the finder's tolerance, the finder would give
// each point a node of its own: the point's number stands for it, and no finder is made.
bool mesh_fem::number_dofs_by_nodes(const std::vector<size_type> &order, size_type &count) const {
  const size_type N = size_type(mesh_->dim());
  dof_node_geometry geo;
  global_description_cache gd;
  std::vector<size_type> point_node;
  // The nodes of the dofs not at a vertex, in pass order; where those of convex cv start.
  std::vector<size_type> other_node, other_start;
  size_type nb_nodes = 0;
  // Walks the linkable dofs with a node, convex by convex in number order: f(cv, i, cvpts,
  // first), geo set for cv, first true at the convex's first such dof; stops when f
  // answers false.
  element_facts facts;
  auto linked_dofs = [&](auto f) {
    for (size_type cv : convex_index_) {
      const pfem &pf = elements_[cv];
      facts.of(pf, cv, gd);
      const size_type k = facts.k;
      const dof_description_ref g = facts.g;
      const std::vector<dof_description_ref> &dl = pf->dof_list();
      const bgeot::index_view cvpts = mesh_->ind_points_of_convex(cv);
      bool first = true;
      for (size_type i = 0; i < k; ++i) {
        const dof_description_ref D = dl[i];
        if (D == g || !D->linkable) continue;
        if (first) geo.set(*mesh_, cv, pf);
        if (!f(cv, i, cvpts, first)) return;
        first = false;
      }
    }
  };
  // One element not bound to the real convex, on convexes of one transformation: what the
  // first convex's geometry tells of its dofs holds for every convex.
  const bool uniform = elements_.nb_handles() == 1 && mesh_->nb_distinct_transformations() == 1 &&
                       !elements_[convex_index_.first_true()]->is_real_element_only();
  bool by_point = points_never_merge(*mesh_);
  if (by_point) {
    // Only the check that every such dof sits at a vertex (on the first convex that has
    // such dofs, when the convexes are all alike).
    size_type checked = size_type(-1);
    linked_dofs([&](size_type cv, size_type i, const bgeot::index_view &cvpts, bool) {
      if (uniform && checked != size_type(-1) && cv != checked) return false;
      checked = cv;
      return by_point = geo.vertex_at(i, cvpts) != size_type(-1);
    });
    nb_nodes = mesh_->nb_max_points();
  }
  if (!by_point) {
    dal::assign_large(point_node, mesh_->nb_max_points(), size_type(-1));
    node_finder nodes(*mesh_, N);
    if (nodes.through_table()) return false;
    // The mesh points of vertex dofs in the order they are first met, their node left
    // pending until the pass is done.
    const size_type pending = size_type(-2);
    dal::large_vector<size_type> first_use;
    first_use.reserve(mesh_->nb_points());
    base_matrix G;
    bool have_G = false;
    // The other dofs' positions wait a few additions in a ring, their slots asked for as
    // they come; they are added in the order they come, as without the ring.
    struct position {
      double x[3];
      size_type at; // where its node goes in other_node
    };
    const std::size_t ring_size = 64;
    position ring[ring_size];
    std::size_t ring_first = 0, ring_used = 0;
    auto add_oldest = [&] {
      const position &q = ring[ring_first];
      other_node[q.at] = nodes.add_coordinates(q.x);
      ring_first = (ring_first + 1) % ring_size;
      --ring_used;
    };
    linked_dofs([&](size_type cv, size_type i, const bgeot::index_view &cvpts, bool first) {
      if (first) have_G = false;
      const size_type b = geo.vertex_at(i, cvpts);
      if (b != size_type(-1)) {
        size_type &q = point_node[cvpts[b]];
        if (q == size_type(-1)) {
          q = pending;
          first_use.push_back(cvpts[b]);
        }
        return true;
      }
      if (!have_G) {
        mesh_->points_of_convex_matrix(cv, G);
        if (other_start.empty()) other_start.assign(std::size_t(convex_index_.last_true()) + 1, 0);
        other_start[cv] = size_type(other_node.size());
        have_G = true;
      }
      const bgeot::base_vector &val = geo.pgp->values_at(i);
      if (G.ncols() != val.size()) geo.pgp->transform(i, G); // its error
      if (ring_used == ring_size) add_oldest();
      position &q = ring[(ring_first + ring_used) % ring_size];
      q.x[0] = q.x[1] = q.x[2] = 0;
      bgeot::small_mult_vec(G, val.data(), q.x);
      q.at = size_type(other_node.size());
      other_node.push_back(0);
      ++ring_used;
      __builtin_prefetch(nodes.slot_of_coordinates(q.x));
      return true;
    });
    while (ring_used) add_oldest();
    // The vertices' nodes, in the order of their first use, each table slot asked for a
    // few points ahead. Which positions share a node does not depend on the order of the
    // additions (see above), nor does the numbering, which reads node ids as names only.
    const std::size_t ahead = 16, nf = first_use.size();
    for (std::size_t k = 0; k < nf; ++k) {
      if (k + ahead < nf) __builtin_prefetch(nodes.slot_of(mesh_->points()[first_use[k + ahead]]));
      const size_type q = nodes.add(mesh_->points()[first_use[k]]);
      if (!nodes.shared(q)) return false;
      point_node[first_use[k]] = q;
    }
    if (nodes.near_merge()) return false;
    nb_nodes = nodes.size();
  }
  dof_number_state st;
  // Node ids are dense: the first pair's table sized once.
  dal::assign_large(st.main_first, nb_nodes, size_type(-1));
  size_type o = 0;
  count = give_numbers(order, st, [&](size_type cv, const pfem &pf, size_type i, const bgeot::index_view &cvpts,
                                      bool first) {
    if (first) {
      if (!uniform || !geo.pgt) geo.set(*mesh_, cv, pf);
      o = other_start.empty() ? 0 : other_start[cv];
    }
    const size_type b = geo.vertex_at(i, cvpts);
    if (by_point) return cvpts[b];
    return b != size_type(-1) ? point_node[cvpts[b]] : other_node[o++];
  });
  return true;
}

size_type mesh_fem::number_dofs_in_order(const std::vector<size_type> &order) const {
  node_finder nodes(*mesh_, size_type(mesh_->dim()));
  dof_number_state st;
  dof_node_geometry geo;
  base_matrix G;
  return give_numbers(order, st, [&](size_type cv, const pfem &pf, size_type i, const bgeot::index_view &cvpts,
                                     bool first) {
    // The transformation, node table and points once per convex, at its first linkable dof.
    if (first) {
      geo.set(*mesh_, cv, pf);
      mesh_->points_of_convex_matrix(cv, G);
    }
    const size_type vx = i < geo.vertex_of_node.size() ? geo.vertex_of_node[i] : size_type(-1);
    return vx == size_type(-1) ? nodes.add(geo.pgp->transform(i, G))
                               : nodes.add_at_vertex(geo.pgp->transform(i, G), cvpts[vx]);
  });
}

template <class S, class F>
size_type mesh_fem::give_numbers(const std::vector<size_type> &order, S &st, F node_of) const {
  global_description_cache gd;
  std::vector<size_type> t;
  // The numbers are given in the order asked; the lists lie in convex order, the one
  // their readers (assemblies, interpolations) go in.
  element_facts facts;
  bgeot::mesh_structure &table = num_->table;
  if (convex_index_.card()) table.reserve(0, convex_index_.last_true() + 1);
  // Convexes of one run of numbers whose nodes share one structure (the usual space) get
  // their numbers gathered in a flat array by convex as they are given, then their records
  // at once, in convex order: the walk in the given order, which jumps about the mesh,
  // then only writes. Otherwise each convex's record is made here, in convex order, and
  // filled by its own addition. The order (the mesh's) lists every convex with points: a
  // convex without any, never listed, would keep a record it was never given, hence the
  // other road.
  pconvex_structure common;
  bool one_run = convex_index_.card() != 0 &&
                 convex_index_.last_true() - convex_index_.first_true() + 1 == convex_index_.card();
  for (size_type cv : convex_index_) {
    if (!one_run) break;
    facts.of(elements_[cv], cv, gd);
    if (!common) common = facts.cs;
    one_run = facts.cs == common && mesh_->nb_points_of_convex(cv) != 0;
  }
  const size_type run_first = one_run ? convex_index_.first_true() : 0, width = one_run ? common->nb_points() : 0;
  dal::large_vector<size_type> gathered;
  if (one_run) {
    dal::assign_large(gathered, std::size_t(convex_index_.card()) * width, size_type(0));
  } else {
    for (size_type cv : convex_index_) {
      facts.of(elements_[cv], cv, gd);
      table.reserve_points(cv, facts.cs->nb_points());
    }
  }
  const virtual_fem *m_of = nullptr;
  size_type m = 0;
  for (size_type cv : order) {
    if (!convex_index_.is_in(cv)) continue;
    const pfem &pf = elements_[cv];
    facts.of(pf, cv, gd);
    // A division per convex is dear beside the rest: made once per element.
    if (pf.get() != m_of) {
      m_of = pf.get();
      m = qdim_ / pf->target_dim();
    }
    const size_type k = facts.k;
    const dof_description_ref g = facts.g;
    const size_type p = dof_partition(cv);
    const std::vector<dof_description_ref> &dl = pf->dof_list();
    const bgeot::index_view cvpts = mesh_->ind_points_of_convex(cv);
    const pconvex_structure &cs = facts.cs;
    const std::size_t used = std::max<std::size_t>(k, cs->nb_points());
    if (t.size() < used) t.resize(used);
    std::fill(t.begin(), t.begin() + std::ptrdiff_t(used), size_type(0));
    bool first = true;
    for (size_type i = 0; i < k; ++i) {
      const dof_description_ref D = dl[i];
      if (D == g) {
        t[i] = st.global(pf->global_dof_index(cv, i), m);
      } else if (D->linkable) {
        t[i] = st.linked(node_of(cv, pf, i, cvpts, first), D, p, m);
        first = false;
      } else {
        t[i] = st.own(m);
      }
    }
    if (one_run) std::copy(t.data(), t.data() + width, gathered.data() + std::size_t(cv - run_first) * width);
    else table.add_convex_unlinked(cs, t.data(), cs->nb_points(), cv);
  }
  if (one_run) table.add_convexes_unlinked(common, run_first, convex_index_.card(), gathered.data());
  return st.n;
}

void mesh_fem::expand_convex_dofs() const {
  const size_type bound = convex_index_.card() ? convex_index_.last_true() + 1 : 0;
  // With one dof per node on every convex, the dofs of a convex are its node numbers in
  // the table: dofs_of_convex reads them there instead of from a second copy.
  bool one_per_node = true;
  for (size_type cv : convex_index_)
    if (num_->table.is_convex_valid(cv) && qdim_ != elements_[cv]->target_dim()) {
      one_per_node = false;
      break;
    }
  if (one_per_node) {
    std::vector<size_type>().swap(num_->cv_start);
    std::vector<size_type>().swap(num_->cv_dofs);
    return;
  }
  dal::assign_large(num_->cv_start, std::size_t(bound) + 1, size_type(0));
  std::size_t total = 0;
  for (size_type cv = 0; cv < bound; ++cv) {
    num_->cv_start[cv] = size_type(total);
    if (convex_index_.is_in(cv) && num_->table.is_convex_valid(cv))
      total += std::size_t(num_->table.nb_points_of_convex(cv)) * (qdim_ / elements_[cv]->target_dim());
  }
  num_->cv_start[bound] = size_type(total);
  dal::assign_large(num_->cv_dofs, total, size_type(0)); // every entry is written below
  for (size_type cv = 0; cv < bound; ++cv) {
    if (!convex_index_.is_in(cv) || !num_->table.is_convex_valid(cv)) continue;
    const size_type m = qdim_ / elements_[cv]->target_dim();
    size_type *o = num_->cv_dofs.data() + num_->cv_start[cv];
    for (size_type f : num_->table.ind_points_of_convex(cv))
      for (size_type j = 0; j < m; ++j) *o++ = f + j;
  }
}

// ------------------------------------------------------------------ queries

dof_span mesh_fem::dofs_of_convex(size_type cv) const {
  context_check();
  if (!dofs_numbered_) number_dofs();
  convex_dofs_reader r;
  r.bind(*this);
  return r(cv);
}

void convex_dofs_reader::bind(const mesh_fem &mf) {
  mf_ = &mf;
  plain_ = true;
  index_ = &mf.convex_index_;
  const mesh_fem::dof_numbering &n = *mf.num_;
  if (n.cv_start.empty()) {
    table_ = &n.table;
    return;
  }
  start_ = n.cv_start.data();
  dofs_ = n.cv_dofs.data();
  slots_ = size_type(n.cv_start.size() - 1);
}

dof_span convex_dofs_reader::others(size_type cv) const {
  if (start_) {
    if (cv >= slots_ || !index_->is_in(cv)) return dof_span();
    return dof_span(dofs_ + start_[cv], dofs_ + start_[cv + 1]);
  }
  return mf_->dofs_of_convex(cv);
}

const virtual_fem *convex_dofs_reader::uniform_element() const {
  // One handle in the table: every convex holding an element holds that one. Elements
  // defined on the real element alone may count their dofs per convex.
  if (!plain_ || mf_->elements_.nb_handles() != 1) return nullptr;
  const virtual_fem *pf = mf_->elements_[mf_->convex_index_.first_true()].get();
  return pf && !pf->is_real_element_only() ? pf : nullptr;
}

convex_dofs_reader::convex_dofs_reader(const mesh_fem &mf) : mf_(&mf) {
  if (typeid(mf) != typeid(mesh_fem)) return;  // a derived space may answer otherwise
  mf.context_check();
  if (!mf.dofs_numbered_) mf.number_dofs();
  bind(mf);
}

std::vector<size_type> mesh_fem::dofs_of_convex_face(size_type cv, short_type f) const {
  context_check();
  if (!dofs_numbered_) number_dofs();
  std::vector<size_type> r;
  if (!convex_index_.is_in(cv) || !num_->table.is_convex_valid(cv)) return r;
  const size_type m = qdim_ / elements_[cv]->target_dim();
  for (size_type t : num_->table.ind_points_of_face_of_convex(cv, f))
    for (size_type j = 0; j < m; ++j) r.push_back(t + j);
  return r;
}

size_type mesh_fem::dof_count_of_convex_face(size_type cv, short_type f) const {
  if (!num_->table.is_convex_valid(cv)) return 0;
  return size_type(num_->table.structure_of_convex(cv)->nb_points_of_face(f)) *
         (qdim_ / elements_[cv]->target_dim());
}

size_type mesh_fem::dof_count_of_convex(size_type cv) const {
  const pfem pf = element_of_convex(cv);
  if (!pf) return 0;
  return pf->nb_dof(cv) * (qdim_ / pf->target_dim());
}

namespace {
// The convexes of every node are listed at the first query that needs them rather than
// with the numbering: a solve seldom asks, and the lists take about as much room as the
// nodes of the convexes. They come in the order the numbering would have given them.
void link_nodes(bgeot::mesh_structure &table, const mesh *m) {
  if (m && table.nb_max_points() == 0 && table.nb_convex() != 0) table.relink_points(m->convex_ordering());
}
} // namespace

const bgeot::mesh_structure &mesh_fem::dof_table() const {
  link_nodes(num_->table, mesh_);
  return num_->table;
}

size_type mesh_fem::node_of_dof(size_type d) const {
  link_nodes(num_->table, mesh_);
  for (size_type c = 0; c < qdim_ && c <= d; ++c)
    if (!num_->table.convex_to_point(d - c).empty()) return d - c;
  return size_type(-1);
}

base_node mesh_fem::point_of_dof(size_type d) const {
  context_check();
  if (!dofs_numbered_) number_dofs();
  // Dofs past the numbering belong to no space node even when the table still has one.
  const size_type f = d < dof_count_ ? node_of_dof(d) : size_type(-1);
  if (f == size_type(-1)) LAVO_THROW_ERROR("Inexistent dof");
  const size_type cv = num_->table.convex_to_point(f)[0];
  const bgeot::index_view pts = num_->table.ind_points_of_convex(cv);
  const size_type e = size_type(std::find(pts.begin(), pts.end(), f) - pts.begin());
  return node_point_of_convex(*mesh_, cv, elements_[cv], e);
}

base_node mesh_fem::point_of_dof(size_type cv, size_type i) const {
  context_check();
  if (!dofs_numbered_) number_dofs();
  const pfem pf = element_of_convex(cv);
  if (!pf || !convex_index_.is_in(cv)) LAVO_THROW_ERROR("Inexistent dof");
  return node_point_of_convex(*mesh_, cv, pf, i * pf->target_dim() / qdim_);
}

dim_type mesh_fem::component_of_dof(size_type d) const {
  context_check();
  if (!dofs_numbered_) number_dofs();
  const size_type f = d < dof_count_ ? node_of_dof(d) : size_type(-1);
  if (f == size_type(-1)) LAVO_THROW_ERROR("Inexistent dof");
  const size_type cv = num_->table.convex_to_point(f)[0];
  return dim_type((d - f) / elements_[cv]->target_dim());
}

size_type mesh_fem::first_convex_of_dof(size_type d) const {
  context_check();
  const size_type f = node_of_dof(d);
  if (f == size_type(-1)) return size_type(-1);
  return num_->table.convex_to_point(f)[0];
}

bgeot::index_view mesh_fem::convexes_of_dof(size_type d) const {
  const size_type f = node_of_dof(d);
  if (f == size_type(-1)) LAVO_THROW_ERROR("Inexistent dof");
  return num_->table.convex_to_point(f);
}

size_type mesh_fem::nb_unreduced_dof() const {
  context_check();
  if (!dofs_numbered_) number_dofs();
  return dof_count_;
}

size_type mesh_fem::nb_dof() const {
  context_check();
  if (!dofs_numbered_) number_dofs();
  return reduced_ ? R_.nrows() : dof_count_;
}

dal::bit_vector mesh_fem::unreduced_dofs_on_region(const mesh_region &r) const {
  context_check();
  if (!dofs_numbered_) number_dofs();
  dal::bit_vector res;
  r.from_mesh(*mesh_);
  for (mesh_region_visitor v(r, *mesh_); !v.finished(); ++v) {
    const size_type cv = v.cv();
    if (!convex_index_.is_in(cv) || !num_->table.is_convex_valid(cv)) continue;
    const size_type m = qdim_ / elements_[cv]->target_dim();
    auto add_node = [&](size_type t) {
      if (m) res.add_range(t, m);
    };
    if (v.is_face())
      for (size_type t : num_->table.ind_points_of_face_of_convex(cv, short_type(v.f()))) add_node(t);
    else
      for (size_type t : num_->table.ind_points_of_convex(cv)) add_node(t);
  }
  return res;
}

dal::bit_vector mesh_fem::dofs_on_region(const mesh_region &r) const {
  dal::bit_vector u = unreduced_dofs_on_region(r);
  if (!is_reduced()) return u;
  dal::bit_vector res;
  for (size_type i : u) {
    if (i + 1 >= E_.jc.size()) continue;
    for (size_type k = E_.jc[i]; k < E_.jc[i + 1]; ++k)
      if (E_.pr[k] != 0.0) res.add(E_.ir[k]);
  }
  return res;
}

void mesh_fem::read_from_file(const std::string &name) {
  lavo::bounded_text_file f(name);
  if (!f.is_open()) LAVO_THROW_ERROR("Mesh_fem file '" << name << "' does not exist");
  read_from_stream(f);
}

} // namespace velmor
