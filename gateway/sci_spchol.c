#include "vudavo_api.h"

int sci_spchol(char *fname, unsigned long fname_len) {
  (void)fname_len;
  Scierror(999, "%s: not available yet\n", fname);
  return 0;
}
