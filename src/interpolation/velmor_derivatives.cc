/*
 * Computes gradients and Hessians of a field at target nodes, and from the gradient a von Mises or
 * Tresca value per node. The two derivative entry points differ only in the order they pass to one
 * shared routine, which extends the field to unreduced dofs, walks the target's convexes,
 * evaluates the source element at the target nodes and reduces the result at the end. The stress
 * routine first brings the material coefficients to the same nodes, then calls the gradient and
 * works node by node.
 */
#include "interpolation/velmor_derivatives.h"

#include <algorithm>
#include <cmath>

#include "lavo/lavo_dense.h"
#include "lavo/lavo_eig.h"
#include "core/core_error.h"
#include "geometry/bgeot_geotrans_precomp.h"
#include "fem/velmor_fem_context.h"
#include "fem/velmor_fem_precomp.h"
#include "interpolation/velmor_interpolation.h"

namespace velmor {

namespace {

// Gradient (order 1) or Hessian (order 2) of U at the nodes of mf_target.
template <class VEC> void field_derivative(const mesh_fem &mf, const mesh_fem &mf_target, const VEC &U, VEC &V, int order) {
  typedef typename std::decay<decltype(std::declval<VEC &>()[0])>::type T;
  const mesh &m = mf.linked_mesh();
  const size_type N = size_type(m.dim());
  const size_type Q = mf.get_qdim(), Qt = mf_target.get_qdim();
  const size_type B = order == 1 ? N : N * N;
  std::vector<T> Ue(mf.nb_unreduced_dof());
  mf.extend_field(U, Ue);
  // Both spaces must share the mesh object, because the convex number and the reference points of
  // the target's nodes are used directly in the source element.
  if (&m != &mf_target.linked_mesh()) LAVO_THROW_ERROR("meshes are different.");
  if (Qt != Q && Qt != 1) LAVO_THROW_ERROR("invalid Qdim for gradient mesh_fem");
  // With Q = 3, N = 3 and order 1, G is 3 for Qt = 3 and 9 for Qt = 1; order 2 with Qt = 1 gives
  // 27.
  const size_type G = Q * B / Qt;
  std::vector<T> Ve(std::size_t(mf_target.nb_unreduced_dof()) * G, T(0));
  base_matrix Gm;
  pgeometric_trans last_pgt;
  pfem last_pf, last_pft;
  bgeot::pgeotrans_precomp pgp;
  pfem_precomp pfp;
  std::vector<T> coeff;
  lavo::dense_matrix<T> D(Q, B);
  for (size_type cv : mf_target.convex_index()) {
    const pfem pf = mf.element_of_convex(cv);
    // Nodes lying only on convexes without a source element keep the zeros Ve started with.
    if (!pf || !mf.convex_index().is_in(cv)) continue;
    const pfem pft = mf_target.element_of_convex(cv);
    if (!pft->is_equivalent() || !pft->is_lagrange() || pft->is_real_element_only())
      LAVO_THROW_ERROR("finite element target not convenient");
    m.points_of_convex_matrix(cv, Gm);
    const pgeometric_trans pgt = m.trans_of_convex(cv);
    // The tables at the nodes are rebuilt only when the transformation or either element changes,
    // so a run of like convexes shares them.
    if (pgt != last_pgt || pf != last_pf || pft != last_pft) {
      pgp = bgeot::geotrans_precomp(pgt, pft->node_point_table(cv));
      pfp = fem_precomputation(pf, pft->node_point_table(cv));
      last_pgt = pgt;
      last_pf = pf;
      last_pft = pft;
    }
    element_eval_context ctx(pgp, pfp, 0, Gm, cv);
    const dof_span sd = mf.dofs_of_convex(cv), td = mf_target.dofs_of_convex(cv);
    coeff.resize(sd.size());
    for (size_type k = 0; k < sd.size(); ++k) coeff[k] = Ue[sd[k]];
    const size_type nn = pft->nb_dof(cv);
    for (size_type j = 0; j < nn; ++j) {
      ctx.set_ii(j);
      if (order == 1)
        pf->interpolate_gradient(ctx, coeff, D, dim_type(Q));
      else
        pf->interpolate_hessian(ctx, coeff, D, dim_type(Q));
      // The node's first dof starts a block of Q * B values, so for Qt = Q the node's dofs must be
      // numbered consecutively: with Q = B = 3 and first dof 6, entries 18 to 26 serve dofs 6, 7
      // and 8.
      T *o = Ve.data() + std::size_t(td[j * Qt]) * G;
      for (size_type q = 0; q < Q; ++q)
        for (size_type k = 0; k < B; ++k) o[q * B + k] = D(q, k);
    }
  }
  mf_target.reduce_field(Ve, V);
}

} // namespace

template <class VEC> void field_gradient(const mesh_fem &mf, const mesh_fem &mf_target, const VEC &U, VEC &V) {
  field_derivative(mf, mf_target, U, V, 1);
}

template <class VEC> void field_hessian(const mesh_fem &mf, const mesh_fem &mf_target, const VEC &U, VEC &V) {
  field_derivative(mf, mf_target, U, V, 2);
}

void von_mises_or_tresca_of_field(const mesh_fem &mf_u, const mesh_fem &mf_vm, const std::vector<double> &U,
                                  std::vector<double> &VM, const mesh_fem &mf_lambda,
                                  const std::vector<double> &lambda, const mesh_fem &mf_mu,
                                  const std::vector<double> &mu, bool tresca) {
  if (mf_vm.get_qdim() != 1) LAVO_THROW_ERROR("the space of a von Mises or Tresca field must have Qdim 1");
  const size_type N = mf_u.get_qdim(), n = mf_vm.nb_dof();
  std::vector<double> DU(std::size_t(N) * N * n), LAMBDA(n), MU(n);
  if (tresca) interpolate_with_size_check(mf_lambda, mf_vm, lambda, LAMBDA);
  interpolate_with_size_check(mf_mu, mf_vm, mu, MU);
  field_gradient(mf_u, mf_vm, U, DU);
  if (mf_vm.is_reduced()) LAVO_THROW_ERROR("Sorry, to be done");
  if (N != 2 && N != 3) LAVO_THROW_ERROR("Only for 2D and 3D");
  if (VM.size() < n) LAVO_THROW_ERROR("out of range");
  base_matrix sigma(N, N);
  std::vector<double> eig(N);
  for (size_type i = 0; i < n; ++i) {
    const double *g = DU.data() + std::size_t(i) * N * N;  // g[j * N + k] = d u_j / d x_k
    double t = 0;
    for (size_type j = 0; j < N; ++j) t += g[j * N + j];
    // Lambda cancels out of the deviator, which is why LAMBDA is filled only for Tresca.
    const double diag = tresca ? LAMBDA[i] * t : -2.0 / 3.0 * MU[i] * t;
    double S = 0;
    for (size_type j = 0; j < N; ++j)
      for (size_type k = 0; k < N; ++k) {
        sigma(j, k) = MU[i] * (g[j * N + k] + g[k * N + j]) + (j == k ? diag : 0.0);
        S += sigma(j, k) * sigma(j, k);
      }
    if (tresca) {
      lavo::qr_eigenvalues(sigma, eig, 3.0 * 0x1p-52);
      std::sort(eig.begin(), eig.end());
      VM[i] = eig.back() - eig.front();
    } else {
      // In 2D the out-of-plane deviator entry equals diag but is not in sigma, so its square is
      // added. For MU = 1 and g = (1, 0, 0, 0): diag = -2/3, S = 16/9 + 4/9, the sum is 24/9 and
      // the result 2.
      VM[i] = std::sqrt(1.5 * (N == 2 ? diag * diag + S : S));
    }
  }
}

template void field_gradient(const mesh_fem &, const mesh_fem &, const std::vector<double> &, std::vector<double> &);
template void field_gradient(const mesh_fem &, const mesh_fem &, const std::vector<std::complex<double>> &,
                             std::vector<std::complex<double>> &);
template void field_hessian(const mesh_fem &, const mesh_fem &, const std::vector<double> &, std::vector<double> &);
template void field_hessian(const mesh_fem &, const mesh_fem &, const std::vector<std::complex<double>> &,
                            std::vector<std::complex<double>> &);

} // namespace velmor
