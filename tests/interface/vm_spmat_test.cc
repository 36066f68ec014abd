// The sparse-matrix commands called as Vudavo calls them: matrices created, read and
// modified through vm_spmat, vm_spmat_get and vm_spmat_set, checked against dense
// arithmetic, with the messages of refused calls and the rule that a refused call changes
// nothing and leaves no object behind.
#include <gtest/gtest.h>

#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/core_error.h"
#include "scratch_dir_test_util.h"
#include "vudavo_host.h"

// Calls go through the vdh host functions: SetUp registers scivelmor_c_ as the entry point, and
// spmat, get and set send argument lists to one command each and bring back outputs, error text
// and printed text. Tests build a handle with new_spmat, change it through set, then judge it by
// reading it back with dense, complex_entries and storage. Block writes need WSC storage, while
// reading the compressed arrays or saving leaves an object in CSC, so many tests convert first and
// check the storage last. Handles share one workspace, which is cleared around each test because
// object ids and live memory are checked too.
extern "C" int scivelmor_c_(void);

namespace {

using vdh::value;
typedef std::complex<double> cplx;
typedef std::vector<std::vector<double>> rows;

// lhs is the number of outputs the caller asks for. The get helper below passes it on in the same
// way, with 0 for commands that only print or write a file and 2 where a pair comes back.
vdh::call_result spmat(const std::vector<value> &args, int lhs = 1) { return vdh::call("vm_spmat", args, lhs); }
vdh::call_result get(const value &a, const std::string &sub, std::vector<value> args = {}, int lhs = 1) {
  // The matrix and the sub-command go in front, so the first extra argument is number 3. The
  // refusal messages below count arguments that way, for example "Argument 3 has wrong dimensions"
  // for the vector of mult.
  args.insert(args.begin(), {a, vdh::str(sub)});
  return vdh::call("vm_spmat_get", args, lhs);
}
vdh::call_result set(const value &a, const std::string &sub, std::vector<value> args = {}) {
  args.insert(args.begin(), {a, vdh::str(sub)});
  return vdh::call("vm_spmat_set", args, 1);
}

// The one output of a call that must succeed.
value ok(const vdh::call_result &r) {
  EXPECT_TRUE(r.ok) << r.error;
  return r.outputs.empty() ? value() : r.outputs[0];
}
value new_spmat(std::vector<value> args) { return ok(spmat(args)); }

// Dense rows of a real matrix object or native sparse matrix.
rows dense(const value &a) {
  const value f = ok(get(a, "full"));
  rows out(size_t(f.rows), std::vector<double>(size_t(f.cols)));
  // The host keeps dense data column by column: entry (i, j), counted from 0, sits at j * rows +
  // i. In a 3-row matrix, (0, 2) is therefore element 6.
  for (int i = 0; i < f.rows; ++i)
    for (int j = 0; j < f.cols; ++j) out[i][j] = f.re[size_t(j) * f.rows + i];
  return out;
}

// Complex entries, column-major, of a dense output.
std::vector<cplx> complex_entries(const value &f) {
  std::vector<cplx> z(f.re.size());
  // The imaginary array is read only when the value is flagged complex. A real output becomes
  // complex numbers with a zero imaginary part, so one comparison serves both kinds.
  for (size_t k = 0; k < z.size(); ++k) z[k] = cplx(f.re[k], f.complex ? f.im[k] : 0.0);
  return z;
}

std::string storage(const value &a) { return ok(get(a, "storage")).strs.at(0); }
// The second item of a handle holds the object's id. Ids are handed out in order, which lets the
// refusal test find out whether a failed call used one up.
double handle_id(const value &h) { return h.items.at(1).re.at(0); }

// 3 x 3 with a zero at (2, 2): [1 0 4; 2 0 0; 0 3 0].
const value K3 = vdh::sparse(3, 3, {1, 2, 3, 1}, {1, 1, 2, 3}, {1, 2, 3, 4});
// The same matrix by rows, the form dense returns. Keep it in step with K3, since many expected
// results here are derived from both.
const rows K3_rows = {{1, 0, 4}, {2, 0, 0}, {0, 3, 0}};

class VmSpmat : public testing::Test {
protected:
  void SetUp() override {
    vdh::set_entry(scivelmor_c_);
    // Objects left by an earlier test would shift the ids, and the refusal test counts on its
    // first object having id 0.
    vdh::call("vm_workspace", {vdh::str("clear all")}, 1);
  }
  void TearDown() override {
    // Objects live until they are cleared, whatever happens to the handle values, so the workspace
    // must be emptied before the live blocks are counted.
    vdh::call("vm_workspace", {vdh::str("clear all")}, 1);
    lavo::set_warning_level(3);
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }
};

TEST_F(VmSpmat, CreationGivesTheExpectedMatrixAndStorage) {
  // A WSC twin of K3, needed because a plain copy of a native matrix is CSC. It serves as operand
  // in several cases, and the last check proves that none of them altered it.
  const value wsc = new_spmat({vdh::str("copy"), K3});
  ASSERT_TRUE(set(wsc, "to_wsc").ok);
  const struct {
    const char *name;
    std::vector<value> args;
    rows expected;
    const char *storage;
  } cases[] = {
      {"empty, one dimension: square", {vdh::str("empty"), vdh::dbl(2)}, {{0, 0}, {0, 0}}, "WSC"},
      {"empty m x n", {vdh::str("empty"), vdh::dbl(1), vdh::dbl(3)}, {{0, 0, 0}}, "WSC"},
      {"identity", {vdh::str("identity"), vdh::dbl(2)}, {{1, 0}, {0, 1}}, "WSC"},
      {"copy of a native matrix", {vdh::str("copy"), K3}, K3_rows, "CSC"},
      {"copy of a WSC object", {vdh::str("copy"), wsc}, K3_rows, "WSC"},
      {"copy of a block, I only", {vdh::str("copy"), K3, vdh::dbl(1, 2, {3, 1})}, {{0, 0}, {4, 1}}, "CSC"},
      {"copy with repeated rows and columns",
       {vdh::str("copy"), wsc, vdh::dbl(1, 3, {1, 2, 1}), vdh::dbl(1, 3, {3, 1, 3})},
       {{4, 1, 4}, {0, 2, 0}, {4, 1, 4}},
       "WSC"},
      {"mult", {vdh::str("mult"), K3, wsc}, {{1, 12, 4}, {2, 0, 8}, {6, 0, 0}}, "WSC"},
      {"mult 3x2 by 2x3",
       {vdh::str("mult"), vdh::sparse(3, 2, {1, 3}, {1, 2}, {2, 5}), vdh::sparse(2, 3, {1, 2}, {3, 1}, {1, 1})},
       {{0, 0, 2}, {0, 0, 0}, {5, 0, 0}},
       "WSC"},
      {"add", {vdh::str("add"), K3, vdh::sparse(3, 3, {1, 2}, {1, 2}, {-1, 7})}, {{0, 0, 4}, {2, 7, 0}, {0, 3, 0}},
       "WSC"},
      {"diag of a column", {vdh::str("diag"), vdh::dbl(2, 1, {5, 6})}, {{5, 0}, {0, 6}}, "WSC"},
      {"diag, off-diagonals, 3 x 4",
       {vdh::str("diag"), vdh::dbl(3, 2, {1, 2, 3, 4, 5, 6}), vdh::dbl(1, 2, {-1, 1}), vdh::dbl(3), vdh::dbl(4)},
       {{0, 4, 0, 0}, {2, 0, 5, 0}, {0, 3, 0, 6}},
       "WSC"},
      {"diag with fewer data rows than the matrix", {vdh::str("diag"), vdh::dbl(1, 1, {9}), vdh::dbl(0), vdh::dbl(2)},
       {{9, 0}, {0, 0}},
       "WSC"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const value h = new_spmat(c.args);
    EXPECT_EQ(dense(h), c.expected);
    // Copy keeps the storage of its source and the other creators give WSC. Callers depend on
    // this, since a CSC object refuses block writes until it is converted.
    EXPECT_EQ(storage(h), c.storage);
  }
  EXPECT_EQ(dense(wsc), K3_rows) << "operands unchanged";
}

TEST_F(VmSpmat, RealAndComplexOperandsMixWhereTheyMay) {
  const value z = vdh::sparse_complex(2, 2, {1, 2}, {1, 2}, {{0, 1}, {2, 0}});
  const value r = vdh::sparse(2, 2, {1, 1}, {1, 2}, {1, 3});
  // Add widens the real operand: 1 and i meet at (1, 1) and give 1+i, while the 3 and the 2 have
  // no partner. By columns that reads 1+i, 0, 3, 2.
  const value sum = new_spmat({vdh::str("add"), r, z});
  EXPECT_EQ(ok(get(sum, "is_complex")).re.at(0), 1);
  EXPECT_EQ(complex_entries(ok(get(sum, "full"))), (std::vector<cplx>{{1, 1}, 0, 3, 2}));
  const value diag = new_spmat({vdh::str("diag"), vdh::cplx(2, 1, {{0, 1}, 2})});
  EXPECT_EQ(complex_entries(ok(get(diag, "full"))), (std::vector<cplx>{{0, 1}, 0, 0, 2}));

  // Mult does not widen as add does. Mixed operands are refused, and the message tells the user
  // which conversion to make.
  const auto refused = spmat({vdh::str("mult"), r, z});
  EXPECT_EQ(refused.error, "vm_spmat: cannot multiply a complex matrix with a real one, use to_complex()\n");
}

TEST_F(VmSpmat, QueriesReadTheMatrix) {
  // Entries are (1, 1) = 1.5, (3, 2) = -2 and (2, 5) = 3, with columns 3 and 4 empty. Unequal
  // dimensions make a swap of rows and columns show up.
  const value a = vdh::sparse(3, 5, {1, 3, 2}, {1, 2, 5}, {1.5, -2, 3});
  EXPECT_EQ(ok(get(a, "size")).ints, (std::vector<int64_t>{3, 5}));
  EXPECT_EQ(ok(get(a, "nnz")).re.at(0), 3);
  EXPECT_EQ(storage(a), "CSC");
  EXPECT_EQ(ok(get(a, "is_complex")).re.at(0), 0);
  // Row 2 holds only the 3 in column 5, so it gives 3 * 5 = 15, and row 3 gives -2 * 2 = -4. The
  // transposed product on the next line takes a vector of 3 and returns 5 values, zero for the
  // empty columns.
  EXPECT_EQ(vdh::full(ok(get(a, "mult", {vdh::dbl(5, 1, {1, 2, 3, 4, 5})}))), (std::vector<double>{1.5, 15, -4}));
  EXPECT_EQ(vdh::full(ok(get(a, "tmult", {vdh::dbl(3, 1, {1, 2, 3})}))), (std::vector<double>{1.5, -6, 0, 0, 6}));
  // Repeated and unsorted indices: entry (p, q) is A(I[p], J[q]) at every position.
  EXPECT_EQ(dense(a).at(0).at(0), 1.5);
  const value block = ok(get(a, "full", {vdh::dbl(1, 3, {3, 1, 3}), vdh::dbl(1, 2, {2, 1})}));
  EXPECT_EQ(block.rows, 3);
  // By columns: column 2 at rows 3, 1, 3 is -2, 0, -2, then column 1 at the same rows is 0, 1.5,
  // 0.
  EXPECT_EQ(block.re, (std::vector<double>{-2, 0, -2, 0, 1.5, 0}));

  // The conjugate transpose of a complex matrix: [i] times 1 gives -i.
  const value i1 = vdh::sparse_complex(1, 1, {1}, {1}, {{0, 1}});
  EXPECT_EQ(complex_entries(ok(get(i1, "tmult", {vdh::dbl(1)}))), (std::vector<cplx>{{0, -1}}));
  EXPECT_EQ(complex_entries(ok(get(i1, "mult", {vdh::dbl(2)}))), (std::vector<cplx>{{0, 2}}));
  // A complex vector is refused for a real matrix rather than losing its imaginary part. The size
  // is right here, so the type alone causes the error.
  EXPECT_EQ(get(a, "mult", {vdh::cplx(5, 1, {1, 1, 1, 1, {0, 1}})}).error,
            "vm_spmat_get: Argument 3 should be a DOUBLE REAL data array\n");
}

TEST_F(VmSpmat, DiagonalsLandInTheRowsTheyComeFromAndAreTraced) {
  // The command prints one line per diagonal to standard output, and the text is compared exactly.
  // In it i and j are the zero-based start of the walk: diagonal 1 starts at column 1, diagonal -1
  // at row 1.
  testing::internal::CaptureStdout();
  const value d = ok(get(K3, "diag", {vdh::dbl(1, 3, {0, 1, -1})}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "m=3n=3, d=0, i=0, j=0\nm=3n=3, d=1, i=0, j=1\nm=3n=3, d=-1, i=1, j=0\n");
  // One output column per requested diagonal, with each value in its matrix row. Diagonal -1 holds
  // 2 at (2, 1) and 3 at (3, 2), so its column is 0, 2, 3. Diagonal 1 of K3 is all zero.
  EXPECT_EQ(d.re, (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 2, 3}));
  // A 4 x 2 matrix: the output has min(4, 2) rows and the walk stops there.
  testing::internal::CaptureStdout();
  const value s = ok(get(vdh::sparse(4, 2, {2, 3}, {1, 2}, {7, 8}), "diag", {vdh::dbl(-1)}));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.rows, 2);
  // The 7 at (2, 1) lands in row 2. The 8 at (3, 2) belongs to row 3, beyond the two output rows,
  // and is left out.
  EXPECT_EQ(s.re, (std::vector<double>{0, 7}));
}

TEST_F(VmSpmat, CompressedArraysConvertTheObject) {
  const value h = new_spmat({vdh::str("copy"), K3});
  // The object starts in WSC so that the later CSC answer proves the query itself converted it.
  ASSERT_TRUE(set(h, "to_wsc").ok);
  const auto ind = get(h, "csc_ind", {}, 2);
  ASSERT_TRUE(ind.ok) << ind.error;
  // JC holds the one-based start of each column plus a closing value: column 1 owns entries 1 and
  // 2, column 2 entry 3, column 3 entry 4. The last value less one is the number of nonzeros.
  EXPECT_EQ(ind.outputs.at(0).ints, (std::vector<int64_t>{1, 3, 4, 5}));
  EXPECT_EQ(ind.outputs.at(1).ints, (std::vector<int64_t>{1, 2, 3, 1}));
  EXPECT_EQ(ok(get(h, "csc_ind")).ints.size(), 4u) << "JC alone";
  EXPECT_EQ(storage(h), "CSC");
  // Back to WSC first, otherwise the conversion by csc_val could not be told from the one csc_ind
  // already made.
  ASSERT_TRUE(set(h, "to_wsc").ok);
  EXPECT_EQ(ok(get(h, "csc_val")).re, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(storage(h), "CSC");
}

TEST_F(VmSpmat, DisplayDescribesTheMatrix) {
  const value h = new_spmat({vdh::str("diag"), vdh::dbl(1, 1, {3}), vdh::dbl(0), vdh::dbl(100000)});
  const auto r = get(h, "display", {}, 0);
  // 10^10 positions: the count overflows 32 bits, the filling must not.
  EXPECT_EQ(r.printed, "vm_spmat_get: message:\n100000x100000 REAL WSC, NNZ=1 (filling=1e-08%)\n");
  const auto z = get(vdh::sparse_complex(2, 2, {1}, {1}, {{0, 1}}), "display", {}, 0);
  EXPECT_NE(z.printed.find("vm_spmat_get: message:\n2x2 COMPLEX CSC, NNZ=1 (filling=25%)\n"), std::string::npos);
}

TEST_F(VmSpmat, DirichletNullspaceSizesTheBasisByTheUnknowns) {
  // One constraint on three unknowns: a kernel of two vectors.
  auto r = get(vdh::sparse(1, 3, {1}, {1}, {2}), "dirichlet nullspace", {vdh::dbl(4)}, 2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.outputs.at(0).type, 5);
  // With H = [2 0 0] and R = 4 the second and third unknowns are free, so the basis columns are e2
  // and e3, a 3 x 2 matrix. The particular solution is 4 / 2 = 2 in the first unknown and zero in
  // the others.
  EXPECT_EQ(vdh::full(r.outputs.at(0)), (std::vector<double>{0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(r.outputs.at(1).re, (std::vector<double>{2, 0, 0}));

  // Equal complex columns (1, i): one kernel vector, and H U0 = R.
  const value h = vdh::sparse_complex(2, 2, {1, 2, 1, 2}, {1, 1, 2, 2}, {1, {0, 1}, 1, {0, 1}});
  r = get(h, "dirichlet nullspace", {vdh::cplx(2, 1, {2, {0, 2}})}, 2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.outputs.at(0).cols, 1);
  const std::vector<cplx> u0 = complex_entries(r.outputs.at(1));
  ASSERT_EQ(u0.size(), 2u);
  // Both rows of H say u0 + u1 = 2, the second one multiplied by i. Among all solutions the
  // shortest is (1, 1), so the sum and the difference together pin it down.
  EXPECT_NEAR(std::abs(u0[0] + u0[1] - 2.0), 0, 1e-14);
  EXPECT_NEAR(std::abs(u0[0] - u0[1]), 0, 1e-14) << "least norm";

  // R has three rows where H has two, which has to be refused before any solving.
  EXPECT_EQ(get(h, "dirichlet nullspace", {vdh::dbl(3, 1, {1, 2, 3})}, 2).error.find("dimensions mismatch") !=
                std::string::npos,
            true);
}

TEST_F(VmSpmat, SaveWritesTheTypeCodeAndLoadReadsItBack) {
  const scratch_test::scratch_dir dir("vm_spmat_test");
  const struct {
    const char *name;
    value matrix;
    const char *format, *suffix, *code, *storage;
  } cases[] = {
      {"real 3 x 4, hb", vdh::sparse(3, 4, {1, 3}, {2, 4}, {1.5, -2}), "hb", ".hb", "RRA", "CSC"},
      {"complex square, hb", vdh::sparse_complex(2, 2, {1, 2}, {1, 2}, {{1, -1}, 2}), "Harwell_Boeing", ".hb",
       "CUA", "CSC"},
      {"real, mm", vdh::sparse(2, 3, {2}, {3}, {0.25}), "matrix market", ".mtx", "real general", "WSC"},
  };
  // Numbers the files, so that two cases with the same suffix do not share one.
  int saved = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("m" + std::to_string(saved++) + c.suffix);
    const value h = new_spmat({vdh::str("copy"), c.matrix});
    // Starting from WSC makes the storage check after save meaningful: the object itself is
    // converted to CSC, not a temporary copy.
    ASSERT_TRUE(set(h, "to_wsc").ok);
    ASSERT_TRUE(get(h, "save", {vdh::str(c.format), vdh::str(path)}, 0).ok);
    EXPECT_EQ(storage(h), "CSC");
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_NE(text.str().find(c.code), std::string::npos) << text.str();
    const value back = new_spmat({vdh::str("load"), vdh::str(c.format), vdh::str(path)});
    // The reader decides the storage of the new object: Harwell-Boeing files load as CSC,
    // MatrixMarket files as WSC. The entries are therefore compared through full.
    EXPECT_EQ(storage(back), c.storage);
    EXPECT_EQ(ok(get(back, "full")), ok(get(c.matrix, "full")));
  }
  // The writers' errors reach the user, and the object keeps its storage.
  const std::string missing = dir.file("no/such/dir/a.hb");
  const value w = new_spmat({vdh::str("identity"), vdh::dbl(2)});
  const auto r = get(w, "save", {vdh::str("hb"), vdh::str(missing)}, 0);
  // The text between this prefix and the message is a source location, so the two ends are matched
  // separately.
  EXPECT_EQ(r.error.rfind("vm_spmat_get: Error in ", 0), 0u) << r.error;
  EXPECT_NE(r.error.find(" : \nError: Cannot open file: " + missing), std::string::npos) << r.error;
  // A failed save must not leave the object converted, although a successful one does.
  EXPECT_EQ(storage(w), "WSC");
}

TEST_F(VmSpmat, ModificationsInEitherStorage) {
  const value zk = vdh::sparse_complex(2, 3, {1, 2}, {1, 3}, {{1, 2}, {0, -1}});
  for (const char *st : {"to_wsc", "to_csc"}) {
    SCOPED_TRACE(st);
    const value h = new_spmat({vdh::str("copy"), zk});
    ASSERT_TRUE(set(h, st).ok);
    // Taken after the conversion, so each step is checked to keep the storage it was given, WSC or
    // CSC.
    const std::string before = storage(h);
    // transpose, then conjugate, then transconj: Z^T, conj(Z^T) = Z^H, (Z^H)^H = Z.
    const char *subs[] = {"transpose", "conjugate", "transconj"};
    // Each step works on the result of the one before, so the order matters. The entry -i sits at
    // element 5 in both shapes, at (3, 2) of the 3 x 2 transpose and at (2, 3) of the 2 x 3
    // original.
    const std::vector<cplx> expected[] = {
        {{1, 2}, 0, 0, 0, 0, {0, -1}}, {{1, -2}, 0, 0, 0, 0, {0, 1}}, {{1, 2}, 0, 0, 0, 0, {0, -1}}};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(subs[k]);
      ASSERT_TRUE(set(h, subs[k]).ok);
      const value f = ok(get(h, "full"));
      // The entry lists have the same length and positions for 3 x 2 and 2 x 3, so only the row
      // count shows whether the shape was really turned.
      EXPECT_EQ(f.rows, k < 2 ? 3 : 2);
      EXPECT_EQ(complex_entries(f), expected[k]);
      EXPECT_EQ(storage(h), before);
    }
  }

  const value r = new_spmat({vdh::str("copy"), K3});
  ASSERT_TRUE(set(r, "scale", {vdh::dbl(2)}).ok);
  // Scaling a CSC object converts it, and the clear that follows relies on that, as a CSC matrix
  // cannot be cleared.
  EXPECT_EQ(storage(r), "WSC");
  EXPECT_EQ(dense(r), (rows{{2, 0, 8}, {4, 0, 0}, {0, 6, 0}}));
  // One index list serves for rows and columns: the block (1..2, 1..2) loses 2 and 4, while 8 at
  // (1, 3) and 6 at (3, 2) lie outside it.
  ASSERT_TRUE(set(r, "clear", {vdh::dbl(1, 2, {1, 2})}).ok);
  EXPECT_EQ(dense(r), (rows{{0, 0, 8}, {0, 0, 0}, {0, 6, 0}}));
  ASSERT_TRUE(set(r, "diag", {vdh::dbl(3, 1, {1, 1, 1})}).ok);
  EXPECT_EQ(dense(r), (rows{{1, 0, 8}, {0, 1, 0}, {0, 6, 1}}));
  ASSERT_TRUE(set(r, "diag", {vdh::cplx(3, 1, {{0, 1}, 0, 0}), vdh::dbl(2)}).ok) << "complex data";
  EXPECT_EQ(ok(get(r, "is_complex")).re.at(0), 1);
  // Diagonal 2 of a 3 x 3 matrix has the single position (1, 3), element 2 * 3 + 0 = 6 by columns.
  // The i replaces the 8 there, and the two spare data rows are ignored.
  EXPECT_EQ(complex_entries(ok(get(r, "full"))).at(6), cplx(0, 1));
  ASSERT_TRUE(set(r, "clear").ok);
  EXPECT_EQ(dense(r), rows(3, std::vector<double>(3, 0)));
  ASSERT_TRUE(set(r, "scale", {vdh::cplx(1, 1, {{0, 1}})}).ok);
}

TEST_F(VmSpmat, AssignAndAddWriteBlocksIncludingRepeatedIndices) {
  // Assign replaces the whole block, so positions a sparse V does not store become zero. With
  // repeated indices the last one wins: V = [9; 0] on rows [3 3] leaves 0 at (3, 2), and a sparse
  // [6 0] on columns [2 2] leaves 0 at (2, 2). Add accumulates instead: the four values 1, 2, 3, 4
  // all fall on (2, 3) and give 10.
  const struct {
    const char *name, *sub;
    value I, J, V;
    rows expected;
  } cases[] = {
      {"assign sparse: the block's other entries go", "assign", vdh::dbl(1, 2, {1, 2}), vdh::dbl(1, 2, {1, 3}),
       vdh::sparse(2, 2, {2}, {1}, {5}), {{0, 0, 0}, {5, 0, 0}, {0, 3, 0}}},
      {"assign dense zeros removes", "assign", vdh::dbl(1, 1, {1}), vdh::dbl(1, 3, {1, 2, 3}), vdh::dbl(1, 3, {0, 0, 0}),
       {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}},
      {"assign repeated row: the last position wins, zero included", "assign", vdh::dbl(1, 2, {3, 3}),
       vdh::dbl(1, 1, {2}), vdh::dbl(2, 1, {9, 0}), {{1, 0, 4}, {2, 0, 0}, {0, 0, 0}}},
      {"assign repeated column, sparse V", "assign", vdh::dbl(1, 1, {2}), vdh::dbl(1, 2, {2, 2}),
       vdh::sparse(1, 2, {1}, {1}, {6}), {{1, 0, 4}, {2, 0, 0}, {0, 3, 0}}},
      {"add: a zero sum removes", "add", vdh::dbl(1, 1, {1}), vdh::dbl(1, 1, {1}), vdh::dbl(-1),
       {{0, 0, 4}, {2, 0, 0}, {0, 3, 0}}},
      {"add repeated positions add up", "add", vdh::dbl(1, 2, {2, 2}), vdh::dbl(1, 2, {3, 3}),
       vdh::dbl(2, 2, {1, 2, 3, 4}), {{1, 0, 4}, {2, 0, 10}, {0, 3, 0}}},
      {"add sparse", "add", vdh::dbl(1, 2, {1, 3}), vdh::dbl(1, 1, {2}), vdh::sparse(2, 1, {2}, {1}, {-3}),
       {{1, 0, 4}, {2, 0, 0}, {0, 0, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const value h = new_spmat({vdh::str("copy"), K3});
    // A copy of a native matrix is CSC, which refuses block writes.
    ASSERT_TRUE(set(h, "to_wsc").ok);
    const auto r = set(h, c.sub, {c.I, c.J, c.V});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(dense(h), c.expected);
  }

  // The matrix as its own block: read as it was before the call.
  const value self = new_spmat({vdh::str("copy"), K3});
  ASSERT_TRUE(set(self, "to_wsc").ok);
  // Reversing both index lists sends entry (i, j) to (4 - i, 4 - j), for example the 4 from (1, 3)
  // to (3, 1). Source and target overlap, so V has to be read in full before the block is
  // overwritten.
  ASSERT_TRUE(set(self, "assign", {vdh::dbl(1, 3, {3, 2, 1}), vdh::dbl(1, 3, {3, 2, 1}), self}).ok);
  EXPECT_EQ(dense(self), (rows{{0, 3, 0}, {0, 0, 2}, {4, 0, 1}}));
  // Columns 1, 2, 3 are added onto columns 2, 3, 1. In row 3 the 4 goes to column 2 and the 1 onto
  // the 4, giving [5 4 1]. Reading column 2 after its update would carry the 4 on to column 3.
  ASSERT_TRUE(set(self, "add", {vdh::dbl(1, 3, {1, 2, 3}), vdh::dbl(1, 3, {2, 3, 1}), self}).ok);
  EXPECT_EQ(dense(self), (rows{{0, 3, 3}, {2, 0, 2}, {5, 4, 1}}));

  // A complex V makes a real matrix complex; a real sparse V is read as complex by a complex one.
  const value h = new_spmat({vdh::str("identity"), vdh::dbl(2)});
  // The i at (1, 2) forces the change to complex, then the real 2 is added to the 1 at (1, 1),
  // giving 3.
  ASSERT_TRUE(set(h, "assign", {vdh::dbl(1), vdh::dbl(2), vdh::cplx(1, 1, {{0, 1}})}).ok);
  ASSERT_TRUE(set(h, "add", {vdh::dbl(1), vdh::dbl(1), vdh::sparse(1, 1, {1}, {1}, {2})}).ok);
  EXPECT_EQ(complex_entries(ok(get(h, "full"))), (std::vector<cplx>{3, 0, {0, 1}, 1}));
}

TEST_F(VmSpmat, RefusedCallsReportAndChangeNothing) {
  const value h = new_spmat({vdh::str("copy"), K3}); // CSC, id 0
  const value w = new_spmat({vdh::str("identity"), vdh::dbl(3)});
  const value obj = vdh::objid({5}, {17});
  // Every call runs while the table is being built, before the first check, so the state checks
  // after the loop cover them all together. Several cases pair a bad size with complex data on a
  // real matrix, or a bad value with a CSC object, to catch a command that converts the matrix
  // before it has checked its arguments.
  const struct {
    const char *name;
    vdh::call_result r;
    std::string error;
  } cases[] = {
      {"no argument", spmat({}), "vm_spmat: Wrong number of input arguments\n"},
      {"unknown sub-command", spmat({vdh::str("ful")}), "vm_spmat: Bad command name: ful\n"},
      {"empty 0", spmat({vdh::str("empty"), vdh::dbl(0)}),
       "vm_spmat: Argument 2 is out of bounds : 0 not in [1...2147483647]\n"},
      {"index one too far", spmat({vdh::str("copy"), K3, vdh::dbl(4)}),
       "vm_spmat: wrong matrix sub index: 4 not in range [1..3]\n"},
      {"mult sizes", spmat({vdh::str("mult"), vdh::sparse(3, 2, {1}, {1}, {1}), K3}),
       "dimensions mismatch"},
      {"add sizes", spmat({vdh::str("add"), K3, vdh::sparse(3, 2, {1}, {1}, {1})}), "dimensions mismatch"},
      {"load a missing file", spmat({vdh::str("load"), vdh::str("hb"), vdh::str("/no/such/file.hb")}),
       " : \ncould not open /no/such/file.hb"},
      {"diag counts", spmat({vdh::str("diag"), vdh::dbl(2, 2, {1, 2, 3, 4})}),
       "vm_spmat: cannot set diagonals: inconsistent number of diags between the data (2 columns and the diag "
       "numbers (1 elements)\n"},
      {"load format", spmat({vdh::str("load"), vdh::str("csv"), vdh::str("x")}),
       "vm_spmat: unknown sparse matrix file-format : csv\n"},
      {"get: one argument", vdh::call("vm_spmat_get", {K3}, 1), "vm_spmat_get: Wrong number of input arguments\n"},
      {"get: not a matrix", get(vdh::dbl(1), "nnz"),
       "vm_spmat_get: wrong type for argument 1: expecting a velmor object, got a DOUBLE; a sparse matrix is wanted "
       "here, native or a vmSpmat handle\n"},
      {"get: char", get(K3, "char"), " : \nSorry, function to be done"},
      {"get: R of the wrong length", get(K3, "dirichlet nullspace", {vdh::dbl(2, 1, {1, 2})}, 2),
       " : \ndimensions mismatch"},
      {"get: mult length", get(K3, "mult", {vdh::dbl(2, 1, {1, 2})}),
       "vm_spmat_get: Argument 3 has wrong dimensions: expected 3, found 2\n"},
      {"get: save format", get(h, "save", {vdh::str("txt"), vdh::str("x")}, 0),
       "vm_spmat_get: unknown sparse matrix file-format : txt\n"},
      {"set: native matrix", set(K3, "clear"),
       "vm_spmat_set: Argument 1 was expected as a VELMOR sparse matrix, not a native sparse matrix\n"},
      {"set: clear CSC", set(h, "clear"), "vm_spmat_set: cannot not clear a CSC matrix, convert to WSC first\n"},
      {"set: assign CSC", set(h, "assign", {vdh::dbl(1), vdh::dbl(1), vdh::cplx(1, 1, {{0, 1}})}),
       "vm_spmat_set: cannot write to a CSC matrix (would be too inefficient). Use to_wsc first\n"},
      {"set: index 0", set(w, "add", {vdh::dbl(0), vdh::dbl(1), vdh::dbl(1)}),
       "vm_spmat_set: Argument 3 should only contain indices greater or equal to 1 (found 0)\n"},
      {"set: sparse V size", set(w, "assign", {vdh::dbl(1), vdh::dbl(1), vdh::sparse_complex(2, 1, {1}, {1}, {1})}),
       "dimensions mismatch"},
      {"set: dense V size", set(w, "add", {vdh::dbl(1), vdh::dbl(1, 2, {1, 2}), vdh::cplx(1, 1, {{0, 1}})}),
       "vm_spmat_set: Argument 5 has a wrong number of columns (1) , 2 columns were expected\n"},
      {"set: scale out of range", set(h, "scale", {vdh::dbl(1e301)}),
       "vm_spmat_set: Argument 3 is out of bounds : 1e+301 not in [-1e+300...1e+300]\n"},
      {"set: diag too few rows", set(h, "diag", {vdh::cplx(2, 1, {1, 1})}),
       "vm_spmat_set: not enough rows for the diagonals (expected at least 3)\n"},
      {"set: object that does not exist", set(obj, "to_csc"), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.r.ok);
    // An empty text means that only the failure is checked. A text ending in a newline is the full
    // message. Others are searched for, because a source location with a line number comes before
    // them.
    if (c.error.empty()) continue;
    if (c.error.back() == '\n') EXPECT_EQ(c.r.error, c.error);
    else EXPECT_NE(c.r.error.find(c.error), std::string::npos) << c.r.error;
  }
  // Nothing changed: storage, value type and entries; and no object was left behind.
  EXPECT_EQ(storage(h), "CSC");
  EXPECT_EQ(ok(get(h, "is_complex")).re.at(0), 0);
  EXPECT_EQ(dense(h), K3_rows);
  EXPECT_EQ(ok(get(w, "is_complex")).re.at(0), 0);
  EXPECT_EQ(dense(w), (rows{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  // Ids 0 and 1 belong to h and w, so the next object must get 2. A higher id would mean that a
  // refused creation had kept an object.
  EXPECT_EQ(handle_id(new_spmat({vdh::str("empty"), vdh::dbl(1)})), 2);
}

} // namespace
