/*
 * Computes integrals over reference convexes in two ways: by closed formulas for monomials, or by
 * weighted sums over stored points. Methods are requested by name: the table at im_system() picks
 * a builder, which makes the exact or approximate part, wraps it in an integration_method and
 * records the objects it relies on, while some builders just forward to another name. An
 * approximate part is filled first, through per-list node tables or directly from complete lists,
 * and must be frozen before its points can be read. The functions at the end choose a name from a
 * structure and a degree, and two of them remember their last answer in static variables.
 */
#include "integration/velmor_integration.h"

#include <cmath>
#include <functional>
#include <sstream>

#include "core/core_error.h"
#include "geometry/bgeot_geometric_trans.h"
#include "geometry/bgeot_node_tab.h"
#include "geometry/bgeot_small_dense.h"
#include "core/dal_naming_system.h"
#include "core/dal_singleton.h"
#include "integration/velmor_integration_builders.h"

namespace velmor {

using bgeot::monomial_index;

// ---------------------------------------------------------------- exact methods

poly_integration::poly_integration(const pconvex_structure &cvs)
    : cvs_(cvs), face_monomial_caches_(cvs->nb_faces()) {}

poly_integration::~poly_integration() = default;

namespace {

// Grows cache to P's size, filling the new entries from the last monomial of P's degree
// backwards; integral(m) gives the integral of one monomial.
template <class F> double cached_integral(std::vector<double> &cache, const bgeot::base_poly &P, F integral) {
  // The cache is indexed by monomial rank alone, so P must have the variables of the convex being
  // integrated. Entries below old stay valid because a polynomial of higher degree only appends
  // monomials after those of lower degree.
  size_type old = size_type(cache.size());
  if (cache.size() < P.size()) {
    cache.resize(P.size());
    monomial_index mi(P.dim());
    // Putting the whole degree on the last variable gives the last monomial of that degree, which
    // matches rank P.size() - 1. For two variables and degree 2 this is (0, 2), at rank 5.
    if (P.dim() > 0) mi[short_type(P.dim() - 1)] = P.degree();
    // The test compares r before decrementing it, so the unsigned counter stops cleanly even when
    // old is 0. With 3 cached entries and 6 needed, r takes the values 5, 4, 3, and mi steps back
    // in pace with it.
    for (size_type r = size_type(P.size()); r-- > old;) {
      cache[r] = integral(mi);
      --mi;
    }
  }
  double s = 0;
  // The cache may be longer than P after an earlier polynomial of higher degree, hence the bound
  // on P.size() and not on the cache.
  for (size_type r = 0; r < P.size(); ++r) s += P[r] * cache[r];
  return s;
}

} // namespace

// Although const, this call may extend the mutable cache; monomial_integral runs only for ranks
// that no earlier polynomial reached.
double poly_integration::poly_integral(const bgeot::base_poly &P) const {
  return cached_integral(monomial_cache_, P, [this](const monomial_index &m) { return monomial_integral(m); });
}

double poly_integration::poly_face_integral(const bgeot::base_poly &P, short_type f) const {
  // The face number indexes the vector of caches directly, so it has to be checked before the
  // lookup. Each face has its own cache because the same monomial integrates differently from face
  // to face.
  if (f >= face_monomial_caches_.size()) LAVO_THROW_ERROR("out of range");
  return cached_integral(face_monomial_caches_[f], P,
                         [this, f](const monomial_index &m) { return monomial_face_integral(m, f); });
}

simplex_poly_integration_::simplex_poly_integration_(const pconvex_structure &simplex) : poly_integration(simplex) {}

namespace {

// p1!..pn! / (|p| + extra)! as one running product, so that no factorial overflows.
double factorial_ratio(const monomial_index &m, unsigned extra, double start) {
  // Each numerator factor is paired with the next divisor 1, 2, 3, ..., so the intermediate values
  // stay moderate. For m = (2, 1) and extra = 2 the first loop gives 1/1 * 2/2 * 1/3 = 1/3, and
  // the second divides by 4 and 5, giving 1/60 = 2! 1! / 5!.
  double res = start, a = 1;
  for (short_type k = 0; k < m.size(); ++k)
    for (unsigned i = 1; i <= m[k]; ++i) {
      res *= double(i) / a;
      a += 1;
    }
  for (unsigned k = 0; k < extra; ++k) {
    res /= a;
    a += 1;
  }
  return res;
}

} // namespace

double simplex_poly_integration_::monomial_integral(const monomial_index &m) const {
  return factorial_ratio(m, cvs_->dim(), 1.0);
}

double simplex_poly_integration_::monomial_face_integral(const monomial_index &m, short_type f) const {
  unsigned n = cvs_->dim();
  double start = 1.0;
  // Face 0 is the slanted one, where the coordinates add up to 1. Its measure is sqrt(n) times
  // that of the reference simplex of dimension n - 1; for the triangle the constant 1 integrates
  // to sqrt(2), the length of the hypotenuse. Face f >= 1 is the one where coordinate f - 1
  // vanishes, so a positive exponent there makes the integral zero.
  if (f == 0) start = std::sqrt(double(n));
  else if (m[short_type(f - 1)] != 0) return 0.0;
  // The face has dimension n - 1, which sets the number of extra divisors. The condition keeps the
  // unsigned subtraction from wrapping when n is 0.
  return factorial_ratio(m, n > 1 ? n - 1 : 0, start);
}

plyint_mul_structure_::plyint_mul_structure_(const poly_integration *first, const poly_integration *second)
    : poly_integration(bgeot::convex_product_structure(first->structure(), second->structure())),
      first_(first), second_(second) {}

namespace {

// The caller sizes a and b to the dimensions of the two factors, and those sizes decide how many
// exponents are copied. With d1 = 2, m = (3, 1, 4) splits into a = (3, 1) and b = (4).
void split_exponents(const monomial_index &m, short_type d1, monomial_index &a, monomial_index &b) {
  for (short_type k = 0; k < a.size(); ++k) a[k] = m[k];
  for (short_type k = 0; k < b.size(); ++k) b[k] = m[short_type(d1 + k)];
}

} // namespace

// A monomial on a product separates into one monomial per factor, so its integral is the product
// of the two integrals.
double plyint_mul_structure_::monomial_integral(const monomial_index &m) const {
  short_type d1 = first_->structure()->dim();
  monomial_index a(d1), b(second_->structure()->dim());
  split_exponents(m, d1, a, b);
  return first_->monomial_integral(a) * second_->monomial_integral(b);
}

// A face of the product is a face of one factor times the whole of the other, hence one face
// integral and one full integral. For two segments with two faces each, f = 3 is face 1 of the
// second factor.
double plyint_mul_structure_::monomial_face_integral(const monomial_index &m, short_type f) const {
  short_type d1 = first_->structure()->dim(), nf1 = first_->structure()->nb_faces();
  monomial_index a(d1), b(second_->structure()->dim());
  split_exponents(m, d1, a, b);
  if (f < nf1) return first_->monomial_face_integral(a, f) * second_->monomial_integral(b);
  return second_->monomial_face_integral(b, short_type(f - nf1)) * first_->monomial_integral(a);
}

// ---------------------------------------------------------------- approximate methods

approx_integration::approx_integration(const pconvex_ref &cr) : cvr_(cr) {
  // Each list gets its own node table, so a point is unique within its list while the same vertex
  // may still appear both in the element's list and in those of several faces.
  size_type nf = cr->structure()->nb_faces();
  ends_.assign(nf + 1, 0);
  for (size_type k = 0; k <= nf; ++k) pending_.emplace_back(new bgeot::node_tab(10000.0));
}

// Defined here and not in the header because node_tab is only declared there, and destroying the
// unique_ptr entries of pending_ needs the complete type.
approx_integration::~approx_integration() = default;

void approx_integration::out_of_range() { LAVO_THROW_ERROR("out of range"); }

// Building methods call this before touching pending_, which is empty once the method is frozen.
void approx_integration::check_not_frozen() const {
  if (valid_) LAVO_THROW_ERROR("Impossible to modify a valid integration method.");
}

void approx_integration::add_point(const base_node &pt, double w, short_type f) {
  check_not_frozen();
  // Negligible weights return before the face number is looked at, and their point is not
  // recorded.
  if (std::abs(w) <= 1e-15) return;
  // The value of element is short_type(-1), so adding 1 wraps it to 0, the element's own list;
  // face f becomes list f + 1.
  short_type k = short_type(f + 1);
  if (k >= ends_.size()) LAVO_THROW_ERROR("Wrong argument.");
  bgeot::node_tab &tab = *pending_[k];
  size_type m = tab.search_node(pt);
  if (m == bgeot::node_tab::none) {
    m = tab.add_node(pt);
    // Inserting here shifts the weights of the later lists by one, so their ends must move as
    // well. With ends {2, 3, 5}, a new point in list 1 goes to position 3 and the ends become {2,
    // 4, 6}. Within its list the point has index 1, and 2 + 1 is again position 3 below. Node
    // numbers and weight positions must stay in step this way, since freeze pairs them by order.
    size_type pos = ends_[k]; // the new slot: one past the current end of list k
    weights_.insert(weights_.begin() + pos, 0.0);
    for (size_type j = k; j < ends_.size(); ++j) ++ends_[j];
  }
  // The start of list k plus the node's index gives its weight. A point found again lands on its
  // existing slot and adds to it.
  weights_[(k == 0 ? 0 : ends_[k - 1u]) + m] += w;
}

// Unlike add_point, a repeated point leaves the stored weight as it is. Orbits rely on this: a
// point fixed by some symmetry is generated several times but must count once.
void approx_integration::add_point_unless_present(const base_node &pt, double w) {
  check_not_frozen();
  if (pending_[0]->search_node(pt) != bgeot::node_tab::none) return;
  add_point(pt, w);
}

void approx_integration::add_symmetric_orbit(const base_node &pt, double w) {
  check_not_frozen();
  pconvex_structure cvs = structure();
  unsigned n = cvs->dim();
  base_node img(n);
  // A simplex is recognised by its n + 1 faces. A segment also takes this branch, where swapping
  // its two barycentric coordinates is the same as the reflection x -> 1 - x.
  if (cvs->nb_faces() == n + 1) {
    // The last barycentric coordinate starts at 1 and loses each of the others, so the entries sum
    // to 1. The point (0.2, 0.3) of a triangle gives (0.2, 0.3, 0.5), whose ordered pairs of
    // distinct entries are 6 images; the centroid yields 1 point after duplicates are skipped.
    std::vector<double> bary(n + 1, 1.0);
    for (unsigned k = 0; k < n; ++k) {
      bary[k] = pt[k];
      bary[n] -= pt[k];
    }
    // Tuples of distinct indices into the barycentric vector, in odometer order (the
    // first entry turning fastest), built without visiting the (n+1)^n tuples with a
    // repeated entry.
    std::vector<unsigned> idx(n, 0);
    std::vector<char> used(n + 1, 0);
    // Positions are filled from n - 1 down to 0, which makes entry 0 vary fastest; this order
    // decides the order of the points in the list. Only n of the n + 1 values are placed, since
    // the one left over is fixed by the sum. The lambda calls itself through the std::function
    // captured by reference.
    std::function<void(int)> place = [&](int k) {
      if (k < 0) {
        for (unsigned c = 0; c < n; ++c) img[c] = bary[idx[c]];
        add_point_unless_present(img, w);
        return;
      }
      for (unsigned v = 0; v <= n; ++v)
        if (!used[v]) {
          used[v] = 1;
          idx[unsigned(k)] = v;
          place(k - 1);
          // Releasing the index lets the next choices at this level, and the levels above, use it
          // again.
          used[v] = 0;
        }
    };
    place(int(n) - 1);
  } else if (n < 16 && cvs->nb_points() == (1u << n)) {
    // Bit k of s keeps coordinate k when set and reflects it when clear. For pt = (0.1, 0.3), s =
    // 1 gives (0.1, 0.7) and s = 3 gives pt itself. The test n < 16 above bounds the shift.
    for (unsigned s = 0; s < (1u << n); ++s) {
      for (unsigned k = 0; k < n; ++k) img[k] = ((s >> k) & 1) ? pt[k] : 1.0 - pt[k];
      add_point_unless_present(img, w);
    }
  } else
    LAVO_THROW_ERROR("Fully symmetric option is only valid forsimplices and parallelepipedic elements");
}

void approx_integration::set_face_method(short_type f, const pintegration_method &pim) {
  check_not_frozen();
  if (!pim || !pim->is_approx()) LAVO_THROW_ERROR("Impossible with an exact method.");
  if (f >= nb_faces()) LAVO_THROW_ERROR("Wrong argument.");
  const approx_integration &fm = pim->approx_part();
  pconvex_structure cvs = cvr_->structure();
  if (fm.structure() != cvs->face_structure(f)) LAVO_THROW_ERROR("structures missmatch");
  unsigned N = fm.dim();
  // The direction points are local numbers within the face; going through face turns them into
  // point numbers of the element. The first serves as the origin D0, and the differences to the N
  // others are the images of the face's reference axes.
  const bgeot::convex_ind_ct &dirs = fm.structure()->direction_points();
  const bgeot::convex_ind_ct &face = cvs->ind_points_of_face(f);
  const base_node &D0 = cvr_->points()[face[dirs[0]]];
  std::vector<base_node> E(N);
  for (unsigned j = 0; j < N; ++j) {
    E[j] = cvr_->points()[face[dirs[j + 1]]];
    E[j] -= D0;
  }
  // The square root of det(A^T A) is the factor by which the map from the reference face to the
  // actual face stretches its measure. For the slanted side of the triangle the single column is
  // (-1, 1) up to sign, the determinant is 2 and the scale sqrt(2). A face that is a point has N =
  // 0 and keeps the scale 1. The absolute value keeps the root defined if rounding gives a tiny
  // negative determinant.
  double scale = 1.0;
  if (N > 0) {
    bgeot::base_matrix A(dim(), N), AtA;
    for (unsigned j = 0; j < N; ++j)
      for (unsigned i = 0; i < dim(); ++i) A(i, j) = E[j][i];
    bgeot::small_mult_At_B(A, A, AtA);
    scale = std::sqrt(std::abs(bgeot::small_determinant(AtA)));
  }
  // Only the element points of the face method are used, each mapped to D0 + sum_j q[j] E[j]. They
  // pass through add_point, so points already in the face's list gain weight instead of being
  // replaced.
  for (size_type i = 0; i < fm.point_count(); ++i) {
    base_node p(D0);
    const base_node &q = fm.point(i);
    for (unsigned j = 0; j < N; ++j)
      for (unsigned c = 0; c < dim(); ++c) p[c] += q[j] * E[j][c];
    add_point(p, fm.weight(i) * scale, f);
  }
}

void approx_integration::freeze(bool shared) {
  check_not_frozen();
  // Tables are joined in list order, each in insertion order, which is exactly how add_point laid
  // out weights_. Point i of the result therefore belongs to weight i, and the size check guards
  // that pairing.
  std::vector<base_node> all;
  all.reserve(weights_.size());
  for (const auto &tab : pending_)
    for (size_type i = 0; i < tab->size(); ++i) all.push_back((*tab)[i]);
  if (all.size() != weights_.size()) LAVO_THROW_ERROR("internal error.");
  pts_ = shared ? bgeot::store_point_tab(all) : pstored_point_tab(new bgeot::stored_point_tab(all));
  // The room the additions grew: a third on average, kept by every method of a cut mesh.
  weights_.shrink_to_fit();
  pending_.clear();
  // Set last, so a failure while the point table is being made leaves the method unfrozen.
  valid_ = true;
}

void approx_integration::assign_frozen(const std::vector<base_node> &pts, std::vector<double> weights,
                                       std::vector<size_type> ends) {
  // Points are taken as given, with no search for duplicates, and anything added earlier is
  // replaced. Only the number of ends and the totals are compared, so the caller must supply ends
  // in increasing order of lists. A segment rule with 2 inner points and 1 point per face has ends
  // {2, 3, 4}.
  check_not_frozen();
  if (ends.size() != ends_.size() || ends.back() != pts.size() || pts.size() != weights.size())
    LAVO_THROW_ERROR("internal error.");
  pts_ = bgeot::store_point_tab(pts);
  weights_ = std::move(weights);
  ends_ = std::move(ends);
  pending_.clear();
  valid_ = true;
}

// ---------------------------------------------------------------- descriptors

integration_method::integration_method(poly_integration *exact) : kind_(IM_EXACT), exact_(exact) {}
// Takes ownership of approx, as the exact constructor does of its argument; both are deleted by
// the destructor.
integration_method::integration_method(approx_integration *approx, bool single_convex)
    : kind_(IM_APPROX), single_convex_(single_convex), approx_(approx) {}
integration_method::integration_method() : kind_(IM_NONE_KIND) {}

// At most one of the two pointers is set, and deleting a null pointer does nothing, so no test on
// the kind is needed.
integration_method::~integration_method() {
  delete exact_;
  delete approx_;
}

pconvex_structure integration_method::structure() const {
  switch (kind_) {
  case IM_APPROX: return approx_->structure();
  case IM_EXACT: return exact_->structure();
  default: LAVO_THROW_ERROR("IM_NONE has no structure");
  }
}

pstored_point_tab integration_method::points() const {
  switch (kind_) {
  case IM_APPROX: return approx_->points();
  case IM_EXACT: return bgeot::store_point_tab(std::vector<base_node>(1, base_node(exact_->structure()->dim())));
  default: LAVO_THROW_ERROR("IM_NONE has no points");
  }
}

// ---------------------------------------------------------------- naming table

void im_check_count(const im_params &p, size_type expected) {
  if (p.size() != expected)
    LAVO_THROW_ERROR("Bad number of parameters : " << p.size() << " should be " << expected << ".");
}

int im_integer_param(const im_naming::parameter &q, int lo, int hi) {
  if (q.type() != 0) LAVO_THROW_ERROR("Bad type of parameters");
  // The value must be a whole number: 3 passes, while 2.995 is rounded to 3 and then rejected
  // because it differs from the original. The range test is written as a negation so that NaN
  // fails it too, and it comes before the conversion to int, which would be undefined for a value
  // that does not fit.
  double f = std::floor(q.num() + 0.01);
  if (!(f >= lo && f <= hi) || f != q.num()) LAVO_THROW_ERROR("Bad parameters");
  return int(f);
}

namespace {


std::string int_name(const char *kind, int n) {
  std::ostringstream s;
  s << kind << "(" << n << ")";
  return s.str();
}

pintegration_method none_builder(im_params &p, im_deps &) {
  if (!p.empty()) LAVO_THROW_ERROR("IM_NONE does not accept any parameter");
  return pintegration_method(new integration_method());
}

pintegration_method exact_simplex_builder(im_params &p, im_deps &deps) {
  im_check_count(p, 1);
  int n = im_integer_param(p[0], 1, 99);
  pconvex_structure cvs = bgeot::simplex_structure(dim_type(n));
  deps.push_back(cvs);
  return pintegration_method(new integration_method(new simplex_poly_integration_(cvs)));
}

pintegration_method product_builder(im_params &p, im_deps &deps) {
  im_check_count(p, 2);
  if (p[0].type() != 1 || p[1].type() != 1) LAVO_THROW_ERROR("Bad type of parameters");
  pintegration_method a = p[0].method(), b = p[1].method();
  // Both factors must be of the same kind: exact with exact, or approximate with approximate.
  // IM_NONE is neither, so it is refused by one of the two tests.
  if (a->is_exact() || b->is_exact()) {
    if (!a->is_exact() || !b->is_exact()) LAVO_THROW_ERROR("Bad parameters");
    auto *part = new plyint_mul_structure_(&a->exact_part(), &b->exact_part());
    pintegration_method pim(new integration_method(part));
    // The exact product keeps plain pointers into the parts of a and b, so both methods are
    // recorded as dependencies and must outlive it.
    deps.push_back(a);
    deps.push_back(b);
    deps.push_back(part->structure());
    return pim;
  }
  if (!a->is_approx() || !b->is_approx()) LAVO_THROW_ERROR("Bad parameters");
  // Every pair of points is a point of the product, with its coordinates and its weight:
  // checked before any of them is made.
  const approx_integration &pa = a->approx_part(), &pb = b->approx_part();
  // The product is formed in double so that large counts cannot wrap before the check. Two segment
  // rules of 100 points each count as 100 * 100 * 3 = 30000 values: two coordinates and a weight
  // per point.
  bgeot::check_descriptor_values(double(pa.point_count()) * double(pb.point_count()) * double(pa.dim() + pb.dim() + 1),
                                 "the integration method");
  pintegration_method pim(new integration_method(approx_integration_product(pa, pb)));
  // The product rule has its own copies of coordinates and weights, so it depends on its reference
  // convex and point table and not on a and b.
  deps.push_back(pim->approx_part().ref_convex());
  deps.push_back(pim->approx_part().points());
  return pim;
}

pintegration_method exact_parallelepiped_builder(im_params &p, im_deps &) {
  im_check_count(p, 1);
  int n = im_integer_param(p[0], 1, 99);
  // Ends the recursion. Dimension 3 asks for the product of IM_EXACT_PARALLELEPIPED(2) and a
  // segment, which in turn asks for dimension 1. Each step goes through the naming table and
  // returns the product's method, so this builder records no dependencies itself.
  if (n == 1) return integration_method_from_name("IM_EXACT_SIMPLEX(1)");
  return integration_method_from_name("IM_PRODUCT(" + int_name("IM_EXACT_PARALLELEPIPED", n - 1) +
                                      ",IM_EXACT_SIMPLEX(1))");
}

pintegration_method exact_prism_builder(im_params &p, im_deps &) {
  im_check_count(p, 1);
  int n = im_integer_param(p[0], 2, 99);
  // A prism of dimension n is a simplex of dimension n - 1 times a segment: for n = 3, a triangle
  // times a segment. This is why the dimension starts at 2.
  return integration_method_from_name("IM_PRODUCT(" + int_name("IM_EXACT_SIMPLEX", n - 1) + ",IM_EXACT_SIMPLEX(1))");
}

pintegration_method gauss1d_builder(im_params &p, im_deps &deps) {
  im_check_count(p, 1);
  int k = im_integer_param(p[0], 0, 31999);
  // A Gauss rule of n points is exact to the odd degree 2n - 1, so an even degree and the next odd
  // one share a rule. Degree 5 forwards to 4, which gives 4 / 2 + 1 = 3 points, exact to degree 5.
  if (k % 2) return integration_method_from_name(int_name("IM_GAUSS1D", k - 1));
  pintegration_method pim(new integration_method(gauss_legendre_integration(size_type(k / 2 + 1))));
  deps.push_back(pim->approx_part().ref_convex());
  deps.push_back(pim->approx_part().points());
  return pim;
}

// Each suffix follows the prefix IM in a method name. Simplex rules such as IM_TRIANGLE have no
// suffix of their own here and are left to the generic builder.
struct im_naming_system : public im_naming {
  im_naming_system() : im_naming("IM") {
    add_suffix("NONE", none_builder);
    add_suffix("EXACT_SIMPLEX", exact_simplex_builder);
    add_suffix("PRODUCT", product_builder);
    add_suffix("EXACT_PARALLELEPIPED", exact_parallelepiped_builder);
    add_suffix("EXACT_PRISM", exact_prism_builder);
    add_suffix("GAUSS1D", gauss1d_builder);
    add_suffix("NC", nc_im_builder);
    add_suffix("NC_PARALLELEPIPED", nc_parallelepiped_im_builder);
    add_suffix("NC_PRISM", nc_prism_im_builder);
    add_suffix("GAUSS_PARALLELEPIPED", gauss_parallelepiped_im_builder);
    add_suffix("QUASI_POLAR", quasi_polar_im_builder);
    add_suffix("STRUCTURED_COMPOSITE", structured_composite_im_builder);
    add_suffix("HCT_COMPOSITE", hct_composite_im_builder);
    add_suffix("QUADC1_COMPOSITE", quadc1_composite_im_builder);
    add_generic_builder(im_tabulated_builder);
  }
};

im_naming &im_system() { return dal::singleton<im_naming_system>::instance(); }

} // namespace

// Both arguments must be frozen, since their points are read. The caller owns the result, which is
// already frozen.
approx_integration *approx_integration_product(const approx_integration &a, const approx_integration &b) {
  std::unique_ptr<approx_integration> res(
      new approx_integration(bgeot::convex_ref_product(a.ref_convex(), b.ref_convex())));
  size_type pa = a.point_count(), pb = b.point_count();
  unsigned da = a.dim(), db = b.dim();
  short_type nfa = a.nb_faces(), nfb = b.nb_faces();
  std::vector<base_node> pts;
  std::vector<double> w;
  std::vector<size_type> ends;
  // The coordinates of the first factor come first, in line with the order of the product convex.
  auto push = [&](const base_node &x, const base_node &y, double wx, double wy) {
    base_node p(da + db);
    for (unsigned k = 0; k < da; ++k) p[k] = x[k];
    for (unsigned k = 0; k < db; ++k) p[da + k] = y[k];
    pts.push_back(p);
    w.push_back(wx * wy);
  };
  // The first factor's index turns fastest, so the pair (i, j) sits at position i + pa * j.
  for (size_type j = 0; j < pb; ++j)
    for (size_type i = 0; i < pa; ++i) push(a.point(i), b.point(j), a.weight(i), b.weight(j));
  ends.push_back(size_type(pts.size()));
  // Faces of the first factor precede those of the second, and ends receives one entry after each.
  // Two segment rules with 2 inner points and 1 point per face give ends {4, 6, 8, 10, 12}.
  for (short_type f = 0; f < nfa; ++f) {
    for (size_type j = 0; j < pb; ++j)
      for (size_type i = 0; i < a.face_point_count(f); ++i)
        push(a.face_point(f, i), b.point(j), a.face_weight(f, i), b.weight(j));
    ends.push_back(size_type(pts.size()));
  }
  for (short_type g = 0; g < nfb; ++g) {
    for (size_type j = 0; j < b.face_point_count(g); ++j)
      for (size_type i = 0; i < pa; ++i) push(a.point(i), b.face_point(g, j), a.weight(i), b.face_weight(g, j));
    ends.push_back(size_type(pts.size()));
  }
  // Distinct points in each factor give distinct pairs in each list, so the lists can be set
  // directly without node tables.
  res->assign_frozen(pts, std::move(w), std::move(ends));
  return res.release();
}

pintegration_method integration_method_from_name(const std::string &name, bool raise_if_missing) {
  return im_system().method(name, raise_if_missing);
}

std::string integration_method_name(const pintegration_method &pim) {
  if (!pim) return "IM_NONE";
  return im_system().shorter_name(pim);
}

// ---------------------------------------------------------------- classical choices

pintegration_method exact_integration_for_structure(const pconvex_structure &s) {
  static pconvex_structure last_cvs;
  static pintegration_method last_pim;
  pconvex_structure cvs = s->basic_structure();
  // One-entry cache on the basic structure; the static handles keep the last structure and method
  // alive between calls.
  if (cvs == last_cvs && last_pim) return last_pim;
  unsigned n = cvs->dim(), P = cvs->nb_points();
  std::string name;
  // The order of the tests settles the shapes that fit several counts: a segment has 2 = n + 1 =
  // 2^n points and is taken as a simplex, a square has 4 = 2^n = 2n and is taken as a
  // parallelepiped. Counts alone are not enough, so the structure itself is compared as well.
  if (P == n + 1 && cvs == bgeot::simplex_structure(dim_type(n))) name = int_name("IM_EXACT_SIMPLEX", int(n));
  else if (n < 16 && P == (1u << n) && cvs == bgeot::parallelepiped_structure(dim_type(n)))
    name = int_name("IM_EXACT_PARALLELEPIPED", int(n));
  else if (n >= 2 && P == 2 * n && cvs == bgeot::prism_structure(dim_type(n))) name = int_name("IM_EXACT_PRISM", int(n));
  else LAVO_THROW_ERROR("This element is not taken into account. Contact us");
  pintegration_method pim = integration_method_from_name(name);
  // The cache changes only once the method exists, so an error above leaves the previous pair
  // intact.
  last_cvs = cvs;
  last_pim = pim;
  return pim;
}

pintegration_method classical_exact_integration(const pgeometric_trans &pgt) {
  return exact_integration_for_structure(pgt->structure());
}

pintegration_method approx_integration_for_structure(const pconvex_structure &s, dim_type degree) {
  unsigned deg = degree == 0 ? 1 : degree;
  pconvex_structure cvs = s->basic_structure();
  unsigned n = cvs->dim();
  if (cvs == bgeot::simplex_structure(dim_type(n))) {
    // A single point has no entry in kinds, whose index is n - 1, and would read before the array.
    if (n == 0) return integration_method_from_name("IM_NC(0,0)");
    static const char *kinds[] = {"IM_GAUSS1D", "IM_TRIANGLE", "IM_TETRAHEDRON", "IM_SIMPLEX4D"};
    if (n > 4) LAVO_THROW_ERROR("no approximate integration method for simplexes of dimension " << n);
    const char *kind = kinds[n - 1];
    // Tabulated rules may be missing for some degrees, so higher ones are tried and the first
    // found wins: a request for 7 tries 7 to 16. Passing false turns an unknown name into a null
    // handle, which lets the loop go on.
    for (unsigned k = deg; k <= deg + 9; ++k)
      if (pintegration_method pim = integration_method_from_name(int_name(kind, int(k)), false)) return pim;
    LAVO_THROW_ERROR("could not find an " << kind << " of degree >= " << deg);
  }
  // The same degree is enough for each factor, because a monomial of total degree d has degree at
  // most d in either group of variables. Factors that are products themselves are split again by
  // the recursion.
  auto factors = cvs->product_factors();
  if (factors.first && factors.second) {
    pintegration_method a = approx_integration_for_structure(factors.first, degree);
    pintegration_method b = approx_integration_for_structure(factors.second, degree);
    return integration_method_from_name("IM_PRODUCT(" + integration_method_name(a) + "," +
                                        integration_method_name(b) + ")");
  }
  LAVO_THROW_ERROR("unknown convex structure!");
}

pintegration_method classical_approx_integration(const pgeometric_trans &pgt, dim_type degree) {
  static pgeometric_trans last_pgt;
  static dim_type last_degree = 0;
  static pintegration_method last_pim;
  // Both the transformation and the degree must match. Holding last_pgt as a counted handle keeps
  // that object alive, so a new transformation cannot reuse its address and be mistaken for it.
  if (pgt == last_pgt && degree == last_degree && last_pim) return last_pim;
  pintegration_method pim = approx_integration_for_structure(pgt->structure(), degree);
  last_pgt = pgt;
  last_degree = degree;
  last_pim = pim;
  return pim;
}

pintegration_method no_integration_method() {
  static pintegration_method none;
  if (!none) none = integration_method_from_name("IM_NONE");
  return none;
}

// The reference points into the descriptor, so the caller must keep a handle on pim while using
// it.
const approx_integration &approx_integration_of(const pintegration_method &pim) {
  if (!pim || !pim->is_approx()) LAVO_THROW_ERROR("error estimate work only with approximate integration methods");
  return pim->approx_part();
}

double max_monomial_error(const approx_integration &ai) {
  pintegration_method exact = exact_integration_for_structure(ai.structure());
  unsigned n = ai.dim();
  monomial_index mi{short_type(n)};
  double err = 0;
  // Increments run through the constant 1 and then the single coordinates, stopping at the first
  // monomial of degree 2. In two dimensions that is three monomials.
  for (; mi.degree() <= 1; ++mi) {
    double s = 0;
    for (size_type i = 0; i < ai.point_count(); ++i) {
      double v = ai.weight(i);
      // Exponents are at most 1 here, so one multiplication per nonzero exponent replaces a power.
      for (unsigned k = 0; k < n; ++k)
        if (mi[short_type(k)]) v *= ai.point(i)[k];
      s += v;
    }
    err = std::max(err, std::abs(s - exact->exact_part().monomial_integral(mi)));
    // Without variables the degree can never rise above 0, so the loop has to be left by hand
    // after the constant.
    if (n == 0) break;
  }
  return err;
}

double monomial_integration_error(const pintegration_method &pim) {
  return max_monomial_error(approx_integration_of(pim));
}

} // namespace velmor
