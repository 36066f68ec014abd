// Bodies of the mechanics assembly procedures: the plate procedures
// (velmor_linearized_plates.h) and the nonlinear procedures on a given term of
// large-deformation elasticity, incompressibility (velmor_nonlinear_elasticity.h) and
// plasticity (velmor_plasticity.h). Included only by the files that instantiate them.
#ifndef VELMOR_MECHANICS_PROCEDURES_H
#define VELMOR_MECHANICS_PROCEDURES_H

#include "lavo/lavo_sub_index.h"
#include "lavo/lavo_views.h"
#include "procedures/velmor_assembling_impl.h"
#include "mechanics/velmor_linearized_plates.h"
#include "mechanics/velmor_nonlinear_elasticity.h"
#include "mechanics/velmor_plasticity.h"

namespace velmor {

// ------------------------------------------------------------------------- plates

template <class MAT> void target_add(transposed_target<MAT> &t, size_type i, size_type j, double x) {
  // An entry meant for (i, j) is stored at (j, i) of the wrapped matrix, so an assembly that
  // produces a block in (row space, column space) order can fill its transpose without a
  // temporary. For example, i = 2 and j = 5 adds x at row 5, column 2.
  asm_detail::target_add(*t.m, j, i, x);
}

// Unlike the coupling forms below, this one takes a single mesh_fem and runs no check on the
// spaces first. The result goes to a vector, which is registered before run like the other
// targets.
template <class VEC>
void asm_normal_cross_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_theta, const mesh_region &region) {
  asm_detail::program(asm_text::normal_cross).on(mim, {&mf_theta}).vector(V).run(region);
}

// The two coupling forms differ in their program text alone. Both list mf_u3 before mf_theta, and
// the text addresses the spaces by that position, so the two arguments must not be swapped.
template <class MAT>
void asm_plate_coupling_grad(MAT &M, const mesh_im &mim, const mesh_fem &mf_u3, const mesh_fem &mf_theta,
                             const mesh_region &region) {
  // The pair of spaces is checked before a program exists, so a rejected pair leaves M untouched.
  asm_check::plate_spaces(mf_u3, mf_theta);
  asm_detail::matrix_without_data(M, asm_text::plate_coupling_grad, mim, {&mf_u3, &mf_theta}, region);
}

template <class MAT>
void asm_plate_coupling_curl(MAT &M, const mesh_im &mim, const mesh_fem &mf_u3, const mesh_fem &mf_theta,
                             const mesh_region &region) {
  asm_check::plate_spaces(mf_u3, mf_theta);
  asm_detail::matrix_without_data(M, asm_text::plate_coupling_curl, mim, {&mf_u3, &mf_theta}, region);
}

// Shared body of the plain and projected four-block forms. The text and the projection pointer
// must agree: the callers pass null with the plain text and a term with the projected one. The
// blocks may be whole matrices or views of one matrix, provided that the four have the same type.
template <class MAT, class VECT>
void asm_mixed_plate_blocks(const char *text, MAT &K11, MAT &K12, MAT &K21, MAT &K22, const mesh_im &mim,
                            const mesh_fem &mf_u3, const mesh_fem &mf_theta, const mesh_fem &mf_data, const VECT &mu,
                            const nonlinear_elem_term *projection, const mesh_region &region) {
  asm_check::plate_data_qdim_one(mf_data);
  asm_check::plate_spaces(mf_u3, mf_theta);
  // The wrapper holds a pointer to K21 and lives on this stack frame, which is enough because run
  // finishes before the function returns. A contribution computed at (u3 dof, theta dof) thereby
  // lands at (theta dof, u3 dof).
  transposed_target<MAT> k21{&K21};
  asm_detail::program p(text);
  p.on(mim, {&mf_u3, &mf_theta, &mf_data}).data(mu);
  // The term is registered only when there is one, since the plain text is used without any
  // nonlinear term.
  if (projection) p.term(*projection);
  // The order of the four calls fixes which output of the text each block receives. The transposed
  // wrapper has to stay in third place, because that is the output computed as (u3, theta) but
  // stored as (theta, u3).
  p.matrix(K11).matrix(K12).matrix(k21).matrix(K22).run(region);
}

// Passes a null projection together with the matching text. This overload has four matrix
// arguments, and the single-matrix overload further down ends up here with views.
template <class MAT, class VECT>
void asm_mixed_plate_terms_plain(MAT &K11, MAT &K12, MAT &K21, MAT &K22, const mesh_im &mim, const mesh_fem &mf_u3,
                                 const mesh_fem &mf_theta, const mesh_fem &mf_data, const VECT &mu,
                                 const mesh_region &region) {
  asm_mixed_plate_blocks(asm_text::mixed_plate_plain, K11, K12, K21, K22, mim, mf_u3, mf_theta, mf_data, mu, nullptr,
                         region);
}

// Takes the address of the caller's term, which therefore has to stay alive until the call
// returns. Nothing keeps it afterwards.
template <class MAT, class VECT>
void asm_mixed_plate_terms_with_projection(MAT &K11, MAT &K12, MAT &K21, MAT &K22, const mesh_im &mim,
                                           const mesh_fem &mf_u3, const mesh_fem &mf_theta, const mesh_fem &mf_data,
                                           const VECT &mu, const nonlinear_elem_term &projection,
                                           const mesh_region &region) {
  asm_mixed_plate_blocks(asm_text::mixed_plate_projected, K11, K12, K21, K22, mim, mf_u3, mf_theta, mf_data, mu,
                         &projection, region);
}

/// Calls f with the four blocks of RM that the single-matrix forms fill: (u3, u3),
/// (u3, theta), (theta, u3) and (theta, theta), as views of RM. The four-block forms
/// write the (u3, theta) contribution of M$3 transposed into the (theta, u3) view.
template <class MAT, class F>
void on_mixed_plate_blocks(MAT &RM, const mesh_fem &mf_u3, const mesh_fem &mf_theta, F &&f) {
  // The u3 dofs come first in RM and the theta dofs start at offset a. With 10 dofs for u3 and 20
  // for theta, the size check is made for a 30 by 30 system and the theta block starts at row and
  // column 10.
  const size_type a = mf_u3.nb_dof(), b = mf_theta.nb_dof();
  // Checked here so that the error names the plate procedures.
  asm_check::sub_matrix_fits(RM.nrows(), RM.ncols(), a + b, a + b);
  const lavo::sub_interval I1(0, a), I2(a, a + b);
  auto K11 = lavo::sub_matrix(RM, I1, I1), K12 = lavo::sub_matrix(RM, I1, I2);
  auto K21 = lavo::sub_matrix(RM, I2, I1), K22 = lavo::sub_matrix(RM, I2, I2);
  // The views are named locals because f takes them by non-const reference, which a temporary
  // could not bind to. They are valid during this call, so f must not keep them.
  f(K11, K12, K21, K22);
}

template <class MAT, class VECT>
void asm_mixed_plate_terms_plain(MAT &RM, const mesh_im &mim, const mesh_fem &mf_u3, const mesh_fem &mf_theta,
                                 const mesh_fem &mf_data, const VECT &mu, const mesh_region &region) {
  // The lambda is generic because the blocks arrive as view types and not as MAT. With four block
  // arguments, overload resolution picks the four-block form, so the call does not come back to
  // this function.
  on_mixed_plate_blocks(RM, mf_u3, mf_theta, [&](auto &K11, auto &K12, auto &K21, auto &K22) {
    asm_mixed_plate_terms_plain(K11, K12, K21, K22, mim, mf_u3, mf_theta, mf_data, mu, region);
  });
}

template <class MAT, class VECT>
void asm_mixed_plate_terms_with_projection(MAT &RM, const mesh_im &mim, const mesh_fem &mf_u3,
                                           const mesh_fem &mf_theta, const mesh_fem &mf_data, const VECT &mu,
                                           const nonlinear_elem_term &projection, const mesh_region &region) {
  // The projection is captured by reference and used before on_mixed_plate_blocks returns, so the
  // term is neither copied nor kept.
  on_mixed_plate_blocks(RM, mf_u3, mf_theta, [&](auto &K11, auto &K12, auto &K21, auto &K22) {
    asm_mixed_plate_terms_with_projection(K11, K12, K21, K22, mim, mf_u3, mf_theta, mf_data, mu, projection, region);
  });
}

// ------------------------------------------------------------ nonlinear procedures

template <class MAT>
void asm_nonlinear_elasticity_tangent_with_term(MAT &K, const mesh_im &mim, const mesh_fem &mf,
                                                const mesh_fem *mf_data, const nonlinear_elem_term &term,
                                                const mesh_region &region) {
  // Passing false accepts a field with more components than the mesh has dimensions, for example 3
  // components on a 2D mesh. Passing true, as the incompressible forms do, asks for equality.
  asm_check::nonlinear_elasticity_qdim(mf, false);
  // The text and the list of mesh_fems depend on the same test of mf_data. If one is changed
  // without the other, the text refers to a space that is not registered, or a registered one goes
  // unused.
  asm_detail::program p(mf_data ? asm_text::nonlinear_elasticity_tangent_data : asm_text::nonlinear_elasticity_tangent);
  p.ga.add_mesh_im(mim);
  p.ga.add_mesh_fem(mf);
  // Added after mf, so that the displacement space stays first and the parameter space second in
  // the numbering the text uses.
  if (mf_data) p.ga.add_mesh_fem(*mf_data);
  p.ga.add_nonlinear_term(term);
  p.matrix(K);
  p.run(region);
}

// Mirrors the tangent procedure with a vector target. The term has to be of the matching kind:
// here it yields a Q by N stress, whereas the tangent needs the four-index tensor. Nothing in this
// function compares the two.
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
  p.run(region);
}

// The two terms are registered as t0 then t2 and the two matrices as K then B, and the text refers
// to them by that order. The law-free caller in velmor_nonlinear_elasticity.cc builds them with
// kinds 0 and 2. P enters as data.
template <class MAT, class VECT>
void asm_nonlinear_incomp_tangent_with_terms(MAT &K, MAT &B, const mesh_im &mim, const mesh_fem &mf_u,
                                             const mesh_fem &mf_p, const VECT &P, const nonlinear_elem_term &t0,
                                             const nonlinear_elem_term &t2, const mesh_region &region) {
  asm_check::nonlinear_elasticity_qdim(mf_u, true);
  asm_detail::program(asm_text::nonlinear_incomp_tangent).on(mim, {&mf_u, &mf_p}).term(t0).term(t2).matrix(K)
      .matrix(B).data(P).run(region);
}

// Here the second term is of kind 1, a single value 1 - J, where the tangent uses the matrix of
// kind 2. The two residuals are registered as RU then RP, so swapping them would exchange the
// displacement and pressure parts.
template <class VEC, class VECT>
void asm_nonlinear_incomp_rhs_with_terms(VEC &RU, VEC &RP, const mesh_im &mim, const mesh_fem &mf_u,
                                         const mesh_fem &mf_p, const VECT &P, const nonlinear_elem_term &t0,
                                         const nonlinear_elem_term &t1, const mesh_region &region) {
  asm_check::nonlinear_elasticity_qdim(mf_u, true);
  asm_detail::program(asm_text::nonlinear_incomp_rhs).on(mim, {&mf_u, &mf_p}).term(t0).term(t1).vector(RU).vector(RP)
      .data(P).run(region);
}

// No check on the number of components is made here, so a term that restricts it must do so
// itself. The same mesh_fem serves the rows and the columns of K, which makes K square.
template <class MAT>
void asm_basic_nonlinear_tangent_with_term(MAT &K, const mesh_im &mim, const mesh_fem &mf,
                                           const nonlinear_elem_term &term, const mesh_region &region) {
  asm_detail::program(asm_text::basic_nonlinear_tangent).on(mim, {&mf}).term(term).matrix(K).run(region);
}

// Companion of the tangent above: the same space and one term, but a vector target. The caller
// must supply a term whose tensor has the shape that the right-hand side text contracts.
template <class VEC>
void asm_basic_nonlinear_rhs_with_term(VEC &V, const mesh_im &mim, const mesh_fem &mf, const nonlinear_elem_term &term,
                                       const mesh_region &region) {
  asm_detail::program(asm_text::basic_nonlinear_rhs).on(mim, {&mf}).term(term).vector(V).run(region);
}

// The data vectors are registered as lambda then mu. Both have the same type, so exchanging them
// would compile and silently swap the coefficients.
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
  template void asm_plate_coupling_curl(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &,                  \
                                        const mesh_region &);                                                        \
  template void asm_mixed_plate_terms_plain(MAT &, MAT &, MAT &, MAT &, const mesh_im &, const mesh_fem &,           \
                                            const mesh_fem &, const mesh_fem &, const DATA &, const mesh_region &);  \
  template void asm_mixed_plate_terms_plain(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &,              \
                                            const mesh_fem &, const DATA &, const mesh_region &);                    \
  template void asm_mixed_plate_terms_with_projection(MAT &, MAT &, MAT &, MAT &, const mesh_im &, const mesh_fem &, \
                                                      const mesh_fem &, const mesh_fem &, const DATA &,              \
                                                      const nonlinear_elem_term &, const mesh_region &);             \
  template void asm_mixed_plate_terms_with_projection(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &,    \
                                                      const mesh_fem &, const DATA &, const nonlinear_elem_term &,   \
                                                      const mesh_region &);

// The bodies are templates seen only by the files that include this header, so other callers link
// against the instances made here. Each signature must match its definition above, and a changed
// parameter list has to be changed in both places. MAT, VEC and DATA must be visible type names
// where the macro is expanded.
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
