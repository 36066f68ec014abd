// vmsh: the tree a program parses into (expressions and statements).
#ifndef VMSH_AST_H
#define VMSH_AST_H

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vmsh {

// call: NAME(args), a function call or, when NAME is a variable, indexing into it.
// colon: a bare ':' among the arguments (a whole dimension); dollar: '$', the last
// index of the dimension being indexed. numbers, booleans, strings: literals of one kind
// that stand side by side in a matrix literal, a block of its rows.
enum class expr_kind {
  number, string, boolean, variable, call, matrix, range, binary, negate, logical_not,
  transpose, colon, dollar, numbers, booleans, strings
};

/// True for the kinds that hold a block of literals.
inline bool is_block(expr_kind k) {
  return k == expr_kind::numbers || k == expr_kind::booleans || k == expr_kind::strings;
}

struct expr;
using expr_ptr = std::unique_ptr<expr>;

struct expr {
  expr_kind kind;
  int line = 0;
  double number = 0;                       // number
  bool flag = false;                       // boolean
  std::string text;                        // string literal, variable or function name
  std::string op;                          // binary: "+", ".*", "==", "&", ...
  std::vector<expr_ptr> args;              // call arguments; operands of range, binary, unary
  std::vector<std::vector<expr_ptr>> rows; // matrix literal
  std::vector<double> numbers;             // numbers, booleans (0, 1): the block's entries,
  std::vector<std::string> texts;          // strings: the block's entries,
  std::size_t columns = 0;                 // row by row, in rows of `columns` entries
  std::size_t entries() const { return kind == expr_kind::strings ? texts.size() : numbers.size(); }
};

enum class stmt_kind { assign, if_chain, for_loop, while_loop, break_loop, continue_loop };

/// One statement.
/// - assign: `targets = value`, `[a, b] = f(...)`, `x(index) = value` (one target and
///   `index` set, `indexed`), or a bare expression (no targets); `quiet` when it ended
///   with ';'.
/// - if_chain: `conditions[k]` guards `bodies[k]`; one more body than conditions is the
///   `else` branch.
/// - for_loop: `var = value` (each column of it, or each item of a list), `bodies[0]`.
/// - while_loop: `conditions[0]`, `bodies[0]`.
struct statement {
  stmt_kind kind = stmt_kind::assign;
  int line = 0;
  std::vector<std::string> targets;
  bool indexed = false;
  std::vector<expr_ptr> index;
  expr_ptr value;
  bool quiet = false;
  std::string var;
  std::vector<expr_ptr> conditions;
  std::vector<std::vector<statement>> bodies;
};

/// A syntax error; `line` is 1-based.
struct syntax_error : std::runtime_error {
  syntax_error(int l, const std::string &what) : std::runtime_error(what), line(l) {}
  int line;
};

} // namespace vmsh

#endif
