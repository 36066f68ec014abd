// Elementary matrices: P2 mass (base x base) and stiffness (grad x grad) tensors on 10^5
// random triangles, through a cached elementary computation with each method and
// strategy, against hand-written P2 loops producing the same tensors. Counts heap
// allocations per convex after warm-up.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "fem/velmor_fem_context.h"
#include "integration/velmor_integration.h"
#include "integration/velmor_mat_elem.h"

#include "bench_allocation_count.h"

using namespace velmor;

namespace {

constexpr unsigned nb_triangles = 100000;

// The nodes of nb_triangles random triangles, one after the other (column-major 2 x nn
// each): vertices in [0, 1]^2 with an area of at least 0.01; for the quadratic
// transformation the edge midpoints are moved by up to 0.02.
const std::vector<double> &triangles(bool quadratic) {
  static std::vector<double> lists[2];
  std::vector<double> &v = lists[quadratic];
  if (!v.empty()) return v;
  unsigned seed = 12345;
  auto rnd = [&]() {
    seed = seed * 1103515245u + 12345u;
    return double((seed >> 8) & 0xFFFF) / 65536.0;
  };
  const pgeometric_trans pgt = bgeot::simplex_geotrans(2, quadratic ? 2 : 1);
  while (v.size() < std::size_t(nb_triangles) * 2 * pgt->nb_points()) {
    double x[3][2];
    for (auto &p : x) p[0] = rnd(), p[1] = rnd();
    const double det = (x[1][0] - x[0][0]) * (x[2][1] - x[0][1]) - (x[2][0] - x[0][0]) * (x[1][1] - x[0][1]);
    if (std::fabs(det) < 0.02) continue;
    for (const base_node &r : pgt->geometric_nodes()) {
      const bool vertex = (r[0] == 0 || r[0] == 1) && (r[1] == 0 || r[1] == 1);
      for (unsigned i = 0; i < 2; ++i)
        v.push_back(x[0][i] + r[0] * (x[1][i] - x[0][i]) + r[1] * (x[2][i] - x[0][i]) +
                    (vertex ? 0.0 : 0.04 * (rnd() - 0.5)));
    }
  }
  return v;
}

term_type_handle term(bool stiffness) {
  pfem p2 = fem_from_name("FEM_PK(2,2)");
  term_type_handle f = stiffness ? elementary_term_grad(p2) : elementary_term_base(p2);
  return elementary_term_product(f, f);
}

void BM_computation(benchmark::State &state, bool stiffness, const char *method, bool real, bool quadratic) {
  const pgeometric_trans pgt = bgeot::simplex_geotrans(2, quadratic ? 2 : 1);
  computation_handle pc = elementary_computation(term(stiffness), integration_method_from_name(method), pgt, real);
  const std::vector<double> &nodes = triangles(quadratic);
  const std::size_t per = 2 * pgt->nb_points();
  base_matrix G(2, pgt->nb_points());
  base_tensor t;
  std::copy(nodes.begin(), nodes.begin() + per, G.data());
  pc->compute(t, G, 0); // warm-up: reference tensors and scratch sized
  const long before = allocations;
  double sink = 0;
  for (auto _ : state)
    for (unsigned c = 0; c < nb_triangles; ++c) {
      std::copy(nodes.begin() + c * per, nodes.begin() + (c + 1) * per, G.data());
      pc->compute(t, G, c);
      sink += t[7];
    }
  benchmark::DoNotOptimize(sink);
  const double convexes = double(state.iterations()) * nb_triangles;
  state.SetItemsProcessed(long(convexes));
  state.counters["allocs_per_convex"] = double(allocations - before) / convexes;
}

// The same tensors written out by hand: per point, K from the shape gradients, B = K^-T,
// the real gradients, and the products accumulated with weight w J; the tensor layouts
// are those of the computation (mass 6 x 6; stiffness 6 x 2 x 6 x 2).
void BM_hand_quadrature(benchmark::State &state, bool stiffness, bool quadratic) {
  const pgeometric_trans pgt = bgeot::simplex_geotrans(2, quadratic ? 2 : 1);
  const approx_integration &ai = integration_method_from_name("IM_TRIANGLE(4)")->approx_part();
  const pfem_precomp pfp = fem_precomputation(fem_from_name("FEM_PK(2,2)"), ai.points());
  const bgeot::pgeotrans_precomp pgp = bgeot::geotrans_precomp(pgt, ai.points());
  const size_type nq = ai.point_count(), nn = pgt->nb_points();
  const std::vector<double> &nodes = triangles(quadratic);
  std::vector<double> t(stiffness ? 144 : 36), g(12);
  double sink = 0;
  for (auto _ : state)
    for (unsigned c = 0; c < nb_triangles; ++c) {
      const double *G = nodes.data() + std::size_t(c) * 2 * nn;
      std::fill(t.begin(), t.end(), 0.0);
      for (size_type q = 0; q < nq; ++q) {
        const double *sg = pgp->gradients_at(q).data(); // nn x 2, by columns
        double K[4] = {0, 0, 0, 0};
        for (unsigned a = 0; a < 2; ++a)
          for (size_type j = 0; j < nn; ++j) {
            K[0 + 2 * a] += G[2 * j] * sg[a * nn + j];
            K[1 + 2 * a] += G[2 * j + 1] * sg[a * nn + j];
          }
        const double det = K[0] * K[3] - K[1] * K[2], wJ = ai.weight(q) * std::fabs(det);
        if (stiffness) {
          const double B[4] = {K[3] / det, -K[2] / det, -K[1] / det, K[0] / det};
          const double *rg = pfp->gradient(q).data();
          for (unsigned r = 0; r < 2; ++r)
            for (unsigned f = 0; f < 6; ++f) g[f + 6 * r] = rg[f] * B[r] + rg[f + 6] * B[r + 2];
          for (unsigned y = 0; y < 2; ++y)
            for (unsigned j = 0; j < 6; ++j) {
              const double v = wJ * g[j + 6 * y];
              double *out = t.data() + 12 * (j + 6 * y);
              for (unsigned k = 0; k < 12; ++k) out[k] += v * g[k];
            }
        } else {
          const double *rv = pfp->value(q).data();
          for (unsigned j = 0; j < 6; ++j)
            for (unsigned i = 0; i < 6; ++i) t[i + 6 * j] += wJ * rv[i] * rv[j];
        }
      }
      sink += t[7];
    }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(long(double(state.iterations()) * nb_triangles));
}

// On affine triangles the hand-written counterpart of the reference strategy: the
// reference tensor scaled by J and, for the stiffness, both gradient indices carried by B.
void BM_hand_reference(benchmark::State &state, bool stiffness) {
  const computation_handle pc =
      elementary_computation(term(stiffness), integration_method_from_name("IM_EXACT_SIMPLEX(2)"),
                             bgeot::simplex_geotrans(2, 1));
  base_tensor ref;
  const base_matrix unit = [] {
    base_matrix G(2, 3);
    G(0, 1) = 1;
    G(1, 2) = 1;
    return G;
  }();
  pc->compute(ref, unit, 0); // on the reference triangle: J = 1, B = I
  const std::vector<double> &nodes = triangles(false);
  std::vector<double> t(ref.size()), u(ref.size());
  double sink = 0;
  for (auto _ : state)
    for (unsigned c = 0; c < nb_triangles; ++c) {
      const double *G = nodes.data() + std::size_t(c) * 6;
      const double K[4] = {G[2] - G[0], G[3] - G[1], G[4] - G[0], G[5] - G[1]};
      const double det = K[0] * K[3] - K[1] * K[2], J = std::fabs(det);
      if (!stiffness) {
        for (std::size_t k = 0; k < 36; ++k) t[k] = J * ref[k];
      } else {
        const double B[4] = {K[3] / det, -K[2] / det, -K[1] / det, K[0] / det};
        // Index 1 then index 3 (blocks of 6 then of 72 entries).
        for (unsigned o = 0; o < 12; ++o)
          for (unsigned r = 0; r < 2; ++r)
            for (unsigned f = 0; f < 6; ++f)
              u[f + 6 * r + 12 * o] = J * (B[r] * ref[f + 12 * o] + B[r + 2] * ref[f + 6 + 12 * o]);
        for (unsigned r = 0; r < 2; ++r)
          for (unsigned k = 0; k < 72; ++k) t[k + 72 * r] = B[r] * u[k] + B[r + 2] * u[k + 72];
      }
      sink += t[7];
    }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(long(double(state.iterations()) * nb_triangles));
}

#define MAT_ELEM_BENCHES(name, stiffness)                                                                            \
  BENCHMARK_CAPTURE(BM_computation, name##_exact, stiffness, "IM_EXACT_SIMPLEX(2)", false, false);                  \
  BENCHMARK_CAPTURE(BM_computation, name##_IM_TRIANGLE_4, stiffness, "IM_TRIANGLE(4)", false, false);               \
  BENCHMARK_CAPTURE(BM_computation, name##_IM_TRIANGLE_4_real_element, stiffness, "IM_TRIANGLE(4)", true, false);   \
  BENCHMARK_CAPTURE(BM_computation, name##_IM_TRIANGLE_4_GT_PK_2_2, stiffness, "IM_TRIANGLE(4)", false, true);      \
  BENCHMARK_CAPTURE(BM_hand_reference, name##_hand_reference, stiffness);                                         \
  BENCHMARK_CAPTURE(BM_hand_quadrature, name##_hand_IM_TRIANGLE_4, stiffness, false);                              \
  BENCHMARK_CAPTURE(BM_hand_quadrature, name##_hand_IM_TRIANGLE_4_GT_PK_2_2, stiffness, true)

MAT_ELEM_BENCHES(P2_mass, false);
MAT_ELEM_BENCHES(P2_stiffness, true);

} // namespace

BENCHMARK_MAIN();
