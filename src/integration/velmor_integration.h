// Integration methods on convexes of reference: exact (monomials integrated by formula),
// approximate (points and weights on the element and on each face) or the empty method
// IM_NONE. Methods are immutable shared descriptors named by strings such as
// "IM_TRIANGLE(6)" or "IM_PRODUCT(IM_GAUSS1D(3),IM_GAUSS1D(3))" and built once per name.
#ifndef VELMOR_INTEGRATION_H
#define VELMOR_INTEGRATION_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geometry/bgeot_convex_ref.h"
#include "geometry/bgeot_poly.h"

namespace bgeot {
class geometric_trans;
class node_tab;
} // namespace bgeot

namespace velmor {

using bgeot::base_node;
using bgeot::dim_type;
using bgeot::pconvex_ref;
using bgeot::pconvex_structure;
using bgeot::pstored_point_tab;
using bgeot::short_type;
typedef dal::size_type size_type;
typedef boost::intrusive_ptr<const bgeot::geometric_trans> pgeometric_trans;

/// Exact integration of polynomials on a reference convex.
class poly_integration {
public:
  explicit poly_integration(const pconvex_structure &cvs);
  virtual ~poly_integration();

  /// Integral over the reference convex of the monomial of exponents m.
  virtual double monomial_integral(const bgeot::monomial_index &m) const = 0;
  /// Integral of the same monomial over face f, for the face's own measure.
  virtual double monomial_face_integral(const bgeot::monomial_index &m, short_type f) const = 0;

  const pconvex_structure &structure() const { return cvs_; }
  /// Integral of P over the convex; monomial integrals are cached, so a polynomial of a
  /// degree already met costs one pass over its coefficients.
  double poly_integral(const bgeot::base_poly &P) const;
  /// Integral of P over face f.
  double poly_face_integral(const bgeot::base_poly &P, short_type f) const;

protected:
  pconvex_structure cvs_;
  mutable std::vector<double> monomial_cache_;
  mutable std::vector<std::vector<double>> face_monomial_caches_;
};

/// Exact integration on the reference simplex of dimension n (the origin and the unit
/// vectors): the integral of x^p is p1!..pn!/(|p| + n)!.
class simplex_poly_integration_ : public poly_integration {
public:
  explicit simplex_poly_integration_(const pconvex_structure &simplex);
  double monomial_integral(const bgeot::monomial_index &m) const override;
  double monomial_face_integral(const bgeot::monomial_index &m, short_type f) const override;
};

/// Exact integration on the product of two convexes: the first factor's variables and
/// faces come first. The factors are not owned; the product method depends on them.
class plyint_mul_structure_ : public poly_integration {
public:
  plyint_mul_structure_(const poly_integration *first, const poly_integration *second);
  double monomial_integral(const bgeot::monomial_index &m) const override;
  double monomial_face_integral(const bgeot::monomial_index &m, short_type f) const override;

private:
  const poly_integration *first_, *second_;
};

class integration_method;
typedef boost::intrusive_ptr<const integration_method> pintegration_method;
typedef pintegration_method im_handle;

/// A quadrature on a reference convex: F + 1 consecutive lists of points with one weight
/// each, list 0 for the element itself and list f + 1 for face f (points of face f are
/// points of the element's reference convex lying on that face). Built by adding points,
/// then frozen once; a frozen method is immutable.
class approx_integration {
public:
  /// Face number meaning "the element itself" for add_point.
  static constexpr short_type element = short_type(-1);

  /// An empty, unfrozen method on cr.
  explicit approx_integration(const pconvex_ref &cr);
  ~approx_integration();
  approx_integration(const approx_integration &) = delete;
  approx_integration &operator=(const approx_integration &) = delete;

  // Building. Each raises "Impossible to modify a valid integration method." once frozen.

  /// Adds w to the weight of pt in the element's list (face == element) or in face f's
  /// list, adding the point when it is not there yet. Weights of magnitude at most 1e-15
  /// are ignored. "Wrong argument." for a face that is not below the number of faces.
  void add_point(const base_node &pt, double w, short_type f = element);
  /// add_point to the element unless pt already is one of its points.
  void add_point_unless_present(const base_node &pt, double w);
  /// Adds each distinct image of pt under the symmetries of the reference simplex
  /// (permutations of the barycentric coordinates) or parallelepiped (reflections
  /// x -> 1 - x per coordinate), each with weight w; images already present are skipped.
  /// "Fully symmetric option is only valid forsimplices and parallelepipedic elements"
  /// on other convexes.
  void add_symmetric_orbit(const base_node &pt, double w);
  /// Fills face f's list with the element points of an approximate method on that face,
  /// mapped onto the face and weighted by the face's measure. "Impossible with an exact
  /// method." for exact methods and IM_NONE, "structures missmatch" for a method on
  /// another structure, "Wrong argument." for a face that does not exist.
  void set_face_method(short_type f, const pintegration_method &pim);
  /// Makes the method valid: builds the shared point table, drops the building tables.
  /// shared false: the table is the method's own, gone with it. For a rule built, read
  /// and dropped (a check): stored, its table would stay in the registry for good, one
  /// per such rule, since nothing that depends on it ever goes.
  void freeze(bool shared = true);
  /// Sets the lists directly (for constructions whose points are known distinct, such as
  /// Gauss rules and products) and freezes. ends has F + 1 entries, the last equal to
  /// the number of points and weights.
  void assign_frozen(const std::vector<base_node> &pts, std::vector<double> weights,
                     std::vector<size_type> ends);

  // Queries (after freeze).

  const pconvex_ref &ref_convex() const { return cvr_; }
  /// The basic structure of the reference convex.
  pconvex_structure structure() const { return cvr_->structure()->basic_structure(); }
  dim_type dim() const { return cvr_->structure()->dim(); }
  short_type nb_faces() const { return short_type(ends_.size() - 1); }
  /// Number of points of the element itself.
  size_type point_count() const { return ends_[0]; }
  /// Number of points of face f; "out of range" for a face that does not exist.
  size_type face_point_count(short_type f) const {
    if (f >= nb_faces()) out_of_range();
    return ends_[f + 1u] - ends_[f];
  }
  /// Index of the first point of face f in the whole table, and the face's point count.
  std::pair<size_type, size_type> face_points(short_type f) const { return {ends_[f], face_point_count(f)}; }
  /// Point and weight i of the whole table (the element's points come first).
  const base_node &point(size_type i) const { return (*pts_)[i]; }
  double weight(size_type i) const { return weights_[i]; }
  const base_node &face_point(short_type f, size_type i) const { return (*pts_)[ends_[f] + i]; }
  double face_weight(short_type f, size_type i) const { return weights_[ends_[f] + i]; }
  const pstored_point_tab &points() const { return pts_; }
  const pstored_point_tab &point_table() const { return pts_; }
  const std::vector<double> &weights() const { return weights_; }
  /// Entry k: one past the end of list k.
  const std::vector<size_type> &list_ends() const { return ends_; }
  bool is_valid() const { return valid_; }

private:
  pconvex_ref cvr_;
  pstored_point_tab pts_;
  std::vector<double> weights_;
  std::vector<size_type> ends_;
  std::vector<std::unique_ptr<bgeot::node_tab>> pending_;
  bool valid_ = false;

  void check_not_frozen() const;
  [[noreturn]] static void out_of_range();
};

typedef const approx_integration *approx_handle;

enum integration_kind { IM_APPROX = 0, IM_EXACT = 1, IM_NONE_KIND = 2 };

/// The descriptor that users hold: exact, approximate or none. It owns its part.
class integration_method : virtual public dal::static_stored_object {
public:
  explicit integration_method(poly_integration *exact);
  /// single_convex: a method made for one convex only (the composite rule of a cut
  /// convex). The computations over it are then made for each use and not kept: kept, they
  /// would hold their tables per point for as long as the method, a set per convex.
  explicit integration_method(approx_integration *approx, bool single_convex = false);
  /// The empty method (IM_NONE only).
  integration_method();
  ~integration_method() override;

  integration_kind kind() const { return kind_; }
  bool is_exact() const { return kind_ == IM_EXACT; }
  bool is_approx() const { return kind_ == IM_APPROX; }
  const poly_integration &exact_part() const { return *exact_; }
  const approx_integration &approx_part() const { return *approx_; }
  /// "IM_NONE has no structure" for the empty method.
  pconvex_structure structure() const;
  dim_type dim() const { return structure()->dim(); }
  /// The approximate method's point table; for an exact method a table of one point,
  /// the origin. "IM_NONE has no points" for the empty method.
  pstored_point_tab points() const;
  bool single_convex() const { return single_convex_; }

private:
  integration_kind kind_;
  bool single_convex_ = false;
  poly_integration *exact_ = nullptr;
  approx_integration *approx_ = nullptr;
};

/// The method of a name of the "IM" table; "Unknown method: NAME" for a name that no
/// builder knows (a null handle instead when raise_if_missing is false). Builders'
/// parameter errors are raised in either case.
pintegration_method integration_method_from_name(const std::string &name, bool raise_if_missing = true);
/// "IM_NONE" for a null handle, else the (shortest) name the table knows the method by,
/// or "IM_UNKNOWN" for a method the table did not build.
std::string integration_method_name(const pintegration_method &pim);

/// The classical exact method of a structure's basic structure (simplex, parallelepiped
/// or prism); "This element is not taken into account. Contact us" otherwise.
pintegration_method exact_integration_for_structure(const pconvex_structure &cvs);
pintegration_method classical_exact_integration(const pgeometric_trans &pgt);
/// A method exact for polynomials of at least degree deg (0 read as 1) on the structure:
/// tabulated simplex rules up to dimension 4, products of them on products. Raises
/// "could not find an IM_TRIANGLE of degree >= 20" and the like.
pintegration_method approx_integration_for_structure(const pconvex_structure &cvs, dim_type deg);
/// The same for a transformation's structure, with a one-entry cache.
pintegration_method classical_approx_integration(const pgeometric_trans &pgt, dim_type deg);
/// IM_NONE.
pintegration_method no_integration_method();
/// The approximate part; "error estimate work only with approximate integration methods"
/// for other kinds.
const approx_integration &approx_integration_of(const pintegration_method &pim);

/// Largest absolute difference, over the monomials of degree 0 and 1, between the sum
/// over the element's points and the exact integral on the reference convex.
double max_monomial_error(const approx_integration &ai);
/// max_monomial_error of an approximate method; the approx_integration_of error otherwise.
double monomial_integration_error(const pintegration_method &pim);

/// Gauss-Legendre rule of n points on [-1, 1]: nodes t (increasing) and weights w.
/// Newton iterations on the three-term recurrence; O(n^2) time, exact to degree 2n - 1.
void gauss_legendre_rule(size_type n, std::vector<double> &t, std::vector<double> &w);
/// Gauss-Lobatto rule of n >= 2 points on [-1, 1] (both ends included), increasing;
/// exact to degree 2n - 3.
void gauss_lobatto_rule(size_type n, std::vector<double> &t, std::vector<double> &w);
/// The Gauss method of n points on the reference segment: the n points (1 + t)/2 with
/// half the weights, then the point 1 (face 0) and 0 (face 1) of weight 1. Valid on
/// return; the caller owns it. "too much points" above 32000.
approx_integration *gauss_legendre_integration(size_type n);

} // namespace velmor

#endif
