#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "lavo/lavo_col_matrix.h"
#include "fem/velmor_fem_context.h"
#include "interpolation/velmor_interpolation.h"
#include "space/velmor_mesh_fem_global_function.h"
#include "space/velmor_mesh_fem_sum.h"
#include "space/velmor_mesh_im.h"
#include "space/velmor_partial_mesh_fem.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;
using space_test::two_triangles;
using space_test::unit_mesh;

namespace {

// A global function of the real point: an xy function of its two coordinates.
struct point_function : public global_function {
  parser_xy_function f;
  point_function(const char *v, const char *g, const char *h) : f(v, g, h) {}
  double val(const element_eval_context &c) const override { return f.val(c.xreal()[0], c.xreal()[1]); }
  void grad(const element_eval_context &c, base_small_vector &g) const override {
    g = f.grad(c.xreal()[0], c.xreal()[1]);
  }
  void hess(const element_eval_context &c, base_matrix &h) const override { h = f.hess(c.xreal()[0], c.xreal()[1]); }
};

std::vector<pglobal_function> three_functions() {
  return {pglobal_function(new point_function("x*y", "y;x;", "0;1;1;0;")),
          pglobal_function(new point_function("x^2", "2*x;0;", "2;0;0;0;")),
          pglobal_function(new point_function("1+y", "0;1;", "0;0;0;0;"))};
}

} // namespace

TEST(GlobalFunctionSpace, OneDofPerFunctionOnTheWholeMesh) {
  mesh m;
  unit_mesh(m, {2, 2});
  mesh_fem_global_function mf(m);
  mf.set_qdim(2);
  mf.set_functions(three_functions());
  EXPECT_EQ(mf.nb_dof(), 6u);
  for (size_type cv : mf.convex_index()) {
    dof_span d = mf.dofs_of_convex(cv);
    ASSERT_EQ(d.size(), 6u);
    for (size_type i = 0; i < 6; ++i) EXPECT_EQ(d[i], i);
  }
  const pfem pf = mf.element_of_convex(0);
  base_tensor t;
  EXPECT_EQ(message_of([&] { pf->base_value(pt({0.1, 0.1}), t); }), "No base values, real only element.");
  EXPECT_EQ(message_of([&] { pf->grad_base_value(pt({0.1, 0.1}), t); }), "No grad values, real only element.");
  EXPECT_EQ(message_of([&] { pf->hess_base_value(pt({0.1, 0.1}), t); }), "No hess values, real only element.");
  // Real gradients through a context: sizes (3, 1, 2), x-derivatives first.
  base_matrix G;
  m.points_of_convex_matrix(0, G);
  element_eval_context ctx(m.trans_of_convex(0), pf, pt({0.25, 0.25}), G, 0);
  pf->real_element_grad_base_value(ctx, t);
  ASSERT_EQ(t.sizes(), (bgeot::multi_index{3, 1, 2}));
  const base_node x = ctx.xreal();
  EXPECT_NEAR(t[0], x[1], 1e-14);
  EXPECT_NEAR(t[1], 2 * x[0], 1e-14);
  EXPECT_NEAR(t[5], 1.0, 1e-14);

  // The field with coefficient 1 on function 1 is x^2: interpolated onto P1 nodes.
  mesh_fem scalar(m), P1(m);
  scalar.set_classical_element(1);
  mesh_fem_global_function g1(m);
  g1.set_functions(three_functions());
  P1.set_classical_element(1);
  std::vector<double> u = {0, 1, 0}, v(P1.nb_dof());
  interpolate_with_size_check(g1, P1, u, v);
  for (size_type d = 0; d < v.size(); ++d) EXPECT_NEAR(v[d], std::pow(P1.point_of_dof(d)[0], 2), 1e-14);

  // An empty list gives no dof; a second set_functions leaves only its own elements stored.
  const size_type stored = dal::nb_stored_objects();
  g1.set_functions(three_functions());
  EXPECT_EQ(dal::nb_stored_objects(), stored);
  g1.set_functions({});
  EXPECT_EQ(g1.nb_dof(), 0u);
}

TEST(SumOfSpaces, ConcatenatesMembersAndSharesSums) {
  mesh m;
  two_triangles(m);
  mesh_fem P1(m);
  P1.set_classical_element(1);
  mesh_fem_global_function glob(m);
  glob.set_functions(three_functions());
  mesh_fem_sum sum(m);
  sum.set_mesh_fems({&P1, &glob});
  EXPECT_EQ(sum.nb_dof(), 4u + 3u);
  const pfem s0 = sum.element_of_convex(0), s1 = sum.element_of_convex(1);
  EXPECT_EQ(s0->nb_dof(0), 6u);
  EXPECT_NE(s0, s1);  // a real-only member: one sum per convex
  EXPECT_EQ(message_of([&] {
              base_tensor t;
              s0->grad_base_value(pt({0.1, 0.1}), t);
            }),
            "No base values, real only element.");
  EXPECT_EQ(message_of([&] { s0->global_dof_index(0, 6); }), "incoherent global dof.");

  // A field: the affine 1 + x on the P1 part and 2 on the function x*y.
  std::vector<double> u(sum.nb_dof(), 0.0);
  for (size_type d = 0; d < sum.nb_dof(); ++d) {
    const size_type cv = sum.first_convex_of_dof(d);
    dof_span cd = sum.dofs_of_convex(cv);
    const size_type local = size_type(std::find(cd.begin(), cd.end(), d) - cd.begin());
    u[d] = local < 3 ? 1 + sum.point_of_dof(d)[0] : (local == 3 ? 2.0 : 0.0);
  }
  mesh_fem P2(m);
  P2.set_classical_element(2);
  std::vector<double> v(P2.nb_dof());
  interpolate_with_size_check(sum, P2, u, v);
  for (size_type d = 0; d < v.size(); ++d) {
    const base_node p = P2.point_of_dof(d);
    EXPECT_NEAR(v[d], 1 + p[0] + 2 * p[0] * p[1], 1e-13);
  }

  // Polynomial members only: one shared sum for both convexes; adapting again replaces it.
  mesh_fem_sum poly(m);
  poly.set_mesh_fems({&P1, &P2});
  EXPECT_EQ(poly.element_of_convex(0), poly.element_of_convex(1));
  const size_type stored = dal::nb_stored_objects();
  poly.adapt();
  EXPECT_EQ(dal::nb_stored_objects(), stored);

  // One member only on a convex: its own element.
  mesh_fem half(m);
  half.set_element(0, fem_from_name("FEM_PK(2,2)"));
  mesh_fem_sum mixed(m);
  mixed.set_mesh_fems({&P1, &half});
  EXPECT_EQ(mixed.element_of_convex(1), P1.element_of_convex(1));

  mesh other;
  two_triangles(other);
  mesh_fem elsewhere(other);
  EXPECT_EQ(message_of([&] { mixed.set_mesh_fems({&P1, &elsewhere}); }), "the mesh_fem of a sum must share one mesh");
  lavo::col_matrix<lavo::wsvector<double>> R(1, 4);
  lavo::row_matrix<lavo::wsvector<double>> E(4, 1);
  mesh_fem reduced(m);
  reduced.set_classical_element(1);
  reduced.set_reduction_matrices(R, E);
  EXPECT_EQ(message_of([&] { mixed.set_mesh_fems({&P1, &reduced}); }),
            "Sorry fem_sum for reduced mesh_fem is not implemented");
}

TEST(PartialSpace, SelectsDofsThroughItsMatrices) {
  mesh m;
  unit_mesh(m, {2, 1});
  mesh_fem mf(m);
  mf.set_classical_element(1);
  partial_mesh_fem all(mf), none(mf), some(mf);
  const size_type n = mf.nb_dof();
  dal::bit_vector every, empty, odd;
  every.add_range(0, n);
  for (size_type d = 1; d < n; d += 2) odd.add(d);
  all.adapt(every);
  none.adapt(empty);
  some.adapt(odd);
  EXPECT_EQ(all.nb_dof(), n);
  EXPECT_EQ(none.nb_dof(), 0u);
  EXPECT_EQ(none.extension_matrix().nrows(), n);
  EXPECT_EQ(some.nb_dof(), odd.card());
  EXPECT_EQ(some.nb_unreduced_dof(), n);
  for (size_type i = 0; i < n; ++i)
    for (size_type j = 0; j < n; ++j) EXPECT_EQ(all.reduction_matrix().read(i, j), i == j ? 1.0 : 0.0);
  // A field of the partial space extends to the wrapped space's dofs, zero elsewhere.
  std::vector<double> u(some.nb_dof(), 5.0), ue(n);
  some.extend_field(u, ue);
  for (size_type d = 0; d < n; ++d) EXPECT_EQ(ue[d], odd.is_in(d) ? 5.0 : 0.0);
  EXPECT_EQ(message_of([&] { some.set_qdim(2); }), "The Qdim of a partial_mesh_fem is the same than the original fem");
  std::istringstream in("");
  EXPECT_EQ(message_of([&] { some.read_from_stream(in); }), "You cannot directely read this kind of mesh_fem");
  dal::bit_vector too_far;
  too_far.add(n);
  partial_mesh_fem bad(mf);
  EXPECT_EQ(message_of([&] { bad.adapt(too_far); }), "out of range");

  // Written and read back as a plain space: the wrapped numbering, the partial matrices.
  std::ostringstream o;
  some.write_to_stream(o);
  mesh_fem back(m);
  std::istringstream text(o.str());
  back.read_from_stream(text);
  EXPECT_TRUE(back.is_reduced());
  EXPECT_EQ(back.nb_dof(), some.nb_dof());
  std::vector<double> ub(n);
  back.extend_field(u, ub);
  EXPECT_EQ(ub, ue);

  // On a reduced wrapped space the kept dofs are reduced dofs.
  mesh_fem red(m);
  red.set_classical_element(1);
  lavo::col_matrix<lavo::wsvector<double>> R(2, n);
  lavo::row_matrix<lavo::wsvector<double>> E(n, 2);
  for (size_type i = 0; i < n; ++i) {
    R.write(i % 2, i, 1.0);
    E.write(i, i % 2, 1.0);
  }
  red.set_reduction_matrices(R, E);
  partial_mesh_fem pr(red);
  dal::bit_vector one;
  one.add(1);
  pr.adapt(one);
  EXPECT_EQ(pr.nb_dof(), 1u);
  std::vector<double> w = {3.0}, we(n);
  pr.extend_field(w, we);
  for (size_type i = 0; i < n; ++i) EXPECT_EQ(we[i], i % 2 ? 3.0 : 0.0);

  // Three reduced dofs with general weights, the first and last kept: the partial matrices
  // are the kept rows of R and the kept columns of E, in order.
  mesh_fem red3(m);
  red3.set_classical_element(1);
  lavo::col_matrix<lavo::wsvector<double>> R3(3, n);
  lavo::row_matrix<lavo::wsvector<double>> E3(n, 3);
  for (size_type i = 0; i < n; ++i)
    for (size_type r = 0; r < 3; ++r)
      if ((i + r) % 2 == 0) {
        R3.write(r, i, 1.0 + double(i) + 10.0 * double(r));
        E3.write(i, r, 0.5 - double(i) + 3.0 * double(r));
      }
  red3.set_reduction_matrices(R3, E3);
  partial_mesh_fem p3(red3);
  dal::bit_vector ends;
  ends.add(0);
  ends.add(2);
  p3.adapt(ends);
  ASSERT_EQ(p3.nb_dof(), 2u);
  const size_type rows[2] = {0, 2};
  for (size_type k = 0; k < 2; ++k)
    for (size_type i = 0; i < n; ++i) {
      EXPECT_EQ(p3.reduction_matrix().read(k, i), R3.read(rows[k], i));
      EXPECT_EQ(p3.extension_matrix().read(i, k), E3.read(i, rows[k]));
    }
}

TEST(DofsFromIm, KeepsTheDofsTheMethodSees) {
  mesh m;
  unit_mesh(m, {2, 2});
  mesh_fem mf(m);
  mf.set_classical_element(2);
  const pintegration_method approx = integration_method_from_name("IM_TRIANGLE(4)");
  mesh_im mim(m);
  // Only part of the mesh: dofs whose support lies outside have no energy at all.
  dal::bit_vector seen;
  for (size_type cv : {size_type(0), size_type(3)}) {
    mim.assign_method(cv, approx);
    for (size_type d : mf.dofs_of_convex(cv)) seen.add(d);
  }
  for (size_type P : {size_type(-1), size_type(1), size_type(2)}) EXPECT_EQ(dofs_from_im(mf, mim, P), seen);

  // The same with Qdim 2: both components of every seen node.
  mf.set_qdim(2);
  dal::bit_vector seen2;
  for (size_type cv : {size_type(0), size_type(3)})
    for (size_type d : mf.dofs_of_convex(cv)) seen2.add(d);
  EXPECT_EQ(seen2.card(), 2 * seen.card());
  EXPECT_EQ(dofs_from_im(mf, mim), seen2);
  mf.set_qdim(1);

  // A reduced space: one reduced dof gathers the seen dofs, the other the rest.
  const size_type n = mf.nb_dof();
  lavo::col_matrix<lavo::wsvector<double>> R(2, n);
  lavo::row_matrix<lavo::wsvector<double>> E(n, 2);
  for (size_type i = 0; i < n; ++i) {
    R.write(seen.is_in(i) ? 0 : 1, i, 1.0);
    E.write(i, seen.is_in(i) ? 0 : 1, 1.0);
  }
  mf.set_reduction_matrices(R, E);
  dal::bit_vector first;
  first.add(0);
  EXPECT_EQ(dofs_from_im(mf, mim), first);
}

TEST(DofsFromIm, Refusals) {
  mesh m;
  unit_mesh(m, {2, 1});
  mesh_fem mf(m);
  mf.set_classical_element(1);
  mesh_im exact(m);
  exact.assign_method(integration_method_from_name("IM_EXACT_SIMPLEX(2)"));
  EXPECT_EQ(message_of([&] { dofs_from_im(mf, exact); }), "Works only with approximate integration");
  // A convex integrated by the method but without element in the space.
  mesh_fem part(m);
  part.set_classical_element(size_type(0), 1);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
  EXPECT_EQ(message_of([&] { dofs_from_im(part, mim); }), "convex 1 of the integration method has no finite element");
}
