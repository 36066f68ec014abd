// sp_lu and sp_gmres through the gateway against the same Meschach calls made
// directly, on five-point Laplacians of 10^4 to 10^5 unknowns, and the cost of
// the conversions alone. The gateway figures include the host stand-in's own
// copying of arguments and results, which a real interpreter does not do, so
// they bound the conversion overhead from above.
#include "sp_direct.h"
#include "vudavo_host.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

extern "C" int scivelmor_c_(void);

namespace {

// The Laplacian of a g by g grid, in the row-oriented layout of a Vudavo
// sparse matrix, with the Vudavo value made from it.
struct laplacian {
  int n = 0;
  std::vector<int> row_counts, col_pos;
  std::vector<double> values, b;
  vdh::value sparse;

  explicit laplacian(int g) : n(g * g) {
    std::vector<int> is, js;
    for (int i = 0; i < g; ++i)
      for (int j = 0; j < g; ++j) {
        int p = i * g + j, count = 0;
        auto add = [&](int q, double v) {
          col_pos.push_back(q + 1);
          values.push_back(v);
          is.push_back(p + 1);
          js.push_back(q + 1);
          ++count;
        };
        if (i > 0) add(p - g, -1);
        if (j > 0) add(p - 1, -1);
        add(p, 4);
        if (j < g - 1) add(p + 1, -1);
        if (i < g - 1) add(p + g, -1);
        row_counts.push_back(count);
      }
    sparse = vdh::sparse(n, n, is, js, values);
    b.resize(n);
    for (int i = 0; i < n; ++i) b[i] = 1.0 + 0.5 * std::sin(1.0 + i);
  }
  int nnz() const { return static_cast<int>(values.size()); }
};

// Fixed work per iteration: the tolerance is out of reach, so every run does
// exactly kIterations steps.
constexpr int kKrylov = 20;
constexpr int kIterations = 40;
constexpr double kUnreachable = 1e-300;

void set_entry_once() {
  static bool done = (vdh::set_entry(scivelmor_c_), true);
  (void)done;
}

// Times one toolbox call; `fails` says whether the call is meant to fail.
void time_call(benchmark::State &state, const char *name, const std::vector<vdh::value> &args,
               int lhs, bool fails = false) {
  set_entry_once();
  for (auto _ : state) {
    vdh::call_result r = vdh::call(name, args, lhs);
    if (r.ok == fails) state.SkipWithError(fails ? "the call did not fail" : r.error.c_str());
    benchmark::DoNotOptimize(r.outputs.data());
  }
}

// The Meschach copy of a Laplacian for the direct calls.
struct direct_matrix {
  sp_direct *d;
  explicit direct_matrix(const laplacian &lap)
      : d(sp_direct_make(lap.n, lap.n, lap.row_counts.data(), lap.col_pos.data(), lap.values.data())) {}
  ~direct_matrix() { sp_direct_free(d); }
  direct_matrix(const direct_matrix &) = delete;
  direct_matrix &operator=(const direct_matrix &) = delete;
};

void BM_sp_lu_gateway(benchmark::State &state) {
  laplacian lap(static_cast<int>(state.range(0)));
  time_call(state, "sp_lu", {lap.sparse}, 2);
  state.counters["unknowns"] = lap.n;
}

void BM_sp_lu_direct(benchmark::State &state) {
  laplacian lap(static_cast<int>(state.range(0)));
  direct_matrix A(lap);
  long factor_entries = 0;
  for (auto _ : state) benchmark::DoNotOptimize(factor_entries = sp_direct_lu(A.d, 1.0));
  state.counters["unknowns"] = lap.n;
  state.counters["factor_entries"] = static_cast<double>(factor_entries);
}

void BM_sp_gmres_gateway(benchmark::State &state) {
  laplacian lap(static_cast<int>(state.range(0)));
  time_call(state, "sp_gmres",
            {lap.sparse, vdh::dbl(lap.n, 1, lap.b), vdh::dbl(kUnreachable), vdh::dbl(kIterations),
             vdh::dbl(kKrylov)},
            2);
  state.counters["unknowns"] = lap.n;
}

void BM_sp_gmres_direct(benchmark::State &state) {
  laplacian lap(static_cast<int>(state.range(0)));
  direct_matrix A(lap);
  int steps = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(steps = sp_direct_gmres(A.d, lap.b.data(), kUnreachable, kKrylov, kIterations));
  state.counters["unknowns"] = lap.n;
  state.counters["steps"] = steps;
}

// A gateway call that fails right after its conversions: the host's argument
// handling, the checks and the copy of A into Meschach, then a size error on b.
void BM_conversion_gateway(benchmark::State &state) {
  laplacian lap(static_cast<int>(state.range(0)));
  time_call(state, "sp_lusolve", {lap.sparse, vdh::dbl(1.0)}, 1, true);
  state.SetComplexityN(lap.nnz());
  state.counters["unknowns"] = lap.n;
}

// The gateways' copy of a layout into Meschach alone.
void BM_conversion_copy(benchmark::State &state) {
  laplacian lap(static_cast<int>(state.range(0)));
  for (auto _ : state)
    sp_direct_copy_in(lap.n, lap.n, lap.nnz(), lap.row_counts.data(), lap.col_pos.data(), lap.values.data());
  state.SetComplexityN(lap.nnz());
  state.counters["unknowns"] = lap.n;
}

// Grid sides: 100^2 = 10^4 unknowns, 178^2 ~ 3.2 10^4, 317^2 ~ 10^5.
void grids(benchmark::internal::Benchmark *b) {
  for (int g : {100, 178, 317}) b->Arg(g);
  b->Unit(benchmark::kMillisecond);
}

// Banded LU fill grows as n^1.5 and its work as n^2: the largest grid takes
// minutes per factorisation, so the LU pair stops at 3.2 10^4 unknowns.
void lu_grids(benchmark::internal::Benchmark *b) {
  for (int g : {100, 178}) b->Arg(g);
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
}

} // namespace

BENCHMARK(BM_sp_lu_gateway)->Apply(lu_grids);
BENCHMARK(BM_sp_lu_direct)->Apply(lu_grids);
BENCHMARK(BM_sp_gmres_gateway)->Apply(grids);
BENCHMARK(BM_sp_gmres_direct)->Apply(grids);
BENCHMARK(BM_conversion_gateway)->Apply(grids)->Complexity(benchmark::oN);
BENCHMARK(BM_conversion_copy)->Apply(grids)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
