// Services over the interface's sparse matrix that read their parameters from a command's
// input list: the sparse-matrix file formats by name, loading a matrix file, and setting
// diagonals of a matrix.
#ifndef VELMORINT_SPMAT_UTIL_H
#define VELMORINT_SPMAT_UTIL_H

#include <complex>
#include <string>

#include "lavo/lavo_compressed.h"

namespace velmorint {

class mexargs_in;
class mexargs_out;
class sparse_storage;

enum class spmat_file_format { harwell_boeing, matrix_market };

/// The format a typed name selects: "hb" or "harwell-boeing", "mm" or "matrix-market",
/// matched like sub-command keywords (any case; a typed blank or underscore stands for the
/// hyphen). Anything else throws velmorint_bad_arg "unknown sparse matrix file-format : "
/// followed by the name as typed.
spmat_file_format spmat_file_format_of(const std::string &typed);

/// Reads a matrix file into m (whatever m held is replaced): a Harwell-Boeing file gives
/// compressed-column storage, a MatrixMarket file write-optimised storage, complex or real as
/// the file declares. File errors are the readers' library errors.
void read_spmat_file(spmat_file_format format, const std::string &filename, sparse_storage &m);

/// Writes a compressed-column matrix in the format: Harwell-Boeing with the type code RUA,
/// RRA, CUA or CRA (real or complex, square or not), or a general coordinate MatrixMarket
/// file. File errors are the writers' library errors.
void write_spmat_file(spmat_file_format format, const std::string &filename, const lavo::csc_matrix_ref<double> &a);
void write_spmat_file(spmat_file_format format, const std::string &filename,
                      const lavo::csc_matrix_ref<std::complex<double>> &a);

/// Pops the format and the file name, reads the matrix file (real or complex, as the file
/// declares) and puts it into the next output as a native sparse record. File errors are
/// the readers' library errors ("could not open ...", "Sorry, cannot open file ...", ...).
/// A native matrix costs memory per row: rows beyond what the entries justify are refused
/// as the readers refuse columns (lavo::check_row_storage), "a matrix of R rows and E
/// stored entries: its rows alone need ...".
void load_spmat_file(mexargs_in &in, mexargs_out &out);

/// Sets diagonals of a sparse matrix from the next inputs: the data (column k holds the
/// values of the k-th diagonal, row i of the data feeding row i of the matrix), then the
/// diagonal numbers when an argument remains (default: 0, the main diagonal; d > 0 above
/// it, d < 0 below it). A zero value removes the entry it falls on.
/// Modify mode (create false): m is an existing matrix, left as it was when an argument is
/// refused; complex data turns a real matrix complex; data with fewer rows than
/// min(rows, columns) of m is refused, "not enough rows for the diagonals (expected at
/// least N)". Create mode (create true): m becomes a new matrix of the data's value type,
/// data rows x data rows, or s x s given one more integer s in [1, 2147483647], or s x t
/// given two. Both refuse a count of diagonal numbers other than the data's column count,
/// "cannot set diagonals: inconsistent number of diags between the data (C columns and
/// the diag numbers (N elements)". The matrix ends in write-optimised storage.
void set_spmat_diagonals(mexargs_in &in, sparse_storage &m, bool create);

} // namespace velmorint

#endif
