// Piecewise polynomials on a small mesh of a reference convex (composite elements and
// integration methods). mesh_precomposite prepares the mesh for point location: the
// inverse Jacobian of each sub-convex and the vertices in the imbricated-box order.
#ifndef BGEOT_POLY_COMPOSITE_H
#define BGEOT_POLY_COMPOSITE_H

#include <vector>

#include "geometry/bgeot_imbricated_box.h"
#include "mesh/bgeot_mesh.h"
#include "geometry/bgeot_poly.h"

namespace bgeot {

class mesh_precomposite {
public:
  mesh_precomposite() = default;
  /// m must outlive this object; its convexes are numbered without gaps and have linear
  /// transformations of m's dimension ("Bad geometric transformation" otherwise).
  explicit mesh_precomposite(const basic_mesh &m);

  size_type nb_convex() const { return size_type(gtrans_.size()); }
  dim_type dim() const { return dim_type(msh_->dim()); }
  const basic_mesh &linked_mesh() const { return *msh_; }
  pgeometric_trans trans_of_convex(size_type ic) const { return msh_->trans_of_convex(ic); }
  /// (J_ic^T)^-1, det J_ic and the origin x0_ic of sub-convex ic.
  const base_matrix &inverse_jacobian_transposed(size_type ic) const { return gtrans_[ic]; }
  double det(size_type ic) const { return det_[ic]; }
  const base_node &origin(size_type ic) const { return orgs_[ic]; }

private:
  friend class polynomial_composite;
  const basic_mesh *msh_ = nullptr;
  imbricated_box_less order_;
  std::vector<size_type> vertexes_; // point numbers in the imbricated-box order
  std::vector<base_matrix> gtrans_;
  std::vector<double> det_;
  std::vector<base_node> orgs_;
  mutable std::vector<char> untested_;
};

class polynomial_composite {
public:
  polynomial_composite() = default;
  /// One zero polynomial per sub-convex; pieces are functions of the local coordinates of
  /// their sub-convex when local, of the coordinates of the whole convex otherwise.
  explicit polynomial_composite(const mesh_precomposite &mp, bool local = true);

  const base_poly &poly_of_subelt(size_type ic) const { return polys_[ic]; }
  base_poly &poly_of_subelt(size_type ic) { return polys_[ic]; }
  void set_poly_of_subelt(size_type ic, const base_poly &p) { polys_[ic] = p; }
  bool local_coordinates() const { return local_; }
  const mesh_precomposite &precomposite() const { return *mp_; }

  /// Value at pt, found in a sub-convex containing it within 1e-10; "Element not found in
  /// composite polynomial: " and the point otherwise.
  double eval(const base_node &pt) const;
  /// Derivative along x_k of the whole convex, piece by piece.
  void derivative(short_type k);

private:
  const mesh_precomposite *mp_ = nullptr;
  std::vector<base_poly> polys_;
  bool local_ = true;
};

} // namespace bgeot

#endif
