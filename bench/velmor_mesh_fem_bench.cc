// Dof numbering of Lagrange spaces (P1 and P2, Qdim 1 and 3) on large triangle and
// tetrahedron meshes and at half their size, against a bare topological numbering of
// the same mesh (vertices, then the sorted unique edges); and the cost of a repeated
// query once numbered. Time divided by the local_dofs counter gives the cost per local dof.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_mult.h"

#include "space/velmor_mesh_fem.h"
#include "mesh/velmor_regular_meshes.h"

using namespace velmor;

namespace {

// Meshes by (dimension, cells per side), built once.
const mesh &the_mesh(dim_type N, size_type n) {
  static std::map<std::pair<int, size_type>, std::unique_ptr<mesh>> meshes;
  auto &m = meshes[{N, n}];
  if (!m) {
    m.reset(new mesh);
    regular_unit_mesh(*m, std::vector<size_type>(N, n), bgeot::simplex_geotrans(N, 1));
    m->convex_ordering();
  }
  return *m;
}

// args: dimension, cells per side, degree, Qdim
void BM_Numbering(benchmark::State &state) {
  const dim_type N = dim_type(state.range(0));
  const mesh &m = the_mesh(N, size_type(state.range(1)));
  const short_type k = short_type(state.range(2));
  const dim_type q = dim_type(state.range(3));
  double local = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<mesh_fem> mf(new mesh_fem(m, q));
    mf->set_classical_element(k);
    state.ResumeTiming();
    benchmark::DoNotOptimize(mf->nb_dof());
    state.PauseTiming();
    local = 0;
    for (size_type cv : mf->convex_index()) local += mf->dof_count_of_convex(cv);
    state.counters["dofs"] = mf->nb_dof();
    mf.reset();
    state.ResumeTiming();
  }
  state.counters["convexes"] = m.nb_convex();
  state.counters["local_dofs"] = local;
}

// The reference: vertices numbered as they are, edges by a sort of (min, max) pairs.
void BM_TopologicalNumbering(benchmark::State &state) {
  const dim_type N = dim_type(state.range(0));
  const mesh &m = the_mesh(N, size_type(state.range(1)));
  double local = 0;
  for (auto _ : state) {
    std::vector<std::pair<size_type, size_type>> edges;
    local = 0;
    for (size_type cv : m.convex_index()) {
      const bgeot::index_view p = m.ind_points_of_convex(cv);
      local += double(p.size());
      for (size_type a = 0; a < p.size(); ++a)
        for (size_type b = a + 1; b < p.size(); ++b) {
          edges.emplace_back(std::min(p[a], p[b]), std::max(p[a], p[b]));
          local += 1;
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    benchmark::DoNotOptimize(edges.data());
  }
  state.counters["local_dofs"] = local;
}

void BM_RepeatedQuery(benchmark::State &state) {
  const mesh &m = the_mesh(2, 200);
  mesh_fem mf(m);
  mf.set_classical_element(2);
  mf.nb_dof();
  for (auto _ : state) benchmark::DoNotOptimize(mf.nb_dof());
}

// The P2 dof graph (dofs coupled when they share a convex) as a compressed matrix, in the
// space's numbering or after a random renumbering; its bandwidth and profile.
struct dof_graph {
  lavo::csr_matrix<double> A;
  double bandwidth = 0, profile = 0;
};

dof_graph make_graph(bool shuffled) {
  const mesh &m = the_mesh(2, 500);
  mesh_fem mf(m);
  mf.set_classical_element(2);
  const size_type n = mf.nb_dof();
  std::vector<size_type> perm(n);
  std::iota(perm.begin(), perm.end(), 0);
  if (shuffled) std::shuffle(perm.begin(), perm.end(), std::mt19937(12345));
  std::vector<std::vector<size_type>> rows(n);
  for (size_type cv : mf.convex_index()) {
    dof_span d = mf.dofs_of_convex(cv);
    for (size_type i : d)
      for (size_type j : d) rows[perm[i]].push_back(perm[j]);
  }
  dof_graph g;
  g.A = lavo::csr_matrix<double>(n, n);
  g.A.jc.assign(std::size_t(n) + 1, 0);
  g.A.ir.clear();
  for (size_type i = 0; i < n; ++i) {
    std::sort(rows[i].begin(), rows[i].end());
    rows[i].erase(std::unique(rows[i].begin(), rows[i].end()), rows[i].end());
    g.A.ir.insert(g.A.ir.end(), rows[i].begin(), rows[i].end());
    g.A.jc[i + 1] = size_type(g.A.ir.size());
    const size_type lo = rows[i].front(), hi = rows[i].back();
    g.bandwidth = std::max(g.bandwidth, double(std::max(i - std::min(i, lo), hi - std::min(hi, i))));
    g.profile += double(i - std::min(i, lo));
  }
  g.A.pr.assign(g.A.ir.size(), 1.0);
  return g;
}

// arg: 0 the space's numbering, 1 randomly renumbered.
void BM_DofGraphProduct(benchmark::State &state) {
  static const dof_graph graphs[2] = {make_graph(false), make_graph(true)};
  const dof_graph &g = graphs[state.range(0)];
  std::vector<double> x(g.A.ncols()), y(g.A.nrows());
  for (size_type i = 0; i < x.size(); ++i) x[i] = 1.0 + (i % 7);
  for (auto _ : state) {
    lavo::mult(g.A, x, y);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["bandwidth"] = g.bandwidth;
  state.counters["profile"] = g.profile;
  state.counters["nnz"] = double(g.A.nnz());
}

// 708^2 * 2 ~ 10^6 triangles and 500^2 * 2 half of it; 40^3 * 6 tetrahedra and 32^3 * 6.
void numbering_args(benchmark::internal::Benchmark *b) {
  for (int side : {500, 708})
    for (int k : {1, 2})
      for (int q : {1, 3}) b->Args({2, side, k, q});
  for (int side : {32, 40})
    for (int k : {1, 2})
      for (int q : {1, 3}) b->Args({3, side, k, q});
}

} // namespace

BENCHMARK(BM_Numbering)->Apply(numbering_args)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TopologicalNumbering)
    ->Args({2, 500})
    ->Args({2, 708})
    ->Args({3, 32})
    ->Args({3, 40})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_RepeatedQuery);
BENCHMARK(BM_DofGraphProduct)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
