// An element carrying the base functions of a space of one mesh onto the integration
// points of a method on another mesh: each integration point of a target convex is
// located in the source mesh once per rebuild, and the element's dofs there are the
// source dofs of the convexes that hold its points.
#ifndef VELMOR_INTERPOLATED_FEM_H
#define VELMOR_INTERPOLATED_FEM_H

#include <memory>
#include <vector>

#include "geometry/bgeot_rtree.h"
#include "core/dal_bit_vector.h"
#include "mesh/velmor_context.h"
#include "fem/velmor_fem.h"
#include "integration/velmor_integration.h"

namespace bgeot {
class geotrans_inv_convex;
}

namespace velmor {

class mesh_fem;
class mesh_im;
class element_eval_context;

/// What one integration point of a target convex found in the source mesh.
struct interpolation_point_record {
  static constexpr unsigned located = 1, values_cached = 2, gradients_cached = 4;
  size_type source_convex = size_type(-1);
  unsigned flags = 0;
  base_node source_ref_point;
  base_tensor cached_values, cached_gradients;
  /// Per basic dof of source_convex, in the source space's order: its local index on
  /// the target convex, -1 when the dof is blocked.
  std::vector<size_type> local_dofs;
};

struct interpolated_convex_record {
  size_type dof_count = 0;
  std::vector<interpolation_point_record> points;
  /// The source dof of each local dof, increasing.
  std::vector<size_type> global_dofs;
  /// Empty for a convex without record.
  pintegration_method convex_method;
};

class interpolated_fem : public virtual_fem, public context_dependencies {
public:
  /// S and I must outlive the element. Fails "Interpolated fem works only on non reduced
  /// mesh_fems" for a reduced S, and on target methods that are exact or convexes of
  /// different dimensions.
  interpolated_fem(const mesh_fem &S, const mesh_im &I, bool store_values, const dal::bit_vector &blocked);
  ~interpolated_fem() override;

  /// Rebuilds first when S or I changed; "Wrong convex number: cv" without record.
  size_type nb_dof(size_type cv) const override;
  pconvex_ref reference_convex(size_type cv) const override;
  const bgeot::base_convex &nodes(size_type cv) const override;
  pstored_point_tab node_point_table(size_type cv) const override;
  void base_value(const base_node &, base_tensor &) const override;
  void grad_base_value(const base_node &, base_tensor &) const override;
  void hess_base_value(const base_node &, base_tensor &) const override;
  void real_element_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;
  void real_element_grad_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;
  void real_element_hess_base_value(const element_eval_context &c, base_tensor &t, bool withM = true) const override;
  size_type global_dof_index(size_type cv, size_type i) const override;

  void update_from_context() const override;
  /// Bytes held: the object, the blocked set and the records.
  std::size_t memory_size() const;

private:
  const mesh_fem &S_;
  const mesh_im &I_;
  bool store_values_;
  dal::bit_vector blocked_;
  mutable std::vector<interpolated_convex_record> records_;
  mutable bgeot::rtree boxes_;
  mutable std::vector<size_type> dof_position_;
  mutable size_type last_source_convex_ = size_type(-1);
  mutable bgeot::rtree::pbox_set hits_;
  mutable std::unique_ptr<bgeot::geotrans_inv_convex> inverter_;
  mutable base_tensor work_;
  mutable std::unique_ptr<element_eval_context> source_context_;
  mutable size_type source_context_convex_ = size_type(-1);
  mutable base_matrix source_nodes_;
  mutable std::vector<base_node> placeholder_nodes_;

  void rebuild() const;
  void build_source_boxes() const;
  bool locate_point(const base_node &x, base_node &xref, size_type &s) const;
  void bind_source_context(const pfem &e, size_type s, const base_node &xref) const;
  const interpolated_convex_record &record(size_type cv) const;
  template <bool GRAD> void evaluate(const element_eval_context &c, base_tensor &t) const;
};

/// A new interpolated element, stored in the registry under a key of its own (so no
/// lookup by its inputs ever finds it).
pfem make_interpolated_fem(const mesh_fem &S, const mesh_im &I, bool store_values = true,
                           const dal::bit_vector &blocked = dal::bit_vector());
/// Bytes used by an interpolated element (0 for other elements).
std::size_t interpolated_fem_memory_size(const pfem &pf);

} // namespace velmor

#endif
