// Elements: values and gradients of all base functions at the points of a point table on
// many real convexes, through a precomputation and an evaluation context, against a
// hand-written loop over the same precomputed reference data; and the first build of a
// high-degree element with its precomputation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench_allocation_count.h"
#include "fem/velmor_fem_context.h"

using namespace velmor;

namespace {

// 64 points inside the reference simplex of dimension n.
std::vector<base_node> simplex_points(dim_type n, unsigned count = 64) {
  std::vector<base_node> pts;
  unsigned seed = 7;
  while (pts.size() < count) {
    base_node x(n);
    double s = 0;
    for (dim_type k = 0; k < n; ++k) {
      seed = seed * 1103515245u + 12345u;
      s += (x[k] = double((seed >> 8) & 0xFFFF) / 65536.0);
    }
    if (s < 1) pts.push_back(x);
  }
  return pts;
}

// Node matrices of 32 distinct convexes: the reference nodes stretched, sheared and moved.
std::vector<base_matrix> convexes(const pgeometric_trans &pgt) {
  std::vector<base_matrix> Gs;
  const dim_type n = pgt->dim();
  for (int c = 0; c < 32; ++c) {
    base_matrix G(n, pgt->nb_points());
    for (size_type j = 0; j < pgt->nb_points(); ++j)
      for (dim_type i = 0; i < n; ++i) {
        const base_node &x = pgt->geometric_nodes()[j];
        G(i, j) = (1 + 0.1 * ((c + i) % 5)) * x[i] + 0.2 * x[(i + 1) % n] + c;
        if (!pgt->is_linear()) G(i, j) += 0.03 * x[i] * x[(i + 1) % n];
      }
    Gs.push_back(G);
  }
  return Gs;
}

struct setup {
  pfem pf;
  pgeometric_trans pgt;
  pstored_point_tab pts;
  pfem_precomp pfp;
  bgeot::pgeotrans_precomp pgp;
  std::vector<base_matrix> Gs;
  setup(const char *fem, const char *gt)
      : pf(fem_from_name(fem)), pgt(bgeot::geotrans_from_name(gt)), pts(bgeot::store_point_tab(simplex_points(pf->dim()))),
        pfp(fem_precomputation(pf, pts)), pgp(bgeot::geotrans_precomp(pgt, pts)), Gs(convexes(pgt)) {
    pfp->value(0);
    pfp->gradient(0);
    pgp->gradients_at(0);
  }
};

void BM_context_values_gradients(benchmark::State &state, const char *fem, const char *gt) {
  setup s(fem, gt);
  base_matrix G = s.Gs[0];
  element_eval_context ctx(s.pgp, s.pfp, 0, G, 0);
  base_tensor t, g;
  ctx.base_value(t);
  ctx.grad_base_value(g);
  ctx.set_ii(1);
  ctx.grad_base_value(g); // warm-up: every scratch sized
  const long before = allocations;
  double sink = 0;
  for (auto _ : state)
    for (const base_matrix &Gc : s.Gs) {
      G.as_vector() = Gc.as_vector();
      for (size_type i = 0; i < s.pts->size(); ++i) {
        ctx.set_ii(i);
        ctx.base_value(t);
        ctx.grad_base_value(g);
        sink += t[0] + g[0];
      }
    }
  benchmark::DoNotOptimize(sink);
  const double points = double(state.iterations()) * s.Gs.size() * s.pts->size();
  state.SetItemsProcessed(long(points));
  state.counters["allocs_per_point"] = double(allocations - before) / points;
}

// The same work written out: K from the precomputed shape gradients, B = K^-T in closed
// form, real gradients = reference gradients times B^T, values copied.
void BM_hand_values_gradients(benchmark::State &state, const char *fem, const char *gt) {
  setup s(fem, gt);
  const size_type nbf = s.pf->nb_dof(0), nn = s.pgt->nb_points();
  const unsigned n = s.pf->dim();
  std::vector<double> val(nbf), grad(nbf * n);
  double K[9], B[9];
  double sink = 0;
  for (auto _ : state)
    for (const base_matrix &G : s.Gs) {
      const double *Gd = G.data();
      for (size_type i = 0; i < s.pts->size(); ++i) {
        const double *sg = s.pgp->gradients_at(i).data(); // nn x n, by columns
        for (unsigned a = 0; a < n; ++a)
          for (unsigned r = 0; r < n; ++r) {
            double k = 0;
            for (size_type j = 0; j < nn; ++j) k += Gd[j * n + r] * sg[a * nn + j];
            K[r + n * a] = k;
          }
        if (n == 2) {
          const double det = K[0] * K[3] - K[1] * K[2];
          B[0] = K[3] / det, B[1] = -K[2] / det, B[2] = -K[1] / det, B[3] = K[0] / det;
        } else {
          const double c00 = K[4] * K[8] - K[5] * K[7], c01 = K[5] * K[6] - K[3] * K[8], c02 = K[3] * K[7] - K[4] * K[6];
          const double det = K[0] * c00 + K[1] * c01 + K[2] * c02;
          // B(r, a) = cofactor(r, a) / det (the inverse transpose).
          B[0] = c00 / det, B[1] = (K[2] * K[7] - K[1] * K[8]) / det, B[2] = (K[1] * K[5] - K[2] * K[4]) / det;
          B[3] = c01 / det, B[4] = (K[0] * K[8] - K[2] * K[6]) / det, B[5] = (K[2] * K[3] - K[0] * K[5]) / det;
          B[6] = c02 / det, B[7] = (K[1] * K[6] - K[0] * K[7]) / det, B[8] = (K[0] * K[4] - K[1] * K[3]) / det;
        }
        const double *rv = s.pfp->value(i).data(), *rg = s.pfp->gradient(i).data();
        for (size_type f = 0; f < nbf; ++f) val[f] = rv[f];
        for (unsigned r = 0; r < n; ++r)
          for (size_type f = 0; f < nbf; ++f) {
            double v = 0;
            for (unsigned a = 0; a < n; ++a) v += rg[f + nbf * a] * B[r + n * a];
            grad[f + nbf * r] = v;
          }
        sink += val[0] + grad[0];
      }
    }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(long(double(state.iterations()) * s.Gs.size() * s.pts->size()));
}

#define FEM_BENCHES(name, fem, gt)                                                                                   \
  BENCHMARK_CAPTURE(BM_context_values_gradients, name, fem, gt);                                                   \
  BENCHMARK_CAPTURE(BM_hand_values_gradients, name, fem, gt)

FEM_BENCHES(PK_2_1_on_GT_PK_2_1, "FEM_PK(2,1)", "GT_PK(2,1)");
FEM_BENCHES(PK_2_2_on_GT_PK_2_1, "FEM_PK(2,2)", "GT_PK(2,1)");
FEM_BENCHES(PK_3_2_on_GT_PK_3_1, "FEM_PK(3,2)", "GT_PK(3,1)");
FEM_BENCHES(PK_2_1_on_GT_PK_2_2, "FEM_PK(2,1)", "GT_PK(2,2)");
FEM_BENCHES(PK_2_2_on_GT_PK_2_2, "FEM_PK(2,2)", "GT_PK(2,2)");

// First build of PK(3,6) and its values and gradients on a table of 46 points of the
// tetrahedron (the point count of a degree-8 tetrahedron rule), outside the registry.
void BM_first_build_PK_3_6(benchmark::State &state) {
  pstored_point_tab pts = bgeot::store_point_tab(simplex_points(3, 46));
  for (auto _ : state) {
    pfem pf(new PK_fem_(3, 6));
    boost::intrusive_ptr<fem_precomp_> p(new fem_precomp_(pf, pts));
    benchmark::DoNotOptimize(p->value(0)[0] + p->gradient(45)[0]);
  }
}
BENCHMARK(BM_first_build_PK_3_6)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
