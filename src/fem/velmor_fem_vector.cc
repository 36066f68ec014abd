// The vector elements of lowest order: Raviart-Thomas on simplices and parallelepipeds
// (one normal component per face) and Nedelec on simplices (one tangential component
// per edge). Normals and tangents are oriented by one fixed direction (pi, pi^2, ...),
// so that the two convexes sharing a face or an edge agree on its dof.
#include <cmath>

#include "core/core_error.h"
#include "lavo/lavo_kernels.h"
#include "lavo/lavo_lu.h"
#include "fem/velmor_fem_builders.h"
#include "fem/velmor_fem_node_cache.h"

namespace velmor {

using namespace fem_builder;

namespace {

// (pi, pi^2, ..., pi^n).
std::vector<double> orientation_direction(dim_type n) {
  std::vector<double> d(n);
  const double pi = std::acos(-1.0);
  double v = pi;
  for (dim_type k = 0; k < n; ++k, v *= pi) d[k] = v;
  return d;
}

void check_real_dimension(const base_matrix &G, dim_type n) {
  if (G.nrows() != n) LAVO_THROW_ERROR("Sorry, this element works only in dimension " << int(n));
}

// The common part of the two Raviart-Thomas elements: M is diagonal, entry i the
// length of the real normal of face i measured through the inverse Jacobian, signed by
// the fixed direction.
class raviart_thomas_base : public fem<base_poly> {
protected:
  raviart_thomas_base(dim_type n, pconvex_ref ref, const char *warning_name)
      : n_(n), direction_(orientation_direction(n)), warning_name_(warning_name) {
    reference_convex_ = ref;
    dim_ = target_dim_ = n;
    is_polynomial_ = true;
    estimated_degree_ = 1;
    component_transform_ = PRIMAL_TRANSFORM;
    reset_node_structure();
  }

public:
  void transformation_matrix(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt) const override {
    lavo::copy(lavo::identity_matrix(), M);
    cache_.refresh(pgt, *this, false);
    check_real_dimension(G, n_);
    const auto &normals = reference_convex_->normals();
    const size_type nf = size_type(normals.size());
    v_.resize(n_);
    for (size_type i = 0; i < nf; ++i) {
      if (i == 0 || !pgt->is_linear()) {
        cache_.jacobian(G, pgt->is_linear() ? 0 : i, Kinv_);
        bgeot::small_inverse(Kinv_);
      }
      bgeot::small_mult_t_vec(Kinv_, normals[i].begin(), v_.data());
      double norm = 0, ps = 0;
      for (dim_type k = 0; k < n_; ++k) norm += v_[k] * v_[k];
      norm = std::sqrt(norm);
      for (dim_type k = 0; k < n_; ++k) ps += v_[k] / norm * direction_[k];
      M(i, i) = ps < 0 ? -norm : norm;
      if (std::fabs(ps) < 1e-8) LAVO_WARNING(2, warning_name_ << " : The normal orientation may be not correct");
    }
  }

private:
  dim_type n_;
  std::vector<double> direction_;
  const char *warning_name_;
  mutable base_matrix Kinv_;
  mutable std::vector<double> v_;
  mutable fem_node_cache cache_;
};

} // namespace

/// Raviart-Thomas of lowest order on the simplex: phi_0 = sqrt(n) x, phi_i = x - e_(i-1).
class P1_RT0_ : public raviart_thomas_base {
public:
  explicit P1_RT0_(dim_type n) : raviart_thomas_base(n, bgeot::simplex_of_reference(n), "RT0") {
    base_.resize(size_type(n + 1) * n);
    for (dim_type j = 0; j < n; ++j)
      for (dim_type i = 0; i <= n; ++i) {
        base_poly &p = base_[i + j * (n + 1)];
        p = base_poly(n, 1, j);
        if (i == j + 1) p -= constant_one_polynomial(n);
        if (i == 0) p *= std::sqrt(double(n));
      }
    const base_node c = filled_node(n, 1.0 / n);
    add_dof_node(normal_component_dof_description(n), c);
    for (dim_type i = 0; i < n; ++i) {
      base_node p = c;
      p[i] = 0;
      add_dof_node(normal_component_dof_description(n), p);
    }
  }
};

/// Raviart-Thomas of lowest order on the parallelepiped: component j of functions 2j and
/// 2j + 1 is x_j and x_j - 1, every other component 0.
class P1_RT0Q_ : public raviart_thomas_base {
public:
  explicit P1_RT0Q_(dim_type n) : raviart_thomas_base(n, bgeot::parallelepiped_of_reference(n), "RT0Q") {
    const size_type nb = 2u * n;
    base_.assign(std::size_t(nb) * n, base_poly(n, 0));
    for (dim_type j = 0; j < n; ++j) {
      base_[2 * j + j * nb] = base_poly(n, 1, j);
      base_[2 * j + 1 + j * nb] = base_poly(n, 1, j) - constant_one_polynomial(n);
    }
    base_node p = filled_node(n, 0.5);
    for (dim_type i = 0; i < n; ++i) {
      p[i] = 1;
      add_dof_node(normal_component_dof_description(n), p);
      p[i] = 0;
      add_dof_node(normal_component_dof_description(n), p);
      p[i] = 0.5;
    }
  }
};

/// Nedelec (edge) element of lowest order: function of edge (k, l) is
/// lambda_k grad lambda_l - lambda_l grad lambda_k.
class P1_nedelec_ : public fem<base_poly> {
public:
  explicit P1_nedelec_(dim_type n);
  void transformation_matrix(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt) const override;

private:
  dim_type n_;
  std::vector<double> direction_;
  std::vector<std::vector<double>> tangents_;
  mutable fem_node_cache cache_;
  mutable std::vector<double> t_, v_;
  mutable base_matrix K_, Kinv_;
  // Reference values at the nodes, phi_(j,q)(node i) at j + E (q + n i), filled on first
  // use. Kept here rather than as a precomputation of this element, which would hold
  // the element it belongs to.
  mutable std::vector<double> node_values_;
};

P1_nedelec_::P1_nedelec_(dim_type n) : n_(n), direction_(orientation_direction(n)) {
  reference_convex_ = bgeot::simplex_of_reference(n);
  dim_ = target_dim_ = n;
  is_polynomial_ = true;
  estimated_degree_ = 1;
  component_transform_ = DUAL_TRANSFORM;
  reset_node_structure();
  const size_type E = size_type(n) * (n + 1) / 2;
  base_.resize(std::size_t(E) * n);

  std::vector<base_poly> lambda(n + 1u);
  std::vector<std::vector<double>> grad(n + 1u, std::vector<double>(n, 0.0));
  lambda[0] = constant_one_polynomial(n);
  for (dim_type i = 1; i <= n; ++i) {
    lambda[i] = base_poly(n, 1, short_type(i - 1));
    lambda[0] -= lambda[i];
    grad[0][i - 1] = -1;
    grad[i][i - 1] = 1;
  }
  const std::vector<base_node> &vertices = reference_convex_->points();
  size_type j = 0;
  for (dim_type k = 0; k <= n; ++k)
    for (dim_type l = dim_type(k + 1); l <= n; ++l, ++j) {
      for (dim_type q = 0; q < n; ++q) base_[j + q * E] = lambda[k] * grad[l][q] - lambda[l] * grad[k][q];
      base_node mid(n);
      std::vector<double> tau(n);
      double norm = 0;
      for (dim_type q = 0; q < n; ++q) {
        mid[q] = (vertices[k][q] + vertices[l][q]) / 2;
        tau[q] = vertices[l][q] - vertices[k][q];
        norm += tau[q] * tau[q];
      }
      for (double &x : tau) x /= std::sqrt(norm);
      tangents_.push_back(tau);
      add_dof_node(edge_component_dof_description(n), mid);
    }
}

void P1_nedelec_::transformation_matrix(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt) const {
  check_real_dimension(G, n_);
  cache_.refresh(pgt, *this, false);
  const size_type E = size_type(tangents_.size());
  if (node_values_.empty()) {
    node_values_.resize(std::size_t(E) * E * n_);
    base_tensor phi;
    for (size_type i = 0; i < E; ++i) {
      base_value(dof_node(0, i), phi);
      std::copy(phi.begin(), phi.end(), node_values_.begin() + std::size_t(E) * n_ * i);
    }
  }
  t_.resize(n_);
  v_.resize(n_);
  for (size_type i = 0; i < E; ++i) {
    // t: the real unit tangent K tau; v = B^T t = K^-1 t, the reference vector whose
    // component gives the real tangential one.
    if (i == 0 || !pgt->is_linear()) {
      cache_.jacobian(G, i, K_);
      Kinv_ = K_;
      bgeot::small_inverse(Kinv_);
    }
    bgeot::small_mult_vec(K_, tangents_[i].data(), t_.data());
    double norm = 0, ps = 0;
    for (double x : t_) norm += x * x;
    norm = std::sqrt(norm);
    for (dim_type q = 0; q < n_; ++q) {
      t_[q] /= norm;
      ps += t_[q] * direction_[q];
    }
    bgeot::small_mult_vec(Kinv_, t_.data(), v_.data());
    if (ps < 0)
      for (double &x : v_) x = -x;
    if (std::fabs(ps) < 1e-8) LAVO_WARNING(2, "Nedelec element: The normal orientation may be uncorrect");
    const double *phi = node_values_.data() + std::size_t(E) * n_ * i;
    for (size_type j = 0; j < E; ++j) {
      double s = 0;
      for (dim_type q = 0; q < n_; ++q) s += phi[j + E * q] * v_[q];
      M(j, i) = s;
    }
  }
  lavo::dense_inverse(M);
}

namespace {

// The dimension parameter of the three builders: one number, an integer in 2..99.
long read_dimension(const fem_param_list &params) {
  check_count(params, 1);
  check_numbers(params);
  const long n = integer_part(params[0].num());
  if (n < 2 || n > 99 || !is_exactly(params, 0, n)) LAVO_THROW_ERROR("Bad parameter");
  return n;
}

} // namespace

pfem rt0_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  const long n = read_dimension(params);
  return with_dependencies(new P1_RT0_(dim_type(n)), deps);
}

pfem rt0q_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  const long n = read_dimension(params);
  // The reference parallelepiped has 2^n vertices, numbered on 16 bits.
  if (n > 15) LAVO_THROW_ERROR("Bad parameter");
  return with_dependencies(new P1_RT0Q_(dim_type(n)), deps);
}

pfem nedelec_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  const long n = read_dimension(params);
  // n (n + 1) / 2 functions of n components, each of n + 1 coefficients.
  if (double(n) * double(n) * double(n + 1) * double(n + 1) / 2 > max_fem_coefficients)
    LAVO_THROW_ERROR("Bad parameter");
  return with_dependencies(new P1_nedelec_(dim_type(n)), deps);
}

} // namespace velmor
