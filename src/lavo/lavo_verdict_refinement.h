// The refinement of a solve's answer to its verdict (lavo_verdict.h), for every road.
//
// The iterative methods stop on their own measure (CG's residual relative to |b|, GMRES's
// preconditioned one), which can be met while the verdict's is not: the penalised rows'
// r·g dominate |b|, a preconditioner can shrink the residual it shows, and the method's
// recurrences round at ε (|A| |x|), which a stiff block's rigid mode carries far above the
// tolerance. A factorisation's answer falls short the same way where a penalty holds some
// directions only, or a stiff block's rigid mode rounds. The answer is then refined: the
// road solves A d = r for the verdict's residual r (formed in extended precision) and
// x += d, until the verdict is met, the limit reached, or the progress stops. One loop
// serves both kinds of road: a direct road's correction is a pair of triangular solves
// through its factors, an iterative road's a run of the method to the share of |r| the
// verdict still needs. The best answer measured is kept.
#ifndef LAVO_VERDICT_REFINEMENT_H
#define LAVO_VERDICT_REFINEMENT_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "lavo/lavo_finite_system.h"
#include "lavo/lavo_iter.h"
#include "lavo/lavo_multiplier_columns.h"
#include "lavo/lavo_solver_common.h"
#include "lavo/lavo_verdict.h"

namespace lavo {

/// The policy's figures.
namespace verdict_refinement {
/// The share of |b| above which a residual that stops names a model that may be singular.
constexpr double singular_share = 0.01;
/// A method goes on from its iterate when its answer's measure is within this factor of
/// the tolerance; farther, corrections refine it.
constexpr double go_on_reach = 1e-3;
/// A correction's own tolerance: the share of |r| the verdict still needs, with this margin
/// (the method's own measure and the verdict's weigh the rows apart). A correction that
/// does not gain is tried once with the margin squared.
constexpr double correction_margin = 0.01;
/// A refinement goes on while each step lowers the verdict's measure to this share of the
/// best so far.
constexpr double refinement_progress = 0.9;
/// At most this many steps after the first run: runs of an iterative method, pairs of
/// triangular solves of a direct road.
constexpr int iterative_refinements = 9, direct_refinements = 6;
/// The factor by which an iterative road's measure must fall within its progress window.
constexpr double progress_factor = 0.5;
/// An iterative answer whose residual meets the verdict is taken when its estimated
/// relative error (its method's residual over the smallest singular value the method saw,
/// against |x|; read by GMRES on the unknowns but the multipliers) is at most this many
/// times the tolerance; above, the method goes on.
constexpr double error_reach = 1000;
/// Smallest values at or below this are the rounding's, not the operator's: not read.
constexpr double resolved_value = 1e-13;
/// A road that stops (its progress ended, or its limit came) with the verdict's measure
/// within this factor of the tolerance has converged. What the measure reads there is the
/// rounding its last steps left, a rough error, which a residual overstates (by up to the
/// operator's condition: 3 to 8 times on a turned wall's slip near its floor) while the
/// answer is judged to within error_reach times the tolerance: a measure that read the error
/// a hundred times short would be needed to take a wrong answer so.
constexpr double settled_reach = 10;
/// A direct answer whose componentwise backward error, max_i |r_i| / (|A| |x| + |b|)_i, is
/// at most this many ε is as exact as double holds it: what its measure still reads is the
/// rounding of its products (a multiplier of 1e9 beside rows of scale 1), not an error.
constexpr double working_backward_error = 8;
} // namespace verdict_refinement

/// The componentwise backward error of x as an answer to A x = b whose residual is r:
/// max_i |r_i| / (|A| |x| + |b|)_i; a nonzero residual on a row without terms is infinite.
template <typename M, typename VECT>
double componentwise_backward_error(const M &A, const VECT &x, const VECT &b, const VECT &r);

/// Refines x, a direct road's answer to A x = b, to the verdict: solve(r, d) writes the
/// correction d of a residual r through the road's factors (x's size). Stops when the
/// verdict is met, after direct_refinements steps, or at a step that does not lower the
/// verdict's measure by a tenth: the accuracy the road attains, which the level-2 warning
/// "The direct solve's answer, refined, leaves a residual of ..." names; unless the answer
/// it settled on has a componentwise backward error of at most working_backward_error ε,
/// which is taken as converged at any tolerance of at least ε, or its measure is within
/// settled_reach times the tolerance, converged too. Keeps the best answer measured; iter
/// receives the verdict's norms.
template <typename M, typename VECT, typename SOLVE>
void refine_to_verdict(const M &A, SOLVE &&solve, VECT &x, const VECT &b, iteration_controller &iter);

/// Judges x, a direct road's answer that cannot be refined (its dependent constraints set
/// aside), as refine_to_verdict judges the answer it settles on: warned of when unmet.
template <typename M, typename VECT>
void judge_direct_answer(const M &A, VECT &x, const VECT &b, iteration_controller &iter);

/// Solves A x = b from x by an iterative method run(controller, y, c), which solves
/// A y = c from y under the controller, and refines its answer to the verdict: after the
/// first run, the method goes on from its iterate (its own tolerance lowered by the ratio
/// of the two measures) while the verdict is near and each run gains, then solves for
/// corrections from the verdict's residual. Each run watches its progress over `window`
/// tests (and its crawl, above 0: iteration_controller::set_progress_window). Ends when the
/// verdict is met, iter's limit is reached over all runs, or the progress stops: the first
/// run closed by its window with the residual near |b| (the model may be singular), or the
/// refinement no longer gaining (the accuracy the road attains). Ended with the verdict's
/// measure within settled_reach times the tolerance (not short of its estimate, not broken
/// down), it has converged. Unmet, it warns (level 2)
/// "METHOD did not converge! ..." with the reason. A run that records the smallest
/// singular value it saw and the error estimate it implies (iteration_controller::
/// record_smallest_value, set_error_estimate) is also judged by that estimate: a residual that meets the verdict with an estimated error above
/// error_reach times the tolerance goes on, within the limit, and ends unmet if the
/// estimate no longer falls. A run that breaks down (raising solver_breakdown_error, or
/// leaving an answer whose measure is not a number) ends the solve unmet, on the best answer
/// measured or, before any, on the start, with the warning "METHOD did not converge! It
/// broke down: ...". iter receives the verdict's norms and the iterations of all runs. With `stall` given and its `hand_back` set, a run whose progress
/// stopped (not its limit) is not warned of: stall receives the warning's text instead, for
/// a caller that takes another road.
struct iterative_stall {
  bool hand_back = false;  // the caller's: a stall's warning comes back instead of being issued
  bool stalled = false;    // whether the progress stopped before the verdict was met
  std::string warning;     // the warning not issued
};
template <typename M, typename VECT, typename RUN>
void iterate_to_verdict(const M &A, VECT &x, const VECT &b, iteration_controller &iter, size_type window,
                        const char *method, RUN run, double crawl = 0, iterative_stall *stall = nullptr);

// ---------------------------------------------------------------------------------------

template <typename M, typename VECT>
double componentwise_backward_error(const M &A, const VECT &x, const VECT &b, const VECT &r) {
  std::vector<double> scale(b.size());
  for (size_t i = 0; i < b.size(); ++i) scale[i] = std::abs(b[i]);
  for (size_type j = 0; j < size_type(x.size()); ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) { scale[i] += std::abs(v) * std::abs(x[j]); });
  double worst = 0;
  for (size_t i = 0; i < r.size(); ++i)
    if (std::abs(r[i]) != 0) worst = std::max(worst, scale[i] > 0 ? double(std::abs(r[i])) / scale[i] : HUGE_VAL);
  return worst;
}

namespace detail {

// The unknowns of A whose error an estimate reads: all but the multipliers (the columns
// without a nonzero diagonal that is_multiplier_column names), which the verdict reads
// only through the rows they move. Empty when all are read.
template <typename M> std::vector<bool> estimated_unknowns(const M &A) {
  const size_type n = size_type(A.ncols());
  std::vector<bool> read(n, true);
  bool all = true;
  for (size_type j = 0; j < n; ++j) {
    bool diagonal = false;
    for_each_stored(A.col(j), [&](size_type i, const auto &v) { diagonal = diagonal || (i == j && abs_of(v) != 0); });
    if (!diagonal && is_multiplier_column(j, n)) all = read[j] = false;
  }
  if (all) read.clear();
  return read;
}

inline double relative_of(const iteration_controller &iter) {
  return iter.get_rhsnorm() > 0.0 ? iter.get_res() / iter.get_rhsnorm() : iter.get_res();
}

// The one loop of both refinements. A direct road (`direct`) starts from its answer in x
// and corrects it by step(run, d, r), d zero on entry; an iterative one starts with a run
// of step(run, x, b), goes on from its iterate and corrects. Returns after the warning, if
// any.
template <typename M, typename VECT, typename STEP>
void refine_by_steps(const M &A, VECT &x, const VECT &b, iteration_controller &iter, bool direct, size_type window,
                     const char *method, STEP step, double crawl, iterative_stall *stall) {
  using namespace verdict_refinement;
  typedef iteration_controller controller;
  typedef typename VECT::value_type T;
  const solve_verdict<M, T> verdict(A);
  const size_type limit = iter.get_maxiter();
  const int steps_allowed = direct ? direct_refinements : iterative_refinements;
  size_type done = 0;
  double tolerance = iter.get_tolerance(), previous = HUGE_VAL, margin = correction_margin;
  bool window_closed = false, stopped = false, worse = false;
  double estimated = 0;  // the last error estimate, relative
  double sigma = 0;      // the smallest singular value the runs saw (0: none)
  bool short_of_estimate = false;  // whether the last answer measured met the residual, not the estimate
  // The best answer's own estimate over error_reach (0: none read) and the smallest value it
  // was read with: its measure once a later answer is judged by its estimate.
  double previous_estimate = 0, previous_sigma = 0;
  // After the first run: the method goes on from its iterate, its own tolerance lowered by
  // the ratio of the two measures (its Krylov process continues); once that no longer
  // lowers the verdict's measure by a tenth, it solves for corrections from the verdict's
  // residual instead (the rounding of its recurrences no longer bounds it). A direct road
  // only corrects.
  enum { first_run, go_on, correct } mode = direct ? correct : first_run;
  int steps = 0;
  bool ran = !direct;  // whether x is new since the last measure (a direct answer is not)
  VECT r, d, best, best_r, start;
  // A guess that is not a number (a diverged iterate left in a variable) tells nothing of
  // the answer, and would end the method at its first residual: it starts from zero.
  if (!direct && !all_finite(x)) x.assign(x.size(), T(0));
  // A run that breaks down (its residual no longer a finite number, or its method raising
  // so) ends the refinement on the best answer measured, or on the start before any.
  bool broke_down = false;
  if (!direct) start = x;
  // A multiplier's error does not reach the answer: its estimate reads the other unknowns.
  const std::vector<bool> read_unknowns = direct ? std::vector<bool>() : estimated_unknowns(A);
  for (;;) {
    controller run_iter = iter;
    run_iter.set_iteration(0);
    run_iter.set_tolerance(tolerance);
    if (limit != controller::no_limit) run_iter.set_maxiter(limit - std::min(done, limit));
    run_iter.set_progress_window(window, progress_factor, crawl);
    run_iter.set_error_estimate(0);
    run_iter.set_preconditioned_measure(false);
    run_iter.set_estimate_read(read_unknowns.empty() ? nullptr : &read_unknowns);
    run_iter.clear_smallest_value();
    if (mode != correct) run_iter.record_smallest_value(sigma);
    bool met = false;
    if (ran) {
      try {
        if (mode != correct) {
          step(run_iter, x, b);
        } else {
          d.assign(x.size(), T(0));
          step(run_iter, d, r);
          for (size_t i = 0; i < x.size(); ++i) x[i] += d[i];
        }
      } catch (const solver_breakdown_error &) {
        broke_down = true;
      }
      done += run_iter.get_iteration();
    }
    if (!broke_down) met = verdict.measure(x, b, iter, &r);
    // A measure that is not a number is no answer, and no step from it is: the best answer
    // measured (or, before any, the start) is the road's.
    broke_down = broke_down || !std::isfinite(relative_of(iter));
    if (broke_down) {
      if (!best.empty()) {
        x = best;
        r = best_r;
        iter.converged(iter.get_rhsnorm() > 0.0 ? previous * iter.get_rhsnorm() : previous);
      } else if (!direct) {
        x = start;
        verdict.measure(x, b, iter, &r);
      }
      break;
    }
    if (met && ran && !direct && mode != correct && done >= limit && !run_iter.converged() &&
        run_iter.get_preconditioned_measure()) {
      // The run was stopped by the limit with its own measure short of its tolerance: the
      // verdict's residual reads that iterate's residual only, and an ill-conditioned
      // system leaves it a large error where the method's own measure (a preconditioned
      // residual) still shows one. The larger of the two is the answer's measure. A plain
      // own measure (CG's) reads the same residual as the verdict, less well (a penalty's
      // r·g fills its |b|); a correction's is relative to the residual it corrected, in the
      // preconditioner's metric, which a poor preconditioner sets orders apart from the
      // verdict's: the verdict, which measured the corrected answer itself, decides both.
      met = iter.converged(std::max(relative_of(iter), relative_of(run_iter)) *
                           (iter.get_rhsnorm() > 0.0 ? iter.get_rhsnorm() : 1.0));
    }
    // The residual reads an ill-conditioned system's error short by its condition: where
    // the method saw its smallest singular value, the error it implies decides too. Short,
    // the answer's measure is the residual that would meet it, and the method goes on.
    double short_by = 1;
    short_of_estimate = false;
    // A correction's run reads the error of the correction, at the rounding of the answer,
    // and does not count; the smallest value is the least over the runs on b (each run is
    // handed the value seen before it).
    if (ran && !direct && mode != correct) sigma = run_iter.get_smallest_value();
    const bool estimate_read = ran && !direct && mode != correct && sigma > resolved_value && run_iter.get_error_estimate() > 0;
    if (met && estimate_read) {
      estimated = run_iter.get_error_estimate();
      short_by = estimated / (error_reach * iter.get_tolerance());
      short_of_estimate = short_by > 1;
      if (short_of_estimate) {
        met = false;
        iter.converged(iter.get_tolerance() * short_by * (iter.get_rhsnorm() > 0.0 ? iter.get_rhsnorm() : 1.0));
      }
    }
    if (met) break;
    const double measured = relative_of(iter);
    // An answer judged by its estimate is compared with the best by the best's own estimate
    // too (an estimate goes as 1 / sigma: read with the smallest value now known), not by
    // its residual alone: a run that lowered both would otherwise count as worse.
    if (short_of_estimate && previous_estimate > 0)
      previous = std::max(previous, previous_estimate * previous_sigma / sigma);
    // The limit, when it stopped the run, is what the warning names. The first run's window
    // closing with the residual near |b| is the model's (it may be singular); lower, it is
    // the method's own accuracy, which corrections may pass. A refinement that no longer
    // lowers the verdict's measure by a tenth, whether its own window closed or not, is the
    // accuracy the road attains.
    const bool at_limit = !direct && limit != controller::no_limit && done >= limit;
    const bool progress = measured <= refinement_progress * previous;
    window_closed = mode == first_run && run_iter.stalled() && !at_limit && !(measured < singular_share);
    if (measured < previous) {
      best = x;
      best_r = r;
    } else {  // the step made it worse: back to the best answer, and its residual
      x = best;
      r = best_r;
      iter.converged(iter.get_rhsnorm() > 0.0 ? previous * iter.get_rhsnorm() : previous);
      worse = true;
    }
    if (at_limit || window_closed || (direct && worse)) break;
    if (ran && mode != first_run && ++steps >= steps_allowed) {
      stopped = true;
      break;
    }
    if (short_by > 1) {
      // Its Krylov process goes on, to a residual lowered by the share the estimate lacks,
      // while each run lowers the estimate.
      if (mode != first_run && !progress) {
        stopped = true;
        break;
      }
      mode = go_on;
    } else if (mode == first_run) {
      // Going on from the iterate serves when the verdict is near: far from it, the
      // method's own measure misreads the answer, and only corrections reach it.
      mode = run_iter.converged() && iter.get_tolerance() / measured >= go_on_reach ? go_on : correct;
    } else if (mode == go_on && !(progress && run_iter.converged())) {
      mode = correct;
    } else if (mode == correct && !progress) {
      // A correction solved too loosely for the verdict: once, a hundred times tighter. A
      // direct road's correction has no tolerance to tighten.
      if (direct || margin < correction_margin) {
        stopped = true;
        break;
      }
      margin *= correction_margin;
    }
    const double own = run_iter.get_rhsnorm() > 0.0 ? run_iter.get_res() / run_iter.get_rhsnorm() : 0.0;
    if (measured < previous) {
      previous_estimate = estimate_read ? run_iter.get_error_estimate() / error_reach : 0;
      previous_sigma = sigma;
    }
    previous = std::min(previous, measured);
    tolerance = mode == go_on ? std::max(own * (iter.get_tolerance() / measured) * progress_factor, 1e-300)
                              : std::max(iter.get_tolerance() / previous * margin, 1e-300);
    ran = true;
  }
  if (!direct) iter.set_iteration(done);
  if (!iter.converged() && !broke_down && !short_of_estimate && std::isfinite(relative_of(iter)) &&
      relative_of(iter) <= settled_reach * iter.get_tolerance()) {
    iter.converged(iter.get_tolerance() * (iter.get_rhsnorm() > 0.0 ? iter.get_rhsnorm() : 1.0));
    return;
  }
  const double eps = std::numeric_limits<double>::epsilon();
  if (direct && !iter.converged() && !r.empty() && std::isfinite(relative_of(iter)) && iter.get_tolerance() >= eps &&
      componentwise_backward_error(A, x, b, r) <= working_backward_error * eps) {
    // The refinement settled on an answer exact to working precision: SuperLU's own, which
    // no road betters. Its measure, above the tolerance, is the rounding of its products.
    // A tolerance below ε is more than any answer in double holds: not met.
    iter.converged(iter.get_tolerance() * (iter.get_rhsnorm() > 0.0 ? iter.get_rhsnorm() : 1.0));
    return;
  }
  if (iter.converged()) return;
  // A breakdown stops the road as a stall does: the default road then takes the direct one.
  const bool stalled_now = !direct && (window_closed || stopped || broke_down);
  if (stall) stall->stalled = stalled_now;
  if (warning_level() < 2 && !(stall && stall->hand_back && stalled_now)) return;
  std::ostringstream text;
  const double relative = relative_of(iter);
  if (!std::isfinite(relative)) {
    text << (direct ? "The direct solve's" : method) << " answer is not a finite number: its residual is " << relative
         << " (an overflow or a breakdown of the solve)";
  } else if (broke_down) {
    text << method << " did not converge! It broke down: its residual is no longer a finite number (the"
         << " preconditioner's factors overflow, as an incomplete factorisation without pivoting can on a"
         << " penalised or indefinite system). The answer is " << (best.empty() ? "the start" : "its best iterate")
         << ", at a residual of " << relative << " of |b|. Ways out: the 'lsolver' option of solve ('superlu',"
         << " or 'gmres/ilutp', whose factorisation pivots)";
  } else if (direct) {
    text << "The direct solve's answer, refined, leaves a residual of " << relative << " of |b| against max_res "
         << iter.get_tolerance() << ": the accuracy this road attains on the model";
  } else if (short_of_estimate) {
    text << method << " did not converge! Its residual meets max_res " << iter.get_tolerance()
         << " but its error, estimated from the smallest singular value its iterations saw, stays at "
         << estimated << " of |x| (ill-conditioned): the 'lsolver' option of solve ('superlu') answers it";
  } else {
    text << method << " did not converge!";
    // Singularity is named only where the residual stayed near |b|: a regular model asked
    // for more than the road attains stops orders below it.
    if (stalled_now && !(relative < singular_share))
      text << " Its residual stopped falling: the model may be singular, or too hard for the preconditioner."
              " Ways out: the 'lsolver' option of solve ('superlu'), Dirichlet conditions by penalization";
    else if (stalled_now)
      text << " Its residual stopped at " << relative << " of |b| against max_res " << iter.get_tolerance()
           << ": the accuracy this solver attains on the model. Ways out: the 'lsolver' option of solve"
              " ('superlu'), or a larger 'max_res'";
    else
      text << " Its residual is " << relative << " of |b| against max_res " << iter.get_tolerance()
           << " at its iteration limit (" << done << " iterations)";
  }
  if (stall && stall->hand_back && stalled_now)
    stall->warning = text.str();
  else
    issue_warning(2, __FILE__, __LINE__, text.str());
}

} // namespace detail

template <typename M, typename VECT, typename SOLVE>
void refine_to_verdict(const M &A, SOLVE &&solve, VECT &x, const VECT &b, iteration_controller &iter) {
  detail::refine_by_steps(A, x, b, iter, true, 0, "",
                          [&](iteration_controller &, VECT &d, const VECT &r) { solve(r, d); }, 0.0, nullptr);
}

template <typename M, typename VECT>
void judge_direct_answer(const M &A, VECT &x, const VECT &b, iteration_controller &iter) {
  // Its correction is none: the loop measures x, finds no progress and stops there.
  detail::refine_by_steps(A, x, b, iter, true, 0, "",
                          [](iteration_controller &, VECT &, const VECT &) {}, 0.0, nullptr);
}

template <typename M, typename VECT, typename RUN>
void iterate_to_verdict(const M &A, VECT &x, const VECT &b, iteration_controller &iter, size_type window,
                        const char *method, RUN run, double crawl, iterative_stall *stall) {
  detail::refine_by_steps(A, x, b, iter, false, window, method, run, crawl, stall);
}

} // namespace lavo

#endif
