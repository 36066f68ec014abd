// Solver benchmarks, each next to its reference in the same run, so that a ratio holds
// however loaded the machine (run with OPENBLAS_NUM_THREADS=1: one core):
//  - SuperLU through the toolbox, SuperLU called directly and UMFPACK on the 2-D P1
//    Laplacian (512 x 512 grid) and the 3-D one (32^3 cubes): ordering, factorisation and
//    solve, nnz(L+U), the factor bytes and the peak memory of a process doing only that;
//  - CG, BiCGStab and GMRES(50) per iteration on the 10^6-unknown 5-point Laplacian against
//    Eigen, with the allocations per iteration; ILU, ILDLT, ILDLTT and ILUT there against
//    Eigen's IncompleteLUT, and CG with ILDLT to 1e-8;
//  - the fill-reducing order of the Neumann 300 x 300 grid with k sums (the m-th summing
//    the nodes j = m mod k): its time and the work it leads to, which the shell's solves of
//    bench/peers/bench_multipliers.py follow;
//  - the linear solve command's overhead on a 10 x 10 system, and the interruption latency.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include <eigen3/Eigen/IterativeLinearSolvers>
#include <eigen3/Eigen/Sparse>
#include <eigen3/unsupported/Eigen/IterativeSolvers>

#include "lavo/lavo_precond.h"
#include "lavo/lavo_solver_bicgstab.h"
#include "lavo/lavo_solver_cg.h"
#include "lavo/lavo_solver_gmres.h"
#include "solver_direct.h"
#include "lavo/velmor_superlu.h"
#include "lavo/velmor_superlu_ordering.h"
#include "interface/core/velmorint_cancel.h"
#include "vudavo_host.h"

#include "bench_allocation_count.h"

// Large matrices are built on first use, kept in static compressed-column objects and shared
// read-only by the benchmarks. Direct solvers run in a forked child that sends its figures back
// through a pipe, so that one solver's memory does not count in another's peak. Krylov solvers and
// preconditioners run in this process on the same 10^6-unknown matrix as their Eigen counterparts.
// The last benchmarks time a tiny system through the command entry and directly, then an
// interrupted solve, which depends on a process-wide cancel flag being cleared before and after.
extern "C" int scivelmor_c_(void);
// Reported as a counter beside the results, so that a run with more than one BLAS thread can be
// recognised.
extern "C" int openblas_get_num_threads(void);

// The replaced operator new below takes its memory from malloc; GCC cannot see
// that the replaced delete pairs with it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"


namespace {

using lavo::size_type;
// Column j occupies positions jc[j] to jc[j + 1] - 1 of ir (row numbers) and pr (values).
typedef lavo::csc_matrix<double> csc;
typedef lavo::csc_matrix_ref<double> ref;

// ------------------------------------------------------------------ matrices --

// Rows and columns of the boundary nodes become those of the identity.
csc with_identity_boundary(lavo::col_matrix<lavo::wsvector<double>> &k, const std::vector<bool> &boundary) {
  std::vector<size_type> drop;
  for (size_type j = 0; j < k.ncols(); ++j) {
    // Boundary columns are replaced here and boundary rows are removed from the other columns
    // below. Doing both keeps the matrix symmetric, which CG, ILDLT and the symmetric ordering
    // rely on.
    if (boundary[j]) {
      k.col(j).clear();
      k.col(j).write_element(j, 1.0);
      continue;
    }
    // Rows are collected first and removed afterwards, because sup changes the column that the
    // iterator is walking through.
    drop.clear();
    for (auto it = k.col(j).begin(); it != k.col(j).end(); ++it)
      if (boundary[it.index()]) drop.push_back(it.index());
    for (size_type i : drop) k.col(j).sup(i);
  }
  return csc(k);
}

// The 2-D P1 stiffness matrix of an N x N grid of unit squares, each cut into two right
// triangles, by a plain element loop (the reference triangle's matrix for each).
csc laplacian_2d(size_type N) {
  // m is the number of nodes per side: N = 512 gives 513² = 263,169 unknowns, boundary nodes
  // included.
  const size_type m = N + 1, n = m * m;
  lavo::col_matrix<lavo::wsvector<double>> k(n, n);
  // In two dimensions this matrix does not depend on the size of the triangle, so unit squares
  // serve for any grid step. Each row sums to zero, as constants have no gradient.
  const double ke[3][3] = {{1, -0.5, -0.5}, {-0.5, 0.5, 0}, {-0.5, 0, 0.5}}; // right angle first
  for (size_type y = 0; y < N; ++y)
    for (size_type x = 0; x < N; ++x) {
      // Both triangles list their right angle first, to match ke: a for one, d for the other. With
      // m = 3, the first cell has a = 0, b = 1, c = 3, d = 4 and gives the triangles 0, 1, 3 and
      // 4, 3, 1.
      const size_type a = y * m + x, b = a + 1, c = a + m, d = c + 1;
      const size_type tris[2][3] = {{a, b, c}, {d, c, b}};
      // The two ends of the hypotenuse have a zero coupling, which is not stored. An interior
      // column is left with five entries: 4 on the diagonal and -1 for each of its four
      // neighbours.
      for (const auto &t : tris)
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            if (ke[i][j] != 0) k.col(t[j]).add_element(t[i], ke[i][j]);
    }
  std::vector<bool> boundary(n);
  for (size_type y = 0; y < m; ++y)
    for (size_type x = 0; x < m; ++x) boundary[y * m + x] = x == 0 || y == 0 || x == N || y == N;
  return with_identity_boundary(k, boundary);
}

// The 3-D P1 stiffness matrix of N³ unit cubes, each cut into six tetrahedra along its
// main diagonal.
csc laplacian_3d(size_type N) {
  const size_type m = N + 1, n = m * m * m;
  lavo::col_matrix<lavo::wsvector<double>> k(n, n);
  // Each row is an order in which to step along the three axes from one corner of the cube to the
  // opposite one; the six orders give the six tetrahedra.
  const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (size_type z = 0; z < N; ++z)
    for (size_type y = 0; y < N; ++y)
      for (size_type x = 0; x < N; ++x)
        for (const auto &p : perms) {
          int c[4][3] = {{0, 0, 0}};
          size_type v[4];
          // Each vertex repeats the previous one with one more coordinate set to 1. The order {1,
          // 0, 2} gives (0,0,0), (0,1,0), (1,1,0), (1,1,1). Cutting all cubes the same way makes
          // the triangles on shared faces match.
          for (int s = 1; s < 4; ++s) {
            for (int d = 0; d < 3; ++d) c[s][d] = c[s - 1][d];
            c[s][p[s - 1]] = 1;
          }
          // Nodes are numbered with x fastest, then y, then z; the boundary loop further down must
          // use the same formula.
          for (int s = 0; s < 4; ++s) v[s] = ((z + c[s][2]) * m + (y + c[s][1])) * m + (x + c[s][0]);
          // Gradients of the barycentric coordinates: rows of J⁻¹ for the vertices 1..3.
          double J[3][3], inv[3][3];
          // Column r of J is the edge from vertex 0 to vertex r + 1.
          for (int r = 0; r < 3; ++r)
            for (int d = 0; d < 3; ++d) J[d][r] = c[r + 1][d] - c[0][d];
          const double det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                             J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                             J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
          // Inverse by cofactors. Taking the row and column indices cyclically modulo 3 gives each
          // cofactor its right sign, so no alternating factor appears.
          for (int r = 0; r < 3; ++r)
            for (int d = 0; d < 3; ++d) {
              const int r1 = (d + 1) % 3, r2 = (d + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
              inv[r][d] = (J[r1][c1] * J[r2][c2] - J[r1][c2] * J[r2][c1]) / det;
            }
          // The four barycentric coordinates sum to 1, so their gradients sum to zero and g[0] is
          // minus the sum of the other three.
          double g[4][3];
          for (int d = 0; d < 3; ++d) {
            g[0][d] = 0;
            for (int s = 1; s < 4; ++s) {
              g[s][d] = inv[s - 1][d];
              g[0][d] -= g[s][d];
            }
          }
          // The absolute value is needed because half of the axis orders give a determinant of -1;
          // each volume is 1/6.
          const double vol = std::fabs(det) / 6;
          for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
              // The gradients are whole numbers here, so zero products are exact and the test
              // below drops them reliably. Only vertices joined by a unit edge couple, which
              // leaves at most seven entries per column.
              const double kij = vol * (g[i][0] * g[j][0] + g[i][1] * g[j][1] + g[i][2] * g[j][2]);
              if (kij != 0) k.col(v[j]).add_element(v[i], kij);
            }
        }
  std::vector<bool> boundary(n);
  for (size_type z = 0; z < m; ++z)
    for (size_type y = 0; y < m; ++y)
      for (size_type x = 0; x < m; ++x)
        boundary[(z * m + y) * m + x] = x == 0 || y == 0 || z == 0 || x == N || y == N || z == N;
  return with_identity_boundary(k, boundary);
}

// The 5-point Laplacian of an N x N interior grid (N² unknowns), built straight into
// compressed columns.
csc five_point(size_type N) {
  const size_type n = N * N;
  csc a(n, n);
  // Entries are appended below, so whatever the constructor put in these two arrays must go first.
  // jc keeps its size and its leading entry.
  a.pr.clear();
  a.ir.clear();
  // Five entries per column is an upper bound, as columns at the edge of the grid have fewer; the
  // appends therefore never reallocate.
  a.pr.reserve(size_t(5) * n);
  a.ir.reserve(size_t(5) * n);
  for (size_type j = 0; j < n; ++j) {
    const size_type x = j % N, y = j / N;
    auto put = [&](size_type i, double v) {
      a.ir.push_back(i);
      a.pr.push_back(v);
    };
    // Calls go in ascending row order, which keeps each column sorted. For N = 3, column 4
    // receives rows 1, 3, 4, 5, 7. The tests on x stop a coupling from wrapping to the next grid
    // line: column 3 starts a line and has no entry in row 2.
    if (y > 0) put(j - N, -1);
    if (x > 0) put(j - 1, -1);
    put(j, 4);
    if (x + 1 < N) put(j + 1, -1);
    if (y + 1 < N) put(j + N, -1);
    // Closes column j, so it must follow its last put. For N = 3, column 0 has three entries and
    // jc[1] becomes 3.
    a.jc[j + 1] = size_type(a.pr.size());
  }
  return a;
}

Eigen::SparseMatrix<double> to_eigen(const csc &a) {
  Eigen::SparseMatrix<double> e(a.nrows(), a.ncols());
  // Triplets are row, column, value; Eigen builds its own compressed copy from them, so both
  // libraries work on the same numbers.
  std::vector<Eigen::Triplet<double>> t;
  t.reserve(a.nnz());
  for (size_type j = 0; j < a.ncols(); ++j)
    for (size_type p = a.jc[j]; p < a.jc[j + 1]; ++p) t.emplace_back(a.ir[p], j, a.pr[p]);
  e.setFromTriplets(t.begin(), t.end());
  return e;
}

// Built on first call, not at program start, so a filtered run does not pay for matrices it does
// not use.
const csc &grid_2d() {
  static const csc a = laplacian_2d(512);
  return a;
}
const csc &grid_3d() {
  static const csc a = laplacian_3d(32);
  return a;
}
const csc &big_laplacian() {
  static const csc a = five_point(1000);
  return a;
}

// ------------------------------------------------------------ direct solvers --

enum direct_kind { CONNECTION, SUPERLU_COLAMD, SUPERLU_SYMMETRIC, UMFPACK };

// Sent through the pipe as raw bytes, so this struct and direct_figures must stay plain data
// without pointers or owning members.
struct child_figures {
  direct_figures f;
  double residual;
  long peak_kb;
};

// Runs one factorisation and solve in a child process, so that its peak resident memory is
// that factorisation's own (plus the matrix).
child_figures run_in_child(const csc &a, direct_kind kind) {
  int fd[2];
  if (pipe(fd) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child inherits the matrix already built, so its own time goes into the solver and the
    // residual check.
    close(fd[0]);
    child_figures c{};
    const int n = int(a.ncols());
    // The right-hand side is all ones, which the residual loop below uses as the constant 1.0.
    std::vector<double> b(size_t(n), 1.0), x(size_t(n), 0.0);
    // The index arrays are reinterpreted, not copied, so size_type must have the same width as
    // int.
    const int *cp = reinterpret_cast<const int *>(a.jc.data());
    const int *ri = reinterpret_cast<const int *>(a.ir.data());
    if (kind == CONNECTION) {
      // order_seconds stays 0 in this branch: build_with is timed as a whole and reported as
      // factor_seconds, so compare it with order_s + factor_s of the direct runs.
      lavo::SuperLU_factor<double> f;
      auto t0 = std::chrono::steady_clock::now();
      f.build_with(a.ref());
      auto t1 = std::chrono::steady_clock::now();
      f.solve(x, b);
      auto t2 = std::chrono::steady_clock::now();
      c.f.factor_seconds = std::chrono::duration<double>(t1 - t0).count();
      c.f.solve_seconds = std::chrono::duration<double>(t2 - t1).count();
      c.f.factor_entries = f.factor_entries();
      c.f.factor_bytes = f.memsize();
    } else if (kind == UMFPACK) {
      c.f = umfpack_direct(n, cp, ri, a.pr.data(), b.data(), x.data());
    } else {
      c.f = superlu_direct(n, cp, ri, a.pr.data(), kind == SUPERLU_SYMMETRIC, b.data(), x.data());
    }
    // Largest component of |Ax - b|, computed after the timings, so a fast but inaccurate solve
    // shows up in the counters.
    std::vector<double> r(size_t(n), 0.0);
    lavo::mult(a, x, r);
    double res = 0;
    for (int i = 0; i < n; ++i) res = std::max(res, std::fabs(r[size_t(i)] - 1.0));
    c.residual = res;
    struct rusage u;
    // The peak covers the child's whole life. On Linux ru_maxrss is in kilobytes, which direct()
    // divides by 1e3 to get megabytes.
    getrusage(RUSAGE_SELF, &u);
    c.peak_kb = u.ru_maxrss;
    // The record is small enough to fit in the pipe, so the write does not wait for the parent.
    // _exit then skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise be flushed twice.
    if (write(fd[1], &c, sizeof c) != ssize_t(sizeof c)) _exit(1);
    _exit(0);
  }
  // The parent must close its write end before reading; otherwise a child that died without
  // writing would leave the read waiting forever.
  close(fd[1]);
  child_figures c{};
  // A short read means the child did not finish; info = -1 marks the row.
  if (read(fd[0], &c, sizeof c) != ssize_t(sizeof c)) c.f.info = -1;
  close(fd[0]);
  int status = 0;
  // Collects the exited child so that it does not remain as a zombie.
  waitpid(pid, &status, 0);
  return c;
}

// The matrix comes as a function pointer so that registering the benchmark does not build it; it
// is made here, before the loop.
void direct(benchmark::State &state, const csc &(*matrix)(), direct_kind kind) {
  const csc &a = matrix();
  child_figures c{};
  for (auto _ : state) {
    c = run_in_child(a, kind);
    // Only ordering and factorisation count as the benchmark's time. The fork, the solve and the
    // residual are left out, and the solve has its own counter.
    state.SetIterationTime(c.f.order_seconds + c.f.factor_seconds);
  }
  state.counters["unknowns"] = a.ncols();
  state.counters["order_s"] = c.f.order_seconds;
  state.counters["factor_s"] = c.f.factor_seconds;
  state.counters["solve_s"] = c.f.solve_seconds;
  state.counters["nnz_LU"] = c.f.factor_entries;
  state.counters["factor_MB"] = c.f.factor_bytes / 1e6;
  state.counters["peak_MB"] = c.peak_kb / 1e3;
  state.counters["residual"] = c.residual;
  state.counters["info"] = c.f.info;
  state.counters["blas_threads"] = openblas_get_num_threads();
}

BENCHMARK_CAPTURE(direct, p1_2d_connection, grid_2d, CONNECTION)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(direct, p1_2d_superlu_colamd, grid_2d, SUPERLU_COLAMD)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(direct, p1_2d_superlu_mmd_sym, grid_2d, SUPERLU_SYMMETRIC)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(direct, p1_2d_umfpack, grid_2d, UMFPACK)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(direct, p1_3d_connection, grid_3d, CONNECTION)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(direct, p1_3d_superlu_colamd, grid_3d, SUPERLU_COLAMD)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(direct, p1_3d_superlu_mmd_sym, grid_3d, SUPERLU_SYMMETRIC)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(direct, p1_3d_umfpack, grid_3d, UMFPACK)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ Krylov solvers --

constexpr size_type krylov_iterations = 100;

// Also selects the solver in interruption_latency, where the restart length is a separate
// argument.
enum krylov_kind { CG_IDENTITY, CG_DIAGONAL, BICGSTAB, GMRES50 };

// Runs `iterations` iterations (tolerance 0 never converges).
void run_ours(krylov_kind kind, size_type iterations) {
  const csc &a = big_laplacian();
  // Static, so the diagonal is extracted once and later calls reuse it.
  static const lavo::diagonal_precond<ref> diag(a.ref());
  // Starting again from zero makes each call do the same work.
  std::vector<double> x(a.ncols(), 0.0), b(a.ncols(), 1.0);
  lavo::iteration_controller it(0.0, 0, iterations);
  switch (kind) {
  case CG_IDENTITY: lavo::cg(a.ref(), x, b, lavo::identity_matrix(), it); break;
  case CG_DIAGONAL: lavo::cg(a.ref(), x, b, diag, it); break;
  case BICGSTAB: lavo::bicgstab(a.ref(), x, b, lavo::identity_matrix(), it); break;
  case GMRES50: lavo::gmres(a.ref(), x, b, lavo::identity_matrix(), 50, it); break;
  }
}

void krylov_ours(benchmark::State &state, krylov_kind kind) {
  // Builds the matrix before the clock starts.
  big_laplacian();
  for (auto _ : state) run_ours(kind, krylov_iterations);
  // Counts solver iterations as items, so the items per second compare directly with those of
  // krylov_eigen.
  state.SetItemsProcessed(state.iterations() * krylov_iterations);
  // Allocations made by 100 more iterations: the solvers allocate once per call.
  const long a0 = allocations;
  // The two calls differ by 100 iterations, and subtracting their counts cancels what a call
  // allocates once. If a call makes 20 allocations and its iterations none, both differences are
  // 20 and the counter is 0. For GMRES the lengths are whole cycles, one and three.
  run_ours(kind, 50);
  const long a1 = allocations;
  run_ours(kind, 150);
  const long a2 = allocations;
  state.counters["allocs_per_iter"] = double((a2 - a1) - (a1 - a0)) / 100.0;
  state.counters["blas_threads"] = openblas_get_num_threads();
}

void krylov_eigen(benchmark::State &state, krylov_kind kind) {
  static const Eigen::SparseMatrix<double> a = to_eigen(big_laplacian());
  const Eigen::VectorXd b = Eigen::VectorXd::Ones(a.rows());
  for (auto _ : state) {
    Eigen::VectorXd x;
    switch (kind) {
    case CG_IDENTITY: {
      // Lower | Upper makes Eigen multiply by the full stored matrix instead of rebuilding it from
      // one triangle, as the other side does.
      Eigen::ConjugateGradient<Eigen::SparseMatrix<double>, Eigen::Lower | Eigen::Upper, Eigen::IdentityPreconditioner> s;
      // The tolerance is far below anything double precision reaches here, so the iteration limit
      // ends the solve and both sides do 100 iterations.
      s.setMaxIterations(krylov_iterations).setTolerance(1e-300);
      x = s.compute(a).solve(b);
      break;
    }
    case CG_DIAGONAL: {
      // Without a third argument Eigen uses its diagonal preconditioner, the counterpart of
      // diagonal_precond.
      Eigen::ConjugateGradient<Eigen::SparseMatrix<double>, Eigen::Lower | Eigen::Upper> s;
      s.setMaxIterations(krylov_iterations).setTolerance(1e-300);
      x = s.compute(a).solve(b);
      break;
    }
    case BICGSTAB: {
      Eigen::BiCGSTAB<Eigen::SparseMatrix<double>, Eigen::IdentityPreconditioner> s;
      s.setMaxIterations(krylov_iterations).setTolerance(1e-300);
      x = s.compute(a).solve(b);
      break;
    }
    case GMRES50: {
      Eigen::GMRES<Eigen::SparseMatrix<double>, Eigen::IdentityPreconditioner> s;
      s.set_restart(50);
      s.setMaxIterations(krylov_iterations).setTolerance(1e-300);
      x = s.compute(a).solve(b);
      break;
    }
    }
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * krylov_iterations);
}

BENCHMARK_CAPTURE(krylov_ours, cg_identity, CG_IDENTITY)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(krylov_eigen, cg_identity, CG_IDENTITY)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(krylov_ours, cg_diagonal, CG_DIAGONAL)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(krylov_eigen, cg_diagonal, CG_DIAGONAL)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(krylov_ours, bicgstab, BICGSTAB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(krylov_eigen, bicgstab, BICGSTAB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(krylov_ours, gmres50, GMRES50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(krylov_eigen, gmres50, GMRES50)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ preconditioners --

enum precond_kind { ILU, ILDLT, ILDLTT, ILUT, EIGEN_ILUT };

void precond_build_apply(benchmark::State &state, precond_kind kind) {
  const csc &a = big_laplacian();
  const std::vector<double> v(a.ncols(), 1.0);
  std::vector<double> w(a.ncols());
  // Made before the loop whatever the kind, so the conversion does not enter any build time.
  static const Eigen::SparseMatrix<double> e = to_eigen(a);
  const Eigen::VectorXd ev = Eigen::VectorXd::Ones(e.rows());
  double build = 0, application = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // Each case sets t1 again once its preconditioner is built: t0 to t1 is the build, t1 to t2
    // the application.
    auto t1 = t0;
    switch (kind) {
    case ILU: {
      lavo::ilu_precond<ref> p(a.ref());
      t1 = std::chrono::steady_clock::now();
      lavo::apply(p, v, w);
      break;
    }
    case ILDLT: {
      lavo::ildlt_precond<ref> p(a.ref());
      t1 = std::chrono::steady_clock::now();
      lavo::apply(p, v, w);
      break;
    }
    case ILDLTT: {
      lavo::ildltt_precond<ref> p(a.ref(), 10, 1e-7);
      t1 = std::chrono::steady_clock::now();
      lavo::apply(p, v, w);
      break;
    }
    case ILUT: {
      lavo::ilut_precond<ref> p(a.ref(), 10, 1e-7);
      t1 = std::chrono::steady_clock::now();
      lavo::apply(p, v, w);
      break;
    }
    case EIGEN_ILUT: {
      Eigen::IncompleteLUT<double> p;
      p.setDroptol(1e-7);
      // Eigen's fill factor multiplies the average number of entries per row and is not itself a
      // count: with about 5 per row, 10 allows about 50 per row, shared between L and U.
      p.setFillfactor(10);
      p.compute(e);
      t1 = std::chrono::steady_clock::now();
      Eigen::VectorXd r = p.solve(ev);
      benchmark::DoNotOptimize(r.data());
      break;
    }
    }
    // Each preconditioner is destroyed on leaving its case, before this reading, so apply_s
    // includes freeing the factors.
    auto t2 = std::chrono::steady_clock::now();
    // Overwritten in each pass, so the counters show the last one.
    build = std::chrono::duration<double>(t1 - t0).count();
    application = std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["build_s"] = build;
  state.counters["apply_s"] = application;
}

BENCHMARK_CAPTURE(precond_build_apply, ilu, ILU)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(precond_build_apply, ildlt, ILDLT)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(precond_build_apply, ildltt_10_1e7, ILDLTT)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(precond_build_apply, ilut_10_1e7, ILUT)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(precond_build_apply, eigen_incomplete_lut, EIGEN_ILUT)->Iterations(2)->Unit(benchmark::kMillisecond);

void cg_ildlt_to_1e8(benchmark::State &state) {
  const csc &a = big_laplacian();
  size_type iterations = 0;
  for (auto _ : state) {
    // Built inside the loop: the reported time is that of the factorisation and the solve
    // together.
    lavo::ildlt_precond<ref> p(a.ref());
    std::vector<double> x(a.ncols(), 0.0), b(a.ncols(), 1.0);
    // With no iteration limit, the tolerance decides when the solve ends, and the count is a
    // result rather than a setting.
    lavo::iteration_controller it(1e-8, 0, lavo::iteration_controller::no_limit);
    lavo::cg(a.ref(), x, b, p, it);
    iterations = it.get_iteration();
  }
  state.counters["iterations"] = iterations;
}
BENCHMARK(cg_ildlt_to_1e8)->Iterations(1)->Unit(benchmark::kMillisecond);

// ------------------------------------------------- command overhead, interruption --

// The pattern (diagonal included) of the 5-point Neumann grid of N x N nodes and k sums,
// the multipliers numbered after the nodes.
void sums_ordering(benchmark::State &state) {
  // 90,000 nodes plus k multipliers. With k = 1000 each sum holds 90 nodes, with k = 6000 only 15.
  const size_type N = 300, nodes = N * N, k = size_type(state.range(0)), n = nodes + k;
  std::vector<std::vector<size_type>> cols(n);
  for (size_type y = 0; y < N; ++y)
    for (size_type x = 0; x < N; ++x) {
      const size_type j = y * N + x;
      cols[j].push_back(j);
      // Each grid edge is added once, from its higher-numbered node, into both columns, so the
      // pattern is symmetric and free of duplicates.
      if (x > 0) cols[j].push_back(j - 1), cols[j - 1].push_back(j);
      if (y > 0) cols[j].push_back(j - N), cols[j - N].push_back(j);
      // Node j joins sum j % k: with k = 1000, node 1234 is coupled to multiplier 234, which is
      // unknown 90,234.
      cols[j].push_back(nodes + j % k), cols[nodes + j % k].push_back(j);
    }
  std::vector<size_type> jc{0}, ir, multipliers;
  for (size_type j = 0; j < n; ++j) {
    // Rows were appended in mixed order, the node itself before its lower neighbours, so each
    // column is sorted before it is flattened.
    std::sort(cols[j].begin(), cols[j].end());
    ir.insert(ir.end(), cols[j].begin(), cols[j].end());
    jc.push_back(size_type(ir.size()));
    if (j >= nodes) multipliers.push_back(j);
  }
  std::vector<int> perm(n);
  for (auto _ : state) lavo::nested_dissection(n, jc.data(), ir.data(), perm.data(), multipliers);
  // Counted once, after the timing, from the last permutation: it measures the quality of the
  // order, not its cost.
  const lavo::cholesky_count c = lavo::cholesky_factor_count(n, jc.data(), ir.data(), perm.data());
  state.counters["factor_entries"] = c.entries;
  state.counters["factor_multiplications"] = c.work;
}
BENCHMARK(sums_ordering)->Arg(6000)->Arg(3000)->Arg(2250)->Arg(2000)->Arg(1800)->Arg(1500)->Arg(1000)
    ->Iterations(1)->Unit(benchmark::kMillisecond);

// The tridiagonal matrix with 2 on the diagonal and -1 beside it, 28 entries in all, with row and
// column numbers starting at 1 as the host expects.
vdh::value small_system() {
  std::vector<int> i, j;
  std::vector<double> v;
  for (int k = 1; k <= 10; ++k) {
    i.push_back(k), j.push_back(k), v.push_back(2);
    if (k > 1) i.push_back(k), j.push_back(k - 1), v.push_back(-1);
    if (k < 10) i.push_back(k), j.push_back(k + 1), v.push_back(-1);
  }
  return vdh::sparse(10, 10, i, j, v);
}

void linsolve_command_10(benchmark::State &state) {
  // The entry point must be set before the first call.
  vdh::set_entry(scivelmor_c_);
  // The arguments are built once, so making the sparse matrix is not part of the command's time.
  const std::vector<vdh::value> args = {vdh::str("cg"), small_system(), vdh::dbl(10, 1, std::vector<double>(10, 1.0))};
  for (auto _ : state) {
    vdh::call_result r = vdh::call("vm_linsolve", args, 1);
    if (!r.ok) state.SkipWithError(r.error.c_str());
  }
}
BENCHMARK(linsolve_command_10)->Unit(benchmark::kMicrosecond);

// The same matrix and right-hand side as linsolve_command_10 but without the command layer; the
// difference between the two times estimates its overhead.
void cg_direct_10(benchmark::State &state) {
  lavo::dense_matrix<double> d(10, 10);
  for (size_type k = 0; k < 10; ++k) {
    d(k, k) = 2;
    if (k > 0) d(k, k - 1) = -1;
    if (k < 9) d(k, k + 1) = -1;
  }
  const csc m(d);
  const std::vector<double> b(10, 1.0);
  for (auto _ : state) {
    std::vector<double> x(10, 0.0);
    lavo::iteration_controller it(1e-16, 0, lavo::iteration_controller::no_limit);
    lavo::cg(m.ref(), x, b, lavo::identity_matrix(), it);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(cg_direct_10)->Unit(benchmark::kMicrosecond);

// Interruption latency: the flag is polled at every test of CG's controller and once per
// cycle of GMRES, so the latency is one iteration, respectively one cycle. Measured here
// as the time from a flag set at one test to the end of the solve at the next.
std::chrono::steady_clock::time_point flag_time;
// Number of controller tests left before the flag is raised; interruption_latency resets it for
// each solve.
int tests_before_flag = 0;
void set_flag_after(const lavo::iteration_controller &) {
  // The flag is checked before the countdown, so the test that raises it returns normally and the
  // next one throws. Starting from 1, the first test sets the flag and the time, and the second
  // ends the solve.
  if (is_cancel_flag_set()) throw std::runtime_error("interrupted");
  if (--tests_before_flag == 0) {
    set_cancel_flag(1);
    flag_time = std::chrono::steady_clock::now();
  }
}

void interruption_latency(benchmark::State &state, krylov_kind kind, int restart) {
  const csc &a = big_laplacian();
  double latency = 0;
  for (auto _ : state) {
    std::vector<double> x(a.ncols(), 0.0), b(a.ncols(), 1.0);
    // Zero tolerance and no limit: the solve is meant to end through the exception.
    lavo::iteration_controller it(0.0, 0, lavo::iteration_controller::no_limit);
    it.set_callback(set_flag_after);
    tests_before_flag = 1;
    // A flag left over from elsewhere would throw at the first test, before flag_time is set.
    set_cancel_flag(0);
    try {
      // Other kinds run CG and ignore restart. The length comes from the argument and not from the
      // enumerator's name, so the gmres500 case runs cycles of 500.
      if (kind == GMRES50)
        lavo::gmres(a.ref(), x, b, lavo::identity_matrix(), restart, it);
      else
        lavo::cg(a.ref(), x, b, lavo::identity_matrix(), it);
    } catch (const std::runtime_error &) {
    }
    // Read after the exception is caught, so it includes unwinding out of the solver and freeing
    // its work vectors.
    latency = std::chrono::duration<double>(std::chrono::steady_clock::now() - flag_time).count();
    // The flag belongs to the whole process; left set, it could interrupt later solves.
    set_cancel_flag(0);
  }
  state.counters["latency_ms"] = latency * 1e3;
}
BENCHMARK_CAPTURE(interruption_latency, cg, CG_IDENTITY, 0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interruption_latency, gmres500, GMRES50, 500)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
