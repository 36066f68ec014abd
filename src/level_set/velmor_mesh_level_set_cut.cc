// The cut of one convex: sample its reference convex, project samples onto the level
// sets, the faces and their intersections, thin them, triangulate, add edge crossings
// until no sub-simplex crosses a level set, raise the degree with face nodes on the
// level sets, and check the result by integrating monomials (refining on failure).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "core/core_error.h"
#include "lavo/lavo_lu.h"
#include "geometry/bgeot_kdtree.h"
#include "core/bgeot_vector_ops.h"
#include "mesher/velmor_delaunay.h"
#include "integration/velmor_integration.h"
#include "level_set/velmor_level_set.h"
#include "mesh/velmor_mesh.h"
#include "level_set/velmor_mesh_level_set.h"
#include "level_set/velmor_cut_closure.h"
#include "level_set/velmor_cut_point_table.h"
#include "level_set/velmor_cut_sample_projection.h"
#include "level_set/velmor_cut_sampling_grid.h"
#include "level_set/velmor_cut_vertex_frame.h"
#include "level_set/velmor_mesh_level_set_detail.h"
#include "space/velmor_mesh_fem.h"
#include "mesher/velmor_mesher_record.h"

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

std::mt19937 convex_generator(const mesh &m, size_type cv) {
  // splitmix64 over the bits of the coordinates, the points in the order of their
  // coordinates: the same draws whatever the order of the convex's points.
  std::vector<const base_node *> pts;
  for (size_type ip : m.ind_points_of_convex(cv)) pts.push_back(&m.points()[ip]);
  std::sort(pts.begin(), pts.end(), [](const base_node *a, const base_node *b) {
    return std::lexicographical_compare(a->begin(), a->end(), b->begin(), b->end());
  });
  std::uint64_t h = 0x9e3779b97f4a7c15ull;
  for (const base_node *pp : pts) {
    const base_node &P = *pp;
    for (size_type k = 0; k < P.size(); ++k) {
      const double x = P[k] == 0 ? 0.0 : P[k]; // -0 as 0
      std::uint64_t b;
      std::memcpy(&b, &x, sizeof b);
      h ^= b;
      h += 0x9e3779b97f4a7c15ull;
      h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
      h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
      h ^= h >> 31;
    }
  }
  return std::mt19937(std::uint32_t(h ^ (h >> 32)));
}

void random_point(base_node &X, std::mt19937 &g) {
  std::uniform_int_distribution<int> draw(0, 32767);
  for (size_type k = 0; k < X.size(); ++k) X[k] = 2.0 * draw(g) / 32767.5 - 1.0;
}

double straight_orientation(const base_matrix &G, const bgeot::pgeometric_trans &pgt) {
  const std::vector<size_type> &vx = pgt->vertices();
  const size_type n = G.nrows();
  base_matrix E(n, n);
  for (size_type k = 0; k < n; ++k)
    for (size_type i = 0; i < n; ++i) E(i, k) = G(i, vx[k + 1]) - G(i, vx[0]);
  return lavo::dense_determinant(E) < 0 ? -1.0 : 1.0;
}

} // namespace mesh_level_set_detail

namespace {

using mesh_level_set_detail::cut_point_table;
using mesh_level_set_detail::on_level_set_tolerance;
using mesh_level_set_detail::random_point;
using mesh_level_set_detail::vertex_frame;

// The seeds of the sub-mesh among the points of the table: a point is dropped when a seed
// on all of its constraints lies within min(d, share times its curvature radius) of it
// (1.5 d for a point on none); points on more constraints are taken first. d is twice the
// spacing of the first grid: where a finer one sampled a curved part, the radius spaces
// the seeds.
void select_cut_points(const cut_point_table &tab, dal::bit_vector &seeds, const mesher_signed_distance &ref, double d,
                       const std::vector<double> &share) {
  seeds.clear();
  if (tab.size() == 0) return;
  bgeot::kdtree tree;
  for (size_type i = 0; i < tab.size(); ++i) tree.add_point_with_id(tab.point(i), i);
  bgeot::kdtree_tab_type near;
  // Points on more constraints first, those on more than n too: a point where a level set
  // meets the faces of the reference convex only within the tolerance (tangent to an edge
  // at a vertex on it, a double root found about 1e-8 away) is then suppressed by the
  // vertex, which carries all of its constraints, instead of making a needle with it.
  size_type most = 0;
  for (size_type t = 0; t < tab.size(); ++t) most = std::max(most, tab.constraints(t).card());
  for (size_type m = most + 1; m-- > 0;) {
    for (size_type t = 0; t < tab.size(); ++t) {
      if (seeds.is_in(t)) continue;
      const size_type c = tab.constraints(t).card();
      if (c != m) continue;
      const base_node &P = tab.point(t);
      if (ref(P) >= 1e-8) continue;
      const double e = m > 0 ? std::min(d, share[t] * tab.radius(t)) : 1.5 * d;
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

// Sub-simplices of a lower quality are flat: they are not kept.
constexpr double min_quality = 1e-12;

using mesh_level_set_detail::min_measure;

// Rounds of seeds added beside edges a level set leaves between two crossings, in one pass.
constexpr int max_edge_rounds = 4;

// Rounds of seeds added on the faces of a curved level set too long or too far from it, in
// one pass: each round halves the longest, from a fifth of the convex's size at most.
constexpr int max_curved_rounds = 8;

// The faces of a curved level set span at most this fraction of its curvature radius, in
// real units, and their curves stay within curve_tolerance times that radius of it: a
// circle's arc of 0.2 radians interpolated at degree 2 leaves it by 3.1e-6 of its radius.
constexpr double max_curved_span = 0.2;
constexpr double curve_tolerance = 5e-6;

// The integration check's bound on the error of a monomial over the reference convex:
// the sub-simplices may leave out or overlap that much of it.
constexpr double integration_tolerance = 1e-5;

// How far a node of a cut's sub-mesh may lie outside the reference convex (its rounding).
constexpr double outside_tolerance = 1e-8;
// The order of the lattice of points read on each curved face by the check that the
// sub-mesh stays inside its convex.
constexpr int face_lattice = 6;

// Passes beyond this bound mean the level set cannot be resolved at any spacing.
constexpr int max_passes = 10;

// Cuts of one convex started from as many drawn points before its error is given.
constexpr int max_starts = 3;

// The cut of one convex, phase by phase. The constraints are the faces of the reference
// convex and the level-set functions on the convex; each pass, at a spacing h0 that only
// shrinks, samples a grid, thins the samples, triangulates, raises the degree, records the
// faces on the level sets and checks the result. The sub-mesh and those faces are written
// into the convex's record.
class convex_cutter : private mesh_level_set_detail::sampling_grid::sampler {
public:
  convex_cutter(size_type cv, const bgeot::pgeometric_trans &pgt, double r_cv, mesh &sub, mesh_region &ls_faces)
      : cv_(cv), pgt_(pgt), ref_(mesh_level_set_detail::reference_shape(pgt)), n_(pgt->dim()), r_cv_(r_cv),
        sub_(sub), ls_faces_(ls_faces), tab_(list_, r_cv), projection_(list_, *ref_, n_, tab_) {}

  // The faces of the reference convex, then for each level set of P its function on
  // convex cv and, for those of S, its secondary one; the highest degree K, and the first
  // curvature radius r0 and spacing h0 from the functions at a random point.
  // The functions are taken in the vertex frame, and in the order of their coefficients
  // there: the cut is the same whatever the order of the level sets and of the vertices.
  void prepare_constraints(const std::vector<const level_set *> &level_sets, const dal::bit_vector &P,
                           const dal::bit_vector &S, std::mt19937 &draws, vertex_frame &frame) {
    if (P.card() + S.card() > 16) LAVO_THROW_ERROR("An element is cut by more than 16 level_set, aborting");
    ref_->register_constraints(list_);
    nref_ = list_.size();
    tab_.set_faces(nref_);
    projection_.set_faces(nref_);
    std::vector<std::vector<size_type>> orders;
    for (size_type i : P) {
      if (frame.identity()) break;
      const pfem pf = level_sets[i]->get_mesh_fem().element_of_convex(cv_);
      orders.push_back(pf ? frame.dof_order(*pf, cv_) : std::vector<size_type>());
      if (orders.back().empty()) frame.drop();
    }
    frame_ = &frame;
    set_table_metric();
    struct function {
      size_type ls;
      mesher_level_set primary, secondary;
      std::vector<double> key;
    };
    std::vector<function> functions;
    size_type o = 0;
    for (size_type i : P) {
      const level_set &ls = *level_sets[i];
      const std::vector<size_type> &order = frame.identity() ? std::vector<size_type>() : orders[o];
      ++o;
      function f{i, ls.mls_of_convex(cv_, 0, false, order), mesher_level_set(), {}};
      if (S.is_in(i)) f.secondary = ls.mls_of_convex(cv_, 1, false, order);
      const dof_span dofs = ls.get_mesh_fem().dofs_of_convex(cv_);
      f.key.push_back(double(ls.degree()));
      f.key.push_back(S.is_in(i) ? 1.0 : 0.0);
      for (unsigned which = 0; which < (S.is_in(i) ? 2u : 1u); ++which)
        for (size_type d = 0; d < dofs.size(); ++d) f.key.push_back(ls.values(which)[dofs[order.empty() ? d : order[d]]]);
      functions.push_back(std::move(f));
    }
    std::stable_sort(functions.begin(), functions.end(),
                     [](const function &a, const function &b) { return a.key < b.key; });
    // list_ points into mls_: no reallocation.
    mls_.reserve(P.card() + S.card());
    for (function &f : functions) {
      base_node X(n_);
      random_point(X, draws);
      K_ = std::max<short_type>(K_, level_sets[f.ls]->degree());
      mls_.push_back(std::move(f.primary));
      register_last_function(X);
      if (S.is_in(f.ls)) {
        mls_.push_back(std::move(f.secondary));
        register_last_function(X);
      }
    }
    h0_ = std::min({0.2 * spacing_r0_, 1.0 / (K_ + 1), real_spacing_cap_});
    // Beyond the largest uniform grid, the first one is refined where the level sets bend.
    if (n_ <= 3 && mesh_level_set_detail::uniform_grid_points(h0_, n_) == 0) {
      // Too curved for the finest grid already where it meets the convex: refused now.
      const double finest = mesh_level_set_detail::finest_uniform_spacing(n_);
      if (r0_q_ != size_type(-1) && mesh_level_set_detail::smallest_resolved_radius(n_) > r0_) too_curved();
      h0_ = finest;
    }
    if (pgt_->basic_structure() != bgeot::simplex_structure(dim_type(n_))) return;
    // A plane's side shows at the nodes: only curved level sets hide one between samples.
    for (size_type i = 0; i < mls_.size(); ++i)
      if (mls_[i].base_polynomial().degree() == 2) extrema_.emplace_back(i, nullptr);
  }

  // A level set of degree 2 pushing through a face of a simplex by less than the sampling
  // spacing (a sphere's cap) leaves no sample on its far side: the rim's points on the face
  // thin away those on the cap, and no sub-simplex crosses it. The point where it takes
  // that side's extreme value becomes a seed, whose edges to the others cross the level set.
  void add_extremum_seeds() {
    const double tol = on_level_set_tolerance * r_cv_;
    for (auto &e : extrema_) {
      const size_type q = nref_ + e.first;
      bool below = false, above = false, sampled = false;
      for (size_type i : seeds_) {
        const dal::bit_vector &w = tab_.constraints(i);
        if (w.is_in(q)) {
          // A seed on q off the faces: the level set is sampled inside the convex.
          if (w.first_true() >= nref_) sampled = true;
        } else {
          if (tab_.on_constraint(q, tab_.point(i))) continue;
          const double v = (*list_[q])(tab_.point(i));
          below = below || v < 0;
          above = above || v > 0;
        }
        if (sampled || (below && above)) break;
      }
      if (sampled || (below && above)) continue;
      const std::pair<double, double> bounds = mesh_level_set_detail::bernstein_bounds(mls_[e.first], n_);
      if ((below || bounds.first >= -tol) && (above || bounds.second <= tol)) continue;
      // Searched once, and only for a cut whose seeds miss a side.
      if (!e.second)
        e.second.reset(new mesh_level_set_detail::simplex_range(
            mesh_level_set_detail::range_on_reference_simplex(mls_[e.first], n_, true)));
      if (!below && e.second->lo < -tol) add_extremum_seed(e.second->at_lo, q);
      if (!above && e.second->hi > tol) add_extremum_seed(e.second->at_hi, q);
    }
  }

  // The extremum X of level set q and, when it lies on faces of the reference convex, its
  // projection onto q inside it (the top of the cap, which the edge crossings from X miss).
  void add_extremum_seed(const base_node &X, size_type q) {
    const size_type i = tab_.add(X);
    seeds_.add(i);
    if (tab_.constraints(i).card() == 0) return;
    dal::bit_vector u;
    u.add(q);
    base_node Q = X;
    if (constrained_projection(Q, list_, u) && (*ref_)(Q) < 1e-9) seeds_.add(tab_.add(Q));
  }

  /// The points of the convex in the mesh, for the real units of the errors.
  void set_points(const mesh &m) { m.points_of_convex_matrix(cv_, G_); }

  // The table reads distances to the level sets in real units, through the Jacobian at
  // the centre of the reference convex (exact on a simplex, the only convex with a frame).
  void set_table_metric() {
    const std::vector<size_type> &vx = pgt_->vertices();
    base_node c(n_);
    for (size_type k : vx) c += pgt_->convex_ref()->points()[k];
    c /= double(vx.size());
    base_matrix J, Jit;
    if (real_jacobian(c, J)) {
      lavo::dense_inverse(J);
      Jit.resize(n_, n_);
      for (size_type a = 0; a < n_; ++a)
        for (size_type b = 0; b < n_; ++b) Jit(a, b) = J(b, a);
    }
    tab_.set_metric(Jit);
  }

  // Passes until the sub-mesh passes the integration check: the sampling lowers h0 itself
  // when it meets a smaller curvature radius, the other phases halve it when they fail.
  void run() {
    for (int pass = 0;; ++pass) {
      if (pass >= max_passes) {
        if (miss_.missed) misses();
        LAVO_THROW_ERROR("the cut of convex " << cv_ << " does not converge after " << max_passes
                                              << " refinements: check the level sets on it");
      }
      tab_.clear();
      tab_.set_spacing(h0_);
      ls_faces_.clear();
      if (!sample_grid()) continue;
      thinning_shares();
      select_cut_points(tab_, seeds_, *ref_, 2 * h0_, share_);
      add_extremum_seeds();
      bool triangulated = true;
      for (int round = 0;; ++round) {
        if (!triangulate()) {
          triangulated = false;
          break;
        }
        find_level_set_faces();
        raise_degree();
        bool more = round < max_edge_rounds && add_unresolved_edge_points();
        if (round < max_curved_rounds && add_curved_face_points()) more = true;
        if (!more) break;
      }
      if (!triangulated) {
        // Kept for a refusal: a spacing run out on triangulations alone named a curvature
        // radius no point of the level set had, and no point.
        base_node c(n_);
        for (size_type k : pgt_->vertices()) c += pgt_->convex_ref()->points()[k];
        c /= double(pgt_->vertices().size());
        miss_ = {true, "inside", "the triangulation of its points, which crossings and merges did not settle,", -1,
                 -1, c};
        h0_ /= 2;
        continue;
      }
      record_level_set_faces();
      if (integration_check_fails()) {
        h0_ /= 2;
        continue;
      }
      if (sides_open() || sub_mesh_leaves_convex() || measures_miss()) {
        h0_ /= 2;
        continue;
      }
      return;
    }
  }

private:
  // The share of its curvature radius by which each point of the table is thinned: a
  // quarter, and in 3-D a fifth on a level set of degree 2 or more whose radius in real
  // units is at least half the convex's longest edge (about the spacing). The volume a
  // sphere's faces of degree 2 miss grows with their span over its radius: at a quarter,
  // balls of one to two spacings on unstructured tetrahedra came out up to 3.8e-5 short.
  // A sharper level set keeps a quarter, its measures held to 1e-3: a fifth there too took
  // 15 % more memory on an ellipsoid whose rim bends at a thirtieth of the spacing, and
  // folded sub-simplices of a sphere of 0.6 spacings by 5e-8 of the mesh's volume.
  void thinning_shares() {
    share_.assign(tab_.size(), 0.25);
    if (n_ != 3 || K_ < 2) return;
    const double least = 0.5 * longest_edge();
    for (size_type t = 0; t < tab_.size(); ++t) {
      const dal::bit_vector &w = tab_.constraints(t);
      if (w.card() == 0 || w.last_true() < nref_) continue;
      double R = 1e300;
      for (size_type q : w)
        if (q >= nref_) R = std::min(R, real_radius(q, tab_.point(t)));
      if (R > 0 && R >= least) share_[t] = 0.2;
    }
  }

  // The first radius of the function just added, at X projected onto its level set. The
  // first spacing takes it wherever the projection went; the radius a refusal names and
  // reads its point and its advice from (r0) only on the level set inside the convex: off
  // the level set the ratio of gradient to Hessian is no radius of it (it vanishes near an
  // ellipsoid's centre), nor beyond the convex (the extension of the convex's polynomial),
  // and the refusals named a radius the shape does not have, at no point.
  void register_last_function(const base_node &X) {
    mls_.back().register_constraints(list_);
    base_node Q = X;
    const bool projected = try_projection(mls_.back(), Q, true);
    const double r = estimate_curvature_radius(mls_.back(), Q, false);
    if (projected && (*ref_)(Q) < 1e-8 && r < r0_) {
      r0_ = r;
      r0_at_ = Q;
      r0_q_ = list_.size() - 1;
    }
    spacing_r0_ = std::min(spacing_r0_, r);
    // A flat function would make h0 vanish and the grid infinite.
    if (std::abs(spacing_r0_) < 1e-13)
      LAVO_THROW_ERROR("Something wrong in your level set ... curvature radius = " << spacing_r0_);
    // The first spacing at a fifth of the radius in real units as well: the frame's are
    // not the convex's, and a convex similar to the reference one sees the level set less
    // curved than it is in any other.
    base_matrix J;
    if (!((*ref_)(Q) < 1e-8) || !real_jacobian(Q, J)) return;
    const double R = real_radius(list_.size() - 1, Q);
    base_matrix JtJ(n_, n_);
    for (size_type a = 0; a < n_; ++a)
      for (size_type b = 0; b < n_; ++b)
        for (size_type c = 0; c < n_; ++c) JtJ(a, b) += J(c, a) * J(c, b);
    const double stretch = std::sqrt(largest_eigenvalue_magnitude(JtJ));
    if (R > 0 && stretch > 0) real_spacing_cap_ = std::min(real_spacing_cap_, 0.2 * R / stretch);
  }

  // The points per direction of the first sampling grid, at spacing h0.
  std::uint64_t grid_points_per_direction() const {
    const std::uint64_t nb = mesh_level_set_detail::uniform_grid_points(h0_, n_);
    if (nb == 0) too_curved();
    return nb;
  }

  // The refusal of a level set curved beyond what the sampling can resolve on this convex,
  // in the terms of the mesh: the smallest curvature radius found, in real units, where it
  // was found, and the convex's longest edge beside the edge to refine to (one measure for
  // both: a radius estimate of the convex beside a mesh spacing read as a contradiction).
  // A refusal after a self-check missed names that check instead, unless the radius is
  // itself beyond what the sampling resolves: the spacing it halved ran out.
  [[noreturn]] void too_curved() const {
    if (miss_.missed && !(r0_ < mesh_level_set_detail::smallest_resolved_radius(n_))) misses();
    const std::pair<double, base_node> sharpest = sharpest_bend();
    double R = r0_q_ == size_type(-1) || sharpest.second.size() != n_ ? -1 : real_radius(r0_q_, sharpest.second);
    if (!(R > 0)) R = sharpest.first * r_cv_;
    LAVO_THROW_ERROR("the cut of convex " << cv_ << " does not converge: a level set on it is curved at a radius of "
                                          << R << near(sharpest.second) << ", finer than the cut of a convex of that "
                                          << "size resolves (its longest edge is " << longest_edge() << "): refine "
                                          << "the mesh there (to edges of about " << advised_edge(sharpest.first, R)
                                          << " or below) or check the level sets on it");
  }

  // The sharpest bend of the level set on which r0 was found, and where: the sampling
  // refuses at the first radius below what it resolves, which may lie well aside of the
  // sharpest point (on the side of an ellipse's tip), and an edge advised from it was too
  // long to cut. A search along the level set from there, its step grown while the radius
  // falls and halved when it does not, within a quarter of the reference convex beyond
  // it (the function's polynomial on the convex stands for it there). The radius compared
  // is the real one where the real units are known: the reference convex of a tetrahedron
  // bends it unevenly, and its sharpest point there lay aside of a needle's tip, the
  // radius named 30 % over the tip's.
  std::pair<double, base_node> sharpest_bend() const {
    // Without a radius on the level set in the convex, the first spacing's (no point).
    double r = r0_q_ == size_type(-1) ? spacing_r0_ : r0_;
    base_node X = r0_at_;
    if (r0_q_ == size_type(-1) || X.size() != n_ || !(r > 0)) return {r, X};
    const mesher_signed_distance &phi = *list_[r0_q_];
    const auto radius = [&](const base_node &y, double rc) {
      const double R = real_radius(r0_q_, y);
      return R > 0 ? R : rc;
    };
    double key = radius(X, r);
    const double r_start = r;
    double step = r;
    base_node Y(n_);
    for (int it = 0; it < 200 && step > 1e-3 * r_start; ++it) {
      bool lower = false;
      for (size_type k = 0; k < n_ && !lower; ++k)
        for (double sign : {-1.0, 1.0}) {
          Y = X;
          Y[k] += sign * step;
          if (!try_projection(phi, Y, true) || !((*ref_)(Y) < 0.25)) continue;
          const double rc = estimate_curvature_radius(phi, Y, false);
          const double kc = radius(Y, rc);
          if (kc < key) {
            key = kc;
            r = rc;
            X = Y;
            lower = true;
            break;
          }
        }
      step *= lower ? 1.5 : 0.5;
    }
    return {r, X};
  }

  // The refusal of a cut whose self-check still missed at the finest spacing it reached.
  // A miss without a measure (by < 0) names what missed alone.
  [[noreturn]] void misses() const {
    std::ostringstream by;
    if (miss_.by >= 0) by << " by " << miss_.by << " (of " << miss_.allowed << " allowed)";
    LAVO_THROW_ERROR("the cut of convex " << cv_ << " does not converge: its " << miss_.measure << " misses, "
                                          << miss_.what << by.str() << near(miss_.at)
                                          << " (its longest edge is " << longest_edge() << "): refine the mesh "
                                          << "there (to edges of about " << advised_edge(r0_, -1) << " or below) or "
                                          << "check the level sets on it");
  }

  // " near (x, y, z)" for a point of the frame, in real coordinates; empty when unknown.
  std::string near(const base_node &y) const {
    std::ostringstream where;
    if (y.size() == n_ && G_.ncols() != 0) {
      const base_node X = pgt_->transform(frame_->to_convex(y), G_);
      where << " near (";
      for (size_type k = 0; k < X.size(); ++k) where << (k ? ", " : "") << X[k];
      where << ")";
    }
    return where.str();
  }

  // The edge a refused convex needs, in the measure of its longest edge, r the sharpest
  // radius on its reference convex: the radii there grow as the edges shrink, so edges
  // scaled by the ratio of the smallest radius the sampling resolves to r pass, with a
  // margin of 2.5 for the other shapes of the convexes of a finer mesh and for its edges
  // beyond the size asked (an unstructured triangle of the advised edge saw a tip 0.75
  // times as sharp as the grid's did, Gmsh's edges run 5 % over); at least halved, which
  // a self-check's miss asks for. In 3-D at most 6 times the radius R in real units: a
  // tetrahedron's shape bends the radius on its reference convex further (unstructured
  // ones of longest edge L saw it as small as 0.12 R / L, refused below the resolved
  // 0.0079, so L must stay below 15 R), a mesher's tetrahedra at an asked size have
  // longest edges up to 1.8 times it, and the radius beside the point named may be a
  // tenth below R. Meshes made at 20 R and at 8 R were refused again there.
  double advised_edge(double r, double R) const {
    const double resolved = mesh_level_set_detail::smallest_resolved_radius(n_);
    const double scale = r > 0 && r < resolved ? 0.4 * r / resolved : 0.5;
    const double edge = std::min(scale, 0.5) * longest_edge();
    return n_ >= 3 && R > 0 ? std::min(edge, 6 * R) : edge;
  }

  // The longest edge of the convex, in real units: the pairs of vertices on n - 1 common
  // faces of its basic structure (not the diagonals of a box).
  double longest_edge() const {
    const std::vector<size_type> &vx = pgt_->vertices();
    const bgeot::pconvex_structure bs = pgt_->basic_structure();
    double l = 0;
    for (size_type a = 0; a < vx.size(); ++a)
      for (size_type b = a + 1; b < vx.size(); ++b) {
        size_type common = 0;
        for (short_type f = 0; f < bs->nb_faces(); ++f) {
          const auto &fp = bs->ind_points_of_face(f);
          common += std::count(fp.begin(), fp.end(), a) != 0 && std::count(fp.begin(), fp.end(), b) != 0;
        }
        if (common + 1 < n_) continue;
        double d = 0;
        for (size_type i = 0; i < G_.nrows(); ++i) d += (G_(i, vx[a]) - G_(i, vx[b])) * (G_(i, vx[a]) - G_(i, vx[b]));
        l = std::max(l, std::sqrt(d));
      }
    return l;
  }

  // dx / dy at y of the frame: the frame's map, then the convex's transformation. False
  // when the convex's points have another dimension than its reference convex (a surface
  // mesh), where no real lengths are compared.
  bool real_jacobian(const base_node &y, base_matrix &J) const {
    if (G_.ncols() == 0 || G_.nrows() != n_) return false;
    base_matrix grads, Jc(n_, n_);
    pgt_->shape_gradients(frame_->to_convex(y), grads);
    bgeot::small_mult(G_, grads, Jc);
    J.resize(n_, n_);
    if (frame_->identity())
      J = Jc;
    else
      bgeot::small_mult(Jc, frame_->jacobian(), J);
    return std::abs(lavo::dense_determinant(J)) > 0;
  }

  // The curvature radius of constraint q at y in real units, from its gradient and Hessian
  // through the transformation there (affine on a simplex; elsewhere, to first order); -1
  // when the real units are not known.
  double real_radius(size_type q, const base_node &y) const {
    base_matrix J;
    if (!real_jacobian(y, J)) return -1;
    lavo::dense_inverse(J); // dy / dx
    base_small_vector g, gr(n_);
    base_matrix H, HJ(n_, n_), Hr(n_, n_);
    // Hr = J^T H J, the Hessian in real coordinates.
    list_[q]->grad(y, g);
    list_[q]->hess(y, H);
    for (size_type a = 0; a < n_; ++a)
      for (size_type b = 0; b < n_; ++b) gr[a] += J(b, a) * g[b];
    for (size_type a = 0; a < n_; ++a)
      for (size_type b = 0; b < n_; ++b)
        for (size_type c = 0; c < n_; ++c) HJ(a, b) += H(a, c) * J(c, b);
    for (size_type a = 0; a < n_; ++a)
      for (size_type b = 0; b < n_; ++b)
        for (size_type c = 0; c < n_; ++c) Hr(a, b) += J(c, a) * HJ(c, b);
    // Symmetric but for the rounding of the products, which the eigenvalue routine refuses.
    for (size_type a = 0; a < n_; ++a)
      for (size_type b = 0; b < a; ++b) Hr(a, b) = Hr(b, a) = 0.5 * (Hr(a, b) + Hr(b, a));
    return bgeot::vect_norm2(gr) / std::max(largest_eigenvalue_magnitude(Hr), 1e-300);
  }

  // The real length of the segment [a, b] of the frame (J its Jacobian, affine on it).
  double real_length(const base_matrix &J, const base_node &a, const base_node &b) const {
    double l = 0;
    for (size_type i = 0; i < n_; ++i) {
      double d = 0;
      for (size_type k = 0; k < n_; ++k) d += J(i, k) * (b[k] - a[k]);
      l += d * d;
    }
    return std::sqrt(l);
  }

  // The real distance from y to level-set constraint q, to first order: |f| / |grad f|
  // with the gradient in real coordinates.
  double real_distance(const base_matrix &Jinv_t, size_type q, const base_node &y) const {
    base_small_vector g;
    const double v = list_[q]->grad(y, g);
    double gr = 0;
    for (size_type a = 0; a < n_; ++a) {
      double d = 0;
      for (size_type b = 0; b < n_; ++b) d += Jinv_t(a, b) * g[b];
      gr += d * d;
    }
    gr = std::sqrt(gr);
    return gr > 0 ? std::abs(v) / gr : std::abs(v);
  }

  // The sampling: the nodes of the sampling grid go to the point table through sample().
  // Always true in dimension 3 or below; above, false when a sample met a curvature radius
  // below 4 times its spacing: h0 was lowered and the pass starts again.
  bool sample_grid() {
    const bool ok = grid_.walk(*ref_, n_, grid_points_per_direction(), h0_, *this);
    tab_.set_spacing(h0_);
    return ok;
  }

  // One sample of grid level l at spacing h, projected; at a curvature radius below 4 h
  // either the whole grid is made finer (h0 lowered to 0.2 r0 and ok cleared, while such
  // a grid stays within the bound, always above dimension 3) or the grid samples more
  // finely about Y.
  double sample(const base_node &Y, double h, int l, bool &ok) override {
    bool too_fine = false;
    const double smallest = projection_.project(Y, h, r0_, r0_at_, r0_q_, too_fine);
    spacing_r0_ = std::min(spacing_r0_, r0_);
    if (too_fine) {
      if (l == 0 && (n_ > 3 || mesh_level_set_detail::uniform_grid_points(0.2 * spacing_r0_, n_) != 0)) {
        h0_ = 0.2 * spacing_r0_;
        // Refused now rather than after the rest of this grid.
        grid_points_per_direction();
        ok = false;
      }
      return smallest;
    }
    if (ok) projection_.add_intersection_points(Y);
    return smallest;
  }

  [[noreturn]] void refuse() const override { too_curved(); }

  // Delaunay triangulations of the seeds into sub_, each followed by the addition of the
  // edge crossings, until a triangulation adds none (true) or 15 were made. The vertices
  // of the last one and their constraint sets stay in spts_ and ssets_.
  bool triangulate() {
    std::vector<size_type> ipts(n_ + 1);
    for (int iter = 1; iter < 16; ++iter) {
      spts_.clear();
      ssets_.clear();
      for (size_type i : seeds_) {
        spts_.push_back(tab_.point(i));
        ssets_.push_back(tab_.constraints(i));
      }
      simplex_table_type simplexes;
      flat_.clear();
      delaunay(spts_, simplexes);
      sub_.clear();
      for (const base_node &p : spts_) sub_.add_point(p);
      bool added = false;
      for (size_type s = 0; s < simplexes.ncols(); ++s) {
        for (size_type k = 0; k <= n_; ++k) ipts[k] = simplexes(k, s);
        const size_type ic = sub_.add_convex(bgeot::simplex_geotrans(n_, 1), ipts.begin());
        if (sub_.convex_quality_estimate(ic) < min_quality) {
          flat_.push_back(ipts);
          sub_.sup_convex(ic);
          continue;
        }
        if (add_edge_crossings(ipts)) added = true;
      }
      if (!added && !merge_tiny_sub_elements()) return true;
    }
    return false;
  }

  // The seeds (table indices) of the vertices of the triangulation, in their order.
  std::vector<size_type> seed_numbers() const {
    std::vector<size_type> v;
    for (size_type i : seeds_) v.push_back(i);
    return v;
  }

  // A level set passing closer to a vertex, an edge or a face of the reference convex than
  // the cut can resolve (the tiny inside of a sphere of radius 1e-5 around a vertex, its
  // crossings 1e-8 along the edges) leaves sub-simplices of 1e-25 of the reference convex,
  // and needles beside them of a quality of 1e-9, on which a stiffness matrix loses its
  // kernel. A seed on a level set is merged into a vertex of the same sub-simplex that
  // lies on all of the seed's faces of the reference convex, when the sub-simplex is below
  // min_measure of the reference convex or the two are closer than the legs of a corner
  // of that measure; the vertex goes onto the seed's level sets. The level set moves by
  // less than that distance near the vertex, the measures of its sides by a corner below
  // min_measure. True when a seed was merged: the seeds are triangulated again.
  // The sub-simplices, and the vertices of each, are taken in the order of the seeds'
  // numbers, not of the triangulation: of two seeds on the same constraints either may
  // take the other's place, and the one the triangulation listed first did, which a
  // rounding of the frame's points in another vertex order changed (a volume moved by
  // 2.5e-8 of its value).
  bool merge_tiny_sub_elements() {
    const std::vector<size_type> number = seed_numbers();
    const size_type nv = n_ + 1;
    std::vector<size_type> cvs, order, vertices; // the sub-simplices, and their seeds sorted
    for (size_type j : sub_.convex_index()) {
      order.push_back(cvs.size());
      cvs.push_back(j);
      const auto &ip = sub_.ind_points_of_convex(j);
      for (size_type a = 0; a < nv; ++a) vertices.push_back(number[ip[a]]);
      std::sort(vertices.end() - nv, vertices.end());
    }
    std::sort(order.begin(), order.end(), [&](size_type x, size_type y) {
      return std::lexicographical_compare(vertices.begin() + x * nv, vertices.begin() + (x + 1) * nv,
                                          vertices.begin() + y * nv, vertices.begin() + (y + 1) * nv);
    });
    std::vector<double> measure(order.size());
    double total = 0;
    for (size_type k : order) {
      measure[k] = simplex_measure(cvs[k]);
      total += measure[k];
    }
    bool merged = false;
    dal::bit_vector gone;
    const double shortest = mesh_level_set_detail::merge_distance(n_);
    for (size_type k : order) {
      const bool tiny = measure[k] < min_measure * total;
      const size_type *seeds = &vertices[k * nv];
      for (size_type a = 0; a < nv; ++a) {
        const size_type t = seeds[a];
        if (gone.is_in(t)) continue;
        dal::bit_vector faces_t, ls_t;
        split_constraints(tab_.constraints(t), faces_t, ls_t);
        if (ls_t.card() == 0) continue;
        // The vertex on the most faces of the reference convex among those on all of t's.
        size_type best = size_type(-1), most = 0;
        for (size_type b = 0; b < nv; ++b) {
          const size_type u = seeds[b];
          if (u == t || gone.is_in(u)) continue;
          if (!tiny && !(bgeot::vect_dist2(tab_.point(t), tab_.point(u)) < shortest)) continue;
          // A tiny sub-simplex may be a needle whose vertex lies far from the seed's level
          // sets, which would then pass through that vertex: crossings of two spheres on a
          // chain of edges converging on the curve where they meet went into a vertex of the
          // convex 1e-2 off both, and a sub-simplex left straddling one of them hid 4.5 % of
          // the convex's share of its area.
          if (tiny && std::any_of(ls_t.begin(), ls_t.end(), [&](size_type q) {
                return !tab_.constraints(u).is_in(q) && !(level_set_distance(q, tab_.point(u)) < shortest);
              }))
            continue;
          dal::bit_vector faces_u, ls_u;
          split_constraints(tab_.constraints(u), faces_u, ls_u);
          if (!faces_u.contains(faces_t)) continue;
          if (best == size_type(-1) || faces_u.card() > most) {
            best = u;
            most = faces_u.card();
          }
        }
        if (best == size_type(-1) || faces_t.card() > most) continue;
        // Equal face sets: only the point on more level sets takes the other's place.
        if (faces_t.card() == most && tab_.constraints(best).card() < tab_.constraints(t).card()) continue;
        tab_.add_constraints(best, ls_t);
        seeds_.sup(t);
        gone.add(t);
        merged = true;
      }
    }
    return merged;
  }

  // The constraints of w split into faces of the reference convex and level sets.
  void split_constraints(const dal::bit_vector &w, dal::bit_vector &faces, dal::bit_vector &level_sets) const {
    faces.clear();
    level_sets.clear();
    for (size_type q : w) (q < nref_ ? faces : level_sets).add(q);
  }

  // The measure of degree-1 sub-simplex j of the reference convex.
  double simplex_measure(size_type j) const {
    const auto &ip = sub_.ind_points_of_convex(j);
    base_matrix E(n_, n_);
    for (size_type k = 0; k < n_; ++k)
      for (size_type i = 0; i < n_; ++i) E(i, k) = spts_[ip[k + 1]][i] - spts_[ip[0]][i];
    double f = 1;
    for (size_type k = 2; k <= n_; ++k) f *= double(k);
    return std::abs(lavo::dense_determinant(E)) / f;
  }

  // For each vertex of the sub-simplex ipts, the first constraint that has opposite signs
  // there and at an earlier vertex gives a seed where it vanishes between the two, if that
  // point is not a seed yet. True when a seed was added.
  bool add_edge_crossings(const std::vector<size_type> &ipts) {
    bool added = false;
    std::vector<double> &vq = vq_; // the first clear value of each constraint
    std::vector<size_type> &aq = aq_; // and the vertex where it was taken
    vq.assign(list_.size(), 0.0);
    aq.assign(list_.size(), 0);
    for (size_type k = 0; k <= n_; ++k) {
      const base_node &X = spts_[ipts[k]];
      for (size_type q = 0; q < list_.size(); ++q) {
        // A vertex on the constraint (one merged into it from a tiny sub-element included) does
        // not tell a side.
        if (ssets_[ipts[k]].is_in(q)) continue;
        if (tab_.on_constraint(q, X)) continue;
        const double v = (*list_[q])(X);
        if (vq[q] * v < 0) {
          const base_node XC = crossing_on_shared_level_sets(q, ipts[aq[q]], ipts[k]);
          size_type idx = tab_.add(XC);
          // Brought onto a seed already there (a vertex of this very sub-simplex on the
          // intersection, the edge passing beside it): the crossing on the edge itself.
          if (seeds_.is_in(idx) && XC != crossing_)
            idx = tab_.add(crossing_);
          if (!seeds_.is_in(idx)) {
            seeds_.add(idx);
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
    return added;
  }

  // Whether X lies within 1e-6 of the reference convex's size of every constraint of w, to
  // first order: a projection refused by its tolerance on the values (1e-8) short of that
  // changes no measure.
  bool near_constraints(const base_node &X, const dal::bit_vector &w) const {
    for (size_type q : w)
      if (!(level_set_distance(q, X) < 1e-6)) return false;
    return true;
  }

  // The point where constraint q vanishes on the edge between vertices a and b. An edge
  // between two points of another level set is a chord of it: its crossing with q lies
  // off that level set, beside their intersection, and the sub-simplices made with it
  // straddle the other level set there, whose crossing lies beside the intersection in
  // turn, without end (two crossing spheres, points 1e-8 apart after 15 triangulations).
  // The crossing goes onto the intersection of q with the constraints the edge lies on.
  base_node crossing_on_shared_level_sets(size_type q, size_type a, size_type b) {
    const base_node &A = spts_[a], &B = spts_[b];
    base_node X = edge_crossing(*list_[q], A, B, r_cv_);
    crossing_ = X;
    dal::bit_vector &w = shared_;
    w = ssets_[a];
    w &= ssets_[b];
    if (w.card() == 0 || w.last_true() < nref_) return X;
    w.add(q);
    base_node Y = X;
    if (constrained_projection(Y, list_, w) && (*ref_)(Y) < 1e-9 &&
        bgeot::vect_dist2(X, Y) < bgeot::vect_dist2(A, B))
      return Y;
    return X;
  }

  // Degree K: each sub-simplex is replaced by one of degree K on the same vertices, its
  // other nodes placed straight (a node of two neighbours is one point); then the nodes of
  // a face on constraints are projected in place onto those its vertices share.
  void raise_degree() {
    if (K_ < 2) return;
    const bgeot::pgeometric_trans pgtK = bgeot::simplex_geotrans(n_, K_);
    const std::vector<base_node> &refnodes = pgtK->geometric_nodes();
    const dal::bit_vector cvs = sub_.convex_index();
    const size_type nfix = spts_.size();
    std::vector<base_node> nodes(refnodes.size());
    std::vector<std::vector<size_type>> supports(refnodes.size());
    std::map<size_type, std::vector<size_type>> face_of_node; // the vertices of its face
    std::vector<size_type> &v = vertices_;
    for (size_type j : cvs) {
      v.assign(sub_.ind_points_of_convex(j).begin(), sub_.ind_points_of_convex(j).end());
      const double *q0 = sub_.points()[v[0]].base();
      for (size_type m = 0; m < refnodes.size(); ++m) {
        const base_node &x = refnodes[m];
        // X = P0 + sum_k x_k (P_k - P0), component by component (no temporary points).
        base_node X(n_);
        double *px = X.write_access();
        for (size_type i = 0; i < n_; ++i) px[i] = q0[i];
        double l0 = 1;
        supports[m].clear();
        for (size_type k = 0; k < n_; ++k) {
          const double *qk = sub_.points()[v[k + 1]].base();
          for (size_type i = 0; i < n_; ++i) px[i] += (qk[i] - q0[i]) * x[k];
          l0 -= x[k];
          if (x[k] > 1e-12) supports[m].push_back(v[k + 1]);
        }
        if (l0 > 1e-12) supports[m].push_back(v[0]);
        nodes[m] = std::move(X);
      }
      sub_.sup_convex(j);
      const size_type jj = sub_.add_convex_by_points(pgtK, nodes);
      // A node strictly inside a face of dimension below n follows the constraints common
      // to that face's vertices.
      for (size_type m = 0; m < refnodes.size(); ++m) {
        const size_type ip = sub_.ind_points_of_convex(jj)[m];
        if (ip >= nfix && supports[m].size() > 1 && supports[m].size() <= n_) face_of_node.emplace(ip, supports[m]);
      }
    }
    std::map<size_type, base_node> projected, straight;
    std::vector<size_type> sorted;
    for (const auto &f : face_of_node) {
      dal::bit_vector w = common_constraints(f.second, ssets_);
      sorted = f.second;
      std::sort(sorted.begin(), sorted.end());
      for (size_type q : dal::bit_vector(w))
        if (q >= nref_ && !on_level_set(sorted, q)) w.sup(q);
      // Constraints meeting in less than the face's dimension (a level set crossing an
      // edge of the reference convex at the edge's two vertices, only there): the node
      // stays straight, where it belongs, and no projection is tried.
      if (w.card() == 0 || w.card() + f.second.size() - 1 > n_) continue;
      const base_node &Y = sub_.points()[f.first];
      base_node X = Y;
      if (!constrained_projection(X, list_, w) && !near_constraints(X, w)) {
        // Left where the projection stopped, the node could lie anywhere along the
        // constraints: the face stays straight there instead, which the measures feel.
        LAVO_WARNING(1, "Pure multi has failed in interpolate_face !! (convex " << cv_ << ": a node of a face on a "
                                                                               << "level set left straight)");
        continue;
      }
      if (X == Y) continue;
      projected.emplace(f.first, X);
      straight.emplace(f.first, Y);
    }
    move_points(projected);
    straighten_singular(straight);
  }

  // An edge of the sub-mesh between two points where a level set crosses an edge of the
  // reference convex (or, in 2-D, a face) lies along that edge, where the level set only
  // meets it in points: its middle node stays straight. When the level set leaves the edge
  // between the two (a sphere crossing an edge of the convex twice, a few 1e-3 of a cell
  // off it between), the thinning has dropped the points on the level set beside it in
  // favour of the two crossings, and the faces on the level set ending there cut across
  // the thin strip of it beside the edge, or miss it. The projections of the middle of
  // such an edge onto the level set within all but one of the faces of the reference
  // convex it lies on become seeds. A level set crossing such an edge twice between its
  // vertices, which show one side of it (a circle nearly tangent to an edge of the convex,
  // dipping past it by less than the spacing), gets seeds at the two crossings: the face
  // on it from the one crossing kept ran on to a seed beyond the other, and the stretch of
  // the curve outside the convex between the two counted in this convex and its neighbour.
  // True when a seed was added: the seeds are triangulated again.
  bool add_unresolved_edge_points() {
    if (K_ < 2) return false;
    bool added = false;
    // Each edge once: the vertex pairs of every sub-simplex, sorted.
    std::vector<std::pair<size_type, size_type>> edges;
    for (size_type j : sub_.convex_index()) {
      const auto &ip = sub_.ind_points_of_convex(j);
      const std::vector<size_type> &vx = sub_.trans_of_convex(j)->vertices();
      for (size_type a = 0; a < vx.size(); ++a)
        for (size_type b = a + 1; b < vx.size(); ++b)
          edges.emplace_back(std::min(ip[vx[a]], ip[vx[b]]), std::max(ip[vx[a]], ip[vx[b]]));
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    dal::bit_vector w, faces, level_sets;
    for (const auto &e : edges) {
      w = ssets_[e.first];
      w &= ssets_[e.second];
      split_constraints(w, faces, level_sets);
      if (faces.card() + 1 < n_) continue;
      for (size_type q = nref_; q < list_.size(); ++q)
        if (!level_sets.is_in(q) && add_hidden_crossings(e.first, e.second, q)) added = true;
      if (level_sets.card() == 0) continue;
      const base_node M = 0.5 * (spts_[e.first] + spts_[e.second]);
      for (size_type q : level_sets)
        if (level_set_distance(q, M) > 1e-8 * r_cv_ && add_projections(M, faces, q)) added = true;
    }
    return add_unresolved_cap_points() || added;
  }

  // Seeds where constraint q vanishes on the straight edge between vertices a and b while
  // their values show one side of it (a vertex on q shows none): q is of degree 2 at most
  // along the edge, so its extremum there tells whether it crosses the edge twice between
  // them, or once beside a vertex on q. True when a seed was added.
  bool add_hidden_crossings(size_type a, size_type b, size_type q) {
    const mesher_signed_distance &phi = *list_[q];
    const base_node &A = spts_[a], &B = spts_[b];
    const double fa = ssets_[a].is_in(q) || tab_.on_constraint(q, A) ? 0.0 : phi(A);
    const double fb = ssets_[b].is_in(q) || tab_.on_constraint(q, B) ? 0.0 : phi(B);
    if (fa * fb < 0 || (fa == 0 && fb == 0)) return false;
    // f(t) = c2 t^2 + c1 t + fa through the values at t = 0, 1/2 and 1.
    const double fm = phi(0.5 * (A + B));
    const double c2 = 2 * fa - 4 * fm + 2 * fb, c1 = -3 * fa + 4 * fm - fb;
    if (c2 == 0) return false;
    const double t = -c1 / (2 * c2);
    if (!(t > 1e-9 && t < 1 - 1e-9)) return false;
    const base_node X = A + t * (B - A);
    const double fx = phi(X);
    bool added = false;
    for (const base_node *E : {&A, &B}) {
      const double fe = E == &A ? fa : fb;
      if (fe * fx >= 0) continue;
      const size_type idx = tab_.add(edge_crossing(phi, *E, X, r_cv_));
      if (!seeds_.is_in(idx)) {
        seeds_.add(idx);
        added = true;
      }
    }
    return added;
  }

  // The edges of the faces on a curved level set, in real units: one longer than
  // max_curved_span times the level set's curvature radius at its middle, or whose curve
  // (through its nodes) leaves the level set between them by more than curve_tolerance
  // times that radius, gets a seed at the projection of its middle onto the level set
  // (within the faces of the reference convex it lies on). The sampling spaces the seeds in
  // the frame's units, where a convex similar to the reference one sees its level sets
  // less curved than a sheared one would: the cells where a circle cut off a right-angle
  // corner had one curved face over a third of a radian. True when a seed was added.
  bool add_curved_face_points() {
    if (K_ < 2 || on_level_set_.empty()) return false;
    // In 3-D the added seeds meet the faces between sub-simplices whose vertices all lie on
    // a sphere and made its area grow instead: the sampling's spacing holds there alone, but
    // on the rims where a level set meets a face of the reference convex.
    if (n_ == 3) return add_rim_points();
    if (n_ != 2) return false;
    bool added = false;
    base_matrix Gj, J, Jit(n_, n_);
    base_node mid(n_);
    std::set<std::pair<size_type, size_type>> seen;
    std::vector<size_type> pair(2);
    dal::bit_vector w;
    for (size_type j : sub_.convex_index()) {
      const bgeot::pgeometric_trans tj = sub_.trans_of_convex(j);
      const auto &ip = sub_.ind_points_of_convex(j);
      const std::vector<size_type> &vx = tj->vertices();
      const auto &rp = tj->convex_ref()->points();
      bool have_points = false;
      for (size_type a = 0; a < vx.size(); ++a)
        for (size_type b = a + 1; b < vx.size(); ++b) {
          pair[0] = std::min(ip[vx[a]], ip[vx[b]]);
          pair[1] = std::max(ip[vx[a]], ip[vx[b]]);
          if (!seen.insert({pair[0], pair[1]}).second) continue;
          w = ssets_[pair[0]];
          w &= ssets_[pair[1]];
          // Constraints meeting in points along the edge have no curve to follow.
          if (w.card() == 0 || w.last_true() < nref_ || w.card() >= n_) continue;
          for (size_type q : w) {
            if (q < nref_ || !on_level_set(pair, q)) continue;
            if (!have_points) {
              sub_.points_of_convex_matrix(j, Gj);
              have_points = true;
            }
            if (!curved_edge_misses(tj, Gj, rp[vx[a]], rp[vx[b]], q, J, Jit)) continue;
            for (size_type k = 0; k < n_; ++k) mid[k] = 0.5 * (spts_[pair[0]][k] + spts_[pair[1]][k]);
            if (add_projected_seed(mid, w)) added = true;
          }
        }
    }
    return added;
  }

  // A curved level set grazing a face of the reference convex meets it on a rim far more
  // curved than itself (a sphere of radius 0.18 whose cap passes the face by 1.75e-5 meets
  // it on a circle of radius 2.5e-3), which the sampling spaces by no less than its
  // spacing: two or three points on it, the middle node of an edge between two put on either arc between them, and the
  // faces on the level set beside the rim spread over the cap, which the convex beyond
  // counts as well. An edge on the rim longer than its radius gets a seed at the
  // projection of its middle onto the rim. True when a seed was added.
  bool add_rim_points() {
    bool added = false;
    dal::bit_vector w;
    std::set<std::pair<size_type, size_type>> seen;
    std::vector<size_type> pair(2);
    for (size_type j : sub_.convex_index()) {
      const auto &ip = sub_.ind_points_of_convex(j);
      const std::vector<size_type> &vx = sub_.trans_of_convex(j)->vertices();
      for (size_type a = 0; a < vx.size(); ++a)
        for (size_type b = a + 1; b < vx.size(); ++b) {
          pair[0] = std::min(ip[vx[a]], ip[vx[b]]);
          pair[1] = std::max(ip[vx[a]], ip[vx[b]]);
          w = ssets_[pair[0]];
          w &= ssets_[pair[1]];
          // One face of the reference convex and one level set: a curve.
          if (w.card() != 2 || w.first_true() >= nref_ || w.last_true() < nref_) continue;
          if (!on_level_set(pair, w.last_true()) || !seen.insert({pair[0], pair[1]}).second) continue;
          const base_node &A = spts_[pair[0]], &B = spts_[pair[1]];
          if (bgeot::vect_dist2(A, B) > tab_.curve_radius(A, w) && add_projected_seed(0.5 * (A + B), w)) added = true;
        }
    }
    return added;
  }

  // Whether the edge of sub-simplex tj (points Gj) from reference point ra to rb, on
  // level-set constraint q, spans more than max_curved_span of q's real curvature radius
  // or leaves q by more than curve_tolerance of it between its nodes.
  bool curved_edge_misses(const bgeot::pgeometric_trans &tj, const base_matrix &Gj, const base_node &ra,
                          const base_node &rb, size_type q, base_matrix &J, base_matrix &Jit) const {
    base_node r = 0.5 * (ra + rb);
    const base_node M = tj->transform(r, Gj);
    if (!real_jacobian(M, J)) return false;
    const double R = real_radius(q, M);
    if (!(R > 0) || R > 1e10 * r_cv_) return false;
    if (real_length(J, tj->transform(ra, Gj), tj->transform(rb, Gj)) > max_curved_span * R) return true;
    base_matrix Ji(J);
    lavo::dense_inverse(Ji);
    for (size_type a = 0; a < n_; ++a)
      for (size_type b = 0; b < n_; ++b) Jit(a, b) = Ji(b, a);
    // The points halfway between the edge's nodes.
    const size_type K = K_;
    for (size_type i = 0; i < K; ++i) {
      const double t = (double(i) + 0.5) / double(K);
      for (size_type k = 0; k < n_; ++k) r[k] = (1 - t) * ra[k] + t * rb[k];
      if (real_distance(Jit, q, tj->transform(r, Gj)) > curve_tolerance * R) return true;
    }
    return false;
  }

  // A curved level set pushing through a face of the reference convex by less than the
  // spacing leaves its rim on that face and no seed on the cap it cuts: the triangles on
  // the face between rim points have the cap on one side and their sub-simplex's opposite
  // vertex on the other, with no face of the sub-mesh on the cap. The projection of such a
  // triangle's centre onto the level set becomes a seed. True when a seed was added.
  bool add_unresolved_cap_points() {
    if (n_ < 3) return false;
    bool added = false;
    dal::bit_vector w, faces, level_sets;
    std::vector<size_type> fv;
    // The vertices on a face of the reference convex and on a level set: most faces of the
    // sub-mesh have one that is not, and are passed without their constraints' sets.
    std::vector<char> &rim = rim_;
    rim.assign(spts_.size(), 0);
    for (size_type p = 0; p < spts_.size(); ++p)
      rim[p] = ssets_[p].card() >= 2 && ssets_[p].first_true() < nref_ && ssets_[p].last_true() >= nref_;
    for (size_type j : sub_.convex_index()) {
      const auto &ip = sub_.ind_points_of_convex(j);
      const std::vector<size_type> &vx = sub_.trans_of_convex(j)->vertices();
      size_type on_rim = 0;
      for (size_type a : vx) on_rim += rim[ip[a]];
      if (on_rim < n_) continue;
      for (size_type opposite : vx) {
        fv.clear();
        for (size_type a : vx)
          if (a != opposite) fv.push_back(ip[a]);
        if (std::any_of(fv.begin(), fv.end(), [&](size_type p) { return !rim[p]; })) continue;
        w = ssets_[fv[0]];
        for (size_type k = 1; k < fv.size(); ++k) w &= ssets_[fv[k]];
        if (w.card() < 2 || w.first_true() >= nref_ || w.last_true() < nref_) continue;
        split_constraints(w, faces, level_sets);
        base_node C(n_);
        for (size_type p : fv) C += spts_[p];
        C /= double(fv.size());
        const size_type o = ip[opposite];
        for (size_type q : level_sets) {
          const double vc = (*list_[q])(C), vo = (*list_[q])(spts_[o]);
          if (ssets_[o].is_in(q) || tab_.on_constraint(q, spts_[o]) || vc * vo >= 0) continue;
          if (level_set_distance(q, C) > 1e-8 * r_cv_ && add_projections(C, faces, q)) added = true;
        }
      }
    }
    return added;
  }

  // The distance from X to level-set constraint q, to first order.
  double level_set_distance(size_type q, const base_node &X) const {
    base_small_vector G;
    const double v = list_[q]->grad(X, G);
    const double g = bgeot::vect_norm2(G);
    return g > 0 ? std::abs(v) / g : std::abs(v);
  }

  // Seeds at the projections of X onto level set q within all but one of the faces of
  // the reference convex listed, those inside the reference convex. True when a seed was
  // added.
  bool add_projections(const base_node &X, const dal::bit_vector &faces, size_type q) {
    bool added = false;
    for (size_type f : faces) {
      dal::bit_vector u = faces;
      u.sup(f);
      u.add(q);
      if (add_projected_seed(X, u)) added = true;
    }
    return added;
  }

  // The projection of X onto the constraints of w becomes a seed when it lies in the
  // reference convex. True when it was not one yet.
  bool add_projected_seed(base_node X, const dal::bit_vector &w) {
    if (!constrained_projection(X, list_, w) || !((*ref_)(X) < 1e-9)) return false;
    const size_type idx = tab_.add(X);
    if (seeds_.is_in(idx)) return false;
    seeds_.add(idx);
    return true;
  }

  // The points listed take their new positions (in place: a point keeps its number).
  void move_points(const std::map<size_type, base_node> &to) {
    if (to.empty()) return;
    sub_.points().move_nodes([&to](size_type i, base_node &P) {
      auto it = to.find(i);
      if (it != to.end()) P = it->second;
    });
  }

  // The sub-simplices of degree K whose Jacobian vanishes at a node once their nodes are
  // projected get those nodes back on their straight faces (the neighbours sharing them
  // follow): their degree-1 shape, which the triangulation kept. A face whose vertices lie
  // on a level set only within the tolerance (tangent to it, or meeting it at a vertex of
  // the reference convex) has the intersection of the constraints they share reduced to
  // points, and the projection drags its nodes along it instead of across. Dropping such
  // simplices instead could lose the area between a curved face and its chord.
  void straighten_singular(std::map<size_type, base_node> &straight) {
    std::map<size_type, base_node> back;
    do {
      back.clear();
      for (size_type j : sub_.convex_index()) {
        // Only a sub-simplex with a projected node has any to give back.
        const auto &ipj = sub_.ind_points_of_convex(j);
        if (std::none_of(ipj.begin(), ipj.end(), [&](size_type ip) { return straight.count(ip) != 0; })) continue;
        if (sub_.convex_quality_estimate(j) < min_quality)
          for (size_type ip : ipj) {
            auto it = straight.find(ip);
            if (it != straight.end()) back.insert(*it);
          }
      }
      for (const auto &b : back) straight.erase(b.first);
      move_points(back);
    } while (!back.empty());
  }

  // The vertices of face f of sub-simplex j in increasing order (the nodes of degree K,
  // numbered from the number of vertices on, left out).
  void face_vertices(size_type j, short_type f, std::vector<size_type> &fv) const {
    fv.clear();
    for (auto lp : sub_.structure_of_convex(j)->ind_points_of_face(f)) {
      const size_type p = sub_.ind_points_of_convex(j)[lp];
      if (p < spts_.size()) fv.push_back(p);
    }
    std::sort(fv.begin(), fv.end());
  }

  // The side of level-set constraint q on which sub-simplex j lies: that of its vertex
  // farthest from it, or of its centre when every vertex lies on it.
  int side_of(size_type j, size_type q) const {
    double far = 0;
    bool off = false;
    base_node c(n_);
    const auto &ip = sub_.ind_points_of_convex(j);
    for (size_type k : sub_.trans_of_convex(j)->vertices()) {
      const size_type p = ip[k];
      c += spts_[p];
      if (tab_.on_constraint(q, spts_[p])) continue;
      off = true;
      const double v = (*list_[q])(spts_[p]);
      if (std::abs(v) > std::abs(far)) far = v;
    }
    if (!off) far = (*list_[q])((1.0 / double(n_ + 1)) * c);
    return far < 0 ? -1 : (far > 0 ? 1 : 0);
  }

  // The faces of the degree-1 sub-mesh on a level set: those whose vertices share its
  // constraint and that separate its sides. A face whose vertices only lie on it may cut
  // through one side instead: a sub-simplex whose vertices all lie on a curved level set
  // (a cap of a sphere's triangulation) has faces towards the neighbours on its side as
  // well, and these must neither be recorded nor bent onto the level set, which would
  // fold the cap flat. A face on the reference convex's boundary is compared with the
  // point beyond it, the reflection of its simplex's centre.
  void find_level_set_faces() {
    on_level_set_.clear();
    std::vector<size_type> fv;
    for (size_type j : sub_.convex_index()) {
      const bgeot::pconvex_structure cs = sub_.structure_of_convex(j);
      for (short_type f = 0; f < cs->nb_faces(); ++f) {
        face_vertices(j, f, fv);
        const dal::bit_vector w = common_constraints(fv, ssets_);
        const bool on_reference_face = w.card() != 0 && w.first_true() < nref_;
        for (size_type q : w) {
          if (q < nref_ || on_level_set_[q].count(fv)) continue;
          if (on_reference_face && !straight_centre_on(fv, q)) continue;
          const size_type nb = sub_.neighbour_of_convex(j, f);
          int beyond;
          if (nb != size_type(-1)) {
            beyond = side_of(nb, q);
          } else {
            base_node c(n_), cf(n_);
            for (size_type p : sub_.ind_points_of_convex(j)) c += spts_[p];
            for (size_type p : fv) cf += spts_[p];
            const base_node P = (2.0 / double(fv.size())) * cf - (1.0 / double(n_ + 1)) * c;
            const double v = (*list_[q])(P);
            beyond = v < 0 ? -1 : (v > 0 ? 1 : 0);
          }
          if (beyond == side_of(j, q)) continue;
          // The face and its own faces down to edges, which its nodes follow as well.
          std::set<std::vector<size_type>> &on = on_level_set_[q];
          std::vector<size_type> part;
          for (std::uint64_t mask = 1; mask < (std::uint64_t(1) << fv.size()); ++mask) {
            part.clear();
            for (size_type b = 0; b < fv.size(); ++b)
              if (mask & (std::uint64_t(1) << b)) part.push_back(fv[b]);
            if (part.size() >= 2) on.insert(part);
          }
        }
      }
    }
  }

  // Whether the centre of the straight face on the given vertices lies on constraint q. A
  // face on a face of the reference convex whose vertices lie on a curved level set spans
  // the flat triangle between their points on the curve where the two meet, which is not on
  // the level set: only a level set along that face of the reference convex has it.
  bool straight_centre_on(const std::vector<size_type> &fv, size_type q) const {
    base_node c(n_);
    for (size_type p : fv) c += spts_[p];
    c /= double(fv.size());
    return std::abs((*list_[q])(c)) < 1e-8 * r_cv_;
  }

  // Whether the face on the given vertices (in increasing order) lies on level-set
  // constraint q: it is one of the faces found on it, or a face of one.
  bool on_level_set(const std::vector<size_type> &vertices, size_type q) const {
    auto it = on_level_set_.find(q);
    return it != on_level_set_.end() && it->second.count(vertices) != 0;
  }

  // The region of the faces found on level sets, on the final sub-simplices.
  void record_level_set_faces() {
    std::vector<size_type> fv;
    for (size_type j : sub_.convex_index()) {
      const bgeot::pconvex_structure cs = sub_.structure_of_convex(j);
      for (short_type f = 0; f < cs->nb_faces(); ++f) {
        face_vertices(j, f, fv);
        for (const auto &q : on_level_set_)
          if (q.second.count(fv) != 0) {
            ls_faces_.add(j, f);
            break;
          }
      }
    }
  }

  // The self-check of a cut, a second reading of its level sets beside the integration
  // check (which only sees the sub-simplices tile the convex): the points at a quarter and
  // three quarters of each edge of a face on a level set lie on it, and a sub-simplex lies
  // on one side of each level set, as the methods on the cut take it (by the centre of its
  // nodes), halfway from that centre to each node. A miss is measured in real units
  // against a twentieth of the sagitta of the face's chord on the level set: a face whose
  // node was left straight (a projection failed) misses by three quarters of it, a face of
  // degree 2 on an arc of a fifth of a radian by less than a thousandth. The worst miss of
  // the pass is kept for a refusal. True when a check missed.
  bool measures_miss() {
    // In 3-D the faces on a curved level set follow the sampling's spacing alone (seeds
    // added on them made a sphere's area grow), and leave it by up to the sagitta between
    // their nodes where the measures hold to 1e-3: a check by points would refuse those.
    if (K_ < 2 || n_ != 2 || pgt_->basic_structure() != bgeot::simplex_structure(dim_type(n_))) return false;
    base_matrix J, Jit(n_, n_);
    if (!real_jacobian(base_node(n_), J)) return false;
    {
      base_matrix Ji(J);
      lavo::dense_inverse(Ji);
      for (size_type a = 0; a < n_; ++a)
        for (size_type b = 0; b < n_; ++b) Jit(a, b) = Ji(b, a);
    }
    // Misses below 1e-6 of the convex's size move its measures by less than that share of
    // it (a circle dipping past an edge by 1e-7 has faces 4e-8 off it there).
    const double floor = 1e-6 * longest_edge();
    base_matrix Gj;
    std::vector<size_type> fv;
    base_node r(n_), y(n_);
    double worst = 0;
    bool missed = false;
    for (size_type j : sub_.convex_index()) {
      const bgeot::pgeometric_trans tj = sub_.trans_of_convex(j);
      const bgeot::pconvex_structure cs = tj->structure();
      const auto &rp = tj->convex_ref()->points();
      const std::vector<size_type> &vx = tj->vertices();
      sub_.points_of_convex_matrix(j, Gj);
      // The faces on a level set: their edges' points at a quarter and three quarters.
      for (short_type f = 0; f < cs->nb_faces(); ++f) {
        face_vertices(j, f, fv);
        for (const auto &on : on_level_set_) {
          if (on.second.count(fv) == 0) continue;
          const size_type q = on.first;
          const auto &fp = cs->ind_points_of_face(f);
          for (size_type a = 0; a < fp.size(); ++a)
            for (size_type b = a + 1; b < fp.size(); ++b) {
              if (std::find(vx.begin(), vx.end(), fp[a]) == vx.end() ||
                  std::find(vx.begin(), vx.end(), fp[b]) == vx.end())
                continue;
              const base_node ya = tj->transform(rp[fp[a]], Gj), yb = tj->transform(rp[fp[b]], Gj);
              const double allowed = sagitta_share(q, ya, yb, J) + floor;
              for (double t : {0.25, 0.75}) {
                for (size_type k = 0; k < n_; ++k) r[k] = (1 - t) * rp[fp[a]][k] + t * rp[fp[b]][k];
                y = tj->transform(r, Gj);
                const double d = real_distance(Jit, q, y);
                if (d > allowed && d / allowed > worst) {
                  worst = d / allowed;
                  missed = true;
                  miss_ = {true, "boundary", "a face on a level set leaving it", d, allowed, y};
                }
              }
            }
        }
      }
      // Each level set on one side of the sub-simplex: halfway from the centre of its nodes
      // to each node.
      base_node c(n_);
      for (size_type p : sub_.ind_points_of_convex(j)) c += sub_.points()[p];
      c /= double(sub_.ind_points_of_convex(j).size());
      base_node rc(n_);
      for (const base_node &p : rp) rc += p;
      rc /= double(rp.size());
      const auto &ipj = sub_.ind_points_of_convex(j);
      double chord = 0;
      size_type ca = 0, cb = 0;
      for (size_type a = 0; a < vx.size(); ++a)
        for (size_type b = a + 1; b < vx.size(); ++b) {
          const double l = bgeot::vect_dist2(sub_.points()[ipj[vx[a]]], sub_.points()[ipj[vx[b]]]);
          if (l > chord) chord = l, ca = ipj[vx[a]], cb = ipj[vx[b]];
        }
      for (size_type q = nref_; q < list_.size(); ++q) {
        const double vc = (*list_[q])(c);
        if (vc == 0) continue;
        double allowed = -1;
        for (const base_node &p : rp) {
          for (size_type k = 0; k < n_; ++k) r[k] = 0.5 * (rc[k] + p[k]);
          y = tj->transform(r, Gj);
          const double v = (*list_[q])(y);
          if (v * vc >= 0) continue;
          if (allowed < 0) allowed = sagitta_share(q, sub_.points()[ca], sub_.points()[cb], J) + floor;
          const double d = real_distance(Jit, q, y);
          if (d > allowed && d / allowed > worst) {
            worst = d / allowed;
            missed = true;
            miss_ = {true, "inside", "a sub-simplex crossing a level set", d, allowed, y};
          }
        }
      }
    }
    return missed;
  }

  // Whether a point of the sub-mesh lies outside the reference convex: a face bent onto a
  // level set beyond a face of the convex counts a measure its neighbour counts too. A
  // sphere's cap poking through a face by 3e-5 of the spacing left a bridge of faces
  // across the small circle where it leaves the convex, its area counted on both sides
  // (5e-5 of the sphere's), which neither the integration check nor the closure sees.
  // The nodes, and on each face on a level set of degree 2 or more a lattice of points
  // between them: with half a small circle's points thinned away, a face spanning it from
  // one chord had its nodes inside and bulged onto the cap beyond the convex between them
  // (its area 4.6e-5 over). Read only where the level sets bend at a radius of half the
  // convex's longest edge or more, in real units: a sharper one (a needle's tip) may bend
  // a face over the convex's faces by a little of its measure, held to 1e-3 there. The
  // farthest such point is kept for a refusal, its distance in real units through the
  // convex's longest edge.
  bool sub_mesh_leaves_convex() {
    const double least = 0.5 * longest_edge();
    double worst = 0;
    base_node at;
    const char *what = nullptr;
    // The radius read: of the level sets given, or of all (a node, on none known).
    auto consider = [&](const base_node &y, const char *kind, const std::vector<size_type> *on) {
      const double d = (*ref_)(y);
      if (!(d > outside_tolerance && d > worst)) return;
      double R = 1e300;
      if (on)
        for (size_type q : *on) R = std::min(R, real_radius(q, y));
      else
        for (size_type q = nref_; q < list_.size(); ++q) R = std::min(R, real_radius(q, y));
      if (R > 0 && R < least) return;
      worst = d, at = y, what = kind;
    };
    for (size_type p = 0; p < sub_.points().size(); ++p)
      if (sub_.points().index().is_in(p))
        consider(sub_.points()[p], "a node of a face on a level set outside the convex", nullptr);
    if (K_ >= 2) {
      // Barycentric points of order face_lattice on a face, its vertices (nodes) left out.
      constexpr int N = face_lattice;
      base_matrix &Gj = leave_G_;
      bgeot::base_vector &val = leave_val_;
      base_node &r = leave_r_, &y = leave_y_;
      r.resize(n_);
      y.resize(n_);
      for (size_type j : sub_.convex_index()) {
        const bgeot::pgeometric_trans tj = sub_.trans_of_convex(j);
        if (tj->is_linear()) continue;
        const bgeot::pconvex_structure cs = tj->structure();
        const auto &rp = tj->convex_ref()->points();
        const std::vector<size_type> &vx = tj->vertices();
        bool loaded = false;
        for (short_type f = 0; f < cs->nb_faces(); ++f) {
          if (!ls_faces_.is_in(j, f)) continue;
          if (!loaded) sub_.points_of_convex_matrix(j, Gj), loaded = true;
          leave_fv_.clear();
          for (size_type i : cs->ind_points_of_face(f))
            if (std::find(vx.begin(), vx.end(), i) != vx.end()) leave_fv_.push_back(i);
          const size_type m = leave_fv_.size();
          if (m < 2 || m > 3) continue;
          // The level sets the face lies on: the radius of another one at its points is
          // that of no curve the face follows (a sphere's, at a point of a second sphere's
          // face, is the distance to its centre), and switched the check off there.
          face_vertices(j, f, leave_sorted_);
          leave_on_.clear();
          for (const auto &q : on_level_set_)
            if (q.second.count(leave_sorted_) != 0) leave_on_.push_back(q.first);
          // The lattice's weights on the face's vertices (an edge in 2-D, a triangle in 3-D).
          for (int a = 0; a <= N; ++a)
            for (int b = 0; b <= (m == 3 ? N - a : 0); ++b) {
              const int w[3] = {a, m == 3 ? b : N - a, m == 3 ? N - a - b : 0};
              if (w[0] == N || w[1] == N || w[2] == N) continue;
              for (size_type k = 0; k < n_; ++k) {
                double v = 0;
                for (size_type i = 0; i < m; ++i) v += double(w[i]) * rp[leave_fv_[i]][k];
                r[k] = v / double(N);
              }
              tj->shape_values(r, val);
              for (size_type k = 0; k < n_; ++k) {
                double v = 0;
                for (size_type i = 0; i < val.size(); ++i) v += Gj(k, i) * val[i];
                y[k] = v;
              }
              consider(y, "a point of a face on a level set outside the convex", &leave_on_);
            }
        }
      }
    }
    if (!what) return false;
    miss_ = {true, "boundary", what, worst * longest_edge(), outside_tolerance * longest_edge(), at};
    return true;
  }

  // The check that the faces recorded on the level sets close each side of each level set
  // with the faces of the reference convex, the sub-simplices on a side by their vertex
  // farthest from it, as the faces were recorded: by the centre of their nodes, as the
  // methods on the cut take them, a sliver on a sphere with its far vertex 7e-4 outside
  // lies inside, and sound cuts were refused. A combinatorial reading rather than the
  // divergence theorem by measure: it costs a sort of the faces, where the theorem costs
  // a rule on every face of every sub-simplex; it needs no tolerance, and names the face
  // that missed (a cap's faces on a sphere left unrecorded made its area 7e-5 low, the
  // volume exact). The flat sub-simplices the triangulation dropped join their neighbours
  // on no side. True when a face leaves a side open; the miss is measured by its measure.
  bool sides_open() {
    const dal::bit_vector cvs = sub_.convex_index();
    std::vector<size_type> &ids = closure_ids_;
    ids.assign(cvs.begin(), cvs.end());
    std::vector<std::vector<size_type>> &simplices = closure_simplices_;
    simplices.resize(ids.size());
    const size_type nls = list_.size() - nref_;
    std::vector<int> &sides = closure_sides_;
    sides.assign(ids.size() * nls, 0);
    for (size_type s = 0; s < ids.size(); ++s) {
      const auto &ip = sub_.ind_points_of_convex(ids[s]);
      simplices[s].clear();
      for (size_type v : sub_.trans_of_convex(ids[s])->vertices()) simplices[s].push_back(ip[v]);
      for (size_type q = 0; q < nls; ++q) sides[s * nls + q] = side_of(ids[s], nref_ + q);
    }
    simplices.insert(simplices.end(), flat_.begin(), flat_.end());
    sides.resize(simplices.size() * nls, 0);
    const mesh_level_set_detail::closure_gap gap = mesh_level_set_detail::first_closure_gap(
        simplices, nls, [&](size_type s, size_type q) { return sides[s * nls + q]; },
        [&](size_type q, const std::vector<size_type> &fv) { return on_level_set(fv, nref_ + q); }, ssets_, nref_,
        [&](const std::vector<size_type> &fv) { return cuts_off_sliver(fv); });
    if (gap.kind == mesh_level_set_detail::closure_gap::none) return false;
    using gap_kind = mesh_level_set_detail::closure_gap;
    base_node at(n_);
    for (size_type p : gap.vertices) at += spts_[p];
    at /= double(gap.vertices.size());
    const char *what = gap.kind == gap_kind::unrecorded  ? "a face between the two sides of a level set left out"
                       : gap.kind == gap_kind::one_sided ? "a face within one side of a level set counted"
                                                         : "a face with no sub-simplex beyond it";
    miss_ = {true, gap.kind == gap_kind::open ? "inside" : "boundary", what, face_measure(gap.vertices, true), 0.0, at};
    return true;
  }

  // Whether the face of the sub-mesh on the given vertices, with no sub-simplex beyond it
  // and all its vertices on faces of the reference convex, cuts off a sliver of it along
  // its boundary that the integration check passes: the triangulation of the seeds spans
  // their hull, which leaves out a corner whose vertex was thinned away (a thin ellipse's
  // tip beside a vertex of a triangle, a cut-off corner of 3e-7 of it), and the check owns
  // such gaps. The sliver's measure is taken as the face's times its centre's depth in
  // the reference convex, over n.
  bool cuts_off_sliver(const std::vector<size_type> &fv) const {
    base_node c(n_);
    for (size_type p : fv) {
      if (ssets_[p].card() == 0 || ssets_[p].first_true() >= nref_) return false;
      c += spts_[p];
    }
    c /= double(fv.size());
    return face_measure(fv, false) * std::max(-(*ref_)(c), 0.0) / double(n_) < integration_tolerance;
  }

  // The measure of the straight face on the given vertices of the sub-mesh (an area in
  // 3-D, a length in 2-D), in real units or those of the frame: sqrt(det(E^T E)) / (n - 1)!,
  // E its edges.
  double face_measure(const std::vector<size_type> &fv, bool real) const {
    if (fv.size() < 2 || (real && G_.ncols() == 0)) return 0;
    std::vector<base_node> X;
    for (size_type p : fv) X.push_back(real ? pgt_->transform(frame_->to_convex(spts_[p]), G_) : spts_[p]);
    const size_type m = fv.size() - 1, d = X[0].size();
    base_matrix EtE(m, m);
    for (size_type a = 0; a < m; ++a)
      for (size_type b = 0; b < m; ++b)
        for (size_type i = 0; i < d; ++i) EtE(a, b) += (X[a + 1][i] - X[0][i]) * (X[b + 1][i] - X[0][i]);
    double f = 1;
    for (size_type k = 2; k <= m; ++k) f *= double(k);
    return std::sqrt(std::max(lavo::dense_determinant(EtE), 0.0)) / f;
  }

  // A twentieth of the sagitta, in real units, of the arc of level set q over the chord
  // from a to b (points of the frame, J the frame's Jacobian to real coordinates), at q's
  // curvature radius where the chord's middle projects onto it (off the level set, the
  // ratio of gradient to Hessian is no radius: it vanishes inside a thin ellipse).
  double sagitta_share(size_type q, const base_node &a, const base_node &b, const base_matrix &J) const {
    const double l = real_length(J, a, b);
    base_node M = 0.5 * (a + b);
    if (!try_projection(*list_[q], M, true)) return 0.0;
    const double R = real_radius(q, M);
    return R > 0 && std::isfinite(R) ? 0.05 * l * l / (8 * R) : 0.0;
  }

  // The integration check: the sub-convexes must tile the reference convex, so a rule made
  // of rules on them must integrate the monomials over it. The weights are |J|, unlike
  // those of the methods on cut convexes: a folded sub-simplex fails the check and asks
  // for a finer spacing, where its fold shrinks.
  bool integration_check_fails() const {
    const pintegration_method pai = classical_approx_integration(bgeot::simplex_geotrans(n_, K_), dim_type(2 * K_));
    const approx_integration &sai = approx_integration_of(pai);
    approx_integration ai(pgt_->convex_ref());
    base_matrix Gj, J(n_, n_);
    // The shape functions and their gradients at the rule's points, once per transformation
    // (the sub-simplices share one): each sub-simplex only multiplies its nodes by them.
    bgeot::pgeometric_trans shapes_of;
    std::vector<bgeot::base_vector> values(sai.point_count());
    std::vector<base_matrix> grads(sai.point_count());
    for (size_type j : sub_.convex_index()) {
      const bgeot::pgeometric_trans tj = sub_.trans_of_convex(j);
      if (tj != shapes_of) {
        for (size_type k = 0; k < sai.point_count(); ++k) {
          tj->shape_values(sai.point(k), values[k]);
          tj->shape_gradients(sai.point(k), grads[k]);
        }
        shapes_of = tj;
      }
      sub_.points_of_convex_matrix(j, Gj);
      if (Gj.ncols() != tj->nb_points()) LAVO_THROW_ERROR("Wrong number of points in tranformation");
      for (size_type k = 0; k < sai.point_count(); ++k) {
        bgeot::small_mult(Gj, grads[k], J);
        base_node P(Gj.nrows());
        bgeot::small_mult_vec(Gj, values[k].data(), P.write_access());
        ai.add_point(P, sai.weight(k) * std::abs(lavo::dense_determinant(J)));
      }
    }
    ai.freeze(false);
    return max_monomial_error(ai) > integration_tolerance;
  }

  const size_type cv_;
  const bgeot::pgeometric_trans pgt_;
  const std::unique_ptr<mesher_signed_distance> ref_;
  const size_type n_;
  const double r_cv_;
  mesh &sub_;
  mesh_region &ls_faces_;
  constraint_list list_; // the reference convex's faces first, then the level-set functions
  size_type nref_ = 0;
  std::vector<mesher_level_set> mls_;
  // The level sets of degree 2 on a simplex (their numbers in mls_), with their ranges on
  // it once searched.
  std::vector<std::pair<size_type, std::unique_ptr<mesh_level_set_detail::simplex_range>>> extrema_;
  short_type K_ = 0;
  double r0_ = 1e10, h0_ = 0;
  // The first spacing that keeps the seeds a fifth of the curvature radius apart in real
  // units, at the drawn points.
  double real_spacing_cap_ = 1e10;
  // Where r0 was found on the reference convex (by a sample), and on which constraint.
  base_node r0_at_;
  size_type r0_q_ = size_type(-1);
  // The radius the first spacing follows: r0, and the first radii off the level set or
  // beyond the convex.
  double spacing_r0_ = 1e10;
  // The convex's points, for the real units of the refusal of a too curved level set.
  base_matrix G_;
  const vertex_frame *frame_ = nullptr;
  cut_point_table tab_;
  mesh_level_set_detail::sampling_grid grid_;
  mesh_level_set_detail::sample_projection projection_;
  dal::bit_vector seeds_;
  std::vector<double> share_;
  std::vector<base_node> spts_;
  std::vector<dal::bit_vector> ssets_;
  // For each level-set constraint, the vertices (in increasing order) of the faces of
  // the degree-1 sub-mesh that lie on it, and of their faces down to edges.
  std::map<size_type, std::set<std::vector<size_type>>> on_level_set_;
  // Buffers of the per-sample and per-simplex loops, kept from call to call.
  std::vector<double> vq_;
  std::vector<size_type> aq_;
  std::vector<size_type> vertices_;
  std::vector<char> rim_;
  // Buffers of the closure check: the sub-simplices' numbers, vertices and sides.
  std::vector<size_type> closure_ids_;
  std::vector<std::vector<size_type>> closure_simplices_;
  std::vector<int> closure_sides_;
  // The flat sub-simplices the last triangulation dropped, by their vertices: the faces
  // beside them have no neighbour in the sub-mesh, and close through them.
  std::vector<std::vector<size_type>> flat_;
  dal::bit_vector shared_;
  // The last crossing on an edge, before crossing_on_shared_level_sets moved it.
  base_node crossing_;
  // The last pass's miss of the self-check, if any pass missed: the measure it reads, what
  // missed, by how much and where (a point of the frame).
  struct check_miss {
    bool missed = false;
    const char *measure = "";
    const char *what = "";
    double by = 0, allowed = 0;
    base_node at;
  } miss_;
  // The buffers of the check that the sub-mesh stays inside the convex.
  base_matrix leave_G_;
  bgeot::base_vector leave_val_;
  base_node leave_r_, leave_y_;
  std::vector<size_type> leave_fv_, leave_sorted_, leave_on_;
};

} // namespace

void mesh_level_set::cut_element(const dal::bit_vector &P, const dal::bit_vector &S, size_type cv, double r_cv) {
  cut_convex_info &info = cut_cv_[cv];
  info = cut_convex_info();
  info.sub_mesh = std::make_shared<mesh>();
  info.version = mesh_->version_of_convex(cv);
  // The draws of this convex alone: its cut repeats whatever the order of the cuts and
  // whatever was drawn before.
  std::mt19937 draws = mesh_level_set_detail::convex_generator(*mesh_, cv);
  vertex_frame frame(*mesh_, cv);
  for (int start = 1;; ++start) {
    info.sub_mesh->clear();
    info.ls_faces.clear();
    convex_cutter cut(cv, mesh_->trans_of_convex(cv), r_cv, *info.sub_mesh, info.ls_faces);
    cut.set_points(*mesh_);
    cut.prepare_constraints(level_sets_, P, S, draws, frame);
    try {
      cut.run();
      frame.to_convex(*info.sub_mesh);
      return;
    } catch (const lavo::lavo_error &) {
      // The first spacing comes from the curvature radius at a drawn point: a curved
      // sub-simplex folded by a face grazing the level set may fail the integration check
      // at every spacing halved from one start and not from another's.
      if (start == max_starts) throw;
    }
  }
}

} // namespace velmor
