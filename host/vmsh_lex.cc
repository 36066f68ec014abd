// vmsh lexer.
#include "vmsh_lex.h"

#include "vmsh_ast.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <iterator>

namespace vmsh {

namespace {

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '%'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Operators of two characters first, so that "<=" is not '<' then '='.
const char *const two_char_ops[] = {".*", "./", ".^", "==", "~=", "<>", "<=", ">="};
const char one_char_ops[] = "+-*/^'()[],;=:<>&|~$";

} // namespace

lexed lex(const std::string &src) {
  lexed result;
  std::vector<token> &out = result.tokens;
  std::vector<char> nesting;  // open '(' and '[' still waiting for their close
  int line = 1;
  bool space = false;
  size_t i = 0;
  auto push = [&](tok k, std::string text, double num = 0) {
    out.push_back({std::move(text), num, line, k, space, 0});
    space = false;
  };
  auto is_op = [](const token &t, const char *o) { return t.kind == tok::op && t.text == o; };
  auto kind_of = [&](const token &t) {
    switch (t.kind) {
    case tok::number: return literal::number;
    case tok::string: return literal::string;
    case tok::run: return result.runs[t.run].of;
    case tok::ident: return t.text == "%t" || t.text == "%f" ? literal::boolean : literal::none;
    default: return literal::none;
    }
  };
  // A literal of a matrix (a number with the sign right before it) that starts an element
  // after a literal of its kind (`follows`): apart from it by blanks (a sign then with a
  // blank before it), or by commas then row ends (`separators`, the tokens between them).
  struct element {
    bool follows = false, sign = false, row_end = false;
    size_t separators = 0;
  } last;  // the one that ends at the last literal token
  auto push_literal = [&](tok kind, std::string text, double num) {
    const size_t n = out.size();
    const literal of = kind == tok::number ? literal::number : kind == tok::string ? literal::string : literal::boolean;
    element e;
    e.sign = of == literal::number && !space && n >= 1 && (is_op(out[n - 1], "-") || is_op(out[n - 1], "+"));
    const size_t first = n - (e.sign ? 1 : 0);  // the element's first token
    size_t k = first;
    while (k > 0 && is_op(out[k - 1], ";")) --k;
    e.row_end = k < first;
    while (k > 0 && is_op(out[k - 1], ",")) --k;
    e.separators = first - k;
    const bool blank = e.sign ? out[n - 1].space_before : space;
    e.follows = !nesting.empty() && nesting.back() == '[' && k > 0 && kind_of(out[k - 1]) == of &&
                (e.separators > 0 || blank);
    if (e.follows && last.follows) {
      // The element before this one lies between two of its kind: it joins the run, with
      // the separators before it; those after it stay for the next one.
      std::vector<token> after(std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(k)),
                               std::make_move_iterator(out.end()));
      out.resize(k);
      token joined = std::move(out.back());
      out.pop_back();
      if (last.sign) {
        if (out.back().text == "-") joined.number = -joined.number;
        out.pop_back();
      }
      out.resize(out.size() - last.separators);
      if (out.back().kind != tok::run) {
        out.push_back({"", 0, line, tok::run, true, result.runs.size()});
        result.runs.emplace_back();
        result.runs.back().of = of;
      }
      literal_run &run = result.runs[out.back().run];
      if (last.row_end) run.row_ends.push_back(run.size());
      if (of == literal::string) run.texts.push_back(std::move(joined.text));
      else run.values.push_back(of == literal::boolean ? joined.text == "%t" : joined.number);
      for (token &t : after) out.push_back(std::move(t));
    }
    push(kind, std::move(text), num);
    last = e;
  };
  auto ends_operand = [&]() {
    if (out.empty() || space) return false;
    const token &t = out.back();
    return t.kind == tok::number || t.kind == tok::ident ||
           (t.kind == tok::op && (t.text == ")" || t.text == "]" || t.text == "'" || t.text == "$"));
  };
  while (i < src.size()) {
    char c = src[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      space = true;
      ++i;
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      while (i < src.size() && src[i] != '\n') ++i;
    } else if (c == '\n') {
      if (nesting.empty()) push(tok::op, "\n");
      else if (nesting.back() == '[') push(tok::op, ";");
      ++line;
      ++i;
      space = true;
    } else if (digit(c) || (c == '.' && i + 1 < src.size() && digit(src[i + 1]))) {
      size_t j = i;
      while (j < src.size() && digit(src[j])) ++j;
      // "1./x" is 1 ./ x: a point before an element-wise operator is the operator's.
      if (j < src.size() && src[j] == '.' &&
          !(j + 1 < src.size() && (src[j + 1] == '*' || src[j + 1] == '/' || src[j + 1] == '^'))) {
        ++j;
        while (j < src.size() && digit(src[j])) ++j;
      }
      if (j < src.size() && (src[j] == 'e' || src[j] == 'E' || src[j] == 'd' || src[j] == 'D')) {
        size_t k = j + 1;
        if (k < src.size() && (src[k] == '+' || src[k] == '-')) ++k;
        if (k < src.size() && digit(src[k])) {
          while (k < src.size() && digit(src[k])) ++k;
          j = k;
        }
      }
      std::string text = src.substr(i, j - i);
      for (char &ch : text)
        if (ch == 'd' || ch == 'D') ch = 'e';
      const double num = std::strtod(text.c_str(), nullptr);
      push_literal(tok::number, std::move(text), num);
      i = j;
    } else if (ident_start(c)) {
      size_t j = i + 1;
      while (j < src.size() && ident_char(src[j])) ++j;
      std::string word = src.substr(i, j - i);
      if (word == "%t" || word == "%f") push_literal(tok::ident, std::move(word), 0);
      else push(tok::ident, std::move(word));
      i = j;
    } else if (c == '"' || (c == '\'' && !ends_operand())) {
      std::string text;
      size_t j = i + 1;
      for (;;) {
        if (j >= src.size() || src[j] == '\n') throw syntax_error(line, "unterminated string");
        if (src[j] == c) {
          if (j + 1 < src.size() && src[j + 1] == c) {  // a doubled quote stands for itself
            text += c;
            j += 2;
            continue;
          }
          break;
        }
        text += src[j++];
      }
      push_literal(tok::string, std::move(text), 0);
      i = j + 1;
    } else {
      std::string op;
      for (const char *two : two_char_ops)
        if (src.compare(i, 2, two) == 0) op = two;
      if (op.empty() && std::string(one_char_ops).find(c) != std::string::npos) op = std::string(1, c);
      if (op.empty()) throw syntax_error(line, std::string("unexpected character '") + c + "'");
      size_t width = op.size();
      if (op == "<>") op = "~=";  // two spellings of "not equal"
      if (c == '(' || c == '[') nesting.push_back(c);
      if ((c == ')' || c == ']') && !nesting.empty()) nesting.pop_back();
      push(tok::op, op);
      i += width;
    }
  }
  push(tok::end, "");
  return result;
}

} // namespace vmsh
