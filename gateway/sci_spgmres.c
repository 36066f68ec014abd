/* sp_gmres: GMRES restarted every k steps, optionally preconditioned by the
 * sparse matrix B. */
#include "sp_common.h"

int sci_spgmres(char *fname, unsigned long fname_len) {
  (void)fname_len;
  return sp_iterative_gateway(fname, 1, iter_gmres);
}
