/*
 * Times ordering, factorisation and one solve by two libraries on the same square
 * compressed-column matrix, and returns the figures by value. Each routine zeroes its result first
 * and solves only when the factorisation status is 0, so after a failure the solve time and factor
 * entries remain 0. The caller's matrix and b are only read, and x receives the solution.
 */
#include "solver_direct.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <superlu/slu_ddefs.h>
#include <suitesparse/umfpack.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

direct_figures superlu_direct(int n, const int *colptr, const int *rowind, const double *values,
                              int symmetric, const double *b, double *x) {
  direct_figures f;
  memset(&f, 0, sizeof f);
  /* The last column pointer is the entry count: for a 2 by 2 diagonal matrix colptr is {0, 1, 2},
     so nnz is 2. */
  int nnz = colptr[n];
  /* Equilibration scales the values in place: work on copies. */
  double *a = malloc(sizeof(double) * (size_t)nnz);
  double *bb = malloc(sizeof(double) * (size_t)n);
  int *ri = malloc(sizeof(int) * (size_t)nnz), *cp = malloc(sizeof(int) * (size_t)(n + 1));
  memcpy(a, values, sizeof(double) * (size_t)nnz);
  memcpy(bb, b, sizeof(double) * (size_t)n);
  memcpy(ri, rowind, sizeof(int) * (size_t)nnz);
  memcpy(cp, colptr, sizeof(int) * (size_t)(n + 1));
  int *perm_c = malloc(sizeof(int) * (size_t)n), *perm_r = malloc(sizeof(int) * (size_t)n);
  int *etree = malloc(sizeof(int) * (size_t)n);
  double *R = malloc(sizeof(double) * (size_t)n), *C = malloc(sizeof(double) * (size_t)n);
  SuperMatrix A, B, X, L, U;
  dCreate_CompCol_Matrix(&A, n, n, nnz, a, ri, cp, SLU_NC, SLU_D, SLU_GE);
  /* With zero right-hand sides dgssvx factorises and skips the solve, which keeps the solve out of
     factor_seconds. */
  dCreate_Dense_Matrix(&B, n, 0, bb, n, SLU_DN, SLU_D, SLU_GE);
  dCreate_Dense_Matrix(&X, n, 0, x, n, SLU_DN, SLU_D, SLU_GE);
  superlu_options_t o;
  set_default_options(&o);
  o.Equil = YES;
  o.IterRefine = NOREFINE;
  o.DiagPivotThresh = 1.0;
  o.ConditionNumber = NO;
  o.PivotGrowth = NO;
  o.SymmetricMode = symmetric ? YES : NO;
  /* MY_PERMC makes dgssvx take perm_c as given, so the ordering can be computed and timed
     separately by get_perm_c below. */
  o.ColPerm = MY_PERMC;
  double t0 = now();
  get_perm_c(symmetric ? MMD_AT_PLUS_A : COLAMD, &A, perm_c);
  double t1 = now();
  SuperLUStat_t stat;
  StatInit(&stat);
  GlobalLU_t glu;
  mem_usage_t mem;
  char equed = 'N';
  double rpg, rcond, ferr, berr;
  int info = 0;
  dgssvx(&o, &A, perm_c, perm_r, etree, &equed, R, C, &L, &U, NULL, 0, &B, &X, &rpg, &rcond, &ferr, &berr, &glu,
         &mem, &stat, &info);
  double t2 = now();
  f.order_seconds = t1 - t0;
  f.factor_seconds = t2 - t1;
  f.info = info;
  f.factor_bytes = mem.for_lu;
  if (info == 0) {
    SCformat *ls = (SCformat *)L.Store;
    NCformat *us = (NCformat *)U.Store;
    f.factor_entries = (double)ls->nnz + (double)us->nnz;
    /* Only the matrix headers are released here; bb and x live on and are wrapped again, now as
       one column each. */
    Destroy_SuperMatrix_Store(&B);
    Destroy_SuperMatrix_Store(&X);
    dCreate_Dense_Matrix(&B, n, 1, bb, n, SLU_DN, SLU_D, SLU_GE);
    dCreate_Dense_Matrix(&X, n, 1, x, n, SLU_DN, SLU_D, SLU_GE);
    /* FACTORED reuses L, U, both permutations and the scaling in equed, R and C, so none of them
       may change between the two calls. */
    o.Fact = FACTORED;
    double t3 = now();
    dgssvx(&o, &A, perm_c, perm_r, etree, &equed, R, C, &L, &U, NULL, 0, &B, &X, &rpg, &rcond, &ferr, &berr, &glu,
           &mem, &stat, &info);
    f.solve_seconds = now() - t3;
    Destroy_SuperNode_Matrix(&L);
    Destroy_CompCol_Matrix(&U);
  }
  StatFree(&stat);
  /* Store-only destruction leaves the arrays alone: those allocated here are freed just below, and
     x belongs to the caller. */
  Destroy_SuperMatrix_Store(&A);
  Destroy_SuperMatrix_Store(&B);
  Destroy_SuperMatrix_Store(&X);
  free(a), free(bb), free(ri), free(cp), free(perm_c), free(perm_r), free(etree), free(R), free(C);
  return f;
}

direct_figures umfpack_direct(int n, const int *colptr, const int *rowind, const double *values,
                              const double *b, double *x) {
  direct_figures f;
  memset(&f, 0, sizeof f);
  void *symbolic = NULL, *numeric = NULL;
  double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
  umfpack_di_defaults(control);
  double t0 = now();
  f.info = umfpack_di_symbolic(n, n, colptr, rowind, values, &symbolic, control, info);
  double t1 = now();
  /* Any nonzero status, including UMFPACK's positive singular-matrix warning, skips the solve. */
  if (f.info == 0) f.info = umfpack_di_numeric(colptr, rowind, values, symbolic, &numeric, control, info);
  double t2 = now();
  f.order_seconds = t1 - t0;
  f.factor_seconds = t2 - t1;
  if (f.info == 0) {
    f.factor_entries = info[UMFPACK_LNZ] + info[UMFPACK_UNZ];
    /* UMFPACK reports this size in its own units, so 1000 units of 16 bytes give 16000. */
    f.factor_bytes = info[UMFPACK_NUMERIC_SIZE] * info[UMFPACK_SIZE_OF_UNIT];
    double t3 = now();
    umfpack_di_solve(UMFPACK_A, colptr, rowind, values, x, b, numeric, control, info);
    f.solve_seconds = now() - t3;
  }
  /* Both free routines accept a handle that is still NULL, which covers a failed step. */
  umfpack_di_free_symbolic(&symbolic);
  umfpack_di_free_numeric(&numeric);
  return f;
}
