// Elimination of Dirichlet constraints on a large system: m constraints on n unknowns, the
// other unknowns free. Two patterns of H: one unknown per constraint (disjoint rows, settled
// by the first pass alone), and the boundary mass matrix of a P1 boundary (tridiagonal rows
// over a chain of boundary unknowns, whose overlapping images go through Gram-Schmidt).
// The time should grow with n and m, not with their product.
#include <benchmark/benchmark.h>

#include <vector>

#include "lavo/lavo_col_matrix.h"
#include "procedures/velmor_dirichlet_nullspace.h"

namespace {

using lavo::size_type;
typedef lavo::col_matrix<lavo::wsvector<double>> matrix;

// Boundary unknowns spread over the n unknowns, one every n / m.
size_type boundary_dof(size_type r, size_type m, size_type n) { return size_type(uint64_t(r) * n / m); }

matrix disjoint_constraints(size_type m, size_type n) {
  matrix h(m, n);
  for (size_type r = 0; r < m; ++r) h.write(r, boundary_dof(r, m, n), 1.0);
  return h;
}

matrix boundary_mass(size_type m, size_type n) {
  matrix h(m, n);
  for (size_type r = 0; r < m; ++r) {
    h.write(r, boundary_dof(r, m, n), 2.0 / 3);
    if (r > 0) h.write(r, boundary_dof(r - 1, m, n), 1.0 / 6);
    if (r + 1 < m) h.write(r, boundary_dof(r + 1, m, n), 1.0 / 6);
  }
  return h;
}

template <matrix (*BUILD)(size_type, size_type)> void BM_dirichlet_nullspace(benchmark::State &state) {
  const size_type n = size_type(state.range(0)), m = size_type(state.range(1));
  const matrix h = BUILD(m, n);
  std::vector<double> r(m, 1.0), u0(n);
  size_type k = 0;
  for (auto _ : state) {
    matrix g(n, n);
    k = velmor::dirichlet_nullspace(h, g, lavo::tab_ref_with_origin<const double>(r.data(), m, &r),
                                    lavo::tab_ref_with_origin<double>(u0.data(), n, &u0));
    benchmark::DoNotOptimize(u0.data());
  }
  state.counters["kernel"] = double(k);
}

BENCHMARK_TEMPLATE(BM_dirichlet_nullspace, disjoint_constraints)
    ->Args({100000, 1000})
    ->Args({400000, 4000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_dirichlet_nullspace, boundary_mass)
    ->Args({100000, 1000})
    ->Args({400000, 4000})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
