// Small-strain plasticity at a point: stress projections onto an admissible set (the von
// Mises criterion), the pointwise terms of the plasticity bricks, and an element whose
// degrees of freedom are the points of an integration method (values stored per point).
//
// Stresses are N x N column-major matrices; flattened, entry (i, j) is component i + N j.
// The derivative of a projection is the N^2 x N^2 matrix on flattened stresses, i.e. the
// tensor (i, j, k, l) of sizes (N, N, N, N) at matrix entry (i + N j, k + N l).
#ifndef VELMOR_PLASTICITY_H
#define VELMOR_PLASTICITY_H

#include <string>
#include <vector>

#include "geometry/bgeot_geotrans_precomp.h"
#include "fem/velmor_fem_context.h"
#include "fem/velmor_fem_precomp.h"
#include "integration/velmor_mat_elem_type.h"
#include "procedures/velmor_assembling.h"

namespace velmor {

class mesh_fem;
class mesh_im;
class integration_method;
typedef boost::intrusive_ptr<const integration_method> pintegration_method;

/// sqrt(3/2) |S - (tr S / N) I| (von Mises), or the largest minus the smallest eigenvalue
/// of S (Tresca), for a square S.
scalar_type von_mises_or_tresca(const base_matrix &S, bool tresca);

/// D = tau - (tr tau / N) I. "dimensions mismatch" when D and tau differ in shape.
void deviatoric_part(const base_matrix &tau, base_matrix &D);

/// A stress projection: the projected stress (flag 0) or the derivative of the projection
/// (flag 1) at a trial stress tau, for a threshold s.
class abstract_constraints_projection {
public:
  explicit abstract_constraints_projection(int calculation_hypothesis)
      : calculation_hypothesis(calculation_hypothesis) {}
  abstract_constraints_projection(const abstract_constraints_projection &) = delete;
  abstract_constraints_projection &operator=(const abstract_constraints_projection &) = delete;

  /// Resizes P to N x N (flag 0) or N^2 x N^2 (flag 1). Fails "wrong value for the
  /// projection flag, must be 0 or 1 " for another flag, then "s is not a positive number
  /// ..." when s is negative or not a number.
  virtual void do_projection(const base_matrix &tau, scalar_type s, base_matrix &P, unsigned flag) const = 0;
  virtual ~abstract_constraints_projection();

  int calculation_hypothesis;
};

/// The von Mises projection: the deviator of tau scaled back onto the sphere of radius s
/// when its Frobenius norm exceeds s; the mean part passes unchanged. Only the
/// calculation hypothesis 0 is ever made; the field is not read.
class VM_projection : public abstract_constraints_projection {
public:
  explicit VM_projection(int calculation_hypothesis = 0) : abstract_constraints_projection(calculation_hypothesis) {}
  void do_projection(const base_matrix &tau, scalar_type s, base_matrix &P, unsigned flag) const override;
};

/// The pointwise term of the legacy plasticity brick: the elastic trial stress of the
/// displacement gradient G, lambda tr(G) I + mu (G + G^T), plus a stored per-point
/// correction, projected (flag 0) or the projection's derivative (flag 1); sizes (N, N) or
/// (N, N, N, N). With store_corrections and flag 0 it records, for the point, the
/// projected stress in stored_projection and the new correction (projected minus elastic
/// stress) in stress_correction, and returns the correction. The lists hold one vector
/// per convex (N*N*p values for p points, entry (i, j) of point q at i + N (j + N q)),
/// belong to the caller and outlive the term; they are sized to the mesh's convex count
/// here, and a convex's vector to zeros on its first visit.
class plasticity_projection : public nonlinear_elem_term {
public:
  /// Fails "wrong qdim for the mesh_fem" unless the Qdim of mf_u is its mesh's dimension,
  /// "invalid data mesh fem (Qdim=1 required)" for a data space of another Qdim, and
  /// "dimensions mismatch" for fields of the wrong length.
  plasticity_projection(const std::vector<scalar_type> &U, const std::vector<scalar_type> &threshold,
                        const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                        const std::vector<scalar_type> &lambda, const std::vector<scalar_type> &mu,
                        const abstract_constraints_projection &projection,
                        std::vector<std::vector<scalar_type>> &stress_correction,
                        std::vector<std::vector<scalar_type>> &stored_projection, unsigned projection_flag,
                        bool store_corrections);
  const bgeot::multi_index &sizes() const override { return sizes_; }
  /// Context on the displacement space, at an integration point of the convex itself.
  void compute(const element_eval_context &ctx, base_tensor &t) override;
  /// Context on the data space: interpolates lambda, mu and the threshold at the point.
  void prepare(const element_eval_context &ctx, size_type part) override;

private:
  scalar_type material_parameters_[3] = {0, 0, 0};
  std::vector<scalar_type> coeff_, u_coeff_;
  size_type N_;
  const mesh_im &mim_;
  const mesh_fem &mf_u_, &mf_data_;
  std::vector<scalar_type> U_, threshold_, lambda_, mu_;
  bgeot::multi_index sizes_;
  const abstract_constraints_projection &projection_;
  std::vector<std::vector<scalar_type>> &stress_correction_, &stored_projection_;
  unsigned projection_flag_;
  bool store_corrections_;
  base_matrix G_, sigma_, P_;
  base_tensor grad_scratch_, data_scratch_; // one per shape: neither is resized per point
};

/// The pointwise term of the elastoplasticity brick. The projection is computed at the
/// nodes of the stress element of each convex (previous stress plus the elastic stress of
/// the increment u_np1 - u_n, projected) and interpolated to the point; sizes (N, N) for
/// flag 0, (N, N, N, N) for flag 1. With flag 0 it can record, per node, the projected
/// stress (new_stress) or its plastic part (plastic): vectors on the stress space.
class elastoplasticity_nonlinear_term : public nonlinear_elem_term {
public:
  /// mf_data null: lambda, mu and threshold are constants (first entry of each). Fails
  /// "Elastoplasticity needs a mesh of dimension 1 to 3", "wrong qdim for the mesh_fem"
  /// (displacement Qdim not N), "The stress space should have Qdim N*N", "invalid data
  /// mesh fem (Qdim=1 required)", and "dimensions mismatch" for fields of the wrong
  /// length, before anything is written. Everything passed by reference outlives the term.
  elastoplasticity_nonlinear_term(const mesh_fem &mf_sigma, const mesh_fem *mf_data, const mesh_im &mim,
                                  const mesh_fem &mf_u, const std::vector<scalar_type> &u_n,
                                  const std::vector<scalar_type> &u_np1, const std::vector<scalar_type> &sigma_prev,
                                  std::vector<scalar_type> *new_stress, const std::vector<scalar_type> &threshold,
                                  const std::vector<scalar_type> &lambda, const std::vector<scalar_type> &mu,
                                  const abstract_constraints_projection &projection,
                                  std::vector<scalar_type> *plastic, unsigned projection_flag, bool store_stress,
                                  bool store_plastic_part);
  const bgeot::multi_index &sizes() const override { return sizes_; }
  /// Context on the stress space. "Sorry, works only for Lagrange fems" for a stress
  /// element that is not Lagrange, "won't interpolate on a vector FEM... " for a data
  /// element of target dimension other than 1.
  void compute(const element_eval_context &ctx, base_tensor &t) override;

private:
  scalar_type material_parameters_[3] = {0, 0, 0};
  std::vector<scalar_type> buffer_;
  size_type N_;
  size_type current_convex_ = size_type(-1);
  const mesh_im &mim_;
  const mesh_fem &mf_u_, &mf_sigma_;
  const mesh_fem *mf_data_;
  std::vector<scalar_type> sigma_prev_;
  std::vector<scalar_type> *new_stress_;
  std::vector<scalar_type> u_n_, u_np1_;
  std::vector<scalar_type> threshold_, lambda_, mu_;
  bgeot::multi_index sizes_;
  const abstract_constraints_projection &projection_;
  std::vector<scalar_type> *plastic_;
  fem_precomp_collection precomps_;
  std::vector<scalar_type> node_projections_;
  unsigned projection_flag_;
  bool store_stress_, store_plastic_part_;
  // Scratch of the per-convex node computations: the contexts at the nodes of the stress
  // element move from convex to convex and are rebuilt only when the elements change.
  std::vector<scalar_type> data_coeff_, un_coeff_, unp1_coeff_;
  base_matrix G_, Gn_, Gnp1_, sigma_, P_;
  // One scratch per use, so that none changes shape from call to call.
  base_tensor grad_scratch_, data_scratch_, value_scratch_;
  bgeot::geotrans_precomp_pool geotrans_precomps_;
  element_eval_context ctx_u_, ctx_data_;
  pgeometric_trans last_pgt_;
  pstored_point_tab last_nodes_;
  pfem last_pf_u_, last_pf_data_;
  bgeot::pgeotrans_precomp pgp_;

  void project_at_nodes(const element_eval_context &ctx);
};

/// An element on the reference convex of an approximate integration method with one
/// Lagrange dof per point of the method on the convex (face points excluded). Its values
/// exist only at those points, through a context positioned on a precomputation of the
/// method's points: value q of the field there is its dof q. It holds the method.
class pseudo_fem_on_gauss_point : public virtual_fem {
public:
  /// "cannot use a non-approximate integration method in this context" for an exact or
  /// empty method.
  explicit pseudo_fem_on_gauss_point(const pintegration_method &pim);
  size_type nb_dof(size_type cv) const override;
  /// "base_value not allowed here."
  void base_value(const base_node &x, base_tensor &t) const override;
  /// "This FEM does not provide gradients."
  void grad_base_value(const base_node &x, base_tensor &t) const override;
  /// "This FEM does not provide hessians."
  void hess_base_value(const base_node &x, base_tensor &t) const override;
  /// The unit vector of the context's point; "Cannot extrapolate the value outside of
  /// the gauss points !" unless the context is on a precomputation point.
  void real_element_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;
  void real_element_grad_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;
  void real_element_hess_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;
  const pintegration_method &integration_method() const { return pim_; }

private:
  pintegration_method pim_;
};

/// The element on the points of pim, registered under a key over the method: a second
/// call with the same method returns the first element.
pfem make_fem_on_gauss_points(const pintegration_method &pim);

// ---------------------------------------------------------------- elastoplasticity assembly

/// Adds to K the tangent of one elastoplastic load step from u_n to u_np1: the derivative
/// of the projection at the nodes of the stress space mf_sigma (Lagrange, Qdim N*N),
/// contracted with the elastic law. lambda, mu and threshold are fields on mf_data, or
/// constants (first entries) when mf_data is null.
template <class MAT>
void asm_elastoplasticity_tangent_matrix(MAT &K, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_sigma,
                                         const mesh_fem *mf_data, const std::vector<scalar_type> &u_n,
                                         const std::vector<scalar_type> &u_np1,
                                         const std::vector<scalar_type> &sigma_prev,
                                         const std::vector<scalar_type> &lambda, const std::vector<scalar_type> &mu,
                                         const std::vector<scalar_type> &threshold,
                                         const abstract_constraints_projection &projection,
                                         const mesh_region &region = mesh_region::all_convexes());
/// Adds to V the integral of the projected stress against the test gradients; on request
/// writes the projected stress (new_stress) or its plastic part (plastic) at the nodes of
/// mf_sigma (vectors of its dof count).
void asm_elastoplasticity_rhs(std::vector<scalar_type> &V, const mesh_im &mim, const mesh_fem &mf_u,
                              const mesh_fem &mf_sigma, const mesh_fem *mf_data, const std::vector<scalar_type> &u_n,
                              const std::vector<scalar_type> &u_np1, const std::vector<scalar_type> &sigma_prev,
                              std::vector<scalar_type> *new_stress, const std::vector<scalar_type> &lambda,
                              const std::vector<scalar_type> &mu, const std::vector<scalar_type> &threshold,
                              const abstract_constraints_projection &projection, std::vector<scalar_type> *plastic,
                              bool store_stress, bool store_plastic_part,
                              const mesh_region &region = mesh_region::all_convexes());

// ---------------------------------------------------------------- assembly procedures

class nonlinear_elem_term;

template <class MAT, class VECT>
void asm_elastoplasticity_tangent(MAT &K, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                                  const VECT &lambda, const VECT &mu, const nonlinear_elem_term &term,
                                  const mesh_region &region = mesh_region::all_convexes());

namespace asm_check {
void plasticity_qdim(const mesh_fem &mf_u);
} // namespace asm_check

} // namespace velmor

#endif
