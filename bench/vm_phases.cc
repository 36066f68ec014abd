// Phases of the toolkit timed inside one process, the way the peer programs of bench/peers
// time theirs, every step a toolbox call through the host as the shell makes it:
//   vm_phases DIM N K [generic|laplacian|none]
// builds the 'regular simplices' mesh of the unit square (cube) with N cells per side
// (t_mesh), the degree-K Lagrange space and its dof count (t_dofs), then assembles the
// stiffness matrix once (t_asm) with the generic text or with 'laplacian' and a constant
// P0 coefficient (its space and values not timed), with the lowest exact rule. One process
// per figure: the first assembly builds its pattern, as the peers' sparsity phase does.
//   vm_phases slice N planar|isovalue
// times the first vm_slice of the unit cube's N^3 x 6 tetrahedra (t_slice): the plane
// through (0.5, 0.41, 0.37) of normal (1, 2, 3), or the isovalue 0.1 of the P1 field
// |x - (0.5, 0.5, 0.5)|^2, refined once, as VTK's reference cuts them.
//   vm_phases linsolve FILE
// times vm_linsolve('superlu', A, b) (t_linsolve) on the MatrixMarket matrix FILE with b
// all ones, and reports the relative residual and max(x).
// Each prints one JSON line.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include "bench_toolbox_calls.h"

using namespace bench_calls;

namespace {

double cpu_now() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Page faults of the process so far: a phase that meets fresh pages pays one per page.
long faults_now() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt + u.ru_majflt;
}

// Wall and process CPU time of one phase, and its page faults: FreeFem++ times its phases by
// the CPU clock, which a loaded machine leaves behind the wall clock.
struct phase_clock {
  clk::time_point wall0 = clk::now();
  double cpu0 = cpu_now();
  long faults0 = faults_now();
  double wall = 0, cpu = 0;
  long faults = 0;
  void stop() {
    wall = since(wall0);
    cpu = cpu_now() - cpu0;
    faults = faults_now() - faults0;
  }
};

// The unit square's (cube's) 'regular simplices' mesh with n cells per side.
vdh::value unit_mesh(int dim, int n) {
  const vdh::value ticks = unit_ticks(n);
  std::vector<vdh::value> margs{vdh::str("regular simplices")};
  margs.insert(margs.end(), dim, ticks);
  return one("vm_mesh", std::move(margs));
}

vdh::value column(const std::vector<double> &v) { return vdh::dbl(int(v.size()), 1, v); }

int poisson_phases(int dim, int N, int k, const std::string &how) {
  phase_clock t_mesh;
  const vdh::value m = unit_mesh(dim, N);
  t_mesh.stop();

  phase_clock t_dofs;
  const vdh::value mf = one("vm_mesh_fem", {m, vdh::dbl(1)});
  none("vm_mesh_fem_set", {mf, vdh::str("classical fem"), vdh::dbl(k)});
  const vdh::value nd = one("vm_mesh_fem_get", {mf, vdh::str("nbdof")});
  t_dofs.stop();

  phase_clock t_asm;
  double entries = 0;
  if (how != "none") {
    vdh::value mfd, a;
    if (how == "laplacian") {
      mfd = one("vm_mesh_fem", {m, vdh::dbl(1)});
      none("vm_mesh_fem_set", {mfd, vdh::str("classical fem"), vdh::dbl(0)});
      const int n = int(vdh::full(one("vm_mesh_fem_get", {mfd, vdh::str("nbdof")}))[0]);
      a = vdh::dbl(1, n, std::vector<double>(n, 1.0));
    }
    const std::string rule = std::string(dim == 2 ? "IM_TRIANGLE(" : "IM_TETRAHEDRON(") +
                             std::to_string(2 * k - 2 > 0 ? 2 * k - 2 : 1) + ")";
    const vdh::value mim = one("vm_mesh_im", {m, one("vm_integ", {vdh::str(rule)})});
    std::vector<vdh::value> args;
    if (how == "generic") {
      args = {vdh::str("volumic"), vdh::str("M(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))"), mim, mf};
    } else {
      args = {vdh::str("laplacian"), mim, mf, mfd};
      args.push_back(std::move(a));  // not through a list, which would copy it
    }
    t_asm = phase_clock();
    const vdh::value K = one("vm_asm", std::move(args));
    t_asm.stop();
    entries = double(K.re.size());
  }
  std::printf("{\"dim\": %d, \"N\": %d, \"degree\": %d, \"ndofs\": %.0f, \"nnz\": %.0f, \"t_mesh\": %.6f, "
              "\"t_dofs\": %.6f, \"t_asm\": %.6f, \"cpu_mesh\": %.6f, \"cpu_dofs\": %.6f, \"cpu_asm\": %.6f, "
              "\"faults_mesh\": %ld, \"faults_dofs\": %ld, \"faults_asm\": %ld}\n",
              dim, N, k, vdh::full(nd)[0], entries, t_mesh.wall, t_dofs.wall, t_asm.wall, t_mesh.cpu, t_dofs.cpu,
              t_asm.cpu, t_mesh.faults, t_dofs.faults, t_asm.faults);
  return 0;
}

int slice_phases(int N, const std::string &kind) {
  const vdh::value m = unit_mesh(3, N);
  vdh::value action;
  if (kind == "planar") {
    action = vdh::list({vdh::str("planar"), vdh::dbl(0), column({0.5, 0.41, 0.37}), column({1, 2, 3})});
  } else {
    const vdh::value mf = one("vm_mesh_fem", {m, vdh::dbl(1)});
    none("vm_mesh_fem_set", {mf, vdh::str("classical fem"), vdh::dbl(1)});
    const std::vector<double> nodes = vdh::full(one("vm_mesh_fem_get", {mf, vdh::str("basic dof nodes")}));
    std::vector<double> U(nodes.size() / 3);
    for (std::size_t d = 0; d < U.size(); ++d)
      for (int c = 0; c < 3; ++c) U[d] += (nodes[3 * d + c] - 0.5) * (nodes[3 * d + c] - 0.5);
    const int n = int(U.size());
    action = vdh::list({vdh::str("isovalues"), vdh::dbl(0), mf, vdh::dbl(1, n, U), vdh::dbl(0.1)});
  }
  const auto t0 = clk::now();
  const vdh::value sl = one("vm_slice", {action, m, vdh::dbl(1)});
  const double t_slice = since(t0);
  const double points = vdh::full(one("vm_slice_get", {sl, vdh::str("nbpts")}))[0];
  const double area = vdh::full(one("vm_slice_get", {sl, vdh::str("area")}))[0];
  std::printf("{\"N\": %d, \"slice\": \"%s\", \"convexes\": %d, \"points\": %.0f, \"area\": %.9g, "
              "\"t_slice\": %.6f}\n",
              N, kind.c_str(), 6 * N * N * N, points, area, t_slice);
  return 0;
}

int linsolve_phases(const std::string &file) {
  const vdh::value A = one("vm_util", {vdh::str("load matrix"), vdh::str("mm"), vdh::str(file)});
  if (A.type != 5 || A.rows != A.cols) throw std::runtime_error(file + " is not a square sparse matrix");
  const int n = A.rows;
  const std::vector<double> b(n, 1.0);
  const auto t0 = clk::now();
  const vdh::value xv = one("vm_linsolve", {vdh::str("superlu"), A, column(b)});
  const double t_linsolve = since(t0);
  const std::vector<double> x = vdh::full(xv);
  if (int(x.size()) != n) throw std::runtime_error("vm_linsolve returned a vector of the wrong size");
  // Entries are stored row by row with their 1-based rows and columns.
  std::vector<double> r(b);
  for (std::size_t e = 0; e < A.re.size(); ++e) r[A.entry_rows[e] - 1] -= A.re[e] * x[A.col_pos[e] - 1];
  double rr = 0, xmax = x.empty() ? 0 : x[0];
  for (int i = 0; i < n; ++i) {
    rr += r[i] * r[i];
    if (x[i] > xmax) xmax = x[i];
  }
  std::printf("{\"n\": %d, \"nnz\": %zu, \"residual\": %.3g, \"xmax\": %.9g, \"t_linsolve\": %.6f}\n", n,
              A.re.size(), std::sqrt(rr / n), xmax, t_linsolve);
  return 0;
}

int usage(const char *prog) {
  std::fprintf(stderr,
               "usage: %s DIM N K [generic|laplacian|none]\n"
               "       %s slice N planar|isovalue\n"
               "       %s linsolve FILE\n",
               prog, prog, prog);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage(argv[0]);
  const std::string mode = argv[1];
  try {
    start_toolbox();
    if (mode == "slice") {
      const int N = argc == 4 ? std::atoi(argv[2]) : 0;
      const std::string kind = argc == 4 ? argv[3] : "";
      if (N < 1 || (kind != "planar" && kind != "isovalue")) return usage(argv[0]);
      return slice_phases(N, kind);
    }
    if (mode == "linsolve") {
      if (argc != 3) return usage(argv[0]);
      return linsolve_phases(argv[2]);
    }
    if (argc < 4) return usage(argv[0]);
    const int dim = std::atoi(argv[1]), N = std::atoi(argv[2]), k = std::atoi(argv[3]);
    const std::string how = argc > 4 ? argv[4] : "generic";
    if ((dim != 2 && dim != 3) || N < 1 || k < 1 || (how != "generic" && how != "laplacian" && how != "none")) {
      std::fprintf(stderr, "vm_phases: DIM is 2 or 3, N and K positive, the assembly generic, laplacian or none\n");
      return 2;
    }
    return poisson_phases(dim, N, k, how);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "vm_phases: %s\n", e.what());
    return 1;
  }
}
