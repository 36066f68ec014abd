/* sp_cholinc: incomplete Cholesky factorisation (no fill beyond the pattern of
 * A) of a real symmetric sparse matrix; returns the lower triangle of the factor. */
#include "sp_common.h"

int sci_spcholinc(char *fname, unsigned long fname_len) {
  (void)fname_len;
  return sp_cholesky_gateway(fname, spICHfactor);
}
