/*
 * Stores a level set as one or two vectors of nodal values on a Lagrange space and hands out its
 * restriction to a convex as a mesher function. mls_of_convex gathers the convex's coefficients
 * from the vector chosen by which, and simplify snaps small values to zero. The vectors are sized
 * at construction, so mls_of_convex refuses them once the space's dof count differs.
 */
#include "level_set/velmor_level_set.h"

#include <cmath>

#include "core/core_error.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_pool.h"

namespace velmor {

level_set::level_set(const mesh &m, std::uint8_t degree, bool with_secondary)
    : mesh_(&m), degree_(degree), mf_(&classical_lagrange_mesh_fem(m, degree)), with_secondary_(with_secondary) {
  primary_.assign(mf_->nb_dof(), 0.0);
  if (with_secondary_) secondary_.assign(mf_->nb_dof(), 0.0);
  add_dependency(*mf_);
}

level_set::~level_set() = default;

std::vector<double> &level_set::values(unsigned which) {
  if (which > 1) LAVO_THROW_ERROR("which must be 0 or 1");
  // Without a secondary function the second vector is empty.
  return which == 0 ? primary_ : secondary_;
}

const std::vector<double> &level_set::values(unsigned which) const {
  if (which > 1) LAVO_THROW_ERROR("which must be 0 or 1");
  return which == 0 ? primary_ : secondary_;
}

mesher_level_set level_set::mls_of_convex(size_type cv, unsigned which, bool inverted) const {
  return mls_of_convex(cv, which, inverted, std::vector<size_type>());
}

mesher_level_set level_set::mls_of_convex(size_type cv, unsigned which, bool inverted,
                                          const std::vector<size_type> &order) const {
  if (!mf_->linked_mesh().convex_index().is_in(cv)) LAVO_THROW_ERROR("convex " << cv << " is not in the level set mesh!");
  const pfem pf = mf_->element_of_convex(cv);
  if (!pf || mf_->is_reduced()) LAVO_THROW_ERROR("Internal error");
  const std::vector<double> &v = values(which);
  const size_type nbd = mf_->nb_dof();
  if (v.size() != nbd)
    LAVO_THROW_ERROR("Inconsistent state in the levelset: nb_dof=" << nbd << ", values(" << which
                                                                   << ").size=" << v.size());
  const dof_span dofs = mf_->dofs_of_convex(cv);
  const double s = inverted ? -1.0 : 1.0;
  std::vector<double> coef(dofs.size());
  if (!order.empty() && order.size() != dofs.size()) LAVO_THROW_ERROR("dimensions mismatch");
  // With order {1, 0, 2}, coefficient 0 comes from the convex's dof 1. An empty order means the
  // convex's own, so a caller must itself catch the empty result of vertex_frame::dof_order.
  for (size_type i = 0; i < dofs.size(); ++i) coef[i] = s * v[dofs[order.empty() ? i : order[i]]];
  return mesher_level_set(*pf, coef, shift_);
}

void level_set::simplify(double eps) {
  const mesh &m = mf_->linked_mesh();
  for (size_type cv : m.convex_index()) {
    if (!mf_->element_of_convex(cv)) continue;
    // The threshold follows the convex's size: eps 1e-3 and radius 0.5 zero a value of 4e-4. A dof
    // shared by several convexes is zeroed if it is below the threshold of any of them.
    const double t = eps * m.convex_radius_estimate(cv);
    for (size_type d : mf_->dofs_of_convex(cv)) {
      if (d < primary_.size() && std::abs(primary_[d]) < t) primary_[d] = 0;
      if (with_secondary_ && d < secondary_.size() && std::abs(secondary_[d]) < t) secondary_[d] = 0;
    }
  }
  touch();
}

} // namespace velmor
