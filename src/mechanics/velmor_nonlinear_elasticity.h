// Hyperelastic laws (stored energy W(E), second Piola-Kirchhoff stress S = dW/dE and its
// derivative T = dS/dE as functions of the Green-Lagrange strain E) and the pointwise
// terms of large-deformation elasticity and incompressibility that the NonLin items of
// the assembly language evaluate.
//
// Conventions: E is a symmetric N x N column-major matrix; T(i,j,k,l) = dS(i,j)/dE(k,l)
// is a four-index tensor of size N; inside the laws G = I + 2E. Laws are immutable
// shared objects (see the lookups of the interface); terms live for one assembly.
#ifndef VELMOR_NONLINEAR_ELASTICITY_H
#define VELMOR_NONLINEAR_ELASTICITY_H

#include <string>
#include <vector>

#include "integration/velmor_mat_elem_type.h"
#include "procedures/velmor_assembling.h"

namespace velmor {

class mesh_fem;

typedef std::vector<scalar_type> law_parameters;

/// A hyperelastic constitutive law. The three operations read the first param_count
/// entries of params (callers check the count) and leave the law unchanged.
class abstract_hyperelastic_law {
public:
  /// Number of parameters the law reads.
  size_type param_count = 0;
  /// The three-dimensional law under a plane-strain wrapper; null otherwise.
  const abstract_hyperelastic_law *wrapped_law = nullptr;

  /// W(E).
  virtual scalar_type strain_energy(const base_matrix &E, const law_parameters &params) const = 0;
  /// S(E) into result, which must have E's size ("dimensions mismatch").
  virtual void sigma(const base_matrix &E, base_matrix &result, const law_parameters &params) const = 0;
  /// T(E) into result, a tensor of order 4 ("Bad tensor order") whose sizes are at
  /// least N ("index out of range").
  virtual void grad_sigma(const base_matrix &E, base_tensor &result, const law_parameters &params) const = 0;
  virtual ~abstract_hyperelastic_law();

  abstract_hyperelastic_law() = default;
  abstract_hyperelastic_law(const abstract_hyperelastic_law &) = delete;
  abstract_hyperelastic_law &operator=(const abstract_hyperelastic_law &) = delete;
};

/// W = mu |E|^2 + lambda/2 (tr E)^2; parameters lambda, mu; any N.
class SaintVenant_Kirchhoff_hyperelastic_law : public abstract_hyperelastic_law {
public:
  SaintVenant_Kirchhoff_hyperelastic_law() { param_count = 2; }
  scalar_type strain_energy(const base_matrix &E, const law_parameters &params) const override;
  void sigma(const base_matrix &E, base_matrix &result, const law_parameters &params) const override;
  void grad_sigma(const base_matrix &E, base_tensor &result, const law_parameters &params) const override;
};

/// W = C1 (j1 - 3) + C2 (j2 - 3); parameters C1, C2; N = 3 only ("Mooney Rivlin
/// hyperelastic law only defined on dimension 3, sorry").
class Mooney_Rivlin_hyperelastic_law : public abstract_hyperelastic_law {
public:
  Mooney_Rivlin_hyperelastic_law() { param_count = 2; }
  scalar_type strain_energy(const base_matrix &E, const law_parameters &params) const override;
  void sigma(const base_matrix &E, base_matrix &result, const law_parameters &params) const override;
  void grad_sigma(const base_matrix &E, base_tensor &result, const law_parameters &params) const override;
};

/// W = a tr G + b ((tr G)^2 - |G|^2)/2 + c det G - d/2 ln det G + e with coefficients
/// derived from p1, p2, p3; any N. The stress refuses parameters that are not finite
/// numbers; the energy returns a non-finite value when det G <= 0.
class Ciarlet_Geymonat_hyperelastic_law : public abstract_hyperelastic_law {
public:
  Ciarlet_Geymonat_hyperelastic_law() { param_count = 3; }
  scalar_type strain_energy(const base_matrix &E, const law_parameters &params) const override;
  void sigma(const base_matrix &E, base_matrix &result, const law_parameters &params) const override;
  void grad_sigma(const base_matrix &E, base_tensor &result, const law_parameters &params) const override;
};

/// A three-dimensional law restricted to 2 x 2 strains (E33 = E13 = E23 = 0); N = 2 only
/// ("Plane strain law is for 2D only."). The wrapped law must outlive the wrapper.
class plane_strain_hyperelastic_law : public abstract_hyperelastic_law {
public:
  explicit plane_strain_hyperelastic_law(const abstract_hyperelastic_law &law) {
    wrapped_law = &law;
    param_count = law.param_count;
  }
  scalar_type strain_energy(const base_matrix &E, const law_parameters &params) const override;
  void sigma(const base_matrix &E, base_matrix &result, const law_parameters &params) const override;
  void grad_sigma(const base_matrix &E, base_tensor &result, const law_parameters &params) const override;
};

/// The invariants of G (i1 = tr G, i2, i3 = det G), the reduced j1 = i1 |i3|^-1/3 and
/// j2 = i2 |i3|^-2/3, and their first (N x N) and second (N^4) derivatives with respect to
/// G, each computed on first request and kept. Refers to G, which must outlive it.
/// reset() starts over on another G and keeps the storage, so a record reused from call
/// to call stops allocating once its sizes are reached.
class strain_invariants {
public:
  strain_invariants() = default;
  explicit strain_invariants(const base_matrix &G) { reset(G); }
  void reset(const base_matrix &G);

  scalar_type i1();
  scalar_type i2();
  /// "non invertible matrix" when G is singular.
  scalar_type i3();
  scalar_type j1();
  scalar_type j2();
  const base_matrix &di1();
  const base_matrix &di2();
  const base_matrix &di3();
  const base_matrix &dj1();
  const base_matrix &dj2();
  const base_tensor &ddi2();
  const base_tensor &ddi3();
  const base_tensor &ddj1();
  const base_tensor &ddj2();

private:
  const base_matrix *G_ = nullptr;
  size_type N_ = 0;
  unsigned have_ = 0;
  scalar_type i1_ = 0, i2_ = 0, i3_ = 0, j1_ = 0, j2_ = 0;
  base_matrix Ginv_, di1_, di2_, di3_, dj1_, dj2_;
  base_tensor ddi2_, ddi3_, ddj1_, ddj2_;
  bool need(unsigned bit);
};

// ---------------------------------------------------------------- pointwise terms

/// Interpolation helpers of the pointwise terms: the field of local coefficients coeff
/// (Qdim components, dof-major) at the context's point, through the context's element,
/// using `scratch` for the base values so that nothing is allocated once it is sized.
/// val has Qdim entries; grad is Qdim x N.
void interpolate_value_at(const element_eval_context &ctx, const std::vector<scalar_type> &coeff, scalar_type *val,
                          dim_type Qdim, base_tensor &scratch);
void interpolate_gradient_at(const element_eval_context &ctx, const std::vector<scalar_type> &coeff,
                             base_matrix &grad, dim_type Qdim, base_tensor &scratch);

/// The deformation-gradient quantities of a hyperelastic law at a point, with
/// F = I + grad u (Q x N, Q >= N) and E = (F^T F - I)/2. By kind: 0 the tangent,
/// value(n,m,p,l) = d(n,p) S(m,l) + sum F(n,k1) F(p,k2) T(k1,m,k2,l), sizes (Q, N, Q, N);
/// 1 the first Piola-Kirchhoff stress F S, (Q, N); 2 the energy W(E), (1); 3 F itself,
/// (Q, N). With a parameter space, prepare() interpolates the law's parameters at the
/// point (P values per dof of that scalar space).
class elasticity_nonlinear_term : public nonlinear_elem_term {
public:
  /// U: a field on mf (extended here to its basic dofs). Without a parameter space the
  /// values are the P constant parameters; with one, P values per dof of that space.
  /// Fails "wrong qdim for the mesh_fem" when Q < N, "Wrong number of coefficients for
  /// the nonlinear constitutive elastic law" for a parameter count other than P (and
  /// for a parameter space whose Qdim is not 1), "wrong kind of elasticity term" for a
  /// kind other than 0 to 3. The spaces and the law must outlive the term.
  elasticity_nonlinear_term(const mesh_fem &mf, const std::vector<scalar_type> &U, const mesh_fem *mf_data,
                            const std::vector<scalar_type> &params, const abstract_hyperelastic_law &law,
                            int kind);
  const bgeot::multi_index &sizes() const override { return sizes_; }
  void compute(const element_eval_context &ctx, base_tensor &t) override;
  void prepare(const element_eval_context &ctx, size_type part) override;

private:
  const mesh_fem &mf_;
  std::vector<scalar_type> U_;
  const mesh_fem *mf_data_;
  std::vector<scalar_type> data_values_; // the parameters extended to the unreduced dofs
  size_type N_, Q_;
  const abstract_hyperelastic_law &law_;
  law_parameters params_;
  std::vector<scalar_type> coeff_, data_coeff_;
  base_matrix E_, S_, F_;
  base_tensor T_, FT_;
  base_tensor grad_scratch_, data_scratch_; // one per shape: neither is resized per point
  bgeot::multi_index sizes_;
  int kind_;
};

/// The terms of the constraint det F = 1 with F = I + grad u (Q = N): kind 0
/// -det(F) F^-T, (N, N); kind 1 1 - det F, (1); kind 2 -sqrt|det F| F^-T, (N, N).
/// "non invertible matrix" at a point where F is singular.
class incomp_nonlinear_term : public nonlinear_elem_term {
public:
  /// Fails "wrong qdim for the mesh_fem" when the Qdim of mf is not its mesh's dimension,
  /// "wrong kind of incompressibility term" for a kind other than 0 to 2.
  incomp_nonlinear_term(const mesh_fem &mf, const std::vector<scalar_type> &U, int kind);
  const bgeot::multi_index &sizes() const override { return sizes_; }
  void compute(const element_eval_context &ctx, base_tensor &t) override;

private:
  const mesh_fem &mf_;
  std::vector<scalar_type> U_;
  size_type Q_;
  std::vector<scalar_type> coeff_;
  base_matrix F_;
  base_tensor scratch_;
  bgeot::multi_index sizes_;
  int kind_;
};

// ---------------------------------------------------------------- procedures from a law

/// The procedures that make their terms from a law: U on mf (Q >= N, else "wrong qdim for
/// the mesh_fem"), the law's parameters constant (mf_data null, P values) or P values per
/// dof of the scalar space mf_data. Outputs are added to.
template <class MAT>
void asm_nonlinear_elasticity_tangent(MAT &K, const mesh_im &mim, const mesh_fem &mf, const std::vector<scalar_type> &U,
                                      const mesh_fem *mf_data, const std::vector<scalar_type> &params,
                                      const abstract_hyperelastic_law &law,
                                      const mesh_region &region = mesh_region::all_convexes());
/// The residual: the integral of F S : grad phi.
template <class VEC>
void asm_nonlinear_elasticity_rhs(VEC &R, const mesh_im &mim, const mesh_fem &mf, const std::vector<scalar_type> &U,
                                  const mesh_fem *mf_data, const std::vector<scalar_type> &params,
                                  const abstract_hyperelastic_law &law,
                                  const mesh_region &region = mesh_region::all_convexes());
/// The integral of the stored energy density.
scalar_type asm_elastic_energy(const mesh_im &mim, const mesh_fem &mf, const std::vector<scalar_type> &U,
                               const mesh_fem *mf_data, const std::vector<scalar_type> &params,
                               const abstract_hyperelastic_law &law,
                               const mesh_region &region = mesh_region::all_convexes());
/// The constraint det(I + grad u) = 1 with the pressure P on mf_p (Q = N): K on mf_u x
/// mf_u, B on mf_u x mf_p; residuals RU on mf_u and RP on mf_p.
template <class MAT>
void asm_nonlinear_incomp_tangent(MAT &K, MAT &B, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_p,
                                  const std::vector<scalar_type> &U, const std::vector<scalar_type> &P,
                                  const mesh_region &region = mesh_region::all_convexes());
template <class VEC>
void asm_nonlinear_incomp_rhs(VEC &RU, VEC &RP, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_p,
                              const std::vector<scalar_type> &U, const std::vector<scalar_type> &P,
                              const mesh_region &region = mesh_region::all_convexes());

// ---------------------------------------------------------------- assembly procedures

class nonlinear_elem_term;

/// Term of sizes (Q, N, Q, N); mf_data (may be null) is the parameter space #2.
/// "wrong qdim for the mesh_fem" when Q < N.
template <class MAT>
void asm_nonlinear_elasticity_tangent_with_term(MAT &K, const mesh_im &mim, const mesh_fem &mf,
                                                const mesh_fem *mf_data, const nonlinear_elem_term &term,
                                                const mesh_region &region = mesh_region::all_convexes());
/// Term of sizes (Q, N): R += integral of the term : grad phi.
template <class VEC>
void asm_nonlinear_elasticity_rhs_with_term(VEC &R, const mesh_im &mim, const mesh_fem &mf, const mesh_fem *mf_data,
                                            const nonlinear_elem_term &term,
                                            const mesh_region &region = mesh_region::all_convexes());
/// Terms of versions 0 and 2; K on mf_u x mf_u, B on mf_u x mf_p, P on mf_p. Q = N.
template <class MAT, class VECT>
void asm_nonlinear_incomp_tangent_with_terms(MAT &K, MAT &B, const mesh_im &mim, const mesh_fem &mf_u,
                                             const mesh_fem &mf_p, const VECT &P, const nonlinear_elem_term &t0,
                                             const nonlinear_elem_term &t2,
                                             const mesh_region &region = mesh_region::all_convexes());
/// Terms of versions 0 and 1; RU on mf_u, RP on mf_p. Q = N.
template <class VEC, class VECT>
void asm_nonlinear_incomp_rhs_with_terms(VEC &RU, VEC &RP, const mesh_im &mim, const mesh_fem &mf_u,
                                         const mesh_fem &mf_p, const VECT &P, const nonlinear_elem_term &t0,
                                         const nonlinear_elem_term &t1,
                                         const mesh_region &region = mesh_region::all_convexes());
/// Term of sizes (1): df/du (tangent) or f (residual) at the point.
template <class MAT>
void asm_basic_nonlinear_tangent_with_term(MAT &K, const mesh_im &mim, const mesh_fem &mf,
                                           const nonlinear_elem_term &term,
                                           const mesh_region &region = mesh_region::all_convexes());
template <class VEC>
void asm_basic_nonlinear_rhs_with_term(VEC &V, const mesh_im &mim, const mesh_fem &mf, const nonlinear_elem_term &term,
                                       const mesh_region &region = mesh_region::all_convexes());

namespace asm_check {
/// Q >= N (hyperelasticity) or Q = N (incompressibility).
void nonlinear_elasticity_qdim(const mesh_fem &mf, bool exactly);
} // namespace asm_check

} // namespace velmor

#endif
