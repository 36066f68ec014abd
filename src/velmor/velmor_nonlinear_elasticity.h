// Nonlinear assembly procedures on given terms: hyperelastic tangent and residual, the
// nonlinear incompressibility term and the basic nonlinear term. Each runs its fixed
// program with the terms registered in order (NonLin$1, NonLin$2); the procedures that
// build the terms from a law or a formula call these once their terms exist. The caller
// keeps the terms alive for the call. Errors name velmor_nonlinear_elasticity.
#ifndef VELMOR_NONLINEAR_ELASTICITY_H
#define VELMOR_NONLINEAR_ELASTICITY_H

#include "velmor/velmor_assembling.h"

namespace velmor {

class nonlinear_elem_term;

/// Term of sizes (Q, N, Q, N); mf_data (may be null) is the parameter space #2.
/// "wrong qdim for the mesh_fem" when Q < N.
template <class MAT>
void asm_nonlinear_elasticity_tangent_with_term(MAT &K, const mesh_im &mim, const mesh_fem &mf,
                                                const mesh_fem *mf_data, const nonlinear_elem_term &term,
                                                const mesh_region &region = mesh_region::all_convexes());
/// Term of sizes (Q, N): R += integral of the term : grad phi.
template <class VEC>
void asm_nonlinear_elasticity_rhs_with_term(VEC &R, const mesh_im &mim, const mesh_fem &mf, const mesh_fem *mf_data,
                                            const nonlinear_elem_term &term,
                                            const mesh_region &region = mesh_region::all_convexes());
/// Terms of versions 0 and 2; K on mf_u x mf_u, B on mf_u x mf_p, P on mf_p. Q = N.
template <class MAT, class VECT>
void asm_nonlinear_incomp_tangent_with_terms(MAT &K, MAT &B, const mesh_im &mim, const mesh_fem &mf_u,
                                             const mesh_fem &mf_p, const VECT &P, const nonlinear_elem_term &t0,
                                             const nonlinear_elem_term &t2,
                                             const mesh_region &region = mesh_region::all_convexes());
/// Terms of versions 0 and 1; RU on mf_u, RP on mf_p. Q = N.
template <class VEC, class VECT>
void asm_nonlinear_incomp_rhs_with_terms(VEC &RU, VEC &RP, const mesh_im &mim, const mesh_fem &mf_u,
                                         const mesh_fem &mf_p, const VECT &P, const nonlinear_elem_term &t0,
                                         const nonlinear_elem_term &t1,
                                         const mesh_region &region = mesh_region::all_convexes());
/// Term of sizes (1): df/du (tangent) or f (residual) at the point.
template <class MAT>
void asm_basic_nonlinear_tangent_with_term(MAT &K, const mesh_im &mim, const mesh_fem &mf,
                                           const nonlinear_elem_term &term,
                                           const mesh_region &region = mesh_region::all_convexes());
template <class VEC>
void asm_basic_nonlinear_rhs_with_term(VEC &V, const mesh_im &mim, const mesh_fem &mf, const nonlinear_elem_term &term,
                                       const mesh_region &region = mesh_region::all_convexes());

namespace asm_check {
/// Q >= N (hyperelasticity) or Q = N (incompressibility).
void nonlinear_elasticity_qdim(const mesh_fem &mf, bool exactly);
} // namespace asm_check

} // namespace velmor

#endif
