// Sparse-matrix services that read their parameters from a command's inputs: file formats
// by name, loading matrix files into native outputs, and setting diagonals.
#include <gtest/gtest.h>

#include <complex>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_gsparse.h"
#include "interface/core/velmorint_spmat_util.h"
#include "scratch_dir_test_util.h"
#include "vmi_test_records.h"

using namespace velmorint;
using testrec::error_of;
typedef std::complex<double> cplx;
// Keyed by (row, column), both from 0. Values are complex even for real matrices, so that one
// table type serves both kinds.
typedef std::map<std::pair<unsigned, unsigned>, cplx> entry_map;

namespace {

// --- helpers ---

// Every non-zero entry of a write-optimised matrix, real or complex (the matrices here are
// small enough to read whole), after checking that no zero is stored.
entry_map entries_of(sparse_storage &m) {
  entry_map e;
  for (lavo::size_type j = 0; j < m.ncols(); ++j)
    for (lavo::size_type i = 0; i < m.nrows(); ++i) {
      const cplx v = m.is_complex() ? m.cplx_wsc().read(i, j) : cplx(m.real_wsc().read(i, j));
      if (v != cplx(0)) e[{i, j}] = v;
    }
  // nnz counts what is stored and the map holds only non-zero values, so a difference means that a
  // zero was stored. EXPECT is used because an ASSERT cannot stand in a function that returns a
  // value.
  EXPECT_EQ(m.nnz(), e.size()) << "stored zeros";
  return e;
}

// A real m x n write-optimised matrix with the given entries.
void fill_real(sparse_storage &s, unsigned m, unsigned n, const entry_map &e) {
  // The matrix has to be allocated as real and write-optimised before real_wsc can be written;
  // imaginary parts in the table are dropped.
  s.allocate(sparse_storage::WSC, m, n, sparse_storage::REAL);
  for (const auto &x : e) s.real_wsc().write(x.first.first, x.first.second, x.second.real());
}

// Runs the diagonal setter on the given argument records.
void set_diagonals(std::vector<const vmi_array *> args, sparse_storage &m, bool create) {
  // The argument list is a local copy, so the pointers given to the input list stay in place for
  // the whole call.
  mexargs_in in(int(args.size()), args.data());
  set_spmat_diagonals(in, m, create);
}

// --- file formats ---

TEST(SpmatFileFormat, KeywordsMatchLikeSubCommandNames) {
  // Case is ignored, and a space, a hyphen and an underscore are interchangeable between the two
  // words.
  const struct {
    const char *typed;
    spmat_file_format format;
  } accepted[] = {
      {"hb", spmat_file_format::harwell_boeing},          {"HB", spmat_file_format::harwell_boeing},
      {"harwell-boeing", spmat_file_format::harwell_boeing}, {"Harwell_Boeing", spmat_file_format::harwell_boeing},
      {"HARWELL BOEING", spmat_file_format::harwell_boeing}, {"mm", spmat_file_format::matrix_market},
      {"Mm", spmat_file_format::matrix_market},           {"matrix market", spmat_file_format::matrix_market},
      {"Matrix_Market", spmat_file_format::matrix_market}, {"MATRIX-MARKET", spmat_file_format::matrix_market},
  };
  for (const auto &c : accepted) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(spmat_file_format_of(c.typed), c.format);
  }
  // The separator may vary but not be left out, abbreviations other than hb and mm are not
  // completed, and blanks around a keyword are not trimmed: "matrixmarket", "harwell" and "hb "
  // are all refused.
  for (const char *typed : {"csv", "", "h", "hbb", "hb ", " mm", "matrixmarket", "harwell", "mat"}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(error_of([&] { spmat_file_format_of(typed); }),
              std::string("unknown sparse matrix file-format : ") + typed);
  }
}

// --- loading files ---

// Loads a file through the input and output lists; returns the output record's dims,
// column starts, rows and values (complex ones as pairs), or the error.
struct loaded {
  // Empty after a successful load. When it is set, the other members keep their initial values, so
  // a test looks at it first.
  std::string error;
  unsigned m = 0, n = 0;
  bool complex = false;
  std::vector<int32_t> jc, ir;
  std::vector<cplx> values;
};

loaded load(const std::string &format, const std::string &filename) {
  testrec::records rec;
  // The command reads the format first and the file name second.
  const vmi_array *args[] = {rec.str(format), rec.str(filename)};
  mexargs_in in(2, args);
  mexargs_out out(1);
  loaded l;
  // Catches the base class, since an unknown format and a failing file reader need not throw the
  // same type.
  try {
    load_spmat_file(in, out);
  } catch (const std::exception &e) {
    l.error = e.what();
    return l;
  }
  const vmi_array *r = out.output_buffer().at(0);
  EXPECT_EQ(r->storage.type, VMI_SPARSE);
  l.m = r->dims[0];
  l.n = r->dims[1];
  l.complex = vmi_array_is_complex(r);
  const int32_t *jc = vmi_sparse_get_jc(r), *ir = vmi_sparse_get_ir(r);
  const double *pr = vmi_sparse_get_pr(r);
  // There are n + 1 column starts, and the last one, jc[n], is the number of stored entries; it
  // gives the length of both the row list and the value list.
  l.jc.assign(jc, jc + l.n + 1);
  l.ir.assign(ir, ir + jc[l.n]);
  // Complex values are stored as neighbouring real and imaginary parts, so entry k is at 2k and 2k
  // + 1; real ones are at k.
  for (int32_t k = 0; k < jc[l.n]; ++k) l.values.push_back(l.complex ? cplx(pr[2 * k], pr[2 * k + 1]) : cplx(pr[k]));
  return l;
}

std::string data_file(const std::string &name) { return std::string(VM_TEST_DATA_DIR) + "/" + name; }

TEST(LoadSpmatFile, ReadsFilesWrittenByAnotherToolIntoNativeRecords) {
  // 3 x 4 real Harwell-Boeing: (1,0)=3.5 (0,1)=1 (2,2)=4.25 (0,3)=-2 (2,3)=5.
  loaded hb = load("Harwell_Boeing", data_file("scipy_rect.rua"));
  ASSERT_EQ(hb.error, "");
  EXPECT_EQ(hb.m, 3u);
  EXPECT_EQ(hb.n, 4u);
  EXPECT_FALSE(hb.complex);
  // Column 3 covers entries 3 and 4, from jc[3] = 3 up to jc[4] = 5: rows 0 and 2 with values -2
  // and 5.
  EXPECT_EQ(hb.jc, (std::vector<int32_t>{0, 1, 2, 3, 5}));
  EXPECT_EQ(hb.ir, (std::vector<int32_t>{1, 0, 2, 0, 2}));
  EXPECT_EQ(hb.values, (std::vector<cplx>{3.5, 1, 4.25, -2, 5}));

  // 2 x 3 complex MatrixMarket: (0,0)=1+i (1,1)=-1.5i (0,2)=2.
  loaded mm = load("matrix market", data_file("scipy_complex.mtx"));
  ASSERT_EQ(mm.error, "");
  EXPECT_EQ(mm.m, 2u);
  EXPECT_EQ(mm.n, 3u);
  EXPECT_TRUE(mm.complex);
  EXPECT_EQ(mm.jc, (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(mm.ir, (std::vector<int32_t>{0, 1, 0}));
  // The real entry 2 still takes a full pair, because the whole record is complex.
  EXPECT_EQ(mm.values, (std::vector<cplx>{{1, 1}, {0, -1.5}, {2, 0}}));
}

TEST(LoadSpmatFile, ComplexHarwellBoeingAndRealMatrixMarket) {
  const scratch_test::scratch_dir dir("velmorint_spmat_util_test");
  const std::string hb = dir.file("c.cua"), mm = dir.file("r.mtx");
  // The title is padded to 72 characters (11 + 61) so that the key starts in its fixed column. The
  // file counts from 1: column starts 1 2 3 and rows 2 1 are read as 0 1 2 and 1 0. The temporary
  // stream closes the file at the end of the statement, before it is loaded.
  std::ofstream(hb) << "complex 2x2" << std::string(61, ' ') << "KEY\n"
                    << "             3             1             1             1             0\n"
                    << "CUA                        2             2             2             0\n"
                    << "(3I4)           (2I4)           (4E12.4)            \n"
                    << "   1   2   3\n"
                    << "   2   1\n"
                    << "  1.5000E+00 -2.0000E+00  2.5000E-01  1.0000E+00\n";
  // The entries "3 1 -7.5" and "1 2 0.125" become (2,0) and (0,1), hence rows 2 and 0 below.
  std::ofstream(mm) << "%%MatrixMarket matrix coordinate real general\n% a comment\n3 2 2\n3 1 -7.5\n1 2 0.125\n";
  loaded c = load("hb", hb);
  ASSERT_EQ(c.error, "");
  EXPECT_TRUE(c.complex);
  EXPECT_EQ(c.ir, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(c.values, (std::vector<cplx>{{1.5, -2}, {0.25, 1}}));
  loaded r = load("MM", mm);
  ASSERT_EQ(r.error, "");
  EXPECT_FALSE(r.complex);
  EXPECT_EQ(r.m, 3u);
  EXPECT_EQ(r.n, 2u);
  EXPECT_EQ(r.ir, (std::vector<int32_t>{2, 0}));
  EXPECT_EQ(r.values, (std::vector<cplx>{-7.5, 0.125}));
}

TEST(LoadSpmatFile, BadFormatsAndMissingFilesAreReported) {
  // The file exists, so the error can only come from the format name.
  EXPECT_EQ(load("csv", data_file("scipy_rect.rua")).error, "unknown sparse matrix file-format : csv");
  const scratch_test::scratch_dir dir("velmorint_spmat_util_test");
  const std::string missing = dir.file("missing.file");
  // Each format has its own reader with its own wording. The texts begin with a location, so only
  // the part from the separator on is searched for.
  const std::string hb = load("hb", missing).error, mm = load("mm", missing).error;
  EXPECT_NE(hb.find(" : \ncould not open " + missing), std::string::npos) << hb;
  EXPECT_NE(mm.find(" : \nSorry, cannot open file " + missing), std::string::npos) << mm;
  // A file of the other format is refused by the reader, not misread.
  EXPECT_NE(load("mm", data_file("scipy_rect.rua")).error.find("cannnot find the matrix market banner"),
            std::string::npos);
  // Only the refusal is required here; its wording is left open.
  EXPECT_NE(load("hb", data_file("scipy_complex.mtx")).error, "");
}

// --- diagonals ---

TEST(SpmatDiagonals, ModifyFillsOneDiagonalRowByRow) {
  testrec::records rec;
  const vmi_array *data = rec.dbl({4, 1}, {1, 2, 3, 4});
  // Entry (i, i + d) of diagonal d takes its value from data row i, counting from 0. With d = 1
  // the places are (0,1), (1,2), (2,3) and use rows 0 to 2; with d = -1 they are (1,0), (2,1),
  // (3,2) and use rows 1 to 3. A diagonal outside the matrix has no places and is not an error,
  // even for the smallest 32-bit integer, whose negation would overflow.
  const struct {
    const char *name;
    std::vector<const vmi_array *> extra; // the diagonal numbers, when given
    entry_map want;
  } cases[] = {
      {"main by default", {}, {{{0, 0}, 1}, {{1, 1}, 2}, {{2, 2}, 3}, {{3, 3}, 4}}},
      {"upper: the last data row is not used", {rec.num(1)}, {{{0, 1}, 1}, {{1, 2}, 2}, {{2, 3}, 3}}},
      {"lower: the first data row is not used", {rec.num(-1)}, {{{1, 0}, 2}, {{2, 1}, 3}, {{3, 2}, 4}}},
      {"integer diagonal number", {rec.int32({1, 1}, {-3})}, {{{3, 0}, 4}}},
      {"beyond the matrix", {rec.num(4)}, {}},
      {"far below", {rec.int32({1, 1}, {-2147483647 - 1})}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sparse_storage m;
    fill_real(m, 4, 4, {});
    // The data comes first and the diagonal numbers follow; when the list ends after the data, the
    // main diagonal is set.
    std::vector<const vmi_array *> args{data};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    set_diagonals(args, m, false);
    EXPECT_EQ(entries_of(m), c.want);
    EXPECT_FALSE(m.is_complex());
  }
}

TEST(SpmatDiagonals, SeveralDiagonalsOnRectangularMatricesAndZerosRemoveEntries) {
  testrec::records rec;
  // 3 x 5: the data needs 3 rows; diagonals 2 and 0, with a zero that clears (1,1).
  sparse_storage wide;
  fill_real(wide, 3, 5, {{{1, 1}, 9}, {{2, 0}, 8}});
  // Data column k belongs to the k-th diagonal number: 10, 20, 30 go to diagonal 2 and 1, 0, 3 to
  // diagonal 0. The old entry (2,0) is on neither and has to stay.
  set_diagonals({rec.dbl({3, 2}, {10, 20, 30, 1, 0, 3}), rec.dbl({1, 2}, {2, 0})}, wide, false);
  EXPECT_EQ(entries_of(wide), (entry_map{{{0, 2}, 10}, {{1, 3}, 20}, {{2, 4}, 30}, {{0, 0}, 1}, {{2, 2}, 3},
                                         {{2, 0}, 8}}));
  // 5 x 3: diagonal -2 takes data rows 3 to 5.
  sparse_storage tall;
  fill_real(tall, 5, 3, {});
  set_diagonals({rec.dbl({5, 1}, {1, 2, 3, 4, 5}), rec.num(-2)}, tall, false);
  EXPECT_EQ(entries_of(tall), (entry_map{{{2, 0}, 3}, {{3, 1}, 4}, {{4, 2}, 5}}));
}

TEST(SpmatDiagonals, ComplexDataTurnsARealMatrixComplex) {
  testrec::records rec;
  sparse_storage m;
  fill_real(m, 2, 2, {{{0, 1}, 5}});
  set_diagonals({rec.cplx({2, 1}, {{1, 1}, {0, -2}})}, m, false);
  ASSERT_TRUE(m.is_complex());
  // The old real entry 5 is carried over when the matrix changes to complex.
  EXPECT_EQ(entries_of(m), (entry_map{{{0, 0}, {1, 1}}, {{1, 1}, {0, -2}}, {{0, 1}, 5}}));
  // Real data on a complex matrix keeps it complex.
  set_diagonals({rec.dbl({2, 1}, {7, 0}), rec.num(1)}, m, false);
  ASSERT_TRUE(m.is_complex());
  // Diagonal 1 of a 2 x 2 matrix has the single place (0,1), so 7 replaces 5 and the second data
  // value, 0, is not used.
  EXPECT_EQ(entries_of(m), (entry_map{{{0, 0}, {1, 1}}, {{1, 1}, {0, -2}}, {{0, 1}, 7}}));
}

TEST(SpmatDiagonals, ACompressedMatrixIsWrittenInWriteOptimisedStorage) {
  testrec::records rec;
  sparse_storage m;
  fill_real(m, 3, 3, {{{2, 0}, 4}});
  m.to_csc();
  set_diagonals({rec.dbl({3, 1}, {1, 1, 1})}, m, false);
  EXPECT_EQ(m.storage(), int(sparse_storage::WSC));
  // Three diagonal entries and the earlier (2,0): the change of storage lost nothing.
  EXPECT_EQ(m.nnz(), 4u);
}

TEST(SpmatDiagonals, CreateSizesTheNewMatrix) {
  testrec::records rec;
  const vmi_array *data = rec.dbl({3, 1}, {1, 2, 3});
  // When creating, sizes may follow the diagonal numbers: none gives a square matrix with as many
  // rows as the data, one gives a square of that size, two give rows and columns. Data rows that
  // do not fit are left out, so diagonal 1 of a 2 x 2 matrix keeps only the value 1 at (0,1).
  const struct {
    const char *name;
    std::vector<const vmi_array *> args;
    unsigned m, n;
    entry_map want;
  } cases[] = {
      {"data rows", {data}, 3, 3, {{{0, 0}, 1}, {{1, 1}, 2}, {{2, 2}, 3}}},
      {"one size", {data, rec.num(0), rec.num(5)}, 5, 5, {{{0, 0}, 1}, {{1, 1}, 2}, {{2, 2}, 3}}},
      {"two sizes", {data, rec.num(-1), rec.num(5), rec.num(2)}, 5, 2, {{{1, 0}, 2}, {{2, 1}, 3}}},
      {"smaller than the data", {data, rec.num(1), rec.num(2)}, 2, 2, {{{0, 1}, 1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sparse_storage m;
    set_diagonals(c.args, m, true);
    EXPECT_EQ(m.nrows(), c.m);
    EXPECT_EQ(m.ncols(), c.n);
    EXPECT_FALSE(m.is_complex());
    EXPECT_EQ(entries_of(m), c.want);
  }
  sparse_storage z;
  // The kind of the new matrix follows the data, so complex data gives a complex matrix.
  set_diagonals({rec.cplx({2, 1}, {{0, 1}, {2, 0}})}, z, true);
  EXPECT_TRUE(z.is_complex());
  EXPECT_EQ(entries_of(z), (entry_map{{{0, 0}, {0, 1}}, {{1, 1}, 2}}));
}

TEST(SpmatDiagonals, RefusedArgumentsLeaveTheMatrixAsItWas) {
  testrec::records rec;
  // Neither entry may change in a refused call: (0,0) is on the main diagonal, which several cases
  // try to set, and (3,1) is off it.
  const entry_map before{{{0, 0}, 5}, {{3, 1}, 6}};
  const struct {
    const char *name;
    std::vector<const vmi_array *> args;
    std::string error;
  } cases[] = {
      {"too few rows", {rec.dbl({3, 1}, {1, 2, 3})}, "not enough rows for the diagonals (expected at least 4)"},
      {"complex data, too few rows", {rec.cplx({1, 1}, {{1, 1}})},
       "not enough rows for the diagonals (expected at least 4)"},
      {"more columns than numbers", {rec.dbl({4, 2}, {1, 2, 3, 4, 5, 6, 7, 8}), rec.num(1)},
       "cannot set diagonals: inconsistent number of diags between the data (2 columns and the diag numbers (1 "
       "elements)"},
      {"complex data, more numbers than columns", {rec.cplx({4, 1}, {1, 2, 3, 4}), rec.dbl({1, 2}, {0, 1})},
       "cannot set diagonals: inconsistent number of diags between the data (1 columns and the diag numbers (2 "
       "elements)"},
      {"not numbers", {rec.str("abcd")}, "Argument 1 should be a DOUBLE REAL data array"},
      {"fractional diagonal number", {rec.dbl({4, 1}, {1, 2, 3, 4}), rec.num(0.5)},
       "Argument 2 should be a DOUBLE REAL data array containing only INTEGER values --- at index 1 the scalar "
       "value 0.5 was found"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sparse_storage m;
    fill_real(m, 4, 4, before);
    // Starting from compressed storage makes an early conversion visible: a refused call must
    // leave the matrix in CSC, though a successful one turns it into WSC.
    m.to_csc();
    EXPECT_EQ(error_of([&] { set_diagonals(c.args, m, false); }), c.error);
    // Some cases bring complex data, so the rows and counts have to be checked before the matrix
    // is made complex.
    EXPECT_FALSE(m.is_complex());
    EXPECT_EQ(m.storage(), int(sparse_storage::CSC));
    // entries_of reads through the write-optimised storage, so the matrix is converted here, after
    // its storage kind has been checked.
    m.to_wsc();
    EXPECT_EQ(entries_of(m), before);
  }
}

TEST(SpmatDiagonals, CreateRefusesBadSizesAndCounts) {
  testrec::records rec;
  const vmi_array *data = rec.dbl({2, 1}, {1, 2});
  // The messages count arguments from 1: the data is 1, the diagonal numbers 2, and the sizes 3
  // and 4. A size has to be a whole number from 1 up to the largest 32-bit signed integer.
  const struct {
    const char *name;
    std::vector<const vmi_array *> args;
    std::string error;
  } cases[] = {
      {"zero size", {data, rec.num(0), rec.num(0)}, "Argument 3 is out of bounds : 0 not in [1...2147483647]"},
      {"zero columns", {data, rec.num(0), rec.num(3), rec.num(0)},
       "Argument 4 is out of bounds : 0 not in [1...2147483647]"},
      {"fractional size", {data, rec.num(0), rec.num(2.5)}, "Argument 3 is not an integer value"},
      {"count", {data, rec.dbl({1, 3}, {0, 1, 2})},
       "cannot set diagonals: inconsistent number of diags between the data (1 columns and the diag numbers (3 "
       "elements)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sparse_storage m;
    EXPECT_EQ(error_of([&] { set_diagonals(c.args, m, true); }), c.error);
    // No rows means that the matrix was not allocated before the arguments had been checked.
    EXPECT_EQ(m.nrows(), 0u);
  }
}

TEST(SpmatDiagonals, ANativeRecordCannotBeModified) {
  testrec::records rec;
  // Column starts, rows and values of a 2 x 2 record with the single entry 3 at (0,0).
  const vmi_array *native = rec.sparse(2, 2, {0, 1, 1}, {0}, {3});
  sparse_storage m(native);
  const std::string e = error_of([&] { set_diagonals({rec.cplx({2, 1}, {1, 2})}, m, false); });
  // The expected text contains the place in the source where the error is raised, so moving that
  // statement changes what has to be expected here.
  EXPECT_NE(e.find("line 139 : \nvelmor-interface: internal error"), std::string::npos) << e;
  EXPECT_FALSE(m.is_complex());
  // The storage still refers to the same record; it was neither copied into a writable form nor
  // made complex by the complex data.
  EXPECT_EQ(m.native(), native);
}

} // namespace
