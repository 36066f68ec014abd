// Constructions shared by the integration sources: the builder of the tabulated rules
// and the product of two approximate methods. Users go through the naming table.
#ifndef VELMOR_INTEGRATION_BUILDERS_H
#define VELMOR_INTEGRATION_BUILDERS_H

#include <string>
#include <vector>

#include "velmor/velmor_integration.h"

namespace velmor {

/// The tabulated method of a canonical name ("IM_TRIANGLE(6)", "IM_GAUSS1D(3)",
/// "IM_NC(0,0)", ...), with its reference convex and point table appended to deps; null
/// for any other name.
pintegration_method im_tabulated_builder(const std::string &name, std::vector<dal::pstatic_stored_object> &deps);

/// The tensor product of two frozen approximate methods (a's coordinates and faces
/// first), valid on return; owned by the caller. No point is merged or dropped.
approx_integration *approx_integration_product(const approx_integration &a, const approx_integration &b);

} // namespace velmor

#endif
