// Legacy nonlinear solid-mechanics bricks and the stresses of their solutions.
#include "legacy/velmor_mdbrick_nonlinear.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "lavo/lavo_eig.h"
#include "core/core_error.h"
#include "lavo/lavo_kernels.h"
#include "lavo/lavo_lu.h"
#include "mechanics/velmor_mechanics_procedures.h"
#include "interpolation/velmor_derivatives.h"
#include "interpolation/velmor_interpolation.h"
#include "integration/velmor_mat_elem.h"
#include "legacy/velmor_md_blocks.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"
#include "mechanics/velmor_nonlinear_elasticity.h"
#include "mechanics/velmor_plasticity.h"

namespace velmor {

namespace {
typedef std::vector<double> dvec;
typedef lavo::col_matrix<lavo::wsvector<double>> real_asm_matrix;
typedef lavo::col_matrix<lavo::rsvector<double>> block_matrix;


/// V[i0, i0 + n), checked.
dvec sub_vector(const dvec &V, size_type i0, size_type n) {
  // The slice is a copy numbered from 0, as the assembly procedures expect, and stays valid while
  // the nonlinear terms built on it are in use.
  LAVO_ASSERT_THROW(i0 + n <= V.size(), "sub vector too large");
  return dvec(V.begin() + i0, V.begin() + i0 + n);
}

// Moves a matrix from the type used to accumulate entries during assembly to the one handed to the
// block routines.
block_matrix compressed(const real_asm_matrix &K) {
  block_matrix B(K.nrows(), K.ncols());
  lavo::copy(K, B);
  return B;
}

void add_into(dvec &R, size_type i0, const dvec &v) {
  // Checked before the loop, so a vector that does not fit leaves R unchanged.
  LAVO_ASSERT_THROW(i0 + v.size() <= R.size(), "sub vector too large");
  for (size_type i = 0; i < v.size(); ++i) R[i0 + i] += v[i];
}

void zero_range(dvec &R, size_type i0, size_type n) {
  LAVO_ASSERT_THROW(i0 + n <= R.size(), "sub vector too large");
  std::fill(R.begin() + i0, R.begin() + i0 + n, 0.0);
}

/// Largest minus smallest eigenvalue of the symmetric matrix s.
double eigen_spread(const base_matrix &s, dvec &ev) {
  // ev is scratch space that callers reuse between points. On a stress tensor the result is the
  // Tresca measure: principal stresses 5, 2 and -1 give 6.
  ev.resize(s.nrows());
  lavo::qr_eigenvalues(s, ev, lavo::default_qr_tolerance());
  const auto mm = std::minmax_element(ev.begin(), ev.end());
  return *mm.second - *mm.first;
}

/// The Frobenius norm of the deviator of s (s is changed).
double deviator_norm(base_matrix &s) {
  // The mean of the diagonal is removed, then the squares of all entries are summed. For diag(3,
  // 0, 0) the mean is 1, the deviator is diag(2, -1, -1) and the norm is sqrt(6). The mean uses
  // the size of the matrix, so a 2 x 2 tensor is divided by 2.
  const size_type n = s.nrows();
  double tr = 0;
  for (size_type i = 0; i < n; ++i) tr += s(i, i);
  for (size_type i = 0; i < n; ++i) s(i, i) -= tr / double(n);
  double f = 0;
  for (size_type j = 0; j < n; ++j)
    for (size_type i = 0; i < n; ++i) f += s(i, j) * s(i, j);
  return std::sqrt(f);
}
} // namespace

// ------------------------------------------------------------------- nonlinear elasticity

template <typename MS>
mdbrick_nonlinear_elasticity<MS>::mdbrick_nonlinear_elasticity(const abstract_hyperelastic_law &law_,
                                                               const mesh_im &mim_, const mesh_fem &mf,
                                                               const VECTOR &values)
    : law(law_), mim(mim_), mf_u(mf), params_("params", degree0_space(mf), this) {
  // The shape has to be known before the values arrive, since it fixes how many numbers belong to
  // each data dof.
  params_.reshape(law.param_count);
  params_.set(degree0_space(mf), values);
  this->add_proper_mesh_fem(mf_u, 821357);
  this->add_proper_mesh_im(mim);
  // The tangent depends on the displacement, so a solver has to iterate, assembling the tangent
  // and the residual again at each new state.
  this->proper_is_linear = false;
  this->proper_is_symmetric = true;
  this->proper_is_coercive = true;
  this->force_update();
}

// Assembles the derivative of the internal forces at the current displacement. Nothing is cached,
// unlike in the linear bricks, because the matrix changes with the state.
template <typename MS>
void mdbrick_nonlinear_elasticity<MS>::do_compute_tangent_matrix(MS &ms, size_type i0, size_type) {
  const size_type nd = mf_u.nb_dof();
  const dvec U = sub_vector(ms.state(), i0, nd);
  params_.reshape(law.param_count);
  const dvec &p = params_.get();
  // The last argument selects what the term evaluates: 0 for the tangent here, 1 for the
  // right-hand side in the residual. It must match the assembly procedure called next.
  elasticity_nonlinear_term term(mf_u, U, &params_.get_mesh_fem(), p, law, 0);
  real_asm_matrix K(nd, nd);
  asm_nonlinear_elasticity_tangent_with_term(K, mim, mf_u, &params_.get_mesh_fem(), term);
  const block_matrix B = compressed(K);
  md_replace_block(ms.tangent_matrix(), i0, nd, i0, nd, &B);
}

// Clears the brick's rows and then adds the internal forces, assembled in a local vector because
// the procedure numbers dofs from 0 and not from i0.
template <typename MS> void mdbrick_nonlinear_elasticity<MS>::do_compute_residual(MS &ms, size_type i0, size_type) {
  const size_type nd = mf_u.nb_dof();
  const dvec U = sub_vector(ms.state(), i0, nd);
  zero_range(ms.residual(), i0, nd);
  params_.reshape(law.param_count);
  const dvec &p = params_.get();
  elasticity_nonlinear_term term(mf_u, U, &params_.get_mesh_fem(), p, law, 1);
  dvec R(nd);
  asm_nonlinear_elasticity_rhs_with_term(R, mim, mf_u, &params_.get_mesh_fem(), term);
  add_into(ms.residual(), i0, R);
}

// ------------------------------------------------------------ nonlinear incompressibility

template <typename MS>
mdbrick_nonlinear_incomp<MS>::mdbrick_nonlinear_incomp(mdbrick_abstract<MS> &sub, const mesh_fem &mfp, size_type nf)
    : sub_problem(sub), mf_p(mfp), num_fem(nf) {
  this->add_proper_mesh_fem(mf_p, 964552);
  this->add_subbrick(sub);
  this->proper_is_linear = false;
  this->proper_is_symmetric = true;
  // The pressure has no diagonal block of its own, so the coupled tangent is not coercive even
  // when the brick below is.
  this->proper_is_coercive = false;
  this->force_update();
}

template <typename MS> void mdbrick_nonlinear_incomp<MS>::proper_update() {
  // Runs again whenever the spaces change, so the old range is dropped before the pressures are
  // placed after the unknowns of the sub-problem.
  this->proper_mixed_variables.clear();
  this->proper_mixed_variables.add_range(sub_problem.nb_dof(), mf_p.nb_dof());
}

// Linearises the incompressibility constraint at the current displacement and pressure. It yields
// a displacement block K, which depends on the pressure, and a coupling block B with displacement
// rows and pressure columns.
template <typename MS> void mdbrick_nonlinear_incomp<MS>::do_compute_tangent_matrix(MS &ms, size_type i0, size_type) {
  const mesh_fem &mf_u = this->get_chain_mesh_fem(num_fem);
  const size_type i1 = this->get_chain_mesh_fem_position(num_fem);
  const size_type ns = sub_problem.nb_dof(), np = mf_p.nb_dof(), nu = mf_u.nb_dof();
  const dvec U = sub_vector(ms.state(), i0 + i1, nu), P = sub_vector(ms.state(), i0 + ns, np);
  incomp_nonlinear_term t0(mf_u, U, 0), t2(mf_u, U, 2);
  real_asm_matrix K(nu, nu), B(nu, np);
  asm_nonlinear_incomp_tangent_with_terms(K, B, this->first_mesh_im(), mf_u, mf_p, P, t0, t2);
  const block_matrix Kc = compressed(K), Bc = compressed(B);
  lavo::row_matrix<lavo::rsvector<double>> Br;
  // The rows of B serve as the columns of its transpose, which fills the pressure rows and keeps
  // the tangent symmetric.
  md_rows_of(Bc, Br);
  auto &T = ms.tangent_matrix();
  // This is the one block that is added: the brick below has already written its stiffness here,
  // and replacing it would lose the elastic part. The coupling and pressure blocks belong to this
  // brick and are replaced.
  md_add_block(T, i0 + i1, nu, i0 + i1, nu, Kc);
  md_replace_block(T, i0 + i1, nu, i0 + ns, np, &Bc);
  md_replace_block(T, i0 + ns, np, i0 + i1, nu, &Br);
  md_replace_block<double>(T, i0 + ns, np, i0 + ns, np, nullptr);
}

// Uses terms 0 and 1, where the tangent uses 0 and 2. The pressure rows are this brick's own and
// are cleared; the displacement rows already hold the forces from below, so the pressure forces
// are only added to them.
template <typename MS> void mdbrick_nonlinear_incomp<MS>::do_compute_residual(MS &ms, size_type i0, size_type) {
  const mesh_fem &mf_u = this->get_chain_mesh_fem(num_fem);
  const size_type i1 = this->get_chain_mesh_fem_position(num_fem);
  const size_type ns = sub_problem.nb_dof(), np = mf_p.nb_dof(), nu = mf_u.nb_dof();
  const dvec U = sub_vector(ms.state(), i0 + i1, nu), P = sub_vector(ms.state(), i0 + ns, np);
  zero_range(ms.residual(), i0 + ns, np);
  incomp_nonlinear_term t0(mf_u, U, 0), t1(mf_u, U, 1);
  dvec RU(nu), RP(np);
  asm_nonlinear_incomp_rhs_with_terms(RU, RP, this->first_mesh_im(), mf_u, mf_p, P, t0, t1);
  add_into(ms.residual(), i0 + i1, RU);
  add_into(ms.residual(), i0 + ns, RP);
}

// ------------------------------------------------------------------------- plasticity

void asm_plasticity_rhs(std::vector<double> &V, const mesh_fem &mf_u, const mesh_im &mim, const mesh_fem &mf_data,
                        const nonlinear_elem_term &term, const mesh_region &region) {
  // The program below swaps the component and derivative indices of a gradient, which makes sense
  // only when both have the same range.
  if (mf_u.linked_mesh().dim() != mf_u.get_qdim()) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
  // Dimensions 4 and 5 of t are the component and derivative of the test function's gradient.
  // Averaging t with its swapped form gives the symmetric gradient, which is then contracted with
  // the tensor of the nonlinear term. The result is added to V, so the caller passes a zeroed
  // vector.
  asm_detail::program p("t=comp(NonLin(#1,#2).vGrad(#1));e=(t{:,:,:,4,5}+t{:,:,:,5,4})/2;V(#1) += e(i,j,:,i,j)");
  p.ga.add_mesh_im(mim);
  // The order of these two calls decides which space the program sees as #1 and which as #2.
  p.ga.add_mesh_fem(mf_u);
  p.ga.add_mesh_fem(mf_data);
  p.ga.add_nonlinear_term(term);
  p.vector(V);
  p.run(region);
}

template <typename MS>
mdbrick_plasticity<MS>::mdbrick_plasticity(const mesh_im &mim_, const mesh_fem &mf, const abstract_constraints_projection &proj,
                                           double threshold)
    : mim(mim_), mf_u(mf), lambda_("lambda", degree0_space(mf), this), mu_("mu", degree0_space(mf), this),
      threshold_("stress_threshold", degree0_space(mf), this), dim(mf.linked_mesh().dim()), projection(proj) {
  // All three parameters start on one space, as checked_data_space demands; whoever moves one
  // later has to move the other two.
  lambda_.set_constant(degree0_space(mf), 100);
  mu_.set_constant(degree0_space(mf), 40);
  threshold_.set_constant(degree0_space(mf), threshold);
  this->add_proper_mesh_im(mim);
  this->add_proper_mesh_fem(mf_u, 556433);
  this->proper_is_linear = false;
  this->proper_is_symmetric = true;
  this->proper_is_coercive = false;
  this->force_update();
}

// Gate for both assemblies: it validates the three parameters, then returns the space they share.
// The comparison is by address, so equal but separate spaces are rejected.
template <typename MS> const mesh_fem &mdbrick_plasticity<MS>::checked_data_space() const {
  lambda_.check();
  mu_.check();
  threshold_.check();
  const mesh_fem &mf = lambda_.get_mesh_fem();
  // The term reads all three on one numbering.
  if (&mu_.get_mesh_fem() != &mf || &threshold_.get_mesh_fem() != &mf)
    LAVO_THROW_ERROR("lambda, mu and stress_threshold should share the same mesh_fem");
  return mf;
}

template <typename MS> auto mdbrick_plasticity<MS>::displacement(const MS &ms, size_type i0) const -> VECTOR {
  return sub_vector(ms.state(), i0, mf_u.nb_dof());
}

// Integrates the projected stress against the symmetric gradients of the test functions. With fill
// set, the term also records its results in the brick's stress storage; without it, the residual
// can be evaluated at trial states and leave the recorded history as it is.
template <typename MS> auto mdbrick_plasticity<MS>::assembled_rhs(const MS &ms, size_type i0, bool fill) -> VECTOR {
  const mesh_fem &mfd = checked_data_space();
  const VECTOR U = displacement(ms, i0);
  LAVO_TRACE(2, "Assembling plasticity rhs");
  plasticity_projection term(U, threshold_.get(), mim, mf_u, mfd, lambda_.get(), mu_.get(), projection, stored_stress,
                             saved_projection, 0, fill);
  VECTOR V(mf_u.nb_dof());
  asm_plasticity_rhs(V, mf_u, mim, mfd, term, mesh_region::all_convexes());
  return V;
}

template <typename MS> void mdbrick_plasticity<MS>::do_compute_tangent_matrix(MS &ms, size_type i0, size_type) {
  const mesh_fem &mfd = checked_data_space();
  const size_type n = mf_u.nb_dof();
  const VECTOR U = displacement(ms, i0);
  // Same inputs as in assembled_rhs, but with option 1 for the tangent, and again without
  // recording.
  plasticity_projection term(U, threshold_.get(), mim, mf_u, mfd, lambda_.get(), mu_.get(), projection, stored_stress,
                             saved_projection, 1, false);
  LAVO_TRACE(2, "Assembling plasticity tangent matrix");
  real_asm_matrix K(n, n);
  asm_elastoplasticity_tangent(K, mim, mf_u, mfd, lambda_.get(), mu_.get(), term);
  const block_matrix B = compressed(K);
  md_replace_block(ms.tangent_matrix(), i0, n, i0, n, &B);
}

template <typename MS> void mdbrick_plasticity<MS>::do_compute_residual(MS &ms, size_type i0, size_type) {
  // Assembled before the rows are cleared, so an error in the parameters or the assembly leaves
  // the residual as it was.
  const VECTOR V = assembled_rhs(ms, i0, false);
  zero_range(ms.residual(), i0, V.size());
  add_into(ms.residual(), i0, V);
}

// Commits the stresses of the given state. The returned vector is dropped because the call is made
// for the recording alone. Later residuals and tangents start from the recorded stress, so this
// belongs after a finished solve and not between its iterations. The context check comes first so
// that the brick's position and sizes are current.
template <typename MS> void mdbrick_plasticity<MS>::update_stresses(MS &ms) {
  this->context_check();
  assembled_rhs(ms, this->first_index(), true);
}

template class mdbrick_nonlinear_elasticity<standard_model_state>;
template class mdbrick_nonlinear_incomp<standard_model_state>;
template class mdbrick_plasticity<standard_model_state>;

// ------------------------------------------------------------------- stress post-processing

void mdbrick_compute_Von_Mises_or_Tresca(std::vector<double> &VM,
                                         mdbrick_nonlinear_elasticity<standard_model_state> &brick,
                                         const standard_model_state &state, const mesh_fem &mf_vm, bool tresca) {
  // Evaluates the Cauchy stress F S F^T / det F at each dof of mf_vm and reduces it to one number.
  // The law parameters and the displacement gradient are both brought to those dofs first, so the
  // loop works point by point.
  const mesh_fem &mf_u = brick.get_mesh_fem();
  const abstract_hyperelastic_law &law = brick.get_law();
  const size_type N = mf_u.linked_mesh().dim(), q = mf_u.get_qdim(), P = law.param_count, n = mf_vm.nb_dof();
  brick.params().reshape(P);
  const dvec &pv = brick.params().get();
  dvec PARAMS(n * P);
  interpolate_with_size_check(brick.params().get_mesh_fem(), mf_vm, pv, PARAMS);
  const dvec U = sub_vector(state.state(), brick.first_index(), mf_u.nb_dof());
  dvec GRAD(n * q * N);
  field_gradient(mf_u, mf_vm, U, GRAD);
  // The caller sizes VM here, one value per dof of mf_vm; a wrong size is an error and not a
  // reason to resize.
  if (VM.size() != n) LAVO_THROW_ERROR("The vector has not the good size");
  // A surface mesh with a displacement in space: F is then 3 x 2 and needs a third column before a
  // determinant exists.
  const bool membrane = (q == 3 && N == 2);
  base_matrix E(N, N), S(N, N), F(q, N), aux(q, N), sigma(q, q);
  law_parameters p(P);
  dvec ev;
  for (size_type i = 0; i < n; ++i) {
    // The membrane branch below leaves F as a 3 x 3 matrix, so its shape is restored for each dof.
    F.resize(q, N);
    // F is the identity plus the displacement gradient, stored dof by dof with the derivative
    // running fastest. For q = 3 and N = 2, entry (2, 1) of dof 1 is at 6 + 4 + 1 = 11.
    for (size_type k = 0; k < q; ++k)
      for (size_type d = 0; d < N; ++d) F(k, d) = GRAD[i * q * N + k * N + d] + (k == d ? 1.0 : 0.0);
    // Green-Lagrange strain E = (F^T F - I) / 2, of size N x N also for a membrane. A stretch of
    // 1.2 along an axis gives (1.44 - 1) / 2 = 0.22.
    for (size_type a = 0; a < N; ++a)
      for (size_type b = 0; b < N; ++b) {
        double s = 0;
        for (size_type k = 0; k < q; ++k) s += F(k, a) * F(k, b);
        E(a, b) = 0.5 * (s - (a == b ? 1.0 : 0.0));
      }
    std::copy(PARAMS.begin() + i * P, PARAMS.begin() + (i + 1) * P, p.begin());
    law.sigma(E, S, p);
    double ez[3] = {0, 0, 0}, nez = 0;
    if (membrane) {
      // Cross product of the two columns of F, the deformed tangents. It vanishes when they are
      // parallel or one of them is zero, and then there is no normal to divide by.
      ez[0] = F(1, 0) * F(2, 1) - F(2, 0) * F(1, 1);
      ez[1] = F(2, 0) * F(0, 1) - F(0, 0) * F(2, 1);
      ez[2] = F(0, 0) * F(1, 1) - F(1, 0) * F(0, 1);
      nez = std::sqrt(ez[0] * ez[0] + ez[1] * ez[1] + ez[2] * ez[2]);
      if (nez == 0) LAVO_THROW_ERROR("degenerate deformation (zero normal) at dof " + std::to_string(i));
    }
    for (size_type k = 0; k < q; ++k)
      for (size_type b = 0; b < N; ++b) {
        double s = 0;
        for (size_type a = 0; a < N; ++a) s += F(k, a) * S(a, b);
        aux(k, b) = s;
      }
    // Together with the loop above this forms F S F^T, a q x q tensor. It has to be done before F
    // is extended, since S has only N rows and columns.
    for (size_type k = 0; k < q; ++k)
      for (size_type l = 0; l < q; ++l) {
        double s = 0;
        for (size_type b = 0; b < N; ++b) s += aux(k, b) * F(l, b);
        sigma(k, l) = s;
      }
    if (membrane) {
      // Completes F with the unit normal, so its determinant becomes the area ratio of the
      // surface: in-plane stretches of 2 and 3 give a normal of length 6 and a determinant of 6.
      base_matrix F3(3, 3);
      for (size_type k = 0; k < 3; ++k) {
        F3(k, 0) = F(k, 0);
        F3(k, 1) = F(k, 1);
        F3(k, 2) = ez[k] / nez;
      }
      F = F3;
    }
    // Shapes that are neither square nor membrane get 0 and so end in the error below. Only an
    // exact zero stops the computation; a negative determinant passes, and both measures are the
    // same for a tensor and its opposite.
    const double det = (F.nrows() == F.ncols()) ? lavo::dense_determinant(F) : 0.0;
    if (det == 0) LAVO_THROW_ERROR("degenerate deformation (det F = 0) at dof " + std::to_string(i));
    for (double &x : sigma.as_vector()) x /= det;
    if (tresca) VM[i] = eigen_spread(sigma, ev);
    else VM[i] = std::sqrt(1.5) * deviator_norm(sigma);
  }
}

// Projects a stress measure, known only at the integration points, onto mf_vm by a separate least
// squares fit on each convex. It reads the stresses recorded by update_stresses, so that has to
// run first, with the same mesh and integration method.
void mdbrick_plasticity_compute_Von_Mises(const mesh_fem &mf_vm, mdbrick_plasticity<standard_model_state> &brick,
                                          std::vector<double> &VM, bool tresca) {
  const size_type N = brick.get_dim();
  const mesh_im &mim = brick.get_mesh_im();
  // Works in the unreduced numbering, which is what the convex dof lists index; dofs not reached
  // by the loop stay at zero.
  dvec V_full(mf_vm.nb_unreduced_dof(), 0.0);
  if (mf_vm.get_qdim() != 1) LAVO_THROW_ERROR("expected a scalar mesh_fem");
  const auto &saved = brick.get_saved_projection();
  const dal::bit_vector &cvs = mf_vm.convex_index();
  base_matrix G, sigma(N, N);
  bgeot::base_tensor tM, tB;
  dvec v, w, ev;
  for (size_type cv : cvs) {
    const pfem pf = mf_vm.element_of_convex(cv);
    const pintegration_method &pim = mim.method_of_convex(cv);
    if (!pim || !pim->is_approx() || cv >= saved.size())
      LAVO_THROW_ERROR("no stress recorded on convex " + std::to_string(cv) + ": run the stress update on this mesh first");
    // An auxiliary element with one base function per integration point, so that the point values
    // can be treated as a field and integrated against the functions of mf_vm.
    const pfem pg = make_fem_on_gauss_points(pim);
    const size_type ng = pg->nb_dof(cv), nb = pf->nb_dof(cv);
    // Each integration point owns N x N numbers: 3 points in dimension 2 need 12. Any other size
    // means the record does not fit this integration method.
    if (saved[cv].size() != ng * N * N)
      LAVO_THROW_ERROR("no stress recorded on convex " + std::to_string(cv) + ": run the stress update on this mesh first");
    const pgeometric_trans pgt = mim.linked_mesh().trans_of_convex(cv);
    mim.linked_mesh().points_of_convex_matrix(cv, G);
    // tM is the local mass matrix of mf_vm; tB pairs its functions with those of the integration
    // points. Both are integrated on the real element, whose points are in G.
    elementary_computation(elementary_term_product(elementary_term_base(pf), elementary_term_base(pf)), pim, pgt)
        ->compute(tM, G, cv);
    elementary_computation(elementary_term_product(elementary_term_base(pf), elementary_term_base(pg)), pim, pgt)
        ->compute(tB, G, cv);
    base_matrix M(nb, nb);
    std::copy(tM.begin(), tM.end(), M.as_vector().begin());
    lavo::dense_inverse(M);
    v.assign(ng, 0.0);
    for (size_type g = 0; g < ng; ++g) {
      // Recorded tensors are column-major, one point after another: with N = 2, entry (1, 0) of
      // point 1 is at 1 + 2 * (0 + 2 * 1) = 5. The tensor is reloaded for each point, which
      // matters because deviator_norm modifies it.
      for (size_type j = 0; j < N; ++j)
        for (size_type i = 0; i < N; ++i) sigma(i, j) = saved[cv][i + N * (j + N * g)];
      v[g] = tresca ? eigen_spread(sigma, ev) : deviator_norm(sigma);
    }
    // w = M^-1 B v, with B (nb x ng) column-major in tB.
    dvec Bv(nb, 0.0);
    for (size_type g = 0; g < ng; ++g)
      for (size_type k = 0; k < nb; ++k) Bv[k] += tB[k + nb * g] * v[g];
    const dof_span dofs = mf_vm.dofs_of_convex(cv);
    for (size_type k = 0; k < nb; ++k) {
      double s = 0;
      for (size_type l = 0; l < nb; ++l) s += M(k, l) * Bv[l];
      // Assigned, not summed: a dof shared by several convexes keeps the value from the last one
      // visited.
      V_full[dofs[k]] = s;
    }
  }
  // VM is sized here, so the caller may pass it empty.
  VM.resize(mf_vm.nb_dof());
  mf_vm.reduce_field(V_full, VM);
}

} // namespace velmor
