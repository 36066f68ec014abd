// The legacy road on a 2-D P2 Poisson problem (Dirichlet data on the whole boundary):
// - the first solve (assemblies, counts, reduction, SuperLU) and a second one with nothing
//   changed (the kept matrices are only copied into the tangent matrix), by policy;
// - the tangent computation alone (the block copies of one Newton step) against the solve;
// - the null-space reduction of the eliminated policy against the solve.
// Cells per side: 220 gives about 194,000 unknowns, 110 about 49,000 with 880 boundary rows.
// The multiplier form of 220 cells is left out of the default list: SuperLU takes minutes
// on that saddle-point system, where the eliminated form takes seconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

#include "core/core_error.h"
#include "integration/velmor_integration.h"
#include "legacy/velmor_mdbrick_dirichlet.h"
#include "legacy/velmor_mdbrick_linear_pde.h"
#include "legacy/velmor_mdbrick_solve.h"
#include "legacy/velmor_mdbrick_source.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_regular_meshes.h"

namespace {

using namespace velmor;
using ms_type = standard_model_state;

struct poisson {
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  std::unique_ptr<mdbrick_generic_elliptic<ms_type>> lap;
  std::unique_ptr<mdbrick_source_term<ms_type>> src;
  std::unique_ptr<mdbrick_Dirichlet<ms_type>> dir;
  ms_type state;

  poisson(size_type cells, constraints_policy p) {
    lavo::set_trace_level(0);
    regular_unit_mesh(m, {cells, cells}, bgeot::simplex_geotrans(2, 1));
    mf.set_classical_element(2);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(4)"));
    mesh_region outer;
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
    for (const auto &item : outer.items())
      for (short_type f = 0; f < 3; ++f)
        if (item.second & (1u << (f + 1))) m.region(1).add(item.first, f);
    lap = std::make_unique<mdbrick_generic_elliptic<ms_type>>(mim, mf);
    const mesh_fem &mf0 = classical_lagrange_mesh_fem(m, 0);
    src = std::make_unique<mdbrick_source_term<ms_type>>(*lap, mf0, std::vector<double>(mf0.nb_dof(), -4.0));
    dir = std::make_unique<mdbrick_Dirichlet<ms_type>>(*src, 1, dummy_mesh_fem().mf);
    dir->set_constraints_policy(p);
    std::vector<double> g(mf.nb_dof());
    for (size_type i = 0; i < g.size(); ++i) {
      const auto x = mf.point_of_dof(i);
      g[i] = x[0] * x[0] + x[1] * x[1];
    }
    dir->rhs_param().set(mf, g);
  }
  void solve() {
    lavo::iteration_controller iter(1e-8, 0);
    lavo::default_newton_line_search ls;
    mdbrick_standard_solve(state, *dir, iter, mdbrick_select_linear_solver("superlu", *dir), ls);
  }
};

double seconds_of(const std::function<void()> &f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_legacy_first_solve(benchmark::State &st) {
  for (auto _ : st) {
    st.PauseTiming();
    auto pb = std::make_unique<poisson>(size_type(st.range(0)), constraints_policy(st.range(1)));
    st.ResumeTiming();
    pb->solve();
    st.counters["unknowns"] = double(pb->dir->nb_dof());
  }
}

void BM_legacy_second_solve(benchmark::State &st) {
  poisson pb(size_type(st.range(0)), constraints_policy(st.range(1)));
  pb.solve();
  for (auto _ : st) pb.solve();
  st.counters["unknowns"] = double(pb.dir->nb_dof());
}

// One Newton step's tangent computation (the kept K copied into the state's tangent matrix,
// the constraint rows into its constraints matrix) against the solve of the same system.
void BM_legacy_tangent_copy(benchmark::State &st) {
  poisson pb(size_type(st.range(0)), ELIMINATED);
  pb.solve();
  double solve_s = seconds_of([&] { pb.solve(); });
  for (auto _ : st) pb.dir->compute_tangent_matrix(pb.state);
  st.counters["solve_s"] = solve_s;
  st.counters["unknowns"] = double(pb.dir->nb_dof());
}

// The reduction of the eliminated policy against the solve.
void BM_legacy_reduction(benchmark::State &st) {
  poisson pb(size_type(st.range(0)), ELIMINATED);
  pb.solve();
  const double solve_s = seconds_of([&] { pb.solve(); });
  for (auto _ : st) pb.state.compute_reduced_system();
  st.counters["solve_s"] = solve_s;
  st.counters["rows"] = double(pb.dir->nb_constraints());
  st.counters["unknowns"] = double(pb.dir->nb_dof());
}

BENCHMARK(BM_legacy_first_solve)
    ->Args({60, AUGMENTED})
    ->Args({60, ELIMINATED})
    ->Args({60, PENALIZED})
    ->Args({220, ELIMINATED})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_legacy_second_solve)->Args({220, ELIMINATED})->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_legacy_tangent_copy)->Arg(60)->Arg(220)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_legacy_reduction)->Arg(110)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
