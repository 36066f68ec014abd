// Precomputation of a transformation on a shared table of reference points, and the
// interpolation context that gives, at one point of a real element, the real point,
// the Jacobian K, its measure J and the matrix B carrying reference gradients to real
// ones.
#ifndef BGEOT_GEOTRANS_PRECOMP_H
#define BGEOT_GEOTRANS_PRECOMP_H

#include <set>

#include "geometry/bgeot_geometric_trans.h"

namespace bgeot {

/// Shape-function values, gradients and hessians of one transformation at every point
/// of one stored point table, each list filled whole on its first use.
class geotrans_precomp_ : virtual public dal::static_stored_object {
public:
  geotrans_precomp_(const pgeometric_trans &pgt, const pstored_point_tab &pspt) : pgt_(pgt), pspt_(pspt) {}

  const pgeometric_trans &transformation() const { return pgt_; }
  const pstored_point_tab &get_point_tab() const { return pspt_; }
  const base_vector &values_at(size_type i) const {
    if (c_.empty()) init_val();
    return c_[i];
  }
  /// nb_points() x dim() matrix of point i.
  const base_matrix &gradients_at(size_type i) const {
    if (pc_.empty()) init_grad();
    return pc_[i];
  }
  /// nb_points() x dim()^2 matrix of point i.
  const base_matrix &hessians_at(size_type i) const {
    if (hpc_.empty()) init_hess();
    return hpc_[i];
  }
  bool values_ready() const { return !c_.empty(); }
  bool gradients_ready() const { return !pc_.empty(); }
  bool hessians_ready() const { return !hpc_.empty(); }
  /// The real image of point i for the node matrix G.
  base_node transform(size_type i, const base_matrix &G) const;

  void init_val() const;
  void init_grad() const;
  void init_hess() const;

private:
  pgeometric_trans pgt_;
  pstored_point_tab pspt_;
  mutable std::vector<base_vector> c_;
  mutable std::vector<base_matrix> pc_, hpc_;
};
typedef boost::intrusive_ptr<const geotrans_precomp_> pgeotrans_precomp;

/// The shared precomputation of (pgt, pspt), created and stored (automatic deletion,
/// depending on both) on first request; a new one also depends on `dependent` when given.
pgeotrans_precomp geotrans_precomp(const pgeometric_trans &pgt, const pstored_point_tab &pspt,
                                   const dal::pstatic_stored_object &dependent = dal::pstatic_stored_object());
/// Deletes it from the registry with what depends on it.
void delete_geotrans_precomp(const pgeotrans_precomp &pgp);

/// Precomputations requested by one user, deleted from the registry with the pool.
class geotrans_precomp_pool {
public:
  geotrans_precomp_pool() = default;
  geotrans_precomp_pool(const geotrans_precomp_pool &) = delete;
  geotrans_precomp_pool &operator=(const geotrans_precomp_pool &) = delete;
  ~geotrans_precomp_pool() { clear(); }
  pgeotrans_precomp operator()(const pgeometric_trans &pgt, const pstored_point_tab &pspt);
  void clear();

private:
  std::set<pgeotrans_precomp> precomps_;
};

/// The geometry of one real element at one reference point. Quantities are computed on
/// first request and kept until the point changes (K, B and the second-order terms stay
/// for a linear transformation). G is the caller's, kept alive and unchanged by it.
class geotrans_interpolation_context {
public:
  geotrans_interpolation_context() = default;
  geotrans_interpolation_context(const pgeotrans_precomp &pgp, size_type ii, const base_matrix &G);
  geotrans_interpolation_context(const pgeometric_trans &pgt, const pstored_point_tab &pspt, size_type ii,
                                 const base_matrix &G);
  geotrans_interpolation_context(const pgeometric_trans &pgt, const base_node &xref, const base_matrix &G);

  /// The reference point ("missing xref" when none can be had).
  const base_node &xref() const;
  const base_node &xreal() const;
  /// Real dimension ("cannot get N" without G or real point).
  size_type N() const;
  /// N x P Jacobian ("unable to compute K\n" without G or transformation).
  const base_matrix &K() const;
  /// N x P matrix with B^T K = I ("non invertible matrix" for a singular K).
  const base_matrix &B() const;
  /// |det K|, or sqrt|det(K^T K)| when P < N.
  double J() const;
  /// N^2 x P^2: B3(k + N l, i + P j) = B(k, i) B(l, j).
  const base_matrix &B3() const;
  /// N^2 x P second-order correction of hessians (zero for a linear transformation).
  const base_matrix &hessian_correction() const;

  const pgeometric_trans &transformation() const { return pgt_; }
  const pgeotrans_precomp &pgp() const { return pgp_; }
  size_type ii() const { return ii_; }
  const base_matrix &G() const { return *G_; }
  bool have_G() const { return G_ != nullptr; }
  bool have_xref() const { return !xref_.empty(); }

  /// Moves to point i of the point table.
  void set_ii(size_type i);
  /// Moves to an explicit reference point (the point table is released).
  void set_xref(const base_node &pt);
  /// Moves onto another convex (nodes G) at point ii of pgp's table, as a new context
  /// would be, keeping the scratch storage: loops over convexes then do not allocate.
  void change(const pgeotrans_precomp &pgp, size_type ii, const base_matrix &G);

private:
  mutable base_node xref_, xreal_;
  const base_matrix *G_ = nullptr;
  mutable base_matrix K_, B_, B3_, hessian_correction_;
  pgeometric_trans pgt_;
  pgeotrans_precomp pgp_;
  pstored_point_tab pspt_;
  size_type ii_ = size_type(-1);
  mutable double J_ = -1.0;
  // Scratch of the K and J computations, kept to spare allocations per point.
  mutable base_matrix grad_scratch_, ktk_scratch_, hess_scratch_;

  void compute_J() const;
  void forget_derivatives();
};

/// B times the reference normal of face f: the outward normal on the real element, not
/// normalised. "dimensions mismatch" when G does not have one column per node.
base_small_vector compute_normal(const geotrans_interpolation_context &c, size_type f);

} // namespace bgeot

#endif
