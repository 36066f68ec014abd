// The standard bricks on the unit square: a Poisson problem whose exact solution is a
// quadratic (reproduced by P2 through the generic elliptic, source and Dirichlet bricks,
// real and complex), the coefficient forms of the generic elliptic brick, the source term
// shapes, the penalized condition and the bricks' argument checks.
#include "velmor/velmor_model_bricks.h"

#include <gtest/gtest.h>

#include <cmath>

#include <functional>

#include "bgeot_test_util.h"
#include "lavo/lavo_error.h"
#include "velmor/velmor_assembling.h"
#include "velmor/velmor_integration.h"
#include "velmor/velmor_mesh.h"
#include "velmor/velmor_mesh_fem.h"
#include "velmor/velmor_mesh_im.h"
#include "velmor/velmor_model_solvers.h"
#include "velmor_model_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using model_test::dense;

namespace {

// The unit square in 4 x 4 cells, P2, its outer faces as region 1.
struct square {
  // Must stay the first member: mf and mim are built from it, and members are initialized in
  // declaration order.
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  square() {
    space_test::unit_mesh(m, {4, 4});
    mf.set_classical_element(2);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(6)"));
    mesh_region outer;
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
    mesh_region R = m.region(1);
    // Each entry is a convex with one of its face numbers; the boundary bricks below refer to
    // these faces by the region number 1.
    for (mesh_region_visitor v(outer, m); !v.finished(); ++v) R.add(v.cv(), v.f());
  }
  // Values of x² + y² at the dof points. The function lies in P2, so these values represent it
  // without interpolation error and can serve both as boundary data and as the expected solution.
  template <typename T> std::vector<T> quadratic() const {
    std::vector<T> u(mf.nb_dof());
    for (size_type i = 0; i < mf.nb_dof(); ++i) {
      const auto p = mf.point_of_dof(i);
      u[i] = T(p[0] * p[0] + p[1] * p[1]);
    }
    return u;
  }
};

// Largest modulus of the differences, for real or complex entries. The loop follows the length of
// a, so b must have at least as many entries.
template <typename T> double distance(const std::vector<T> &a, const std::vector<T> &b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// Builds a new iteration controller on each call, so a second solve of the same model starts its
// count and residuals afresh. The linear solver must be chosen to match the real or complex kind
// of the model.
void solve(model &md) {
  lavo::iteration_controller iter(1e-12);
  lavo::default_newton_line_search ls;
  if (md.is_complex())
    standard_solve(md, iter, cselect_linear_solver(md, "superlu"), ls);
  else
    standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
}

} // namespace

// -Δu = -4 with u = x² + y² on the boundary.
TEST(ModelBricks, PoissonReproducesAQuadratic) {
  square s;
  {
    model md;
    md.add_fem_variable("u", s.mf);
    // Bricks are numbered from 0 in the order they are added; the expected values 0, 1 and 2 fix
    // this, and later calls rely on it to name a brick.
    EXPECT_EQ(add_Laplacian_brick(md, s.mim, "u"), 0u);
    md.add_initialized_fixed_size_data("f", std::vector<double>{-4.0});
    EXPECT_EQ(add_source_term_brick(md, s.mim, "u", "f"), 1u);
    md.add_initialized_fem_data("r", s.mf, s.quadratic<double>());
    EXPECT_EQ(add_Dirichlet_condition_with_multipliers(md, s.mim, "u", 2u, 1, "r"), 2u);
    solve(md);
    EXPECT_LT(distance(md.real_variable("u"), s.quadratic<double>()), 1e-10);
    // P2 on 4 x 4 cells puts its dofs on a 9 x 9 grid, whose border has 4 * 8 = 32 points.
    EXPECT_EQ(md.real_variable("mult_on_u").size(), 32u); // the P2 dofs of the boundary
    EXPECT_EQ(mult_varname_Dirichlet(md, 2), "mult_on_u");
    // A re-solve of the unchanged linear model does not depend on the values it starts from.
    md.set_real_variable("u").assign(s.mf.nb_dof(), 0.0);
    solve(md);
    EXPECT_LT(distance(md.real_variable("u"), s.quadratic<double>()), 1e-10);
  }
  {
    model md(true);
    md.add_fem_variable("u", s.mf);
    add_Laplacian_brick(md, s.mim, "u");
    // One complex value, -4 - 8i = -4 (1 + 2i). Since the problem is linear, multiplying load and
    // boundary values by 1 + 2i multiplies the solution by it too.
    md.add_initialized_fixed_size_data("f", std::vector<complex_type>{{-4.0, -8.0}});
    add_source_term_brick(md, s.mim, "u", "f");
    std::vector<complex_type> r = s.quadratic<complex_type>();
    for (complex_type &v : r) v *= complex_type(1, 2);
    md.add_initialized_fem_data("r", s.mf, r);
    // Here the multiplier space is passed as a mesh_fem, where the real case passed a degree.
    add_Dirichlet_condition_with_multipliers(md, s.mim, "u", s.mf, 1, "r");
    solve(md);
    EXPECT_LT(distance(md.complex_variable("u"), r), 1e-10);
  }
  {
    // Penalized: close to the exact values; a negative coefficient acts as its modulus.
    model md;
    md.add_fem_variable("u", s.mf);
    add_Laplacian_brick(md, s.mim, "u");
    md.add_initialized_fixed_size_data("f", std::vector<double>{-4.0});
    add_source_term_brick(md, s.mim, "u", "f");
    md.add_initialized_fem_data("r", s.mf, s.quadratic<double>());
    const size_type ib = add_Dirichlet_condition_with_penalization(md, s.mim, "u", -1e12, 1, "r");
    solve(md);
    // A penalized condition holds only up to an error that shrinks as the coefficient grows, so
    // the bound is looser than the 1e-10 used with multipliers.
    EXPECT_LT(distance(md.real_variable("u"), s.quadratic<double>()), 1e-6);
    // The stored coefficient keeps its sign; the modulus is taken when it is used.
    EXPECT_EQ(md.real_variable("penalization_on_u")[0], -1e12);
    change_penalization_coeff(md, ib, 1e13);
    EXPECT_EQ(md.real_variable("penalization_on_u")[0], 1e13);
    // Brick 0 is the Laplacian, which was added without any data to change. Index 7 is past the
    // last brick, 2, and gets a different message.
    EXPECT_EQ(message_of([&] { change_penalization_coeff(md, 0, 1.0); }), "Inexistent brick data");
    EXPECT_EQ(message_of([&] { change_penalization_coeff(md, 7, 1.0); }), "Inexistent brick");
  }
}

TEST(ModelBricks, PenalizedMatrixIsTheScaledMass) {
  square s;
  model md;
  md.add_fem_variable("u", s.mf);
  add_Dirichlet_condition_with_penalization(md, s.mim, "u", -2.0, 1);
  // The argument chooses what is built: 1 precedes the reads of the right-hand side in these
  // tests, 2 those of the tangent matrix, and 3 combines both.
  md.assembly(3);
  model_real_sparse_matrix M(s.mf.nb_dof(), s.mf.nb_dof());
  asm_mass_matrix(M, s.mim, s.mf, s.m.region(1));
  const std::vector<double> K = dense(md.real_tangent_matrix()), Md = dense(M);
  // The penalization brick is alone in the model, so the whole tangent matrix is its term: |-2| =
  // 2 times the mass on region 1, with zeros for interior dofs.
  for (size_t i = 0; i < K.size(); ++i) EXPECT_NEAR(K[i], 2 * Md[i], 1e-14);
  // A projection space: |K| Pᵀ P.
  mesh_fem p1(s.m);
  p1.set_classical_element(1);
  model mp;
  mp.add_fem_variable("u", s.mf);
  add_Dirichlet_condition_with_penalization(mp, s.mim, "u", 3.0, 1, "", &p1);
  mp.assembly(3);
  // One row per P1 dof and one column per dof of u, so that Pᵀ P has the size of the tangent
  // matrix.
  model_real_sparse_matrix P(p1.nb_dof(), s.mf.nb_dof());
  asm_mass_matrix_two_fems(P, s.mim, p1, s.mf, s.m.region(1));
  const std::vector<double> KP = dense(mp.real_tangent_matrix()), Pd = dense(P);
  const size_type n = s.mf.nb_dof(), q = p1.nb_dof();
  // The steps 7 and 5 sample the matrix: with n = 81 they visit 12 rows and 17 columns, which
  // avoids the full triple loop.
  for (size_type i = 0; i < n; i += 7)
    for (size_type j = 0; j < n; j += 5) {
      double e = 0;
      // The dense arrays run column by column, so entry (k, i) of P is at k + q * i. With q = 25,
      // entry (2, 1) is at 27.
      for (size_type k = 0; k < q; ++k) e += Pd[k + q * i] * Pd[k + q * j];
      EXPECT_NEAR(KP[i + n * j], 3 * e, 1e-14);
    }
}

TEST(ModelBricks, EllipticCoefficientForms) {
  square s;
  model md;
  md.add_fem_variable("u", s.mf);
  const size_type n = s.mf.nb_dof();
  // One value is a scalar coefficient and four are a 2 x 2 matrix. The matrices are multiples of
  // the identity, so every row must give a multiple of the Laplacian matrix.
  const struct {
    const char *what;
    std::vector<double> coeff;
    double factor; // of the Laplacian
  } rows[] = {{"constant", {3.0}, 3.0}, {"zero", {0.0}, 0.0}, {"identity matrix", {1, 0, 0, 1}, 1.0},
              {"scaled matrix", {2, 0, 0, 2}, 2.0}};
  add_Laplacian_brick(md, s.mim, "u");
  md.assembly(2);
  const std::vector<double> L = dense(md.real_tangent_matrix());
  // Enabled bricks add up in the tangent matrix. The reference is taken first and its brick
  // switched off, so that each assembly below sees a single brick.
  md.disable_brick(0);
  for (const auto &r : rows) {
    // Data of earlier rows stay in the model, so each row needs a name of its own.
    const std::string name = md.new_name("a");
    md.add_initialized_fixed_size_data(name, r.coeff);
    const size_type ib = add_generic_elliptic_brick(md, s.mim, "u", name);
    md.assembly(2);
    const std::vector<double> K = dense(md.real_tangent_matrix());
    for (size_t i = 0; i < K.size(); ++i) ASSERT_NEAR(K[i], r.factor * L[i], 1e-12) << r.what;
    // Left enabled, the brick of the first row would add 3 L to the result of every later one.
    md.disable_brick(ib);
  }
  // A scalar field of value 5 everywhere.
  md.add_initialized_fem_data("field", s.mf, std::vector<double>(n, 5.0));
  // The same call as for the fixed size data; the coefficient is now a field because its data live
  // on a mesh_fem.
  const size_type ib = add_generic_elliptic_brick(md, s.mim, "u", "field");
  md.assembly(2);
  const std::vector<double> K = dense(md.real_tangent_matrix());
  for (size_t i = 0; i < K.size(); ++i) ASSERT_NEAR(K[i], 5 * L[i], 1e-12);
  md.disable_brick(ib);
  md.add_initialized_fixed_size_data("three", std::vector<double>{1, 2, 3});
  add_generic_elliptic_brick(md, s.mim, "u", "three");
  // Three values are neither a scalar nor a 2 x 2 matrix. Adding the brick succeeds, since the
  // format is looked at only during assembly.
  EXPECT_EQ(message_of([&] { md.assembly(2); }), "Bad format generic elliptic brick coefficient");
}

TEST(ModelBricks, SourceTermsAndChecks) {
  square s;
  model md;
  md.add_fem_variable("u", s.mf);
  const size_type n = s.mf.nb_dof();
  md.add_initialized_fixed_size_data("zero", std::vector<double>{0.0});
  md.add_initialized_fixed_size_data("direct", std::vector<double>(n, 1.5));
  md.add_initialized_fixed_size_data("short", std::vector<double>(3, 1.5));
  md.add_initialized_fixed_size_data("two", std::vector<double>{1, 2});
  // The region size_type(-1) means the whole mesh. The zero source leaves only the direct data,
  // one value per dof, in the right-hand side.
  const size_type ib = add_source_term_brick(md, s.mim, "u", "zero", size_type(-1), "direct");
  md.assembly(1);
  // Exact comparison is possible because the integrated part is zero and each 1.5 is added
  // unchanged.
  EXPECT_EQ(md.real_rhs(), std::vector<double>(n, 1.5));
  md.disable_brick(ib);
  // Area 1: the loads of a unit source sum to 1.
  md.add_initialized_fixed_size_data("one", std::vector<double>{1.0});
  add_source_term_brick(md, s.mim, "u", "one");
  md.assembly(1);
  double total = 0;
  for (double v : md.real_rhs()) total += v;
  EXPECT_NEAR(total, 1.0, 1e-13);
  // The second brick added to this model, hence index 1.
  md.disable_brick(1);

  model bad;
  bad.add_fem_variable("u", s.mf);
  bad.add_initialized_fixed_size_data("two", std::vector<double>{1, 2});
  bad.add_initialized_fixed_size_data("one", std::vector<double>{1});
  bad.add_initialized_fixed_size_data("short", std::vector<double>(3, 1.5));
  // Each row adds a brick with data of the wrong size. The add function returns the brick's index,
  // and the message is expected from the assembly that follows.
  const struct {
    const char *what;
    std::function<size_type(model &)> add;
    const char *message;
  } rows[] = {
      {"source of two values", [&](model &m) { return add_source_term_brick(m, s.mim, "u", "two"); },
       "two: bad format of source term data. Detected dimension is 2 should be 1"},
      {"short direct data", [&](model &m) { return add_source_term_brick(m, s.mim, "u", "one", size_type(-1), "short"); },
       "dimensions mismatch"},
      {"normal source of one value", [&](model &m) { return add_normal_source_term_brick(m, s.mim, "u", "one", 1); },
       "one: bad format of normal source term data. Detected dimension is 1 should be 2"},
      {"Dirichlet data of two values",
       [&](model &m) { return add_Dirichlet_condition_with_penalization(m, s.mim, "u", 1.0, 1, "two"); },
       "two: bad format of Dirichlet data. Detected dimension is 2 should be 1"},
      {"coefficient of two values", [&](model &m) { return add_generic_elliptic_brick(m, s.mim, "u", "two"); },
       "Bad format generic elliptic brick coefficient"},
  };
  for (const auto &r : rows) {
    const size_type ib2 = r.add(bad);
    EXPECT_EQ(message_of([&] { bad.assembly(3); }), r.message) << r.what;
    // Without this the faulty brick would fail again in the next row and hide that row's message.
    bad.disable_brick(ib2);
  }
  // An unknown variable, unlike badly sized data, is refused when the brick is added.
  EXPECT_EQ(message_of([&] { add_Laplacian_brick(bad, s.mim, "v"); }), "Undefined model variable v");
  // A two-valued normal source on the boundary: the flux of (1, 2)·n over the square is 0.
  bad.add_initialized_fixed_size_data("flux", std::vector<double>{1, 2});
  add_normal_source_term_brick(bad, s.mim, "u", "flux", 1);
  bad.assembly(1);
  double flux = 0;
  for (double v : bad.real_rhs()) flux += v;
  // The sides x = 1 and x = 0 give +1 and -1, the sides y = 1 and y = 0 give +2 and -2. The
  // rejected bricks are all disabled, so nothing else enters the sum.
  EXPECT_NEAR(flux, 0.0, 1e-13);
}
