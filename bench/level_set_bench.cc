// Cutting a 100 x 100 triangle mesh of the unit square by a circle (degrees 1 and 2):
// time per cut convex (counter cut_convexes); the integration methods and the enriched
// space built on that cut, per cut convex; and filling a level set from a formula on
// about 10^6 dofs (counter dofs: time per dof, one parser set-up per fill).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "level_set/velmor_level_set.h"
#include "mesh/velmor_mesh.h"
#include "integration/velmor_integration.h"
#include "space/velmor_mesh_fem.h"
#include "level_set/velmor_mesh_fem_level_set.h"
#include "level_set/velmor_mesh_im_level_set.h"
#include "level_set/velmor_mesh_level_set.h"
#include "mesh/velmor_regular_meshes.h"
#include "interface/objects/velmorint_levelset.h"

using namespace velmor;

namespace {

const mesh &square(size_type n) {
  static std::map<size_type, std::unique_ptr<mesh>> meshes;
  auto &m = meshes[n];
  if (!m) {
    m.reset(new mesh);
    regular_unit_mesh(*m, {n, n}, bgeot::simplex_geotrans(2, 1));
  }
  return *m;
}

void fill_circle(level_set &ls) {
  const mesh_fem &mf = ls.get_mesh_fem();
  for (size_type d = 0; d < mf.nb_dof(); ++d) {
    const base_node P = mf.point_of_dof(d);
    ls.values(0)[d] = (P[0] - 0.5) * (P[0] - 0.5) + (P[1] - 0.5) * (P[1] - 0.5) - 0.1;
  }
}

void per_cut_convex(benchmark::State &state, size_type cut) {
  state.counters["cut_convexes"] = benchmark::Counter(double(cut) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// args: degree
void BM_AdaptCircle(benchmark::State &state) {
  const mesh &m = square(100);
  level_set ls(m, std::uint8_t(state.range(0)));
  fill_circle(ls);
  size_type cut = 0;
  for (auto _ : state) {
    mesh_level_set mls(m);
    mls.insert_level_set(ls);
    mls.adapt();
    cut = mls.cut_convexes().size();
  }
  per_cut_convex(state, cut);
}
BENCHMARK(BM_AdaptCircle)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// args: degree of the level set; methods inside the circle.
void BM_ImAdaptCircle(benchmark::State &state) {
  const mesh &m = square(100);
  level_set ls(m, std::uint8_t(state.range(0)));
  fill_circle(ls);
  mesh_level_set mls(m);
  mls.insert_level_set(ls);
  mls.adapt();
  mesh_im_level_set mim(mls, mesh_im_level_set::INTEGRATE_INSIDE, integration_method_from_name("IM_TRIANGLE(4)"));
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(4)"));
  for (auto _ : state) mim.adapt();
  per_cut_convex(state, mls.cut_convexes().size());
}
BENCHMARK(BM_ImAdaptCircle)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A P1 space enriched along the circle.
void BM_FemAdaptCircle(benchmark::State &state) {
  const mesh &m = square(100);
  level_set ls(m, 1);
  fill_circle(ls);
  mesh_level_set mls(m);
  mls.insert_level_set(ls);
  mls.adapt();
  mesh_fem mf(m);
  mf.set_classical_element(1);
  mesh_fem_level_set xf(mls, mf);
  for (auto _ : state) {
    xf.adapt();
    benchmark::DoNotOptimize(xf.nb_dof());
  }
  per_cut_convex(state, mls.cut_convexes().size());
}
BENCHMARK(BM_FemAdaptCircle)->Unit(benchmark::kMillisecond);

// 500 x 500 cells, degree 2: about 10^6 dofs.
void BM_FormulaValues(benchmark::State &state) {
  const mesh &m = square(size_type(state.range(0)));
  level_set ls(m, std::uint8_t(state.range(1)));
  const size_type n = ls.get_mesh_fem().nb_dof();
  for (auto _ : state) benchmark::DoNotOptimize(velmorint::formula_values(ls, "x^2+y^2-0.25"));
  state.counters["dofs"] = benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FormulaValues)->Args({500, 2})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
