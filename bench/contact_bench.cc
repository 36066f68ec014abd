// Contact: the friction term per point (ball projection and its derivatives), the nodal
// contact assembly of a 2-D block on a rigid plane, and the geometry rebuild of contact
// between non-matching meshes.
#include <benchmark/benchmark.h>

#include "bench_allocation_count.h"
#include "geometry/bgeot_geometric_trans.h"
#include "contact/velmor_nodal_contact.h"
#include "contact/velmor_contact_nonmatching.h"
#include "contact/velmor_friction_term.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "mesh/velmor_regular_meshes.h"

using namespace velmor;

namespace {

// Options 27 and 34 at a slipping point in 3-D: the ball gradient and radius derivative.
void BM_friction_point(benchmark::State &state) {
  const size_type option = size_type(state.range(0));
  friction_point p(3, 3.0, 0.7);
  const double grad[3] = {0.0, 1.2, -1.6}, x[3] = {0, 0, 0}, u[3] = {0.4, -0.9, 0.3}, w[3] = {0.05, 0.02, -0.01},
               l[3] = {0.5, 0.3, -1.2};
  p.set_normal_from_gradient(grad, x);
  p.set_distance(0.1);
  p.f = 0.1;
  p.set_displacement(u, w, true);
  p.set_multiplier(l);
  double out[9];
  p.value(option, out);
  const long before = allocations;
  for (auto _ : state) {
    p.value(option, out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["allocs_per_point"] = double(allocations - before) / double(state.iterations());
}
BENCHMARK(BM_friction_point)->Arg(27)->Arg(34);

// n contact nodes of a 2-D block bottom, every other one pressed into the plane; one
// Newton iteration's assembly of the 8 friction terms and their right-hand sides.
void BM_nodal_contact_assembly(benchmark::State &state) {
  const size_type n = size_type(state.range(0));
  Coulomb_friction_terms t(false, false, false);
  contact_row_matrix BN(n, 2 * n), BT(n, 2 * n);
  for (size_type i = 0; i < n; ++i) {
    BN.write(i, 2 * i + 1, -1.0);
    BT.write(i, 2 * i, 1.0);
  }
  t.set_BN1(BN);
  t.set_BT1(BT);
  t.r = 10.0;
  t.gap.assign(n, 0.0);
  t.alpha.assign(n, 1.0 / n);
  t.friction_coeff.assign(n, 0.3);
  std::vector<double> u(2 * n), lN(n), lT(n), none;
  for (size_type i = 0; i < n; ++i) {
    u[2 * i] = 0.01 * (i % 7);
    u[2 * i + 1] = (i % 2) ? -0.02 : 0.01;
    lN[i] = (i % 2) ? -1.0 : 0.0;
    lT[i] = 0.1;
  }
  std::vector<contact_term_matrix> matl(8);
  std::vector<std::vector<double>> vecl(8);
  for (auto _ : state) {
    for (auto &v : vecl) std::fill(v.begin(), v.end(), 0.0);
    t.assemble_contact_terms(u, none, lN, lT, matl, vecl, true, true);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_nodal_contact_assembly)->Arg(5000)->Unit(benchmark::kMillisecond);

// Two strips of n and n + 1 cells one above the other, their facing sides in contact:
// pairing, projections, rows and weights for about n boundary nodes per side.
void strip(mesh &m, double y0, size_type n) {
  const bgeot::base_small_vector iv[2] = {bgeot::base_small_vector(1.0 / n, 0.0),
                                          bgeot::base_small_vector(0.0, 0.1)};
  const size_type counts[2] = {n, 1};
  parallelepiped_regular_simplex_mesh(m, 2, bgeot::base_node(0.0, y0), iv, counts);
  mesh_region outer;
  outer_faces_of_mesh(m, mesh_region::all_convexes(), outer);
  mesh_region top = m.region(1), bottom = m.region(2);
  for (mesh_region_visitor v(outer, m); !v.finished(); ++v) {
    const double ny = m.normal_of_face_of_convex(v.cv(), short_type(v.f()))[1];
    if (ny > 0.5) top.add(v.cv(), short_type(v.f()));
    if (ny < -0.5) bottom.add(v.cv(), short_type(v.f()));
  }
}

void BM_nonmatching_geometry(benchmark::State &state) {
  const size_type n = size_type(state.range(0));
  mesh m1, m2;
  strip(m1, 0.0, n);
  strip(m2, 0.1001, n + 1);
  mesh_fem mf1(m1, 2), mf2(m2, 2);
  mf1.set_classical_element(1);
  mf2.set_classical_element(1);
  mesh_im mim1(m1), mim2(m2);
  mim1.assign_method(classical_approx_integration(bgeot::simplex_geotrans(2, 1), 2));
  mim2.assign_method(classical_approx_integration(bgeot::simplex_geotrans(2, 1), 2));
  const std::vector<size_type> rg1 = {1}, rg2 = {2};
  const size_type nbc = nonmatching_contact_node_count(mf1, mf2, rg1, rg2, true, false);
  Coulomb_friction_terms t(false, false, true);
  for (auto _ : state) {
    build_nonmatching_contact_data(mf1, mf2, mim1, mim2, rg1, rg2, true, false, nbc, t);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * nbc);
  state.SetComplexityN(nbc);
}
BENCHMARK(BM_nonmatching_geometry)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

BENCHMARK_MAIN();
