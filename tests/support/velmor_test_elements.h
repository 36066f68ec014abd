// Small elements built by tests, beside those of the catalogue.
#ifndef VELMOR_TEST_ELEMENTS_H
#define VELMOR_TEST_ELEMENTS_H

#include "bgeot_test_util.h"
#include "fem/velmor_fem.h"

namespace velmor_test {

/// Two vector functions (x, 0) and (0, 1) on the triangle, whose components follow the
/// real element as ct says.
struct vector_fem : public velmor::fem<velmor::base_poly> {
  explicit vector_fem(velmor::component_transform_type ct = velmor::NO_COMPONENT_TRANSFORM) {
    using bgeot_test::pt;
    reference_convex_ = bgeot::simplex_of_reference(2);
    dim_ = 2;
    target_dim_ = 2;
    is_equivalent_ = true;
    is_polynomial_ = true;
    component_transform_ = ct;
    reset_node_structure();
    add_dof_node(velmor::lagrange_dof_description(2), pt({0.5, 0}));
    add_dof_node(velmor::lagrange_dof_description(2), pt({0, 0.5}));
    // Component-major: component 0 of both functions, then component 1.
    for (const char *text : {"x", "0", "0", "1"}) base_.push_back(velmor::polynomial_from_text(2, text));
  }
};

} // namespace velmor_test

#endif
