// Convex structures: the combinatorial shape of a convex (points, faces, face
// structures, direction points, basic structure), without coordinates.
//
// Every structure returned by a builder is a permanent shared object of the registry,
// built on first request; two structures describe the same shape exactly when they
// are the same object, so callers compare them by address.
#ifndef BGEOT_CONVEX_STRUCTURE_H
#define BGEOT_CONVEX_STRUCTURE_H

#include <cstdint>
#include <utility>
#include <vector>

#include "core/dal_static_stored_objects.h"

namespace bgeot {

typedef dal::size_type size_type;
typedef std::uint8_t dim_type;
typedef std::uint16_t short_type;

class convex_structure;
typedef boost::intrusive_ptr<const convex_structure> pconvex_structure;
/// Local point indices of a face (or of the direction points).
typedef std::vector<short_type> convex_ind_ct;

class convex_structure : virtual public dal::static_stored_object {
public:
  convex_structure() = default;

  dim_type dim() const { return dim_; }
  short_type nb_points() const { return nbpt_; }
  short_type nb_faces() const { return nbf_; }
  short_type nb_points_of_face(short_type f) const { return short_type(faces_[f].size()); }
  const convex_ind_ct &ind_points_of_face(short_type f) const { return faces_[f]; }
  /// The structure of face f, or null. Lives as long as this structure.
  pconvex_structure face_structure(short_type f) const { return pconvex_structure(faces_struct_[f]); }
  /// The points spanning the convex: an origin, then one point per direction.
  const convex_ind_ct &direction_points() const { return dir_points_; }
  /// The structure of the vertices alone (itself for a degree-1 structure).
  pconvex_structure basic_structure() const { return pconvex_structure(basic_); }
  bool is_basic() const { return basic_ == this; }
  /// The two factors of a product (both null otherwise).
  std::pair<pconvex_structure, pconvex_structure> product_factors() const { return {prod_a_, prod_b_}; }
  /// Number of face lists held (nb_faces(), except for placeholders, which report 0 faces).
  size_type nb_face_lists() const { return size_type(faces_.size()); }

  /// Makes this private structure a copy of basic_structure(s) without points: no
  /// point, empty face lists, no face structure, no direction point.
  void reset_for_adaptative(const pconvex_structure &s);
  /// Records point i (i = nb_points() adds a new point) on face f (65535: on no face).
  /// Throws lavo::internal_error "convex_structure::add_point_adaptative : internal
  /// error" when i > nb_points().
  void add_point_adaptative(short_type i, short_type f);

protected:
  dim_type dim_ = 0;
  short_type nbpt_ = 0, nbf_ = 0;
  std::vector<const convex_structure *> faces_struct_;
  std::vector<convex_ind_ct> faces_;
  convex_ind_ct dir_points_;
  const convex_structure *basic_ = nullptr;
  pconvex_structure prod_a_, prod_b_;

  friend struct structure_builder;
};

inline pconvex_structure basic_structure(const pconvex_structure &s) { return s->basic_structure(); }

/// Registry key of the shapes named by (kind, dimension, size, number of faces), ordered
/// lexicographically. TAG makes one key type per family (structures, convexes of
/// reference), so the families never compare with each other.
template <int TAG> class kind_dim_key : public dal::static_stored_object_key {
public:
  kind_dim_key(int kind, dim_type n, short_type size, short_type nf) : kind_(kind), n_(n), size_(size), nf_(nf) {}
  bool compare(const dal::static_stored_object_key &oo) const override {
    const auto &o = static_cast<const kind_dim_key &>(oo);
    if (kind_ != o.kind_) return kind_ < o.kind_;
    if (n_ != o.n_) return n_ < o.n_;
    if (size_ != o.size_) return size_ < o.size_;
    return nf_ < o.nf_;
  }

private:
  int kind_;
  dim_type n_;
  short_type size_, nf_;
};

/// Simplex of dimension n and degree 1.
pconvex_structure simplex_structure(dim_type n);
/// Simplex of dimension n and degree K (the degree-1 one when n = 0 or K = 1). Throws when
/// the point count would exceed 65535 or n, K reach the limits of the binomial table.
pconvex_structure simplex_structure(dim_type n, short_type K);
/// The product of a and b: point i of a with point j of b has index i + p_a j; the
/// faces of a come first. Throws when the point count exceeds 65535 or the dimension 255.
pconvex_structure convex_product_structure(const pconvex_structure &a, const pconvex_structure &b);
/// Unit square, cube, hypercube: vertex (x_0 .. x_(n-1)) has index x_0 + 2 x_1 + ...
pconvex_structure parallelepiped_structure(dim_type n);
/// The product of the simplex of dimension n - 1 and the segment; n >= 2.
pconvex_structure prism_structure(dim_type n);
/// A placeholder of dimension n with p points and nf face lists (it reports 0 faces).
pconvex_structure generic_dummy_structure(dim_type n, short_type p, short_type nf);

} // namespace bgeot

#endif
