// The "FEM" naming table and the choice of the classical Lagrange elements.
#include <cmath>
#include <sstream>

#include "lavo/lavo_error.h"
#include "velmor/dal_naming_system.h"
#include "velmor/dal_singleton.h"
#include "velmor/velmor_fem.h"
#include "velmor/velmor_fem_composite.h"
#include "velmor/velmor_fem_params.h"

namespace velmor {

namespace {

typedef dal::naming_system<virtual_fem> fem_naming_base;
typedef fem_naming_base::param_list param_list;
typedef std::vector<dal::pstatic_stored_object> dependency_list;

long integer_part(double v) { return fem_param_integer(v); }
void check_count(const param_list &params, std::size_t expected) { check_fem_param_count(params, expected); }
void check_numbers(const param_list &params) { check_fem_param_numbers(params); }

// binomial(n + k, n) without overflow, in floating point.
double monomial_count(long n, long k) {
  // For n = 2 and k = 2 the product runs 1, 3, 6. With k = 0 the loop is skipped and the count is
  // 1.
  double c = 1;
  for (long i = 1; i <= k; ++i) c = c * double(n + i) / double(i);
  return c;
}

// Builds the PK element from its two numbers. The ranges are checked while n and k are still long,
// before they are narrowed to dim_type and short_type.
pfem pk_fem_builder(param_list &params, dependency_list &deps) {
  check_count(params, 2);
  check_numbers(params);
  // Converting back to double and comparing with the parameter is what refuses a fractional value
  // such as 2.5.
  const long n = integer_part(params[0].num()), k = integer_part(params[1].num());
  if (n < 1 || n > 99 || k < 0 || k > 150 || double(n) != params[0].num() || double(k) != params[1].num())
    LAVO_THROW_ERROR("Bad parameters");
  // One polynomial of alpha(n, k) coefficients per node, alpha(n, k) nodes.
  const double nb = monomial_count(n, k);
  // The size is bounded before anything is allocated. For n = 2 and k = 3, nb is 10, so 100
  // coefficients would be stored.
  if (k > long(max_lagrange_degree) || nb * nb > max_fem_coefficients) LAVO_THROW_ERROR("Bad parameters");
  pfem pf(new PK_fem_(dim_type(n), short_type(k)));
  // The reference convex and the node table are separate stored objects, so they are reported as
  // dependencies of the element.
  deps.push_back(pf->reference_convex(0));
  deps.push_back(pf->node_point_table(0));
  return pf;
}

class fem_naming_system : public fem_naming_base {
public:
  fem_naming_system() : fem_naming_base("FEM") {
    // The other kinds of the catalogue register here as they are built; until then their
    // names answer "Unknown method: ".
    add_suffix("PK", pk_fem_builder);
    add_suffix("STRUCTURED_COMPOSITE", structured_composite_fem_builder);
    add_suffix("PK_HIERARCHICAL_COMPOSITE", pk_hierarchical_composite_fem_builder);
    add_suffix("PK_FULL_HIERARCHICAL_COMPOSITE", pk_full_hierarchical_composite_fem_builder);
  }
};

// fem_from_name and fem_name share this one table, so a name can be found again for an element the
// table produced.
fem_naming_system &fem_names() { return dal::singleton<fem_naming_system, 1>::instance(); }

pfem classical_lagrange_fem_common(const char *suffix, const std::string &alpha_text, const pgeometric_trans &pgt,
                                   short_type k) {
  // The same transformation and degree are asked for convex after convex.
  static struct {
    // Single entry, compared field by field. The suffix is reduced to empty or not, which suffices
    // while callers pass only "" and "_DISCONTINUOUS"; a third suffix would need its text in the
    // key.
    pgeometric_trans pgt;
    short_type k = 65535;
    bool empty_suffix = true;
    std::string alpha;
    pfem pf;
  } cache;
  const bool empty_suffix = *suffix == '\0';
  if (cache.pf && cache.pgt == pgt && cache.k == k && cache.empty_suffix == empty_suffix && cache.alpha == alpha_text)
    return cache.pf;

  const dim_type n = pgt->structure()->dim();
  const pconvex_structure b = pgt->structure()->basic_structure();
  const size_type p = b->nb_points();
  const char *family = nullptr;
  // The point count is a cheap first test before the structures are compared. In dimension 3 it is
  // 4 for the simplex, 8 for the parallelepiped and 6 for the prism. The order matters for small
  // n: a segment has 2 points under both of the first two tests and goes to FEM_PK, and a square
  // has 4 under both of the last two and goes to FEM_QK.
  if (p == n + 1u && b == bgeot::simplex_structure(n)) family = "FEM_PK";
  else if (n < 16 && p == (1u << n) && b == bgeot::parallelepiped_structure(n)) family = "FEM_QK";
  else if (n >= 2 && p == 2u * n && b == bgeot::prism_structure(n)) family = "FEM_PK_PRISM";
  else LAVO_THROW_ERROR("This element is not taken into account. Contact us");

  std::ostringstream name;
  // The classic locale keeps digit grouping out of the numbers, which would change the name to be
  // parsed.
  name.imbue(std::locale::classic());
  name << family << suffix << "(" << int(n) << "," << k << alpha_text << ")";
  // The cache is filled only after this lookup, so a failure leaves the previous entry intact.
  pfem pf = fem_from_name(name.str());
  cache.pgt = pgt;
  cache.k = k;
  cache.empty_suffix = empty_suffix;
  cache.alpha = alpha_text;
  cache.pf = pf;
  return pf;
}

} // namespace

pfem fem_from_name(const std::string &name) {
  pfem pf = fem_names().method(name);
  pf->set_canonical_name(fem_name(pf));
  return pf;
}

std::string fem_name(const pfem &pf) { return fem_names().shorter_name(pf); }

pfem classical_lagrange_fem(const pgeometric_trans &pgt, short_type k) {
  return classical_lagrange_fem_common("", "", pgt, k);
}

pfem classical_discontinuous_lagrange_fem(const pgeometric_trans &pgt, short_type k, scalar_type alpha) {
  std::string text;
  // Alpha 0 adds no third parameter to the name. Values that agree to six digits give the same
  // text and hence the same element.
  if (alpha != 0) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << "," << alpha; // six significant digits, as %g
    text = s.str();
  }
  return classical_lagrange_fem_common("_DISCONTINUOUS", text, pgt, k);
}

} // namespace velmor
