// Kd-tree of points tagged with ids, answering "which points lie in this box". Points
// are added one by one; the tree is built at the first query after a change.
#ifndef BGEOT_KDTREE_H
#define BGEOT_KDTREE_H

#include <memory>
#include <random>
#include <vector>

#include "core/bgeot_small_vector.h"

namespace bgeot {

/// A point and its id.
struct index_node_pair {
  size_type i;
  base_node n;
  index_node_pair() : i(0) {}
  index_node_pair(size_type ii, const base_node &nn) : i(ii), n(nn) {}
};
typedef std::vector<index_node_pair> kdtree_tab_type;

struct kdtree_node;

class kdtree {
public:
  kdtree();
  ~kdtree();
  kdtree(const kdtree &) = delete;
  kdtree &operator=(const kdtree &) = delete;

  /// Adds a point; "invalid dimension" when its size differs from the first point's.
  void add_point_with_id(const base_node &n, size_type id);
  /// Adds a point with the id equal to the number of points held; returns that id.
  size_type add_point(const base_node &n) {
    size_type id = size_type(pts_.size());
    add_point_with_id(n, id);
    return id;
  }
  size_type nb_points() const { return size_type(pts_.size()); }
  const kdtree_tab_type &points() const { return pts_; }
  /// Removes every point and the tree.
  void clear() {
    clear_tree();
    pts_.clear();
  }
  /// Forgets the tree; the points stay.
  void clear_tree();
  void free_nodes() { clear_tree(); }
  /// The points p with min[j] <= p[j] <= max[j] for every coordinate (bounds included),
  /// in the order of the leaves. Nothing when min[i] > max[i] for some i.
  void points_in_box(kdtree_tab_type &ipts, const base_node &min, const base_node &max);
  /// True when a tree is built.
  bool has_tree() const { return root_ != nullptr; }

private:
  size_type N_ = 0;
  std::unique_ptr<kdtree_node> root_;
  kdtree_tab_type pts_;
  std::mt19937 rng_;

  std::unique_ptr<kdtree_node> build(size_type first, size_type last, size_type dir);
};

} // namespace bgeot

#endif
