/*
 * Evaluates the base functions of an element and their derivatives at one point of a real convex.
 * Reference values come from the precomputation when the point belongs to a table, otherwise from
 * the element itself; they are then mapped by K, B or B3 and, for elements that are not
 * equivalent, multiplied by M. M is cached, so each setter that alters the element or the convex
 * empties it. The scratch tensors are mutable members, so even const evaluations on one context
 * must not run concurrently.
 */
#include "fem/velmor_fem_context.h"

#include <algorithm>

#include "core/core_error.h"

namespace velmor {

element_eval_context::element_eval_context(const bgeot::pgeotrans_precomp &pgp, const pfem_precomp &pfp,
                                           size_type ii, const base_matrix &G, size_type convex_num,
                                           short_type face_num)
    : bgeot::geotrans_interpolation_context(pgp, ii, G), convex_num_(convex_num), face_num_(face_num) {
  set_precomputation(pfp);
}

// The points are read from pfp while the base class is being built, so pfp must not be null here.
element_eval_context::element_eval_context(const pgeometric_trans &pgt, const pfem_precomp &pfp, size_type ii,
                                           const base_matrix &G, size_type convex_num, short_type face_num)
    : bgeot::geotrans_interpolation_context(pgt, pfp->points(), ii, G), convex_num_(convex_num),
      face_num_(face_num) {
  set_precomputation(pfp);
}

element_eval_context::element_eval_context(const pgeometric_trans &pgt, const pfem &pf, const base_node &xref,
                                           const base_matrix &G, size_type convex_num, short_type face_num)
    : bgeot::geotrans_interpolation_context(pgt, xref, G), pf_(pf), convex_num_(convex_num), face_num_(face_num) {}

void element_eval_context::change(const bgeot::pgeotrans_precomp &pgp, size_type ii, const base_matrix &G,
                                  size_type convex_num, short_type face_num) {
  bgeot::geotrans_interpolation_context::change(pgp, ii, G);
  convex_num_ = convex_num;
  face_num_ = face_num;
  // M depends on the nodes G, so it is stale on a new convex even though the element stays the
  // same.
  M_.resize(0, 0);
}

void element_eval_context::set_precomputation(const pfem_precomp &p) {
  // Passing the current precomputation again keeps M. A null p on a context that has none also
  // returns here and leaves its element in place.
  if (p == pfp_) return;
  pfp_ = p;
  pf_ = p ? p->element() : pfem();
  M_.resize(0, 0);
}

void element_eval_context::set_element(const pfem &pf) {
  // The same element with a precomputation still goes on, because the precomputation has to be
  // dropped.
  if (pf == pf_ && !pfp_) return;
  set_precomputation(pfem_precomp());
  pf_ = pf;
  M_.resize(0, 0);
}

size_type element_eval_context::convex_num() const {
  if (convex_num_ == size_type(-1)) LAVO_THROW_ERROR("element context: no convex number is set");
  return convex_num_;
}

bool element_eval_context::have_precomputation_point() const {
  // Index size_type(-1) marks a point given by coordinates, which has no entry in a table.
  if (!pfp_ || ii() == size_type(-1)) return false;
  if (ii() >= pfp_->points()->size()) LAVO_THROW_ERROR("index out of range");
  return true;
}

const base_matrix &element_eval_context::transformation_matrix() const {
  // A nonzero row count is the mark that M is up to date, which is why invalidating it is just a
  // resize to 0 x 0.
  if (M_.nrows()) return M_;
  if (!transformation() || !have_G() || !pf_) LAVO_THROW_ERROR("cannot compute M");
  const size_type cv = convex_num();
  M_.resize(pf_->nb_dof(cv), pf_->nb_base_functions(cv));
  pf_->transformation_matrix(M_, G(), transformation());
  return M_;
}

void element_eval_context::reduce_by_M(base_tensor &t) const {
  const base_matrix &M = transformation_matrix();
  // The product needs its source in separate storage, so t is copied to w_ first. The first index
  // then changes from base functions to dofs, and the other indices are untouched. Whatever w_
  // held is lost, so callers must be done with it.
  w_ = t;
  t.mat_reduction(w_, M, 0);
}

void element_eval_context::base_value(base_tensor &t, bool withM) const {
  if (!pf_) LAVO_THROW_ERROR("no element in the context");
  // withM is not passed on: such elements are always asked for their final values. They must
  // override the real-element evaluations, whose defaults lead back to this context.
  if (pf_->is_real_element_only()) {
    pf_->real_element_base_value(*this, t, true);
    return;
  }
  // A pointer lets a precomputed tensor be used in place, without copying it into the scratch.
  const base_tensor *u = &ref_val_;
  if (have_precomputation_point()) u = &pfp_->value(ii());
  else pf_->base_value(xref(), ref_val_);
  switch (pf_->component_transform()) {
  case PRIMAL_TRANSFORM: t.mat_reduction(*u, K(), 1); break;
  case DUAL_TRANSFORM: t.mat_reduction(*u, B(), 1); break;
  default:
    // Copy the values only when the shape is already right (no reallocation per point).
    if (t.same_sizes(*u)) std::copy(u->begin(), u->end(), t.begin());
    else t = *u;
  }
  if (withM && !pf_->is_equivalent()) reduce_by_M(t);
}

void element_eval_context::grad_base_value(base_tensor &t, bool withM) const {
  if (!pf_) LAVO_THROW_ERROR("no element in the context");
  if (pf_->is_real_element_only()) {
    pf_->real_element_grad_base_value(*this, t, true);
    return;
  }
  const base_tensor *g = &ref_grad_;
  if (have_precomputation_point()) g = &pfp_->gradient(ii());
  else {
    pf_->grad_base_value(xref(), ref_grad_);
    if (ref_grad_.empty()) {
      // An element without base functions: the result is empty too, never the values
      // left in t by an earlier call.
      t.adjust_sizes(bgeot::multi_index{0, pf_->target_dim(), std::uint16_t(N())});
      return;
    }
  }
  switch (pf_->component_transform()) {
  case PRIMAL_TRANSFORM:
    // The derivative index goes from reference to real directions through B. With a component
    // transform the component index needs a second product, so v_ holds the result between the
    // two.
    v_.mat_reduction(*g, B(), 2);
    t.mat_reduction(v_, K(), 1);
    break;
  case DUAL_TRANSFORM:
    v_.mat_reduction(*g, B(), 2);
    t.mat_reduction(v_, B(), 1);
    break;
  default: t.mat_reduction(*g, B(), 2);
  }
  if (withM && !pf_->is_equivalent()) reduce_by_M(t);
}

void element_eval_context::hess_base_value(base_tensor &t, bool withM) const {
  if (!pf_) LAVO_THROW_ERROR("no element in the context");
  if (pf_->is_real_element_only()) {
    pf_->real_element_hess_base_value(*this, t, true);
    return;
  }
  const base_tensor *h = &ref_hess_;
  if (have_precomputation_point()) h = &pfp_->hessian(ii());
  else pf_->hess_base_value(xref(), ref_hess_);
  const std::uint16_t N_ = std::uint16_t(N());
  if (h->empty()) {
    t.adjust_sizes(bgeot::multi_index{0, pf_->target_dim(), std::uint16_t(N_ * N_)});
    return;
  }
  switch (pf_->component_transform()) {
  case PRIMAL_TRANSFORM: v_.mat_reduction(*h, K(), 1); break;
  case DUAL_TRANSFORM: v_.mat_reduction(*h, B(), 1); break;
  default: v_ = *h;
  }
  // The two derivative indices merged into one, the first fastest: the storage is the same.
  const bgeot::multi_index &s = v_.sizes();
  // Sizes (3, 1, 2, 2) become (3, 1, 4), and the direction pair (1, 0) lands at 1 + 2 * 0 = 1.
  bgeot::multi_index s3{s[0], s[1], std::uint16_t(s[2] * s[3])};
  w_.adjust_sizes(s3);
  std::copy(v_.begin(), v_.end(), w_.begin());
  t.mat_reduction(w_, B3(), 2);
  // On a nonlinear transformation the second derivatives of the mapping add a term in the first
  // derivatives, which is subtracted here. It starts from the reference gradient. For a linear one
  // that term is zero and the gradient is not evaluated. w_ can be reused because t already holds
  // the main term.
  if (!transformation()->is_linear()) {
    const base_tensor *g = &ref_grad_;
    if (have_precomputation_point()) g = &pfp_->gradient(ii());
    else pf_->grad_base_value(xref(), ref_grad_);
    w_.mat_reduction(*g, hessian_correction(), 2);
    for (std::size_t k = 0; k < t.size(); ++k) t[k] -= w_[k];
  }
  // M comes last so that it applies to the main term and the correction together.
  if (withM && !pf_->is_equivalent()) reduce_by_M(t);
}

namespace detail {
unsigned interpolation_multiplicity(const virtual_fem &f, const element_eval_context &c, dim_type Qdim,
                                    std::size_t coeff_size, std::size_t val_size, std::size_t expected) {
  const size_type cv = c.convex_num();
  const unsigned Q = f.target_dim();
  if (Qdim == 0 || Qdim % Q != 0) LAVO_THROW_ERROR("dimensions mismatch");
  const unsigned Qmult = Qdim / Q;
  // The output size must match exactly, but extra coefficients are accepted. With Qdim = 6,
  // target_dim = 3 and 10 dofs, Qmult is 2 and at least 20 coefficients are needed.
  if (val_size != expected || coeff_size < std::size_t(f.nb_dof(cv)) * Qmult) LAVO_THROW_ERROR("dimensions mismatch");
  return Qmult;
}
} // namespace detail

void virtual_fem::value_matrix_at_point(const element_eval_context &c, base_matrix &M, dim_type Qdim) const {
  const size_type cv = c.convex_num();
  const unsigned Q = target_dim();
  if (Qdim == 0 || Qdim % Q != 0) LAVO_THROW_ERROR("dimensions mismatch");
  const unsigned Qmult = Qdim / Q;
  const size_type nd = nb_dof(cv);
  if (M.nrows() != Qdim || M.ncols() != nd * Qmult) LAVO_THROW_ERROR("dimensions mismatch");
  base_tensor t;
  // withM keeps its default of true, so the first index of t runs over dofs, as the loop below
  // assumes.
  real_element_base_value(c, t);
  // The loop writes only the entries where row and column share the same q; the rest must be zero.
  // For target_dim = 1 and Qdim = 2, dof j fills M(0, 2j) and M(1, 2j + 1) with the same value.
  M.clear();
  for (size_type j = 0; j < nd; ++j)
    for (unsigned q = 0; q < Qmult; ++q)
      for (size_type r = 0; r < Q; ++r) M(r + Q * q, j * Qmult + q) = t[j + nd * r];
}

} // namespace velmor
