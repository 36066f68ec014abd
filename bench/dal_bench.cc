// Small vectors against std::vector<double> of the same size, and registry lookups.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/bgeot_small_vector.h"
#include "core/dal_static_stored_objects.h"

namespace {

// Create, copy and destroy one point of `dim` components per iteration.
void create_copy_destroy(benchmark::State &state, bgeot::size_type dim) {
  for (auto _ : state) {
    bgeot::base_node p(dim);
    p[0] = 1.0;
    bgeot::base_node q(p);
    benchmark::DoNotOptimize(q.base());
  }
}

// While other points of that size live in the pool, as the points of any mesh do.
void small_vector_lifecycle(benchmark::State &state) {
  const bgeot::size_type dim = bgeot::size_type(state.range(0));
  std::vector<bgeot::base_node> resident(100, bgeot::base_node(dim));
  for (auto &r : resident) r[0] = 1.0; // private copies: the block stays in use
  create_copy_destroy(state, dim);
}
BENCHMARK(small_vector_lifecycle)->Arg(2)->Arg(3);

// With no other point of that size: every release empties the block, whose storage is
// freed and given again by the next creation.
void small_vector_lifecycle_alone(benchmark::State &state) {
  create_copy_destroy(state, bgeot::size_type(state.range(0)));
}
BENCHMARK(small_vector_lifecycle_alone)->Arg(5)->Arg(6);

void std_vector_lifecycle(benchmark::State &state) {
  const std::size_t dim = std::size_t(state.range(0));
  for (auto _ : state) {
    std::vector<double> p(dim);
    p[0] = 1.0;
    std::vector<double> q(p);
    benchmark::DoNotOptimize(q.data());
  }
}
BENCHMARK(std_vector_lifecycle)->Arg(2)->Arg(3);

// Many live points: the pool allocates in blocks of 256, the heap one by one.
void small_vector_many(benchmark::State &state) {
  for (auto _ : state) {
    std::vector<bgeot::base_node> pts;
    pts.reserve(4096);
    for (int i = 0; i < 4096; ++i) pts.emplace_back(double(i), 1.0, 2.0);
    benchmark::DoNotOptimize(pts.data());
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(small_vector_many);

void std_vector_many(benchmark::State &state) {
  for (auto _ : state) {
    std::vector<std::vector<double>> pts;
    pts.reserve(4096);
    for (int i = 0; i < 4096; ++i) pts.push_back({double(i), 1.0, 2.0});
    benchmark::DoNotOptimize(pts.data());
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(std_vector_many);

struct descriptor : virtual public dal::static_stored_object {};

// Lookups of existing descriptors among 10^4 stored ones.
void registry_lookup(benchmark::State &state) {
  const int n = 10000;
  std::vector<dal::pstatic_stored_object> objs;
  for (int i = 0; i < n; ++i) {
    dal::pstatic_stored_object o(new descriptor);
    dal::add_stored_object(new dal::simple_key<int>(i), o);
    objs.push_back(o);
  }
  int k = 0;
  for (auto _ : state) {
    dal::pstatic_stored_object found = dal::search_stored_object(dal::simple_key<int>(k));
    benchmark::DoNotOptimize(found.get());
    k = (k + 7919) % n;
  }
  state.SetItemsProcessed(state.iterations());
  dal::del_stored_objects(objs);
}
BENCHMARK(registry_lookup);

} // namespace

BENCHMARK_MAIN();
