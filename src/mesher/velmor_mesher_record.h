// The mesh generator: it meshes the domain of a signed distance with simplices. Points
// start on a lattice, are pushed apart along the edges of a Delaunay triangulation, kept
// on the boundary pieces (constraints) they reach, re-triangulated when they have moved
// far enough, and the final simplices are cleaned and their quality optimised.
//
// The record `mesher` lives for one generation (build_mesh). Its operations are public
// so that the steps can be checked one by one; the free projections and curvature radii
// also serve the cut-mesh code.
//
// Traces go to the standard output; the verbosity is fixed at 2.
#ifndef VELMOR_MESHER_RECORD_H
#define VELMOR_MESHER_RECORD_H

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <vector>

#include "geometry/bgeot_convex_structure.h"
#include "mesher/velmor_delaunay.h"
#include "mesher/velmor_mesher.h"

namespace velmor {

class mesh;

/// A point's status: user-fixed or not, and the constraints it lies on.
struct mesher_point_status {
  bool fixed = false;
  dal::bit_vector constraints;
  mesher_point_status() = default;
  mesher_point_status(bool f, const dal::bit_vector &c) : fixed(f), constraints(c) {}
  /// Flag, then number of constraints, then the constraints themselves.
  bool operator<(const mesher_point_status &o) const;
};

// Free projections (also used by the cut-mesh code).

/// Newton projection of P onto the zero set of D. Without boundary flag a point inside
/// (D <= 0) is accepted where it is. False after 1000 steps or 20 steps without progress.
bool try_projection(const mesher_signed_distance &D, base_node &P, bool on_boundary);
/// The same from d and G, the value and gradient of D at P that the caller has computed
/// (G is overwritten).
bool try_projection(const mesher_signed_distance &D, base_node &P, bool on_boundary, double d, base_small_vector &G);
/// Projection of P onto the intersection of the zero sets of the constraints of S (Gram
/// Newton steps with backtracking; one try_projection per constraint when the Gram
/// matrix is singular). True when every residual is at most 1e-8.
bool constrained_projection(base_node &P, const constraint_list &list, const dal::bit_vector &S);
/// The largest absolute eigenvalue of a symmetric matrix; "Matrix is not symmetric".
double largest_eigenvalue_magnitude(const base_matrix &H);
/// |grad D| / max(largest |eigenvalue of hess D|, 1e-10) at P (projected first if asked).
double estimate_curvature_radius(const mesher_signed_distance &D, const base_node &P, bool project = false);
/// The smallest curvature radius of the constraints of S at P, at most 1e10.
double min_curvature_radius_of_constraints(const constraint_list &list, const dal::bit_vector &S,
                                           const base_node &P);

// Element shape measures on the jacobian G relative to the equilateral simplex.

/// tr(M) tr(M^-1), M = G^T G: at least N^2, equal for G orthogonal up to scale.
double condition_cost(const base_matrix &G);
/// Its derivative with respect to G.
void condition_cost_gradient(const base_matrix &G, base_matrix &dG);
/// s_min / s_max of G (singular values), 1 for an equilateral element.
double jacobian_quality(const base_matrix &G);

/// Matrices of the shape measures, sized once and reused for every element.
struct mesher_shape_scratch {
  base_matrix S, G, M, Minv, M2, GM2, dG;
};

class mesher {
public:
  /// Set-up: box, dimension, settings, constraint registration and the equilateral edge
  /// matrix. "cannot mesh an unbounded domain" when D has no bounded box.
  mesher(const mesher_signed_distance &D, const mesher_virtual_function &fh, double h0, unsigned K);
  ~mesher();
  mesher(const mesher &) = delete;
  mesher &operator=(const mesher &) = delete;

  /// The whole generation into m.
  void do_build_mesh(mesh &m, const std::vector<base_node> &fixed_points);

  // Initial distribution.
  void distribute_initial_points(const std::vector<base_node> &fixed_points);

  // Projections. The Newton loops stop after 10000 steps with "Object empty, or bad
  // signed distance" (project_to_boundary adds the point, gradient and value).
  /// Onto the zero set of constraint k.
  void project_on_constraint(base_node &P, size_type k) const;
  /// Onto the boundary when P is outside; inside points stay.
  void project_if_outside(base_node &P) const;
  /// Onto every constraint of S in turn, then inside, until P stays; true when P then
  /// lies on all of S.
  bool project_on_constraints(base_node &P, const dal::bit_vector &S) const;
  /// constrained_projection onto S, true when P then lies on all of S.
  bool project_and_check(base_node &P, const dal::bit_vector &S) const;
  /// Point i onto the boundary whatever its side; its status follows.
  void project_to_boundary(size_type i);
  /// After a move: point i back onto its constraints, its status updated (traced).
  void reproject_point(size_type i);
  /// The free points of boundary faces onto the boundary.
  void project_boundary_face_points();
  /// The constraint bits D assigns at P, from an empty set.
  dal::bit_vector marks(const base_node &P) const;
  /// The same into a set owned by the record (valid until the next call): no allocation.
  const dal::bit_vector &marks_scratch(const base_node &P) const;

  // Re-triangulation and output.
  /// Delaunay of the points (with temporary hull points), the domain's elements kept,
  /// edges rebuilt; with attract, corner attractions computed first.
  void select_elements(bool attract);
  void add_hull_points();
  void remove_close_points();
  void filter_elements(bool corner_test);
  void find_corner_attractions();
  void remove_element(size_type e);
  void build_edges();
  /// Clears m and writes the points and elements as simplices of degree K, the boundary
  /// nodes of degree K projected onto their constraints.
  void fill_mesh(mesh &m, unsigned K) const;
  /// Projects the nodes of degree K of one face of m onto the constraints its vertices
  /// share; the new positions go to moved (an empty entry: not moved yet), m is not changed.
  void project_face_nodes(const mesh &m, const std::vector<size_type> &list, const bgeot::pconvex_structure &cs,
                          std::vector<base_node> &moved) const;

  // Quality.
  double element_quality(const std::vector<base_node> &pts, const simplex_table_type &t, size_type e) const;
  double element_quality(size_type e) const { return element_quality(points, simplex_table, e); }
  /// element_quality(e) < threshold, without the quality itself where a bound settles it.
  bool quality_below(size_type e, double threshold) const;
  void delete_flat_elements();
  double quality_cost(const std::vector<double> &X) const;
  void quality_gradient(const std::vector<double> &X, std::vector<double> &grad) const;
  void optimize_quality();

  // Main iteration pieces.
  /// The edges' pushes from the points' coordinates (N per point) and L, L0.
  void edge_displacements(const std::vector<double> &coords, std::vector<double> &X) const;
  void move_points(const std::vector<double> &X);

  const mesher_point_status *intern_status(bool fixed, const dal::bit_vector &c);
  const dal::bit_vector &constraints_of(size_type i) const { return statuses[i]->constraints; }
  size_type nb_points() const { return size_type(points.size()); }
  size_type nb_elements() const { return simplex_table.ncols(); }
  /// Adds a point with a status (for callers that set up a record by hand).
  void add_point(const base_node &P, bool fixed, const dal::bit_vector &c);

  // Settings and state.
  const mesher_signed_distance &dist;
  const mesher_virtual_function &fh;
  double h0;
  const double hull_distance = 4.0;
  const double flatness_threshold = 0.11;
  unsigned N = 0, K = 1;
  const int max_quiet_iterations = 400;
  int quiet_iterations = 0;
  const int constraint_search_mode = 1;
  const int verbosity = 2;
  base_node lower, upper;
  std::vector<double> L, L0;
  std::vector<base_node> points, points_at_retriangulation;
  std::vector<const mesher_point_status *> statuses;
  std::set<mesher_point_status> status_store;
  simplex_table_type simplex_table;
  const double convergence_tolerance = 0.0025;
  const double retriangulation_tolerance = 0.1;
  double length_factor = 1, time_step = 0.1, inside_tolerance = 0;
  constraint_list constraints;
  base_matrix W;
  /// The distinct edges of the current simplices as point pairs, 2 entries per edge, in
  /// order of first appearance (element by element, local pairs k < l).
  std::vector<size_type> edge_ends;
  size_type nb_edges() const { return size_type(edge_ends.size() / 2); }
  std::vector<size_type> attraction_points;
  std::vector<base_node> attraction_targets;
  mutable double worst_element = 1, best_element = 1e40;

  // Counters of one generation, for reports and benchmarks.
  size_type nb_iterations = 0, nb_delaunay = 0;
  double delaunay_seconds = 0;

private:
  mutable dal::bit_vector scratch_marks_;
  std::vector<std::uint32_t> edge_scratch_[3]; // build_edges' chains, kept between calls
  mutable base_small_vector scratch_grad_; // the gradients of the projections' Newton steps
  mutable std::vector<size_type> settled_at_; // per projection of project_on_constraints
  // Newton steps onto constraint k, or inside; true when P was moved.
  bool settle_on_constraint(base_node &P, size_type k) const;
  bool settle_inside(base_node &P) const;
  mutable mesher_shape_scratch scratch_;
  // quality_cost's point and table, and per element G, M^-1 (N x N each), tr M and
  // tr M^-1, and whether it was skipped as degenerate.
  struct quality_memo {
    std::vector<double> X, G, Minv, traces;
    std::vector<std::uint32_t> table;
    std::vector<char> skipped;
  };
  mutable quality_memo memo_;
  // Edge matrix S of element e from a flat coordinate vector, G = S W.
  // G = S W of element e of t into the scratch matrices.
  const base_matrix &element_jacobian(const std::vector<base_node> &pts, const simplex_table_type &t,
                                      size_type e) const;
  void jacobian_of(const std::vector<double> &X, size_type e, base_matrix &S, base_matrix &G) const;
  void run_delaunay();
};

/// Meshes the domain of D into m (cleared first) with simplices of degree K (1 to 6) of
/// edge length h0 scaled by fh, keeping the given fixed points. D's constraints are
/// numbered by this call. Errors: "h0 = <h0> too small, aborting.", "no more edges!",
/// "cannot mesh an unbounded domain", the projections' errors.
void build_mesh(mesh &m, const mesher_signed_distance &D, double h0, const std::vector<base_node> &fixed_points,
                unsigned K, const mesher_virtual_function &fh);

/// Counters of the last build_mesh call (iterations, triangulations and their time,
/// points and elements of the generator), for benchmarks.
struct mesher_report {
  size_type iterations = 0, delaunay_calls = 0, points = 0, elements = 0;
  double delaunay_seconds = 0;
};
const mesher_report &last_mesher_report();

} // namespace velmor

#endif
