/*
 * Estimates, per convex, how far a finite element field's normal derivative jumps across element
 * faces. The field is first extended to the unreduced dofs, because the element gradients look
 * coefficients up by those numbers. Face by face, the squared jump is integrated and added to the
 * entries of both convexes. Once every face is done, a last loop scales each visited entry by its
 * convex's radius estimate.
 */
#include "procedures/velmor_error_estimate.h"

#include <cmath>

#include "core/core_error.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"

namespace velmor {

namespace {
double squared_modulus(double x) { return x * x; }
// std::norm is already the squared modulus, with no root: 3+4i gives 25.
double squared_modulus(const std::complex<double> &x) { return std::norm(x); }
} // namespace

template <class T>
inter_element_normal_derivative_jump<T>::inter_element_normal_derivative_jump(const mesh_im &mim_, const mesh_fem &mf_,
                                                                              const std::vector<T> &Ue_,
                                                                              std::vector<double> &ERR_)
    : compute_on_inter_element(mim_, mf_), Ue(Ue_), ERR(ERR_) {}

// Gathers the convex's coefficients from the extended field, then combines them with the base
// function gradients into a Q x N matrix.
template <class T>
void inter_element_normal_derivative_jump<T>::gradient(const element_eval_context &ctx, const pfem &pf, size_type cv,
                                                       std::vector<T> &coeff, lavo::dense_matrix<T> &grad) {
  const dof_span dofs = mf.dofs_of_convex(cv);
  coeff.resize(dofs.size());
  for (size_type i = 0; i < dofs.size(); ++i) {
    if (dofs[i] >= Ue.size()) LAVO_THROW_ERROR("sub vector too large");
    coeff[i] = Ue[dofs[i]];
  }
  const size_type Q = mf.get_qdim(), N = ctx.N();
  if (grad.nrows() != Q || grad.ncols() != N) grad.resize(Q, N);
  // The element evaluation without its per-call scratch: gradients of the base functions
  // into t, then the coefficients' combination.
  pf->real_element_grad_base_value(ctx, t);
  const unsigned Qmult = unsigned(Q / pf->target_dim());
  // The number of base functions times Qmult must equal the number of dofs. With 3 scalar base
  // functions, N = 2 and Q = 2, t holds 6 values and Qmult is 2, so 6 / 2 * 2 = 6 coefficients are
  // expected.
  if (t.size() != 0 && t.size() / (size_type(pf->target_dim()) * N) * Qmult != coeff.size())
    LAVO_THROW_ERROR("dimensions mismatch");
  detail::accumulate_derivatives(t, coeff, grad, Qmult, pf->target_dim());
}

template <class T>
void inter_element_normal_derivative_jump<T>::compute_at_face_point(const element_eval_context &ctx1, const pfem &pf1,
                                                                    const element_eval_context &ctx2, const pfem &pf2,
                                                                    approx_handle pai1) {
  const size_type cv1 = ctx1.convex_num(), cv2 = ctx2.convex_num();
  // Counts a shared face from its higher-numbered side only: between convexes 3 and 7, just the
  // call with cv1 = 7 contributes.
  if (!(cv2 < cv1)) return;
  gradient(ctx1, pf1, cv1, coeff1, grad1);
  gradient(ctx2, pf2, cv2, coeff2, grad2);
  const size_type Q = grad1.nrows(), N = grad1.ncols();
  // The unit outward normal of the face on cv1 and the face's surface element.
  const base_matrix &B = ctx1.B();
  const base_small_vector &nref = ctx1.transformation()->normals()[ctx1.face_num()];
  n.assign(N, 0.0);
  for (size_type i = 0; i < N; ++i)
    for (size_type j = 0; j < nref.size(); ++j) n[i] += B(i, j) * nref[j];
  // The length is needed before n is normalised, since it turns J into the face's scale: with J =
  // 0.25 and B twice the identity, nu is 2 and Jf 0.5, the edge of a square of side 0.5.
  double nu = 0;
  for (double v : n) nu += v * v;
  nu = std::sqrt(nu);
  const double Jf = ctx1.J() * nu;
  for (double &v : n) v /= nu;
  jump.assign(Q, T(0));
  double j2 = 0;
  for (size_type q = 0; q < Q; ++q) {
    // One side's normal suffices: reversing it flips the jump's sign, which the square removes.
    for (size_type k = 0; k < N; ++k) jump[q] += (grad1(q, k) - grad2(q, k)) * n[k];
    j2 += squared_modulus(jump[q]);
  }
  const double a = j2 * pai1->weight(ctx1.ii()) * Jf;
  // Both indices are checked before either entry changes; each side then receives the full amount,
  // not half.
  if (cv1 >= ERR.size() || cv2 >= ERR.size()) LAVO_THROW_ERROR("out of range");
  ERR[cv1] += a;
  ERR[cv2] += a;
}

namespace {

template <class T>
void jump_estimate(const mesh_im &mim, const mesh_fem &mf, const std::vector<T> &U, std::vector<double> &ERR,
                   const mesh_region &region) {
  // Values per dof, with 1 for a space without dofs to avoid dividing by zero.
  std::vector<T> Ue(mf.nb_unreduced_dof() * (mf.nb_dof() ? U.size() / mf.nb_dof() : 1));
  mf.extend_field(U, Ue);
  const mesh &m = mim.linked_mesh();
  if (&m != &mf.linked_mesh())
    LAVO_THROW_ERROR("error estimate: the integration method and the space are on different meshes");
  // Entries are indexed by convex number, so the size must reach the index bound, not merely the
  // number of convexes.
  if (ERR.size() < m.convex_index_bound())
    LAVO_THROW_ERROR("error estimate: the output holds " << ERR.size() << " entries, one per convex number ("
                                                          << m.convex_index_bound() << ") is needed");
  region.from_mesh(m);
  // Refused before the output is cleared, so ERR keeps its old values.
  for (const auto &item : region.items())
    if (item.second != 1) LAVO_THROW_ERROR("Invalid mesh region");
  std::fill(ERR.begin(), ERR.end(), 0.0);
  inter_element_normal_derivative_jump<T> jump(mim, mf, Ue, ERR);
  for (mesh_region_visitor v(region); !v.finished(); ++v) {
    const short_type nbf = m.structure_of_convex(v.cv())->nb_faces();
    for (short_type f = 0; f < nbf; ++f) jump.inter_element_face_integration(v.cv(), f);
  }
  // Scaling waits for a separate loop because visiting one convex also adds to its neighbours'
  // entries.
  for (mesh_region_visitor v(region); !v.finished(); ++v) ERR[v.cv()] *= m.convex_radius_estimate(v.cv());
}

} // namespace

void normal_derivative_jump_estimate(const mesh_im &mim, const mesh_fem &mf, const std::vector<double> &U,
                                     std::vector<double> &ERR, const mesh_region &region) {
  jump_estimate(mim, mf, U, ERR, region);
}
void normal_derivative_jump_estimate(const mesh_im &mim, const mesh_fem &mf,
                                     const std::vector<std::complex<double>> &U, std::vector<double> &ERR,
                                     const mesh_region &region) {
  jump_estimate(mim, mf, U, ERR, region);
}

// The template members are defined in this source file, so other sources can link only against the
// types instantiated here.
template class inter_element_normal_derivative_jump<double>;
template class inter_element_normal_derivative_jump<std::complex<double>>;

} // namespace velmor
