/*
 * Builds reference convexes (simplices, equilateral simplices, products and point-only
 * placeholders) and answers, for those with a geometry, where a point lies relative to the convex
 * or to the hyperplane of one face. A builder forms a key and returns the stored object if there
 * is one; otherwise it computes points and normals, fills a new object through convex_ref_builder
 * and stores it with its dependencies, so equal requests share one object. A convex may also name
 * a basic convex, either itself or its degree-one counterpart, on which the decomposition into
 * simplices is computed and cached.
 */
#include "geometry/bgeot_convex_ref.h"

#include "core/core_error.h"
#include "geometry/bgeot_mesh_structure.h"
#include "core/dal_singleton.h"

#include <cmath>
#include <memory>
#include <stdexcept>

namespace bgeot {

// ---------------------------------------------------------------- direct product

namespace {

/// Key under which a structure that was not stored yet is stored for a product.
class special_convex_structure_key_ : public dal::simple_key<const convex_structure *> {
public:
  explicit special_convex_structure_key_(const convex_structure *s) : simple_key(s) {}
};

// The early return keeps a structure that is already registered, under whatever key, from being
// registered a second time under its address.
void store_if_needed(const pconvex_structure &s) {
  if (dal::exists_stored_object(s)) return;
  dal::add_stored_object(new special_convex_structure_key_(s.get()), s, dal::AUTODELETE_STATIC_OBJECT);
}

} // namespace

base_convex convex_direct_product(const base_convex &a, const base_convex &b) {
  // Must come before the coordinate counts below, which are read from point 0 of each factor.
  if (a.points().empty() || b.points().empty())
    throw std::invalid_argument("convex_direct_product : null convex product");
  store_if_needed(a.structure());
  store_if_needed(b.structure());
  const size_type pa = size_type(a.points().size()), pb = size_type(b.points().size());
  const size_type da = a.points()[0].size(), db = b.points()[0].size();
  // The first factor's index runs fastest: with pa = 3, the pair (i, j) = (1, 1) lands at 1 + 3 *
  // 1 = 4.
  std::vector<base_node> pts(pa * pb);
  for (size_type j = 0; j < pb; ++j)
    for (size_type i = 0; i < pa; ++i) {
      base_node p(da + db);
      double *w = p.write_access();
      for (size_type k = 0; k < da; ++k) w[k] = a.points()[i][k];
      for (size_type k = 0; k < db; ++k) w[da + k] = b.points()[j][k];
      pts[i + pa * j] = p;
    }
  return base_convex(convex_product_structure(a.structure(), b.structure()), pts);
}

// ---------------------------------------------------------------- stored point tables

namespace {

class stored_point_tab_key : public dal::static_stored_object_key {
public:
  explicit stored_point_tab_key(const stored_point_tab *t) : t_(t) {}
  // Strict lexicographic order on exact coordinates, with no tolerance: two tables that differ by
  // one rounding error are different keys. Equal tables give false both ways round, which is what
  // lets a search find an existing one. A table that is a prefix of another sorts first.
  bool compare(const dal::static_stored_object_key &oo) const override {
    const stored_point_tab &x = *t_, &y = *static_cast<const stored_point_tab_key &>(oo).t_;
    if (&x == &y) return false;
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
      const base_node &p = x[i], &q = y[i];
      if (p.size() != q.size()) return p.size() < q.size();
      for (size_type k = 0; k < p.size(); ++k)
        if (p[k] != q[k]) return p[k] < q[k];
    }
    return x.size() < y.size();
  }

private:
  const stored_point_tab *t_;
};

} // namespace

// The probe lives on the stack and serves the search alone. The key that gets stored must point
// into the heap table it is stored with, since it keeps a bare pointer and reads the points again
// at later comparisons.
pstored_point_tab store_point_tab(const std::vector<base_node> &t) {
  stored_point_tab probe(t);
  if (auto o = dal::search_stored_object(stored_point_tab_key(&probe)))
    return dal::stored_cast<stored_point_tab>(o);
  pstored_point_tab p(new stored_point_tab(t));
  dal::add_stored_object(new stored_point_tab_key(p.get()), p, dal::AUTODELETE_STATIC_OBJECT);
  return p;
}

// ---------------------------------------------------------------- builders

struct convex_ref_builder {
  static void set(convex_of_reference &c, const pconvex_structure &cs, std::vector<base_node> pts,
                  std::vector<base_small_vector> normals) {
    c.cvs_ = cs;
    c.pts_ = std::move(pts);
    c.normals_ = std::move(normals);
    // Reads c.pts_, not pts, which has been moved from by now.
    c.ppoints_ = store_point_tab(c.pts_);
  }
  // The basic convex is kept as a plain pointer, so a builder that sets it to another object also
  // records a dependency on that object.
  static void set_basic(convex_of_reference &c, const convex_of_reference *b) { c.basic_ref_ = b; }
};

namespace {

/// Key of simplices (kind 0), equilateral simplices (1) and placeholders (2).
typedef kind_dim_key<1> convex_of_reference_key;

// The pair is ordered: a x b and b x a are distinct entries, as their points and faces are
// numbered differently.
class product_ref_key_ : public dal::simple_key<std::pair<pconvex_ref, pconvex_ref>> {
public:
  product_ref_key_(const pconvex_ref &a, const pconvex_ref &b) : simple_key(std::make_pair(a, b)) {}
};

pconvex_ref found_convex_ref(const dal::pstatic_stored_object &o) { return dal::stored_cast<convex_of_reference>(o); }

// Stores c under key with its structure and points as dependencies.
void store(const pconvex_ref &c, dal::static_stored_object_key *key) {
  dal::add_stored_object(key, c, c->structure(), c->stored_points(), dal::PERMANENT_STATIC_OBJECT);
}

class K_simplex_of_ref_ : public convex_of_reference {
public:
  // Negative inside, zero on the boundary, positive outside. The oblique face contributes sum - 1
  // without division by sqrt(n), so this is not a Euclidean distance there. For (0.2, 0.3): r =
  // max(-0.2, -0.3) = -0.2 and s - 1 = -0.5, giving -0.2.
  double is_in(const base_node &pt) const override {
    const size_type n = dim();
    if (pt.size() != n)
      LAVO_THROW_PLAIN(lavo::dimension_error, "K_simplex_of_ref_::is_in : Dimension does not match");
    // Dimension 0 has no coordinate, and the next line reads pt[0].
    if (n == 0) return 0;
    double s = 0, r = -pt[0];
    for (size_type k = 0; k < n; ++k) {
      s += pt[k];
      r = std::max(r, -pt[k]);
    }
    return std::max(r, s - 1.0);
  }
  // Face 0 is the oblique one, sum = 1; face f > 0 is x_(f-1) = 0. The result is zero on the whole
  // hyperplane, even outside the convex, so combine it with is_in to test the face itself.
  double is_in_face(short_type f, const base_node &pt) const override {
    const size_type n = dim();
    if (pt.size() != n)
      LAVO_THROW_PLAIN(lavo::dimension_error, "K_simplex_of_ref_::is_in_face : Dimension does not match");
    if (f > 0) return std::fabs(pt[f - 1u]);
    double s = 0;
    for (size_type k = 0; k < n; ++k) s += pt[k];
    return std::fabs(s - 1.0);
  }
};

double dot(const base_small_vector &a, const base_small_vector &b) {
  if (a.size() != b.size()) LAVO_THROW_ERROR("dimensions mismatch");
  double s = 0;
  for (size_type k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

class equilateral_simplex_of_ref_ : public convex_of_reference {
public:
  // The normals are outward unit vectors, so the largest signed distance over the faces is
  // negative exactly when the point is strictly inside.
  double is_in(const base_node &pt) const override {
    double r = -1e300;
    for (short_type f = 0; f < structure()->nb_faces(); ++f) r = std::max(r, signed_distance(f, pt));
    return r;
  }
  double is_in_face(short_type f, const base_node &pt) const override { return std::fabs(signed_distance(f, pt)); }

private:
  double signed_distance(short_type f, const base_node &pt) const {
    // Face f is opposite vertex f, so any other vertex lies on it: the last one for f = 0, vertex
    // f - 1 otherwise.
    const base_node &x0 = points()[f == 0 ? dim() : f - 1u];
    if (pt.size() != x0.size()) LAVO_THROW_ERROR("dimensions mismatch");
    return dot(pt - x0, normals()[f]);
  }
};

class product_ref_ : public convex_of_reference {
public:
  pconvex_ref a, b;
  // The larger of the two values is negative or zero only if both parts of the point are in their
  // factors.
  double is_in(const base_node &pt) const override {
    if (pt.size() != dim())
      LAVO_THROW_PLAIN(lavo::dimension_error, "product_ref_::is_in : Dimension does not match");
    base_node xa, xb;
    split(pt, xa, xb);
    return std::max(b->is_in(xb), a->is_in(xa));
  }
  double is_in_face(short_type f, const base_node &pt) const override {
    if (pt.size() != dim()) LAVO_THROW_ERROR("Dimensions mismatch");
    base_node xa, xb;
    split(pt, xa, xb);
    const short_type fa = a->structure()->nb_faces();
    // Faces of a come first, then those of b: if a has 3 faces, f = 4 is face 1 of b. The normals
    // in convex_ref_product follow the same numbering.
    return f < fa ? a->is_in_face(f, xa) : b->is_in_face(short_type(f - fa), xb);
  }

private:
  // Relies on the callers having checked that pt has da + db coordinates.
  void split(const base_node &pt, base_node &xa, base_node &xb) const {
    const size_type da = a->dim(), db = b->dim();
    xa = base_node(da);
    xb = base_node(db);
    for (size_type k = 0; k < da; ++k) xa[k] = pt[k];
    for (size_type k = 0; k < db; ++k) xb[k] = pt[da + k];
  }
};

class generic_dummy_ : public convex_of_reference {
public:
  double is_in(const base_node &) const override { LAVO_THROW_ERROR("Information not available here"); }
  double is_in_face(short_type, const base_node &) const override {
    LAVO_THROW_ERROR("Information not available here");
  }
};

} // namespace

pconvex_ref simplex_of_reference(dim_type n, short_type K) {
  convex_of_reference_key key(0, n, K, 0);
  if (auto o = dal::search_stored_object(key)) return found_convex_ref(o);
  pconvex_structure cs = simplex_structure(n, K);
  const size_type nbpt = cs->nb_points();
  std::vector<base_node> pts(nbpt, base_node(n));
  // Degree 0 has a single node, the barycentre.
  if (K == 0) {
    if (n > 0) pts[0].fill(1.0 / (n + 1));
  } else {
    // The i-fold sum of 1/K, not i/K: node coordinates are those of the lattice counter.
    const double h = 1.0 / K;
    base_node c(n);
    unsigned sum = 0;
    // A counter with the first coordinate fastest; sum is the number of steps of h in c. When it
    // exceeds K, coordinate l is reset and the next advances. For n = 2, K = 2 the nodes are
    // (0,0), (.5,0), (1,0), (0,.5), (.5,.5), (0,1).
    for (size_type r = 0; r < nbpt; ++r) {
      pts[r] = c;
      if (n == 0) break;
      double *q = c.write_access();
      q[0] += h;
      ++sum;
      for (size_type l = 0; l < n && sum > K; ++l) {
        // The coordinate is an accumulated sum of h, so it is rounded to recover its whole number
        // of steps before being taken off sum.
        sum -= unsigned(std::floor(K * q[l] + 0.5));
        q[l] = 0.0;
        if (l + 1 < n) {
          q[l + 1] += h;
          ++sum;
        }
      }
    }
  }
  // Indexed like the faces in is_in_face: normal 0 belongs to the oblique face, normal i to
  // x_(i-1) = 0. The Raviart-Thomas simplex element places its dofs in this order.
  std::vector<base_small_vector> normals(n + 1u, base_small_vector(n));
  if (n > 0) normals[0].fill(1.0 / std::sqrt(double(n)));
  for (size_type i = 1; i <= n; ++i) normals[i][i - 1] = -1.0;
  auto *c = new K_simplex_of_ref_;
  pconvex_ref pc(c);
  convex_ref_builder::set(*c, cs, std::move(pts), std::move(normals));
  store(pc, new convex_of_reference_key(key));
  // A degree-one simplex is its own basic convex, which also ends the recursion below.
  if (K == 1) convex_ref_builder::set_basic(*c, c);
  else {
    pconvex_ref basic = simplex_of_reference(n, 1);
    convex_ref_builder::set_basic(*c, basic.get());
    dal::add_dependency(pc, basic);
  }
  return pc;
}

// Works by recursion on the dimension: the first n vertices are those of the simplex one dimension
// lower with a last coordinate of 0, and the apex is raised above their centroid.
pconvex_ref equilateral_simplex_of_reference(dim_type n) {
  if (n <= 1) return simplex_of_reference(n, 1);
  convex_of_reference_key key(1, n, 0, 0);
  if (auto o = dal::search_stored_object(key)) return found_convex_ref(o);
  pconvex_ref prev = equilateral_simplex_of_reference(dim_type(n - 1));
  std::vector<base_node> pts(n + 1u, base_node(n));
  base_node G(n);
  for (size_type i = 0; i <= n; ++i) {
    if (i < n) {
      for (size_type k = 0; k + 1 < n; ++k) pts[i][k] = prev->points()[i][k];
    } else {
      // At i = n, G is still the sum of the first n vertices, so c is their centroid. Vertex 0 is
      // the origin, hence a height of sqrt(1 - |c|^2) makes the new edges of length 1. For n = 2:
      // c = (0.5, 0), height sqrt(0.75), about 0.866.
      base_node c = G / double(n);
      double s = 0;
      for (size_type k = 0; k + 1 < n; ++k) s += c[k] * c[k];
      c[n - 1] = std::sqrt(1.0 - s);
      pts[i] = c;
    }
    G += pts[i];
  }
  G /= double(n + 1);
  std::vector<base_small_vector> normals(n + 1u);
  for (size_type f = 0; f <= n; ++f) {
    // From vertex f towards the centroid, which in a regular simplex is the outward normal of the
    // opposite face.
    base_small_vector v = G - pts[f];
    normals[f] = v / std::sqrt(dot(v, v));
  }
  auto *c = new equilateral_simplex_of_ref_;
  pconvex_ref pc(c);
  convex_ref_builder::set_basic(*c, c);
  convex_ref_builder::set(*c, simplex_structure(n, 1), std::move(pts), std::move(normals));
  store(pc, new convex_of_reference_key(key));
  return pc;
}

pconvex_ref convex_ref_product(const pconvex_ref &a, const pconvex_ref &b) {
  product_ref_key_ key(a, b);
  if (auto o = dal::search_stored_object(key)) return found_convex_ref(o);
  // Without this check, the recursion on the basic convexes at the end would be given a null
  // operand.
  if (!a->basic_convex_ref() || !b->basic_convex_ref())
    LAVO_THROW_ERROR("convex_ref_product: a placeholder convex has no basic convex; no product with it");
  // Only a warning: the product is still built with the operands in the given order.
  if (a->dim() < b->dim())
    LAVO_WARNING(1, "Illegal convex : swap your operands: dim(cv1)=" << int(a->dim())
                                                                     << " < dim(cv2)=" << int(b->dim()));
  base_convex prod = convex_direct_product(*a, *b);
  const short_type fa = a->structure()->nb_faces(), fb = b->structure()->nb_faces();
  const size_type da = a->dim(), db = b->dim();
  // Each factor's normals are padded with zeros in the other factor's coordinates, so they keep
  // their length.
  std::vector<base_small_vector> normals(fa + fb, base_small_vector(da + db));
  for (short_type k = 0; k < fa; ++k)
    for (size_type i = 0; i < da; ++i) normals[k][i] = a->normals()[k][i];
  for (short_type k = 0; k < fb; ++k)
    for (size_type i = 0; i < db; ++i) normals[fa + k][da + i] = b->normals()[k][i];
  auto *c = new product_ref_;
  pconvex_ref pc(c);
  c->a = a;
  c->b = b;
  convex_ref_builder::set(*c, prod.structure(), prod.points(), std::move(normals));
  dal::add_stored_object(new product_ref_key_(a, b), pc, a, b, c->structure(), c->stored_points(),
                         dal::PERMANENT_STATIC_OBJECT);
  // Otherwise the basic convex is the product of the factors' basic ones. That call takes the
  // first branch, because a basic convex is its own basic convex, so the recursion goes one level
  // deep.
  if (a->basic_convex_ref() == a && b->basic_convex_ref() == b) convex_ref_builder::set_basic(*c, c);
  else {
    pconvex_ref basic = convex_ref_product(a->basic_convex_ref(), b->basic_convex_ref());
    convex_ref_builder::set_basic(*c, basic.get());
    dal::add_dependency(pc, basic);
  }
  return pc;
}

namespace {

struct parallelepiped_of_reference_tab {
  dal::dynamic_array<pconvex_ref> tab;
  // Entries 2 to highest of tab are filled; it starts at 1 because lower dimensions are served by
  // the simplex.
  dim_type highest = 1;
};

} // namespace

pconvex_ref parallelepiped_of_reference(dim_type n) {
  if (n <= 1) return simplex_of_reference(n, 1);
  auto &t = dal::singleton<parallelepiped_of_reference_tab>::instance();
  if (n > t.highest) {
    // The inner call fills the lower dimensions first, so no gap is left below highest. Since a
    // segment has face 0 at x = 1 and face 1 at x = 0, faces 2j and 2j + 1 of the result are x_j =
    // 1 and x_j = 0, the dof order of P1_RT0Q_.
    pconvex_ref p = convex_ref_product(parallelepiped_of_reference(dim_type(n - 1)), simplex_of_reference(1));
    t.tab[n] = p;
    t.highest = n;
  }
  return t.tab[n];
}

pconvex_ref prism_of_reference(dim_type n, short_type K) {
  // For n = 0 the subtraction below would wrap around in an unsigned dimension type.
  if (n < 2) LAVO_THROW_ERROR("prism_of_reference: the dimension must be at least 2, not " << unsigned(n));
  // K applies to both factors: n = 3, K = 2 gives 6 * 3 = 18 points.
  return convex_ref_product(simplex_of_reference(dim_type(n - 1), K), simplex_of_reference(1, K));
}

pconvex_ref generic_dummy_convex_ref(dim_type n, short_type p, short_type nf) {
  convex_of_reference_key key(2, n, p, nf);
  if (auto o = dal::search_stored_object(key)) return found_convex_ref(o);
  base_node pt(n);
  pt.fill(0.05);
  auto *c = new generic_dummy_;
  pconvex_ref pc(c);
  // All p points coincide and there are no normals. No basic convex is set either, so both
  // convex_ref_product and simplexified_convex reject a placeholder.
  convex_ref_builder::set(*c, generic_dummy_structure(n, p, nf), std::vector<base_node>(p, pt), {});
  store(pc, new convex_of_reference_key(key));
  return pc;
}

// ---------------------------------------------------------------- decomposition

namespace {

/// Every decomposition made by simplexified_convex, deleted at unload.
struct cleanup_simplexified_convexes {
  std::vector<const mesh_structure *> list;
  ~cleanup_simplexified_convexes() {
    for (const mesh_structure *m : list) delete m;
  }
};

} // namespace

// Computed at the first call and cached in simplexified_. The returned mesh belongs to the cleanup
// list, so callers must not delete it.
const mesh_structure *convex_of_reference::simplexified_convex() const {
  if (simplexified_) return simplexified_;
  if (basic_ref_ != this) {
    // Separate messages, because basic_ref_ can be null and its point count can then not be
    // printed.
    if (basic_ref_)
      LAVO_THROW_ERROR("always use simplexified_convex on the basic_convex_ref() [this="
                       << nb_points() << ", basic=" << basic_ref_->nb_points());
    LAVO_THROW_ERROR("always use simplexified_convex on the basic_convex_ref() [this=" << nb_points()
                                                                                        << ", basic=none");
  }
  std::unique_ptr<mesh_structure> m(new mesh_structure);
  simplexify_convex(structure(), *m);
  auto &cleanup = dal::singleton<cleanup_simplexified_convexes>::instance();
  // Listed before the release: if push_back throws, m still owns the mesh and frees it.
  cleanup.list.push_back(m.get());
  simplexified_ = m.release();
  return simplexified_;
}

} // namespace bgeot
