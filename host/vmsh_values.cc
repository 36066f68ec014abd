// vmsh: checks and conversions of values shared by the shell's operations.
#include "vmsh_values.h"

#include <cmath>

namespace vmsh {

// Every check below that rejects its input ends in this throw, which carries the expression's
// line, so the code after a check can rely on it.
void fail(const expr &e, const std::string &what) { throw shell_error(e.line, what); }

bool is_real(const vdh::value &v) { return v.type == VD_DOUBLE && !v.complex; }

bool is_numeric(const vdh::value &v) {
  return v.type == VD_DOUBLE || v.type == VD_INTEGER || v.type == VD_BOOLEAN;
}

const vdh::value &need_real(const expr &e, const vdh::value &v, const std::string &what) {
  if (!is_real(v)) fail(e, what + " needs a real matrix of doubles, not " + vdh::kind_name(v));
  return v;
}

vdh::value to_real(const expr &e, const vdh::value &v, const std::string &what) {
  // Doubles come back as they are, while complex values and strings are refused here; only
  // integers and booleans go through the loop.
  if (v.type != VD_INTEGER && v.type != VD_BOOLEAN) return need_real(e, v, what);
  vdh::value d = matrix_of(v.rows, v.cols);
  for (std::size_t k = 0; k < d.re.size(); ++k)
    d.re[k] = v.type == VD_INTEGER ? static_cast<double>(v.ints[k]) : v.bools[k];
  return d;
}

double need_scalar(const expr &e, const vdh::value &v, const std::string &what) {
  if (count(v) != 1) {
    need_real(e, is_numeric(v) ? vdh::dbl(0) : v, what);
    fail(e, what + " needs a scalar");
  }
  if (v.type == VD_INTEGER) return static_cast<double>(v.ints[0]);
  if (v.type == VD_BOOLEAN) return v.bools[0];
  return need_real(e, v, what).re[0];
}

std::string shown(double x) {
  std::string s = vdh::display(vdh::dbl(x));
  s.pop_back();  // the display's line break
  return s;
}

int need_index(const expr &e, double x, const std::string &what) {
  // Written as a negated range so that NaN, for which each comparison is false, is refused too.
  // Zero passes.
  if (!(x >= 0 && x <= 2147483647.0) || x != std::floor(x))
    fail(e, what + ": " + shown(x) + " is not a whole number in 0..2147483647");
  return static_cast<int>(x);
}

void check_elements(const expr &e, double rows, double cols, const std::string &what) {
  // The sizes are doubles, so 100000 by 100000 gives 1e10 here instead of overflowing an int.
  if (rows * cols > max_elements)
    fail(e, what + ": a " + shown(rows) + "x" + shown(cols) + " matrix is too large");
}

vdh::value filled(int rows, int cols, double x) {
  return vdh::dbl(rows, cols, std::vector<double>(static_cast<std::size_t>(rows) * cols, x));
}

vdh::value like(const vdh::value &kind, int rows, int cols) {
  vdh::value v;
  v.type = kind.type;
  v.rows = rows;
  v.cols = cols;
  v.complex = kind.complex;
  v.precision = kind.precision;
  std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  switch (kind.type) {
  case VD_DOUBLE:
    v.re.assign(n, 0.0);
    if (kind.complex) v.im.assign(n, 0.0);
    break;
  case VD_BOOLEAN: v.bools.assign(n, 0); break;
  case VD_INTEGER: v.ints.assign(n, 0); break;
  default: v.strs.assign(n, ""); break;
  }
  return v;
}

// The switch looks only at the source's type, so the target must have the same type and already
// hold entry k, as a result of like() does.
void copy_entry(const vdh::value &from, std::size_t j, vdh::value &to, std::size_t k) {
  switch (from.type) {
  case VD_DOUBLE:
    to.re[k] = from.re[j];
    // A real entry put into a complex target clears the old imaginary part.
    if (to.complex) to.im[k] = from.complex ? from.im[j] : 0.0;
    break;
  case VD_BOOLEAN: to.bools[k] = from.bools[j]; break;
  case VD_INTEGER: to.ints[k] = from.ints[j]; break;
  default: to.strs[k] = from.strs[j]; break;
  }
}

vdh::value flat_entries(const vdh::value &array) {
  vdh::value c = array.items[2];
  // Only the shape changes, not the order of the entries: 2x3 becomes 6x1.
  c.rows *= c.cols;
  c.cols = 1;
  return c;
}

int64_t to_integer(double x, int precision) {
  // The last digit of the precision counts bytes and 10 or more means unsigned: 1 gives -128..127,
  // 12 gives 0..65535.
  bool is_signed = precision < 10;
  int bits = 8 * (precision % 10);
  double span = std::ldexp(1.0, bits);
  double lo = is_signed ? -span / 2 : 0, hi = is_signed ? span / 2 - 1 : span - 1;
  if (std::isnan(x)) return 0;
  if (std::isinf(x)) return static_cast<int64_t>(x > 0 ? hi : lo);
  // The remainder keeps the sign of x and is smaller than span, so one shift is enough: with
  // precision 1, 200 becomes -56; with 11, -1 becomes 255.
  double t = std::fmod(std::trunc(x), span);
  if (t < lo) t += span;
  if (t > hi) t -= span;
  return static_cast<int64_t>(t);
}

} // namespace vmsh
