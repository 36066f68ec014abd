// Spaces of global functions: an element whose base functions are global functions
// restricted to one convex (defined on the real element only, one global dof per
// function), and the space that puts such an element on every convex, so that each
// function is one dof of the whole space.
#ifndef VELMOR_MESH_FEM_GLOBAL_FUNCTION_H
#define VELMOR_MESH_FEM_GLOBAL_FUNCTION_H

#include <map>
#include <vector>

#include "space/velmor_global_function.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {

class global_function_fem : public virtual_fem {
public:
  global_function_fem(const pconvex_ref &cvr, const std::vector<pglobal_function> &functions);
  size_type nb_dof(size_type) const override { return size_type(functions_.size()); }
  void base_value(const base_node &, base_tensor &) const override;
  void grad_base_value(const base_node &, base_tensor &) const override;
  void hess_base_value(const base_node &, base_tensor &) const override;
  void real_element_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;
  void real_element_grad_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;
  void real_element_hess_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;
  size_type global_dof_index(size_type, size_type i) const override { return i; }

private:
  std::vector<pglobal_function> functions_;
};

class mesh_fem_global_function : public mesh_fem {
public:
  explicit mesh_fem_global_function(const mesh &m) : mesh_fem(m) {}
  ~mesh_fem_global_function() override;
  /// Stores the functions and gives every convex of the mesh the element of its kind.
  void set_functions(const std::vector<pglobal_function> &functions);
  const std::vector<pglobal_function> &functions() const { return functions_; }
  void clear() override;

private:
  std::map<pconvex_ref, pfem> fems_;
  std::vector<pglobal_function> functions_;
  void release_elements();
};

} // namespace velmor

#endif
