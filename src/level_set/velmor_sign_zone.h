// Zones of a cut convex: a zone is a set of pointers to interned sign texts (one '+' or
// '-' per level set), a zone set a set of pointers to interned zones. Both are ordered by
// the texts pointed to, not by the pointers: the enriched dofs of a convex follow the
// order of its zones, and an order taken from heap addresses would number them, and so
// round the solution, differently from run to run.
#ifndef VELMOR_SIGN_ZONE_H
#define VELMOR_SIGN_ZONE_H

#include <algorithm>
#include <set>
#include <string>

namespace velmor {

/// Sign texts by their text; texts of one store are distinct, so no two compare equal.
struct sign_text_order {
  bool operator()(const std::string *a, const std::string *b) const { return *a < *b; }
};
typedef std::set<const std::string *, sign_text_order> sign_text_zone;

/// Zones by their texts in order; the zones of one set are disjoint, so no two compare equal.
struct sign_zone_order {
  bool operator()(const sign_text_zone *a, const sign_text_zone *b) const {
    return std::lexicographical_compare(a->begin(), a->end(), b->begin(), b->end(), sign_text_order());
  }
};
typedef std::set<const sign_text_zone *, sign_zone_order> sign_text_zone_set;

} // namespace velmor

#endif
