// The "FEM" naming table and the choice of the classical Lagrange elements.
#include <cmath>
#include <sstream>
#include <utility>

#include "core/core_error.h"
#include "core/dal_naming_system.h"
#include "core/dal_singleton.h"
#include "fem/velmor_fem_builders.h"

namespace velmor {

using namespace fem_builder;

// Registered under the suffix "PK". Both parameters arrive as floating-point numbers, so they are
// first cut to integers, then checked for range and exactness before an element is allocated.
pfem pk_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  check_count(params, 2);
  check_numbers(params);
  const long n = integer_part(params[0].num()), k = integer_part(params[1].num());
  // is_exactly catches what integer_part hides: 2.5 is cut to 2, passes the range test and is
  // refused only here. The bounds also keep the narrowing casts below within range.
  if (n < 1 || n > 99 || k < 0 || k > 150 || !is_exactly(params, 0, n) || !is_exactly(params, 1, k))
    LAVO_THROW_ERROR("Bad parameters");
  if (lagrange_too_large(n, k)) LAVO_THROW_ERROR("Bad parameters");
  return with_dependencies(new PK_fem_(dim_type(n), short_type(k)), deps);
}

namespace {

class fem_naming_system : public fem_naming_base {
public:
  fem_naming_system() : fem_naming_base("FEM") {
    // Kinds of the catalogue not registered yet answer "Unknown method: ". Elements
    // built on finite element spaces are added by their layer through add_fem_name.
    add_suffix("HERMITE", hermite_fem_builder);
    add_suffix("ARGYRIS", argyris_fem_builder);
    add_suffix("MORLEY", morley_fem_builder);
    add_suffix("HCT_TRIANGLE", hct_triangle_fem_builder);
    add_suffix("REDUCED_HCT_TRIANGLE", reduced_hct_triangle_fem_builder);
    add_suffix("QUADC1_COMPOSITE", quadc1_composite_fem_builder);
    add_suffix("REDUCED_QUADC1_COMPOSITE", reduced_quadc1_composite_fem_builder);
    add_suffix("P1_PIECEWISE_LINEAR_BUBBLE", p1_piecewise_linear_bubble_fem_builder);
    add_suffix("PK", pk_fem_builder);
    // Some builders, this one included, only compose another name and call fem_from_name again. A
    // lookup can therefore re-enter this table, and the names they compose must be registered too.
    add_suffix("QK", qk_fem_builder);
    add_suffix("QK_DISCONTINUOUS", qk_discontinuous_fem_builder);
    add_suffix("PK_PRISM", pk_prism_fem_builder);
    add_suffix("PK_DISCONTINUOUS", pk_discontinuous_fem_builder);
    add_suffix("PK_PRISM_DISCONTINUOUS", pk_prism_discontinuous_fem_builder);
    add_suffix("PK_WITH_CUBIC_BUBBLE", pk_with_cubic_bubble_fem_builder);
    add_suffix("PRODUCT", product_fem_builder);
    add_suffix("P1_NONCONFORMING", p1_nonconforming_fem_builder);
    add_suffix("P1_BUBBLE_FACE", p1_bubble_face_fem_builder);
    add_suffix("P1_BUBBLE_FACE_LAG", p1_bubble_face_lag_fem_builder);
    add_suffix("GEN_HIERARCHICAL", gen_hierarchical_fem_builder);
    add_suffix("PK_HIERARCHICAL", pk_hierarchical_fem_builder);
    add_suffix("QK_HIERARCHICAL", qk_hierarchical_fem_builder);
    add_suffix("PK_PRISM_HIERARCHICAL", pk_prism_hierarchical_fem_builder);
    add_suffix("PK_GAUSSLOBATTO1D", pk_gausslobatto1d_fem_builder);
    add_suffix("Q2_INCOMPLETE", q2_incomplete_fem_builder);
    add_suffix("RT0", rt0_fem_builder);
    add_suffix("RT0Q", rt0q_fem_builder);
    add_suffix("NEDELEC", nedelec_fem_builder);
  }
};

fem_naming_system &fem_names() { return dal::singleton<fem_naming_system, 1>::instance(); }

pfem classical_lagrange_fem_common(const char *suffix, const std::string &alpha_text, const pgeometric_trans &pgt,
                                   short_type k) {
  // The same transformation and degree are asked for convex after convex.
  static struct {
    pgeometric_trans pgt;
    // Only the test on pf tells an unfilled cache from a filled one; this starting degree is not
    // checked on its own.
    short_type k = 65535;
    bool empty_suffix = true;
    std::string alpha;
    pfem pf;
  } cache;
  // Only emptiness of the suffix is remembered, which suffices while callers use "" and a single
  // other suffix. Another nonempty suffix would hit the wrong entry unless the cache stored the
  // text itself.
  const bool empty_suffix = *suffix == '\0';
  if (cache.pf && cache.pgt == pgt && cache.k == k && cache.empty_suffix == empty_suffix && cache.alpha == alpha_text)
    return cache.pf;

  const dim_type n = pgt->structure()->dim();
  const pconvex_structure b = pgt->structure()->basic_structure();
  const size_type p = b->nb_points();
  const char *family = nullptr;
  // The order settles shapes that fit several tests. A segment has 2 points as simplex, and 1 << 1
  // is 2 as well, so it becomes FEM_PK; a square has 4 points both as 1 << 2 and as 2 * 2, and
  // becomes FEM_QK.
  if (p == n + 1u && b == bgeot::simplex_structure(n)) family = "FEM_PK";
  else if (n < 16 && p == (1u << n) && b == bgeot::parallelepiped_structure(n)) family = "FEM_QK";
  else if (n >= 2 && p == 2u * n && b == bgeot::prism_structure(n)) family = "FEM_PK_PRISM";
  else LAVO_THROW_ERROR("This element is not taken into account. Contact us");

  std::ostringstream name;
  // A global locale that groups digits could write 1000 as "1,000", which would read as two
  // arguments.
  name.imbue(std::locale::classic());
  // Nothing separates k from alpha_text, so that text must bring its own leading comma.
  name << family << suffix << "(" << int(n) << "," << k << alpha_text << ")";
  pfem pf = fem_from_name(name.str());
  // The cache is filled only after the lookup succeeded; if it throws, the previous entry stays
  // whole.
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

void add_fem_name(const std::string &suffix, fem_naming_base::pfunction builder) {
  fem_names().add_suffix(suffix, std::move(builder));
}

pfem classical_lagrange_fem(const pgeometric_trans &pgt, short_type k) {
  return classical_lagrange_fem_common("", "", pgt, k);
}

pfem classical_discontinuous_lagrange_fem(const pgeometric_trans &pgt, short_type k, scalar_type alpha) {
  // A zero alpha gives the two-argument name.
  const std::string text = alpha != 0 ? alpha_suffix(alpha) : std::string();
  return classical_lagrange_fem_common("_DISCONTINUOUS", text, pgt, k);
}

} // namespace velmor
