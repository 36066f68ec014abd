// Contact between non-matching meshes: two blocks one above the other, meshed
// independently, with a gap of 0.1 between the top of the lower block and the bottom of
// the upper one. Rigid motions of the blocks give the contact rows their meaning: the
// normal gap of every pair is gap - BN1 u1 - BN2 u2, the relative sliding BT1 u1 + BT2 u2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bgeot_test_util.h"
#include "core/core_error.h"
#include "geometry/bgeot_geometric_trans.h"
#include "contact/velmor_contact_nonmatching.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "mesh/velmor_regular_meshes.h"

using namespace velmor;
using bgeot::base_node;
using bgeot::base_small_vector;
using bgeot_test::message_of;
using bgeot_test::pt;

namespace {

const size_type TOP = 1, BOTTOM = 2, VOLUME = 3;

/// A rectangle [0, 1] x [y0, y0 + 1] in n x n cells of two triangles, with its top and
/// bottom faces as regions TOP and BOTTOM and a region of whole convexes.
void block(mesh &m, double y0, size_type n) {
  const base_small_vector iv[2] = {base_small_vector(1.0 / n, 0.0), base_small_vector(0.0, 1.0 / n)};
  const size_type counts[2] = {n, n};
  parallelepiped_regular_simplex_mesh(m, 2, pt({0.0, y0}), iv, counts);
  mesh_region outer;
  outer_faces_of_mesh(m, mesh_region::all_convexes(), outer);
  mesh_region top = m.region(TOP), bottom = m.region(BOTTOM), volume = m.region(VOLUME);
  for (mesh_region_visitor v(outer, m); !v.finished(); ++v) {
    const base_small_vector nf = m.normal_of_face_of_convex(v.cv(), short_type(v.f()));
    if (nf[1] > 0.9 * std::hypot(nf[0], nf[1])) top.add(v.cv(), short_type(v.f()));
    if (nf[1] < -0.9 * std::hypot(nf[0], nf[1])) bottom.add(v.cv(), short_type(v.f()));
  }
  volume.add(0);
}

struct two_blocks {
  mesh m1, m2;
  mesh_fem mf1, mf2;
  mesh_im mim1, mim2;

  explicit two_blocks(double y2 = 1.1) : mf1(m1, 2), mf2(m2, 2), mim1(m1), mim2(m2) {
    block(m1, 0.0, 2);
    block(m2, y2, 3);
    mf1.set_classical_element(1);
    mf2.set_classical_element(1);
    mim1.assign_method(classical_approx_integration(bgeot::simplex_geotrans(2, 1), 2));
    mim2.assign_method(classical_approx_integration(bgeot::simplex_geotrans(2, 1), 2));
  }

  // A rigid translation (a, b) of a block on its P1 Qdim-2 space.
  static std::vector<double> translation(const mesh_fem &mf, double a, double b) {
    std::vector<double> u(mf.nb_dof());
    for (size_type d = 0; d < u.size(); d += 2) u[d] = a, u[d + 1] = b;
    return u;
  }
};

double row_dot(const contact_row_matrix &B, size_type i, const std::vector<double> &u) {
  double s = 0.0;
  for (auto it = B.row(i).begin(); it != B.row(i).end(); ++it) s += it.value() * u[it.index()];
  return s;
}

TEST(ContactNodes, NodesOfARegionWithTheirFaces) {
  two_blocks b;
  std::vector<contact_node> cn;
  contact_nodes_of_region(b.mf1, TOP, cn);
  ASSERT_EQ(cn.size(), 3u); // x = 0, 1/2, 1 on y = 1
  size_type corners = 0, middles = 0;
  for (const contact_node &c : cn) {
    EXPECT_EQ(c.dof % 2, 0u);
    EXPECT_EQ(c.mf, &b.mf1);
    EXPECT_NEAR(b.mf1.point_of_dof(c.dof)[1], 1.0, 1e-14);
    ASSERT_EQ(c.cvs.size(), c.faces.size());
    const double x = b.mf1.point_of_dof(c.dof)[0];
    const bool middle = std::abs(x - 0.5) < 1e-12;
    EXPECT_EQ(c.cvs.size(), middle ? 2u : 1u);
    ++(middle ? middles : corners);
  }
  EXPECT_EQ(corners, 2u);
  EXPECT_EQ(middles, 1u);
  EXPECT_EQ(message_of([&] { contact_nodes_of_region(b.mf1, VOLUME, cn); }),
            "Expecting a set of faces, not convexes");
}

TEST(ContactNodePairs, NearestOppositeDelaunayNeighbour) {
  two_blocks b;
  struct row {
    bool slave1, slave2;
    size_type pairs;
  } rows[] = {{true, false, 3}, {false, true, 4}, {true, true, 7}};
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.slave1 << r.slave2);
    std::vector<contact_node_pair> pairs;
    append_contact_node_pairs(b.mf1, TOP, pairs, b.mf2, BOTTOM, r.slave1, r.slave2);
    ASSERT_EQ(pairs.size(), r.pairs);
    for (size_type i = 0; i < pairs.size(); ++i) {
      const contact_node_pair &p = pairs[i];
      ASSERT_TRUE(p.is_active);
      const bool first_side = i < (r.slave1 ? 3u : 0u);
      EXPECT_EQ(p.slave.mf, first_side ? &b.mf1 : &b.mf2);
      EXPECT_EQ(p.master.mf, first_side ? &b.mf2 : &b.mf1);
      // The nearest node of the other side (x spacing 1/2 and 1/3, vertical gap 0.1).
      const double xs = p.slave.mf->point_of_dof(p.slave.dof)[0];
      const double step = first_side ? 1.0 / 3 : 0.5;
      const double dx = std::abs(xs - step * std::round(xs / step));
      EXPECT_NEAR(p.dist2, dx * dx + 0.01, 1e-12);
    }
  }
  // Both bodies far apart (squared distance beyond 100): no pair is active.
  two_blocks far(12.0);
  std::vector<contact_node_pair> pairs;
  append_contact_node_pairs(far.mf1, TOP, pairs, far.mf2, BOTTOM, true, false);
  ASSERT_EQ(pairs.size(), 3u);
  for (const auto &p : pairs) EXPECT_FALSE(p.is_active);
}

TEST(ContactNodeMatrices, RowsMeasureGapAndSlidingOfRigidMotions) {
  for (bool both : {false, true}) {
    SCOPED_TRACE(both ? "both sides slave" : "lower side slave");
    two_blocks b;
    std::vector<contact_node_pair> pairs;
    append_contact_node_pairs(b.mf1, TOP, pairs, b.mf2, BOTTOM, true, both);
    const size_type np = size_type(pairs.size());
    std::vector<double> gap(np);
    contact_row_matrix BN1(np, b.mf1.nb_dof()), BN2(np, b.mf2.nb_dof()), BT1(np, b.mf1.nb_dof()),
        BT2(np, b.mf2.nb_dof());
    build_contact_node_matrices(b.mf1, b.mf2, pairs, gap, BN1, &BN2, &BT1, &BT2);
    // Lower block moved by (a, t), upper by (c, s).
    const double a = 0.3, t = 0.04, c = -0.2, s = 0.07;
    const auto u1 = two_blocks::translation(b.mf1, a, t), u2 = two_blocks::translation(b.mf2, c, s);
    for (size_type h = 0; h < np; ++h) {
      SCOPED_TRACE(h);
      EXPECT_NEAR(gap[h], 0.1, 1e-12);
      // For a slave on the upper block the normal is reversed: gap grows by the same amount.
      EXPECT_NEAR(gap[h] - row_dot(BN1, h, u1) - row_dot(BN2, h, u2), 0.1 - t + s, 1e-12);
      const double slide = row_dot(BT1, h, u1) + row_dot(BT2, h, u2);
      EXPECT_NEAR(std::abs(slide), std::abs(c - a), 1e-12);
    }
  }
}

TEST(ContactNodeMatrices, UnpairedNodesAndWrongSizes) {
  two_blocks far(12.0);
  std::vector<contact_node_pair> pairs;
  append_contact_node_pairs(far.mf1, TOP, pairs, far.mf2, BOTTOM, true, false);
  std::vector<double> gap(3, 0.0);
  contact_row_matrix BN1(3, far.mf1.nb_dof());
  build_contact_node_matrices(far.mf1, far.mf2, pairs, gap, BN1, nullptr, nullptr, nullptr);
  EXPECT_EQ(gap, std::vector<double>(3, 10.0));
  EXPECT_EQ(BN1.nnz(), 0u);

  struct size_case {
    size_type gap, bn1, bn2, bt1;
    const char *message;
  } cases[] = {{2, 3, 3, 3, "Wrong number of contact node pairs or wrong size of gap"},
               {3, 4, 3, 3, "Wrong size of BN1"},
               {3, 3, 2, 3, "Wrong size of BN2"},
               {3, 3, 3, 6, "Wrong size of BT1"}};
  for (const auto &c : cases) {
    std::vector<double> g(c.gap);
    contact_row_matrix B1(c.bn1, far.mf1.nb_dof()), B2(c.bn2, far.mf2.nb_dof()), T1(c.bt1, far.mf1.nb_dof());
    EXPECT_EQ(message_of([&] { build_contact_node_matrices(far.mf1, far.mf2, pairs, g, B1, &B2, &T1, nullptr); }),
              c.message);
  }
}

TEST(ProjectOnConvexFace, CurvedFaceByGaussNewton) {
  // A quadratic triangle whose face 0 (from (1, 0) to (0, 1)) bulges out through (0.6, 0.6).
  mesh m;
  const auto pgt = bgeot::simplex_geotrans(2, 2);
  std::vector<base_node> nodes;
  for (const base_node &r : pgt->geometric_nodes()) {
    base_node x = r;
    if (std::abs(r[0] - 0.5) < 1e-12 && std::abs(r[1] - 0.5) < 1e-12) x = pt({0.6, 0.6});
    nodes.push_back(x);
  }
  const size_type cv = m.add_convex_by_points(pgt, nodes);
  const short_type face = 0;

  for (const base_node &x : {pt({1.0, 1.0}), pt({1.2, 0.5}), pt({0.3, 0.5})}) {
    SCOPED_TRACE(testing::Message() << x[0] << " " << x[1]);
    base_small_vector n;
    base_node p, xi;
    const double in = project_on_convex_face(m, cv, face, pt({1.0, 0.0}), x, n, p, xi);
    EXPECT_LE(in, 1e-10); // the projection lies on the face
    // p is the image of xi, on the curve.
    base_matrix G;
    m.points_of_convex_matrix(cv, G);
    const base_node img = pgt->transform(xi, G);
    EXPECT_NEAR(img[0], p[0], 1e-12);
    EXPECT_NEAR(img[1], p[1], 1e-12);
    // x - p is along the unit normal, which points out of the element.
    EXPECT_NEAR(std::hypot(n[0], n[1]), 1.0, 1e-12);
    EXPECT_NEAR(n[0] * (x[1] - p[1]) - n[1] * (x[0] - p[0]), 0.0, 1e-9);
    EXPECT_GT(n[0] + n[1], 0.0);
  }
  // On the face's symmetry line the projection of (1, 1) is the bulge's midpoint.
  base_small_vector n;
  base_node p, xi;
  project_on_convex_face(m, cv, face, pt({1.0, 0.0}), pt({1.0, 1.0}), n, p, xi);
  EXPECT_NEAR(p[0], 0.6, 1e-12);
  EXPECT_NEAR(p[1], 0.6, 1e-12);
  EXPECT_EQ(message_of([&] { project_on_convex_face(m, cv, face, pt({1.0, 0.0}), pt({1.0, 1.0, 0.0}), n, p, xi); }),
            "Dimensions mismatch");
}

TEST(NonmatchingContactData, RebuildFillsTheNodalTerms) {
  two_blocks b;
  const std::vector<size_type> rg1 = {TOP}, rg2 = {BOTTOM};
  const size_type nbc = nonmatching_contact_node_count(b.mf1, b.mf2, rg1, rg2, true, false);
  ASSERT_EQ(nbc, 3u);
  Coulomb_friction_terms terms(false, false, true);
  terms.scaled_ready = true;
  build_nonmatching_contact_data(b.mf1, b.mf2, b.mim1, b.mim2, rg1, rg2, true, false, nbc, terms);
  EXPECT_FALSE(terms.scaled_ready);
  for (double g : terms.gap) EXPECT_NEAR(g, 0.1, 1e-12);
  EXPECT_EQ(terms.BT1.nrows(), 3u);
  EXPECT_EQ(terms.BN2.ncols(), b.mf2.nb_dof());
  // Weights: the diagonal of the boundary mass matrix (h/3 at an end of a segment of
  // length h = 1/2) over the largest extent of both meshes, L = 1.
  std::vector<double> alpha = terms.alpha;
  std::sort(alpha.begin(), alpha.end());
  EXPECT_NEAR(alpha[0], 1.0 / 6, 1e-12);
  EXPECT_NEAR(alpha[1], 1.0 / 6, 1e-12);
  EXPECT_NEAR(alpha[2], 1.0 / 3, 1e-12);

  // Coinciding points leave no extent to divide by.
  size_type index = 0;
  EXPECT_EQ(message_of([&] { append_contact_node_weights(b.mf1, b.mim1, TOP, 0.0, terms.alpha, index); }),
            "Contact brick: the meshes have no extent");
  EXPECT_DOUBLE_EQ(largest_extent(b.m2), 1.0);
  EXPECT_DOUBLE_EQ(largest_extent(b.m2, 3.0), 3.0);

  // A multiplier of another length than the number of nodes.
  EXPECT_EQ(message_of([&] { build_nonmatching_contact_data(b.mf1, b.mf2, b.mim1, b.mim2, rg1, rg2, true, false, 2, terms); }),
            "Wrong number of contact node pairs or wrong size of gap");
}

} // namespace
