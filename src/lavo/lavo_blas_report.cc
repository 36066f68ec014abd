#include "lavo/lavo_blas_report.h"

#include <cstddef>

namespace {

thread_local std::string blas_report;

} // namespace

namespace lavo {

void clear_blas_report() { blas_report.clear(); }

std::string take_blas_report() {
  std::string r;
  r.swap(blas_report);
  return r;
}

} // namespace lavo

// Replaces the BLAS library's handler (a weak symbol there) for every caller in the process.
// The routine name is a Fortran string of the given length, padded with blanks, not ended by
// a null character.
extern "C" int xerbla_(const char *name, const int *info, int length) {
  if (!blas_report.empty()) return 0;
  std::string routine;
  for (int k = 0; name && k < length && k < 32 && name[k] != '\0' && name[k] != ' '; ++k) routine += name[k];
  blas_report = (routine.empty() ? std::string("BLAS") : routine) + ": parameter " +
                (info ? std::to_string(*info) : std::string("?"));
  return 0;
}
