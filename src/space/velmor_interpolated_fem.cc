/*
 * Evaluates the base functions of a source space at points of another mesh by finding the source
 * convex that holds each point and copying that convex's element values into a tensor indexed by
 * local dofs. A rebuild does the geometric search once for the integration points and numbers the
 * dofs met on each target convex. Evaluation then takes the recorded location when the context
 * uses the same point table, and otherwise searches again from the real point. The search and
 * evaluation scratch data are mutable members shared by these const methods, so calls on one
 * element must not overlap.
 */
#include "space/velmor_interpolated_fem.h"

#include <algorithm>
#include <iostream>

#include "core/core_error.h"
#include "geometry/bgeot_geotrans_inv.h"
#include "fem/velmor_fem_context.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"

namespace velmor {

namespace {
// Marks a point without source convex, a dof without local index and a context without point
// number.
const size_type none = size_type(-1);

// Registry key of an interpolated element: the element itself, so that no lookup by
// its inputs ever finds one.
class special_intfem_key : public dal::simple_key<pfem> {
public:
  explicit special_intfem_key(const pfem &pf) : dal::simple_key<pfem>(pf) {}
};
} // namespace

interpolated_fem::interpolated_fem(const mesh_fem &S, const mesh_im &I, bool store_values,
                                   const dal::bit_vector &blocked)
    : S_(S), I_(I), store_values_(store_values), blocked_(blocked) {
  add_dependency(S_);
  add_dependency(I_);
  estimated_degree_ = 5;
  is_lagrange_ = false;
  is_polynomial_ = false;
  is_real_element_only_ = true;
  is_equivalent_ = true;
  target_dim_ = S_.get_qdim();
  rebuild();
}

interpolated_fem::~interpolated_fem() = default;

void interpolated_fem::update_from_context() const { rebuild(); }

void interpolated_fem::build_source_boxes() const {
  boxes_.clear();
  // S is brought up to date first, since its convexes and dofs are read below.
  S_.context_check();
  const mesh &m = S_.linked_mesh();
  base_node lo, hi;
  for (size_type cv : S_.convex_index()) {
    bgeot::convex_bounding_box(m.points_of_convex(cv), m.trans_of_convex(cv), lo, hi);
    for (size_type k = 0; k < lo.size(); ++k) {
      // The margin keeps points on a convex boundary, and boxes that are flat in one direction,
      // from being lost to rounding.
      lo[k] -= 1e-13;
      hi[k] += 1e-13;
    }
    boxes_.add_box(lo, hi, cv);
  }
}

// The convex of the previous search is tried first, as successive integration points often share
// one. xref and s are to be read only when the result is true.
bool interpolated_fem::locate_point(const base_node &x, base_node &xref, size_type &s) const {
  const mesh &m = S_.linked_mesh();
  if (last_source_convex_ != none && inverter_) {
    bool converged = true;
    // Convergence is required on this shortcut; without it the box search below decides.
    if (inverter_->invert(x, xref, converged, 1e-12) && converged) {
      s = last_source_convex_;
      return true;
    }
  }
  hits_.clear();
  // A box can hold points outside its convex, so each candidate is inverted and the first success
  // wins. A point on a shared face thus goes to a single convex.
  boxes_.find_boxes_at_point(x, hits_);
  for (const bgeot::box_index *b : hits_) {
    // The inverter and last_source_convex_ change together, even when the inversion then fails, so
    // the shortcut above always pairs an inverter with its own convex.
    inverter_.reset(new bgeot::geotrans_inv_convex(m.points_of_convex(b->id), m.trans_of_convex(b->id), 1e-11));
    last_source_convex_ = b->id;
    if (inverter_->invert(x, xref, 1e-12)) {
      s = b->id;
      return true;
    }
  }
  return false;
}

void interpolated_fem::rebuild() const {
  // The inverter and the source context were made from the former geometry, so they are dropped
  // before anything is located.
  last_source_convex_ = none;
  inverter_.reset();
  source_context_.reset();
  source_context_convex_ = none;
  auto &self = const_cast<interpolated_fem &>(*this);
  // 255 means no dimension yet: the first target convex sets it and the others must agree.
  self.dim_ = 255;
  build_source_boxes();
  if (S_.is_reduced()) LAVO_THROW_ERROR("Interpolated fem works only on non reduced mesh_fems");
  const dal::bit_vector &cvs = I_.convex_index();
  records_.clear();
  // Indexed directly by convex number: convexes 2 and 5 give six records, four of them left
  // without a method.
  records_.resize(cvs.card() ? cvs.last_true() + 1 : 0);
  // Inverse map from source dof to local index. Outside its short uses every entry is none, which
  // rebuild and evaluate both rely on.
  dof_position_.assign(S_.nb_unreduced_dof(), none);
  if (!cvs.card()) return;
  const mesh &tm = I_.linked_mesh();
  size_type max_dof = 0;
  base_matrix G;
  std::vector<size_type> dofs;
  try {
    for (size_type cv : cvs) {
      const dim_type d = tm.structure_of_convex(cv)->dim();
      if (self.dim_ == 255) self.dim_ = d;
      else if (d != self.dim_) LAVO_THROW_ERROR("Convexes of different dimension: to be done");
      const pintegration_method &pim = I_.method_of_convex(cv);
      if (!pim->is_approx()) LAVO_THROW_ERROR("You have to use approximated integration to interpolate a fem");
      const approx_integration &pai = pim->approx_part();
      const pgeometric_trans pgt = tm.trans_of_convex(cv);
      tm.points_of_convex_matrix(cv, G);
      interpolated_convex_record &R = records_[cv];
      const size_type n = size_type(pai.points()->size());
      R.points.assign(n, interpolation_point_record());
      dofs.clear();
      size_type last = none;
      for (size_type k = 0; k < n; ++k) {
        interpolation_point_record &P = R.points[k];
        const base_node x = pgt->transform((*pai.points())[k], G);
        if (locate_point(x, P.source_ref_point, P.source_convex)) {
          P.flags = interpolation_point_record::located;
          // Skips the dofs of a convex just added. Points falling in convexes 4, 4, 7, 4 add those
          // of 4, 7 and 4; the repeats go in the sort below.
          if (P.source_convex != last) {
            for (size_type g : S_.dofs_of_convex(P.source_convex))
              if (!blocked_.is_in(g)) dofs.push_back(g);
            last = P.source_convex;
          }
        } else
          P.source_convex = none;
      }
      // Position in the sorted list becomes the local index: dofs 9, 3, 9, 5 reduce to 3, 5, 9,
      // and dof 5 gets index 1.
      std::sort(dofs.begin(), dofs.end());
      dofs.erase(std::unique(dofs.begin(), dofs.end()), dofs.end());
      R.dof_count = size_type(dofs.size());
      // Setting the method is what makes record() accept this convex.
      R.convex_method = pim;
      max_dof = std::max(max_dof, R.dof_count);
      R.global_dofs = dofs;
      for (size_type i = 0; i < dofs.size(); ++i) dof_position_[dofs[i]] = i;
      // Blocked dofs never entered the list, so they still read none here and are skipped on
      // evaluation.
      for (interpolation_point_record &P : R.points)
        if (P.flags & interpolation_point_record::located)
          for (size_type g : S_.dofs_of_convex(P.source_convex)) P.local_dofs.push_back(dof_position_[g]);
      // Only the entries just set are cleared, which costs the dofs of one convex rather than
      // those of the whole space.
      for (size_type g : dofs) dof_position_[g] = none;
    }
  } catch (...) {
    // The exception may have come while the map was partly filled, so all of it is cleared.
    std::fill(dof_position_.begin(), dof_position_.end(), none);
    throw;
  }
  // The functions are not tied to nodes; these identical points only supply a table as long as the
  // largest dof count.
  placeholder_nodes_.assign(max_dof, base_node(self.dim_));
  for (base_node &p : placeholder_nodes_)
    for (size_type k = 0; k < p.size(); ++k) p[k] = 0.05;
  node_table_valid_ = false;
  self.dof_list_.assign(max_dof, global_dof_description(self.dim_));
}

const interpolated_convex_record &interpolated_fem::record(size_type cv) const {
  if (cv >= records_.size() || !records_[cv].convex_method) LAVO_THROW_ERROR("Wrong convex number: " << cv);
  return records_[cv];
}

size_type interpolated_fem::nb_dof(size_type cv) const {
  // Must precede the record lookup, since a rebuild replaces the records.
  context_check();
  return record(cv).dof_count;
}

pconvex_ref interpolated_fem::reference_convex(size_type cv) const {
  return I_.method_of_convex(cv)->approx_part().ref_convex();
}

const bgeot::base_convex &interpolated_fem::nodes(size_type cv) const {
  const mesh &tm = I_.linked_mesh();
  if (!tm.convex_index().is_in(cv)) LAVO_THROW_ERROR("Wrong convex number: " << cv);
  // Taken before dim_ is read below, because nb_dof may rebuild and change it.
  const size_type n = nb_dof(cv);
  return *bgeot::generic_dummy_convex_ref(dim_, short_type(n), tm.structure_of_convex(cv)->nb_faces());
}

// The table is the same for every convex, hence possibly longer than its dof count. It is made on
// first request after a rebuild.
pstored_point_tab interpolated_fem::node_point_table(size_type) const {
  if (!node_table_valid_) {
    node_table_ = bgeot::store_point_tab(placeholder_nodes_);
    node_table_valid_ = true;
  }
  return node_table_;
}

void interpolated_fem::base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("No base values, real only element.");
}
void interpolated_fem::grad_base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("No grad values, real only element.");
}
void interpolated_fem::hess_base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("No hess values, real only element.");
}
void interpolated_fem::real_element_hess_base_value(const element_eval_context &, base_tensor &, bool) const {
  LAVO_THROW_ERROR("Sorry, to be done.");
}

// Reads the records as they stand, without checking for changes; nb_dof does that check.
size_type interpolated_fem::global_dof_index(size_type cv, size_type i) const {
  const interpolated_convex_record &R = record(cv);
  if (i >= R.dof_count) LAVO_THROW_ERROR("invalid vector<T> subscript");
  return R.global_dofs[i];
}

void interpolated_fem::bind_source_context(const pfem &e, size_type s, const base_node &xref) const {
  // A new context is needed only for another convex or element; within one, moving the point is
  // enough.
  if (s != source_context_convex_ || !source_context_ || source_context_->element() != e) {
    const mesh &m = S_.linked_mesh();
    m.points_of_convex_matrix(s, source_nodes_);
    source_context_.reset(new element_eval_context(m.trans_of_convex(s), e, xref, source_nodes_, s));
    source_context_convex_ = s;
  } else
    source_context_->set_xref(xref);
}

template <bool GRAD> void interpolated_fem::evaluate(const element_eval_context &c, base_tensor &t) const {
  const size_type cv = c.convex_num();
  if (cv >= records_.size()) LAVO_THROW_ERROR("invalid vector<T> subscript");
  interpolated_convex_record &R = records_[cv];
  // With N = 1 for values, the same copy loops serve values and gradients.
  const size_type Q = target_dim_, N = GRAD ? S_.linked_mesh().dim() : 1;
  if (GRAD)
    t.adjust_sizes(bgeot::multi_index{std::uint16_t(R.dof_count), std::uint16_t(Q), std::uint16_t(N)});
  else
    t.adjust_sizes(bgeot::multi_index{std::uint16_t(R.dof_count), std::uint16_t(Q)});
  // Dofs absent from the source convex, and points outside the source mesh, keep this zero.
  std::fill(t.begin(), t.end(), 0.0);
  if (R.dof_count == 0) return;
  const size_type D = R.dof_count;
  // Point number ii matches the records only if the context uses the very table of the target
  // method, hence the pointer comparison.
  const bool at_point = R.convex_method && c.pgp() && c.ii() != none &&
                        c.pgp()->get_point_tab() == R.convex_method->approx_part().points();
  if (at_point) {
    if (c.ii() >= R.points.size()) LAVO_THROW_ERROR("invalid vector<T> subscript");
    interpolation_point_record &P = R.points[c.ii()];
    if (!(P.flags & interpolation_point_record::located)) return;
    const unsigned bit = GRAD ? interpolation_point_record::gradients_cached : interpolation_point_record::values_cached;
    base_tensor &cache = GRAD ? P.cached_gradients : P.cached_values;
    if (P.flags & bit) {
      t = cache;
      return;
    }
    const pfem e = S_.element_of_convex(P.source_convex);
    // q is the number of source dofs per base function. A scalar element with Q = 2 has q = 2, r =
    // 1: function 3, component 1 is dof 3 * 2 + 1 = 7, with its value in component 0 of work_.
    // With q = 1, r = 0, one dof serves all components.
    const size_type q = Q / e->target_dim(), r = q == 1 ? 0 : 1;
    bind_source_context(e, P.source_convex, P.source_ref_point);
    if (GRAD) e->real_element_grad_base_value(*source_context_, work_);
    else e->real_element_base_value(*source_context_, work_);
    const size_type na = e->nb_dof(P.source_convex), nu = work_.size(0), nc = work_.size(1);
    for (size_type a = 0; a < na; ++a)
      for (size_type j = 0; j < Q; ++j) {
        const size_type g = P.local_dofs[a * q + j * r];
        if (g == none) continue;
        // First index fastest: with D = 6 and Q = 2, local dof 4, component 1, direction 0 lands
        // at 4 + 6 * 1 = 10.
        for (size_type d = 0; d < N; ++d) t[g + D * (j + Q * d)] = work_[a + nu * (j * (1 - r) + nc * d)];
      }
    // Values and gradients have separate flags, as either may be asked for first. A rebuild
    // discards both with the records.
    if (store_values_) {
      cache = t;
      P.flags |= bit;
    }
    return;
  }
  if (GRAD)
    std::cerr << "NON PGP OU MAUVAIS PTS sz=" << records_.size() << ", cv=" << cv << " "
              << "ii=" << c.ii() << ", sz=" << R.points.size() << "\n";
  base_node xref;
  size_type s;
  if (!locate_point(c.xreal(), xref, s)) return;
  const pfem e = S_.element_of_convex(s);
  const size_type q = Q / e->target_dim(), r = q == 1 ? 0 : 1;
  bind_source_context(e, s, xref);
  if (GRAD) e->real_element_grad_base_value(*source_context_, work_);
  else e->real_element_base_value(*source_context_, work_);
  const size_type na = e->nb_dof(s), nu = work_.size(0), nc = work_.size(1);
  // The source convex found here may hold dofs that no integration point met; they stay none in
  // the map and are skipped.
  for (size_type k = 0; k < D; ++k) dof_position_[R.global_dofs[k]] = k;
  const dof_span sd = S_.dofs_of_convex(s);
  for (size_type a = 0; a < na; ++a)
    for (size_type j = 0; j < Q; ++j) {
      const size_type g = dof_position_[sd[a * q + j * r]];
      if (g == none) continue;
      for (size_type d = 0; d < N; ++d) t[g + D * (j + Q * d)] = work_[a + nu * (j * (1 - r) + nc * d)];
    }
  // Restores the all-none state for the next use.
  for (size_type k = 0; k < D; ++k) dof_position_[R.global_dofs[k]] = none;
}

void interpolated_fem::real_element_base_value(const element_eval_context &c, base_tensor &t, bool) const {
  evaluate<false>(c, t);
}
void interpolated_fem::real_element_grad_base_value(const element_eval_context &c, base_tensor &t, bool) const {
  evaluate<true>(c, t);
}

std::size_t interpolated_fem::memory_size() const {
  std::size_t sz = sizeof(*this) + blocked_.memsize() + records_.capacity() * sizeof(interpolated_convex_record);
  for (const interpolated_convex_record &R : records_) {
    sz += R.points.capacity() * sizeof(interpolation_point_record) + R.global_dofs.capacity() * sizeof(size_type);
    for (const interpolation_point_record &P : R.points) sz += P.local_dofs.capacity() * sizeof(size_type);
  }
  return sz;
}

pfem make_interpolated_fem(const mesh_fem &S, const mesh_im &I, bool store_values, const dal::bit_vector &blocked) {
  pfem pf(new interpolated_fem(S, I, store_values, blocked));
  // The registry shares ownership of the element, which refers to S and I, so both must outlive
  // the stored entry too.
  dal::add_stored_object(new special_intfem_key(pf), pf, dal::STANDARD_STATIC_OBJECT);
  return pf;
}

std::size_t interpolated_fem_memory_size(const pfem &pf) {
  // A null pf also gives a null cast, hence 0.
  const interpolated_fem *p = dynamic_cast<const interpolated_fem *>(pf.get());
  return p ? p->memory_size() : 0;
}

} // namespace velmor
