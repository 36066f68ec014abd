// The matrix and value types a model hands its whole-system solvers: the solvers that
// stand in for a whole factorisation are made for each of them, from this one list.
#ifndef LAVO_SYSTEM_MATRICES_H
#define LAVO_SYSTEM_MATRICES_H

#include <complex>

#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"
#include "lavo/lavo_rsvector.h"
#include "lavo/lavo_wsvector.h"

/// X(M, T) for each system matrix type M with its value type T.
#define LAVO_FOR_EACH_SYSTEM_MATRIX(X)                                                                                \
  X(col_matrix<wsvector<double>>, double)                                                                             \
  X(col_matrix<wsvector<std::complex<double>>>, std::complex<double>)                                                 \
  X(col_matrix<rsvector<double>>, double)                                                                             \
  X(col_matrix<rsvector<std::complex<double>>>, std::complex<double>)                                                 \
  X(csc_matrix<double>, double)                                                                                       \
  X(csc_matrix<std::complex<double>>, std::complex<double>)

#endif
