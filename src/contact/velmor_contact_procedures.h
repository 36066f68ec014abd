// Bodies of the contact assembly procedures on a given friction term
// (velmor_Coulomb_friction.h). Included only by the files that instantiate them.
#ifndef VELMOR_CONTACT_PROCEDURES_H
#define VELMOR_CONTACT_PROCEDURES_H

#include "procedures/velmor_assembling_impl.h"
#include "contact/velmor_Coulomb_friction.h"

namespace velmor {

// Builds the assembly programs that project a contact or friction multiplier, or form a level-set
// normal source, with a nonlinear term the caller has already set up. The templates share one
// chain: a text is chosen, the integration method and the spaces are bound, then the term and the
// output vector, and run over the region comes last. The spaces go in the order displacement,
// multiplier, then obstacle or level set. The storage is a template parameter, so the macro at the
// end supplies explicit instances and has to be expanded inside namespace velmor.
template <class VEC>
void asm_continuous_contact_uzawa_projection_with_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u,
                                                       const mesh_fem &mf_lambda, const mesh_fem &mf_obs,
                                                       const nonlinear_elem_term &term, const mesh_region &region) {
  asm_detail::program(asm_text::contact_uzawa_projection).on(mim, {&mf_u, &mf_lambda, &mf_obs}).term(term).vector(V)
      .run(region);
}

// Tells the two friction cases apart by mf_coeff alone: null means that the friction coefficient
// is no field, and the term must then hold its value itself.
template <class VEC>
void asm_continuous_friction_uzawa_projection_with_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u,
                                                        const mesh_fem &mf_lambda, const mesh_fem &mf_obs,
                                                        const mesh_fem *mf_coeff, const nonlinear_elem_term &term,
                                                        const mesh_region &region) {
  // The text and the fourth space are switched by the same test and must stay in step. Without a
  // coefficient field mf_obs fills the fourth place, so that no null pointer enters the list.
  asm_detail::program(mf_coeff ? asm_text::friction_uzawa_projection_coeff : asm_text::friction_uzawa_projection)
      .on(mim, {&mf_u, &mf_lambda, &mf_obs, mf_coeff ? mf_coeff : &mf_obs}).term(term).vector(V).run(region);
}

template <class VEC>
void asm_level_set_normal_source_term_with_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u,
                                                const mesh_fem &mf_lambda, const mesh_fem &mf_ls,
                                                const nonlinear_elem_term &term, const mesh_region &region) {
  // mf_ls takes the third place, the one the obstacle has in the projections above.
  asm_detail::program(asm_text::level_set_normal_source).on(mim, {&mf_u, &mf_lambda, &mf_ls}).term(term).vector(V)
      .run(region);
}

} // namespace velmor

// Explicit instances of the procedures for one vector storage (used inside namespace
// velmor by the instantiating files).
#define VM_ASM_CONTACT_PROCEDURES(VEC)                                                                               \
  template void asm_continuous_contact_uzawa_projection_with_term(VEC &, const mesh_im &, const mesh_fem &,          \
                                                                  const mesh_fem &, const mesh_fem &,                \
                                                                  const nonlinear_elem_term &, const mesh_region &); \
  template void asm_continuous_friction_uzawa_projection_with_term(                                                  \
      VEC &, const mesh_im &, const mesh_fem &, const mesh_fem &, const mesh_fem &, const mesh_fem *,                \
      const nonlinear_elem_term &, const mesh_region &);                                                             \
  template void asm_level_set_normal_source_term_with_term(VEC &, const mesh_im &, const mesh_fem &,                 \
                                                           const mesh_fem &, const mesh_fem &,                       \
                                                           const nonlinear_elem_term &, const mesh_region &);

#endif
