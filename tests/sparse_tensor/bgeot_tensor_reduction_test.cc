// Tensor reductions against a dense contraction written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "bgeot_sparse_test_util.h"
#include "sparse_tensor/bgeot_tensor_reduction.h"

using namespace bgeot;
using bgeot_test::all_tuples;
using bgeot_test::dense_tensor;
using bgeot_test::message_of;

namespace {

struct ref_operand {
  const dense_tensor *t;
  std::string letters;
};

/// Dense contraction: kept (blank) indices in order of appearance, every letter summed
/// over its range, repeated letters equal.
std::vector<double> reference(const std::vector<ref_operand> &ops) {
  // Ranges of kept indices go to out; each new letter goes to ls and its range to lr at the same
  // place. The range comes from the letter's first appearance, and later ones must agree with it.
  tensor_ranges out, lr;
  std::string ls;
  for (const ref_operand &o : ops)
    for (std::size_t i = 0; i < o.letters.size(); ++i) {
      if (o.letters[i] == ' ')
        out.push_back(o.t->r[i]);
      else if (ls.find(o.letters[i]) == std::string::npos) {
        ls.push_back(o.letters[i]);
        lr.push_back(o.t->r[i]);
      }
    }
  dense_tensor res(out);
  // With no kept index, or no letter, the loop over that list must still run once, on the empty
  // tuple: a trace then gives one value, and an outer product one term per element.
  for (const tensor_ranges &y : all_tuples(out))
    for (const tensor_ranges &l : all_tuples(lr)) {
      double p = 1;
      // Blanks use up y in the order in which they were pushed to out, so ko runs on across the
      // operands. For " k" and "k ", y[0] goes to the first and y[1] to the second.
      std::size_t ko = 0;
      for (const ref_operand &o : ops) {
        tensor_ranges x(o.letters.size());
        for (std::size_t i = 0; i < x.size(); ++i)
          x[i] = o.letters[i] == ' ' ? y[ko++] : l[ls.find(o.letters[i])];
        p *= o.t->at(x);
      }
      res.at(y) += p;
    }
  return res.v;
}

void expect_near_all(const std::vector<double> &got, const std::vector<double> &want, double tol = 1e-13) {
  // A failed ASSERT leaves only this helper, which keeps the loop inside both vectors; the calling
  // test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "at " << i;
}

/// Random dense operands for (ranges, letters) pairs, reduced both ways.
struct reduction_case {
  const char *what;
  std::vector<std::pair<tensor_ranges, std::string>> ops;
  bool vectorised;  // the top-level walk takes the daxpy run
};

} // namespace

TEST(TensorReduction, EqualsTheDenseContraction) {
  const reduction_case cases[] = {
      {"matrix times vector", {{{5, 4}, " j"}, {{4}, "j"}}, true},
      {"transposed matrix times vector", {{{4, 5}, "i "}, {{4}, "i"}}, false},
      {"matrix product", {{{3, 6}, " k"}, {{6, 4}, "k "}}, true},
      {"matrix product, other index order", {{{6, 3}, "k "}, {{4, 6}, " k"}}, false},
      {"matrix product scaled by a vector", {{{3, 5}, " k"}, {{5, 4}, "kj"}, {{4}, "j"}}, false},
      {"three operands on one letter", {{{3, 5}, " i"}, {{5, 4}, "i "}, {{5}, "i"}}, true},
      {"trace", {{{4, 4}, "ii"}}, false},
      {"trace over the outer indices", {{{3, 2, 3}, "i i"}}, false},
      {"scalar a(i,j) b(j): i first in a sub-reduction", {{{4, 3}, "ij"}, {{3}, "j"}}, false},
      {"outer product", {{{3}, " "}, {{4}, " "}}, true},
      {"four operands on one letter", {{{3}, "i"}, {{3}, "i"}, {{3, 2}, "i "}, {{3}, "i"}}, false},
      {"six operands that split",
       {{{3, 4}, " a"}, {{4, 5}, "ab"}, {{5, 3}, "bc"}, {{3, 4}, "cd"}, {{4, 2}, "de"}, {{2, 3}, "e "}},
       false},
      {"summed letters kept twice by a sub-reduction", {{{3, 4}, "ik"}, {{4, 3}, "ki"}, {{3}, "i"}}, false},
      {"repeated letter across three operands", {{{2, 3, 2}, "aba"}, {{3, 3}, "bb"}, {{2}, " "}}, false},
  };
  unsigned seed = 1;
  for (const reduction_case &c : cases) {
    SCOPED_TRACE(c.what);
    // The tensors are held by pointer so that they keep their addresses while the vector grows,
    // since ref stores those addresses.
    std::vector<std::unique_ptr<dense_tensor>> ts;
    std::vector<ref_operand> ref;
    tensor_reduction red;
    for (const auto &o : c.ops) {
      ts.emplace_back(new dense_tensor(o.first));
      ts.back()->randomize(seed++);
      ref.push_back({ts.back().get(), o.second});
      red.add_operand(ts.back()->view(), o.second);
    }
    red.plan();
    // Splitting has to bring six operands down to at most four for the final loop nest, because
    // run already refuses five.
    EXPECT_LE(red.nb_operands(), 4u);
    red.run();
    // Computed before the operands are doubled below, since reference reads the tensors
    // themselves.
    const std::vector<double> want = reference(ref);
    expect_near_all(red.values(), want);
    if (c.vectorised) {
      EXPECT_GT(red.walk().vector_length(), 0);
    }
    // A second run starts again from zero and reads the operands' current values.
    for (auto &t : ts)
      for (double &x : t->v) x *= 2;
    red.run();
    // Each operand was doubled once, so the result grows by 2^N: 4 for two operands, 64 for six.
    // Adding to the first run's values would give 5 times want for two operands.
    const double scale = std::pow(2.0, double(c.ops.size()));
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(red.values()[i], scale * want[i], 1e-12);
  }
}

TEST(TensorReduction, SlicedAndRestrictedOperands) {
  dense_tensor t({3, 4, 2}), m({4, 4}), v({4});
  t.randomize(11);
  m.randomize(12);
  v.randomize(13);

  // s(i, k) = t(i, k, 1), a slice; l the lower triangle of m.
  dense_tensor s({3, 4}), l({4, 4});
  for (const tensor_ranges &x : all_tuples({3, 4})) s.at(x) = t.at({x[0], x[1], 1});
  // Where the restricted view stores nothing, the dense copy holds 0 and adds nothing to the sum,
  // so both ways must agree.
  for (const tensor_ranges &x : all_tuples({4, 4})) l.at(x) = x[0] >= x[1] ? m.at(x) : 0.0;
  sparse_tensor_shape tri;
  tri.set_ndim(2);
  tri.push_mask(sparse_tensor_mask::triangle(4));

  tensor_reduction red;
  // The slice removes index 2, so a tensor of three indices takes two letters here.
  red.add_operand(sparse_tensor_view::sliced_view(t.view(), {2, 1}), " k");
  red.add_operand(sparse_tensor_view::restricted_view(m.view(), tri), "kj");
  red.add_operand(v.view(), "j");
  red.plan();
  red.run();
  expect_near_all(red.values(), reference({{&s, " k"}, {&l, "kj"}, {&v, "j"}}));
}

TEST(TensorReduction, AddsIntoTheCallersView) {
  dense_tensor a({3, 4}), b({4}), out({3}, 1.0);
  a.randomize(3);
  b.randomize(4);
  const std::vector<double> want = reference({{&a, " j"}, {&b, "j"}});
  tensor_reduction red;
  red.add_operand(a.view(), " j");
  red.add_operand(b.view(), "j");
  const sparse_tensor_view ov = out.view();
  // The result goes to the caller's storage, which run adds to without clearing it, so out keeps
  // its initial 1 and grows by want at each run.
  red.plan(&ov);
  red.run();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(out.v[i], 1.0 + want[i], 1e-13);
  red.run();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(out.v[i], 1.0 + 2 * want[i], 1e-13);
  EXPECT_TRUE(red.values().empty());

  // Only the stored part of an output view receives values.
  dense_tensor o2({3}, 0.0);
  // The restricted view still has index 0 with range 3, matching the kept index of a, but stores
  // only its value 1.
  sparse_tensor_view o2v = sparse_tensor_view::restricted_view(o2.view(), sparse_tensor_shape::sliced(o2.view(), {0, 1}));
  tensor_reduction r2;
  r2.add_operand(a.view(), " j");
  r2.add_operand(b.view(), "j");
  r2.plan(&o2v);
  r2.run();
  EXPECT_EQ(o2.v[0], 0.0);
  EXPECT_NEAR(o2.v[1], want[1], 1e-13);
  EXPECT_EQ(o2.v[2], 0.0);
}

TEST(TensorReduction, OperandsWithNoCommonElementSumToZero) {
  dense_tensor a({3}, 2.0), b({3}, 3.0);
  sparse_tensor_view va = sparse_tensor_view::restricted_view(a.view(), sparse_tensor_shape::sliced(a.view(), {0, 0}));
  sparse_tensor_view vb = sparse_tensor_view::restricted_view(b.view(), sparse_tensor_shape::sliced(b.view(), {0, 1}));
  tensor_reduction red;
  red.add_operand(va, "i");
  red.add_operand(vb, "i");
  red.plan();
  red.run();
  // The dense sum would be 3 * 2 * 3 = 18. Here one operand stores only i = 0 and the other only i
  // = 1, so no term remains; that is a valid result, not an error.
  EXPECT_EQ(red.values(), (std::vector<double>{0.0}));
}

TEST(TensorReduction, GroupsCostingTooMuchAreNotSplit) {
  // Each letter belongs to one operand only; below the cost limit every operand is summed
  // apart first, at the limit (10^8 values) the reduction keeps one loop nest.
  static double dummy = 0;
  // These views are planned but not run, so one double can serve as the base for 10^8 elements.
  static double *dummy_ref = &dummy;
  for (size_type n : {size_type(3), size_type(10000)}) {
    SCOPED_TRACE(n);
    tensor_reduction red;
    for (const char *ls : {"ij", "kl", "mn"}) {
      sparse_tensor_view v({n, n});
      v.set_base(&dummy_ref);
      red.add_operand(v, ls);
    }
    red.plan();
    EXPECT_EQ(red.nb_operands(), 3u);
    // For n = 3 each operand is first summed to a scalar and the top walk has no index left; for n
    // = 10000 all six letters stay in it.
    EXPECT_EQ(red.walk().ndim(), n == 3 ? 0 : 6);
  }
  // a(i,j) b(j): i touches a alone and is summed first; the top loop then walks j only.
  dense_tensor a({4, 3}), b({3});
  tensor_reduction red;
  red.add_operand(a.view(), "ij");
  red.add_operand(b.view(), "j");
  red.plan();
  EXPECT_EQ(red.nb_operands(), 2u);
  EXPECT_EQ(red.walk().ndim(), 1);
}

TEST(TensorReduction, Errors) {
  dense_tensor p({3}, 1.0), q({4}, 1.0), m({3, 4}, 1.0);
  {
    tensor_reduction red;
    for (int k = 0; k < 5; ++k) red.add_operand(p.view(), "i");
    // Five operands on one letter pass plan; the limit is met only in run.
    red.plan();
    EXPECT_EQ(message_of([&] { red.run(); }), "unhandled reduction case ! (N=5)");
  }
  {
    tensor_reduction red;
    // The message gives the later operand's range first, then the earlier one's.
    red.add_operand(q.view(), "i");
    red.add_operand(p.view(), "i");
    EXPECT_EQ(message_of([&] { red.plan(); }), "inconsistent dimensions for reduction index i(3 != 4)");
  }
  {
    tensor_reduction red;
    for (int k = 0; k < 33; ++k) red.add_operand(p.view(), "i");
    EXPECT_EQ(message_of([&] { red.plan(); }),
              "wow it was assumed that nobody would ever need a reduction on more than 32 tensors..");
  }
  {
    // 32 operands and the result: 33 views for one iterator.
    tensor_reduction red;
    for (int k = 0; k < 32; ++k) red.add_operand(p.view(), "i");
    EXPECT_EQ(message_of([&] { red.plan(); }), "<no error>");
    EXPECT_EQ(message_of([&] { red.run(); }), "unhandled reduction case ! (N=32)");
  }
  {
    tensor_reduction red;
    EXPECT_EQ(message_of([&] { red.plan(); red.run(); }), "unhandled reduction case ! (N=0)");
  }
  const sparse_tensor_view wrong = p.view();  // the kept index has range 4
  // An object is planned once and can then be run repeatedly: run before plan and a second plan
  // are both refused. A letter repeated within one operand needs equal ranges, which 3 and 4 are
  // not.
  std::vector<std::pair<const char *, std::function<void()>>> internal = {
      {"letters shorter than the indices", [&] { tensor_reduction r; r.add_operand(m.view(), "i"); }},
      {"letters longer than the indices", [&] { tensor_reduction r; r.add_operand(p.view(), "ij"); }},
      {"diagonal of unequal ranges", [&] { tensor_reduction r; r.add_operand(m.view(), "ii"); }},
      {"output view of other ranges",
       [&] { tensor_reduction r; r.add_operand(m.view(), "i "); r.add_operand(p.view(), "i"); r.plan(&wrong); }},
      {"run before plan", [&] { tensor_reduction r; r.add_operand(p.view(), "i"); r.run(); }},
      {"second plan", [&] { tensor_reduction r; r.add_operand(p.view(), "i"); r.plan(); r.plan(); }},
  };
  for (auto &c : internal) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(message_of(c.second), "");
  }
}

TEST(TensorReduction, StridedAxpyStaysInsideItsRuns) {
  // Runs of 20 go to BLAS; element i of a run is at start + i inc, whatever the sign.
  for (int incx : {1, -1, 2, -3})
    for (int incy : {1, -2}) {
      SCOPED_TRACE(std::to_string(incx) + " " + std::to_string(incy));
      const int n = 20, ax = std::abs(incx), ay = std::abs(incy);
      // Each run starts or ends at element 1 and leaves spare elements at both ends, which must
      // keep their fill value.
      std::vector<double> x(std::size_t(n * ax + 2), 1e6), y(std::size_t(n * ay + 2), -1e6);
      // A negative increment starts at the high end: for -3 the first element is x[58] and the
      // last x[1]. BLAS expects the lowest address in that case, so such a start cannot be handed
      // on unchanged.
      const double *x0 = incx > 0 ? &x[1] : &x[1 + std::size_t((n - 1) * ax)];
      double *y0 = incy > 0 ? &y[1] : &y[1 + std::size_t((n - 1) * ay)];
      for (int i = 0; i < n; ++i) {
        const_cast<double &>(x0[i * incx]) = i;
        y0[i * incy] = 100 * i;
      }
      detail::strided_axpy(n, 2.0, x0, incx, y0, incy);
      // The sum is 100 i + 2 i, whole numbers that a double holds exactly, hence EXPECT_EQ.
      for (int i = 0; i < n; ++i) EXPECT_EQ(y0[i * incy], 102.0 * i);
      EXPECT_EQ(y.front(), -1e6);
      EXPECT_EQ(y.back(), -1e6);
    }
}
