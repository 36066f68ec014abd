#include "sp_common.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include "vudavo_api.h"

/* Room for entries per row when a matrix is created; rows grow on demand. */
#define SP_ROW_ROOM 5

int sp_begin(sp_call *c, char *fname, int rhs_min, int rhs_max, int lhs_min, int lhs_max) {
  memset(c, 0, sizeof *c);
  c->fname = fname;
  c->rhs = Rhs;
  c->lhs = Lhs;
  c->alpha = 1.0;
  return checkrhs_(fname, rhs_min, rhs_max) && checklhs_(fname, lhs_min, lhs_max);
}

int sp_has_arg(const sp_call *c, int pos) { return pos <= c->rhs; }

/* An API failure of the host: its own text, then the gateway's. */
static int sp_api_failed(const sp_call *c, vd_err *e, const char *doing) {
  printError(e, 0);
  Scierror(999, "%s: a problem occured while %s.\n", c->fname, doing);
  return 0;
}

static int sp_arg_type(const sp_call *c, int pos, int **addr, int *type) {
  vd_err e = getVarAddressFromPosition(pvApiCtx, pos, addr);
  if (e.iErr == 0) e = getVarType(pvApiCtx, *addr, type);
  if (e.iErr != 0) return sp_api_failed(c, &e, "reading arguments");
  return 1;
}

/* The copy into Meschach trusts the layout, so it is checked here in full:
 * sizes, row counts summing to nnz, and within each row columns increasing in
 * 1..cols, as Vudavo keeps them. */
static int sp_sparse_consistent(const sp_sparse_arg *a) {
  long long sum = 0;
  int i, e, p = 0;
  if (a->rows < 0 || a->cols < 0 || a->nnz < 0) return 0;
  if ((a->rows > 0 && !a->row_counts) || (a->nnz > 0 && (!a->col_pos || !a->values))) return 0;
  for (i = 0; i < a->rows; i++) {
    if (a->row_counts[i] < 0) return 0;
    sum += a->row_counts[i];
  }
  if (sum != a->nnz) return 0;
  for (i = 0; i < a->rows; i++)
    for (e = 0; e < a->row_counts[i]; e++, p++) {
      int j = a->col_pos[p];
      if (j < 1 || j > a->cols || (e > 0 && j <= a->col_pos[p - 1])) return 0;
    }
  return 1;
}

int sp_read_sparse(sp_call *c, int pos, sp_sparse_arg *out) {
  int *addr, type, *counts = NULL, *cols = NULL;
  double *values = NULL;
  vd_err e;
  if (!sp_arg_type(c, pos, &addr, &type)) return 0;
  if (type != VD_SPARSE) {
    Scierror(999, "%s: wrong parameter, a sparse matrix is needed\n", c->fname);
    return 0;
  }
  if (isVarComplex(pvApiCtx, addr)) {
    Scierror(999, "%s: wrong parameter, a real sparse matrix is needed\n", c->fname);
    return 0;
  }
  e = getSparseMatrix(pvApiCtx, addr, &out->rows, &out->cols, &out->nnz, &counts, &cols, &values);
  if (e.iErr != 0) return sp_api_failed(c, &e, "reading arguments");
  out->row_counts = counts;
  out->col_pos = cols;
  out->values = values;
  if (!sp_sparse_consistent(out)) {
    Scierror(999, "%s: wrong parameter, inconsistent sparse matrix in argument %d\n", c->fname, pos);
    return 0;
  }
  out->present = 1;
  return 1;
}

/* A non-empty real double matrix at input pos. */
static int sp_read_doubles(const sp_call *c, int pos, const char *name, int *rows, int *cols,
                           double **re) {
  int *addr, type;
  vd_err e;
  if (!sp_arg_type(c, pos, &addr, &type)) return 0;
  if (type != VD_DOUBLE || isVarComplex(pvApiCtx, addr)) {
    Scierror(999, "%s: wrong parameter, a real matrix is needed for %s\n", c->fname, name);
    return 0;
  }
  e = getMatrixOfDouble(pvApiCtx, addr, rows, cols, re);
  if (e.iErr != 0) return sp_api_failed(c, &e, "reading arguments");
  if (*rows <= 0 || *cols <= 0 || !*re) {
    Scierror(999, "%s: wrong parameter, %s is empty\n", c->fname, name);
    return 0;
  }
  return 1;
}

int sp_read_vector(sp_call *c, int pos, const char *name, sp_vector_arg *out) {
  int rows, cols;
  double *re;
  if (!sp_read_doubles(c, pos, name, &rows, &cols, &re)) return 0;
  /* A row typed as [1 2 3] is taken whole, as the user meant it. */
  out->len = rows == 1 ? cols : rows;
  out->values = re;
  out->present = 1;
  return 1;
}

static int sp_read_first(sp_call *c, int pos, const char *name, double *out) {
  int rows, cols;
  double *re;
  if (!sp_read_doubles(c, pos, name, &rows, &cols, &re)) return 0;
  *out = re[0];
  return 1;
}

int sp_read_real(sp_call *c, int pos, const char *name, double *out) {
  double v;
  if (!sp_read_first(c, pos, name, &v)) return 0;
  /* Meschach's range tests let NaN through (a NaN pivoting threshold makes
   * spLUfactor write past its buffers), and an infinite tolerance or threshold
   * means nothing: refuse both before Meschach sees them. */
  if (!isfinite(v)) {
    Scierror(999, "%s: wrong parameter, %s must be finite\n", c->fname, name);
    return 0;
  }
  *out = v;
  return 1;
}

int sp_read_int(sp_call *c, int pos, const char *name, int *out) {
  double v;
  if (!sp_read_first(c, pos, name, &v)) return 0;
  /* Written so that NaN fails too. */
  if (!(v > (double)INT_MIN - 1.0 && v < (double)INT_MAX + 1.0)) {
    Scierror(999, "%s: wrong parameter, %s must be finite and fit a 32-bit integer\n", c->fname, name);
    return 0;
  }
  *out = (int)v;
  return 1;
}

/* B stands for an inverse of A, so it is n by n like the system. Meschach applies it
 * without checking its size, and a zero B turns every residual into zero: both would
 * end in a wrong x reported as a solution. */
static int sp_read_preconditioner(sp_call *c, int pos) {
  const sp_sparse_arg *b = &c->pre;
  int p, nonzero = 0;
  if (!sp_read_sparse(c, pos, &c->pre)) return 0;
  if (b->rows != c->a.rows || b->cols != c->a.rows) {
    Scierror(999, "%s: wrong parameter, the preconditioner must be %d by %d\n", c->fname, c->a.rows,
             c->a.rows);
    return 0;
  }
  for (p = 0; p < b->nnz && !nonzero; p++) nonzero = b->values[p] != 0.0;
  if (!nonzero && b->rows > 0) {
    Scierror(999, "%s: wrong parameter, the preconditioner is zero\n", c->fname);
    return 0;
  }
  return 1;
}

int sp_read_iterative_args(sp_call *c, int krylov, int pre_pos) {
  if (!sp_read_vector(c, 2, "b", &c->b) || !sp_read_real(c, 3, "tol", &c->tol) ||
      !sp_read_int(c, 4, "limit", &c->limit))
    return 0;
  if (krylov && sp_has_arg(c, 5) && !sp_read_int(c, 5, "k", &c->k)) return 0;
  if (sp_has_arg(c, pre_pos) && !sp_read_preconditioner(c, pre_pos)) return 0;
  if (sp_has_arg(c, pre_pos + 1) && !sp_read_vector(c, pre_pos + 1, "x0", &c->x0)) return 0;
  return 1;
}

/* Room for the text of a value that is not finite: its words and four numbers. */
#define SP_TEXT_ROOM 256

static int sp_finite_arg(sp_call *c, const sp_sparse_arg *a, const sp_vector_arg *b, const char *holder,
                         const char *matrix) {
  char text[SP_TEXT_ROOM];
  int b_len = 0, found;
  if (b && b->present) b_len = b->len < c->a.rows ? b->len : c->a.rows;
  found = sp_non_finite_text(a, b_len > 0 ? b->values : NULL, b_len, holder, matrix, text, (int)sizeof text);
  if (found < 0) Scierror(999, "%s: not enough memory\n", c->fname);
  if (found > 0) Scierror(999, "%s: %s\n", c->fname, text);
  return found == 0;
}

int sp_refuse_non_finite(sp_call *c) {
  const char *holder = c->b.present ? "The system to solve" : "The matrix to factorise";
  if (!sp_finite_arg(c, &c->a, &c->b, holder, "the matrix")) return 0;
  return !c->pre.present || sp_finite_arg(c, &c->pre, NULL, holder, "the preconditioner");
}

static int sp_all_finite(const double *v, int n) {
  int i;
  for (i = 0; i < n; i++)
    if (!isfinite(v[i])) return 0;
  return 1;
}

int sp_finite_iterate(sp_call *c) {
  if (c->x0.present && !sp_all_finite(c->x0.values, c->x0.len)) return 1;
  if (sp_all_finite(c->x->ve, (int)c->x->dim)) return 1;
  Scierror(999, "%s: the iteration broke down: its iterate holds a value that is not a finite number\n",
           c->fname);
  return 0;
}

int sp_run(sp_call *c, void (*body)(sp_call *), enum sp_report report) {
  jmp_buf saved;
  int old_flag, old_count;
  volatile int err;
  /* Meschach ends the process after its hundredth error unless counting is
   * off, caught errors included. */
  old_count = count_errs(0);
  old_flag = set_err_flag(EF_SILENT);
  memcpy(saved, restart, sizeof saved);
  err = setjmp(restart);
  if (err == 0) body(c);
  set_err_flag(old_flag);
  memcpy(restart, saved, sizeof saved);
  count_errs(old_count);
  if (err == 0) return 1;
  if (report == SP_NUMBERED)
    Scierror(999, "%s: an error (%d) occured.\n", c->fname, err);
  else
    Scierror(999, "%s: an error occured.\n", c->fname);
  return 0;
}

void sp_require_square(const sp_call *c, const sp_sparse_arg *a) {
  /* Checked by us: some of Meschach's factorisations corrupt memory on a
   * rectangular matrix instead of refusing it. */
  if (a->rows != a->cols) error(E_SQUARE, c->fname);
}

void sp_copy_matrix(const sp_sparse_arg *a, SPMAT **dst) {
  SPMAT *A;
  int i, e, p = 0;
  A = *dst = sp_get(a->rows, a->cols, SP_ROW_ROOM);
  /* The rows are already sorted (checked on reading), so each is written in
   * one pass: entry by entry through sp_set_val takes twice as long. The
   * column and diagonal access paths are left unset (sp_get's flags), and
   * Meschach builds them when a routine needs them. */
  for (i = 0; i < a->rows; i++) {
    SPROW *r = &A->row[i];
    int len = a->row_counts[i];
    if (len > r->maxlen) sprow_xpd(r, len, TYPE_SPMAT);
    for (e = 0; e < len; e++, p++) {
      row_elt *x = &r->elt[e];
      x->col = a->col_pos[p] - 1;
      x->val = a->values[p];
      x->nxt_row = x->nxt_idx = -1;
    }
    r->len = len;
  }
}

void sp_copy_vector(const sp_vector_arg *v, int len, VEC **dst) {
  VEC *x = *dst = v_get(len);
  if (len > 0) memcpy(x->ve, v->values, (size_t)len * sizeof(double));
}

void sp_copy_rhs(sp_call *c) {
  if (c->b.len < c->a.rows) error(E_SIZES, c->fname);
  sp_copy_vector(&c->b, c->a.rows, &c->vb);
}

void sp_iterative_setup(sp_call *c) {
  ITER *ip;
  /* A Krylov space cannot outgrow the n unknowns; a larger k would only make
   * Meschach allocate k by k work matrices for nothing. */
  if (c->k > c->a.cols && c->a.cols > 0) c->k = c->a.cols;
  /* Meschach sizes its Krylov work matrices ((k + 1) by n at most) in int
   * arithmetic: past INT_MAX the product wraps and the matrices come out too
   * small for what is written into them. */
  if (c->k > 0 && ((long long)c->k + 1) * c->a.cols > INT_MAX) error(E_MEM, c->fname);
  sp_copy_matrix(&c->a, &c->A);
  if (c->pre.present) sp_copy_matrix(&c->pre, &c->B);
  sp_copy_rhs(c);
  if (c->x0.present)
    sp_copy_vector(&c->x0, c->x0.len, &c->x);
  else
    c->x = v_get(c->vb->dim);
  ip = c->ip = iter_get(0, 0);
  /* b and x stay ours: iter_free must not release them. */
  ip->shared_b = ip->shared_x = TRUE;
  ip->Ax = (Fun_Ax)sp_mv_mlt;
  ip->A_par = c->A;
  ip->ATx = (Fun_Ax)sp_vm_mlt;
  ip->AT_par = c->A;
  ip->Bx = c->B ? (Fun_Ax)sp_mv_mlt : (Fun_Ax)NULL;
  ip->B_par = c->B;
  ip->info = NULL;
  ip->b = c->vb;
  ip->x = c->x;
  ip->eps = c->tol;
  ip->limit = c->limit;
  ip->k = c->k;
}

/* Output k is done: declare it. */
static int sp_out_done(sp_call *c, int k, vd_err *e) {
  if (e->iErr != 0) return sp_api_failed(c, e, "creating outputs");
  LhsVar(k) = c->rhs + k;
  return 1;
}

/* Work arrays for the sparse outputs of c->A: one count per row, and entries
 * enough for every entry of A or one per row, whichever is more. */
static int sp_out_arrays(sp_call *c) {
  const SPMAT *A = c->A;
  long long size = A->m;
  long long nnz = 0;
  int i;
  if (c->out_counts) return 1;
  for (i = 0; i < A->m; i++) nnz += A->row[i].len;
  if (nnz > size) size = nnz;
  if (size < 1) size = 1;
  if (size > INT_MAX) {
    Scierror(999, "%s: the result has too many entries\n", c->fname);
    return 0;
  }
  c->out_counts = (int *)MyHeapAlloc((size_t)(A->m > 0 ? A->m : 1) * sizeof(int));
  c->out_cols = (int *)MyHeapAlloc((size_t)size * sizeof(int));
  c->out_vals = (double *)MyHeapAlloc((size_t)size * sizeof(double));
  if (!c->out_counts || !c->out_cols || !c->out_vals) {
    Scierror(999, "%s: not enough memory\n", c->fname);
    return 0;
  }
  return 1;
}

int sp_out_factor(sp_call *c, int k, enum sp_part part) {
  const SPMAT *A = c->A;
  int i, e, nnz = 0;
  vd_err err;
  if (!sp_out_arrays(c)) return 0;
  /* Meschach keeps the entries of a row sorted by column, so each output row
   * comes out sorted too (the unit diagonal of L follows the entries left of it). */
  for (i = 0; i < A->m; i++) {
    const SPROW *r = &A->row[i];
    int first = nnz, has_diag = 0;
    for (e = 0; e < r->len; e++) {
      int j = r->elt[e].col;
      int keep = part == SP_UPPER ? j >= i : part == SP_LOWER ? j <= i : j < i;
      if (j == i) has_diag = 1;
      if (keep) {
        c->out_cols[nnz] = j + 1;
        c->out_vals[nnz] = r->elt[e].val;
        nnz++;
      }
    }
    if (part == SP_UNIT_LOWER && has_diag) {
      c->out_cols[nnz] = i + 1;
      c->out_vals[nnz] = 1.0;
      nnz++;
    }
    c->out_counts[i] = nnz - first;
  }
  err = createSparseMatrix(pvApiCtx, c->rhs + k, A->m, A->n, nnz, c->out_counts, c->out_cols,
                           c->out_vals);
  return sp_out_done(c, k, &err);
}

int sp_out_perm(sp_call *c, int k) {
  int i, m = (int)c->P->size;
  vd_err err;
  if (!sp_out_arrays(c)) return 0;
  for (i = 0; i < m; i++) {
    c->out_counts[i] = 1;
    c->out_cols[i] = (int)c->P->pe[i] + 1;
    c->out_vals[i] = 1.0;
  }
  err = createSparseMatrix(pvApiCtx, c->rhs + k, m, m, m, c->out_counts, c->out_cols, c->out_vals);
  return sp_out_done(c, k, &err);
}

int sp_out_vector(sp_call *c, int k, const VEC *v) {
  int n = (int)v->dim;
  vd_err err = createMatrixOfDouble(pvApiCtx, c->rhs + k, n, n > 0 ? 1 : 0, v->ve);
  return sp_out_done(c, k, &err);
}

int sp_out_scalar(sp_call *c, int k, double value) {
  vd_err err = createMatrixOfDouble(pvApiCtx, c->rhs + k, 1, 1, &value);
  return sp_out_done(c, k, &err);
}

int sp_end(sp_call *c) {
  if (c->ip) iter_free(c->ip); /* b and x are marked shared: freed below */
  if (c->A) sp_free(c->A);
  if (c->B) sp_free(c->B);
  if (c->vb) v_free(c->vb);
  if (c->x) v_free(c->x);
  if (c->r0) v_free(c->r0);
  if (c->P) px_free(c->P);
  if (c->out_counts) MyHeapFree(c->out_counts);
  if (c->out_cols) MyHeapFree(c->out_cols);
  if (c->out_vals) MyHeapFree(c->out_vals);
  return 0;
}

static void sp_cholesky_body(sp_call *c) {
  sp_require_square(c, &c->a);
  sp_copy_matrix(&c->a, &c->A);
  c->factor(c->A);
}

int sp_cholesky_gateway(char *fname, SPMAT *(*factor)(SPMAT *)) {
  sp_call c;
  if (sp_begin(&c, fname, 1, 1, 1, 1) && sp_read_sparse(&c, 1, &c.a) && sp_refuse_non_finite(&c)) {
    c.factor = factor;
    if (sp_run(&c, sp_cholesky_body, SP_PLAIN)) sp_out_factor(&c, 1, SP_LOWER);
  }
  return sp_end(&c);
}

static void sp_iterative_body(sp_call *c) {
  sp_iterative_setup(c);
  c->solver(c->ip);
  c->steps = c->ip->steps;
}

int sp_iterative_gateway(char *fname, int krylov, VEC *(*solver)(ITER *)) {
  sp_call c;
  if (sp_begin(&c, fname, 4, 7, 1, 2) && sp_read_sparse(&c, 1, &c.a) &&
      sp_read_iterative_args(&c, krylov, krylov ? 6 : 5) && sp_refuse_non_finite(&c)) {
    c.solver = solver;
    if (sp_run(&c, sp_iterative_body, SP_PLAIN) && sp_finite_iterate(&c) && sp_out_vector(&c, 1, c.x) &&
        c.lhs >= 2)
      sp_out_scalar(&c, 2, c.steps);
  }
  return sp_end(&c);
}
