// Legacy Reissner-Mindlin plate bricks (real only): the plain plate (in-plane ut, transverse
// u3, rotation theta; shear integrated by its own method) and the mixed plate (two more
// fields on the space of u3), with the loads and the simple and clamped supports that
// stack on them and find the plate's spaces in the chain.
#ifndef VELMOR_MDBRICK_PLATE_H
#define VELMOR_MDBRICK_PLATE_H

#include <memory>

#include "legacy/velmor_mdbrick_dirichlet.h"
#include "legacy/velmor_mdbrick_source.h"

namespace velmor {

/// The plate whose first space is entry num_fem of the chain of problem: true for a mixed
/// plate. "This brick should only be applied to a plate problem" when that entry is no
/// plate's, "The mesh_fem number is not correct" when it is not the first plate space or
/// the chain is too short.
bool recognise_plate(const mdbrick_abstract_common_base &problem, size_type num_fem);

/// K of the plate: membrane 2 eps (lambda, mu), shear mu, bending 2 eps^3/3 (lambda, mu).
template <typename MODEL_STATE> class mdbrick_isotropic_linearized_plate : public mdbrick_abstract<MODEL_STATE> {
public:
  using VECTOR = std::vector<double>;
  using K_MATRIX = lavo::col_matrix<lavo::rsvector<double>>;
  mdbrick_isotropic_linearized_plate(const mesh_im &mim, const mesh_im &mim_subint, const mesh_fem &mf_ut,
                                     const mesh_fem &mf_u3, const mesh_fem &mf_theta, double epsilon);
  mdbrick_parameter<VECTOR> &lambda() { return lambda_; }
  mdbrick_parameter<VECTOR> &mu() { return mu_; }
  const K_MATRIX &get_K();

protected:
  void proper_update() override;
  void do_compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) override;

  const mesh_im &mim, &mim_subint;
  const mesh_fem &mf_ut, &mf_u3, &mf_theta;
  mdbrick_parameter<VECTOR> lambda_, mu_;
  double epsilon;
  bool K_uptodate = false;
  K_MATRIX K;
  size_type nbd = 0;
};

/// The mixed plate: unknowns ut, u3, theta, e1, e2 (e1, e2 on the space of u3, mixed), in
/// the thin-plate limit (Kirchhoff). The transverse load acts on e2. A supported boundary
/// needs the closing brick on top (e1 is otherwise known up to a constant); clamped
/// edges need u3 of a degree below theta's.
/// "lambda" and "mu" must share one space ("lambda and mu should share the same mesh_fem").
template <typename MODEL_STATE>
class mdbrick_mixed_isotropic_linearized_plate : public mdbrick_abstract<MODEL_STATE> {
public:
  using VECTOR = std::vector<double>;
  using K_MATRIX = lavo::col_matrix<lavo::rsvector<double>>;
  mdbrick_mixed_isotropic_linearized_plate(const mesh_im &mim, const mesh_fem &mf_ut, const mesh_fem &mf_u3,
                                           const mesh_fem &mf_theta, double epsilon);
  mdbrick_parameter<VECTOR> &lambda() { return lambda_; }
  mdbrick_parameter<VECTOR> &mu() { return mu_; }
  const K_MATRIX &get_K();

protected:
  void proper_update() override;
  void do_compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) override;

  const mesh_im &mim;
  const mesh_fem &mf_ut, &mf_u3, &mf_theta;
  mdbrick_parameter<VECTOR> lambda_, mu_;
  double epsilon;
  bool K_uptodate = false;
  K_MATRIX K;
  size_type nbd = 0;
};

/// Force "B" (ut and the transverse part, 3 per data dof) and moment "M" (2) on a plate.
template <typename MODEL_STATE> class mdbrick_plate_source_term : public mdbrick_abstract<MODEL_STATE> {
public:
  using VECTOR = std::vector<double>;
  mdbrick_plate_source_term(mdbrick_abstract<MODEL_STATE> &problem, const mesh_fem &mf_data, const VECTOR &B0,
                            const VECTOR &M0, size_type boundary = size_type(-1), size_type num_fem = 0);
  mdbrick_parameter<VECTOR> &B() { return B_; }
  mdbrick_parameter<VECTOR> &M() { return theta_part->source_term_parameter(); }

protected:
  void proper_update() override;
  void do_compute_tangent_matrix(MODEL_STATE &, size_type, size_type) override {}
  void do_compute_residual(MODEL_STATE &, size_type, size_type) override {}

  std::unique_ptr<mdbrick_source_term<MODEL_STATE>> theta_part, ut_part, u3_part, extra_part;
  mdbrick_source_term<MODEL_STATE> *top_part = nullptr;
  mdbrick_parameter<VECTOR> B_;
  bool mixed = false;
};

/// ut and u3 (and e2 of a mixed plate) held at zero on the boundary.
template <typename MODEL_STATE> class mdbrick_plate_simple_support : public mdbrick_abstract<MODEL_STATE> {
public:
  mdbrick_plate_simple_support(mdbrick_abstract<MODEL_STATE> &problem, size_type boundary, size_type num_fem,
                               constraints_policy policy);

protected:
  void proper_update() override {}
  void do_compute_tangent_matrix(MODEL_STATE &, size_type, size_type) override {}
  void do_compute_residual(MODEL_STATE &, size_type, size_type) override {}
  std::unique_ptr<mdbrick_Dirichlet<MODEL_STATE>> ut_part, u3_part, extra_part;
  mdbrick_Dirichlet<MODEL_STATE> *top_part = nullptr;
};

/// ut, u3 and theta (and e2 of a mixed plate) held at zero on the boundary.
template <typename MODEL_STATE> class mdbrick_plate_clamped_support : public mdbrick_abstract<MODEL_STATE> {
public:
  mdbrick_plate_clamped_support(mdbrick_abstract<MODEL_STATE> &problem, size_type boundary, size_type num_fem,
                                constraints_policy policy);

protected:
  void proper_update() override {}
  void do_compute_tangent_matrix(MODEL_STATE &, size_type, size_type) override {}
  void do_compute_residual(MODEL_STATE &, size_type, size_type) override {}
  std::unique_ptr<mdbrick_Dirichlet<MODEL_STATE>> ut_part, u3_part, theta_part, extra_part;
  mdbrick_Dirichlet<MODEL_STATE> *top_part = nullptr;
};

/// Closes a mixed plate on the rotation: one homogeneous condition per connected part of
/// the free boundary (when there are at least two), one more on the first unknown of e1
/// when every outer face is supported (clamped or simply supported): the mixed plate's
/// e1 is then known up to a constant only. Multipliers when the problem has no constraint rows,
/// constraint rows otherwise. Reads only the boundary kinds of the bricks below it; adds
/// nothing on a plain plate.
template <typename MODEL_STATE> class mdbrick_plate_closing : public mdbrick_abstract<MODEL_STATE> {
public:
  mdbrick_plate_closing(mdbrick_abstract<MODEL_STATE> &problem, size_type num_fem = 0);
  /// The closing rows on the rotation (m x n_theta) and whether the boundary is all supported.
  const lavo::col_matrix<lavo::rsvector<double>> &get_B() const { return B; }
  bool is_all_supported() const { return all_supported; }

protected:
  void proper_update() override;
  void do_compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) override;

  mdbrick_abstract<MODEL_STATE> &sub_problem;
  const mesh_fem *mf_theta = nullptr;
  lavo::col_matrix<lavo::rsvector<double>> B;
  lavo::row_matrix<lavo::rsvector<double>> Br; // the rows of B, for the block B^T
  size_type num_fem;
  bool mixed = false, all_supported = false, with_multipliers = true;
};

extern template class mdbrick_isotropic_linearized_plate<standard_model_state>;
extern template class mdbrick_mixed_isotropic_linearized_plate<standard_model_state>;
extern template class mdbrick_plate_source_term<standard_model_state>;
extern template class mdbrick_plate_simple_support<standard_model_state>;
extern template class mdbrick_plate_clamped_support<standard_model_state>;
extern template class mdbrick_plate_closing<standard_model_state>;

} // namespace velmor

#endif
