#include "vmx_common.h"

#include <cassert>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "core/dal_large_blocks.h"
#include "core/core_error.h"
#include "vudavo_api.h"

namespace {

// A work array from Vudavo's heap, released on every way out of its scope.
template <typename T> class heap_array {
public:
  // Conversion buffers are written once from end to end: a large one asks for huge pages
  // before its first touch.
  explicit heap_array(size_t n) : p_(static_cast<T *>(MyHeapAlloc((n ? n : 1) * sizeof(T)))) {
    dal::advise_large_block(p_, n * sizeof(T));
  }
  ~heap_array() {
    if (p_) MyHeapFree(p_);
  }
  heap_array(const heap_array &) = delete;
  heap_array &operator=(const heap_array &) = delete;
  T *get() const { return p_; }
  T &operator[](size_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  T *p_;
};

const char *const no_memory = "not enough memory to convert the value\n";
// The largest level vm_util('trace level', N) accepts.
const int highest_trace_level = 100;

// --- Reporting ---------------------------------------------------------------

// Prints the API's own error; true when there was none.
bool api_ok(vd_err e) {
  if (e.iErr == 0) return true;
  printError(&e, 0);
  return false;
}

void vformat(char (&buf)[256], const char *fmt, va_list ap) { vsnprintf(buf, sizeof buf, fmt, ap); }

// Input refusals go through Vudavo's error routine.
bool read_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
bool read_fail(const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vformat(buf, fmt, ap);
  va_end(ap);
  Scierror(999, "%s", buf);
  return false;
}

// Output refusals go through the API error printer, like the API's own failures.
bool write_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
bool write_fail(const char *fmt, ...) {
  vd_err e;
  e.iErr = 999;
  va_list ap;
  va_start(ap, fmt);
  vformat(e.msg, fmt, ap);
  va_end(ap);
  // The printer ends the line itself, as for the API's own errors.
  size_t n = strlen(e.msg);
  if (n && e.msg[n - 1] == '\n') e.msg[n - 1] = '\0';
  printError(&e, 0);
  return false;
}

// A double that names an unsigned 32-bit integer once truncated toward zero.
bool to_uint32(double x, uint32_t &out) {
  if (!std::isfinite(x)) return false;
  double t = std::trunc(x);
  if (t < 0 || t > double(UINT32_MAX)) return false;
  out = uint32_t(t);
  return true;
}

// Moves a freshly created record into the caller's storage.
bool adopt(vmi_array *t, vmi_array *made) {
  if (!made) return read_fail("%s", no_memory);
  *t = *made;
  vmi_free(made);
  return true;
}

// Interleaves separate real and imaginary parts, or copies real values.
void join_parts(double *dst, const double *re, const double *im, size_t n) {
  if (!im) {
    if (n) memcpy(dst, re, n * sizeof(double));
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    dst[2 * i] = re[i];
    dst[2 * i + 1] = im[i];
  }
}

void split_parts(const double *src, double *re, double *im, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    re[i] = src[2 * i];
    im[i] = src[2 * i + 1];
  }
}

// --- Vudavo to record ------------------------------------------------------------

// Lists are read recursively; a bound on their nesting keeps a hostile value from
// exhausting the stack.
const int max_list_depth = 100;

bool read_value(int *addr, vmi_array *t, int depth);

// The values of a dense Vudavo matrix, borrowed from Vudavo's storage.
struct dense_view {
  int32_t tag = VMI_DOUBLE;
  bool boolean = false; // INT32 values to be read as 0 or 1
  int rows = 0, cols = 0;
  double *re = nullptr, *im = nullptr;
  int *i32 = nullptr;
  unsigned *u32 = nullptr;
  size_t count() const { return size_t(rows) * size_t(cols); }
};

bool read_dense(int *addr, int type, dense_view &v) {
  bool ok = false;
  if (type == VD_DOUBLE) {
    ok = isVarComplex(pvApiCtx, addr) ? api_ok(getComplexMatrixOfDouble(pvApiCtx, addr, &v.rows, &v.cols, &v.re, &v.im))
                                      : api_ok(getMatrixOfDouble(pvApiCtx, addr, &v.rows, &v.cols, &v.re));
  } else if (type == VD_BOOLEAN) {
    v.tag = VMI_INT32;
    v.boolean = true;
    ok = api_ok(getMatrixOfBoolean(pvApiCtx, addr, &v.rows, &v.cols, &v.i32));
  } else { // VD_INTEGER
    int precision = 0;
    if (!api_ok(getMatrixOfIntegerPrecision(pvApiCtx, addr, &precision))) return false;
    if (precision == VD_INT32) {
      v.tag = VMI_INT32;
      ok = api_ok(getMatrixOfInteger32(pvApiCtx, addr, &v.rows, &v.cols, &v.i32));
    } else if (precision == VD_UINT32) {
      v.tag = VMI_UINT32;
      ok = api_ok(getMatrixOfUnsignedInteger32(pvApiCtx, addr, &v.rows, &v.cols, &v.u32));
    } else {
      return read_fail("Can deal only with int32 or uint32\n");
    }
  }
  if (ok && (v.rows < 0 || v.cols < 0)) return read_fail("invalid matrix size %d x %d\n", v.rows, v.cols);
  return ok;
}

// A record of the given shape holding the view's values; the shape's element
// count equals the view's.
bool make_dense(vmi_array *t, uint32_t ndim, const uint32_t *dims, const dense_view &v) {
  if (!adopt(t, vmi_array_create(ndim, dims, v.tag, v.im != nullptr))) return false;
  size_t n = v.count();
  auto &u = t->storage.vmi_storage_u;
  // The payload is written once, here: huge pages spare most of its first-touch faults.
  if (v.tag == VMI_DOUBLE)
    dal::advise_large_block(u.data_double.data, n * (v.im ? 2 : 1) * sizeof(double));
  else if (v.tag == VMI_UINT32)
    dal::advise_large_block(u.data_uint32.data, n * sizeof(unsigned));
  else
    dal::advise_large_block(u.data_int32.data, n * sizeof(int));
  if (v.tag == VMI_DOUBLE) {
    join_parts(u.data_double.data, v.re, v.im, n);
  } else if (v.tag == VMI_UINT32) {
    if (n) memcpy(u.data_uint32.data, v.u32, n * sizeof(unsigned));
  } else if (v.boolean) {
    for (size_t i = 0; i < n; ++i) u.data_int32.data[i] = v.i32[i] != 0;
  } else if (n) {
    memcpy(u.data_int32.data, v.i32, n * sizeof(int));
  }
  return true;
}

bool read_matrix(int *addr, int type, vmi_array *t) {
  dense_view v;
  if (!read_dense(addr, type, v)) return false;
  uint32_t dims[2] = {uint32_t(v.rows), uint32_t(v.cols)};
  return make_dense(t, 2, dims, v);
}

bool read_string(int *addr, vmi_array *t) {
  int rows = 0, cols = 0;
  if (!api_ok(getMatrixOfString(pvApiCtx, addr, &rows, &cols, nullptr, nullptr))) return false;
  if (rows != 1 || cols != 1) return read_fail("Can allocate only one string at a time\n");
  int len = 0;
  if (!api_ok(getMatrixOfString(pvApiCtx, addr, &rows, &cols, &len, nullptr))) return false;
  if (len < 0) return read_fail("invalid string length %d\n", len);
  // The buffer keeps a terminating null after the counted characters.
  uint32_t room = uint32_t(len) + 1;
  if (!adopt(t, vmi_array_create(1, &room, VMI_CHAR, 0))) return false;
  t->dims[0] = uint32_t(len);
  char *data = t->storage.vmi_storage_u.data_char.data;
  if (!api_ok(getMatrixOfString(pvApiCtx, addr, &rows, &cols, &len, &data))) return false;
  data[room - 1] = '\0';
  return true;
}

// Vudavo's row-oriented layout must be self-consistent before the transposition
// trusts it: row counts adding up to nnz and columns within 1..n.
bool check_sparse_input(int m, int n, int nnz, const int *row_counts, const int *col_pos) {
  if (m < 0 || n < 0 || nnz < 0) return read_fail("invalid sparse matrix size %d x %d with %d entries\n", m, n, nnz);
  long long total = 0;
  for (int i = 0; i < m; ++i) {
    if (row_counts[i] < 0) return read_fail("invalid sparse matrix: row %d has %d entries\n", i + 1, row_counts[i]);
    total += row_counts[i];
  }
  if (total != nnz)
    return read_fail("invalid sparse matrix: its rows hold %lld entries, not %d\n", total, nnz);
  for (int k = 0; k < nnz; ++k)
    if (col_pos[k] < 1 || col_pos[k] > n)
      return read_fail("invalid sparse matrix: column %d outside 1..%d\n", col_pos[k], n);
  return true;
}

bool read_sparse(int *addr, vmi_array *t) {
  int m = 0, n = 0, nnz = 0;
  int *row_counts = nullptr, *col_pos = nullptr;
  double *re = nullptr, *im = nullptr;
  int it = isVarComplex(pvApiCtx, addr) ? 1 : 0;
  vd_err e = it ? getComplexSparseMatrix(pvApiCtx, addr, &m, &n, &nnz, &row_counts, &col_pos, &re, &im)
                : getSparseMatrix(pvApiCtx, addr, &m, &n, &nnz, &row_counts, &col_pos, &re);
  if (!api_ok(e) || !check_sparse_input(m, n, nnz, row_counts, col_pos)) return false;
  if (!adopt(t, vmi_array_create_sparse(uint32_t(nnz), uint32_t(m), uint32_t(n), it))) return false;
  vmi_sparse &sp = t->storage.vmi_storage_u.sp;

  heap_array<int> work{size_t(n)};
  heap_array<double> tre(it ? size_t(nnz) : 0), tim(it ? size_t(nnz) : 0);
  if (!work || !tre || !tim) return read_fail("%s", no_memory);
  // Diagnostics of the complex conversion, for the highest trace level only.
  if (it && lavo::trace_level() >= highest_trace_level) {
    sciprint("DEBUG: testing the new method - complex\n");
    sciprint("pirow = %d picol = %d nbitem = %d\n", m, n, nnz);
  }
  // The transpose of Vudavo's row layout is the column layout: per-column counts
  // land in jc[1..n] and become starts below; rows come 1-based.
  if (spt_(&m, &n, &nnz, &it, work.get(), re, im, row_counts, col_pos, it ? tre.get() : sp.pr,
           it ? tim.get() : nullptr, sp.jc + 1, sp.ir))
    return read_fail("invalid sparse matrix\n");
  if (it) join_parts(sp.pr, tre.get(), tim.get(), size_t(nnz));
  sp.jc[0] = 0;
  for (int j = 0; j < n; ++j) sp.jc[j + 1] += sp.jc[j];
  for (int k = 0; k < nnz; ++k) --sp.ir[k];
  return true;
}

bool read_list(int *addr, vmi_array *t, int depth) {
  if (depth >= max_list_depth) return read_fail("lists nested more than %d deep cannot be converted\n", max_list_depth);
  int count = 0;
  if (!api_ok(getListItemNumber(pvApiCtx, addr, &count))) return false;
  if (count < 0) return read_fail("invalid list of %d items\n", count);
  uint32_t dim = uint32_t(count);
  if (!adopt(t, vmi_array_create(1, &dim, VMI_CELL, 0))) return false;
  vmi_array **items = t->storage.vmi_storage_u.data_cell.data_cell_val;
  for (int i = 0; i < count; ++i) {
    int *item_addr = nullptr;
    if (!api_ok(getListItemAddress(pvApiCtx, addr, i + 1, &item_addr))) return false;
    // The cell owns the item from here on, so a failure inside releases it too.
    items[i] = static_cast<vmi_array *>(vmi_calloc(1, sizeof(vmi_array)));
    if (!items[i]) return read_fail("%s", no_memory);
    if (!read_value(item_addr, items[i], depth + 1)) return false;
  }
  return true;
}

// The first text of an mlist's type field, cut to fit `out`.
bool mlist_type(int *addr, char (&out)[16]) {
  int rows = 0, cols = 0;
  if (!api_ok(getMatrixOfStringInList(pvApiCtx, addr, 1, &rows, &cols, nullptr, nullptr))) return false;
  if (rows < 1 || cols < 1) return false;
  size_t n = size_t(rows) * size_t(cols);
  heap_array<int> lens(n);
  heap_array<char *> strs(n);
  if (!lens || !strs) return read_fail("%s", no_memory);
  if (!api_ok(getMatrixOfStringInList(pvApiCtx, addr, 1, &rows, &cols, lens.get(), nullptr))) return false;
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    if (lens[i] < 0) return false;
    total += size_t(lens[i]) + 1;
  }
  heap_array<char> text(total);
  if (!text) return read_fail("%s", no_memory);
  for (size_t i = 0, at = 0; i < n; at += size_t(lens[i]) + 1, ++i) strs[i] = text.get() + at;
  if (!api_ok(getMatrixOfStringInList(pvApiCtx, addr, 1, &rows, &cols, lens.get(), strs.get()))) return false;
  snprintf(out, sizeof out, "%.*s", lens[0], strs[0]);
  return true;
}

bool read_objid(int *addr, vmi_array *t) {
  int r2 = 0, c2 = 0, r3 = 0, c3 = 0;
  double *ids = nullptr, *cids = nullptr;
  if (!api_ok(getMatrixOfDoubleInList(pvApiCtx, addr, 2, &r2, &c2, &ids)) ||
      !api_ok(getMatrixOfDoubleInList(pvApiCtx, addr, 3, &r3, &c3, &cids)))
    return false;
  long long nids = (long long)r2 * c2, ncids = (long long)r3 * c3;
  if (r2 < 0 || c2 < 0 || r3 < 0 || c3 < 0 || nids != ncids)
    return read_fail("object handle with %lld ids and %lld class ids\n", nids, ncids);
  uint32_t dim = uint32_t(ncids);
  if (!adopt(t, vmi_array_create(1, &dim, VMI_OBJID, 0))) return false;
  vmi_object_id *h = t->storage.vmi_storage_u.data_objid.data;
  for (uint32_t j = 0; j < dim; ++j) {
    if (!to_uint32(ids[j], h[j].id))
      return read_fail("object handle: id %g is not an unsigned 32-bit integer\n", ids[j]);
    if (!to_uint32(cids[j], h[j].cid))
      return read_fail("object handle: class id %g is not an unsigned 32-bit integer\n", cids[j]);
  }
  return true;
}

bool read_hypermatrix(int *addr, vmi_array *t) {
  int *dims_addr = nullptr, *entries_addr = nullptr;
  int dims_type = 0, entries_type = 0;
  if (!api_ok(getListItemAddress(pvApiCtx, addr, 2, &dims_addr)) ||
      !api_ok(getVarType(pvApiCtx, dims_addr, &dims_type)))
    return false;
  int rows = 0, cols = 0;
  double *ddims = nullptr;
  int *idims = nullptr;
  if (dims_type == VD_DOUBLE) {
    if (!api_ok(getMatrixOfDoubleInList(pvApiCtx, addr, 2, &rows, &cols, &ddims))) return false;
  } else if (dims_type == VD_INTEGER) {
    if (!api_ok(getMatrixOfInteger32InList(pvApiCtx, addr, 2, &rows, &cols, &idims))) return false;
  } else {
    return read_fail("wrong type for hypermatrix dimensions type: %d\n", dims_type);
  }
  if (rows < 0 || cols < 0) return read_fail("invalid matrix size %d x %d\n", rows, cols);
  size_t ndim = size_t(rows) * size_t(cols);
  if (ndim > UINT32_MAX) return read_fail("hypermatrix of %zu dimensions\n", ndim);
  heap_array<uint32_t> dims(ndim);
  if (!dims) return read_fail("%s", no_memory);
  for (size_t i = 0; i < ndim; ++i) {
    if (ddims && !to_uint32(ddims[i], dims[i]))
      return read_fail("hypermatrix: dimension %g is not an unsigned 32-bit integer\n", ddims[i]);
    if (idims && idims[i] < 0) return read_fail("hypermatrix: dimension %d is negative\n", idims[i]);
    if (idims) dims[i] = uint32_t(idims[i]);
  }

  if (!api_ok(getListItemAddress(pvApiCtx, addr, 3, &entries_addr)) ||
      !api_ok(getVarType(pvApiCtx, entries_addr, &entries_type)))
    return false;
  if (entries_type != VD_DOUBLE && entries_type != VD_INTEGER)
    return read_fail("Can deal only with double, int32 or uint32\n");
  dense_view v;
  if (!read_dense(entries_addr, entries_type, v)) return false;
  // An overflowing product is UINT64_MAX and never matches.
  uint64_t expected = vmi_dims_product(uint32_t(ndim), dims.get());
  if (expected != v.count())
    return read_fail("hypermatrix: its dimensions give %llu entries but it holds %zu\n",
                     (unsigned long long)expected, v.count());
  return make_dense(t, uint32_t(ndim), dims.get(), v);
}

bool read_mlist(int *addr, vmi_array *t) {
  char type[16];
  if (!mlist_type(addr, type)) return false;
  if (strcmp(type, "objid") == 0) return read_objid(addr, t);
  if (strcmp(type, "hm") == 0) return read_hypermatrix(addr, t);
  return false;
}

bool read_value(int *addr, vmi_array *t, int depth) {
  int type = 0;
  if (!api_ok(getVarType(pvApiCtx, addr, &type))) return false;
  switch (type) {
  case VD_DOUBLE:
  case VD_BOOLEAN:
  case VD_INTEGER: return read_matrix(addr, type, t);
  case VD_SPARSE: return read_sparse(addr, t);
  case VD_STRINGS: return read_string(addr, t);
  case VD_LIST: return read_list(addr, t, depth);
  case VD_MLIST: return read_mlist(addr, t);
  default: return read_fail("unhandled class type : %s\n", sci_ClassID2string(type));
  }
}

// --- Record to Vudavo ------------------------------------------------------------

// Where a value goes: a variable of its own at pos, or item `item` of the list
// `list` that is being built in the variable at pos.
struct slot {
  int pos;
  int *list;
  int item;
};

bool put_double(const slot &s, int m, int n, const double *re) {
  return api_ok(s.list ? createMatrixOfDoubleInList(pvApiCtx, s.pos, s.list, s.item, m, n, re)
                       : createMatrixOfDouble(pvApiCtx, s.pos, m, n, re));
}

bool put_complex(const slot &s, int m, int n, const double *re, const double *im) {
  return api_ok(s.list ? createComplexMatrixOfDoubleInList(pvApiCtx, s.pos, s.list, s.item, m, n, re, im)
                       : createComplexMatrixOfDouble(pvApiCtx, s.pos, m, n, re, im));
}

bool put_int32(const slot &s, int m, int n, const int *data) {
  return api_ok(s.list ? createMatrixOfInteger32InList(pvApiCtx, s.pos, s.list, s.item, m, n, data)
                       : createMatrixOfInteger32(pvApiCtx, s.pos, m, n, data));
}

bool put_uint32(const slot &s, int m, int n, const unsigned *data) {
  return api_ok(s.list ? createMatrixOfUnsignedInteger32InList(pvApiCtx, s.pos, s.list, s.item, m, n, data)
                       : createMatrixOfUnsignedInteger32(pvApiCtx, s.pos, m, n, data));
}

bool put_strings(const slot &s, int m, int n, const char *const *strs) {
  return api_ok(s.list ? createMatrixOfStringInList(pvApiCtx, s.pos, s.list, s.item, m, n, strs)
                       : createMatrixOfString(pvApiCtx, s.pos, m, n, strs));
}

bool put_sparse(const slot &s, int m, int n, int nnz, const int *counts, const int *cols, const double *re,
                const double *im) {
  vd_err e;
  if (im)
    e = s.list ? createComplexSparseMatrixInList(pvApiCtx, s.pos, s.list, s.item, m, n, nnz, counts, cols, re, im)
               : createComplexSparseMatrix(pvApiCtx, s.pos, m, n, nnz, counts, cols, re, im);
  else
    e = s.list ? createSparseMatrixInList(pvApiCtx, s.pos, s.list, s.item, m, n, nnz, counts, cols, re)
               : createSparseMatrix(pvApiCtx, s.pos, m, n, nnz, counts, cols, re);
  return api_ok(e);
}

// A list (or mlist) of nitems empty items; *addr receives it for the items.
bool put_list(const slot &s, bool mlist, int nitems, int **addr) {
  vd_err e;
  if (mlist)
    e = s.list ? createMListInList(pvApiCtx, s.pos, s.list, s.item, nitems, addr)
               : createMList(pvApiCtx, s.pos, nitems, addr);
  else
    e = s.list ? createListInList(pvApiCtx, s.pos, s.list, s.item, nitems, addr)
               : createList(pvApiCtx, s.pos, nitems, addr);
  return api_ok(e);
}

// An mlist typed by the three texts of `fields`; *addr receives it.
bool put_typed_mlist(const slot &s, const char *const (&fields)[3], int **addr) {
  return put_list(s, true, 3, addr) && put_strings(slot{s.pos, *addr, 1}, 1, 3, fields);
}

bool write_value(const vmi_array *t, const slot &s);

// The element count of t's shape once its payload is known to hold it: values
// per element is 2 for complex doubles, else 1.
bool checked_count(const vmi_array *t, uint64_t held, uint64_t per_element, uint64_t &count) {
  if (t->ndim > 0 && !t->dims) return write_fail("%s record without dimensions\n", vmi_array_type_name(t));
  count = vmi_dims_product(t->ndim, t->dims);
  if (count > uint64_t(INT_MAX) || count * per_element > held)
    return write_fail("%s record of %llu elements holds only %llu values\n", vmi_array_type_name(t),
                      (unsigned long long)count, (unsigned long long)held);
  return true;
}

bool fits_int(uint32_t d) { return d <= uint32_t(INT_MAX); }

bool write_numeric(const vmi_array *t, const slot &s) {
  const auto &u = t->storage.vmi_storage_u;
  bool cplx = t->storage.type == VMI_DOUBLE && u.data_double.is_complex;
  uint64_t n = 0;
  uint32_t held = t->storage.type == VMI_DOUBLE   ? u.data_double.len
                  : t->storage.type == VMI_UINT32 ? u.data_uint32.len
                                                  : u.data_int32.len;
  if (!checked_count(t, held, cplx ? 2 : 1, n)) return false;
  for (uint32_t i = 0; i < t->ndim; ++i)
    if (!fits_int(t->dims[i])) return write_fail("dimension %u too large for a Vudavo matrix\n", t->dims[i]);
  heap_array<double> re(cplx ? n : 0), im(cplx ? n : 0);
  if (!re || !im) return write_fail("%s", no_memory);
  if (cplx) split_parts(u.data_double.data, re.get(), im.get(), n);

  // Puts the values as an m by n matrix into slot v.
  auto put = [&](const slot &v, int rows, int cols) {
    switch (t->storage.type) {
    case VMI_INT32: return put_int32(v, rows, cols, u.data_int32.data);
    case VMI_UINT32: return put_uint32(v, rows, cols, u.data_uint32.data);
    default: return cplx ? put_complex(v, rows, cols, re.get(), im.get()) : put_double(v, rows, cols, u.data_double.data);
    }
  };
  if (t->ndim <= 2) {
    uint32_t rows = t->ndim ? t->dims[0] : 1, cols = t->ndim == 2 ? t->dims[1] : 1;
    return put(s, int(rows), int(cols));
  }
  // Three or more dimensions: a hypermatrix.
  if (!fits_int(t->ndim)) return write_fail("record of %u dimensions\n", t->ndim);
  heap_array<int> dims(t->ndim);
  if (!dims) return write_fail("%s", no_memory);
  for (uint32_t i = 0; i < t->ndim; ++i) dims[i] = int(t->dims[i]);
  static const char *const fields[3] = {"hm", "dims", "entries"};
  int *hm = nullptr;
  if (!put_typed_mlist(s, fields, &hm) || !put_int32(slot{s.pos, hm, 2}, 1, int(t->ndim), dims.get()))
    return false;
  // Complex entries go as a row, real ones as a column.
  return cplx ? put(slot{s.pos, hm, 3}, 1, int(n)) : put(slot{s.pos, hm, 3}, int(n), 1);
}

bool write_string(const vmi_array *t, const slot &s) {
  const auto &c = t->storage.vmi_storage_u.data_char;
  heap_array<char> text(size_t(c.len) + 1);
  if (!text) return write_fail("%s", no_memory);
  if (c.len) memcpy(text.get(), c.data, c.len);
  text[c.len] = '\0';
  const char *p = text.get();
  return put_strings(s, 1, 1, &p);
}

bool write_cell(const vmi_array *t, const slot &s) {
  const auto &c = t->storage.vmi_storage_u.data_cell;
  uint64_t n = 0;
  if (!checked_count(t, c.data_cell_len, 1, n)) return false;
  for (uint64_t i = 0; i < n; ++i)
    if (!c.data_cell_val[i]) return write_fail("CELL record with a missing item %llu\n", (unsigned long long)i + 1);
  int *list = nullptr;
  if (!put_list(s, false, int(n), &list)) return false;
  for (uint64_t i = 0; i < n; ++i)
    if (!write_value(c.data_cell_val[i], slot{s.pos, list, int(i) + 1})) return false;
  return true;
}

bool write_objid(const vmi_array *t, const slot &s) {
  const auto &o = t->storage.vmi_storage_u.data_objid;
  uint64_t n = 0;
  if (!checked_count(t, o.len, 1, n)) return false;
  heap_array<double> ids(n), cids(n);
  if (!ids || !cids) return write_fail("%s", no_memory);
  for (uint64_t j = 0; j < n; ++j) {
    ids[j] = o.data[j].id;
    cids[j] = o.data[j].cid;
  }
  static const char *const fields[3] = {"objid", "id", "cid"};
  int *mlist = nullptr;
  return put_typed_mlist(s, fields, &mlist) && put_double(slot{s.pos, mlist, 2}, 1, int(n), ids.get()) &&
         put_double(slot{s.pos, mlist, 3}, 1, int(n), cids.get());
}

// The column layout must hold together before the transposition walks it.
bool check_sparse_record(const vmi_array *t) {
  const vmi_sparse &sp = t->storage.vmi_storage_u.sp;
  if (t->ndim != 2 || !t->dims) return write_fail("SPARSE record of %u dimensions\n", t->ndim);
  uint32_t m = t->dims[0], n = t->dims[1];
  if (!fits_int(m) || !fits_int(n) || sp.nnz > uint32_t(INT_MAX))
    return write_fail("SPARSE record of %u x %u with %u entries is too large\n", m, n, sp.nnz);
  if (!sp.jc || !sp.ir || !sp.pr || sp.jc_len < n + 1 || sp.jc[0] != 0 || sp.jc[n] != int32_t(sp.nnz) ||
      sp.pr_len < (sp.is_complex ? 2 * uint64_t(sp.nnz) : sp.nnz))
    return write_fail("SPARSE record of %u x %u with inconsistent column starts or values\n", m, n);
  for (uint32_t j = 0; j < n; ++j)
    if (sp.jc[j + 1] < sp.jc[j]) return write_fail("SPARSE record with decreasing column starts\n");
  for (uint32_t k = 0; k < sp.nnz; ++k)
    if (sp.ir[k] < 0 || uint32_t(sp.ir[k]) >= m)
      return write_fail("SPARSE record with row index %d outside 0..%u\n", sp.ir[k], m - 1);
  return true;
}

uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : UINT64_MAX;
}

// Vudavo's row layout needs a count per row however few the entries: a record of
// 2^31 - 1 rows and one entry costs gigabytes here and in the host. What the conversion
// will hold is checked before anything is allocated.
bool sparse_conversion_fits(uint64_t m, uint64_t n, uint64_t nnz, bool cplx) {
  const uint64_t ints = n + 2 * m + nnz  // column counts, work and row counts, columns
                        + m + nnz;         // the host's row counts and column positions
  const uint64_t doubles = (cplx ? 6 : 2) * nnz;
  const uint64_t need = ints * sizeof(int) + doubles * sizeof(double);
  if (need <= physical_memory()) return true;
  return write_fail("SPARSE record of %llu x %llu with %llu entries needs %llu MB to convert, more than this machine "
                    "has\n",
                    (unsigned long long)m, (unsigned long long)n, (unsigned long long)nnz,
                    (unsigned long long)(need >> 20));
}

// True when a real square record equals its transpose bit for bit, rows increasing in
// every column: then its columns are already Vudavo's rows. Each column's next entry
// not yet matched (cursor) must be the mirror of the entry being visited, the columns
// visited in order; work holds n cursors.
bool is_sorted_symmetric(const vmi_sparse &sp, int n, int *cursor) {
  for (int j = 0; j < n; ++j) cursor[j] = sp.jc[j];
  for (int j = 0; j < n; ++j)
    for (int k = sp.jc[j]; k < sp.jc[j + 1]; ++k) {
      const int i = sp.ir[k], c = cursor[i]++;
      if (c >= sp.jc[i + 1] || sp.ir[c] != j || std::memcmp(&sp.pr[c], &sp.pr[k], sizeof(double)) != 0)
        return false;
    }
  return true;
}

// The record's rows made 1-based in place for the calls that read them, and put back as
// they were whatever happens: a copy of them would cost as much memory as the rows.
struct one_based_rows {
  int32_t *rows;
  int nnz;
  one_based_rows(int32_t *r, int n) : rows(r), nnz(n) {
    for (int k = 0; k < nnz; ++k) ++rows[k];
  }
  ~one_based_rows() {
    for (int k = 0; k < nnz; ++k) --rows[k];
  }
  one_based_rows(const one_based_rows &) = delete;
  one_based_rows &operator=(const one_based_rows &) = delete;
};

bool write_sparse(const vmi_array *t, const slot &s) {
  if (!check_sparse_record(t)) return false;
  const vmi_sparse &sp = t->storage.vmi_storage_u.sp;
  if (!sparse_conversion_fits(t->dims[0], t->dims[1], sp.nnz, sp.is_complex)) return false;
  int m = int(t->dims[0]), n = int(t->dims[1]), nnz = int(sp.nnz), it = sp.is_complex ? 1 : 0;
  if (!it && m == n) {
    // Most matrices of the toolbox are symmetric: they go as they are, with no transposed
    // copy.
    heap_array<int> counts{size_t(n)};
    if (!counts) return write_fail("%s", no_memory);
    if (is_sorted_symmetric(sp, n, counts.get())) {
      for (int j = 0; j < n; ++j) counts[j] = sp.jc[j + 1] - sp.jc[j];
      const one_based_rows rows(sp.ir, nnz);
      return put_sparse(s, m, n, nnz, counts.get(), rows.rows, sp.pr, nullptr);
    }
  }
  size_t cn = it ? size_t(nnz) : 0;
  heap_array<int> col_counts{size_t(n)}, work{size_t(m)}, row_counts{size_t(m)}, cols{size_t(nnz)};
  heap_array<double> re{cn}, im{cn}, out_re{size_t(nnz)}, out_im{cn};
  if (!col_counts || !work || !row_counts || !cols || !re || !im || !out_re || !out_im)
    return write_fail("%s", no_memory);
  for (int j = 0; j < n; ++j) col_counts[j] = sp.jc[j + 1] - sp.jc[j];
  if (it) split_parts(sp.pr, re.get(), im.get(), cn);
  int failed;
  {
    // Our columns are the rows of the transpose: transposing gives Vudavo's rows.
    const one_based_rows rows(sp.ir, nnz);
    failed = spt_(&n, &m, &nnz, &it, work.get(), it ? re.get() : sp.pr, it ? im.get() : nullptr, col_counts.get(),
                  rows.rows, out_re.get(), it ? out_im.get() : nullptr, row_counts.get(), cols.get());
  }
  if (failed) return write_fail("SPARSE record that cannot be transposed\n");
  return put_sparse(s, m, n, nnz, row_counts.get(), cols.get(), out_re.get(), it ? out_im.get() : nullptr);
}

bool write_value(const vmi_array *t, const slot &s) {
  switch (t->storage.type) {
  case VMI_INT32:
  case VMI_UINT32:
  case VMI_DOUBLE: return write_numeric(t, s);
  case VMI_CHAR: return write_string(t, s);
  case VMI_CELL: return write_cell(t, s);
  case VMI_OBJID: return write_objid(t, s);
  case VMI_SPARSE: return write_sparse(t, s);
  default: assert(0); return false;
  }
}

} // namespace

int sci_array_to_vmi_array(int *addr, vmi_array *t) {
  assert(t);
  memset(t, 0, sizeof *t);
  if (read_value(addr, t, 0)) return 0;
  // A part-built record is released here, so no caller can leak it.
  vmi_array_destroy(t);
  memset(t, 0, sizeof *t);
  return 1;
}

vmi_array_list *build_vmi_array_list(int n, int **addresses) {
  if (n < 0) return nullptr;
  auto *l = static_cast<vmi_array_list *>(vmi_calloc(1, sizeof(vmi_array_list)));
  vmi_array *items = static_cast<vmi_array *>(vmi_calloc(size_t(n), sizeof(vmi_array)));
  if (!l || !items) {
    vmi_free(l);
    vmi_free(items);
    read_fail("%s", no_memory);
    return nullptr;
  }
  // Zero-filled records destroy as empty ones: the list can be released at any point.
  l->count = uint32_t(n);
  l->items = items;
  for (int i = 1; i <= n; ++i) {
    if (sci_array_to_vmi_array(addresses[i], &items[i - 1])) {
      vmi_array_list_destroy(l);
      return nullptr;
    }
  }
  return l;
}

void vmi_array_list_destroy(vmi_array_list *l) {
  if (!l) return;
  for (uint32_t i = 0; i < l->count; ++i) vmi_array_destroy(&l->items[i]);
  vmi_free(l->items);
  vmi_free(l);
}

int vmi_array_to_sci_array(const vmi_array *t, int k) {
  assert(t);
  return write_value(t, slot{k, nullptr, 0}) ? 0 : 1;
}

const char *sci_ClassID2string(int type) {
  switch (type) {
  case 1: return "MATRIX";
  case 2: return "POLY";
  case 4: return "BOOLEAN";
  case 6: return "BOOLEAN_SPARSE";
  case 7: return "MATLAB_SPARSE";
  case 8: return "INTS";
  case 9: return "HANDLES";
  case 10: return "STRINGS";
  case 11: return "U_FUNCTION";
  case 13: return "C_FUNCTION";
  case 14: return "LIB";
  case 15: return "LIST";
  case 16: return "TLIST";
  case 17: return "MLIST";
  case 128: return "LUFACT_POINTER";
  case 129: return "IMPLICIT_POLY";
  case 130: return "INTRINSIC_FUNCTION";
  default: return "unknown class: did you use the correct vudavo version ?";
  }
}
