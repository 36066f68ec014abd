/*
 * Checks how a mesh numbers, stamps, merges and removes its points and convexes, and how its
 * regions and dependents follow. Most tests start from two_triangles, which gives convexes 0 and 1
 * on points 0 to 3, and then change the mesh step by step, so later expectations rest on the
 * numbers left by earlier calls. Version stamps and a dependent object's state show whether a
 * change was recorded.
 */
#include "mesh/velmor_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "bgeot_test_util.h"
#include "velmor_mesh_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;
using mesh_test::total_measure;
using mesh_test::two_triangles;

namespace {

// Dependent whose state() tells whether the mesh announced a change: it stays context_valid when
// nothing was marked and becomes context_changed otherwise. The counter is mutable because the
// update hook is const.
struct follower : public context_dependencies {
  mutable int updates = 0;
  void update_from_context() const override { ++updates; }
};

std::string region_text(const mesh &m, size_type r) {
  std::ostringstream o;
  m.region(r).print(o);
  return o.str();
}

} // namespace

TEST(VelmorMesh, AddingAnExistingConvexReturnsItUnstamped) {
  mesh m;
  two_triangles(m);
  follower f;
  f.add_dependency(m);
  const auto v0 = m.version_of_convex(0);
  // The points of convex 0 in another order: the mesh must recognise the convex, return its number
  // and leave both its stamp and the follower untouched.
  size_type p[3] = {2, 0, 1};
  bool present = false;
  EXPECT_EQ(m.add_convex(bgeot::simplex_geotrans(2, 1), p, &present), 0u);
  EXPECT_TRUE(present);
  EXPECT_EQ(m.version_of_convex(0), v0);
  EXPECT_EQ(f.state(), context_dependencies::context_valid);
  // Another transformation of the same structure replaces the transformation.
  m.add_convex(bgeot::geotrans_from_name("GT_PK(2,1)"), p);
  EXPECT_EQ(m.nb_convex(), 2u);
  // A new convex is stamped later than any earlier stamp and marks the dependents.
  m.add_point(pt({2, 2}));
  size_type q[3] = {1, 3, 4};
  EXPECT_EQ(m.add_convex(bgeot::simplex_geotrans(2, 1), q, &present), 2u);
  EXPECT_FALSE(present);
  EXPECT_GT(m.version_of_convex(2), m.version_of_convex(1));
  EXPECT_EQ(f.state(), context_dependencies::context_changed);
}

TEST(VelmorMesh, PointsMergeAndStayWhileUsed) {
  mesh m;
  two_triangles(m);
  // A point 1e-14 away from point 1 merges with it and returns its number. Removing point 1 then
  // has no effect, since convexes still use it.
  EXPECT_EQ(m.add_point(pt({1 + 1e-14, 0})), 1u);
  m.sup_point(1);
  EXPECT_TRUE(m.points_index().is_in(1));
  size_type free_pt = m.add_point(pt({5, 5}));
  m.sup_point(free_pt);
  EXPECT_FALSE(m.points_index().is_in(free_pt));
  base_node lo, hi;
  m.bounding_box(lo, hi);
  EXPECT_EQ(lo[0], 0);
  EXPECT_EQ(hi[1], 1);
  mesh empty;
  // lo and hi still hold the first mesh's box here; an empty mesh must reset them to size zero.
  empty.bounding_box(lo, hi);
  EXPECT_EQ(lo.size(), 0u);
}

TEST(VelmorMesh, SwapDeleteAndCompact) {
  mesh m;
  two_triangles(m);
  m.add_point(pt({2, 0}));
  m.add_triangle(1, 4, 3);
  // Face 1 of convex 2 goes into region 3 so that the swap can be followed there: with 0 and 2
  // exchanged, the region must read 0/1, and both convexes carry the current version number.
  m.region(3).add(2, 1);
  m.swap_convex(0, 2);
  EXPECT_EQ(m.version_of_convex(0), m.version_of_convex(2));
  EXPECT_EQ(m.version_of_convex(0), current_version_number());
  EXPECT_EQ(region_text(m, 3), "0/1 ");
  EXPECT_EQ(m.ind_points_of_convex(2)[0], 0u);

  // Deleting a convex also takes its items out of the regions, but by default keeps its points.
  m.sup_convex(0);
  EXPECT_EQ(region_text(m, 3), "");
  EXPECT_EQ(message_of([&] { m.trans_of_convex(0); }), "No geometric transformation or nonexisting element");
  EXPECT_TRUE(m.points_index().is_in(4)); // points stay
  // Convexes 1 and 2 remain with a hole at 0. Compacting fills the hole with the last one, so
  // convex 2 becomes 0 and convex 1 keeps its number.
  m.optimize_structure();
  EXPECT_EQ(m.nb_convex(), 2u);
  EXPECT_TRUE(m.convex_index().is_in(0) && m.convex_index().is_in(1));
  EXPECT_EQ(m.ind_points_of_convex(0)[0], 0u); // convex 2 moved to 0
  // With its points: point 0 goes, points 1 and 2 are still used by convex 1.
  m.sup_convex(0, true);
  EXPECT_FALSE(m.points_index().is_in(0));
  EXPECT_TRUE(m.points_index().is_in(1) && m.points_index().is_in(2));
}

TEST(VelmorMesh, RegionNumbersEnterUseOnTheirFirstChange) {
  mesh m;
  two_triangles(m);
  follower f;
  f.add_dependency(m);
  // Asking for region 7 only hands out a handle tied to the mesh. The number is not in use until
  // r.add changes it, and removing an unused number must not mark the follower.
  mesh_region r = m.region(7);
  EXPECT_FALSE(m.has_region(7));
  m.sup_region(7);
  EXPECT_EQ(f.state(), context_dependencies::context_valid);
  r.add(1);
  EXPECT_TRUE(m.has_region(7));
  EXPECT_EQ(f.state(), context_dependencies::context_changed);
  EXPECT_EQ(region_text(m, 7), "1 ");
  m.sup_region(7);
  EXPECT_FALSE(m.has_region(7));
  EXPECT_EQ(region_text(m, 7), "");
}

TEST(VelmorMesh, CopiesKeepOrDropTheRegions) {
  mesh m;
  two_triangles(m);
  m.region(2).add(0, 1);
  m.region(4).add(1);
  // The copy constructor takes the convexes but neither regions nor stamps, so versions read 0.
  // copy_from below keeps the regions and gives the copied convexes one common stamp, newer than
  // the source's.
  mesh plain(m);
  EXPECT_EQ(plain.nb_convex(), 2u);
  EXPECT_EQ(plain.regions_index().card(), 0u);
  EXPECT_EQ(plain.version_of_convex(0), 0u);

  mesh c;
  c.copy_from(m);
  EXPECT_EQ(c.nb_points(), 4u);
  EXPECT_EQ(region_text(c, 2), "0/1 ");
  EXPECT_EQ(region_text(c, 4), "1 ");
  EXPECT_EQ(c.version_of_convex(0), c.version_of_convex(1));
  EXPECT_GT(c.version_of_convex(0), m.version_of_convex(1));
  // The copy's regions are its own.
  c.region(4).add(0);
  EXPECT_EQ(region_text(m, 4), "1 ");
}

TEST(VelmorMesh, ClearAndDestructionReachDependents) {
  // Declared outside the block so that it outlives the mesh.
  follower f;
  {
    mesh m;
    two_triangles(m);
    f.add_dependency(m);
    m.clear();
    EXPECT_EQ(m.nb_convex(), 0u);
    EXPECT_EQ(f.state(), context_dependencies::context_changed);
    // Brings the follower up to date after clear; the check after the block then throws because
    // the mesh it depends on is destroyed.
    f.context_check();
  }
  EXPECT_EQ(message_of([&] { f.context_check(); }), "Invalid context");
}

TEST(VelmorMesh, ConvexOrderingFollowsChanges) {
  mesh m;
  two_triangles(m);
  EXPECT_EQ(m.convex_ordering().size(), 2u);
  // The ordering of two convexes was already asked for, so a stale result would show here as size
  // 2.
  m.sup_convex(1);
  EXPECT_EQ(m.convex_ordering().size(), 1u);
}

// The view reads the point table in place, in the convex's order, and serves the generic
// point-list code (here: a copy of the convex into another mesh, the node matrix).
TEST(VelmorMesh, ConvexViewSeesThePointTableInPlace) {
  mesh m;
  two_triangles(m);  // convex 1 is (1, 3, 2)
  const mesh_convex_view cv = m.convex_view(1);
  EXPECT_EQ(cv.structure(), m.structure_of_convex(1));
  EXPECT_EQ(cv.nb_points(), 3u);
  ASSERT_EQ(cv.points().size(), 3u);
  const size_type order[3] = {1, 3, 2};
  size_type k = 0;
  for (const base_node &p : cv.points()) {
    ASSERT_LT(k, 3u);
    EXPECT_EQ(&p, &m.points()[order[k]]) << k;  // the table's own point, not a copy
    EXPECT_EQ(&cv.points()[k], &p);
    ++k;
  }
  EXPECT_EQ(k, 3u);
  // Moving the points shows through the view made before.
  base_small_vector shift(2);
  shift[0] = 2;
  m.points().translation(shift);
  // Entry 1 of the view is point 3, whose x goes from 1 to 3 with the shift of 2.
  EXPECT_EQ(cv.points()[1][0], 3.0);
  base_matrix G, H;
  bgeot::vectors_to_base_matrix(G, cv.points());
  m.points_of_convex_matrix(1, H);
  ASSERT_EQ(G.nrows(), 2u);
  ASSERT_EQ(G.ncols(), 3u);
  // Each matrix has one point per column, 2 x 3 = 6 values, so G built from the view must equal
  // the mesh's own H.
  EXPECT_TRUE(std::equal(G.data(), G.data() + 6, H.data()));
  mesh other;
  const size_type ic = other.add_convex_by_points(m.trans_of_convex(1), cv.points());
  EXPECT_NEAR(other.convex_area_estimate(ic), 0.5, 1e-12);
  // The other mesh numbers its points itself, so the second point is reached through the new
  // convex's list.
  EXPECT_EQ(other.points()[other.ind_points_of_convex(ic)[1]][0], 3.0);
}
