// vmsh builtins.
#include "vmsh_builtins.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <ostream>

namespace vmsh {

namespace {

using vdh::value;

// Brings every entry to the target precision before vdh::integer sees it, since that builder
// throws on an entry out of range. The shape is kept, and name only serves the messages.
value to_integers(const expr &e, const value &v, int precision, const std::string &name) {
  std::vector<int64_t> ints;
  if (v.type == VD_INTEGER) {
    // The detour through double loses nothing: the precisions that vdh::integer accepts have at
    // most 32 bits, which a double holds exactly.
    for (int64_t x : v.ints) ints.push_back(to_integer(static_cast<double>(x), precision));
  } else if (v.type == VD_BOOLEAN) {
    // Booleans are 0 or 1 and fit every precision, so they need no conversion.
    ints.assign(v.bools.begin(), v.bools.end());
  } else {
    need_real(e, v, name);
    for (double x : v.re) ints.push_back(to_integer(x, precision));
  }
  return vdh::integer(precision, v.rows, v.cols, ints);
}

// Gives real entries an imaginary part of 0, so that callers need one path for both kinds and
// don't read im of a real matrix, which may be empty.
std::complex<double> entry(const value &v, size_t k) {
  return {v.re[k], v.complex ? v.im[k] : 0.0};
}

// Expects one to three arguments, which call_builtin has checked. Both forms are reduced to
// 1-based triplets, and vdh::sparse or vdh::sparse_complex sorts them and sums duplicates.
value make_sparse(const expr &e, const std::vector<value> &a) {
  if (a.size() == 1) {  // a dense matrix: its non-zero entries
    // Other types pass through unconverted so that the next line can name their kind in the
    // message.
    const value d = a[0].type == VD_INTEGER || a[0].type == VD_BOOLEAN ? to_real(e, a[0], "sparse") : a[0];
    if (d.type != VD_DOUBLE) fail(e, "sparse needs a matrix of numbers, not " + vdh::kind_name(d));
    std::vector<int> i, j;
    std::vector<std::complex<double>> v;
    for (int c = 0; c < d.cols; ++c)
      for (int r = 0; r < d.rows; ++r) {
        std::complex<double> x = entry(d, static_cast<size_t>(c) * d.rows + r);
        // A complex entry is dropped only if both parts are 0. NaN compares unequal to 0 and is
        // kept.
        if (x == 0.0) continue;
        i.push_back(r + 1);
        j.push_back(c + 1);
        v.push_back(x);
      }
    // The result is complex whenever the input is flagged so, even if all the imaginary parts are
    // 0.
    if (d.complex) return vdh::sparse_complex(d.rows, d.cols, i, j, v);
    std::vector<double> re;
    for (auto &x : v) re.push_back(x.real());
    return vdh::sparse(d.rows, d.cols, i, j, re);
  }
  if (a.size() > 3) fail(e, "sparse takes (ij, v [, [m n]]) or (A)");
  // Integers and booleans count by their values, as positions and as entries.
  const value ij = to_real(e, a[0], "sparse");
  const value vals = a[1].type == VD_INTEGER || a[1].type == VD_BOOLEAN ? to_real(e, a[1], "sparse") : a[1];
  if (vals.type != VD_DOUBLE) fail(e, "sparse: values must be numbers, not " + vdh::kind_name(vals));
  // One row of ij is one position. With an empty ij the count is 0 and its column test is skipped,
  // so empty positions and values with a size give a matrix without entries.
  size_t nnz = count(ij) ? static_cast<size_t>(ij.rows) : 0;
  if (count(ij) && ij.cols != 2) fail(e, "sparse: ij must have two columns (row, column)");
  if (count(vals) != nnz) fail(e, "sparse: " + std::to_string(count(vals)) + " values for " + std::to_string(nnz) + " positions");
  std::vector<int> i(nnz), j(nnz);
  int m = 0, n = 0;
  for (size_t k = 0; k < nnz; ++k) {
    i[k] = need_index(e, ij.re[k], "sparse row");
    // Storage is by columns, so the column numbers start nnz places in: ij = [1 2; 3 4] is held as
    // 1,3,2,4, and k = 0 reads row 1 and, at index 2, column 2.
    j[k] = need_index(e, ij.re[nnz + k], "sparse column");
    if (i[k] < 1 || j[k] < 1) fail(e, "sparse: positions are 1-based");
    // Without a size argument the matrix is just large enough: positions (1,2) and (3,4) give 3 by
    // 4.
    m = std::max(m, i[k]);
    n = std::max(n, j[k]);
  }
  // A given size replaces the one derived above. If a position lies outside it, the builder throws
  // and the catch below reports that.
  if (a.size() == 3) {
    const value &mn = need_real(e, a[2], "sparse size");
    if (count(mn) != 2) fail(e, "sparse: the size is [m n]");
    m = need_index(e, mn.re[0], "sparse rows");
    n = need_index(e, mn.re[1], "sparse columns");
  }
  // The builders throw std::invalid_argument, which knows nothing of the program text; passing its
  // message to fail ties it to the expression e.
  try {
    if (vals.complex) {
      std::vector<std::complex<double>> v;
      for (size_t k = 0; k < nnz; ++k) v.push_back(entry(vals, k));
      return vdh::sparse_complex(m, n, i, j, v);
    }
    return vdh::sparse(m, n, i, j, vals.re);
  } catch (const std::invalid_argument &x) {
    fail(e, x.what());
  }
}

value make_full(const expr &e, const value &s) {
  if (s.type == VD_DOUBLE) return s;
  if (s.type != VD_SPARSE) fail(e, "full needs a sparse matrix, not " + vdh::kind_name(s));
  // A sparse matrix with few entries can have huge dimensions, so the element count is checked
  // before the dense array is allocated.
  check_elements(e, s.rows, s.cols, "full");
  value d = matrix_of(s.rows, s.cols);
  d.re = vdh::full(s);
  if (s.complex) {
    d.complex = true;
    // vdh::full fills in the real part alone. The imaginary part gets the same length and, below,
    // the same index formula, so that both parts of an entry share one index.
    d.im.assign(d.re.size(), 0.0);
    for (size_t k = 0; k < s.col_pos.size(); ++k)
      d.im[static_cast<size_t>(s.col_pos[k] - 1) * s.rows + (s.entry_rows[k] - 1)] = s.im[k];
  }
  return d;
}

value make_hypermat(const expr &e, const value &dims, const value &entries) {
  need_real(e, dims, "hypermat dimensions");
  if (entries.type != VD_DOUBLE) fail(e, "hypermat entries must be doubles, not " + vdh::kind_name(entries));
  std::vector<size_t> d;
  // Multiplied as doubles because integers could wrap: four dimensions of 65536 make 2^64, which
  // is 0 in a 64-bit size_t and would match an empty matrix.
  double product = 1;
  for (double x : dims.re) {
    d.push_back(static_cast<size_t>(need_index(e, x, "hypermat dimension")));
    product *= x;
  }
  if (product != static_cast<double>(count(entries)))
    fail(e, "hypermat: the dimensions hold " + std::to_string(static_cast<long long>(product)) +
                " entries, " + std::to_string(count(entries)) + " given");
  // The shape of entries is free up to here, only their number counts; vdh::hypermat lays them out
  // as one row or column.
  return vdh::hypermat(d, entries);
}

// The norm of entries whose plain sum of squares overflowed or underflowed: NaN if one is
// NaN, else Inf if one is infinite, else the sum of the squares of the entries scaled to
// the largest, as the reference BLAS nrm2 scales (here by its power of two, exactly), so
// that only a result out of range overflows or underflows.
double scaled_norm(const value &v) {
  // For a real matrix the second part points at an empty vector, so the loops need no case for it.
  const std::vector<double> none, *parts[] = {&v.re, v.complex ? &v.im : &none};
  double largest = 0;
  for (const std::vector<double> *part : parts)
    for (double x : *part) {
      // NaN ends the scan at once, but an infinity is only judged after it, so [Inf NaN] gives
      // NaN.
      if (std::isnan(x)) return x;
      largest = std::max(largest, std::fabs(x));
    }
  // Zero has no usable exponent for ilogb, so all-zero or absent entries have to leave here.
  if (largest == 0 || std::isinf(largest)) return largest;
  // For 3*2^600 and 4*2^600 the largest is 2^602, so k = 602. The scaled entries are 0.75 and 1,
  // their squares sum to 1.5625, and the root 1.25 scaled back by 2^602 is 5*2^600.
  const int k = std::ilogb(largest);
  double s = 0;
  for (const std::vector<double> *part : parts)
    for (double x : *part) {
      const double y = std::scalbn(x, -k);
      s += y * y;
    }
  return std::scalbn(std::sqrt(s), k);
}

// The Frobenius norm, a vector's 2-norm; complex entries by their moduli.
double norm(const expr &e, const value &v) {
  if (v.type != VD_DOUBLE && v.type != VD_SPARSE) fail(e, "norm needs a matrix of doubles, not " + vdh::kind_name(v));
  // For a sparse matrix this sums the stored entries only; the absent ones are 0 and would add
  // nothing.
  double s = 0;
  if (v.complex)
    for (size_t k = 0; k < v.re.size(); ++k) s += v.re[k] * v.re[k] + v.im[k] * v.im[k];
  else
    for (double x : v.re) s += x * x;
  // In the normal range, an underflowed square weighs less than the sum's last digit
  // (NaN fails both tests).
  if (s >= std::numeric_limits<double>::min() && s <= std::numeric_limits<double>::max()) return std::sqrt(s);
  // Also reached when the sum is exactly 0, where the scan finds no larger entry and returns 0.
  return scaled_norm(v);
}

value size_of(const value &v) {
  std::vector<size_t> d;
  // Tested before the list types, since such an array is an mlist itself and would otherwise
  // answer with its 3 items.
  if (vdh::hypermat_dims(v, d)) return vdh::dbl(1, static_cast<int>(d.size()), std::vector<double>(d.begin(), d.end()));
  if (v.type == VD_LIST || v.type == VD_TLIST || v.type == VD_MLIST) return vdh::dbl(static_cast<double>(v.items.size()));
  return vdh::dbl(1, 2, {static_cast<double>(v.rows), static_cast<double>(v.cols)});
}

// The limits are inclusive. The message gives one number when they agree, else a span such as "1
// to 3".
void check_arg_count(const expr &e, size_t n, size_t lo, size_t hi) {
  if (n < lo || n > hi)
    fail(e, e.text + " takes " + (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) +
                " argument" + (hi == 1 ? "" : "s") + ", " + std::to_string(n) + " given");
}

// The size a constructor is asked for: () 1x1, (n) n x n, ([m n]) and (m, n) m x n.
// Checked as numbers before any allocation, so that zeros(1e12) is refused at once.
void matrix_size(const expr &e, const std::vector<value> &a, int &m, int &n) {
  check_arg_count(e, a.size(), 0, 2);
  std::vector<double> d;
  // One argument with two entries is the pair [m n]. Anything else must consist of scalars, so a
  // single vector of three entries goes to need_scalar.
  if (a.size() == 1 && is_numeric(a[0]) && count(a[0]) == 2) {
    value v = to_real(e, a[0], e.text);
    d = v.re;
  } else {
    for (const value &x : a) d.push_back(need_scalar(e, x, e.text));
    // Order matters: zeros(5) has {5} here and becomes {5,5}, while no argument leaves d empty for
    // the next line.
    if (d.size() == 1) d.push_back(d[0]);
    if (d.empty()) d = {1, 1};
  }
  // The test is negated so that NaN, for which x >= 0 is false, is refused as well.
  for (double x : d)
    if (!(x >= 0) || x != std::floor(x)) fail(e, e.text + ": a size is a whole number, not " + shown(x));
  // Has to stay ahead of the casts below, as converting a double too large for int is undefined.
  check_elements(e, d[0], d[1], e.text);
  m = static_cast<int>(d[0]);
  n = static_cast<int>(d[1]);
}

value map_real(const expr &e, const value &a, double (*f)(double)) {
  // x is a separate value that keeps the shape of a; the loop overwrites its entries in place, and
  // the argument is not changed.
  value x = to_real(e, a, e.text);
  for (double &v : x.re) v = f(v);
  return x;
}

value map_nonnegative(const expr &e, const value &a, double (*f)(double)) {
  value x = to_real(e, a, e.text);
  for (double &v : x.re) {
    // Only numbers below 0 are refused. log(0) goes through and gives -Inf, and a NaN passes the
    // comparison and stays NaN.
    if (v < 0) fail(e, e.text + " of the negative number " + shown(v) + " is complex, and the shell has no complex arithmetic");
    v = f(v);
  }
  return x;
}

// min and max: of all entries (with the 1-based position of the first as a second
// output), or entry by entry of several arguments (a scalar stretching). NaN entries
// are passed over unless all are NaN.
std::vector<value> extremum(const expr &e, const std::vector<value> &a, int nout, bool smallest) {
  // With a count of 0 against a minimum of 1 this call is bound to fail; it serves to word the
  // message.
  if (a.empty()) check_arg_count(e, 0, 1, 1);
  // The comparison is strict, so the first of equal entries is kept. A NaN never wins, but any
  // number replaces a NaN held so far.
  auto better = [&](double x, double best) {
    return !std::isnan(x) && (std::isnan(best) || (smallest ? x < best : x > best));
  };
  if (a.size() == 1) {
    if (nout > 2) fail(e, e.text + " gives at most two outputs");
    value x = to_real(e, a[0], e.text);
    // Without entries there is neither a value nor a position, so both outputs are empty matrices.
    if (x.re.empty()) return {vdh::empty(), vdh::empty()};
    // For min of [NaN 3 1 1], at moves from 0 to 1 to 2 and stays there, giving the value 1 at
    // position 3.
    size_t at = 0;
    for (size_t k = 1; k < x.re.size(); ++k)
      if (better(x.re[k], x.re[at])) at = k;
    return {vdh::dbl(x.re[at]), vdh::dbl(static_cast<double>(at + 1))};
  }
  if (nout > 1) fail(e, e.text + " of several arguments gives one output");
  value r = to_real(e, a[0], e.text);
  for (size_t k = 1; k < a.size(); ++k) {
    value y = to_real(e, a[k], e.text);
    // r holds the result so far and takes the shape of the first argument that isn't a scalar:
    // min(5, [1 9]) starts as [5 5] and ends as [1 5].
    if (count(r) == 1 && count(y) != 1) r = filled(y.rows, y.cols, r.re[0]);
    if (count(y) != 1 && (y.rows != r.rows || y.cols != r.cols))
      fail(e, e.text + ": sizes differ (" + std::to_string(r.rows) + "x" + std::to_string(r.cols) + " and " +
                  std::to_string(y.rows) + "x" + std::to_string(y.cols) + ")");
    for (size_t i = 0; i < r.re.size(); ++i) {
      // A scalar y is not expanded; its one entry is reused for every i.
      double v = y.re[count(y) == 1 ? 0 : i];
      if (better(v, r.re[i])) r.re[i] = v;
    }
  }
  return {r};
}

// sum and prod: of all entries, or along a dimension (1 or 'r': down the columns,
// 2 or 'c': along the rows).
value reduction(const expr &e, const std::vector<value> &a, bool is_sum) {
  check_arg_count(e, a.size(), 1, 2);
  value x = to_real(e, a[0], e.text);
  // The neutral element is the start value, so the sum of an empty matrix is 0 and its product is
  // 1.
  double unit = is_sum ? 0.0 : 1.0;
  auto fold = [&](double acc, double v) { return is_sum ? acc + v : acc * v; };
  // Stays 0 when no dimension is given, meaning all entries.
  int along = 0;
  if (a.size() == 2) {
    const value &d = a[1];
    if (d.type == VD_STRINGS && count(d) == 1 && (d.strs[0] == "r" || d.strs[0] == "c")) along = d.strs[0] == "r" ? 1 : 2;
    else {
      double k = need_scalar(e, d, e.text + "'s dimension");
      if (k != 1 && k != 2) fail(e, e.text + ": the dimension is 1, 2, 'r' or 'c', not " + shown(k));
      along = static_cast<int>(k);
    }
  }
  if (along == 0) {
    double acc = unit;
    for (double v : x.re) acc = fold(acc, v);
    return vdh::dbl(acc);
  }
  // One accumulator per column (1 by cols) or per row (rows by 1), each starting at the neutral
  // element.
  value r = filled(along == 1 ? 1 : x.rows, along == 1 ? x.cols : 1, unit);
  for (int j = 0; j < x.cols; ++j)
    for (int i = 0; i < x.rows; ++i) {
      // acc refers into the result, so the assignment below updates it. [1 2; 3 4], held as
      // 1,3,2,4, gives [4 6] along 1 and [3; 7] along 2.
      double &acc = r.re[along == 1 ? static_cast<size_t>(j) : static_cast<size_t>(i)];
      acc = fold(acc, x.re[static_cast<size_t>(j) * x.rows + i]);
    }
  return r;
}

// size(x): its dimensions (of a list, its number of items); size(x, k) one of them ('r'
// and 'c' the first two, '*' their product); [m, n, ...] = size(x) one per output, the
// last the product of the dimensions left.
std::vector<value> size_query(const expr &e, const std::vector<value> &a, int nout) {
  check_arg_count(e, a.size(), 1, 2);
  value s = size_of(a[0]);
  const size_t n = count(s);
  // Used only to word the message about too many outputs.
  const bool array = n > 2;
  double all = 1;
  for (double x : s.re) all *= x;
  if (a.size() == 2) {
    if (nout > 1) fail(e, "size of one dimension gives one output");
    // size_of gives a single number for a list, its item count, which is no extent.
    if (n < 2) fail(e, "size of a list has no dimensions");
    const value &d = a[1];
    if (d.type == VD_STRINGS && count(d) == 1 && (d.strs[0] == "r" || d.strs[0] == "c" || d.strs[0] == "*"))
      return {vdh::dbl(d.strs[0] == "r" ? s.re[0] : d.strs[0] == "c" ? s.re[1] : all)};
    double k = need_scalar(e, d, "size's dimension");
    // The upper bound keeps the later cast to size_t in range, and the negated form also catches
    // NaN.
    if (!(k >= 1 && k <= 2147483647.0) || k != std::floor(k))
      fail(e, "size: the dimension is a positive whole number, 'r', 'c' or '*', not " + shown(k));
    // Every value has extent 1 along the dimensions past its last.
    return {vdh::dbl(k <= static_cast<double>(n) ? s.re[static_cast<size_t>(k) - 1] : 1.0)};
  }
  if (nout <= 1) return {s};
  // Since size_of gives one number for a list, asking for two outputs of a list fails here too.
  if (static_cast<size_t>(nout) > n)
    fail(e, n < 2 ? std::string("size gives at most two outputs for a matrix")
                  : "size gives at most " + std::to_string(n) + " outputs for " + (array ? "a " + vdh::dims_text(std::vector<size_t>(s.re.begin(), s.re.end())) + " array" : std::string("a matrix")));
  std::vector<value> outs;
  for (size_t k = 0; k + 1 < static_cast<size_t>(nout); ++k) outs.push_back(vdh::dbl(s.re[k]));
  // For a 2x3x4 array, [m, n] = size(x) gives m = 2 from the loop above and n = 3*4 = 12 here.
  // With as many outputs as dimensions the product is just the last extent.
  double rest = 1;
  for (size_t k = static_cast<size_t>(nout) - 1; k < n; ++k) rest *= s.re[k];
  outs.push_back(vdh::dbl(rest));
  return outs;
}

value length_of(const expr &e, const value &v) {
  std::vector<size_t> d;
  // The third item of such an array holds the entries, so a 2x3x4 array has length 24 and not 3.
  // The test must precede the one for lists.
  if (vdh::hypermat_dims(v, d)) return vdh::dbl(static_cast<double>(count(v.items[2])));
  if (v.type == VD_LIST || v.type == VD_TLIST || v.type == VD_MLIST) return vdh::dbl(static_cast<double>(v.items.size()));
  if (v.type == VD_STRINGS) {  // the length of each string, as Vudavo counts them
    value n = matrix_of(v.rows, v.cols);
    for (size_t k = 0; k < n.re.size(); ++k) n.re[k] = static_cast<double>(v.strs[k].size());
    return n;
  }
  // An unfilled list item has no entries to count and is refused.
  if (v.type == 0) fail(e, "length of " + vdh::kind_name(v));
  return vdh::dbl(static_cast<double>(count(v)));
}

// find: the 1-based positions of the true (non-zero) entries, as a row; with two
// outputs their rows and columns.
std::vector<value> find_of(const expr &e, const value &a, int nout) {
  if (nout > 2) fail(e, "find gives at most two outputs");
  value x = to_real(e, a, "find");
  std::vector<double> at, rows, cols;
  for (size_t k = 0; k < x.re.size(); ++k)
    if (x.re[k] != 0) {
      // In a matrix with 2 rows, k = 3 is position 4, row 3%2+1 = 2 and column 3/2+1 = 2. The
      // division is never by 0, as a matrix without rows has no entry to visit.
      at.push_back(static_cast<double>(k + 1));
      rows.push_back(static_cast<double>(k % static_cast<size_t>(x.rows) + 1));
      cols.push_back(static_cast<double>(k / static_cast<size_t>(x.rows) + 1));
    }
  // No hits give the 0 by 0 empty matrix, not a 1 by 0 row.
  auto row = [](const std::vector<double> &v) { return v.empty() ? vdh::empty() : vdh::dbl(1, static_cast<int>(v.size()), v); };
  if (nout == 2) return {row(rows), row(cols)};
  return {row(at)};
}

value to_double(const expr &e, const value &v) {
  // Complex doubles also come back unchanged; sparse matrices and strings are refused below.
  if (v.type == VD_DOUBLE) return v;
  if (v.type != VD_INTEGER && v.type != VD_BOOLEAN)
    fail(e, "double needs numbers or booleans, not " + vdh::kind_name(v));
  return to_real(e, v, "double");
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. The std functions are overloaded,
// so these plain wrappers give the table one unambiguous address each.
double round_half_away(double x) { return std::round(x); }
double floor_of(double x) { return std::floor(x); }
double abs_of(double x) { return std::fabs(x); }
double sqrt_of(double x) { return std::sqrt(x); }
double exp_of(double x) { return std::exp(x); }
double log_of(double x) { return std::log(x); }
double sin_of(double x) { return std::sin(x); }
double cos_of(double x) { return std::cos(x); }

struct elementwise_fn {
  const char *name;
  double (*f)(double);
  // Selects map_nonnegative, which refuses negative entries, in place of map_real.
  bool nonnegative;  // a negative argument has a complex result
};

// Both is_builtin and call_builtin search this table, so a new row is enough to add a function of
// one real argument.
const elementwise_fn elementwise_fns[] = {
    {"abs", abs_of, false},   {"sqrt", sqrt_of, true}, {"exp", exp_of, false},
    {"log", log_of, true},    {"sin", sin_of, false},  {"cos", cos_of, false},
    {"floor", floor_of, false}, {"round", round_half_away, false},
};

// A name added here needs its own branch in call_builtin; without one it would fall through to the
// last lines there and be computed as a norm.
const char *const other_names[] = {"int8", "int32", "uint32", "complex", "sparse", "full", "list",
                                   "hypermat", "size", "disp", "eye", "norm", "min", "max", "sum",
                                   "prod", "zeros", "ones", "length", "find", "double"};

} // namespace

bool is_builtin(const std::string &name) {
  for (const auto &f : elementwise_fns)
    if (name == f.name) return true;
  return std::find_if(std::begin(other_names), std::end(other_names), [&](const char *n) { return name == n; }) !=
         std::end(other_names);
}

// Selects the function by e.text, the name in the call, and goes on to norm if nothing else
// matched. Callers should therefore pass only names that is_builtin accepts.
std::vector<value> call_builtin(const expr &e, const std::vector<value> &a, int nout, std::ostream &out) {
  const std::string &f = e.text;
  bool several = f == "size" || f == "min" || f == "max" || f == "find";
  if (nout > 1 && !several) fail(e, f + " gives one output");
  // An N-d array goes into the entry-by-entry functions, and into the reductions of all
  // entries, as its entries.
  std::vector<size_t> d;
  if (a.size() == 1 && vdh::hypermat_dims(a[0], d)) {
    // The function works on the entries as a plain matrix, and the saved dimensions d are put back
    // on the result.
    value entries = flat_entries(a[0]);
    for (const auto &fn : elementwise_fns)
      if (f == fn.name)
        return {vdh::hypermat(d, fn.nonnegative ? map_nonnegative(e, entries, fn.f) : map_real(e, entries, fn.f))};
    // Calls itself with the entries as the only argument. Functions not listed here, such as size
    // and length, go on with the array itself and look at its dimensions themselves.
    if (f == "sum" || f == "prod" || f == "min" || f == "max" || f == "norm")
      return call_builtin(e, {entries}, nout, out);
  }
  for (const auto &fn : elementwise_fns)
    if (f == fn.name) {
      check_arg_count(e, a.size(), 1, 1);
      return {fn.nonnegative ? map_nonnegative(e, a[0], fn.f) : map_real(e, a[0], fn.f)};
    }
  if (f == "int8" || f == "int32" || f == "uint32") {
    check_arg_count(e, a.size(), 1, 1);
    int precision = f == "int8" ? VD_INT8 : f == "int32" ? VD_INT32 : VD_UINT32;
    return {to_integers(e, a[0], precision, f)};
  }
  if (f == "complex") {
    check_arg_count(e, a.size(), 1, 2);
    value re = need_real(e, a[0], "complex");
    // With one argument the imaginary part is 0 throughout, yet the result is still flagged
    // complex.
    value im = a.size() == 2 ? need_real(e, a[1], "complex") : filled(re.rows, re.cols, 0);
    // A scalar part stretches to the size of the other.
    if (count(re) == 1 && count(im) != 1) re = filled(im.rows, im.cols, re.re[0]);
    // complex(1, [2 3]) has stretched the real part to [1 1] by now, so only one of the two can
    // still be a scalar beside a larger part.
    if (count(im) == 1 && count(re) != 1) im = filled(re.rows, re.cols, im.re[0]);
    if (re.rows != im.rows || re.cols != im.cols) fail(e, "complex: real and imaginary parts differ in size");
    re.complex = true;
    re.im = im.re;
    return {re};
  }
  if (f == "sparse") {
    check_arg_count(e, a.size(), 1, 3);
    return {make_sparse(e, a)};
  }
  if (f == "full") {
    check_arg_count(e, a.size(), 1, 1);
    return {make_full(e, a[0])};
  }
  if (f == "list") return {vdh::list(a)};
  if (f == "hypermat") {
    check_arg_count(e, a.size(), 2, 2);
    return {make_hypermat(e, a[0], a[1])};
  }
  if (f == "size") return size_query(e, a, nout);
  if (f == "disp") {
    // Shows the arguments in order and returns no value at all, unlike the other functions.
    for (const value &v : a) out << vdh::display(v);
    return {};
  }
  if (f == "eye" || f == "zeros" || f == "ones") {
    // eye needs a size, while zeros() and ones() may go without and give a single entry.
    if (f == "eye") check_arg_count(e, a.size(), 1, 2);
    int m = 0, n = 0;
    matrix_size(e, a, m, n);
    value r = filled(m, n, f == "ones" ? 1.0 : 0.0);
    // The diagonal ends at the shorter side: for 2 by 3 the ones go to indices 0 and 3.
    if (f == "eye")
      for (int k = 0; k < std::min(m, n); ++k) r.re[static_cast<size_t>(k) * m + k] = 1;
    return {r};
  }
  if (f == "min" || f == "max") return extremum(e, a, nout, f == "min");
  if (f == "sum" || f == "prod") return {reduction(e, a, f == "sum")};
  if (f == "length") {
    check_arg_count(e, a.size(), 1, 1);
    return {length_of(e, a[0])};
  }
  if (f == "find") {
    check_arg_count(e, a.size(), 1, 1);
    return find_of(e, a[0], nout);
  }
  if (f == "double") {
    check_arg_count(e, a.size(), 1, 1);
    return {to_double(e, a[0])};
  }
  // norm
  check_arg_count(e, a.size(), 1, 1);
  return {vdh::dbl(norm(e, a[0]))};
}

} // namespace vmsh
