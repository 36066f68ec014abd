/* sp_chol: Cholesky factorisation A = L L' of a real symmetric positive
 * definite sparse matrix; returns L. */
#include "sp_common.h"

int sci_spchol(char *fname, unsigned long fname_len) {
  (void)fname_len;
  return sp_cholesky_gateway(fname, spCHfactor);
}
