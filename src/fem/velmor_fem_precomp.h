// Precomputations: the values, gradients and hessians of all base functions of one
// element at every point of one stored point table, computed once per kind on first
// request and shared by everybody who asks for the same pair.
#ifndef VELMOR_FEM_PRECOMP_H
#define VELMOR_FEM_PRECOMP_H

#include <set>
#include <utility>
#include <vector>

#include "fem/velmor_fem.h"

namespace velmor {

class fem_precomp_ : virtual public dal::static_stored_object {
public:
  /// "dimensions mismatch" when a point does not have the element's dimension.
  fem_precomp_(const pfem &pf, const pstored_point_tab &pspt);

  /// Values at point i: (functions, target_dim). All points are computed on first use.
  const base_tensor &value(size_type i) const {
    if (values_.empty()) fill(values_, &virtual_fem::base_value);
    return values_[i];
  }
  /// Gradients at point i: (functions, target_dim, dim).
  const base_tensor &gradient(size_type i) const {
    if (gradients_.empty()) fill(gradients_, &virtual_fem::grad_base_value);
    return gradients_[i];
  }
  /// Hessians at point i: (functions, target_dim, dim, dim).
  const base_tensor &hessian(size_type i) const {
    if (hessians_.empty()) fill(hessians_, &virtual_fem::hess_base_value);
    return hessians_[i];
  }
  const pfem &element() const { return pf_; }
  const pstored_point_tab &points() const { return pspt_; }

private:
  pfem pf_;
  pstored_point_tab pspt_;
  mutable std::vector<base_tensor> values_, gradients_, hessians_;
  typedef void (virtual_fem::*evaluation)(const base_node &, base_tensor &) const;
  void fill(std::vector<base_tensor> &list, evaluation f) const;
};
typedef boost::intrusive_ptr<const fem_precomp_> pfem_precomp;

/// Registry key of a precomputation: the (element, point table) pair, by address.
class pre_fem_key_ : public dal::simple_key<std::pair<pfem, pstored_point_tab>> {
public:
  pre_fem_key_(const pfem &pf, const pstored_point_tab &pspt)
      : dal::simple_key<std::pair<pfem, pstored_point_tab>>(std::make_pair(pf, pspt)) {}
};

/// The shared precomputation of (pf, pspt), created when absent (automatic deletion,
/// depending on the table, on the element when it is stored, and on `dependent` when it is).
pfem_precomp fem_precomputation(const pfem &pf, const pstored_point_tab &pspt,
                                const dal::pstatic_stored_object &dependent = dal::pstatic_stored_object());

/// The precomputations one user asked for, released together.
class fem_precomp_collection {
public:
  fem_precomp_collection() = default;
  fem_precomp_collection(const fem_precomp_collection &) = delete;
  fem_precomp_collection &operator=(const fem_precomp_collection &) = delete;
  ~fem_precomp_collection() { clear(); }

  pfem_precomp get(const pfem &pf, const pstored_point_tab &pspt);
  pfem_precomp operator()(const pfem &pf, const pstored_point_tab &pspt) { return get(pf, pspt); }
  /// Deletes every recorded precomputation from the registry, then forgets them.
  void clear();
  size_type size() const { return size_type(precomps_.size()); }

private:
  std::set<pfem_precomp> precomps_;
};

} // namespace velmor

#endif
