// vmsh: a small command language over the Vudavo stand-in, enough to call the
// toolbox's functions as a Vudavo user would and to compute with their results.
#ifndef VMSH_H
#define VMSH_H

#include "vmsh_ast.h"
#include "vudavo_host.h"

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace vmsh {

/// Parses a whole program; throws syntax_error at the first fault.
std::vector<statement> parse(const std::string &text);

/// Runs statements; displays go to `out`, errors to `err`, each as "vmsh: line N: "
/// followed by the shell's message or by the toolbox's message as it stands.
class interpreter {
public:
  interpreter(std::ostream &out, std::ostream &err, bool keep_going)
      : out_(out), err_(err), keep_going_(keep_going) {}
  /// Runs the statements in order. Returns the exit status: 0, or 1 when an
  /// error occurred (the run stops at the first one unless keep_going, which goes on
  /// with the next statement of the program's top level).
  int run(const std::vector<statement> &program);

private:
  enum class flow { next, break_loop, continue_loop };

  vdh::value eval(const expr &e);
  std::vector<vdh::value> eval_call(const expr &e, int nout);
  vdh::value eval_index(const expr &e, const vdh::value &x);
  /// The values of the indices `args` into x (null: undefined), '$' set for each;
  /// `idx` points into the result, a null pointer for a bare ':'.
  std::vector<vdh::value> eval_indices(const std::vector<expr_ptr> &args, const vdh::value *x,
                                       std::vector<const vdh::value *> &idx);
  vdh::value matrix_literal(const expr &e);
  flow execute(const statement &s);
  flow execute_block(const std::vector<statement> &body);
  void assign(const statement &s);
  flow loop_over(const statement &s);
  bool is_variable(const std::string &name) const { return vars_.count(name) != 0; }

  std::ostream &out_, &err_;
  bool keep_going_;
  std::map<std::string, vdh::value> vars_;
  std::vector<double> dollar_;  // the value of '$' in the indices being evaluated
  int line_ = 0;                // the line of the statement being run
};

} // namespace vmsh

#endif
