// The standard bricks of a model built on the predefined assembly procedures: the generic
// elliptic brick (Laplacian with an optional scalar, matrix or tensor coefficient), the
// source and normal source terms, and the Dirichlet condition by multipliers or by
// penalization. Each add operation checks its names through model::add_brick and returns
// the new brick's number; region size_type(-1) is the whole mesh.
#ifndef VELMOR_MODEL_BRICKS_H
#define VELMOR_MODEL_BRICKS_H

#include <string>

#include "model/velmor_models.h"

namespace velmor {

size_type add_Laplacian_brick(model &md, const mesh_im &mim, const std::string &varname,
                              size_type region = size_type(-1));
/// A complex model reads the coefficient's real part ("the coefficient of a generic
/// elliptic brick should be real" for a non-zero imaginary part).
size_type add_generic_elliptic_brick(model &md, const mesh_im &mim, const std::string &varname,
                                     const std::string &dataname, size_type region = size_type(-1));
/// directdataname, when not empty, names a vector added as it stands to the right-hand side.
size_type add_source_term_brick(model &md, const mesh_im &mim, const std::string &varname,
                                const std::string &dataname, size_type region = size_type(-1),
                                const std::string &directdataname = std::string());
size_type add_normal_source_term_brick(model &md, const mesh_im &mim, const std::string &varname,
                                       const std::string &dataname, size_type region);

/// u = r on the region with the existing multiplier multname (no data: r = 0).
size_type add_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim, const std::string &varname,
                                                   const std::string &multname, size_type region,
                                                   const std::string &dataname = std::string());
/// The same with a new multiplier "mult_on_<u>" on mf_mult.
size_type add_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim, const std::string &varname,
                                                   const mesh_fem &mf_mult, size_type region,
                                                   const std::string &dataname = std::string());
/// The same with the classical Lagrange space of that degree and u's Qdim on u's mesh.
size_type add_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim, const std::string &varname,
                                                   unsigned degree, size_type region,
                                                   const std::string &dataname = std::string());
/// |coeff| times the mass matrix of u (or Pᵀ P, P the mass matrix between mf_mult and u's
/// space), with the new datum "penalization_on_<u>" holding coeff.
size_type add_Dirichlet_condition_with_penalization(model &md, const mesh_im &mim, const std::string &varname,
                                                    double coeff, size_type region,
                                                    const std::string &dataname = std::string(),
                                                    const mesh_fem *mf_mult = nullptr);
/// Adds the datum "penalization_on_<u>" (or the next free name) holding coeff, (coeff, 0)
/// in a complex model; returns its name.
std::string add_penalization_coefficient(model &md, const std::string &varname, double coeff);
/// Sets the single value of brick ib's first datum ("Wrong coefficient size, may be not a
/// Dirichlet brick with penalization").
void change_penalization_coeff(model &md, size_type ib, double coeff);

/// Isotropic linear elasticity with Lamé coefficients lambda and mu (constants or fields
/// on one space); with a pre-constraint u0 the right-hand side is -K u0. Real models only.
size_type add_isotropic_linearized_elasticity_brick(model &md, const mesh_im &mim, const std::string &varname,
                                                    const std::string &lambda, const std::string &mu,
                                                    size_type region = size_type(-1),
                                                    const std::string &preconstraint = std::string());
/// k² u v - grad u . grad v for a scalar u, k one value per point (complex in a complex
/// model).
size_type add_Helmholtz_brick(model &md, const mesh_im &mim, const std::string &varname, const std::string &dataname,
                              size_type region = size_type(-1));
/// (Q u) . v on the region, Q a Qdim x Qdim matrix per point (a scalar for a scalar u).
size_type add_Fourier_Robin_brick(model &md, const mesh_im &mim, const std::string &varname,
                                  const std::string &dataname, size_type region = size_type(-1));
/// The divergence coupling (p, u), with a penalization -epsilon M_p when dataname is not
/// empty. Real models only.
size_type add_linear_incompressibility(model &md, const mesh_im &mim, const std::string &varname,
                                       const std::string &pressure, size_type region = size_type(-1),
                                       const std::string &dataname = std::string());
/// The mass term, with an optional density (empty name: none).
size_type add_mass_brick(model &md, const mesh_im &mim, const std::string &varname,
                         const std::string &density = std::string(), size_type region = size_type(-1));
/// M / dt, right-hand side M u¹ / dt (u needs two copies).
size_type add_basic_d_on_dt_brick(model &md, const mesh_im &mim, const std::string &varname, const std::string &dt,
                                  const std::string &density = std::string(), size_type region = size_type(-1));
/// M / (alpha dt²), right-hand side M (u¹ + dt v¹) / (alpha dt²).
size_type add_basic_d2_on_dt2_brick(model &md, const mesh_im &mim, const std::string &varname,
                                    const std::string &velocity, const std::string &dt, const std::string &alpha,
                                    const std::string &density = std::string(), size_type region = size_type(-1));

/// B u = L through the existing multiplier (B: multiplier rows, u columns), or by
/// penalization |coeff| (Bᵀ B u = Bᵀ L) with the new datum "penalization_on_<u>". B and L
/// are the brick's own, filled through the accessors below.
size_type add_constraint_with_multipliers(model &md, const std::string &varname, const std::string &multname);
size_type add_constraint_with_penalization(model &md, const std::string &varname, double coeff);
/// The brick's own matrix B as the term (first, second); recomputed at every assembly.
size_type add_explicit_matrix(model &md, const std::string &varname1, const std::string &varname2, bool symmetric,
                              bool coercive);
/// The brick's own vector L as the right-hand side of the variable.
size_type add_explicit_rhs(model &md, const std::string &varname);
/// The writable B or L of a constraint or explicit brick; the brick is marked for
/// recomputation first ("Inexistent brick", then "Wrong type of brick").
model_real_sparse_matrix &set_private_data_brick_real_matrix(model &md, size_type ib);
model_complex_sparse_matrix &set_private_data_brick_complex_matrix(model &md, size_type ib);
model_real_plain_vector &set_private_data_brick_real_rhs(model &md, size_type ib);
model_complex_plain_vector &set_private_data_brick_complex_rhs(model &md, size_type ib);

/// VM (one value per dof of mf_vm, sized by the caller) receives the von Mises stress, or
/// the Tresca stress, of the variable's value with the Lamé coefficients lambda and mu.
/// "Target dimension of mf_vm should be 1" for a result space of another Qdim.
void compute_isotropic_linearized_Von_Mises_or_Tresca(const model &md, const std::string &varname,
                                                      const std::string &lambda, const std::string &mu,
                                                      const mesh_fem &mf_vm, std::vector<double> &VM, bool tresca);

/// f(u) v over the region for a scalar u, f and its derivative dfdu given as formulas of
/// the variable's name and, with a data item, of its name (one value). A formula error
/// writes muParser's five lines to the error stream, then "error in the expressions".
size_type add_basic_nonlinear_brick(model &md, const mesh_im &mim, const std::string &varname, const std::string &f,
                                    const std::string &dfdu, size_type region = size_type(-1),
                                    const std::string &dataname = std::string());

} // namespace velmor

#endif
