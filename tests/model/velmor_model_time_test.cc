// Time integration of a model: the theta and midpoint dispatchers on du/dt = -a u (one dof,
// so that a step multiplies u by the scheme's amplification factor), the nonlinear brick
// under the theta method, and the velocity updates.
#include <gtest/gtest.h>

#include <cmath>

#include "bgeot_test_util.h"
#include "model/velmor_model_solvers.h"
#include "model/velmor_models.h"
#include "velmor_model_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using model_test::cubic_brick;
using model_test::dense;
using model_test::fixed_brick;

namespace {

// (u - u¹) / dt: matrix 1/dt, right-hand side u¹ / dt, recomputed at every assembly.
struct time_derivative_brick : public virtual_brick {
  time_derivative_brick() { set_flags("d/dt", true, true, true, true, false, true); }
  // Data 0 must be the time step and variable 0 the unknown with at least two copies: copy 1 holds
  // the value at the previous step, which the right-hand side is built from. With dt = 0.1 the
  // matrix entry is 10 and the vector entry 10 u¹.
  void asm_real_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &, real_matlist &matl, real_veclist &vecl, real_veclist &, size_type,
                              unsigned) const override {
    const double dt = md.real_variable(dl[0])[0];
    const std::vector<double> &u1 = md.real_variable(vl[0], 1);
    // write_element below touches the diagonal only, so the columns are emptied first to keep
    // entries of an earlier assembly out.
    matl[0].clear_columns();
    for (size_type i = 0; i < u1.size(); ++i) {
      matl[0].col(i).write_element(i, 1.0 / dt);
      vecl[0][i] = u1[i] / dt;
    }
  }
};

// The order of the two bricks matters: brick 0 is the decay term a u, which the tests give to a
// dispatcher through bit 0, and brick 1 is the time derivative, which stays undispatched because
// it already spans both time levels.
struct decay_model {
  model md;
  const double a = 2.0, dt = 0.1;
  decay_model() {
    md.add_fixed_size_variable("u", 1, 2);
    md.add_initialized_fixed_size_data("dt", std::vector<double>{dt});
    md.add_initialized_fixed_size_data("theta", std::vector<double>{0.5});
    boost::intrusive_ptr<fixed_brick> k(new fixed_brick);
    k->mats = {{a}};
    k->vecs = {{0.0}};
    md.add_brick(k, {"u"}, {}, {term_description("u", "u", true)}, {}, size_type(-1));
    md.add_brick(new time_derivative_brick, {"u"}, {"dt"}, {term_description("u", "u", true)}, {}, size_type(-1));
    // The initial value goes into copy 0; run() copies it to copy 1 before the first solve.
    md.set_real_variable("u", 0)[0] = 1.0;
  }
  // Runs steps and returns u after each.
  std::vector<double> run(int steps) {
    // A dispatcher has to be attached before this call, since first_iter is where the model
    // prepares what its dispatchers need. Each step then goes through saving the old value,
    // solving, recording and next_iter, in that order.
    std::vector<double> u;
    md.first_iter();
    for (int s = 0; s < steps; ++s) {
      // The time derivative reads copy 1, so it must hold the old value before the solve
      // overwrites copy 0.
      md.set_real_variable("u", 1) = md.real_variable("u", 0);
      // The controller and the line search are built anew for each step, so no state passes from
      // one solve to the next.
      lavo::iteration_controller iter(1e-12);
      lavo::default_newton_line_search ls;
      standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
      u.push_back(md.real_variable("u")[0]);
      md.next_iter();
    }
    return u;
  }
};

} // namespace

TEST(ModelTimeDispatchers, AmplificationFactors) {
  for (double theta : {1.0, 0.5, 0.25}) {
    decay_model dm;
    // The constructor stores 0.5; the value under test replaces it before any step is run.
    dm.md.set_real_variable("theta")[0] = theta;
    dal::bit_vector b;
    b.add(0);
    add_theta_method_dispatcher(dm.md, b, "theta");
    const std::vector<double> u = dm.run(3);
    // From (u - u¹) / dt + a (θ u + (1 - θ) u¹) = 0. With a dt = 0.2 this gives 1 / 1.2 for θ = 1,
    // 0.9 / 1.1 for θ = 0.5 and 0.85 / 1.05 for θ = 0.25.
    const double g = (1 - (1 - theta) * dm.a * dm.dt) / (1 + theta * dm.a * dm.dt);
    for (int s = 0; s < 3; ++s) EXPECT_NEAR(u[s], std::pow(g, s + 1), 1e-12) << theta << " step " << s;
    EXPECT_EQ(dm.md.brick_record(0).matrix_coeff, theta);
    // List 0 belongs to the current values and list 1 to the previous ones, hence the weights θ
    // and 1 - θ.
    EXPECT_EQ(dm.md.brick_record(0).rhs_coeffs, (std::vector<double>{theta, 1 - theta}));
  }
  decay_model dm;
  dal::bit_vector b;
  b.add(0);
  add_midpoint_dispatcher(dm.md, b);
  const std::vector<double> u = dm.run(2);
  // The midpoint rule applies a to (u + u¹) / 2, which for a linear term is the theta method at
  // 0.5: g = 0.9 / 1.1.
  const double g = (1 - dm.a * dm.dt / 2) / (1 + dm.a * dm.dt / 2);
  EXPECT_NEAR(u[1], g * g, 1e-12);
  // A linear brick gets temporaries for its data only (it has none here), none for u.
  EXPECT_EQ(dm.md.variable_description("u").temporary_count, 0u);
}

TEST(ModelTimeDispatchers, ThetaListsAfterNextIter) {
  model md;
  md.add_fixed_size_variable("u", 2, 2);
  // With θ = 1 the old list has weight 0, yet it is still computed, and it is stored without its
  // weight.
  md.add_initialized_fixed_size_data("theta", std::vector<double>{1.0});
  boost::intrusive_ptr<fixed_brick> k(new fixed_brick);
  k->mats = {{2, 1, 1, 3}};
  k->vecs = {{1, 1}};
  md.add_brick(k, {"u"}, {}, {term_description("u", "u", true)}, {}, size_type(-1));
  dal::bit_vector b;
  b.add(0);
  add_theta_method_dispatcher(md, b, "theta");
  md.first_iter();
  // No assembly is called here: next_iter itself has to compute the brick. K u = (2 + 2, 1 + 6) =
  // (4, 7).
  md.set_real_variable("u") = {1, 2};
  md.next_iter();
  // List 1: loads minus the matrix times the values just solved.
  EXPECT_EQ(md.brick_record(0).real_rhs_lists[1][0], (std::vector<double>{1 - 4, 1 - 7}));
  EXPECT_EQ(md.real_variable("u", 1), (std::vector<double>{1, 2}));
  // The whole sequence sits in the lambda, so the test fixes the message but not which call raises
  // it.
  EXPECT_EQ(message_of([&] {
              model other;
              other.add_fixed_size_variable("u", 1);
              other.add_brick(k, {"u"}, {}, {term_description("u")}, {}, size_type(-1));
              dal::bit_vector one;
              one.add(0);
              add_theta_method_dispatcher(other, one, "nothing");
              other.first_iter();
            }),
            "Undefined variable nothing");
}

// Every assembly drops a nonlinear brick's vectors: next_iter must compute them again.
TEST(ModelTimeDispatchers, ThetaOnANonlinearBrick) {
  model md;
  md.add_fixed_size_variable("u", 1, 2);
  md.add_initialized_fixed_size_data("b", std::vector<double>{2.0});
  md.add_initialized_fixed_size_data("theta", std::vector<double>{0.5});
  md.add_brick(new cubic_brick, {"u"}, {"b"}, {term_description("u", "u", true)}, {}, size_type(-1));
  dal::bit_vector b;
  b.add(0);
  add_theta_method_dispatcher(md, b, "theta");
  md.first_iter();
  md.set_real_variable("u")[0] = 1.5;
  md.assembly(3);
  md.next_iter();
  // The brick's residual is b - u³ - u, here 2 - 3.375 - 1.5 = -2.875, unweighted by 1 - θ.
  EXPECT_DOUBLE_EQ(md.brick_record(0).real_rhs_lists[1][0][0], 2.0 - 1.5 * 1.5 * 1.5 - 1.5);
}

TEST(ModelTimeDispatchers, MidpointTemporariesOfANonlinearBrick) {
  model md;
  md.add_fixed_size_variable("u", 1, 2);
  md.add_initialized_fixed_size_data("b", std::vector<double>{2.0});
  md.add_brick(new cubic_brick, {"u"}, {"b"}, {term_description("u", "u", true)}, {}, size_type(-1));
  dal::bit_vector b;
  b.add(0);
  add_midpoint_dispatcher(md, b);
  md.first_iter();
  // A nonlinear brick must be evaluated at the midpoint itself, so u needs one extra slot for the
  // mean of its two copies.
  EXPECT_EQ(md.variable_description("u").temporary_count, 1u);
  md.set_real_variable("u", 0)[0] = 1.0;
  md.set_real_variable("u", 1)[0] = 3.0;
  md.assembly(1);
  // The brick saw u = 2: 2 - 8 - 2, and the default copy is back to 0.
  EXPECT_DOUBLE_EQ(md.real_rhs()[0], -8.0);
  EXPECT_EQ(md.variable_description("u").default_copy, 0u);
  // A second first_iter must reuse that slot, not add another.
  md.first_iter();
  EXPECT_EQ(md.variable_description("u").temporary_count, 1u);
}

TEST(ModelTimeDispatchers, VelocityUpdates) {
  model md;
  md.add_fixed_size_variable("u", 2, 2);
  md.add_fixed_size_data("v", 2, 2);
  md.add_initialized_fixed_size_data("dt", std::vector<double>{0.5});
  md.add_initialized_fixed_size_data("theta", std::vector<double>{0.5});
  // Two values where one is expected: used below both as a bad time step and as a bad theta.
  md.add_initialized_fixed_size_data("two", std::vector<double>{1, 2});
  md.set_real_variable("u", 0) = {3, 4};
  md.set_real_variable("u", 1) = {1, 1};
  md.set_real_variable("v", 1) = {1, -1};
  velocity_update_for_order_two_theta_method(md, "u", "v", "dt", "theta");
  // (1 - 2) v¹ + (u⁰ - u¹) / 0.25
  EXPECT_EQ(md.real_variable("v"), (std::vector<double>{-1 + 8, 1 + 12}));
  EXPECT_EQ(message_of([&] { velocity_update_for_order_two_theta_method(md, "u", "v", "two", "theta"); }),
            "Bad format for time step");
  EXPECT_EQ(message_of([&] { velocity_update_for_order_two_theta_method(md, "u", "v", "dt", "two"); }),
            "Bad format for parameter theta");

  // Newmark: M x = b with M the mass term of brick 0 and b the rest of the system.
  md.add_initialized_fixed_size_data("s", std::vector<double>{2.0});
  md.add_initialized_fixed_size_data("t", std::vector<double>{0.5});
  md.add_initialized_fixed_size_data("tp", std::vector<double>{0.25});
  boost::intrusive_ptr<fixed_brick> mass(new fixed_brick);
  mass->mats = {{2, 0, 0, 4}};
  mass->vecs = {{0, 0}};
  boost::intrusive_ptr<fixed_brick> load(new fixed_brick);
  load->vecs = {{2, 8}};
  md.add_brick(mass, {"u"}, {}, {term_description("u", "u", true)}, {}, size_type(-1));
  md.add_brick(load, {"u"}, {}, {term_description("u")}, {}, size_type(-1));
  // The system is assembled before the velocity update, which works on the terms of the bricks.
  md.assembly(3);
  velocity_update_for_Newmark_scheme(md, 0, "u", "v", "s", "t", "tp");
  // x = (1, 2); v⁰ = v¹ + x / (s t) = v¹ + x.
  EXPECT_EQ(md.real_variable("v"), (std::vector<double>{2, 1}));
  // The update must leave its inputs as they were: t keeps its value and the mass brick is enabled
  // again.
  EXPECT_EQ(md.real_variable("t")[0], 0.5);
  EXPECT_TRUE(md.valid_bricks().is_in(0));
  EXPECT_EQ(message_of([&] { velocity_update_for_Newmark_scheme(md, 5, "u", "v", "s", "t", "tp"); }),
            "Inexistent brick");
  // A failure restores the brick and t.
  EXPECT_EQ(message_of([&] { velocity_update_for_Newmark_scheme(md, 1, "u", "v", "s", "t", "tp"); }),
            "Not a matrix term !");
  EXPECT_TRUE(md.valid_bricks().is_in(1));
  EXPECT_EQ(md.real_variable("t")[0], 0.5);

  // Neither v nor the parameters exist in this model, so the message shows that complex models are
  // refused before those names are looked up.
  model cm(true);
  cm.add_fixed_size_variable("u", 1);
  cm.add_brick(mass, {"u"}, {}, {term_description("u", "u", true)}, {}, size_type(-1));
  EXPECT_EQ(message_of([&] { velocity_update_for_Newmark_scheme(cm, 0, "u", "v", "s", "t", "tp"); }), "to be done");
  EXPECT_TRUE(cm.valid_bricks().is_in(0));
}
