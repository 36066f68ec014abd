// The elastoplasticity brick through the model: a load history of simple shear imposed on
// the whole boundary of a square (loading, perfect plasticity, elastic unloading, reversed
// flow) gives the radial-return stresses at every node, their von Mises and Tresca values,
// and the plastic part; the brick's checks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "bgeot_test_util.h"
#include "core/core_error.h"
#include "lavo/lavo_iter.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "model/velmor_model_bricks.h"
#include "model/velmor_model_solvers.h"
#include "model/velmor_model_plasticity.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

// Unit square with degree-1 fields: displacement with 2 components a node, stress with 4 (the N*N
// tensor), and a scalar space for coefficients and results. A simple shear is linear in y, so
// these spaces hold it exactly and the tests can compare to 1e-10. The mesh is declared first
// because the members after it are constructed from it.
struct sheared_square {
  mesh m;
  mesh_fem mf_u{m, 2}, mf_sigma{m, 4}, mf_s{m};
  mesh_im mim{m};
  sheared_square() {
    space_test::unit_mesh(m, {2, 2});
    mf_u.set_classical_element(1);
    mf_sigma.set_classical_element(1);
    mf_s.set_classical_element(1);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(4)"));
    space_test::outer_faces_to_region(m, 1);
  }
  // u = (g y, 0).
  std::vector<double> shear(double g) const {
    // The dofs go in pairs, one pair a node: even indices take the x component, and odd ones keep
    // the zero the vector starts with.
    std::vector<double> u(mf_u.nb_dof());
    for (size_type i = 0; i < mf_u.nb_dof(); i += 2) u[i] = g * mf_u.point_of_dof(i)[1];
    return u;
  }
};

void newton(model &md) {
  lavo::iteration_controller iter(1e-12, 0, 20);
  lavo::default_newton_line_search ls;
  standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
  // An expectation, not an assertion: a solve that did not converge is reported and the caller
  // still runs its own comparisons.
  EXPECT_TRUE(iter.converged());
}

} // namespace

// Radial return in simple shear: the trial shear stress is the previous one plus mu times
// the shear increment; the deviator's norm is sqrt(2) |s12| and is scaled back to the
// threshold s. lambda = 3, mu = 2, s = 1 (so |s12| <= 1/sqrt(2)).
TEST(ElastoplasticityBrick, SimpleShearLoadHistoryFollowsTheRadialReturn) {
  sheared_square q;
  // The cap is about 0.7071, so from rest the flow starts at g = cap / mu, about 0.354: 0.2 stays
  // elastic and 0.5 does not.
  const double mu = 2.0, s = 1.0, cap = s / std::sqrt(2.0);
  // The same history runs with constant coefficients and with the same values given as nodal
  // fields; both must give the same numbers.
  for (bool on_field : {false, true}) {
    model md;
    md.add_fem_variable("u", q.mf_u, 2);
    if (on_field) {
      md.add_initialized_fem_data("lambda", q.mf_s, std::vector<double>(q.mf_s.nb_dof(), 3.0));
      md.add_initialized_fem_data("mu", q.mf_s, std::vector<double>(q.mf_s.nb_dof(), mu));
      md.add_initialized_fem_data("s", q.mf_s, std::vector<double>(q.mf_s.nb_dof(), s));
    } else {
      md.add_initialized_fixed_size_data("lambda", std::vector<double>{3.0});
      md.add_initialized_fixed_size_data("mu", std::vector<double>{mu});
      md.add_initialized_fixed_size_data("s", std::vector<double>{s});
    }
    md.add_initialized_fem_data("sigma", q.mf_sigma, std::vector<double>(q.mf_sigma.nb_dof(), 0.0));
    const VM_projection vm;
    EXPECT_EQ(add_elastoplasticity_brick(md, q.mim, vm, "u", "lambda", "mu", "s", "sigma"), 0u);
    // The boundary displacement is data of the model, so each step changes the load by overwriting
    // r, without touching the bricks.
    md.add_initialized_fem_data("r", q.mf_u, q.shear(0.0));
    add_Dirichlet_condition_with_multipliers(md, q.mim, "u", 1u, 1, "r");

    // s12 is the stress once the step is done. plastic is sqrt(2) times the elastic stress of the
    // total shear, mu g, less s12, so it accumulates over the history. At g = 0.5 the trial is 0.4
    // + 2 * 0.3 = 1, cut to 0.7071, which leaves 0.4142. Unloading to 0.4 gives 0.5071 and keeps
    // 0.4142. At -0.5 the trial is 0.5071 - 1.8 = -1.2929, cut to -0.7071, and plastic becomes
    // -0.4142.
    struct step {
      double g, s12, plastic;
    } history[] = {
        {0.2, mu * 0.2, 0.0},                                     // elastic loading
        {0.5, cap, std::sqrt(2.0) * (mu * 0.5 - cap)},            // perfect plasticity
        {0.4, cap - mu * 0.1, std::sqrt(2.0) * (mu * 0.4 - (cap - mu * 0.1))}, // elastic unloading
        {-0.5, -cap, std::sqrt(2.0) * (cap - mu * 0.5)},           // reversed flow
    };
    bool first = true;
    for (const step &st : history) {
      md.set_real_variable("r") = q.shear(st.g);
      // The first, elastic, step is solved from rest; under perfect plasticity the
      // tangent has no stiffness along the flow, so later steps start at the exact field.
      if (!first) md.set_real_variable("u") = q.shear(st.g);
      newton(md);
      first = false;
      const std::vector<double> &u = md.real_variable("u");
      const std::vector<double> exact = q.shear(st.g);
      // Asserted, since the stresses checked below mean nothing on a wrong displacement.
      for (size_type i = 0; i < u.size(); ++i) ASSERT_NEAR(u[i], exact[i], 1e-10) << st.g;

      std::vector<double> P(q.mf_s.nb_dof());
      // Must come before elastoplasticity_next_iter, while sigma still holds the stress of the
      // previous step. The result is a norm, hence the absolute value of the signed entry in the
      // table.
      compute_plastic_part(md, q.mim, q.mf_s, "u", vm, "lambda", "mu", "s", "sigma", P);
      for (double p : P) EXPECT_NEAR(p, std::abs(st.plastic), 1e-10) << st.g;

      elastoplasticity_next_iter(md, q.mim, "u", vm, "lambda", "mu", "s", "sigma");
      const std::vector<double> &sigma = md.real_variable("sigma");
      // Four values a node. The shear has no trace, so lambda plays no part and the diagonal
      // entries stay zero; the two off-diagonal ones are equal by symmetry.
      for (size_type n = 0; n < sigma.size(); n += 4) {
        EXPECT_NEAR(sigma[n + 0], 0.0, 1e-10);
        EXPECT_NEAR(sigma[n + 1], st.s12, 1e-10) << st.g << " node " << n / 4;
        EXPECT_NEAR(sigma[n + 2], st.s12, 1e-10);
        EXPECT_NEAR(sigma[n + 3], 0.0, 1e-10);
      }
      // Version 1 of u is the previous step. It now equals the current one, so the next shear
      // increment is counted from here.
      EXPECT_EQ(md.real_variable("u", 1), md.real_variable("u", 0));
      // In pure shear the principal stresses are s12, -s12 and 0: von Mises gives sqrt(3) |s12|
      // and Tresca their largest difference, 2 |s12|. At the cap these are about 1.2247 and
      // 1.4142.
      struct {
        bool tresca;
        double expected;
      } indicators[] = {{false, std::sqrt(3.0) * std::abs(st.s12)}, {true, 2 * std::abs(st.s12)}};
      for (const auto &c : indicators) {
        std::vector<double> VM(q.mf_s.nb_dof());
        compute_elastoplasticity_Von_Mises_or_Tresca(md, "sigma", q.mf_s, VM, c.tresca);
        for (double v : VM) EXPECT_NEAR(v, c.expected, 1e-10) << st.g << " tresca " << c.tresca;
      }
    }
  }
}

TEST(ElastoplasticityBrick, ChecksAndMessages) {
  sheared_square q;
  mesh_fem mf_wrong(q.m, 2);
  mf_wrong.set_classical_element(1);
  const VM_projection vm;
  // Valid data for the brick, plus two unfit previous stresses: "constant" has the four values but
  // no finite element space, and "narrow" is a field with 2 components instead of 4.
  auto fresh = [&](model &md) {
    md.add_fem_variable("u", q.mf_u, 2);
    md.add_initialized_fixed_size_data("lambda", std::vector<double>{3.0});
    md.add_initialized_fixed_size_data("mu", std::vector<double>{2.0});
    md.add_initialized_fixed_size_data("s", std::vector<double>{1.0});
    md.add_initialized_fem_data("sigma", q.mf_sigma, std::vector<double>(q.mf_sigma.nb_dof(), 0.0));
    md.add_initialized_fixed_size_data("constant", std::vector<double>{0, 0, 0, 0});
    md.add_initialized_fem_data("narrow", mf_wrong, std::vector<double>(mf_wrong.nb_dof(), 0.0));
  };
  struct {
    const char *name;
    std::function<void(model &)> run;
    const char *message;
  } cases[] = {
      {"three data",
       [&](model &md) {
         // A first, well-formed call serves to obtain the brick's pointer, which is then added
         // again with the previous stress left out. Disabling brick 0 leaves the malformed one
         // alone in the assembly.
         md.add_brick(md.brick_pointer(add_elastoplasticity_brick(md, q.mim, vm, "u", "lambda", "mu", "s", "sigma")),
                      {"u"}, {"lambda", "mu", "s"}, {term_description("u", "u", true)}, {&q.mim}, size_type(-1));
         md.disable_brick(0);
         md.assembly(assembly_matrix | assembly_rhs);
       },
       "Wrong number of data for elastoplasticity brick, 3 should be 4."},
      {"constant previous stress",
       [&](model &md) {
         add_elastoplasticity_brick(md, q.mim, vm, "u", "lambda", "mu", "s", "constant");
         md.assembly(assembly_matrix | assembly_rhs);
       },
       "The previous stress should be a field on a finite element space"},
      {"stress space of Qdim 2",
       [&](model &md) {
         add_elastoplasticity_brick(md, q.mim, vm, "u", "lambda", "mu", "s", "narrow");
         md.assembly(assembly_matrix | assembly_rhs);
       },
       "The stress space should have Qdim N*N"},
      {"vector target",
       [&](model &md) {
         // Sized to match mf_u, so that the dimension of the space is what is wrong here and not
         // the length of the vector.
         std::vector<double> VM(q.mf_u.nb_dof());
         compute_elastoplasticity_Von_Mises_or_Tresca(md, "sigma", q.mf_u, VM, false);
       },
       "Target dimension of mf_vm should be 1"},
      {"wrong result size",
       [&](model &md) {
         std::vector<double> VM(1);
         compute_elastoplasticity_Von_Mises_or_Tresca(md, "sigma", q.mf_s, VM, false);
       },
       "The vector has not the good size"},
  };
  for (const auto &c : cases) {
    model md;
    fresh(md);
    // The model is new for each case, so a brick left by one failure cannot disturb the next.
    // Messages are compared whole.
    EXPECT_EQ(message_of([&] { c.run(md); }), c.message) << c.name;
  }
  // A failed next iteration leaves the stress and the previous step untouched.
  model md;
  fresh(md);
  // Sets the current version to a shear of 0.1 while version 1 stays at zero: had the failed call
  // copied one to the other, the last comparison would see it.
  md.set_real_variable("u") = q.shear(0.1);
  const std::vector<double> u1 = md.real_variable("u", 1);
  EXPECT_EQ(message_of([&] { elastoplasticity_next_iter(md, q.mim, "u", vm, "lambda", "mu", "s", "narrow"); }),
            "The stress space should have Qdim N*N");
  EXPECT_EQ(md.real_variable("u", 1), u1);
}
