#include "geometry/bgeot_imbricated_box.h"

#include "core/core_error.h"

#include <cmath>

namespace bgeot {

imbricated_box_less::imbricated_box_less(unsigned ba, int emi, int ema)
    : exp_max(ema), exp_min(emi), c_max(std::pow(double(ba), -double(ema))), base(ba) {}

int imbricated_box_less::operator()(const base_node &x, const base_node &y) const {
  const size_type s = x.size();
  if (y.size() != s) LAVO_THROW_ERROR("dimension error");
  const long b = long(base);
  for (;;) {
    // Coarse level: every coordinate must fit the grid, else coarsen and start again.
    double c1 = c_max;
    int r = 0;
    bool coarsened = false;
    for (size_type t = 0; t < s; ++t) {
      // Compared as doubles first: a huge coordinate must not overflow the integers.
      double fa = std::floor(x[t] * c1), fb = std::floor(y[t] * c1);
      if (!std::isfinite(fa) || !std::isfinite(fb)) LAVO_THROW_ERROR("non-finite coordinate");
      if (std::fabs(fa) > b || std::fabs(fb) > b) {
        ++exp_max;
        c_max /= base;
        coarsened = true;
        break;
      }
      if (r == 0) {
        if (fa < fb) r = -1;
        else if (fa > fb) r = 1;
      }
    }
    if (coarsened) continue;
    if (r != 0) return r;
    // Fine levels: the next base-digit of each coordinate.
    double c2 = c1 * base;
    for (int e = exp_max; e >= exp_min; --e) {
      for (size_type t = 0; t < s; ++t) {
        long a = long(std::floor(x[t] * c2 - double(base) * std::floor(x[t] * c1)));
        long bb = long(std::floor(y[t] * c2 - double(base) * std::floor(y[t] * c1)));
        if (a < bb) return -1;
        if (a > bb) return 1;
      }
      c1 *= base;
      c2 *= base;
    }
    return 0;
  }
}

} // namespace bgeot
