// Linearized plate procedures: the boundary cross term of the closing condition, the
// coupling terms of Reissner-Mindlin plates and the mixed plate blocks. Conventions of
// velmor_assembling.h; errors name velmor_linearized_plates. mf_u3 is the transverse
// displacement (Qdim 1), mf_theta the rotations (Qdim 2).
#ifndef VELMOR_LINEARIZED_PLATES_H
#define VELMOR_LINEARIZED_PLATES_H

#include "velmor/velmor_assembling.h"

namespace velmor {

/// Adds (x, y) of M at (y, x) of the matrix it refers to: a block written transposed.
template <class MAT> struct transposed_target {
  MAT *m;
};

template <class VEC>
void asm_normal_cross_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_theta, const mesh_region &region);
template <class MAT>
void asm_plate_coupling_grad(MAT &M, const mesh_im &mim, const mesh_fem &mf_u3, const mesh_fem &mf_theta,
                             const mesh_region &region = mesh_region::all_convexes());
template <class MAT>
void asm_plate_coupling_rot(MAT &M, const mesh_im &mim, const mesh_fem &mf_u3, const mesh_fem &mf_theta,
                            const mesh_region &region = mesh_region::all_convexes());
/// The four blocks without the shear projection: K11 (u3, u3), K12 (u3, theta), K21
/// (theta, u3, written transposed), K22 (theta, theta); shear modulus mu on mf_data.
template <class MAT, class VECT>
void asm_mixed_plate_terms_plain(MAT &K11, MAT &K12, MAT &K21, MAT &K22, const mesh_im &mim, const mesh_fem &mf_u3,
                                 const mesh_fem &mf_theta, const mesh_fem &mf_data, const VECT &mu,
                                 const mesh_region &region = mesh_region::all_convexes());

namespace asm_check {
void plate_spaces(const mesh_fem &mf_u3, const mesh_fem &mf_theta);
void plate_data_qdim_one(const mesh_fem &mf_data);
} // namespace asm_check

} // namespace velmor

#endif
