// The assembly language without element computations: parsing a stiffness text, and one
// run of a node tree on a convex (data gathered, reduced, added into a vector) next to a
// hand-written dense loop over the same values.
//
// Counters: allocs_per_run (heap allocations per run of the tree once shaped: expected 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "assembly/velmor_asm_outputs.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "mesh/velmor_regular_meshes.h"

#include "bench_allocation_count.h"


using namespace velmor;

namespace {

void two_triangles(mesh &m) {
  bgeot::base_node p(2);
  const double xy[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (auto &c : xy) {
    p[0] = c[0];
    p[1] = c[1];
    m.add_point(p);
  }
  m.add_triangle(0, 1, 2);
  m.add_triangle(1, 3, 2);
}

// Parse and order the tree of the stiffness text, as every assembly call does once.
void BM_parse_stiffness_text(benchmark::State &state) {
  mesh m;
  two_triangles(m);
  mesh_fem mf(m);
  mf.set_classical_element(2);
  asm_col_ws_matrix K(mf.nb_dof(), mf.nb_dof());
  for (auto _ : state) {
    generic_assembly ga("M$1(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))");
    ga.add_mesh_fem(mf);
    ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(K));
    ga.parse();
    benchmark::DoNotOptimize(ga.tensor_nodes_list().size());
  }
}
BENCHMARK(BM_parse_stiffness_text);

// y(i) = sum_j t(i, j) u(j) for an n x n data block: through the tree, and by hand.
void BM_tree_matvec(benchmark::State &state) {
  const size_type n = size_type(state.range(0));
  std::vector<double> t(n * n), u(n), y(n, 0.0);
  for (size_type k = 0; k < n * n; ++k) t[k] = 1.0 / (1 + k);
  for (size_type k = 0; k < n; ++k) u[k] = 1.0 + k;
  const std::string N = std::to_string(n);
  generic_assembly ga("V(" + N + ")+=data$1(" + N + "," + N + ")(:,j).data$2(" + N + ")(j)");
  ga.add_data(new asm_data<std::vector<double>>(t));
  ga.add_data(new asm_data<std::vector<double>>(u));
  ga.add_vector_output(new asm_vec<std::vector<double>>(y));
  ga.parse();
  ga.exec_convex(0, 255);
  size_type cv = 1;
  const long before = allocations;
  for (auto _ : state) {
    ga.exec_convex(cv++, 255);  // a new convex each time: every node runs
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_run"] =
      benchmark::Counter(double(allocations - before) / double(state.iterations()));
}
BENCHMARK(BM_tree_matvec)->Arg(3)->Arg(6)->Arg(10)->Arg(30);

void BM_dense_matvec(benchmark::State &state) {
  const size_type n = size_type(state.range(0));
  std::vector<double> t(n * n), u(n), a(n * n), b(n), y(n, 0.0);
  for (size_type k = 0; k < n * n; ++k) t[k] = 1.0 / (1 + k);
  for (size_type k = 0; k < n; ++k) u[k] = 1.0 + k;
  for (auto _ : state) {
    // The same steps as the tree: gather both operands, contract, add.
    for (size_type k = 0; k < n * n; ++k) a[k] = t[k];
    for (size_type k = 0; k < n; ++k) b[k] = u[k];
    for (size_type i = 0; i < n; ++i) {
      double s = 0;
      for (size_type j = 0; j < n; ++j) s += a[i + n * j] * b[j];
      y[i] += s;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_dense_matvec)->Arg(3)->Arg(6)->Arg(10)->Arg(30);

// The stiffness matrix of -Laplace on the unit square in 2 N^2 right triangles, P1 or P2,
// lowest exact rule, into col_matrix<wsvector> entry by entry (the generic path).
// Counters: per_cell (time per cell).
void BM_stiffness(benchmark::State &state) {
  const size_type N = size_type(state.range(0));
  const short_type k = short_type(state.range(1));
  mesh m;
  regular_unit_mesh(m, {N, N}, bgeot::simplex_geotrans(2, 1));
  mesh_fem mf(m);
  mf.set_classical_element(k);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name(k == 1 ? "IM_TRIANGLE(1)" : "IM_TRIANGLE(2)"));
  const size_type n = mf.nb_dof();
  for (auto _ : state) {
    asm_col_ws_matrix K(n, n);
    generic_assembly ga("M$1(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))");
    ga.add_mesh_im(mim);
    ga.add_mesh_fem(mf);
    ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(K));
    ga.assemble(mesh_region::all_convexes());
    benchmark::DoNotOptimize(K.ncols());
  }
  // Seconds per cell, shown by the library in its time unit.
  state.counters["per_cell"] = benchmark::Counter(double(m.nb_convex()) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_stiffness)->Args({128, 1})->Args({64, 2})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
