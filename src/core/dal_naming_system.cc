/*
 * Splits descriptor names into tokens, reads and writes their numbers, and raises the name
 * parser's errors. The parser asks for the kind and length of the token at its position, and for a
 * number calls read_number at that same position, rejecting the name when fewer characters were
 * read than the token holds. Nothing here keeps state or moves the position; advancing is left to
 * the caller.
 */
#include "core/dal_naming_system.h"

#include "core/core_error.h"
#include "core/lavo_locale.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace dal {
namespace naming_detail {

int next_token(const std::string &name, size_type i, size_type &len) {
  len = 1;
  // The end also reports a length of 1, so the caller must test the kind before advancing.
  if (i >= name.size()) return TK_END;
  unsigned char c = static_cast<unsigned char>(name[i]);
  if (std::isspace(c)) return TK_BLANK;
  if (std::isalpha(c) || c == '_') {
    while (i + len < name.size() &&
           (std::isalnum(static_cast<unsigned char>(name[i + len])) || name[i + len] == '_'))
      ++len;
    return TK_IDENT;
  }
  if (std::isdigit(c) || c == '+' || c == '-') {
    // The run is taken greedily and checked later: "1-2" is one token of length 3, of which
    // read_number reads 1 character, so the parser reports a syntax error.
    while (i + len < name.size()) {
      char d = name[i + len];
      if (!(std::isdigit(static_cast<unsigned char>(d)) || d == 'e' || d == 'E' || d == '.' || d == '+' ||
            d == '-'))
        break;
      ++len;
    }
    return TK_NUMBER;
  }
  if (c == '(') return TK_OPEN;
  if (c == ')') return TK_CLOSE;
  if (c == ',') return TK_COMMA;
  LAVO_THROW_ERROR("Invalid character on position " << i << " of the string : " << name);
}

size_type read_number(const std::string &name, size_type i, double &value) {
  // Like strtod in the "C" locale: an optional sign, then a decimal number.
  const char *first = name.data() + i, *last = name.data() + name.size();
  const char *p = first;
  bool negative = false;
  if (p < last && (*p == '+' || *p == '-')) {
    negative = (*p == '-');
    ++p;
  }
  // from_chars takes a minus sign itself, so without this test "+-5" would be read as -5.
  if (p < last && (*p == '+' || *p == '-')) return 0;
  double v = 0;
  auto r = std::from_chars(p, last, v, std::chars_format::general);
  if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return 0;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves v untouched here; strtod gives HUGE_VAL on overflow and 0 on
    // underflow. The text is the one from_chars accepted, read in the "C" locale.
    const std::string text(p, r.ptr);
    lavo::classic_locale_guard guard;
    v = std::strtod(text.c_str(), nullptr);
  }
  value = negative ? -v : v;
  // Counted from first, so the sign is included: "-2.5" gives 4.
  return size_type(r.ptr - first);
}

std::string number_text(double v) {
  // Default stream formatting writes 2.0 as "2" and 1000000 as "1e+06".
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << v;
  return s.str();
}

void syntax_error(const std::string &name, size_type i) {
  LAVO_THROW_ERROR("Syntax error on position " << i << " of the string : " << name);
}

void unknown_method(const std::string &name) { LAVO_THROW_ERROR("Unknown method: " << name); }

void nesting_error(const std::string &name, size_type i) {
  const std::size_t shown = 80;
  LAVO_THROW_ERROR(nesting_error_text("name") << " at position " << i << " of the string : "
                                              << (name.size() > shown ? name.substr(0, shown) + "..." : name));
}

} // namespace naming_detail
} // namespace dal
