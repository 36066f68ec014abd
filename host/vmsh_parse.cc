// vmsh parser: statements, blocks and expressions from the lexer's tokens.
//
// Inside [ ] a blank separates elements, so "[1 -2]" has two elements and
// "[1 - 2]" one. Operators from the loosest: '|', '&', '~', comparisons, ':',
// '+' '-', '*' '/' '.*' './', unary signs, '^' '.^' (right to left), the transpose.
#include "vmsh.h"

#include "vmsh_lex.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

namespace vmsh {

namespace {

bool is_keyword(const std::string &s) {
  static const char *words[] = {"if", "then", "elseif", "else", "end", "for", "while", "do", "break", "continue"};
  return std::find_if(std::begin(words), std::end(words), [&](const char *w) { return s == w; }) != std::end(words);
}

class parser {
public:
  explicit parser(lexed t) : toks_(std::move(t.tokens)), runs_(std::move(t.runs)) {}

  std::vector<statement> program() {
    std::vector<statement> out;
    for (;;) {
      skip_separators();
      if (peek().kind == tok::end) return out;
      if (at_block_word()) fail("unexpected '" + peek().text + "'");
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
  bool is_word(const char *s, size_t ahead = 0) const {
    const token &t = peek(ahead);
    return t.kind == tok::ident && t.text == s;
  }
  // The words that end a block or open its next branch.
  bool at_block_word() const { return is_word("end") || is_word("else") || is_word("elseif"); }
  bool at_separator() const { return is_op(";") || is_op(",") || is_op("\n"); }
  void skip_separators() {
    while (at_separator()) ++pos_;
  }
  [[noreturn]] void fail(const std::string &what) const { throw syntax_error(peek().line, what); }
  std::string describe(const token &t) const {
    switch (t.kind) {
    case tok::end: return "end of input";
    case tok::number: return "number " + t.text;
    case tok::run: return "a run of literals";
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

  // Nesting of brackets and of blocks is bounded so that a pathological input
  // cannot exhaust the stack.
  struct depth_guard {
    int &d;
    explicit depth_guard(int &x) : d(x) { ++d; }
    ~depth_guard() { --d; }
  };

  // The index of the token that closes the bracket at `ahead`, 0 when none on this line.
  size_t closing(size_t ahead) const {
    int depth = 0;
    for (size_t k = ahead; pos_ + k < toks_.size(); ++k) {
      const token &t = peek(k);
      if (t.kind == tok::end || (t.kind == tok::op && t.text == "\n")) return 0;
      if (t.kind != tok::op) continue;
      if (t.text == "[" || t.text == "(") ++depth;
      if ((t.text == "]" || t.text == ")") && --depth == 0) return k;
    }
    return 0;
  }

  // A simple statement ends at a separator, at the end of the input, or before a word
  // that ends its block ("if c, x = 1 else x = 2 end").
  void end_of_statement(statement &s) {
    if (is_op(";")) {
      s.quiet = true;
      ++pos_;
    } else if (is_op(",") || is_op("\n")) {
      ++pos_;
    } else if (peek().kind != tok::end && !at_block_word()) {
      fail("unexpected " + describe(peek()));
    }
  }

  statement stmt() {
    links_ = 0;
    if (peek().kind == tok::ident) {
      const std::string &w = peek().text;
      if (w == "if") return if_chain();
      if (w == "for") return for_loop();
      if (w == "while") return while_loop();
      if (w == "break" || w == "continue") {
        if (loops_ == 0) fail("'" + w + "' outside a loop");
        statement s = opened(w == "break" ? stmt_kind::break_loop : stmt_kind::continue_loop);
        end_of_statement(s);
        return s;
      }
      if (is_keyword(w)) fail("unexpected '" + w + "'");
    }
    statement s;
    s.line = peek().line;
    if (is_op("[")) {
      size_t k = closing(0);
      if (k && is_op("=", k + 1)) {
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
      }
    } else if (peek().kind == tok::ident && is_op("=", 1)) {
      s.targets.push_back(peek().text);
      pos_ += 2;
    } else if (peek().kind == tok::ident && is_op("(", 1) && !peek(1).space_before) {
      size_t k = closing(1);
      if (k && is_op("=", k + 1)) {  // x(i, j) = value
        s.targets.push_back(peek().text);
        s.indexed = true;
        int line = peek().line;
        pos_ += 2;
        s.index = arguments(line);
        expect("=");
      }
    }
    s.value = expression(false);
    end_of_statement(s);
    return s;
  }

  // Statements up to one of the block's closing words; `opener` names the block for
  // the error when its 'end' is missing, reported at the line that opened it.
  std::vector<statement> block(const std::string &opener, int open_line) {
    depth_guard guard(blocks_);
    if (blocks_ > 200) fail("blocks nested too deeply");
    std::vector<statement> body;
    for (;;) {
      skip_separators();
      if (peek().kind == tok::end) throw syntax_error(open_line, "missing 'end' of '" + opener + "'");
      if (at_block_word()) return body;
      body.push_back(stmt());
    }
  }

  // The end of a block's header: a separator, or the optional word (then, do).
  void header_end(const char *word) {
    if (is_word(word)) {
      ++pos_;
      return;
    }
    if (!at_separator()) fail("unexpected " + describe(peek()) + " after the condition");
  }

  void close_block() {
    ++pos_;  // 'end'
    if (is_op(";") || is_op(",") || is_op("\n")) ++pos_;
    else if (peek().kind != tok::end && !at_block_word()) fail("unexpected " + describe(peek()) + " after 'end'");
  }

  // A statement of `kind` at its keyword, which it takes.
  statement opened(stmt_kind kind) {
    statement s;
    s.kind = kind;
    s.line = peek().line;
    ++pos_;
    return s;
  }

  statement if_chain() {
    statement s = opened(stmt_kind::if_chain);
    for (;;) {
      s.conditions.push_back(expression(false));
      header_end("then");
      s.bodies.push_back(block("if", s.line));
      if (is_word("elseif")) {
        ++pos_;
        links_ = 0;
        continue;
      }
      if (is_word("else")) {
        ++pos_;
        s.bodies.push_back(block("if", s.line));
        if (!is_word("end")) fail("unexpected '" + peek().text + "' after 'else'");
      }
      close_block();
      return s;
    }
  }

  statement for_loop() {
    statement s = opened(stmt_kind::for_loop);
    if (peek().kind != tok::ident || is_keyword(peek().text))
      fail("expected the loop's variable after 'for', found " + describe(peek()));
    s.var = peek().text;
    ++pos_;
    expect("=");
    s.value = expression(false);
    loop_body(s, "for");
    return s;
  }

  statement while_loop() {
    statement s = opened(stmt_kind::while_loop);
    s.conditions.push_back(expression(false));
    loop_body(s, "while");
    return s;
  }

  // A loop's header end, its body (where 'break' and 'continue' belong) and its 'end'.
  void loop_body(statement &s, const std::string &opener) {
    header_end("do");
    ++loops_;
    s.bodies.push_back(block(opener, s.line));
    --loops_;
    if (!is_word("end")) fail("unexpected '" + peek().text + "' in a '" + opener + "' loop");
    close_block();
  }

  expr_ptr node(expr_kind k, int line) {
    auto e = std::make_unique<expr>();
    e->kind = k;
    e->line = line;
    return e;
  }

  // The arguments after an opening '(' of line `line`, through the closing ')'. A bare
  // ':' is a whole dimension.
  std::vector<expr_ptr> arguments(int line) {
    std::vector<expr_ptr> args;
    if (!is_op(")")) {
      for (;;) {
        if (is_op(":") && (is_op(",", 1) || is_op(")", 1))) {
          args.push_back(node(expr_kind::colon, peek().line));
          ++pos_;
        } else {
          args.push_back(expression(false));
        }
        if (!is_op(",")) break;
        ++pos_;
      }
    }
    close(")", line);
    return args;
  }

  expr_ptr expression(bool in_matrix) {
    depth_guard guard(depth_);
    if (depth_ > 200) fail("expression nested too deeply");
    return disjunction(in_matrix);
  }

  // Takes the operator token; the caller parses the right operand.
  expr_ptr binary(expr_ptr left) {
    count_link();
    auto b = node(expr_kind::binary, peek().line);
    b->op = peek().text;
    ++pos_;
    b->args.push_back(std::move(left));
    return b;
  }

  // A chain "a+b+c+..." becomes a tree as deep as it is long, which evaluation and
  // destruction walk by recursion: the operators of one statement are bounded too.
  void count_link() {
    if (++links_ > 1000) fail("expression too long: more than 1000 operators in one statement");
  }

  // A chain of left-associative operators among `ops`, over operands that `next` parses.
  template <class Next> expr_ptr chain(std::initializer_list<const char *> ops, Next next) {
    expr_ptr left = next();
    while (std::any_of(ops.begin(), ops.end(), [&](const char *o) { return is_op(o); })) {
      left = binary(std::move(left));
      left->args.push_back(next());
    }
    return left;
  }

  expr_ptr disjunction(bool in_matrix) {
    return chain({"|"}, [&] { return conjunction(in_matrix); });
  }

  expr_ptr conjunction(bool in_matrix) {
    return chain({"&"}, [&] { return negation(in_matrix); });
  }

  // '~' binds looser than comparisons: ~a == b is ~(a == b).
  expr_ptr negation(bool in_matrix) {
    if (!is_op("~")) return comparison(in_matrix);
    count_link();
    auto n = node(expr_kind::logical_not, peek().line);
    ++pos_;
    n->args.push_back(negation(in_matrix));
    return n;
  }

  expr_ptr comparison(bool in_matrix) {
    return chain({"==", "~=", "<", "<=", ">", ">="}, [&] { return range(in_matrix); });
  }

  // range := additive [':' additive [':' additive]]
  expr_ptr range(bool in_matrix) {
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

  expr_ptr additive(bool in_matrix) {
    expr_ptr left = product();
    while ((is_op("+") || is_op("-")) && !element_break(in_matrix)) {
      left = binary(std::move(left));
      left->args.push_back(product());
    }
    return left;
  }

  expr_ptr product() {
    return chain({"*", "/", ".*", "./"}, [&] { return unary(); });
  }

  // Signs bind looser than powers and the transpose: -a' is -(a'), -2^2 is -(2^2).
  expr_ptr unary() {
    int line = peek().line;
    bool neg = false;
    for (; is_op("-") || is_op("+"); ++pos_) neg ^= is_op("-");
    expr_ptr e = power();
    if (!neg) return e;
    auto n = node(expr_kind::negate, line);
    n->args.push_back(std::move(e));
    return n;
  }

  // a^b^c is a^(b^c); the exponent may carry a sign: 2^-1.
  expr_ptr power() {
    expr_ptr e = postfix();
    if (!is_op("^") && !is_op(".^")) return e;
    e = binary(std::move(e));
    e->args.push_back(unary());
    return e;
  }

  expr_ptr postfix() {
    expr_ptr e = primary();
    while (is_op("'") && !peek().space_before) {
      count_link();
      auto t = node(expr_kind::transpose, peek().line);
      ++pos_;
      t->args.push_back(std::move(e));
      e = std::move(t);
    }
    return e;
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
      if (is_keyword(t.text)) fail("unexpected '" + t.text + "'");
      if (t.text == "%pi") {
        auto e = node(expr_kind::number, line);
        e->number = 3.14159265358979323846;
        ++pos_;
        return e;
      }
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
        e->args = arguments(line);
        return e;
      }
      auto e = node(expr_kind::variable, line);
      e->text = t.text;
      ++pos_;
      return e;
    }
    if (is_op("$")) {
      ++pos_;
      return node(expr_kind::dollar, line);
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
        if (!row.empty()) add_row(*m, std::move(row));
        row.clear();
        continue;
      }
      if (is_op(",")) {
        if (row.empty()) fail("unexpected ','");
        ++pos_;
        continue;
      }
      // An assignment or a block's end inside a matrix means its ']' was forgotten lines ago.
      if (peek().kind == tok::end || is_op("=") || at_block_word()) throw syntax_error(m->line, "missing ']'");
      if (!row.empty() && !peek().space_before &&
          !(toks_[pos_ - 1].kind == tok::op && toks_[pos_ - 1].text == ","))
        fail("unexpected " + describe(peek()) + " in a matrix");
      if (peek().kind == tok::run) {
        take_run(*m, row, runs_[peek().run], peek().line);
        ++pos_;
        continue;
      }
      expr_ptr element = expression(true);
      if (element->kind == expr_kind::number) block_of(row, expr_kind::numbers, element->line).numbers.push_back(element->number);
      else if (element->kind == expr_kind::negate && element->args[0]->kind == expr_kind::number)
        block_of(row, expr_kind::numbers, element->line).numbers.push_back(-element->args[0]->number);
      else if (element->kind == expr_kind::boolean)
        block_of(row, expr_kind::booleans, element->line).numbers.push_back(element->flag);
      else if (element->kind == expr_kind::string)
        block_of(row, expr_kind::strings, element->line).texts.push_back(std::move(element->text));
      else row.push_back(std::move(element));
    }
    if (!row.empty()) add_row(*m, std::move(row));
    return m;
  }

  // A run of whole elements: its values into the row, its row ends closing rows.
  void take_run(expr &m, std::vector<expr_ptr> &row, literal_run &run, int line) {
    const expr_kind kind = run.of == literal::number    ? expr_kind::numbers
                           : run.of == literal::boolean ? expr_kind::booleans
                                                        : expr_kind::strings;
    const size_t total = run.size();
    size_t from = 0;
    auto take = [&](size_t to) {
      if (to == from) return;
      expr &block = block_of(row, kind, line);
      if (kind == expr_kind::strings) move_part(run.texts, from, to, block.texts);
      else move_part(run.values, from, to, block.numbers);
      from = to;
    };
    for (size_t end : run.row_ends) {
      take(end);
      if (!row.empty()) add_row(m, std::move(row));
      row.clear();
    }
    take(total);
    run = literal_run();
  }

  // Entries [from, to) of a run to the end of a block: the whole array when it is all.
  template <class T> static void move_part(std::vector<T> &run, size_t from, size_t to, std::vector<T> &into) {
    if (into.empty() && from == 0 && to == run.size()) into.swap(run);
    else into.insert(into.end(), std::make_move_iterator(run.begin() + static_cast<std::ptrdiff_t>(from)),
                     std::make_move_iterator(run.begin() + static_cast<std::ptrdiff_t>(to)));
  }

  // The block of `kind` at the end of a row, a block of one row begun where the row ends
  // in something else.
  expr &block_of(std::vector<expr_ptr> &row, expr_kind kind, int line) {
    if (row.empty() || row.back()->kind != kind) row.push_back(node(kind, line));
    return *row.back();
  }

  // A row of one block alone under a block of its kind as wide joins that block, so that a
  // literal of numbers (booleans, strings) is one flat array; rows of other lengths stay
  // apart, for the error.
  void add_row(expr &m, std::vector<expr_ptr> row) {
    for (expr_ptr &x : row)
      if (is_block(x->kind)) x->columns = x->entries();
    auto plain = [](const std::vector<expr_ptr> &r) { return r.size() == 1 && is_block(r[0]->kind); };
    if (plain(row) && !m.rows.empty() && plain(m.rows.back())) {
      expr &above = *m.rows.back()[0], &below = *row[0];
      if (above.kind == below.kind && above.columns == below.columns) {
        move_part(below.numbers, 0, below.numbers.size(), above.numbers);
        move_part(below.texts, 0, below.texts.size(), above.texts);
        return;
      }
    }
    m.rows.push_back(std::move(row));
  }

  std::vector<token> toks_;
  std::vector<literal_run> runs_;  // the values of the run tokens
  size_t pos_ = 0;
  int depth_ = 0;      // brackets and operators open around the current expression
  int blocks_ = 0;     // blocks open around the current statement
  int loops_ = 0;     // loops open around the current statement
  size_t links_ = 0;  // operators of the current statement
};

} // namespace

std::vector<statement> parse(const std::string &text) { return parser(lex(text)).program(); }

} // namespace vmsh
