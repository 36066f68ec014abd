/*
 * SuperLU and UMFPACK called directly on one compressed-column matrix: the references the
 * solver benchmarks compare the toolbox's SuperLU connection against. C, so that the
 * libraries' own headers (which declare BLAS their own way) stay out of the C++ files.
 */
#ifndef SOLVER_DIRECT_H
#define SOLVER_DIRECT_H

#ifdef __cplusplus
extern "C" {
#endif

/* What one direct factorisation measured (seconds, entries, bytes). */
typedef struct {
  double order_seconds, factor_seconds, solve_seconds;
  double factor_entries; /* nnz(L + U) */
  double factor_bytes;   /* the library's figure for the factors */
  int info;              /* 0 on success */
} direct_figures;

/* SuperLU's dgssvx (equilibration, no refinement, threshold 1) with COLAMD (symmetric 0) or
 * with MMD on A+Aᵀ in symmetric mode (symmetric 1), then one solve of b into x. */
direct_figures superlu_direct(int n, const int *colptr, const int *rowind, const double *values,
                              int symmetric, const double *b, double *x);

/* UMFPACK's symbolic and numeric factorisation with its default control, then one solve. */
direct_figures umfpack_direct(int n, const int *colptr, const int *rowind, const double *values,
                              const double *b, double *x);

#ifdef __cplusplus
}
#endif

#endif
