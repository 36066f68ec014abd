// BLAS and LAPACK report an illegal argument through xerbla_, whose packaged version prints
// a line to the standard output and goes on without computing. The toolkit defines its own
// xerbla_ (lavo_blas_report.cc), which prints nothing and records the first report of the
// thread: a caller of a library that runs BLAS itself (SuperLU) clears the record before the
// call and turns a report left after it into the toolkit's error.
#ifndef LAVO_BLAS_REPORT_H
#define LAVO_BLAS_REPORT_H

#include <string>

namespace lavo {

/// Forgets the report recorded by this thread, if any.
void clear_blas_report();
/// The first report recorded by this thread since it was last cleared, as "DTRSV: parameter
/// 6", or an empty string; the record is forgotten.
std::string take_blas_report();

} // namespace lavo

#endif
