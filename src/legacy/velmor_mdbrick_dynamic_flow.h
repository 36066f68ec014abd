// Legacy bricks of the dynamic mass term, the bilaplacian (plain or Kirchhoff-Love plate
// bending) and stationary incompressible Navier-Stokes (a velocity brick with the viscous
// Laplacian and the convection, and a pressure brick for div u = 0, both embedded).
#ifndef VELMOR_MDBRICK_DYNAMIC_FLOW_H
#define VELMOR_MDBRICK_DYNAMIC_FLOW_H

#include "legacy/velmor_mdbrick_linear_pde.h"

namespace velmor {

/// Adds rho M on the chain's space num_fem: tangent block M, residual block M U - DF. DF
/// is a zero vector of that space's dof count until the caller sets it (it follows the
/// count when the space changes).
template <typename MODEL_STATE> class mdbrick_dynamic : public mdbrick_abstract<MODEL_STATE> {
public:
  using value_type = typename MODEL_STATE::value_type;
  using VECTOR = std::vector<value_type>;
  using M_MATRIX = lavo::col_matrix<lavo::rsvector<value_type>>;
  mdbrick_dynamic(mdbrick_abstract<MODEL_STATE> &sub_problem, value_type rho, size_type num_fem = 0);
  mdbrick_parameter<VECTOR> &rho() { return rho_; }
  /// The weighted mass matrix, reassembled first when the context or "rho" changed.
  const M_MATRIX &get_M();
  /// The force subtracted in the residual ("dimensions mismatch" unless it has the
  /// space's dof count).
  void set_DF(const VECTOR &df);
  const VECTOR &get_DF() const { return DF; }

protected:
  void proper_update() override;
  void do_compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) override;

  mdbrick_abstract<MODEL_STATE> &sub_problem;
  const mesh_fem *mf_u = nullptr;
  mdbrick_parameter<VECTOR> rho_;
  VECTOR DF;
  M_MATRIX M;
  size_type num_fem;
  bool M_uptodate = false;
};

/// The bilaplacian with "D" (1), or with KL the plate bending operator with "D" and "nu"
/// (0.3; both on one space: "mesh fems for the two coefficients must be the same").
template <typename MODEL_STATE> class mdbrick_bilaplacian : public mdbrick_abstract_linear_pde<MODEL_STATE> {
public:
  using VECTOR = std::vector<double>;
  mdbrick_bilaplacian(const mesh_im &mim, const mesh_fem &mf_u, bool KL = false);
  mdbrick_parameter<VECTOR> &D() { return D_; }
  mdbrick_parameter<VECTOR> &nu() { return nu_; }

protected:
  void proper_update_K(lavo::col_matrix<lavo::wsvector<double>> &K) override;
  bool KL;
  mdbrick_parameter<VECTOR> D_, nu_;
};

/// The velocity part of Navier-Stokes: nu times the vector Laplacian plus the convection
/// (u.grad)u, with the skew-symmetric correction (div u) u / 2; fixed viscosity nu.
template <typename MODEL_STATE> class mdbrick_pre_navier_stokes : public mdbrick_abstract_linear_pde<MODEL_STATE> {
public:
  mdbrick_pre_navier_stokes(const mesh_im &mim, const mesh_fem &mf_u, double nu);

protected:
  void proper_update_K(lavo::col_matrix<lavo::wsvector<double>> &K) override;
  void do_compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) override;
  double nu;
};

/// Velocity (mf_u) then pressure (mf_p, mixed) unknowns; the work is done by the two
/// embedded bricks through the chain walk.
template <typename MODEL_STATE> class mdbrick_navier_stokes : public mdbrick_abstract<MODEL_STATE> {
public:
  mdbrick_navier_stokes(const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_p, double nu);
  mdbrick_linear_incomp<MODEL_STATE> &get_pressure_part() { return pressure_part; }

protected:
  void proper_update() override {}
  void do_compute_tangent_matrix(MODEL_STATE &, size_type, size_type) override {}
  void do_compute_residual(MODEL_STATE &, size_type, size_type) override {}
  mdbrick_pre_navier_stokes<MODEL_STATE> velocity_part;
  mdbrick_linear_incomp<MODEL_STATE> pressure_part;
};

extern template class mdbrick_dynamic<standard_model_state>;
extern template class mdbrick_dynamic<standard_complex_model_state>;
extern template class mdbrick_bilaplacian<standard_model_state>;
extern template class mdbrick_pre_navier_stokes<standard_model_state>;
extern template class mdbrick_navier_stokes<standard_model_state>;

} // namespace velmor

#endif
