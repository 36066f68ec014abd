// r = b - A x with every product and sum kept in double-double (a pair hi + lo, some 106
// bits): the residual of an answer whose rows hold terms of 1e12 |x| and more (a penalty,
// a stiff phase) cancels to values that long double's 64 bits would round at 1e-19 of
// those terms, an error in every direction of the block that a penalty holding one
// direction only (a slip condition) leaves unread in the others. Dekker's products need
// no fused multiply-add, so the cost is a fixed dozen or two of flops an entry.
#ifndef LAVO_EXACT_RESIDUAL_H
#define LAVO_EXACT_RESIDUAL_H

#include <complex>
#include <vector>

#include "lavo/lavo_config.h"

namespace lavo {

namespace detail {

// A double's two halves of 26 bits, whose products are exact.
struct split_double {
  double hi, lo;
  explicit split_double(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
  }
};

// A double-double accumulator: the sum is hi + lo.
struct dd_sum {
  double hi = 0, lo = 0;
  explicit dd_sum(double v = 0) : hi(v) {}
  void add(double a) {
    const double s = hi + a, back = s - hi;
    lo += (hi - (s - back)) + (a - back);
    hi = s;
  }
  // this -= a b, the product's rounding kept.
  void subtract_product(double a, const split_double &as, double b, const split_double &bs) {
    const double p = a * b;
    const double e = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    add(-p);
    lo -= e;
  }
  double value() const { return hi + lo; }
};

} // namespace detail

/// r = b - A x, each entry exact to about 1e-32 of the terms of its row, rounded once;
/// for any matrix whose columns for_each_stored walks (double or complex double). The
/// caller checks the sizes (x: A's columns, b: its rows).
template <typename M, typename T>
void exact_residual(const M &A, const std::vector<T> &x, const std::vector<T> &b, std::vector<T> &r) {
  using detail::dd_sum;
  using detail::split_double;
  const size_type n = A.ncols();
  if constexpr (std::is_same_v<T, double>) {
    std::vector<dd_sum> s(b.size());
    for (size_t i = 0; i < b.size(); ++i) s[i] = dd_sum(b[i]);
    for (size_type j = 0; j < n; ++j) {
      const double xj = x[j];
      if (xj == 0) continue;
      const split_double xs(xj);
      for_each_stored(A.col(j), [&](size_type i, const auto &v) {
        const double a = double(v);
        s[i].subtract_product(a, split_double(a), xj, xs);
      });
    }
    r.resize(b.size());
    for (size_t i = 0; i < b.size(); ++i) r[i] = s[i].value();
  } else {
    std::vector<dd_sum> re(b.size()), im(b.size());
    for (size_t i = 0; i < b.size(); ++i) re[i] = dd_sum(b[i].real()), im[i] = dd_sum(b[i].imag());
    for (size_type j = 0; j < n; ++j) {
      const double xr = x[j].real(), xi = x[j].imag();
      if (xr == 0 && xi == 0) continue;
      const split_double xrs(xr), xis(xi);
      for_each_stored(A.col(j), [&](size_type i, const auto &v) {
        const T a(v);
        const double ar = a.real(), ai = a.imag();
        const split_double ars(ar), ais(ai);
        // (ar + i ai)(xr + i xi) = ar xr - ai xi + i (ar xi + ai xr)
        re[i].subtract_product(ar, ars, xr, xrs);
        re[i].subtract_product(-ai, split_double(-ai), xi, xis);
        im[i].subtract_product(ar, ars, xi, xis);
        im[i].subtract_product(ai, ais, xr, xrs);
      });
    }
    r.resize(b.size());
    for (size_t i = 0; i < b.size(); ++i) r[i] = T(re[i].value(), im[i].value());
  }
}

} // namespace lavo

#endif
