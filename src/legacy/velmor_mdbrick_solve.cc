/*
 * Solves a brick problem by adding corrections to its state vector. mdbrick_standard_solve sizes
 * the model state, then makes one linear solve for a linear problem or runs the Newton loop, which
 * gets its residuals, norms and damped steps from a mdbrick_model_problem. Both paths work in the
 * same model state and in the same order: tangent, residual, reduction when there are constraints,
 * solve against minus the reduced residual, expansion to the full unknowns. Changing that order
 * would mix quantities of different states.
 */
#include "legacy/velmor_mdbrick_solve.h"

#include <cmath>
#include <iostream>

#include "core/core_error.h"
#include "lavo/lavo_kernels.h"
#include "core/bgeot_ftool.h"

namespace velmor {

// With n = 20000, dim 2 passes the first test and gives SuperLU, while dim 3 fails all three tests
// and gets an iterative solver. A dim above 3 goes iterative from n = 1000 on.
linear_solver_kind mdbrick_default_linear_solver_kind(size_type n, size_type dim, bool coercive) {
  if ((n < 200000 && dim <= 2) || (n < 15000 && dim <= 3) || n < 1000) return linear_solver_kind::superlu;
  return coercive ? linear_solver_kind::cg_ildlt : linear_solver_kind::gmres_ilu;
}

template <typename MS>
mdbrick_plsolver<MS> mdbrick_default_linear_solver(const mdbrick_abstract<MS> &problem) {
  const size_type n = problem.nb_dof();
  // Below 1000 unknowns the dimension does not matter: a chain without space still gets one.
  const size_type dim = n < 1000 ? 0 : problem.dim();
  return make_linear_solver<typename MS::tangent_matrix_type, typename MS::vector_type>(
      mdbrick_default_linear_solver_kind(n, dim, problem.is_coercive()));
}

// compare_nocase gives 0 on a match. Only "auto" reads the problem; with the other names the
// caller answers for the method fitting the matrix.
template <typename MS>
mdbrick_plsolver<MS> mdbrick_select_linear_solver(const std::string &name, const mdbrick_abstract<MS> &problem) {
  using M = typename MS::tangent_matrix_type;
  using V = typename MS::vector_type;
  if (bgeot::compare_nocase(name, "superlu") == 0) return make_linear_solver<M, V>(linear_solver_kind::superlu);
  if (bgeot::compare_nocase(name, "mumps") == 0) LAVO_THROW_ERROR("Mumps is not interfaced");
  if (bgeot::compare_nocase(name, "cg/ildlt") == 0) return make_linear_solver<M, V>(linear_solver_kind::cg_ildlt);
  if (bgeot::compare_nocase(name, "gmres/ilu") == 0) return make_linear_solver<M, V>(linear_solver_kind::gmres_ilu);
  if (bgeot::compare_nocase(name, "gmres/ilut") == 0) return make_linear_solver<M, V>(linear_solver_kind::gmres_ilut);
  if (bgeot::compare_nocase(name, "gmres/ilutp") == 0)
    return make_linear_solver<M, V>(linear_solver_kind::gmres_ilutp);
  if (bgeot::compare_nocase(name, "auto") == 0) return mdbrick_default_linear_solver(problem);
  LAVO_THROW_ERROR("Unknown linear solver");
}

namespace {

template <typename T> double real_of(const T &x) { return std::real(x); }

/// What the Newton loop and its line search share for one solve.
template <typename MS> struct mdbrick_model_problem {
  using VECTOR = typename MS::vector_type;
  using T = typename MS::value_type;

  // Held by reference: the state, the problem and the line search must outlive this object.
  MS &state;
  mdbrick_abstract<MS> &problem;
  abstract_newton_line_search &ls;
  // Starting point and full-length direction of the current search; line_search fills both before
  // step reads them.
  VECTOR stateinit, d;

  mdbrick_model_problem(MS &s, mdbrick_abstract<MS> &p, abstract_newton_line_search &l)
      : state(s), problem(p), ls(l) {}

  bool constrained() const { return problem.nb_constraints() > 0; }

  // Brings the reduced residual along with the full one, since the norm and the slope would
  // otherwise be read from an earlier state.
  void compute_residual() {
    problem.compute_residual(state);
    if (constrained()) state.compute_reduced_residual();
  }

  /// With constraints the particular solution counts as a residual of the constraints.
  double residual_norm() const {
    // A state in balance that still violates its constraints must not pass as converged: a reduced
    // residual of 0 with a particular solution of norm 0.01 gives 0.01, and norms 3 and 4 give 5.
    if (state.has_constraints()) {
      const double a = lavo::norm2(state.particular_solution()), b = lavo::norm2(state.reduced_residual());
      return std::sqrt(a * a + b * b);
    }
    return lavo::norm2(state.residual());
  }

  /// state = stateinit + alpha d.
  void step(double alpha) {
    VECTOR &U = state.state();
    LAVO_ASSERT_THROW(U.size() == d.size(), "dimensions mismatch");
    // Starts from the saved state each time, so tries do not add up: alpha 1 followed by 0.5
    // leaves stateinit + 0.5 d.
    for (size_type i = 0; i < U.size(); ++i) U[i] = stateinit[i] + T(alpha) * d[i];
  }

  // Expects the reduced residual that dr was solved from to be still in the state. On return the
  // state and its residual both belong to the alpha returned.
  double line_search(const VECTOR &dr, const lavo::iteration_controller &iter) {
    const size_type n = problem.nb_dof();
    stateinit.resize(n);
    d.resize(n);
    LAVO_ASSERT_THROW(state.state().size() == n, "dimensions mismatch");
    std::copy(state.state().begin(), state.state().end(), stateinit.begin());
    state.unreduced_solution(dr, d);
    // The slope without conjugation: the real part of sum dr[i] rr[i].
    const VECTOR &rr = state.reduced_residual();
    LAVO_ASSERT_THROW(rr.size() == dr.size(), "dimensions mismatch");
    T s(0);
    // rr refers into the model state, so the slope has to be summed before the first try
    // recomputes the residual.
    for (size_type i = 0; i < dr.size(); ++i) s += dr[i] * rr[i];
    const double R0 = real_of(s);
    ls.init_search(residual_norm(), iter.get_iteration(), R0);
    double alpha;
    do {
      alpha = ls.next_try();
      step(alpha);
      compute_residual();
    } while (!ls.is_converged(residual_norm()));
    // The search may settle on another alpha than its last try. After tries 1, 0.5 and 0.25 with
    // 0.5 retained, the state stands at 0.25 and must be moved back and its residual reassembled.
    if (alpha != ls.converged_value()) {
      alpha = ls.converged_value();
      step(alpha);
      compute_residual();
    }
    return alpha;
  }
};

template <typename MS>
void mdbrick_classical_Newton(const mdbrick_linear_solver<MS> &solver, mdbrick_model_problem<MS> &pb,
                              lavo::iteration_controller &iter) {
  using VECTOR = typename MS::vector_type;
  using T = typename MS::value_type;
  MS &ms = pb.state;
  lavo::iteration_controller inner = iter;
  inner.reduce_noisy();
  // Linear solves are held to a twentieth of the Newton tolerance, so 1e-8 outside becomes 5e-10
  // inside.
  inner.set_tolerance(iter.get_tolerance() * 0.05);
  inner.set_maxiter(10000);

  // The loop tests the norm before it solves, so a starting point that already satisfies the
  // tolerance costs no iteration.
  pb.compute_residual();
  VECTOR dr(ms.reduced_residual().size()), b(ms.reduced_residual().size());
  for (;;) {
    const double r = pb.residual_norm();
    // A residual that is not a number never converges: without an iteration limit the loop
    // would never end.
    LAVO_ASSERT_THROW(std::isfinite(r), "Newton: non-finite residual");
    if (iter.finished(r)) break;
    // A fresh copy for each step, so that the iteration count of one linear solve does not eat
    // into the next.
    lavo::iteration_controller step_iter = inner;
    const int noise = iter.get_noisy();
    if (noise > 1) std::cout << "starting computing tangent matrix" << std::endl;
    pb.problem.compute_tangent_matrix(ms);
    if (pb.constrained()) {
      pb.problem.compute_residual(ms);
      ms.compute_reduced_system();
    }
    const VECTOR &rr = ms.reduced_residual();
    // Sized anew on each pass, after the reduction, and reset to zero so the previous correction
    // is not reused.
    dr.assign(rr.size(), T(0));
    b.resize(rr.size());
    // Newton solves K dr = -r: with one unknown, tangent 2 and residual 6 give dr = -3.
    for (size_type i = 0; i < rr.size(); ++i) b[i] = -rr[i];
    if (noise > 1) std::cout << "starting linear solver" << std::endl;
    solver.solve(ms.reduced_tangent_matrix(), dr, b, step_iter);
    if (noise > 1) std::cout << "linear solver done" << std::endl;
    // Leaves the residual of the new state behind, which the next pass tests without assembling it
    // again.
    const double alpha = pb.line_search(dr, iter);
    if (noise) std::cout << "alpha = " << alpha << " ";
    ++iter;
  }
}

} // namespace

template <typename MS>
void mdbrick_standard_solve(MS &ms, mdbrick_abstract<MS> &problem, lavo::iteration_controller &iter,
                            mdbrick_plsolver<MS> solver, abstract_newton_line_search &ls) {
  using VECTOR = typename MS::vector_type;
  using T = typename MS::value_type;
  ms.adapt_sizes(problem);
  if (problem.is_linear()) {
    const bool constrained = problem.nb_constraints() > 0;
    problem.compute_tangent_matrix(ms);
    if (constrained) {
      problem.compute_residual(ms);
      ms.compute_reduced_system();
    }
    problem.compute_residual(ms);
    if (constrained) ms.compute_reduced_residual();
    const VECTOR &rr = ms.reduced_residual();
    VECTOR b(rr.size()), x(rr.size(), T(0));
    for (size_type i = 0; i < rr.size(); ++i) b[i] = -rr[i];
    // Here the caller's controller drives the linear solver itself, whereas in the Newton branch
    // it counts Newton steps. The line search is not used.
    solver->solve(ms.reduced_tangent_matrix(), x, b, iter);
    VECTOR d(problem.nb_dof());
    ms.unreduced_solution(x, d);
    VECTOR &U = ms.state();
    LAVO_ASSERT_THROW(U.size() == d.size(), "dimensions mismatch");
    // The solve gives a correction to the starting state, not the solution: for 2u = 6 from u = 1
    // the residual is -4, the correction 2 and the result 3. The residual is not assembled again
    // afterwards.
    for (size_type i = 0; i < U.size(); ++i) U[i] += d[i];
  } else {
    mdbrick_model_problem<MS> pb(ms, problem, ls);
    mdbrick_classical_Newton(*solver, pb, iter);
  }
}

// The templates are defined in this source file, so a further state type needs its own
// instantiation line here.
#define VELMOR_MDBRICK_SOLVE_INSTANCES(MS)                                                                       \
  template mdbrick_plsolver<MS> mdbrick_default_linear_solver(const mdbrick_abstract<MS> &);                     \
  template mdbrick_plsolver<MS> mdbrick_select_linear_solver(const std::string &, const mdbrick_abstract<MS> &); \
  template void mdbrick_standard_solve(MS &, mdbrick_abstract<MS> &, lavo::iteration_controller &,               \
                                       mdbrick_plsolver<MS>, abstract_newton_line_search &);
VELMOR_MDBRICK_SOLVE_INSTANCES(standard_model_state)
VELMOR_MDBRICK_SOLVE_INSTANCES(standard_complex_model_state)

} // namespace velmor
