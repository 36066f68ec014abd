/*
 * Writes the measures of one answer as a single line of text, marking those that miss their bound.
 */
#include "lavo/lavo_answer_contract.h"

#include <sstream>

namespace lavo {

std::string reading_text(const answer_reading &m, double tolerance) {
  std::ostringstream text;
  const auto missed = [&](bool miss) { return miss ? " (missed)" : ""; };
  // Negating <= rather than testing > marks a NaN residual as missed too.
  text << "weighed residual " << m.weighed << missed(!(m.weighed <= tolerance)) << " and plain residual " << m.plain
       << (m.plain_at_rounding ? " (the rounding of its products)" : missed(!(m.plain <= tolerance))) << " of |b|";
  if (m.estimated) {
    if (std::isnan(m.estimate))
      text << ", error estimate unknown (its iterations gave no smallest value to read it by)";
    else
      text << ", estimated error " << m.estimate << " of |x| (from the modes its iterations saw"
           << (m.estimate <= promised_error * tolerance ? ")" : "; missed: above 1000 x max_res)");
  }
  text << ", against max_res " << tolerance;
  return text.str();
}

} // namespace lavo
