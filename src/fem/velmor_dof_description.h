// Dof descriptions: what linear form each degree of freedom of an element is (a value,
// a derivative, a normal component...). Every distinct description lives once in one
// process-wide table; elements and spaces hold plain pointers to it, so comparing two
// descriptions is comparing two pointers.
#ifndef VELMOR_DOF_DESCRIPTION_H
#define VELMOR_DOF_DESCRIPTION_H

#include <cstdint>
#include <vector>

namespace velmor {

typedef std::uint8_t dim_type;
typedef std::uint16_t short_type;

/// Kinds of one coordinate entry of a description. 3 and 5 are not produced.
enum dof_kind : std::int32_t {
  LAGRANGE_DOF = 0,
  NORMAL_DERIVATIVE_DOF = 1,
  DERIVATIVE_DOF = 2,
  BUBBLE_DOF = 4,
  GLOBAL_DOF = 6,
  SECOND_DERIVATIVE_DOF = 7,
  NORMAL_COMPONENT_DOF = 8,
  EDGE_COMPONENT_DOF = 9
};

struct dof_kind_entry {
  std::int32_t kind = LAGRANGE_DOF;
  std::int16_t hierarchical_degree = -1;
  std::uint16_t hierarchical_level = 0;
};

struct dof_description {
  std::vector<dof_kind_entry> kinds;
  bool linkable = true;
  dim_type coord_index = 0;
  std::uint32_t enrichment_index = 0;
  bool all_faces = false;
};

/// Pointer into the table; valid until unload.
typedef const dof_description *dof_description_ref;

/// The table's total order (three-way): kind entries lexicographically (kind, then
/// hierarchical degree, then level; a proper prefix first), then linkable (false first),
/// coord_index, enrichment_index, all_faces.
struct dof_description_comp__ {
  int operator()(const dof_description &a, const dof_description &b) const;
};

/// n entries of kind Lagrange; linkable. One-entry cache of the last n.
dof_description_ref lagrange_dof_description(dim_type n);
/// The same, not linkable and attached to every face (degree-0 elements).
dof_description_ref lagrange_degree0_dof_description(dim_type n);
/// Lagrange entries, not linkable.
dof_description_ref discontinuous_lagrange_dof_description(dim_type n);
dof_description_ref bubble_dof_description(dim_type n);
/// Lagrange entries with entry i a derivative; "out of range" when i >= n.
dof_description_ref derivative_dof_description(dim_type n, dim_type i);
/// Two Lagrange entries with entries i and j second derivatives; "out of range" when
/// i or j >= 2.
dof_description_ref second_derivative_dof_description(dim_type i, dim_type j);
/// Two normal-derivative entries.
dof_description_ref normal_derivative_dof_description();
dof_description_ref normal_component_dof_description(dim_type n);
dof_description_ref edge_component_dof_description(dim_type n);
/// n global entries, not linkable.
dof_description_ref global_dof_description(dim_type n);
/// A copy of d with every entry's hierarchical degree set to g.
dof_description_ref hierarchical_degree_dof_description(dof_description_ref d, std::int16_t g);
/// A copy of d with every entry's hierarchical level set to l.
dof_description_ref hierarchical_level_dof_description(dof_description_ref d, std::uint16_t l);
/// A copy of d with enrichment index e.
dof_description_ref enriched_dof_description(dof_description_ref d, std::uint32_t e);
/// a's entries then b's, hierarchical degree and level raised to their largest among all
/// entries; "Invalid product of dof" when the enrichment indices differ.
dof_description_ref product_dof_description(dof_description_ref a, dof_description_ref b);

/// Compares kinds (and hierarchical degrees) only: over the common length, b's kind minus
/// a's at the first difference, then b's degree minus a's; trailing non-Lagrange entries
/// of a give -1, of b give 1; otherwise 0.
int compare_dof_kinds(dof_description_ref a, dof_description_ref b);
/// Same coord_index, linkable and enrichment_index, equal kinds over the common length,
/// only Lagrange entries beyond it.
bool dof_kinds_compatible(dof_description_ref a, dof_description_ref b);

/// Number of descriptions held by the table (for tests and statistics).
std::uint32_t dof_description_count();

} // namespace velmor

#endif
