// Quasi-polar quadratures: the points of a rule on the square, the prism or the
// tetrahedron carried onto a triangle or tetrahedron through a map that collapses one
// side onto a vertex (or an edge), weights multiplied by the Jacobians. The points
// gather around that vertex, where the Jacobian vanishes.
#include <cmath>
#include <memory>
#include <vector>

#include "core/core_error.h"
#include "geometry/bgeot_convex_structure.h"
#include "geometry/bgeot_geometric_trans.h"
#include "geometry/bgeot_small_dense.h"
#include "integration/velmor_integration_builders.h"

namespace velmor {

using bgeot::base_matrix;
using bgeot::base_small_vector;

namespace {

// The case follows from the base rule's convex and, for a prism, from whether one or two vertices
// are given; it selects the collapsing map and the vertices V2 of its image.
enum quasi_polar_case { SQUARE, TETRAHEDRON, PRISM_EDGE, PRISM_VERTEX };

typedef std::vector<double> vec;

// y = A x for a square A of size n (first index the row).
vec mul(const base_matrix &A, const vec &x) {
  vec y(A.nrows(), 0.0);
  for (unsigned i = 0; i < A.nrows(); ++i)
    for (unsigned j = 0; j < A.ncols(); ++j) y[i] += A(i, j) * x[j];
  return y;
}

vec mul_transposed(const base_matrix &A, const vec &x) {
  vec y(A.ncols(), 0.0);
  for (unsigned i = 0; i < A.nrows(); ++i)
    for (unsigned j = 0; j < A.ncols(); ++j) y[j] += A(i, j) * x[i];
  return y;
}

double norm(const vec &x) {
  double s = 0;
  for (double v : x) s += v * v;
  return std::sqrt(s);
}

// The inverse transpose of a square matrix.
base_matrix inverse_transposed(const base_matrix &A) {
  base_matrix B(A);
  // small_inverse works in place, hence the copy; the transpose is taken in the loop.
  bgeot::small_inverse(B);
  base_matrix T(B.ncols(), B.nrows());
  for (unsigned i = 0; i < B.nrows(); ++i)
    for (unsigned j = 0; j < B.ncols(); ++j) T(j, i) = B(i, j);
  return T;
}

// The affine map of the reference simplex onto the vertices V: columns V[k] - V[0].
base_matrix simplex_jacobian(const std::vector<base_node> &V) {
  const unsigned N = unsigned(V.size() - 1);
  base_matrix D(N, N);
  for (unsigned k = 0; k < N; ++k)
    for (unsigned i = 0; i < N; ++i) D(i, k) = V[k + 1][i] - V[0][i];
  return D;
}

base_node simplex_image(const std::vector<base_node> &V, const base_node &x) {
  const unsigned N = unsigned(V.size() - 1);
  base_node p(V[0]);
  for (unsigned k = 0; k < N; ++k)
    for (unsigned i = 0; i < N; ++i) p[i] += x[k] * (V[k + 1][i] - V[0][i]);
  return p;
}

// Bit i of q is coordinate i, so q = 6 in dimension 3 is the point (0, 1, 1).
base_node cube_vertex(unsigned N, unsigned q) {
  base_node v(N);
  for (unsigned i = 0; i < N; ++i) v[i] = double((q >> i) & 1u);
  return v;
}

} // namespace

// Each point passes through up to four maps: V3 (tetrahedron only), the shear with Jacobian D4,
// the multilinear map T1 onto the vertices V1, and the inverse of the affine map D2 onto the
// reference simplex. i1, and i2 for a prism edge, must be at most N, as they index V2 unchecked.
// The caller owns the result.
approx_integration *quasi_polar_approx_integration(const approx_integration &base, size_type i1, size_type i2) {
  const unsigned N = base.dim();
  const pconvex_structure bs = base.structure();
  quasi_polar_case c;
  if (N == 2) {
    // The points are read as points of the unit square: another base has no meaning here.
    if (bs != bgeot::parallelepiped_structure(2)) LAVO_THROW_ERROR("Incoherent integration method");
    c = SQUARE;
  } else if (bs == bgeot::prism_structure(3)->basic_structure()) {
    // Without a second vertex the top face of the prism shrinks to vertex i1; with two different
    // ones a side face shrinks to the edge from i1 to i2.
    c = (i2 == size_type(-1) || i2 == i1) ? PRISM_VERTEX : PRISM_EDGE;
  } else if (bs == bgeot::simplex_structure(3)) {
    c = TETRAHEDRON;
  } else {
    LAVO_THROW_ERROR("Incoherent integration method");
  }
  const pconvex_ref target = bgeot::simplex_of_reference(dim_type(N));
  std::unique_ptr<approx_integration> ai(new approx_integration(target));
  std::vector<base_node> V1, V2(N + 1), V3(N + 1), S;
  for (unsigned q = 0; q < (1u << N); ++q) V1.push_back(cube_vertex(N, q));
  auto Q = [&](unsigned q) { return cube_vertex(N, q); };
  switch (c) {
  case SQUARE:
    // Moving corner (1, 1) onto (1, 0) gives the map (x, y (1 - x)), of Jacobian 1 - x. The point
    // (0.5, 0.5) goes to (0.5, 0.25) with factor 0.5, the area of the triangle.
    V1[3] = Q(1);
    V2[i1] = Q(1);
    i2 = i1;
    S = {Q(0), Q(2)};
    break;
  case PRISM_EDGE:
    // Lowering two top corners gives the map (x, y, y z): the face y = 0 shrinks to the edge from
    // (0, 0, 0) to (1, 0, 0), and the Jacobian is y.
    V1[4] = Q(0);
    V1[5] = Q(1);
    V2[i1] = Q(0);
    V2[i2] = Q(1);
    S = {Q(2), Q(6)};
    break;
  case TETRAHEDRON:
    // The first pass uses the tetrahedron as it stands. The second replaces its first vertex by
    // (1, 1, 0), and the two together fill the pyramid over the unit square with apex (0, 0, 1).
    V3 = {Q(0), Q(1), Q(2), Q(4)};
    V2[i1] = Q(1);
    i2 = i1;
    S = {Q(0), Q(2), Q(4)};
    break;
  case PRISM_VERTEX:
    V2[i1] = Q(4);
    i2 = i1;
    S = {Q(0), Q(1), Q(2)};
    break;
  }
  // S holds exactly as many corners as V2 has places left, taken from its end: for a square with
  // i1 = 0, V2 becomes (1, 0), (0, 1), (0, 0).
  for (size_type i = 0; i <= N; ++i)
    if (i != i1 && i != i2) {
      V2[i] = S.back();
      S.pop_back();
    }
  const pgeometric_trans T1 = bgeot::parallelepiped_geotrans(N, 1);
  base_matrix G1(N, V1.size());
  for (unsigned k = 0; k < V1.size(); ++k)
    for (unsigned i = 0; i < N; ++i) G1(i, k) = V1[k][i];
  const base_matrix D2 = simplex_jacobian(V2);
  base_matrix D2inv(D2);
  // small_inverse also returns the determinant; its sign depends on the order of the vertices in
  // V2, hence the absolute value.
  const double J2 = std::fabs(bgeot::small_inverse(D2inv));
  const std::vector<base_small_vector> &normals = base.ref_convex()->normals();

  base_matrix grads, D1(N, N), D4(N, N);
  bgeot::base_vector vals;
  const unsigned passes = c == TETRAHEDRON ? 2 : 1;
  for (unsigned pass = 0; pass < passes; ++pass) {
    double J3 = 1;
    base_matrix D3inv_t;
    if (c == TETRAHEDRON) {
      if (pass == 1) V3[0] = Q(3);
      const base_matrix D3 = simplex_jacobian(V3);
      J3 = std::fabs(bgeot::small_determinant(D3));
      D3inv_t = inverse_transposed(D3);
    }
    const size_type total = size_type(base.weights().size());
    for (size_type ip = 0; ip < total; ++ip) {
      // The list of the point: the element (-1) or a face.
      int face = -1;
      // A point outside the ranges of all faces belongs to the element itself.
      for (short_type f = 0; f < base.nb_faces(); ++f) {
        const auto r = base.face_points(f);
        if (ip >= r.first && ip < r.first + r.second) face = f;
      }
      const double w = base.weight(ip);
      base_node P = base.point(ip);
      for (unsigned i = 0; i < N; ++i)
        for (unsigned j = 0; j < N; ++j) D4(i, j) = i == j ? 1.0 : 0.0;
      double J4 = 1;
      if (c == TETRAHEDRON) {
        P = simplex_image(V3, P);
        // At height z the pyramid's section is a square of side t; the shear turns it into the
        // triangle x + y <= t, so the face x = t shrinks to an edge.
        const double x = P[0], y = P[1], z = P[2], t = 1 - z;
        P[1] = y * (1 - x / t);
        D4(1, 0) = -y / t;
        D4(1, 1) = 1 - x / t;
        D4(1, 2) = -x * y / (t * t);
        J4 = std::fabs(bgeot::small_determinant(D4));
      } else if (c == PRISM_VERTEX) {
        // The section at height z is scaled by 1 - z, which gives the Jacobian (1 - z)^2 and
        // brings the top face to (0, 0, 1).
        const double x = P[0], y = P[1], z = P[2];
        P[0] = x * (1 - z);
        P[1] = y * (1 - z);
        D4(0, 0) = 1 - z;
        D4(0, 2) = -x;
        D4(1, 1) = 1 - z;
        D4(1, 2) = -y;
        J4 = std::fabs(bgeot::small_determinant(D4));
      }
      const base_node P1 = T1->transform(P, G1);
      T1->shape_gradients(P, grads);
      for (unsigned i = 0; i < N; ++i)
        for (unsigned j = 0; j < N; ++j) {
          double s = 0;
          for (unsigned k = 0; k < V1.size(); ++k) s += V1[k][i] * grads(k, j);
          D1(i, j) = s;
        }
      double J1 = std::fabs(bgeot::small_determinant(D1)) * J3 * J4;
      vec m;
      // A face measure scales by the Jacobian times the length of the inverse transpose applied to
      // the unit normal. On the square's side y = 1 at x = 0.5, the Jacobian 0.5 and the normal
      // (2, 2) give sqrt(2), the hypotenuse's length over the side's. On a collapsed face the
      // matrices are singular, so m stays empty and the point is dropped below.
      if (face >= 0 && J1 > 1e-10 && J4 > 1e-10) {
        m.assign(normals[size_type(face)].begin(), normals[size_type(face)].end());
        if (c == TETRAHEDRON) m = mul(D3inv_t, m);
        m = mul(inverse_transposed(D1), mul(inverse_transposed(D4), m));
        const double nm = norm(m);
        J1 *= nm;
        for (double &v : m) v /= nm;
      }
      vec d(N);
      for (unsigned i = 0; i < N; ++i) d[i] = P1[i] - V2[0][i];
      const vec p2 = mul(D2inv, d);
      base_node P2(N);
      for (unsigned i = 0; i < N; ++i) P2[i] = p2[i];
      // is_in is negative inside the convex, so the bound leaves room for rounding.
      if (target->is_in(P2) >= 1e-8) LAVO_THROW_ERROR("Point not in the convex ref : " << P2);
      if (face < 0) {
        ai->add_point(P2, w * J1 / J2);
      } else if (J1 > 1e-10 && !m.empty()) {
        short_type g = short_type(-1);
        // The target face is found from the position, since the maps renumber the faces. A point
        // on two faces has no single one to go to and is refused.
        for (short_type h = 0; h <= N; ++h)
          if (std::fabs(target->is_in_face(h, P2)) < 1e-8) {
            if (g != short_type(-1)) LAVO_THROW_ERROR("An integration point is common to two faces");
            g = h;
          }
        // The last map is the inverse of D2, so its inverse transpose is D2 transposed. Points on
        // no target face, such as those on the face shared by the two tetrahedra, lie inside and
        // are dropped.
        if (g != short_type(-1)) ai->add_point(P2, w * J1 * norm(mul_transposed(D2, m)) / J2, g);
      }
    }
  }
  ai->freeze();
  return ai.release();
}

// With two parameters p.back() is p[1], so both vertex numbers are equal and a prism is collapsed
// onto a vertex.
pintegration_method quasi_polar_im_builder(im_params &p, im_deps &deps) {
  if (p.size() != 2 && p.size() != 3)
    LAVO_THROW_ERROR("Bad number of parameters : " << p.size() << " should be 2 or 3.");
  if (p[0].type() != 1 || p[1].type() != 0 || p.back().type() != 0) LAVO_THROW_ERROR("Bad type of parameters");
  const pintegration_method pim = p[0].method();
  if (!pim->is_approx()) LAVO_THROW_ERROR("need an approximate integration method");
  // The 0.01 lets a number just below an integer count as that integer: 1.995 gives 2.
  const double f1 = std::floor(p[1].num() + 0.01), f2 = std::floor(p.back().num() + 0.01);
  const int N = pim->approx_part().dim();
  // The negated comparisons also refuse a NaN, and the bounds protect the indexing of V2.
  if ((N != 2 && N != 3) || !(f1 >= 0 && f1 <= N) || !(f2 >= 0 && f2 <= N)) LAVO_THROW_ERROR("Bad parameters");
  pintegration_method res(
      new integration_method(quasi_polar_approx_integration(pim->approx_part(), size_type(f1), size_type(f2))));
  deps.push_back(res->approx_part().ref_convex());
  deps.push_back(res->approx_part().points());
  return res;
}

} // namespace velmor
