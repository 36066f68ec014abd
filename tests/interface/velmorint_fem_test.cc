// The interface's output helpers (points, vectors, tensors, string lists) and point
// input, on the records the host receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/bgeot_tensor.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_outputs.h"
#include "vmi_test_records.h"

namespace {

using namespace velmorint;

// Calls the output helpers on a mexargs_out, then inspects the host records collected in its
// output buffer, both their dimensions and their data. Small readers turn a record into standard
// vectors so that whole results can be compared at once. The last test goes the other way and pops
// host records into points, where each pop moves on to the next argument.
std::vector<uint32_t> dims_of(const vmi_array *r) {
  return std::vector<uint32_t>(vmi_array_get_dim(r), vmi_array_get_dim(r) + vmi_array_get_ndim(r));
}
std::vector<double> doubles_of(const vmi_array *r) {
  return std::vector<double>(vmi_double_get_data(r), vmi_double_get_data(r) + vmi_array_nb_of_elements(r));
}

bgeot::base_node point(std::initializer_list<double> l) {
  bgeot::base_node p(bgeot::size_type(l.size()));
  std::copy(l.begin(), l.end(), p.begin());
  return p;
}

class Outputs : public testing::Test {
protected:
  void SetUp() override { set_current_interface_config(2); }
};

TEST_F(Outputs, PointsAndVectors) {
  mexargs_out out(-1);
  points_to_darray(out, {point({1, 2, 3}), point({4, 5, 6})});
  // An empty point list has no dimension to take the row count from, so the record is 0 x 0, while
  // an empty vector is still a row, 1 x 0.
  points_to_darray(out, {});
  vector_to_darray(out, {0.5, -1, 2});
  vector_to_darray(out, {});
  auto &r = out.output_buffer();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(dims_of(r[0]), (std::vector<uint32_t>{3, 2}));
  EXPECT_EQ(doubles_of(r[0]), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(dims_of(r[1]), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(dims_of(r[2]), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(doubles_of(r[2]), (std::vector<double>{0.5, -1, 2}));
  EXPECT_EQ(dims_of(r[3]), (std::vector<uint32_t>{1, 0}));
  // Only the text after the first newline is compared. Were there no newline, npos + 1 would wrap
  // to 0 and the whole message would be compared.
  const std::string e = testrec::error_of([&] { points_to_darray(out, {point({1, 2}), point({1})}); });
  EXPECT_EQ(e.substr(e.find('\n') + 1), "points of different dimensions");
}

TEST_F(Outputs, TensorsAndStrings) {
  mexargs_out out(-1);
  bgeot::base_tensor t(bgeot::multi_index{2, 1, 3});
  // Each entry holds its own storage index, so a reordering during the copy would show up in the
  // data.
  for (std::size_t k = 0; k < t.size(); ++k) t[k] = double(k);
  from_tensor(out.pop(), t);
  from_string_container(out.pop(), {"1 - x", "", "x*y"});
  from_string_container(out.pop(), {});
  auto &r = out.output_buffer();
  EXPECT_EQ(dims_of(r[0]), (std::vector<uint32_t>{2, 1, 3}));
  EXPECT_EQ(doubles_of(r[0]), (std::vector<double>{0, 1, 2, 3, 4, 5}));
  EXPECT_STREQ(vmi_array_type_name(r[1]), "CELL");
  EXPECT_EQ(dims_of(r[1]), (std::vector<uint32_t>{3, 1}));
  vmi_array **items = vmi_cell_get_data(r[1]);
  // The strings are built from the element count, so the check needs no terminating null in the
  // record.
  EXPECT_EQ(std::string(vmi_char_get_data(items[0]), vmi_array_nb_of_elements(items[0])), "1 - x");
  EXPECT_EQ(vmi_array_nb_of_elements(items[1]), 0u);
  EXPECT_EQ(std::string(vmi_char_get_data(items[2]), vmi_array_nb_of_elements(items[2])), "x*y");
  EXPECT_EQ(dims_of(r[2]), (std::vector<uint32_t>{0, 1}));
}

TEST_F(Outputs, PointInput) {
  testrec::records rec;
  const vmi_array *args[] = {rec.dbl({2, 1}, {0.25, 0.5}), rec.dbl({1, 2}, {0.25, 0.5}), rec.dbl({3, 1}, {1, 2, 3})};
  mexargs_in in(3, args);
  bgeot::base_node p = to_base_node(in.pop(), 2);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1], 0.5);
  // The second argument holds the same two values as the first, but as a 1 x 2 row, and is
  // refused. Its pop still consumes it, so the next one reads the 3 x 1 column, where no size is
  // demanded.
  EXPECT_NE(testrec::error_of([&] { to_base_node(in.pop(), 2); }), "no error");
  EXPECT_EQ(to_base_node(in.pop()).size(), 3u);
}

} // namespace
