// Bodies of the mechanics assembly procedures: the plate procedures
// (velmor_linearized_plates.h) and the nonlinear procedures on a given term of
// large-deformation elasticity, incompressibility (velmor_nonlinear_elasticity.h) and
// plasticity (velmor_plasticity.h). Included only by the files that instantiate them.
#ifndef VELMOR_MECHANICS_PROCEDURES_H
#define VELMOR_MECHANICS_PROCEDURES_H

#include "procedures/velmor_assembling_impl.h"
#include "mechanics/velmor_linearized_plates.h"
#include "mechanics/velmor_nonlinear_elasticity.h"
#include "mechanics/velmor_plasticity.h"

namespace velmor {

// ------------------------------------------------------------------------- plates

template <class MAT> void target_add(transposed_target<MAT> &t, size_type i, size_type j, double x) {
  asm_detail::target_add(*t.m, j, i, x);
}

template <class VEC>
void asm_normal_cross_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_theta, const mesh_region &region) {
  asm_detail::program(asm_text::normal_cross).on(mim, {&mf_theta}).vector(V).run(region);
}

template <class MAT>
void asm_plate_coupling_grad(MAT &M, const mesh_im &mim, const mesh_fem &mf_u3, const mesh_fem &mf_theta,
                             const mesh_region &region) {
  asm_check::plate_spaces(mf_u3, mf_theta);
  asm_detail::matrix_without_data(M, asm_text::plate_coupling_grad, mim, {&mf_u3, &mf_theta}, region);
}

template <class MAT>
void asm_plate_coupling_rot(MAT &M, const mesh_im &mim, const mesh_fem &mf_u3, const mesh_fem &mf_theta,
                            const mesh_region &region) {
  asm_check::plate_spaces(mf_u3, mf_theta);
  asm_detail::matrix_without_data(M, asm_text::plate_coupling_rot, mim, {&mf_u3, &mf_theta}, region);
}

template <class MAT, class VECT>
void asm_mixed_plate_terms_plain(MAT &K11, MAT &K12, MAT &K21, MAT &K22, const mesh_im &mim, const mesh_fem &mf_u3,
                                 const mesh_fem &mf_theta, const mesh_fem &mf_data, const VECT &mu,
                                 const mesh_region &region) {
  asm_check::plate_data_qdim_one(mf_data);
  asm_check::plate_spaces(mf_u3, mf_theta);
  transposed_target<MAT> k21{&K21};
  asm_detail::program(asm_text::mixed_plate_plain).on(mim, {&mf_u3, &mf_theta, &mf_data}).data(mu).matrix(K11)
      .matrix(K12).matrix(k21).matrix(K22).run(region);
}

template <class MAT> void target_add(block_target<MAT> &t, size_type i, size_type j, double x) {
  if (t.transposed)
    asm_detail::target_add(*t.m, t.r0 + j, t.c0 + i, x);
  else
    asm_detail::target_add(*t.m, t.r0 + i, t.c0 + j, x);
}

template <class MAT, class VECT>
void asm_mixed_plate_terms_with_projection(MAT &K11, MAT &K12, MAT &K21, MAT &K22, const mesh_im &mim,
                                           const mesh_fem &mf_u3, const mesh_fem &mf_theta, const mesh_fem &mf_data,
                                           const VECT &mu, const nonlinear_elem_term &projection,
                                           const mesh_region &region) {
  asm_check::plate_data_qdim_one(mf_data);
  asm_check::plate_spaces(mf_u3, mf_theta);
  transposed_target<MAT> k21{&K21};
  asm_detail::program(asm_text::mixed_plate_projected).on(mim, {&mf_u3, &mf_theta, &mf_data}).data(mu)
      .term(projection).matrix(K11).matrix(K12).matrix(k21).matrix(K22).run(region);
}

template <class MAT, class VECT>
void asm_mixed_plate_terms_plain(MAT &RM, const mesh_im &mim, const mesh_fem &mf_u3, const mesh_fem &mf_theta,
                                 const mesh_fem &mf_data, const VECT &mu, const mesh_region &region) {
  const size_type a = mf_u3.nb_dof(), b = mf_theta.nb_dof();
  asm_check::sub_matrix_fits(RM.nrows(), RM.ncols(), a + b, a + b);
  block_target<MAT> k11{&RM, 0, 0, false}, k12{&RM, 0, a, false}, k22{&RM, a, a, false};
  // The (u3, theta) contribution of M$3 lands transposed in the block (theta, u3).
  block_target<MAT> k21{&RM, a, 0, true};
  asm_check::plate_data_qdim_one(mf_data);
  asm_check::plate_spaces(mf_u3, mf_theta);
  asm_detail::program(asm_text::mixed_plate_plain).on(mim, {&mf_u3, &mf_theta, &mf_data}).data(mu).matrix(k11)
      .matrix(k12).matrix(k21).matrix(k22).run(region);
}

// ------------------------------------------------------------ nonlinear procedures

template <class MAT>
void asm_nonlinear_elasticity_tangent_with_term(MAT &K, const mesh_im &mim, const mesh_fem &mf,
                                                const mesh_fem *mf_data, const nonlinear_elem_term &term,
                                                const mesh_region &region) {
  asm_check::nonlinear_elasticity_qdim(mf, false);
  asm_detail::program p(mf_data ? asm_text::nonlinear_elasticity_tangent_data : asm_text::nonlinear_elasticity_tangent);
  p.ga.add_mesh_im(mim);
  p.ga.add_mesh_fem(mf);
  if (mf_data) p.ga.add_mesh_fem(*mf_data);
  p.ga.add_nonlinear_term(term);
  p.matrix(K);
  p.ga.assemble(region);
}

template <class VEC>
void asm_nonlinear_elasticity_rhs_with_term(VEC &R, const mesh_im &mim, const mesh_fem &mf, const mesh_fem *mf_data,
                                            const nonlinear_elem_term &term, const mesh_region &region) {
  asm_check::nonlinear_elasticity_qdim(mf, false);
  asm_detail::program p(mf_data ? asm_text::nonlinear_elasticity_rhs_data : asm_text::nonlinear_elasticity_rhs);
  p.ga.add_mesh_im(mim);
  p.ga.add_mesh_fem(mf);
  if (mf_data) p.ga.add_mesh_fem(*mf_data);
  p.ga.add_nonlinear_term(term);
  p.vector(R);
  p.ga.assemble(region);
}

template <class MAT, class VECT>
void asm_nonlinear_incomp_tangent_with_terms(MAT &K, MAT &B, const mesh_im &mim, const mesh_fem &mf_u,
                                             const mesh_fem &mf_p, const VECT &P, const nonlinear_elem_term &t0,
                                             const nonlinear_elem_term &t2, const mesh_region &region) {
  asm_check::nonlinear_elasticity_qdim(mf_u, true);
  asm_detail::program(asm_text::nonlinear_incomp_tangent).on(mim, {&mf_u, &mf_p}).term(t0).term(t2).matrix(K)
      .matrix(B).data(P).run(region);
}

template <class VEC, class VECT>
void asm_nonlinear_incomp_rhs_with_terms(VEC &RU, VEC &RP, const mesh_im &mim, const mesh_fem &mf_u,
                                         const mesh_fem &mf_p, const VECT &P, const nonlinear_elem_term &t0,
                                         const nonlinear_elem_term &t1, const mesh_region &region) {
  asm_check::nonlinear_elasticity_qdim(mf_u, true);
  asm_detail::program(asm_text::nonlinear_incomp_rhs).on(mim, {&mf_u, &mf_p}).term(t0).term(t1).vector(RU).vector(RP)
      .data(P).run(region);
}

template <class MAT>
void asm_basic_nonlinear_tangent_with_term(MAT &K, const mesh_im &mim, const mesh_fem &mf,
                                           const nonlinear_elem_term &term, const mesh_region &region) {
  asm_detail::program(asm_text::basic_nonlinear_tangent).on(mim, {&mf}).term(term).matrix(K).run(region);
}

template <class VEC>
void asm_basic_nonlinear_rhs_with_term(VEC &V, const mesh_im &mim, const mesh_fem &mf, const nonlinear_elem_term &term,
                                       const mesh_region &region) {
  asm_detail::program(asm_text::basic_nonlinear_rhs).on(mim, {&mf}).term(term).vector(V).run(region);
}

template <class MAT, class VECT>
void asm_elastoplasticity_tangent(MAT &K, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                                  const VECT &lambda, const VECT &mu, const nonlinear_elem_term &term,
                                  const mesh_region &region) {
  asm_check::plasticity_qdim(mf_u);
  asm_detail::program(asm_text::elastoplasticity_tangent).on(mim, {&mf_u, &mf_data}).data(lambda).data(mu).term(term)
      .matrix(K).run(region);
}

} // namespace velmor

// Explicit instances of the procedures for one set of storages (used inside namespace
// velmor by the instantiating files).
#define VM_ASM_PLATE_PROCEDURES(MAT, VEC, DATA)                                                                      \
  template void asm_normal_cross_term(VEC &, const mesh_im &, const mesh_fem &, const mesh_region &);                \
  template void asm_plate_coupling_grad(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &,                  \
                                        const mesh_region &);                                                        \
  template void asm_plate_coupling_rot(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &,                   \
                                       const mesh_region &);                                                         \
  template void asm_mixed_plate_terms_plain(MAT &, MAT &, MAT &, MAT &, const mesh_im &, const mesh_fem &,           \
                                            const mesh_fem &, const mesh_fem &, const DATA &, const mesh_region &);  \
  template void asm_mixed_plate_terms_plain(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &,              \
                                            const mesh_fem &, const DATA &, const mesh_region &);                    \
  template void asm_mixed_plate_terms_with_projection(MAT &, MAT &, MAT &, MAT &, const mesh_im &, const mesh_fem &, \
                                                      const mesh_fem &, const mesh_fem &, const DATA &,              \
                                                      const nonlinear_elem_term &, const mesh_region &);

#define VM_ASM_MECHANICS_PROCEDURES(MAT, VEC, DATA)                                                                  \
  template void asm_nonlinear_elasticity_tangent_with_term(MAT &, const mesh_im &, const mesh_fem &,                 \
                                                           const mesh_fem *, const nonlinear_elem_term &,            \
                                                           const mesh_region &);                                     \
  template void asm_nonlinear_elasticity_rhs_with_term(VEC &, const mesh_im &, const mesh_fem &, const mesh_fem *,   \
                                                       const nonlinear_elem_term &, const mesh_region &);            \
  template void asm_nonlinear_incomp_tangent_with_terms(MAT &, MAT &, const mesh_im &, const mesh_fem &,             \
                                                        const mesh_fem &, const DATA &, const nonlinear_elem_term &, \
                                                        const nonlinear_elem_term &, const mesh_region &);           \
  template void asm_nonlinear_incomp_rhs_with_terms(VEC &, VEC &, const mesh_im &, const mesh_fem &,                 \
                                                    const mesh_fem &, const DATA &, const nonlinear_elem_term &,     \
                                                    const nonlinear_elem_term &, const mesh_region &);               \
  template void asm_basic_nonlinear_tangent_with_term(MAT &, const mesh_im &, const mesh_fem &,                      \
                                                      const nonlinear_elem_term &, const mesh_region &);             \
  template void asm_basic_nonlinear_rhs_with_term(VEC &, const mesh_im &, const mesh_fem &,                          \
                                                  const nonlinear_elem_term &, const mesh_region &);                 \
  template void asm_elastoplasticity_tangent(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &,             \
                                             const DATA &, const DATA &, const nonlinear_elem_term &,                \
                                             const mesh_region &);

#endif
