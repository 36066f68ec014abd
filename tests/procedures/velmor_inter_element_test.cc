/*
 * Checks how quadrature points on a face shared by two convexes are paired, and the error estimate
 * for jumps of the normal derivative across such faces. The first tests stay on reference convexes
 * and compare the index lists of face_pair_point_indices with positions computed here. The next
 * ones walk real meshes through a recorder, whose saved calls show whether both sides sit at the
 * same real point. The last ones compare normal_derivative_jump_estimate with values worked out by
 * hand, then look at its refusals.
 */
#include "procedures/velmor_inter_element.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

#include "procedures/velmor_error_estimate.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;

namespace {

pintegration_method im(const char *name) { return integration_method_from_name(name); }

// Euclidean distance. The loop runs over the coordinates of a, so b needs at least as many.
double dist(const base_node &a, const base_node &b) {
  double s = 0;
  for (size_type i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s);
}

// The image of a reference point under the affine map carrying the points a0.. onto b0..
// (two points: a segment face of a 2-D convex).
base_node segment_image(const base_node &x, const base_node &a0, const base_node &a1, const base_node &b0,
                        const base_node &b1) {
  // The parameter is a ratio of lengths without sign, so it is right only for x on the segment
  // between a0 and a1, which must be distinct. A point a quarter of the way from a0 gives t = 0.25
  // and the image b0 + 0.25 (b1 - b0).
  const double t = dist(x, a0) / dist(a1, a0);
  base_node y(b0);
  for (size_type i = 0; i < y.size(); ++i) y[i] += t * (b1[i] - b0[i]);
  return y;
}

// Triangles (0, 1, 2) and (2, 3, 1) on the unit square: they list their shared diagonal
// in opposite orders.
void mirrored_pair(mesh &m) {
  // The triangles name their corners by number, so this insertion order matters: points 1 and 2,
  // at (1, 0) and (0, 1), are the ends of the diagonal x + y = 1.
  m.add_point(pt({0, 0}));
  m.add_point(pt({1, 0}));
  m.add_point(pt({0, 1}));
  m.add_point(pt({1, 1}));
  m.add_triangle(0, 1, 2);
  m.add_triangle(2, 3, 1);
}

// Records every call of the face walk.
struct recorder : public compute_on_inter_element {
  // Side 1 is the convex whose face is walked, side 2 its neighbour; x1 and x2 are real points, r1
  // and r2 the matching reference points. They are held by value, so a record stays valid once the
  // walk has moved its contexts on.
  struct call {
    size_type cv1, cv2;
    short_type f1, f2;
    base_node x1, x2, r1, r2;
    double w;
  };
  std::vector<call> calls;
  recorder(const mesh_im &mim, const mesh_fem &mf) : compute_on_inter_element(mim, mf) {}
  void compute_at_face_point(const element_eval_context &c1, const pfem &, const element_eval_context &c2,
                             const pfem &, approx_handle pai) override {
    calls.push_back({c1.convex_num(), c2.convex_num(), c1.face_num(), c2.face_num(), c1.xreal(), c2.xreal(),
                     c1.xref(), c2.xref(), pai->weight(c1.ii())});
  }
  // Visits each face of each convex, so an interior face is walked twice, once from either side.
  // Calls accumulate in the vector; a test that walks again has to clear it first.
  void walk_all(const mesh &m) {
    for (size_type cv : m.convex_index())
      for (short_type f = 0; f < m.structure_of_convex(cv)->nb_faces(); ++f) inter_element_face_integration(cv, f);
  }
};

} // namespace

TEST(InterEltFacePairs, SameMethodMatchesItsOwnPointsInBothOrientations) {
  const pintegration_method p = im("IM_TRIANGLE(4)");
  pinterelt_boundary_integration ib = get_interelt_boundary_integration(p, p);
  // A second request for the same ordered pair of methods must return the same object, with the
  // lists it has already built.
  EXPECT_EQ(ib, get_interelt_boundary_integration(p, p));
  const approx_integration &ai = approx_integration_of(p);
  const auto &R = ai.ref_convex()->points();
  for (short_type f1 = 0; f1 < 3; ++f1)
    for (short_type f2 = 0; f2 < 3; ++f2) {
      // The frame of a triangle's face is its two end points, given as indices into the points of
      // the reference convex.
      const std::vector<short_type> fr1 = face_frame_points(*ai.ref_convex(), f1),
                                    fr2 = face_frame_points(*ai.ref_convex(), f2);
      // The swapped frame stands for a neighbour that lists the shared edge from its other end;
      // the pairing must then run backwards along f2.
      const std::vector<short_type> rev{fr2[1], fr2[0]};
      for (const auto &frame2 : {fr2, rev}) {
        const std::vector<size_type> &idx = ib->face_pair_point_indices(f1, f2, frame2);
        ASSERT_EQ(idx.size(), ai.face_point_count(f1));
        for (size_type k = 0; k < idx.size(); ++k) {
          // An index below the point count of f2 designates one of the second method's own points.
          // With the same method on both sides, no other kind may appear.
          ASSERT_LT(idx[k], ai.face_point_count(f2)) << f1 << f2;
          // The expected position is found without the tested class: the point keeps its relative
          // place along the edge when the frame of f1 is carried onto frame2.
          const base_node y = segment_image(ai.face_point(f1, k), R[fr1[0]], R[fr1[1]], R[frame2[0]], R[frame2[1]]);
          EXPECT_LT(dist(ai.face_point(f2, idx[k]), y), 1e-10) << f1 << " " << f2 << " " << k;
        }
      }
    }
  // The plain form carries frame onto frame; the same face then maps every point on itself.
  const std::vector<size_type> &same = ib->face_pair_point_indices(1, 1);
  for (size_type k = 0; k < same.size(); ++k) EXPECT_EQ(same[k], k);
  EXPECT_EQ(ib->nb_extra_points(), 0u);
  EXPECT_FALSE(ib->warned());
}

TEST(InterEltFacePairs, DifferentMethodsMakeExtraPointsAndWarnOnce) {
  const pintegration_method p1 = im("IM_TRIANGLE(2)"), p2 = im("IM_TRIANGLE(5)");
  pinterelt_boundary_integration ib = get_interelt_boundary_integration(p1, p2);
  // The order of the methods counts: points of the first are located on faces of the second, so
  // the swapped pair is another object.
  EXPECT_NE(ib, get_interelt_boundary_integration(p2, p1));
  const approx_integration &a1 = approx_integration_of(p1), &a2 = approx_integration_of(p2);
  // Capture has to start before the first pair of faces is requested, since the warning is written
  // while the lists are built.
  testing::internal::CaptureStderr();
  for (short_type f1 = 0; f1 < 3; ++f1)
    for (short_type f2 = 0; f2 < 3; ++f2) {
      const std::vector<size_type> &idx = ib->face_pair_point_indices(f1, f2);
      const size_type q2 = a2.face_point_count(f2);
      for (size_type k = 0; k < idx.size(); ++k) {
        // Indices from q2 upwards number the extra points, shifted by the face's own count: with
        // q2 = 3, index 4 would mean extra point 1.
        ASSERT_GE(idx[k], q2);
        // Extra points lie on face f2 of the second convex.
        const base_node &y = ib->extra_point(idx[k] - q2);
        EXPECT_NEAR(a2.ref_convex()->is_in_face(f2, y), 0, 1e-12);
      }
    }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ib->warned());
  // Three faces against three make 9 pairs, and each pair adds one extra point per point of the
  // first method's face.
  EXPECT_EQ(ib->nb_extra_points(), 9 * a1.face_point_count(0));
  const std::string w = "Integration on a face between two elements with non-conforming integration methods";
  ASSERT_NE(err.find(w), std::string::npos);
  // The first and last occurrence coincide, so the warning was printed once although nine pairs
  // needed extra points.
  EXPECT_EQ(err.find(w), err.rfind(w));
  // Asking again reuses the lists: no new extra point.
  ib->face_pair_point_indices(0, 2);
  EXPECT_EQ(ib->nb_extra_points(), 9 * a1.face_point_count(0));
}

TEST(InterEltFacePairs, SegmentsAndErrors) {
  // Faces of segments are points: every point of face f1 maps onto the origin of face f2.
  const pintegration_method g = im("IM_GAUSS1D(3)");
  pinterelt_boundary_integration ib = get_interelt_boundary_integration(g, g);
  for (short_type f1 = 0; f1 < 2; ++f1)
    for (short_type f2 = 0; f2 < 2; ++f2) {
      const std::vector<size_type> &idx = ib->face_pair_point_indices(f1, f2);
      ASSERT_EQ(idx.size(), 1u);
      EXPECT_EQ(idx[0], 0u);
    }
  // A segment has faces 0 and 1 only; the number is checked on the first side, then on the second.
  EXPECT_EQ(message_of([&] { ib->face_pair_point_indices(2, 0); }), "face number invalid");
  EXPECT_EQ(message_of([&] { ib->face_pair_point_indices(0, 2); }), "face number invalid");
  EXPECT_EQ(message_of([&] { get_interelt_boundary_integration(g, im("IM_TRIANGLE(2)")); }), "dimensions mismatch");
  // The dimensions differ here too, 2 against 1, yet the message is about the exact method: that
  // check comes before the one on dimensions.
  EXPECT_EQ(message_of([&] { get_interelt_boundary_integration(im("IM_EXACT_SIMPLEX(2)"), g); }),
            "error estimate work only with approximate integration methods");
}

TEST(InterEltFaceWalk, BothSidesSitAtTheSameRealPoint) {
  struct row {
    const char *what;
    std::function<void(mesh &)> build;
    const char *im1, *im2;  // methods of the even and odd convexes
    size_type degree;
  } rows[] = {
      {"mirrored pair, same method", mirrored_pair, "IM_TRIANGLE(4)", "IM_TRIANGLE(4)", 1},
      {"mirrored pair, other methods", mirrored_pair, "IM_TRIANGLE(2)", "IM_TRIANGLE(6)", 2},
      {"triangle grid", [](mesh &m) { space_test::unit_mesh(m, {3, 2}); }, "IM_TRIANGLE(3)", "IM_TRIANGLE(3)", 1},
      {"tetrahedra", [](mesh &m) { space_test::unit_mesh(m, {2, 2, 1}); }, "IM_TETRAHEDRON(2)",
       "IM_TETRAHEDRON(5)", 1},
      {"quadrangles", [](mesh &m) { regular_unit_mesh(m, {2, 2}, bgeot::parallelepiped_geotrans(2, 1)); },
       "IM_GAUSS_PARALLELEPIPED(2,3)", "IM_GAUSS_PARALLELEPIPED(2,3)", 1},
      {"a quadrangle beside a triangle",
       [](mesh &m) {
         // The shared edge x = 1 joins points 1 and 3. The quadrangle lists them as 1, 3 and the
         // triangle as 3, 1, so this row combines two shapes of convex with opposite orders.
         m.add_point(pt({0, 0}));
         m.add_point(pt({1, 0}));
         m.add_point(pt({0, 1}));
         m.add_point(pt({1, 1}));
         m.add_point(pt({2, 0.5}));
         const size_type quad[4] = {0, 1, 2, 3};
         m.add_convex(bgeot::parallelepiped_geotrans(2, 1), quad);
         m.add_triangle(3, 4, 1);
       },
       "IM_GAUSS_PARALLELEPIPED(2,3)", "IM_TRIANGLE(3)", 1},
      {"P2 triangles", [](mesh &m) { regular_unit_mesh(m, {2, 2}, bgeot::simplex_geotrans(2, 2)); },
       "IM_TRIANGLE(4)", "IM_TRIANGLE(4)", 2},
  };
  for (const row &r : rows) {
    mesh m;
    r.build(m);
    mesh_fem mf(m);
    mf.set_classical_element(short_type(r.degree));
    mesh_im mim(m);
    // Two methods meet on a face only if its convexes have numbers of different parity, as 0 and 1
    // in the mirrored pair.
    for (size_type cv : m.convex_index()) mim.assign_method(cv, im(cv % 2 ? r.im2 : r.im1));
    recorder rec(mim, mf);
    rec.walk_all(m);
    // Every interior face is seen from both sides, at every point of each side's method.
    size_type expected = 0;
    // The count is taken from the mesh, not from the walk. It allows one neighbour per face, which
    // holds for these meshes; the mirrored pair gives the diagonal's points once from each side.
    for (size_type cv : m.convex_index())
      for (short_type f = 0; f < m.structure_of_convex(cv)->nb_faces(); ++f)
        if (m.neighbour_of_convex(cv, f) != bgeot::mesh_structure::none)
          expected += approx_integration_of(mim.method_of_convex(cv)).face_point_count(f);
    EXPECT_EQ(rec.calls.size(), expected) << r.what;
    // Without a recorded call the loop below would pass while checking nothing.
    ASSERT_FALSE(rec.calls.empty()) << r.what;
    for (const auto &c : rec.calls) {
      // This is the property the pairing exists for: a jump is meaningful only if both fields are
      // evaluated at one real point, whatever the order of the vertices or the methods.
      EXPECT_LT(dist(c.x1, c.x2), 1e-12) << r.what << ": convex " << c.cv1 << " face " << c.f1;
      EXPECT_NE(c.cv1, c.cv2);
      // The faces the contexts carry are the ones holding the point.
      EXPECT_NEAR(m.trans_of_convex(c.cv1)->convex_ref()->is_in_face(c.f1, c.r1), 0, 1e-12);
      EXPECT_NEAR(m.trans_of_convex(c.cv2)->convex_ref()->is_in_face(c.f2, c.r2), 0, 1e-12);
    }
  }
}

TEST(InterEltFaceWalk, BoundariesMissingElementsAndSeveralNeighbours) {
  // Three triangles around the segment (0, 1): a face with two neighbours.
  mesh m;
  m.add_point(pt({0, 0}));
  m.add_point(pt({1, 0}));
  m.add_point(pt({0.5, 1}));
  m.add_point(pt({0.5, -1}));
  m.add_point(pt({0.5, 0.5}));
  m.add_triangle(0, 1, 2);
  m.add_triangle(1, 0, 3);
  m.add_triangle(0, 1, 4);
  mesh_fem mf(m);
  mf.set_classical_element(1);
  mesh_im mim(m);
  mim.assign_method(im("IM_TRIANGLE(3)"));
  recorder rec(mim, mf);
  // Face i of a triangle lies opposite its vertex i, so face 2 of (0, 1, 2) is the segment (0, 1).
  rec.inter_element_face_integration(0, 2);  // face (0, 1) of convex 0
  const size_type q = approx_integration_of(im("IM_TRIANGLE(3)")).face_point_count(2);
  // Convexes 1 and 2 both hold the segment, and each gets a full pass over the q points, convex 1
  // first.
  ASSERT_EQ(rec.calls.size(), 2 * q);
  EXPECT_EQ(rec.calls.front().cv2, 1u);
  EXPECT_EQ(rec.calls.back().cv2, 2u);
  rec.calls.clear();
  rec.inter_element_face_integration(0, 0);  // a boundary face
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(message_of([&] { rec.inter_element_face_integration(0, 3); }), "out of range");
  // A convex without element makes no call, and neither does a neighbour without one.
  mf.set_element(1, pfem());
  rec.inter_element_face_integration(1, 2);
  EXPECT_TRUE(rec.calls.empty());
  // Convex 1 is now skipped as a neighbour, which leaves the q calls for convex 2. The recorder
  // was built before the element was removed and must still see the change.
  rec.inter_element_face_integration(0, 2);
  EXPECT_EQ(rec.calls.size(), q);
  // An exact method is refused when the face is walked.
  mesh_im exact(m);
  exact.assign_method(im("IM_EXACT_SIMPLEX(2)"));
  recorder rec2(exact, mf);
  EXPECT_EQ(message_of([&] { rec2.inter_element_face_integration(0, 2); }),
            "error estimate work only with approximate integration methods");
}

// ------------------------------------------------------------------ error estimate

namespace {

// Uses the value at a dof's point as its coefficient, which is right for scalar Lagrange elements
// such as the classical ones used here.
std::vector<double> nodal(const mesh_fem &mf, const std::function<double(const base_node &)> &f) {
  std::vector<double> u(mf.nb_dof());
  for (size_type d = 0; d < u.size(); ++d) u[d] = f(mf.point_of_dof(d));
  return u;
}

} // namespace

TEST(ErrorEstimate, FieldsTheSpaceHoldsExactlyHaveNoJumps) {
  struct row {
    short_type k;
    std::function<double(const base_node &)> u;
  } rows[] = {{1, [](const base_node &x) { return 2 * x[0] - 3 * x[1] + 1; }},
              {2, [](const base_node &x) { return x[0] * x[1]; }},
              {2, [](const base_node &x) { return x[0] * x[0] - 2 * x[1] * x[1] + x[0]; }}};
  mesh m;
  space_test::unit_mesh(m, {4, 3});
  // Renumbering convexes makes neighbours list shared faces in both orders.
  m.swap_convex_indices(0, 5);
  m.swap_convex_indices(3, 10);
  mesh_im mim(m);
  mim.assign_method(im("IM_TRIANGLE(4)"));
  for (const row &r : rows) {
    mesh_fem mf(m);
    mf.set_classical_element(r.k);
    // The output is sized by the bound on convex numbers and filled with 7, so an estimate that
    // added to old values, or left an entry alone, would fail the bound below.
    std::vector<double> err(m.convex_index_bound(), 7.0);
    normal_derivative_jump_estimate(mim, mf, nodal(mf, r.u), err, mesh_region(m.convex_index()));
    // The estimate sums squared jumps, so 1e-20 corresponds to jumps of about 1e-10.
    for (double e : err) EXPECT_LT(std::fabs(e), 1e-20) << r.k;
  }
}

TEST(ErrorEstimate, OneFaceJumpAddedToBothConvexesThenScaled) {
  // u = 0 on convex 0 and x + y - 1 on convex 1: the normal derivative jumps by sqrt(2)
  // along the diagonal of length sqrt(2), so each side receives 2 sqrt(2) times its radius.
  mesh m;
  mirrored_pair(m);
  mesh_fem mf(m);
  mf.set_classical_element(1);
  mesh_im mim(m);
  mim.assign_method(im("IM_TRIANGLE(2)"));
  // Only the corner (1, 1) has x + y above 1.5; the ends of the diagonal have x + y = 1 and get 0,
  // which makes the field vanish on the whole of convex 0.
  const std::vector<double> u = nodal(mf, [](const base_node &x) { return x[0] + x[1] > 1.5 ? 1.0 : 0.0; });
  // The squared jump, 2, integrated over the length sqrt(2).
  const double face = 2 * std::sqrt(2.0);
  std::vector<double> err(2);
  normal_derivative_jump_estimate(mim, mf, u, err, mesh_region(m.convex_index()));
  EXPECT_NEAR(err[0], face * m.convex_radius_estimate(0), 1e-12);
  EXPECT_NEAR(err[1], face * m.convex_radius_estimate(1), 1e-12);

  // Only the higher convex in the region: both entries get the face, the outside one
  // unscaled. Only the lower: the face is integrated from nowhere.
  dal::bit_vector one;
  one.add(1);
  normal_derivative_jump_estimate(mim, mf, u, err, mesh_region(one));
  EXPECT_NEAR(err[0], face, 1e-12);
  EXPECT_NEAR(err[1], face * m.convex_radius_estimate(1), 1e-12);
  // err still holds the values of the previous call, so the exact zeros below also show that old
  // results are cleared.
  dal::bit_vector zero;
  zero.add(0);
  normal_derivative_jump_estimate(mim, mf, u, err, mesh_region(zero));
  EXPECT_EQ(err[0], 0.0);
  EXPECT_EQ(err[1], 0.0);

  // A complex multiple sums the squared moduli; a vector field sums its components.
  std::vector<std::complex<double>> uc(u.size());
  // |1 + 2i|^2 = 1 + 4 = 5, the factor expected on the real result.
  for (size_type i = 0; i < u.size(); ++i) uc[i] = std::complex<double>(1, 2) * u[i];
  normal_derivative_jump_estimate(mim, mf, uc, err, mesh_region(m.convex_index()));
  EXPECT_NEAR(err[1], 5 * face * m.convex_radius_estimate(1), 1e-12);
  mesh_fem mf2(m, 2);
  mf2.set_classical_element(1);
  std::vector<double> u2(2 * u.size());
  // The two components of a node are adjacent in the numbering, at 2i and 2i + 1. Both carry the
  // scalar field, so the estimate doubles.
  for (size_type i = 0; i < u.size(); ++i) u2[2 * i] = u2[2 * i + 1] = u[i];
  normal_derivative_jump_estimate(mim, mf2, u2, err, mesh_region(m.convex_index()));
  EXPECT_NEAR(err[0], 2 * face * m.convex_radius_estimate(0), 1e-12);
}

TEST(ErrorEstimate, RefusalsLeaveTheResultAsItWas) {
  mesh m, other;
  // Both meshes have the same points and triangles but are distinct objects; equal geometry is not
  // enough for the method and the space to match.
  mirrored_pair(m);
  mirrored_pair(other);
  mesh_fem mf(m), mf_other(other);
  mf.set_classical_element(1);
  mf_other.set_classical_element(1);
  mesh_im mim(m), exact(m);
  mim.assign_method(im("IM_TRIANGLE(2)"));
  exact.assign_method(im("IM_EXACT_SIMPLEX(2)"));
  const std::vector<double> u(mf.nb_dof(), 1.0);
  // The value 3 marks untouched entries: the refusals checked before the comparisons below must
  // come before any write.
  std::vector<double> err(2, 3.0), short_err(1, 3.0);
  const mesh_region all(m.convex_index());
  EXPECT_EQ(message_of([&] { normal_derivative_jump_estimate(mim, mf, u, short_err, all); }),
            "error estimate: the output holds 1 entries, one per convex number (2) is needed");
  EXPECT_EQ(message_of([&] { normal_derivative_jump_estimate(mim, mf_other, u, err, all); }),
            "error estimate: the integration method and the space are on different meshes");
  mesh_region faces;
  // This region holds face 1 of convex 0 instead of whole convexes, and the estimate accepts only
  // the latter.
  faces.add(0, 1);
  EXPECT_EQ(message_of([&] { normal_derivative_jump_estimate(mim, mf, u, err, faces); }), "Invalid mesh region");
  EXPECT_EQ(err, std::vector<double>(2, 3.0));
  EXPECT_EQ(short_err, std::vector<double>(1, 3.0));
  EXPECT_EQ(message_of([&] { normal_derivative_jump_estimate(exact, mf, u, err, all); }),
            "error estimate work only with approximate integration methods");
  // An empty region gives zeros.
  normal_derivative_jump_estimate(mim, mf, u, err, mesh_region());
  EXPECT_EQ(err, std::vector<double>(2, 0.0));
}
