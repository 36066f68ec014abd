// Values prescribed at points: a Laplace problem held only by its point values (the values
// reproduced to rounding, real and complex, by multipliers; nearly by penalization), a vector
// field held along unit vectors, the penalized matrix against the constraint rows, the
// rebuild when the points or the unit vectors change, and the messages.
#include "model/velmor_model_pointwise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <type_traits>

#include "bgeot_test_util.h"
#include "core/core_error.h"
#include "interpolation/velmor_interpolation.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "integration/velmor_integration.h"
#include "model/velmor_model_bricks.h"
#include "model/velmor_model_solvers.h"
#include "interpolation/velmor_point_locator.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

// The unit square in 4 x 4 cells with a P2 space of the given Qdim.
struct square {
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  explicit square(dim_type q = 1) {
    space_test::unit_mesh(m, {4, 4});
    mf.set_qdim(q);
    mf.set_classical_element(2);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(6)"));
  }
  // The field's components at the points (x0, y0, x1, y1, ...), located independently of
  // the brick.
  template <typename T> std::vector<T> at(const std::vector<T> &u, const std::vector<double> &pts) const {
    mesh_point_locator loc(m, 1e-12);
    for (size_type i = 0; i < pts.size() / 2; ++i) loc.add_point_with_id(base_node(pts[2 * i], pts[2 * i + 1]), i);
    std::vector<T> v(pts.size() / 2 * mf.get_qdim());
    interpolate_at_located_points(mf, loc, u, v, 0);
    return v;
  }
};

template <typename T> std::vector<T> as(const std::vector<double> &v) { return std::vector<T>(v.begin(), v.end()); }

template <typename T> const std::vector<T> &value_of(const model &md, const std::string &name);
template <> const std::vector<double> &value_of<double>(const model &md, const std::string &name) {
  return md.real_variable(name);
}
template <> const std::vector<complex_type> &value_of<complex_type>(const model &md, const std::string &name) {
  return md.complex_variable(name);
}

void solve(model &md) {
  lavo::iteration_controller iter(1e-12);
  lavo::default_newton_line_search ls;
  if (md.is_complex())
    standard_solve(md, iter, cselect_linear_solver(md, "superlu"), ls);
  else
    standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
}

const std::vector<double> three_points{0.3, 0.6, 0.8, 0.15, 0.55, 0.9};
const std::vector<double> three_values{1.0, -2.0, 0.5};

// A Laplace problem with natural conditions everywhere is held only by its point values:
// the solution takes them exactly with multipliers and to the penalization's accuracy.
template <typename T> void laplace_held_at_points(bool penalized, double tol) {
  square s;
  model md(std::is_same<T, complex_type>::value);
  md.add_fem_variable("u", s.mf);
  add_Laplacian_brick(md, s.mim, "u");
  md.add_initialized_fixed_size_data("pts", as<T>(three_points));
  md.add_initialized_fixed_size_data("r", as<T>(three_values));
  if (penalized) {
    EXPECT_EQ(add_pointwise_constraints_with_penalization(md, "u", 1e10, "pts", "", "r"), 1u);
    EXPECT_EQ(md.brick_pointer(1)->brick_name(), "Pointwise cosntraints with penalization brick");
  } else {
    EXPECT_EQ(add_pointwise_constraints_with_multipliers(md, "u", "pts", "", "r"), 1u);
    EXPECT_EQ(md.variable_description("mult_on_u").size(), 3u); // one value per point
    EXPECT_EQ(md.brick_pointer(1)->brick_name(), "Pointwise cosntraints with multipliers brick");
  }
  solve(md);
  const std::vector<T> v = s.at(value_of<T>(md, "u"), three_points);
  for (size_type i = 0; i < 3; ++i) EXPECT_NEAR(std::abs(v[i] - T(three_values[i])), 0.0, tol) << i;
}

} // namespace

TEST(ModelPointwise, LaplaceHeldAtThreePoints) {
  laplace_held_at_points<double>(false, 1e-10);
  laplace_held_at_points<complex_type>(false, 1e-10);
  laplace_held_at_points<double>(true, 1e-6);
}

// Without values the points are held at 0, and a given multiplier serves as well; a points
// datum of 7 values on a plane mesh counts 3 points.
TEST(ModelPointwise, GivenMultiplierAndZeroValues) {
  square s;
  model md;
  md.add_fem_variable("u", s.mf);
  add_Laplacian_brick(md, s.mim, "u");
  md.add_initialized_fixed_size_data("f", std::vector<double>{1.0});
  add_source_term_brick(md, s.mim, "u", "f");
  std::vector<double> pts = three_points;
  pts.push_back(0.5);
  md.add_initialized_fixed_size_data("pts", pts);
  md.add_fixed_size_variable("lambda", 3);
  EXPECT_EQ(add_pointwise_constraints_with_given_multipliers(md, "u", "lambda", "pts"), 2u);
  solve(md);
  const std::vector<double> v = s.at(md.real_variable("u"), three_points);
  for (double x : v) EXPECT_NEAR(x, 0.0, 1e-10);
  // The multipliers balance the source: their sum is minus the integral of f.
  const std::vector<double> &l = md.real_variable("lambda");
  EXPECT_NEAR(std::abs(l[0] + l[1] + l[2]), 1.0, 1e-9);
}

// A vector field of Qdim 2 under the vector Laplacian: (1, 0) at A fixes the first
// component, (0, 1) at B the second, a consistent oblique vector at C adds nothing; the
// field is the constant (2, -1). Then the points move and the first two vectors are
// exchanged: an assembly that sees only data changes must build B again, and the field
// becomes (-1, 2).
TEST(ModelPointwise, VectorFieldAlongUnitVectorsFollowsItsData) {
  square s(2);
  for (bool penalized : {false, true}) {
    model md;
    md.add_fem_variable("u", s.mf);
    add_Laplacian_brick(md, s.mim, "u");
    md.add_initialized_fixed_size_data("pts", three_points);
    md.add_initialized_fixed_size_data("d", std::vector<double>{1, 0, 0, 1, 0.6, 0.8});
    md.add_initialized_fixed_size_data("r", std::vector<double>{2.0, -1.0, 0.4});
    if (penalized)
      add_pointwise_constraints_with_penalization(md, "u", 1e10, "pts", "d", "r");
    else
      add_pointwise_constraints_with_multipliers(md, "u", "pts", "d", "r");
    const double tol = penalized ? 1e-6 : 1e-10;
    solve(md);
    const std::vector<double> &u = md.real_variable("u");
    for (size_type i = 0; i < u.size(); ++i) EXPECT_NEAR(u[i], i % 2 ? -1.0 : 2.0, tol) << penalized << " " << i;
    md.set_real_variable("d") = {0, 1, 1, 0, 0.8, 0.6};
    md.set_real_variable("pts") = {0.1, 0.2, 0.7, 0.7, 0.4, 0.35};
    solve(md);
    for (size_type i = 0; i < u.size(); ++i) EXPECT_NEAR(u[i], i % 2 ? 2.0 : -1.0, tol) << penalized << " " << i;
  }
}

// The rows of B are the base functions at the points (they reproduce a quadratic there),
// and the penalized term is |K| BᵀB with Bᵀ r as its right-hand side times |K|.
TEST(ModelPointwise, PenalizedTermIsScaledNormalProduct) {
  square s;
  model md;
  md.add_fem_variable("u", s.mf);
  md.add_initialized_fixed_size_data("pts", three_points);
  md.add_initialized_fixed_size_data("r", three_values);
  const size_type im = add_pointwise_constraints_with_multipliers(md, "u", "pts", "", "r");
  const size_type ip = add_pointwise_constraints_with_penalization(md, "u", -4.0, "pts", "", "r");
  EXPECT_EQ(md.variable_description("penalization_on_u").size(), 1u);
  md.assembly(assembly_matrix | assembly_rhs);
  const model_real_sparse_matrix &B = md.linear_real_matrix_term(im, 0);
  const model_real_sparse_matrix &K = md.linear_real_matrix_term(ip, 0);
  const size_type nd = s.mf.nb_dof();
  ASSERT_EQ(B.nrows(), 3u);
  ASSERT_EQ(B.ncols(), nd);
  std::vector<double> q(nd);
  for (size_type d = 0; d < nd; ++d) q[d] = s.mf.point_of_dof(d)[0] * s.mf.point_of_dof(d)[0] + s.mf.point_of_dof(d)[1];
  for (size_type i = 0; i < 3; ++i) {
    double Bq = 0;
    for (size_type d = 0; d < nd; ++d) Bq += B(i, d) * q[d];
    const double x = three_points[2 * i], y = three_points[2 * i + 1];
    EXPECT_NEAR(Bq, x * x + y, 1e-12) << i;
  }
  for (size_type a = 0; a < nd; ++a)
    for (size_type b = 0; b < nd; ++b) {
      double btb = 0;
      for (size_type i = 0; i < 3; ++i) btb += B(i, a) * B(i, b);
      EXPECT_NEAR(K(a, b), 4.0 * btb, 1e-12);
    }
  // The right-hand sides: r for the multiplier, 4 Bᵀ r for u.
  const model_real_plain_vector &rhs = md.real_rhs();
  const auto mi = md.interval_of_variable("mult_on_u");
  const auto ui = md.interval_of_variable("u");
  for (size_type i = 0; i < 3; ++i) EXPECT_NEAR(rhs[mi.first + i], three_values[i], 1e-14);
  for (size_type d = 0; d < nd; ++d) {
    double btr = 0;
    for (size_type i = 0; i < 3; ++i) btr += B(i, d) * three_values[i];
    EXPECT_NEAR(rhs[ui.first + d], 4.0 * btr, 1e-12);
  }
}

TEST(ModelPointwise, Messages) {
  square s, v(2);
  model md;
  md.add_fem_variable("u", s.mf);
  md.add_fem_variable("w", v.mf);
  md.add_initialized_fixed_size_data("pts", three_points);
  md.add_initialized_fixed_size_data("outside", std::vector<double>{0.5, 0.5, 1.5, 0.5, 0.2, 0.2, 0.5, -1});
  md.add_initialized_fixed_size_data("two", std::vector<double>{1.0, 2.0});
  md.add_initialized_fixed_size_data("six", std::vector<double>{1, 0, 1, 0, 1, 0});
  const struct {
    std::function<size_type()> add;
    const char *message;
  } cases[] = {
      {[&] { return add_pointwise_constraints_with_multipliers(md, "u", "outside"); },
       "Pointwize constraints : some of the points are outside the mesh: [1 3]"},
      {[&] { return add_pointwise_constraints_with_multipliers(md, "u", "pts", "", "two"); },
       "Wrong size for vector of rhs"},
      {[&] { return add_pointwise_constraints_with_multipliers(md, "w", "pts", "two"); },
       "Wrong size for vector of unit vectors"},
      {[&] { return add_pointwise_constraints_with_penalization(md, "w", 1.0, "pts", "six", "two"); },
       "Wrong size for vector of rhs"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(message_of([&] {
                c.add();
                md.assembly(assembly_matrix | assembly_rhs);
              }),
              c.message);
    // Leave only the default bricks for the next case.
    for (size_type ib = 0; ib < md.nb_bricks(); ++ib) md.disable_brick(ib);
  }
  // Unknown names are refused before a multiplier or a coefficient is added.
  const size_type before = size_type(md.variables().size());
  EXPECT_EQ(message_of([&] { add_pointwise_constraints_with_multipliers(md, "u", "nopoints"); }),
            "Undefined variable nopoints");
  EXPECT_EQ(message_of([&] { add_pointwise_constraints_with_penalization(md, "u", 1.0, "pts", "", "nor"); }),
            "Undefined variable nor");
  EXPECT_EQ(md.variables().size(), before);
}
