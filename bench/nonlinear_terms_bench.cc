// The pointwise terms of nonlinear mechanics, integrated over every convex of a mesh
// through the elementary computations: time per integration point and heap allocations
// per point after warm-up (the terms run at every point of every Newton iteration).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench_allocation_count.h"
#include "integration/velmor_integration.h"
#include "integration/velmor_mat_elem.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mechanics/velmor_nonlinear_elasticity.h"
#include "mechanics/velmor_plasticity.h"
#include "mesh/velmor_regular_meshes.h"

namespace {

using namespace velmor;

// Each benchmark builds a small mesh, its spaces and reproducible random fields, wraps them in a
// nonlinear term and hands that term to run(). There, one computation handle and one matrix of
// node coordinates are prepared per convex, then a warm-up pass is made, and only then is the
// allocation counter read and the timed loop entered. That order keeps setup and first-use
// allocations out of both figures. The laws and the projection are shared constants that the terms
// take from here.
const SaintVenant_Kirchhoff_hyperelastic_law svk;
const Mooney_Rivlin_hyperelastic_law mr;
const VM_projection vm;

// The fixed seed makes each call with the same size draw the same sequence, so the laws are
// compared on identical displacements.
std::vector<double> random_field(size_type n, double scale) {
  std::mt19937 rnd(7);
  std::uniform_real_distribution<double> d(-scale, scale);
  std::vector<double> v(n);
  for (double &x : v) x = d(rnd);
  return v;
}

/// Integrates the term on every convex of m (the term's elements per convex from mfs),
/// one warm-up pass first; reports points per second and allocations per point.
void run(benchmark::State &state, const mesh &m, nonlinear_elem_term &term, const std::vector<const mesh_fem *> &mfs,
         const pintegration_method &pim) {
  const dal::bit_vector &cvs = m.convex_index();
  std::vector<computation_handle> pcs;
  std::vector<base_matrix> Gs;
  // Walks from the first to the last number in the set and skips holes, so pcs and Gs stay dense
  // and share the index c even where convex numbers have gaps.
  for (size_type cv = cvs.first_true(); cv != size_type(-1) && cv <= cvs.last_true(); ++cv) {
    if (!cvs.is_in(cv)) continue;
    // The elements keep the order of mfs, so the caller must list the spaces in the order its term
    // expects.
    std::vector<pfem> elements;
    for (const mesh_fem *mf : mfs) elements.push_back(mf->element_of_convex(cv));
    // The handle is made from the term's address; the callers keep the term alive until run()
    // returns.
    pcs.push_back(elementary_computation(mat_elem_nonlinear(&term, elements), pim, m.trans_of_convex(cv)));
    Gs.emplace_back();
    m.points_of_convex_matrix(cv, Gs.back());
  }
  base_tensor t;
  double sink = 0;
  for (std::size_t c = 0; c < pcs.size(); ++c) pcs[c]->compute(t, Gs[c], c); // warm-up
  // Read after the warm-up, so buffers that grew during the first pass are not charged to the
  // timed ones.
  const long before = allocations;
  for (auto _ : state)
    for (std::size_t c = 0; c < pcs.size(); ++c) {
      pcs[c]->compute(t, Gs[c], c);
      sink += t[0];
    }
  benchmark::DoNotOptimize(sink);
  // Passes x convexes x points per convex: 4 x 4 x 4 cubes of six tetrahedra give 384 convexes,
  // hence 384 times the method's point count per pass. This relies on pim serving every convex.
  const double points = double(state.iterations()) * double(pcs.size()) * pim->approx_part().point_count();
  state.SetItemsProcessed(long(points));
  state.counters["allocs_per_point"] = double(allocations - before) / points;
}

void BM_elasticity_term(benchmark::State &state, const abstract_hyperelastic_law *law, int kind) {
  mesh m;
  regular_unit_mesh(m, {4, 4, 4}, bgeot::simplex_geotrans(3, 1));
  mesh_fem mf(m, 3);
  mf.set_classical_element(2);
  const std::vector<double> U = random_field(mf.nb_dof(), 0.05);
  elasticity_nonlinear_term term(mf, U, nullptr, {1.0, 0.5}, *law, kind);
  run(state, m, term, {&mf}, integration_method_from_name("IM_TETRAHEDRON(5)"));
}
void BM_elasticity_term_on_field(benchmark::State &state) {
  mesh m;
  regular_unit_mesh(m, {4, 4, 4}, bgeot::simplex_geotrans(3, 1));
  mesh_fem mf(m, 3), mf_data(m, 1);
  mf.set_classical_element(2);
  mf_data.set_classical_element(1);
  const std::vector<double> U = random_field(mf.nb_dof(), 0.05);
  // Two parameters per scalar dof, drawn in [-0.2, 0.2] and then shifted by 1, so they vary over
  // the mesh but stay positive, between 0.8 and 1.2.
  std::vector<double> params = random_field(2 * mf_data.nb_dof(), 0.2);
  for (double &p : params) p += 1;
  elasticity_nonlinear_term term(mf, U, &mf_data, params, svk, 0);
  // The parameter space comes second, after the displacement space, so that each convex supplies
  // both elements.
  run(state, m, term, {&mf, &mf_data}, integration_method_from_name("IM_TETRAHEDRON(5)"));
}
BENCHMARK(BM_elasticity_term_on_field);

BENCHMARK_CAPTURE(BM_elasticity_term, svk_tangent, &svk, 0);
BENCHMARK_CAPTURE(BM_elasticity_term, svk_stress, &svk, 1);
BENCHMARK_CAPTURE(BM_elasticity_term, mr_tangent, &mr, 0);
BENCHMARK_CAPTURE(BM_elasticity_term, mr_stress, &mr, 1);

void BM_incomp_term(benchmark::State &state) {
  mesh m;
  regular_unit_mesh(m, {4, 4, 4}, bgeot::simplex_geotrans(3, 1));
  mesh_fem mf(m, 3);
  mf.set_classical_element(2);
  incomp_nonlinear_term term(mf, random_field(mf.nb_dof(), 0.05), 0);
  run(state, m, term, {&mf}, integration_method_from_name("IM_TETRAHEDRON(5)"));
}
BENCHMARK(BM_incomp_term);

void BM_elastoplasticity_term(benchmark::State &state, int flag) {
  mesh m;
  regular_unit_mesh(m, {16, 16}, bgeot::simplex_geotrans(2, 1));
  // Four components per node hold the 2 x 2 stress tensor of the plane problem.
  mesh_fem mf_u(m, 2), mf_sigma(m, 4);
  mf_u.set_classical_element(2);
  mf_sigma.set_classical_discontinuous_element(1);
  mesh_im mim(m);
  // One method serves both mim, which the term receives, and run(); keep them the same so that
  // both refer to the same integration points.
  const pintegration_method pim = integration_method_from_name("IM_TRIANGLE(4)");
  mim.assign_method(pim);
  // Both fields come from the same seed and size, so unp1 is 10 times un up to rounding: the step
  // is proportional to the starting displacement.
  const std::vector<double> un = random_field(mf_u.nb_dof(), 0.001), unp1 = random_field(mf_u.nb_dof(), 0.01);
  const std::vector<double> prev(mf_sigma.nb_dof(), 0.0);
  elastoplasticity_nonlinear_term term(mf_sigma, nullptr, mim, mf_u, un, unp1, prev, nullptr, {0.5}, {100.0},
                                       {80.0}, vm, nullptr, unsigned(flag), false, false);
  run(state, m, term, {&mf_sigma}, pim);
}
BENCHMARK_CAPTURE(BM_elastoplasticity_term, stress, 0);
BENCHMARK_CAPTURE(BM_elastoplasticity_term, tangent, 1);

} // namespace

BENCHMARK_MAIN();
