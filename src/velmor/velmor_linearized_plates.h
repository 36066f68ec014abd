// The MITC4 shear projection of Reissner-Mindlin plates on four-node quadrilaterals: at
// each integration point, the 8 x 8 matrix that maps the element's eight rotation dofs
// (component q of node n at local dof 2n + q) onto the coefficients of the rotation
// projected along the element edges, in the same local basis.
#ifndef VELMOR_LINEARIZED_PLATES_H
#define VELMOR_LINEARIZED_PLATES_H

#include "velmor/velmor_mat_elem_type.h"

namespace velmor {

class mitc4_projection_term : public nonlinear_elem_term {
public:
  mitc4_projection_term() : sizes_{8, 8} {}
  const bgeot::multi_index &sizes() const override { return sizes_; }
  /// Reads the node coordinates G (2 rows, 4 columns at least) and the transformation
  /// gradient K (2 x 2 at least) of the context ("out of range" otherwise). Edges 0-1 and
  /// 2-3 go with the first reference direction, 0-2 and 1-3 with the second.
  void compute(const element_eval_context &ctx, base_tensor &t) override;

private:
  bgeot::multi_index sizes_;
};

} // namespace velmor

#endif
