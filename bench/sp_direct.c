/*
 * Keeps a Meschach copy of a matrix with its vectors, so that LU and GMRES can be run on it
 * repeatedly, and separately times nothing but a copy made and dropped.
 */
#include "sp_direct.h"

#include <stdlib.h>
#include <string.h>

#include "sp_common.h"

struct sp_direct {
  SPMAT *A;
  VEC *b, *x;
};

sp_direct *sp_direct_make(int m, int n, const int *row_counts, const int *col_pos,
                          const double *values) {
  sp_direct *d = (sp_direct *)calloc(1, sizeof *d);
  int i, e, p = 0;
  d->A = sp_get(m, n, 5);
  /* p runs on across rows: counts {2, 1} give entries 0 and 1 to row 0 and entry 2 to row 1.
     Column positions are 1-based, hence the subtraction. */
  for (i = 0; i < m; i++)
    for (e = 0; e < row_counts[i]; e++, p++) sp_set_val(d->A, i, col_pos[p] - 1, values[p]);
  d->b = v_get(m);
  d->x = v_get(n);
  return d;
}

void sp_direct_free(sp_direct *d) {
  sp_free(d->A);
  v_free(d->b);
  v_free(d->x);
  free(d);
}

long sp_direct_lu(const sp_direct *d, double alpha) {
  /* spLUfactor overwrites its argument, so a copy keeps d->A intact for later calls. */
  SPMAT *LU = sp_copy(d->A);
  PERM *P = px_get(LU->m);
  long nnz = 0;
  int i;
  spLUfactor(LU, P, alpha);
  for (i = 0; i < LU->m; i++) nnz += LU->row[i].len;
  sp_free(LU);
  px_free(P);
  return nnz;
}

int sp_direct_gmres(sp_direct *d, const double *b, double tol, int k, int limit) {
  int steps = 0;
  memcpy(d->b->ve, b, d->b->dim * sizeof(double));
  /* x is also the starting guess; without the reset a repeated call would start from the previous
     solution. */
  v_zero(d->x);
  iter_spgmres(d->A, NULL, d->b, tol, d->x, k, limit, &steps);
  return steps;
}

void sp_direct_copy_in(int m, int n, int nnz, const int *row_counts, const int *col_pos,
                       const double *values) {
  sp_sparse_arg a;
  SPMAT *A = NULL;
  memset(&a, 0, sizeof a);
  a.present = 1;
  a.rows = m;
  a.cols = n;
  a.nnz = nnz;
  a.row_counts = row_counts;
  a.col_pos = col_pos;
  a.values = values;
  sp_copy_matrix(&a, &A);
  sp_free(A);
}
