// Element catalogue: transformation matrices of the elements that are not equivalent,
// convex after convex on affine and quadratic triangles (the caches keep the registry
// out of the loop), and values of a tensor-product element through its factors against
// its expanded polynomials.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench_allocation_count.h"
#include "fem/velmor_fem.h"

using namespace velmor;

namespace {

// Node matrices of 64 distinct triangles of the transformation: the reference nodes
// stretched, sheared and moved, bent a little when the transformation is quadratic.
std::vector<base_matrix> triangles(const pgeometric_trans &pgt) {
  std::vector<base_matrix> Gs;
  for (int c = 0; c < 64; ++c) {
    base_matrix G(2, pgt->nb_points());
    for (size_type j = 0; j < pgt->nb_points(); ++j) {
      const base_node &x = pgt->geometric_nodes()[j];
      G(0, j) = (1 + 0.1 * (c % 5)) * x[0] + 0.2 * x[1] + c;
      G(1, j) = (1 + 0.07 * (c % 3)) * x[1] - 0.1 * x[0] + 0.5 * c;
      if (!pgt->is_linear()) G(0, j) += 0.03 * x[0] * x[1];
    }
    Gs.push_back(G);
  }
  return Gs;
}

void BM_transformation_matrix(benchmark::State &state, const char *fem, const char *gt) {
  pfem pf = fem_from_name(fem);
  pgeometric_trans pgt = bgeot::geotrans_from_name(gt);
  const std::vector<base_matrix> Gs = triangles(pgt);
  base_matrix M(pf->nb_dof(0), pf->nb_base_functions(0));
  pf->transformation_matrix(M, Gs[0], pgt); // warm-up: caches and buffers
  const long before = allocations;
  double sink = 0;
  for (auto _ : state)
    for (const base_matrix &G : Gs) {
      pf->transformation_matrix(M, G, pgt);
      sink += M(1, 1);
    }
  benchmark::DoNotOptimize(sink);
  const double convexes = double(state.iterations()) * Gs.size();
  state.SetItemsProcessed(long(convexes));
  state.counters["allocs_per_convex"] = double(allocations - before) / convexes;
}

#define MATRIX_BENCHES(name, fem)                                                                                   \
  BENCHMARK_CAPTURE(BM_transformation_matrix, name##_on_GT_PK_2_1, fem, "GT_PK(2,1)");                            \
  BENCHMARK_CAPTURE(BM_transformation_matrix, name##_on_GT_PK_2_2, fem, "GT_PK(2,2)")

MATRIX_BENCHES(HERMITE_2, "FEM_HERMITE(2)");
MATRIX_BENCHES(ARGYRIS, "FEM_ARGYRIS");
MATRIX_BENCHES(MORLEY, "FEM_MORLEY");
MATRIX_BENCHES(HCT, "FEM_HCT_TRIANGLE");
MATRIX_BENCHES(REDUCED_HCT, "FEM_REDUCED_HCT_TRIANGLE");
MATRIX_BENCHES(RT0_2, "FEM_RT0(2)");
MATRIX_BENCHES(NEDELEC_2, "FEM_NEDELEC(2)");

// Values and gradients of a tensor-product element at 64 points: through the factors
// (the element's own evaluation) or through its expanded polynomials.
void BM_product_values(benchmark::State &state, const char *fem, bool expanded) {
  pfem pf = fem_from_name(fem);
  const auto &poly = dynamic_cast<const poly_fem &>(*pf);
  std::vector<base_node> pts;
  for (int k = 0; k < 64; ++k) {
    base_node x(pf->dim());
    for (size_type d = 0; d < x.size(); ++d) x[d] = double((k * 37 + 11 * d) % 64) / 64.0;
    pts.push_back(x);
  }
  base_tensor t, g;
  pf->base_value(pts[0], t);
  pf->grad_base_value(pts[0], g);
  poly.poly_fem::base_value(pts[0], t);
  poly.poly_fem::grad_base_value(pts[0], g);
  const long before = allocations;
  double sink = 0;
  for (auto _ : state)
    for (const base_node &x : pts) {
      if (expanded) {
        poly.poly_fem::base_value(x, t);
        poly.poly_fem::grad_base_value(x, g);
      } else {
        pf->base_value(x, t);
        pf->grad_base_value(x, g);
      }
      sink += t[0] + g[0];
    }
  benchmark::DoNotOptimize(sink);
  const double points = double(state.iterations()) * pts.size();
  state.SetItemsProcessed(long(points));
  state.counters["allocs_per_point"] = double(allocations - before) / points;
}

BENCHMARK_CAPTURE(BM_product_values, QK_3_2_factors, "FEM_QK(3,2)", false);
BENCHMARK_CAPTURE(BM_product_values, QK_3_2_expanded, "FEM_QK(3,2)", true);
BENCHMARK_CAPTURE(BM_product_values, QK_2_4_factors, "FEM_QK(2,4)", false);
BENCHMARK_CAPTURE(BM_product_values, QK_2_4_expanded, "FEM_QK(2,4)", true);

} // namespace

BENCHMARK_MAIN();
