// The refinement record a mesh keeps after its first red-green refinement (private to
// the mesh sources).
#ifndef VELMOR_MESH_BANK_INFO_H
#define VELMOR_MESH_BANK_INFO_H

#include <map>
#include <set>
#include <vector>

#include "mesh/velmor_mesh.h"

namespace velmor {

/// A marked edge (owner 0) or, in a pass's work set, an edge of convex `owner`.
struct Bank_edge {
  size_type owner, first, second;
  bool operator<(const Bank_edge &o) const {
    if (owner != o.owner) return owner < o.owner;
    if (first != o.first) return first < o.first;
    return second < o.second;
  }
};

/// The children that closed one convex green, and what it takes to put it back.
struct Bank_green_group {
  pgeometric_trans pgt;
  std::vector<size_type> children;
  pconvex_structure cs;
  std::vector<base_node> pts;
  std::vector<size_type> local; // positions in the parent's point list of the marked points
};

struct Bank_info {
  dal::bit_vector is_green;
  std::map<size_type, size_type> green_group_of;
  std::vector<Bank_green_group> green_groups;
  dal::bit_vector live_groups;
  std::set<Bank_edge> edges;
};

} // namespace velmor

#endif
