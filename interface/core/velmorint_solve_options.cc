/*
 * Reads the trailing options of a solve command into a solve_options and, after the solve, reports
 * how it ended. The same controller links the two: the options set its limits, the solver advances
 * it, and the report reads its count, residual and verdict. Options are consumed from the input
 * list as they are recognised, so the command must have popped its other inputs before.
 */
#include "interface/core/velmorint_solve_options.h"

#include <algorithm>
#include <climits>

#include "core/core_error.h"

#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

solve_options read_solve_options(mexargs_in &in, lavo::iteration_controller::callback_type callback,
                                 bool model_solve) {
  solve_options o;
  lavo::iteration_controller &iter = o.iter;
  iter.set_rhsnorm(1.0);
  iter.set_callback(callback);
  // Takes the next input whatever its type, so a string after an option such as "lsolver" is used
  // up as its value and is not read as another option.
  auto value_of = [&](const std::string &opt, const char *missing) -> mexarg_in & {
    if (!in.remaining()) throw velmorint_bad_arg(missing + opt);
    return in.pop();
  };
  // Stops at the first input that is not a string and leaves it in the list. When model_solve is
  // false, the model-only names fall through to the "bad option" error.
  while (in.remaining() && in.front().is_string()) {
    const std::string opt = in.pop().to_string();
    if (cmd_strmatch(opt, "noisy"))
      iter.set_noisy(1);
    else if (cmd_strmatch(opt, "very noisy"))
      iter.set_noisy(2);
    else if (cmd_strmatch(opt, "max_iter"))
      iter.set_maxiter(lavo::size_type(value_of(opt, "missing value for ").to_integer()));
    else if (cmd_strmatch(opt, "max_res"))
      iter.set_tolerance(value_of(opt, "missing value for ").to_scalar());
    else if (cmd_strmatch(opt, "lsolver"))
      o.lsolver = value_of(opt, "missing solver name for ").to_string();
    else if (model_solve && cmd_strmatch(opt, "with pseudo potential"))
      o.with_pseudo_potential = true;
    else if (model_solve && cmd_strmatch(opt, "lsearch"))
      o.lsearch = value_of(opt, "missing line search name for ").to_string();
    else if (model_solve && cmd_strmatch(opt, "alpha mult"))
      o.alpha_mult = value_of(opt, "missing value for ").to_scalar();
    else if (model_solve && cmd_strmatch(opt, "alpha min"))
      o.alpha_min = value_of(opt, "missing value for ").to_scalar();
    else if (model_solve && cmd_strmatch(opt, "alpha max ratio"))
      o.alpha_max_ratio = value_of(opt, "missing value for ").to_scalar();
    else
      throw velmorint_bad_arg("bad option: " + opt);
  }
  return o;
}

// An unconverged linear solve gives no warning; it shows only in the second output, as 0.
void report_solve(const lavo::iteration_controller &iter, bool newton, mexargs_out &out) {
  // The solver leaves the verdict to its caller; a shell or Vudavo user sees only this.
  if (newton && !iter.converged())
    LAVO_WARNING(1, "Newton did not converge after " << iter.get_iteration()
                                                     << (iter.get_iteration() == 1 ? " iteration" : " iterations")
                                                     << ": residual " << iter.get_res() << ", tolerance "
                                                     << iter.get_tolerance());
  // The count is capped at INT_MAX before the conversion to int. Each output is popped only if
  // requested, and the order is fixed: count first, then the flag.
  if (out.remaining()) out.pop().from_integer(int(std::min<lavo::size_type>(iter.get_iteration(), INT_MAX)));
  if (out.remaining()) out.pop().from_integer(iter.converged() ? 1 : 0);
}

} // namespace velmorint
