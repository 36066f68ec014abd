// Precomputations (sharing, lazy filling, registry life) and the evaluation context on
// real convexes: gradients and hessians against mathematics on affine and curved
// triangles, the matrix M of non-equivalent elements, and field evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "bgeot_test_util.h"
#include "velmor_test_elements.h"
#include "fem/velmor_fem_context.h"

namespace {

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;
using velmor_test::vector_fem;

// PK(2,1) counting its reference evaluations.
struct counting_fem : public PK_fem_ {
  // The element keeps the functions of PK_fem_(2, 1); the overrides only count a call and then
  // forward it, so results stay the usual ones.
  counting_fem() : PK_fem_(2, 1) {}
  // Mutable because the overridden evaluation functions are const.
  mutable int values = 0, gradients = 0;
  void base_value(const base_node &x, base_tensor &t) const override {
    ++values;
    PK_fem_::base_value(x, t);
  }
  void grad_base_value(const base_node &x, base_tensor &t) const override {
    ++gradients;
    PK_fem_::grad_base_value(x, t);
  }
};

// PK(2,1) declared non-equivalent, with M = diag(1, 2, 3) + G(0, 0) in the corner entry,
// counting how often M is computed.
struct scaled_fem : public PK_fem_ {
  // Clearing is_equivalent_ is what makes a context ask for M; the reference functions themselves
  // stay those of PK_fem_(2, 1).
  scaled_fem() : PK_fem_(2, 1) { is_equivalent_ = false; }
  mutable int computed = 0;
  // Writes into M without sizing it, so the caller has to pass a matrix of at least 3 by 3. It is
  // cleared first because only four entries are set afterwards.
  void transformation_matrix(base_matrix &M, const base_matrix &G, const pgeometric_trans &) const override {
    ++computed;
    M.clear();
    for (size_type i = 0; i < 3; ++i) M(i, i) = double(i + 1);
    // An entry taken from G makes M depend on the convex: with a first node at x = 5, real
    // function 0 becomes r0 + 5 r2.
    M(0, 2) = G(0, 0);
  }
};

base_matrix nodes_matrix(const std::vector<base_node> &pts) {
  base_matrix G;
  bgeot::vectors_to_base_matrix(G, pts);
  return G;
}

// Flattens the entries and drops the shape, so comparing two results is an exact entry by entry
// test that says nothing about sizes.
std::vector<double> values(const base_tensor &t) { return std::vector<double>(t.begin(), t.end()); }

TEST(FemPrecomp, SharedPerElementAndTable) {
  pfem pf = fem_from_name("FEM_PK(2,1)");
  pstored_point_tab a = bgeot::store_point_tab({pt({0.25, 0.25}), pt({0.5, 0})});
  // Same points as a, stored by a separate call: sharing has to follow the content of the table,
  // not the call that made it.
  pstored_point_tab b = bgeot::store_point_tab({pt({0.25, 0.25}), pt({0.5, 0})});
  pfem_precomp p = fem_precomputation(pf, a);
  EXPECT_EQ(fem_precomputation(pf, b), p);
  EXPECT_NE(fem_precomputation(fem_from_name("FEM_PK(2,2)"), a), p);
  // At (0.5, 0) the functions 1 - x - y, x and y give 0.5, 0.5 and 0, all exact in binary, hence
  // the strict comparison.
  EXPECT_EQ(values(p->value(1)), (std::vector<double>{0.5, 0.5, 0}));

  // Points with three coordinates cannot feed a two-dimensional element. The count is taken after
  // the table is stored, so it shows that the refused call leaves nothing registered.
  pstored_point_tab c = bgeot::store_point_tab({pt({0.1, 0.1, 0.1})});
  const dal::size_type before = dal::nb_stored_objects();
  EXPECT_EQ(message_of([&] { fem_precomputation(pf, c); }), "dimensions mismatch");
  EXPECT_EQ(dal::nb_stored_objects(), before);
}

TEST(FemPrecomp, KindsAreFilledWholeAndOnlyWhenAsked) {
  // The typed pointer is kept next to the pfem so that the counters of the shared object stay
  // readable.
  boost::intrusive_ptr<counting_fem> f(new counting_fem);
  pstored_point_tab tab = bgeot::store_point_tab({pt({0, 0}), pt({0.2, 0.3}), pt({1, 0})});
  pfem_precomp p = fem_precomputation(pfem(f), tab);
  EXPECT_EQ(f->values, 0);
  p->value(0);
  // Asking for one point evaluates the three points of the table at once, so value(2) below adds
  // no call.
  EXPECT_EQ(f->values, 3);
  p->value(2);
  EXPECT_EQ(f->values, 3);
  EXPECT_EQ(f->gradients, 0);
  // Shape is 3 functions, 1 component, 2 by 2 derivatives. Getting hessians must not fill the
  // gradients as a side effect.
  EXPECT_EQ(p->hessian(1).sizes(), (bgeot::multi_index{3, 1, 2, 2}));
  EXPECT_EQ(f->gradients, 0);
}

TEST(FemPrecomp, LifeFollowsTheRegistry) {
  pfem pf = fem_from_name("FEM_PK(1,2)");
  pstored_point_tab tab = bgeot::store_point_tab({pt({0.125}), pt({0.875})});
  pfem_precomp p;
  {
    fem_precomp_collection pool;
    p = pool.get(pf, tab);
    EXPECT_EQ(pool.get(pf, tab), p);
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_TRUE(dal::exists_stored_object(p));
    pool.clear();
    // Clearing the pool takes its precomputations out of the registry even though p still refers
    // to one; the next get must build another.
    EXPECT_FALSE(dal::exists_stored_object(p));
    EXPECT_NE(pool.get(pf, tab), p);
  } // the pool releases the new one
  pfem_precomp q = fem_precomputation(pf, tab);
  EXPECT_TRUE(dal::exists_stored_object(q));
  // Removing the table takes the precomputation built on it along, while the element, which does
  // not depend on either, stays registered.
  dal::del_stored_object(tab);
  EXPECT_FALSE(dal::exists_stored_object(q));
  EXPECT_TRUE(dal::exists_stored_object(pf));
}

TEST(FemContext, GradientsOnAnAffineTriangle) {
  pfem pf = fem_from_name("FEM_PK(2,1)");
  pgeometric_trans pgt = bgeot::simplex_geotrans(2, 1);
  base_matrix G = nodes_matrix({pt({0, 0}), pt({2, 0}), pt({0, 1})});
  pstored_point_tab tab = bgeot::store_point_tab({pt({0.2, 0.2}), pt({0.6, 0.1})});
  // On this triangle the functions are 1 - X/2 - Y, X/2 and Y. The function index runs fastest, so
  // the three X derivatives (-0.5, 0.5, 0) come before the three Y derivatives (-1, 0, 1).
  const std::vector<double> expected{-0.5, 0.5, 0, -1, 0, 1};
  base_tensor t;

  element_eval_context by_point(pgt, pf, pt({0.3, 0.3}), G, 0);
  by_point.grad_base_value(t);
  EXPECT_EQ(t.sizes(), (bgeot::multi_index{3, 1, 2}));
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(t[k], expected[k], 1e-15);

  pfem_precomp pfp = fem_precomputation(pf, tab);
  // Both precomputations are built on the same table, since the single index 1 picks the point in
  // each of them.
  element_eval_context by_precomp(bgeot::geotrans_precomp(pgt, tab), pfp, 1, G, 0);
  by_precomp.grad_base_value(t);
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(t[k], expected[k], 1e-15);
  // Values of an equivalent element are the precomputed ones, whatever G.
  by_precomp.base_value(t);
  EXPECT_EQ(values(t), values(pfp->value(1)));
  element_eval_context on_table(pgt, pfp, 0, G, 0);
  on_table.base_value(t);
  EXPECT_EQ(values(t), values(pfp->value(0)));
}

// H K = d(real gradient)/d(reference coordinate): checks the hessians, including the
// curvature correction of a quadratic transformation, by central differences.
TEST(FemContext, HessiansAgainstDifferencesOfGradients) {
  struct row {
    const char *name;
    pgeometric_trans pgt;
    std::vector<base_node> nodes;
  };
  // In the curved row the mid-edge nodes are moved off the straight edges, for example (0.5, -0.1)
  // instead of (0.5, 0), so K changes from point to point and the correction term is not zero.
  const row rows[] = {
      {"affine", bgeot::simplex_geotrans(2, 1), {pt({0, 0}), pt({2, 0.5}), pt({0.3, 1})}},
      {"curved",
       bgeot::simplex_geotrans(2, 2),
       {pt({0, 0}), pt({0.5, -0.1}), pt({1, 0}), pt({-0.1, 0.5}), pt({0.65, 0.6}), pt({0, 1})}},
  };
  // Cubic functions have second derivatives that vary over the triangle; there are 10 of them,
  // hence the strides of 10 below.
  pfem pf = fem_from_name("FEM_PK(2,3)");
  const base_node x = pt({0.3, 0.2});
  const double e = 1e-5;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    base_matrix G = nodes_matrix(r.nodes);
    element_eval_context c(r.pgt, pf, x, G, 0);
    base_tensor h, gp, gm;
    c.hess_base_value(h);
    ASSERT_EQ(h.sizes(), (bgeot::multi_index{10, 1, 4}));
    const base_matrix K = c.K();
    double worst = 0;
    for (unsigned a = 0; a < 2; ++a) {
      base_node xp = x, xm = x;
      xp[a] += e;
      xm[a] -= e;
      // The shifted points need contexts of their own: on the curved triangle the real gradient
      // there uses another K than the one at x.
      element_eval_context cp(r.pgt, pf, xp, G, 0), cm(r.pgt, pf, xm, G, 0);
      cp.grad_base_value(gp);
      cm.grad_base_value(gm);
      for (unsigned i = 0; i < 10; ++i)
        for (unsigned k = 0; k < 2; ++k) {
          double hk = 0;
          // Chain rule: moving reference coordinate a changes real coordinate l by K(l, a). In h
          // the function runs fastest, then the derivatives k and l.
          for (unsigned l = 0; l < 2; ++l) hk += h[i + 10 * (k + 2 * l)] * K(l, a);
          // The truncation error of a central difference goes with e squared, about 1e-10 here,
          // and rounding adds about 1e-11, both far below the 1e-6 bound.
          worst = std::max(worst, std::fabs(hk - (gp[i + 10 * k] - gm[i + 10 * k]) / (2 * e)));
        }
    }
    EXPECT_LT(worst, 1e-6);
    // Through the precomputations the hessians are the same.
    pstored_point_tab tab = bgeot::store_point_tab({pt({0.1, 0.1}), x});
    element_eval_context cpre(bgeot::geotrans_precomp(r.pgt, tab), fem_precomputation(pf, tab), 1, G, 0);
    base_tensor hpre;
    cpre.hess_base_value(hpre);
    ASSERT_EQ(hpre.sizes(), h.sizes());
    for (std::size_t k = 0; k < h.size(); ++k) EXPECT_NEAR(hpre[k], h[k], 1e-12);
  }
}

TEST(FemContext, MatrixMOncePerElementAndConvex) {
  boost::intrusive_ptr<scaled_fem> f(new scaled_fem);
  pfem pf(f);
  pgeometric_trans pgt = bgeot::simplex_geotrans(2, 1);
  // The first node has x = 5, which scaled_fem puts in M(0, 2).
  base_matrix G = nodes_matrix({pt({5, 0}), pt({6, 0}), pt({5, 1})});
  pstored_point_tab tab = bgeot::store_point_tab({pt({0.2, 0.2}), pt({0.6, 0.1})});
  pfem_precomp p1 = fem_precomputation(pf, tab);
  element_eval_context c(pgt, p1, 0, G, 7);
  base_tensor t, r;
  c.base_value(t);
  // Passing false leaves M out and gives the reference functions, the basis for the checks below.
  c.base_value(r, false);
  // Real function i = sum_k M(i, k) reference function k.
  EXPECT_NEAR(t[0], r[0] + 5 * r[2], 1e-15);
  EXPECT_NEAR(t[1], 2 * r[1], 1e-15);
  EXPECT_NEAR(t[2], 3 * r[2], 1e-15);
  c.set_ii(1);
  c.grad_base_value(t);
  // Another point and another kind of result on the same convex reuse the M already computed.
  EXPECT_EQ(f->computed, 1);
  c.set_precomputation(p1);
  c.base_value(t);
  EXPECT_EQ(f->computed, 1);
  pstored_point_tab tab2 = bgeot::store_point_tab({pt({0.3, 0.3})});
  // The context keeps point index 1, but the new table holds only point 0; the mismatch is
  // reported when a value is asked for.
  c.set_precomputation(fem_precomputation(pf, tab2));
  // Point 1 of the old table is no point of the new one: refused, not read past the end.
  EXPECT_EQ(message_of([&] { c.base_value(t, false); }), "index out of range");
  c.set_ii(0);
  c.base_value(t, false);
  EXPECT_EQ(f->computed, 1); // without M nothing is computed
  c.base_value(t);
  // M was not carried over the change of precomputation, although element and convex are the same.
  EXPECT_EQ(f->computed, 2);
  // Setting the element also discards M, even for the same pf, so the count rises once more. The
  // point is then given by its coordinates instead of a table index.
  c.set_element(pf);
  c.set_xref(pt({0.1, 0.1}));
  c.base_value(t);
  EXPECT_EQ(f->computed, 3);

  // size_type(-1) stands for no convex number; M cannot be applied without one.
  element_eval_context no_convex(pgt, pf, pt({0.1, 0.1}), G, size_type(-1));
  EXPECT_EQ(message_of([&] { no_convex.base_value(t); }), "element context: no convex number is set");
  element_eval_context empty;
  empty.set_element(pf);
  EXPECT_EQ(message_of([&] { empty.transformation_matrix(); }), "cannot compute M");
}

TEST(FemContext, ComponentsFollowTheTransformation) {
  // K = [[2, 1], [0, 3]] on the triangle (0,0), (2,0), (1,3); B = K^-T = [[1/2, 0], [-1/6, 1/3]].
  base_matrix G = nodes_matrix({pt({0, 0}), pt({2, 0}), pt({1, 3})});
  pgeometric_trans pgt = bgeot::simplex_geotrans(2, 1);
  const base_node x = pt({0.25, 0.5});
  struct row {
    component_transform_type ct;
    std::vector<double> values; // (function, component), function fastest
  };
  // With x = 0.25, K (x, 0) = (0.5, 0) and K (0, 1) = (1, 3), stored as 0.5, 1, 0, 3: first
  // components of both functions, then second ones.
  const row rows[] = {
      {NO_COMPONENT_TRANSFORM, {0.25, 0, 0, 1}},
      {PRIMAL_TRANSFORM, {0.5, 1, 0, 3}},         // K (x, 0) and K (0, 1)
      {DUAL_TRANSFORM, {0.125, 0, -1. / 24, 1. / 3}}, // B (x, 0) and B (0, 1)
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(int(r.ct));
    pfem pf(new vector_fem(r.ct));
    element_eval_context c(pgt, pf, x, G, 0);
    base_tensor t, g;
    c.base_value(t);
    ASSERT_EQ(t.sizes(), (bgeot::multi_index{2, 2}));
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(t[k], r.values[k], 1e-15);
    // d/dX of the real function: only the first one varies, along x = reference x, whose
    // real gradient is B's first column (1/2, -1/6); its components scale like the value's.
    c.grad_base_value(g);
    ASSERT_EQ(g.sizes(), (bgeot::multi_index{2, 2, 2}));
    const double dx[2] = {0.5, -1. / 6};
    for (unsigned q = 0; q < 2; ++q)
      for (unsigned k = 0; k < 2; ++k) {
        // Dividing the value by x = 0.25 leaves the constant factor of the component. For
        // PRIMAL_TRANSFORM with q = k = 0 this gives 0.5 / 0.25 * 0.5 = 1.
        EXPECT_NEAR(g[0 + 2 * (q + 2 * k)], r.values[0 + 2 * q] / 0.25 * dx[k], 1e-15);
        EXPECT_NEAR(g[1 + 2 * (q + 2 * k)], 0, 1e-15);
      }
  }
}

// An element with no base function at all.
struct empty_fem : public fem<base_poly> {
  // No node is added between setting the reference convex and the reset, which leaves the element
  // with zero functions.
  empty_fem() {
    reference_convex_ = bgeot::simplex_of_reference(2);
    dim_ = 2;
    is_equivalent_ = true;
    reset_node_structure();
  }
};

TEST(FemContext, NoBaseFunctionGivesEmptyResultsNotStaleOnes) {
  pfem pf(new empty_fem);
  base_matrix G = nodes_matrix({pt({0, 0}), pt({1, 0}), pt({0, 1})});
  element_eval_context c(bgeot::simplex_geotrans(2, 1), pf, pt({0.2, 0.2}), G, 0);
  // The tensor starts with four entries set to 7, so a context that returned early without
  // resizing it would be caught.
  base_tensor t(bgeot::multi_index{2, 1, 2});
  std::fill(t.begin(), t.end(), 7.0);
  c.grad_base_value(t);
  EXPECT_EQ(t.size(), 0u);
  base_tensor h(bgeot::multi_index{2, 1, 4});
  c.hess_base_value(h);
  EXPECT_EQ(h.size(), 0u);
}

TEST(FemContext, FieldEvaluation) {
  // u = 1 + 2X + 3Y + XY + Y^2 and v = X^2 lie in P2, so their P2 interpolants are exact.
  auto u = [](double X, double Y) { return 1 + 2 * X + 3 * Y + X * Y + Y * Y; };
  auto v = [](double X, double) { return X * X; };
  pfem pf = fem_from_name("FEM_PK(2,2)");
  pgeometric_trans pgt = bgeot::simplex_geotrans(2, 1);
  std::vector<base_node> vertices{pt({1, 1}), pt({3, 1.5}), pt({1.5, 2})};
  base_matrix G = nodes_matrix(vertices);
  std::vector<double> coeff; // dof-major: u then v at each node
  // Each coefficient is the field at the real position of its node, obtained by mapping the
  // reference node through G. Six nodes with two fields give 12 coefficients.
  for (size_type j = 0; j < pf->nb_dof(0); ++j) {
    base_node X = pgt->transform(pf->dof_node(0, j), G);
    coeff.push_back(u(X[0], X[1]));
    coeff.push_back(v(X[0], X[1]));
  }
  const base_node xr = pt({0.3, 0.4});
  element_eval_context c(pgt, pf, xr, G, 0);
  const base_node X = pgt->transform(xr, G);

  std::vector<double> val(2);
  pf->interpolate_value(c, coeff, val, 2);
  EXPECT_NEAR(val[0], u(X[0], X[1]), 1e-13);
  EXPECT_NEAR(val[1], v(X[0], X[1]), 1e-13);
  base_matrix grad(2, 2);
  pf->interpolate_gradient(c, coeff, grad, 2);
  // Rows of grad are the fields and columns the derivatives: du/dX = 2 + Y and du/dY = 3 + X + 2Y.
  EXPECT_NEAR(grad(0, 0), 2 + X[1], 1e-12);
  EXPECT_NEAR(grad(0, 1), 3 + X[0] + 2 * X[1], 1e-12);
  EXPECT_NEAR(grad(1, 0), 2 * X[0], 1e-12);
  EXPECT_NEAR(grad(1, 1), 0, 1e-12);
  base_matrix hess(2, 4);
  pf->interpolate_hessian(c, coeff, hess, 2);
  // Second derivatives in the order XX, XY, YX, YY, with the mixed one stored twice.
  const double hu[4] = {0, 1, 1, 2}, hv[4] = {2, 0, 0, 0};
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_NEAR(hess(0, k), hu[k], 1e-11);
    EXPECT_NEAR(hess(1, k), hv[k], 1e-11);
  }
  // One column per coefficient, 2 fields times 6 nodes; multiplying by coeff must reproduce
  // interpolate_value.
  base_matrix M(2, 12);
  pf->value_matrix_at_point(c, M, 2);
  for (unsigned i = 0; i < 2; ++i) {
    double s = 0;
    for (unsigned j = 0; j < 12; ++j) s += M(i, j) * coeff[j];
    EXPECT_NEAR(s, val[i], 1e-13);
  }
  std::vector<std::complex<double>> zc(coeff.begin(), coeff.end()), zv(2);
  pf->interpolate_value(c, zc, zv, 2);
  EXPECT_NEAR(zv[0].real(), val[0], 1e-13);

  // The sizes must match exactly: 2 output entries, 12 coefficients and 2 gradient rows. The cases
  // below break one of them at a time.
  std::vector<double> wrong(3);
  EXPECT_EQ(message_of([&] { pf->interpolate_value(c, coeff, wrong, 2); }), "dimensions mismatch");
  std::vector<double> short_coeff(5);
  EXPECT_EQ(message_of([&] { pf->interpolate_value(c, short_coeff, val, 2); }), "dimensions mismatch");
  base_matrix grad3(3, 2);
  EXPECT_EQ(message_of([&] { pf->interpolate_gradient(c, coeff, grad3, 2); }), "dimensions mismatch");
  // Field evaluation needs a convex number even here, where the element is equivalent and no M is
  // involved.
  element_eval_context no_convex(pgt, pf, xr, G, size_type(-1));
  EXPECT_EQ(message_of([&] { pf->interpolate_value(no_convex, coeff, val, 2); }),
            "element context: no convex number is set");
}

} // namespace
