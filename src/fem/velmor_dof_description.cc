/*
 * Turns each requested description into the address of the one equal record in a process-wide
 * sorted table, so equal requests give equal pointers. A factory fills a local record, through
 * of_kind or by copying an existing one, adjusts its fields and passes it to intern, which finds
 * or stores it. The comparator decides which records are the same, so it has to look at every
 * field. The two comparisons near the end read the records' contents instead and are looser than
 * pointer equality.
 */
#include "fem/velmor_dof_description.h"

#include <algorithm>

#include "core/core_error.h"
#include "core/dal_singleton.h"
#include "core/dal_tree_sorted.h"

namespace velmor {

// Returns 0 only when all fields agree. The table merges records that compare as 0, so a field
// added to dof_description has to be compared here too, or descriptions differing only in it would
// share one pointer.
int dof_description_comp__::operator()(const dof_description &a, const dof_description &b) const {
  const std::size_t na = a.kinds.size(), nb = b.kinds.size(), n = std::min(na, nb);
  for (std::size_t k = 0; k < n; ++k) {
    const dof_kind_entry &x = a.kinds[k], &y = b.kinds[k];
    if (x.kind != y.kind) return x.kind < y.kind ? -1 : 1;
    if (x.hierarchical_degree != y.hierarchical_degree) return x.hierarchical_degree < y.hierarchical_degree ? -1 : 1;
    if (x.hierarchical_level != y.hierarchical_level) return x.hierarchical_level < y.hierarchical_level ? -1 : 1;
  }
  if (na != nb) return na < nb ? -1 : 1;
  if (a.linkable != b.linkable) return a.linkable ? 1 : -1;
  if (a.coord_index != b.coord_index) return a.coord_index < b.coord_index ? -1 : 1;
  // A signed difference, as the order has always been defined.
  const std::int32_t de = std::int32_t(a.enrichment_index - b.enrichment_index);
  if (de != 0) return de < 0 ? -1 : 1;
  if (a.all_faces != b.all_faces) return a.all_faces ? 1 : -1;
  return 0;
}

namespace {

typedef dal::dynamic_tree_sorted<dof_description, dof_description_comp__, 5> dof_table;

// The table's slots never move, so the address of a stored record stays valid.
dof_description_ref intern(const dof_description &d) {
  // The type and the number 1 select the table; dof_description_count uses the same pair to reach
  // the same one.
  dof_table &t = dal::singleton<dof_table, 1>::instance();
  // The address is that of the table's own copy, so d may be a local of the caller.
  return &t[t.add_norepeat(d)];
}

// Fields not set here keep the struct's defaults: degree -1, level 0, coord_index 0 and
// enrichment_index 0.
dof_description of_kind(dim_type n, std::int32_t kind, bool linkable = true, bool all_faces = false) {
  dof_description d;
  d.kinds.resize(n);
  for (auto &e : d.kinds) e.kind = kind;
  d.linkable = linkable;
  d.all_faces = all_faces;
  return d;
}

// One-entry cache of the last dimension asked; 254 is never asked.
struct last_request {
  dim_type n = 254;
  dof_description_ref d = nullptr;
};

} // namespace

dof_description_ref lagrange_dof_description(dim_type n) {
  static last_request c;
  if (c.n != n) {
    c.d = intern(of_kind(n, LAGRANGE_DOF));
    // Set after intern has returned: if it throws, the cache still pairs the old n with its own
    // pointer.
    c.n = n;
  }
  return c.d;
}

dof_description_ref lagrange_degree0_dof_description(dim_type n) {
  static last_request c;
  if (c.n != n) {
    // all_faces makes add_dof_node attach the node to every face, even when it lies on none of
    // them.
    c.d = intern(of_kind(n, LAGRANGE_DOF, false, true));
    c.n = n;
  }
  return c.d;
}

dof_description_ref discontinuous_lagrange_dof_description(dim_type n) {
  return intern(of_kind(n, LAGRANGE_DOF, false));
}

dof_description_ref bubble_dof_description(dim_type n) { return intern(of_kind(n, BUBBLE_DOF)); }

dof_description_ref derivative_dof_description(dim_type n, dim_type i) {
  // Tested before kinds[i] is written; n = 0 rejects any i. With n = 3 and i = 1 the kinds become
  // Lagrange, derivative, Lagrange.
  if (i >= n) LAVO_THROW_ERROR("out of range");
  dof_description d = of_kind(n, LAGRANGE_DOF);
  d.kinds[i].kind = DERIVATIVE_DOF;
  return intern(d);
}

dof_description_ref second_derivative_dof_description(dim_type i, dim_type j) {
  if (i >= 2 || j >= 2) LAVO_THROW_ERROR("out of range");
  dof_description d = of_kind(2, LAGRANGE_DOF);
  // Equal i and j mark one entry and leave the other Lagrange. (0, 1) and (1, 0) mark both and so
  // give the same pointer.
  d.kinds[i].kind = SECOND_DERIVATIVE_DOF;
  d.kinds[j].kind = SECOND_DERIVATIVE_DOF;
  return intern(d);
}

dof_description_ref normal_derivative_dof_description() { return intern(of_kind(2, NORMAL_DERIVATIVE_DOF)); }

dof_description_ref normal_component_dof_description(dim_type n) { return intern(of_kind(n, NORMAL_COMPONENT_DOF)); }

dof_description_ref edge_component_dof_description(dim_type n) { return intern(of_kind(n, EDGE_COMPONENT_DOF)); }

dof_description_ref global_dof_description(dim_type n) { return intern(of_kind(n, GLOBAL_DOF, false)); }

dof_description_ref hierarchical_degree_dof_description(dof_description_ref d, std::int16_t g) {
  // Changes are made on a copy, because the record behind d is shared and its place in the sorted
  // table depends on its fields.
  dof_description c = *d;
  for (auto &e : c.kinds) e.hierarchical_degree = g;
  return intern(c);
}

dof_description_ref hierarchical_level_dof_description(dof_description_ref d, std::uint16_t l) {
  dof_description c = *d;
  for (auto &e : c.kinds) e.hierarchical_level = l;
  return intern(c);
}

dof_description_ref enriched_dof_description(dof_description_ref d, std::uint32_t e) {
  dof_description c = *d;
  c.enrichment_index = e;
  return intern(c);
}

dof_description_ref product_dof_description(dof_description_ref a, dof_description_ref b) {
  // The product keeps a single enrichment index, so the factors must agree on it.
  if (a->enrichment_index != b->enrichment_index) LAVO_THROW_ERROR("Invalid product of dof");
  dof_description p;
  p.linkable = a->linkable && b->linkable;
  p.coord_index = std::max(a->coord_index, b->coord_index);
  p.all_faces = a->all_faces || b->all_faces;
  p.enrichment_index = a->enrichment_index;
  p.kinds = a->kinds;
  p.kinds.insert(p.kinds.end(), b->kinds.begin(), b->kinds.end());
  // Starts at the default degree -1, so factors without a hierarchical degree give a product
  // without one. Degrees -1 and 2 give 2 on all entries, including those that had -1.
  std::int16_t deg = -1;
  std::uint16_t lev = 0;
  for (const auto &e : p.kinds) {
    deg = std::max(deg, e.hierarchical_degree);
    lev = std::max(lev, e.hierarchical_level);
  }
  for (auto &e : p.kinds) {
    e.hierarchical_degree = deg;
    e.hierarchical_level = lev;
  }
  return intern(p);
}

namespace {
bool has_non_lagrange(const std::vector<dof_kind_entry> &k, std::size_t from) {
  for (std::size_t i = from; i < k.size(); ++i)
    if (k[i].kind != LAGRANGE_DOF) return true;
  return false;
}
} // namespace

// The sign runs opposite to the table's order: Lagrange (0) against derivative (2) gives 2 here
// and -1 there. Level, linkable and the other fields are ignored, so 0 does not imply equal
// pointers.
int compare_dof_kinds(dof_description_ref a, dof_description_ref b) {
  const std::size_t n = std::min(a->kinds.size(), b->kinds.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (a->kinds[k].kind != b->kinds[k].kind) return b->kinds[k].kind - a->kinds[k].kind;
    if (a->kinds[k].hierarchical_degree != b->kinds[k].hierarchical_degree)
      return b->kinds[k].hierarchical_degree - a->kinds[k].hierarchical_degree;
  }
  // n is the shorter length, so at most one of the two records has entries left and the order of
  // these tests does not matter.
  if (has_non_lagrange(a->kinds, n)) return -1;
  if (has_non_lagrange(b->kinds, n)) return 1;
  return 0;
}

bool dof_kinds_compatible(dof_description_ref a, dof_description_ref b) {
  if (a->coord_index != b->coord_index || a->linkable != b->linkable || a->enrichment_index != b->enrichment_index)
    return false;
  // Hierarchical degrees and levels do not count here. One Lagrange entry is compatible with two,
  // but not with a Lagrange entry followed by a derivative.
  const std::size_t n = std::min(a->kinds.size(), b->kinds.size());
  for (std::size_t k = 0; k < n; ++k)
    if (a->kinds[k].kind != b->kinds[k].kind) return false;
  return !has_non_lagrange(a->kinds, n) && !has_non_lagrange(b->kinds, n);
}

std::uint32_t dof_description_count() { return dal::singleton<dof_table, 1>::instance().card(); }

} // namespace velmor
