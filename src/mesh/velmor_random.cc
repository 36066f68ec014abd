/*
 * All callers share one function-local generator, so each draw shifts later ones.
 */
#include "mesh/velmor_random.h"

namespace velmor {

std::mt19937 &random_generator() {
  static std::mt19937 g(5489u);
  return g;
}

int random_15bit() { return std::uniform_int_distribution<int>(0, 32767)(random_generator()); }

} // namespace velmor
