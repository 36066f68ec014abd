// Dirichlet conditions on the normal component of a vector field (u.n = r) and generalized
// ones (H u = r, H a Q x Q matrix per point stored column by column), by multipliers or by
// penalization. The plain condition u = r and change_penalization_coeff are declared in
// velmor_model_bricks.h; the same brick serves all three forms.
#ifndef VELMOR_MODEL_DIRICHLET_H
#define VELMOR_MODEL_DIRICHLET_H

#include <string>

#include "model/velmor_models.h"

namespace velmor {

/// u.n = r on the region with the existing multiplier multname; r has one value per point,
/// none means r = 0. u's Qdim must be its mesh's dimension and the multiplier scalar: any
/// other pair is refused before the model changes.
size_type add_normal_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim, const std::string &varname,
                                                          const std::string &multname, size_type region,
                                                          const std::string &dataname = std::string());
/// The same with a new multiplier "mult_on_<u>" on mf_mult.
size_type add_normal_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim, const std::string &varname,
                                                          const mesh_fem &mf_mult, size_type region,
                                                          const std::string &dataname = std::string());
/// |coeff| times the normal-component mass term (or Pᵀ P against mf_mult, scalar unless it
/// is u's own space), with the new datum "penalization_on_<u>".
size_type add_normal_Dirichlet_condition_with_penalization(model &md, const mesh_im &mim, const std::string &varname,
                                                           double coeff, size_type region,
                                                           const std::string &dataname = std::string(),
                                                           const mesh_fem *mf_mult = nullptr);

/// H u = r on the region: r has Q values per point, H Q x Q (constant, or on a scalar
/// space). Multiplier given by name, by space (new "mult_on_<u>") or by the degree of a
/// classical Lagrange space of u's Qdim on u's mesh.
size_type add_generalized_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim,
                                                               const std::string &varname,
                                                               const std::string &multname, size_type region,
                                                               const std::string &dataname, const std::string &Hname);
size_type add_generalized_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim,
                                                               const std::string &varname, const mesh_fem &mf_mult,
                                                               size_type region, const std::string &dataname,
                                                               const std::string &Hname);
size_type add_generalized_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim,
                                                               const std::string &varname, unsigned degree,
                                                               size_type region, const std::string &dataname,
                                                               const std::string &Hname);
/// By penalization, data [penalization_on_<u>, r, H]; the matrix is rebuilt when H changes.
size_type add_generalized_Dirichlet_condition_with_penalization(model &md, const mesh_im &mim,
                                                                const std::string &varname, double coeff,
                                                                size_type region, const std::string &dataname,
                                                                const std::string &Hname,
                                                                const mesh_fem *mf_mult = nullptr);

} // namespace velmor

#endif
