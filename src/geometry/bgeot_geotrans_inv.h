// Inversion of geometric transformations: the reference point of a real point on one
// convex, and whether it lies in the convex. Linear transformations are inverted in
// one step; others by damped Newton steps, then by a quasi-Newton minimisation of the
// squared distance when Newton does not converge.
#ifndef BGEOT_GEOTRANS_INV_H
#define BGEOT_GEOTRANS_INV_H

#include <vector>

#include "geometry/bgeot_geometric_trans.h"
#include "geometry/bgeot_kdtree.h"

namespace bgeot {

class geotrans_inv_convex {
public:
  explicit geotrans_inv_convex(double eps = 1e-11) : EPS_(eps) {}
  template <class TAB> geotrans_inv_convex(const TAB &nodes, const pgeometric_trans &pgt, double eps = 1e-11) : EPS_(eps) {
    init(nodes, pgt);
  }

  /// Prepares for the convex whose nodes are given in pgt's node order ("empty points!"
  /// without nodes). Matrices keep their shape while pgt and the dimension stay.
  template <class TAB> void init(const TAB &nodes, const pgeometric_trans &pgt) {
    std::vector<base_node> v(nodes.begin(), nodes.end());
    init_(v, pgt);
  }

  /// Computes into xref (P coordinates) the reference point of x and tells whether it
  /// lies in the convex within in_eps. Throws "inversion of non-linear geometric
  /// transformation failed ! ..." when even the minimiser cannot reach x from inside.
  bool invert(const base_node &x, base_node &xref, double in_eps = 1e-12);
  /// The same, reporting that failure through converged (true otherwise).
  bool invert(const base_node &x, base_node &xref, bool &converged, double in_eps = 1e-12);

  /// K = G pc and B (B^T K = I) from the current gradients pc.
  void update_matrices();

  size_type N() const { return N_; }
  size_type P() const { return P_; }
  const base_matrix &K() const { return K_; }
  const base_matrix &B() const { return B_; }
  const base_matrix &G() const { return G_; }
  const pgeometric_trans &transformation() const { return pgt_; }

private:
  size_type N_ = 0, P_ = 0;
  base_matrix G_, pc_, K_, B_, CS_;
  pgeometric_trans pgt_;
  bool have_nodes_ = false;
  double EPS_;
  base_vector scratch_;

  void init_(const std::vector<base_node> &nodes, const pgeometric_trans &pgt);
  bool invert_linear(const base_node &x, base_node &xref, double in_eps);
  bool invert_nonlinear(const base_node &x, base_node &xref, bool &converged, bool throw_on_failure,
                        double in_eps);
  double residual(const base_node &rn);
};

/// Points held in a kd-tree, located in convexes one convex at a time.
class geotrans_inv {
public:
  explicit geotrans_inv(double eps = 1e-12) : EPS_(eps), gic_(1e-11) {}

  void add_point(const base_node &p) { tree_.add_point(p); }
  /// Adds the points with their position in the list as id.
  template <class CONT> void add_points(const CONT &c) {
    for (const auto &p : c) tree_.add_point(p);
  }
  size_type nb_points() const { return tree_.nb_points(); }
  void clear() { tree_.clear(); }
  double tolerance() const { return EPS_; }

  /// The points lying in the convex of nodes cvpts and transformation pgt: their
  /// reference coordinates and ids, in the order found. Candidates are the points of the
  /// bounding box widened by the tolerance, or every point when bruteforce.
  template <class TAB>
  size_type points_in_convex(const TAB &cvpts, const pgeometric_trans &pgt, std::vector<base_node> &pftab,
                             std::vector<size_type> &itab, bool bruteforce = false) {
    std::vector<base_node> v(cvpts.begin(), cvpts.end());
    return points_in_convex_(v, pgt, pftab, itab, bruteforce);
  }

private:
  kdtree tree_;
  double EPS_;
  geotrans_inv_convex gic_;
  size_type points_in_convex_(const std::vector<base_node> &cvpts, const pgeometric_trans &pgt,
                              std::vector<base_node> &pftab, std::vector<size_type> &itab, bool bruteforce);
};

} // namespace bgeot

#endif
