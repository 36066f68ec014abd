// Checks of the parameters that the FEM naming table hands to element builders.
#ifndef VELMOR_FEM_PARAMS_H
#define VELMOR_FEM_PARAMS_H

#include <cmath>

#include "lavo/lavo_error.h"
#include "velmor/dal_naming_system.h"
#include "velmor/velmor_fem.h"

namespace velmor {

typedef dal::naming_system<virtual_fem>::param_list fem_param_list;

/// The integer a parameter stands for (its value + 0.01, truncated), or -1 for values that
/// no builder accepts, which also keeps huge values out of the integer conversion.
inline long fem_param_integer(double v) {
  if (!(v > -1.0 && v < 1e6)) return -1;
  return long(std::floor(v + 0.01));
}

/// "Bad number of parameters : N should be M."
inline void check_fem_param_count(const fem_param_list &params, std::size_t expected) {
  if (params.size() != expected)
    LAVO_THROW_ERROR("Bad number of parameters : " << params.size() << " should be " << expected << ".");
}

/// "Bad type of parameters" unless every parameter is a number.
inline void check_fem_param_numbers(const fem_param_list &params) {
  for (const auto &p : params)
    if (p.type() != 0) LAVO_THROW_ERROR("Bad type of parameters");
}

} // namespace velmor

#endif
