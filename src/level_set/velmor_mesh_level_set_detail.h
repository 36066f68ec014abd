// Helpers shared by the classification and the cut of convexes by level sets.
#ifndef VELMOR_MESH_LEVEL_SET_DETAIL_H
#define VELMOR_MESH_LEVEL_SET_DETAIL_H

#include <cmath>
#include <random>

#include "geometry/bgeot_geometric_trans.h"
#include "mesher/velmor_mesher.h"

namespace velmor {

class mesh;

namespace mesh_level_set_detail {

/// The reference convex of pgt as a signed distance (simplex, unit box or prism), owned
/// by the caller. "This element is not taken into account. Contact us" otherwise.
mesher_signed_distance *reference_shape(const bgeot::pgeometric_trans &pgt);

/// The generator of the draws made for convex cv of m, seeded from the coordinates of its
/// points: its classification and cut repeat whatever was drawn before them and whatever
/// the order of the convexes (the library's one generator made them drift with both).
std::mt19937 convex_generator(const mesh &m, size_type cv);

/// Fills X (sized by the caller) with coordinates uniform in [-1, 1] drawn from g.
void random_point(base_node &X, std::mt19937 &g);

/// Sub-simplices of a cut below this measure, relative to the reference convex, are not
/// resolved: the level set is moved onto a vertex of them.
constexpr double min_measure = 1e-12;

/// The legs of a corner of min_measure in dimension n: a seed on a level set closer than
/// this to a vertex of its sub-simplex is merged into it, which then lies on the level set
/// up to that distance.
inline double merge_distance(size_type n) { return std::pow(min_measure, 1.0 / double(n)); }

/// The orientation (1 or -1) of the straight simplex on the vertices of a sub-simplex of a
/// cut, its points the columns of G, pgt its transformation. A sub-simplex of degree above
/// 1 whose face on a level set bulges past the vertices across folds: its Jacobian takes
/// the other sign beyond the fold, and a weight |J| there counts that part twice, by it and
/// by the neighbour it overlaps. Weighted by J times this orientation, the overlaps cancel:
/// the sub-simplices sum to the reference convex whatever their folds, and each side to the
/// region its curved faces bound.
double straight_orientation(const base_matrix &G, const bgeot::pgeometric_trans &pgt);

/// The least and greatest values of a function of degree 2 at most over a reference simplex,
/// and points where it takes them (when asked for).
struct simplex_range {
  double lo = 1e300, hi = -1e300;
  base_node at_lo, at_hi;
};

/// The range of f, of degree 2 at most, over the reference simplex of dimension n (vertices
/// 0 and the unit vectors): at its vertices and at the critical points of f on its faces of
/// every dimension and on its interior, those inside them. A drawn start of a projection
/// misses a level set that dips into the convex between the nodes (a sphere's cap 2e-6
/// deep), and so does a sampling of the convex coarser than the cap.
simplex_range range_on_reference_simplex(const mesher_level_set &f, size_type n, bool with_points);

/// Bounds of f, of degree 2 at most, over the reference simplex of dimension n: the least
/// and greatest of its Bernstein coefficients (f at the vertices and 2 f(m) - (f(a) + f(b))
/// / 2 at the midpoint m of each edge ab). f is their weighted mean with non-negative
/// weights summing to 1, so its values lie between them: a cheap exact answer for the
/// simplices far from the level set, which range_on_reference_simplex need not search.
std::pair<double, double> bernstein_bounds(const mesher_level_set &f, size_type n);

} // namespace mesh_level_set_detail
} // namespace velmor

#endif
