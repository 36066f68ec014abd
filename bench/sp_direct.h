/*
 * The Meschach calls of the sparse gateways made directly, without Vudavo
 * values on either side: the reference the gateway benchmarks compare against.
 * C, since Meschach's headers cannot be included from C++.
 */
#ifndef SP_DIRECT_H
#define SP_DIRECT_H

#ifdef __cplusplus
extern "C" {
#endif

/* A Meschach sparse matrix with work vectors of its size; opaque here. */
typedef struct sp_direct sp_direct;

/* Builds the matrix from a row-oriented layout with 1-based columns, the
 * layout the gateways receive. */
sp_direct *sp_direct_make(int m, int n, const int *row_counts, const int *col_pos,
                          const double *values);
void sp_direct_free(sp_direct *d);

/* spLUfactor on a copy of the matrix (it factorises in place); returns the
 * number of entries of the factors. */
long sp_direct_lu(const sp_direct *d, double alpha);

/* iter_spgmres from a zero start with Krylov dimension k; returns the number
 * of iterations done. */
int sp_direct_gmres(sp_direct *d, const double *b, double tol, int k, int limit);

/* Only the gateways' own copy of a layout into Meschach, then its release. */
void sp_direct_copy_in(int m, int n, int nnz, const int *row_counts, const int *col_pos,
                       const double *values);

#ifdef __cplusplus
}
#endif

#endif
