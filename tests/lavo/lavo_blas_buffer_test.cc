// The BLAS work buffer of the caller's thread exists from the toolbox's load: a SuperLU
// factorisation under an address-space limit that leaves less room than that buffer
// (128 MB in OpenBLAS) still runs, and one too large for the room ends in an
// out-of-memory error instead of OpenBLAS retrying its allocation without end. The
// process holds OpenBLAS's serial build only: no worker thread, no buffer per core.
//
// Its own program: no earlier test may have made the buffer by a BLAS call of its own.
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "lavo/velmor_superlu.h"

// 0: OpenBLAS's serial build, 1: its threads, 2: OpenMP.
extern "C" int openblas_get_parallel(void);

using namespace lavo;

namespace {

// The five-point Laplacian of a g by g grid, shifted to be well conditioned.
csc_matrix<double> grid_laplacian(int g) {
  const size_type n = size_type(g) * size_type(g);
  csc_matrix<double> a(n, n);
  a.ir.clear();
  a.pr.clear();
  for (int q = 0; q < g * g; ++q) {
    const int x = q % g, y = q / g;
    const int below[] = {y > 0 ? q - g : -1, x > 0 ? q - 1 : -1};
    const int above[] = {x + 1 < g ? q + 1 : -1, y + 1 < g ? q + g : -1};
    for (int p : below)
      if (p >= 0) a.ir.push_back(size_type(p)), a.pr.push_back(-1.0);
    a.ir.push_back(size_type(q)), a.pr.push_back(4.5);
    for (int p : above)
      if (p >= 0) a.ir.push_back(size_type(p)), a.pr.push_back(-1.0);
    a.jc[size_type(q) + 1] = size_type(a.ir.size());
  }
  return a;
}

// A number of /proc/self/status ("VmSize:" in kB, "Threads:").
std::size_t process_status(const std::string &field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t value = 0;
  while (status >> key)
    if (key == field && status >> value) break;
  return value;
}

// The address space in use, in bytes.
std::size_t address_space_in_use() { return process_status("VmSize:") * 1024; }

// In the child: a small factorisation, then one far beyond the room left, under a limit of
// what is in use plus 64 MB. Prints how the large one ended, then exits (0: an
// out-of-memory error, 1: anything else). A hang ends by the alarm.
void factorise_under_a_tight_limit() {
  alarm(30);
  const csc_matrix<double> small = grid_laplacian(40), large = grid_laplacian(600);
  std::vector<double> xs(small.ncols()), bs(small.ncols(), 1.0), xl(large.ncols()), bl(large.ncols(), 1.0);
  rlimit limit;
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = address_space_in_use() + (std::size_t(64) << 20);
  if (setrlimit(RLIMIT_AS, &limit) != 0) {
    std::fprintf(stderr, "could not set the limit\n");
    std::_Exit(1);
  }
  double rcond = 0;
  SuperLU_solve(small, xs, bs, rcond, superlu_colamd);
  // The solution of the small system meets its first row.
  const double r0 = 4.5 * xs[0] - xs[1] - xs[40] - 1.0;
  if (!(std::abs(r0) < 1e-12)) {
    std::fprintf(stderr, "small system solved wrongly: %g\n", r0);
    std::_Exit(1);
  }
  std::string ended = "no error";
  try {
    SuperLU_solve(large, xl, bl, rcond, superlu_colamd);
  } catch (const std::bad_alloc &e) {
    ended = e.what();
  } catch (const lavo_error &e) {
    ended = e.what();
  }
  std::fprintf(stderr, "large system: %s\n", ended.c_str());
  std::_Exit(ended.find("out of memory") != std::string::npos || ended == "std::bad_alloc" ? 0 : 1);
}

// A path with its links followed.
std::string real_path(const std::string &path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? real : path;
}

// The files mapped into this process under a BLAS library's name.
std::set<std::string> mapped_blas_files() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash), name = path.substr(path.rfind('/') + 1);
    for (const char *blas : {"libblas", "libcblas", "liblapack", "libopenblas"})
      if (name.rfind(blas, 0) == 0) files.insert(path);
  }
  return files;
}

} // namespace

// The threaded OpenBLAS, the system's default for these names, starts a worker per core
// when it loads, each with a 128 MB buffer: the process loads the serial build, alone.
TEST(BlasWorkBuffer, TheProcessHoldsTheSerialBuildOnlyOnOneThread) {
  EXPECT_EQ(process_status("Threads:"), 1u);
  EXPECT_EQ(openblas_get_parallel(), 0);
  const std::set<std::string> files = mapped_blas_files();
  int openblas = 0;
  for (const std::string &f : files) {
    const std::string real = real_path(f);
    EXPECT_EQ(real.substr(0, real.rfind('/')), real_path(VM_SERIAL_BLAS_DIR)) << f;
    openblas += f.find("/libopenblas") != std::string::npos;
  }
  EXPECT_EQ(openblas, 1);
  // SuperLU's BLAS is there, under its own name.
  EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                          [](const std::string &f) { return f.find("/libblas.so") != std::string::npos; }));
}

TEST(BlasWorkBuffer, ATightAddressSpaceEndsInAnOutOfMemoryError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves terabytes of address space and dies when an allocation fails";
#endif
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "the address space already has a hard limit";
  // The child is a new run of this program: a fork would inherit this process's buffer.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(factorise_under_a_tight_limit(), ::testing::ExitedWithCode(0), "large system: .*");
}
