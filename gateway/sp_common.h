/*
 * Shared steps of the ten sparse gateways (sp_lu, sp_chol, sp_gmres, ...): argument
 * counts, reading and checking Vudavo arguments, copying them into Meschach, running one
 * Meschach routine under its silent error recovery, writing the results and releasing all
 * the call made. C only: Meschach's headers define macros (catch, error, warning, min,
 * max) that break the C++ standard headers. A gateway is one straight sequence:
 *   sp_call c;
 *   if (sp_begin(&c, fname, rhs_min, rhs_max, lhs_min, lhs_max) &&
 *       sp_read_sparse(&c, 1, &c.a) && ... && sp_run(&c, body, SP_PLAIN))
 *     write the outputs with sp_out_*;
 *   return sp_end(&c);
 * Every reader and writer reports its own failure through Scierror and returns 0; sp_end
 * releases every Meschach object and heap block recorded in the call, whether the
 * routine succeeded, failed or never ran.
 */
#ifndef SP_COMMON_H
#define SP_COMMON_H

#include "sparse2.h"
#include "iter.h"

#include "sp_args.h"

/* Everything one gateway call reads, makes and must release. */
typedef struct sp_call {
  char *fname;
  int rhs; /* outputs go to positions rhs + 1, rhs + 2, ... */
  int lhs; /* the number of outputs asked for */

  /* Arguments as read from Vudavo. */
  sp_sparse_arg a;   /* argument 1 */
  sp_sparse_arg pre; /* the preconditioner B of the iterative solvers */
  sp_vector_arg b, x0;
  double alpha, tol; /* alpha is 1.0 unless given */
  int limit, k;       /* k is 0 unless given */

  /* Meschach objects: set as soon as made, released by sp_end. They live in
   * this record (not in locals of the function that calls setjmp) so that
   * they are still known after Meschach jumps back on an error. */
  SPMAT *A, *B;
  VEC *vb, *x, *r0;
  PERM *P;
  ITER *ip;
  int steps;

  /* The Meschach routine of the shared gateways below. */
  SPMAT *(*factor)(SPMAT *);
  VEC *(*solver)(ITER *);

  /* Work arrays of the sparse outputs (Vudavo heap), sized once and shared
   * by every factor output of the call. */
  int *out_counts, *out_cols;
  double *out_vals;
} sp_call;

/* How sp_run reports a Meschach error. */
enum sp_report { SP_PLAIN, SP_NUMBERED };

/* Which entries of the rows of a factorised matrix make a factor output. */
enum sp_part {
  SP_UNIT_LOWER, /* left of the diagonal, then 1.0 where the row holds a diagonal entry */
  SP_UPPER,      /* on and right of the diagonal */
  SP_LOWER       /* on and left of the diagonal */
};

/* Starts a call: clears c and checks the argument counts with the host's
 * checkrhs_/checklhs_ (which report their own messages). Returns 0 when the
 * counts are wrong. */
int sp_begin(sp_call *c, char *fname, int rhs_min, int rhs_max, int lhs_min, int lhs_max);

/* 1 when input argument pos was given. */
int sp_has_arg(const sp_call *c, int pos);

/* Reads input pos as a real sparse matrix ("%s: wrong parameter, a sparse matrix
 * is needed\n", "... a real sparse matrix is needed\n", or an inconsistent layout). */
int sp_read_sparse(sp_call *c, int pos, sp_sparse_arg *out);

/* Reads input pos as a non-empty real double vector named `name` in messages. */
int sp_read_vector(sp_call *c, int pos, const char *name, sp_vector_arg *out);

/* Reads the first element of the non-empty real double matrix at input pos;
 * refuses a value that is not finite. */
int sp_read_real(sp_call *c, int pos, const char *name, double *out);

/* As sp_read_real, truncated toward zero; refuses values that are not finite
 * or do not fit a 32-bit integer. */
int sp_read_int(sp_call *c, int pos, const char *name, int *out);

/* Reads the arguments shared by the iterative solvers: b (2), tol (3), limit (4),
 * k (5, when krylov is set), then B at pre_pos and x0 at pre_pos + 1 when given.
 * B must be m by m (m the rows of A) and hold a non-zero entry. */
int sp_read_iterative_args(sp_call *c, int krylov, int pre_pos);

/* Refuses, before any work, a matrix (argument 1, and B when given) or right-hand side
 * (the first m entries of b, when given) holding a value that is not a finite number:
 * "%s: The system to solve holds a value that is not a finite number (NaN): the matrix's
 * entry in row i, column j (counted from 1)\n" (sp_args.h; "The matrix to factorise" when
 * there is no b, "the preconditioner's entry" for B). Meschach would take a NaN pivot or
 * residual for a number and answer NaN as a solution. Returns 1 when all are finite. */
int sp_refuse_non_finite(sp_call *c);

/* After an iterative solve from finite data: refuses an iterate that is no longer a finite
 * number (a breakdown, or an overflow) with "%s: the iteration broke down: its iterate
 * holds a value that is not a finite number\n", where Meschach would give it as the
 * answer. A start x0 that is not finite is the caller's own: its answer is given as it
 * is. Returns 1 when c->x may be given. */
int sp_finite_iterate(sp_call *c);

/* Runs body under Meschach's silent error mode, with error counting off and a
 * recovery point of its own; mode, counting and recovery point are restored
 * afterwards. A Meschach error ends body and is reported as
 * "%s: an error occured.\n" (SP_PLAIN) or "%s: an error (%d) occured.\n"
 * (SP_NUMBERED). Returns 1 when body ran to its end. */
int sp_run(sp_call *c, void (*body)(sp_call *), enum sp_report report);

/* --- Inside a body only (they raise Meschach errors) --- */

/* Raises E_SQUARE unless the argument is square. */
void sp_require_square(const sp_call *c, const sp_sparse_arg *a);

/* Copies a sparse argument into a new Meschach matrix stored in *dst. */
void sp_copy_matrix(const sp_sparse_arg *a, SPMAT **dst);

/* Copies the first len entries of a vector argument into a new Meschach vector
 * stored in *dst (len <= v->len). */
void sp_copy_vector(const sp_vector_arg *v, int len, VEC **dst);

/* Copies b into c->vb: its first m entries, m being the row count of argument 1;
 * raises E_SIZES when b has fewer. */
void sp_copy_rhs(sp_call *c);

/* Prepares an iterative solve: copies A, B, b (sp_copy_rhs) and the start x
 * (x0, or zeros of b's length) and makes c->ip ready for one of Meschach's
 * iter_* routines, with the same settings as its iter_sp* wrappers. The ITER
 * record is ours so that it is released even when the routine fails. A Krylov
 * dimension k above n is taken as n; E_MEM is raised when the work matrices
 * would overflow Meschach's int sizes. */
void sp_iterative_setup(sp_call *c);

/* --- Outputs (after a successful sp_run); output k goes to position rhs + k --- */

/* One part of the factorised c->A as an m by n sparse matrix. */
int sp_out_factor(sp_call *c, int k, enum sp_part part);
/* c->P as an m by m sparse matrix with one 1.0 per row i, in column pe(i) + 1. */
int sp_out_perm(sp_call *c, int k);
/* A Meschach vector as a double column. */
int sp_out_vector(sp_call *c, int k, const VEC *v);
/* A 1 by 1 double. */
int sp_out_scalar(sp_call *c, int k, double value);

/* Releases everything recorded in c; returns 0, the gateway's return value. */
int sp_end(sp_call *c);

/* --- Whole gateways that differ only by their Meschach routine --- */

/* sp_chol and sp_cholinc: A alone, factorised in place by factor (spCHfactor or
 * spICHfactor); the one output is the lower triangle with the diagonal. */
int sp_cholesky_gateway(char *fname, SPMAT *(*factor)(SPMAT *));

/* sp_cgne (krylov 0: A, b, tol, limit [, B [, x0]]), sp_gmres and sp_mgcr
 * (krylov 1: A, b, tol, limit [, k [, B [, x0]]]): outputs x and, when asked,
 * the number of iterations. */
int sp_iterative_gateway(char *fname, int krylov, VEC *(*solver)(ITER *));

#endif
