// Legacy bricks of nonlinear solid mechanics (real only): large-deformation elasticity with
// a hyperelastic law, the nonlinear incompressibility coupling det F = 1 with a pressure
// space, and small-strain plasticity with a stress projection and a per-convex history.
// Nothing is cached: every tangent and residual is assembled anew from the unknowns.
#ifndef VELMOR_MDBRICK_NONLINEAR_H
#define VELMOR_MDBRICK_NONLINEAR_H

#include "legacy/velmor_model_state.h"
#include "legacy/velmor_modeling.h"

namespace velmor {

class abstract_hyperelastic_law;
class abstract_constraints_projection;
class nonlinear_elem_term;

/// Bottom brick: the law's tangent and residual on mf_u, constants "params" (nb of the
/// law's parameters per convex, on the degree-0 space).
template <typename MODEL_STATE> class mdbrick_nonlinear_elasticity : public mdbrick_abstract<MODEL_STATE> {
public:
  using VECTOR = std::vector<double>;
  /// params: one set of the law's constants, or one per convex ("inconsistent param
  /// value for '..." otherwise; nothing is built).
  mdbrick_nonlinear_elasticity(const abstract_hyperelastic_law &law, const mesh_im &mim, const mesh_fem &mf_u,
                               const VECTOR &params);
  mdbrick_parameter<VECTOR> &params() { return params_; }
  const abstract_hyperelastic_law &get_law() const { return law; }
  const mesh_fem &get_mesh_fem() const { return mf_u; }
  const mesh_im &get_mesh_im() const { return mim; }

protected:
  void proper_update() override {}
  void do_compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) override;

  const abstract_hyperelastic_law &law;
  const mesh_im &mim;
  const mesh_fem &mf_u;
  mdbrick_parameter<VECTOR> params_;
};

/// Stacks the pressure space mf_p on sub_problem and couples it to the chain's space
/// num_fem by det(I + grad u) = 1; the pressure unknowns are mixed.
template <typename MODEL_STATE> class mdbrick_nonlinear_incomp : public mdbrick_abstract<MODEL_STATE> {
public:
  mdbrick_nonlinear_incomp(mdbrick_abstract<MODEL_STATE> &sub_problem, const mesh_fem &mf_p, size_type num_fem = 0);

protected:
  void proper_update() override;
  void do_compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) override;

  mdbrick_abstract<MODEL_STATE> &sub_problem;
  const mesh_fem &mf_p;
  size_type num_fem;
};

/// Bottom brick of small-strain plasticity: "lambda" (100), "mu" (40) and
/// "stress_threshold" on the degree-0 space; the projection is not owned. The stores hold,
/// per convex number, N*N values per integration point: the history stress (a correction
/// added to the elastic trial stress) and the last projected stress.
template <typename MODEL_STATE> class mdbrick_plasticity : public mdbrick_abstract<MODEL_STATE> {
public:
  using VECTOR = std::vector<double>;
  mdbrick_plasticity(const mesh_im &mim, const mesh_fem &mf_u, const abstract_constraints_projection &projection,
                     double threshold);
  mdbrick_parameter<VECTOR> &lambda() { return lambda_; }
  mdbrick_parameter<VECTOR> &mu() { return mu_; }
  mdbrick_parameter<VECTOR> &stress_threshold() { return threshold_; }
  /// Records the stresses of the unknowns of MS: the only operation that advances the
  /// plastic history.
  void update_stresses(MODEL_STATE &MS);
  const mesh_im &get_mesh_im() const { return mim; }
  const mesh_fem &get_mesh_fem() const { return mf_u; }
  size_type get_dim() const { return dim; }
  const std::vector<std::vector<double>> &get_stored_stress() const { return stored_stress; }
  const std::vector<std::vector<double>> &get_saved_projection() const { return saved_projection; }

protected:
  void proper_update() override {}
  void do_compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) override;
  /// Checks the parameters and their common space ("lambda, mu and stress_threshold
  /// should share the same mesh_fem").
  const mesh_fem &checked_data_space() const;
  /// The displacement part of the unknowns ("sub vector too large" when short).
  VECTOR displacement(const MODEL_STATE &MS, size_type i0) const;
  /// The assembled right-hand side of the projected stresses (stores written with fill).
  VECTOR assembled_rhs(const MODEL_STATE &MS, size_type i0, bool fill);

  const mesh_im &mim;
  const mesh_fem &mf_u;
  mdbrick_parameter<VECTOR> lambda_, mu_, threshold_;
  size_type dim;
  std::vector<std::vector<double>> stored_stress, saved_projection;
  const abstract_constraints_projection &projection;
};

/// V += the integral of the symmetric part of the term's stress against grad phi on mf_u
/// ("wrong qdim for the mesh_fem" unless Qdim(mf_u) is the mesh's dimension).
void asm_plasticity_rhs(std::vector<double> &V, const mesh_fem &mf_u, const mesh_im &mim, const mesh_fem &mf_data,
                        const nonlinear_elem_term &term,
                        const mesh_region &region);

/// VM (nb_dof(mf_vm) values, "The vector has not the good size") = von Mises (sqrt(3/2)
/// |dev sigma|) or Tresca of the Cauchy stress of the brick's displacement in the state.
/// A membrane (Qdim 3 on a 2-D mesh) completes F with the unit normal. A zero det F or
/// normal raises an error naming the dof.
void mdbrick_compute_Von_Mises_or_Tresca(std::vector<double> &VM,
                                         mdbrick_nonlinear_elasticity<standard_model_state> &brick,
                                         const standard_model_state &state, const mesh_fem &mf_vm, bool tresca);
/// VM on the scalar space mf_vm ("expected a scalar mesh_fem") from the last projected
/// stresses of the brick: |dev sigma| (no sqrt(3/2): the quantity the threshold bounds) or
/// the Tresca spread, projected per convex from the integration points onto mf_vm. A
/// convex without recorded stresses of the expected size raises "no stress recorded on
/// convex <cv>: run the stress update on this mesh first".
void mdbrick_plasticity_compute_Von_Mises(const mesh_fem &mf_vm, mdbrick_plasticity<standard_model_state> &brick,
                                          std::vector<double> &VM, bool tresca);

extern template class mdbrick_nonlinear_elasticity<standard_model_state>;
extern template class mdbrick_nonlinear_incomp<standard_model_state>;
extern template class mdbrick_plasticity<standard_model_state>;

} // namespace velmor

#endif
