// Meshes: building regular tetrahedral meshes (beside the point table alone), convex
// quality and radius with an allocation count (beside the Jacobian determinant alone),
// writing and reading the mesh file (beside printf and strtod of the same numbers), and
// red-green refinement (beside building the refined mesh directly); the set-up of a P1
// space on the unit square in 2 N^2 triangles (mesh, space, numbering), whose time must
// grow like the cell count.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "geometry/bgeot_geotrans_precomp.h"
#include "geometry/bgeot_small_dense.h"
#include "mesh/velmor_mesh.h"
#include "mesh/velmor_regular_meshes.h"
#include "space/velmor_mesh_fem.h"

#include "bench_allocation_count.h"


using namespace velmor;

namespace {

// Builds the parameter text that the regular mesher parses, with the same cell count n along each
// of the dim axes: box_text("GT_PK(2,1)", 200, 2) gives GT='GT_PK(2,1)'; NSUBDIV=[200,200]. The
// comma goes before each count but the first.
std::string box_text(const char *gt, long n, int dim) {
  std::ostringstream s;
  s << "GT='" << gt << "'; NSUBDIV=[";
  for (int i = 0; i < dim; ++i) s << (i ? "," : "") << n;
  s << "]";
  return s.str();
}

// n^3 cells, 6 n^3 tetrahedra.
void BM_regular_tetrahedra(benchmark::State &state) {
  const long n = state.range(0);
  const std::string text = box_text("GT_PK(3,1)", n, 3);
  for (auto _ : state) {
    // A new mesh each round, so that every round inserts all its points and convexes; its
    // destruction is timed too.
    mesh m;
    regular_mesh_from_string(text, m);
    benchmark::DoNotOptimize(m.nb_convex());
  }
  state.counters["tetrahedra"] = double(6 * n * n * n);
  // kIsRate with kInvert gives elapsed time over the count, in seconds, which the console prints
  // with a suffix such as n. For n = 10 a round counts 6,000 tetrahedra.
  state.counters["ns_per_tetrahedron"] =
      benchmark::Counter(double(state.iterations() * 6 * n * n * n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_regular_tetrahedra)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

// The same corner points through the point table alone: 8 corners per cell.
void BM_node_tab_cell_corners(benchmark::State &state) {
  const long n = state.range(0);
  const double h = 1.0 / double(n);
  for (auto _ : state) {
    // The table starts empty each round, otherwise later rounds would only look up points already
    // there.
    bgeot::node_tab t(10000);
    bgeot::base_node p(3);
    for (long k = 0; k < n; ++k)
      for (long j = 0; j < n; ++j)
        for (long i = 0; i < n; ++i)
          for (int c = 0; c < 8; ++c) {
            // The three low bits of c choose the corner: c = 5 (binary 101) gives (i + 1, j, k +
            // 1). The integer sum is formed before the product with h, so neighbouring cells give
            // bit-identical coordinates for a shared corner. For n = 10 that makes 8,000
            // insertions for 1,331 distinct points.
            p[0] = (i + (c & 1)) * h;
            p[1] = (j + ((c >> 1) & 1)) * h;
            p[2] = (k + ((c >> 2) & 1)) * h;
            benchmark::DoNotOptimize(t.add_node(p));
          }
  }
  // No tetrahedron is built here; dividing by the same 6 n^3 makes the figure directly comparable
  // with that of BM_regular_tetrahedra.
  state.counters["ns_per_tetrahedron"] =
      benchmark::Counter(double(state.iterations() * 6 * n * n * n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_node_tab_cell_corners)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

// The 384,000 tetrahedra are built on the first call and kept until the program ends. Callers must
// take the reference before their timing loop, or the first of them would time the construction.
const mesh &cube_40() {
  static mesh *m = [] {
    mesh *mm = new mesh;
    regular_mesh_from_string(box_text("GT_PK(3,1)", 40, 3), *mm);
    return mm;
  }();
  return *m;
}

// The measure is a template argument, so the three member functions share one loop and differ only
// in the call.
template <double (mesh::*MEASURE)(size_type) const> void BM_measure_all(benchmark::State &state) {
  const mesh &m = cube_40();
  (m.*MEASURE)(0); // warm-up: caches of the transformation
  // Read after the warm-up call, so that what the first evaluation allocates for its caches is not
  // charged to the convexes.
  long before = allocations, convexes = 0;
  for (auto _ : state) {
    double s = 0;
    for (size_type cv : m.convex_index()) s += (m.*MEASURE)(cv);
    benchmark::DoNotOptimize(s);
    convexes += m.nb_convex();
  }
  // Both terms run over all the rounds, so this is a mean per convex whatever iteration count the
  // library chooses.
  state.counters["allocations_per_convex"] = double(allocations - before) / double(convexes);
  state.SetItemsProcessed(convexes);
}
BENCHMARK_TEMPLATE(BM_measure_all, &mesh::convex_quality_estimate)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_measure_all, &mesh::convex_radius_estimate)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_measure_all, &mesh::convex_area_estimate)->Unit(benchmark::kMillisecond);

// The Jacobian determinant alone on the same convexes.
void BM_jacobian_determinant_all(benchmark::State &state) {
  const mesh &m = cube_40();
  bgeot::pgeometric_trans pgt = bgeot::simplex_geotrans(3, 1);
  bgeot::pgeotrans_precomp pgp = bgeot::geotrans_precomp(pgt, pgt->convex_ref()->stored_points());
  // Kept outside the loops so that their storage can serve for every convex.
  bgeot::base_matrix G, K(3, 3);
  long before = allocations, convexes = 0;
  for (auto _ : state) {
    double s = 0;
    for (size_type cv : m.convex_index()) {
      m.points_of_convex_matrix(cv, G);
      // G holds the corners as columns, so K is the 3 x 3 Jacobian matrix. On a simplex of degree
      // 1 the gradients are constant, and those at point 0 hold for the whole convex.
      bgeot::small_mult(G, pgp->gradients_at(0), K);
      s += bgeot::small_determinant(K);
    }
    benchmark::DoNotOptimize(s);
    convexes += m.nb_convex();
  }
  state.counters["allocations_per_convex"] = double(allocations - before) / double(convexes);
  state.SetItemsProcessed(convexes);
}
BENCHMARK(BM_jacobian_determinant_all)->Unit(benchmark::kMillisecond);

// About 10^6 points: a 999 x 999 cell triangle mesh.
const mesh &big_triangles() {
  // 999 cells a side give 1000 x 1000 points and 1,996,002 triangles, built once on first use and
  // shared by the write, read, printf and strtod rounds.
  static mesh *m = [] {
    mesh *mm = new mesh;
    regular_mesh_from_string(box_text("GT_PK(2,1)", 999, 2), *mm);
    return mm;
  }();
  return *m;
}

// The text comes from write_body itself, so the reading benchmark parses just what the writing one
// produces. The first call may also build the mesh, so it belongs before the timing loop.
const std::string &big_text() {
  static std::string s = [] {
    std::ostringstream o;
    big_triangles().write_body(o);
    return o.str();
  }();
  return s;
}

void BM_mesh_write(benchmark::State &state) {
  const mesh &m = big_triangles();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream o;
    m.write_body(o);
    // str() copies the whole text, and that copy is part of the time measured.
    bytes += o.str().size();
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_mesh_write)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_mesh_read(benchmark::State &state) {
  const std::string &text = big_text();
  for (auto _ : state) {
    // Copying the text into the stream is timed along with the parsing.
    std::istringstream s(text);
    mesh m;
    m.read_from_stream(s);
    benchmark::DoNotOptimize(m.nb_convex());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_mesh_read)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same coordinates through printf("%.16g") and strtod.
void BM_printf_coordinates(benchmark::State &state) {
  const mesh &m = big_triangles();
  std::string out;
  char buf[64];
  for (auto _ : state) {
    // clear() keeps the capacity, so only the first round pays for the growth of the string.
    out.clear();
    for (size_type i : m.points_index())
      for (size_type k = 0; k < 2; ++k) {
        // At most 25 characters: two spaces, a sign, 16 digits, a point and a three-digit exponent
        // with its sign. The buffer cannot truncate, and n is the length really written.
        int n = std::snprintf(buf, sizeof buf, "  %.16g", m.points()[i][k]);
        out.append(buf, std::size_t(n));
      }
    benchmark::DoNotOptimize(out.data());
  }
  // Each round writes the same text, so the size left by the last one stands for all.
  state.SetBytesProcessed(int64_t(state.iterations() * out.size()));
}
BENCHMARK(BM_printf_coordinates)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_strtod_coordinates(benchmark::State &state) {
  const mesh &m = big_triangles();
  // Formatted once before the loop, so that only the parsing is timed.
  std::string text;
  char buf[64];
  for (size_type i : m.points_index())
    for (size_type k = 0; k < 2; ++k) {
      int n = std::snprintf(buf, sizeof buf, "  %.16g", m.points()[i][k]);
      text.append(buf, std::size_t(n));
    }
  for (auto _ : state) {
    const char *p = text.c_str();
    char *end;
    double s = 0;
    for (;;) {
      double v = std::strtod(p, &end);
      // strtod skips the leading blanks and leaves end at p when no number follows, which happens
      // at the terminating null; this is the loop's only exit.
      if (end == p) break;
      s += v;
      p = end;
    }
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_strtod_coordinates)->Unit(benchmark::kMillisecond)->Iterations(2);

// Refinement of a 200 x 200 triangle mesh: all of it, or one convex in a hundred.
void BM_bank_refine(benchmark::State &state) {
  // Must not be zero, as it is used as a modulus below.
  const long every = state.range(0);
  mesh base;
  regular_mesh_from_string(box_text("GT_PK(2,1)", 200, 2), base);
  for (auto _ : state) {
    // Refinement changes the mesh, so each round needs a fresh copy; the copy and the marking are
    // kept off the clock.
    state.PauseTiming();
    mesh m;
    m.copy_from(base);
    dal::bit_vector b;
    // k counts convexes in the order visited, not their indices: of the 80,000 triangles, 1 marks
    // all and 100 marks 800.
    size_type k = 0;
    for (size_type cv : m.convex_index())
      if (k++ % size_type(every) == 0) b.add(cv);
    state.ResumeTiming();
    m.Bank_refine(b);
    benchmark::DoNotOptimize(m.nb_convex());
    state.counters["convexes_after"] = double(m.nb_convex());
  }
}
BENCHMARK(BM_bank_refine)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);

// The direct counterpart of refining everything: 400 x 400 cells make 320,000 triangles, four for
// each of the 80,000 in the 200 x 200 mesh.
void BM_regular_400(benchmark::State &state) {
  const std::string text = box_text("GT_PK(2,1)", 400, 2);
  for (auto _ : state) {
    mesh m;
    regular_mesh_from_string(text, m);
    benchmark::DoNotOptimize(m.nb_convex());
  }
}
BENCHMARK(BM_regular_400)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_p1_setup(benchmark::State &state) {
  const size_type N = size_type(state.range(0));
  for (auto _ : state) {
    mesh m;
    regular_unit_mesh(m, {N, N}, bgeot::simplex_geotrans(2, 1));
    mesh_fem mf(m);
    mf.set_classical_element(1);
    // Asking for the dof count inside the loop keeps the numbering within the measured time, even
    // if it is put off until first needed.
    benchmark::DoNotOptimize(mf.nb_dof());
  }
  // The product is taken in double, with two triangles per square. From N = 512 to 1024 the cells
  // go from 524,288 to 2,097,152, so linear growth shows as a nearly equal time per cell.
  state.counters["ns_per_cell"] = benchmark::Counter(double(state.iterations()) * 2.0 * double(N) * double(N),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_p1_setup)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
