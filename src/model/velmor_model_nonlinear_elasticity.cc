// The model bricks of large-deformation elasticity and incompressibility, and the von
// Mises or Tresca stress of a hyperelastic displacement.
#include "model/velmor_model_nonlinear_elasticity.h"

#include <cmath>

#include "core/core_error.h"
#include "lavo/lavo_lu.h"
#include "interpolation/velmor_derivatives.h"
#include "interpolation/velmor_interpolation.h"
#include "mechanics/velmor_plasticity.h"
#include "model/velmor_model_brick_tools.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"

namespace velmor {

namespace {

// The parameter count of a datum: its length, or per dof of its space.
void check_parameter_count(const model &md, const std::string &dataname, const abstract_hyperelastic_law &law) {
  // A constant datum must hold exactly one value per parameter. For a field the count is per dof,
  // so a longer vector still passes.
  const size_type n = brick_detail::component_count(size_type(md.real_variable(dataname).size()),
                                                    md.mesh_fem_ptr_of_variable(dataname));
  // Both too few and too many coefficients are refused, since the law reads its parameters by
  // position.
  if (n != law.param_count) LAVO_THROW_ERROR("Wrong number of coefficients for the nonlinear constitutive elastic law");
}

// The bricks below assemble the residual and hand the model its opposite, the right-hand side that
// goes with the tangent matrix in a Newton step. The sign change covers the whole vector, so
// anything else stored in it would be flipped too.
template <class V> void negate(V &v) {
  for (auto &x : v) x = -x;
}

struct nonlinear_elasticity_brick : public virtual_brick {
  const abstract_hyperelastic_law &law;
  explicit nonlinear_elasticity_brick(const abstract_hyperelastic_law &l) : law(l) {
    set_flags("Nonlinear elasticity brick", false, true, true, true, false);
  }

  // Assembles the tangent at the current displacement, the opposite of the internal forces, or
  // both, as the bits of version ask. The counts are checked first because everything after them
  // indexes element 0 of these lists.
  void asm_real_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &,
                              size_type region, unsigned version) const override {
    LAVO_ASSERT_THROW(mims.size() == 1, "Nonlinear elasticity brick need a single mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1, "Nonlinear elasticity brick need a single variable");
    LAVO_ASSERT_THROW(dl.size() == 1,
                      "Wrong number of data for nonlinear elasticity brick, " << dl.size() << " should be 1 (vector).");
    LAVO_ASSERT_THROW(matl.size() == 1, "Wrong number of terms for nonlinear elasticity brick");
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    const std::vector<scalar_type> &u = md.real_variable(vl[0]);
    const mesh_fem *mf_params = md.mesh_fem_ptr_of_variable(dl[0]);
    const std::vector<scalar_type> &params = md.real_variable(dl[0]);
    const mesh_im &mim = *mims[0];
    // Repeated at each assembly, because the datum belongs to the model and may have been given
    // another length since the brick was added.
    check_parameter_count(md, dl[0], law);
    const mesh_region rg = brick_detail::region_of(mim.linked_mesh(), region);
    // The two bits are tested independently, so one call can build the matrix, the right-hand
    // side, or both from the same u.
    if (version & assembly_matrix) {
      // The tangent depends on u, so the entries from an earlier iterate must go before the new
      // ones are assembled.
      matl[0].clear_columns();
      LAVO_TRACE(2, "Nonlinear elasticity stiffness matrix assembly");
      asm_nonlinear_elasticity_tangent(matl[0], mim, mf_u, u, mf_params, params, law, rg);
    }
    if (version & assembly_rhs) {
      asm_nonlinear_elasticity_rhs(vecl[0], mim, mf_u, u, mf_params, params, law, rg);
      negate(vecl[0]);
    }
  }

  // The energy is integrated over the same region and with the same parameters as the forces, so
  // that it stays consistent with the right-hand side. It relies on the one variable, one datum
  // and one integration method that add_nonlinear_elasticity_brick passes.
  double asm_real_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                                   const mimlist &mims, real_matlist &, real_veclist &, real_veclist &,
                                   size_type region) const override {
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    const std::vector<scalar_type> &u = md.real_variable(vl[0]);
    const mesh_fem *mf_params = md.mesh_fem_ptr_of_variable(dl[0]);
    const std::vector<scalar_type> &params = md.real_variable(dl[0]);
    check_parameter_count(md, dl[0], law);
    return asm_elastic_energy(*mims[0], mf_u, u, mf_params, params, law,
                              brick_detail::region_of(mims[0]->linked_mesh(), region));
  }
};

// Couples the displacement vl[0] with the pressure vl[1] through two terms: term 0 is the
// displacement block, term 1 the displacement-pressure block. The determinant is not linear in u,
// hence a displacement block that depends on the pressure, and both blocks change with the
// iterate.
struct nonlinear_incompressibility_brick : public virtual_brick {
  nonlinear_incompressibility_brick() { set_flags("Nonlinear incompressibility brick", false, true, false, true, false); }

  void asm_real_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &vecl_sym,
                              size_type region, unsigned version) const override {
    LAVO_ASSERT_THROW(matl.size() == 2, "Wrong number of terms for nonlinear incompressibility brick");
    LAVO_ASSERT_THROW(dl.empty(), "Nonlinear incompressibility brick need no data");
    LAVO_ASSERT_THROW(mims.size() == 1, "Nonlinear incompressibility brick need a single mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 2, "Wrong number of variables for nonlinear incompressibility brick");
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]), &mf_p = md.mesh_fem_of_variable(vl[1]);
    const std::vector<scalar_type> &u = md.real_variable(vl[0]), &p = md.real_variable(vl[1]);
    const mesh_im &mim = *mims[0];
    const mesh_region rg = brick_detail::region_of(mim.linked_mesh(), region);
    if (version & assembly_matrix) {
      // Both blocks are emptied together because a single assembly call fills them both.
      matl[0].clear_columns();
      matl[1].clear_columns();
      asm_nonlinear_incomp_tangent(matl[0], matl[1], mim, mf_u, mf_p, u, p, rg);
    }
    if (version & assembly_rhs) {
      // The displacement residual goes to term 0. The pressure residual goes to the symmetric side
      // of term 1, vecl_sym[1], because that term is declared with the displacement first and its
      // transpose supplies the pressure rows.
      asm_nonlinear_incomp_rhs(vecl[0], vecl_sym[1], mim, mf_u, mf_p, u, p, rg);
      // Both residuals change sign together; flipping just one would make the right-hand side
      // inconsistent with the symmetric coupling block.
      negate(vecl[0]);
      negate(vecl_sym[1]);
    }
  }

  // There is no stored energy for a constraint, so the value returned is a penalty on its
  // violation: the squared Euclidean norm of the pressure residual, scaled by 1e20.
  double asm_real_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &,
                                   const mimlist &mims, real_matlist &, real_veclist &, real_veclist &,
                                   size_type region) const override {
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]), &mf_p = md.mesh_fem_of_variable(vl[1]);
    const std::vector<scalar_type> &u = md.real_variable(vl[0]), &p = md.real_variable(vl[1]);
    // RU is needed because the assembly fills both residuals; the sum below uses RP alone.
    std::vector<scalar_type> RU(mf_u.nb_dof()), RP(mf_p.nb_dof());
    asm_nonlinear_incomp_rhs(RU, RP, *mims[0], mf_u, mf_p, u, p,
                             brick_detail::region_of(mims[0]->linked_mesh(), region));
    scalar_type s = 0;
    for (scalar_type r : RP) s += r * r;
    // The value is zero when the weak constraint holds exactly and grows fast otherwise. With RP =
    // (1e-10, 2e-10), s is 5e-20 and the result is 5.
    return 1e20 * s;
  }
};

} // namespace

size_type add_nonlinear_elasticity_brick(model &md, const mesh_im &mim, const std::string &varname,
                                         const abstract_hyperelastic_law &law, const std::string &dataname,
                                         size_type region) {
  // One variable, one datum, one term and one integration method: exactly the counts that
  // asm_real_tangent_terms asserts.
  return md.add_brick(new nonlinear_elasticity_brick(law), {varname}, {dataname},
                      {term_description(varname, varname, true)}, {&mim}, region);
}

size_type add_nonlinear_incompressibility_brick(model &md, const mesh_im &mim, const std::string &varname,
                                                const std::string &multname, size_type region) {
  // The order is part of the contract with the brick: varname becomes vl[0] and multname vl[1],
  // and the two term descriptions become matl[0] and matl[1]. Swapping either pair would send
  // blocks to the wrong place.
  return md.add_brick(new nonlinear_incompressibility_brick, {varname, multname}, {},
                      {term_description(varname, varname, true), term_description(varname, multname, true)}, {&mim},
                      region);
}

// At each dof of mf_vm, builds F = I + grad u, the Green-Lagrange strain E = (F'F - I)/2, the
// law's stress S, then the Cauchy stress F S F' / J, and reduces that to one number. VM must
// already have one entry per dof; it is not resized here.
void compute_Von_Mises_or_Tresca(const model &md, const std::string &varname, const abstract_hyperelastic_law &law,
                                 const std::string &dataname, const mesh_fem &mf_vm, std::vector<scalar_type> &VM,
                                 bool tresca) {
  LAVO_ASSERT_THROW(VM.size() == mf_vm.nb_dof(), "The vector has not the good size");
  const mesh_fem &mf_u = md.mesh_fem_of_variable(varname);
  const std::vector<scalar_type> &u = md.real_variable(varname);
  const mesh_fem *mf_params = md.mesh_fem_ptr_of_variable(dataname);
  const std::vector<scalar_type> &params = md.real_variable(dataname);
  check_parameter_count(md, dataname, law);
  // The gradient blocks below hold one scalar target dof each, and F must be square (or a
  // surface in space, completed by its normal) for the Cauchy stress.
  LAVO_ASSERT_THROW(mf_vm.get_qdim() == 1, "Target dimension of mf_vm should be 1");
  const size_type N = mf_u.linked_mesh().dim(), Q = mf_u.get_qdim(), P = law.param_count;
  LAVO_ASSERT_THROW(Q == N || (Q == 3 && N == 2),
                    "Von Mises or Tresca: the displacement should have the mesh's dimension, or 3 on a 2-D mesh");
  const size_type nd = mf_vm.nb_dof();
  // Holds P parameter values per dof of mf_vm when the datum is a field. For a constant datum it
  // stays empty and params is read directly in the loop.
  std::vector<scalar_type> PV;
  if (mf_params) {
    PV.resize(std::size_t(nd) * P);
    interpolate_with_size_check(*mf_params, mf_vm, params, PV);
  }
  // Stored dof by dof, then by displacement component, then by derivative. With Q = 3 and N = 2,
  // component 2, derivative 1 at dof 4 is entry 4*6 + 2*2 + 1 = 29.
  std::vector<scalar_type> GRAD(std::size_t(nd) * Q * N);
  field_gradient(mf_u, mf_vm, u, GRAD);
  base_matrix F(Q, N), E(N, N), S(N, N), A(Q, N), B(Q, Q), F3(Q, Q), Bdev(Q, Q);
  law_parameters p(P);
  for (size_type d = 0; d < nd; ++d) {
    // For a surface in space F is 3 x 2, and its third row is the plain gradient, since the
    // identity part has ones at (0,0) and (1,1) only.
    for (size_type q = 0; q < Q; ++q)
      for (size_type j = 0; j < N; ++j) F(q, j) = GRAD[std::size_t(d) * Q * N + q * N + j] + (q == j ? 1.0 : 0.0);
    for (size_type i = 0; i < N; ++i)
      for (size_type j = 0; j < N; ++j) {
        // The sum is entry (i, j) of F'F, which is N x N even when F is not square. A
        // one-dimensional stretch with F = 1.1 gives 1.21 and E = 0.105.
        scalar_type c = 0;
        for (size_type k = 0; k < Q; ++k) c += F(k, i) * F(k, j);
        E(i, j) = 0.5 * (c - (i == j ? 1.0 : 0.0));
      }
    for (size_type k = 0; k < P; ++k) p[k] = mf_params ? PV[std::size_t(d) * P + k] : params[k];
    law.sigma(E, S, p);
    // First half of the product F S F': A = F S is Q x N.
    for (size_type i = 0; i < Q; ++i)
      for (size_type k = 0; k < N; ++k) {
        scalar_type c = 0;
        for (size_type l = 0; l < N; ++l) c += F(i, l) * S(l, k);
        A(i, k) = c;
      }
    // Second half: B = A F' is Q x Q, so a surface stress comes out in the coordinates of the
    // space.
    for (size_type i = 0; i < Q; ++i)
      for (size_type j = 0; j < Q; ++j) {
        scalar_type c = 0;
        for (size_type k = 0; k < N; ++k) c += A(i, k) * F(j, k);
        B(i, j) = c;
      }
    for (size_type i = 0; i < Q; ++i)
      for (size_type j = 0; j < N; ++j) F3(i, j) = F(i, j);
    // The cross product of the two columns of F is normal to the deformed surface, and its length
    // L is the area ratio. With the unit normal as third column the determinant equals L, so no
    // change of thickness is counted. Columns (2,0,0) and (0,3,0) give n = (0,0,6), L = 6 and J =
    // 6. The two columns must be independent, or L is zero.
    if (Q == 3 && N == 2) {
      const scalar_type n[3] = {F(1, 0) * F(2, 1) - F(2, 0) * F(1, 1), F(2, 0) * F(0, 1) - F(0, 0) * F(2, 1),
                                F(0, 0) * F(1, 1) - F(1, 0) * F(0, 1)};
      const scalar_type L = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (size_type i = 0; i < 3; ++i) F3(i, 2) = n[i] / L;
    }
    const scalar_type J = lavo::dense_determinant(F3);
    // Dividing by J turns F S F' into force per deformed area. In one dimension, F = 1.1 and S =
    // 10 give 12.1 / 1.1 = 11.
    for (size_type i = 0; i < Q; ++i)
      for (size_type j = 0; j < Q; ++j) B(i, j) /= J;
    VM[d] = von_mises_or_tresca(B, tresca);
  }
}

} // namespace velmor
