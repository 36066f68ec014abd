/*
 * Evaluates geometric transformations and builds them from names. A transformation sends a
 * reference point to the sum of the nodes weighted by its shape functions; the polynomial kind
 * stores these as polynomials and derives gradients and Hessians on first use. A name goes through
 * the naming system to a builder, which checks parameters and estimated size before it makes a
 * simplex or product object. The cube and prism builders only compose a product name and look that
 * up again. The functions at the end form such names from numbers and each remember their last
 * answer.
 */
#include "geometry/bgeot_geometric_trans.h"

#include "core/core_error.h"
#include "core/dal_naming_system.h"
#include "core/dal_singleton.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace bgeot {

base_node geometric_trans::transform(const base_node &pt, const base_matrix &G) const {
  // G holds one node per column, so its row count is the dimension of the image, which may differ
  // from that of the reference convex.
  if (G.ncols() != nb_points()) LAVO_THROW_ERROR("Wrong number of points in tranformation");
  base_vector val;
  shape_values(pt, val);
  base_node P(G.nrows());
  small_mult_vec(G, val.data(), P.write_access());
  return P;
}

// ---------------------------------------------------------------- polynomial kind

namespace {

// Shape functions read dim() coordinates: refuse shorter points.
inline void check_point(const base_node &pt, dim_type P) {
  // A longer point is accepted; its extra coordinates are not read.
  if (pt.size() < P) LAVO_THROW_ERROR("dimensions mismatch");
}

} // namespace

// Runs once, on the first gradient or Hessian request, so trans_ must be final by then. The
// derivative of function i along a is at i * P + a, and the second one along b at (i * P + a) * P
// + b.
void poly_geometric_trans::compute_derivatives() const {
  if (derivatives_ready_) return;
  const size_type P = dim(), n = size_type(trans_.size());
  std::vector<base_poly> g(std::size_t(n) * P), h(std::size_t(n) * P * P);
  for (size_type i = 0; i < n; ++i)
    for (size_type a = 0; a < P; ++a) {
      base_poly &d = g[i * P + a];
      d = trans_[i];
      d.derivative(short_type(a));
      // Hessians for b <= a, written into both symmetric places.
      for (size_type b = 0; b <= a; ++b) {
        base_poly dd = d;
        dd.derivative(short_type(b));
        h[(i * P + a) * P + b] = dd;
        h[(i * P + b) * P + a] = dd;
      }
    }
  // The tables are completed in local variables and the flag is set last, so an exception on the
  // way leaves the object as it was.
  grad_.swap(g);
  hess_.swap(h);
  derivatives_ready_ = true;
}

void poly_geometric_trans::shape_values(const base_node &pt, const std::vector<short_type> &idx,
                                        base_vector &v) const {
  check_point(pt, dim());
  v.resize(idx.size());
  // Entry r belongs to function idx[r]; the indices are not range-checked and must be below the
  // number of functions.
  for (size_type r = 0; r < idx.size(); ++r) v[r] = trans_[idx[r]].eval_ptr(pt.begin());
}

void poly_geometric_trans::shape_values(const base_node &pt, base_vector &v) const {
  check_point(pt, dim());
  v.resize(trans_.size());
  for (size_type r = 0; r < trans_.size(); ++r) v[r] = trans_[r].eval_ptr(pt.begin());
}

// node maps a row to its shape function, which lets the full and the selected gradients share this
// loop.
template <class NODE>
void poly_geometric_trans::fill_gradients(const base_node &pt, size_type m, NODE node, base_matrix &g) const {
  check_point(pt, dim());
  compute_derivatives();
  const size_type P = dim();
  // The matrix is resized only when its shape differs, so repeated calls with the same matrix keep
  // its storage.
  if (g.nrows() != m || g.ncols() != P) g.resize(m, P);
  double *d = g.data();
  for (size_type r = 0; r < m; ++r)
    for (size_type a = 0; a < P; ++a) d[a * m + r] = grad_[node(r) * P + a].eval_ptr(pt.begin());
}

void poly_geometric_trans::shape_gradients(const base_node &pt, const std::vector<short_type> &idx,
                                           base_matrix &g) const {
  fill_gradients(pt, size_type(idx.size()), [&idx](size_type r) { return size_type(idx[r]); }, g);
}

void poly_geometric_trans::shape_gradients(const base_node &pt, base_matrix &g) const {
  fill_gradients(pt, size_type(trans_.size()), [](size_type r) { return r; }, g);
}

void poly_geometric_trans::shape_hessians(const base_node &pt, base_matrix &h) const {
  check_point(pt, dim());
  compute_derivatives();
  const size_type P = dim(), m = size_type(trans_.size());
  if (h.nrows() != m || h.ncols() != P * P) h.resize(m, P * P);
  double *d = h.data();
  for (size_type r = 0; r < m; ++r)
    for (size_type a = 0; a < P; ++a)
      for (size_type b = 0; b < P; ++b) d[(a + P * b) * m + r] = hess_[(r * P + a) * P + b].eval_ptr(pt.begin());
}

namespace {

// The node indices whose coordinates are all 0 or 1 (within 1e-10).
std::vector<size_type> vertices_of(const std::vector<base_node> &nodes) {
  std::vector<size_type> v;
  for (size_type i = 0; i < nodes.size(); ++i) {
    bool vertex = true;
    for (size_type k = 0; k < nodes[i].size(); ++k)
      vertex = vertex && (std::fabs(nodes[i][k]) < 1e-10 || std::fabs(nodes[i][k] - 1.0) < 1e-10);
    if (vertex) v.push_back(i);
  }
  return v;
}

/// Lagrange transformation of degree k on the n-simplex.
class simplex_trans_ : public poly_geometric_trans {
public:
  // Each node is written as integers w summing to k, and its shape function is the product over j
  // and m < w[j] of (k lambda_j - m) / (m + 1). This is 1 at the node and 0 at the others. For n =
  // 1, k = 2 the middle node has w = (1, 1) and the function 4 x (1 - x).
  simplex_trans_(dim_type n, short_type k) {
    cvr_ = simplex_of_reference(n, k);
    linear_ = (k == 1);
    degree_index_ = k;
    const std::vector<base_node> &nodes = cvr_->points();
    trans_.resize(nodes.size());
    // Barycentric coordinates: lambda_0 = 1 - sum x, lambda_j = x_(j-1).
    std::vector<base_poly> lambda(n + 1u);
    lambda[0] = base_poly(n, 0);
    lambda[0][0] = 1.0;
    for (short_type j = 1; j <= n; ++j) {
      lambda[j] = base_poly(n, 1, short_type(j - 1));
      lambda[0] -= lambda[j];
    }
    for (size_type i = 0; i < nodes.size(); ++i) {
      std::vector<int> w(n + 1u);
      int sum = 0;
      // Adding 0.5 before floor rounds to the nearest integer, so a coordinate slightly below i /
      // k still gives i.
      for (size_type j = 1; j <= n; ++j) sum += (w[j] = int(std::floor(0.5 + k * nodes[i][j - 1])));
      w[0] = k - sum;
      base_poly phi(n, 0);
      phi[0] = 1.0;
      for (size_type j = 0; j <= n; ++j)
        for (int m = 0; m < w[j]; ++m) {
          base_poly factor = lambda[j] * (double(k) / (m + 1));
          base_poly c(n, 0);
          c[0] = double(m) / (m + 1);
          // In dimension 0 the constant is subtracted directly from the only coefficient; the
          // factors then multiply to 1, for k = 2 as 2 times 1/2.
          if (n > 0) factor -= c;
          else factor[0] -= c[0];
          phi *= factor;
        }
      trans_[i] = phi;
    }
    vertices_ = vertices_of(nodes);
    // For n >= 1 the single node of degree 0 is the centre, which is no vertex; in dimension 0 the
    // only point counts as one and passes.
    if (vertices_.size() < n)
      LAVO_THROW_ERROR("GT_PK(" << unsigned(n) << "," << k << "): a transformation of degree 0 has no vertex");
  }
};

bool is_polynomial(const pgeometric_trans &p) { return dynamic_cast<const poly_geometric_trans *>(p.get()); }

// Each node has its coordinates and a shape function of this many coefficients: the
// whole is checked before any node is made (names that build products are checked at
// once, not after the smaller products on the way).
void check_transformation(double nodes, double coefficients, unsigned dim) {
  check_descriptor_values(nodes * (coefficients + dim), "the transformation");
}

// The degree room of the shape functions (the largest of them).
short_type shape_degree(const poly_geometric_trans &t) {
  short_type d = 0;
  for (const base_poly &f : t.shape_functions()) d = std::max(d, f.degree());
  return d;
}

/// Tensor product of two polynomial transformations.
class cv_pr_t_ : public poly_geometric_trans {
public:
  // Node ia + ib * na carries the product of function ia in the first coordinates and function ib
  // in the last ones, the same numbering as in the product of the convexes. The result is not
  // linear even for two segments, because of the x y term.
  cv_pr_t_(const poly_geometric_trans &a, const poly_geometric_trans &b) {
    cvr_ = convex_ref_product(a.convex_ref(), b.convex_ref());
    linear_ = false;
    degree_index_ = a.degree_index() * b.degree_index();
    const size_type na = a.nb_points(), nb = b.nb_points();
    trans_.resize(std::size_t(na) * nb);
    for (size_type ib = 0; ib < nb; ++ib)
      for (size_type ia = 0; ia < na; ++ia) {
        base_poly p = a.shape_functions()[ia];
        p.direct_product(b.shape_functions()[ib]);
        trans_[ia + ib * na] = p;
      }
    product_vertices(a, b);
  }

protected:
  // For the linear product, which fills the fields itself but shares the vertex rule.
  cv_pr_t_() = default;
  void product_vertices(const geometric_trans &a, const geometric_trans &b) {
    // The outer loop is over b, so increasing factor lists give an increasing list. With vertices
    // {0, 2} of 3 nodes and {0, 1} of 2 nodes the result is 0, 2, 3, 5.
    for (size_type vb : b.vertices())
      for (size_type va : a.vertices()) vertices_.push_back(va + vb * a.nb_points());
  }
};

/// The affine transformation on the product of the convexes of two linear ones.
class cv_pr_tl_ : public cv_pr_t_ {
public:
  cv_pr_tl_(const poly_geometric_trans &a, const poly_geometric_trans &b) {
    if (!a.is_linear() || !b.is_linear()) LAVO_THROW_ERROR("linear product of non-linear transformations");
    cvr_ = convex_ref_product(a.convex_ref(), b.convex_ref());
    linear_ = true;
    degree_index_ = std::max(a.degree_index(), b.degree_index());
    const dim_type P = dim();
    // All functions start at zero and only the dim() + 1 direction points receive one, those of
    // the degree-1 simplex. The map is thus affine and ignores the position of the other nodes. On
    // the square the functions are 1 - x - y, x, y and 0.
    trans_.assign(std::size_t(a.nb_points()) * b.nb_points(), base_poly(P, 0));
    std::ostringstream name;
    name << "GT_PK(" << unsigned(P) << ",1)";
    const poly_geometric_trans &s = dynamic_cast<const poly_geometric_trans &>(*geotrans_from_name(name.str()));
    const convex_ind_ct &dirs = structure()->direction_points();
    for (size_type i = 0; i <= P; ++i) trans_[dirs[i]] = s.shape_functions()[i];
    product_vertices(a, b);
  }
};

// ---------------------------------------------------------------- naming

typedef dal::naming_system<geometric_trans> gt_naming;
typedef gt_naming::param_list gt_params;
typedef std::vector<dal::pstatic_stored_object> gt_deps;

void check_count(const gt_params &p, size_type expected) {
  if (p.size() != expected)
    LAVO_THROW_ERROR("Bad number of parameters : " << p.size() << " should be " << expected << ".");
}

void check_numbers(const gt_params &p) {
  for (const auto &q : p)
    if (q.type() != 0) LAVO_THROW_ERROR("Bad type of parameters");
}

// floor(p + 0.01), checked to lie in [lo, hi] and, when asked, to equal p exactly.
int integer_param(double p, int lo, int hi, bool integral = true) {
  double f = std::floor(p + 0.01);
  if (!(f >= lo && f <= hi) || (integral && f != p)) LAVO_THROW_ERROR("Bad parameters");
  return int(f);
}

pgeometric_trans PK_gt(gt_params &p, gt_deps &deps) {
  check_count(p, 2);
  check_numbers(p);
  int n = integer_param(p[0].num(), 0, 99), k = integer_param(p[1].num(), 0, 150);
  // As many nodes as monomials.
  const double nodes = monomial_count(unsigned(n), unsigned(k));
  // The size is refused here, before the reference convex or a polynomial is made.
  check_transformation(nodes, nodes, unsigned(n));
  deps.push_back(simplex_of_reference(dim_type(n), short_type(k)));
  return pgeometric_trans(new simplex_trans_(dim_type(n), short_type(k)));
}

// Peels off one segment at a time: GT_QK(2,1) asks for GT_PRODUCT(GT_QK(1,1),GT_PK(1,1)), and
// GT_QK(1,1) ends in GT_PK(1,1). The estimate covers the final object, with (k + 1)^n nodes of
// degree n k: for GT_QK(3,2), 27 nodes of 84 coefficients.
pgeometric_trans QK_gt(gt_params &p, gt_deps &) {
  check_count(p, 2);
  check_numbers(p);
  int n = integer_param(p[0].num(), 1, 99), k = integer_param(p[1].num(), 0, 150);
  check_transformation(std::pow(k + 1.0, n), monomial_count(unsigned(n), unsigned(n * k)), unsigned(n));
  std::ostringstream name;
  if (n == 1) name << "GT_PK(1," << k << ")";
  else name << "GT_PRODUCT(GT_QK(" << n - 1 << "," << k << "),GT_PK(1," << k << "))";
  return geotrans_from_name(name.str());
}

pgeometric_trans prism_gt(gt_params &p, gt_deps &) {
  check_count(p, 2);
  check_numbers(p);
  int n = integer_param(p[0].num(), 1, 99), k = integer_param(p[1].num(), 0, 150);
  // The degree is 2 k because the base and the segment each bring k. GT_PRISM(3,1) has 3 * 2 = 6
  // nodes and functions with room for 10 coefficients.
  check_transformation(monomial_count(unsigned(n - 1), unsigned(k)) * (k + 1), monomial_count(unsigned(n), unsigned(2 * k)),
                       unsigned(n));
  std::ostringstream name;
  name << "GT_PRODUCT(GT_PK(" << n - 1 << "," << k << "),GT_PK(1," << k << "))";
  return geotrans_from_name(name.str());
}

template <bool LINEAR> pgeometric_trans product_gt(gt_params &p, gt_deps &deps) {
  check_count(p, 2);
  if (p[0].type() != 1 || p[1].type() != 1) LAVO_THROW_ERROR("Bad type of parameters");
  pgeometric_trans a = p[0].method(), b = p[1].method();
  // This test must precede the casts below, which do not check the type.
  if (!is_polynomial(a) || !is_polynomial(b))
    LAVO_THROW_ERROR("The product of geometric transformations is only defined for polynomial ones");
  const auto &pa = static_cast<const poly_geometric_trans &>(*a), &pb = static_cast<const poly_geometric_trans &>(*b);
  // Checked before the product's nodes are made: each node has its coordinates and, but
  // in the linear product, a shape function of the summed dimension and degree.
  const unsigned dim = unsigned(a->dim()) + unsigned(b->dim());
  check_transformation(double(a->nb_points()) * double(b->nb_points()),
                       LINEAR ? 1.0 : monomial_count(dim, unsigned(shape_degree(pa)) + shape_degree(pb)), dim);
  // The result is registered as depending on both factors and on the product convex.
  deps.push_back(a);
  deps.push_back(b);
  deps.push_back(convex_ref_product(a->convex_ref(), b->convex_ref()));
  if (LINEAR) return pgeometric_trans(new cv_pr_tl_(pa, pb));
  return pgeometric_trans(new cv_pr_t_(pa, pb));
}

pgeometric_trans linear_qk(gt_params &p, gt_deps &) {
  check_count(p, 1);
  check_numbers(p);
  // The name is built recursively down to dimension 1: refuse what cannot be built.
  int n = integer_param(p[0].num(), 1, 99, false);
  check_transformation(std::pow(2.0, n), 1.0, unsigned(n));
  return parallelepiped_linear_geotrans(size_type(n));
}

struct geometric_trans_naming_system : public gt_naming {
  geometric_trans_naming_system() : gt_naming("GT") {
    add_suffix("PK", PK_gt);
    add_suffix("QK", QK_gt);
    add_suffix("PRISM", prism_gt);
    add_suffix("PRODUCT", product_gt<false>);
    add_suffix("LINEAR_PRODUCT", product_gt<true>);
    add_suffix("LINEAR_QK", linear_qk);
  }
};

gt_naming &gt_system() { return dal::singleton<geometric_trans_naming_system>::instance(); }

} // namespace

pgeometric_trans geotrans_from_name(const std::string &name) { return gt_system().method(name, true); }

std::string geotrans_name(const pgeometric_trans &pgt) { return gt_system().shorter_name(pgt); }

namespace {

std::string pair_name(const char *kind, size_type n, short_type k) {
  std::ostringstream s;
  s << kind << "(" << n << "," << k << ")";
  return s.str();
}

// One remembered request per lookup: repeated requests skip the parse.
struct cached_pair_lookup {
  // The initial pair stands for "no request yet"; no transformation has been looked up at that
  // point.
  size_type n = size_type(-2);
  short_type k = short_type(-2);
  pgeometric_trans pgt;
  pgeometric_trans get(const char *kind, size_type nn, short_type kk) {
    if (nn != n || kk != k) {
      // The lookup comes before n and k change, so if it throws, the previous pair and its answer
      // still match.
      pgt = geotrans_from_name(pair_name(kind, nn, kk));
      n = nn;
      k = kk;
    }
    return pgt;
  }
};

// Nests to the left: 3 gives
// GT_LINEAR_PRODUCT(GT_LINEAR_PRODUCT(GT_PK(1,1),GT_PK(1,1)),GT_PK(1,1)).
std::string linear_product_name(size_type n) {
  if (n <= 1) return "GT_PK(1,1)";
  return "GT_LINEAR_PRODUCT(" + linear_product_name(n - 1) + ",GT_PK(1,1))";
}

} // namespace

pgeometric_trans simplex_geotrans(size_type n, short_type k) {
  static cached_pair_lookup c;
  return c.get("GT_PK", n, k);
}

pgeometric_trans parallelepiped_geotrans(size_type n, short_type k) {
  static cached_pair_lookup c;
  return c.get("GT_QK", n, k);
}

pgeometric_trans prism_geotrans(size_type n, short_type k) {
  static cached_pair_lookup c;
  return c.get("GT_PRISM", n, k);
}

pgeometric_trans product_geotrans(const pgeometric_trans &a, const pgeometric_trans &b) {
  static pgeometric_trans last_a, last_b, last;
  // The factors are compared by address; the remembered pointers keep them alive, so an address
  // cannot be reused by another object. Testing last covers the first call, when both remembered
  // factors are null.
  if (a != last_a || b != last_b || !last) {
    last = geotrans_from_name("GT_PRODUCT(" + geotrans_name(a) + "," + geotrans_name(b) + ")");
    last_a = a;
    last_b = b;
  }
  return last;
}

pgeometric_trans parallelepiped_linear_geotrans(size_type n) {
  static size_type last_n = size_type(-2);
  static pgeometric_trans last;
  if (n != last_n) {
    // Without this test 0 would give the segment, since the name for n <= 1 is that of dimension
    // 1.
    if (n < 1) LAVO_THROW_ERROR("GT_LINEAR_QK: the dimension must be at least 1");
    last = geotrans_from_name(linear_product_name(n));
    last_n = n;
  }
  return last;
}

} // namespace bgeot
