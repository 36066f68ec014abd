// Small text-reading services shared by every text reader of the library (mesh files,
// importers, parameter texts): a tokenizer, case-insensitive keyword search and
// comparison, and a reader of a small parameter language with conditionals.
#ifndef BGEOT_FTOOL_H
#define BGEOT_FTOOL_H

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace bgeot {

/// Token kinds returned by read_token.
enum token_kind {
  TOKEN_END = 0,      // end of stream before any token
  TOKEN_EOL = 1,      // a line end (only when line ends are reported)
  TOKEN_NUMBER = 2,
  TOKEN_STRING = 3,   // text between quotes, quotes removed
  TOKEN_IDENT = 4,
  TOKEN_CHAR = 5,     // any other single character
  TOKEN_OPERATOR = 6  // "||", "&&", "==", "~=", "<=", ">="
};

/// Reads the next token of ist into st (emptied first) and returns its kind. Blanks, "%"
/// comments and "..." continuations are skipped. With ignore_cr false every line end is
/// reported as TOKEN_EOL, blanks before it included. to_up upper-cases every character
/// read; read_un_pm makes a sign directly followed by a digit or "." part of the number.
/// linenb, when given, counts the line ends met.
int read_token(std::istream &ist, std::string &st, bool ignore_cr = true, bool to_up = true,
               bool read_un_pm = true, int *linenb = nullptr);

/// Reads up to and including the first occurrence of word (any case): true when found,
/// false at the end of the stream.
bool skip_to_word(std::istream &ist, const char *word);

/// Skips white space; the next characters must spell word (any case), else throws
/// "expected token '<word>' not found". Nothing after the word is read.
void expect_word(std::istream &ist, const char *word);

/// 0 when a and b are equal without regard to case, -1 when a sorts first, +1 otherwise.
int compare_nocase(const std::string &a, const std::string &b);
/// The same over the first n characters at most (n = size_type(-1): whole texts).
int compare_nocase(const std::string &a, const std::string &b, unsigned n);

/// Reader of parameter texts: assignments of numbers, strings and arrays, with
/// if / elseif / else / end, "error" instructions and operator expressions.
class param_file_reader {
public:
  enum param_kind { REAL_PARAM = 0, STRING_PARAM = 1, ARRAY_PARAM = 2 };

  /// One value: a real (default 0), a string or an array of values.
  struct parameter_value {
    param_kind kind = REAL_PARAM;
    double real = 0.0;
    std::string text;
    std::vector<parameter_value> array;

    parameter_value() = default;
    explicit parameter_value(double v) : real(v) {}
    explicit parameter_value(const std::string &s) : kind(STRING_PARAM), text(s) {}
    explicit parameter_value(std::vector<parameter_value> a) : kind(ARRAY_PARAM), array(std::move(a)) {}
  };

  /// Name shown in messages.
  std::string file_name;

  /// Reads the whole text, storing the parameters (an earlier value of a name is
  /// replaced). Errors throw lavo_error and keep what was stored before them.
  void read_param_file(std::istream &ist);
  void read_file(std::istream &ist) { read_param_file(ist); }

  /// Typed access: absent names give 0, "" or an empty array; a value of another kind
  /// throws "Parameter <name> is not real" / "is not a character string" / "is not an array".
  double real_param(const std::string &name) const;
  const std::string &string_param(const std::string &name) const;
  const std::vector<parameter_value> &array_param(const std::string &name) const;
  /// The integer part (toward zero) of real_param(name).
  long int_value(const std::string &name) const;
  const std::string &string_value(const std::string &name) const { return string_param(name); }
  const std::vector<parameter_value> &array_value(const std::string &name) const { return array_param(name); }

  bool has(const std::string &name) const { return parameters_.count(name) != 0; }
  const std::map<std::string, parameter_value> &parameters() const { return parameters_; }

private:
  std::map<std::string, parameter_value> parameters_;
  std::istream *ist_ = nullptr;
  bool pending_token_ = false;
  int pending_kind_ = 0;
  int line_number_ = 1;
  std::string token_text_;
  unsigned expression_depth_ = 0, if_depth_ = 0; // nesting, bounded (core/dal_nesting.h)

  enum list_end { END_END, END_ELSE, END_ELSEIF };
  int next_token();
  void push_back_token() { pending_token_ = true; }
  list_end read_instruction_list(bool skipped);
  bool read_instruction(bool skipped, list_end &how);
  parameter_value read_expression_list(bool skipped);
  parameter_value read_expression(bool skipped);
  [[noreturn]] void parse_error();
  [[noreturn]] void syntax_error(const std::string &message);
};

/// Writes a value as the "error" instruction shows it: a real with six significant
/// digits, a string between apostrophes, an array as "[a, b]".
std::ostream &operator<<(std::ostream &o, const param_file_reader::parameter_value &v);

} // namespace bgeot

#endif
