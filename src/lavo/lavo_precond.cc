// The preconditioners over the matrix types of the toolbox, compiled once.
#include "lavo/lavo_precond_diagonal.h"
#include "lavo/lavo_precond_ildlt.h"
#include "lavo/lavo_precond_ildltt.h"
#include "lavo/lavo_precond_ilu.h"
#include "lavo/lavo_precond_ilut.h"
#include "lavo/lavo_precond_ilutp.h"

namespace lavo {

// Explicitly instantiates the six preconditioner classes for one matrix type M, which compiles
// every member, build included, so M must support all they use, such as read(i, i) and line(i).
// The free apply and apply_transposed templates are not class members and are still instantiated
// where they are called.
#define LAVO_PRECOND_INSTANCES(M)                                                                                  \
  template class diagonal_precond<M>;                                                                              \
  template class ilu_precond<M>;                                                                                   \
  template class ildlt_precond<M>;                                                                                 \
  template class ildltt_precond<M>;                                                                                \
  template class ilut_precond<M>;                                                                                  \
  template class ilutp_precond<M>;

// Keep these types in step with the LAVO_PRECOND_EXTERN list in lavo_precond.h: a type declared
// extern there but absent here leaves calls to its build without a definition at link time.
LAVO_PRECOND_INSTANCES(csc_matrix_ref<double>)
LAVO_PRECOND_INSTANCES(csc_matrix_ref<std::complex<double>>)
LAVO_PRECOND_INSTANCES(col_matrix<rsvector<double>>)
LAVO_PRECOND_INSTANCES(col_matrix<rsvector<std::complex<double>>>)
LAVO_PRECOND_INSTANCES(col_matrix<wsvector<double>>)
LAVO_PRECOND_INSTANCES(col_matrix<wsvector<std::complex<double>>>)

} // namespace lavo
