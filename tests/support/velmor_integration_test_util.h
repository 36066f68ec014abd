// Exactness checks of integration methods shared by the integration tests.
#ifndef VELMOR_INTEGRATION_TEST_UTIL_H
#define VELMOR_INTEGRATION_TEST_UTIL_H

#include <algorithm>
#include <cmath>

#include "integration/velmor_integration.h"

namespace integration_test {

inline double monomial(const velmor::base_node &x, const bgeot::monomial_index &mi) {
  double v = 1;
  for (unsigned i = 0; i < x.size(); ++i) v *= std::pow(x[i], mi[velmor::short_type(i)]);
  return v;
}

/// Largest error of an approximate method over the monomials of degree at most deg, on
/// the element and on every face, against the exact method of the same convex.
inline double exactness_error(const velmor::pintegration_method &pim, const velmor::pintegration_method &exact,
                              velmor::short_type deg) {
  const velmor::approx_integration &ai = pim->approx_part();
  double err = 0;
  for (bgeot::monomial_index mi{velmor::short_type(ai.dim())}; mi.degree() <= deg; ++mi) {
    double s = 0;
    for (velmor::size_type i = 0; i < ai.point_count(); ++i) s += ai.weight(i) * monomial(ai.point(i), mi);
    err = std::max(err, std::fabs(s - exact->exact_part().monomial_integral(mi)));
    for (velmor::short_type f = 0; f < ai.nb_faces(); ++f) {
      double sf = 0;
      for (velmor::size_type i = 0; i < ai.face_point_count(f); ++i)
        sf += ai.face_weight(f, i) * monomial(ai.face_point(f, i), mi);
      err = std::max(err, std::fabs(sf - exact->exact_part().monomial_face_integral(mi, f)));
    }
  }
  return err;
}

} // namespace integration_test

#endif
