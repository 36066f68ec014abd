// Legacy nonlinear bricks:
// - 3-D Saint-Venant Kirchhoff under a stretch imposed on the whole boundary, solved by
//   Newton from zero (P1 on a cube of n^3 cells of six tetrahedra; n = 16 gives about
//   14,700 unknowns): the whole solve, with the constraints as multipliers and
//   eliminated, and one tangent and one residual assembly apart;
// - the plasticity 'von mises' post-processing (stress update and the per-convex
//   projection) on a square of 2 n^2 triangles, to show it grows linearly with the
//   convex count.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/core_error.h"
#include "integration/velmor_integration.h"
#include "legacy/velmor_mdbrick_dirichlet.h"
#include "legacy/velmor_mdbrick_nonlinear.h"
#include "legacy/velmor_mdbrick_solve.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"
#include "mechanics/velmor_nonlinear_elasticity.h"
#include "mechanics/velmor_plasticity.h"
#include "mesh/velmor_regular_meshes.h"

namespace {

using namespace velmor;
using ms_type = standard_model_state;

void mark_boundary(mesh &m, short_type faces) {
  mesh_region outer;
  outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
  for (const auto &item : outer.items())
    for (short_type f = 0; f < faces; ++f)
      if (item.second & (1u << (f + 1))) m.region(1).add(item.first, f);
}

struct stretched_cube {
  mesh m;
  mesh_fem mf{m, 3};
  mesh_im mim{m};
  SaintVenant_Kirchhoff_hyperelastic_law law;
  std::unique_ptr<mdbrick_nonlinear_elasticity<ms_type>> el;
  std::unique_ptr<mdbrick_Dirichlet<ms_type>> dir;

  explicit stretched_cube(size_type n, constraints_policy policy = AUGMENTED) {
    lavo::set_trace_level(0);
    regular_unit_mesh(m, {n, n, n}, bgeot::simplex_geotrans(3, 1));
    mf.set_classical_element(1);
    mim.assign_method(integration_method_from_name("IM_TETRAHEDRON(2)"));
    mark_boundary(m, 4);
    el = std::make_unique<mdbrick_nonlinear_elasticity<ms_type>>(law, mim, mf, std::vector<double>{1.0, 1.0});
    const mesh_fem &md = classical_lagrange_mesh_fem(m, 1);
    dir = std::make_unique<mdbrick_Dirichlet<ms_type>>(*el, 1, dummy_mesh_fem().mf);
    dir->set_constraints_policy(policy);
    std::vector<double> g(3 * md.nb_dof());
    for (size_type i = 0; i < md.nb_dof(); ++i) g[3 * i] = 0.1 * md.point_of_dof(i)[0];
    dir->rhs_param().set(md, g);
  }
};

// Newton on the stretched cube with the constraints handled by the given policy.
void svk_newton_solve(benchmark::State &st, constraints_policy policy) {
  stretched_cube c(size_type(st.range(0)), policy);
  for (auto _ : st) {
    ms_type s(*c.dir);
    lavo::iteration_controller iter(1e-9, 0);
    iter.set_maxiter(20);
    lavo::default_newton_line_search ls;
    mdbrick_standard_solve(s, *c.dir, iter, mdbrick_select_linear_solver("superlu", *c.dir), ls);
    st.counters["newton_steps"] = double(iter.get_iteration());
  }
  st.counters["unknowns"] = double(c.el->nb_dof());
}

void BM_svk_newton_solve(benchmark::State &st) { svk_newton_solve(st, AUGMENTED); }
BENCHMARK(BM_svk_newton_solve)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same solve with the constraints eliminated (n = 8: 2,187 unknowns).
void BM_svk_newton_solve_eliminated(benchmark::State &st) { svk_newton_solve(st, ELIMINATED); }
BENCHMARK(BM_svk_newton_solve_eliminated)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_svk_tangent(benchmark::State &st) {
  stretched_cube c(size_type(st.range(0)));
  ms_type s(*c.el);
  for (auto _ : st) c.el->compute_tangent_matrix(s);
}
BENCHMARK(BM_svk_tangent)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_svk_residual(benchmark::State &st) {
  stretched_cube c(size_type(st.range(0)));
  ms_type s(*c.el);
  for (auto _ : st) c.el->compute_residual(s);
}
BENCHMARK(BM_svk_residual)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_plasticity_von_mises(benchmark::State &st) {
  lavo::set_trace_level(0);
  mesh m;
  const size_type n = size_type(st.range(0));
  regular_unit_mesh(m, {n, n}, bgeot::simplex_geotrans(2, 1));
  mesh_fem mf(m, 2), mf_vm(m);
  mf.set_classical_element(1);
  mf_vm.set_classical_element(1);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
  VM_projection vm;
  mdbrick_plasticity<ms_type> pl(mim, mf, vm, 1.0);
  ms_type s(pl);
  for (size_type i = 0; i < mf.nb_dof(); i += 2) s.state()[i] = 0.1 * mf.point_of_dof(i)[0];
  std::vector<double> out(mf_vm.nb_dof());
  for (auto _ : st) {
    pl.update_stresses(s);
    mdbrick_plasticity_compute_Von_Mises(mf_vm, pl, out, false);
  }
  st.counters["convexes"] = double(m.convex_index().card());
  st.SetComplexityN(std::int64_t(m.convex_index().card()));
}
BENCHMARK(BM_plasticity_von_mises)->Arg(56)->Arg(112)->Arg(224)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

BENCHMARK_MAIN();
