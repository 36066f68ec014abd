// Variants of the Lagrange elements: the incomplete Q2 element, the nonconforming and
// face-bubble triangles, discontinuous and cubic-bubble simplex elements, and the
// one-dimensional element on Gauss-Lobatto nodes.
#include <cmath>
#include <sstream>

#include "core/core_error.h"
#include "fem/velmor_fem_builders.h"

namespace velmor {

using namespace fem_builder;

namespace {

// Reads one text of polynomials separated by ';' into consecutive base functions.
void read_polynomials(std::vector<base_poly> &out, short_type n, const char *text, size_type count) {
  std::istringstream s(text);
  out.clear();
  for (size_type i = 0; i < count; ++i) out.push_back(bgeot::polynomial_read(n, s));
}

const char *const q2_incomplete_2d = "1 - 2*x^2*y - 2*x*y^2 + 2*x^2 + 5*x*y + 2*y^2 - 3*x - 3*y;"
                                     "4*(x^2*y - x^2 - x*y + x);"
                                     "2*x*y*y - 2*x*x*y + 2*x*x - x*y - x;"
                                     "4*(x*y - x*y*y);"
                                     "2*x*x*y + 2*x*y*y - 3*x*y;"
                                     "4*(x*y - x*x*y);"
                                     "2*x*x*y - 2*x*y*y - x*y + 2*y*y - y;"
                                     "4*(x*y*y - x*y - y*y + y);";

const char *const q2_incomplete_3d =
    "1 + 2*x^2*y*z + 2*x*y^2*z + 2*x*y*z^2 - 2*x^2*y - 2*x^2*z - 2*x*y^2 - 2*y^2*z - 2*y*z^2 - 2*x*z^2 - 7*x*y*z + "
    "2*x^2 + 2*y^2 + 2*z^2 + 5*y*z + 5*x*z + 5*x*y - 3*x - 3*y - 3*z;"
    "4*( - x^2*y*z + x*y*z + x^2*z - x*z + x^2*y - x*y - x^2 + x);"
    "2*x^2*y*z - 2*x*y^2*z - 2*x*y*z^2 - 2*x^2*y - 2*x^2*z + 2*x*y^2 + 2*x*z^2 + 3*x*y*z + 2*x^2 - x*y - x*z - x;"
    "4*(x*y^2*z - x*y^2 - x*y*z + x*y);"
    " - 2*x^2*y*z - 2*x*y^2*z + 2*x*y*z^2 + 2*x^2*y + 2*x*y^2 + x*y*z - 3*x*y;"
    "4*(x^2*y*z - x^2*y - x*y*z + x*y);"
    " - 2*x^2*y*z + 2*x*y^2*z - 2*x*y*z^2 + 2*x^2*y - 2*x*y^2 - 2*y^2*z + 2*y*z^2 + 3*x*y*z - x*y + 2*y^2 - y*z - y;"
    "4*( - x*y^2*z + x*y^2 + y^2*z + x*y*z - x*y - y^2 - y*z + y);"
    "4*( - x*y*z^2 + x*z^2 + y*z^2 + x*y*z - x*z - y*z - z^2 + z);"
    "4*(x*y*z^2 - x*y*z - x*z^2 + x*z);"
    "4*( - x*y*z^2 + x*y*z);"
    "4*(x*y*z^2 - x*y*z - y*z^2 + y*z);"
    " - 2*x^2*y*z - 2*x*y^2*z + 2*x*y*z^2 + 2*x^2*z + 2*y^2*z - 2*x*z^2 - 2*y*z^2 + 3*x*y*z - x*z - y*z + 2*z^2 - z;"
    "4*(x^2*y*z - x^2*z - x*y*z + x*z);"
    " - 2*x^2*y*z + 2*x*y^2*z - 2*x*y*z^2 + 2*x^2*z + 2*x*z^2 + x*y*z - 3*x*z;"
    "4*( - x*y^2*z + x*y*z);"
    "2*x^2*y*z + 2*x*y^2*z + 2*x*y*z^2 - 5*x*y*z;"
    "4*( - x^2*y*z + x*y*z);"
    "2*x^2*y*z - 2*x*y^2*z - 2*x*y*z^2 + 2*y^2*z + 2*y*z^2 + x*y*z - 3*y*z;"
    "4*(x*y^2*z - y^2*z - x*y*z + y*z);";

const double q2_incomplete_nodes_2d[8][2] = {{0, 0}, {0.5, 0}, {1, 0}, {1, 0.5}, {1, 1}, {0.5, 1}, {0, 1}, {0, 0.5}};

const double q2_incomplete_nodes_3d[20][3] = {
    {0, 0, 0},   {0.5, 0, 0}, {1, 0, 0},   {1, 0.5, 0}, {1, 1, 0},   {0.5, 1, 0}, {0, 1, 0},
    {0, 0.5, 0}, {0, 0, 0.5}, {1, 0, 0.5}, {1, 1, 0.5}, {0, 1, 0.5}, {0, 0, 1},   {0.5, 0, 1},
    {1, 0, 1},   {1, 0.5, 1}, {1, 1, 1},   {0.5, 1, 1}, {0, 1, 1},   {0, 0.5, 1}};

base_node node_of(const double *c, dim_type n) {
  base_node p(n);
  for (dim_type k = 0; k < n; ++k) p[k] = c[k];
  return p;
}

} // namespace

/// The 8-node quadrilateral and 20-node hexahedron.
class q2_incomplete_fem_ : public fem<base_poly> {
public:
  explicit q2_incomplete_fem_(dim_type n) {
    reference_convex_ = bgeot::parallelepiped_of_reference(n);
    dim_ = n;
    is_equivalent_ = is_lagrange_ = is_polynomial_ = true;
    estimated_degree_ = 2;
    reset_node_structure();
    const size_type nb = n == 2 ? 8 : 20;
    read_polynomials(base_, n, n == 2 ? q2_incomplete_2d : q2_incomplete_3d, nb);
    for (size_type i = 0; i < nb; ++i)
      add_dof_node(lagrange_dof_description(n),
                   node_of(n == 2 ? q2_incomplete_nodes_2d[i] : q2_incomplete_nodes_3d[i], n));
  }
};

pfem q2_incomplete_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  if (params.size() > 1) LAVO_THROW_ERROR("Bad number of parameters");
  check_numbers(params);
  const long n = params.empty() ? 2 : integer_part(params[0].num());
  if (n != 2 && n != 3) LAVO_THROW_ERROR("Bad parameter, expected value 2 or 3");
  return with_dependencies(new q2_incomplete_fem_(dim_type(n)), deps);
}

// ---------------------------------------------------------------- triangles with extra nodes

namespace {

class p1_nonconforming_fem_ : public fem<base_poly> {
public:
  p1_nonconforming_fem_() {
    reference_convex_ = bgeot::simplex_of_reference(2);
    dim_ = 2;
    is_equivalent_ = is_lagrange_ = is_polynomial_ = true;
    estimated_degree_ = 1;
    reset_node_structure();
    read_polynomials(base_, 2, "2*x + 2*y - 1; 1 - 2*x; 1 - 2*y;", 3);
    const double nodes[3][2] = {{0.5, 0.5}, {0, 0.5}, {0.5, 0}};
    for (const auto &c : nodes) add_dof_node(lagrange_dof_description(2), node_of(c, 2));
  }
};

} // namespace

pfem p1_nonconforming_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  if (!params.empty()) LAVO_THROW_ERROR("Bad number of parameters ");
  return with_dependencies(new p1_nonconforming_fem_(), deps);
}

/// PK(n, 1) with a bubble 2^n x_1 ... x_n attached to the face opposite the origin;
/// the linear functions are kept, so the element is not Lagrange.
class P1_wabbfoaf_ : public PK_fem_ {
public:
  explicit P1_wabbfoaf_(dim_type n) : PK_fem_(n, 1) {
    estimated_degree_ = 2;
    is_lagrange_ = false;
    add_dof_node(bubble_dof_description(n), filled_node(n, 0.5));
    base_poly bubble = base_[1] * std::ldexp(1.0, n);
    for (dim_type i = 2; i <= n; ++i) bubble *= base_[i];
    base_.push_back(bubble);
  }
};

/// The same enrichment on the triangle with functions that keep the Lagrange property.
class P1_wabbfoafla_ : public PK_fem_ {
public:
  P1_wabbfoafla_() : PK_fem_(2, 1) {
    estimated_degree_ = 2;
    add_dof_node(lagrange_dof_description(2), filled_node(2, 0.5));
    read_polynomials(base_, 2, "1 - y - x; x*(1 - 2*y); y*(1 - 2*x); 4*x*y;", 4);
  }
};

pfem p1_bubble_face_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  check_count(params, 1);
  check_numbers(params);
  const long n = integer_part(params[0].num());
  if (n < 2 || n > 99 || !is_exactly(params, 0, n)) LAVO_THROW_ERROR("Bad parameter");
  // The bubble has degree n in n variables: binomial(2n, n) coefficients.
  if (monomial_count(n, n) + double(n + 1) * double(n + 1) > max_fem_coefficients) LAVO_THROW_ERROR("Bad parameter");
  return with_dependencies(new P1_wabbfoaf_(dim_type(n)), deps);
}

pfem p1_bubble_face_lag_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  if (!params.empty()) LAVO_THROW_ERROR("Bad number of parameters");
  return with_dependencies(new P1_wabbfoafla_(), deps);
}

// ---------------------------------------------------------------- discontinuous and bubble PK

/// PK(n, k) with dofs never shared between convexes; alpha != 0 pulls the nodes towards
/// the centre, and the functions follow them.
class PK_discont_ : public PK_fem_ {
public:
  PK_discont_(dim_type n, short_type k, scalar_type alpha = 0) : PK_fem_(n, k) {
    for (auto &d : dof_list_) d = discontinuous_lagrange_dof_description(n);
    if (alpha == 0) return;
    std::vector<base_node> &pts = node_set_.points();
    base_node G = filled_node(n, 0.0);
    for (const base_node &p : pts)
      for (dim_type d = 0; d < n; ++d) G[d] += p[d];
    for (dim_type d = 0; d < n; ++d) G[d] /= double(pts.size());
    for (base_node &p : pts)
      for (dim_type d = 0; d < n; ++d) p[d] = (1 - alpha) * p[d] + alpha * G[d];
    node_table_valid_ = false;
    // x_d -> (x_d - alpha G_d) / (1 - alpha) maps each moved node back to its lattice point.
    for (dim_type d = 0; d < n; ++d) {
      base_poly S(1, 1);
      S[0] = -alpha * G[d] / (1 - alpha);
      S[1] = 1 / (1 - alpha);
      for (base_poly &f : base_) f = bgeot::substitute_variable(f, S, d);
    }
  }
};

/// PK(n, k) enriched by the product of the n + 1 barycentric coordinates, with a bubble
/// dof at the barycentre.
class PK_with_cubic_bubble_ : public PK_fem_ {
public:
  PK_with_cubic_bubble_(dim_type n, short_type k) : PK_fem_(n, k) {
    is_lagrange_ = false;
    estimated_degree_ = short_type(n + 1);
    const PK_fem_ linear(n, 1);
    add_dof_node(bubble_dof_description(n), filled_node(n, 1.0 / (n + 1)));
    base_poly bubble = constant_one_polynomial(n);
    for (const base_poly &l : linear.base_functions()) bubble *= l;
    base_.push_back(bubble);
  }
};

pfem pk_discontinuous_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  if (params.size() != 2 && params.size() != 3) check_count(params, 2, "2 or 3");
  check_numbers(params);
  const long n = integer_part(params[0].num()), k = integer_part(params[1].num());
  const double alpha = params.size() == 3 ? params[2].num() : 0.0;
  if (n < 1 || n > 99 || k < 0 || k > 150 || !(alpha >= 0 && alpha < 1) || !is_exactly(params, 0, n) ||
      !is_exactly(params, 1, k) || lagrange_too_large(n, k))
    LAVO_THROW_ERROR("Bad parameters");
  return with_dependencies(new PK_discont_(dim_type(n), short_type(k), alpha), deps);
}

pfem pk_with_cubic_bubble_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  check_count(params, 2);
  check_numbers(params);
  // Compared as read, before any range test: a degree that already holds the bubble.
  if (!(std::floor(params[1].num() + 0.01) < std::floor(params[0].num() + 0.01) + 1))
    LAVO_THROW_ERROR("dimensions mismatch");
  const long n = integer_part(params[0].num()), k = integer_part(params[1].num());
  if (n < 1 || n > 99 || k < 0 || k > 150 || !is_exactly(params, 0, n) || !is_exactly(params, 1, k) ||
      lagrange_too_large(n, k) || monomial_count(n, n + 1) > max_fem_coefficients)
    LAVO_THROW_ERROR("Bad parameters");
  return with_dependencies(new PK_with_cubic_bubble_(dim_type(n), short_type(k)), deps);
}

// ---------------------------------------------------------------- Gauss-Lobatto element

std::vector<double> gauss_lobatto_nodes(unsigned k) {
  std::vector<double> x(k + 1);
  x[0] = 0;
  x[k] = 1;
  const double pi = std::acos(-1.0);
  // Interior nodes: roots of P_k' on [-1, 1], by Newton from the Chebyshev extrema.
  for (unsigned j = 1; 2 * j < k + 1 && j < k; ++j) {
    double t = -std::cos(pi * j / k);
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = t;
      for (unsigned m = 2; m <= k; ++m) {
        const double p2 = ((2.0 * m - 1) * t * p1 - (m - 1.0) * p0) / m;
        p0 = p1;
        p1 = p2;
      }
      const double dp = k * (t * p1 - p0) / (t * t - 1);
      const double d2p = (2 * t * dp - k * (k + 1.0) * p1) / (1 - t * t);
      const double dt = dp / d2p;
      t -= dt;
      if (std::fabs(dt) < 1e-16) break;
    }
    x[j] = (1 + t) / 2;
    x[k - j] = 1 - x[j]; // symmetric by construction
  }
  if (k % 2 == 0 && k > 0) x[k / 2] = 0.5;
  return x;
}

namespace {
bool has_gauss_lobatto_table(unsigned long k) { return (k >= 1 && k <= 14) || k == 16 || k == 24 || k == 32; }
} // namespace

/// The Lagrange element of degree k on the k + 1 Gauss-Lobatto nodes of [0, 1]. Values
/// and derivatives are evaluated as products of the node factors: expanded in
/// monomials, the functions of the high degrees lose the Lagrange property to rounding.
/// The expanded polynomials are kept as the element's written form.
class PK_GL_fem_ : public fem<base_poly> {
public:
  explicit PK_GL_fem_(unsigned long k);
  void base_value(const base_node &x, base_tensor &t) const override { evaluate(x, t, 0); }
  void grad_base_value(const base_node &x, base_tensor &t) const override { evaluate(x, t, 1); }
  void hess_base_value(const base_node &x, base_tensor &t) const override { evaluate(x, t, 2); }

private:
  std::vector<double> x_;       // nodes, increasing
  std::vector<double> inv_den_; // 1 / (x_r - x_j) for j != r, row r of k entries
  void evaluate(const base_node &x, base_tensor &t, unsigned order) const;
};

PK_GL_fem_::PK_GL_fem_(unsigned long k) {
  reference_convex_ = bgeot::simplex_of_reference(1);
  dim_ = 1;
  is_equivalent_ = is_lagrange_ = is_polynomial_ = true;
  if (k >= 33 || !has_gauss_lobatto_table(k)) LAVO_THROW_ERROR("try another degree");
  estimated_degree_ = short_type(k);
  reset_node_structure();
  x_ = gauss_lobatto_nodes(unsigned(k));
  for (double xr : x_) add_dof_node(lagrange_dof_description(1), filled_node(1, xr));
  inv_den_.reserve((k + 1) * k);
  for (size_type r = 0; r <= k; ++r) {
    base_poly p = constant_one_polynomial(1);
    for (size_type j = 0; j <= k; ++j) {
      if (j == r) continue;
      const double c = 1 / (x_[r] - x_[j]);
      inv_den_.push_back(c);
      base_poly f(1, 1);
      f[0] = -x_[j] * c;
      f[1] = c;
      p *= f;
    }
    base_.push_back(p);
  }
}

void PK_GL_fem_::evaluate(const base_node &x, base_tensor &t, unsigned order) const {
  if (x.size() < 1) LAVO_THROW_ERROR("dimensions mismatch");
  const size_type n = size_type(x_.size());
  if (t.order() != 2 + order || t.size(0) != n || t.empty()) {
    bgeot::multi_index s(2 + order, 1);
    s[0] = std::uint16_t(n);
    t.adjust_sizes(s);
  }
  const double *c = inv_den_.data();
  for (size_type r = 0; r < n; ++r) {
    // Product of the factors a_j = (x - x_j) c_j, with its first and second derivatives
    // carried along (a_j' = c_j).
    double p0 = 1, p1 = 0, p2 = 0;
    for (size_type j = 0; j < n; ++j) {
      if (j == r) continue;
      const double cj = *c++, a = (x[0] - x_[j]) * cj;
      p2 = p2 * a + 2 * p1 * cj;
      p1 = p1 * a + p0 * cj;
      p0 *= a;
    }
    t[r] = order == 0 ? p0 : order == 1 ? p1 : p2;
  }
}

pfem pk_gausslobatto1d_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  check_count(params, 1);
  check_numbers(params);
  // A negative or huge parameter is no supported degree.
  const long k = integer_part(params[0].num());
  return with_dependencies(new PK_GL_fem_(k < 0 ? 33ul : (unsigned long)k), deps);
}

} // namespace velmor
