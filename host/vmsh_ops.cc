// vmsh operators on values.
#include "vmsh_ops.h"

#include <algorithm>
#include <cmath>

namespace vmsh {

namespace {

using vdh::value;

std::string dims(const value &v) { return std::to_string(v.rows) + "x" + std::to_string(v.cols); }

// Matrix product by the column: column j of the result is the sum over k of column k of `a` times
// b(k, j). The sums add to what matrix_of returns, so they rely on its entries starting at zero.
// The inner loop walks down one column of `a` and one of `c`, which are contiguous in column
// order.
value product(const expr &e, const value &a, const value &b) {
  check_elements(e, a.rows, b.cols, "'*'");
  if (a.cols != b.rows) fail(e, "'*': inner sizes differ (" + dims(a) + " times " + dims(b) + ")");
  value c = matrix_of(a.rows, b.cols);
  for (int j = 0; j < b.cols; ++j)
    for (int k = 0; k < a.cols; ++k) {
      double bkj = b.re[static_cast<size_t>(j) * b.rows + k];
      for (int i = 0; i < a.rows; ++i)
        c.re[static_cast<size_t>(j) * a.rows + i] += a.re[static_cast<size_t>(k) * a.rows + i] * bkj;
    }
  return c;
}

// The result's shape of an element-wise operator: a scalar stretches to the other's.
void stretch(const expr &e, const std::string &what, const value &a, const value &b, int &rows, int &cols) {
  // An entry count of 1 makes a scalar, and a scalar takes the other side's shape even when that
  // is empty: 1 + (a 0x0 matrix) is 0x0. With two scalars `shape` is `b`, which is 1x1 as well.
  bool a_scalar = count(a) == 1, b_scalar = count(b) == 1;
  if (!a_scalar && !b_scalar && (a.rows != b.rows || a.cols != b.cols))
    fail(e, what + ": sizes differ (" + dims(a) + " and " + dims(b) + ")");
  const value &shape = a_scalar ? b : a;
  rows = shape.rows;
  cols = shape.cols;
}

// A negative base is accepted only with a whole exponent: -2 to the power 3 gives -8, while -8 to
// the power 0.5 stops with the error, where std::pow would return NaN.
double power(const expr &e, const std::string &what, double x, double y) {
  if (x < 0 && y != std::floor(y))
    fail(e, what + ": " + shown(x) + " to the power " + shown(y) + " is complex, and the shell has no complex arithmetic");
  return std::pow(x, y);
}

// Applies `f` to pairs of entries, holding a scalar side at its entry 0: 10 + [1 2 3] reads
// a.re[0] three times. It reads `re` on both sides, so callers convert operands with to_real
// first.
template <class F> value elementwise(const expr &e, const std::string &what, const value &a, const value &b, F f) {
  int rows = 0, cols = 0;
  stretch(e, what, a, b, rows, cols);
  value c = matrix_of(rows, cols);
  bool a_scalar = count(a) == 1, b_scalar = count(b) == 1;
  for (size_t k = 0; k < c.re.size(); ++k) c.re[k] = f(a.re[a_scalar ? 0 : k], b.re[b_scalar ? 0 : k]);
  return c;
}

// Turns the 0 and 1 results of elementwise into a boolean matrix of the same shape. A NaN differs
// from 0 and so becomes true.
value booleans_of(const value &d) {
  std::vector<int> bits(d.re.size());
  for (size_t k = 0; k < bits.size(); ++k) bits[k] = d.re[k] != 0;
  return vdh::boolean(d.rows, d.cols, bits);
}

bool comparison(const std::string &op) {
  return op == "==" || op == "~=" || op == "<" || op == "<=" || op == ">" || op == ">=";
}

// `equal` selects the operator: a bit is set when the outcome of the string comparison matches it,
// so for '~=' (equal false) the bits mark the entries that differ.
value compare_strings(const expr &e, const std::string &what, bool equal, const value &a, const value &b) {
  int rows = 0, cols = 0;
  stretch(e, what, a, b, rows, cols);
  bool a_scalar = count(a) == 1, b_scalar = count(b) == 1;
  std::vector<int> bits(static_cast<size_t>(rows) * cols);
  for (size_t k = 0; k < bits.size(); ++k)
    bits[k] = (a.strs[a_scalar ? 0 : k] == b.strs[b_scalar ? 0 : k]) == equal;
  return vdh::boolean(rows, cols, bits);
}

} // namespace

value binary_op(const expr &e, const std::string &op, const value &a, const value &b) {
  std::string what = "'" + op + "'";
  // An N-d array takes part entry by entry, with a scalar or an array of its dimensions.
  std::vector<size_t> da, db;
  const bool in_a = vdh::hypermat_dims(a, da), in_b = vdh::hypermat_dims(b, db);
  if (in_a || in_b) {
    // Arrays are worked on as flat matrices of their entries, so the rest of the function serves
    // them through the recursive call, and hypermat puts the dimensions back on the result.
    value x = in_a ? flat_entries(a) : a, y = in_b ? flat_entries(b) : b;
    const std::string size_a = in_a ? vdh::dims_text(da) : dims(a), size_b = in_b ? vdh::dims_text(db) : dims(b);
    if (op == "^") fail(e, "'^' needs scalars (" + size_a + " and " + size_b + " given; '.^' raises entry by entry)");
    if (op == "/" && in_b) fail(e, "'/': the divisor must be a scalar (" + size_b + " given; './' divides entry by entry)");
    if (op == "*" && in_a && in_b) fail(e, "'*' of two arrays (" + size_a + " and " + size_b + "; '.*' multiplies entry by entry)");
    // Two arrays must have identical dimensions; comparing the flat forms would not be enough, as
    // different dimensions can hold the same number of entries. With one array, the other operand
    // must have exactly one entry.
    if (in_a && in_b ? da != db : count(in_a ? y : x) != 1)
      fail(e, what + ": sizes differ (" + size_a + " and " + size_b + ")");
    // '*' has a scalar side by now, so it becomes '.*'; left as '*' it would still reach the
    // element-wise branch, except that an array of one entry is also covered this way.
    return vdh::hypermat(in_a ? da : db, binary_op(e, op == "*" ? ".*" : op, x, y));
  }
  // Strings have to be taken here, before to_real asks both operands for numbers.
  if ((op == "==" || op == "~=") && a.type == VD_STRINGS && b.type == VD_STRINGS)
    return compare_strings(e, what, op == "==", a, b);
  value x = to_real(e, a, what), y = to_real(e, b, what);
  if (op == "*") {
    // The matrix product is for two non-scalars; a scalar on either side scales the other,
    // whatever its shape, without the inner-size check.
    if (count(x) != 1 && count(y) != 1) return product(e, x, y);
    return elementwise(e, what, x, y, [](double p, double q) { return p * q; });
  }
  if (op == "+") return elementwise(e, what, x, y, [](double p, double q) { return p + q; });
  if (op == "-") return elementwise(e, what, x, y, [](double p, double q) { return p - q; });
  if (op == ".*") return elementwise(e, what, x, y, [](double p, double q) { return p * q; });
  if (op == "./" || op == "/") {
    if (op == "/" && count(y) != 1)
      fail(e, "'/': the divisor must be a scalar (" + dims(y) + " given; './' divides entry by entry)");
    return elementwise(e, what, x, y, [](double p, double q) { return p / q; });
  }
  if (op == ".^" || op == "^") {
    if (op == "^" && (count(x) != 1 || count(y) != 1))
      fail(e, "'^' needs scalars (" + dims(x) + " and " + dims(y) + " given; '.^' raises entry by entry)");
    return elementwise(e, what, x, y, [&](double p, double q) { return power(e, what, p, q); });
  }
  if (comparison(op)) {
    // The comparisons give 0 or 1 as doubles, and booleans_of then makes the mask. By IEEE rules a
    // NaN entry is false under all of these except '~=', where it is true.
    value c = elementwise(e, what, x, y, [&](double p, double q) {
      return static_cast<double>(op == "==" ? p == q : op == "~=" ? p != q : op == "<" ? p < q
                                 : op == "<=" ? p <= q : op == ">" ? p > q : p >= q);
    });
    return booleans_of(c);
  }
  // '&' and '|': a non-zero number is true.
  bool conj = op == "&";
  // Both operands are already values here, so nothing is short-circuited. An operator that no
  // branch above took is computed as '|', so a new one needs its branch before this point.
  return booleans_of(elementwise(e, what, x, y, [&](double p, double q) {
    return static_cast<double>(conj ? (p != 0 && q != 0) : (p != 0 || q != 0));
  }));
}

// An N-d array is negated through its flat entries and given its dimensions back; logical_not
// follows the same path.
value negate(const expr &e, const value &a) {
  std::vector<size_t> d;
  if (vdh::hypermat_dims(a, d)) return vdh::hypermat(d, negate(e, flat_entries(a)));
  value x = to_real(e, a, "'-'");
  for (double &v : x.re) v = -v;
  return x;
}

value logical_not(const expr &e, const value &a) {
  std::vector<size_t> d;
  if (vdh::hypermat_dims(a, d)) return vdh::hypermat(d, logical_not(e, flat_entries(a)));
  value x = to_real(e, a, "'~'");
  // Zero becomes 1 and everything else 0, NaN included, since NaN == 0 is false.
  for (double &v : x.re) v = v == 0;
  return booleans_of(x);
}

value transpose(const expr &e, const value &a) {
  if (!(is_real(a) || a.type == VD_INTEGER || a.type == VD_BOOLEAN || a.type == VD_STRINGS))
    need_real(e, a, "transpose");
  // `like` gives the result the type of `a`, so strings, booleans and integers are not turned into
  // doubles.
  value t = like(a, a.cols, a.rows);
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j)
      copy_entry(a, static_cast<size_t>(j) * a.rows + i, t, static_cast<size_t>(i) * a.cols + j);
  return t;
}

// The count stays a double so that the caller can check a huge one before narrowing it to int. A
// range that runs the wrong way counts 0: 5:1 gives floor(-4) + 1 = -3, which is raised to 0.
double range_count(const expr &e, double from, double step, double to) {
  if (step == 0 || !std::isfinite(from) || !std::isfinite(step) || !std::isfinite(to))
    fail(e, "range: bounds and step must be finite, the step non-zero");
  // A small tolerance keeps 0:0.1:1 from losing its last point to rounding.
  double n = std::floor((to - from) / step + 1e-10) + 1;
  return n > 0 ? n : 0;
}

// `p` holds from and to, or from, step and to, so the upper bound is the last entry in both forms.
value range(const expr &e, const std::vector<double> &p) {
  double from = p[0], step = p.size() == 3 ? p[1] : 1.0;
  double n = range_count(e, from, step, p.back());
  if (n == 0) return vdh::empty();
  check_elements(e, 1, n, "range");
  value r = matrix_of(1, static_cast<int>(n));
  // Each point is computed from the start rather than from its neighbour, so rounding errors do
  // not add up along the range.
  for (int k = 0; k < r.cols; ++k) r.re[k] = from + k * step;
  return r;
}

// True when no entry is zero: [1 2] is true, [1 0] false. An empty matrix is false, which needs
// its own line because the loop would otherwise fall through to true.
bool truth(const expr &e, const value &v, const std::string &what) {
  if (!is_numeric(v) || (v.type == VD_DOUBLE && v.complex))
    fail(e, what + " needs real numbers or booleans, not " + vdh::kind_name(v));
  if (count(v) == 0) return false;
  for (size_t k = 0; k < count(v); ++k) {
    bool nonzero = v.type == VD_DOUBLE ? v.re[k] != 0 : v.type == VD_INTEGER ? v.ints[k] != 0 : v.bools[k] != 0;
    if (!nonzero) return false;
  }
  return true;
}

// Concatenation of matrix literal blocks: all strings, all booleans, or numbers
// (booleans count as 0 and 1 among numbers). N-d arrays join along their first two
// dimensions, so that [G G] of two 2x3x2 arrays is 2x6x2.
namespace {

// `none` means that no block with entries has been met yet.
enum class cat_kind { none, strings, booleans, numbers };

// A block as its entries in column order and its dimensions (two for a matrix).
struct cat_block {
  // Points into the caller's value, which must outlive the block; nothing is copied.
  const value *entries;
  std::vector<size_t> dims;
};

// Every block's kind is asked before its size: a list or an mlist holds no entries, and
// an empty block is no reason to drop it without a word.
cat_block block_of(const expr &e, const value &v) {
  std::vector<size_t> d;
  if (vdh::hypermat_dims(v, d)) return {&v.items[2], d};
  if (v.type != VD_STRINGS && v.type != VD_BOOLEAN && v.type != VD_DOUBLE && v.type != VD_INTEGER)
    fail(e, "a matrix cannot hold " + vdh::kind_name(v));
  return {&v, {static_cast<size_t>(v.rows), static_cast<size_t>(v.cols)}};
}

// Doubles and integers share the last case; block_of has already refused the types that do not
// belong in a matrix.
cat_kind kind_for_cat(const value &v) {
  return v.type == VD_STRINGS ? cat_kind::strings : v.type == VD_BOOLEAN ? cat_kind::booleans : cat_kind::numbers;
}

// A zero in any dimension makes this 0, the test by which concat drops a block.
size_t entries_of(const cat_block &b) {
  size_t n = 1;
  for (size_t x : b.dims) n *= x;
  return n;
}

// Dimension k of a block, 1 past its last.
size_t dim(const cat_block &b, size_t k) { return k < b.dims.size() ? b.dims[k] : 1; }

std::string shape_of(const cat_block &b) {
  std::vector<size_t> d = b.dims;
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  return d.size() > 2 ? "a " + vdh::dims_text(d) + " array" : "a " + vdh::dims_text(d) + " matrix";
}

// Blocks that join agree on every dimension past the second.
void need_same_pages(const expr &e, const cat_block &a, const cat_block &b) {
  // A missing dimension counts as 1, so a 2x3 matrix joins a 2x3x1 array but not a 2x3x2 one.
  const size_t n = std::max(a.dims.size(), b.dims.size());
  for (size_t k = 2; k < n; ++k)
    if (dim(a, k) != dim(b, k))
      fail(e, "matrix: " + shape_of(a) + " and " + shape_of(b) + " do not join: their dimensions past the second differ");
}

} // namespace

value concat(const expr &e, const std::vector<std::vector<value>> &blocks) {
  cat_kind kind = cat_kind::none;
  bool cplx = false;
  std::vector<std::vector<cat_block>> rows;
  for (const auto &row : blocks) {
    std::vector<cat_block> kept;
    for (const value &v : row) {
      cat_block b = block_of(e, v);
      // Empty blocks are skipped before their kind counts, so an empty number matrix beside
      // strings is not a mix. Their shape is not compared either.
      if (entries_of(b) == 0) continue;
      cat_kind k = kind_for_cat(*b.entries);
      if (kind == cat_kind::none) kind = k;
      else if (kind != k) {
        if (k == cat_kind::strings || kind == cat_kind::strings) fail(e, "a matrix cannot mix strings and numbers");
        // Only booleans and numbers can meet here, and the result is then numbers for good: a
        // later boolean block differs from `kind` again and lands on the same value.
        kind = cat_kind::numbers;
      }
      cplx = cplx || (b.entries->type == VD_DOUBLE && b.entries->complex);
      kept.push_back(b);
    }
    if (!kept.empty()) rows.push_back(std::move(kept));
  }
  if (kind == cat_kind::none) return vdh::empty();

  // Sizes: blocks of a row share their row count; rows share their column count; all
  // share their dimensions past the second.
  const cat_block &first = rows.front().front();
  size_t total_rows = 0, total_cols = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    size_t c = 0;
    for (const cat_block &b : rows[r]) {
      need_same_pages(e, first, b);
      if (b.dims[0] != rows[r].front().dims[0]) fail(e, "matrix: blocks of a row have different row counts");
      c += b.dims[1];
    }
    if (r > 0 && c != total_cols) fail(e, "matrix: rows have different lengths");
    total_cols = c;
    total_rows += rows[r].front().dims[0];
  }
  std::vector<size_t> out_dims = first.dims;
  out_dims[0] = total_rows;
  out_dims[1] = total_cols;
  size_t pages = 1;
  for (size_t k = 2; k < out_dims.size(); ++k) pages *= out_dims[k];
  // Computed in doubles and placed before the casts to int below, which rely on the total having
  // been checked.
  check_elements(e, static_cast<double>(total_rows), static_cast<double>(total_cols) * static_cast<double>(pages), "matrix");

  value out;
  out.type = kind == cat_kind::strings ? VD_STRINGS : kind == cat_kind::booleans ? VD_BOOLEAN : VD_DOUBLE;
  out.rows = static_cast<int>(total_rows);
  // The pages lie side by side as extra columns: a 2x6x2 result is built as a 2x12 matrix.
  out.cols = static_cast<int>(total_cols * pages);
  out.complex = cplx;
  size_t n = count(out);
  if (out.type == VD_STRINGS) out.strs.resize(n);
  else if (out.type == VD_BOOLEAN) out.bools.resize(n);
  else {
    out.re.resize(n);
    // The new imaginary parts are zero, which is what real blocks joined with complex ones need,
    // as the copy below writes `im` only from complex blocks.
    if (cplx) out.im.resize(n);
  }
  // Entry (i, j, page) of a block goes to (r0 + i, c0 + j, page): the pages past the
  // second dimension are the same in every block.
  const size_t page_size = total_rows * total_cols;
  size_t r0 = 0;
  for (const auto &row : rows) {
    size_t c0 = 0;
    for (const cat_block &blk : row) {
      const value *b = blk.entries;
      const size_t br = blk.dims[0], bc = blk.dims[1];
      for (size_t p = 0; p < pages; ++p)
        for (size_t j = 0; j < bc; ++j)
          for (size_t i = 0; i < br; ++i) {
            // For [G G] with G of 2x3x2, the second block has c0 = 3 and page_size is 12: its
            // entry (1, 0) of page 1 is read at (1 * 3 + 0) * 2 + 1 = 7 and written at 12 + 3 * 2
            // + 0 + 1 = 19.
            size_t src = (p * bc + j) * br + i;
            size_t dst = p * page_size + (c0 + j) * total_rows + r0 + i;
            if (out.type == VD_STRINGS) out.strs[dst] = b->strs[src];
            else if (out.type == VD_BOOLEAN) out.bools[dst] = b->bools[src];
            else if (b->type == VD_BOOLEAN) out.re[dst] = b->bools[src];
            else if (b->type == VD_INTEGER) out.re[dst] = static_cast<double>(b->ints[src]);
            else {
              out.re[dst] = b->re[src];
              if (cplx && b->complex) out.im[dst] = b->im[src];
            }
          }
      c0 += bc;
    }
    r0 += row.front().dims[0];
  }
  while (out_dims.size() > 2 && out_dims.back() == 1) out_dims.pop_back();
  // Trailing dimensions of 1 are gone by now, so a result with a single page is returned as a
  // plain matrix.
  if (out_dims.size() > 2) return vdh::hypermat(out_dims, std::move(out));
  return out;
}

} // namespace vmsh
