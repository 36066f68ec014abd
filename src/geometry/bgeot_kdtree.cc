/*
 * Answers box queries over tagged points with a binary tree whose splitting coordinate cycles with
 * depth. Adding a point only drops the tree; the next query rebuilds it, reordering the point
 * table so that each leaf owns a contiguous range of it. The search then descends the tree,
 * testing points one by one in the leaves it reaches.
 */
#include "geometry/bgeot_kdtree.h"

#include "core/core_error.h"

#include <algorithm>
#include <cassert>

namespace bgeot {

/// A leaf (count n > 0, its points from `first`) or an inner node (count 0).
struct kdtree_node {
  size_type n = 0, first = 0;
  double split = 0;
  std::unique_ptr<kdtree_node> left, right;
};

namespace {

constexpr size_type leaf_size = 8, exact_median_limit = 50, sample_size = 30;

// Nodes don't store their splitting coordinate: d must advance by one per level exactly as in
// build, or the wrong coordinate is compared.
void search(const kdtree_node *t, size_type d, size_type N, const kdtree_tab_type &pts, const base_node &bmin,
            const base_node &bmax, kdtree_tab_type &out) {
  while (t) {
    if (t->n > 0) {
      for (size_type k = t->first; k < t->first + t->n; ++k) {
        const base_node &p = pts[k].n;
        bool in = true;
        for (size_type j = 0; j < N && in; ++j) in = bmin[j] <= p[j] && p[j] <= bmax[j];
        if (in) out.push_back(pts[k]);
      }
      return;
    }
    // Taken after the leaf case, since N is 0 for points without coordinates, which always form a
    // single leaf.
    size_type nd = (d + 1) % N;
    if (t->split >= bmin[d]) search(t->left.get(), nd, N, pts, bmin, bmax, out);
    // Strict, because points equal to the split all went left.
    if (!(bmax[d] > t->split)) return;
    t = t->right.get();
    d = nd;
  }
}

} // namespace

// The sampling generator is seeded, so that a given point set always gives one tree.
kdtree::kdtree() : rng_(5489u) {}
kdtree::~kdtree() { clear_tree(); }

void kdtree::clear_tree() {
  // Children first, without deep recursion on the right spine.
  std::vector<std::unique_ptr<kdtree_node>> stack;
  if (root_) stack.push_back(std::move(root_));
  while (!stack.empty()) {
    std::unique_ptr<kdtree_node> t = std::move(stack.back());
    stack.pop_back();
    // Children are detached before t is destroyed, so its destructor has nothing left to recurse
    // into.
    if (t->left) stack.push_back(std::move(t->left));
    if (t->right) stack.push_back(std::move(t->right));
  }
}

void kdtree::add_point_with_id(const base_node &n, size_type id) {
  if (pts_.empty()) N_ = n.size();
  else if (n.size() != N_) LAVO_THROW_ERROR("invalid dimension");
  // Leaves refer to ranges of the table, which a new point would not belong to.
  clear_tree();
  pts_.push_back(index_node_pair(id, n));
}

std::unique_ptr<kdtree_node> kdtree::build(size_type first, size_type last, size_type dir) {
  const size_type n = last - first;
  if (n == 0) return nullptr;
  std::unique_ptr<kdtree_node> node(new kdtree_node);
  if (n <= leaf_size || N_ == 0) {
    node->n = n;
    node->first = first;
    return node;
  }
  // dir packs the coordinate and the number of failed splits: with N_ = 3, dir = 5 means
  // coordinate 2 after one failure.
  const size_type tries = dir / N_, d = dir % N_;
  auto begin = pts_.begin() + first, end = pts_.begin() + last;
  auto less_d = [d](const index_node_pair &a, const index_node_pair &b) { return a.n[d] < b.n[d]; };
  double median;
  kdtree_tab_type::iterator m;
  if (n <= exact_median_limit) {
    std::sort(begin, end, less_d);
    // For sorted values 1 1 2 2 3 3 3 4 5 6, m starts at index 4 and moves to 7, keeping equal
    // values together on the left.
    m = begin + (n / 2 - 1);
    median = m->n[d];
    while (m != end && m->n[d] == median) ++m;
  } else {
    std::uniform_int_distribution<size_type> pick(0, n - 1);
    double sample[sample_size];
    for (size_type k = 0; k < sample_size; ++k) sample[k] = pts_[first + pick(rng_)].n[d];
    std::sort(sample, sample + sample_size);
    median = (sample[14] + sample[15]) / 2;
    m = std::partition(begin, end, [d, median](const index_node_pair &p) { return p.n[d] <= median; });
  }
  if (m != end) {
    // The split coordinate is d, also for a node retried on another coordinate.
    assert(m->n[d] >= median && median >= (m - 1)->n[d]);
    node->split = median;
    size_type mi = size_type(m - pts_.begin());
    node->left = build(first, mi, (d + 1) % N_);
    node->right = build(mi, last, (d + 1) % N_);
  } else if (tries + 1 < N_) {
    // No point exceeds the median, so the whole range goes left to be tried on the next
    // coordinate.
    node->split = median;
    node->left = build(first, last, (d + 1) % N_ + N_ * (tries + 1));
  } else {
    // Every coordinate failed, as with many identical points: the leaf may exceed leaf_size.
    node->n = n;
    node->first = first;
  }
  return node;
}

void kdtree::points_in_box(kdtree_tab_type &ipts, const base_node &bmin, const base_node &bmax) {
  ipts.clear();
  if (!root_) root_ = build(0, size_type(pts_.size()), 0);
  if (!root_) return;
  if (bmin.size() < N_ || bmax.size() < N_) LAVO_THROW_ERROR("out of range");
  for (size_type i = 0; i < bmin.size(); ++i)
    if (bmin[i] > bmax.at(i)) return;
  search(root_.get(), 0, N_, pts_, bmin, bmax, ipts);
}

} // namespace bgeot
