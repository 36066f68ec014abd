// Fourth-order assembly procedures: bilaplacian, Kirchhoff-Love plate operator, source
// terms on the normal derivative and the Kirchhoff-Love Neumann term. Conventions of
// velmor_assembling.h (outputs added to, checks first); errors name velmor_fourth_order.
#ifndef VELMOR_FOURTH_ORDER_H
#define VELMOR_FOURTH_ORDER_H

#include <string>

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

// ---------------------------------------------------------------- model bricks

class model;

/// The integral of D lap(u) lap(v) for the scalar varname; D (dataname) a constant or a
/// field of one component. Returns the brick's number; region size_type(-1) is the mesh.
size_type add_bilaplacian_brick(model &md, const mesh_im &mim, const std::string &varname,
                                const std::string &dataname, size_type region = size_type(-1));
/// The Kirchhoff-Love plate: D (1 - nu) (Hess u : Hess v) + D nu lap(u) lap(v).
size_type add_Kirchhoff_Love_plate_brick(model &md, const mesh_im &mim, const std::string &varname,
                                         const std::string &dataname_D, const std::string &dataname_nu,
                                         size_type region = size_type(-1));
/// The boundary right-hand side of a plate from the moments M (N x N) and their
/// divergence divM (N) on a boundary region.
size_type add_Kirchhoff_Love_Neumann_term_brick(model &md, const mesh_im &mim, const std::string &varname,
                                                const std::string &dataname_M, const std::string &dataname_divM,
                                                size_type region);

/// The integral over a boundary region of F . dv/dn (F one value per component of the
/// variable) or of (n' F n) . dv/dn (F an N x N matrix per component).
size_type add_normal_derivative_source_term_brick(model &md, const mesh_im &mim, const std::string &varname,
                                                  const std::string &dataname, size_type region);
/// du/dn = R on a boundary region with the existing multiplier multname (no data name: R
/// = 0). differentiate_data: R is a field whose own normal derivative is imposed.
size_type add_normal_derivative_Dirichlet_condition_with_multipliers(
    model &md, const mesh_im &mim, const std::string &varname, const std::string &multname, size_type region,
    const std::string &dataname = std::string(), bool differentiate_data = false);
/// The same with a new multiplier "mult_on_<u>" on mf_mult.
size_type add_normal_derivative_Dirichlet_condition_with_multipliers(
    model &md, const mesh_im &mim, const std::string &varname, const mesh_fem &mf_mult, size_type region,
    const std::string &dataname = std::string(), bool differentiate_data = false);
/// The same with the classical Lagrange space of that degree and u's Qdim on u's mesh.
size_type add_normal_derivative_Dirichlet_condition_with_multipliers(
    model &md, const mesh_im &mim, const std::string &varname, unsigned degree, size_type region,
    const std::string &dataname = std::string(), bool differentiate_data = false);
/// |coeff| B'B with the new datum "penalization_on_<u>" holding coeff.
size_type add_normal_derivative_Dirichlet_condition_with_penalization(
    model &md, const mesh_im &mim, const std::string &varname, double coeff, size_type region,
    const std::string &dataname = std::string(), bool differentiate_data = false);

namespace asm_check {
/// The text index (0 to 3) of the normal-derivative source for d values per data dof.
size_type normal_derivative_layout(const mesh_fem &mf_u, size_type d);
[[noreturn]] void raise_fourth_order(const char *message);
} // namespace asm_check

} // namespace velmor

#endif
