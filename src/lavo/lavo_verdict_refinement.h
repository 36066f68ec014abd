// The refinement of a solve's answer to its verdict (lavo_verdict.h), for every road.
//
// The iterative methods stop on their own measure (CG's residual relative to |b|, GMRES's
// preconditioned one), which can be met while the verdict's is not: the penalised rows'
// r·g dominate |b|, a preconditioner can shrink the residual it shows, and the method's
// recurrences round at ε (|A| |x|), which a stiff block's rigid mode carries far above the
// tolerance. A factorisation's answer falls short the same way where a penalty holds some
// directions only, or a stiff block's rigid mode rounds. The answer is then refined: the
// road solves A d = r for the verdict's residual r (formed in extended precision) and
// x += d, until the answer meets the contract of conv (lavo_answer_contract.h: the
// verdict's residual, the plain one, the method's error estimate), the limit is reached,
// or the progress stops. One loop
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
#include "lavo/lavo_answer_contract.h"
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
constexpr double go_on_nearness = 1e-3;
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
/// Smallest values at or below this are the rounding's, not the operator's: not read.
constexpr double resolved_value = 1e-13;
} // namespace verdict_refinement

/// The componentwise backward error of x as an answer to A x = b whose residual is r:
/// max_i |r_i| / (|A| |x| + |b|)_i; a nonzero residual on a row without terms is infinite.
template <typename M, typename VECT>
double componentwise_backward_error(const M &A, const VECT &x, const VECT &b, const VECT &r);

/// Refines x, a direct road's answer to A x = b, to the contract of conv
/// (lavo_answer_contract.h): solve(r, d) writes the correction d of a residual r through
/// the road's factors (x's size). Stops when the answer meets it, after direct_refinements
/// steps, or at a step that does not lower its residuals by a tenth: the accuracy the road
/// attains, which the level-2 warning "The direct solve's answer, refined, leaves a ..."
/// names with what each measure read; unless the answer it settled on has a componentwise
/// backward error of at most working_backward_error ε, which is converged at any tolerance
/// of at least ε. Keeps the best answer measured; iter receives the verdict's norms.
template <typename M, typename VECT, typename SOLVE>
void refine_to_verdict(const M &A, SOLVE &&solve, VECT &x, const VECT &b, iteration_controller &iter);

/// Judges x, a direct road's answer that cannot be refined (its dependent constraints set
/// aside), as refine_to_verdict judges the answer it settles on: warned of when unmet.
template <typename M, typename VECT>
void judge_direct_answer(const M &A, VECT &x, const VECT &b, iteration_controller &iter);

/// Solves A x = b from x by an iterative method run(controller, y, c), which solves
/// A y = c from y under the controller, and refines its answer to the contract of conv
/// (lavo_answer_contract.h): after the first run, the method goes on from its iterate (its
/// own tolerance lowered by the ratio of the two measures) while the answer is near and each
/// run gains, then solves for corrections from the verdict's residual. Each run watches its
/// progress over `window` tests (and its crawl, above 0: iteration_controller::
/// set_progress_window). The run's error estimate (iteration_controller::
/// set_error_estimate) is read with the residuals: one that misses while the residuals meet
/// sends the method on, within the limit; an unknown one ends the solve. Ends when the
/// answer meets the contract, iter's limit is reached over all runs, or the progress stops:
/// the first run closed by its window with the residual near |b| (the model may be
/// singular), or the refinement no longer gaining (the accuracy the road attains). Unmet, it
/// warns (level 2) "METHOD did not converge! ..." with the reason and what each measure
/// read; met with the multipliers' estimate above promised_error times the tolerance, it warns
/// that conv does not speak of them. A run that breaks down (raising solver_breakdown_error,
/// or leaving an answer whose measure is not a number) ends the solve unmet, on the best
/// answer measured or, before any, on the start, with the warning "METHOD did not converge!
/// It broke down: ...". A first run that ended because its residual grew on a system it
/// found not definite (iteration_controller::growth) ends the solve unmet on the start,
/// warned "METHOD did not converge! Its residual grew to ...". `road` names the method, and after a '/' its preconditioner
/// ("gmres/ilutp"): the ways out a warning offers leave it out. iter receives the verdict's
/// norms and the iterations of all runs. With `stall` given and its `hand_back` set, a run
/// whose progress stopped (not its limit) is not warned of: stall receives the warning's
/// text instead, for a caller that takes another road.
struct iterative_stall {
  bool hand_back = false;  // the caller's: a stall's warning comes back instead of being issued
  bool stalled = false;    // whether the progress stopped before the verdict was met
  std::string warning;     // the warning not issued
};
template <typename M, typename VECT, typename RUN>
void iterate_to_verdict(const M &A, VECT &x, const VECT &b, iteration_controller &iter, size_type window,
                        const char *road, RUN run, double crawl = 0, iterative_stall *stall = nullptr);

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

// |v| on the unknowns `read` marks as `part` (all of v when read is empty).
template <typename VECT> double part_norm(const VECT &v, const std::vector<bool> &read, bool part) {
  double sum = 0;
  for (size_t i = 0; i < v.size(); ++i)
    if (read.empty() ? part : read[i] == part) sum += double(std::norm(v[i]));
  return std::sqrt(sum);
}

// The ways out of a road that failed, but the road itself (`road`, such as "gmres/ilutp").
inline std::string ways_out(const std::string &road, bool pivoting_named) {
  std::string text = "the 'lsolver' option of solve ('superlu'";
  if (pivoting_named && road != "gmres/ilutp") text += ", or 'gmres/ilutp', whose factorisation pivots";
  return text + ")";
}

// The one loop of both refinements. A direct road (`direct`) starts from its answer in x
// and corrects it by step(run, d, r), d zero on entry; an iterative one starts with a run
// of step(run, x, b), goes on from its iterate and corrects. Each answer is read by every
// measure of the contract (lavo_answer_contract.h); iter ends converged exactly when the
// answer kept meets it (or, direct, is exact to working precision). Returns after the
// warning, if any.
template <typename M, typename VECT, typename STEP>
void refine_by_steps(const M &A, VECT &x, const VECT &b, iteration_controller &iter, bool direct, size_type window,
                     const char *road, STEP step, double crawl, iterative_stall *stall) {
  using namespace verdict_refinement;
  typedef iteration_controller controller;
  typedef typename VECT::value_type T;
  const std::string road_name = road, method = road_name.substr(0, road_name.find('/'));
  const solve_verdict<M, T> verdict(A);
  const double tol = iter.get_tolerance(), nan = answer_reading::unknown, eps = std::numeric_limits<double>::epsilon();
  const size_type limit = iter.get_maxiter();
  const int steps_allowed = direct ? direct_refinements : iterative_refinements;
  double b_norm = 0;
  for (const auto &v : b) b_norm += double(std::norm(v));
  b_norm = std::sqrt(b_norm);
  size_type done = 0;
  double tolerance = tol, previous = HUGE_VAL, margin = correction_margin;
  bool window_closed = false, stopped = false, worse = false, broke_down = false;
  double growth = 0;  // the factor by which the first run's residual grew before it was ended (0: it did not)
  bool crawled = false;  // the first run ended by its crawl
  int stalled_corrections = 0;  // the correction runs in a row whose own progress stopped
  double sigma = 0;  // the smallest singular value the runs on b saw (0: none)
  // The answer's reading, and the best's. The best's estimate over promised_error (0: none
  // read) and the smallest value it was read with: its measure once a later answer is
  // judged by its estimate.
  answer_reading reading, best_reading;
  double previous_estimate = 0, previous_sigma = 0;
  bool short_of_estimate = false;
  // After the first run: the method goes on from its iterate, its own tolerance lowered by
  // the ratio of the two measures (its Krylov process continues); once that no longer
  // lowers the measure by a tenth, it solves for corrections from the verdict's residual
  // instead (the rounding of its recurrences no longer bounds it). A direct road only
  // corrects.
  enum { first_run, go_on, correct } mode = direct ? correct : first_run;
  int steps = 0;
  bool ran = !direct;  // whether x is new since the last measure (a direct answer is not)
  VECT r, d, best, best_r, start;
  // A guess that is not a number (a diverged iterate left in a variable) tells nothing of
  // the answer, and would end the method at its first residual: it starts from zero.
  if (!direct && !all_finite(x)) x.assign(x.size(), T(0));
  if (!direct) start = x;
  // A multiplier's error does not reach the answer: its estimate reads the other unknowns.
  const std::vector<bool> read_unknowns = direct ? std::vector<bool>() : estimated_unknowns(A);
  const auto measure = [&] {
    verdict.measure(x, b, iter, &r);
    reading.weighed = relative_of(iter);
    double rn = 0;
    for (const auto &v : r) rn += double(std::norm(v));
    reading.plain = b_norm > 0 ? std::sqrt(rn) / b_norm : std::sqrt(rn);
    // Read only where it decides: the weighed residual met, the plain one not.
    reading.plain_at_rounding = reading.weighed <= tol && !(reading.plain <= tol) && tol >= eps &&
                                componentwise_backward_error(A, x, b, r) <= working_backward_error * eps;
  };
  // iter's residual: the answer's shortfall against the tolerance, relative to |T b|.
  const auto hold = [&](double relative) { iter.converged(relative * (iter.get_rhsnorm() > 0.0 ? iter.get_rhsnorm() : 1.0)); };
  for (;;) {
    controller run_iter = iter;
    run_iter.set_iteration(0);
    run_iter.set_tolerance(tolerance);
    if (limit != controller::no_limit) run_iter.set_maxiter(limit - std::min(done, limit));
    run_iter.set_progress_window(window, progress_factor, crawl);
    run_iter.set_error_estimate(nan);
    run_iter.set_multiplier_estimate(nan);
    run_iter.set_preconditioned_measure(false);
    run_iter.set_estimate_read(read_unknowns.empty() ? nullptr : &read_unknowns);
    run_iter.clear_smallest_value();
    run_iter.record_smallest_value(sigma);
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
      if (mode == first_run) growth = run_iter.growth();
    }
    if (!broke_down && !(growth > 0)) measure();
    // A measure that is not a number is no answer, and no step from it is: the best answer
    // measured (or, before any, the start) is the road's. So is a first run whose residual
    // grew on an operator it found not definite: what it has become is further off than
    // where it began.
    broke_down = broke_down || growth > 0 || !std::isfinite(reading.residual());
    if (broke_down) {
      if (!best.empty()) {
        x = best;
        r = best_r;
        reading = best_reading;
        hold(previous);
      } else if (!direct) {
        x = start;
        measure();
        reading.estimated = true;
        reading.estimate = reading.multipliers = nan;
      }
      break;
    }
    // The estimate of the answer: a run on b estimates its iterate's error; a correction's
    // run the error of its correction d, which is the answer's, read against x. A run that
    // took no step leaves the answer as it was (a guess that already met the method's test
    // is read by its residuals alone).
    reading.estimated = !direct;
    if (!direct && ran && run_iter.get_iteration() > 0) {
      const double seen = run_iter.get_smallest_value();
      if (mode != correct) sigma = seen;
      double e = run_iter.get_error_estimate(), em = run_iter.get_multiplier_estimate();
      if (mode == correct) {
        const double xr = part_norm(x, read_unknowns, true), xm = part_norm(x, read_unknowns, false);
        e = xr > 0 ? e * part_norm(d, read_unknowns, true) / xr : nan;
        em = xm > 0 ? em * part_norm(d, read_unknowns, false) / xm : nan;
      }
      // A value at the rounding is a mode the operator does not hold (a null direction of
      // a singular but consistent system): no error estimate reads through it.
      if (seen > 0 && seen <= resolved_value) reading.estimated = false;
      reading.estimate = e;
      reading.multipliers = read_unknowns.empty() ? nan : em;
    } else if (!direct && (!ran || mode == first_run)) {
      reading.estimated = false;
    }
    const bool met = meets(reading, tol);
    // The residual reads an ill-conditioned system's error short by its condition: where the
    // estimate misses, the answer's shortfall is the residual that would meet it, and the
    // method goes on. An unknown estimate cannot be met by going on: the road stops there.
    double short_by = 1;
    short_of_estimate = meets_residuals(reading, tol) && !meets_estimate(reading, tol);
    if (short_of_estimate && std::isnan(reading.estimate)) {
      // No figure says how far the estimate misses: iter holds one above the tolerance,
      // which the warning does not read (it reads the estimate as unknown).
      hold(tol * 2);
      stopped = true;
      break;
    }
    if (short_of_estimate) short_by = reading.estimate / (promised_error * tol);
    hold(short_of_estimate ? tol * short_by : reading.residual());
    if (met) break;
    const double measured = relative_of(iter);
    // An answer judged by its estimate is compared with the best by the best's own estimate
    // too (an estimate goes as 1 / sigma: read with the smallest value now known), not by
    // its residual alone: a run that lowered both would otherwise count as worse.
    if (short_of_estimate && previous_estimate > 0 && sigma > 0)
      previous = std::max(previous, previous_estimate * previous_sigma / sigma);
    // The limit, when it stopped the run, is what the warning names. The first run's window
    // closing with the residual near |b| is the model's (it may be singular); lower, it is
    // the method's own accuracy, which corrections may pass. A refinement that no longer
    // lowers the measure by a tenth, whether its own window closed or not, is the accuracy
    // the road attains.
    const bool at_limit = !direct && limit != controller::no_limit && done >= limit;
    const bool progress = measured <= refinement_progress * previous;
    // Near |b| is read by the weighed residual: the plain one of a stiff region stays at the
    // rounding of its products, which can be a share of |b| whatever the answer.
    window_closed = mode == first_run && run_iter.stalled() && !at_limit && !(reading.weighed < singular_share);
    if (measured < previous) {
      best = x;
      best_r = r;
      best_reading = reading;
    } else {  // the step made it worse: back to the best answer, and its residual
      x = best;
      r = best_r;
      reading = best_reading;
      hold(previous);
      worse = true;
    }
    if (at_limit || window_closed || (direct && worse)) break;
    // A first run that crawled would crawl again in each correction, which asks it for the
    // same share of its residual: the road ends on it.
    if (mode == first_run && run_iter.crawled()) {
      crawled = stopped = true;
      break;
    }
    // A correction whose own run stalled before halving its residual spent a whole window
    // of the method's tests for little; a second one in a row says the road solves no
    // correction: it ends there.
    if (mode == correct && ran) {
      const bool halved = run_iter.get_res() <= progress_factor * run_iter.get_rhsnorm();
      stalled_corrections = run_iter.stalled() && !halved ? stalled_corrections + 1 : 0;
      if (stalled_corrections >= 2) {
        stopped = true;
        break;
      }
    }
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
      mode = run_iter.converged() && tol / measured >= go_on_nearness ? go_on : correct;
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
      previous_estimate = reading.estimated && reading.estimate > 0 ? reading.estimate / promised_error : 0;
      previous_sigma = sigma;
    }
    previous = std::min(previous, measured);
    tolerance = mode == go_on ? std::max(own * (tol / measured) * progress_factor, 1e-300)
                              : std::max(tol / previous * margin, 1e-300);
    ran = true;
  }
  if (!direct) iter.set_iteration(done);
  if (iter.converged()) {
    if (multipliers_missed(reading, tol) && warning_level() >= 2) {
      std::ostringstream text;
      text << method << ": the multipliers' error is estimated at " << reading.multipliers
           << " of their size, above 1000 x max_res " << tol << ": conv speaks of the other unknowns. Ways out: "
           << ways_out(road_name, false);
      issue_warning(2, __FILE__, __LINE__, text.str());
    }
    return;
  }
  if (direct && !r.empty() && std::isfinite(reading.residual()) && tol >= eps &&
      componentwise_backward_error(A, x, b, r) <= working_backward_error * eps) {
    // The refinement settled on an answer exact to working precision: SuperLU's own, which
    // no road betters. Its residuals, above the tolerance, are the rounding of its products.
    // A tolerance below ε is more than any answer in double holds: not met.
    hold(tol);
    return;
  }
  // A breakdown stops the road as a stall does: the default road then takes the direct one.
  const bool stalled_now = !direct && (window_closed || stopped || broke_down);
  if (stall) stall->stalled = stalled_now;
  if (warning_level() < 2 && !(stall && stall->hand_back && stalled_now)) return;
  std::ostringstream text;
  const double relative = reading.residual();
  const std::string read = reading_text(reading, tol);
  if (growth > 0) {
    text << method << " did not converge! Its residual grew to more than " << growth << " times its start's and"
         << " stayed there, " << done << " iterations in all, on a system its preconditioner leaves not definite (a step of negative curvature):"
         << " nothing bounds its iterates. The answer is the start: " << read << ". Ways out: "
         << ways_out(road_name, true);
  } else if (!std::isfinite(relative)) {
    text << (direct ? "The direct solve's" : method.c_str()) << " answer is not a finite number: its residual is "
         << relative << " (an overflow or a breakdown of the solve)";
  } else if (broke_down) {
    text << method << " did not converge! It broke down: its residual is no longer a finite number (the"
         << " preconditioner's factors overflow, as an incomplete factorisation without pivoting can on a"
         << " penalised or indefinite system). The answer is " << (best.empty() ? "the start" : "its best iterate")
         << ": " << read << ". Ways out: " << ways_out(road_name, true);
  } else if (direct) {
    text << "The direct solve's answer, refined, leaves a " << read << ": the accuracy this road attains on the model";
  } else if (short_of_estimate) {
    text << method << " did not converge! Its residuals meet max_res but not its error estimate: " << read
         << " (ill-conditioned). Ways out: " << ways_out(road_name, false);
  } else {
    text << method << " did not converge!";
    // Singularity is named only where the residual stayed near |b|: a regular model asked
    // for more than the road attains stops orders below it.
    // Singularity is named where the iterations saw a singular value at the rounding
    // (resolved_value: the model's null direction); without one, the preconditioner is what
    // failed.
    if (stalled_now && !(reading.weighed < singular_share) && sigma > 0 && sigma <= resolved_value)
      text << " Its residual stopped falling (" << read << "; its iterations saw a singular value of " << sigma
           << "): the model may be singular, or too hard for the preconditioner. Ways out: "
           << ways_out(road_name, false) << ", Dirichlet conditions by penalization";
    else if (stalled_now && !(reading.weighed < singular_share)) {
      text << " Its residual stopped falling (" << read;
      if (sigma > 0) text << "; its smallest singular value seen: " << sigma;
      text << "): the preconditioner does not reach this model. Ways out: " << ways_out(road_name, false)
           << ", which answers it or tells whether it is singular";
    }
    else if (stalled_now && crawled)
      text << " Its residual fell ever more slowly: after " << done << " iterations, at its pace the rest would"
           << " take more than " << crawl << " times as many. It stopped at a " << read << ". Ways out: "
           << ways_out(road_name, true) << ", or a larger 'max_res'";
    else if (stalled_now)
      text << " It stopped at a " << read << ": the accuracy this solver attains on the model. Ways out: "
           << ways_out(road_name, false) << ", or a larger 'max_res'";
    else
      text << " At its iteration limit (" << done << " iterations): " << read;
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
                        const char *road, RUN run, double crawl, iterative_stall *stall) {
  detail::refine_by_steps(A, x, b, iter, false, window, road, run, crawl, stall);
}

} // namespace lavo

#endif
