/*
 * Projects a sample onto the constraints near it, then onto their intersections, and puts the
 * points found in the cut's table. project leaves the close constraints in close_, which
 * add_intersection_points combines, so the second call must follow the first for the same sample.
 * Subset masks are cached by the number of close constraints.
 */
#include "level_set/velmor_cut_sample_projection.h"

#include <algorithm>
#include <cmath>

#include "core/bgeot_vector_ops.h"
#include "core/core_error.h"
#include "level_set/velmor_cut_point_table.h"

namespace velmor {
namespace mesh_level_set_detail {

namespace {

// The masks (bit b: the b-th of width items) of the subsets of lo to hi items, in increasing
// order, without visiting the 2^width masks.
std::vector<std::uint64_t> small_subset_masks(size_type width, size_type lo, size_type hi) {
  std::vector<std::uint64_t> masks;
  LAVO_ASSERT_THROW(width < 64, "internal error: " << width << " near constraints exceed the subset masks");
  struct grower {
    size_type width, lo, hi;
    std::vector<std::uint64_t> &out;
    void grow(size_type from, size_type count, std::uint64_t mask) const {
      if (count >= lo) out.push_back(mask);
      if (count == hi) return;
      // Going on from b + 1 builds each subset once. Width 3 with sizes 2 to 3 gives 3, 7, 5, 6,
      // hence the sort afterwards.
      for (size_type b = from; b < width; ++b) grow(b + 1, count + 1, mask | (std::uint64_t(1) << b));
    }
  };
  grower{width, lo, hi, masks}.grow(0, 0, 0);
  std::sort(masks.begin(), masks.end());
  return masks;
}

} // namespace

sample_projection::sample_projection(const constraint_list &list, const mesher_signed_distance &ref, size_type n,
                                     cut_point_table &tab)
    : list_(list), ref_(ref), n_(n), tab_(tab) {}

double sample_projection::project(const base_node &Y, double h, double &r0, base_node &r0_at, size_type &r0_q,
                                  bool &too_fine) {
  base_node &Q = q_;
  base_small_vector &G = grad_;
  bool near = false;
  std::vector<size_type> &close = close_;
  close.clear();
  too_fine = false;
  tab_.set_spacing(h);
  double smallest = 1e10;
  // Runs downwards so that the level sets come before the reference faces: near is settled by the
  // time a face's projection needs it.
  for (size_type j = list_.size(); j-- > 0;) {
    Q = Y;
    const double d = list_[j]->grad(Y, G);
    // |d| / |G| estimates the distance to first order, so constraints beyond about 7 h are dropped
    // before the costlier projection; a zero gradient fails too.
    if (!(7 * h * bgeot::vect_norm2(G) > std::abs(d) && try_projection(*list_[j], Q, true, d, G))) continue;
    const double dist = bgeot::vect_dist2(Y, Q);
    if (j >= nref_ && dist < 3.5 * h) near = true;
    if (dist < (2.0 / 3.0) * h) {
      // Kept even if Q falls outside the reference convex, since an intersection with another
      // constraint may still lie inside.
      close.push_back(j);
      if (ref_(Q) < 1e-8) {
        const double rc = estimate_curvature_radius(*list_[j], Q, false);
        if (rc < r0) {
          r0 = rc;
          r0_at = Q;
          r0_q = j;
        }
        smallest = std::min(smallest, rc);
        // With h = 0.1, a radius of 0.3 is below 0.4 and stops here; r0 is already lowered, and
        // points added earlier stay in the table.
        if (4 * h > rc) {
          too_fine = true;
          return smallest;
        }
        if (j >= nref_ || near) tab_.add_with_radius(Q, rc);
      }
    }
  }
  if (near) tab_.add_with_radius(Y, 1e10);
  return smallest;
}

void sample_projection::add_intersection_points(const base_node &Y) {
  const std::vector<size_type> &close = close_;
  if (close.size() < 2) return;
  base_node &Q = q_;
  dal::bit_vector &sub_set = sub_set_;
  for (std::uint64_t mask : subset_masks(size_type(close.size()))) {
    sub_set.empty_keeping_words();
    for (size_type b = 0; b < close.size(); ++b)
      if (mask & (std::uint64_t(1) << b)) sub_set.add(close[b]);
    // Each subset starts again from the sample, as the projection before it moved Q.
    Q = Y;
    if (constrained_projection(Q, list_, sub_set) && ref_(Q) < 1e-9) tab_.add(Q);
  }
}

const std::vector<std::uint64_t> &sample_projection::subset_masks(size_type width) {
  if (masks_.size() <= width) masks_.resize(width + 1);
  std::vector<std::uint64_t> &m = masks_[width];
  if (m.empty()) m = small_subset_masks(width, 2, n_);
  return m;
}

} // namespace mesh_level_set_detail
} // namespace velmor
