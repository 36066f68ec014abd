// Derivatives of fields: the gradient or the Hessian of a field on a source space,
// evaluated at the nodes of a Lagrange target space of the same mesh, and the von Mises
// and Tresca stress indicators of a displacement field.
//
// Layout of the result (before reduction), G values per unreduced target dof: with
// Qt = Q each component has its own target dof d + q holding its N (N * N) values; with
// Qt = 1 dof d holds all components, component q from d * G + q * N (q * N * N).
// A node shared by several convexes keeps the value of the last of them.
#ifndef VELMOR_DERIVATIVES_H
#define VELMOR_DERIVATIVES_H

#include <complex>
#include <vector>

#include "space/velmor_mesh_fem.h"

namespace velmor {

template <class VEC> void field_gradient(const mesh_fem &mf, const mesh_fem &mf_target, const VEC &U, VEC &V);
template <class VEC> void field_hessian(const mesh_fem &mf, const mesh_fem &mf_target, const VEC &U, VEC &V);

/// VM[i] for every dof i of mf_vm (Qdim 1, not reduced): von Mises of the stress
/// deviator, or the spread of the principal stresses (tresca).
void von_mises_or_tresca_of_field(const mesh_fem &mf_u, const mesh_fem &mf_vm, const std::vector<double> &U,
                                  std::vector<double> &VM, const mesh_fem &mf_lambda,
                                  const std::vector<double> &lambda, const mesh_fem &mf_mu,
                                  const std::vector<double> &mu, bool tresca);

extern template void field_gradient(const mesh_fem &, const mesh_fem &, const std::vector<double> &,
                                    std::vector<double> &);
extern template void field_gradient(const mesh_fem &, const mesh_fem &, const std::vector<std::complex<double>> &,
                                    std::vector<std::complex<double>> &);
extern template void field_hessian(const mesh_fem &, const mesh_fem &, const std::vector<double> &,
                                   std::vector<double> &);
extern template void field_hessian(const mesh_fem &, const mesh_fem &, const std::vector<std::complex<double>> &,
                                   std::vector<std::complex<double>> &);

} // namespace velmor

#endif
