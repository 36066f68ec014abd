/*
 * Repeats the enriched base functions of an element once per zone and sets each copy to zero
 * outside its zone. The constructor checks the sign texts, finds the level sets on which they
 * differ and lays out the dofs. An evaluation takes the base element's values, lets zone_of_point
 * compare the signs at the point with the zones, and copies or zeroes accordingly in real_values.
 * These steps walk dofs and zones in one common order, which alone ties a flag to its copy.
 * Evaluation writes mutable members, so one object must not be evaluated by two threads at once.
 */
#include "level_set/velmor_fem_level_set.h"

#include "core/core_error.h"
#include "fem/velmor_dof_description.h"
#include "fem/velmor_fem_context.h"
#include "fem/velmor_fem_precomp.h"
#include "level_set/velmor_level_set.h"
#include "level_set/velmor_mesh_level_set.h"

namespace velmor {

fem_level_set::fem_level_set(const std::vector<const dof_zone_set *> &zones, const pfem &base,
                             const mesh_level_set &mls, std::uint32_t first_enrichment_index)
    : base_(base), mls_(mls), first_index_(first_enrichment_index) {
  const size_type nb = base->nb_dof(0);
  if (zones.size() < nb) LAVO_THROW_ERROR("Wrong number of zone sets");
  zones_.assign(zones.begin(), zones.begin() + nb);
  reference_convex_ = base->reference_convex(0);
  dim_ = reference_convex_->structure()->dim();
  target_dim_ = base->target_dim();
  estimated_degree_ = 5;
  is_equivalent_ = true;
  is_real_element_only_ = true;
  is_lagrange_ = is_polynomial_ = is_polynomial_composite_ = false;
  set_canonical_name("FEM_LEVEL_SET(" + base->canonical_name() + ")");

  const size_type L = mls.nb_level_sets();
  common_signs_.assign(L, '*');
  for (const dof_zone_set *zs : zones_)
    if (zs)
      for (const level_set_zone *z : *zs)
        for (const std::string *s : *z)
          if (s->size() != L) LAVO_THROW_ERROR("Sign text of wrong length: " << *s);
  // A level set on which the texts agree keeps their sign and is not evaluated at the points. With
  // the texts "+-" and "++", the first level set is common with sign '+' and the second is
  // separating.
  for (size_type i = 0; i < L; ++i) {
    char h = '*';
    for (const dof_zone_set *zs : zones_) {
      if (!zs) continue;
      for (const level_set_zone *z : *zs)
        for (const std::string *s : *z) {
          if (h == '*') {
            h = (*s)[i];
          } else if ((*s)[i] != h) {
            separating_.add(i);
            break;
          }
        }
    }
    // For a separating level set this is merely the first sign met; zone_of_point overwrites it at
    // each point.
    common_signs_[i] = h;
  }

  reset_node_structure();
  const pstored_point_tab nodes = base->node_point_table(0);
  for (size_type d = 0; d < nb; ++d) {
    const dof_description_ref desc = base->dof_list()[d];
    if (!zones_[d]) {
      add_dof_node(desc, (*nodes)[d]);
      continue;
    }
    // The copies of a dof share its node and differ in their description: with first_index_ 10 and
    // three zones they get 10, 11 and 12. The count restarts at each dof, and an empty zone set,
    // unlike a null one, leaves the dof out.
    std::uint32_t j = 0;
    for (size_type k = 0; k < zones_[d]->size(); ++k, ++j)
      add_dof_node(enriched_dof_description(desc, first_index_ + j), (*nodes)[d]);
    nb_zones_ += size_type(zones_[d]->size());
  }
}

void fem_level_set::base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("No base values, real only element.");
}
void fem_level_set::grad_base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("No base values, real only element.");
}
void fem_level_set::hess_base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("No base values, real only element.");
}

void fem_level_set::zone_of_point(const element_eval_context &c, std::vector<bool> &flags) const {
  flags.assign(nb_zones_, false);
  std::string z = common_signs_;
  if (separating_.card() != 0) {
    const size_type cv = c.convex_num();
    // The functions are rebuilt when the convex number changes, in the order of separating_, on
    // which the counter k below relies.
    if (cv != cached_cv_) {
      cached_functions_.clear();
      for (size_type i : separating_) cached_functions_.push_back(mls_.level_set_at(i)->mls_of_convex(cv, 0));
      cached_cv_ = cv;
    }
    const base_node &x = c.xref();
    size_type k = 0;
    // A value of exactly zero counts as '-', so a point on the level set still falls on one side.
    for (size_type i : separating_) z[i] = cached_functions_[k++](x) > 0 ? '+' : '-';
  }
  size_type e = 0;
  for (const dof_zone_set *zs : zones_) {
    if (!zs) continue;
    for (const level_set_zone *zone : *zs) {
      // A zone is the union of its parts, so one matching text is enough. The number e also
      // advances past a zone without a match, since real_values counts those as well.
      for (const std::string *s : *zone) {
        bool compatible = s->size() == z.size();
        for (size_type i = 0; compatible && i < z.size(); ++i)
          if (z[i] != '0' && z[i] != (*s)[i]) compatible = false;
        if (compatible) {
          flags[e] = true;
          break;
        }
      }
      ++e;
    }
  }
}

void fem_level_set::real_values(const element_eval_context &c, base_tensor &t, evaluation kind) const {
  const size_type nbf = nb_base_functions(0), td = target_dim_;
  const size_type N = c.have_G() ? c.G().nrows() : c.N();
  const size_type order = kind == VALUES ? 2 : kind == GRADIENTS ? 3 : 4;
  const bgeot::multi_index &ts = t.sizes();
  bool same = ts.size() == order && ts[0] == nbf && ts[1] == td;
  for (size_type k = 2; same && k < order; ++k) same = ts[k] == N;
  if (!same) {
    bgeot::multi_index sizes{std::uint16_t(nbf), std::uint16_t(td)};
    for (size_type k = 2; k < order; ++k) sizes.push_back(std::uint16_t(N));
    t.adjust_sizes(sizes);
  }

  // The copy is moved to the base element while c stays on this one, which zone_of_point still
  // needs.
  element_eval_context cb(c);
  if (c.precomputation())
    cb.set_precomputation(fem_precomputation(base_, c.precomputation()->points(), c.precomputation()));
  else
    cb.set_element(base_);
  base_tensor &tt = scratch_values_;
  if (kind == VALUES)
    cb.base_value(tt, true);
  else if (kind == GRADIENTS)
    cb.grad_base_value(tt, true);
  else
    cb.hess_base_value(tt, true);

  std::vector<bool> &flags = scratch_flags_;
  zone_of_point(c, flags);

  const size_type nd = size_type(zones_.size());
  const size_type nderiv = kind == VALUES ? 1 : kind == GRADIENTS ? N : N * N;
  const double *x = &*tt.begin();
  double *out = &*t.begin();
  for (size_type k = 0; k < nderiv; ++k)
    for (size_type q = 0; q < td; ++q) {
      // The dof index runs fastest in both tensors, so e restarts for each component and
      // derivative. Three base dofs, the second with two zones, turn x0, x1, x2 into x0, x1 or 0,
      // x1 or 0, x2.
      size_type e = 0;
      for (size_type d = 0; d < nd; ++d, ++x) {
        if (!zones_[d]) {
          *out++ = *x;
          continue;
        }
        for (size_type z = 0; z < zones_[d]->size(); ++z) *out++ = flags[e++] ? *x : 0.0;
      }
    }
}

void fem_level_set::real_element_base_value(const element_eval_context &c, base_tensor &t, bool) const {
  real_values(c, t, VALUES);
}
void fem_level_set::real_element_grad_base_value(const element_eval_context &c, base_tensor &t, bool) const {
  real_values(c, t, GRADIENTS);
}
void fem_level_set::real_element_hess_base_value(const element_eval_context &c, base_tensor &t, bool) const {
  real_values(c, t, HESSIANS);
}

} // namespace velmor
