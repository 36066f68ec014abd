/*
 * Reads and writes sparse matrices as Matrix Market text. A read goes in a fixed order:
 * open_matrix_market parses the banner and the size line into the reader, then read_matrix
 * consumes the entry lines from the same stream, gathers them as triplets and compresses them into
 * columns. The reader carries the stream position, the line counter used in messages and the
 * symmetry flags from one step to the next. Malformed text ends in a status code in the low-level
 * functions and in a raised error in the reader-based ones. Writing expands the columns back into
 * 1-based index and value arrays.
 */
#include "lavo/lavo_matrix_market.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/lavo_locale.h"
#include "lavo/lavo_file_save.h"
#include "lavo/lavo_text_line.h"

namespace lavo {

namespace {

/// Longest line accepted; a longer one is an error, never skipped.
constexpr std::size_t mm_line_max = 1024;

// The whole field must be a decimal integer: "12" passes, while "1.5", "12x" and the empty string
// fail. v is assigned only on success.
bool to_int(const char *s, int &v) {
  char *end;
  // strtol reports overflow only through errno and does not reset it, so an old ERANGE would
  // otherwise reject a good field.
  errno = 0;
  long x = std::strtol(s, &end, 10);
  // Where long is wider than int, strtol accepts values that int cannot hold, hence the explicit
  // limits beside ERANGE.
  if (end == s || *end || errno == ERANGE || x > INT_MAX || x < INT_MIN) return false;
  v = int(x);
  return true;
}

// Requires strtod to consume the whole field, so "1.5x" fails. The decimal separator follows
// LC_NUMERIC, and v is overwritten even on failure.
bool to_double(const char *s, double &v) {
  char *end;
  v = std::strtod(s, &end);
  return end != s && !*end;
}

// The cast matters because tolower is undefined for negative char values other than EOF.
void lower(char *s) {
  for (; *s; ++s) *s = char(std::tolower(static_cast<unsigned char>(*s)));
}

/// Splits a line in place into at most max blank-separated fields; returns how many
/// the line holds (which may be more than max).
int split_fields(char *line, char **fields, int max) {
  // The stored pointers point into line itself, so they last only as long as that buffer keeps its
  // text.
  int n = 0;
  char *p = line;
  for (;;) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) return n;
    // Surplus fields are counted but not stored: "3 4 5.0 6" with max 3 fills three pointers and
    // returns 4, which lets a caller detect the excess.
    if (n < max) fields[n] = p;
    ++n;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    // Ends the field and steps past its blank. At the end of the line p stays on the terminator,
    // and the next turn returns.
    if (*p) *p++ = '\0';
  }
}

/// Reads the next line, counting it; too long lines count as unreadable here.
bool next_line(std::FILE *f, long &line, char *buf) {
  const text_line st = read_bounded_line(f, buf, mm_line_max);
  if (st == text_line::end_of_file) return false;
  ++line;
  return st == text_line::ok;
}

// Keeps the reason for a failed entry apart from its wording: read_matrix turns each value into
// its own message, read_matrix_market_entry folds them into one status.
enum class entry_fault { none, end_of_file, too_long, field_count, not_a_number };

/// Fields of one entry by field letter: indices, then 2 numbers (C), 1 (R) or none (P).
int fields_of(char field) { return field == 'C' ? 4 : field == 'R' ? 3 : 2; }

/// Reads the next line that is not blank as one entry: exactly the fields of its
/// field letter (C, R or P), so a stray or missing field cannot shift later entries.
entry_fault read_entry_line(std::FILE *f, long &line, char field, int &i, int &j, double *v, int &found) {
  char buf[mm_line_max + 1];
  text_line st;
  do {
    st = read_bounded_line(f, buf, mm_line_max);
    if (st == text_line::end_of_file) return entry_fault::end_of_file;
    // Counted before the length test, so a message about a too long line names that line.
    ++line;
    if (st == text_line::too_long) return entry_fault::too_long;
  } while (is_blank_line(buf));
  char *w[4];
  const int want = fields_of(field);
  // found is set before any test on it, so the caller can report the actual number even when it
  // exceeds the four pointers kept.
  found = split_fields(buf, w, 4);
  // This test must come before the conversions: with fewer fields than wanted, the last pointers
  // of w would be uninitialised.
  if (found != want) return entry_fault::field_count;
  if (!to_int(w[0], i) || !to_int(w[1], j)) return entry_fault::not_a_number;
  for (int k = 2; k < want; ++k)
    if (!to_double(w[k], v[k - 2])) return entry_fault::not_a_number;
  return entry_fault::none;
}

// One entry to store, with 0-based row i and column j.
template <typename T> struct triplet {
  size_type i, j;
  T v;
};

/// Compressed columns from entries in the order they were written: a later entry at
/// the same place replaces an earlier one, and a zero left last removes the place.
/// Memory follows the entries, plus the one start per column of the result.
template <typename T>
void compress(size_type rows, size_type cols, const std::vector<triplet<T>> &t, csc_matrix<T> &a) {
  // Built aside and swapped in at the end, so a is untouched if an allocation fails on the way.
  csc_matrix<T> out(rows, cols);
  std::vector<size_type> &jc = out.jc;
  // Counting sort by column, which needs jc to start as cols + 1 zeros. Counts go one place up so
  // that the running sum yields starts: columns 0, 2, 2 of 3 give 0 1 0 2, then 0 1 1 3.
  for (const auto &e : t) ++jc[e.j + 1];
  for (size_type c = 0; c < cols; ++c) jc[c + 1] += jc[c];
  std::vector<triplet<T>> by_col(t.size());
  // Each placement advances the start of its column. In the example 0 1 1 3 becomes 1 1 3 3, and
  // the shift below restores 0 1 1 3.
  for (const auto &e : t) by_col[jc[e.j]++] = e; // stable: write order kept per column
  // jc[c] now ends column c: shift it back to its start.
  for (size_type c = cols; c > 0; --c) jc[c] = jc[c - 1];
  jc[0] = 0;
  out.pr.clear();
  out.ir.clear();
  // b keeps the uncompressed start of the column, because jc[c] has already been rewritten with
  // the compressed one.
  size_type b = 0;
  for (size_type c = 0; c < cols; ++c) {
    // Must be read before jc[c + 1] is overwritten at the bottom of the loop.
    const size_type e = jc[c + 1];
    auto first = by_col.begin() + b, last = by_col.begin() + e;
    // Stability is what makes "last of equal rows" mean "written last"; an unstable sort could
    // keep an older value.
    std::stable_sort(first, last, [](const triplet<T> &x, const triplet<T> &y) { return x.i < y.i; });
    for (auto p = first; p != last; ++p) {
      if (p + 1 != last && (p + 1)->i == p->i) continue; // a later write follows
      // Tested after the duplicate check on purpose: 5 then 0 at one place stores nothing, whereas
      // skipping zeros first would bring the 5 back.
      if (is_zero(p->v)) continue;
      out.ir.push_back(p->i);
      out.pr.push_back(p->v);
    }
    jc[c + 1] = size_type(out.ir.size());
    b = e;
  }
  // An empty result still gets one placeholder in ir and pr. No column refers to it, since every
  // start in jc is then 0.
  if (out.ir.empty()) {
    out.ir.assign(1, 0);
    out.pr.assign(1, T(0));
  }
  a.swap(out);
}

// Consumes the stream up to its end, so a reader serves one read per opening. a changes only in
// the final swap, after every entry and the trailing text have been accepted.
template <typename T> void read_matrix(matrix_market_reader &r, csc_matrix<T> &a) {
  constexpr bool cplx = is_complex_v<T>;
  LAVO_ASSERT_THROW(r.f, "no file opened!");
  if (!cplx) LAVO_ASSERT_THROW(!r.isComplex, "Bad MM matrix format (real matrix expected)");
  if (cplx) LAVO_ASSERT_THROW(r.isComplex, "Bad MM matrix format (complex matrix expected)");
  const char field = r.matcode[2];
  // Integer files pass open_matrix_market and are refused here, since fields_of has no case of its
  // own for them.
  if (field != 'C' && field != 'R') LAVO_THROW_ERROR("Bad MM matrix format (unsupported field)");
  // Nothing is sized from the announced count: memory follows what the file holds.
  std::vector<triplet<T>> t;
  for (int k = 0; k < r.nz; ++k) {
    int i = 0, j = 0, found = 0;
    double v[2] = {0.0, 0.0};
    switch (read_entry_line(r.f, r.line, field, i, j, v, found)) {
    case entry_fault::none: break;
    case entry_fault::end_of_file:
      LAVO_THROW_ERROR("could not read entry " << k + 1 << " of the MatrixMarket file: it ends at line " << r.line);
    case entry_fault::too_long:
      LAVO_THROW_ERROR("line " << r.line << " of the MatrixMarket file is longer than " << mm_line_max << " characters");
    case entry_fault::field_count:
      LAVO_THROW_ERROR("could not read entry " << k + 1 << " of the MatrixMarket file: line " << r.line << " holds "
                                               << found << " fields, " << fields_of(field) << " expected");
    case entry_fault::not_a_number:
      LAVO_THROW_ERROR("could not read entry " << k + 1 << " of the MatrixMarket file: line " << r.line
                                               << " holds a field that is not a number");
    }
    // File indices are 1-based. The test precedes the conversion to size_type, where a 0 would
    // wrap to a huge index if that type is unsigned.
    if (i < 1 || i > r.row || j < 1 || j > r.col) LAVO_THROW_ERROR("out of range");
    // For a real field v[1] keeps its initial 0, so a real hermitian matrix passes.
    if (r.isHermitian && i == j && v[1] != 0.0)
      LAVO_THROW_ERROR("line " << r.line << " of the MatrixMarket file: a diagonal entry of a hermitian matrix must be real");
    T val;
    if constexpr (cplx)
      val = T(v[0], v[1]);
    else
      val = v[0];
    const size_type ii = size_type(i - 1), jj = size_type(j - 1);
    t.push_back({ii, jj, val});
    // Only one triangle is expected in the file, so the other is generated: a hermitian entry (3,
    // 1) of 2+1i also adds (1, 3) of 2-1i. Diagonal entries are not mirrored. If the file gives
    // both triangles, compress keeps the later write.
    if ((r.isSymmetric || r.isHermitian) && ii != jj) t.push_back({jj, ii, r.isHermitian ? conj_of(val) : val});
  }
  // Whatever follows the announced entries must be blank.
  char buf[mm_line_max + 1];
  for (;;) {
    const text_line st = read_bounded_line(r.f, buf, mm_line_max);
    if (st == text_line::end_of_file) break;
    ++r.line;
    if (st == text_line::too_long)
      LAVO_THROW_ERROR("line " << r.line << " of the MatrixMarket file is longer than " << mm_line_max << " characters");
    if (!is_blank_line(buf))
      LAVO_THROW_ERROR("line " << r.line << " of the MatrixMarket file holds an entry beyond the " << r.nz
                               << " announced");
  }
  // The size line alone can announce a huge column count, so the check must run before compress
  // allocates one start per column.
  check_column_storage(std::size_t(r.col), sizeof(size_type), t.size(), sizeof(triplet<T>));
  compress(size_type(r.row), size_type(r.col), t, a);
}

template <typename T> void read_matrix(matrix_market_reader &r, col_matrix<wsvector<T>> &a) {
  csc_matrix<T> c;
  read_matrix(r, c);
  // Checked again because a wsvector per column takes a different amount of memory than one start
  // per column.
  check_column_storage(std::size_t(c.nc), sizeof(wsvector<T>), c.nnz(), sizeof(T) + sizeof(size_type));
  col_matrix<wsvector<T>> fresh(c.nr, c.nc);
  for (size_type q = 0; q < c.nc; ++q)
    for (size_type p = c.jc[q]; p < c.jc[q + 1]; ++p) fresh.col(q).write_element(c.ir[p], c.pr[p]);
  // Swapped only once filled, so a failed read leaves a as it was.
  a.swap(fresh);
}

template <typename T> void write_csc(const std::string &filename, const csc_matrix<T> &a) {
  constexpr bool cplx = is_complex_v<T>;
  matrix_market_typecode code;
  code[0] = 'M';
  code[1] = 'C';
  code[2] = cplx ? 'C' : 'R';
  // Declared general, so every stored entry is written, including both halves of a symmetric
  // matrix.
  code[3] = 'G';
  const size_type nz = a.nnz();
  std::vector<int> ii(nz), jj(nz);
  for (size_type q = 0; q < a.nc; ++q)
    for (size_type p = a.jc[q]; p < a.jc[q + 1]; ++p) {
      // Back to the 1-based indices of the format, the reverse of the subtraction in read_matrix.
      ii[p] = int(a.ir[p] + 1);
      jj[p] = int(q + 1);
    }
  // The cast relies on std::complex<double> being laid out as two consecutive doubles, real part
  // first, which is the order write_matrix_market indexes.
  const int st = write_matrix_market(filename, int(a.nr), int(a.nc), int(nz), ii.data(), jj.data(),
                                     reinterpret_cast<const double *>(a.pr.data()), code);
  if (st != mm_ok) LAVO_THROW_ERROR("Could not write the MatrixMarket file " << filename);
}

} // namespace

namespace {
// What the entries justify, and at least what any machine running this holds.
void check_storage_of(const char *what, std::size_t count, std::size_t need, std::size_t entries,
                      std::size_t bytes_per_entry) {
  const std::size_t floor = std::size_t(256) << 20;
  // The floor is 256 MiB. At 16 bytes per entry it governs up to 2097152 entries; beyond that the
  // allowance grows as eight times the size of the entries.
  const std::size_t allowed = std::max(floor, 8 * entries * bytes_per_entry);
  if (need > allowed)
    LAVO_THROW_ERROR("a matrix of " << count << " " << what << " and " << entries << " stored entries: its " << what
                                    << " alone need " << need << " bytes, more than the " << allowed << " allowed");
}
} // namespace

void check_column_storage(std::size_t cols, std::size_t bytes_per_column, std::size_t entries,
                          std::size_t bytes_per_entry) {
  // One column more than cols, because compressed storage keeps an extra start that closes the
  // last column.
  check_storage_of("columns", cols, (cols + 1) * bytes_per_column, entries, bytes_per_entry);
}

void check_row_storage(std::size_t rows, std::size_t bytes_per_row, std::size_t entries, std::size_t bytes_per_entry) {
  check_storage_of("rows", rows, rows * bytes_per_row, entries, bytes_per_entry);
}

// Fills code letter by letter as the words are recognised, so after a failure it may be partly set
// and only the status counts.
int read_matrix_market_banner(std::FILE *f, matrix_market_typecode &code) {
  code.clear();
  char line[mm_line_max + 1];
  long count = 0;
  if (!next_line(f, count, line)) return mm_premature_eof;
  char w[5][64];
  // Each width leaves room for the terminator in the 64-byte words. A banner with fewer than five
  // words is reported as a premature end.
  if (std::sscanf(line, "%63s %63s %63s %63s %63s", w[0], w[1], w[2], w[3], w[4]) != 5)
    return mm_premature_eof;
  // Starts at 1: the four descriptive words match in any case, while the leading tag must match
  // exactly.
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
  return mm_ok;
}

namespace {

// Skips comment lines, then reads rows, columns and entry count. The outputs stay 0 unless all
// three are valid, and count advances with each line read.
int read_size(std::FILE *f, long &count, int &rows, int &cols, int &nz) {
  rows = cols = nz = 0;
  char line[mm_line_max + 1];
  do {
    if (!next_line(f, count, line)) return mm_premature_eof;
  } while (line[0] == '%');
  int v[3], got = 0;
  char *w[3];
  // split_fields may return more than it stored, so the count is capped to the pointers that
  // exist. A blank line gives 0 and falls through to the search below.
  const int n = std::min(split_fields(line, w, 3), 3);
  while (got < n && to_int(w[got], v[got])) ++got;
  if (got < 3) {
    // The numbers are on later lines: three from the text that follows. A field that
    // is not a number ends the search instead of being retried.
    got = 0;
    while (got < 3) {
      if (!next_line(f, count, line)) return mm_premature_eof;
      // Takes no more than the numbers still missing, so v cannot overflow when a later line holds
      // extra fields.
      const int m = std::min(split_fields(line, w, 3), 3 - got);
      for (int k = 0; k < m; ++k)
        if (!to_int(w[k], v[got++])) return mm_premature_eof;
    }
  }
  if (v[0] < 0 || v[1] < 0 || v[2] < 0) return mm_premature_eof;
  rows = v[0];
  cols = v[1];
  nz = v[2];
  return mm_ok;
}

} // namespace

int read_matrix_market_size(std::FILE *f, int &rows, int &cols, int &nz) {
  long count = 0;
  return read_size(f, count, rows, cols, nz);
}

// Indices are handed back 1-based and without a range check. values needs two doubles per entry
// for a complex field, one for a real field, and is not touched for a pattern. Entries read before
// a failure remain in the arrays.
int read_matrix_market_entry(std::FILE *f, int count, int *i, int *j, double *values,
                             const matrix_market_typecode &code) {
  const char field = code[2];
  if (count > 0 && field != 'C' && field != 'R' && field != 'P') return mm_unsupported_type;
  long line = 0;
  for (int k = 0; k < count; ++k) {
    double v[2] = {0.0, 0.0};
    int found = 0;
    if (read_entry_line(f, line, field, i[k], j[k], v, found) != entry_fault::none) return mm_premature_eof;
    if (field == 'C') {
      values[2 * k] = v[0];
      values[2 * k + 1] = v[1];
    } else if (field == 'R') {
      values[k] = v[0];
    }
  }
  return mm_ok;
}

// An empty string marks a code with an unknown letter; write_matrix_market uses that as its
// validity test.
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

int write_matrix_market(const std::string &filename, int m, int n, int nz, const int *i, const int *j,
                        const double *values, const matrix_market_typecode &code) {
  // printf's formats write the decimal separator of LC_NUMERIC: files must read the same
  // anywhere.
  classic_locale_guard guard;
  const std::string text = matrix_market_typecode_text(code);
  const char field = code[2];
  // An integer code has a text but no entry format below, so it is refused before any output is
  // made.
  if (text.empty() || (field != 'P' && field != 'R' && field != 'C')) return mm_unsupported_type;
  auto write_to = [&](std::ostream &f) {
    // The format string doubles each percent sign, so the line starts with two of them, as the
    // banner reader requires.
    print_to(f, "%%%%MatrixMarket %s\n", text.c_str());
    print_to(f, "%d %d %d\n", m, n, nz);
    for (int k = 0; k < nz; ++k) {
      if (field == 'P')
        print_to(f, "%d %d\n", i[k], j[k]);
      else if (field == 'R')
        print_to(f, "%d %d %20.16g\n", i[k], j[k], values[k]);
      else
        print_to(f, "%d %d %20.16g %20.16g\n", i[k], j[k], values[2 * k], values[2 * k + 1]);
    }
  };
  if (filename == "stdout") {
    write_to(std::cout);
    // Flushing here brings buffered write errors out in time to be part of the status.
    return std::cout.flush() ? mm_ok : mm_could_not_write_file;
  }
  return save_whole_file(filename, write_to) ? mm_ok : mm_could_not_write_file;
}

void open_matrix_market(matrix_market_reader &r, const std::string &filename) {
  classic_locale_guard guard;
  // Whatever the reader held before is closed and reset first, so a failed opening cannot leave
  // the flags or sizes of an earlier file.
  r.close();
  r.isComplex = r.isSymmetric = r.isHermitian = false;
  r.row = r.col = r.nz = 0;
  r.line = 0;
  r.f = std::fopen(filename.c_str(), "r");
  if (!r.f) LAVO_THROW_ERROR("Sorry, cannot open file " << filename);
  if (read_matrix_market_banner(r.f, r.matcode) != mm_ok)
    LAVO_THROW_ERROR("Sorry, cannnot find the matrix market banner in " << filename);
  if (r.matcode[1] != 'C' || r.matcode[0] != 'M')
    LAVO_THROW_ERROR("file is not coordinate storage or is not a matrix");
  if (r.matcode[2] == 'P') LAVO_THROW_ERROR("the file does only contain the pattern of a sparse matrix");
  if (r.matcode[3] == 'K') LAVO_THROW_ERROR("not currently supporting skew symmetric");
  // Hermitian sets both flags: isSymmetric brings the square test here, and isHermitian then
  // selects the conjugate in read_matrix.
  r.isSymmetric = r.matcode[3] == 'S' || r.matcode[3] == 'H';
  r.isHermitian = r.matcode[3] == 'H';
  r.isComplex = r.matcode[2] == 'C';
  // The banner reader counts in a local variable, so its one line is entered here; read_size
  // continues from it and later messages give true line numbers.
  r.line = 1;
  if (read_size(r.f, r.line, r.row, r.col, r.nz) != mm_ok)
    LAVO_THROW_ERROR("could not read the size line of " << filename);
  // A mirrored entry must land inside the matrix.
  if (r.isSymmetric && r.row != r.col)
    LAVO_THROW_ERROR("line " << r.line << " of the MatrixMarket file: a " << (r.isHermitian ? "hermitian" : "symmetric")
                             << " matrix must be square, not " << r.row << " x " << r.col);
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
void read_matrix_market_matrix(matrix_market_reader &r, csc_matrix<double> &a) {
  classic_locale_guard guard;
  read_matrix(r, a);
}
void read_matrix_market_matrix(matrix_market_reader &r, csc_matrix<std::complex<double>> &a) {
  classic_locale_guard guard;
  read_matrix(r, a);
}

// The scalar type chooses the field letter, R here and C in the complex overload. Both raise an
// error if the file cannot be written.
void write_matrix_market_csc(const std::string &filename, const csc_matrix<double> &a) { write_csc(filename, a); }
void write_matrix_market_csc(const std::string &filename, const csc_matrix<std::complex<double>> &a) {
  write_csc(filename, a);
}

} // namespace lavo
