// vmsh: the lexer, from a program's text to its tokens.
#ifndef VMSH_LEX_H
#define VMSH_LEX_H

#include <string>
#include <vector>

namespace vmsh {

enum class tok { number, string, ident, op, end };

struct token {
  tok kind;
  std::string text;  // ident or string contents; op: the operator ("\n" ends a line)
  double number = 0;
  int line = 0;
  bool space_before = false;
};

/// The tokens of `src`, ending with one of kind `end`; throws syntax_error.
/// Inside [ ] a line break ends a row (an op ";"); inside ( ) it continues the
/// expression. A quote right after a name, a number, ')', ']', '$' or another
/// transpose is a transpose, anywhere else it starts a string.
std::vector<token> lex(const std::string &src);

} // namespace vmsh

#endif
