/*
 * Checks mesh_region, a set of whole convexes and convex faces, mostly through its printed text:
 * one helper builds a region from pairs, another prints it, and the tests compare the result with
 * literals. Set operations and shape checks run over tables of rows, whose regions go into the
 * failure trace. Error cases compare the thrown message instead. The last test binds the
 * all-convexes region to a small mesh and then lets the mesh grow.
 */
#include "mesh/velmor_mesh_region.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "bgeot_test_util.h"
#include "mesh/velmor_mesh.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

// A region from "cv" (whole) and "cv/f" items.
mesh_region make(std::initializer_list<std::pair<size_type, int>> items) {
  mesh_region r;
  // A negative second item becomes size_type(-1), the same value the visitor's f() returns for a
  // whole convex; {5, 2} adds face 2 of convex 5.
  for (auto &i : items) r.add(i.first, i.second < 0 ? size_type(-1) : size_type(i.second));
  return r;
}

std::string text(const mesh_region &r) {
  std::ostringstream o;
  r.print(o);
  return o.str();
}

const int W = -1; // the whole convex

} // namespace

TEST(VelmorMeshRegion, PrintAndVisitOrder) {
  // Items go in unsorted and must come out by convex number, the whole convex ahead of its faces
  // even though size_type(-1) is the largest face value.
  mesh_region r = make({{7, W}, {5, 2}, {9, 3}, {9, W}, {9, 0}});
  EXPECT_EQ(text(r), "5/2 7 9 9/0 9/3 ");
  EXPECT_EQ(r.item_count(), 5u);
  std::vector<std::pair<size_type, size_type>> seen;
  for (mesh_region_visitor v(r); !v.finished(); ++v) seen.emplace_back(v.cv(), v.f());
  const std::vector<std::pair<size_type, size_type>> expected = {
      {5, 2}, {7, size_type(-1)}, {9, size_type(-1)}, {9, 0}, {9, 3}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(text(mesh_region::all_convexes()), " ALL_CONVEXES");
  EXPECT_EQ(text(mesh_region()), "");
}

TEST(VelmorMeshRegion, SetOperations) {
  struct row {
    mesh_region a, b;
    const char *merged, *intersected, *subtracted;
  };
  // A whole convex and its faces are separate items. Intersecting 5 with 5/1 keeps the face, yet
  // subtracting 5/1 from 5 leaves 5, and subtracting a whole 5 does not take away 5/0.
  const row rows[] = {
      {make({{5, W}}), make({{5, 1}}), "5 5/1 ", "5/1 ", "5 "},
      {make({{5, 0}, {5, 1}}), make({{5, 1}, {5, W}}), "5 5/0 5/1 ", "5/0 5/1 ", "5/0 "},
      {make({{5, 0}}), make({{5, 2}}), "5/0 5/2 ", "", "5/0 "},
      {make({{5, W}, {5, 1}}), make({{5, W}}), "5 5/1 ", "5 ", "5/1 "},
      {make({{5, W}}), make({{5, W}}), "5 ", "5 ", ""},
      {make({{1, W}, {2, W}}), make({{2, W}, {3, 0}}), "1 2 3/0 ", "2 ", "1 "},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(text(r.a) + "| " + text(r.b));
    EXPECT_EQ(text(mesh_region::merge(r.a, r.b)), r.merged);
    EXPECT_EQ(text(mesh_region::intersection(r.a, r.b)), r.intersected);
    EXPECT_EQ(text(mesh_region::subtract(r.a, r.b)), r.subtracted);
  }
  // An entry emptied by a subtraction counts for nothing.
  mesh_region e = mesh_region::subtract(make({{5, W}}), make({{5, W}}));
  EXPECT_EQ(e.index().card(), 0u);
  EXPECT_TRUE(e.is_empty());
  EXPECT_EQ(message_of([&] { mesh_region::merge(mesh_region::all_convexes(), e); }),
            "the 'all_convexes' regions are not supported for set operations");
}

TEST(VelmorMeshRegion, FaceBitsAndHandles) {
  mesh_region r;
  r.add(3, 30);
  EXPECT_TRUE(r.is_in(3, 30));
  try {
    // Face 30 was accepted and 31 must throw; the refused add may not leave convex 4 behind in the
    // index.
    r.add(4, 31);
    FAIL();
  } catch (const std::out_of_range &e) {
    EXPECT_STREQ(e.what(), "invalid bitset<N> position");
  }
  EXPECT_FALSE(r.index().is_in(4));
  // Copying a region gives a second handle on the same items, so convex 8 added through the copy
  // shows in r, and the swap done through r shows in the copy.
  mesh_region copy = r;
  copy.add(8);
  EXPECT_TRUE(r.is_in(8));
  r.swap_convex(3, 9);
  EXPECT_EQ(text(copy), "8 9/30 ");
  EXPECT_EQ(message_of([&] { mesh_region_visitor v(mesh_region::all_convexes()); }),
            "Attemps to use an invalid mesh_region (need to call 'from_mesh')");
}

TEST(VelmorMeshRegion, ShapeTests) {
  struct row {
    mesh_region r;
    bool faces, convexes, homogeneous;
  };
  const row rows[] = {
      {make({{1, W}, {2, W}, {2, 0}}), false, true, true},
      {make({{1, W}, {1, 0}, {2, W}, {2, 0}}), false, false, false},
      {make({{1, 0}, {2, 1}}), true, false, true},
      {make({{1, W}, {2, 1}}), true, false, true},
      {mesh_region(), true, true, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(text(r.r));
    // message_of yields "<no error>" when nothing is thrown, which turns each check into a bool.
    // The empty region passes all three.
    EXPECT_EQ(message_of([&] { r.r.error_if_not_faces(); }) == "<no error>", r.faces);
    EXPECT_EQ(message_of([&] { r.r.error_if_not_convexes(); }) == "<no error>", r.convexes);
    EXPECT_EQ(message_of([&] { r.r.error_if_not_homogeneous(); }) == "<no error>", r.homogeneous);
  }
  EXPECT_EQ(message_of([&] { make({{1, W}}).error_if_not_faces(); }), "Expecting a set of faces, not convexes");
  EXPECT_EQ(message_of([&] { make({{1, 0}}).error_if_not_convexes(); }), "Expecting a set of convexes, not faces");
  EXPECT_EQ(message_of([&] { make({{1, W}, {1, 0}}).error_if_not_homogeneous(); }),
            "Expecting a set of convexes or a set of faces, but not a mixed set");
}

TEST(VelmorMeshRegion, AllConvexesBindsToTheMeshOfTheMoment) {
  mesh m;
  m.add_point(bgeot_test::pt({0, 0}));
  m.add_point(bgeot_test::pt({1, 0}));
  m.add_point(bgeot_test::pt({0, 1}));
  m.add_triangle(0, 1, 2);
  mesh_region all = mesh_region::all_convexes();
  all.from_mesh(m);
  EXPECT_EQ(text(all), " ALL_CONVEXES");
  EXPECT_EQ(all.index().card(), 1u);
  // The second triangle arrives after from_mesh, so the bound index still holds one convex.
  m.add_point(bgeot_test::pt({1, 1}));
  m.add_triangle(1, 3, 2);
  EXPECT_EQ(all.index().card(), 1u);
}
