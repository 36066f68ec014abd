// The standard bricks on the unit square: a Poisson problem whose exact solution is a
// quadratic (reproduced by P2 through the generic elliptic, source and Dirichlet bricks,
// real and complex), the coefficient forms of the generic elliptic brick, the source term
// shapes, the penalized condition and the bricks' argument checks.
#include "model/velmor_model_bricks.h"

#include <gtest/gtest.h>

#include <cmath>

#include <functional>

#include "bgeot_test_util.h"
#include "core/core_error.h"
#include "procedures/velmor_assembling.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "model/velmor_model_solvers.h"
#include "velmor_model_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using model_test::dense;

namespace {

// The unit square in 4 x 4 cells, P2, its outer faces as region 1.
struct square {
  // The space and the integration method below are built on this mesh, so it has to be declared
  // before them: members are initialized in declaration order.
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  square() {
    // The 4 x 4 cells are cut into triangles, and P2 places dofs at vertices and edge midpoints: a
    // 9 x 9 grid of 81 dofs, 32 of them on the boundary.
    space_test::unit_mesh(m, {4, 4});
    mf.set_classical_element(2);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(6)"));
    space_test::outer_faces_to_region(m, 1);
  }
  // Takes the value at each dof's point as the coefficient, which gives the exact quadratic
  // because the P2 element is nodal. T is double or complex_type, so real and complex models share
  // the reference.
  template <typename T> std::vector<T> quadratic() const {
    std::vector<T> u(mf.nb_dof());
    for (size_type i = 0; i < mf.nb_dof(); ++i) {
      const auto p = mf.point_of_dof(i);
      u[i] = T(p[0] * p[0] + p[1] * p[1]);
    }
    return u;
  }
};

// The largest componentwise difference; for complex values std::abs is the modulus. The loop runs
// over a, so b must be at least as long. Two empty vectors give 0.
template <typename T> double distance(const std::vector<T> &a, const std::vector<T> &b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// Solves the model in place: the result is read back from its variables. Real and complex models
// need linear solvers of different types, hence the two branches. The controller and line search
// are local, so a second solve on the same model inherits no iteration count or residual.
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
    // Bricks are numbered from 0 in the order they are added. The checks on 0, 1 and 2 pin this
    // down, and the multiplier's name is later asked for by that number.
    EXPECT_EQ(add_Laplacian_brick(md, s.mim, "u"), 0u);
    md.add_initialized_fixed_size_data("f", std::vector<double>{-4.0});
    EXPECT_EQ(add_source_term_brick(md, s.mim, "u", "f"), 1u);
    md.add_initialized_fem_data("r", s.mf, s.quadratic<double>());
    // Here 2u is the degree of the multiplier space, 1 the region and "r" the imposed values. No
    // multiplier variable is named, so the brick creates one.
    EXPECT_EQ(add_Dirichlet_condition_with_multipliers(md, s.mim, "u", 2u, 1, "r"), 2u);
    solve(md);
    EXPECT_LT(distance(md.real_variable("u"), s.quadratic<double>()), 1e-10);
    // Four sides of 4 edges, each edge bringing 2 dofs (a vertex and a midpoint): 4 * 4 * 2 = 32.
    // Multiplier dofs inside the square would touch no boundary face and make the system singular.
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
    // The imposed values are multiplied by 1 + 2i just below, so the source must be too: -4 * (1 +
    // 2i) = -4 - 8i. Real and imaginary parts both being nonzero, losing either one would show.
    md.add_initialized_fixed_size_data("f", std::vector<complex_type>{{-4.0, -8.0}});
    add_source_term_brick(md, s.mim, "u", "f");
    std::vector<complex_type> r = s.quadratic<complex_type>();
    for (complex_type &v : r) v *= complex_type(1, 2);
    md.add_initialized_fem_data("r", s.mf, r);
    // This overload takes the multiplier space itself instead of a degree.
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
    // Looser than the 1e-10 above: a penalized condition holds up to an error that shrinks as the
    // coefficient grows, and a large coefficient also worsens the conditioning.
    EXPECT_LT(distance(md.real_variable("u"), s.quadratic<double>()), 1e-6);
    // The stored data keeps the sign it was given; the modulus is applied at assembly.
    EXPECT_EQ(md.real_variable("penalization_on_u")[0], -1e12);
    change_penalization_coeff(md, ib, 1e13);
    EXPECT_EQ(md.real_variable("penalization_on_u")[0], 1e13);
    // Brick 0 is the Laplacian, which has no coefficient data to change. Number 7 fails earlier,
    // as the model holds three bricks.
    EXPECT_EQ(message_of([&] { change_penalization_coeff(md, 0, 1.0); }), "Inexistent brick data");
    EXPECT_EQ(message_of([&] { change_penalization_coeff(md, 7, 1.0); }), "Inexistent brick");
  }
}

TEST(ModelBricks, PenalizedMatrixIsTheScaledMass) {
  square s;
  model md;
  md.add_fem_variable("u", s.mf);
  add_Dirichlet_condition_with_penalization(md, s.mim, "u", -2.0, 1);
  // The argument is a set of bits: 1 builds the right-hand side, 2 the tangent matrix, 3 both. The
  // tests below ask for just the part they read.
  md.assembly(3);
  model_real_sparse_matrix M(s.mf.nb_dof(), s.mf.nb_dof());
  // Restricted to region 1, the same faces as the brick, so entries between interior dofs are 0 on
  // both sides of the comparison.
  asm_mass_matrix(M, s.mim, s.mf, s.m.region(1));
  const std::vector<double> K = dense(md.real_tangent_matrix()), Md = dense(M);
  // The coefficient -2 enters as its modulus, hence the factor +2.
  for (size_t i = 0; i < K.size(); ++i) EXPECT_NEAR(K[i], 2 * Md[i], 1e-14);
  // A projection space: |K| Pᵀ P.
  mesh_fem p1(s.m);
  p1.set_classical_element(1);
  model mp;
  mp.add_fem_variable("u", s.mf);
  // The last argument replaces the variable's own space as the one the condition is tested
  // against; the empty name means no imposed values.
  add_Dirichlet_condition_with_penalization(mp, s.mim, "u", 3.0, 1, "", &p1);
  mp.assembly(3);
  // Rows are the 25 dofs of the P1 space and columns the 81 of u, so the product Pᵀ P has the size
  // of the tangent matrix.
  model_real_sparse_matrix P(p1.nb_dof(), s.mf.nb_dof());
  asm_mass_matrix_two_fems(P, s.mim, p1, s.mf, s.m.region(1));
  const std::vector<double> KP = dense(mp.real_tangent_matrix()), Pd = dense(P);
  const size_type n = s.mf.nb_dof(), q = p1.nb_dof();
  // A sample of the 81 x 81 entries, each of which costs a sum over the 25 P1 dofs: rows by steps
  // of 7 and columns by steps of 5 give 12 * 17 = 204 pairs.
  for (size_type i = 0; i < n; i += 7)
    for (size_type j = 0; j < n; j += 5) {
      double e = 0;
      // The dense copies are stored by columns, so Pd[k + q * i] is P(k, i) and the sum is entry
      // (i, j) of Pᵀ P.
      for (size_type k = 0; k < q; ++k) e += Pd[k + q * i] * Pd[k + q * j];
      EXPECT_NEAR(KP[i + n * j], 3 * e, 1e-14);
    }
}

TEST(ModelBricks, EllipticCoefficientForms) {
  square s;
  model md;
  md.add_fem_variable("u", s.mf);
  const size_type n = s.mf.nb_dof();
  // The number of values selects the form of the coefficient: one is a scalar, four a 2 x 2 matrix
  // on this 2-D mesh. Each case is a multiple of the identity, so the result must be the same
  // multiple of the plain Laplacian.
  const struct {
    const char *what;
    std::vector<double> coeff;
    double factor; // of the Laplacian
  } rows[] = {{"constant", {3.0}, 3.0}, {"zero", {0.0}, 0.0}, {"identity matrix", {1, 0, 0, 1}, 1.0},
              {"scaled matrix", {2, 0, 0, 2}, 2.0}};
  // The unit Laplacian is assembled alone as the reference, then disabled: the tangent matrix sums
  // the enabled bricks, and the cases below must each be seen by themselves.
  add_Laplacian_brick(md, s.mim, "u");
  md.assembly(2);
  const std::vector<double> L = dense(md.real_tangent_matrix());
  md.disable_brick(0);
  for (const auto &r : rows) {
    // The model keeps the data of earlier rounds, so each round needs a name not yet taken.
    const std::string name = md.new_name("a");
    md.add_initialized_fixed_size_data(name, r.coeff);
    const size_type ib = add_generic_elliptic_brick(md, s.mim, "u", name);
    md.assembly(2);
    const std::vector<double> K = dense(md.real_tangent_matrix());
    for (size_t i = 0; i < K.size(); ++i) ASSERT_NEAR(K[i], r.factor * L[i], 1e-12) << r.what;
    md.disable_brick(ib);
  }
  // A scalar field of value 5 everywhere.
  md.add_initialized_fem_data("field", s.mf, std::vector<double>(n, 5.0));
  // Same brick, but the coefficient now lives on a finite element space and goes through
  // interpolation; a field constant at 5 must give 5 times the Laplacian.
  const size_type ib = add_generic_elliptic_brick(md, s.mim, "u", "field");
  md.assembly(2);
  const std::vector<double> K = dense(md.real_tangent_matrix());
  for (size_t i = 0; i < K.size(); ++i) ASSERT_NEAR(K[i], 5 * L[i], 1e-12);
  md.disable_brick(ib);
  md.add_initialized_fixed_size_data("three", std::vector<double>{1, 2, 3});
  // Three values are neither a scalar nor a 2 x 2 matrix. Adding the brick succeeds; the size is
  // checked at assembly.
  add_generic_elliptic_brick(md, s.mim, "u", "three");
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
  // size_type(-1) stands for the whole mesh. The zero source contributes nothing, so the
  // right-hand side is the directly given vector alone and can be compared exactly.
  const size_type ib = add_source_term_brick(md, s.mim, "u", "zero", size_type(-1), "direct");
  md.assembly(1);
  EXPECT_EQ(md.real_rhs(), std::vector<double>(n, 1.5));
  md.disable_brick(ib);
  // Area 1: the loads of a unit source sum to 1.
  md.add_initialized_fixed_size_data("one", std::vector<double>{1.0});
  add_source_term_brick(md, s.mim, "u", "one");
  md.assembly(1);
  double total = 0;
  for (double v : md.real_rhs()) total += v;
  // The P2 shape functions sum to 1 at every point, so adding up the loads integrates the source
  // itself over the square.
  EXPECT_NEAR(total, 1.0, 1e-13);
  md.disable_brick(1);

  model bad;
  bad.add_fem_variable("u", s.mf);
  bad.add_initialized_fixed_size_data("two", std::vector<double>{1, 2});
  bad.add_initialized_fixed_size_data("one", std::vector<double>{1});
  bad.add_initialized_fixed_size_data("short", std::vector<double>(3, 1.5));
  // Each row adds one badly shaped brick and returns its number. The checks happen at assembly, so
  // the message is caught there and not in the add call.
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
    // A brick left enabled would raise its own error again in the next round and hide the one
    // under test.
    bad.disable_brick(ib2);
  }
  // An unknown variable is refused as soon as the brick is added, unlike the data shapes above.
  EXPECT_EQ(message_of([&] { add_Laplacian_brick(bad, s.mim, "v"); }), "Undefined model variable v");
  // A two-valued normal source on the boundary: the flux of (1, 2)·n over the square is 0.
  bad.add_initialized_fixed_size_data("flux", std::vector<double>{1, 2});
  // The data holds a vector of the mesh dimension, dotted with the outward normal. By sides: right
  // +1, left -1, top +2, bottom -2, so the loads sum to 0.
  add_normal_source_term_brick(bad, s.mim, "u", "flux", 1);
  bad.assembly(1);
  double flux = 0;
  for (double v : bad.real_rhs()) flux += v;
  EXPECT_NEAR(flux, 0.0, 1e-13);
}

namespace {
// The square's mesh with a vector P2 space (Qdim 2) and an affine field on it.
struct elastic_square : square {
  // The base class is constructed first, so its mesh already exists when this space is attached to
  // it.
  mesh_fem mfv{m, 2};
  elastic_square() { mfv.set_classical_element(2); }
  // The gradient has rows (0.2, -0.3) and (0.05, 0.4), so the divergence is 0.2 + 0.4 = 0.6
  // everywhere, a value the incompressibility test relies on.
  std::vector<double> affine() const {
    std::vector<double> u(mfv.nb_dof());
    for (size_type d = 0; d < mfv.nb_dof(); ++d) {
      const auto p = mfv.point_of_dof(d);
      // Each dof of the vector space carries one component, so the component chooses the formula.
      // At the corner (1, 1) the two values are 0 and 0.25.
      u[d] = mfv.component_of_dof(d) == 0 ? 0.1 + 0.2 * p[0] - 0.3 * p[1] : -0.2 + 0.05 * p[0] + 0.4 * p[1];
    }
    return u;
  }
};
} // namespace

// Without a load an affine displacement imposed on the boundary is the solution.
TEST(ModelBricks, ElasticityReproducesAnAffineDisplacement) {
  elastic_square s;
  model md;
  md.add_fem_variable("u", s.mfv);
  md.add_initialized_fixed_size_data("lambda", std::vector<double>{1.5});
  md.add_initialized_fixed_size_data("mu", std::vector<double>{0.7});
  // With constant coefficients an affine field has constant strain and stress, hence zero
  // divergence of stress and no load needed. P2 contains the affine fields, so the discrete
  // solution matches to rounding.
  add_isotropic_linearized_elasticity_brick(md, s.mim, "u", "lambda", "mu");
  md.add_initialized_fem_data("r", s.mfv, s.affine());
  add_Dirichlet_condition_with_multipliers(md, s.mim, "u", 2u, 1, "r");
  solve(md);
  EXPECT_LT(distance(md.real_variable("u"), s.affine()), 1e-10);
  // The pre-constraint gives the right-hand side -K u0.
  model pre;
  pre.add_fem_variable("u", s.mfv);
  pre.add_initialized_fixed_size_data("lambda", std::vector<double>{1.5});
  pre.add_initialized_fixed_size_data("mu", std::vector<double>{0.7});
  pre.add_initialized_fem_data("u0", s.mfv, s.affine());
  add_isotropic_linearized_elasticity_brick(pre, s.mim, "u", "lambda", "mu", size_type(-1), "u0");
  pre.assembly(3);
  std::vector<double> Ku0(s.mfv.nb_dof(), 0.0);
  const model_real_sparse_matrix &K = pre.real_tangent_matrix();
  const std::vector<double> u0 = s.affine();
  // A matrix-vector product by columns: the stored entries of column j are scaled by u0[j] and
  // added to their rows.
  for (size_type j = 0; j < K.ncols(); ++j)
    for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) Ku0[it.index()] += it.value() * u0[j];
  for (size_type i = 0; i < Ku0.size(); ++i) EXPECT_NEAR(pre.real_rhs()[i], -Ku0[i], 1e-12);

  model bad;
  bad.add_fem_variable("u", s.mf); // Qdim 1 on a 2-D mesh
  bad.add_initialized_fixed_size_data("lambda", std::vector<double>{1.0});
  // The coefficients are also of different kinds here, as in the model named mixed below, but the
  // field's dimension is checked first, so that is the message expected.
  bad.add_initialized_fem_data("mu", s.mf, std::vector<double>(s.mf.nb_dof(), 1.0));
  add_isotropic_linearized_elasticity_brick(bad, s.mim, "u", "lambda", "mu");
  EXPECT_EQ(message_of([&] { bad.assembly(3); }),
            "isotropic linearized elasticity brick is only for vector field of the same dimension as the mesh");
  model mixed;
  mixed.add_fem_variable("u", s.mfv);
  mixed.add_initialized_fixed_size_data("lambda", std::vector<double>{1.0});
  // A constant lambda beside a mu on a finite element space is refused: both must have the same
  // description.
  mixed.add_initialized_fem_data("mu", s.mf, std::vector<double>(s.mf.nb_dof(), 1.0));
  add_isotropic_linearized_elasticity_brick(mixed, s.mim, "u", "lambda", "mu");
  EXPECT_EQ(message_of([&] { mixed.assembly(3); }),
            "The two coefficients should be described on the same finite element method.");
  model complex_model(true);
  complex_model.add_fem_variable("u", s.mfv);
  // Just the sizes are given: assembly stops on the complex model, so the values play no part.
  complex_model.add_fixed_size_data("lambda", 1);
  complex_model.add_fixed_size_data("mu", 1);
  add_isotropic_linearized_elasticity_brick(complex_model, s.mim, "u", "lambda", "mu");
  EXPECT_EQ(message_of([&] { complex_model.assembly(3); }), "This model is a complex one");
}

TEST(ModelBricks, IncompressibilityAndMassTerms) {
  elastic_square s;
  mesh_fem p1(s.m);
  p1.set_classical_element(1);
  model md;
  md.add_fem_variable("u", s.mfv);
  md.add_fem_variable("p", p1);
  md.add_initialized_fixed_size_data("eps", std::vector<double>{0.5});
  // The brick makes two terms: number 0 couples p (rows) with u (columns), number 1 is the block
  // on p alone brought in by the optional coefficient.
  const size_type ib = add_linear_incompressibility(md, s.mim, "u", "p", size_type(-1), "eps");
  md.assembly(3);
  // -∫ q div u with div u = 0.2 + 0.4 for the affine field: -0.6 ∫ q.
  const model_real_sparse_matrix &B = md.linear_real_matrix_term(ib, 0);
  std::vector<double> Bu(p1.nb_dof(), 0.0), ones_p(p1.nb_dof(), 0.0);
  const std::vector<double> u = s.affine();
  for (size_type j = 0; j < B.ncols(); ++j)
    for (auto it = B.col(j).begin(); it != B.col(j).end(); ++it) Bu[it.index()] += it.value() * u[j];
  // Entry i receives the integral of the i-th P1 shape function, the exact value of the integral
  // of q needed in the comparison.
  asm_source_term_const(ones_p, s.mim, p1, std::vector<double>{1.0});
  for (size_type i = 0; i < Bu.size(); ++i) EXPECT_NEAR(Bu[i], -0.6 * ones_p[i], 1e-13);
  model_real_sparse_matrix Mp(p1.nb_dof(), p1.nb_dof());
  asm_mass_matrix(Mp, s.mim, p1);
  const std::vector<double> E = dense(md.linear_real_matrix_term(ib, 1)), Mpd = dense(Mp);
  // The block on p is minus the coefficient times the mass of the pressure space, here -0.5 times.
  for (size_t i = 0; i < E.size(); ++i) EXPECT_NEAR(E[i], -0.5 * Mpd[i], 1e-14);

  // Mass: constant density 2; u = 1 gives the pseudo potential area / 2 without density.
  model mm;
  mm.add_fem_variable("u", s.mf);
  mm.add_initialized_fixed_size_data("two", std::vector<double>{2.0});
  mm.add_initialized_fixed_size_data("pair", std::vector<double>{1, 2});
  const size_type plain = add_mass_brick(mm, s.mim, "u");
  mm.set_real_variable("u").assign(s.mf.nb_dof(), 1.0);
  // The added bit 16 requests the pseudo potential, which for a mass term is half of uᵀ M u. With
  // u = 1 this is half the area, 0.5.
  mm.assembly(3 | 16);
  EXPECT_NEAR(mm.pseudo_potential(), 0.5, 1e-13);
  const std::vector<double> M1 = dense(mm.real_tangent_matrix());
  mm.disable_brick(plain);
  add_mass_brick(mm, s.mim, "u", "two");
  mm.assembly(2);
  const std::vector<double> M2 = dense(mm.real_tangent_matrix());
  for (size_t i = 0; i < M1.size(); ++i) ASSERT_NEAR(M2[i], 2 * M1[i], 1e-14);
  // Number 1 is the brick with density 2; the plain one is already disabled, so the next assembly
  // sees the badly shaped density alone.
  mm.disable_brick(1);
  add_mass_brick(mm, s.mim, "u", "pair");
  EXPECT_EQ(message_of([&] { mm.assembly(2); }), "Bad format of mass brick coefficient");
}

TEST(ModelBricks, TimeDerivativeTerms) {
  square s;
  model md;
  // Two iterates are kept: number 0 is the unknown and number 1 the previous step, which the time
  // derivative brick reads.
  md.add_fem_variable("u", s.mf, 2);
  md.add_fixed_size_data("v", s.mf.nb_dof(), 2);
  md.add_initialized_fixed_size_data("dt", std::vector<double>{0.1});
  md.add_initialized_fixed_size_data("alpha", std::vector<double>{1.0});
  const size_type n = s.mf.nb_dof();
  model_real_sparse_matrix M(n, n);
  asm_mass_matrix(M, s.mim, s.mf);
  const std::vector<double> Md = dense(M);
  const size_type d1 = add_basic_d_on_dt_brick(md, s.mim, "u", "dt");
  // The previous step is set to 1 everywhere, so the right-hand side M u / dt becomes the row sums
  // of M times 1 / 0.1 = 10.
  md.set_real_variable("u", 1).assign(n, 1.0);
  md.assembly(3);
  std::vector<double> K = dense(md.real_tangent_matrix());
  for (size_t i = 0; i < K.size(); ++i) ASSERT_NEAR(K[i], 10 * Md[i], 1e-12);
  std::vector<double> M1(n, 0.0);
  // Row sums of the mass matrix, stored by columns, i.e. the product of M with a vector of ones.
  for (size_type j = 0; j < n; ++j)
    for (size_type i = 0; i < n; ++i) M1[i] += Md[i + size_t(n) * j];
  for (size_type i = 0; i < n; ++i) ASSERT_NEAR(md.real_rhs()[i], 10 * M1[i], 1e-12);
  md.disable_brick(d1);

  // With alpha = 1 the matrix factor is 1 / dt², so dt = 0.1 gives 100 and the later dt = 0.2
  // gives 1 / 0.04 = 25.
  add_basic_d2_on_dt2_brick(md, s.mim, "u", "v", "dt", "alpha");
  md.assembly(3);
  K = dense(md.real_tangent_matrix());
  for (size_t i = 0; i < K.size(); ++i) ASSERT_NEAR(K[i], 100 * Md[i], 1e-10);
  md.set_real_variable("dt")[0] = 0.2; // rescaled, not reassembled
  md.assembly(3);
  K = dense(md.real_tangent_matrix());
  for (size_t i = 0; i < K.size(); ++i) ASSERT_NEAR(K[i], 25 * Md[i], 1e-10);
  md.add_initialized_fixed_size_data("pair", std::vector<double>{1, 2});
  add_basic_d2_on_dt2_brick(md, s.mim, "u", "v", "dt", "pair");
  EXPECT_EQ(message_of([&] { md.assembly(3); }), "Bad format for parameter alpha");
  // The brick with the two-valued alpha must be off before the next error can be reached; number 1
  // stays enabled because its data are valid.
  md.disable_brick(2);
  // This variable keeps a single iterate, so the previous step the brick asks for, number 1, does
  // not exist.
  md.add_fem_variable("w", s.mf, 1);
  add_basic_d_on_dt_brick(md, s.mim, "w", "dt");
  EXPECT_EQ(message_of([&] { md.assembly(3); }), "Unvalid iteration number 1 for w");
}

TEST(ModelBricks, BasicNonlinearTermAndErrors) {
  square s;
  model md;
  md.add_fem_variable("u", s.mf);
  const size_type n = s.mf.nb_dof();
  // The two strings are f(u) and its derivative. The matrix is the mass weighted by the derivative
  // and the right-hand side is minus f tested against the shape functions.
  add_basic_nonlinear_brick(md, s.mim, "u", "u*u", "2*u");
  // Set before assembly because both outputs depend on the current state: at u = 1 the derivative
  // is 2, which gives twice the mass matrix.
  md.set_real_variable("u").assign(n, 1.0);
  md.assembly(3);
  model_real_sparse_matrix M(n, n);
  asm_mass_matrix(M, s.mim, s.mf);
  const std::vector<double> K = dense(md.real_tangent_matrix()), Md = dense(M);
  for (size_t i = 0; i < K.size(); ++i) ASSERT_NEAR(K[i], 2 * Md[i], 1e-13);
  double total = 0;
  for (double v : md.real_rhs()) total += v;
  EXPECT_NEAR(total, -1.0, 1e-13); // minus the integral of u² over the unit square

  const struct {
    const char *what;
    const char *f, *df;
    std::vector<double> param;
    const char *message;
    // The assembly bits for the row: 2 evaluates the derivative and 1 evaluates f, so a faulty
    // expression is reached by requesting the part that uses it.
    unsigned version;
  } rows[] = {
      {"parameter of two values", "u", "1", {1, 2}, "the parameter in basic nonlinear brick has to be scalar", 3},
      {"unknown name in f'", "u", "1+v", {}, "error in the expressions", 2},
      {"syntax error in f", "u*(", "1", {}, "error in the expressions", 1},
  };
  // A fresh model per row, so neither the bricks nor the data named p carry over.
  for (const auto &r : rows) {
    model bad;
    bad.add_fem_variable("u", s.mf);
    std::string data;
    if (!r.param.empty()) {
      bad.add_initialized_fixed_size_data("p", r.param);
      data = "p";
    }
    add_basic_nonlinear_brick(bad, s.mim, "u", r.f, r.df, size_type(-1), data);
    // The parser's details go to stderr while the exception has a short general text. Capturing
    // keeps the test log quiet and lets the details be checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(message_of([&] { bad.assembly(r.version); }), r.message) << r.what;
    const std::string err = testing::internal::GetCapturedStderr();
    if (std::string(r.message) == "error in the expressions") {
      EXPECT_NE(err.find("Message  : "), std::string::npos) << err;
    }
  }
  elastic_square v;
  model vec_model;
  vec_model.add_fem_variable("u", v.mfv);
  add_basic_nonlinear_brick(vec_model, v.mim, "u", "u", "1");
  EXPECT_EQ(message_of([&] { vec_model.assembly(3); }), "basic nonlinear brick is only for scalar field, sorry");
}

// -Δu + u³ = f, f made for u = x² + y²: Newton converges in a few quadratic steps.
TEST(ModelBricks, NonlinearPoissonByNewton) {
  square s;
  // The problem assembled here is -Δu + 2 u³ = -4 with u = 0 on the boundary. The checks are on
  // Newton's convergence; the solution is not compared with known values.
  model md;
  md.add_fem_variable("u", s.mf);
  add_Laplacian_brick(md, s.mim, "u");
  md.add_initialized_fixed_size_data("k", std::vector<double>{2.0});
  // The expressions use the parameter under its data name k. The second must be the exact
  // derivative of the first, k u³ giving 3 k u², or Newton loses its quadratic convergence and the
  // bound of 6 iterations.
  add_basic_nonlinear_brick(md, s.mim, "u", "k*u*u*u", "3*k*u*u", size_type(-1), "k");
  md.add_initialized_fixed_size_data("f", std::vector<double>{-4.0});
  add_source_term_brick(md, s.mim, "u", "f");
  md.add_initialized_fixed_size_data("zero", std::vector<double>{0.0});
  add_Dirichlet_condition_with_multipliers(md, s.mim, "u", 2u, 1, "zero");
  // One nonlinear brick among linear ones makes the whole model nonlinear.
  EXPECT_FALSE(md.is_linear());
  // The second argument turns on the printing of the steps; the output is captured because the
  // step length is looked for in it below.
  lavo::iteration_controller iter(1e-11, 1);
  lavo::default_newton_line_search ls;
  testing::internal::CaptureStdout();
  standard_solve(md, iter, rselect_linear_solver(md, "auto"), ls);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_LE(iter.get_iteration(), 6u) << out;
  EXPECT_LE(iter.get_res(), 1e-11);
  // A step length of 1 means that a full Newton step was accepted without being shortened by the
  // line search.
  EXPECT_NE(out.find("alpha = 1 "), std::string::npos) << out;
  // The converged state solves the discrete system: its residual is the last one printed.
  md.assembly(1);
  double r = 0;
  for (double v : md.real_rhs()) r += v * v;
  EXPECT_LE(std::sqrt(r), 1e-11);
}

// A shear u = (g y, 0): von Mises √3 mu |g|, Tresca 2 mu |g| everywhere.
TEST(ModelBricks, LinearizedStresses) {
  elastic_square s;
  const double g = 0.3, mu = 0.7;
  model md;
  md.add_fem_variable("u", s.mfv);
  md.add_initialized_fixed_size_data("lambda", std::vector<double>{1.5});
  md.add_initialized_fixed_size_data("mu", std::vector<double>{mu});
  md.add_initialized_fem_data("mu_field", s.mf, std::vector<double>(s.mf.nb_dof(), mu));
  std::vector<double> &u = md.set_real_variable("u");
  // The strain of this shear has no trace, so lambda drops out and the one stress component is mu
  // g = 0.7 * 0.3 = 0.21. That gives about 0.364 for von Mises and 0.42 for Tresca.
  for (size_type d = 0; d < s.mfv.nb_dof(); ++d) u[d] = s.mfv.component_of_dof(d) == 0 ? g * s.mfv.point_of_dof(d)[1] : 0;
  mesh_fem p1(s.m);
  // The stress of an affine displacement is constant, so a P1 target space holds it without
  // interpolation error.
  p1.set_classical_element(1);
  for (bool tresca : {false, true}) {
    std::vector<double> VM(p1.nb_dof());
    compute_isotropic_linearized_Von_Mises_or_Tresca(md, "u", "lambda", "mu", p1, VM, tresca);
    for (double v : VM) ASSERT_NEAR(v, (tresca ? 2.0 : std::sqrt(3.0)) * mu * g, 1e-12) << tresca;
  }
  std::vector<double> VM(p1.nb_dof());
  // The texts are compared byte by byte: the accented letter is the single byte 0xE9, and saving
  // it as two-byte UTF-8 on either side would break the match.
  EXPECT_EQ(message_of([&] { compute_isotropic_linearized_Von_Mises_or_Tresca(md, "u", "lambda", "mu_field", p1, VM, false); }),
            "The two Lam\xe9 coefficients should be described on the same finite element method.");
  // The result is one number per point, so a target space with two components is refused.
  EXPECT_EQ(message_of([&] { compute_isotropic_linearized_Von_Mises_or_Tresca(md, "u", "lambda", "mu", s.mfv, VM, false); }),
            "Target dimension of mf_vm should be 1");
}

// k² M - L on a scalar u, real and complex; Q times the boundary mass for Fourier-Robin.
TEST(ModelBricks, HelmholtzAndFourierRobin) {
  square s;
  const size_type n = s.mf.nb_dof();
  model_real_sparse_matrix M(n, n), L(n, n), B(n, n);
  asm_mass_matrix(M, s.mim, s.mf);
  asm_laplacian_unit(L, s.mim, s.mf);
  asm_mass_matrix(B, s.mim, s.mf, s.m.region(1));
  const std::vector<double> Md = dense(M), Ld = dense(L), Bd = dense(B);
  // k = 0 leaves minus the stiffness alone, and k = 2 adds the mass with factor 4, which separates
  // k² from k.
  for (double k : {0.0, 2.0}) {
    model md;
    md.add_fem_variable("u", s.mf);
    md.add_initialized_fixed_size_data("k", std::vector<double>{k});
    add_Helmholtz_brick(md, s.mim, "u", "k");
    md.assembly(2);
    const std::vector<double> K = dense(md.real_tangent_matrix());
    for (size_t i = 0; i < K.size(); ++i) ASSERT_NEAR(K[i], k * k * Md[i] - Ld[i], 1e-12) << k;
  }
  model cm(true);
  cm.add_fem_variable("u", s.mf);
  // With k = i the square is -1 and the matrix is -M - L. Using the squared modulus, +1, would
  // give M - L instead, so this value tells them apart.
  cm.add_initialized_fixed_size_data("k", std::vector<complex_type>{{0.0, 1.0}});
  add_Helmholtz_brick(cm, s.mim, "u", "k");
  cm.assembly(2);
  const std::vector<complex_type> C = dense(cm.complex_tangent_matrix());
  for (size_t i = 0; i < C.size(); ++i) {
    ASSERT_NEAR(C[i].real(), -Md[i] - Ld[i], 1e-12);
    ASSERT_NEAR(C[i].imag(), 0.0, 1e-12);
  }
  model fr;
  fr.add_fem_variable("u", s.mf);
  fr.add_initialized_fixed_size_data("q", std::vector<double>{3.0});
  fr.add_initialized_fixed_size_data("pair", std::vector<double>{1.0, 2.0});
  const size_type ib = add_Fourier_Robin_brick(fr, s.mim, "u", "q", 1);
  fr.assembly(2);
  const std::vector<double> F = dense(fr.real_tangent_matrix());
  // Region 1 limits the brick to the boundary, so the reference is the boundary mass B and not M.
  for (size_t i = 0; i < F.size(); ++i) ASSERT_NEAR(F[i], 3 * Bd[i], 1e-13);
  fr.disable_brick(ib);
  add_Helmholtz_brick(fr, s.mim, "u", "pair");
  EXPECT_EQ(message_of([&] { fr.assembly(2); }), "Bad format Helmholtz brick coefficient");
  elastic_square v;
  model vm;
  vm.add_fem_variable("u", v.mfv);
  vm.add_initialized_fixed_size_data("pair", std::vector<double>{1.0, 2.0});
  // For a field of two components the coefficient is a scalar or a 2 x 2 matrix; two values fit
  // neither.
  add_Fourier_Robin_brick(vm, v.mim, "u", "pair", 1);
  EXPECT_EQ(message_of([&] { vm.assembly(2); }), "Bad format Fourier-Robin brick coefficient");
  vm.disable_brick(0);
  // The two-valued coefficient is wrong for this brick as well, but the scalar field check comes
  // first and gives the message.
  add_Helmholtz_brick(vm, v.mim, "u", "pair");
  EXPECT_EQ(message_of([&] { vm.assembly(2); }), "Helmholtz brick is only for scalar field, sorry.");
}

TEST(ModelBricks, PrivateDataBricks) {
  model md;
  md.add_fixed_size_variable("u", 2);
  const size_type pen = add_constraint_with_penalization(md, "u", -10.0);
  // The name penalization_on_u is already taken by the first brick, so the second one's
  // coefficient gets the suffix _2.
  EXPECT_EQ(add_constraint_with_penalization(md, "u", 1.0), 1u);
  EXPECT_TRUE(md.variables().count("penalization_on_u_2"));
  // Its constraint matrix was not filled, so it is switched off and the first brick is seen alone.
  md.disable_brick(1);
  // The call returns a reference to the matrix held by the brick, which is sized and filled in
  // place: one constraint on two unknowns, u0 + 2 u1 = 3.
  model_real_sparse_matrix &B = set_private_data_brick_real_matrix(md, pen);
  B = model_real_sparse_matrix(1, 2);
  B.col(0).write_element(0, 1.0);
  B.col(1).write_element(0, 2.0);
  set_private_data_brick_real_rhs(md, pen) = {3.0};
  md.assembly(3);
  // 10 Bᵀ B and 10 Bᵀ L.
  EXPECT_EQ(dense(md.real_tangent_matrix()), (std::vector<double>{10, 20, 20, 40}));
  EXPECT_EQ(md.real_rhs(), (std::vector<double>{30, 60}));
  const size_type rhs = add_explicit_rhs(md, "u");
  EXPECT_EQ(message_of([&] { md.assembly(3); }), "dimensions mismatch"); // L never filled
  set_private_data_brick_real_rhs(md, rhs) = {1.0, 1.0};
  md.assembly(1);
  // The explicit vector is added to the constraint's part: 30 + 1 and 60 + 1.
  EXPECT_EQ(md.real_rhs(), (std::vector<double>{31, 61}));
  square s;
  md.add_fem_variable("v", s.mf);
  const size_type lap = add_Laplacian_brick(md, s.mim, "v");
  // The brick exists but holds no private matrix, so its type is refused; number 9 is refused for
  // not existing.
  EXPECT_EQ(message_of([&] { set_private_data_brick_real_matrix(md, lap); }), "Wrong type of brick");
  EXPECT_EQ(message_of([&] { set_private_data_brick_real_matrix(md, 9); }), "Inexistent brick");

  model cm(true);
  cm.add_fixed_size_variable("u", 1);
  const size_type cb = add_constraint_with_penalization(cm, "u", 1.0);
  // The add call was given a real coefficient, so the complex one is written straight into the
  // data the brick created.
  cm.set_complex_variable("penalization_on_u")[0] = complex_type(3, 4);
  model_complex_sparse_matrix &cB = set_private_data_brick_complex_matrix(cm, cb);
  cB = model_complex_sparse_matrix(1, 1);
  cB.col(0).write_element(0, complex_type(1, 0));
  set_private_data_brick_complex_rhs(cm, cb) = {complex_type(2, 0)};
  cm.assembly(3);
  // The modulus 5 times the private right-hand side 2 gives 10; multiplying by 3 + 4i itself would
  // give 6 + 8i.
  EXPECT_EQ(cm.complex_rhs()[0], complex_type(10, 0)); // k = |3 + 4i| = 5
}
