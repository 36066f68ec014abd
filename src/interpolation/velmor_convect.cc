/*
 * Moves each node back along the velocity in nt equal steps, then replaces the node's value with
 * the field found at the point reached. One locator is refilled with the current points before
 * each lookup, and positions X, velocities VV and values UU share the node index i. U is only read
 * until the final swap, so an exception leaves it untouched.
 */
#include "interpolation/velmor_convect.h"

#include "core/core_error.h"
#include "interpolation/velmor_interpolation.h"

namespace velmor {

void convect_field(const mesh_fem &mf, std::vector<double> &U, const mesh_fem &mf_v, const std::vector<double> &V,
                   double dt, size_type nt, int mode) {
  if (nt == 0) return;
  if (mf.is_reduced()) LAVO_THROW_ERROR("This convection algorithm work only on pure Lagrange fems");
  for (size_type cv : mf.convex_index()) {
    const pfem pf = mf.element_of_convex(cv);
    if (pf->target_dim() != 1 || !pf->is_lagrange())
      LAVO_THROW_ERROR("This convection algorithm work only on pure Lagrange fems");
  }
  mesh_point_locator loc(mf.linked_mesh(), 1e-10);
  const size_type Q = mf.get_qdim(), P = mf.nb_unreduced_dof() / Q, N = size_type(mf.linked_mesh().dim());
  std::vector<base_node> X(P);
  for (size_type i = 0; i < P; ++i) X[i] = mf.point_of_dof(i * Q);
  const size_type nv = mf_v.nb_dof();
  if (nv == 0 || mf_v.get_qdim() * (V.size() / nv) != N)
    LAVO_THROW_ERROR("The velocity field should be a vector field of the same dimension as the mesh");
  std::vector<double> VV(std::size_t(P) * N);
  interpolate_with_size_check(mf_v, mf, V, VV);
  const double ddt = dt / double(nt);
  dal::bit_vector missed;
  auto place_feet = [&]() {
    loc.clear_points();
    for (size_type i = 0; i < P; ++i) loc.add_point_with_id(X[i], i);
  };
  for (size_type s = 0; s < nt; ++s) {
    if (s >= 1) {
      place_feet();
      // A point the locator leaves out gets no velocity written, so the zero fill makes it stay
      // where it is for this step instead of reusing its last velocity.
      std::fill(VV.begin(), VV.end(), 0.0);
      interpolate_at_points_with_size_check(mf_v, loc, V, VV, mode, &missed);
    }
    for (size_type i = 0; i < P; ++i) {
      if (X[i].size() != N) LAVO_THROW_ERROR("dimensions mismatch");
      for (size_type k = 0; k < N; ++k) X[i][k] -= ddt * VV[std::size_t(i) * N + k];
    }
  }
  std::vector<double> UU(std::size_t(P) * Q, 0.0);
  place_feet();
  interpolate_at_points_with_size_check(mf, loc, U, UU, mode, &missed);
  // Each lookup rewrites missed, so here it names only the feet lost in the final one, not in
  // earlier steps.
  for (size_type i : missed)
    for (size_type k = 0; k < Q; ++k) UU[std::size_t(i) * Q + k] = U[std::size_t(i) * Q + k];
  if (UU.size() != U.size()) LAVO_THROW_ERROR("dimensions mismatch");
  U.swap(UU);
}

} // namespace velmor
