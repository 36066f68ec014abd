// Convexes of reference: a convex structure with the coordinates of its points, the
// outward unit normals of its faces, a shared table of its points and two point tests.
//
// Each one is a permanent shared object, built on first request: simplices of any
// degree, equilateral simplices, products (parallelepipeds, prisms) and placeholders.
#ifndef BGEOT_CONVEX_REF_H
#define BGEOT_CONVEX_REF_H

#include <vector>

#include "geometry/bgeot_convex_structure.h"
#include "core/bgeot_small_vector.h"

namespace bgeot {

class mesh_structure;

/// A structure with its points in the structure's local order.
template <class PT, class PT_TAB = std::vector<PT>> class convex {
public:
  typedef PT point_type;
  typedef PT_TAB point_tab_type;

  convex() = default;
  convex(const pconvex_structure &cs, const PT_TAB &pts) : cvs_(cs), pts_(pts) {}

  const pconvex_structure &structure() const { return cvs_; }
  const PT_TAB &points() const { return pts_; }
  PT_TAB &points() { return pts_; }
  short_type nb_points() const { return cvs_->nb_points(); }

protected:
  pconvex_structure cvs_;
  PT_TAB pts_;
};

typedef convex<base_node> base_convex;

/// The convex whose structure is the product of a's and b's and whose point i + p_a j
/// is point i of a followed by point j of b. Structures that are not stored yet are
/// stored (automatic deletion) so that the product can depend on them. Throws
/// std::invalid_argument "convex_direct_product : null convex product" when a or b has
/// no point.
base_convex convex_direct_product(const base_convex &a, const base_convex &b);

/// A table of points shared through the registry, stored once by content.
class stored_point_tab : public std::vector<base_node>, virtual public dal::static_stored_object {
public:
  stored_point_tab() = default;
  explicit stored_point_tab(const std::vector<base_node> &v) : std::vector<base_node>(v) {}
};
typedef boost::intrusive_ptr<const stored_point_tab> pstored_point_tab;

/// The stored table equal to t (by content), created and stored with automatic deletion
/// when there is none.
pstored_point_tab store_point_tab(const std::vector<base_node> &t);
inline pstored_point_tab stored_point_tab_of(const std::vector<base_node> &t) { return store_point_tab(t); }

class convex_of_reference;
typedef boost::intrusive_ptr<const convex_of_reference> pconvex_ref;

class convex_of_reference : public convex<base_node>, virtual public dal::static_stored_object {
public:
  dim_type dim() const { return cvs_->dim(); }
  /// Outward unit normal of each face, in face order.
  const std::vector<base_small_vector> &normals() const { return normals_; }
  /// The points as a shared table (a precomputation key).
  const pstored_point_tab &stored_points() const { return ppoints_; }
  /// The convex of the vertices only (possibly this one); null for placeholders.
  pconvex_ref basic_convex_ref() const { return pconvex_ref(basic_ref_); }
  /// Records r as the basic convex without adding a reference.
  void set_basic_convex_ref(const pconvex_ref &r) { basic_ref_ = r.get(); }

  /// Negative inside, 0 on the boundary, positive outside; no tolerance.
  virtual double is_in(const base_node &pt) const = 0;
  /// 0 on the hyperplane of face f, growing away from it.
  virtual double is_in_face(short_type f, const base_node &pt) const = 0;

  /// The decomposition of this convex into simplices of its dimension, built on the
  /// first call and kept until unload. Only for a convex that is its own basic convex
  /// ("always use simplexified_convex on the basic_convex_ref() [this=..." otherwise).
  const mesh_structure *simplexified_convex() const;

protected:
  convex_of_reference() = default;
  std::vector<base_small_vector> normals_;
  pstored_point_tab ppoints_;
  mutable const mesh_structure *simplexified_ = nullptr;
  const convex_of_reference *basic_ref_ = nullptr;

  friend struct convex_ref_builder;
};

/// Simplex of dimension n and degree K (points i/K as sums of 1/K; K = 0: the centre).
pconvex_ref simplex_of_reference(dim_type n, short_type K = 1);
/// Regular simplex of edge 1 (the reference simplex for n <= 1).
pconvex_ref equilateral_simplex_of_reference(dim_type n);
/// Product of a and b (a's coordinates first); warns at level 1 when dim(a) < dim(b).
pconvex_ref convex_ref_product(const pconvex_ref &a, const pconvex_ref &b);
/// The unit cube of dimension n (the reference simplex for n <= 1).
pconvex_ref parallelepiped_of_reference(dim_type n);
/// The prism of dimension n and degree K: simplex(n - 1, K) times simplex(1, K).
pconvex_ref prism_of_reference(dim_type n, short_type K = 1);
/// A placeholder with p points (0.05, ..., 0.05); its point tests throw.
pconvex_ref generic_dummy_convex_ref(dim_type n, short_type p, short_type nf);

/// Clears m and fills it with simplices covering the basic structure of s.
void simplexify_convex(const pconvex_structure &s, mesh_structure &m);
/// The listed decomposition of a hypercube (dimensions 2 to 6) or prism (3 to 6):
/// n + 1 point indices per simplex. Throws "No simplexification  for this element".
const std::vector<std::vector<size_type>> &simplexification_table(const pconvex_structure &s);

} // namespace bgeot

#endif
