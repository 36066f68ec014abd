/*
 * Assembles the matrices of the linear bricks and places them in the tangent matrix and residual
 * of a model state. A concrete operator plugs in through proper_update_K. The shared base caches
 * the result in get_K, which both the tangent and the residual go through, so whichever runs first
 * after a change pays for the assembly. The incompressibility brick follows the same scheme with
 * update_B but sits on top of another brick: it overwrites its own pressure rows and adds to
 * velocity rows, so the lower brick has to write those first. The last function turns a solved
 * displacement into a stress field.
 */
#include "legacy/velmor_mdbrick_linear_pde.h"

#include "core/core_error.h"
#include "lavo/lavo_kernels.h"
#include "procedures/velmor_assembling.h"
#include "procedures/velmor_assembling_impl.h"
#include "interpolation/velmor_derivatives.h"
#include "legacy/velmor_md_blocks.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"

namespace velmor {

typedef std::vector<std::complex<double>> cvec;
typedef lavo::col_matrix<lavo::wsvector<std::complex<double>>> cmat;
// The complex bricks call procedures whose library instances are real only.
template void asm_laplacian(cmat &, const mesh_im &, const mesh_fem &, const mesh_fem &, const cvec &,
                            const mesh_region &);
template void asm_vector_laplacian(cmat &, const mesh_im &, const mesh_fem &, const mesh_fem &, const cvec &,
                                   const mesh_region &);
template void asm_matrix_with_data(cmat &, const mesh_im &, const mesh_fem &, const mesh_fem &, const cvec &,
                                   const mesh_region &, const char *, const mesh_fem *);
template void asm_linear_incompressibility(cmat &, const mesh_im &, const mesh_fem &, const mesh_fem &,
                                           const mesh_region &);

// ---------------------------------------------------------------------------------------

template <typename MS>
mdbrick_abstract_linear_pde<MS>::mdbrick_abstract_linear_pde(const mesh_im &mim_, const mesh_fem &mf, size_type ident)
    : mim(mim_), mf_u(mf) {
  this->add_proper_mesh_fem(mf_u, ident);
  this->add_proper_mesh_im(mim);
}

// Returns the cached matrix unless the context or a parameter changed. The context check comes
// first because it can lead to proper_update, which clears K_uptodate, and because the dof count
// read afterwards must be the current one. Both marks are set only after the copy, so an assembly
// that throws is tried again on the next call.
template <typename MS> auto mdbrick_abstract_linear_pde<MS>::get_K() -> const K_MATRIX & {
  this->context_check();
  if (!K_uptodate || this->parameters_is_any_modified()) {
    const size_type nd = mf_u.nb_dof();
    // Assembly adds entries in scattered order, so it works in a writable sparse matrix. The
    // result is then copied into the read-oriented type of K, which is rebuilt at nd x nd to
    // follow a change of the space.
    lavo::col_matrix<lavo::wsvector<value_type>> Kasm(nd, nd);
    proper_update_K(Kasm);
    K = K_MATRIX(nd, nd);
    lavo::copy(Kasm, K);
    K_uptodate = true;
    this->parameters_set_uptodate();
  }
  return K;
}

// The operator is linear, so the tangent block does not depend on the state: K goes unchanged into
// rows and columns i0 to i0 + nd - 1, replacing what was there.
template <typename MS> void mdbrick_abstract_linear_pde<MS>::do_compute_tangent_matrix(MS &ms, size_type i0, size_type) {
  const K_MATRIX &k = get_K();
  const size_type nd = mf_u.nb_dof();
  md_replace_block(ms.tangent_matrix(), i0, nd, i0, nd, &k);
}

// Writes K U into the brick's own rows. They are cleared first because the product is added, and
// bricks stacked above then add their terms to the same rows.
template <typename MS> void mdbrick_abstract_linear_pde<MS>::do_compute_residual(MS &ms, size_type i0, size_type) {
  const K_MATRIX &k = get_K();
  const size_type nd = mf_u.nb_dof();
  auto &R = ms.residual();
  // Must precede the fill, which would otherwise write past the end: with i0 = 10 and nd = 6 the
  // residual needs at least 16 entries.
  LAVO_ASSERT_THROW(i0 + nd <= R.size(), "sub vector too large");
  std::fill(R.begin() + i0, R.begin() + i0 + nd, value_type(0));
  md_add_product(k, ms.state(), R, i0, nd);
}

// ---------------------------------------------------------------------------------------

template <typename MS>
mdbrick_mass_matrix<MS>::mdbrick_mass_matrix(const mesh_im &mim, const mesh_fem &mf_u, value_type rho)
    : mdbrick_abstract_linear_pde<MS>(mim, mf_u, 756543), rho_("rho", degree0_space(mf_u), this) {
  rho_.set_constant(degree0_space(mf_u), rho);
  this->force_update();
}

template <typename MS> void mdbrick_mass_matrix<MS>::proper_update_K(lavo::col_matrix<lavo::wsvector<value_type>> &K) {
  LAVO_TRACE(2, "Assembling mass matrix for mdbrick_mass_matrix");
  rho_.check();
  // Index 2 is the data space carrying rho, and its base functions are summed against the nodal
  // values F. In the vector form the repeated i ties equal components together, so different
  // components of the unknown are not coupled by the mass.
  const char *text = this->mf_u.get_qdim() == 1
                         ? "F=data(#2);M(#1,#1)+=sym(comp(Base(#1).Base(#1).Base(#2))(:,:,i).F(i))"
                         : "F=data(#2);M(#1,#1)+=sym(comp(vBase(#1).vBase(#1).Base(#2))(:,i,:,i,j).F(j));";
  asm_matrix_with_data(K, this->mim, this->mf_u, rho_.get_mesh_fem(), rho_.get(), mesh_region::all_convexes(), text);
}

// ---------------------------------------------------------------------------------------

template <typename MS>
mdbrick_generic_elliptic<MS>::mdbrick_generic_elliptic(const mesh_im &mim, const mesh_fem &mf_u, value_type a)
    : mdbrick_abstract_linear_pde<MS>(mim, mf_u, 174397), A_("A", degree0_space(mf_u), this) {
  A_.set_constant(degree0_space(mf_u), a);
  this->force_update();
}

// Reapplies the current tensor order with the present mesh dimension, so the coefficient follows a
// mesh whose dimension changed. In dimension 3, order 2 means 9 entries per data dof and order 4
// means 81.
template <typename MS> void mdbrick_generic_elliptic<MS>::reshape_coeff() {
  const size_type N = this->mf_u.linked_mesh().dim();
  switch (A_.fsizes().size()) {
  case 0: A_.reshape(0); break;
  case 2: A_.reshape(N, N); break;
  case 4: A_.reshape(N, N, N, N); break;
  default: break;
  }
}

// Changes the order of the coefficient; an order already in place returns at once and leaves the
// parameter untouched.
template <typename MS> void mdbrick_generic_elliptic<MS>::set_coeff_dimension(size_type d) {
  const size_type N = this->mf_u.linked_mesh().dim();
  if (d == A_.fsizes().size()) return;
  switch (d) {
  case 0: A_.reshape(0); break;
  case 2: A_.reshape(N, N); break;
  case 4: A_.reshape(N, N, N, N); break;
  default: LAVO_THROW_ERROR("Bad format for the coefficient of mdbrick_generic_elliptic");
  }
}

// Picks the assembly from the order of the coefficient and the Q dim of the unknown. Orders 0 and
// 2 act on each component separately, while order 4 can couple components. The shape is refreshed
// before the parameter is checked, so the check sees the current dimension.
template <typename MS>
void mdbrick_generic_elliptic<MS>::proper_update_K(lavo::col_matrix<lavo::wsvector<value_type>> &K) {
  const size_type d = A_.fsizes().size(), q = this->mf_u.get_qdim();
  const mesh_region all = mesh_region::all_convexes();
  // The order 4 assembly declares its data as qdim x mdim x qdim x mdim, while reshape_coeff gives
  // N x N x N x N; the two agree only when the Q dim equals N.
  if (d == 4 && q != this->mf_u.linked_mesh().dim())
    LAVO_THROW_ERROR("Order 4 tensor coefficient applies only to mesh_fem whose Q dim is equal to the mesh dimension");
  if (d != 0 && d != 2 && d != 4) LAVO_THROW_ERROR("Bad format for the coefficient of mdbrick_generic_elliptic");
  reshape_coeff();
  A_.check();
  reshape_coeff();
  const mesh_fem &mfa = A_.get_mesh_fem();
  const VECTOR &a = A_.get();
  if (d == 0) {
    if (q < 2) asm_laplacian(K, this->mim, this->mf_u, mfa, a, all);
    else asm_vector_laplacian(K, this->mim, this->mf_u, mfa, a, all);
  } else if (d == 2) {
    // Entry (m, n) sums a(j,i,k) times derivative i of function m times derivative j of function
    // n. The index order therefore matters as soon as the coefficient is not symmetric. In the
    // vector form the repeated l applies the same matrix to each component.
    const char *text =
        q < 2 ? "a=data$1(mdim(#1),mdim(#1),#2);M$1(#1,#1)+=comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,j,k).a(j,i,k)"
              : "a=data$1(mdim(#1),mdim(#1),#2);M$1(#1,#1)+=comp(vGrad(#1).vGrad(#1).Base(#2))(:,l,i,:,l,j,k).a(j,i,k)";
    asm_matrix_with_data(K, this->mim, this->mf_u, mfa, a, all, text);
  } else {
    // Here i and k are components while j and l are derivatives, so a(i,j,k,l) links derivative j
    // of component i to derivative l of component k.
    asm_matrix_with_data(K, this->mim, this->mf_u, mfa, a, all,
                         "a=data$1(qdim(#1),mdim(#1),qdim(#1),mdim(#1),#2);t=comp(vGrad(#1).vGrad(#1).Base(#2));"
                         "M(#1,#1)+= t(:,i,j,:,k,l,p).a(i,j,k,l,p)");
  }
}

// ---------------------------------------------------------------------------------------

template <typename MS>
mdbrick_Helmholtz<MS>::mdbrick_Helmholtz(const mesh_im &mim, const mesh_fem &mf_u, value_type k)
    : mdbrick_abstract_linear_pde<MS>(mim, mf_u, 354864), wave_number_("wave_number", degree0_space(mf_u), this) {
  wave_number_.set_constant(degree0_space(mf_u), k);
  this->force_update();
}

// The assembly takes the squared wave number, so a copy is squared value by value and the
// parameter keeps k itself. The square is the plain product, not the squared modulus: k = 1 + 2i
// gives -3 + 4i.
template <typename MS> void mdbrick_Helmholtz<MS>::proper_update_K(lavo::col_matrix<lavo::wsvector<value_type>> &K) {
  wave_number_.check();
  VECTOR k2 = wave_number_.get();
  for (value_type &k : k2) k = k * k;
  asm_helmholtz(K, this->mim, this->mf_u, wave_number_.get_mesh_fem(), k2, mesh_region::all_convexes());
}

// ---------------------------------------------------------------------------------------

template <typename MS>
mdbrick_isotropic_linearized_elasticity<MS>::mdbrick_isotropic_linearized_elasticity(const mesh_im &mim,
                                                                                     const mesh_fem &mf_u)
    : mdbrick_abstract_linear_pde<MS>(mim, mf_u, 852327), lambda_("lambda", degree0_space(mf_u), this),
      mu_("mu", degree0_space(mf_u), this) {
  // Both parameters start on the same degree 0 space, which proper_update_K requires.
  lambda_.set_constant(degree0_space(mf_u), 100);
  mu_.set_constant(degree0_space(mf_u), 40);
  this->force_update();
}

template <typename MS>
void mdbrick_isotropic_linearized_elasticity<MS>::proper_update_K(lavo::col_matrix<lavo::wsvector<value_type>> &K) {
  // The assembly takes one data space for both value vectors. The test compares addresses, so two
  // distinct spaces with the same content are refused; moving one parameter to another space means
  // moving the other too.
  LAVO_ASSERT_THROW(&lambda_.get_mesh_fem() == &mu_.get_mesh_fem(), "lambda and mu should share the same mesh_fem");
  LAVO_TRACE(2, "Assembling stiffness matrix for linear elasticity");
  this->context_check();
  mu_.check();
  lambda_.check();
  asm_linear_elasticity(K, this->mim, this->mf_u, lambda_.get_mesh_fem(), lambda_.get(), mu_.get(),
                        mesh_region::all_convexes());
}

// ---------------------------------------------------------------------------------------

template <typename MS>
mdbrick_linear_incomp<MS>::mdbrick_linear_incomp(mdbrick_abstract<MS> &sub, const mesh_fem &mfp, size_type nf)
    : sub_problem(sub), mf_p(mfp), epsilon_("epsilon", mfp, this), num_fem(nf) {
  this->add_proper_mesh_fem(mf_p, 239898);
  this->add_subbrick(sub);
  // The pressure block is zero, which makes the coupled system a saddle point problem rather than
  // a coercive one.
  this->proper_is_coercive = false;
  this->force_update();
}

// Caches where the coupled space starts in the chain (i1) and its size (nbd), then drops B, since
// either may have changed.
template <typename MS> void mdbrick_linear_incomp<MS>::proper_update() {
  i1 = this->mesh_fem_positions.at(num_fem);
  nbd = this->mesh_fems.at(num_fem)->nb_dof();
  B_uptodate = false;
  // The pressure unknowns are mixed as soon as the brick is counted.
  this->proper_mixed_variables.clear();
  // Pressures are numbered right after the unknowns below: with 50 of those and 12 pressures the
  // range is 50 to 61. The earlier range is cleared first, or stale indices would survive a
  // resize.
  this->proper_mixed_variables.add_range(sub_problem.nb_dof(), mf_p.nb_dof());
}

// The counterpart of get_K for the coupling matrix. It also keeps the rows of B in Br_, so the
// transposed block can be written without searching the columns of B; the two must be refreshed
// together.
template <typename MS> void mdbrick_linear_incomp<MS>::update_B() {
  this->context_check();
  if (B_uptodate && !this->parameters_is_any_modified()) return;
  const mesh_fem &mf_u = this->get_chain_mesh_fem(num_fem);
  lavo::col_matrix<lavo::wsvector<value_type>> Basm(mf_p.nb_dof(), mf_u.nb_dof());
  asm_linear_incompressibility(Basm, this->first_mesh_im(), mf_u, mf_p, mesh_region::all_convexes());
  B = lavo::col_matrix<lavo::rsvector<value_type>>(mf_p.nb_dof(), mf_u.nb_dof());
  lavo::copy(Basm, B);
  md_rows_of(B, Br_);
  B_uptodate = true;
  this->parameters_set_uptodate();
}

// Fills the pressure rows, the pressure columns and their zero intersection, leaving the velocity
// block to the bricks below. With i0 = 0, n = 50, np = 12, i1 = 20 and nbd = 30, B lands in rows
// 50 to 61 and columns 20 to 49, and its transpose in the mirrored place.
template <typename MS> void mdbrick_linear_incomp<MS>::do_compute_tangent_matrix(MS &ms, size_type i0, size_type) {
  update_B();
  const size_type n = sub_problem.nb_dof(), np = mf_p.nb_dof();
  auto &T = ms.tangent_matrix();
  md_replace_block(T, i0 + n, np, i0 + i1, nbd, &B);
  md_replace_block(T, i0 + i1, nbd, i0 + n, np, &Br_);
  md_replace_block<value_type>(T, i0 + n, np, i0 + n, np, nullptr);
}

// One pass over the columns of B yields both products: B U goes to the pressure rows, and the
// transpose times P gathers in acc for the velocity row. If column j holds only 2 in row 1, with
// velocity 3 and pressure 5, pressure row 1 gains 6 and velocity row j gains 10.
template <typename MS> void mdbrick_linear_incomp<MS>::do_compute_residual(MS &ms, size_type i0, size_type) {
  update_B();
  const size_type n = sub_problem.nb_dof(), np = mf_p.nb_dof();
  auto &U = ms.state();
  auto &R = ms.residual();
  const size_type p0 = i0 + n, u0 = i0 + i1;
  LAVO_ASSERT_THROW(p0 + np <= U.size() && p0 + np <= R.size() && u0 + nbd <= R.size(), "sub vector too large");
  std::fill(R.begin() + p0, R.begin() + p0 + np, value_type(0));
  for (size_type j = 0; j < nbd; ++j) {
    value_type acc(0);
    for (auto it = B.col(j).begin(); it != B.col(j).end(); ++it) {
      R[p0 + it.index()] += it.value() * U[u0 + j];
      acc += it.value() * U[p0 + it.index()];
    }
    // Added, not assigned: this row already holds the contribution of the lower bricks.
    R[u0 + j] += acc;
  }
}

void mdbrick_linearized_elasticity_compute_Von_Mises_or_Tresca(
    mdbrick_isotropic_linearized_elasticity<standard_model_state> &brick, const standard_model_state &state,
    const mesh_fem &mf_vm, std::vector<double> &VM, bool tresca) {
  // Each Lamé parameter is passed with its own space here, whereas the stiffness assembly takes a
  // single space for both.
  const std::vector<double> &mu = brick.mu().get(), &lambda = brick.lambda().get();
  const mesh_fem &mf_u = brick.get_mesh_fem();
  const size_type i0 = brick.first_index(), nd = mf_u.nb_dof();
  LAVO_ASSERT_THROW(i0 + nd <= state.state().size(), "sub vector too large");
  const std::vector<double> U(state.state().begin() + i0, state.state().begin() + i0 + nd);
  von_mises_or_tresca_of_field(mf_u, mf_vm, U, VM, brick.lambda().get_mesh_fem(), lambda, brick.mu().get_mesh_fem(),
                               mu, tresca);
}

// The member definitions live in this source file, so other sources can link only against the
// types instantiated here; the list has to match the extern declarations of the header.
#define VELMOR_LINEAR_PDE_INSTANCES(MS)                                                                          \
  template class mdbrick_abstract_linear_pde<MS>;                                                                \
  template class mdbrick_mass_matrix<MS>;                                                                        \
  template class mdbrick_generic_elliptic<MS>;                                                                   \
  template class mdbrick_Helmholtz<MS>;                                                                          \
  template class mdbrick_linear_incomp<MS>;
VELMOR_LINEAR_PDE_INSTANCES(standard_model_state)
VELMOR_LINEAR_PDE_INSTANCES(standard_complex_model_state)
template class mdbrick_isotropic_linearized_elasticity<standard_model_state>;

} // namespace velmor
