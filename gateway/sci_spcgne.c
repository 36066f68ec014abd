/* sp_cgne: conjugate gradients on the normal equations, optionally
 * preconditioned by the sparse matrix B. */
#include "sp_common.h"

int sci_spcgne(char *fname, unsigned long fname_len) {
  (void)fname_len;
  return sp_iterative_gateway(fname, 0, iter_cgne);
}
