/*
 * Adds loads, and a matrix term proportional to the unknown, to one field of a brick chain.
 * mdbrick_source_common finds the field's place in the chain, keeps the assembled vector F and
 * subtracts it from the residual; the derived load bricks only shape their parameters and supply
 * assemble_F. mdbrick_QU_term follows the same scheme with a matrix K, which enters both the
 * tangent and the residual. Assembly is lazy: an update of the chain or a modified parameter makes
 * F or K stale, and the next use rebuilds it.
 */
#include "legacy/velmor_mdbrick_source.h"

#include "core/core_error.h"
#include "lavo/lavo_kernels.h"
#include "procedures/velmor_assembling.h"
#include "procedures/velmor_fourth_order.h"
#include "legacy/velmor_md_blocks.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"

namespace velmor {


// ---------------------------------------------------------------------------------------

template <typename MS>
mdbrick_source_common<MS>::mdbrick_source_common(mdbrick_abstract<MS> &problem, size_type bound, size_type nf,
                                                 size_type kind)
    : boundary(bound), num_fem(nf) {
  // The problem is added first because num_fem counts spaces of the chain it brings. The update at
  // the end lets the derived constructors ask mf_u() for its dimensions.
  this->add_subbrick(problem);
  // size_type(-1) stands for no boundary, so there is no boundary kind to record.
  if (boundary != size_type(-1)) this->add_proper_boundary_info(num_fem, boundary, kind);
  this->force_update();
}

// Position and size of the field can change when the chain below does, so both are read again here
// and F is dropped with them.
template <typename MS> void mdbrick_source_common<MS>::proper_update() {
  i1 = this->mesh_fem_positions.at(num_fem);
  nbd = this->mesh_fems.at(num_fem)->nb_dof();
  F.assign(nbd, value_type(0));
  F_uptodate = false;
}

// context_check comes first because an update it triggers may change nbd and clear F_uptodate,
// which the lines below rely on.
template <typename MS> auto mdbrick_source_common<MS>::get_F() -> const VECTOR & {
  this->context_check();
  if (!F_uptodate || this->parameters_is_any_modified()) {
    LAVO_TRACE(2, "Assembling a source term");
    F.assign(nbd, value_type(0));
    const mesh_fem &mf = mf_u();
    assemble_F(this->first_mesh_im(), mf, brick_region(mf.linked_mesh(), boundary));
    // Marked current only now: a failed assembly is tried again at the next use.
    F_uptodate = true;
    this->parameters_set_uptodate();
  }
  return F;
}

template <typename MS> void mdbrick_source_common<MS>::do_compute_residual(MS &ms, size_type i0, size_type) {
  // Fetched before the bounds are tested, since get_F may refresh i1 and nbd.
  const VECTOR &f = get_F();
  auto &R = ms.residual();
  LAVO_ASSERT_THROW(i0 + i1 + nbd <= R.size(), "sub vector too large");
  LAVO_ASSERT_THROW(f.size() == nbd, "dimensions mismatch");
  // The load is subtracted because the residual is internal minus applied forces. With i0 = 0, i1
  // = 100 and nbd = 50, entries 100 to 149 change. F does not depend on the state, so it adds
  // nothing to the tangent.
  for (size_type i = 0; i < nbd; ++i) R[i0 + i1 + i] -= f[i];
}

// ---------------------------------------------------------------------------------------

template <typename MS>
mdbrick_source_term<MS>::mdbrick_source_term(mdbrick_abstract<MS> &problem, const mesh_fem &mf_data, const VECTOR &B0,
                                             size_type boundary, size_type num_fem)
    : mdbrick_source_common<MS>(problem, boundary, num_fem, 3), B("source_term", mf_data, this) {
  // The shape must be set before the values: a field of 3 components with 10 data dofs takes 30
  // values. An empty B0 leaves the parameter for the caller to fill before the first assembly.
  B.reshape(this->mf_u().get_qdim());
  if (!B0.empty()) B.set(mf_data, B0);
}

template <typename MS> auto mdbrick_source_term<MS>::source_term_parameter() -> mdbrick_parameter<VECTOR> & {
  this->context_check();
  // Shaped again because an update may have changed the dimension of the field since construction.
  B.reshape(this->mf_u().get_qdim());
  return B;
}

template <typename MS>
void mdbrick_source_term<MS>::assemble_F(const mesh_im &mim, const mesh_fem &mf_u, const mesh_region &region) {
  B.check();
  asm_source_term(this->F, mim, mf_u, B.get_mesh_fem(), B.get(), region);
}

template <typename MS>
mdbrick_normal_source_term<MS>::mdbrick_normal_source_term(mdbrick_abstract<MS> &problem, const mesh_fem &mf_data,
                                                           const VECTOR &B0, size_type boundary, size_type num_fem)
    : mdbrick_source_common<MS>(problem, boundary, num_fem, 3), B("normal_source_term", mf_data, this) {
  // One row per component and one column per space dimension, so that the product with the normal
  // gives a vector of the field's size: 3 components in 3 dimensions take 9 values per data dof.
  B.reshape(this->mf_u().get_qdim(), this->mf_u().linked_mesh().dim());
  if (!B0.empty()) B.set(mf_data, B0);
}

template <typename MS>
void mdbrick_normal_source_term<MS>::assemble_F(const mesh_im &mim, const mesh_fem &mf_u, const mesh_region &region) {
  B.check();
  asm_normal_source_term(this->F, mim, mf_u, B.get_mesh_fem(), B.get(), region);
}

template <typename MS>
mdbrick_normal_derivative_source_term<MS>::mdbrick_normal_derivative_source_term(mdbrick_abstract<MS> &problem,
                                                                                 const mesh_fem &mf_data,
                                                                                 const VECTOR &B0, size_type boundary,
                                                                                 size_type num_fem)
    : mdbrick_source_common<MS>(problem, boundary, num_fem, 4), B("source_term", mf_data, this) {
  const size_type q = this->mf_u().get_qdim(), N = this->mf_u().linked_mesh().dim(), n = mf_data.nb_dof(),
                  s = size_type(B0.size());
  // The length of B0 selects the form. With q = 1, N = 2 and n = 10, 10 values mean one per
  // component, 40 mean an N x N matrix per component, and 20 are refused. An empty B0 takes the
  // first form. For N = 1 the two lengths coincide and so do the shapes.
  if (s == 0) {
    B.reshape(q);
  } else if (s == q * n) {
    B.reshape(q);
    B.set(mf_data, B0);
  } else if (s == q * N * N * n) {
    B.reshape(q * N * N);
    B.set(mf_data, B0);
  } else {
    LAVO_THROW_ERROR("Rhs vector has a wrong size");
  }
}

template <typename MS>
void mdbrick_normal_derivative_source_term<MS>::assemble_F(const mesh_im &mim, const mesh_fem &mf_u,
                                                           const mesh_region &region) {
  B.check();
  asm_normal_derivative_source_term(this->F, mim, mf_u, B.get_mesh_fem(), B.get(), region);
}

template <typename MS>
mdbrick_neumann_KL_term<MS>::mdbrick_neumann_KL_term(mdbrick_abstract<MS> &problem, const mesh_fem &mf_data,
                                                     const VECTOR &M0, const VECTOR &divM0, size_type boundary,
                                                     size_type num_fem)
    : mdbrick_source_common<MS>(problem, boundary, num_fem, 4), M("M", mf_data, this), divM("divM", mf_data, this) {
  const size_type N = this->mf_u().linked_mesh().dim();
  M.reshape(N * N);
  divM.reshape(N);
  // M0 decides for both parameters: when it is empty divM0 is not read, otherwise both are set.
  // For N = 2 and 10 data dofs that is 40 values of M and 20 of divM.
  if (!M0.empty()) {
    M.set(mf_data, M0);
    divM.set(mf_data, divM0);
  }
}

template <typename MS>
void mdbrick_neumann_KL_term<MS>::assemble_F(const mesh_im &mim, const mesh_fem &mf_u, const mesh_region &region) {
  divM.check();
  M.check();
  // Only the space of M is passed on, so divM must live on the same mesh_fem, as the constructor
  // arranges.
  asm_kl_neumann_term(this->F, mim, mf_u, M.get_mesh_fem(), M.get(), divM.get(), region);
}

// ---------------------------------------------------------------------------------------

template <typename MS>
mdbrick_QU_term<MS>::mdbrick_QU_term(mdbrick_abstract<MS> &problem, size_type bound, size_type nf, value_type a)
    : sub_problem(problem), Q_("Q", this), boundary(bound), num_fem(nf) {
  this->add_subbrick(problem);
  // Q is free to take any sign, so this brick cannot promise coercivity.
  this->proper_is_coercive = false;
  if (boundary != size_type(-1)) this->add_proper_boundary_info(num_fem, boundary, 7);
  this->force_update();
  const mesh_fem &mf = this->get_chain_mesh_fem(num_fem);
  const size_type q = mf.get_qdim();
  Q_.reshape(q, q);
  Q_.set_mesh_fem(classical_lagrange_mesh_fem(mf.linked_mesh(), 0));
  Q_.reshape(q, q);
  // The default Q is a times the identity, constant on each element: q = 2 and a = 5 give the rows
  // (5, 0) and (0, 5).
  Q_.set_diagonal(a);
}

template <typename MS> void mdbrick_QU_term<MS>::proper_update() {
  i1 = this->mesh_fem_positions.at(num_fem);
  nbd = this->mesh_fems.at(num_fem)->nb_dof();
  // Only marks K stale; the rebuild waits for get_K, when the parameters are also looked at.
  K_uptodate = false;
}

template <typename MS> auto mdbrick_QU_term<MS>::get_K() -> const K_MATRIX & {
  this->context_check();
  if (!K_uptodate || this->parameters_is_any_modified()) {
    const mesh_fem &mf = this->get_chain_mesh_fem(num_fem);
    const size_type q = mf.get_qdim();
    // Assembled in a work matrix and then copied to the storage type of K, which is replaced only
    // once the assembly has gone through.
    lavo::col_matrix<lavo::wsvector<value_type>> Kasm(nbd, nbd);
    const mesh_region region = brick_region(mf.linked_mesh(), boundary);
    Q_.reshape(q, q);
    Q_.check();
    Q_.reshape(q, q);
    asm_qu_term(Kasm, this->first_mesh_im(), mf, Q_.get_mesh_fem(), Q_.get(), region);
    K = K_MATRIX(nbd, nbd);
    lavo::copy(Kasm, K);
    // Set last, so that an assembly that throws leaves K stale and is repeated at the next use.
    K_uptodate = true;
    this->parameters_set_uptodate();
  }
  return K;
}

template <typename MS> void mdbrick_QU_term<MS>::do_compute_tangent_matrix(MS &ms, size_type i0, size_type) {
  const K_MATRIX &k = get_K();
  // The block sits on the diagonal, rows and columns both starting at i0 + i1, because the term
  // couples the field only with itself.
  md_add_block(ms.tangent_matrix(), i0 + i1, nbd, i0 + i1, nbd, k);
}

template <typename MS> void mdbrick_QU_term<MS>::do_compute_residual(MS &ms, size_type i0, size_type) {
  const K_MATRIX &k = get_K();
  // Adds K times the field's part of the state, whose derivative is the block added to the
  // tangent; the two must stay in step for Newton to converge well.
  md_add_product(k, ms.state(), ms.residual(), i0 + i1, nbd);
}

// mdbrick_neumann_KL_term is left out of the list and instantiated below for the real state only.
#define VELMOR_SOURCE_INSTANCES(MS)                                                                              \
  template class mdbrick_source_common<MS>;                                                                      \
  template class mdbrick_source_term<MS>;                                                                        \
  template class mdbrick_normal_source_term<MS>;                                                                 \
  template class mdbrick_normal_derivative_source_term<MS>;                                                      \
  template class mdbrick_QU_term<MS>;
VELMOR_SOURCE_INSTANCES(standard_model_state)
VELMOR_SOURCE_INSTANCES(standard_complex_model_state)
template class mdbrick_neumann_KL_term<standard_model_state>;

} // namespace velmor
