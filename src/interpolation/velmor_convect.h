// Convection of a field by characteristics: the new value at each node is the old
// field at the foot of the characteristic through the node, found by nt explicit steps
// backwards along the velocity. Lagrange spaces only; U is replaced in place.
#ifndef VELMOR_CONVECT_H
#define VELMOR_CONVECT_H

#include <vector>

#include "space/velmor_mesh_fem.h"

namespace velmor {

/// mode: the locator's extrapolation, 2 ("extrapolation") or 0 ("unchanged": a foot
/// outside the mesh keeps the node's old value).
void convect_field(const mesh_fem &mf, std::vector<double> &U, const mesh_fem &mf_v, const std::vector<double> &V,
                   double dt, size_type nt, int mode = 2);

} // namespace velmor

#endif
