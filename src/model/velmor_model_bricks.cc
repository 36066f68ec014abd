/*
 * Assembles the standard terms of a model (diffusion, elasticity, incompressibility, mass, time
 * derivatives, Helmholtz, Robin, constraints, given matrices and vectors) and registers them with
 * it. A registering function lists variables, data and terms in an order that the brick reads back
 * by position, so the two must change together. In assembly, a brick's tangent-term slot checks
 * the list sizes, reads values through the model and fills matl and vecl; the pseudo-potentials
 * then read those filled blocks. Elasticity and the time-derivative bricks may keep their matrix
 * between calls. Constraint and explicit bricks integrate nothing and take their matrix or vector
 * from storage the caller fills.
 */
#include "model/velmor_model_bricks.h"
#include "model/velmor_model_brick_tools.h"

#include <cmath>
#include <iostream>

#include <muParser.h>

#include "core/core_error.h"
#include "procedures/velmor_assembling.h"
#include "interpolation/velmor_derivatives.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"
#include "mechanics/velmor_nonlinear_elasticity.h"
#include "fem/velmor_fem_context.h"
#include "integration/velmor_mat_elem_type.h"
#include "geometry/bgeot_tensor.h"

namespace velmor {

namespace {


using namespace brick_detail;


// ---------------------------------------------------------------------------------------
// Generic elliptic

const char *elliptic_text(size_type s, size_type N, size_type Q, bool field) {
  // Picks the assembly formula from s, the number of coefficient values per point. In 2D, s = 4 is
  // a matrix acting on the gradient, applied alike to each component of a vector unknown. With Q =
  // 2 as well, s = 16 is a full fourth-order tensor. The scalar case s = 1 is handled by stiffness
  // before it gets here.
  if (s == N * N) {
    // Indices are not laid out alike in the formulas: the matrix is read as a(j,i), where i is the
    // derivative of the first function and j that of the second, while the tensor below is read as
    // a(i,j,k,l) with the first function's component and derivative in front. This matters as soon
    // as the coefficient is not symmetric.
    if (Q == 1)
      return field ? "a=data$1(mdim(#1),mdim(#1),#2);M$1(#1,#1)+=comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,j,k).a(j,i,k)"
                   : "a=data$1(mdim(#1),mdim(#1));M$1(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,j).a(j,i)";
    return field ? "a=data$1(mdim(#1),mdim(#1),#2);M$1(#1,#1)+=comp(vGrad(#1).vGrad(#1).Base(#2))(:,l,i,:,l,j,k)."
                   "a(j,i,k)"
                 : "a=data$1(mdim(#1),mdim(#1));M$1(#1,#1)+=comp(vGrad(#1).vGrad(#1))(:,l,i,:,l,j).a(j,i)";
  }
  // Q > 1 is required because for a scalar unknown Q*Q*N*N equals N*N, which the branch above has
  // already taken.
  if (Q > 1 && s == Q * Q * N * N)
    return field ? "a=data$1(qdim(#1),mdim(#1),qdim(#1),mdim(#1),#2);t=comp(vGrad(#1).vGrad(#1).Base(#2));M(#1,#1)+= "
                   "t(:,i,j,:,k,l,p).a(i,j,k,l,p)"
                 : "a=data$1(qdim(#1),mdim(#1),qdim(#1),mdim(#1));t=comp(vGrad(#1).vGrad(#1));M(#1,#1)+= "
                   "t(:,i,j,:,k,l).a(i,j,k,l)";
  // Reached for a count that fits no shape, for example 3 values per point in 2D, and also for an
  // empty datum, whose count is 0.
  LAVO_THROW_ERROR("Bad format generic elliptic brick coefficient");
}

// Diffusion term with an optional coefficient: no datum gives the plain Laplacian, one datum gives
// a scalar, matrix or tensor coefficient, constant or given on a finite element space. The matrix
// is rebuilt at each call, whatever the version bits say.
struct generic_elliptic_brick : public virtual_brick {
  generic_elliptic_brick() { set_flags("Generic elliptic", true, true, true, true, true); }

  // The stiffness matrix into K (real), after the checks of both slots.
  void stiffness(const model &md, const varnamelist &vl, const varnamelist &dl, const mimlist &mims, size_type nterms,
                 size_type region, rmat &K) const {
    // nterms is the size of the caller's matrix list. It is checked first because both slots call
    // this even with an empty list and rely on the throw here before they use matl[0].
    LAVO_ASSERT_THROW(nterms == 1, "Generic elliptic brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Generic elliptic brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1 && dl.size() <= 1, "Wrong number of variables for generic elliptic brick");
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    const size_type N = mf_u.linked_mesh().dim(), Q = mf_u.get_qdim();
    const mesh_region rg = region_of(mf_u.linked_mesh(), region);
    std::vector<double> A;
    const mesh_fem *mf_a = nullptr;
    // Without a datum s stays 1 and A stays empty, which leads to the unit Laplacian below with no
    // scaling.
    size_type s = 1;
    if (!dl.empty()) {
      // The assembly is real in both kinds of model, so a complex model may pass a coefficient
      // only if its imaginary parts are exactly zero; otherwise this call throws with the given
      // message.
      A = real_values_of(md, dl[0], "the coefficient of a generic elliptic brick should be real");
      mf_a = md.mesh_fem_ptr_of_variable(dl[0]);
      // For a field the count is per dof: 40 values on a scalar space of 10 dofs give s = 4, a
      // matrix in 2D. For a constant it is simply the length of the datum.
      s = component_count(size_type(A.size()), mf_a);
    }
    K.clear_columns();
    LAVO_TRACE(2, "Generic elliptic term assembly");
    const mesh_im &mim = *mims[0];
    if (s == 1) {
      if (mf_a) {
        if (Q == 1)
          asm_laplacian(K, mim, mf_u, *mf_a, A, rg);
        else
          asm_vector_laplacian(K, mim, mf_u, *mf_a, A, rg);
      } else {
        if (Q == 1)
          asm_laplacian_unit(K, mim, mf_u, rg);
        else
          asm_vector_laplacian_unit(K, mim, mf_u, rg);
        // A constant scalar factors out of the integral, so the unit matrix is assembled and
        // multiplied once: a coefficient of 3 turns an entry 0.5 into 1.5. An empty A means there
        // is no datum and the matrix stays as it is.
        if (!A.empty()) scale(K, A[0]);
      }
      return;
    }
    const char *text = elliptic_text(s, N, Q, mf_a != nullptr);
    // The formulas for a constant coefficient do not mention #2, so mf_u merely fills the argument
    // of the data space when the datum has none.
    asm_matrix_with_data(K, mim, mf_u, mf_a ? *mf_a : mf_u, A, rg, text);
  }

  void asm_real_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &, real_veclist &,
                              size_type region, unsigned) const override {
    // Binding to scratch avoids evaluating matl[0] on an empty list; stiffness then throws on the
    // term count before it writes anything.
    stiffness(md, vl, dl, mims, size_type(matl.size()), region, matl.empty() ? scratch : matl[0]);
  }
  void asm_complex_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                                 const mimlist &mims, complex_matlist &matl, complex_veclist &, complex_veclist &,
                                 size_type region, unsigned) const override {
    // The integration routines work on a real matrix, so the result is built in a temporary of the
    // same shape and copied entry by entry. An empty list gives a 0 by 0 matrix, and the throw in
    // stiffness comes before matl[0] is touched.
    rmat K(matl.empty() ? 0 : matl[0].nrows(), matl.empty() ? 0 : matl[0].ncols());
    stiffness(md, vl, dl, mims, size_type(matl.size()), region, K);
    matl[0].clear_columns();
    for (size_type j = 0; j < K.ncols(); ++j)
      for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) matl[0].col(j).write_element(it.index(), it.value());
  }
  // Energy uᵀKu / 2, computed from the matrix already in matl[0], so the tangent terms must have
  // been assembled first. For K = [2] and u = 3 it gives 9.
  double asm_real_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &,
                                   const mimlist &, real_matlist &matl, real_veclist &, real_veclist &,
                                   size_type) const override {
    const std::vector<double> &u = md.real_variable(vl[0]);
    double e = 0;
    for (size_type j = 0; j < matl[0].ncols(); ++j)
      for (auto it = matl[0].col(j).begin(); it != matl[0].col(j).end(); ++it) e += u[it.index()] * it.value() * u[j];
    return e / 2;
  }
  // Complex counterpart with the conjugate of u on the left; it takes half the modulus of the
  // product, while mass_brick takes half its real part.
  double asm_complex_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &,
                                      const mimlist &, complex_matlist &matl, complex_veclist &, complex_veclist &,
                                      size_type) const override {
    const std::vector<complex_type> &u = md.complex_variable(vl[0]);
    complex_type e = 0;
    for (size_type j = 0; j < matl[0].ncols(); ++j)
      for (auto it = matl[0].col(j).begin(); it != matl[0].col(j).end(); ++it)
        e += std::conj(u[it.index()]) * it.value() * u[j];
    return std::abs(e) / 2;
  }

  // Target for the reference when the matrix list is empty; mutable because the assembly slots are
  // const. It holds no result that is read later.
  mutable rmat scratch;
};

// ---------------------------------------------------------------------------------------
// Source terms

struct source_brick : public virtual_brick {
  // Selects the datum's shape. When false, the datum has one value per component of the unknown
  // (Q); when true, it has Q * N values, which the normal-source routines take. It also decides
  // whether a second datum is accepted.
  bool normal;
  explicit source_brick(bool n) : normal(n) {
    set_flags(n ? "Normal source term" : "Source term", true, true, true, true, true);
  }

  // Fills vecl[0] for both scalar types. The size of the datum is checked before any integration,
  // and the constant or field routine is chosen by whether the datum has a finite element space.
  template <typename T>
  void load(const model &md, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
            std::vector<std::vector<T>> &vecl, size_type region) const {
    LAVO_ASSERT_THROW(vecl.size() == 1, "Source term brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Source term brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1 && dl.size() >= 1 && dl.size() <= (normal ? 1u : 2u),
                      "Wrong number of variables for source term brick");
    const bool cplx = std::is_same<T, complex_type>::value;
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    const size_type N = mf_u.linked_mesh().dim(), Q = mf_u.get_qdim();
    const mesh_im &mim = *mims[0];
    const std::vector<T> &F = values_of<T>(md, dl[0]);
    const mesh_fem *mf_f = md.mesh_fem_ptr_of_variable(dl[0]);
    const size_type s = component_count(size_type(F.size()), mf_f);
    // For a displacement in 3D (Q = 3, N = 3) a plain source needs 3 values per point and a normal
    // source needs 9.
    const size_type expected = normal ? Q * N : Q;
    if (s != expected) {
      // T is a template parameter but both branches are compiled for each type; cplx only selects
      // the shorter message for complex models.
      if (cplx) LAVO_THROW_ERROR("Bad format of source term data");
      LAVO_THROW_ERROR(dl[0] << (normal ? ": bad format of normal source term data. Detected dimension is "
                                        : ": bad format of source term data. Detected dimension is ")
                             << s << " should be " << expected);
    }
    LAVO_TRACE(2, (normal ? "source term assembly" : "Source term assembly"));
    const mesh_region rg = region_of(mf_u.linked_mesh(), region);
    if (normal) {
      if (mf_f)
        asm_normal_source_term(vecl[0], mim, mf_u, *mf_f, F, rg);
      else
        asm_normal_source_term_const(vecl[0], mim, mf_u, F, rg);
      return;
    }
    if (mf_f)
      asm_source_term(vecl[0], mim, mf_u, *mf_f, F, rg);
    else
      asm_source_term_const(vecl[0], mim, mf_u, F, rg);
    // The second datum is already a load vector, with one value per entry of vecl[0]. It is added
    // after the integration and without any weighting, so it is not restricted to the region.
    if (dl.size() > 1) {
      const std::vector<T> &D = values_of<T>(md, dl[1]);
      LAVO_ASSERT_THROW(D.size() == vecl[0].size(), "dimensions mismatch");
      for (size_t i = 0; i < D.size(); ++i) vecl[0][i] += D[i];
    }
  }

  void asm_real_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &, real_veclist &vecl, real_veclist &,
                              size_type region, unsigned) const override {
    load(md, vl, dl, mims, vecl, region);
  }
  void asm_complex_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                                 const mimlist &mims, complex_matlist &, complex_veclist &vecl, complex_veclist &,
                                 size_type region, unsigned) const override {
    load(md, vl, dl, mims, vecl, region);
  }
  // A plain source contributes the work of the load with a minus sign, -F·u, so that its sum with
  // a quadratic energy uᵀKu / 2 is stationary where Ku = F. It reads vecl[0] as assembled, direct
  // datum included. The normal variant leaves the answer to the base class.
  double asm_real_pseudo_potential(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                                   const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &syml,
                                   size_type region) const override {
    if (normal) return virtual_brick::asm_real_pseudo_potential(md, ib, vl, dl, mims, matl, vecl, syml, region);
    const std::vector<double> &u = md.real_variable(vl[0]);
    LAVO_ASSERT_THROW(u.size() == vecl[0].size(), "dimensions mismatch");
    double e = 0;
    for (size_t i = 0; i < u.size(); ++i) e -= vecl[0][i] * u[i];
    return e;
  }
  double asm_complex_pseudo_potential(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                                      const mimlist &mims, complex_matlist &matl, complex_veclist &vecl,
                                      complex_veclist &syml, size_type region) const override {
    if (normal) return virtual_brick::asm_complex_pseudo_potential(md, ib, vl, dl, mims, matl, vecl, syml, region);
    const std::vector<complex_type> &u = md.complex_variable(vl[0]);
    LAVO_ASSERT_THROW(u.size() == vecl[0].size(), "dimensions mismatch");
    complex_type e = 0;
    for (size_t i = 0; i < u.size(); ++i) e += vecl[0][i] * std::conj(u[i]);
    // Only the real part of the product of the load with the conjugate of u enters the energy,
    // with the same minus sign as in the real case.
    return -e.real();
  }
};


// ---------------------------------------------------------------------------------------
// Linearized elasticity and linear incompressibility

struct iso_lin_elasticity_brick : public virtual_brick {
  // The last flag is false where the bricks with a complex slot pass true; this brick overrides
  // the real slot alone.
  iso_lin_elasticity_brick() { set_flags("isotropic linearized elasticity", true, true, true, true, false); }

  void asm_real_tangent_terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &,
                              size_type region, unsigned version) const override {
    LAVO_ASSERT_THROW(matl.size() == 1, "isotropic linearized elasticity brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "isotropic linearized elasticity brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1 && dl.size() >= 2 && dl.size() <= 3,
                      "Wrong number of variables for isotropic linearized elasticity brick");
    // The matrix is kept when version carries assembly_data_changed and neither Lamé coefficient
    // is newer than the brick. Without that bit it is rebuilt. A change of the third datum alone
    // therefore costs one matrix-vector product and no integration.
    const bool rebuild = !(version & assembly_data_changed) || md.variable_newer_than_brick(dl[0], ib) ||
                         md.variable_newer_than_brick(dl[1], ib);
    if (rebuild) {
      const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
      // The strain is the symmetric part of the gradient, which needs as many components as space
      // directions: 2 in a plane mesh, 3 in a solid one.
      LAVO_ASSERT_THROW(mf_u.get_qdim() == mf_u.linked_mesh().dim(),
                        "isotropic linearized elasticity brick is only for vector field of the same dimension as "
                        "the mesh");
      const mesh_region rg = region_of(mf_u.linked_mesh(), region);
      const std::vector<double> &lambda = md.real_variable(dl[0]), &mu = md.real_variable(dl[1]);
      const mesh_fem *mf_l = md.mesh_fem_ptr_of_variable(dl[0]), *mf_m = md.mesh_fem_ptr_of_variable(dl[1]);
      const size_type sl = component_count(size_type(lambda.size()), mf_l);
      const size_type sm = component_count(size_type(mu.size()), mf_m);
      LAVO_ASSERT_THROW(sl == 1 && sm == sl, "Bad format of isotropic linearized elasticity brick coefficients");
      // Spaces are compared by address. Two constants pass because both pointers are null, whereas
      // one constant beside one field is refused, as are two fields on distinct space objects that
      // happen to be alike.
      LAVO_ASSERT_THROW(mf_l == mf_m, "The two coefficients should be described on the same finite element method.");
      LAVO_TRACE(2, "Stiffness matrix assembly for isotropic linearized elasticity");
      matl[0].clear_columns();
      if (mf_l)
        asm_linear_elasticity(matl[0], *mims[0], mf_u, *mf_l, lambda, mu, rg);
      else
        asm_linear_elasticity_const(matl[0], *mims[0], mf_u, lambda, mu, rg);
    }
    // Right-hand side -K u0 from the optional third datum. It stands outside the rebuild test
    // because u0 may change while the matrix is kept, and it must follow it because it uses the
    // matrix just built. With K = [4] and u0 = 0.5 the entry is -2.
    if (dl.size() == 3) {
      const std::vector<double> &u0 = md.real_variable(dl[2]);
      const rmat &K = matl[0];
      LAVO_ASSERT_THROW(u0.size() == K.ncols() && vecl[0].size() == K.nrows(), "dimensions mismatch");
      // The product below subtracts into the vector, so whatever it held from an earlier call has
      // to go first.
      std::fill(vecl[0].begin(), vecl[0].end(), 0.0);
      for (size_type j = 0; j < K.ncols(); ++j)
        for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) vecl[0][it.index()] -= it.value() * u0[j];
    }
  }
  double asm_real_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &,
                                   const mimlist &, real_matlist &matl, real_veclist &, real_veclist &,
                                   size_type) const override {
    return half_energy(md.real_variable(vl[0]), matl[0]);
  }
  // Sums u_i K_ij u_j over the stored entries and halves it. Static because mass_brick uses it
  // too; u must have as many values as K has rows and columns, which is not checked here.
  static double half_energy(const std::vector<double> &u, const rmat &K) {
    double e = 0;
    for (size_type j = 0; j < K.ncols(); ++j)
      for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) e += u[it.index()] * it.value() * u[j];
    return e / 2;
  }
};

// Couples a pressure, the second variable, to the divergence of the first. With a datum, a second
// term adds a pressure block of minus eps times the mass matrix, which relaxes the constraint.
// Both blocks are rebuilt at each call.
struct linear_incompressibility_brick : public virtual_brick {
  linear_incompressibility_brick() { set_flags("Linear incompressibility brick", true, true, false, true, false); }

  void asm_real_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &, real_veclist &,
                              size_type region, unsigned) const override {
    // Terms and data go together: one matrix without a penalization datum, two with it.
    // add_linear_incompressibility builds both lists from the same test to keep this true.
    LAVO_ASSERT_THROW((matl.size() == 1 && dl.empty()) || (matl.size() == 2 && dl.size() == 1),
                      "Wrong term and/or data number for Linear incompressibility brick.");
    LAVO_ASSERT_THROW(mims.size() == 1, "Linear incompressibility brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 2, "Wrong number of variables for linear incompressibility brick");
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]), &mf_p = md.mesh_fem_of_variable(vl[1]);
    const std::vector<double> *eps = nullptr;
    const mesh_fem *mf_e = nullptr;
    if (!dl.empty()) {
      eps = &md.real_variable(dl[0]);
      mf_e = md.mesh_fem_ptr_of_variable(dl[0]);
      // The coefficient is one scalar per point, whether a constant or a field; a matrix or vector
      // datum is refused.
      LAVO_ASSERT_THROW(component_count(size_type(eps->size()), mf_e) == 1,
                        "Bad format for the penalization parameter");
    }
    const mesh_region rg = region_of(mf_u.linked_mesh(), region);
    LAVO_TRACE(2, "Stokes term assembly");
    matl[0].clear_columns();
    asm_linear_incompressibility(matl[0], *mims[0], mf_u, mf_p, rg);
    if (eps) {
      matl[1].clear_columns();
      // A field has to weight the integrand, so only the sign is left to apply afterwards. A
      // constant is applied with the sign in one scaling: eps = 0.01 turns a mass entry 2 into
      // -0.02.
      if (mf_e) {
        asm_mass_matrix_with_coeff(matl[1], *mims[0], mf_p, *mf_e, *eps, rg);
        scale(matl[1], -1.0);
      } else {
        asm_mass_matrix(matl[1], *mims[0], mf_p, rg);
        scale(matl[1], -(*eps)[0]);
      }
    }
  }
};

// ---------------------------------------------------------------------------------------
// Mass and time derivatives

// The mass matrix weighted by a density field, real or complex (two real passes).
void mass_with_coeff(rmat &K, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_r,
                     const std::vector<double> &r, const mesh_region &rg) {
  asm_mass_matrix_with_coeff(K, mim, mf_u, mf_r, r, rg);
}
// The complex version integrates the real and the imaginary part of the density separately, since
// the mass routine is real. It adds into K, so the caller must hand over a cleared matrix, as
// weighted_mass does.
void mass_with_coeff(cmat &K, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_r,
                     const std::vector<complex_type> &r, const mesh_region &rg) {
  std::vector<double> part(r.size());
  for (int imag = 0; imag < 2; ++imag) {
    for (size_t i = 0; i < r.size(); ++i) part[i] = imag ? r[i].imag() : r[i].real();
    // A fresh matrix for each pass: entries left from the real pass would otherwise be counted
    // again, multiplied by i.
    rmat P(K.nrows(), K.ncols());
    asm_mass_matrix_with_coeff(P, mim, mf_u, mf_r, part, rg);
    const complex_type unit = imag ? complex_type(0, 1) : complex_type(1, 0);
    for (size_type j = 0; j < P.ncols(); ++j)
      for (auto it = P.col(j).begin(); it != P.col(j).end(); ++it) K.col(j).add_element(it.index(), unit * it.value());
  }
}

// The mass matrix of u's space into K, weighted by the density rho (none, constant or
// field) and multiplied by factor; "message" for a density of another shape.
template <typename T, typename M>
void weighted_mass(const model &md, const mesh_fem &mf_u, const mesh_im &mim, const mesh_region &rg,
                   const std::string *rho, T factor, const char *message, M &K) {
  // Both pointers stay null without a density; r set and mf_r null means a constant; both set
  // means a field. The tests below rely on these three states.
  const std::vector<T> *r = nullptr;
  const mesh_fem *mf_r = nullptr;
  if (rho) {
    r = &values_of<T>(md, *rho);
    mf_r = md.mesh_fem_ptr_of_variable(*rho);
    LAVO_ASSERT_THROW(component_count(size_type(r->size()), mf_r) == 1, message);
  }
  K.clear_columns();
  if (mf_r) {
    mass_with_coeff(K, mim, mf_u, *mf_r, *r, rg);
  } else {
    asm_mass_matrix(K, mim, mf_u, rg);
    // A constant density is folded into factor so that the matrix is scaled once: with density 3
    // and factor 2 (a time step of 0.5), the unit mass matrix is multiplied by 6.
    if (r) factor *= (*r)[0];
  }
  if (factor != T(1)) scale(K, factor);
}

// Computes y = a K x, or adds it to y when add is true. y must not be the same vector as x,
// because y is zeroed before x is read and written while x is still in use.
template <typename T, typename M> void set_product(const M &K, const std::vector<T> &x, T a, std::vector<T> &y, bool add) {
  LAVO_ASSERT_THROW(x.size() == K.ncols() && y.size() == K.nrows(), "dimensions mismatch");
  if (!add) std::fill(y.begin(), y.end(), T(0));
  for (size_type j = 0; j < K.ncols(); ++j) {
    const T xj = a * x[j];
    for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) y[it.index()] += it.value() * xj;
  }
}

// Reads the copy numbered 1 of a variable, which the time-derivative bricks use as the value to
// difference against. There is no general definition, so just the two scalar types below can be
// used.
template <typename T> const std::vector<T> &copy_one(const model &md, const std::string &name);
template <> const std::vector<double> &copy_one<double>(const model &md, const std::string &name) {
  return md.real_variable(name, 1);
}
template <> const std::vector<complex_type> &copy_one<complex_type>(const model &md, const std::string &name) {
  return md.complex_variable(name, 1);
}

// Mass term with an optional scalar density. Its terms takes fewer arguments than
// real_and_complex_brick passes on, so the two slots are written out here. The matrix is rebuilt
// at each call.
struct mass_brick : public virtual_brick {
  mass_brick() { set_flags("Mass brick", true, true, true, true, true); }

  template <typename T, typename M>
  void terms(const model &md, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
             std::vector<M> &matl, size_type region) const {
    LAVO_ASSERT_THROW(matl.size() == 1, "Mass brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Mass brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1 && dl.size() <= 1, "Wrong number of variables for mass brick");
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    const mesh_region rg = region_of(mf_u.linked_mesh(), region);
    LAVO_TRACE(2, "Mass matrix assembly");
    // The address of dl[0] is taken only if the density was given; a null pointer stands for
    // density 1.
    weighted_mass<T>(md, mf_u, *mims[0], rg, dl.empty() ? nullptr : &dl[0], T(1),
                     "Bad format of mass brick coefficient", matl[0]);
  }
  void asm_real_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &, real_veclist &,
                              size_type region, unsigned) const override {
    terms<double>(md, vl, dl, mims, matl, region);
  }
  void asm_complex_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                                 const mimlist &mims, complex_matlist &matl, complex_veclist &, complex_veclist &,
                                 size_type region, unsigned) const override {
    terms<complex_type>(md, vl, dl, mims, matl, region);
  }
  double asm_real_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &,
                                   const mimlist &, real_matlist &matl, real_veclist &, real_veclist &,
                                   size_type) const override {
    return iso_lin_elasticity_brick::half_energy(md.real_variable(vl[0]), matl[0]);
  }
  double asm_complex_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &,
                                      const mimlist &, complex_matlist &matl, complex_veclist &, complex_veclist &,
                                      size_type) const override {
    const std::vector<complex_type> &u = md.complex_variable(vl[0]);
    complex_type e = 0;
    for (size_type j = 0; j < matl[0].ncols(); ++j)
      for (auto it = matl[0].col(j).begin(); it != matl[0].col(j).end(); ++it)
        e += std::conj(u[it.index()]) * it.value() * u[j];
    // The real part is the kinetic-like energy; for a real density the product with the conjugate
    // is real up to rounding.
    return e.real() / 2;
  }
};

// Finite difference (u - u1) / dt weighted by the mass matrix M, where u1 is copy 1 of the
// variable: M / dt goes into the matrix and (M / dt) u1 into the right-hand side. Data are the
// variable itself, the time step and an optional density, in that order.
struct basic_d_on_dt_brick : public real_and_complex_brick<basic_d_on_dt_brick> {
  basic_d_on_dt_brick() { set_flags("Basic d/dt brick", true, true, true, true, true); }

  template <typename T, typename M>
  void terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
             std::vector<M> &matl, std::vector<std::vector<T>> &vecl, size_type region, unsigned version) const {
    LAVO_ASSERT_THROW(matl.size() == 1, "Basic d/dt brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Basic d/dt brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1 && dl.size() >= 2 && dl.size() <= 3,
                      "Wrong number of variables for basic d/dt brick");
    // The time step is part of the matrix, so a newer dt forces a rebuild, as does a newer
    // density. The old values dl[0] are left out of the test because they enter the right-hand
    // side alone.
    const bool rebuild = !(version & assembly_data_changed) || md.variable_newer_than_brick(dl[1], ib) ||
                         (dl.size() > 2 && md.variable_newer_than_brick(dl[2], ib));
    if (rebuild) {
      const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
      const mesh_region rg = region_of(mf_u.linked_mesh(), region);
      const std::vector<T> &dt = values_of<T>(md, dl[1]);
      LAVO_ASSERT_THROW(dt.size() == 1, "Bad format for time step");
      LAVO_TRACE(2, "Mass matrix assembly for d_on_dt brick");
      weighted_mass<T>(md, mf_u, *mims[0], rg, dl.size() > 2 ? &dl[2] : nullptr, T(1) / dt[0],
                       "Bad format for density", matl[0]);
    }
    // Redone at each call, even with a kept matrix, since copy 1 changes from step to step.
    // Reusing the matrix brings in 1/dt and the density without applying them again.
    set_product(matl[0], copy_one<T>(md, dl[0]), T(1), vecl[0], false);
  }
};

// Second time derivative as (u - u1 - dt v1) / (alpha dt²), weighted by the mass matrix, with u1
// and v1 the copies 1 of the variable and of its velocity. Data are the variable, velocity, dt,
// alpha and an optional density. A change of dt or alpha rescales the kept matrix instead of
// integrating again.
struct basic_d2_on_dt2_brick : public real_and_complex_brick<basic_d2_on_dt2_brick> {
  // The value alpha dt² by which the matrix now in matl[0] was divided. It starts at 0, so the
  // first call has to be one that rebuilds: a rescaling from 0 would give a zero matrix.
  mutable double stored_coeff = 0.0;
  basic_d2_on_dt2_brick() { set_flags("Basic d2/dt2 brick", true, true, true, true, true); }

  static double real_of(double x) { return x; }
  static double real_of(complex_type x) { return x.real(); }

  template <typename T, typename M>
  void terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
             std::vector<M> &matl, std::vector<std::vector<T>> &vecl, size_type region, unsigned version) const {
    LAVO_ASSERT_THROW(matl.size() == 1, "Basic d2/dt2 brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Basic d2/dt2 brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1 && dl.size() >= 4 && dl.size() <= 5,
                      "Wrong number of variables for basic d2/dt2 brick");
    // dt and alpha are left out of this test on purpose of the rescaling below; of the data, only
    // a newer density makes a new integration necessary.
    const bool rebuild = !(version & assembly_data_changed) || (dl.size() > 4 && md.variable_newer_than_brick(dl[4], ib));
    const std::vector<T> &dt = values_of<T>(md, dl[2]);
    LAVO_ASSERT_THROW(dt.size() == 1, "Bad format for time step");
    const std::vector<T> &alpha = values_of<T>(md, dl[3]);
    LAVO_ASSERT_THROW(alpha.size() == 1, "Bad format for parameter alpha");
    const double a = real_of(dt[0] * dt[0] * alpha[0]);
    // Turns M / old into M / new by the factor old / new. With alpha = 0.5, dt going from 0.1 to
    // 0.2 takes a from 0.005 to 0.02, so the matrix is multiplied by 0.25 and goes from 200 M to
    // 50 M.
    if (!rebuild && a != stored_coeff) scale(matl[0], T(stored_coeff / a));
    // Must come after the rescaling, which needs the old value, and is set in the rebuild case
    // too, since the matrix built below is divided by this same a.
    stored_coeff = a;
    if (rebuild) {
      const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
      const mesh_region rg = region_of(mf_u.linked_mesh(), region);
      LAVO_TRACE(2, "Mass matrix assembly for d2_on_dt2 brick");
      weighted_mass<T>(md, mf_u, *mims[0], rg, dl.size() > 4 ? &dl[4] : nullptr, T(1.0 / a),
                       "Bad format for density", matl[0]);
    }
    set_product(matl[0], copy_one<T>(md, dl[0]), T(1), vecl[0], false);
    // Adds dt times the velocity part to the displacement part written just above, so the order of
    // the two calls and the add flags belong together.
    set_product(matl[0], copy_one<T>(md, dl[1]), dt[0], vecl[0], true);
  }
};

// ---------------------------------------------------------------------------------------
// Basic nonlinear brick: f(u) v with f and f' given as formulas

// The value of f (option 1) or f' (option 0) at an integration point, u interpolated from
// the term's copy of the field, the parameter bound under its name.
struct basic_nonlinear_term : public nonlinear_elem_term {
  const mesh_fem &mf;
  // Values on the unreduced dofs, the numbering in which dofs_of_convex is used below. The
  // constructor sizes it before extend_field fills it.
  std::vector<double> U;
  // The parser is given the addresses of these two members and reads them at each evaluation. A
  // copied term would keep a parser bound to the members of the original, so terms are built in
  // place and passed by reference.
  double param, value = 0.0;
  bgeot::base_tensor phi;
  bgeot::multi_index sz{1};
  mu::Parser parser;

  basic_nonlinear_term(const mesh_fem &mf_u, const std::vector<double> &u, const std::string &expr,
                       const std::string &varname, const std::string &paramname, double p)
      : mf(mf_u), U(mf_u.nb_unreduced_dof()), param(p) {
    // The field is copied at construction; later changes to the model's variable are not seen by
    // this term, which is why the brick makes a new one for each assembly.
    mf.extend_field(u, U);
    try {
      parser.SetExpr(expr);
      parser.DefineVar(varname, &value);
      // Without a parameter no name is bound, and a formula that uses one fails as an unknown
      // token. muParser also refuses names that are not valid identifiers, so variable and data
      // names must be usable in a formula.
      if (!paramname.empty()) parser.DefineVar(paramname, &param);
    } catch (mu::Parser::exception_type &e) {
      LAVO_THROW_ERROR(e.GetMsg());
    }
  }
  const bgeot::multi_index &sizes() const override { return sz; }
  // Interpolates u at the integration point as the sum of shape values times dof values, then
  // evaluates the formula. With shape values 0.25 and 0.75 and dof values 4 and 8, value is 7. One
  // shape value per dof assumes a scalar field, which the brick checks.
  void compute(const element_eval_context &ctx, bgeot::base_tensor &t) override {
    ctx.base_value(phi);
    const dof_span dofs = mf.dofs_of_convex(ctx.convex_num());
    value = 0.0;
    for (size_type j = 0; j < dofs.size(); ++j) value += phi[j] * U[dofs[j]];
    try {
      // muParser parses the formula at the first evaluation, so a syntax error usually shows up
      // here and not in the constructor. The details go to cerr because the exception carries just
      // a general message.
      t[0] = parser.Eval();
    } catch (mu::Parser::exception_type &e) {
      std::cerr << "Message  : " << e.GetMsg() << std::endl
                << "Formula  : " << e.GetExpr() << std::endl
                << "Token    : " << e.GetToken() << std::endl
                << "Position : " << e.GetPos() << std::endl
                << "Errc     : " << e.GetCode() << std::endl;
      LAVO_THROW_ERROR("error in the expressions");
    }
  }
};

struct basic_nonlinear_brick : public virtual_brick {
  // Formulas of f and of its derivative, written in the names of the variable and of the datum.
  // The derivative is not computed from f: the two must agree, or the Newton iterations lose their
  // convergence.
  std::string f, dfdu;
  basic_nonlinear_brick(const std::string &f_, const std::string &df) : f(f_), dfdu(df) {
    set_flags("basic nonlinear brick", false, true, false, true, false);
  }
  void asm_real_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &,
                              size_type region, unsigned version) const override {
    LAVO_ASSERT_THROW(mims.size() == 1, "basic nonlinear brick needs a single mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1, "basic nonlinear brick needs a single variable");
    LAVO_ASSERT_THROW(dl.size() <= 1, "wrong number of data for basic nonlinear brick");
    LAVO_ASSERT_THROW(matl.size() == 1, "wrong number of terms for basic nonlinear brick");
    const std::vector<double> &U = md.real_variable(vl[0]);
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    // The interpolation in basic_nonlinear_term pairs one shape value with each dof, which does
    // not hold for a vector field.
    LAVO_ASSERT_THROW(mf_u.get_qdim() == 1, "basic nonlinear brick is only for scalar field, sorry");
    std::string pname;
    double p = 0.0;
    if (!dl.empty()) {
      const std::vector<double> &pv = md.real_variable(dl[0]);
      LAVO_ASSERT_THROW(pv.size() == 1, "the parameter in basic nonlinear brick has to be scalar");
      // The datum's name in the model is also the name under which the formulas refer to it.
      pname = dl[0];
      p = pv[0];
    }
    const mesh_region rg = region_of(mf_u.linked_mesh(), region);
    // The two bits are tested separately, so a residual can be evaluated without building the
    // tangent matrix. Each part has its own term because a parser holds one formula.
    if (version & assembly_matrix) {
      matl[0].clear_columns();
      LAVO_TRACE(2, "basic nonlinear stiffness matrix assembly");
      basic_nonlinear_term term(mf_u, U, dfdu, vl[0], pname, p);
      asm_basic_nonlinear_tangent_with_term(matl[0], *mims[0], mf_u, term, rg);
    }
    if (version & assembly_rhs) {
      basic_nonlinear_term term(mf_u, U, f, vl[0], pname, p);
      asm_basic_nonlinear_rhs_with_term(vecl[0], *mims[0], mf_u, term, rg);
      // The right-hand side of a Newton step is minus the residual. For f = u^3 with derivative
      // 3*u^2 at u = 2, the tangent uses 12 and the right-hand side -8. The sign change covers the
      // whole vector, so it must run once, after the integration.
      for (double &v : vecl[0]) v = -v;
    }
  }
};

// ---------------------------------------------------------------------------------------
// Helmholtz and Fourier-Robin

struct Helmholtz_brick : public real_and_complex_brick<Helmholtz_brick> {
  Helmholtz_brick() { set_flags("Helmholtz", true, true, true, true, true); }

  template <typename T, typename M>
  void terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
             std::vector<M> &matl, std::vector<std::vector<T>> &, size_type region, unsigned) const {
    LAVO_ASSERT_THROW(matl.size() == 1, "Helmholtz brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Helmholtz brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1 && dl.size() == 1, "Wrong number of variables for Helmholtz brick");
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    LAVO_ASSERT_THROW(mf_u.get_qdim() == 1, "Helmholtz brick is only for scalar field, sorry.");
    const mesh_region rg = region_of(mf_u.linked_mesh(), region);
    const std::vector<T> &k = values_of<T>(md, dl[0]);
    const mesh_fem *mf_k = md.mesh_fem_ptr_of_variable(dl[0]);
    LAVO_ASSERT_THROW(component_count(size_type(k.size()), mf_k) == 1, "Bad format Helmholtz brick coefficient");
    LAVO_TRACE(2, "Stiffness matrix assembly for Helmholtz problem");
    matl[0].clear_columns();
    // The squares are taken value by value at the dofs, so a field k is represented by the
    // interpolation of k², not the square of the interpolated k: between dof values 1 and 3,
    // linear interpolation gives 5 at the middle, not 4. Complex values are squared without a
    // conjugate, so 1 + i gives 2i and absorption is kept.
    std::vector<T> k2(k.size());
    for (size_t i = 0; i < k.size(); ++i) k2[i] = k[i] * k[i];
    if (mf_k)
      asm_helmholtz(matl[0], *mims[0], mf_u, *mf_k, k2, rg);
    else
      asm_helmholtz_const(matl[0], *mims[0], mf_u, k2, rg);
  }
};

// Boundary term with a matrix coefficient coupling the components of u. The region decides where
// it acts; nothing here checks that it holds faces.
struct Fourier_Robin_brick : public real_and_complex_brick<Fourier_Robin_brick> {
  Fourier_Robin_brick() { set_flags("Fourier Robin condition", true, true, true, true, true); }

  template <typename T, typename M>
  void terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
             std::vector<M> &matl, std::vector<std::vector<T>> &, size_type region, unsigned) const {
    LAVO_ASSERT_THROW(matl.size() == 1, "Fourier-Robin brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Fourier-Robin brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1 && dl.size() == 1, "Wrong number of variables for Fourier-Robin brick");
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    const mesh_region rg = region_of(mf_u.linked_mesh(), region);
    const std::vector<T> &Q = values_of<T>(md, dl[0]);
    const mesh_fem *mf_q = md.mesh_fem_ptr_of_variable(dl[0]);
    const size_type q = mf_u.get_qdim();
    // The coefficient is a q by q matrix at each point: 1 value for a scalar unknown, 9 for a
    // vector of 3 components. There is no shortcut for a multiple of the identity, which must be
    // given in full.
    LAVO_ASSERT_THROW(component_count(size_type(Q.size()), mf_q) == q * q, "Bad format Fourier-Robin brick coefficient");
    LAVO_TRACE(2, "Fourier-Robin term assembly");
    matl[0].clear_columns();
    if (mf_q)
      asm_qu_term(matl[0], *mims[0], mf_u, *mf_q, Q, rg);
    else
      asm_qu_term_const(matl[0], *mims[0], mf_u, Q, rg);
  }
};

// ---------------------------------------------------------------------------------------
// Private-data bricks: constraint, explicit matrix, explicit right-hand side

struct have_private_data_brick : public virtual_brick {
  mutable rmat rB;
  mutable cmat cB;
  mutable std::vector<double> rL;
  mutable std::vector<complex_type> cL;
  // The pointer argument is a tag whose value is not read: its type selects the real or complex
  // member, so a template can write B(static_cast<M *>(nullptr)).
  rmat &B(rmat *) const { return rB; }
  cmat &B(cmat *) const { return cB; }
  std::vector<double> &L(double *) const { return rL; }
  std::vector<complex_type> &L(complex_type *) const { return cL; }
};

// target = source; a source without rows or columns copies nothing.
template <typename M> void copy_matrix(const M &source, M &target) {
  // Returns with the target untouched, so callers clear it beforehand to get a zero block when no
  // matrix has been set.
  if (!source.nrows() || !source.ncols()) return;
  LAVO_ASSERT_THROW(source.nrows() == target.nrows() && source.ncols() == target.ncols(), "dimensions mismatch");
  for (size_type j = 0; j < source.ncols(); ++j) target.col(j) = source.col(j);
}

// Imposes B u = L, with B and L from the private data. Two variables select the multiplier form,
// where the block is B itself; one variable and a coefficient select the penalized form, with k
// BᵀB and k BᵀL.
struct constraint_brick : public real_and_complex_brick<constraint_brick, have_private_data_brick> {
  explicit constraint_brick(bool penalized) {
    set_flags(penalized ? "Constraint with penalization brick" : "Constraint with multipliers brick", true, true,
              penalized, true, true);
    if (!penalized) set_holds_by_multipliers();
  }
  template <typename T, typename M>
  void terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
             std::vector<M> &matl, std::vector<std::vector<T>> &vecl, size_type, unsigned) const {
    LAVO_ASSERT_THROW(vecl.size() == 1 && matl.size() == 1, "Constraint brick has one and only one term");
    LAVO_ASSERT_THROW(mims.empty(), "Constraint brick need no mesh_im");
    LAVO_ASSERT_THROW((vl.size() == 1 || vl.size() == 2) && dl.size() <= 1 && !(vl.size() == 1 && dl.empty()),
                      "Wrong number of variables for constraint brick");
    const M &Bm = B(static_cast<M *>(nullptr));
    const std::vector<T> &Lv = L(static_cast<T *>(nullptr));
    if (vl.size() == 2) {
      // L must have one value per row of the block even if it is all zeros. A matrix without rows
      // or columns is tolerated and gives a zero block, but a missing L is not, unless the block
      // has no rows.
      LAVO_ASSERT_THROW(Lv.size() == vecl[0].size(), "dimensions mismatch");
      std::copy(Lv.begin(), Lv.end(), vecl[0].begin());
      matl[0].clear_columns();
      copy_matrix(Bm, matl[0]);
      return;
    }
    const std::vector<T> &c = values_of<T>(md, dl[0]);
    LAVO_ASSERT_THROW(c.size() == 1, "Data for coefficient should be a scalar");
    // The modulus drops the sign, or the phase in a complex model, so k is a real number that is
    // not negative and keeps the penalization of a real constraint from working against it.
    const double k = std::abs(c[0]);
    matl[0].clear_columns();
    std::fill(vecl[0].begin(), vecl[0].end(), T(0));
    // With no constraint set, the brick contributes nothing. Both outputs were zeroed just above,
    // and the shape checks below would refuse an empty B.
    if (!Bm.nrows()) return;
    LAVO_ASSERT_THROW(Bm.ncols() == matl[0].ncols() && Lv.size() == Bm.nrows() && vecl[0].size() == Bm.ncols(),
                      "dimensions mismatch");
    M BtB;
    // For B = [1 1], L = [2] and k = 100, the block has 100 in all four places and the right-hand
    // side is (200, 200), which asks for u1 + u2 = 2. The transpose is plain, without a conjugate,
    // for complex matrices too.
    transposed_product(Bm, BtB);
    for (size_type j = 0; j < BtB.ncols(); ++j)
      for (auto it = BtB.col(j).begin(); it != BtB.col(j).end(); ++it)
        matl[0].col(j).write_element(it.index(), T(k) * it.value());
    // Walking B by columns yields BᵀL directly: column j feeds entry j of the right-hand side.
    for (size_type j = 0; j < Bm.ncols(); ++j)
      for (auto it = Bm.col(j).begin(); it != Bm.col(j).end(); ++it) vecl[0][j] += T(k) * it.value() * Lv[it.index()];
  }
};

// Puts a matrix supplied by the caller into the block of one or two variables. Symmetry and
// coercivity are taken as declared; nothing checks them against the entries.
struct explicit_matrix_brick : public real_and_complex_brick<explicit_matrix_brick, have_private_data_brick> {
  explicit_matrix_brick(bool symmetric, bool coercive) {
    set_flags("Explicit matrix brick", true, symmetric, coercive, true, true, true);
  }
  template <typename T, typename M>
  void terms(const model &, size_type, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
             std::vector<M> &matl, std::vector<std::vector<T>> &vecl, size_type, unsigned) const {
    LAVO_ASSERT_THROW(vecl.size() == 1 && matl.size() == 1, "Explicit matrix has one and only one term");
    LAVO_ASSERT_THROW(mims.empty(), "Explicit matrix need no mesh_im");
    LAVO_ASSERT_THROW((vl.size() == 1 || vl.size() == 2) && dl.empty(),
                      "Wrong number of variables for explicit matrix brick");
    // The term holds B alone, whatever it held before.
    matl[0].clear_columns();
    // With no matrix set this copies nothing and the term is zero; a matrix of another shape than
    // the block throws.
    copy_matrix(B(static_cast<M *>(nullptr)), matl[0]);
  }
};

// Adds a vector supplied by the caller to the right-hand side of one variable.
struct explicit_rhs_brick : public real_and_complex_brick<explicit_rhs_brick, have_private_data_brick> {
  explicit_rhs_brick() { set_flags("Explicit rhs brick", true, true, true, true, true, true); }
  template <typename T, typename M>
  void terms(const model &, size_type, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
             std::vector<M> &matl, std::vector<std::vector<T>> &vecl, size_type, unsigned) const {
    LAVO_ASSERT_THROW(vecl.size() == 1 && matl.size() == 1, "Explicit rhs has one and only one term");
    LAVO_ASSERT_THROW(mims.empty(), "Explicit rhs need no mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1 && dl.empty(), "Wrong number of variables for explicit rhs brick");
    const std::vector<T> &Lv = L(static_cast<T *>(nullptr));
    // Unlike an unset explicit matrix, an unset vector is refused for a variable that has dofs,
    // since its length is 0.
    LAVO_ASSERT_THROW(Lv.size() == vecl[0].size(), "dimensions mismatch");
    std::copy(Lv.begin(), Lv.end(), vecl[0].begin());
  }
};

// Finds the private data of a brick for the four setters below. touch_brick runs when the
// reference is requested, not when the data are written through it, so request it again before
// each later change. The reference belongs to the brick and is valid no longer than the brick
// itself.
const have_private_data_brick &private_data_brick(model &md, size_type ib) {
  pbrick p = md.brick_pointer(ib);
  md.touch_brick(ib);
  // The cast refuses an index that belongs to a brick of another kind, whose object has none of
  // these members.
  const have_private_data_brick *b = dynamic_cast<const have_private_data_brick *>(p.get());
  LAVO_ASSERT_THROW(b, "Wrong type of brick");
  return *b;
}

// An empty name stands for a datum that was not given. The optional name goes last, so bricks can
// detect it from dl.size() without shifting the other positions.
varnamelist with_optional(varnamelist l, const std::string &name) {
  if (!name.empty()) l.push_back(name);
  return l;
}

} // namespace

// Stores the coefficient as a new datum under a name obtained from new_name, so several penalized
// conditions on one variable do not share it. The scalar type follows the model, because the
// bricks read the datum with the model's own type. The returned name is the handle for changing
// the value later.
std::string add_penalization_coefficient(model &md, const std::string &varname, double coeff) {
  const std::string coeffname = md.new_name("penalization_on_" + varname);
  if (md.is_complex())
    md.add_initialized_fixed_size_data(coeffname, model_complex_plain_vector{complex_type(coeff, 0.0)});
  else
    md.add_initialized_fixed_size_data(coeffname, model_real_plain_vector{coeff});
  return coeffname;
}

size_type add_isotropic_linearized_elasticity_brick(model &md, const mesh_im &mim, const std::string &varname,
                                                    const std::string &lambda, const std::string &mu,
                                                    size_type region, const std::string &preconstraint) {
  // The data order lambda, mu, preconstraint is the one iso_lin_elasticity_brick reads as dl[0],
  // dl[1] and dl[2].
  return md.add_brick(new iso_lin_elasticity_brick, {varname}, with_optional({lambda, mu}, preconstraint),
                      {term_description(varname, varname, true)}, {&mim}, region);
}

size_type add_linear_incompressibility(model &md, const mesh_im &mim, const std::string &varname,
                                       const std::string &pressure, size_type region, const std::string &dataname) {
  // The pressure gives the rows and varname the columns, while the variable list below has varname
  // first; the brick takes the spaces from that list.
  termlist terms{term_description(pressure, varname, true)};
  if (!dataname.empty()) terms.push_back(term_description(pressure, pressure, true));
  return md.add_brick(new linear_incompressibility_brick, {varname, pressure}, with_optional({}, dataname), terms,
                      {&mim}, region);
}

size_type add_mass_brick(model &md, const mesh_im &mim, const std::string &varname, const std::string &density,
                         size_type region) {
  return md.add_brick(new mass_brick, {varname}, with_optional({}, density),
                      {term_description(varname, varname, true)}, {&mim}, region);
}

size_type add_basic_d_on_dt_brick(model &md, const mesh_im &mim, const std::string &varname, const std::string &dt,
                                  const std::string &density, size_type region) {
  // The variable is listed among its own data so that the brick can read its copy 1 as the
  // previous value.
  return md.add_brick(new basic_d_on_dt_brick, {varname}, with_optional({varname, dt}, density),
                      {term_description(varname, varname, true)}, {&mim}, region);
}

size_type add_basic_d2_on_dt2_brick(model &md, const mesh_im &mim, const std::string &varname,
                                    const std::string &velocity, const std::string &dt, const std::string &alpha,
                                    const std::string &density, size_type region) {
  // Density must stay the fifth datum: the brick takes it from dl[4] when the list has five names.
  return md.add_brick(new basic_d2_on_dt2_brick, {varname},
                      with_optional({varname, velocity, dt, alpha}, density),
                      {term_description(varname, varname, true)}, {&mim}, region);
}

size_type add_Laplacian_brick(model &md, const mesh_im &mim, const std::string &varname, size_type region) {
  // The same brick as for a general coefficient; the empty data list makes it assemble the unit
  // Laplacian.
  return md.add_brick(new generic_elliptic_brick, {varname}, {}, {term_description(varname, varname, true)}, {&mim},
                      region);
}

size_type add_generic_elliptic_brick(model &md, const mesh_im &mim, const std::string &varname,
                                     const std::string &dataname, size_type region) {
  return md.add_brick(new generic_elliptic_brick, {varname}, {dataname}, {term_description(varname, varname, true)},
                      {&mim}, region);
}

size_type add_source_term_brick(model &md, const mesh_im &mim, const std::string &varname,
                                const std::string &dataname, size_type region, const std::string &directdataname) {
  varnamelist data{dataname};
  // The direct vector is the second datum, which source_brick(false) adds without integrating it;
  // source_brick(true) would refuse it.
  if (!directdataname.empty()) data.push_back(directdataname);
  return md.add_brick(new source_brick(false), {varname}, data, {term_description(varname)}, {&mim}, region);
}

size_type add_normal_source_term_brick(model &md, const mesh_im &mim, const std::string &varname,
                                       const std::string &dataname, size_type region) {
  return md.add_brick(new source_brick(true), {varname}, {dataname}, {term_description(varname)}, {&mim}, region);
}


size_type add_basic_nonlinear_brick(model &md, const mesh_im &mim, const std::string &varname, const std::string &f,
                                    const std::string &dfdu, size_type region, const std::string &dataname) {
  // The brick keeps both formulas as text. They are parsed during assembly, so an error in them is
  // not reported by this call.
  return md.add_brick(new basic_nonlinear_brick(f, dfdu), {varname}, with_optional({}, dataname),
                      {term_description(varname, varname, true)}, {&mim}, region);
}


// Evaluates a stress measure of the displacement on mf_vm, Tresca if the flag is set and Von Mises
// otherwise. The coefficients obey the same rules as in the elasticity brick: both scalar, and
// both constant or both on the same space.
void compute_isotropic_linearized_Von_Mises_or_Tresca(const model &md, const std::string &varname,
                                                      const std::string &lambda, const std::string &mu,
                                                      const mesh_fem &mf_vm, std::vector<double> &VM, bool tresca) {
  LAVO_ASSERT_THROW(mf_vm.get_qdim() == 1, "Target dimension of mf_vm should be 1");
  const mesh_fem &mf_u = md.mesh_fem_of_variable(varname);
  const std::vector<double> &l = md.real_variable(lambda), &m = md.real_variable(mu);
  const mesh_fem *mf_l = md.mesh_fem_ptr_of_variable(lambda), *mf_m = md.mesh_fem_ptr_of_variable(mu);
  const size_type sl = component_count(size_type(l.size()), mf_l), sm = component_count(size_type(m.size()), mf_m);
  LAVO_ASSERT_THROW(sl == 1 && sm == sl, "Bad format for Lam\xe9 coefficients");
  LAVO_ASSERT_THROW(mf_l == mf_m, "The two Lam\xe9 coefficients should be described on the same finite element method.");
  if (mf_l) {
    von_mises_or_tresca_of_field(mf_u, mf_vm, md.real_variable(varname), VM, *mf_l, l, *mf_m, m, tresca);
    return;
  }
  // The evaluation routine wants coefficients with a space, so constants are spread over a scalar
  // degree-0 space with the same value at each dof, which represents them exactly.
  const mesh_fem &mf0 = classical_lagrange_mesh_fem(mf_u.linked_mesh(), 0, 1);
  const std::vector<double> lv(mf0.nb_dof(), l[0]), mv(mf0.nb_dof(), m[0]);
  von_mises_or_tresca_of_field(mf_u, mf_vm, md.real_variable(varname), VM, mf0, lv, mf0, mv, tresca);
}

size_type add_Helmholtz_brick(model &md, const mesh_im &mim, const std::string &varname, const std::string &dataname,
                              size_type region) {
  return md.add_brick(new Helmholtz_brick, {varname}, {dataname}, {term_description(varname, varname, true)},
                      {&mim}, region);
}

size_type add_Fourier_Robin_brick(model &md, const mesh_im &mim, const std::string &varname,
                                  const std::string &dataname, size_type region) {
  return md.add_brick(new Fourier_Robin_brick, {varname}, {dataname}, {term_description(varname, varname, true)},
                      {&mim}, region);
}

size_type add_constraint_with_multipliers(model &md, const std::string &varname, const std::string &multname) {
  // The two variables make constraint_brick take its multiplier form. The rows belong to multname,
  // so B needs one row per multiplier dof and one column per dof of varname. No integration method
  // or region is given because B carries everything.
  return md.add_brick(new constraint_brick(false), {varname, multname}, {}, {term_description(multname, varname, true)},
                      {}, size_type(-1));
}

size_type add_constraint_with_penalization(model &md, const std::string &varname, double coeff) {
  model_change_guard guard(md); // no coefficient left behind by a refused brick
  const std::string coeffname = add_penalization_coefficient(md, varname, coeff);
  const size_type ib = md.add_brick(new constraint_brick(true), {varname}, {coeffname},
                                    {term_description(varname, varname, true)}, {}, size_type(-1));
  // Comes after add_brick, so that an exception there leaves the guard uncommitted and the new
  // coefficient is withdrawn with it.
  guard.commit();
  return ib;
}

size_type add_explicit_matrix(model &md, const std::string &varname1, const std::string &varname2, bool symmetric,
                              bool coercive) {
  // The symmetric flag goes both to the brick and to its term, and the two must agree. Rows belong
  // to varname1 and columns to varname2, which fixes the shape expected of the matrix.
  return md.add_brick(new explicit_matrix_brick(symmetric, coercive), {varname1, varname2}, {},
                      {term_description(varname1, varname2, symmetric)}, {}, size_type(-1));
}

size_type add_explicit_rhs(model &md, const std::string &varname) {
  // The vector is supplied afterwards through the rhs setter, with one value per dof of the
  // variable, and must be there before the first assembly.
  return md.add_brick(new explicit_rhs_brick, {varname}, {}, {term_description(varname)}, {}, size_type(-1));
}

// Gives write access to the brick's matrix, which starts without rows or columns, so the caller
// has to size it. A real assembly reads this one and a complex assembly reads the complex one;
// filling the other has no effect on the result.
model_real_sparse_matrix &set_private_data_brick_real_matrix(model &md, size_type ib) {
  return private_data_brick(md, ib).rB;
}
model_complex_sparse_matrix &set_private_data_brick_complex_matrix(model &md, size_type ib) {
  return private_data_brick(md, ib).cB;
}
// The vector starts empty and needs the length of the brick's right-hand side: the number of
// constraint rows for a constraint, the number of dofs for an explicit vector.
model_real_plain_vector &set_private_data_brick_real_rhs(model &md, size_type ib) {
  return private_data_brick(md, ib).rL;
}
model_complex_plain_vector &set_private_data_brick_complex_rhs(model &md, size_type ib) {
  return private_data_brick(md, ib).cL;
}

} // namespace velmor
