// The element interface (nodes, faces, node tables, copies), the PK elements checked
// against mathematics (Kronecker property at the nodes, partition of unity, derivatives
// against finite differences), and the element table's names, errors and choices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "bgeot_test_util.h"
#include "mesh/bgeot_poly_composite.h"
#include "mesh/bgeot_structured_mesh.h"
#include "core/dal_static_stored_objects.h"
#include "fem/velmor_fem.h"
#include "fem/velmor_fem_builders.h"

namespace {

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;

// An element built node by node, as the element kinds build theirs.
struct bare_fem : public fem<base_poly> {
  bare_fem() = default;
  explicit bare_fem(dim_type n) {
    reference_convex_ = bgeot::simplex_of_reference(n);
    dim_ = n;
    reset_node_structure();
  }
  bare_fem(const bare_fem &o) = default;
  using virtual_fem::add_dof_node;
  std::vector<short_type> faces_of(short_type i) const {
    std::vector<short_type> r;
    pconvex_structure s = node_structure(0);
    for (short_type f = 0; f < s->nb_faces(); ++f)
      for (short_type j : s->ind_points_of_face(f))
        if (j == i) r.push_back(f);
    return r;
  }
};

TEST(VirtualFem, FreshElementHasTheDefaults) {
  bare_fem e;
  EXPECT_EQ(e.nb_dof(0), 0u);
  EXPECT_EQ(e.nb_base_functions(0), 0u);
  EXPECT_EQ(e.target_dim(), 1);
  EXPECT_EQ(e.dim(), 1);
  EXPECT_EQ(e.estimated_degree(), 5);
  EXPECT_FALSE(e.is_equivalent() || e.is_lagrange() || e.is_polynomial() || e.is_polynomial_composite() ||
               e.is_real_element_only());
  EXPECT_EQ(e.component_transform(), NO_COMPONENT_TRANSFORM);
  EXPECT_EQ(e.canonical_name(), "");
  base_matrix M(0, 0), G(0, 0);
  EXPECT_EQ(message_of([&] { e.transformation_matrix(M, G, pgeometric_trans()); }),
            "This function should not be called.");
  EXPECT_EQ(message_of([&] { e.global_dof_index(0, 0); }), "internal error.");
}

TEST(VirtualFem, NodesGoOnTheFacesTheyLieOn) {
  struct row {
    const char *name;
    base_node p;
    bool all_faces;
    std::vector<short_type> faces;
  };
  // Triangle faces: 0 is x + y = 1, 1 is x = 0, 2 is y = 0.
  const row rows[] = {
      {"vertex (0,0)", pt({0, 0}), false, {1, 2}},
      {"vertex (1,0)", pt({1, 0}), false, {0, 2}},
      {"centre", pt({1. / 3, 1. / 3}), false, {}},
      {"centre, all faces", pt({1. / 3, 1. / 3}), true, {0, 1, 2}},
      {"5e-8 off x = 0", pt({5e-8, 0.5}), false, {1}},
      {"2e-7 off x = 0", pt({2e-7, 0.5}), false, {}},
  };
  bare_fem e(2);
  short_type i = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    e.add_dof_node(r.all_faces ? lagrange_degree0_dof_description(2) : lagrange_dof_description(2), r.p);
    EXPECT_EQ(e.faces_of(i), r.faces);
    ++i;
  }
  EXPECT_EQ(e.nb_dof(0), i);
  EXPECT_EQ(e.node_structure(0)->nb_points(), i);
  EXPECT_EQ(e.nodes(0).points().size(), i);
  // Dofs without as many functions: refused rather than written past the tensor.
  base_tensor t;
  EXPECT_EQ(message_of([&] { e.base_value(pt({0.1, 0.1}), t); }), "internal error");
}

TEST(VirtualFem, NodeTableFollowsTheNodesAndCopiesAreIndependent) {
  bare_fem e(2);
  e.add_dof_node(lagrange_dof_description(2), pt({0, 0}));
  pstored_point_tab t1 = e.node_point_table(0);
  EXPECT_EQ(e.node_point_table(0), t1);
  e.add_dof_node(lagrange_dof_description(2), pt({0.25, 0.5}));
  pstored_point_tab t2 = e.node_point_table(0);
  EXPECT_NE(t2, t1);
  ASSERT_EQ(t2->size(), 2u);
  EXPECT_EQ(e.dof_node(0, 1)[1], 0.5);

  bare_fem c(e);
  c.add_dof_node(lagrange_dof_description(2), pt({1, 0}));
  EXPECT_EQ(c.nb_dof(0), 3u);
  EXPECT_EQ(e.nb_dof(0), 2u);
  EXPECT_EQ(e.node_structure(0)->nb_points(), 2u);
  EXPECT_EQ(e.node_point_table(0), t2);
  EXPECT_EQ(c.node_point_table(0)->size(), 3u);
  // Equal node lists share one stored table.
  bare_fem d(2);
  d.add_dof_node(lagrange_dof_description(2), pt({0, 0}));
  d.add_dof_node(lagrange_dof_description(2), pt({0.25, 0.5}));
  EXPECT_EQ(d.node_point_table(0), t2);
}

// Deterministic points inside the reference simplex.
std::vector<base_node> points_in_simplex(dim_type n, unsigned count) {
  std::vector<base_node> pts;
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return double((seed >> 8) & 0xFFFF) / 65536.0;
  };
  while (pts.size() < count) {
    base_node p(n);
    double s = 0;
    for (dim_type k = 0; k < n; ++k) s += (p[k] = next());
    if (s <= 1) pts.push_back(p);
  }
  return pts;
}

TEST(PKFem, LagrangePropertyPartitionOfUnityAndDerivatives) {
  struct row {
    dim_type n;
    short_type k;
    size_type nb_dof;
    double kronecker_tol;
  };
  const row rows[] = {{1, 0, 1, 0},     {1, 1, 2, 1e-15},  {1, 2, 3, 1e-15},   {1, 13, 14, 1e-6},
                      {2, 0, 1, 0},     {2, 1, 3, 1e-15},  {2, 2, 6, 1e-14},   {2, 5, 21, 1e-12},
                      {2, 13, 105, 1e-6}, {3, 1, 4, 1e-15}, {3, 2, 10, 1e-14}, {3, 6, 84, 1e-11},
                      {4, 2, 15, 1e-14}};
  for (const auto &r : rows) {
    SCOPED_TRACE("PK(" + std::to_string(r.n) + "," + std::to_string(r.k) + ")");
    PK_fem_ f(r.n, r.k);
    ASSERT_EQ(f.nb_dof(0), r.nb_dof);
    EXPECT_EQ(f.dim(), r.n);
    EXPECT_EQ(f.estimated_degree(), r.k);
    EXPECT_TRUE(f.is_equivalent() && f.is_lagrange() && f.is_polynomial());
    base_tensor t, g, h, t2, g2, tm, gm;
    if (r.k > 0) {
      double err = 0;
      for (size_type j = 0; j < r.nb_dof; ++j) {
        f.base_value(f.dof_node(0, j), t);
        for (size_type i = 0; i < r.nb_dof; ++i) err = std::max(err, std::fabs(t[i] - (i == j ? 1 : 0)));
      }
      EXPECT_LE(err, r.kronecker_tol);
    }
    const double e = 1e-5;
    for (const base_node &x : points_in_simplex(r.n, 5)) {
      f.base_value(x, t);
      f.grad_base_value(x, g);
      f.hess_base_value(x, h);
      ASSERT_EQ(t.sizes(), (bgeot::multi_index{std::uint16_t(r.nb_dof), 1}));
      ASSERT_EQ(g.sizes(), (bgeot::multi_index{std::uint16_t(r.nb_dof), 1, r.n}));
      ASSERT_EQ(h.sizes(), (bgeot::multi_index{std::uint16_t(r.nb_dof), 1, r.n, r.n}));
      double sum = 0;
      for (double v : t) sum += v;
      EXPECT_NEAR(sum, 1.0, std::max(1e-12, r.kronecker_tol));
      // Finite differences would only measure rounding at the highest degrees.
      if (r.kronecker_tol > 1e-11) continue;
      for (dim_type d = 0; d < r.n; ++d) {
        // Central differences: the error is of order e^2 times the third derivatives.
        base_node xp = x, xm = x;
        xp[d] += e;
        xm[d] -= e;
        f.base_value(xp, t2);
        f.grad_base_value(xp, g2);
        f.base_value(xm, tm);
        f.grad_base_value(xm, gm);
        for (size_type i = 0; i < r.nb_dof; ++i) {
          EXPECT_NEAR(g[i + r.nb_dof * d], (t2[i] - tm[i]) / (2 * e), 1e-6);
          for (dim_type d2 = 0; d2 < r.n; ++d2)
            EXPECT_NEAR(h[i + r.nb_dof * (d2 + r.n * d)], (g2[i + r.nb_dof * d2] - gm[i + r.nb_dof * d2]) / (2 * e),
                        1e-5);
        }
      }
    }
  }
}

TEST(PKFem, SmallElementsAsWritten) {
  PK_fem_ p21(2, 1);
  const auto &nodes = p21.nodes(0).points();
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[1][0], 1.0);
  EXPECT_EQ(nodes[2][1], 1.0);
  base_tensor g;
  p21.grad_base_value(pt({0.3, 0.1}), g);
  EXPECT_EQ(std::vector<double>(g.begin(), g.end()), (std::vector<double>{-1, 1, 0, -1, 0, 1}));

  PK_fem_ p12(1, 2);
  base_tensor t;
  const double x = 0.3;
  p12.base_value(pt({x}), t);
  EXPECT_NEAR(t[0], (1 - x) * (1 - 2 * x), 1e-15);
  EXPECT_NEAR(t[1], 4 * x * (1 - x), 1e-15);
  EXPECT_NEAR(t[2], x * (2 * x - 1), 1e-15);

  PK_fem_ p20(2, 0);
  ASSERT_EQ(p20.nb_dof(0), 1u);
  EXPECT_NEAR(p20.dof_node(0, 0)[0], 1. / 3, 1e-15);
  EXPECT_FALSE(p20.dof_list()[0]->linkable);
  EXPECT_EQ(p20.node_structure(0)->ind_points_of_face(0).size(), 1u);
  p20.base_value(pt({0.9, 0.05}), t);
  EXPECT_EQ(t[0], 1.0);
  p20.grad_base_value(pt({0.9, 0.05}), g);
  EXPECT_EQ(g.sizes(), (bgeot::multi_index{1, 1, 2}));
  EXPECT_EQ(g[0], 0.0);

  // A point of the wrong dimension is refused rather than read past its end.
  EXPECT_EQ(message_of([&] { p21.base_value(pt({0.5}), t); }), "dimensions mismatch");
}

TEST(PKFem, ReusedTensorIsNotReallocated) {
  PK_fem_ f(2, 2);
  base_tensor t;
  f.grad_base_value(pt({0.1, 0.2}), t);
  const double *storage = t.data();
  f.grad_base_value(pt({0.4, 0.2}), t);
  EXPECT_EQ(t.data(), storage);
}

// One piecewise-linear function on the triangle split in four: the hat of the middle
// node (0.5, 0.5), written on each piece in the coordinates of the whole triangle.
struct hat_fem : public fem<bgeot::polynomial_composite> {
  hat_fem() {
    const bgeot::basic_mesh *m;
    const bgeot::mesh_precomposite *mp;
    bgeot::structured_mesh_for_convex(bgeot::simplex_of_reference(2), 2, m, mp);
    reference_convex_ = bgeot::simplex_of_reference(2);
    dim_ = 2;
    is_polynomial_composite_ = true;
    reset_node_structure();
    add_dof_node(lagrange_dof_description(2), pt({0.5, 0.5}));
    bgeot::polynomial_composite hat(*mp, false);
    for (size_type ic = 0; ic < mp->nb_convex(); ++ic) {
      // The linear function of the piece that is 1 at (0.5, 0.5) and 0 at its other
      // vertices: 2y on the piece at (1, 0), 2x on the one at (0, 1), 2x + 2y - 1 in the
      // middle, 0 on the piece at the origin.
      const std::vector<base_node> v = m->points_of_convex(ic);
      const char *text = "0";
      int touches = 0, corner = -1;
      for (size_type k = 0; k < v.size(); ++k) {
        if (v[k][0] == 0.5 && v[k][1] == 0.5) ++touches;
        if (v[k][0] == 0 && v[k][1] == 0) corner = 0;
        if (v[k][0] == 1 && v[k][1] == 0) corner = 1;
        if (v[k][0] == 0 && v[k][1] == 1) corner = 2;
      }
      if (touches && corner == 1) text = "2*y";
      else if (touches && corner == 2) text = "2*x";
      else if (touches) text = "2*x + 2*y - 1";
      hat.set_poly_of_subelt(ic, polynomial_from_text(2, text));
    }
    base_.push_back(hat);
  }
};

TEST(CompositeFem, PiecewiseEvaluation) {
  hat_fem f;
  base_tensor t, g, h;
  f.base_value(pt({0.5, 0.25}), t);
  EXPECT_NEAR(t[0], 0.5, 1e-14);
  f.grad_base_value(pt({0.6, 0.2}), g);
  EXPECT_EQ(g.sizes(), (bgeot::multi_index{1, 1, 2}));
  EXPECT_NEAR(g[0], 0, 1e-14);
  EXPECT_NEAR(g[1], 2, 1e-14);
  f.grad_base_value(pt({0.3, 0.3}), g);
  EXPECT_NEAR(g[0], 2, 1e-14);
  EXPECT_NEAR(g[1], 2, 1e-14);
  f.hess_base_value(pt({0.6, 0.2}), h);
  EXPECT_EQ(h.sizes(), (bgeot::multi_index{1, 1, 2, 2}));
  f.base_value(pt({0.1, 0.1}), t);
  EXPECT_EQ(t[0], 0.0);
  EXPECT_EQ(message_of([&] { f.base_value(pt({2, 2}), t); }), "Element not found in composite polynomial: [2, 2]");
}

TEST(FemTable, NamesAndSharing) {
  pfem a = fem_from_name("FEM_PK(2,1)");
  EXPECT_EQ(fem_name(a), "FEM_PK(2,1)");
  EXPECT_EQ(a->canonical_name(), "FEM_PK(2,1)");
  EXPECT_EQ(fem_from_name(" FEM_PK( 2 , 1.0 ) trailing text"), a);
  EXPECT_TRUE(dal::exists_stored_object(a));
  // Its reference convex and node table are dependencies: they are stored too.
  EXPECT_TRUE(dal::exists_stored_object(a->node_point_table(0)));
  EXPECT_NE(fem_from_name("FEM_PK(2,2)"), a);
  PK_fem_ unnamed(1, 1);
  EXPECT_EQ(fem_name(pfem(new PK_fem_(1, 1))), "FEM_UNKNOWN");
}

// Layers above the elements add names of their own (the composite elements do so when
// the library is loaded); a later registration of the same suffix replaces the builder.
TEST(FemTable, AddedNames) {
  EXPECT_EQ(message_of([] { fem_from_name("FEM_ADDED_IN_TEST(1,2)"); }), "Unknown method: FEM_ADDED_IN_TEST(1,2)");
  add_fem_name("ADDED_IN_TEST", pk_fem_builder);
  pfem a = fem_from_name("FEM_ADDED_IN_TEST(1,2)");
  EXPECT_EQ(a->nb_dof(0), 3u);
  EXPECT_EQ(fem_name(a), "FEM_ADDED_IN_TEST(1,2)");
  EXPECT_EQ(fem_from_name("FEM_ADDED_IN_TEST(1,2)"), a);
  add_fem_name("ADDED_IN_TEST", [](fem_param_list &params, fem_dependency_list &deps) {
    if (params.size() != 1) LAVO_THROW_ERROR("one parameter");
    fem_param_list two{params[0], params[0]};
    return pk_fem_builder(two, deps);
  });
  EXPECT_EQ(fem_from_name("FEM_ADDED_IN_TEST(2)")->nb_dof(0), 6u);
  EXPECT_EQ(message_of([] { fem_from_name("FEM_ADDED_IN_TEST(1,3)"); }), "one parameter");
  // The composite elements are named without any call from the program.
  EXPECT_EQ(fem_from_name("FEM_STRUCTURED_COMPOSITE(FEM_PK(1,1),2)")->nb_dof(0), 3u);
}

TEST(FemTable, RefusedNames) {
  struct row {
    const char *name, *message;
  };
  const row rows[] = {
      {"FEM_PK(100,1)", "Bad parameters"},
      {"FEM_PK(1,151)", "Bad parameters"},
      {"FEM_PK(2.5,1)", "Bad parameters"},
      {"FEM_PK(0,1)", "Bad parameters"},
      {"FEM_PK(2,-1)", "Bad parameters"},
      {"FEM_PK(1e300,1)", "Bad parameters"},
      {"FEM_PK(1,14)", "Bad parameters"},     // beyond the degree that keeps the Lagrange property
      {"FEM_PK(10,9)", "Bad parameters"},     // 92378 polynomials of as many coefficients
      {"FEM_PK(2)", "Bad number of parameters : 1 should be 2."},
      {"FEM_PK(2,1,3)", "Bad number of parameters : 3 should be 2."},
      {"FEM_PK(FEM_PK(1,1),1)", "Bad type of parameters"},
      {"FEM_NOTHING", "Unknown method: FEM_NOTHING"},
      {"FEM_PK(2;1)", "Invalid character on position 8 of the string : FEM_PK(2;1)"},
      {"FEM_PK(2,,1)", "Syntax error on position 9 of the string : FEM_PK(2,,1)"},
  };
  fem_from_name("FEM_PK(1,1)");
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const dal::size_type before = dal::nb_stored_objects();
    EXPECT_EQ(message_of([&] { fem_from_name(r.name); }), r.message);
    EXPECT_EQ(dal::nb_stored_objects(), before);
  }
  // The largest degree accepted still holds the Lagrange property to 1e-6.
  EXPECT_EQ(fem_from_name("FEM_PK(1,13)")->nb_dof(0), 14u);
}

TEST(FemTable, ClassicalLagrangeElements) {
  pfem p22 = fem_from_name("FEM_PK(2,2)");
  EXPECT_EQ(classical_lagrange_fem(bgeot::simplex_geotrans(2, 1), 2), p22);
  EXPECT_EQ(classical_lagrange_fem(bgeot::simplex_geotrans(2, 2), 2), p22); // still a triangle
  EXPECT_EQ(fem_name(classical_lagrange_fem(bgeot::simplex_geotrans(1, 1), 3)), "FEM_PK(1,3)");
  EXPECT_EQ(classical_lagrange_fem(bgeot::simplex_geotrans(2, 1), 2), p22); // from the cache
  EXPECT_EQ(classical_lagrange_fem(bgeot::parallelepiped_geotrans(2, 1), 2), fem_from_name("FEM_QK(2,2)"));
  EXPECT_EQ(classical_lagrange_fem(bgeot::prism_geotrans(3, 1), 1), fem_from_name("FEM_PK_PRISM(3,1)"));
  EXPECT_EQ(classical_discontinuous_lagrange_fem(bgeot::simplex_geotrans(2, 1), 1, 0.5),
            fem_from_name("FEM_PK_DISCONTINUOUS(2,1,0.5)"));
  EXPECT_EQ(classical_discontinuous_lagrange_fem(bgeot::simplex_geotrans(2, 1), 1),
            fem_from_name("FEM_PK_DISCONTINUOUS(2,1)"));
  EXPECT_EQ(message_of([] { classical_lagrange_fem(bgeot::simplex_geotrans(2, 1), 14); }), "Bad parameters");
  // A failure does not poison the cache.
  EXPECT_EQ(classical_lagrange_fem(bgeot::simplex_geotrans(2, 1), 2), p22);
}

} // namespace
