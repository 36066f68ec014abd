// A numbered table of points that merges points closer than a tolerance relative to
// the size of the cloud: adding a point already present returns the stored index.
//
// Lookups go through a hashed grid of cubic cells (one flat open-addressing table of
// cells, each cell a chain of point indices), built when first needed and kept up to date
// by additions and removals: a lookup probes the cells that the ball of the tolerance
// meets, usually one, so the cost per point does not grow with the table. The cells are
// sized from the tolerance and the extent of the cloud, not from its distance to the
// origin, so that a cloud far from the origin costs what the same cloud at it costs.
//
// Coordinates are finite: a point with an infinite or NaN coordinate is refused wherever
// it would enter (addition or move), since it would make the tolerance meaningless.
#ifndef BGEOT_NODE_TAB_H
#define BGEOT_NODE_TAB_H

#include <cstdint>
#include <functional>
#include <vector>

#include "geometry/bgeot_small_dense.h"
#include "core/bgeot_small_vector.h"
#include "core/dal_basic.h"
#include "core/dal_bit_vector.h"

namespace bgeot {

class node_tab {
public:
  static constexpr size_type none = size_type(-1);

  /// Empty table; the merge tolerance is prec_factor x 2^-52 x the largest norm met
  /// (the largest norm of the points since the last move, when points were moved).
  explicit node_tab(double prec_factor = 10000.0);
  /// Copies points and tolerances; the grid is rebuilt on first use.
  node_tab(const node_tab &o);
  node_tab &operator=(const node_tab &o);

  /// Index of a stored point within the tolerance of P, else P's new index.
  /// "Nodes should have the same dimension" for a point of another size; "non-finite
  /// coordinate" for a point with an infinite or NaN coordinate (the table unchanged).
  size_type add_node(const base_node &P);
  /// Stores P under a new index without looking for an equal point: for callers that
  /// know their points are distinct (a regular grid). Same tolerance update and
  /// dimension check as add_node.
  size_type add_distinct_node(const base_node &P);
  /// add_distinct_node for a node made in the table's own slot: fill(P) writes the
  /// coordinates of P, a node of d zero coordinates, without resizing it; no point is made
  /// apart and copied in. Refusals as add_distinct_node's.
  template <class F> size_type add_distinct_node_in_place(size_type d, F fill) {
    const size_type i = pts_.index().first_false();
    base_node &P = static_cast<dal::dynamic_array<base_node, 5> &>(pts_)[i];
    P = base_node(d);
    fill(P);
    check_dimension(P);
    pts_.add_at(i);
    stored(i);
    return i;
  }
  /// Index of a stored point closer than max(tolerance, radius) to P, or none. When
  /// several are, the nearest (the lowest index among equally near ones).
  size_type search_node(const base_node &P, double radius = 0.0) const;
  /// Removes node i (nothing when it is not valid); its slot is reused first.
  void sup_node(size_type i);
  void swap_points(size_type i, size_type j);
  /// Moves the valid nodes in place: move(i, P) gets a copy P of node i and may change
  /// its coordinates, not its size. The tolerance then follows the moved points (the
  /// largest norm becomes theirs) and the grid is rebuilt for them on the next lookup.
  /// Nothing changes when move throws, resizes a point ("moved nodes must keep their
  /// dimension") or gives a non-finite coordinate ("non-finite coordinate").
  /// Every change of stored coordinates goes through here or the two moves below.
  void move_nodes(const std::function<void(size_type i, base_node &P)> &move);
  /// Adds V to every node, as move_nodes does.
  void translation(const base_small_vector &V);
  /// Replaces every node P by M P, as move_nodes does; the dimension becomes M's row count.
  void transformation(const base_matrix &M);
  void clear();
  /// Room for the nodes 0 .. n - 1 taken at once in a table that has none yet (otherwise
  /// nothing happens); the nodes themselves are unchanged.
  void reserve(size_type n) { pts_.reserve(n); }

  const base_node &operator[](size_type i) const { return pts_[i]; }
  /// The valid indices.
  const dal::bit_vector &index() const { return pts_.index(); }
  size_type card() const { return pts_.card(); }
  size_type size() const { return pts_.size(); }
  size_type dim() const { return dim_; }
  double tolerance() const { return eps_; }
  /// An upper bound of the norms of the valid nodes (the largest norm met since the last
  /// move or clear; removals keep it).
  double max_norm() const { return max_radius_; }
  /// A lower bound of the distance between any two valid nodes, 0 when unknown. Only code
  /// that knows its points states one (set_min_distance, after the points are in); every
  /// addition, move and clear drops it to 0, removals and swaps of numbers keep it, and
  /// copies carry it with the points.
  double min_distance() const { return min_distance_; }
  /// d must be a lower bound of the distance between any two valid nodes (d <= 0: unknown).
  void set_min_distance(double d) { min_distance_ = d > 0 ? d : 0; }

private:
  // A grid slot: the hash of a cell's integer coordinates (0 for a free slot) and the
  // first point of the cell's chain. Cells whose hashes collide share one chain, which
  // costs distance checks but never a wrong answer.
  struct cell_slot {
    std::uint64_t key = 0;
    size_type head = none;
  };

  dal::dynamic_slot_array<base_node, 5> pts_;
  double eps_, prec_factor_, max_radius_;
  double min_distance_ = 0;
  size_type dim_ = 0;
  // The grid: side h_ (0 while not built), its slots (a power of two, at most half used)
  // and the next point of each point's chain.
  mutable double h_ = 0;
  mutable std::vector<cell_slot> slots_;
  mutable std::vector<size_type> next_;
  mutable size_type used_slots_ = 0;

  size_type lookup(const base_node &P, double t) const;
  size_type store(const base_node &P);
  void stored(size_type i);
  void check_dimension(const base_node &P);
  void replace_points(std::vector<base_node> &moved, size_type dim, double radius);
  double extent() const;
  void drop_grid() const;
  void build_grid() const;
  void ensure_grid() const;
  double cell_coordinate(double x) const;
  std::uint64_t cell_key(const double *c) const;
  std::size_t find_slot(std::uint64_t key) const;
  std::uint64_t key_of_point(size_type i) const;
  void grid_insert(size_type i) const;
  void grid_erase(size_type i) const;
};

/// Free form of node_tab::search_node.
inline size_type node_tab_search(const node_tab &t, const base_node &P, double radius = 0.0) {
  return t.search_node(P, radius);
}

} // namespace bgeot

#endif
