// Free operations on points and short vectors: scalar products, norms, distances
// (the shorter vector padded with zeros) and random fills.
#ifndef BGEOT_VECTOR_OPS_H
#define BGEOT_VECTOR_OPS_H

#include <cmath>
#include <random>

#include "core/bgeot_small_vector.h"

namespace bgeot {

/// sum x_i y_i; "dimensions mismatch" when the sizes differ (nothing is read then).
inline double dot_product(const base_small_vector &x, const base_small_vector &y) {
  if (x.size() != y.size()) LAVO_THROW_ERROR("dimensions mismatch");
  double s = 0;
  for (size_type i = 0, n = x.size(); i < n; ++i) s += x[i] * y[i];
  return s;
}
inline double vect_norm2_sqr(const base_small_vector &x) {
  double s = 0;
  for (size_type i = 0, n = x.size(); i < n; ++i) s += x[i] * x[i];
  return s;
}
inline double vect_norm2(const base_small_vector &x) { return std::sqrt(vect_norm2_sqr(x)); }
/// Squared distance; the components missing in the shorter vector count as 0.
inline double vect_dist2_sqr(const base_small_vector &x, const base_small_vector &y) {
  const size_type nx = x.size(), ny = y.size(), n = nx < ny ? nx : ny;
  double s = 0;
  for (size_type i = 0; i < n; ++i) s += (x[i] - y[i]) * (x[i] - y[i]);
  for (size_type i = n; i < nx; ++i) s += x[i] * x[i];
  for (size_type i = n; i < ny; ++i) s += y[i] * y[i];
  return s;
}
inline double vect_dist2(const base_small_vector &x, const base_small_vector &y) {
  return std::sqrt(vect_dist2_sqr(x, y));
}
/// y += a x; "dimensions mismatch" when the sizes differ.
inline void add_scaled(base_small_vector &y, double a, const base_small_vector &x) {
  if (x.size() != y.size()) LAVO_THROW_ERROR("dimensions mismatch");
  base_small_vector keep(x); // x may share y's storage
  double *p = y.write_access();
  for (size_type i = 0, n = y.size(); i < n; ++i) p[i] += a * keep[i];
}
/// Every component uniform in [-1, 1], drawn from g.
template <class RNG> void fill_random(base_small_vector &v, RNG &g) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double *p = v.write_access();
  for (size_type i = 0, n = v.size(); i < n; ++i) p[i] = u(g);
}

} // namespace bgeot

#endif
