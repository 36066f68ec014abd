#include "vudavo_api.h"

int sci_spcholinc(char *fname, unsigned long fname_len) {
  (void)fname_len;
  Scierror(999, "%s: not available yet\n", fname);
  return 0;
}
