/*
 * Answers point and box queries over axis-aligned boxes with a binary tree of bounding boxes.
 * Adding a box drops the tree; the next query rebuilds it, splitting the boxes along one axis
 * after another, then descends only into nodes whose bounds pass its test. Nodes point into the
 * stored boxes, so the tree must go whenever these do. A box that straddles a split is listed on
 * both sides, and the result set merges the repeats.
 */
#include "geometry/bgeot_rtree.h"

#include "core/core_error.h"

#include <algorithm>
#include <cassert>
#include <functional>

namespace bgeot {

// A node has either a list or both children. Its bounds can be smaller than the boxes it lists,
// because build_node cuts them at each split.
struct rtree_node {
  base_node bmin, bmax;
  std::vector<const box_index *> list; // leaves
  std::unique_ptr<rtree_node> first, second;
  bool leaf() const { return !first; }
};

namespace {

typedef std::vector<const box_index *> box_list;

// The smallest box holding the listed boxes, starting from [lo, hi].
void enclosing(const box_list &l, base_node &lo, base_node &hi) {
  double *a = lo.write_access(), *b = hi.write_access();
  for (const box_index *bx : l)
    for (size_type k = 0; k < lo.size(); ++k) {
      a[k] = std::min(a[k], bx->min.at(k));
      b[k] = std::max(b[k], bx->max.at(k));
    }
}

std::unique_ptr<rtree_node> leaf_node(box_list l, const base_node &bmin, const base_node &bmax) {
  std::unique_ptr<rtree_node> n(new rtree_node);
  n->bmin = bmin;
  n->bmax = bmax;
  n->list = std::move(l);
  return n;
}

// Tries each axis in turn, beginning after the parent's, until some but not all boxes end below
// the middle; if no axis does, the list stays one leaf whatever its length.
std::unique_ptr<rtree_node> build_node(box_list l, const base_node &bmin, const base_node &bmax, size_type prev) {
  const size_type N = bmin.size();
  if (l.size() < 9 || N == 0) return leaf_node(std::move(l), bmin, bmax);
  size_type d = (prev + 1) % N;
  double v = 0;
  bool ok = false;
  for (size_type attempt = 0; attempt < N && !ok; ++attempt, d = (d + 1) % N) {
    const double mid = bmax[d] + (bmin[d] - bmax[d]) * 0.5;
    size_type below = 0;
    for (const box_index *b : l)
      if (b->max[d] < mid) {
        // v ends as the largest upper bound below the middle: over an extent of 0 to 10 the middle
        // is 5, and with upper bounds 2, 4, 7 and 9 v is 4.
        v = below ? std::max(v, b->max[d]) : b->max[d];
        ++below;
      }
    ok = below > 0 && below < l.size();
    // Leaving here skips the loop's increment, so d is still the axis that v belongs to.
    if (ok) break;
  }
  if (!ok) return leaf_node(std::move(l), bmin, bmax);
  // A box flat at v (min = max = v) goes to the first list, which thus never empties.
  box_list l1, l2;
  for (const box_index *b : l) {
    // With v = 4, a box from 3 to 7 goes to both lists and one from 4 to 9 only to the second.
    if (b->min[d] < v || b->max[d] <= v) l1.push_back(b);
    if (b->max[d] > v) l2.push_back(b);
  }
  assert(!l1.empty() && !l2.empty() && l1.size() + l2.size() >= l.size());
  base_node lo1 = bmax, hi1 = bmin, lo2 = bmax, hi2 = bmin;
  enclosing(l1, lo1, hi1);
  enclosing(l2, lo2, hi2);
  double *a1 = lo1.write_access(), *b1 = hi1.write_access(), *a2 = lo2.write_access(), *b2 = hi2.write_access();
  // Boxes cut by an earlier split stick out of this node, so the bounds are clamped back to it.
  for (size_type k = 0; k < N; ++k) {
    a1[k] = std::max(a1[k], bmin[k]);
    b1[k] = std::min(b1[k], bmax[k]);
    a2[k] = std::max(a2[k], bmin[k]);
    b2[k] = std::min(b2[k], bmax[k]);
  }
  // Cutting at v loses no hit: the part of a straddling box beyond v is reached through the other
  // child.
  if (b1[d] > v) b1[d] = v;
  if (a2[d] < v) a2[d] = v;
  std::unique_ptr<rtree_node> n(new rtree_node);
  n->bmin = bmin;
  n->bmax = bmax;
  n->first = build_node(std::move(l1), lo1, hi1, d);
  n->second = build_node(std::move(l2), lo2, hi2, d);
  return n;
}

bool contains(const base_node &lo, const base_node &hi, const base_node &p) {
  for (size_type i = 0; i < p.size(); ++i)
    if (lo.at(i) > p[i] || p[i] > hi.at(i)) return false;
  return true;
}

bool intersects(const base_node &lo, const base_node &hi, const base_node &qmin, const base_node &qmax) {
  for (size_type i = 0; i < qmin.size(); ++i)
    if (lo.at(i) > qmax.at(i) || qmin[i] > hi.at(i)) return false;
  return true;
}

template <class TEST> void visit(const rtree_node *n, const TEST &test, rtree::pbox_set &out) {
  if (n->leaf()) {
    for (const box_index *b : n->list)
      if (test(b->min, b->max)) out.insert(b);
    return;
  }
  if (test(n->first->bmin, n->first->bmax)) visit(n->first.get(), test, out);
  if (test(n->second->bmin, n->second->bmax)) visit(n->second.get(), test, out);
}

} // namespace

// Two entries are equal only at the same address, so distinct boxes with equal id and corners both
// stay in a result set, while one box met in two leaves is kept once.
bool box_index_order::operator()(const box_index *a, const box_index *b) const {
  if (a->id != b->id) return a->id < b->id;
  if (a->min != b->min) return std::lexicographical_compare(a->min.begin(), a->min.end(), b->min.begin(), b->min.end());
  if (a->max != b->max) return std::lexicographical_compare(a->max.begin(), a->max.end(), b->max.begin(), b->max.end());
  return std::less<const box_index *>()(a, b); // the same box twice: either order
}

rtree::rtree() = default;
rtree::~rtree() = default;

void rtree::add_box(const base_node &min, const base_node &max, size_type id) {
  if (id == size_type(-1)) id = size_type(boxes_.size());
  boxes_.push_back(box_index{id, min, max});
  destroy_tree();
}

void rtree::clear() {
  destroy_tree();
  boxes_.clear();
}

void rtree::destroy_tree() { root_.reset(); }

// The tree must be absent on entry. Without boxes root_ stays null, which the queries take as no
// result.
void rtree::build_tree() {
  assert(root_ == nullptr);
  if (boxes_.empty()) return;
  base_node lo = boxes_.front().min, hi = boxes_.front().max;
  box_list l;
  for (const box_index &b : boxes_) l.push_back(&b);
  enclosing(l, lo, hi);
  root_ = build_node(std::move(l), lo, hi, 0);
}

void rtree::find_boxes_at_point(const base_node &p, pbox_set &boxes) {
  boxes.clear();
  if (!root_) build_tree();
  if (!root_) return;
  auto test = [&p](const base_node &lo, const base_node &hi) { return contains(lo, hi, p); };
  if (test(root_->bmin, root_->bmax)) visit(root_.get(), test, boxes);
}

void rtree::find_intersecting_boxes(const base_node &qmin, const base_node &qmax, pbox_set &boxes) {
  boxes.clear();
  if (!root_) build_tree();
  if (!root_) return;
  auto test = [&](const base_node &lo, const base_node &hi) { return intersects(lo, hi, qmin, qmax); };
  if (test(root_->bmin, root_->bmax)) visit(root_.get(), test, boxes);
}

void rtree::find_intersecting_boxes(const base_node &qmin, const base_node &qmax, std::vector<size_type> &ids) {
  pbox_set s;
  find_intersecting_boxes(qmin, qmax, s);
  ids.clear();
  // Boxes that share an id each add an entry, so ids can repeat.
  for (const box_index *b : s) ids.push_back(b->id);
  std::sort(ids.begin(), ids.end());
}

} // namespace bgeot
