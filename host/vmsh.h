// vmsh: a minimal command language over the Vudavo stand-in, enough to call the
// toolbox's functions as a Vudavo user would and to check their results.
#ifndef VMSH_H
#define VMSH_H

#include "vudavo_host.h"

#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vmsh {

enum class expr_kind { number, string, boolean, variable, call, matrix, range, binary, negate, transpose };

struct expr;
using expr_ptr = std::unique_ptr<expr>;

struct expr {
  expr_kind kind;
  int line = 0;
  double number = 0;                       // number
  bool flag = false;                       // boolean
  std::string text;                        // string literal, variable or function name
  char op = 0;                             // binary: '+', '-', '*'
  std::vector<expr_ptr> args;              // call arguments; operands of range, binary, unary
  std::vector<std::vector<expr_ptr>> rows; // matrix literal
};

/// One statement: `targets = value`, `[a, b] = f(...)`, or a bare expression
/// (no targets). `quiet` when it ended with ';'.
struct statement {
  int line = 0;
  std::vector<std::string> targets;
  expr_ptr value;
  bool quiet = false;
};

/// A syntax error; `line` is 1-based.
struct syntax_error : std::runtime_error {
  syntax_error(int l, const std::string &what) : std::runtime_error(what), line(l) {}
  int line;
};

/// Parses a whole program; throws syntax_error at the first fault.
std::vector<statement> parse(const std::string &text);

/// Runs statements; displays go to `out`, errors to `err`, each as "vmsh: line N: "
/// followed by the shell's message or by the toolbox's message as it stands.
class interpreter {
public:
  interpreter(std::ostream &out, std::ostream &err, bool keep_going)
      : out_(out), err_(err), keep_going_(keep_going) {}
  /// Runs the statements in order. Returns the exit status: 0, or 1 when an
  /// error occurred (the run stops at the first one unless keep_going).
  int run(const std::vector<statement> &program);

private:
  vdh::value eval(const expr &e);
  std::vector<vdh::value> eval_call(const expr &e, int nout);
  std::vector<vdh::value> builtin(const expr &e, const std::vector<vdh::value> &args, int nout);
  vdh::value matrix_literal(const expr &e);
  void execute(const statement &s);

  std::ostream &out_, &err_;
  bool keep_going_;
  std::map<std::string, vdh::value> vars_;
};

} // namespace vmsh

#endif
