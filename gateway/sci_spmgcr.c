/* sp_mgcr: modified generalised conjugate residuals with Krylov dimension k,
 * optionally preconditioned by the sparse matrix B. */
#include "sp_common.h"

int sci_spmgcr(char *fname, unsigned long fname_len) {
  (void)fname_len;
  return sp_iterative_gateway(fname, 1, iter_mgcr);
}
