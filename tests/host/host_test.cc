// The Vudavo stand-in: readers and writers, strictness, the call protocol, spt_,
// heap tracking, failure injection, argument-count messages and display.
// GoogleTest names template parameters Lhs and Rhs, which the API's macros of
// the same names would rewrite: include it first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vmsh.h"
#include "vmsh_builtins.h"
#include "vudavo_api.h"
#include "vudavo_host.h"

namespace {

using vdh::value;

// --- a fake toolbox entry: copies every input to an output through the C API ---

// Copies the variable at `src` into `dst` (a list item when `list` is set),
// exactly as a conversion layer would: one reader, one writer per kind.
int copy_item(int *src, int pos, int *list, int item) {
  // Returns 0 on success and 1 at the first API call that fails. Apart from an unhandled type it
  // raises no error itself, so the caller has to report the failure.
  int type = 0, rows = 0, cols = 0;
  if (getVarType(pvApiCtx, src, &type).iErr) return 1;
  vd_err e{};
  switch (type) {
  case VD_DOUBLE: {
    double *re, *im;
    // Complexity is asked first because the strict readers do not convert: the real reader refuses
    // a complex variable and the complex reader refuses a real one.
    if (isVarComplex(pvApiCtx, src)) {
      if ((e = getComplexMatrixOfDouble(pvApiCtx, src, &rows, &cols, &re, &im)).iErr) return 1;
      e = list ? createComplexMatrixOfDoubleInList(pvApiCtx, pos, list, item, rows, cols, re, im)
               : createComplexMatrixOfDouble(pvApiCtx, pos, rows, cols, re, im);
    } else {
      if ((e = getMatrixOfDouble(pvApiCtx, src, &rows, &cols, &re)).iErr) return 1;
      e = list ? createMatrixOfDoubleInList(pvApiCtx, pos, list, item, rows, cols, re)
               : createMatrixOfDouble(pvApiCtx, pos, rows, cols, re);
    }
    break;
  }
  case VD_BOOLEAN: {
    int *b;
    if ((e = getMatrixOfBoolean(pvApiCtx, src, &rows, &cols, &b)).iErr) return 1;
    e = list ? createMatrixOfBooleanInList(pvApiCtx, pos, list, item, rows, cols, b)
             : createMatrixOfBoolean(pvApiCtx, pos, rows, cols, b);
    break;
  }
  case VD_INTEGER: {
    int prec = 0;
    if (getMatrixOfIntegerPrecision(pvApiCtx, src, &prec).iErr) return 1;
    // Any other precision goes to the unsigned reader, which accepts uint32 but answers int8 with
    // a type error, so an unsupported width makes the copy fail instead of being misread.
    if (prec == VD_INT32) {
      int *d;
      if ((e = getMatrixOfInteger32(pvApiCtx, src, &rows, &cols, &d)).iErr) return 1;
      e = list ? createMatrixOfInteger32InList(pvApiCtx, pos, list, item, rows, cols, d)
               : createMatrixOfInteger32(pvApiCtx, pos, rows, cols, d);
    } else {
      unsigned *d;
      if ((e = getMatrixOfUnsignedInteger32(pvApiCtx, src, &rows, &cols, &d)).iErr) return 1;
      e = list ? createMatrixOfUnsignedInteger32InList(pvApiCtx, pos, list, item, rows, cols, d)
               : createMatrixOfUnsignedInteger32(pvApiCtx, pos, rows, cols, d);
    }
    break;
  }
  case VD_STRINGS: {
    // Strings take three calls to the same reader: the first gives the dimensions, which size
    // lens, the second gives the lengths, which size the buffers, and the third fills the buffers.
    // None can be skipped, since each needs storage sized by the one before.
    if (getMatrixOfString(pvApiCtx, src, &rows, &cols, nullptr, nullptr).iErr) return 1;
    std::vector<int> lens(static_cast<size_t>(rows) * cols);
    if (getMatrixOfString(pvApiCtx, src, &rows, &cols, lens.data(), nullptr).iErr) return 1;
    std::vector<std::vector<char>> bufs;
    std::vector<char *> ptrs;
    // One char more than the length leaves room for the terminating null, which the writers need
    // because they receive no lengths.
    for (int len : lens) bufs.emplace_back(len + 1);
    for (auto &b : bufs) ptrs.push_back(b.data());
    if (getMatrixOfString(pvApiCtx, src, &rows, &cols, lens.data(), ptrs.data()).iErr) return 1;
    e = list ? createMatrixOfStringInList(pvApiCtx, pos, list, item, rows, cols, ptrs.data())
             : createMatrixOfString(pvApiCtx, pos, rows, cols, ptrs.data());
    break;
  }
  case VD_SPARSE: {
    int nnz, *counts, *colpos;
    double *re, *im;
    if (isVarComplex(pvApiCtx, src)) {
      if (getComplexSparseMatrix(pvApiCtx, src, &rows, &cols, &nnz, &counts, &colpos, &re, &im).iErr)
        return 1;
      e = list ? createComplexSparseMatrixInList(pvApiCtx, pos, list, item, rows, cols, nnz, counts,
                                                 colpos, re, im)
               : createComplexSparseMatrix(pvApiCtx, pos, rows, cols, nnz, counts, colpos, re, im);
    } else {
      if (getSparseMatrix(pvApiCtx, src, &rows, &cols, &nnz, &counts, &colpos, &re).iErr) return 1;
      e = list ? createSparseMatrixInList(pvApiCtx, pos, list, item, rows, cols, nnz, counts, colpos, re)
               : createSparseMatrix(pvApiCtx, pos, rows, cols, nnz, counts, colpos, re);
    }
    break;
  }
  case VD_LIST:
  case VD_MLIST: {
    // A list is created with n unfilled items, and dst then receives the address through which the
    // items are written. The same pos is passed down at every depth, because the in-list writers
    // expect the stack position of the outermost list and not a place within it.
    int n = 0, *dst = nullptr;
    if (getListItemNumber(pvApiCtx, src, &n).iErr) return 1;
    if (type == VD_LIST)
      e = list ? createListInList(pvApiCtx, pos, list, item, n, &dst) : createList(pvApiCtx, pos, n, &dst);
    else
      e = list ? createMListInList(pvApiCtx, pos, list, item, n, &dst) : createMList(pvApiCtx, pos, n, &dst);
    if (e.iErr) return 1;
    // The API numbers list items from 1 to n.
    for (int i = 1; i <= n; ++i) {
      int *child;
      if (getListItemAddress(pvApiCtx, src, i, &child).iErr) return 1;
      // The child becomes the source and the new list the target, so nested lists of any depth go
      // through this same branch. A failure below leaves the list partly filled and is passed
      // straight up.
      if (copy_item(child, pos, dst, i)) return 1;
    }
    // Creation was checked before the loop and each item within it, so e has nothing more to tell.
    return 0;
  }
  default:
    // The type is named here because the caller's own message gives just the argument number. Both
    // messages end up in the error text of the call.
    Scierror(999, "copy: unhandled type %d\n", type);
    return 1;
  }
  return e.iErr ? 1 : 0;
}

// The fake entry: output k is a copy of input k, made at Rhs + k.
int copy_entry() {
  // The loop ends at the smaller of the two counts. With one input and two requested outputs it
  // sets LhsVar(1) alone and leaves LhsVar(2) as the host prepared it, which the shell test of a
  // missing output depends on.
  for (int k = 1; k <= Rhs && k <= Lhs; ++k) {
    int *addr;
    if (getVarAddressFromPosition(pvApiCtx, k, &addr).iErr) return 0;
    if (copy_item(addr, Rhs + k, nullptr, 0)) {
      // Failure reaches the host through Scierror and not through the return value, which is 0 on
      // this path as well.
      Scierror(999, "copy: argument %d failed\n", k);
      return 0;
    }
    // Outputs go above the inputs because the writers refuse positions 1 to Rhs. With two inputs
    // the copies lie at positions 3 and 4, and LhsVar tells the host where to find them.
    LhsVar(k) = Rhs + k;
  }
  return 0;
}

// The host keeps its stack, entry and pending failures in global state, so each test starts by
// clearing them. Failures are cleared again afterwards, since one that was armed but has not fired
// would otherwise hit a later test that does not use this fixture.
class Host : public ::testing::Test {
protected:
  void SetUp() override {
    vdh::clear_failures();
    vdh::reset();
  }
  void TearDown() override { vdh::clear_failures(); }
};

TEST_F(Host, EveryKindSurvivesARoundTripThroughReadersAndWriters) {
  vdh::set_entry(&copy_entry);
  const std::vector<std::pair<const char *, value>> cases = {
      {"real", vdh::dbl_rows({{1, 2, 3}, {4, 5, 6}})},
      {"complex", vdh::cplx(1, 2, {{1, -2}, {0.5, 3}})},
      {"empty", vdh::empty()},
      {"boolean", vdh::boolean(2, 2, {1, 0, 0, 1})},
      {"int32", vdh::integer(VD_INT32, 1, 3, {-7, 0, 2147483647})},
      {"uint32", vdh::integer(VD_UINT32, 2, 1, {0, 4294967295u})},
      {"strings", vdh::strings(2, 2, {"a", "", "ccc", "dd"})},
      {"sparse", vdh::sparse(3, 4, {1, 3, 3, 2}, {4, 1, 2, 2}, {1.5, -2, 0, 7})},
      {"sparse complex", vdh::sparse_complex(2, 2, {2, 1}, {1, 2}, {{1, 1}, {0, -3}})},
      {"empty sparse", vdh::sparse(3, 2, {}, {}, {})},
      {"list", vdh::list({vdh::dbl(1), vdh::str("x"), vdh::list({vdh::boolean(1, 1, {1})})})},
      {"objid", vdh::objid({3, 5}, {9, 10})},
  };
  // Arguments are copied onto the stack, or taken over when the caller lets them go.
  for (const auto &c : cases)
    for (bool moved : {false, true}) {
      SCOPED_TRACE(std::string(c.first) + (moved ? ", moved" : ", copied"));
      // The value under test is the second argument, behind a plain number, so that a mix-up of
      // positions or outputs shows.
      const std::vector<value> args = {vdh::dbl(0), c.second};
      // The moved form hands over a temporary copy of args, which keeps the original available for
      // the comparisons below.
      vdh::call_result r =
          moved ? vdh::call("vm_util", std::vector<value>(args), 2) : vdh::call("vm_util", args, 2);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_TRUE(r.api_errors.empty());
      ASSERT_EQ(r.outputs.size(), 2u);
      EXPECT_EQ(r.outputs[1], c.second) << vdh::display(r.outputs[1]);
      // The caller's value must stay intact in both forms, even though the readers hand out
      // pointers into the host's storage.
      EXPECT_EQ(args[1], c.second);
      EXPECT_EQ(r.lhsvar, (std::vector<int>{3, 4}));
    }
}

// --- the call protocol ---

struct seen_call {
  int fin, rhs, lhs;
  std::string fname;
};
// Entries and gateways are plain function pointers without captured state, so they leave what they
// observed in this global for the test to read.
seen_call seen;
int lhsvar_plan[3];  // what the fake entry sets as LhsVar(1..3)

int record_gateway(char *fname, unsigned long len) {
  // The name is taken by its explicit length, without relying on a terminator.
  seen.fname.assign(fname, len);
  return 0;
}

int probe_entry() {
  // The name is emptied first and then filled by record_gateway through the call on the next line.
  // In the reverse order the assignment would wipe the recorded name. Function numbers start at 1,
  // hence Fin - 1 as the index.
  seen = {Fin, Rhs, Lhs, ""};
  sci_gateway(const_cast<char *>(vdh::function_names()[Fin - 1].c_str()), &record_gateway);
  // Outputs 1 and 2 at Rhs+1 and Rhs+2; position Rhs+3 is left without a variable.
  for (int k = 1; k <= 2; ++k) {
    // The values 10 and 20 identify the position they were written to, so the test can tell which
    // variable an output was read from.
    double x = 10.0 * k;
    createMatrixOfDouble(pvApiCtx, Rhs + k, 1, 1, &x);
  }
  // Writes no more entries than the caller asked for and no more than the plan holds.
  for (int k = 0; k < 3 && k < Lhs; ++k) LhsVar(k + 1) = lhsvar_plan[k];
  // The line is printed in two pieces to check that the host joins them without adding anything
  // between.
  sciprint("probe %s ", "ran");
  sciprint("twice\n");
  return 0;
}

TEST_F(Host, CallSetsFinRhsLhsAndReadsOutputsFromLhsVar) {
  vdh::set_entry(&probe_entry);
  struct call_case {
    const char *name;
    int nargs, lhs;
    std::vector<int> plan;          // LhsVar entries set by the entry
    std::vector<double> outputs;    // values read back
  };
  // The plans hold stack positions and therefore depend on nargs. With three inputs the values 10
  // and 20 lie at 4 and 5, while without inputs they lie at 1 and 2.
  const call_case cases[] = {
      {"vm_mesh_set", 3, 2, {4, 5, 0}, {10, 20}},
      {"vm_workspace", 0, 0, {1, 0, 0}, {10}},        // Lhs 0 is asked as 1
      {"sp_mgcr", 1, 1, {0, 2, 0}, {}},               // LhsVar(1) = 0: no output at all
      {"sp_lu", 2, 3, {3, 4, 5}, {10, 20}},           // position 5 holds nothing
      {"vm_asm", 2, 2, {4, 3, 0}, {20, 10}},          // order follows LhsVar
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::copy(c.plan.begin(), c.plan.end(), lhsvar_plan);
    std::vector<value> args(c.nargs, vdh::dbl(1));
    vdh::call_result r = vdh::call(c.name, args, c.lhs);
    // The call succeeds even where fewer outputs come back than were asked for: a zero or a
    // position without a variable shortens the list and raises no error.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(seen.fin, vdh::function_number(c.name));
    EXPECT_EQ(seen.fname, c.name);
    EXPECT_EQ(seen.rhs, c.nargs);
    // An entry sees at least one requested output, even when the caller asks for none.
    EXPECT_EQ(seen.lhs, std::max(c.lhs, 1));
    ASSERT_EQ(r.outputs.size(), c.outputs.size());
    for (size_t k = 0; k < c.outputs.size(); ++k) EXPECT_EQ(r.outputs[k], vdh::dbl(c.outputs[k]));
    EXPECT_EQ(r.printed, "probe ran twice\n");
  }
}

TEST_F(Host, FunctionTableHasTheSixtyTwoNamesInOrder) {
  const auto &names = vdh::function_names();
  ASSERT_EQ(names.size(), 62u);
  // Numbers start at 1, which leaves 0 free to mean an unknown name. The prefix is part of the
  // name, so "workspace" alone is not found.
  const std::pair<const char *, int> cases[] = {
      {"vm_workspace", 1}, {"vm_mesh_set", 18}, {"vm_exit", 52}, {"sp_luinc", 53},
      {"sp_mgcr", 62}, {"vm_nothing", 0}, {"workspace", 0}};
  for (const auto &c : cases) EXPECT_EQ(vdh::function_number(c.first), c.second) << c.first;
}

int error_entry() {
  // Scierror records the message, returns the code it was given and lets the entry carry on, which
  // is why a second error can follow the first.
  int r1 = Scierror(999, "%s: first %d\n", "vm_asm", 1);
  int r2 = Scierror(12, "second\n");
  EXPECT_EQ(r1, 999);
  EXPECT_EQ(r2, 12);
  // A variable is still created after the errors, to check that a failed call hands back no
  // outputs.
  double x = 1;
  createMatrixOfDouble(pvApiCtx, Rhs + 1, 1, 1, &x);
  LhsVar(1) = 0;
  return 0;
}

TEST_F(Host, ScierrorKeepsEveryErrorOfACallInOrder) {
  vdh::set_entry(&error_entry);
  vdh::call_result r = vdh::call("vm_asm", {});
  EXPECT_FALSE(r.ok);
  // The messages are joined in the order raised, while the code stays that of the first error:
  // 999, not 12.
  EXPECT_EQ(r.error, "vm_asm: first 1\nsecond\n");
  EXPECT_EQ(r.error_code, 999);
  EXPECT_TRUE(r.outputs.empty());
  // The next call starts clean.
  vdh::set_entry(&probe_entry);
  // The plan is a global that may still hold positions from another test. The call asks for one
  // output, so the first entry is the one that matters.
  lhsvar_plan[0] = 0;
  EXPECT_TRUE(vdh::call("vm_asm", {}).ok);
}

TEST_F(Host, UnknownNameAndMissingEntryAreErrors) {
  vdh::set_entry(&probe_entry);
  // The name is looked up by the host itself, so the error text comes from there and carries no
  // trailing newline, unlike the messages raised through Scierror.
  vdh::call_result r = vdh::call("vm_nothing", {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Undefined function: vm_nothing");
  vdh::set_entry(nullptr);
  EXPECT_FALSE(vdh::call("vm_asm", {}).ok);
}

// --- strictness ---

TEST_F(Host, MisuseOfTheApiIsRefusedWithAnError) {
  // No call is made here, so the test lays out the stack by hand. With rhs at 2, positions 1 and 2
  // count as inputs that writers must leave alone, while 3 to 6 hold variables outside the inputs
  // and 7 stays empty.
  com_.rhs = 2;
  int *str_addr = vdh::put_var(1, vdh::str("abc"));
  int *cplx_addr = vdh::put_var(2, vdh::cplx(1, 1, {{1, 2}}));
  int *real_addr = vdh::put_var(3, vdh::dbl(1));
  int *int8_addr = vdh::put_var(4, vdh::integer(VD_INT8, 1, 1, {3}));
  int *list_addr = vdh::put_var(5, vdh::list({vdh::dbl(1), vdh::dbl(2)}));
  int *stale = vdh::put_var(6, vdh::dbl(1));
  vdh::put_var(6, vdh::dbl(2));  // replaces the variable: the old address dies
  int not_a_variable = 0;
  int r, c, n, prec, *ip, *item;
  unsigned *up;
  double *re, *im;
  const double one = 1;
  // For a 2 x 2 matrix, counts_ok puts both entries in row 1. The counts {1, 1} sum to 2 and are
  // passed with nnz = 3.
  const int counts_bad_sum[] = {1, 1}, counts_ok[] = {2, 0};
  // Column 3 lies outside two columns, and {2, 2} repeats a column within row 1. Columns are
  // numbered from 1 and must strictly increase within a row.
  const int cols_out[] = {1, 3}, cols_not_increasing[] = {2, 2}, cols_ok[] = {1, 2};
  const double vals[] = {1, 2};
  // Announces room for one character where the string "abc" has three, so the reader must refuse
  // before it writes into buf.
  int lens[1] = {1};
  char buf[2], *bufs[1] = {buf};

  struct misuse_case {
    const char *what;
    int code;
    // The calls are deferred so that each runs under its own trace. They capture by reference and
    // share the output variables above, whose contents are not checked.
    std::function<vd_err()> f;
  };
  // Each row breaks one rule and names the code expected for it. The dense limit is crossed
  // narrowly: 46341 * 46341 = 2147488281, just above 2147483647. That row passes the address of a
  // single double, so the size must be refused before any data is read.
  const misuse_case cases[] = {
      {"double reader on a string", VD_ERR_TYPE, [&] { return getMatrixOfDouble(pvApiCtx, str_addr, &r, &c, &re); }},
      {"double reader on a complex", VD_ERR_TYPE, [&] { return getMatrixOfDouble(pvApiCtx, cplx_addr, &r, &c, &re); }},
      {"complex reader on a real", VD_ERR_TYPE, [&] { return getComplexMatrixOfDouble(pvApiCtx, real_addr, &r, &c, &re, &im); }},
      {"int32 reader on int8", VD_ERR_TYPE, [&] { return getMatrixOfInteger32(pvApiCtx, int8_addr, &r, &c, &ip); }},
      {"uint32 reader on int8", VD_ERR_TYPE, [&] { return getMatrixOfUnsignedInteger32(pvApiCtx, int8_addr, &r, &c, &up); }},
      {"precision of a double", VD_ERR_TYPE, [&] { return getMatrixOfIntegerPrecision(pvApiCtx, real_addr, &prec); }},
      {"sparse reader on a double", VD_ERR_TYPE, [&] { return getSparseMatrix(pvApiCtx, real_addr, &r, &c, &n, &ip, &ip, &re); }},
      {"item count of a double", VD_ERR_TYPE, [&] { return getListItemNumber(pvApiCtx, real_addr, &n); }},
      {"address of no variable", VD_ERR_ADDRESS, [&] { return getMatrixOfDouble(pvApiCtx, &not_a_variable, &r, &c, &re); }},
      {"stale address", VD_ERR_ADDRESS, [&] { return getVarType(pvApiCtx, stale, &n); }},
      {"null address", VD_ERR_ADDRESS, [&] { return getVarType(pvApiCtx, nullptr, &n); }},
      {"empty position", VD_ERR_POSITION, [&] { return getVarAddressFromPosition(pvApiCtx, 7, &ip); }},
      {"list item 0", VD_ERR_ITEM, [&] { return getListItemAddress(pvApiCtx, list_addr, 0, &item); }},
      {"list item past the end", VD_ERR_ITEM, [&] { return getMatrixOfDoubleInList(pvApiCtx, list_addr, 3, &r, &c, &re); }},
      {"string buffer too short", VD_ERR_SIZE, [&] { return getMatrixOfString(pvApiCtx, str_addr, &r, &c, lens, bufs); }},
      {"writer over an input", VD_ERR_POSITION, [&] { return createMatrixOfDouble(pvApiCtx, 2, 1, 1, &one); }},
      {"writer at position 0", VD_ERR_POSITION, [&] { return createMatrixOfDouble(pvApiCtx, 0, 1, 1, &one); }},
      {"writer past the stack", VD_ERR_POSITION, [&] { return createMatrixOfDouble(pvApiCtx, VD_MAX_VARS + 1, 1, 1, &one); }},
      {"negative rows", VD_ERR_SIZE, [&] { return createMatrixOfDouble(pvApiCtx, 3, -1, 1, &one); }},
      {"dense past 2^31 elements", VD_ERR_SIZE, [&] { return createMatrixOfDouble(pvApiCtx, 3, 46341, 46341, &one); }},
      {"negative sparse columns", VD_ERR_SIZE, [&] { return createSparseMatrix(pvApiCtx, 3, 2, -2, 0, counts_ok, cols_ok, vals); }},
      {"missing data", VD_ERR_SIZE, [&] { return createMatrixOfInteger32(pvApiCtx, 3, 1, 1, nullptr); }},
      {"negative item count", VD_ERR_SIZE, [&] { return createList(pvApiCtx, 3, -1, &ip); }},
      {"sparse counts do not sum to nnz", VD_ERR_SPARSE, [&] { return createSparseMatrix(pvApiCtx, 3, 2, 2, 3, counts_bad_sum, cols_ok, vals); }},
      {"sparse column out of range", VD_ERR_SPARSE, [&] { return createSparseMatrix(pvApiCtx, 3, 2, 2, 2, counts_ok, cols_out, vals); }},
      {"sparse columns not increasing", VD_ERR_SPARSE, [&] { return createSparseMatrix(pvApiCtx, 3, 2, 2, 2, counts_ok, cols_not_increasing, vals); }},
  };
  for (const auto &mc : cases) {
    SCOPED_TRACE(mc.what);
    vd_err e = mc.f();
    EXPECT_EQ(e.iErr, mc.code);
    // A code alone is not enough: each refusal has to carry a message too.
    EXPECT_NE(std::strlen(e.msg), 0u);
  }
  // Each misuse adds exactly one entry to the log, so a refusal that is logged twice or not at all
  // changes the count.
  EXPECT_EQ(vdh::api_errors().size(), std::size(cases));
  EXPECT_FALSE(vdh::error_raised());  // API errors are the caller's to report
}

// Sparse matrices are limited by their entries, not by rows x columns.
TEST_F(Host, SparseWritersAcceptSizesPastTheDenseLimit) {
  com_.rhs = 0;
  // One zero count per row describes a matrix without entries. With nnz = 0 there are no columns
  // or values to read, so both pointers may be null.
  const std::vector<int> counts(46341, 0);
  ASSERT_EQ(createSparseMatrix(pvApiCtx, 1, 46341, 46341, 0, counts.data(), nullptr, nullptr).iErr, 0);
  // A single entry in the last column an int can number. Room for the dense form would be
  // enormous, so the writer has to store the entry alone.
  const int one_count[1] = {1}, col[1] = {2147483647};
  const double v[1] = {5};
  ASSERT_EQ(createSparseMatrix(pvApiCtx, 2, 1, 2147483647, 1, one_count, col, v).iErr, 0);
  EXPECT_EQ(vdh::get_var(2).cols, 2147483647);
  EXPECT_EQ(vdh::get_var(1).rows, 46341);
}

TEST_F(Host, InListWritersCheckTheListItemAndPosition) {
  com_.rhs = 1;
  int *outer, *inner;
  // The outer list has two items. The second becomes an mlist, and the first is left unfilled on
  // purpose for the checks further down.
  ASSERT_EQ(createList(pvApiCtx, 2, 2, &outer).iErr, 0);
  ASSERT_EQ(createMListInList(pvApiCtx, 2, outer, 2, 1, &inner).iErr, 0);
  const double x = 4;
  EXPECT_EQ(createMatrixOfDoubleInList(pvApiCtx, 2, outer, 3, 1, 1, &x).iErr, VD_ERR_ITEM);
  // The outer list lives at position 2, and naming position 3 with its address is refused: the
  // position and the list have to belong together.
  EXPECT_EQ(createMatrixOfDoubleInList(pvApiCtx, 3, outer, 1, 1, 1, &x).iErr, VD_ERR_POSITION);
  // Writing into the nested list takes the inner address but still the position of the outer list.
  ASSERT_EQ(createMatrixOfDoubleInList(pvApiCtx, 2, inner, 1, 1, 1, &x).iErr, 0);
  // An item that was created with its list but not yet written has type 0, so the expected value
  // is built with that type by hand.
  value unfilled;
  unfilled.type = 0;
  EXPECT_EQ(vdh::get_var(2), vdh::list({unfilled, vdh::mlist({vdh::dbl(4)})}));
  // Reading an unfilled item is an error, not garbage.
  int *item;
  EXPECT_EQ(getListItemAddress(pvApiCtx, outer, 1, &item).iErr, VD_ERR_ITEM);
  // An input list is not the toolbox's to change.
  com_.rhs = 2;
  EXPECT_EQ(createMatrixOfDoubleInList(pvApiCtx, 2, outer, 1, 1, 1, &x).iErr, VD_ERR_POSITION);
}

TEST_F(Host, ReadersNeverHandOutNullForEmptyData) {
  int *addr = vdh::put_var(1, vdh::empty());
  // Starting from -1 and null shows that the reader sets all three results, even for a 0 x 0
  // matrix.
  int r = -1, c = -1;
  double *re = nullptr;
  ASSERT_EQ(getMatrixOfDouble(pvApiCtx, addr, &r, &c, &re).iErr, 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c, 0);
  EXPECT_NE(re, nullptr);
}

// --- spt_ ---

// Dense row-major copy of a row-oriented sparse layout.
std::vector<double> dense_rows(int m, int n, const std::vector<int> &counts,
                               const std::vector<int> &cols, const std::vector<double> &vals) {
  // The entries of all rows lie one after another, so k runs on across rows while counts says
  // where each row ends. Columns are numbered from 1, hence the - 1: in the matrix below, the
  // first entry of row 3 has k = 2 and column 1 and lands at index 2 * 4 + 0 = 8.
  std::vector<double> d(static_cast<size_t>(m) * n, 0.0);
  size_t k = 0;
  for (int i = 0; i < m; ++i)
    for (int e = 0; e < counts[i]; ++e, ++k) d[static_cast<size_t>(i) * n + cols[k] - 1] = vals[k];
  return d;
}

TEST_F(Host, SptTransposesRowLayoutsBothWays) {
  // 3 by 4: row 1 {(1,2) 1, (1,4) 2}, row 2 empty, row 3 {(3,1) 3, (3,2) 4, (3,4) 5}.
  int m = 3, n = 4, nnz = 5, it = 1;
  std::vector<int> counts = {2, 0, 3}, cols = {2, 4, 1, 2, 4};
  // The imaginary parts are the negated real parts, so an entry whose two parts were moved
  // differently shows at once.
  std::vector<double> re = {1, 2, 3, 4, 5}, im = {-1, -2, -3, -4, -5};
  // The workspace and the result's counts have one element per column of the matrix, since its
  // columns become the rows of the transpose. Columns and values keep the length nnz.
  std::vector<int> work(n), tcounts(n), tcols(nnz);
  std::vector<double> tre(nnz), tim(nnz);
  ASSERT_EQ(spt_(&m, &n, &nnz, &it, work.data(), re.data(), im.data(), counts.data(), cols.data(),
                 tre.data(), tim.data(), tcounts.data(), tcols.data()),
            0);
  std::vector<double> a = dense_rows(m, n, counts, cols, re);
  // The transpose has n rows of m entries, so the dimensions swap here and entry (i, j) is found
  // at j * m + i.
  std::vector<double> at = dense_rows(n, m, tcounts, tcols, tre);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) EXPECT_EQ(at[j * m + i], a[i * n + j]) << i << "," << j;
  EXPECT_EQ(tcounts, (std::vector<int>{1, 2, 0, 2}));
  EXPECT_EQ(tcols, (std::vector<int>{3, 1, 3, 1, 3}));  // rows of A, increasing per column
  // Columns 1, 2 and 4 of the matrix contribute in turn: -3, then -1 and -4, then -2 and -5.
  // Column 3 is empty and adds nothing.
  EXPECT_EQ(tim, (std::vector<double>{-3, -1, -4, -2, -5}));

  // And back: the transpose of the transpose is the original layout.
  std::vector<int> work2(m), bcounts(m), bcols(nnz);
  std::vector<double> bre(nnz), bim(nnz);
  ASSERT_EQ(spt_(&n, &m, &nnz, &it, work2.data(), tre.data(), tim.data(), tcounts.data(),
                 tcols.data(), bre.data(), bim.data(), bcounts.data(), bcols.data()),
            0);
  EXPECT_EQ(bcounts, counts);
  EXPECT_EQ(bcols, cols);
  EXPECT_EQ(bre, re);
  EXPECT_EQ(bim, im);
}

TEST_F(Host, SptRefusesALayoutItCannotTranspose) {
  int m = 2, n = 2, nnz = 2, it = 0;
  int work[2], tcounts[2], tcols[2];
  double re[2] = {1, 2}, tre[2];
  // One layout names column 3 in a matrix of two columns, the other has counts that sum to 3 with
  // nnz = 2. The remaining array is valid in both calls, so each refusal has one cause.
  int counts_ok[2] = {1, 1}, col_out[2] = {1, 3}, counts_bad[2] = {2, 1}, cols_ok[2] = {1, 2};
  EXPECT_NE(spt_(&m, &n, &nnz, &it, work, re, nullptr, counts_ok, col_out, tre, nullptr, tcounts, tcols), 0);
  EXPECT_NE(spt_(&m, &n, &nnz, &it, work, re, nullptr, counts_bad, cols_ok, tre, nullptr, tcounts, tcols), 0);
}

// --- heap ---

TEST_F(Host, HeapTracksLiveBlocks) {
  // Blocks may already be live when the test begins, so the counts are compared with this starting
  // value and not with zero.
  long before = vdh::heap_live_blocks();
  // A request for zero bytes also yields a block of its own, which is counted and has to be freed
  // like the other.
  void *a = MyHeapAlloc(16), *b = MyHeapAlloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(vdh::heap_live_blocks(), before + 2);
  MyHeapFree(a);
  MyHeapFree(b);
  // Freeing null is allowed and leaves the count alone.
  MyHeapFree(nullptr);
  EXPECT_EQ(vdh::heap_live_blocks(), before);
}

TEST_F(Host, HeapKeepsTheApiContextOutOfTheCount) {
  long before = vdh::heap_live_blocks();
  // The tests use this global as their API context, so it is saved and put back.
  void *saved = pvApiCtx;
  pvApiCtx = MyHeapAlloc(sizeof(char *));
  EXPECT_EQ(vdh::heap_live_blocks(), before);
  // The block is freed while pvApiCtx still points to it. Restoring the saved pointer first would
  // lose the address.
  MyHeapFree(pvApiCtx);
  pvApiCtx = saved;
}

// The suite name ends in DeathTest, which makes GoogleTest run it ahead of the other suites. The
// statements run in a child process, so the aborts and the blocks allocated there do not touch
// this process.
TEST(HostDeathTest, FreeingAnUnknownBlockAborts) {
  int local = 0;
  EXPECT_DEATH(MyHeapFree(&local), "MyHeapFree: .* not allocated by MyHeapAlloc");
  EXPECT_DEATH(
      {
        void *p = MyHeapAlloc(8);
        MyHeapFree(p);
        MyHeapFree(p);
      },
      "already freed");
}

// --- failure injection ---

TEST_F(Host, InjectedFailureFiresOnTheNthCallOnly) {
  int *addr = vdh::put_var(1, vdh::dbl(2));
  int r, c;
  double *re;
  // The count starts when the failure is armed and covers calls of the named function alone: the
  // first call passes, the second fails.
  vdh::fail_api_call("getMatrixOfDouble", 2);
  EXPECT_EQ(getMatrixOfDouble(pvApiCtx, addr, &r, &c, &re).iErr, 0);
  EXPECT_EQ(getVarType(pvApiCtx, addr, &r).iErr, 0);  // other functions do not count
  EXPECT_EQ(getMatrixOfDouble(pvApiCtx, addr, &r, &c, &re).iErr, VD_ERR_INJECTED);
  // The failure is used up once it has fired, so the third call works again.
  EXPECT_EQ(getMatrixOfDouble(pvApiCtx, addr, &r, &c, &re).iErr, 0);

  // This failure is armed and dropped before any call is made, so the creation below has to
  // succeed.
  vdh::fail_api_call("createList", 1);
  vdh::clear_failures();
  int *l;
  EXPECT_EQ(createList(pvApiCtx, 2, 0, &l).iErr, 0);

  // Without a number the failure applies to the next call. An allocation has no error code to
  // return, so it shows as a null pointer.
  vdh::fail_api_call("MyHeapAlloc");
  EXPECT_EQ(MyHeapAlloc(4), nullptr);
}

TEST_F(Host, InjectedFailureReachesTheToolboxThroughACall) {
  vdh::set_entry(&copy_entry);
  vdh::fail_api_call("createMatrixOfString");
  // Reading the string works and creating the copy fails. This shows two separate channels:
  // r.error holds what the entry raised through Scierror, and r.api_errors holds the refusal
  // logged by the API.
  vdh::call_result r = vdh::call("vm_util", {vdh::str("a")});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "copy: argument 1 failed\n");
  ASSERT_EQ(r.api_errors.size(), 1u);
  EXPECT_EQ(r.api_errors[0], "createMatrixOfString: failure injected by the test");
}

// --- argument counts ---

int count_entry() {
  // The && chain stops at the first check that fails, so one call raises at most one message. The
  // third check has equal bounds, which gives the wording with a single number.
  checkrhs_("sp_lu", 1, 2) && checklhs_("sp_lu", 1, 3) && checkrhs_("sp_lusolve", 2, 2);
  return 0;
}

TEST_F(Host, ArgumentCountMessagesAreVudavos) {
  vdh::set_entry(&count_entry);
  struct count_case {
    int rhs, lhs;
    const char *error;  // empty when the counts are fine
  };
  // The row with one input and one output passes both sp_lu checks and fails at sp_lusolve, which
  // wants exactly two inputs. The last row satisfies all three.
  const count_case cases[] = {
      {0, 1, "sp_lu: Wrong number of input arguments: 1 to 2 expected.\n"},
      {3, 1, "sp_lu: Wrong number of input arguments: 1 to 2 expected.\n"},
      {2, 4, "sp_lu: Wrong number of output arguments: 1 to 3 expected.\n"},
      {1, 1, "sp_lusolve: Wrong number of input arguments: 2 expected.\n"},
      {2, 3, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    vdh::call_result r = vdh::call("sp_lu", std::vector<value>(c.rhs, vdh::dbl(0)), c.lhs);
    EXPECT_EQ(r.ok, *c.error == '\0');
    EXPECT_EQ(r.error, c.error);
    // A wrong count is reported with code 77 whichever of the checks raised it.
    EXPECT_EQ(r.error_code, r.ok ? 0 : 77);
  }
}

// --- values and display ---

TEST_F(Host, SparseBuilderSortsAndSumsDuplicates) {
  // The arguments are rows, columns and values. Position (2,3) is given twice, with 1 and 4, and
  // becomes one entry of 5, while (1,2) moves to the front.
  value s = vdh::sparse(2, 3, {2, 1, 2, 2}, {3, 2, 1, 3}, {1, 2, 3, 4});
  EXPECT_EQ(s.entry_rows, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(s.col_pos, (std::vector<int>{2, 1, 3}));
  EXPECT_EQ(s.re, (std::vector<double>{2, 3, 5}));
  // The dense form is laid out by columns: (0, 3), (2, 0) and (0, 5).
  EXPECT_EQ(vdh::full(s), (std::vector<double>{0, 3, 2, 0, 0, 5}));
  // A builder called with row 3 of 2 throws, unlike the API writers, which return an error code.
  EXPECT_THROW(vdh::sparse(2, 2, {3}, {1}, {1}), std::invalid_argument);
}

// The storage follows the entries: a matrix of 2^31 - 1 rows with two entries holds two
// row numbers, and shows as two lines (not a count per row).
TEST_F(Host, SparseStorageFollowsTheEntries) {
  // The entries are given with the last row first, so the order has to come from sorting them and
  // not from a pass over all rows.
  const value s = vdh::sparse(2147483647, 1, {2147483647, 1}, {1, 1}, {2, 1});
  EXPECT_EQ(s.entry_rows, (std::vector<int>{1, 2147483647}));
  EXPECT_EQ(s.col_pos, (std::vector<int>{1, 1}));
  EXPECT_EQ(vdh::display(s), "sparse 2147483647x1\n  (1,1) 1\n  (2147483647,1) 2\n");
}

TEST_F(Host, ValuesDifferingInOneFieldAreNotEqual) {
  // Equality covers more than the numbers: shape, integer precision and kind of list count as
  // well, and a complex 1+0i is not equal to a real 1.
  const std::pair<value, value> cases[] = {
      {vdh::dbl(1), vdh::dbl(2)},
      {vdh::dbl(1, 2, {1, 2}), vdh::dbl(2, 1, {1, 2})},
      {vdh::dbl(1), vdh::cplx(1, 1, {{1, 0}})},
      {vdh::integer(VD_INT32, 1, 1, {1}), vdh::integer(VD_UINT32, 1, 1, {1})},
      {vdh::sparse(2, 2, {1}, {1}, {1}), vdh::sparse(2, 2, {1}, {2}, {1})},
      {vdh::list({vdh::dbl(1)}), vdh::mlist({vdh::dbl(1)})},
      {vdh::str("a"), vdh::str("b")},
  };
  for (const auto &c : cases) EXPECT_NE(c.first, c.second) << vdh::display(c.first);
}

TEST_F(Host, DisplayShowsEachKindRecognisably) {
  // The texts are compared exactly, spacing included. 0.1 is shown with 17 significant digits,
  // enough to read the same double back. Columns are aligned to the right, and a quote within a
  // string is doubled.
  const std::pair<value, const char *> cases[] = {
      {vdh::dbl(0.1), "x = 0.10000000000000001\n"},
      {vdh::dbl_rows({{1, -2.5}, {10, 4}}), "x =\n   1  -2.5\n  10     4\n"},
      {vdh::empty(), "x = []\n"},
      {vdh::cplx(1, 2, {{1, -2}, {0, 0.5}}), "x =\n  1-2i  0+0.5i\n"},
      {vdh::boolean(1, 2, {1, 0}), "x =\n  T  F\n"},
      {vdh::integer(VD_INT32, 1, 1, {-4}), "x = int32(-4)\n"},
      {vdh::integer(VD_UINT32, 2, 1, {1, 20}), "x = uint32\n   1\n  20\n"},
      {vdh::str("abc"), "x = \"abc\"\n"},
      {vdh::str("it\"s"), "x = \"it\"\"s\"\n"},
      {vdh::sparse(2, 3, {2, 1}, {1, 3}, {5, -1}), "x = sparse 2x3\n  (1,3) -1\n  (2,1) 5\n"},
      {vdh::list({vdh::dbl(1), vdh::list({vdh::str("a")})}),
       "x = list of 2\n  (1) = 1\n  (2) = list of 1\n    (1) = \"a\"\n"},
      // An N-d array matrix by matrix; one whose dimensions do not hold its entries as an mlist.
      {vdh::mlist({vdh::strings(1, 3, {"hm", "dims", "entries"}),
                   vdh::integer(VD_INT32, 1, 3, {1, 2, 2}), vdh::dbl(4, 1, {7, 8, 9, 10})}),
       "x = 1x2x2 array\n  (:,:,1) =\n    7  8\n  (:,:,2) =\n    9  10\n"},
      {vdh::mlist({vdh::strings(1, 3, {"hm", "dims", "entries"}),
                   vdh::integer(VD_INT32, 1, 2, {1, 3}), vdh::dbl(2, 1, {7, 8})}),
       "x = mlist \"hm\"\n  dims = int32\n    1  3\n  entries =\n    7\n    8\n"},
      {vdh::objid({3}, {9}), "x = objid(id=3, cid=9)\n"},
      {vdh::objid({3, 5}, {9, 10}), "x = objid(id=[3 5], cid=[9 10])\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(vdh::display(c.first, "x"), c.second);
  // Without a name the value stands alone, with no "x =" before it.
  EXPECT_EQ(vdh::display(vdh::dbl(2)), "2\n");
}

// --- the shell's calls of toolbox functions ---

// Prints a message, fails when its first input is the string "fail", otherwise
// returns its inputs as outputs.
int shell_entry() {
  const char *name = vdh::function_names()[Fin - 1].c_str();
  // The message is printed before the input is examined, so the shell has output to show even for
  // a call that then fails.
  sciprint("%s: message:\nworking\n", name);
  int *addr, type = 0;
  // The conditions are evaluated left to right: without inputs no address is requested, and addr
  // is read only after it was obtained. Anything but a string falls through to the copying.
  if (Rhs >= 1 && getVarAddressFromPosition(pvApiCtx, 1, &addr).iErr == 0 &&
      getVarType(pvApiCtx, addr, &type).iErr == 0 && type == VD_STRINGS) {
    Scierror(999, "%s: failed on request\n", name);
    return 0;
  }
  return copy_entry();
}

// List items are shared between copies until one of them changes: nesting a list in
// another costs what it adds, and a change never shows through another copy.
TEST_F(Host, ListCopiesShareTheirItemsUntilChanged) {
  const value a = vdh::list({vdh::dbl(1), vdh::str("x")});
  value b = a;
  // Equal addresses prove that the items are shared. b goes through as_const because access
  // through a non-const list may give it items of its own, which would spoil the comparison.
  EXPECT_EQ(&a.items[0], &std::as_const(b).items[0]);
  b.items[0] = vdh::dbl(2);
  EXPECT_EQ(a.items[0], vdh::dbl(1));
  EXPECT_EQ(b.items[0], vdh::dbl(2));
  EXPECT_NE(a, b);
  value c = b;
  c.items.push_back(c.items[1]);  // an item of the array itself, copied before it grows
  EXPECT_EQ(c.items.size(), 3u);
  EXPECT_EQ(c.items[2], vdh::str("x"));
  EXPECT_EQ(b.items.size(), 2u);
  // The shell nests lists in linear memory: each level shares the level below.
  std::string program = "l0 = list(1);\n";
  // Copying the whole nest at each level would take 1 + 2 + ... + 3000, about 4.5 million list
  // copies, where sharing adds one list per level. The size of the last list is 1, as it holds
  // just the list below it.
  for (int k = 1; k <= 3000; ++k) program += "l" + std::to_string(k) + " = list(l" + std::to_string(k - 1) + ");\n";
  program += "n = size(l3000)\n";
  std::ostringstream out, err;
  vmsh::interpreter sh(out, err, false);
  EXPECT_EQ(sh.run(vmsh::parse(program)), 0) << err.str();
  EXPECT_EQ(out.str(), "n = 1\n");
}

// Nesting and chains of operators become trees walked by recursion: both are bounded,
// so that a long text is refused before it can exhaust the stack.
TEST_F(Host, ShellBoundsNestingAndChains) {
  auto repeated = [](const std::string &s, int n) {
    std::string r;
    for (int k = 0; k < n; ++k) r += s;
    return r;
  };
  // Each group has 150 additions and 150 multiplications, nested 150 deep, a depth the accepted
  // program below also uses. Four groups and the three signs joining them make 1203 operators, so
  // the total is what gets refused.
  const std::string group = repeated("(1+", 150) + "1" + repeated(")*1", 150);
  const struct {
    std::string program, error;
  } cases[] = {
      {"x = " + repeated("(", 300) + "1" + repeated(")", 300), "expression nested too deeply"},
      {"x = 1" + repeated("+1", 200000), "expression too long: more than 1000 operators in one statement"},
      {"x = 1" + repeated("*1", 200000), "expression too long: more than 1000 operators in one statement"},
      {"x = 1" + repeated("'", 200000), "expression too long: more than 1000 operators in one statement"},
      // Brackets restart no count: four groups of 300 operators each are refused.
      {"x = " + group + "+" + group + "+" + group + "+" + group,
       "expression too long: more than 1000 operators in one statement"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    try {
      vmsh::parse(c.program);
      // Reached only when parse returns without throwing, which would mean that the limit was not
      // applied.
      ADD_FAILURE() << "parsed";
    } catch (const vmsh::syntax_error &e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  std::ostringstream out, err;
  vmsh::interpreter sh(out, err, false);
  // Exactly 1000 operators are still accepted, giving 1 + 1000 = 1001. The second statement shows
  // that 150 nested parentheses pass where 300 are refused.
  EXPECT_EQ(sh.run(vmsh::parse("x = 1" + repeated("+1", 1000) + "\ny = " + repeated("(", 150) + "2" + repeated(")", 150))), 0)
      << err.str();
  EXPECT_EQ(out.str(), "x = 1001\ny = 2\n");
}

// norm against the closed forms: entries whose squares overflow or underflow, zeros, mixed
// scales, sums on both sides of the normal range's ends, and Inf and NaN entries.
TEST_F(Host, ShellNormScalesEntriesBeyondTheRangeOfTheirSquares) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double r2 = std::sqrt(2.0);
  // The values sit around the points where a plain sum of squares breaks down. 1e154 squared is
  // 1e308 and still fits a double, but two such squares add up to 2e308 and overflow, although the
  // norm itself is only about 1.4e154. The matrix row gives 1 + 4 + 4 + 16 = 25 in units of 1e400,
  // hence 5e200.
  const struct {
    const char *name;
    value v;
    double expected;
  } cases[] = {
      {"1e200 [1 1]", vdh::dbl(1, 2, {1e200, 1e200}), r2 * 1e200},
      {"1e-200 [1 1]", vdh::dbl(1, 2, {1e-200, 1e-200}), r2 * 1e-200},
      {"1e-160 [1 1], a subnormal sum", vdh::dbl(1, 2, {1e-160, 1e-160}), r2 * 1e-160},
      {"zeros", vdh::dbl(3, 1, {0, 0, 0}), 0},
      {"empty", vdh::empty(), 0},
      {"mixed scales", vdh::dbl(1, 3, {1e-200, 1e200, 1}), 1e200},
      {"3-4-5 at 1e-300", vdh::dbl(2, 1, {3e-300, -4e-300}), 5e-300},
      {"3-4-5 among subnormals", vdh::dbl(1, 2, {3e-320, 4e-320}), 5e-320},
      {"squares below the sum's last digit", vdh::dbl(1, 3, {1, 1e-170, -1e-170}), 1},
      {"sum just below the largest double", vdh::dbl(1, 1, {1e154}), 1e154},
      {"sum just above the largest double", vdh::dbl(1, 2, {1e154, 1e154}), r2 * 1e154},
      {"sum just above the smallest normal", vdh::dbl(1, 1, {1.5e-154}), 1.5e-154},
      {"sum just below the smallest normal", vdh::dbl(1, 2, {1e-154, 1e-154}), r2 * 1e-154},
      {"result beyond the largest double", vdh::dbl(1, 2, {1.5e308, 1.5e308}), inf},
      {"Frobenius of a matrix", vdh::dbl(2, 2, {1e200, 2e200, 2e200, 4e200}), 5e200},
      {"complex", vdh::cplx(1, 2, {{3e200, 4e200}, {0, 0}}), 5e200},
      {"complex below", vdh::cplx(2, 1, {{0, 1e-200}, {1e-200, 0}}), r2 * 1e-200},
      {"sparse", vdh::sparse(3, 3, {1, 3}, {2, 3}, {-1e200, 1e200}), r2 * 1e200},
      {"an infinite entry", vdh::dbl(1, 3, {1, -inf, 1e200}), inf},
      {"a NaN entry", vdh::dbl(1, 2, {1, nan}), nan},
      {"NaN beside Inf", vdh::dbl(1, 2, {inf, nan}), nan},
  };
  // The builtin is called directly with a hand-built call expression. The values go in as they
  // are, so NaN, infinities and subnormals do not have to pass through the shell's number syntax.
  vmsh::expr call;
  call.kind = vmsh::expr_kind::call;
  call.text = "norm";
  std::ostringstream out;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<value> r = vmsh::call_builtin(call, {c.v}, 1, out);
    ASSERT_EQ(r.size(), 1u);
    const double got = r[0].re.at(0);
    // NaN is unequal to itself, and the difference of two infinities is NaN, so neither can be
    // checked by a tolerance. The finite cases allow a relative error of 4e-16, just under two
    // units of double precision. The added 5e-324, the smallest subnormal, keeps the tolerance
    // above zero where the relative part underflows, as for 5e-320.
    if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(got)) << got;
    else if (std::isinf(c.expected)) EXPECT_EQ(got, c.expected);
    else EXPECT_NEAR(got, c.expected, 4e-16 * c.expected + 5e-324);
  }
}

TEST_F(Host, ShellReportsToolboxOutputsMessagesAndErrors) {
  vdh::set_entry(&shell_entry);
  struct shell_case {
    const char *program;
    bool keep_going;
    const char *out, *err;
    int status;
  };
  const char *msg = "vm_util: message:\nworking\n";
  // With keep_going unset the first error ends the program, so y is not shown; with it set the
  // later statements run, but the status is 1 all the same. The sp_lu call with one input and two
  // targets fails because the entry copies one output per input.
  const shell_case cases[] = {
      {"x = vm_util(3)", false, "vm_util: message:\nworking\nx = 3\n", "", 0},
      {"vm_util(3);", false, msg, "", 0},
      {"vm_util()", false, msg, "", 0},  // no output, nothing to show
      {"vm_util('fail'); y = 1", false, msg, "vmsh: line 1: vm_util: failed on request\n", 1},
      {"vm_util('fail'); y = 1", true, "vm_util: message:\nworking\ny = 1\n",
       "vmsh: line 1: vm_util: failed on request\n", 1},
      // A toolbox error names the line of its call, which may lie below the statement's first.
      {"x = 1;\n\ny = [1\n vm_util('fail')];\nvm_util('fail')", true,
       "vm_util: message:\nworking\nvm_util: message:\nworking\n",
       "vmsh: line 4: vm_util: failed on request\nvmsh: line 5: vm_util: failed on request\n", 1},
      {"[a, b] = sp_lu(1, 2)", false, "sp_lu: message:\nworking\na = 1\nb = 2\n", "", 0},
      {"[a, b] = sp_lu(1)", false, "sp_lu: message:\nworking\n",
       "vmsh: line 1: sp_lu gives 1 output(s), 2 requested\n", 1},
      {"x = vm_util()", false, msg, "vmsh: line 1: vm_util gives no value\n", 1},
      {"x = norm(full(sp_lu(sparse([1 1], -3))))", false, "sp_lu: message:\nworking\nx = 3\n", "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    std::ostringstream out, err;
    // A new interpreter and new streams for each program keep variables and text from carrying
    // over to the next.
    vmsh::interpreter sh(out, err, c.keep_going);
    EXPECT_EQ(sh.run(vmsh::parse(c.program)), c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

} // namespace
