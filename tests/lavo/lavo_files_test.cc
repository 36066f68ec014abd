// Harwell-Boeing and MatrixMarket files: round trips, files written by
// SciPy, the documented layouts, and malformed files; files written whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "lavo/lavo_file_save.h"
#include "lavo/lavo_harwell_boeing.h"
#include "lavo/lavo_kernels.h"
#include "lavo/lavo_matrix_market.h"
#include "lavo_test_util.h"
#include "file_size_limit_test_util.h"
#include "scratch_dir_test_util.h"

using namespace lavo;
using lavo_test::expect_lavo_error;
using cplx = std::complex<double>;

namespace {

std::string data_file(const std::string &name) { return std::string(VM_TEST_DATA_DIR) + "/" + name; }

// Replaces what the path held, so a test can reuse one path for many cases. The stream closes on
// return, which puts the text in the file before a reader opens it.
void write_text(const std::string &path, const std::string &text) {
  std::ofstream f(path);
  f << text;
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The newline that ends the last line adds no empty element, so the size of the result is the
// number of lines.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

/// The dense form of the ".expected" list that the fixture script wrote.
dense_matrix<cplx> expected_of(const std::string &name) {
  // The list starts with the two sizes, followed by one zero-based row, column, real and imaginary
  // part per entry. Places it does not name keep the zero of the new matrix.
  std::ifstream f(data_file(name + ".expected"));
  size_type m, n;
  f >> m >> n;
  dense_matrix<cplx> a(m, n);
  size_type i, j;
  double re, im;
  while (f >> i >> j >> re >> im) a(i, j) = cplx(re, im);
  return a;
}

// Compares each place of the full shape, so a missing entry and a surplus nonzero one both show.
// Real values are widened to complex, which lets one expected form serve both kinds. Stored zeros
// pass unnoticed.
template <typename M> void expect_same_entries(const M &got, const dense_matrix<cplx> &want) {
  ASSERT_EQ(got.nrows(), want.nrows());
  ASSERT_EQ(got.ncols(), want.ncols());
  for (size_type i = 0; i < want.nrows(); ++i)
    for (size_type j = 0; j < want.ncols(); ++j) EXPECT_EQ(cplx(got.read(i, j)), want(i, j)) << i << "," << j;
}

csc_matrix<double> sample_5x5() {
  // 13 entries: the layout case of the writer.
  dense_matrix<double> d(5, 5);
  // The values mix signs and exponents from 1e-300 to 4e10, but each has few enough digits to
  // survive a text form with 13 decimals unchanged.
  const double v[13] = {1.5, -2.0, 3.25e-7, 4e10, -5.0, 6.0, 7.125, -8.0, 9.0, 10.5, 1e-300, -12.0, 13.0};
  // Zero-based row and column, listed column by column. The columns hold 3, 2, 3, 2 and 3 entries,
  // so the starts are 0, 3, 5, 8, 10, 13.
  const size_type pos[13][2] = {{0, 0}, {2, 0}, {4, 0}, {1, 1}, {3, 1}, {0, 2}, {2, 2}, {4, 2},
                                {1, 3}, {4, 3}, {0, 4}, {2, 4}, {4, 4}};
  for (int k = 0; k < 13; ++k) d(pos[k][0], pos[k][1]) = v[k];
  return csc_matrix<double>(d);
}

// Compares the compressed arrays themselves, so entry order and stored zeros count too. Only the
// first nnz places of ir and pr are compared, as the arrays may be longer than that. The assertion
// on nnz must come first, or the ranges taken from b could run past its end.
template <typename T> void expect_same_csc(const csc_matrix<T> &a, const csc_matrix<T> &b) {
  EXPECT_EQ(a.nr, b.nr);
  EXPECT_EQ(a.nc, b.nc);
  EXPECT_EQ(a.jc, b.jc);
  const size_type nz = a.nnz();
  ASSERT_EQ(nz, b.nnz());
  EXPECT_EQ(std::vector<size_type>(a.ir.begin(), a.ir.begin() + nz), std::vector<size_type>(b.ir.begin(), b.ir.begin() + nz));
  EXPECT_EQ(std::vector<T>(a.pr.begin(), a.pr.begin() + nz), std::vector<T>(b.pr.begin(), b.pr.begin() + nz));
}

// The header call opens the file and leaves sizes, type and formats in r; the matrix call
// continues from there with the same reader. T must match the type in the file, as the reader does
// not convert between real and complex.
template <typename T> csc_matrix<T> read_hb(const std::string &path) {
  harwell_boeing_reader r;
  read_harwell_boeing_header(r, path);
  csc_matrix<T> a;
  read_harwell_boeing_matrix(r, a);
  return a;
}

// ------------------------------------------------------- Harwell-Boeing --

TEST(harwell_boeing, real_round_trip_and_layout) {
  const auto a = sample_5x5();
  const scratch_test::scratch_dir dir("lavo_files_test");
  const std::string path = dir.file("real.rua");
  // The arrays go in zero-based and the file holds them one-based. The return value 1 means
  // success.
  EXPECT_EQ(writeHB_mat_double(path, 5, 5, 13, a.jc.data(), a.ir.data(), a.pr.data(), "RUA"), 1);
  const auto lines = lines_of(read_text(path));
  // Four header lines, then six starts on one line, 13 row indices at 8 per line on two, and 13
  // values at 4 per line on four.
  ASSERT_EQ(lines.size(), 4u + 1 + 2 + 4);
  EXPECT_EQ(lines[0], std::string("VELMOR++ CSC MATRIX") + std::string(53, ' ') + "CSCMAT  ");
  EXPECT_EQ(lines[1], "            11             1             2             4             0");
  EXPECT_EQ(lines[2], "RUA                        5             5            13             0");
  EXPECT_EQ(lines[3], "(8I10)          (8I10)          (4E21.13)           ");
  EXPECT_EQ(lines[4], "         1         4         6         9        11        14");
  // The starts 0, 3, 5, 8, 10, 13, each raised by one.
  EXPECT_EQ(lines[7], "  1.5000000000000E+00 -2.0000000000000E+00  3.2500000000000E-07  4.0000000000000E+10");
  // Three full lines take 12 values, so the last line holds a single field of 21 characters, with
  // no padding after it.
  EXPECT_EQ(lines[10].size(), 21u);
  expect_same_csc(read_hb<double>(path), a);
}

TEST(harwell_boeing, complex_round_trip) {
  dense_matrix<cplx> d(2, 2);
  // Three entries make six numbers, real and imaginary parts in turn. At four per line the first
  // value line takes column 0 and the second only the two parts of the entry in column 1, hence
  // the length of 2 * 21.
  d(0, 0) = cplx(1, -1);
  d(1, 0) = cplx(0, 2.5);
  d(1, 1) = cplx(-3e-20, 0);
  const csc_matrix<cplx> a(d);
  const scratch_test::scratch_dir dir("lavo_files_test");
  const std::string path = dir.file("complex.cua");
  write_harwell_boeing(path, a);
  const auto lines = lines_of(read_text(path));
  ASSERT_EQ(lines.size(), 4u + 1 + 1 + 2);
  EXPECT_EQ(lines[2].substr(0, 3), "CUA");
  EXPECT_EQ(lines[7].size(), 2 * 21u);
  expect_same_csc(read_hb<cplx>(path), a);
}

TEST(harwell_boeing, files_written_by_scipy) {
  for (const char *name : {"scipy_real.rua", "scipy_rect.rua"}) {
    SCOPED_TRACE(name);
    expect_same_entries(read_hb<double>(data_file(name)), expected_of(name));
  }
}

TEST(harwell_boeing, value_fields) {
  struct field_case {
    const char *field;
    char letter;
    double value;
  };
  // Fortran may drop the exponent letter: "1.5-03" under an E format means 1.5e-3. Under F the
  // same text has no exponent and reading stops at the sign, giving 1.5. A D in the text works as
  // an E, and "3.0+100" needs the same repair with a three-digit exponent.
  const field_case cases[] = {
      {"1.5-03", 'E', 0.0015},      {"1.5-03", 'F', 1.5},       {"1.25D+02", 'D', 125.0},
      {"  -2.5E+01", 'E', -25.0},   {"-1.5", 'E', -1.5},        {"3.0+100", 'D', 3e100},
      {" 7", 'E', 7.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    // The width of 21 is an upper bound: these shorter texts end earlier.
    EXPECT_DOUBLE_EQ(hb_field_to_double(c.field, 21, c.letter), c.value);
  }
  expect_lavo_error([] { (void)hb_field_to_double("X1.5", 21, 'E'); }, "invalid value in HB file: X1.5");
}

TEST(harwell_boeing, formats) {
  struct int_case {
    const char *fmt;
    int n, w;
  };
  // A format without a repeat count means one field per line, and blanks before the bracket are
  // skipped.
  for (const auto &c : {int_case{"(I10)", 1, 10}, int_case{"(8I10)", 8, 10}, int_case{"  (40I2)", 40, 2}}) {
    int n, w;
    parse_hb_int_format(c.fmt, n, w);
    EXPECT_EQ(n, c.n) << c.fmt;
    EXPECT_EQ(w, c.w) << c.fmt;
  }
  expect_lavo_error([] { int n, w; parse_hb_int_format("(8X10)", n, w); }, "invalid HB I-format: (8X10)");
  struct real_case {
    const char *fmt;
    int n, w, d;
    char l;
  };
  // The scale factor 1P is passed over with or without the comma, so (1P5D16.8) has 5 fields and
  // not 1 or 15. A width without decimals, as in (3F25), gives d = 0.
  for (const auto &c : {real_case{"(4E21.13)", 4, 21, 13, 'E'}, real_case{"(E21.13)", 1, 21, 13, 'E'},
                        real_case{"(1P,4E21.13)", 4, 21, 13, 'E'}, real_case{"(1P5D16.8)", 5, 16, 8, 'D'},
                        real_case{"(3F25)", 3, 25, 0, 'F'}}) {
    int n, w, d;
    char l;
    parse_hb_real_format(c.fmt, n, w, d, l);
    EXPECT_EQ(n, c.n) << c.fmt;
    EXPECT_EQ(w, c.w) << c.fmt;
    EXPECT_EQ(d, c.d) << c.fmt;
    EXPECT_EQ(l, c.l) << c.fmt;
  }
  expect_lavo_error([] { int n, w, d; char l; parse_hb_real_format("(4Q21.13)", n, w, d, l); },
                    "invalid HB REAL format: (4Q21.13)");
}

/// One line of values in fields of 21 characters, as (4E21.13) reads them.
std::string values_line(std::initializer_list<double> v) {
  std::string s;
  char buf[32];
  for (double x : v) {
    // The blank flag holds the sign place of positive numbers, and the width of 21 keeps the
    // fields aligned without separators. A three-digit exponent with a sign just fits: 1 + 1 + 1 +
    // 13 + 5 = 21.
    std::snprintf(buf, sizeof buf, "% 21.13E", x);
    s += buf;
  }
  return s + "\n";
}

/// A small file from its data lines under the header of a 3 x 3 real matrix.
std::string hb_file(const std::string &type, const std::string &counts, const std::string &sizes,
                    const std::string &data) {
  // The title fills 72 columns, so the key starts in column 73. The type is padded before the
  // sizes, and the three formats keep the fixed columns of 16, 16 and 20 characters.
  return std::string(72, ' ') + "KEY\n" + counts + "\n" + type + "          " + sizes + "\n" +
         "(8I10)          (8I10)          (4E21.13)\n" + data;
}

TEST(harwell_boeing, type_letters_and_symmetric_files) {
  // The starts 1, 2, 4, 5 give the columns one, two and one entries. The one-based rows 1 | 2 3 |
  // 3 with the values 1 | 2 3 | 4 put 3 at zero-based (2, 1), and its mirror (1, 2) reads as zero.
  const std::string ok_data = "         1         2         4         5\n"
                              "         1         2         3         3\n" +
                              values_line({1, 2, 3, 4});
  const std::string counts = "             4             1             1             1             0";
  const scratch_test::scratch_dir dir("lavo_files_test");
  const std::string path = dir.file("lower.rsa");
  // The type is written in small letters on purpose: the reader must hand it back in capitals.
  write_text(path, hb_file("rsa", counts, "   3    3    4    0", ok_data));
  harwell_boeing_reader r;
  read_harwell_boeing_header(r, path);
  EXPECT_EQ(std::string(r.Type), "RSA");
  EXPECT_EQ(std::string(r.Key), "KEY");
  csc_matrix<double> a;
  read_harwell_boeing_matrix(r, a);
  // Only the stored triangle.
  EXPECT_EQ(a.read_element(1, 1), 2.0);
  EXPECT_EQ(a.read_element(2, 1), 3.0);
  EXPECT_EQ(a.read_element(1, 2), 0.0);
  EXPECT_EQ(a.read_element(2, 2), 4.0);

  write_text(path, hb_file("PUA", counts, "   3    3    4    0", ok_data));
  // The same reader takes a new header here and below, so each header call must replace what the
  // previous file left in r.
  read_harwell_boeing_header(r, path);
  expect_lavo_error([&] { read_harwell_boeing_matrix(r, a); }, "Bad HB matrix format (pattern matrices not supported)");
  csc_matrix<cplx> c;
  // The pattern check comes before the choice between real and complex, so both matrix types get
  // the same message. The failed call before this one leaves the type in r.
  expect_lavo_error([&] { read_harwell_boeing_matrix(r, c); }, "Bad HB matrix format (pattern matrices not supported)");
  write_text(path, hb_file("RUA", counts, "   3    3    4    0", ok_data));
  read_harwell_boeing_header(r, path);
  // A real file is not widened into a complex matrix; the caller has to pick the matching type.
  expect_lavo_error([&] { read_harwell_boeing_matrix(r, c); }, "Bad HB matrix format (file contains a REAL matrix)");
  write_text(path, hb_file("CUA", counts, "   3    3    4    0", ok_data));
  read_harwell_boeing_header(r, path);
  expect_lavo_error([&] { read_harwell_boeing_matrix(r, a); }, "Bad HB matrix format (file contains a COMPLEX matrix)");
  // A reader that has had no header call has no file, and the matrix call must say so instead of
  // reading.
  harwell_boeing_reader closed;
  expect_lavo_error([&] { read_harwell_boeing_matrix(closed, a); }, "no file opened!");
}

TEST(harwell_boeing, malformed_files_raise_library_errors) {
  const std::string counts = "             4             1             1             1             0";
  const std::string sizes = "   3    3    4    0";
  struct bad_case {
    const char *what;
    std::string text;
    std::string message;
  };
  const std::string ptr = "         1         2         4         5\n";
  const std::string ind = "         1         2         3         3\n";
  const std::string val = values_line({1, 2, 3, 4});
  // For 3 columns and 4 entries the starts must begin at 1, end at 5 and not decrease, and rows
  // must lie in 1 to 3. A start of 400 is refused though the last one is right. A repeated row in
  // a column is an error here, whereas the MatrixMarket reader lets the later value win.
  const bad_case cases[] = {
      {"blank line 2", std::string(72, ' ') + "K\n   \n", "blank line in HB file at line 2"},
      {"no type", std::string(72, ' ') + "K\n" + counts + "\n  \n", "blank line in HB file at line 3"},
      {"short type", std::string(72, ' ') + "K\n" + counts + "\nR\n", "Invalid Type info, line 3 of Harwell-Boeing file.\n"},
      {"no sizes", std::string(72, ' ') + "K\n" + counts + "\nRUA  3 3\n", "Invalid Type info, line 3 of Harwell-Boeing file.\n"},
      {"negative size", hb_file("RUA", counts, "  -3    3    4    0", ptr + ind + val), "Invalid Type info, line 3 of Harwell-Boeing file.\n"},
      {"one format", std::string(72, ' ') + "K\n" + counts + "\nRUA   3 3 4 0\n(8I10)\n", "Invalid format info, line 4 of Harwell-Boeing file.\n"},
      {"truncated", hb_file("RUA", counts, sizes, ptr + ind), "blank line in HB file at line 7"},
      {"row index 4 of 3", hb_file("RUA", counts, sizes, ptr + "         1         2         4         3\n" + val), "out of range"},
      {"row index 0", hb_file("RUA", counts, sizes, ptr + "         0         2         3         3\n" + val), "out of range"},
      {"decreasing starts", hb_file("RUA", counts, sizes, "         1         3         2         5\n" + ind + val), "out of range"},
      {"last start", hb_file("RUA", counts, sizes, "         1         2         4         4\n" + ind + val), "out of range"},
      {"first start", hb_file("RUA", counts, sizes, "         2         2         4         5\n" + ind + val), "out of range"},
      {"start beyond", hb_file("RUA", counts, sizes, "         1         2       400         5\n" + ind + val), "out of range"},
      {"missing value", hb_file("RUA", counts, sizes, ptr + ind + values_line({1, 2, 3})), "missing value in HB file at line 7"},
      {"too few pointers", hb_file("RUA", counts, sizes, "         1         2\n" + ind + val), "missing value in HB file at line 5"},
      {"no index lines", hb_file("RUA", "             4             1             0             1             0", sizes, ptr + val), "missing value in HB file at line 5"},
      {"text index", hb_file("RUA", counts, sizes, ptr + "         1         x         3         3\n" + val), "invalid integer in HB file at line 6:          x"},
      {"repeated entry", hb_file("RUA", counts, sizes, ptr + "         1         2         2         3\n" + val), "repeated entry in HB file (row 2, column 2)"},
      {"over-long line", hb_file("RUA", counts, sizes, ptr + ind + std::string(600, ' ') + "1\n"),
       "line 7 of the HB file is longer than 511 characters"},
      {"bad pointer format", std::string(72, ' ') + "K\n" + counts + "\nRUA   3 3 4 0\n(8J10)          (8I10)          (4E21.13)\n" + ptr + ind + val, "invalid HB I-format: (8J10)"},
  };
  const scratch_test::scratch_dir dir("lavo_files_test");
  const std::string path = dir.file("bad.rua");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write_text(path, c.text);
    // Header and matrix are read in one lambda because some cases fail in the first call and some
    // in the second. Each case gets its own reader, so nothing carries over from the one before.
    expect_lavo_error([&] {
      harwell_boeing_reader r;
      read_harwell_boeing_header(r, path);
      csc_matrix<double> a;
      read_harwell_boeing_matrix(r, a);
    }, c.message);
  }
  expect_lavo_error([] { harwell_boeing_reader r; read_harwell_boeing_header(r, "/nonexistent/x.rua"); },
                    "could not open /nonexistent/x.rua");
  // A device that never ends a line: the first read stops at the bound.
  expect_lavo_error([] { harwell_boeing_reader r; read_harwell_boeing_header(r, "/dev/zero"); },
                    "line 1 of the HB file is longer than 511 characters");
  const auto a = sample_5x5();
  expect_lavo_error([&] { write_harwell_boeing("/nonexistent/x.rua", a); }, "Error: Cannot open file: /nonexistent/x.rua");
}

TEST(harwell_boeing, unsorted_rows_in_a_column_are_sorted) {
  const scratch_test::scratch_dir dir("lavo_files_test");
  const std::string path = dir.file("unsorted.rua");
  // Column 0 lists row 3 with value 1 before row 1 with value 2.
  write_text(path, hb_file("RUA", "             4             1             1             1             0", "   3    3    4    0",
                           "         1         3         4         5\n"
                           "         3         1         2         3\n" +
                               values_line({1, 2, 3, 4})));
  const auto a = read_hb<double>(path);
  EXPECT_EQ(a.ir[0], 0u);
  // Sorting must move the values with their rows: row 0 comes first and brings its 2, and row 2
  // keeps its 1.
  EXPECT_EQ(a.pr[0], 2.0);
  EXPECT_EQ(a.read_element(2, 0), 1.0);
}

// --------------------------------------------------------- MatrixMarket --

template <typename T> col_matrix<wsvector<T>> read_mm(const std::string &path) {
  // Opening reads the banner and the size line, and the second call reads the entries. The
  // writable columns accept entries in whatever order the file has them.
  matrix_market_reader r;
  open_matrix_market(r, path);
  col_matrix<wsvector<T>> a;
  read_matrix_market_matrix(r, a);
  return a;
}

TEST(matrix_market, round_trips) {
  const auto a = sample_5x5();
  const scratch_test::scratch_dir dir("lavo_files_test");
  const std::string path = dir.file("real.mtx");
  write_matrix_market(path, a);
  // The reader fills writable columns; converting them to compressed form gives arrays that can be
  // compared with the original one by one.
  const csc_matrix<double> back(read_mm<double>(path));
  expect_same_csc(back, a);

  dense_matrix<cplx> d(3, 2);
  // 1.0 / 3.0 has no short decimal form, so the exact comparison below holds only if the writer
  // prints enough digits to restore each double.
  d(0, 0) = cplx(1.0 / 3.0, -2e-300);
  d(2, 1) = cplx(0, 7);
  const csc_matrix<cplx> c(d);
  write_matrix_market(path, c);
  matrix_market_reader r;
  open_matrix_market(r, path);
  EXPECT_TRUE(r.is_complex());
  col_matrix<wsvector<cplx>> cm;
  read_matrix_market_matrix(r, cm);
  expect_same_csc(csc_matrix<cplx>(cm), c);
}

TEST(matrix_market, writer_layout) {
  dense_matrix<double> d(2, 3);
  d(0, 0) = 1;
  d(1, 2) = -2.5;
  const scratch_test::scratch_dir dir("lavo_files_test");
  const std::string path = dir.file("layout.mtx");
  write_matrix_market_csc(path, csc_matrix<double>(d));
  // Indices are one-based, and each value is right-aligned in a field of its own, so 1 and -2.5
  // end in the same column.
  EXPECT_EQ(read_text(path), "%%MatrixMarket matrix coordinate real general\n"
                             "2 3 2\n"
                             "1 1                    1\n"
                             "2 3                 -2.5\n");
  testing::internal::CaptureStdout();
  // The name "stdout" selects the standard output instead of a file of that name. The capture must
  // start before the call, and the text has to equal that of the file.
  write_matrix_market("stdout", csc_matrix<double>(d));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), read_text(path));
  expect_lavo_error([&] { write_matrix_market("/nonexistent/x.mtx", csc_matrix<double>(d)); },
                    "Could not write the MatrixMarket file /nonexistent/x.mtx");
  matrix_market_typecode code;
  // One letter per banner word, in banner order: matrix, coordinate, real, general.
  code[0] = 'M', code[1] = 'C', code[2] = 'R', code[3] = 'G';
  // This overload reports failure by its return value and does not throw: 17 when the file cannot
  // be opened. The null arrays go with an entry count of zero.
  EXPECT_EQ(write_matrix_market("/nonexistent/x.mtx", 1, 1, 0, nullptr, nullptr, nullptr, code), 17);
  code[2] = 'I';
  EXPECT_EQ(matrix_market_typecode_text(code), "matrix coordinate integer general");
  // The path can be written this time, so the 15 comes from the integer field, which has a banner
  // text but is not supported by the writer.
  EXPECT_EQ(write_matrix_market(path, 1, 1, 0, nullptr, nullptr, nullptr, code), 15);
  code[3] = 'X';
  // A letter with no meaning in its place makes the whole text empty, not just one word of it.
  EXPECT_EQ(matrix_market_typecode_text(code), "");
}

TEST(matrix_market, files_written_by_scipy) {
  for (const char *name : {"scipy_symmetric.mtx", "scipy_hermitian.mtx", "scipy_complex.mtx"}) {
    SCOPED_TRACE(name);
    matrix_market_reader r;
    open_matrix_market(r, data_file(name));
    // The kind of the values is known once the file is open, and the matrix type must follow it,
    // since a reader refuses the other kind.
    if (r.is_complex()) {
      col_matrix<wsvector<cplx>> a;
      read_matrix_market_matrix(r, a);
      expect_same_entries(a, expected_of(name));
    } else {
      col_matrix<wsvector<double>> a;
      read_matrix_market_matrix(r, a);
      expect_same_entries(a, expected_of(name));
    }
  }
}

TEST(matrix_market, banners) {
  struct banner_case {
    const char *banner;
    const char *message; // empty: accepted
  };
  // The words after the first are accepted in either case, but the first must match exactly. A
  // missing fifth word or an unknown one counts as no banner, while a valid banner of an
  // unsupported kind gets its own message.
  const banner_case cases[] = {
      {"%%MatrixMarket MATRIX Coordinate REAL General", ""},
      {"%%MatrixMarket matrix coordinate real symmetric", ""},
      {"%%matrixmarket matrix coordinate real general", "Sorry, cannnot find the matrix market banner in "},
      {"%%MatrixMarket matrix coordinate real", "Sorry, cannnot find the matrix market banner in "},
      {"%%MatrixMarket matrix coordinate real upper", "Sorry, cannnot find the matrix market banner in "},
      {"%%MatrixMarket matrix array real general", "file is not coordinate storage or is not a matrix"},
      {"%%MatrixMarket matrix coordinate pattern general", "the file does only contain the pattern of a sparse matrix"},
      {"%%MatrixMarket matrix coordinate real skew-symmetric", "not currently supporting skew symmetric"},
  };
  const scratch_test::scratch_dir dir("lavo_files_test");
  const std::string path = dir.file("banner.mtx");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.banner);
    // Each case has the same valid size line and entry, so only the banner decides the outcome.
    write_text(path, std::string(c.banner) + "\n2 2 1\n1 1 4\n");
    if (*c.message == 0) {
      EXPECT_EQ(read_mm<double>(path).read(0, 0), 4.0);
    } else {
      std::string msg = c.message;
      // A message that ends in a blank stands for one that continues with the path, which is not
      // known when the table is built.
      if (msg.back() == ' ') msg += path;
      expect_lavo_error([&] { matrix_market_reader r; open_matrix_market(r, path); }, msg);
    }
  }
  expect_lavo_error([] { matrix_market_reader r; open_matrix_market(r, "/nonexistent/a.mtx"); },
                    "Sorry, cannot open file /nonexistent/a.mtx");
}

TEST(matrix_market, entries_symmetry_and_size_lines) {
  struct entry_case {
    const char *what;
    std::string text;
    std::vector<std::tuple<size_type, size_type, double>> want;
  };
  // A repeated place is overwritten, not added up: 1 then 2 at (1, 1) leaves 2, and the zero after
  // the 7 at (2, 2) removes the entry. In the last case the line "9 9" has too few numbers for a
  // size line, so the reader goes on to "2 2 1".
  const entry_case cases[] = {
      {"symmetric mirror", "%%MatrixMarket matrix coordinate real symmetric\n2 2 2\n2 1 5.0\n1 1 3.0\n",
       {{1, 0, 5.0}, {0, 1, 5.0}, {0, 0, 3.0}, {1, 1, 0.0}}},
      {"later value wins, zero removes",
       "%%MatrixMarket matrix coordinate real general\n2 2 4\n1 1 1\n1 1 2\n2 2 7\n2 2 0\n",
       {{0, 0, 2.0}, {1, 1, 0.0}}},
      {"comments then blank line",
       "%%MatrixMarket matrix coordinate real general\n% one\n%two\n\n2 3 1\n2 3 -1e-5\n", {{1, 2, -1e-5}}},
      {"short first line is not used",
       "%%MatrixMarket matrix coordinate real general\n% c\n9 9\n2 2 1\n2 1 8\n", {{1, 0, 8.0}}},
  };
  const scratch_test::scratch_dir dir("lavo_files_test");
  const std::string path = dir.file("entries.mtx");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write_text(path, c.text);
    const auto a = read_mm<double>(path);
    for (const auto &[i, j, v] : c.want) EXPECT_EQ(a.read(i, j), v) << i << "," << j;
  }
  // One line below the diagonal stands for two entries. The mirror of 1 + 2i is its conjugate 1 -
  // 2i, so nnz is 2 although the file announces 1.
  write_text(path, "%%MatrixMarket matrix coordinate complex hermitian\n2 2 1\n2 1 1.0 2.0\n");
  const auto h = read_mm<cplx>(path);
  EXPECT_EQ(h.read(1, 0), cplx(1, 2));
  EXPECT_EQ(h.read(0, 1), cplx(1, -2));
  EXPECT_EQ(h.nnz(), 2u);
}

// Memory follows the entries the file holds: an announced size costs one start per
// column in compressed form, nothing per row.
TEST(matrix_market, compressed_reading_follows_the_entries) {
  const scratch_test::scratch_dir dir("lavo_files_test");
  const std::string path = dir.file("wide.mtx");
  // The entries are not in column order, and the place in row 4, column 19999999 comes twice. The
  // 5 replaces the -1, so three lines leave two entries, the second at zero-based (3, 19999998).
  write_text(path, "%%MatrixMarket matrix coordinate real general\n4 20000000 3\n4 19999999 -1\n"
                   "1 1 2\n4 19999999 5\n");
  matrix_market_reader r;
  open_matrix_market(r, path);
  csc_matrix<double> a;
  read_matrix_market_matrix(r, a);
  EXPECT_EQ(a.nrows(), 4u);
  EXPECT_EQ(a.ncols(), 20000000u);
  EXPECT_EQ(a.nnz(), 2u);
  EXPECT_EQ(a.read(0, 0), 2.0);
  EXPECT_EQ(a.read(3, 19999998), 5.0);
  // The first entry sets (2, 0) and its mirror (0, 2) to 1 + i. The second names the mirror place
  // directly, which the reader accepts in a symmetric file.
  write_text(path, "%%MatrixMarket matrix coordinate complex symmetric\n3 3 2\n3 1 1 1\n1 3 0 0\n");
  open_matrix_market(r, path);
  csc_matrix<cplx> c;
  read_matrix_market_matrix(r, c);
  // The later entry and its mirror replace both places with zero: nothing stays.
  EXPECT_EQ(c.nnz(), 0u);
}

TEST(matrix_market, malformed_files_raise_library_errors) {
  struct bad_case {
    const char *what;
    std::string text;
    std::string message;
  };
  const std::string g = "%%MatrixMarket matrix coordinate real general\n";
  const bad_case cases[] = {
      {"row beyond size", g + "2 2 1\n3 1 1.0\n", "out of range"},
      {"column zero", g + "2 2 1\n1 0 1.0\n", "out of range"},
      {"fewer entries than announced", g + "2 2 3\n1 1 1.0\n2 2 2.0\n",
       "could not read entry 3 of the MatrixMarket file: it ends at line 4"},
      {"missing value", g + "2 2 2\n1 1 1.0\n2 2\n",
       "could not read entry 2 of the MatrixMarket file: line 4 holds 2 fields, 3 expected"},
      {"text value", g + "2 2 1\n1 1 abc\n",
       "could not read entry 1 of the MatrixMarket file: line 3 holds a field that is not a number"},
      // One entry per line: a stray field must not shift the later entries.
      {"extra field", g + "3 3 2\n1 1 1 2\n2 2 2\n",
       "could not read entry 1 of the MatrixMarket file: line 3 holds 4 fields, 3 expected"},
      {"entry split over two lines", g + "% c\n3 3 1\n1 1\n2\n",
       "could not read entry 1 of the MatrixMarket file: line 4 holds 2 fields, 3 expected"},
      {"more entries than announced", g + "2 2 1\n1 1 1.0\n\n2 2 2.0\n",
       "line 5 of the MatrixMarket file holds an entry beyond the 1 announced"},
      {"over-long line", g + "2 2 1\n1 1 " + std::string(1100, '1') + "\n",
       "line 3 of the MatrixMarket file is longer than 1024 characters"},
      {"over-long line after the entries", g + "2 2 1\n1 1 1.0\n" + std::string(2000, ' ') + "\n",
       "line 4 of the MatrixMarket file is longer than 1024 characters"},
      {"text size line", g + "two by two\n1 1 1.0\n", "could not read the size line of "},
      {"negative size", g + "-2 2 1\n1 1 1.0\n", "could not read the size line of "},
      {"no size line", g + "% only a comment\n", "could not read the size line of "},
      {"integer field", "%%MatrixMarket matrix coordinate integer general\n2 2 1\n1 1 3\n",
       "Bad MM matrix format (unsupported field)"},
      {"complex file read as real", "%%MatrixMarket matrix coordinate complex general\n1 1 1\n1 1 1 2\n",
       "Bad MM matrix format (real matrix expected)"},
      {"rectangular symmetric", "%%MatrixMarket matrix coordinate real symmetric\n3 2 1\n3 1 1.0\n",
       "line 2 of the MatrixMarket file: a symmetric matrix must be square, not 3 x 2"},
      {"rectangular hermitian", "%%MatrixMarket matrix coordinate real hermitian\n% c\n2 3 0\n",
       "line 3 of the MatrixMarket file: a hermitian matrix must be square, not 2 x 3"},
  };
  const scratch_test::scratch_dir dir("lavo_files_test");
  const std::string path = dir.file("bad.mtx");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write_text(path, c.text);
    std::string msg = c.message;
    if (msg.back() == ' ') msg += path;
    // The call opens and reads, so faults in the banner, the size line and the entries all surface
    // here.
    expect_lavo_error([&] { (void)read_mm<double>(path); }, msg);
  }
  write_text(path, "%%MatrixMarket matrix coordinate complex hermitian\n2 2 2\n2 1 1 2\n2 2 3 0.5\n");
  expect_lavo_error([&] { (void)read_mm<cplx>(path); },
                    "line 4 of the MatrixMarket file: a diagonal entry of a hermitian matrix must be real");
  // Devices that never end a line: every read is bounded.
  for (const char *device : {"/dev/zero"}) {
    // The device yields zero bytes without end or newline, so a bounded first read finds no banner
    // and the call returns with the usual message.
    expect_lavo_error([&] { matrix_market_reader r; open_matrix_market(r, device); },
                      std::string("Sorry, cannnot find the matrix market banner in ") + device);
  }
  write_text(path, g + "1 1 1\n1 1 1.0\n");
  matrix_market_reader r;
  open_matrix_market(r, path);
  // The counterpart of the table case where a complex file meets a real matrix: here the file is
  // real, and it is refused as well.
  col_matrix<wsvector<cplx>> c;
  expect_lavo_error([&] { read_matrix_market_matrix(r, c); }, "Bad MM matrix format (complex matrix expected)");
  matrix_market_reader closed;
  col_matrix<wsvector<double>> a;
  expect_lavo_error([&] { read_matrix_market_matrix(closed, a); }, "no file opened!");
}

} // namespace

namespace {

// A folder is listed in no fixed order, so the names are sorted before they are compared. The
// tests use the full list to show that no temporary file stays behind.
std::vector<std::string> entries_of(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

TEST(whole_file, the_file_changes_only_when_the_new_one_is_complete) {
  const scratch_test::scratch_dir dir("lavo_files_test");
  const std::string path = dir.file("f");
  write_text(path, "old");
  // Sets a mode that differs from the usual default, so the check after the commit shows that the
  // new file takes over the permissions of the old one.
  chmod(path.c_str(), 0640);
  {
    whole_file f(path);
    ASSERT_TRUE(f.is_open());
    f.stream() << "new";
    EXPECT_EQ(f.stream().tellp(), std::streampos(3));
    // Until the commit, the path still gives the old text, although the stream already holds three
    // characters of the new one.
    EXPECT_EQ(read_text(path), "old");
    EXPECT_TRUE(f.commit());
    // A commit works once: the second call has nothing left to put in place and returns false.
    EXPECT_FALSE(f.commit());
  }
  EXPECT_EQ(read_text(path), "new");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"f"});
  // Given up: by discard, by the destruction, or by a writer that throws.
  {
    whole_file f(path);
    f.stream() << "newer";
    f.discard();
    // Discarding is final, so a later commit reports failure and leaves the path alone.
    EXPECT_FALSE(f.commit());
  }
  { whole_file(path).stream() << "newer"; }
  // The exception reaches the caller unchanged, and the text written before it is dropped with the
  // temporary file.
  EXPECT_THROW(save_whole_file(path, [](std::ostream &o) { o << "newer"; throw std::runtime_error("stop"); }),
               std::runtime_error);
  EXPECT_EQ(read_text(path), "new");
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"f"});
  // A link stays a link to the file, which is replaced.
  ASSERT_EQ(symlink("f", dir.file("link").c_str()), 0);
  // The link is relative and resolves inside its own folder. Replacing the link itself would turn
  // it into a plain file and leave f with the old text.
  EXPECT_TRUE(save_whole_file(dir.file("link"), [](std::ostream &o) { o << "linked"; }));
  struct stat link;
  // lstat looks at the link and not at its target; stat would report a regular file in either
  // case.
  ASSERT_EQ(lstat(dir.file("link").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(read_text(path), "linked");
  // A device is written in place.
  EXPECT_TRUE(save_whole_file("/dev/null", [](std::ostream &o) { o << "nothing"; }));
  // Nothing can be created under a file, at a folder or with a name too long.
  for (const std::string &bad : {path + "/x", dir.path(), dir.file(std::string(300, 'x'))}) {
    SCOPED_TRACE(bad);
    // These failures come back as false and not as an exception, because opening fails before the
    // writer's text could be put in place.
    EXPECT_FALSE(save_whole_file(bad, [](std::ostream &o) { o << "x"; }));
  }
  // Only the file and the link remain, so the refused paths left nothing in the folder either.
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"f", "link"}));
}

// A write that fails half way, as on a full disk, leaves the old file and no temporary
// file; a name near the length limit is no exception.
TEST(whole_file, a_failed_write_leaves_the_old_file) {
  const scratch_test::scratch_dir dir("lavo_files_test");
  // Five times the limit set below, so the write cannot complete.
  const std::string big(5000, 'n');
  // Many file systems allow 255 bytes per name. At 250, a temporary name made by adding a longer
  // suffix to the original would not fit.
  for (const std::string &name : {std::string("f"), std::string(250, 'l')}) {
    SCOPED_TRACE(name.size());
    const std::string path = dir.file(name);
    write_text(path, "old");
    // Declared outside the block so that the limit ends with its object before the checks run and
    // before the second save.
    bool saved;
    {
      scratch_test::file_size_limit limit(1000);
      saved = save_whole_file(path, [&](std::ostream &o) { o << big; });
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(read_text(path), "old");
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{name});
    // The same text goes through once the limit is gone, so the earlier failure came from the
    // limit and not from the name or the folder.
    EXPECT_TRUE(save_whole_file(path, [&](std::ostream &o) { o << big; }));
    EXPECT_EQ(read_text(path), big);
    // Clears the folder for the next name, whose check expects to find itself alone there.
    std::remove(path.c_str());
  }
}
