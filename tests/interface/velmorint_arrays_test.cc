/*
 * Checks how host array records turn into shapes and typed arrays. Each test builds a small
 * record, wraps it in a shape or array class, and compares sizes, element values and refusals with
 * numbers worked out by hand. The shape tests cover folding, growing and reshaping of dimensions;
 * the array tests ask when an array views the record's memory and when it owns a converted copy,
 * which decides whether writes reach the record. Views point into the record, so the record has to
 * outlive them.
 */
#include "interface/core/velmorint_arrays.h"

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "lavo/lavo_dense.h"
#include "core/bgeot_small_vector.h"
#include "interface/core/velmorint.h"

namespace {

using namespace velmorint;

// A record built in the test and released at the end of the scope.
struct record {
  vmi_array *t;
  record(std::vector<uint32_t> dims, int32_t type, int32_t is_complex = 0)
      : t(vmi_array_create(uint32_t(dims.size()), dims.data(), type, is_complex)) {}
  // The contents go first: vmi_array_destroy still needs the struct that vmi_free then gives back.
  ~record() {
    vmi_array_destroy(t);
    vmi_free(t);
  }
};

// Arrays can be passed too, since they are usable as an array_shape; the test of the
// zero-dimensional record does so.
std::string printed(const array_shape &s) {
  std::stringstream o;
  o << s;
  return o.str();
}

// Searches inside the message instead of comparing all of it, so whatever stands before or after
// the marker does not matter.
bool is_internal_error(const velmorint_error &e) {
  std::string w = e.what();
  return w.find(" : \nvelmor-interface: internal error\n") != std::string::npos;
}

TEST(array_shape, from_records) {
  struct shape_case { std::vector<uint32_t> dims; uint32_t size, ndim, m, n; const char *text; };
  // A shape keeps at most five dimensions here: 2x2x2x2x2x3 has six, so the last two fold into 2 *
  // 3 = 6 and the size stays 96. No dimensions at all gives the empty product 1, while a zero
  // extent gives size 0 but keeps its place in the text.
  const shape_case cases[] = {
      {{}, 1, 0, 1, 1, "1"},
      {{4}, 4, 1, 4, 1, "4"},
      {{2, 3}, 6, 2, 2, 3, "2x3"},
      {{3, 4, 2}, 24, 3, 3, 4, "3x4x2"},
      {{2, 2, 2, 2, 2, 3}, 96, 5, 2, 2, "2x2x2x2x6"},
      {{0, 5}, 0, 2, 0, 5, "0x5"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    record r(c.dims, VMI_DOUBLE);
    array_shape s(r.t);
    EXPECT_EQ(s.size(), c.size);
    EXPECT_EQ(s.ndim(), c.ndim);
    EXPECT_EQ(s.getm(), c.m);
    EXPECT_EQ(s.getn(), c.n);
    EXPECT_EQ(printed(s), c.text);
  }
}

TEST(array_shape, negative_dimensions_count_from_the_end) {
  record r({3, 4, 2}, VMI_DOUBLE);
  array_shape s(r.t);
  // With dimensions 3, 4, 2, index -1 is the last one and -3 the first. Indices beyond either end,
  // such as -4 and 7, read as an extent of 1 and raise no error.
  EXPECT_EQ(s.dim(-1), 2u);
  EXPECT_EQ(s.dim(-3), 3u);
  EXPECT_EQ(s.dim(-4), 1u);
  EXPECT_EQ(s.dim(7), 1u);
}

TEST(array_shape, push_back_up_to_four_dimensions) {
  array_shape s;
  s.push_back(2);
  EXPECT_EQ(s.size(), 2u);
  s.push_back(3);
  s.push_back(4);
  s.push_back(5);
  EXPECT_EQ(s.size(), 120u);
  EXPECT_EQ(printed(s), "2x3x4x5");
  // Growing by push_back stops at four dimensions, one fewer than a shape read from a record can
  // have.
  try {
    s.push_back(2);
    ADD_FAILURE() << "fifth dimension accepted";
  } catch (const lavo::lavo_error &e) {
    // Only the end of the message is compared, because the text in front of it is not fixed by
    // this test.
    const std::string w = e.what(),
                      tail = " : \n max. nb of dimensions for an output argument exceeded!";
    EXPECT_EQ(w.substr(w.size() - tail.size()), tail);
  }
  // 65536 * 65536 is 2^32, one more than 32 bits can hold. The push must throw, and the size must
  // still be 65536 afterwards, so a refused push leaves the shape as it was.
  array_shape big;
  big.push_back(65536);
  EXPECT_THROW(big.push_back(65536), lavo::lavo_error);
  EXPECT_EQ(big.size(), 65536u);
}

TEST(array_shape, push_leading_dims_skips_the_1_of_a_row) {
  struct lead_case { std::vector<uint32_t> dims; size_type q; bool as_1d; const char *pushed; size_type product; };
  // q is the number of leading dimensions to copy. For 1x5 with q = 2 the leading 1 is dropped and
  // "5" is pushed, unless as_1d is set, which keeps "1x5". The returned product is the same in
  // both cases.
  const lead_case cases[] = {
      {{1, 5}, 1, false, "1", 1},   // nothing pushed: an empty target prints "1"
      {{5, 1}, 1, false, "5", 5},
      {{1, 5}, 2, false, "5", 5},
      {{1, 5}, 1, true, "1", 1},
      {{1, 5}, 2, true, "1x5", 5},
      {{1, 5, 2}, 2, false, "1x5", 5}, // only exactly two dimensions drop the 1
      {{3, 4, 2}, 2, false, "3x4", 12},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pushed << " q " << c.q << " 1d " << c.as_1d);
    interface_config &cfg = set_current_interface_config(2);
    // The configuration is reached by reference and outlives the loop body, so the old flag is
    // kept and put back for the next case and later tests.
    bool saved = cfg.vectors_as_1d;
    cfg.vectors_as_1d = c.as_1d;
    record r(c.dims, VMI_DOUBLE);
    array_shape s(r.t), target;
    EXPECT_EQ(s.push_leading_dims(target, c.q), c.product);
    EXPECT_EQ(printed(target), c.pushed);
    cfg.vectors_as_1d = saved;
  }
}

TEST(array_shape, reshape_to_row) {
  record r({2, 3}, VMI_DOUBLE);
  array_shape s(r.t);
  // The new shape must hold exactly as many elements as the old one: 6 fits 2x3, while 5 is
  // refused below.
  s.reshape_to_row(6);
  EXPECT_EQ(printed(s), "1x6x1");
  try {
    s.reshape_to_row(5);
    ADD_FAILURE() << "wrong size accepted";
  } catch (const velmorint_error &e) {
    EXPECT_TRUE(is_internal_error(e));
  }
}

TEST(darray, views_a_double_record_column_major) {
  record r({2, 3}, VMI_DOUBLE);
  double *v = vmi_double_get_data(r.t);
  std::iota(v, v + 6, 1.0);
  darray a(r.t);
  EXPECT_FALSE(a.owns_data());
  EXPECT_EQ(a.getm(), 2u);
  EXPECT_EQ(a.getn(), 3u);
  // Column-major with 2 rows: entry (1, 2) is at 1 + 2 * 2 = 5, which iota filled with 6.
  EXPECT_EQ(a(1, 2), 6.0);
  EXPECT_EQ(a(0, 1), 3.0);
  a(1, 0) = 20.0; // writes reach the record
  EXPECT_EQ(v[1], 20.0);
  // The sum 1 + ... + 6 is 21; replacing the 2 by 20 makes it 39, so iteration sees the write as
  // well.
  EXPECT_EQ(std::accumulate(a.begin(), a.end(), 0.0), 39.0);
  // (2, 2) and (0, 3) both land on offset 6, one past the last element; the third pair uses a huge
  // column to check that it is refused too.
  for (auto bad : {std::pair<size_type, size_type>{2, 2}, {0, 3}, {0, 4294967295u}}) {
    try {
      a(bad.first, bad.second);
      ADD_FAILURE() << bad.first << "," << bad.second << " accepted";
    } catch (const velmorint_error &e) {
      EXPECT_TRUE(is_internal_error(e));
    }
  }
  EXPECT_THROW(a[6], velmorint_error);
  EXPECT_THROW(a(0, 0, 1), velmorint_error);
}

TEST(darray, zero_dimensional_record_has_one_element) {
  record r({}, VMI_DOUBLE);
  vmi_double_get_data(r.t)[0] = 2.5;
  darray a(r.t);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(a.getm(), 1u);
  EXPECT_EQ(a.getn(), 1u);
  EXPECT_EQ(a[0], 2.5);
  EXPECT_EQ(printed(a), "1");
}

TEST(arrays, unsigned_and_signed_integer_records) {
  record u({2}, VMI_UINT32);
  vmi_uint32_get_data(u.t)[0] = 4294967295u;
  vmi_uint32_get_data(u.t)[1] = 7u;
  // An int array views the unsigned record in place, so the bits of 4294967295 read as -1. The
  // double and complex arrays convert the values into their own memory and keep the true number.
  iarray i(u.t);
  darray d(u.t);
  carray c(u.t);
  EXPECT_FALSE(i.owns_data());
  EXPECT_EQ(i[0], -1);
  EXPECT_TRUE(d.owns_data());
  EXPECT_EQ(d[0], 4294967295.0);
  EXPECT_EQ(c[0], std::complex<double>(4294967295.0, 0.0));
  EXPECT_EQ(d[1], 7.0);

  record s({1}, VMI_INT32);
  vmi_int32_get_data(s.t)[0] = -3;
  EXPECT_EQ(darray(s.t)[0], -3.0);
  EXPECT_EQ(carray(s.t)[0], std::complex<double>(-3.0, 0.0));
  EXPECT_EQ(iarray(s.t)[0], -3);
}

TEST(carray, views_complex_and_copies_real_records) {
  record z({2}, VMI_DOUBLE, 1);
  double *v = vmi_double_get_data(z.t);
  // Real and imaginary parts alternate in memory, so four doubles make the two numbers (1, 2) and
  // (3, 4), and size() counts complex numbers.
  v[0] = 1; v[1] = 2; v[2] = 3; v[3] = 4;
  carray c(z.t);
  EXPECT_FALSE(c.owns_data());
  EXPECT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1], std::complex<double>(3, 4));

  record x({3}, VMI_DOUBLE);
  vmi_double_get_data(x.t)[2] = 5;
  carray r(x.t);
  EXPECT_TRUE(r.owns_data());
  EXPECT_EQ(r[2], std::complex<double>(5, 0));
}

TEST(arrays, wrong_record_types_are_internal_errors) {
  record ch({3}, VMI_CHAR), cell({1}, VMI_CELL), dbl({1}, VMI_DOUBLE);
  EXPECT_THROW(darray{ch.t}, velmorint_error);
  EXPECT_THROW(carray{cell.t}, velmorint_error);
  EXPECT_THROW(iarray{dbl.t}, velmorint_error);
  EXPECT_THROW(rcarray{ch.t}, velmorint_error);
  // The cast gives the null pointer the record type, which selects the constructor taking a
  // record.
  EXPECT_THROW(darray{static_cast<const vmi_array *>(nullptr)}, velmorint_error);
}

TEST(arrays, owned_copies_share_one_buffer) {
  iarray a(size_type(4));
  EXPECT_TRUE(a.owns_data());
  EXPECT_EQ(a.size(), 4u);
  EXPECT_EQ(a.ndim(), 1u);
  a[2] = 9;
  {
    iarray b(a), c;
    // Assignment shares the buffer too, so the write through c below shows up in a.
    c = b;
    c[3] = 1;
    EXPECT_EQ(a[3], 1);
    EXPECT_EQ(b.begin(), a.begin());
    // Self-assignment must not drop the buffer; the read of a[2] after the scope would show the
    // damage.
    c = c;
  }
  EXPECT_EQ(a[2], 9); // still alive after the copies went
  iarray empty;
  EXPECT_EQ(empty.size(), 0u);
  empty = a;
  EXPECT_EQ(empty[2], 9);
}

TEST(rcarray, picks_real_or_complex) {
  record z({2}, VMI_DOUBLE, 1), x({2}, VMI_DOUBLE), n({2}, VMI_INT32);
  // One of the two parts is filled and the other stays at size 0. An integer record counts as
  // real.
  rcarray cz(z.t), cx(x.t), cn(n.t);
  EXPECT_TRUE(cz.is_complex());
  EXPECT_EQ(cz.cplx().size(), 2u);
  EXPECT_EQ(cz.real().size(), 0u);
  EXPECT_FALSE(cx.is_complex());
  EXPECT_EQ(cx.real().size(), 2u);
  EXPECT_EQ(cx.cplx().size(), 0u);
  EXPECT_FALSE(cn.is_complex());
  EXPECT_EQ(cn.record(), n.t);
}

TEST(darray, conversions_to_library_types) {
  record r({3, 2}, VMI_DOUBLE);
  double *v = vmi_double_get_data(r.t);
  std::iota(v, v + 6, 1.0);
  darray a(r.t);
  // Column 1 starts at offset 3 of the 3-row storage, hence 4, 5, 6. Valid columns are 0 and 1, so
  // column 2 is refused at the end.
  bgeot::base_node p = a.col_to_small_vector(1);
  EXPECT_EQ(p, bgeot::base_node(4.0, 5.0, 6.0));
  lavo::dense_matrix<double> M = a.to_dense_matrix();
  EXPECT_EQ(M.nrows(), 3u);
  EXPECT_EQ(M.ncols(), 2u);
  EXPECT_EQ(M(2, 0), 3.0);
  EXPECT_EQ(M(0, 1), 4.0);
  EXPECT_THROW(a.col_to_small_vector(2), velmorint_error);
}

} // namespace
