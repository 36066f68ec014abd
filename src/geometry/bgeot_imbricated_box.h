// A total order of points by nested boxes: points are compared on a coarse grid first,
// then digit by digit, so that points close in space tend to be close in the order.
#ifndef BGEOT_IMBRICATED_BOX_H
#define BGEOT_IMBRICATED_BOX_H

#include "core/bgeot_small_vector.h"

namespace bgeot {

/// Three-way comparison of points. The coarsest scale grows when a coordinate does not
/// fit it, and stays coarser for the comparator's later uses.
struct imbricated_box_less {
  mutable int exp_max, exp_min;
  mutable double c_max;
  unsigned base;

  explicit imbricated_box_less(unsigned ba = 10, int emi = -15, int ema = -2);
  /// -1, 0 or 1; "dimension error" for points of different sizes.
  int operator()(const base_node &x, const base_node &y) const;
};

} // namespace bgeot

#endif
