// Signed-distance objects: primitives, composites and reference polytopes.
#include <cmath>
#include <limits>

#include "core/core_error.h"
#include "core/bgeot_vector_ops.h"
#include "mesher/velmor_mesher.h"
#include "mesh/velmor_random.h"

namespace velmor {

using bgeot::dot_product;
using bgeot::vect_norm2;

namespace mesher_detail {

// The id is the list size before the push, so list[id] is the object itself: with three entries
// present, d gets id 3. The list holds a bare pointer, so the object must outlive it. Registering
// again overwrites id, and later marks follow the newest position.
void register_primitive(const mesher_signed_distance &d, size_type &id, constraint_list &list) {
  id = size_type(list.size());
  list.push_back(&d);
}

// The bit is written both ways: a distance at or beyond the tolerance clears it, so a stale mark
// for this id does not survive. The sign plays no part, and d is handed back unchanged so that
// callers can return it directly.
double mark_primitive(double d, size_type id, dal::bit_vector &bv) {
  // Marking before registration would address bit 2^32 - 1: a caller's mistake.
  if (id == mesher_signed_distance::not_registered)
    LAVO_THROW_PLAIN(lavo::internal_error, "signed distance: constraint marking before registration");
  bv[id] = std::abs(d) < mesher_on_constraint_tolerance;
  return d;
}

} // namespace mesher_detail

using mesher_detail::mark_primitive;
using mesher_detail::register_primitive;

namespace {

const char *const not_done = "Sorry, to be done";

// n divided by its norm; a zero vector cannot give a direction.
base_small_vector unit(const base_small_vector &n, const char *shape, const char *what) {
  const double l = vect_norm2(n);
  // The negated test refuses a NaN norm as well as a zero one.
  if (!(l > 0)) LAVO_THROW_ERROR(shape << ": the " << what << " vector is zero");
  return n / l;
}

// v minus its component along the unit vector n.
void remove_component(base_small_vector &v, const base_small_vector &n) {
  // n must have norm 1, or the wrong amount is removed. For v = (3, 4) and n = (1, 0) the product
  // is 3 and v becomes (0, 4).
  bgeot::add_scaled(v, -dot_product(v, n), n);
}

// w = (P - x0) minus its component along n; returns that component.
double radial_part(const base_node &P, const base_node &x0, const base_small_vector &n, base_small_vector &w) {
  // w starts as the whole offset and then loses its part along n, which leaves the shortest vector
  // from the line through x0 to P. The returned value is signed, negative when P lies behind x0.
  // With x0 = 0, n = (0, 0, 1) and P = (3, 4, 7), w = (3, 4, 0) and a = 7.
  w = P - x0;
  const double a = dot_product(w, n);
  bgeot::add_scaled(w, -a, n);
  return a;
}

// A flat distance function has no second derivatives. H is sized from P, so the caller may pass a
// matrix of another size.
void zero_hessian(const base_node &P, base_matrix &H) {
  H.resize(P.size(), P.size());
  H.clear();
}

// A random unit direction orthogonal to the unit vector n (drawn again while null).
void random_orthogonal_direction(base_small_vector &v, const base_small_vector &n) {
  // n needs at least two components: in one dimension nothing orthogonal to it remains.
  v.resize(n.size());
  double l = 0;
  do {
    mesher_random_components(v);
    remove_component(v, n);
    l = vect_norm2(v);
  } while (l == 0);
  v /= l;
}

} // namespace

// The size of v must be set beforehand. Each component maps one draw linearly: 0 gives -1 and
// 32767 gives about 0.99997. The result is not normalised and may be null, so a caller that wants
// a direction has to deal with that case.
void mesher_random_components(base_small_vector &v) {
  double *p = v.write_access();
  for (size_type i = 0, n = v.size(); i < n; ++i) p[i] = 2.0 * random_15bit() / 32767.5 - 1.0;
}

// Half space.

mesher_half_space::mesher_half_space(const base_node &x0, const base_small_vector &n)
    : x0_(x0), n_(unit(n, "half space", "normal")), xon_(dot_product(x0_, n_)) {}

// Negative on the side n_ points to. With x0 = (0, 0, 1) and n = (0, 0, 2), n_ is (0, 0, 1) and
// xon_ is 1, so P = (0, 0, 3) gives 1 - 3 = -2. xon_ is built from x0_ and n_, which must
// therefore be declared before it.
double mesher_half_space::operator()(const base_node &P) const { return xon_ - dot_product(P, n_); }

double mesher_half_space::operator()(const base_node &P, dal::bit_vector &bv) const {
  return mark_primitive((*this)(P), id_, bv);
}

// The gradient is the same everywhere, has unit length and points out of the half space, against
// n_.
double mesher_half_space::grad(const base_node &P, base_small_vector &G) const {
  G = -n_;
  return (*this)(P);
}

void mesher_half_space::hess(const base_node &P, base_matrix &H) const { zero_hessian(P, H); }

void mesher_half_space::register_constraints(constraint_list &list) const { register_primitive(*this, id_, list); }

// Ball.

double mesher_ball::operator()(const base_node &P) const { return bgeot::vect_dist2(P, x0_) - R_; }

bool mesher_ball::bounding_box(base_node &lower, base_node &upper) const {
  lower = x0_;
  upper = x0_;
  for (size_type k = 0; k < x0_.size(); ++k) {
    lower[k] -= R_;
    upper[k] += R_;
  }
  return true;
}

double mesher_ball::operator()(const base_node &P, dal::bit_vector &bv) const {
  return mark_primitive((*this)(P), id_, bv);
}

double mesher_ball::grad(const base_node &P, base_small_vector &G) const {
  // In place: the projections call this once per Newton step with the same G.
  const size_type n = P.size();
  // This check has to precede the loop, which reads n components of both points through raw
  // pointers.
  if (n != x0_.size()) LAVO_THROW_ERROR("dimensions mismatch");
  G.resize(n);
  double *g = G.write_access();
  const double *p = P.base(), *x = x0_.base();
  for (size_type k = 0; k < n; ++k) g[k] = p[k] - x[k];
  double e = vect_norm2(G);
  // d is fixed before the loop below overwrites e. At the centre the gradient has no direction and
  // a random one stands in for it, while the returned distance must stay -R_.
  const double d = e - R_;
  while (e == 0) {
    mesher_random_components(G);
    e = vect_norm2(G);
  }
  G /= e;
  return d;
}

void mesher_ball::hess(const base_node &, base_matrix &) const { LAVO_THROW_ERROR(not_done); }

void mesher_ball::register_constraints(constraint_list &list) const { register_primitive(*this, id_, list); }

// Union.

mesher_union::mesher_union(std::vector<pmesher_signed_distance> operands, bool minimum_mode)
    : dist_(std::move(operands)), minimum_mode_(minimum_mode) {
  // Later code reads operand 0 and dereferences the pointers without testing them, so both cases
  // are refused here. vd_ gets its size once, and evaluations then write into it in place.
  if (dist_.empty()) LAVO_THROW_ERROR("empty operand list");
  for (const auto &d : dist_)
    if (!d) LAVO_THROW_ERROR("null operand");
  vd_.assign(dist_.size(), 0.0);
}

// Works on the values left in vd_ by the last evaluation, so the object must first be evaluated at
// the point in question. The strict comparison gives a tie to the lowest index.
size_type mesher_union::argmin() const {
  size_type k = 0;
  for (size_type i = 1; i < vd_.size(); ++i)
    if (vd_[i] < vd_[k]) k = i;
  return k;
}

// Fills vd_, which argmin, grad and hess read afterwards, so two evaluations of one object must
// not overlap. Minimum mode returns the smallest operand value. Otherwise the values are blended:
// -3 and -4 give -sqrt(9 + 16) = -5, while 2 and 8 give sqrt(16) = 4.
double mesher_union::operator()(const base_node &P) const {
  const size_type n = size_type(dist_.size());
  for (size_type i = 0; i < n; ++i) vd_[i] = (*dist_[i])(P);
  if (minimum_mode_) return vd_[argmin()];
  // One value at or below zero is enough to put P in the union. When there is none, the factors of
  // the product further down are positive and its n-th root is well defined.
  isin_ = false;
  for (double d : vd_)
    if (d <= 0) isin_ = true;
  if (isin_) {
    double s = 0;
    for (double d : vd_)
      if (d < 0) s += d * d;
    return -std::sqrt(s);
  }
  double p = 1;
  for (double d : vd_) p *= d;
  return std::pow(p, 1.0 / double(n));
}

// Grows the first operand's box over the others. A single unbounded operand makes the union
// unbounded; lower and upper may then hold a partial result and must not be used.
bool mesher_union::bounding_box(base_node &lower, base_node &upper) const {
  base_node l, u;
  for (size_type i = 0; i < dist_.size(); ++i) {
    if (!dist_[i]->bounding_box(l, u)) return false;
    if (i == 0) {
      lower = l;
      upper = u;
    } else {
      for (size_type k = 0; k < lower.size() && k < l.size(); ++k) {
        lower[k] = std::min(lower[k], l[k]);
        upper[k] = std::max(upper[k], u[k]);
      }
    }
  }
  return true;
}

// A point strictly inside one operand is not on the union's boundary, even when another operand's
// surface passes through it, so nothing is marked there. Assuming a tolerance well below 0.3, the
// values -0.5 and 0 mark nothing, while 0 and 0.3 let the first operand alone mark itself. Bits
// that are not marked keep their old state.
double mesher_union::operator()(const base_node &P, dal::bit_vector &bv) const {
  for (size_type i = 0; i < dist_.size(); ++i) vd_[i] = (*dist_[i])(P);
  bool outside_all = true;
  for (double d : vd_)
    if (!(d > -mesher_on_constraint_tolerance)) outside_all = false;
  // The operands never evaluate this object (composites are built bottom-up), so the
  // cache stays as it is while they mark.
  if (outside_all)
    for (size_type i = 0; i < dist_.size(); ++i)
      if (vd_[i] < mesher_on_constraint_tolerance) (*dist_[i])(P, bv);
  // vd_ still holds the values at P, so the minimum needs no new evaluation. The blended value
  // goes through the plain call, which also refreshes isin_.
  if (minimum_mode_) {
    double m = vd_[0];
    for (double d : vd_) m = std::min(m, d);
    return m;
  }
  return (*this)(P);
}

double mesher_union::grad(const base_node &P, base_small_vector &G) const {
  if (minimum_mode_) {
    (*this)(P);
    // The evaluation above is made for its effect on vd_, which argmin reads. Its value can be
    // dropped because the chosen operand's grad returns the distance too.
    return dist_[argmin()]->grad(P, G);
  }
  const double d = (*this)(P);
  const std::vector<double> &v = vd_;
  const bool inside = isin_;
  const double n = double(dist_.size());
  base_small_vector g;
  G = base_small_vector(P.size());
  for (size_type i = 0; i < dist_.size(); ++i) {
    dist_[i]->grad(P, g);
    // Weights of the chain rule. Inside, d is minus the root of the summed squares, so an operand
    // contributes v[i] g / d and positive values count for nothing. Outside, d^n / v[i] is the
    // product of the other values: v = (2, 8) gives d = 4 and weights 8 and 2, which the final
    // division by 2 * 4 turns into 1 and 0.25.
    const double w = inside ? std::min(v[i], 0.0) : std::pow(d, n) / v[i];
    bgeot::add_scaled(G, w, g);
  }
  // On the boundary with no operand strictly inside the sum is zero: keep G = 0 there
  // rather than 0/0.
  if (inside) {
    if (d != 0) G *= 1.0 / d;
  } else {
    G /= n * std::pow(d, n - 1);
  }
  return d;
}

void mesher_union::hess(const base_node &P, base_matrix &H) const {
  (*this)(P);
  if (minimum_mode_ || std::abs(vd_[0]) < mesher_on_constraint_tolerance) {
    dist_[argmin()]->hess(P, H);
    return;
  }
  LAVO_THROW_ERROR("Sorry, to e done");
}

void mesher_union::register_constraints(constraint_list &list) const {
  // The union takes no id for itself. Its operands register in list order, so a mark names an
  // operand's constraint and not the composite.
  for (const auto &d : dist_) d->register_constraints(list);
}

// Intersection.

mesher_intersection::mesher_intersection(std::vector<pmesher_signed_distance> operands) : dist_(std::move(operands)) {
  // bounding_box and argmax start from operand 0 without a test, hence the refusal of an empty
  // list.
  if (dist_.empty()) LAVO_THROW_ERROR("empty operand list");
  for (const auto &d : dist_)
    if (!d) LAVO_THROW_ERROR("null operand");
  vd_.assign(dist_.size(), 0.0);
}

mesher_intersection::mesher_intersection(pmesher_signed_distance a, pmesher_signed_distance b,
                                         pmesher_signed_distance c)
    : mesher_intersection(c ? std::vector<pmesher_signed_distance>{a, b, c}
                            : std::vector<pmesher_signed_distance>{a, b}) {}

// Relies on vd_ from the last evaluation. On a tie the earliest operand wins, which settles whose
// gradient a point on an edge receives.
size_type mesher_intersection::argmax() const {
  size_type k = 0;
  for (size_type i = 1; i < vd_.size(); ++i)
    if (vd_[i] > vd_[k]) k = i;
  return k;
}

// The largest value is negative only if P is inside every operand. Outside a corner it may fall
// short of the true distance: for the half planes x <= 0 and y <= 0, P = (3, 4) gives 4, although
// the corner is 5 away.
double mesher_intersection::operator()(const base_node &P) const {
  for (size_type i = 0; i < dist_.size(); ++i) vd_[i] = (*dist_[i])(P);
  return vd_[argmax()];
}

// Operands without a box are skipped, as they cannot enlarge the intersection. The result is false
// when no operand has a box.
bool mesher_intersection::bounding_box(base_node &lower, base_node &upper) const {
  bool bounded = dist_[0]->bounding_box(lower, upper);
  base_node l, u;
  for (size_type i = 1; i < dist_.size(); ++i) {
    if (!dist_[i]->bounding_box(l, u)) continue;
    if (!bounded) {
      lower = l;
      upper = u;
      bounded = true;
      continue;
    }
    for (size_type k = 0; k < lower.size() && k < l.size(); ++k) {
      // lower has to be raised first, because the next statement compares with it: [0, 2] and [3,
      // 4] give lower 3 and upper max(3, 2) = 3.
      lower[k] = std::max(lower[k], l[k]);
      // An empty overlap collapses to a flat box.
      upper[k] = std::max(lower[k], std::min(upper[k], u[k]));
    }
  }
  return bounded;
}

// A point clearly outside one operand may still sit on the extension of another's surface, which
// is not part of the boundary, so nothing is marked there. Otherwise the operands within the
// tolerance mark themselves. At an edge or a corner several do, and that is how a point collects
// more than one constraint.
double mesher_intersection::operator()(const base_node &P, dal::bit_vector &bv) const {
  const double d = (*this)(P);
  const std::vector<double> &v = vd_; // not changed by the operands' marking
  bool inside_all = true;
  for (double x : v)
    if (!(x < mesher_on_constraint_tolerance)) inside_all = false;
  if (inside_all)
    for (size_type i = 0; i < dist_.size(); ++i)
      if (v[i] > -mesher_on_constraint_tolerance) (*dist_[i])(P, bv);
  return d;
}

double mesher_intersection::grad(const base_node &P, base_small_vector &G) const {
  (*this)(P);
  // The maximum has the gradient of the operand that attains it, so the direction jumps where two
  // operands tie.
  return dist_[argmax()]->grad(P, G);
}

void mesher_intersection::hess(const base_node &P, base_matrix &H) const {
  (*this)(P);
  dist_[argmax()]->hess(P, H);
}

void mesher_intersection::register_constraints(constraint_list &list) const {
  for (const auto &d : dist_) d->register_constraints(list);
}

// Set minus.

mesher_setminus::mesher_setminus(pmesher_signed_distance a, pmesher_signed_distance b)
    : a_(std::move(a)), b_(std::move(b)) {
  if (!a_ || !b_) LAVO_THROW_ERROR("null operand");
}

// Removing b_ is intersecting with its complement, whose distance is that of b_ negated. With a at
// -2 and b at -0.5, P is inside both: db is 0.5 and P lies 0.5 outside the result.
double mesher_setminus::operator()(const base_node &P) const {
  const double da = (*a_)(P), db = -(*b_)(P);
  return da < db ? db : da;
}

double mesher_setminus::operator()(const base_node &P, dal::bit_vector &bv) const {
  const double da = (*a_)(P), db = -(*b_)(P);
  // The same rule as for an intersection. b_ can be asked to mark directly because closeness to
  // its surface does not depend on the sign.
  if (da < mesher_on_constraint_tolerance && db < mesher_on_constraint_tolerance) {
    if (da > -mesher_on_constraint_tolerance) (*a_)(P, bv);
    if (db > -mesher_on_constraint_tolerance) (*b_)(P, bv);
  }
  return std::max(da, db);
}

double mesher_setminus::grad(const base_node &P, base_small_vector &G) const {
  const double da = (*a_)(P), db = -(*b_)(P);
  if (db < da) return a_->grad(P, G);
  // The gradient of b_ points out of b_, into the material that remains. Value and vector are both
  // negated so that the result points out of the set difference. A tie between the operands ends
  // up here, as it does in hess.
  const double d = -b_->grad(P, G);
  G *= -1.0;
  return d;
}

void mesher_setminus::hess(const base_node &P, base_matrix &H) const {
  const double da = (*a_)(P), db = -(*b_)(P);
  if (da > db) {
    a_->hess(P, H);
    return;
  }
  b_->hess(P, H);
  for (double &x : H.as_vector()) x = -x;
}

void mesher_setminus::register_constraints(constraint_list &list) const {
  a_->register_constraints(list);
  b_->register_constraints(list);
}

// Tube.

mesher_tube::mesher_tube(const base_node &x0, const base_small_vector &n, double R)
    : x0_(x0), n_(unit(n, "tube", "axis")), R_(R) {}

// Distance to the axis line less R_. The position along the axis is dropped, so the tube has no
// ends. An offset of (3, 4, 7) from x0_ with the axis along z and R_ = 1 gives 5 - 1 = 4.
double mesher_tube::operator()(const base_node &P) const {
  base_small_vector w;
  radial_part(P, x0_, n_, w);
  return vect_norm2(w) - R_;
}

double mesher_tube::operator()(const base_node &P, dal::bit_vector &bv) const {
  return mark_primitive((*this)(P), id_, bv);
}

double mesher_tube::grad(const base_node &P, base_small_vector &G) const {
  // G first serves as the radial offset. On the axis it is null and any direction across the axis
  // is equally good; e stays 0, so the returned distance is still -R_.
  radial_part(P, x0_, n_, G);
  const double e = vect_norm2(G);
  if (e == 0)
    random_orthogonal_direction(G, n_);
  else
    G /= e;
  return e - R_;
}

void mesher_tube::hess(const base_node &, base_matrix &) const { LAVO_THROW_ERROR(not_done); }

void mesher_tube::register_constraints(constraint_list &list) const { register_primitive(*this, id_, list); }

// Infinite cone.

mesher_infinite_cone::mesher_infinite_cone(const base_node &x0, const base_small_vector &n, double alpha)
    : x0_(x0), n_(unit(n, "infinite cone", "axis")), alpha_(alpha) {}

// The surface is where |w| = |a| tan(alpha_), with alpha_ the angle between axis and side in
// radians; multiplying by the cosine turns the difference into a distance to the side. |a| makes
// the cone open both ways from x0_. For alpha_ = pi/4, |w| = 3 and a = 1, the value is (3 - 1) *
// 0.7071 = 1.414.
double mesher_infinite_cone::operator()(const base_node &P) const {
  base_small_vector w;
  const double a = radial_part(P, x0_, n_, w);
  return vect_norm2(w) * std::cos(alpha_) - std::abs(a) * std::sin(alpha_);
}

double mesher_infinite_cone::operator()(const base_node &P, dal::bit_vector &bv) const {
  return mark_primitive((*this)(P), id_, bv);
}

double mesher_infinite_cone::grad(const base_node &P, base_small_vector &G) const {
  base_small_vector w;
  const double a = radial_part(P, x0_, n_, w);
  double e = vect_norm2(w);
  const double d = e * std::cos(alpha_) - std::abs(a) * std::sin(alpha_);
  // w has no direction on the axis. A random unit vector replaces it and e = 1 keeps the division
  // below neutral; d has already been computed from the true e.
  if (e == 0) {
    random_orthogonal_direction(w, n_);
    e = 1;
  }
  G = w * (std::cos(alpha_) / e);
  // |a| grows along n_ for positive a and against it for negative a, hence the sign; a = 0 counts
  // as positive. The radial part has length cos(alpha_) and the axial part sin(alpha_), at right
  // angles, so G has unit length.
  bgeot::add_scaled(G, -(a < 0 ? -1.0 : 1.0) * std::sin(alpha_), n_);
  return d;
}

void mesher_infinite_cone::hess(const base_node &, base_matrix &) const { LAVO_THROW_ERROR(not_done); }

void mesher_infinite_cone::register_constraints(constraint_list &list) const {
  register_primitive(*this, id_, list);
}

// Cylinder and cone.

void mesher_capped_shape::build(const base_node &x0, const base_small_vector &n, double L,
                                pmesher_signed_distance side, double margin) {
  x0_ = x0;
  // n must already be a unit vector here, or x1_ would not lie at distance L from x0_.
  x1_ = x0 + n * L;
  margin_ = margin;
  // The bottom keeps what lies ahead of x0 along n and the top what lies behind x1_, so together
  // they leave a slab of thickness L, which side then narrows.
  auto bottom = std::make_shared<mesher_half_space>(x0, n);
  auto top = std::make_shared<mesher_half_space>(x1_, -n);
  inter_ = std::make_shared<mesher_intersection>(bottom, top, side);
}

// The box of the two end points, widened by margin_ along every axis, which is more than the shape
// needs lengthwise. A cylinder from the origin along z with L = 2 and R = 1 gets (-1, -1, -1) to
// (1, 1, 3).
bool mesher_capped_shape::bounding_box(base_node &lower, base_node &upper) const {
  lower = x0_;
  upper = x0_;
  for (size_type k = 0; k < x0_.size(); ++k) {
    lower[k] = std::min(x0_[k], x1_[k]) - margin_;
    upper[k] = std::max(x0_[k], x1_[k]) + margin_;
  }
  return true;
}

void mesher_capped_shape::hess(const base_node &, base_matrix &) const { LAVO_THROW_ERROR(not_done); }

mesher_cylinder::mesher_cylinder(const base_node &x0, const base_small_vector &n, double L, double R) {
  const base_small_vector u = unit(n, "cylinder", "axis");
  build(x0, u, L, std::make_shared<mesher_tube>(x0, u, R), R);
}

mesher_cone::mesher_cone(const base_node &x0, const base_small_vector &n, double L, double alpha) {
  // The apex is at x0 and the widest disc at x0 + L u. The bottom half space passes through the
  // apex and cuts off the other half of the double cone.
  const base_small_vector u = unit(n, "cone", "axis");
  // The base disc has radius L tan(alpha): the box must hold it whole.
  build(x0, u, L, std::make_shared<mesher_infinite_cone>(x0, u, alpha), std::abs(L * std::tan(alpha)));
}

// Torus.

double mesher_torus::operator()(const base_node &P) const {
  // The torus is centred at the origin around the z axis; R_ is the radius of the central circle
  // and r_ that of the tube. With R_ = 2, r_ = 0.5 and P = (3, 0, 0), rho is 3 and the result is 1
  // - 0.5 = 0.5.
  const double x = P.at(0), y = P.at(1), z = P.at(2);
  const double rho = std::sqrt(x * x + y * y);
  // On the axis every point of the central circle is at the same distance.
  return std::sqrt((rho - R_) * (rho - R_) + z * z) - r_;
}

bool mesher_torus::bounding_box(base_node &lower, base_node &upper) const {
  lower = base_node(-R_ - r_, -R_ - r_, -r_);
  upper = base_node(R_ + r_, R_ + r_, r_);
  return true;
}

double mesher_torus::operator()(const base_node &P, dal::bit_vector &bv) const {
  return mark_primitive((*this)(P), id_, bv);
}

double mesher_torus::grad(const base_node &P, base_small_vector &G) const {
  const double x = P.at(0), y = P.at(1), z = P.at(2);
  const double rho = std::sqrt(x * x + y * y);
  const double e = std::sqrt((rho - R_) * (rho - R_) + z * z);
  G = base_small_vector(3);
  // The gradient is the unit vector from the nearest point of the central circle to P; c combines
  // the horizontal factor (rho - R_) / rho with the division by e. It breaks down on the circle,
  // where e = 0, and on the axis, where rho = 0, so both get a branch of their own.
  if (rho != 0 && e != 0) {
    const double c = (1 - R_ / rho) / e;
    G[0] = c * x;
    G[1] = c * y;
    G[2] = z / e;
  } else if (rho != 0) {
    // On the central circle: any direction of the plane through the axis and P.
    mesher_random_components(G);
    // Restoring x and y keeps the horizontal part radial while the random third component tilts
    // it. rho is not zero in this branch, so neither is the norm.
    G[0] = x;
    G[1] = y;
    G /= vect_norm2(G);
  } else {
    // On the axis: the limit of the gradient along a random radial direction u.
    base_small_vector u(3);
    // Clearing the third component makes u horizontal. A draw with nothing left is repeated, since
    // it could not be normalised.
    do {
      mesher_random_components(u);
      u[2] = 0;
    } while (vect_norm2(u) == 0);
    u /= vect_norm2(u);
    // With rho = 0 this needs R_ = 0 and P at the origin: the torus is then a ball and P its
    // centre, so u is as good as any direction.
    if (e == 0) {
      G = u;
    } else {
      // Leaving the axis along u brings P closer to the circle on that side, hence the minus
      // signs.
      G[0] = -R_ * u[0] / e;
      G[1] = -R_ * u[1] / e;
      G[2] = z / e;
    }
  }
  return e - r_;
}

void mesher_torus::hess(const base_node &, base_matrix &) const { LAVO_THROW_ERROR(not_done); }

void mesher_torus::register_constraints(constraint_list &list) const { register_primitive(*this, id_, list); }

// Polytopes.

void mesher_polytope::add_face(const base_node &x0, const base_small_vector &n) {
  // n is the inward normal and need not be a unit vector, as the half space normalises it. The
  // order of the calls fixes the order in which the faces are registered.
  faces_.push_back(std::make_unique<mesher_half_space>(x0, n));
}

// d is the largest face value, so beyond the tolerance P is either outside or away from all faces,
// and bv is left as it was. Near the boundary the faces decide for themselves, and several mark at
// an edge.
double mesher_polytope::operator()(const base_node &P, dal::bit_vector &bv) const {
  const double d = (*this)(P);
  if (std::abs(d) < mesher_on_constraint_tolerance)
    for (const auto &f : faces_) (*f)(P, bv);
  return d;
}

double mesher_polytope::grad(const base_node &P, base_small_vector &G) const {
  // Asks the faces and not the derived operator(), because the index of the largest value is
  // needed. At least one face must have been added, and a tie goes to the one added first.
  size_type k = 0;
  double dmax = (*faces_[0])(P);
  for (size_type i = 1; i < faces_.size(); ++i) {
    const double d = (*faces_[i])(P);
    if (d > dmax) {
      dmax = d;
      k = i;
    }
  }
  return faces_[k]->grad(P, G);
}

void mesher_polytope::hess(const base_node &P, base_matrix &H) const { zero_hessian(P, H); }

void mesher_polytope::register_constraints(constraint_list &list) const {
  for (const auto &f : faces_) f->register_constraints(list);
}

mesher_rectangle::mesher_rectangle(const base_node &lower, const base_node &upper) : lower_(lower), upper_(upper) {
  if (lower.size() != upper.size()) LAVO_THROW_ERROR("dimensions mismatch");
  // Face 2k bounds P[k] from below and face 2k + 1 from above. operator() computes the same values
  // without the faces, so the two have to be changed together.
  for (size_type k = 0; k < lower.size(); ++k) {
    base_small_vector e(lower.size());
    e[k] = 1;
    add_face(lower, e);
    add_face(upper, -e);
  }
}

double mesher_rectangle::operator()(const base_node &P) const {
  // Minus infinity is a neutral start for the maximum. In the unit square P = (0.5, 2) gives -0.5
  // on the first axis and 1 on the second, so d = 1.
  double d = -std::numeric_limits<double>::infinity();
  for (size_type k = 0; k < lower_.size(); ++k) d = std::max(d, std::max(lower_[k] - P.at(k), P.at(k) - upper_[k]));
  return d;
}

bool mesher_rectangle::bounding_box(base_node &lower, base_node &upper) const {
  lower = lower_;
  upper = upper_;
  return true;
}

namespace {
// The unit box of dimension n.
void unit_box(size_type n, base_node &lower, base_node &upper) {
  lower = base_node(n);
  upper = base_node(n);
  upper.fill(1.0);
}
// (P - q) . q / |q|: the slanted face of the reference simplex and prism.
double slanted(const base_node &P, const base_node &q) {
  // q is a point of the plane and also gives its normal, so it must not be null. For q = (0.5,
  // 0.5) and P = (1, 1), s and qq are both 0.5 and the result is 0.7071, the distance to x + y =
  // 1.
  double s = 0, qq = 0;
  for (size_type k = 0; k < q.size(); ++k) {
    s += (P.at(k) - q[k]) * q[k];
    qq += q[k] * q[k];
  }
  return s / std::sqrt(qq);
}
} // namespace

mesher_simplex_ref::mesher_simplex_ref(size_type N) : N_(N), q_(N) {
  if (N == 0) LAVO_THROW_ERROR("simplex: the dimension must be at least 1");
  for (size_type k = 0; k < N; ++k) {
    base_small_vector e(N);
    e[k] = 1;
    add_face(base_node(N), e);
  }
  // The coordinates of q_ add up to 1, which puts it on the slanted face, and the face's normal is
  // parallel to it. Passing -q_ makes the origin's side the inside, in agreement with slanted().
  q_.fill(1.0 / double(N));
  add_face(q_, -q_);
}

double mesher_simplex_ref::operator()(const base_node &P) const {
  double d = slanted(P, q_);
  for (size_type k = 0; k < N_; ++k) d = std::max(d, -P.at(k));
  return d;
}

bool mesher_simplex_ref::bounding_box(base_node &lower, base_node &upper) const {
  unit_box(N_, lower, upper);
  return true;
}

mesher_prism_ref::mesher_prism_ref(size_type N) : N_(N), q_(N) {
  // In one dimension the division by N - 1 below would be a division by zero.
  if (N < 2) LAVO_THROW_ERROR("prism: the dimension must be at least 2");
  for (size_type k = 0; k < N; ++k) {
    base_small_vector e(N);
    e[k] = 1;
    add_face(base_node(N), e);
  }
  // The prism is a simplex in the first N - 1 coordinates times [0, 1] in the last. The faces come
  // in the order of the N coordinate planes, the top and the slanted face.
  base_node top(N);
  top[N - 1] = 1;
  base_small_vector down(N);
  down[N - 1] = -1;
  add_face(top, down);
  // The last component of q_ stays 0, so the slanted face runs parallel to the last axis. For N =
  // 3, q_ = (0.5, 0.5, 0).
  for (size_type k = 0; k + 1 < N; ++k) q_[k] = 1.0 / double(N - 1);
  add_face(q_, -q_);
}

double mesher_prism_ref::operator()(const base_node &P) const {
  double d = std::max(slanted(P, q_), P.at(N_ - 1) - 1.0);
  for (size_type k = 0; k < N_; ++k) d = std::max(d, -P.at(k));
  return d;
}

bool mesher_prism_ref::bounding_box(base_node &lower, base_node &upper) const {
  unit_box(N_, lower, upper);
  return true;
}

} // namespace velmor
