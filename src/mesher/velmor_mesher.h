// Signed-distance descriptions of domains for the mesher: negative inside, zero on the
// boundary, positive outside, with gradient, hessian (where provided), bounding box and
// the numbering of the smooth boundary pieces (constraints) that the mesher pushes
// points onto.
//
// Primitive shapes (half space, ball, tube, cylinder, infinite and finite cone, torus,
// box, reference simplex and prism) combine by union, intersection and difference.
// Objects are shared: a composite holds its operands through counted pointers, so an
// operand lives as long as its last holder.
//
// Evaluation of a union or an intersection writes a value cache: one object is
// evaluated by one thread at a time.
#ifndef VELMOR_MESHER_H
#define VELMOR_MESHER_H

#include <memory>
#include <vector>

#include "geometry/bgeot_poly.h"
#include "geometry/bgeot_small_dense.h"
#include "core/bgeot_small_vector.h"
#include "core/dal_bit_vector.h"

namespace velmor {

class virtual_fem;

using bgeot::base_matrix;
using bgeot::base_node;
using bgeot::base_small_vector;
using bgeot::size_type;

/// A scalar function of a point.
class mesher_virtual_function {
public:
  virtual double operator()(const base_node &P) const = 0;
  virtual ~mesher_virtual_function() = default;
};

/// The same value everywhere (the uniform edge-length function).
class mvf_constant : public mesher_virtual_function {
public:
  explicit mvf_constant(double c) : c_(c) {}
  double operator()(const base_node &) const override { return c_; }

private:
  double c_;
};

class mesher_signed_distance;
typedef std::shared_ptr<const mesher_signed_distance> pmesher_signed_distance;
/// The constraints of a domain, indexed by constraint number.
typedef std::vector<const mesher_signed_distance *> constraint_list;

/// Tolerance under which a point is on a constraint.
constexpr double mesher_on_constraint_tolerance = 1e-8;

class mesher_signed_distance : public mesher_virtual_function {
public:
  static constexpr size_type not_registered = size_type(-1);

  /// Signed distance at P.
  double operator()(const base_node &P) const override = 0;
  /// True with the box written when the domain is bounded; false (box meaningless) else.
  virtual bool bounding_box(base_node &lower, base_node &upper) const = 0;
  /// Signed distance at P; assigns the bits of the constraints passing near P.
  /// Registration must come first (an unregistered primitive raises an internal error).
  virtual double operator()(const base_node &P, dal::bit_vector &bv) const = 0;
  /// Signed distance at P; G = gradient at P.
  virtual double grad(const base_node &P, base_small_vector &G) const = 0;
  /// H = hessian at P; "Sorry, to be done" where the shape has none.
  virtual void hess(const base_node &P, base_matrix &H) const = 0;
  /// Numbers the constraints of the object: each primitive appends itself to the list.
  virtual void register_constraints(constraint_list &list) const = 0;

  size_type constraint_number() const { return id_; }

protected:
  mutable size_type id_ = not_registered;
};

/// Shared helpers of the primitives.
namespace mesher_detail {
/// Registers a primitive: its number is the list length, then it is appended.
void register_primitive(const mesher_signed_distance &d, size_type &id, constraint_list &list);
/// Assigns bit id of bv to |d| < 1e-8 and returns d.
double mark_primitive(double d, size_type id, dal::bit_vector &bv);
} // namespace mesher_detail

/// Components 2 r / 32767.5 - 1 with r uniform in 0..32767, from the library's seeded
/// generator (random directions of degenerate gradients): a run repeats exactly.
void mesher_random_components(base_small_vector &v);

/// The side of the plane through x0 towards which n points. "half space: the normal
/// vector is zero"; "dimensions mismatch" when x0 and n differ in size.
class mesher_half_space : public mesher_signed_distance {
public:
  mesher_half_space(const base_node &x0, const base_small_vector &n);
  double operator()(const base_node &P) const override;
  bool bounding_box(base_node &, base_node &) const override { return false; }
  double operator()(const base_node &P, dal::bit_vector &bv) const override;
  double grad(const base_node &P, base_small_vector &G) const override;
  void hess(const base_node &P, base_matrix &H) const override;
  void register_constraints(constraint_list &list) const override;

private:
  base_node x0_;
  base_small_vector n_;
  double xon_;
};

/// |P - x0| - R.
class mesher_ball : public mesher_signed_distance {
public:
  mesher_ball(const base_node &x0, double R) : x0_(x0), R_(R) {}
  double operator()(const base_node &P) const override;
  bool bounding_box(base_node &lower, base_node &upper) const override;
  double operator()(const base_node &P, dal::bit_vector &bv) const override;
  double grad(const base_node &P, base_small_vector &G) const override;
  void hess(const base_node &P, base_matrix &H) const override;
  void register_constraints(constraint_list &list) const override;

private:
  base_node x0_;
  double R_;
};

/// Union of at least one operand: the smallest distance (minimum mode) or the smooth
/// form (-sqrt of the sum of squared negative distances inside, geometric mean outside).
class mesher_union : public mesher_signed_distance {
public:
  /// "empty operand list" without operand.
  mesher_union(std::vector<pmesher_signed_distance> operands, bool minimum_mode = true);
  double operator()(const base_node &P) const override;
  bool bounding_box(base_node &lower, base_node &upper) const override;
  double operator()(const base_node &P, dal::bit_vector &bv) const override;
  double grad(const base_node &P, base_small_vector &G) const override;
  void hess(const base_node &P, base_matrix &H) const override;
  void register_constraints(constraint_list &list) const override;
  bool minimum_mode() const { return minimum_mode_; }

private:
  std::vector<pmesher_signed_distance> dist_;
  mutable std::vector<double> vd_;
  mutable bool isin_ = false;
  bool minimum_mode_;
  size_type argmin() const; // over the cache
};

/// Intersection of at least one operand: the largest distance.
class mesher_intersection : public mesher_signed_distance {
public:
  /// "empty operand list" without operand.
  explicit mesher_intersection(std::vector<pmesher_signed_distance> operands);
  /// a and b, and c when given.
  mesher_intersection(pmesher_signed_distance a, pmesher_signed_distance b, pmesher_signed_distance c = nullptr);
  double operator()(const base_node &P) const override;
  bool bounding_box(base_node &lower, base_node &upper) const override;
  double operator()(const base_node &P, dal::bit_vector &bv) const override;
  double grad(const base_node &P, base_small_vector &G) const override;
  void hess(const base_node &P, base_matrix &H) const override;
  void register_constraints(constraint_list &list) const override;

private:
  std::vector<pmesher_signed_distance> dist_;
  mutable std::vector<double> vd_;
  size_type argmax() const; // over the cache
};

/// The points of a that are not in b: max(d_a, -d_b).
class mesher_setminus : public mesher_signed_distance {
public:
  mesher_setminus(pmesher_signed_distance a, pmesher_signed_distance b);
  double operator()(const base_node &P) const override;
  bool bounding_box(base_node &lower, base_node &upper) const override { return a_->bounding_box(lower, upper); }
  double operator()(const base_node &P, dal::bit_vector &bv) const override;
  double grad(const base_node &P, base_small_vector &G) const override;
  void hess(const base_node &P, base_matrix &H) const override;
  void register_constraints(constraint_list &list) const override;

private:
  pmesher_signed_distance a_, b_;
};

/// The infinite solid tube of radius R around the axis through x0 along n.
/// "tube: the axis vector is zero".
class mesher_tube : public mesher_signed_distance {
public:
  mesher_tube(const base_node &x0, const base_small_vector &n, double R);
  double operator()(const base_node &P) const override;
  bool bounding_box(base_node &, base_node &) const override { return false; }
  double operator()(const base_node &P, dal::bit_vector &bv) const override;
  double grad(const base_node &P, base_small_vector &G) const override;
  void hess(const base_node &P, base_matrix &H) const override;
  void register_constraints(constraint_list &list) const override;

private:
  base_node x0_;
  base_small_vector n_;
  double R_;
};

/// Both nappes of the cone of apex x0, axis n and half-angle alpha (radians).
/// "infinite cone: the axis vector is zero".
class mesher_infinite_cone : public mesher_signed_distance {
public:
  mesher_infinite_cone(const base_node &x0, const base_small_vector &n, double alpha);
  double operator()(const base_node &P) const override;
  bool bounding_box(base_node &, base_node &) const override { return false; }
  double operator()(const base_node &P, dal::bit_vector &bv) const override;
  double grad(const base_node &P, base_small_vector &G) const override;
  void hess(const base_node &P, base_matrix &H) const override;
  void register_constraints(constraint_list &list) const override;

private:
  base_node x0_;
  base_small_vector n_;
  double alpha_;
};

/// A side shape (tube or infinite cone) cut by the planes through x0 and x0 + L n:
/// three constraints, bottom, top, side. Hessian: "Sorry, to be done".
class mesher_capped_shape : public mesher_signed_distance {
public:
  double operator()(const base_node &P) const override { return (*inter_)(P); }
  bool bounding_box(base_node &lower, base_node &upper) const override;
  double operator()(const base_node &P, dal::bit_vector &bv) const override { return (*inter_)(P, bv); }
  double grad(const base_node &P, base_small_vector &G) const override { return inter_->grad(P, G); }
  void hess(const base_node &P, base_matrix &H) const override;
  void register_constraints(constraint_list &list) const override { inter_->register_constraints(list); }

protected:
  /// n is already normalised; margin widens the box around the axis segment.
  void build(const base_node &x0, const base_small_vector &n, double L, pmesher_signed_distance side,
             double margin);

private:
  base_node x0_, x1_;
  double margin_ = 0;
  std::shared_ptr<mesher_intersection> inter_;
};

/// "cylinder: the axis vector is zero".
class mesher_cylinder : public mesher_capped_shape {
public:
  mesher_cylinder(const base_node &x0, const base_small_vector &n, double L, double R);
};

/// "cone: the axis vector is zero". The box holds the base disc: radius L tan(alpha).
class mesher_cone : public mesher_capped_shape {
public:
  mesher_cone(const base_node &x0, const base_small_vector &n, double L, double alpha);
};

/// The torus around the third axis through the origin: circle of radius R in the plane
/// of the first two coordinates, tube radius r. Points need three components ("out of
/// range" otherwise).
class mesher_torus : public mesher_signed_distance {
public:
  mesher_torus(double R, double r) : R_(R), r_(r) {}
  double operator()(const base_node &P) const override;
  bool bounding_box(base_node &lower, base_node &upper) const override;
  double operator()(const base_node &P, dal::bit_vector &bv) const override;
  double grad(const base_node &P, base_small_vector &G) const override;
  void hess(const base_node &P, base_matrix &H) const override;
  void register_constraints(constraint_list &list) const override;

private:
  double R_, r_;
};

/// A convex bounded by half spaces whose distance is computed directly (box, reference
/// simplex, reference prism): constraints, marking and gradient go through the faces.
class mesher_polytope : public mesher_signed_distance {
public:
  using mesher_signed_distance::operator();
  double operator()(const base_node &P, dal::bit_vector &bv) const override;
  double grad(const base_node &P, base_small_vector &G) const override;
  void hess(const base_node &P, base_matrix &H) const override;
  void register_constraints(constraint_list &list) const override;

protected:
  std::vector<std::unique_ptr<mesher_half_space>> faces_;
  void add_face(const base_node &x0, const base_small_vector &n);
};

/// The box [lower, upper]: 2N faces, (lower, e_k) then (upper, -e_k) for each k.
class mesher_rectangle : public mesher_polytope {
public:
  using mesher_polytope::operator();
  mesher_rectangle(const base_node &lower, const base_node &upper);
  double operator()(const base_node &P) const override;
  bool bounding_box(base_node &lower, base_node &upper) const override;

private:
  base_node lower_, upper_;
};

/// The reference simplex of dimension N: N + 1 faces.
class mesher_simplex_ref : public mesher_polytope {
public:
  using mesher_polytope::operator();
  explicit mesher_simplex_ref(size_type N);
  double operator()(const base_node &P) const override;
  bool bounding_box(base_node &lower, base_node &upper) const override;

private:
  size_type N_;
  base_node q_; // (1/N, ..., 1/N)
};

/// The reference prism of dimension N >= 2 (simplex of dimension N - 1 times [0, 1]):
/// N + 2 faces. "prism: the dimension must be at least 2".
class mesher_prism_ref : public mesher_polytope {
public:
  using mesher_polytope::operator();
  explicit mesher_prism_ref(size_type N);
  double operator()(const base_node &P) const override;
  bool bounding_box(base_node &lower, base_node &upper) const override;

private:
  size_type N_;
  base_node q_; // (1/(N-1), ..., 1/(N-1), 0)
};

/// A polynomial on a reference convex plus a shift: the restriction of a level set to one
/// convex (built by level_set::mls_of_convex). Its zero set is a constraint like any
/// primitive's. Gradient and hessian polynomials are built on first need and kept.
class mesher_level_set : public mesher_signed_distance {
public:
  /// The zero polynomial of no variable (a placeholder until assigned).
  mesher_level_set() = default;
  /// sum_i coef_i phi_i (phi_i the base functions of pf) plus shift |grad at 0|.
  /// Errors of set_base_polynomial.
  mesher_level_set(const virtual_fem &pf, const std::vector<double> &coef, double shift = 0);
  /// "level is zero!" when every coefficient is 0; "PK fem are required for level set
  /// (got <type>)" for an element that is not polynomial; "dimensions mismatch" when coef
  /// has fewer entries than the element has base functions.
  void set_base_polynomial(const virtual_fem &pf, const std::vector<double> &coef);

  double operator()(const base_node &P) const override;
  bool bounding_box(base_node &, base_node &) const override { return false; }
  double operator()(const base_node &P, dal::bit_vector &bv) const override;
  double grad(const base_node &P, base_small_vector &G) const override;
  void hess(const base_node &P, base_matrix &H) const override;
  void register_constraints(constraint_list &list) const override;

  const bgeot::base_poly &base_polynomial() const { return base_; }
  double shift() const { return shift_; }
  const virtual_fem *element() const { return pf_; }

private:
  bgeot::base_poly base_;
  mutable std::vector<bgeot::base_poly> gradient_; // N, built at state 1
  mutable std::vector<bgeot::base_poly> hessian_;  // N x N (j + i N), built at state 2
  const virtual_fem *pf_ = nullptr;
  mutable int derivative_state_ = 0;
  double shift_ = 0;

  void check_point(const base_node &P) const;
  void build_gradient() const;
  void build_hessian() const;
};

} // namespace velmor

#endif
