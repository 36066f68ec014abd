/*
 * Reads a Harwell-Boeing text file into a compressed-column matrix, and writes such a matrix back
 * out. Reading takes two calls in order on one harwell_boeing_reader: the header call opens the
 * file and fills in counts and Fortran formats, then the matrix call goes on from that file
 * position and uses them to cut the lines into fixed-width fields. The pointer, index and value
 * blocks follow one another in the file, so the order of the reads is part of the format. Indices
 * are 1-based in the file and 0-based in memory. The writer puts out the same layout through a
 * whole_file.
 */
#include "lavo/lavo_harwell_boeing.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/lavo_locale.h"
#include "lavo/lavo_file_save.h"
#include "lavo/lavo_text_line.h"

namespace lavo {

namespace {

// Line buffers are declared one character larger than this, for the terminator.
constexpr int hb_line_max = 511;
/// Arrays are grown as values are read, never sized from the header alone,
/// so a header announcing huge counts cannot exhaust memory before the data fail.
constexpr size_t reserve_cap = size_t(1) << 20;

/// Reads one line of at most 511 characters without its line end. A blank line or
/// the end of the file raises, and so does a longer line: it is not skipped, so that
/// no read runs unbounded (a device that never ends a line included).
void read_line(harwell_boeing_reader &r, char *buf) {
  // Counted before the read, so that an error names the line being read, the first being 1.
  ++r.lcount;
  const text_line st = read_bounded_line(r.f, buf, hb_line_max);
  if (st == text_line::too_long)
    LAVO_THROW_ERROR("line " << r.lcount << " of the HB file is longer than " << hb_line_max << " characters");
  if (st == text_line::end_of_file || is_blank_line(buf)) LAVO_THROW_ERROR("blank line in HB file at line " << r.lcount);
}

/// Up to max_count blank-separated integers of text; returns how many were read.
int scan_ints(const char *text, long *out, int max_count) {
  int n = 0;
  const char *p = text;
  while (n < max_count) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    char *end;
    errno = 0;
    long v = std::strtol(p, &end, 10);
    // long may be wider than int: the INT bounds let callers cast the results to int without loss.
    if (end == p || errno == ERANGE || v > INT_MAX || v < INT_MIN) break;
    // A number must end at a blank or at the end of the text: "12 7x" counts one integer, not two.
    if (*end && !std::isspace(static_cast<unsigned char>(*end))) break;
    out[n++] = v;
    p = end;
  }
  return n;
}

/// The characters [from, from + len) of a line, blanks trimmed at the end.
void copy_columns(const char *line, size_t from, size_t len, char *out) {
  // out needs room for len + 1 characters. A line that ends before column from gives an empty
  // string, which the header reader takes as an absent field.
  size_t l = std::strlen(line);
  size_t k = 0;
  for (size_t i = from; i < from + len && i < l; ++i) out[k++] = line[i];
  out[k] = '\0';
  while (k > 0 && std::isspace(static_cast<unsigned char>(out[k - 1]))) out[--k] = '\0';
}

void skip_blanks(const char *&p) {
  while (*p == ' ' || *p == '\t') ++p;
}
// Takes digits alone, with no sign or blank before them, and moves p past them. The limit is
// tested at each digit, so x stays below about a million and cannot overflow; on failure v keeps
// its old value.
bool read_uint(const char *&p, int &v) {
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  long x = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    x = x * 10 + (*p++ - '0');
    if (x > 100000) return false;
  }
  v = int(x);
  return true;
}

/// The field k of width w of a line (at most 99 characters), or none when it
/// lies beyond the line or holds only blanks.
bool field_of(const char *line, size_t len, int k, int w, char *out) {
  const size_t start = size_t(k) * size_t(w);
  if (start >= len) return false;
  // The shortest of the field's width, the room in the caller's 100-character buffer and what is
  // left of the line. With w = 10, field 2 starts at 20, and a line of 25 characters gives it 5.
  size_t n = std::min<size_t>({size_t(w), 99, len - start});
  std::memcpy(out, line + start, n);
  out[n] = '\0';
  return !is_blank_line(out);
}

// Cuts up to cards lines into fields and hands each to store with its 0-based position in the
// whole block. It stops once count values are in, so a count of 0 consumes no line, just as the
// writer puts out none for an empty block.
template <typename F>
void read_block(harwell_boeing_reader &r, int cards, int perline, int width, size_t count, F &&store,
                bool d_exponent) {
  char line[hb_line_max + 1], field[100];
  size_t got = 0;
  for (int c = 0; c < cards && got < count; ++c) {
    read_line(r, line);
    if (d_exponent)
      for (char *q = line; *q; ++q)
        if (*q == 'D' || *q == 'd') *q = 'E';
    const size_t len = std::strlen(line);
    for (int k = 0; k < perline && got < count; ++k) {
      // A line that ends early (or a blank field) stores nothing: if the
      // block then falls short, the count check below reports it.
      if (!field_of(line, len, k, width, field)) break;
      store(field, got++);
    }
  }
  if (got < count) LAVO_THROW_ERROR("missing value in HB file at line " << r.lcount);
}

// The whole field must be one integer, blanks around it aside: "1 2" raises instead of reading as
// 1.
long field_to_int(const harwell_boeing_reader &r, const char *field) {
  char *end;
  errno = 0;
  long v = std::strtol(field, &end, 10);
  while (*end == ' ' || *end == '\t') ++end;
  if (end == field || *end || errno == ERANGE || v > INT_MAX || v < INT_MIN)
    LAVO_THROW_ERROR("invalid integer in HB file at line " << r.lcount << ": " << field);
  return v;
}

/// Reads pointers, indices and (unless pattern) values, all checked.
void read_hb_data(harwell_boeing_reader &r, std::vector<size_type> &colptr, std::vector<size_type> &rowind,
                  std::vector<double> &values) {
  // The value defaults serve pattern files, whose value format is not parsed.
  int ptr_n, ptr_w, ind_n, ind_w, val_n = 1, val_w = 1, val_p = 0;
  char val_letter = 'E';
  parse_hb_int_format(r.Ptrfmt, ptr_n, ptr_w);
  parse_hb_int_format(r.Indfmt, ind_n, ind_w);
  const bool pattern = r.Type[0] == 'P';
  if (!pattern) parse_hb_real_format(r.Valfmt, val_n, val_w, val_p, val_letter);

  const size_t ncol = size_t(r.Ncol), nnz = size_t(r.Nnzero);
  colptr.clear();
  colptr.reserve(std::min(ncol + 1, reserve_cap));
  read_block(r, r.Ptrcrd, ptr_n, ptr_w, ncol + 1, [&](const char *f, size_t k) {
    long v = field_to_int(r, f);
    // Column starts run from 1 up to NNZERO + 1 without decreasing.
    LAVO_ASSERT_THROW(v >= 1 && size_t(v) <= nnz + 1, "out of range");
    // The first start must be 1, and back() is read from the second on, when there is one. With 5
    // entries, starts 1 3 3 6 are stored as 0 2 2 5, the second column being empty.
    LAVO_ASSERT_THROW(k == 0 ? v == 1 : size_type(v - 1) >= colptr.back(), "out of range");
    colptr.push_back(size_type(v - 1));
  }, false);
  // With a first start of 0 and no decrease, this makes the columns share out all the entries
  // exactly; sort_columns relies on it to stay within ir and pr.
  LAVO_ASSERT_THROW(colptr.back() == nnz, "out of range");

  rowind.clear();
  rowind.reserve(std::min(nnz, reserve_cap));
  read_block(r, r.Indcrd, ind_n, ind_w, nnz, [&](const char *f, size_t) {
    long v = field_to_int(r, f);
    LAVO_ASSERT_THROW(v >= 1 && v <= r.Nrow, "out of range");
    rowind.push_back(size_type(v - 1));
  }, false);

  values.clear();
  if (pattern) return;
  // A complex value takes two consecutive fields, real part first, which may fall on different
  // lines.
  const size_t nval = r.Type[0] == 'C' ? 2 * nnz : nnz;
  values.reserve(std::min(nval, reserve_cap));
  read_block(r, r.Valcrd, val_n, val_w, nval, [&](const char *f, size_t) {
    values.push_back(hb_field_to_double(f, val_w, val_letter));
  }, val_letter == 'D');
}

/// Puts the entries of each column in increasing row order; a repeated
/// (row, column) pair is an error.
template <typename T>
void sort_columns(const std::vector<size_type> &jc, std::vector<size_type> &ir, std::vector<T> &pr) {
  std::vector<std::pair<size_type, T>> tmp;
  for (size_t j = 0; j + 1 < jc.size(); ++j) {
    const size_type b = jc[j], e = jc[j + 1];
    bool sorted = true;
    // Equal neighbours count as unsorted too, so that a repeated row reaches the check after the
    // sort. Empty and one-entry columns skip the loop.
    for (size_type p = b + 1; p < e; ++p)
      if (ir[p] <= ir[p - 1]) sorted = false;
    if (sorted) continue;
    tmp.clear();
    for (size_type p = b; p < e; ++p) tmp.emplace_back(ir[p], pr[p]);
    std::stable_sort(tmp.begin(), tmp.end(),
                     [](const auto &x, const auto &y) { return x.first < y.first; });
    for (size_type p = b; p < e; ++p) {
      // After the sort equal rows are adjacent, so comparing neighbours finds any repeat. The
      // message counts from 1, as the file does.
      if (p > b && tmp[p - b].first == tmp[p - b - 1].first)
        LAVO_THROW_ERROR("repeated entry in HB file (row " << tmp[p - b].first + 1 << ", column " << j + 1 << ")");
      ir[p] = tmp[p - b].first;
      pr[p] = tmp[p - b].second;
    }
  }
}

template <typename T> void read_matrix(harwell_boeing_reader &r, csc_matrix<T> &a) {
  constexpr bool cplx = is_complex_v<T>;
  LAVO_ASSERT_THROW(r.f, "no file opened!");
  LAVO_ASSERT_THROW(r.Type[0] != 'P', "Bad HB matrix format (pattern matrices not supported)");
  if (!cplx) LAVO_ASSERT_THROW(r.Type[0] != 'C', "Bad HB matrix format (file contains a COMPLEX matrix)");
  if (cplx) LAVO_ASSERT_THROW(r.Type[0] != 'R', "Bad HB matrix format (file contains a REAL matrix)");
  // Everything is built in local arrays and swapped into a at the end: an error on the way leaves
  // a as it was.
  std::vector<size_type> jc, ir;
  std::vector<double> vals;
  read_hb_data(r, jc, ir, vals);
  std::vector<T> pr(std::max<size_t>(1, ir.size()), T(0));
  for (size_t k = 0; k < ir.size(); ++k) {
    if constexpr (cplx)
      pr[k] = T(vals[2 * k], vals[2 * k + 1]);
    else
      pr[k] = vals[k];
  }
  // A matrix without entries keeps one placeholder in ir and pr, while jc still says there are
  // none. This must follow the loop above, which would otherwise read a value that does not exist.
  if (ir.empty()) ir.assign(1, 0);
  sort_columns(jc, ir, pr);
  // Symmetric storage is not expanded: a receives just the entries the file lists.
  a.pr.swap(pr);
  a.ir.swap(ir);
  a.jc.swap(jc);
  a.nc = size_type(r.Ncol);
  a.nr = size_type(r.Nrow);
}

} // namespace

// Resetting f makes a second call harmless, as when the destructor runs after an explicit close().
void harwell_boeing_reader::close() {
  if (f) std::fclose(f);
  f = nullptr;
}

void harwell_boeing_reader::clear() {
  // The constructor calls clear() too: f must already be null there, which its member initialiser
  // ensures.
  close();
  lcount = 0;
  std::memset(Title, 0, sizeof Title);
  std::memset(Key, 0, sizeof Key);
  std::memset(Type, 0, sizeof Type);
  std::memset(Rhstype, 0, sizeof Rhstype);
  std::memset(Ptrfmt, 0, sizeof Ptrfmt);
  std::memset(Indfmt, 0, sizeof Indfmt);
  std::memset(Valfmt, 0, sizeof Valfmt);
  std::memset(Rhsfmt, 0, sizeof Rhsfmt);
  Nrow = Ncol = Nnzero = Nrhs = 0;
  Ptrcrd = Indcrd = Valcrd = Rhscrd = 0;
}

void read_harwell_boeing_header(harwell_boeing_reader &r, const std::string &filename) {
  classic_locale_guard guard;
  // Nothing of an earlier file survives, even if the opening fails. An error further down leaves
  // the new file open until the reader is closed, cleared or destroyed.
  r.clear();
  r.f = std::fopen(filename.c_str(), "r");
  if (!r.f) LAVO_THROW_ERROR("could not open " << filename);
  char line[hb_line_max + 1];

  read_line(r, line);
  copy_columns(line, 0, 72, r.Title);
  {
    // The key starts at column 73; a shorter line has none and leaves Key empty.
    const char *p = std::strlen(line) > 72 ? line + 72 : "";
    skip_blanks(p);
    size_t k = 0;
    while (*p && !std::isspace(static_cast<unsigned char>(*p)) && k < 8) r.Key[k++] = *p++;
    r.Key[k] = '\0';
  }

  read_line(r, line);
  // A missing fifth count stays 0, which below means that there is no right-hand side line. The
  // first count, the total, is not checked.
  long c[5] = {0, 0, 0, 0, 0};
  // Some writers leave out RHSCRD: four counts are enough.
  if (scan_ints(line, c, 5) < 4 || c[1] < 0 || c[2] < 0 || c[3] < 0 || c[4] < 0)
    LAVO_THROW_ERROR("Invalid line count info, line 2 of Harwell-Boeing file.\n");
  r.Ptrcrd = int(c[1]);
  r.Indcrd = int(c[2]);
  r.Valcrd = int(c[3]);
  r.Rhscrd = int(c[4]);

  read_line(r, line);
  if (std::strlen(line) < 3 || is_blank_line(std::string(line, 3).c_str()))
    LAVO_THROW_ERROR("Invalid Type info, line 3 of Harwell-Boeing file.\n");
  // Stored in upper case, so that later tests on Type need one case only.
  for (int k = 0; k < 3; ++k) r.Type[k] = char(std::toupper(static_cast<unsigned char>(line[k])));
  r.Type[3] = '\0';
  long s[4] = {0, 0, 0, 0};
  // Three counts are required and a fourth is not used. The bound on the columns keeps Ncol + 1,
  // the number of column starts, within int.
  if (scan_ints(line + 3, s, 4) < 3 || s[0] < 0 || s[1] < 0 || s[2] < 0 || s[1] >= INT_MAX)
    LAVO_THROW_ERROR("Invalid Type info, line 3 of Harwell-Boeing file.\n");
  r.Nrow = int(s[0]);
  r.Ncol = int(s[1]);
  r.Nnzero = int(s[2]);
  // Symmetric storage holds one triangle of a square matrix.
  const char sym = r.Type[1];
  if ((sym == 'S' || sym == 'H' || sym == 'Z') && r.Nrow != r.Ncol)
    LAVO_THROW_ERROR("line 3 of the HB file: a " << (sym == 'S' ? "symmetric" : sym == 'H' ? "hermitian" : "skew-symmetric")
                                                 << " matrix must be square, not " << r.Nrow << " x " << r.Ncol);

  read_line(r, line);
  // The four formats sit at fixed columns, 16, 16, 20 and 20 wide; each array has one more
  // character for the terminator.
  copy_columns(line, 0, 16, r.Ptrfmt);
  copy_columns(line, 16, 16, r.Indfmt);
  copy_columns(line, 32, 20, r.Valfmt);
  copy_columns(line, 52, 20, r.Rhsfmt);
  int present = (r.Ptrfmt[0] != 0) + (r.Indfmt[0] != 0) + (r.Valfmt[0] != 0) + (r.Rhsfmt[0] != 0);
  // The right-hand side format may be blank. If another one is, and the data need it, its parser
  // refuses the empty text later.
  if (present < 3) LAVO_THROW_ERROR("Invalid format info, line 4 of Harwell-Boeing file.\n");

  if (r.Rhscrd != 0) {
    read_line(r, line);
    if (std::strlen(line) < 3) LAVO_THROW_ERROR("Invalid RHS type information, line 5 of Harwell-Boeing file.\n");
    std::memcpy(r.Rhstype, line, 3);
    r.Rhstype[3] = '\0';
    long rh[2] = {0, 0};
    // Numbers that are missing leave Nrhs at 0.
    scan_ints(line + 3, rh, 2);
    r.Nrhs = int(rh[0]);
  }
}

void read_harwell_boeing_matrix(harwell_boeing_reader &r, csc_matrix<double> &a) {
  // strtod follows the numeric locale: under one with a decimal comma, 1.25 would stop at the
  // point and read as 1.
  classic_locale_guard guard;
  read_matrix(r, a);
}
void read_harwell_boeing_matrix(harwell_boeing_reader &r, csc_matrix<std::complex<double>> &a) {
  classic_locale_guard guard;
  read_matrix(r, a);
}

void parse_hb_int_format(const std::string &fmt, int &perline, int &width) {
  const char *p = fmt.c_str();
  skip_blanks(p);
  int n = 1, w = 0;
  // On an empty text p steps past the terminator, but ok is then false and p is not read again.
  bool ok = *p++ == '(';
  if (ok) {
    if (std::isdigit(static_cast<unsigned char>(*p))) ok = read_uint(p, n);
    ok = ok && (*p == 'I' || *p == 'i');
    if (ok) ++p;
    ok = ok && read_uint(p, w) && n >= 1 && w >= 1;
  }
  if (!ok) LAVO_THROW_ERROR("invalid HB I-format: " << fmt);
  // Set on success alone: (8I10) gives 8 and 10, (I10) gives 1 and 10.
  perline = n;
  width = w;
}

void parse_hb_real_format(const std::string &fmt, int &perline, int &width, int &prec, char &letter) {
  const char *p = fmt.c_str();
  skip_blanks(p);
  bool ok = *p++ == '(';
  int n = 1, w = 0, d = 0;
  char l = 0;
  while (ok) {
    // Reset on each turn, so that a scale factor is not taken for the repeat count. (1P,4E21.13)
    // reads 1P, skips the comma, then gives 4 fields of width 21 with 13 digits.
    n = 1;
    if (std::isdigit(static_cast<unsigned char>(*p))) ok = read_uint(p, n);
    l = char(std::toupper(static_cast<unsigned char>(*p)));
    ok = ok && (l == 'P' || l == 'E' || l == 'D' || l == 'F');
    if (!ok) break;
    ++p;
    // A scale factor kP before the real format does not change how values read.
    if (l == 'P' && (*p == ',' || std::isalpha(static_cast<unsigned char>(*p)) ||
                     (std::isdigit(static_cast<unsigned char>(*p)) && std::strpbrk(p, "EeDdFf")))) {
      if (*p == ',') ++p;
      continue;
    }
    ok = read_uint(p, w) && n >= 1 && w >= 1;
    if (ok && *p == '.') {
      ++p;
      if (std::isdigit(static_cast<unsigned char>(*p))) ok = read_uint(p, d);
    }
    break;
  }
  if (!ok) LAVO_THROW_ERROR("invalid HB REAL format: " << fmt);
  perline = n;
  width = w;
  prec = d;
  letter = l;
}

double hb_field_to_double(const char *field, int width, char letter) {
  char buf[128];
  size_t n = 0;
  // At most 99 characters are taken, which leaves room in buf for an inserted E and the
  // terminator.
  for (; n < 99 && int(n) < width && field[n]; ++n) buf[n] = field[n];
  buf[n] = '\0';
  for (size_t i = 0; i < n; ++i)
    if (buf[i] == 'D' || buf[i] == 'd') buf[i] = 'E';
  if (letter != 'F' && !std::strpbrk(buf, "Ee")) {
    // An exponent written without its letter: the last sign that follows a
    // digit or a point starts it. A leading sign of the mantissa does not.
    for (size_t i = n; i-- > 1;) {
      // i runs from n - 1 down to 1, so buf[i - 1] exists and a sign at position 0 is not
      // considered.
      if ((buf[i] == '+' || buf[i] == '-') &&
          (std::isdigit(static_cast<unsigned char>(buf[i - 1])) || buf[i - 1] == '.')) {
        // The count includes the terminator. For 1.25-3, n is 6 and i is 4: three characters move
        // right by one and E takes the gap, giving 1.25E-3.
        std::memmove(buf + i + 1, buf + i, n - i + 1);
        buf[i] = 'E';
        ++n;
        break;
      }
    }
  }
  char *end;
  errno = 0;
  double v = std::strtod(buf, &end);
  // Like the formatted read it stands for, the number ends where it stops
  // parsing (1.5-03 under an F format is 1.5); a field without one is an error.
  if (end == buf) LAVO_THROW_ERROR("invalid value in HB file: " << buf);
  return v;
}

int writeHB_mat_double(const std::string &filename, size_type m, size_type n, size_type nz,
                       const size_type *colptr, const size_type *rowind, const double *values,
                       const std::string &type) {
  // printf's formats write the decimal separator of LC_NUMERIC: files must read the same
  // anywhere.
  classic_locale_guard guard;
  // Until commit() the output is provisional: an exception on the way makes the destructor discard
  // it.
  whole_file file(filename);
  if (!file.is_open()) LAVO_THROW_ERROR("Error: Cannot open file: " << filename);
  std::ostream &out = file.stream();
  const size_t nvalues = (!type.empty() && type[0] == 'C') ? 2 * size_t(nz) : size_t(nz);
  // Lines per block, rounded up: 9 columns have 10 starts, (10 + 7) / 8 = 2 lines; 10 values take
  // (10 + 3) / 4 = 3. These must agree with the fields per line written below, since the reader
  // trusts them to bound each block.
  const size_t ptrcrd = (size_t(n) + 1 + 7) / 8, indcrd = (size_t(nz) + 7) / 8, valcrd = (nvalues + 3) / 4;
  // The 4 are the header lines; there is no fifth, the right-hand side count being written as 0.
  const size_t totcrd = ptrcrd + indcrd + valcrd + 4;
  print_to(out, "%-72s%-8s\n", "VELMOR++ CSC MATRIX", "CSCMAT");
  print_to(out, "%14zu%14zu%14zu%14zu%14d\n", totcrd, ptrcrd, indcrd, valcrd, 0);
  print_to(out, "%3s%11s%14u%14u%14u%14d\n", type.substr(0, 3).c_str(), "", unsigned(m), unsigned(n), unsigned(nz),
           0);
  print_to(out, "%-16s%-16s%-20s\n", "(8I10)", "(8I10)", "(4E21.13)");
  auto write_ints = [&](const size_type *v, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      print_to(out, "%10u", unsigned(v[i] + 1));
      // The line ends after each eighth number and after the last; a count that is a multiple of 8
      // still gets a single line end there.
      if ((i + 1) % 8 == 0 || i + 1 == count) out.put('\n');
    }
  };
  write_ints(colptr, size_t(n) + 1);
  write_ints(rowind, nz);
  for (size_t i = 0; i < nvalues; ++i) {
    // The width holds the longest case exactly: sign, digit, point, 13 decimals and an exponent
    // such as E+308 make 21. Fourteen significant digits are kept, fewer than the 17 that restore
    // any double exactly.
    print_to(out, "% 21.13E", values[i]);
    if ((i + 1) % 4 == 0 || i + 1 == nvalues) out.put('\n');
  }
  // Failed writes are not tested one by one: they show here, as commit() then returns false.
  if (!file.commit()) LAVO_THROW_ERROR("Error closing file in writeHB_mat_double().");
  return 1;
}

void write_harwell_boeing(const std::string &filename, const csc_matrix<double> &a) {
  writeHB_mat_double(filename, a.nr, a.nc, a.nnz(), a.jc.data(), a.ir.data(), a.pr.data(),
                     a.nr == a.nc ? "RUA" : "RRA");
}

void write_harwell_boeing(const std::string &filename, const csc_matrix<std::complex<double>> &a) {
  // The standard lets an array of std::complex<double> be read as doubles, real and imaginary
  // parts in turn, which is the order the file wants.
  writeHB_mat_double(filename, a.nr, a.nc, a.nnz(), a.jc.data(), a.ir.data(),
                     reinterpret_cast<const double *>(a.pr.data()), a.nr == a.nc ? "CUA" : "CRA");
}

} // namespace lavo
