// The model's SuperLU solve of Dirichlet multipliers: eliminated when the multipliers pair
// with the constrained unknowns, the whole system otherwise; either way the variables hold
// the whole system's solution. Noisy, the solve takes the road it takes quiet, and prints
// the whole system's condition number.
#include "model/velmor_model_solvers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

#include "integration/velmor_integration.h"
#include "lavo/lavo_penalised_rows.h"
#include "lavo/lavo_verdict.h"
#include "lavo/lavo_refinement.h"
#include "lavo/lavo_saddle_elimination.h"
#include "lavo/velmor_superlu.h"
#include "lavo/velmor_superlu_interrupt.h"
#include "mesh/velmor_mesh.h"
#include "model/velmor_model_bricks.h"
#include "model/velmor_model_dirichlet.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "lavo_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;

namespace {

// The unit square or cube in simplices, u of Qdim q and degree k, the outer faces as
// region 1.
struct domain {
  mesh m;
  mesh_fem mf;
  mesh_im mim{m};
  mesh_fem mfp{m}; // a second space, for the models that need one
  domain(std::vector<bgeot::size_type> cells, unsigned k, dim_type q = 1) : mf(m, q) {
    space_test::unit_mesh(m, cells);
    mf.set_classical_element(k);
    mim.assign_method(integration_method_from_name(cells.size() == 2 ? "IM_TRIANGLE(6)" : "IM_TETRAHEDRON(6)"));
    mesh_region outer;
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
    mesh_region R = m.region(1);
    for (mesh_region_visitor v(outer, m); !v.finished(); ++v) R.add(v.cv(), v.f());
  }
  // A smooth field, different per component (times s).
  template <typename T> std::vector<T> field(T s) const {
    std::vector<T> u(mf.nb_dof());
    for (size_type i = 0; i < mf.nb_dof(); ++i) {
      const auto p = mf.point_of_dof(i);
      u[i] = s * T(std::sin(1.0 + p[0] + 2 * p[1]) + double(mf.component_of_dof(i)));
    }
    return u;
  }
};

template <typename T> const std::vector<T> &variable(const model &md, const std::string &name);
template <> const std::vector<double> &variable(const model &md, const std::string &name) {
  return md.real_variable(name);
}
template <> const std::vector<complex_type> &variable(const model &md, const std::string &name) {
  return md.complex_variable(name);
}
template <typename T> struct system_of;
template <> struct system_of<double> {
  static const model_real_sparse_matrix &matrix(const model &md) { return md.real_tangent_matrix(); }
  static const std::vector<double> &rhs(const model &md) { return md.real_rhs(); }
};
template <> struct system_of<complex_type> {
  static const model_complex_sparse_matrix &matrix(const model &md) { return md.complex_tangent_matrix(); }
  static const std::vector<complex_type> &rhs(const model &md) { return md.complex_rhs(); }
};

// Solves the linear model md with SuperLU, then checks the variables against the whole
// system's solution, and whether the elimination takes the system.
template <typename T> void expect_whole_solution(model &md, const std::vector<std::string> &names, bool eliminated) {
  lavo::iteration_controller iter(1e-12);
  lavo::default_newton_line_search ls;
  if constexpr (std::is_same_v<T, double>)
    standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
  else
    standard_solve(md, iter, cselect_linear_solver(md, "superlu"), ls);
  const auto &K = system_of<T>::matrix(md);
  const std::vector<T> &b = system_of<T>::rhs(md);
  std::vector<T> whole(b.size()), x(b.size());
  double rcond = 0;
  lavo::SuperLU_solve(K, whole, b, rcond, lavo::superlu_colamd);
  EXPECT_EQ(lavo::saddle_elimination_solve(K, x, b), eliminated);
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const auto I = md.interval_of_variable(name);
    const std::vector<T> &v = variable<T>(md, name);
    ASSERT_EQ(v.size(), I.second - I.first);
    double scale = 0, diff = 0;
    for (size_type i = 0; i < v.size(); ++i) {
      scale = std::max(scale, std::abs(whole[I.first + i]));
      diff = std::max(diff, std::abs(v[i] - whole[I.first + i]));
    }
    EXPECT_GT(scale, 0);
    EXPECT_LE(diff, 1e-10 * scale);
  }
}

// -Δu (+ i u in a complex model) = f, u = r on the boundary with a multiplier of degree k.
template <typename T> void poisson_with_multipliers(model &md, const domain &d, unsigned k) {
  md.add_fem_variable("u", d.mf);
  add_Laplacian_brick(md, d.mim, "u");
  if constexpr (!std::is_same_v<T, double>) {
    md.add_initialized_fixed_size_data("c", std::vector<T>{T(0, 1)});
    add_mass_brick(md, d.mim, "u", "c");
  }
  md.add_initialized_fixed_size_data("f", std::vector<T>{T(-3.0)});
  add_source_term_brick(md, d.mim, "u", "f");
  md.add_initialized_fem_data("r", d.mf, d.field<T>(T(1)));
  add_Dirichlet_condition_with_multipliers(md, d.mim, "u", k, 1, "r");
}

} // namespace

TEST(ModelSaddleSolve, DirichletMultipliersAreEliminated) {
  const struct {
    const char *name;
    std::vector<bgeot::size_type> cells;
    unsigned degree;
  } cases[] = {{"P1 2-D", {7, 6}, 1}, {"P2 2-D", {4, 4}, 2}, {"P1 3-D", {3, 3, 2}, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    domain d(c.cells, c.degree);
    model md;
    poisson_with_multipliers<double>(md, d, c.degree);
    expect_whole_solution<double>(md, {"u", "mult_on_u"}, true);
  }
  SCOPED_TRACE("complex P2 2-D");
  domain d({4, 3}, 2);
  model md(true);
  poisson_with_multipliers<complex_type>(md, d, 2);
  expect_whole_solution<complex_type>(md, {"u", "mult_on_u"}, true);
}

TEST(ModelSaddleSolve, OtherConditionsGiveTheWholeSolution) {
  {
    // One multiplier per boundary cell (degree 0) on more boundary dofs.
    SCOPED_TRACE("degree-0 multiplier");
    domain d({5, 5}, 1);
    model md;
    poisson_with_multipliers<double>(md, d, 0);
    expect_whole_solution<double>(md, {"u", "mult_on_u"}, false);
  }
  {
    // One normal multiplier per boundary node on two displacement dofs.
    SCOPED_TRACE("normal Dirichlet");
    domain d({4, 4}, 1, 2);
    mesh_fem mult(d.m);
    mult.set_classical_element(1);
    model md;
    md.add_fem_variable("u", d.mf);
    md.add_initialized_fixed_size_data("lambda", std::vector<double>{1.5});
    md.add_initialized_fixed_size_data("mu", std::vector<double>{0.7});
    add_isotropic_linearized_elasticity_brick(md, d.mim, "u", "lambda", "mu");
    md.add_initialized_fixed_size_data("g", std::vector<double>{0.1, -0.2});
    add_source_term_brick(md, d.mim, "u", "g");
    md.add_initialized_fixed_size_data("zero", std::vector<double>{0.0});
    add_normal_Dirichlet_condition_with_multipliers(md, d.mim, "u", mult, 1, "zero");
    expect_whole_solution<double>(md, {"u", "mult_on_u"}, false);
  }
  {
    // H u = r with a full invertible H: both multiplier components of a boundary node reach
    // both displacement components, B is H times the boundary mass: eliminated.
    SCOPED_TRACE("generalized Dirichlet");
    domain d({4, 4}, 1, 2);
    model md;
    md.add_fem_variable("u", d.mf);
    md.add_initialized_fixed_size_data("lambda", std::vector<double>{1.5});
    md.add_initialized_fixed_size_data("mu", std::vector<double>{0.7});
    add_isotropic_linearized_elasticity_brick(md, d.mim, "u", "lambda", "mu");
    md.add_initialized_fem_data("r", d.mf, d.field<double>(0.1));
    md.add_initialized_fixed_size_data("H", std::vector<double>{2.0, 0.5, 1.0, 1.0});
    add_generalized_Dirichlet_condition_with_multipliers(md, d.mim, "u", 1u, 1, "r", "H");
    expect_whole_solution<double>(md, {"u", "mult_on_u"}, true);
  }
}

namespace {

// The road a SuperLU solve of the model's system takes.
enum class road { elimination, blocks, whole };
template <typename T> road road_of(const model &md) {
  const auto &K = system_of<T>::matrix(md);
  const std::vector<T> &b = system_of<T>::rhs(md);
  std::vector<T> x(b.size());
  if (lavo::saddle_elimination_solve(K, x, b)) return road::elimination;
  return lavo::penalised_rows_solve(K, x, b) ? road::blocks : road::whole;
}

// The state after a SuperLU solve of the linear model, and what the solve printed (the
// assembly's traces aside).
template <typename T> std::pair<std::vector<T>, std::string> superlu_solve_of(model &md, int noise) {
  lavo::iteration_controller iter(1e-12, noise);
  lavo::default_newton_line_search ls;
  struct traces_off {
    const int level = lavo::trace_level();
    traces_off() { lavo::set_trace_level(0); }
    ~traces_off() { lavo::set_trace_level(level); }
  } off;
  testing::internal::CaptureStdout();
  if constexpr (std::is_same_v<T, double>)
    standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
  else
    standard_solve(md, iter, cselect_linear_solver(md, "superlu"), ls);
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<T> state(md.nb_dof());
  md.from_variables(state);
  return {state, out};
}

// The faces of the outer boundary on x = 0, as region 2.
void mark_left_side(domain &d) {
  mesh_region outer;
  outer_faces_of_mesh(d.m, mesh_region::all_convexes().from_mesh(d.m), outer);
  mesh_region R = d.m.region(2);
  for (mesh_region_visitor v(outer, d.m); !v.finished(); ++v)
    if (d.m.normal_of_face_of_convex(v.cv(), v.f())[0] < -0.99) R.add(v.cv(), v.f());
}

// -div(a ∇u) = 1, a the identity plus a skew part of size `skew` (a non-symmetric system
// when not 0), u = r on the boundary by multipliers or by penalization.
void elliptic(model &md, const domain &d, double skew, bool multipliers) {
  md.add_fem_variable("u", d.mf);
  const size_type dim = d.m.dim();
  std::vector<double> a(dim * dim, 0.0);
  for (size_type i = 0; i < dim; ++i) a[i * dim + i] = 1.0;
  a[1] = skew, a[dim] = -skew;
  md.add_initialized_fixed_size_data("a", a);
  add_generic_elliptic_brick(md, d.mim, "u", "a");
  md.add_initialized_fixed_size_data("f", std::vector<double>{1.0});
  add_source_term_brick(md, d.mim, "u", "f");
  md.add_initialized_fem_data("r", d.mf, d.field<double>(1.0));
  if (multipliers)
    add_Dirichlet_condition_with_multipliers(md, d.mim, "u", d.mf, 1, "r");
  else
    add_Dirichlet_condition_with_penalization(md, d.mim, "u", 1e12, 1, "r");
}

// Linear elasticity of Lamé coefficients (1.5, 0.7) under a body force.
void elasticity(model &md, const domain &d) {
  md.add_fem_variable("u", d.mf);
  md.add_initialized_fixed_size_data("lambda", std::vector<double>{1.5});
  md.add_initialized_fixed_size_data("mu", std::vector<double>{0.7});
  add_isotropic_linearized_elasticity_brick(md, d.mim, "u", "lambda", "mu");
  md.add_initialized_fixed_size_data("g", std::vector<double>(d.m.dim(), 0.3));
  add_source_term_brick(md, d.mim, "u", "g");
}

// An incompressible elastic body clamped on x = 0 (multipliers, or penalization): u of
// P2, the pressure p of P1 with a zero diagonal block.
void mixed_clamped(model &md, domain &d, bool multipliers) {
  mark_left_side(d);
  md.add_fem_variable("u", d.mf);
  md.add_initialized_fixed_size_data("lambda", std::vector<double>{0.0});
  md.add_initialized_fixed_size_data("mu", std::vector<double>{1.0});
  add_isotropic_linearized_elasticity_brick(md, d.mim, "u", "lambda", "mu");
  d.mfp.set_classical_element(1);
  md.add_fem_variable("p", d.mfp);
  add_linear_incompressibility(md, d.mim, "u", "p");
  md.add_initialized_fixed_size_data("g", std::vector<double>(d.m.dim(), 0.3));
  add_source_term_brick(md, d.mim, "u", "g");
  if (multipliers)
    add_Dirichlet_condition_with_multipliers(md, d.mim, "u", 2, 2);
  else
    add_Dirichlet_condition_with_penalization(md, d.mim, "u", 1e12, 2);
}

} // namespace

// Noisy or quiet, the solve takes the same road to the same solution; noisy, it prints the
// whole system's condition number, estimated through the road's solves, within a factor
// of 10 of the whole factorisation's 1/rcond.
TEST(ModelSaddleSolve, NoisySolveTakesTheQuietRoad) {
  const struct {
    const char *name;
    std::vector<bgeot::size_type> cells;
    unsigned degree;
    dim_type qdim;
    bool complex;
    road expected;
    std::function<void(model &, domain &)> build;
  } cases[] = {
      {"multipliers P1 2-D", {7, 6}, 1, 1, false, road::elimination,
       [](model &md, domain &d) { poisson_with_multipliers<double>(md, d, 1); }},
      {"multipliers P2 3-D", {2, 2, 2}, 2, 1, false, road::elimination,
       [](model &md, domain &d) { poisson_with_multipliers<double>(md, d, 2); }},
      {"complex multipliers P2 2-D", {4, 3}, 2, 1, true, road::elimination,
       [](model &md, domain &d) { poisson_with_multipliers<complex_type>(md, d, 2); }},
      {"non-symmetric, multipliers P1 2-D", {6, 6}, 1, 1, false, road::elimination,
       [](model &md, domain &d) { elliptic(md, d, 0.8, true); }},
      {"penalization P1 2-D", {8, 8}, 1, 1, false, road::blocks,
       [](model &md, domain &d) { elliptic(md, d, 0.0, false); }},
      {"penalization P2 3-D", {3, 3, 3}, 2, 1, false, road::blocks,
       [](model &md, domain &d) { elliptic(md, d, 0.0, false); }},
      {"non-symmetric, penalization P1 3-D", {4, 4, 4}, 1, 1, false, road::blocks,
       [](model &md, domain &d) { elliptic(md, d, 0.8, false); }},
      {"elasticity, multipliers P1 3-D", {3, 2, 2}, 1, 3, false, road::elimination,
       [](model &md, domain &d) {
         elasticity(md, d);
         add_Dirichlet_condition_with_multipliers(md, d.mim, "u", 1u, 1);
       }},
      {"elasticity, penalization P2 2-D", {4, 4}, 2, 2, false, road::blocks,
       [](model &md, domain &d) {
         elasticity(md, d);
         add_Dirichlet_condition_with_penalization(md, d.mim, "u", 1e12, 1);
       }},
      {"mixed, multipliers P2/P1 2-D", {4, 4}, 2, 2, false, road::whole,
       [](model &md, domain &d) { mixed_clamped(md, d, true); }},
      {"mixed, penalization P2/P1 2-D", {4, 4}, 2, 2, false, road::blocks,
       [](model &md, domain &d) { mixed_clamped(md, d, false); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    domain d(c.cells, c.degree, c.qdim);
    model md(c.complex);
    c.build(md, d);
    std::string quiet, noisy;
    double rcond = 0;
    if (c.complex) {
      auto q = superlu_solve_of<complex_type>(md, 0), n = superlu_solve_of<complex_type>(md, 1);
      EXPECT_TRUE(q.first == n.first);
      quiet = q.second, noisy = n.second;
      EXPECT_EQ(road_of<complex_type>(md), c.expected);
      std::vector<complex_type> whole(md.nb_dof());
      lavo::SuperLU_solve(md.complex_tangent_matrix(), whole, md.complex_rhs(), rcond, lavo::superlu_colamd);
    } else {
      auto q = superlu_solve_of<double>(md, 0), n = superlu_solve_of<double>(md, 1);
      EXPECT_TRUE(q.first == n.first);
      quiet = q.second, noisy = n.second;
      EXPECT_EQ(road_of<double>(md), c.expected);
      std::vector<double> whole(md.nb_dof());
      lavo::SuperLU_solve(md.real_tangent_matrix(), whole, md.real_rhs(), rcond, lavo::superlu_colamd);
    }
    EXPECT_EQ(quiet, "");
    // Noisy: the factorisation's start and end, and the condition number between them.
    const size_t at = noisy.find("\ncondition number: ");
    ASSERT_NE(at, std::string::npos) << noisy;
    EXPECT_EQ(noisy.rfind("superlu: factorising a system of ", 0), 0u) << noisy;
    EXPECT_NE(noisy.find("\nsuperlu: done in "), std::string::npos) << noisy;
    std::istringstream in(noisy.substr(at + 19));
    double printed = 0;
    in >> printed;
    EXPECT_GE(printed, 0.1 / rcond);
    EXPECT_LE(printed, 10 / rcond);
  }
}

// A strip of 300 x 1 cells in P2 with a multiplier of degree 2: 1204 boundary dofs, past
// the size where the range basis takes its global step, and the boundary mass couples them
// with interior dofs next to the boundary through quadrature residues only. Exactly the
// boundary dofs are kept.
TEST(ModelMultiplierFilter, P2BoundaryMultipliersKeepEveryBoundaryDof) {
  domain d({300, 1}, 2);
  model md;
  testing::internal::CaptureStdout();
  poisson_with_multipliers<double>(md, d, 2);
  const size_type n = md.nb_dof();
  const std::string out = testing::internal::GetCapturedStdout();
  const dal::bit_vector boundary = d.mf.dofs_on_region(d.m.region(1));
  EXPECT_NE(out.find("size of colun" + std::to_string(boundary.card()) + "\n"), std::string::npos);
  const mesh_fem &mult = md.mesh_fem_of_variable("mult_on_u");
  ASSERT_EQ(mult.nb_dof(), boundary.card());
  EXPECT_EQ(n, d.mf.nb_dof() + boundary.card());
  // The kept dofs: the columns of the multiplier's selection, in the numbering of a whole
  // P2 space on the mesh (u's own).
  const auto &R = mult.reduction_matrix();
  dal::bit_vector kept;
  for (size_type c = 0; c + 1 < R.jc.size(); ++c)
    if (R.jc[c + 1] > R.jc[c]) kept.add(c);
  EXPECT_TRUE(kept == boundary);
}

namespace {

// Which of the two SuperLU roads answers: the whole factorisation, and the model's (the
// elimination or the blocks, else the whole): the answer, or the refusal's text.
template <typename F> std::string outcome(F solve) {
  try {
    solve();
  } catch (const lavo::lavo_error &e) {
    const std::string what = e.what();
    return what.substr(what.find("SuperLU"));
  }
  return "answer";
}

} // namespace

// P1 Poisson on a 4 × 4 grid, u = r on the boundary by penalization: the quadrature leaves
// residues of some 1e-18 of the boundary mass on interior unknowns, which the penalty
// raises to 1e22 at r = 1e40, against a stiffness of 1: the system is near-singular, and
// an answer 12.9 from the multipliers' one came out of the blocks, backward stable but
// meaningless. The blocks' road gives the whole factorisation's verdict: its answer where
// the whole factorisation answers, its refusal where it refuses (reciprocal condition
// estimate below the epsilon).
TEST(ModelSaddleSolve, PenalisedRoadGivesTheWholeFactorisationsVerdict) {
  const struct {
    double r;
    bool refused;
  } rows[] = {{1e12, false}, {1e30, false}, {1e35, true}, {1e40, true}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.r);
    domain d({4, 4}, 1);
    model md;
    md.add_fem_variable("u", d.mf);
    add_Laplacian_brick(md, d.mim, "u");
    md.add_initialized_fixed_size_data("f", std::vector<double>{-4.0});
    add_source_term_brick(md, d.mim, "u", "f");
    md.add_initialized_fem_data("g", d.mf, d.field<double>(1.0));
    add_Dirichlet_condition_with_penalization(md, d.mim, "u", row.r, 1, "g");
    lavo::iteration_controller iter(1e-12);
    lavo::default_newton_line_search ls;
    const std::string model_outcome = outcome([&] { standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls); });
    const auto &K = md.real_tangent_matrix();
    const std::vector<double> &b = md.real_rhs();
    std::vector<double> whole(b.size()), blocks(b.size(), 7.0);
    double rcond = 0;
    const std::string whole_outcome = outcome([&] { lavo::SuperLU_solve(K, whole, b, rcond, lavo::superlu_colamd); });
    bool taken = false;
    const std::string blocks_outcome = outcome([&] { taken = lavo::penalised_rows_solve(K, blocks, b); });
    EXPECT_EQ(whole_outcome, row.refused ? "SuperLU solve failed: info=" + std::to_string(b.size() + 1) +
                                               ": the matrix is singular to working precision"
                                         : "answer");
    // The model's refusal is the same, with the likely causes.
    EXPECT_EQ(model_outcome.substr(0, whole_outcome.size()), whole_outcome);
    if (row.refused)
      EXPECT_NE(model_outcome.find("; likely cause: the model does not hold every unknown"), std::string::npos)
          << model_outcome;
    else
      EXPECT_EQ(model_outcome, whole_outcome);
    EXPECT_EQ(blocks_outcome, whole_outcome);
    if (row.refused) {
      EXPECT_EQ(blocks, std::vector<double>(b.size(), 7.0));
    } else {
      // Both answers as close as the system's condition lets them be (at 1e30 it is 2e12).
      EXPECT_TRUE(taken);
      const double tolerance = std::max(1e-9, 10 * std::numeric_limits<double>::epsilon() / rcond);
      for (size_type i = 0; i < b.size(); ++i) EXPECT_NEAR(blocks[i], whole[i], tolerance * (1 + std::abs(whole[i])));
    }
  }
}

namespace {
// −Δu = 1 on d, u = 0 on its boundary by multipliers of degree k.
void homogeneous_poisson(model &md, const domain &d, dim_type k) {
  md.add_fem_variable("u", d.mf);
  add_Laplacian_brick(md, d.mim, "u");
  md.add_initialized_fixed_size_data("f", std::vector<double>{1.0});
  add_source_term_brick(md, d.mim, "u", "f");
  add_Dirichlet_condition_with_multipliers(md, d.mim, "u", k, 1);
}
// The model's SuperLU solve, without a warning of its refinement.
void expect_silent_superlu_solve(model &md) {
  lavo::iteration_controller iter(1e-12);
  lavo::default_newton_line_search ls;
  const std::string err = lavo_test::stderr_of(
      [&] { standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls); }, 2);
  EXPECT_EQ(err.find("the refinement stopped"), std::string::npos) << err;
}
} // namespace

// −Δu = 1, P4 on 16 × 16 cells, u = 0 on the boundary by multipliers of degree 4: the
// constraints' rows are homogeneous, their terms (|A||x| + |b|)_i the rounding of boundary
// values that vanish. Measured componentwise they read as a backward error near 1 and a
// right answer was warned against; measured normwise there, the answer right to rounding
// is silent, and one off by more than rounding on a boundary value is still told.
TEST(ModelSaddleSolve, HomogeneousConstraintRowsMeasuredNormwise) {
  domain d({16, 16}, 4);
  d.mim.assign_method(integration_method_from_name("IM_TRIANGLE(8)"));
  model md;
  homogeneous_poisson(md, d, 4);
  expect_silent_superlu_solve(md);
  const auto &K = md.real_tangent_matrix();
  const std::vector<double> &b = md.real_rhs();
  std::vector<double> x(b.size()), r;
  std::vector<double> terms;
  double rcond = 0;
  lavo::SuperLU_solve(K, x, b, rcond, lavo::superlu_colamd);
  EXPECT_LE(lavo::residual_backward_error(K, x, b, r, terms), lavo::accepted_backward_error);
  // A boundary value moved: by rounding of the whole it stays accepted, by 1e-10 it is not.
  size_type corner = 0;
  while (std::abs(d.mf.point_of_dof(corner)[0]) + std::abs(d.mf.point_of_dof(corner)[1]) > 1e-12) ++corner;
  double largest = 0;
  for (double v : x) largest = std::max(largest, std::abs(v));
  const struct {
    double shift;
    bool accepted;
  } rows[] = {{std::numeric_limits<double>::epsilon(), true}, {1e-10, false}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.shift);
    std::vector<double> y = x;
    y[corner] += row.shift * largest;
    EXPECT_EQ(lavo::residual_backward_error(K, y, b, r, terms) <= lavo::accepted_backward_error, row.accepted);
  }
}

// The same beside one dense row: P1 on 12³ cells, u = 0 by multipliers and a multiplier
// fixing the mean of u. The elimination's refinement read the boundary rows' rounding as a
// backward error of some 1e-3 and gave the system to the whole factorisation, which warned
// the same; now the elimination answers, silent, as the whole factorisation does.
TEST(ModelSaddleSolve, HomogeneousConditionBesideADenseRowIsEliminated) {
  domain d({12, 12, 12}, 1);
  model md;
  homogeneous_poisson(md, d, 1);
  md.add_fixed_size_variable("lam", 1);
  const size_type mean = add_constraint_with_multipliers(md, "u", "lam");
  const size_type nu = d.mf.nb_dof();
  model_real_sparse_matrix &B = set_private_data_brick_real_matrix(md, mean);
  B = model_real_sparse_matrix(1, nu);
  for (size_type i = 0; i < nu; ++i) B.col(i).write_element(0, 1.0 / double(nu));
  set_private_data_brick_real_rhs(md, mean) = {0.01};
  expect_silent_superlu_solve(md);
  const auto &K = md.real_tangent_matrix();
  const std::vector<double> &b = md.real_rhs();
  std::vector<double> x(b.size()), whole(b.size());
  EXPECT_TRUE(lavo::saddle_elimination_solve(K, x, b));
  double rcond = 0;
  const std::string whole_err =
      lavo_test::stderr_of([&] { lavo::SuperLU_solve(K, whole, b, rcond, lavo::superlu_colamd); }, 2);
  EXPECT_EQ(whole_err, "");
  double largest = 0, off = 0;
  for (size_type i = 0; i < x.size(); ++i) {
    largest = std::max(largest, std::abs(whole[i]));
    off = std::max(off, std::abs(x[i] - whole[i]));
  }
  EXPECT_LT(off, 1e-10 * largest);
}

// A mean of u fixed twice (two constraints of one row, each with its multiplier) beside u = 0
// by multipliers: the multipliers of the two means are not unique, u is. The model's solve
// (the elimination, the means left to its reduced block) and the linear solve command's road
// (the whole factorisation ordered on AᵀA) give one verdict: u, with the warning that the
// constraints are dependent, and u as the model with one mean has it.
TEST(ModelSaddleSolve, MeanFixedTwiceKeepsUWithTheWarning) {
  const std::string warning = "its constraints are dependent (the multipliers are not unique)";
  domain d({10, 10}, 1);
  auto mean_model = [&](model &md, int copies) {
    homogeneous_poisson(md, d, 1);
    const size_type nu = d.mf.nb_dof();
    for (int c = 0; c < copies; ++c) {
      const std::string lam = "lam" + std::to_string(c);
      md.add_fixed_size_variable(lam, 1);
      const size_type brick = add_constraint_with_multipliers(md, "u", lam);
      model_real_sparse_matrix &B = set_private_data_brick_real_matrix(md, brick);
      B = model_real_sparse_matrix(1, nu);
      for (size_type i = 0; i < nu; ++i) B.col(i).write_element(0, 1.0 / double(nu));
      set_private_data_brick_real_rhs(md, brick) = {0.01};
    }
  };
  lavo::iteration_controller iter(1e-12);
  lavo::default_newton_line_search ls;
  model once, twice;
  mean_model(once, 1);
  mean_model(twice, 2);
  expect_silent_superlu_solve(once);
  const std::string err =
      lavo_test::stderr_of([&] { standard_solve(twice, iter, rselect_linear_solver(twice, "superlu"), ls); }, 2);
  EXPECT_TRUE(lavo_test::has_warning(err, 2, warning)) << err;
  const std::vector<double> &u1 = once.real_variable("u"), &u2 = twice.real_variable("u");
  double largest = 0, off = 0;
  for (size_type i = 0; i < u1.size(); ++i) {
    largest = std::max(largest, std::abs(u1[i]));
    off = std::max(off, std::abs(u2[i] - u1[i]));
  }
  EXPECT_GT(largest, 0);
  EXPECT_LT(off, 1e-10 * largest);
  const auto &K = twice.real_tangent_matrix();
  const std::vector<double> &b = twice.real_rhs();
  std::vector<double> x(b.size());
  double rcond = 0;
  const std::string linsolve_err =
      lavo_test::stderr_of([&] { lavo::SuperLU_solve(K, x, b, rcond, lavo::superlu_mmd_ata); }, 2);
  EXPECT_TRUE(lavo_test::has_warning(linsolve_err, 2, warning)) << linsolve_err;
  const auto I = twice.interval_of_variable("u");
  for (size_type i = 0; i < u1.size(); ++i) EXPECT_NEAR(x[I.first + i], u1[i], 1e-10 * largest);
}

// A model that does not hold its unknowns (Poisson with its condition, by multipliers or by
// penalization, switched off): the refusal names the likely cause, the penalization's only
// when the matrix is singular to working precision alone.
TEST(ModelSaddleSolve, SingularModelsRefusalNamesTheLikelyCause) {
  for (const bool penalised : {false, true}) {
    SCOPED_TRACE(penalised);
    domain d({4, 4}, 1);
    model md;
    md.add_fem_variable("u", d.mf);
    add_Laplacian_brick(md, d.mim, "u");
    md.add_initialized_fixed_size_data("f", std::vector<double>{1.0});
    add_source_term_brick(md, d.mim, "u", "f");
    md.disable_brick(penalised ? add_Dirichlet_condition_with_penalization(md, d.mim, "u", 1e12, 1)
                               : add_Dirichlet_condition_with_multipliers(md, d.mim, "u", 1, 1));
    lavo::iteration_controller iter(1e-12);
    lavo::default_newton_line_search ls;
    const std::string text = outcome([&] { standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls); });
    EXPECT_EQ(text.rfind("SuperLU solve failed: info=", 0), 0u) << text;
    EXPECT_NE(text.find(": the matrix is singular"), std::string::npos) << text;
    EXPECT_NE(text.find("; likely cause: the model does not hold every unknown (a missing Dirichlet condition, or a "
                        "condition on a region that holds no dof)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("to working precision") != std::string::npos, text.find("penalization") != std::string::npos)
        << text;
  }
}

namespace {

int factorisation_polls = 0;
int count_factorisation_poll() { return ++factorisation_polls, 0; }

// 3-D linear elasticity, P1, λ = μ = 1, on the unit cube of 8³ cells, with a slab of
// λ = μ = 1 + 1e9 (a second brick on its convexes, x < 1/4, 1/4 < y, z < 3/4) touching the
// face x = 0 only, the face z = 0 clamped by penalization (1e12) and u_x = 0 on x = 0 by the
// generalized condition with penalization (H = diag(1, 0, 0)), or u = 0 there (H = I).
void slab_on_a_plane(model &md, domain &d, bool clamped) {
  mesh_region outer;
  outer_faces_of_mesh(d.m, mesh_region::all_convexes().from_mesh(d.m), outer);
  mesh_region plane = d.m.region(2), bottom = d.m.region(3), slab = d.m.region(4);
  for (mesh_region_visitor v(outer, d.m); !v.finished(); ++v) {
    const auto normal = d.m.normal_of_face_of_convex(v.cv(), v.f());
    if (normal[0] < -0.99) plane.add(v.cv(), v.f());
    if (normal[2] < -0.99) bottom.add(v.cv(), v.f());
  }
  for (size_type cv : d.m.convex_index()) {
    std::vector<double> c(3, 0.0);
    for (size_type p : d.m.ind_points_of_convex(cv))
      for (int k = 0; k < 3; ++k) c[k] += d.m.points()[p][k] / 4;
    if (c[0] < 0.25 && c[1] > 0.25 && c[1] < 0.75 && c[2] > 0.25 && c[2] < 0.75) slab.add(cv);
  }
  md.add_fem_variable("u", d.mf);
  md.add_initialized_fixed_size_data("soft", std::vector<double>{1.0});
  md.add_initialized_fixed_size_data("stiff", std::vector<double>{1e9});
  add_isotropic_linearized_elasticity_brick(md, d.mim, "u", "soft", "soft");
  add_isotropic_linearized_elasticity_brick(md, d.mim, "u", "stiff", "stiff", 4);
  md.add_initialized_fixed_size_data("g", std::vector<double>{0.0, 0.3, 0.3});
  add_source_term_brick(md, d.mim, "u", "g");
  md.add_initialized_fixed_size_data("r", std::vector<double>{0.0, 0.0, 0.0});
  md.add_initialized_fixed_size_data(
      "H", clamped ? std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1} : std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0});
  add_generalized_Dirichlet_condition_with_penalization(md, d.mim, "u", 1e12, 2, "r", "H");
  add_Dirichlet_condition_with_penalization(md, d.mim, "u", 1e12, 3);
}

} // namespace

// The slab's rows make one block with the plane's penalised ones, whose entries sum to
// r·|plane|: the test of the constant mode reads it as held. Free to slide, the block
// floats in y and z, and its own condition estimate tells it once it is factorised, before
// the large block is: one factorisation, then the whole system is the caller's. Clamped,
// the same block is held in every mode and keeps the blocks' road.
TEST(ModelSaddleSolve, StiffSlabOnAPlaneKeepsTheBlocksOnlyWhenHeld) {
  // The interruption polls of one factorisation.
  set_superlu_interrupt_callback(count_factorisation_poll);
  factorisation_polls = 0;
  {
    lavo::SuperLU_factor<double> f;
    lavo::csc_matrix<double> one(1, 1);
    one.pr = {2.0};
    one.ir = {0};
    one.jc = {0, 1};
    f.build_with(one.ref());
  }
  set_superlu_interrupt_callback(nullptr);
  const int one_factorisation = factorisation_polls;
  ASSERT_GT(one_factorisation, 0);
  for (bool clamped : {false, true}) {
    SCOPED_TRACE(clamped ? "clamped on the plane" : "sliding on the plane");
    domain d({8, 8, 8}, 1, 3);
    model md;
    slab_on_a_plane(md, d, clamped);
    lavo::iteration_controller iter(1e-12);
    lavo::default_newton_line_search ls;
    standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
    const auto &K = md.real_tangent_matrix();
    const std::vector<double> &b = md.real_rhs();
    EXPECT_FALSE(lavo::penalised_rows(K).empty());
    std::vector<double> whole(b.size()), blocks(b.size(), 7.0);
    double rcond = 0;
    lavo::SuperLU_solve(K, whole, b, rcond, lavo::superlu_colamd);
    factorisation_polls = 0;
    set_superlu_interrupt_callback(count_factorisation_poll);
    const bool taken = lavo::penalised_rows_solve(K, blocks, b);
    set_superlu_interrupt_callback(nullptr);
    EXPECT_EQ(taken, clamped);
    const std::vector<double> &u = md.real_variable("u");
    double scale = 0;
    for (size_type i = 0; i < u.size(); ++i) {
      scale = std::max(scale, std::abs(whole[i]));
      // Free to slide, the slab's floating modes leave the one-shot answer short of the
      // 1e-12 asked, which the model's road refines beyond (below).
      EXPECT_NEAR(u[i], whole[i], (clamped ? 1e-9 : 1e-6) * (1 + std::abs(whole[i])));
    }
    lavo::iteration_controller model_reading(1e-12), whole_reading(1e-12);
    const lavo::solve_verdict<model_real_sparse_matrix, double> verdict(K);
    std::vector<double> x_model(b.size()), x_whole(whole);
    md.from_variables(x_model);
    verdict.measure(x_model, b, model_reading);
    verdict.measure(x_whole, b, whole_reading);
    EXPECT_LE(model_reading.get_res(), whole_reading.get_res() * (1 + 1e-9));
    EXPECT_GT(scale, 0);
    if (!clamped) {
      EXPECT_EQ(blocks, std::vector<double>(b.size(), 7.0));
      EXPECT_EQ(factorisation_polls, one_factorisation) << "the large block was factorised";
    }
  }
}

// The multipliers are selected once per change of what they couple: two solves of the same
// model select once; a region that shrinks between solves is selected again, and the
// multipliers follow it.
TEST(ModelMultiplierFilter, SelectedAgainOnlyWhenTheRegionChanges) {
  domain d({150, 1}, 1);
  model md;
  auto solve = [&] {
    lavo::iteration_controller iter(1e-12);
    lavo::default_newton_line_search ls;
    standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
  };
  auto selections = [](const std::string &out) {
    size_t n = 0;
    for (size_t p = out.find("size of colun"); p != std::string::npos; p = out.find("size of colun", p + 1)) ++n;
    return n;
  };
  testing::internal::CaptureStdout();
  poisson_with_multipliers<double>(md, d, 1);
  solve();
  solve();
  EXPECT_EQ(selections(testing::internal::GetCapturedStdout()), 1u);
  EXPECT_EQ(md.mesh_fem_of_variable("mult_on_u").nb_dof(), d.mf.dofs_on_region(d.m.region(1)).card());

  // Region 1 becomes the faces on y = 0 only.
  mesh_region bottom;
  for (mesh_region_visitor v(d.m.region(1), d.m); !v.finished(); ++v) {
    bool on = true;
    for (size_type k : d.m.ind_points_of_face_of_convex(v.cv(), v.f())) on = on && d.m.points()[k][1] == 0.0;
    if (on) bottom.add(v.cv(), v.f());
  }
  d.m.sup_region(1);
  mesh_region R = d.m.region(1);
  for (mesh_region_visitor v(bottom, d.m); !v.finished(); ++v) R.add(v.cv(), v.f());
  const size_type kept = d.mf.dofs_on_region(d.m.region(1)).card();
  ASSERT_EQ(kept, 151u);
  testing::internal::CaptureStdout();
  solve();
  solve();
  EXPECT_EQ(selections(testing::internal::GetCapturedStdout()), 1u);
  EXPECT_EQ(md.mesh_fem_of_variable("mult_on_u").nb_dof(), kept);
  EXPECT_EQ(md.nb_dof(), d.mf.nb_dof() + kept);
}
