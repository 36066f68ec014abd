#include "level_set/velmor_level_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "fem/velmor_fem.h"
#include "fem/velmor_fem_context.h"
#include "level_set/velmor_level_set_global_function.h"
#include "space/velmor_mesh_fem.h"
#include "velmor_level_set_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;
using level_set_test::fill;
using level_set_test::real_function;
using space_test::unit_mesh;

namespace {

// A context at reference point xi of convex cv of m.
element_eval_context context_at(const mesh &m, const mesh_fem &mf, size_type cv, const base_node &xi,
                                base_matrix &G) {
  m.points_of_convex_matrix(cv, G);
  return element_eval_context(m.trans_of_convex(cv), mf.element_of_convex(cv), xi, G, cv);
}

} // namespace

TEST(LevelSet, NewLevelSetIsZeroAndItsErrorsNameTheFault) {
  mesh m;
  unit_mesh(m, {2, 2});
  level_set ls(m, 2);
  const size_type nbd = ls.get_mesh_fem().nb_dof();
  EXPECT_EQ(nbd, 25u); // 5 x 5 nodes of the degree-2 lattice
  EXPECT_EQ(ls.values(0), std::vector<double>(nbd, 0.0));
  EXPECT_FALSE(ls.has_secondary());
  EXPECT_TRUE(ls.values(1).empty());
  EXPECT_EQ(ls.degree(), 2u);

  EXPECT_EQ(message_of([&] { ls.mls_of_convex(0); }), "level is zero!");
  EXPECT_EQ(message_of([&] { ls.mls_of_convex(99); }), "convex 99 is not in the level set mesh!");
  EXPECT_EQ(message_of([&] { ls.mls_of_convex(0, 1); }),
            "Inconsistent state in the levelset: nb_dof=25, values(1).size=0");
  ls.values(0).assign(3, 1.0);
  EXPECT_EQ(message_of([&] { ls.mls_of_convex(5); }),
            "Inconsistent state in the levelset: nb_dof=25, values(0).size=3");

  level_set ws(m, 1, true);
  EXPECT_EQ(ws.values(1).size(), 9u);
}

TEST(LevelSet, RestrictionToAConvexIsTheFunctionOnItsReferenceConvex) {
  // Values of degree 1 and 2 functions that the spaces hold exactly; each convex's
  // polynomial, read at a reference point, gives the function at the mapped real point,
  // and its real derivatives follow through the context.
  struct row {
    unsigned degree;
    real_function f;
  };
  const row rows[] = {
      {1, [](const base_node &x) { return x[0] - 0.5; }},
      {2, [](const base_node &x) { return x[0] * x[0] + x[1] * x[1] - 0.5; }},
      {2, [](const base_node &x) { return x[0] * x[1] - 0.25 * x[1]; }},
  };
  mesh m;
  unit_mesh(m, {3, 2});
  for (const row &r : rows) {
    SCOPED_TRACE(r.degree);
    level_set ls(m, std::uint8_t(r.degree));
    fill(ls, 0, r.f);
    for (size_type cv : m.convex_index()) {
      const mesher_level_set f = ls.mls_of_convex(cv), g = ls.mls_of_convex(cv, 0, true);
      for (const base_node &xi : {pt({0.2, 0.3}), pt({0, 0}), pt({0.5, 0.5})}) {
        base_matrix G;
        const element_eval_context c = context_at(m, ls.get_mesh_fem(), cv, xi, G);
        EXPECT_NEAR(f(xi), r.f(c.xreal()), 1e-12);
        EXPECT_NEAR(g(xi), -r.f(c.xreal()), 1e-12);
      }
    }
  }
}

TEST(LevelSet, SimplifyZeroesValuesBelowTheConvexScale) {
  mesh m;
  unit_mesh(m, {10, 10}); // cells of size 0.1
  struct row {
    double eps, value, expected;
  };
  const row rows[] = {
      {0.01, 1e-5, 0.0},  // far below 0.01 x radius
      {0.01, 0.5, 0.5},   // well above
      {0.0, 1e-5, 1e-5},  // eps 0 keeps everything (strict comparison)
      {-1.0, 1e-5, 1e-5}, // a negative eps changes nothing
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.eps);
    level_set ls(m, 1, true);
    ls.values(0).assign(ls.values(0).size(), r.value);
    ls.values(1).assign(ls.values(1).size(), -r.value);
    space_test::follower dep;
    dep.add_dependency(ls);
    ls.simplify(r.eps);
    for (double v : ls.values(0)) ASSERT_EQ(v, r.expected);
    for (double v : ls.values(1)) ASSERT_EQ(v, -r.expected);
    dep.context_check();
    EXPECT_EQ(dep.updates, 1); // dependents are told
  }
}

TEST(MesherLevelSet, PolynomialDerivativesAndShift) {
  const pfem p2 = fem_from_name("FEM_PK(2,2)");
  // Coefficients at the 6 nodes of the degree-2 triangle of f(x, y) = x^2 + 2 x y - y.
  std::vector<double> coef;
  auto f = [](const base_node &x) { return x[0] * x[0] + 2 * x[0] * x[1] - x[1]; };
  for (size_type i = 0; i < p2->nb_dof(0); ++i) coef.push_back(f(p2->dof_node(0, i)));
  const mesher_level_set ls(*p2, coef);
  const base_node P = pt({0.3, 0.4});
  base_small_vector G;
  EXPECT_NEAR(ls.grad(P, G), f(P), 1e-14);
  EXPECT_NEAR(G[0], 2 * 0.3 + 2 * 0.4, 1e-13);
  EXPECT_NEAR(G[1], 2 * 0.3 - 1, 1e-13);
  base_matrix H;
  ls.hess(P, H);
  EXPECT_NEAR(H(0, 0), 2, 1e-12);
  EXPECT_NEAR(H(0, 1), 2, 1e-12);
  EXPECT_NEAR(H(1, 0), 2, 1e-12);
  EXPECT_NEAR(H(1, 1), 0, 1e-12);
  base_node lo, hi;
  EXPECT_FALSE(ls.bounding_box(lo, hi));

  // The shift is scaled by the slope at the origin: |grad f(0)| = |(0, -1)| = 1 here, and
  // 2 for the affine 2x.
  EXPECT_NEAR(mesher_level_set(*p2, coef, 0.1)(P), f(P) + 0.1, 1e-13);
  const pfem p1 = fem_from_name("FEM_PK(2,1)");
  EXPECT_NEAR(mesher_level_set(*p1, {0, 2, 0}, 0.1)(pt({0, 0})), 0.2, 1e-14);

  EXPECT_EQ(message_of([&] { mesher_level_set(*p1, {0, 0, 0}); }), "level is zero!");
  EXPECT_EQ(message_of([&] { mesher_level_set(*p1, {1, 2}); }), "dimensions mismatch");

  // The zero set is a constraint like a primitive's.
  constraint_list l;
  ls.register_constraints(l);
  dal::bit_vector bv;
  ls(pt({0, 0}), bv);
  EXPECT_TRUE(bv.is_in(0));
  ls(P, bv);
  EXPECT_FALSE(bv.is_in(0));
}

TEST(GlobalFunctionOnLevelset, ChainRuleThroughBothFunctions) {
  // x = secondary s = x0 - 0.5, y = primary p = x0^2 + x1^2 - 1, F(x, y) = x y: the value,
  // real gradient and Hessian of s p, on a mesh stretched to [0, 2] x [0, 1] (cells of 1 x 0.5).
  mesh m;
  const base_small_vector dirs[2] = {pt({1.0, 0.0}), pt({0.0, 0.5})};
  const size_type counts[2] = {2, 2};
  parallelepiped_regular_simplex_mesh(m, 2, pt({0, 0}), dirs, counts);
  level_set ls(m, 2, true);
  auto s = [](const base_node &x) { return x[0] - 0.5; };
  auto p = [](const base_node &x) { return x[0] * x[0] + x[1] * x[1] - 1; };
  fill(ls, 0, p);
  fill(ls, 1, s);
  const parser_xy_function F("x*y", "y;x;", "0;1;1;0;");
  const pglobal_function gf = make_global_function_on_levelset(ls, F);
  for (size_type cv : m.convex_index()) {
    base_matrix G;
    const element_eval_context c = context_at(m, ls.get_mesh_fem(), cv, pt({0.2, 0.3}), G);
    const base_node x = c.xreal();
    EXPECT_NEAR(gf->val(c), s(x) * p(x), 1e-12);
    base_small_vector g(2);
    gf->grad(c, g);
    EXPECT_NEAR(g[0], p(x) + s(x) * 2 * x[0], 1e-11);
    EXPECT_NEAR(g[1], s(x) * 2 * x[1], 1e-11);
    base_matrix h(2, 2);
    gf->hess(c, h);
    EXPECT_NEAR(h(0, 0), 2 * s(x) + 4 * x[0], 1e-10);
    EXPECT_NEAR(h(0, 1), 2 * x[1], 1e-10);
    EXPECT_NEAR(h(1, 0), 2 * x[1], 1e-10);
    EXPECT_NEAR(h(1, 1), 2 * s(x), 1e-10);
  }

  // New values reach the function once the level set announces them.
  base_matrix G;
  const element_eval_context c = context_at(m, ls.get_mesh_fem(), 0, pt({0.2, 0.3}), G);
  const double before = gf->val(c);
  for (double &v : ls.values(0)) v *= 3;
  ls.touch();
  EXPECT_NEAR(gf->val(c), 3 * before, 1e-12);

  // Without secondary values the restriction cannot be built.
  level_set plain(m, 1);
  fill(plain, 0, p);
  const pglobal_function bad = make_global_function_on_levelset(plain, F);
  EXPECT_EQ(message_of([&] { bad->val(c); }), "Inconsistent state in the levelset: nb_dof=9, values(1).size=0");
}
