// The legacy solve: a chain of linear bricks is solved by one linear solve on the (reduced)
// tangent system, any other by Newton iterations with a line search. The linear solver is
// chosen by name or by the legacy size rule, which is the legacy problem's own.
#ifndef VELMOR_MDBRICK_SOLVE_H
#define VELMOR_MDBRICK_SOLVE_H

#include <memory>
#include <string>

#include "lavo/lavo_iter.h"
#include "model/velmor_model_solvers.h"
#include "legacy/velmor_model_state.h"
#include "legacy/velmor_modeling.h"

namespace velmor {

template <typename MODEL_STATE>
using mdbrick_linear_solver =
    abstract_linear_solver<typename MODEL_STATE::tangent_matrix_type, typename MODEL_STATE::vector_type>;
template <typename MODEL_STATE> using mdbrick_plsolver = std::unique_ptr<mdbrick_linear_solver<MODEL_STATE>>;

/// The legacy size rule: SuperLU when (n < 200000 and dim <= 2) or (n < 15000 and dim <= 3)
/// or n < 1000; otherwise CG/ILDLT for a coercive problem, GMRES/ILU for any other.
linear_solver_kind mdbrick_default_linear_solver_kind(size_type n, size_type dim, bool coercive);

/// A new solver for the problem by the legacy size rule (dim read only when n >= 1000).
template <typename MODEL_STATE>
mdbrick_plsolver<MODEL_STATE> mdbrick_default_linear_solver(const mdbrick_abstract<MODEL_STATE> &problem);

/// A new solver chosen by name, case ignored: "superlu", "cg/ildlt", "gmres/ilu",
/// "gmres/ilut", "gmres/ilutp", "auto" (the size rule); "mumps" fails with "Mumps is not
/// interfaced", any other name with "Unknown linear solver".
template <typename MODEL_STATE>
mdbrick_plsolver<MODEL_STATE> mdbrick_select_linear_solver(const std::string &name,
                                                           const mdbrick_abstract<MODEL_STATE> &problem);

/// Solves the problem in MS (its state vector is the starting point when the sizes already
/// match, and receives the result). Takes the linear solver; the line search belongs to
/// the caller. Reaching the controller's limit ends Newton without an error, the
/// controller holding the count and the residual of the last state (converged() is the
/// caller's verdict); a residual that is not finite ends it with "Newton: non-finite
/// residual".
template <typename MODEL_STATE>
void mdbrick_standard_solve(MODEL_STATE &MS, mdbrick_abstract<MODEL_STATE> &problem,
                            lavo::iteration_controller &iter, mdbrick_plsolver<MODEL_STATE> solver,
                            abstract_newton_line_search &ls);

#define VELMOR_MDBRICK_SOLVE_EXTERN(MS)                                                                          \
  extern template mdbrick_plsolver<MS> mdbrick_default_linear_solver(const mdbrick_abstract<MS> &);              \
  extern template mdbrick_plsolver<MS> mdbrick_select_linear_solver(const std::string &,                        \
                                                                    const mdbrick_abstract<MS> &);               \
  extern template void mdbrick_standard_solve(MS &, mdbrick_abstract<MS> &, lavo::iteration_controller &,        \
                                              mdbrick_plsolver<MS>, abstract_newton_line_search &);
VELMOR_MDBRICK_SOLVE_EXTERN(standard_model_state)
VELMOR_MDBRICK_SOLVE_EXTERN(standard_complex_model_state)
#undef VELMOR_MDBRICK_SOLVE_EXTERN

} // namespace velmor

#endif
