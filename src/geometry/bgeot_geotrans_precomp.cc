/*
 * Tabulates shape functions and their derivatives at the points of a table, and derives from them
 * the real point, the Jacobian K, B, J and the normals at one point of an element.
 * geotrans_precomp shares the tabulations through the static registry, and a context reads them by
 * index or evaluates the transformation itself when it has none. A context computes each quantity
 * on first request and keeps it until change, set_ii or set_xref makes it stale; an empty point or
 * matrix, or a negative J_, means not computed yet.
 */
#include "geometry/bgeot_geotrans_precomp.h"

#include "core/core_error.h"

#include <cmath>
#include <iostream>

namespace bgeot {

// ---------------------------------------------------------------- precomputation

void geotrans_precomp_::init_val() const {
  // Filled locally and swapped in at the end, so an exception during an evaluation leaves c_ as it
  // was. init_grad and init_hess work the same way.
  std::vector<base_vector> c(pspt_->size());
  for (size_type i = 0; i < c.size(); ++i) pgt_->shape_values((*pspt_)[i], c[i]);
  c_.swap(c);
}

void geotrans_precomp_::init_grad() const {
  std::vector<base_matrix> pc(pspt_->size(), base_matrix(pgt_->nb_points(), pgt_->dim()));
  for (size_type i = 0; i < pc.size(); ++i) pgt_->shape_gradients((*pspt_)[i], pc[i]);
  pc_.swap(pc);
}

void geotrans_precomp_::init_hess() const {
  const size_type P = pgt_->dim();
  // One column per ordered pair of derivatives: 4 nodes in dimension 3 give a 4 x 9 matrix.
  std::vector<base_matrix> h(pspt_->size(), base_matrix(pgt_->nb_points(), P * P));
  for (size_type i = 0; i < h.size(); ++i) pgt_->shape_hessians((*pspt_)[i], h[i]);
  hpc_.swap(h);
}

base_node geotrans_precomp_::transform(size_type i, const base_matrix &G) const {
  const base_vector &val = values_at(i);
  if (G.ncols() != val.size()) LAVO_THROW_ERROR("Wrong number of points in tranformation");
  base_node P(G.nrows());
  small_mult_vec(G, val.data(), P.write_access());
  return P;
}

namespace {

// The key holds the two pointers, not the contents of the table.
class pre_geot_key_ : public dal::simple_key<std::pair<pgeometric_trans, pstored_point_tab>> {
public:
  pre_geot_key_(const pgeometric_trans &pgt, const pstored_point_tab &pspt) : simple_key(std::make_pair(pgt, pspt)) {}
};

/// Key of a point table that its owner did not share through store_point_tab.
class own_point_tab_key_ : public dal::simple_key<const stored_point_tab *> {
public:
  explicit own_point_tab_key_(const stored_point_tab *t) : simple_key(t) {}
};

} // namespace

pgeotrans_precomp geotrans_precomp(const pgeometric_trans &pgt, const pstored_point_tab &pspt,
                                   const dal::pstatic_stored_object &dependent) {
  pre_geot_key_ key(pgt, pspt);
  if (auto o = dal::search_stored_object(key)) return dal::stored_cast<geotrans_precomp_>(o);
  // The precomputation depends on its table, which must then be stored: a private table
  // is stored by address, to go with its last dependent.
  if (!dal::exists_stored_object(pspt))
    dal::add_stored_object(new own_point_tab_key_(pspt.get()), pspt, dal::AUTODELETE_STATIC_OBJECT);
  pgeotrans_precomp p(new geotrans_precomp_(pgt, pspt));
  // Registered with pgt and pspt as dependencies, so p leaves the registry with either of them.
  // The registry gets its own key because the local one ends with this call.
  dal::add_stored_object(new pre_geot_key_(pgt, pspt), p, pgt, pspt, dal::AUTODELETE_STATIC_OBJECT);
  if (dependent) dal::add_dependency(p, dependent);
  return p;
}

void delete_geotrans_precomp(const pgeotrans_precomp &pgp) { dal::del_stored_object(pgp); }

pgeotrans_precomp geotrans_precomp_pool::operator()(const pgeometric_trans &pgt, const pstored_point_tab &pspt) {
  pgeotrans_precomp p = geotrans_precomp(pgt, pspt);
  precomps_.insert(p);
  return p;
}

// The recorded objects are shared: one that existed before the pool asked for it is deleted from
// the registry too.
void geotrans_precomp_pool::clear() {
  // A recorded precomputation may have left the registry with one of its dependencies.
  for (const auto &p : precomps_) dal::del_stored_object(p, true);
  precomps_.clear();
}

// ---------------------------------------------------------------- interpolation context

geotrans_interpolation_context::geotrans_interpolation_context(const pgeotrans_precomp &pgp, size_type ii,
                                                               const base_matrix &G)
    : G_(&G), pgt_(pgp->transformation()), pgp_(pgp), pspt_(pgp->get_point_tab()), ii_(ii) {}

// Only the address of G is kept, so the matrix must stay alive as long as the context uses it.
geotrans_interpolation_context::geotrans_interpolation_context(const pgeometric_trans &pgt,
                                                               const pstored_point_tab &pspt, size_type ii,
                                                               const base_matrix &G)
    : G_(&G), pgt_(pgt), pspt_(pspt), ii_(ii) {}

geotrans_interpolation_context::geotrans_interpolation_context(const pgeometric_trans &pgt, const base_node &xref,
                                                               const base_matrix &G)
    : xref_(xref), G_(&G), pgt_(pgt) {}

const base_node &geotrans_interpolation_context::xref() const {
  if (xref_.empty()) {
    if (!pspt_ || ii_ >= pspt_->size()) LAVO_THROW_ERROR("missing xref");
    xref_ = (*pspt_)[ii_];
  }
  return xref_;
}

const base_node &geotrans_interpolation_context::xreal() const {
  if (xreal_.empty()) {
    if (!G_ || !pgt_) LAVO_THROW_ERROR("missing G");
    // With a precomputation, the stored shape values are used and xref_ stays unset.
    if (pgp_) {
      if (ii_ >= pgp_->get_point_tab()->size()) LAVO_THROW_ERROR("missing xref");
      xreal_ = pgp_->transform(ii_, *G_);
    } else
      xreal_ = pgt_->transform(xref(), *G_);
  }
  return xreal_;
}

size_type geotrans_interpolation_context::N() const {
  if (G_) return G_->nrows();
  if (!xreal_.empty()) return xreal_.size();
  LAVO_THROW_ERROR("cannot get N");
}

const base_matrix &geotrans_interpolation_context::K() const {
  if (is_empty(K_)) {
    if (!G_ || !pgt_) LAVO_THROW_ERROR("unable to compute K\n");
    const base_matrix *grad = &grad_scratch_;
    if (pgp_) {
      if (ii_ >= pgp_->get_point_tab()->size()) LAVO_THROW_ERROR("index out of range");
      grad = &pgp_->gradients_at(ii_);
      if (is_empty(*grad)) std::cerr << "OUCH\n";
    } else
      pgt_->shape_gradients(xref(), grad_scratch_);
    K_.resize(N(), pgt_->dim());
    // K is N x P. A segment with nodes 2 and 6 and gradients -1 and 1 gives K = 4.
    small_mult(*G_, *grad, K_);
  }
  return K_;
}

void geotrans_interpolation_context::compute_J() const {
  if (!G_ || !pgt_) LAVO_THROW_ERROR("unable to compute B\n");
  const base_matrix &k = K();
  if (k.nrows() == k.ncols()) J_ = std::fabs(small_determinant(k));
  else {
    ktk_scratch_.resize(k.ncols(), k.ncols());
    small_mult_At_B(k, k, ktk_scratch_);
    // The measure of a P-dimensional element in N dimensions. For K = (3, 4)^T, K^T K = 25 and J =
    // 5.
    J_ = std::sqrt(std::fabs(small_determinant(ktk_scratch_)));
  }
}

double geotrans_interpolation_context::J() const {
  // Zero is a possible result for a flat element, so only a negative value asks for the
  // computation.
  if (J_ < 0) compute_J();
  return J_;
}

const base_matrix &geotrans_interpolation_context::B() const {
  if (is_empty(B_)) {
    if (!G_ || !pgt_) LAVO_THROW_ERROR("unable to compute K\n");
    const base_matrix &k = K();
    const size_type n = k.nrows(), p = k.ncols();
    if (n == p) {
      small_transpose(k, B_);
      // small_inverse works in place and returns the determinant, which the transposition does not
      // change, so J_ is obtained along the way.
      J_ = std::fabs(small_inverse(B_));
    } else {
      ktk_scratch_.resize(p, p);
      small_mult_At_B(k, k, ktk_scratch_);
      J_ = std::sqrt(std::fabs(small_inverse(ktk_scratch_)));
      B_.resize(n, p);
      // B = K (K^T K)^-1. For K = (3, 4)^T this is (0.12, 0.16)^T, and B^T K = 0.36 + 0.64 = 1.
      small_mult(k, ktk_scratch_, B_);
    }
  }
  return B_;
}

// Products of two entries of B, used to carry second derivatives from reference to real
// coordinates: row k + n l, column i + p j holds B(k, i) B(l, j). With n = 3 and p = 2 it is 9 x
// 4, and B(2, 1) B(1, 0) sits in row 5, column 1.
const base_matrix &geotrans_interpolation_context::B3() const {
  if (is_empty(B3_)) {
    const base_matrix &b = B();
    const size_type n = b.nrows(), p = b.ncols();
    B3_.resize(n * n, p * p);
    const double *bd = b.data();
    double *d = B3_.data();
    for (size_type j = 0; j < p; ++j)
      for (size_type i = 0; i < p; ++i)
        for (size_type l = 0; l < n; ++l)
          for (size_type k = 0; k < n; ++k) d[std::size_t(i + p * j) * n * n + k + n * l] = bd[i * n + k] * bd[j * n + l];
  }
  return B3_;
}

// By the chain rule, real second derivatives are B3 times the reference ones minus this n^2 x p
// matrix times the reference gradient. It is zero for an affine transformation, whose own second
// derivatives vanish.
const base_matrix &geotrans_interpolation_context::hessian_correction() const {
  if (is_empty(hessian_correction_)) {
    const size_type n = N(), p = pgt_->dim();
    if (pgt_->is_linear()) {
      hessian_correction_.resize(n * n, p);
      hessian_correction_.fill(0.0);
    } else {
      const base_matrix *H = &hess_scratch_;
      if (pgp_) H = &pgp_->hessians_at(ii_);
      else pgt_->shape_hessians(xref(), hess_scratch_);
      base_matrix Ht(n, p * p), B2(p * p, p);
      // Column a + p b of Ht holds the second derivatives of the real coordinates along a and b.
      small_mult(*G_, *H, Ht);
      const base_matrix &b = B();
      for (size_type j = 0; j < p; ++j)
        for (size_type c = 0; c < p * p; ++c) {
          // Projects that column on column j of B, which leaves the factor of reference derivative
          // j.
          double s = 0;
          for (size_type l = 0; l < n; ++l) s += Ht.data()[c * n + l] * b.data()[j * n + l];
          B2.data()[j * p * p + c] = s;
        }
      hessian_correction_.resize(n * n, p);
      small_mult(B3(), B2, hessian_correction_);
    }
  }
  return hessian_correction_;
}

void geotrans_interpolation_context::forget_derivatives() {
  // An affine transformation has the same K and B at every point, so they survive a move within
  // the same element.
  if (!pgt_ || !pgt_->is_linear()) {
    K_.resize(0, 0);
    B_.resize(0, 0);
    B3_.resize(0, 0);
    hessian_correction_.resize(0, 0);
  }
}

void geotrans_interpolation_context::change(const pgeotrans_precomp &pgp, size_type ii, const base_matrix &G) {
  G_ = &G;
  // pgt_ and pspt_ follow pgp_, so they need refreshing only when it differs, as it does after
  // set_xref has dropped it.
  if (pgp_ != pgp) {
    pgp_ = pgp;
    pgt_ = pgp->transformation();
    pspt_ = pgp->get_point_tab();
  }
  ii_ = ii;
  xref_ = base_node();
  xreal_ = base_node();
  // Emptied, not released: the next K, B... reuse the storage.
  K_.resize(0, 0);
  B_.resize(0, 0);
  B3_.resize(0, 0);
  hessian_correction_.resize(0, 0);
  J_ = -1.0;
}

void geotrans_interpolation_context::set_ii(size_type i) {
  if (i == ii_) return;
  forget_derivatives();
  xref_ = base_node();
  xreal_ = base_node();
  ii_ = i;
  // If K_ was kept, the next J() recomputes the measure from it.
  J_ = -1.0;
}

void geotrans_interpolation_context::set_xref(const base_node &pt) {
  // Copied first, since pt may refer to xreal_ or to a point of the table, both dropped below.
  xref_ = pt;
  forget_derivatives();
  xreal_ = base_node();
  // No table index matches a free point. A later set_ii clears xref_ as well, and xref() then
  // throws until change supplies a table.
  ii_ = size_type(-1);
  J_ = -1.0;
  pspt_.reset();
  // The precomputation only knows the points of its table.
  pgp_.reset();
}

// The result is B times the reference normal and is not normalised. With K = diag(2, 1) and
// reference normal (1, 0) it is (0.5, 0); J times its length, 2 * 0.5 = 1, is the scaling of the
// face.
base_small_vector compute_normal(const geotrans_interpolation_context &c, size_type f) {
  if (!c.have_G() || c.transformation()->nb_points() != c.G().ncols()) LAVO_THROW_ERROR("dimensions mismatch");
  const base_small_vector &nref = c.transformation()->normals()[f];
  const base_matrix &b = c.B();
  base_small_vector un(b.nrows());
  small_mult_vec(b, nref.begin(), un.write_access());
  return un;
}

} // namespace bgeot
