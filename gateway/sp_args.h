/*
 * The arguments of the sparse gateways as read from Vudavo, and the test of their values,
 * in plain C without Meschach's headers so that the C++ side (sp_finite.cc) can share them.
 */
#ifndef SP_ARGS_H
#define SP_ARGS_H

#ifdef __cplusplus
extern "C" {
#endif

/* A Vudavo sparse argument, checked for consistency: rows and columns >= 0,
 * row counts >= 0 summing to nnz, columns within 1..cols. The arrays point
 * into the host's storage and stay valid until the gateway returns. */
typedef struct sp_sparse_arg {
  int present;
  int rows, cols, nnz;
  const int *row_counts, *col_pos;
  const double *values;
} sp_sparse_arg;

/* A real double vector argument: the first column of a matrix, or the whole
 * of a one-row matrix. Never empty. */
typedef struct sp_vector_arg {
  int present;
  int len;
  const double *values;
} sp_vector_arg;

/* When the sparse argument a or else the first b_len entries of b (b may be NULL) hold a
 * value that is not a finite number, writes what is said of the first one into text (room
 * bytes, cut to fit), counted from 1: "<holder> holds a value that is not a finite number
 * (NaN): <matrix>'s entry in row i, column j (counted from 1)" or "... entry i of the
 * right-hand side (counted from 1)", and returns 1. Returns 0 when every value is finite,
 * -1 when there was no memory for the test. */
int sp_non_finite_text(const sp_sparse_arg *a, const double *b, int b_len, const char *holder,
                       const char *matrix, char *text, int room);

#ifdef __cplusplus
}
#endif

#endif
