// A Poisson problem as a model at 263,169 P1 unknowns (the unit square in 512 x 512 cells):
// Laplacian, source and Dirichlet (multipliers) bricks and the model's solve with SuperLU,
// next to the same system built by the assembly procedures and solved by the same SuperLU
// call; the re-solve of the unchanged linear model, whose bricks are not computed again;
// Newton's method on the same problem with a cubic term.
//
// Counters: unknowns; recomputed (bricks whose terms were computed during the timed solve);
// newton_iterations.
#include <benchmark/benchmark.h>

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
#include "mesh/velmor_regular_meshes.h"
#include "lavo/velmor_superlu.h"

using namespace velmor;

namespace {

typedef std::vector<double> vec;

struct square {
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  explicit square(size_type N) {
    regular_unit_mesh(m, {N, N}, bgeot::simplex_geotrans(2, 1));
    mf.set_classical_element(1);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
    mesh_region outer;
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
    mesh_region R = m.region(1);
    for (mesh_region_visitor v(outer, m); !v.finished(); ++v) R.add(v.cv(), v.f());
  }
};

square &problem() {
  static square s(512);
  return s;
}

std::unique_ptr<model> poisson(square &s) {
  std::unique_ptr<model> md(new model);
  md->add_fem_variable("u", s.mf);
  add_Laplacian_brick(*md, s.mim, "u");
  md->add_initialized_fixed_size_data("f", vec{1.0});
  add_source_term_brick(*md, s.mim, "u", "f");
  add_Dirichlet_condition_with_multipliers(*md, s.mim, "u", s.mf, 1);
  return md;
}

void solve(model &md) {
  lavo::iteration_controller iter(1e-8);
  lavo::default_newton_line_search ls;
  standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
}

void BM_model_first_solve(benchmark::State &state) {
  square &s = problem();
  lavo::set_warning_level(0);
  lavo::set_trace_level(0);
  for (auto _ : state) {
    std::unique_ptr<model> md = poisson(s);
    solve(*md);
    benchmark::DoNotOptimize(md->real_variable("u")[0]);
  }
  state.counters["unknowns"] = double(s.mf.nb_dof());
}
BENCHMARK(BM_model_first_solve)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_model_resolve(benchmark::State &state) {
  square &s = problem();
  lavo::set_warning_level(0);
  lavo::set_trace_level(0);
  std::unique_ptr<model> md = poisson(s);
  solve(*md);
  std::vector<std::uint64_t> stamps;
  for (size_type ib = 0; ib < md->nb_bricks(); ++ib) stamps.push_back(md->brick_record(ib).computed_version);
  for (auto _ : state) {
    solve(*md);
    benchmark::DoNotOptimize(md->real_variable("u")[0]);
  }
  int recomputed = 0;
  for (size_type ib = 0; ib < md->nb_bricks(); ++ib) recomputed += md->brick_record(ib).computed_version != stamps[ib];
  state.counters["recomputed"] = recomputed;
  state.counters["unknowns"] = double(md->nb_dof());
}
BENCHMARK(BM_model_resolve)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same system by hand: K, F and the coupling B on the model's own multiplier space,
// put together into one matrix in the model's order (multiplier first), one SuperLU call.
void BM_procedures_and_superlu(benchmark::State &state) {
  square &s = problem();
  lavo::set_warning_level(0);
  lavo::set_trace_level(0);
  std::unique_ptr<model> md = poisson(s);
  const mesh_fem &mf_m = md->mesh_fem_of_variable("mult_on_u");
  const size_type nu = s.mf.nb_dof(), nm = mf_m.nb_dof(), n = nu + nm;
  for (auto _ : state) {
    model_real_sparse_matrix K(nu, nu), B(nm, nu), G(n, n);
    vec F(nu), b(n), x(n);
    asm_laplacian_unit(K, s.mim, s.mf);
    asm_source_term_const(F, s.mim, s.mf, vec{1.0});
    asm_mass_matrix_two_fems(B, s.mim, mf_m, s.mf, s.m.region(1));
    for (size_type j = 0; j < nu; ++j) {
      auto &col = G.col(nm + j);
      for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) col.add_element(nm + it.index(), it.value());
      for (auto it = B.col(j).begin(); it != B.col(j).end(); ++it) {
        col.add_element(it.index(), it.value());
        G.col(it.index()).add_element(nm + j, it.value());
      }
      b[nm + j] = F[j];
    }
    double rcond;
    lavo::SuperLU_solve(G, x, b, rcond, lavo::superlu_colamd);
    benchmark::DoNotOptimize(x[0]);
  }
  state.counters["unknowns"] = double(n);
}
BENCHMARK(BM_procedures_and_superlu)->Unit(benchmark::kMillisecond)->Iterations(2);

// -Δu + u³ = 1 with u = 0 on the boundary (basic nonlinear brick): Newton's iterations.
void BM_newton_cubic(benchmark::State &state) {
  square &s = problem();
  lavo::set_warning_level(0);
  lavo::set_trace_level(0);
  size_type iterations = 0;
  for (auto _ : state) {
    std::unique_ptr<model> md = poisson(s);
    add_basic_nonlinear_brick(*md, s.mim, "u", "u^3", "3*u^2");
    lavo::iteration_controller iter(1e-8);
    lavo::default_newton_line_search ls;
    standard_solve(*md, iter, rselect_linear_solver(*md, "superlu"), ls);
    iterations = iter.get_iteration();
  }
  state.counters["newton_iterations"] = double(iterations);
  state.counters["unknowns"] = double(s.mf.nb_dof());
}
BENCHMARK(BM_newton_cubic)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
