// Constructions shared by the integration sources: the builder of the tabulated rules
// and the product of two approximate methods. Users go through the naming table.
#ifndef VELMOR_INTEGRATION_BUILDERS_H
#define VELMOR_INTEGRATION_BUILDERS_H

#include <string>
#include <vector>

#include "core/dal_naming_system.h"
#include "integration/velmor_integration.h"

namespace velmor {

typedef dal::naming_system<integration_method> im_naming;
typedef im_naming::param_list im_params;
typedef std::vector<dal::pstatic_stored_object> im_deps;

/// "Bad number of parameters : N should be E." unless p holds expected parameters.
void im_check_count(const im_params &p, size_type expected);
/// A number parameter read as floor(p + 0.01), which must lie in [lo, hi] and equal p:
/// "Bad type of parameters" for a method, "Bad parameters" otherwise.
int im_integer_param(const im_naming::parameter &q, int lo, int hi);

// Builders of the "IM" table (parameters, dependencies).
/// IM_NC(n,k): closed Newton-Cotes rule of degree k on the simplex of dimension n, from
/// the moment system against exact integrals (at most 2000 unknowns: "Bad parameters").
pintegration_method nc_im_builder(im_params &p, im_deps &deps);
/// IM_NC_PARALLELEPIPED(n,k), IM_NC_PRISM(n,k), IM_GAUSS_PARALLELEPIPED(n,k): rewritten
/// into products of lower-dimensional rules.
pintegration_method nc_parallelepiped_im_builder(im_params &p, im_deps &deps);
pintegration_method nc_prism_im_builder(im_params &p, im_deps &deps);
pintegration_method gauss_parallelepiped_im_builder(im_params &p, im_deps &deps);

/// IM_QUASI_POLAR(im,i1[,i2]): im on the square, prism or tetrahedron carried onto the
/// triangle or tetrahedron, one side collapsed onto vertex i1 (or edge i1-i2).
pintegration_method quasi_polar_im_builder(im_params &p, im_deps &deps);
/// IM_STRUCTURED_COMPOSITE(im,k), IM_HCT_COMPOSITE(im), IM_QUADC1_COMPOSITE(im): im on
/// every sub-convex of a split of the reference convex.
pintegration_method structured_composite_im_builder(im_params &p, im_deps &deps);
pintegration_method hct_composite_im_builder(im_params &p, im_deps &deps);
pintegration_method quadc1_composite_im_builder(im_params &p, im_deps &deps);

/// The Newton-Cotes rule of IM_NC(n,k), frozen; owned by the caller.
approx_integration *lattice_approx_integration(dim_type n, short_type k);
/// The quasi-polar rule from base (i2 = size_type(-1): as i1), frozen; owned by the
/// caller. "Incoherent integration method" for a base on another convex.
approx_integration *quasi_polar_approx_integration(const approx_integration &base, size_type i1, size_type i2);

/// The tabulated method of a canonical name ("IM_TRIANGLE(6)", "IM_GAUSS1D(3)",
/// "IM_NC(0,0)", ...), with its reference convex and point table appended to deps; null
/// for any other name.
pintegration_method im_tabulated_builder(const std::string &name, std::vector<dal::pstatic_stored_object> &deps);

/// The tensor product of two frozen approximate methods (a's coordinates and faces
/// first), valid on return; owned by the caller. No point is merged or dropped.
approx_integration *approx_integration_product(const approx_integration &a, const approx_integration &b);

} // namespace velmor

#endif
