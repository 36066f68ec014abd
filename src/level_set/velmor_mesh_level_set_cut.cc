// The cut of one convex: sample its reference convex, project samples onto the level
// sets, the faces and their intersections, thin them, triangulate, add edge crossings
// until no sub-simplex crosses a level set, raise the degree with face nodes on the
// level sets, and check the result by integrating monomials (refining on failure).
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/lavo_error.h"
#include "lavo/lavo_lu.h"
#include "geometry/bgeot_kdtree.h"
#include "geometry/bgeot_node_tab.h"
#include "core/bgeot_vector_ops.h"
#include "mesher/velmor_delaunay.h"
#include "integration/velmor_integration.h"
#include "level_set/velmor_level_set.h"
#include "mesh/velmor_mesh.h"
#include "level_set/velmor_mesh_level_set.h"
#include "level_set/velmor_mesh_level_set_detail.h"
#include "mesher/velmor_mesher_record.h"
#include "mesh/velmor_random.h"

namespace velmor {

namespace mesh_level_set_detail {

mesher_signed_distance *reference_shape(const bgeot::pgeometric_trans &pgt) {
  const dim_type n = pgt->dim();
  const bgeot::pconvex_structure b = pgt->basic_structure();
  const size_type m = b->nb_points();
  if (m == size_type(n) + 1 && b == bgeot::simplex_structure(n)) return new mesher_simplex_ref(n);
  if (m == (size_type(1) << n) && b == bgeot::parallelepiped_structure(n))
  {
    base_node upper(n);
    for (size_type k = 0; k < n; ++k) upper[k] = 1.0;
    return new mesher_rectangle(base_node(n), upper);
  }
  if (n >= 2 && m == 2 * size_type(n) && b == bgeot::prism_structure(n)) return new mesher_prism_ref(n);
  LAVO_THROW_ERROR("This element is not taken into account. Contact us");
}

void random_point(base_node &X) {
  for (size_type k = 0; k < X.size(); ++k) X[k] = 2.0 * random_15bit() / 32767.5 - 1.0;
}

} // namespace mesh_level_set_detail

namespace {

using mesh_level_set_detail::random_point;

// The candidate points of one cut, with the constraints each lies on and a curvature
// radius used by the thinning.
class cut_point_table {
public:
  cut_point_table(const constraint_list &list, double r_cv) : pts_(1e7), list_(list), r_cv_(r_cv) {}

  size_type add_with_radius(const base_node &X, double r) {
    const size_type found = pts_.search_node(X);
    if (found != bgeot::node_tab::none) return found;
    dal::bit_vector bv;
    for (size_type q = 0; q < list_.size(); ++q)
      if (std::abs((*list_[q])(X)) < 1e-8 * r_cv_) bv.add(q);
    const size_type i = pts_.add_node(X);
    if (sets_.size() <= i) {
      sets_.resize(i + 1);
      radii_.resize(i + 1);
    }
    sets_[i] = bv;
    radii_[i] = r;
    return i;
  }

  size_type add(const base_node &X) {
    const size_type found = pts_.search_node(X);
    if (found != bgeot::node_tab::none) return found;
    double r = 1e10;
    for (size_type q = 0; q < list_.size(); ++q)
      if (std::abs((*list_[q])(X)) < 1e-8 * r_cv_) r = std::min(r, estimate_curvature_radius(*list_[q], X, false));
    return add_with_radius(X, r);
  }

  void clear() {
    pts_.clear();
    sets_.clear();
    radii_.clear();
  }

  size_type size() const { return pts_.size(); }
  const base_node &point(size_type i) const { return pts_[i]; }
  const dal::bit_vector &constraints(size_type i) const { return sets_[i]; }
  double radius(size_type i) const { return radii_[i]; }

private:
  bgeot::node_tab pts_;
  std::vector<dal::bit_vector> sets_;
  std::vector<double> radii_;
  const constraint_list &list_;
  double r_cv_;
};

void select_cut_points(const cut_point_table &tab, dal::bit_vector &seeds, const mesher_signed_distance &ref, double d,
                       size_type n) {
  seeds.clear();
  if (tab.size() == 0) return;
  bgeot::kdtree tree;
  for (size_type i = 0; i < tab.size(); ++i) tree.add_point_with_id(tab.point(i), i);
  bgeot::kdtree_tab_type near;
  for (size_type m = n + 1; m-- > 0;) {
    for (size_type t = 0; t < tab.size(); ++t) {
      if (seeds.is_in(t)) continue;
      const size_type c = tab.constraints(t).card();
      if (!(c == m || (m == n && c > n))) continue;
      const base_node &P = tab.point(t);
      if (ref(P) >= 1e-8) continue;
      const double e = m > 0 ? std::min(d, 0.25 * tab.radius(t)) : 1.5 * d;
      base_node lo = P, hi = P;
      for (size_type k = 0; k < P.size(); ++k) {
        lo[k] -= e;
        hi[k] += e;
      }
      tree.points_in_box(near, lo, hi);
      bool dropped = false;
      for (const auto &b : near)
        if (seeds.is_in(b.i) && tab.constraints(b.i).contains(tab.constraints(t)) &&
            bgeot::vect_dist2(b.n, P) < e) {
          dropped = true;
          break;
        }
      if (!dropped) seeds.add(t);
    }
  }
}

// The point where constraint phi vanishes on the segment [A, B] (opposite signs).
base_node edge_crossing(const mesher_signed_distance &phi, const base_node &A, const base_node &B, double r_cv) {
  base_node X = B;
  base_small_vector D = A - B, G;
  if (phi(B) > 0) D *= -1.0;
  for (int it = 0; it < 19 && std::abs(phi(X)) > 1e-16 * r_cv; ++it) {
    const double v = phi.grad(X, G);
    double s = bgeot::dot_product(G, D);
    if (std::abs(s) < 1e-8)
      s = 1e-8;
    else if (s < 0)
      s = 1;
    X -= (v / s) * D;
  }
  if (std::abs(phi(X)) > 1e-16 * r_cv) {
    base_node L = A, U = B;
    double fL = phi(L), fU = phi(U);
    if (fL > fU) {
      std::swap(L, U);
      std::swap(fL, fU);
    }
    while (std::abs(fL) > 1e-15 * r_cv) {
      base_node M = 0.5 * (L + U);
      const double fM = phi(M);
      if (fM == fL || fM == fU) break;
      if (fM > 0) {
        U = M;
        fU = fM;
      } else {
        L = M;
        fL = fM;
      }
    }
    X = L;
  }
  return X;
}

// The seeds whose constraint sets all hold q, for the vertices listed.
dal::bit_vector common_constraints(const std::vector<size_type> &vertices, const std::vector<dal::bit_vector> &sets) {
  dal::bit_vector w;
  bool first = true;
  for (size_type p : vertices) {
    if (first) {
      w = sets[p];
      first = false;
    } else {
      w &= sets[p];
    }
  }
  return w;
}

// Passes beyond this bound mean the level set cannot be resolved at any spacing.
constexpr int max_passes = 10;

} // namespace

void mesh_level_set::cut_element(const dal::bit_vector &P, const dal::bit_vector &S, size_type cv, double r_cv) {
  cut_convex_info &info = cut_cv_[cv];
  info = cut_convex_info();
  info.sub_mesh = std::make_shared<mesh>();
  info.version = mesh_->version_of_convex(cv);
  mesh &sub = *info.sub_mesh;

  const bgeot::pgeometric_trans pgt = mesh_->trans_of_convex(cv);
  std::unique_ptr<mesher_signed_distance> ref(mesh_level_set_detail::reference_shape(pgt));
  const size_type n = pgt->dim();
  if (P.card() + S.card() > 16) LAVO_THROW_ERROR("An element is cut by more than 16 level_set, aborting");

  double r0 = 1e10;
  short_type K = 0;
  constraint_list list;
  ref->register_constraints(list);
  const size_type nref = list.size();
  std::vector<mesher_level_set> mls;
  mls.reserve(P.card() + S.card());
  for (size_type i : P) {
    base_node X(n);
    random_point(X);
    const level_set &ls = *level_sets_[i];
    K = std::max<short_type>(K, ls.degree());
    mls.push_back(ls.mls_of_convex(cv, 0, false));
    mls.back().register_constraints(list);
    r0 = std::min(r0, estimate_curvature_radius(mls.back(), X, true));
    if (std::abs(r0) < 1e-13) LAVO_THROW_ERROR("Something wrong in your level set ... curvature radius = " << r0);
    if (S.is_in(i)) {
      mls.push_back(ls.mls_of_convex(cv, 1, false));
      mls.back().register_constraints(list);
      r0 = std::min(r0, estimate_curvature_radius(mls.back(), X, true));
      // A flat secondary function would make h0 vanish and the grid infinite.
      if (std::abs(r0) < 1e-13) LAVO_THROW_ERROR("Something wrong in your level set ... curvature radius = " << r0);
    }
  }
  double h0 = std::min(0.2 * r0, 1.0 / (K + 1));

  cut_point_table tab(list, r_cv);
  dal::bit_vector seeds;
  for (int pass = 0;; ++pass) {
    if (pass >= max_passes)
      LAVO_THROW_ERROR("the cut of convex " << cv << " does not converge after " << max_passes
                                            << " refinements: check the level sets on it");
    bool ok = true;
    tab.clear();
    info.ls_faces.clear();
    const double dmin = 0.001 * h0;

    // Grid sampling.
    std::vector<size_type> nb(n);
    size_type total = 1;
    for (size_type k = 0; k < n; ++k) {
      nb[k] = size_type(1.0 / h0) + 1;
      total *= nb[k];
    }
    base_node Y(n), Q(n);
    base_small_vector G;
    for (size_type g = 0; g < total; ++g) {
      size_type r = g;
      for (size_type k = 0; k < n; ++k) {
        Y[k] = double(r % nb[k]) / double(nb[k] - 1);
        r /= nb[k];
      }
      if ((*ref)(Y) >= dmin) continue;
      bool near = false;
      dal::bit_vector W;
      std::vector<size_type> wl;
      for (size_type j = list.size(); j-- > 0;) {
        Q = Y;
        const double d = list[j]->grad(Y, G);
        if (!(7 * h0 * bgeot::vect_norm2(G) > std::abs(d) && try_projection(*list[j], Q, true))) continue;
        const double dist = bgeot::vect_dist2(Y, Q);
        if (j >= nref && dist < 3.5 * h0) near = true;
        if (dist < (2.0 / 3.0) * h0) {
          W.add(j);
          wl.push_back(j);
          if ((*ref)(Q) < 1e-8) {
            const double rc = estimate_curvature_radius(*list[j], Q, false);
            r0 = std::min(r0, rc);
            if (4 * h0 > r0) {
              h0 = 0.2 * r0;
              ok = false;
              break;
            }
            if (j >= nref || near) tab.add_with_radius(Q, rc);
          }
        }
      }
      if (near) tab.add_with_radius(Y, 1e10);
      if (ok) {
        for (size_type mask = 0; mask < (size_type(1) << wl.size()); ++mask) {
          dal::bit_vector sub_set;
          for (size_type b = 0; b < wl.size(); ++b)
            if (mask & (size_type(1) << b)) sub_set.add(wl[b]);
          const size_type c = sub_set.card();
          if (c < 2 || c > n) continue;
          Q = Y;
          if (constrained_projection(Q, list, sub_set) && (*ref)(Q) < 1e-9) tab.add(Q);
        }
      }
    }
    if (!ok) continue;

    select_cut_points(tab, seeds, *ref, 2 * h0, n);

    // Delaunay iterations.
    std::vector<base_node> spts;
    std::vector<dal::bit_vector> ssets;
    bool converged = false;
    for (int iter = 1; iter < 16; ++iter) {
      spts.clear();
      ssets.clear();
      for (size_type i : seeds) {
        spts.push_back(tab.point(i));
        ssets.push_back(tab.constraints(i));
      }
      simplex_table_type simplexes;
      delaunay(spts, simplexes);
      sub.clear();
      for (const base_node &p : spts) sub.add_point(p);
      bool added = false;
      std::vector<size_type> ipts(n + 1);
      std::vector<double> vq(list.size());
      std::vector<size_type> aq(list.size());
      for (size_type s = 0; s < simplexes.ncols(); ++s) {
        for (size_type k = 0; k <= n; ++k) ipts[k] = simplexes(k, s);
        const size_type ic = sub.add_convex(bgeot::simplex_geotrans(n, 1), ipts.begin());
        if (sub.convex_quality_estimate(ic) < 1e-12) {
          sub.sup_convex(ic);
          continue;
        }
        std::fill(vq.begin(), vq.end(), 0.0);
        for (size_type k = 0; k <= n; ++k) {
          const base_node &X = spts[ipts[k]];
          for (size_type q = 0; q < list.size(); ++q) {
            const double v = (*list[q])(X);
            if (std::abs(v) <= 1e-7 * r_cv) continue;
            if (vq[q] * v < 0) {
              const size_type idx = tab.add(edge_crossing(*list[q], spts[ipts[aq[q]]], X, r_cv));
              if (!seeds.is_in(idx)) {
                seeds.add(idx);
                added = true;
                break;
              }
            }
            if (vq[q] == 0) {
              vq[q] = v;
              aq[q] = k;
            }
          }
        }
      }
      if (!added) {
        converged = true;
        break;
      }
    }
    if (!converged) {
      h0 /= 2;
      continue;
    }
    const size_type nfix = spts.size();

    // Degree raising, face nodes projected onto the level sets their face lies on.
    if (K >= 2) {
      const bgeot::pgeometric_trans pgtK = bgeot::simplex_geotrans(n, K);
      const std::vector<base_node> &refnodes = pgtK->geometric_nodes();
      const dal::bit_vector cvs = sub.convex_index();
      std::vector<base_node> nodes(refnodes.size());
      std::vector<size_type> support;
      for (size_type j : cvs) {
        const std::vector<size_type> v(sub.ind_points_of_convex(j).begin(), sub.ind_points_of_convex(j).end());
        for (size_type m = 0; m < refnodes.size(); ++m) {
          const base_node &x = refnodes[m];
          base_node X = sub.points()[v[0]];
          double l0 = 1;
          support.clear();
          for (size_type k = 0; k < n; ++k) {
            X += x[k] * (sub.points()[v[k + 1]] - sub.points()[v[0]]);
            l0 -= x[k];
            if (x[k] > 1e-12) support.push_back(v[k + 1]);
          }
          if (l0 > 1e-12) support.push_back(v[0]);
          // A node strictly inside a face of dimension below n follows the constraints
          // common to that face's vertices.
          if (support.size() > 1 && support.size() <= n) {
            const dal::bit_vector w = common_constraints(support, ssets);
            if (w.card() != 0 && !constrained_projection(X, list, w))
              LAVO_WARNING(1, "Pure multi has failed in interpolate_face !!");
          }
          nodes[m] = X;
        }
        sub.sup_convex(j);
        sub.add_convex_by_points(pgtK, nodes);
      }
    }

    // Faces lying on a level set.
    for (size_type j : sub.convex_index()) {
      const bgeot::pconvex_structure cs = sub.structure_of_convex(j);
      for (short_type f = 0; f < cs->nb_faces(); ++f) {
        std::vector<size_type> fv;
        for (auto lp : cs->ind_points_of_face(f)) {
          const size_type p = sub.ind_points_of_convex(j)[lp];
          if (p < nfix) fv.push_back(p);
        }
        const dal::bit_vector w = common_constraints(fv, ssets);
        for (size_type q : w)
          if (q >= nref) {
            info.ls_faces.add(j, f);
            break;
          }
      }
    }

    // Integration check: the sub-convexes must tile the reference convex.
    const pintegration_method pai = classical_approx_integration(bgeot::simplex_geotrans(n, K), dim_type(2 * K));
    const approx_integration &sai = approx_integration_of(pai);
    approx_integration ai(pgt->convex_ref());
    base_matrix Gj, grad, J(n, n);
    for (size_type j : sub.convex_index()) {
      const bgeot::pgeometric_trans tj = sub.trans_of_convex(j);
      sub.points_of_convex_matrix(j, Gj);
      for (size_type k = 0; k < sai.point_count(); ++k) {
        const base_node &p = sai.point(k);
        tj->shape_gradients(p, grad);
        bgeot::small_mult(Gj, grad, J);
        ai.add_point(tj->transform(p, Gj), sai.weight(k) * std::abs(lavo::dense_determinant(J)));
      }
    }
    ai.freeze();
    if (max_monomial_error(ai) > 1e-5) {
      h0 /= 2;
      continue;
    }
    return;
  }
}

} // namespace velmor
