// Cuts of degree 2 by crossing spheres, small spheres and a thin ellipsoid: the measures
// of each level set's inside and zero set against their closed forms, whatever the order
// of the level sets and of the tetrahedra's vertices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geometry/bgeot_geotrans_precomp.h"
#include "integration/velmor_integration.h"
#include "level_set/velmor_level_set.h"
#include "level_set/velmor_mesh_im_level_set.h"
#include "level_set/velmor_mesh_level_set.h"
#include "mesh/velmor_import.h"
#include "mesh/velmor_mesh.h"
#include "mesh/velmor_regular_meshes.h"
#include "velmor_level_set_test_util.h"

using namespace velmor;
using level_set_test::fill;

namespace {

double measure(const mesh_im &mim) {
  return level_set_test::integrate(mim, [](const base_node &) { return 1.0; });
}

// 'regular simplices' of (lo, hi)^3, n cells a side.
void cube(mesh &m, double lo, double hi, size_type n) {
  base_node org(3);
  std::vector<base_small_vector> iv(3, base_small_vector(3));
  for (size_type k = 0; k < 3; ++k) org[k] = lo, iv[k][k] = (hi - lo) / double(n);
  const size_type counts[3] = {n, n, n};
  parallelepiped_regular_simplex_mesh(m, 3, org, iv.data(), counts);
}

// The tetrahedra of a in reverse order, each with its vertices rotated by one.
void reversed(const mesh &a, mesh &b) {
  std::vector<size_type> cvs;
  for (size_type cv : a.convex_index()) cvs.push_back(cv);
  std::vector<base_node> pts(4);
  for (size_type k = cvs.size(); k-- > 0;) {
    const auto &ip = a.ind_points_of_convex(cvs[k]);
    for (size_type j = 0; j < 4; ++j) pts[j] = a.points()[ip[(j + 1) % 4]];
    b.add_convex_by_points(bgeot::simplex_geotrans(3, 1), pts);
  }
}

// An ellipsoid of centre c and semi-axes a: a sphere as (x - c)^2 + ... - r^2, as users
// write it, else as x^2 / a^2 + ... - 1.
struct quadric {
  double c[3], a[3];
  bool sphere;
  double operator()(const base_node &x) const {
    double q = 0;
    for (size_type k = 0; k < 3; ++k) q += (x[k] - c[k]) * (x[k] - c[k]) / (sphere ? 1.0 : a[k] * a[k]);
    return q - (sphere ? a[0] * a[0] : 1.0);
  }
  double volume() const { return 4 * M_PI * a[0] * a[1] * a[2] / 3; }
  // Legendre's form, the semi-axes sorted: exact, with the library's elliptic integrals.
  double area() const {
    double s[3] = {a[0], a[1], a[2]};
    std::sort(s, s + 3);
    const double A = s[2], B = s[1], C = s[0];
    if (A == C) return 4 * M_PI * A * A;
    const double phi = std::acos(C / A), k = std::sqrt(A * A * (B * B - C * C) / (B * B * (A * A - C * C)));
    const double sp = std::sin(phi);
    return 2 * M_PI * C * C +
           2 * M_PI * A * B / sp * (std::ellint_2(k, phi) * sp * sp + std::ellint_1(k, phi) * (1 - sp * sp));
  }
};

struct measures {
  std::vector<double> volume, area;
  std::string warnings;
};

// The level sets of degree 2 of the quadrics on m, in the order given, and their cut
// (adapted), what the cut wrote to the error stream in warnings.
struct quadric_cut {
  std::vector<std::unique_ptr<level_set>> ls;
  mesh_level_set mls;
  std::string warnings;
  quadric_cut(const mesh &m, const std::vector<quadric> &qs) : mls(m) {
    for (const quadric &q : qs) {
      ls.emplace_back(new level_set(m, 2));
      fill(*ls.back(), 0, [&](const base_node &x) { return q(x); });
      mls.insert_level_set(*ls.back());
    }
    testing::internal::CaptureStderr();
    try {
      mls.adapt();
    } catch (...) {
      warnings = testing::internal::GetCapturedStderr();
      throw;
    }
    warnings = testing::internal::GetCapturedStderr();
  }
  // The volume and area of the CSG expression e ('inside(e)', 'boundary(e)',
  // IM_TETRAHEDRON(6)).
  std::pair<double, double> measures_of(const std::string &e) const {
    const pintegration_method im = integration_method_from_name("IM_TETRAHEDRON(6)");
    mesh_im_level_set inside(mls, mesh_im_level_set::INTEGRATE_INSIDE, im);
    inside.set_csg_expression(e);
    inside.assign_method(im);
    mesh_im_level_set boundary(mls, mesh_im_level_set::INTEGRATE_BOUNDARY, im);
    boundary.set_csg_expression(e);
    return {measure(inside), measure(boundary)};
  }
};

// The cut of m by the quadrics in the order given, at degree 2: the measures of each one's
// inside ('inside(a)' ...) and zero set ('boundary(a)' ...), and what the cut wrote to the
// error stream.
measures cut(const mesh &m, const std::vector<quadric> &qs) {
  const quadric_cut c(m, qs);
  measures r;
  r.warnings = c.warnings;
  for (size_type i = 0; i < qs.size(); ++i) {
    const std::pair<double, double> va = c.measures_of(std::string(1, char('a' + i)));
    r.volume.push_back(va.first);
    r.area.push_back(va.second);
  }
  return r;
}

// The area of the sphere of centre c and radius r inside the tetrahedron of vertices v, by
// Archimedes: a sphere's area between two heights is 2 pi r times their distance, so this
// area is r times the integral over z of the angle of the circle at height z inside the
// tetrahedron, each face's half-space cutting an arc of it in closed form. Composite
// Gauss-Legendre in z, to about 1e-10 here (checked on a whole sphere and a half).
double sphere_area_in_tetrahedron(const double c[3], double r, const std::vector<base_node> &v) {
  double n[4][3], d[4]; // the faces' half-spaces n.x >= d, n inwards
  for (int i = 0; i < 4; ++i) {
    const base_node &a = v[(i + 1) % 4], &b = v[(i + 2) % 4], &e = v[(i + 3) % 4];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {e[0] - a[0], e[1] - a[1], e[2] - a[2]};
    n[i][0] = u[1] * w[2] - u[2] * w[1], n[i][1] = u[2] * w[0] - u[0] * w[2], n[i][2] = u[0] * w[1] - u[1] * w[0];
    d[i] = n[i][0] * a[0] + n[i][1] * a[1] + n[i][2] * a[2];
    if (n[i][0] * v[i][0] + n[i][1] * v[i][1] + n[i][2] * v[i][2] < d[i])
      for (double *x : {&n[i][0], &n[i][1], &n[i][2], &d[i]}) *x = -*x;
  }
  // None where the tetrahedron lies inside the sphere, or beyond its bounding box.
  bool inside = true;
  for (const base_node &p : v) {
    double q = 0;
    for (size_type k = 0; k < 3; ++k) q += (p[k] - c[k]) * (p[k] - c[k]);
    inside = inside && q < r * r;
  }
  if (inside) return 0;
  for (size_type k = 0; k < 2; ++k) {
    double lo = v[0][k], hi = v[0][k];
    for (const base_node &p : v) lo = std::min(lo, p[k]), hi = std::max(hi, p[k]);
    if (hi < c[k] - r || lo > c[k] + r) return 0;
  }
  double z0 = c[2] - r, z1 = c[2] + r;
  double lo = v[0][2], hi = v[0][2];
  for (const base_node &p : v) lo = std::min(lo, p[2]), hi = std::max(hi, p[2]);
  z0 = std::max(z0, lo), z1 = std::min(z1, hi);
  if (!(z1 > z0)) return 0;
  // The angle of the circle at height z inside the four half-spaces: arcs about
  // alpha[i] of half-width beta[i], intersected by testing the middle of each piece
  // between their ends.
  const auto angle = [&](double z) {
    const double rho = std::sqrt(std::max(r * r - (z - c[2]) * (z - c[2]), 0.0));
    double alpha[4], beta[4], ends[9];
    int ne = 0;
    ends[ne++] = 0;
    for (int i = 0; i < 4; ++i) {
      const double A = rho * std::hypot(n[i][0], n[i][1]);
      const double e = d[i] - (n[i][0] * c[0] + n[i][1] * c[1] + n[i][2] * z);
      const double q = A > 0 ? e / A : (e <= 0 ? -2.0 : 2.0);
      if (q >= 1) return 0.0;
      alpha[i] = std::atan2(n[i][1], n[i][0]);
      beta[i] = q <= -1 ? M_PI : std::acos(q);
      if (beta[i] < M_PI) {
        ends[ne++] = std::fmod(alpha[i] - beta[i] + 4 * M_PI, 2 * M_PI);
        ends[ne++] = std::fmod(alpha[i] + beta[i] + 4 * M_PI, 2 * M_PI);
      }
    }
    std::sort(ends, ends + ne);
    double total = 0;
    for (int k = 0; k < ne; ++k) {
      const double a = ends[k], b = k + 1 < ne ? ends[k + 1] : 2 * M_PI, m = 0.5 * (a + b);
      bool in = true;
      for (int i = 0; i < 4 && in; ++i) in = std::abs(std::remainder(m - alpha[i], 2 * M_PI)) <= beta[i];
      if (in) total += b - a;
    }
    return total;
  };
  static const double x[6] = {-0.9324695142031521, -0.6612093864662645, -0.2386191860831909,
                              0.2386191860831909,  0.6612093864662645,  0.9324695142031521};
  static const double w[6] = {0.1713244923791704, 0.3607615730481386, 0.4679139345726910,
                              0.4679139345726910, 0.3607615730481386, 0.1713244923791704};
  const int panels = 8000;
  const double h = (z1 - z0) / panels;
  double s = 0;
  for (int p = 0; p < panels; ++p)
    for (int k = 0; k < 6; ++k) s += w[k] * angle(z0 + h * (p + 0.5 * (1 + x[k])));
  return r * 0.5 * h * s;
}

// The sphere of centre c1 + d (d of length l) and radius r.
quadric sphere_beside(const quadric &s1, const double d[3], double l, double r) {
  const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return {{s1.c[0] + l * d[0] / n, s1.c[1] + l * d[1] / n, s1.c[2] + l * d[2] / n}, {r, r, r}, true};
}

} // namespace

// Two crossing spheres cut together at degree 2, each tetrahedron of 'regular simplices'
// and, in a mesh of the same tetrahedra added in reverse order with their vertices rotated,
// each level set in both places of the list: each sphere's volume and area within 2e-5 of
// 4/3 pi r^3 and 4 pi r^2 (the README's figure), the same in every order (to rounding for the level sets', to
// 1e-10 for the vertices'), with no warning. The cut was
// made in the reference convex of each order of the vertices, and beside the curve where
// the spheres meet, each one's crossings on the chords of the other called for new ones
// without end: the cut failed in one order ("does not converge"), and lost up to 5e-3 of
// an area in others.
TEST(DegreeTwoCuts, CrossingSpheresWhateverTheOrder) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  struct row {
    const char *name;
    double lo, hi;
    size_type n;
    quadric s1, s2;
    bool reversed_mesh; // cut the reversed mesh as well
  };
  const quadric unit_s1{{0.5, 0.5, 0.5}, {0.3, 0.3, 0.3}, true};
  const quadric big{{0.05, -0.03, 0.02}, {0.46, 0.46, 0.46}, true};
  const double d[3] = {1, 1, 1};
  const row rows[] = {
      {"spheres of (0, 1)^3, h = 1/4", 0, 1, 4, unit_s1, {{0.62, 0.41, 0.55}, {0.27, 0.27, 0.27}, true}, true},
      {"spheres of radii 0.46 and 0.32 in (-1, 1)^3, h = 1/4", -1, 1, 8, big, sphere_beside(big, d, 0.536, 0.32),
       false},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    mesh A, B;
    cube(A, w.lo, w.hi, w.n);
    reversed(A, B);
    std::vector<measures> all;
    for (const mesh *m : {&A, &B}) {
      if (m == &B && !w.reversed_mesh) continue;
      for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(testing::Message() << (m == &A ? "mesh" : "reversed mesh") << ", order " << order);
        measures r;
        ASSERT_NO_THROW(r = cut(*m, order ? std::vector<quadric>{w.s2, w.s1} : std::vector<quadric>{w.s1, w.s2}));
        if (order) {
          std::swap(r.volume[0], r.volume[1]);
          std::swap(r.area[0], r.area[1]);
        }
        EXPECT_EQ(r.warnings, "");
        for (size_type i = 0; i < 2; ++i) {
          const quadric &q = i ? w.s2 : w.s1;
          EXPECT_NEAR(r.volume[i] / q.volume(), 1.0, 2e-5) << "sphere " << i;
          EXPECT_NEAR(r.area[i] / q.area(), 1.0, 2e-5) << "sphere " << i;
          // The order of the level sets changes nothing; that of the vertices changes the
          // level set's values at the nodes by a rounding, which the cut follows.
          if (order) {
            EXPECT_NEAR(r.volume[i], all.back().volume[i], 1e-12 * q.volume()) << "sphere " << i;
            EXPECT_NEAR(r.area[i], all.back().area[i], 1e-12 * q.area()) << "sphere " << i;
          } else if (!all.empty()) {
            EXPECT_NEAR(r.volume[i], all[0].volume[i], 1e-10 * q.volume()) << "sphere " << i;
            EXPECT_NEAR(r.area[i], all[0].area[i], 1e-10 * q.area()) << "sphere " << i;
          }
        }
        all.push_back(r);
      }
    }
  }
}

// Level sets finer than the spacing h = 1/8 of 'regular simplices': a sphere of radius
// 0.61 h tangent to the face x = 1, spheres of radius h / 2 centred on a vertex and off
// the grid, and an ellipsoid whose least semi-axis is h / 2 (its rim bends at a radius of
// h / 6). Each asked for a sampling grid past its bound and was refused; now each volume
// and area is within 1e-3 of the closed form, the same in the reversed mesh (to 1e-10).
TEST(DegreeTwoCuts, LevelSetsFinerThanTheSpacing) {
#if defined(__SANITIZE_ADDRESS__)
  // The sampling refined about the sphere, in the first mesh only: the rest takes minutes.
  const bool all = false;
#else
  const bool all = true;
#endif
  struct row {
    const char *name;
    double lo, hi;
    size_type n;
    quadric q;
    bool reversed_mesh;
  };
  const row rows[] = {
      {"sphere tangent to a face", 0, 1, 8, {{0.9233, 0.375, 0.625}, {0.0767, 0.0767, 0.0767}, true}, true},
      {"sphere of radius h/2 on a vertex", 0, 1, 8, {{0.5, 0.5, 0.5}, {0.0625, 0.0625, 0.0625}, true}, true},
      {"sphere of radius h/2 off the grid", 0, 1, 8, {{0.431, 0.587, 0.352}, {0.0625, 0.0625, 0.0625}, true}, true},
      {"thin ellipsoid", -0.25, 0.25, 4, {{0.011, -0.007, 0.013}, {0.062, 0.2, 0.15}, false}, false},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    mesh A, B;
    cube(A, w.lo, w.hi, w.n);
    reversed(A, B);
    measures a, b;
    ASSERT_NO_THROW(a = cut(A, {w.q}));
    EXPECT_NEAR(a.volume[0] / w.q.volume(), 1.0, 1e-3);
    EXPECT_NEAR(a.area[0] / w.q.area(), 1.0, 1e-3);
    if (!all) break;
    if (!w.reversed_mesh) continue;
    ASSERT_NO_THROW(b = cut(B, {w.q}));
    EXPECT_NEAR(b.volume[0], a.volume[0], 1e-10 * w.q.volume());
    EXPECT_NEAR(b.area[0], a.area[0], 1e-10 * w.q.area());
  }
}

// A cell of 'regular simplices' (h = 1/4) of (-1, 1)^3 where two spheres meet: its share of
// the second sphere, cut with the first and alone. With both, a sub-simplex had the two
// vertices of an edge on the first sphere and on either side of the second: the crossing
// found on the edge went onto the curve where the spheres meet, a vertex already there,
// and the sub-simplex straddled the second sphere, 0.6 % of the cell's share of it lost.
TEST(DegreeTwoCuts, CellWhereTwoSpheresMeet) {
  std::vector<base_node> v(4, base_node(3));
  const double x[4][3] = {{-0.25, 0, 0}, {-0.25, 0, 0.25}, {-0.5, -0.25, 0}, {-0.25, -0.25, 0}};
  for (size_type i = 0; i < 4; ++i)
    for (size_type k = 0; k < 3; ++k) v[i][k] = x[i][k];
  mesh m;
  m.add_convex_by_points(bgeot::simplex_geotrans(3, 1), v);
  const quadric s1{{0.2, -0.2, 0.1}, {0.46, 0.46, 0.46}, true};
  const double d[3] = {-1, 0.7, 0.2};
  const quadric s2 = sphere_beside(s1, d, 0.536, 0.32);
  const measures alone = cut(m, {s2}), both = cut(m, {s1, s2});
  EXPECT_NEAR(both.area[1] / alone.area[0], 1.0, 1e-4);
  EXPECT_NEAR(both.volume[1] / alone.volume[0], 1.0, 1e-4);
}

namespace {

// The disc (x - a)^2 + (y - b)^2 < r^2 cut at degree 2 on m: its area and perimeter
// ('inside(a)', 'boundary(a)', IM_TRIANGLE(6)).
std::pair<double, double> disc_measures(const mesh &m, double a, double b, double r) {
  const pintegration_method im = integration_method_from_name("IM_TRIANGLE(6)");
  level_set ls(m, 2);
  fill(ls, 0, [&](const base_node &x) { return (x[0] - a) * (x[0] - a) + (x[1] - b) * (x[1] - b) - r * r; });
  mesh_level_set mls(m);
  mls.insert_level_set(ls);
  mls.adapt();
  mesh_im_level_set inside(mls, mesh_im_level_set::INTEGRATE_INSIDE, im);
  inside.set_csg_expression("a");
  inside.assign_method(im);
  mesh_im_level_set boundary(mls, mesh_im_level_set::INTEGRATE_BOUNDARY, im);
  boundary.set_csg_expression("a");
  return {measure(inside), measure(boundary)};
}

// The same, within 2e-5 of pi r^2 and 2 pi r.
void check_disc(const mesh &m, double a, double b, double r) {
  std::pair<double, double> v;
  ASSERT_NO_THROW(v = disc_measures(m, a, b, r));
  EXPECT_NEAR(v.first / (M_PI * r * r), 1.0, 2e-5);
  EXPECT_NEAR(v.second / (2 * M_PI * r), 1.0, 2e-5);
}

} // namespace

// Discs (x - a)^2 + (y - b)^2 < r^2 cut at degree 2 on 'regular simplices' of (-1, 1)^2,
// and on the same triangles with their vertices rotated: area and perimeter ('inside(a)'
// and 'boundary(a)', IM_TRIANGLE(6)) within 2e-5 of pi r^2 and 2 pi r. The cut is made in
// the frame where each triangle is closest to the reference one, and there the circle
// looks less curved than it is: where it cut off a right-angle corner, one curved face
// spanned a third of a radian, and every disc came out short by up to 1.8e-4. On
// unstructured triangles too.
TEST(DegreeTwoCuts, DiscsHoldTheirAreaAndPerimeter) {
  struct row {
    double r, a, b, h;
  } rows[] = {
      {0.3, 0, 0, 0.25},        {0.5, 0, 0, 0.25},        {0.45, 0.02, 0.01, 0.25}, {0.25, 0.013, 0.007, 0.125},
      {0.37, 0.11, -0.05, 0.25}, {0.7, 0.01, 0.02, 0.5},   {0.15, 0.3, 0.2, 0.0625},
  };
  const auto check = [&](const mesh &m, const row &w) { check_disc(m, w.a, w.b, w.r); };
  for (const row &w : rows) {
    const size_type n = size_type(std::lround(2 / w.h));
    base_node org(2);
    org[0] = org[1] = -1;
    std::vector<base_small_vector> iv(2, base_small_vector(2));
    iv[0][0] = iv[1][1] = w.h;
    const size_type counts[2] = {n, n};
    mesh A, B;
    parallelepiped_regular_simplex_mesh(A, 2, org, iv.data(), counts);
    std::vector<base_node> pts(3);
    for (size_type cv : A.convex_index()) {
      const auto &ip = A.ind_points_of_convex(cv);
      for (size_type j = 0; j < 3; ++j) pts[j] = A.points()[ip[(j + cv) % 3]];
      B.add_convex_by_points(bgeot::simplex_geotrans(2, 1), pts);
    }
    for (const mesh *m : {&A, &B}) {
      SCOPED_TRACE(testing::Message() << "r " << w.r << ", centre (" << w.a << ", " << w.b << "), h " << w.h
                                      << (m == &B ? ", vertices rotated" : ""));
      check(*m, w);
    }
  }
  // Unstructured triangles of about 0.12 (Gmsh): a centred disc of radius 0.5 met a
  // Hessian in real units that rounding had made unsymmetric, and the cut was refused.
  mesh G;
  import_mesh(std::string(VM_TEST_DATA_DIR) + "/gmsh/disc_square_v22.msh", "gmsh", G);
  for (const row &w : {row{0.5, 0, 0, 0}, row{0.3, 0, 0, 0}, row{0.25, 0.013, 0.007, 0}}) {
    SCOPED_TRACE(testing::Message() << "unstructured, r " << w.r << ", centre (" << w.a << ", " << w.b << ")");
    check(G, w);
  }
}

namespace {

// The k-th permutation (mod (n + 1)!, in lexicographic order) of 0 .. n.
std::vector<size_type> nth_permutation(size_type n, size_type k) {
  std::vector<size_type> p(n + 1);
  for (size_type i = 0; i <= n; ++i) p[i] = i;
  size_type count = 1;
  for (size_type i = 2; i <= n + 1; ++i) count *= i;
  for (k %= count; k-- > 0;) std::next_permutation(p.begin(), p.end());
  return p;
}

// The simplices of a, in the same order, each with its vertices in the order of the
// permutation numbered a * cv + b.
void permuted(const mesh &a, mesh &out, size_type mult, size_type add) {
  const size_type n = a.dim();
  std::vector<base_node> pts(n + 1);
  for (size_type cv : a.convex_index()) {
    const auto &ip = a.ind_points_of_convex(cv);
    const std::vector<size_type> p = nth_permutation(n, mult * cv + add);
    for (size_type j = 0; j <= n; ++j) pts[j] = a.points()[ip[p[j]]];
    out.add_convex_by_points(bgeot::simplex_geotrans(dim_type(n), 1), pts);
  }
}

// Inside and boundary measures of each of two crossing discs, cut together at degree 2.
std::vector<double> two_discs(const mesh &m) {
  const double disc[2][3] = {{0.05, -0.03, 0.46}, {0.41, 0.28, 0.33}};
  std::vector<std::unique_ptr<level_set>> ls;
  mesh_level_set mls(m);
  for (const auto &d : disc) {
    ls.emplace_back(new level_set(m, 2));
    fill(*ls.back(), 0, [&](const base_node &x) {
      return (x[0] - d[0]) * (x[0] - d[0]) + (x[1] - d[1]) * (x[1] - d[1]) - d[2] * d[2];
    });
    mls.insert_level_set(*ls.back());
  }
  mls.adapt();
  const pintegration_method im = integration_method_from_name("IM_TRIANGLE(6)");
  std::vector<double> r;
  for (const char *e : {"a", "b"}) {
    mesh_im_level_set inside(mls, mesh_im_level_set::INTEGRATE_INSIDE, im);
    inside.set_csg_expression(e);
    inside.assign_method(im);
    mesh_im_level_set boundary(mls, mesh_im_level_set::INTEGRATE_BOUNDARY, im);
    boundary.set_csg_expression(e);
    r.push_back(measure(inside));
    r.push_back(measure(boundary));
  }
  return r;
}

} // namespace

// Two crossing level sets of degree 2 on 'regular simplices', cut with each simplex's
// vertices permuted (one permutation for all, or one per simplex from its number): each
// level set's inside and boundary measures the same to 1e-10 in every order. The cut is
// made in a frame that follows from the vertices' coordinates; the boundary method then
// took a face as lying on a level set when its vertices all lay within a tolerance of it
// measured in the convex's reference units, which follow the order of its vertices: faces
// of one sphere along the curve where the two meet counted for the other in one order and
// not in another, 2.5e-7 of its area.
TEST(DegreeTwoCuts, EveryVertexOrderGivesTheSameMeasures) {
  struct order {
    size_type mult, add; // the permutation numbered mult * cv + add
  };
  {
    SCOPED_TRACE("crossing discs");
    base_node org(2);
    org[0] = org[1] = -1;
    std::vector<base_small_vector> iv(2, base_small_vector(2));
    iv[0][0] = iv[1][1] = 0.25;
    const size_type counts[2] = {8, 8};
    mesh A;
    parallelepiped_regular_simplex_mesh(A, 2, org, iv.data(), counts);
    const std::vector<double> base = two_discs(A);
    const double closed[4] = {M_PI * 0.46 * 0.46, 2 * M_PI * 0.46, M_PI * 0.33 * 0.33, 2 * M_PI * 0.33};
    for (size_type k = 0; k < 4; ++k) EXPECT_NEAR(base[k] / closed[k], 1.0, 2e-5) << "measure " << k;
    for (const order &o : {order{0, 1}, order{0, 2}, order{0, 3}, order{0, 4}, order{0, 5}, order{1, 0}, order{5, 1}}) {
      SCOPED_TRACE(testing::Message() << "permutation " << o.mult << " cv + " << o.add);
      mesh B;
      permuted(A, B, o.mult, o.add);
      const std::vector<double> r = two_discs(B);
      for (size_type k = 0; k < 4; ++k) EXPECT_NEAR(r[k], base[k], 1e-10 * base[k]) << "measure " << k;
    }
  }
#if !defined(__SANITIZE_ADDRESS__)
  // Each cut of the spheres takes seconds, minutes under the sanitizers.
  SCOPED_TRACE("crossing spheres");
  const quadric s1{{0.5, 0.5, 0.5}, {0.3, 0.3, 0.3}, true}, s2{{0.62, 0.41, 0.55}, {0.27, 0.27, 0.27}, true};
  mesh A;
  cube(A, 0, 1, 4);
  const measures base = cut(A, {s1, s2});
  for (const order &o : {order{0, 23}, order{0, 9}, order{1, 0}, order{5, 3}}) {
    SCOPED_TRACE(testing::Message() << "permutation " << o.mult << " cv + " << o.add);
    mesh B;
    permuted(A, B, o.mult, o.add);
    const measures r = cut(B, {s1, s2});
    for (size_type i = 0; i < 2; ++i) {
      EXPECT_NEAR(r.volume[i], base.volume[i], 1e-10 * base.volume[i]) << "sphere " << i;
      EXPECT_NEAR(r.area[i], base.area[i], 1e-10 * base.area[i]) << "sphere " << i;
    }
  }
#endif
}

// The closed form of the ellipsoid's area the test above relies on, against a sphere's and
// the prolate spheroid's own.
TEST(DegreeTwoCuts, EllipsoidAreaOfTheTests) {
  const quadric sphere{{0, 0, 0}, {0.3, 0.3, 0.3}, false};
  EXPECT_NEAR(sphere.area(), 4 * M_PI * 0.09, 1e-14);
  // Semi-axes 2, 1, 1: 2 pi b^2 (1 + a / (b e) asin e), e = sqrt(1 - b^2 / a^2).
  const quadric prolate{{0, 0, 0}, {1, 2, 1}, false};
  const double e = std::sqrt(0.75);
  EXPECT_NEAR(prolate.area(), 2 * M_PI * (1 + 2 / e * std::asin(e)), 1e-12);
}

// Balls |x - c| < r and a crossing pair on 'regular simplices' of (-1, 1)^3, h = 1/8: each
// area ('boundary(a)', IM_TETRAHEDRON(6)) and volume within 2e-5 of 4 pi r^2 and 4/3 pi r^3.
// A face on a sphere was taken as bounding the ball by the sides of the two sub-simplices
// beside it, each by its node farthest from the sphere: where a sphere's cap pushes through
// a face of a tetrahedron, a thin sub-simplex outside it with a vertex just off the sphere
// had its curved edge from that vertex dip inside, both sides were read as inside and the
// face between was dropped: areas 3e-5 to 7e-5 short.
TEST(DegreeTwoCuts, BallsOnAFineCubeHoldTheirArea) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  mesh m;
  cube(m, -1, 1, 16);
  const quadric big{{0.05, -0.03, 0.02}, {0.46, 0.46, 0.46}, true};
  const double d[3] = {1, 1, 1};
  struct row {
    const char *name;
    std::vector<quadric> qs;
  };
  const row rows[] = {
      {"r 0.45", {{{0.02, 0.01, 0.03}, {0.45, 0.45, 0.45}, true}}},
      {"r 0.5, centred", {{{0, 0, 0}, {0.5, 0.5, 0.5}, true}}},
      {"r 0.3", {{{0.05, 0.02, 0.01}, {0.3, 0.3, 0.3}, true}}},
      {"crossing spheres of radii 0.46 and 0.32", {big, sphere_beside(big, d, 0.536, 0.32)}},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    measures r;
    ASSERT_NO_THROW(r = cut(m, w.qs));
    EXPECT_EQ(r.warnings, "");
    for (size_type i = 0; i < w.qs.size(); ++i) {
      EXPECT_NEAR(r.volume[i] / w.qs[i].volume(), 1.0, 2e-5) << "sphere " << i;
      EXPECT_NEAR(r.area[i] / w.qs[i].area(), 1.0, 2e-5) << "sphere " << i;
    }
  }
}

// Discs of radius 0.55 whose circle dips past an edge of the mesh by a depth delta a
// quarter of the way along it, crossing it twice 2 sqrt(2 r delta) apart: on 'regular
// simplices' of (-1, 1)^2 (h = 1/8) and on Gmsh's triangles of about 0.12, perimeter and
// area ('boundary(a)', 'inside(a)', IM_TRIANGLE(6)) within 2e-5 of 2 pi r and pi r^2. The
// cut of the convex beside the edge kept one crossing: its face on the circle ran on to a
// seed past the other, and the circle's stretch beyond the edge between the two counted in
// both convexes (the perimeter 2.2e-3 long at a depth of 1.3e-5, 1.9e-4 at 1e-7).
TEST(DegreeTwoCuts, DiscsDippingPastAnEdgeHoldTheirPerimeter) {
  mesh A, G;
  base_node org(2);
  org[0] = org[1] = -1;
  std::vector<base_small_vector> iv(2, base_small_vector(2));
  iv[0][0] = iv[1][1] = 0.125;
  const size_type counts[2] = {16, 16};
  parallelepiped_regular_simplex_mesh(A, 2, org, iv.data(), counts);
  import_mesh(std::string(VM_TEST_DATA_DIR) + "/gmsh/disc_square_v22.msh", "gmsh", G);
  const double r = 0.55;
  for (const mesh *m : {&A, &G}) {
    // The triangle nearest (0.03, -0.56); the circle dips past one of its edges from the
    // side of the origin.
    size_type best = size_type(-1);
    double dist = 1e10;
    for (size_type cv : m->convex_index()) {
      base_node c(2);
      for (size_type p : m->ind_points_of_convex(cv)) c += m->points()[p];
      const double dd = std::hypot(c[0] / 3 - 0.03, c[1] / 3 + 0.56);
      if (dd < dist) dist = dd, best = cv;
    }
    // Its edge closest to the horizontal, for the disc to stay in the square.
    const auto &ip = m->ind_points_of_convex(best);
    base_node P, Q;
    double slope = 1e10;
    for (size_type k = 0; k < 3; ++k) {
      const base_node &a = m->points()[ip[k]], &b = m->points()[ip[(k + 1) % 3]];
      const double sl = std::abs(b[1] - a[1]) / std::abs(b[0] - a[0]);
      if (sl < slope) slope = sl, P = a, Q = b;
    }
    base_node T = P + 0.25 * (Q - P), nrm(2);
    nrm[0] = -(Q[1] - P[1]), nrm[1] = Q[0] - P[0];
    nrm *= 1.0 / std::hypot(nrm[0], nrm[1]);
    if (nrm[0] * T[0] + nrm[1] * T[1] > 0) nrm *= -1.0;
    for (double delta : {1.3e-5, 1e-5, 1e-6, 1e-7}) {
      const base_node C = T + (r - delta) * nrm;
      SCOPED_TRACE(testing::Message() << (m == &A ? "regular" : "gmsh") << ", depth " << delta << ", centre (" << C[0]
                                      << ", " << C[1] << ")");
      check_disc(*m, C[0], C[1], r);
    }
  }
}

namespace {

// The intersection of the balls of q1 and q2 (spheres crossing at the distance of their
// centres): its volume and the area of its boundary, from the two caps.
std::pair<double, double> lens(const quadric &q1, const quadric &q2) {
  const double r1 = q1.a[0], r2 = q2.a[0];
  const double d = std::sqrt((q1.c[0] - q2.c[0]) * (q1.c[0] - q2.c[0]) + (q1.c[1] - q2.c[1]) * (q1.c[1] - q2.c[1]) +
                             (q1.c[2] - q2.c[2]) * (q1.c[2] - q2.c[2]));
  const double x1 = (d * d + r1 * r1 - r2 * r2) / (2 * d), h1 = r1 - x1, h2 = r2 - (d - x1);
  return {M_PI * h1 * h1 * (3 * r1 - h1) / 3 + M_PI * h2 * h2 * (3 * r2 - h2) / 3, 2 * M_PI * (r1 * h1 + r2 * h2)};
}

} // namespace

// Two crossing spheres of radii 0.179 and 0.264 on Gmsh's tetrahedra of the unit cube
// graded from edges of 0.16 to 0.054 (tests/data/gmsh/graded_cube.geo), and on the same
// tetrahedra in reverse order with their vertices rotated and the level sets in the other
// order: the volume and area of each ball, of their union and of their intersection
// against 4/3 pi r^3, 4 pi r^2 and the lens's closed forms, the two orders within 1e-10.
// In a tetrahedron where the second sphere dips in past the first, the crossings of the
// two on edges to a far vertex formed a chain converging on the curve where they meet;
// its seeds were merged into that vertex, 1e-2 off both spheres, and a sub-simplex left
// straddling the first hid 4.5 % of the tetrahedron's share of its area: its area was
// 6.5e-4 short, the union's 2.6e-4.
TEST(DegreeTwoCuts, CrossingSpheresOnGradedTetrahedra) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  mesh A, B;
  import_mesh(std::string(VM_TEST_DATA_DIR) + "/gmsh/graded_cube_v22.msh", "gmsh", A);
  reversed(A, B);
  const quadric s1{{0.4202443539077989, 0.3456407077190724, 0.33568999843945063},
                   {0.17868410960907152, 0.17868410960907152, 0.17868410960907152},
                   true};
  const quadric s2{{0.308410372718249, 0.5611333917366481, 0.34887495902082405},
                   {0.26407515964038064, 0.26407515964038064, 0.26407515964038064},
                   true};
  const std::pair<double, double> l = lens(s1, s2);
  // The first ball's radius is 1.1 times the spacing: 3e-5 for its volume, as for a ball
  // of about the spacing; the lens's edge, thinner than the spacing, 4e-5 for its volume.
  struct row {
    const char *expression;
    double volume, area, volume_tolerance;
  };
  const row rows[] = {
      {"a", s1.volume(), s1.area(), 3e-5},
      {"b", s2.volume(), s2.area(), 2e-5},
      {"a+b", s1.volume() + s2.volume() - l.first, s1.area() + s2.area() - l.second, 2e-5},
      {"a*b", l.first, l.second, 4e-5},
  };
  std::vector<std::pair<double, double>> first;
  for (const mesh *m : {&A, &B}) {
    SCOPED_TRACE(m == &A ? "mesh" : "reversed mesh, level sets in the other order");
    std::unique_ptr<quadric_cut> c;
    ASSERT_NO_THROW(c.reset(new quadric_cut(*m, m == &A ? std::vector<quadric>{s1, s2} : std::vector<quadric>{s2, s1})));
    EXPECT_EQ(c->warnings, "");
    for (size_type k = 0; k < 4; ++k) {
      const row &w = rows[k];
      SCOPED_TRACE(w.expression);
      std::string e = w.expression;
      if (m == &B)
        for (char &ch : e)
          if (ch == 'a' || ch == 'b') ch = ch == 'a' ? 'b' : 'a';
      const std::pair<double, double> va = c->measures_of(e);
      EXPECT_NEAR(va.first / w.volume, 1.0, w.volume_tolerance);
      EXPECT_NEAR(va.second / w.area, 1.0, 2e-5);
      if (m == &A) {
        first.push_back(va);
      } else {
        EXPECT_NEAR(va.first, first[k].first, 1e-10 * w.volume);
        EXPECT_NEAR(va.second, first[k].second, 1e-10 * w.area);
      }
    }
  }
}

namespace {

// The tetrahedra of a with their points, the tetrahedra and the vertices of each permuted
// by fixed strides, as the level-set sweep permutes them.
void permuted(const mesh &a, mesh &b) {
  std::vector<size_type> cvs;
  for (size_type cv : a.convex_index()) cvs.push_back(cv);
  const std::uint64_t np = a.nb_points(), nc = cvs.size();
  for (std::uint64_t k = 0; k < np; ++k) b.add_point(a.points()[(k * 10000139 + 943) % np]);
  // The 24 orders of four vertices.
  std::vector<std::vector<size_type>> orders;
  std::vector<size_type> o = {0, 1, 2, 3};
  do orders.push_back(o);
  while (std::next_permutation(o.begin(), o.end()));
  std::vector<base_node> pts(4);
  for (std::uint64_t c = 0; c < nc; ++c) {
    const auto &ip = a.ind_points_of_convex(cvs[(c * 10000079 + 491) % nc]);
    const std::vector<size_type> &v = orders[(c * 1443 + 688) % 24];
    for (size_type j = 0; j < 4; ++j) pts[j] = a.points()[ip[v[j]]];
    b.add_convex_by_points(bgeot::simplex_geotrans(3, 1), pts);
  }
}

// The ball of centre (x, y, z) and radius r.
quadric ball(double x, double y, double z, double r) { return {{x, y, z}, {r, r, r}, true}; }

} // namespace

// Balls and crossing pairs of balls of about one to two spacings on Gmsh's tetrahedra of
// the unit cube (tests/data/gmsh/cube_h*.geo) and on 'regular simplices' h = 1/8: the
// volume and area of each ball, and of the lens of a pair, against 4/3 pi r^3, 4 pi r^2
// and the lens's closed forms, within the README's figures (3e-5 for the volume of a ball
// of radius below 2.5 spacings, 2e-5 otherwise; a lens whose rim is sharper than the
// spacing within 1e-4, below the 1e-3 of such level sets). The points of the cut were thinned at a quarter of the curvature
// radius, and the curved faces between them held the volumes 3.1e-5 to 3.8e-5 short on
// unstructured tetrahedra, the areas 1.9e-5 to 2.2e-5, the lens of the pair on 'regular
// simplices' 2.4e-5.
TEST(DegreeTwoCuts, BallsOnUnstructuredTetrahedraHoldTheirMeasures) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  struct row {
    const char *name, *file; // file: a Gmsh mesh of the data, or null for 'regular simplices'
    std::vector<quadric> balls;
    double tolerance[2]; // of the balls' volumes
    double lens;         // of a pair's lens, its volume and area
  };
  const quadric wide = ball(0.37558606963553803, 0.5186419921669313, 0.4103275964307484, 0.35015969491176707);
  const quadric by_vertex = ball(0.7493436970846208, 0.34981830707015354, 0.3551976578818415, 0.18214361080148048);
  const quadric pa = ball(0.5426455045658345, 0.3857944234996461, 0.38376529288412387, 0.23358555966393535);
  const quadric pb = ball(0.5447021511393548, 0.7453931159279931, 0.4273114497589229, 0.2260467275698007);
  const quadric qa = ball(0.36729057243945545, 0.37011809986312655, 0.36898982499435606, 0.2406366389466492);
  const quadric qb = ball(0.5917790753325621, 0.5967409139204828, 0.4095878255678428, 0.2840530220512426);
  const row rows[] = {
      {"ball of 1.6 spacings, edges of 0.214", "cube_h0214_v22.msh", {wide}, {3e-5, 0}, 0},
      {"ball of 1.1 spacings passing a vertex by 1.3e-8, edges of 0.166", "cube_h0166_v22.msh", {by_vertex}, {3e-5, 0},
       0},
      {"pair of about one spacing, edges of 0.227", "cube_h0227_v22.msh", {pa, pb}, {3e-5, 3e-5}, 1e-4},
      {"pair of about two spacings, 'regular simplices' h = 1/8", nullptr, {qa, qb}, {3e-5, 3e-5}, 2e-5},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    mesh m;
    if (w.file)
      import_mesh(std::string(VM_TEST_DATA_DIR) + "/gmsh/" + w.file, "gmsh", m);
    else
      cube(m, 0, 1, 8);
    std::unique_ptr<quadric_cut> c;
    ASSERT_NO_THROW(c.reset(new quadric_cut(m, w.balls)));
    EXPECT_EQ(c->warnings, "");
    for (size_type i = 0; i < w.balls.size(); ++i) {
      const std::pair<double, double> va = c->measures_of(std::string(1, char('a' + i)));
      EXPECT_NEAR(va.first / w.balls[i].volume(), 1.0, w.tolerance[i]) << "ball " << i;
      EXPECT_NEAR(va.second / w.balls[i].area(), 1.0, 2e-5) << "ball " << i;
    }
    if (w.balls.size() < 2) continue;
    const std::pair<double, double> l = lens(w.balls[0], w.balls[1]), va = c->measures_of("a*b");
    EXPECT_NEAR(va.first / l.first, 1.0, w.lens) << "lens";
    EXPECT_NEAR(va.second / l.second, 1.0, w.lens) << "lens";
  }
}

// Two small crossing balls on Gmsh's tetrahedra of edges about 0.127, the mesh as made and
// with its points, tetrahedra and vertices permuted: each measure within 1e-10 in the two
// orders. Where the two spheres meet a face of a tetrahedron, a seed could merge into
// another on the same constraints or take it in, and the one the triangulation listed
// first was merged: 'inside(b)' moved by 2.5e-8 of its value with the vertex order.
TEST(DegreeTwoCuts, CrossingBallsOnUnstructuredTetrahedraWhateverTheOrder) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  mesh A, B;
  import_mesh(std::string(VM_TEST_DATA_DIR) + "/gmsh/cube_h0127_v22.msh", "gmsh", A);
  permuted(A, B);
  const quadric a = ball(0.6524376593772339, 0.3716777538755625, 0.8462294000781188, 0.11111795333308318);
  const quadric b = ball(0.6154880877778024, 0.29631835430429193, 0.7804824414309022, 0.06362510121328416);
  std::unique_ptr<quadric_cut> ca, cb;
  ASSERT_NO_THROW(ca.reset(new quadric_cut(A, {a, b})));
  ASSERT_NO_THROW(cb.reset(new quadric_cut(B, {b, a})));
  // The expressions on B name the balls the other way round.
  const char *const on_a[] = {"a", "b", "a+b", "a*b"}, *const on_b[] = {"b", "a", "b+a", "b*a"};
  for (size_type k = 0; k < 4; ++k) {
    SCOPED_TRACE(on_a[k]);
    const std::pair<double, double> x = ca->measures_of(on_a[k]), y = cb->measures_of(on_b[k]);
    EXPECT_NEAR(y.first, x.first, 1e-10 * x.first);
    EXPECT_NEAR(y.second, x.second, 1e-10 * x.second);
  }
  // Radii below the spacing: within 1e-3 of the closed forms.
  const std::pair<double, double> va = ca->measures_of("a"), vb = ca->measures_of("b");
  EXPECT_NEAR(va.first / a.volume(), 1.0, 1e-3);
  EXPECT_NEAR(vb.first / b.volume(), 1.0, 1e-3);
}

// Spheres whose cap pushes past a plane of faces of 'regular simplices' of (0, 1)^3 by far
// less than the spacing: 1.75e-5 past y = 1/2 at h = 1/6 (a rim of radius 2.5e-3 on the
// faces there), 1.3e-4 past z = 1/4 at h = 1/8. Each ball's volume and area within 2e-5
// of 4/3 pi r^3 and 4 pi r^2 (3e-5 for the volume of the one whose radius is 1.1 times the
// spacing), in the reversed mesh too. The sampling left two or three points on the rim,
// the middle node of an edge between two was put on either arc between them, and the
// faces on the sphere below it spread over the cap, which the tetrahedra above counted as
// well: 4.1e-5 of the area too much at 1.75e-5, 2e-5 too little at 1.3e-4. At h = 1/4,
// a sphere of 1.3 spacings whose cap passes y = 3/4 by 3.5e-5 had its area 4.6e-5 too
// large while the points were thinned at a quarter of the curvature radius.
TEST(DegreeTwoCuts, CapsThinnerThanTheSpacingThroughAPlaneOfFaces) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  struct row {
    const char *name;
    size_type n;
    quadric s;
    double volume_tolerance;
  };
  const row rows[] = {
      {"cap 1.75e-5 past y = 1/2, h = 1/6", 6,
       {{0.5397567454250409, 0.3155507184433332, 0.46254657374138886},
        {0.18446680979690255, 0.18446680979690255, 0.18446680979690255},
        true},
       3e-5},
      {"cap 1.3e-4 past z = 1/4, h = 1/8", 8,
       {{0.61829820360364, 0.5315093380292817, 0.5003015560975491},
        {0.25042711612254054, 0.25042711612254054, 0.25042711612254054},
        true},
       2e-5},
      {"cap 3.5e-5 past y = 3/4, h = 1/4", 4,
       {{0.43717971675183587, 0.4245916115214591, 0.4531302916622225},
        {0.3254433783831209, 0.3254433783831209, 0.3254433783831209},
        true},
       3e-5},
      // Faces bridged the small circle where it leaves the convex below the plane, bent
      // onto the sphere beyond it: the cap's area counted twice (+5.2e-5).
      {"cap 2.8e-5 past x = 3/4, h = 1/4", 4,
       {{0.4871483317800102, 0.6123578119713494, 0.4944365118676561},
        {0.2628796439209493, 0.2628796439209493, 0.2628796439209493},
        true},
       3e-5},
      // With half the small circle's points thinned away, a face spanned it from one
      // chord, its nodes inside the convex, and bulged onto the cap beyond the plane
      // between them (+4.6e-5).
      {"cap 2.6e-5 past z = 3/4, h = 1/4", 4,
       {{0.301394068098936, 0.6244724753411534, 0.48959984498256665},
        {0.2604264602269308, 0.2604264602269308, 0.2604264602269308},
        true},
       3e-5},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    mesh A, B;
    cube(A, 0, 1, w.n);
    reversed(A, B);
    for (const mesh *m : {&A, &B}) {
      SCOPED_TRACE(m == &A ? "mesh" : "reversed mesh");
      measures r;
      ASSERT_NO_THROW(r = cut(*m, {w.s}));
      EXPECT_EQ(r.warnings, "");
      EXPECT_NEAR(r.volume[0] / w.s.volume(), 1.0, w.volume_tolerance);
      EXPECT_NEAR(r.area[0] / w.s.area(), 1.0, 2e-5);
    }
  }
}

// Each tetrahedron's share of a sphere's area against its exact share, on 'regular
// simplices' of (0, 1)^3 at h = 1/4, as made and reversed: a face of the cut that leaves
// its tetrahedron counts area its neighbour counts too, which the sphere's whole area may
// hide. With half the small circle of a cap 2.6e-5 past z = 3/4 thinned away, a face
// bulged onto the cap beyond the plane (that tetrahedron 4.2e-5 over); beside a second
// sphere, the check of such faces read that sphere's radius at their points (the distance
// to its centre) and was switched off there (3e-6 over, the whole area within 1.1e-6).
TEST(DegreeTwoCuts, EachTetrahedronHoldsItsShareOfASpheresArea) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  struct row {
    const char *name;
    std::vector<quadric> spheres; // the first one measured
  };
  const row rows[] = {
      {"a cap 2.6e-5 past z = 3/4",
       {{{0.301394068098936, 0.6244724753411534, 0.48959984498256665},
         {0.2604264602269308, 0.2604264602269308, 0.2604264602269308},
         true}}},
      {"two crossing spheres",
       {{{0.6698734261519185, 0.3485893444452365, 0.6940347039564846},
         {0.27059833264468364, 0.27059833264468364, 0.27059833264468364},
         true},
        {{0.40755893610009963, 0.4513371445153205, 0.5641203497950994},
         {0.19793450676838162, 0.19793450676838162, 0.19793450676838162},
         true}}},
  };
  const pintegration_method im = integration_method_from_name("IM_TETRAHEDRON(6)");
  const auto one = [](const base_node &) { return 1.0; };
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    mesh A, B;
    cube(A, 0, 1, 4);
    reversed(A, B);
    for (const mesh *m : {&A, &B}) {
      SCOPED_TRACE(m == &A ? "mesh" : "reversed mesh");
      std::unique_ptr<quadric_cut> c;
      ASSERT_NO_THROW(c.reset(new quadric_cut(*m, w.spheres)));
      mesh_im_level_set on(c->mls, mesh_im_level_set::INTEGRATE_BOUNDARY, im);
      on.set_csg_expression("a");
      const quadric &s = w.spheres[0];
      double total = 0;
      std::vector<base_node> v;
      for (size_type cv : m->convex_index()) {
        v.clear();
        for (size_type p : m->ind_points_of_convex(cv)) v.push_back(m->points()[p]);
        const double exact = sphere_area_in_tetrahedron(s.c, s.a[0], v);
        const double area = level_set_test::integrate_on(on, cv, one);
        EXPECT_NEAR(area, exact, 1e-6) << "tetrahedron " << cv;
        total += exact;
      }
      // The shares add up to the sphere's area: the exact shares are what they claim.
      EXPECT_NEAR(total / s.area(), 1.0, 1e-9);
    }
  }
}

// Circles passing a distance delta (in spacings, either side) from a vertex of the mesh,
// on 'regular simplices' and on the triangles grid of (0, 1)^2 at h = 1/16, the triangles
// as made and with their vertices permuted (one permutation per triangle from its
// number): perimeter and area within 2e-5 of 2 pi r and pi r^2, and the orders agreeing to
// 1e-10. A vertex whose value on the level set lay between the tolerance of a point on it
// and that of the edge crossings showed no side of it and was on no level set either: the
// arc from it to the next seed on the circle stayed a straight inner face, and the
// perimeter came out 5e-3 short (a circle passing 7e-10 from the vertex).
TEST(DegreeTwoCuts, CirclesPassingAVertexByARoundingHoldTheirMeasures) {
  const size_type n = 16;
  const double h = 1.0 / double(n);
  mesh grids[2];
  {
    base_node org(2);
    std::vector<base_small_vector> iv(2, base_small_vector(2));
    iv[0][0] = iv[1][1] = h;
    const size_type counts[2] = {n, n};
    parallelepiped_regular_simplex_mesh(grids[0], 2, org, iv.data(), counts);
    // The triangles grid: both triangles of a cell on the diagonal from its lower left.
    mesh &t = grids[1];
    for (size_type j = 0; j <= n; ++j)
      for (size_type i = 0; i <= n; ++i) {
        base_node p(2);
        p[0] = double(i) * h, p[1] = double(j) * h;
        t.add_point(p);
      }
    for (size_type j = 0; j < n; ++j)
      for (size_type i = 0; i < n; ++i) {
        const size_type k = j * (n + 1) + i;
        t.add_triangle(k, k + n + 1, k + n + 2);
        t.add_triangle(k, k + 1, k + n + 2);
      }
  }
  const char *names[2] = {"regular simplices", "triangles grid"};
  const double a = 0.5506698464858444, b = 0.5723628579842117, vx = 0.5625, vy = 0.9375;
  const double d = std::hypot(vx - a, vy - b);
  std::vector<double> radii;
  for (double delta : {1e-12, 1e-10, 7e-10, 3e-9, 1e-8, 3e-8, 1e-7, 1e-6})
    for (double side : {-1.0, 1.0}) radii.push_back(d + side * delta * h);
  radii.push_back(0.36532873483735523); // 7.03e-10 inside the vertex, a sweep's shape
  for (size_type g = 0; g < 2; ++g) {
    mesh B;
    permuted(grids[g], B, 1, 0);
    for (double r : radii) {
      SCOPED_TRACE(testing::Message() << names[g] << ", circle " << (r - d) / h << " spacings beyond the vertex");
      std::pair<double, double> v, w;
      ASSERT_NO_THROW(v = disc_measures(grids[g], a, b, r));
      ASSERT_NO_THROW(w = disc_measures(B, a, b, r));
      EXPECT_NEAR(v.first / (M_PI * r * r), 1.0, 2e-5);
      EXPECT_NEAR(v.second / (2 * M_PI * r), 1.0, 2e-5);
      EXPECT_NEAR(w.first, v.first, 1e-10 * v.first) << "permuted";
      EXPECT_NEAR(w.second, v.second, 1e-10 * v.second) << "permuted";
    }
  }
}
