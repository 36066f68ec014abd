// The element evaluation context: the geometry of one real convex at one point (the
// transformation context) together with an element, an optional precomputation of it,
// and the transformation matrix M of elements that are not equivalent, computed once per
// element and convex. Its three evaluations are the default real-element evaluations of
// every element.
#ifndef VELMOR_FEM_CONTEXT_H
#define VELMOR_FEM_CONTEXT_H

#include "geometry/bgeot_geotrans_precomp.h"
#include "fem/velmor_fem_precomp.h"

namespace velmor {

class element_eval_context : public bgeot::geotrans_interpolation_context {
public:
  element_eval_context() = default;
  /// At point ii of the transformation precomputation, with the element precomputation.
  element_eval_context(const bgeot::pgeotrans_precomp &pgp, const pfem_precomp &pfp, size_type ii,
                       const base_matrix &G, size_type convex_num, short_type face_num = short_type(-1));
  /// At point ii of the element precomputation's table.
  element_eval_context(const pgeometric_trans &pgt, const pfem_precomp &pfp, size_type ii, const base_matrix &G,
                       size_type convex_num, short_type face_num = short_type(-1));
  /// At a reference point, without precomputation.
  element_eval_context(const pgeometric_trans &pgt, const pfem &pf, const base_node &xref, const base_matrix &G,
                       size_type convex_num, short_type face_num = short_type(-1));

  /// Moves onto another convex at point ii of pgp's table, as a new context would be,
  /// keeping the element, the precomputation and the scratch storage; M is emptied.
  void change(const bgeot::pgeotrans_precomp &pgp, size_type ii, const base_matrix &G, size_type convex_num,
              short_type face_num = short_type(-1));
  /// Sets the precomputation (and its element); M is emptied when it changes.
  void set_precomputation(const pfem_precomp &p);
  /// Sets the element and drops the precomputation; M is emptied unless nothing changes.
  void set_element(const pfem &pf);
  const pfem &element() const { return pf_; }
  const pfem_precomp &precomputation() const { return pfp_; }
  /// The convex number; a library error with an empty message when none was given.
  size_type convex_num() const;
  bool is_convex_num_valid() const { return convex_num_ != size_type(-1); }
  /// The face number, short_type(-1) when the point is not on a face.
  short_type face_num() const { return face_num_; }
  /// True when values come from the precomputation: one is set and the point is a point
  /// of a table. "index out of range" when that index is not a point of the
  /// precomputation's table (a context moved on another table).
  bool have_precomputation_point() const;

  /// M, computed on first request for the element and convex ("cannot compute M"
  /// without transformation, nodes or element; an empty-message error without convex).
  const base_matrix &transformation_matrix() const;

  /// Values of all base functions at the point: (functions, target_dim). withM false
  /// leaves out the final product by M.
  void base_value(base_tensor &t, bool withM = true) const;
  /// Gradients: (functions, target_dim, N).
  void grad_base_value(base_tensor &t, bool withM = true) const;
  /// Hessians: (functions, target_dim, N * N), the direction pair merged first fastest.
  void hess_base_value(base_tensor &t, bool withM = true) const;

private:
  mutable base_matrix M_;
  pfem pf_;
  pfem_precomp pfp_;
  size_type convex_num_ = size_type(-1);
  short_type face_num_ = short_type(-1);
  // Scratch tensors reused from point to point: reference values, gradients and hessians
  // (one each, so that alternating kinds keep their shapes), and two intermediates.
  mutable base_tensor ref_val_, ref_grad_, ref_hess_, v_, w_;

  void reduce_by_M(base_tensor &t) const;
};

// ---------------------------------------------------------------- field evaluation

namespace detail {
/// Qdim / target_dim, checking that the output has `expected` entries.
unsigned interpolation_multiplicity(const virtual_fem &f, const element_eval_context &c, dim_type Qdim,
                                    std::size_t coeff_size, std::size_t val_size, std::size_t expected);
} // namespace detail

template <class CVEC, class VVEC>
void virtual_fem::interpolate_value(const element_eval_context &c, const CVEC &coeff, VVEC &val,
                                    dim_type Qdim) const {
  const unsigned Qmult = detail::interpolation_multiplicity(*this, c, Qdim, coeff.size(), val.size(), Qdim);
  base_tensor t;
  real_element_base_value(c, t);
  const size_type nd = t.size(0), Q = target_dim();
  typedef typename std::decay<decltype(val[0])>::type value_type;
  for (std::size_t k = 0; k < std::size_t(val.size()); ++k) val[k] = value_type(0);
  for (size_type j = 0; j < nd; ++j)
    for (unsigned q = 0; q < Qmult; ++q)
      for (size_type r = 0; r < Q; ++r) val[r + q * Q] += t[j + nd * r] * coeff[j * Qmult + q];
}

namespace detail {
/// val(r + q Q, k) = sum over dofs j of coeff[j Qmult + q] t(j, r, k), for the columns k
/// of val (gradient directions or merged direction pairs).
template <class CVEC, class VMAT>
void accumulate_derivatives(const base_tensor &t, const CVEC &coeff, VMAT &val, unsigned Qmult, size_type Q) {
  const size_type nd = t.size(0);
  typedef typename std::decay<decltype(coeff[0])>::type value_type;
  for (size_type i = 0; i < val.nrows(); ++i)
    for (size_type k = 0; k < val.ncols(); ++k) val(i, k) = value_type(0);
  for (size_type k = 0; k < val.ncols(); ++k)
    for (size_type j = 0; j < nd; ++j)
      for (unsigned q = 0; q < Qmult; ++q)
        for (size_type r = 0; r < Q; ++r) val(r + q * Q, k) += coeff[j * Qmult + q] * t[j + nd * (r + Q * k)];
}
} // namespace detail

template <class CVEC, class VMAT>
void virtual_fem::interpolate_gradient(const element_eval_context &c, const CVEC &coeff, VMAT &val,
                                       dim_type Qdim) const {
  const size_type N = size_type(c.N());
  const unsigned Qmult = detail::interpolation_multiplicity(*this, c, Qdim, coeff.size(), val.nrows() * val.ncols(),
                                                            std::size_t(Qdim) * N);
  if (val.nrows() != Qdim) LAVO_THROW_ERROR("dimensions mismatch");
  base_tensor t;
  real_element_grad_base_value(c, t);
  detail::accumulate_derivatives(t, coeff, val, Qmult, target_dim());
}

template <class CVEC, class VMAT>
void virtual_fem::interpolate_hessian(const element_eval_context &c, const CVEC &coeff, VMAT &val,
                                      dim_type Qdim) const {
  const size_type N = size_type(c.N());
  const unsigned Qmult = detail::interpolation_multiplicity(*this, c, Qdim, coeff.size(), val.nrows() * val.ncols(),
                                                            std::size_t(Qdim) * N * N);
  if (val.nrows() != Qdim) LAVO_THROW_ERROR("dimensions mismatch");
  base_tensor t;
  real_element_hess_base_value(c, t);
  detail::accumulate_derivatives(t, coeff, val, Qmult, target_dim());
}

} // namespace velmor

#endif
