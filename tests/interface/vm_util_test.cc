// vm_util called as Vudavo calls it: matrix files saved and loaded back, their layouts, the
// trace and warning levels, and the messages for bad calls.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/core_error.h"
#include "scratch_dir_test_util.h"
#include "vudavo_api.h"
#include "vudavo_host.h"

// Each test sends sub-commands to vm_util through the helpers of the VmUtil fixture, which
// registers the entry point, owns a scratch folder and resets the message levels afterwards. Save
// writes a native sparse matrix to a file and load returns one, so most checks compare the loaded
// value with the original and look at the raw text through lines_of. Refused calls are gathered in
// tables for expect_refused, which wants the exact message and no outputs. The two levels and the
// process locale are global state, so whatever a test changes must be put back.
extern "C" int scivelmor_c_(void);

namespace {

using vdh::value;
typedef std::complex<double> cplx;

// A file that cannot be opened gives no lines, the same as an empty one. The refusal tests use
// this to check that nothing was written.
std::vector<std::string> lines_of(const std::string &path) {
  std::ifstream f(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// A call expected to fail with exactly this text, returning nothing.
struct refused_call {
  const char *name;
  // The result of a call made when the table entry is built, so all calls of a table have run
  // before the first is checked.
  vdh::call_result r;
  std::string error;
};

void expect_refused(const std::vector<refused_call> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.r.ok);
    EXPECT_EQ(c.r.error, c.error);
    EXPECT_TRUE(c.r.outputs.empty());
  }
}

class VmUtil : public testing::Test {
protected:
  // Constructed with the fixture, which the test framework makes anew for each test, and still in
  // place while TearDown runs.
  const scratch_test::scratch_dir dir{"vm_util_test"};
  void SetUp() override { vdh::set_entry(scivelmor_c_); }
  void TearDown() override {
    // The levels are library globals that outlive the fixture. Without the reset, the levels test
    // would leave both at other values for the tests after it.
    lavo::set_warning_level(3);
    lavo::set_trace_level(3);
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }
  std::string file(const std::string &name) const { return dir.file(name); }
  // Static, like save and load, so that a lambda without a capture can call it, as the level
  // helper further down does.
  static vdh::call_result util(const std::vector<value> &args, int lhs = 1) { return vdh::call("vm_util", args, lhs); }
  static vdh::call_result save(const std::string &fmt, const std::string &path, const value &a) {
    return util({vdh::str("save matrix"), vdh::str(fmt), vdh::str(path), a});
  }
  static vdh::call_result load(const std::string &fmt, const std::string &path) {
    return util({vdh::str("load matrix"), vdh::str(fmt), vdh::str(path)});
  }
};

// Values short enough in decimal to survive both formats' precision exactly.
const value real_square = vdh::sparse(4, 4, {1, 3, 2, 4, 4}, {1, 1, 3, 2, 4}, {2.5, -1, 0.125, 1e-3, 7});
const value real_wide = vdh::sparse(3, 4, {1, 3, 2}, {1, 2, 4}, {1.5, -2, 3});
const value complex_square = vdh::sparse_complex(2, 2, {1, 2}, {1, 2}, {{1, -1}, {0, 2.5}});
// Values of very different size, 1e10 and -1e-10, check that the exponents survive in both parts
// of a complex entry. Row 1 is empty.
const value complex_tall = vdh::sparse_complex(3, 1, {2, 3}, {1, 1}, {{-4, 0.5}, {1e10, -1e-10}});

TEST_F(VmUtil, SavedMatricesLoadBackUnchangedWithTheirTypeCodes) {
  const struct {
    const char *name;
    value matrix;
    const char *hb_type;
    const char *mm_banner;
  } cases[] = {
      {"real square", real_square, "RUA", "%%MatrixMarket matrix coordinate real general"},
      {"real 3 x 4", real_wide, "RRA", "%%MatrixMarket matrix coordinate real general"},
      {"complex square", complex_square, "CUA", "%%MatrixMarket matrix coordinate complex general"},
      {"complex 3 x 1", complex_tall, "CRA", "%%MatrixMarket matrix coordinate complex general"},
      {"empty", vdh::sparse(2, 3, {}, {}, {}), "RRA", "%%MatrixMarket matrix coordinate real general"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The case name becomes the file name, so paths with spaces are exercised as well.
    const std::string hb = file(std::string(c.name) + ".hb"), mm = file(std::string(c.name) + ".mtx");
    vdh::call_result r = save("hb", hb, c.matrix);
    ASSERT_TRUE(r.ok) << r.error;
    // Save returns nothing even though util asks for one output.
    EXPECT_TRUE(r.outputs.empty());
    r = save("mm", mm, c.matrix);
    ASSERT_TRUE(r.ok) << r.error;

    std::vector<std::string> hb_lines = lines_of(hb), mm_lines = lines_of(mm);
    // Guards the index below, since the type code opens the third header line. Its second letter
    // depends on the shape: U for the square matrices here, R for the others, the empty 2 x 3 one
    // included.
    ASSERT_GE(hb_lines.size(), 4u);
    EXPECT_EQ(hb_lines[2].substr(0, 3), c.hb_type);
    ASSERT_GE(mm_lines.size(), 2u);
    EXPECT_EQ(mm_lines[0], c.mm_banner);

    for (const std::string &f : {hb, mm}) {
      r = load(f == hb ? "hb" : "mm", f);
      ASSERT_TRUE(r.ok) << r.error;
      ASSERT_EQ(r.outputs.size(), 1u);
      // Both formats must give back the identical native matrix, so the value does not reveal
      // which file it came from.
      EXPECT_EQ(r.outputs[0], c.matrix) << f << "\n" << vdh::display(r.outputs[0]);
    }
  }
}

TEST_F(VmUtil, TheFormatKeywordChoosesTheWriter) {
  // Case does not matter, and a space, a hyphen and an underscore count as the same separator.
  const struct {
    const char *format;
    bool harwell_boeing;
  } cases[] = {
      {"HB", true},           {"harwell-boeing", true}, {"Harwell_Boeing", true}, {"harwell boeing", true},
      {"mm", false},          {"MM", false},            {"Matrix_Market", false}, {"matrix market", false},
      {"MATRIX-MARKET", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    // All rounds use the same file name, so each save has to replace what the previous format
    // wrote.
    const std::string f = file("fmt");
    vdh::call_result r = save(c.format, f, real_wide);
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<std::string> lines = lines_of(f);
    ASSERT_FALSE(lines.empty());
    // The banner at the start of the first line belongs to MatrixMarket alone, so its presence or
    // absence tells which writer ran.
    EXPECT_EQ(lines[0].rfind("%%MatrixMarket", 0) == 0, !c.harwell_boeing) << lines[0];
    r = load(c.format, f);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.outputs.at(0), real_wide);
  }
}

TEST_F(VmUtil, HarwellBoeingKeepsFourteenDigits) {
  // The layout (4E21.13) rounds to 14 significant digits; the other format keeps 16.
  const value a = vdh::sparse(1, 2, {1, 1}, {1, 2}, {1.0 / 3, -2.0 / 7});
  const std::string hb = file("third.hb"), mm = file("third.mtx");
  ASSERT_TRUE(save("hb", hb, a).ok);
  ASSERT_TRUE(save("mm", mm, a).ok);
  const std::vector<double> want = vdh::full(a);
  // The tolerances are relative. Fourteen digits can be off by up to 5e-14 and sixteen by 5e-16,
  // so 1e-13 and 1e-15 leave little room for a lost digit.
  for (const auto &p : {std::make_pair(hb, 1e-13), std::make_pair(mm, 1e-15)}) {
    vdh::call_result r = load(p.first == hb ? "hb" : "mm", p.first);
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<double> got = vdh::full(r.outputs.at(0));
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], p.second * std::abs(want[k]));
  }
}

TEST_F(VmUtil, UnknownFormatsAndUnreadableFilesAreReported) {
  const std::string f = file("never");
  // The file does not exist, yet loading with "csv" reports the format, so the keyword is checked
  // before the file is opened. "hbx" shows that a known keyword with something after it is not
  // accepted.
  expect_refused({
      {"save csv", save("csv", f, real_wide), "vm_util: unknown sparse matrix file-format : csv\n"},
      {"load csv", load("csv", f), "vm_util: unknown sparse matrix file-format : csv\n"},
      {"save hbx", save("hbx", f, real_wide), "vm_util: unknown sparse matrix file-format : hbx\n"},
      {"dense matrix", save("hb", f, vdh::dbl(2, 1, {1, 2})),
       "vm_util: Argument 4 was expected to be a sparse matrix\n"},
      {"empty format", save("", f, real_wide), "vm_util: unknown sparse matrix file-format : \n"},
      {"format not a string", util({vdh::str("save matrix"), vdh::dbl(1), vdh::str(f), real_wide}),
       "vm_util: Argument 2 must be a string.\n"},
      {"file name not a string", util({vdh::str("load matrix"), vdh::str("mm"), vdh::dbl(1)}),
       "vm_util: Argument 3 must be a string.\n"},
  });
  EXPECT_TRUE(lines_of(f).empty()) << "nothing was written";

  // A folder that does not exist makes both reading and writing fail at the open.
  const std::string missing = file("no/such/dir/a.hb");
  // The location names the library's source relative to the project, whatever folder the
  // build ran in and whether a compiler cache rewrote the paths.
  const struct {
    const char *name;
    vdh::call_result r;
    const char *source;
    std::string text;
  } file_cases[] = {
      {"load hb", load("hb", missing), "src/lavo/lavo_harwell_boeing.cc", " : \ncould not open " + missing},
      {"load mm", load("mm", missing), "src/lavo/lavo_matrix_market.cc", " : \nSorry, cannot open file " + missing},
      {"save hb", save("hb", missing, real_wide), "src/lavo/lavo_harwell_boeing.cc",
       " : \nError: Cannot open file: " + missing},
      {"save mm", save("mm", missing, real_wide), "src/lavo/lavo_matrix_market.cc",
       " : \nCould not write the MatrixMarket file " + missing},
      // Files that never end a line are refused, not read forever.
      {"load hb of /dev/zero", load("hb", "/dev/zero"), "src/lavo/lavo_harwell_boeing.cc",
       " : \nline 1 of the HB file is longer than 511 characters"},
      {"load mm of /dev/zero", load("mm", "/dev/zero"), "src/lavo/lavo_matrix_market.cc",
       " : \nSorry, cannnot find the matrix market banner in /dev/zero"},
  };
  for (const auto &c : file_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.r.ok);
    // Checks that the error starts with the source path, leaving the line number itself open so
    // that edits to the library do not break the test. The message text is looked for separately.
    EXPECT_EQ(c.r.error.rfind(std::string("vm_util: Error in ") + c.source + ", line ", 0), 0u) << c.r.error;
    EXPECT_NE(c.r.error.find(c.text), std::string::npos) << c.r.error;
  }
}

TEST_F(VmUtil, LevelsGateTheLibraryWarningsAndTraces) {
  // Returns whether a level-1 warning reaches standard error. Capture starts and ends inside the
  // lambda, so it can be called again after each change of level.
  auto warning_written = [] {
    testing::internal::CaptureStderr();
    LAVO_WARNING(1, "a level-1 warning");
    return !testing::internal::GetCapturedStderr().empty();
  };
  // Traces go to standard output, unlike warnings, so this one captures the other stream.
  auto trace_written = [] {
    testing::internal::CaptureStdout();
    LAVO_TRACE(4, "a level-4 trace");
    return !testing::internal::GetCapturedStdout().empty();
  };
  // A message appears when its own level is not above the one set: 1 is silent at 0 and written at
  // 100, and the level-4 trace is silent at 3 and written at 4. Both 0 and 100 are the ends of the
  // accepted range.
  ASSERT_TRUE(util({vdh::str("warning level"), vdh::dbl(0)}).ok);
  EXPECT_EQ(lavo::warning_level(), 0);
  EXPECT_FALSE(warning_written());
  // An int32 scalar is accepted as well as a double, and the sub-command name ignores case and
  // separator.
  ASSERT_TRUE(util({vdh::str("Warning_Level"), vdh::integer(VD_INT32, 1, 1, {100})}).ok);
  EXPECT_EQ(lavo::warning_level(), 100);
  EXPECT_TRUE(warning_written());

  ASSERT_TRUE(util({vdh::str("trace level"), vdh::dbl(3)}).ok);
  EXPECT_FALSE(trace_written());
  ASSERT_TRUE(util({vdh::str("TRACE-LEVEL"), vdh::dbl(4)}).ok);
  EXPECT_EQ(lavo::trace_level(), 4);
  EXPECT_TRUE(trace_written());
  // The two levels are separate.
  EXPECT_EQ(lavo::warning_level(), 100);
}

TEST_F(VmUtil, LevelsOutsideZeroToHundredAreRefused) {
  // Seven is none of the refused values and not the usual 3, so a call that stored its argument,
  // or reset the level, before failing would be noticed at the end.
  lavo::set_warning_level(7);
  auto level = [](const char *sub, const value &v) { return util({vdh::str(sub), v}); };
  // The single letter is a scalar by size, so its class has to be checked as well. 2.5 lies within
  // the range and fails only for not being whole.
  expect_refused({
      {"101", level("warning level", vdh::dbl(101)),
       "vm_util: Argument 2 is out of bounds : 101 not in [0...100]\n"},
      {"-1", level("warning level", vdh::dbl(-1)), "vm_util: Argument 2 is out of bounds : -1 not in [0...100]\n"},
      {"2.5", level("trace level", vdh::dbl(2.5)), "vm_util: Argument 2 is not an integer value\n"},
      {"text", level("trace level", vdh::str("h")), "vm_util: Argument 2 of class CHAR is not an scalar value\n"},
      {"row", level("warning level", vdh::dbl(1, 2, {1, 2})),
       "vm_util: Argument 2 has dimensions 1x2 but a [1x1] integer was expected\n"},
  });
  EXPECT_EQ(lavo::warning_level(), 7);
  // Nothing in this test sets the trace level, so it must still be the 3 that TearDown restores.
  EXPECT_EQ(lavo::trace_level(), 3);
}

TEST_F(VmUtil, ArgumentCountsAndSubCommandNamesAreChecked) {
  const std::string f = file("counts");
  // The sub-command name counts as an argument, which is why a lone "trace level" is reported as 1
  // of at least 2. The file for the load case does not exist, yet the error is about the outputs,
  // so counts are checked before the command does any work.
  expect_refused({
      {"nothing", util({}), "vm_util: Wrong number of input arguments\n"},
      {"unknown", util({vdh::str("save_matrixx")}), "vm_util: Bad command name: save_matrixx\n"},
      {"not a name", util({vdh::dbl(1)}), "vm_util: Argument 1 must be a string.\n"},
      {"trace level alone", util({vdh::str("trace level")}),
       "vm_util: Not enough input arguments for command 'TRACE LEVEL' (got 1, expected at least 2)\n"},
      {"warning level twice", util({vdh::str("warning level"), vdh::dbl(1), vdh::dbl(2)}),
       "vm_util: Too much input arguments for command 'WARNING LEVEL' (got 3, expected at most 2)\n"},
      {"save without matrix", util({vdh::str("save matrix"), vdh::str("hb"), vdh::str(f)}),
       "vm_util: Not enough input arguments for command 'SAVE MATRIX' (got 3, expected at least 4)\n"},
      {"save with extra", util({vdh::str("save matrix"), vdh::str("hb"), vdh::str(f), real_wide, vdh::dbl(1)}),
       "vm_util: Too much input arguments for command 'SAVE MATRIX' (got 5, expected at most 4)\n"},
      {"load two outputs", util({vdh::str("load matrix"), vdh::str("hb"), vdh::str(f)}, 2),
       "vm_util: Too much output arguments for command 'LOAD MATRIX' (expected at most 1)\n"},
  });
  // The save with an extra argument is otherwise complete, so this shows it was refused before the
  // file was written.
  EXPECT_TRUE(lines_of(f).empty()) << "nothing was written";
}

// A locale whose decimal separator is a comma, when the machine has one.
const char *comma_locale() {
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
    const char *saved = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because the text setlocale returns may be overwritten by the next call to it.
    const std::string keep = saved ? saved : "C";
    const char *got = std::setlocale(LC_NUMERIC, name);
    // setlocale gives null for a locale that is not installed, and then localeconv would still
    // describe the old one.
    const bool comma = got && std::localeconv()->decimal_point[0] == ',';
    // Restored before the answer is used, so the search has no lasting effect. The returned name
    // is a string literal and stays valid.
    std::setlocale(LC_NUMERIC, keep.c_str());
    if (comma) return name;
  }
  return nullptr;
}

TEST_F(VmUtil, FilesUsePointDecimalsWhateverTheUserLocale) {
  const char *name = comma_locale();
  if (!name) GTEST_SKIP() << "no locale with a comma as decimal separator here";
  // Also a copy: the pointer would not be reliable once the locale is changed on the next line.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, name);
  // Most values have a fraction, so the separator matters. Read under a comma locale, "1.5" would
  // stop at the point and give 1.
  const value a = vdh::sparse_complex(2, 2, {1, 2}, {1, 1}, {{1.5, -0.25}, {0.125, 3}});
  const value r = vdh::sparse(2, 1, {1}, {1}, {2.75});
  const std::string hb = file("locale.hb"), mm = file("locale.mtx"), mm_real = file("locale_real.mtx");
  // From here until the locale is restored, results are only stored. A fatal assertion would leave
  // the test at once, with the comma locale still set for the tests that follow.
  const bool saved = save("hb", hb, a).ok && save("mm", mm, a).ok && save("mm", mm_real, r).ok;
  vdh::call_result from_hb = load("hb", hb), from_mm = load("mm", mm), from_mm_real = load("mm", mm_real);
  // Read after the saves and loads and before the test restores anything, to see what the commands
  // left as the numeric locale.
  const std::string during = std::setlocale(LC_NUMERIC, nullptr);
  std::setlocale(LC_ALL, before.c_str());

  EXPECT_EQ(during.find(name), 0u) << "the user's locale is given back after each command";
  ASSERT_TRUE(saved);
  for (const std::string &f : {hb, mm, mm_real}) {
    std::ifstream in(f);
    std::stringstream s;
    s << in.rdbuf();
    // No comma may occur anywhere in the text. The point is then required as well, so an empty
    // file cannot pass.
    EXPECT_EQ(s.str().find(','), std::string::npos) << s.str();
    EXPECT_NE(s.str().find('.'), std::string::npos) << s.str();
  }
  ASSERT_TRUE(from_hb.ok) << from_hb.error;
  ASSERT_TRUE(from_mm.ok) << from_mm.error;
  ASSERT_TRUE(from_mm_real.ok) << from_mm_real.error;
  // Comparing with the originals covers the reading side: the files were loaded while the comma
  // locale was active.
  EXPECT_EQ(from_hb.outputs.at(0), a) << vdh::display(from_hb.outputs.at(0));
  EXPECT_EQ(from_mm.outputs.at(0), a) << vdh::display(from_mm.outputs.at(0));
  EXPECT_EQ(from_mm_real.outputs.at(0), r) << vdh::display(from_mm_real.outputs.at(0));
}

} // namespace
