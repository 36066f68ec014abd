/*
 * Joins several spaces on one mesh into one, convex by convex. adapt collects the elements that
 * the summed spaces have on a convex: a lone element is used as it is, several are wrapped in an
 * element that lists their dofs one member after the other. Evaluation and global dof lookup both
 * follow that member order, so it must be the same everywhere. Wrapped elements are registered as
 * stored objects and owned by the space, which removes them when it is cleared, adapted again or
 * destroyed.
 */
#include "space/velmor_mesh_fem_sum.h"

#include <sstream>

#include "core/core_error.h"
#include "fem/velmor_fem_context.h"

namespace velmor {

namespace {
class special_mflsum_key : public dal::simple_key<pfem> {
public:
  explicit special_mflsum_key(const pfem &pf) : dal::simple_key<pfem>(pf) {}
};
} // namespace

// members must not be empty, since the reference convex is taken from the first one. The nodes are
// added in member order, which real_values and global_dof_index rely on.
fem_sum::fem_sum(const std::vector<pfem> &members, size_type cv) : members_(members), cv_(cv) {
  reference_convex_ = members_[0]->reference_convex(cv);
  dim_ = reference_convex_->structure()->dim();
  target_dim_ = 1;
  is_equivalent_ = true;
  is_lagrange_ = false;
  is_polynomial_ = false;
  is_real_element_only_ = true;
  estimated_degree_ = 5;
  reset_node_structure();
  std::ostringstream name;
  name << "FEM_SUM(";
  for (const pfem &m : members_) name << (m->canonical_name().empty() ? fem_name(m) : m->canonical_name()) << ",";
  name << " cv:" << cv << ")";
  set_canonical_name(name.str());
  for (const pfem &m : members_) {
    if (m->target_dim() != 1) LAVO_THROW_ERROR("Vectorial fems not supported");
    for (size_type k = 0; k < m->nb_dof(cv); ++k) add_dof_node(m->dof_list()[k], m->dof_node(cv, k));
  }
}

void fem_sum::base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("No base values, real only element.");
}
void fem_sum::grad_base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("No base values, real only element.");
}
void fem_sum::hess_base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("No base values, real only element.");
}

// Fills t by evaluating each member into tm and copying it behind the members before it. The dof
// index runs fastest, so each derivative component is a block of n entries in t but of nm in tm.
// With members of 3 and 1 dofs and N = 2, the second member's gradient entry tm[1] (j = 0, b = 1)
// goes to t[3 + 0 + 4] = t[7].
void fem_sum::real_values(const element_eval_context &c, base_tensor &t, int order) const {
  const size_type N = order ? size_type(c.N()) : 1, n = nb_dof(cv_);
  const size_type blocks = order == 0 ? 1 : order == 1 ? N : N * N;
  bgeot::multi_index sizes{std::uint16_t(n), 1};
  for (int o = 0; o < order; ++o) sizes.push_back(std::uint16_t(N));
  t.adjust_sizes(sizes);
  // A copy of the context is switched from member to member, so the caller's context keeps its own
  // element.
  element_eval_context cc(c);
  base_tensor tm;
  size_type offset = 0;
  for (const pfem &m : members_) {
    if (cc.have_precomputation_point())
      cc.set_precomputation(fem_precomputation(m, cc.precomputation()->points()));
    else
      cc.set_element(m);
    if (order == 0)
      m->real_element_base_value(cc, tm, true);
    else if (order == 1)
      m->real_element_grad_base_value(cc, tm, true);
    else
      m->real_element_hess_base_value(cc, tm, true);
    const size_type nm = m->nb_dof(cv_);
    for (size_type b = 0; b < blocks; ++b)
      for (size_type j = 0; j < nm; ++j) t[offset + j + n * b] = tm[j + nm * b];
    offset += nm;
  }
}

void fem_sum::real_element_base_value(const element_eval_context &c, base_tensor &t, bool) const {
  real_values(c, t, 0);
}
void fem_sum::real_element_grad_base_value(const element_eval_context &c, base_tensor &t, bool) const {
  real_values(c, t, 1);
}
void fem_sum::real_element_hess_base_value(const element_eval_context &c, base_tensor &t, bool) const {
  real_values(c, t, 2);
}

// Takes off the dof counts of the members passed until i falls within one. With members of 3 and 2
// dofs, i = 4 becomes dof 1 of the second.
size_type fem_sum::global_dof_index(size_type cv, size_type i) const {
  for (const pfem &m : members_) {
    const size_type nm = m->nb_dof(cv_);
    if (i < nm) return m->global_dof_index(cv, i);
    i -= nm;
  }
  LAVO_THROW_ERROR("incoherent global dof.");
}

mesh_fem_sum::~mesh_fem_sum() { release_elements(); }

void mesh_fem_sum::release_elements() {
  // A sum can already be gone from the registry, because adapt ties it to its reference convex and
  // node table. Elements used alone are not in built_ and so are left to their owners.
  for (const pfem &pf : built_)
    if (dal::exists_stored_object(pf)) dal::del_stored_object(pf);
  built_.clear();
  situations_.clear();
}

void mesh_fem_sum::clear() {
  mesh_fem::clear();
  release_elements();
}

void mesh_fem_sum::set_mesh_fems(const std::vector<const mesh_fem *> &spaces) {
  // All spaces are checked before the list is stored, so a refused list leaves the former one in
  // place.
  for (const mesh_fem *s : spaces)
    if (&s->linked_mesh() != &linked_mesh()) LAVO_THROW_ERROR("the mesh_fem of a sum must share one mesh");
  spaces_ = spaces;
  adapt();
}

void mesh_fem_sum::adapt() {
  context_check();
  clear();
  for (const mesh_fem *s : spaces_)
    if (s->is_reduced()) LAVO_THROW_ERROR("Sorry fem_sum for reduced mesh_fem is not implemented");
  for (size_type cv : linked_mesh().convex_index()) {
    std::vector<pfem> list;
    bool real_only = false;
    for (const mesh_fem *s : spaces_) {
      if (!s->convex_index().is_in(cv)) continue;
      const pfem pf = s->element_of_convex(cv);
      // Elements without dofs add nothing, and skipping them lets a single remaining element be
      // used directly.
      if (pf->nb_dof(cv) == 0) continue;
      list.push_back(pf);
      real_only = real_only || pf->is_real_element_only();
    }
    if (list.empty()) continue;
    if (list.size() == 1) {
      set_element(cv, list[0]);
      continue;
    }
    auto it = situations_.find(list);
    // Convexes with the same list of elements share one sum, unless a member is defined on the
    // real element only. Then each convex gets its own, as the sum keeps the convex number it was
    // built with and passes it to its members' nb_dof.
    if (it == situations_.end() || real_only) {
      pfem pf(new fem_sum(list, cv));
      dal::add_stored_object(new special_mflsum_key(pf), pf, dal::STANDARD_STATIC_OBJECT);
      // The sum goes with its reference convex and node table when those are stored.
      for (dal::pstatic_stored_object dep :
           {dal::pstatic_stored_object(pf->reference_convex(cv)), dal::pstatic_stored_object(pf->node_point_table(cv))})
        if (dal::exists_stored_object(dep)) dal::add_dependency(pf, dep);
      // built_ records every sum, whereas situations_ keeps only the latest for a list;
      // release_elements needs them all.
      built_.push_back(pf);
      situations_[list] = pf;
      it = situations_.find(list);
    }
    set_element(cv, it->second);
  }
  touch();
}

} // namespace velmor
