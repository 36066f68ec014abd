#include "lavo/velmor_superlu_pivot_watch.h"

#include <dlfcn.h>

#include <superlu/slu_ddefs.h>

#include "lavo/velmor_superlu_memory.h"

namespace lavo {

struct superlu_pivot_access {
  static thread_local superlu_diagonal_watch *watch;
  static void chose(superlu_diagonal_watch &w) { ++w.columns_; }
};
thread_local superlu_diagonal_watch *superlu_pivot_access::watch = nullptr;

superlu_diagonal_watch::superlu_diagonal_watch() { superlu_pivot_access::watch = this; }
superlu_diagonal_watch::~superlu_diagonal_watch() { superlu_pivot_access::watch = nullptr; }

} // namespace lavo

namespace {

using pivot_choice = int (*)(const int, const double, int *, int *, int *, int *, int *, GlobalLU_t *, SuperLUStat_t *);

pivot_choice library_pivot() {
  static const pivot_choice library = reinterpret_cast<pivot_choice>(dlsym(RTLD_NEXT, "dpivotL"));
  return library;
}

} // namespace

// The column jcol's pivot, as SuperLU chooses it: afterwards the pivot row is *pivrow, the
// diagonal's is iperm_c[jcol], and the pivot, U(jcol, jcol), heads jcol's part of L's
// supernode, at its position nsupc within the supernode's rows.
extern "C" int dpivotL(const int jcol, const double u, int *usepr, int *perm_r, int *iperm_r, int *iperm_c,
                       int *pivrow, GlobalLU_t *Glu, SuperLUStat_t *stat) {
  const pivot_choice library = library_pivot();
  if (!library) throw lavo::superlu_abort("SuperLU's pivot choice (dpivotL) was not found");
  const int zero = library(jcol, u, usepr, perm_r, iperm_r, iperm_c, pivrow, Glu, stat);
  if (lavo::superlu_diagonal_watch *w = lavo::superlu_pivot_access::watch) {
    lavo::superlu_pivot_access::chose(*w);
    const int nsupc = jcol - Glu->xsup[Glu->supno[jcol]];
    const double pivot = static_cast<const double *>(Glu->lusup)[Glu->xlusup[jcol] + nsupc];
    if (zero != 0 || *pivrow != iperm_c[jcol] || !(pivot > 0))
      throw lavo::superlu_pivot_refused("a pivot off the diagonal or not positive");
  }
  return zero;
}
