// Cutting a 100 x 100 triangle mesh of the unit square by a circle (degrees 1 and 2):
// time per cut convex (counter cut_convexes); the integration methods and the enriched
// space built on that cut, per cut convex; and filling a level set from a formula on
// about 10^6 dofs (counter dofs: time per dof, one parser set-up per fill). And a sphere of
// radius 0.5 cut at degree 2 from 'regular simplices' of (-1, 1)^3 (h = 2 / n): time per cut
// convex, and the relative errors of the area of the 'boundary' method and of the volume of
// the 'inside' one against 4 pi r^2 and 4/3 pi r^3, centred at the origin or off it. And
// the classification of 196,608 tetrahedra by a sphere of degree 2 beside them, time per
// convex. And a seeded scan of spheres cut at degree 2, failures and worst errors.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <map>
#include <vector>
#include <memory>
#include <string>

#include "level_set/velmor_level_set.h"
#include "mesh/velmor_mesh.h"
#include "integration/velmor_integration.h"
#include "space/velmor_mesh_fem.h"
#include "level_set/velmor_mesh_fem_level_set.h"
#include "level_set/velmor_mesh_im_level_set.h"
#include "level_set/velmor_mesh_level_set.h"
#include "mesh/velmor_regular_meshes.h"
#include "geometry/bgeot_geotrans_precomp.h"
#include "interface/objects/velmorint_levelset.h"

using namespace velmor;

namespace {

const mesh &square(size_type n) {
  static std::map<size_type, std::unique_ptr<mesh>> meshes;
  auto &m = meshes[n];
  if (!m) {
    m.reset(new mesh);
    regular_unit_mesh(*m, {n, n}, bgeot::simplex_geotrans(2, 1));
  }
  return *m;
}

void fill_circle(level_set &ls) {
  const mesh_fem &mf = ls.get_mesh_fem();
  for (size_type d = 0; d < mf.nb_dof(); ++d) {
    const base_node P = mf.point_of_dof(d);
    ls.values(0)[d] = (P[0] - 0.5) * (P[0] - 0.5) + (P[1] - 0.5) * (P[1] - 0.5) - 0.1;
  }
}

void per_cut_convex(benchmark::State &state, size_type cut) {
  state.counters["cut_convexes"] = benchmark::Counter(double(cut) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The timed rounds of a cut of m by ls alone; the number of cut convexes.
size_type adapt_rounds(benchmark::State &state, const mesh &m, const level_set &ls) {
  size_type cut = 0;
  for (auto _ : state) {
    mesh_level_set mls(m);
    mls.insert_level_set(ls);
    mls.adapt();
    cut = mls.cut_convexes().size();
  }
  return cut;
}

// args: degree
void BM_AdaptCircle(benchmark::State &state) {
  const mesh &m = square(100);
  level_set ls(m, std::uint8_t(state.range(0)));
  fill_circle(ls);
  const size_type cut = adapt_rounds(state, m, ls);
  per_cut_convex(state, cut);
}
BENCHMARK(BM_AdaptCircle)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// args: degree of the level set; methods inside the circle.
void BM_ImAdaptCircle(benchmark::State &state) {
  const mesh &m = square(100);
  level_set ls(m, std::uint8_t(state.range(0)));
  fill_circle(ls);
  mesh_level_set mls(m);
  mls.insert_level_set(ls);
  mls.adapt();
  mesh_im_level_set mim(mls, mesh_im_level_set::INTEGRATE_INSIDE, integration_method_from_name("IM_TRIANGLE(4)"));
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(4)"));
  for (auto _ : state) mim.adapt();
  per_cut_convex(state, mls.cut_convexes().size());
}
BENCHMARK(BM_ImAdaptCircle)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A P1 space enriched along the circle.
void BM_FemAdaptCircle(benchmark::State &state) {
  const mesh &m = square(100);
  level_set ls(m, 1);
  fill_circle(ls);
  mesh_level_set mls(m);
  mls.insert_level_set(ls);
  mls.adapt();
  mesh_fem mf(m);
  mf.set_classical_element(1);
  mesh_fem_level_set xf(mls, mf);
  for (auto _ : state) {
    xf.adapt();
    benchmark::DoNotOptimize(xf.nb_dof());
  }
  per_cut_convex(state, mls.cut_convexes().size());
}
BENCHMARK(BM_FemAdaptCircle)->Unit(benchmark::kMillisecond);

// 500 x 500 cells, degree 2: about 10^6 dofs.
void BM_FormulaValues(benchmark::State &state) {
  const mesh &m = square(size_type(state.range(0)));
  level_set ls(m, std::uint8_t(state.range(1)));
  const size_type n = ls.get_mesh_fem().nb_dof();
  for (auto _ : state) benchmark::DoNotOptimize(velmorint::formula_values(ls, "x^2+y^2-0.25"));
  state.counters["dofs"] = benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FormulaValues)->Args({500, 2})->Unit(benchmark::kMillisecond);

} // namespace

// Integral of 1 over the element points of every convex's method.
static double measure(const mesh_im &mim) {
  const mesh &m = mim.linked_mesh();
  double s = 0;
  base_matrix G;
  for (size_type cv : m.convex_index()) {
    const pintegration_method &pim = mim.method_of_convex(cv);
    if (!pim || pim->kind() == IM_NONE_KIND) continue;
    const approx_integration &ai = pim->approx_part();
    m.points_of_convex_matrix(cv, G);
    for (size_type k = 0; k < ai.point_count(); ++k) {
      bgeot::geotrans_interpolation_context c(m.trans_of_convex(cv), ai.point(k), G);
      s += ai.weight(k) * c.J();
    }
  }
  return s;
}

// 'regular simplices' of (-1, 1)^3, n cells a side.
static void cube_of_simplices(mesh &m, size_type n) {
  base_node org(3);
  std::vector<base_small_vector> iv(3, base_small_vector(3));
  for (size_type k = 0; k < 3; ++k) org[k] = -1.0, iv[k][k] = 2.0 / double(n);
  const size_type counts[3] = {n, n, n};
  parallelepiped_regular_simplex_mesh(m, 3, org, iv.data(), counts);
}

// The sphere of centre c and radius r as |x - c|^2 - r^2 on the level set's dofs.
static void fill_sphere(level_set &ls, const double *c, double r) {
  const mesh_fem &mf = ls.get_mesh_fem();
  for (size_type d = 0; d < mf.nb_dof(); ++d) {
    const base_node P = mf.point_of_dof(d);
    double q = 0;
    for (size_type k = 0; k < 3; ++k) q += (P[k] - c[k]) * (P[k] - c[k]);
    ls.values(0)[d] = q - r * r;
  }
}

// args: cells per side n (h = 2 / n); 0 centred at the origin, 1 at (0.02, 0.01, 0.005).
static void BM_SphereDegreeTwo(benchmark::State &state) {
  const size_type n = size_type(state.range(0));
  const double c[3] = {state.range(1) ? 0.02 : 0.0, state.range(1) ? 0.01 : 0.0, state.range(1) ? 0.005 : 0.0};
  const double r = 0.5;
  mesh m;
  cube_of_simplices(m, n);
  level_set ls(m, 2);
  fill_sphere(ls, c, r);
  const pintegration_method im = integration_method_from_name("IM_TETRAHEDRON(6)");
  double area = 0, volume = 0;
  size_type cut = 0;
  for (auto _ : state) {
    mesh_level_set mls(m);
    mls.insert_level_set(ls);
    mls.adapt();
    cut = mls.cut_convexes().size();
    mesh_im_level_set inside(mls, mesh_im_level_set::INTEGRATE_INSIDE, im);
    inside.assign_method(im);
    mesh_im_level_set boundary(mls, mesh_im_level_set::INTEGRATE_BOUNDARY, im);
    volume = measure(inside);
    area = measure(boundary);
  }
  per_cut_convex(state, cut);
  state.counters["area_error"] = area / (4 * M_PI * r * r) - 1;
  state.counters["volume_error"] = volume / (4 * M_PI * r * r * r / 3) - 1;
}
BENCHMARK(BM_SphereDegreeTwo)
    ->Args({4, 0})->Args({8, 0})->Args({16, 0})->Args({4, 1})->Args({8, 1})->Args({16, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

// Spheres drawn from a seeded generator, radii in (0.3, 0.6), centres in (-0.1, 0.1)^3, at
// h = 1/4 and 1/8 in turn (arg: how many), each cut at degree 2 as above: the spheres whose
// cut or methods failed (counter failures), and the worst relative errors of the area and
// the volume over the others (each is to stay within the cut's floor, 2e-5).
static void BM_SphereScan(benchmark::State &state) {
  const pintegration_method im = integration_method_from_name("IM_TETRAHEDRON(6)");
  double failures = 0, worst_area = 0, worst_volume = 0;
  for (auto _ : state) {
    std::mt19937 g(2027);
    auto uniform = [&g](double lo, double hi) { return lo + (hi - lo) * (double(g()) / 4294967296.0); };
    for (int64_t k = 0; k < state.range(0); ++k) {
      const double r = uniform(0.3, 0.6);
      double c[3];
      for (double &x : c) x = uniform(-0.1, 0.1);
      mesh m;
      cube_of_simplices(m, k % 2 ? 16 : 8);
      level_set ls(m, 2);
      fill_sphere(ls, c, r);
      try {
        mesh_level_set mls(m);
        mls.insert_level_set(ls);
        mls.adapt();
        mesh_im_level_set inside(mls, mesh_im_level_set::INTEGRATE_INSIDE, im);
        inside.assign_method(im);
        mesh_im_level_set boundary(mls, mesh_im_level_set::INTEGRATE_BOUNDARY, im);
        worst_volume = std::max(worst_volume, std::abs(measure(inside) / (4 * M_PI * r * r * r / 3) - 1));
        worst_area = std::max(worst_area, std::abs(measure(boundary) / (4 * M_PI * r * r) - 1));
      } catch (const std::exception &) {
        ++failures;
      }
    }
  }
  state.counters["failures"] = failures;
  state.counters["worst_area_error"] = worst_area;
  state.counters["worst_volume_error"] = worst_volume;
}
BENCHMARK(BM_SphereScan)->Arg(24)->Iterations(1)->Unit(benchmark::kSecond);

// Pairs of crossing spheres drawn from a seeded generator (radii in (0.3, 0.5) and (0.25,
// 0.35), the second centre 0.4 to 0.6 from the first in a drawn direction, the first in
// (-0.1, 0.1)^3) in 'regular simplices' of (-1, 1)^3 at h = 1/4 (arg: how many), cut at degree
// 2 in both orders of the level sets: the pairs whose cut or methods failed (counter
// failures), the worst relative errors of each sphere's area ('boundary(a)') and volume
// ('inside(a)') over the others (each is to stay within 1e-4), and the largest relative
// difference between the two orders (rounding).
static void BM_CrossingSpheresScan(benchmark::State &state) {
  const pintegration_method im = integration_method_from_name("IM_TETRAHEDRON(6)");
  double failures = 0, worst_area = 0, worst_volume = 0, orders = 0;
  for (auto _ : state) {
    std::mt19937 g(2029);
    auto uniform = [&g](double lo, double hi) { return lo + (hi - lo) * (double(g()) / 4294967296.0); };
    for (int64_t k = 0; k < state.range(0); ++k) {
      double c[2][3], r[2] = {uniform(0.3, 0.5), uniform(0.25, 0.35)}, d[3], nd = 0;
      for (double &x : c[0]) x = uniform(-0.1, 0.1);
      for (double &x : d) x = uniform(-1, 1), nd += x * x;
      const double l = uniform(0.4, 0.6) / std::sqrt(nd);
      for (size_type i = 0; i < 3; ++i) c[1][i] = c[0][i] + l * d[i];
      mesh m;
      cube_of_simplices(m, 8);
      level_set a(m, 2), b(m, 2);
      fill_sphere(a, c[0], r[0]);
      fill_sphere(b, c[1], r[1]);
      try {
        double first[2][2] = {{0, 0}, {0, 0}};
        for (int order = 0; order < 2; ++order) {
          mesh_level_set mls(m);
          mls.insert_level_set(order ? b : a);
          mls.insert_level_set(order ? a : b);
          mls.adapt();
          for (size_type i = 0; i < 2; ++i) {
            const std::string e(1, char('a' + (order ? 1 - i : i)));
            mesh_im_level_set inside(mls, mesh_im_level_set::INTEGRATE_INSIDE, im);
            inside.set_csg_expression(e);
            inside.assign_method(im);
            mesh_im_level_set boundary(mls, mesh_im_level_set::INTEGRATE_BOUNDARY, im);
            boundary.set_csg_expression(e);
            const double v = measure(inside), s = measure(boundary);
            worst_volume = std::max(worst_volume, std::abs(v / (4 * M_PI * std::pow(r[i], 3) / 3) - 1));
            worst_area = std::max(worst_area, std::abs(s / (4 * M_PI * r[i] * r[i]) - 1));
            if (order) {
              orders = std::max(orders, std::abs(v / first[i][0] - 1));
              orders = std::max(orders, std::abs(s / first[i][1] - 1));
            } else {
              first[i][0] = v;
              first[i][1] = s;
            }
          }
        }
      } catch (const std::exception &) {
        ++failures;
      }
    }
  }
  state.counters["failures"] = failures;
  state.counters["worst_area_error"] = worst_area;
  state.counters["worst_volume_error"] = worst_volume;
  state.counters["orders_difference"] = orders;
}
BENCHMARK(BM_CrossingSpheresScan)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);

// The classification of 196,608 tetrahedra ('regular simplices' of (-1, 1)^3, 32 cells a
// side) by a sphere of degree 2 and radius 0.5 that cuts none: arg 0 centred at (3, 0, 0),
// far from every convex; arg 1 at (1.501, 0.01, 0.02), 1e-3 outside the face x = 1, so
// that the convexes beside the face have their least value searched. Time per convex
// (counter convexes); no convex may come out cut.
static void BM_ClassifyBesideSphere(benchmark::State &state) {
  mesh m;
  cube_of_simplices(m, 32);
  level_set ls(m, 2);
  const double far[3] = {3.0, 0.0, 0.0}, near[3] = {1.501, 0.01, 0.02};
  fill_sphere(ls, state.range(0) ? near : far, 0.5);
  const size_type cut = adapt_rounds(state, m, ls);
  if (cut != 0) state.SkipWithError("a sphere outside the mesh cut a convex");
  state.counters["convexes"] =
      benchmark::Counter(double(m.nb_convex()) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClassifyBesideSphere)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
