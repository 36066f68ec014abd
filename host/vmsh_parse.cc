// vmsh lexer and parser.
//
// Inside [ ] a blank separates elements, so "[1 -2]" has two elements and
// "[1 - 2]" one; a quote right after a name, a number, ')' , ']' or another
// transpose is a transpose, anywhere else it starts a string.
#include "vmsh.h"

#include <cctype>
#include <cstdlib>

namespace vmsh {

namespace {

enum class tok { number, string, ident, op, end };

struct token {
  tok kind;
  std::string text;  // ident or string contents; op: the character
  double number = 0;
  int line = 0;
  bool space_before = false;
};

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '%'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::vector<token> lex(const std::string &src) {
  std::vector<token> out;
  std::vector<char> nesting;  // open '(' and '[' still waiting for their close
  int line = 1;
  bool space = false;
  size_t i = 0;
  auto push = [&](tok k, std::string text, double num = 0) {
    out.push_back({k, std::move(text), num, line, space});
    space = false;
  };
  auto ends_operand = [&]() {
    if (out.empty() || space) return false;
    const token &t = out.back();
    return t.kind == tok::number || t.kind == tok::ident ||
           (t.kind == tok::op && (t.text == ")" || t.text == "]" || t.text == "'"));
  };
  while (i < src.size()) {
    char c = src[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      space = true;
      ++i;
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      while (i < src.size() && src[i] != '\n') ++i;
    } else if (c == '\n') {
      // A line break inside ( ) continues the expression; inside [ ] it ends a row.
      if (nesting.empty()) push(tok::op, "\n");
      else if (nesting.back() == '[') push(tok::op, ";");
      ++line;
      ++i;
      space = true;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < src.size() && std::isdigit(static_cast<unsigned char>(src[i + 1])))) {
      size_t j = i;
      while (j < src.size() && std::isdigit(static_cast<unsigned char>(src[j]))) ++j;
      if (j < src.size() && src[j] == '.') {
        ++j;
        while (j < src.size() && std::isdigit(static_cast<unsigned char>(src[j]))) ++j;
      }
      if (j < src.size() && (src[j] == 'e' || src[j] == 'E' || src[j] == 'd' || src[j] == 'D')) {
        size_t k = j + 1;
        if (k < src.size() && (src[k] == '+' || src[k] == '-')) ++k;
        if (k < src.size() && std::isdigit(static_cast<unsigned char>(src[k]))) {
          while (k < src.size() && std::isdigit(static_cast<unsigned char>(src[k]))) ++k;
          j = k;
        }
      }
      std::string text = src.substr(i, j - i);
      for (char &ch : text)
        if (ch == 'd' || ch == 'D') ch = 'e';
      push(tok::number, text, std::strtod(text.c_str(), nullptr));
      i = j;
    } else if (ident_start(c)) {
      size_t j = i + 1;
      while (j < src.size() && ident_char(src[j])) ++j;
      push(tok::ident, src.substr(i, j - i));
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
      push(tok::string, text);
      i = j + 1;
    } else if (std::string("+-*'()[],;=:").find(c) != std::string::npos) {
      if (c == '(' || c == '[') nesting.push_back(c);
      if ((c == ')' || c == ']') && !nesting.empty()) nesting.pop_back();
      push(tok::op, std::string(1, c));
      ++i;
    } else {
      throw syntax_error(line, std::string("unexpected character '") + c + "'");
    }
  }
  push(tok::end, "");
  return out;
}

class parser {
public:
  explicit parser(std::vector<token> t) : toks_(std::move(t)) {}

  std::vector<statement> program() {
    std::vector<statement> out;
    for (;;) {
      while (is_op(";") || is_op(",") || is_op("\n")) ++pos_;
      if (peek().kind == tok::end) return out;
      out.push_back(stmt());
    }
  }

private:
  const token &peek(size_t ahead = 0) const {
    return toks_[std::min(pos_ + ahead, toks_.size() - 1)];
  }
  bool is_op(const char *s, size_t ahead = 0) const {
    const token &t = peek(ahead);
    return t.kind == tok::op && t.text == s;
  }
  [[noreturn]] void fail(const std::string &what) const { throw syntax_error(peek().line, what); }
  std::string describe(const token &t) const {
    switch (t.kind) {
    case tok::end: return "end of input";
    case tok::number: return "number " + t.text;
    case tok::string: return "string";
    case tok::ident: return "'" + t.text + "'";
    case tok::op: return t.text == "\n" ? "end of line" : "'" + t.text + "'";
    }
    return "token";
  }
  void expect(const char *s) {
    if (!is_op(s)) fail(std::string("expected '") + s + "', found " + describe(peek()));
    ++pos_;
  }
  // The closing bracket of one opened at open_line; a missing one is reported
  // where it was opened, not at the end of the input.
  void close(const char *s, int open_line) {
    if (peek().kind == tok::end) throw syntax_error(open_line, std::string("missing '") + s + "'");
    expect(s);
  }

  // True when the tokens from here form "[ ... ] =": a multiple assignment.
  bool multi_assignment_ahead() const {
    int depth = 0;
    for (size_t k = 0; pos_ + k < toks_.size(); ++k) {
      const token &t = peek(k);
      if (t.kind == tok::end || (t.kind == tok::op && t.text == "\n")) return false;
      if (t.kind != tok::op) continue;
      if (t.text == "[" || t.text == "(") ++depth;
      if (t.text == "]" || t.text == ")") {
        if (--depth == 0) return is_op("=", k + 1);
      }
    }
    return false;
  }

  statement stmt() {
    links_ = 0;
    statement s;
    s.line = peek().line;
    if (is_op("[") && multi_assignment_ahead()) {
      ++pos_;
      while (!is_op("]")) {
        if (peek().kind != tok::ident) fail("expected a variable name, found " + describe(peek()));
        s.targets.push_back(peek().text);
        ++pos_;
        if (is_op(",")) ++pos_;
      }
      ++pos_;
      expect("=");
      if (s.targets.empty()) fail("no variable to assign");
    } else if (peek().kind == tok::ident && is_op("=", 1)) {
      s.targets.push_back(peek().text);
      pos_ += 2;
    }
    s.value = expression(false);
    if (is_op(";")) {
      s.quiet = true;
      ++pos_;
    } else if (is_op(",") || is_op("\n")) {
      ++pos_;
    } else if (peek().kind != tok::end) {
      fail("unexpected " + describe(peek()));
    }
    return s;
  }

  expr_ptr node(expr_kind k, int line) {
    auto e = std::make_unique<expr>();
    e->kind = k;
    e->line = line;
    return e;
  }

  // range := additive [':' additive [':' additive]]
  expr_ptr expression(bool in_matrix) {
    // Nesting is bounded so that a pathological input cannot exhaust the stack.
    struct depth_guard {
      int &d;
      explicit depth_guard(int &x) : d(x) { ++d; }
      ~depth_guard() { --d; }
    } guard(depth_);
    if (depth_ > 200) fail("expression nested too deeply");
    expr_ptr first = additive(in_matrix);
    if (!is_op(":")) return first;
    auto r = node(expr_kind::range, first->line);
    r->args.push_back(std::move(first));
    ++pos_;
    r->args.push_back(additive(in_matrix));
    if (is_op(":")) {
      ++pos_;
      r->args.push_back(additive(in_matrix));
    }
    return r;
  }

  // In a matrix, "a -b" is two elements: a sign with a blank before it and none
  // after it starts the next element.
  bool element_break(bool in_matrix) const {
    return in_matrix && peek().space_before && !peek(1).space_before;
  }

  // Takes the operator token; the caller parses the right operand.
  expr_ptr binary(expr_ptr left) {
    auto b = node(expr_kind::binary, peek().line);
    b->op = peek().text[0];
    ++pos_;
    b->args.push_back(std::move(left));
    return b;
  }

  // A chain "a+b+c+..." becomes a tree as deep as it is long, which evaluation and
  // destruction walk by recursion: the operators of one statement are bounded too.
  void count_link() {
    if (++links_ > 1000) fail("expression too long: more than 1000 operators in one statement");
  }

  expr_ptr additive(bool in_matrix) {
    expr_ptr left = product();
    while ((is_op("+") || is_op("-")) && !element_break(in_matrix)) {
      count_link();
      left = binary(std::move(left));
      left->args.push_back(product());
    }
    return left;
  }

  expr_ptr product() {
    expr_ptr left = unary();
    while (is_op("*")) {
      count_link();
      left = binary(std::move(left));
      left->args.push_back(unary());
    }
    return left;
  }

  // Signs bind looser than the transpose: -a' is -(a').
  expr_ptr unary() {
    int line = peek().line;
    bool neg = false;
    for (; is_op("-") || is_op("+"); ++pos_) neg ^= is_op("-");
    expr_ptr e = primary();
    while (is_op("'") && !peek().space_before) {
      count_link();
      auto t = node(expr_kind::transpose, peek().line);
      ++pos_;
      t->args.push_back(std::move(e));
      e = std::move(t);
    }
    if (!neg) return e;
    auto n = node(expr_kind::negate, line);
    n->args.push_back(std::move(e));
    return n;
  }

  expr_ptr primary() {
    const token &t = peek();
    int line = t.line;
    if (t.kind == tok::number) {
      auto e = node(expr_kind::number, line);
      e->number = t.number;
      ++pos_;
      return e;
    }
    if (t.kind == tok::string) {
      auto e = node(expr_kind::string, line);
      e->text = t.text;
      ++pos_;
      return e;
    }
    if (t.kind == tok::ident) {
      if (t.text == "%t" || t.text == "%f") {
        auto e = node(expr_kind::boolean, line);
        e->flag = t.text == "%t";
        ++pos_;
        return e;
      }
      if (is_op("(", 1) && !peek(1).space_before) {
        auto e = node(expr_kind::call, line);
        e->text = t.text;
        pos_ += 2;
        if (!is_op(")")) {
          for (;;) {
            e->args.push_back(expression(false));
            if (!is_op(",")) break;
            ++pos_;
          }
        }
        close(")", line);
        return e;
      }
      auto e = node(expr_kind::variable, line);
      e->text = t.text;
      ++pos_;
      return e;
    }
    if (is_op("(")) {
      ++pos_;
      expr_ptr e = expression(false);
      close(")", line);
      return e;
    }
    if (is_op("[")) return matrix();
    fail("unexpected " + describe(t));
  }

  expr_ptr matrix() {
    auto m = node(expr_kind::matrix, peek().line);
    ++pos_;
    std::vector<expr_ptr> row;
    for (;;) {
      if (is_op("]")) {
        ++pos_;
        break;
      }
      if (is_op(";")) {
        ++pos_;
        if (!row.empty()) m->rows.push_back(std::move(row));
        row.clear();
        continue;
      }
      if (is_op(",")) {
        if (row.empty()) fail("unexpected ','");
        ++pos_;
        continue;
      }
      // An assignment inside a matrix means its ']' was forgotten lines ago.
      if (peek().kind == tok::end || is_op("=")) throw syntax_error(m->line, "missing ']'");
      if (!row.empty() && !peek().space_before &&
          !(toks_[pos_ - 1].kind == tok::op && toks_[pos_ - 1].text == ","))
        fail("unexpected " + describe(peek()) + " in a matrix");
      row.push_back(expression(true));
    }
    if (!row.empty()) m->rows.push_back(std::move(row));
    return m;
  }

  std::vector<token> toks_;
  size_t pos_ = 0;
  int depth_ = 0;
  size_t links_ = 0;  // operators of the current statement
};

} // namespace

std::vector<statement> parse(const std::string &text) { return parser(lex(text)).program(); }

} // namespace vmsh
