// The mesh generator on the unit disc and the unit ball (time, iterations, share of the
// Delaunay triangulations, size and element quality of the result), and the Delaunay
// triangulation of random point sets with the cost of handing the points to Qhull.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <random>
#include <sstream>

#include "velmor/velmor_delaunay.h"
#include "velmor/velmor_mesh.h"
#include "velmor/velmor_mesher.h"
#include "velmor/velmor_mesher_record.h"

using namespace velmor;

namespace {

// Runs one generation with the generator's traces swallowed.
void BM_generate(benchmark::State &state, unsigned N, double h0) {
  const auto ball = std::make_shared<mesher_ball>(N == 2 ? base_node(0.0, 0.0) : base_node(0.0, 0.0, 0.0), 1.0);
  mesh m;
  for (auto _ : state) {
    std::ostringstream sink;
    std::streambuf *old = std::cout.rdbuf(sink.rdbuf());
    build_mesh(m, *ball, h0, {}, 1, mvf_constant(1.0));
    std::cout.rdbuf(old);
  }
  const mesher_report &r = last_mesher_report();
  double qmin = 1, qsum = 0, below = 0;
  for (size_type cv : m.convex_index()) {
    const double q = m.convex_quality_estimate(cv);
    qmin = std::min(qmin, q);
    qsum += q;
    if (q < 0.5) ++below;
  }
  const double ne = double(m.nb_convex());
  state.counters["iterations"] = r.iterations;
  state.counters["delaunay_calls"] = r.delaunay_calls;
  state.counters["delaunay_s"] = r.delaunay_seconds;
  state.counters["points"] = m.nb_points();
  state.counters["elements"] = ne;
  state.counters["q_min"] = qmin;
  state.counters["q_mean"] = qsum / ne;
  state.counters["q_below_half"] = below / ne;
}
BENCHMARK_CAPTURE(BM_generate, unit_disc_h0_0_05, 2, 0.05)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_generate, unit_ball_h0_0_1, 3, 0.1)->Iterations(1)->Unit(benchmark::kSecond);

std::vector<bgeot::base_node> random_points(unsigned n, unsigned N) {
  std::mt19937 g(42);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<bgeot::base_node> pts(n, bgeot::base_node(N));
  for (auto &p : pts)
    for (unsigned k = 0; k < N; ++k) p[k] = u(g);
  return pts;
}

void BM_delaunay(benchmark::State &state) {
  const unsigned n = unsigned(state.range(0)), N = unsigned(state.range(1));
  const auto pts = random_points(n, N);
  simplex_table_type t;
  for (auto _ : state) delaunay(pts, t);
  state.counters["simplices"] = t.ncols();
  state.counters["s_per_point"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_delaunay)->Args({100000, 2})->Args({100000, 3})->Unit(benchmark::kMillisecond);

// What delaunay adds to Qhull's own run: the copy of the points into one flat array
// (the table is filled from Qhull's facets in the same pass that Qhull needs anyway).
void BM_delaunay_copy(benchmark::State &state) {
  const unsigned n = unsigned(state.range(0)), N = unsigned(state.range(1));
  const auto pts = random_points(n, N);
  std::vector<double> flat;
  for (auto _ : state) {
    flat.resize(std::size_t(n) * N);
    for (unsigned i = 0; i < n; ++i)
      for (unsigned k = 0; k < N; ++k) flat[std::size_t(i) * N + k] = pts[i][k];
    benchmark::DoNotOptimize(flat.data());
  }
}
BENCHMARK(BM_delaunay_copy)->Args({100000, 2})->Args({100000, 3})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
