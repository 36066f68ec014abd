/*
 * Checks the combinatorial side of convexes: point counts, which points lie on which face, the
 * structure of each face and the points that span the directions. Structures come from factory
 * functions for simplices, products, prisms and hypercubes, and equal shapes must yield equal
 * handles, so many tests compare handles rather than contents. In a product the first factor's
 * index varies fastest and its faces come first, which explains the expected lists. The last tests
 * cover placeholders, structures filled point by point, and requests that must be refused.
 */
#include "geometry/bgeot_convex_structure.h"

#include "core/core_error.h"

#include <gtest/gtest.h>

using namespace bgeot;

namespace {

typedef std::vector<convex_ind_ct> face_lists;

// Relies on nb_faces, so a placeholder, which reports 0 faces, would give an empty result even
// though it has face lists.
face_lists faces_of(const pconvex_structure &s) {
  face_lists f;
  for (short_type k = 0; k < s->nb_faces(); ++k) f.push_back(s->ind_points_of_face(k));
  return f;
}

} // namespace

// Face k of a simplex leaves out vertex k. A prism point is i + 3 j for triangle point i and
// segment point j, so the end j = 1 is {3, 4, 5}. Direction points are a corner and its
// neighbouring corners along the axes: 0, 1, 2, 4 for the cube, and 0, 2, 5 for the P2 triangle,
// whose other points are edge midpoints.
TEST(BgeotConvexStructure, WorkedShapes) {
  struct row {
    const char *name;
    pconvex_structure s;
    unsigned dim, nbpt;
    face_lists faces;
    convex_ind_ct dirs;
  };
  const row rows[] = {
      {"segment", simplex_structure(1), 1, 2, {{1}, {0}}, {0, 1}},
      {"triangle", simplex_structure(2), 2, 3, {{1, 2}, {0, 2}, {0, 1}}, {0, 1, 2}},
      {"tetrahedron", simplex_structure(3), 3, 4, {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}}, {0, 1, 2, 3}},
      {"square", parallelepiped_structure(2), 2, 4, {{1, 3}, {0, 2}, {2, 3}, {0, 1}}, {0, 1, 2}},
      {"cube", parallelepiped_structure(3), 3, 8,
       {{1, 3, 5, 7}, {0, 2, 4, 6}, {2, 3, 6, 7}, {0, 1, 4, 5}, {4, 5, 6, 7}, {0, 1, 2, 3}}, {0, 1, 2, 4}},
      {"prism", prism_structure(3), 3, 6, {{1, 2, 4, 5}, {0, 2, 3, 5}, {0, 1, 3, 4}, {3, 4, 5}, {0, 1, 2}},
       {0, 1, 2, 3}},
      {"P2 triangle", simplex_structure(2, 2), 2, 6, {{2, 4, 5}, {0, 3, 5}, {0, 1, 2}}, {0, 2, 5}},
      {"P3 segment", simplex_structure(1, 3), 1, 4, {{3}, {0}}, {0, 3}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.s->dim(), r.dim);
    EXPECT_EQ(r.s->nb_points(), r.nbpt);
    EXPECT_EQ(faces_of(r.s), r.faces);
    EXPECT_EQ(r.s->direction_points(), r.dirs);
  }
}

TEST(BgeotConvexStructure, FaceStructuresAndBasics) {
  pconvex_structure square = parallelepiped_structure(2), cube = parallelepiped_structure(3);
  for (short_type f = 0; f < 4; ++f) EXPECT_EQ(square->face_structure(f), simplex_structure(1));
  for (short_type f = 0; f < 6; ++f) EXPECT_EQ(cube->face_structure(f), square);
  pconvex_structure prism = prism_structure(3);
  // The first three faces are a triangle edge times the segment, hence squares; the last two are
  // the triangle at either end.
  for (short_type f = 0; f < 3; ++f) EXPECT_EQ(prism->face_structure(f), square);
  EXPECT_EQ(prism->face_structure(3), simplex_structure(2));
  EXPECT_EQ(prism->face_structure(4), simplex_structure(2));

  EXPECT_EQ(simplex_structure(2, 3)->basic_structure(), simplex_structure(2));
  EXPECT_TRUE(cube->is_basic());
  // The product keeps the factors it was given, with 3 * 3 points and P2 segments as faces, while
  // its basic structure is built from the factors' basic structures.
  pconvex_structure q2 = convex_product_structure(simplex_structure(1, 2), simplex_structure(1, 2));
  EXPECT_EQ(q2->nb_points(), 9);
  EXPECT_EQ(q2->basic_structure(), square);
  EXPECT_EQ(q2->face_structure(0), simplex_structure(1, 2));
  EXPECT_EQ(q2->product_factors().first, simplex_structure(1, 2));
}

// Different ways to ask for one shape must meet in one handle: a point ignores the degree, a prism
// of dimension 2 is the square and a hypercube of dimension 1 is the segment. Swapping the factors
// of a product changes the numbering, so it gives another structure.
TEST(BgeotConvexStructure, OneObjectPerShape) {
  EXPECT_EQ(simplex_structure(3), simplex_structure(3));
  EXPECT_EQ(simplex_structure(3, 1), simplex_structure(3));
  EXPECT_EQ(simplex_structure(0, 5), simplex_structure(0));
  EXPECT_EQ(parallelepiped_structure(2), prism_structure(2));
  EXPECT_EQ(parallelepiped_structure(1), simplex_structure(1));
  EXPECT_EQ(parallelepiped_structure(4), parallelepiped_structure(4));
  pconvex_structure ab = convex_product_structure(simplex_structure(1), simplex_structure(2));
  pconvex_structure ba = convex_product_structure(simplex_structure(2), simplex_structure(1));
  EXPECT_NE(ab, ba);
  EXPECT_EQ(ab->dim(), 3);
  EXPECT_EQ(ba->dim(), 3);
  EXPECT_EQ(ba, prism_structure(3));
  // Points are i + 2 j here, and face 0 of the segment is its vertex 1, so j = 0, 1, 2 gives 1, 3,
  // 5.
  EXPECT_EQ(ab->ind_points_of_face(0), (convex_ind_ct{1, 3, 5})); // segment first: x varies fastest
}

TEST(BgeotConvexStructure, PointAndDegreeZero) {
  pconvex_structure pt = simplex_structure(0);
  EXPECT_EQ(pt->nb_faces(), 1);
  EXPECT_EQ(pt->ind_points_of_face(0), convex_ind_ct{0});
  // A point is its own only face, so a descent through face structures has to stop at dimension 0
  // or it never ends.
  EXPECT_EQ(pt->face_structure(0), pt);

  pconvex_structure s0 = simplex_structure(2, 0);
  EXPECT_EQ(s0->nb_points(), 1);
  EXPECT_EQ(s0->nb_faces(), 3);
  for (short_type f = 0; f < 3; ++f) {
    // The single node of degree 0 is inside the triangle. The three faces still count but hold no
    // points, and their structure is null, which callers must test before use.
    EXPECT_TRUE(s0->ind_points_of_face(f).empty());
    EXPECT_FALSE(s0->face_structure(f));
  }
  // There is still one entry per direction plus the origin, all naming the only point.
  EXPECT_EQ(s0->direction_points(), (convex_ind_ct{0, 0, 0}));
}

TEST(BgeotConvexStructure, HypercubeVerticesFollowTheirBits) {
  // Face 2l is x_l = 1 and face 2l + 1 is x_l = 0, for every dimension.
  for (dim_type n = 2; n <= 5; ++n) {
    SCOPED_TRACE(unsigned(n));
    pconvex_structure c = parallelepiped_structure(n);
    ASSERT_EQ(c->nb_points(), 1u << n);
    for (unsigned l = 0; l < n; ++l)
      for (unsigned side = 0; side < 2; ++side) {
        // For n = 3, face 4 (l = 2, side 0) holds vertices 4 to 7, which have bit 2 set, and face
        // 5 holds 0 to 3.
        const convex_ind_ct &f = c->ind_points_of_face(short_type(2 * l + side));
        EXPECT_EQ(f.size(), 1u << (n - 1));
        for (short_type v : f) EXPECT_EQ((v >> l) & 1u, side == 0 ? 1u : 0u);
      }
  }
}

TEST(BgeotConvexStructure, Placeholders) {
  pconvex_structure d = generic_dummy_structure(2, 5, 3);
  // The number of faces and the number of face lists differ for a placeholder. Loops up to
  // nb_faces skip it, while each of its three lists names all five points.
  EXPECT_EQ(d->nb_faces(), 0);
  EXPECT_EQ(d->nb_face_lists(), 3u);
  for (short_type f = 0; f < 3; ++f) EXPECT_EQ(d->ind_points_of_face(f), (convex_ind_ct{0, 1, 2, 3, 4}));
  // A face of a placeholder is a placeholder with the same points, and with one dimension and one
  // face list fewer.
  EXPECT_EQ(d->face_structure(0), generic_dummy_structure(1, 5, 2));
  EXPECT_TRUE(d->direction_points().empty());
  EXPECT_EQ(d, generic_dummy_structure(2, 5, 3));
  EXPECT_NE(d, generic_dummy_structure(2, 5, 4));
}

TEST(BgeotConvexStructure, Adaptative) {
  convex_structure s;
  // The reset keeps the faces and the basic structure of its argument but starts with no points,
  // so the face lists begin empty.
  s.reset_for_adaptative(simplex_structure(2, 2));
  EXPECT_EQ(s.nb_points(), 0);
  EXPECT_EQ(s.nb_faces(), 3);
  EXPECT_EQ(s.basic_structure(), simplex_structure(2));

  convex_structure q;
  q.reset_for_adaptative(parallelepiped_structure(2));
  EXPECT_EQ(q.nb_faces(), 4);
  for (short_type f = 0; f < 4; ++f) EXPECT_TRUE(q.ind_points_of_face(f).empty());
  EXPECT_EQ(q.basic_structure(), parallelepiped_structure(2));

  // The face number -1, converted to the unsigned maximum, adds a point that belongs to no face.
  q.add_point_adaptative(0, short_type(-1));
  EXPECT_EQ(q.nb_points(), 1);
  // An index equal to the current count appends a point. Giving the same index again with another
  // face only adds the point to that face's list, so the count stays 2.
  q.add_point_adaptative(1, 0);
  q.add_point_adaptative(1, 2);
  EXPECT_EQ(q.nb_points(), 2);
  EXPECT_EQ(q.ind_points_of_face(0), convex_ind_ct{1});
  EXPECT_EQ(q.ind_points_of_face(2), convex_ind_ct{1});
  try {
    // Indices may not leave a gap: with two points, index 3 would skip 2. The refused call must
    // leave the count unchanged.
    q.add_point_adaptative(3, 0);
    FAIL();
  } catch (const lavo::internal_error &e) {
    EXPECT_STREQ(e.what(), "convex_structure::add_point_adaptative : internal error");
  }
  EXPECT_EQ(q.nb_points(), 2);
}

// A simplex of dimension n and degree k has (n + k)! / (n! k!) points, so degree 150 in the plane
// needs 152 * 151 / 2 = 11476. Prisms start at dimension 2.
TEST(BgeotConvexStructure, OversizedRequestsAreRefused) {
  EXPECT_THROW(simplex_structure(10, 10), lavo::lavo_error); // 184756 points
  EXPECT_THROW(simplex_structure(2, 150), lavo::lavo_error);
  EXPECT_THROW(prism_structure(1), lavo::lavo_error);
  EXPECT_THROW(prism_structure(0), lavo::lavo_error);
  pconvex_structure big = simplex_structure(2, 100); // 5151 points
  // Each factor is accepted alone, but the product would have 5151 * 5151 = 26532801 points, so
  // the size must be checked for products as well.
  EXPECT_THROW(convex_product_structure(big, big), lavo::lavo_error);
}
