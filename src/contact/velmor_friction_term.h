// The pointwise quantities of frictional contact with a rigid obstacle, as an
// elementary nonlinear term: normal and tangential parts of a contact multiplier and of
// the displacement, the obstacle's signed distance and normal, the projections of
// augmented quantities on the half line and on the friction ball, and their derivatives.
//
// One option (0 to 35) selects the value: a scalar (0-4), an N-vector (5-22) or an N by N
// matrix (23-35, entry (a, b) at a + N b). With x = ln - r (un - g), neg(y) = max(-y, 0),
// pos(y) = max(y, 0), H(y) = [y >= 0], P, DP and Pr the ball projection and its
// derivatives in the vector and in the radius, the tangent options are minus the
// derivatives of the right-hand-side options (e.g. 2 = -d(0)/d ln, 24 = -d(6)/du,
// 28 = -d(16)/du, 30 = -d(16)/d lambda, 33 = -d(13)/du).
#ifndef VELMOR_FRICTION_TERM_H
#define VELMOR_FRICTION_TERM_H

#include <vector>

#include "geometry/bgeot_tensor.h"
#include "integration/velmor_mat_elem_type.h"

namespace velmor {

class mesh_fem;

/// The values of one point and the evaluation of the options on them. Sized once; no
/// allocation afterwards.
class friction_point {
public:
  /// N: the dimension of the mesh; r the augmentation parameter, alpha the weight of
  /// the tangential displacement.
  friction_point(size_type N, double r, double alpha);

  size_type N() const { return N_; }

  /// n := -grad/|grad|. Raises "Contact: the obstacle's gradient vanishes at point
  /// <point>" when |grad| is zero (the normal is undefined there); `point` (N
  /// coordinates) only serves the message.
  void set_normal_from_gradient(const double *grad, const double *point);
  /// g: the obstacle's signed distance.
  void set_distance(double g_) { g = g_; }
  /// un := u . n; with `tangential`, zt := (u - un n - wt) r alpha, wt the tangential
  /// part of w (w null: 0).
  void set_displacement(const double *u, const double *w, bool tangential);
  /// The scalar multiplier of contact without friction: ln.
  void set_normal_multiplier(double ln) { lambda_n = ln; }
  /// lambda, ln := lambda . n and lambda_t := lambda - ln n (null: zero multiplier).
  void set_multiplier(const double *l);

  /// The number of values of an option: 1, N or N*N (options above 35: 1).
  size_type value_count(size_type option) const;
  /// Writes the option's value into out (value_count entries). Raises "Invalid option"
  /// for an option above 35.
  void value(size_type option, double *out);

  // The pointwise fields, written by the setters above.
  std::vector<double> lambda, lambda_t, zt, n;
  double lambda_n = 0.0, un = 0.0, g = 0.0, f = 0.0;
  double r, alpha;

private:
  /// GP := DP(v, rho) and V := Pr(v, rho).
  void ball_derivatives(const std::vector<double> &v, double rho);
  /// work := P(v, rho).
  void ball_projection(const std::vector<double> &v, double rho);
  double nGPn() const;

  size_type N_;
  std::vector<double> work_, work2_, V_, GP_;
};

/// The elementary nonlinear term of frictional contact. The spaces are the caller's and
/// must outlive the term; the vectors are copied (extended onto unreduced dofs).
///
/// prepare(ctx, k) is called for the further spaces of the NonLin item in decreasing k:
/// 4 the friction coefficient's (or the obstacle's again), 3 the obstacle's (normal and
/// distance), 2 the multiplier's, 1 the displacement's; then compute.
class friction_nonlinear_term : public nonlinear_elem_term {
public:
  /// `mf_coeff` null: the coefficient is the first entry of `coeff`. `W` null or of
  /// another length than U: no reference displacement. The coefficient, its space and W
  /// are read only when not `contact_only`. Raises "wrong qdim for the mesh_fem" unless
  /// the displacement space's Qdim is the mesh dimension N, and "Parameter r should be
  /// positive" when r <= 0 for the options that divide by r (0, 2, 16, 30).
  ///
  /// A term with friction on a multiplier space whose Qdim is not N (the penalized
  /// procedures pass the scalar obstacle there) reads no multiplier: it is taken as zero.
  friction_nonlinear_term(const mesh_fem &mf_u, const std::vector<double> &U, const mesh_fem &mf_lambda,
                          const std::vector<double> &lambda, const mesh_fem &mf_obs,
                          const std::vector<double> &obs, double r, size_type option, bool contact_only,
                          double alpha = 1.0, const mesh_fem *mf_coeff = nullptr,
                          const std::vector<double> &coeff = std::vector<double>(),
                          const std::vector<double> *W = nullptr);

  const bgeot::multi_index &sizes() const override { return sizes_; }
  void compute(const element_eval_context &ctx, bgeot::base_tensor &t) override;
  void prepare(const element_eval_context &ctx, size_type k) override;

  const friction_point &point() const { return pt_; }

private:
  /// vals := the field of `coeffs` on space mf at the context's point (Q components).
  void interpolate(const element_eval_context &ctx, const mesh_fem &mf, const std::vector<double> &coeffs,
                   size_type Q, double *vals);
  void interpolate_gradient(const element_eval_context &ctx, const mesh_fem &mf,
                            const std::vector<double> &coeffs, double *grad);

  friction_point pt_;
  const mesh_fem &mf_u_, &mf_lambda_, &mf_obs_;
  const mesh_fem *mf_coeff_;
  std::vector<double> U_, lambda_, obs_, coeff_, W_;
  size_type option_;
  bool contact_only_, read_multiplier_;
  bgeot::multi_index sizes_;
  // Work storage of one point.
  std::vector<double> u_, w_, l_, elem_coeff_, grad_;
  bgeot::base_tensor base_;
};

} // namespace velmor

#endif
