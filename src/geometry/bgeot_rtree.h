// R-tree of axis-aligned boxes tagged with ids: the boxes containing a point, or
// intersecting a box. The tree is built at the first query after a change.
#ifndef BGEOT_RTREE_H
#define BGEOT_RTREE_H

#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "core/bgeot_small_vector.h"

namespace bgeot {

struct box_index {
  size_type id;
  base_node min, max;
};

struct rtree_node;

/// Boxes by id, then by corners: the boxes live in a deque, whose addresses follow the
/// heap, and callers take the first box found (the convex that holds a point on a face).
struct box_index_order {
  bool operator()(const box_index *a, const box_index *b) const;
};

class rtree {
public:
  typedef std::set<const box_index *, box_index_order> pbox_set;

  rtree();
  ~rtree();
  rtree(const rtree &) = delete;
  rtree &operator=(const rtree &) = delete;

  /// Adds a box; the id -1 becomes the number of boxes stored before it. A tree built
  /// by an earlier query is dropped, so the next query sees the new box.
  void add_box(const base_node &min, const base_node &max, size_type id = size_type(-1));
  size_type nb_boxes() const { return size_type(boxes_.size()); }
  /// Removes every box and the tree.
  void clear();
  void build_tree();
  void destroy_tree();
  bool has_tree() const { return root_ != nullptr; }

  /// Boxes with min[i] <= p[i] <= max[i] for every coordinate i of p.
  void find_boxes_at_point(const base_node &p, pbox_set &boxes);
  /// Boxes with min[i] <= qmax[i] and qmin[i] <= max[i] for every coordinate i.
  void find_intersecting_boxes(const base_node &qmin, const base_node &qmax, pbox_set &boxes);
  /// The same, as ids in increasing order.
  void find_intersecting_boxes(const base_node &qmin, const base_node &qmax, std::vector<size_type> &ids);

private:
  std::deque<box_index> boxes_;
  std::unique_ptr<rtree_node> root_;
};

} // namespace bgeot

#endif
