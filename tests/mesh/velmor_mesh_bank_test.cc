/*
 * Refines small simplex meshes with Bank_refine and with the refined reference simplex, then
 * compares the result with counts worked out by hand. Exact counts of convexes, points and green
 * groups pin down the split, while the total measure and the measure of the outer boundary must
 * not change. Regions marked before a refinement are read again afterwards, to see that the
 * children inherit them.
 */
#include "mesh/velmor_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "bgeot_test_util.h"
#include "velmor_mesh_test_util.h"
#include "mesh/velmor_regular_meshes.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;
using mesh_test::total_measure;
using mesh_test::two_triangles;

namespace {

// Number of faces of full-dimension convexes that no other convex shares, and their
// total measure. A conforming refinement keeps the boundary: same measure, and no
// hanging node makes an interior face look like a boundary one.
std::pair<size_type, double> boundary(const mesh &m) {
  mesh_region faces;
  outer_faces_of_mesh(m, mesh_region::all_convexes(), faces);
  double length = 0;
  base_matrix G;
  for (mesh_region_visitor v(faces); !v.finished(); ++v) {
    pgeometric_trans pgt = m.trans_of_convex(v.cv());
    // Each outer face is copied into a throwaway mesh as a linear simplex one dimension lower, so
    // its measure is that of convex 0. This holds for linear simplices, whose faces have exactly
    // as many points as that simplex needs.
    mesh face;
    std::vector<base_node> pts;
    for (short_type k : pgt->structure()->ind_points_of_face(short_type(v.f())))
      pts.push_back(m.points()[m.ind_points_of_convex(v.cv())[k]]);
    face.add_convex_by_points(bgeot::simplex_geotrans(pgt->dim() - 1, 1), pts);
    length += face.convex_area_estimate(0);
  }
  return {faces.item_count(), length};
}

dal::bit_vector set_of(std::initializer_list<size_type> l) {
  dal::bit_vector b;
  for (size_type i : l) b.add(i);
  return b;
}

} // namespace

TEST(VelmorMeshBank, RefinedReferenceSimplices) {
  double volume = 1;
  for (dim_type n = 1; n <= 6; ++n) {
    SCOPED_TRACE(int(n));
    // The reference simplex of dimension n has volume 1/n!, built up by one division per turn: 1,
    // 1/2, 1/6 and so on.
    volume /= n;
    mesh m;
    m.fill_refined_reference_simplex(n);
    EXPECT_EQ(m.nb_convex(), size_type(1) << n);
    EXPECT_NEAR(total_measure(m), volume, 1e-13);
    // Guards against flat children, which the sum of the volumes would not reveal. An equal share
    // in dimension 6 is 1/64, well above the bound.
    for (size_type cv : m.convex_index()) EXPECT_GT(m.convex_area_estimate(cv), 1e-3 * volume);
    if (n >= 2) {
      // Each of the n + 1 faces is cut into 2^(n-1) pieces, so a tetrahedron shows 4 * 4 = 16.
      // Dimension 1 is left out because its faces are points.
      EXPECT_EQ(boundary(m).first, size_type(n + 1) << (n - 1));
    }
  }
  mesh m;
  EXPECT_EQ(message_of([&] { m.fill_refined_reference_simplex(7); }), "No refinement for  this element");
}

TEST(VelmorMeshBank, RedThenGreenThenUndone) {
  mesh m;
  two_triangles(m);
  m.region(1).add(0);       // the first triangle whole
  m.region(2).add(0, 2);    // its bottom edge y = 0
  m.region(3).add(1, 0);    // the top edge of the second triangle
  // The selected triangle splits red into 4 and its neighbour is bisected, giving 6 convexes. The
  // three halved edges add 3 points to the 4 corners, and two of the four outer sides are now in
  // halves, hence 6 outer faces.
  m.Bank_refine(set_of({0}));
  EXPECT_EQ(m.nb_convex(), 6u);
  EXPECT_EQ(m.nb_points(), 7u);
  EXPECT_EQ(m.nb_green_groups(), 1u);
  EXPECT_NEAR(total_measure(m), 1, 1e-14);
  EXPECT_EQ(boundary(m).first, 6u);
  EXPECT_NEAR(boundary(m).second, 4, 1e-14);
  EXPECT_EQ(m.region(1).item_count(), 4u);
  EXPECT_EQ(m.region(2).item_count(), 2u);
  EXPECT_EQ(m.region(3).item_count(), 1u); // the green child on the top edge

  // Refining a green child undoes the group and refines its parent red.
  size_type green = size_type(-1);
  // Region 1 holds just the descendants of the first triangle, so a convex outside it is a green
  // child.
  for (size_type cv : m.convex_index())
    if (m.region(1).mask_of(cv) == 0) green = cv;
  m.Bank_refine(set_of({green}));
  // Both triangles are now red, 4 + 4 children. The 9 points are 4 corners and the midpoints of
  // the 4 sides and of the diagonal.
  EXPECT_EQ(m.nb_convex(), 8u);
  EXPECT_EQ(m.nb_points(), 9u);
  EXPECT_EQ(m.nb_green_groups(), 0u);
  EXPECT_EQ(boundary(m).first, 8u);
  EXPECT_NEAR(total_measure(m), 1, 1e-14);
  EXPECT_EQ(m.region(3).item_count(), 2u); // the top edge, carried back and down again
  for (mesh_region_visitor v(m.region(3)); !v.finished(); ++v) {
    // The count alone would accept wrong face numbers; an upward normal shows that the region
    // still lies on the top edge.
    base_small_vector n = m.normal_of_face_of_convex(v.cv(), short_type(v.f()));
    EXPECT_NEAR(n[0], 0, 1e-12);
    EXPECT_GT(n[1], 0);
  }
}

TEST(VelmorMeshBank, SelectionsAndLimits) {
  mesh m;
  two_triangles(m);
  // Neither number belongs to a convex, so the mesh stays as it was, yet the call still leaves
  // Bank information behind.
  m.Bank_refine(set_of({5, 9}));
  EXPECT_EQ(m.nb_convex(), 2u);
  EXPECT_TRUE(m.has_Bank_info());

  m.Bank_refine(m.convex_index());
  EXPECT_EQ(m.nb_convex(), 8u);
  // The shared edge is halved from both sides, so no green closure is needed.
  EXPECT_EQ(m.nb_green_groups(), 0u);

  mesh q;
  regular_mesh_from_string("GT='GT_QK(2,1)'; NSUBDIV=[1,1]", q);
  EXPECT_EQ(message_of([&] { q.Bank_refine(q.convex_index()); }), "Sorry, refinement is only working with simplices.");

  mesh p2;
  p2.add_convex_by_points(bgeot::simplex_geotrans(2, 2), std::vector<base_node>{pt({0, 0}), pt({0.5, 0}), pt({1, 0}),
                                                                                  pt({0, 0.5}), pt({0.5, 0.5}), pt({0, 1})});
  p2.Bank_refine(p2.convex_index());
  EXPECT_EQ(p2.nb_convex(), 4u);
  // The children keep degree 2, so their nodes form a triangular grid of step 1/4: 5 + 4 + 3 + 2 +
  // 1 = 15.
  EXPECT_EQ(p2.nb_points(), 15u);
  EXPECT_NEAR(total_measure(p2), 0.5, 1e-14);
}

TEST(VelmorMeshBank, TetrahedraClosedGreen) {
  struct row {
    const char *name;
    bool across_face;
    size_type children_of_second;
  };
  // A shared face has three halved edges and cuts the second tetrahedron into 4; a single shared
  // edge only bisects it.
  const row rows[] = {{"shared face", true, 4}, {"shared edge only", false, 2}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    mesh m;
    m.add_point(pt({0, 0, 0}));
    m.add_point(pt({1, 0, 0}));
    m.add_point(pt({0, 1, 0}));
    m.add_point(pt({0, 0, 1}));
    m.add_tetrahedron(0, 1, 2, 3);
    if (r.across_face) {
      m.add_point(pt({1, 1, 1}));
      m.add_tetrahedron(1, 2, 3, 4);
    } else {
      m.add_point(pt({1, 1, -1}));
      m.add_point(pt({2, 0, -1}));
      m.add_tetrahedron(1, 2, 4, 5);
    }
    const double before = total_measure(m);
    const auto bnd = boundary(m);
    m.Bank_refine(set_of({0}));
    EXPECT_EQ(m.nb_convex(), 8u + r.children_of_second);
    EXPECT_EQ(m.nb_green_groups(), 1u);
    EXPECT_NEAR(total_measure(m), before, 1e-14);
    // Only the measure is compared, since refinement raises the number of outer faces.
    EXPECT_NEAR(boundary(m).second, bnd.second, 1e-14);
  }
}

TEST(VelmorMeshBank, LocalRefinementStaysConforming) {
  mesh m;
  regular_mesh_from_string("GT='GT_PK(2,1)'; NSUBDIV=[6,6]", m);
  m.region(4).add(m.convex_index());
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    dal::bit_vector b;
    // Counts positions rather than convex numbers, which may have gaps after a pass. Later passes
    // can pick green children too.
    size_type k = 0;
    for (size_type cv : m.convex_index())
      if (k++ % 7 == 0) b.add(cv);
    m.Bank_refine(b);
    EXPECT_NEAR(total_measure(m), 1, 1e-12);
    EXPECT_NEAR(boundary(m).second, 4, 1e-12);
    // Region 4 began with every convex, so a child that failed to inherit it would make the two
    // counts differ.
    EXPECT_EQ(m.region(4).index().card(), m.nb_convex());
  }
}
