// The bilaplacian, Kirchhoff-Love and normal-derivative bricks with Argyris elements: a
// simply supported square plate under a uniform load against Navier's series, a clamped
// one against its classical centre deflection, the bilaplacian of a sine solution, and
// the bricks' checks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "bgeot_test_util.h"
#include "core/core_error.h"
#include "lavo/lavo_iter.h"
#include "procedures/velmor_assembling.h"
#include "fem/velmor_fem.h"
#include "model/velmor_model_fourth_order.h"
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

// The unit square in n x n cells of Argyris triangles, its outer faces as region 1.
struct argyris_square {
  mesh m;
  mesh_fem mf{m}, mf_s{m};
  mesh_im mim{m};
  explicit argyris_square(unsigned n) {
    space_test::unit_mesh(m, {n, n});
    mf.set_element(fem_from_name("FEM_ARGYRIS"));
    mf_s.set_classical_element(1);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(13)"));
    space_test::outer_faces_to_region(m, 1);
  }
  // The value dof of the Argyris vertex at the centre (its first dof there), or -1.
  size_type centre() const {
    for (size_type i = 0; i < mf.nb_dof(); ++i) {
      const auto p = mf.point_of_dof(i);
      if (std::abs(p[0] - 0.5) < 1e-12 && std::abs(p[1] - 0.5) < 1e-12) return i;
    }
    return size_type(-1);
  }
  // A plate of D = 1, nu = 0.3 under a unit load, w = 0 on the edges by penalization.
  void load_supported_plate(model &md) const {
    md.add_fem_variable("w", mf);
    md.add_initialized_fixed_size_data("D", std::vector<double>{1.0});
    md.add_initialized_fixed_size_data("nu", std::vector<double>{0.3});
    add_Kirchhoff_Love_plate_brick(md, mim, "w", "D", "nu");
    md.add_initialized_fixed_size_data("q", std::vector<double>{1.0});
    add_source_term_brick(md, mim, "w", "q");
    add_Dirichlet_condition_with_penalization(md, mim, "w", 1e12, 1);
  }
  // The integral of the field U over the square.
  double integral(const std::vector<double> &U) const {
    std::vector<double> F(mf.nb_dof());
    asm_source_term_const(F, mim, mf, std::vector<double>{1.0});
    double s = 0;
    for (size_type i = 0; i < U.size(); ++i) s += F[i] * U[i];
    return s;
  }
};

void solve(model &md) {
  lavo::iteration_controller iter(1e-12);
  lavo::default_newton_line_search ls;
  standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
}

const double pi = 3.14159265358979323846;

} // namespace

// D Δ²w = q on the unit square, w = 0 and no bending moment on the edges: the mean
// deflection is the sum over odd m, n of 64 q / (π⁶ D m² n² (m² + n²)²) / π². The plate
// form with any nu and the plain bilaplacian have the same solution on a straight-edged
// simply supported plate.
TEST(FourthOrderBricks, SimplySupportedPlateAgainstNavierSeries) {
  argyris_square s(4);
  double mean = 0;
  for (int m = 1; m < 400; m += 2)
    for (int n = 1; n < 400; n += 2)
      mean += 64.0 / (std::pow(pi, 6) * m * m * n * n * (m * m + n * n) * (m * m + n * n)) / (pi * pi);
  for (int plate = 0; plate < 2; ++plate) {
    model md;
    md.add_fem_variable("w", s.mf);
    md.add_initialized_fixed_size_data("D", std::vector<double>{2.0});
    md.add_initialized_fixed_size_data("nu", std::vector<double>{0.3});
    if (plate)
      EXPECT_EQ(add_Kirchhoff_Love_plate_brick(md, s.mim, "w", "D", "nu"), 0u);
    else
      EXPECT_EQ(add_bilaplacian_brick(md, s.mim, "w", "D"), 0u);
    md.add_initialized_fixed_size_data("q", std::vector<double>{2.0});
    add_source_term_brick(md, s.mim, "w", "q");
    add_Dirichlet_condition_with_penalization(md, s.mim, "w", 1e12, 1);
    solve(md);
    EXPECT_NEAR(s.integral(md.real_variable("w")), mean, 5e-3 * mean) << plate;
  }
}

// Δ²u = 4π⁴ u for u = sin(πx) sin(πy), whose Laplacian vanishes on the edges: the
// bilaplacian with D as a field reproduces it (mean 4/π²) to well within a percent, the
// load given on a P5 space so that its interpolation does not show.
TEST(FourthOrderBricks, BilaplacianOfASineWithAFieldCoefficient) {
  argyris_square s(4);
  model md;
  md.add_fem_variable("u", s.mf);
  md.add_initialized_fem_data("D", s.mf_s, std::vector<double>(s.mf_s.nb_dof(), 1.0));
  add_bilaplacian_brick(md, s.mim, "u", "D");
  mesh_fem mf_f(s.m);
  mf_f.set_classical_element(5);
  std::vector<double> f(mf_f.nb_dof());
  for (size_type i = 0; i < f.size(); ++i) {
    const auto p = mf_f.point_of_dof(i);
    f[i] = 4 * std::pow(pi, 4) * std::sin(pi * p[0]) * std::sin(pi * p[1]);
  }
  md.add_initialized_fem_data("f", mf_f, f);
  add_source_term_brick(md, s.mim, "u", "f");
  add_Dirichlet_condition_with_penalization(md, s.mim, "u", 1e12, 1);
  solve(md);
  EXPECT_NEAR(s.integral(md.real_variable("u")), 4 / (pi * pi), 1e-2 * 4 / (pi * pi));
}

TEST(FourthOrderBricks, ChecksAndMessages) {
  argyris_square s(1);
  mesh_fem mf2(s.m, 2);
  mf2.set_classical_element(1);
  struct {
    const char *name;
    std::function<void(model &)> add;
    const char *message;
  } cases[] = {
      {"two constants", [&](model &md) { add_bilaplacian_brick(md, s.mim, "u", "two"); },
       "Bad format of bilaplacian coefficient"},
      {"nu of two constants", [&](model &md) { add_Kirchhoff_Love_plate_brick(md, s.mim, "u", "one", "two"); },
       "Bad format of bilaplacian coefficient"},
      {"vector field", [&](model &md) { add_bilaplacian_brick(md, s.mim, "v", "one"); },
       "Bilaplacian brick is only for a scalar field"},
      {"moments of 3 values",
       [&](model &md) { add_Kirchhoff_Love_Neumann_term_brick(md, s.mim, "u", "three", "two", 1); },
       "three: bad format of Kirchoff Love Neumann term data. Detected dimension is 3 should be 4"},
      {"divergence of 3 values",
       [&](model &md) { add_Kirchhoff_Love_Neumann_term_brick(md, s.mim, "u", "four", "three", 1); },
       "three: bad format of Kirchoff Love Neumann term data. Detected dimension is 3 should be 2"},
      {"Neumann term on a vector field",
       [&](model &md) { add_Kirchhoff_Love_Neumann_term_brick(md, s.mim, "v", "four", "two", 1); },
       "four: bad format of Kirchoff Love Neumann term data. Detected dimension is 4 should be 4"},
  };
  for (const auto &c : cases) {
    model md;
    md.add_fem_variable("u", s.mf);
    md.add_fem_variable("v", mf2);
    md.add_initialized_fixed_size_data("one", std::vector<double>{1});
    md.add_initialized_fixed_size_data("two", std::vector<double>{1, 2});
    md.add_initialized_fixed_size_data("three", std::vector<double>{1, 2, 3});
    md.add_initialized_fixed_size_data("four", std::vector<double>{1, 2, 3, 4});
    c.add(md);
    EXPECT_EQ(message_of([&] { md.assembly(assembly_matrix | assembly_rhs); }), c.message) << c.name;
  }
}

// A constant moment M = m I gives no load on a straight-edged plate: M n = m n, and the
// terms in the gradient of the test function along n cancel.
TEST(FourthOrderBricks, NeumannTermOfConstantMoments) {
  argyris_square s(2);
  model md;
  md.add_fem_variable("u", s.mf);
  md.add_initialized_fixed_size_data("M", std::vector<double>{3, 0, 0, 3});
  md.add_initialized_fixed_size_data("divM", std::vector<double>{0, 0});
  add_Kirchhoff_Love_Neumann_term_brick(md, s.mim, "u", "M", "divM", 1);
  md.assembly(assembly_rhs);
  double largest = 0;
  for (double r : md.real_rhs()) largest = std::max(largest, std::abs(r));
  EXPECT_LT(largest, 1e-10);
  // A twisting moment does load the plate: on the edges M n is tangential.
  md.set_real_variable("M") = std::vector<double>{0, 1, 1, 0};
  md.assembly(assembly_rhs);
  largest = 0;
  for (double r : md.real_rhs()) largest = std::max(largest, std::abs(r));
  EXPECT_GT(largest, 1e-3);
}

// A clamped square plate (w = 0 and dw/dn = 0 on the edges) under a uniform load: the
// classical centre deflection is 0.00126532 q a^4 / D. The slope condition by multipliers
// (given as a degree) and by penalization; the value dof of the Argyris vertex at the
// centre is its first dof there.
TEST(FourthOrderBricks, ClampedPlateCentreDeflection) {
  argyris_square s(4);
  const size_type centre = s.centre();
  ASSERT_NE(centre, size_type(-1));
  for (int penalized = 0; penalized < 2; ++penalized) {
    model md;
    s.load_supported_plate(md);
    if (penalized) {
      add_normal_derivative_Dirichlet_condition_with_penalization(md, s.mim, "w", -1e12, 1);
    } else {
      const size_type ib = add_normal_derivative_Dirichlet_condition_with_multipliers(md, s.mim, "w", 2u, 1);
      EXPECT_EQ(md.brick_record(ib).variable_names.at(1), "mult_on_w");
    }
    solve(md);
    EXPECT_NEAR(md.real_variable("w")[centre], 0.00126532, 0.01 * 0.00126532) << penalized;
  }
}

// The slope condition by multipliers is the model's only lack of coercivity: the model
// counts as coercive apart from its multipliers, as the default solver says, and solves to
// the clamped plate's deflection. Its multipliers each reach several derivative dofs, so no
// elimination serves and the direct road takes them on either side of the size rule.
TEST(FourthOrderBricks, SlopeByMultipliersLeavesTheRestCoercive) {
  argyris_square s(4);
  const size_type centre = s.centre();
  ASSERT_NE(centre, size_type(-1));
  model md;
  s.load_supported_plate(md);
  add_normal_derivative_Dirichlet_condition_with_multipliers(md, s.mim, "w", 2u, 1);
  EXPECT_FALSE(md.is_coercive());
  EXPECT_TRUE(md.is_coercive_apart_from_multipliers());

  lavo::iteration_controller iter(1e-12);
  iter.set_noisy(1);
  lavo::default_newton_line_search ls;
  testing::internal::CaptureStdout();
  standard_solve(md, iter, rdefault_linear_solver(md), ls);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find(", dimension 2, coercive apart from its multipliers\n"), std::string::npos) << said;
  EXPECT_NEAR(md.real_variable("w")[centre], 0.00126532, 0.01 * 0.00126532);
}

// The messages of the normal-derivative bricks, and a penalization that reads |K|.
TEST(FourthOrderBricks, NormalDerivativeChecksAndMessages) {
  argyris_square s(1);
  mesh_fem mf2(s.m, 2);
  mf2.set_classical_element(1);
  struct {
    const char *name;
    std::function<void(model &)> add;
    const char *message;
  } cases[] = {
      {"source of two values", [&](model &md) { add_normal_derivative_source_term_brick(md, s.mim, "u", "two", 1); },
       "two: bad format of normal derivative source term data. Detected dimension is 2 should be 1"},
      {"constant data to differentiate",
       [&](model &md) { add_normal_derivative_Dirichlet_condition_with_multipliers(md, s.mim, "u", 1u, 1, "one", true); },
       "Incoherent situation"},
      {"data of three values",
       [&](model &md) { add_normal_derivative_Dirichlet_condition_with_penalization(md, s.mim, "u", 1.0, 1, "three"); },
       "three: bad format of normal derivative Dirichlet data. Detected dimension is 3 should be 1 or 2"},
      {"region of convexes",
       [&](model &md) { add_normal_derivative_Dirichlet_condition_with_penalization(md, s.mim, "u", 1.0, size_type(-1)); },
       "Expecting a set of faces, not convexes"},
  };
  for (const auto &c : cases) {
    model md;
    md.add_fem_variable("u", s.mf);
    md.add_initialized_fixed_size_data("one", std::vector<double>{1});
    md.add_initialized_fixed_size_data("two", std::vector<double>{1, 2});
    md.add_initialized_fixed_size_data("three", std::vector<double>{1, 2, 3});
    c.add(md);
    EXPECT_EQ(message_of([&] { md.assembly(assembly_matrix | assembly_rhs); }), c.message) << c.name;
  }
  // Penalization by K and by -K give the same matrix; its entries are |K| B'B.
  model a, b;
  for (model *md : {&a, &b}) md->add_fem_variable("u", s.mf);
  add_normal_derivative_Dirichlet_condition_with_penalization(a, s.mim, "u", 5.0, 1);
  add_normal_derivative_Dirichlet_condition_with_penalization(b, s.mim, "u", -5.0, 1);
  a.assembly(assembly_matrix);
  b.assembly(assembly_matrix);
  double largest = 0;
  for (size_type j = 0; j < s.mf.nb_dof(); ++j)
    for (size_type i = 0; i < s.mf.nb_dof(); ++i) {
      EXPECT_EQ(a.real_tangent_matrix()(i, j), b.real_tangent_matrix()(i, j));
      largest = std::max(largest, std::abs(a.real_tangent_matrix()(i, j)));
    }
  EXPECT_GT(largest, 0.0);
}
