// Helpers shared by the classification and the cut of convexes by level sets.
#ifndef VELMOR_MESH_LEVEL_SET_DETAIL_H
#define VELMOR_MESH_LEVEL_SET_DETAIL_H

#include "geometry/bgeot_geometric_trans.h"
#include "mesher/velmor_mesher.h"

namespace velmor {
namespace mesh_level_set_detail {

/// The reference convex of pgt as a signed distance (simplex, unit box or prism), owned
/// by the caller. "This element is not taken into account. Contact us" otherwise.
mesher_signed_distance *reference_shape(const bgeot::pgeometric_trans &pgt);

/// Fills X (sized by the caller) with coordinates uniform in [-1, 1] from the library's
/// seeded generator, so that a cut repeats from run to run.
void random_point(base_node &X);

} // namespace mesh_level_set_detail
} // namespace velmor

#endif
