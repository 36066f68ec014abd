// A thin ellipse of aspect 80, exactly a level set of degree 2, on triangle grids of the
// unit square: each cut is either refused, with advice that cuts when followed, or right
// (its area, its perimeter and the area in each triangle against closed forms).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "geometry/bgeot_geotrans_precomp.h"
#include "integration/velmor_integration.h"
#include "level_set/velmor_level_set.h"
#include "level_set/velmor_mesh_im_level_set.h"
#include "level_set/velmor_mesh_level_set.h"
#include "mesh/velmor_mesh.h"
#include "velmor_level_set_test_util.h"

using namespace velmor;
using level_set_test::fill;

namespace {

// Semi-axes, and the perimeter 4 a E(1 - b^2 / a^2) (E the complete elliptic integral of
// the second kind, parameter m).
constexpr double semi_a = 0.4, semi_b = 0.005, perimeter = 1.6006585744;

// The triangles of a grid of the unit square, H cells a side, each cell cut along its
// diagonal from (0, 0) to (1, 1) (the toolbox's 'triangles grid').
void triangles_grid(mesh &m, size_type H) {
  const size_type nx = H + 1;
  for (size_type j = 0; j <= H; ++j)
    for (size_type i = 0; i <= H; ++i) {
      base_node p(2);
      p[0] = double(i) / double(H);
      p[1] = double(j) / double(H);
      m.add_point(p);
    }
  for (size_type j = 0; j < H; ++j)
    for (size_type i = 0; i < H; ++i) {
      const size_type k = j * nx + i;
      m.add_triangle(k, k + nx, k + nx + 1);
      m.add_triangle(k, k + 1, k + nx + 1);
    }
}

// The area of the unit disc inside triangle (A, B, C): over each edge PQ, the part of the
// disc in the triangle (O, P, Q), signed by its orientation; a piece of PQ inside the disc
// bounds a triangle with O, one outside a sector.
double unit_disc_in_triangle(const double (&t)[3][2]) {
  double area = 0;
  for (int e = 0; e < 3; ++e) {
    const double *P = t[e], *Q = t[(e + 1) % 3];
    const double dx = Q[0] - P[0], dy = Q[1] - P[1];
    // |P + s (Q - P)| = 1: a s^2 + 2 b s + c = 0.
    const double a = dx * dx + dy * dy, b = P[0] * dx + P[1] * dy, c = P[0] * P[0] + P[1] * P[1] - 1;
    double cuts[4] = {0, 0, 0, 1};
    int nc = 1;
    const double disc = b * b - a * c;
    if (disc > 0)
      for (double s : {(-b - std::sqrt(disc)) / a, (-b + std::sqrt(disc)) / a})
        if (s > 0 && s < 1) cuts[nc++] = s;
    cuts[nc++] = 1;
    for (int k = 0; k + 1 < nc; ++k) {
      const double u[2] = {P[0] + cuts[k] * dx, P[1] + cuts[k] * dy};
      const double v[2] = {P[0] + cuts[k + 1] * dx, P[1] + cuts[k + 1] * dy};
      const double sm = 0.5 * (cuts[k] + cuts[k + 1]);
      const double mx = P[0] + sm * dx, my = P[1] + sm * dy;
      const double cross = u[0] * v[1] - u[1] * v[0], dot = u[0] * v[0] + u[1] * v[1];
      area += mx * mx + my * my < 1 ? 0.5 * cross : 0.5 * std::atan2(cross, dot);
    }
  }
  return std::abs(area);
}

// The ellipse of centre c in triangle cv of m: the disc of its image by
// (x, y) -> ((x - cx) / a, (y - cy) / b), times a b.
double ellipse_in_triangle(const mesh &m, size_type cv, double cx, double cy) {
  double t[3][2];
  const auto &ip = m.ind_points_of_convex(cv);
  for (int k = 0; k < 3; ++k) {
    t[k][0] = (m.points()[ip[k]][0] - cx) / semi_a;
    t[k][1] = (m.points()[ip[k]][1] - cy) / semi_b;
  }
  return semi_a * semi_b * unit_disc_in_triangle(t);
}

// The measure of each convex's method of mim (0 where it has none).
double convex_measure(const mesh_im &mim, size_type cv) {
  const pintegration_method &pim = mim.method_of_convex(cv);
  if (!pim || pim->kind() == IM_NONE_KIND) return 0;
  const mesh &m = mim.linked_mesh();
  const approx_integration &ai = pim->approx_part();
  base_matrix G;
  m.points_of_convex_matrix(cv, G);
  double s = 0;
  for (size_type k = 0; k < ai.point_count(); ++k) {
    bgeot::geotrans_interpolation_context c(m.trans_of_convex(cv), ai.point(k), G);
    s += ai.weight(k) * c.J();
  }
  return s;
}

// The ellipse of centre (cx, cy) cut on the grid of H cells: its 'inside(a)' and
// 'boundary(a)' methods (IM_TRIANGLE(6)) beside the refusal's message ("" when cut).
struct ellipse_cut {
  mesh m;
  level_set ls;
  mesh_level_set mls;
  std::string refusal;
  std::unique_ptr<mesh_im_level_set> inside, boundary;
  ellipse_cut(double cx, double cy, size_type H) : ls((triangles_grid(m, H), m), 2), mls(m) {
    fill(ls, 0, [&](const base_node &x) {
      const double u = (x[0] - cx) / semi_a, v = (x[1] - cy) / semi_b;
      return u * u + v * v - 1;
    });
    mls.insert_level_set(ls);
    try {
      mls.adapt();
    } catch (const std::exception &e) {
      refusal = e.what();
      return;
    }
    const pintegration_method im = integration_method_from_name("IM_TRIANGLE(6)");
    inside.reset(new mesh_im_level_set(mls, mesh_im_level_set::INTEGRATE_INSIDE, im));
    inside->set_csg_expression("a");
    inside->assign_method(im);
    boundary.reset(new mesh_im_level_set(mls, mesh_im_level_set::INTEGRATE_BOUNDARY, im));
    boundary->set_csg_expression("a");
  }
  double area() const { return level_set_test::integrate(*inside, [](const base_node &) { return 1.0; }); }
  double length() const { return level_set_test::integrate(*boundary, [](const base_node &) { return 1.0; }); }
};

// The number after `key` in a message, or -1.
double number_after(const std::string &message, const std::string &key) {
  const size_t at = message.find(key);
  return at == std::string::npos ? -1.0 : std::strtod(message.c_str() + at + key.size(), nullptr);
}

// Twelve placements of the ellipse, its tips at x from 0.10 to 0.98, among them the one of
// centre (0.53, 0.47) and one whose cut left a face across the ellipse, its node straight.
const std::pair<double, double> placements[] = {
    {0.53, 0.47},     {0.5, 0.43},          {0.5131, 0.43737},   {0.5262, 0.44474},
    {0.5393, 0.45211}, {0.5524, 0.45948},   {0.5655, 0.46685},   {0.5786, 0.47422},
    {0.5, 0.5},       {0.51234, 0.50617},   {0.4987, 0.531},     {0.54321, 0.4321},
};

} // namespace

// On grids of 12 to 32 cells a side the cut is right to 2e-5 in area and perimeter, or
// refused: on the 12-cell grid the tip's radius (6.25e-5) is below what the sampling of
// a convex that size resolves. A refusal names the edge to refine to beside the convex's
// longest one, in the same measure, and a grid of that edge cuts the ellipse right. Between
// the two, silently 1e-3 off (a face across the ellipse between its two sides) or refused
// with advice 40 times finer than the grid that cut it, the cut no longer is.
TEST(ThinEllipseCut, RightToTheReadmeFigureOrRefusedWithAdviceThatWorks) {
  // Each cut samples the tips finely (0.6 s): under the sanitizers, the first placement.
#if defined(__SANITIZE_ADDRESS__)
  const size_type nb_placements = 1;
#else
  const size_type nb_placements = sizeof placements / sizeof placements[0];
#endif
  for (size_type p = 0; p < nb_placements; ++p)
    for (size_type H : {12, 16, 20, 24, 28, 32}) {
      const auto &c = placements[p];
      // The grids where the cuts went wrong, for all but the first placement.
      if (p > 0 && H > 24) continue;
      SCOPED_TRACE(testing::Message() << "centre (" << c.first << ", " << c.second << "), H " << H);
      const ellipse_cut cut(c.first, c.second, H);
      if (cut.refusal.empty()) {
        EXPECT_NEAR(cut.area() / (M_PI * semi_a * semi_b), 1.0, 2e-5);
        EXPECT_NEAR(cut.length() / perimeter, 1.0, 2e-5);
        continue;
      }
      EXPECT_EQ(H, 12u) << cut.refusal;
      const double longest = number_after(cut.refusal, "(its longest edge is ");
      const double advised = number_after(cut.refusal, "(to edges of about ");
      EXPECT_NEAR(longest, std::sqrt(2.0) / double(H), 1e-5) << cut.refusal;
      ASSERT_GT(advised, 0) << cut.refusal;
      EXPECT_LT(advised, longest) << cut.refusal;
      // Within 25 times of it: the grid that cuts is not that much finer.
      EXPECT_GT(advised, longest / 25) << cut.refusal;
      const size_type finer = size_type(std::ceil(std::sqrt(2.0) / advised));
      SCOPED_TRACE(testing::Message() << "advice followed: H " << finer);
      const ellipse_cut followed(c.first, c.second, finer);
      ASSERT_EQ(followed.refusal, "");
      EXPECT_NEAR(followed.area() / (M_PI * semi_a * semi_b), 1.0, 2e-5);
      EXPECT_NEAR(followed.length() / perimeter, 1.0, 2e-5);
    }
}

// The cut of one triangle of the 16-cell grid had two nodes of the ellipse's two sides
// joined by a face across it, its middle node inside the ellipse and not on it: the
// triangle's area inside came out 20 % over (1.4e-5 of the ellipse's 6.3e-3), with the
// integration check passed. The self-check sees the face's points off the level set and
// refines the cut. Each triangle's area inside against the closed form.
TEST(ThinEllipseCut, EachTriangleHoldsItsShareOfTheArea) {
  const double cx = 0.5262, cy = 0.44474;
  const ellipse_cut cut(cx, cy, 16);
  ASSERT_EQ(cut.refusal, "");
  size_type cut_convexes = 0;
  for (size_type cv : cut.m.convex_index()) {
    SCOPED_TRACE(cv);
    const double exact = ellipse_in_triangle(cut.m, cv, cx, cy);
    EXPECT_NEAR(convex_measure(*cut.inside, cv), exact, 1e-9);
    cut_convexes += cut.mls.convex_is_cut(cv);
  }
  EXPECT_GT(cut_convexes, 20u);
}
