// comp() terms convex by convex on a P2 mesh of the unit square (16 x 16 cells, 512
// triangles): the stiffness contracted outside the integral (the reference) and inside
// it (products of Base and Grad of scalar spaces take the planned contraction either
// way), the stiffness of a vector space of Qdim 2 with a scalar element (outside; inside,
// point by point), a coefficient given as data inside the integral (point by point), and
// a nonlinear term u^2.
//
// Time per iteration is time per convex. Counter: allocs_per_convex (heap allocations
// per convex once every convex was visited: expected 0).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "assembly/velmor_asm_outputs.h"
#include "fem/velmor_fem_context.h"
#include "integration/velmor_integration.h"
#include "integration/velmor_mat_elem_type.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_regular_meshes.h"

#include "bench_allocation_count.h"

using namespace velmor;

namespace {

// u^2 with u read on a scalar space; its scratch tensor is kept from point to point.
struct square_term : nonlinear_elem_term {
  const mesh_fem &mf;
  const std::vector<double> &U;
  bgeot::multi_index sz{1};
  bgeot::base_tensor phi;
  square_term(const mesh_fem &f, const std::vector<double> &u) : mf(f), U(u) {}
  const bgeot::multi_index &sizes() const override { return sz; }
  void compute(const element_eval_context &ctx, bgeot::base_tensor &t) override {
    ctx.base_value(phi);
    const dof_span dofs = mf.dofs_of_convex(ctx.convex_num());
    double u = 0;
    for (size_type j = 0; j < dofs.size(); ++j) u += phi[j] * U[dofs[j]];
    t[0] = u * u;
  }
};

struct variant {
  const char *text;
  const char *method;
};

const variant variants[] = {
    {"M(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,i)", "IM_TRIANGLE(4)"},
    {"M(#1,#1)+=comp(Grad(#1)(:,i).Grad(#1)(:,i))", "IM_TRIANGLE(4)"},
    {"M(#1,#1)+=comp(Grad(#1)(:,i).Grad(#1)(:,i))", "IM_EXACT_SIMPLEX(2)"},
    {"M(#2,#2)+=comp(vGrad(#2).vGrad(#2))(:,i,j,:,i,j)", "IM_TRIANGLE(4)"},
    {"a=data(#1); M(#1,#1)+=comp(Grad(#1)(:,i).Grad(#1)(:,i).Base(#1)(j).a(j))", "IM_TRIANGLE(4)"},
    {"V(#1)+=comp(NonLin(#1).Base(#1))(1,:)", "IM_TRIANGLE(4)"},
    {"M(#2,#2)+=comp(vGrad(#2)(:,i,j).vGrad(#2)(:,i,j))", "IM_TRIANGLE(4)"},
};

void BM_comp_per_convex(benchmark::State &state) {
  const variant &v = variants[state.range(0)];
  mesh m;
  regular_unit_mesh(m, {16, 16}, bgeot::simplex_geotrans(2, 1));
  mesh_fem mf(m), vf(m, 2);
  mf.set_classical_element(2);
  vf.set_classical_element(2);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name(v.method));
  std::vector<double> a(mf.nb_dof());
  for (size_type d = 0; d < a.size(); ++d) a[d] = 1.0 + mf.point_of_dof(d)[0];
  square_term term(mf, a);
  const size_type n = std::max(mf.nb_dof(), vf.nb_dof());
  asm_col_ws_matrix K(n, n);
  std::vector<double> V(mf.nb_dof());
  generic_assembly ga(v.text);
  ga.add_mesh_fem(mf);
  ga.add_mesh_fem(vf);
  ga.add_mesh_im(mim);
  ga.add_data(new asm_data<std::vector<double>>(a));
  ga.add_nonlinear_term(term);
  ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(K));
  ga.add_vector_output(new asm_vec<std::vector<double>>(V));
  ga.parse();
  const size_type nbcv = m.nb_convex();
  // Every convex once, so that the output holds every entry it will receive.
  for (size_type cv = 0; cv < nbcv; ++cv) ga.exec_convex(cv, 255);
  size_type cv = 0;
  const long before = allocations;
  for (auto _ : state) {
    ga.exec_convex(cv, 255);
    cv = cv + 1 == nbcv ? 0 : cv + 1;
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_convex"] =
      benchmark::Counter(double(allocations - before) / double(state.iterations()));
  state.SetLabel(std::string(v.text) + " " + v.method);
}
BENCHMARK(BM_comp_per_convex)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
