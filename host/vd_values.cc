// Vudavo values on the host side: builders, checks, comparison and dense copies.
#include "vd_state.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <tuple>

namespace vdh {

namespace {

// Reports each fault of the builders and checks in this file as std::invalid_argument, the type
// that the shell's make_sparse catches and turns into its own message. Being noreturn, a call can
// end a branch with no return after it.
[[noreturn]] void bad(const std::string &what) { throw std::invalid_argument(what); }

void check_dims(int rows, int cols, size_t count, const char *what) {
  // The sign test has to come first: cast to size_t, -2 by -3 would multiply, modulo the word
  // size, to 6 and so pass with 6 entries.
  if (rows < 0 || cols < 0) bad(std::string(what) + ": negative size");
  if (static_cast<size_t>(rows) * static_cast<size_t>(cols) != count)
    bad(std::string(what) + ": " + std::to_string(count) + " entries for a " +
        std::to_string(rows) + " by " + std::to_string(cols) + " matrix");
}

// Fills in the header only. The caller adds the arrays, and until it does, a value of non-zero
// size fails check_value.
value make_matrix(int type, int rows, int cols) {
  value v;
  v.type = type;
  v.rows = rows;
  v.cols = cols;
  return v;
}

// Row-oriented layout from triplets: sorted by row then column, duplicates summed.
template <class T>
value sparse_from_triplets(int m, int n, const std::vector<int> &i, const std::vector<int> &j,
                           const std::vector<T> &v, bool cplx) {
  if (m < 0 || n < 0) bad("sparse: negative size");
  if (i.size() != j.size() || i.size() != v.size()) bad("sparse: triplet lengths differ");
  std::vector<size_t> order(i.size());
  std::iota(order.begin(), order.end(), 0);
  // Positions are 1-based, and an m or n of 0 admits no entry at all. The first entry out of
  // bounds, in the order given, is the one named.
  for (size_t k = 0; k < i.size(); ++k)
    if (i[k] < 1 || i[k] > m || j[k] < 1 || j[k] > n)
      bad("sparse: entry (" + std::to_string(i[k]) + "," + std::to_string(j[k]) +
          ") outside the " + std::to_string(m) + " by " + std::to_string(n) + " matrix");
  // Sorts indices, so the three input arrays stay untouched: rows {2,1,2} with columns {1,3,1}
  // give the order {1,0,2}. The sort is stable, so duplicates are added in the order given and the
  // rounding of their sum is reproducible.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::tie(i[a], j[a]) < std::tie(i[b], j[b]);
  });
  value s = make_matrix(VD_SPARSE, m, n);
  s.complex = cplx;
  for (size_t k = 0; k < order.size(); ++k) {
    size_t o = order[k];
    T x = v[o];
    // After the sort, duplicates are neighbours, so a look at the previous triplet is enough. The
    // first of a run appends an entry and the others add to its value: 5 and -5 at (2,1) leave one
    // stored entry of value 0, which is not dropped.
    if (!s.col_pos.empty() && k > 0 && i[order[k - 1]] == i[o] && j[order[k - 1]] == j[o]) {
      std::complex<double> sum = std::complex<double>(s.re.back(), cplx ? s.im.back() : 0.0) +
                                 std::complex<double>(x);
      s.re.back() = sum.real();
      if (cplx) s.im.back() = sum.imag();
      continue;
    }
    // T is double or std::complex, and this conversion takes both. For a real matrix s.im stays
    // empty, which is why the sum above reads it only when cplx is set.
    std::complex<double> c(x);
    s.entry_rows.push_back(i[o]);
    s.col_pos.push_back(j[o]);
    s.re.push_back(c.real());
    if (cplx) s.im.push_back(c.imag());
  }
  return s;
}

} // namespace

value dbl(double x) { return dbl(1, 1, {x}); }

value dbl(int rows, int cols, const std::vector<double> &colmajor) {
  check_dims(rows, cols, colmajor.size(), "dbl");
  value v = make_matrix(VD_DOUBLE, rows, cols);
  v.re = colmajor;
  return v;
}

value dbl_rows(const std::vector<std::vector<double>> &rows) {
  int m = static_cast<int>(rows.size());
  // The first row sets the width, and no rows at all give a 0 by 0 matrix.
  int n = m ? static_cast<int>(rows[0].size()) : 0;
  value v = make_matrix(VD_DOUBLE, m, n);
  v.re.resize(static_cast<size_t>(m) * n);
  for (int i = 0; i < m; ++i) {
    // Tested before the row is read, since a shorter row would be indexed past its end.
    if (static_cast<int>(rows[i].size()) != n) bad("dbl_rows: rows of different lengths");
    // Turns rows into column-major storage: {{1,2,3},{4,5,6}} has m = 2, so the 4 (i = 1, j = 0)
    // goes to index 1 and re becomes 1,4,2,5,3,6.
    for (int j = 0; j < n; ++j) v.re[static_cast<size_t>(j) * m + i] = rows[i][j];
  }
  return v;
}

value cplx(int rows, int cols, const std::vector<std::complex<double>> &colmajor) {
  check_dims(rows, cols, colmajor.size(), "cplx");
  value v = make_matrix(VD_DOUBLE, rows, cols);
  // The flag is set even when every imaginary part is 0. As operator== compares the flag, such a
  // value differs from the real matrix with the same entries.
  v.complex = true;
  for (const auto &c : colmajor) {
    v.re.push_back(c.real());
    v.im.push_back(c.imag());
  }
  return v;
}

value empty() { return make_matrix(VD_DOUBLE, 0, 0); }

value boolean(int rows, int cols, const std::vector<int> &colmajor) {
  check_dims(rows, cols, colmajor.size(), "boolean");
  value v = make_matrix(VD_BOOLEAN, rows, cols);
  // Any non-zero input becomes true, so that matrices built from 1 and from 5 compare equal.
  for (int b : colmajor) v.bools.push_back(b != 0);
  return v;
}

value integer(int precision, int rows, int cols, const std::vector<int64_t> &colmajor) {
  check_dims(rows, cols, colmajor.size(), "integer");
  value v = make_matrix(VD_INTEGER, rows, cols);
  v.precision = precision;
  v.ints = colmajor;
  // Refuses an unknown precision and entries outside its range: 200 as VD_INT8 throws and is not
  // wrapped.
  detail::check_value(v);
  return v;
}

value str(const std::string &s) { return strings(1, 1, {s}); }

value strings(int rows, int cols, const std::vector<std::string> &colmajor) {
  check_dims(rows, cols, colmajor.size(), "strings");
  value v = make_matrix(VD_STRINGS, rows, cols);
  v.strs = colmajor;
  return v;
}

value sparse(int m, int n, const std::vector<int> &i, const std::vector<int> &j,
             const std::vector<double> &v) {
  return sparse_from_triplets(m, n, i, j, v, false);
}

value sparse_complex(int m, int n, const std::vector<int> &i, const std::vector<int> &j,
                     const std::vector<std::complex<double>> &v) {
  return sparse_from_triplets(m, n, i, j, v, true);
}

value_list::value_list(const std::vector<value> &items) : p_(std::make_shared<std::vector<value>>(items)) {}
value_list::value_list(std::initializer_list<value> items) : p_(std::make_shared<std::vector<value>>(items)) {}

// The gate for writing: the non-const accessors below go through it. A null p_ stands for an empty
// list and gets an array, an array held by other lists is cloned so that they don't see the write,
// and a sole owner is written in place.
std::vector<value> &value_list::own() {
  if (!p_)
    p_ = std::make_shared<std::vector<value>>();
  else if (p_.use_count() > 1)
    p_ = std::make_shared<std::vector<value>>(*p_);  // one level: the items share what they hold
  return *p_;
}

// No check here: i must be below the size, and a list with no array has nothing to index.
const value &value_list::operator[](std::size_t i) const { return (*p_)[i]; }
// Even a mere read through this overload detaches a shared list, and it may move the items to a
// new array; pointers taken before then still point into the old one.
value &value_list::operator[](std::size_t i) { return own()[i]; }
const value &value_list::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("value_list::at: item " + std::to_string(i) + " of " + std::to_string(size()));
  return (*p_)[i];
}
value &value_list::at(std::size_t i) {
  // The index is tested before own(), so a failing call copies nothing.
  if (i >= size()) throw std::out_of_range("value_list::at: item " + std::to_string(i) + " of " + std::to_string(size()));
  return own()[i];
}
// Without an array, begin and end are both null, which makes an empty range.
const value *value_list::begin() const { return p_ ? p_->data() : nullptr; }
const value *value_list::end() const { return p_ ? p_->data() + p_->size() : nullptr; }
// Whichever of begin and end runs first makes this list the sole owner. The other then finds
// nothing to clone, so both pointers lie in the same array.
value *value_list::begin() { return p_ ? own().data() : nullptr; }
value *value_list::end() { return p_ ? own().data() + p_->size() : nullptr; }
void value_list::push_back(const value &x) {
  value copy = x;  // x may live in this very array
  own().push_back(std::move(copy));
}
void value_list::resize(std::size_t n) { own().resize(n); }
void value_list::reserve(std::size_t n) { own().reserve(n); }

bool operator==(const value_list &a, const value_list &b) {
  // Lists sharing one array are equal without a look at the items. This holds even if an item
  // contains NaN, though two separately built lists with that item compare unequal.
  if (a.p_ == b.p_) return true;
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

namespace {
value list_of(int type, const std::vector<value> &items) {
  // A list has no rows or columns; its length is that of items.
  value v = make_matrix(type, 0, 0);
  v.items = items;
  return v;
}
} // namespace

value list(const std::vector<value> &items) { return list_of(VD_LIST, items); }
value mlist(const std::vector<value> &items) { return list_of(VD_MLIST, items); }
value tlist(const std::vector<value> &items) { return list_of(VD_TLIST, items); }

// The coefficients of the single polynomial lie in re, so the length of re does not follow from
// the 1 by 1 size, and check_value makes no size test for this type.
value poly(const std::vector<double> &coeffs, const std::string &var) {
  value v = make_matrix(VD_POLY, 1, 1);
  v.re = coeffs;
  v.poly_var = var;
  return v;
}

value objid(const std::vector<double> &ids, const std::vector<double> &cids) {
  if (ids.size() != cids.size()) bad("objid: ids and class ids differ in length");
  int n = static_cast<int>(ids.size());
  return mlist({strings(1, 3, {"objid", "id", "cid"}), dbl(1, n, ids), dbl(1, n, cids)});
}

// Recognises the three-item mlist that hypermat builds: a string matrix starting with "hm", the
// dimensions, the entries. On false, dims is left as it was.
bool hypermat_dims(const value &v, std::vector<std::size_t> &dims) {
  if (v.type != VD_MLIST || v.items.size() != 3) return false;
  const value &type = v.items[0], &d = v.items[1], &entries = v.items[2];
  if (type.type != VD_STRINGS || type.strs.empty() || type.strs[0] != "hm") return false;
  if (entries.type != VD_DOUBLE && entries.type != VD_INTEGER && entries.type != VD_BOOLEAN &&
      entries.type != VD_STRINGS)
    return false;
  std::vector<std::size_t> found;
  double product = 1;
  // Dimensions of any other type, or complex ones, count as none and are refused by the next line.
  const size_t n = d.type == VD_INTEGER ? d.ints.size() : d.type == VD_DOUBLE && !d.complex ? d.re.size() : 0;
  if (n == 0) return false;
  for (size_t k = 0; k < n; ++k) {
    const double x = d.type == VD_INTEGER ? static_cast<double>(d.ints[k]) : d.re[k];
    // Written with a negation so that NaN fails too. The range test must precede the cast, because
    // converting a double beyond long long is undefined; the cast then exposes fractions such as
    // 2.5.
    if (!(x >= 0 && x <= 2147483647.0) || x != static_cast<double>(static_cast<long long>(x))) return false;
    found.push_back(static_cast<std::size_t>(x));
    product *= x;
  }
  // Dimensions 2, 3, 4 need 24 entries, in whatever rows and columns they are stored.
  if (product != static_cast<double>(entries.rows) * static_cast<double>(entries.cols)) return false;
  dims = std::move(found);
  return true;
}

std::string dims_text(const std::vector<std::size_t> &dims) {
  std::string t;
  for (size_t k = 0; k < dims.size(); ++k) t += (k ? "x" : "") + std::to_string(dims[k]);
  return t;
}

// Takes entries by value and changes only its shape, not the order: 24 real entries become 24 by
// 1, complex ones 1 by 24. It doesn't compare dims with the number of entries; the caller must, or
// hypermat_dims won't recognise the result.
value hypermat(const std::vector<std::size_t> &dims, value entries) {
  const int n = entries.rows * entries.cols;
  entries.rows = entries.complex ? 1 : n;
  entries.cols = entries.complex ? n : 1;
  std::vector<int64_t> d(dims.begin(), dims.end());
  return mlist({strings(1, 3, {"hm", "dims", "entries"}), integer(VD_INT32, 1, static_cast<int>(d.size()), d),
                std::move(entries)});
}

// Gives the real part only; for a complex sparse matrix the shell's make_full adds the imaginary
// part itself.
std::vector<double> full(const value &v) {
  if (v.type == VD_DOUBLE) return v.re;
  if (v.type != VD_SPARSE) bad("full: " + detail::kind_name(v) + " is neither dense nor sparse");
  // Positions without an entry stay 0. Entry (2,3) of a matrix with 4 rows lands at (3-1)*4 +
  // (2-1) = 9.
  std::vector<double> d(static_cast<size_t>(v.rows) * v.cols, 0.0);
  for (size_t k = 0; k < v.col_pos.size(); ++k)
    d[static_cast<size_t>(v.col_pos[k] - 1) * v.rows + (v.entry_rows[k] - 1)] = v.re[k];
  return d;
}

bool operator==(const value &a, const value &b) {
  // Nothing is converted: a double 1 and an int32 1 are different values. Entries compare with ==,
  // so a NaN makes a matrix unequal to its own copy.
  if (a.type != b.type) return false;
  switch (a.type) {
  case 0: return true;
  case VD_DOUBLE:
    return a.rows == b.rows && a.cols == b.cols && a.complex == b.complex && a.re == b.re &&
           (!a.complex || a.im == b.im);
  case VD_POLY: return a.rows == b.rows && a.cols == b.cols && a.re == b.re && a.poly_var == b.poly_var;
  case VD_BOOLEAN: return a.rows == b.rows && a.cols == b.cols && a.bools == b.bools;
  case VD_SPARSE:
    return a.rows == b.rows && a.cols == b.cols && a.complex == b.complex &&
           a.entry_rows == b.entry_rows && a.col_pos == b.col_pos && a.re == b.re &&
           (!a.complex || a.im == b.im);
  case VD_INTEGER:
    return a.rows == b.rows && a.cols == b.cols && a.precision == b.precision && a.ints == b.ints;
  case VD_STRINGS: return a.rows == b.rows && a.cols == b.cols && a.strs == b.strs;
  case VD_LIST:
  case VD_TLIST:
  case VD_MLIST: return a.items == b.items;
  }
  // Values of a type not listed above are unequal, even to themselves.
  return false;
}

std::string kind_name(const value &v) { return detail::kind_name(v); }

namespace detail {

std::string sparse_layout_fault(int rows, int cols, int nnz, const int *row_counts,
                                const int *col_pos) {
  if (nnz < 0) return "negative entry count " + std::to_string(nnz);
  if (rows > 0 && !row_counts) return "no row counts given";
  if (nnz > 0 && !col_pos) return "no column positions given";
  // Summed in a wider type, since the counts of a few rows can exceed an int.
  long long total = 0;
  for (int i = 0; i < rows; ++i) {
    if (row_counts[i] < 0) return "negative count in row " + std::to_string(i + 1);
    total += row_counts[i];
  }
  // This must hold before the walk below, which reads as many columns as the counts say and would
  // otherwise run past the nnz entries of col_pos.
  if (total != nnz)
    return "row counts sum to " + std::to_string(total) + ", not " + std::to_string(nnz);
  // k runs on across rows while e restarts: counts {2,0,1} with columns {1,4,2} put 1 and 4 in row
  // 1, nothing in row 2, and 2 in row 3.
  int k = 0;
  for (int i = 0; i < rows; ++i) {
    for (int e = 0; e < row_counts[i]; ++e, ++k) {
      int c = col_pos[k];
      if (c < 1 || c > cols)
        return "column " + std::to_string(c) + " in row " + std::to_string(i + 1) +
               " outside 1.." + std::to_string(cols);
      // Only neighbours within a row are compared, so a new row may start at a lower column. An
      // equal column is a fault too, which rules out duplicates.
      if (e > 0 && c <= col_pos[k - 1])
        return "columns not increasing in row " + std::to_string(i + 1);
    }
  }
  return "";
}

namespace {
// Sets lo and hi only when it returns true. They are 64-bit so that the uint32 limit fits beside
// the negative ones.
bool precision_range(int precision, int64_t &lo, int64_t &hi) {
  switch (precision) {
  case VD_INT8: lo = -128; hi = 127; return true;
  case VD_INT16: lo = -32768; hi = 32767; return true;
  case VD_INT32: lo = INT32_MIN; hi = INT32_MAX; return true;
  case VD_UINT8: lo = 0; hi = 255; return true;
  case VD_UINT16: lo = 0; hi = 65535; return true;
  case VD_UINT32: lo = 0; hi = UINT32_MAX; return true;
  }
  return false;
}
} // namespace

// Returns quietly for a well-formed value and throws at the first fault. put_var calls it before
// building nodes, so a bad value leaves the stack unchanged.
void check_value(const value &v) {
  switch (v.type) {
  case 0: return;
  case VD_DOUBLE:
    check_dims(v.rows, v.cols, v.re.size(), "double matrix");
    if (v.complex) check_dims(v.rows, v.cols, v.im.size(), "double matrix (imaginary part)");
    return;
  case VD_POLY: return;
  case VD_BOOLEAN: check_dims(v.rows, v.cols, v.bools.size(), "boolean matrix"); return;
  case VD_INTEGER: {
    check_dims(v.rows, v.cols, v.ints.size(), "integer matrix");
    int64_t lo, hi;
    if (!precision_range(v.precision, lo, hi))
      bad("integer matrix: unknown precision " + std::to_string(v.precision));
    for (int64_t x : v.ints)
      if (x < lo || x > hi) bad("integer matrix: " + std::to_string(x) + " out of range");
    return;
  }
  case VD_SPARSE: {
    if (v.rows < 0 || v.cols < 0) bad("sparse matrix: negative size");
    // Comes before the loop, which indexes both arrays by the same k.
    if (v.entry_rows.size() != v.col_pos.size()) bad("sparse matrix: one row per entry expected");
    for (size_t k = 0; k < v.col_pos.size(); ++k) {
      const int r = v.entry_rows[k], c = v.col_pos[k];
      if (r < 1 || r > v.rows || c < 1 || c > v.cols)
        bad("sparse matrix: entry (" + std::to_string(r) + "," + std::to_string(c) + ") outside the matrix");
      // Strict order by row, then column: (1,4) then (2,1) is accepted, a repeated (2,1) is not.
      // sparse_from_triplets delivers exactly this order.
      if (k > 0 && std::tie(r, c) <= std::tie(v.entry_rows[k - 1], v.col_pos[k - 1]))
        bad("sparse matrix: entries not in increasing (row, column) order at entry " + std::to_string(k + 1));
    }
    if (v.re.size() != v.col_pos.size() || (v.complex && v.im.size() != v.col_pos.size()))
      bad("sparse matrix: one value per entry expected");
    return;
  }
  case VD_STRINGS: check_dims(v.rows, v.cols, v.strs.size(), "string matrix"); return;
  case VD_LIST:
  case VD_TLIST:
  case VD_MLIST:
    // Descends into nested lists; an unfilled item has type 0 and passes.
    for (const value &item : v.items) check_value(item);
    return;
  }
  bad("unknown value type " + std::to_string(v.type));
}

std::string kind_name(const value &v) {
  switch (v.type) {
  case 0: return "an unfilled list item";
  case VD_DOUBLE: return v.complex ? "a complex matrix of doubles" : "a real matrix of doubles";
  case VD_POLY: return "a polynomial matrix";
  case VD_BOOLEAN: return "a boolean matrix";
  case VD_SPARSE: return v.complex ? "a complex sparse matrix" : "a real sparse matrix";
  case VD_INTEGER:
    switch (v.precision) {
    case VD_INT8: return "an int8 matrix";
    case VD_INT16: return "an int16 matrix";
    case VD_INT32: return "an int32 matrix";
    case VD_UINT8: return "a uint8 matrix";
    case VD_UINT16: return "a uint16 matrix";
    case VD_UINT32: return "a uint32 matrix";
    }
    // Reached only for a precision not listed, so that a message can still be worded for a
    // malformed value.
    return "an integer matrix";
  case VD_STRINGS: return "a string matrix";
  case VD_LIST: return "a list";
  case VD_TLIST: return "a tlist";
  case VD_MLIST: {
    std::vector<std::size_t> dims;
    // An mlist with valid "hm" contents is named by its extents, such as "a 2x3x4 array".
    return hypermat_dims(v, dims) ? "a " + dims_text(dims) + " array" : "an mlist";
  }
  }
  return "a value of type " + std::to_string(v.type);
}

} // namespace detail
} // namespace vdh
