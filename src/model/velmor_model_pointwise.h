// Constraints on the value of a variable at given points of its mesh: u(x_i) = r_i for a
// scalar field, u(x_i) . d_i = r_i along unit vectors d_i for a vector field, imposed by a
// multiplier of one value per point or by penalization. The constraint matrix B (one row
// per point) interpolates u's space at the points; it is kept between assemblies and built
// again when the points or the unit vectors change.
//
// Data of the brick, by name, in this order: the points (N values per point, N the mesh
// dimension; the number of points is the count of values divided by N), the unit vectors
// (Qdim values per point, only when u's Qdim is above 1; the name is ignored otherwise),
// and optionally the imposed values r (one per point; an empty name imposes 0).
#ifndef VELMOR_MODEL_POINTWISE_H
#define VELMOR_MODEL_POINTWISE_H

#include <string>

#include "model/velmor_models.h"

namespace velmor {

/// |coeff| Bᵀ B u = |coeff| Bᵀ r, the coefficient held by the new datum
/// "penalization_on_<u>" (or the next free name).
size_type add_pointwise_constraints_with_penalization(model &md, const std::string &varname, double coeff,
                                                      const std::string &dataname_pt,
                                                      const std::string &dataname_unitv = std::string(),
                                                      const std::string &dataname_val = std::string());

/// B u = r through the existing multiplier multname (one value per point).
size_type add_pointwise_constraints_with_given_multipliers(model &md, const std::string &varname,
                                                           const std::string &multname,
                                                           const std::string &dataname_pt,
                                                           const std::string &dataname_unitv = std::string(),
                                                           const std::string &dataname_val = std::string());

/// B u = r through a new multiplier "mult_on_<u>" (or the next free name) sized from the
/// points' current value.
size_type add_pointwise_constraints_with_multipliers(model &md, const std::string &varname,
                                                     const std::string &dataname_pt,
                                                     const std::string &dataname_unitv = std::string(),
                                                     const std::string &dataname_val = std::string());

} // namespace velmor

#endif
