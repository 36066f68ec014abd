// What 'converged' means: the one contract every road's answer is judged by.
//
// An answer x to A x = b is converged at a tolerance max_res when it meets it by every
// measure its road takes, each formed from x at the end:
// - the weighed residual |T r| / |T b| (lavo_verdict.h), which reads the rows of a penalty
//   or a stiff region through their own block;
// - the plain residual |b - A x| / |b|;
// - for CG and GMRES, their estimate of the relative error of x, from the smallest singular
//   value (or eigenvalue) their iterations saw: at most promised_error times max_res, the
//   accuracy conv promises of x. An estimate that is not known misses.
// The plain residual of rows of very different sizes (a stiff region's 1e10 beside 1) cannot
// fall below the rounding of their products, whatever the answer: an answer whose
// componentwise backward error is at most working_backward_error ε meets it, as exactly as
// double holds it. No margin passes an answer that a measure misses. The estimate is read on the unknowns
// but the multipliers, which conv does not speak of; their own estimate is read apart.
// One exact statement stands beside: a direct answer whose componentwise backward error is
// a few ε is the system's answer in double, whatever its residuals read (the rounding of
// products of very different sizes); answer_exact_to_working_precision tells it.
#ifndef LAVO_ANSWER_CONTRACT_H
#define LAVO_ANSWER_CONTRACT_H

#include <cmath>
#include <limits>
#include <string>

namespace lavo {

/// The estimated error conv promises, against the tolerance: an answer whose estimate is
/// above promised_error · max_res is not converged.
constexpr double promised_error = 1000;
/// The componentwise backward error, in ε, at which a direct answer is the system's own
/// answer in double.
constexpr double working_backward_error = 8;

/// What the measures of one answer read, each relative.
struct answer_reading {
  static constexpr double unknown = std::numeric_limits<double>::quiet_NaN();
  double weighed = unknown;  // |T r| / |T b|
  double plain = unknown;    // |b - A x| / |b|
  /// Whether the plain residual is the rounding of the answer's products: its componentwise
  /// backward error at most working_backward_error ε.
  bool plain_at_rounding = false;
  /// Whether the road estimates its error (CG, GMRES); a direct road does not.
  bool estimated = false;
  double estimate = unknown;     // the relative error estimated (NaN: unknown)
  double multipliers = unknown;  // the multipliers' own, relative to their size (NaN: not read)
  /// The larger residual that counts, the one a refinement lowers: the plain one only
  /// above the rounding of its products.
  double residual() const { return plain_at_rounding ? weighed : std::fmax(weighed, plain); }
};

/// conv's contract: weighed <= tolerance, plain <= tolerance (or at the rounding) and, where
/// estimated, a known estimate <= promised_error · tolerance. A measure that is not a number
/// misses.
inline bool meets_residuals(const answer_reading &m, double tolerance) {
  return m.weighed <= tolerance && (m.plain <= tolerance || m.plain_at_rounding);
}
inline bool meets_estimate(const answer_reading &m, double tolerance) {
  return !m.estimated || m.estimate <= promised_error * tolerance;
}
inline bool meets(const answer_reading &m, double tolerance) {
  return meets_residuals(m, tolerance) && meets_estimate(m, tolerance);
}
/// Whether the multipliers' estimate, read, is above promised_error · tolerance.
inline bool multipliers_missed(const answer_reading &m, double tolerance) {
  return m.multipliers > promised_error * tolerance;
}

/// What each measure read, for a warning: "weighed residual W and plain residual P of |b|,
/// estimated error E of |x| (from the modes its iterations saw; above 1000 x max_res),
/// against max_res T", each miss marked.
std::string reading_text(const answer_reading &m, double tolerance);

} // namespace lavo

#endif
