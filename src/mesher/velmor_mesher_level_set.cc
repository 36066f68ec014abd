// The restriction of a level set to one convex as a signed distance: a polynomial on the
// reference convex.
#include <boost/core/demangle.hpp>
#include <typeinfo>

#include "core/core_error.h"
#include "core/bgeot_vector_ops.h"
#include "fem/velmor_fem.h"
#include "mesher/velmor_mesher.h"

namespace velmor {

mesher_level_set::mesher_level_set(const virtual_fem &pf, const std::vector<double> &coef, double shift) {
  // The polynomial has to be in place before grad can be asked for its slope.
  set_base_polynomial(pf, coef);
  if (shift != 0) {
    // The shift is a distance: scaled by the slope at the reference origin so that it
    // moves the zero set by about that much.
    base_node P(base_.dim());
    base_small_vector G;
    grad(P, G);
    // A gradient of (3, 4) at the origin and shift = 0.1 give shift_ = 0.5. Where the slope at the
    // origin is zero, the shift vanishes too.
    shift_ = shift * bgeot::vect_norm2(G);
  }
}

void mesher_level_set::set_base_polynomial(const virtual_fem &pf, const std::vector<double> &coef) {
  bool nonzero = false;
  for (double c : coef) nonzero = nonzero || c != 0;
  if (!nonzero) LAVO_THROW_ERROR("level is zero!");
  const poly_fem *pp = dynamic_cast<const poly_fem *>(&pf);
  if (!pp || !pf.is_polynomial() || pp->base_functions().empty())
    LAVO_THROW_ERROR("PK fem are required for level set (got " << boost::core::demangle(typeid(pf).name()) << ")");
  const size_type nb = pf.nb_base_functions(0);
  // More coefficients than base functions are accepted and the surplus does not enter the sum;
  // fewer would be read past the end.
  if (coef.size() < nb || pp->base_functions().size() < nb) LAVO_THROW_ERROR("dimensions mismatch");
  const base_poly &first = pp->base_functions()[0];
  base_poly b(first.dim(), first.degree());
  for (size_type i = 0; i < nb; ++i)
    if (coef[i] != 0) b += pp->base_functions()[i] * coef[i];
  base_ = std::move(b);
  pf_ = &pf;
  // The cached derivatives belong to the previous polynomial. With the state back at 0, the next
  // grad or hess builds them anew.
  gradient_.clear();
  hessian_.clear();
  derivative_state_ = 0;
}

void mesher_level_set::check_point(const base_node &P) const {
  // eval receives just an iterator and cannot check the length itself. A point with more
  // coordinates than the polynomial is accepted.
  if (P.size() < base_.dim()) LAVO_THROW_ERROR("dimensions mismatch");
}

double mesher_level_set::operator()(const base_node &P) const {
  check_point(P);
  return base_.eval(P.begin()) + shift_;
}

double mesher_level_set::operator()(const base_node &P, dal::bit_vector &bv) const {
  return mesher_detail::mark_primitive((*this)(P), id_, bv);
}

void mesher_level_set::register_constraints(constraint_list &list) const {
  mesher_detail::register_primitive(*this, id_, list);
}

// derivative_state_ is 0 with nothing built, 1 with the gradient and 2 with the Hessian as well.
// The caches are filled from const calls, so first uses of one object must not overlap.
void mesher_level_set::build_gradient() const {
  const short_type n = base_.dim();
  // derivative() works in place, so each entry starts as a copy of base_. shift_ is a constant and
  // does not enter.
  gradient_.assign(n, base_);
  for (short_type k = 0; k < n; ++k) gradient_[k].derivative(k);
  derivative_state_ = 1;
}

void mesher_level_set::build_hessian() const {
  if (derivative_state_ < 1) build_gradient();
  const short_type n = base_.dim();
  hessian_.resize(size_type(n) * n);
  for (short_type i = 0; i < n; ++i)
    for (short_type j = 0; j < n; ++j) {
      // Row i, column j is stored at j + i * n, the index that hess reads back.
      hessian_[j + i * n] = gradient_[i];
      hessian_[j + i * n].derivative(j);
    }
  derivative_state_ = 2;
}

double mesher_level_set::grad(const base_node &P, base_small_vector &G) const {
  check_point(P);
  if (derivative_state_ < 1) build_gradient();
  const size_type n = base_.dim();
  G.resize(P.size());
  // Coordinates beyond the polynomial's dimension do not influence it, so their slope is zero.
  for (size_type i = 0; i < G.size(); ++i) G[i] = i < n ? gradient_[i].eval(P.begin()) : 0.0;
  return (*this)(P);
}

void mesher_level_set::hess(const base_node &P, base_matrix &H) const {
  check_point(P);
  if (derivative_state_ < 2) build_hessian();
  const size_type n = base_.dim(), d = P.size();
  H.resize(d, d);
  for (size_type i = 0; i < d; ++i)
    for (size_type j = 0; j < d; ++j) H(i, j) = (i < n && j < n) ? hessian_[j + i * n].eval(P.begin()) : 0.0;
}

} // namespace velmor
