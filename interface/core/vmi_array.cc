/*
 * Builds, reads and frees the tagged array records that carry argument and result values. A record
 * is a zeroed shell owning a dimension array and one payload, whose union member is selected by
 * storage.type; cells own further records, so freeing one recurses. Creators check that counts fit
 * their 32-bit fields before allocating, then set the tag before anything can fail, so that
 * release_record can undo a half-built record. Payload blocks are released with vmi_free, and the
 * accessors hand out the record's own pointers, which stay valid until vmi_array_destroy.
 */
#include "interface/core/vmi_array.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dal_large_blocks.h"

void *vmi_calloc(size_t count, size_t size) {
  // An empty request still gets a real block, so null means failure only, and the creators can
  // test their buffers without treating empty arrays apart.
  if (count == 0 || size == 0) return calloc(1, 1);
  // The division cannot be by zero after the test above, and it catches a product that would wrap
  // to a small size.
  if (count > SIZE_MAX / size) return nullptr;
  // A large payload (an argument's values, a result's column starts) is written right
  // after: room laid on whole huge pages takes a fault per 2 MiB of it, not per 4 KiB.
  const size_t bytes = count * size;
  if (bytes >= (size_t(1) << 20)) {
    // vmi_free hands this block to free like the others, so allocate_large must return memory that
    // free accepts. The memset keeps the zero-filled promise of calloc.
    void *p = dal::allocate_large(bytes);
    if (p) memset(p, 0, bytes);
    return p;
  }
  return calloc(count, size);
}

void vmi_free(void *p) {
  if (p) free(p);
}

// No dimensions give 1, the empty product, so a record with ndim 0 holds one element. An overflow
// saturates to UINT64_MAX, which callers reject or clamp with their 32-bit test.
uint64_t vmi_dims_product(uint32_t ndim, const uint32_t *dims) {
  // A zero anywhere wins over an overflow earlier in the list.
  for (uint32_t i = 0; i < ndim; ++i)
    if (dims[i] == 0) return 0;
  uint64_t n = 1;
  for (uint32_t i = 0; i < ndim; ++i)
    if (__builtin_mul_overflow(n, uint64_t(dims[i]), &n)) return UINT64_MAX;
  return n;
}

namespace {

// Bytes of one payload element, 0 for an unknown tag.
size_t element_size(int32_t type) {
  // VMI_SPARSE has no single element size and falls to 0, which makes vmi_array_create refuse it;
  // sparse records come from their own two creators.
  switch (type) {
  case VMI_INT32: return sizeof(int32_t);
  case VMI_UINT32: return sizeof(uint32_t);
  case VMI_DOUBLE: return sizeof(double);
  case VMI_CHAR: return 1;
  case VMI_CELL: return sizeof(vmi_array *);
  case VMI_OBJID: return sizeof(vmi_object_id);
  default: return 0;
  }
}

// Record shell and dimension array; null when either allocation fails.
vmi_array *new_record(uint32_t ndim, const uint32_t *dims) {
  vmi_array *t = static_cast<vmi_array *>(vmi_calloc(1, sizeof(vmi_array)));
  if (!t) return nullptr;
  t->dims = static_cast<uint32_t *>(vmi_calloc(ndim, sizeof(uint32_t)));
  // Only the shell exists and its tag is not set yet, so it is freed directly: vmi_array_destroy
  // would switch on a tag that means nothing.
  if (!t->dims) {
    vmi_free(t);
    return nullptr;
  }
  t->ndim = ndim;
  if (ndim) memcpy(t->dims, dims, ndim * sizeof(uint32_t));
  return t;
}

// vmi_array_destroy frees what the record owns but not the record itself, hence the second call.
// Null is accepted by both.
void release_record(vmi_array *t) {
  vmi_array_destroy(t);
  vmi_free(t);
}

// jc holds positions up to nnz and ir rows up to m - 1, both as signed 32-bit; the values'
// length is a 32-bit count.
bool sparse_counts_fit(uint32_t nnz, uint32_t m, uint32_t n, uint64_t pr_len) {
  // The m > 0 test keeps m - 1 from wrapping for a matrix without rows. m = 2147483648 passes, its
  // last row being 2147483647, and one more row is refused. n must stay below UINT32_MAX because
  // jc_len stores n + 1.
  return nnz <= INT32_MAX && !(m > 0 && m - 1 > uint32_t(INT32_MAX)) && n != UINT32_MAX && pr_len <= UINT32_MAX;
}

} // namespace

vmi_array *vmi_array_create(uint32_t ndim, const uint32_t *dims, int32_t type, int32_t is_complex) {
  size_t esize = element_size(type);
  if (esize == 0) {
    printf("internal error\n");
    return nullptr;
  }
  if (ndim > 0 && !dims) return nullptr;
  uint64_t n = vmi_dims_product(ndim, dims);
  bool cplx = type == VMI_DOUBLE && is_complex;
  // The payload length is stored in 32 bits: refuse what it cannot count.
  uint64_t len = cplx ? 2 * n : n;
  // Both tests are needed: doubling can wrap, as n = 2^63 gives len = 0, and only the test on n
  // catches that. A complex array of 2^31 elements passes the first test but needs 2^32 doubles,
  // so the second refuses it.
  if (n > UINT32_MAX || len > UINT32_MAX) return nullptr;

  vmi_array *t = new_record(ndim, dims);
  if (!t) return nullptr;
  t->storage.type = type;
  void *buf = vmi_calloc(size_t(len), esize);
  if (!buf) {
    // The tag is set while the payload pointer and length are still zero, so the release frees the
    // dimensions and the shell and visits no cell entries.
    release_record(t);
    return nullptr;
  }
  auto &u = t->storage.vmi_storage_u;
  switch (type) {
  case VMI_INT32: u.data_int32.len = uint32_t(len); u.data_int32.data = static_cast<int32_t *>(buf); break;
  case VMI_UINT32: u.data_uint32.len = uint32_t(len); u.data_uint32.data = static_cast<uint32_t *>(buf); break;
  case VMI_DOUBLE:
    // len counts doubles, not elements: a complex array of 3 elements stores 6 here.
    u.data_double.len = uint32_t(len);
    u.data_double.data = static_cast<double *>(buf);
    u.data_double.is_complex = cplx ? 1 : 0;
    break;
  case VMI_CHAR: u.data_char.len = uint32_t(len); u.data_char.data = static_cast<char *>(buf); break;
  case VMI_CELL:
    u.data_cell.data_cell_len = uint32_t(len);
    u.data_cell.data_cell_val = static_cast<vmi_array **>(buf);
    break;
  case VMI_OBJID: u.data_objid.len = uint32_t(len); u.data_objid.data = static_cast<vmi_object_id *>(buf); break;
  }
  return t;
}

vmi_array *vmi_array_from_string(const char *s) {
  if (!s) return nullptr;
  size_t len = strlen(s);
  if (len > UINT32_MAX) return nullptr;
  uint32_t dim = uint32_t(len);
  vmi_array *t = vmi_array_create(1, &dim, VMI_CHAR, 0);
  // The payload is exactly len characters with no terminating zero, so readers must take the
  // length from the record.
  if (t) memcpy(t->storage.vmi_storage_u.data_char.data, s, len);
  return t;
}

vmi_array *vmi_array_create_sparse(uint32_t nnz, uint32_t m, uint32_t n, int32_t is_complex) {
  uint64_t pr_len = is_complex ? 2 * uint64_t(nnz) : nnz;
  if (!sparse_counts_fit(nnz, m, n, pr_len)) return nullptr;
  uint32_t dims[2] = {m, n};
  vmi_array *t = new_record(2, dims);
  if (!t) return nullptr;
  t->storage.type = VMI_SPARSE;
  vmi_sparse &sp = t->storage.vmi_storage_u.sp;
  sp.is_complex = is_complex ? 1 : 0;
  sp.ir = static_cast<int32_t *>(vmi_calloc(nnz, sizeof(int32_t)));
  // jc has one start per column plus a final end position. Left zeroed, it describes a matrix with
  // no entries in its columns until the caller fills it.
  sp.jc = static_cast<int32_t *>(vmi_calloc(size_t(n) + 1, sizeof(int32_t)));
  sp.pr = static_cast<double *>(vmi_calloc(size_t(pr_len), sizeof(double)));
  if (!sp.ir || !sp.jc || !sp.pr) {
    release_record(t);
    return nullptr;
  }
  sp.nnz = nnz;
  sp.jc_len = n + 1;
  sp.pr_len = uint32_t(pr_len);
  return t;
}

// Takes over ir and pr only on success; after a null return they still belong to the caller. Both
// must be non-null even for nnz = 0, and must come from an allocator that free accepts, since
// vmi_array_destroy releases them. The record is real, and its column starts in jc are left at
// zero for the caller to write.
vmi_array *vmi_array_adopt_sparse(uint32_t nnz, uint32_t m, uint32_t n, int32_t *ir, double *pr) {
  if (!ir || !pr || !sparse_counts_fit(nnz, m, n, nnz)) return nullptr;
  uint32_t dims[2] = {m, n};
  vmi_array *t = new_record(2, dims);
  if (!t) return nullptr;
  t->storage.type = VMI_SPARSE;
  vmi_sparse &sp = t->storage.vmi_storage_u.sp;
  sp.jc = static_cast<int32_t *>(vmi_calloc(size_t(n) + 1, sizeof(int32_t)));
  if (!sp.jc) {
    release_record(t);
    return nullptr;
  }
  // Attached only after the last allocation that can fail; set earlier, release_record would free
  // the caller's arrays on the error path.
  sp.ir = ir;
  sp.pr = pr;
  sp.nnz = nnz;
  sp.jc_len = n + 1;
  sp.pr_len = nnz;
  return t;
}

void vmi_array_destroy(vmi_array *t) {
  if (!t) return;
  vmi_free(t->dims);
  t->dims = nullptr;
  auto &u = t->storage.vmi_storage_u;
  switch (t->storage.type) {
  case VMI_INT32: vmi_free(u.data_int32.data); u.data_int32.data = nullptr; break;
  case VMI_UINT32: vmi_free(u.data_uint32.data); u.data_uint32.data = nullptr; break;
  case VMI_DOUBLE: vmi_free(u.data_double.data); u.data_double.data = nullptr; break;
  case VMI_CHAR: vmi_free(u.data_char.data); u.data_char.data = nullptr; break;
  case VMI_OBJID: vmi_free(u.data_objid.data); u.data_objid.data = nullptr; break;
  case VMI_CELL:
    if (u.data_cell.data_cell_len) assert(t->storage.vmi_storage_u.data_cell.data_cell_val);
    for (uint32_t i = 0; i < u.data_cell.data_cell_len; ++i) {
      // A cell owns its entries, so each is destroyed recursively along with its shell. Entries
      // never filled are null and pass through harmlessly.
      release_record(u.data_cell.data_cell_val[i]);
      u.data_cell.data_cell_val[i] = nullptr;
    }
    vmi_free(u.data_cell.data_cell_val);
    u.data_cell.data_cell_val = nullptr;
    break;
  case VMI_SPARSE:
    vmi_free(u.sp.ir);
    vmi_free(u.sp.jc);
    vmi_free(u.sp.pr);
    u.sp.ir = nullptr;
    u.sp.jc = nullptr;
    u.sp.pr = nullptr;
    break;
  default: assert(0);
  }
}

uint32_t vmi_array_get_ndim(const vmi_array *t) {
  assert(t);
  return t->ndim;
}

uint32_t *vmi_array_get_dim(const vmi_array *t) {
  assert(t);
  return t->dims;
}

uint32_t vmi_array_nb_of_elements(const vmi_array *t) {
  assert(t);
  // Sparse records answer with the length of pr, which is 2 * nnz when complex, whereas a dense
  // complex array counts each pair once.
  if (t->storage.type == VMI_SPARSE) return t->storage.vmi_storage_u.sp.pr_len;
  uint64_t n = vmi_dims_product(t->ndim, t->dims);
  return n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
}

// The typed accessors: the tag test is what they add over the fields.
#define VMI_TYPED_ACCESSOR(fn, result, tag, field)                                                 \
  result fn(const vmi_array *t) {                                                                  \
    assert(t);                                                                                     \
    assert(t->storage.type == tag);                                                                \
    return t->storage.vmi_storage_u.field;                                                         \
  }

// The tag test is an assert and disappears under NDEBUG, so callers must check the type first; a
// wrong tag would read another union member.
VMI_TYPED_ACCESSOR(vmi_sparse_get_ir, int32_t *, VMI_SPARSE, sp.ir)
VMI_TYPED_ACCESSOR(vmi_sparse_get_jc, int32_t *, VMI_SPARSE, sp.jc)
VMI_TYPED_ACCESSOR(vmi_sparse_get_pr, double *, VMI_SPARSE, sp.pr)
VMI_TYPED_ACCESSOR(vmi_int32_get_data, int32_t *, VMI_INT32, data_int32.data)
VMI_TYPED_ACCESSOR(vmi_uint32_get_data, uint32_t *, VMI_UINT32, data_uint32.data)
VMI_TYPED_ACCESSOR(vmi_double_get_data, double *, VMI_DOUBLE, data_double.data)
VMI_TYPED_ACCESSOR(vmi_char_get_data, char *, VMI_CHAR, data_char.data)
VMI_TYPED_ACCESSOR(vmi_cell_get_data, vmi_array **, VMI_CELL, data_cell.data_cell_val)
VMI_TYPED_ACCESSOR(vmi_objid_get_data, vmi_object_id *, VMI_OBJID, data_objid.data)

#undef VMI_TYPED_ACCESSOR

int vmi_array_is_complex(const vmi_array *t) {
  assert(t);
  if (t->storage.type == VMI_DOUBLE) return t->storage.vmi_storage_u.data_double.is_complex;
  if (t->storage.type == VMI_SPARSE) return t->storage.vmi_storage_u.sp.is_complex;
  return 0;
}

const char *vmi_array_type_name(const vmi_array *t) {
  assert(t);
  return vmi_type_name(t->storage.type, vmi_array_is_complex(t));
}

// The names are string literals, not to be freed, and is_complex changes only those of VMI_DOUBLE
// and VMI_SPARSE.
const char *vmi_type_name(int32_t type, int32_t is_complex) {
  switch (type) {
  case VMI_INT32: return "INT32";
  case VMI_UINT32: return "UINT32";
  case VMI_DOUBLE: return is_complex ? "DOUBLE COMPLEX" : "DOUBLE";
  case VMI_CHAR: return "CHAR";
  case VMI_CELL: return "CELL";
  case VMI_OBJID: return "VELMOR OBJECT ID";
  case VMI_SPARSE: return is_complex ? "SPARSE COMPLEX" : "SPARSE";
  default: return "UNKNOWN..";
  }
}
