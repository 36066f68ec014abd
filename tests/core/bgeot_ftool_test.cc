/*
 * Checks the text reading layer from the bottom up: single tokens, the search for and matching of
 * fixed words, and then whole parameter files with expressions, arrays and if blocks. Most tests
 * run a table of short texts through a small helper that turns the outcome into one string, so a
 * failing row shows both the text and the difference. Token streams are flattened to "kind:text"
 * items, and parameter files are reduced either to a filled reader or to the message of the error
 * raised. The last test bounds the recursion of the parser.
 */
#include "core/bgeot_ftool.h"

#include <gtest/gtest.h>

#include <sstream>

#include "bgeot_test_util.h"
#include "core/dal_nesting.h"

using namespace bgeot;
using bgeot_test::message_of;

namespace {

// The tokens of a text as "kind:text" items separated by blanks.
std::string tokens(const std::string &text, bool ignore_cr, bool to_up, bool join_signs, int *lines = nullptr) {
  std::istringstream s(text);
  std::string out, t;
  for (;;) {
    // The kind is printed as a number. In the rows below 1 is a line end, 2 a number, 3 a quoted
    // string, 4 a name, 5 a single-character symbol and 6 a two-character operator.
    int k = read_token(s, t, ignore_cr, to_up, join_signs, lines);
    if (k == TOKEN_END) break;
    if (!out.empty()) out += ' ';
    out += std::to_string(k) + ":" + t;
  }
  return out;
}

} // namespace

TEST(BgeotFtool, TokenKinds) {
  struct row {
    const char *text;
    bool ignore_cr, to_up, join;
    const char *expected;
  };
  // Some rows fix behaviour that is easy to change by accident. A doubled quote ends one string
  // and starts another, while a backslash keeps the quote inside and stays in the text. An
  // unclosed string ends with its line. When signs are joined, a minus goes into the number after
  // it but stays a symbol before a name, and a minus at the very end reads as a number token.
  const row rows[] = {
      {"im_triangle 1e-3", true, true, true, "4:IM_TRIANGLE 2:1E-3"},
      {"x = -2.5e+3;", true, false, true, "4:x 5:= 2:-2.5e+3 5:;"},
      {"x = -2.5", true, false, false, "4:x 5:= 5:- 2:2.5"},
      {"a<=b ~= c || d && e == f < g", true, false, false,
       "4:a 6:<= 4:b 6:~= 4:c 6:|| 4:d 6:&& 4:e 6:== 4:f 5:< 4:g"},
      {"'it''s' \"a\\\"b\"", true, false, false, "3:it 3:s 3:a\\\"b"},
      {"a % comment\nb", true, false, false, "4:a 4:b"},
      {"a ...continued\n b", true, false, false, "4:a 4:b"},
      {".5 ..", true, false, false, "2:.5 2:.."},
      {"- x", true, false, true, "5:- 4:x"},
      {"-", true, false, true, "2:"},
      {"'open\nnext", true, false, false, "3:open 4:next"},
      {"a\nb", false, false, false, "4:a 1: 4:b"},
      // Blanks before a line end: the line end is still reported.
      {"a = 1   \nb", false, false, false, "4:a 5:= 2:1 1: 4:b"},
      {"a % note\nb", false, false, false, "4:a 1: 4:b"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(tokens(r.text, r.ignore_cr, r.to_up, r.join), r.expected);
  }
}

TEST(BgeotFtool, LineCounterCountsReportedLineEndsAndContinuations) {
  int lines = 0;
  // The text has three line ends but yields only two tokens of kind 1: the one after "..." is
  // swallowed by the continuation and still counted, so that line numbers in messages stay right.
  EXPECT_EQ(tokens("a\nb ...\n c\n", false, false, false, &lines), "4:a 1: 4:b 4:c 1:");
  EXPECT_EQ(lines, 3);
}

TEST(BgeotFtool, SkipToWord) {
  struct row {
    const char *text;
    bool found;
    const char *rest;
  };
  // The search ignores case and leaves the stream just past the word, which the remaining text
  // proves.
  const row rows[] = {
      {"xx begin mesh_im tail", true, " tail"},
      {"BBEGIN MESH_IM!", true, "!"},              // the extra B before the word
      {"BEGIN MESH BEGIN MESH_IM.", true, "."},   // a partial match first
      {"begin mesh", false, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    std::istringstream s(r.text);
    EXPECT_EQ(skip_to_word(s, "BEGIN MESH_IM"), r.found);
    if (r.found) {
      std::string rest;
      std::getline(s, rest);
      EXPECT_EQ(rest, r.rest);
    }
  }
  // The mismatch comes at the fourth letter, after ABA has matched. The search must fall back to
  // the AB just read instead of starting from nothing, or it would miss the word that begins at
  // the third letter.
  std::istringstream s("ABABAC");
  EXPECT_TRUE(skip_to_word(s, "ABAC"));
}

TEST(BgeotFtool, ExpectWordAndCompare) {
  // Leading blanks are skipped and case is ignored, but the blank after the word is left in the
  // stream.
  std::istringstream ok("  mesh structure description rest");
  EXPECT_NO_THROW(expect_word(ok, "MESH STRUCTURE DESCRIPTION"));
  std::string rest;
  std::getline(ok, rest);
  EXPECT_EQ(rest, " rest");
  std::istringstream bad("  mesh structures");
  EXPECT_EQ(message_of([&] { expect_word(bad, "MESH STRUCTURE DESCRIPTION"); }),
            "expected token 'MESH STRUCTURE DESCRIPTION' not found");
  // A text that ends inside the word gives the same error as a wrong letter.
  std::istringstream early("mesh");
  EXPECT_EQ(message_of([&] { expect_word(early, "MESH STRUCTURE"); }), "expected token 'MESH STRUCTURE' not found");

  EXPECT_EQ(compare_nocase("SuperLU", "superlu"), 0);
  EXPECT_EQ(compare_nocase("abc", "abd"), -1);
  EXPECT_EQ(compare_nocase("abd", "ABC"), 1);
  EXPECT_EQ(compare_nocase("ab", "abc"), -1);
  // The last argument limits the comparison to the first four characters, so the tail "V2" does
  // not count.
  EXPECT_EQ(compare_nocase("gmsh", "GMSHV2", 4), 0);
}

namespace {

// No file name is set, which is why the messages expected below have two blanks between "reading"
// and "line".
param_file_reader read(const std::string &text) {
  param_file_reader p;
  std::istringstream s(text);
  p.read_param_file(s);
  return p;
}

std::string read_error(const std::string &text) {
  return message_of([&] { read(text); });
}

} // namespace

TEST(BgeotFtool, ParameterExpressions) {
  struct row {
    const char *text;
    const char *name;
    double value;
  };
  // The values tell the grouping apart: 1 - 2 - 3 is -4 from the left but would be 2 from the
  // right, and 8 / 2 / 2 is 2 rather than 8. Comparisons bind tighter than && and ||. In an if
  // chain only the first branch with a true condition takes effect, and an unknown name in a
  // skipped branch raises nothing.
  const row rows[] = {
      {"a = 1; b = a + 2 * 3", "b", 7},
      {"b = (1 + 2) * 3", "b", 9},
      {"b = 1 - 2 - 3", "b", -4},
      {"b = 8 / 2 / 2", "b", 2},
      {"b = 2 < 3 && 1", "b", 1},
      {"b = 0 || 2 > 3", "b", 0},
      {"b = -(2 + 1)", "b", -3},
      {"b = ~0 + ~5", "b", 1},
      {"b = 1 == 1", "b", 1},
      {"if 0\n x = 1\nelse\n x = 2\nend", "x", 2},
      {"x = 0; if 1\n x = 1\nelseif 1\n x = 2\nelse\n x = 3\nend", "x", 1},
      {"if 0\n x = 1\nelseif 0\n x = 2\nelseif 1\n x = 3\nelse\n x = 4\nend", "x", 3},
      {"if 0\n x = 1\nelseif 0\n x = 2\nelse\n x = 4\nend", "x", 4},
      {"if 0\n x = undefined_name\nelse\n x = 5\nend", "x", 5},
      {"x = 1\nif 1\n x = 6\n", "x", 6}, // the end of the text closes the block
      {"x = 1   \ny = 2   \n", "y", 2},  // trailing blanks end their line
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    // A fresh reader for each row keeps values of one text from satisfying the next.
    param_file_reader p;
    std::istringstream s(r.text);
    ASSERT_NO_THROW(p.read_param_file(s));
    EXPECT_DOUBLE_EQ(p.real_param(r.name), r.value);
  }
}

TEST(BgeotFtool, ParameterStringsAndArrays) {
  // Adjacent strings are joined into one value, and arrays may mix kinds and nest.
  param_file_reader p = read("s = 'ab' \"cd\"\nv = [1, 'x', [2, 3]]\ne = []\nn = 2.7\n");
  EXPECT_EQ(p.string_param("s"), "abcd");
  const auto &v = p.array_param("v");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].real, 1.0);
  EXPECT_EQ(v[1].text, "x");
  ASSERT_EQ(v[2].array.size(), 2u);
  EXPECT_EQ(v[2].array[1].real, 3.0);
  EXPECT_TRUE(p.array_param("e").empty());
  EXPECT_EQ(p.array_param("e").size(), 0u);
  // The fraction is dropped: 2.7 gives 2, where rounding would give 3.
  EXPECT_EQ(p.int_value("n"), 2);
  // Absent names read as empty values; a value of another kind is refused.
  EXPECT_EQ(p.real_param("none"), 0.0);
  EXPECT_EQ(p.string_param("none"), "");
  EXPECT_TRUE(p.array_param("none").empty());
  EXPECT_EQ(message_of([&] { p.real_param("s"); }), "Parameter s is not real");
  EXPECT_EQ(message_of([&] { p.int_value("v"); }), "Parameter v is not real");
  EXPECT_EQ(message_of([&] { p.string_param("n"); }), "Parameter n is not a character string");
  EXPECT_EQ(message_of([&] { p.array_param("n"); }), "Parameter n is not an array");
}

TEST(BgeotFtool, ParameterErrors) {
  struct row {
    const char *text, *message;
  };
  const row rows[] = {
      {"x = 1 y = 2", "Parse error reading  line 1 near y"},
      {"x = )", "Parse error reading  line 1 near )"},
      {"\nx = [1 2]", "Parse error reading  line 2 near 2"},
      {"x = (1", "Parse error reading  line 1 near "},
      {"3 = x", "Parse error reading  line 1 near 3"},
      {"x 1", "Parse error reading  line 1 near 1"},
      {"x = y", "Error reading  line 1 : Parameter y not found"},
      {"x = 'a' + 1", "Error reading  line 1 : Sorry, binary operators does not support string or array values"},
      {"x = -'a'", "Error reading  line 1 : Sorry, unary - does not support string or array values"},
      {"x = ~[1]", "Error reading  line 1 : Sorry, unary ! does not support string or array values"},
      {"if 'a'\nend", "Error reading  line 2 : if instruction needs a condition"},
      {"if 0\nelseif 'a'\nend", "Error reading  line 3 : elseif instruction needs a condition"},
      {"if 0\nelse\nelse\n", "Error reading  line 3 : Unterminated else"},
      {"x = 1\nelse\n", "Error reading  line 2 : Parameter file terminated by an else"},
      {"error 'bad'", "Error in parameter file: 'bad'"},
      {"error [1, 'b']", "Error in parameter file: [1, 'b']"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(read_error(r.text), r.message);
  }
  // An error instruction inside a skipped block must not fire.
  EXPECT_EQ(read_error("if 0\n error 'bad'\nend\nx = 1"), "<no error>");
}

TEST(BgeotFtool, ValuesStoredBeforeAnErrorStay) {
  param_file_reader p;
  p.file_name = "f.txt";
  std::istringstream s("a = 1\nb = oops\n");
  EXPECT_EQ(message_of([&] { p.read_param_file(s); }), "Error reading f.txt line 2 : Parameter oops not found");
  EXPECT_EQ(p.real_param("a"), 1.0);
  EXPECT_FALSE(p.has("b"));
}

// Brackets, unary operators and if instructions nest by recursion: past the bound the
// text is refused with an error instead of overflowing the stack (5000 levels of '['
// did, under the sanitizer).
TEST(BgeotFtool, NestingIsBounded) {
  struct row {
    const char *open, *inner, *close, *message;
  };
  const row rows[] = {
      {"[", "1", "]", "Error reading  line 1 : expression nested deeper than 100 levels"},
      {"(", "1", ")", "Error reading  line 1 : expression nested deeper than 100 levels"},
      {"-", "1", "", "Error reading  line 1 : expression nested deeper than 100 levels"},
      {"~", "1", "", "Error reading  line 1 : expression nested deeper than 100 levels"},
      {"if 1\n", "", "end\n", "Error reading  line 101 : if instruction nested deeper than 100 levels"},
  };
  // An empty inner text marks the if row, which must not start with an assignment.
  auto text = [](const row &r, int depth) {
    std::string t = std::string(r.inner).empty() ? "" : "x = ";
    for (int k = 0; k < depth; ++k) t += r.open;
    t += r.inner;
    for (int k = 0; k < depth; ++k) t += r.close;
    return t;
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.open);
    EXPECT_EQ(read_error(text(r, 50)), "<no error>");
    EXPECT_EQ(read_error(text(r, 5000)), r.message);
  }
  // The outermost expression is the first level.
  EXPECT_EQ(read(text(rows[0], int(dal::max_nesting_depth) - 1)).array_param("x").size(), 1u);
  EXPECT_EQ(read_error(text(rows[0], int(dal::max_nesting_depth))), rows[0].message);
}
