/*
 * Checks a finite element whose functions on a target mesh are those of a source space, seen
 * through the integration points of a target method. Coefficients are taken at the source dofs,
 * combined with the element's values and gradients at each integration point, and compared with a
 * polynomial the source space holds exactly, so only rounding error may remain. The tests cover
 * matching and non-matching meshes, blocked dofs, rebuilding after the source changes, evaluation
 * off the integration points, and the refusal messages. Each test deletes its elements from the
 * object store before the mesh, space and method they were built on go out of scope.
 */
#include "space/velmor_interpolated_fem.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lavo/lavo_col_matrix.h"
#include "geometry/bgeot_geotrans_precomp.h"
#include "fem/velmor_fem_context.h"
#include "fem/velmor_fem_precomp.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;
using space_test::unit_mesh;

namespace {

// Degree 2 in x and y together, so a P2 space reproduces it exactly while a P1 space would not.
double quad(const base_node &x) { return 1 + 2 * x[0] - x[1] + x[0] * x[1] + 0.5 * x[1] * x[1]; }
base_node quad_grad(const base_node &x) { return pt({2 + x[1], -1 + x[0] + x[1]}); }

// The field of coefficients U through the element's values (and gradients) at every
// integration point of every convex of I, against f and its gradient.
struct field_check {
  const mesh_im &I;
  pfem pf;
  // Indexed by source dof, the number global_dof_index returns, not by anything numbered on the
  // target mesh.
  std::vector<double> U;
  double max_value_error = 0, max_grad_error = 0;
  // Counts the points visited, so that a test can tell small errors from a loop that never ran.
  size_type points = 0;
  void run(double (*f)(const base_node &), base_node (*g)(const base_node &)) {
    base_matrix G;
    base_tensor t, tg;
    for (size_type cv : I.convex_index()) {
      // May be 0 on a convex that meets no source element; the sums below then stay 0, and f and g
      // must be 0 there too.
      const size_type D = pf->nb_dof(cv);
      const pstored_point_tab pts = I.method_of_convex(cv)->approx_part().points();
      const mesh &tm = I.linked_mesh();
      tm.points_of_convex_matrix(cv, G);
      bgeot::pgeotrans_precomp pgp = bgeot::geotrans_precomp(tm.trans_of_convex(cv), pts);
      for (size_type ii = 0; ii < pts->size(); ++ii) {
        // The precomputed element data is left empty and the element is attached afterwards;
        // geometry comes from pgp at point ii and from the vertices in G.
        element_eval_context c(pgp, pfem_precomp(), ii, G, cv);
        c.set_element(pf);
        pf->real_element_base_value(c, t);
        pf->real_element_grad_base_value(c, tg);
        double v = 0, d0 = 0, d1 = 0;
        for (size_type k = 0; k < D; ++k) {
          const double u = U[pf->global_dof_index(cv, k)];
          v += u * t[k];
          // The gradient tensor runs over the dofs first, then the directions: with D = 6, entries
          // 0 to 5 are x derivatives and 6 to 11 are y derivatives. The check is therefore for 2-D
          // only.
          d0 += u * tg[k];
          d1 += u * tg[k + D];
        }
        const base_node x = c.xreal(), gx = g(x);
        max_value_error = std::max(max_value_error, std::fabs(v - f(x)));
        max_grad_error = std::max(max_grad_error, std::fabs(d0 - gx[0]) + std::fabs(d1 - gx[1]));
        ++points;
      }
    }
  }
};

// Sampling f at the dof points gives its coefficients only because the spaces here are Lagrange
// with one component.
std::vector<double> nodal_values(const mesh_fem &mf, double (*f)(const base_node &)) {
  std::vector<double> U(mf.nb_dof());
  for (size_type d = 0; d < U.size(); ++d) U[d] = f(mf.point_of_dof(d));
  return U;
}

} // namespace

TEST(InterpolatedFem, SameMeshGivesTheSourceFunctions) {
  mesh m;
  unit_mesh(m, {2, 2});
  mesh_fem mf(m);
  mf.set_classical_element(2);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(4)"));
  pfem pf = make_interpolated_fem(mf, mim);
  // Every target convex sees at least the source dofs of the same convex.
  for (size_type cv : m.convex_index()) {
    std::vector<size_type> mine;
    for (size_type k = 0; k < pf->nb_dof(cv); ++k) mine.push_back(pf->global_dof_index(cv, k));
    for (size_type d : mf.dofs_of_convex(cv)) EXPECT_NE(std::find(mine.begin(), mine.end(), d), mine.end());
  }
  field_check fc{mim, pf, nodal_values(mf, quad)};
  fc.run(quad, quad_grad);
  EXPECT_GT(fc.points, 0u);
  EXPECT_LT(fc.max_value_error, 1e-10);
  EXPECT_LT(fc.max_grad_error, 1e-9);
  dal::del_stored_object(pf);
}

TEST(InterpolatedFem, AcrossMeshesOutsidePointsAndBlockedDofs) {
  mesh src;
  unit_mesh(src, {3, 3});
  mesh_fem mf(src);
  mf.set_classical_element(1);
  // A target not matching the source, with one triangle wholly outside it.
  mesh tgt;
  // Points 0 to 2 lie inside the unit square covered by the source, points 3 to 5 have both
  // coordinates at least 2.
  tgt.add_point(pt({0.1, 0.05}));
  tgt.add_point(pt({0.95, 0.2}));
  tgt.add_point(pt({0.3, 0.9}));
  tgt.add_point(pt({2, 2}));
  tgt.add_point(pt({3, 2}));
  tgt.add_point(pt({2, 3}));
  tgt.add_triangle(0, 1, 2);
  tgt.add_triangle(3, 4, 5);
  mesh_im mim(tgt);
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(3)"));
  pfem pf = make_interpolated_fem(mf, mim);
  EXPECT_EQ(pf->nb_dof(1), 0u);
  field_check affine{mim, pf, nodal_values(mf, [](const base_node &x) { return 3 - x[0] + 2 * x[1]; })};
  // The cut at 1.5 separates the two triangles: x is at most 0.95 on the first and at least 2 on
  // the second, where an element without dofs must give zero.
  double (*f)(const base_node &) = [](const base_node &x) { return x[0] < 1.5 ? 3 - x[0] + 2 * x[1] : 0.0; };
  base_node (*g)(const base_node &) = [](const base_node &x) { return x[0] < 1.5 ? pt({-1, 2}) : pt({0, 0}); };
  affine.run(f, g);
  EXPECT_LT(affine.max_value_error, 1e-10);
  EXPECT_LT(affine.max_grad_error, 1e-9);

  // A blocked source dof is no convex's dof.
  const size_type blocked_dof = pf->global_dof_index(0, 0);
  dal::bit_vector blocked;
  blocked.add(blocked_dof);
  pfem pb = make_interpolated_fem(mf, mim, true, blocked);
  // Exactly one less, since a convex lists a source dof once however many of its integration
  // points see it.
  EXPECT_EQ(pb->nb_dof(0), pf->nb_dof(0) - 1);
  for (size_type k = 0; k < pb->nb_dof(0); ++k) EXPECT_NE(pb->global_dof_index(0, k), blocked_dof);
  dal::del_stored_object(pf);
  dal::del_stored_object(pb);
}

TEST(InterpolatedFem, CacheRebuildAndPointsOffTheMethod) {
  mesh m;
  unit_mesh(m, {1, 1});
  mesh_fem mf(m);
  mf.set_classical_element(1);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
  pfem pf = make_interpolated_fem(mf, mim);
  base_matrix G;
  m.points_of_convex_matrix(0, G);
  const pstored_point_tab pts = mim.method_of_convex(0)->approx_part().points();
  bgeot::pgeotrans_precomp pgp = bgeot::geotrans_precomp(m.trans_of_convex(0), pts);
  element_eval_context c(pgp, pfem_precomp(), 1, G, 0);
  c.set_element(pf);
  base_tensor a, b;
  pf->real_element_base_value(c, a);
  // The second evaluation goes to another tensor and must match to the last bit, hence the exact
  // comparison.
  pf->real_element_base_value(c, b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(0), 3u);
  // The source space changes: the next dof count rebuilds and values follow.
  mf.set_classical_element(2);
  EXPECT_EQ(pf->nb_dof(0), 6u);
  // The context made before the change is used again: it holds geometry and the element, and the 6
  // functions come from the rebuilt element.
  pf->real_element_base_value(c, b);
  EXPECT_EQ(b.size(0), 6u);

  // Gradients away from the integration points are located, with a diagnostic line.
  element_eval_context off(m.trans_of_convex(0), pf, pt({0.2, 0.3}), G, 0);
  // Capture has to begin before the call, as the diagnostic is written during it.
  testing::internal::CaptureStderr();
  pf->real_element_grad_base_value(off, b);
  const std::string diag = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the line free.
  EXPECT_EQ(diag.rfind("NON PGP OU MAUVAIS PTS sz=", 0), 0u);
  EXPECT_EQ(b.size(0), 6u);
  // Sampled after the change to degree 2, because the dof numbers used below are those of the new
  // numbering.
  std::vector<double> U = nodal_values(mf, quad);
  double d0 = 0;
  for (size_type k = 0; k < 6; ++k) d0 += U[pf->global_dof_index(0, k)] * b[k];
  EXPECT_NEAR(d0, quad_grad(off.xreal())[0], 1e-10);
  dal::del_stored_object(pf);
}

TEST(InterpolatedFem, Refusals) {
  mesh m;
  unit_mesh(m, {1, 1});
  mesh_fem mf(m);
  mf.set_classical_element(1);
  mesh_im empty(m), exact(m), mim(m);
  exact.assign_method(integration_method_from_name("IM_EXACT_SIMPLEX(2)"));
  // Only convex 0 gets a method, so the element has no data for convex 1 although the mesh has
  // that convex.
  mim.assign_method(size_type(0), integration_method_from_name("IM_TRIANGLE(2)"));
  pfem none = make_interpolated_fem(mf, empty);
  pfem pf = make_interpolated_fem(mf, mim);
  base_matrix G;
  m.points_of_convex_matrix(1, G);
  // Convex 1 has no method to take points from, so those of convex 0 are paired with the geometry
  // of convex 1.
  const pstored_point_tab pts = mim.method_of_convex(0)->approx_part().points();
  bgeot::pgeotrans_precomp pgp = bgeot::geotrans_precomp(m.trans_of_convex(1), pts);
  element_eval_context past(pgp, pfem_precomp(), 0, G, 1);
  past.set_element(pf);
  base_tensor t;
  mesh_fem red(m);
  red.set_classical_element(1);
  // Sized to the 4 dofs of the unreduced space, as the reduction is accepted only when both
  // matrices fit the numbering.
  lavo::col_matrix<lavo::wsvector<double>> R(1, red.nb_dof());
  lavo::row_matrix<lavo::wsvector<double>> E(red.nb_dof(), 1);
  R.write(0, 0, 1.0);
  E.write(0, 0, 1.0);
  red.set_reduction_matrices(R, E);
  const struct {
    std::function<void()> f;
    const char *message;
  } cases[] = {
      {[&] { none->nb_dof(0); }, "Wrong convex number: 0"},
      {[&] { pf->nb_dof(1); }, "Wrong convex number: 1"},
      {[&] { pf->nodes(7); }, "Wrong convex number: 7"},
      {[&] { pf->real_element_base_value(past, t); }, "invalid vector<T> subscript"},
      {[&] { make_interpolated_fem(mf, exact); }, "You have to use approximated integration to interpolate a fem"},
      {[&] { make_interpolated_fem(red, mim); }, "Interpolated fem works only on non reduced mesh_fems"},
      {[&] { pf->base_value(pt({0, 0}), t); }, "No base values, real only element."},
      {[&] { pf->grad_base_value(pt({0, 0}), t); }, "No grad values, real only element."},
      {[&] { pf->hess_base_value(pt({0, 0}), t); }, "No hess values, real only element."},
      {[&] { pf->real_element_hess_base_value(past, t); }, "Sorry, to be done."},
  };
  // The cases capture by reference and run only here, so everything they name must still be alive
  // and unchanged.
  for (const auto &c : cases) EXPECT_EQ(message_of(c.f), c.message) << c.message;
  // After all the refusals the element still answers for convex 0, with the three nodes of a P1
  // triangle.
  EXPECT_EQ(pf->nodes(0).nb_points(), 3u);
  dal::del_stored_object(none);
  dal::del_stored_object(pf);
}
