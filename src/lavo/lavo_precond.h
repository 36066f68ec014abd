// Every preconditioner of lavo, with the instances compiled once for the toolbox's matrix
// types: compressed-column references and col_matrix of rsvector or wsvector columns, of
// double and complex double.
#ifndef LAVO_PRECOND_H
#define LAVO_PRECOND_H

#include "lavo/lavo_precond_diagonal.h"
#include "lavo/lavo_precond_ildlt.h"
#include "lavo/lavo_precond_ildltt.h"
#include "lavo/lavo_precond_ilu.h"
#include "lavo/lavo_precond_ilut.h"
#include "lavo/lavo_precond_ilutp.h"

namespace lavo {

#define LAVO_PRECOND_EXTERN(M)                                                                                     \
  extern template class diagonal_precond<M>;                                                                       \
  extern template class ilu_precond<M>;                                                                            \
  extern template class ildlt_precond<M>;                                                                          \
  extern template class ildltt_precond<M>;                                                                         \
  extern template class ilut_precond<M>;                                                                           \
  extern template class ilutp_precond<M>;

LAVO_PRECOND_EXTERN(csc_matrix_ref<double>)
LAVO_PRECOND_EXTERN(csc_matrix_ref<std::complex<double>>)
LAVO_PRECOND_EXTERN(col_matrix<rsvector<double>>)
LAVO_PRECOND_EXTERN(col_matrix<rsvector<std::complex<double>>>)
LAVO_PRECOND_EXTERN(col_matrix<wsvector<double>>)
LAVO_PRECOND_EXTERN(col_matrix<wsvector<std::complex<double>>>)

#undef LAVO_PRECOND_EXTERN

} // namespace lavo

#endif
