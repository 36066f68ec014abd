/*
 * Splits ASCII streams into tokens, finds keywords, and runs a small parameter language on top of
 * the tokenizer. read_param_file drives a recursive descent: read_instruction_list loops on
 * read_instruction, which gets conditions and values from read_expression_list (operators) and
 * read_expression (operands), all fed by next_token. One token can be pushed back; its text stays
 * in token_text_, so that member must be copied if it is needed after the next token is read.
 * Branches not taken are still parsed, with skipped set, which keeps the reader in step with the
 * text but stores nothing.
 */
#include "core/bgeot_ftool.h"

#include <cctype>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <sstream>

#include "core/dal_nesting.h"
#include "core/core_error.h"
#include "core/lavo_locale.h"

namespace bgeot {

namespace {

// ASCII classes, whatever the process locale: the files read are ASCII texts, and these
// run once per character of files of many megabytes.
inline bool is_blank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline int upper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

} // namespace

int read_token(std::istream &ist, std::string &st, bool ignore_cr, bool to_up, bool read_un_pm, int *linenb) {
  st.clear();
  // Characters come straight from the stream buffer: readers of large files spend most of
  // their time here, and the stream's per-call checks would double it.
  std::streambuf *sb = ist.rdbuf();
  auto get = [&]() -> int {
    int c = sb->sbumpc();
    if (c == EOF) {
      ist.setstate(std::ios_base::eofbit);
      return EOF;
    }
    return to_up ? upper(c) : c;
  };
  auto peek = [&]() -> int { return sb->sgetc(); };
  auto unget = [&]() { sb->sungetc(); };
  auto count_line = [&]() {
    if (linenb) ++*linenb;
  };
  int c = get();
  if (c == EOF) return TOKEN_END;
  for (;;) {
    if (c == '\n' && !ignore_cr) {
      count_line();
      return TOKEN_EOL;
    }
    if (is_blank(c)) {
      // A line end met while skipping blanks is still reported when line ends count:
      // assignments followed by trailing blanks must end their line.
      while (is_blank(c) && (ignore_cr || c != '\n')) {
        if (c == '\n') count_line();
        c = get();
      }
      if (c == EOF) return TOKEN_END;
      continue;
    }
    // The line end is not dropped with the comment, so the next pass counts it and, when line ends
    // matter, reports it.
    if (c == '%') {
      while (c != '\n' && c != EOF) c = get();
      if (c == EOF) return TOKEN_END;
      continue;
    }
    if (c == '.' && peek() == '.') {
      get();
      if (peek() == '.') { // "..." continues the line
        // The line end goes with the rest of the line, so no TOKEN_EOL comes out: "a = 1 + ..."
        // followed by a line "2" is one assignment.
        do c = get();
        while (c != '\n' && c != EOF);
        count_line();
        c = get();
        if (c == EOF) return TOKEN_END;
        continue;
      }
      st = "..";
      c = get();
      break; // a number that began with two dots
    }
    if (read_un_pm && (c == '+' || c == '-')) {
      int d = peek();
      if (d == EOF) return TOKEN_NUMBER;
      if (is_digit(d) || d == '.') {
        // The sign goes into st, which marks a number as begun, and c moves on: "-3" is one
        // number, while "- 3" gives the character "-" first.
        st.push_back(char(c));
        c = get();
        break;
      }
      st.push_back(char(c));
      return TOKEN_CHAR;
    }
    break;
  }
  if (!st.empty() || is_digit(c) || c == '.') { // number
    while (c != EOF && (is_digit(c) || c == '.' || c == 'e' || c == 'E')) {
      st.push_back(char(c));
      // A sign is accepted only right after the exponent letter: "1e-5+2" gives the number "1e-5"
      // and leaves "+2" unread.
      if (c == 'e' || c == 'E') {
        int d = peek();
        if (d == '+' || d == '-') st.push_back(char(get()));
      }
      c = get();
    }
    if (c != EOF) unget();
    return TOKEN_NUMBER;
  }
  if (c == '"' || c == '\'') {
    const int quote = c;
    for (c = get(); c != EOF && c != quote; c = get()) {
      if (c == '\n') {
        count_line();
        break;
      }
      st.push_back(char(c));
      // The backslash stays in the text with the character it protects, so an escaped quote does
      // not close the string.
      if (c == '\\') {
        c = get();
        if (c == EOF) break;
        st.push_back(char(c));
      }
    }
    return TOKEN_STRING;
  }
  if (is_alpha(c) || c == '_') {
    while (c != EOF && (is_alpha(c) || is_digit(c) || c == '_')) {
      st.push_back(char(c));
      c = get();
    }
    if (c != EOF) unget();
    return TOKEN_IDENT;
  }
  st.push_back(char(c));
  if (c == '|' || c == '&') {
    if (peek() == c) {
      st.push_back(char(get()));
      return TOKEN_OPERATOR;
    }
    return TOKEN_CHAR;
  }
  if (c == '=' || c == '<' || c == '>' || c == '~') {
    if (peek() == '=') {
      st.push_back(char(get()));
      return TOKEN_OPERATOR;
    }
  }
  return TOKEN_CHAR;
}

bool skip_to_word(std::istream &ist, const char *word) {
  const std::string w(word);
  const std::size_t n = w.size();
  if (n == 0) return true;
  std::string up(n, '\0');
  for (std::size_t k = 0; k < n; ++k) up[k] = char(upper(w[k]));
  // The last n characters read, compared with the word whenever the character just read
  // ends it: a partial match that fails can never hide the start of the real one.
  std::string window(n, '\0');
  // window is a ring, and head is its oldest entry once n characters are in. For "AAB" in "AAAB",
  // the fourth read puts B at index 0 and head at 1, so the comparison visits indices 1, 2, 0 and
  // finds A, A, B.
  std::size_t seen = 0, head = 0;
  std::streambuf *sb = ist.rdbuf();
  for (int c = sb->sbumpc(); c != EOF; c = sb->sbumpc()) {
    const char u = char(upper(c));
    window[head] = u;
    head = head + 1 == n ? 0 : head + 1;
    if (++seen < n || u != up[n - 1]) continue;
    bool match = true;
    for (std::size_t k = 0; k < n && match; ++k) match = window[(head + k) % n] == up[k];
    if (match) return true;
  }
  ist.setstate(std::ios_base::eofbit);
  return false;
}

void expect_word(std::istream &ist, const char *word) {
  int c = ist.get();
  while (is_blank(c)) c = ist.get();
  for (const char *p = word; *p; ++p) {
    if (c == EOF || upper(c) != upper(*p)) LAVO_THROW_ERROR("expected token '" << word << "' not found");
    if (p[1]) c = ist.get();
  }
}

int compare_nocase(const std::string &a, const std::string &b, unsigned n) {
  std::size_t la = a.size(), lb = b.size();
  // Lengths are cut to n first, so later differences do not count: "abc" and "ABD" give 0 for n =
  // 2 and -1 for n = 3.
  if (la > n) la = n;
  if (lb > n) lb = n;
  const std::size_t m = la < lb ? la : lb;
  for (std::size_t i = 0; i < m; ++i) {
    int x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

int compare_nocase(const std::string &a, const std::string &b) { return compare_nocase(a, b, unsigned(-1)); }

// ---------------------------------------------------------------------------------------
// Parameter texts

std::ostream &operator<<(std::ostream &o, const param_file_reader::parameter_value &v) {
  switch (v.kind) {
  case param_file_reader::REAL_PARAM: o << v.real; break;
  case param_file_reader::STRING_PARAM: o << '\'' << v.text << '\''; break;
  case param_file_reader::ARRAY_PARAM:
    o << "[";
    for (std::size_t i = 0; i < v.array.size(); ++i) o << (i ? ", " : "") << v.array[i];
    o << "]";
    break;
  }
  return o;
}

void param_file_reader::parse_error() {
  LAVO_THROW_ERROR("Parse error reading " << file_name << " line " << line_number_ << " near " << token_text_);
}

void param_file_reader::syntax_error(const std::string &message) {
  LAVO_THROW_ERROR("Error reading " << file_name << " line " << line_number_ << " : " << message);
}

// A pushed-back token needs only its kind returned, as token_text_ still holds its text. There is
// room for one such token, not a queue.
int param_file_reader::next_token() {
  if (pending_token_) {
    pending_token_ = false;
    return pending_kind_;
  }
  // Signs are not joined to numbers, so "2-3" gives three tokens and the minus reaches the
  // operator parser. Case is kept, which makes names and keywords case-sensitive, and line ends
  // are reported because they close assignments.
  pending_kind_ = read_token(*ist_, token_text_, false, false, false, &line_number_);
  return pending_kind_;
}

void param_file_reader::read_param_file(std::istream &ist) {
  // read_expression converts numbers with strtod, whose decimal point follows the C locale, so the
  // guard has to last for the whole read.
  lavo::classic_locale_guard guard;
  ist_ = &ist;
  // A read that threw may have left a token pending. parameters_ is not cleared, so a later text
  // can use names set by an earlier one.
  pending_token_ = false;
  line_number_ = 1;
  list_end how = read_instruction_list(false);
  if (how != END_END) syntax_error("Parameter file terminated by an else");
}

param_file_reader::list_end param_file_reader::read_instruction_list(bool skipped) {
  list_end how = END_END;
  while (read_instruction(skipped, how)) {
  }
  return how;
}

// One instruction; false when the list ends (how tells by what).
bool param_file_reader::read_instruction(bool skipped, list_end &how) {
  int t = next_token();
  while (t == TOKEN_EOL || (t == TOKEN_CHAR && token_text_ == ";")) t = next_token();
  if (t == TOKEN_END) {
    how = END_END;
    return false;
  }
  if (t != TOKEN_IDENT) parse_error();
  if (token_text_ == "end") {
    how = END_END;
    return false;
  }
  if (token_text_ == "else") {
    how = END_ELSE;
    return false;
  }
  if (token_text_ == "elseif") {
    how = END_ELSEIF;
    return false;
  }
  if (token_text_ == "if") {
    const dal::nesting_level level(if_depth_);
    if (level.too_deep()) syntax_error(dal::nesting_error_text("if instruction"));
    parameter_value cond = read_expression_list(skipped);
    if (cond.kind != REAL_PARAM) syntax_error("if instruction needs a condition");
    bool b = cond.real != 0.0;
    // A true condition runs this list and passes over the else list; a false one does the reverse.
    // If skipped is already set, neither has any effect.
    list_end e = read_instruction_list(skipped || !b);
    if (e == END_ELSE) {
      if (read_instruction_list(skipped || b) != END_END) syntax_error("Unterminated else");
    } else if (e == END_ELSEIF) {
      bool done = false; // a branch was taken: the rest of the statement is skipped
      do {
        // done must be set before the next condition is read: after "if 1", the names in "elseif
        // x" need not exist, and x cannot start a second branch.
        if (b) done = true;
        cond = read_expression_list(skipped || done);
        if (cond.kind != REAL_PARAM) syntax_error("elseif instruction needs a condition");
        b = cond.real != 0.0;
        e = read_instruction_list(skipped || done || !b);
        // b still tells whether the branch just read was taken: in "if 0", "elseif 1", "else",
        // done is false but b is true, so the else list is skipped.
        if (e == END_ELSE) {
          e = read_instruction_list(skipped || done || b);
          break;
        }
      } while (e == END_ELSEIF);
      if (e != END_END) syntax_error("Unterminated elseif");
    }
    return true;
  }
  if (token_text_ == "error") {
    parameter_value v = read_expression_list(skipped);
    if (!skipped) {
      std::stringstream s;
      s << v;
      LAVO_THROW_ERROR("Error in parameter file: " << s.str());
    }
    return true;
  }
  const std::string name = token_text_;
  t = next_token();
  if (t != TOKEN_CHAR || token_text_ != "=") parse_error();
  parameter_value v = read_expression_list(skipped);
  t = next_token();
  if (t != TOKEN_EOL && t != TOKEN_END && !(t == TOKEN_CHAR && token_text_ == ";")) parse_error();
  // Storing comes last, so "a = 1 2" fails with a unchanged, and "a = a + 1" reads the old a.
  if (!skipped) parameters_[name] = std::move(v);
  return true;
}

namespace {

// Priority of a two-operand operator (1 binds tightest), 0 for anything else.
int operator_priority(int kind, const std::string &t) {
  // The kind is tested with the text, so a quoted "+" is not taken for an operator. && and ||
  // share one priority and group from the left.
  if (kind == TOKEN_CHAR) {
    if (t == "*" || t == "/") return 1;
    if (t == "+" || t == "-") return 2;
    if (t == "<" || t == ">") return 3;
  } else if (kind == TOKEN_OPERATOR) {
    if (t == "<=" || t == ">=" || t == "==" || t == "~=") return 3;
    if (t == "&&" || t == "||") return 4;
  }
  return 0;
}

// Comparisons and logic give 1 or 0. Both operands are evaluated beforehand, so && and || do not
// short-circuit: outside skipped text, an unknown name on the right still raises an error.
double apply_operator(const std::string &op, double a, double b) {
  if (op == "*") return a * b;
  if (op == "/") return a / b;
  if (op == "+") return a + b;
  if (op == "-") return a - b;
  if (op == "<") return a < b;
  if (op == ">") return a > b;
  if (op == "<=") return a <= b;
  if (op == ">=") return a >= b;
  if (op == "==") return a == b;
  if (op == "~=") return a != b;
  if (op == "&&") return a != 0.0 && b != 0.0;
  return a != 0.0 || b != 0.0; // "||"
}

} // namespace

// Operator-precedence parsing with a stack of values and a stack of operators. In "2+3*4" the *
// (priority 1) does not release the waiting + (2), so 3*4 is applied first and the result is 14.
// In "8/4/2" the equal priority releases the first /, so the result is 1.
param_file_reader::parameter_value param_file_reader::read_expression_list(bool skipped) {
  std::vector<parameter_value> values;
  std::vector<std::pair<std::string, int>> ops; // operator and priority
  auto apply_top = [&]() {
    parameter_value b = std::move(values.back());
    values.pop_back();
    parameter_value &a = values.back();
    if (a.kind != REAL_PARAM || b.kind != REAL_PARAM)
      syntax_error("Sorry, binary operators does not support string or array values");
    a.real = apply_operator(ops.back().first, a.real, b.real);
    ops.pop_back();
  };
  values.push_back(read_expression(skipped));
  for (;;) {
    int t = next_token();
    int prio = operator_priority(t, token_text_);
    if (!prio) {
      // The token that ends the expression, such as ")", "," or a line end, is for the caller to
      // check.
      push_back_token();
      break;
    }
    std::string op = token_text_;
    while (!ops.empty() && ops.back().second <= prio) apply_top();
    values.push_back(read_expression(skipped));
    ops.emplace_back(op, prio);
  }
  while (!ops.empty()) apply_top();
  return std::move(values.back());
}

param_file_reader::parameter_value param_file_reader::read_expression(bool skipped) {
  // Brackets and unary operators come back here: the bound keeps deep nesting off the stack.
  const dal::nesting_level level(expression_depth_);
  if (level.too_deep()) syntax_error(dal::nesting_error_text("expression"));
  int t = next_token();
  switch (t) {
  case TOKEN_NUMBER: return parameter_value(std::strtod(token_text_.c_str(), nullptr));
  case TOKEN_STRING: {
    parameter_value v(token_text_);
    while ((t = next_token()) == TOKEN_STRING) v.text += token_text_;
    push_back_token();
    return v;
  }
  case TOKEN_IDENT: {
    auto it = parameters_.find(token_text_);
    if (it != parameters_.end()) return it->second;
    // In a skipped branch a missing name counts as real 0, so "b = c + 1" still parses there.
    if (skipped) return parameter_value();
    syntax_error("Parameter " + token_text_ + " not found");
  }
  case TOKEN_CHAR:
    if (token_text_ == "(") {
      parameter_value v = read_expression_list(skipped);
      t = next_token();
      if (t != TOKEN_CHAR || token_text_ != ")") parse_error();
      return v;
    }
    if (token_text_ == "+" || token_text_ == "-") {
      const bool minus = token_text_ == "-";
      // Recursing on one operand makes the sign bind tighter than a binary operator: "-2+3" is 1,
      // while "-(2+3)" is -5.
      parameter_value v = read_expression(skipped);
      if (v.kind != REAL_PARAM)
        syntax_error(std::string("Sorry, unary ") + (minus ? "-" : "+") + " does not support string or array values");
      if (minus) v.real = -v.real;
      return v;
    }
    if (token_text_ == "~") {
      parameter_value v = read_expression(skipped);
      if (v.kind != REAL_PARAM) syntax_error("Sorry, unary ! does not support string or array values");
      v.real = v.real == 0.0 ? 1.0 : 0.0;
      return v;
    }
    if (token_text_ == "[") {
      parameter_value v{std::vector<parameter_value>()};
      // The empty array is recognised here because read_expression rejects "]". Line ends are not
      // skipped between elements, so an array over several lines needs "...".
      t = next_token();
      if (t == TOKEN_CHAR && token_text_ == "]") return v;
      push_back_token();
      for (;;) {
        v.array.push_back(read_expression_list(skipped));
        t = next_token();
        if (t == TOKEN_CHAR && token_text_ == "]") break;
        if (t != TOKEN_CHAR || token_text_ != ",") parse_error();
      }
      return v;
    }
    break;
  default: break;
  }
  parse_error();
}

double param_file_reader::real_param(const std::string &name) const {
  auto it = parameters_.find(name);
  if (it == parameters_.end()) return 0.0;
  if (it->second.kind != REAL_PARAM) LAVO_THROW_ERROR("Parameter " << name << " is not real");
  return it->second.real;
}

long param_file_reader::int_value(const std::string &name) const { return long(real_param(name)); }

const std::string &param_file_reader::string_param(const std::string &name) const {
  // The result is a reference, so an absent name needs an object that outlives the call. For a
  // stored name it refers into parameters_, and a later assignment to that name changes the text
  // seen through it.
  static const std::string empty;
  auto it = parameters_.find(name);
  if (it == parameters_.end()) return empty;
  if (it->second.kind != STRING_PARAM) LAVO_THROW_ERROR("Parameter " << name << " is not a character string");
  return it->second.text;
}

const std::vector<param_file_reader::parameter_value> &param_file_reader::array_param(const std::string &name) const {
  static const std::vector<parameter_value> empty;
  auto it = parameters_.find(name);
  if (it == parameters_.end()) return empty;
  if (it->second.kind != ARRAY_PARAM) LAVO_THROW_ERROR("Parameter " << name << " is not an array");
  return it->second.array;
}

} // namespace bgeot
