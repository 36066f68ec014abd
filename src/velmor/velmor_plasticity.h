// Tangent matrix of small-strain plasticity with the caller's projection term (sizes
// N, N, N, N; not owned). Lamé coefficients on mf_data. Qdim of mf_u equal to the mesh
// dimension, else "wrong qdim for the mesh_fem" (raised naming velmor_plasticity).
#ifndef VELMOR_PLASTICITY_H
#define VELMOR_PLASTICITY_H

#include "velmor/velmor_assembling.h"

namespace velmor {

class nonlinear_elem_term;

template <class MAT, class VECT>
void asm_elastoplasticity_tangent(MAT &K, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                                  const VECT &lambda, const VECT &mu, const nonlinear_elem_term &term,
                                  const mesh_region &region = mesh_region::all_convexes());

namespace asm_check {
void plasticity_qdim(const mesh_fem &mf_u);
} // namespace asm_check

} // namespace velmor

#endif
