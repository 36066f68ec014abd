// Integration methods on a mesh: assigning by degree, listing the real integration points,
// writing and reading the MESH_IM block, on 2 n^2 triangles; the time per convex should
// not grow with n. Beside them, the same points computed straight from the method.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "geometry/bgeot_geometric_trans.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_regular_meshes.h"

using namespace velmor;

namespace {

const mesh &triangles(long n) {
  static long built = -1;
  static mesh m;
  if (built != n) {
    m.clear();
    regular_mesh_from_string("GT='GT_PK(2,1)'; NSUBDIV=[" + std::to_string(n) + "," + std::to_string(n) + "]", m);
    built = n;
  }
  return m;
}

void per_convex(benchmark::State &state, const mesh &m) {
  state.counters["convexes"] = double(m.nb_convex());
  state.counters["ns_per_convex"] = benchmark::Counter(double(state.iterations() * m.nb_convex()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_assign_degree(benchmark::State &state) {
  const mesh &m = triangles(state.range(0));
  for (auto _ : state) {
    mesh_im mim(m);
    mim.assign_method(m.convex_index(), dim_type(4));
    benchmark::DoNotOptimize(mim.convex_index().card());
  }
  per_convex(state, m);
}
BENCHMARK(BM_assign_degree)->Arg(50)->Arg(224)->Unit(benchmark::kMillisecond);

// The real points of every convex, as the 'im_nodes' query maps them.
void BM_real_points(benchmark::State &state) {
  const mesh &m = triangles(state.range(0));
  mesh_im mim(m);
  mim.assign_method(m.convex_index(), dim_type(4));
  base_matrix G;
  std::vector<double> out;
  for (auto _ : state) {
    out.clear();
    for (size_type cv : mim.convex_index()) {
      const approx_integration &ai = mim.method_of_convex(cv)->approx_part();
      m.points_of_convex_matrix(cv, G);
      const pgeometric_trans pgt = m.trans_of_convex(cv);
      for (size_type i = 0; i < ai.point_count(); ++i) {
        const base_node p = pgt->transform(ai.point(i), G);
        out.insert(out.end(), p.begin(), p.end());
        out.push_back(ai.weight(i));
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  per_convex(state, m);
}
BENCHMARK(BM_real_points)->Arg(50)->Arg(224)->Unit(benchmark::kMillisecond);

void BM_write_and_read(benchmark::State &state) {
  const mesh &m = triangles(state.range(0));
  mesh_im mim(m), back(m);
  mim.assign_method(m.convex_index(), dim_type(4));
  for (auto _ : state) {
    std::stringstream s;
    mim.write_text(s);
    back.read_text(s);
    benchmark::DoNotOptimize(back.convex_index().card());
  }
  per_convex(state, m);
}
BENCHMARK(BM_write_and_read)->Arg(50)->Arg(224)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
