// Elements built out of two others: the tensor product on the product of their
// reference convexes, and the hierarchical enrichment of a coarse element by the dofs
// of a finer one on the same reference convex.
#ifndef VELMOR_FEM_PRODUCT_H
#define VELMOR_FEM_PRODUCT_H

#include "fem/velmor_fem.h"

namespace velmor {

/// Base function j N + i is phi_i(x) psi_j(y), dual to the product dof at (x_i, y_j), N
/// the first element's dof count. Both elements must be polynomial elements
/// ("Bad parameters"), equivalent ("Product of non equivalent elements not available,
/// sorry.") and scalar ("dimensions mismatch").
///
/// The expanded polynomials are kept as the element's written form, but values and
/// derivatives are the products of the factors' own: exact where a factor evaluates
/// better than its expansion (Gauss-Lobatto nodes), and cheaper.
class tproduct_femi : public fem<base_poly> {
public:
  tproduct_femi(const pfem &first, const pfem &second);
  void base_value(const base_node &x, base_tensor &t) const override;
  void grad_base_value(const base_node &x, base_tensor &t) const override;
  void hess_base_value(const base_node &x, base_tensor &t) const override;

private:
  pfem f1_, f2_; // in product order (after the exchange that puts a scalar second)
  // Scratch of the evaluations: the split point and the factors' results.
  mutable base_node x1_, x2_;
  mutable base_tensor v1_, v2_, g1_, g2_, h1_, h2_;
  void split(const base_node &x) const;
  void size_output(base_tensor &t, unsigned order) const;
};

/// The coarse element's dofs and functions, then those of the fine element's dofs that
/// the coarse one lacks (same node and compatible kind), with the fine functions.
/// Errors: "dimensions mismatch." (target dimensions), "Incompatible elements."
/// (reference structures), "Sorry, no hierachical construction for non tau-equivalent
/// fems.".
template <class FUNC> class hierarchical_fem : public fem<FUNC> {
protected:
  // composite: the piecewise-polynomial rules (larger estimated degree, one more
  // hierarchical level, level descriptions instead of degree ones).
  hierarchical_fem(const fem<FUNC> &coarse, const fem<FUNC> &fine, bool composite);
};

extern template class hierarchical_fem<base_poly>;
extern template class hierarchical_fem<bgeot::polynomial_composite>;

class thierach_femi : public hierarchical_fem<base_poly> {
public:
  thierach_femi(const poly_fem &coarse, const poly_fem &fine) : hierarchical_fem(coarse, fine, false) {}
};

class thierach_femi_comp : public hierarchical_fem<bgeot::polynomial_composite> {
public:
  thierach_femi_comp(const fem<bgeot::polynomial_composite> &coarse, const fem<bgeot::polynomial_composite> &fine)
      : hierarchical_fem(coarse, fine, true) {}
};

} // namespace velmor

#endif
