// Integration over the faces shared by two convexes: at each integration point of a face
// of one convex, an evaluation context on each side of the face. The correspondence
// between the face points of two integration methods is a shared stored object, one per
// ordered pair of methods, filled lazily one pair of faces (and orientation) at a time.
#ifndef VELMOR_INTER_ELEMENT_H
#define VELMOR_INTER_ELEMENT_H

#include <deque>
#include <vector>

#include "fem/velmor_fem_context.h"
#include "integration/velmor_integration.h"

namespace velmor {

class mesh_fem;
class mesh_im;

/// Where the face points of a first method land in the reference convex of a second.
/// For the faces f1 (first convex) and f2 (second), entry k of a list stands for point k
/// of the first method on f1: h < q2 (the second method's point count on f2) is the
/// second method's point first2 + h; h >= q2 is extra point h - q2, an image that no point
/// of the second method matches.
class interelt_boundary_integration_ : virtual public dal::static_stored_object {
public:
  /// "error estimate work only with approximate integration methods" for a method that is
  /// not approximate, "dimensions mismatch" for reference convexes of different dimensions.
  interelt_boundary_integration_(const pintegration_method &pim1, const pintegration_method &pim2);
  ~interelt_boundary_integration_() override;

  /// The list of (f1, f2) when frame point j of face f1 is carried onto frame point j of
  /// face f2. "face number invalid" for a face beyond its convex's faces.
  const std::vector<size_type> &face_pair_point_indices(short_type f1, short_type f2) const;
  /// The same for any orientation: frame point j of face f1 (the origin, then one point
  /// per direction of the face) lands on point frame2[j] of the second reference convex.
  /// Two neighbours generally number their shared face differently, so the walk over a
  /// mesh passes the orientation it finds. Each orientation is computed once.
  const std::vector<size_type> &face_pair_point_indices(short_type f1, short_type f2,
                                                        const std::vector<short_type> &frame2) const;

  approx_handle first() const { return pai1_; }
  approx_handle second() const { return pai2_; }
  size_type nb_extra_points() const { return size_type(extra_.size()); }
  const base_node &extra_point(size_type i) const { return extra_[i]; }
  /// True once an unmatched point was met (the warning is written at most once).
  bool warned() const { return warned_; }

private:
  struct oriented_list {
    std::vector<short_type> frame2;
    std::vector<size_type> indices;
  };
  pintegration_method pim1_, pim2_;  // counted: the maps point into their tables
  approx_handle pai1_, pai2_;
  short_type nbf1_, nbf2_;
  // nbf1 x nbf2 slots; a deque keeps the lists handed out in place as orientations are added
  mutable std::vector<std::deque<oriented_list>> table_;
  mutable std::vector<base_node> extra_;
  mutable bool warned_ = false;

  void compute(short_type f1, short_type f2, oriented_list &l) const;
};
typedef boost::intrusive_ptr<const interelt_boundary_integration_> pinterelt_boundary_integration;

/// The frame points of face f of a reference convex: the face's origin, then one point
/// per direction, as point numbers of the convex.
std::vector<short_type> face_frame_points(const bgeot::convex_of_reference &cvr, short_type f);

/// The shared object of the ordered pair (pim1, pim2), created on first request.
pinterelt_boundary_integration get_interelt_boundary_integration(const pintegration_method &pim1,
                                                                 const pintegration_method &pim2);

/// Walks the integration points of faces shared by two convexes; derived classes say
/// what to do at each point.
class compute_on_inter_element {
public:
  compute_on_inter_element(const mesh_im &mim, const mesh_fem &mf);
  virtual ~compute_on_inter_element();
  compute_on_inter_element(const compute_on_inter_element &) = delete;
  compute_on_inter_element &operator=(const compute_on_inter_element &) = delete;

  /// Calls compute_at_face_point for every point of cv's method on face f and every
  /// convex across that face. A convex without element or method makes no call; a face
  /// without neighbour makes none either. ctx1 carries face f, ctx2 the neighbour's face
  /// holding the same points, both at the same real point.
  void inter_element_face_integration(size_type cv, short_type f);

  /// ctx1 on cv at the current face point, ctx2 on the neighbour at the same real point;
  /// pai1 is cv's method, whose weight at ctx1.ii() weighs the point.
  virtual void compute_at_face_point(const element_eval_context &ctx1, const pfem &pf1,
                                     const element_eval_context &ctx2, const pfem &pf2, approx_handle pai1) = 0;

protected:
  const mesh_im &mim;
  const mesh_fem &mf;

private:
  // Caches, kept while consecutive faces meet the same elements and methods.
  pfem pf1_, pf2_;
  approx_handle pai1_ = nullptr, pair1_ = nullptr, pair2_ = nullptr;
  pgeometric_trans pgt1_cached_, pgt2_cached_;
  pfem_precomp pfp1_, pfp2_;
  bgeot::pgeotrans_precomp pgp1_, pgp2_;
  pinterelt_boundary_integration interelt_;
  base_matrix G1_, G2_;
  element_eval_context ctx1_, ctx2_;
  std::vector<size_type> neighbours_;
  std::vector<short_type> frame2_;
  // For the current (transformation, method) of each side: the node of the
  // transformation at each point of the method's reference convex (or -1), and back.
  std::vector<short_type> ref_to_node1_, node_to_ref2_;
  std::vector<std::vector<short_type>> frames1_;  // frame points of each face of cv's method
  const bgeot::geometric_trans *map_gt1_ = nullptr, *map_gt2_ = nullptr;
  const bgeot::convex_of_reference *map_cvr1_ = nullptr, *map_cvr2_ = nullptr;
};

} // namespace velmor

#endif
