// Sums of spaces on one mesh: the element that stands for several elements on one convex
// (their dofs and base functions one after the other, evaluated on the real element),
// and the space that puts on each convex the only element its summed spaces have there,
// or the sum of their elements. The sum is rebuilt by adapt only.
#ifndef VELMOR_MESH_FEM_SUM_H
#define VELMOR_MESH_FEM_SUM_H

#include <map>
#include <vector>

#include "space/velmor_mesh_fem.h"

namespace velmor {

class fem_sum : public virtual_fem {
public:
  /// "Vectorial fems not supported" for a member of target dimension other than 1.
  fem_sum(const std::vector<pfem> &members, size_type cv);
  void base_value(const base_node &, base_tensor &) const override;
  void grad_base_value(const base_node &, base_tensor &) const override;
  void hess_base_value(const base_node &, base_tensor &) const override;
  void real_element_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;
  void real_element_grad_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;
  void real_element_hess_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;
  /// "incoherent global dof." beyond the members' dofs.
  size_type global_dof_index(size_type cv, size_type i) const override;

private:
  std::vector<pfem> members_;
  size_type cv_;
  // order 0, 1 or 2: values, gradients, Hessians.
  void real_values(const element_eval_context &c, base_tensor &t, int order) const;
};

class mesh_fem_sum : public mesh_fem {
public:
  explicit mesh_fem_sum(const mesh &m) : mesh_fem(m) {}
  ~mesh_fem_sum() override;
  /// The changes of the mesh are followed by adapt, called by the owner.
  void update_from_context() const override {}
  /// "the mesh_fem of a sum must share one mesh" for a space on another mesh.
  void set_mesh_fems(const std::vector<const mesh_fem *> &spaces);
  /// "Sorry fem_sum for reduced mesh_fem is not implemented" for a reduced member.
  void adapt();
  void clear() override;
  const std::vector<const mesh_fem *> &mesh_fems() const { return spaces_; }

private:
  std::vector<const mesh_fem *> spaces_;
  std::map<std::vector<pfem>, pfem> situations_;
  std::vector<pfem> built_;
  void release_elements();
};

} // namespace velmor

#endif
