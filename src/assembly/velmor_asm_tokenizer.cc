// Scanner of the assembly language: tokens, integer conversion, source windows.
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <sstream>

#include "core/core_error.h"
#include "assembly/velmor_assembling_tensors.h"

namespace velmor {

namespace {

// Numbers are read with the classic conventions whatever the process locale; the C
// locale object is made once, so no token switches the process-wide locale.
locale_t classic_c_locale() {
  static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
  return loc;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

void assembly_tokenizer::set_text(const std::string &t) {
  text = t;
  token_start = 0;
  token_length = 0;
  error_position = 0;
  token_kind = END_OF_TEXT;
  marks.clear();
  next_token();
}

void assembly_tokenizer::next_token() {
  int_value = -1;
  const size_type n = size_type(text.size());
  while (token_start < n && std::isspace(static_cast<unsigned char>(text[token_start]))) ++token_start;
  if (token_start >= n) {
    token_kind = END_OF_TEXT;
    token_length = 0;
    token_text.clear();
    return;
  }
  const char c = text[token_start];
  static const char singles[] = "{}(),;:=-.*/+";
  if (c != '\0' && std::strchr(singles, c)) {
    token_kind = static_cast<unsigned char>(c);
    token_length = 1;
  } else if (c == '$' || c == '#' || c == '%') {
    token_kind = c == '$' ? ARGNUM_SELECTOR : c == '#' ? MFREF : IMREF;
    size_type e = token_start + 1;
    // Accumulate in 64 bits and saturate: a long run of digits must still reach the
    // "does not exist" messages rather than overflow.
    long long v = 0;
    bool any = false;
    while (e < n && is_ascii_digit(text[e])) {
      if (v < INT_MAX) v = v * 10 + (text[e] - '0');
      any = true;
      ++e;
    }
    if (any) int_value = v > INT_MAX ? INT_MAX - 1 : int(v - 1);
    token_length = e - token_start;
  } else if (is_ascii_alpha(c)) {
    token_kind = IDENTIFIER;
    size_type e = token_start + 1;
    while (e < n && (is_ascii_alpha(text[e]) || is_ascii_digit(text[e]) || text[e] == '_')) ++e;
    token_length = e - token_start;
  } else if (is_ascii_digit(c)) {
    token_kind = NUMBER;
    const char *b = text.c_str() + token_start;
    char *e = nullptr;
    real_value = strtod_l(b, &e, classic_c_locale());
    token_length = size_type(e - b);
    if (token_length == 0) token_length = 1;  // cannot happen after a digit; keeps progress
  } else {
    // A NUL byte must not read as the end of the text, which has kind 0.
    token_kind = c == '\0' ? 256 : static_cast<unsigned char>(c);
    token_length = 1;
  }
  token_text = text.substr(token_start, token_length);
}

void assembly_tokenizer::skip_token() {
  token_start += token_length;
  next_token();
}

int assembly_tokenizer::token_as_int(int bound) {
  const double v = real_value;
  // Compared before converting: a value outside the integers is never cast.
  if (std::isnan(v) || (std::isfinite(v) && std::trunc(v) != v)) parse_error("not an integer");
  if (!(v <= double(bound))) parse_error("out of bound integer");
  if (v < double(INT_MIN) + 1) parse_error("out of bound integer");
  return int(v) - 1;
}

void assembly_tokenizer::close_mark() {
  if (marks.empty()) throw lavo::internal_error("assembly parser: no open mark");
  marks.pop_back();
}

std::string assembly_tokenizer::marked_text() const {
  if (marks.empty()) throw lavo::internal_error("assembly parser: no open mark");
  // Node names only serve messages: a long one is cut short, or a chain of n nodes
  // ("t+1+1+...") would hold n^2 characters of names.
  const size_type length = token_start - marks.back(), shown = 256;
  if (length <= shown) return text.substr(marks.back(), length);
  return text.substr(marks.back(), shown) + "...";
}

std::string assembly_tokenizer::syntax_context() {
  if (token_start > error_position + 80) error_position = token_start - 40;
  std::string s;
  const size_type n = size_type(text.size());
  const size_type from = error_position < n ? error_position : n;
  if (n - from < 80)
    s = text.substr(from);
  else
    s = text.substr(from, 70) + " ... (truncated)";
  s += "\n";
  if (token_start > error_position) s.append(token_start - error_position, '-');
  s += "^^";
  return s;
}

void assembly_tokenizer::parse_error(const std::string &msg) {
  LAVO_THROW_ERROR("parse error: " << msg << "\nfound here:\n " << syntax_context());
}

double parse_value::cval() const {
  if (type_ != TNCONST) throw lavo::internal_error("assembly parser: a tensor read as a constant");
  return c_;
}

ATN_tensor *parse_value::tensor() const {
  if (type_ != TNTENSOR) throw lavo::internal_error("assembly parser: a constant read as a tensor");
  return t_;
}

} // namespace velmor
