// The mesh generator on the unit disc and the unit ball (time, iterations, share of the
// Delaunay triangulations and of the rest, size and element quality of the result), beside gmsh on the
// same domains when it is installed (scripts/install_bench_tools.sh), and the Delaunay
// triangulation of random point sets with the cost of handing the points to Qhull.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "mesher/velmor_delaunay.h"
#include "mesh/velmor_import.h"
#include "mesh/velmor_mesh.h"
#include "mesher/velmor_mesher.h"
#include "mesher/velmor_mesher_record.h"

using namespace velmor;

namespace {

// Runs one generation with the generator's traces swallowed.
void BM_generate(benchmark::State &state, unsigned N, double h0) {
  const auto ball = std::make_shared<mesher_ball>(N == 2 ? base_node(0.0, 0.0) : base_node(0.0, 0.0, 0.0), 1.0);
  mesh m;
  double seconds = 0;
  for (auto _ : state) {
    std::ostringstream sink;
    std::streambuf *old = std::cout.rdbuf(sink.rdbuf());
    const auto t0 = std::chrono::steady_clock::now();
    build_mesh(m, *ball, h0, {}, 1, mvf_constant(1.0));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
  state.counters["other_s"] = seconds - r.delaunay_seconds; // the generator's own work
  state.counters["points"] = m.nb_points();
  state.counters["elements"] = ne;
  state.counters["q_min"] = qmin;
  state.counters["q_mean"] = qsum / ne;
  state.counters["q_below_half"] = below / ne;
}
BENCHMARK_CAPTURE(BM_generate, unit_disc_h0_0_05, 2, 0.05)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_generate, unit_ball_h0_0_1, 3, 0.1)->Iterations(1)->Unit(benchmark::kSecond);
// The README's ball (some minutes, most of them in the triangulations).
BENCHMARK_CAPTURE(BM_generate, unit_ball_h0_0_07, 3, 0.07)->Iterations(1)->Unit(benchmark::kSecond);

#ifdef VM_GMSH
// The same domain meshed by gmsh at the same target size, read back through the Gmsh
// reader and measured by the same quality function. Only gmsh's own run is timed.
void BM_gmsh(benchmark::State &state, unsigned N, double h0) {
  char dir[] = "/tmp/mesher_bench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string geo = std::string(dir) + "/domain.geo", msh = std::string(dir) + "/domain.msh";
  {
    std::ofstream f(geo);
    f << "SetFactory(\"OpenCASCADE\");\n"
      << (N == 2 ? "Disk(1) = {0, 0, 0, 1};\n" : "Sphere(1) = {0, 0, 0, 1};\n")
      << "Mesh.MeshSizeMin = " << h0 << ";\nMesh.MeshSizeMax = " << h0 << ";\n";
  }
  const std::string cmd = std::string(VM_GMSH) + " -" + std::to_string(N) + " -format msh22 -v 0 " + geo + " -o " + msh;
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("gmsh failed");
      return;
    }
  }
  mesh m;
  import_mesh(msh, "gmsh", m);
  double qmin = 1, qsum = 0, below = 0, ne = 0;
  for (size_type cv : m.convex_index()) {
    if (m.structure_of_convex(cv)->dim() != N) continue; // gmsh also writes boundary elements
    const double q = m.convex_quality_estimate(cv);
    qmin = std::min(qmin, q);
    qsum += q;
    if (q < 0.5) ++below;
    ++ne;
  }
  std::remove(geo.c_str());
  std::remove(msh.c_str());
  rmdir(dir);
  state.counters["points"] = m.nb_points();
  state.counters["elements"] = ne;
  state.counters["q_min"] = qmin;
  state.counters["q_mean"] = qsum / ne;
  state.counters["q_below_half"] = below / ne;
}
BENCHMARK_CAPTURE(BM_gmsh, unit_disc_h0_0_05, 2, 0.05)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_gmsh, unit_ball_h0_0_1, 3, 0.1)->Iterations(1)->Unit(benchmark::kSecond);
#endif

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
