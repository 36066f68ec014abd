// MatrixMarket coordinate files: a reader that fills a col_matrix of
// wsvector (doubles or complex doubles, symmetric and hermitian files
// mirrored), the low-level banner, size and entry routines with their status
// codes, and the writers. The readers and writers hold the classic numeric
// locale (lavo_locale.h) while they work. Bodies in lavo_matrix_market.cc.
#ifndef LAVO_MATRIX_MARKET_H
#define LAVO_MATRIX_MARKET_H

#include <cstdio>
#include <string>

#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"

namespace lavo {

/// Four letters: object (M), format (C coordinate, A array), field (R real,
/// C complex, P pattern, I integer), symmetry (G general, S symmetric,
/// H hermitian, K skew-symmetric). Cleared: three blanks and G.
struct matrix_market_typecode {
  char c[4] = {' ', ' ', ' ', 'G'};
  void clear() { c[0] = c[1] = c[2] = ' ', c[3] = 'G'; }
  char &operator[](int i) { return c[i]; }
  char operator[](int i) const { return c[i]; }
};

/// Status codes of the low-level routines.
enum matrix_market_status {
  mm_ok = 0,
  mm_premature_eof = 12, ///< the file ended too early, or a line or an entry cannot be read
  mm_no_header = 14,     ///< no "%%MatrixMarket" banner
  mm_unsupported_type = 15,
  mm_could_not_write_file = 17
};

/// An open MatrixMarket file with its type flags and announced sizes.
/// Created closed; owns the file and closes it when destroyed or reopened.
class matrix_market_reader {
public:
  matrix_market_reader() = default;
  ~matrix_market_reader() { close(); }
  matrix_market_reader(const matrix_market_reader &) = delete;
  matrix_market_reader &operator=(const matrix_market_reader &) = delete;
  void close() {
    if (f) std::fclose(f);
    f = nullptr;
  }
  bool is_complex() const { return isComplex; }

  std::FILE *f = nullptr;
  bool isComplex = false, isSymmetric = false, isHermitian = false;
  int row = 0, col = 0, nz = 0;
  /// Lines read so far, for messages that name a line.
  long line = 0;
  matrix_market_typecode matcode;
};

/// Opens the file, checks its banner and reads its size line. Raises
/// "Sorry, cannot open file " + name, "Sorry, cannnot find the matrix market
/// banner in " + name, "file is not coordinate storage or is not a matrix",
/// "the file does only contain the pattern of a sparse matrix", "not
/// currently supporting skew symmetric", an error for a missing or negative
/// size line, and one for a symmetric or hermitian size that is not square.
void open_matrix_market(matrix_market_reader &r, const std::string &filename);

/// Reads every entry into A (replaced by a rows x columns matrix): a later
/// entry at the same place replaces an earlier one, a zero removes it;
/// symmetric and hermitian files are mirrored (conjugated for complex
/// hermitian ones). One entry per line, blank lines aside, with exactly the
/// fields of the file's type. Raises "no file opened!", "Bad MM matrix format
/// (real matrix expected)" / "(complex matrix expected)", "out of range" for
/// indices outside the announced sizes, and an error naming the line for an
/// entry that cannot be read (fewer entries than announced, missing or extra
/// fields, integer files), an entry beyond the announced count, a hermitian
/// diagonal entry with an imaginary part, and a line longer than 1024
/// characters. Memory follows the entries the file holds; the compressed
/// form adds one start per column, the column matrix one vector per column.
void read_matrix_market_matrix(matrix_market_reader &r, csc_matrix<double> &a);
void read_matrix_market_matrix(matrix_market_reader &r, csc_matrix<std::complex<double>> &a);
void read_matrix_market_matrix(matrix_market_reader &r, col_matrix<wsvector<double>> &a);
void read_matrix_market_matrix(matrix_market_reader &r, col_matrix<wsvector<std::complex<double>>> &a);

/// Refuses, before anything is allocated for them, the columns of a matrix read from a
/// file when they alone would need more memory (bytes_per_column each) than its stored
/// entries justify (eight times their own bytes_per_entry each, and at least 256 MiB);
/// the message names the size.
void check_column_storage(std::size_t cols, std::size_t bytes_per_column, std::size_t entries,
                          std::size_t bytes_per_entry);
/// The same bound for a layout that keeps something per row (bytes_per_row each), such as
/// a sparse matrix handed out by rows: "a matrix of R rows and E stored entries: its rows
/// alone need ...".
void check_row_storage(std::size_t rows, std::size_t bytes_per_row, std::size_t entries, std::size_t bytes_per_entry);

int read_matrix_market_banner(std::FILE *f, matrix_market_typecode &code);
/// Reads the first line that does not start with %: rows, columns, entries.
int read_matrix_market_size(std::FILE *f, int &rows, int &cols, int &nz);
/// Reads count entries, one per line (blank lines skipped) with exactly the
/// fields of the field letter (indices into i and j, then two numbers per
/// entry for C, one for R, none for P). Reads in the current numeric
/// locale: callers outside the reader hold a classic_locale_guard.
int read_matrix_market_entry(std::FILE *f, int count, int *i, int *j, double *values,
                             const matrix_market_typecode &code);
/// Writes a coordinate file (to the standard output for the name "stdout");
/// returns a status code (17 when the file cannot be created).
int write_matrix_market(const std::string &filename, int m, int n, int nz, const int *i, const int *j,
                        const double *values, const matrix_market_typecode &code);
/// The four words of a type code joined by blanks; empty for an invalid code.
std::string matrix_market_typecode_text(const matrix_market_typecode &code);

/// Writes a compressed-column matrix as a general coordinate file (type
/// MCRG or MCCG), entries column by column. Raises "Could not write the
/// MatrixMarket file " + name when the file cannot be created or written.
void write_matrix_market_csc(const std::string &filename, const csc_matrix<double> &a);
void write_matrix_market_csc(const std::string &filename, const csc_matrix<std::complex<double>> &a);
inline void write_matrix_market(const std::string &filename, const csc_matrix<double> &a) {
  write_matrix_market_csc(filename, a);
}
inline void write_matrix_market(const std::string &filename, const csc_matrix<std::complex<double>> &a) {
  write_matrix_market_csc(filename, a);
}

} // namespace lavo

#endif
