#include "model/velmor_model_solvers.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "lavo/lavo_blas_interface.h"
#include "lavo/lavo_dependent_constraints.h"
#include "lavo/lavo_finite_system.h"
#include "lavo/lavo_held_split.h"
#include "lavo/lavo_multiplier_columns.h"
#include "core/core_error.h"
#include "core/lavo_out_of_memory.h"
#include "lavo/lavo_precond_ildlt.h"
#include "lavo/lavo_precond_ilu.h"
#include "lavo/lavo_precond_ilut.h"
#include "lavo/lavo_precond_ilutp.h"
#include "lavo/lavo_penalised_rows.h"
#include "lavo/lavo_precond.h"
#include "lavo/lavo_saddle_elimination.h"
#include "lavo/lavo_solver_cg.h"
#include "lavo/lavo_solver_gmres.h"
#include "lavo/lavo_verdict.h"
#include "lavo/lavo_verdict_refinement.h"
#include "model/velmor_models.h"
#include "lavo/velmor_superlu.h"
#include "lavo/velmor_superlu_memory.h"

namespace velmor {

// ---------------------------------------------------------------------------------------
// Linear solvers

namespace {
// What a stage of a solve allocates, for the out-of-memory message.
std::string of_system(const std::string &what, std::size_t unknowns) {
  return what + " of a system of " + std::to_string(unknowns) + " unknowns";
}

const int gmres_restart = 500;

template <typename M> std::size_t stored_entries(const M &A) {
  std::size_t stored = 0;
  for (lavo::size_type j = 0; j < A.ncols(); ++j)
    lavo::for_each_stored(A.col(j), [&](lavo::size_type, const auto &) { ++stored; });
  return stored;
}

// A in compressed columns: its own arrays, or `copy` made of it.
template <typename T> lavo::csc_matrix_ref<T> compressed_ref(const lavo::csc_matrix<T> &A, lavo::csc_matrix<T> &) {
  return A.ref();
}
template <typename M, typename T> lavo::csc_matrix_ref<T> compressed_ref(const M &A, lavo::csc_matrix<T> &copy) {
  copy.init_from(A);
  return copy.ref();
}

// A long stage of a solve (a factorisation, an incomplete one), said when noisy: when it
// starts, with the system's size, and when it ends, with its time. An error ends it silently.
class noisy_stage {
public:
  template <typename M>
  noisy_stage(const lavo::iteration_controller &iter, const std::string &what, const M &A)
      : noisy_(iter.get_noisy() > 0), what_(what), start_(std::chrono::steady_clock::now()),
        exceptions_(std::uncaught_exceptions()) {
    if (noisy_)
      std::cout << what_ << ": factorising a system of " << A.ncols() << " unknowns and " << stored_entries(A)
                << " stored entries" << std::endl;
  }
  ~noisy_stage() {
    if (!noisy_ || std::uncaught_exceptions() > exceptions_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::cout << what_ << ": done in " << seconds << " s" << std::endl;
  }
  noisy_stage(const noisy_stage &) = delete;
  noisy_stage &operator=(const noisy_stage &) = delete;

private:
  bool noisy_;
  std::string what_;
  std::chrono::steady_clock::time_point start_;
  int exceptions_;
};


// The preconditioner `make` builds for K (of n unknowns): named when memory runs out,
// `method` said when noisy.
template <typename PRECOND, typename K_TYPE, typename MAKE>
PRECOND preconditioner(const lavo::iteration_controller &iter, const char *method, const std::string &name,
                       const K_TYPE &K, std::size_t n, MAKE make) {
  const noisy_stage stage(iter, method, K);
  return lavo::naming_allocation(of_system(name, n), make);
}

// How an iterative road watches its progress: the residual it measures must halve within
// this many of its tests, or half the tests of the run so far when more (CG tests every
// iteration, GMRES once per restart cycle).
const lavo::size_type cg_progress_window = 500, gmres_progress_window = 4;
// A GMRES run whose fall over its last half of restart cycles, kept up, needs more than this
// many times the cycles done ends: an incomplete factorisation that lost its pivots leaves
// a residual falling like 1 / k, which halves when k doubles. CG converges at least
// linearly on the regular systems it takes: asked for by name, its window alone watches it.
const double gmres_crawl = 2;
// The default road's CG, which turns to the direct road when it stalls, ends a crawl too:
// on a singular model its residual can fall ever more slowly without closing its window,
// for tens of thousands of iterations.
const double cg_crawl = 8;
// GMRES with its preconditioner, each of the two named when memory runs out.
template <typename PRECOND, typename MAT, typename VECT, typename MAKE>
void preconditioned_gmres(const char *name, const char *method, MAKE make, const MAT &M, VECT &x, const VECT &b,
                          lavo::iteration_controller &iter, lavo::iterative_stall *stall) {
  const PRECOND P = preconditioner<PRECOND>(iter, method, name, M, x.size(), make);
  lavo::naming_allocation(
      of_system("the GMRES basis (" + std::to_string(gmres_restart + 1) + " vectors)", x.size()), [&] {
        lavo::dense_matrix<typename VECT::value_type> basis(lavo::size_type(x.size()), gmres_restart + 1);
        lavo::iterate_to_verdict(M, x, b, iter, gmres_progress_window, (std::string("gmres/") + method).c_str(),
                           [&](lavo::iteration_controller &run, VECT &y, const VECT &c) {
                             lavo::gmres(M, y, c, P, gmres_restart, run, basis);
                           }, gmres_crawl, stall);
      });
}
} // namespace

namespace {
// The solves, for any of the matrix forms a solver takes.

void print_condition(double c) { std::cout << "condition number: " << c << std::endl; }

// A system of dependent constraints, solved by the one-shot solve, which sets them aside,
// tells one whose constraints are inconsistent, and warns once; its answer is judged, not
// refined.
template <typename M, typename VECT>
void set_aside_solve(const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter) {
  double rcond = 0.0;
  lavo::naming_allocation(of_system("the SuperLU factors", x.size()),
                          [&] { lavo::SuperLU_solve(A, x, b, rcond, lavo::superlu_colamd); });
  if (iter.get_noisy()) print_condition(1.0 / rcond);
  lavo::judge_direct_answer(A, x, b, iter);
}

// The whole-system solve, after the elimination of the multipliers and the penalised rows'
// blocks were tried: its factors kept for the refinement; a system of dependent constraints
// set aside.
template <typename M, typename VECT>
void superlu_whole_solve(const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter) {
  typedef typename VECT::value_type T;
  lavo::csc_matrix<T> copy;
  const lavo::csc_matrix_ref<T> a = compressed_ref(A, copy);
  if (!lavo::find_dependent_constraints(a).columns.empty()) return set_aside_solve(A, x, b, iter);
  lavo::SuperLU_factor<T> f;
  lavo::SuperLU_warn_if_dense(a.ncols(), a.nnz());
  lavo::naming_allocation(of_system("the SuperLU factors", x.size()), [&] { f.build_with(a); });
  copy = lavo::csc_matrix<T>();
  f.solve(x, b);
  if (iter.get_noisy()) print_condition(1.0 / f.rcond());
  lavo::refine_to_verdict(A, [&](const VECT &r, VECT &d) { f.solve(d, r); }, x, b, iter);
}

// Multipliers are eliminated, and penalised rows factorised apart, when the structure
// allows it (eliminate(then, &rcond) and the blocks' solve); the whole system is factorised
// otherwise. The road is the same quiet or noisy, and so is its verdict: the elimination
// and the blocks estimate the whole system's condition through their own solves while
// their factors live (lavo_condition_estimate.h), of the system as the whole factorisation
// equilibrates it, and refuse it as the whole factorisation would. Noisy, that figure is
// printed: it stands for the 1/rcond that the whole factorisation prints. Every road's
// answer is refined to the verdict through its own solve (refine_to_verdict).
// A singular model's system is, most often, a model that does not hold every unknown: the
// refusal says so.
template <typename M, typename VECT, typename ELIMINATE>
void superlu_solve_by(const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter, ELIMINATE eliminate) {
  typedef typename VECT::value_type T;
  try {
    const noisy_stage stage(iter, "superlu", A);
    double rcond = 0;
    VECT y;
    const lavo::system_solve_use<T> refine = [&](const lavo::system_solve<T> &solve) {
      y.assign(b.size(), T(0));
      solve(b, y, false);
      lavo::refine_to_verdict(A, [&](const VECT &r, VECT &d) { solve(r, d, false); }, y, b, iter);
    };
    const auto factors = of_system("the SuperLU factors", x.size());
    if (lavo::naming_allocation(factors, [&] { return eliminate(refine, &rcond); }) ||
        lavo::naming_allocation(factors, [&] { return lavo::penalised_rows_solve(A, x, b, refine, &rcond); })) {
      if (iter.get_noisy()) print_condition(1.0 / rcond);
      x.swap(y);
      return;
    }
    superlu_whole_solve(A, x, b, iter);
  } catch (const lavo::superlu_singular_error &e) {
    throw lavo::superlu_singular_error(
        std::string(e.what()) +
            "; likely cause: the model does not hold every unknown (a missing Dirichlet condition, or a condition on "
            "a region that holds no dof)" +
            (e.to_rounding() ? ", or terms of sizes too far apart (a penalization coefficient that drowns the others)"
                             : ""),
        e.to_rounding());
  }
}
template <typename M, typename VECT>
void superlu_solve(const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter) {
  superlu_solve_by(A, x, b, iter, [&](const lavo::system_solve_use<typename VECT::value_type> &then, double *rcond) {
    return lavo::saddle_elimination_solve(A, x, b, then, rcond);
  });
}
template <typename T>
void superlu_solve_in_place(lavo::csc_matrix<T> &A, std::vector<T> &x, const std::vector<T> &b,
                            lavo::iteration_controller &iter) {
  superlu_solve_by(std::as_const(A), x, b, iter, [&](const lavo::system_solve_use<T> &then, double *rcond) {
    return lavo::saddle_elimination_solve_in_place(A, x, b, then, rcond);
  });
}

template <typename M, typename VECT>
void cg_ildlt_solve(const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter,
                    lavo::iterative_stall *stall = nullptr) {
  // The default road, which can turn to the direct one, also ends a crawl.
  const double crawl = stall && stall->hand_back ? cg_crawl : 0;
  const auto P = preconditioner<lavo::ildlt_precond<M>>(iter, "ildlt", "the ILDLT preconditioner", A, x.size(),
                                                        [&] { return lavo::ildlt_precond<M>(A); });
  lavo::naming_allocation(of_system("the conjugate gradient vectors", x.size()), [&] {
    lavo::iterate_to_verdict(A, x, b, iter, cg_progress_window, "cg/ildlt",
                       [&](lavo::iteration_controller &run, VECT &y, const VECT &c) { lavo::cg(A, y, c, P, run); },
                       crawl, stall);
  });
}

template <typename M, typename VECT>
void gmres_ilu_solve(const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter,
                    lavo::iterative_stall *stall = nullptr) {
  preconditioned_gmres<lavo::ilu_precond<M>>("the ILU preconditioner", "ilu",
                                             [&] { return lavo::ilu_precond<M>(A); }, A, x, b, iter, stall);
}

template <typename M, typename VECT>
void gmres_ilut_solve(const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter,
                    lavo::iterative_stall *stall = nullptr) {
  preconditioned_gmres<lavo::ilut_precond<M>>("the ILUT preconditioner", "ilut",
                                              [&] { return lavo::ilut_precond<M>(A, 40, 1e-7); }, A, x, b, iter, stall);
}

template <typename M, typename VECT>
void gmres_ilutp_solve(const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter,
                    lavo::iterative_stall *stall = nullptr) {
  preconditioned_gmres<lavo::ilutp_precond<M>>("the ILUTP preconditioner", "ilutp",
                                               [&] { return lavo::ilutp_precond<M>(A, 20, 1e-7); }, A, x, b, iter, stall);
}

// Before an iterative road: a system whose multipliers depend on each other is solved as the
// direct road solves it, set aside, with its warning or its refusal. Iterating on it, the
// incomplete factorisations replace its zero pivots, and the iteration answers consistent
// copies without a word and stalls on inconsistent ones. True when it answered. A system
// without multipliers (a pressure is none) is not searched; nor is one whose unknowns
// without a diagonal only leave directions free (a pressure's constant), which the
// iteration answers.
template <typename M, typename VECT>
bool dependent_constraints_set_aside(const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter) {
  typedef typename VECT::value_type T;
  lavo::csc_matrix<T> copy;
  const lavo::csc_matrix_ref<T> a = compressed_ref(A, copy);
  std::vector<lavo::size_type> multipliers, others;
  lavo::split_multiplier_columns(a, multipliers, others);
  if (multipliers.empty() || !lavo::find_dependent_constraints(a).constraints_dependent()) return false;
  if (iter.get_noisy()) std::cout << "linear solver: superlu (dependent constraints)" << std::endl;
  copy = lavo::csc_matrix<T>();
  set_aside_solve(A, x, b, iter);
  return true;
}

// A system without unknowns (every unknown constrained away) has the empty solution; the
// factorisations and preconditioners refuse an empty matrix.
template <typename M, typename VECT> bool empty_system(const M &A, const VECT &x, const VECT &b) {
  return A.nrows() == 0 && A.ncols() == 0 && x.size() == 0 && b.size() == 0;
}

} // namespace

namespace {
template <typename M, typename VECT>
void solve_by_kind(linear_solver_kind k, const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter,
                   lavo::iterative_stall *stall = nullptr) {
  switch (k) {
  case linear_solver_kind::superlu: superlu_solve(A, x, b, iter); return;
  case linear_solver_kind::cg_ildlt: cg_ildlt_solve(A, x, b, iter, stall); return;
  case linear_solver_kind::gmres_ilu: gmres_ilu_solve(A, x, b, iter, stall); return;
  case linear_solver_kind::gmres_ilut: gmres_ilut_solve(A, x, b, iter, stall); return;
  case linear_solver_kind::gmres_ilutp: gmres_ilutp_solve(A, x, b, iter, stall); return;
  }
}

// An iterative road asked for by name, its dependent constraints set aside first.
template <linear_solver_kind K, typename M, typename VECT>
void iterative_road(const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter) {
  if (!dependent_constraints_set_aside(A, x, b, iter)) solve_by_kind(K, A, x, b, iter);
}

template <typename M> bool has_multipliers(const M &A) {
  std::vector<bool> diagonal(A.ncols(), false);
  for (lavo::size_type j = 0; j < A.ncols(); ++j)
    lavo::for_each_stored(A.col(j), [&](lavo::size_type i, const auto &v) {
      if (i == j && v != 0.0) diagonal[j] = true;
    });
  return std::find(diagonal.begin(), diagonal.end(), false) != diagonal.end();
}

// The multipliers eliminated, the rest iterated on: CG/ILDLT for a coercive rest, GMRES/ILU
// otherwise; the verdict is the whole system's. False, x untouched, when the elimination
// does not serve.
template <typename M, typename VECT>
bool eliminated_iterative_solve(const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter,
                                bool coercive_rest, lavo::iterative_stall *stall) {
  typedef typename VECT::value_type T;
  typedef lavo::csc_matrix<T> K_type;
  lavo::multipliers_eliminated<T> E;
  if (!lavo::naming_allocation(of_system("the elimination of the multipliers", x.size()), [&] { return E.build(A); }))
    return false;
  const K_type &K = E.free_block();
  VECT bf, xf(E.free_count());
  if (iter.get_noisy())
    std::cout << "linear solver: " << (coercive_rest ? "cg/ildlt" : "gmres/ilu") << " on the " << E.free_count()
              << " unknowns left once the " << E.multiplier_count() << " multipliers are eliminated" << std::endl;
  if (coercive_rest) {
    const auto P = preconditioner<lavo::ildlt_precond<K_type>>(iter, "ildlt", "the ILDLT preconditioner", K, xf.size(),
                                                               [&] { return lavo::ildlt_precond<K_type>(K); });
    lavo::naming_allocation(of_system("the conjugate gradient vectors", xf.size()), [&] {
      lavo::iterate_to_verdict(A, x, b, iter, cg_progress_window, "cg/ildlt",
                         [&](lavo::iteration_controller &run, VECT &y, const VECT &c) {
                           E.free_rhs(c, bf);
                           E.free_part(y, xf);
                           lavo::cg(K, xf, bf, P, run);
                           E.assemble(c, xf, y);
                         }, cg_crawl, stall);
    });
  } else {
    const auto P = preconditioner<lavo::ilu_precond<K_type>>(iter, "ilu", "the ILU preconditioner", K, xf.size(),
                                                             [&] { return lavo::ilu_precond<K_type>(K); });
    lavo::naming_allocation(
        of_system("the GMRES basis (" + std::to_string(gmres_restart + 1) + " vectors)", xf.size()), [&] {
          lavo::dense_matrix<T> basis(lavo::size_type(xf.size()), gmres_restart + 1);
          lavo::iterate_to_verdict(A, x, b, iter, gmres_progress_window, "gmres/ilu",
                             [&](lavo::iteration_controller &run, VECT &y, const VECT &c) {
                               E.free_rhs(c, bf);
                               E.free_part(y, xf);
                               lavo::gmres(K, xf, bf, P, gmres_restart, run, basis);
                               E.assemble(c, xf, y);
                             }, gmres_crawl, stall);
        });
  }
  return true;
}

// A coercive model's system that is not definite in its held rows (a mass whose P2
// coefficient jumps inside the cells): its held block solved apart, conjugate gradients on
// the ordinary rows (lavo_held_split.h); the verdict is the whole system's. False, x
// untouched, when the split does not serve.
template <typename M, typename VECT>
bool held_split_iterative_solve(const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter,
                                lavo::iterative_stall *stall) {
  typedef typename VECT::value_type T;
  typedef lavo::csc_matrix<T> K_type;
  lavo::held_split<T> S;
  if (!lavo::naming_allocation(of_system("the held block", x.size()), [&] { return S.build(A); })) return false;
  const K_type &K = S.free_block();
  if (iter.get_noisy())
    std::cout << "linear solver: cg/ildlt on the " << S.free_count() << " unknowns not held; the " << S.held_count()
              << " held rows, not definite, solved apart" << std::endl;
  const auto P = preconditioner<lavo::ildlt_precond<K_type>>(iter, "ildlt", "the ILDLT preconditioner", K,
                                                             S.free_count(), [&] { return lavo::ildlt_precond<K_type>(K); });
  // The verdict reads the same held block: it borrows the split's.
  const lavo::held_block_loan<T> loan(&A, S.held_index(), S.block());
  lavo::naming_allocation(of_system("the conjugate gradient vectors", x.size()), [&] {
    lavo::iterate_to_verdict(A, x, b, iter, cg_progress_window, "cg",
                             [&](lavo::iteration_controller &run, VECT &y, const VECT &c) {
                               const bool solved = S.pass(y, c, [&](VECT &yf, const VECT &cf) {
                                 lavo::cg(K, yf, cf, P, run);
                               });
                               if (!solved)
                                 throw lavo::detail::solver_breakdown_error("the held block can no longer be solved");
                             }, cg_crawl, stall);
  });
  return true;
}

// The most memory the default road's factors may take when it turns to the direct road
// after its iteration stalled: a model that fits is answered (or refused with the direct
// road's cause), a larger one keeps the iterative answer and its warning.
const std::size_t direct_after_stall_bytes = std::size_t(4) << 30;

// After the default road's iteration stalled on A x = b: the direct road, within
// direct_after_stall_bytes. True when it answered (x, iter its answer and verdict); a
// refusal (a singular model, with its likely cause) passes on. False, x and iter as the
// iteration left them, when its factors do not fit.
template <typename M, typename VECT>
bool direct_after_stall(const M &A, VECT &x, const VECT &b, lavo::iteration_controller &iter) {
  if (iter.get_noisy()) std::cout << "linear solver: superlu (the iteration stalled)" << std::endl;
  const VECT kept = x;
  const lavo::iteration_controller before = iter;
  try {
    const lavo::superlu_memory_limit budget(direct_after_stall_bytes);
    superlu_solve(A, x, b, iter);
    return true;
  } catch (const std::bad_alloc &) {
  } catch (const lavo::superlu_singular_error &) {
    throw;
  } catch (const lavo::lavo_error &e) {
    if (std::string(e.what()).find("ran out of memory") == std::string::npos) throw;
  }
  if (iter.get_noisy()) std::cout << "linear solver: the factors do not fit in memory" << std::endl;
  x = kept;
  iter = before;
  return false;
}
} // namespace

template <typename MAT, typename VECT>
template <typename M>
void linear_solver_auto<MAT, VECT>::solve_any(const M &A, VECT &x, const VECT &b,
                                              lavo::iteration_controller &iter) const {
  if (empty_system(A, x, b)) return;
  lavo::refuse_non_finite(A, b);
  if (iter.get_noisy()) std::cout << "default linear solver: " << why_ << std::endl;
  if (kind_ != linear_solver_kind::superlu && dependent_constraints_set_aside(A, x, b, iter)) return;
  // Past the size rule the road iterates; where its iteration stalls (not its limit), the
  // direct road answers while its factors fit in memory: the residual that stops falling
  // names a model too hard for the preconditioner, or a singular one, which the direct road
  // refuses with its likely cause.
  lavo::iterative_stall stall;
  stall.hand_back = kind_ != linear_solver_kind::superlu;
  const auto end = [&] {
    if (!stall.stalled || direct_after_stall(A, x, b, iter)) return;
    if (lavo::warning_level() >= 2) lavo::issue_warning(2, __FILE__, __LINE__, stall.warning);
  };
  if (eliminate_ && kind_ != linear_solver_kind::superlu) {
    if (eliminated_iterative_solve(A, x, b, iter, coercive_rest_, &stall)) return end();
    // A saddle system that the elimination does not serve crawls under an incomplete
    // factorisation: the direct road, while its factors fit in memory.
    if (has_multipliers(A)) {
      if (iter.get_noisy()) std::cout << "linear solver: superlu (the multipliers could not be eliminated)" << std::endl;
      try {
        superlu_solve(A, x, b, iter);
        return;
      } catch (const std::bad_alloc &) {
        if (iter.get_noisy())
          std::cout << "linear solver: " << linear_solver_name(kind_) << " (the factors do not fit in memory)"
                    << std::endl;
      }
    }
  }
  if (kind_ == linear_solver_kind::cg_ildlt && held_split_iterative_solve(A, x, b, iter, &stall)) return end();
  if (iter.get_noisy()) std::cout << "linear solver: " << linear_solver_name(kind_) << std::endl;
  solve_by_kind(kind_, A, x, b, iter, &stall);
  end();
}
template <typename MAT, typename VECT>
void linear_solver_auto<MAT, VECT>::solve(const MAT &M, VECT &x, const VECT &b,
                                          lavo::iteration_controller &iter) const {
  solve_any(M, x, b, iter);
}
template <typename MAT, typename VECT>
void linear_solver_auto<MAT, VECT>::solve(const typename abstract_linear_solver<MAT, VECT>::compressed_matrix &M,
                                          VECT &x, const VECT &b, lavo::iteration_controller &iter) const {
  solve_any(M, x, b, iter);
}
template <typename MAT, typename VECT>
void linear_solver_auto<MAT, VECT>::solve_in_place(typename abstract_linear_solver<MAT, VECT>::compressed_matrix &M,
                                                   VECT &x, const VECT &b, lavo::iteration_controller &iter) const {
  if (kind_ == linear_solver_kind::superlu && !empty_system(M, x, b)) {
    lavo::refuse_non_finite(M, b);
    if (iter.get_noisy()) std::cout << "default linear solver: " << why_ << std::endl << "linear solver: superlu" << std::endl;
    superlu_solve_in_place(M, x, b, iter);
    return;
  }
  solve_any(std::as_const(M), x, b, iter);
}

const char *linear_solver_name(linear_solver_kind k) {
  switch (k) {
  case linear_solver_kind::superlu: return "superlu";
  case linear_solver_kind::cg_ildlt: return "cg/ildlt";
  case linear_solver_kind::gmres_ilu: return "gmres/ilu";
  case linear_solver_kind::gmres_ilut: return "gmres/ilut";
  case linear_solver_kind::gmres_ilutp: return "gmres/ilutp";
  }
  return "";
}

#define VELMOR_MODEL_SOLVER_SOLVES(CLASS, IMPL)                                                                  \
  template <typename MAT, typename VECT>                                                                         \
  void CLASS<MAT, VECT>::solve(const MAT &M, VECT &x, const VECT &b, lavo::iteration_controller &iter) const {   \
    if (empty_system(M, x, b)) return;                                                                           \
    lavo::refuse_non_finite(M, b);                                                                               \
    IMPL(M, x, b, iter);                                                                                         \
  }                                                                                                              \
  template <typename MAT, typename VECT>                                                                         \
  void CLASS<MAT, VECT>::solve(const typename abstract_linear_solver<MAT, VECT>::compressed_matrix &M, VECT &x,  \
                               const VECT &b, lavo::iteration_controller &iter) const {                          \
    if (empty_system(M, x, b)) return;                                                                           \
    lavo::refuse_non_finite(M, b);                                                                               \
    IMPL(M, x, b, iter);                                                                                         \
  }
VELMOR_MODEL_SOLVER_SOLVES(linear_solver_superlu, superlu_solve)
template <typename MAT, typename VECT>
void linear_solver_superlu<MAT, VECT>::solve_in_place(
    typename abstract_linear_solver<MAT, VECT>::compressed_matrix &M, VECT &x, const VECT &b,
    lavo::iteration_controller &iter) const {
  if (empty_system(M, x, b)) return;
  lavo::refuse_non_finite(M, b);
  superlu_solve_in_place(M, x, b, iter);
}
VELMOR_MODEL_SOLVER_SOLVES(linear_solver_cg_preconditioned_ildlt, iterative_road<linear_solver_kind::cg_ildlt>)
VELMOR_MODEL_SOLVER_SOLVES(linear_solver_gmres_preconditioned_ilu, iterative_road<linear_solver_kind::gmres_ilu>)
VELMOR_MODEL_SOLVER_SOLVES(linear_solver_gmres_preconditioned_ilut, iterative_road<linear_solver_kind::gmres_ilut>)
VELMOR_MODEL_SOLVER_SOLVES(linear_solver_gmres_preconditioned_ilutp, iterative_road<linear_solver_kind::gmres_ilutp>)
#undef VELMOR_MODEL_SOLVER_SOLVES

template <typename MAT, typename VECT>
std::unique_ptr<abstract_linear_solver<MAT, VECT>> make_linear_solver(linear_solver_kind k) {
  switch (k) {
  case linear_solver_kind::superlu: return std::make_unique<linear_solver_superlu<MAT, VECT>>();
  case linear_solver_kind::cg_ildlt: return std::make_unique<linear_solver_cg_preconditioned_ildlt<MAT, VECT>>();
  case linear_solver_kind::gmres_ilu: return std::make_unique<linear_solver_gmres_preconditioned_ilu<MAT, VECT>>();
  case linear_solver_kind::gmres_ilut:
    return std::make_unique<linear_solver_gmres_preconditioned_ilut<MAT, VECT>>();
  case linear_solver_kind::gmres_ilutp:
    return std::make_unique<linear_solver_gmres_preconditioned_ilutp<MAT, VECT>>();
  }
  return nullptr;
}

#define VELMOR_MODEL_SOLVER_INSTANCES(M, V)                                                                      \
  template class linear_solver_superlu<M, V>;                                                                    \
  template class linear_solver_auto<M, V>;                                                                       \
  template class linear_solver_cg_preconditioned_ildlt<M, V>;                                                    \
  template class linear_solver_gmres_preconditioned_ilu<M, V>;                                                   \
  template class linear_solver_gmres_preconditioned_ilut<M, V>;                                                  \
  template class linear_solver_gmres_preconditioned_ilutp<M, V>;                                                 \
  template std::unique_ptr<abstract_linear_solver<M, V>> make_linear_solver<M, V>(linear_solver_kind);
VELMOR_MODEL_SOLVER_INSTANCES(solver_real_ws_matrix, solver_real_vector)
VELMOR_MODEL_SOLVER_INSTANCES(solver_complex_ws_matrix, solver_complex_vector)
VELMOR_MODEL_SOLVER_INSTANCES(solver_real_rs_matrix, solver_real_vector)
VELMOR_MODEL_SOLVER_INSTANCES(solver_complex_rs_matrix, solver_complex_vector)

linear_solver_kind default_linear_solver_kind(std::uint32_t n, unsigned d, bool coercive) {
  if ((n < 300000 && d <= 2) || (n < 15000 && d <= 3) || n < 1000) return linear_solver_kind::superlu;
  if (coercive) return linear_solver_kind::cg_ildlt;
  return d <= 2 ? linear_solver_kind::gmres_ilut : linear_solver_kind::gmres_ilu;
}

namespace {
bool same_nocase(const std::string &a, const char *b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return i == a.size() && !b[i];
}
} // namespace

linear_solver_kind linear_solver_kind_of_name(const std::string &name, std::uint32_t n, unsigned d, bool coercive) {
  if (same_nocase(name, "superlu")) return linear_solver_kind::superlu;
  if (same_nocase(name, "mumps")) LAVO_THROW_ERROR("Mumps is not interfaced");
  if (same_nocase(name, "cg/ildlt")) return linear_solver_kind::cg_ildlt;
  if (same_nocase(name, "gmres/ilu")) return linear_solver_kind::gmres_ilu;
  if (same_nocase(name, "gmres/ilut")) return linear_solver_kind::gmres_ilut;
  if (same_nocase(name, "gmres/ilutp")) return linear_solver_kind::gmres_ilutp;
  if (same_nocase(name, "auto")) return default_linear_solver_kind(n, d, coercive);
  LAVO_THROW_ERROR("Unknown linear solver '" << name
                                                << "': the names taken are 'superlu', 'cg/ildlt', 'gmres/ilu',"
                                                   " 'gmres/ilut', 'gmres/ilutp' and 'auto' (case ignored)");
}

namespace {
// The default solver of md, and why: the size rule on the unknowns, the dimension and the
// coercivity, the multipliers eliminated past the direct road when the model has some.
template <typename MAT, typename VECT> std::unique_ptr<abstract_linear_solver<MAT, VECT>> auto_solver(const model &md) {
  const std::uint32_t n = md.nb_dof();
  const unsigned d = md.leading_dimension();
  const bool coercive = md.is_coercive(), rest = md.is_coercive_apart_from_multipliers();
  const linear_solver_kind k = default_linear_solver_kind(n, d, coercive);
  std::ostringstream why;
  why << n << " unknowns, dimension " << d << ", "
      << (coercive ? "coercive" : rest ? "coercive apart from its multipliers" : "not coercive");
  return std::make_unique<linear_solver_auto<MAT, VECT>>(k, !coercive, rest, why.str());
}
} // namespace

rmodel_plsolver_type rdefault_linear_solver(const model &md) {
  return auto_solver<solver_real_ws_matrix, solver_real_vector>(md);
}
cmodel_plsolver_type cdefault_linear_solver(const model &md) {
  return auto_solver<solver_complex_ws_matrix, solver_complex_vector>(md);
}
rmodel_plsolver_type rselect_linear_solver(const model &md, const std::string &name) {
  // The size rule is read only for "auto": other names need no up-to-date model.
  if (same_nocase(name, "auto")) return rdefault_linear_solver(md);
  return make_linear_solver<solver_real_ws_matrix, solver_real_vector>(
      linear_solver_kind_of_name(name, 0, md.leading_dimension(), md.is_coercive()));
}
cmodel_plsolver_type cselect_linear_solver(const model &md, const std::string &name) {
  if (same_nocase(name, "auto")) return cdefault_linear_solver(md);
  return make_linear_solver<solver_complex_ws_matrix, solver_complex_vector>(
      linear_solver_kind_of_name(name, 0, md.leading_dimension(), md.is_coercive()));
}

// ---------------------------------------------------------------------------------------
// The standard solve

namespace {

template <typename T> struct system_of;
template <> struct system_of<double> {
  static lavo::csc_matrix<double> &tangent(model &md) { return md.real_compressed_tangent_matrix(); }
  static std::vector<double> &rhs(model &md) { return md.real_rhs(); }
  static double real_part(double x) { return x; }
};
template <> struct system_of<complex_type> {
  static lavo::csc_matrix<complex_type> &tangent(model &md) { return md.complex_compressed_tangent_matrix(); }
  static std::vector<complex_type> &rhs(model &md) { return md.complex_rhs(); }
  static double real_part(complex_type x) { return x.real(); }
};

template <typename T> double norm2(const std::vector<T> &v) { return lavo::blas::nrm2(int(v.size()), v.data()); }

// Sum of correction times right-hand side: the real part of the product without conjugation.
template <typename T> double slope(const std::vector<T> &d, const std::vector<T> &r) {
  return system_of<T>::real_part(lavo::blas::dotu(int(d.size()), d.data(), r.data()));
}

// The variable whose unknowns hold global index i: "dof K of 'NAME'".
std::string dof_of(const model &md, lavo::size_type i) {
  for (const auto &v : md.variables())
    if (v.second.interval.first <= i && i < v.second.interval.second)
      return "dof " + std::to_string(i - v.second.interval.first) + " of '" + v.first + "'";
  return "an unknown of no variable";
}

template <typename LIST> bool term_holds_non_finite(const LIST &list, lavo::size_type j) {
  return j < list.size() && !lavo::all_finite(list[j]);
}

// A brick's term j: whether one of its kept matrices or vectors holds a value that is not a
// finite number (a nonlinear brick's terms are dropped after the assembly: never).
bool brick_term_non_finite(const brick_description &b, lavo::size_type j) {
  if (j < b.real_matrices.size() && !lavo::all_finite_entries(b.real_matrices[j])) return true;
  if (j < b.complex_matrices.size() && !lavo::all_finite_entries(b.complex_matrices[j])) return true;
  for (const auto &l : b.real_rhs_lists) if (term_holds_non_finite(l, j)) return true;
  for (const auto &l : b.real_sym_rhs_lists) if (term_holds_non_finite(l, j)) return true;
  for (const auto &l : b.complex_rhs_lists) if (term_holds_non_finite(l, j)) return true;
  for (const auto &l : b.complex_sym_rhs_lists) if (term_holds_non_finite(l, j)) return true;
  return false;
}

// Refuses md's system K x = b when it holds a value that is not a finite number, saying
// where: the entry, the variables of its row (and column) and the first brick whose term
// holds one. Read only on that error: the scan of the terms costs nothing otherwise.
template <typename T> void refuse_non_finite_system(const model &md, const lavo::csc_matrix<T> &K, const std::vector<T> &b) {
  const lavo::non_finite_entry e = lavo::find_non_finite(K, b);
  if (!e.found) return;
  std::ostringstream text;
  text << lavo::non_finite_text(e) << ": row " << e.row << " is " << dof_of(md, e.row);
  if (e.in_matrix) text << ", column " << e.column << " is " << dof_of(md, e.column);
  bool named = false;
  for (lavo::size_type ib : md.valid_bricks()) {
    const brick_description &br = md.brick_record(ib);
    for (lavo::size_type j = 0; j < br.terms.size() && !named; ++j)
      if (brick_term_non_finite(br, j)) {
        const term_description &t = br.terms[j];
        text << "; it comes from the term on '" << t.first_variable << "'"
             << (t.is_matrix && t.second_variable != t.first_variable ? " and '" + t.second_variable + "'" : "")
             << " of brick " << ib << " (counted from 0: " << br.brick->brick_name() << ")";
        named = true;
      }
    if (named) break;
  }
  for (const auto &v : md.variables()) {
    if (named) break;
    const bool held = v.second.is_complex ? !v.second.complex_values.empty() && !lavo::all_finite(v.second.complex_values[0])
                                          : !v.second.real_values.empty() && !lavo::all_finite(v.second.real_values[0]);
    if (held) {
      text << (v.second.is_variable ? "; the value of the variable '" : "; the data '") << v.first << "' holds one"
           << (v.second.is_variable ? " (an iterate that diverged?)" : "");
      named = true;
    }
  }
  LAVO_THROW_ERROR(text.str());
}

template <typename T> struct model_problem {
  model &md;
  abstract_newton_line_search &ls;
  std::vector<T> saved_state;
  std::vector<T> &state;
  std::vector<T> &rhs;
  bool with_pseudo_potential;
};

// state = saved + alpha d.
template <typename T> void step_state(model_problem<T> &pb, double alpha, const std::vector<T> &d) {
  for (size_t i = 0; i < pb.state.size(); ++i) pb.state[i] = pb.saved_state[i] + T(alpha) * d[i];
}

template <typename T> double measure(model_problem<T> &pb) {
  pb.md.to_variables(pb.state);
  if (pb.with_pseudo_potential) {
    pb.md.assembly(assembly_pseudo_potential);
    return pb.md.pseudo_potential();
  }
  pb.md.assembly(assembly_rhs);
  return norm2(pb.rhs);
}

template <typename T>
double Newton_line_search_step(model_problem<T> &pb, const std::vector<T> &d, lavo::iteration_controller &iter) {
  pb.md.update_sizes();
  pb.saved_state = pb.state;
  double R0;
  if (pb.with_pseudo_potential) {
    pb.md.to_variables(pb.state);
    pb.md.assembly(assembly_pseudo_potential);
    R0 = pb.md.pseudo_potential();
  } else {
    R0 = norm2(pb.rhs);
  }
  pb.ls.init_search(R0, iter.get_iteration(), slope(d, pb.rhs));
  double alpha, evaluated = -1.0;
  for (;;) {
    alpha = pb.ls.next_try();
    step_state(pb, alpha, d);
    if (alpha < 1e-10) break;
    const double r = measure(pb);
    evaluated = alpha;
    if (pb.ls.is_converged(r, slope(d, pb.rhs))) break;
  }
  // The model's right-hand side must belong to the accepted state: evaluate it again
  // whenever the accepted step is not the one evaluated last.
  const double accepted = pb.ls.converged_value();
  if (accepted != evaluated || pb.with_pseudo_potential) {
    alpha = accepted;
    step_state(pb, alpha, d);
    pb.ls.converged_residual();
    pb.md.to_variables(pb.state);
    pb.md.assembly(assembly_rhs);
  }
  return alpha;
}

template <typename T, typename SOLVER>
void classical_Newton(model_problem<T> &pb, lavo::iteration_controller &iter, const SOLVER &solver) {
  lavo::iteration_controller inner = iter;
  inner.reduce_noisy();
  inner.set_tolerance(iter.get_tolerance() * 0.05);
  inner.set_maxiter(10000);
  pb.md.update_sizes();
  pb.md.to_variables(pb.state);
  pb.md.assembly(assembly_rhs);
  const size_t n = pb.rhs.size();
  std::vector<T> d(n), b(n);
  for (;;) {
    const double res = norm2(pb.rhs);
    // A residual that is not a number never converges: stop rather than loop for ever.
    if (!std::isfinite(res)) refuse_non_finite_system(pb.md, lavo::csc_matrix<T>(), pb.rhs);
    LAVO_ASSERT_THROW(std::isfinite(res), "Newton: non-finite residual");
    if (iter.finished(res)) break;
    lavo::iteration_controller linear = inner;
    if (iter.get_noisy() > 1) std::cout << "starting computing tangent matrix" << std::endl;
    pb.md.update_sizes();
    pb.md.to_variables(pb.state);
    lavo::naming_allocation(of_system("the tangent matrix", n), [&] { pb.md.assembly(assembly_matrix); });
    std::fill(d.begin(), d.end(), T(0));
    std::copy(pb.rhs.begin(), pb.rhs.end(), b.begin());
    if (iter.get_noisy() > 1) std::cout << "starting linear solver" << std::endl;
    refuse_non_finite_system(pb.md, system_of<T>::tangent(pb.md), b);
    solver.solve_in_place(system_of<T>::tangent(pb.md), d, b, linear);
    if (iter.get_noisy() > 1) std::cout << "linear solver done" << std::endl;
    const double alpha = Newton_line_search_step(pb, d, iter);
    if (iter.get_noisy()) std::cout << "alpha = " << alpha << " ";
    iter.increment();
  }
}

template <typename T, typename PSOLVER>
void standard_solve_impl(model &md, lavo::iteration_controller &iter, PSOLVER lsolver,
                         abstract_newton_line_search &ls, bool with_pseudo_potential) {
  std::vector<T> &rhs = system_of<T>::rhs(md);
  std::vector<T> state(rhs.size());
  md.from_variables(state);
  // The solves' search of dependent constraints takes the model's multipliers, not every
  // unknown without a diagonal (a pressure constrains nothing).
  const lavo::known_multipliers multipliers(md.multiplier_unknowns(), [&md](size_type i) { return md.unknown_name(i); });
  if (md.is_linear()) {
    lavo::naming_allocation(of_system("the tangent matrix", state.size()),
                            [&] { md.assembly(assembly_rhs | assembly_matrix); });
    refuse_non_finite_system(md, system_of<T>::tangent(md), rhs);
    lsolver->solve_in_place(system_of<T>::tangent(md), state, rhs, iter);
  } else {
    model_problem<T> pb{md, ls, std::vector<T>(), state, rhs, with_pseudo_potential};
    classical_Newton(pb, iter, *lsolver);
  }
  md.update_sizes();
  md.to_variables(state);
}

} // namespace

void standard_solve(model &md, lavo::iteration_controller &iter, rmodel_plsolver_type lsolver,
                    abstract_newton_line_search &ls, bool with_pseudo_potential) {
  standard_solve_impl<double>(md, iter, std::move(lsolver), ls, with_pseudo_potential);
}

void standard_solve(model &md, lavo::iteration_controller &iter, cmodel_plsolver_type lsolver,
                    abstract_newton_line_search &ls, bool with_pseudo_potential) {
  standard_solve_impl<complex_type>(md, iter, std::move(lsolver), ls, with_pseudo_potential);
}

// ---------------------------------------------------------------------------------------
// Moore-Penrose continuation

namespace {

typedef std::vector<double> dvec;

double dot(const dvec &a, const dvec &b) {
  LAVO_ASSERT_THROW(a.size() == b.size(), "dimensions mismatch");
  return lavo::blas::dotu(int(a.size()), a.data(), b.data());
}

struct continuation {
  continuation_settings &s;
  dvec work;

  lavo::iteration_controller inner() const {
    lavo::iteration_controller it(s.max_res_solve, s.noise, 40000);
    it.set_rhsnorm(1.0);
    it.set_callback(s.callback);
    return it;
  }
  void set_point(const dvec &U, double lambda) {
    s.md.set_real_variable(s.parameter_name)[0] = lambda;
    s.md.to_variables(U);
  }
  // The whole residual, linear bricks' -K U included: a linear model's plain right-hand
  // side is its load alone, which would leave U out of the curve's equation.
  void residual(const dvec &U, double lambda, dvec &F) {
    set_point(U, lambda);
    s.md.assembly(assembly_rhs | assembly_complete_rhs);
    const dvec &r = s.md.real_rhs();
    F.resize(r.size());
    for (size_t i = 0; i < r.size(); ++i) F[i] = -r[i];
  }
  void parameter_derivative(const dvec &U, double lambda, dvec &G) {
    residual(U, lambda + s.epsilon, G);
    residual(U, lambda, work);
    for (size_t i = 0; i < G.size(); ++i) G[i] = (G[i] - work[i]) / s.epsilon;
  }
  void assemble_tangent(const dvec &U, double lambda) {
    set_point(U, lambda);
    if (s.noise > 1) std::cout << "starting computing tangent matrix" << std::endl;
    s.md.assembly(assembly_matrix);
  }
  void solve(const dvec &b, dvec &x, lavo::iteration_controller &it) {
    x.assign(b.size(), 0.0);
    s.lsolver->solve_in_place(s.md.real_compressed_tangent_matrix(), x, b, it);
  }
  void tangent_solve(const dvec &U, double lambda, const dvec &b, dvec &x) {
    assemble_tangent(U, lambda);
    if (s.noise > 1) std::cout << "starting linear solver" << std::endl;
    lavo::iteration_controller it = inner();
    solve(b, x, it);
    if (s.noise > 1) std::cout << "linear solver done" << std::endl;
  }
  void double_solve(const dvec &U, double lambda, const dvec &b1, const dvec &b2, dvec &x1, dvec &x2) {
    assemble_tangent(U, lambda);
    lavo::iteration_controller it = inner();
    solve(b1, x1, it);
    solve(b2, x2, it);
  }
  void compute_tangent(const dvec &U, double lambda, dvec &T_U, double &T_lambda) {
    dvec G, x;
    parameter_derivative(U, lambda, G);
    tangent_solve(U, lambda, G, x);
    T_lambda = 1.0 / (T_lambda - dot(T_U, x));
    T_U.resize(x.size());
    for (size_t i = 0; i < x.size(); ++i) T_U[i] = -T_lambda * x[i];
    const double n = std::sqrt(dot(T_U, T_U) + T_lambda * T_lambda);
    for (double &v : T_U) v /= n;
    T_lambda /= n;
  }
  bool test_tangent(const dvec &U, double lambda, const dvec &T_U, double T_lambda) {
    dvec Y(U), T2(T_U);
    for (size_t i = 0; i < Y.size(); ++i) Y[i] += s.h_min * T_U[i];
    double tl2 = T_lambda;
    compute_tangent(Y, lambda + s.h_min * T_lambda, T2, tl2);
    return dot(T_U, T2) + tl2 * T_lambda >= s.min_ang;
  }
};

} // namespace

void init_Moore_Penrose_continuation(continuation_settings &s, const std::vector<double> &U, double lambda,
                                     std::vector<double> &T_U, double &T_lambda, double &h) {
  continuation c{s, dvec()};
  T_U.assign(U.size(), 0.0);
  T_lambda = T_lambda >= 0 ? 1.0 : -1.0;
  if (s.noise > 1) std::cout << "computing initial tangent" << std::endl;
  c.compute_tangent(U, lambda, T_U, T_lambda);
  h = s.h_init;
}

bool Moore_Penrose_continuation(continuation_settings &s, std::vector<double> &U, double &lambda,
                                std::vector<double> &T_U, double &T_lambda, double &h_io) {
  continuation c{s, dvec()};
  LAVO_ASSERT_THROW(T_U.size() == U.size(), "dimensions mismatch");
  // The caller's tangent and step change only when a step is accepted.
  dvec tU(T_U), Y, TY, F, G, x1, x2, dY(U.size());
  double tl = T_lambda, h = h_io;
  std::uint32_t reductions = 0, restarts = 0;
  for (;;) {
    if (s.noise > 0) std::cout << "prediction with h = " << h << std::endl;
    Y = U;
    for (size_t i = 0; i < Y.size(); ++i) Y[i] += h * tU[i];
    double lY = lambda + h * tl, tlY = tl;
    TY = tU;
    if (s.noise > 0) std::cout << "starting correction " << std::endl;
    c.residual(Y, lY, F);
    std::uint32_t j = 0;
    bool converged = false;
    for (;;) {
      c.parameter_derivative(Y, lY, G);
      c.double_solve(Y, lY, F, G, x1, x2);
      const double dl = dot(TY, x1) / (dot(TY, x2) - tlY);
      for (size_t i = 0; i < Y.size(); ++i) {
        dY[i] = x1[i] - dl * x2[i];
        Y[i] -= dY[i];
      }
      lY -= dl;
      tlY = 1.0 / (tlY - dot(TY, x2));
      for (size_t i = 0; i < TY.size(); ++i) TY[i] = -tlY * x2[i];
      const double n = std::sqrt(dot(TY, TY) + tlY * tlY);
      for (double &v : TY) v /= n;
      tlY /= n;
      c.residual(Y, lY, F);
      const double res = std::sqrt(dot(F, F)), diff = std::sqrt(dot(dY, dY) + dl * dl);
      ++j;
      if (s.noise > 0) std::cout << "iter " << j << " residual " << res << " difference " << diff << std::endl;
      if (res <= s.max_res && diff <= s.max_diff) {
        converged = true;
        break;
      }
      if (j >= s.max_iter) break;
    }
    if (converged) {
      const double ang = dot(tU, TY) + tl * tlY;
      if (s.noise > 0) std::cout << "ang " << ang << std::endl;
      if (ang >= s.min_ang) {
        if (reductions == 0 && j < s.thr_iter) h = (s.h_inc * h < s.h_max) ? s.h_inc * h : s.h_max;
        U = Y;
        lambda = lY;
        T_U = TY;
        T_lambda = tlY;
        h_io = h;
        return true;
      }
    }
    if (h > s.h_min) {
      h = (s.h_dec * h > s.h_min) ? s.h_dec * h : s.h_min;
      ++reductions;
      continue;
    }
    // Restart the tangent, in either direction, until it passes the angle test.
    for (;;) {
      LAVO_ASSERT_THROW(restarts < s.max_restarts, "Moore-Penrose continuation: no acceptable step");
      ++restarts;
      dvec Yp(U);
      for (size_t i = 0; i < Yp.size(); ++i) Yp[i] += h * tU[i];
      c.compute_tangent(Yp, lambda + h * tl, tU, tl);
      if (c.test_tangent(U, lambda, tU, tl)) break;
      for (double &v : tU) v = -v;
      tl = -tl;
      if (c.test_tangent(U, lambda, tU, tl)) break;
    }
    h = s.h_init;
    reductions = 0;
  }
}

} // namespace velmor

// ---------------------------------------------------------------------------------------
// Line searches

namespace lavo {

namespace {
// A draw of the process-wide generator scaled to 0..32767, over 32767.5: in [0, 1).
double uniform_draw() {
  const double r = double(std::rand()) / (double(RAND_MAX) + 1.0) * 32768.0;
  return std::floor(r) / 32767.5;
}
} // namespace

void abstract_newton_line_search::start(double r, size_type git, double &alpha, double &first_res) {
  alpha = conv_alpha = 1.0;
  glob_it = git;
  first_res = conv_r = r;
  it = 0;
}

double abstract_newton_line_search::next_alpha(double &alpha, double alpha_mult) {
  const double a = alpha;
  ++it;
  alpha *= alpha_mult;
  return a;
}

void abstract_newton_line_search::keep_best(double r, double tried, bool &first) {
  if (r < conv_r || first) {
    conv_r = r;
    conv_alpha = tried;
    first = false;
  }
}

void default_newton_line_search::init_search(double r, size_type git, double) {
  alpha_min = std::pow(10.0, -4.0 * uniform_draw());
  alpha_max_ratio = 1.0 + 2.0 * uniform_draw();
  start(r, git, alpha, first_res);
  first = true;
}

double default_newton_line_search::next_try() { return next_alpha(alpha, alpha_mult); }

bool default_newton_line_search::is_converged(double r, double) {
  keep_best(r, alpha / alpha_mult, first);
  if (r < 0.9 * first_res) return true;
  if (alpha <= alpha_min * alpha_mult && r < alpha_max_ratio * first_res) return true;
  return it >= itmax;
}

void simplest_newton_line_search::init_search(double r, size_type git, double) { start(r, git, alpha, first_res); }

double simplest_newton_line_search::next_try() {
  conv_alpha = alpha;
  return next_alpha(alpha, alpha_mult);
}

bool simplest_newton_line_search::is_converged(double r, double) {
  conv_r = r;
  if (it <= 1 && r < first_res) return true;
  if (r <= alpha_max_ratio * first_res) return true;
  if (alpha_min >= conv_alpha) return true;
  return it >= itmax;
}

void systematic_newton_line_search::init_search(double r, size_type git, double) {
  start(r, git, alpha, first_res);
  first = true;
}

double systematic_newton_line_search::next_try() { return next_alpha(alpha, alpha_mult); }

bool systematic_newton_line_search::is_converged(double r, double) {
  keep_best(r, alpha / alpha_mult, first);
  if (alpha <= alpha_min * alpha_mult) return true;
  return it >= itmax;
}

} // namespace lavo
