// Region and list readers of the mesh commands, and the triangles drawn for a list of
// convexes and faces.
#include "velmorint_mesh.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "velmor/velmor_mesh.h"
#include "velmor/velmor_regular_meshes.h"
#include "velmorint_mesh_misc.h"
#include "vmi_test_records.h"

using namespace velmorint;
using testrec::error_of;

namespace {

// Relies on the region's own print, which writes zero-based convex numbers in rising order, "/f"
// for a zero-based face, and a blank after each entry, the last included; the expected strings
// below need that trailing blank.
std::string text_of(const velmor::mesh_region &r) {
  std::ostringstream o;
  r.print(o);
  return o.str();
}

// The values fill the array column by column, so with two rows each consecutive pair is one convex
// number and its face number.
iarray ints(testrec::records &rec, std::vector<uint32_t> dims, std::vector<int32_t> v) {
  return iarray(rec.int32(dims, v));
}

// Number of triangles drawn and their total area (for 2-D meshes).
std::pair<unsigned, double> drawn(const velmor::mesh &m, unsigned n, const convex_face_list &l) {
  mexargs_out out(1);
  eval_on_triangulated_surface(m, n, l, out);
  darray O(out.output_buffer().front());
  // Each column of the output is one triangle, so the column count is the number drawn.
  const unsigned d = unsigned(m.dim()), cols = O.getn();
  double area = 0;
  // The row indices below fit three (x, y) points; in other dimensions the loop is skipped and the
  // area stays 0.
  for (unsigned j = 0; j < cols && d == 2; ++j) {
    const double ax = O(2, j) - O(0, j), ay = O(3, j) - O(1, j), bx = O(4, j) - O(0, j), by = O(5, j) - O(1, j);
    // Half the absolute cross product, so a triangle's orientation cannot cancel another's area:
    // (0,0), (1,0), (0,1) adds 0.5.
    area += 0.5 * std::fabs(ax * by - ay * bx);
  }
  return {cols, area};
}

} // namespace

TEST(VelmorintMesh, RegionsFromArrays) {
  testrec::records rec;
  velmor::mesh m;
  velmor::regular_mesh_from_string("GT='GT_PK(2,1)'; NSUBDIV=[1,1]", m);
  // Input numbers start at 1, and the repeated convex 2 appears once in the region.
  EXPECT_EQ(text_of(mesh_region_from_array(ints(rec, {1, 3}, {2, 1, 2}))), "0 1 ");
  // The columns are (2, 3) and (1, 0): face 3 of convex 2 prints as 1/2, while face 0 means the
  // whole of convex 1.
  EXPECT_EQ(text_of(mesh_region_from_array(ints(rec, {2, 2}, {2, 3, 1, 0}))), "0 1/2 ");
  EXPECT_EQ(error_of([&] { mesh_region_from_array(ints(rec, {3, 1}, {1, 1, 1})); }),
            "too much rows for mesh_region description (2 max)");
  // Caught by hand because the exception's type is checked as well as its text.
  try {
    mesh_region_from_array(ints(rec, {2, 1}, {1, 33}));
    FAIL();
  } catch (const std::out_of_range &e) {
    EXPECT_STREQ(e.what(), "invalid bitset<N> position");
  }
  // These need the mesh to be refused: it has two triangles, so neither a convex 7 nor a fifth
  // face exists. The messages quote the numbers as given, from 1.
  iarray bad_cv = ints(rec, {1, 1}, {7}), bad_face = ints(rec, {2, 1}, {1, 5});
  EXPECT_EQ(error_of([&] { mesh_region_from_array_for_mesh(m, &bad_cv); }), "the convex 7 is not part of the mesh");
  EXPECT_EQ(error_of([&] { mesh_region_from_array_for_mesh(m, &bad_face); }),
            "face 5 of convex 1(GT_PK(2,1)) does not exist");
  // A null array selects all the convexes of the mesh.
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
  // Leaves only zero-based convex 1, so the list must follow the mesh's numbering and not count
  // from 0.
  m.sup_convex(0);
  convex_face_list l;
  build_convex_face_list(nullptr, m, l);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].cv, 1u);
  // 255 marks a whole convex rather than one of its faces; an explicit face 0 gives the same value
  // below.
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
  // The meshes cover the unit square, hence area 1. The second row has 2 quadrangles, each cut
  // into 2 x 3 x 3 triangles, which makes 36.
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
    // The count alone would miss gaps or overlaps between the triangles.
    EXPECT_NEAR(d.second, r.area, 1e-12);
  }
  testrec::records rec;
  velmor::mesh t;
  velmor::regular_mesh_from_string("GT='GT_PK(3,1)'; NSUBDIV=[1,1,1]", t);
  convex_face_list l;
  build_convex_face_list(nullptr, t, l);
  EXPECT_EQ(error_of([&] { drawn(t, 1, l); }),
            "cannot draw a 3D convex (convex nb 0), please specify faces (see vm_mesh_get(m,'outer faces') for "
            "example)");
  iarray faces = ints(rec, {2, 2}, {1, 1, 1, 2});
  // Replaces the earlier contents of the list; tetrahedra left in it would raise the error above
  // again. The two straight faces of convex 1 give one triangle each.
  build_convex_face_list(&faces, t, l);
  EXPECT_EQ(drawn(t, 1, l).first, 2u);
  velmor::mesh line;
  velmor::regular_mesh_from_string("GT='GT_PK(1,1)'", line);
  build_convex_face_list(nullptr, line, l);
  EXPECT_EQ(error_of([&] { drawn(line, 1, l); }), "This function do not handle 1D meshes (only 2D or 3D)");
}
