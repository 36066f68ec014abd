/*
 * Reads and writes sparse matrices as MatrixMarket coordinate text. Opening a reader parses the
 * banner, then the size line, and leaves the stream at the first entry; reading the matrix
 * consumes the entries from there, so each reading needs its own opening. The low-level readers
 * return mm_ codes, which the functions working on a reader or a matrix turn into exceptions.
 * Writing expands compressed columns into triplets and prints them. Indices count from 1 in the
 * file and from 0 in memory, and numbers are parsed and printed under a classic locale guard.
 */
#include "lavo/lavo_matrix_market.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "lavo/lavo_locale.h"

namespace lavo {

namespace {

/// Reads one line of at most max characters (the rest of a longer line is
/// skipped) into buf; false at the end of the file.
bool read_text_line(std::FILE *f, char *buf, int max) {
  // fgets stores max characters and a terminating null, so buf needs max + 1 bytes: the callers
  // pass 1025 for 1024.
  if (!std::fgets(buf, max + 1, f)) return false;
  size_t len = std::strlen(buf);
  if (len > 0 && buf[len - 1] == '\n') {
    buf[len - 1] = '\0';
  } else {
    // No newline was stored: the line is longer than max, or it is the last of the file. Dropping
    // the rest makes the next read start on a new line.
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
    }
  }
  return true;
}

/// The next blank-separated token of the stream (at most 63 characters).
bool read_token(std::FILE *f, char *buf) { return std::fscanf(f, "%63s", buf) == 1; }

// Accepts only a token that is a decimal integer to its end: "12" gives 12, while "12.0" and "12x"
// fail, as does a value outside int. v is written on success only.
bool to_int(const char *s, int &v) {
  char *end;
  // strtol sets errno on overflow but never clears it; an old ERANGE would reject a good number.
  errno = 0;
  long x = std::strtol(s, &end, 10);
  if (end == s || *end || errno == ERANGE || x > INT_MAX || x < INT_MIN) return false;
  v = int(x);
  return true;
}

bool to_double(const char *s, double &v) {
  char *end;
  v = std::strtod(s, &end);
  return end != s && !*end;
}

// The cast matters: tolower is undefined for the negative values that a signed char can hold.
void lower(char *s) {
  for (; *s; ++s) *s = char(std::tolower(static_cast<unsigned char>(*s)));
}

// The old content of a is gone before the first entry is read, so an exception on a later entry
// leaves a with the entries read so far.
template <typename T> void read_matrix(matrix_market_reader &r, col_matrix<wsvector<T>> &a) {
  constexpr bool cplx = is_complex_v<T>;
  LAVO_ASSERT_THROW(r.f, "no file opened!");
  if (!cplx) LAVO_ASSERT_THROW(!r.isComplex, "Bad MM matrix format (real matrix expected)");
  if (cplx) LAVO_ASSERT_THROW(r.isComplex, "Bad MM matrix format (complex matrix expected)");
  col_matrix<wsvector<T>> fresh(size_type(r.row), size_type(r.col));
  a.swap(fresh);
  // One entry at a time: nothing is sized from the announced count.
  for (int k = 0; k < r.nz; ++k) {
    int i, j;
    double v[2] = {0.0, 0.0};
    const int st = read_matrix_market_entry(r.f, 1, &i, &j, v, r.matcode);
    if (st == mm_unsupported_type) LAVO_THROW_ERROR("Bad MM matrix format (unsupported field)");
    if (st != mm_ok) LAVO_THROW_ERROR("could not read entry " << k + 1 << " of the MatrixMarket file");
    // Checked while the indices are still signed and count from 1: an index 0 less 1 would wrap to
    // a huge size_type.
    if (i < 1 || i > r.row || j < 1 || j > r.col) LAVO_THROW_ERROR("out of range");
    T val;
    if constexpr (cplx)
      val = T(v[0], v[1]);
    else
      val = v[0];
    const size_type ii = size_type(i - 1), jj = size_type(j - 1);
    a.col(jj).write_element(ii, val);
    // Such a file gives one triangle, so each entry off the diagonal is stored twice. In a
    // Hermitian file the entry (3, 1) of value 2+i sets a(2, 0) = 2+i and a(0, 2) = 2-i.
    if ((r.isSymmetric || r.isHermitian) && ii != jj) {
      // The mirror must fit as well: a symmetric file of a rectangular size can break it.
      LAVO_ASSERT_THROW(jj < size_type(r.row) && ii < size_type(r.col), "out of range");
      a.col(ii).write_element(jj, r.isHermitian ? conj_of(val) : val);
    }
  }
}

// The code is always general: a symmetric matrix is written with both its triangles.
template <typename T> void write_csc(const std::string &filename, const csc_matrix<T> &a) {
  constexpr bool cplx = is_complex_v<T>;
  matrix_market_typecode code;
  code[0] = 'M';
  code[1] = 'C';
  code[2] = cplx ? 'C' : 'R';
  code[3] = 'G';
  const size_type nz = a.nnz();
  std::vector<int> ii(nz), jj(nz);
  for (size_type q = 0; q < a.nc; ++q)
    for (size_type p = a.jc[q]; p < a.jc[q + 1]; ++p) {
      // Column q owns the positions from jc[q] up to jc[q + 1]: with jc = {0, 2, 3}, entries 0 and
      // 1 get column 1 and entry 2 gets column 2.
      ii[p] = int(a.ir[p] + 1);
      jj[p] = int(q + 1);
    }
  // The standard lets an array of std::complex<double> be read as doubles, real and imaginary
  // parts in turn, which is the layout the writer expects for a complex field.
  const int st = write_matrix_market(filename, int(a.nr), int(a.nc), int(nz), ii.data(), jj.data(),
                                     reinterpret_cast<const double *>(a.pr.data()), code);
  if (st != mm_ok) LAVO_THROW_ERROR("Could not write the MatrixMarket file " << filename);
}

} // namespace

int read_matrix_market_banner(std::FILE *f, matrix_market_typecode &code) {
  code.clear();
  char line[1025];
  if (!read_text_line(f, line, 1024)) return mm_premature_eof;
  char w[5][64];
  if (std::sscanf(line, "%63s %63s %63s %63s %63s", w[0], w[1], w[2], w[3], w[4]) != 5)
    return mm_premature_eof;
  // The words after the first match in any case; the leading tag is compared as it stands.
  for (int k = 1; k < 5; ++k) lower(w[k]);
  if (std::strncmp(w[0], "%%MatrixMarket", 14) != 0) return mm_no_header;
  if (std::strcmp(w[1], "matrix") != 0) return mm_unsupported_type;
  code[0] = 'M';
  if (std::strcmp(w[2], "coordinate") == 0)
    code[1] = 'C';
  else if (std::strcmp(w[2], "array") == 0)
    code[1] = 'A';
  else
    return mm_unsupported_type;
  if (std::strcmp(w[3], "real") == 0)
    code[2] = 'R';
  else if (std::strcmp(w[3], "complex") == 0)
    code[2] = 'C';
  else if (std::strcmp(w[3], "pattern") == 0)
    code[2] = 'P';
  else if (std::strcmp(w[3], "integer") == 0)
    code[2] = 'I';
  else
    return mm_unsupported_type;
  if (std::strcmp(w[4], "general") == 0)
    code[3] = 'G';
  else if (std::strcmp(w[4], "symmetric") == 0)
    code[3] = 'S';
  else if (std::strcmp(w[4], "hermitian") == 0)
    code[3] = 'H';
  else if (std::strcmp(w[4], "skew-symmetric") == 0)
    code[3] = 'K';
  else
    return mm_unsupported_type;
  // A code accepted here may still be refused later: open_matrix_market rejects array, pattern and
  // skew-symmetric files, and read_matrix_market_entry rejects integer ones.
  return mm_ok;
}

// The outputs stay 0 unless all three numbers are read and none is negative.
int read_matrix_market_size(std::FILE *f, int &rows, int &cols, int &nz) {
  rows = cols = nz = 0;
  char line[1025];
  do {
    if (!read_text_line(f, line, 1024)) return mm_premature_eof;
  } while (line[0] == '%');
  int v[3], got = 0;
  {
    char tok[64];
    int used = 0;
    const char *p = line;
    // %n gives the characters consumed, blanks included, by which p moves to the next token. A
    // blank line leaves got at 0.
    while (got < 3 && std::sscanf(p, "%63s%n", tok, &used) == 1 && to_int(tok, v[got])) {
      ++got;
      p += used;
    }
  }
  if (got < 3) {
    // The numbers are on a later line: read three from the text that follows.
    // A token that is not a number ends the search instead of being retried.
    char tok[64];
    // Tokens are read across line ends, so blank lines are passed over and the numbers may stand
    // on several lines.
    for (got = 0; got < 3; ++got)
      if (!read_token(f, tok) || !to_int(tok, v[got])) return mm_premature_eof;
  }
  if (v[0] < 0 || v[1] < 0 || v[2] < 0) return mm_premature_eof;
  rows = v[0];
  cols = v[1];
  nz = v[2];
  return mm_ok;
}

// values holds two doubles per entry for a complex field, one for a real field, and is untouched
// for a pattern. On failure the entries before the bad one are already filled in.
int read_matrix_market_entry(std::FILE *f, int count, int *i, int *j, double *values,
                             const matrix_market_typecode &code) {
  const char field = code[2];
  if (count > 0 && field != 'C' && field != 'R' && field != 'P') return mm_unsupported_type;
  char tok[64];
  for (int k = 0; k < count; ++k) {
    if (!read_token(f, tok) || !to_int(tok, i[k])) return mm_premature_eof;
    if (!read_token(f, tok) || !to_int(tok, j[k])) return mm_premature_eof;
    if (field == 'C') {
      if (!read_token(f, tok) || !to_double(tok, values[2 * k])) return mm_premature_eof;
      if (!read_token(f, tok) || !to_double(tok, values[2 * k + 1])) return mm_premature_eof;
    } else if (field == 'R') {
      if (!read_token(f, tok) || !to_double(tok, values[k])) return mm_premature_eof;
    }
  }
  return mm_ok;
}

// The inverse of the banner's parsing. An empty result marks a code with an unknown letter, which
// write_matrix_market uses as its check.
std::string matrix_market_typecode_text(const matrix_market_typecode &code) {
  if (code[0] != 'M') return std::string();
  const char *fmt, *field, *sym;
  switch (code[1]) {
  case 'C': fmt = "coordinate"; break;
  case 'A': fmt = "array"; break;
  default: return std::string();
  }
  switch (code[2]) {
  case 'R': field = "real"; break;
  case 'C': field = "complex"; break;
  case 'P': field = "pattern"; break;
  case 'I': field = "integer"; break;
  default: return std::string();
  }
  switch (code[3]) {
  case 'G': sym = "general"; break;
  case 'S': sym = "symmetric"; break;
  case 'H': sym = "hermitian"; break;
  case 'K': sym = "skew-symmetric"; break;
  default: return std::string();
  }
  return std::string("matrix ") + fmt + " " + field + " " + sym;
}

// Prints i and j as given, so the caller must already count them from 1. values is not read for a
// pattern.
int write_matrix_market(const std::string &filename, int m, int n, int nz, const int *i, const int *j,
                        const double *values, const matrix_market_typecode &code) {
  // fprintf writes the decimal separator of LC_NUMERIC: files must read the same anywhere.
  classic_locale_guard guard;
  const std::string text = matrix_market_typecode_text(code);
  const char field = code[2];
  // Refused before fopen, whose mode "w" would empty an existing file.
  if (text.empty() || (field != 'P' && field != 'R' && field != 'C')) return mm_unsupported_type;
  const bool to_stdout = filename == "stdout";
  std::FILE *f = to_stdout ? stdout : std::fopen(filename.c_str(), "w");
  if (!f) return mm_could_not_write_file;
  std::fprintf(f, "%%%%MatrixMarket %s\n", text.c_str());
  std::fprintf(f, "%d %d %d\n", m, n, nz);
  for (int k = 0; k < nz; ++k) {
    if (field == 'P')
      std::fprintf(f, "%d %d\n", i[k], j[k]);
    else if (field == 'R')
      std::fprintf(f, "%d %d %20.16g\n", i[k], j[k], values[k]);
    else
      std::fprintf(f, "%d %d %20.16g %20.16g\n", i[k], j[k], values[2 * k], values[2 * k + 1]);
  }
  // ferror must come before fclose, after which f is invalid. fclose writes out what is still
  // buffered, so its own result counts too: a full disk may show only there. The standard output
  // is flushed and left open.
  bool failed = std::ferror(f) != 0;
  if (to_stdout)
    std::fflush(f);
  else if (std::fclose(f) != 0)
    failed = true;
  return failed ? mm_could_not_write_file : mm_ok;
}

// Flags and sizes are reset before the file is opened, so a failed opening leaves none of the
// previous file's.
void open_matrix_market(matrix_market_reader &r, const std::string &filename) {
  classic_locale_guard guard;
  r.close();
  r.isComplex = r.isSymmetric = r.isHermitian = false;
  r.row = r.col = r.nz = 0;
  r.f = std::fopen(filename.c_str(), "r");
  if (!r.f) LAVO_THROW_ERROR("Sorry, cannot open file " << filename);
  if (read_matrix_market_banner(r.f, r.matcode) != mm_ok)
    LAVO_THROW_ERROR("Sorry, cannnot find the matrix market banner in " << filename);
  if (r.matcode[1] != 'C' || r.matcode[0] != 'M')
    LAVO_THROW_ERROR("file is not coordinate storage or is not a matrix");
  if (r.matcode[2] == 'P') LAVO_THROW_ERROR("the file does only contain the pattern of a sparse matrix");
  if (r.matcode[3] == 'K') LAVO_THROW_ERROR("not currently supporting skew symmetric");
  // Set for Hermitian files too: read_matrix mirrors on either flag and conjugates on isHermitian.
  r.isSymmetric = r.matcode[3] == 'S' || r.matcode[3] == 'H';
  r.isHermitian = r.matcode[3] == 'H';
  r.isComplex = r.matcode[2] == 'C';
  if (read_matrix_market_size(r.f, r.row, r.col, r.nz) != mm_ok)
    LAVO_THROW_ERROR("could not read the size line of " << filename);
}

// The guard is held over the whole file rather than per entry: strtod follows LC_NUMERIC.
void read_matrix_market_matrix(matrix_market_reader &r, col_matrix<wsvector<double>> &a) {
  classic_locale_guard guard;
  read_matrix(r, a);
}
void read_matrix_market_matrix(matrix_market_reader &r, col_matrix<wsvector<std::complex<double>>> &a) {
  classic_locale_guard guard;
  read_matrix(r, a);
}

void write_matrix_market_csc(const std::string &filename, const csc_matrix<double> &a) { write_csc(filename, a); }
void write_matrix_market_csc(const std::string &filename, const csc_matrix<std::complex<double>> &a) {
  write_csc(filename, a);
}

} // namespace lavo
