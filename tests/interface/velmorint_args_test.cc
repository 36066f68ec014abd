// Input and output argument lists: every conversion with its exact message, the
// numbering of arguments, and the undoing of a failed command's outputs and objects.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"
#include "lavo/lavo_sub_index.h"
#include "core/bgeot_small_vector.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_gsparse.h"
#include "vmi_test_records.h"

using namespace velmorint;

namespace {

// The result of f on a list made of the one record r: its printed value, or the text of
// the interface error it threw.
std::string run1(const vmi_array *r, const std::function<std::string(mexarg_in &)> &f) {
  // The address of the parameter r stands for an array of one record, so messages from these
  // conversions number the argument 1.
  mexargs_in in(1, &r);
  try {
    // The conversion runs while the list is still alive, because pop() hands out a reference to an
    // argument held by the list.
    return f(in.pop());
  } catch (const velmorint_error &e) {
    // Catching the base type also takes velmorint_bad_arg, which other tests catch by its own
    // name. An exception of an unrelated type is not turned into text; it escapes and fails the
    // test.
    return e.what();
  }
}

// Uses the default stream format: six significant digits for floating point, 1 or 0 for bool.
// 4294967295.0 would print as 4.29497e+09, so cases that need such a value exactly compare it
// inside the lambda and print the resulting 1.
template <class T> std::string str(const T &v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// Prints the shape, a colon, then each element after a space, as in "1x2: -1 7". An empty array
// stops at the colon, as in "0x0:". The cast selects the printing of the shape alone.
template <class A> std::string values(const A &a) {
  std::ostringstream s;
  s << str(static_cast<const array_shape &>(a)) << ":";
  for (auto x : a) s << " " << x;
  return s.str();
}

// Reads the raw dimension count of the record, so a record with no dimensions gives "{}" and stays
// distinct from "{1}" and "{1,1}".
std::string dims_of(const vmi_array *r) {
  std::ostringstream s;
  s << "{";
  for (uint32_t i = 0; i < r->ndim; ++i) s << (i ? "," : "") << r->dims[i];
  s << "}";
  return s.str();
}

// One row of a conversion table. The record is only borrowed; expected holds either the printed
// value or the complete error text, since run1 returns both the same way.
struct conversion_case {
  const char *what;
  const vmi_array *arg;
  std::function<std::string(mexarg_in &)> convert;
  std::string expected;
};

// Each case gets a fresh argument list through run1. EXPECT_EQ lets the loop go on after a
// mismatch, and the trace names the row that failed.
void run_cases(const std::vector<conversion_case> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run1(c.arg, c.convert), c.expected);
  }
}

// rfind with position 0 can match only at the very start, which makes it a prefix test. The text
// between the prefix and the "internal error" line is not compared.
bool is_internal_error(const std::string &text) {
  return text.rfind("Error in ", 0) == 0 && text.find("velmor-interface: internal error\n") != std::string::npos;
}

// Leaves the process-wide workspace and configuration as the tests found them.
class Args : public testing::Test {
protected:
  // Google Test builds a new fixture for each test, and this member is destroyed after TearDown
  // has run, so the records outlast the workspace cleanup.
  testrec::records rec;
  void TearDown() override {
    // Some tests switch to configuration 1; without this reset the choice would carry over into
    // the next test and change the shapes and types it expects.
    set_current_interface_config(2);
    workspace_stack &ws = workspace();
    // Pending objects are committed first, then nested workspaces are popped until the base one is
    // current, and last the base itself is cleared.
    ws.commit_newly_created_objects();
    while (ws.get_current_workspace() != ws.get_base_workspace()) ws.pop_workspace();
    ws.clear_workspace(ws.get_base_workspace());
    // The count covers the whole object list, so an object that survives the cleanup fails the
    // test that left it, not a later one.
    EXPECT_EQ(ws.get_obj_list().card(), 0u);
  }
  // A sparse-matrix object in the workspace, visible to lookups.
  velmorint_gsparse *new_gsparse() {
    // The workspace takes the object over in push_object; the pointer returned to the test is
    // borrowed and must not be deleted there.
    auto *g = new velmorint_gsparse();
    workspace().push_object(g);
    workspace().commit_newly_created_objects();
    return g;
  }
};

// These three use the default bounds. The messages below show them: the whole int range for
// to_integer, and -1e+300 to 1e+300 for to_scalar.
auto to_integer = [](mexarg_in &a) { return str(a.to_integer()); };
auto to_scalar = [](mexarg_in &a) { return str(a.to_scalar()); };
auto to_bool = [](mexarg_in &a) { return str(a.to_bool()); };

// The expected texts also fix the order of the checks. 3e9 is a whole number, so it passes the
// integer test and fails on the range, while NaN already fails the integer test. The integer test
// has no tolerance: 1e-300 is refused. For to_bool, a wrong shape gives the integer message, but 2
// and -1, which are integers, get the bool one.
TEST_F(Args, ScalarConversions) {
  run_cases({
      {"integer from double", rec.num(3.0), to_integer, "3"},
      {"integer from int32", rec.int32({1, 1}, {-4}), to_integer, "-4"},
      {"integer, fraction", rec.num(3.5), to_integer, "Argument 1 is not an integer value"},
      {"integer, tiny fraction", rec.num(1e-300), to_integer, "Argument 1 is not an integer value"},
      {"integer, NaN", rec.num(std::nan("")), to_integer, "Argument 1 is not an integer value"},
      {"integer, column", rec.dbl({2, 1}, {1, 2}), to_integer,
       "Argument 1 has dimensions 2x1 but a [1x1] integer was expected"},
      {"integer, empty", rec.dbl({0, 0}, {}), to_integer,
       "Argument 1 has dimensions 0x0 but a [1x1] integer was expected"},
      {"integer, beyond int", rec.num(3e9), to_integer,
       "Argument 1 is out of bounds : 3e+09 not in [-2147483648...2147483647]"},
      {"integer, bounds", rec.num(0), [](mexarg_in &a) { return str(a.to_integer(1, 2147483647)); },
       "Argument 1 is out of bounds : 0 not in [1...2147483647]"},
      {"scalar", rec.num(2.5), to_scalar, "2.5"},
      {"scalar from uint32", rec.uint32({1, 1}, {4294967295u}),
       [](mexarg_in &a) { return str(a.to_scalar() == 4294967295.0); }, "1"},
      {"scalar, complex", rec.cplx({1, 1}, {{1, 2}}), to_scalar,
       "Argument 1 was expected to be a REAL number and we got a COMPLEX number!"},
      {"scalar, string", rec.str("a"), to_scalar, "Argument 1 of class CHAR is not an scalar value"},
      {"scalar, handle", rec.handle(1, 9), to_scalar, "Argument 1 of class VELMOR OBJECT ID is not an scalar value"},
      {"scalar, matrix", rec.dbl({2, 2}, {1, 2, 3, 4}), to_scalar,
       "Argument 1 has dimensions 2x2 but a [1x1] scalar was expected"},
      {"scalar, bounds", rec.num(2.5), [](mexarg_in &a) { return str(a.to_scalar(0, 1)); },
       "Argument 1 is out of bounds : 2.5 not in [0...1]"},
      // Not a finite number: refused wherever bounds are checked (a NaN time step reached
      // an assertion in the library).
      {"scalar, NaN", rec.num(std::nan("")), [](mexarg_in &a) { return str(a.to_scalar(0, 1)); },
       "Argument 1 is not a number (NaN), a value in [0...1] was expected"},
      {"scalar, NaN, default bounds", rec.num(-std::nan("")), to_scalar,
       "Argument 1 is not a number (NaN), a value in [-1e+300...1e+300] was expected"},
      {"scalar, infinity", rec.num(HUGE_VAL), to_scalar, "Argument 1 is out of bounds : inf not in [-1e+300...1e+300]"},
      {"bool true", rec.num(1), to_bool, "1"},
      {"bool false from uint32", rec.uint32({1, 1}, {0}), to_bool, "0"},
      {"bool, two", rec.num(2), to_bool, "Argument 1 is not an bool value"},
      {"bool, minus one", rec.int32({1, 1}, {-1}), to_bool, "Argument 1 is not an bool value"},
      {"bool, half", rec.num(0.5), to_bool, "Argument 1 is not an bool value"},
      {"bool, row", rec.dbl({1, 2}, {1, 0}), to_bool, "Argument 1 has dimensions 1x2 but a [1x1] integer was expected"},
      {"string", rec.str("mesh fem"), [](mexarg_in &a) { return a.to_string(); }, "mesh fem"},
      {"string, empty", rec.str(""), [](mexarg_in &a) { return "[" + a.to_string() + "]"; }, "[]"},
      {"string, number", rec.num(1), [](mexarg_in &a) { return a.to_string(); }, "Argument 1 must be a string."},
      {"complex scalar", rec.cplx({1, 1}, {{1, -2}}), [](mexarg_in &a) { return str(a.to_scalar_complex()); },
       "(1,-2)"},
      {"complex scalar from real", rec.num(3), [](mexarg_in &a) { return str(a.to_scalar_complex()); }, "(3,0)"},
      {"complex scalar, matrix", rec.dbl({2, 2}, {1, 2, 3, 4}),
       [](mexarg_in &a) { return str(a.to_scalar_complex()); },
       "Argument 1 has dimensions 2x2 but a [1x1] complex number was expected"},
      {"complex scalar, string", rec.str("z"), [](mexarg_in &a) { return str(a.to_scalar_complex()); },
       "Argument 1 should be a DOUBLE COMPLEX data array"},
  });
}

// The queries answer yes or no where the conversions would throw. A bool is an integer that is 0
// or 1, so 2.0 is only an integer. The number and handle queries want a single element: a pair of
// int32 or of handles gives false. A complex 1 with zero imaginary part is still not an integer.
TEST_F(Args, Queries) {
  struct {
    const char *what;
    const vmi_array *arg;
    // The flags follow the order of the checks in the loop below.
    bool integer, boolean, complex, string, object_id;
  } cases[] = {
      {"2.0", rec.num(2.0), true, false, false, false, false},
      {"1.0", rec.num(1.0), true, true, false, false, false},
      {"2.5", rec.num(2.5), false, false, false, false, false},
      {"uint32 1", rec.uint32({1, 1}, {1}), true, true, false, false, false},
      {"int32 pair", rec.int32({1, 2}, {0, 1}), false, false, false, false, false},
      {"complex 1", rec.cplx({1, 1}, {{1, 0}}), false, false, true, false, false},
      {"string", rec.str("x"), false, false, false, true, false},
      {"one handle", rec.handle(3, 9), false, false, false, false, true},
      {"two handles", rec.handles({{3, 9}, {4, 9}}), false, false, false, false, false},
      {"complex sparse", rec.sparse(1, 1, {0, 1}, {0}, {1, 1}, true), false, false, true, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // An argument can be built directly from a record and its number, without a list around it.
    mexarg_in a(c.arg, 1);
    EXPECT_EQ(a.is_integer(), c.integer);
    EXPECT_EQ(a.is_bool(), c.boolean);
    EXPECT_EQ(a.is_complex(), c.complex);
    EXPECT_EQ(a.is_string(), c.string);
    EXPECT_EQ(a.is_object_id(), c.object_id);
  }
}

// Elements are stored column by column: in the 2x3 view, (1,2) is at offset 1 + 2*2 = 5, which
// holds 6. The uint32 value 4294967295 keeps its value as a double but becomes -1 as an int. Bad
// elements are reported with one-based positions, so the 2.5 at offset 1 is named as index 2.
TEST_F(Args, ArrayConversions) {
  auto darr = [](mexarg_in &a) { return values(a.to_darray()); };
  auto iarr = [](mexarg_in &a) { return values(a.to_iarray()); };
  run_cases({
      {"darray view", rec.dbl({2, 3}, {1, 2, 3, 4, 5, 6}), [](mexarg_in &a) { return str(a.to_darray()(1, 2)); }, "6"},
      {"darray from int32", rec.int32({1, 2}, {-1, 7}), darr, "1x2: -1 7"},
      {"darray from uint32", rec.uint32({1, 1}, {4294967295u}),
       [](mexarg_in &a) { return str(a.to_darray()[0] == 4294967295.0); }, "1"},
      {"darray, complex", rec.cplx({1, 1}, {{1, 1}}), darr, "Argument 1 should be a DOUBLE REAL data array"},
      {"darray, string", rec.str("ab"), darr, "Argument 1 should be a DOUBLE REAL data array"},
      {"carray from real", rec.dbl({1, 2}, {1, 2}), [](mexarg_in &a) { return values(a.to_carray()); },
       "1x2: (1,0) (2,0)"},
      {"carray, handle", rec.handle(0, 17), [](mexarg_in &a) { return values(a.to_carray()); },
       "Argument 1 should be a DOUBLE COMPLEX data array"},
      {"rcarray complex", rec.cplx({1, 1}, {{0, 1}}), [](mexarg_in &a) { return str(a.to_rcarray().is_complex()); },
       "1"},
      {"rcarray, string", rec.str("s"), [](mexarg_in &a) { return str(a.to_rcarray().is_complex()); },
       "Argument 1 should be a DOUBLE REAL or COMPLEX data array"},
      {"iarray from uint32", rec.uint32({1, 1}, {4294967295u}), iarr, "1x1: -1"},
      {"iarray from doubles", rec.dbl({1, 3}, {1, -2, 3}), iarr, "1x3: 1 -2 3"},
      {"iarray, fraction", rec.dbl({1, 2}, {1, 2.5}), iarr,
       "Argument 1 should be a DOUBLE REAL data array containing only INTEGER values --- at index 2 the scalar "
       "value 2.5 was found"},
      {"iarray, beyond int", rec.dbl({1, 1}, {3e9}), iarr,
       "Argument 1 should be a DOUBLE REAL data array containing only INTEGER values --- at index 1 the scalar "
       "value 3e+09 was found"},
      {"iarray, complex", rec.cplx({1, 1}, {{1, 0}}), iarr, "Argument 1 should be an INTEGER data array"},
      {"iarray, string", rec.str("1"), iarr, "Argument 1 should be an INTEGER data array"},
      {"small vector", rec.dbl({3, 1}, {1, 2, 3}),
       [](mexarg_in &a) {
         // The copy takes its length from the rows of the column: three rows give size 3, and p[2]
         // is the last value, 3.
         bgeot::base_node p = a.to_small_vector();
         return str(p.size()) + " " + str(p[2]);
       },
       "3 3"},
      {"small vector, row", rec.dbl({1, 3}, {1, 2, 3}), [](mexarg_in &a) { return str(a.to_small_vector().size()); },
       "Argument 1 has a wrong number of columns (3) , 1 columns were expected"},
  });
}

// A positive size must match exactly, and a dimension that was not asked for must be 1. With one
// size, the position of the long dimension is free, so 1x3, 3x1 and 1x1x3 all pass. A 1x4 passes
// as a vector and then fails on its count.
TEST_F(Args, ShapeChecks) {
  auto vec3 = [](mexarg_in &a) { return values(a.to_darray(3)); };
  // m and n are captured by value because the returned function is stored in the table and runs
  // after this call has ended. Only the shape is printed. With (-2, -1) a single column or 1-D
  // array of four is read as 1x4x1, and a 2x3 matrix keeps its shape.
  auto rows_cols = [](int m, int n) {
    return [m, n](mexarg_in &a) { return str(static_cast<const array_shape &>(a.to_darray(m, n))); };
  };
  run_cases({
      {"vector 1x3", rec.dbl({1, 3}, {1, 2, 3}), vec3, "1x3: 1 2 3"},
      {"vector 3x1", rec.dbl({3, 1}, {1, 2, 3}), vec3, "3x1: 1 2 3"},
      {"vector 1x1x3", rec.dbl({1, 1, 3}, {1, 2, 3}), vec3, "1x1x3: 1 2 3"},
      {"vector, matrix", rec.dbl({3, 3}, std::vector<double>(9, 0.)), vec3,
       "Argument 1 should be a vector, not a matrix"},
      {"vector, count", rec.dbl({1, 4}, {1, 2, 3, 4}), vec3, "Argument 1 has wrong dimensions: expected 3, found 4"},
      {"any vector, empty", rec.dbl({0, 0}, {}), [](mexarg_in &a) { return values(a.to_darray(-1)); }, "0x0:"},
      {"rows", rec.dbl({3, 3}, std::vector<double>(9, 0.)), rows_cols(2, 3),
       "Argument 1 has a wrong number of rows (3) , 2 rows were expected"},
      {"columns", rec.dbl({2, 2}, std::vector<double>(4, 0.)), rows_cols(2, 3),
       "Argument 1 has a wrong number of columns (2) , 3 columns were expected"},
      {"third dimension", rec.dbl({2, 3}, std::vector<double>(6, 0.)),
       [](mexarg_in &a) { return str(a.to_darray(2, 3, 4).size()); },
       "Argument 1 was expected to be a three-dimensional array, with 4 elements in its third dimension (got 1)"},
      {"fourth dimension", rec.dbl({2, 3, 1, 2}, std::vector<double>(12, 0.)),
       [](mexarg_in &a) { return str(a.to_darray(2, 3, 1).size()); },
       "Argument 1 was expected to be a four-dimensional array, with 1 elements in its fourth dimension (got 2)"},
      {"carray third dimension", rec.dbl({2, 2, 2}, std::vector<double>(8, 0.)),
       [](mexarg_in &a) { return str(a.to_carray(2, 2).size()); },
       "Argument 1 was expected to be a three-dimensional array, with 1 elements in its third dimension (got 2)"},
      {"column to row", rec.dbl({4, 1}, {1, 2, 3, 4}), rows_cols(-2, -1), "1x4x1"},
      {"1-D to row", rec.dbl({4}, {1, 2, 3, 4}), rows_cols(-2, -1), "1x4x1"},
      {"matrix unchanged", rec.dbl({2, 3}, std::vector<double>(6, 0.)), rows_cols(-2, -1), "2x3"},
      {"trailing ok", rec.dbl({5, 3}, std::vector<double>(15, 0.)),
       [](mexarg_in &a) {
         // The last dimension of 5x3 is 3, so nothing is thrown; the "ok" shows that the check
         // returned.
         a.check_trailing_dimension(3);
         return std::string("ok");
       },
       "ok"},
      {"trailing, transposed", rec.dbl({3, 5}, std::vector<double>(15, 0.)),
       [](mexarg_in &a) {
         // Here the last dimension is 5 but the first is the wanted 3, which is what brings the
         // advice to transpose.
         a.check_trailing_dimension(3);
         return std::string("ok");
       },
       "The trailing dimension of argument 1 (an array of size 3x5) has 5 elements, 3 were expected\n You should "
       "probably transpose your array.."},
      {"trailing, no hint", rec.dbl({2, 5}, std::vector<double>(10, 0.)),
       [](mexarg_in &a) {
         // Neither dimension of 2x5 is 3, so transposing would not help and the message leaves the
         // advice out.
         a.check_trailing_dimension(3);
         return std::string("ok");
       },
       "The trailing dimension of argument 1 (an array of size 2x5) has 5 elements, 3 were expected"},
  });
}

TEST_F(Args, IndexSets) {
  // The permitted values are zero-based, that is, compared after the shift. With shift -1 the
  // given 3 becomes 2, which is not in {0, 1}, yet the message names it as 3, the way the caller
  // wrote it.
  dal::bit_vector allowed;
  allowed.add(0);
  allowed.add(1);
  // The shift is added to each given value and duplicates merge: {1, 3, 3} with -1 gives {0, 2}.
  // The lowest value accepted is minus the shift, hence "greater or equal to 1" for -1 and 0 for
  // no shift. The lambda keeps only the pointer, so the permitted set must outlive the run.
  auto set = [](const dal::bit_vector *ok, int shift) {
    return [ok, shift](mexarg_in &a) { return str(a.to_bit_vector(ok, shift)); };
  };
  // A sub-index keeps the order given, unlike a set: {3, 1} becomes 2, 0, and index 0 is found at
  // position 1. Printing rindex as int would show a missing index as -1.
  auto sub = [](mexarg_in &a) {
    lavo::sub_index s = a.to_sub_index();
    std::string r;
    for (lavo::size_type k = 0; k < s.size(); ++k) r += str(s.index(k)) + " ";
    return r + "| rindex(0)=" + str(int(s.rindex(0)));
  };
  run_cases({
      {"set, shifted", rec.dbl({1, 3}, {1, 3, 3}), set(nullptr, -1), "[0 2]"},
      {"set, below", rec.dbl({1, 1}, {0}), set(nullptr, -1),
       "Argument 1 should only contain values greater or equal to 1 ([found 0)"},
      {"set, too large", rec.dbl({1, 1}, {2e9}), set(nullptr, 0),
       "Argument 1 should only contain values greater or equal to 0 ([found 2000000000)"},
      {"set, not allowed", rec.dbl({1, 2}, {1, 3}), set(&allowed, -1),
       "Argument 1 is not a valid set (contains values not allowed, such as 3)"},
      {"set, fraction", rec.dbl({1, 1}, {1.5}), set(nullptr, -1),
       "Argument 1 should be a DOUBLE REAL data array containing only INTEGER values --- at index 1 the scalar "
       "value 1.5 was found"},
      {"sub-index", rec.dbl({1, 2}, {3, 1}), sub, "2 0 | rindex(0)=1"},
      {"sub-index, matrix", rec.dbl({2, 2}, {1, 2, 3, 4}), sub, "Argument 1 should be a vector, not a matrix"},
      {"sub-index, below base", rec.dbl({1, 2}, {1, 0}), sub,
       "Argument 1 should only contain indices greater or equal to 1 (found 0)"},
  });

  // The largest index is 4, so the matrix needs a size of at least 5. The message counts from 1,
  // which turns index 4 into "5" and the range for size 4 into [1..4].
  const lavo::sub_index si{4, 0};
  EXPECT_NO_THROW(check_sub_index(si, 5));
  try {
    check_sub_index(si, 4);
    ADD_FAILURE() << "no error";
  } catch (const velmorint_bad_arg &e) {
    EXPECT_STREQ(e.what(), "wrong matrix sub index: 5 not in range [1..4]");
  }
  const lavo::sub_index none;
  EXPECT_NO_THROW(check_sub_index(none, 0));
  // An index fits exactly the sizes from its bound on: the empty one every size, an empty
  // matrix's included.
  for (const lavo::sub_index *index : {&si, &none})
    for (lavo::size_type n = 0; n <= 6; ++n) {
      // For {4, 0} the bound is 5, so sizes 0 to 4 must be refused and 5 and 6 accepted. For the
      // empty index the bound is 0, so no size may be refused.
      bool accepted = true;
      try {
        check_sub_index(*index, n);
      } catch (const velmorint_bad_arg &) {
        accepted = false;
      }
      EXPECT_EQ(accepted, n >= index->bound()) << "size " << n << ", index bound " << index->bound();
    }
}

TEST_F(Args, SubIndexListsAreSharedAndReversed) {
  // rindex is the inverse of index: it maps an index to its position in the list, and gives
  // size_type(-1) for one that is absent. In {3, 1}, index 1 is at position 1 and index 3 at
  // position 0.
  lavo::sub_index s{3, 1};
  EXPECT_EQ(s.rindex(0), lavo::size_type(-1));
  EXPECT_EQ(s.rindex(1), 1u);
  EXPECT_EQ(s.rindex(2), lavo::size_type(-1));
  EXPECT_EQ(s.rindex(3), 0u);
  // first() and last() are the smallest and largest index, not the ends of the list as written:
  // {5, 2, 9} gives 2 and 9, although 5 comes first.
  lavo::sub_index b{5, 2, 9};
  EXPECT_EQ(b.first(), 2u);
  EXPECT_EQ(b.last(), 9u);
  // An empty sub-index reports 0 for both ends, so these two values alone do not tell whether
  // index 0 is present.
  lavo::sub_index t;
  EXPECT_EQ(t.first(), 0u);
  EXPECT_EQ(t.last(), 0u);
  {
    // The source goes out of scope before t is read, so the assigned object must keep the list
    // alive by itself, including what the reverse lookup needs.
    lavo::sub_index source{7, 8};
    t = source;
  }
  EXPECT_EQ(t.index(1), 8u);
  EXPECT_EQ(t.rindex(7), 0u);
  // Self-assignment must not release the list before taking hold of it again; the read that
  // follows would then find it gone.
  t = t;
  EXPECT_EQ(t.index(0), 7u);
}

TEST_F(Args, ObjectConversions) {
  velmorint_gsparse *g = new_gsparse();
  // The id is read after the object has entered the workspace, and is used both to build the
  // handles and to form the expected texts.
  const id_type gid = g->get_id();
  auto object = [](mexarg_in &a) { return str(a.to_velmor_object()); };
  // The caller supplies the middle of the message; the conversion puts "argument 1" before it and
  // the class name after it. A class number with no name, such as 25, prints as
  // not_a_velmor_class.
  auto mesh_fem = [](mexarg_in &a) {
    return str(a.to_object_of_class(MESHFEM_CLASS_ID, " should be a mesh_fem descriptor, its class is ")->get_id());
  };
  auto gsparse = [](mexarg_in &a) { return str(a.to_velmorint_gsparse()->get_id()); };
  // The class carried by the handle is checked as well as the id. A vmGeoTrans handle is refused
  // even though its id exists, and a vmMesh handle to this id is refused because the object found
  // there is a vmSpmat.
  auto any_object = [](mexarg_in &a) { return str(a.to_workspace_object()->get_id()); };
  run_cases({
      {"handle", rec.handle(gid, SPMAT_CLASS_ID), object, str(gid)},
      {"two handles", rec.handles({{1, 9}, {2, 9}}), object,
       "wrong type for argument 1: expecting a velmor object, got a VELMOR OBJECT ID"},
      {"number", rec.num(1), object, "wrong type for argument 1: expecting a velmor object, got a DOUBLE"},
      {"class mismatch", rec.handle(0, MESH_CLASS_ID), mesh_fem,
       "argument 1 should be a mesh_fem descriptor, its class is vmMesh"},
      {"class beyond the table", rec.handle(0, 25), mesh_fem,
       "argument 1 should be a mesh_fem descriptor, its class is not_a_velmor_class"},
      {"gsparse", rec.handle(gid, SPMAT_CLASS_ID), gsparse, str(gid)},
      {"gsparse, native", rec.sparse(1, 1, {0, 1}, {0}, {2}), gsparse,
       "Argument 1 was expected as a VELMOR sparse matrix, not a native sparse matrix"},
      {"gsparse, other class", rec.handle(gid, MESH_CLASS_ID), gsparse, "Argument 1 was expected to be a sparse matrix"},
      {"gsparse, stale", rec.handle(999, SPMAT_CLASS_ID), gsparse, "object vmSpmat [id=999] not found"},
      {"workspace object", rec.handle(gid, SPMAT_CLASS_ID), any_object, str(gid)},
      {"descriptor handle", rec.handle(gid, GEOTRANS_CLASS_ID), any_object,
       "Argument 1 is a vmGeoTrans handle, which does not designate a workspace object"},
      {"object of another class", rec.handle(gid, MESH_CLASS_ID), any_object,
       "Argument 1 is a vmMesh handle, but object " + str(gid) + " is a vmSpmat"},
      {"stale object", rec.handle(999, MESH_CLASS_ID), any_object, "object vmMesh [id=999] not found"},
  });

  // Only the object changes here, and the handle made next reports complex, so the answer comes
  // from the object's storage and not from the handle record.
  g->storage().to_complex();
  mexarg_in h(rec.handle(gid, SPMAT_CLASS_ID), 2);
  EXPECT_TRUE(h.is_gsparse());
  EXPECT_TRUE(h.is_complex());
  // The same id under another class is not a sparse-matrix handle: the class in the handle
  // decides.
  EXPECT_FALSE(mexarg_in(rec.handle(gid, MESH_CLASS_ID), 1).is_gsparse());

  // The flag sits on the object, so the handle built earlier is affected too. That handle was
  // given number 2, which is the number the message must show.
  g->set_flags(velmor_object::CONST_OBJ);
  try {
    h.check_writable(g);
    ADD_FAILURE() << "no error";
  } catch (const velmorint_bad_arg &e) {
    EXPECT_STREQ(e.what(), "argument 2 should be a modifiable vmSpmat, this one is marked as read-only");
  }
}

TEST_F(Args, SparseConversions) {
  // Compressed columns: {0, 2, 3} says column 0 owns entries 0 and 1 (rows 0 and 2, values 1 and
  // 2) and column 1 owns entry 2 (row 1, value 3).
  const vmi_array *real = rec.sparse(3, 2, {0, 2, 3}, {0, 2, 1}, {1, 2, 3});
  // Complex values are given as real and imaginary pairs, so {4, 5} is the single entry 4+5i in
  // column 0, row 1. The repeated 1 in the column starts means that column 1 is empty.
  const vmi_array *complex = rec.sparse(2, 2, {0, 1, 1}, {1}, {4, 5}, true);
  // The real and complex views do not convert into each other; each refuses a matrix of the other
  // kind. to_sparse also accepts a workspace handle.
  auto csc_real = [](mexarg_in &a) { return str(a.to_sparse_csc_real().pr[2]); };
  auto csc_cplx = [](mexarg_in &a) { return str(a.to_sparse_csc_complex().pr[0]); };
  auto sparse = [](mexarg_in &a) { return str(a.to_sparse()->nnz()); };
  run_cases({
      {"real view", real, csc_real, "3"},
      {"real, complex given", complex, csc_real, "Argument 1 cannot be a complex sparse matrix"},
      {"real, dense given", rec.num(1), csc_real, "Argument 1 was expected to be a sparse matrix"},
      {"complex view", complex, csc_cplx, "(4,5)"},
      {"complex, real given", real, csc_cplx, "Argument 1 cannot be a real sparse matrix"},
      {"native", real, sparse, "3"},
      {"dense", rec.num(1), sparse,
       "wrong type for argument 1: expecting a velmor object, got a DOUBLE; "
       "a sparse matrix is wanted here, native or a vmSpmat handle"},
      {"handle of another class", rec.handle(0, MESH_CLASS_ID), sparse, "Argument 1 was expected to be a sparse matrix"},
  });
  velmorint_gsparse *g = new_gsparse();
  // The storage needs its kind, size and scalar type before real_wsc() can be written to.
  g->storage().allocate(sparse_storage::WSC, 2, 2, sparse_storage::REAL);
  g->storage().real_wsc().write(0, 1, 3.0);
  // The handle's storage is the object's own, not a copy.
  EXPECT_EQ(run1(rec.handle(g->get_id(), SPMAT_CLASS_ID), [&](mexarg_in &a) {
              return str(a.to_sparse().get() == g->shared_storage().get());
            }),
            "1");
}

TEST_F(Args, InputListConsumesFromTheFront) {
  const vmi_array *args[] = {rec.num(1), rec.str("two"), rec.num(3)};
  mexargs_in in(3, args);
  EXPECT_EQ(in.narg(), 3);
  EXPECT_EQ(in.pop().to_integer(), 1);
  EXPECT_EQ(in.pop().to_string(), "two");
  // front() looks without consuming, so one argument still remains afterwards, and the next pop()
  // must give the same record with the same number.
  mexarg_in f = in.front();
  EXPECT_EQ(f.argnum, 3);
  EXPECT_EQ(in.remaining(), 1);
  mexarg_in &p = in.pop();
  EXPECT_EQ(p.argnum, 3);
  EXPECT_EQ(p.arg, f.arg);
  EXPECT_EQ(in.remaining(), 0);
  // A command that pops more than it was given gets the internal error, not a crash.
  for (int k = 0; k < 2; ++k) {
    try {
      // The first round tries pop() and the second front(), both on the list emptied above. The
      // casts to void give the two branches of the conditional a common type.
      k == 0 ? (void)in.pop() : (void)in.front();
      ADD_FAILURE() << "no error";
    } catch (const velmorint_error &e) {
      EXPECT_TRUE(is_internal_error(e.what())) << e.what();
    }
  }
  // Messages name arguments by their position in the whole list.
  const vmi_array *more[] = {rec.num(1), rec.num(2.5)};
  mexargs_in in2(2, more);
  in2.pop();
  // The inner handler compares the text and then rethrows, so that EXPECT_THROW can check the
  // exception type as well. The number is 2 although the argument is the first one left in the
  // list.
  EXPECT_THROW(
      {
        try {
          in2.pop().to_integer();
        } catch (const velmorint_bad_arg &e) {
          EXPECT_STREQ(e.what(), "Argument 2 is not an integer value");
          throw;
        }
      },
      velmorint_bad_arg);
}

TEST_F(Args, ListModeReadsTheItemsOfACell) {
  const vmi_array *cell = rec.cell_of_strings({"slice", "planar"});
  // The last parameter turns on list mode: the single cell is opened and its items take the place
  // of the arguments, so the count is 2 and the items are numbered from 1.
  mexargs_in in(1, &cell, true);
  EXPECT_EQ(in.narg(), 2);
  EXPECT_EQ(in.pop().to_string(), "slice");
  mexarg_in &second = in.pop();
  EXPECT_EQ(second.argnum, 2);
  EXPECT_EQ(second.to_string(), "planar");

  const vmi_array *not_cell = rec.num(1);
  try {
    // The constructor itself refuses a record that is not a cell, before any argument can be
    // popped.
    mexargs_in bad(1, &not_cell, true);
    ADD_FAILURE() << "no error";
  } catch (const velmorint_bad_arg &e) {
    EXPECT_STREQ(e.what(), "Need a argument of type list");
  }
}

// --- Output list ---

TEST_F(Args, OutputCountLimits) {
  {
    mexargs_out out(0);
    out.pop().from_scalar(1); // the first output is always allowed
    try {
      // With zero outputs requested, one pop is still granted; the second one goes past the limit
      // and gets the internal error.
      out.pop();
      ADD_FAILURE() << "no error";
    } catch (const velmorint_error &e) {
      EXPECT_TRUE(is_internal_error(e.what())) << e.what();
    }
  }
  // A count of -1 sets no limit: remaining() is still true after five outputs, and the buffer
  // grows with each pop.
  mexargs_out any(-1);
  for (int i = 0; i < 5; ++i) any.pop().from_integer(i);
  EXPECT_EQ(any.output_buffer().size(), 5u);
  EXPECT_TRUE(any.remaining());
}

// Configuration 2 receives integers as DOUBLE and rows as 1xn, so an empty row is {1,0}.
// Configuration 1 receives INT32 and one-dimensional rows, so the empty one is {0}. Single values
// have no dimensions under either, and a list of handles is one-dimensional even under
// configuration 2.
TEST_F(Args, OutputShapesFollowTheHostConfiguration) {
  struct {
    const char *what;
    int kind;
    std::function<void(mexarg_out)> fill;
    std::string type, dims;
  } cases[] = {
      {"integer, doubles host", 2, [](mexarg_out o) { o.from_integer(7); }, "DOUBLE", "{}"},
      {"integer, int32 host", 1, [](mexarg_out o) { o.from_integer(7); }, "INT32", "{}"},
      {"scalar", 1, [](mexarg_out o) { o.from_scalar(7); }, "DOUBLE", "{}"},
      {"empty row", 2, [](mexarg_out o) { o.create_darray_h(0); }, "DOUBLE", "{1,0}"},
      {"empty 1-D", 1, [](mexarg_out o) { o.create_darray_h(0); }, "DOUBLE", "{0}"},
      {"column", 2, [](mexarg_out o) { o.create_darray_v(3); }, "DOUBLE", "{3,1}"},
      {"complex row", 2, [](mexarg_out o) { o.create_carray_h(2); }, "DOUBLE COMPLEX", "{1,2}"},
      {"complex column", 2, [](mexarg_out o) { o.create_carray_v(2); }, "DOUBLE COMPLEX", "{2,1}"},
      {"int row", 2, [](mexarg_out o) { o.create_iarray_h(4); }, "INT32", "{1,4}"},
      {"int matrix", 2, [](mexarg_out o) { o.create_iarray(2, 3); }, "INT32", "{2,3}"},
      {"3-D", 2, [](mexarg_out o) { o.create_darray(2, 3, 4); }, "DOUBLE", "{2,3,4}"},
      {"handle", 2, [](mexarg_out o) { o.from_object_id(4, 9); }, "VELMOR OBJECT ID", "{}"},
      {"handles", 2, [](mexarg_out o) { o.from_object_id(std::vector<id_type>{4, 5}, 9); }, "VELMOR OBJECT ID", "{2}"},
      {"string", 2, [](mexarg_out o) { o.from_string("vmMesh"); }, "CHAR", "{6}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The configuration is chosen before the output list exists, so that both the list and the
    // filling see the same host.
    set_current_interface_config(c.kind);
    mexargs_out out(1);
    // The output argument is passed by value, yet what it creates lands in the list's buffer,
    // where the next line reads it.
    c.fill(out.pop());
    const vmi_array *r = out.output_buffer()[0];
    EXPECT_STREQ(vmi_array_type_name(r), c.type.c_str());
    EXPECT_EQ(dims_of(r), c.dims);
  }
}

TEST_F(Args, OutputArraysWriteIntoTheRecord) {
  mexargs_out out(-1);
  // The returned array is a view of the record's own memory. Row 1, column 0 is the second element
  // in column order, so the 5 is read back at offset 1.
  darray d = out.pop().create_darray(2, 2);
  d(1, 0) = 5;
  // A complex element takes two doubles, real part first, so the imaginary 2 of the first element
  // is at offset 1.
  carray z = out.pop().create_carray(1, 1);
  z[0] = {1, 2};
  // The bits come out in ascending order whatever the order of insertion, with the shift added:
  // {2, 0} and 1 give 1, 3.
  out.pop().from_bit_vector([] {
    dal::bit_vector b;
    b.add(2);
    b.add(0);
    return b;
  }(), 1);
  bgeot::base_node p(2);
  p[0] = 3;
  p[1] = 4;
  out.pop().from_small_vector(p);
  out.pop().from_string("vmMesh");
  auto &r = out.output_buffer();
  EXPECT_EQ(vmi_double_get_data(r[0])[1], 5);
  EXPECT_EQ(vmi_double_get_data(r[1])[1], 2);
  EXPECT_EQ(dims_of(r[2]), "{1,2}");
  EXPECT_EQ(vmi_int32_get_data(r[2])[0], 1);
  EXPECT_EQ(vmi_int32_get_data(r[2])[1], 3);
  EXPECT_EQ(vmi_double_get_data(r[3])[1], 4);
  // The length is passed explicitly, so the comparison does not rely on a terminating zero in the
  // record.
  EXPECT_EQ(std::string(vmi_char_get_data(r[4]), 6), "vmMesh");
}

TEST_F(Args, ReturnObjectIds) {
  const id_type none = id_type(-1);
  {
    mexargs_out out(2);
    // The first output holds the distinct ids in ascending order, {3, 5}, without the missing one.
    // The second has an entry for each input id: its one-based position in the first output, or -1
    // for a missing id. So {5, none, 3, 5} maps to {2, -1, 1, 2}.
    out.return_object_ids({5, none, 3, 5}, MESH_CLASS_ID);
    auto &r = out.output_buffer();
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(dims_of(r[0]), "{2}");
    EXPECT_EQ(vmi_objid_get_data(r[0])[0].id, 3u);
    EXPECT_EQ(vmi_objid_get_data(r[0])[1].id, 5u);
    EXPECT_EQ(vmi_objid_get_data(r[0])[1].cid, id_type(MESH_CLASS_ID));
    std::vector<int> map(vmi_int32_get_data(r[1]), vmi_int32_get_data(r[1]) + 4);
    EXPECT_EQ(map, (std::vector<int>{2, -1, 1, 2}));
  }
  mexargs_out one(1);
  // The position map is produced only when a second output was requested; with one, the buffer
  // holds just the handles.
  one.return_object_ids({5, 3}, MESH_CLASS_ID);
  EXPECT_EQ(one.output_buffer().size(), 1u);
}

TEST_F(Args, SparseOutputs) {
  // The native record of a write-optimised matrix, compressed on the way.
  sparse_storage::t_wscmat_r m(3, 2);
  // Row 2 is written before row 0 on purpose: the compressed record must list the rows of a column
  // in ascending order, so column 0 comes out as rows 0, 2 with values -1, 1.5.
  m.write(2, 0, 1.5);
  m.write(0, 0, -1);
  m.write(1, 1, 4);
  {
    mexargs_out out(1);
    out.pop().from_sparse(m, 2); // Vudavo wants native sparse matrices
    EXPECT_EQ(m.ncols(), 0u);    // the caller's matrix is consumed
    const vmi_array *r = out.output_buffer()[0];
    ASSERT_STREQ(vmi_array_type_name(r), "SPARSE");
    EXPECT_EQ(dims_of(r), "{3,2}");
    // There is one more column start than there are columns, three for two columns, and the last
    // one equals the number of entries, 3.
    EXPECT_EQ(std::vector<int>(vmi_sparse_get_jc(r), vmi_sparse_get_jc(r) + 3), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(std::vector<int>(vmi_sparse_get_ir(r), vmi_sparse_get_ir(r) + 3), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(std::vector<double>(vmi_sparse_get_pr(r), vmi_sparse_get_pr(r) + 3), (std::vector<double>{-1, 1.5, 4}));
  }
  // A host without native sparse outputs receives a new workspace object.
  set_current_interface_config(1);
  sparse_storage::t_wscmat_c z(2, 2);
  z.write(0, 1, {0, 1});
  mexargs_out out(1);
  out.pop().from_sparse(z, 2);
  const vmi_array *h = out.output_buffer()[0];
  ASSERT_STREQ(vmi_array_type_name(h), "VELMOR OBJECT ID");
  EXPECT_EQ(vmi_objid_get_data(h)[0].cid, id_type(SPMAT_CLASS_ID));
  // The handle carries only an id and a class. The cast gives null if the object behind the id is
  // of another type, and the assertion stops the test before it is used.
  auto *g = dynamic_cast<velmorint_gsparse *>(workspace().object_at(vmi_objid_get_data(h)[0].id));
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->storage().is_complex());
  EXPECT_EQ(g->storage().nnz(), 1u);
  // As the entry does on success: the record changes hands, the object stays.
  testrec::record taken(out.output_buffer()[0]);
  // The record now belongs to taken. Emptying the buffer keeps the output list from freeing it a
  // second time when it is destroyed.
  out.output_buffer().clear();
  // Without this mark the destructor would treat the command as failed and delete the new object.
  out.set_okay(true);
}

TEST_F(Args, FailedCommandLeavesNoRecordAndNoObject) {
  // Counts are compared with this starting value, so the test does not depend on the list being
  // empty.
  const size_t before = workspace().get_obj_list().card();
  {
    mexargs_out out(-1);
    out.pop().from_new_gsparse();
    out.pop().from_new_gsparse().allocate(sparse_storage::WSC, 2, 2, sparse_storage::REAL);
    out.pop().create_darray(10, 10);
    // The objects are in the list as soon as their outputs are made, while the command is still
    // running, so a failure has something to undo.
    EXPECT_EQ(workspace().get_obj_list().card(), before + 2);
  } // not marked successful: records freed (the sanitizer checks), objects deleted
  EXPECT_EQ(workspace().get_obj_list().card(), before);
  {
    mexargs_out out(1);
    out.pop().from_new_gsparse();
    testrec::record taken(out.output_buffer()[0]);
    out.output_buffer().clear();
    out.set_okay(true);
  }
  // Of the three objects made in this test only the one from the successful list remains; TearDown
  // removes it.
  EXPECT_EQ(workspace().get_obj_list().card(), before + 1);
}

} // namespace
