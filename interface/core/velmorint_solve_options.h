// The Newton solves run by commands ('solve' of vm_model_get and of vm_mdbrick_get):
// the options, the strings that follow the command's other inputs, and what the command
// tells of the solve's end.
#ifndef VELMORINT_SOLVE_OPTIONS_H
#define VELMORINT_SOLVE_OPTIONS_H

#include <string>

#include "lavo/lavo_iter.h"

namespace velmorint {

class mexargs_in;
class mexargs_out;

struct solve_options {
  /// Tolerance 1e-8, no iteration limit, silent, rhs norm 1.
  lavo::iteration_controller iter;
  std::string lsolver = "auto";
  // Read for model solves only.
  std::string lsearch = "default";
  double alpha_mult = 0.5, alpha_min = 0.001, alpha_max_ratio = 1.2;
  bool with_pseudo_potential = false;
};

/// Reads options while the next input is a string: "noisy", "very noisy", "max_iter" N,
/// "max_res" R, "lsolver" NAME; for a model solve also "with pseudo potential",
/// "lsearch" NAME, "alpha mult" X, "alpha min" X and "alpha max ratio" X. A later option
/// overrides an earlier one. Throws velmorint_bad_arg "missing value for " (or "missing
/// solver name for ", "missing line search name for ") + option when its value is missing,
/// "bad option: " + option for any other string. The controller calls `callback`.
solve_options read_solve_options(mexargs_in &in, lavo::iteration_controller::callback_type callback,
                                 bool model_solve);

/// After a solve under `iter`: a Newton solve (`newton`) that stopped at its iteration
/// limit without converging gives the level-1 warning "Newton did not converge after N
/// iterations: residual R, tolerance T" ("1 iteration" for one); the outputs asked for are the controller's
/// iteration count (Newton iterations, or those of an iterative linear solve of a linear
/// problem, 0 for a direct one) and 1 when it converged, else 0.
void report_solve(const lavo::iteration_controller &iter, bool newton, mexargs_out &out);

} // namespace velmorint

#endif
