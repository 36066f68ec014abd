// The element of a convex cut by level sets in an enriched space: an ordinary element
// whose enriched dofs are repeated once per zone (a part of the convex on one side of
// each level set), the copy of a zone being the base function restricted to that zone.
// Whether a point lies in a zone depends on the level-set signs there, so the element
// has values on the real element only.
#ifndef VELMOR_FEM_LEVEL_SET_H
#define VELMOR_FEM_LEVEL_SET_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/dal_bit_vector.h"
#include "level_set/velmor_sign_zone.h"
#include "fem/velmor_fem.h"
#include "mesher/velmor_mesher.h"

namespace velmor {

class mesh_level_set;

/// A zone: the sign texts (one '+' or '-' per level set of the cut mesh) of its parts.
typedef sign_text_zone level_set_zone;
/// The zones of one dof.
typedef sign_text_zone_set dof_zone_set;

class fem_level_set : public virtual_fem {
public:
  /// zones[d]: the zone set of base dof d on convex 0 (null: not enriched); base's
  /// nb_dof(0) entries are read. The zones and the cut mesh must outlive the element.
  /// "Wrong number of zone sets" when zones is shorter than the base element's dofs, and
  /// "Sign text of wrong length" for a sign text not sized to the number of level sets.
  fem_level_set(const std::vector<const dof_zone_set *> &zones, const pfem &base, const mesh_level_set &mls,
                std::uint32_t first_enrichment_index);

  /// "No base values, real only element."
  void base_value(const base_node &, base_tensor &) const override;
  void grad_base_value(const base_node &, base_tensor &) const override;
  void hess_base_value(const base_node &, base_tensor &) const override;
  void real_element_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;
  void real_element_grad_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;
  void real_element_hess_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;

  /// flags[k]: the point of c lies in the k-th zone (dofs in order, zones in set order).
  void zone_of_point(const element_eval_context &c, std::vector<bool> &flags) const;

  const pfem &base_element() const { return base_; }
  const dal::bit_vector &separating_level_sets() const { return separating_; }
  const std::string &common_zone_signs() const { return common_signs_; }

private:
  pfem base_;
  const mesh_level_set &mls_;
  std::uint32_t first_index_;
  std::vector<const dof_zone_set *> zones_;
  dal::bit_vector separating_;
  std::string common_signs_;
  size_type nb_zones_ = 0;
  // The primary functions of the separating level sets on the last convex evaluated.
  mutable size_type cached_cv_ = size_type(-1);
  mutable std::vector<mesher_level_set> cached_functions_;
  // Scratch of the real-element evaluations, reused from point to point.
  mutable base_tensor scratch_values_;
  mutable std::vector<bool> scratch_flags_;

  enum evaluation { VALUES, GRADIENTS, HESSIANS };
  void real_values(const element_eval_context &c, base_tensor &t, evaluation kind) const;
};

} // namespace velmor

#endif
