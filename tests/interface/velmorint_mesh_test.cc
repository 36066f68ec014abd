// Region and list readers of the mesh commands, and the triangles drawn for a list of
// convexes and faces.
#include "interface/objects/velmorint_mesh.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "mesh/velmor_regular_meshes.h"
#include "interface/objects/velmorint_mesh_misc.h"
#include "vmi_test_records.h"

using namespace velmorint;
using testrec::error_of;

namespace {

std::string text_of(const velmor::mesh_region &r) {
  std::ostringstream o;
  r.print(o);
  return o.str();
}

iarray ints(testrec::records &rec, std::vector<uint32_t> dims, std::vector<int32_t> v) {
  return iarray(rec.int32(dims, v));
}

// Number of triangles drawn and their total area (for 2-D meshes).
std::pair<unsigned, double> drawn(const velmor::mesh &m, unsigned n, const convex_face_list &l) {
  // The triangles come back as the first record of the output list, one column per triangle; in
  // 2-D, rows 0 to 5 are x0, y0, x1, y1, x2, y2.
  mexargs_out out(1);
  eval_on_triangulated_surface(m, n, l, out);
  darray O(out.output_buffer().front());
  const unsigned d = unsigned(m.dim()), cols = O.getn();
  double area = 0;
  // The area is summed in 2-D only; for another dimension the loop ends at once and the pair holds
  // the count with area 0.
  for (unsigned j = 0; j < cols && d == 2; ++j) {
    const double ax = O(2, j) - O(0, j), ay = O(3, j) - O(1, j), bx = O(4, j) - O(0, j), by = O(5, j) - O(1, j);
    // Half the absolute cross product of two edges, so the order of the vertices does not matter:
    // (0,0), (1,0), (0,1) gives 0.5 * |1*1 - 0*0| = 0.5.
    area += 0.5 * std::fabs(ax * by - ay * bx);
  }
  return {cols, area};
}

} // namespace

TEST(VelmorintMesh, RegionsFromArrays) {
  testrec::records rec;
  velmor::mesh m;
  velmor::regular_mesh_from_string("GT='GT_PK(2,1)'; NSUBDIV=[1,1]", m);
  // Convex numbers start at 1 in the array and at 0 in the region; the second 2 adds nothing.
  EXPECT_EQ(text_of(mesh_region_from_array(ints(rec, {1, 3}, {2, 1, 2}))), "0 1 ");
  // Values run column by column: (2,3) is face 3 of convex 2, printed 1/2, and (1,0) is the whole
  // of convex 1, since face 0 means no face.
  EXPECT_EQ(text_of(mesh_region_from_array(ints(rec, {2, 2}, {2, 3, 1, 0}))), "0 1/2 ");
  EXPECT_EQ(error_of([&] { mesh_region_from_array(ints(rec, {3, 1}, {1, 1, 1})); }),
            "too much rows for mesh_region description (2 max)");
  try {
    mesh_region_from_array(ints(rec, {2, 1}, {1, 33}));
    FAIL();
  } catch (const std::out_of_range &e) {
    EXPECT_STREQ(e.what(), "invalid bitset<N> position");
  }
  // With a mesh at hand the numbers are checked against it: its two triangles are convexes 1 and 2
  // with three faces each, so convex 7 and face 5 are refused.
  iarray bad_cv = ints(rec, {1, 1}, {7}), bad_face = ints(rec, {2, 1}, {1, 5});
  EXPECT_EQ(error_of([&] { mesh_region_from_array_for_mesh(m, &bad_cv); }), "the convex 7 is not part of the mesh");
  EXPECT_EQ(error_of([&] { mesh_region_from_array_for_mesh(m, &bad_face); }),
            "face 5 of convex 1(GT_PK(2,1)) does not exist");
  EXPECT_EQ(text_of(mesh_region_from_array_for_mesh(m, nullptr)), "0 1 ");

  const vmi_array *list = rec.int32({2, 2}, {1, 0, 2, 2}), *word = rec.str("x");
  mexargs_in in(1, &list);
  EXPECT_EQ(text_of(to_mesh_region(in.pop())), "0 1/1 ");
  mexargs_in s(1, &word);
  EXPECT_EQ(error_of([&] { to_mesh_region(s.pop()); }), "expected a mesh region!");
}

TEST(VelmorintMesh, ConvexFaceLists) {
  testrec::records rec;
  velmor::mesh m;
  velmor::regular_mesh_from_string("GT='GT_PK(2,1)'; NSUBDIV=[1,1]", m);
  // Leaves only the convex with index 1, so the default list must take its numbers from the mesh
  // instead of counting from 0.
  m.sup_convex(0);
  convex_face_list l;
  build_convex_face_list(nullptr, m, l);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].cv, 1u);
  // 255 in f marks an entry for the whole convex.
  EXPECT_EQ(l[0].f, 255u);
  iarray whole = ints(rec, {2, 1}, {2, 0});
  build_convex_face_list(&whole, m, l);
  EXPECT_EQ(l[0].f, 255u);
  iarray three = ints(rec, {3, 1}, {2, 1, 1}), gone = ints(rec, {1, 1}, {1});
  EXPECT_EQ(error_of([&] { build_convex_face_list(&three, m, l); }), "too much rows (2 max)");
  EXPECT_EQ(error_of([&] { build_convex_face_list(&gone, m, l); }), "the convex 1 is not part of the mesh");
}

TEST(VelmorintMesh, TriangulatedSurfaces) {
  struct row {
    const char *text;
    unsigned n, triangles;
    double area;
  };
  // Each mesh fills the unit square, so the area stays 1 however finely it is cut. The counts are
  // 2 triangles; 2 quadrangles * 2 * 3 * 3 = 36; 2 triangles * 3 * 3 = 18; 1 quadrangle * 2 * 2 *
  // 2 = 8.
  const row rows[] = {
      {"GT='GT_PK(2,1)'; NSUBDIV=[1,1]", 4, 2, 1},   // straight: never refined
      {"GT='GT_QK(2,1)'; NSUBDIV=[2,1]", 3, 36, 1},  // bilinear: 2 n x n per quadrangle
      {"GT='GT_PK(2,2)'; NSUBDIV=[1,1]", 3, 18, 1},  // curved kind: n x n per triangle
      {"GT='GT_QK(2,2)'; NSUBDIV=[1,1]", 2, 8, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    velmor::mesh m;
    velmor::regular_mesh_from_string(r.text, m);
    convex_face_list l;
    build_convex_face_list(nullptr, m, l);
    auto d = drawn(m, r.n, l);
    EXPECT_EQ(d.first, r.triangles);
    EXPECT_NEAR(d.second, r.area, 1e-12);
  }
  testrec::records rec;
  velmor::mesh t;
  velmor::regular_mesh_from_string("GT='GT_PK(3,1)'; NSUBDIV=[1,1,1]", t);
  convex_face_list l;
  // Without an array the list holds whole tetrahedra, which are refused; this message counts
  // convexes from 0.
  build_convex_face_list(nullptr, t, l);
  EXPECT_EQ(error_of([&] { drawn(t, 1, l); }),
            "cannot draw a 3D convex (convex nb 0), please specify faces (see vm_mesh_get(m,'outer faces') for "
            "example)");
  // Columns (1,1) and (1,2) are two faces of the first tetrahedron, each flat and drawn as one
  // triangle.
  iarray faces = ints(rec, {2, 2}, {1, 1, 1, 2});
  build_convex_face_list(&faces, t, l);
  EXPECT_EQ(drawn(t, 1, l).first, 2u);
  velmor::mesh line;
  velmor::regular_mesh_from_string("GT='GT_PK(1,1)'", line);
  build_convex_face_list(nullptr, line, l);
  EXPECT_EQ(error_of([&] { drawn(line, 1, l); }), "This function do not handle 1D meshes (only 2D or 3D)");
}

TEST(VelmorintMesh, TriangulatedSurfacesWithFieldValues) {
  // Two rows of fields on P1 and P2 spaces: every vertex of every drawn triangle carries
  // the fields' values there, row after row below the coordinates.
  struct row {
    // Degree of the element. Each u lies in the space of that degree, so its interpolant is exact
    // at the refined points too and 1e-12 can be asked for.
    short k;
    std::function<double(double, double, unsigned)> u;  // field row s at (x, y)
  } rows[] = {{1, [](double x, double y, unsigned s) { return s == 0 ? x : 2 * y + 1; }},
              {2, [](double x, double y, unsigned s) { return s == 0 ? x * y : x * x - y; }}};
  velmor::mesh m;
  velmor::regular_mesh_from_string("GT='GT_PK(2,1)'; NSUBDIV=[2,1]", m);
  convex_face_list l;
  build_convex_face_list(nullptr, m, l);
  for (const row &r : rows) {
    SCOPED_TRACE(r.k);
    velmor::mesh_fem mf(m);
    mf.set_classical_element(velmor::short_type(r.k));
    testrec::records rec;
    const unsigned n = mf.nb_dof();
    std::vector<double> v(2 * n);
    for (unsigned d = 0; d < n; ++d)
      for (unsigned s = 0; s < 2; ++s) v[s + 2 * d] = r.u(mf.point_of_dof(d)[0], mf.point_of_dof(d)[1], s);
    const darray U(rec.dbl({2, n}, v));
    mexargs_out out(1);
    eval_on_triangulated_surface(&mf, U, m, 3, l, out);
    darray O(out.output_buffer().front());
    // Six coordinate rows, then three vertex values for each of two fields: 6 + 2 * 3 = 12. Field
    // 1 at vertex 2 is in row 6 + 3 * 1 + 2 = 11, and its point in rows 4 and 5.
    ASSERT_EQ(O.getm(), 12u);
    ASSERT_EQ(O.getn(), 4u * 9u);  // refined 3 times even though the triangles are straight
    for (unsigned j = 0; j < O.getn(); ++j)
      for (unsigned vx = 0; vx < 3; ++vx)
        for (unsigned s = 0; s < 2; ++s)
          EXPECT_NEAR(O(6 + 3 * s + vx, j), r.u(O(2 * vx, j), O(2 * vx + 1, j), s), 1e-12) << j;
  }
  // Refusals: a field of the wrong width, a convex without element, a reduced space.
  velmor::mesh_fem mf(m);
  mf.set_classical_element(1);
  testrec::records rec;
  // The P1 space on this 2 x 1 grid has 3 * 2 = 6 dofs, against 3 columns here.
  const darray narrow(rec.dbl({1, 3}, {1, 2, 3}));
  std::vector<bgeot::base_node> P(1, bgeot::base_node(2));
  bgeot::base_matrix V;
  EXPECT_EQ(error_of([&] { interpolate_field_on_convex(mf, 0, P, narrow, V); }), "wrong nb of columns for U");
  const darray U(rec.dbl({1, 6}, {1, 2, 3, 4, 5, 6}));
  mf.set_element(1, velmor::pfem());
  EXPECT_EQ(error_of([&] { interpolate_field_on_convex(mf, 1, P, U, V); }),
            "convex 2 has no finite element in the mesh_fem");
  // Gives convex 2 its element back, so that the next refusal comes from the reduction alone.
  mf.set_classical_element(1);
  // No entry is written to R or E: assigning them is enough to make the space count as reduced.
  velmor::reduction_matrix_type R(mf.nb_dof(), mf.nb_dof());
  velmor::extension_matrix_type E(mf.nb_dof(), mf.nb_dof());
  mf.assign_reduction_matrices(R, E);
  EXPECT_EQ(error_of([&] { interpolate_field_on_convex(mf, 0, P, U, V); }),
            "cannot evaluate a field on a reduced mesh_fem");
}
