// Tensor reductions of the kind assembly runs on every convex, planned once and run many
// times, each next to Eigen's tensor contraction and a hand-written dense loop over the
// same values; and the planning of a product of six tensors.
//
// Counters: allocs_per_run (heap allocations per run after planning: expected 0) and
// vector_length (elements of the daxpy run of the top-level walk; 0 when the walk takes
// the plain loop).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include <eigen3/unsupported/Eigen/CXX11/Tensor>

#include "sparse_tensor/bgeot_tensor_reduction.h"

#include "bench_allocation_count.h"

using namespace bgeot;

namespace {

/// Values of a dense tensor (first index fastest) and the base pointer its views read.
struct values {
  std::vector<double> v;
  // view() hands out the address of this member, so the object must stay where it is while such a
  // view is in use. A copied values would also carry a p that still points into the source's
  // vector.
  double *p;
  tensor_ranges r;
  explicit values(const tensor_ranges &ranges, unsigned seed) : r(ranges) {
    std::size_t n = 1;
    for (auto x : r) n *= x;
    // The fixed seed gives the same numbers on every call, so the three variants of a product work
    // on identical data.
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    v.resize(n);
    for (double &x : v) x = d(g);
    // Taken after the resize, which may move the storage.
    p = v.data();
  }
  sparse_tensor_view view() {
    sparse_tensor_view w(r);
    w.set_base(&p);
    return w;
  }
};

enum kind { mat_vec, mat_mat, mat_mat_vec, trace };

struct problem {
  // Held by pointer so that growing this vector, or returning the problem, leaves each operand at
  // its address.
  std::vector<std::unique_ptr<values>> ops;
  std::vector<std::string> letters;
};

problem make_problem(kind k, size_type n) {
  problem p;
  auto add = [&](const tensor_ranges &r, const char *l) {
    // The seed is the operand's position plus one: the first gets 1, the second 2.
    p.ops.emplace_back(new values(r, unsigned(p.ops.size() + 1)));
    p.letters.push_back(l);
  };
  // Each string has one character per dimension: a space keeps that index in the result, a
  // repeated letter is summed over.
  switch (k) {
  case mat_vec: add({n, n}, " j"); add({n}, "j"); break;          // y(i) = a(i,j) b(j)
  case mat_mat: add({n, n}, " k"); add({n, n}, "k "); break;      // y(i,j) = a(i,k) b(k,j)
  // y(i) = a(i,k) b(k,j) c(j)
  case mat_mat_vec: add({n, n}, " k"); add({n, n}, "kj"); add({n}, "j"); break;
  // Both dimensions of the one operand share a letter, which walks its diagonal and leaves a
  // scalar.
  case trace: add({n, n}, "ii"); break;
  }
  return p;
}

void reduction(benchmark::State &state, kind k) {
  const size_type n = size_type(state.range(0));
  problem p = make_problem(k, n);
  tensor_reduction red;
  // The views point into p, which is declared before red and so is destroyed after it.
  for (std::size_t i = 0; i < p.ops.size(); ++i) red.add_operand(p.ops[i]->view(), p.letters[i]);
  red.plan();
  // One run before the count starts keeps any first-run allocation out of allocs_per_run.
  red.run();
  const long before = allocations.load();
  for (auto _ : state) {
    red.run();
    benchmark::DoNotOptimize(red.values().data());
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_run"] = double(allocations.load() - before) / double(state.iterations());
  state.counters["vector_length"] = red.walk().vector_length();
}

void eigen(benchmark::State &state, kind k) {
  typedef Eigen::TensorMap<Eigen::Tensor<double, 2>> map2;
  typedef Eigen::TensorMap<Eigen::Tensor<double, 1>> map1;
  // Sums dimension 1 of the left operand against dimension 0 of the right one.
  const Eigen::array<Eigen::IndexPair<int>, 1> inner = {Eigen::IndexPair<int>(1, 0)};
  const long n = state.range(0);
  problem p = make_problem(k, size_type(n));
  map2 a(p.ops[0]->v.data(), n, n);
  // The results are allocated before the count starts, so what is counted comes from evaluating
  // the contractions.
  Eigen::Tensor<double, 1> y1(n), tmp(n);
  Eigen::Tensor<double, 2> y2(n, n);
  Eigen::Tensor<double, 0> y0;
  const long before = allocations.load();
  for (auto _ : state) {
    switch (k) {
    case mat_vec: y1 = a.contract(map1(p.ops[1]->v.data(), n), inner); break;
    case mat_mat: y2 = a.contract(map2(p.ops[1]->v.data(), n, n), inner); break;
    case mat_mat_vec:
      // b c is formed first, which takes two matrix-vector products, about 2 n^2 multiplications,
      // instead of a matrix product of n^3.
      tmp = map2(p.ops[1]->v.data(), n, n).contract(map1(p.ops[2]->v.data(), n), inner);
      y1 = a.contract(tmp, inner);
      break;
    case trace: y0 = a.trace(); break;
    }
    benchmark::DoNotOptimize(y0.data());
    benchmark::DoNotOptimize(y1.data());
    benchmark::DoNotOptimize(y2.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_run"] = double(allocations.load() - before) / double(state.iterations());
}

void loop(benchmark::State &state, kind k) {
  const std::size_t n = std::size_t(state.range(0));
  problem p = make_problem(k, size_type(n));
  const double *a = p.ops[0]->v.data();
  // Stays null when the kind has no such operand; the cases below read b and c just where they
  // exist.
  const double *b = p.ops.size() > 1 ? p.ops[1]->v.data() : nullptr;
  const double *c = p.ops.size() > 2 ? p.ops[2]->v.data() : nullptr;
  // For n = 6: 36 entries for mat_mat, 1 for trace, 6 otherwise.
  const std::size_t ny = k == mat_mat ? n * n : k == trace ? 1 : n;
  std::vector<double> y(ny), t(n);
  for (auto _ : state) {
    // The loops accumulate into y, so it is cleared in each iteration, inside the timed part.
    std::fill(y.begin(), y.end(), 0.0);
    switch (k) {
    case mat_vec:
      // The row index runs innermost, so a is read column by column in storage order.
      for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) y[i] += a[i + j * n] * b[j];
      break;
    case mat_mat:
      for (std::size_t j = 0; j < n; ++j)
        for (std::size_t kk = 0; kk < n; ++kk)
          for (std::size_t i = 0; i < n; ++i) y[i + j * n] += a[i + kk * n] * b[kk + j * n];
      break;
    case mat_mat_vec:
      // t holds b c and is accumulated too, so it needs its own clearing.
      std::fill(t.begin(), t.end(), 0.0);
      for (std::size_t j = 0; j < n; ++j)
        for (std::size_t kk = 0; kk < n; ++kk) t[kk] += b[kk + j * n] * c[j];
      for (std::size_t kk = 0; kk < n; ++kk)
        for (std::size_t i = 0; i < n; ++i) y[i] += a[i + kk * n] * t[kk];
      break;
    case trace:
      // Diagonal entries lie n + 1 apart: for n = 6, offsets 0, 7, 14 up to 35.
      for (std::size_t i = 0; i < n; ++i) y[0] += a[i * (n + 1)];
      break;
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
}

// Starts with the arrow because it continues the registration expression before it.
#define SIZES ->Arg(6)->Arg(12)->Arg(30)->Arg(60)
BENCHMARK_CAPTURE(reduction, mat_vec, mat_vec) SIZES;
BENCHMARK_CAPTURE(eigen, mat_vec, mat_vec) SIZES;
BENCHMARK_CAPTURE(loop, mat_vec, mat_vec) SIZES;
BENCHMARK_CAPTURE(reduction, mat_mat, mat_mat) SIZES;
BENCHMARK_CAPTURE(eigen, mat_mat, mat_mat) SIZES;
BENCHMARK_CAPTURE(loop, mat_mat, mat_mat) SIZES;
BENCHMARK_CAPTURE(reduction, mat_mat_vec, mat_mat_vec) SIZES;
BENCHMARK_CAPTURE(eigen, mat_mat_vec, mat_mat_vec) SIZES;
BENCHMARK_CAPTURE(loop, mat_mat_vec, mat_mat_vec) SIZES;
BENCHMARK_CAPTURE(reduction, trace, trace) SIZES;
BENCHMARK_CAPTURE(eigen, trace, trace) SIZES;
BENCHMARK_CAPTURE(loop, trace, trace) SIZES;

// Planning of y(i, j) = a(i,a) b(a,b) c(b,c) d(c,d) e(d,e) f(e,j): the cheapest groups are
// contracted first in sub-reductions until four operands or fewer remain.
void plan_six_operands(benchmark::State &state) {
  const size_type n = size_type(state.range(0));
  // The letters chain each operand to the next; the spaces in the first and last keep i and j.
  const char *lets[] = {" a", "ab", "bc", "cd", "de", "e "};
  std::vector<std::unique_ptr<values>> ops;
  for (int i = 0; i < 6; ++i) ops.emplace_back(new values({n, n}, unsigned(i + 1)));
  size_type left = 0;
  // Unlike in reduction, nothing is warmed up: the count covers building the reduction, adding the
  // operands, planning and destruction.
  const long before = allocations.load();
  for (auto _ : state) {
    // Made anew in each iteration so that every plan starts from the six original operands.
    tensor_reduction red;
    for (int i = 0; i < 6; ++i) red.add_operand(ops[std::size_t(i)]->view(), lets[i]);
    red.plan();
    // Read after plan(), when the groups already contracted no longer count as separate operands.
    left = red.nb_operands();
  }
  state.counters["operands_after_split"] = left;
  state.counters["allocs_per_plan"] = double(allocations.load() - before) / double(state.iterations());
}
BENCHMARK(plan_six_operands)->Arg(6)->Arg(30)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
