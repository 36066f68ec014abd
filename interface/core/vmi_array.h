/*
 * The array record: the one plain value that crosses between the host gateway
 * and the interface core. A command never sees a host variable: its inputs
 * arrive as these records and it answers by filling new ones.
 *
 * Valid C and C++. Values are column-major. Every buffer of a record comes from
 * vmi_calloc and is released by vmi_array_destroy; the record itself belongs to
 * whoever allocated it (release it with vmi_free after destroying it), except the
 * item records of a cell, which the cell owns.
 */
#ifndef VMI_ARRAY_H
#define VMI_ARRAY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Type tags (3 is not used). */
enum {
  VMI_INT32 = 0,
  VMI_UINT32 = 1,
  VMI_DOUBLE = 2,
  VMI_CHAR = 4,
  VMI_CELL = 5,
  VMI_OBJID = 6,
  VMI_SPARSE = 7
};

/* A workspace object handle. */
typedef struct vmi_object_id {
  uint32_t id;
  uint32_t cid; /* class id */
} vmi_object_id;

typedef struct vmi_array vmi_array;

/* Sparse payload, compressed by columns, always m by n (dims {m, n}): the entries
 * of column j lie at positions jc[j] .. jc[j+1]-1 of ir and of the values. */
typedef struct vmi_sparse {
  uint32_t nnz;
  int32_t *ir;       /* nnz 0-based row indices */
  uint32_t jc_len;   /* n + 1 */
  int32_t *jc;       /* n + 1 column starts, jc[0] = 0, jc[n] = nnz */
  uint32_t pr_len;   /* nnz, or 2 nnz when complex */
  double *pr;        /* values, complex ones interleaved (re, im) */
  int32_t is_complex;
} vmi_sparse;

struct vmi_array {
  uint32_t ndim;  /* 0 means scalar-shaped */
  uint32_t *dims; /* always allocated once built (one byte when ndim is 0) */
  struct {
    int32_t type; /* VMI_INT32 .. VMI_SPARSE */
    union {
      struct { uint32_t len; int32_t *data; } data_int32;
      struct { uint32_t len; uint32_t *data; } data_uint32;
      /* len counts doubles: twice the element count when complex */
      struct { uint32_t len; double *data; int32_t is_complex; } data_double;
      /* a text of len bytes; no terminating null is required */
      struct { uint32_t len; char *data; } data_char;
      struct { uint32_t data_cell_len; vmi_array **data_cell_val; } data_cell;
      struct { uint32_t len; vmi_object_id *data; } data_objid;
      vmi_sparse sp;
    } vmi_storage_u;
  } storage;
};

/* Zero-filled block of count * size bytes; a one-byte block when that is 0, so an
 * empty array still has a non-null buffer. Null when the product overflows or
 * the allocation fails. */
void *vmi_calloc(size_t count, size_t size);
/* Releases p unless it is null. */
void vmi_free(void *p);

/* Exact product of ndim dimensions (1 when ndim is 0, 0 when any dimension is 0),
 * UINT64_MAX when it does not fit 64 bits. */
uint64_t vmi_dims_product(uint32_t ndim, const uint32_t *dims);

/* Creators: a new record, or null when an allocation fails (nothing is left
 * allocated then) or when the payload would not fit the record's 32-bit lengths.
 *
 * vmi_array_create: zero-filled record of the given shape and tag; the payload
 * holds the product of the dimensions as elements (twice as many doubles when
 * complex; is_complex only matters for VMI_DOUBLE). An unknown tag prints
 * "internal error" and gives null. A null dims with ndim > 0 gives null. */
vmi_array *vmi_array_create(uint32_t ndim, const uint32_t *dims, int32_t type, int32_t is_complex);
/* A one-dimensional CHAR record holding the characters of s, without terminator. */
vmi_array *vmi_array_from_string(const char *s);
/* An m by n SPARSE record with room for nnz entries, every array zero-filled.
 * Null when nnz or the row indices would not fit the signed 32-bit index arrays. */
vmi_array *vmi_array_create_sparse(uint32_t nnz, uint32_t m, uint32_t n, int32_t is_complex);
/* A real m by n SPARSE record that takes over ir and pr (nnz entries each, blocks from
 * malloc) and gets a zero-filled jc. Null, ir and pr left to the caller, when the sizes
 * would not fit as for vmi_array_create_sparse or memory runs out. */
vmi_array *vmi_array_adopt_sparse(uint32_t nnz, uint32_t m, uint32_t n, int32_t *ir, double *pr);

/* Releases what t holds (dimensions, payload, cell items recursively), not t
 * itself; every released pointer is nulled. Nothing when t is null. */
void vmi_array_destroy(vmi_array *t);

/* Accessors. Each asserts that t exists; the data accessors assert its tag: the
 * caller has tested the tag already, so a mismatch is a programming error. */
uint32_t vmi_array_get_ndim(const vmi_array *t);
uint32_t *vmi_array_get_dim(const vmi_array *t);
/* SPARSE: pr_len (nnz, 2 nnz when complex); otherwise the product of the
 * dimensions (1 when ndim is 0), saturated at UINT32_MAX for a malformed record. */
uint32_t vmi_array_nb_of_elements(const vmi_array *t);
int32_t *vmi_sparse_get_ir(const vmi_array *t);
int32_t *vmi_sparse_get_jc(const vmi_array *t);
double *vmi_sparse_get_pr(const vmi_array *t);
int32_t *vmi_int32_get_data(const vmi_array *t);
uint32_t *vmi_uint32_get_data(const vmi_array *t);
double *vmi_double_get_data(const vmi_array *t);
char *vmi_char_get_data(const vmi_array *t);
vmi_array **vmi_cell_get_data(const vmi_array *t);
vmi_object_id *vmi_objid_get_data(const vmi_array *t);
/* is_complex of a DOUBLE or SPARSE record, 0 for every other tag. */
int vmi_array_is_complex(const vmi_array *t);
const char *vmi_array_type_name(const vmi_array *t);

/* "INT32", "UINT32", "DOUBLE" / "DOUBLE COMPLEX", "CHAR", "CELL",
 * "VELMOR OBJECT ID", "SPARSE" / "SPARSE COMPLEX", "UNKNOWN.." otherwise. */
const char *vmi_type_name(int32_t type, int32_t is_complex);

#ifdef __cplusplus
}
#endif

#endif
