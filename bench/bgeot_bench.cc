// Reference geometry: point table insertion and lookup, Jacobians through the
// precomputation, and inversion of transformations.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_allocation_count.h"
#include "geometry/bgeot_geotrans_inv.h"
#include "geometry/bgeot_geotrans_precomp.h"
#include "geometry/bgeot_node_tab.h"

using namespace bgeot;

namespace {

// Index i reads as three base-side digits, first coordinate fastest: with side = 100, i = 12345
// gives (0.45, 0.23, 0.01). For 0 <= i < side^3 the points are distinct and lie in [0, 1)^3.
base_node lattice_point(long i, long side) {
  return base_node(double(i % side) / side, double((i / side) % side) / side, double(i / (side * side)) / side);
}

// n additions over a lattice of about n / 2 distinct points: every point is added twice.
void BM_node_tab_add_node(benchmark::State &state) {
  const long n = state.range(0);
  // Smallest side with 2 side^3 >= n: n = 4096 gives 13, so 2197 distinct points and 1899
  // additions that repeat one.
  long side = 1;
  while (side * side * side * 2 < n) ++side;
  for (auto _ : state) {
    // A new table per iteration, since a kept one would already hold every point from the second
    // pass on.
    node_tab t(10000);
    for (long i = 0; i < n; ++i) benchmark::DoNotOptimize(t.add_node(lattice_point(i % (side * side * side), side)));
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}
BENCHMARK(BM_node_tab_add_node)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

void BM_node_tab_search(benchmark::State &state) {
  const long side = 100;
  node_tab t(10000);
  for (long i = 0; i < side * side * side; ++i) t.add_node(lattice_point(i, side));
  long i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.search_node(lattice_point(i, side)));
    // 7919 shares no factor with 10^6, so the walk meets every stored point before repeating, and
    // successive lookups are not neighbours in insertion order.
    i = (i + 7919) % (side * side * side);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_node_tab_search);

// Jacobian and its measure at every point of a point table, on one curved element.
void BM_jacobian_through_precomp(benchmark::State &state, const char *name) {
  pgeometric_trans pgt = geotrans_from_name(name);
  std::vector<base_node> pts;
  for (int i = 0; i < 64; ++i) {
    base_node x(pgt->dim());
    // Each coordinate is at most 0.9 * 16 / (17 dim), so their sum stays below 0.9 and the point
    // is inside the simplex as well as the cube.
    for (size_type k = 0; k < x.size(); ++k) x[k] = 0.9 * double((i * (k + 3)) % 17) / (17 * x.size());
    pts.push_back(x);
  }
  pstored_point_tab spt = store_point_tab(pts);
  pgeotrans_precomp pgp = geotrans_precomp(pgt, spt);
  base_matrix G(pgt->dim(), pgt->nb_points());
  for (size_type j = 0; j < pgt->nb_points(); ++j)
    for (size_type i = 0; i < pgt->dim(); ++i) G(i, j) = 1.5 * pgt->geometric_nodes()[j][i] + 0.05 * i * j;
  geotrans_interpolation_context ctx(pgp, 0, G);
  ctx.J();
  ctx.set_ii(1);
  ctx.J(); // warm-up: scratch sized
  // Read after the two warm-up evaluations, so their allocations stay out of allocs_per_point.
  long before = allocations;
  for (auto _ : state)
    for (size_type i = 0; i < pts.size(); ++i) {
      ctx.set_ii(i);
      benchmark::DoNotOptimize(ctx.K());
      benchmark::DoNotOptimize(ctx.J());
    }
  state.SetItemsProcessed(state.iterations() * pts.size());
  state.counters["allocs_per_point"] =
      double(allocations - before) / double(state.iterations() * pts.size());
}
BENCHMARK_CAPTURE(BM_jacobian_through_precomp, GT_PK_2_1, "GT_PK(2,1)");
BENCHMARK_CAPTURE(BM_jacobian_through_precomp, GT_PK_3_1, "GT_PK(3,1)");
BENCHMARK_CAPTURE(BM_jacobian_through_precomp, GT_QK_3_1, "GT_QK(3,1)");
BENCHMARK_CAPTURE(BM_jacobian_through_precomp, GT_PK_2_2, "GT_PK(2,2)");

// Inversion of interior points of one element.
void BM_inversion(benchmark::State &state, const char *name) {
  pgeometric_trans pgt = geotrans_from_name(name);
  std::vector<base_node> nodes;
  for (const base_node &x : pgt->geometric_nodes()) {
    base_node y(pgt->dim());
    // The product term vanishes at nodes with a single nonzero coordinate, which are just doubled,
    // but sends (1, 1) to (2.1, 2.1) and (0.5, 0.5) to (1.025, 1.025). This makes the QK and
    // degree 2 maps non-affine.
    for (size_type k = 0; k < y.size(); ++k) y[k] = 2 * x[k] + 0.1 * x[(k + 1) % y.size()] * x[k];
    nodes.push_back(y);
  }
  base_matrix G;
  vectors_to_base_matrix(G, nodes);
  std::vector<base_node> targets;
  for (int i = 0; i < 64; ++i) {
    base_node r(pgt->dim());
    // Coordinates start at 0.01, off the faces through the origin, and sum to less than 0.8 + 0.01
    // dim, which keeps the point interior.
    for (size_type k = 0; k < r.size(); ++k) r[k] = 0.8 * double((i * (k + 5)) % 13) / (13 * r.size()) + 0.01;
    // Mapped with the same nodes that gic receives, so each target has a known preimage inside the
    // element.
    targets.push_back(pgt->transform(r, G));
  }
  geotrans_inv_convex gic(nodes, pgt);
  base_node ref;
  for (auto _ : state)
    for (const base_node &x : targets) benchmark::DoNotOptimize(gic.invert(x, ref));
  state.SetItemsProcessed(state.iterations() * targets.size());
}
BENCHMARK_CAPTURE(BM_inversion, GT_PK_2_1, "GT_PK(2,1)");
BENCHMARK_CAPTURE(BM_inversion, GT_PK_3_1, "GT_PK(3,1)");
BENCHMARK_CAPTURE(BM_inversion, GT_QK_2_1, "GT_QK(2,1)");
BENCHMARK_CAPTURE(BM_inversion, GT_PK_2_2, "GT_PK(2,2)");

} // namespace

BENCHMARK_MAIN();
