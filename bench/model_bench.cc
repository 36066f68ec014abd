// A Poisson problem as a model at 263,169 P1 unknowns (the unit square in 512 x 512 cells):
// Laplacian, source and Dirichlet (multipliers) bricks and the model's solve with SuperLU,
// next to the same system built by the assembly procedures and solved by the same SuperLU
// call; the re-solve of the unchanged linear model, whose bricks are not computed again;
// Newton's method on the same problem with a cubic term. The threshold factorisations of
// the models' 'gmres/ilut' (fill 40) and 'gmres/ilutp' (fill 20), both at threshold 1e-7,
// beside ILU(0), on the tangent matrix of a 3-D P2 Poisson problem with its Dirichlet
// condition penalised by 1e8, at 4,913, 15,625 and 35,937 unknowns.
//
// Counters: unknowns; recomputed (bricks whose terms were computed during the timed solve);
// newton_iterations; ns_per_row and factor_entries (nnz of L and U) of a factorisation.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_iter.h"
#include "lavo/lavo_precond_ilu.h"
#include "lavo/lavo_precond_ilut.h"
#include "lavo/lavo_precond_ilutp.h"
#include "procedures/velmor_assembling.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "model/velmor_model_bricks.h"
#include "model/velmor_model_solvers.h"
#include "model/velmor_models.h"
#include "mesh/velmor_regular_meshes.h"
#include "lavo/velmor_superlu.h"

using namespace velmor;

namespace {

typedef std::vector<double> vec;

struct square {
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  explicit square(size_type N) {
    regular_unit_mesh(m, {N, N}, bgeot::simplex_geotrans(2, 1));
    mf.set_classical_element(1);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
    mesh_region outer;
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
    mesh_region R = m.region(1);
    for (mesh_region_visitor v(outer, m); !v.finished(); ++v) R.add(v.cv(), v.f());
  }
};

square &problem() {
  static square s(512);
  return s;
}

std::unique_ptr<model> poisson(square &s) {
  std::unique_ptr<model> md(new model);
  md->add_fem_variable("u", s.mf);
  add_Laplacian_brick(*md, s.mim, "u");
  md->add_initialized_fixed_size_data("f", vec{1.0});
  add_source_term_brick(*md, s.mim, "u", "f");
  add_Dirichlet_condition_with_multipliers(*md, s.mim, "u", s.mf, 1);
  return md;
}

void solve(model &md) {
  lavo::iteration_controller iter(1e-8);
  lavo::default_newton_line_search ls;
  standard_solve(md, iter, rselect_linear_solver(md, "superlu"), ls);
}

void BM_model_first_solve(benchmark::State &state) {
  square &s = problem();
  lavo::set_warning_level(0);
  lavo::set_trace_level(0);
  for (auto _ : state) {
    std::unique_ptr<model> md = poisson(s);
    solve(*md);
    benchmark::DoNotOptimize(md->real_variable("u")[0]);
  }
  state.counters["unknowns"] = double(s.mf.nb_dof());
}
BENCHMARK(BM_model_first_solve)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_model_resolve(benchmark::State &state) {
  square &s = problem();
  lavo::set_warning_level(0);
  lavo::set_trace_level(0);
  std::unique_ptr<model> md = poisson(s);
  solve(*md);
  std::vector<std::uint64_t> stamps;
  for (size_type ib = 0; ib < md->nb_bricks(); ++ib) stamps.push_back(md->brick_record(ib).computed_version);
  for (auto _ : state) {
    solve(*md);
    benchmark::DoNotOptimize(md->real_variable("u")[0]);
  }
  int recomputed = 0;
  for (size_type ib = 0; ib < md->nb_bricks(); ++ib) recomputed += md->brick_record(ib).computed_version != stamps[ib];
  state.counters["recomputed"] = recomputed;
  state.counters["unknowns"] = double(md->nb_dof());
}
BENCHMARK(BM_model_resolve)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same system by hand: K, F and the coupling B on the model's own multiplier space,
// put together into one matrix in the model's order (multiplier first), one SuperLU call.
void BM_procedures_and_superlu(benchmark::State &state) {
  square &s = problem();
  lavo::set_warning_level(0);
  lavo::set_trace_level(0);
  std::unique_ptr<model> md = poisson(s);
  const mesh_fem &mf_m = md->mesh_fem_of_variable("mult_on_u");
  const size_type nu = s.mf.nb_dof(), nm = mf_m.nb_dof(), n = nu + nm;
  for (auto _ : state) {
    model_real_sparse_matrix K(nu, nu), B(nm, nu), G(n, n);
    vec F(nu), b(n), x(n);
    asm_laplacian_unit(K, s.mim, s.mf);
    asm_source_term_const(F, s.mim, s.mf, vec{1.0});
    asm_mass_matrix_two_fems(B, s.mim, mf_m, s.mf, s.m.region(1));
    for (size_type j = 0; j < nu; ++j) {
      auto &col = G.col(nm + j);
      for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) col.add_element(nm + it.index(), it.value());
      for (auto it = B.col(j).begin(); it != B.col(j).end(); ++it) {
        col.add_element(it.index(), it.value());
        G.col(it.index()).add_element(nm + j, it.value());
      }
      b[nm + j] = F[j];
    }
    double rcond;
    lavo::SuperLU_solve(G, x, b, rcond, lavo::superlu_colamd);
    benchmark::DoNotOptimize(x[0]);
  }
  state.counters["unknowns"] = double(n);
}
BENCHMARK(BM_procedures_and_superlu)->Unit(benchmark::kMillisecond)->Iterations(2);

// -Δu + u³ = 1 with u = 0 on the boundary (basic nonlinear brick): Newton's iterations.
void BM_newton_cubic(benchmark::State &state) {
  square &s = problem();
  lavo::set_warning_level(0);
  lavo::set_trace_level(0);
  size_type iterations = 0;
  for (auto _ : state) {
    std::unique_ptr<model> md = poisson(s);
    add_basic_nonlinear_brick(*md, s.mim, "u", "u^3", "3*u^2");
    lavo::iteration_controller iter(1e-8);
    lavo::default_newton_line_search ls;
    standard_solve(*md, iter, rselect_linear_solver(*md, "superlu"), ls);
    iterations = iter.get_iteration();
  }
  state.counters["newton_iterations"] = double(iterations);
  state.counters["unknowns"] = double(s.mf.nb_dof());
}
BENCHMARK(BM_newton_cubic)->Unit(benchmark::kMillisecond)->Iterations(1);

// The tangent matrix of -Δu = f on the unit cube in N³ cubes of 6 tetrahedra each, P2,
// u = 0 on the boundary by a penalisation of 1e8: the models' matrices that ILUT
// preconditions, in the compressed columns the model solvers hand it.
const lavo::csc_matrix<double> &p2_cube_matrix(size_type N) {
  static std::map<size_type, lavo::csc_matrix<double>> made;
  auto it = made.find(N);
  if (it != made.end()) return it->second;
  mesh m;
  regular_unit_mesh(m, {N, N, N}, bgeot::simplex_geotrans(3, 1));
  mesh_fem mf(m);
  mf.set_classical_element(2);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name("IM_TETRAHEDRON(5)"));
  mesh_region outer;
  outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
  mesh_region R = m.region(1);
  for (mesh_region_visitor v(outer, m); !v.finished(); ++v) R.add(v.cv(), v.f());
  model md;
  md.add_fem_variable("u", mf);
  add_Laplacian_brick(md, mim, "u");
  add_Dirichlet_condition_with_penalization(md, mim, "u", 1e8, 1);
  md.assembly(3);
  return made.emplace(N, lavo::csc_matrix<double>(md.real_tangent_matrix())).first->second;
}

enum factorisation { ILU0, ILUT40, ILUTP20 };

std::size_t factor_entries(const lavo::csr_matrix<double> &L, const lavo::csr_matrix<double> &U) {
  return L.nnz() + U.nnz();
}
std::size_t factor_entries(const lavo::row_matrix<lavo::rsvector<double>> &L,
                           const lavo::row_matrix<lavo::rsvector<double>> &U) {
  return lavo::detail::factor_entries(L) + lavo::detail::factor_entries(U);
}

void BM_factorisation_per_row(benchmark::State &state, factorisation kind) {
  lavo::set_warning_level(0);
  lavo::set_trace_level(0);
  const lavo::csc_matrix<double> &a = p2_cube_matrix(size_type(state.range(0)));
  typedef lavo::csc_matrix_ref<double> ref;
  std::size_t entries = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    switch (kind) {
    case ILU0: {
      lavo::ilu_precond<ref> p(a.ref());
      entries = factor_entries(p.L(), p.U());
      break;
    }
    case ILUT40: {
      lavo::ilut_precond<ref> p(a.ref(), 40, 1e-7);
      entries = factor_entries(p.L(), p.U());
      break;
    }
    case ILUTP20: {
      lavo::ilutp_precond<ref> p(a.ref(), 20, 1e-7);
      entries = factor_entries(p.L(), p.U());
      break;
    }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["unknowns"] = double(a.ncols());
  state.counters["factor_entries"] = double(entries);
  state.counters["ns_per_row"] = seconds * 1e9 / (double(state.iterations()) * double(a.ncols()));
}
BENCHMARK_CAPTURE(BM_factorisation_per_row, ilu, ILU0)->Arg(8)->Arg(12)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_factorisation_per_row, ilut_40_1e7, ILUT40)
    ->Arg(8)
    ->Arg(12)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_factorisation_per_row, ilutp_20_1e7, ILUTP20)
    ->Arg(8)
    ->Arg(12)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
