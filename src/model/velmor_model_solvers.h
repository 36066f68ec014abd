// The solvers of a model: the linear solvers (SuperLU, CG/ILDLT and three GMRES variants)
// chosen by name or by a size rule, the Newton line searches, and the standard solve
// (one linear solve for a linear model, Newton iterations otherwise).
//
// The linear solvers are templates over a (matrix, vector) pair, compiled for the model's
// column matrices of write vectors and for column matrices of row vectors, each over
// double and complex double; every one also solves with a matrix in compressed columns,
// the form in which the model assembles its tangent matrix. They hold no data and are
// handed out as owned pointers.
#ifndef VELMOR_MODEL_SOLVERS_H
#define VELMOR_MODEL_SOLVERS_H

#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"
#include "lavo/lavo_iter.h"
#include "lavo/lavo_rsvector.h"
#include "lavo/lavo_wsvector.h"

namespace velmor {

class model;

/// Whatever the solver, a system of no unknown (M of 0 x 0) is solved by leaving x empty.
/// After a solve, iter.converged() is the one verdict of every solver: the residual of the
/// x returned, measured once at the end, |S (b - A x)| <= tolerance |S b| (iter holds both
/// norms), S scaling each row of a penalised block (rows whose diagonal d_i exceeds 10 times
/// the ordinary diagonal c, a block held on the constant vector) by c / d_i, every other row
/// by 1; on a floating block's row (a stiff inclusion) the residual at the rounding level of
/// the product, 64 ε (|A| |x|)_i, counts as none. The iterative solvers run their method
/// again from its iterate with a lower tolerance while their own measure is met and the
/// verdict's is not; the iteration limit counts every run. They end when the residual
/// stops falling (CG: no halving in the last max(500, k / 2) of its k iterations; GMRES: in
/// max(4, k / 2) of its k restart cycles; or a run that does not halve the verdict's
/// measure), and warn at level 2 when the verdict is no ("cg did not converge!", "gmres did not converge!", followed by why: the
/// residual that stopped falling, where it stopped against what tolerance, or the limit).
enum class linear_solver_kind { superlu, cg_ildlt, gmres_ilu, gmres_ilut, gmres_ilutp };
/// The solver's name as the 'lsolver' option takes it.
const char *linear_solver_name(linear_solver_kind k);

template <typename MAT, typename VECT> class abstract_linear_solver {
public:
  typedef lavo::csc_matrix<typename VECT::value_type> compressed_matrix;
  /// Solves M x = b; x holds the initial guess of an iterative method on entry.
  virtual void solve(const MAT &M, VECT &x, const VECT &b, lavo::iteration_controller &iter) const = 0;
  /// The same for a matrix in compressed columns (the model's tangent matrix).
  virtual void solve(const compressed_matrix &M, VECT &x, const VECT &b, lavo::iteration_controller &iter) const = 0;
  /// The same for a matrix whose arrays the solver may borrow while it solves (the model's
  /// own tangent matrix): M is as it was on return, whatever the outcome.
  virtual void solve_in_place(compressed_matrix &M, VECT &x, const VECT &b, lavo::iteration_controller &iter) const {
    solve(static_cast<const compressed_matrix &>(M), x, b, iter);
  }
  virtual ~abstract_linear_solver() {}
};

/// SuperLU with the COLAMD ordering. Systems of multipliers are solved by eliminating them
/// (lavo_saddle_elimination.h), and systems of penalised rows block by block
/// (lavo_penalised_rows.h), when the structure allows it, noisy or not: the solution is the
/// same. When noisy, prints "condition number: " and the 1-norm condition number of the
/// system as SuperLU equilibrates it: 1/rcond of the whole factorisation, or the estimate
/// through the elimination's or the blocks' solves (lavo_condition_estimate.h).
/// Solving in place, the reduced block of the elimination is laid over the matrix's own
/// arrays instead of a copy.
template <typename MAT, typename VECT> class linear_solver_superlu : public abstract_linear_solver<MAT, VECT> {
public:
  void solve(const MAT &M, VECT &x, const VECT &b, lavo::iteration_controller &iter) const override;
  void solve(const typename abstract_linear_solver<MAT, VECT>::compressed_matrix &M, VECT &x, const VECT &b,
             lavo::iteration_controller &iter) const override;
  void solve_in_place(typename abstract_linear_solver<MAT, VECT>::compressed_matrix &M, VECT &x, const VECT &b,
                      lavo::iteration_controller &iter) const override;
};
/// Conjugate gradients with an incomplete LDLT factorisation.
template <typename MAT, typename VECT>
class linear_solver_cg_preconditioned_ildlt : public abstract_linear_solver<MAT, VECT> {
public:
  void solve(const MAT &M, VECT &x, const VECT &b, lavo::iteration_controller &iter) const override;
  void solve(const typename abstract_linear_solver<MAT, VECT>::compressed_matrix &M, VECT &x, const VECT &b,
             lavo::iteration_controller &iter) const override;
};
/// GMRES (restart 500) with an incomplete LU factorisation.
template <typename MAT, typename VECT>
class linear_solver_gmres_preconditioned_ilu : public abstract_linear_solver<MAT, VECT> {
public:
  void solve(const MAT &M, VECT &x, const VECT &b, lavo::iteration_controller &iter) const override;
  void solve(const typename abstract_linear_solver<MAT, VECT>::compressed_matrix &M, VECT &x, const VECT &b,
             lavo::iteration_controller &iter) const override;
};
/// GMRES (restart 500) with ILUT (fill 40, threshold 1e-7).
template <typename MAT, typename VECT>
class linear_solver_gmres_preconditioned_ilut : public abstract_linear_solver<MAT, VECT> {
public:
  void solve(const MAT &M, VECT &x, const VECT &b, lavo::iteration_controller &iter) const override;
  void solve(const typename abstract_linear_solver<MAT, VECT>::compressed_matrix &M, VECT &x, const VECT &b,
             lavo::iteration_controller &iter) const override;
};
/// GMRES (restart 500) with ILUTP (fill 20, threshold 1e-7).
template <typename MAT, typename VECT>
class linear_solver_gmres_preconditioned_ilutp : public abstract_linear_solver<MAT, VECT> {
public:
  void solve(const MAT &M, VECT &x, const VECT &b, lavo::iteration_controller &iter) const override;
  void solve(const typename abstract_linear_solver<MAT, VECT>::compressed_matrix &M, VECT &x, const VECT &b,
             lavo::iteration_controller &iter) const override;
};

/// The model's default solver ('auto'): the kind of the size rule, told when noisy ("linear
/// solver: NAME" and why: the unknowns, the dimension, the coercivity). Past the direct
/// road, a model that is coercive apart from its multipliers has them eliminated
/// (lavo_saddle_elimination.h, multipliers_eliminated) and its rest solved by CG/ILDLT; a
/// model with multipliers and a rest that is not coercive has them eliminated and its rest
/// solved by the kind's GMRES. Where the elimination does not serve, a system with
/// multipliers goes to SuperLU (the GMRES of the kind when the factors do not fit in
/// memory), any other to the kind's solver.
template <typename MAT, typename VECT> class linear_solver_auto : public abstract_linear_solver<MAT, VECT> {
public:
  linear_solver_auto(linear_solver_kind kind, bool eliminate, bool coercive_rest, std::string why)
      : kind_(kind), eliminate_(eliminate), coercive_rest_(coercive_rest), why_(std::move(why)) {}
  void solve(const MAT &M, VECT &x, const VECT &b, lavo::iteration_controller &iter) const override;
  void solve(const typename abstract_linear_solver<MAT, VECT>::compressed_matrix &M, VECT &x, const VECT &b,
             lavo::iteration_controller &iter) const override;
  void solve_in_place(typename abstract_linear_solver<MAT, VECT>::compressed_matrix &M, VECT &x, const VECT &b,
                      lavo::iteration_controller &iter) const override;
  linear_solver_kind kind() const { return kind_; }
  bool eliminates_multipliers() const { return eliminate_; }

private:
  linear_solver_kind kind_;
  bool eliminate_, coercive_rest_;
  std::string why_;
  template <typename M> void solve_any(const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter) const;
};

typedef lavo::col_matrix<lavo::wsvector<double>> solver_real_ws_matrix;
typedef lavo::col_matrix<lavo::wsvector<std::complex<double>>> solver_complex_ws_matrix;
typedef lavo::col_matrix<lavo::rsvector<double>> solver_real_rs_matrix;
typedef lavo::col_matrix<lavo::rsvector<std::complex<double>>> solver_complex_rs_matrix;
typedef std::vector<double> solver_real_vector;
typedef std::vector<std::complex<double>> solver_complex_vector;

#define VELMOR_MODEL_SOLVER_EXTERN(M, V)                                                                         \
  extern template class linear_solver_superlu<M, V>;                                                             \
  extern template class linear_solver_auto<M, V>;                                                                \
  extern template class linear_solver_cg_preconditioned_ildlt<M, V>;                                             \
  extern template class linear_solver_gmres_preconditioned_ilu<M, V>;                                            \
  extern template class linear_solver_gmres_preconditioned_ilut<M, V>;                                           \
  extern template class linear_solver_gmres_preconditioned_ilutp<M, V>;
VELMOR_MODEL_SOLVER_EXTERN(solver_real_ws_matrix, solver_real_vector)
VELMOR_MODEL_SOLVER_EXTERN(solver_complex_ws_matrix, solver_complex_vector)
VELMOR_MODEL_SOLVER_EXTERN(solver_real_rs_matrix, solver_real_vector)
VELMOR_MODEL_SOLVER_EXTERN(solver_complex_rs_matrix, solver_complex_vector)
#undef VELMOR_MODEL_SOLVER_EXTERN

typedef abstract_linear_solver<solver_real_ws_matrix, solver_real_vector> rmodel_linear_solver;
typedef abstract_linear_solver<solver_complex_ws_matrix, solver_complex_vector> cmodel_linear_solver;
typedef std::unique_ptr<rmodel_linear_solver> rmodel_plsolver_type;
typedef std::unique_ptr<cmodel_linear_solver> cmodel_plsolver_type;

/// The solver of the size rule: SuperLU when n < 300000 and the leading dimension d <= 2,
/// or n < 15000 and d <= 3, or n < 1000; else CG/ILDLT for a coercive model; else GMRES
/// with ILUT when d <= 2, with ILU otherwise. The size rule alone (for any matrix pair).
linear_solver_kind default_linear_solver_kind(std::uint32_t n, unsigned leading_dimension, bool coercive);
/// "superlu", "mumps" (refused), "cg/ildlt", "gmres/ilu", "gmres/ilut", "gmres/ilutp",
/// "auto" (the size rule), case ignored; "Mumps is not interfaced", "Unknown linear solver".
linear_solver_kind linear_solver_kind_of_name(const std::string &name, std::uint32_t n,
                                              unsigned leading_dimension, bool coercive);
/// A new solver of that kind for the pair (MAT, VECT) (one of the four instances).
template <typename MAT, typename VECT>
std::unique_ptr<abstract_linear_solver<MAT, VECT>> make_linear_solver(linear_solver_kind k);

rmodel_plsolver_type rdefault_linear_solver(const model &md);
cmodel_plsolver_type cdefault_linear_solver(const model &md);
rmodel_plsolver_type rselect_linear_solver(const model &md, const std::string &name);
cmodel_plsolver_type cselect_linear_solver(const model &md, const std::string &name);

} // namespace velmor

namespace lavo {

/// A line search along a Newton correction: init_search, then next_try / is_converged
/// pairs until converged, then converged_value.
class abstract_newton_line_search {
public:
  virtual void init_search(double r, size_type git, double R0 = 0.0) = 0;
  virtual double next_try() = 0;
  virtual bool is_converged(double r, double R1 = 0.0) = 0;
  virtual double converged_value() { return conv_alpha; }
  virtual double converged_residual() { return conv_r; }
  virtual ~abstract_newton_line_search() {}

protected:
  /// The common start of a search at measure r: alpha and conv_alpha 1, count 0.
  void start(double r, size_type git, double &alpha, double &first_res);
  /// Hands out alpha, counts it and moves alpha to the next trial.
  double next_alpha(double &alpha, double alpha_mult);
  /// Remembers the trial of least measure (and the first one always).
  void keep_best(double r, double tried, bool &first);

  double conv_alpha = 0.0, conv_r = 0.0;
  size_type it = 0, itmax = size_type(-1), glob_it = 0;
};

/// Halves (alpha_mult) until the measure drops below 0.9 times the first one, or a trial
/// at most a random alpha_min stays below a random ratio; reports the best trial. Draws
/// two numbers of std::rand per search.
class default_newton_line_search : public abstract_newton_line_search {
public:
  explicit default_newton_line_search(size_type imax = size_type(-1), double a_mult = 0.5) : alpha_mult(a_mult) {
    itmax = imax;
  }
  void init_search(double r, size_type git, double R0 = 0.0) override;
  double next_try() override;
  bool is_converged(double r, double R1 = 0.0) override;
  double alpha_min_drawn() const { return alpha_min; }
  double alpha_max_ratio_drawn() const { return alpha_max_ratio; }

private:
  double alpha = 1, alpha_mult, first_res = 0, alpha_max_ratio = 1, alpha_min = 1;
  bool first = true;
};

/// Accepts the full step when it lowers the measure, else the first trial within
/// alpha_max_ratio of the first measure, or at most alpha_min; reports the last trial.
class simplest_newton_line_search : public abstract_newton_line_search {
public:
  explicit simplest_newton_line_search(size_type imax = size_type(-1), double a_mult = 0.5,
                                       double a_min = 0.001, double a_max_ratio = 1.2)
      : alpha_mult(a_mult), alpha_max_ratio(a_max_ratio), alpha_min(a_min) {
    itmax = imax;
  }
  void init_search(double r, size_type git, double R0 = 0.0) override;
  double next_try() override;
  bool is_converged(double r, double R1 = 0.0) override;

private:
  double alpha = 1, alpha_mult, first_res = 0, alpha_max_ratio, alpha_min;
};

/// Tries every alpha down to alpha_min and reports the best one.
class systematic_newton_line_search : public abstract_newton_line_search {
public:
  explicit systematic_newton_line_search(size_type imax = size_type(-1), double a_mult = 0.5,
                                         double a_min = 0.001)
      : alpha_mult(a_mult), alpha_min(a_min) {
    itmax = imax;
  }
  void init_search(double r, size_type git, double R0 = 0.0) override;
  double next_try() override;
  bool is_converged(double r, double R1 = 0.0) override;

private:
  double alpha = 1, alpha_mult, first_res = 0, alpha_min;
  bool first = true;
};

} // namespace lavo

namespace velmor {

using lavo::abstract_newton_line_search;

/// The standard solve, real and complex: one assembly and one linear solve for a linear
/// model, Newton iterations with the line search otherwise; the state is written back
/// into the variables. The linear solver is destroyed before returning, also on an error.
/// A non-finite residual ends Newton with "Newton: non-finite residual". Reaching the
/// controller's limit is no error and gives no message: the controller then holds the
/// count and the residual of the last state, for the caller to judge with converged().
void standard_solve(model &md, lavo::iteration_controller &iter, rmodel_plsolver_type lsolver,
                    abstract_newton_line_search &ls, bool with_pseudo_potential = false);
void standard_solve(model &md, lavo::iteration_controller &iter, cmodel_plsolver_type lsolver,
                    abstract_newton_line_search &ls, bool with_pseudo_potential = false);

/// The settings of a Moore-Penrose continuation on the real model md, the parameter
/// being the first value of the data parameter_name. The inner controller of every
/// linear solve: tolerance max_res_solve, 40000 iterations, noise, callback.
struct continuation_settings {
  model &md;
  std::string parameter_name;
  rmodel_plsolver_type lsolver;
  std::uint32_t max_iter = 10, thr_iter = 8;
  double max_res = 1e-6, max_diff = 1e-6, min_ang = 0.9;
  double h_init = 0.01, h_max = 0.1, h_min = 1e-5, h_inc = 1.3, h_dec = 0.5;
  double epsilon = 1e-8, max_res_solve = 1e-7;
  int noise = 0;
  lavo::iteration_controller::callback_type callback = nullptr;
  /// Tangent restarts allowed in one step before it fails.
  std::uint32_t max_restarts = 20;
  continuation_settings(model &m, const std::string &param, rmodel_plsolver_type ls)
      : md(m), parameter_name(param), lsolver(std::move(ls)) {}
};

/// The first unit tangent at (U, lambda), in the direction of the sign of T_lambda (0
/// counts as positive); h = h_init.
void init_Moore_Penrose_continuation(continuation_settings &s, const std::vector<double> &U, double lambda,
                                     std::vector<double> &T_U, double &T_lambda, double &h);
/// One accepted predictor-corrector step; U, lambda, the tangent and h receive the new
/// point, tangent and step length. After max_restarts tangent restarts without an
/// accepted step: "Moore-Penrose continuation: no acceptable step", the arguments as they
/// were at the call. The model holds the last point evaluated.
bool Moore_Penrose_continuation(continuation_settings &s, std::vector<double> &U, double &lambda,
                                std::vector<double> &T_U, double &T_lambda, double &h);

} // namespace velmor

#endif
