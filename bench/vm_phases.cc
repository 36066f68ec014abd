// Phases of the toolkit timed inside one process, every step a toolbox call through the
// host as the shell makes it, so that they stand beside the phases the peer programs of
// bench/peers time inside theirs (usage() lists the modes; each prints one JSON line).
// One process per figure: a first call pays for what a user's first call pays for.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <unistd.h>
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

// The standard output sent to /dev/null while an object of this lives (when `quiet`): the
// toolbox's own lines are not this program's output.
struct quiet_stdout {
  int saved = -1, sink = -1;
  explicit quiet_stdout(bool quiet = true) {
    std::fflush(stdout);
    if (!quiet) return;
    saved = dup(1);
    sink = open("/dev/null", O_WRONLY);
    dup2(sink, 1);
  }
  ~quiet_stdout() {
    std::cout.flush();
    std::fflush(stdout);
    if (saved < 0) return;
    dup2(saved, 1);
    close(saved);
    close(sink);
  }
};

vdh::value column(const std::vector<double> &v) { return vdh::dbl(int(v.size()), 1, v); }

// The mesh (t_mesh), then the degree-k space and its dof count (t_dofs).
struct unit_space {
  phase_clock t_mesh, t_dofs;
  vdh::value m, mf, nd;
  unit_space(int dim, int N, int k) {
    m = unit_mesh(dim, N);
    t_mesh.stop();
    t_dofs = phase_clock();
    mf = one("vm_mesh_fem", {m, vdh::dbl(1)});
    none("vm_mesh_fem_set", {mf, vdh::str("classical fem"), vdh::dbl(k)});
    nd = one("vm_mesh_fem_get", {mf, vdh::str("nbdof")});
    t_dofs.stop();
  }
};

// The mesh (t_mesh), the space (t_dofs), then one stiffness assembly (t_asm) by the generic
// text or by 'laplacian' with a constant P0 coefficient (not timed), with the lowest exact
// rule; 'none' stops after the space. The first assembly builds its pattern, as the peers'
// sparsity phase does.
int poisson_phases(int dim, int N, int k, const std::string &how) {
  const unit_space sp(dim, N, k);
  const phase_clock &t_mesh = sp.t_mesh, &t_dofs = sp.t_dofs;
  const vdh::value &m = sp.m, &mf = sp.mf, &nd = sp.nd;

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

// The mesh (t_mesh) and its 'outer faces' (t_faces); reports the number of faces.
int faces_phases(int dim, int N) {
  phase_clock t_mesh;
  const vdh::value m = unit_mesh(dim, N);
  t_mesh.stop();
  phase_clock t_faces;
  const vdh::value f = one("vm_mesh_get", {m, vdh::str("outer faces")});
  t_faces.stop();
  std::printf("{\"dim\": %d, \"N\": %d, \"faces\": %d, \"t_mesh\": %.6f, \"t_faces\": %.6f, \"cpu_mesh\": %.6f, "
              "\"cpu_faces\": %.6f}\n",
              dim, N, f.cols, t_mesh.wall, t_faces.wall, t_mesh.cpu, t_faces.cpu);
  return 0;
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

// The points of a slice (3 x n, column by column) that differ by more than 1e-9: a cut
// point is computed in each convex around its edge.
std::size_t distinct_points(const std::vector<double> &P) {
  std::vector<std::array<long long, 3>> keys(P.size() / 3);
  for (std::size_t j = 0; j < keys.size(); ++j)
    for (int k = 0; k < 3; ++k) keys[j][k] = std::llround(P[3 * j + k] * 1e9);
  std::sort(keys.begin(), keys.end());
  return std::size_t(std::unique(keys.begin(), keys.end()) - keys.begin());
}

// The first vm_slice of the unit cube's N^3 x 6 tetrahedra (t_slice, cpu_slice, and
// pages_slice: the pages it touched first), then the median of WARM more, each deleted
// before the next: the plane or the isovalue that bench/vtk_reference.py cuts, so that
// the two can be checked against each other (points, distinct points, triangles, area).
// --warm-heap first reads and drops the mesh's arrays, as that reference's own option does:
// the first slice may then reuse memory the process has freed.
int slice_phases(int N, const std::string &kind, int warm, bool warm_heap) {
  const vdh::value m = unit_mesh(3, N);
  if (warm_heap) { // the mesh's arrays read and dropped, as the VTK reference's --warm-heap reads them
    const vdh::value P = one("vm_mesh_get", {m, vdh::str("pts")});
    const vdh::value T = one("vm_mesh_get", {m, vdh::str("pid from cvid")});
    if (P.re.empty() || (T.ints.empty() && T.re.empty())) throw std::runtime_error("no mesh arrays");
  }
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
  const long pages0 = first_touches();
  phase_clock t_slice;
  const vdh::value sl = one("vm_slice", {action, m, vdh::dbl(1)});
  t_slice.stop();
  const long pages = first_touches() - pages0;
  const double points = vdh::full(one("vm_slice_get", {sl, vdh::str("nbpts")}))[0];
  const double triangles = vdh::full(one("vm_slice_get", {sl, vdh::str("nbsplxs"), vdh::dbl(2)}))[0];
  const double area = vdh::full(one("vm_slice_get", {sl, vdh::str("area")}))[0];
  const std::size_t distinct = distinct_points(vdh::full(one("vm_slice_get", {sl, vdh::str("pts")})));
  none("vm_delete", {sl});
  std::vector<double> warm_times;
  for (int r = 0; r < warm; ++r) {
    phase_clock t;
    const vdh::value s = one("vm_slice", {action, m, vdh::dbl(1)});
    t.stop();
    warm_times.push_back(t.wall);
    none("vm_delete", {s});
  }
  std::printf("{\"N\": %d, \"slice\": \"%s\", \"heap\": \"%s\", \"convexes\": %d, \"points\": %.0f, "
              "\"distinct_points\": %zu, \"triangles\": %.0f, \"area\": %.15g, \"t_slice\": %.6f, \"cpu_slice\": %.6f, "
              "\"pages_slice\": %ld, \"t_slice_warm\": %.6f}\n",
              N, kind.c_str(), warm_heap ? "warm" : "fresh", 6 * N * N * N, points, distinct, triangles, area,
              t_slice.wall, t_slice.cpu, pages, median(warm_times));
  return 0;
}

// vm_linsolve('superlu', A, ones) on a MatrixMarket file (t_linsolve); reports the
// relative residual and max(x), the check of the answer.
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

// The stripes (slabs) where c is raised: x in (0.1, 0.2), (0.3, 0.4), (0.5, 0.6), (0.7, 0.8),
// the other coordinates in (0.1, 0.9), or from 0 along y when `touching` the boundary.
bool in_stripes(const double *p, int dim, bool touching) {
  const double x = p[0];
  if (!(x > 0.1 && x < 0.8 && int(std::floor(x * 10)) % 2 == 1)) return false;
  for (int c = 1; c < dim; ++c)
    if (!(p[c] > (touching && c == 1 ? 0.0 : 0.1) && p[c] < 0.9)) return false;
  return true;
}

// The model's SuperLU solve (t_solve) of -div(c grad u) + rho u = 1, c = 1 + CONTRAST on the
// stripes and 1 elsewhere (a P0 field), rho = MASS (1; -k² makes a shifted Laplacian, indefinite
// past its first eigenvalue), the boundary penalised with PENALTY (0: natural). 'linsolve'
// times vm_linsolve('superlu') on the assembled system instead, the whole matrix at once.
// 'whole' asks for a noisy solve, which factorises the whole system. Reports max(u) and
// the componentwise backward error, which shows whether the contrast was solved.
int composite_phases(int dim, int N, int k, double contrast, double penalty, bool touching, bool whole,
                     double mass, bool linsolve) {
  const vdh::value m = unit_mesh(dim, N);
  const vdh::value mf = one("vm_mesh_fem", {m, vdh::dbl(1)});
  none("vm_mesh_fem_set", {mf, vdh::str("classical fem"), vdh::dbl(k)});
  const vdh::value mf0 = one("vm_mesh_fem", {m, vdh::dbl(1)});
  none("vm_mesh_fem_set", {mf0, vdh::str("classical discontinuous fem"), vdh::dbl(0)});
  const std::vector<double> centres = vdh::full(one("vm_mesh_fem_get", {mf0, vdh::str("basic dof nodes")}));
  std::vector<double> c(centres.size() / dim, 1.0);
  for (std::size_t e = 0; e < c.size(); ++e)
    if (in_stripes(&centres[dim * e], dim, touching)) c[e] += contrast;
  const vdh::value mim = one("vm_mesh_im", {m, vdh::dbl(2 * k)});
  const vdh::value md = one("vm_model", {vdh::str("real")});
  none("vm_model_set", {md, vdh::str("add fem variable"), vdh::str("u"), mf});
  none("vm_model_set", {md, vdh::str("add initialized fem data"), vdh::str("c"), mf0, vdh::dbl(1, int(c.size()), c)});
  none("vm_model_set", {md, vdh::str("add generic elliptic brick"), mim, vdh::str("u"), vdh::str("c")});
  none("vm_model_set", {md, vdh::str("add initialized data"), vdh::str("rho"), vdh::dbl(mass)});
  none("vm_model_set", {md, vdh::str("add mass brick"), mim, vdh::str("u"), vdh::str("rho")});
  none("vm_model_set", {md, vdh::str("add initialized data"), vdh::str("f"), vdh::dbl(1)});
  none("vm_model_set", {md, vdh::str("add source term brick"), mim, vdh::str("u"), vdh::str("f")});
  if (penalty != 0) {
    none("vm_mesh_set", {m, vdh::str("region"), vdh::dbl(1), one("vm_mesh_get", {m, vdh::str("outer faces")})});
    none("vm_model_set",
         {md, vdh::str("add Dirichlet condition with penalization"), mim, vdh::str("u"), vdh::dbl(penalty), vdh::dbl(1)});
  }
  double t_solve;
  std::vector<double> u;
  if (linsolve) {
    none("vm_model_get", {md, vdh::str("assembly")});
    const vdh::value K = one("vm_model_get", {md, vdh::str("tangent_matrix")});
    const vdh::value F = one("vm_model_get", {md, vdh::str("rhs")});
    const auto t0 = clk::now();
    const vdh::value x = one("vm_linsolve", {vdh::str("superlu"), K, F});
    t_solve = since(t0);
    u = vdh::full(x);
    none("vm_model_set", {md, vdh::str("to variables"), x});
  } else {
    std::vector<vdh::value> args{md, vdh::str("solve"), vdh::str("lsolver"), vdh::str("superlu")};
    if (whole) args.push_back(vdh::str("noisy"));
    // The noisy solve prints its residuals and the condition number: not this program's output.
    const quiet_stdout q(whole);
    const auto t0 = clk::now();
    none("vm_model_get", std::move(args));
    t_solve = since(t0);
    u = vdh::full(one("vm_model_get", {md, vdh::str("variable"), vdh::str("u")}));
  }
  // The componentwise backward error max_i |K U - F|_i / (|K| |U| + |F|)_i of the solved system,
  // untimed: the stiff entries of the stripes and the penalty stay out of the other rows' scale.
  const vdh::value K = one("vm_model_get", {md, vdh::str("tangent_matrix")});
  const std::vector<double> F = vdh::full(one("vm_model_get", {md, vdh::str("rhs")}));
  const std::vector<double> U = vdh::full(one("vm_model_get", {md, vdh::str("from variables")}));
  if (K.type != 5 || K.rows != int(F.size()) || K.cols != int(U.size())) throw std::runtime_error("model system of unexpected sizes");
  std::vector<double> r(F.size()), scale(F.size());
  for (std::size_t i = 0; i < F.size(); ++i) r[i] = -F[i], scale[i] = std::abs(F[i]);
  for (std::size_t e = 0; e < K.re.size(); ++e) {
    const double t = K.re[e] * U[K.col_pos[e] - 1];
    r[K.entry_rows[e] - 1] += t;
    scale[K.entry_rows[e] - 1] += std::abs(t);
  }
  double backward = 0;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (scale[i] > 0) backward = std::max(backward, std::abs(r[i]) / scale[i]);
  std::printf("{\"dim\": %d, \"N\": %d, \"degree\": %d, \"contrast\": %g, \"penalty\": %g, \"touching\": %d, "
              "\"whole\": %d, \"linsolve\": %d, \"mass\": %g, \"ndofs\": %zu, \"umax\": %.12g, \"backward_error\": %.3g, \"t_solve\": %.6f}\n",
              dim, N, k, contrast, penalty, int(touching), int(whole), int(linsolve), mass, u.size(), *std::max_element(u.begin(), u.end()),
              backward, t_solve);
  return 0;
}

// The shell's whole solve of bench/peers' vm_solve script, in phases, to tell where its time
// goes: mesh, space, the outer faces held by multipliers or by penalization with the bricks
// (t_bricks), the model's assembly (t_asm), the same again from the bricks' kept terms
// (t_asm_again), and the solve (t_solve), each with its CPU time and page faults.
int model_phases(int dim, int N, int k, bool multipliers) {
  const unit_space sp(dim, N, k);
  const phase_clock &t_mesh = sp.t_mesh, &t_dofs = sp.t_dofs;
  const vdh::value &m = sp.m, &mf = sp.mf, &nd = sp.nd;
  const std::string simplex = dim == 2 ? "IM_TRIANGLE(" : "IM_TETRAHEDRON(";
  phase_clock t_bricks;
  const vdh::value mim =
      one("vm_mesh_im", {m, one("vm_integ", {vdh::str(simplex + std::to_string(2 * k - 2 > 0 ? 2 * k - 2 : 1) + ")")})});
  none("vm_mesh_set", {m, vdh::str("region"), vdh::dbl(1), one("vm_mesh_get", {m, vdh::str("outer faces")})});
  const vdh::value md = one("vm_model", {vdh::str("real")});
  none("vm_model_set", {md, vdh::str("add fem variable"), vdh::str("u"), mf});
  none("vm_model_set", {md, vdh::str("add Laplacian brick"), mim, vdh::str("u")});
  none("vm_model_set", {md, vdh::str("add initialized data"), vdh::str("f"), vdh::dbl(1)});
  none("vm_model_set", {md, vdh::str("add source term brick"), mim, vdh::str("u"), vdh::str("f")});
  const vdh::value mimb = one("vm_mesh_im", {m, one("vm_integ", {vdh::str(simplex + std::to_string(2 * k) + ")")})});
  if (multipliers)
    none("vm_model_set", {md, vdh::str("add Dirichlet condition with multipliers"), mimb, vdh::str("u"), vdh::dbl(k),
                          vdh::dbl(1)});
  else
    none("vm_model_set", {md, vdh::str("add Dirichlet condition with penalization"), mimb, vdh::str("u"),
                          vdh::dbl(1e12), vdh::dbl(1)});
  t_bricks.stop();
  // The multipliers' filter prints a line: not this program's output.
  std::unique_ptr<quiet_stdout> quiet(new quiet_stdout);
  phase_clock t_asm;
  none("vm_model_get", {md, vdh::str("assembly")});
  t_asm.stop();
  phase_clock t_again;
  none("vm_model_get", {md, vdh::str("assembly")});
  t_again.stop();
  phase_clock t_solve;
  none("vm_model_get", {md, vdh::str("solve"), vdh::str("lsolver"), vdh::str("superlu")});
  t_solve.stop();
  quiet.reset();
  const std::vector<double> u = vdh::full(one("vm_model_get", {md, vdh::str("variable"), vdh::str("u")}));
  // The tangent matrix's entries and two sums of them, to compare builds.
  const vdh::value K = one("vm_model_get", {md, vdh::str("tangent matrix")});
  double sum = 0, weighed = 0;
  for (std::size_t e = 0; e < K.re.size(); ++e) {
    sum += std::fabs(K.re[e]);
    weighed += K.re[e] * double(K.entry_rows[e]) / double(K.col_pos[e]);
  }
  const std::vector<double> nodes = vdh::full(one("vm_mesh_fem_get", {mf, vdh::str("basic dof nodes")}));
  double centre = 0;
  for (std::size_t d = 0; d < u.size(); ++d) {
    bool at = true;
    for (int c = 0; c < dim; ++c) at = at && std::fabs(nodes[d * dim + c] - 0.5) < 1e-12;
    if (at) centre = u[d];
  }
  std::printf("{\"dim\": %d, \"N\": %d, \"degree\": %d, \"dirichlet\": \"%s\", \"ndofs\": %.0f, \"nnz\": %zu, "
              "\"sum_abs\": %.15g, \"sum_weighed\": %.15g, \"u_centre\": %.12g, \"t_mesh\": %.6f, \"t_dofs\": %.6f, \"t_bricks\": %.6f, \"t_asm\": %.6f, "
              "\"t_asm_again\": %.6f, \"t_solve\": %.6f, \"cpu_asm\": %.6f, \"cpu_asm_again\": %.6f, "
              "\"cpu_solve\": %.6f, \"faults_asm\": %ld, \"faults_asm_again\": %ld, \"faults_solve\": %ld}\n",
              dim, N, k, multipliers ? "mult" : "pen", vdh::full(nd)[0], K.re.size(), sum, weighed, centre, t_mesh.wall, t_dofs.wall,
              t_bricks.wall, t_asm.wall, t_again.wall, t_solve.wall, t_asm.cpu, t_again.cpu, t_solve.cpu, t_asm.faults,
              t_again.faults, t_solve.faults);
  return 0;
}

int usage(const char *prog) {
  std::fprintf(stderr,
               "usage: %s DIM N K [generic|laplacian|none]\n"
               "       %s slice N planar|isovalue [WARM] [--warm-heap]\n"
               "       %s faces DIM N\n"
               "       %s linsolve FILE\n"
               "       %s composite DIM N K CONTRAST PENALTY [touching] [whole] [linsolve] [mass=C]\n"
               "       %s model DIM N K mult|pen\n",
               prog, prog, prog, prog, prog, prog);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage(argv[0]);
  const std::string mode = argv[1];
  try {
    start_toolbox();
    if (mode == "slice") {
      std::vector<std::string> args(argv + 2, argv + argc);
      const auto flag = std::find(args.begin(), args.end(), "--warm-heap");
      const bool warm_heap = flag != args.end();
      if (warm_heap) args.erase(flag);
      const int N = args.size() >= 2 ? std::atoi(args[0].c_str()) : 0;
      const std::string kind = args.size() >= 2 ? args[1] : "";
      const int warm = args.size() == 3 ? std::atoi(args[2].c_str()) : 0;
      if (N < 1 || (kind != "planar" && kind != "isovalue") || args.size() > 3 || warm < 0) return usage(argv[0]);
      return slice_phases(N, kind, warm, warm_heap);
    }
    if (mode == "faces") {
      const int dim = argc == 4 ? std::atoi(argv[2]) : 0, N = argc == 4 ? std::atoi(argv[3]) : 0;
      if ((dim != 2 && dim != 3) || N < 1) return usage(argv[0]);
      return faces_phases(dim, N);
    }
    if (mode == "linsolve") {
      if (argc != 3) return usage(argv[0]);
      return linsolve_phases(argv[2]);
    }
    if (mode == "composite") {
      if (argc < 7) return usage(argv[0]);
      const int dim = std::atoi(argv[2]), N = std::atoi(argv[3]), k = std::atoi(argv[4]);
      const std::vector<std::string> words(argv + 7, argv + argc);
      const bool touching = std::find(words.begin(), words.end(), "touching") != words.end();
      const bool whole = std::find(words.begin(), words.end(), "whole") != words.end();
      const bool linsolve = std::find(words.begin(), words.end(), "linsolve") != words.end();
      // mass=C: the mass brick's coefficient (1 by default; -k² for a shifted Laplacian).
      double mass = 1;
      size_t massed = 0;
      for (const std::string &w : words)
        if (w.rfind("mass=", 0) == 0) mass = std::atof(w.c_str() + 5), ++massed;
      if ((dim != 2 && dim != 3) || N < 1 || k < 1 || massed > 1 ||
          words.size() != size_t(touching) + size_t(whole) + size_t(linsolve) + massed)
        return usage(argv[0]);
      return composite_phases(dim, N, k, std::atof(argv[5]), std::atof(argv[6]), touching, whole, mass, linsolve);
    }
    if (mode == "model") {
      if (argc != 6) return usage(argv[0]);
      const int dim = std::atoi(argv[2]), N = std::atoi(argv[3]), k = std::atoi(argv[4]);
      const std::string how = argv[5];
      if ((dim != 2 && dim != 3) || N < 1 || k < 1 || (how != "mult" && how != "pen")) return usage(argv[0]);
      return model_phases(dim, N, k, how == "mult");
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
