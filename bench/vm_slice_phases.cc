// vm_slice timed inside one process, every step a toolbox call through the host as the shell
// makes it:
//   vm_slice_phases planar|isovalue [N [WARM]]
// builds the 'regular simplices' mesh of the unit cube with N cells a side (default 40; not
// timed), then times the first vm_slice of its kind on it and the median of WARM more
// (default 5), each slice deleted before the next. 'planar' is
// vm_slice(list('planar', 0, [0.5; 0.41; 0.37], [1; 2; 3]), m, 1); 'isovalue' is
// vm_slice(list('isovalues', 0, mf, U, 0.1), m, 1) of the P1 field U = |x - (0.5, 0.5, 0.5)|^2
// (its space and values not timed). Prints one JSON line with the slice's point and simplex
// counts, the processor time of the first call beside its wall time (on a shared machine the
// wall time counts the waits for the core too) and the pages it touched first (new memory,
// whose first touch costs a page fault). bench/vtk_reference.py times VTK's filters on the
// same mesh, bench/slice_vs_vtk.py runs both.
#include <algorithm>
#include <cstdio>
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
  const std::string kind = argc > 1 ? argv[1] : "";
  const int N = argc > 2 ? std::atoi(argv[2]) : 40, warm = argc > 3 ? std::atoi(argv[3]) : 5;
  if ((kind != "planar" && kind != "isovalue") || N < 1 || warm < 0) {
    std::fprintf(stderr, "usage: %s planar|isovalue [N [WARM]]\n", argv[0]);
    return 2;
  }
  try {
    start_toolbox();
    const vdh::value ticks = unit_ticks(N);
    const vdh::value m = one("vm_mesh", {vdh::str("regular simplices"), ticks, ticks, ticks});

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
    std::printf("{\"kind\": \"%s\", \"N\": %d, \"first_ms\": %.3f, \"first_cpu_ms\": %.3f, \"first_pages\": %ld, "
                "\"warm_ms\": %.3f, "
                "\"points\": %.0f, \"triangles\": %.0f}\n",
                kind.c_str(), N, 1e3 * first, 1e3 * first_cpu, pages, 1e3 * median(times), points, simplexes);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "vm_slice_phases: %s\n", e.what());
    return 1;
  }
  return 0;
}
