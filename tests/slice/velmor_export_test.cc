// The writers' bytes, and their files read back by the real readers.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "slice/velmor_dx_export.h"
#include "slice/velmor_export.h"
#include "space/velmor_mesh_fem.h"
#include "slice/velmor_mesh_slice.h"
#include "slice/velmor_pos_export.h"
#include "mesh/velmor_regular_meshes.h"
#include "scratch_dir_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::pt;

namespace {

// Reads in binary mode so that zero bytes and line ends come back as written. A file that cannot
// be opened gives an empty string, so the failure shows up in the caller's checks and not here.
std::string slurp(const std::string &f) {
  std::ifstream in(f, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// 1 + x + 2y - z, and the vector (x, -y, 2z) and tensor (i+1) x + j of the checker.
double scalar_f(const base_node &p) { return 1 + p[0] + 2 * (p.size() > 1 ? p[1] : 0) - (p.size() > 2 ? p[2] : 0); }
double component_f(const base_node &p, size_type c, size_type Q, size_type dim) {
  // With i = c % dim and j = c / dim the components run column by column: for dim = 2, c = 2 is i
  // = 0, j = 1 and gives x + 1. The test Q >= 4 keeps a scalar on a 1-D mesh from being taken for
  // a tensor.
  if (Q == dim * dim && Q >= 4) return double(c % dim + 1) * p[0] + double(c / dim);
  // This return also keeps the two lines below within s and p: component 2 of a field on a planar
  // mesh gives the constant 2 and reads no third coordinate.
  if (c >= 3 || c >= p.size()) return double(c); // fields no reader checks
  const double s[3] = {1, -1, 2};
  return s[c] * p[c];
}

// Takes the value of each dof at that dof's own point. The scalar, vector and tensor formulas are
// affine in the coordinates, so the Lagrange elements of degree one or more used here reproduce
// them exactly, and a reader can check them at every written point.
std::vector<double> field_of(const mesh_fem &mf) {
  std::vector<double> U(mf.nb_dof());
  const size_type Q = mf.get_qdim(), dim = mf.linked_mesh().dim();
  for (size_type d = 0; d < U.size(); ++d)
    U[d] = Q == 1 ? scalar_f(mf.point_of_dof(d)) : component_f(mf.point_of_dof(d), mf.component_of_dof(d), Q, dim);
  return U;
}

} // namespace

TEST(VtkWriter, BytesOfTheEncodings) {
  const scratch_test::scratch_dir dir("velmor_export_test");
  mesh m;
  space_test::unit_mesh(m, {1, 1});
  {
    // The braces destroy the writer before slurp opens its file; the other tests that read a file
    // back do the same.
    vtk_export v(dir.file("bin.vtk"), false);
    v.export_mesh(m);
    v.write_structure();
  }
  const std::string b = slurp(dir.file("bin.vtk"));
  // The 57 characters are three full lines of 27, 21 and 7 characters and the first two letters of
  // the DATASET line.
  EXPECT_EQ(b.substr(0, 57), "# vtk DataFile Version 2.0\nExported by velmor++\nBINARY\nDA");
  // The 7 is the length of the searched text, so p is the first byte of the coordinates. Two
  // 4-byte floats, x and y, come before the third coordinate at p + 8.
  const size_t p = b.find(" float\n") + 7;
  // The first point is (0, 0, 0) or some corner; its third coordinate is 0, stored big-endian.
  EXPECT_EQ(b.substr(p + 8, 4), std::string(4, '\0'));
  // Two triangles take 2 * (1 + 3) = 8 integers, a node count and three node numbers each. The 10
  // skips the heading itself.
  const size_t c = b.find("CELLS 2 8\n") + 10;
  // The explicit length 4 is needed: built from the literal alone, the string would stop at its
  // first zero byte and be empty.
  EXPECT_EQ(b.substr(c, 4), std::string("\0\0\0\3", 4)) << "a 3-node cell count, big-endian";
  {
    vtk_export v(dir.file("one.vtk"), false);
    v.export_mesh(m);
    // The last argument chooses between point data (false) and cell data (true). Here there is one
    // value for each of the 4 points.
    v.write_attribute(std::vector<double>(4, 1.0), "one", 1, false);
  }
  // The last five bytes are 1.0 as a big-endian float, 3f 80 00 00, and the line break.
  const std::string o = slurp(dir.file("one.vtk"));
  // Each binary block ends with a line break, as VTK's own writer does.
  EXPECT_EQ(o.substr(o.size() - 5), std::string("\x3f\x80\0\0\n", 5));
  // The leading line break in each keyword checks that a heading starts on its own line even right
  // after binary data, where a missing separator would glue the two together.
  for (const char *keyword : {"\nCELLS ", "\nCELL_TYPES ", "\nPOINT_DATA "})
    EXPECT_NE(o.find(keyword), std::string::npos) << keyword;

  {
    vtk_export v(dir.file("ascii.vtk"), true);
    v.export_mesh(m);
    // The blank, the control byte and the non-ASCII byte of the name must each come out as an
    // underscore. The values exercise the printing to six significant digits, which turns
    // 123456789 into 1.23457e+08.
    v.write_attribute({0.5, 1e-7, 123456789, -2}, "a name\x01\xe9", 1, false);
    // Eight values over 4 points make two components per point. The file must hold three, so the
    // pair 1 2 is written as 1 2 0.
    v.write_attribute({1, 2, 3, 4, 5, 6, 7, 8}, "vec", 2, false);
    v.write_attribute({0.25, 0.5}, "c", 1, true);
    // Going back to point data after the cell data must open a second POINT_DATA section. With
    // four values per point on a planar mesh, the first point's 1 2 3 4 becomes the rows 1 3 and 2
    // 4.
    v.write_attribute({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "t", 4, false);
  }
  const std::string a = slurp(dir.file("ascii.vtk"));
  EXPECT_NE(a.find("SCALARS a_name__ float 1\nLOOKUP_TABLE default\n 0.5 1e-07 1.23457e+08 -2\n"), std::string::npos);
  EXPECT_NE(a.find("\nPOINT_DATA 4\n\n"), std::string::npos);
  EXPECT_NE(a.find("VECTORS vec float\n 1 2 0 3 4 0 5 6 0 7 8 0\n"), std::string::npos);
  EXPECT_NE(a.find("\nCELL_DATA 2\n\n\nSCALARS c float 1\nLOOKUP_TABLE default\n 0.25 0.5\n"), std::string::npos);
  // A 2 x 2 tensor, read column by column, padded to 3 x 3.
  EXPECT_NE(a.find("TENSORS t float\n 1 3 0\n 2 4 0\n 0 0 0\n"), std::string::npos);
  size_t n = 0;
  // Counts the headings, moving on one character after each hit. The first two attributes share
  // one section, so three point attributes give two headings.
  for (size_t k = a.find("POINT_DATA"); k != std::string::npos; k = a.find("POINT_DATA", k + 1)) ++n;
  EXPECT_EQ(n, 2u) << "point, point, cell, point data write two point sections";
}

TEST(VtkWriter, RefusedRequests) {
  const scratch_test::scratch_dir dir("velmor_export_test");
  mesh m, m3;
  space_test::unit_mesh(m, {1, 1});
  space_test::unit_mesh(m3, {1, 1, 1});
  mesh_fem mf(m);
  mf.set_classical_element(1);
  vtk_export v(dir.file("bad.vtk"), true);
  // Without an exported geometry there is nothing to attach data to, and both calls must say so.
  EXPECT_NE(bgeot_test::message_of([&] { v.write_structure(); }).find("nothing to write"), std::string::npos);
  EXPECT_NE(bgeot_test::message_of([&] { v.write_attribute({1}, "x", 1, false); }).find("nothing to write"), std::string::npos);
  v.export_mesh_fem(mf);
  std::vector<double> twice(2 * mf.nb_dof(), 1.0);
  // The space has 4 dofs and one component, so 8 values are refused and not taken as two values
  // per dof, unlike in the OpenDX writer.
  EXPECT_NE(bgeot_test::message_of([&] { v.write_field(mf, twice, "u"); }).find("inconsistency in the size of the dataset: 8 != 4*1"),
            std::string::npos);
  // Twenty values are five for each of the 4 points, which fits neither a vector of at most three
  // components nor a 2 x 2 tensor.
  EXPECT_NE(bgeot_test::message_of([&] { v.write_attribute(std::vector<double>(20, 0), "u", 5, false); }).find("dimension > 3"),
            std::string::npos);
  // A space without elements has no dofs, so the empty vector has the matching size; the call must
  // be refused all the same.
  mesh_fem none(m);
  EXPECT_NE(bgeot_test::message_of([&] { v.write_field(none, {}, "u"); }).find("Dimensions mismatch"), std::string::npos);
  vtk_export v3(dir.file("bad3.vtk"), true);
  v3.export_mesh(m3);
  // Four components pass as a 2 x 2 tensor on the planar mesh of the previous test, but must be
  // refused on a 3-D mesh.
  EXPECT_NE(bgeot_test::message_of([&] { v3.write_attribute(std::vector<double>(8 * 4, 0), "u", 4, false); }).find("dimension > 3"),
            std::string::npos);
  EXPECT_NE(bgeot_test::message_of([] { vtk_export w("/nonexistent-dir/x.vtk"); }).find("impossible to write to vtk file"),
            std::string::npos);
  // An empty slice writes empty sections; a field on it is an empty dataset.
  stored_mesh_slice empty;
  {
    vtk_export ve(dir.file("empty.vtk"), true);
    ve.export_slice(empty);
    ve.write_field(mf, std::vector<double>(mf.nb_dof(), 1.0), "u");
  }
  EXPECT_NE(slurp(dir.file("empty.vtk")).find("POINTS 0 float\n\nCELLS 0 0\n\nCELL_TYPES 0\n"), std::string::npos);
}

TEST(VtkWriter, FilesReadByVtk) {
  const scratch_test::scratch_dir dir("velmor_export_test");
  // The manifest tells the Python checker what to expect: a line per file with its path, point
  // count, cell count, dimension, cell types and fields, and "same" lines naming two files to
  // compare.
  std::ofstream manifest(dir.file("manifest.txt"));
  struct space_case {
    const char *name, *mesh, *fem; // fem: "" for a mesh export
    // The counts follow from a 2 x 2 (x 2) grid: 3 * 3 = 9 points at degree one, 5 * 5 = 25 at
    // degree two. The q2 case has 21 because the 4 element centres are left out, and disc has 8
    // triangles * 3 own points = 24.
    size_type points;
    // These are VTK cell type numbers. The p3 case expects the quadratic triangle, 22, and the
    // points of degree two, so cubic elements are written as quadratic ones. Moving the nodes
    // turns the axis-aligned types 8 and 11 into the general 9 and 12.
    const char *types;
  } cases[] = {
      {"p1", "GT='GT_PK(2,1)'", "FEM_PK(2,1)", 9, "5"},
      {"p2", "GT='GT_PK(2,1)'", "FEM_PK(2,2)", 25, "22"},
      {"p3", "GT='GT_PK(2,1)'", "FEM_PK(2,3)", 25, "22"},
      {"q1", "GT='GT_QK(2,1)'", "FEM_QK(2,1)", 9, "8"},
      {"q1noised", "GT='GT_QK(2,1)'; NOISED=1", "FEM_QK(2,1)", 9, "9"},
      {"q2", "GT='GT_QK(2,1)'", "FEM_QK(2,2)", 21, "23"},
      {"hex", "GT='GT_QK(3,1)'", "FEM_QK(3,1)", 27, "11"},
      {"hexnoised", "GT='GT_QK(3,1)'; NOISED=1", "FEM_QK(3,1)", 27, "12"},
      {"tet", "GT='GT_PK(3,1)'", "FEM_PK(3,1)", 27, "10"},
      {"tet2", "GT='GT_PK(3,1)'", "FEM_PK(3,2)", 125, "24"},
      {"prism", "GT='GT_PRISM(3,1)'", "FEM_PK_PRISM(3,1)", 27, "13"},
      {"disc", "GT='GT_PK(2,1)'", "FEM_PK_DISCONTINUOUS(2,1)", 24, "5"},
      {"mesh", "GT='GT_PK(2,1)'", "", 9, "5"},
      {"meshp2geo", "GT='GT_PK(2,2)'", "", 25, "22"},
  };
  for (const auto &c : cases)
    for (bool ascii : {true, false}) {
      mesh m;
      regular_mesh_from_string(c.mesh, m);
      const std::string f = dir.file(std::string(c.name) + (ascii ? "_a.vtk" : "_b.vtk"));
      {
        vtk_export v(f, ascii);
        std::string fields;
        if (*c.fem == 0) {
          v.export_mesh(m);
          v.write_structure();
          v.write_mesh_quality(m);
          fields = "convex_quality:c";
        } else {
          mesh_fem mf(m);
          mf.set_element(fem_from_name(c.fem));
          // The tensor space needs dim * dim components, 4 or 9, for component_f to choose its
          // tensor formula.
          mesh_fem mfv(m, 3), mft(m, dim_type(m.dim() * m.dim()));
          mfv.set_element(fem_from_name(c.fem));
          mft.set_element(fem_from_name(c.fem));
          v.export_mesh_fem(mf);
          v.write_field(mf, field_of(mf), "scalar");
          // The vector is written in three dimensions only: on a planar mesh component_f would
          // give the constant 2 as third component and not 2z = 0.
          if (m.dim() == 3) {
            v.write_field(mfv, field_of(mfv), "vector");
            v.write_field(mft, field_of(mft), "tensor");
            fields = "scalar:f,vector:v,tensor:t";
          } else {
            v.write_field(mft, field_of(mft), "tensor");
            fields = "scalar:f,tensor:t";
          }
        }
        v.finish();
        // The cell count and dimension come from the mesh, while the point count and types come
        // from the table, so a writer that drops or duplicates points is caught.
        manifest << f << " " << c.points << " " << m.nb_convex() << " " << m.dim() << " " << c.types << " " << fields
                 << "\n";
      }
    }
  for (const auto &c : cases)
    manifest << "same " << dir.file(std::string(c.name) + "_a.vtk") << " " << dir.file(std::string(c.name) + "_b.vtk")
             << "\n";

  // Slices: a plane through a refined cube, the boundary of a square, points, with fields.
  mesh cube, sq;
  space_test::unit_mesh(cube, {2, 2, 2});
  space_test::unit_mesh(sq, {2, 2});
  mesh_fem mf(cube), mfv(cube, 3), mft(cube, 9);
  for (mesh_fem *p : {&mf, &mfv, &mft}) p->set_classical_element(1);
  stored_mesh_slice plane, border, points;
  // The plane is x + 2y + 3z = 1.8, and VOLBOUND keeps the cut itself, which gives triangles in
  // space.
  slicer_half_space hs(pt({0.3, 0.3, 0.3}), pt({1, 2, 3}), slicer_volume::VOLBOUND);
  plane.build(cube, hs, 2);
  mesh_region outer;
  outer_faces_of_mesh(sq, mesh_region::all_convexes(), outer);
  slicer_none none;
  // slicer_none cuts nothing, so the boundary slicer is left with the outer faces of the whole
  // square.
  slicer_boundary bnd(sq, &none, outer);
  border.build(sq, bnd, 2);
  {
    mesh_slicer ms(cube);
    // The recording action fills points while ms runs, so the slice is complete once exec returns.
    slicer_build_stored_mesh_slice rec(points);
    ms.push_back_action(rec);
    ms.exec(std::vector<base_node>{pt({0.1, 0.2, 0.3}), pt({0.7, 0.7, 0.1})});
  }
  for (bool ascii : {true, false}) {
    const std::string sfx = ascii ? "_a.vtk" : "_b.vtk";
    {
      vtk_export v(dir.file("plane" + sfx), ascii);
      v.export_slice(plane);
      v.write_field(mf, field_of(mf), "scalar");
      v.write_field(mfv, field_of(mfv), "vector");
      v.write_field(mft, field_of(mft), "tensor");
      v.write_mesh_quality(cube);
    }
    manifest << dir.file("plane" + sfx) << " " << plane.nb_points() << " " << plane.nb_simplexes()
             << " 3 5 scalar:f,vector:v,tensor:t,convex_quality:q\n";
    {
      vtk_export v(dir.file("border" + sfx), ascii);
      v.export_slice(border);
      v.write_structure();
    }
    // The count 16 is 4 sides * 2 mesh edges * 2 refined segments, and type 3 is the VTK line.
    manifest << dir.file("border" + sfx) << " " << border.nb_points() << " 16 2 3\n";
    {
      vtk_export v(dir.file("points" + sfx), ascii);
      v.export_slice(points);
      v.write_field(mf, field_of(mf), "scalar");
    }
    // In a slice of points every cell is a single vertex, VTK type 1, so the cell count equals the
    // point count.
    manifest << dir.file("points" + sfx) << " " << points.nb_points() << " " << points.nb_points() << " 3 1 scalar:f\n";
  }
  manifest << "same " << dir.file("plane_a.vtk") << " " << dir.file("plane_b.vtk") << "\n";
  // This is a lower bound because a point on a face shared by several convexes is recorded once
  // for each of them.
  EXPECT_GE(points.nb_points(), 2u);
  // Closing flushes the manifest; the script started below would otherwise read it incomplete.
  manifest.close();
  const std::string cmd =
      std::string("/usr/bin/python3 ") + VM_TEST_DATA_DIR + "/../slice/vtk_check.py " + dir.file("manifest.txt") + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(PosWriter, RecordsAndViews) {
  const scratch_test::scratch_dir dir("velmor_export_test");
  mesh sq;
  regular_mesh_from_string("GT='GT_QK(2,1)'; NSUBDIV=[1, 1]", sq);
  mesh_fem mf(sq, 2);
  mf.set_classical_element(1);
  {
    pos_export p(dir.file("q.pos"));
    p.write_mesh_view(sq);
    // The space has two components on a planar mesh, so field_of gives the vector (x, -y); at the
    // node (1, 1) that is (1, -1), padded with a zero.
    p.write_field_view(mf, field_of(mf), "vec");
    mesh_fem s(sq);
    s.set_classical_element(2);
    p.write_field_view(s, field_of(s), "p2 on q1");
  }
  const std::string q = slurp(dir.file("q.pos"));
  // The unnamed mesh view gets the name "mesh 0", and what stands before it must be exactly the
  // file header.
  EXPECT_EQ(q.substr(0, q.find("View \"mesh 0\"")),
            "/* Exported by Velmor++ */\nGeneral.FastRedraw = 0;\nGeneral.ColorScheme = 1;\n");
  // The quadrangle's nodes in the order 0, 1, 3, 2 of the element; zeros in the geometry view.
  EXPECT_NE(q.find("View \"mesh 0\" {\nSQ(0,0,0.00,1,0,0.00,1,1,0.00,0,1,0.00){0,0,0,0};\n};\nView[0].ShowScale = 0;\n"
                   "View[0].ShowElement = 1;\nView[0].DrawScalars = 0;\nView[0].DrawVectors = 0;\nView[0].DrawTensors = 0;\n"),
            std::string::npos)
      << q;
  EXPECT_NE(q.find("VQ(0,0,0.00,1,0,0.00,1,1,0.00,0,1,0.00){0,0,0.00,1,0,0.00,1,-1,0.00,0,-1,0.00};\n"),
            std::string::npos)
      << q;
  // Views are numbered from 0 in the order they are written: the mesh, "vec", then "p2 on q1",
  // which is number 2.
  EXPECT_NE(q.find("View[2].DrawTensors = 1;\n"), std::string::npos);

  pos_export bad(dir.file("bad.pos"));
  // The name is written between double quotes on one line, so a quote or a line break inside it
  // would corrupt the file.
  for (const char *name : {"a\"b", "line\nbreak"})
    EXPECT_NE(bgeot_test::message_of([&] { bad.write_field_view(mf, field_of(mf), name); }).find("invalid POS view name"),
              std::string::npos);
  // Nine values, a 3 x 3 tensor, is the upper limit; ten is the first count past it.
  mesh_fem q10(sq, 10);
  q10.set_classical_element(1);
  EXPECT_NE(bgeot_test::message_of([&] { bad.write_field_view(q10, field_of(q10), "x"); }).find("1 to 9 values"),
            std::string::npos);
  mesh_fem none(sq);
  pos_export bad2(dir.file("bad2.pos"));
  EXPECT_EQ(bgeot_test::message_of([&] { bad2.write_field_view(none, {}, "x"); }), "dimensions mismatch");
  EXPECT_NE(bgeot_test::message_of([] { pos_export w("/nonexistent-dir/x.pos"); }).find("impossible to write to pos"),
            std::string::npos);
}

TEST(PosWriter, FilesLoadedByGmsh) {
  const scratch_test::scratch_dir dir("velmor_export_test");
  mesh sq, cube;
  space_test::unit_mesh(sq, {2, 2});
  regular_mesh_from_string("GT='GT_QK(3,1)'; NSUBDIV=[1, 1, 1]", cube);
  mesh_fem s2(sq), v2(sq, 2), t3(cube, 9), s3(cube);
  for (mesh_fem *p : {&s2, &v2, &t3, &s3}) p->set_classical_element(1);
  stored_mesh_slice sl;
  // The cut is the plane x + y + z = 1.5 through the centre of the single hexahedron.
  slicer_half_space hs(pt({0.5, 0.5, 0.5}), pt({1, 1, 1}), slicer_volume::VOLBOUND);
  sl.build(cube, hs, 2);
  {
    pos_export p(dir.file("a.pos"));
    p.write_mesh_view(sq, "the mesh");
    p.write_field_view(s2, field_of(s2), "scalar");
    p.write_field_view(v2, field_of(v2), "vector");
    p.finish();
  }
  {
    pos_export p(dir.file("b.pos"));
    p.write_space_view(t3);
    p.write_field_view(t3, field_of(t3), "tensor");
  }
  {
    pos_export p(dir.file("c.pos"));
    // The slice view comes first so that the space's field after it is evaluated on the slice. On
    // the whole cube 1 + x + 2y - z would span [0, 4] and not the expected [0.5, 3.5].
    p.write_slice_view(sl);
    p.write_field_view(s3, field_of(s3), "on slice");
    // One value per slice point, all equal, so the minimum and maximum of this view must both be
    // 2.5.
    std::vector<double> u(sl.nb_points(), 2.5);
    p.write_slice_field_view(sl, u, "constant");
  }
  std::ofstream geo(dir.file("check.geo"));
  // The script merges 0.pos to 2.pos in that order, then prints the view count and the range of
  // each view, which the checks below look for as text.
  geo << "For f In {0:2}\n"
         "  Merge Sprintf(\"" << dir.path() << "/%g.pos\", f);\n"
         "EndFor\n"
         "Printf(\"views %g\", PostProcessing.NbViews);\n"
         "For i In {0:PostProcessing.NbViews-1}\n"
         "  Printf(\"view %g %g %g\", i, View[i].Min, View[i].Max);\n"
         "EndFor\n";
  geo.close();
  // gmsh cannot merge the letters a, b, c through Sprintf: copy them to numbered names.
  for (int i = 0; i < 3; ++i) {
    std::ifstream in(dir.file(std::string(1, char('a' + i)) + ".pos"), std::ios::binary);
    std::ofstream out(dir.file(std::to_string(i) + ".pos"), std::ios::binary);
    out << in.rdbuf();
  }
  const std::string cmd =
      "gmsh -nopopup -parse_and_exit " + dir.file("check.geo") + " > " + dir.file("gmsh.out") + " 2>&1";
  // A failed run ends the test here, since the lines searched for below would be missing from its
  // output.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir.file("gmsh.out"));
  const std::string o = slurp(dir.file("gmsh.out"));
  // The three files hold 3 + 2 + 3 views. Merged in order they are numbered 0 to 2, 3 to 4 and 5
  // to 7.
  EXPECT_NE(o.find("views 8\n"), std::string::npos) << o;
  // Geometry views are zeros; the scalar 1 + x + 2y on the unit square spans [1, 4]; the
  // vector (x, -y) has norms up to sqrt(2); on the slice x + y + z = 1.5 of the cube the
  // scalar 1 + x + 2y - z spans [0.5, 3.5].
  for (const char *line : {"view 0 0 0\n", "view 1 1 4\n", "view 2 0 1.41421\n", "view 3 0 0\n", "view 5 0 0\n",
                           "view 6 0.5 3.5\n", "view 7 2.5 2.5\n"})
    EXPECT_NE(o.find(line), std::string::npos) << line << o;
}

namespace {
// The two offsets of the end line of a DX file.
std::pair<size_t, size_t> dx_offsets(const std::string &f) {
  // Searches from the end, as the trailer is the last thing in the file. Its two numbers are
  // padded with blanks, which %lu skips.
  const size_t e = f.rfind("#E \"THE_END\" ");
  unsigned long a = 0, b = 0;
  EXPECT_EQ(std::sscanf(f.c_str() + e, "#E \"THE_END\" %lu %lu", &a, &b), 2);
  return {a, b};
}
} // namespace

TEST(DxWriter, TrailerSeriesAndAppend) {
  const scratch_test::scratch_dir dir("velmor_export_test");
  { dx_export nothing(dir.file("empty.dx"), true); }
  // The second offset is where the object list starts: 30 bytes up to and including "end", plus
  // the 43 of the comment line, make 73. The first is 0 because nothing was written before the
  // ending.
  EXPECT_EQ(slurp(dir.file("empty.dx")), "\n# --end of velmor export\nend\n# This file contains the following objects\n"
                                    "#E \"THE_END\"                    0                  73\n");

  mesh sq;
  space_test::unit_mesh(sq, {2, 2});
  mesh_fem mf(sq);
  mf.set_classical_element(1);
  const std::vector<double> U = field_of(mf);
  {
    dx_export d(dir.file("a.dx"), true);
    d.export_mesh_fem(mf);
    d.write_edges();
    d.write_field(mf, U);
    // The field was written without a name, so last_data_name supplies the generated one,
    // vm_field1, for the series to refer to.
    d.add_to_series("s", d.last_data_name());
    d.write_field(mf, U, "named");
    d.add_to_series("s", d.last_data_name());
    // A failed data object leaves the file appendable: the destructor still ends it.
    EXPECT_NE(bgeot_test::message_of([&] { d.write_field(mf, std::vector<double>(3, 0.0)); }), "<no error>");
    EXPECT_EQ(bgeot_test::message_of([&] { d.write_slice_values(U); }),
              "slice values on an OpenDX file whose geometry is not a slice");
    EXPECT_NE(bgeot_test::message_of([&] { d.write_field(mf, U, "bad\"name"); }).find("invalid OpenDX object name"),
              std::string::npos);
  }
  std::string a = slurp(dir.file("a.dx"));
  // The first offset must point at the start of the series objects and the second just past the
  // 43-character heading of the object list; appending relies on both.
  auto off = dx_offsets(a);
  EXPECT_EQ(a.compare(off.first, 27, "\nobject  \"s_edges\" class se"), 0) << a.substr(off.first, 40);
  EXPECT_EQ(a.compare(off.second - 43, 43, "# This file contains the following objects\n"), 0);
  EXPECT_NE(a.find("object \"vm_field1\" class field"), std::string::npos);
  EXPECT_NE(a.find("object \"vm_field1_edges\" class field"), std::string::npos);
  EXPECT_NE(a.find("  member  1 \"named\"\n"), std::string::npos);
  EXPECT_NE(a.find("#M \"mesh0\" 3\n"), std::string::npos);
  // Edges of the export space: 16 edges of the 2 x 2 triangulation, ends below the 9 points.
  EXPECT_NE(a.find("object \"mesh0_edges_conn\" class array type int rank 1 shape 2 items 16 data follows"),
            std::string::npos);

  {
    // The third argument opens the file for appending, and the lists are read back from its
    // trailer. Two objects are expected, vm_field1 and "named": the refused writes must have left
    // no entry.
    dx_export d(dir.file("a.dx"), true, true);
    EXPECT_EQ(d.meshes().size(), 1u);
    EXPECT_EQ(d.objects().size(), 2u);
    d.export_mesh_fem(mf, "mesh0"); // the same name: current again, its geometry rebuilt, nothing rewritten
    d.write_field(mf, U, "later");
    d.add_to_series("s", "later");
  }
  {
    dx_export d(dir.file("a.dx"), true, true);
    // The series "s" comes with a second one for the edges, hence two. The last is "s" itself, now
    // holding the members of both sessions.
    ASSERT_EQ(d.series().size(), 2u);
    EXPECT_EQ(d.series().back().members, (std::vector<std::string>{"vm_field1", "named", "later"}));
    EXPECT_EQ(d.objects().back().mesh_name, "mesh0");
  }
  a = slurp(dir.file("a.dx"));
  size_t count = 0;
  for (size_t k = a.find("object \"mesh0_pts\""); k != std::string::npos; k = a.find("object \"mesh0_pts\"", k + 1))
    ++count;
  // A single definition of the points shows that the second session reused the geometry already in
  // the file.
  EXPECT_EQ(count, 1u);

  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // append is tried.
  std::ofstream(dir.file("foreign.dx")) << "just text\n";
  EXPECT_EQ(bgeot_test::message_of([&] { dx_export d(dir.file("foreign.dx"), true, true); }),
            "this file was not generated by velmor, cannot append data to it!\n");
  // The offset 43 is the length of the first line, so the trailer points correctly at the list and
  // the bad entry there must cause the error.
  std::ofstream(dir.file("broken.dx")) << "# This file contains the following objects\n#Q \"x\"\n"
                                     "#E \"THE_END\"                    0                   43\n";
  EXPECT_EQ(bgeot_test::message_of([&] { dx_export d(dir.file("broken.dx"), true, true); }),
            "corrupted file! your .dx file is broken\n");
}

TEST(DxWriter, GeometriesAndDataShapes) {
  const scratch_test::scratch_dir dir("velmor_export_test");
  mesh sq, mixed, cube;
  space_test::unit_mesh(sq, {1, 1});
  regular_mesh_from_string("GT='GT_PRISM(3,1)'; NSUBDIV=[1, 1, 1]", cube);
  mesh_fem disc(sq);
  disc.set_element(fem_from_name("FEM_PK_DISCONTINUOUS(2,1)"));
  stored_mesh_slice pts, plane, empty;
  {
    mesh_slicer ms(sq);
    slicer_build_stored_mesh_slice rec(pts);
    ms.push_back_action(rec);
    ms.exec(std::vector<base_node>{pt({0.2, 0.1}), pt({0.1, 0.7})});
  }
  // The line x = 0.5 crosses both triangles of the square. That gives two segments with 4 ends, of
  // which two coincide on the diagonal, so 3 points remain after merging.
  slicer_half_space hs(pt({0.5, 0}), pt({1, 0}), slicer_volume::VOLBOUND);
  plane.build(sq, hs, 1);
  {
    dx_export d(dir.file("g.dx"), true);
    d.export_mesh_fem(disc);
    // The space is scalar, but two or four values per dof are accepted here and set the shape of
    // the data: a vector of 2, then a 2 x 2 tensor.
    d.write_field(disc, std::vector<double>(2 * disc.nb_dof(), 1.0), "two");
    d.write_field(disc, std::vector<double>(4 * disc.nb_dof(), 1.0), "four");
    d.write_edges();
    d.export_slice(pts, false, "points");
    d.write_mesh_field();
    d.export_slice(plane, true, "cut");
    // The values are given per unmerged slice point; the file must hold one for each of the 3
    // merged points.
    d.write_slice_values(std::vector<double>(plane.nb_points(), 2.0), "onslice");
    EXPECT_EQ(bgeot_test::message_of([&] { d.export_mesh(cube); }).find("DX Cannot handle GT_PRISM(3,1)"), 0u);
    // An empty slice has the dimension size_type(-1), the largest value of its type, so it is
    // refused by the check on high dimensions.
    EXPECT_EQ(bgeot_test::message_of([&] { d.export_slice(empty, false); }), "4D slices and more are not supported");
  }
  const std::string g = slurp(dir.file("g.dx"));
  EXPECT_NE(g.find("object \"mesh0_pts\" class array type float rank 1 shape 2 items 6 data follows"),
            std::string::npos)
      << "a discontinuous space has its own points per convex";
  EXPECT_NE(g.find("object \"two_data\" class array type float rank 1 shape 2 items 6"), std::string::npos);
  EXPECT_NE(g.find("object \"four_data\" class array type float rank 2 shape 2 2 items 6"), std::string::npos);
  // The two triangles share no points, so the diagonal is written once for each: 3 + 3 = 6 edges,
  // where a continuous space would give 5.
  EXPECT_NE(g.find("object \"mesh0_edges_conn\" class array type int rank 1 shape 2 items 6"), std::string::npos);
  // A point slice has no OpenDX element type.
  EXPECT_NE(g.find("object \"points_conn\" class array type int rank 1 shape 1 items 2 data follows\n 0\n 1\n\n"
                   "  attribute \"element type\" string \"\"\n"),
            std::string::npos);
  EXPECT_NE(g.find("object \"cut_pts\" class array type float rank 1 shape 2 items 3"), std::string::npos)
      << "coincident slice points are merged";
  EXPECT_NE(g.find("object \"onslice_data\" class array type float rank 0 items 3 data follows\n 2 2 2\n"),
            std::string::npos);
}

// A space with no element on some convexes: like the VTK and POS writers, the OpenDX one
// writes only the convexes that carry an element, even when the first convex is bare.
TEST(DxWriter, SpaceWithBareConvexes) {
  const scratch_test::scratch_dir dir("velmor_export_test");
  mesh m;
  space_test::two_triangles(m);
  mesh_fem mf(m);
  // Convex 0 stays without an element, so the space has just the 3 dofs of convex 1.
  mf.set_element(1, fem_from_name("FEM_PK(2,1)"));
  const std::vector<double> U = field_of(mf);
  {
    dx_export d(dir.file("bare.dx"), true);
    d.export_mesh_fem(mf);
    d.write_field(mf, U, "u");
  }
  const std::string g = slurp(dir.file("bare.dx"));
  // Three points and one triangle: the node that belongs to the bare convex alone must not appear,
  // or the 3 field values would no longer match the points.
  EXPECT_NE(g.find("object \"mesh0_pts\" class array type float rank 1 shape 2 items 3"), std::string::npos) << g;
  EXPECT_NE(g.find("object \"mesh0_conn\" class array type int rank 1 shape 3 items 1"), std::string::npos) << g;
  EXPECT_NE(g.find("object \"u_data\" class array type float rank 0 items 3"), std::string::npos) << g;
  {
    vtk_export v(dir.file("bare.vtk"), true);
    v.export_mesh_fem(mf);
    v.write_structure();
  }
  // One triangle takes 1 + 3 = 4 integers, so the VTK writer skips the bare convex too.
  EXPECT_NE(slurp(dir.file("bare.vtk")).find("CELLS 1 4\n"), std::string::npos);

  mesh_fem none(m);
  dx_export d(dir.file("none.dx"), true);
  // With no element at all there is no geometry to write, and the export is refused outright, not
  // turned into an empty mesh.
  EXPECT_EQ(bgeot_test::message_of([&] { d.export_mesh_fem(none); }),
            "won't export a space that has no element on any convex");
}
