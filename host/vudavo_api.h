/*
 * The stand-in for the Vudavo interfaces that a toolbox calls: interpreter state,
 * gateway table mechanism, argument-count checks, variable readers and writers,
 * error and print routines, heap allocation and sparse transposition.
 *
 * Valid C (the sparse gateways are C files) and C++.
 *
 * Variables live on the interpreter's stack at positions 1, 2, ...; a command's
 * inputs are at 1..Rhs and it creates its outputs at Rhs+1, Rhs+2, ..., declaring
 * each with LhsVar. A variable address (int *) is an opaque handle from
 * getVarAddressFromPosition or getListItemAddress; this host checks every address
 * and every type and reports misuse as an API error rather than reading garbage.
 *
 * Readers hand out pointers into the host's own storage: valid until the command
 * returns, never to be freed by the caller.
 */
#ifndef VUDAVO_API_H
#define VUDAVO_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Vudavo type numbers. */
enum vd_type {
  VD_DOUBLE = 1,   /* matrix of doubles, real or complex */
  VD_POLY = 2,     /* polynomial matrix (only to be refused) */
  VD_BOOLEAN = 4,
  VD_SPARSE = 5,   /* sparse matrix of doubles, row oriented */
  VD_INTEGER = 8,  /* integer matrix of a given precision */
  VD_STRINGS = 10,
  VD_LIST = 15,
  VD_TLIST = 16,   /* typed list (only to be refused) */
  VD_MLIST = 17
};

/* Integer precisions of VD_INTEGER matrices. */
enum vd_int_precision {
  VD_INT8 = 1, VD_INT16 = 2, VD_INT32 = 4,
  VD_UINT8 = 11, VD_UINT16 = 12, VD_UINT32 = 14
};

/* Result of every variable-access call: iErr 0 on success, else a code and a text. */
typedef struct vd_err {
  int iErr;
  char msg[256];
} vd_err;

/* iErr codes of this host; callers need only test iErr != 0. */
#define VD_ERR_ADDRESS 1   /* not a live variable or list item */
#define VD_ERR_TYPE 2      /* wrong type, complexity or integer precision */
#define VD_ERR_POSITION 3  /* position outside Rhs+1..VD_MAX_VARS, or no variable there */
#define VD_ERR_SIZE 4      /* negative size, missing data, too small a buffer */
#define VD_ERR_SPARSE 5    /* inconsistent sparse layout */
#define VD_ERR_ITEM 6      /* list item number out of range */
#define VD_ERR_INJECTED 7  /* failure injected by a test */

/* Interpreter state. */
#define VD_MAX_VARS 1024
struct vd_com_block {
  int fin; /* number of the called function in the gateway table (1-based) */
  int rhs; /* number of input arguments */
  int lhs; /* number of requested outputs */
};
struct vd_intersci_block {
  int lhsvar[VD_MAX_VARS]; /* lhsvar[k-1]: the variable position returned as output k; 0 = none */
};
extern struct vd_com_block com_;
extern struct vd_intersci_block intersci_;
/* The API context: a toolbox stores the name of the function being called in it. */
extern void *pvApiCtx;

#define Fin (com_.fin)
#define Rhs (com_.rhs)
#define Lhs (com_.lhs)
#define LhsVar(k) (intersci_.lhsvar[(k) - 1])

/* Gateway mechanism: calls f with the function's name. */
typedef int (*vd_gateway_fn)(char *fname, unsigned long fname_len);
int sci_gateway(char *fname, vd_gateway_fn f);

/* Argument counts: 1 when Rhs (Lhs) lies in [imin, imax]; otherwise the host
 * reports its own error message for fname and 0 is returned. */
int checkrhs_(const char *fname, int imin, int imax);
int checklhs_(const char *fname, int imin, int imax);

/* Errors and printing. Scierror records an error for the running function (the
 * texts of every error of the call are kept, in order; the code is the first's)
 * and prints nothing else; sciprint writes to the console; printError writes the
 * text of an API error to the console. */
int Scierror(int code, const char *fmt, ...);
void sciprint(const char *fmt, ...);
int printError(vd_err *err, int last_only);

/* Heap for temporary work arrays; every block must be released before return. */
void *MyHeapAlloc(size_t size);
void MyHeapFree(void *p);

/* Sparse transposition between row-oriented layouts.
 * In: A is m by n with nel entries: mnel[i] entries in row i, icol the 1-based
 * columns, values ar (and ai when it != 0). Out: the n by m transpose in the same
 * layout (atmnel: entries per column of A, aticol: 1-based rows of A, atr/ati the
 * values); work holds n integers. Entries keep their row order within a column. */
int spt_(int *m, int *n, int *nel, int *it, int *work,
         double *ar, double *ai, int *mnel, int *icol,
         double *atr, double *ati, int *atmnel, int *aticol);

/* --- Reading --- */
vd_err getVarAddressFromPosition(void *ctx, int pos, int **addr);
vd_err getVarType(void *ctx, int *addr, int *type);
int isVarComplex(void *ctx, int *addr);

vd_err getMatrixOfDouble(void *ctx, int *addr, int *rows, int *cols, double **re);
vd_err getComplexMatrixOfDouble(void *ctx, int *addr, int *rows, int *cols, double **re, double **im);
vd_err getMatrixOfBoolean(void *ctx, int *addr, int *rows, int *cols, int **data);
vd_err getMatrixOfIntegerPrecision(void *ctx, int *addr, int *precision);
vd_err getMatrixOfInteger32(void *ctx, int *addr, int *rows, int *cols, int **data);
vd_err getMatrixOfUnsignedInteger32(void *ctx, int *addr, int *rows, int *cols, unsigned int **data);
/* Strings in three steps: lens == NULL gives the size; strs == NULL fills the
 * lengths (without terminator); otherwise copies each string, null-terminated,
 * into strs[i], which must hold lens[i] + 1 bytes. Column-major. */
vd_err getMatrixOfString(void *ctx, int *addr, int *rows, int *cols, int *lens, char **strs);
/* Row oriented: row_counts[i] entries in row i, col_pos their 1-based columns. */
vd_err getSparseMatrix(void *ctx, int *addr, int *rows, int *cols, int *nnz,
                       int **row_counts, int **col_pos, double **re);
vd_err getComplexSparseMatrix(void *ctx, int *addr, int *rows, int *cols, int *nnz,
                              int **row_counts, int **col_pos, double **re, double **im);
vd_err getListItemNumber(void *ctx, int *addr, int *count);
/* item is 1-based */
vd_err getListItemAddress(void *ctx, int *addr, int item, int **item_addr);
vd_err getMatrixOfStringInList(void *ctx, int *list, int item, int *rows, int *cols, int *lens, char **strs);
vd_err getMatrixOfDoubleInList(void *ctx, int *list, int item, int *rows, int *cols, double **re);
vd_err getComplexMatrixOfDoubleInList(void *ctx, int *list, int item, int *rows, int *cols, double **re, double **im);
vd_err getMatrixOfInteger32InList(void *ctx, int *list, int item, int *rows, int *cols, int **data);

/* --- Writing (variable at position pos; data is copied) --- */
vd_err createMatrixOfDouble(void *ctx, int pos, int rows, int cols, const double *re);
vd_err createComplexMatrixOfDouble(void *ctx, int pos, int rows, int cols, const double *re, const double *im);
vd_err createMatrixOfBoolean(void *ctx, int pos, int rows, int cols, const int *data);
vd_err createMatrixOfInteger32(void *ctx, int pos, int rows, int cols, const int *data);
vd_err createMatrixOfUnsignedInteger32(void *ctx, int pos, int rows, int cols, const unsigned int *data);
vd_err createMatrixOfString(void *ctx, int pos, int rows, int cols, const char *const *strs);
vd_err createSparseMatrix(void *ctx, int pos, int rows, int cols, int nnz,
                          const int *row_counts, const int *col_pos, const double *re);
vd_err createComplexSparseMatrix(void *ctx, int pos, int rows, int cols, int nnz,
                                 const int *row_counts, const int *col_pos, const double *re, const double *im);
/* Lists are created with nitems empty slots, then filled item by item (1-based)
 * with the InList writers, whose pos is the list's own position. */
vd_err createList(void *ctx, int pos, int nitems, int **addr);
vd_err createMList(void *ctx, int pos, int nitems, int **addr);
vd_err createMatrixOfStringInList(void *ctx, int pos, int *list, int item, int rows, int cols, const char *const *strs);
vd_err createMatrixOfDoubleInList(void *ctx, int pos, int *list, int item, int rows, int cols, const double *re);
vd_err createComplexMatrixOfDoubleInList(void *ctx, int pos, int *list, int item, int rows, int cols, const double *re, const double *im);
vd_err createMatrixOfInteger32InList(void *ctx, int pos, int *list, int item, int rows, int cols, const int *data);
vd_err createMatrixOfUnsignedInteger32InList(void *ctx, int pos, int *list, int item, int rows, int cols, const unsigned int *data);
vd_err createMatrixOfBooleanInList(void *ctx, int pos, int *list, int item, int rows, int cols, const int *data);
vd_err createSparseMatrixInList(void *ctx, int pos, int *list, int item, int rows, int cols, int nnz,
                                const int *row_counts, const int *col_pos, const double *re);
vd_err createComplexSparseMatrixInList(void *ctx, int pos, int *list, int item, int rows, int cols, int nnz,
                                       const int *row_counts, const int *col_pos, const double *re, const double *im);
vd_err createListInList(void *ctx, int pos, int *list, int item, int nitems, int **addr);
vd_err createMListInList(void *ctx, int pos, int *list, int item, int nitems, int **addr);

#ifdef __cplusplus
}
#endif

#endif
