// Geometric transformations: the map x = sum_j phi_j(xref) G(:, j) from a convex of
// reference onto a real element whose nodes are the columns of G.
//
// Transformations are permanent shared descriptors named by the "GT" naming system:
// GT_PK(n,k), GT_QK(n,k), GT_PRISM(n,k), GT_PRODUCT(a,b), GT_LINEAR_PRODUCT(a,b),
// GT_LINEAR_QK(n).
#ifndef BGEOT_GEOMETRIC_TRANS_H
#define BGEOT_GEOMETRIC_TRANS_H

#include <string>
#include <vector>

#include "geometry/bgeot_convex_ref.h"
#include "geometry/bgeot_poly.h"
#include "geometry/bgeot_small_dense.h"

namespace bgeot {

typedef double scalar_type;
typedef std::vector<scalar_type> base_vector;

class geometric_trans;
typedef boost::intrusive_ptr<const geometric_trans> pgeometric_trans;

class geometric_trans : virtual public dal::static_stored_object {
public:
  /// Reference dimension P.
  dim_type dim() const { return cvr_->structure()->dim(); }
  /// True when every shape function is affine (the Jacobian is constant).
  bool is_linear() const { return linear_; }
  /// Number of nodes.
  short_type nb_points() const { return cvr_->structure()->nb_points(); }
  const pconvex_ref &convex_ref() const { return cvr_; }
  pconvex_structure structure() const { return cvr_->structure(); }
  pconvex_structure basic_structure() const { return cvr_->structure()->basic_structure(); }
  /// The reference nodes (points of the convex of reference).
  const std::vector<base_node> &geometric_nodes() const { return cvr_->points(); }
  /// Outward unit normals of the faces of the convex of reference.
  const std::vector<base_small_vector> &normals() const { return cvr_->normals(); }
  /// The nodes that are vertices.
  const std::vector<size_type> &vertices() const { return vertices_; }
  size_type nb_vertices() const { return size_type(vertices_.size()); }
  size_type degree_index() const { return degree_index_; }

  /// Values of the shape functions listed in idx, in list order.
  virtual void shape_values(const base_node &pt, const std::vector<short_type> &idx, base_vector &v) const = 0;
  /// Values of all shape functions (nb_points() entries).
  virtual void shape_values(const base_node &pt, base_vector &v) const = 0;
  /// Gradients of the listed shape functions: idx.size() x dim().
  virtual void shape_gradients(const base_node &pt, const std::vector<short_type> &idx, base_matrix &g) const = 0;
  /// Gradients of all shape functions: nb_points() x dim().
  virtual void shape_gradients(const base_node &pt, base_matrix &g) const = 0;
  /// Second derivatives: nb_points() x dim()^2, entry (i, a + dim() b).
  virtual void shape_hessians(const base_node &pt, base_matrix &h) const = 0;

  /// The real point of pt for the node matrix G (N x nb_points()). Throws "Wrong number
  /// of points in tranformation" when G has another column count.
  base_node transform(const base_node &pt, const base_matrix &G) const;

protected:
  bool linear_ = false;
  pconvex_ref cvr_;
  std::vector<size_type> vertices_;
  size_type degree_index_ = 0;
};

/// A transformation whose shape functions are polynomials.
class poly_geometric_trans : public geometric_trans {
public:
  const std::vector<base_poly> &shape_functions() const { return trans_; }

  void shape_values(const base_node &pt, const std::vector<short_type> &idx, base_vector &v) const override;
  void shape_values(const base_node &pt, base_vector &v) const override;
  void shape_gradients(const base_node &pt, const std::vector<short_type> &idx, base_matrix &g) const override;
  void shape_gradients(const base_node &pt, base_matrix &g) const override;
  void shape_hessians(const base_node &pt, base_matrix &h) const override;

protected:
  std::vector<base_poly> trans_;
  // Derivatives, computed once on first use: grad_[i * P + a], hess_[(i * P + a) * P + b].
  mutable std::vector<base_poly> grad_, hess_;
  mutable bool derivatives_ready_ = false;
  void compute_derivatives() const;
  template <class NODE> void fill_gradients(const base_node &pt, size_type m, NODE node, base_matrix &g) const;
};

/// The transformation named by the text (errors of the naming system propagate).
pgeometric_trans geotrans_from_name(const std::string &name);
/// Its shortest name (GT_QK(2,1) rather than the product name), or GT_UNKNOWN.
std::string geotrans_name(const pgeometric_trans &pgt);
inline dim_type geotrans_dim(const pgeometric_trans &pgt) { return pgt->dim(); }

/// Cached lookups of GT_PK(n,k), GT_QK(n,k), GT_PRISM(n,k), GT_PRODUCT(a,b) and the
/// affine transformation of the unit cube of dimension n.
pgeometric_trans simplex_geotrans(size_type n, short_type k);
pgeometric_trans parallelepiped_geotrans(size_type n, short_type k);
pgeometric_trans prism_geotrans(size_type n, short_type k);
pgeometric_trans product_geotrans(const pgeometric_trans &a, const pgeometric_trans &b);
pgeometric_trans parallelepiped_linear_geotrans(size_type n);

/// G with one column per point.
template <class CONT> void vectors_to_base_matrix(base_matrix &G, const CONT &pts) {
  size_type nc = size_type(pts.size()), nr = nc ? size_type((*pts.begin()).size()) : 0, j = 0;
  G.resize(nr, nc);
  for (const auto &p : pts) {
    double *c = G.data() + std::size_t(j++) * nr;
    for (size_type i = 0; i < nr; ++i) c[i] = p[i];
  }
}

/// The smallest box holding the points; for a non-linear transformation each side is
/// pushed out by 0.2 times the extent along its coordinate.
template <class CONT>
void convex_bounding_box(const CONT &pts, const pgeometric_trans &pgt, base_node &bmin, base_node &bmax) {
  auto it = pts.begin();
  bmin = bmax = *it;
  const size_type n = bmin.size();
  double *lo = bmin.write_access(), *hi = bmax.write_access();
  for (++it; it != pts.end(); ++it)
    for (size_type k = 0; k < n; ++k) {
      double v = (*it)[k];
      if (v < lo[k]) lo[k] = v;
      if (v > hi[k]) hi[k] = v;
    }
  if (!pgt->is_linear())
    for (size_type k = 0; k < n; ++k) {
      double e = (hi[k] - lo[k]) * 0.2;
      lo[k] -= e;
      hi[k] += e;
    }
}

} // namespace bgeot

#endif
