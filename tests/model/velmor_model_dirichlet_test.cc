// The normal-component and generalized Dirichlet conditions on the unit square: a
// plane-strain bar in tension held by rollers, H u = r with a non-diagonal H (constant, on
// a space, and rebuilt when H changes), and the data checks. A condition by multipliers
// added before its region is set, and a sizing of the multipliers that fails.
#include "model/velmor_model_dirichlet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <sstream>

#include "bgeot_test_util.h"
#include "core/core_error.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "model/velmor_model_bricks.h"
#include "model/velmor_model_solvers.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

enum { LEFT = 1, RIGHT = 2, BOTTOM = 3, TOP = 4, BOUNDARY = 5 };

// The unit square in 3 x 3 cells, vector and scalar P2 spaces; regions by side.
struct bar {
  mesh m;
  mesh_fem mfv{m, 2}, mfs{m};
  mesh_im mim{m};
  bar() {
    space_test::unit_mesh(m, {3, 3});
    mfv.set_classical_element(2);
    mfs.set_classical_element(2);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(6)"));
    mesh_region outer;
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
    for (mesh_region_visitor v(outer, m); !v.finished(); ++v) {
      const auto n = m.normal_of_face_of_convex(v.cv(), v.f());
      const int side = n[0] < -0.5 ? LEFT : n[0] > 0.5 ? RIGHT : n[1] < -0.5 ? BOTTOM : TOP;
      m.region(side).add(v.cv(), v.f());
      m.region(BOUNDARY).add(v.cv(), v.f());
    }
  }
  template <typename F> std::vector<double> field(F f) const {
    std::vector<double> u(mfv.nb_dof());
    for (size_type d = 0; d < mfv.nb_dof(); ++d) u[d] = f(mfv.point_of_dof(d), mfv.component_of_dof(d));
    return u;
  }
};

double distance(const std::vector<double> &a, const std::vector<double> &b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

void solve(model &md) {
  lavo::iteration_controller iter(1e-12);
  lavo::default_newton_line_search ls;
  standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
}

void add_elasticity(model &md, const bar &b) {
  md.add_fem_variable("u", b.mfv);
  md.add_initialized_fixed_size_data("lambda", std::vector<double>{1.5});
  md.add_initialized_fixed_size_data("mu", std::vector<double>{0.7});
  add_isotropic_linearized_elasticity_brick(md, b.mim, "u", "lambda", "mu");
}

} // namespace

// Traction T on x = 1, rollers on x = 0 and y = 0, top free: plane-strain uniaxial stress,
// u = (e x, -lambda / (lambda + 2 mu) e y) with e = T (lambda + 2 mu) / (4 mu (lambda + mu)).
TEST(ModelDirichlet, RollersByTheNormalComponentGiveTheBarInTension) {
  const double lambda = 1.5, mu = 0.7, T = 0.3;
  const double e = T * (lambda + 2 * mu) / (4 * mu * (lambda + mu)), ey = -lambda / (lambda + 2 * mu) * e;
  bar b;
  const std::vector<double> exact = b.field([&](const base_node &p, size_type c) { return c == 0 ? e * p[0] : ey * p[1]; });
  for (bool penalized : {false, true}) {
    SCOPED_TRACE(penalized ? "penalized" : "multipliers");
    model md;
    add_elasticity(md, b);
    md.add_initialized_fixed_size_data("traction", std::vector<double>{T, 0.0});
    add_source_term_brick(md, b.mim, "u", "traction", RIGHT);
    md.add_initialized_fixed_size_data("zero", std::vector<double>{0.0});
    // The normal component is projected on a scalar space (u's own space has Qdim 2).
    mesh_fem mult(b.m);
    mult.set_classical_element(1);
    if (penalized) {
      add_normal_Dirichlet_condition_with_penalization(md, b.mim, "u", 1e12, LEFT, "zero", &mult);
      add_normal_Dirichlet_condition_with_penalization(md, b.mim, "u", -1e12, BOTTOM, "", &mult);
    } else {
      EXPECT_EQ(add_normal_Dirichlet_condition_with_multipliers(md, b.mim, "u", mult, LEFT, "zero"), 2u);
      EXPECT_EQ(md.brick_variable_name(2), "mult_on_u");
      md.add_multiplier("m_bottom", mult, "u");
      add_normal_Dirichlet_condition_with_multipliers(md, b.mim, "u", "m_bottom", BOTTOM);
    }
    solve(md);
    EXPECT_LT(distance(md.real_variable("u"), exact), penalized ? 1e-9 : 1e-11);
  }
}

// H u = H a with H = [1 2; 0 1] (column by column 1, 0, 2, 1) on the boundary: the affine
// field a is the solution, with H constant or on a scalar space, by multipliers or by
// penalization.
TEST(ModelDirichlet, GeneralizedConditionWithANonDiagonalMatrix) {
  bar b;
  const std::vector<double> affine = b.field([](const base_node &p, size_type c) {
    return c == 0 ? 0.1 + 0.2 * p[0] - 0.3 * p[1] : -0.2 + 0.05 * p[0] + 0.4 * p[1];
  });
  const double H[4] = {1, 0, 2, 1};
  std::vector<double> Ha(affine.size());
  for (size_type d = 0; d < affine.size(); d += 2) {
    Ha[d] = H[0] * affine[d] + H[2] * affine[d + 1];
    Ha[d + 1] = H[1] * affine[d] + H[3] * affine[d + 1];
  }
  std::vector<double> Hfield;
  for (size_type d = 0; d < b.mfs.nb_dof(); ++d) Hfield.insert(Hfield.end(), H, H + 4);
  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE(variant);
    const bool penalized = variant >= 2, on_space = variant % 2 == 1;
    model md;
    add_elasticity(md, b);
    md.add_initialized_fem_data("r", b.mfv, Ha);
    if (on_space)
      md.add_initialized_fem_data("H", b.mfs, Hfield);
    else
      md.add_initialized_fixed_size_data("H", std::vector<double>(H, H + 4));
    if (penalized)
      add_generalized_Dirichlet_condition_with_penalization(md, b.mim, "u", 1e12, BOUNDARY, "r", "H");
    else
      add_generalized_Dirichlet_condition_with_multipliers(md, b.mim, "u", 2u, BOUNDARY, "r", "H");
    solve(md);
    EXPECT_LT(distance(md.real_variable("u"), affine), penalized ? 1e-9 : 1e-10);
    if (!penalized) continue;
    // A new H with the matching r: the kept matrix must not serve any more.
    if (on_space)
      for (size_type d = 0; d < b.mfs.nb_dof(); ++d) md.set_real_variable("H")[4 * d + 2] = 0.0;
    else
      md.set_real_variable("H")[2] = 0.0;
    md.set_real_variable("r") = affine;
    md.set_real_variable("u").assign(affine.size(), 0.0);
    solve(md);
    EXPECT_LT(distance(md.real_variable("u"), affine), 1e-9);
  }
}

TEST(ModelDirichlet, DataChecks) {
  bar b;
  struct {
    const char *what;
    std::function<void(model &)> add;
    const char *message;
  } cases[] = {
      {"normal datum of two values per point",
       [&](model &md) { add_normal_Dirichlet_condition_with_multipliers(md, b.mim, "u", b.mfs, LEFT, "two"); },
       "two: bad format of Dirichlet data. Detected dimension is 2 should be 1"},
      {"generalized datum of one value",
       [&](model &md) { add_generalized_Dirichlet_condition_with_multipliers(md, b.mim, "u", 1u, LEFT, "one", "H4"); },
       "one: bad format of Dirichlet data. Detected dimension is 1 should be 2"},
      {"H of two values",
       [&](model &md) { add_generalized_Dirichlet_condition_with_penalization(md, b.mim, "u", 1.0, LEFT, "two", "two"); },
       "two: bad format of Dirichlet data. Detected dimension is 2 should be 4"},
      {"H on a vector space",
       [&](model &md) { add_generalized_Dirichlet_condition_with_penalization(md, b.mim, "u", 1.0, LEFT, "two", "Hv"); },
       "Implemented only for mf_H a scalar finite element method"},
      // The multiplier filter gives all the dofs to the first multiplier: the second has
      // none to hold its data.
      {"two conditions by degree on the same region",
       [&](model &md) {
         add_Dirichlet_condition_with_multipliers(md, b.mim, "u", 2u, LEFT, "two");
         add_Dirichlet_condition_with_multipliers(md, b.mim, "u", 2u, LEFT, "two");
       },
       "The Dirichlet condition on u with the multiplier mult_on_u_2 constrains no dof of its own: the dofs of u "
       "on region 1 are constrained already by another condition with multipliers (two conditions on the same "
       "dofs). Give one condition for these dofs, or two multiplier variables on distinct dofs ('add "
       "multiplier'), each named in its own condition."},
      // A region that holds no dof at the assembly (one not set yet) would hold nothing.
      {"a region without faces",
       [&](model &md) { add_Dirichlet_condition_with_multipliers(md, b.mim, "u", 2u, 77, "two"); },
       "The Dirichlet with multipliers brick on u: region 77 holds no dof of u (the mesh has no region 77): set "
       "region 77 of the mesh before the solve (vm_mesh_set(m, 'region', 77, faces)), or give the condition a "
       "region that holds dofs of u"},
      {"a region without faces, by penalization",
       [&](model &md) { add_Dirichlet_condition_with_penalization(md, b.mim, "u", 1e3, 77, "two"); },
       "The Dirichlet with penalization brick on u: region 77 holds no dof of u (the mesh has no region 77): set "
       "region 77 of the mesh before the solve (vm_mesh_set(m, 'region', 77, faces)), or give the condition a "
       "region that holds dofs of u"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    model md;
    add_elasticity(md, b);
    md.add_initialized_fixed_size_data("one", std::vector<double>{1.0});
    md.add_initialized_fixed_size_data("two", std::vector<double>{1.0, 2.0});
    md.add_initialized_fixed_size_data("H4", std::vector<double>{1, 0, 0, 1});
    md.add_initialized_fem_data("Hv", b.mfv, std::vector<double>(2 * b.mfv.nb_dof(), 1.0));
    c.add(md);
    EXPECT_EQ(message_of([&] { md.assembly(3); }), c.message);
  }
}

// A complex model: -Δu = -4 with (1 + 2i) u = (1 + 2i)(x² + y²) on the boundary, H on a
// space then constant; the real and imaginary parts of H both enter the matrix.
TEST(ModelDirichlet, GeneralizedConditionInAComplexModel) {
  bar b;
  const complex_type h(1.0, 2.0);
  std::vector<complex_type> u(b.mfs.nb_dof()), r(b.mfs.nb_dof());
  for (size_type d = 0; d < b.mfs.nb_dof(); ++d) {
    const auto p = b.mfs.point_of_dof(d);
    u[d] = p[0] * p[0] + p[1] * p[1];
    r[d] = h * u[d];
  }
  for (bool on_space : {true, false}) {
    SCOPED_TRACE(on_space ? "H on a space" : "constant H");
    model md(true);
    md.add_fem_variable("u", b.mfs);
    add_Laplacian_brick(md, b.mim, "u");
    md.add_initialized_fixed_size_data("f", std::vector<complex_type>{-4.0});
    add_source_term_brick(md, b.mim, "u", "f");
    md.add_initialized_fem_data("r", b.mfs, r);
    if (on_space)
      md.add_initialized_fem_data("H", b.mfs, std::vector<complex_type>(b.mfs.nb_dof(), h));
    else
      md.add_initialized_fixed_size_data("H", std::vector<complex_type>{h});
    add_generalized_Dirichlet_condition_with_multipliers(md, b.mim, "u", 2u, BOUNDARY, "r", "H");
    lavo::iteration_controller iter(1e-12);
    lavo::default_newton_line_search ls;
    standard_solve(md, iter, cselect_linear_solver(md, "superlu"), ls);
    double d = 0;
    for (size_type i = 0; i < u.size(); ++i) d = std::max(d, std::abs(md.complex_variable("u")[i] - u[i]));
    EXPECT_LT(d, 1e-10);
  }
}

// A condition by multipliers may come before its region is set, with other bricks and data
// added in between: the additions take it, the solve refuses it while its region holds no
// dof (and leaves the model whole), and once the region is set the model solves to the
// answer of the region set first. -Δu = 1 in the unit square (12 x 12) and cube (4 x 4 x 4),
// P1, u = r on the boundary.
TEST(ModelDirichlet, ConditionBeforeItsRegionWithBricksInBetween) {
  const size_type R = 7;
  // V: u and its Laplacian; C: the condition on region R; S: the source and its data;
  // P: a penalized condition on the whole boundary of v, a second variable; X: a solve,
  // refused; G: region R set.
  const struct {
    const char *steps;
    bool region_first;
  } orders[] = {{"GVCSP", true}, {"VCSPG", false}, {"VCXSGP", false}, {"VCSXPXG", false}, {"VPCXGS", false}};
  const int traces = lavo::trace_level();
  lavo::set_trace_level(0);
  for (unsigned dim : {2u, 3u}) {
    std::vector<double> reference;
    for (const auto &order : orders) {
      SCOPED_TRACE(std::to_string(dim) + "-D, " + order.steps);
      mesh m;
      space_test::unit_mesh(m, std::vector<bgeot::size_type>(dim, dim == 2 ? 12 : 4));
      mesh_fem mf(m);
      mf.set_classical_element(1);
      mesh_im mim(m);
      mim.assign_method(integration_method_from_name(dim == 2 ? "IM_TRIANGLE(2)" : "IM_TETRAHEDRON(2)"));
      space_test::outer_faces_to_region(m, 1);
      std::vector<double> r(mf.nb_dof());
      for (size_type i = 0; i < mf.nb_dof(); ++i) r[i] = 1.0 + mf.point_of_dof(i)[0] * mf.point_of_dof(i)[1];
      model md;
      for (const char *c = order.steps; *c; ++c) switch (*c) {
        case 'V':
          md.add_fem_variable("u", mf);
          add_Laplacian_brick(md, mim, "u");
          md.add_fem_variable("v", mf);
          add_Laplacian_brick(md, mim, "v");
          break;
        case 'C':
          md.add_initialized_fem_data("r", mf, r);
          add_Dirichlet_condition_with_multipliers(md, mim, "u", 1u, R, "r");
          break;
        case 'S':
          md.add_initialized_fixed_size_data("f", std::vector<double>{1.0});
          add_source_term_brick(md, mim, "u", "f");
          add_source_term_brick(md, mim, "v", "f");
          break;
        case 'P': add_Dirichlet_condition_with_penalization(md, mim, "v", 1e10, 1); break;
        case 'X': {
          const std::string refusal = message_of([&] { solve(md); });
          EXPECT_NE(refusal.find("region 7 holds no dof of u"), std::string::npos) << refusal;
          break;
        }
        case 'G': space_test::outer_faces_to_region(m, R); break;
        }
      solve(md);
      EXPECT_EQ(md.nb_dof(), 2 * mf.nb_dof() + mf.dofs_on_region(m.region(R)).card());
      const std::vector<double> u = md.real_variable("u");
      if (order.region_first) {
        reference = u;
        // r is harmonic: at the centre u is r's 1.25 and what the load adds, the torsion
        // function's 0.0737 in the square, 0.0562 in the cube (P1 on these grids: 1e-3, 1e-2).
        size_type centre = 0;
        for (size_type i = 0; i < mf.nb_dof(); ++i) {
          double d = 0;
          for (unsigned k = 0; k < dim; ++k) d += std::abs(mf.point_of_dof(i)[k] - 0.5);
          if (d < 1e-12) centre = i;
        }
        EXPECT_NEAR(u[centre], 1.25 + (dim == 2 ? 0.0737 : 0.0562), dim == 2 ? 1e-3 : 1e-2);
        continue;
      }
      ASSERT_EQ(u.size(), reference.size());
      EXPECT_LE(distance(u, reference), 1e-10);
    }
  }
  lavo::set_trace_level(traces);
}

// The multipliers are sized by running their bricks; a brick refusing there (a datum of
// the wrong format) leaves the sizes to be rebuilt, so that the model solves once the datum
// is mended, as if it had been right from the start.
TEST(ModelDirichlet, FailedSizingIsRedoneAtTheNextAccess) {
  const int traces = lavo::trace_level();
  lavo::set_trace_level(0);
  mesh m;
  space_test::unit_mesh(m, {6, 6});
  space_test::outer_faces_to_region(m, 1);
  mesh_fem mf(m);
  mf.set_classical_element(1);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
  auto poisson = [&](model &md, std::vector<double> r) {
    md.add_fem_variable("u", mf);
    add_Laplacian_brick(md, mim, "u");
    md.add_initialized_fixed_size_data("f", std::vector<double>{1.0});
    add_source_term_brick(md, mim, "u", "f");
    md.add_initialized_fixed_size_data("r", r);
    add_Dirichlet_condition_with_multipliers(md, mim, "u", 1u, 1, "r");
  };
  model good, md;
  poisson(good, {0.5});
  solve(good);
  poisson(md, {0.5, 0.5}); // two values for a scalar u
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_NE(message_of([&] { solve(md); }).find("r: bad format of Dirichlet data"), std::string::npos);
  // Data added meanwhile need no sizing: the brick's refusal is the solve's, not theirs.
  md.add_initialized_fixed_size_data("g", std::vector<double>{2.0});
  md.add_initialized_fem_data("h", mf, std::vector<double>(mf.nb_dof(), 3.0));
  EXPECT_EQ(md.variable_description("g").real_values.at(0), std::vector<double>{2.0});
  EXPECT_EQ(md.variable_description("h").real_values.at(0), std::vector<double>(mf.nb_dof(), 3.0));
  md.resize_fixed_size_variable("r", 1);
  md.set_real_variable("r")[0] = 0.5;
  solve(md);
  EXPECT_EQ(md.nb_dof(), good.nb_dof());
  EXPECT_LE(distance(md.real_variable("u"), good.real_variable("u")), 1e-12);
  EXPECT_LE(distance(md.real_variable("mult_on_u"), good.real_variable("mult_on_u")), 1e-10);
  lavo::set_trace_level(traces);
}

// One Dirichlet condition given twice by multipliers on the same dofs, their data apart: the
// multiplier filter gives every dof to the first at every size, the one block of the small
// grid and the Lanczos search of the large one alike, and the second is refused, never
// answered with a mix of the two data.
TEST(ModelDirichlet, AConditionGivenTwiceIsRefusedAtEverySize) {
  for (size_type cells : {8, 64}) {
    SCOPED_TRACE(cells);
    mesh m;
    space_test::unit_mesh(m, {cells, cells});
    mesh_fem mf(m);
    mf.set_classical_element(2);
    mesh_im mim(m);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(4)"));
    mesh_region outer;
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
    for (mesh_region_visitor v(outer, m); !v.finished(); ++v) m.region(BOUNDARY).add(v.cv(), v.f());
    model md;
    md.add_fem_variable("u", mf);
    add_Laplacian_brick(md, mim, "u");
    md.add_initialized_fixed_size_data("g", std::vector<double>{0.0});
    md.add_initialized_fixed_size_data("g2", std::vector<double>{1.0});
    add_Dirichlet_condition_with_multipliers(md, mim, "u", 2u, BOUNDARY, "g");
    add_Dirichlet_condition_with_multipliers(md, mim, "u", 2u, BOUNDARY, "g2");
    EXPECT_NE(message_of([&] { solve(md); }).find("the multiplier mult_on_u_2 constrains no dof of its own"),
              std::string::npos);
  }
}

// A region of whole convexes beside faces (a boundary and a domain group of a mesh file
// sharing their number) makes a boundary condition hold the inside too: -Laplacian u = 1
// with u = 0 there gives u = 0 everywhere, which the condition's warning tells, once, with
// the region's counts. Faces alone, or convexes alone, are said nothing.
TEST(ModelDirichlet, ARegionOfConvexesBesideFacesIsToldOnce) {
  const int traces = lavo::trace_level(), warnings = lavo::warning_level();
  lavo::set_trace_level(0);
  lavo::set_warning_level(3);
  const size_type R = 5;
  const struct {
    const char *name;
    std::function<void(model &, const mesh_im &)> add;
  } conditions[] = {
      {"multipliers", [](model &md, const mesh_im &mim) { add_Dirichlet_condition_with_multipliers(md, mim, "u", 1u, R); }},
      {"penalization", [](model &md, const mesh_im &mim) { add_Dirichlet_condition_with_penalization(md, mim, "u", 1e10, R); }},
  };
  for (const auto &c : conditions)
    for (int content = 0; content < 3; ++content) { // faces, faces and convexes, convexes
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(content));
      mesh m;
      space_test::unit_mesh(m, {6, 6});
      mesh_fem mf(m);
      mf.set_classical_element(1);
      mesh_im mim(m);
      mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
      if (content < 2) space_test::outer_faces_to_region(m, R);
      if (content > 0)
        for (size_type cv : m.convex_index()) m.region(R).add(cv);
      model md;
      md.add_fem_variable("u", mf);
      add_Laplacian_brick(md, mim, "u");
      md.add_initialized_fixed_size_data("f", std::vector<double>{1.0});
      add_source_term_brick(md, mim, "u", "f");
      std::stringstream err;
      std::streambuf *old = std::cerr.rdbuf(err.rdbuf());
      c.add(md, mim);
      solve(md);
      solve(md);
      std::cerr.rdbuf(old);
      const std::string told = "region 5 has 72 whole convexes beside its 24 faces: the condition holds every dof of u"
                               " on those convexes, not only on the faces";
      const std::string w = err.str();
      const std::vector<double> &u = md.real_variable("u");
      const double umax = *std::max_element(u.begin(), u.end());
      if (content == 1) {
        const std::size_t at = w.find(told);
        EXPECT_NE(at, std::string::npos) << w;
        EXPECT_EQ(w.find(told, at + 1), std::string::npos) << w; // once, not at every assembly
        EXPECT_NEAR(umax, 0, 1e-8);
      } else {
        EXPECT_EQ(w.find("whole convexes beside"), std::string::npos) << w;
      }
      if (content == 0) {
        EXPECT_NEAR(umax, 0.0737, 5e-3); // the torsion function's maximum at the centre
      }
    }
  lavo::set_trace_level(traces);
  lavo::set_warning_level(warnings);
}
