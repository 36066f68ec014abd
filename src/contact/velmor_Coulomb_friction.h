// Uzawa projections of contact multipliers and the level-set normal source term, on a
// given friction term (option 4, 22 or 5; its constructor checks the spaces). The
// procedures that build the term from multipliers, displacements and obstacle call these;
// the caller keeps the term alive for the call.
#ifndef VELMOR_COULOMB_FRICTION_H
#define VELMOR_COULOMB_FRICTION_H

#include "procedures/velmor_assembling.h"

namespace velmor {

class nonlinear_elem_term;

/// V (on mf_lambda) += integral of the term (sizes 1) times psi: mf_u (#1), mf_lambda
/// (#2), mf_obs (#3).
template <class VEC>
void asm_continuous_contact_uzawa_projection_with_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u,
                                                       const mesh_fem &mf_lambda, const mesh_fem &mf_obs,
                                                       const nonlinear_elem_term &term, const mesh_region &region);
/// V (on the vector space mf_lambda) += integral of the term (sizes N) . psi; mf_coeff,
/// when given, is #4 and named in the term's list of spaces, else mf_obs is registered
/// again.
template <class VEC>
void asm_continuous_friction_uzawa_projection_with_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u,
                                                        const mesh_fem &mf_lambda, const mesh_fem &mf_obs,
                                                        const mesh_fem *mf_coeff, const nonlinear_elem_term &term,
                                                        const mesh_region &region);
/// V (on mf_u) += integral of the term (sizes N) . phi: mf_u (#1), mf_lambda (#2), the
/// level-set space (#3).
template <class VEC>
void asm_level_set_normal_source_term_with_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u,
                                                const mesh_fem &mf_lambda, const mesh_fem &mf_ls,
                                                const nonlinear_elem_term &term, const mesh_region &region);

} // namespace velmor

#endif
