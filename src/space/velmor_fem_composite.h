// Composite Lagrange elements: piecewise-polynomial elements made from a finite element
// space on a split of a reference convex, and the structured composite element (an
// element repeated on a regular refinement of its convex).
#ifndef VELMOR_FEM_COMPOSITE_H
#define VELMOR_FEM_COMPOSITE_H

#include <vector>

#include "mesh/bgeot_poly_composite.h"
#include "fem/velmor_fem_builders.h"

namespace velmor {

class mesh_fem;

/// The element on cvr whose dofs are the dofs of mf and whose base function g is, on each
/// sub-convex of the split, the base function of the sub-element holding dof g. The split
/// must outlive the element. "Sorry, does not work for reduced mesh_fems", "Only for
/// polynomial and equivalent fem.".
pfem composite_fem_from_mesh_fem(const bgeot::mesh_precomposite &split, const mesh_fem &mf, const pconvex_ref &cvr);

/// Builders of the FEM names STRUCTURED_COMPOSITE(element, k),
/// PK_HIERARCHICAL_COMPOSITE(n, k, s) and PK_FULL_HIERARCHICAL_COMPOSITE(n, k, s).
pfem structured_composite_fem_builder(fem_param_list &params, std::vector<dal::pstatic_stored_object> &deps);
pfem pk_hierarchical_composite_fem_builder(fem_param_list &params, std::vector<dal::pstatic_stored_object> &deps);
pfem pk_full_hierarchical_composite_fem_builder(fem_param_list &params,
                                                std::vector<dal::pstatic_stored_object> &deps);

} // namespace velmor

#endif
