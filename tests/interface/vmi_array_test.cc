/*
 * Checks tagged C arrays from creation to release, comparing record fields and payload bytes with
 * tables of expected values. Records made in the tests mostly go into an owned holder, and the
 * payload helper reads the union member that the type tag selects. Dense, string and sparse
 * creation come first, then type names and dimension products, then destruction and the allocator.
 * Fatal assertions on pointers come before the lines that dereference them, so a refused creation
 * ends the test instead of crashing it.
 */
#include "interface/core/vmi_array.h"

#include <gtest/gtest.h>

#include "vmi_test_records.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using owned = testrec::record;

// Works on raw bytes, so one helper serves integers, doubles and pointers. With bytes equal to 0
// it returns true without touching p.
bool all_zero(const void *p, size_t bytes) {
  const unsigned char *c = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < bytes; ++i)
    if (c[i]) return false;
  return true;
}

// The payload length and buffer of the plain tags.
struct payload_view {
  uint32_t len = 0;
  const void *data = nullptr;
};

// The tag must be read before the union, since each plain tag has its own member. Sparse and
// unknown tags fall to the default, a zero length with a null pointer, which the callers' null
// assertion then reports.
payload_view payload(const vmi_array *t) {
  const auto &u = t->storage.vmi_storage_u;
  switch (t->storage.type) {
  case VMI_INT32: return {u.data_int32.len, u.data_int32.data};
  case VMI_UINT32: return {u.data_uint32.len, u.data_uint32.data};
  case VMI_DOUBLE: return {u.data_double.len, u.data_double.data};
  case VMI_CHAR: return {u.data_char.len, u.data_char.data};
  case VMI_CELL: return {u.data_cell.data_cell_len, u.data_cell.data_cell_val};
  case VMI_OBJID: return {u.data_objid.len, u.data_objid.data};
  default: return {};
  }
}

// The payload length and the element count differ for complex data: three complex doubles are
// stored as 6 doubles, so len is 6 while elements is 3.
struct create_case {
  const char *what;
  std::vector<uint32_t> dims;
  int32_t type;
  int32_t cplx;
  uint32_t len;          // payload length
  size_t element_bytes;  // bytes per payload unit
  uint32_t elements;     // vmi_array_nb_of_elements
  const char *type_name;
};

TEST(VmiArrayCreate, ShapesLengthsAndZeroedPayloads) {
  const create_case cases[] = {
      {"scalar double", {}, VMI_DOUBLE, 0, 1, 8, 1, "DOUBLE"},
      {"empty double", {0}, VMI_DOUBLE, 0, 0, 8, 0, "DOUBLE"},
      {"complex of 3", {3}, VMI_DOUBLE, 1, 6, 8, 3, "DOUBLE COMPLEX"},
      {"2x3 int32", {2, 3}, VMI_INT32, 0, 6, 4, 6, "INT32"},
      {"uint32 ignores complex", {2, 1}, VMI_UINT32, 1, 2, 4, 2, "UINT32"},
      {"chars", {4}, VMI_CHAR, 0, 4, 1, 4, "CHAR"},
      {"2x2 cell", {2, 2}, VMI_CELL, 0, 4, sizeof(void *), 4, "CELL"},
      {"handles", {3}, VMI_OBJID, 0, 3, 8, 3, "VELMOR OBJECT ID"},
      {"zero in a 3-d shape", {2, 0, 5}, VMI_DOUBLE, 0, 0, 8, 0, "DOUBLE"},
      // A zero dimension wins over dimensions whose product alone would overflow.
      {"zero beside huge", {UINT32_MAX, UINT32_MAX, UINT32_MAX, 0}, VMI_INT32, 0, 0, 4, 0, "INT32"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A scratch copy is passed in because it is overwritten after creation; c.dims stays intact as
    // the expected value.
    std::vector<uint32_t> dims = c.dims;
    // The scalar row passes a count of 0, and data() of an empty vector may be null, so a null
    // pointer has to be accepted when there are no dimensions.
    owned t(vmi_array_create(uint32_t(dims.size()), dims.data(), c.type, c.cplx));
    ASSERT_NE(t.get(), nullptr);
    // The dimensions are copied, not borrowed.
    for (auto &d : dims) d = 77;
    ASSERT_EQ(vmi_array_get_ndim(t.get()), c.dims.size());
    // Holds for the scalar too: zero dimensions still give a dimension pointer that is not null.
    ASSERT_NE(vmi_array_get_dim(t.get()), nullptr);
    for (size_t i = 0; i < c.dims.size(); ++i) EXPECT_EQ(vmi_array_get_dim(t.get())[i], c.dims[i]);
    EXPECT_EQ(t->storage.type, c.type);
    payload_view p = payload(t.get());
    EXPECT_EQ(p.len, c.len);
    ASSERT_NE(p.data, nullptr); // an empty payload is still a block
    // Length times unit size gives bytes: the complex row checks 6 * 8 = 48 of them. For the empty
    // rows this is 0 and nothing is read.
    EXPECT_TRUE(all_zero(p.data, c.len * c.element_bytes));
    EXPECT_EQ(vmi_array_nb_of_elements(t.get()), c.elements);
    // The flag counts for doubles alone; the uint32 row passes 1 and must still be reported as
    // real.
    EXPECT_EQ(vmi_array_is_complex(t.get()), c.type == VMI_DOUBLE && c.cplx);
    EXPECT_STREQ(vmi_array_type_name(t.get()), c.type_name);
  }
}

// Lengths are 32-bit. 65536 * 65536 is 2^32, one more than fits; 65536 * 32768 is 2^31, which fits
// as a count but doubles to 2^32 for complex storage.
TEST(VmiArrayCreate, RefusesWhatCannotBeCounted) {
  struct refusal {
    const char *what;
    std::vector<uint32_t> dims;
    int32_t type;
    int32_t cplx;
  };
  const refusal cases[] = {
      {"more than 2^32 elements", {65536, 65536}, VMI_DOUBLE, 0},
      {"complex length past 2^32", {65536, 32768}, VMI_DOUBLE, 1},
      {"product past 64 bits", {UINT32_MAX, UINT32_MAX, UINT32_MAX}, VMI_CHAR, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vmi_array_create(uint32_t(c.dims.size()), c.dims.data(), c.type, c.cplx), nullptr);
  }
  // A null dimension pointer is refused as soon as the count is not zero.
  EXPECT_EQ(vmi_array_create(2, nullptr, VMI_DOUBLE, 0), nullptr);
}

TEST(VmiArrayCreate, UnknownTagPrintsInternalError) {
  for (int32_t tag : {3, 8, -1}) {
    SCOPED_TRACE(tag);
    uint32_t d = 2;
    // gtest allows one stdout capture at a time, so each pass must collect its text before the
    // next one starts. The exact comparison also proves that the message is printed once.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vmi_array_create(1, &d, tag, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "internal error\n");
  }
}

TEST(VmiArrayCreate, StringsKeepNoTerminator) {
  owned empty(vmi_array_from_string(""));
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(empty->ndim, 1u);
  EXPECT_EQ(empty->dims[0], 0u);
  EXPECT_EQ(empty->storage.vmi_storage_u.data_char.len, 0u);
  // A zero-length string still has a data block, so a null pointer is not the sign of an empty
  // string.
  EXPECT_NE(vmi_char_get_data(empty.get()), nullptr);

  owned abc(vmi_array_from_string("abc"));
  ASSERT_NE(abc.get(), nullptr);
  EXPECT_EQ(abc->dims[0], 3u);
  EXPECT_EQ(abc->storage.vmi_storage_u.data_char.len, 3u);
  // The length is given explicitly because no terminator follows the three characters; reading it
  // as a C string would run past the block.
  EXPECT_EQ(std::string(vmi_char_get_data(abc.get()), 3), "abc");

  EXPECT_EQ(vmi_array_from_string(nullptr), nullptr);
}

// The complex flag doubles the value array but not the row indices: 3 nonzeros give pr_len 6 and
// still 3 rows. The all-zero case keeps one column start, since jc_len is n + 1.
TEST(VmiArrayCreate, SparseRecords) {
  struct sparse_case {
    uint32_t nnz, m, n;
    int32_t cplx;
    uint32_t pr_len;
    const char *name;
  };
  const sparse_case cases[] = {
      {3, 4, 5, 0, 3, "SPARSE"},
      {3, 4, 5, 1, 6, "SPARSE COMPLEX"},
      {0, 0, 0, 0, 0, "SPARSE"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    owned t(vmi_array_create_sparse(c.nnz, c.m, c.n, c.cplx));
    ASSERT_NE(t.get(), nullptr);
    const vmi_sparse &sp = t->storage.vmi_storage_u.sp;
    ASSERT_EQ(t->ndim, 2u);
    EXPECT_EQ(t->dims[0], c.m);
    EXPECT_EQ(t->dims[1], c.n);
    EXPECT_EQ(sp.nnz, c.nnz);
    EXPECT_EQ(sp.jc_len, c.n + 1);
    EXPECT_EQ(sp.pr_len, c.pr_len);
    ASSERT_TRUE(vmi_sparse_get_ir(t.get()) && vmi_sparse_get_jc(t.get()) && vmi_sparse_get_pr(t.get()));
    EXPECT_TRUE(all_zero(sp.ir, c.nnz * 4));
    EXPECT_TRUE(all_zero(sp.jc, (c.n + 1) * 4));
    EXPECT_TRUE(all_zero(sp.pr, c.pr_len * 8));
    // For sparse records the count is the length of the value array, so 3 complex nonzeros count
    // as 6, unlike the dense case where 3 complex elements count as 3.
    EXPECT_EQ(vmi_array_nb_of_elements(t.get()), c.pr_len);
    EXPECT_STREQ(vmi_array_type_name(t.get()), c.name);
  }
  // Column starts and row indices are signed 32-bit: larger counts are refused.
  EXPECT_EQ(vmi_array_create_sparse(uint32_t(INT32_MAX) + 1, 2, 2, 0), nullptr);
  EXPECT_EQ(vmi_array_create_sparse(0, 2, UINT32_MAX, 0), nullptr);
  EXPECT_EQ(vmi_array_create_sparse(0, UINT32_MAX, 2, 0), nullptr);
}

// The record takes the given rows and values over (released with it); what it refuses
// stays the caller's.
TEST(VmiArrayCreate, SparseRecordAdoptsRowsAndValues) {
  for (uint32_t nnz : {0u, 3u}) {
    SCOPED_TRACE(nnz);
    // At least one entry is allocated, because malloc(0) may return null and a null row pointer is
    // refused, as the last check of this test shows.
    int32_t *ir = static_cast<int32_t *>(malloc(4 * (nnz ? nnz : 1)));
    double *pr = static_cast<double *>(malloc(8 * (nnz ? nnz : 1)));
    for (uint32_t k = 0; k < nnz; ++k) {
      ir[k] = int32_t(k);
      pr[k] = 0.5 + k;
    }
    owned t(vmi_array_adopt_sparse(nnz, 4, 5, ir, pr));
    ASSERT_NE(t.get(), nullptr);
    const vmi_sparse &sp = t->storage.vmi_storage_u.sp;
    EXPECT_EQ(t->dims[0], 4u);
    EXPECT_EQ(t->dims[1], 5u);
    EXPECT_EQ(sp.nnz, nnz);
    EXPECT_EQ(sp.pr_len, nnz);
    EXPECT_EQ(sp.jc_len, 6u);
    // The caller gives no column starts; the record makes its own 5 + 1 = 6, zeroed.
    EXPECT_TRUE(all_zero(sp.jc, 6 * 4));
    // Equal addresses prove that the buffers were taken over and not copied.
    EXPECT_EQ(sp.ir, ir);
    EXPECT_EQ(sp.pr, pr);
    EXPECT_STREQ(vmi_array_type_name(t.get()), "SPARSE");
  }
  // Arrays on the stack are enough here: a refused call must neither keep nor free them.
  int32_t ir[1] = {0};
  double pr[1] = {1};
  EXPECT_EQ(vmi_array_adopt_sparse(uint32_t(INT32_MAX) + 1, 2, 2, ir, pr), nullptr);
  EXPECT_EQ(vmi_array_adopt_sparse(0, UINT32_MAX, 2, ir, pr), nullptr);
  EXPECT_EQ(vmi_array_adopt_sparse(0, 2, UINT32_MAX, ir, pr), nullptr);
  EXPECT_EQ(vmi_array_adopt_sparse(0, 2, 2, nullptr, pr), nullptr);
}

TEST(VmiArrayTypeName, EveryTag) {
  struct name_case {
    int32_t tag, cplx;
    const char *name;
  };
  const name_case cases[] = {
      {VMI_INT32, 0, "INT32"},        {VMI_INT32, 1, "INT32"},
      {VMI_UINT32, 0, "UINT32"},      {VMI_DOUBLE, 0, "DOUBLE"},
      {VMI_DOUBLE, 1, "DOUBLE COMPLEX"}, {3, 0, "UNKNOWN.."},
      {VMI_CHAR, 1, "CHAR"},          {VMI_CELL, 0, "CELL"},
      {VMI_OBJID, 0, "VELMOR OBJECT ID"}, {VMI_SPARSE, 0, "SPARSE"},
      {VMI_SPARSE, 1, "SPARSE COMPLEX"}, {42, 1, "UNKNOWN.."},
  };
  for (const auto &c : cases) EXPECT_STREQ(vmi_type_name(c.tag, c.cplx), c.name) << c.tag << " " << c.cplx;
}

// (2^32 - 1)^2 still fits in 64 bits and must be exact; one more factor of 2 does not, and gives
// UINT64_MAX. A zero dimension gives 0 even after the running product has saturated.
TEST(VmiArrayDims, ProductIsExactOrSaturated) {
  struct product_case {
    std::vector<uint32_t> dims;
    uint64_t product;
  };
  const product_case cases[] = {
      {{}, 1},
      {{0}, 0},
      {{2, 3, 4}, 24},
      {{UINT32_MAX, UINT32_MAX}, uint64_t(UINT32_MAX) * UINT32_MAX},
      {{UINT32_MAX, UINT32_MAX, 2}, UINT64_MAX},
      {{UINT32_MAX, UINT32_MAX, UINT32_MAX, 0}, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(vmi_dims_product(uint32_t(c.dims.size()), c.dims.data()), c.product);
}

// Cells own their items at every depth: destroying the outer one frees the whole
// tree (the sanitizer build reports any block left behind) and nulls its pointers.
TEST(VmiArrayDestroy, NestedCellsReleaseEveryLevel) {
  uint32_t two = 2;
  vmi_array *outer = vmi_array_create(1, &two, VMI_CELL, 0);
  ASSERT_NE(outer, nullptr);
  // Items are stored straight into the cell's array, which hands their ownership to the cell; they
  // must not be released separately.
  vmi_array **items = vmi_cell_get_data(outer);
  items[0] = vmi_array_create(1, &two, VMI_CELL, 0);
  items[1] = vmi_array_from_string("leaf");
  ASSERT_TRUE(items[0] && items[1]);
  vmi_array **inner = vmi_cell_get_data(items[0]);
  inner[0] = vmi_array_create_sparse(2, 3, 3, 1);
  // inner[1] stays empty: a cell may hold unset items.

  vmi_array_destroy(outer);
  EXPECT_EQ(outer->dims, nullptr);
  EXPECT_EQ(outer->storage.vmi_storage_u.data_cell.data_cell_val, nullptr);
  // Destroying releases the contents but not the record itself, which is why its fields could be
  // read above and why it needs this separate free.
  vmi_free(outer);

  vmi_array_destroy(nullptr);
  vmi_free(nullptr);
}

TEST(VmiArrayCalloc, EmptyRequestsGiveOneByte) {
  for (auto [count, size] : {std::pair<size_t, size_t>{0, 8}, {8, 0}, {0, 0}}) {
    void *p = vmi_calloc(count, size);
    EXPECT_NE(p, nullptr);
    vmi_free(p);
  }
  // The byte count does not fit in size_t, so the request must fail and not wrap to another size.
  EXPECT_EQ(vmi_calloc(SIZE_MAX / 2, 4), nullptr);
}

} // namespace
