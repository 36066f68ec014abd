// vmsh: the shell's errors, and the checks and conversions its operators, indexing
// and builtins share.
#ifndef VMSH_VALUES_H
#define VMSH_VALUES_H

#include "vmsh_ast.h"
#include "vudavo_api.h"
#include "vudavo_host.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vmsh {

/// A shell error at a line: reported as "vmsh: line N: text".
struct shell_error : std::runtime_error {
  shell_error(int l, const std::string &what) : std::runtime_error(what), line(l) {}
  int line;
};

[[noreturn]] void fail(const expr &e, const std::string &what);

inline std::size_t count(const vdh::value &v) {
  return static_cast<std::size_t>(v.rows) * static_cast<std::size_t>(v.cols);
}
bool is_real(const vdh::value &v);
/// A dense matrix of numbers as Vudavo holds it: doubles, integers or booleans.
bool is_numeric(const vdh::value &v);

/// v itself when it is a real matrix of doubles; else "WHAT needs a real matrix of doubles".
const vdh::value &need_real(const expr &e, const vdh::value &v, const std::string &what);
/// A real matrix of doubles from doubles, integers (their values) or booleans (0 and 1);
/// anything else is refused as need_real refuses it.
vdh::value to_real(const expr &e, const vdh::value &v, const std::string &what);
/// The one entry of a real value (integers and booleans as to_real reads them).
double need_scalar(const expr &e, const vdh::value &v, const std::string &what);
/// A whole number in 0..2^31-1 (a size or an index).
int need_index(const expr &e, double x, const std::string &what);
/// A number as the shell shows it, without a line break.
std::string shown(double x);

/// Dense matrices the shell builds are bounded, so that a slip such as eye(1e6),
/// zeros(1e12) or full() of a huge sparse matrix is an error rather than an
/// exhausted machine.
constexpr double max_elements = 1e8;
void check_elements(const expr &e, double rows, double cols, const std::string &what);

vdh::value filled(int rows, int cols, double x);
inline vdh::value matrix_of(int rows, int cols) { return filled(rows, cols, 0.0); }

/// A dense matrix of `kind`'s type (its precision, complex or not) of the given size,
/// its entries 0, false or "".
vdh::value like(const vdh::value &kind, int rows, int cols);
/// Entry j of `from` into entry k of `to`, a matrix of the same type.
void copy_entry(const vdh::value &from, std::size_t j, vdh::value &to, std::size_t k);

/// An N-d array's entries as a column, for the operations that take it entry by entry
/// (vdh::hypermat puts a result back in the array's dimensions).
vdh::value flat_entries(const vdh::value &array);

/// Truncates toward zero and wraps into the precision's range, as integer
/// conversions do; infinities saturate and NaN becomes 0.
int64_t to_integer(double x, int precision);

} // namespace vmsh

#endif
