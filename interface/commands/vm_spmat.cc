// vm_spmat: creates a new sparse-matrix object (vmSpmat) in the workspace: empty or identity
// matrices, copies of a matrix or of a block of it, products and sums of two matrices,
// matrices built from diagonals, and matrices read from Harwell-Boeing or MatrixMarket files.
#include <complex>
#include <string>
#include <type_traits>

#include "lavo/lavo_kernels.h"
#include "lavo/lavo_matrix_market.h"
#include "lavo/lavo_mult.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/core/velmorint_gsparse.h"
#include "interface/objects/velmorint_spmat_ops.h"
#include "interface/core/velmorint_spmat_util.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

// Fills a newly created sparse matrix from dimensions, other matrices, diagonals or a file.
// vm_spmat creates the result object, looks the sub-command up by name in a static table and
// passes the storage on for it to fill. Blocks, products and sums are gathered in a column matrix
// of write-optimised vectors, which take_as then puts into the result in the storage wanted.
// Inside with_matrix the value type is known at compile time, and the templates use it to pick the
// real or the complex call.
typedef std::complex<double> complex_type;

// A run must give result both its size and its values, either by allocating it and writing entries
// or by letting it take over a finished matrix.
struct sub_vm_spmat : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out, sparse_storage &result) = 0;
};

typedef sub_command_table<sub_vm_spmat> table_type;

template <typename T> constexpr int value_type_of() {
  return std::is_same_v<T, complex_type> ? sparse_storage::COMPLEX : sparse_storage::REAL;
}

// T must match the value type the storage was allocated with: the choice between the real and the
// complex matrix rests on T alone, with no run-time test here.
template <typename T> lavo::col_matrix<lavo::wsvector<T>> &wsc_of(sparse_storage &s) {
  if constexpr (std::is_same_v<T, complex_type>) return s.cplx_wsc();
  else return s.real_wsc();
}

// Moves a write-optimised matrix into the result in the storage asked for.
template <typename T> void take_as(sparse_storage &result, lavo::col_matrix<lavo::wsvector<T>> &w, int storage) {
  // Compressed storage is built from w as a second matrix, so both exist for a moment; otherwise w
  // itself is handed over. Callers should treat w as used up in either case.
  if (storage == sparse_storage::CSC) {
    lavo::csc_matrix<T> c;
    c.init_from(w);
    if constexpr (std::is_same_v<T, complex_type>) result.take_complex_csc(c);
    else result.take_real_csc(c);
  } else {
    if constexpr (std::is_same_v<T, complex_type>) result.take_complex_wsc(w);
    else result.take_real_wsc(w);
  }
}

// The bounds are 1 and the largest signed 32-bit integer, so zero is outside the accepted range.
size_type pop_dimension(mexargs_in &in) { return size_type(in.pop().to_integer(1, 2147483647)); }

struct sub_empty : sub_vm_spmat {
  void run(mexargs_in &in, mexargs_out &, sparse_storage &result) override {
    const size_type m = pop_dimension(in);
    // A single number gives a square matrix: M = 4 alone allocates 4 x 4.
    const size_type n = in.remaining() ? pop_dimension(in) : m;
    result.allocate(sparse_storage::WSC, m, n, sparse_storage::REAL);
  }
};

struct sub_copy : sub_vm_spmat {
  void run(mexargs_in &in, mexargs_out &, sparse_storage &result) override {
    // K shares ownership of the operand's storage, so the references that with_matrix hands to the
    // lambdas stay valid until the run ends.
    psparse_storage K = in.pop().to_sparse();
    const int storage = K->storage();
    if (!in.remaining()) {
      with_matrix(*K, [&](const auto &k) {
        using M = std::decay_t<decltype(k)>;
        using T = typename M::value_type;
        // Taking over the operand's value type is what makes the wsc_of<T> call below pick the
        // right matrix.
        result.allocate(storage, k.nrows(), k.ncols(), value_type_of<T>());
        if constexpr (std::is_same_v<M, lavo::csc_matrix_ref<T>>) {
          // An owned copy: a native operand is the host's and goes when the command returns.
          lavo::csc_matrix<T> c;
          c.init_from_csc_ref(k);
          if constexpr (std::is_same_v<T, complex_type>) result.take_complex_csc(c);
          else result.take_real_csc(c);
        } else {
          lavo::copy(k, wsc_of<T>(result));
        }
      });
      return;
    }
    const lavo::sub_index I = in.pop().to_sub_index();
    check_sub_index(I, K->nrows());
    // Without J, the row indices also select the columns and are checked a second time against the
    // column count: on a 5 x 3 matrix, zero-based index 3 fits as a row but not as a column.
    const lavo::sub_index J = in.remaining() ? in.pop().to_sub_index() : I;
    check_sub_index(J, K->ncols());
    with_matrix(*K, [&](const auto &k) {
      using T = typename std::decay_t<decltype(k)>::value_type;
      lavo::col_matrix<lavo::wsvector<T>> w(I.size(), J.size());
      for_each_block_entry(k, I, J, [&](size_type p, size_type q, const T &v) { w.col(q).write_element(p, v); });
      take_as(result, w, storage);
    });
  }
};

struct sub_identity : sub_vm_spmat {
  void run(mexargs_in &in, mexargs_out &, sparse_storage &result) override {
    const size_type n = pop_dimension(in);
    result.allocate(sparse_storage::WSC, n, n, sparse_storage::REAL);
    auto &w = result.real_wsc();
    // The matrix starts without entries, so one write per column completes it: n = 3 writes (0,0),
    // (1,1) and (2,2).
    for (size_type i = 0; i < n; ++i) w.col(i).write_element(i, 1.0);
  }
};

struct sub_mult : sub_vm_spmat {
  void run(mexargs_in &in, mexargs_out &, sparse_storage &result) override {
    psparse_storage A = in.pop().to_sparse();
    psparse_storage B = in.pop().to_sparse();
    // Besides refusing mixed operands, this test ensures that the if constexpr below, which keeps
    // mixed pairs from being compiled, does not silently skip a product at run time.
    if (A->is_complex() != B->is_complex())
      throw velmorint_bad_arg("cannot multiply a complex matrix with a real one, use to_complex()");
    with_matrix(*A, [&](const auto &a) {
      with_matrix(*B, [&](const auto &b) {
        using T = typename std::decay_t<decltype(a)>::value_type;
        if constexpr (std::is_same_v<T, typename std::decay_t<decltype(b)>::value_type>) {
          lavo::col_matrix<lavo::wsvector<T>> r(a.nrows(), b.ncols());
          lavo::mult_matrix(a, b, r);
          take_as(result, r, sparse_storage::WSC);
        }
      });
    });
  }
};

struct sub_add : sub_vm_spmat {
  void run(mexargs_in &in, mexargs_out &, sparse_storage &result) override {
    psparse_storage A = in.pop().to_sparse();
    psparse_storage B = in.pop().to_sparse();
    // This has to come before sum, which sizes its work matrix from A alone.
    LAVO_ASSERT_THROW(A->nrows() == B->nrows() && A->ncols() == B->ncols(), "dimensions mismatch");
    if (A->is_complex() || B->is_complex()) sum<complex_type>(*A, *B, result);
    else sum<double>(*A, *B, result);
  }

  // The complex operand (or B) is copied first, the other added to it.
  template <typename T> static void sum(sparse_storage &A, sparse_storage &B, sparse_storage &result) {
    // With mixed operands the complex one must come first, since the copy below is compiled only
    // for values of type T, while the addition also takes real values into a complex r. Complex A
    // with real B picks A; real A with complex B, or two operands of one type, picks B.
    sparse_storage &first = (A.is_complex() != B.is_complex() && A.is_complex()) ? A : B;
    sparse_storage &second = &first == &A ? B : A;
    lavo::col_matrix<lavo::wsvector<T>> r(A.nrows(), A.ncols());
    with_matrix(first, [&](const auto &x) {
      if constexpr (std::is_same_v<typename std::decay_t<decltype(x)>::value_type, T>) lavo::copy(x, r);
    });
    with_matrix(second, [&](const auto &x) { lavo::add(x, r); });
    take_as(result, r, sparse_storage::WSC);
  }
};

struct sub_diag : sub_vm_spmat {
  // The same helper serves vm_spmat_set, which passes false and takes only D and E; here M and N
  // may follow.
  void run(mexargs_in &in, mexargs_out &, sparse_storage &result) override { set_spmat_diagonals(in, result, true); }
};

struct sub_load : sub_vm_spmat {
  void run(mexargs_in &in, mexargs_out &, sparse_storage &result) override {
    const std::string format = in.pop().to_string();
    const std::string filename = in.pop().to_string();
    const spmat_file_format f = spmat_file_format_of(format);
    read_spmat_file(f, filename, result);
    // The reader fills compressed storage; a MatrixMarket matrix is handed out write-optimised,
    // one vector per column, which must fit before it is made.
    if (f == spmat_file_format::matrix_market) {
      typedef std::complex<double> cplx;
      const bool c = result.is_complex();
      // The estimate counts one vector object per column plus a value and a row index per entry,
      // so a matrix with few entries but very many columns is still measured by its columns.
      lavo::check_column_storage(result.ncols(), c ? sizeof(lavo::wsvector<cplx>) : sizeof(lavo::wsvector<double>),
                                 result.nnz(), (c ? sizeof(cplx) : sizeof(double)) + sizeof(lavo::size_type));
      result.to_wsc();
    }
  }
};

// The numbers after each name are the fewest and most inputs, then the fewest and most outputs:
// copy takes K and up to two index sets, hence 1 and 3. Keep them in step with the run methods,
// which pop required arguments without testing for them.
void fill_table(table_type::map_type &m) {
  table_type::add<sub_empty>(m, "empty", 1, 2, 0, 1, "M [N] -> ?");
  table_type::add<sub_copy>(m, "copy", 1, 3, 0, 1, "K [I] [J] -> ?");
  table_type::add<sub_identity>(m, "identity", 1, 1, 0, 1, "N -> ?");
  table_type::add<sub_mult>(m, "mult", 2, 2, 0, 1, "A B -> ?");
  table_type::add<sub_add>(m, "add", 2, 2, 0, 1, "A B -> ?");
  table_type::add<sub_diag>(m, "diag", 1, 4, 0, 1, "D [E] [M] [N] -> ?");
  table_type::add<sub_load>(m, "load", 2, 2, 1, 1, "FORMAT FILENAME -> ?");
}
const table_listing listed("vm_spmat", "", list_of<table_type, fill_table>);

} // namespace

void vm_spmat(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.fill_once(fill_table);
  // The sub-command name counts as an input, so one is the minimum. The test comes before the
  // result object is created.
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  // The object exists before the sub-command runs; a failure deletes it with the command's
  // other new objects.
  sparse_storage &result = out.pop().from_new_gsparse();
  const std::string name = in.pop().to_string();
  table.select(name, in, out).run(in, out, result);
}

} // namespace velmorint
