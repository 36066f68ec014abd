/*
 * Computes stress measures, projects trial stresses onto a von Mises yield set, and assembles the
 * tangent and residual of small-strain elastoplasticity from the projected values. The projection
 * has two modes shared by everything here: flag 0 gives the projected stress, flag 1 its
 * derivative with respect to the trial stress. One nonlinear term projects at the integration
 * points and keeps its history in per-convex vectors owned by the caller. The other projects at
 * the nodes of a stress space, once per convex, and interpolates the result; the assembly
 * procedures use it with flag 1 for the tangent and flag 0 for the residual. An element whose
 * nodes are the points of an integration method lets a stress space hold its values exactly there.
 */
#include "mechanics/velmor_plasticity.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lavo/lavo_eig.h"
#include "procedures/velmor_assembling_impl.h"
#include "fem/velmor_fem_context.h"
#include "interpolation/velmor_interpolation.h"
#include "integration/velmor_integration.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mechanics/velmor_nonlinear_elasticity.h"
#include "core/core_error.h"
#include "mesh/velmor_mesh.h"

namespace velmor {

// ---------------------------------------------------------------- projections

scalar_type von_mises_or_tresca(const base_matrix &S, bool tresca) {
  const size_type N = S.nrows();
  // Tresca is the gap between the largest and smallest eigenvalue, so the sort must come before
  // the two ends are read. S must have at least one row.
  if (tresca) {
    std::vector<scalar_type> eig(N);
    lavo::qr_eigenvalues(S, eig, 3 * std::numeric_limits<scalar_type>::epsilon());
    std::sort(eig.begin(), eig.end());
    return eig.back() - eig.front();
  }
  // The von Mises value is sqrt(3/2) times the Frobenius norm of the deviator. For diag(100, 0, 0)
  // the mean is 33.3, the squared deviator sums to 6666.7 and the result is 100. The mean divides
  // by N, so the 2 x 2 matrix diag(100, 0) gives sqrt(1.5 * 5000) = 86.6 instead: a 2 x 2 input is
  // not completed with a zero third row.
  scalar_type t = 0;
  for (size_type i = 0; i < N; ++i) t += S(i, i);
  t /= scalar_type(N);
  scalar_type n2 = 0;
  for (size_type i = 0; i < N; ++i)
    for (size_type j = 0; j < N; ++j) {
      const scalar_type b = S(i, j) - (i == j ? t : 0.0);
      n2 += b * b;
    }
  return std::sqrt(1.5 * n2);
}

// D must already have the size of tau and be a different matrix, because it is overwritten before
// tau is read for the final sum.
void deviatoric_part(const base_matrix &tau, base_matrix &D) {
  if (D.nrows() != tau.nrows() || D.ncols() != tau.ncols()) LAVO_THROW_ERROR("dimensions mismatch");
  const size_type N = tau.ncols();
  scalar_type tr = 0;
  for (size_type i = 0; i < std::min(tau.nrows(), N); ++i) tr += tau(i, i);
  D.fill(-tr / scalar_type(N), 0.0);
  const double *a = tau.data();
  double *d = D.data();
  for (std::size_t k = 0; k < tau.as_vector().size(); ++k) d[k] += a[k];
}

abstract_constraints_projection::~abstract_constraints_projection() = default;

// Radial return: the mean stress is kept and the deviator is scaled back to Frobenius norm s when
// it exceeds it. The threshold s therefore bounds the norm of the deviator, not the von Mises
// value, which is sqrt(1.5) times larger. P is resized as needed, to N x N for flag 0 and to N^2 x
// N^2 for flag 1.
void VM_projection::do_projection(const base_matrix &tau, scalar_type s, base_matrix &P, unsigned flag) const {
  if (flag > 1) LAVO_THROW_ERROR("wrong value for the projection flag, must be 0 or 1 ");
  // Written as a negation so that a NaN threshold is refused along with negative ones; zero is
  // accepted and leaves only the mean stress.
  if (!(s >= 0))
    LAVO_THROW_ERROR("s is not a positive number " << s << ". You need to set "
                                                   << "s as a positive number");
  const size_type N = tau.nrows();
  if (tau.ncols() != N) LAVO_THROW_ERROR("dimensions mismatch");
  // Runs at every integration point or node: the deviator's storage is kept (calls are
  // never concurrent).
  static base_matrix D;
  if (D.nrows() != N || D.ncols() != N) D.resize(N, N);
  deviatoric_part(tau, D);
  scalar_type mean = 0, r = 0;
  for (size_type i = 0; i < N; ++i) mean += tau(i, i);
  mean /= scalar_type(N);
  for (double v : D.as_vector()) r += v * v;
  r = std::sqrt(r);
  const size_type m = flag == 0 ? N : N * N;
  if (P.nrows() != m || P.ncols() != m) P.resize(m, m);
  // Equality counts as elastic. This also covers r = 0, so the divisions by r further down are
  // reached only with r > s >= 0. For N = 1 the deviator is zero and every finite stress lands
  // here.
  const bool inside = s >= r;
  if (flag == 0) {
    if (inside) {
      std::copy(tau.data(), tau.data() + N * N, P.data());
    } else {
      // Example with tau = diag(3, -1) and s = sqrt(2): the mean is 1, D = diag(2, -2), r =
      // sqrt(8) and s/r = 0.5, so P = diag(1, -1) + I = diag(2, 0).
      for (size_type k = 0; k < N * N; ++k) P.data()[k] = s / r * D.data()[k];
      for (size_type i = 0; i < N; ++i) P(i, i) += mean;
    }
    return;
  }
  // In the elastic case the projection is the identity map, so its derivative is the N^2 x N^2
  // identity, including on the yield surface itself.
  if (inside) {
    P.fill(1.0, 0.0);
    return;
  }
  // P = (s/r) D (I - n n^T) + (1/N) e e^T with D the deviatoric projector I - (1/N) e e^T,
  // n the flattened unit deviator and e the flattened identity; D (I - n n^T) is
  // D - (D n) n^T, and D n = n - e (e.n) / N.
  const scalar_type c = s / r, invN = 1.0 / scalar_type(N);
  const double *n = D.data(); // divided by r below
  scalar_type en = 0;
  // This is the trace of the unit deviator, zero up to rounding; keeping it makes the product with
  // the deviatoric projector exact for the n actually computed.
  for (size_type i = 0; i < N; ++i) en += n[i + N * i] / r;
  for (size_type b = 0; b < m; ++b) {
    // Flattened index b stands for entry (b % N, b / N), and diagonal entries sit at multiples of
    // N + 1: 0, 4 and 8 for N = 3. Row a is the component of the projected stress, column b the
    // component of tau it is differentiated by.
    const bool eb = (b % (N + 1)) == 0;
    const scalar_type nb = n[b] / r;
    for (size_type a = 0; a < m; ++a) {
      const bool ea = (a % (N + 1)) == 0;
      const scalar_type wa = n[a] / r - (ea ? en * invN : 0.0);
      const scalar_type Dab = (a == b ? 1.0 : 0.0) - (ea && eb ? invN : 0.0);
      P(a, b) = c * (Dab - wa * nb) + (ea && eb ? invN : 0.0);
    }
  }
}

// ---------------------------------------------------------------- shared helpers

namespace {
// U is indexed by basic dof numbers, so a field on a reduced space has to go through extended()
// first.
void gather(const dof_span &dofs, const std::vector<scalar_type> &U, std::vector<scalar_type> &coeff) {
  coeff.resize(dofs.size());
  for (size_type i = 0; i < dofs.size(); ++i) coeff[i] = U[dofs[i]];
}

/// A field of one copy extended to the basic dofs ("dimensions mismatch" otherwise).
std::vector<scalar_type> extended(const mesh_fem &mf, const std::vector<scalar_type> &V) {
  std::vector<scalar_type> out(mf.nb_unreduced_dof());
  if (V.size() != mf.nb_dof()) LAVO_THROW_ERROR("dimensions mismatch");
  mf.extend_field(V, out);
  return out;
}

/// Gathers lambda, mu, threshold (in this order) for each local dof of cv.
void gather_material(const dof_span &dofs, const std::vector<scalar_type> &lambda,
                     const std::vector<scalar_type> &mu, const std::vector<scalar_type> &threshold,
                     std::vector<scalar_type> &coeff) {
  // The three values of a dof are stored side by side, as interpolate_value_at expects for three
  // components: local dof 2 fills entries 6, 7 and 8. Readers of material_parameters_ rely on this
  // order.
  coeff.resize(std::size_t(dofs.size()) * 3);
  for (size_type k = 0; k < dofs.size(); ++k) {
    coeff[3 * k] = lambda[dofs[k]];
    coeff[3 * k + 1] = mu[dofs[k]];
    coeff[3 * k + 2] = threshold[dofs[k]];
  }
}

bgeot::multi_index projection_sizes(size_type N, unsigned flag) {
  const auto n = std::uint16_t(N);
  // With flag 1 the first two indices are the component of the projected stress and the last two
  // that of the trial stress. This matches the column-major layout of the projection's matrix, so
  // the terms can copy it flat into the tensor.
  if (flag == 0) return {n, n};
  return {n, n, n, n};
}

/// sigma = mu (G + G^T) + ltr I + extra(i, j), the elastic trial stress.
template <class EXTRA>
void elastic_stress(const base_matrix &G, scalar_type mu, scalar_type ltr, base_matrix &sigma, EXTRA extra) {
  // The callable adds whatever history the caller keeps, component by component, and sigma must
  // already be N x N. The trace term is passed ready multiplied by lambda, which lets one caller
  // use a total strain and the other an increment.
  const size_type N = G.nrows();
  for (size_type j = 0; j < N; ++j)
    for (size_type i = 0; i < N; ++i) sigma(i, j) = mu * (G(i, j) + G(j, i)) + (i == j ? ltr : 0.0) + extra(i, j);
}

} // namespace

// ---------------------------------------------------------------- plasticity_projection

plasticity_projection::plasticity_projection(
    const std::vector<scalar_type> &U, const std::vector<scalar_type> &threshold, const mesh_im &mim,
    const mesh_fem &mf_u, const mesh_fem &mf_data, const std::vector<scalar_type> &lambda,
    const std::vector<scalar_type> &mu, const abstract_constraints_projection &projection,
    std::vector<std::vector<scalar_type>> &stress_correction, std::vector<std::vector<scalar_type>> &stored_projection,
    unsigned projection_flag, bool store_corrections)
    : N_(mf_u.linked_mesh().dim()), mim_(mim), mf_u_(mf_u), mf_data_(mf_data), projection_(projection),
      stress_correction_(stress_correction), stored_projection_(stored_projection),
      projection_flag_(projection_flag), store_corrections_(store_corrections) {
  if (mf_u.get_qdim() != N_) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
  if (mf_data.get_qdim() != 1) LAVO_THROW_ERROR("invalid data mesh fem (Qdim=1 required)");
  U_ = extended(mf_u, U);
  threshold_ = extended(mf_data, threshold);
  lambda_ = extended(mf_data, lambda);
  mu_ = extended(mf_data, mu);
  sizes_ = projection_sizes(N_, projection_flag);
  const dal::bit_vector &cvs = mf_u.linked_mesh().convex_index();
  // Convex numbers may have gaps, so the vectors are sized by the largest number plus one. Entries
  // already present survive the resize, which is how the history passes from one term object to
  // the next; new entries stay empty until their convex is first evaluated.
  const size_type n = cvs.card() ? cvs.last_true() + 1 : 0;
  stress_correction.resize(n);
  stored_projection.resize(n);
  G_.resize(N_, N_);
  sigma_.resize(N_, N_);
}

// Must run at a point before compute(), which reads the material values left here. The context has
// to be on the element of the data space, since the interpolation goes through it.
void plasticity_projection::prepare(const element_eval_context &ctx, size_type) {
  gather_material(mf_data_.dofs_of_convex(ctx.convex_num()), lambda_, mu_, threshold_, coeff_);
  interpolate_value_at(ctx, coeff_, material_parameters_, 3, data_scratch_);
}

void plasticity_projection::compute(const element_eval_context &ctx, base_tensor &t) {
  const size_type cv = ctx.convex_num(), q = ctx.ii(), N = N_;
  const pintegration_method &pim = mim_.method_of_convex(cv);
  if (!pim || !pim->is_approx())
    LAVO_THROW_ERROR("cannot use a non-approximate integration method in this context");
  const size_type p = pim->approx_part().point_count();
  // The history has one slot per integration point, so the context's point index must name one of
  // them.
  if (q >= p || cv >= stress_correction_.size())
    LAVO_THROW_ERROR("the plasticity projection is evaluated at the integration points of a convex only");
  gather(mf_u_.dofs_of_convex(cv), U_, u_coeff_);
  interpolate_gradient_at(ctx, u_coeff_, G_, dim_type(N), grad_scratch_);
  const scalar_type lambda = material_parameters_[0], mu = material_parameters_[1], s = material_parameters_[2];
  const scalar_type ltr = lambda * bgeot::small_trace(G_);
  std::vector<scalar_type> &corr = stress_correction_[cv];
  std::vector<scalar_type> &stored = stored_projection_[cv];
  // An empty entry means the convex has no history yet: it starts from a zero correction, and all
  // its points are allocated at once.
  if (corr.empty()) {
    corr.assign(N * N * p, 0.0);
    stored.assign(N * N * p, 0.0);
  }
  t.adjust_sizes(sizes_);
  // The trial stress is the elastic stress of the total displacement plus the stored correction at
  // this point.
  const scalar_type *c = corr.data() + N * N * q;
  elastic_stress(G_, mu, ltr, sigma_, [&](size_type i, size_type j) { return c[i + N * j]; });
  projection_.do_projection(sigma_, s, P_, projection_flag_);
  // The correction is the projected stress minus the elastic stress of the total strain. In one
  // component: elastic 10 projected to 6 stores -4, and a later elastic value of 12 then gives a
  // trial stress of 8. Evaluating again with the same displacement gives trial 6, which is
  // admissible, so the correction stays -4.
  if (store_corrections_ && projection_flag_ == 0) {
    if (stored.size() != corr.size()) stored.assign(corr.size(), 0.0);
    std::copy(P_.data(), P_.data() + N * N, stored.data() + N * N * q);
    for (size_type j = 0; j < N; ++j)
      for (size_type i = 0; i < N; ++i) P_(i, j) -= mu * (G_(i, j) + G_(j, i)) + (i == j ? ltr : 0.0);
    std::copy(P_.data(), P_.data() + N * N, corr.data() + N * N * q);
  }
  // When corrections are being stored P_ has been reduced to the correction, and that is what the
  // tensor receives; otherwise it receives the projected stress or its derivative.
  std::copy(P_.data(), P_.data() + P_.as_vector().size(), t.data());
}

// ---------------------------------------------------------------- elastoplasticity term

elastoplasticity_nonlinear_term::elastoplasticity_nonlinear_term(
    const mesh_fem &mf_sigma, const mesh_fem *mf_data, const mesh_im &mim, const mesh_fem &mf_u,
    const std::vector<scalar_type> &u_n, const std::vector<scalar_type> &u_np1,
    const std::vector<scalar_type> &sigma_prev, std::vector<scalar_type> *new_stress,
    const std::vector<scalar_type> &threshold, const std::vector<scalar_type> &lambda,
    const std::vector<scalar_type> &mu, const abstract_constraints_projection &projection,
    std::vector<scalar_type> *plastic, unsigned projection_flag, bool store_stress, bool store_plastic_part)
    : N_(mf_u.linked_mesh().dim()), mim_(mim), mf_u_(mf_u), mf_sigma_(mf_sigma), mf_data_(mf_data),
      new_stress_(new_stress), projection_(projection), plastic_(plastic), projection_flag_(projection_flag),
      store_stress_(store_stress), store_plastic_part_(store_plastic_part) {
  // The interpolation of the node projections counts its components in 8 bits: N^4 must
  // stay below 256.
  if (N_ < 1 || N_ > 3) LAVO_THROW_ERROR("Elastoplasticity needs a mesh of dimension 1 to 3");
  if (mf_u.get_qdim() != N_) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
  if (mf_sigma.get_qdim() != N_ * N_) LAVO_THROW_ERROR("The stress space should have Qdim N*N");
  if (mf_data && mf_data->get_qdim() != 1) LAVO_THROW_ERROR("invalid data mesh fem (Qdim=1 required)");
  if (projection_flag > 1) LAVO_THROW_ERROR("wrong value for the projection flag, must be 0 or 1 ");
  // All fields are copied in basic numbering, so writing the new stress during assembly cannot
  // alter the previous stress the projections start from.
  sigma_prev_ = extended(mf_sigma, sigma_prev);
  u_n_ = extended(mf_u, u_n);
  u_np1_ = extended(mf_u, u_np1);
  if (mf_data) {
    threshold_ = extended(*mf_data, threshold);
    lambda_ = extended(*mf_data, lambda);
    mu_ = extended(*mf_data, mu);
  } else {
    // Without a data space only the first entry of each vector is used. The parameters are set
    // once here, and project_at_nodes() does not touch them.
    if (threshold.empty() || lambda.empty() || mu.empty()) LAVO_THROW_ERROR("dimensions mismatch");
    threshold_ = threshold;
    lambda_ = lambda;
    mu_ = mu;
    material_parameters_[0] = lambda[0];
    material_parameters_[1] = mu[0];
    material_parameters_[2] = threshold[0];
  }
  // The stored vectors are indexed by the stress space's basic dofs.
  const std::size_t ns = mf_sigma.nb_unreduced_dof();
  // The outputs are checked only when they will be written, so the tangent can pass null pointers.
  // They need the unreduced size, which differs from nb_dof() on a reduced space.
  if (projection_flag == 0 && store_stress && (!new_stress || new_stress->size() != ns))
    LAVO_THROW_ERROR("dimensions mismatch");
  if (projection_flag == 0 && store_plastic_part && (!plastic || plastic->size() != ns))
    LAVO_THROW_ERROR("dimensions mismatch");
  sizes_ = projection_sizes(N_, projection_flag);
  // Holds one interpolated projection: 9 values for the stress and 81 for its derivative when N =
  // 3.
  buffer_.resize(projection_flag == 0 ? N_ * N_ : N_ * N_ * N_ * N_);
  G_.resize(N_, N_);
  Gn_.resize(N_, N_);
  Gnp1_.resize(N_, N_);
  sigma_.resize(N_, N_);
}

// Fills node_projections_ for the context's convex and, with flag 0, the requested output vectors.
// The displacement and data elements are evaluated at the nodes of the stress element, through
// contexts separate from the one the assembly passes in.
void elastoplasticity_nonlinear_term::project_at_nodes(const element_eval_context &ctx) {
  const size_type cv = ctx.convex_num(), N = N_, NN = N * N;
  const pfem &pf_sigma = ctx.element();
  const size_type nbd = pf_sigma->nb_dof(cv), P = buffer_.size();
  const mesh &m = mf_u_.linked_mesh();
  const pgeometric_trans pgt = m.trans_of_convex(cv);
  // In this class G_ holds the points of the convex for the geometric transformation, not a
  // displacement gradient; those are Gn_ and Gnp1_.
  m.points_of_convex_matrix(cv, G_);
  const pstored_point_tab nodes = pf_sigma->node_point_table(cv);
  // Precomputed values depend on the node table as well as on the element. When the table or the
  // transformation changes, both remembered elements are therefore dropped, which forces their
  // precomputations to be fetched again below.
  if (pgt != last_pgt_ || nodes != last_nodes_) {
    pgp_ = geotrans_precomps_(pgt, nodes);
    last_pgt_ = pgt;
    last_nodes_ = nodes;
    last_pf_u_.reset();
    last_pf_data_.reset();
  }
  if (mf_data_) {
    const pfem pf_data = mf_data_->element_of_convex(cv);
    if (!pf_data || pf_data->target_dim() != 1) LAVO_THROW_ERROR("won't interpolate on a vector FEM... ");
    gather_material(mf_data_->dofs_of_convex(cv), lambda_, mu_, threshold_, data_coeff_);
    if (pf_data != last_pf_data_) {
      ctx_data_.set_precomputation(precomps_(pf_data, nodes));
      last_pf_data_ = pf_data;
    }
    ctx_data_.change(pgp_, 0, G_, cv);
  }
  const pfem pf_u = mf_u_.element_of_convex(cv);
  const dof_span udofs = mf_u_.dofs_of_convex(cv);
  gather(udofs, u_n_, un_coeff_);
  gather(udofs, u_np1_, unp1_coeff_);
  if (pf_u != last_pf_u_) {
    ctx_u_.set_precomputation(precomps_(pf_u, nodes));
    last_pf_u_ = pf_u;
  }
  ctx_u_.change(pgp_, 0, G_, cv);
  const dof_span sdofs = mf_sigma_.dofs_of_convex(cv);
  // Each node of the stress element must carry N * N consecutive local dofs, because the loop
  // reads the first one of each group.
  if (sdofs.size() < nbd * NN) LAVO_THROW_ERROR("The stress space should have Qdim N*N");

  node_projections_.resize(P * nbd);
  for (size_type k = 0; k < nbd; ++k) {
    if (mf_data_) {
      ctx_data_.set_ii(k);
      interpolate_value_at(ctx_data_, data_coeff_, material_parameters_, 3, data_scratch_);
    }
    const scalar_type lambda = material_parameters_[0], mu = material_parameters_[1], s = material_parameters_[2];
    ctx_u_.set_ii(k);
    interpolate_gradient_at(ctx_u_, un_coeff_, Gn_, dim_type(N), grad_scratch_);
    interpolate_gradient_at(ctx_u_, unp1_coeff_, Gnp1_, dim_type(N), grad_scratch_);
    // Global number of component (0,0) at node k; the other components are taken as f + i + N * j,
    // so the stress space must number the components of a node consecutively. For N = 2, node 1
    // starts at sdofs[4] and its component (0,1) is at f + 2.
    const size_type f = sdofs[k * NN];
    const scalar_type tr_np1 = bgeot::small_trace(Gnp1_), tr_n = bgeot::small_trace(Gn_);
    // The previous stress plus the elastic stress of the strain increment.
    elastic_stress(Gnp1_, mu, lambda * (tr_np1 - tr_n), sigma_, [&](size_type i, size_type j) {
      return sigma_prev_[f + i + N * j] - mu * (Gn_(i, j) + Gn_(j, i));
    });
    projection_.do_projection(sigma_, s, P_, projection_flag_);
    std::copy(P_.data(), P_.data() + P, node_projections_.data() + k * P);
    if (projection_flag_ == 0) {
      // Values are assigned, not accumulated: a dof shared by several convexes keeps the value of
      // the last one visited, and dofs of convexes outside the region are left as they were.
      if (store_stress_)
        for (size_type j = 0; j < N; ++j)
          for (size_type i = 0; i < N; ++i) (*new_stress_)[f + i + N * j] = P_(i, j);
      // The plastic part is a stress, not a strain: the projected stress minus the elastic stress
      // of the whole displacement u_np1, not just of the increment.
      if (store_plastic_part_)
        for (size_type j = 0; j < N; ++j)
          for (size_type i = 0; i < N; ++i)
            (*plastic_)[f + i + N * j] =
                P_(i, j) - mu * (Gnp1_(j, i) + Gnp1_(i, j)) - (i == j ? lambda * tr_np1 : 0.0);
    }
  }
  // Set last, so a convex whose projection threw is not taken as done.
  current_convex_ = cv;
}

void elastoplasticity_nonlinear_term::compute(const element_eval_context &ctx, base_tensor &t) {
  const size_type cv = ctx.convex_num();
  // Values at the nodes serve directly as interpolation coefficients, which holds only for a
  // Lagrange element.
  if (!ctx.element()->is_lagrange()) LAVO_THROW_ERROR("Sorry, works only for Lagrange fems");
  // The projections are reused for all successive points of one convex. Coming back to a convex
  // later repeats the work but yields the same values, as the inputs are fixed at construction.
  if (cv != current_convex_) project_at_nodes(ctx);
  interpolate_value_at(ctx, node_projections_, buffer_.data(), dim_type(buffer_.size()), value_scratch_);
  t.adjust_sizes(sizes_);
  std::copy(buffer_.begin(), buffer_.end(), t.begin());
}

// ---------------------------------------------------------------- element on the points

pseudo_fem_on_gauss_point::pseudo_fem_on_gauss_point(const pintegration_method &pim) : pim_(pim) {
  if (!pim || !pim->is_approx())
    LAVO_THROW_ERROR("cannot use a non-approximate integration method in this context");
  const approx_integration &ai = pim->approx_part();
  reference_convex_ = ai.ref_convex();
  dim_ = ai.dim();
  target_dim_ = 1;
  is_equivalent_ = true;
  is_lagrange_ = true;
  is_polynomial_ = false;
  is_polynomial_composite_ = false;
  // The functions exist only through an evaluation context, so assembly must use the real_element_
  // versions; the reference-element ones all throw.
  is_real_element_only_ = true;
  estimated_degree_ = 5;
  reset_node_structure();
  // Node i is integration point i, and this shared numbering is what lets the base values be
  // selected by point index.
  for (size_type i = 0; i < ai.point_count(); ++i) add_dof_node(lagrange_dof_description(dim_), ai.point(i));
}

size_type pseudo_fem_on_gauss_point::nb_dof(size_type) const { return pim_->approx_part().point_count(); }

void pseudo_fem_on_gauss_point::base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("base_value not allowed here.");
}
void pseudo_fem_on_gauss_point::grad_base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("This FEM does not provide gradients.");
}
void pseudo_fem_on_gauss_point::hess_base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("This FEM does not provide hessians.");
}

// Function i is 1 at point i and 0 at the others: with 4 points and index 2 the values are 0, 0,
// 1, 0. Nothing is defined between the points, so a context without a precomputed point is refused
// before its index is used.
void pseudo_fem_on_gauss_point::real_element_base_value(const element_eval_context &c, base_tensor &t,
                                                        bool) const {
  const size_type n = nb_dof(0);
  if (t.order() != 2 || t.size(0) != n || t.size(1) != 1) t.adjust_sizes(std::uint16_t(n), 1);
  if (!c.have_precomputation_point()) LAVO_THROW_ERROR("Cannot extrapolate the value outside of the gauss points !");
  std::fill(t.begin(), t.end(), 0.0);
  if (c.ii() >= n) LAVO_THROW_ERROR("Cannot extrapolate the value outside of the gauss points !");
  t[c.ii()] = 1.0;
}
void pseudo_fem_on_gauss_point::real_element_grad_base_value(const element_eval_context &, base_tensor &,
                                                             bool) const {
  LAVO_THROW_ERROR("This FEM does not provide gradients.");
}
void pseudo_fem_on_gauss_point::real_element_hess_base_value(const element_eval_context &, base_tensor &,
                                                             bool) const {
  LAVO_THROW_ERROR("This FEM does not provide hessians.");
}

namespace {
/// Registry key of the element on the points of one integration method.
class special_int_gauss_pt_fem_key : public dal::simple_key<pintegration_method> {
public:
  explicit special_int_gauss_pt_fem_key(const pintegration_method &pim) : dal::simple_key<pintegration_method>(pim) {}
};
} // namespace

// Returns the same element for the same method, so caches keyed by element pointer keep matching.
// The stack key serves only for the search; the registry receives its own heap key.
pfem make_fem_on_gauss_points(const pintegration_method &pim) {
  const special_int_gauss_pt_fem_key probe(pim);
  if (dal::pstatic_stored_object o = dal::search_stored_object(probe)) return dal::stored_cast<virtual_fem>(o);
  pfem pf(new pseudo_fem_on_gauss_point(pim));
  // The method is named as a dependency only if it is itself registered; otherwise the element is
  // stored alone.
  if (dal::exists_stored_object(pim))
    dal::add_stored_object(new special_int_gauss_pt_fem_key(pim), pf, pim);
  else
    dal::add_stored_object(new special_int_gauss_pt_fem_key(pim), pf);
  return pf;
}


// ---------------------------------------------------------------- elastoplasticity assembly

namespace {

// With DP the derivative of the projection, this adds the integral of DP(i,j,k,l) C(k,l) d_j
// phi_i, where C is the elastic stress of the other base function. The two mu terms are its
// gradient and the transpose, and the lambda term pairs the traces. Index m interpolates the
// parameters on space #3.
const char *const ep_tangent_field =
    "lambda=data$1(#3); mu=data$2(#3);t=comp(NonLin(#2).vGrad(#1).vGrad(#1).Base(#3))(i,j,:,:,:,:,:,:,i,j,:);M(#1,#1)+=  "
    "sym(t(k,l,:,l,k,:,m).mu(m)+t(k,l,:,k,l,:,m).mu(m)+t(k,k,:,l,l,:,m).lambda(m))";
// Same form with constant parameters taken out of the integral, so the computed tensor has no
// parameter index and no third space is needed.
const char *const ep_tangent_const =
    "lambda=data$1(1); mu=data$2(1);t=comp(NonLin(#2).vGrad(#1).vGrad(#1))(i,j,:,:,:,:,:,:,i,j);M(#1,#1)+= "
    "sym(t(k,l,:,l,k,:).mu(1)+t(k,l,:,k,l,:).mu(1)+t(k,k,:,l,l,:).lambda(1))";
// Adds the integral of the projected stress contracted with the gradient of each base function.
const char *const ep_rhs = "V(#1) + =comp(NonLin(#2).vGrad(#1))(i,j,:,i,j);";

void check_displacement_qdim(const mesh_fem &mf_u) {
  if (mf_u.get_qdim() != mf_u.linked_mesh().dim()) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
}

} // namespace

template <class MAT>
void asm_elastoplasticity_tangent_matrix(MAT &K, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_sigma,
                                         const mesh_fem *mf_data, const std::vector<scalar_type> &u_n,
                                         const std::vector<scalar_type> &u_np1,
                                         const std::vector<scalar_type> &sigma_prev,
                                         const std::vector<scalar_type> &lambda, const std::vector<scalar_type> &mu,
                                         const std::vector<scalar_type> &threshold,
                                         const abstract_constraints_projection &projection,
                                         const mesh_region &region) {
  check_displacement_qdim(mf_u);
  elastoplasticity_nonlinear_term term(mf_sigma, mf_data, mim, mf_u, u_n, u_np1, sigma_prev, nullptr, threshold,
                                       lambda, mu, projection, nullptr, 1, false, false);
  // The order of the calls below fixes the numbering in the text: #1 displacement, #2 stress, #3
  // data, and data$1 lambda, data$2 mu.
  asm_detail::program p(mf_data ? ep_tangent_field : ep_tangent_const);
  p.ga.add_mesh_im(mim);
  p.ga.add_mesh_fem(mf_u);
  p.ga.add_mesh_fem(mf_sigma);
  if (mf_data) p.ga.add_mesh_fem(*mf_data);
  p.data(lambda).data(mu).term(term).matrix(K).run(region);
}

// The template body lives in this source file, so another matrix type needs its own instantiation
// line here.
template void asm_elastoplasticity_tangent_matrix(lavo::col_matrix<lavo::wsvector<scalar_type>> &, const mesh_im &,
                                                  const mesh_fem &, const mesh_fem &, const mesh_fem *,
                                                  const std::vector<scalar_type> &, const std::vector<scalar_type> &,
                                                  const std::vector<scalar_type> &, const std::vector<scalar_type> &,
                                                  const std::vector<scalar_type> &, const std::vector<scalar_type> &,
                                                  const abstract_constraints_projection &, const mesh_region &);

// Adds to V, while the new stress and plastic part are overwritten as a side effect of visiting
// the convexes of the region. With both store options off, the two pointers may be null.
void asm_elastoplasticity_rhs(std::vector<scalar_type> &V, const mesh_im &mim, const mesh_fem &mf_u,
                              const mesh_fem &mf_sigma, const mesh_fem *mf_data, const std::vector<scalar_type> &u_n,
                              const std::vector<scalar_type> &u_np1, const std::vector<scalar_type> &sigma_prev,
                              std::vector<scalar_type> *new_stress, const std::vector<scalar_type> &lambda,
                              const std::vector<scalar_type> &mu, const std::vector<scalar_type> &threshold,
                              const abstract_constraints_projection &projection, std::vector<scalar_type> *plastic,
                              bool store_stress, bool store_plastic_part, const mesh_region &region) {
  check_displacement_qdim(mf_u);
  elastoplasticity_nonlinear_term term(mf_sigma, mf_data, mim, mf_u, u_n, u_np1, sigma_prev, new_stress, threshold,
                                       lambda, mu, projection, plastic, 0, store_stress, store_plastic_part);
  asm_detail::program p(ep_rhs);
  p.on(mim, {&mf_u, &mf_sigma}).term(term).vector(V).run(region);
}

namespace asm_check {

void plasticity_qdim(const mesh_fem &mf_u) {
  if (mf_u.get_qdim() != mf_u.linked_mesh().dim()) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
}

} // namespace asm_check

} // namespace velmor
