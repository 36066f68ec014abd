/*
 * Runs import_mesh on several mesh formats and compares the resulting mesh, or the exact error
 * text, with tables of expected values. The input comes from data files in gmsh_dir, from short
 * texts that file_with writes to a scratch folder, and in the last test from the gmsh program
 * itself. Sizes, measures and region contents are then checked, with faces_of reducing a region to
 * an item count and a face measure. The warning level is shared state, so the helpers that change
 * it also put it back.
 */
#include "mesh/velmor_import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bgeot_test_util.h"
#include "scratch_dir_test_util.h"
#include "velmor_mesh_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using mesh_test::total_measure;
using mesh_test::two_triangles;

namespace {

// The trailing slash lets the tests append a file name directly.
const std::string gmsh_dir = std::string(VM_TEST_DATA_DIR) + "/gmsh/";

// Number of items of region r and the total measure of its faces.
std::pair<size_type, double> faces_of(const mesh &m, size_type r) {
  double s = 0;
  size_type n = 0;
  for (mesh_region_visitor v(m.region(r)); !v.finished(); ++v, ++n) {
    // An item that is a whole convex ends the walk with measure -1, which no sum of face measures
    // can be. The count then covers only the items visited so far, this one included.
    if (!v.is_face()) return {n + 1, -1};
    pgeometric_trans pgt = m.trans_of_convex(v.cv());
    std::vector<base_node> pts;
    // The face lists local positions within its convex; these go through the convex's own point
    // list to reach mesh points.
    for (short_type k : pgt->structure()->ind_points_of_face(short_type(v.f())))
      pts.push_back(m.points()[m.ind_points_of_convex(v.cv())[k]]);
    mesh face;
    // The face is rebuilt as a convex of its own, one dimension lower. A quadratic triangle has
    // three-node sides, so it needs GT_PK(1,2). The three-dimensional case takes triangular faces,
    // which suits tetrahedra; the rest, quadrilaterals included, have two-node sides.
    face.add_convex_by_points(bgeot::geotrans_from_name(bgeot::geotrans_name(pgt) == "GT_PK(2,2)" ? "GT_PK(1,2)"
                                                        : pgt->dim() == 3 ? "GT_PK(2,1)"
                                                                          : "GT_PK(1,1)"),
                              pts);
    s += face.convex_area_estimate(0);
  }
  return {n, s};
}

// Writes text to the file `name` of the test's folder and returns its path.
std::string file_with(const scratch_test::scratch_dir &dir, const std::string &name, const std::string &text) {
  const std::string path = dir.file(name);
  // The stream is a temporary, destroyed at the end of this statement, so the text is on disk
  // before the path is returned. An existing file of that name is overwritten, which lets table
  // loops reuse one name.
  std::ofstream(path.c_str()) << text;
  return path;
}

// Returns the first lines of a data file, each ended by a newline, or the whole file if it has
// fewer. A file that cannot be opened gives an empty string.
std::string gmsh_file_prefix(const std::string &file, int lines) {
  std::ifstream in(gmsh_dir + file);
  std::string out, line;
  for (int i = 0; i < lines && std::getline(in, line); ++i) out += line + "\n";
  return out;
}

// What the library warns while f runs, at the default warning level.
template <class F> std::string warnings_of(F f) {
  const int saved = lavo::warning_level();
  lavo::set_warning_level(3);
  std::stringstream err;
  // std::cerr now writes into a local buffer. Both the normal and the throwing path must put the
  // old one back before err is destroyed, or later output would go through a dangling pointer.
  std::streambuf *old = std::cerr.rdbuf(err.rdbuf());
  try {
    f();
  } catch (...) {
    std::cerr.rdbuf(old);
    lavo::set_warning_level(saved);
    throw;
  }
  std::cerr.rdbuf(old);
  lavo::set_warning_level(saved);
  return err.str();
}

// Silences warnings for the lifetime of a local object. The member initializer reads the old level
// before the constructor body sets 0, and the destructor restores it even when a test returns
// early or throws.
struct quiet_warnings {
  int saved = lavo::warning_level();
  quiet_warnings() { lavo::set_warning_level(0); }
  ~quiet_warnings() { lavo::set_warning_level(saved); }
};

} // namespace

TEST(VelmorImport, GmshFilesMadeByGmsh) {
  quiet_warnings q;
  // A zero in convexes or boundary_faces means that this count is not checked, as for the cubes;
  // the measures are checked in every row.
  struct row {
    const char *file, *format, *gt;
    size_type dim, convexes;
    double measure;
    size_type domain, boundary;
    size_type boundary_faces;
    double boundary_measure;
  };
  // The format name is accepted in different cases and as GMSHV2. The first two rows read the same
  // file for two boundary groups: 2 faces of total length 1 and 6 of total length 3, together the
  // perimeter 4 of the unit square.
  const row rows[] = {
      {"square_v22.msh", "gmsh", "GT_PK(2,1)", 2, 14, 1, 1, 2, 2, 1},
      {"square_v22.msh", "GMSHV2", "GT_PK(2,1)", 2, 14, 1, 1, 3, 6, 3},
      {"square_v1.msh", "gmsh", "GT_PK(2,1)", 2, 14, 1, 1, 2, 2, 1},
      {"square_p2.msh", "Gmsh", "GT_PK(2,2)", 2, 14, 1, 1, 2, 2, 1},
      {"quads_v22.msh", "gmsh", "GT_QK(2,1)", 2, 8, 2, 5, 6, 2, 1},
      {"cube_v22.msh", "gmsh", "GT_PK(3,1)", 3, 0, 1, 1, 2, 0, 1},
      {"cube_v1.msh", "gmsh", "GT_PK(3,1)", 3, 0, 1, 1, 2, 0, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.file) + " " + r.format);
    mesh m;
    import_mesh(gmsh_dir + r.file, r.format, m);
    EXPECT_EQ(m.dim(), r.dim);
    if (r.convexes) {
      EXPECT_EQ(m.nb_convex(), r.convexes);
    }
    for (size_type cv : m.convex_index()) {
      EXPECT_EQ(bgeot::geotrans_name(m.trans_of_convex(cv)), r.gt);
      EXPECT_GT(m.convex_area_estimate(cv), 0); // node orders give no bow-ties
    }
    EXPECT_NEAR(total_measure(m), r.measure, 1e-12);
    // index() holds each convex once, so equal counts mean that the domain group covers the whole
    // mesh.
    EXPECT_EQ(m.region(r.domain).index().card(), m.nb_convex());
    const auto b = faces_of(m, r.boundary);
    if (r.boundary_faces) {
      EXPECT_EQ(b.first, r.boundary_faces);
    }
    EXPECT_NEAR(b.second, r.boundary_measure, 1e-12);
    EXPECT_FALSE(m.has_region(7)); // a point group makes no region
    EXPECT_FALSE(m.has_region(9)); // nor a group two dimensions down
  }
}

TEST(VelmorImport, ImportedMeshesReadLikeTheirSource) {
  quiet_warnings q;
  mesh a, b;
  import_mesh(gmsh_dir + "square_v22.msh", "gmsh", a);
  import_mesh(gmsh_dir + "square_v1.msh", "gmsh", b);
  std::ostringstream sa, sb;
  a.write_body(sa);
  b.write_body(sb);
  // Comparing the written text is stricter than comparing sizes: points and convexes must also
  // come out in the same order from both layouts.
  EXPECT_EQ(sa.str(), sb.str());
}

TEST(VelmorImport, GmshRefusals) {
  const scratch_test::scratch_dir dir("velmor_import_test");
  quiet_warnings q;
  const std::string f22 = gmsh_file_prefix("square_v22.msh", 200);
  struct row {
    std::string text;
    std::string message;
  };
  // Some errors reach the caller bare, others with this prefix naming the file. The path must
  // therefore be the one that file_with writes in the loop below.
  const std::string wrapped = "error while importing gmsh mesh file \"" + dir.file("gmsh_refusal.msh") + "\" : ";
  // The copy cut after 12 lines breaks off inside data still being read, the one cut after 18
  // lines before any $Elements. The pyramid rows define a single node, so the element type must be
  // refused before its nodes are looked up. Messages use the file's own numbers: in "4 1 2 1 1 1
  // 3", element 4 has type 1, two tags, then nodes 1 and 3, and node 3 is not defined.
  const row rows[] = {
      {gmsh_file_prefix("square_v41.msh", 200),
       "Gmsh mesh file format 4.1 is not supported (formats 1 and 2 only); save it again in format 2 with: gmsh "
       "FILE -save -format msh2 -o NEWFILE"},
      {gmsh_file_prefix("square_bin.msh", 3),
       "binary Gmsh mesh files are not supported (ASCII only); save it again in format 2 with: gmsh FILE -save "
       "-format msh2 -o NEWFILE"},
      {gmsh_file_prefix("square_v22.msh", 12), wrapped + "a number or a word could not be read, or the file ends too early"},
      {gmsh_file_prefix("square_v22.msh", 18), wrapped + "section $Elements not found"},
      {"$Mesh\n", "can't read Gmsh format: $Mesh"},
      {"$NOD\n1\n1 0 0 0\n$ENDNOD\n$ELM\n1\n1 7 1 1 5 1 1 1 1 1\n$ENDELM\n", "sorry pyramidal elements not yet supported."},
      {"$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n1\n1 0 0 0\n$EndNodes\n$Elements\n1\n1 7 2 1 1 1 1 1 1 1\n",
       "sorry pyramidal convexes not done for the moment.."},
      {"$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n1\n1 0 0 0\n$EndNodes\n$Elements\n1\n1 99 2 1 1 1\n",
       "the gmsh element type 99is unknown.."},
      {"$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n1\n1 0 0 0\n$EndNodes\n$Elements\n1\n1 1 0 1 1\n",
       "Number of tags 0 is not managed."},
      {"$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n2\n1 0 0 0\n2 1 0 0\n$EndNodes\n$Elements\n1\n4 1 2 1 1 1 3\n",
       "Invalid node ID 3 in gmsh convex 4"},
      // A physical group names a region: its number has the bound of every region number,
      // in both layouts, and a minus sign does not wrap to billions.
      {"$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n2\n1 0 0 0\n2 1 0 0\n$EndNodes\n$Elements\n1\n4 1 2 -1 1 1 2\n",
       "gmsh element 4: region number -1 is negative"},
      {"$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n2\n1 0 0 0\n2 1 0 0\n$EndNodes\n$Elements\n1\n4 1 2 16777216 1 1 2\n",
       "gmsh element 4: region number 16777216 is above the largest, 16777215"},
      {"$NOD\n2\n1 0 0 0\n2 1 0 0\n$ENDNOD\n$ELM\n1\n3 1 -1 1 2 1 2\n$ENDELM\n",
       "gmsh element 3: region number -1 is negative"},
      {"$NOD\n2\n1 0 0 0\n2 1 0 0\n$ENDNOD\n$ELM\n1\n3 1 4294967295 1 2 1 2\n$ENDELM\n",
       "gmsh element 3: region number 4294967295 is above the largest, 16777215"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.message);
    mesh m;
    EXPECT_EQ(message_of([&] { import_mesh(file_with(dir, "gmsh_refusal.msh", r.text), "gmsh", m); }), r.message);
    // rfind with position 0 tests whether the message starts with the prefix. In those cases the
    // mesh, new in each pass, must be left without points.
    if (r.message.rfind("error while", 0) == 0) {
      EXPECT_EQ(m.nb_points(), 0u);
    }
  }
  mesh m;
  EXPECT_EQ(message_of([&] { import_mesh("no/such/file.msh", "gmsh", m); }), "can't open file no/such/file.msh");
  // The file exists and is readable, so only the format name can cause this refusal. Unlike the
  // missing file above, it is reported with the prefix.
  EXPECT_EQ(message_of([&] { import_mesh(gmsh_dir + "square_v22.msh", "obj", m); }),
            "error while importing obj mesh file \"" + gmsh_dir + "square_v22.msh\" : cannot import obj mesh type : unknown mesh type");
}

TEST(VelmorImport, GmshPointsAndFlatCoordinates) {
  const scratch_test::scratch_dir dir("velmor_import_test");
  quiet_warnings q;
  // Nodes 1 and 3 coincide; a point element is skipped; one z is not 0.
  const std::string text = "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n4\n1 0 0 0\n2 1 0 0.5\n3 0 0 0\n4 0 1 0\n"
                           "$EndNodes\n$Elements\n2\n1 15 2 1 1 1\n2 2 2 4 1 1 2 4\n$EndElements\n";
  mesh m;
  import_mesh(file_with(dir, "gmsh_points.msh", text), "gmsh", m);
  // Four nodes give three points, because coinciding nodes are merged. The z of 0.5 at node 2
  // keeps the third coordinate, and the triangle becomes convex 0 because the skipped point
  // element uses no number.
  EXPECT_EQ(m.nb_points(), 3u);
  EXPECT_EQ(m.dim(), 3u);
  EXPECT_EQ(m.nb_convex(), 1u);
  EXPECT_TRUE(m.region(4).is_in(0));
  // The largest region number is one.
  const std::string top = "$NOD\n2\n1 0 0 0\n2 1 0 0\n$ENDNOD\n$ELM\n1\n3 1 16777215 1 2 1 2\n$ENDELM\n";
  import_mesh(file_with(dir, "gmsh_top_region.msh", top), "gmsh", m);
  // The mesh was already filled by the first import. A single region here shows that a new import
  // replaces the old contents, region 4 included.
  EXPECT_EQ(m.regions_index().card(), 1u);
  EXPECT_TRUE(m.region(16777215).is_in(0));
}

TEST(VelmorImport, GmshFaceElementsMarkEveryConvexHoldingTheFace) {
  const scratch_test::scratch_dir dir("velmor_import_test");
  quiet_warnings q;
  // Two tetrahedra on the common face 1 2 3; a triangle on it (group 5) and a line
  // (group 6, two dimensions down: ignored).
  const std::string text = "$NOD\n5\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n5 0 0 -1\n$ENDNOD\n$ELM\n4\n"
                           "1 4 1 1 4 1 2 3 4\n2 4 1 1 4 1 3 2 5\n3 2 5 5 3 3 1 2\n4 1 6 6 2 1 2\n$ENDELM\n";
  mesh m;
  import_mesh(file_with(dir, "gmsh_faces.msh", text), "gmsh", m);
  EXPECT_EQ(m.nb_convex(), 2u);
  // The triangle lists its nodes as 3 1 2, while the tetrahedra hold them as 1 2 3 and 1 3 2, so
  // the face has to be matched whatever the node order. It gives one item in each tetrahedron.
  EXPECT_EQ(m.region(5).item_count(), 2u);
  EXPECT_EQ(m.region(5).index().card(), 2u);
  EXPECT_FALSE(m.has_region(6));
  EXPECT_NEAR(faces_of(m, 5).second, 1.0, 1e-14); // two half-unit triangles
}

TEST(VelmorImport, GidFiles) {
  const scratch_test::scratch_dir dir("velmor_import_test");
  struct row {
    const char *name;
    std::string text;
    size_type dim, convexes;
    double measure;
  };
  // A coordinate that is the same at all nodes is dropped: with y = 5 throughout, the triangle has
  // legs 2 and 3 and area 3. In the first text, the extra 7 after the four nodes of element 1 is
  // ignored, as are the blanks around the end marker. Node numbers restart in each block, so nodes
  // 1 and 2 of the second one are (0,0) and (1,1), a segment of length sqrt(2).
  const row rows[] = {
      {"flat z: two quadrilaterals",
       "MESH dimension 3 ElemType Quadrilateral Nnode 4\nCoordinates\n 1 0 0 0\n 2 1 0 0\n 3 1 1 0\n 4 0 1 0\n"
       " 5 2 0 0\n 6 2 1 0\n   end coordinates   \n\nElements\n1 1 2 3 4 7\n2 2 5 6 3\nend elements\n",
       2, 2, 2},
      {"constant y kept out",
       "MESH dimension 3 ElemType Triangle Nnode 3\nCoordinates\n1 0 5 0\n2 2 5 0\n3 0 5 3\nEnd Coordinates\n"
       "Elements\n1 1 2 3\nEnd Elements\n",
       2, 1, 3},
      {"six-node triangle",
       "MESH dimension 2 ElemType Triangle Nnode 6\nCoordinates\n1 0 0\n2 1 0\n3 0 1\n4 0.5 0\n5 0.5 0.5\n6 0 0.5\n"
       "end coordinates\nElements\n1 1 2 3 4 5 6\nend elements\n",
       2, 1, 0.5},
      {"hexahedron",
       "MESH dimension 3 ElemType Hexahedra Nnode 8\nCoordinates\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n5 0 0 1\n"
       "6 1 0 1\n7 1 1 1\n8 0 1 1\nend coordinates\nElements\n1 1 2 3 4 5 6 7 8\nend elements\n",
       3, 1, 1},
      {"two blocks",
       "MESH dimension 2 ElemType Triangle Nnode 3\nCoordinates\n1 0 0\n2 1 0\n3 0 1\nend coordinates\n"
       "Elements\n1 1 2 3\nend elements\nMESH dimension 2 ElemType Linear Nnode 2\nCoordinates\n1 0 0\n2 1 1\n"
       "end coordinates\nElements\n1 1 2\nend elements\n",
       2, 2, 0.5 + std::sqrt(2.0)},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    mesh m;
    import_mesh(file_with(dir, "gid_case.gid", r.text), "gid", m);
    EXPECT_EQ(m.dim(), r.dim);
    EXPECT_EQ(m.nb_convex(), r.convexes);
    EXPECT_NEAR(total_measure(m), r.measure, 1e-12);
    for (size_type cv : m.convex_index()) EXPECT_GT(m.convex_area_estimate(cv), 0);
  }
  mesh m;
  import_mesh(file_with(dir, "gid_case.gid", rows[2].text), "gid", m);
  // The file lists the three corners, then the middles of sides 1-2, 2-3 and 3-1. The mesh goes
  // row by row instead: corner 0, middle 3, corner 1, then middles 5 and 4, then corner 2.
  const std::vector<size_type> expected = {0, 3, 1, 5, 4, 2};
  EXPECT_EQ(m.ind_points_of_convex(0), expected);
}

TEST(VelmorImport, GidRefusals) {
  const scratch_test::scratch_dir dir("velmor_import_test");
  // This holds only the coordinate section; each row puts its own MESH header in front, and some
  // add elements after it.
  const std::string coords = "Coordinates\n1 0 0\n2 1 0\n3 0 1\nend coordinates\n";
  struct row {
    std::string text, message;
  };
  const std::string no_block = "error while importing gid mesh file \"" + dir.file("gid_refusal.gid") +
                               "\" : the file holds no MESH block";
  // The Pyramid row consists of a header alone, so an unknown type is refused before coordinates
  // are looked for. Keywords are matched regardless of case, which is why the missing token is
  // reported as NNODE although the files spell it Nnode.
  const row rows[] = {
      // No block at all is no mesh, not an empty one.
      {"", no_block},
      {"\n  \n", no_block},
      {"Coordinates\n1 0 0\nend coordinates\n", no_block},
      {"MESH dimension 2 ElemType Pyramid Nnode 5\n", "unknown element type 'Pyramid'"},
      {"MESH dimension 2 ElemType Triangle Nnode 4\n" + coords, "unknown element type Triangle with 4nodes"},
      {"MESH dimension 2 ElemType Triangle Nnode 3\nCoordinates\nend coordinates\n", "no nodes in the mesh!"},
      {"MESH dimension 2 ElemType Triangle Nnode 3\n", "File ended before coordinates"},
      {"MESH dimension 2 ElemType Triangle Nnod 3\n", "expected token 'NNODE' not found"},
      // The second block's constant y is dropped: its points have one coordinate.
      {"MESH dimension 2 ElemType Triangle Nnode 3\n" + coords + "Elements\n1 1 2 3\nend elements\n" +
           "MESH dimension 2 ElemType Linear Nnode 2\nCoordinates\n1 0 0\n2 1 0\nend coordinates\n",
       "Nodes should have the same dimension"},
      {"MESH dimension 2 ElemType Triangle Nnode 3\n" + coords + "Elements\n5 1 2 9\nend elements\n",
       "Invalid node ID 9 in GiD convex 5"},
      {"MESH dimension 2 ElemType Triangle Nnode 3\n" + coords + "Elements\n5 1 2\n",
       "error while importing gid mesh file \"" + dir.file("gid_refusal.gid") +
           "\" : a number or a word could not be read, or the file ends too early"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.message);
    mesh m;
    EXPECT_EQ(message_of([&] { import_mesh(file_with(dir, "gid_refusal.gid", r.text), "gid", m); }), r.message);
  }
}

TEST(VelmorImport, NoboiteAmFmtAndEmc2) {
  const scratch_test::scratch_dir dir("velmor_import_test");
  struct row {
    const char *format;
    std::string text;
    size_type dim, points, convexes;
    double measure;
  };
  // Numbers may be split over lines at will, as the noboite text shows. In the emc2 text the
  // quadrilateral 2 5 4 4 repeats a node and has area 0.5, which with two triangles of 0.5 gives
  // 1.5. What follows End must be ignored: its triangle names node 9, and there are only five.
  const row rows[] = {
      {"noboite", "1 4 0 0 0 0 0\n0 0 0 0 0 0\n0 0 0\n1 2\n3 4\n0 0 0 1 0\n0 0 1 0\n0 0 1\n", 3, 4, 1, 1.0 / 6},
      {"am_fmt", "4 2\n1 2 3 2 4 3\n0 0\n1 0 0 1\n1 1\n", 2, 4, 2, 1},
      {"emc2_mesh",
       "MeshVersionFormatted 0\nDimension\n2\nVertices\n5\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n2 0 1\n"
       "Quadrangles\n1\n2 5 4 4 0\nTriangles\n2\n1 2 3 0 2 4 3 0\nEnd\nTriangles\n1 9 9 9 0\n",
       2, 5, 3, 1.5},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.format);
    mesh m;
    import_mesh(file_with(dir, "other_format.txt", r.text), r.format, m);
    EXPECT_EQ(m.dim(), r.dim);
    EXPECT_EQ(m.nb_points(), r.points);
    EXPECT_EQ(m.nb_convex(), r.convexes);
    // The sign is dropped, so unlike the gmsh and GiD tests this one does not check the
    // orientation of the convexes.
    EXPECT_NEAR(std::fabs(total_measure(m)), r.measure, 1e-12);
  }
  mesh m;
  // Coordinates of this format are rounded to six significant digits, counted from the first
  // nonzero one: 0.1234567 keeps six decimals, -12345.678 only one. The comparison is exact, so
  // the result must be the very double that the short decimal stands for.
  import_mesh(file_with(dir, "other_format.txt", "1 0\n\n0.1234567 -12345.678\n"), "am_fmt", m);
  EXPECT_EQ(m.points()[0][0], 0.123457);
  EXPECT_EQ(m.points()[0][1], -12345.7);
  EXPECT_EQ(to_six_significant_digits(0), 0);
  // A fixed number of decimals would turn this value into 0; counting significant digits leaves it
  // as it is.
  EXPECT_DOUBLE_EQ(to_six_significant_digits(2.5e-8), 2.5e-8);
}

TEST(VelmorImport, NoboiteAmFmtAndEmc2Refusals) {
  const scratch_test::scratch_dir dir("velmor_import_test");
  struct row {
    const char *format;
    std::string text, message;
  };
  // Two nodes at the same place are refused with "ouch" in am_fmt and emc2_mesh, whereas the gmsh
  // reader merges them. Node numbers start at 1, so both 0 and count + 1 are out of range. The
  // last text gives 6 of the 12 coordinates that four points need.
  const row rows[] = {
      {"am_fmt", "2 0\n\n0 0 0 0\n", "ouch"},
      {"am_fmt", "3 1\n1 2 4\n0 0 1 0 0 1\n", "am_fmt mesh file: node number 4 is outside 1..3"},
      {"emc2_mesh", "Vertices 2\n0 0 1\n0 0 1\n", "ouch"},
      {"emc2_mesh", "Vertices 3\n0 0 1\n1 0 1\n0 1 1\nTriangles\n1\n0 1 2 0\n",
       "emc2 mesh file: node number 0 is outside 1..3"},
      {"noboite", "1 4\n\n\n1 2 3 5\n0 0 0 1 0 0 0 1 0 0 0 1\n", "noboite mesh file: node number 5 is outside 1..4"},
      {"noboite", "1 4\n\n\n1 2 3 4\n0 0 0 1 0 0\n",
       "error while importing noboite mesh file \"" + dir.file("other_refusal.txt") +
           "\" : a number or a word could not be read, or the file ends too early"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.message);
    mesh m;
    EXPECT_EQ(message_of([&] { import_mesh(file_with(dir, "other_refusal.txt", r.text), r.format, m); }), r.message);
  }
}

TEST(VelmorImport, StructuredTextIsNotAFile) {
  mesh m;
  // With this format the first argument is the mesh description itself, not a path. Three
  // subdivisions each way make 9 cells of two triangles, hence 18 convexes.
  import_mesh("GT='GT_PK(2,1)'; NSUBDIV=[3,3]", "STRUCTURED", m);
  EXPECT_EQ(m.nb_convex(), 18u);
}

// Every prefix of valid files is read to a mesh or refused with an error: never a crash,
// never a hang (checked for memory faults by the sanitizer build).
TEST(VelmorImport, TruncatedFilesAreRefusedCleanly) {
  const scratch_test::scratch_dir dir("velmor_import_test");
  quiet_warnings q;
  struct source {
    const char *format;
    std::string text;
  };
  // The library's own format is covered too: its text is made by writing out an imported mesh.
  std::ostringstream mesh_text;
  {
    mesh m;
    import_mesh(gmsh_dir + "square_v22.msh", "gmsh", m);
    m.write_body(mesh_text);
  }
  const source sources[] = {
      {"gmsh", gmsh_file_prefix("square_v22.msh", 1000)},
      {"gmsh", gmsh_file_prefix("square_v1.msh", 1000)},
      {"gid", "MESH dimension 2 ElemType Triangle Nnode 3\nCoordinates\n1 0 0\n2 1 0\n3 0 1\nend coordinates\n"
              "Elements\n1 1 2 3\nend elements\n"},
      {"am_fmt", "4 2\n1 2 3 2 4 3\n0 0\n1 0 0 1\n1 1\n"},
      {"emc2_mesh", "Vertices\n3\n0 0 1\n1 0 1\n0 1 1\nTriangles\n1\n1 2 3 0\nEnd\n"},
      {"noboite", "1 4\n\n\n1 2 3 4\n0 0 0 1 0 0 0 1 0 0 0 1\n"},
      {"mesh file", mesh_text.str()},
  };
  for (const source &s : sources) {
    SCOPED_TRACE(s.format);
    // The cuts have lengths 0, 3, 6 and so on, staying below the full length, and each is read
    // into a new mesh.
    for (std::size_t len = 0; len < s.text.size(); len += 3) {
      const std::string cut = s.text.substr(0, len);
      mesh m;
      // A cut may still be a valid file, so both success and an error pass. Only exceptions
      // derived from std::exception are accepted here; any other escapes the loop.
      try {
        if (std::string(s.format) == "mesh file") {
          std::istringstream in(cut);
          m.read_from_stream(in);
        } else {
          import_mesh(file_with(dir, "truncated.txt", cut), s.format, m);
        }
      } catch (const std::exception &) {
      }
    }
  }
}

// gmsh numbers physical groups per dimension: a boundary curve group and a domain surface
// group both numbered 1 are an ordinary file, and the mesh's one region 1 takes both.
// Files made by gmsh itself, both layouts it writes.
TEST(VelmorImport, GmshGroupsOfTwoDimensionsSharingANumberAreNamedInAWarning) {
  // The shell returns a nonzero status when the program cannot be run, and the test is then
  // skipped, not failed.
  if (std::system("gmsh --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "gmsh is not installed";
  const scratch_test::scratch_dir dir("velmor_import_shared_groups");
  // A unit square with four separate sides; each row appends its own physical groups to this
  // geometry.
  const std::string square = "lc = 0.25;\n"
                             "Point(1) = {0, 0, 0, lc}; Point(2) = {1, 0, 0, lc};\n"
                             "Point(3) = {1, 1, 0, lc}; Point(4) = {0, 1, 0, lc};\n"
                             "Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};\n"
                             "Curve Loop(1) = {1, 2, 3, 4};\nPlane Surface(1) = {1};\n";
  struct row {
    const char *name, *groups, *format, *shared; // shared: the warning's expected text, or none
  };
  const row rows[] = {
      {"named", "Physical Curve(\"boundary\", 1) = {1, 2, 3, 4};\nPhysical Surface(\"domain\", 1) = {1};\n", "msh2",
       "gmsh physical groups of dimensions 2 and 1 share the number 1 (the group of dimension 2 \"domain\" and the "
       "group of dimension 1 \"boundary\"): region 1 holds both, "},
      {"unnamed", "Physical Curve(1) = {1, 2, 3, 4};\nPhysical Surface(1) = {1};\n", "msh2",
       "gmsh physical groups of dimensions 2 and 1 share the number 1 (the group of dimension 2 and the group of "
       "dimension 1): region 1 holds both, "},
      {"distinct", "Physical Curve(\"boundary\", 2) = {1, 2, 3, 4};\nPhysical Surface(\"domain\", 1) = {1};\n",
       "msh2", nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string geo = file_with(dir, std::string(r.name) + ".geo", square + r.groups);
    const std::string msh = dir.file(std::string(r.name) + ".msh");
    const std::string cmd = "gmsh " + geo + " -2 -format " + r.format + " -o " + msh + " > " + msh + ".log 2>&1";
    // The import below needs the file that gmsh writes, so a failed run ends the test here and
    // shows the command.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    mesh m;
    const std::string w = warnings_of([&] { import_mesh(msh, "gmsh", m); });
    // The reminder stays, whatever the file holds.
    EXPECT_NE(w.find("All regions must have different number!"), std::string::npos) << w;
    const size_type convexes = m.nb_convex();
    ASSERT_GT(convexes, 0u);
    if (r.shared) {
      // The warning goes on with the number of convexes, which depends on the mesh gmsh made, so
      // that part of the expected text is added after the import.
      EXPECT_NE(w.find(std::string(r.shared) + std::to_string(convexes) + " convexes and "), std::string::npos) << w;
      // The boundary faces belong to convexes that region 1 already holds, so they do not raise
      // this count.
      EXPECT_EQ(m.region(1).index().card(), convexes);
      EXPECT_EQ(faces_of(m, 1).second, -1.0); // a region of convexes and faces
    } else {
      EXPECT_EQ(w.find("share the number"), std::string::npos) << w;
      EXPECT_EQ(m.region(1).index().card(), convexes);
      EXPECT_NEAR(faces_of(m, 2).second, 4, 1e-12); // the boundary: its own region
    }
  }
  // gmsh's own layout 4 is refused with the way to write layout 2.
  const std::string geo = dir.file("named.geo"), msh4 = dir.file("named4.msh");
  ASSERT_EQ(std::system(("gmsh " + geo + " -2 -format msh4 -o " + msh4 + " > " + msh4 + ".log 2>&1").c_str()), 0);
  mesh m;
  quiet_warnings q;
  EXPECT_NE(message_of([&] { import_mesh(msh4, "gmsh", m); }).find("save it again in format 2 with: gmsh FILE -save"),
            std::string::npos);
}
