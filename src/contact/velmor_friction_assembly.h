// Assembly of frictional contact with a rigid obstacle on a boundary region: the tangent
// matrices and right-hand sides of the continuous (multiplier) and penalized forms, each
// built from friction_nonlinear_term at fixed options. The outputs are added to.
//
// Spaces: the displacement mf_u (Qdim the mesh dimension), the multiplier mf_lambda
// (Qdim 1 for contact only, else that of mf_u), the obstacle mf_obs (scalar signed
// distance) and, with friction, the coefficient's space mf_coeff (null: one value).
// W (null or empty) is the reference displacement of the tangential slip.
#ifndef VELMOR_FRICTION_ASSEMBLY_H
#define VELMOR_FRICTION_ASSEMBLY_H

#include <vector>

#include "model/velmor_models.h"

namespace velmor {

class mesh_fem;
class mesh_im;
class mesh_region;

/// The fields of one contact assembly.
struct contact_fields {
  const mesh_fem &mf_u;
  const std::vector<double> &U;
  const mesh_fem &mf_lambda;
  const std::vector<double> &lambda;
  const mesh_fem &mf_obs;
  const std::vector<double> &obs;
  // Friction only.
  const mesh_fem *mf_coeff = nullptr;
  std::vector<double> coeff;
  const std::vector<double> *W = nullptr;
  double alpha = 1.0;
};

/// M1 (u, lambda), M2 (lambda, u), M3 (lambda, lambda), M4 (u, u); option 1 to 4 (option
/// 2 writes M1, M3 and M4).
void asm_continuous_contact_tangent(model_real_sparse_matrix &M1, model_real_sparse_matrix &M2,
                                    model_real_sparse_matrix &M3, model_real_sparse_matrix &M4,
                                    const mesh_im &mim, const contact_fields &f, size_type option,
                                    const mesh_region &region, double r);
void asm_continuous_friction_tangent(model_real_sparse_matrix &M1, model_real_sparse_matrix &M2,
                                     model_real_sparse_matrix &M3, model_real_sparse_matrix &M4,
                                     const mesh_im &mim, const contact_fields &f, size_type option,
                                     const mesh_region &region, double r);
/// V1 on mf_u, V2 on mf_lambda; "Incorrect option" outside 1 to 4.
void asm_continuous_contact_rhs(std::vector<double> &V1, std::vector<double> &V2, const mesh_im &mim,
                                const contact_fields &f, size_type option, const mesh_region &region, double r);
void asm_continuous_friction_rhs(std::vector<double> &V1, std::vector<double> &V2, const mesh_im &mim,
                                 const contact_fields &f, size_type option, const mesh_region &region, double r);
/// Penalized: option 1, or any other option as 2 (a given contact stress in mf_lambda).
void asm_penalized_contact_tangent(model_real_sparse_matrix &M, const mesh_im &mim, const contact_fields &f,
                                   size_type option, const mesh_region &region, double r);
void asm_penalized_friction_tangent(model_real_sparse_matrix &M, const mesh_im &mim, const contact_fields &f,
                                    size_type option, const mesh_region &region, double r);
void asm_penalized_contact_rhs(std::vector<double> &V, const mesh_im &mim, const contact_fields &f,
                               size_type option, const mesh_region &region, double r);
void asm_penalized_friction_rhs(std::vector<double> &V, const mesh_im &mim, const contact_fields &f,
                                size_type option, const mesh_region &region, double r);

} // namespace velmor

#endif
