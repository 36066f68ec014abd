// vm_slice timed inside one process, every step a toolbox call through the host as the shell
// makes it:
//   vm_slice_phases planar|isovalue [N [WARM]] [--warm-heap]
// builds the 'regular simplices' mesh of the unit cube with N cells a side (default 40; not
// timed), then times the first vm_slice of its kind on it and the median of WARM more
// (default 5), each slice deleted before the next. 'planar' is
// vm_slice(list('planar', 0, [0.5; 0.41; 0.37], [1; 2; 3]), m, 1); 'isovalue' is
// vm_slice(list('isovalues', 0, mf, U, 0.1), m, 1) of the P1 field U = |x - (0.5, 0.5, 0.5)|^2
// (its space and values not timed). Prints one JSON line with the slice's point and simplex
// counts, the processor time of the first call beside its wall time (on a shared machine the
// wall time counts the waits for the core too) and the pages it touched first (new memory,
// whose first touch costs a page fault). bench/vtk_reference.py times VTK's filters on the
// same mesh, bench/slice_vs_vtk.py runs both. With --warm-heap the mesh's points and
// tetrahedra are first read through vm_mesh_get and dropped, as that reference reads them
// with its own --warm-heap: the first slice may reuse memory the process has freed.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "bench_toolbox_calls.h"

namespace {

using namespace bench_calls;

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Pages the process has touched for the first time so far (minor faults).
long first_touches() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto flag = std::find(args.begin(), args.end(), "--warm-heap");
  const bool warm_heap = flag != args.end();
  if (warm_heap) args.erase(flag);
  const std::string kind = args.size() > 0 ? args[0] : "";
  const int N = args.size() > 1 ? std::atoi(args[1].c_str()) : 40, warm = args.size() > 2 ? std::atoi(args[2].c_str()) : 5;
  if ((kind != "planar" && kind != "isovalue") || N < 1 || warm < 0 || args.size() > 3) {
    std::fprintf(stderr, "usage: %s planar|isovalue [N [WARM]] [--warm-heap]\n", argv[0]);
    return 2;
  }
  try {
    start_toolbox();
    const vdh::value ticks = unit_ticks(N);
    const vdh::value m = one("vm_mesh", {vdh::str("regular simplices"), ticks, ticks, ticks});
    if (warm_heap) { // the mesh's arrays read and dropped, as the VTK reference's --warm-heap reads them
      const vdh::value P = one("vm_mesh_get", {m, vdh::str("pts")});
      const vdh::value T = one("vm_mesh_get", {m, vdh::str("pid from cvid")});
      if (P.re.empty() || (T.ints.empty() && T.re.empty())) throw std::runtime_error("no mesh arrays");
    }

    vdh::value description;
    if (kind == "planar") {
      description = vdh::list({vdh::str("planar"), vdh::dbl(0), vdh::dbl(3, 1, {0.5, 0.41, 0.37}),
                               vdh::dbl(3, 1, {1, 2, 3})});
    } else {
      const vdh::value mf = one("vm_mesh_fem", {m, vdh::dbl(1)});
      none("vm_mesh_fem_set", {mf, vdh::str("classical fem"), vdh::dbl(1)});
      const std::vector<double> P = vdh::full(one("vm_mesh_fem_get", {mf, vdh::str("basic dof nodes")}));
      std::vector<double> U(P.size() / 3);
      for (std::size_t d = 0; d < U.size(); ++d)
        for (int k = 0; k < 3; ++k) U[d] += (P[3 * d + k] - 0.5) * (P[3 * d + k] - 0.5);
      description = vdh::list({vdh::str("isovalues"), vdh::dbl(0), mf, vdh::dbl(1, int(U.size()), U), vdh::dbl(0.1)});
    }

    double first = 0, first_cpu = 0;
    long pages = 0;
    std::vector<double> times;
    double points = 0, simplexes = 0;
    for (int round = 0; round <= warm; ++round) {
      const long f0 = first_touches();
      const double c0 = cpu_seconds();
      const auto t0 = clk::now();
      const vdh::value s = one("vm_slice", {description, m, vdh::dbl(1)});
      const double t = since(t0);
      if (round == 0) {
        first = t;
        first_cpu = cpu_seconds() - c0;
        pages = first_touches() - f0;
        points = vdh::full(one("vm_slice_get", {s, vdh::str("nbpts")}))[0];
        simplexes = vdh::full(one("vm_slice_get", {s, vdh::str("nbsplxs"), vdh::dbl(2)}))[0];
      } else {
        times.push_back(t);
      }
      none("vm_delete", {s});
    }
    std::printf("{\"kind\": \"%s\", \"heap\": \"%s\", \"N\": %d, \"first_ms\": %.3f, \"first_cpu_ms\": %.3f, \"first_pages\": %ld, "
                "\"warm_ms\": %.3f, "
                "\"points\": %.0f, \"triangles\": %.0f}\n",
                kind.c_str(), warm_heap ? "warm" : "fresh", N, 1e3 * first, 1e3 * first_cpu, pages, 1e3 * median(times), points, simplexes);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "vm_slice_phases: %s\n", e.what());
    return 1;
  }
  return 0;
}
