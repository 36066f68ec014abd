/*
 * Finds the convex of each point held in the kd-tree. For one convex at a time, the tree yields
 * the points in its bounding box, the inverse transformation maps each to reference coordinates,
 * and the reference element's distance decides which convex keeps it. The per-point arrays and the
 * per-convex sets are filled together and must stay in step.
 */
#include "interpolation/velmor_point_locator.h"

#include <algorithm>

#include "geometry/bgeot_convex_ref.h"

namespace velmor {

void mesh_point_locator::locate_points(int extrapolation) {
  const size_type N = tree_.nb_points();
  const dal::bit_vector &cvs = mesh_->convex_index();
  // Convex numbers may have gaps, so the sets are sized by the highest number, not the count:
  // convexes 0 and 5 give M = 6.
  const size_type M = cvs.card() ? cvs.last_true() + 1 : 0;
  reference_points_.assign(N, base_node());
  distances_.assign(N, 0.0);
  convex_of_point_.assign(N, size_type(-1));
  points_of_convex_.assign(M, std::set<size_type>());
  dal::bit_vector unplaced, boundary;
  if (N) unplaced.add_range(0, N);
  bgeot::kdtree_tab_type found;
  std::vector<base_node> pts;  // the points of the convex at hand, reused
  base_node ref;
  double mult = 1.0;
  // The passes after the first only grow boxes; beyond 64 doublings no finite point can
  // still be reached, so the loop ends whatever is left.
  for (int pass = 0; pass <= 64; ++pass, mult *= 2.0) {
    for (size_type j : cvs) {
      if (mult > 1.0 && !boundary.is_in(j)) continue;
      const pgeometric_trans pgt = mesh_->trans_of_convex(j);
      const bgeot::index_view ip = mesh_->ind_points_of_convex(j);
      pts.resize(ip.size());
      for (size_type k = 0; k < ip.size(); ++k) pts[k] = mesh_->points()[ip[k]];
      const size_type dim = pts[0].size();
      base_node bmin(pts[0]), bmax(pts[0]);
      for (const base_node &p : pts)
        for (size_type k = 0; k < dim; ++k) {
          bmin[k] = std::min(bmin[k], p[k]);
          bmax[k] = std::max(bmax[k], p[k]);
        }
      // A curved convex can bulge past the box of its points, so each side moves out by a fifth: a
      // width of 1 becomes 1.4.
      if (!pgt->is_linear())
        for (size_type k = 0; k < dim; ++k) {
          const double e = (bmax[k] - bmin[k]) / 5.0;
          bmin[k] -= e;
          bmax[k] += e;
        }
      for (size_type k = 0; k < dim; ++k) {
        bmin[k] -= tol_;
        bmax[k] += tol_;
      }
      if (extrapolation == 2) {
        if (mult == 1.0) {
          const short_type nf = mesh_->structure_of_convex(j)->nb_faces();
          for (short_type f = 0; f < nf; ++f)
            if (mesh_->neighbour_of_convex(j, f) == size_type(-1)) {
              boundary.add(j);
              break;
            }
        }
        if (boundary.is_in(j)) {
          double h = 0;
          for (size_type k = 0; k < dim; ++k) h = std::max(h, bmax[k] - bmin[k]);
          for (size_type k = 0; k < dim; ++k) {
            // Growing by the largest extent also thickens flat boxes: 1 by 0.2 becomes 3 by 2.2
            // when mult is 1.
            bmin[k] -= mult * h;
            bmax[k] += mult * h;
          }
        }
      }
      tree_.points_in_box(found, bmin, bmax);
      if (found.empty()) continue;
      gic_.init(pts, pgt);
      const bgeot::pconvex_ref cvr = pgt->convex_ref();
      for (const bgeot::index_node_pair &ip : found) {
        const size_type i = ip.i;
        // A point placed at distance zero or less is settled; one at a positive distance may still
        // move to a closer convex.
        if (!unplaced.is_in(i) && !(distances_[i] > 0.0)) continue;
        bool converged = true;
        const bool in = gic_.invert(ip.n, ref, converged, tol_);
        if (!in && extrapolation == 0) continue;
        const double d = cvr->is_in(ref);
        if (!unplaced.is_in(i)) {
          if (!(d < distances_[i])) continue;
          // The old set is found through convex_of_point_, so this must come before that entry is
          // overwritten.
          points_of_convex_[convex_of_point_[i]].erase(i);
        }
        reference_points_[i] = ref;
        distances_[i] = d;
        convex_of_point_[i] = j;
        points_of_convex_[j].insert(i);
        unplaced.sup(i);
      }
    }
    if (unplaced.card() == 0 || extrapolation != 2 || boundary.card() == 0) break;
  }
  missed_ = unplaced.card();
}

void mesh_point_locator::points_on_convex(size_type cv, std::vector<size_type> &out) const {
  out.clear();
  // Before any location the array is empty, so every cv gives an empty list.
  if (cv >= points_of_convex_.size()) return;
  out.assign(points_of_convex_[cv].begin(), points_of_convex_[cv].end());
}

} // namespace velmor
