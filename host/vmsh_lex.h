// vmsh: the lexer, from a program's text to its tokens.
#ifndef VMSH_LEX_H
#define VMSH_LEX_H

#include <cstddef>
#include <string>
#include <vector>

namespace vmsh {

enum class tok : unsigned char { number, numbers, string, ident, op, end };

struct token {
  std::string text;  // ident or string contents; op: the operator ("\n" ends a line)
  double number = 0;
  int line = 0;
  tok kind = tok::end;
  bool space_before = false;
  std::size_t run = 0;  // numbers: its run in lexed::runs
};

/// Whole elements of a matrix that are numbers: their values, and the positions in
/// `values` before which a row ends.
struct number_run {
  std::vector<double> values;
  std::vector<std::size_t> row_ends;
};

/// The tokens of a program, and its runs of numbers.
struct lexed {
  std::vector<token> tokens;
  std::vector<number_run> runs;
};

/// The tokens of `src`, ending with one of kind `end`; throws syntax_error.
/// Inside [ ] a line break ends a row (an op ";"); inside ( ) it continues the
/// expression. A quote right after a name, a number, ')', ']', '$' or another
/// transpose is a transpose, anywhere else it starts a string.
/// Inside [ ], a number (or a sign and the number right after it) that has a number
/// before it and one after it is a whole element whatever the grammar, when each pair
/// stands blanks apart (a sign then with a blank before it) or commas then row ends apart:
/// "[1 2 -3 4]" and "[1; 2, -3; 4]" hold 2 and -3 so. Such elements that follow one
/// another form one token of kind `numbers`, so that a literal of many numbers costs
/// their values; a number that ends or starts a sequence stays a token of its own.
lexed lex(const std::string &src);

} // namespace vmsh

#endif
