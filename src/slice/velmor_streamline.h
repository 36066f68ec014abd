// Streamlines of a vector field as a stored slice: from each seed the field is followed
// forwards and backwards through the convexes with a midpoint step; each piece inside
// one convex is recorded as vertices and 2-vertex cells of that convex.
#ifndef VELMOR_STREAMLINE_H
#define VELMOR_STREAMLINE_H

#include <vector>

#include "slice/velmor_mesh_slice.h"

namespace velmor {

class mesh_slice_streamline : public stored_mesh_slice {
public:
  mesh_slice_streamline() = default;
  /// Traces the streamlines of the field from every seed found in the mesh; a seed in a
  /// convex where the field has no element is skipped. Messages (the iteration limit)
  /// are appended to `messages` when given.
  void build(const mesh_slice_cv_dof_data_base &field, const std::vector<base_node> &seeds, bool forward = true,
             bool backward = true, std::string *messages = nullptr);

private:
  double tolerance_ = 1e-10;
  struct tracer;
  void trace(const mesh_slice_cv_dof_data_base &field, size_type cv, const base_node &P, const base_node &R, int dir,
             std::string *messages);
};

} // namespace velmor

#endif
