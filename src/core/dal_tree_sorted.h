// A sorted table with stable positions: elements live in the slots of a dynamic_slot_array
// (numbered in insertion order, never moved) and a balanced (AVL) search tree, kept in a
// parallel dynamic_array, orders them.
#ifndef DAL_TREE_SORTED_H
#define DAL_TREE_SORTED_H

#include "core/dal_basic.h"

namespace dal {

/// Three-way comparison from operator<: negative, zero or positive for less, equal, greater.
/// Pairs compare lexicographically through their own operator<.
template <class T> struct three_way_compare {
  int operator()(const T &a, const T &b) const { return (a < b) ? -1 : ((b < a) ? 1 : 0); }
};

/// Node of the search tree; node i belongs to the element of slot i.
struct tree_node {
  size_type right = size_type(-1);
  size_type left = size_type(-1);
  signed char balance = 0; // height(right) - height(left)
};

/// Root-to-leaf path of a search. `node[0]` is the root; `dir[k]` is the direction taken from
/// node[k] (-1 left, +1 right). The last entry, node[depth - 1], is the index of the equal
/// element, or none when the key is absent (the path then ends where the key belongs).
struct tree_path {
  static constexpr unsigned max_depth = 48;
  size_type node[max_depth];
  signed char dir[max_depth];
  unsigned depth = 0;
  size_type last() const { return node[depth - 1]; }
};

/// Sorted table of T ordered by COMP (a three-way comparison, possibly stateful).
///
/// Searches and insertions cost O(log n) comparisons. A path deeper than 48 nodes or a
/// balance outside -2..2 raises "internal error" (a corrupted tree).
template <class T, class COMP = three_way_compare<T>, unsigned char block_bits = 5>
class dynamic_tree_sorted {
public:
  typedef T value_type;
  static constexpr size_type none = size_type(-1);

  explicit dynamic_tree_sorted(const COMP &comp = COMP()) : comp_(comp) {}

  /// Index of an element equal to e, or none.
  size_type search(const T &e) const {
    tree_path p;
    find_path(e, p);
    return p.last();
  }
  /// Stores a copy of e in the lowest free slot and links it into the tree; an element equal
  /// to existing ones is placed before them in the order. Returns its slot.
  size_type add(const T &e) {
    tree_path p;
    descend(e, p, false);
    size_type i = elements_.add(e);
    insert_at_path(i, p);
    return i;
  }
  /// Index of an element equal to e; adds e when there is none.
  size_type add_norepeat(const T &e) {
    bool present;
    return add_norepeat(e, present);
  }
  size_type add_norepeat(const T &e, bool &present) {
    tree_path p;
    find_path(e, p);
    present = p.last() != none;
    if (present) return p.last();
    size_type i = elements_.add(e);
    insert_at_path(i, p);
    return i;
  }

  /// Fills `p` with the search path of key (see tree_path).
  void find_path(const T &key, tree_path &p) const { descend(key, p, true); }

  /// Links node i, whose element is already stored in slot i, where path `p` ends (the
  /// path of a search that did not find it) and rebalances.
  void insert_at_path(size_type i, const tree_path &p) {
    tree_node &ni = nodes_[i];
    ni.left = ni.right = none;
    ni.balance = 0;
    if (root_ == none) {
      root_ = i;
      return;
    }
    int k = int(p.depth) - 2; // the last real node of the path
    signed char d = p.dir[k];
    if (d < 0) nodes_[p.node[k]].left = i; else nodes_[p.node[k]].right = i;
    for (; k >= 0; --k) {
      size_type n = p.node[k];
      signed char b = nodes_[n].balance;
      if (b == 0) {
        nodes_[n].balance = d;
        if (k > 0) d = p.dir[k - 1];
        continue;
      }
      nodes_[n].balance = static_cast<signed char>(b + d);
      size_type sub = balance(n);
      if (k == 0)
        root_ = sub;
      else if (p.dir[k - 1] < 0)
        nodes_[p.node[k - 1]].left = sub;
      else
        nodes_[p.node[k - 1]].right = sub;
      return;
    }
  }

  /// Restores the balance of the subtree rooted at i; returns its new root.
  size_type balance(size_type i) {
    switch (nodes_[i].balance) {
    case -1: case 0: case 1: return i;
    case 2: return rebalance(i, 1);
    case -2: return rebalance(i, -1);
    default: LAVO_THROW_ERROR("internal error");
    }
  }

  /// Tree accessors; an index beyond the node array reads as a leaf of balance 0.
  size_type root() const { return root_; }
  size_type left(size_type i) const { return cnodes()[i].left; }
  size_type right(size_type i) const { return cnodes()[i].right; }
  int balance_of(size_type i) const { return cnodes()[i].balance; }

  /// Element of slot i (the shared default element beyond the allocated range).
  const T &operator[](size_type i) const { return elements_[i]; }
  /// Slots in use.
  const bit_vector &index() const { return elements_.index(); }
  /// One more than the highest slot used.
  size_type size() const { return elements_.size(); }
  /// Number of elements.
  size_type card() const { return elements_.card(); }
  const COMP &comparator() const { return comp_; }

  void clear() {
    elements_.clear();
    nodes_.clear();
    root_ = none;
  }
  std::size_t memsize() const { return sizeof(*this) + elements_.memsize() + nodes_.memsize(); }

private:
  dynamic_slot_array<T, block_bits> elements_;
  dynamic_array<tree_node, block_bits> nodes_;
  size_type root_ = none;
  mutable COMP comp_; // some orders adapt their scale while comparing

  const dynamic_array<tree_node, block_bits> &cnodes() const { return nodes_; }

  // With stop_on_equal clear, equal keys go left so that a repeated element is placed
  // before its equals.
  void descend(const T &key, tree_path &p, bool stop_on_equal) const {
    p.depth = 0;
    size_type n = root_;
    while (n != none) {
      if (p.depth + 1 >= tree_path::max_depth) LAVO_THROW_ERROR("internal error");
      int c = comp_(key, elements_[n]);
      p.node[p.depth] = n;
      if (c == 0 && stop_on_equal) {
        ++p.depth;
        return;
      }
      signed char d = c > 0 ? 1 : -1;
      p.dir[p.depth++] = d;
      n = d < 0 ? cnodes()[n].left : cnodes()[n].right;
    }
    p.node[p.depth++] = none;
  }

  size_type &child(size_type n, int side) { return side < 0 ? nodes_[n].left : nodes_[n].right; }

  // Lifts the child of i on `side` into i's place; returns it.
  size_type rotate(size_type i, int side) {
    size_type c = child(i, side);
    child(i, side) = child(c, -side);
    child(c, -side) = i;
    return c;
  }

  // i leans by 2 towards `side` (+1 right, -1 left): one rotation when its child on that
  // side leans the same way, else two through that child's inner child g.
  size_type rebalance(size_type i, int side) {
    size_type c = child(i, side);
    if (nodes_[c].balance == side) {
      size_type top = rotate(i, side);
      nodes_[top].balance = nodes_[i].balance = 0;
      return top;
    }
    size_type g = child(c, -side);
    int B = nodes_[c].balance, H = nodes_[g].balance;
    child(i, side) = rotate(c, -side);
    rotate(i, side);
    nodes_[g].balance = static_cast<signed char>(B + side);
    nodes_[c].balance = static_cast<signed char>(B + side + (H == -side ? side : 0));
    nodes_[i].balance = static_cast<signed char>(H == side ? -side : 0);
    if (B == 0 && H == -side) {
      size_type sub = balance(c);
      child(g, side) = sub;
      if (nodes_[sub].balance == 0) nodes_[g].balance = 0;
    }
    return g;
  }
};

} // namespace dal

#endif
