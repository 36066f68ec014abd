#include "interface/core/velmorint_spmat_util.h"

#include <algorithm>
#include <complex>
#include <cstdint>
#include <type_traits>

#include "lavo/lavo_harwell_boeing.h"
#include "lavo/lavo_matrix_market.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_gsparse.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

typedef std::complex<double> complex_type;

template <typename T> garray<T> pop_data(mexargs_in &in);
template <> darray pop_data<double>(mexargs_in &in) { return in.pop().to_darray(); }
template <> carray pop_data<complex_type>(mexargs_in &in) { return in.pop().to_carray(); }

sparse_storage::t_wscmat_r &wsc_of(sparse_storage &m, double *) { return m.real_wsc(); }
sparse_storage::t_wscmat_c &wsc_of(sparse_storage &m, complex_type *) { return m.cplx_wsc(); }

void take(sparse_storage &s, sparse_storage::t_cscmat_r &a) { s.take_real_csc(a); }
void take(sparse_storage &s, sparse_storage::t_cscmat_c &a) { s.take_complex_csc(a); }

// The rest of an opened file, as values of type T, into the storage.
template <typename T> void read_into(lavo::harwell_boeing_reader &r, sparse_storage &s) {
  lavo::csc_matrix<T> a;
  lavo::read_harwell_boeing_matrix(r, a);
  take(s, a);
}
template <typename T> void read_into(lavo::matrix_market_reader &r, sparse_storage &s) {
  lavo::csc_matrix<T> a;
  lavo::read_matrix_market_matrix(r, a);
  take(s, a);
}

// A compact copy of the matrix, written in the chosen format.
template <typename T>
void write_matrix(spmat_file_format format, const std::string &filename, const lavo::csc_matrix_ref<T> &ref) {
  lavo::csc_matrix<T> a;
  a.init_from_csc_ref(ref);
  if (format == spmat_file_format::harwell_boeing)
    lavo::write_harwell_boeing(filename, a);
  else
    lavo::write_matrix_market_csc(filename, a);
}

template <typename T> void set_diagonals(mexargs_in &in, sparse_storage &m, bool create) {
  constexpr bool cplx = std::is_same<T, complex_type>::value;
  const garray<T> data = pop_data<T>(in);
  const size_type data_rows = data.getm(), data_cols = data.getn();
  if (!create) {
    const size_type need = std::min(m.nrows(), m.ncols());
    if (data_rows < need) VELMORINT_THROW_BADARG("not enough rows for the diagonals (expected at least " << need << ")");
  }

  iarray diags(1); // the main diagonal alone, unless numbers are given
  if (in.remaining()) diags = in.pop().to_iarray();

  size_type rows = m.nrows(), cols = m.ncols();
  if (create) {
    rows = cols = data_rows;
    if (in.remaining()) rows = cols = size_type(in.pop().to_integer(1));
    if (in.remaining()) cols = size_type(in.pop().to_integer(1));
  }

  // Every argument is checked before the matrix is touched: a refused call changes nothing.
  if (data_cols != diags.size())
    VELMORINT_THROW_BADARG("cannot set diagonals: inconsistent number of diags between the data ("
                           << data_cols << " columns and the diag numbers (" << diags.size() << " elements)");

  if (create) {
    m.destroy_storage();
    m.allocate(sparse_storage::WSC, rows, cols, cplx ? sparse_storage::COMPLEX : sparse_storage::REAL);
  } else {
    // to_wsc first: it refuses a borrowed native record before anything has changed.
    m.to_wsc();
    if (cplx) m.to_complex();
  }
  auto &w = wsc_of(m, static_cast<T *>(nullptr));
  for (size_type k = 0; k < data_cols; ++k) {
    // In 64 bits: the diagonal number -2147483648 has no 32-bit opposite.
    const std::int64_t d = diags[k];
    std::uint64_t i = d < 0 ? std::uint64_t(-d) : 0, j = d < 0 ? 0 : std::uint64_t(d);
    for (; i < rows && j < cols && i < data_rows; ++i, ++j)
      w.col(size_type(j)).write_element(size_type(i), data(size_type(i), k));
  }
}

} // namespace

spmat_file_format spmat_file_format_of(const std::string &typed) {
  if (cmd_strmatch(typed, "hb") || cmd_strmatch(typed, "harwell-boeing")) return spmat_file_format::harwell_boeing;
  if (cmd_strmatch(typed, "mm") || cmd_strmatch(typed, "matrix-market")) return spmat_file_format::matrix_market;
  throw velmorint_bad_arg("unknown sparse matrix file-format : " + typed);
}

void read_spmat_file(spmat_file_format format, const std::string &filename, sparse_storage &matrix) {
  if (format == spmat_file_format::harwell_boeing) {
    lavo::harwell_boeing_reader r;
    lavo::read_harwell_boeing_header(r, filename);
    if (r.type_letter() == 'C') read_into<complex_type>(r, matrix);
    else read_into<double>(r, matrix);
  } else {
    lavo::matrix_market_reader r;
    lavo::open_matrix_market(r, filename);
    if (r.is_complex()) read_into<complex_type>(r, matrix);
    else read_into<double>(r, matrix);
  }
}

void write_spmat_file(spmat_file_format format, const std::string &filename, const lavo::csc_matrix_ref<double> &a) {
  write_matrix<double>(format, filename, a);
}

void write_spmat_file(spmat_file_format format, const std::string &filename,
                      const lavo::csc_matrix_ref<complex_type> &a) {
  write_matrix<complex_type>(format, filename, a);
}

void load_spmat_file(mexargs_in &in, mexargs_out &out) {
  const std::string format = in.pop().to_string();
  const std::string filename = in.pop().to_string();
  sparse_storage matrix;
  read_spmat_file(spmat_file_format_of(format), filename, matrix);
  // The host's sparse layout takes a count of entries per row, and the conversion to it a
  // cursor per row: a file announcing many rows and holding few entries is refused here,
  // by the readers' bound, before those are allocated.
  const std::size_t entry_bytes = (matrix.is_complex() ? sizeof(complex_type) : sizeof(double)) + sizeof(int);
  lavo::check_row_storage(matrix.nrows(), 2 * sizeof(int), matrix.nnz(), entry_bytes);
  out.pop().from_sparse(matrix, 0);
}

void set_spmat_diagonals(mexargs_in &in, sparse_storage &m, bool create) {
  if (in.front().is_complex() || (!create && m.is_complex()))
    set_diagonals<complex_type>(in, m, create);
  else
    set_diagonals<double>(in, m, create);
}

} // namespace velmorint
