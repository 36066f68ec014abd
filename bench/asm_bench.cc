// Assembly of whole matrices by the assembly language, one core (OPENBLAS_NUM_THREADS=1):
// the stiffness of -Laplace, "M$1(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))", lowest
// exact rule, unit square in 2 N^2 triangles or cube in 6 N^3 tetrahedra (case 0: 2-D P1
// N = 512; 1: 2-D P2 N = 256; 2: 3-D P1 N = 32; 3: 2-D P2 N = 512), into the compressed
// output, beside the same element matrices through Eigen's setFromTriplets and the
// entry-by-entry output into col_matrix<wsvector>. Also the mass matrix, the coefficient
// text with data on P1, 10^4 small assemblies (parse and set-up per call) and
// vm_asm('volumic', ...) end to end.
// Counters: ns_per_cell; bytes_per_entry (handed-over storage per entry); peak_MB (the
// process's peak so far: filter one case to read its own); allocs_per_cell.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <eigen3/Eigen/Sparse>
#include <memory>
#include <stdexcept>
#include <vector>

#include "lavo/lavo_compressed.h"
#include "assembly/velmor_asm_compressed.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "mesh/velmor_regular_meshes.h"

#include "bench_allocation_count.h"
#include "vudavo_host.h"

extern "C" int scivelmor_c_(void);

using namespace velmor;

namespace {

const char *stiffness_text = "M$1(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))";
const char *mass_text = "M$1(#1,#1)+=sym(comp(Base(#1).Base(#1)))";
const char *coefficient_text = "a=data$1(#2); M$1(#1,#1)+=sym(comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,i,j).a(j))";

struct problem {
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  std::vector<double> coefficient;
  problem(int dim, size_type N, short_type k) {
    regular_unit_mesh(m, std::vector<size_type>(dim, N), bgeot::simplex_geotrans(dim_type(dim), 1));
    mf.set_classical_element(k);
    mim.assign_method(integration_method_from_name(dim == 3 ? "IM_TETRAHEDRON(1)"
                                                   : k == 1 ? "IM_TRIANGLE(1)"
                                                            : "IM_TRIANGLE(2)"));
    coefficient.assign(mf.nb_dof(), 1.0);
    for (size_type i = 0; i < coefficient.size(); ++i) coefficient[i] += 1e-3 * double(i % 7);
    mf.nb_dof();  // numbered before any timing
  }
  void setup(generic_assembly &ga) {
    ga.add_mesh_im(mim);
    ga.add_mesh_fem(mf);
    ga.add_mesh_fem(mf);
    ga.add_data(new asm_data<std::vector<double>>(coefficient));
  }
};

problem &problem_of(int c) {
  static std::unique_ptr<problem> cached[4];
  static const int dims[4] = {2, 2, 3, 2};
  static const size_type Ns[4] = {512, 256, 32, 512};
  static const short_type ks[4] = {1, 2, 1, 2};
  for (int i = 0; i < 4; ++i)
    if (i != c) cached[i].reset();  // one mesh at a time keeps the peak honest
  if (!cached[c]) cached[c].reset(new problem(dims[c], Ns[c], ks[c]));
  return *cached[c];
}

double peak_mb() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

void set_counters(benchmark::State &state, const problem &p, double bytes_per_entry, long allocs_one_run) {
  const double cells = double(p.m.nb_convex());
  state.counters["ns_per_cell"] =
      benchmark::Counter(cells * double(state.iterations()) * 1e-9, benchmark::Counter::kIsRate |
                                                                       benchmark::Counter::kInvert);
  state.counters["bytes_per_entry"] = bytes_per_entry;
  state.counters["peak_MB"] = peak_mb();
  state.counters["allocs_per_cell"] = double(allocs_one_run) / cells;
}

void compressed_run(benchmark::State &state, problem &p, const char *text) {
  const size_type n = p.mf.nb_dof();
  double bytes = 0;
  long allocs = -1;
  for (auto _ : state) {
    const long before = allocations;
    asm_compressed_matrix K(n, n);
    generic_assembly ga(text);
    p.setup(ga);
    ga.add_matrix_output(new asm_mat<asm_compressed_matrix>(K));
    ga.assemble(mesh_region::all_convexes());
    lavo::csc_matrix<double> A;
    K.release_csc(A);
    if (allocs < 0) allocs = allocations - before;
    bytes = double(A.pr.size() * 8 + A.ir.size() * 4 + A.jc.size() * 4) / double(A.nnz());
    benchmark::DoNotOptimize(A.pr.data());
  }
  set_counters(state, p, bytes, allocs);
}

void BM_stiffness_compressed(benchmark::State &state) {
  compressed_run(state, problem_of(int(state.range(0))), stiffness_text);
}
BENCHMARK(BM_stiffness_compressed)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The same element matrices, gathered as triplets by an output node, then Eigen.
struct triplet_output : ATN {
  triplet_output(ATN_tensor &c, const mesh_fem &r, const mesh_fem &cl, std::vector<Eigen::Triplet<double>> &t)
      : mr(r), mc(cl), out(t) {
    add_child(c);
  }
  void reinit_shape() override {
    build_iterator(it, {&child(0)->tensor()}, true);
    cache.clear();
  }
  void exec_convex(size_type cv, dim_type) override {
    const dof_span dr = mr.dofs_of_convex(cv), dc = mc.dofs_of_convex(cv);
    if (cache.empty()) cache_matrix_entries(it, cache);
    for (const auto &e : cache)
      if (*e.cell != 0) out.emplace_back(int(dr[e.i]), int(dc[e.j]), *e.cell);
  }
  const mesh_fem &mr, &mc;
  std::vector<Eigen::Triplet<double>> &out;
  sparse_tensor_iterator it;
  std::vector<matrix_entry_ref> cache;
};
struct triplet_mat : base_asm_mat {
  std::vector<Eigen::Triplet<double>> t;
  ATN *create_output(ATN_tensor &c, const mesh_fem &r, const mesh_fem &cl) override {
    return new triplet_output(c, r, cl, t);
  }
};

void BM_stiffness_eigen_triplets(benchmark::State &state) {
  problem &p = problem_of(int(state.range(0)));
  const int n = int(p.mf.nb_dof());
  double bytes = 0;
  long allocs = -1;
  for (auto _ : state) {
    const long before = allocations;
    triplet_mat *tm = new triplet_mat;
    generic_assembly ga(stiffness_text);
    p.setup(ga);
    ga.add_matrix_output(tm);
    ga.assemble(mesh_region::all_convexes());
    Eigen::SparseMatrix<double> A(n, n);
    A.setFromTriplets(tm->t.begin(), tm->t.end());
    A.prune(0.0);
    if (allocs < 0) allocs = allocations - before;
    bytes = double(A.nonZeros() * 12 + (n + 1) * 4) / double(A.nonZeros());
    benchmark::DoNotOptimize(A.valuePtr());
  }
  set_counters(state, p, bytes, allocs);
}
BENCHMARK(BM_stiffness_eigen_triplets)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_stiffness_entry_by_entry(benchmark::State &state) {
  problem &p = problem_of(int(state.range(0)));
  const size_type n = p.mf.nb_dof();
  long allocs = -1;
  double bytes = 0;
  for (auto _ : state) {
    const long before = allocations;
    asm_col_ws_matrix K(n, n);
    generic_assembly ga(stiffness_text);
    p.setup(ga);
    ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(K));
    ga.assemble(mesh_region::all_convexes());
    lavo::csc_matrix<double> A(K);  // the conversion every caller makes
    if (allocs < 0) allocs = allocations - before;
    bytes = double(A.pr.size() * 8 + A.ir.size() * 4 + A.jc.size() * 4) / double(A.nnz());
    benchmark::DoNotOptimize(A.pr.data());
  }
  set_counters(state, p, bytes, allocs);
}
BENCHMARK(BM_stiffness_entry_by_entry)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_mass_compressed(benchmark::State &state) { compressed_run(state, problem_of(0), mass_text); }
BENCHMARK(BM_mass_compressed)->Unit(benchmark::kMillisecond);

// asm_laplacian's text with its coefficient on P1 (target: within 1.5x of case 0).
void BM_coefficient_stiffness_compressed(benchmark::State &state) {
  compressed_run(state, problem_of(0), coefficient_text);
}
BENCHMARK(BM_coefficient_stiffness_compressed)->Unit(benchmark::kMillisecond);

// Parse, set-up, run and hand-over on two triangles: what a small call costs.
void BM_small_assemblies(benchmark::State &state) {
  mesh m;
  regular_unit_mesh(m, {1, 1}, bgeot::simplex_geotrans(2, 1));  // two triangles
  mesh_fem mf(m);
  mf.set_classical_element(1);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(1)"));
  const size_type n = mf.nb_dof();
  for (auto _ : state) {
    for (int k = 0; k < 10000; ++k) {
      asm_compressed_matrix K(n, n);
      generic_assembly ga(stiffness_text);
      ga.add_mesh_im(mim);
      ga.add_mesh_fem(mf);
      ga.add_matrix_output(new asm_mat<asm_compressed_matrix>(K));
      ga.assemble(mesh_region::all_convexes());
      lavo::csc_matrix<double> A;
      K.release_csc(A);
      benchmark::DoNotOptimize(A.pr.data());
    }
  }
}
BENCHMARK(BM_small_assemblies)->Unit(benchmark::kMillisecond);

// vm_asm('volumic', stiffness text, mim, mf) end to end on case 0's sizes (a mesh the
// command builds, 2 N^2 triangles), the sparse output crossing the gateway included.
void BM_vm_asm_volumic(benchmark::State &state) {
  static bool entry = (vdh::set_entry(scivelmor_c_), true);
  (void)entry;
  const int N = 512;
  std::vector<double> x(N + 1);
  for (int i = 0; i <= N; ++i) x[i] = double(i) / N;
  auto one = [](vdh::call_result r) {
    if (!r.ok || r.outputs.empty()) throw std::runtime_error(r.error);
    return r.outputs[0];
  };
  const vdh::value m = one(vdh::call("vm_mesh", {vdh::str("regular simplices"), vdh::dbl(1, N + 1, x),
                                                  vdh::dbl(1, N + 1, x)}));
  const vdh::value mf = one(vdh::call("vm_mesh_fem", {m, vdh::dbl(1)}));
  vdh::call("vm_mesh_fem_set", {mf, vdh::str("classical fem"), vdh::dbl(1)}, 0);
  const vdh::value im = one(vdh::call("vm_integ", {vdh::str("IM_TRIANGLE(1)")}));
  const vdh::value mim = one(vdh::call("vm_mesh_im", {m, im}));
  vdh::call("vm_asm", {vdh::str("volumic"), vdh::str(stiffness_text), mim, mf}, 1);  // dofs numbered first
  for (auto _ : state) {
    vdh::call_result r = vdh::call("vm_asm", {vdh::str("volumic"), vdh::str(stiffness_text), mim, mf}, 1);
    if (!r.ok) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.outputs.data());
  }
  state.counters["ns_per_cell"] = benchmark::Counter(2.0 * N * N * double(state.iterations()) * 1e-9,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_vm_asm_volumic)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
