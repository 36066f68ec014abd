// The standard bricks of a model built on the predefined assembly procedures: the generic
// elliptic brick (Laplacian with an optional scalar, matrix or tensor coefficient), the
// source and normal source terms, and the Dirichlet condition by multipliers or by
// penalization. Each add operation checks its names through model::add_brick and returns
// the new brick's number; region size_type(-1) is the whole mesh.
#ifndef VELMOR_MODEL_BRICKS_H
#define VELMOR_MODEL_BRICKS_H

#include <string>

#include "velmor/velmor_models.h"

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
/// Sets the single value of brick ib's first datum ("Wrong coefficient size, may be not a
/// Dirichlet brick with penalization").
void change_penalization_coeff(model &md, size_type ib, double coeff);

} // namespace velmor

#endif
