// The C interface that a toolbox calls: variable readers and writers, argument
// counts, errors and printing, heap and sparse transposition. Every address, type,
// position and size is checked; misuse is an API error, never a read of garbage.
#include "vd_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <unordered_set>

using vdh::value;
using vdh::detail::node;

// Implements the C calls with which a gateway reads its arguments, creates its results, reports
// errors and gets work memory. Readers turn a handle into a host node through enter or enter_item,
// check its type, then give out pointers into storage that the node owns. Writers check sizes and
// data, build a value and pass it to place, which puts it on the stack or into a slot of a list
// made earlier. A failed call returns a vd_err whose text has also been recorded with the host.
// The com_ block supplies Rhs, which keeps writers off the input positions.
struct vd_com_block com_;
struct vd_intersci_block intersci_;
void *pvApiCtx = nullptr;

namespace {

// Readers never hand out a null pointer, even for empty data: callers may pass
// it straight to memcpy.
double empty_doubles[1];
int empty_ints[1];
unsigned empty_uints[1];

template <class T> T *data_or_dummy(std::vector<T> &v, T *dummy) {
  return v.empty() ? dummy : v.data();
}

// Only the first byte of msg is set, which makes it an empty C string; the rest of the array stays
// uninitialised.
vd_err ok() {
  vd_err e;
  e.iErr = 0;
  e.msg[0] = '\0';
  return e;
}

// Building an error also records it with the host, so call this only for a failure that is really
// returned. Text that does not fit msg is cut, and the recorded text is the cut one.
vd_err fail(const char *fn, int code, const std::string &why) {
  vd_err e;
  e.iErr = code;
  std::snprintf(e.msg, sizeof e.msg, "%s: %s", fn, why.c_str());
  vdh::detail::record_api_error(e.msg);
  return e;
}

// The common prologue of every API function: an injected failure fires first.
bool injected(const char *fn, vd_err &e) {
  // e is written only when a failure fires. The question is asked by fn, so helpers must be handed
  // the public function's name; their own __func__ would change both the lookup and the error
  // text.
  if (!vdh::detail::injected_failure(fn)) return false;
  e = fail(fn, VD_ERR_INJECTED, "failure injected by the test");
  return true;
}

// A null result means e holds the error; on success e is left untouched, so callers may read it
// only after a null.
node *lookup(const char *fn, const int *addr, vd_err &e) {
  node *n = vdh::detail::node_of(addr);
  if (!n) e = fail(fn, VD_ERR_ADDRESS, "invalid address: not a live variable or list item");
  return n;
}

vd_err wrong_type(const char *fn, const node *n, const std::string &expected) {
  return fail(fn, VD_ERR_TYPE,
              "wrong type: " + vdh::detail::kind_name(n->v) + ", " + expected + " expected");
}

// Typed lists count as lists here, so the readers can walk them, whereas place refuses to fill a
// slot in one.
bool is_list(const node *n) {
  return n->v.type == VD_LIST || n->v.type == VD_TLIST || n->v.type == VD_MLIST;
}

// Item `item` of the list at `list`, for the InList readers.
node *lookup_item(const char *fn, const int *list, int item, vd_err &e) {
  node *l = lookup(fn, list, e);
  if (!l) return nullptr;
  if (!is_list(l)) {
    e = wrong_type(fn, l, "a list");
    return nullptr;
  }
  // Items are 1-based: a list of 3 slots accepts 1 to 3, and item 3 is kids[2]. An empty list
  // refuses every number, with a range shown as 1..0.
  if (item < 1 || item > static_cast<int>(l->kids.size())) {
    e = fail(fn, VD_ERR_ITEM, "item " + std::to_string(item) + " outside 1.." +
                                  std::to_string(l->kids.size()));
    return nullptr;
  }
  // A slot has no node until a writer fills it, so a list that is still being built can be read
  // only at its filled items.
  if (!l->kids[item - 1]) {
    e = fail(fn, VD_ERR_ITEM, "item " + std::to_string(item) + " is unfilled");
    return nullptr;
  }
  return l->kids[item - 1].get();
}

// The prologues of the readers: an injected failure fires first, then the
// address (or the list item) is checked.
node *enter(const char *fn, const int *addr, vd_err &e) {
  return injected(fn, e) ? nullptr : lookup(fn, addr, e);
}

node *enter_item(const char *fn, const int *list, int item, vd_err &e) {
  return injected(fn, e) ? nullptr : lookup_item(fn, list, item, e);
}

// Both outputs are optional; a null pointer just skips that one.
void set_size(const value &v, int *rows, int *cols) {
  if (rows) *rows = v.rows;
  if (cols) *cols = v.cols;
}

// The complexity must match exactly: the real reader refuses a complex matrix instead of dropping
// its imaginary part, so a gateway has to ask isVarComplex first. The pointers lead to the stored
// value itself, so writing through them changes the variable.
vd_err read_double(const char *fn, node *n, bool cplx, int *rows, int *cols, double **re,
                   double **im) {
  if (n->v.type != VD_DOUBLE || n->v.complex != cplx)
    return wrong_type(fn, n, cplx ? "a complex matrix of doubles" : "a real matrix of doubles");
  set_size(n->v, rows, cols);
  if (re) *re = data_or_dummy(n->v.re, empty_doubles);
  if (im) *im = data_or_dummy(n->v.im, empty_doubles);
  return ok();
}

// Makes a throwaway value of the wanted precision so that the expected type in an error is worded
// by the same kind_name as the actual type.
std::string int_kind(int precision) {
  value v;
  v.type = VD_INTEGER;
  v.precision = precision;
  return vdh::detail::kind_name(v);
}

vd_err read_int32(const char *fn, node *n, int *rows, int *cols, int **data) {
  if (n->v.type != VD_INTEGER || n->v.precision != VD_INT32)
    return wrong_type(fn, n, int_kind(VD_INT32));
  // Integers of the different precisions share the vector ints, so a copy with the element type
  // the caller expects is kept in the node. Writes through the returned pointer reach only this
  // copy, and the next read refills it.
  n->i32.assign(n->v.ints.begin(), n->v.ints.end());
  set_size(n->v, rows, cols);
  if (data) *data = data_or_dummy(n->i32, empty_ints);
  return ok();
}

vd_err read_strings(const char *fn, node *n, int *rows, int *cols, int *lens, char **strs) {
  if (n->v.type != VD_STRINGS) return wrong_type(fn, n, "a string matrix");
  set_size(n->v, rows, cols);
  // Without lens the caller is asking for the size alone, and strs is not looked at.
  if (!lens) return ok();
  const std::vector<std::string> &s = n->v.strs;
  if (!strs) {
    for (size_t i = 0; i < s.size(); ++i) lens[i] = static_cast<int>(s[i].size());
    return ok();
  }
  // The caller sized each buffer from the lengths of the previous step: refuse
  // rather than overflow when they do not match.
  for (size_t i = 0; i < s.size(); ++i) {
    // lens[i] is taken as the capacity of strs[i] without its terminator: for "abc" it must be at
    // least 3, with a buffer of 4 bytes. Checking the whole matrix before copying means a refusal
    // leaves the buffers untouched.
    if (!strs[i] || lens[i] < static_cast<int>(s[i].size()))
      return fail(fn, VD_ERR_SIZE, "buffer of string " + std::to_string(i + 1) +
                                       " missing or shorter than the string");
  }
  // The extra byte is the terminator that c_str guarantees.
  for (size_t i = 0; i < s.size(); ++i) std::memcpy(strs[i], s[i].c_str(), s[i].size() + 1);
  return ok();
}

vd_err read_sparse(const char *fn, node *n, bool cplx, int *rows, int *cols, int *nnz,
                   int **row_counts, int **col_pos, double **re, double **im) {
  if (n->v.type != VD_SPARSE || n->v.complex != cplx)
    return wrong_type(fn, n, cplx ? "a complex sparse matrix" : "a real sparse matrix");
  set_size(n->v, rows, cols);
  // The count comes from the stored columns, one per entry, so explicit zeros among the values are
  // counted too.
  if (nnz) *nnz = static_cast<int>(n->v.col_pos.size());
  if (row_counts) {
    // The interface's layout has one count per row: made only for a reader that asks.
    try {
      // A sparse matrix may have a huge number of rows and few entries, so this array can be far
      // larger than the matrix's own data. Running out of memory becomes an API error; the size
      // and nnz have already been stored by then.
      n->row_counts.assign(static_cast<size_t>(n->v.rows), 0);
    } catch (const std::bad_alloc &) {
      return fail(fn, VD_ERR_SIZE, "no memory for the row counts of a sparse matrix of " +
                                       std::to_string(n->v.rows) + " rows");
    }
    // Entries carry 1-based rows: entry_rows 1, 1, 3 in a matrix of 3 rows gives the counts 2, 0,
    // 1.
    for (int r : n->v.entry_rows) ++n->row_counts[static_cast<size_t>(r - 1)];
    *row_counts = data_or_dummy(n->row_counts, empty_ints);
  }
  if (col_pos) *col_pos = data_or_dummy(n->v.col_pos, empty_ints);
  if (re) *re = data_or_dummy(n->v.re, empty_doubles);
  if (im) *im = data_or_dummy(n->v.im, empty_doubles);
  return ok();
}

// --- writers ---

// Where a writer puts its value: a stack position, or an item of a list whose
// variable sits at that position.
struct target {
  int pos;
  // Null, which is what {pos} alone leaves here, means the stack position itself; {pos, list,
  // item} means that slot of the list.
  const int *list = nullptr;
  int item = 0;
};

vd_err check_position(const char *fn, int pos) {
  if (pos < 1 || pos > VD_MAX_VARS)
    return fail(fn, VD_ERR_POSITION, "position " + std::to_string(pos) + " outside 1.." +
                                         std::to_string(VD_MAX_VARS));
  // Inputs occupy 1..Rhs and must not be overwritten: with Rhs = 2, position 3 is the first that
  // can be created.
  if (pos <= com_.rhs)
    return fail(fn, VD_ERR_POSITION, "position " + std::to_string(pos) +
                                         " holds an input argument (Rhs = " +
                                         std::to_string(com_.rhs) + ")");
  return ok();
}

// Checks the size and the presence of the data of a rows by cols matrix. Only dense
// matrices are limited by their element count; a sparse one holds its entries alone.
vd_err check_size(const char *fn, int rows, int cols, bool has_data, bool dense) {
  if (rows < 0 || cols < 0)
    return fail(fn, VD_ERR_SIZE, "negative size " + std::to_string(rows) + " by " +
                                     std::to_string(cols));
  // A sparse matrix leaves here without a check of its data; write_sparse does that once it knows
  // the layout is sound.
  if (!dense) return ok();
  // Widened before multiplying, since the product of two ints can overflow: 65536 by 65536 is
  // 4294967296, above the int limit of 2147483647 tested next.
  long long count = static_cast<long long>(rows) * cols;
  if (count > std::numeric_limits<int>::max())
    return fail(fn, VD_ERR_SIZE, "size " + std::to_string(rows) + " by " +
                                     std::to_string(cols) + " too large");
  // Null data is accepted for an empty matrix, such as 0 by 5.
  if (count > 0 && !has_data) return fail(fn, VD_ERR_SIZE, "no data given");
  return ok();
}

// Last step of the writers: the value is moved into a node only after the position and, for a
// list, the slot have been checked. A refusal therefore leaves the stack and the list as they
// were, and addr_out is set only on success.
vd_err place(const char *fn, const target &t, value &&v, int **addr_out = nullptr) {
  vd_err e = check_position(fn, t.pos);
  if (e.iErr) return e;
  node *placed;
  if (!t.list) {
    placed = vdh::detail::place(t.pos, vdh::detail::make_node(std::move(v)));
  } else {
    node *l = lookup(fn, t.list, e);
    if (!l) return e;
    if (l->v.type != VD_LIST && l->v.type != VD_MLIST) return wrong_type(fn, l, "a list or mlist");
    // Ties the handle to the position the caller names, so a writer cannot fill a list belonging
    // to another variable. The comparison is with the root, so for a nested list pos is the
    // position of the outermost variable.
    if (l->root_pos != t.pos)
      return fail(fn, VD_ERR_POSITION, "the list is not part of variable " + std::to_string(t.pos));
    if (t.item < 1 || t.item > static_cast<int>(l->kids.size()))
      return fail(fn, VD_ERR_ITEM, "item " + std::to_string(t.item) + " outside 1.." +
                                       std::to_string(l->kids.size()));
    placed = vdh::detail::place_item(l, t.item, vdh::detail::make_node(std::move(v)));
  }
  if (addr_out) *addr_out = &placed->handle;
  return ok();
}

// The prologue shared by the matrix writers: an injected failure, then the size
// and the presence of the data. Fills in the value's type and size.
bool begin_matrix(const char *fn, int type, int rows, int cols, bool has_data, value &v,
                  vd_err &e) {
  // False means e holds the error and the writer must return it; v is filled in only after the
  // checks pass.
  if (injected(fn, e)) return false;
  e = check_size(fn, rows, cols, has_data, type != VD_SPARSE);
  if (e.iErr) return false;
  v.type = type;
  v.rows = rows;
  v.cols = cols;
  return true;
}

vd_err write_double(const char *fn, const target &t, int rows, int cols, const double *re,
                    const double *im, bool cplx) {
  value v;
  vd_err e;
  // A complex matrix needs both parts: a missing imaginary array counts as missing data.
  if (!begin_matrix(fn, VD_DOUBLE, rows, cols, re && (!cplx || im), v, e)) return e;
  // Cannot overflow, because check_size has already bounded the product by the largest int.
  size_t count = static_cast<size_t>(rows) * cols;
  v.complex = cplx;
  if (count) v.re.assign(re, re + count);
  if (count && cplx) v.im.assign(im, im + count);
  if (cplx) v.im.resize(count);
  return place(fn, t, std::move(v));
}

vd_err write_boolean(const char *fn, const target &t, int rows, int cols, const int *data) {
  value v;
  vd_err e;
  if (!begin_matrix(fn, VD_BOOLEAN, rows, cols, data, v, e)) return e;
  size_t count = static_cast<size_t>(rows) * cols;
  v.bools.resize(count);
  // Any nonzero input is stored as 1, so 5 reads back as 1.
  for (size_t i = 0; i < count; ++i) v.bools[i] = data[i] != 0;
  return place(fn, t, std::move(v));
}

// Nothing ties T to precision at compile time: callers must pair int with VD_INT32 and unsigned
// int with VD_UINT32, as the ones below do.
template <class T>
vd_err write_integer(const char *fn, const target &t, int precision, int rows, int cols,
                     const T *data) {
  value v;
  vd_err e;
  if (!begin_matrix(fn, VD_INTEGER, rows, cols, data, v, e)) return e;
  size_t count = static_cast<size_t>(rows) * cols;
  v.precision = precision;
  if (count) v.ints.assign(data, data + count);
  return place(fn, t, std::move(v));
}

vd_err write_strings(const char *fn, const target &t, int rows, int cols,
                     const char *const *strs) {
  value v;
  vd_err e;
  if (!begin_matrix(fn, VD_STRINGS, rows, cols, strs, v, e)) return e;
  size_t count = static_cast<size_t>(rows) * cols;
  for (size_t i = 0; i < count; ++i) {
    // A null string fails the whole call, and since v has not been placed yet, no half-filled
    // matrix is left behind. The number in the message is 1-based, in column-major order.
    if (!strs[i]) return fail(fn, VD_ERR_SIZE, "string " + std::to_string(i + 1) + " is null");
    v.strs.emplace_back(strs[i]);
  }
  return place(fn, t, std::move(v));
}

vd_err write_sparse(const char *fn, const target &t, int rows, int cols, int nnz,
                    const int *row_counts, const int *col_pos, const double *re,
                    const double *im, bool cplx) {
  value v;
  vd_err e;
  // Presence is passed as true because a sparse matrix without entries needs no values; the real
  // test follows, once nnz is known to fit the layout.
  if (!begin_matrix(fn, VD_SPARSE, rows, cols, true, v, e)) return e;
  // Must come before the copying below, which indexes row_counts by row and col_pos by entry and
  // relies on the counts adding up to nnz. An empty text means no fault was found.
  std::string fault = vdh::detail::sparse_layout_fault(rows, cols, nnz, row_counts, col_pos);
  if (!fault.empty()) return fail(fn, VD_ERR_SPARSE, fault);
  if (nnz > 0 && (!re || (cplx && !im))) return fail(fn, VD_ERR_SIZE, "no values given");
  v.complex = cplx;
  // Each array is written once, straight into room advised for huge pages.
  const size_t n = static_cast<size_t>(nnz);
  vdh::detail::reserve_fresh(v.entry_rows, n);
  // Expands the counts into one 1-based row per entry, the reverse of what read_sparse does:
  // counts 2, 0, 1 become rows 1, 1, 3. The inner e is a plain counter that hides the error e.
  for (int i = 0; i < rows; ++i)
    for (int e = 0; e < row_counts[i]; ++e) v.entry_rows.push_back(i + 1);
  vdh::detail::reserve_fresh(v.col_pos, n);
  v.col_pos.assign(col_pos, col_pos + nnz);
  vdh::detail::reserve_fresh(v.re, n);
  v.re.assign(re, re + nnz);
  if (cplx) {
    vdh::detail::reserve_fresh(v.im, n);
    v.im.assign(im, im + nnz);
  }
  return place(fn, t, std::move(v));
}

// Only the slots are made here. The handle returned through addr is what the InList writers need
// to fill them.
vd_err write_list(const char *fn, const target &t, int type, int nitems, int **addr) {
  vd_err e;
  if (injected(fn, e)) return e;
  if (nitems < 0) return fail(fn, VD_ERR_SIZE, "negative item count " + std::to_string(nitems));
  value v;
  v.type = type;
  v.rows = v.cols = 0;
  v.items.resize(nitems);
  for (value &item : v.items) item.type = 0;  // unfilled until a writer fills it
  return place(fn, t, std::move(v), addr);
}

std::string vformat(const char *fmt, va_list ap) {
  // The first vsnprintf uses up the list it is given, so measuring is done on a copy and ap stays
  // usable for the real formatting.
  va_list copy;
  va_copy(copy, ap);
  // With no buffer this only returns the length. For "%d" and 42, n is 2, the string gets 3 bytes
  // to hold the terminator, and is then cut back to 2.
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // A negative length is a formatting failure; the bare format is returned so that some text still
  // reaches the host.
  if (n < 0) return fmt;
  std::string s(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&s[0], s.size(), fmt, ap);
  s.resize(static_cast<size_t>(n));
  return s;
}

// Both bounds are inclusive. A wrong count is recorded as an error here, so the gateway only has
// to stop when it gets 0.
int check_count(const char *fname, const char *what, int have, int imin, int imax) {
  if (have >= imin && have <= imax) return 1;
  char buf[512];
  if (imin == imax)
    std::snprintf(buf, sizeof buf, "%s: Wrong number of %s arguments: %d expected.\n", fname,
                  what, imin);
  else
    std::snprintf(buf, sizeof buf, "%s: Wrong number of %s arguments: %d to %d expected.\n",
                  fname, what, imin, imax);
  vdh::detail::record_error(77, buf);
  return 0;
}

// The blocks handed out by MyHeapAlloc and not yet freed; it serves both the leak count and the
// check in MyHeapFree.
struct heap_registry {
  std::unordered_set<void *> blocks;
};

heap_registry &heap() {
  static heap_registry *h = new heap_registry;  // outlives every static destructor
  return *h;
}

} // namespace

namespace vdh {
long heap_live_blocks() {
  // The API context record that a toolbox allocates on its first call lives as
  // long as the toolbox: it is not a leak of any one call.
  long n = static_cast<long>(heap().blocks.size());
  // Subtracted only when the context is itself a registered block, so a context that is null or
  // lives elsewhere does not hide a real leak.
  if (pvApiCtx && heap().blocks.count(pvApiCtx)) --n;
  return n;
}
} // namespace vdh

extern "C" {

// The result of f is passed back unchanged. fname must be a null-terminated string; the length
// given to f leaves out the terminator.
int sci_gateway(char *fname, vd_gateway_fn f) {
  return f(fname, static_cast<unsigned long>(std::strlen(fname)));
}

int checkrhs_(const char *fname, int imin, int imax) {
  return check_count(fname, "input", com_.rhs, imin, imax);
}

int checklhs_(const char *fname, int imin, int imax) {
  return check_count(fname, "output", com_.lhs, imin, imax);
}

// Returns the code it was given, after recording the formatted text; it does not leave the
// gateway, which must return by itself.
int Scierror(int code, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  vdh::detail::record_error(code, text);
  return code;
}

void sciprint(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  vdh::detail::record_print(text);
}

// Does nothing for a null pointer or a success, so it can be called without testing first. The
// result is 0 in every case.
int printError(vd_err *err, int last_only) {
  (void)last_only;
  if (err && err->iErr) vdh::detail::record_print(std::string(err->msg) + "\n");
  return 0;
}

void *MyHeapAlloc(size_t size) {
  // An injected failure looks to the caller like exhausted memory, and nothing is registered for
  // it.
  if (vdh::detail::injected_failure("MyHeapAlloc")) return nullptr;
  void *p = vdh::detail::allocate_work_block(size);
  if (p) heap().blocks.insert(p);
  return p;
}

void MyHeapFree(void *p) {
  if (!p) return;
  // erase returns how many addresses it removed, so this one call both checks ownership and
  // unregisters the block; a second free of the same pointer finds nothing.
  if (!heap().blocks.erase(p)) {
    // Freeing what this heap never gave (or gave and took back) is a bug in the caller.
    std::fprintf(stderr, "MyHeapFree: %p was not allocated by MyHeapAlloc or is already freed\n", p);
    std::abort();
  }
  // Requires that allocate_work_block gives memory that free can release.
  std::free(p);
}

// Returns 1 for an inconsistent layout, before any output is written, and 0 on success. Example: A
// is 2 by 3 with mnel 2, 1, icol 1, 3, 1 and values 5, 6, 7. The result is atmnel 2, 0, 1, aticol
// 1, 2, 1 and atr 5, 7, 6.
int spt_(int *m, int *n, int *nel, int *it, int *work, double *ar, double *ai, int *mnel,
         int *icol, double *atr, double *ati, int *atmnel, int *aticol) {
  const int rows = *m, cols = *n, nnz = *nel;
  const bool cplx = *it != 0;
  if (rows < 0 || cols < 0 || nnz < 0) return 1;
  // Validate before writing anything: a bad layout must not write out of bounds.
  long long total = 0;
  for (int i = 0; i < rows; ++i) {
    if (mnel[i] < 0) return 1;
    // Summed in a long long so that large counts cannot overflow an int and happen to match nnz.
    total += mnel[i];
  }
  if (total != nnz) return 1;
  for (int k = 0; k < nnz; ++k)
    if (icol[k] < 1 || icol[k] > cols) return 1;

  // Counting sort by column: rows are visited in order, so each column's entries
  // come out in increasing row order.
  for (int j = 0; j < cols; ++j) atmnel[j] = 0;
  for (int k = 0; k < nnz; ++k) ++atmnel[icol[k] - 1];
  int start = 0;
  for (int j = 0; j < cols; ++j) {
    // work[j] is the next free output slot of column j, at first the number of entries in the
    // columns before it. In the example above the starts are 0, 2, 2.
    work[j] = start;
    start += atmnel[j];
  }
  int k = 0;
  for (int i = 0; i < rows; ++i) {
    // k is not reset between rows, because the entries of A lie row after row in one array.
    for (int e = 0; e < mnel[i]; ++e, ++k) {
      // Takes the column's slot and moves it on, so the next entry of that column lands right
      // behind this one.
      int dst = work[icol[k] - 1]++;
      aticol[dst] = i + 1;
      atr[dst] = ar[k];
      // The imaginary arrays are touched only for a complex matrix, so a real one may leave them
      // null.
      if (cplx) ati[dst] = ai[k];
    }
  }
  return 0;
}

// --- reading ---

vd_err getVarAddressFromPosition(void *, int pos, int **addr) {
  vd_err e;
  if (injected(__func__, e)) return e;
  node *n = vdh::detail::var_at(pos);
  if (!n)
    return fail(__func__, VD_ERR_POSITION, "no variable at position " + std::to_string(pos));
  // The opaque address is that of the node's handle field, which node_of maps back to the node in
  // later calls.
  if (addr) *addr = &n->handle;
  return ok();
}

vd_err getVarType(void *, int *addr, int *type) {
  vd_err e;
  node *n = enter(__func__, addr, e);
  if (!n) return e;
  if (type) *type = n->v.type;
  return ok();
}

// Returns a plain flag, not a vd_err: a dead address or a type without an imaginary part gives 0,
// no error is recorded, and injected failures do not apply.
int isVarComplex(void *, int *addr) {
  node *n = vdh::detail::node_of(addr);
  return n && (n->v.type == VD_DOUBLE || n->v.type == VD_SPARSE) && n->v.complex;
}

// __func__ is taken here and passed down, so errors from the shared reader carry this function's
// name; the other wrappers do the same.
vd_err getMatrixOfDouble(void *, int *addr, int *rows, int *cols, double **re) {
  vd_err e;
  node *n = enter(__func__, addr, e);
  return n ? read_double(__func__, n, false, rows, cols, re, nullptr) : e;
}

vd_err getComplexMatrixOfDouble(void *, int *addr, int *rows, int *cols, double **re,
                                double **im) {
  vd_err e;
  node *n = enter(__func__, addr, e);
  return n ? read_double(__func__, n, true, rows, cols, re, im) : e;
}

vd_err getMatrixOfBoolean(void *, int *addr, int *rows, int *cols, int **data) {
  vd_err e;
  node *n = enter(__func__, addr, e);
  if (!n) return e;
  if (n->v.type != VD_BOOLEAN) return wrong_type(__func__, n, "a boolean matrix");
  set_size(n->v, rows, cols);
  // Booleans are already stored as ints, so this points at the variable's own data, unlike the
  // integer readers, which point at a copy.
  if (data) *data = data_or_dummy(n->v.bools, empty_ints);
  return ok();
}

// Lets a gateway choose between the signed and unsigned 32-bit readers, which refuse any other
// precision.
vd_err getMatrixOfIntegerPrecision(void *, int *addr, int *precision) {
  vd_err e;
  node *n = enter(__func__, addr, e);
  if (!n) return e;
  if (n->v.type != VD_INTEGER) return wrong_type(__func__, n, "an integer matrix");
  if (precision) *precision = n->v.precision;
  return ok();
}

vd_err getMatrixOfInteger32(void *, int *addr, int *rows, int *cols, int **data) {
  vd_err e;
  node *n = enter(__func__, addr, e);
  return n ? read_int32(__func__, n, rows, cols, data) : e;
}

vd_err getMatrixOfUnsignedInteger32(void *, int *addr, int *rows, int *cols,
                                    unsigned int **data) {
  vd_err e;
  node *n = enter(__func__, addr, e);
  if (!n) return e;
  if (n->v.type != VD_INTEGER || n->v.precision != VD_UINT32)
    return wrong_type(__func__, n, int_kind(VD_UINT32));
  // Same scheme as read_int32, with a separate buffer in the node because the element type
  // differs.
  n->u32.assign(n->v.ints.begin(), n->v.ints.end());
  set_size(n->v, rows, cols);
  if (data) *data = data_or_dummy(n->u32, empty_uints);
  return ok();
}

vd_err getMatrixOfString(void *, int *addr, int *rows, int *cols, int *lens, char **strs) {
  vd_err e;
  node *n = enter(__func__, addr, e);
  return n ? read_strings(__func__, n, rows, cols, lens, strs) : e;
}

vd_err getSparseMatrix(void *, int *addr, int *rows, int *cols, int *nnz, int **row_counts,
                       int **col_pos, double **re) {
  vd_err e;
  node *n = enter(__func__, addr, e);
  return n ? read_sparse(__func__, n, false, rows, cols, nnz, row_counts, col_pos, re, nullptr)
           : e;
}

vd_err getComplexSparseMatrix(void *, int *addr, int *rows, int *cols, int *nnz,
                              int **row_counts, int **col_pos, double **re, double **im) {
  vd_err e;
  node *n = enter(__func__, addr, e);
  return n ? read_sparse(__func__, n, true, rows, cols, nnz, row_counts, col_pos, re, im) : e;
}

vd_err getListItemNumber(void *, int *addr, int *count) {
  vd_err e;
  node *n = enter(__func__, addr, e);
  if (!n) return e;
  if (!is_list(n)) return wrong_type(__func__, n, "a list");
  // Counts slots, filled or not, so a number within this count can still be refused by the item
  // readers as unfilled.
  if (count) *count = static_cast<int>(n->kids.size());
  return ok();
}

vd_err getListItemAddress(void *, int *addr, int item, int **item_addr) {
  vd_err e;
  node *n = enter_item(__func__, addr, item, e);
  if (!n) return e;
  // An item's handle works like a variable's address, so the other readers accept it, and nested
  // lists are walked by repeating this call.
  if (item_addr) *item_addr = &n->handle;
  return ok();
}

// The InList readers join getListItemAddress and the plain reader in one call, with the same
// checks but errors under their own name.
vd_err getMatrixOfStringInList(void *, int *list, int item, int *rows, int *cols, int *lens,
                               char **strs) {
  vd_err e;
  node *n = enter_item(__func__, list, item, e);
  return n ? read_strings(__func__, n, rows, cols, lens, strs) : e;
}

vd_err getMatrixOfDoubleInList(void *, int *list, int item, int *rows, int *cols, double **re) {
  vd_err e;
  node *n = enter_item(__func__, list, item, e);
  return n ? read_double(__func__, n, false, rows, cols, re, nullptr) : e;
}

vd_err getComplexMatrixOfDoubleInList(void *, int *list, int item, int *rows, int *cols,
                                      double **re, double **im) {
  vd_err e;
  node *n = enter_item(__func__, list, item, e);
  return n ? read_double(__func__, n, true, rows, cols, re, im) : e;
}

vd_err getMatrixOfInteger32InList(void *, int *list, int item, int *rows, int *cols,
                                  int **data) {
  vd_err e;
  node *n = enter_item(__func__, list, item, e);
  return n ? read_int32(__func__, n, rows, cols, data) : e;
}

// --- writing ---

vd_err createMatrixOfDouble(void *, int pos, int rows, int cols, const double *re) {
  return write_double(__func__, {pos}, rows, cols, re, nullptr, false);
}

vd_err createComplexMatrixOfDouble(void *, int pos, int rows, int cols, const double *re,
                                   const double *im) {
  return write_double(__func__, {pos}, rows, cols, re, im, true);
}

vd_err createMatrixOfBoolean(void *, int pos, int rows, int cols, const int *data) {
  return write_boolean(__func__, {pos}, rows, cols, data);
}

vd_err createMatrixOfInteger32(void *, int pos, int rows, int cols, const int *data) {
  return write_integer(__func__, {pos}, VD_INT32, rows, cols, data);
}

vd_err createMatrixOfUnsignedInteger32(void *, int pos, int rows, int cols,
                                       const unsigned int *data) {
  return write_integer(__func__, {pos}, VD_UINT32, rows, cols, data);
}

vd_err createMatrixOfString(void *, int pos, int rows, int cols, const char *const *strs) {
  return write_strings(__func__, {pos}, rows, cols, strs);
}

vd_err createSparseMatrix(void *, int pos, int rows, int cols, int nnz, const int *row_counts,
                          const int *col_pos, const double *re) {
  return write_sparse(__func__, {pos}, rows, cols, nnz, row_counts, col_pos, re, nullptr, false);
}

vd_err createComplexSparseMatrix(void *, int pos, int rows, int cols, int nnz,
                                 const int *row_counts, const int *col_pos, const double *re,
                                 const double *im) {
  return write_sparse(__func__, {pos}, rows, cols, nnz, row_counts, col_pos, re, im, true);
}

// Keep the returned address: the InList writers take it together with the same pos.
vd_err createList(void *, int pos, int nitems, int **addr) {
  return write_list(__func__, {pos}, VD_LIST, nitems, addr);
}

vd_err createMList(void *, int pos, int nitems, int **addr) {
  return write_list(__func__, {pos}, VD_MLIST, nitems, addr);
}

vd_err createMatrixOfStringInList(void *, int pos, int *list, int item, int rows, int cols,
                                  const char *const *strs) {
  return write_strings(__func__, {pos, list, item}, rows, cols, strs);
}

vd_err createMatrixOfDoubleInList(void *, int pos, int *list, int item, int rows, int cols,
                                  const double *re) {
  return write_double(__func__, {pos, list, item}, rows, cols, re, nullptr, false);
}

vd_err createComplexMatrixOfDoubleInList(void *, int pos, int *list, int item, int rows,
                                         int cols, const double *re, const double *im) {
  return write_double(__func__, {pos, list, item}, rows, cols, re, im, true);
}

vd_err createMatrixOfInteger32InList(void *, int pos, int *list, int item, int rows, int cols,
                                     const int *data) {
  return write_integer(__func__, {pos, list, item}, VD_INT32, rows, cols, data);
}

vd_err createMatrixOfUnsignedInteger32InList(void *, int pos, int *list, int item, int rows,
                                             int cols, const unsigned int *data) {
  return write_integer(__func__, {pos, list, item}, VD_UINT32, rows, cols, data);
}

vd_err createMatrixOfBooleanInList(void *, int pos, int *list, int item, int rows, int cols,
                                   const int *data) {
  return write_boolean(__func__, {pos, list, item}, rows, cols, data);
}

// The layout is checked as for a matrix on the stack; only the destination differs.
vd_err createSparseMatrixInList(void *, int pos, int *list, int item, int rows, int cols,
                                int nnz, const int *row_counts, const int *col_pos,
                                const double *re) {
  return write_sparse(__func__, {pos, list, item}, rows, cols, nnz, row_counts, col_pos, re,
                      nullptr, false);
}

vd_err createComplexSparseMatrixInList(void *, int pos, int *list, int item, int rows, int cols,
                                       int nnz, const int *row_counts, const int *col_pos,
                                       const double *re, const double *im) {
  return write_sparse(__func__, {pos, list, item}, rows, cols, nnz, row_counts, col_pos, re, im,
                      true);
}

// The new list's handle comes back through addr for filling it in turn. Its items are then written
// with this same pos, since place compares the root variable's position.
vd_err createListInList(void *, int pos, int *list, int item, int nitems, int **addr) {
  return write_list(__func__, {pos, list, item}, VD_LIST, nitems, addr);
}

vd_err createMListInList(void *, int pos, int *list, int item, int nitems, int **addr) {
  return write_list(__func__, {pos, list, item}, VD_MLIST, nitems, addr);
}

} // extern "C"
