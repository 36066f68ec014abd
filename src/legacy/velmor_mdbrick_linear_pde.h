// Linear PDE bricks: the bottom brick of a chain owns the unknown's space and contributes
// one constant matrix K (tangent block K, residual block K U), assembled over the whole
// mesh and kept until the context or a parameter changes. Mass ("rho"), generic elliptic
// ("A": scalar, N x N or N x N x N x N), Helmholtz ("wave_number") and isotropic linearized
// elasticity ("lambda", "mu"; real only). The linear incompressibility brick stacks on
// another brick, adds a pressure space and couples it to a space of the chain by the
// divergence matrix B.
#ifndef VELMOR_MDBRICK_LINEAR_PDE_H
#define VELMOR_MDBRICK_LINEAR_PDE_H

#include "legacy/velmor_model_state.h"
#include "legacy/velmor_modeling.h"

namespace velmor {

template <typename MODEL_STATE> class mdbrick_abstract_linear_pde : public mdbrick_abstract<MODEL_STATE> {
public:
  using value_type = typename MODEL_STATE::value_type;
  using VECTOR = std::vector<value_type>;
  using K_MATRIX = lavo::col_matrix<lavo::rsvector<value_type>>;

  /// K, reassembled first when the context or a parameter changed.
  const K_MATRIX &get_K();
  const mesh_im &get_mesh_im() const { return mim; }
  const mesh_fem &get_mesh_fem() const { return mf_u; }

protected:
  mdbrick_abstract_linear_pde(const mesh_im &mim, const mesh_fem &mf_u, size_type brick_ident);
  void proper_update() override { K_uptodate = false; }
  void do_compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) override;
  /// Adds the brick's operator into Kasm (nd x nd, empty on entry).
  virtual void proper_update_K(lavo::col_matrix<lavo::wsvector<value_type>> &Kasm) = 0;

  const mesh_im &mim;
  const mesh_fem &mf_u;
  K_MATRIX K;
  bool K_uptodate = false;
};

/// The mass matrix weighted by "rho" (1 at construction).
template <typename MODEL_STATE> class mdbrick_mass_matrix : public mdbrick_abstract_linear_pde<MODEL_STATE> {
public:
  using typename mdbrick_abstract_linear_pde<MODEL_STATE>::value_type;
  using typename mdbrick_abstract_linear_pde<MODEL_STATE>::VECTOR;
  mdbrick_mass_matrix(const mesh_im &mim, const mesh_fem &mf_u, value_type rho = value_type(1));
  mdbrick_parameter<VECTOR> &rho() { return rho_; }

protected:
  void proper_update_K(lavo::col_matrix<lavo::wsvector<value_type>> &Kasm) override;
  mdbrick_parameter<VECTOR> rho_;
};

/// Stiffness of -div(A grad u); "A" scalar (1 at construction), N x N or N x N x N x N.
template <typename MODEL_STATE> class mdbrick_generic_elliptic : public mdbrick_abstract_linear_pde<MODEL_STATE> {
public:
  using typename mdbrick_abstract_linear_pde<MODEL_STATE>::value_type;
  using typename mdbrick_abstract_linear_pde<MODEL_STATE>::VECTOR;
  mdbrick_generic_elliptic(const mesh_im &mim, const mesh_fem &mf_u, value_type a = value_type(1));
  mdbrick_parameter<VECTOR> &coeff() { return A_; }
  /// 0 scalar, 2 matrix, 4 tensor; "Bad format for the coefficient of
  /// mdbrick_generic_elliptic" for any other number.
  void set_coeff_dimension(size_type d);

protected:
  void proper_update_K(lavo::col_matrix<lavo::wsvector<value_type>> &Kasm) override;
  void reshape_coeff();
  mdbrick_parameter<VECTOR> A_;
};

/// k² M - Laplacian with k = "wave_number" (1 at construction).
template <typename MODEL_STATE> class mdbrick_Helmholtz : public mdbrick_abstract_linear_pde<MODEL_STATE> {
public:
  using typename mdbrick_abstract_linear_pde<MODEL_STATE>::value_type;
  using typename mdbrick_abstract_linear_pde<MODEL_STATE>::VECTOR;
  mdbrick_Helmholtz(const mesh_im &mim, const mesh_fem &mf_u, value_type k = value_type(1));
  mdbrick_parameter<VECTOR> &wave_number() { return wave_number_; }

protected:
  void proper_update_K(lavo::col_matrix<lavo::wsvector<value_type>> &Kasm) override;
  mdbrick_parameter<VECTOR> wave_number_;
};

/// Isotropic linear elasticity, "lambda" 100 and "mu" 40 at construction (real only).
template <typename MODEL_STATE>
class mdbrick_isotropic_linearized_elasticity : public mdbrick_abstract_linear_pde<MODEL_STATE> {
public:
  using typename mdbrick_abstract_linear_pde<MODEL_STATE>::value_type;
  using typename mdbrick_abstract_linear_pde<MODEL_STATE>::VECTOR;
  mdbrick_isotropic_linearized_elasticity(const mesh_im &mim, const mesh_fem &mf_u);
  mdbrick_parameter<VECTOR> &lambda() { return lambda_; }
  mdbrick_parameter<VECTOR> &mu() { return mu_; }

protected:
  void proper_update_K(lavo::col_matrix<lavo::wsvector<value_type>> &Kasm) override;
  mdbrick_parameter<VECTOR> lambda_, mu_;
};

/// Adds the pressure space mf_p after every unknown of sub_problem and couples it to the
/// chain's space num_fem: tangent blocks B, Bᵀ and a zero pressure block. The pressure
/// unknowns are mixed from construction on.
template <typename MODEL_STATE> class mdbrick_linear_incomp : public mdbrick_abstract<MODEL_STATE> {
public:
  using value_type = typename MODEL_STATE::value_type;
  using VECTOR = std::vector<value_type>;
  mdbrick_linear_incomp(mdbrick_abstract<MODEL_STATE> &sub_problem, const mesh_fem &mf_p, size_type num_fem = 0);
  mdbrick_parameter<VECTOR> &epsilon() { return epsilon_; }
  /// B (pressure rows), reassembled first when needed.
  const lavo::col_matrix<lavo::rsvector<value_type>> &get_B() {
    update_B();
    return B;
  }

protected:
  void proper_update() override;
  void do_compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void update_B();

  mdbrick_abstract<MODEL_STATE> &sub_problem;
  const mesh_fem &mf_p;
  lavo::col_matrix<lavo::rsvector<value_type>> B;
  bool B_uptodate = false;
  mdbrick_parameter<VECTOR> epsilon_;
  size_type num_fem, i1 = 0, nbd = 0;

private:
  lavo::row_matrix<lavo::rsvector<value_type>> Br_; // the rows of B, for the block Bᵀ
};

/// VM (nb_dof(mf_vm) values) = the von Mises (or, with tresca, Tresca) stress of the brick's
/// displacement in the state (the sub-vector at the brick's first unknown), with its Lamé
/// parameters; "sub vector too large" when the state is too short.
void mdbrick_linearized_elasticity_compute_Von_Mises_or_Tresca(
    mdbrick_isotropic_linearized_elasticity<standard_model_state> &brick, const standard_model_state &state,
    const mesh_fem &mf_vm, std::vector<double> &VM, bool tresca);

#define VELMOR_LINEAR_PDE_EXTERN(MS)                                                                             \
  extern template class mdbrick_abstract_linear_pde<MS>;                                                         \
  extern template class mdbrick_mass_matrix<MS>;                                                                 \
  extern template class mdbrick_generic_elliptic<MS>;                                                            \
  extern template class mdbrick_Helmholtz<MS>;                                                                   \
  extern template class mdbrick_linear_incomp<MS>;
VELMOR_LINEAR_PDE_EXTERN(standard_model_state)
VELMOR_LINEAR_PDE_EXTERN(standard_complex_model_state)
#undef VELMOR_LINEAR_PDE_EXTERN
extern template class mdbrick_isotropic_linearized_elasticity<standard_model_state>;

} // namespace velmor

#endif
