#include "mesh/velmor_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "bgeot_test_util.h"
#include "velmor_mesh_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;

namespace {

// A mesh of one convex of transformation `gt` on the given points.
mesh one_convex(const char *gt, std::initializer_list<base_node> pts) {
  mesh m;
  m.add_convex_by_points(bgeot::geotrans_from_name(gt), std::vector<base_node>(pts));
  return m;
}

} // namespace

TEST(VelmorMeshMeasures, QualityRadiusAndArea) {
  const double s3 = std::sqrt(3.0), s2 = std::sqrt(2.0);
  struct row {
    const char *name;
    mesh m;
    double quality, radius, area;
  };
  const row rows[] = {
      {"right triangle", one_convex("GT_PK(2,1)", {pt({0, 0}), pt({1, 0}), pt({0, 1})}), 1 / s3, s2 / 2, 0.5},
      {"scaled by 3", one_convex("GT_PK(2,1)", {pt({0, 0}), pt({3, 0}), pt({0, 3})}), 1 / s3, 3 * s2 / 2, 4.5},
      {"equilateral", one_convex("GT_PK(2,1)", {pt({1, 1}), pt({3, 1}), pt({2, 1 + s3})}), 1, -1, s3},
      // Lower dimension than the points: measured in its own plane.
      {"right triangle in 3-D", one_convex("GT_PK(2,1)", {pt({0, 0, 0}), pt({1, 0, 0}), pt({0, 1, 0})}), 1 / s3,
       1 / s3, 0.5},
      {"segment in 2-D", one_convex("GT_PK(1,1)", {pt({0, 0}), pt({3, 4})}), 1, 5 * s2 / 2, 5},
      {"unit square", one_convex("GT_QK(2,1)", {pt({0, 0}), pt({1, 0}), pt({0, 1}), pt({1, 1})}), 1, s2 / 2, 1},
      {"rectangle 2 x 1", one_convex("GT_QK(2,1)", {pt({0, 0}), pt({2, 0}), pt({0, 1}), pt({2, 1})}), 0.5, s2 / 2, 2},
      {"tetrahedron", one_convex("GT_PK(3,1)", {pt({0, 0, 0}), pt({1, 0, 0}), pt({0, 1, 0}), pt({0, 0, 1})}), -1,
       1 / s3, 1.0 / 6},
      {"unit cube",
       one_convex("GT_QK(3,1)", {pt({0, 0, 0}), pt({1, 0, 0}), pt({0, 1, 0}), pt({1, 1, 0}), pt({0, 0, 1}),
                                 pt({1, 0, 1}), pt({0, 1, 1}), pt({1, 1, 1})}),
       1, 1 / s3, 1},
      {"prism", one_convex("GT_PRISM(3,1)", {pt({0, 0, 0}), pt({1, 0, 0}), pt({0, 1, 0}), pt({0, 0, 2}),
                                            pt({1, 0, 2}), pt({0, 1, 2})}),
       -1, -1, 1},
      // A curved triangle: its area is the integral of a degree-2 Jacobian.
      {"degree-2 triangle", one_convex("GT_PK(2,2)", {pt({0, 0}), pt({0.5, 0}), pt({1, 0}), pt({0, 0.5}),
                                                     pt({0.6, 0.6}), pt({0, 1})}),
       -1, -1, 0.5 + 0.4 / 3}, // a parabolic cap of chord sqrt(2) and height 0.1 sqrt(2)
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    if (r.quality >= 0) {
      EXPECT_NEAR(r.m.convex_quality_estimate(0), r.quality, 1e-12);
    }
    if (r.radius >= 0) {
      EXPECT_NEAR(r.m.convex_radius_estimate(0), r.radius, 1e-12);
    }
    EXPECT_NEAR(r.m.convex_area_estimate(0), r.area, 1e-12);
  }
}

TEST(VelmorMeshMeasures, FlatTriangleHasNoQuality) {
  mesh m = one_convex("GT_PK(2,1)", {pt({0, 0}), pt({1, 1}), pt({2, 2})});
  EXPECT_LT(m.convex_quality_estimate(0), 1e-15);
  EXPECT_EQ(m.convex_area_estimate(0), 0.0);
}

// Equilateral simplices (the shape of quality 1) squashed to the height e: their corrected
// gradient has the singular values 1 and e, so their quality is e, down to the rounding of
// the largest singular value, where cutting code tells flat convexes (quality below 1e-12)
// from thin ones. Through the Gram matrix alone, any e below about 1e-8 read as 1e-8.
TEST(VelmorMeshMeasures, NearlyFlatSimplicesKeepTheirSmallQuality) {
  auto squashed = [](dim_type n, double e) {
    std::vector<base_node> pts = bgeot::equilateral_simplex_of_reference(n)->points();
    for (base_node &p : pts) p[n - 1] *= e;
    return pts;
  };
  struct row {
    std::string name;
    const char *gt;
    std::vector<base_node> pts;
  };
  for (double e : {1e-4, 1e-7, 1e-10, 1e-13}) {
    SCOPED_TRACE(e);
    const std::vector<base_node> t = squashed(2, e);
    // The triangle in a tilted plane of 3-D: a 3 x 2 gradient.
    std::vector<base_node> t3;
    for (const base_node &p : t) t3.push_back(pt({0.6 * p[0], p[1], 0.8 * p[0]}));
    std::vector<row> rows = {{"triangle", "GT_PK(2,1)", t},
                             {"triangle in 3-D", "GT_PK(2,1)", t3},
                             {"tetrahedron", "GT_PK(3,1)", squashed(3, e)},
                             {"4-simplex", "GT_PK(4,1)", squashed(4, e)}};
    // Degree 2 on the same triangle: its Jacobian is the affine one at every node (down to
    // heights where the mesh's point table merges its nodes).
    if (e >= 1e-10)
      rows.push_back({"degree-2 triangle", "GT_PK(2,2)",
                      {t[0], 0.5 * (t[0] + t[1]), t[1], 0.5 * (t[0] + t[2]), 0.5 * (t[1] + t[2]), t[2]}});
    for (const row &r : rows) {
      SCOPED_TRACE(r.name);
      mesh m;
      m.add_convex_by_points(bgeot::geotrans_from_name(r.gt), r.pts);
      EXPECT_NEAR(m.convex_quality_estimate(0), e, 1e-15 + 1e-6 * e);
      EXPECT_GT(m.convex_radius_estimate(0), 0.0);
    }
  }
}

TEST(VelmorMeshMeasures, Normals) {
  mesh m = one_convex("GT_PK(2,1)", {pt({0, 0}), pt({2, 0}), pt({0, 1})});
  // Face 2 of the reference triangle is the edge y = 0, face 1 the edge x = 0.
  base_small_vector n = m.normal_of_face_of_convex(0, 2);
  EXPECT_NEAR(n[0], 0, 1e-14);
  EXPECT_LT(n[1], 0);
  n = m.normal_of_face_of_convex(0, 1, 1);
  EXPECT_LT(n[0], 0);
  EXPECT_NEAR(n[1], 0, 1e-14);
  n = m.normal_of_face_at_point(0, 0, pt({0.5, 0.5}));
  EXPECT_NEAR(n[0] / n[1], 0.5, 1e-14); // the hypotenuse x/2 + y = 1
}

TEST(VelmorMeshMeasures, OuterFaces) {
  mesh m;
  mesh_test::two_triangles(m);
  m.add_segment(0, 1);
  mesh_region all = mesh_region::all_convexes(), faces;
  outer_faces_of_mesh(m, all, faces);
  std::ostringstream o;
  faces.print(o);
  EXPECT_EQ(o.str(), "0/1 0/2 1/0 1/2 2 ");
  mesh_region one, f1;
  one.add(1);
  outer_faces_of_mesh(m, one, f1);
  EXPECT_EQ(f1.item_count(), 3u);
  mesh_region bad;
  bad.add(0, 1);
  EXPECT_EQ(message_of([&] { outer_faces_of_mesh(m, bad, f1); }), "Expecting a set of convexes, not faces");
}

TEST(VelmorMeshMeasures, PrismaticExtrusion) {
  mesh base;
  base.add_point(pt({0, 0}));
  base.add_point(pt({1, 0}));
  base.add_point(pt({0, 1}));
  base.add_triangle(0, 1, 2);
  mesh p;
  p.extrude_prismatic(base, 2);
  EXPECT_EQ(p.nb_points(), 9u);
  EXPECT_EQ(p.nb_convex(), 2u);
  EXPECT_EQ(p.points()[4][2], 0.5);
  EXPECT_EQ(p.points()[4][0], 1.0);
  const std::vector<size_type> c0 = {0, 3, 6, 1, 4, 7}, c1 = {1, 4, 7, 2, 5, 8};
  EXPECT_EQ(p.ind_points_of_convex(0), c0);
  EXPECT_EQ(p.ind_points_of_convex(1), c1);
  EXPECT_EQ(bgeot::geotrans_name(p.trans_of_convex(0)), "GT_PRISM(3,1)");
  EXPECT_NEAR(p.convex_area_estimate(0) + p.convex_area_estimate(1), 0.5, 1e-14);

  mesh flat;
  flat.extrude_prismatic(base, 0);
  EXPECT_EQ(flat.nb_points(), 3u);
  EXPECT_EQ(flat.nb_convex(), 0u);

  base.add_point(pt({5, 5}));
  base.add_point(pt({6, 5}));
  base.sup_point(3);
  EXPECT_EQ(message_of([&] { p.extrude_prismatic(base, 1); }),
            "please optimize the mesh before using it as a base for prismatic mesh");
  EXPECT_EQ(p.nb_points(), 0u);
}
