// The iteration controller that steers every iterative computation of the library.
//
// The solver sets the norm of its right-hand side, asks finished(residual) after each step
// and increments the count once per completed iteration. The controller stops on a
// relative tolerance or an iteration limit, prints one progress line per iteration when
// its noise level is positive, and calls an optional callback at every test: that is how a
// long solve is interrupted (the callback throws). An optional progress window also stops a
// solve that no longer makes progress.
#ifndef LAVO_ITER_H
#define LAVO_ITER_H

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "lavo/lavo_config.h"

namespace lavo {

class iteration_controller {
public:
  /// Called at the start of every test; may throw to end the computation.
  typedef void (*callback_type)(const iteration_controller &);
  /// The maximum meaning "no limit".
  static constexpr size_type no_limit = size_type(-1);

  /// Relative tolerance `tol`, noise level (0 silent, above 0 one line per iteration) and
  /// iteration limit (no_limit by default).
  explicit iteration_controller(double tol = 1e-8, int noise = 0, size_type maxiter = no_limit)
      : maxiter_(maxiter), noise_(noise), resmax_(tol) {}

  /// Restarts the counters: count 0, last and added residuals 0, nothing written, smallest
  /// residual 1e50, callback and progress window removed. The rhs norm, limit, noise,
  /// tolerance and name stay. (GMRES restarts its inner controller so: only the outer tests
  /// poll the interruption and watch the progress.)
  void init() {
    nit_ = 0;
    res_ = 0.0;
    added_res_ = 0.0;
    written_ = false;
    resminreach_ = 1e50;
    callback_ = nullptr;
    set_progress_window(0, 0.0);
  }

  /// From now on finished() also stops, stalled() then true, when max(`window`, k / 2)
  /// tests in a row, k the tests since this call, have not brought the residual at most
  /// `factor` times the one that opened the window (the first test after an iteration opens
  /// it, every such fall opens the next; a test at iteration 0 is not counted): the window
  /// follows the run's own pace, so a slow but steady run goes on, and one whose residual
  /// stagnates ends. 0 tests: no window.
  /// With `crawl` (above 0), it also stops a run that crawls: from 3 `window` tests on, when
  /// the fall over the last half of its tests, kept up, would reach the tolerance only
  /// after more than `crawl` times the tests done (a residual falling like 1 / k halves
  /// when k doubles, and never closes the window).
  void set_progress_window(size_type window, double factor, double crawl = 0) {
    window_ = window;
    window_factor_ = factor;
    window_tests_ = 0;
    window_seen_ = 0;
    window_res_ = HUGE_VAL;
    stalled_ = false;
    crawled_ = false;
    growth_ = 0;
    crawl_ = crawl;
    tested_.clear();
  }
  size_type get_progress_window() const { return window_; }
  /// Whether the progress window has stopped a test since it was set, or the method said
  /// it can go no further (set_stalled).
  bool stalled() const { return stalled_; }
  /// Whether what stopped it was the crawl (set_progress_window's `crawl`): a residual still
  /// falling, too slowly to be worth following.
  bool crawled() const { return crawled_; }
  /// Marks the run stalled: the method itself saw that it can make no more progress (GMRES
  /// whose Krylov space turned singular while its residual stood still).
  void set_stalled() { stalled_ = true; }
  /// Marks the run stalled because its residual grew to `growth` times its start's on an
  /// operator the method found not definite (CG: a step of negative curvature), where
  /// no norm of its error is bound to fall. growth() is 0 for a run not so ended; both are
  /// cleared by set_progress_window.
  void set_grown(double growth) {
    stalled_ = true;
    growth_ = growth;
  }
  double growth() const { return growth_; }

  void set_rhsnorm(double r) { rhsn_ = r; }
  double get_rhsnorm() const { return rhsn_; }

  /// True before the first completed iteration.
  bool first() const { return nit_ == 0; }
  /// One more completed iteration (its last residual joins the added residuals); a new
  /// progress line may be written.
  void increment() {
    ++nit_;
    added_res_ += res_;
    written_ = false;
  }
  iteration_controller &operator++() {
    increment();
    return *this;
  }

  /// The stopping test: calls the callback, stores |r|, writes the progress line when
  /// noisy, then stops at the iteration limit, when |r| is at most tolerance * rhs norm, or
  /// when the progress window closes without progress. The residual is stored even when the
  /// limit stops: converged() after a solve judges the state the solve ends with, whatever
  /// stopped it. A residual that is not a number never converges nor makes progress.
  bool finished(double r) {
    if (callback_) callback_(*this);
    store(r);
    if (noise_ > 0 && !written_) {
      double d = (rhsn_ == 0.0) ? 1.0 : rhsn_;
      std::cout << name_ << " iter " << nit_ << " residual " << std::abs(r) / d << std::endl;
      written_ = true;
    }
    if (nit_ >= maxiter_) return true;
    if (converged()) return true;
    return window_ != 0 && no_progress();
  }

  /// Last residual at most tolerance * rhs norm.
  bool converged() const { return res_ <= rhsn_ * resmax_; }
  /// Stores |r| (and lowers the smallest residual) then tells converged().
  bool converged(double r) {
    store(r);
    return converged();
  }

  size_type get_iteration() const { return nit_; }
  void set_iteration(size_type i) { nit_ = i; }
  double get_res() const { return res_; }
  /// The sum of the last residuals of the completed iterations.
  double get_added_res() const { return added_res_; }
  double get_resmin() const { return resminreach_; }
  double get_tolerance() const { return resmax_; }
  void set_tolerance(double t) { resmax_ = t; }
  size_type get_maxiter() const { return maxiter_; }
  void set_maxiter(size_type m) { maxiter_ = m; }
  int get_noisy() const { return noise_; }
  void set_noisy(int n) { noise_ = n; }
  /// One less noise, not below 0 (for the controller of a nested solve).
  void reduce_noisy() {
    if (noise_ > 0) --noise_;
  }
  const std::string &get_name() const { return name_; }
  void set_name(const std::string &n) { name_ = n; }
  callback_type get_callback() const { return callback_; }
  void set_callback(callback_type c) { callback_ = c; }
  bool written() const { return written_; }

  /// The smallest singular value (or eigenvalue) of the preconditioned operator that the
  /// method has seen (GMRES: of its Hessenberg matrices, CG: of its Lanczos tridiagonal),
  /// or 0 when it records none. Kept over solves under one controller: a later solve's
  /// Krylov space, started anew, sees less of the operator's spectrum.
  double get_smallest_value() const { return smallest_value_; }
  /// Records v, kept when smaller than the value held (0 holds none).
  void record_smallest_value(double v) {
    if (v > 0 && (smallest_value_ == 0 || v < smallest_value_)) smallest_value_ = v;
  }
  void clear_smallest_value() { smallest_value_ = 0; }
  /// The error of the iterate the method returned, relative to it, as the method estimates
  /// it from its residual and the smallest value it saw; NaN (the start) when unknown. The
  /// residual reads an ill-conditioned system's error short by its condition; this reads
  /// the error the modes the method saw imply, no bound: a mode its residual barely
  /// excites stays unseen.
  double get_error_estimate() const { return error_estimate_; }
  void set_error_estimate(double e) { error_estimate_ = e; }
  /// The same of the unknowns the estimate leaves out (set_estimate_read's false ones, the
  /// multipliers), relative to their size; NaN when unknown or not read.
  double get_multiplier_estimate() const { return multiplier_estimate_; }
  void set_multiplier_estimate(double e) { multiplier_estimate_ = e; }
  /// Whether the residual the method tests is a preconditioned one (GMRES's |M r|): beside
  /// the plain residual, it reads the error as the preconditioner's inverse sees it. A
  /// plain one (CG's |r|) reads no more than the verdict's own residual of the same iterate.
  bool get_preconditioned_measure() const { return preconditioned_measure_; }
  void set_preconditioned_measure(bool p) { preconditioned_measure_ = p; }
  /// The unknowns whose error the estimate reads (true: read), for a system of as many
  /// unknowns; null (the default), or a system of another size, reads them all. A
  /// constraint's multiplier is not the answer: beside a large mass the smallest singular
  /// value lies along the multipliers, whose error then fills a plain estimate while the
  /// other unknowns are exact. The vector must outlive the solves that read it.
  const std::vector<bool> *get_estimate_read() const { return estimate_read_; }
  void set_estimate_read(const std::vector<bool> *read) { estimate_read_ = read; }

private:
  double rhsn_ = 1.0;
  size_type maxiter_;
  int noise_;
  double resmax_;
  double resminreach_ = 1e50;
  size_type nit_ = 0;
  double res_ = 0.0;
  double added_res_ = 0.0;
  std::string name_;
  bool written_ = false;
  callback_type callback_ = nullptr;
  size_type window_ = 0, window_tests_ = 0, window_seen_ = 0;
  double window_factor_ = 0.0, window_res_ = HUGE_VAL, crawl_ = 0.0;
  bool stalled_ = false, crawled_ = false;
  double growth_ = 0;
  double smallest_value_ = 0, error_estimate_ = std::numeric_limits<double>::quiet_NaN(),
         multiplier_estimate_ = std::numeric_limits<double>::quiet_NaN();
  bool preconditioned_measure_ = false;
  const std::vector<bool> *estimate_read_ = nullptr;
  std::vector<double> tested_;  // the residuals of the window's tests, when crawls are watched

  bool no_progress() {
    if (nit_ == 0) return false;  // the start's residual: a method's first steps may well exceed it
    ++window_seen_;
    if (crawl_ > 0 && crawls()) return crawled_ = stalled_ = true;
    if (res_ <= window_factor_ * window_res_ || window_res_ == HUGE_VAL) {
      window_res_ = res_;
      window_tests_ = 0;
      return false;
    }
    return stalled_ = ++window_tests_ >= std::max(window_, window_seen_ / 2);
  }

  // Whether the fall over the last half of the tests, kept up, reaches the tolerance only
  // after more than crawl_ times the tests done.
  bool crawls() {
    tested_.push_back(res_);
    const size_type k = size_type(tested_.size());
    if (k < 3 * window_ || !(res_ > rhsn_ * resmax_)) return false;
    const double half = tested_[k / 2 - 1], target = rhsn_ * resmax_;
    if (!(half > res_) || !(target > 0)) return false;  // no fall: the window's own rule
    const double remaining = double(k - k / 2) * std::log(res_ / target) / std::log(half / res_);
    return remaining > crawl_ * double(k);
  }

  void store(double r) {
    res_ = std::abs(r);
    if (res_ < resminreach_) resminreach_ = res_;
  }
};

} // namespace lavo

#endif
