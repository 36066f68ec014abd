// Elements built out of other elements: tensor products, hierarchical enrichments, and
// the names that rewrite into them (QK, PK_PRISM and their discontinuous and
// hierarchical forms).
#include <algorithm>
#include <cmath>
#include <sstream>

#include "lavo/lavo_error.h"
#include "velmor/bgeot_poly_composite.h"
#include "velmor/velmor_fem_builders.h"
#include "velmor/velmor_fem_product.h"

namespace velmor {

using namespace fem_builder;

// Tensor product of two scalar, equivalent polynomial elements. Nodes, dof descriptions and base
// functions are all laid out with the index of the first factor running fastest; a change to one
// loop needs the same change in the others.
tproduct_femi::tproduct_femi(const poly_fem &first, const poly_fem &second) {
  const poly_fem *f1 = &first, *f2 = &second;
  // Only the local pointers are exchanged, so that a vector element, if there is just one, lands
  // in f1. The later test on f1 then refuses it.
  if (f2->target_dim() != 1) std::swap(f1, f2);
  if (f2->target_dim() != 1) LAVO_THROW_ERROR("dimensions mismatch");
  if (!f1->is_equivalent() || !f2->is_equivalent())
    LAVO_THROW_ERROR("Product of non equivalent elements not available, sorry.");
  // A vector first factor would need components the product does not store; every
  // vector element is refused above anyway.
  if (f1->target_dim() != 1) LAVO_THROW_ERROR("dimensions mismatch");
  is_polynomial_ = is_equivalent_ = true;
  is_lagrange_ = f1->is_lagrange() && f2->is_lagrange();
  estimated_degree_ = short_type(f1->estimated_degree() + f2->estimated_degree());

  const bgeot::base_convex nodes = bgeot::convex_direct_product(f1->nodes(0), f2->nodes(0));
  reference_convex_ = bgeot::convex_ref_product(f1->reference_convex(0), f2->reference_convex(0));
  dim_ = reference_convex_->structure()->dim();
  // The node structure is reset once the product's reference convex and dimension are known, and
  // before the first node is added.
  reset_node_structure();
  target_dim_ = 1;

  const size_type N = f1->nb_dof(0), M = f2->nb_dof(0);
  // Node (i, j) gets index j * N + i. With N = 3 and M = 2, node i = 1 of the first factor and j =
  // 1 of the second is number 4.
  for (size_type j = 0; j < M; ++j)
    for (size_type i = 0; i < N; ++i)
      add_dof_node(product_dof_description(f1->dof_list()[i], f2->dof_list()[j]), nodes.points()[j * N + i]);

  const auto &b1 = f1->base_functions(), &b2 = f2->base_functions();
  base_.reserve(b1.size() * b2.size());
  for (const base_poly &q : b2)
    for (const base_poly &p : b1) {
      // The copy of p is multiplied in place by q taken in new variables, so two polynomials in
      // one variable give one in two variables. The factors themselves stay unchanged.
      base_.push_back(p);
      base_.back().direct_product(q);
    }
}

// Starts as a copy of the coarse element and appends the fine element's nodes that the coarse one
// lacks, with their functions. Both elements need the same target dimension, the same reference
// structure and equivalence.
template <class FUNC>
hierarchical_fem<FUNC>::hierarchical_fem(const fem<FUNC> &coarse, const fem<FUNC> &fine, bool composite)
    : fem<FUNC>(coarse) {
  if (fine.target_dim() != coarse.target_dim()) LAVO_THROW_ERROR("dimensions mismatch.");
  if (fine.reference_convex(0)->structure() != coarse.reference_convex(0)->structure())
    LAVO_THROW_ERROR("Incompatible elements.");
  if (!fine.is_equivalent() || !coarse.is_equivalent())
    LAVO_THROW_ERROR("Sorry, no hierachical construction for non tau-equivalent fems.");
  const short_type coarse_degree = coarse.estimated_degree();
  // The level is set before the loop below, which puts it into the descriptions of added nodes.
  // Nesting composites raises it by one each time, so nodes added at different levels keep
  // different labels.
  if (composite) {
    this->estimated_degree_ = std::max(coarse_degree, fine.estimated_degree());
    this->hierarchical_level_ = short_type(coarse.hierarchical_level() + 1);
  } else this->estimated_degree_ = fine.estimated_degree();
  // Coarse functions need not vanish at added nodes: on a segment, 1 - x is still 0.5 at the added
  // midpoint.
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
      // A fine node is dropped only if a coarse node has the same position, up to rounding, and a
      // compatible dof kind; a different kind at the same point is kept. From degree 1 to degree 2
      // on a segment, the fine nodes 0 and 1 are found and only 0.5 is added.
      present = std::sqrt(d2) < 1e-13 && dof_kinds_compatible(coarse.dof_list()[i], fine.dof_list()[j]);
    }
    if (present) continue;
    dof_description_ref d = composite
                                ? hierarchical_level_dof_description(fine.dof_list()[j], this->hierarchical_level_)
                                : hierarchical_degree_dof_description(fine.dof_list()[j], std::int16_t(coarse_degree));
    this->add_dof_node(d, pj);
    // Keeps the fine indices in the order the nodes were appended, so that the functions can
    // follow in that same order.
    added.push_back(j);
  }
  // Functions are stored component-major: rebuild the list with the added functions
  // after the coarse ones in every component.
  const std::vector<FUNC> &cf = coarse.base_functions(), &ff = fine.base_functions();
  // With nc = 2, one added node and Q = 2, the list has six functions: two coarse and one added
  // for component 0, then the same for component 1. Appending to the copied list would break this,
  // as the added function of component 0 would land after the coarse ones of component 1.
  std::vector<FUNC> b;
  b.reserve((nc + added.size()) * Q);
  for (size_type q = 0; q < Q; ++q) {
    for (size_type i = 0; i < nc; ++i) b.push_back(cf[i + q * nc]);
    for (size_type j : added) b.push_back(ff[j + q * nf]);
  }
  this->base_.swap(b);
}

// The constructor template is defined in this source file, so the two function types in use are
// instantiated here.
template class hierarchical_fem<base_poly>;
template class hierarchical_fem<bgeot::polynomial_composite>;

namespace {

// Largest stored degree among an element's polynomials.
short_type max_degree(const poly_fem &f) {
  // Looks at the polynomials actually stored, not at estimated_degree, because the result serves
  // to bound storage.
  short_type d = 0;
  for (const base_poly &p : f.base_functions()) d = std::max(d, p.degree());
  return d;
}

} // namespace

// Accepts two polynomial elements and checks the size of the product before building it. The casts
// give null for an element of another class, which is refused.
pfem product_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  check_count(params, 2);
  check_elements(params);
  const auto *a = dynamic_cast<const poly_fem *>(params[0].method().get());
  const auto *b = dynamic_cast<const poly_fem *>(params[1].method().get());
  if (!a || !b || !a->is_polynomial() || !b->is_polynomial()) LAVO_THROW_ERROR("Bad parameters");
  // The product's polynomials have the summed dimension and degree; beyond the bound
  // they could not be held.
  const long dim = long(a->dim()) + long(b->dim());
  // Computed in double so that large factors cannot wrap around. Two degree 1 segments give 2 * 2
  // functions with 6 coefficients each, the monomials of degree up to 2 in two variables, hence
  // 24.
  const double coeffs = double(a->base_functions().size()) * double(b->base_functions().size()) *
                        monomial_count(dim, long(max_degree(*a)) + long(max_degree(*b)));
  if (dim > 99 || coeffs > max_fem_coefficients) LAVO_THROW_ERROR("Bad parameters");
  return with_dependencies(new tproduct_femi(*a, *b), deps);
}

// The first parameter is the coarse element and the second the fine one. Both must be polynomial
// or both composite; a mixed pair falls through to the error.
pfem gen_hierarchical_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  check_count(params, 2);
  check_elements(params);
  const pfem &c = params[0].method(), &f = params[1].method();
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
  // The count and kind checks come first because the reads below use params[0] and params[1] as
  // numbers.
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
  // For the QK family with n = 3 and k = 2 this gives "FEM_PRODUCT(FEM_QK(2,2),FEM_PK(1,2))".
  // Looking up the inner QK name lowers n again, until n is 1 and the name becomes "FEM_PK(1,2)".
  // Callers must refuse n below n_low, or the recursion would miss its end.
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
    // s becomes the smallest divisor of k above 1; the search ends at the latest with s = k. For k
    // = 6 it is 2, so degree 6 is built over degree 3, and that one over degree 1. Dividing the
    // degree keeps the coarse nodes among the fine ones: i / (k / s) equals i * s / k.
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
  // A segment is the end of the recursion; in higher dimensions a hierarchical segment factor is
  // split off.
  return product_rewrite(n, k, "", 1, "FEM_PK_HIERARCHICAL", "FEM_QK_HIERARCHICAL", "FEM_PK_HIERARCHICAL");
}

pfem pk_prism_hierarchical_fem_builder(fem_param_list &params, fem_dependency_list &) {
  long n, k;
  read_n_k(params, 2, 0, n, k);
  // A prism of dimension 2 is a square, so it goes to the QK family. Above that, one product of a
  // simplex of dimension n - 1 and a segment is enough.
  return product_rewrite(n, k, "", 2, "FEM_QK_HIERARCHICAL", "FEM_PK_HIERARCHICAL", "FEM_PK_HIERARCHICAL");
}

namespace {

// The optional alpha of the discontinuous rewrites: checked before n and k, and turned
// into the suffix every rewritten name carries.
std::string read_alpha(const fem_param_list &params) {
  if (params.size() < 3) return std::string();
  const double alpha = params[2].num();
  // Written as a negated range test so that a NaN is refused too.
  if (!(alpha >= 0 && alpha <= 1)) LAVO_THROW_ERROR("Bad value for alpha: " << alpha);
  return alpha_suffix(alpha);
}

// Two numbers n and k, or three with alpha when `with_alpha`; n from n_min.
std::string read_n_k_alpha(const fem_param_list &params, bool with_alpha, long n_min, long &n, long &k) {
  // check_count is reached only when the count is wrong, so it serves to raise the usual error.
  // Without with_alpha, a third parameter is refused here.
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
  // Alpha is optional here; when given, its suffix goes into both factor names, so each factor
  // receives the same value.
  const std::string a = read_n_k_alpha(params, true, 1, n, k);
  return product_rewrite(n, k, a, 1, "FEM_PK_DISCONTINUOUS", "FEM_QK_DISCONTINUOUS", "FEM_PK_DISCONTINUOUS");
}

pfem pk_prism_fem_builder(fem_param_list &params, fem_dependency_list &) {
  long n, k;
  const std::string a = read_n_k_alpha(params, false, 2, n, k);
  // The lower limit of 2 matches n_low: there the prism is a square, named as a QK element.
  return product_rewrite(n, k, a, 2, "FEM_QK", "FEM_PK", "FEM_PK");
}

pfem pk_prism_discontinuous_fem_builder(fem_param_list &params, fem_dependency_list &) {
  long n, k;
  const std::string a = read_n_k_alpha(params, true, 2, n, k);
  // Differs from the continuous prism only in the optional alpha and the discontinuous factor
  // families.
  return product_rewrite(n, k, a, 2, "FEM_QK_DISCONTINUOUS", "FEM_PK_DISCONTINUOUS", "FEM_PK_DISCONTINUOUS");
}

} // namespace velmor
