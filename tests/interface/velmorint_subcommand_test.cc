// Sub-command names, argument-count checks and sub-command tables.
#include <gtest/gtest.h>

#include <clocale>
#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_subcommand.h"
#include "interface/core/velmorint_utils.h"
#include "vmi_test_records.h"

using namespace velmorint;

namespace {

// Hyphens and underscores become blanks and letters become capitals, one character for one. Blanks
// are neither trimmed nor merged, so " a" keeps its leading blank and "add  point" keeps both of
// its own.
TEST(SubCommand, Normalize) {
  EXPECT_EQ(cmd_normalize("mesh-fem_get"), "MESH FEM GET");
  EXPECT_EQ(cmd_normalize(" a"), " A");
  EXPECT_EQ(cmd_normalize("add  point"), "ADD  POINT");
}

// The comparison is not symmetric: a typed blank or underscore may stand for a hyphen of the
// keyword, but a typed hyphen needs a hyphen there, so swapping the arguments changes the result.
// With n = -1 both texts must match to their ends. With n = 4 just the first four characters
// count, so "display" matches "disp", while "dis" ends too early.
TEST(SubCommand, StrMatch) {
  struct {
    const char *typed, *keyword;
    int n;
    bool match;
  } cases[] = {
      {"Pid_In_Faces", "pid in faces", -1, true},
      {"pid in faces", "pid-in-faces", -1, true},
      {"pid-in-faces", "pid in faces", -1, false}, // a typed hyphen matches only a hyphen
      {"pid-in-faces", "pid-in-faces", -1, true},
      {"display", "disp", -1, false},
      {"disp", "display", -1, false},
      {"display", "disp", 4, true},
      {"DISPLAY", "disp", 4, true},
      {"dis", "disp", 4, false},
      {"", "", -1, true},
      {"x", "", -1, false},
      {"hb", "harwell-boeing", -1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " / " + c.keyword);
    EXPECT_EQ(cmd_strmatch(c.typed, c.keyword, c.n), c.match);
  }
}

using testrec::error_of;

TEST(SubCommand, InputCounts) {
  testrec::records rec;
  // Two leading arguments consumed, then limits 1..1 on what remains.
  auto check_after_two = [&](int total) {
    std::vector<const vmi_array *> args;
    for (int i = 0; i < total; ++i) args.push_back(rec.num(i));
    mexargs_in in(total, args.data());
    // The two pops stand for arguments that a caller has read already. The messages still count
    // them: with a total of 5, three remain against a limit of 1, reported as 5 against 1 + 2 = 3.
    in.pop();
    in.pop();
    mexargs_out out(1);
    // One implicit output fits the output limits 0..1, so only the input counts can make this
    // check fail.
    out.set_one_output_implicit(true);
    return error_of([&] { check_cmd("ADD POINT", "add point", in, out, 1, 1, 0, 1); });
  };
  EXPECT_EQ(check_after_two(2), "Not enough input arguments for command 'ADD POINT' (got 2, expected at least 3)");
  EXPECT_EQ(check_after_two(3), "no error");
  EXPECT_EQ(check_after_two(5), "Too much input arguments for command 'ADD POINT' (got 5, expected at most 3)");

  mexargs_in none(0, nullptr);
  // Limits of 5..5 would reject an empty argument list, so the plain false shows that the name is
  // compared before the counts.
  EXPECT_FALSE(check_cmd("other", "add point", none, 5, 5)); // no match: no test
  // A maximum of -1 means no upper limit; taken as a number it would refuse even zero arguments.
  EXPECT_TRUE(check_cmd("add point", "add point", none, 0, -1));
}

// An implicit output is one the host may ask for without the user having written it. A command
// without outputs then accepts whatever was asked, even three, but the flag does not excuse two
// outputs asked of a command that gives one, nor one asked where two are needed. An nargout of -1
// turns the check off.
TEST(SubCommand, OutputCounts) {
  struct {
    const char *what;
    int nargout;
    bool implicit;
    int min_out, max_out;
    std::string error;
  } cases[] = {
      {"no outputs, host asks one", 1, true, 0, 0, "no error"},
      {"no outputs, host asks three", 3, true, 0, 0, "no error"},
      {"no outputs, explicit host asks one", 1, false, 0, 0,
       "Too much output arguments for command 'X' (expected at most 0)"},
      {"one output, two asked", 2, true, 1, 1, "Too much output arguments for command 'X' (expected at most 1)"},
      {"two needed, one asked", 1, true, 2, 2, "Not enough output arguments for command 'X' (expected at least 2)"},
      {"two needed, none asked", 0, false, 2, 2, "Not enough output arguments for command 'X' (expected at least 2)"},
      {"any number", -1, false, 2, 2, "no error"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, so that the implicit flag of one row cannot reach the next.
    mexargs_out out(c.nargout);
    out.set_one_output_implicit(c.implicit);
    EXPECT_EQ(error_of([&] { check_cmd("X", "x", out, c.min_out, c.max_out); }), c.error);
  }
}

// The entry type of the tables below. A table hands back this base, and the text returned by run()
// tells which derived entry was chosen.
struct sub_test : public sub_command {
  virtual std::string run() = 0;
};
struct sub_add : sub_test {
  std::string run() override { return "add"; }
};
struct sub_remove : sub_test {
  std::string run() override { return "remove"; }
};

// The typed name is normalised and then looked up as a whole. An unknown name is quoted as it was
// typed, whereas a count error quotes the normalised name, 'ADD POINT'.
TEST(SubCommand, TableSelectsByNormalisedName) {
  sub_command_table<sub_test> table;
  table.fill_once([](sub_command_table<sub_test>::map_type &m) {
    // The four numbers are the least and greatest input counts, then the least and greatest output
    // counts.
    sub_command_table<sub_test>::add<sub_add>(m, "add point", 0, 0, 0, 0);
    sub_command_table<sub_test>::add<sub_remove>(m, "remove", 0, -1, 0, 0);
  });
  mexargs_in in(0, nullptr);
  mexargs_out out(1);
  // Both entries allow no output while the host asks for one; without this flag each select would
  // fail on its output count.
  out.set_one_output_implicit(true);
  for (const char *typed : {"ADD_POINT", "Add-Point", "add point"}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(table.select(typed, in, out).run(), "add");
  }
  // Three near misses: no separator, two blanks that are not merged into one, and one character
  // too many.
  for (const char *typed : {"addpoint", "add  point", "Add_Pointx"}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(error_of([&] { table.select(typed, in, out); }), std::string("Bad command name: ") + typed);
  }
  testrec::records rec;
  const vmi_array *extra = rec.num(1);
  mexargs_in one(1, &extra);
  EXPECT_EQ(error_of([&] { table.select("add_point", one, out); }),
            "Too much input arguments for command 'ADD POINT' (got 1, expected at most 0)");
}

// A table that compares names as cmd_strmatch does and quotes them as typed, and find(),
// which leaves unknown names to the caller.
TEST(SubCommand, TableMatchingNamesAsTypedAndFind) {
  // With this policy the table follows the rules of cmd_strmatch, including its one-way treatment
  // of the hyphen, and its errors repeat the user's own spelling.
  sub_command_table<sub_test> table(name_policy::as_typed);
  table.fill_once([](sub_command_table<sub_test>::map_type &m) {
    sub_command_table<sub_test>::add<sub_add>(m, "add point", 1, 1, 0, 0);
    sub_command_table<sub_test>::add<sub_remove>(m, "remove-all", 0, -1, 0, 0);
  });
  testrec::records rec;
  const vmi_array *arg = rec.num(1);
  mexargs_in none(0, nullptr), one(1, &arg);
  mexargs_out out(1);
  out.set_one_output_implicit(true);
  EXPECT_EQ(error_of([&] { table.select("Add_point", none, out); }),
            "Not enough input arguments for command 'Add_point' (got 0, expected at least 1)");
  // find() still throws when the name is known and the counts are wrong; a null result is kept for
  // names the table does not hold.
  EXPECT_EQ(error_of([&] { table.find("add POINT", none, out); }),
            "Not enough input arguments for command 'add POINT' (got 0, expected at least 1)");
  // A typed hyphen matches only a hyphen of the keyword.
  EXPECT_EQ(table.find("add-point", one, out), nullptr);
  EXPECT_EQ(error_of([&] { table.select("add-point", one, out); }), "Bad command name: add-point");
  // The keyword "remove-all" contains a hyphen, which a typed hyphen, blank or underscore matches.
  for (const char *typed : {"remove-all", "REMOVE ALL", "remove_all"}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(table.select(typed, one, out).run(), "remove");
  }
  // ASSERT leaves the test on a null result, so the next line cannot dereference it.
  ASSERT_NE(table.find("add point", one, out), nullptr);
  EXPECT_EQ(table.find("add point", one, out)->run(), "add");
  EXPECT_EQ(table.find("FEM_PK(2,1)", one, out), nullptr);
  EXPECT_EQ(error_of([&] { table.select("FEM_PK(2,1)", one, out); }), "Bad command name: FEM_PK(2,1)");
}

TEST(SubCommand, TableFillThatFailsIsRetriedWhole) {
  sub_command_table<sub_test> table;
  int attempts = 0;
  auto fill = [&](sub_command_table<sub_test>::map_type &m) {
    ++attempts;
    sub_command_table<sub_test>::add<sub_add>(m, "add", 0, 0, 0, 0);
    // Thrown between the two additions, when the map passed in already holds "add". The table must
    // not show that half-filled map, and the next call has to run the whole function again.
    if (attempts == 1) throw std::bad_alloc();
    sub_command_table<sub_test>::add<sub_remove>(m, "remove", 0, 0, 0, 0);
  };
  EXPECT_THROW(table.fill_once(fill), std::bad_alloc);
  EXPECT_TRUE(table.entries().empty());
  table.fill_once(fill);
  EXPECT_EQ(table.entries().size(), 2u);
  table.fill_once(fill); // filled once only
  EXPECT_EQ(attempts, 2);
}

// A numeric punctuation with a comma, as many users' locales have.
struct comma_punct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(ClassicNumericLocale, ReadsPointsAndRestoresTheUserSettings) {
  // The locale takes ownership of the facet and deletes it with its last user, so there is no
  // delete here.
  std::locale comma(std::locale::classic(), new comma_punct);
  std::locale saved = std::cin.imbue(comma);
  std::istringstream text("1.5 2.5");
  std::streambuf *saved_buf = std::cin.rdbuf(text.rdbuf());
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string numeric_before = std::setlocale(LC_NUMERIC, nullptr);
  double x = 0, y = 0;
  {
    classic_numeric_locale outer;
    {
      // The end of the inner guard must not bring the comma back while the outer one lives. With a
      // comma as decimal point, reading "1.5" would stop at 1 and leave ".5" behind for y.
      classic_numeric_locale inner;
      std::cin >> x;
    }
    EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), "C");
    std::cin >> y;
  }
  EXPECT_EQ(x, 1.5);
  EXPECT_EQ(y, 2.5);
  EXPECT_EQ(std::use_facet<std::numpunct<char>>(std::cin.getloc()).decimal_point(), ',');
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), numeric_before);
  // The buffer belongs to the local text, so std::cin has to let go of it before the test returns.
  // EXPECT does not leave the test, so both restores run after a failed check too.
  std::cin.rdbuf(saved_buf);
  std::cin.imbue(saved);
}

TEST(ClassicNumericLocale, RestoresTheRuntimeNumericLocale) {
  // setlocale returns null when the locale is not installed. The name "C.UTF-8" differs from "C",
  // which makes the switch and the restore visible below.
  if (!std::setlocale(LC_NUMERIC, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale here";
  const std::string user = std::setlocale(LC_NUMERIC, nullptr);
  {
    classic_numeric_locale guard;
    EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), "C");
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.5);
  }
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), user);
  // Puts back the numeric locale a C++ program starts with, since the setting is shared by the
  // whole process and would reach later tests.
  std::setlocale(LC_NUMERIC, "C");
}

} // namespace
