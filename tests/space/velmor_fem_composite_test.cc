/*
 * Checks piecewise polynomial elements that fem_from_name builds from a name. One table lists
 * accepted names and puts each element through the same numeric tests, using its own nodes and
 * base values. A second table lists refused names with the exact text of the error each must give.
 */
#include "space/velmor_fem_composite.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bgeot_test_util.h"
#include "geometry/bgeot_tensor.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;

TEST(StructuredComposite, PiecewiseLagrangeOnTheRefinement) {
  // A node shared by sub-triangles counts once. FEM_PK(2,1) cut by 2 has 3 nodes per side, so 3 +
  // 2 + 1 = 6; FEM_PK(2,2) cut by 3 has 7 per side, so 28.
  struct row {
    const char *name;
    size_type dofs;
  } rows[] = {{"FEM_STRUCTURED_COMPOSITE(FEM_PK(2,1),2)", 6},
              {"FEM_STRUCTURED_COMPOSITE(FEM_PK(2,2),3)", 28},
              {"FEM_STRUCTURED_COMPOSITE(FEM_PK(1,2),4)", 9},
              {"FEM_PK_HIERARCHICAL_COMPOSITE(2,1,1)", 3}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const pfem pf = fem_from_name(r.name);
    ASSERT_EQ(pf->nb_dof(0), r.dofs);
    EXPECT_TRUE(pf->is_lagrange());
    EXPECT_TRUE(pf->is_polynomial_composite());
    // Lagrange: base function i is 1 at node i and 0 at the others.
    base_tensor t;
    for (size_type j = 0; j < r.dofs; ++j) {
      pf->base_value(pf->dof_node(0, j), t);
      for (size_type i = 0; i < r.dofs; ++i) EXPECT_NEAR(t[i], i == j ? 1.0 : 0.0, 1e-12) << i << " at node " << j;
    }
    // Inside the sub-convexes: a partition of unity reproducing the coordinates.
    const base_node x = pf->dim() == 1 ? pt({0.37}) : pt({0.23, 0.41});
    // The point is on no joint between sub-convexes, where two pieces would meet: with 3 cuts,
    // 0.23, 0.41 and their sum 0.64 scale to 0.69, 1.23 and 1.92, none a whole number.
    pf->base_value(x, t);
    double one = 0, x0 = 0;
    for (size_type i = 0; i < r.dofs; ++i) {
      one += t[i];
      x0 += t[i] * pf->dof_node(0, i)[0];
    }
    EXPECT_NEAR(one, 1.0, 1e-12);
    EXPECT_NEAR(x0, x[0], 1e-12);
  }
}

TEST(StructuredComposite, RefusedNames) {
  struct row {
    const char *name, *message;
  } rows[] = {
      {"FEM_STRUCTURED_COMPOSITE(FEM_PK(2,1))", "Bad number of parameters : 1 should be 2."},
      {"FEM_STRUCTURED_COMPOSITE(2,FEM_PK(2,1))", "Bad type of parameters"},
      {"FEM_STRUCTURED_COMPOSITE(FEM_PK(2,1),0)", "Bad parameters"},
      {"FEM_STRUCTURED_COMPOSITE(FEM_PK(2,1),1.5)", "Bad parameters"},
      {"FEM_PK_HIERARCHICAL_COMPOSITE(2,1,3)", "Bad parameters"},
      {"FEM_PK_FULL_HIERARCHICAL_COMPOSITE(2,1)", "Bad number of parameters : 2 should be 3."},
  };
  for (const row &r : rows) EXPECT_EQ(message_of([&] { fem_from_name(r.name); }), r.message) << r.name;
}
