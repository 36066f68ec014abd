/*
 * Runs short assembly texts on fixed data and checks the tensor values, error messages, run counts
 * or printed text that result. Each test builds an evaluation, which puts the prelude in front of
 * its text and hands four arrays and a probe output to generic_assembly before parsing. Values
 * come back through the probe as one flat list. Index numbers in a text start at 1.
 */
#include <gtest/gtest.h>

#include "bgeot_test_util.h"
#include "velmor_asm_test_util.h"

using namespace velmor;
using asm_test::probe_vec;
using bgeot_test::message_of;

namespace {

// data$1 = t, 3 x 2, t(i,j) = 1 + i + 3j; data$2 = u = (7, 8); data$3 = s, 2 x 2,
// s(i,j) = 1 + i + 2j (not symmetric); data$4 is empty.
const char *const prelude = "t=data$1(3,2); u=data$2(2); s=data$3(2,2); ";

struct evaluation : asm_test::data_store {
  generic_assembly ga;
  probe_vec *vec = new probe_vec;
  explicit evaluation(const std::string &text) : ga(prelude + text) {
    // The order of these calls gives the arrays their numbers data$1 to data$4, which the prelude
    // relies on.
    ga.add_data(new asm_data<std::vector<double>>(keep({1, 2, 3, 4, 5, 6})));
    ga.add_data(new asm_data<std::vector<double>>(keep({7, 8})));
    ga.add_data(new asm_data<std::vector<double>>(keep({1, 2, 3, 4})));
    ga.add_data(new asm_data<std::vector<double>>(keep({})));
    ga.add_vector_output(vec);
  }
  // The stderr capture is closed before exec_convex, so an error thrown there leaves no capture
  // open for the next evaluation.
  std::vector<double> run() {
    testing::internal::CaptureStderr();  // unused identifiers are announced
    ga.parse();
    testing::internal::GetCapturedStderr();
    ga.exec_convex(0, 255);
    return vec->last->values;
  }
};

} // namespace

// Each expression against its dense value, first index fastest.
TEST(AsmNodes, ExpressionsEqualDenseContractions) {
  // The first row starts with 1*7 + 4*8 = 39. As a matrix s is (1 3; 2 4), so sym(s) copies the
  // lower 2 over the 3, while s{2,1} swaps them first and keeps the 3. A repeated number, as in
  // s{1,1}, keeps the diagonal and zeroes the rest. In sym(s)+s the third value is 4; symmetrizing
  // s alone would give 2 + 3 = 5.
  const struct {
    const char *text;
    std::vector<double> expected;
  } rows[] = {
      {"V(3)+=t(:,j).u(j)", {39, 54, 69}},
      {"V(3,2)+=t(:,j).s(j,:)", {9, 12, 15, 19, 26, 33}},
      {"V()+=t(i,j).t(i,j)", {91}},
      {"V()+=s(i,i)", {5}},
      {"V(3)+=t(:,j).s(j,k).u(k)", {215, 292, 369}},
      {"V(2)+=s(i,:).u(i)", {23, 53}},
      {"V(2,2)+=u(:).u(:)", {49, 56, 56, 64}},
      {"V(3)+=t(:,2)", {4, 5, 6}},
      {"V(2)+=t(3,:)", {3, 6}},
      {"V(2,3)+=t{2,1}", {1, 4, 2, 5, 3, 6}},
      {"V(2,2)+=s{1,1}", {1, 0, 0, 4}},
      {"V(2,2)+=sym(s)", {1, 2, 2, 4}},
      {"V(2,2)+=sym(s{2,1})", {1, 3, 3, 4}},
      {"V(2,2)+=sym(s)+s", {2, 4, 4, 8}},  // sym takes the whole sum: sym(s+s)
      {"V(2,2)+=sym(t(i,:).t(i,:))", {14, 32, 32, 77}},
      {"V(2,2)+=sym(s(:,i).s(i,:))", {7, 10, 10, 22}},  // the lower triangle of s s, mirrored
      {"V(2,2)+=(s(:,i).s(i,:)){2,1}", {7, 15, 10, 22}},
      {"p=(s(:,i).s(i,:)){2,1}; V(2)+=p(:,1)", {7, 15}},
      {"d=(s(:,i).s(i,:)){1,1}; V(2)+=d(:,2)", {0, 22}},
      // Permuted masks out of the order of their first index: v(a, b, c) = t(b, c) u(a).
      {"V(2,3,2)+=(t(:,:).u(:)){3,1,2}", {7, 8, 14, 16, 21, 24, 28, 32, 35, 40, 42, 48}},
      {"p=(t(:,:).u(:)){3,1,2}; V(3)+=p(2,:,2)", {32, 40, 48}},
      {"V(3,2)+=t*2-t/2", {1.5, 3, 4.5, 6, 7.5, 9}},
      {"V(2)+=u+1", {8, 9}},
      {"V(2)+=1-u", {-6, -7}},
      {"V(2)+=-u", {-7, -8}},
      {"V(2)+=(u+u)*3", {42, 48}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    evaluation e(r.text);
    std::vector<double> got = e.run();
    // Exact comparison works because each value is a small integer or a half, which a double holds
    // without rounding.
    EXPECT_EQ(got, r.expected);
  }
}

// Texts count from 1 but messages from 0, so t(:,3) is reported as index 2 of dimension 1. A range
// [0..3] means size 3, upper end excluded.
TEST(AsmNodes, ShapeErrors) {
  const struct {
    const char *text, *message;
  } rows[] = {
      {"V(2)+=t(i,i)", "tensor error: can't reduce the diagonal of a tensor of size [0..3]x[0..2] with 'ii'"},
      {"V(2)+=t(i).u(i)", "tensor error: wrong number of indexes for the 1th argument of the reduction "
                          "t(i).u(i) (ranges=[0..3]x[0..2])"},
      {"V(2)+=t+s", "tensor error: can't add two tensors of sizes [0..3]x[0..2] and [0..2]x[0..2]"},
      {"V(2)+=sym(t)", "tensor error: can't symmetrize a non-square tensor of sizes [0..3]x[0..2]"},
      {"V(2)+=t(:,3)", "tensor error: can't slice tensor [0..3]x[0..2] at index 2 of dimension 1"},
      {"V(2)+=t{1,1}", "tensor error: can't take the diagonal of a tensor of sizes [0..3]x[0..2] at indexes 0 and 1"},
      {"V(2)+=u{1,2}", "tensor error: can't reorder tensor 'u{1,2}' of dimensions [0..2] with this permutation: "
                       "vector(2) [ 0, 1 ]"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    evaluation e(r.text);
    EXPECT_EQ(message_of([&] { e.run(); }), r.message);
  }
}

TEST(AsmNodes, SharedNodesRunOncePerConvexAndResetBetweenRuns) {
  evaluation e("w=t(:,j).u(j); V(3)+=w+w");
  e.run();
  // w is (39, 54, 69), and its two uses double each entry.
  EXPECT_EQ(e.vec->last->values, (std::vector<double>{78, 108, 138}));
  EXPECT_EQ(e.vec->last->runs, 1);
  e.ga.exec_convex(0, 255);  // same pair: nothing runs again
  EXPECT_EQ(e.vec->last->runs, 1);
  e.ga.reset_current_convexes();  // a new assembly starting on the same pair runs again
  e.ga.exec_convex(0, 255);
  EXPECT_EQ(e.vec->last->runs, 2);
}

TEST(AsmNodes, ZeroRangesGiveNodesWithoutStorage) {
  evaluation e("z=data$4(0); V(0)+=z+1");
  // run() would discard the captured text, so its steps are spelled out here inside one capture.
  testing::internal::CaptureStderr();
  e.ga.parse();
  e.ga.exec_convex(0, 255);
  const std::string err = testing::internal::GetCapturedStderr();
  // Only a substring is searched, because the unused names t, u and s are announced on the same
  // stream.
  EXPECT_NE(err.find("and 0 non-nul elements!"), std::string::npos);
  EXPECT_TRUE(e.vec->last->values.empty());
}

TEST(AsmNodes, PrintWritesTheStoredEntries) {
  evaluation e("print u(:); V(2)+=u");
  // gtest captures stdout and stderr separately, so this capture can stay open while run() opens
  // its own.
  testing::internal::CaptureStdout();
  e.run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "------- > evaluation of u(:), at\nconvex 0\n  size   = [0..2]\n @[0] = 7\n @[1] = 8\n");
}
