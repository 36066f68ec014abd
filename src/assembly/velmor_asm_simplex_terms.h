// Terms of the predefined procedures made convex by convex, with no program, on meshes of
// linear simplices of their own dimension: there the Jacobian is constant on each convex,
// so a term is a table made once on the reference convex carried over by each convex's
// Jacobian. Each answers false, its output untouched, when its form does not hold: the
// caller then runs the program, whose results these equal to rounding. The form, read
// from the objects at each call:
//   - every convex of the mesh (region all_convexes), each visited as the program's run
//     collects them (the convexes with a method of mim and an element of every space, in
//     increasing number);
//   - one transformation throughout, linear, of the mesh's dimension (1 to 3), a simplex;
//   - one integration method throughout (a plain mesh_im), on the same reference convex;
//   - plain scalar spaces on mim's mesh (not reduced, Qdim 1), each with one and the same
//     polynomial element on every convex (an equivalent one, as Lagrange elements are).
#ifndef VELMOR_ASM_SIMPLEX_TERMS_H
#define VELMOR_ASM_SIMPLEX_TERMS_H

#include "assembly/velmor_asm_compressed.h"

namespace velmor {

class mesh_fem;
class mesh_im;
class mesh_region;

/// M += the matrix of the sum over the convexes of c(cv) * integral of grad u . grad v:
/// the program asm_text::laplacian's for a coefficient a on mf_data of degree 0 (one dof
/// per convex; na = nbdof of mf_data), asm_text::laplacian_unit's times a[0] when mf_data
/// is null (na = 1). Made from the real gradients of mf_u's element, which must be of
/// degree one; M of mf_u's size. Exact zeros are no contribution, as for the program.
bool asm_compressed_affine_stiffness(asm_compressed_matrix &M, const mesh_im &mim, const mesh_fem &mf_u,
                                     const mesh_fem *mf_data, const double *a, size_type na,
                                     const mesh_region &region);
inline bool asm_compressed_affine_stiffness(asm_compressed_matrix &M, const mesh_im &mim, const mesh_fem &mf_u,
                                            const mesh_fem &mf_data, const double *a, size_type na,
                                            const mesh_region &region) {
  return asm_compressed_affine_stiffness(M, mim, mf_u, &mf_data, a, na, region);
}

/// V[i] += F times the integral of base function i of mf_u (the program
/// asm_text::source_const's), V of nv = nbdof entries, mf_u's element of any degree.
bool asm_affine_source_const(double *V, size_type nv, const mesh_im &mim, const mesh_fem &mf_u, double F,
                             const mesh_region &region);

} // namespace velmor

#endif
