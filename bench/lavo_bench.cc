// Linear-algebra benchmarks, each next to its Eigen 3 counterpart in the
// same run: sparse assembly by random +=, compressed matrix-vector products
// on a 2-D Laplacian, the sparse product of that Laplacian with itself,
// dense 500 x 500 products, and 3 x 3 inverses and determinants.
//
// On a virtual machine the first touch of a fresh 4 KiB page can cost more
// than the code under test, and whether a benchmark gets
// fresh pages depends on what malloc kept from the one before. So the process
// keeps all the memory it frees (no trimming, no mmap) and the sparse
// benchmarks run once untimed: every library is measured on touched memory.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

// The project keeps assertions on in its optimised builds; the reference
// library's own checks are turned off so that it is measured as it is shipped.
#define EIGEN_NO_DEBUG
#include <eigen3/Eigen/Dense>
#include <eigen3/Eigen/Sparse>

#include "lavo/lavo_lu.h"
#include "lavo/lavo_mult.h"

// The replaced operator new below takes its memory from malloc; GCC cannot see
// that the replaced delete pairs with it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Counting allocator, while counting is on: bytes requested, calls, and the
// bytes held by the blocks allocated and not yet released (usable sizes).
std::atomic<bool> counting{false};
std::atomic<size_t> allocated_bytes{0}, allocation_calls{0};
std::atomic<long long> live_bytes{0};

struct count_scope {
  count_scope() {
    allocated_bytes = 0;
    allocation_calls = 0;
    live_bytes = 0;
    counting = true;
  }
  ~count_scope() { counting = false; }
};

const bool heap_kept = [] {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
  return true;
}();

} // namespace

void *operator new(size_t n) {
  if (counting) {
    allocated_bytes += n;
    ++allocation_calls;
  }
  if (void *p = std::malloc(n ? n : 1)) {
    if (counting) live_bytes += (long long)malloc_usable_size(p);
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
  if (counting && p) live_bytes -= (long long)malloc_usable_size(p);
  std::free(p);
}
void operator delete(void *p, size_t) noexcept { operator delete(p); }

namespace {

using lavo::size_type;

constexpr size_type assembly_n = 100000, per_column = 20;

/// The (row, column, value) triples of the assembly benchmark, in random order.
const std::vector<std::tuple<size_type, size_type, double>> &assembly_triples() {
  static const auto t = [] {
    std::mt19937 gen(1);
    std::uniform_int_distribution<size_type> idx(0, assembly_n - 1);
    std::vector<std::tuple<size_type, size_type, double>> v;
    v.reserve(size_t(assembly_n) * per_column);
    for (size_t k = 0; k < size_t(assembly_n) * per_column; ++k) v.emplace_back(idx(gen), idx(gen), 1.0 + k % 7);
    return v;
  }();
  return t;
}

// bytes_per_entry: bytes requested while filling, per stored entry (memory
// given back during the fill included); live_bytes_per_entry: bytes held by
// the matrix afterwards, per stored entry.
void lavo_assembly(benchmark::State &state) {
  const auto &t = assembly_triples();
  double bytes = 0, live = 0, entries = 0;
  for (auto _ : state) {
    count_scope c;
    lavo::col_matrix<lavo::wsvector<double>> m(assembly_n, assembly_n);
    for (const auto &[i, j, v] : t) m(i, j) += v;
    bytes = double(allocated_bytes);
    live = double(live_bytes);
    entries = m.nnz();
    lavo::csc_matrix<double> csc(m);
    benchmark::DoNotOptimize(csc.pr.data());
  }
  state.counters["ns_per_insertion"] = benchmark::Counter(double(t.size()) * state.iterations(),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_entry"] = bytes / entries;
  state.counters["live_bytes_per_entry"] = live / entries;
}
BENCHMARK(lavo_assembly)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.1);

void eigen_assembly(benchmark::State &state) {
  const auto &t = assembly_triples();
  double bytes = 0, live = 0, entries = 0;
  for (auto _ : state) {
    count_scope c;
    std::vector<Eigen::Triplet<double>> tr;
    for (const auto &[i, j, v] : t) tr.emplace_back(int(i), int(j), v);
    Eigen::SparseMatrix<double> m(assembly_n, assembly_n);
    m.setFromTriplets(tr.begin(), tr.end());
    bytes = double(allocated_bytes);
    // What stays is the matrix: the triplets are not counted.
    live = double(live_bytes) - double(malloc_usable_size(tr.data()));
    entries = double(m.nonZeros());
    benchmark::DoNotOptimize(m.valuePtr());
  }
  state.counters["ns_per_insertion"] = benchmark::Counter(double(t.size()) * state.iterations(),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_entry"] = bytes / entries;
  state.counters["live_bytes_per_entry"] = live / entries;
}
BENCHMARK(eigen_assembly)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.1);

constexpr size_type grid = 1000; // 10^6 unknowns

/// The 2-D 5-point Laplacian on a grid x grid mesh, in both libraries.
const lavo::csc_matrix<double> &lavo_laplacian() {
  static const auto a = [] {
    lavo::col_matrix<lavo::rsvector<double>> m(grid * grid, grid * grid);
    for (size_type y = 0; y < grid; ++y)
      for (size_type x = 0; x < grid; ++x) {
        const size_type k = y * grid + x;
        auto &col = m.col(k);
        if (y > 0) col.push_back_unchecked(k - grid, -1.0);
        if (x > 0) col.push_back_unchecked(k - 1, -1.0);
        col.push_back_unchecked(k, 4.0);
        if (x + 1 < grid) col.push_back_unchecked(k + 1, -1.0);
        if (y + 1 < grid) col.push_back_unchecked(k + grid, -1.0);
      }
    return lavo::csc_matrix<double>(m);
  }();
  return a;
}

const Eigen::SparseMatrix<double> &eigen_laplacian() {
  static const auto a = [] {
    const auto &l = lavo_laplacian();
    std::vector<Eigen::Triplet<double>> t;
    for (size_type j = 0; j < l.nc; ++j)
      for (size_type p = l.jc[j]; p < l.jc[j + 1]; ++p) t.emplace_back(int(l.ir[p]), int(j), l.pr[p]);
    Eigen::SparseMatrix<double> m(grid * grid, grid * grid);
    m.setFromTriplets(t.begin(), t.end());
    return m;
  }();
  return a;
}

void lavo_spmv(benchmark::State &state) {
  const auto &a = lavo_laplacian();
  std::vector<double> x(a.nc, 1.0), y(a.nr);
  for (size_type i = 0; i < a.nc; ++i) x[i] = 1.0 + (i % 13);
  for (auto _ : state) {
    lavo::mult(a, x, y);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(lavo_spmv)->Unit(benchmark::kMillisecond);

void lavo_spmv_transposed(benchmark::State &state) {
  const auto &a = lavo_laplacian();
  std::vector<double> x(a.nc, 1.0), y(a.nr);
  for (size_type i = 0; i < a.nc; ++i) x[i] = 1.0 + (i % 13);
  for (auto _ : state) {
    lavo::mult(lavo::transposed(a), x, y);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(lavo_spmv_transposed)->Unit(benchmark::kMillisecond);

void eigen_spmv(benchmark::State &state) {
  const auto &a = eigen_laplacian();
  Eigen::VectorXd x(a.cols()), y(a.rows());
  for (int i = 0; i < a.cols(); ++i) x[i] = 1.0 + (i % 13);
  for (auto _ : state) {
    y.noalias() = a * x;
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(eigen_spmv)->Unit(benchmark::kMillisecond);

void eigen_spmv_transposed(benchmark::State &state) {
  const auto &a = eigen_laplacian();
  Eigen::VectorXd x(a.cols()), y(a.rows());
  for (int i = 0; i < a.cols(); ++i) x[i] = 1.0 + (i % 13);
  for (auto _ : state) {
    y.noalias() = a.transpose() * x;
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(eigen_spmv_transposed)->Unit(benchmark::kMillisecond);

void lavo_sparse_product(benchmark::State &state) {
  const auto &a = lavo_laplacian();
  double live = 0, entries = 0;
  for (auto _ : state) {
    count_scope c;
    lavo::col_matrix<lavo::wsvector<double>> r(a.nr, a.nc);
    lavo::mult(a, a, r);
    live = double(live_bytes);
    entries = r.nnz();
    benchmark::DoNotOptimize(r.col(0).nnz());
  }
  state.counters["live_bytes_per_entry"] = live / entries;
}
BENCHMARK(lavo_sparse_product)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.1);

void eigen_sparse_product(benchmark::State &state) {
  const auto &a = eigen_laplacian();
  double live = 0, entries = 0;
  for (auto _ : state) {
    count_scope c;
    Eigen::SparseMatrix<double> r = a * a;
    live = double(live_bytes);
    entries = double(r.nonZeros());
    benchmark::DoNotOptimize(r.valuePtr());
  }
  state.counters["live_bytes_per_entry"] = live / entries;
}
BENCHMARK(eigen_sparse_product)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.1);

constexpr size_type dense_n = 500;

void lavo_dense_mult(benchmark::State &state) {
  lavo::dense_matrix<double> a(dense_n, dense_n), b(dense_n, dense_n), c(dense_n, dense_n);
  for (size_type k = 0; k < dense_n * dense_n; ++k) a.data()[k] = std::sin(k), b.data()[k] = std::cos(k);
  for (auto _ : state) {
    lavo::mult(a, b, c);
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["GFlops"] =
      benchmark::Counter(2.0 * dense_n * dense_n * dense_n * state.iterations(), benchmark::Counter::kIsRate,
                         benchmark::Counter::kIs1000);
}
BENCHMARK(lavo_dense_mult)->Unit(benchmark::kMillisecond);

void eigen_dense_mult(benchmark::State &state) {
  Eigen::MatrixXd a(dense_n, dense_n), b(dense_n, dense_n), c(dense_n, dense_n);
  for (size_type k = 0; k < dense_n * dense_n; ++k) a.data()[k] = std::sin(k), b.data()[k] = std::cos(k);
  for (auto _ : state) {
    c.noalias() = a * b;
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["GFlops"] =
      benchmark::Counter(2.0 * dense_n * dense_n * dense_n * state.iterations(), benchmark::Counter::kIsRate,
                         benchmark::Counter::kIs1000);
}
BENCHMARK(eigen_dense_mult)->Unit(benchmark::kMillisecond);

constexpr size_type small_count = 1000000;

/// 10^6 inverses and determinants of 3 x 3 matrices, counting allocations.
void lavo_inverse_3x3(benchmark::State &state) {
  std::vector<lavo::dense_matrix<double>> ms(1000, lavo::dense_matrix<double>(3, 3));
  for (size_type k = 0; k < ms.size(); ++k)
    for (size_type e = 0; e < 9; ++e) ms[k].data()[e] = (e % 4 == 0 ? 4.0 : 0.0) + std::sin(k * 9 + e);
  double allocations = 0, s = 0;
  for (auto _ : state) {
    count_scope c;
    for (size_type r = 0; r < small_count / ms.size(); ++r)
      for (auto &m : ms) s += lavo::dense_inverse(m) + lavo::dense_determinant(m);
    allocations = double(allocation_calls);
    benchmark::DoNotOptimize(s);
  }
  state.counters["allocations"] = allocations;
  state.counters["ns_per_pair"] = benchmark::Counter(double(small_count) * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(lavo_inverse_3x3)->Unit(benchmark::kMillisecond);

void eigen_inverse_3x3(benchmark::State &state) {
  std::vector<Eigen::Matrix3d> ms(1000);
  for (size_type k = 0; k < ms.size(); ++k)
    for (size_type e = 0; e < 9; ++e) ms[k].data()[e] = (e % 4 == 0 ? 4.0 : 0.0) + std::sin(k * 9 + e);
  double s = 0;
  for (auto _ : state) {
    for (size_type r = 0; r < small_count / ms.size(); ++r)
      for (auto &m : ms) {
        const double d = m.determinant();
        m = m.inverse().eval();
        s += d + m.determinant();
      }
    benchmark::DoNotOptimize(s);
  }
  state.counters["ns_per_pair"] = benchmark::Counter(double(small_count) * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(eigen_inverse_3x3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
