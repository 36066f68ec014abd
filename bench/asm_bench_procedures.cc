// The predefined assembly procedures at scale, on the unit square (or cube) cut into
// simplices: "laplacian" (coefficient on the P1 space) and the mass matrix at 263,169 P1
// unknowns next to the unit Laplacian written inline; linear elasticity per cell next to
// the same operator written with inline index letters; the Dirichlet constraints on the
// boundary of the 512 x 512 grid; the volumic source.
//
// Counters: per_cell (time per cell), unknowns.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "assembly/velmor_asm_outputs.h"
#include "procedures/velmor_assembling.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "mesh/velmor_regular_meshes.h"
#include "vudavo_host.h"

extern "C" int scivelmor_c_(void);

using namespace velmor;

namespace {

typedef std::vector<double> vec;

// A mesh of the unit square (N x N) or cube (N x N x N), a Lagrange space of degree k and
// Qdim q, and the lowest rule exact for products of gradients (or of values for masses).
struct problem {
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  mesh_region boundary;
  problem(size_type N, dim_type dim, short_type k, dim_type q, const char *im) {
    std::vector<size_type> counts(dim, N);
    regular_unit_mesh(m, counts, bgeot::simplex_geotrans(dim, 1));
    mf.set_qdim(q);
    mf.set_classical_element(k);
    mim.assign_method(integration_method_from_name(im));
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), boundary);
  }
  size_type n() const { return mf.nb_dof(); }
};

problem &p1_square() {
  static problem p(512, 2, 1, 1, "IM_TRIANGLE(2)");
  return p;
}

void per_cell(benchmark::State &state, const problem &p) {
  state.counters["per_cell"] = benchmark::Counter(double(p.m.nb_convex()) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["unknowns"] = double(p.n());
}

void BM_laplacian_coefficient_p1(benchmark::State &state) {
  problem &p = p1_square();
  const vec a(p.n(), 1.0);
  for (auto _ : state) {
    asm_col_ws_matrix K(p.n(), p.n());
    asm_laplacian(K, p.mim, p.mf, p.mf, a);
    benchmark::DoNotOptimize(K.ncols());
  }
  per_cell(state, p);
}
BENCHMARK(BM_laplacian_coefficient_p1)->Unit(benchmark::kMillisecond);

void BM_laplacian_unit_p1(benchmark::State &state) {
  problem &p = p1_square();
  for (auto _ : state) {
    asm_col_ws_matrix K(p.n(), p.n());
    asm_laplacian_unit(K, p.mim, p.mf);
    benchmark::DoNotOptimize(K.ncols());
  }
  per_cell(state, p);
}
BENCHMARK(BM_laplacian_unit_p1)->Unit(benchmark::kMillisecond);

void BM_mass_matrix_p1(benchmark::State &state) {
  problem &p = p1_square();
  for (auto _ : state) {
    asm_col_ws_matrix M(p.n(), p.n());
    asm_mass_matrix(M, p.mim, p.mf);
    benchmark::DoNotOptimize(M.ncols());
  }
  per_cell(state, p);
}
BENCHMARK(BM_mass_matrix_p1)->Unit(benchmark::kMillisecond);

void BM_volumic_source_p1(benchmark::State &state) {
  problem &p = p1_square();
  const vec F(p.n(), 1.0);
  for (auto _ : state) {
    vec V(p.n(), 0.0);
    asm_source_term(V, p.mim, p.mf, p.mf, F);
    benchmark::DoNotOptimize(V.data());
  }
  per_cell(state, p);
}
BENCHMARK(BM_volumic_source_p1)->Unit(benchmark::kMillisecond);

// h = 1 and r on the space itself: the weak rows and their nodal simplification on the
// 2048 boundary faces.
void BM_dirichlet_boundary_p1(benchmark::State &state) {
  problem &p = p1_square();
  const vec h(p.n(), 1.0), r(p.n(), 2.0);
  for (auto _ : state) {
    asm_col_ws_matrix H(p.n(), p.n());
    vec R(p.n(), 0.0);
    asm_generalized_dirichlet_constraints(H, R, p.mim, p.mf, p.mf, p.mf, h, r, p.boundary);
    benchmark::DoNotOptimize(R.data());
  }
  per_cell(state, p);
}
BENCHMARK(BM_dirichlet_boundary_p1)->Unit(benchmark::kMillisecond);

// Linear elasticity with Lamé coefficients on the space against the same operator with
// inline letters (lambda = mu = 1). Args: dimension, degree.
problem &elastic(dim_type dim, short_type k) {
  static std::unique_ptr<problem> cache[2][2];
  std::unique_ptr<problem> &p = cache[dim - 2][k - 1];
  if (!p) {
    const size_type N = dim == 2 ? (k == 1 ? 128 : 64) : (k == 1 ? 16 : 8);
    p.reset(new problem(N, dim, k, dim, dim == 2 ? "IM_TRIANGLE(2)" : "IM_TETRAHEDRON(2)"));
  }
  return *p;
}

void BM_linear_elasticity(benchmark::State &state) {
  problem &p = elastic(dim_type(state.range(0)), short_type(state.range(1)));
  mesh_fem mf_d(p.m);
  mf_d.set_classical_element(1);
  const vec lambda(mf_d.nb_dof(), 1.0), mu(mf_d.nb_dof(), 1.0);
  for (auto _ : state) {
    asm_col_ws_matrix K(p.n(), p.n());
    try {
      asm_linear_elasticity(K, p.mim, p.mf, mf_d, lambda, mu);
    } catch (const std::exception &e) {
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(K.ncols());
  }
  per_cell(state, p);
}
BENCHMARK(BM_linear_elasticity)->Args({2, 1})->Args({2, 2})->Args({3, 1})->Args({3, 2})->Unit(benchmark::kMillisecond);

// Constant coefficients: the same program shape as the inline one.
void BM_linear_elasticity_const(benchmark::State &state) {
  problem &p = elastic(dim_type(state.range(0)), short_type(state.range(1)));
  const vec lambda(1, 1.0), mu(1, 1.0);
  for (auto _ : state) {
    asm_col_ws_matrix K(p.n(), p.n());
    asm_linear_elasticity_const(K, p.mim, p.mf, lambda, mu);
    benchmark::DoNotOptimize(K.ncols());
  }
  per_cell(state, p);
}
BENCHMARK(BM_linear_elasticity_const)
    ->Args({2, 1})
    ->Args({2, 2})
    ->Args({3, 1})
    ->Args({3, 2})
    ->Unit(benchmark::kMillisecond);

void BM_linear_elasticity_inline(benchmark::State &state) {
  problem &p = elastic(dim_type(state.range(0)), short_type(state.range(1)));
  for (auto _ : state) {
    asm_col_ws_matrix K(p.n(), p.n());
    try {
      generic_assembly ga("t=comp(vGrad(#1).vGrad(#1));"
                          "M(#1,#1)+=sym(t(:,i,j,:,i,j)+t(:,j,i,:,i,j)+t(:,i,i,:,j,j))");
      ga.add_mesh_im(p.mim);
      ga.add_mesh_fem(p.mf);
      ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(K));
      ga.assemble(mesh_region::all_convexes());
    } catch (const std::exception &e) {
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(K.ncols());
  }
  per_cell(state, p);
}
BENCHMARK(BM_linear_elasticity_inline)
    ->Args({2, 1})
    ->Args({2, 2})
    ->Args({3, 1})
    ->Args({3, 2})
    ->Unit(benchmark::kMillisecond);

// The same Laplacian and mass matrix through the command, from the host's arguments to
// the sparse result handed back (gateway conversions included).
struct command_problem {
  vdh::value mim, mf, a;
  size_type n = 0;
  command_problem() {
    vdh::set_entry(scivelmor_c_);
    std::vector<double> t(513);
    for (size_type i = 0; i < t.size(); ++i) t[i] = double(i) / 512;
    const vdh::value ticks = vdh::dbl(1, int(t.size()), t);
    const vdh::value m = vdh::call("vm_mesh", {vdh::str("triangles grid"), ticks, ticks}).outputs.at(0);
    mf = vdh::call("vm_mesh_fem", {m, vdh::dbl(1)}).outputs.at(0);
    vdh::call("vm_mesh_fem_set", {mf, vdh::str("classical fem"), vdh::dbl(1)}, 0);
    const vdh::value im = vdh::call("vm_integ", {vdh::str("IM_TRIANGLE(2)")}).outputs.at(0);
    mim = vdh::call("vm_mesh_im", {m, im}).outputs.at(0);
    n = 513 * 513;
    // The space numbers its dofs on first use: not part of the assembly's cost.
    vdh::call("vm_mesh_fem_get", {mf, vdh::str("nbdof")});
    a = vdh::dbl(1, int(n), std::vector<double>(n, 1.0));
  }
};

void BM_vm_asm_command(benchmark::State &state) {
  static command_problem p;
  const bool laplacian = state.range(0) == 0;
  for (auto _ : state) {
    const vdh::call_result r = laplacian ? vdh::call("vm_asm", {vdh::str("laplacian"), p.mim, p.mf, p.mf, p.a})
                                         : vdh::call("vm_asm", {vdh::str("mass matrix"), p.mim, p.mf});
    if (!r.ok) {
      state.SkipWithError(r.error.c_str());
      break;
    }
  }
  state.SetLabel(laplacian ? "laplacian" : "mass matrix");
  state.counters["unknowns"] = double(p.n);
}
BENCHMARK(BM_vm_asm_command)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
