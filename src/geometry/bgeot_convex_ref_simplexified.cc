// Decompositions of the basic convexes of reference into simplices: the listed tables
// of the hypercubes of dimensions 2 to 5 and of the prisms of dimensions 3 to 6, and a
// generated decomposition of the hypercube of dimension 6.
#include "geometry/bgeot_convex_ref.h"

#include "core/core_error.h"
#include "geometry/bgeot_mesh_structure.h"

#include <algorithm>
#include <array>
#include <map>

namespace bgeot {

namespace {

// Each row lists n + 1 local vertex indices. On a hypercube, bit k of an index is coordinate k of
// the vertex: 5 is 101 in binary, so it is the point (1, 0, 1) of the cube.
typedef std::vector<std::vector<size_type>> simplex_list;

// Both triangles contain the diagonal from 0 = (0, 0) to 3 = (1, 1).
const size_type square[][3] = {
    {3, 0, 2}, {3, 0, 1}};
// The six tetrahedra all contain the long diagonal from vertex 0 to vertex 7.
const size_type cube[][4] = {
    {3, 7, 0, 1}, {7, 0, 5, 4}, {7, 0, 1, 5}, {3, 7, 0, 2},
    {6, 7, 0, 4}, {6, 7, 0, 2}};
// Sixteen simplices cover the cube here, fewer than the 4! = 24 of volume 1/24 it could hold, so
// their volumes are not all equal.
const size_type hypercube4[][5] = {
    {9, 3, 1, 5, 0}, {9, 12, 10, 8, 0}, {9, 12, 5, 13, 15}, {9, 3, 10, 6, 0},
    {9, 3, 5, 6, 0}, {9, 3, 10, 11, 15}, {9, 12, 10, 6, 0}, {9, 12, 5, 6, 0},
    {9, 3, 10, 6, 15}, {9, 3, 5, 6, 15}, {9, 12, 10, 6, 15}, {9, 12, 5, 6, 15},
    {12, 4, 5, 6, 0}, {3, 5, 6, 7, 15}, {12, 10, 14, 6, 15}, {3, 10, 6, 2, 0}};
const size_type hypercube5[][6] = {
    {17, 9, 5, 3, 12, 0}, {17, 5, 20, 3, 12, 0}, {17, 9, 5, 3, 1, 0}, {17, 9, 5, 3, 12, 31},
    {17, 5, 20, 3, 12, 31}, {17, 9, 29, 5, 12, 31}, {17, 29, 5, 20, 12, 31}, {17, 29, 5, 20, 23, 31},
    {17, 5, 20, 3, 23, 31}, {17, 9, 3, 12, 18, 0}, {17, 20, 3, 12, 18, 0}, {17, 9, 29, 24, 12, 31},
    {17, 29, 24, 20, 12, 31}, {17, 9, 24, 3, 12, 31}, {17, 29, 5, 20, 23, 21}, {17, 24, 20, 12, 18, 31},
    {17, 24, 3, 12, 18, 31}, {17, 20, 3, 12, 18, 31}, {17, 20, 3, 23, 18, 31}, {17, 3, 23, 18, 19, 31},
    {17, 9, 24, 12, 18, 0}, {17, 24, 20, 12, 18, 0}, {17, 24, 3, 18, 27, 31}, {17, 3, 18, 19, 27, 31},
    {17, 24, 20, 18, 0, 16}, {17, 9, 29, 24, 27, 31}, {17, 9, 24, 3, 27, 31}, {17, 9, 29, 24, 27, 25},
    {9, 24, 3, 10, 27, 31}, {9, 3, 10, 15, 27, 31}, {9, 3, 10, 15, 27, 11}, {9, 29, 5, 12, 13, 15},
    {9, 24, 3, 10, 12, 31}, {9, 3, 10, 12, 15, 31}, {9, 29, 5, 12, 15, 31}, {9, 5, 3, 12, 15, 31},
    {9, 24, 10, 12, 8, 0}, {9, 24, 10, 12, 18, 0}, {9, 3, 10, 12, 18, 0}, {29, 24, 20, 28, 12, 30},
    {29, 24, 20, 12, 31, 30}, {5, 3, 23, 6, 15, 31}, {5, 3, 12, 6, 15, 31}, {5, 20, 3, 23, 6, 31},
    {5, 20, 3, 12, 6, 31}, {5, 3, 23, 7, 6, 15}, {5, 20, 3, 12, 6, 0}, {5, 20, 12, 6, 0, 4},
    {24, 3, 10, 12, 18, 31}, {24, 3, 10, 18, 27, 31}, {24, 10, 12, 18, 31, 30}, {24, 10, 18, 27, 31, 30},
    {24, 10, 18, 27, 26, 30}, {24, 20, 12, 18, 31, 30}, {20, 23, 18, 6, 31, 30}, {20, 12, 18, 6, 31, 30},
    {20, 3, 23, 18, 6, 31}, {20, 3, 12, 18, 6, 31}, {20, 23, 18, 6, 22, 30}, {20, 3, 12, 18, 6, 0},
    {3, 10, 12, 18, 6, 31}, {3, 10, 12, 6, 15, 31}, {3, 10, 18, 6, 0, 2}, {3, 10, 12, 18, 6, 0},
    {10, 12, 6, 15, 14, 31}, {10, 12, 18, 6, 31, 30}, {10, 12, 6, 14, 31, 30}};
// Point i of the triangle at level j of the segment has index i + 3 j: {2, 4, 0, 1} is the whole
// lower triangle plus point 1 of the upper one. In the four prism tables a prism of dimension n
// has n rows.
const size_type prism3[][4] = {
    {2, 4, 0, 1}, {2, 4, 0, 3}, {2, 4, 5, 3}};
const size_type prism4[][5] = {
    {6, 1, 3, 7, 0}, {6, 1, 3, 2, 0}, {6, 1, 4, 7, 0}, {6, 1, 4, 7, 5}};
const size_type prism5[][6] = {
    {4, 8, 1, 9, 5, 2}, {8, 1, 7, 9, 5, 6}, {4, 8, 1, 5, 3, 2}, {4, 1, 0, 5, 3, 2},
    {8, 1, 7, 9, 5, 2}};
const size_type prism6[][7] = {
    {1, 6, 2, 4, 5, 3, 0}, {1, 6, 2, 9, 4, 5, 3}, {1, 6, 2, 9, 4, 5, 8}, {1, 6, 9, 4, 5, 8, 7},
    {6, 11, 9, 4, 5, 8, 7}, {6, 11, 9, 4, 10, 8, 7}};

// N and M are deduced from the array, so the row count and the n + 1 entries per row follow the
// table without being repeated at the call.
template <std::size_t N, std::size_t M> simplex_list to_list(const size_type (&t)[N][M]) {
  simplex_list l(N);
  for (std::size_t i = 0; i < N; ++i) l[i].assign(t[i], t[i] + M);
  return l;
}

// ---- hypercube of dimension 6, generated

constexpr unsigned cube6_dim = 6;

// Vertex insertion order of the placing triangulation below; this order yields a
// decomposition into 361 simplices.
const size_type cube6_order[64] = {12, 58, 24, 30, 48, 9,  46, 45, 63, 6,  57, 15, 27, 54, 29, 40,
                                   5,  51, 23, 17, 60, 20, 39, 34, 33, 0,  3,  10, 53, 18, 43, 36,
                                   52, 1,  62, 32, 11, 25, 47, 37, 38, 50, 7,  42, 55, 56, 49, 8,
                                   21, 13, 41, 59, 35, 14, 22, 4,  16, 44, 19, 26, 61, 2,  28, 31};

// Exact determinant of the edge vectors (v[1] - v[0], ..., v[n] - v[0]) of n + 1 cube
// vertices, by fraction-free elimination; also serves as an affine independence test
// on fewer points through its rank.
long long cube_det(const size_type *v, unsigned n) {
  long long M[cube6_dim][cube6_dim];
  // Coordinates are bits, so the entries start as -1, 0 or 1.
  for (unsigned i = 0; i < n; ++i)
    for (unsigned k = 0; k < n; ++k) M[i][k] = long(((v[i + 1] >> k) & 1u)) - long(((v[0] >> k) & 1u));
  long long prev = 1;
  int sign = 1;
  for (unsigned k = 0; k < n; ++k) {
    unsigned p = k;
    while (p < n && M[p][k] == 0) ++p;
    // A column without a pivot means the points lie in a common hyperplane; the caller reads 0 as
    // "on the facet's plane".
    if (p == n) return 0;
    if (p != k) {
      for (unsigned j = 0; j < n; ++j) std::swap(M[p][j], M[k][j]);
      // Exchanging two rows flips the sign of the determinant, and the caller depends on that
      // sign.
      sign = -sign;
    }
    for (unsigned i = k + 1; i < n; ++i) {
      // Dividing by the previous pivot leaves no remainder in this elimination scheme, because
      // every entry is a minor of the starting matrix. Integers therefore suffice and the sign is
      // exact.
      for (unsigned j = k + 1; j < n; ++j) M[i][j] = (M[i][j] * M[k][k] - M[i][k] * M[k][j]) / prev;
      M[i][k] = 0;
    }
    prev = M[k][k];
  }
  // The last pivot is the determinant up to the row exchanges. With n = 2, the vertices {0, 1, 2}
  // give 1 and {0, 2, 1} need one exchange and give -1.
  return sign * M[n - 1][n - 1];
}

// Rank of the edge vectors of m + 1 cube vertices.
unsigned cube_rank(const size_type *v, unsigned m) {
  double A[cube6_dim + 1][cube6_dim];
  for (unsigned i = 0; i < m; ++i)
    for (unsigned k = 0; k < cube6_dim; ++k) A[i][k] = double((v[i + 1] >> k) & 1u) - double((v[0] >> k) & 1u);
  unsigned r = 0;
  for (unsigned c = 0; c < cube6_dim && r < m; ++c) {
    unsigned p = r;
    while (p < m && A[p][c] == 0) ++p;
    // This column adds nothing to the rank; r stays put and the same row is tried on the next
    // column.
    if (p == m) continue;
    for (unsigned j = 0; j < cube6_dim; ++j) std::swap(A[p][j], A[r][j]);
    for (unsigned i = 0; i < m; ++i)
      if (i != r && A[i][c] != 0) {
        double f = A[i][c] / A[r][c]; // entries stay small integers or halves: exact
        for (unsigned j = 0; j < cube6_dim; ++j) A[i][j] -= f * A[r][j];
      }
    ++r;
  }
  return r;
}

// Placing (beneath-beyond) triangulation of the cube's vertices in the given order:
// start from the first full-dimensional simplex, then cone each new vertex over the
// boundary facets it sees. The result is a conforming triangulation.
simplex_list cube6_placing_triangulation() {
  const unsigned n = cube6_dim;
  typedef std::array<size_type, cube6_dim> facet;
  std::vector<size_type> first, rest;
  for (size_type v : cube6_order) {
    if (first.size() < n + 1) {
      std::vector<size_type> t(first);
      t.push_back(v);
      // The candidate is kept when its edge vectors are independent, that is when the rank equals
      // their number. A single vertex has no edge vector, and 0 == 0 accepts it.
      if (cube_rank(t.data(), unsigned(first.size())) == first.size()) {
        first.push_back(v);
        continue;
      }
    }
    // Vertices refused for the first simplex are not lost: they are placed later, still in
    // insertion order.
    rest.push_back(v);
  }
  simplex_list simplices;
  // The opposite vertex tells on which side of the facet the triangulated region lies.
  std::map<facet, size_type> boundary; // boundary facet -> opposite vertex
  // Adds the facets of s to the boundary, or removes those already there: a facet met twice lies
  // between two simplices and is interior. The facet opposite s[skip] is left alone.
  auto toggle_facets = [&](const std::vector<size_type> &s, std::size_t skip) {
    for (std::size_t k = 0; k <= n; ++k) {
      if (k == skip) continue;
      facet f;
      unsigned q = 0;
      for (std::size_t j = 0; j <= n; ++j)
        if (j != k) f[q++] = s[j];
      // Two simplices list a common facet in different orders; sorting gives them the same key.
      std::sort(f.begin(), f.end());
      auto it = boundary.find(f);
      if (it == boundary.end()) boundary[f] = s[k];
      else boundary.erase(it);
    }
  };
  simplices.push_back(first);
  // n + 1 is past the last index, so none of the facets is skipped.
  toggle_facets(first, n + 1);
  for (size_type p : rest) {
    // The visible facets are gathered first, since coning changes the map that this loop walks
    // through.
    std::vector<facet> visible;
    for (const auto &bf : boundary) {
      size_type v[cube6_dim + 1];
      std::copy(bf.first.begin(), bf.first.end(), v);
      v[n] = bf.second;
      long long d1 = cube_det(v, n);
      v[n] = p;
      long long d2 = cube_det(v, n);
      // The two determinants differ only in their last vertex, so opposite signs put p across the
      // facet from the region. When d2 is 0, p lies in the facet's plane; the facet is left out
      // and no flat simplex arises.
      if ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) visible.push_back(bf.first);
    }
    for (const facet &f : visible) {
      std::vector<size_type> s(f.begin(), f.end());
      s.push_back(p);
      // The facet now lies between the old simplex and the new one. It is erased here because the
      // toggle below skips it: p is at index n of s, opposite f.
      boundary.erase(f);
      // Facets shared by two neighbouring cones are toggled twice and vanish, which leaves the
      // outer ones.
      toggle_facets(s, n); // the facets through p
      simplices.push_back(s);
    }
  }
  return simplices;
}

} // namespace

// Structures are compared by address, so s must be a basic structure: one of higher degree matches
// no entry. The prism of dimension 2 has the same factors as the square and gets its table. The
// returned reference stays valid because the tables are static.
const std::vector<std::vector<size_type>> &simplexification_table(const pconvex_structure &s) {
  static const simplex_list t2 = to_list(square), t3 = to_list(cube), t4 = to_list(hypercube4),
                            t5 = to_list(hypercube5), p3 = to_list(prism3), p4 = to_list(prism4),
                            p5 = to_list(prism5), p6 = to_list(prism6);
  if (s == parallelepiped_structure(2)) return t2;
  if (s == parallelepiped_structure(3)) return t3;
  if (s == parallelepiped_structure(4)) return t4;
  if (s == parallelepiped_structure(5)) return t5;
  if (s == parallelepiped_structure(6)) {
    // Generated on the first request for dimension 6 only, then kept.
    static const simplex_list t6 = cube6_placing_triangulation();
    return t6;
  }
  if (s == prism_structure(3)) return p3;
  if (s == prism_structure(4)) return p4;
  if (s == prism_structure(5)) return p5;
  if (s == prism_structure(6)) return p6;
  LAVO_THROW_ERROR("No simplexification  for this element");
}

// The indices given to m are the local points of the basic structure, whatever the degree of cs.
// An element without a table throws after m has been cleared, so m is then left empty.
void simplexify_convex(const pconvex_structure &cs, mesh_structure &m) {
  m.clear();
  pconvex_structure s = cs->basic_structure();
  const dim_type n = s->dim();
  pconvex_structure simplex = simplex_structure(n);
  // With n + 1 points the convex is itself a simplex and becomes one element with its own
  // numbering.
  if (s->nb_points() == n + 1u) {
    std::vector<size_type> pts(n + 1u);
    for (size_type i = 0; i <= n; ++i) pts[i] = i;
    m.find_or_add_convex(simplex, pts.begin());
    return;
  }
  for (const auto &sx : simplexification_table(s)) m.find_or_add_convex(simplex, sx.begin());
}

} // namespace bgeot
