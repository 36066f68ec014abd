// The interface sparse matrix: storages, conversions between them and their entries.
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_gsparse.h"
#include "vmi_test_records.h"

using namespace velmorint;
// Builds small sparse matrices, either on a native host record or inside a sparse_storage,
// converts them between the WSC and CSC storages and between real and complex, and compares the
// entries with expected text. A native record is viewed without a copy, so it must outlive the
// storage built on it. Requests that do not fit the current storage or number type must raise an
// internal error, whose whole message is compared.
typedef std::complex<double> cplx;

namespace {

// The native 3 x 4 record with entries (0,0)=1, (2,0)=2, (1,2)=3, (0,3)=4, (2,3)=5.
struct native_record {
  vmi_array *r;
  explicit native_record(bool complex = false) {
    r = vmi_array_create_sparse(5, 3, 4, complex);
    // Column j owns the positions jc[j] to jc[j + 1] - 1 of ir and of the values. Column 1 is
    // empty because jc[1] and jc[2] are both 2, and column 3 owns positions 3 and 4, which are
    // rows 0 and 2.
    const int32_t ir[] = {0, 2, 1, 0, 2}, jc[] = {0, 2, 2, 3, 5};
    std::copy(ir, ir + 5, vmi_sparse_get_ir(r));
    std::copy(jc, jc + 5, vmi_sparse_get_jc(r));
    double *pr = vmi_sparse_get_pr(r);
    for (int k = 0; k < 5; ++k) {
      // Complex values are stored as interleaved real and imaginary parts, so entry k takes slots
      // 2k and 2k + 1. Entry 1 becomes 2 - 2i.
      if (complex) {
        pr[2 * k] = k + 1;
        pr[2 * k + 1] = -(k + 1);
      } else {
        pr[k] = k + 1;
      }
    }
  }
  ~native_record() {
    vmi_array_destroy(r);
    vmi_free(r);
  }
};

// Every entry of a matrix as (row, column, value) through its compressed view.
template <typename REF> std::vector<std::string> entries(const REF &c) {
  // The entries come out column by column in stored order, so comparing the lists also checks the
  // order of rows within a column.
  std::vector<std::string> e;
  for (lavo::size_type j = 0; j < c.nc; ++j)
    for (lavo::size_type k = c.jc[j]; k < c.jc[j + 1]; ++k) {
      std::ostringstream s;
      s << "(" << c.ir[k] << "," << j << ")=" << c.pr[k];
      e.push_back(s.str());
    }
  return e;
}

using testrec::error_of;

std::string internal(const char *source, int line) {
  return std::string("Error in ") + source + ", line " + std::to_string(line) +
         " : \nvelmor-interface: internal error\n";
}

const char *const cc_source = "..\\..\\interface\\src\\velmorint_gsparse";
const char *const header_source = "interface\\src\\velmorint_gsparse";

TEST(SparseStorage, FreshObjectIsEmptyRealWsc) {
  velmorint_gsparse gs;
  EXPECT_EQ(gs.class_id(), SPMAT_CLASS_ID);
  EXPECT_EQ(gs.storage().nrows(), 0u);
  EXPECT_EQ(gs.storage().ncols(), 0u);
  EXPECT_EQ(gs.storage().nnz(), 0u);
  EXPECT_EQ(gs.storage().storage(), sparse_storage::WSC);
  EXPECT_FALSE(gs.storage().is_complex());
}

TEST(SparseStorage, NativeRecordIsReadInPlaceAndNeverWritten) {
  native_record n;
  sparse_storage s(n.r);
  EXPECT_EQ(s.nrows(), 3u);
  EXPECT_EQ(s.ncols(), 4u);
  EXPECT_EQ(s.nnz(), 5u);
  EXPECT_EQ(s.storage(), sparse_storage::CSC);
  // Equal data pointers prove that the storage reads the record itself and not a copy. Asking for
  // CSC again must keep it that way.
  EXPECT_EQ(s.real_csc().pr, vmi_sparse_get_pr(n.r));
  s.to_csc();
  EXPECT_EQ(s.real_csc().pr, vmi_sparse_get_pr(n.r));
  // A native view cannot be turned into the writable WSC form, and a real matrix cannot be read as
  // complex.
  EXPECT_EQ(error_of([&] { s.to_wsc(); }), internal(cc_source, 139));
  EXPECT_EQ(error_of([&] { s.cplx_csc(); }), internal(header_source, 93));

  vmi_array *dense = vmi_array_create(0, nullptr, VMI_DOUBLE, 0);
  EXPECT_EQ(error_of([&] { sparse_storage bad(dense); }), internal(cc_source, 32));
  vmi_array_destroy(dense);
  vmi_free(dense);
}

TEST(SparseStorage, WscCscRoundTripKeepsEveryEntry) {
  sparse_storage s;
  s.allocate(sparse_storage::WSC, 3, 4, sparse_storage::REAL);
  // This is a reference into s, so the writes below fill s itself. They are made out of column
  // order on purpose of the check that to_csc sorts them by column and row.
  sparse_storage::t_wscmat_r &w = s.real_wsc();
  w.write(2, 3, 5.0);
  w.write(0, 0, 1.0);
  w.write(1, 2, 3.0);
  w.write(2, 0, 2.0);
  w.write(0, 3, 4.0);
  EXPECT_EQ(s.nnz(), 5u);
  EXPECT_EQ(error_of([&] { s.real_csc(); }), internal(header_source, 78));

  s.to_csc();
  const std::vector<std::string> expected = {"(0,0)=1", "(2,0)=2", "(1,2)=3", "(0,3)=4", "(2,3)=5"};
  EXPECT_EQ(s.storage(), sparse_storage::CSC);
  EXPECT_EQ(entries(s.real_csc()), expected);
  EXPECT_EQ(s.nnz(), 5u);

  s.to_wsc();
  EXPECT_EQ(s.storage(), sparse_storage::WSC);
  EXPECT_EQ(s.nrows(), 3u);
  EXPECT_EQ(s.ncols(), 4u);
  EXPECT_EQ(s.real_wsc().read(1, 2), 3.0);
  s.to_csc();
  EXPECT_EQ(entries(s.real_csc()), expected);
}

TEST(SparseStorage, CopyFromCompressedStoresNoZero) {
  native_record n;
  // Position 2 is the only entry of column 1's successor, column 2. It still counts as stored in
  // the compressed form, but the conversion to WSC drops it, which leaves 4 of the 5 entries.
  vmi_sparse_get_pr(n.r)[2] = 0.0; // an explicit zero at (1,2)
  sparse_storage from_native(n.r);
  sparse_storage::t_cscmat_r c;
  c.init_from_csc_ref(from_native.real_csc());
  sparse_storage s;
  s.take_real_csc(c);
  s.to_wsc();
  EXPECT_EQ(s.nnz(), 4u);
}

TEST(SparseStorage, ToComplexKeepsStorageAndValues) {
  for (int storage : {sparse_storage::WSC, sparse_storage::CSC}) {
    SCOPED_TRACE(storage);
    native_record n;
    sparse_storage::t_cscmat_r c;
    // The temporary view ends with this statement, so c must be complete by then.
    c.init_from_csc_ref(sparse_storage(n.r).real_csc());
    sparse_storage s;
    s.take_real_csc(c);
    // The matrix was taken over as CSC, so only the WSC round has to convert it before to_complex.
    if (storage == sparse_storage::WSC) s.to_wsc();
    s.to_complex();
    EXPECT_TRUE(s.is_complex());
    EXPECT_EQ(s.storage(), storage);
    s.to_complex(); // nothing more to do
    s.to_csc();
    EXPECT_EQ(entries(s.cplx_csc()),
              (std::vector<std::string>{"(0,0)=(1,0)", "(2,0)=(2,0)", "(1,2)=(3,0)", "(0,3)=(4,0)", "(2,3)=(5,0)"}));
  }
}

TEST(SparseStorage, NativeRealRecordBecomesAnOwnedComplexMatrix) {
  native_record n;
  sparse_storage s(n.r);
  s.to_complex();
  EXPECT_EQ(s.nnz(), 5u);
  EXPECT_EQ(entries(s.cplx_csc()).back(), "(2,3)=(5,0)");
  // The owned complex copy can now be written; the record is left untouched.
  s.to_wsc();
  s.cplx_wsc().write(0, 0, cplx(0, 7));
  // The write of 7i at (0,0) went to the copy, so the first value of the record is still 1.
  EXPECT_EQ(vmi_sparse_get_pr(n.r)[0], 1.0);
}

TEST(SparseStorage, NativeComplexRecordView) {
  native_record n(true);
  sparse_storage s(n.r);
  EXPECT_TRUE(s.is_complex());
  EXPECT_EQ(s.nnz(), 5u);
  EXPECT_EQ(entries(s.cplx_csc())[1], "(2,0)=(2,-2)");
  EXPECT_EQ(error_of([&] { s.real_csc(); }), internal(header_source, 78));
}

TEST(SparseStorage, TakeAndSwapMoveTheMatrix) {
  sparse_storage::t_wscmat_c m(2, 2);
  m.write(1, 1, cplx(1, 2));
  sparse_storage a;
  a.take_complex_wsc(m);
  // Taking a matrix leaves its source empty, and the swap below hands a the contents of the fresh
  // b.
  EXPECT_EQ(m.nrows(), 0u);
  EXPECT_EQ(a.nnz(), 1u);
  sparse_storage b;
  b.swap(a);
  EXPECT_EQ(a.nnz(), 0u);
  EXPECT_TRUE(b.is_complex());
  EXPECT_EQ(b.cplx_wsc().read(1, 1), cplx(1, 2));
}

TEST(SparseStorage, BadStorageValuesAreInternalErrors) {
  sparse_storage s;
  struct {
    std::function<void()> call;
    int line;
  } cases[] = {
      {[&] { s.allocate(7, 1, 1, sparse_storage::REAL); }, 78},
      {[&] { s.allocate(7, 1, 1, sparse_storage::COMPLEX); }, 84},
      {[&] { s.deallocate(7, sparse_storage::REAL); }, 94},
      {[&] { s.deallocate(7, sparse_storage::COMPLEX); }, 100},
  };
  // The calls share one storage and run in order, and each must stop at its own check, told apart
  // by the number in the message.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(error_of(c.call), internal(cc_source, c.line));
  }
}

} // namespace
