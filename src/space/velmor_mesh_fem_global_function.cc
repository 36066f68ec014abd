/*
 * Builds elements whose base functions are given global functions, evaluated on the real element,
 * and spreads them over a mesh. The space makes one element per basic reference convex, registers
 * it as a stored object and sets it on every convex of that kind. Since local dof i has global
 * index i on each convex, a function is a single dof of the space. Changing the functions clears
 * the space and builds new elements, and the space removes its elements from the registry when it
 * is cleared or destroyed.
 */
#include "space/velmor_mesh_fem_global_function.h"

#include <sstream>

#include "core/core_error.h"
#include "fem/velmor_fem_context.h"

namespace velmor {

namespace {
// Registry key of an element of a global-function space: the element itself.
class special_int_globf_fem_key : public dal::simple_key<pfem> {
public:
  explicit special_int_globf_fem_key(const pfem &pf) : dal::simple_key<pfem>(pf) {}
};
} // namespace

global_function_fem::global_function_fem(const pconvex_ref &cvr, const std::vector<pglobal_function> &functions)
    : functions_(functions) {
  reference_convex_ = cvr;
  estimated_degree_ = 5;
  is_lagrange_ = false;
  is_polynomial_ = false;
  is_real_element_only_ = true;
  is_equivalent_ = true;
  target_dim_ = 1;
  dim_ = cvr->structure()->dim();
  reset_node_structure();
  // All dofs are given the same node, with every coordinate 1/30; the functions are not tied to
  // separate points.
  base_node P(dim_);
  for (size_type k = 0; k < dim_; ++k) P[k] = 1.0 / 30.0;
  for (size_type i = 0; i < functions_.size(); ++i) add_dof_node(global_dof_description(dim_), P);
  std::ostringstream name;
  // The address makes the name differ between elements alive at the same time, even on the same
  // reference convex.
  name << "GLOBAL_FEM(" << static_cast<const void *>(this) << ")";
  set_canonical_name(name.str());
}

void global_function_fem::base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("No base values, real only element.");
}
void global_function_fem::grad_base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("No grad values, real only element.");
}
void global_function_fem::hess_base_value(const base_node &, base_tensor &) const {
  LAVO_THROW_ERROR("No hess values, real only element.");
}

void global_function_fem::real_element_base_value(const element_eval_context &c, base_tensor &t, bool) const {
  const size_type n = size_type(functions_.size());
  t.adjust_sizes(bgeot::multi_index{std::uint16_t(n), 1});
  for (size_type i = 0; i < n; ++i) t[i] = functions_[i]->val(c);
}

void global_function_fem::real_element_grad_base_value(const element_eval_context &c, base_tensor &t, bool) const {
  const size_type n = size_type(functions_.size()), d = dim_;
  t.adjust_sizes(bgeot::multi_index{std::uint16_t(n), 1, std::uint16_t(d)});
  base_small_vector g(d);
  for (size_type i = 0; i < n; ++i) {
    functions_[i]->grad(c, g);
    // The function index runs fastest. With 3 functions in dimension 2, the derivative of function
    // 2 along axis 1 goes to t[2 + 3 * 1] = t[5].
    for (size_type k = 0; k < d; ++k) t[i + n * k] = g[k];
  }
}

void global_function_fem::real_element_hess_base_value(const element_eval_context &c, base_tensor &t, bool) const {
  const size_type n = size_type(functions_.size()), d = dim_;
  t.adjust_sizes(bgeot::multi_index{std::uint16_t(n), 1, std::uint16_t(d), std::uint16_t(d)});
  base_matrix h(d, d);
  for (size_type i = 0; i < n; ++i) {
    // The entry h(j, k) of function i lands at i + n * (j + d * k): with n = 3 and d = 2, h(0, 1)
    // of function 1 goes to t[7].
    functions_[i]->hess(c, h);
    for (size_type j = 0; j < d; ++j)
      for (size_type k = 0; k < d; ++k) t[i + n * (j + d * k)] = h(j, k);
  }
}

mesh_fem_global_function::~mesh_fem_global_function() { release_elements(); }

void mesh_fem_global_function::release_elements() {
  // An element may already have left the registry, so its presence is tested before deletion.
  for (auto &e : fems_)
    if (dal::exists_stored_object(e.second)) dal::del_stored_object(e.second);
  fems_.clear();
}

void mesh_fem_global_function::clear() {
  mesh_fem::clear();
  release_elements();
}

void mesh_fem_global_function::set_functions(const std::vector<pglobal_function> &functions) {
  functions_ = functions;
  clear();
  for (size_type cv : linked_mesh().convex_index()) {
    const pconvex_ref b = linked_mesh().trans_of_convex(cv)->convex_ref()->basic_convex_ref();
    auto it = fems_.find(b);
    // Convexes with the same basic reference convex share one element, so the map, emptied by
    // clear above, gains one entry per kind of convex.
    if (it == fems_.end()) {
      pfem pf(new global_function_fem(b, functions_));
      dal::add_stored_object(new special_int_globf_fem_key(pf), pf, dal::STANDARD_STATIC_OBJECT);
      it = fems_.emplace(b, pf).first;
    }
    set_element(cv, it->second);
  }
  touch();
}

} // namespace velmor
