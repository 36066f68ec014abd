// The model bricks of fourth-order problems, on the procedures of velmor_fourth_order.h.
#ifndef VELMOR_MODEL_FOURTH_ORDER_H
#define VELMOR_MODEL_FOURTH_ORDER_H

#include <string>

#include "procedures/velmor_fourth_order.h"
#include "model/velmor_models.h"

namespace velmor {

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
/// = 0). differentiate_data: R is a field whose own normal derivative is imposed. A
/// multiplier whose Qdim is not u's is refused before the model changes.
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

} // namespace velmor

#endif
