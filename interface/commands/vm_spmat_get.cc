// vm_spmat_get: reads a sparse matrix (a vmSpmat object or a native sparse matrix): its
// entry count, dense copies of it or of a block, products with a vector, diagonals, storage,
// size and compressed-column arrays, the kernel of the constraints it describes, and it
// saves it to a file or describes it.
#include <algorithm>
#include <complex>
#include <cstdint>
#include <iostream>
#include <string>
#include <type_traits>

#include "core/core_error.h"
#include "lavo/lavo_kernels.h"
#include "procedures/velmor_dirichlet_nullspace.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/core/velmorint_gsparse.h"
#include "interface/objects/velmorint_spmat_ops.h"
#include "interface/core/velmorint_spmat_util.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

// Reads facts and values out of a sparse matrix and returns them as numbers, strings, dense arrays
// or a new sparse matrix. vm_spmat_get resolves the matrix, then the sub-command name, and passes
// the storage to the chosen run. Work that depends on the value type goes through with_matrix,
// which gives a lambda the concrete matrix, or through with_csc, which first converts the storage
// to compressed columns. As a result csc_ind, csc_val and save can change the storage form of the
// matrix they read.
typedef std::complex<double> complex_type;

// gsp is a plain reference to the storage that holder shares ownership of. It is valid while the
// holder in vm_spmat_get lives, so a sub-command must not keep it beyond its run.
struct sub_vm_spmat_get : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out, psparse_storage &holder, sparse_storage &gsp) = 0;
};

typedef sub_command_table<sub_vm_spmat_get> table_type;

// Indices are zero-based internally, and csc_ind adds this value on the way out: with a base of 1,
// index 0 is returned as 1.
int base() { return current_interface_config().base_index; }

// A new zero-filled output of the matrix's value type, m x n.
template <typename T> garray<T> create_matrix_output(mexargs_out &out, size_type m, size_type n) {
  if constexpr (std::is_same_v<T, complex_type>) return out.pop().create_carray(m, n);
  else return out.pop().create_darray(m, n);
}

// A negative n leaves the length open, by calling the conversion without a size; otherwise n is
// passed on as the required length.
template <typename T> garray<T> pop_vector(mexargs_in &in, int n) {
  if constexpr (std::is_same_v<T, complex_type>) return n < 0 ? in.pop().to_carray() : in.pop().to_carray(n);
  else return n < 0 ? in.pop().to_darray() : in.pop().to_darray(n);
}


struct sub_nnz : sub_vm_spmat_get {
  void run(mexargs_in &, mexargs_out &out, psparse_storage &, sparse_storage &gsp) override {
    out.pop().from_integer(int(gsp.nnz()));
  }
};

struct sub_full : sub_vm_spmat_get {
  void run(mexargs_in &in, mexargs_out &out, psparse_storage &, sparse_storage &gsp) override {
    const size_type m = gsp.nrows(), n = gsp.ncols();
    if (!in.remaining()) {
      with_matrix(gsp, [&](const auto &a) {
        using T = typename std::decay_t<decltype(a)>::value_type;
        garray<T> w = create_matrix_output<T>(out, m, n);
        // Visiting the stored entries alone is enough, because the output starts as zeros. line(j)
        // is column j, and i is the row within it.
        for (size_type j = 0; j < n; ++j)
          lavo::for_each_nonzero(a.line(j), [&](size_type i, const T &v) { w(i, j) = v; });
      });
      return;
    }
    const lavo::sub_index I = in.pop().to_sub_index();
    check_sub_index(I, m);
    const lavo::sub_index J = in.remaining() ? in.pop().to_sub_index() : I;
    check_sub_index(J, n);
    with_matrix(gsp, [&](const auto &a) {
      using T = typename std::decay_t<decltype(a)>::value_type;
      garray<T> w = create_matrix_output<T>(out, I.size(), J.size());
      // p and q are positions in the output: with I = {2, 0}, matrix row 2 fills output row 0.
      for_each_block_entry(a, I, J, [&](size_type p, size_type q, const T &v) { w(p, q) = v; });
    });
  }
};

template <bool transposed> struct sub_mult : sub_vm_spmat_get {
  void run(mexargs_in &in, mexargs_out &out, psparse_storage &, sparse_storage &gsp) override {
    // A 4 x 3 matrix takes 3 values and returns 4 in the plain product; transposed, it takes 4 and
    // returns 3.
    const size_type from = transposed ? gsp.nrows() : gsp.ncols();
    const size_type to = transposed ? gsp.ncols() : gsp.nrows();
    // The matrix decides the arithmetic: with a complex one the vector is read as complex, with a
    // real one it is read as real.
    if (gsp.is_complex()) {
      const carray v = in.pop().to_carray(int(from));
      carray w = out.pop().create_carray_v(to);
      gsparse_mult(gsp, v, w, transposed);
    } else {
      const darray v = in.pop().to_darray(int(from));
      darray w = out.pop().create_darray_v(to);
      gsparse_mult(gsp, v, w, transposed);
    }
  }
};

struct sub_diag : sub_vm_spmat_get {
  void run(mexargs_in &in, mexargs_out &out, psparse_storage &, sparse_storage &gsp) override {
    iarray E(1); // the main diagonal alone, unless numbers are given
    if (in.remaining()) E = in.pop().to_iarray();
    const std::int64_t m = gsp.nrows(), n = gsp.ncols(), rows = std::min(m, n);
    with_matrix(gsp, [&](const auto &a) {
      using T = typename std::decay_t<decltype(a)>::value_type;
      garray<T> w = create_matrix_output<T>(out, size_type(rows), E.size());
      for (size_type k = 0; k < E.size(); ++k) {
        // In 64 bits: -2147483648 has no 32-bit opposite.
        const std::int64_t d = E[k];
        // A diagonal above the main one starts in row 0, one below it in column 0: d = 2 starts at
        // (0, 2), d = -1 at (1, 0).
        std::int64_t i = std::max<std::int64_t>(0, -d), j = i + d;
        std::cout << "m=" << m << "n=" << n << ", d=" << d << ", i=" << i << ", j=" << j << "\n";
        for (; i < rows && j < n; ++i, ++j) w(size_type(i), k) = a.line(size_type(j)).read_element(size_type(i));
      }
    });
  }
};

struct sub_storage : sub_vm_spmat_get {
  void run(mexargs_in &, mexargs_out &out, psparse_storage &, sparse_storage &gsp) override {
    out.pop().from_string(gsp.storage() == sparse_storage::CSC ? "CSC" : "WSC");
  }
};

struct sub_size : sub_vm_spmat_get {
  void run(mexargs_in &, mexargs_out &out, psparse_storage &, sparse_storage &gsp) override {
    iarray s = out.pop().create_iarray_h(2);
    s[0] = int(gsp.nrows());
    s[1] = int(gsp.ncols());
  }
};

struct sub_is_complex : sub_vm_spmat_get {
  void run(mexargs_in &, mexargs_out &out, psparse_storage &, sparse_storage &gsp) override {
    out.pop().from_integer(gsp.is_complex() ? 1 : 0);
  }
};

// The compressed-column view, after a vmSpmat object has been converted to that storage.
template <typename F> void with_csc(sparse_storage &gsp, F &&f) {
  // This converts the object itself, not a copy, so it stays compressed after the command. The
  // clear, assign and add of vm_spmat_set then refuse it until to_wsc is called.
  gsp.to_csc();
  if (gsp.is_complex()) f(gsp.cplx_csc());
  else f(gsp.real_csc());
}

struct sub_csc_ind : sub_vm_spmat_get {
  void run(mexargs_in &, mexargs_out &out, psparse_storage &, sparse_storage &gsp) override {
    with_csc(gsp, [&](const auto &c) {
      // A native record's column starts need not begin at 0.
      const size_type first = c.jc[0], nnz = c.jc[c.nc] - first;
      iarray jc = out.pop().create_iarray_h(c.nc + 1);
      // Starts are made relative to the first one before the base is added: {5, 7, 9} with base 1
      // comes out as {1, 3, 5}. The loop runs up to and including nc, because the extra last start
      // marks the end of the last column.
      for (size_type j = 0; j <= c.nc; ++j) jc[j] = int(c.jc[j] - first) + base();
      // Row indices are produced only when the caller asked for a second output.
      if (out.remaining()) {
        iarray ir = out.pop().create_iarray_h(nnz);
        for (size_type k = 0; k < nnz; ++k) ir[k] = int(c.ir[first + k]) + base();
      }
    });
  }
};

struct sub_csc_val : sub_vm_spmat_get {
  void run(mexargs_in &, mexargs_out &out, psparse_storage &, sparse_storage &gsp) override {
    with_csc(gsp, [&](const auto &c) {
      // Values are copied from the first column start, so they match the row indices from csc_ind
      // one for one: starts {5, 7, 9} give the four values at positions 5 to 8.
      const size_type first = c.jc[0], nnz = c.jc[c.nc] - first;
      if constexpr (std::is_same_v<typename std::decay_t<decltype(c)>::value_type, complex_type>) {
        carray v = out.pop().create_carray_h(nnz);
        std::copy(c.pr + first, c.pr + first + nnz, v.begin());
      } else {
        darray v = out.pop().create_darray_h(nnz);
        std::copy(c.pr + first, c.pr + first + nnz, v.begin());
      }
    });
  }
};

template <typename T> garray<T> create_row(mexarg_out o, size_type n) {
  if constexpr (std::is_same_v<T, complex_type>) return o.create_carray_h(n);
  else return o.create_darray_h(n);
}

struct sub_dirichlet_nullspace : sub_vm_spmat_get {
  void run(mexargs_in &in, mexargs_out &out, psparse_storage &, sparse_storage &gsp) override {
    with_matrix(gsp, [&](const auto &H) {
      using T = typename std::decay_t<decltype(H)>::value_type;
      // R is read in the value type of H, because the solver call below uses one T for the matrix
      // and both vectors.
      const garray<T> R = pop_vector<T>(in, -1);
      const size_type n = H.ncols();
      // The kernel can have as many vectors as H has columns, whatever its number of rows.
      lavo::col_matrix<lavo::wsvector<T>> G(n, n);
      // The slot for N is taken first to keep the output order N, U0, but it can be filled only at
      // the end, once the kernel size k is known.
      mexarg_out n_out = out.pop();
      garray<T> U0 = create_row<T>(out.pop(), n);
      // The two vector arguments are views onto R and U0, so the solution is written straight into
      // the output array.
      const size_type k = velmor::dirichlet_nullspace(H, G, lavo::tab_ref_with_origin<const T>(R.begin(), R.size(), &R),
                                                      lavo::tab_ref_with_origin<T>(U0.begin(), n, &U0));
      // The first k columns hold the kernel vectors and the rest is cut off: n = 5 with k = 2
      // leaves a 5 x 2 matrix.
      G.resize(n, k);
      n_out.from_sparse(G, 2);
    });
  }
};

struct sub_save : sub_vm_spmat_get {
  void run(mexargs_in &in, mexargs_out &, psparse_storage &, sparse_storage &gsp) override {
    const std::string typed = in.pop().to_string();
    const std::string filename = in.pop().to_string();
    // The format is resolved before anything is converted or written.
    const spmat_file_format format = spmat_file_format_of(typed);
    // For a matrix that is already compressed, with_csc has no conversion to do and merely picks
    // the real or complex view.
    if (gsp.storage() != sparse_storage::WSC) {
      with_csc(gsp, [&](const auto &c) { write_spmat_file(format, filename, c); });
      return;
    }
    // The object takes the compressed form only once the file is written: a failed save
    // leaves it as it was.
    with_matrix(gsp, [&](const auto &w) {
      using T = typename std::decay_t<decltype(w)>::value_type;
      // c is a second, compressed matrix beside w, so both are in memory while the file is
      // written.
      lavo::csc_matrix<T> c;
      c.init_from(w);
      write_spmat_file(format, filename, c.ref());
      // w refers to the storage being replaced here, so it must not be used after this step.
      if constexpr (std::is_same_v<T, complex_type>) gsp.take_complex_csc(c);
      else gsp.take_real_csc(c);
    });
  }
};

struct sub_char : sub_vm_spmat_get {
  void run(mexargs_in &, mexargs_out &, psparse_storage &, sparse_storage &) override {
    LAVO_THROW_ERROR("Sorry, function to be done");
  }
};

struct sub_display : sub_vm_spmat_get {
  void run(mexargs_in &, mexargs_out &, psparse_storage &, sparse_storage &gsp) override {
    const size_type m = gsp.nrows(), n = gsp.ncols(), nnz = gsp.nnz();
    // In double: m n overflows 32 bits long before memory runs out on a sparse matrix.
    double cells = double(m) * double(n);
    // A matrix without cells would divide by zero below; using 1 makes its filling come out as 0%.
    if (cells == 0) cells = 1;
    // The filling is the share of stored entries in percent: 25 entries in a 100 x 50 matrix give
    // 100 * 25 / 5000 = 0.5%.
    infomsg() << m << "x" << n << " " << (gsp.is_complex() ? "COMPLEX" : "REAL") << " "
              << (gsp.storage() == sparse_storage::CSC ? "CSC" : "WSC") << ", NNZ=" << nnz
              << " (filling=" << 100.0 * double(nnz) / cells << "%)";
  }
};

// The output limits matter to the run methods: csc_ind allows two and tests for the second, while
// dirichlet nullspace requires both and pops them untested. The two mult entries share one
// template, whose flag selects the transposed product.
void fill_table(table_type::map_type &m) {
  table_type::add<sub_nnz>(m, "nnz", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_full>(m, "full", 0, 2, 0, 1, "[I] [J] -> ?");
  table_type::add<sub_mult<false>>(m, "mult", 1, 1, 0, 1, "V -> ?");
  table_type::add<sub_mult<true>>(m, "tmult", 1, 1, 0, 1, "V -> ?");
  table_type::add<sub_diag>(m, "diag", 0, 1, 0, 1, "[K] -> ?");
  table_type::add<sub_storage>(m, "storage", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_size>(m, "size", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_is_complex>(m, "is_complex", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_csc_ind>(m, "csc_ind", 0, 0, 0, 2, "- -> ?");
  table_type::add<sub_csc_val>(m, "csc_val", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_dirichlet_nullspace>(m, "dirichlet nullspace", 1, 1, 2, 2, "R -> N U0");
  table_type::add<sub_save>(m, "save", 2, 2, 0, 0, "FORMAT FILENAME -> -");
  table_type::add<sub_char>(m, "char", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_display>(m, "display", 0, 0, 0, 0, "- -> -");
}
const table_listing listed("vm_spmat_get", "", list_of<table_type, fill_table>);

} // namespace

void vm_spmat_get(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.fill_once(fill_table);
  // The matrix and the sub-command name are both required, and they are popped in that order.
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  psparse_storage holder = in.pop().to_sparse();
  const std::string name = in.pop().to_string();
  // holder is a local of this function, so the storage stays owned until run has returned.
  table.select(name, in, out).run(in, out, holder, *holder);
}

} // namespace velmorint
