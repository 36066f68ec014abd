/*
 * Builds the rows of boundary conditions and hands them to the constraint brick's policies or
 * straight to elimination. In the bricks derived from the constraint brick, resize_constraints
 * chooses the multiplier dofs that carry a row and sizes B and rhs with zeros, and
 * refresh_constraints fills them later, when they are needed. The generalized brick chooses its
 * rows and assembles them in one step, already during proper_update, because its row count comes
 * out of that step. Both paths assemble over the whole test space and then keep the rows listed in
 * constrained_dofs, so that list fixes the meaning of row k in B and in rhs.
 */
#include "legacy/velmor_mdbrick_dirichlet.h"

#include <cmath>
#include <limits>

#include "core/core_error.h"
#include "procedures/velmor_assembling.h"
#include "legacy/velmor_md_blocks.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"

namespace velmor {

namespace {

template <typename T> using asm_matrix = lavo::col_matrix<lavo::wsvector<T>>;

std::vector<size_type> members_of(const dal::bit_vector &b) {
  std::vector<size_type> v;
  v.reserve(b.card());
  for (size_type i : b) v.push_back(i);
  return v;
}

/// B = the rows `rows` of M (all its columns); entries of modulus at most tol are left out.
template <typename T>
void rows_of(const asm_matrix<T> &M, const std::vector<size_type> &rows, lavo::row_matrix<lavo::rsvector<T>> &B,
             double tol) {
  const size_type nu = M.ncols();
  // Inverse of the list, with size_type(-1) for dofs that have no row. For rows {2, 5} of 6,
  // row_of[2] is 0 and row_of[5] is 1, so the entry (5, 3) of M lands in row 1, column 3 of B.
  std::vector<size_type> row_of(M.nrows(), size_type(-1));
  for (size_type k = 0; k < rows.size(); ++k) row_of[rows[k]] = k;
  B = lavo::row_matrix<lavo::rsvector<T>>(size_type(rows.size()), nu);
  // Columns in increasing order keep every row sorted.
  for (size_type j = 0; j < nu; ++j)
    lavo::for_each_nonzero(M.col(j), [&](size_type i, const T &v) {
      // The comparison is strict, so a tolerance of 0 still drops stored zeros.
      if (row_of[i] != size_type(-1) && std::abs(v) > tol) B.row(row_of[i]).push_back_unchecked(j, v);
    });
}

// Uses the same list and order as rows_of, which keeps r[k] paired with row k of B.
template <typename T> void entries_of(const std::vector<T> &V, const std::vector<size_type> &rows, std::vector<T> &r) {
  r.resize(rows.size());
  for (size_type k = 0; k < rows.size(); ++k) r[k] = V[rows[k]];
}

} // namespace

// ---------------------------------------------------------------------------------------
// The three bricks derived from the constraint brick

template <typename MS>
mdbrick_Dirichlet_common<MS>::mdbrick_Dirichlet_common(mdbrick_abstract<MS> &sub, size_type bound,
                                                       const mesh_fem &mf_m, size_type num_fem, kind_type k)
    : mdbrick_constraint<MS>(sub, num_fem), R_("R", this), boundary(bound), mf_mult(&mf_m), kind(k) {
  // The placeholder is recognised by its address. The base constructor has already updated the
  // chain, so the constrained space can be looked up here.
  if (kind != NORMAL_COMPONENT && &mf_m == &dummy_mesh_fem().mf) mf_mult = &constrained_mf();
  this->add_proper_boundary_info(num_fem, boundary, kind == NORMAL_DERIVATIVE ? 2 : 1);
  // Only a pointer to the multiplier space is kept, so that space has to outlive the brick.
  this->add_dependency(*mf_mult);
  // The update made by the base constructor could not reach the overrides of this class; this one
  // does, and sets the real row count.
  this->force_update();
}

// The shape follows the unknown: with 3 components in 3 dimensions, a Dirichlet R has 3 values per
// dof of its space and a normal derivative R has 9.
template <typename MS> void mdbrick_Dirichlet_common<MS>::shape_R() {
  const mesh_fem &mf = constrained_mf();
  const size_type q = mf.get_qdim(), N = mf.linked_mesh().dim();
  switch (kind) {
  case DIRICHLET: R_.reshape(q); break;
  case NORMAL_COMPONENT: R_.reshape(0); break;
  case NORMAL_DERIVATIVE: R_.reshape(q * N); break;
  }
}

template <typename MS> void mdbrick_Dirichlet_common<MS>::resize_constraints() {
  const mesh_fem &mf = constrained_mf();
  // Done once, so that a later recount does not overwrite an R set by the caller.
  if (!R_defaulted) {
    shape_R();
    R_.set_constant(degree0_space(mf), value_type(0));
    R_defaulted = true;
  }
  const size_type nu = mf.nb_dof();
  // The region lookup below returns unreduced dof numbers, which do not apply to a reduced space;
  // there each dof gets a row.
  if (mf_mult->is_reduced()) {
    constrained_dofs.resize(mf_mult->nb_dof());
    for (size_type i = 0; i < constrained_dofs.size(); ++i) constrained_dofs[i] = i;
  } else {
    constrained_dofs = members_of(mf_mult->unreduced_dofs_on_region(brick_region(mf_mult->linked_mesh(), boundary)));
  }
  const size_type m = size_type(constrained_dofs.size());
  // Only the sizes are needed for the recount. The zeros are placeholders until
  // refresh_constraints runs, and clearing the flag forces it to rebuild both B and rhs.
  this->B = C_MATRIX(m, nu);
  this->rhs.assign(m, value_type(0));
  B_uptodate = false;
}

template <typename MS> void mdbrick_Dirichlet_common<MS>::refresh_constraints() {
  // B does not depend on the values of R, so a changed R alone gives version 2 and keeps B. After
  // a recount the version is 3, whatever the state of R.
  unsigned version = R_.get_state() == mdbrick_abstract_parameter::UPTODATE ? 0 : 2;
  if (!B_uptodate) version = 3;
  if (version == 0) return;
  assemble_constraints(version);
  // Marked current only after the assembly has returned, so an exception leaves the rows due for
  // another attempt.
  this->parameters_set_uptodate();
  B_uptodate = true;
}

template <typename MS> void mdbrick_Dirichlet_common<MS>::assemble_constraints(unsigned version) {
  using T = value_type;
  const mesh_fem &mf_u = constrained_mf();
  const size_type nu = mf_u.nb_dof(), nm = mf_mult->nb_dof();
  asm_matrix<T> M(nm, nu);
  VECTOR V(nm, T(0));
  // Version 3 becomes 7 and version 2 becomes 6. The rows thus depend on the policy, so a policy
  // change must rebuild B; the recount it triggers does this by clearing B_uptodate.
  if (kind != NORMAL_DERIVATIVE && this->policy != AUGMENTED) version |= 4;
  switch (kind) {
  case DIRICHLET: LAVO_TRACE(2, "Assembling Dirichlet constraints, version " << version); break;
  case NORMAL_COMPONENT: LAVO_TRACE(2, "Assembling normal component Dirichlet constraints, version " << version); break;
  case NORMAL_DERIVATIVE:
    LAVO_TRACE(2, "Assembling normal derivative Dirichlet constraints, version " << version);
    break;
  }
  const mesh_region region = brick_region(mf_u.linked_mesh(), boundary);
  R_.check();
  // resize_constraints sets the shape only once, so this is where R follows a later change of
  // Qdim.
  if (kind != NORMAL_COMPONENT) shape_R();
  const mesh_im &mim = this->first_mesh_im();
  switch (kind) {
  case DIRICHLET:
    asm_dirichlet_constraints(M, V, mim, mf_u, *mf_mult, R_.get_mesh_fem(), R_.get(), region, int(version));
    break;
  case NORMAL_COMPONENT:
    asm_normal_component_dirichlet(M, V, mim, mf_u, *mf_mult, R_.get_mesh_fem(), R_.get(), region, int(version));
    break;
  case NORMAL_DERIVATIVE:
    asm_normal_derivative_dirichlet(M, V, mim, mf_u, *mf_mult, R_.get_mesh_fem(), R_.get(), region, false,
                                    int(version));
    break;
  }
  if (version & 1) rows_of(M, constrained_dofs, this->B, 0.0);
  // refresh_constraints passes 2 or 3, so V has been requested in both cases and rhs can be
  // refilled on each call.
  entries_of(V, constrained_dofs, this->rhs);
}

template <typename MS>
mdbrick_Dirichlet<MS>::mdbrick_Dirichlet(mdbrick_abstract<MS> &sub, size_type boundary, const mesh_fem &mf_mult,
                                         size_type num_fem)
    : mdbrick_Dirichlet_common<MS>(sub, boundary, mf_mult, num_fem, mdbrick_Dirichlet_common<MS>::DIRICHLET) {
  // Tested after the base constructor has replaced the placeholder, so passing the placeholder
  // satisfies it.
  LAVO_ASSERT_THROW(this->mf_mult->get_qdim() == this->constrained_mf().get_qdim(),
                    "The lagrange multipliers mesh fem for the Dirichlet brick should have the same Qdim as the "
                    "main mesh_fem");
}

template <typename MS>
mdbrick_normal_component_Dirichlet<MS>::mdbrick_normal_component_Dirichlet(mdbrick_abstract<MS> &sub,
                                                                           size_type boundary,
                                                                           const mesh_fem &mf_mult, size_type num_fem)
    : mdbrick_Dirichlet_common<MS>(sub, boundary, mf_mult, num_fem,
                                   mdbrick_Dirichlet_common<MS>::NORMAL_COMPONENT) {
  const mesh_fem &mf = this->constrained_mf();
  // In 3 dimensions a Qdim of 3 or 6 passes and 4 does not, since the components must group into
  // whole vectors.
  LAVO_ASSERT_THROW(mf.get_qdim() % mf.linked_mesh().dim() == 0, "This brick is only working for vectorial elements");
}

template <typename MS>
mdbrick_normal_derivative_Dirichlet<MS>::mdbrick_normal_derivative_Dirichlet(mdbrick_abstract<MS> &sub,
                                                                             size_type boundary,
                                                                             const mesh_fem &mf_mult,
                                                                             size_type num_fem)
    : mdbrick_Dirichlet_common<MS>(sub, boundary, mf_mult, num_fem,
                                   mdbrick_Dirichlet_common<MS>::NORMAL_DERIVATIVE) {}

// ---------------------------------------------------------------------------------------
// The generalized Dirichlet brick

template <typename MS>
mdbrick_generalized_Dirichlet<MS>::mdbrick_generalized_Dirichlet(mdbrick_abstract<MS> &sub, size_type bound,
                                                                 size_type nf)
    : sub_problem(sub), R_("R", this), H_("H", this), boundary(bound), num_fem(nf) {
  this->add_subbrick(sub);
  this->proper_is_coercive = true;
  this->add_proper_boundary_info(num_fem, boundary, 1);
  // This already assembles through proper_update, so the chain below must have an integration
  // method by the time the brick is constructed.
  this->force_update();
}

template <typename MS> void mdbrick_generalized_Dirichlet<MS>::proper_update() {
  const mesh_fem &mf = *this->mesh_fems.at(num_fem);
  if (!params_defaulted) {
    const mesh_fem &mf0 = degree0_space(mf);
    const size_type q = mf.get_qdim();
    R_.reshape(q);
    R_.set_constant(mf0, value_type(0));
    H_.reshape(q, q);
    // H gets the space but no value: without one the plain condition u = R is assembled.
    H_.set_mesh_fem(mf0);
    params_defaulted = true;
  }
  // Has to precede the counts, because m is set inside. Version 3 forces both parts: the dofs may
  // have changed although R and H have not.
  assemble_constraints(3);
  this->proper_mixed_variables.clear();
  this->proper_additional_dof = 0;
  this->proper_nb_constraints = m;
}

template <typename MS> void mdbrick_generalized_Dirichlet<MS>::assemble_constraints(unsigned version) {
  using T = value_type;
  if (H_.get_state() != mdbrick_abstract_parameter::UPTODATE) version |= 1;
  if (R_.get_state() != mdbrick_abstract_parameter::UPTODATE) version |= 2;
  if (version == 0) return;
  // Inside proper_update the chain's lists are current but context_check would recurse.
  const mesh_fem &mf_u = *this->mesh_fems.at(num_fem);
  // The position and dof count are stored for the compute methods, which use them as the column
  // range of the constraint block.
  i1 = this->mesh_fem_positions.at(num_fem);
  nbd = mf_u.nb_dof();
  const size_type nu = nbd;
  // The space is tested against itself, so M is square and its row numbers are dofs of the
  // unknown.
  asm_matrix<T> M(nu, nu);
  VECTOR V(nu, T(0));
  version |= 4;
  LAVO_ASSERT_THROW(!this->mesh_ims.empty(), "no mesh_im in this brick chain");
  const mesh_im &mim = *this->mesh_ims[0];
  const mesh_region region = brick_region(mf_u.linked_mesh(), boundary);
  if (!H_.is_initialized()) {
    LAVO_TRACE(2, "Assembling Dirichlet constraints with no H and version " << version);
    R_.check();
    R_.reshape(mf_u.get_qdim());
    asm_dirichlet_constraints(M, V, mim, mf_u, mf_u, R_.get_mesh_fem(), R_.get(), region, int(version));
  } else {
    LAVO_TRACE(2, "Assembling Dirichlet constraints with H and version " << version);
    R_.check();
    H_.check();
    R_.reshape(mf_u.get_qdim());
    H_.reshape(mf_u.get_qdim(), mf_u.get_qdim());
    asm_generalized_dirichlet_constraints(M, V, mim, mf_u, H_.get_mesh_fem(), R_.get_mesh_fem(), H_.get(), R_.get(),
                                          region, int(version));
  }
  if (version & 1) {
    double mx = 0;
    for (size_type j = 0; j < nu; ++j)
      lavo::for_each_nonzero(M.col(j), [&](size_type, const T &v) { mx = std::max(mx, double(std::abs(v))); });
    // Entries at rounding level relative to the largest one are dropped, to keep noise out of the
    // rows. With a largest modulus of 4 the limit is about 8.9e-14; an all-zero M gives 0.
    const double tol = mx * std::numeric_limits<double>::epsilon() * 100;
    // The lookup below yields unreduced dof numbers, which match the rows of M only when the space
    // is not reduced.
    LAVO_ASSERT_THROW(!mf_u.is_reduced(), "to be adapted");
    constrained_dofs = members_of(mf_u.unreduced_dofs_on_region(brick_region(mf_u.linked_mesh(), boundary)));
    m = size_type(constrained_dofs.size());
    rows_of(M, constrained_dofs, B, tol);
  }
  entries_of(V, constrained_dofs, rhs);
  this->parameters_set_uptodate();
}

template <typename MS>
void mdbrick_generalized_Dirichlet<MS>::do_compute_tangent_matrix(MS &ms, size_type i0, size_type j0) {
  // Zero requests nothing by itself: the method adds the bits for changed parameters and returns
  // at once when there are none.
  assemble_constraints(0);
  const size_type jc = j0 + sub_problem.nb_constraints();
  lavo::col_matrix<lavo::rsvector<value_type>> Bc;
  md_columns_of(B, Bc);
  if (m) md_replace_block(ms.constraints_matrix(), jc, m, i0 + i1, nbd, &Bc);
}

template <typename MS>
void mdbrick_generalized_Dirichlet<MS>::do_compute_residual(MS &ms, size_type i0, size_type j0) {
  assemble_constraints(0);
  const size_type jc = j0 + sub_problem.nb_constraints();
  if (m == 0) return;
  auto &g = ms.constraints_rhs();
  LAVO_ASSERT_THROW(jc + m <= g.size(), "sub vector too large");
  md_constraint_values(B, ms.state(), i0 + i1, rhs, g.data() + jc);
  lavo::col_matrix<lavo::rsvector<value_type>> Bc;
  md_columns_of(B, Bc);
  // The same rows as in the tangent computation are written, so a residual computed alone still
  // leaves the matrix and its right-hand side matching.
  md_replace_block(ms.constraints_matrix(), jc, m, i0 + i1, nbd, &Bc);
}

template class mdbrick_Dirichlet_common<standard_model_state>;
template class mdbrick_Dirichlet_common<standard_complex_model_state>;
template class mdbrick_Dirichlet<standard_model_state>;
template class mdbrick_Dirichlet<standard_complex_model_state>;
template class mdbrick_normal_component_Dirichlet<standard_model_state>;
template class mdbrick_normal_component_Dirichlet<standard_complex_model_state>;
template class mdbrick_normal_derivative_Dirichlet<standard_model_state>;
// Instantiated for the real state only; a complex model has no definition of this brick to link
// against.
template class mdbrick_generalized_Dirichlet<standard_model_state>;
template class mdbrick_generalized_Dirichlet<standard_complex_model_state>;

} // namespace velmor
