// Large-deformation elasticity on a 3-D block: the unit cube in 10 x 10 x 10 cubes of six
// P2 tetrahedra, 27,783 unknowns, IM_TETRAHEDRON(5). The tangent assembly of Saint-Venant
// Kirchhoff and Mooney-Rivlin at a non-zero displacement next to the 'linear elasticity'
// stiffness of the same mesh and method; the residual; and Newton on the block clamped at
// z = 0 under its own weight (counters: Newton iterations, unknowns).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "lavo/lavo_iter.h"
#include "procedures/velmor_assembling.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "model/velmor_model_bricks.h"
#include "model/velmor_model_solvers.h"
#include "model/velmor_models.h"
#include "model/velmor_model_nonlinear_elasticity.h"
#include "mesh/velmor_regular_meshes.h"

using namespace velmor;

namespace {

// The stiffness, tangent, residual and Newton benchmarks share one block, which problem() builds
// on its first call and keeps for the life of the process. They fetch it before their timed loop,
// so meshing and the choice of elements stay out of the measurements. The assembly loops fill a
// newly made matrix or vector in each pass, while newton() builds a whole model in each pass. The
// stored field U feeds the tangent and residual runs; the Newton runs do not read it.
typedef std::vector<double> vec;
typedef lavo::col_matrix<lavo::wsvector<double>> rmat;

// Declaration order matters: mf and mim are initialised from m, so m has to be constructed before
// them.
struct block {
  mesh m;
  mesh_fem mf{m, 3};
  mesh_im mim{m};
  vec U;
  explicit block(size_type n) {
    regular_unit_mesh(m, {n, n, n}, bgeot::simplex_geotrans(3, 1));
    // P2 puts nodes at vertices and edge midpoints, so n = 10 gives 21 nodes per side and 21³ x 3
    // = 27,783 unknowns.
    mf.set_classical_element(2);
    mim.assign_method(integration_method_from_name("IM_TETRAHEDRON(5)"));
    mesh_region outer;
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
    // Region 1 is the number that newton() passes to its Dirichlet condition.
    mesh_region bottom = m.region(1);
    for (mesh_region_visitor v(outer, m); !v.finished(); ++v) {
      // A face counts as clamped when all its vertices lie at z = 0 within 1e-12. A side face that
      // merely shares an edge with the bottom has a vertex higher up and is left out.
      bool flat = true;
      for (size_type ip : m.ind_points_of_face_of_convex(v.cv(), v.f())) flat = flat && std::abs(m.points()[ip][2]) < 1e-12;
      if (flat) bottom.add(v.cv(), v.f());
    }
    U.resize(mf.nb_dof());
    // A smooth field bounded by 0.05; i % 3 shifts the phase by 0, 1 or 2 with the dof number.
    for (size_type i = 0; i < mf.nb_dof(); ++i) {
      const base_node p = mf.point_of_dof(i);
      U[i] = 0.05 * std::sin(p[0] + 2 * p[1] + 3 * p[2] + double(i % 3));
    }
  }
};

block &problem() {
  static block b(10);
  return b;
}

const SaintVenant_Kirchhoff_hyperelastic_law svk;
const Mooney_Rivlin_hyperelastic_law mooney_rivlin;

void BM_LinearElasticityStiffness(benchmark::State &state) {
  block &b = problem();
  for (auto _ : state) {
    // Created inside the loop, so allocating and freeing the matrix is timed along with the
    // assembly.
    rmat K(b.mf.nb_dof(), b.mf.nb_dof());
    asm_linear_elasticity_const(K, b.mim, b.mf, vec{1.0}, vec{1.0});
    benchmark::DoNotOptimize(K);
  }
  state.counters["unknowns"] = double(b.mf.nb_dof());
}
BENCHMARK(BM_LinearElasticityStiffness)->Unit(benchmark::kMillisecond);

void BM_TangentSaintVenantKirchhoff(benchmark::State &state) {
  block &b = problem();
  for (auto _ : state) {
    rmat K(b.mf.nb_dof(), b.mf.nb_dof());
    asm_nonlinear_elasticity_tangent(K, b.mim, b.mf, b.U, nullptr, vec{1.0, 1.0}, svk);
    benchmark::DoNotOptimize(K);
  }
}
BENCHMARK(BM_TangentSaintVenantKirchhoff)->Unit(benchmark::kMillisecond);

void BM_TangentMooneyRivlin(benchmark::State &state) {
  block &b = problem();
  for (auto _ : state) {
    rmat K(b.mf.nb_dof(), b.mf.nb_dof());
    asm_nonlinear_elasticity_tangent(K, b.mim, b.mf, b.U, nullptr, vec{1.0, 1.0}, mooney_rivlin);
    benchmark::DoNotOptimize(K);
  }
}
BENCHMARK(BM_TangentMooneyRivlin)->Unit(benchmark::kMillisecond);

void BM_ResidualSaintVenantKirchhoff(benchmark::State &state) {
  block &b = problem();
  for (auto _ : state) {
    vec R(b.mf.nb_dof());
    asm_nonlinear_elasticity_rhs(R, b.mim, b.mf, b.U, nullptr, vec{1.0, 1.0}, svk);
    benchmark::DoNotOptimize(R);
  }
}
BENCHMARK(BM_ResidualSaintVenantKirchhoff)->Unit(benchmark::kMillisecond);

// The whole Newton solve from rest; the weight bends the block well into the nonlinear range.
void newton(benchmark::State &state, const abstract_hyperelastic_law &law) {
  block &b = problem();
  double iterations = 0;
  for (auto _ : state) {
    model md;
    md.add_fem_variable("u", b.mf);
    md.add_initialized_fixed_size_data("params", vec{1.0, 1.0});
    add_nonlinear_elasticity_brick(md, b.mim, "u", law, "params");
    // The load pulls sideways along x as well as down along z.
    md.add_initialized_fixed_size_data("f", vec{0.5, 0.0, -0.5});
    add_source_term_brick(md, b.mim, "u", "f");
    // Penalisation adds no multipliers, so the system keeps the size of the displacement space.
    add_Dirichlet_condition_with_penalization(md, b.mim, "u", 1e9, 1);
    // The solve is capped at 40 iterations, so a counter of 40 may mean that the cap was reached.
    lavo::iteration_controller iter(1e-9, 0, 40);
    lavo::default_newton_line_search ls;
    standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
    iterations = double(iter.get_iteration());
  }
  state.counters["newton_iterations"] = iterations;
}
void BM_NewtonSaintVenantKirchhoff(benchmark::State &state) { newton(state, svk); }
void BM_NewtonMooneyRivlin(benchmark::State &state) { newton(state, mooney_rivlin); }
BENCHMARK(BM_NewtonSaintVenantKirchhoff)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_NewtonMooneyRivlin)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
