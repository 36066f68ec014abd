// Elementary term types: which tensor an elementary computation integrates on a convex.
// A type is the tensor product of an ordered list of factors (base functions of an
// element, their gradients or hessians, a nonlinear factor, the unit normal, the gradient
// of the transformation or of its inverse) with one size entry per tensor index.
//
// Types are immutable shared descriptors in the registry: building the same list twice
// gives the same object, so a type can be part of the cache key of a computation.
#ifndef VELMOR_MAT_ELEM_TYPE_H
#define VELMOR_MAT_ELEM_TYPE_H

#include <cstdint>
#include <set>
#include <vector>

#include "fem/velmor_fem.h"

namespace velmor {

class nonlinear_elem_term;

/// The kind of one factor. With Q the element's target dimension and P its dimension,
/// the indices it contributes: BASE (functions[, Q]), GRAD (functions[, Q], P), HESSIAN
/// (functions[, Q], P*P), NONLINEAR the term's sizes (part 0) or one index of size 1 (an
/// auxiliary part), NORMAL (N), GRAD_GEOTRANS (N, P), GRAD_GEOTRANS_INV (P, N), N the real
/// dimension.
enum constituant_kind : std::int32_t {
  BASE = 0,
  GRAD = 1,
  HESSIAN = 2,
  NONLINEAR = 3,
  NORMAL = 4,
  GRAD_GEOTRANS = 5,
  GRAD_GEOTRANS_INV = 6
};

/// One factor of a term type.
struct constituant {
  constituant_kind kind = BASE;
  /// Empty for NORMAL and the transformation gradients, and for a nonlinear factor
  /// built without an element.
  pfem element;
  /// 0 for the nonlinear term itself and every other kind; i >= 1 for the i-th
  /// auxiliary element of a nonlinear term.
  std::uint32_t part_number = 0;
  /// Not owned; null unless the kind is NONLINEAR.
  nonlinear_elem_term *nonlinear_term = nullptr;

  /// Order of the registry key: by kind, then (NONLINEAR) by term address and part
  /// number, then by element address.
  bool operator<(const constituant &o) const;
  bool operator==(const constituant &o) const { return !(*this < o) && !(o < *this); }
  /// True when the element has target_dim >= 2 (its values carry a component index).
  bool is_vector() const { return element && element->target_dim() > 1; }
};

/// A term type: the list of factors and the size template, one entry per tensor index.
/// Entries that count base functions are place holders (1) until sizes() fills them for
/// a convex; those of NORMAL and the transformation gradients are filled by the
/// computation with N and P.
class mat_elem_type : virtual public dal::static_stored_object, public std::vector<constituant> {
public:
  bgeot::multi_index size_template;

  /// The tensor sizes on convex cv: the template with each element's number of base
  /// functions on cv written into its function index.
  bgeot::multi_index sizes(size_type cv) const;
  /// The same into `s` (no allocation once s has the capacity).
  void sizes(size_type cv, bgeot::multi_index &s) const;
};
typedef boost::intrusive_ptr<const mat_elem_type> pmat_elem_type;
typedef pmat_elem_type term_type_handle;

/// Registry key of a type: compares the constituant lists lexicographically (the size
/// templates take no part). Holds a pointer to the type it was made for, not owned.
class mat_elem_type_key : public dal::static_stored_object_key {
public:
  explicit mat_elem_type_key(const mat_elem_type *t) : type_(t) {}
  bool compare(const dal::static_stored_object_key &other) const override;

private:
  const mat_elem_type *type_;
};

/// Base of user-supplied nonlinear factors, derived by the bricks and the assembly
/// language. In an assembly text a term is the item NonLin$n(#a, #b, ..) of a comp() (the
/// n-th term added with generic_assembly::add_nonlinear_term, which keeps a reference
/// only), with one index per entry of sizes() that letters may contract like any other.
/// Only approximate integration evaluates terms: an exact method fails with "For nonlinear
/// terms you have to use approximated integration". An error thrown (lavo_error) ends the
/// assembly. A term must outlive every assembly and every type built on it: its destructor
/// removes them, and the computations that depend on them, from the registry.
class nonlinear_elem_term {
public:
  nonlinear_elem_term() = default;
  nonlinear_elem_term(const nonlinear_elem_term &) = delete;
  nonlinear_elem_term &operator=(const nonlinear_elem_term &) = delete;
  virtual ~nonlinear_elem_term();

  /// The sizes of the term's tensor, fixed for the term's life: types copy them when first
  /// built and are shared by identity of the term, so a change afterwards is undefined.
  virtual const bgeot::multi_index &sizes() const = 0;
  /// Fills every value of t, already sized to sizes(), first index fastest, with the
  /// term's value at one integration point of the real convex (or face): once per point,
  /// however often the term appears in one comp(). ctx is at that point (xref, xreal, J, K,
  /// B, convex_num, face_num: short_type(-1) inside), its element() that of the first space
  /// #a with its precomputation on the method's points, so that base_value,
  /// grad_base_value and hess_base_value give real values (dofs: mesh_fem::dofs_of_convex).
  /// Expected not to allocate per point: keep scratch tensors as members (the context's
  /// evaluations reuse a tensor's storage once it has the right sizes).
  virtual void compute(const element_eval_context &ctx, bgeot::base_tensor &t) = 0;
  /// With further spaces NonLin(#a, #b, #c): called at each point before compute, for part
  /// 2 (space #c) then part 1 (#b), with ctx.element() the element of that space, to read
  /// what the term needs from it (a field living on #b, say). The default does nothing.
  virtual void prepare(const element_eval_context &ctx, size_type part);

  /// Records a type built on this term (done by the type's registration).
  void register_mat_elem(const pmat_elem_type &t) { types_.insert(t); }

  /// During the evaluation at one point: the position of the constituant whose tensor
  /// already holds the term's value, or size_type(-1).
  mutable size_type computed_position = size_type(-1);

private:
  std::set<pmat_elem_type> types_;
};

// ---------------------------------------------------------------- builders

/// Values of the element's base functions: template (1) or (1, Q).
term_type_handle elementary_term_base(const pfem &pf);
/// Gradients on the reference element: (1, P) or (1, Q, P).
term_type_handle elementary_term_grad(const pfem &pf);
/// Hessians, the derivative pair merged: (1, P*P) or (1, Q, P*P).
term_type_handle elementary_term_hessian(const pfem &pf);
/// The outward unit normal of the real face: (1).
term_type_handle elementary_term_unit_normal();
/// The gradient K of the transformation, or the transpose of B when `inverted`: (1, 1).
term_type_handle elementary_term_grad_geotrans(bool inverted);
/// A nonlinear factor: its sizes for part 0, (1) for an auxiliary part.
term_type_handle elementary_term_nonlinear_factor(nonlinear_elem_term *term, const pfem &pf,
                                                   std::uint32_t part_number);
/// The nonlinear term on a list of elements: the auxiliary parts in decreasing order,
/// n-1 first, then the term itself on element 0. "mat_elem_nonlinear with no pfem!" for
/// an empty list.
term_type_handle mat_elem_nonlinear(nonlinear_elem_term *term, const std::vector<pfem> &elements);
/// The factors of a, then those of b.
term_type_handle elementary_term_product(const term_type_handle &a, const term_type_handle &b);
/// No factor at all.
term_type_handle elementary_term_empty();

/// The stored type with the candidate's constituant list, storing a copy of the
/// candidate (automatic deletion, depending on its elements) when there is none.
term_type_handle store_mat_elem_type(const mat_elem_type &candidate);

} // namespace velmor

#endif
