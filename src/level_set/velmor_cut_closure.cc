/*
 * Finds the first face of a cut's sub-mesh that leaves a side of a level set open. Faces become
 * sorted vertex keys in one flat array, and sorting their indices brings equal keys together, so
 * each run of equal keys tells its faces what lies across them. A last pass, in the order of the
 * simplices rather than of the keys, checks unpaired faces against the reference convex and paired
 * ones against the level sets.
 */
#include "level_set/velmor_cut_closure.h"

#include <algorithm>

namespace velmor {
namespace mesh_level_set_detail {

closure_gap first_closure_gap(const std::vector<std::vector<size_type>> &simplices, size_type nb_level_sets,
                              const std::function<int(size_type, size_type)> &side,
                              const std::function<bool(size_type, const std::vector<size_type> &)> &recorded,
                              const std::vector<dal::bit_vector> &constraints, size_type nref,
                              const std::function<bool(const std::vector<size_type> &)> &slight) {
  // Every face once per sub-simplex, its vertices sorted into one flat array: sorted by
  // them, the faces shared by two sub-simplices are neighbours in the order.
  size_type width = 0;
  for (const auto &s : simplices) width = std::max(width, size_type(s.size()) - 1);
  std::vector<size_type> keys;
  std::vector<std::pair<size_type, size_type>> owner; // (simplex, face)
  for (size_type s = 0; s < simplices.size(); ++s)
    for (size_type f = 0; f < simplices[s].size(); ++f) {
      const size_type at = size_type(keys.size());
      for (size_type k = 0; k < simplices[s].size(); ++k)
        if (k != f) keys.push_back(simplices[s][k]);
      // Padding gives every key the same width, which the multiplication in key(i) relies on. In
      // simplex {7, 2, 5}, face 1 leaves out vertex 2 and gets the key 5, 7.
      keys.resize(at + width, size_type(-1));
      std::sort(keys.begin() + at, keys.begin() + at + width);
      owner.emplace_back(s, f);
    }
  auto key = [&](size_type i) { return keys.begin() + std::ptrdiff_t(i) * width; };
  auto less = [&](size_type a, size_type b) {
    // Equal keys fall back on their owner, so the order is total and does not depend on how
    // std::sort treats ties.
    if (std::equal(key(a), key(a) + width, key(b))) return owner[a] < owner[b];
    return std::lexicographical_compare(key(a), key(a) + width, key(b), key(b) + width);
  };
  std::vector<size_type> order(owner.size());
  for (size_type i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), less);
  // The other sub-simplex across each face: none (-1), or several (-2).
  std::vector<size_type> across(owner.size(), size_type(-1));
  for (size_type a = 0; a < order.size();) {
    size_type b = a + 1;
    while (b < order.size() && std::equal(key(order[a]), key(order[a]) + width, key(order[b]))) ++b;
    if (b - a == 2) {
      across[order[a]] = owner[order[a + 1]].first;
      across[order[a + 1]] = owner[order[a]].first;
    } else if (b - a > 2) {
      // With three or more sharers no single neighbour exists; the mark makes each of these faces
      // end as open below.
      for (size_type c = a; c < b; ++c) across[order[c]] = size_type(-2);
    }
    a = b;
  }
  closure_gap gap;
  std::vector<size_type> fv;
  auto report = [&](closure_gap::kind_type kind, size_type i, size_type q) {
    gap.kind = kind;
    gap.simplex = owner[i].first;
    gap.face = owner[i].second;
    gap.level_set = q;
    gap.vertices.assign(key(i), key(i) + width);
  };
  for (size_type i = 0; i < owner.size(); ++i) {
    const size_type s = owner[i].first, nb = across[i];
    if (nb == size_type(-1) || nb == size_type(-2)) {
      // A face on a face of the reference convex closes every side by itself.
      bool on_reference = nb == size_type(-1);
      if (on_reference) {
        // Intersects the vertices' constraint sets. With nref = 3, sets {0, 4} and {0, 1, 4} leave
        // {0, 4}, whose first member 0 is a reference face; a remainder of {4} would not count.
        dal::bit_vector w = constraints[key(i)[0]];
        for (size_type k = 1; k < width; ++k) w &= constraints[key(i)[k]];
        on_reference = w.card() != 0 && w.first_true() < nref;
      }
      // Only a face without a neighbour can be excused as slight, never one shared by several.
      if (!on_reference && nb == size_type(-1) && slight) {
        fv.assign(key(i), key(i) + width);
        on_reference = slight(fv);
      }
      if (!on_reference) {
        report(closure_gap::open, i, size_type(-1));
        return gap;
      }
      continue;
    }
    // Each shared face from the side of its lower sub-simplex only.
    if (nb < s) continue;
    fv.assign(key(i), key(i) + width);
    for (size_type q = 0; q < nb_level_sets; ++q) {
      const int a = side(s, q), b = side(nb, q);
      if (a == 0 || b == 0) continue;
      const bool on = recorded(q, fv);
      if (a != b && !on) report(closure_gap::unrecorded, i, q);
      if (a == b && on) report(closure_gap::one_sided, i, q);
      // The two tests exclude each other, so the gap names the lowest level set that fails on this
      // face.
      if (gap.kind != closure_gap::none) return gap;
    }
  }
  return gap;
}

} // namespace mesh_level_set_detail
} // namespace velmor
