// The mesh generator's record: set-up, initial points, main iteration, re-triangulation
// and the writing of the mesh.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>

#include "core/core_error.h"
#include "geometry/bgeot_convex_ref.h"
#include "geometry/bgeot_geometric_trans.h"
#include "geometry/bgeot_kdtree.h"
#include "geometry/bgeot_node_tab.h"
#include "core/bgeot_vector_ops.h"
#include "mesh/velmor_mesh.h"
#include "mesher/velmor_mesher_record.h"
#include "mesh/velmor_random.h"

namespace velmor {

using bgeot::vect_dist2;
using bgeot::vect_norm2;

namespace {

// Being local to the function, the record is created at first use and then shared by the whole
// process. build_mesh clears it before a build and fills it after, so a build that throws midway
// leaves the cleared record.
mesher_report &report() {
  static mesher_report r;
  return r;
}

// A copy of column e of the table as point numbers.
std::vector<size_type> column(const simplex_table_type &t, size_type e) {
  // The table holds one element per column, so its number of rows is the number of vertices of an
  // element, N + 1.
  std::vector<size_type> c(t.nrows());
  for (size_type k = 0; k < t.nrows(); ++k) c[k] = t(k, e);
  return c;
}

// Repeated multiplication; n = 0 gives 1. The main loop uses it to raise edge lengths to the power
// N, once or twice per edge.
double integer_power(double x, unsigned n) {
  double r = 1;
  for (unsigned k = 0; k < n; ++k) r *= x;
  return r;
}

// The first differing coordinate decides: (0, 5) comes before (1, 0). Gives points of equal status
// a reproducible order.
bool lexicographic_less(const base_node &a, const base_node &b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

// Returns the live record and not a snapshot: the next build_mesh changes what a held reference
// shows.
const mesher_report &last_mesher_report() { return report(); }

// Strict order on the contents: free before fixed, then fewer constraints first, then the first
// differing constraint index, so {1, 4} comes before {2, 3}. Equal statuses give false both ways.
bool mesher_point_status::operator<(const mesher_point_status &o) const {
  if (fixed != o.fixed) return fixed < o.fixed;
  const size_type a = constraints.card(), b = o.constraints.card();
  if (a != b) return a < b;
  // The cardinals are equal here, so testing the end of one set is enough for both iterators.
  auto i = constraints.begin(), j = o.constraints.begin();
  for (; i != constraints.end(); ++i, ++j)
    if (*i != *j) return *i < *j;
  return false;
}

// Stores each distinct pair (fixed, constraints) once and hands out its address. Other methods
// rely on this: two points have the same status exactly when their pointers are equal. The store
// must therefore keep its elements at a stable address.
const mesher_point_status *mesher::intern_status(bool fixed, const dal::bit_vector &c) {
  return &*status_store.insert(mesher_point_status(fixed, c)).first;
}

// points and statuses are parallel arrays and must grow together. The one exception is
// add_hull_points, whose additions have no status and are cut off again by its callers.
void mesher::add_point(const base_node &P, bool fixed, const dal::bit_vector &c) {
  points.push_back(P);
  statuses.push_back(intern_status(fixed, c));
}

mesher::mesher(const mesher_signed_distance &D, const mesher_virtual_function &f, double h, unsigned k)
    : dist(D), fh(f), h0(h), K(k) {
  if (!dist.bounding_box(lower, upper)) LAVO_THROW_ERROR("cannot mesh an unbounded domain");
  N = lower.size();
  if (N == 0 || upper.size() != N) LAVO_THROW_ERROR("cannot mesh a domain of dimension " << N);
  // Target lengths are stretched by this factor in the main loop, so that edges tend to push their
  // ends apart. It is 1.2 in dimension 2, 1.1 in dimension 3, 1.05 in dimension 4.
  length_factor = N == 2 ? 1.2 : 1 + 0.4 / std::pow(2.0, double(N) - 1);
  time_step = N == 2 ? 0.2 : 0.1;
  inside_tolerance = (N == 2 ? 0.001 : 0.1) * h0;
  // The positions in this list are the constraint numbers kept in the bit vectors of the point
  // statuses.
  dist.register_constraints(constraints);
  // W: inverse of the edge matrix of the equilateral simplex.
  bgeot::pgeometric_trans pgt = bgeot::simplex_geotrans(N, 1);
  bgeot::pconvex_ref eq = bgeot::equilateral_simplex_of_reference(bgeot::dim_type(N));
  base_matrix P(N, N + 1), B, PB(N, N);
  bgeot::vectors_to_base_matrix(P, eq->points());
  // The gradients of a degree 1 simplex are constant, so evaluating them at one reference point is
  // enough. P (N by N+1) times B (N+1 by N) then gives the N by N edge matrix.
  pgt->shape_gradients(pgt->convex_ref()->points()[0], B);
  bgeot::small_mult(P, B, PB);
  W = PB;
  bgeot::small_inverse(W);
}

mesher::~mesher() = default;

// Fills points with the fixed points, then with a regular lattice over the bounding box, keeping
// those in the domain up to inside_tolerance. With constraint_search_mode 1, lattice points near
// the boundary are snapped onto it and start with their constraints recorded.
void mesher::distribute_initial_points(const std::vector<base_node> &fixed_points) {
  // The size may not exceed the shortest side of the box. The negated test on the next line also
  // refuses a NaN, which a plain h0 < 1e-10 would let through.
  for (size_type d = 0; d < N; ++d) h0 = std::min(h0, upper[d] - lower[d]);
  if (!(h0 >= 1e-10)) LAVO_THROW_ERROR("h0 = " << h0 << " too small, aborting.");
  std::vector<double> l(N, h0);
  // Rows sqrt(3)/2 h0 apart, together with the half-step shift of odd rows below, give nearly
  // equilateral triangles.
  if (N == 2) l[1] = std::sqrt(3.0) / 2 * h0;
  std::vector<size_type> n(N);
  double total = 1;
  // The count is formed in floating point so that a huge lattice is refused before any conversion
  // to an integer could overflow. For a unit square with h0 = 0.1: 11 columns times 12 rows, 132
  // points.
  for (size_type d = 0; d < N; ++d) total *= std::trunc((upper[d] - lower[d]) / l[d]) + 1;
  // A lattice beyond any memory would only end in exhaustion: refused like a null h0.
  if (!(total <= 5e7)) LAVO_THROW_ERROR("h0 = " << h0 << " too small, aborting.");
  for (size_type d = 0; d < N; ++d) n[d] = size_type(std::trunc((upper[d] - lower[d]) / l[d])) + 1;
  bgeot::node_tab table;
  // Fixed points enter the table first, so a lattice point falling on one of them is the one
  // rejected later.
  for (const base_node &p : fixed_points) {
    if (p.size() != N) LAVO_THROW_ERROR("fixed point " << p << " is not of dimension " << N);
    if (dist(p) < inside_tolerance && bgeot::node_tab_search(table, p, 0) == bgeot::node_tab::none) {
      table.add_node(p);
      add_point(p, true, dal::bit_vector());
    } else if (verbosity >= 1) {
      std::cout << "Removed duplicate fixed point: " << p << "\n";
    }
  }
  base_node eff_lower, eff_upper;
  base_node P(N), Q;
  for (size_type i = 0; i < size_type(total); ++i) {
    // Decodes i as lattice indices, the first coordinate running fastest. With n = (11, 12), i =
    // 14 gives column 3 of row 1, an odd row, hence shifted by half a step.
    size_type r = i;
    for (size_type d = 0; d < N; ++d) {
      const size_type k = r % n[d];
      // The points span the box from end to end, so the real step is a little larger than l[d]:
      // 1/11 = 0.0909 instead of 0.0866 in the example above. A single point in a direction sits
      // on the lower bound, which avoids dividing by zero.
      P[d] = n[d] > 1 ? lower[d] + (upper[d] - lower[d]) * double(k) / double(n[d] - 1) : lower[d];
      if (N == 2 && d == 0 && (i / n[0]) % 2 == 1) P[0] += 0.5 * h0;
      r /= n[d];
    }
    dal::bit_vector S;
    if (constraint_search_mode == 1 && dist(P) < 0) {
      // Collects at most N constraints whose projection lands on or beyond the boundary, up to the
      // tolerance, less than h0/2 away from P.
      for (size_type k = 0; k < constraints.size() && S.card() < N; ++k) {
        Q = P;
        if (std::abs((*constraints[k])(Q)) < h0) project_on_constraint(Q, k);
        if (dist(Q) > -inside_tolerance && vect_dist2(Q, P) < 0.5 * h0) S.add(k);
      }
    }
    Q = P;
    if (S.card() != 0) {
      // Constraints found one by one may have no common point nearby. If the joint projection
      // fails or leaves the boundary, the point goes back to its lattice position as an
      // unconstrained one.
      if (!project_and_check(Q, S) || std::abs(dist(Q)) > inside_tolerance) {
        Q = P;
        S.clear();
      }
    }
    // Two lattice points can be projected to the same place, for instance a corner; the second is
    // dropped here.
    if (dist(Q) < inside_tolerance && bgeot::node_tab_search(table, Q, 0) == bgeot::node_tab::none) {
      table.add_node(Q);
      add_point(Q, false, S);
      // An empty eff_lower marks the first accepted point. The box follows the lattice positions
      // P, not the projected points Q.
      if (eff_lower.size() == 0) {
        eff_lower = P;
        eff_upper = P;
      } else {
        for (size_type d = 0; d < N; ++d) {
          eff_lower[d] = std::min(eff_lower[d], P[d]);
          eff_upper[d] = std::max(eff_upper[d], P[d]);
        }
      }
    }
  }
  std::cout << "effective bounding box : " << eff_lower << " : " << eff_upper << std::endl;
}

void mesher::run_delaunay() {
  const auto t0 = std::chrono::steady_clock::now();
  delaunay(points, simplex_table);
  delaunay_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ++nb_delaunay;
}

// Adds temporary points a short step outside the boundary, along the distance gradient, so that
// the triangulation has vertices beyond the domain. They go into points without a status: the
// caller must run the triangulation, then cut points back to its former size before anything reads
// a status.
void mesher::add_hull_points() {
  if (!(hull_distance > 0)) return;
  const size_type n = nb_points();
  size_type count = 0;
  base_small_vector G;
  const double step = h0 * hull_distance;
  for (size_type i = 0; i < n; ++i) {
    if (statuses[i]->constraints.card() == 0) continue;
    // A copy is needed: push_back below may reallocate points. n was also read before the loop, so
    // the added points are not visited themselves.
    base_node Q(points[i]);
    dist.grad(Q, G);
    const double g = vect_norm2(G);
    if (g == 0) continue;
    bgeot::add_scaled(Q, step / g, G);
    // The step must really have led outside: in dimension 2 with step 0.1, the distance has to
    // exceed about 0.071. Near a re-entrant part of the boundary it may not. The projection back
    // must then also cover more than half a step.
    if (dist(Q) * std::sqrt(double(N)) > step) {
      base_node R(Q);
      project_if_outside(R);
      if (vect_dist2(R, Q) > 0.5 * step) {
        points.push_back(Q);
        ++count;
      }
    }
  }
  if (verbosity >= 2) std::cout << "point hull: " << count << " points added\n";
}

// Triangulates, drops the unwanted elements and rebuilds the edges. With attract, a first
// filtering without the corner test keeps the elements that cut across corners, because
// find_corner_attractions needs their edges. The edges are built again at the end since the second
// filtering removes elements.
void mesher::select_elements(bool attract) {
  if (verbosity >= 1) std::cout << "NEW DELAUNAY, running on " << nb_points() << " points\n";
  const size_type n = nb_points();
  add_hull_points();
  run_delaunay();
  // The hull points go, but elements may still refer to them; filter_elements recognises those by
  // indices not below nb_points().
  points.resize(n);
  if (verbosity >= 2) std::cout << "number of elements before selection = " << nb_elements() << "\n";
  if (attract) {
    filter_elements(false);
    build_edges();
    find_corner_attractions();
  }
  filter_elements(true);
  if (verbosity >= 1) std::cout << "number of elements after selection = " << nb_elements() << "\n";
  build_edges();
}

// For triangles (0,1,2) and (2,1,3) the result is 0-1, 0-2, 1-2, 2-3, 1-3: the second triangle's
// 2-1 is found in the chain of point 1 and skipped. L and L0 are later indexed in this same order.
void mesher::build_edges() {
  edge_ends.clear();
  // Each distinct edge once, in order of first appearance. The edges met so far are
  // chained from their smaller point: a point has a few dozen edges, so the search of
  // one chain costs less than hashing the pair.
  const std::vector<std::uint32_t> &entries = simplex_table.as_vector();
  std::uint32_t top = 0;
  for (std::uint32_t v : entries) top = std::max(top, v);
  constexpr std::uint32_t none = std::uint32_t(-1);
  std::vector<std::uint32_t> &head = edge_scratch_[0], &next = edge_scratch_[1], &larger = edge_scratch_[2];
  head.assign(entries.empty() ? 0 : std::size_t(top) + 1, none);
  next.clear();
  larger.clear();
  for (size_type e = 0; e < nb_elements(); ++e)
    for (size_type k = 0; k <= N; ++k)
      for (size_type l = k + 1; l <= N; ++l) {
        const size_type ab[2] = {simplex_table(k, e), simplex_table(l, e)};
        const std::uint32_t a = std::uint32_t(std::min(ab[0], ab[1])), b = std::uint32_t(std::max(ab[0], ab[1]));
        // Walks the chain of the smaller end a; reaching none means that the edge is new. A new
        // edge becomes the head of its chain, while edge_ends keeps the ends in the order the
        // element gave them.
        std::uint32_t c = head[a];
        while (c != none && larger[c] != b) c = next[c];
        if (c != none) continue;
        next.push_back(head[a]);
        larger.push_back(b);
        head[a] = std::uint32_t(larger.size() - 1);
        edge_ends.push_back(ab[0]);
        edge_ends.push_back(ab[1]);
      }
}

// Sorts the points by status and position, thins out those too close to another of the same
// status, and renumbers the rest. Points of different status are never compared, so an interior
// point cannot displace a boundary or fixed one. Element and edge tables are stale afterwards: a
// triangulation must follow.
void mesher::remove_close_points() {
  const size_type n = nb_points();
  std::vector<size_type> order(n);
  for (size_type i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [this](size_type a, size_type b) {
    // Groups ordered by their status, not by where the records happen to be stored:
    // the numbering, hence the triangulation, then repeats from one generation to the next.
    if (statuses[a] != statuses[b]) return *statuses[a] < *statuses[b];
    return lexicographic_less(points[a], points[b]);
  });
  std::vector<bool> present(n, true);
  bgeot::kdtree_tab_type found;
  base_node lo, hi;
  for (size_type g = 0; g < n;) {
    size_type e = g;
    while (e < n && statuses[order[e]] == statuses[order[g]]) ++e;
    bgeot::kdtree tree;
    // The identifiers in the tree are positions in the sorted order, like the indices of present,
    // and not the old point numbers.
    for (size_type a = g; a < e; ++a) tree.add_point_with_id(points[order[a]], a);
    for (size_type a = g; a < e; ++a) {
      const base_node &p = points[order[a]];
      // Half-side of the search box, 5% of the local size: 0.005 for h0 = 0.1 and fh = 1.
      const double r = 0.05 * h0 * fh(p);
      lo = p;
      hi = p;
      for (size_type d = 0; d < N; ++d) {
        lo[d] -= r;
        hi[d] += r;
      }
      tree.points_in_box(found, lo, hi);
      for (const auto &q : found) {
        // A point goes only if a close neighbour is still present, so a cluster never vanishes
        // whole. Of three mutually close points, the first falls to the second, the second to the
        // third, and the third stays.
        if (q.i == a || !present[q.i] || !present[a]) continue;
        if (verbosity >= 1)
          std::cout << "point #" << a << " " << p << " is too near from point #" << q.i << q.n << " : will be removed\n";
        present[a] = false;
      }
    }
    g = e;
  }
  std::vector<base_node> new_points;
  std::vector<const mesher_point_status *> new_statuses;
  new_points.reserve(n);
  new_statuses.reserve(n);
  for (size_type a = 0; a < n; ++a)
    if (present[a]) {
      new_points.push_back(points[order[a]]);
      new_statuses.push_back(statuses[order[a]]);
    }
  points.swap(new_points);
  statuses.swap(new_statuses);
  // Reference positions from which the main loop measures how far points have drifted. Taken after
  // the renumbering, so that index i means the same point in both arrays.
  points_at_retriangulation = points;
  // The points were renumbered: an attraction computed before would move another point.
  attraction_points.clear();
  attraction_targets.clear();
}

// Constant-time removal: the last element takes the place of e. Element order is not preserved,
// and a loop over elements must look at e again after the call. The table must not be empty.
void mesher::remove_element(size_type e) {
  const size_type last = nb_elements() - 1;
  if (e != last)
    for (size_type k = 0; k <= N; ++k) simplex_table(k, e) = simplex_table(k, last);
  simplex_table.resize(N + 1, last);
}

// Removes elements that use a hull point, whose barycentre is outside the domain, or whose quality
// is too low. With corner_test, also those with an edge between two different constraint sets that
// passes outside the domain.
void mesher::filter_elements(bool corner_test) {
  const size_type np = nb_points();
  base_node B(N), mid(N);
  for (size_type e = 0; e < nb_elements();) {
    bool remove = false;
    // This test comes first because hull points have neither coordinates nor a status any more;
    // the code below would read past both arrays.
    for (size_type k = 0; k <= N; ++k)
      if (simplex_table(k, e) >= np) remove = true;
    if (!remove) {
      B.fill(0);
      bool boundary = false, corner = false;
      double *b = B.write_access();
      for (size_type k = 0; k <= N; ++k) {
        const double *p = points[simplex_table(k, e)].base();
        for (size_type d = 0; d < N; ++d) b[d] += p[d];
        if (constraints_of(simplex_table(k, e)).card() != 0) boundary = true;
      }
      B /= double(N + 1);
      if (corner_test && boundary) {
        for (size_type k = 1; k <= N && !corner; ++k)
          for (size_type m = 0; m < k; ++m) {
            // Ends with {0} and {1} are examined; {0} and {0, 1}, or an empty set and any other,
            // are nested and skipped.
            const dal::bit_vector &ck = constraints_of(simplex_table(k, e)), &cm = constraints_of(simplex_table(m, e));
            // Nested sets (their union is one of them) do not make a corner.
            if (ck.contains(cm) || cm.contains(ck)) continue;
            const double *pm = points[simplex_table(m, e)].base(), *pk = points[simplex_table(k, e)].base();
            double *q = mid.write_access();
            for (size_type d = 0; d < N; ++d) q[d] = (pm[d] + pk[d]) * 0.5;
            if (dist(mid) > 0) {
              corner = true;
              break;
            }
          }
      }
      // The quality last: most elements are settled by the cheaper tests before it.
      remove = corner || dist(B) > 0 || quality_below(e, 1e-14);
    }
    if (remove)
      remove_element(e);
    else
      ++e;
  }
}

// Looks for edges joining two boundary pieces whose intersection has no point yet, and plans to
// pull one end onto it. Results go into attraction_points and attraction_targets as pairs, which
// the main loop applies at its next move and then clears. Needs edge_ends up to date.
void mesher::find_corner_attractions() {
  attraction_points.clear();
  attraction_targets.clear();
  std::unique_ptr<bgeot::kdtree> tree;
  bgeot::kdtree_tab_type found;
  // The points joined to each point (offsets into one array), built when first needed.
  std::vector<size_type> first, around;
  auto neighbours = [&](size_type p) {
    if (first.empty()) {
      // Counts, then running sums, then filling. Edges 0-1 and 0-2 give first = 0, 2, 3, 4 and
      // around = 1, 2, 0, 0, so the neighbours of point 0 are around[0] and around[1].
      first.assign(std::size_t(nb_points()) + 1, 0);
      for (size_type v : edge_ends) ++first[std::size_t(v) + 1];
      for (std::size_t p2 = 0; p2 < nb_points(); ++p2) first[p2 + 1] += first[p2];
      around.resize(edge_ends.size());
      std::vector<size_type> fill(first.begin(), first.end() - 1);
      for (std::size_t e = 0; e < edge_ends.size(); e += 2) {
        around[fill[edge_ends[e]]++] = edge_ends[e + 1];
        around[fill[edge_ends[e + 1]]++] = edge_ends[e];
      }
    }
    return std::make_pair(around.begin() + first[p], around.begin() + first[std::size_t(p) + 1]);
  };
  for (size_type ie = 0; ie < nb_edges(); ++ie) {
    size_type i = edge_ends[2 * ie], j = edge_ends[2 * ie + 1];
    if (statuses[i] == statuses[j]) continue;
    const dal::bit_vector &ci = constraints_of(i), &cj = constraints_of(j);
    if (ci.card() == 0 || cj.card() == 0 || ci == cj) continue;
    // A becomes the constraints held by exactly one end: {0, 2} and {1, 2} give {0, 1}. If either
    // difference is empty the sets are nested and there is no corner between them.
    dal::bit_vector A(ci), Bs(cj);
    A -= cj;
    Bs -= ci;
    if (A.card() == 0 || Bs.card() == 0) continue;
    A |= Bs;
    if (dist((points[i] + points[j]) * 0.5) < 0) {
      const auto ni = neighbours(i), nj = neighbours(j);
      bool taken = false;
      // A common neighbour that already satisfies all of A occupies the corner, so nothing needs
      // to be attracted.
      for (auto x = ni.first; x != ni.second; ++x)
        if (std::find(nj.first, nj.second, *x) != nj.second && constraints_of(*x).contains(A)) {
          taken = true;
          break;
        }
      if (taken) continue;
    }
    if (constraints_of(i).card() < constraints_of(j).card()) std::swap(i, j);
    base_node Qi(points[i]), Qj(points[j]);
    const bool oki = project_on_constraints(Qi, A);
    const bool okj = project_on_constraints(Qj, A);
    size_type w = i;
    base_node Qw = Qi;
    bool ok = oki;
    // After the swap, i is the end with at least as many constraints. It is preferred unless its
    // projection fails or is more than 1.1 times as long as that of j.
    if (okj && (!oki || vect_dist2(points[i], Qi) > 1.1 * vect_dist2(points[j], Qj))) {
      w = j;
      Qw = Qj;
      ok = okj;
    }
    // Too distant a target is dropped. So is one with a third point within 5/9 h0 in each
    // coordinate, since moving there would crowd that point.
    if (!ok || !(vect_dist2(points[w], Qw) < 0.75 * h0)) continue;
    if (!tree) {
      tree = std::make_unique<bgeot::kdtree>();
      for (size_type p = 0; p < nb_points(); ++p) tree->add_point_with_id(points[p], p);
    }
    base_node lo(Qw), hi(Qw);
    for (size_type d = 0; d < N; ++d) {
      lo[d] -= 5.0 / 9.0 * h0;
      hi[d] += 5.0 / 9.0 * h0;
    }
    tree->points_in_box(found, lo, hi);
    bool other = false;
    for (const auto &q : found)
      if (q.i != i && q.i != j) other = true;
    if (other) continue;
    attraction_points.push_back(w);
    attraction_targets.push_back(Qw);
  }
}

// Copies points and elements into m, keeping the numbers: node i is point i and convex e is
// element e. For degree above 1 the extra nodes are first placed on the straight simplex, then
// those on outer faces are projected onto the boundary.
void mesher::fill_mesh(mesh &m, unsigned degree) const {
  m.clear();
  for (size_type i = 0; i < nb_points(); ++i) {
    base_node P(points[i]);
    // Another number means that the mesh merged P with an earlier node. The retry uses a fresh
    // random shift of scale 0.001 h0 from the original position, so shifts do not add up. The
    // mesher's own points[i] is left alone.
    while (m.add_point(P) != i) {
      if (verbosity >= 1) std::cout << "WARNING : points are too near ...\n";
      base_small_vector R(N);
      bgeot::fill_random(R, random_generator());
      P = points[i];
      bgeot::add_scaled(P, 0.001 * h0, R);
    }
  }
  const bgeot::pgeometric_trans pgt1 = bgeot::simplex_geotrans(N, 1);
  const bgeot::pgeometric_trans pgtk = bgeot::simplex_geotrans(N, bgeot::short_type(degree));
  base_matrix G;
  std::vector<base_node> nodes, corner(N + 1);
  for (size_type e = 0; e < nb_elements(); ++e) {
    const std::vector<size_type> c = column(simplex_table, e);
    size_type cv;
    if (degree == 1) {
      cv = m.add_convex(pgt1, c.begin());
    } else {
      for (size_type k = 0; k <= N; ++k) corner[k] = m.points()[c[k]];
      bgeot::vectors_to_base_matrix(G, corner);
      nodes.clear();
      for (const base_node &x : pgtk->convex_ref()->points()) nodes.push_back(pgt1->transform(x, G));
      cv = m.add_convex_by_points(pgtk, nodes);
    }
    if (cv != e) LAVO_THROW_PLAIN(lavo::internal_error, "mesher::fill_mesh: cvnum == i");
  }
  if (degree > 1) {
    mesh_region faces;
    outer_faces_of_mesh(m, mesh_region(m.convex_index()), faces);
    std::vector<size_type> list;
    std::vector<base_node> moved(m.points().size());
    for (mesh_region_visitor v(faces, m); !v.finished(); ++v) {
      if (!v.is_face()) continue;
      const bgeot::ind_pt_ct pts = m.ind_points_of_face_of_convex(v.cv(), bgeot::short_type(v.f()));
      list.assign(pts.begin(), pts.end());
      project_face_nodes(m, list, m.structure_of_convex(v.cv())->face_structure(bgeot::short_type(v.f())), moved);
    }
    // Nodes of degree K follow the curved boundary: one move of the table, which keeps
    // its tolerance and search grid in step with them.
    m.points().move_nodes([&moved](size_type i, base_node &P) {
      // Entries left empty belong to nodes that no face projected; they keep their straight
      // position.
      if (moved[i].size()) P = moved[i];
    });
  }
}

// Handles the sub-faces before the face, so nodes on an edge are first put on the constraints of
// that edge, which may be more numerous than those of the face. Nodes numbered below nb_points()
// are vertices and are not moved.
void mesher::project_face_nodes(const mesh &m, const std::vector<size_type> &list, const bgeot::pconvex_structure &cs,
                                std::vector<base_node> &moved) const {
  if (cs->dim() == 0) return;
  if (cs->dim() > 1) {
    std::vector<size_type> sub;
    for (bgeot::short_type f = 0; f < cs->nb_faces(); ++f) {
      sub.clear();
      for (auto k : cs->ind_points_of_face(f)) sub.push_back(list[k]);
      project_face_nodes(m, sub, cs->face_structure(f), moved);
    }
  }
  dal::bit_vector common;
  bool first = true;
  // Constraints shared by all vertices of the face: {0, 1}, {0} and {0, 2} leave {0}. With none in
  // common the extra nodes stay where they are.
  for (size_type i : list)
    if (i < nb_points()) {
      if (first)
        common = constraints_of(i);
      else
        common &= constraints_of(i);
      first = false;
    }
  if (common.card() == 0) return;
  for (size_type i : list)
    if (i >= nb_points()) {
      // A node shared by several faces is projected again from where the last one put it.
      base_node P(moved[i].size() ? moved[i] : m.points()[i]);
      project_on_constraints(P, common);
      moved[i] = P;
    }
}

// Sums into X the push of the edges shorter than their target; longer ones exert no pull. With
// time_step 0.2, L = 0.8 and L0 = 1, c is 0.05 and each free end moves 0.04 away from the other.
// Fixed ends receive nothing. L and L0 must match the current edge_ends.
void mesher::edge_displacements(const std::vector<double> &coords, std::vector<double> &X) const {
  X.assign(std::size_t(nb_points()) * N, 0.0);
  const size_type ne = size_type(edge_ends.size() / 2);
  for (size_type e = 0; e < ne; ++e) {
    const size_type i = edge_ends[2 * e], j = edge_ends[2 * e + 1];
    const double F = std::max(L0[e] - L[e], 0.0);
    if (F == 0) continue;
    const double c = time_step * F / L[e];
    const double *pi = &coords[std::size_t(i) * N], *pj = &coords[std::size_t(j) * N];
    const bool fi = statuses[i]->fixed, fj = statuses[j]->fixed;
    double *xi = &X[std::size_t(i) * N], *xj = &X[std::size_t(j) * N];
    for (size_type d = 0; d < N; ++d) {
      const double v = c * (pj[d] - pi[d]);
      if (!fi) xi[d] -= v;
      if (!fj) xj[d] += v;
    }
  }
}

// Applies the displacements under two limits, then reprojects the points. The first scales all
// moves together so that the largest is at most h0/3.7; the second shortens any single move above
// h0/4. With h0 = 1 and a largest move of 2, alpha is about 0.135: that move becomes 0.27, then
// 0.25, while a move of 1 becomes 0.135.
void mesher::move_points(const std::vector<double> &X) {
  double m = 0;
  for (size_type i = 0; i < nb_points(); ++i) {
    double s = 0;
    for (size_type d = 0; d < N; ++d) s += X[std::size_t(i) * N + d] * X[std::size_t(i) * N + d];
    m = std::max(m, std::sqrt(s));
  }
  const double alpha = h0 / 3.7 < m ? h0 / (3.7 * m) : 1.0;
  for (size_type i = 0; i < nb_points(); ++i) {
    double y[16], s = 0;
    for (size_type d = 0; d < N; ++d) {
      y[d] = alpha * X[std::size_t(i) * N + d];
      s += y[d] * y[d];
    }
    s = std::sqrt(s);
    const double c = s > 0.25 * h0 ? 0.25 * h0 / s : 1.0;
    double *p = points[i].write_access();
    for (size_type d = 0; d < N; ++d) p[d] += c * y[d];
    reproject_point(i);
  }
}

// Alternates between moving points by edge repulsion and triangulating again once they have
// drifted, until moves are small or an iteration limit is hit. Then come boundary projection, a
// last triangulation, quality optimisation, one repair round for poor elements, and the mesh of
// degree K.
void mesher::do_build_mesh(mesh &m, const std::vector<base_node> &fixed_points) {
  distribute_initial_points(fixed_points);
  // Positions before the move, as plain coordinates: a copy of the points themselves
  // would share their storage and make every move copy each point. Until the move they
  // are the points: the edge passes read them in one array.
  std::vector<double> previous;
  size_type iter = 0, since_retri = 0, since_attract = 0;
  bool removed = false;
  quiet_iterations = 0;
  attraction_points.clear();
  attraction_targets.clear();
  std::vector<double> X;
  base_node mid(N); // the edge midpoint, written in place: no allocation per edge
  for (;;) {
    double dmax = 0;
    // If the count has changed, the saved positions no longer pair up with the points: the drift
    // is not computed and a new triangulation is forced.
    const bool same_count = nb_points() == points_at_retriangulation.size();
    if (iter > 0 && same_count)
      for (size_type i = 0; i < nb_points(); ++i) {
        const double *p = points[i].base(), *q = points_at_retriangulation[i].base();
        double s2 = 0;
        for (size_type d = 0; d < N; ++d) s2 += (p[d] - q[d]) * (p[d] - q[d]);
        dmax = std::max(dmax, std::sqrt(s2));
      }
    if (verbosity >= 2) {
      std::cout << "Iter " << iter << " / " << (int(iter) + max_quiet_iterations - quiet_iterations);
      if (iter > 0 && same_count)
        std::cout << ", dist_max since last delaunay =" << dmax << ", tol=" << retriangulation_tolerance * h0;
      std::cout << "\n";
    }
    // The first pass always triangulates. Later, drift beyond the tolerance is acted upon only
    // from five iterations after the last triangulation, which keeps this costly step from running
    // at each move.
    if (iter == 0 || !same_count || (dmax > retriangulation_tolerance * h0 && since_retri >= 5)) {
      const size_type n = nb_points();
      remove_close_points();
      // removed still describes the previous triangulation here; it is updated below. Corner
      // attraction thus runs when the last one lost points, or after 20 iterations without it.
      const bool attract = since_attract >= 20 || removed;
      if (attract) since_attract = 0;
      select_elements(attract);
      since_retri = 0;
      removed = nb_points() != n;
    }
    ++since_retri;
    ++since_attract;
    previous.resize(std::size_t(nb_points()) * N);
    for (size_type i = 0; i < nb_points(); ++i) std::copy(points[i].begin(), points[i].end(), &previous[std::size_t(i) * N]);
    const size_type ne = size_type(edge_ends.size() / 2);
    if (ne == 0) LAVO_THROW_ERROR("no more edges!");
    L.assign(ne, 0.0);
    L0.assign(ne, 0.0);
    double sL = 0, sL0 = 0;
    {
      double *m = mid.write_access();
      for (size_type e = 0; e < ne; ++e) {
        const double *a = &previous[std::size_t(edge_ends[2 * e]) * N], *b = &previous[std::size_t(edge_ends[2 * e + 1]) * N];
        double s2 = 0;
        for (size_type d = 0; d < N; ++d) {
          m[d] = 0.5 * (a[d] + b[d]);
          s2 += (a[d] - b[d]) * (a[d] - b[d]);
        }
        L[e] = std::sqrt(s2);
        L0[e] = fh(mid);
        sL += integer_power(L[e], N);
        sL0 += integer_power(L0[e], N);
      }
    }
    // Makes the sum of the targets' Nth powers equal to length_factor^N times that of the actual
    // lengths. A constant factor in fh cancels out here. With two edges of length 1 and fh = 1 in
    // dimension 2, the scale is 1.2, so both edges push.
    const double scale = length_factor * std::pow(sL / sL0, 1.0 / double(N));
    for (double &l0 : L0) l0 *= scale;
    edge_displacements(previous, X);
    // The attraction targets hold for the iteration right after their computation only.
    for (size_type a = 0; a < attraction_points.size(); ++a) {
      const size_type i = attraction_points[a];
      if (i >= nb_points()) continue;
      // The attraction replaces the sum of edge pushes. move_points still limits it, so a target
      // farther than h0/4 is approached and not reached in this move.
      for (size_type d = 0; d < N; ++d) X[std::size_t(i) * N + d] = attraction_targets[a][d] - points[i][d];
    }
    attraction_points.clear();
    attraction_targets.clear();
    move_points(X);
    // Measured from the final positions, so it accounts for both the limits and the reprojection
    // in move_points.
    double maxdp = 0;
    for (size_type i = 0; i < nb_points(); ++i) {
      const double *p = points[i].base(), *q = &previous[std::size_t(i) * N];
      double s2 = 0;
      for (size_type d = 0; d < N; ++d) s2 += (p[d] - q[d]) * (p[d] - q[d]);
      maxdp = std::max(maxdp, std::sqrt(s2));
    }
    const double cv = std::sqrt(maxdp) * time_step / h0;
    if (verbosity >= 2)
      std::cout << ", maxdp = " << maxdp << ", ptol = " << convergence_tolerance << " CV=" << cv << "\n";
    ++iter;
    ++quiet_iterations;
    if (quiet_iterations == 100) project_boundary_face_points();
    std::cout << "iter : " << iter << "\n";
    // iter is already incremented, so the convergence test can first succeed at the end of the
    // 41st pass. The other two conditions end the loop without convergence.
    if ((iter > 40 && convergence_tolerance * h0 > std::sqrt(maxdp) * time_step) ||
        quiet_iterations > max_quiet_iterations || iter > 10000)
      break;
  }
  nb_iterations = iter;

  fill_mesh(m, 1);
  m.optimize_structure();
  project_boundary_face_points();
  // Unlike select_elements, this neither looks for corner attractions nor rebuilds edge_ends, as
  // the edge iteration is over. Flat elements are deleted in addition.
  auto retriangulate = [this]() {
    const size_type n = nb_points();
    add_hull_points();
    run_delaunay();
    points.resize(n);
    filter_elements(true);
    delete_flat_elements();
  };
  retriangulate();
  fill_mesh(m, 1);
  m.optimize_structure();
  optimize_quality();
  size_type added = 0;
  const size_type ne = nb_elements();
  // Each poor element gets its barycentre as a new free point. Adding points does not touch
  // simplex_table, so the elements stay valid during the loop; the triangulation below takes the
  // new points in. This repair is done once, not repeated until no poor element is left.
  for (size_type e = 0; e < ne; ++e)
    if (element_quality(e) < 0.05) {
      base_node B(N);
      for (size_type k = 0; k <= N; ++k) B += points[simplex_table(k, e)];
      add_point(B / double(N + 1), false, dal::bit_vector());
      ++added;
    }
  if (added) {
    project_boundary_face_points();
    retriangulate();
    fill_mesh(m, 1);
    m.optimize_structure();
    optimize_quality();
  }
  // The earlier fills were of degree 1; this last one starts again from an empty mesh and creates
  // the nodes of degree K.
  fill_mesh(m, K);
  m.optimize_structure();
}

// A refused degree leaves the previous report untouched, as the check precedes the reset. The
// counts reported are the mesher's vertices and elements, so for K above 1 the mesh itself has
// more nodes than report().points.
void build_mesh(mesh &m, const mesher_signed_distance &D, double h0, const std::vector<base_node> &fixed_points,
                unsigned K, const mesher_virtual_function &fh) {
  if (K < 1 || K > 6) LAVO_THROW_ERROR("the degree " << K << " is not in 1..6");
  report() = mesher_report();
  mesher g(D, fh, h0, K);
  g.do_build_mesh(m, fixed_points);
  report().iterations = g.nb_iterations;
  report().delaunay_calls = g.nb_delaunay;
  report().delaunay_seconds = g.delaunay_seconds;
  report().points = g.nb_points();
  report().elements = g.nb_elements();
}

} // namespace velmor
