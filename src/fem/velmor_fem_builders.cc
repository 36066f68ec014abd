/*
 * Checks the parameters parsed from an element name and supplies small helpers the builders share.
 * The count and type checks have to come first, because is_exactly indexes the list and reads a
 * number without testing either. The size test works in floating point and builds no polynomial.
 */
#include "fem/velmor_fem_builders.h"

#include <cmath>
#include <sstream>

#include "core/core_error.h"

namespace velmor {
namespace fem_builder {

long integer_part(double v) {
  // NaN fails this comparison too and gives -1. The added 0.01 absorbs rounding just below an
  // integer: 2.995 gives 3, while 2.98 gives 2.
  if (!(v > -1.0 && v < 1e6)) return -1;
  return long(std::floor(v + 0.01));
}

void check_count(const fem_param_list &params, std::size_t expected, const char *text) {
  if (params.size() == expected) return;
  if (text) LAVO_THROW_ERROR("Bad number of parameters : " << params.size() << " should be " << text << ".");
  LAVO_THROW_ERROR("Bad number of parameters : " << params.size() << " should be " << expected << ".");
}

void check_numbers(const fem_param_list &params) {
  for (const auto &p : params)
    if (p.type() != 0) LAVO_THROW_ERROR("Bad type of parameters");
}

void check_elements(const fem_param_list &params) {
  for (const auto &p : params)
    if (p.type() != 1) LAVO_THROW_ERROR("Bad type of parameters");
}

bool is_exactly(const fem_param_list &params, std::size_t i, long v) { return params[i].num() == double(v); }

double monomial_count(long n, long k) { return bgeot::monomial_count(unsigned(n), unsigned(k)); }

bool lagrange_too_large(long n, long k) {
  // One polynomial of monomial_count(n, k) coefficients per node, as many nodes.
  const double nb = monomial_count(n, k);
  // For n = 3 and k = 2, 10 nodes times 10 coefficients compare 100 with the bound.
  return k > long(max_lagrange_degree) || nb * nb > max_fem_coefficients;
}

base_node filled_node(dim_type n, double v) {
  base_node p(n);
  p.fill(v);
  return p;
}

pfem with_dependencies(const pfem &pf, fem_dependency_list &deps) {
  deps.push_back(pf->reference_convex(0));
  deps.push_back(pf->node_point_table(0));
  return pf;
}

std::string alpha_suffix(double alpha) {
  std::ostringstream s;
  // A global locale with a decimal comma would otherwise split 0.5 into two parameters.
  s.imbue(std::locale::classic());
  s << "," << alpha; // six significant digits, as %g
  return s.str();
}

} // namespace fem_builder
} // namespace velmor
