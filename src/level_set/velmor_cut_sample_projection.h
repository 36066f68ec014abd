// The projection of one sample of the cut of a convex: onto the constraints near it (the
// faces of the reference convex, the level sets) and onto their intersections, the points
// found going to the cut's point table.
#ifndef VELMOR_CUT_SAMPLE_PROJECTION_H
#define VELMOR_CUT_SAMPLE_PROJECTION_H

#include <cstdint>
#include <vector>

#include "core/dal_bit_vector.h"
#include "mesher/velmor_mesher_record.h"

namespace velmor {
namespace mesh_level_set_detail {

class cut_point_table;

class sample_projection {
public:
  /// list: the constraints, the faces of ref (the reference convex, of dimension n) first;
  /// the points go to tab. All are kept by reference.
  sample_projection(const constraint_list &list, const mesher_signed_distance &ref, size_type n, cut_point_table &tab);

  /// The constraints numbered below nref are the faces of the reference convex.
  void set_faces(size_type nref) { nref_ = nref; }

  /// Adds the projections of sample Y onto the constraints within 2/3 h of it (the faces'
  /// only once a level set is near) and Y itself when a level set passes within 3.5 h, the
  /// points at spacing h, and lowers r0 to the curvature radii met inside the reference
  /// convex (r0_at and r0_q: where, on which constraint). Returns the smallest radius met:
  /// at one below 4 h it stops there, adds nothing more and sets too_fine.
  double project(const base_node &Y, double h, double &r0, base_node &r0_at, size_type &r0_q, bool &too_fine);

  /// The projections of Y, the sample just projected, onto the intersections of 2 to n of
  /// the constraints found close to it, those inside the reference convex.
  void add_intersection_points(const base_node &Y);

private:
  // The masks of the subsets of 2 to n of width items, made once per width.
  const std::vector<std::uint64_t> &subset_masks(size_type width);

  const constraint_list &list_;
  const mesher_signed_distance &ref_;
  const size_type n_;
  cut_point_table &tab_;
  size_type nref_ = 0;
  // Buffers kept from sample to sample.
  base_node q_;
  base_small_vector grad_;
  std::vector<size_type> close_;
  dal::bit_vector sub_set_;
  std::vector<std::vector<std::uint64_t>> masks_;
};

} // namespace mesh_level_set_detail
} // namespace velmor

#endif
