// First builds of integration methods: what a user waits for the first time a rule is
// named (later requests find it in the registry).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "integration/velmor_integration.h"
#include "integration/velmor_integration_builders.h"

using namespace velmor;

// IM_GAUSS1D(k) for even k is the Gauss rule of k / 2 + 1 points.
static void gauss1d_first_build(benchmark::State &state) {
  size_type n = size_type(state.range(0) / 2 + 1);
  for (auto _ : state) {
    std::unique_ptr<approx_integration> ai(gauss_legendre_integration(n));
    benchmark::DoNotOptimize(ai->weight(0));
  }
  state.counters["points"] = double(n);
}
BENCHMARK(gauss1d_first_build)->Arg(200)->Arg(31999)->Unit(benchmark::kMillisecond);

// A tabulated rule: entries expanded by orbits, merged through node tables, face
// methods installed (those are already stored after the first iteration).
static void tabulated_first_build(benchmark::State &state, const char *name) {
  integration_method_from_name(name); // the face methods
  for (auto _ : state) {
    std::vector<dal::pstatic_stored_object> deps;
    pintegration_method pim = im_tabulated_builder(name, deps);
    benchmark::DoNotOptimize(pim.get());
  }
}
BENCHMARK_CAPTURE(tabulated_first_build, IM_TRIANGLE_19, "IM_TRIANGLE(19)")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(tabulated_first_build, IM_TETRAHEDRON_8, "IM_TETRAHEDRON(8)")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
