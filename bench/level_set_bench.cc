// Cutting a 100 x 100 triangle mesh of the unit square by a circle (degrees 1 and 2):
// time per cut convex (counter cut_convexes); and filling a level set from a formula on
// about 10^6 dofs (counter dofs: time per dof, one parser set-up per fill).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "velmor/velmor_level_set.h"
#include "velmor/velmor_mesh.h"
#include "velmor/velmor_mesh_fem.h"
#include "velmor/velmor_mesh_level_set.h"
#include "velmor/velmor_regular_meshes.h"
#include "velmorint_levelset.h"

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

// args: degree
void BM_AdaptCircle(benchmark::State &state) {
  const mesh &m = square(100);
  level_set ls(m, std::uint8_t(state.range(0)));
  const mesh_fem &mf = ls.get_mesh_fem();
  for (size_type d = 0; d < mf.nb_dof(); ++d) {
    const base_node P = mf.point_of_dof(d);
    ls.values(0)[d] = (P[0] - 0.5) * (P[0] - 0.5) + (P[1] - 0.5) * (P[1] - 0.5) - 0.1;
  }
  size_type cut = 0;
  for (auto _ : state) {
    mesh_level_set mls(m);
    mls.insert_level_set(ls);
    mls.adapt();
    cut = mls.cut_convexes().size();
  }
  state.counters["cut_convexes"] = benchmark::Counter(double(cut) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AdaptCircle)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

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
