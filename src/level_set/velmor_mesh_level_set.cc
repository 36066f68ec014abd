// The mesh cut by level sets: classification of the convexes, crack tips, zones and the
// merged cut mesh. The cut of one convex is in velmor_mesh_level_set_cut.cc.
#include "level_set/velmor_mesh_level_set.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/core_error.h"
#include "core/bgeot_vector_ops.h"
#include "lavo/lavo_lu.h"
#include "level_set/velmor_level_set.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "mesher/velmor_mesher.h"
#include "mesher/velmor_mesher_record.h"
#include "level_set/velmor_mesh_level_set_detail.h"

namespace velmor {

namespace mesh_level_set_detail {

// Finds the extremes of a polynomial of degree at most 2 on the reference simplex. Each mask picks
// a non-empty subset of the n + 1 vertices, that is a vertex, an edge, a face or the whole
// simplex; in 2-D the 7 masks give 3 vertices, 3 edges and the interior. The critical point of f
// restricted to each subset is a candidate, and the extremes lie among these. The Hessian is read
// once at the origin, so a higher degree would give wrong critical points.
simplex_range range_on_reference_simplex(const mesher_level_set &f, size_type n, bool with_points) {
  base_node O(n), a(n), x(n);
  base_small_vector g(n), r(n);
  base_matrix H;
  f.grad(O, g);
  f.hess(O, H); // constant
  simplex_range range;
  std::vector<size_type> idx;
  base_matrix E, A;
  std::vector<double> b, t;
  lavo::pivot_vector ipvt;
  for (std::uint64_t mask = 1; mask < (std::uint64_t(1) << (n + 1)); ++mask) {
    idx.clear();
    for (size_type k = 0; k <= n; ++k)
      if (mask & (std::uint64_t(1) << k)) idx.push_back(k);
    // Vertex k > 0 is the unit vector e_(k-1).
    auto vertex = [&](size_type k, base_node &v) {
      v.fill(0.0);
      if (k > 0) v[k - 1] = 1.0;
    };
    vertex(idx[0], a);
    const size_type m = idx.size() - 1;
    bool inside = true;
    // A single vertex has no critical point to solve for: x stays at a and f is read there.
    x = a;
    if (m > 0) {
      // x = a + E t: E^T H E t = -E^T (g + H a).
      E.resize(n, m);
      base_node v(n);
      for (size_type j = 0; j < m; ++j) {
        vertex(idx[j + 1], v);
        for (size_type i = 0; i < n; ++i) E(i, j) = v[i] - a[i];
      }
      // r is the gradient of f at a: the gradient at the origin plus H a, exact because the
      // gradient of a quadratic is affine.
      for (size_type i = 0; i < n; ++i) {
        r[i] = g[i];
        for (size_type k = 0; k < n; ++k) r[i] += H(i, k) * a[k];
      }
      A.resize(m, m);
      ipvt.resize(m);
      b.assign(m, 0.0);
      t.resize(m);
      // Example on the segment with f = x^2 - x: a = 0, E = 1, g = -1 and H = 2 give A = 2 and b =
      // 1, so t = 0.5 and the value read is -0.25.
      for (size_type p = 0; p < m; ++p) {
        for (size_type i = 0; i < n; ++i) b[p] -= E(i, p) * r[i];
        for (size_type q = 0; q < m; ++q) {
          double s = 0;
          for (size_type i = 0; i < n; ++i)
            for (size_type k = 0; k < n; ++k) s += E(i, p) * H(i, k) * E(k, q);
          A(p, q) = s;
        }
      }
      // A singular restriction has its extrema on the faces around it, visited by other masks.
      if (lavo::lu_factor_dense(A, ipvt)) continue;
      lavo::lu_solve_factored(A, ipvt, t, b);
      double sum = 0;
      for (size_type c = 0; c < m; ++c) {
        sum += t[c];
        // The t are weights on the edges from a, so the point is in the face when none is negative
        // and their sum is at most 1. The negated comparisons also reject a NaN from a nearly
        // singular solve.
        if (!(t[c] >= 0)) inside = false;
      }
      if (!(sum <= 1)) inside = false;
      if (!inside) continue;
      for (size_type j = 0; j < m; ++j)
        for (size_type i = 0; i < n; ++i) x[i] += E(i, j) * t[j];
    }
    // A value of f at a point of the simplex: an inexact critical point never gives a
    // value f does not take there.
    const double fx = f(x);
    if (fx < range.lo) {
      range.lo = fx;
      if (with_points) range.at_lo = x;
    }
    if (fx > range.hi) {
      range.hi = fx;
      if (with_points) range.at_hi = x;
    }
  }
  return range;
}

// Encloses f between its smallest and largest Bernstein coefficients of degree 2, which takes
// values at the vertices and edge middles and no solve. The enclosure holds for degree 2 at most
// and may be loose: for f = x - x^2 on the segment it gives [0, 0.5] where the maximum is 0.25.
std::pair<double, double> bernstein_bounds(const mesher_level_set &f, size_type n) {
  base_node a(n), b(n), m(n);
  auto vertex = [&](size_type k, base_node &v) {
    v.fill(0.0);
    if (k > 0) v[k - 1] = 1.0;
  };
  double lo = 1e300, hi = -1e300;
  for (size_type i = 0; i <= n; ++i) {
    vertex(i, a);
    const double fa = f(a);
    lo = std::min(lo, fa);
    hi = std::max(hi, fa);
    for (size_type j = i + 1; j <= n; ++j) {
      vertex(j, b);
      for (size_type k = 0; k < n; ++k) m[k] = 0.5 * (a[k] + b[k]);
      // The coefficient of an edge follows from f(m) = (fa + 2 c + fb) / 4 at its middle.
      const double c = 2 * f(m) - 0.5 * (fa + f(b));
      lo = std::min(lo, c);
      hi = std::max(hi, c);
    }
  }
  return {lo, hi};
}

} // namespace mesh_level_set_detail

mesh_level_set::mesh_level_set(const mesh &m) { attach_mesh(m); }

mesh_level_set::~mesh_level_set() = default;

void mesh_level_set::attach_mesh(const mesh &m) {
  if (mesh_) LAVO_THROW_ERROR("mesh_level_set already initialized");
  mesh_ = &m;
  // The dependency is what brings a change of the mesh to update_from_context, which clears
  // adapted_.
  add_dependency(m);
  adapted_ = false;
}

void mesh_level_set::insert_level_set(const level_set &ls) {
  // A level set on another mesh would be read through the wrong convexes.
  if (&ls.linked_mesh() != mesh_) LAVO_THROW_ERROR("The meshes of the levelset and the mesh_levelset are not the same!");
  // A second insertion changes nothing and leaves the present cut adapted.
  if (std::find(level_sets_.begin(), level_sets_.end(), &ls) != level_sets_.end()) return;
  // The position in level_sets_ is the position of the level set's character in the signatures, so
  // removing one shifts those after it until adapt rebuilds the signatures.
  level_sets_.push_back(&ls);
  touch();
  adapted_ = false;
}

void mesh_level_set::remove_level_set(const level_set &ls) {
  auto it = std::find(level_sets_.begin(), level_sets_.end(), &ls);
  if (it == level_sets_.end()) return;
  level_sets_.erase(it);
  adapted_ = false;
  touch();
}

// Common access to the record of a cut convex: the caller gives the message for an uncut one. The
// reference returned lives in cut_cv_, which adapt clears.
const mesh_level_set::cut_convex_info &mesh_level_set::checked_info(size_type cv, const char *not_cut) const {
  auto it = cut_cv_.find(cv);
  if (it == cut_cv_.end()) LAVO_THROW_ERROR(not_cut);
  // Reading a replaced convex through the old cut would silently give wrong geometry.
  if (!mesh_->convex_index().is_in(cv) || mesh_->version_of_convex(cv) != it->second.version)
    LAVO_THROW_ERROR("convex " << cv << " changed since the cut was computed: call adapt again");
  return it->second;
}

const mesh &mesh_level_set::sub_mesh_of_convex(size_type cv) const {
  return *checked_info(cv, "This element is not cut !").sub_mesh;
}

const mesh_level_set::sign_zone_set &mesh_level_set::zones_of_convex(size_type cv) const {
  return checked_info(cv, "You cannot call this function for uncut convexes").zones;
}

const mesh_region &mesh_level_set::level_set_faces_of_convex(size_type cv) const {
  return checked_info(cv, "This element is not cut !").ls_faces;
}

const std::string &mesh_level_set::signature_of_convex(size_type cv) const {
  static const std::string none;
  // Both a number beyond the table and a convex without a signature give the shared empty string.
  return (cv < signature_of_cv_.size() && signature_of_cv_[cv]) ? *signature_of_cv_[cv] : none;
}

void mesh_level_set::adapt() {
  if (!mesh_) LAVO_THROW_ERROR("Uninitialized mesh_level_set");
  context_check();
  // Zone sets hold pointers into zones_, and zones hold pointers into signatures_: these are
  // emptied together, and a zone set a caller copied earlier must not be read after this.
  cut_cv_.clear();
  signatures_.clear();
  signature_of_cv_.assign(mesh_->convex_index().last_true() + 1, nullptr);
  zones_.clear();
  refused_at_ = size_type(-1);
  for (size_type cv : mesh_->convex_index()) {
    try {
      const double radius = mesh_->convex_radius_estimate(cv);
      std::string s;
      dal::bit_vector P, S;
      classify_convex(cv, radius, s, P, S);
      // Equal signatures share one string; nodes of a std::set do not move, so the pointer stays
      // good through later insertions.
      signature_of_cv_[cv] = &*signatures_.insert(s).first;
      // Without a level set in P the convex gets no record in cut_cv_, even if its signature holds
      // a '0'.
      if (P.card() != 0) {
        cut_element(P, S, cv, radius);
        find_zones_of_convex(cv, s, radius);
      }
    } catch (...) {
      // The cut is left half made: its users refuse it, naming the convex.
      refused_at_ = cv;
      throw;
    }
  }
  // Tips are looked for at the points of the finished sub-meshes, hence after the loop.
  detect_crack_tips();
  adapted_ = true;
  // Integration methods and spaces built on the cut follow it.
  touch();
}

// Fills the signature s, the set P of level sets that cut cv, and its subset S of those whose
// secondary function changes sign there too. With three level sets, the first negative, the second
// crossing without a secondary function and the third crossing where its secondary one is
// positive, s is "-*0", P is {1} and S is empty.
void mesh_level_set::classify_convex(size_type cv, double radius, std::string &s, dal::bit_vector &P,
                                     dal::bit_vector &S) const {
  P.clear();
  S.clear();
  s.assign(level_sets_.size(), '*');
  for (size_type i = 0; i < level_sets_.size(); ++i) {
    const level_set &ls = *level_sets_[i];
    const int r = level_set_sign_on_convex(cv, ls, 0, radius);
    if (r != 0) {
      s[i] = r < 0 ? '-' : '+';
      continue;
    }
    if (!ls.has_secondary()) {
      P.add(i);
      continue;
    }
    const int r2 = level_set_sign_on_convex(cv, ls, 1, radius);
    if (r2 == 0) {
      S.add(i);
      P.add(i);
    } else if (r2 < 0) {
      // The secondary function is negative on the whole convex: the primary one cuts right through
      // it, and the secondary one need not be followed by the cut.
      P.add(i);
    } else {
      s[i] = '0';
    }
  }
}

// Reads the nodal values first, then looks for a crossing between the nodes: by exact extremes for
// degree 2 or less on a simplex, by projections from drawn points otherwise. The tolerance scales
// with the radius of the convex.
int mesh_level_set::level_set_sign_on_convex(size_type cv, const level_set &ls, unsigned which, double radius) const {
  const mesh_fem &mf = ls.get_mesh_fem();
  // The values are indexed directly by the convex's dof numbers, which a reduced space would not
  // allow.
  if (mf.is_reduced()) LAVO_THROW_ERROR("Internal error");
  const double eps = 1e-8 * radius;
  const std::vector<double> &v = ls.values(which);
  int p = 0;
  for (size_type d : mf.dofs_of_convex(cv)) {
    // A dof without a stored value counts as 0, and so as a crossing.
    const double x = d < v.size() ? v[d] : 0.0;
    const int t = x < -eps ? -1 : (x > eps ? 1 : 0);
    if (p == 0) p = t;
    // One node within the tolerance is enough to report a crossing, as are two nodes of opposite
    // signs.
    if (t == 0 || t * p < 0) return 0;
  }
  // One sign at the nodes: the polynomial may still cross inside the convex.
  const mesher_level_set mls = ls.mls_of_convex(cv, which, false);
  const size_type n = mesh_->trans_of_convex(cv)->dim();
  if (mls.base_polynomial().degree() <= 2 && mesh_->trans_of_convex(cv)->basic_structure() == bgeot::simplex_structure(dim_type(n))) {
    // Crossed beyond the nodes' tolerance where its extremum lies; most convexes are far
    // enough that the Bernstein bounds already tell.
    const std::pair<double, double> bounds = mesh_level_set_detail::bernstein_bounds(mls, n);
    // Only the side opposite to p matters: for p > 0 a lower bound of at least -eps rules out a
    // crossing without the search.
    if (p > 0 ? bounds.first >= -eps : bounds.second <= eps) return p;
    const mesh_level_set_detail::simplex_range r = mesh_level_set_detail::range_on_reference_simplex(mls, n, false);
    return (p > 0 ? r.lo < -eps : r.hi > eps) ? 0 : p;
  }
  base_node X(n);
  base_small_vector G;
  // The generator is seeded from the convex's coordinates, so repeated calls on the same convex
  // draw the same points and give the same answer.
  std::mt19937 draws = mesh_level_set_detail::convex_generator(*mesh_, cv);
  mesh_level_set_detail::random_point(X, draws);
  X *= 0.01;
  const double d = mls.grad(X, G);
  // |d| / |G| estimates the distance from a point near the origin to the zero set. Beyond 2.5,
  // more than the diagonal of a unit cube (about 1.73), the convex is taken as not crossed.
  if (std::abs(d) > 2.5 * bgeot::vect_norm2(G)) return p;
  std::unique_ptr<mesher_signed_distance> ref(mesh_level_set_detail::reference_shape(mesh_->trans_of_convex(cv)));
  // Where in the reference convex is the function not positive, and not negative?
  auto reaches = [&](const mesher_level_set &f) {
    // The empty deleters make these pointers non-owning: ref and f keep their owners and outlive
    // the intersection.
    std::shared_ptr<const mesher_signed_distance> a(ref.get(), [](const mesher_signed_distance *) {});
    std::shared_ptr<const mesher_signed_distance> b(&f, [](const mesher_signed_distance *) {});
    mesher_intersection both(a, b);
    mesh_level_set_detail::random_point(X, draws);
    // The projection may stop outside the reference convex, so the point it reached is tested
    // again.
    return try_projection(both, X, false) && (*ref)(X) <= 1e-8;
  };
  if (!reaches(mls)) return p;
  const mesher_level_set inv = ls.mls_of_convex(cv, which, true);
  // A crossing needs a point on each side: the first search accepted f, this one its inverted
  // counterpart.
  return reaches(inv) ? 0 : p;
}

void mesh_level_set::detect_crack_tips() {
  crack_tips_.clear();
  for (const auto &c : cut_cv_) {
    const size_type cv = c.first;
    bool tip = false;
    for (const level_set *ls : level_sets_) {
      // Once a tip is found the remaining level sets are passed over; the breaks below leave only
      // the loops over points and sub-convexes.
      if (tip || !ls->has_secondary()) continue;
      const mesher_level_set m0 = ls->mls_of_convex(cv, 0), m1 = ls->mls_of_convex(cv, 1);
      const mesh &sub = *c.second.sub_mesh;
      for (size_type k : sub.convex_index()) {
        for (size_type ip : sub.ind_points_of_convex(k)) {
          const base_node &P = sub.points()[ip];
          // A tip is a sub-mesh point where both functions vanish, so it is seen only if the cut
          // placed a point there. The tolerance is absolute.
          if (std::abs(m0(P)) < 1e-10 && std::abs(m1(P)) < 1e-10) {
            tip = true;
            break;
          }
        }
        if (tip) break;
      }
    }
    if (tip) crack_tips_.add(cv);
  }
}

void mesh_level_set::global_cut_mesh(mesh &out) const {
  // out must not be the linked mesh, which would be emptied before it is read.
  out.clear();
  std::vector<size_type> idx, ids, newk;
  for (size_type cv : mesh_->convex_index()) {
    const bgeot::pgeometric_trans pgt = mesh_->trans_of_convex(cv);
    if (!convex_is_cut(cv)) {
      out.add_convex_by_points(pgt, mesh_->points_of_convex(cv));
      continue;
    }
    const cut_convex_info &info = checked_info(cv, "This element is not cut !");
    const mesh &sub = *info.sub_mesh;
    base_matrix G;
    mesh_->points_of_convex_matrix(cv, G);
    idx.assign(sub.points_index().last_true() + 1, size_type(-1));
    // Sub-mesh points are in reference coordinates; G carries them to real ones, and idx keeps
    // their numbers in out.
    for (size_type i : sub.points_index()) idx[i] = out.add_point(pgt->transform(sub.points()[i], G));
    newk.assign(sub.convex_index().last_true() + 1, size_type(-1));
    for (size_type k : sub.convex_index()) {
      ids.clear();
      for (size_type ip : sub.ind_points_of_convex(k)) ids.push_back(idx[ip]);
      // The sub-convex keeps its own transformation, so curved ones stay curved in out.
      newk[k] = out.add_convex(sub.trans_of_convex(k), ids.begin());
    }
    // The recorded faces use sub-mesh numbers, which newk turns into the numbers given by out.
    for (mesh_region_visitor v(info.ls_faces); !v.finished(); ++v)
      if (v.is_face()) out.region(0).add(newk[v.cv()], v.f());
  }
}

std::size_t mesh_level_set::memsize() const {
  const std::size_t n = level_sets_.size();
  std::size_t s = sizeof(*this) + 4 * n;
  // With 2 level sets, a cut convex of 3 zones adds 36 + 3 * 34 = 138 bytes to its sub-mesh.
  for (const auto &c : cut_cv_) s += 36 + c.second.sub_mesh->memsize() + c.second.zones.size() * (n + 32);
  return s;
}

// Zones.

int mesh_level_set::sign_in_subconvex(size_type cv, const level_set &ls, size_type k, double radius) const {
  const mesher_level_set m0 = ls.mls_of_convex(cv, 0);
  const mesher_level_set m1 = ls.has_secondary() ? ls.mls_of_convex(cv, 1) : m0;
  return sign_in_subconvex(*cut_cv_.at(cv).sub_mesh, ls.has_secondary(), m0, m1, k, radius);
}

int mesh_level_set::sign_in_subconvex(const mesh &sub, bool secondary, const mesher_level_set &m0,
                                      const mesher_level_set &m1, size_type k, double radius) const {
  const double eps = 1e-7 * radius;
  double g = 0, smin = 1;
  int p = 0;
  bool mixed = false;
  for (size_type ip : sub.ind_points_of_convex(k)) {
    const base_node &P = sub.points()[ip];
    const double v = m0(P);
    // g keeps the value of largest magnitude, whose sign decides the side: points on the level
    // set, near 0, cannot outweigh the others.
    if (std::abs(v) > std::abs(g)) g = v;
    if (secondary) smin = std::min(smin, m1(P));
    const int t = v < -eps ? -1 : (v > eps ? 1 : 0);
    if (p == 0) p = t;
    if (t == 0 || t * p < 0) mixed = true;
  }
  // The sub-convex touches the primary level set where the secondary function is nowhere clearly
  // negative: the cut is absent there and both sides connect. For a radius of 1, primary values 0,
  // 0, 0.3 give 0 if the secondary ones are at least -1e-4, and +1 if one is -0.5.
  if (mixed && secondary && smin >= -1e-4 * radius) return 0;
  return g < 0 ? -1 : 1;
}

void mesh_level_set::find_zones_of_convex(size_type cv, const std::string &s, double radius) {
  cut_convex_info &info = cut_cv_.at(cv);
  info.zones.clear();
  const mesh &sub = *info.sub_mesh;
  // The functions on cv of the level sets that cross it, made once for all sub-convexes.
  std::vector<mesher_level_set> m0(level_sets_.size()), m1(level_sets_.size());
  for (size_type i = 0; i < level_sets_.size(); ++i) {
    // The other entries stay default-constructed; the loop below skips the same characters and
    // never reads them.
    if (s[i] != '*' && s[i] != '0') continue;
    m0[i] = level_sets_[i]->mls_of_convex(cv, 0);
    if (level_sets_[i]->has_secondary()) m1[i] = level_sets_[i]->mls_of_convex(cv, 1);
  }
  std::string t;
  for (size_type k : sub.convex_index()) {
    // Slivers are left out, as their signs come from rounding and could add a false zone.
    if (sub.convex_area_estimate(k) <= 1e-8) continue;
    t = s;
    for (size_type i = 0; i < level_sets_.size(); ++i) {
      if (t[i] != '*' && t[i] != '0') continue;
      const bool secondary = level_sets_[i]->has_secondary();
      const int r = sign_in_subconvex(sub, secondary, m0[i], secondary ? m1[i] : m0[i], k, radius);
      t[i] = r < 0 ? '-' : (r == 0 ? '0' : '+');
    }
    // A '0' left in t stands for both signs, so this sub-convex joins the zones on the two sides
    // of that level set.
    merge_signature(t, info.zones);
  }
}

// Replaces the first '0' by each sign in turn and recurses, so k zeros give 2^k signatures: "0-0"
// gives "+-+", "+--", "--+" and "---". s is edited in place and restored before returning.
void mesh_level_set::expand_signature(std::string &s, sign_zone &zone) const {
  const std::string::size_type pos = s.find('0');
  if (pos != std::string::npos) {
    s[pos] = '+';
    expand_signature(s, zone);
    s[pos] = '-';
    expand_signature(s, zone);
    s[pos] = '0';
    return;
  }
  zone.insert(&*signatures_.insert(s).first);
}

void mesh_level_set::merge_signature(const std::string &s, sign_zone_set &zones) const {
  sign_zone z;
  // A copy, since the expansion writes into its argument.
  std::string t = s;
  expand_signature(t, z);
  sign_zone_set one;
  one.insert(&*zones_.insert(z).first);
  merge_zone_sets(zones, one);
}

void mesh_level_set::merge_zone_sets(sign_zone_set &target, const sign_zone_set &added) const {
  for (const sign_zone *a : added) {
    // r grows as it absorbs the zones it meets. One pass is enough while the zones of target are
    // pairwise disjoint, since what r absorbs is shared with no other; inserting the union keeps
    // them so. Target {"+"}, {"-"} and an added zone {"+", "-"} end as a single zone.
    sign_zone r = *a;
    for (auto it = target.begin(); it != target.end();) {
      const sign_zone &b = **it;
      const bool share = std::any_of(r.begin(), r.end(), [&](const std::string *p) { return b.count(p) != 0; });
      if (share) {
        r.insert(b.begin(), b.end());
        it = target.erase(it);
      } else {
        ++it;
      }
    }
    target.insert(&*zones_.insert(r).first);
  }
}

} // namespace velmor
