/*
 * Evaluates, at one integration point, the scalars, vectors and matrices that the contact and
 * friction assemblies integrate. The friction_nonlinear_term expands its fields to unreduced dofs
 * once, in the constructor; prepare then interpolates one field per call into a friction_point,
 * and compute writes the quantity chosen by the option number. The friction_point carries the
 * state between these calls: the normal, the gap, and the split displacement and multiplier. Since
 * that split uses the normal, step 3 of prepare has to come before step 1, and before step 2 with
 * a vector multiplier, at the same point.
 */
#include "contact/velmor_friction_term.h"

#include <algorithm>
#include <cmath>

#include "core/core_error.h"
#include "contact/velmor_nodal_contact.h"
#include "fem/velmor_fem_context.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {

namespace {

// The negative part as a number that is itself not negative: neg(-3) is 3 and neg(2) is 0.
double neg(double y) { return std::max(-y, 0.0); }
double pos(double y) { return std::max(y, 0.0); }
// The derivative of pos, taken as 1 at 0. H(y) and H(-y) are both 1 at y = 0, so a point with x =
// 0 takes the contact branch in r H(-x).
double H(double y) { return y >= 0.0 ? 1.0 : 0.0; }

} // namespace

// ---------------------------------------------------------------- friction_point

friction_point::friction_point(size_type N, double r_, double alpha_)
    : lambda(N), lambda_t(N), zt(N), n(N), r(r_), alpha(alpha_), N_(N), work_(N), work2_(N), V_(N),
      GP_(std::size_t(N) * N) {}

void friction_point::set_normal_from_gradient(const double *grad, const double *point) {
  double s = 0.0;
  for (size_type i = 0; i < N_; ++i) s += grad[i] * grad[i];
  s = std::sqrt(s);
  // The negated comparison refuses a NaN gradient as well as a zero one.
  if (!(s > 0.0)) {
    std::stringstream p;
    p << "(";
    for (size_type i = 0; i < N_; ++i) p << (i ? ", " : "") << point[i];
    p << ")";
    LAVO_THROW_ERROR("Contact: the obstacle's gradient vanishes at point " << p.str());
  }
  // The normal points where the obstacle field decreases, so a positive un moves towards the
  // obstacle and un - g is the penetration. A gradient (0, 2) gives n = (0, -1).
  for (size_type i = 0; i < N_; ++i) n[i] = -grad[i] / s;
}

// Needs n to be set. With n = (0, -1), u = (0.3, -0.2), no w, r = 10 and alpha = 1, un is 0.2 and
// zt is (3, 0): the scaled slip has no normal part.
void friction_point::set_displacement(const double *u, const double *w, bool tangential) {
  un = 0.0;
  for (size_type i = 0; i < N_; ++i) un += u[i] * n[i];
  if (!tangential) return;
  double wn = 0.0;
  if (w)
    for (size_type i = 0; i < N_; ++i) wn += w[i] * n[i];
  for (size_type i = 0; i < N_; ++i) {
    const double wt = w ? w[i] - wn * n[i] : 0.0;
    zt[i] = (u[i] - un * n[i] - wt) * r * alpha;
  }
}

// A null pointer stands for a zero multiplier. Needs n, since lambda is split into lambda_n n and
// a tangential rest.
void friction_point::set_multiplier(const double *l) {
  for (size_type i = 0; i < N_; ++i) lambda[i] = l ? l[i] : 0.0;
  lambda_n = 0.0;
  for (size_type i = 0; i < N_; ++i) lambda_n += lambda[i] * n[i];
  for (size_type i = 0; i < N_; ++i) lambda_t[i] = lambda[i] - lambda_n * n[i];
}

// These ranges must agree with the cases of value and with the tensor sizes chosen in the term's
// constructor.
size_type friction_point::value_count(size_type option) const {
  if (option <= 4 || option > 35) return 1;
  if (option <= 22) return N_;
  return N_ * N_;
}

// Leaves the result in work_, so v must not be work_ itself; callers pass lambda_t or work2_.
void friction_point::ball_projection(const std::vector<double> &v, double rho) {
  std::copy(v.begin(), v.end(), work_.begin());
  project_on_ball(work_.data(), N_, rho);
}

// Fills GP_ with the derivative of the projection in the vector v and V_ with its derivative in
// the radius, for set_matrix to combine.
void friction_point::ball_derivatives(const std::vector<double> &v, double rho) {
  project_on_ball_gradient(v.data(), N_, rho, GP_.data());
  project_on_ball_radius_derivative(v.data(), N_, rho, V_.data());
}

// For a tangential v, GP n is a multiple of n, and this is the factor. Subtracting it times n n^T
// from GP therefore leaves GP (I - n n^T), the derivative through the tangential part only.
double friction_point::nGPn() const {
  double s = 0.0;
  for (size_type b = 0; b < N_; ++b)
    for (size_type a = 0; a < N_; ++a) s += n[a] * GP_[a + N_ * b] * n[b];
  return s;
}

void friction_point::value(size_type option, double *out) {
  const size_type N = N_;
  // A negative x means contact. With lambda_n = -2, r = 10 and un - g = 0.1, x is -3 and neg(x) is
  // 3.
  const double x = lambda_n - r * (un - g);
  auto set_vector = [&](double cn) { // out := cn n
    for (size_type i = 0; i < N; ++i) out[i] = cn * n[i];
  };
  // out := s nn + cG GP + cI I + cV V n^T
  auto set_matrix = [&](double s, double cG, double cI, double cV) {
    // Stored by columns: a is the row (residual component) and b the column (component derived
    // by). GP_ and V_ are read even when their factors are zero.
    for (size_type b = 0; b < N; ++b)
      for (size_type a = 0; a < N; ++a)
        out[a + N * b] = s * n[a] * n[b] + cG * GP_[a + N * b] + (a == b ? cI : 0.0) + cV * V_[a] * n[b];
  };
  // Returns the shared work2_, so the result lasts only until the next use of that buffer.
  auto diff = [&](const std::vector<double> &a, const std::vector<double> &b) -> const std::vector<double> & {
    for (size_type i = 0; i < N; ++i) work2_[i] = a[i] - b[i];
    return work2_;
  };

  switch (option) {
  // In contact this reduces to un - g, for example (-2 + 3) / 10 = 0.1; otherwise it is lambda_n /
  // r, which drives the multiplier to zero.
  case 0: out[0] = (lambda_n + neg(x)) / r; break;
  case 1: out[0] = pos(lambda_n) + r * (un - g); break;
  case 2: out[0] = (H(-x) - 1.0) / r; break;
  case 3: out[0] = -H(lambda_n); break;
  case 4: out[0] = -neg(x); break;
  case 5: set_vector(lambda_n); break;
  case 6: set_vector(-neg(x)); break;
  case 7: set_vector(lambda_n - r * pos(un - g)); break;
  case 8: set_vector(-neg(lambda_n)); break;
  case 9: set_vector(-r * pos(un - g)); break;
  case 10:
  case 22:
    // The friction bound follows x. With x = -3 and f = 0.5 the radius is 1.5, so a trial vector
    // (-4, 0) is cut to (-1.5, 0), and n = (0, -1) gives out = (-1.5, 3).
    ball_projection(diff(lambda_t, zt), f * neg(x));
    for (size_type i = 0; i < N; ++i) out[i] = -neg(x) * n[i] + work_[i];
    break;
  case 11: {
    // Same form as option 10 with a zero multiplier: the pressure comes from the penetration
    // alone.
    const double p = pos(r * (un - g));
    for (size_type i = 0; i < N; ++i) work2_[i] = -zt[i];
    ball_projection(work2_, f * p);
    for (size_type i = 0; i < N; ++i) out[i] = -p * n[i] + work_[i];
    break;
  }
  case 12: std::copy(lambda.begin(), lambda.end(), out); break;
  case 13:
    // The radius uses lambda_n here and not x, so it does not depend on u; the tangent in u
    // (option 33) has no radius part for that reason.
    ball_projection(diff(lambda_t, zt), -f * lambda_n);
    for (size_type i = 0; i < N; ++i) out[i] = work_[i] - neg(x) * n[i];
    break;
  case 14:
    for (size_type i = 0; i < N; ++i) out[i] = lambda[i] - r * pos(un - g) * n[i];
    break;
  case 15:
    ball_projection(lambda_t, f * neg(lambda_n));
    for (size_type i = 0; i < N; ++i) out[i] = -neg(lambda_n) * n[i] + work_[i];
    break;
  case 16:
    // The difference is taken the other way round from option 13. The projection is odd, so this
    // is minus that of lambda_t - zt, which is what tangents 28 and 30 differentiate. When the
    // vector lies inside the ball, the tangential part reduces to zt / r.
    ball_projection(diff(zt, lambda_t), -f * lambda_n);
    for (size_type i = 0; i < N; ++i) out[i] = (work_[i] + lambda_t[i] + (lambda_n + neg(x)) * n[i]) / r;
    break;
  case 17:
    ball_projection(lambda_t, f * neg(lambda_n));
    // If lambda_t lies inside the ball it cancels with work_, leaving zt: the slip is then driven
    // to zero. Nothing is divided by r.
    for (size_type i = 0; i < N; ++i)
      out[i] = (r * (un - g) + pos(lambda_n)) * n[i] + zt[i] + lambda_t[i] - work_[i];
    break;
  case 18: set_vector(-1.0); break;
  case 19: set_vector(-H(-lambda_n)); break;
  case 20: set_vector(-H(-x)); break;
  case 21: set_vector(-r); break;
  case 23:
    // Cleared although the factors are zero, because set_matrix still multiplies by these arrays
    // and zero times an infinite or NaN entry is NaN.
    std::fill(V_.begin(), V_.end(), 0.0);
    std::fill(GP_.begin(), GP_.end(), 0.0);
    set_matrix(r * H(un - g), 0, 0, 0);
    break;
  case 24:
  case 32:
    std::fill(V_.begin(), V_.end(), 0.0);
    std::fill(GP_.begin(), GP_.end(), 0.0);
    set_matrix(r * H(-x), 0, 0, 0);
    break;
  case 25:
    std::fill(V_.begin(), V_.end(), 0.0);
    std::fill(GP_.begin(), GP_.end(), 0.0);
    set_matrix(0, 0, -1.0, 0);
    break;
  case 26:
    ball_derivatives(lambda_t, f * neg(lambda_n));
    // The last factor is positive because the radius f neg(lambda_n) falls as lambda_n grows, and
    // the tangent carries minus the derivative.
    set_matrix(-H(-lambda_n) + nGPn(), -1.0, 0.0, f * H(-lambda_n));
    break;
  case 27:
    ball_derivatives(diff(lambda_t, zt), -f * lambda_n);
    set_matrix(-H(-x) + nGPn(), -1.0, 0.0, -f);
    break;
  case 28:
    ball_derivatives(diff(lambda_t, zt), -f * lambda_n);
    set_matrix(-H(-x) + alpha * nGPn(), -alpha, 0.0, 0.0);
    break;
  case 29:
    std::fill(V_.begin(), V_.end(), 0.0);
    std::fill(GP_.begin(), GP_.end(), 0.0);
    // Gives -r along n and -r alpha along the tangent: with r = 10 and alpha = 0.5 the factors are
    // -5 on n n^T and -5 on I, so -10 and -5.
    set_matrix(r * (alpha - 1.0), 0.0, -r * alpha, 0.0);
    break;
  case 30:
    ball_derivatives(diff(lambda_t, zt), -f * lambda_n);
    set_matrix((H(-x) - nGPn()) / r, 1.0 / r, -1.0 / r, -f / r);
    break;
  case 31:
    ball_derivatives(lambda_t, f * neg(lambda_n));
    set_matrix(1.0 - H(lambda_n) - nGPn(), 1.0, -1.0, -f * H(-lambda_n));
    break;
  case 33:
    ball_derivatives(diff(lambda_t, zt), -f * lambda_n);
    set_matrix(r * (H(-x) - alpha * nGPn()), r * alpha, 0.0, 0.0);
    break;
  case 34:
    ball_derivatives(diff(lambda_t, zt), f * neg(x));
    // The V_ part is there because the radius f neg(x) varies with un, unlike in option 33.
    set_matrix(r * (H(-x) - alpha * nGPn()), r * alpha, 0.0, -r * f * H(-x));
    break;
  case 35: {
    // Kept unclamped, since H needs its sign; pos is applied only for the radius.
    const double p = r * (un - g);
    for (size_type i = 0; i < N; ++i) work2_[i] = -zt[i];
    ball_derivatives(work2_, f * pos(p));
    set_matrix(r * (H(p) - alpha * nGPn()), r * alpha, 0.0, -r * f * H(p));
    break;
  }
  // The constructor does not check the option's range, so a number above 35 is reported here, at
  // the first evaluation.
  default: LAVO_THROW_ERROR("Invalid option");
  }
}

// ---------------------------------------------------------------- friction_nonlinear_term

friction_nonlinear_term::friction_nonlinear_term(const mesh_fem &mf_u, const std::vector<double> &U,
                                                 const mesh_fem &mf_lambda, const std::vector<double> &lambda,
                                                 const mesh_fem &mf_obs, const std::vector<double> &obs, double r,
                                                 size_type option, bool contact_only, double alpha,
                                                 const mesh_fem *mf_coeff, const std::vector<double> &coeff,
                                                 const std::vector<double> *W)
    : pt_(mf_u.linked_mesh().dim(), r, alpha), mf_u_(mf_u), mf_lambda_(mf_lambda), mf_obs_(mf_obs),
      mf_coeff_(nullptr), option_(option), contact_only_(contact_only), read_multiplier_(true) {
  const size_type N = pt_.N();
  // The options that divide by r.
  if (option == 0 || option == 2 || option == 16 || option == 30)
    LAVO_ASSERT_THROW(r > 0.0, "Parameter r should be positive");
  // Interpolation indexes coefficients by the dofs of a convex, which are unreduced, so the fields
  // are expanded first.
  U_.resize(mf_u.nb_unreduced_dof());
  mf_u.extend_field(U, U_);
  // The quotient is the number of values per dof: 30 values on 10 dofs give 3. The lower bound of
  // 1 avoids dividing by zero on an empty space.
  lambda_.resize(std::size_t(mf_lambda.nb_unreduced_dof()) * (lambda.size() / std::max<size_type>(mf_lambda.nb_dof(), 1)));
  mf_lambda.extend_field(lambda, lambda_);
  obs_.resize(mf_obs.nb_unreduced_dof());
  mf_obs.extend_field(obs, obs_);

  // By the option's kind, not its value count: on a line (N = 1) the counts coincide
  // while the assembly strings still index vectors and matrices.
  if (option <= 4 || option > 35)
    sizes_ = bgeot::multi_index{1};
  else if (option <= 22)
    sizes_ = bgeot::multi_index{std::uint16_t(N)};
  else
    sizes_ = bgeot::multi_index{std::uint16_t(N), std::uint16_t(N)};

  if (!contact_only) {
    mf_coeff_ = mf_coeff;
    if (!mf_coeff) {
      LAVO_ASSERT_THROW(!coeff.empty(), "Parameter friction_coeff has a wrong size");
      pt_.f = coeff[0];
    } else {
      coeff_.resize(mf_coeff->nb_unreduced_dof());
      mf_coeff->extend_field(coeff, coeff_);
    }
    // W counts only if it has the length of U; otherwise W_ stays empty and the slip is measured
    // from zero.
    if (W && !W->empty() && W->size() == U.size()) {
      W_.resize(U_.size());
      mf_u.extend_field(*W, W_);
    }
    // A scalar field in the multiplier's place (the penalized forms) holds no multiplier.
    read_multiplier_ = mf_lambda.get_qdim() == N;
  }
  LAVO_ASSERT_THROW(mf_u.get_qdim() == N, "wrong qdim for the mesh_fem");
  u_.resize(N);
  w_.resize(N);
  l_.resize(N);
  grad_.resize(N);
}

void friction_nonlinear_term::interpolate(const element_eval_context &ctx, const mesh_fem &mf,
                                          const std::vector<double> &coeffs, size_type Q, double *vals) {
  const size_type cv = ctx.convex_num();
  const dof_span dofs = mf.dofs_of_convex(cv);
  ctx.base_value(base_);
  const size_type nd = base_.size(0), T = size_type(base_.size() / std::max<size_type>(nd, 1));
  // T is the number of components of a base function and Qmult how often it is repeated. A
  // displacement with N = 3 on scalar bases has T = 1 and Qmult = 3, with dofs ordered j * 3 + q.
  const size_type Qmult = Q / T;
  // The product test catches a T that does not divide Q, as the integer quotient is rounded down.
  LAVO_ASSERT_THROW(Qmult * T == Q && dofs.size() == nd * Qmult, "dimensions mismatch");
  std::fill(vals, vals + Q, 0.0);
  for (size_type j = 0; j < nd; ++j)
    for (size_type q = 0; q < Qmult; ++q) {
      const double c = coeffs[dofs[j * Qmult + q]];
      for (size_type k = 0; k < T; ++k) vals[k + q * T] += base_[j + nd * k] * c;
    }
}

void friction_nonlinear_term::interpolate_gradient(const element_eval_context &ctx, const mesh_fem &mf,
                                                   const std::vector<double> &coeffs, double *grad) {
  const size_type cv = ctx.convex_num();
  const dof_span dofs = mf.dofs_of_convex(cv);
  ctx.grad_base_value(base_);
  const size_type nd = base_.size(0), N = pt_.N();
  // A scalar field: (nd, 1, N).
  LAVO_ASSERT_THROW(dofs.size() == nd && base_.size() == std::size_t(nd) * N, "dimensions mismatch");
  std::fill(grad, grad + N, 0.0);
  for (size_type k = 0; k < N; ++k)
    for (size_type j = 0; j < nd; ++j) grad[k] += base_[j + nd * k] * coeffs[dofs[j]];
}

// k picks the field: 1 displacement, 2 multiplier, 3 obstacle, 4 friction coefficient, in the
// order of the spaces after the first one in NonLin(...).
void friction_nonlinear_term::prepare(const element_eval_context &ctx, size_type k) {
  const size_type N = pt_.N();
  switch (k) {
  case 1:
    interpolate(ctx, mf_u_, U_, N, u_.data());
    if (!contact_only_ && !W_.empty()) interpolate(ctx, mf_u_, W_, N, w_.data());
    pt_.set_displacement(u_.data(), (!contact_only_ && !W_.empty()) ? w_.data() : nullptr, !contact_only_);
    break;
  case 2:
    if (contact_only_) {
      // With contact only the multiplier is already the scalar lambda_n, so no normal is needed to
      // split it.
      double l;
      interpolate(ctx, mf_lambda_, lambda_, 1, &l);
      pt_.set_normal_multiplier(l);
    } else if (read_multiplier_) {
      interpolate(ctx, mf_lambda_, lambda_, N, l_.data());
      pt_.set_multiplier(l_.data());
    } else {
      pt_.set_multiplier(nullptr);
    }
    break;
  case 3: {
    interpolate_gradient(ctx, mf_obs_, obs_, grad_.data());
    pt_.set_normal_from_gradient(grad_.data(), ctx.xreal().begin());
    double g;
    interpolate(ctx, mf_obs_, obs_, 1, &g);
    pt_.set_distance(g);
    break;
  }
  case 4:
    if (contact_only_) LAVO_THROW_ERROR("Invalid friction option");
    // Without a coefficient space pt_.f keeps the constant set in the constructor.
    if (mf_coeff_) interpolate(ctx, *mf_coeff_, coeff_, 1, &pt_.f);
    break;
  default: LAVO_THROW_ERROR("Invalid option");
  }
}

void friction_nonlinear_term::compute(const element_eval_context &, bgeot::base_tensor &t) {
  // Reshapes only on a difference, so repeated points reuse the tensor; value then fills it by
  // plain offsets and relies on this size.
  if (t.sizes() != sizes_) t.adjust_sizes(sizes_);
  pt_.value(option_, t.data());
}

} // namespace velmor
