// The finite element interface: a set of base functions on a convex of reference with
// the degrees of freedom they are dual to, and the polynomial elements built on it,
// among them the Lagrange simplex element PK(n, k).
//
// Elements are immutable shared descriptors (pfem) kept in the registry. Evaluation on
// the reference convex is done here; evaluation on a real convex goes through the
// element evaluation context (velmor_fem_context.h).
#ifndef VELMOR_FEM_H
#define VELMOR_FEM_H

#include <string>
#include <vector>

#include "geometry/bgeot_convex_ref.h"
#include "geometry/bgeot_geometric_trans.h"
#include "geometry/bgeot_poly.h"
#include "geometry/bgeot_tensor.h"
#include "fem/velmor_dof_description.h"

namespace bgeot {
class polynomial_composite;
}

namespace velmor {

using bgeot::base_matrix;
using bgeot::base_node;
using bgeot::base_poly;
using bgeot::base_tensor;
using bgeot::pconvex_ref;
using bgeot::pconvex_structure;
using bgeot::pgeometric_trans;
using bgeot::pstored_point_tab;
using bgeot::size_type;
typedef double scalar_type;

class element_eval_context;
class virtual_fem;
typedef boost::intrusive_ptr<const virtual_fem> pfem;

/// How the components of vector base functions follow the real element: unchanged,
/// multiplied by K (primal) or by B (dual).
enum component_transform_type : std::int32_t { NO_COMPONENT_TRANSFORM = 0, PRIMAL_TRANSFORM = 1, DUAL_TRANSFORM = 2 };

class virtual_fem : virtual public dal::static_stored_object {
public:
  virtual ~virtual_fem();

  // Virtual operations; cv is the convex of the mesh the element is used on (ignored by
  // elements whose data do not depend on it).
  /// Number of dofs: the length of the dof list.
  virtual size_type nb_dof(size_type cv) const;
  /// Number of base functions: nb_dof(cv) unless overridden.
  virtual size_type nb_base_functions(size_type cv) const;
  virtual pconvex_ref reference_convex(size_type cv) const;
  /// The node convex: the node structure with one point per dof, in dof order.
  virtual const bgeot::base_convex &nodes(size_type cv) const;
  /// The shared table of the node points, built on the first call after nodes change.
  virtual pstored_point_tab node_point_table(size_type cv) const;
  /// Fills M (nb_dof x nb_base_functions, sized by the caller) for the real convex of
  /// nodes G under pgt. Elements that are not equivalent define it; the default raises
  /// "This function should not be called.".
  virtual void transformation_matrix(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt) const;
  /// Values at reference point x: sizes (functions, target_dim).
  virtual void base_value(const base_node &x, base_tensor &t) const = 0;
  /// Gradients: (functions, target_dim, dim); entry (i, j, k) is d(component j of i)/dx_k.
  virtual void grad_base_value(const base_node &x, base_tensor &t) const = 0;
  /// Hessians: (functions, target_dim, dim, dim).
  virtual void hess_base_value(const base_node &x, base_tensor &t) const = 0;
  /// Values on the real element at the context's point (default: the context's own).
  virtual void real_element_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const;
  virtual void real_element_grad_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const;
  virtual void real_element_hess_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const;
  /// Global number of local dof i for elements with global dofs; default "internal error.".
  virtual size_type global_dof_index(size_type cv, size_type i) const;

  // Accessors.
  dim_type dim() const { return dim_; }
  dim_type target_dim() const { return target_dim_; }
  bool is_equivalent() const { return is_equivalent_; }
  bool is_lagrange() const { return is_lagrange_; }
  bool is_polynomial() const { return is_polynomial_; }
  bool is_polynomial_composite() const { return is_polynomial_composite_; }
  bool is_real_element_only() const { return is_real_element_only_; }
  short_type estimated_degree() const { return estimated_degree_; }
  short_type hierarchical_level() const { return hierarchical_level_; }
  component_transform_type component_transform() const { return component_transform_; }
  const std::vector<dof_description_ref> &dof_list() const { return dof_list_; }
  const std::string &canonical_name() const { return canonical_name_; }
  /// Set by the element table once the element has its name.
  void set_canonical_name(const std::string &n) const { canonical_name_ = n; }
  /// The node structure on convex cv.
  pconvex_structure node_structure(size_type cv) const { return nodes(cv).structure(); }
  /// Reference point of dof i.
  const base_node &dof_node(size_type cv, size_type i) const { return (*node_point_table(cv))[i]; }

  // Evaluation of a field of local coefficients at the point of a context (defined in
  // velmor_fem_context.h). coeff holds nb_dof(cv) * Qmult values, dof-major, with
  // Qmult = Qdim / target_dim. Each raises the context's convex error when it has no
  // convex, and "dimensions mismatch" when the output has the wrong size.
  template <class CVEC, class VVEC>
  void interpolate_value(const element_eval_context &c, const CVEC &coeff, VVEC &val, dim_type Qdim) const;
  /// val: Qdim x N.
  template <class CVEC, class VMAT>
  void interpolate_gradient(const element_eval_context &c, const CVEC &coeff, VMAT &val, dim_type Qdim) const;
  /// val: Qdim x (N * N), direction pairs merged first index fastest.
  template <class CVEC, class VMAT>
  void interpolate_hessian(const element_eval_context &c, const CVEC &coeff, VMAT &val, dim_type Qdim) const;
  /// M (Qdim x nb_dof * Qmult) with M times the coefficients equal to interpolate_value.
  void value_matrix_at_point(const element_eval_context &c, base_matrix &M, dim_type Qdim) const;

protected:
  /// Every field at its default: no dof, a new empty node structure, dimensions 1,
  /// estimated degree 5, every flag false.
  virtual_fem();
  /// A copy whose node structure is a private copy of the other's.
  virtual_fem(const virtual_fem &o);
  virtual_fem &operator=(const virtual_fem &) = delete;

  /// Starts the node structure from the structure of the reference convex, no point.
  void reset_node_structure();
  /// Appends a dof of description d at reference point pt. Its node lies on face f when
  /// d is attached to all faces or when |face function f at pt| < 1e-7.
  void add_dof_node(dof_description_ref d, const base_node &pt);
  /// The same with an explicit list of faces.
  void add_dof_node(dof_description_ref d, const base_node &pt, const std::vector<short_type> &faces);

  std::vector<dof_description_ref> dof_list_;
  boost::intrusive_ptr<bgeot::convex_structure> node_structure_;
  bgeot::base_convex node_set_;
  mutable pstored_point_tab node_table_;
  mutable bool node_table_valid_ = false;
  pconvex_ref reference_convex_;
  dim_type target_dim_ = 1;
  dim_type dim_ = 1;
  bool is_equivalent_ = false;
  bool is_lagrange_ = false;
  bool is_polynomial_ = false;
  bool is_polynomial_composite_ = false;
  bool is_real_element_only_ = false;
  short_type estimated_degree_ = 5;
  short_type hierarchical_level_ = 0;
  component_transform_type component_transform_ = NO_COMPONENT_TRANSFORM;
  mutable std::string canonical_name_;

private:
  void append_node(dof_description_ref d, const base_node &pt, const std::vector<short_type> &faces);
};

/// An element defined by an explicit list of functions (polynomials, or piecewise
/// polynomials over a refined reference convex). base_functions()[i + j * R] is component
/// j of base function i, R the number of base functions.
template <class FUNC> class fem : public virtual_fem {
public:
  const std::vector<FUNC> &base_functions() const { return base_; }

  /// The output tensor is re-dimensioned only when its sizes differ, so a caller that
  /// reuses it evaluates without allocating.
  void base_value(const base_node &x, base_tensor &t) const override;
  void grad_base_value(const base_node &x, base_tensor &t) const override;
  void hess_base_value(const base_node &x, base_tensor &t) const override;

protected:
  fem() = default;
  fem(const fem &) = default;
  std::vector<FUNC> base_;

private:
  // Derivatives of the base functions, derived once on first need:
  // grad_[k + d * size], hess_[k + size * (d2 + dim * d1)].
  mutable std::vector<FUNC> grad_, hess_;
  void build_gradients() const;
  void build_hessians() const;
};

extern template class fem<base_poly>;
extern template class fem<bgeot::polynomial_composite>;

typedef fem<base_poly> poly_fem;

/// The Lagrange element of degree k on the simplex of dimension n: nodes on the degree-k
/// lattice, base functions the Lagrange polynomials of the lattice.
class PK_fem_ : public fem<base_poly> {
public:
  PK_fem_(dim_type n, short_type k);
};

/// The constant 1 in n variables.
base_poly constant_one_polynomial(short_type n);
/// The polynomial of n variables written in text ("1 - 2*x").
base_poly polynomial_from_text(short_type n, const std::string &text);

// ---------------------------------------------------------------- the element table

/// The element of a name of the "FEM" table (FEM_PK(2,1)); naming-system errors
/// ("Unknown method: ", syntax errors) and builder errors propagate.
pfem fem_from_name(const std::string &name);
/// The name of an element (its shortest known name), or FEM_UNKNOWN.
std::string fem_name(const pfem &pf);
/// The Lagrange element of degree k matching the transformation's shape (FEM_PK,
/// FEM_QK, FEM_PK_PRISM); "This element is not taken into account. Contact us" for others.
pfem classical_lagrange_fem(const pgeometric_trans &pgt, short_type k);
/// The same with "_DISCONTINUOUS" and, when alpha is not 0, ",alpha" (%g).
pfem classical_discontinuous_lagrange_fem(const pgeometric_trans &pgt, short_type k, scalar_type alpha = 0);

/// Builders refuse elements whose polynomials would hold more coefficients than this,
/// and Lagrange degrees above the second: beyond them the base functions, built as
/// products of lattice factors, lose the Lagrange property to rounding.
constexpr double max_fem_coefficients = bgeot::max_descriptor_values;
constexpr unsigned max_lagrange_degree = 13;

} // namespace velmor

#endif
