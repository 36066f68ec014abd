// The nesting bound of the recursive-descent readers (descriptor names, parameter
// texts, the assembly language, polynomials, set expressions): every level of brackets
// or of nested names costs stack, so a text nested deeper than the bound is refused with
// an error instead of overflowing the stack.
#ifndef DAL_NESTING_H
#define DAL_NESTING_H

#include <string>

namespace dal {

/// The deepest nesting a reader accepts (the outermost level counts as 1).
constexpr unsigned max_nesting_depth = 100;

/// One level of a reader's recursion, counted into `depth` while it lives.
class nesting_level {
public:
  explicit nesting_level(unsigned &depth) : depth_(depth) { ++depth_; }
  ~nesting_level() { --depth_; }
  nesting_level(const nesting_level &) = delete;
  nesting_level &operator=(const nesting_level &) = delete;
  /// True when this level is beyond the bound: the reader must refuse the text.
  bool too_deep() const { return depth_ > max_nesting_depth; }

private:
  unsigned &depth_;
};

/// The refusal's text: "<what> nested deeper than 100 levels".
inline std::string nesting_error_text(const std::string &what) {
  return what + " nested deeper than " + std::to_string(max_nesting_depth) + " levels";
}

} // namespace dal

#endif
