// The refinement of an answer to its verdict, on small systems whose answer is known, with
// roads made up to end each way the loop must read: a first answer that is not a number, a
// correction that makes it worse, a run stopped at its limit with one measure missed (the
// weighed residual, the plain one, the error estimate), a road that stops near the
// tolerance, a run that breaks down;
// and the refusal of a system that holds a value that is not a finite number.
#include "lavo/lavo_verdict_refinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "lavo_solver_test_util.h"
#include "lavo_test_util.h"

using namespace lavo;

namespace {

typedef std::vector<double> vec;
const double not_a_number = std::numeric_limits<double>::quiet_NaN(), infinite = std::numeric_limits<double>::infinity();

// The 1-D Laplacian of n unknowns (2 on the diagonal, -1 beside it) and its answer x = 1..n.
struct laplacian {
  size_type n = 8;
  csc_matrix<double> A = lavo_test::tridiagonal<double>(n, -1.0, 2.0, -1.0);
  vec exact, b;
  laplacian() : exact(n), b(n) {
    for (size_type i = 0; i < n; ++i) exact[i] = double(i + 1);
    b = lavo_test::times(A, exact);
  }
};

// An ill-conditioned system of n unknowns and its answer x = 1: an error of 0.1 along its
// smallest eigenvalue's direction leaves a residual of 1e-7.
struct stiff_diagonal {
  size_type n = 10;
  csc_matrix<double> A;
  vec b, exact;
  // I but for the last two rows' coupling 1 - 1e-6 / sqrt(2): its smallest eigenvalue is
  // along e_(n-1) - e_(n-2), where an error e leaves a residual of 1e-6 e; the diagonal,
  // all 1, shows nothing of it.
  stiff_diagonal() : exact(n, 1.0) {
    std::vector<vec> rows(n, vec(n, 0.0));
    for (size_type i = 0; i < n; ++i) rows[i][i] = 1.0;
    rows[n - 2][n - 1] = rows[n - 1][n - 2] = 1 - 1e-6 / std::sqrt(2.0);
    A = lavo_test::csc_of_rows(rows);
    b.assign(n, 1.0);
    b[n - 2] = b[n - 1] = 2 - 1e-6 / std::sqrt(2.0);
  }
  // y moved by e along the smallest eigenvalue's direction.
  void off(vec &y, double e) const {
    y[n - 2] -= e;
    y[n - 1] += e;
  }
};

double distance(const vec &x, const vec &y) {
  double d = 0;
  for (size_type i = 0; i < x.size(); ++i) d = std::max(d, std::abs(x[i] - y[i]));
  return d;
}

} // namespace

// A direct answer that is not a number leaves nothing to refine and no better answer to go
// back to: the answer keeps its size, conv 0, and the warning says why.
TEST(VerdictRefinement, ADirectAnswerThatIsNotANumberIsKeptAndSaid) {
  laplacian s;
  vec x(s.n, not_a_number);
  iteration_controller iter(1e-10);
  const std::string warnings = lavo_test::stderr_of([&] {
    refine_to_verdict(s.A, [&](const vec &r, vec &d) { d = r; }, x, s.b, iter);
  }, 2);
  EXPECT_EQ(x.size(), s.n);
  EXPECT_FALSE(iter.converged());
  EXPECT_TRUE(lavo_test::has_warning(warnings, 2, "The direct solve's answer is not a finite number")) << warnings;
}

// A correction that makes the answer worse: the best answer measured is kept, with its
// measure, conv 0 and the warning of the accuracy the road attains.
TEST(VerdictRefinement, ACorrectionThatMakesItWorseKeepsTheBestAndWarns) {
  laplacian s;
  vec x = s.exact, start;
  for (size_type i = 0; i < s.n; ++i) x[i] += 1e-3 * double(i % 3);
  start = x;
  iteration_controller iter(1e-12);
  const std::string warnings = lavo_test::stderr_of([&] {
    refine_to_verdict(s.A, [&](const vec &, vec &d) {
      for (size_type i = 0; i < s.n; ++i) d[i] = 5.0 * (x[i] - s.exact[i]);  // away from the answer
    }, x, s.b, iter);
  }, 2);
  EXPECT_EQ(x, start);
  EXPECT_FALSE(iter.converged());
  EXPECT_TRUE(lavo_test::has_warning(warnings, 2, "The direct solve's answer, refined, leaves a weighed residual"))
      << warnings;
}

// A stiff row beside ordinary ones: diagonal 1e12 on the first unknown of the Laplacian,
// held by the verdict, which reads its residual through its own block; its answer is 0
// there, the others' 2..n. An error e on that unknown leaves a plain residual of 1e12 e
// against |b| of order 10, and a weighed one of about e.
struct stiff_row {
  laplacian base;
  size_type n = base.n;
  csc_matrix<double> A;
  vec exact = base.exact, b;
  stiff_row() {
    std::vector<vec> rows(n, vec(n, 0.0));
    for (size_type i = 0; i < n; ++i) {
      rows[i][i] = 2.0;
      if (i > 0) rows[i][i - 1] = -1.0;
      if (i + 1 < n) rows[i][i + 1] = -1.0;
    }
    rows[0][0] = 1e12;
    exact[0] = 0;
    A = lavo_test::csc_of_rows(rows);
    b = lavo_test::times(A, exact);
  }
};

// A run stopped by its iteration limit is converged only when its answer meets every
// measure: the weighed residual, the plain one and its error estimate. Each case's iterate
// misses one, or none: stiff_diagonal 0.1 off along its smallest eigenvalue's direction
// (both residuals 1e-7: only the estimate reads it), stiff_row 1e-16 off on its stiff
// unknown (the weighed residual meets, the plain one reads 1e-5), an estimate left unknown.
TEST(VerdictRefinement, ARunStoppedAtItsLimitIsJudgedByEveryMeasure) {
  const stiff_diagonal s;
  const stiff_row t;
  struct limit_case {
    const char *what;
    bool stiff_row;      // the system: stiff_row, else stiff_diagonal
    double off;          // the iterate's error (along the smallest direction, or on the stiff unknown)
    double estimate;     // the run's estimate (NaN: unknown; < 0: |r| / (1e-6 |x|))
    bool converged;
    const char *missed;  // what the warning reads as missed
  };
  const double unknown = not_a_number;
  const limit_case cases[] = {{"estimate above its reach", false, 0.1, -1, false, "estimated error"},
                              {"estimate unknown", false, 0.0, unknown, false, "error estimate unknown"},
                              {"plain residual short", true, 1e-16, 0.0, false, "plain residual"},
                              {"every measure met", false, 0.0, 0.0, true, ""},
                              {"stiff row met", true, 0.0, 0.0, true, ""}};
  for (const limit_case &c : cases) {
    SCOPED_TRACE(c.what);
    const csc_matrix<double> &A = c.stiff_row ? t.A : s.A;
    const vec &b = c.stiff_row ? t.b : s.b, &exact = c.stiff_row ? t.exact : s.exact;
    vec x(exact.size(), 0.0);
    iteration_controller iter(1e-6, 0, 5);
    const std::string warnings = lavo_test::stderr_of([&] {
      iterate_to_verdict(A, x, b, iter, 4, "made-up", [&](iteration_controller &run, vec &y, const vec &) {
        y = exact;
        if (c.stiff_row)
          y[0] += c.off;
        else
          s.off(y, c.off);
        run.set_rhsnorm(1.0);
        run.set_iteration(5);
        run.converged(1e-9);
        run.set_error_estimate(c.estimate < 0 ? 1e-7 / (1e-6 * std::sqrt(double(s.n))) : c.estimate);
      });
    }, 2);
    EXPECT_EQ(iter.converged(), c.converged) << warnings;
    if (c.converged) {
      EXPECT_LE(distance(x, exact), 1e-12);
      EXPECT_EQ(warnings, "");
    } else {
      EXPECT_TRUE(lavo_test::has_warning(warnings, 2, "made-up did not converge!")) << warnings;
      EXPECT_NE(warnings.find(std::string(c.missed)), std::string::npos) << warnings;
      EXPECT_NE(warnings.find("against max_res 1e-06"), std::string::npos) << warnings;
    }
  }
}

// A road that stops (no progress: a direct road whose correction is none, a method that
// returns the same iterate) with its measure above the tolerance has not converged, however
// near, and its warning says what the measures read; at or below it, it has. The answer is
// the Laplacian's, 1e-6 off on its first unknown; its measure m is read first.
TEST(VerdictRefinement, ARoadThatStopsShortOfTheToleranceIsNotConverged) {
  laplacian s;
  vec off = s.exact;
  off[0] += 1e-6;
  double m = 0;
  {
    vec x = off;
    iteration_controller iter(1.0);
    judge_direct_answer(s.A, x, s.b, iter);
    m = iter.get_res() / iter.get_rhsnorm();
  }
  ASSERT_GT(m, 1e-9);
  struct settle_case {
    bool direct;
    double share;  // the tolerance, a share of m
    bool converged;
  };
  const settle_case cases[] = {{true, 0.05, false}, {true, 0.5, false}, {true, 1.5, true},
                               {false, 0.05, false}, {false, 0.5, false}, {false, 1.5, true}};
  for (const settle_case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.direct ? "direct" : "iterative") << ", tolerance " << c.share << " m");
    vec x = c.direct ? off : vec(s.n, 0.0);
    iteration_controller iter(c.share * m);
    const std::string warnings = lavo_test::stderr_of([&] {
      if (c.direct) {
        judge_direct_answer(s.A, x, s.b, iter);
      } else {
        iterate_to_verdict(s.A, x, s.b, iter, 4, "made-up", [&](iteration_controller &run, vec &y, const vec &) {
          y = off;  // the same iterate, run after run
          run.set_rhsnorm(1.0);
          run.set_iteration(3);
          run.converged(1e-300);
          run.set_error_estimate(1e-6);
        });
      }
    }, 2);
    EXPECT_EQ(iter.converged(), c.converged) << warnings;
    EXPECT_EQ(x, off);
    EXPECT_EQ(warnings.find("weighed residual") == std::string::npos, c.converged) << warnings;
  }
}

// A residual that meets the verdict on an ill-conditioned system: the error its method's
// smallest singular value implies decides. stiff_diagonal, 0.1 off along its smallest
// eigenvalue's direction at a residual of 1e-7; the run records 1e-6 and the estimate |r| / (1e-6 |x|). A
// method whose next run from b reaches the answer goes on to it; one that stays off ends
// conv 0, saying why. A value at the rounding is not read; none leaves the estimate unknown,
// which no answer meets.
// An answer judged by its estimate is compared with the best by the best's own estimate
// too ("nearer"): the first run just short of the verdict's residual (its first unknown
// 4.4e-6 off), the second meeting it 0.01 off along that direction (its estimate still short,
// yet ten times lower), the third at the answer. Compared by the first answer's residual
// alone, the second counted as worse: it was dropped, and the method ended conv 0.
TEST(VerdictRefinement, AnErrorEstimateAboveItsReachKeepsTheMethodGoing) {
  const stiff_diagonal s;
  struct estimate_case {
    const char *what;
    double smallest;  // the value each run records
    double first;     // the first run's error of the first unknown
    double later;     // the later runs' error along the direction (the first run's is 0.1)
    int reach;        // the run from which the answer is reached (0: none)
    bool converged;
    int runs;         // at least
  };
  const estimate_case cases[] = {{"reaches", 1e-6, 0, 0, 2, true, 2},
                                 {"stays off", 1e-6, 0, 0.1, 0, false, 2},
                                 {"no value", 0.0, 0, 0.1, 0, false, 1},
                                 {"at the rounding", 1e-16, 0, 0.1, 0, true, 1},
                                 {"nearer", 1e-6, 4.4e-6, 0.01, 3, true, 3}};
  for (const estimate_case &c : cases) {
    SCOPED_TRACE(c.what);
    vec x(s.n, 0.0);
    int runs = 0;
    iteration_controller iter(1e-6);
    const std::string warnings = lavo_test::stderr_of([&] {
      iterate_to_verdict(s.A, x, s.b, iter, 4, "made-up", [&](iteration_controller &run, vec &y, const vec &) {
        ++runs;
        y = s.exact;
        const double off = c.reach && runs >= c.reach ? 0.0 : runs == 1 ? 0.1 : c.later;
        if (runs == 1) y[0] += c.first;
        s.off(y, off);
        run.set_rhsnorm(1.0);
        run.set_iteration(3);
        run.record_smallest_value(c.smallest);
        run.converged(off > 0 ? 1e-6 * off : 1e-14);
        run.set_error_estimate(c.smallest > 0 ? run.get_res() / (c.smallest * std::sqrt(double(s.n))) : not_a_number);
      });
    }, 2);
    EXPECT_EQ(iter.converged(), c.converged) << warnings;
    EXPECT_GE(runs, c.runs);
    EXPECT_LE(runs, 12);
    if (c.converged && c.reach) {
      EXPECT_LE(distance(x, s.exact), 1e-12);
    }
    if (!c.converged) {
      EXPECT_TRUE(lavo_test::has_warning(warnings, 2, "made-up did not converge! Its residuals meet max_res but not its error estimate"))
          << warnings;
      EXPECT_NE(warnings.find(c.smallest > 0 ? "estimated error" : "error estimate unknown"), std::string::npos)
          << warnings;
    }
  }
}

// A guess that is not a number starts the method from zero instead of ending it.
TEST(VerdictRefinement, AGuessThatIsNotANumberStartsFromZero) {
  laplacian s;
  vec x(s.n, not_a_number), seen;
  iteration_controller iter(1e-10);
  iterate_to_verdict(s.A, x, s.b, iter, 4, "made-up", [&](iteration_controller &run, vec &y, const vec &) {
    if (seen.empty()) seen = y;
    y = s.exact;
    run.set_rhsnorm(1.0);
    run.set_iteration(1);
    run.converged(0.0);
    run.set_error_estimate(0.0);
  });
  EXPECT_EQ(seen, vec(s.n, 0.0));
  EXPECT_TRUE(iter.converged());
  EXPECT_LE(distance(x, s.exact), 1e-12);
}

// A run that breaks down, by raising (no iteration limit) or by leaving an iterate that is
// not a number (with one), at the first run or at a correction: no error, conv 0, and the
// answer is the best one measured, or the start before any, never an empty or NaN vector.
TEST(VerdictRefinement, ABreakdownEndsOnTheBestAnswerOrTheStart) {
  laplacian s;
  const double shift = 1e-3;  // the first run's error, when it answers
  struct breakdown_case {
    const char *what;
    int breaking_run;  // 1: the first run, 2: the first correction
    bool raises;       // else leaves NaN in its iterate
    const char *answer;
  };
  const breakdown_case cases[] = {{"first run raises", 1, true, "the start"},
                                  {"first run NaN", 1, false, "the start"},
                                  {"correction raises", 2, true, "its best iterate"},
                                  {"correction NaN", 2, false, "its best iterate"}};
  for (const breakdown_case &c : cases) {
    SCOPED_TRACE(c.what);
    const vec start(s.n, 0.5);
    vec x = start, first = s.exact;
    for (size_type i = 0; i < s.n; ++i) first[i] += shift * double(i % 3);
    int runs = 0;
    iteration_controller iter(1e-12, 0, c.raises ? iteration_controller::no_limit : 1000);
    std::string warnings;
    EXPECT_NO_THROW(warnings = lavo_test::stderr_of([&] {
      iterate_to_verdict(s.A, x, s.b, iter, 4, "made-up", [&](iteration_controller &run, vec &y, const vec &) {
        run.set_rhsnorm(1.0);
        run.set_iteration(2);
        if (++runs == c.breaking_run) {
          y.assign(y.size(), not_a_number);
          if (c.raises) detail::solver_breakdown(run, "Made-up failed to converge");
          run.converged(not_a_number);
          return;
        }
        y = first;
        run.converged(1e-14);
      });
    }, 2));
    EXPECT_EQ(runs, c.breaking_run);
    EXPECT_FALSE(iter.converged());
    EXPECT_TRUE(std::isfinite(iter.get_res()));
    EXPECT_EQ(x, c.breaking_run == 1 ? start : first);
    EXPECT_TRUE(lavo_test::has_warning(warnings, 2, "made-up did not converge! It broke down")) << warnings;
    EXPECT_NE(warnings.find(std::string("The answer is ") + c.answer), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("('superlu', or 'gmres/ilutp'"), std::string::npos) << warnings;
  }
  // A caller that takes another road after a stall (the default road) takes it after a
  // breakdown too: the warning comes back instead of being issued.
  iterative_stall stall;
  stall.hand_back = true;
  vec x(s.n, 0.0);
  iteration_controller iter(1e-12);
  const std::string warnings = lavo_test::stderr_of([&] {
    iterate_to_verdict(s.A, x, s.b, iter, 4, "made-up", [&](iteration_controller &run, vec &, const vec &) {
      detail::solver_breakdown(run, "Made-up failed to converge");
    }, 0.0, &stall);
  }, 2);
  EXPECT_EQ(warnings, "");
  EXPECT_TRUE(stall.stalled);
  EXPECT_NE(stall.warning.find("made-up did not converge! It broke down"), std::string::npos) << stall.warning;
  EXPECT_EQ(x, vec(s.n, 0.0));
  // The ways out leave out the road that failed: 'gmres/ilutp' breaking down offers 'superlu'.
  vec y(s.n, 0.0);
  iteration_controller pivoting(1e-12);
  const std::string own = lavo_test::stderr_of([&] {
    iterate_to_verdict(s.A, y, s.b, pivoting, 4, "gmres/ilutp", [&](iteration_controller &run, vec &, const vec &) {
      detail::solver_breakdown(run, "Gmres failed to converge");
    });
  }, 2);
  EXPECT_TRUE(lavo_test::has_warning(own, 2, "gmres did not converge! It broke down")) << own;
  EXPECT_NE(own.find("Ways out: the 'lsolver' option of solve ('superlu')"), std::string::npos) << own;
  EXPECT_EQ(own.find("or 'gmres/ilutp'"), std::string::npos) << own;
}

// Where a system holds a value that is not a finite number, and what the refusal says.
TEST(FiniteSystem, TheFirstValueThatIsNotFiniteIsNamed) {
  struct finite_case {
    const char *what;
    size_type row, column;  // an entry of A set to `value`, or of b when column is n
    double value;
    const char *text;  // empty: nothing refused
  };
  const size_type n = 4;
  const finite_case cases[] = {
      {"finite", 0, 0, 3.0, ""},
      {"NaN in A", 2, 1, not_a_number,
       "The system to solve holds a value that is not a finite number (NaN): the matrix's entry in row 2, column 1 "
       "(counted from 0)"},
      {"Inf in b", 3, n, infinite,
       "The system to solve holds a value that is not a finite number (Inf): entry 3 of the right-hand side "
       "(counted from 0)"},
      {"-Inf in b", 0, n, -infinite,
       "The system to solve holds a value that is not a finite number (-Inf): entry 0 of the right-hand side "
       "(counted from 0)"},
  };
  for (const finite_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<vec> rows(n, vec(n, 0.0));
    for (size_type i = 0; i < n; ++i) rows[i][i] = 2, rows[i][(i + 1) % n] = -1;
    vec b(n, 1.0);
    if (c.column < n)
      rows[c.row][c.column] = c.value;
    else
      b[c.row] = c.value;
    const csc_matrix<double> A = lavo_test::csc_of_rows(rows);
    const non_finite_entry e = find_non_finite(A, b);
    EXPECT_EQ(e.found, *c.text != 0);
    if (!e.found) {
      EXPECT_NO_THROW(refuse_non_finite(A, b));
      continue;
    }
    EXPECT_EQ(non_finite_text(e), c.text);
    EXPECT_THROW(refuse_non_finite(A, b), lavo_error);
  }
  // The words of another caller, counted from 1: the same entries, one more.
  non_finite_words words;
  words.holder = "The matrix to factorise";
  words.matrix = "the preconditioner";
  words.first = 1;
  non_finite_entry e;
  e.found = e.in_matrix = true;
  e.row = 2, e.column = 0, e.value = -infinite;
  EXPECT_EQ(non_finite_text(e, words), "The matrix to factorise holds a value that is not a finite number (-Inf): "
                                       "the preconditioner's entry in row 3, column 1 (counted from 1)");
  e.in_matrix = false, e.value = not_a_number;
  EXPECT_EQ(non_finite_text(e, words), "The matrix to factorise holds a value that is not a finite number (NaN): "
                                       "entry 3 of the right-hand side (counted from 1)");
  // A complex value whose imaginary part alone is not finite.
  const std::vector<std::complex<double>> z = {{1, 0}, {2, not_a_number}};
  EXPECT_FALSE(all_finite(z));
  EXPECT_TRUE(all_finite(std::vector<std::complex<double>>{{1, 2}}));
}

// A run that shows the road cannot gain ends the solve, conv 0, its warning saying what it
// read; one that can gain goes on: a first run whose residual grew on a system it found
// not definite (the answer is the start, further off than where it began), a first run
// that crawled (its corrections would crawl again), and corrections whose own runs stall
// before halving their residual (two in a row end it; stalled ones that halve go on, to
// the refinements allowed). Each correction here takes a fifth of the error away.
TEST(VerdictRefinement, ARunThatCannotGainEndsTheSolve) {
  laplacian s;
  struct gain_case {
    const char *what;
    int kind;           // 0: grown, 1: crawled, 2: corrections stalled
    double correction;  // a stalled correction's own residual, relative to its start
    int runs;
    const char *said;
  };
  const gain_case cases[] = {{"residual grown", 0, 0, 1, "made-up did not converge! Its residual grew to more than 50000"},
                             {"crawled", 1, 0, 1, "made-up did not converge! Its residual fell ever more slowly"},
                             {"corrections stalled", 2, 0.8, 3, "made-up did not converge! It stopped at"},
                             {"stalled corrections that halve", 2, 0.3, 10, "made-up did not converge! It stopped at"}};
  for (const gain_case &c : cases) {
    SCOPED_TRACE(c.what);
    const vec start(s.n, 0.5);
    vec x = start;
    int runs = 0;
    iteration_controller iter(1e-12);
    const std::string warnings = lavo_test::stderr_of([&] {
      iterate_to_verdict(s.A, x, s.b, iter, 4, "made-up", [&](iteration_controller &run, vec &y, const vec &) {
        run.set_rhsnorm(1.0);
        if (++runs == 1) {
          y = s.exact;
          y[1] += c.kind == 0 ? 1e3 : 1e-3;
          if (c.kind == 1) {  // a residual falling like 1 / k
            for (size_type k = 1;; ++k) {
              run.increment();
              if (run.finished(1e-3 / double(k))) break;
            }
          } else {
            run.set_iteration(20);
            run.converged(c.kind == 0 ? 5e4 : 1e-14);
            if (c.kind == 0) run.set_grown(5e4);
          }
          return;
        }
        for (size_type i = 0; i < s.n; ++i) y[i] = 0.2 * (s.exact[i] - x[i]);
        run.set_iteration(3);
        run.converged(c.correction);
        run.set_stalled();
      }, 2.0);
    }, 2);
    EXPECT_EQ(runs, c.runs) << warnings;
    EXPECT_FALSE(iter.converged());
    if (c.kind == 0) {
      EXPECT_EQ(x, start);
    }
    EXPECT_TRUE(lavo_test::has_warning(warnings, 2, c.said)) << warnings;
    EXPECT_EQ(warnings.find("may be singular"), std::string::npos) << warnings;
  }
}
