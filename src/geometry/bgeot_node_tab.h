// A numbered table of points that merges points closer than a tolerance relative to
// the size of the cloud: adding a point already present returns the stored index.
//
// Lookups walk sorted orders of the indices along random directions (sorters), built
// when first needed and kept up to date by additions and removals.
#ifndef BGEOT_NODE_TAB_H
#define BGEOT_NODE_TAB_H

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "geometry/bgeot_small_dense.h"
#include "core/bgeot_small_vector.h"
#include "core/dal_basic.h"
#include "core/dal_bit_vector.h"

namespace bgeot {

class node_tab {
public:
  static constexpr size_type none = size_type(-1);

  /// Empty table; the merge tolerance is prec_factor x 2^-52 x the largest norm met.
  explicit node_tab(double prec_factor = 10000.0);
  /// Copies points and tolerances; the sorters are rebuilt on first use.
  node_tab(const node_tab &o);
  node_tab &operator=(const node_tab &o);

  /// Index of a stored point within the tolerance of P, else P's new index.
  /// "Nodes should have the same dimension" for a point of another size.
  size_type add_node(const base_node &P);
  /// Index of a stored point closer than max(tolerance, radius) to P, or none.
  size_type search_node(const base_node &P, double radius = 0.0) const;
  /// Removes node i (nothing when it is not valid); its slot is reused first.
  void sup_node(size_type i);
  void swap_points(size_type i, size_type j);
  /// Adds V to every node.
  void translation(const base_small_vector &V);
  /// Replaces every node P by M P; the dimension becomes M's row count.
  void transformation(const base_matrix &M);
  void clear();

  const base_node &operator[](size_type i) const { return pts_[i]; }
  /// The valid indices.
  const dal::bit_vector &index() const { return pts_.index(); }
  size_type card() const { return pts_.card(); }
  size_type size() const { return pts_.size(); }
  size_type dim() const { return dim_; }
  double tolerance() const { return eps_; }
  /// Forgets the sorted orders (after the points were changed in place).
  void resort() { sorters_.clear(); }
  /// Builds one more sorter (the lookups do this when a direction cannot decide).
  void add_sorter() const;
  size_type nb_sorters() const { return size_type(sorters_.size()); }

private:
  // A sorter orders the valid indices by their projection on a unit direction, ties by
  // index. The projection is kept with the index, so that comparisons read no point.
  struct sorter {
    std::vector<double> v;
    std::set<std::pair<double, size_type>> s;
    double project(const base_node &p) const;
  };

  dal::dynamic_slot_array<base_node, 5> pts_;
  mutable std::vector<std::unique_ptr<sorter>> sorters_;
  double eps_, prec_factor_, max_radius_;
  size_type dim_ = 0;
  mutable std::mt19937 rng_;

  size_type lookup(const base_node &P, double t, bool new_sorters) const;
  void insert_in_sorters(size_type i);
};

/// Free form of node_tab::search_node.
inline size_type node_tab_search(const node_tab &t, const base_node &P, double radius = 0.0) {
  return t.search_node(P, radius);
}

} // namespace bgeot

#endif
