// Fourth-order assembly procedures: bilaplacian, Kirchhoff-Love plate operator, source
// terms on the normal derivative and the Kirchhoff-Love Neumann term. Conventions of
// velmor_assembling.h (outputs added to, checks first); errors name velmor_fourth_order.
#ifndef VELMOR_FOURTH_ORDER_H
#define VELMOR_FOURTH_ORDER_H

#include "procedures/velmor_assembling.h"

namespace velmor {

/// Coefficient a on mf_data.
template <class MAT, class VECT>
void asm_bilaplacian(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &a,
                     const mesh_region &region = mesh_region::all_convexes());
template <class MAT, class VECT>
void asm_bilaplacian_const(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const VECT &a,
                           const mesh_region &region = mesh_region::all_convexes());
/// Flexion modulus D and Poisson ratio nu on mf_data.
template <class MAT, class VECT>
void asm_bilaplacian_kl(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &D,
                        const VECT &nu, const mesh_region &region = mesh_region::all_convexes());
template <class MAT, class VECT>
void asm_bilaplacian_kl_const(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const VECT &D, const VECT &nu,
                              const mesh_region &region = mesh_region::all_convexes());
/// The layout of F follows from its size per dof of mf_data (Qdim 1): 1 or N x N values
/// (scalar space), q or q x N x N (vector space); "invalid rhs vector" otherwise, also
/// for a data space without dofs.
template <class VEC, class VECT>
void asm_normal_derivative_source_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                                       const VECT &F, const mesh_region &region);
template <class VEC, class VECT>
void asm_normal_derivative_source_term_const(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const VECT &F,
                                             const mesh_region &region);
/// Bending moment MM (N x N per dof) and its divergence divM (N per dof) on mf_data.
template <class VEC, class VECT>
void asm_kl_neumann_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &MM,
                         const VECT &divM, const mesh_region &region);
template <class VEC, class VECT>
void asm_kl_neumann_term_const(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const VECT &MM, const VECT &divM,
                               const mesh_region &region);

namespace asm_check {
/// The text index (0 to 3) of the normal-derivative source for d values per data dof.
size_type normal_derivative_layout(const mesh_fem &mf_u, size_type d);
[[noreturn]] void raise_fourth_order(const char *message);
} // namespace asm_check

} // namespace velmor

#endif
