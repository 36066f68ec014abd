// Dirichlet-type legacy bricks on one space of the chain below (entry num_fem of its
// spaces) and one boundary region:
// - mdbrick_Dirichlet: u = R, tested against a multiplier space;
// - mdbrick_normal_component_Dirichlet: u.n = R (a vector unknown of N components);
// - mdbrick_normal_derivative_Dirichlet: du/dn = R.n (real only);
// - mdbrick_generalized_Dirichlet: H u = R (u = R while H has no value), always eliminated.
// The first three impose their rows by the policies of the constraint brick. B and rhs are
// kept and rebuilt only when needed: the version of an assembly (traced at level 2) has bit
// 1 for B, 2 for rhs and 4 for the simplification of the assembly procedures.
//
// R (and H) take, on first use, the degree-0 Lagrange space of the constrained space's mesh:
// R the constant 0, H no value.
#ifndef VELMOR_MDBRICK_DIRICHLET_H
#define VELMOR_MDBRICK_DIRICHLET_H

#include "legacy/velmor_mdbrick_constraint.h"

namespace velmor {

/// The part shared by the three Dirichlet bricks that derive from the constraint brick.
template <typename MODEL_STATE> class mdbrick_Dirichlet_common : public mdbrick_constraint<MODEL_STATE> {
public:
  using typename mdbrick_constraint<MODEL_STATE>::value_type;
  using typename mdbrick_constraint<MODEL_STATE>::VECTOR;
  using typename mdbrick_constraint<MODEL_STATE>::C_MATRIX;

  mdbrick_parameter<VECTOR> &rhs_param() { return R_; }
  const mesh_fem &mult_mesh_fem() const { return *mf_mult; }
  size_type get_boundary() const { return boundary; }
  /// Dofs of the multiplier space that carry a row, ascending (row k: the k-th of them).
  const std::vector<size_type> &get_constrained_dofs() const { return constrained_dofs; }

protected:
  enum kind_type { DIRICHLET, NORMAL_COMPONENT, NORMAL_DERIVATIVE };
  mdbrick_Dirichlet_common(mdbrick_abstract<MODEL_STATE> &sub, size_type bound, const mesh_fem &mf_m,
                           size_type num_fem, kind_type kind);

  void resize_constraints() override;
  void refresh_constraints() override;
  void assemble_constraints(unsigned version);
  void shape_R();
  const mesh_fem &constrained_mf() const { return this->get_chain_mesh_fem(this->num_fem_); }

  mdbrick_parameter<VECTOR> R_;
  size_type boundary;
  bool R_defaulted = false, B_uptodate = false;
  std::vector<size_type> constrained_dofs;
  const mesh_fem *mf_mult;
  kind_type kind;
};

/// u = R on the boundary; the placeholder multiplier space (dummy_mesh_fem) means the
/// constrained space. "The lagrange multipliers mesh fem for the Dirichlet brick should
/// have the same Qdim as the main mesh_fem" otherwise.
template <typename MODEL_STATE> class mdbrick_Dirichlet : public mdbrick_Dirichlet_common<MODEL_STATE> {
public:
  mdbrick_Dirichlet(mdbrick_abstract<MODEL_STATE> &sub, size_type boundary, const mesh_fem &mf_mult,
                    size_type num_fem = 0);
};

/// u.n = R (R scalar); "This brick is only working for vectorial elements" unless the Qdim
/// of the constrained space is a multiple of the mesh dimension.
template <typename MODEL_STATE>
class mdbrick_normal_component_Dirichlet : public mdbrick_Dirichlet_common<MODEL_STATE> {
public:
  mdbrick_normal_component_Dirichlet(mdbrick_abstract<MODEL_STATE> &sub, size_type boundary,
                                     const mesh_fem &mf_mult, size_type num_fem = 0);
};

/// du/dn = R.n, R a field of q.N values per dof; never simplified.
template <typename MODEL_STATE>
class mdbrick_normal_derivative_Dirichlet : public mdbrick_Dirichlet_common<MODEL_STATE> {
public:
  mdbrick_normal_derivative_Dirichlet(mdbrick_abstract<MODEL_STATE> &sub, size_type boundary,
                                      const mesh_fem &mf_mult, size_type num_fem = 0);
};

/// H u = R on the boundary as eliminated constraint rows, one per dof of the constrained
/// space on the region; "to be adapted" on a reduced space.
template <typename MODEL_STATE> class mdbrick_generalized_Dirichlet : public mdbrick_abstract<MODEL_STATE> {
public:
  using value_type = typename MODEL_STATE::value_type;
  using VECTOR = std::vector<value_type>;
  using C_MATRIX = lavo::row_matrix<lavo::rsvector<value_type>>;

  mdbrick_generalized_Dirichlet(mdbrick_abstract<MODEL_STATE> &sub, size_type boundary, size_type num_fem = 0);

  mdbrick_parameter<VECTOR> &rhs_param() { return R_; }
  mdbrick_parameter<VECTOR> &H_param() { return H_; }
  const C_MATRIX &get_B() const { return B; }
  const VECTOR &get_rhs() const { return rhs; }

protected:
  void proper_update() override;
  void do_compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void assemble_constraints(unsigned version);

  mdbrick_abstract<MODEL_STATE> &sub_problem;
  mdbrick_parameter<VECTOR> R_, H_;
  C_MATRIX B;
  VECTOR rhs;
  size_type boundary, m = 0, num_fem;
  std::vector<size_type> constrained_dofs;
  size_type i1 = 0, nbd = 0;
  bool params_defaulted = false;
};

extern template class mdbrick_Dirichlet_common<standard_model_state>;
extern template class mdbrick_Dirichlet_common<standard_complex_model_state>;
extern template class mdbrick_Dirichlet<standard_model_state>;
extern template class mdbrick_Dirichlet<standard_complex_model_state>;
extern template class mdbrick_normal_component_Dirichlet<standard_model_state>;
extern template class mdbrick_normal_component_Dirichlet<standard_complex_model_state>;
extern template class mdbrick_normal_derivative_Dirichlet<standard_model_state>;
extern template class mdbrick_generalized_Dirichlet<standard_model_state>;
extern template class mdbrick_generalized_Dirichlet<standard_complex_model_state>;

} // namespace velmor

#endif
