// Slicing and export: planar (boundary) and isovalue slices of a 40^3 x 6 tetrahedral
// mesh and of its half size (growth must be linear), merged points and edges of the
// slice; VTK export of 10^6 points (a P1 space on 1000 x 1000 vertices; a 3-D space with
// scalar, vector and tensor fields), ASCII and binary; POS, DX and a slice export. The
// references (VTK's own cutter and writer on the same grids) are run by
// bench/vtk_reference.py with Debian's /usr/bin/python3. Bytes per second are the size
// of the file written.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <map>
#include <memory>
#include <vector>

#include "slice/velmor_dx_export.h"
#include "slice/velmor_export.h"
#include "space/velmor_mesh_fem.h"
#include "slice/velmor_mesh_slice.h"
#include "slice/velmor_pos_export.h"
#include "mesh/velmor_regular_meshes.h"

using namespace velmor;

namespace {

const mesh &the_mesh(dim_type N, size_type n) {
  static std::map<std::pair<int, size_type>, std::unique_ptr<mesh>> meshes;
  auto &m = meshes[{N, n}];
  if (!m) {
    m.reset(new mesh);
    regular_unit_mesh(*m, std::vector<size_type>(N, n), bgeot::simplex_geotrans(N, 1));
  }
  return *m;
}

const mesh_fem &p1(const mesh &m, dim_type q = 1) {
  static std::map<std::pair<const mesh *, int>, std::unique_ptr<mesh_fem>> spaces;
  auto &mf = spaces[{&m, q}];
  if (!mf) {
    mf.reset(new mesh_fem(m, q));
    mf->set_classical_element(1);
    mf->nb_dof();
  }
  return *mf;
}

std::vector<double> radius_field(const mesh_fem &mf) {
  std::vector<double> U(mf.nb_dof());
  for (size_type d = 0; d < U.size(); ++d) {
    const base_node p = mf.point_of_dof(d);
    double s = 0;
    for (size_type k = 0; k < p.size(); ++k) s += (p[k] - 0.5) * (p[k] - 0.5);
    U[d] = s;
  }
  return U;
}

// A file name of this process, so that two runs in one folder do not measure each other.
std::string out_name(const char *ext) { return "bench_export_" + std::to_string(getpid()) + ext; }

long file_size(const std::string &name_) {
  const char *name = name_.c_str();
  FILE *f = std::fopen(name, "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  std::remove(name);
  return n;
}

// args: cells per side, nrefine, kind (0 planar boundary, 1 isovalue)
void BM_Slice(benchmark::State &state) {
  const mesh &m = the_mesh(3, size_type(state.range(0)));
  const size_type nrefine = size_type(state.range(1));
  const mesh_fem &mf = p1(m);
  const std::vector<double> U = radius_field(mf);
  mesh_slice_cv_dof_data data(mf, U);
  size_type points = 0;
  for (auto _ : state) {
    std::unique_ptr<slicer_action> a;
    if (state.range(2) == 0)
      a.reset(new slicer_half_space(base_node(0.5, 0.41, 0.37), base_node(1, 2, 3), slicer_volume::VOLBOUND));
    else
      a.reset(new slicer_isovalues(data, 0.1, slicer_volume::VOLBOUND));
    stored_mesh_slice sl;
    sl.build(m, *a, nrefine);
    points = sl.nb_points();
    benchmark::DoNotOptimize(points);
  }
  state.counters["convexes"] = benchmark::Counter(double(m.nb_convex()) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  state.counters["slice_points"] = double(points);
}
BENCHMARK(BM_Slice)
    ->Args({20, 1, 0})->Args({40, 1, 0})->Args({20, 3, 0})->Args({40, 3, 0})
    ->Args({20, 1, 1})->Args({40, 1, 1})->Args({20, 3, 1})->Args({40, 3, 1})
    ->Unit(benchmark::kMillisecond);

void BM_MergedPointsAndEdges(benchmark::State &state) {
  const mesh &m = the_mesh(3, size_type(state.range(0)));
  slicer_half_space a(base_node(0.5, 0.41, 0.37), base_node(1, 2, 3), slicer_volume::VOLBOUND);
  stored_mesh_slice sl;
  sl.build(m, a, 1);
  std::vector<size_type> edges;
  dal::bit_vector marks;
  for (auto _ : state) {
    sl.merge_coincident_vertices();
    sl.collect_edges(edges, marks, true);
    benchmark::DoNotOptimize(edges.data());
  }
  state.counters["slice_points"] = double(sl.nb_points());
}
BENCHMARK(BM_MergedPointsAndEdges)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

// args: 0 2-D P1 on 1000 x 1000 vertices (scalar), 1 3-D P1 on 100^3 vertices (scalar,
// vector, 3x3 tensor); ascii flag
void BM_VtkExport(benchmark::State &state) {
  const bool three = state.range(0) == 1, ascii = state.range(1) != 0;
  const mesh &m = three ? the_mesh(3, 99) : the_mesh(2, 999);
  const mesh_fem &s = p1(m), &v = p1(m, 3), &t = p1(m, 9);
  const std::vector<double> Us = radius_field(s), Uv(v.nb_dof(), 1.5), Ut(t.nb_dof(), 2.5);
  long bytes = 0;
  for (auto _ : state) {
    {
      vtk_export w(out_name(".vtk"), ascii);
      w.export_mesh_fem(s);
      w.write_field(s, Us, "scalar");
      if (three) {
        w.write_field(v, Uv, "vector");
        w.write_field(t, Ut, "tensor");
      }
      w.finish();
    }
    bytes += file_size(out_name(".vtk"));
  }
  state.SetBytesProcessed(bytes);
  state.counters["points"] = double(s.nb_dof());
}
BENCHMARK(BM_VtkExport)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// args: 0 POS, 1 DX binary, 2 VTK of a refined slice
void BM_OtherExports(benchmark::State &state) {
  const mesh &m = the_mesh(2, 499);
  const mesh_fem &s = p1(m);
  const std::vector<double> U = radius_field(s);
  slicer_none none;
  stored_mesh_slice sl;
  if (state.range(0) == 2) sl.build(m, none, 2);
  long bytes = 0;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      pos_export p(out_name(".out"));
      p.write_space_view(s);
      p.write_field_view(s, U, "u");
      p.finish();
    } else if (state.range(0) == 1) {
      dx_export d(out_name(".out"), false);
      d.export_mesh_fem(s);
      d.write_field(s, U, "u");
    } else {
      vtk_export w(out_name(".out"), false);
      w.export_slice(sl);
      w.write_field(s, U, "u");
      w.finish();
    }
    bytes += file_size(out_name(".out"));
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_OtherExports)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
