/*
 * Builds the shared shapes of simplices, products, hypercubes, prisms and placeholders. Each
 * builder for a simplex, product or placeholder looks its key up in the registry first; on a miss
 * it obtains the face structures, fills a new object through structure_builder and registers it as
 * permanent. Hypercubes and prisms are products with a segment, so their numbering comes from the
 * product builder. Face and basic structures are held by plain pointers, which is why they must be
 * registered and outlive the structures that use them. Two member functions let a private
 * structure receive its points one at a time.
 */
#include "geometry/bgeot_convex_structure.h"

#include "core/core_error.h"
#include "geometry/bgeot_poly.h"


namespace bgeot {

void convex_structure::reset_for_adaptative(const pconvex_structure &s) {
  const convex_structure &b = *s->basic_structure();
  dim_ = b.dim_;
  nbf_ = b.nbf_;
  // The basic structure stays the shared one, so is_basic() is false for this private copy.
  basic_ = b.basic_;
  prod_a_ = b.prod_a_;
  prod_b_ = b.prod_b_;
  // The number of lists is taken from the lists and not from nbf_, since placeholders hold lists
  // while reporting 0 faces.
  faces_struct_.assign(b.faces_struct_.size(), nullptr);
  faces_.assign(b.faces_.size(), convex_ind_ct());
  dir_points_.clear();
  nbpt_ = 0;
}

// Points must arrive in order, and a point on several faces is given once per face. On an empty
// structure, (0, 1) creates point 0 on face 1, and (0, 2) then only adds it to face 2. The same
// pair given twice would be listed twice.
void convex_structure::add_point_adaptative(short_type i, short_type f) {
  if (i > nbpt_ || (f != short_type(-1) && f >= faces_.size()))
    LAVO_THROW_PLAIN(lavo::internal_error, "convex_structure::add_point_adaptative : internal error");
  if (i == nbpt_) ++nbpt_;
  if (f != short_type(-1)) faces_[f].push_back(i);
}

// The one place that fills the fields of the shared structures.
struct structure_builder {
  // Sizes the face lists, so it must run before set_face, which writes into them by index. nbf and
  // nb_lists are separate because placeholders report 0 faces but hold lists.
  static void shape(convex_structure &s, dim_type n, short_type nbpt, short_type nbf, size_type nb_lists) {
    s.dim_ = n;
    s.nbpt_ = nbpt;
    s.nbf_ = nbf;
    s.faces_struct_.assign(nb_lists, nullptr);
    s.faces_.assign(nb_lists, convex_ind_ct());
  }
  // fs is stored without a reference. A structure may thus be its own face, as the point is,
  // without keeping itself alive in a cycle.
  static void set_face(convex_structure &s, size_type f, const convex_structure *fs, convex_ind_ct pts) {
    s.faces_struct_[f] = fs;
    s.faces_[f] = std::move(pts);
  }
  static convex_ind_ct &dir_points(convex_structure &s) { return s.dir_points_; }
  static void set_basic(convex_structure &s, const convex_structure *b) { s.basic_ = b; }
  static void set_factors(convex_structure &s, const pconvex_structure &a, const pconvex_structure &b) {
    s.prod_a_ = a;
    s.prod_b_ = b;
  }
};

namespace {

class simplex_structure_ : public convex_structure {};
class K_simplex_structure_ : public convex_structure {};
class cv_pr_structure_ : public convex_structure {};
class dummy_structure_ : public convex_structure {};

/// Key of simplices (kind 0) and placeholders (kind 2).
typedef kind_dim_key<0> convex_structure_key;

// The pair is ordered: a times b and b times a are two structures with different point numbering.
class cv_pr_key_ : public dal::simple_key<std::pair<pconvex_structure, pconvex_structure>> {
public:
  cv_pr_key_(const pconvex_structure &a, const pconvex_structure &b) : simple_key(std::make_pair(a, b)) {}
};

class parallelepiped_key_ : public dal::simple_key<dim_type> {
public:
  explicit parallelepiped_key_(dim_type n) : simple_key(n) {}
};

/// The record that names the product structure of the parallelepiped of one dimension.
struct parallelepiped_ : virtual public dal::static_stored_object {
  pconvex_structure p;
};

pconvex_structure found_structure(const dal::pstatic_stored_object &o) { return dal::stored_cast<convex_structure>(o); }


} // namespace

pconvex_structure simplex_structure(dim_type n) {
  convex_structure_key key(0, n, 1, 0);
  if (auto o = dal::search_stored_object(key)) return found_structure(o);
  auto *s = new simplex_structure_;
  pconvex_structure ps(s);
  // The point is its own single face, which ends the recursion over dimensions.
  if (n == 0) {
    structure_builder::shape(*s, 0, 1, 1, 1);
    structure_builder::set_face(*s, 0, s, convex_ind_ct(1, 0));
    structure_builder::dir_points(*s) = convex_ind_ct(1, 0);
    structure_builder::set_basic(*s, s);
    dal::add_stored_object(new convex_structure_key(key), ps, dal::PERMANENT_STATIC_OBJECT);
    return ps;
  }
  pconvex_structure face = simplex_structure(dim_type(n - 1));
  structure_builder::shape(*s, n, short_type(n + 1), short_type(n + 1), n + 1u);
  for (unsigned e = 0; e <= n; ++e) {
    convex_ind_ct pts(n);
    // Face e holds all points but e, in increasing order: for n = 2, face 1 is {0, 2}.
    for (unsigned i = 0; i < n; ++i) pts[i] = short_type(i < e ? i : i + 1);
    structure_builder::set_face(*s, e, face.get(), std::move(pts));
  }
  convex_ind_ct &dp = structure_builder::dir_points(*s);
  for (unsigned i = 0; i <= n; ++i) dp.push_back(short_type(i));
  structure_builder::set_basic(*s, s);
  dal::add_stored_object(new convex_structure_key(key), ps, face, dal::PERMANENT_STATIC_OBJECT);
  return ps;
}

pconvex_structure simplex_structure(dim_type n, short_type K) {
  // Degree 1 must give the very object of the other overload, since shapes are compared by
  // address.
  if (n == 0 || K == 1) return simplex_structure(n);
  convex_structure_key key(0, n, K, 0);
  if (auto o = dal::search_stored_object(key)) return found_structure(o);
  const std::uint32_t nbpt = alpha(n, K);
  if (nbpt > 65535)
    LAVO_THROW_ERROR("simplex of dimension " << unsigned(n) << " and degree " << K
                                             << " has more than 65535 points");
  pconvex_structure dep = simplex_structure(dim_type(n - 1), K);
  pconvex_structure basic = simplex_structure(n);
  auto *s = new K_simplex_structure_;
  pconvex_structure ps(s);
  structure_builder::shape(*s, n, short_type(nbpt), short_type(n + 1), n + 1u);
  structure_builder::set_basic(*s, basic.get());
  convex_ind_ct &dp = structure_builder::dir_points(*s);
  // The single point lies on no face, and the face structures stay null. It is repeated n + 1
  // times as direction point, because products read dim() + 1 entries.
  if (K == 0) {
    dp.assign(n + 1u, 0);
  } else {
    std::vector<convex_ind_ct> faces(n + 1u);
    std::vector<unsigned> idx(n, 0);
    unsigned sum = 0;
    // Walks the integer points with coordinate sum at most K. Face 0 holds those with sum K, face
    // l + 1 those with coordinate l equal to 0. For n = 2 and K = 2 the faces are {2, 4, 5}, {0,
    // 3, 5} and {0, 1, 2}, and the direction points are 0, 2, 5.
    for (unsigned r = 0; r < nbpt; ++r) {
      if (sum == K) faces[0].push_back(short_type(r));
      bool vertex = false;
      for (unsigned l = 0; l < n; ++l) {
        if (idx[l] == 0) faces[l + 1].push_back(short_type(r));
        if (idx[l] == K) vertex = true;
      }
      if (r == 0 || vertex) dp.push_back(short_type(r));
      // Next lattice point: the first index varies fastest.
      ++idx[0];
      ++sum;
      // Carries when the sum exceeds K: (2, 0) becomes (3, 0), then (0, 1).
      for (unsigned l = 0; l < n && sum > K; ++l) {
        sum -= idx[l];
        idx[l] = 0;
        if (l + 1 < n) {
          ++idx[l + 1];
          ++sum;
        }
      }
    }
    for (unsigned f = 0; f <= n; ++f) structure_builder::set_face(*s, f, dep.get(), std::move(faces[f]));
  }
  dal::add_stored_object(new convex_structure_key(key), ps, dep, dal::PERMANENT_STATIC_OBJECT);
  return ps;
}

pconvex_structure convex_product_structure(const pconvex_structure &a, const pconvex_structure &b) {
  cv_pr_key_ key(a, b);
  if (auto o = dal::search_stored_object(key)) return found_structure(o);
  const unsigned pa = a->nb_points(), pb = b->nb_points();
  // Each factor has at most 65535 points, so pa * pb still fits in 32 bits when it is tested.
  if (unsigned(a->dim()) + b->dim() > 255 || pa * pb > 65535)
    LAVO_THROW_ERROR("product of convex structures too large: dimension "
                     << unsigned(a->dim()) + b->dim() << ", " << pa * pb << " points");
  // Faces and the basic structure first: they are stored under their own keys.
  const unsigned fa = a->nb_faces(), fb = b->nb_faces();
  std::vector<pconvex_structure> face_structs(fa + fb);
  for (unsigned k = 0; k < fa; ++k) {
    // A one-point face times b has the shape of b itself. A face without a known structure keeps a
    // null entry.
    if (a->nb_points_of_face(short_type(k)) == 1) face_structs[k] = b;
    else if (auto fs = a->face_structure(short_type(k))) face_structs[k] = convex_product_structure(fs, b);
  }
  for (unsigned k = 0; k < fb; ++k) {
    if (b->nb_points_of_face(short_type(k)) == 1) face_structs[fa + k] = a;
    else if (auto fs = b->face_structure(short_type(k))) face_structs[fa + k] = convex_product_structure(a, fs);
  }
  pconvex_structure basic;
  // When both factors are basic the product is its own basic structure; asking for it here would
  // call this function again with the same arguments, endlessly.
  if (!(a->is_basic() && b->is_basic()))
    basic = convex_product_structure(a->basic_structure(), b->basic_structure());

  auto *s = new cv_pr_structure_;
  pconvex_structure ps(s);
  structure_builder::shape(*s, dim_type(a->dim() + b->dim()), short_type(pa * pb), short_type(fa + fb), fa + fb);
  structure_builder::set_factors(*s, a, b);
  structure_builder::set_basic(*s, basic ? basic.get() : s);
  const convex_ind_ct &da = a->direction_points(), &db = b->direction_points();
  // The first origin is combined with each point of the other factor, and the common origin is
  // listed once. Two segments give 0, 1, 2. A placeholder factor has no direction points, so the
  // product gets none.
  if (!da.empty() && !db.empty()) {
    convex_ind_ct &dp = structure_builder::dir_points(*s);
    for (unsigned i = 0; i <= a->dim(); ++i) dp.push_back(short_type(da[i] + pa * db[0]));
    for (unsigned j = 1; j <= b->dim(); ++j) dp.push_back(short_type(da[0] + pa * db[j]));
  }
  for (unsigned k = 0; k < fa; ++k) {
    const convex_ind_ct &F = a->ind_points_of_face(short_type(k));
    const unsigned L = unsigned(F.size());
    // Points of the face are ordered as in the product of that face with b, so local index j + L i
    // means the same in the face structure. In the square, face 0 is {1, 3}.
    convex_ind_ct pts(L * pb);
    for (unsigned i = 0; i < pb; ++i)
      for (unsigned j = 0; j < L; ++j) pts[j + L * i] = short_type(F[j] + pa * i);
    structure_builder::set_face(*s, k, face_structs[k].get(), std::move(pts));
  }
  for (unsigned k = 0; k < fb; ++k) {
    const convex_ind_ct &G = b->ind_points_of_face(short_type(k));
    const unsigned L = unsigned(G.size());
    convex_ind_ct pts(pa * L);
    for (unsigned j = 0; j < L; ++j)
      for (unsigned i = 0; i < pa; ++i) pts[i + pa * j] = short_type(i + pa * G[j]);
    // The faces of b follow the fa faces of a.
    structure_builder::set_face(*s, fa + k, face_structs[fa + k].get(), std::move(pts));
  }
  dal::add_stored_object(new cv_pr_key_(a, b), ps, a, b, dal::PERMANENT_STATIC_OBJECT);
  for (const auto &fs : face_structs)
    if (fs && dal::exists_stored_object(fs)) dal::add_dependency(ps, fs);
  return ps;
}

pconvex_structure parallelepiped_structure(dim_type n) {
  if (n <= 1) return simplex_structure(n);
  parallelepiped_key_ key(n);
  if (auto o = dal::search_stored_object(key))
    return dynamic_cast<const parallelepiped_ &>(*o).p;
  // The segment is the last factor, so the new coordinate has the largest stride: the cube's upper
  // points are those of the square plus 4.
  pconvex_structure p = convex_product_structure(parallelepiped_structure(dim_type(n - 1)), simplex_structure(1));
  auto *rec = new parallelepiped_;
  rec->p = p;
  dal::add_stored_object(new parallelepiped_key_(n), dal::pstatic_stored_object(rec), p,
                         dal::PERMANENT_STATIC_OBJECT);
  return p;
}

pconvex_structure prism_structure(dim_type n) {
  if (n < 2) LAVO_THROW_ERROR("prism_structure: the dimension must be at least 2, not " << unsigned(n));
  // For n = 2 both factors are segments, and the result is the same object as the square.
  return convex_product_structure(simplex_structure(dim_type(n - 1)), simplex_structure(1));
}

// Each face list holds all p points, and the face is the placeholder of dimension n - 1, down to
// dimension 0, which is its own face. The reported face count stays 0.
pconvex_structure generic_dummy_structure(dim_type n, short_type p, short_type nf) {
  convex_structure_key key(2, n, p, nf);
  if (auto o = dal::search_stored_object(key)) return found_structure(o);
  pconvex_structure face;
  if (n >= 1) face = generic_dummy_structure(dim_type(n - 1), p, n);
  auto *s = new dummy_structure_;
  pconvex_structure ps(s);
  structure_builder::shape(*s, n, p, 0, nf);
  convex_ind_ct all(p);
  for (unsigned i = 0; i < p; ++i) all[i] = short_type(i);
  for (unsigned f = 0; f < nf; ++f) structure_builder::set_face(*s, f, n >= 1 ? face.get() : s, all);
  structure_builder::set_basic(*s, s);
  if (n >= 1) dal::add_stored_object(new convex_structure_key(key), ps, face, dal::PERMANENT_STATIC_OBJECT);
  else dal::add_stored_object(new convex_structure_key(key), ps, dal::PERMANENT_STATIC_OBJECT);
  return ps;
}

} // namespace bgeot
