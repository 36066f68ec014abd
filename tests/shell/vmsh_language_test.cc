// The shell's language by tables: programs with the output they show, and programs
// with the error they stop at (its line and message). The toolbox is loaded, so that
// calls of its functions mix with the language as in a user's script.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "vmsh.h"
#include "vmsh_values.h"

// C linkage keeps the name unmangled, so the linker finds the toolbox's entry under exactly this
// symbol. Nothing here calls it: run() hands over its address, and the function has to be linked
// into the test program.
extern "C" int scivelmor_c_(void);

namespace {

// All that a program leaves behind: the text shown, the messages, and the exit status. run() fills
// it by position with braces, and out and err have the same type, so swapping these two fields
// would still compile and would exchange results with messages in the tests.
struct outcome {
  std::string out, err;
  int status;
};

// Runs a program as vmsh does: a syntax error anywhere stops it before it runs.
outcome run(const std::string &program) {
  // The entry is set on each call rather than once for the suite, so a single test picked by a
  // filter has the toolbox too. It comes before the interpreter is made, so that the functions are
  // there when the program's statements run.
  vdh::set_entry(&scivelmor_c_);
  std::ostringstream out, err;
  // Declared outside the try block because the interpreter needs the statements after it. Only the
  // parse is guarded: a syntax_error thrown later, out of the interpreter's run, would leave this
  // helper and fail the test.
  std::vector<vmsh::statement> parsed;
  try {
    parsed = vmsh::parse(program);
  } catch (const vmsh::syntax_error &e) {
    return {"", "vmsh: line " + std::to_string(e.line) + ": syntax error: " + e.what() + "\n", 1};
  }
  // A fresh interpreter for each call keeps variables of one table row out of the next. The false
  // makes the program stop at its first failing statement; the tests that need it to go on build
  // their own interpreter with true.
  vmsh::interpreter sh(out, err, false);
  // Runs before the return statement on purpose. A braced list is evaluated from left to right, so
  // a call placed in the last field would come after out and err had been read, and both would be
  // empty.
  int status = sh.run(parsed);
  return {out.str(), err.str(), status};
}

// One row of a table of programs that must succeed: the source and the exact text it shows, final
// newline included. There is no field for messages or status, since expect_values demands no
// message and status 0 of each row.
struct value_case {
  const char *program, *out;
};

// Runs the rows from begin up to, not including, end, each in its own interpreter. It takes two
// pointers so that local tables of different lengths can share it. The checks are EXPECT and not
// ASSERT, so a failing row does not keep the later rows from running.
void expect_values(const value_case *begin, const value_case *end) {
  for (const value_case *c = begin; c != end; ++c) {
    // A failure below reports the same source line whichever row caused it; the trace adds the
    // program's text to the report. It lasts for one turn of the loop.
    SCOPED_TRACE(c->program);
    outcome r = run(c->program);
    // The messages are compared before the output, so that when a program stops early the report
    // opens with the shell's own reason, and the missing output follows.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c->out);
  }
}

TEST(ShellLanguage, Operators) {
  // A statement ended by ',' or by the end of the line shows its value, and one ended by ';' does
  // not. Powers bind tighter than a sign and group from the right: -2^2 is -(2^2) = -4, and 2^3^2
  // is 2^9 = 512. Inside brackets blanks decide: "7 -8" is two entries, "9 - 1" is the one entry
  // 8, and "2d1 - -1" is 20 + 1 = 21. The range 0:1/24:1 must keep its end point, 25 entries,
  // though 1/24 has no exact binary form.
  const value_case cases[] = {
      {"x = 7/2", "x = 3.5\n"},
      {"x = [2 6]/4", "x =\n  0.5  1.5\n"},
      {"x = [2 6]./[4 3]", "x =\n  0.5  2\n"},
      {"x = 1./[2 4]", "x =\n  0.5  0.25\n"},  // 1 ./, not 1. /
      {"x = [1 2].*[3 4]", "x =\n  3  8\n"},
      {"x = [1 2 3].^2", "x =\n  1  4  9\n"},
      {"x = 2.^[1 2 3]", "x =\n  2  4  8\n"},
      {"x = -2^2, y = 2^-1, z = 2^3^2", "x = -4\ny = 0.5\nz = 512\n"},
      {"x = 1 + 2*3 - 4/2", "x = 5\n"},
      {"x = [1 2]*[3; 4]", "x = 11\n"},
      {"x = [1 2 3] > 2", "x =\n  F  F  T\n"},
      {"x = [1 2 3] <= 2, y = [1 2] == [1 3], z = [1 2] ~= 1, w = 1 <> 1",
       "x =\n  T  T  F\ny =\n  T  F\nz =\n  F  T\nw = F\n"},
      {"x = 1 < 2 & 2 < 1, y = %f | 1, z = [1 0] & [1 1]", "x = F\ny = T\nz =\n  T  F\n"},
      // '~' binds looser than comparisons, '&' tighter than '|'.
      {"x = ~1 == 2, y = ~[1 0], z = %t | %t & %f", "x = T\ny =\n  F  T\nz = T\n"},
      {"x = 'ab' == 'ab', y = ['a' 'b'] ~= 'a'", "x = T\ny =\n  F  T\n"},
      {"x = 0:1/4:1", "x =\n  0  0.25  0.5  0.75  1\n"},
      {"x = size(0:1/24:1)", "x =\n  1  25\n"},
      {"x = 1:2+1", "x =\n  1  2  3\n"},
      {"x = (1:3 == 2) + 1", "x =\n  1  2  1\n"},
      {"x = %pi/4 - 0.78539816339744828", "x = 0\n"},
      // Integers and booleans combine with doubles by their values, into doubles.
      {"x = int32(3) + 0.5, y = uint32(4)/8, z = int32([1 2])*2", "x = 3.5\ny = 0.5\nz =\n  2  4\n"},
      {"x = [int32(1) 2.5], y = (1 < 2) + 1, z = -int32(3)", "x =\n  1  2.5\ny = 2\nz = -3\n"},
      {"x = int32(7) == 7, y = int32([1 2])'", "x = T\ny = int32\n  1\n  2\n"},
      {"s = ['a' 'b']'", "s =\n  \"a\"\n  \"b\"\n"},
      // Matrix literals: plain numbers side by side make one block, other elements stay
      // in place among them, and rows join the block above only when as long.
      {"x = [1 2 -3 +4 5]", "x =\n  1  2  -3  4  5\n"},
      {"a = 4; y = [1, 2 3 4*2 5 6^2 7 -8 9 - 1 10 a 11 12 -1e-3 2d1 - -1]",
       "y =\n  1  2  3  8  5  36  7  -8  8  10  4  11  12  -0.001  21\n"},
      {"z = [1 -2 +3 4\n5 6 7 8]", "z =\n  1  -2  3  4\n  5   6  7  8\n"},
      {"a = 4; x = [1 2 3; a 5 6; 7 8 9]", "x =\n  1  2  3\n  4  5  6\n  7  8  9\n"},
      {"t = [1 2 -3 4]'", "t =\n   1\n   2\n  -3\n   4\n"},
      {"c = [1; -2; +3;; 4,; 5], r = [1, -2,, +3, 4]",
       "c =\n   1\n  -2\n   3\n   4\n   5\nr =\n  1  -2  3  4\n"},
      {"a = 4; x = [1, 2; 3, a; 5, 6; 7, 8]", "x =\n  1  2\n  3  4\n  5  6\n  7  8\n"},
      // Booleans and strings side by side make blocks of their own kind the same way.
      {"b = [%t %f %t %f; %f, %t,, %t, %f\n%t %t %t %t]", "b =\n  T  F  T  F\n  F  T  T  F\n  T  T  T  T\n"},
      {"b = [%t %f %t == %f %t %t'], n = [%t %f 2 %t %t]", "b =\n  T  F  F  T  T\nn =\n  1  0  2  1  1\n"},
      {"s = ['a' \"b\" 'c''d' 'e'; 'f', 'g', 'h', 'i']", "s =\n  \"a\"  \"b\"  \"c'd\"  \"e\"\n  \"f\"  \"g\"    \"h\"  \"i\"\n"},
      {"s = ['a' 'b' 'c']', t = ['a' == 'a' 'c' == 'b']", "s =\n  \"a\"\n  \"b\"\n  \"c\"\nt =\n  T  F\n"},
  };
  expect_values(std::begin(cases), std::end(cases));
}

// Long literals of rows with signs, entries k/4 - 1000 (-1)^k, against the same entries
// computed: rows of numbers apart by blanks, by commas, by commas without blanks, then a
// column of them one a line; one entry is an expression amid the numbers.
TEST(ShellLanguage, LongMatrixLiteralsHoldTheirNumbers) {
  // These sizes are written out again elsewhere: separators has one entry per row, the row endings
  // below are chosen for three rows, and the expected text holds 100000 and 300000. Change them
  // together.
  const int rows = 3, cols = 100000;
  // Entry 0 is -1000, entry 1 is 0.25 + 1000 = 1000.25 and entry 2 is -999.5, so at first the
  // signs alternate. Quarters of this size are exact in a double, which is why the shell program
  // can compare with == and needs no tolerance.
  auto entry = [](int k) { return vmsh::shown(k / 4.0 - ((k % 2) ? -1000 : 1000)); };
  // The blank-separated row is the delicate one: in "1000.25 -999.5" the minus must begin a new
  // entry and not subtract from the one before.
  const char *separators[rows] = {" ", ", ", ","};
  std::string program = "x = [";
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const int k = i * cols + j;
      // Entry 7 is the expression amid the numbers: 2*0.875+1000 is 1001.75, the same as 7/4 +
      // 1000. It has no blanks inside, so it stays one element of the row separated by blanks, and
      // the plain numbers on both sides must keep their places around it. The first entry of a row
      // gets no separator.
      program += (j ? separators[i] : "") + (k == 7 ? std::string("2*0.875+1000") : entry(k));
    }
    // Uses both ways to end a row: a newline after the first and "; " after the second. The third
    // closes x, with ';' so that it is not shown, and opens the literal of y.
    program += i == 0 ? "\n" : i == 1 ? "; " : "];\ny = [";
  }
  // The column repeats the first 100000 entries, one a line, so here each newline ends a row of
  // length one. The last entry closes the bracket instead.
  for (int k = 0; k < cols; ++k) program += entry(k) + (k + 1 < cols ? "\n" : "];\n");
  // Computes the same entries without literals. k - 2*floor(k/2) is 0 for even k and 1 for odd k,
  // so the factor 1 - 2*(...) is 1 or -1; for k = 7 this gives 1.75 + 1000 = 1001.75, as entry()
  // does. One index runs down the columns, so x is transposed first: w(:) then goes through x row
  // by row, in the order of k.
  program += "k = 0:" + std::to_string(rows * cols - 1) +
             "; v = k/4 - 1000*(1 - 2*(k - 2*floor(k/2)));\n"
             "w = x'; n = size(x), same = sum(w(:)' == v)\n"
             "m = size(y), same = sum(y' == v(1:" + std::to_string(cols) + "))\n";
  outcome r = run(program);
  EXPECT_EQ(r.err, "");
  // The sums count the entries that compare equal, so 300000 and 100000 mean that each entry of x
  // and of y was read exactly. The sizes rule out entries that were joined, split or put into the
  // wrong row.
  EXPECT_EQ(r.out, "n =\n  3  100000\nsame = 300000\nm =\n  100000  1\nsame = 100000\n");
}

TEST(ShellLanguage, IndexingAndAssignment) {
  // One index counts down the columns: with A = [1 2; 3 4], A(3) is 2. Assigning past the end
  // fills the gap with zeros, and '$' of an empty variable is 0, so x($+1) starts it at index 1.
  // In x(length(y) + $ - 4), '$' belongs to x, not to the finished call of length: 2 + 5 - 4 = 3.
  // The mesh on 0:2 by 0:1 has 3 times 2 = 6 points, which is why p(2:$) gives five values.
  const value_case cases[] = {
      {"x = [10 20 30]; a = x(2), b = x($), c = x($-1:$), d = x([3 1])",
       "a = 20\nb = 30\nc =\n  20  30\nd =\n  30  10\n"},
      {"A = [1 2; 3 4]; a = A(2, 1), b = A(:, 2), c = A(2, :), d = A(:)', e = A($, $), f = A(3)",
       "a = 3\nb =\n  2\n  4\nc =\n  3  4\nd =\n  1  3  2  4\ne = 4\nf = 2\n"},
      {"x = [10 20 30]; y = x(x > 15), z = x([%t %f %t])", "y =\n  20  30\nz =\n  10  30\n"},
      {"x = (1:3)'; y = x(2:3)", "y =\n  2\n  3\n"},
      {"x = [1 2]; y = x(int32(2)), z = x([])", "y = 2\nz = [](1x0)\n"},
      {"k = int32([5 6 7]); y = k(2:3)", "y = int32\n  6  7\n"},
      {"s = ['a' 'b' 'c']; t = s(2)", "t = \"b\"\n"},
      // '$' is the last index of the innermost index, through calls within it.
      {"x = 1:5; y = [3 1]; a = x(min($, 9)), b = x(y($)), c = x(length(y) + $ - 4)", "a = 5\nb = 1\nc = 3\n"},
      {"x = [1 2 3]; x(2) = 9", "x =\n  1  9  3\n"},
      {"x = [1 2 3]; x(5) = 1", "x =\n  1  2  3  0  1\n"},
      {"c = (1:2)'; c(3) = 7", "c =\n  1\n  2\n  7\n"},
      {"x = []; x($+1) = 4; x($+1) = 5", "x =\n  4  5\n"},
      {"u(3) = 1", "u =\n  0  0  1\n"},
      {"z(2, :) = [1 2 3]", "z =\n  0  0  0\n  1  2  3\n"},
      {"A = zeros(2, 2); A(1, :) = [1 2]; A(:, 2) = 7", "A =\n  1  7\n  0  7\n"},
      {"A = eye(2); A(3, 3) = 5", "A =\n  1  0  0\n  0  1  0\n  0  0  5\n"},
      {"A = zeros(2, 3); A(2, 2:3) = [8; 9]", "A =\n  0  0  0\n  0  8  9\n"},  // a vector's direction is free
      {"x = 1:4; x(x > 2) = 0", "x =\n  1  2  0  0\n"},
      {"k = int32([1 2]); k(1) = 7.9", "k = int32\n  7  2\n"},  // kept an integer, truncated
      {"b = [%t %f]; b(2) = 2", "b =\n  1  2\n"},                // booleans widen to doubles
      {"b = [%t %f]; b(2) = %t", "b =\n  T  T\n"},
      {"s = ['a' 'b']; s(2) = 'z'", "s =\n  \"a\"  \"z\"\n"},
      // A variable shadows a function of its name; the function is called otherwise.
      {"a = norm([3 4]); norm = [3 4]; b = norm(2)", "b = 4\n"},
      {"vm_mesh = [5 6]; a = vm_mesh(2)", "a = 6\n"},
      {"m = vm_mesh('cartesian', 0:2, 0:1); p = vm_mesh_get(m, 'pid'); q = p(2:$) + 0.5, n = vm_mesh_get(m, 'nbpts')",
       "q =\n  2.5  3.5  4.5  5.5  6.5\nn = 6\n"},
  };
  expect_values(std::begin(cases), std::end(cases));
}

TEST(ShellLanguage, ControlFlow) {
  // Loop results are chosen so that a wrong order or count changes them. 4:-1:1 builds 4321 digit
  // by digit. With 'continue' at 2 and 'break' above 4, the sum is 1 + 3 + 4 = 8. The nested loops
  // add one for each j up to i, 1 + 2 + 3 = 6; a 'break' that left both loops would give 1. After
  // a loop its variable keeps the last value, so k ends as 3 and not as the earlier 5.
  const value_case cases[] = {
      {"s = 0; for k = 1:4, s = s + k; end; s", "s = 10\n"},
      {"s = 0; for k = 4:-1:1\n  s = 10*s + k;\nend\ns", "s = 4321\n"},
      {"for c = [1 2; 3 4], c', end", "ans =\n  1  3\nans =\n  2  4\n"},  // columns, one by one
      {"for v = list(1, 'a'), v, end", "v = 1\nv = \"a\"\n"},
      {"for k = [], x = 1; end; k = 0", "k = 0\n"},
      {"k = 5; for k = 1:3 do end; k", "k = 3\n"},
      {"n = 0; while n < 5, n = n + 2; end; n", "n = 6\n"},
      {"n = 0; while n < 5 do n = n + 2; end; n", "n = 6\n"},
      {"x = 2; if x == 1 then y = 'one'; elseif x == 2 then y = 'two'; else y = 'many'; end; y", "y = \"two\"\n"},
      {"x = 5; if x == 1, y = 1; elseif x == 2, y = 2; else y = 3; end; y", "y = 3\n"},
      {"if [] then x = 1; else x = 2; end; x", "x = 2\n"},        // empty is false
      {"if [1 1 0] then x = 1; else x = 2; end; x", "x = 2\n"},   // every entry must hold
      {"if int32(1) then x = 1; end; x", "x = 1\n"},
      {"if 0 then x = 1; end; y = 2", "y = 2\n"},
      {"s = 0; for k = 1:10, if k > 4, break, end; if k == 2, continue, end; s = s + k; end; s", "s = 8\n"},
      {"n = 0; while %t, n = n + 1; if n >= 3 then break; end; end; n", "n = 3\n"},
      // break leaves the inner loop only.
      {"s = 0; for i = 1:3, for j = 1:3, if j > i, break, end; s = s + 1; end; end; s", "s = 6\n"},
      {"for k = 1:2\n  k\nend", "k = 1\nk = 2\n"},  // unquiet statements in a body show
  };
  expect_values(std::begin(cases), std::end(cases));
}

TEST(ShellLanguage, Builtins) {
  // Ties and odd inputs are pinned here. round takes halves away from zero (2.5 to 3, -2.5 to -3);
  // min gives the position of the first of equal entries, 2 in [3 1 2 1]; and a NaN such as 0/0 is
  // passed over when a number is present. Entries given twice to sparse add up: the values 3 and
  // -5 at (1,1) make -2. find lists places column by column, so [0 1; 1 0] gives (2,1) and then
  // (1,2).
  const value_case cases[] = {
      {"a = abs([-1 2]), b = sqrt(16), c = exp(0), d = log(1), e = sin(0), f = cos(0)",
       "a =\n  1  2\nb = 4\nc = 1\nd = 0\ne = 0\nf = 1\n"},
      {"a = floor(-1.5), b = round(2.5), c = round(-2.5), d = round([0.4 1.6])", "a = -2\nb = 3\nc = -3\nd =\n  0  2\n"},
      {"[m, k] = min([3 1 2 1]), [M, K] = max([3 1 5 5])", "m = 1\nk = 2\nM = 5\nK = 3\n"},
      {"a = min([1 5], [3 2]), b = max(4, [1 5 9]), c = min(3, 1, 2)", "a =\n  1  2\nb =\n  4  5  9\nc = 1\n"},
      {"a = max([]), b = min([0/0 2])", "a = []\nb = 2\n"},
      {"a = sum([1 2; 3 4]), b = sum([1 2; 3 4], 1), c = sum([1 2; 3 4], 'c'), d = sum([])",
       "a = 10\nb =\n  4  6\nc =\n  3\n  7\nd = 0\n"},
      {"a = prod([1 2 3 4]), b = prod([1 2; 3 4], 'r'), c = prod([])", "a = 24\nb =\n  3  8\nc = 1\n"},
      {"a = zeros(2, 3), b = ones(2), c = zeros([1 2]), d = ones(size([1 2 3]')), e = zeros(0, 3)",
       "a =\n  0  0  0\n  0  0  0\nb =\n  1  1\n  1  1\nc =\n  0  0\nd =\n  1\n  1\n  1\ne = [](0x3)\n"},
      {"a = size(ones(3, 2), 1), b = size(ones(3, 2), 'c'), c = size(ones(3, 2), '*'), [r, k] = size(ones(3, 2))",
       "a = 3\nb = 2\nc = 6\nr = 3\nk = 2\n"},
      // Past the last dimension every value has extent 1.
      {"a = size(ones(3, 2), 3), b = size([], 4), c = size('abc', 9)", "a = 1\nb = 1\nc = 1\n"},
      {"a = length([1 2; 3 4]), b = length('abc'), c = length(list(1, 2)), d = length([])",
       "a = 4\nb = 3\nc = 2\nd = 0\n"},
      {"a = find([0 1 0 1]), b = find([1 2] > 5), [i, j] = find([0 1; 1 0])",
       "a =\n  2  4\nb = []\ni =\n  2  1\nj =\n  1  2\n"},
      {"a = double(uint32(4294967295)), b = double(int32(-7)) / 2, c = double([%t %f])",
       "a = 4294967295\nb = -3.5\nc =\n  1  0\n"},
      {"a = sum(int32([1 2 3])), b = sqrt(int32(9)), c = max(int32([4 9]))", "a = 6\nb = 3\nc = 9\n"},
      // Integer positions and values (as 'dof on region' gives) count by their values.
      {"ij = int32([1 1; 2 2; 1 1]); s = sparse(ij, int32([3 4 -5])), t = sparse([1 2], %t, [2 2]), u = sparse(uint32([0 2]))",
       "s = sparse 2x2\n  (1,1) -2\n  (2,2) 4\nt = sparse 2x2\n  (1,2) 1\nu = sparse 1x2\n  (1,2) 2\n"},
  };
  expect_values(std::begin(cases), std::end(cases));
}

struct error_case {
  // out is what the program shows before it fails, often nothing. err has the line prefix but no
  // final newline, which the loop over the table adds.
  const char *program, *out, *err;
};

// Each program stops at its error, with status 1, after showing what ran before it.
TEST(ShellLanguage, Errors) {
  // In a multi-line program the line in the message carries the test: a failure inside a loop
  // names the statement in the body, not the loop's own line. The loop over x(k) shows k = 1 and k
  // = 2 before index 2 fails, so its output is not empty. Programs with a syntax error often open
  // with "x = 1", which would be shown if anything had run. For an empty x, '$' is 0, hence the
  // message about index 0.
  const error_case cases[] = {
      // Indexing out of range, and indices that are none.
      {"x = [1 2 3];\ny = x(4)", "", "vmsh: line 2: index 4 out of range: 'x' has 3 elements"},
      {"A = eye(2);\n\ny = A(3, 1)", "", "vmsh: line 3: row index 3 out of range: 'A' has 2 rows"},
      {"A = eye(2); y = A(1, 3)", "", "vmsh: line 1: column index 3 out of range: 'A' has 2 columns"},
      {"x = []; y = x($)", "", "vmsh: line 1: index 0 of 'x' is not a positive whole number"},
      {"x = [1 2]; y = x(1.5)", "", "vmsh: line 1: index 1.5 of 'x' is not a positive whole number"},
      {"x = [1 2]; y = x(-1)", "", "vmsh: line 1: index -1 of 'x' is not a positive whole number"},
      {"x = [1 2]; y = x('a')", "", "vmsh: line 1: an index of 'x' must be numbers or booleans, not a string matrix"},
      {"x = 1:3; y = x(1, 1, 1)", "", "vmsh: line 1: 'x' takes one or two indices, 3 given"},
      {"l = list(1); y = l(1)", "", "vmsh: line 1: 'l' is a list: only matrices of numbers, booleans or strings are indexed"},
      {"y = $ + 1", "", "vmsh: line 1: '$' stands for the last index, and is only meaningful in an index"},
      {"x = norm(:)", "", "vmsh: line 1: ':' alone stands for a whole dimension of an index, not an argument of norm"},
      // Assignments that do not fit; the variable stays as it was.
      {"A = eye(2); A(5) = 1", "", "vmsh: line 1: index 5 out of range: 'A' is a 2x2 matrix, which one index does not grow"},
      {"x = [1 2 3]; x([1 2]) = [1 2 3]", "", "vmsh: line 1: assignment into 'x': 2 places for 3 values"},
      {"A = eye(2); A(1:2, 1) = [1 2 3]", "", "vmsh: line 1: assignment into 'A': 2x1 places for a 1x3 value"},
      {"x = [1 2];\nx(1) = 'a'", "", "vmsh: line 2: cannot put a string matrix into 'x', a real matrix of doubles"},
      {"s = ['a' 'b']; s(1) = 1", "", "vmsh: line 1: cannot put a real matrix of doubles into 's', a string matrix"},
      {"x = 1; x(2e9) = 1", "", "vmsh: line 1: assignment into 'x': a 1x2000000000 matrix is too large"},
      {"x = [1 2]; x(3, 1e8) = 1", "", "vmsh: line 1: assignment into 'x': a 3x100000000 matrix is too large"},
      {"x = [1 2]; x(1, 5) = 'a'", "", "vmsh: line 1: cannot put a string matrix into 'x', a real matrix of doubles"},
      {"x = [1 2 3; 4 5]", "", "vmsh: line 1: matrix: rows have different lengths"},
      {"x = [1 2; 3 4; 5 6 7]", "", "vmsh: line 1: matrix: rows have different lengths"},
      {"x = [1 2 3 4 'a']", "", "vmsh: line 1: a matrix cannot mix strings and numbers"},
      {"x = [1; 2; 3; 4, 5; 6]", "", "vmsh: line 1: matrix: rows have different lengths"},
      {"x = [1; 2;, 3; 4]", "", "vmsh: line 1: syntax error: unexpected ','"},
      // Sizes asked of constructors are checked before any allocation.
      {"x = zeros(1e12)", "", "vmsh: line 1: zeros: a 1000000000000x1000000000000 matrix is too large"},
      {"x = ones(2, 1e9)", "", "vmsh: line 1: ones: a 2x1000000000 matrix is too large"},
      {"x = ones(-1)", "", "vmsh: line 1: ones: a size is a whole number, not -1"},
      {"x = zeros(1.5, 2)", "", "vmsh: line 1: zeros: a size is a whole number, not 1.5"},
      {"x = 1:1e9", "", "vmsh: line 1: range: a 1x1000000000 matrix is too large"},
      // Operators and functions.
      {"x = [1 2] / [1 2]", "", "vmsh: line 1: '/': the divisor must be a scalar (1x2 given; './' divides entry by entry)"},
      {"x = [1 2]^2", "", "vmsh: line 1: '^' needs scalars (1x2 and 1x1 given; '.^' raises entry by entry)"},
      {"x = [1 2] .* [1 2 3]", "", "vmsh: line 1: '.*': sizes differ (1x2 and 1x3)"},
      {"x = (-8)^(1/3)", "",
       "vmsh: line 1: '^': -8 to the power 0.33333333333333331 is complex, and the shell has no complex arithmetic"},
      {"x = sqrt(-1)", "", "vmsh: line 1: sqrt of the negative number -1 is complex, and the shell has no complex arithmetic"},
      {"x = log([1 -2])", "", "vmsh: line 1: log of the negative number -2 is complex, and the shell has no complex arithmetic"},
      {"x = 'a' < 'b'", "", "vmsh: line 1: '<' needs a real matrix of doubles, not a string matrix"},
      {"x = ~'a'", "", "vmsh: line 1: '~' needs a real matrix of doubles, not a string matrix"},
      {"x = abs('a')", "", "vmsh: line 1: abs needs a real matrix of doubles, not a string matrix"},
      {"x = double('a')", "", "vmsh: line 1: double needs numbers or booleans, not a string matrix"},
      {"[a, b] = min([1 2], [3 4])", "", "vmsh: line 1: min of several arguments gives one output"},
      {"y = sum([1 2], 3)", "", "vmsh: line 1: sum: the dimension is 1, 2, 'r' or 'c', not 3"},
      {"y = size([1 2], 0)", "", "vmsh: line 1: size: the dimension is a positive whole number, 'r', 'c' or '*', not 0"},
      {"y = size([1 2], 2.5)", "", "vmsh: line 1: size: the dimension is a positive whole number, 'r', 'c' or '*', not 2.5"},
      {"[a, b] = abs(1)", "", "vmsh: line 1: abs gives one output"},
      {"x = zeros(1, 2, 3)", "", "vmsh: line 1: zeros takes 0 to 2 arguments, 3 given"},
      {"x = sparse([1 1], 'a')", "", "vmsh: line 1: sparse: values must be numbers, not a string matrix"},
      // Conditions and loops: the error names the line of the statement that failed.
      {"if 'yes' then x = 1; end", "", "vmsh: line 1: 'if' needs real numbers or booleans, not a string matrix"},
      {"while list(1), end", "", "vmsh: line 1: 'while' needs real numbers or booleans, not a list"},
      {"x = 1;\nfor k = 1:3\n  k\n  y = x(k);\nend", "k = 1\nk = 2\n",
       "vmsh: line 4: index 2 out of range: 'x' has 1 element"},
      {"n = 0;\nwhile n < 3\n  n = n + 1;\n  if n == 2 then\n    z = undefined + 1;\n  end\nend", "",
       "vmsh: line 5: unknown variable: undefined"},
      {"for k = sparse([1 1], 1), end", "",
       "vmsh: line 1: 'for' goes over the columns of a matrix or the items of a list, not a real sparse matrix"},
      {"for k = 0:0:1, end", "", "vmsh: line 1: range: bounds and step must be finite, the step non-zero"},
      // Syntax errors stop the program before it runs: nothing is shown.
      {"x = 1\nfor k = 1:3\n  x = x + 1;\n", "", "vmsh: line 2: syntax error: missing 'end' of 'for'"},
      {"x = 1\nif x then\n  while x < 3\n    x = x + 1;\n  end\n", "", "vmsh: line 2: syntax error: missing 'end' of 'if'"},
      {"x = 1\nend", "", "vmsh: line 2: syntax error: unexpected 'end'"},
      {"x = 1\nelse", "", "vmsh: line 2: syntax error: unexpected 'else'"},
      {"if x > 1 y = 2 end", "", "vmsh: line 1: syntax error: unexpected 'y' after the condition"},
      {"x = 1\nbreak", "", "vmsh: line 2: syntax error: 'break' outside a loop"},
      {"for k = 1:2, end\ncontinue", "", "vmsh: line 2: syntax error: 'continue' outside a loop"},
      {"if 1 then\n  y = 2\nelse\n  y = 3\nelseif 2\n  y = 4\nend", "",
       "vmsh: line 5: syntax error: unexpected 'elseif' after 'else'"},
      {"for = 3", "", "vmsh: line 1: syntax error: expected the loop's variable after 'for', found '='"},
      {"for k = 1:2, end x = 1", "", "vmsh: line 1: syntax error: unexpected 'x' after 'end'"},
      {"x = 1\ny = x(2 3)", "", "vmsh: line 2: syntax error: expected ')', found number 3"},
      {"x = 1\ny = [1 2]++", "", "vmsh: line 2: syntax error: unexpected end of input"},
      {"x = 1\ny = 2 ! 3", "", "vmsh: line 2: syntax error: unexpected character '!'"},
      {"end = 1", "", "vmsh: line 1: syntax error: unexpected 'end'"},
      {"for k = 1:3\n  b = [k\nend", "", "vmsh: line 2: syntax error: missing ']'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    outcome r = run(c.program);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    // The whole error text is compared, not only searched, so a second message after the first
    // would fail the row too. This is how the table checks that the program really stopped.
    EXPECT_EQ(r.err, std::string(c.err) + "\n");
  }
}

// Arrays of more than two dimensions, as the toolbox returns gradients: G is 2x3x4 with
// G(i, j, k) = i + 2 (j - 1) + 6 (k - 1), its entries 1..24 in column order.
TEST(ShellLanguage, ArraysOfMoreThanTwoDimensions) {
  const std::string G = "G = hypermat([2 3 4], 1:24); ";
  // Values follow from the formula: G(1, 2, 3) is 1 + 2 + 12 = 15. With fewer outputs than
  // dimensions, size folds the rest into the last one, so n is 3*4 = 12. In H = [G G], column 4 is
  // the first column of the second copy, so H(1, 4, 2) is G(1, 1, 2) = 7. In G(2, :, 3:4) = [0 1;
  // 2 3; 4 5] the places are 1x3x2; without the extent 1 they match the 3x2 value, and its first
  // column 0 2 4 goes to page 3.
  const value_case cases[] = {
      {"a = G(2, 3, 4), b = G(1, 2, 3), c = G(17), d = G($), e = G($, $, $), f = G(2, $ - 1, 1)",
       "a = 24\nb = 15\nc = 17\nd = 24\ne = 24\nf = 4\n"},
      {"m = G(:, :, 2)", "m =\n  7   9  11\n  8  10  12\n"},
      {"m = G(2, :, 3), c = G(:, 3, 1), v = G(1, 2, :)",
       "m =\n  14  16  18\nc =\n  5\n  6\nv = 1x1x4 array\n  (:,:,1) = 3\n  (:,:,2) = 9\n  (:,:,3) = 15\n  (:,:,4) = 21\n"},
      {"h = G(2, [1 3], [4 1])", "h = 1x2x2 array\n  (:,:,1) =\n    20  24\n  (:,:,2) =\n    2  6\n"},
      {"x = G([20 3; 1 2]), y = G(5:7), c = size(G(:)), m = G(G > 22), z = G([])",
       "x =\n  20  3\n   1  2\ny =\n  5  6  7\nc =\n  24  1\nm =\n  23\n  24\nz = []\n"},
      {"s = size(G), k = size(G, 3), n = length(G), all = size(G, '*'), r = size(G, 'r'), p = size(G, 4)",
       "s =\n  2  3  4\nk = 4\nn = 24\nall = 24\nr = 2\np = 1\n"},
      {"[m, n] = size(G), [p, q, r] = size(G)", "m = 2\nn = 12\np = 2\nq = 3\nr = 4\n"},
      {"G", "G = 2x3x4 array\n  (:,:,1) =\n    1  3  5\n    2  4  6\n  (:,:,2) =\n    7   9  11\n    8  10  12\n"
            "  (:,:,3) =\n    13  15  17\n    14  16  18\n  (:,:,4) =\n    19  21  23\n    20  22  24\n"},
      // Entry by entry, with a scalar or an array of the same dimensions; reductions of all entries.
      {"H = 2*G - G; same = sum(H(:) == G(:)), m = max(abs(-G)), s = sum(G), p = prod(G(:, :, 1)), t = sum(sqrt(G .* G))",
       "same = 24\nm = 24\ns = 300\np = 720\nt = 300\n"},
      {"B = G > 20 & G < 23; B(:, :, 4), n = norm(G) - norm(1:24)", "ans =\n  F  T  F\n  F  T  F\nn = 0\n"},
      // Assignment into its places; the dimensions stay.
      {"G(1, 2, 3) = -1; G(24) = 0; G(:, 1, 4) = [7; 8]; G(2, :, 1) = 9; a = G(:, :, 1), b = G(:, :, 4), c = G(15)",
       "a =\n  1  3  5\n  9  9  9\nb =\n  7  21  23\n  8  22   0\nc = -1\n"},
      {"G(:, :, 2) = G(:, :, 1) * 10; G(:, :, 2)", "ans =\n  10  30  50\n  20  40  60\n"},
      {"G(1, 1, 1) = 0.5; a = G(1), b = size(G)", "a = 0.5\nb =\n  2  3  4\n"},
      // A vector goes into a vector of places in any direction; extents of 1 aside, the
      // value has the places' shape.
      {"G(1, :, 2) = [10; 20; 30]; G(:, 2, 3) = [-1 -2]; a = G(1, :, 2), b = G(:, 2, 3)",
       "a =\n  10  20  30\nb =\n  -1\n  -2\n"},
      {"G(2, :, 3:4) = [0 1; 2 3; 4 5]; a = G(2, :, 3), b = G(2, :, 4)", "a =\n  0  2  4\nb =\n  1  3  5\n"},
      {"G([], 1, 1) = []; G(1, [], :) = zeros(0, 4); s = sum(G)", "s = 300\n"},
      // Brackets join arrays along their first two dimensions; empty blocks drop out.
      {"H = [G G]; s = size(H), a = H(2, 6, 4), b = H(1, 4, 2)", "s =\n  2  6  4\na = 24\nb = 7\n"},
      {"V = [G; G]; s = size(V), a = V(3, 2, 3), b = V(2, 2, 3)", "s =\n  4  3  4\na = 15\nb = 16\n"},
      {"S = [G]; E = [[]; G, []]; s = size(S), n = sum(S(:) == G(:)) + sum(E(:) == G(:))",
       "s =\n  2  3  4\nn = 48\n"},
      {"B = [G > 20, G(:, 1, :) < 2]; s = size(B), b = B(:, 4, 1)", "s =\n  2  4  4\nb =\n  T\n  F\n"},
      {"W = [G(:, :, 1:2), G(:, 1, 1:2); G(1, :, 1:2) * 10, G(1, 1, 1:2)]; s = size(W), w = W(:, :, 2)",
       "s =\n  3  4  2\nw =\n   7   9   11  7\n   8  10   12  8\n  70  90  110  7\n"},
  };
  // Written out instead of calling expect_values, which runs a row's program as it stands; these
  // rows need the definition of G in front.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    outcome r = run(G + c.program);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
  struct error_case {
    const char *program, *err;
  } errors[] = {
      {"x = G(3, 1, 1)", "index 3 of dimension 1 out of range: 'G' is a 2x3x4 array"},
      {"x = G(1, 1, 5)", "index 5 of dimension 3 out of range: 'G' is a 2x3x4 array"},
      {"x = G(25)", "index 25 out of range: 'G' has 24 elements"},
      {"x = G(0, 1, 1)", "index 0 of 'G' is not a positive whole number"},
      {"x = G(1, 2)", "'G' is a 2x3x4 array: it takes one index or 3, 2 given"},
      {"x = G(1, 1, 1, 1)", "'G' is a 2x3x4 array: it takes one index or 3, 4 given"},
      {"G(1, 1, 5) = 1", "index 5 of dimension 3 out of range: 'G' is a 2x3x4 array, which an assignment does not grow"},
      {"G(25) = 1", "index 25 out of range: 'G' is a 2x3x4 array, which an assignment does not grow"},
      {"G(1, 2) = 1", "'G' is a 2x3x4 array: it takes one index or 3, 2 given"},
      {"G(:, :, 1) = [1 2 3]", "assignment into 'G': 6 places for 3 values"},
      {"G(1) = 'a'", "cannot put a string matrix into the entries of 'G', a real matrix of doubles"},
      {"x = [1 2]; x(2) = G", "cannot put a 2x3x4 array into 'x'"},
      {"x = G + ones(2, 3)", "'+': sizes differ (2x3x4 and 2x3)"},
      {"x = G + hypermat([4 3 2], 1:24)", "'+': sizes differ (2x3x4 and 4x3x2)"},
      {"x = G * G", "'*' of two arrays (2x3x4 and 2x3x4; '.*' multiplies entry by entry)"},
      {"G(:, :, 1) = [1 2; 3 4; 5 6]", "assignment into 'G': 2x3 places for a 3x2 value"},
      {"G(1, :, :) = ones(4, 3)", "assignment into 'G': 1x3x4 places for a 4x3 value"},
      {"G(:, :, 1:2) = hypermat([3 2 2], 1:12)", "assignment into 'G': 2x3x2 places for a 3x2x2 value"},
      {"x = [G; 1]", "matrix: a 2x3x4 array and a 1x1 matrix do not join: their dimensions past the second differ"},
      {"x = [1 G 2]", "matrix: a 1x1 matrix and a 2x3x4 array do not join: their dimensions past the second differ"},
      {"x = [G, ones(2, 3)]", "matrix: a 2x3x4 array and a 2x3 matrix do not join: their dimensions past the second differ"},
      {"x = [G hypermat([2 3 2], 1:12)]",
       "matrix: a 2x3x4 array and a 2x3x2 array do not join: their dimensions past the second differ"},
      {"x = [G G(1, :, :)]", "matrix: blocks of a row have different row counts"},
      {"x = [G; G(:, 1:2, :)]", "matrix: rows have different lengths"},
      {"x = [G list(1)]", "a matrix cannot hold a list"},
      {"L = list(1, 2); x = [L L]", "a matrix cannot hold a list"},
      {"x = [vm_mesh('empty', 2)]", "a matrix cannot hold an mlist"},
      {"[a, b, c, d] = size(G)", "size gives at most 3 outputs for a 2x3x4 array"},
      {"x = sum(G, 1)", "sum needs a real matrix of doubles, not a 2x3x4 array"},
      {"for k = G, end", "'for' goes over the columns of a matrix or the items of a list, not a 2x3x4 array"},
  };
  for (const auto &c : errors) {
    SCOPED_TRACE(c.program);
    outcome r = run(G + c.program);
    EXPECT_EQ(r.status, 1);
    // Statements before the failing one end in ';', so text here would mean that the refused
    // statement had shown a result after all.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vmsh: line 1: " + std::string(c.err) + "\n");
  }
  // A refused assignment leaves the array as it was.
  std::ostringstream out, err;
  // Built by hand because run() stops at the first error. With true the interpreter goes on after
  // a refused statement, so the state of G can be looked at in the same session.
  vmsh::interpreter sh(out, err, true);
  EXPECT_EQ(sh.run(vmsh::parse(G + "\nG(1, 1, 5) = 1;\nG(:, 1, 1) = [1 2 3];\nG(:, :, 1) = [1 2; 3 4; 5 6];\nG(2) = 'a';\ns = sum(G), n = size(G)")), 1);
  // 300 is 1 + 2 + ... + 24, the sum of G as it was defined, and the size shows that the
  // assignment to page 5 did not make the array grow.
  EXPECT_EQ(out.str(), "s = 300\nn =\n  2  3  4\n");
}

// Blocks nest as brackets do, to a bound: a text of many nested blocks is refused
// before it can exhaust the stack, and the deepest allowed runs.
TEST(ShellLanguage, BlocksNestToABound) {
  // For n = 2 this gives "if 1, if 1, x = 1;, end, end" and then x on a line of its own. The
  // blocks stand on a single line, and the assignment is quiet, so the only output comes from the
  // last line.
  auto nested = [](int n) {
    std::string text;
    for (int k = 0; k < n; ++k) text += "if 1, ";
    text += "x = 1;";
    for (int k = 0; k < n; ++k) text += ", end";
    return text + "\nx";
  };
  // x is set in the innermost block, so showing it proves that the 150 levels were entered. The
  // two checks place the bound somewhere from 150 up to below 100000; its exact value may change
  // between them without touching this test.
  EXPECT_EQ(run(nested(150)).out, "x = 1\n");
  EXPECT_EQ(run(nested(100000)).err, "vmsh: line 1: syntax error: blocks nested too deeply\n");
}

// A failed assignment leaves the variable as it was; a failed statement in a loop
// ends the loop, and the program unless --keep-going, which goes on after the loop.
TEST(ShellLanguage, FailuresLeaveVariablesAndGoOnAtTheTopLevel) {
  outcome r = run("x = [1 2 3];\nx(1:2) = [7 8 9];\nx");
  EXPECT_EQ(r.err, "vmsh: line 2: assignment into 'x': 2 places for 3 values\n");
  std::ostringstream out, err;
  vmsh::interpreter sh(out, err, true);
  EXPECT_EQ(sh.run(vmsh::parse("x = [1 2 3];\nx(1:2) = [7 8 9];\nx(5, 5) = 'a';\nfor k = 1:3\n  x(k + 2)\nend\nx")), 1);
  // x still holds 1 2 3 after both refused assignments: neither the 7 and 8 that would have had
  // room nor a larger size was left behind.
  EXPECT_EQ(out.str(), "ans = 3\nx =\n  1  2  3\n");
  EXPECT_EQ(err.str(),
            "vmsh: line 2: assignment into 'x': 2 places for 3 values\n"
            "vmsh: line 3: cannot put a string matrix into 'x', a real matrix of doubles\n"
            "vmsh: line 5: index 4 out of range: 'x' has 3 elements\n");
}

} // namespace
