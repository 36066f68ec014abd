// The contact bricks on a model: a two-dof spring pressed on a rigid support with Coulomb
// friction (stick within mu times the normal reaction, slip by the excess), in every
// form of the nodal brick, the set accessors, the argument checks; an elastic square
// under gravity on the rigid obstacle y >= 0, whose contact forces carry its weight.
#include "contact/velmor_contact_bricks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numeric>
#include <type_traits>
#include <utility>

#include "bgeot_test_util.h"
#include "core/core_error.h"
#include "procedures/velmor_assembling.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "model/velmor_model_bricks.h"
#include "model/velmor_model_solvers.h"
#include "mesh/velmor_regular_meshes.h"
#include "velmor_model_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

contact_row_matrix row_matrix_of(size_type nr, size_type nc, std::initializer_list<std::array<double, 3>> e) {
  contact_row_matrix M(nr, nc);
  for (const auto &x : e) M(size_type(x[0]), size_type(x[1])) = x[2];
  return M;
}

void outer_faces_as_region_1(mesh &m) {
  mesh_region outer;
  outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
  mesh_region R = m.region(1);
  for (mesh_region_visitor v(outer, m); !v.finished(); ++v) R.add(v.cv(), v.f());
}

// Solves and returns the Newton iteration count.
size_type solve(model &md) {
  lavo::iteration_controller iter(1e-10, 0, 40);
  lavo::default_newton_line_search ls;
  standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
  EXPECT_TRUE(iter.converged());
  return size_type(iter.get_iteration());
}

// A spring of stiffness k in both directions, loaded by (Fn, Ft), on a support at normal
// distance gap: u = (un, ut), the contact condition un <= gap.
struct spring {
  model md;
  double k = 2.0;
  spring(double Fn, double Ft, bool friction = true) {
    md.add_fixed_size_variable("u", 2);
    auto *b = new model_test::fixed_brick(true, true, false, true);
    b->mats = {{k, 0, 0, k}};
    b->vecs = {{Fn, Ft}};
    md.add_brick(b, {"u"}, {}, {term_description("u", "u", true)}, {}, size_type(-1));
    md.add_fixed_size_variable("lN", 1);
    if (friction) md.add_fixed_size_variable("lT", 1);
    md.add_initialized_fixed_size_data("r", std::vector<double>{10.0});
  }
};

TEST(ContactBricks, SpringSticksWithinTheConeAndSlipsByTheExcess) {
  // Fn pushes the spring onto the support at gap g: un = g, lambda_N = k g - Fn. The
  // tangential reaction sticks (ut = 0) while |Ft| <= mu |lambda_N|, else slips.
  const struct {
    double Fn, Ft, mu, gap, un, ut, lN, lT;
  } cases[] = {
      {1.0, 0.3, 0.5, 0.0, 0.0, 0.0, -1.0, -0.3},   // stick
      {1.0, 0.8, 0.5, 0.0, 0.0, 0.15, -1.0, -0.5},  // slip by (0.8 - 0.5) / k
      {1.0, -0.8, 0.5, 0.0, 0.0, -0.15, -1.0, 0.5}, // slip the other way
      {1.0, 0.5, 0.5, 0.0, 0.0, 0.0, -1.0, -0.5},   // on the cone's edge
      {1.0, 0.4, 0.5, 0.2, 0.2, 0.05, -0.6, -0.3},   // after closing a gap of 0.2
      {-1.0, 0.4, 0.5, 0.0, -0.5, 0.2, 0.0, 0.0},   // pulled away: no contact, free
  };
  for (bool symmetric : {false, true})
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "Fn " << c.Fn << " Ft " << c.Ft << " gap " << c.gap << " sym "
                                      << symmetric);
      spring s(c.Fn, c.Ft);
      s.md.add_initialized_fixed_size_data("mu", std::vector<double>{c.mu});
      s.md.add_initialized_fixed_size_data("g", std::vector<double>{c.gap});
      const size_type ib =
          add_basic_contact_brick(s.md, "u", "lN", "lT", "r", row_matrix_of(1, 2, {{0, 0, 1.0}}),
                                  row_matrix_of(1, 2, {{0, 1, 1.0}}), "mu", "g", std::string(), symmetric);
      EXPECT_EQ(ib, 1u);
      EXPECT_FALSE(s.md.brick_pointer(ib)->is_symmetric());
      // The unsymmetric form converges in a few iterations; the symmetric one, whose
      // tangent mixes scaled and plain rows, may cycle between stick and slip longer.
      const size_type iterations = solve(s.md);
      if (!symmetric) {
        EXPECT_LE(iterations, 8u);
      }
      const auto &u = s.md.real_variable("u");
      EXPECT_NEAR(u[0], c.un, 1e-9);
      EXPECT_NEAR(u[1], c.ut, 1e-9);
      EXPECT_NEAR(s.md.real_variable("lN")[0], c.lN, 1e-9);
      EXPECT_NEAR(s.md.real_variable("lT")[0], c.lT, 1e-9);
      // The default alpha datum was made for the brick.
      EXPECT_EQ(s.md.real_variable("contact_parameter_alpha_on_lN")[0], 1.0);
    }
}

namespace {
// Whether the contact data can be changed through a B: a brick held read-only must refuse.
template <class B, class = void> struct writable_terms : std::false_type {};
template <class B>
struct writable_terms<B, std::void_t<decltype(std::declval<B &>().terms().scaled_ready = true)>> : std::true_type {};
} // namespace
static_assert(writable_terms<Coulomb_friction_brick>::value && !writable_terms<const Coulomb_friction_brick>::value,
              "a contact brick's data change through a brick held for change only");

TEST(ContactBricks, FrictionlessSpringAndTheMatrixAccessors) {
  for (bool symmetric : {false, true}) {
    spring s(1.0, 0.4, false);
    const size_type ib =
        add_basic_contact_brick(s.md, "u", "lN", "r", row_matrix_of(1, 2, {{0, 0, 1.0}}), "", "", symmetric);
    EXPECT_EQ(s.md.brick_pointer(ib)->is_symmetric(), symmetric);
    EXPECT_EQ(s.md.real_variable("contact_gap_on_u")[0], 0.0);
    solve(s.md);
    EXPECT_NEAR(s.md.real_variable("u")[0], 0.0, 1e-9);
    EXPECT_NEAR(s.md.real_variable("u")[1], 0.2, 1e-9);
    EXPECT_NEAR(s.md.real_variable("lN")[0], -1.0, 1e-9);
    // The support now acts on the tangential dof: ut is held at 0 against Ft, un is free.
    contact_row_matrix &BN = contact_brick_set_BN1(s.md, ib);
    BN = row_matrix_of(1, 2, {{0, 1, 1.0}});
    solve(s.md);
    EXPECT_NEAR(s.md.real_variable("u")[0], 0.5, 1e-9);
    EXPECT_NEAR(s.md.real_variable("u")[1], 0.0, 1e-9);
    EXPECT_NEAR(s.md.real_variable("lN")[0], -0.4, 1e-9);
    EXPECT_EQ(message_of([&] { contact_brick_set_BT1(s.md, 0); }), "Wrong type of brick");
  }
}

TEST(ContactBricks, AssemblyErrors) {
  const struct {
    const char *what;
    std::function<void(spring &)> setup;
    const char *message;
  } cases[] = {
      {"no contact node",
       [](spring &s) { add_basic_contact_brick(s.md, "u", "lN", "r", contact_row_matrix(0, 2)); },
       "Contact brick: no contact node"},
      {"r zero",
       [](spring &s) {
         s.md.set_real_variable("r")[0] = 0.0;
         add_basic_contact_brick(s.md, "u", "lN", "r", row_matrix_of(1, 2, {{0, 0, 1.0}}));
       },
       "Parameter r should be positive"},
      {"r not scalar",
       [](spring &s) {
         s.md.add_initialized_fixed_size_data("r2", std::vector<double>{1.0, 2.0});
         add_basic_contact_brick(s.md, "u", "lN", "r2", row_matrix_of(1, 2, {{0, 0, 1.0}}));
       },
       "Parameter r should be a scalar"},
      {"gap of two entries",
       [](spring &s) {
         s.md.add_initialized_fixed_size_data("g", std::vector<double>{1.0, 2.0});
         add_basic_contact_brick(s.md, "u", "lN", "r", row_matrix_of(1, 2, {{0, 0, 1.0}}), "g");
       },
       "Parameter gap has a wrong size"},
      {"friction coefficient of two entries",
       [](spring &s) {
         s.md.add_initialized_fixed_size_data("mu", std::vector<double>{1.0, 2.0});
         add_basic_contact_brick(s.md, "u", "lN", "lT", "r", row_matrix_of(1, 2, {{0, 0, 1.0}}),
                                 row_matrix_of(1, 2, {{0, 1, 1.0}}), "mu");
       },
       "Parameter friction_coeff has a wrong size"},
      {"multiplier for two nodes",
       [](spring &s) {
         s.md.resize_fixed_size_variable("lN", 2);
         add_basic_contact_brick(s.md, "u", "lN", "r", row_matrix_of(1, 2, {{0, 0, 1.0}}));
       },
       "Wrong size of multiplier for the contact condition"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    spring s(1.0, 0.0);
    c.setup(s);
    EXPECT_EQ(message_of([&] { solve(s.md); }), c.message);
  }
  // An unknown name is refused before the default data are made.
  spring s(1.0, 0.0);
  EXPECT_NE(message_of([&] { add_basic_contact_brick(s.md, "u", "nope", "r", row_matrix_of(1, 2, {})); }), "");
  EXPECT_EQ(s.md.variables().count("contact_gap_on_u"), 0u);
  EXPECT_EQ(s.md.nb_bricks(), 1u);
}

// The unit square, P1 displacements, 4 x 4 cells, its outer faces as region 1.
struct block {
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  model md;
  block() {
    space_test::unit_mesh(m, {4, 4});
    mf.set_classical_element(1);
    mf.set_qdim(2);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
    outer_faces_as_region_1(m);
    md.add_fem_variable("u", mf);
    md.add_initialized_fixed_size_data("lambda", std::vector<double>{1.0});
    md.add_initialized_fixed_size_data("mu", std::vector<double>{1.0});
    add_isotropic_linearized_elasticity_brick(md, mim, "u", "lambda", "mu");
    md.add_initialized_fixed_size_data("f", std::vector<double>{0.0, -0.1});
    add_source_term_brick(md, mim, "u", "f");
    md.add_initialized_fixed_size_data("r", std::vector<double>{10.0});
    md.add_initialized_fixed_size_data("friction", std::vector<double>{0.5});
  }
};

TEST(ContactBricks, BlockUnderGravityRestsOnARigidPlane) {
  block b;
  const size_type nbc = 16; // the boundary nodes of 4 x 4 cells
  b.md.add_fixed_size_variable("lN", nbc);
  b.md.add_fixed_size_variable("lT", nbc);
  add_contact_with_friction_with_rigid_obstacle_brick(b.md, b.mim, "u", "lN", "lT", "r", "friction", 1, "y");
  // A small initial pressure puts the bottom in contact and sticking from the first
  // iteration: with none the block floats and its rigid motions are free.
  b.md.actualize_sizes();
  for (double &l : b.md.set_real_variable("lN")) l = -0.01;
  EXPECT_LE(solve(b.md), 12u);
  const auto &lN = b.md.real_variable("lN");
  const auto &lT = b.md.real_variable("lT");
  // The normal reactions carry the weight 0.1; the tangential ones balance.
  EXPECT_NEAR(-std::accumulate(lN.begin(), lN.end(), 0.0), 0.1, 1e-9);
  EXPECT_NEAR(std::accumulate(lT.begin(), lT.end(), 0.0), 0.0, 1e-9);
  const auto &u = b.md.real_variable("u");
  for (size_type i = 0; i < b.mf.nb_dof(); i += 2) {
    const auto p = b.mf.point_of_dof(i);
    EXPECT_GE(p[1] + u[i + 1], -1e-9) << "penetration at node " << i / 2;
    if (p[1] > 0.5) {
      EXPECT_LT(u[i + 1], 0.0); // the block settles under its weight
    }
  }
}

TEST(ContactBricks, RigidObstacleErrors) {
  const struct {
    const char *what, *obstacle;
    size_type nlN;
    const char *message;
  } cases[] = {
      {"multiplier of another size", "y", 5, "Wrong size of multiplier for the contact condition"},
      {"unknown name in the formula", "y + t", 16, "Error in signed distance expression"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    block b;
    b.md.add_fixed_size_variable("lN", c.nlN);
    add_contact_with_rigid_obstacle_brick(b.md, b.mim, "u", "lN", "r", 1, c.obstacle);
    testing::internal::CaptureStderr();
    EXPECT_EQ(message_of([&] { solve(b.md); }), c.message);
    testing::internal::GetCapturedStderr();
  }
}

} // namespace

namespace {

// A bar on [0, 1] in 4 cells, -u'' = -1, free at x = 1, on the rigid obstacle x >= 0
// (the signed distance x as a P1 field): the load 1 is carried at x = 0. Closed forms:
// u = x^2/2 - x with multipliers, u = x^2/2 - x - 1/r penalized (P1 is exact at nodes).
struct bar {
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  model md;
  explicit bar(bool with_multiplier) {
    space_test::unit_mesh(m, {4});
    mf.set_classical_element(1);
    mim.assign_method(integration_method_from_name("IM_GAUSS1D(2)"));
    outer_faces_as_region_1(m);
    md.add_fem_variable("u", mf);
    add_Laplacian_brick(md, mim, "u");
    md.add_initialized_fixed_size_data("f", std::vector<double>{-1.0});
    add_source_term_brick(md, mim, "u", "f");
    std::vector<double> obs(mf.nb_dof());
    for (size_type i = 0; i < mf.nb_dof(); ++i) obs[i] = mf.point_of_dof(i)[0];
    md.add_initialized_fem_data("obs", mf, obs);
    md.add_initialized_fixed_size_data("r", std::vector<double>{100.0});
    if (with_multiplier) md.add_multiplier("lambda", mf, "u");
  }
  double error(double shift) const {
    const auto &u = md.real_variable("u");
    double e = 0;
    for (size_type i = 0; i < mf.nb_dof(); ++i) {
      const double x = mf.point_of_dof(i)[0];
      e = std::max(e, std::abs(u[i] - (x * x / 2 - x - shift)));
    }
    return e;
  }
};

TEST(ContactBricks, BarOnAnObstacleByMultipliersAndByPenalization) {
  for (int option = 1; option <= 4; ++option) {
    SCOPED_TRACE(testing::Message() << "continuous option " << option);
    bar b(true);
    const size_type ib = add_continuous_contact_with_rigid_obstacle_brick(b.md, b.mim, "u", "lambda", "obs", "r", 1,
                                                                          option);
    EXPECT_EQ(b.md.brick_pointer(ib)->is_symmetric(), option == 2);
    EXPECT_EQ(b.md.brick_record(ib).terms.size(), option == 3 ? 4u : 3u);
    EXPECT_LE(solve(b.md), 10u);
    EXPECT_LT(b.error(0.0), 1e-8);
  }
  bar b(false);
  add_penalized_contact_with_rigid_obstacle_brick(b.md, b.mim, "u", "obs", "r", 1);
  EXPECT_LE(solve(b.md), 10u);
  EXPECT_LT(b.error(0.01), 1e-8);
}

TEST(ContactBricks, ContinuousAndPenalizedErrors) {
  const struct {
    const char *what;
    std::function<void(bar &)> add;
    const char *message;
  } cases[] = {
      {"continuous option 5",
       [](bar &b) { add_continuous_contact_with_rigid_obstacle_brick(b.md, b.mim, "u", "lambda", "obs", "r", 1, 5); },
       "Incorrect option for continuous contact brick"},
      {"penalized option 3",
       [](bar &b) { add_penalized_contact_with_rigid_obstacle_brick(b.md, b.mim, "u", "obs", "r", 1, 3); },
       "Penalized contact brick : invalid option"},
      {"r of two values",
       [](bar &b) {
         b.md.add_initialized_fixed_size_data("r2", std::vector<double>{1.0, 2.0});
         add_penalized_contact_with_rigid_obstacle_brick(b.md, b.mim, "u", "obs", "r2", 1);
         solve(b.md);
       },
       "Parameter r should be a scalar"},
      {"obstacle of two values per dof",
       [](bar &b) {
         b.md.add_initialized_fem_data("obs2", b.mf, std::vector<double>(2 * b.mf.nb_dof(), 1.0));
         add_penalized_contact_with_rigid_obstacle_brick(b.md, b.mim, "u", "obs2", "r", 1);
         solve(b.md);
       },
       "the data corresponding to the obstacle has not the right format"},
      {"obstacle of fixed size",
       [](bar &b) {
         add_penalized_contact_with_rigid_obstacle_brick(b.md, b.mim, "u", "f", "r", 1);
         solve(b.md);
       },
       "Contact brick: f should be a field on a finite element space"},
      {"alpha of two values",
       [](bar &b) {
         b.md.add_initialized_fixed_size_data("a2", std::vector<double>{1.0, 2.0});
         b.md.add_initialized_fixed_size_data("mu", std::vector<double>{0.5});
         add_penalized_contact_with_friction_with_rigid_obstacle_brick(b.md, b.mim, "u", "obs", "r", "mu", 1, 1, "",
                                                                       "a2");
         solve(b.md);
       },
       "Parameter alpha should be a scalar"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    bar b(false);
    const size_type bricks = b.md.nb_bricks();
    EXPECT_EQ(message_of([&] { c.add(b); }), c.message);
    if (std::string(c.message).find("option") != std::string::npos) {
      EXPECT_EQ(b.md.nb_bricks(), bricks);
    }
  }
  // A multiplier field of two components in a contact-only brick.
  bar b(false);
  mesh_fem mf2(b.m);
  mf2.set_classical_element(1);
  mf2.set_qdim(2);
  b.md.add_fem_variable("lambda2", mf2);
  add_continuous_contact_with_rigid_obstacle_brick(b.md, b.mim, "u", "lambda2", "obs", "r", 1);
  EXPECT_EQ(message_of([&] { solve(b.md); }), "The contact stress has not the right dimension");
}

} // namespace

namespace {

// An elastic P1 block on [0,1]^2 meshed n x n, shifted up by y0; its faces whose outward
// normal has y-component sign `side` as region 1, its other horizontal side as region 2.
struct body {
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  body(size_type n, double y0, double side) {
    base_node org(0.0, y0);
    std::vector<base_small_vector> iv = {base_small_vector(1.0 / n, 0.0), base_small_vector(0.0, 1.0 / n)};
    const size_type counts[2] = {n, n};
    parallelepiped_regular_simplex_mesh(m, 2, org, iv.data(), counts);
    mf.set_classical_element(1);
    mf.set_qdim(2);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
    mesh_region outer;
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
    mesh_region R1 = m.region(1), R2 = m.region(2);
    for (mesh_region_visitor v(outer, m); !v.finished(); ++v) {
      const double ny = m.normal_of_face_of_convex(v.cv(), v.f())[1];
      if (ny * side > 0.5) R1.add(v.cv(), v.f());
      if (ny * side < -0.5) R2.add(v.cv(), v.f());
    }
  }
};

TEST(ContactBricks, TwoBlocksOnNonMatchingMeshesCloseTheirGap) {
  // The lower block (2 x 2 cells) is held at its bottom, the upper one (3 x 3 cells) is
  // pushed down by 0.1 at its top; the upper block's bottom nodes are the slaves.
  body A(2, 0.0, 1.0), B(3, 1.0, -1.0);
  model md;
  md.add_fem_variable("uA", A.mf);
  md.add_fem_variable("uB", B.mf);
  md.add_initialized_fixed_size_data("lambda", std::vector<double>{1.0});
  md.add_initialized_fixed_size_data("mu", std::vector<double>{1.0});
  add_isotropic_linearized_elasticity_brick(md, A.mim, "uA", "lambda", "mu");
  add_isotropic_linearized_elasticity_brick(md, B.mim, "uB", "lambda", "mu");
  md.add_initialized_fixed_size_data("down", std::vector<double>{0.0, -0.1});
  add_Dirichlet_condition_with_multipliers(md, A.mim, "uA", 1, 2);
  add_Dirichlet_condition_with_multipliers(md, B.mim, "uB", 1, 2, "down");
  md.add_initialized_fixed_size_data("r", std::vector<double>{10.0});
  std::string lN;
  add_contact_between_nonmatching_meshes_brick(md, A.mim, B.mim, "uA", "uB", lN, "r", {1}, {1}, false, true);
  EXPECT_EQ(lN, "contact_multiplier");
  EXPECT_EQ(md.real_variable(lN).size(), 4u); // the bottom nodes of the upper block
  EXPECT_LE(solve(md), 10u);
  // Every slave node sits on the lower block's top, displaced with it.
  const auto &uA = md.real_variable("uA"), &uB = md.real_variable("uB");
  for (size_type i = 0; i < B.mf.nb_dof(); i += 2) {
    const auto p = B.mf.point_of_dof(i);
    if (std::abs(p[1] - 1.0) > 1e-12) continue;
    double ua = 0; // the lower block's top, linear between its nodes at 0, 0.5, 1
    std::vector<std::pair<double, double>> top;
    for (size_type j = 0; j < A.mf.nb_dof(); j += 2)
      if (std::abs(A.mf.point_of_dof(j)[1] - 1.0) < 1e-12) top.emplace_back(A.mf.point_of_dof(j)[0], uA[j + 1]);
    std::sort(top.begin(), top.end());
    for (size_t k = 0; k + 1 < top.size(); ++k)
      if (p[0] >= top[k].first - 1e-12 && p[0] <= top[k + 1].first + 1e-12) {
        const double s = (p[0] - top[k].first) / (top[k + 1].first - top[k].first);
        ua = (1 - s) * top[k].second + s * top[k + 1].second;
      }
    EXPECT_NEAR(uB[i + 1], ua, 1e-8) << "slave node at x = " << p[0];
    EXPECT_LT(uB[i + 1], -0.01);
  }
  const auto &l = md.real_variable(lN);
  EXPECT_LT(std::accumulate(l.begin(), l.end(), 0.0), 0.0);
  // A name in use is refused and adds nothing.
  std::string taken = "r";
  EXPECT_EQ(message_of([&] {
              add_contact_between_nonmatching_meshes_brick(md, A.mim, B.mim, "uA", "uB", taken, "r", {1}, {1});
            }),
            "The given name for the multiplier is alraedy reserved in the model");
}

} // namespace
