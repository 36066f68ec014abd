// Convection terms of incompressible Navier-Stokes: tangent matrix and residual for the
// velocity U on mf (Qdim equal to the mesh dimension, else "wrong qdim for the mesh_fem",
// raised naming velmor_Navier_Stokes). Outputs are added to.
#ifndef VELMOR_NAVIER_STOKES_H
#define VELMOR_NAVIER_STOKES_H

#include "procedures/velmor_assembling.h"

namespace velmor {

template <class MAT, class VECT>
void asm_navier_stokes_tangent(MAT &K, const mesh_im &mim, const mesh_fem &mf, const VECT &U,
                               const mesh_region &region = mesh_region::all_convexes());
template <class VEC, class VECT>
void asm_navier_stokes_rhs(VEC &V, const mesh_im &mim, const mesh_fem &mf, const VECT &U,
                           const mesh_region &region = mesh_region::all_convexes());

namespace asm_check {
void navier_stokes_qdim(const mesh_fem &mf);
} // namespace asm_check

} // namespace velmor

#endif
