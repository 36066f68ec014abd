// Elements built out of other elements: tensor products, hierarchical enrichments, and
// the names that rewrite into them (QK, PK_PRISM and their discontinuous and
// hierarchical forms).
#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/core_error.h"
#include "mesh/bgeot_poly_composite.h"
#include "fem/velmor_fem_builders.h"
#include "fem/velmor_fem_product.h"

namespace velmor {

using namespace fem_builder;

// Builds the tensor product of two scalar polynomial elements. Dof and base function number j * N
// + i pairs number i of the first factor with number j of the second, and every evaluation below
// writes its output in that same order.
tproduct_femi::tproduct_femi(const pfem &first, const pfem &second) : f1_(first), f2_(second) {
  // After the swap a single vector factor would sit in f1_, so a second factor that is still not
  // scalar means that neither is.
  if (f2_->target_dim() != 1) std::swap(f1_, f2_);
  if (f2_->target_dim() != 1) LAVO_THROW_ERROR("dimensions mismatch");
  if (!f1_->is_equivalent() || !f2_->is_equivalent())
    LAVO_THROW_ERROR("Product of non equivalent elements not available, sorry.");
  // A vector first factor would need components the product does not store; every
  // vector element is refused above anyway.
  if (f1_->target_dim() != 1) LAVO_THROW_ERROR("dimensions mismatch");
  const auto *p1 = dynamic_cast<const poly_fem *>(f1_.get());
  const auto *p2 = dynamic_cast<const poly_fem *>(f2_.get());
  if (!p1 || !p2) LAVO_THROW_ERROR("Bad parameters");
  is_polynomial_ = is_equivalent_ = true;
  is_lagrange_ = f1_->is_lagrange() && f2_->is_lagrange();
  // Degrees add up because the functions are multiplied: factors of degree 2 and 1 give terms up
  // to degree 3.
  estimated_degree_ = short_type(f1_->estimated_degree() + f2_->estimated_degree());

  const bgeot::base_convex nodes = bgeot::convex_direct_product(f1_->nodes(0), f2_->nodes(0));
  reference_convex_ = bgeot::convex_ref_product(f1_->reference_convex(0), f2_->reference_convex(0));
  dim_ = reference_convex_->structure()->dim();
  reset_node_structure();
  target_dim_ = 1;

  const size_type N = f1_->nb_dof(0), M = f2_->nb_dof(0);
  // The index j * N + i relies on the point list of the direct product running through the first
  // factor fastest. With N = 3 and M = 2, i = 1 and j = 1 take point 4.
  for (size_type j = 0; j < M; ++j)
    for (size_type i = 0; i < N; ++i)
      add_dof_node(product_dof_description(f1_->dof_list()[i], f2_->dof_list()[j]), nodes.points()[j * N + i]);

  const auto &b1 = p1->base_functions(), &b2 = p2->base_functions();
  base_.reserve(b1.size() * b2.size());
  // Same nesting as the dof loop, second factor outside; exchanging the loops would attach
  // functions to the wrong dofs.
  for (const base_poly &q : b2)
    for (const base_poly &p : b1) {
      // The copy of p is extended in place: q's variables come after p's, giving p(x1) * q(x2).
      base_.push_back(p);
      base_.back().direct_product(q);
    }
  x1_ = base_node(f1_->dim());
  x2_ = base_node(f2_->dim());
}

// Fills the scratch points x1_ and x2_ from the leading and following coordinates. These, like the
// v, g and h tensors, belong to the object and are overwritten by each evaluation, so two
// evaluations of one element must not overlap in time. Coordinates beyond dim_ are ignored.
void tproduct_femi::split(const base_node &x) const {
  if (x.size() < dim_) LAVO_THROW_ERROR("dimensions mismatch");
  const dim_type d1 = f1_->dim();
  for (dim_type k = 0; k < d1; ++k) x1_[k] = x[k];
  for (dim_type k = 0; k < f2_->dim(); ++k) x2_[k] = x[d1 + k];
}

// Gives t the shape (R, 1) followed by `order` extents of dim_. A tensor that already has this
// shape is left as it is, old values included, so the callers must write every entry.
void tproduct_femi::size_output(base_tensor &t, unsigned order) const {
  const size_type R = size_type(base_.size());
  bool same = t.order() == 2 + order && t.size(0) == R && t.size(1) == 1 && !t.empty();
  for (unsigned k = 0; same && k < order; ++k) same = t.size(2 + k) == dim_;
  if (same) return;
  bgeot::multi_index s(2 + order, dim_);
  s[0] = std::uint16_t(R);
  s[1] = 1;
  t.adjust_sizes(s);
}

void tproduct_femi::base_value(const base_node &x, base_tensor &t) const {
  split(x);
  f1_->base_value(x1_, v1_);
  f2_->base_value(x2_, v2_);
  size_output(t, 0);
  const size_type S = size_type(v1_.size()), T = size_type(v2_.size());
  // The walk with a bare pointer works because the first index of a tensor varies fastest: i + S *
  // j is the function number.
  double *out = t.data();
  for (size_type j = 0; j < T; ++j)
    for (size_type i = 0; i < S; ++i) *out++ = v1_[i] * v2_[j];
}

// Each function is a product of separate variables, so a derivative touches one factor and leaves
// the other as a value. With S = 3, T = 2 and d1 = 2, the entry i = 0, j = 1, k = 2 lands at 3 + 6
// * 2 = 15 and holds v1_[0] * g2_[1].
void tproduct_femi::grad_base_value(const base_node &x, base_tensor &t) const {
  split(x);
  f1_->base_value(x1_, v1_);
  f2_->base_value(x2_, v2_);
  f1_->grad_base_value(x1_, g1_);
  f2_->grad_base_value(x2_, g2_);
  size_output(t, 1);
  const size_type S = size_type(v1_.size()), T = size_type(v2_.size()), R = S * T, d1 = f1_->dim();
  for (size_type k = 0; k < dim_; ++k)
    for (size_type j = 0; j < T; ++j)
      for (size_type i = 0; i < S; ++i)
        t[j * S + i + R * k] = k < d1 ? g1_[i + S * k] * v2_[j] : v1_[i] * g2_[j + T * (k - d1)];
}

void tproduct_femi::hess_base_value(const base_node &x, base_tensor &t) const {
  split(x);
  f1_->base_value(x1_, v1_);
  f2_->base_value(x2_, v2_);
  f1_->grad_base_value(x1_, g1_);
  f2_->grad_base_value(x2_, g2_);
  f1_->hess_base_value(x1_, h1_);
  f2_->hess_base_value(x2_, h2_);
  size_output(t, 2);
  const size_type S = size_type(v1_.size()), T = size_type(v2_.size()), R = S * T, d1 = f1_->dim(),
                  d2 = f2_->dim();
  for (size_type a = 0; a < dim_; ++a)
    for (size_type b = 0; b < dim_; ++b)
      for (size_type j = 0; j < T; ++j)
        for (size_type i = 0; i < S; ++i) {
          // Two directions in the same factor take that factor's hessian times the other's value;
          // one direction in each takes the product of both gradients. The last case mirrors the
          // third with a and b exchanged, which keeps the result symmetric.
          double h;
          if (a < d1 && b < d1) h = h1_[i + S * (a + d1 * b)] * v2_[j];
          else if (a >= d1 && b >= d1) h = v1_[i] * h2_[j + T * ((a - d1) + d2 * (b - d1))];
          else if (a < d1) h = g1_[i + S * a] * g2_[j + T * (b - d1)];
          else h = g1_[i + S * b] * g2_[j + T * (a - d1)];
          t[j * S + i + R * (a + dim_ * b)] = h;
        }
}

// Starts as a copy of the coarse element and adds those fine functions whose dof the coarse one
// does not have already. Sizes and nodes are read from `coarse`, not from this object, whose dof
// list grows during the loop.
template <class FUNC>
hierarchical_fem<FUNC>::hierarchical_fem(const fem<FUNC> &coarse, const fem<FUNC> &fine, bool composite)
    : fem<FUNC>(coarse) {
  if (fine.target_dim() != coarse.target_dim()) LAVO_THROW_ERROR("dimensions mismatch.");
  if (fine.reference_convex(0)->structure() != coarse.reference_convex(0)->structure())
    LAVO_THROW_ERROR("Incompatible elements.");
  if (!fine.is_equivalent() || !coarse.is_equivalent())
    LAVO_THROW_ERROR("Sorry, no hierachical construction for non tau-equivalent fems.");
  const short_type coarse_degree = coarse.estimated_degree();
  if (composite) {
    // Composite elements may refine the mesh without raising the degree, so the added dofs are
    // told apart by a level, one above the coarse element's, instead of by degree.
    this->estimated_degree_ = std::max(coarse_degree, fine.estimated_degree());
    this->hierarchical_level_ = short_type(coarse.hierarchical_level() + 1);
  } else this->estimated_degree_ = fine.estimated_degree();
  // Coarse functions need not vanish at the added nodes, so coefficients are no longer plain nodal
  // values.
  this->is_lagrange_ = false;

  const size_type nc = coarse.nb_dof(0), nf = fine.nb_dof(0), Q = this->target_dim_;
  std::vector<size_type> added;
  for (size_type j = 0; j < nf; ++j) {
    const base_node &pj = fine.dof_node(0, j);
    bool present = false;
    for (size_type i = 0; i < nc && !present; ++i) {
      const base_node &pi = coarse.dof_node(0, i);
      double d2 = 0;
      for (size_type k = 0; k < pi.size(); ++k) d2 += (pi[k] - pj[k]) * (pi[k] - pj[k]);
      // Both tests are needed: a fine dof at the same point but of an incompatible kind still
      // brings a new function. The tolerance absorbs rounding in node coordinates computed
      // separately by the two elements.
      present = std::sqrt(d2) < 1e-13 && dof_kinds_compatible(coarse.dof_list()[i], fine.dof_list()[j]);
    }
    if (present) continue;
    dof_description_ref d = composite
                                ? hierarchical_level_dof_description(fine.dof_list()[j], this->hierarchical_level_)
                                : hierarchical_degree_dof_description(fine.dof_list()[j], std::int16_t(coarse_degree));
    this->add_dof_node(d, pj);
    added.push_back(j);
  }
  // Functions are stored component-major: rebuild the list with the added functions
  // after the coarse ones in every component.
  const std::vector<FUNC> &cf = coarse.base_functions(), &ff = fine.base_functions();
  // With nc = 3, nf = 6, three added dofs and Q = 2, the list has 12 functions. Component 1 starts
  // at 6 with cf[3], and its added functions come from ff[j + 6].
  std::vector<FUNC> b;
  b.reserve((nc + added.size()) * Q);
  for (size_type q = 0; q < Q; ++q) {
    for (size_type i = 0; i < nc; ++i) b.push_back(cf[i + q * nc]);
    for (size_type j : added) b.push_back(ff[j + q * nf]);
  }
  this->base_.swap(b);
}

// The constructor template is defined in this source file, so users elsewhere link against these
// two instantiations.
template class hierarchical_fem<base_poly>;
template class hierarchical_fem<bgeot::polynomial_composite>;

namespace {

// Largest stored degree among an element's polynomials.
short_type max_degree(const poly_fem &f) {
  short_type d = 0;
  for (const base_poly &p : f.base_functions()) d = std::max(d, p.degree());
  return d;
}

} // namespace

// Checks the type and size of both factors before the constructor multiplies any polynomials; the
// constructor itself refuses non-equivalent or vector factors.
pfem product_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  check_count(params, 2);
  check_elements(params);
  const pfem &pa = params[0].method(), &pb = params[1].method();
  const auto *a = dynamic_cast<const poly_fem *>(pa.get());
  const auto *b = dynamic_cast<const poly_fem *>(pb.get());
  if (!a || !b || !a->is_polynomial() || !b->is_polynomial()) LAVO_THROW_ERROR("Bad parameters");
  // The product's polynomials have the summed dimension and degree; beyond the bound
  // they could not be held.
  const long dim = long(a->dim()) + long(b->dim());
  // Computed in double so that large factors cannot overflow the estimate. Two linear segment
  // elements give 2 * 2 functions with 6 monomials each (two variables, degree up to 2), so 24
  // coefficients.
  const double coeffs = double(a->base_functions().size()) * double(b->base_functions().size()) *
                        monomial_count(dim, long(max_degree(*a)) + long(max_degree(*b)));
  if (dim > 99 || coeffs > max_fem_coefficients) LAVO_THROW_ERROR("Bad parameters");
  return with_dependencies(new tproduct_femi(pa, pb), deps);
}

pfem gen_hierarchical_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  check_count(params, 2);
  check_elements(params);
  const pfem &c = params[0].method(), &f = params[1].method();
  // Both elements must be of the same kind, since the result holds one list of functions of a
  // single type; a mixed pair falls through to the final error.
  if (c->is_polynomial() && f->is_polynomial()) {
    const auto *pc = dynamic_cast<const poly_fem *>(c.get());
    const auto *pf = dynamic_cast<const poly_fem *>(f.get());
    if (!pc || !pf) LAVO_THROW_ERROR("Bad parameters");
    return pfem(new thierach_femi(*pc, *pf));
  }
  if (c->is_polynomial_composite() && f->is_polynomial_composite()) {
    typedef fem<bgeot::polynomial_composite> comp_fem;
    const auto *pc = dynamic_cast<const comp_fem *>(c.get());
    const auto *pf = dynamic_cast<const comp_fem *>(f.get());
    if (!pc || !pf) LAVO_THROW_ERROR("Bad parameters");
    return with_dependencies(new thierach_femi_comp(*pc, *pf), deps);
  }
  LAVO_THROW_ERROR("Bad parameters");
}

namespace {

// n and k of a rewriting builder: two numbers, integers, n in [nmin, 99], k in [kmin, 150].
void read_n_k(const fem_param_list &params, long nmin, long kmin, long &n, long &k) {
  check_count(params, 2);
  check_numbers(params);
  n = integer_part(params[0].num());
  k = integer_part(params[1].num());
  if (n < nmin || n > 99 || k < kmin || k > 150 || !is_exactly(params, 0, n) || !is_exactly(params, 1, k))
    LAVO_THROW_ERROR("Bad parameters");
}

// The element named "FEM_PRODUCT(first(n-1,k<a>),second(1,k<a>))", or "low(n,k<a>)" when
// n is n_low: the recursion of the parallelepiped and prism families.
pfem product_rewrite(long n, long k, const std::string &a, long n_low, const char *low, const char *first,
                     const char *second) {
  // For FEM_QK(3,2) this gives FEM_PRODUCT(FEM_QK(2,2),FEM_PK(1,2)); the inner FEM_QK(2,2) is
  // split again, down to FEM_QK(1,2), which becomes FEM_PK(1,2). The recursion ends because n
  // drops by one each time and callers accept no n below n_low.
  std::ostringstream name;
  if (n == n_low) name << low << "(" << n << "," << k << a << ")";
  else name << "FEM_PRODUCT(" << first << "(" << n - 1 << "," << k << a << ")," << second << "(1," << k << a << "))";
  return fem_from_name(name.str());
}

} // namespace

pfem pk_hierarchical_fem_builder(fem_param_list &params, fem_dependency_list &) {
  long n, k;
  read_n_k(params, 1, 1, n, k);
  std::ostringstream name;
  if (k == 1) name << "FEM_PK(" << n << ",1)";
  else {
    // The smallest divisor s leaves k / s as the largest proper divisor. For k = 6 the chain is 6,
    // 3, 1; a prime k goes straight to 1, as s reaches k at the latest. Each degree divides the
    // next, so the regular coarse nodes recur among the fine ones and are recognized as present.
    long s = 2;
    while (k % s) ++s;
    name << "FEM_GEN_HIERARCHICAL(FEM_PK_HIERARCHICAL(" << n << "," << k / s << "), FEM_PK(" << n << "," << k
         << "))";
  }
  return fem_from_name(name.str());
}

pfem qk_hierarchical_fem_builder(fem_param_list &params, fem_dependency_list &) {
  long n, k;
  read_n_k(params, 1, 1, n, k);
  return product_rewrite(n, k, "", 1, "FEM_PK_HIERARCHICAL", "FEM_QK_HIERARCHICAL", "FEM_PK_HIERARCHICAL");
}

pfem pk_prism_hierarchical_fem_builder(fem_param_list &params, fem_dependency_list &) {
  long n, k;
  read_n_k(params, 2, 0, n, k);
  // In dimension 2 the prism is a square, hence the QK family there; above that, a simplex of
  // dimension n - 1 is multiplied by a segment.
  return product_rewrite(n, k, "", 2, "FEM_QK_HIERARCHICAL", "FEM_PK_HIERARCHICAL", "FEM_PK_HIERARCHICAL");
}

namespace {

// The optional alpha of the discontinuous rewrites: checked before n and k, and turned
// into the suffix every rewritten name carries.
std::string read_alpha(const fem_param_list &params) {
  if (params.size() < 3) return std::string();
  const double alpha = params[2].num();
  // Written as a negated range so that a NaN, which fails every comparison, is refused too.
  if (!(alpha >= 0 && alpha <= 1)) LAVO_THROW_ERROR("Bad value for alpha: " << alpha);
  return alpha_suffix(alpha);
}

// Two numbers n and k, or three with alpha when `with_alpha`; n from n_min.
std::string read_n_k_alpha(const fem_param_list &params, bool with_alpha, long n_min, long &n, long &k) {
  // check_count is reached only when the number of parameters is not acceptable, and serves here
  // to raise the error.
  if (!(params.size() == 2 || (with_alpha && params.size() == 3))) check_count(params, 2);
  check_numbers(params);
  const std::string a = read_alpha(params);
  // read_n_k insists on exactly two parameters, so alpha is cut off first.
  const fem_param_list nk(params.begin(), params.begin() + 2);
  read_n_k(nk, n_min, 0, n, k);
  return a;
}

} // namespace

pfem qk_fem_builder(fem_param_list &params, fem_dependency_list &) {
  long n, k;
  const std::string a = read_n_k_alpha(params, false, 1, n, k);
  return product_rewrite(n, k, a, 1, "FEM_PK", "FEM_QK", "FEM_PK");
}

pfem qk_discontinuous_fem_builder(fem_param_list &params, fem_dependency_list &) {
  long n, k;
  const std::string a = read_n_k_alpha(params, true, 1, n, k);
  // Both factors receive the same alpha text, and the recursive QK factor hands it on down to the
  // segments.
  return product_rewrite(n, k, a, 1, "FEM_PK_DISCONTINUOUS", "FEM_QK_DISCONTINUOUS", "FEM_PK_DISCONTINUOUS");
}

pfem pk_prism_fem_builder(fem_param_list &params, fem_dependency_list &) {
  long n, k;
  const std::string a = read_n_k_alpha(params, false, 2, n, k);
  return product_rewrite(n, k, a, 2, "FEM_QK", "FEM_PK", "FEM_PK");
}

pfem pk_prism_discontinuous_fem_builder(fem_param_list &params, fem_dependency_list &) {
  long n, k;
  const std::string a = read_n_k_alpha(params, true, 2, n, k);
  return product_rewrite(n, k, a, 2, "FEM_QK_DISCONTINUOUS", "FEM_PK_DISCONTINUOUS", "FEM_PK_DISCONTINUOUS");
}

} // namespace velmor
