// vmsh: the lexer, from a program's text to its tokens.
#ifndef VMSH_LEX_H
#define VMSH_LEX_H

#include <cstddef>
#include <string>
#include <vector>

namespace vmsh {

enum class tok : unsigned char { number, run, string, ident, op, end };

struct token {
  std::string text;  // ident or string contents; op: the operator ("\n" ends a line)
  double number = 0;
  int line = 0;
  tok kind = tok::end;
  bool space_before = false;
  std::size_t run = 0;  // run: its place in lexed::runs
};

/// What a literal element of a matrix is: a number, a boolean (%t, %f) or a string.
enum class literal : unsigned char { none, number, boolean, string };

/// Whole elements of a matrix that are literals of one kind: their values, and the
/// positions before which a row ends.
struct literal_run {
  literal of = literal::number;
  std::vector<double> values;      // numbers, or booleans as 0 and 1
  std::vector<std::string> texts;  // strings
  std::vector<std::size_t> row_ends;
  std::size_t size() const { return of == literal::string ? texts.size() : values.size(); }
};

/// The tokens of a program, and its runs of literals.
struct lexed {
  std::vector<token> tokens;
  std::vector<literal_run> runs;
};

/// The tokens of `src`, ending with one of kind `end`; throws syntax_error.
/// Inside [ ] a line break ends a row (an op ";"); inside ( ) it continues the
/// expression. A quote right after a name, a number, ')', ']', '$' or another
/// transpose is a transpose, anywhere else it starts a string.
/// Inside [ ], a literal (a number or a sign and the number right after it, %t, %f, a
/// string) that has a literal of its kind before it and one after it is a whole element
/// whatever the grammar, when each pair stands blanks apart (a sign then with a blank
/// before it) or commas then row ends apart: "[1 2 -3 4]" and "[1; 2, -3; 4]" hold 2 and
/// -3 so, "[%t %f %t]" its %f, "['a' 'b' 'c']" its 'b'. Such elements that follow one
/// another form one token of kind `run`, so that a literal of many of them costs their
/// values; a literal that ends or starts a sequence stays a token of its own.
lexed lex(const std::string &src);

} // namespace vmsh

#endif
