// vmsh evaluation: variables, builtins, dense arithmetic and toolbox calls.
#include "vmsh.h"

#include "vudavo_api.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <ostream>
#include <utility>

namespace vmsh {

namespace {

using vdh::value;

/// A shell error at a line: reported as "vmsh: line N: text".
struct shell_error : std::runtime_error {
  shell_error(int l, const std::string &what) : std::runtime_error(what), line(l) {}
  int line;
};

/// A toolbox function reported an error; its text has already been written, after
/// "vmsh: line N: " (N the line of the call).
struct command_failed {};

[[noreturn]] void fail(const expr &e, const std::string &what) { throw shell_error(e.line, what); }

bool is_real(const value &v) { return v.type == VD_DOUBLE && !v.complex; }

size_t count(const value &v) { return static_cast<size_t>(v.rows) * static_cast<size_t>(v.cols); }

const value &need_real(const expr &e, const value &v, const std::string &what) {
  if (!is_real(v)) fail(e, what + " needs a real matrix of doubles, not " + vdh::kind_name(v));
  return v;
}

double need_scalar(const expr &e, const value &v, const std::string &what) {
  need_real(e, v, what);
  if (count(v) != 1) fail(e, what + " needs a scalar");
  return v.re[0];
}

// A positive whole number (a size or an index).
int need_index(const expr &e, double x, const std::string &what) {
  if (!(x >= 0 && x <= 2147483647.0) || x != std::floor(x)) {
    std::string shown = vdh::display(vdh::dbl(x));
    shown.pop_back();  // the display's line break
    fail(e, what + ": " + shown + " is not a whole number in 0..2147483647");
  }
  return static_cast<int>(x);
}

// Dense matrices the shell builds are bounded, so that a slip such as eye(1e6)
// or full() of a huge sparse matrix is an error rather than an exhausted machine.
constexpr double max_elements = 1e8;

void check_elements(const expr &e, double rows, double cols, const std::string &what) {
  if (rows * cols > max_elements)
    fail(e, what + ": a " + std::to_string(static_cast<long long>(rows)) + "x" +
                std::to_string(static_cast<long long>(cols)) + " matrix is too large");
}

value filled(int rows, int cols, double x) {
  return vdh::dbl(rows, cols, std::vector<double>(static_cast<size_t>(rows) * cols, x));
}

value matrix_of(int rows, int cols) { return filled(rows, cols, 0.0); }

value transpose(const value &a) {
  value t = matrix_of(a.cols, a.rows);
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j) t.re[static_cast<size_t>(i) * a.cols + j] = a.re[static_cast<size_t>(j) * a.rows + i];
  return t;
}

value arithmetic(const expr &e, char op, const value &a, const value &b) {
  std::string what = std::string("'") + op + "'";
  need_real(e, a, what);
  need_real(e, b, what);
  bool a_scalar = count(a) == 1, b_scalar = count(b) == 1;
  if (op == '*' && !a_scalar && !b_scalar) {
    check_elements(e, a.rows, b.cols, what);
    if (a.cols != b.rows)
      fail(e, "'*': inner sizes differ (" + std::to_string(a.rows) + "x" + std::to_string(a.cols) +
                  " times " + std::to_string(b.rows) + "x" + std::to_string(b.cols) + ")");
    value c = matrix_of(a.rows, b.cols);
    for (int j = 0; j < b.cols; ++j)
      for (int k = 0; k < a.cols; ++k) {
        double bkj = b.re[static_cast<size_t>(j) * b.rows + k];
        for (int i = 0; i < a.rows; ++i)
          c.re[static_cast<size_t>(j) * a.rows + i] += a.re[static_cast<size_t>(k) * a.rows + i] * bkj;
      }
    return c;
  }
  if (!a_scalar && !b_scalar && (a.rows != b.rows || a.cols != b.cols))
    fail(e, what + ": sizes differ (" + std::to_string(a.rows) + "x" + std::to_string(a.cols) + " and " +
                std::to_string(b.rows) + "x" + std::to_string(b.cols) + ")");
  value c = a_scalar ? b : a;
  for (size_t k = 0; k < c.re.size(); ++k) {
    double x = a.re[a_scalar ? 0 : k], y = b.re[b_scalar ? 0 : k];
    c.re[k] = op == '+' ? x + y : op == '-' ? x - y : x * y;
  }
  return c;
}

value range(const expr &e, const std::vector<double> &p) {
  double from = p[0], step = p.size() == 3 ? p[1] : 1.0, to = p.back();
  if (step == 0 || !std::isfinite(from) || !std::isfinite(step) || !std::isfinite(to))
    fail(e, "range: bounds and step must be finite, the step non-zero");
  // A small tolerance keeps 0:0.1:1 from losing its last point to rounding.
  double n = std::floor((to - from) / step + 1e-10) + 1;
  if (n <= 0) return vdh::empty();
  check_elements(e, 1, n, "range");
  value r = matrix_of(1, static_cast<int>(n));
  for (int k = 0; k < r.cols; ++k) r.re[k] = from + k * step;
  return r;
}

// Truncates toward zero and wraps into the precision's range, as integer
// conversions do; infinities saturate and NaN becomes 0.
int64_t to_integer(double x, int precision) {
  bool is_signed = precision < 10;
  int bits = 8 * (precision % 10);
  double span = std::ldexp(1.0, bits);
  double lo = is_signed ? -span / 2 : 0, hi = is_signed ? span / 2 - 1 : span - 1;
  if (std::isnan(x)) return 0;
  if (std::isinf(x)) return static_cast<int64_t>(x > 0 ? hi : lo);
  double t = std::fmod(std::trunc(x), span);
  if (t < lo) t += span;
  if (t > hi) t -= span;
  return static_cast<int64_t>(t);
}

value to_integers(const expr &e, const value &v, int precision, const std::string &name) {
  std::vector<int64_t> ints;
  if (v.type == VD_INTEGER) {
    for (int64_t x : v.ints) ints.push_back(to_integer(static_cast<double>(x), precision));
  } else if (v.type == VD_BOOLEAN) {
    ints.assign(v.bools.begin(), v.bools.end());
  } else {
    need_real(e, v, name);
    for (double x : v.re) ints.push_back(to_integer(x, precision));
  }
  return vdh::integer(precision, v.rows, v.cols, ints);
}

std::complex<double> entry(const value &v, size_t k) {
  return {v.re[k], v.complex ? v.im[k] : 0.0};
}

value make_sparse(const expr &e, const std::vector<value> &a) {
  if (a.size() == 1) {  // a dense matrix: its non-zero entries
    const value &d = a[0];
    if (d.type != VD_DOUBLE) fail(e, "sparse needs a matrix of doubles, not " + vdh::kind_name(d));
    std::vector<int> i, j;
    std::vector<std::complex<double>> v;
    for (int c = 0; c < d.cols; ++c)
      for (int r = 0; r < d.rows; ++r) {
        std::complex<double> x = entry(d, static_cast<size_t>(c) * d.rows + r);
        if (x == 0.0) continue;
        i.push_back(r + 1);
        j.push_back(c + 1);
        v.push_back(x);
      }
    if (d.complex) return vdh::sparse_complex(d.rows, d.cols, i, j, v);
    std::vector<double> re;
    for (auto &x : v) re.push_back(x.real());
    return vdh::sparse(d.rows, d.cols, i, j, re);
  }
  if (a.size() > 3) fail(e, "sparse takes (ij, v [, [m n]]) or (A)");
  const value &ij = need_real(e, a[0], "sparse");
  const value &vals = a[1];
  if (vals.type != VD_DOUBLE) fail(e, "sparse: values must be doubles, not " + vdh::kind_name(vals));
  size_t nnz = count(ij) ? static_cast<size_t>(ij.rows) : 0;
  if (count(ij) && ij.cols != 2) fail(e, "sparse: ij must have two columns (row, column)");
  if (count(vals) != nnz) fail(e, "sparse: " + std::to_string(count(vals)) + " values for " + std::to_string(nnz) + " positions");
  std::vector<int> i(nnz), j(nnz);
  int m = 0, n = 0;
  for (size_t k = 0; k < nnz; ++k) {
    i[k] = need_index(e, ij.re[k], "sparse row");
    j[k] = need_index(e, ij.re[nnz + k], "sparse column");
    if (i[k] < 1 || j[k] < 1) fail(e, "sparse: positions are 1-based");
    m = std::max(m, i[k]);
    n = std::max(n, j[k]);
  }
  if (a.size() == 3) {
    const value &mn = need_real(e, a[2], "sparse size");
    if (count(mn) != 2) fail(e, "sparse: the size is [m n]");
    m = need_index(e, mn.re[0], "sparse rows");
    n = need_index(e, mn.re[1], "sparse columns");
  }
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
  check_elements(e, s.rows, s.cols, "full");
  value d = matrix_of(s.rows, s.cols);
  d.re = vdh::full(s);
  if (s.complex) {
    d.complex = true;
    d.im.assign(d.re.size(), 0.0);
    for (size_t k = 0; k < s.col_pos.size(); ++k)
      d.im[static_cast<size_t>(s.col_pos[k] - 1) * s.rows + (s.entry_rows[k] - 1)] = s.im[k];
  }
  return d;
}

value make_hypermat(const expr &e, const value &dims, const value &entries) {
  need_real(e, dims, "hypermat dimensions");
  if (entries.type != VD_DOUBLE) fail(e, "hypermat entries must be doubles, not " + vdh::kind_name(entries));
  std::vector<int64_t> d;
  double product = 1;
  for (double x : dims.re) {
    d.push_back(need_index(e, x, "hypermat dimension"));
    product *= x;
  }
  if (product != static_cast<double>(count(entries)))
    fail(e, "hypermat: the dimensions hold " + std::to_string(static_cast<long long>(product)) +
                " entries, " + std::to_string(count(entries)) + " given");
  value col = entries;
  col.rows = static_cast<int>(count(entries));
  col.cols = 1;
  return vdh::mlist({vdh::strings(1, 3, {"hm", "dims", "entries"}),
                     vdh::integer(VD_INT32, 1, static_cast<int>(d.size()), d), col});
}

double norm(const expr &e, const value &v) {
  if (v.type != VD_DOUBLE && v.type != VD_SPARSE) fail(e, "norm needs a matrix of doubles, not " + vdh::kind_name(v));
  double s = 0;
  for (size_t k = 0; k < v.re.size(); ++k) s += std::norm(entry(v, k));
  return std::sqrt(s);
}

value size_of(const value &v) {
  if (v.type == VD_LIST || v.type == VD_TLIST || v.type == VD_MLIST) return vdh::dbl(static_cast<double>(v.items.size()));
  return vdh::dbl(1, 2, {static_cast<double>(v.rows), static_cast<double>(v.cols)});
}

// Concatenation of matrix literal blocks: all strings, all booleans, or numbers
// (booleans count as 0 and 1 among numbers).
enum class cat_kind { none, strings, booleans, numbers };

cat_kind kind_for_cat(const expr &e, const value &v) {
  switch (v.type) {
  case VD_STRINGS: return cat_kind::strings;
  case VD_BOOLEAN: return cat_kind::booleans;
  case VD_DOUBLE: return cat_kind::numbers;
  }
  fail(e, "a matrix cannot hold " + vdh::kind_name(v));
}

value concat(const expr &e, const std::vector<std::vector<value>> &blocks) {
  cat_kind kind = cat_kind::none;
  bool cplx = false;
  for (const auto &row : blocks)
    for (const value &b : row) {
      if (count(b) == 0) continue;
      cat_kind k = kind_for_cat(e, b);
      if (kind == cat_kind::none) kind = k;
      else if (kind != k) {
        if (k == cat_kind::strings || kind == cat_kind::strings) fail(e, "a matrix cannot mix strings and numbers");
        kind = cat_kind::numbers;
      }
      cplx = cplx || (b.type == VD_DOUBLE && b.complex);
    }
  if (kind == cat_kind::none) return vdh::empty();

  // Sizes: blocks of a row share their row count; rows share their column count.
  std::vector<std::vector<const value *>> rows;
  int total_rows = 0, total_cols = -1;
  for (const auto &row : blocks) {
    std::vector<const value *> kept;
    int r = -1, c = 0;
    for (const value &b : row) {
      if (count(b) == 0) continue;
      if (r >= 0 && b.rows != r) fail(e, "matrix: blocks of a row have different row counts");
      r = b.rows;
      c += b.cols;
      kept.push_back(&b);
    }
    if (kept.empty()) continue;
    if (total_cols >= 0 && c != total_cols) fail(e, "matrix: rows have different lengths");
    total_cols = c;
    total_rows += r;
    rows.push_back(kept);
  }
  value out;
  out.type = kind == cat_kind::strings ? VD_STRINGS : kind == cat_kind::booleans ? VD_BOOLEAN : VD_DOUBLE;
  out.rows = total_rows;
  out.cols = total_cols;
  out.complex = cplx;
  size_t n = count(out);
  if (out.type == VD_STRINGS) out.strs.resize(n);
  else if (out.type == VD_BOOLEAN) out.bools.resize(n);
  else {
    out.re.resize(n);
    if (cplx) out.im.resize(n);
  }
  int r0 = 0;
  for (const auto &row : rows) {
    int c0 = 0;
    for (const value *b : row) {
      for (int j = 0; j < b->cols; ++j)
        for (int i = 0; i < b->rows; ++i) {
          size_t src = static_cast<size_t>(j) * b->rows + i;
          size_t dst = static_cast<size_t>(c0 + j) * out.rows + r0 + i;
          if (out.type == VD_STRINGS) out.strs[dst] = b->strs[src];
          else if (out.type == VD_BOOLEAN) out.bools[dst] = b->bools[src];
          else if (b->type == VD_BOOLEAN) out.re[dst] = b->bools[src];
          else {
            out.re[dst] = b->re[src];
            if (cplx && b->complex) out.im[dst] = b->im[src];
          }
        }
      c0 += b->cols;
    }
    r0 += row.front()->rows;
  }
  return out;
}

bool is_builtin(const std::string &name) {
  static const char *names[] = {"int8", "int32", "uint32", "complex", "sparse", "full", "list",
                                "hypermat", "size", "disp", "eye", "norm"};
  return std::find_if(std::begin(names), std::end(names), [&](const char *n) { return name == n; }) !=
         std::end(names);
}

void check_arg_count(const expr &e, size_t n, size_t lo, size_t hi) {
  if (n < lo || n > hi)
    fail(e, e.text + " takes " + (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) +
                " argument" + (hi == 1 ? "" : "s") + ", " + std::to_string(n) + " given");
}

} // namespace

std::vector<value> interpreter::builtin(const expr &e, const std::vector<value> &a, int nout) {
  const std::string &f = e.text;
  if (nout > 1 && f != "size") fail(e, f + " gives one output");
  if (f == "int8" || f == "int32" || f == "uint32") {
    check_arg_count(e, a.size(), 1, 1);
    int precision = f == "int8" ? VD_INT8 : f == "int32" ? VD_INT32 : VD_UINT32;
    return {to_integers(e, a[0], precision, f)};
  }
  if (f == "complex") {
    check_arg_count(e, a.size(), 1, 2);
    value re = need_real(e, a[0], "complex");
    value im = a.size() == 2 ? need_real(e, a[1], "complex") : filled(re.rows, re.cols, 0);
    // A scalar part stretches to the size of the other.
    if (count(re) == 1 && count(im) != 1) re = filled(im.rows, im.cols, re.re[0]);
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
  if (f == "size") {
    check_arg_count(e, a.size(), 1, 1);
    value s = size_of(a[0]);
    if (nout <= 1) return {s};
    if (nout > 2 || count(s) != 2) fail(e, "size gives at most two outputs for a matrix");
    return {vdh::dbl(s.re[0]), vdh::dbl(s.re[1])};
  }
  if (f == "disp") {
    for (const value &v : a) out_ << vdh::display(v);
    return {};
  }
  if (f == "eye") {
    check_arg_count(e, a.size(), 1, 2);
    int m = need_index(e, need_scalar(e, a[0], "eye"), "eye");
    int n = a.size() == 2 ? need_index(e, need_scalar(e, a[1], "eye"), "eye") : m;
    check_elements(e, m, n, "eye");
    value I = matrix_of(m, n);
    for (int k = 0; k < std::min(m, n); ++k) I.re[static_cast<size_t>(k) * m + k] = 1;
    return {I};
  }
  // norm
  check_arg_count(e, a.size(), 1, 1);
  return {vdh::dbl(norm(e, a[0]))};
}

std::vector<value> interpreter::eval_call(const expr &e, int nout) {
  std::vector<value> args;
  for (const auto &a : e.args) args.push_back(eval(*a));
  if (is_builtin(e.text)) return builtin(e, args, nout);
  if (vdh::function_number(e.text) == 0) fail(e, "unknown function: " + e.text);
  vdh::call_result r = vdh::call(e.text, std::move(args), nout);
  out_ << r.printed << std::flush;
  if (!r.ok) {
    // The toolbox's message as it stands, after the line of the call, as the shell's own.
    err_ << "vmsh: line " << e.line << ": " << r.error;
    if (r.error.empty() || r.error.back() != '\n') err_ << '\n';
    err_ << std::flush;
    throw command_failed();
  }
  return std::move(r.outputs);
}

value interpreter::eval(const expr &e) {
  switch (e.kind) {
  case expr_kind::number: return vdh::dbl(e.number);
  case expr_kind::string: return vdh::str(e.text);
  case expr_kind::boolean: return vdh::boolean(1, 1, {e.flag ? 1 : 0});
  case expr_kind::variable: {
    auto it = vars_.find(e.text);
    if (it == vars_.end()) fail(e, "unknown variable: " + e.text);
    return it->second;
  }
  case expr_kind::call: {
    std::vector<value> outs = eval_call(e, 1);
    if (outs.empty()) fail(e, e.text + " gives no value");
    return outs[0];
  }
  case expr_kind::matrix: return matrix_literal(e);
  case expr_kind::range: {
    std::vector<double> p;
    for (const auto &a : e.args) p.push_back(need_scalar(e, eval(*a), "range"));
    return range(e, p);
  }
  case expr_kind::binary: return arithmetic(e, e.op, eval(*e.args[0]), eval(*e.args[1]));
  case expr_kind::negate: return arithmetic(e, '*', vdh::dbl(-1), eval(*e.args[0]));
  case expr_kind::transpose: {
    value v = eval(*e.args[0]);
    return transpose(need_real(e, v, "transpose"));
  }
  }
  fail(e, "cannot evaluate");
}

value interpreter::matrix_literal(const expr &e) {
  std::vector<std::vector<value>> blocks;
  for (const auto &row : e.rows) {
    blocks.emplace_back();
    for (const auto &el : row) blocks.back().push_back(eval(*el));
  }
  return concat(e, blocks);
}

void interpreter::execute(const statement &s) {
  const expr &e = *s.value;
  std::vector<value> results;
  if (e.kind == expr_kind::call) {
    results = eval_call(e, std::max<int>(1, static_cast<int>(s.targets.size())));
    if (results.size() < s.targets.size())
      fail(e, e.text + (results.empty() ? " gives no value" : " gives " + std::to_string(results.size()) +
                                                                    " output(s), " + std::to_string(s.targets.size()) + " requested"));
  } else {
    if (s.targets.size() > 1) fail(e, "several targets need a function call");
    results.push_back(eval(e));
  }
  std::vector<std::string> names = s.targets;
  if (names.empty() && !results.empty())
    names.push_back(e.kind == expr_kind::variable ? e.text : "ans");
  for (size_t k = 0; k < names.size(); ++k) {
    if (!s.quiet) out_ << vdh::display(results[k], names[k]);
    vars_[names[k]] = std::move(results[k]);  // a large result is not copied again
  }
  out_ << std::flush;
}

int interpreter::run(const std::vector<statement> &program) {
  int status = 0;
  for (const statement &s : program) {
    try {
      execute(s);
      continue;
    } catch (const shell_error &x) {
      out_ << std::flush;
      err_ << "vmsh: line " << x.line << ": " << x.what() << std::endl;
    } catch (const command_failed &) {
    } catch (const std::bad_alloc &) {
      out_ << std::flush;
      err_ << "vmsh: line " << s.line << ": out of memory" << std::endl;
    } catch (const std::exception &x) {
      out_ << std::flush;
      err_ << "vmsh: line " << s.line << ": " << x.what() << std::endl;
    }
    status = 1;
    if (!keep_going_) break;
  }
  return status;
}

} // namespace vmsh
