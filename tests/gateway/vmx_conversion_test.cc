// Conversions between Vudavo values and array records, driven through the host's
// own stack: a value is put at position 1 and read into a record, a record is
// written at position 2 and read back as a value.
#include "vmx_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/core_error.h"
#include "vudavo_api.h"
#include "vudavo_host.h"

namespace {

using vdh::value;

// A caller-owned record, destroyed at the end of the scope.
struct record {
  // Starts zeroed, so a record that no conversion filled still has ndim 0 and a null dims when the
  // destructor gets it.
  vmi_array t{};
  // Runs also when a failed ASSERT returns early from a test, so callers need no cleanup path of
  // their own.
  ~record() { vmi_array_destroy(&t); }
};

// A record made by a creator, destroyed and released at the end of the scope.
struct made {
  vmi_array *t;
  explicit made(vmi_array *p) : t(p) {}
  // Two steps: destroy releases what the record holds, reading it through t, and only then can the
  // struct that t points to be freed.
  ~made() {
    vmi_array_destroy(t);
    vmi_free(t);
  }
};

// Returns the conversion's status: 0 when t was filled, 1 when the value was refused. The reset
// comes first so that the error and printed text a test reads afterwards belong to this conversion
// alone.
int read_value(const value &v, vmi_array &t) {
  vdh::reset();
  return sci_array_to_vmi_array(vdh::put_var(1, v), &t);
}

// Writes t at position 2; true when the variable was made.
bool write_record(const vmi_array *t, value &out) {
  // Clears the stack first, so that a variable found at position 2 can only come from this call.
  // Success is judged by that variable and not by a status, which means a list left partly filled
  // by a failure still counts as made.
  vdh::reset();
  vmi_array_to_sci_array(t, 2);
  if (!vdh::has_var(2)) return false;
  out = vdh::get_var(2);
  return true;
}

// A record with ndim 0 gives an empty vector, which is how the tests expect a scalar's dimensions
// to look.
std::vector<uint32_t> dims_of(const vmi_array &t) { return std::vector<uint32_t>(t.dims, t.dims + t.ndim); }

// Builds the host's hypermatrix: an mlist whose first item is a string row holding the type name
// "hm" and then the field names, followed by the two fields in that order. Neither argument is
// checked, so the refusal cases can pass ill-typed ones.
value hm(const value &dims, const value &entries) {
  return vdh::mlist({vdh::strings(1, 3, {"hm", "dims", "entries"}), dims, entries});
}

// Dimensions in a 1 by n int32 row are also the form the record writer produces, so values built
// with this compare equal to its output.
value int32_row(const std::vector<int64_t> &v) { return vdh::integer(VD_INT32, 1, int(v.size()), v); }

// Consecutive values make a misplaced element visible: iota(6) is 1, 2, 3, 4, 5, 6.
std::vector<double> iota(int n, double start = 1) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = start + i;
  return v;
}

// Element k, counted from 1, is k - (k/2)i, so ciota(2) is 1-0.5i and 2-1i. The two parts differ
// in sign and size, and a swap or a wrong stride between them shows up in a comparison.
std::vector<std::complex<double>> ciota(int n) {
  std::vector<std::complex<double>> v;
  for (int i = 0; i < n; ++i) v.emplace_back(i + 1, -(i + 1) * 0.5);
  return v;
}

// --- Vudavo to record ------------------------------------------------------------

TEST(VudavoToRecord, ShapesAndTags) {
  struct shape_case {
    const char *what;
    value v;
    int32_t tag;
    int cplx;
    std::vector<uint32_t> dims;
    uint32_t len; // payload length (items for a cell, pr_len for sparse)
  };
  // The payload length counts stored units, not elements. A complex 2x1 holds 2 * 2 = 4 doubles,
  // "abc" holds 3 characters and a terminator while its only dimension stays 3, and one complex
  // sparse entry gives a pr_len of 2. A hypermatrix with no dimensions is a scalar: no dims, yet
  // one value. Booleans have no tag of their own and arrive as int32.
  const shape_case cases[] = {
      {"empty matrix", vdh::empty(), VMI_DOUBLE, 0, {0, 0}, 0},
      {"real 2x3", vdh::dbl(2, 3, iota(6)), VMI_DOUBLE, 0, {2, 3}, 6},
      {"complex 2x1", vdh::cplx(2, 1, ciota(2)), VMI_DOUBLE, 1, {2, 1}, 4},
      {"boolean 2x2", vdh::boolean(2, 2, {1, 0, 0, 1}), VMI_INT32, 0, {2, 2}, 4},
      {"int32 1x3", vdh::integer(VD_INT32, 1, 3, {-1, 0, 7}), VMI_INT32, 0, {1, 3}, 3},
      {"uint32 2x1", vdh::integer(VD_UINT32, 2, 1, {4000000000LL, 1}), VMI_UINT32, 0, {2, 1}, 2},
      {"string of three", vdh::str("abc"), VMI_CHAR, 0, {3}, 4},
      {"empty string", vdh::str(""), VMI_CHAR, 0, {0}, 1},
      {"list of three", vdh::list({vdh::dbl(1), vdh::str("x"), vdh::empty()}), VMI_CELL, 0, {3}, 3},
      {"empty list", vdh::list({}), VMI_CELL, 0, {0}, 0},
      {"handles", vdh::objid({3, 5}, {9, 10}), VMI_OBJID, 0, {2}, 2},
      {"hypermatrix", hm(vdh::dbl_rows({{2, 3, 4}}), vdh::dbl(24, 1, iota(24))), VMI_DOUBLE, 0, {2, 3, 4}, 24},
      {"complex hypermatrix", hm(int32_row({2, 1, 2}), vdh::cplx(1, 4, ciota(4))), VMI_DOUBLE, 1, {2, 1, 2}, 8},
      {"uint32 hypermatrix", hm(int32_row({1, 1, 2}), vdh::integer(VD_UINT32, 2, 1, {1, 2})), VMI_UINT32, 0,
       {1, 1, 2}, 2},
      {"no-dimension hypermatrix", hm(vdh::empty(), vdh::dbl(5)), VMI_DOUBLE, 0, {}, 1},
      {"sparse", vdh::sparse(3, 4, {1, 3}, {2, 4}, {5, 6}), VMI_SPARSE, 0, {3, 4}, 2},
      {"complex sparse", vdh::sparse_complex(2, 2, {1}, {2}, {{1, 2}}), VMI_SPARSE, 1, {2, 2}, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    record r;
    // The host's texts are streamed into the failure message because a refusal explains itself
    // there. ASSERT also ends the test here, as the checks below read a union that is only
    // meaningful after a successful read.
    ASSERT_EQ(read_value(c.v, r.t), 0) << vdh::printed_text() << vdh::error_text();
    EXPECT_EQ(r.t.storage.type, c.tag);
    EXPECT_EQ(vmi_array_is_complex(&r.t), c.cplx);
    EXPECT_EQ(dims_of(r.t), c.dims);
    const auto &u = r.t.storage.vmi_storage_u;
    // The tag decides which union member may be read. Characters, uint32 and handles are all read
    // through data_int32, which relies on their structs keeping len at the same offset; a change
    // to one of those layouts breaks this line.
    uint32_t len = c.tag == VMI_CELL     ? u.data_cell.data_cell_len
                   : c.tag == VMI_SPARSE ? u.sp.pr_len
                   : c.tag == VMI_DOUBLE ? u.data_double.len
                                         : u.data_int32.len; // same place for the other tags
    EXPECT_EQ(len, c.len);
    // Checked while r is still alive: the record's own memory is not counted in the host heap, so
    // any block left here is a work array the conversion forgot.
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }
}

TEST(VudavoToRecord, Values) {
  {
    record r;
    ASSERT_EQ(read_value(vdh::cplx(1, 2, {{1, 2}, {3, -4}}), r.t), 0);
    // Complex values are stored as pairs, real part then imaginary part: 1+2i and 3-4i become 1,
    // 2, 3, -4.
    EXPECT_EQ(std::vector<double>(r.t.storage.vmi_storage_u.data_double.data,
                                  r.t.storage.vmi_storage_u.data_double.data + 4),
              (std::vector<double>{1, 2, 3, -4}));
  }
  {
    record r;
    ASSERT_EQ(read_value(vdh::integer(VD_UINT32, 1, 2, {4294967295LL, 3}), r.t), 0);
    // The largest uint32 has the bits of -1 as an int32, so this fails if the value goes through a
    // signed comparison or a clamp on its way.
    EXPECT_EQ(vmi_uint32_get_data(&r.t)[0], 4294967295u);
    EXPECT_EQ(vmi_uint32_get_data(&r.t)[1], 3u);
  }
  {
    // The counted characters are followed by a terminator kept in the buffer.
    record r;
    ASSERT_EQ(read_value(vdh::str("abc"), r.t), 0);
    EXPECT_STREQ(vmi_char_get_data(&r.t), "abc");
  }
  {
    record r;
    ASSERT_EQ(read_value(vdh::objid({3, 5.9}, {9, 10}), r.t), 0);
    const vmi_object_id *h = vmi_objid_get_data(&r.t);
    EXPECT_EQ(h[0].id, 3u);
    EXPECT_EQ(h[0].cid, 9u);
    EXPECT_EQ(h[1].id, 5u); // truncated toward zero
    EXPECT_EQ(h[1].cid, 10u);
  }
  {
    record r;
    ASSERT_EQ(read_value(vdh::list({vdh::str("pts"), vdh::list({vdh::dbl(2.5)})}), r.t), 0);
    // A cell's payload is an array of pointers to records, each with its own tag, so a nested list
    // is reached by reading the item's payload in the same way.
    vmi_array **items = vmi_cell_get_data(&r.t);
    EXPECT_STREQ(vmi_char_get_data(items[0]), "pts");
    ASSERT_EQ(items[1]->storage.type, VMI_CELL);
    EXPECT_EQ(vmi_double_get_data(vmi_cell_get_data(items[1])[0])[0], 2.5);
  }
}

TEST(VudavoToRecord, SparseBecomesCompressedColumns) {
  // Entries (1,1), (3,1), (2,3) of a 3 by 3 matrix.
  record r;
  ASSERT_EQ(read_value(vdh::sparse(3, 3, {1, 3, 2}, {1, 1, 3}, {10, 30, 23}), r.t), 0);
  const vmi_sparse &sp = r.t.storage.vmi_storage_u.sp;
  ASSERT_EQ(sp.nnz, 3u);
  ASSERT_EQ(sp.jc_len, 4u);
  // jc has one more element than there are columns, and column j owns the entries from jc[j] up to
  // but not including jc[j + 1]. Here the first column has entries 0 and 1, the second has none (2
  // to 2), and the third has entry 2.
  EXPECT_EQ(std::vector<int>(sp.jc, sp.jc + 4), (std::vector<int>{0, 2, 2, 3}));
  // Rows count from 0 in the record and from 1 in the host: 1, 3, 2 become 0, 2, 1.
  EXPECT_EQ(std::vector<int>(sp.ir, sp.ir + 3), (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(std::vector<double>(sp.pr, sp.pr + 3), (std::vector<double>{10, 30, 23}));
  EXPECT_EQ(vdh::heap_live_blocks(), 0);
}

// The conversion's diagnostics reach the console at the highest trace level only.
TEST(VudavoToRecord, ComplexSparseInterleavesQuietlyUnlessTraced) {
  // The trace level is global to the process, so it is kept here and put back after the loop for
  // the tests that follow.
  const int default_level = lavo::trace_level();
  // 99 and 100 sit on both sides of the threshold: the first must stay silent, the second must
  // print. The converted record has to be the same at each level.
  for (int level : {default_level, 99, 100}) {
    SCOPED_TRACE(level);
    lavo::set_trace_level(level);
    record r;
    ASSERT_EQ(read_value(vdh::sparse_complex(2, 3, {2, 1}, {1, 3}, {{1, -1}, {2, -2}}), r.t), 0);
    const vmi_sparse &sp = r.t.storage.vmi_storage_u.sp;
    EXPECT_EQ(std::vector<int>(sp.jc, sp.jc + 4), (std::vector<int>{0, 1, 1, 2}));
    EXPECT_EQ(std::vector<int>(sp.ir, sp.ir + 2), (std::vector<int>{1, 0}));
    // pr holds two doubles per entry, so entry k is at pr[2k] and pr[2k + 1], while ir still holds
    // one row per entry.
    EXPECT_EQ(std::vector<double>(sp.pr, sp.pr + 4), (std::vector<double>{1, -1, 2, -2}));
    EXPECT_EQ(vdh::printed_text(),
              level == 100 ? "DEBUG: testing the new method - complex\npirow = 2 picol = 3 nbitem = 2\n" : "");
  }
  lavo::set_trace_level(default_level);
}

// Every refusal leaves the record empty, raises the stated error (or none, when
// the message came from the API error printer) and keeps no heap block.
TEST(VudavoToRecord, Refusals) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct refusal {
    const char *what;
    value v;
    const char *error; // "" when no Scierror is expected
    bool api_error = false; // the API refused a read and its printer spoke
  };
  // The overflowing case multiplies 2^32 - 1 by itself three times. The expected count is 2^64 -
  // 1, so the product has to stop at the largest 64-bit number; wrapped arithmetic would give
  // 12884901887 instead. The mlist of another type is refused with neither an error nor a printed
  // line. The polynomial inside a list fails after earlier items were converted, so it also covers
  // the release of a half-built cell.
  const refusal cases[] = {
      {"string row", vdh::strings(1, 3, {"a", "b", "c"}), "Can allocate only one string at a time\n"},
      {"empty string matrix", vdh::strings(0, 0, {}), "Can allocate only one string at a time\n"},
      {"int8", vdh::integer(VD_INT8, 1, 1, {1}), "Can deal only with int32 or uint32\n"},
      {"uint16", vdh::integer(VD_UINT16, 1, 1, {1}), "Can deal only with int32 or uint32\n"},
      {"polynomial", vdh::poly({1, 2}), "unhandled class type : POLY\n"},
      {"tlist", vdh::tlist({vdh::str("t")}), "unhandled class type : TLIST\n"},
      {"other mlist", vdh::mlist({vdh::strings(1, 2, {"foo", "a"}), vdh::dbl(1)}), ""},
      {"mlist typed by a number", vdh::mlist({vdh::dbl(1), vdh::dbl(1)}), "", true},
      {"item of a list", vdh::list({vdh::dbl(1), vdh::list({vdh::str("ok"), vdh::poly({1})})}),
       "unhandled class type : POLY\n"},
      {"negative id", vdh::objid({-1}, {9}), "object handle: id -1 is not an unsigned 32-bit integer\n"},
      {"id past 32 bits", vdh::objid({4294967296.0}, {9}),
       "object handle: id 4.29497e+09 is not an unsigned 32-bit integer\n"},
      {"infinite class id", vdh::objid({1}, {inf}),
       "object handle: class id inf is not an unsigned 32-bit integer\n"},
      {"NaN class id", vdh::objid({1, 2}, {3, nan}),
       "object handle: class id nan is not an unsigned 32-bit integer\n"},
      {"ids and class ids differ",
       vdh::mlist({vdh::strings(1, 3, {"objid", "id", "cid"}), vdh::dbl_rows({{1, 2}}), vdh::dbl(9)}),
       "object handle with 2 ids and 1 class ids\n"},
      {"hypermatrix dims of strings", hm(vdh::str("2"), vdh::dbl(1)),
       "wrong type for hypermatrix dimensions type: 10\n"},
      {"hypermatrix entries of strings", hm(int32_row({1}), vdh::str("x")),
       "Can deal only with double, int32 or uint32\n"},
      {"hypermatrix entries of int16", hm(int32_row({1}), vdh::integer(VD_INT16, 1, 1, {1})),
       "Can deal only with int32 or uint32\n"},
      {"hypermatrix count mismatch", hm(vdh::dbl_rows({{2, 3}}), vdh::dbl(5, 1, iota(5))),
       "hypermatrix: its dimensions give 6 entries but it holds 5\n"},
      {"hypermatrix negative dimension", hm(vdh::dbl_rows({{-1, 2}}), vdh::dbl(2, 1, iota(2))),
       "hypermatrix: dimension -1 is not an unsigned 32-bit integer\n"},
      {"hypermatrix NaN dimension", hm(vdh::dbl_rows({{nan, 2}}), vdh::dbl(2, 1, iota(2))),
       "hypermatrix: dimension nan is not an unsigned 32-bit integer\n"},
      {"hypermatrix negative int32 dimension", hm(int32_row({2, -2}), vdh::dbl(4, 1, iota(4))),
       "hypermatrix: dimension -2 is negative\n"},
      {"hypermatrix dims overflowing", hm(vdh::dbl_rows({{4294967295.0, 4294967295.0, 4294967295.0}}), vdh::dbl(1)),
       "hypermatrix: its dimensions give 18446744073709551615 entries but it holds 1\n"},
      {"hypermatrix dims of int8", hm(vdh::integer(VD_INT8, 1, 1, {1}), vdh::dbl(1)), "", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    record r;
    EXPECT_EQ(read_value(c.v, r.t), 1);
    // An empty expected text means that no error may be raised at all, which is stricter than
    // comparing the two texts.
    EXPECT_EQ(vdh::error_raised(), *c.error != '\0');
    EXPECT_EQ(vdh::error_text(), c.error);
    // Printed text is expected only where the API itself refused a read; elsewhere a stray message
    // is a failure too.
    EXPECT_EQ(vdh::printed_text().empty(), !c.api_error) << vdh::printed_text();
    EXPECT_EQ(r.t.ndim, 0u);
    EXPECT_EQ(r.t.dims, nullptr);
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }
}

// Built in place: wrapping a copy per level would cost depth^2 copies.
value nested_lists(int depth) {
  value v;
  // p always points at the innermost value so far. Each step turns that value into a list of one
  // item and moves p to the item. Only the list just reached is resized, so the pointer into it
  // stays valid. A depth of 2 gives list(list(7)).
  value *p = &v;
  for (int k = 0; k < depth; ++k) {
    p->type = VD_LIST;
    p->items.resize(1);
    p = &p->items[0];
  }
  *p = vdh::dbl(7);
  return v;
}

// Nesting is bounded with a clear error instead of a recursion as deep as the value.
TEST(VudavoToRecord, ListNestingIsBounded) {
  {
    record r;
    EXPECT_EQ(read_value(nested_lists(100), r.t), 0);
    const vmi_array *t = &r.t;
    // Goes down through exactly 100 cells; the record below the last one must be the double, which
    // shows that no level was dropped or added.
    for (int k = 0; k < 100; ++k) {
      ASSERT_EQ(t->storage.type, VMI_CELL);
      t = t->storage.vmi_storage_u.data_cell.data_cell_val[0];
    }
    EXPECT_EQ(t->storage.type, VMI_DOUBLE);
  }
  // 101 is the first depth refused. 3000 checks that the limit acts on the way down, with the same
  // message however deep the value goes.
  for (int depth : {101, 3000}) {
    SCOPED_TRACE(depth);
    record r;
    EXPECT_EQ(read_value(nested_lists(depth), r.t), 1);
    EXPECT_EQ(vdh::error_text(), "lists nested more than 100 deep cannot be converted\n");
    EXPECT_EQ(r.t.ndim, 0u);
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }
}

// A failure of any API call on the way, or of any work array, fails the
// conversion and leaves nothing allocated.
TEST(VudavoToRecord, ApiFailuresReleaseEverything) {
  // One list with the different kinds of value, so that a single conversion passes through the
  // many API calls named below, including those made for nested items.
  const value all_kinds = vdh::list({
      vdh::cplx(2, 2, ciota(4)),
      vdh::boolean(1, 2, {1, 0}),
      vdh::integer(VD_UINT32, 1, 1, {7}),
      vdh::str("pts"),
      vdh::objid({1, 2}, {10, 10}),
      hm(vdh::dbl_rows({{1, 2, 2}}), vdh::cplx(1, 4, ciota(4))),
      vdh::sparse(3, 3, {1, 2}, {2, 3}, {1, 2}),
      vdh::sparse_complex(3, 3, {1}, {2}, {{1, 1}}),
      vdh::list({vdh::empty()}),
  });
  const char *api[] = {"getVarType", "getComplexMatrixOfDouble", "getMatrixOfBoolean",
                       "getMatrixOfIntegerPrecision", "getMatrixOfUnsignedInteger32", "getMatrixOfString",
                       "getSparseMatrix", "getComplexSparseMatrix", "getListItemNumber", "getListItemAddress",
                       "getMatrixOfStringInList", "getMatrixOfDoubleInList", "MyHeapAlloc"};
  for (const char *fn : api) {
    // Fail each call of fn in turn until the conversion gets through without it.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(fn) + " #" + std::to_string(nth));
      vdh::clear_failures();
      vdh::fail_api_call(fn, nth);
      record r;
      int status = read_value(all_kinds, r.t);
      // Placed before the break, so the successful last run is checked for leftover blocks as
      // well.
      EXPECT_EQ(vdh::heap_live_blocks(), 0);
      if (status == 0) break;
      EXPECT_EQ(r.t.dims, nullptr);
      // Bounds the loop in case the conversion keeps failing for some other reason.
      ASSERT_LT(nth, 100);
    }
  }
  // An armed failure would otherwise carry over into the tests that run next.
  vdh::clear_failures();
}

TEST(VudavoToRecord, ListOfArgumentsStopsAtFirstFailure) {
  vdh::reset();
  // The addresses are indexed by stack position, from 1, so the first slot is unused: addr[1]
  // becomes items[0] of the list.
  int *addr[4] = {nullptr, vdh::put_var(1, vdh::str("a")), vdh::put_var(2, vdh::list({vdh::dbl(1)})),
                  vdh::put_var(3, vdh::poly({1}))};
  // The third argument fails after two were converted, and the caller gets null and not a shorter
  // list.
  EXPECT_EQ(build_vmi_array_list(3, addr), nullptr);
  EXPECT_EQ(vdh::error_text(), "unhandled class type : POLY\n");

  // With a count of 2 the polynomial at position 3 is never looked at, so the same addresses now
  // succeed.
  vmi_array_list *l = build_vmi_array_list(2, addr);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->count, 2u);
  EXPECT_EQ(l->items[0].storage.type, VMI_CHAR);
  EXPECT_EQ(l->items[1].storage.type, VMI_CELL);
  vmi_array_list_destroy(l);

  // No arguments give an empty list and not null, so null can only mean failure.
  l = build_vmi_array_list(0, addr);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->count, 0u);
  vmi_array_list_destroy(l);
  EXPECT_EQ(vdh::heap_live_blocks(), 0);
}

// --- Record to Vudavo ------------------------------------------------------------

vmi_array *doubles(std::vector<uint32_t> dims, const std::vector<double> &v, bool cplx = false) {
  // The payload is sized from dims, and v is copied without a check: it must hold at most the
  // product of the dimensions, or twice that when cplx is set. Empty dims make a scalar with room
  // for one value.
  vmi_array *t = vmi_array_create(uint32_t(dims.size()), dims.data(), VMI_DOUBLE, cplx);
  std::copy(v.begin(), v.end(), t->storage.vmi_storage_u.data_double.data);
  return t;
}

// Serves uint32 as well, as both tags keep their 32-bit values in the same place of the union.
vmi_array *int32s(std::vector<uint32_t> dims, const std::vector<int> &v, int32_t tag = VMI_INT32) {
  vmi_array *t = vmi_array_create(uint32_t(dims.size()), dims.data(), tag, 0);
  std::copy(v.begin(), v.end(), t->storage.vmi_storage_u.data_int32.data);
  return t;
}

vmi_array *handles(const std::vector<vmi_object_id> &h) {
  uint32_t n = uint32_t(h.size());
  vmi_array *t = vmi_array_create(1, &n, VMI_OBJID, 0);
  std::copy(h.begin(), h.end(), t->storage.vmi_storage_u.data_objid.data);
  return t;
}

// The pointers are stored as they are, without copying the records, so an item must not be shared
// between cells or released on its own. A null item is accepted and is how the test of a missing
// item gets its record.
vmi_array *cell(const std::vector<vmi_array *> &items) {
  uint32_t n = uint32_t(items.size());
  vmi_array *t = vmi_array_create(1, &n, VMI_CELL, 0);
  std::copy(items.begin(), items.end(), t->storage.vmi_storage_u.data_cell.data_cell_val);
  return t;
}

// The 3 by 3 matrix with entries (1,1)=10, (3,1)=30, (2,3)=23.
vmi_array *sparse3() {
  // The arguments are the number of entries, the rows, the columns and the complex flag.
  vmi_array *t = vmi_array_create_sparse(3, 3, 3, 0);
  vmi_sparse &sp = t->storage.vmi_storage_u.sp;
  const int jc[] = {0, 2, 2, 3}, ir[] = {0, 2, 1};
  const double pr[] = {10, 30, 23};
  std::copy(jc, jc + 4, sp.jc);
  std::copy(ir, ir + 3, sp.ir);
  std::copy(pr, pr + 3, sp.pr);
  return t;
}

// Lays ciota(n) out as a record stores it, so interleaved(2) is 1, -0.5, 2, -1 and matches
// vdh::cplx(..., ciota(2)).
std::vector<double> interleaved(int n) {
  std::vector<double> v;
  for (auto z : ciota(n)) {
    v.push_back(z.real());
    v.push_back(z.imag());
  }
  return v;
}

TEST(RecordToVudavo, Values) {
  struct output_case {
    const char *what;
    vmi_array *t; // released by the test
    value expected;
  };
  // A host matrix has two dimensions, so a scalar becomes 1x1 and a 1-d record of 5 becomes 5x1,
  // while three dimensions or more need a hypermatrix. Its dimensions come out as an int32 row.
  // Its entries form a column when they are real or integer, but a 1 by n row when they are
  // complex, and the expected values must follow that.
  const output_case cases[] = {
      {"scalar", doubles({}, {4}), vdh::dbl(4)},
      {"1-d becomes a column", doubles({5}, iota(5)), vdh::dbl(5, 1, iota(5))},
      {"2-d", doubles({2, 3}, iota(6)), vdh::dbl(2, 3, iota(6))},
      {"empty", doubles({0, 0}, {}), vdh::empty()},
      {"complex 2-d", doubles({2, 2}, interleaved(4), true), vdh::cplx(2, 2, ciota(4))},
      {"3-d real", doubles({2, 3, 4}, iota(24)),
       hm(int32_row({2, 3, 4}), vdh::dbl(24, 1, iota(24)))},
      {"3-d complex", doubles({2, 3, 4}, interleaved(24), true), hm(int32_row({2, 3, 4}), vdh::cplx(1, 24, ciota(24)))},
      {"int32", int32s({2, 2}, {1, -2, 3, -4}), vdh::integer(VD_INT32, 2, 2, {1, -2, 3, -4})},
      {"uint32", int32s({1, 2}, {5, 6}, VMI_UINT32), vdh::integer(VD_UINT32, 1, 2, {5, 6})},
      {"3-d int32", int32s({1, 2, 1}, {7, 8}), hm(int32_row({1, 2, 1}), vdh::integer(VD_INT32, 2, 1, {7, 8}))},
      {"string", vmi_array_from_string("hello"), vdh::str("hello")},
      {"empty string", vmi_array_from_string(""), vdh::str("")},
      {"handles", handles({{3, 9}, {5, 10}}), vdh::objid({3, 5}, {9, 10})},
      {"sparse", sparse3(), vdh::sparse(3, 3, {1, 3, 2}, {1, 1, 3}, {10, 30, 23})},
      {"cell of strings", cell({vmi_array_from_string("a"), vmi_array_from_string("bc"), vmi_array_from_string("")}),
       vdh::list({vdh::str("a"), vdh::str("bc"), vdh::str("")})},
      {"nested cell",
       cell({cell({doubles({2}, {1, 2}), handles({{1, 2}})}), sparse3(), doubles({1, 1, 2}, {1, 2})}),
       vdh::list({vdh::list({vdh::dbl(2, 1, {1, 2}), vdh::objid({1}, {2})}),
                  vdh::sparse(3, 3, {1, 3, 2}, {1, 1, 3}, {10, 30, 23}),
                  hm(int32_row({1, 1, 2}), vdh::dbl(2, 1, {1, 2}))})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Takes ownership of the record, which was created when the table was built, so that it is
    // released even if the assertion below ends the test.
    made m(c.t);
    value out;
    ASSERT_TRUE(write_record(m.t, out)) << vdh::printed_text();
    EXPECT_EQ(out, c.expected) << vdh::display(out) << "\nexpected\n" << vdh::display(c.expected);
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }
}

// The conversion borrows the record's rows for the transposition: they come back as they
// were, so the record converts again to the same value.
TEST(RecordToVudavo, SparseRecordUnchangedByItsConversion) {
  made m(sparse3());
  const value expected = vdh::sparse(3, 3, {1, 3, 2}, {1, 1, 3}, {10, 30, 23});
  // The second round starts from whatever the first one left behind. If the rows were not
  // restored, it would produce another matrix or a refusal.
  for (int round = 0; round < 2; ++round) {
    value out;
    ASSERT_TRUE(write_record(m.t, out)) << vdh::printed_text();
    EXPECT_EQ(out, expected) << round;
    const vmi_sparse &sp = m.t->storage.vmi_storage_u.sp;
    EXPECT_EQ(std::vector<int>(sp.ir, sp.ir + 3), (std::vector<int>{0, 2, 1})) << round;
  }
}

// A square record equal to its transpose goes out without a transposed copy; the result
// must be the transposition's in every case, near-symmetric ones included.
TEST(RecordToVudavo, SquareRecordsNearSymmetry) {
  struct csc {
    std::vector<int> jc, ir;
    std::vector<double> pr;
  };
  struct case_ {
    const char *what;
    csc a;
  };
  // Negative zero compares equal to 0.0, so a symmetry check by == takes the two for mirrors
  // although writing one in place of the other changes the result.
  const double nz = -0.0;
  // Each failing case breaks the symmetry in one way: (3,2)=2 against (2,3)=3, then (3,1)=9 with
  // no entry at (1,3), then (2,1)=0.0 against (1,2)=-0.0. The case with rows out of order lists
  // its second column as rows 3, 1, 2: the matrix is symmetric, but copying it as stored would
  // give entries in the wrong order.
  const case_ cases[] = {
      // [4 1 0; 1 5 2; 0 2 6]
      {"symmetric", {{0, 2, 5, 7}, {0, 1, 0, 1, 2, 1, 2}, {4, 1, 1, 5, 2, 2, 6}}},
      {"a mirrored value differs", {{0, 2, 5, 7}, {0, 1, 0, 1, 2, 1, 2}, {4, 1, 1, 5, 2, 3, 6}}},
      {"an entry without its mirror", {{0, 3, 5, 7}, {0, 1, 2, 0, 1, 1, 2}, {4, 1, 9, 1, 5, 2, 6}}},
      {"a mirror held as an explicit zero of the other sign", {{0, 2, 4, 5}, {0, 1, 0, 1, 2}, {4, 0.0, nz, 5, 6}}},
      {"symmetric, a column's rows out of order", {{0, 2, 5, 7}, {0, 1, 2, 0, 1, 1, 2}, {4, 1, 2, 1, 5, 2, 6}}},
      {"symmetric, the last row and column empty", {{0, 1, 3, 3}, {1, 0, 1}, {7, 7, 8}}},
      {"empty", {{0, 0, 0, 0}, {}, {}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int n = 3, nnz = int(c.a.ir.size());
    made m(vmi_array_create_sparse(uint32_t(nnz), uint32_t(n), uint32_t(n), 0));
    vmi_sparse &sp = m.t->storage.vmi_storage_u.sp;
    std::copy(c.a.jc.begin(), c.a.jc.end(), sp.jc);
    std::copy(c.a.ir.begin(), c.a.ir.end(), sp.ir);
    std::copy(c.a.pr.begin(), c.a.pr.end(), sp.pr);
    // What the transposition gives: each row's entries by increasing column.
    std::vector<int> ti, tj;
    std::vector<double> tv;
    // Walking the columns in order yields the triplets already sorted by column within each row,
    // with 1 added to reach the host's numbering. The first case starts with (1,1)=4 and (2,1)=1.
    for (int j = 0; j < n; ++j)
      for (int k = c.a.jc[j]; k < c.a.jc[j + 1]; ++k) {
        ti.push_back(c.a.ir[k] + 1);
        tj.push_back(j + 1);
        tv.push_back(c.a.pr[k]);
      }
    value out;
    ASSERT_TRUE(write_record(m.t, out)) << vdh::printed_text();
    const value expected = vdh::sparse(n, n, ti, tj, tv);
    EXPECT_EQ(out, expected) << vdh::display(out) << "\nexpected\n" << vdh::display(expected);
    // The loop below indexes both vectors with one counter, so their sizes must agree first.
    ASSERT_EQ(out.re.size(), expected.re.size());
    // Equality of values cannot tell 0.0 from -0.0, so the sign is compared on its own.
    for (size_t k = 0; k < out.re.size(); ++k) EXPECT_EQ(std::signbit(out.re[k]), std::signbit(expected.re[k])) << k;
    EXPECT_EQ(std::vector<int>(sp.ir, sp.ir + nnz), c.a.ir);  // the record's rows come back
  }
  EXPECT_EQ(vdh::heap_live_blocks(), 0);
}

// Values that go out and come back unchanged.
TEST(RecordToVudavo, RoundTrips) {
  // Only values already in the form the writer produces can come back equal. A hypermatrix with
  // dimensions given as doubles, for instance, would return with an int32 row. The complex sparse
  // matrix lists its entries out of column order, and the 4x2 one has none.
  const value cases[] = {
      vdh::objid({3, 5}, {9, 10}),
      vdh::sparse_complex(3, 4, {1, 3, 3, 2}, {4, 1, 2, 2}, {{1, 2}, {3, 4}, {5, -6}, {0, 7}}),
      vdh::sparse(4, 2, {}, {}, {}),
      hm(int32_row({2, 3, 4}), vdh::dbl(24, 1, iota(24))),
      hm(int32_row({2, 2, 2}), vdh::cplx(1, 8, ciota(8))),
      vdh::integer(VD_UINT32, 2, 1, {4294967295LL, 0}),
      vdh::list({vdh::dbl(1), vdh::list({vdh::str("x"), vdh::integer(VD_INT32, 1, 1, {3})}), vdh::objid({1}, {16})}),
  };
  for (const auto &v : cases) {
    SCOPED_TRACE(vdh::display(v));
    record r;
    ASSERT_EQ(read_value(v, r.t), 0) << vdh::error_text() << vdh::printed_text();
    value out;
    ASSERT_TRUE(write_record(&r.t, out)) << vdh::printed_text();
    EXPECT_EQ(out, v) << vdh::display(out);
  }
  EXPECT_EQ(vdh::heap_live_blocks(), 0);
}

// A sparse matrix of 2^31 - 1 rows needs a count per row in Vudavo's layout, tens of
// gigabytes with the conversion's work arrays: refused before anything is allocated.
TEST(RecordToVudavo, SparseTooLargeToConvertIsRefusedUpFront) {
  // Computed in doubles, as the product in bytes need not fit a long everywhere. The bound is 3 *
  // 4 bytes * 2147483647 rows.
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  // Three counts per row: the conversion's two and the host's, 25.8 GB.
  if (double(pages) * double(page) >= 3.0 * 4 * 2147483647.0) GTEST_SKIP() << "this machine could convert it";
  // The record itself is tiny, with two column starts and no entries. Only the host's layout by
  // rows makes it large.
  made m(vmi_array_create_sparse(0, 2147483647u, 1, 0));
  value out;
  EXPECT_FALSE(write_record(m.t, out));
  EXPECT_NE(vdh::printed_text().find("SPARSE record of 2147483647 x 1 with 0 entries needs"), std::string::npos)
      << vdh::printed_text();
  EXPECT_EQ(vdh::heap_live_blocks(), 0);
}

// Records whose shape claims more than their payload holds are refused with a
// printed message; nothing is read past a buffer (the sanitizer build checks).
TEST(RecordToVudavo, InconsistentRecordsAreRefused) {
  struct corrupt_case {
    const char *what;
    vmi_array *t;
    // Applied to a record that was built consistent, so each case changes one thing and names the
    // check that must catch it.
    void (*spoil)(vmi_array *);
    const char *message;
  };
  // The complex record of 3 elements needs 6 doubles, so a length of 3 is too short even though it
  // equals the element count. The 0 by 3000000000 record has no elements and passes any payload
  // check; only the limit on a single dimension can refuse it. Setting jc[1] to 3 gives the starts
  // 0, 3, 2, 3, whose last one is still right, so the order has to be checked column by column.
  const corrupt_case cases[] = {
      {"doubles shorter than the shape", doubles({2, 3}, iota(6)),
       [](vmi_array *t) { t->storage.vmi_storage_u.data_double.len = 4; },
       "DOUBLE record of 6 elements holds only 4 values"},
      {"complex doubles counted as real", doubles({3}, interleaved(3), true),
       [](vmi_array *t) { t->storage.vmi_storage_u.data_double.len = 3; },
       "DOUBLE COMPLEX record of 3 elements holds only 3 values"},
      {"handles shorter than the shape", handles({{1, 1}, {2, 2}}), [](vmi_array *t) { t->dims[0] = 3; },
       "VELMOR OBJECT ID record of 3 elements holds only 2 values"},
      {"cell shorter than the shape", cell({vmi_array_from_string("a")}), [](vmi_array *t) { t->dims[0] = 2; },
       "CELL record of 2 elements holds only 1 values"},
      {"cell with a missing item", cell({vmi_array_from_string("a"), nullptr}), [](vmi_array *) {},
       "CELL record with a missing item 2"},
      {"dimension past the host's sizes", doubles({0, 0}, {}), [](vmi_array *t) { t->dims[1] = 3000000000u; },
       "dimension 3000000000 too large for a Vudavo matrix"},
      {"sparse with a short last start", sparse3(), [](vmi_array *t) { t->storage.vmi_storage_u.sp.jc[3] = 2; },
       "SPARSE record of 3 x 3 with inconsistent column starts or values"},
      {"sparse with decreasing starts", sparse3(), [](vmi_array *t) { t->storage.vmi_storage_u.sp.jc[1] = 3; },
       "SPARSE record with decreasing column starts"},
      {"sparse row out of range", sparse3(), [](vmi_array *t) { t->storage.vmi_storage_u.sp.ir[2] = 3; },
       "SPARSE record with row index 3 outside 0..2"},
      {"sparse with short values", sparse3(), [](vmi_array *t) { t->storage.vmi_storage_u.sp.pr_len = 2; },
       "SPARSE record of 3 x 3 with inconsistent column starts or values"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    made m(c.t);
    // The record is destroyed later in its spoiled state, so a new case may change lengths,
    // dimensions or indices but must leave the pointers intact.
    c.spoil(m.t);
    value out;
    EXPECT_FALSE(write_record(m.t, out));
    EXPECT_NE(vdh::printed_text().find(c.message), std::string::npos) << vdh::printed_text();
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }
}

TEST(RecordToVudavo, ApiFailuresLeaveTheVariableUnmade) {
  made t(cell({doubles({2, 2}, interleaved(4), true), doubles({1, 2, 2}, iota(4)), handles({{1, 2}}),
               vmi_array_from_string("s"), sparse3(), int32s({1, 1}, {1}), cell({})}));
  const char *api[] = {"createList", "createListInList", "createMListInList", "createComplexMatrixOfDoubleInList",
                       "createMatrixOfDoubleInList", "createMatrixOfInteger32InList", "createMatrixOfStringInList",
                       "createSparseMatrixInList", "MyHeapAlloc"};
  value whole;
  // The result without any failure is the reference for the runs below, and it shows that the
  // record converts at all.
  ASSERT_TRUE(write_record(t.t, whole));
  for (const char *fn : api) {
    SCOPED_TRACE(fn);
    vdh::clear_failures();
    vdh::fail_api_call(fn, 1);
    // The list may exist with unfilled items, never as the whole value.
    value out;
    // Passes when no variable was made or when the one made differs from the reference. The order
    // matters: out is only set once write_record has returned true.
    EXPECT_FALSE(write_record(t.t, out) && out == whole);
    EXPECT_FALSE(vdh::printed_text().empty());
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }
  vdh::clear_failures();
}

TEST(ClassNames, TableAndUnknowns) {
  const std::pair<int, const char *> names[] = {
      {1, "MATRIX"},         {2, "POLY"},         {4, "BOOLEAN"},        {6, "BOOLEAN_SPARSE"},
      {7, "MATLAB_SPARSE"},  {8, "INTS"},         {9, "HANDLES"},        {10, "STRINGS"},
      {11, "U_FUNCTION"},    {13, "C_FUNCTION"},  {14, "LIB"},           {15, "LIST"},
      {16, "TLIST"},         {17, "MLIST"},       {128, "LUFACT_POINTER"}, {129, "IMPLICIT_POLY"},
      {130, "INTRINSIC_FUNCTION"},
  };
  for (auto [n, name] : names) EXPECT_STREQ(sci_ClassID2string(n), name) << n;
  // 3, 5 and 12 are gaps inside the table, the others lie just outside its ranges, so a lookup
  // that indexes by the number without checking is caught at both ends.
  for (int n : {0, 3, 5, 12, 18, 131, -1})
    EXPECT_STREQ(sci_ClassID2string(n), "unknown class: did you use the correct vudavo version ?") << n;
}

} // namespace
