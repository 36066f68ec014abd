// The model bricks of small-strain plasticity: the elastoplasticity brick with a stress
// projection of velmor_plasticity.h, its update after a converged step, and the von
// Mises (or Tresca) and plastic-part indicators of the stored stress.
#ifndef VELMOR_MODEL_PLASTICITY_H
#define VELMOR_MODEL_PLASTICITY_H

#include <string>
#include <vector>

#include "mechanics/velmor_plasticity.h"
#include "model/velmor_models.h"

namespace velmor {

/// The small-strain elastoplastic brick on varname (two copies: 0 the current step, 1 the
/// previous one) with the data lambda, mu, threshold and the previous stress, a field on
/// a Lagrange space of Qdim N*N. The projection outlives the brick.
size_type add_elastoplasticity_brick(model &md, const mesh_im &mim, const abstract_constraints_projection &projection,
                                     const std::string &varname, const std::string &dataname_lambda,
                                     const std::string &dataname_mu, const std::string &dataname_threshold,
                                     const std::string &dataname_sigma, size_type region = size_type(-1));
/// After a converged step: the projected stress into the previous-stress data, copy 0 of
/// the variable into copy 1.
void elastoplasticity_next_iter(model &md, const mesh_im &mim, const std::string &varname,
                                const abstract_constraints_projection &projection, const std::string &dataname_lambda,
                                const std::string &dataname_mu, const std::string &dataname_threshold,
                                const std::string &dataname_sigma);
/// The von Mises (or Tresca) value of the stored stress at the dofs of the scalar mf_vm.
void compute_elastoplasticity_Von_Mises_or_Tresca(const model &md, const std::string &dataname_sigma,
                                                  const mesh_fem &mf_vm, std::vector<scalar_type> &VM, bool tresca);
/// The norm of the plastic part of the step's stress at the dofs of the scalar mf_pl.
void compute_plastic_part(model &md, const mesh_im &mim, const mesh_fem &mf_pl, const std::string &varname,
                          const abstract_constraints_projection &projection, const std::string &dataname_lambda,
                          const std::string &dataname_mu, const std::string &dataname_threshold,
                          const std::string &dataname_sigma, std::vector<scalar_type> &plast);

} // namespace velmor

#endif
