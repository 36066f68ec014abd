// vmsh evaluation: variables, statements and blocks, indexing and calls (the shell's
// builtins and the toolbox's functions).
#include "vmsh.h"

#include "vmsh_builtins.h"
#include "vmsh_index.h"
#include "vmsh_ops.h"

#include <algorithm>
#include <ostream>
#include <utility>

namespace vmsh {

namespace {

using vdh::value;

/// A toolbox function reported an error; its text has already been written, after
/// "vmsh: line N: " (N the line of the call).
struct command_failed {};

// '$' stands for the last index of the dimension being indexed, the innermost first.
struct dollar_scope {
  // Nesting follows the stack: in a(b($)) the inner scope sits on top, so '$' means b's last
  // index. The destructor pops even when evaluating an index throws, so no stale entry is left for
  // the next statement.
  std::vector<double> &stack;
  dollar_scope(std::vector<double> &s, double last) : stack(s) { stack.push_back(last); }
  ~dollar_scope() { stack.pop_back(); }
};

// Column j of a dense matrix.
value column(const value &v, int j) {
  // Entries lie column by column, so column j starts at offset j * rows: column 2 of a matrix with
  // 3 rows is entries 6 to 8.
  value c = like(v, v.rows, 1);
  for (int i = 0; i < v.rows; ++i) copy_entry(v, static_cast<size_t>(j) * v.rows + i, c, static_cast<size_t>(i));
  return c;
}

// A block of literals of one kind of a matrix literal, stored row by row, as a matrix.
value block_value(const expr &e) {
  const size_t rows = e.entries() / e.columns;
  check_elements(e, static_cast<double>(rows), static_cast<double>(e.columns), "matrix");
  value m;
  m.type = e.kind == expr_kind::numbers ? VD_DOUBLE : e.kind == expr_kind::booleans ? VD_BOOLEAN : VD_STRINGS;
  m.rows = static_cast<int>(rows);
  m.cols = static_cast<int>(e.columns);
  // Turns the literal's row order into the column order of a value. In a 2x3 literal the first
  // entry of the second row, from[3], lands in to[1].
  auto fill = [&](auto &to, const auto &from) {
    to.resize(from.size());
    for (size_t i = 0; i < rows; ++i)
      for (size_t j = 0; j < e.columns; ++j) to[j * rows + i] = from[i * e.columns + j];
  };
  if (e.kind == expr_kind::numbers) fill(m.re, e.numbers);
  else if (e.kind == expr_kind::booleans) fill(m.bools, e.numbers);
  else fill(m.strs, e.texts);
  return m;
}

} // namespace

// The pointers left in idx point into the returned vector, so the caller must keep that vector
// alive for as long as it uses idx. A null pointer stands for ':', and a null x means the variable
// does not exist yet.
std::vector<value> interpreter::eval_indices(const std::vector<expr_ptr> &args, const value *x,
                                             std::vector<const value *> &idx) {
  std::vector<value> held;
  held.reserve(args.size());
  std::vector<bool> whole;
  for (size_t k = 0; k < args.size(); ++k) {
    whole.push_back(args[k]->kind == expr_kind::colon);
    if (whole.back()) {
      // An empty placeholder keeps held, whole and args in step by position.
      held.emplace_back();
      continue;
    }
    // With no variable yet '$' is 0, so x($+1) = v writes entry 1. Otherwise the value depends on
    // both the position k and the number of indices: for a 2x3 matrix '$' is 6 in x($), but 2 and
    // then 3 in x($,$).
    double last = x ? last_index(*x, k, args.size()) : 0;
    dollar_scope scope(dollar_, last);
    held.push_back(eval(*args[k]));
  }
  idx.clear();
  for (size_t k = 0; k < held.size(); ++k) idx.push_back(whole[k] ? nullptr : &held[k]);
  return held;
}

value interpreter::eval_index(const expr &e, const value &x) {
  std::vector<const value *> idx;
  // Although never read here, held owns the values idx points to and has to outlive index_read.
  std::vector<value> held = eval_indices(e.args, &x, idx);
  return index_read(e, e.text, x, idx);
}

// Evaluates the arguments from left to right, then tries the shell's builtins before the toolbox,
// so a builtin hides a toolbox function of the same name. Callers check for a variable of that
// name first.
std::vector<value> interpreter::eval_call(const expr &e, int nout) {
  std::vector<value> args;
  for (const auto &a : e.args) {
    if (a->kind == expr_kind::colon) fail(*a, "':' alone stands for a whole dimension of an index, not an argument of " + e.text);
    args.push_back(eval(*a));
  }
  if (is_builtin(e.text)) return call_builtin(e, args, nout, out_);
  if (vdh::function_number(e.text) == 0) fail(e, "unknown function: " + e.text);
  vdh::call_result r = vdh::call(e.text, std::move(args), nout);
  // What the function printed goes out before its error text, so the two appear in the order they
  // arose.
  out_ << r.printed << std::flush;
  if (!r.ok) {
    // The toolbox's message as it stands, after the line of the call, as the shell's own.
    err_ << "vmsh: line " << e.line << ": " << r.error;
    if (r.error.empty() || r.error.back() != '\n') err_ << '\n';
    err_ << std::flush;
    // Carries no text because the message is already written; run() only has to record the
    // failure.
    throw command_failed();
  }
  return std::move(r.outputs);
}

value interpreter::eval(const expr &e) {
  switch (e.kind) {
  case expr_kind::number: return vdh::dbl(e.number);
  case expr_kind::string: return vdh::str(e.text);
  case expr_kind::boolean: return vdh::boolean(1, 1, {e.flag ? 1 : 0});
  case expr_kind::variable: {
    auto it = vars_.find(e.text);
    if (it == vars_.end()) fail(e, "unknown variable: " + e.text);
    return it->second;
  }
  case expr_kind::call: {
    // A variable shadows a function of the same name: NAME(...) indexes into it.
    auto it = vars_.find(e.text);
    if (it != vars_.end()) return eval_index(e, it->second);
    std::vector<value> outs = eval_call(e, 1);
    if (outs.empty()) fail(e, e.text + " gives no value");
    return std::move(outs[0]);
  }
  case expr_kind::matrix: return matrix_literal(e);
  case expr_kind::numbers:
  case expr_kind::booleans:
  case expr_kind::strings: return block_value(e);
  case expr_kind::range: {
    std::vector<double> p;
    for (const auto &a : e.args) p.push_back(need_scalar(e, eval(*a), "range"));
    return range(e, p);
  }
  // Both operands are evaluated whatever the operator, so nothing short-circuits, and C++ leaves
  // open which of the two goes first.
  case expr_kind::binary: return binary_op(e, e.op, eval(*e.args[0]), eval(*e.args[1]));
  case expr_kind::negate: return negate(e, eval(*e.args[0]));
  case expr_kind::logical_not: return logical_not(e, eval(*e.args[0]));
  case expr_kind::transpose: return transpose(e, eval(*e.args[0]));
  case expr_kind::dollar:
    if (dollar_.empty()) fail(e, "'$' stands for the last index, and is only meaningful in an index");
    return vdh::dbl(dollar_.back());
  case expr_kind::colon: fail(e, "':' alone stands for a whole dimension, and is only meaningful in an index");
  }
  fail(e, "cannot evaluate");
}

value interpreter::matrix_literal(const expr &e) {
  // A literal of plain numbers (booleans, strings) is one block: its value needs no copy
  // through blocks.
  if (e.rows.size() == 1 && e.rows[0].size() == 1 && is_block(e.rows[0][0]->kind)) return block_value(*e.rows[0][0]);
  std::vector<std::vector<value>> blocks;
  for (const auto &row : e.rows) {
    blocks.emplace_back();
    for (const auto &el : row) blocks.back().push_back(eval(*el));
  }
  return concat(e, blocks);
}

void interpreter::assign(const statement &s) {
  const expr &e = *s.value;
  if (s.indexed) {
    const std::string &name = s.targets[0];
    // The value is computed before the target is looked up or its indices are evaluated, so a
    // failing right-hand side leaves the variable untouched.
    value v = eval(e);
    auto it = vars_.find(name);
    bool defined = it != vars_.end();
    value fresh;
    // An undefined target is built in fresh and enters vars_ only once index_assign has succeeded,
    // so a refused assignment does not create the variable.
    value &x = defined ? it->second : fresh;
    std::vector<const value *> idx;
    std::vector<value> held = eval_indices(s.index, defined ? &x : nullptr, idx);
    index_assign(s.index.empty() ? e : *s.index[0], name, x, defined, idx, v);
    value &stored = defined ? x : (vars_[name] = std::move(fresh));
    if (!s.quiet) out_ << vdh::display(stored, name);
    out_ << std::flush;
    return;
  }
  std::vector<value> results;
  if (e.kind == expr_kind::call && !is_variable(e.text)) {
    // At least one output is requested even without a target, so that a bare call can set ans.
    // Giving none is then accepted, as is giving more than the targets take.
    results = eval_call(e, std::max<int>(1, static_cast<int>(s.targets.size())));
    if (results.size() < s.targets.size())
      fail(e, e.text + (results.empty() ? " gives no value" : " gives " + std::to_string(results.size()) +
                                                                    " output(s), " + std::to_string(s.targets.size()) + " requested"));
  } else {
    if (s.targets.size() > 1) fail(e, "several targets need a function call");
    results.push_back(eval(e));
  }
  std::vector<std::string> names = s.targets;
  // A bare variable name is shown under its own name and leaves ans alone; other bare expressions
  // store their value in ans.
  if (names.empty() && !results.empty())
    names.push_back(e.kind == expr_kind::variable ? e.text : "ans");
  for (size_t k = 0; k < names.size(); ++k) {
    // Display has to come before the move on the next line, which empties results[k].
    if (!s.quiet) out_ << vdh::display(results[k], names[k]);
    vars_[names[k]] = std::move(results[k]);  // a large result is not copied again
  }
  out_ << std::flush;
}

interpreter::flow interpreter::loop_over(const statement &s) {
  const expr &r = *s.value;
  const std::vector<statement> &body = s.bodies[0];
  // Runs one pass. The loop variable is an ordinary variable: it keeps its last value after the
  // loop, and changing it in the body does not alter the number of passes. Callers test only for
  // break_loop, so a continue simply leads to the next pass.
  auto step = [&](value v) {
    vars_[s.var] = std::move(v);
    flow f = execute_block(body);
    line_ = s.line;
    return f;
  };
  if (r.kind == expr_kind::range) {
    // A loop over a range makes no matrix of it: 1:1e9 costs nothing before it runs.
    std::vector<double> p;
    for (const auto &a : r.args) p.push_back(need_scalar(r, eval(*a), "range"));
    double from = p[0], by = p.size() == 3 ? p[1] : 1.0;
    double n = range_count(r, from, by, p.back());
    // Each value is computed from k rather than by repeated addition, so rounding errors do not
    // build up: for 1:2:7, k = 2 gives 1 + 2 * 2 = 5.
    for (double k = 0; k < n; ++k)
      if (step(vdh::dbl(from + k * by)) == flow::break_loop) break;
    return flow::next;
  }
  // The loop runs over its own copy, so the body may reassign the variable it came from.
  value v = eval(r);
  if (v.type == VD_LIST) {
    for (size_t k = 0; k < v.items.size(); ++k)
      if (step(v.items[k]) == flow::break_loop) break;
    return flow::next;
  }
  if (!indexable(v) || v.type == VD_MLIST) fail(r, "'for' goes over the columns of a matrix or the items of a list, not " + vdh::kind_name(v));
  // A matrix can have columns but no rows; without this test a 0x3 matrix would run three passes
  // with empty columns.
  if (count(v) == 0) return flow::next;
  for (int j = 0; j < v.cols; ++j)
    if (step(column(v, j)) == flow::break_loop) break;
  return flow::next;
}

interpreter::flow interpreter::execute_block(const std::vector<statement> &body) {
  for (const statement &s : body) {
    flow f = execute(s);
    // A break or continue ends this block and travels up through enclosing if blocks to the
    // nearest loop.
    if (f != flow::next) return f;
  }
  return flow::next;
}

interpreter::flow interpreter::execute(const statement &s) {
  line_ = s.line;
  switch (s.kind) {
  case stmt_kind::assign: assign(s); return flow::next;
  case stmt_kind::if_chain:
    for (size_t k = 0; k < s.conditions.size(); ++k) {
      const expr &c = *s.conditions[k];
      if (truth(c, eval(c), "'if'")) return execute_block(s.bodies[k]);
    }
    // One body more than there are conditions is the else branch, reached when every condition was
    // false.
    if (s.bodies.size() > s.conditions.size()) return execute_block(s.bodies.back());
    return flow::next;
  case stmt_kind::while_loop: {
    const expr &c = *s.conditions[0];
    while (truth(c, eval(c), "'while'")) {
      flow f = execute_block(s.bodies[0]);
      // The body moved line_ on; it is set back so that an error in the next test of the condition
      // is reported at the loop's own line.
      line_ = s.line;
      if (f == flow::break_loop) break;
    }
    return flow::next;
  }
  case stmt_kind::for_loop: return loop_over(s);
  case stmt_kind::break_loop: return flow::break_loop;
  case stmt_kind::continue_loop: return flow::continue_loop;
  }
  return flow::next;
}

// A top-level statement is the unit of failure: an error deep inside a loop abandons the whole
// loop, while variables already assigned keep their values. The status stays 1 after a failure
// even if later statements succeed.
int interpreter::run(const std::vector<statement> &program) {
  int status = 0;
  for (const statement &s : program) {
    try {
      execute(s);
      continue;
    } catch (const shell_error &x) {
      out_ << std::flush;
      err_ << "vmsh: line " << x.line << ": " << x.what() << std::endl;
    } catch (const command_failed &) {
    } catch (const std::bad_alloc &) {
      // These exceptions carry no script line, so line_, set by execute() for each statement,
      // supplies it.
      out_ << std::flush;
      err_ << "vmsh: line " << line_ << ": out of memory" << std::endl;
    } catch (const std::exception &x) {
      out_ << std::flush;
      err_ << "vmsh: line " << line_ << ": " << x.what() << std::endl;
    }
    // Reached only after a catch, since a successful statement continues the loop above.
    status = 1;
    if (!keep_going_) break;
  }
  return status;
}

} // namespace vmsh
