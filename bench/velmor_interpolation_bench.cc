// Interpolation of fields: P1 between two triangle meshes of about 10^5 elements whose
// target sticks out of the source by 5% of its nodes (modes 0 and 2, vector and matrix
// forms), P2 onto P1 on one mesh, and the gradient of a P2 field onto P1.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/core_error.h"
#include "interpolation/velmor_derivatives.h"
#include "interpolation/velmor_interpolation.h"
#include "mesh/velmor_regular_meshes.h"

using namespace velmor;

namespace {

struct meshes {
  mesh source, target;
  std::unique_ptr<mesh_fem> S, T, S2;
  std::vector<double> u, u2;
  meshes() {
    // 224^2 * 2 ~ 10^5 triangles on [0,1]^2; the target, 230^2 * 2, on [0, 1.025]^2:
    // about 5% of its nodes lie outside the source.
    regular_unit_mesh(source, {224, 224}, bgeot::simplex_geotrans(2, 1));
    regular_unit_mesh(target, {230, 230}, bgeot::simplex_geotrans(2, 1));
    bgeot::base_matrix stretch(2, 2);
    stretch(0, 0) = stretch(1, 1) = 1.025;
    target.points().transformation(stretch);
    S.reset(new mesh_fem(source));
    S->set_classical_element(1);
    T.reset(new mesh_fem(target));
    T->set_classical_element(1);
    S2.reset(new mesh_fem(source));
    S2->set_classical_element(2);
    auto f = [](const base_node &x) { return std::sin(3 * x[0]) + x[1] * x[1]; };
    u.resize(S->nb_dof());
    for (size_type d = 0; d < u.size(); ++d) u[d] = f(S->point_of_dof(d));
    u2.resize(S2->nb_dof());
    for (size_type d = 0; d < u2.size(); ++d) u2[d] = f(S2->point_of_dof(d));
  }
};

meshes &the_meshes() {
  static meshes m;
  return m;
}

void BM_BetweenMeshes(benchmark::State &state) {
  meshes &m = the_meshes();
  const int mode = int(state.range(0));
  std::vector<double> v(m.T->nb_dof());
  lavo::set_warning_level(0);
  for (auto _ : state) {
    interpolate_with_size_check(*m.S, *m.T, m.u, v, mode);
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["target_dofs"] = double(v.size());
}

void BM_BetweenMeshesMatrix(benchmark::State &state) {
  meshes &m = the_meshes();
  const int mode = int(state.range(0));
  lavo::set_warning_level(0);
  for (auto _ : state) {
    interpolation_matrix M(m.T->nb_dof(), m.S->nb_dof());
    build_interpolation_matrix(*m.S, *m.T, M, mode);
    benchmark::DoNotOptimize(&M);
  }
}

void BM_OneMeshP2toP1(benchmark::State &state) {
  meshes &m = the_meshes();
  std::vector<double> v(m.S->nb_dof());
  for (auto _ : state) {
    interpolate_with_size_check(*m.S2, *m.S, m.u2, v);
    benchmark::DoNotOptimize(v.data());
  }
}

void BM_GradientP2toP1(benchmark::State &state) {
  meshes &m = the_meshes();
  std::vector<double> g(2 * m.S->nb_dof());
  for (auto _ : state) {
    field_gradient(*m.S2, *m.S, m.u2, g);
    benchmark::DoNotOptimize(g.data());
  }
}

} // namespace

BENCHMARK(BM_BetweenMeshes)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BetweenMeshesMatrix)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneMeshP2toP1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GradientP2toP1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
