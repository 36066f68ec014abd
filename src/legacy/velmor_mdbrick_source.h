// Source-term bricks: stacked on a chain, on one of its spaces (entry num_fem) and a region
// (-1: the whole mesh). The four source-like bricks subtract a kept vector F from the
// residual block of that space: "source_term", "normal_source_term" (contracted with the
// outward normal), the normal-derivative "source_term", and the Kirchhoff-Love "M" and
// "divM" (real only). The QU term adds a boundary matrix K of the field "Q" (q x q per dof)
// to the tangent matrix and K U to the residual.
#ifndef VELMOR_MDBRICK_SOURCE_H
#define VELMOR_MDBRICK_SOURCE_H

#include "legacy/velmor_model_state.h"
#include "legacy/velmor_modeling.h"

namespace velmor {

/// The part shared by the four source-like bricks.
template <typename MODEL_STATE> class mdbrick_source_common : public mdbrick_abstract<MODEL_STATE> {
public:
  using value_type = typename MODEL_STATE::value_type;
  using VECTOR = std::vector<value_type>;
  /// F, reassembled first when the context or a parameter changed. F is marked current
  /// only once its assembly succeeded.
  const VECTOR &get_F();
  size_type get_boundary() const { return boundary; }

protected:
  mdbrick_source_common(mdbrick_abstract<MODEL_STATE> &problem, size_type boundary, size_type num_fem,
                        size_type boundary_kind);
  void proper_update() override;
  void do_compute_tangent_matrix(MODEL_STATE &, size_type, size_type) override {}
  void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) override;
  /// Checks the parameters and adds the brick's vector into F (nbd zeros on entry).
  virtual void assemble_F(const mesh_im &mim, const mesh_fem &mf_u, const mesh_region &region) = 0;
  const mesh_fem &mf_u() const { return this->get_chain_mesh_fem(num_fem); }

  VECTOR F;
  bool F_uptodate = false;
  size_type boundary, num_fem, i1 = 0, nbd = 0;
};

/// Volume or boundary source term "source_term", of shape (q).
template <typename MODEL_STATE> class mdbrick_source_term : public mdbrick_source_common<MODEL_STATE> {
public:
  using typename mdbrick_source_common<MODEL_STATE>::VECTOR;
  mdbrick_source_term(mdbrick_abstract<MODEL_STATE> &problem, const mesh_fem &mf_data, const VECTOR &B0 = VECTOR(),
                      size_type boundary = size_type(-1), size_type num_fem = 0);
  /// The parameter, reshaped to (q) first.
  mdbrick_parameter<VECTOR> &source_term_parameter();

protected:
  void assemble_F(const mesh_im &mim, const mesh_fem &mf_u, const mesh_region &region) override;
  mdbrick_parameter<VECTOR> B;
};

/// Boundary term of "normal_source_term" (shape (q, N)) contracted with the normal.
template <typename MODEL_STATE> class mdbrick_normal_source_term : public mdbrick_source_common<MODEL_STATE> {
public:
  using typename mdbrick_source_common<MODEL_STATE>::VECTOR;
  mdbrick_normal_source_term(mdbrick_abstract<MODEL_STATE> &problem, const mesh_fem &mf_data,
                             const VECTOR &B0 = VECTOR(), size_type boundary = size_type(-1), size_type num_fem = 0);
  mdbrick_parameter<VECTOR> &normal_source_term() { return B; }

protected:
  void assemble_F(const mesh_im &mim, const mesh_fem &mf_u, const mesh_region &region) override;
  mdbrick_parameter<VECTOR> B;
};

/// Source on the normal derivative; "source_term" of shape (q) or (q.N.N) as B0 says;
/// "Rhs vector has a wrong size" for any other size of B0.
template <typename MODEL_STATE>
class mdbrick_normal_derivative_source_term : public mdbrick_source_common<MODEL_STATE> {
public:
  using typename mdbrick_source_common<MODEL_STATE>::VECTOR;
  mdbrick_normal_derivative_source_term(mdbrick_abstract<MODEL_STATE> &problem, const mesh_fem &mf_data,
                                        const VECTOR &B0 = VECTOR(), size_type boundary = size_type(-1),
                                        size_type num_fem = 0);
  mdbrick_parameter<VECTOR> &source_term() { return B; }

protected:
  void assemble_F(const mesh_im &mim, const mesh_fem &mf_u, const mesh_region &region) override;
  mdbrick_parameter<VECTOR> B;
};

/// Kirchhoff-Love Neumann term of "M" (N.N) and "divM" (N); real only.
template <typename MODEL_STATE> class mdbrick_neumann_KL_term : public mdbrick_source_common<MODEL_STATE> {
public:
  using typename mdbrick_source_common<MODEL_STATE>::VECTOR;
  mdbrick_neumann_KL_term(mdbrick_abstract<MODEL_STATE> &problem, const mesh_fem &mf_data,
                          const VECTOR &M0 = VECTOR(), const VECTOR &divM0 = VECTOR(),
                          size_type boundary = size_type(-1), size_type num_fem = 0);

protected:
  void assemble_F(const mesh_im &mim, const mesh_fem &mf_u, const mesh_region &region) override;
  mdbrick_parameter<VECTOR> M, divM;
};

/// Boundary matrix of Q u; "Q" starts as q x q diagonal with value a (0 for real bricks).
template <typename MODEL_STATE> class mdbrick_QU_term : public mdbrick_abstract<MODEL_STATE> {
public:
  using value_type = typename MODEL_STATE::value_type;
  using VECTOR = std::vector<value_type>;
  using K_MATRIX = lavo::col_matrix<lavo::rsvector<value_type>>;
  mdbrick_QU_term(mdbrick_abstract<MODEL_STATE> &problem, size_type boundary = size_type(-1), size_type num_fem = 0,
                  value_type a = value_type(0));
  const K_MATRIX &get_K();
  mdbrick_parameter<VECTOR> &Q() { return Q_; }

protected:
  void proper_update() override;
  void do_compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) override;

  mdbrick_abstract<MODEL_STATE> &sub_problem;
  mdbrick_parameter<VECTOR> Q_;
  size_type boundary, num_fem, i1 = 0, nbd = 0;
  bool K_uptodate = false;
  K_MATRIX K;
};

#define VELMOR_SOURCE_EXTERN(MS)                                                                                 \
  extern template class mdbrick_source_common<MS>;                                                               \
  extern template class mdbrick_source_term<MS>;                                                                 \
  extern template class mdbrick_normal_source_term<MS>;                                                          \
  extern template class mdbrick_normal_derivative_source_term<MS>;                                               \
  extern template class mdbrick_QU_term<MS>;
VELMOR_SOURCE_EXTERN(standard_model_state)
VELMOR_SOURCE_EXTERN(standard_complex_model_state)
#undef VELMOR_SOURCE_EXTERN
extern template class mdbrick_neumann_KL_term<standard_model_state>;

} // namespace velmor

#endif
