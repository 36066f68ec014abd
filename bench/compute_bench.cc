// Quantities computed from fields on the unit square: the L2 and H1 norms of a P1 field of
// 263,169 unknowns (512 x 512 squares cut in two) next to one vector assembly on the same
// space, and the jump error estimate's walk over the faces of 100,352 triangles, with the
// same and with different integration methods on the two sides of each face.
//
// Counters: allocs_per_face (heap allocations per face visited, the walk once started).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "assembly/velmor_asm_outputs.h"
#include "procedures/velmor_error_estimate.h"
#include "procedures/velmor_field_norms.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "mesh/velmor_regular_meshes.h"

#include "bench_allocation_count.h"

using namespace velmor;

namespace {

// A P1 space on n x n squares of the unit square with IM_TRIANGLE(2), and the field
// sin(3x) + y^2 on it.
struct setting {
  mesh m;
  std::unique_ptr<mesh_fem> mf;
  std::unique_ptr<mesh_im> mim;
  std::vector<double> u;
  explicit setting(size_type n) {
    regular_unit_mesh(m, {n, n}, bgeot::simplex_geotrans(2, 1));
    mf.reset(new mesh_fem(m));
    mf->set_classical_element(1);
    mim.reset(new mesh_im(m));
    mim->assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
    u.resize(mf->nb_dof());
    for (size_type d = 0; d < u.size(); ++d) {
      const base_node x = mf->point_of_dof(d);
      u[d] = std::sin(3 * x[0]) + x[1] * x[1];
    }
  }
};

setting &large() {
  static setting s(512);
  return s;
}

void BM_vector_assembly_reference(benchmark::State &state) {
  setting &s = large();
  std::vector<double> v(s.mf->nb_dof());
  for (auto _ : state) {
    generic_assembly ga("V(#1)+=comp(Base(#1))");
    ga.add_mesh_im(*s.mim);
    ga.add_mesh_fem(*s.mf);
    ga.add_vector_output(new asm_vec<std::vector<double>>(v));
    ga.assemble(mesh_region(s.m.convex_index()));
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["unknowns"] = double(s.mf->nb_dof());
}
BENCHMARK(BM_vector_assembly_reference)->Unit(benchmark::kMillisecond);

void BM_L2_norm(benchmark::State &state) {
  setting &s = large();
  const mesh_region all(s.m.convex_index());
  for (auto _ : state) benchmark::DoNotOptimize(std::sqrt(squared_L2_integral(*s.mim, *s.mf, values_of(s.u), all)));
  state.counters["unknowns"] = double(s.mf->nb_dof());
}
BENCHMARK(BM_L2_norm)->Unit(benchmark::kMillisecond);

void BM_H1_norm(benchmark::State &state) {
  setting &s = large();
  const mesh_region all(s.m.convex_index());
  for (auto _ : state)
    benchmark::DoNotOptimize(std::sqrt(squared_L2_integral(*s.mim, *s.mf, values_of(s.u), all) +
                                       squared_H1_semi_integral(*s.mim, *s.mf, values_of(s.u), all)));
}
BENCHMARK(BM_H1_norm)->Unit(benchmark::kMillisecond);

// 224 x 224 squares: 100,352 triangles. range(0) = 1: odd convexes use IM_TRIANGLE(3),
// so that every interior face joins two methods (extra points on one side).
void BM_error_estimate_face_walk(benchmark::State &state) {
  static setting s(224);
  mesh_im mim(s.m);
  for (size_type cv : s.m.convex_index())
    mim.assign_method(cv, integration_method_from_name(state.range(0) && cv % 2 ? "IM_TRIANGLE(3)"
                                                                                  : "IM_TRIANGLE(2)"));
  std::vector<double> err(s.m.convex_index_bound());
  const mesh_region all(s.m.convex_index());
  normal_derivative_jump_estimate(mim, *s.mf, s.u, err, all);  // face maps and precomputations made once
  std::vector<double> Ue(s.u);
  size_type faces = 0;
  long allocs = 0;
  for (auto _ : state) {
    // The walk alone, as the estimate runs it.
    inter_element_normal_derivative_jump<double> jump(mim, *s.mf, Ue, err);
    const long before = allocations;
    for (size_type cv : s.m.convex_index())
      for (short_type f = 0; f < 3; ++f) jump.inter_element_face_integration(cv, f);
    allocs += allocations - before;
    faces += 3 * s.m.nb_convex();
    benchmark::DoNotOptimize(err.data());
  }
  state.counters["triangles"] = double(s.m.nb_convex());
  state.counters["allocs_per_face"] = double(allocs) / double(faces);
}
BENCHMARK(BM_error_estimate_face_walk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_error_estimate(benchmark::State &state) {
  static setting s(224);
  std::vector<double> err(s.m.convex_index_bound());
  const mesh_region all(s.m.convex_index());
  for (auto _ : state) {
    normal_derivative_jump_estimate(*s.mim, *s.mf, s.u, err, all);
    benchmark::DoNotOptimize(err.data());
  }
}
BENCHMARK(BM_error_estimate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
