// Harwell-Boeing matrix files: a reader that fills a compressed-column
// matrix of doubles or complex doubles, and the writer writeHB_mat_double.
// Every failure raises lavo_error. The reader and the writer hold the classic
// numeric locale (lavo_locale.h) while they work. Bodies in lavo_harwell_boeing.cc.
#ifndef LAVO_HARWELL_BOEING_H
#define LAVO_HARWELL_BOEING_H

#include <cstdio>
#include <string>

#include "lavo/lavo_compressed.h"

namespace lavo {

/// An open Harwell-Boeing file and its header. Created closed; owns the file
/// and closes it when destroyed or reopened.
class harwell_boeing_reader {
public:
  harwell_boeing_reader() { clear(); }
  ~harwell_boeing_reader() { close(); }
  harwell_boeing_reader(const harwell_boeing_reader &) = delete;
  harwell_boeing_reader &operator=(const harwell_boeing_reader &) = delete;

  /// First letter of TYPE: 'R' real, 'C' complex, 'P' pattern.
  char type_letter() const { return Type[0]; }
  bool is_open() const { return f != nullptr; }
  void close();
  void clear();

  std::FILE *f = nullptr;
  int lcount = 0; ///< lines read so far
  char Title[73], Key[9], Type[4], Rhstype[4];
  int Nrow, Ncol, Nnzero, Nrhs;
  char Ptrfmt[17], Indfmt[17], Valfmt[21], Rhsfmt[21];
  int Ptrcrd, Indcrd, Valcrd, Rhscrd;
};

/// Closes any open file, clears the fields, opens the named file and reads
/// header lines 1 to 5. Raises "could not open " + name, the header messages
/// ("Invalid Type info, line 3 of Harwell-Boeing file.\n" ...), "blank line in
/// HB file at line N", and an error for negative or inconsistent counts.
void read_harwell_boeing_header(harwell_boeing_reader &r, const std::string &filename);

/// Reads the data blocks into the matrix (its content is replaced). Raises
/// "no file opened!", "Bad HB matrix format (...)" for pattern files or the
/// other value type, and errors for column starts that are not monotone from
/// 1 to NNZERO + 1, row indices outside 1 .. NROW, repeated entries, missing
/// values and truncated blocks. Row indices come out increasing in each column.
void read_harwell_boeing_matrix(harwell_boeing_reader &r, csc_matrix<double> &a);
void read_harwell_boeing_matrix(harwell_boeing_reader &r, csc_matrix<std::complex<double>> &a);

/// Writes a compressed-column matrix (1-based in the file) with the formats
/// (8I10) and (4E21.13); values holds 2 nz numbers (real, imaginary) when type
/// starts with C. Returns 1. Raises "Error: Cannot open file: " + name and
/// "Error closing file in writeHB_mat_double()." (also for a failed write).
int writeHB_mat_double(const std::string &filename, size_type m, size_type n, size_type nz,
                       const size_type *colptr, const size_type *rowind, const double *values,
                       const std::string &type);

/// The writer on a csc_matrix: type RUA or RRA (real), CUA or CRA (complex),
/// by whether the matrix is square.
void write_harwell_boeing(const std::string &filename, const csc_matrix<double> &a);
void write_harwell_boeing(const std::string &filename, const csc_matrix<std::complex<double>> &a);

/// (nIw) or (Iw) -> fields per line and width; raises "invalid HB I-format: " + text.
void parse_hb_int_format(const std::string &fmt, int &perline, int &width);
/// (nLw.d) or (Lw.d), L one of P E D F (a leading scale factor kP is
/// skipped) -> fields per line, width, digits, letter; raises
/// "invalid HB REAL format: " + text.
void parse_hb_real_format(const std::string &fmt, int &perline, int &width, int &prec, char &letter);
/// A value field of the given width: the exponent letter is inserted before
/// the last sign when the field has none (1.25-3 reads as 1.25E-3), except
/// under an F format. The number ends where parsing stops; raises
/// "invalid value in HB file: " + field when the field holds no number. Reads in
/// the current numeric locale: callers outside the reader hold a classic_locale_guard.
double hb_field_to_double(const char *field, int width, char letter);

} // namespace lavo

#endif
