// Point projections of the mesh generator and curvature radii of signed distances.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "lavo/lavo_eig.h"
#include "core/core_error.h"
#include "lavo/lavo_lu.h"
#include "core/bgeot_vector_ops.h"
#include "mesh/velmor_mesh.h"
#include "mesher/velmor_mesher_record.h"

namespace velmor {

using bgeot::add_scaled;
using bgeot::vect_dist2;
using bgeot::vect_norm2;
using bgeot::vect_norm2_sqr;

namespace {

// Newton steps of the boundary projections stop after this many.
constexpr int max_newton_steps = 10000;
const char *const bad_distance = "Object empty, or bad signed distance";

// P <- P - (d / g) G, g = |G|^2 (a zero gradient yields non-numbers, which end the loops).
// G never shares P's storage here: no copy of it is needed.
void newton_step(base_node &P, double d, const base_small_vector &G, double gmin = 0) {
  // gmin limits the step where the gradient nearly vanishes. With d = 1, |G| = 1e-5 and gmin =
  // 1e-8, g rises from 1e-10 to 1e-8 and the step has length 1e3, not 1e5.
  const double g = std::max(vect_norm2_sqr(G), gmin);
  if (G.size() != P.size()) LAVO_THROW_ERROR("dimensions mismatch");
  const double a = -d / g;
  double *p = P.write_access();
  const double *q = G.base();
  for (size_type i = 0, n = P.size(); i < n; ++i) p[i] += a * q[i];
}

double norm_of(const std::vector<double> &r) {
  double s = 0;
  for (double x : r) s += x * x;
  return std::sqrt(s);
}

std::ostream &print_set(std::ostream &o, const dal::bit_vector &s) {
  o << "[";
  bool first = true;
  for (size_type k : s) {
    if (!first) o << ", ";
    o << k;
    first = false;
  }
  return o << "]";
}

} // namespace

bool try_projection(const mesher_signed_distance &D, base_node &P, bool on_boundary) {
  base_small_vector G;
  const double d = D.grad(P, G);
  return try_projection(D, P, on_boundary, d, G);
}

// On entry d and G must be the value and gradient of D at P. Both P and G are overwritten, and P
// keeps its last position even when the result is false.
bool try_projection(const mesher_signed_distance &D, base_node &P, bool on_boundary, double d, base_small_vector &G) {
  base_node old(P);
  double best = std::abs(d);
  int stall = 0;
  if (!on_boundary && d <= 0) return true;
  for (int it = 0;;) {
    // One step is required before success, since old equals P at the start. From d = 0 the first
    // step moves nothing and the second pass returns true.
    if (it > 0 && best <= 1e-15 && vect_dist2(P, old) <= 1e-15) return true;
    old = P;
    if (++it > 1000) {
      LAVO_WARNING(4, "Try projection failed, 1000 iterations\n\n");
      return false;
    }
    newton_step(P, d, G, 1e-8);
    d = D.grad(P, G);
    // Progress means at least 5 percent below the best value so far; 21 steps in a row without it
    // end the attempt.
    if (std::abs(d) < 0.95 * best) {
      best = std::abs(d);
      stall = 0;
    } else if (++stall > 20) {
      return false;
    }
  }
}

namespace {

// The working storage of constrained_projection, kept per thread from call to call: the
// cut of a convex calls it for every sample near two constraints or more.
struct projection_scratch {
  std::vector<size_type> ks;
  std::vector<double> r, x;
  std::vector<base_small_vector> G;
  base_matrix A;
  lavo::pivot_vector ipvt;
};

} // namespace

// Newton steps on all constraints of S together, within the span of their gradients: solve (G G^T)
// x = -d, then move P by the sum of x[i] G[i]. An empty S succeeds with P unchanged; otherwise P
// may move even on failure. The storage is shared per thread, so a constraint's grad must not call
// back here.
bool constrained_projection(base_node &P, const constraint_list &list, const dal::bit_vector &S) {
  const size_type m = S.card();
  if (m == 0) return true;
  thread_local projection_scratch scratch;
  std::vector<size_type> &ks = scratch.ks;
  ks.assign(S.begin(), S.end());
  std::vector<double> &r = scratch.r, &x = scratch.x;
  r.assign(m, 0.0);
  x.assign(m, 0.0);
  std::vector<base_small_vector> &G = scratch.G;
  // G grows but does not shrink, so entries from m on may be left over from an earlier call. Loop
  // to m, not to G.size().
  if (G.size() < m) G.resize(m);
  auto evaluate = [&]() {
    // r holds the negated distances, ready to be the right-hand side.
    for (size_type i = 0; i < m; ++i) r[i] = -list[ks[i]]->grad(P, G[i]);
  };
  evaluate();
  double prev = norm_of(r);
  base_matrix &A = scratch.A;
  A.resize(m, m);
  lavo::pivot_vector &ipvt = scratch.ipvt;
  ipvt.assign(m, 0);
  base_node old;
  int it = 0;
  do {
    old = P;
    for (size_type i = 0; i < m; ++i)
      for (size_type j = 0; j < m; ++j) A(i, j) = bgeot::dot_product(G[i], G[j]);
    // The factorisation overwrites A, which is why it is refilled in every pass. The product of
    // its diagonal is then the determinant up to sign, which tends to zero for parallel or
    // repeated gradients.
    const lavo::lu_status st = lavo::lu_factor_dense(A, ipvt);
    double det = 1;
    for (size_type i = 0; i < m; ++i) det *= A(i, i);
    if (st == 0 && std::abs(det) >= 1e-40) {
      lavo::lu_solve_factored(A, ipvt, x, r);
      base_small_vector delta(P.size());
      for (size_type i = 0; i < m; ++i) add_scaled(delta, x[i], G[i]);
      P += delta;
      evaluate();
      // The step made the residual worse, so P is pulled back: taking away 1/2, then 1/4 of delta
      // leaves 1/2, then 1/4 of the step. The first step is accepted without this check.
      if (it > 0 && norm_of(r) > prev) {
        double alpha = 1;
        while (alpha > 1e-15) {
          alpha /= 2;
          add_scaled(P, -alpha, delta);
          evaluate();
          if (norm_of(r) <= prev) break;
        }
        if (alpha < 1e-15) break;
      }
    } else {
      // With dependent gradients the joint system is unusable, so the constraints are handled one
      // after another. The outcomes are not tested because the final residuals decide.
      for (size_type i = 0; i < m; ++i) try_projection(*list[ks[i]], P, true);
      evaluate();
    }
    evaluate();
    ++it;
    prev = norm_of(r);
  } while ((prev > 1e-14 || vect_dist2(P, old) > 1e-14) && it < 1000);
  // The negated comparison also turns a NaN residual into a failure.
  for (double v : r)
    if (!(std::abs(v) <= 1e-8)) return false;
  return true;
}

double largest_eigenvalue_magnitude(const base_matrix &H) {
  const size_type n = H.nrows();
  if (H.ncols() != n) LAVO_THROW_ERROR("Matrix is not symmetric");
  if (n == 0) return 0;
  // Asymmetry is measured against the largest entry, so the check does not depend on the scale of
  // H. A null matrix passes, as 0 > 0 is false.
  double big = 0;
  for (double v : H.as_vector()) big = std::max(big, std::abs(v));
  const double eps = std::numeric_limits<double>::epsilon();
  for (size_type i = 0; i < n; ++i)
    for (size_type j = 0; j < i; ++j)
      if (std::abs(H(i, j) - H(j, i)) > eps * big) LAVO_THROW_ERROR("Matrix is not symmetric");
  std::vector<double> lambda(n);
  lavo::qr_eigenvalues(H, lambda, 3 * eps);
  double m = 0;
  for (double l : lambda) m = std::max(m, std::abs(l));
  return m;
}

// The radius is |G| over the largest curvature term. For x^2 + y^2 - 1 at (1, 0), G = (2, 0) and
// both eigenvalues are 2, giving 1. On a flat surface with unit gradient the floor of 1e-10 gives
// 1e10 and avoids dividing by zero.
double estimate_curvature_radius(const mesher_signed_distance &D, const base_node &P, bool project) {
  base_node Q(P);
  if (project) try_projection(D, Q, true);
  base_small_vector G;
  D.grad(Q, G);
  base_matrix H;
  D.hess(Q, H);
  return vect_norm2(G) / std::max(largest_eigenvalue_magnitude(H), 1e-10);
}

double min_curvature_radius_of_constraints(const constraint_list &list, const dal::bit_vector &S,
                                           const base_node &P) {
  // Also the answer for an empty S. P is taken to lie on the constraints already, so no projection
  // is asked for.
  double r = 1e10;
  for (size_type k : S) r = std::min(r, estimate_curvature_radius(*list[k], P, false));
  return r;
}

// Mesher projections.

dal::bit_vector mesher::marks(const base_node &P) const {
  dal::bit_vector bv;
  dist(P, bv);
  return bv;
}

const dal::bit_vector &mesher::marks_scratch(const base_node &P) const {
  // Clearing matters because a composite leaves bits alone when it marks nothing. The returned
  // reference is to a shared buffer that the next call overwrites.
  scratch_marks_.sup_range(0, scratch_marks_.extent()); // keeps its storage, unlike clear()
  dist(P, scratch_marks_);
  return scratch_marks_;
}

bool mesher::settle_on_constraint(base_node &P, size_type k) const {
  const mesher_signed_distance &c = *constraints[k];
  base_small_vector &G = scratch_grad_;
  double d = c.grad(P, G);
  // Bounded like its siblings: a constraint without zero set would loop forever.
  int it = 0;
  for (; std::abs(d) > 1e-10; ++it) {
    if (it >= max_newton_steps) LAVO_THROW_ERROR(bad_distance);
    newton_step(P, d, G);
    d = c.grad(P, G);
  }
  // Tells whether P was stepped at all, which project_on_constraints uses to skip needless work.
  return it > 0;
}

void mesher::project_on_constraint(base_node &P, size_type k) const { settle_on_constraint(P, k); }

bool mesher::settle_inside(base_node &P) const {
  base_small_vector &G = scratch_grad_;
  double d = dist.grad(P, G);
  // Points inside, or at most 1e-10 outside, stay put. A step may overshoot inwards, so the loop
  // then works on |d| and can approach the boundary from either side.
  if (!(d > 0 && std::abs(d) > 1e-10)) return false;
  for (int it = 0; std::abs(d) > 1e-10; ++it) {
    if (it >= max_newton_steps) LAVO_THROW_ERROR(bad_distance);
    newton_step(P, d, G);
    d = dist.grad(P, G);
  }
  return true;
}

void mesher::project_if_outside(base_node &P) const { settle_inside(P); }

bool mesher::project_on_constraints(base_node &P, const dal::bit_vector &S) const {
  if (S.card() == 0) {
    project_if_outside(P);
    return true;
  }
  const size_type n = P.size(), m = S.card();
  // A projection ends where its function's value asks for no step: called again on the
  // same point it would evaluate the same value and stop at once. So each projection
  // (the constraints of S, then the domain) records the number of moves of P it has
  // seen, and is skipped while P has not moved since it ended.
  std::vector<size_type> &seen = settled_at_;
  const size_type unknown = size_type(-1);
  // unknown differs from the initial 0 of moves, so every projection runs in round one. If the
  // sole constraint moves P and the domain does not, both entries end at 1; round two skips both,
  // finds P unmoved and goes on to the check.
  seen.assign(m + 1, unknown);
  size_type moves = 0;
  double old[16]; // points have at most 16 components; a plain copy does not share P's storage
  for (int r = 1;; ++r) {
    std::copy(P.begin(), P.end(), old);
    size_type j = 0;
    for (size_type k : S) {
      if (seen[j] != moves && settle_on_constraint(P, k)) ++moves;
      seen[j++] = moves;
    }
    if (seen[m] != moves && settle_inside(P)) ++moves;
    seen[m] = moves;
    double moved = 0;
    const double *q = P.base();
    for (size_type d = 0; d < n; ++d) moved += (q[d] - old[d]) * (q[d] - old[d]);
    // A whole round without movement ends the alternation. That alone is no success: P must also
    // be marked on every constraint of S.
    if (std::sqrt(moved) <= 1e-14) return r < 1000 && marks_scratch(P).contains(S);
    if (r >= 1000) return false;
  }
}

bool mesher::project_and_check(base_node &P, const dal::bit_vector &S) const {
  // The returned flag is dropped on purpose of the test below: zero residuals do not show that P
  // lies on the boundary of the domain, whereas the marks do.
  constrained_projection(P, constraints, S);
  return marks_scratch(P).contains(S);
}

void mesher::project_to_boundary(size_type i) {
  base_node &P = points[i];
  base_small_vector &G = scratch_grad_;
  // Unlike settle_inside, this also moves points that lie inside, out to the boundary.
  double d = dist.grad(P, G);
  for (int it = 0; std::abs(d) > 1e-10; ++it) {
    if (it >= max_newton_steps) LAVO_THROW_ERROR(bad_distance << " X=" << P << ", G=" << G << " d = " << d);
    newton_step(P, d, G);
    d = dist.grad(P, G);
  }
  // The constraint set is recomputed at the new position, while the fixed flag is carried over.
  statuses[i] = intern_status(statuses[i]->fixed, marks(P));
}

void mesher::reproject_point(size_type i) {
  // Interned records never move or change: no copy of the set is needed.
  const dal::bit_vector &old = statuses[i]->constraints;
  project_on_constraints(points[i], old);
  // now refers to the shared mark buffer, so marks_scratch must not be called again before its
  // last use below.
  const dal::bit_vector &now = marks_scratch(points[i]);
  if (verbosity >= 2) {
    if (!now.contains(old)) {
      std::cout << "Point #" << i << " has been downgraded from ";
      print_set(std::cout, old) << " to ";
      print_set(std::cout, now) << "\n";
    } else if (old.card() < now.card()) {
      std::cout << "Point #" << i << " has been upgraded from ";
      print_set(std::cout, old) << " to ";
      print_set(std::cout, now) << "\n";
    }
  }
  if (now != old) {
    statuses[i] = intern_status(statuses[i]->fixed, now);
    quiet_iterations = 0;
  }
}

void mesher::project_boundary_face_points() {
  mesh m;
  fill_mesh(m, 1);
  // Points are collected first and moved afterwards, so statuses stay unchanged during the scan
  // and a point shared by several faces is projected once. Point numbers of m index statuses and
  // points directly, so fill_mesh must keep the numbering.
  dal::bit_vector T;
  for (size_type cv : m.convex_index()) {
    const short_type nf = m.structure_of_convex(cv)->nb_faces();
    for (short_type f = 0; f < nf; ++f) {
      // A face without a neighbour is on the outside of the mesh. A point of it with no constraint
      // has not been placed on the boundary yet.
      if (m.neighbour_of_convex(cv, f) != bgeot::mesh_structure::none) continue;
      for (size_type i : m.ind_points_of_face_of_convex(cv, f)) {
        if (statuses[i]->constraints.card() == 0)
          T.add(i);
        else if (dist(points[i]) < -0.01)
          std::cout << "WARNING, point " << i << " incoherent !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!" << std::endl;
      }
    }
  }
  if (T.card() == 0) return;
  quiet_iterations = 0;
  if (verbosity >= 2) print_set(std::cout << "points to project : ", T) << "\n";
  for (size_type i : T) project_to_boundary(i);
}

} // namespace velmor
