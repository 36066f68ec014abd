// Dynamic, bilaplacian and Navier-Stokes legacy bricks.
#include "legacy/velmor_mdbrick_dynamic_flow.h"

#include "core/core_error.h"
#include "lavo/lavo_kernels.h"
#include "procedures/velmor_assembling.h"
#include "procedures/velmor_fourth_order.h"
#include "legacy/velmor_md_blocks.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"
#include "procedures/velmor_Navier_Stokes.h"

namespace velmor {


// ------------------------------------------------------------------------------ dynamic

template <typename MS>
mdbrick_dynamic<MS>::mdbrick_dynamic(mdbrick_abstract<MS> &sub, value_type rho, size_type nf)
    : sub_problem(sub), rho_("rho", this), num_fem(nf) {
  this->add_subbrick(sub);
  this->force_update();
  // mf_u is set by proper_update, so the default density can be given only after force_update.
  rho_.set_constant(degree0_space(*mf_u), rho);
}

template <typename MS> void mdbrick_dynamic<MS>::proper_update() {
  mf_u = &this->get_chain_mesh_fem(num_fem);
  // The matrix belongs to the previous numbering of the space, so each recount discards it and the
  // next get_M rebuilds it.
  M_uptodate = false;
}

// Returns the cached mass matrix, reassembling it after a recount or a change of rho. The
// reference is to a member, so its contents change at the next rebuild.
template <typename MS> auto mdbrick_dynamic<MS>::get_M() -> const M_MATRIX & {
  // Must come before the test, since a pending recount replaces mf_u and clears M_uptodate.
  this->context_check();
  if (!M_uptodate || this->parameters_is_any_modified()) {
    const size_type nd = mf_u->nb_dof();
    LAVO_TRACE(2, "Assembling mass matrix for mdbrick_dynamic");
    rho_.check();
    lavo::col_matrix<lavo::wsvector<value_type>> Masm(nd, nd);
    // Both texts integrate rho times the product of two shape functions. In the vector form the
    // repeated index i forms the dot product, and j runs over the dofs of rho's space.
    const char *text = mf_u->get_qdim() == 1
                           ? "F=data(#2);M(#1,#1)+=sym(comp(Base(#1).Base(#1).Base(#2))(:,:,i).F(i))"
                           : "F=data(#2);M(#1,#1)+=sym(comp(vBase(#1).vBase(#1).Base(#2))(:,i,:,i,j).F(j));";
    asm_matrix_with_data(Masm, *this->chain_mesh_ims().at(0), *mf_u, rho_.get_mesh_fem(), rho_.get(),
                         mesh_region::all_convexes(), text);
    M = M_MATRIX(nd, nd);
    lavo::copy(Masm, M);
    M_uptodate = true;
    this->parameters_set_uptodate();
  }
  return M;
}

// The force lasts only while the dof count stays the same: do_compute_residual replaces a DF of
// another size by zeros.
template <typename MS> void mdbrick_dynamic<MS>::set_DF(const VECTOR &df) {
  this->context_check();
  LAVO_ASSERT_THROW(df.size() == mf_u->nb_dof(), "dimensions mismatch");
  DF = df;
}

template <typename MS> void mdbrick_dynamic<MS>::do_compute_tangent_matrix(MS &ms, size_type i0, size_type) {
  // Called before the sizes are read, because its context check may renew mf_u and the position in
  // the chain.
  const M_MATRIX &m = get_M();
  const size_type nd = mf_u->nb_dof(), i = i0 + this->get_chain_mesh_fem_position(num_fem);
  md_add_block(ms.tangent_matrix(), i, nd, i, nd, m);
}

template <typename MS> void mdbrick_dynamic<MS>::do_compute_residual(MS &ms, size_type i0, size_type) {
  const M_MATRIX &m = get_M();
  const size_type nd = mf_u->nb_dof(), i = i0 + this->get_chain_mesh_fem_position(num_fem);
  // No command sets DF: it stays the zero force, following the space's dof count.
  if (DF.size() != nd) DF.assign(nd, value_type(0));
  auto &R = ms.residual();
  LAVO_ASSERT_THROW(i + nd <= R.size(), "sub vector too large");
  // The brick contributes M U - DF, whose derivative is the M added to the tangent. One dof with
  // mass 2, state 3 and force 1 adds 5.
  for (size_type k = 0; k < nd; ++k) R[i + k] -= DF[k];
  md_add_product(m, ms.state(), R, i, nd);
}

// -------------------------------------------------------------------------- bilaplacian

template <typename MS>
mdbrick_bilaplacian<MS>::mdbrick_bilaplacian(const mesh_im &mim, const mesh_fem &mf_u, bool kl)
    : mdbrick_abstract_linear_pde<MS>(mim, mf_u, 783465), KL(kl), D_("D", degree0_space(mf_u), this),
      nu_("nu", degree0_space(mf_u), this) {
  D_.set_constant(degree0_space(mf_u), 1.0);
  // nu gets a value in both modes, though only the Kirchhoff-Love branch reads it.
  nu_.set_constant(degree0_space(mf_u), 0.3);
  this->force_update();
}

template <typename MS> void mdbrick_bilaplacian<MS>::proper_update_K(lavo::col_matrix<lavo::wsvector<double>> &K) {
  if (!KL) {
    LAVO_TRACE(2, "Assembling bilaplacian operator");
    D_.check();
    asm_bilaplacian(K, this->mim, this->mf_u, D_.get_mesh_fem(), D_.get());
  } else {
    // The assembly takes one space for both coefficient arrays, so D and nu must share the same
    // object. The test is on addresses: two identical but separate spaces are refused.
    if (&D_.get_mesh_fem() != &nu_.get_mesh_fem())
      LAVO_THROW_ERROR("mesh fems for the two coefficients must be the same");
    LAVO_TRACE(2, "Assembling bilaplacian for a Kirchhoff-Love plate");
    nu_.check();
    D_.check();
    asm_bilaplacian_kl(K, this->mim, this->mf_u, D_.get_mesh_fem(), D_.get(), nu_.get());
  }
}

// ------------------------------------------------------------------------ Navier-Stokes

template <typename MS>
mdbrick_pre_navier_stokes<MS>::mdbrick_pre_navier_stokes(const mesh_im &mim, const mesh_fem &mf_u, double nu_)
    : mdbrick_abstract_linear_pde<MS>(mim, mf_u, 394329), nu(nu_) {
  // The convection term depends on the velocity itself, which makes the problem nonlinear and its
  // tangent matrix unsymmetric.
  this->proper_is_linear = this->proper_is_symmetric = this->proper_is_coercive = false;
  this->force_update();
}

template <typename MS>
void mdbrick_pre_navier_stokes<MS>::proper_update_K(lavo::col_matrix<lavo::wsvector<double>> &K) {
  LAVO_TRACE(2, "Assembling laplacian for mdbrick_pre_navier_stokes");
  asm_vector_laplacian_unit(K, this->mim, this->mf_u);
  // Scaling afterwards works because the viscosity is one constant. It multiplies everything in K,
  // so K may hold nothing but the laplacian here.
  lavo::scale(K, nu);
}

template <typename MS> void mdbrick_pre_navier_stokes<MS>::do_compute_tangent_matrix(MS &ms, size_type i0, size_type) {
  const auto &k = this->get_K();
  const size_type nd = this->mf_u.nb_dof();
  LAVO_ASSERT_THROW(i0 + nd <= ms.state().size(), "sub vector too large");
  const std::vector<double> U(ms.state().begin() + i0, ms.state().begin() + i0 + nd);
  lavo::col_matrix<lavo::wsvector<double>> C(nd, nd);
  asm_navier_stokes_tangent(C, this->mim, this->mf_u, U);
  lavo::col_matrix<lavo::rsvector<double>> Cc(nd, nd);
  lavo::copy(C, Cc);
  // Replacing wipes the block, so the convection part has to be added after it, not before.
  md_replace_block(ms.tangent_matrix(), i0, nd, i0, nd, &k);
  md_add_block(ms.tangent_matrix(), i0, nd, i0, nd, Cc);
}

template <typename MS> void mdbrick_pre_navier_stokes<MS>::do_compute_residual(MS &ms, size_type i0, size_type) {
  const auto &k = this->get_K();
  const size_type nd = this->mf_u.nb_dof();
  auto &R = ms.residual();
  LAVO_ASSERT_THROW(i0 + nd <= ms.state().size() && i0 + nd <= R.size(), "sub vector too large");
  const std::vector<double> U(ms.state().begin() + i0, ms.state().begin() + i0 + nd);
  // Like the replaced tangent block, this starts the velocity range afresh. Bricks that add to the
  // same unknowns, such as the pressure brick built on this one, must therefore come later.
  std::fill(R.begin() + i0, R.begin() + i0 + nd, 0.0);
  md_add_product(k, ms.state(), R, i0, nd);
  std::vector<double> V(nd);
  asm_navier_stokes_rhs(V, this->mim, this->mf_u, U);
  for (size_type i = 0; i < nd; ++i) R[i0 + i] += V[i];
}

template <typename MS>
mdbrick_navier_stokes<MS>::mdbrick_navier_stokes(const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_p,
                                                 double nu)
    : velocity_part(mim, mf_u, nu), pressure_part(velocity_part, mf_p, 0) {
  // Only the pressure brick is added, since it already has the velocity brick below it in the
  // chain.
  this->add_subbrick(pressure_part);
  this->force_update();
}

template class mdbrick_dynamic<standard_model_state>;
template class mdbrick_dynamic<standard_complex_model_state>;
template class mdbrick_bilaplacian<standard_model_state>;
template class mdbrick_pre_navier_stokes<standard_model_state>;
template class mdbrick_navier_stokes<standard_model_state>;

} // namespace velmor
