// Elementary computations: the integral of the tensor of a term type over one real
// convex, or one of its faces, for a given integration method and geometric
// transformation. One computation is built per (type, method, transformation, flag) and
// cached in the registry; each call receives the node matrix G of a convex (one column
// per node of the transformation) and fills a tensor.
//
// Two strategies. For a linear transformation and factors that do not depend on the real
// element, the integral on the reference element is computed once (exactly for exact
// methods) and each call scales it by J and carries the gradient, component and hessian
// indices over with B, K and B3. Otherwise every call evaluates the factors at each
// integration point of the real element and accumulates their tensor product.
#ifndef VELMOR_MAT_ELEM_H
#define VELMOR_MAT_ELEM_H

#include <vector>

#include "integration/velmor_mat_elem_type.h"

namespace velmor {

class integration_method;
typedef boost::intrusive_ptr<const integration_method> pintegration_method;

/// Per-point hook of the assembly language: with it, a computation on the real element
/// hands the factors of each point to exec instead of accumulating their product.
class mat_elem_integration_callback {
public:
  virtual ~mat_elem_integration_callback();
  /// The tensors of the factors at the current point (auxiliary nonlinear parts left out).
  std::vector<const bgeot::base_tensor *> factor_tensors;
  /// Called at each integration point; `first` is set at the first point of a call and
  /// `scale` is J times the point's weight.
  virtual void exec(bgeot::base_tensor &t, bool first, scalar_type scale) = 0;
};

class mat_elem_computation : virtual public dal::static_stored_object {
public:
  /// The integral over the convex of nodes G (convex number elt, passed to the elements
  /// and to the context). "dimensions mismatch" when G does not have one column per node
  /// of the transformation; a library error when the type has a unit normal (a normal
  /// exists on faces only). The target keeps its storage when its sizes do not change,
  /// so a caller reusing it computes without allocating.
  virtual void compute(bgeot::base_tensor &t, const base_matrix &G, size_type elt,
                       mat_elem_integration_callback *icb = nullptr) const = 0;
  /// The integral over face f of the convex; "out of range" when f is not a face.
  virtual void compute_on_face(bgeot::base_tensor &t, const base_matrix &G, short_type f, size_type elt,
                               mat_elem_integration_callback *icb = nullptr) const = 0;
  /// An estimate of the memory held, in bytes.
  virtual std::size_t memsize() const = 0;

  /// compute, with the nodes given as a list of points copied into pa.
  template <class CONT> void gen_compute(bgeot::base_tensor &t, const CONT &pts, size_type elt) const {
    bgeot::vectors_to_base_matrix(pa, pts);
    compute(t, pa, elt);
  }
  template <class CONT>
  void gen_compute_on_face(bgeot::base_tensor &t, const CONT &pts, short_type f, size_type elt) const {
    bgeot::vectors_to_base_matrix(pa, pts);
    compute_on_face(t, pa, f, elt);
  }

  const pgeometric_trans &transformation() const { return pgt; }
  const term_type_handle &type() const { return term_type; }

protected:
  mat_elem_computation(const pgeometric_trans &pgt_, const term_type_handle &t) : pgt(pgt_), term_type(t) {}
  pgeometric_trans pgt;
  term_type_handle term_type;
  /// Scratch node matrix of gen_compute.
  mutable base_matrix pa;
};
typedef boost::intrusive_ptr<const mat_elem_computation> pmat_elem_computation;
typedef pmat_elem_computation computation_handle;

/// The cached computation of the four arguments, built and stored (depending on the type,
/// the method and the transformation) on first request. prefers_real_element asks for
/// evaluation on the real element even for a linear transformation (approximate methods
/// only). Construction errors: "Attempt to use IM_NONE integration method in
/// assembly!\n"; for an exact method, "Exact integration not allowed in this context"
/// (a non-polynomial or real-only element, a non-linear transformation), "For nonlinear
/// terms you have to use approximated integration", "Normals, gradients of geotrans and
/// non linear terms are not compatible with exact integration, use an approximate method
/// instead".
computation_handle elementary_computation(const term_type_handle &type, const pintegration_method &pim,
                                          const pgeometric_trans &pgt, bool prefers_real_element = false);

} // namespace velmor

#endif
