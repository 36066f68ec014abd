/*
 * Exercises the text format of a mesh from both ends. The writer is held to an exact layout, and
 * the reader is given saved files, looser hand-written text, malformed text and files cut short.
 * Most comparisons go through the text of write_body, so two meshes count as equal when they would
 * be written alike, and failures are compared by their full message.
 */
#include "mesh/velmor_mesh.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bgeot_test_util.h"
#include "scratch_dir_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;

namespace {

std::string body_of(const mesh &m) {
  std::ostringstream o;
  m.write_body(o);
  return o.str();
}

void read_text(mesh &m, const std::string &text) {
  std::istringstream s(text);
  m.read_from_stream(s);
}

// A fresh mesh for each text keeps whatever a failed load left behind out of the next case.
std::string read_error(const std::string &text) {
  mesh m;
  return message_of([&] { read_text(m, text); });
}

// Holds no points of its own: it must be combined with a block that defines points 0, 1 and 2.
const char *structure_of_one_triangle = "BEGIN MESH STRUCTURE DESCRIPTION\nCONVEX 0 'GT_PK(2,1)' 0 1 2\n"
                                        "END MESH STRUCTURE DESCRIPTION\n";

} // namespace

TEST(VelmorMeshFile, WritesTheExactLayout) {
  mesh m;
  m.add_point(pt({0, 0}));
  m.add_point(pt({1, 0}));
  // 0.1 has to come out as written here; printing 17 significant digits would give
  // 0.10000000000000001.
  m.add_point(pt({0, 0.1}));
  m.add_triangle(0, 1, 2);
  // Written as convex/face, hence the 0/0 in the region block below.
  m.region(1).add(0, 0);
  EXPECT_EQ(body_of(m), "\nBEGIN POINTS LIST\n\n"
                        "  POINT  0  0  0\n"
                        "  POINT  1  1  0\n"
                        "  POINT  2  0  0.1\n"
                        "\nEND POINTS LIST\n\n\n"
                        "\nBEGIN MESH STRUCTURE DESCRIPTION\n\n"
                        "CONVEX 0    'GT_PK(2,1)'      0  1  2\n"
                        "\nEND MESH STRUCTURE DESCRIPTION\n"
                        "BEGIN REGION 1\n0/0 \nEND REGION 1\n");
}

TEST(VelmorMeshFile, RoundTripKeepsNumbersRegionsAndCoordinates) {
  mesh m;
  // 1/3 has no finite decimal form and 1e-17 is tiny beside its neighbour 7, so lost digits or
  // fixed-point output would show in the exact comparisons below.
  m.add_point(pt({0.1, 1.0 / 3}));
  m.add_point(pt({1e-17, 7}));
  m.add_point(pt({2, 0}));
  m.add_point(pt({3, 3}));
  m.add_point(pt({-1, 1}));
  m.add_triangle(0, 1, 2);
  m.add_triangle(0, 2, 4);
  m.add_triangle(1, 2, 3);
  m.sup_convex(1); // point 4 used by no convex is not written; convex 1 a hole
  m.region(2).add(2);
  m.region(2).add(0, 2);
  m.region(5).add(2, 0);
  const scratch_test::scratch_dir dir("velmor_mesh_file_test");
  const std::string file = dir.file("round_trip.mesh");
  m.write_to_file(file);
  mesh r;
  r.read_from_file(file);
  // The texts agree although m still holds point 4, because the writer skips points without a
  // convex.
  EXPECT_EQ(body_of(r), body_of(m));
  EXPECT_FALSE(r.points_index().is_in(4));
  EXPECT_EQ(r.points()[0][1], 1.0 / 3);
  EXPECT_EQ(r.points()[1][0], 1e-17);
  EXPECT_TRUE(r.convex_index().is_in(2) && !r.convex_index().is_in(1));
}

TEST(VelmorMeshFile, ReaderAcceptsMoreThanTheWriter) {
  mesh m;
  // The structure and the regions come before the points they depend on, so the reader cannot
  // resolve point numbers until it has seen the whole text. Keywords may be in lower case, and one
  // line may hold several points.
  read_text(m, "% a comment\n"
               "begin mesh structure description\n"
               "convex -4 GT_QK(2,1) 5 2 9 7 % unquoted name, negative number\n"
               "end mesh structure description\n"
               "BEGIN BOUNDARY 2\n 4/1 4 \nEND BOUNDARY 2\n"
               "BEGIN REGION 3\n\nEND REGION 3\n"
               "BEGIN POINTS LIST\n"
               "point 5 0 0\n POINT 2 1 0 POINT 9 0 1\n point 7 1 1\n point 11 4 4\n"
               "END POINTS LIST\n");
  // The sign is dropped: -4 is stored as convex 4, the number the region blocks refer to.
  EXPECT_TRUE(m.convex_index().is_in(4));
  EXPECT_EQ(m.nb_convex(), 1u);
  // The points keep their file numbers and the order 5 2 9 7, so the third one is 9.
  EXPECT_EQ(m.ind_points_of_convex(4)[2], 9u);
  EXPECT_EQ(m.points()[9][1], 1.0);
  EXPECT_TRUE(m.points_index().is_in(11)); // unused points stay
  // A BOUNDARY block is read as a region.
  EXPECT_TRUE(m.has_region(2));
  EXPECT_FALSE(m.has_region(3)); // an empty block adds nothing
  std::ostringstream o;
  m.region(2).print(o);
  // The whole convex is printed ahead of its face, although the text names 4/1 first.
  EXPECT_EQ(o.str(), "4 4/1 ");
}

TEST(VelmorMeshFile, DuplicateConvexesMoveToTheLastNumber) {
  mesh m;
  // Both convexes use the same three points, in opposite order, and still count as one. Number 3
  // disappears and 8 remains.
  read_text(m, "BEGIN POINTS LIST\nPOINT 0 0 0\nPOINT 1 1 0\nPOINT 2 0 1\nEND POINTS LIST\n"
               "BEGIN MESH STRUCTURE DESCRIPTION\nCONVEX 3 'GT_PK(2,1)' 0 1 2\nCONVEX 8 'GT_PK(2,1)' 2 1 0\n"
               "END MESH STRUCTURE DESCRIPTION\n");
  EXPECT_EQ(m.nb_convex(), 1u);
  EXPECT_TRUE(m.convex_index().is_in(8));
}

TEST(VelmorMeshFile, StopsAfterItsRegionsInAnEmbeddingText) {
  mesh m;
  std::istringstream s(std::string("header\nBEGIN POINTS LIST\nPOINT 0 0 0\nPOINT 1 1 0\nPOINT 2 0 1\nEND POINTS LIST\n") +
                       structure_of_one_triangle + "BEGIN REGION 1\n0\nEND REGION 1\nBEGIN MESH_FEM\nQDIM 1\n");
  // Text ahead of the first block is skipped. To find the end of the regions the reader must look
  // past a BEGIN, and it has to give that BEGIN back so that the caller can read the next section
  // from its start.
  m.read_from_stream(s);
  EXPECT_TRUE(m.has_region(1));
  std::string next;
  s >> next;
  EXPECT_EQ(next, "BEGIN");
  s >> next;
  EXPECT_EQ(next, "MESH_FEM");
}

TEST(VelmorMeshFile, Errors) {
  const std::string points = "BEGIN POINTS LIST\nPOINT 0 0 0\nPOINT 1 1 0\nPOINT 2 0 1\nEND POINTS LIST\n";
  struct row {
    std::string text;
    const char *message;
  };
  // Positions in the messages count the characters up to the end of the offending token. For FOO
  // that is 18 + 12 + 3 = 33, and for the stray POINT 70 + 33 + 5 = 108. Line numbers start at 1
  // and include blank lines, while a region without an END is reported at the line of its BEGIN.
  // Tokens are quoted in upper case, so x appears as 'X'.
  const row rows[] = {
      {"BEGIN POINTS LIST\nPOINT 1 0 0\nPOINT 1 2 0\nEND POINTS LIST\n",
       "Two points with the same index. loading aborted."},
      {"BEGIN POINTS LIST\nPOINT 1 1 0\nPOINT 4 1 1e-14\nEND POINTS LIST\n",
       "Two points [#4 and #1] with the same coords [1, 1e-14]. loading aborted."},
      {"BEGIN POINTS LIST\nPOINT -2 0 0\nEND POINTS LIST\n", "out of range"},
      {"BEGIN POINTS LIST\nPOINT 0 0 0\nFOO\n", "Syntax error in file, at token 'FOO', pos=33"},
      {"no points here", "Unexpected end of stream while reading mesh"},
      {"BEGIN POINTS LIST\nPOINT 0 0 0\n", "Unexpected end of stream while reading mesh"},
      {points, "This seems not to be a mesh file"},
      {points + "BEGIN MESH STRUCTURE DESCRIPTION\nCONVEX 4 'GT_PK(2,1)' 0 1 2\nCONVEX -4 'GT_PK(2,1)' 0 1 2\n",
       "Negative or repeated index, loading aborted."},
      {points + "BEGIN MESH STRUCTURE DESCRIPTION\nCONVEX 0 'GT_PK(2,1)' 0 1 7\nEND MESH STRUCTURE DESCRIPTION\n",
       "convex 0 uses point 7, which the file does not define"},
      {points + "BEGIN MESH STRUCTURE DESCRIPTION\nPOINT\n",
       "Syntax error reading a mesh file  at pos 108(expecting 'CONVEX' or 'END', found 'POINT')"},
      {points + "BEGIN MESH STRUCTURE DESCRIPTION\n", "Unexpected end of stream (missing BEGIN MESH/END MESH ?)"},
      {points + "BEGIN MESH STRUCTURE DESCRIPTION\nEND MESH\n",
       "expected token 'MESH STRUCTURE DESCRIPTION' not found"},
      {points + structure_of_one_triangle + "BEGIN REGION 1\n0/31\nEND REGION 1\n", "invalid bitset<N> position"},
      // Tokens that are not numbers, and a region cut short, name their line.
      {"BEGIN POINTS LIST\nPOINT x 0 0\n", "line 2 of the mesh text: 'X' is not a point number"},
      {points + "BEGIN MESH STRUCTURE DESCRIPTION\nCONVEX 0 'GT_PK(2,1)' 0 nan 2\nEND MESH STRUCTURE DESCRIPTION\n",
       "line 7 of the mesh text: 'NAN' is not a point number"},
      {points + "BEGIN MESH STRUCTURE DESCRIPTION\nCONVEX 1.5 'GT_PK(2,1)' 0 1 2\nEND MESH STRUCTURE DESCRIPTION\n",
       "line 7 of the mesh text: '1.5' is not a convex number"},
      {points + structure_of_one_triangle + "BEGIN REGION 1\n0/0 \n",
       "line 9 of the mesh text: region 1 has no END before the end of the text"},
      {points + structure_of_one_triangle + "BEGIN REGION 1\n0/0 \nEND REGION 1\nBEGIN REGION 2\n",
       "line 12 of the mesh text: region 2 has no END before the end of the text"},
      {points + structure_of_one_triangle + "BEGIN REGION 1\n0/F\nEND REGION 1\n",
       "line 10 of the mesh text: 'F' is not a face number"},
      {points + structure_of_one_triangle + "BEGIN REGION 2000000000\n0\nEND REGION 2000000000\n",
       "line 9 of the mesh text: region number 2000000000 is above the largest, 16777215"},
      {points + structure_of_one_triangle + "BEGIN REGION 1\n0\nEND REGION 1\n\nBEGIN REGION -1\n0\nEND REGION -1\n",
       "line 13 of the mesh text: region number -1 is negative"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    // The whole message is compared, so a change of wording in the reader has to be made here too.
    EXPECT_EQ(read_error(r.text), r.message);
  }
  mesh m;
  EXPECT_EQ(message_of([&] { m.read_from_file("no/such/file.mesh"); }), "Mesh file 'no/such/file.mesh' does not exist");
  EXPECT_EQ(message_of([&] { m.write_to_file("no/such/dir/file.mesh"); }),
            "impossible to write to file 'no/such/dir/file.mesh'");
  // A device that refuses every write: the writer must notice.
  if (std::ifstream("/dev/full").good()) {
    // On Linux this device opens normally and fails only when data reaches it. A stream may buffer
    // its output, so the error can appear as late as the final flush, and checking the open alone
    // would miss it.
    EXPECT_EQ(message_of([&] {
                mesh big;
                for (int i = 0; i < 3000; ++i) big.add_point(pt({double(i), 0}));
                for (int i = 0; i + 1 < 3000; ++i) big.add_segment(i, i + 1);
                big.write_to_file("/dev/full");
              }),
              "impossible to write to file '/dev/full'");
  }
}

TEST(VelmorMeshFile, NoTruncationOfASavedFileLoads) {
  mesh m;
  // A grid of 3 by 2 points: number 4, for example, lies at (1, 1).
  for (int i = 0; i < 6; ++i) m.add_point(pt({double(i % 3), double(i / 3)}));
  m.add_triangle(0, 1, 3);
  m.add_triangle(1, 4, 3);
  m.add_triangle(1, 2, 4);
  // Three region blocks of different content give the loop several places to cut inside a block
  // and between blocks.
  m.region(1).add(0, 1);
  m.region(2).add(1);
  m.region(2).add(2, 0);
  m.region(7).add(2);
  const std::string file = "velmor_mesh_file_test_truncations.mesh";
  m.write_to_file(file);
  std::vector<std::string> lines;
  {
    std::ifstream f(file);
    for (std::string l; std::getline(f, l);) lines.push_back(l);
  }
  // Makes sure that the loop below has a real file to cut, as it would pass without testing
  // anything on an empty one.
  ASSERT_GT(lines.size(), 20u);
  // A file cut inside a block is refused; one cut between two blocks is a smaller valid
  // file of the same format, which the fixed layout cannot tell from a whole one.
  std::string prefix;
  bool inside = false;
  // At the top of turn k, prefix holds the lines before k, and inside tells whether they end in an
  // open block. The load is therefore tried before line k is added. A prefix ending in a BEGIN
  // line is tested on the following turn, and one ending in an END line is not tested.
  for (std::size_t k = 0; k < lines.size(); ++k) {
    SCOPED_TRACE("first " + std::to_string(k) + " lines");
    if (inside) {
      { std::ofstream(file) << prefix; }
      // The file was written by a temporary stream in its own braces, which closes it, so the
      // reader sees the complete prefix.
      mesh r;
      EXPECT_NE(message_of([&] { r.read_from_file(file); }), "<no error>");
    }
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    if (lines[k].rfind("BEGIN ", 0) == 0) inside = true;
    if (lines[k].rfind("END ", 0) == 0) inside = false;
    prefix += lines[k] + "\n";
  }
  { std::ofstream(file) << prefix; }
  mesh r;
  // By now prefix is the whole file again. Loading it shows that the refusals came from the cuts
  // and not from rewriting the file line by line.
  r.read_from_file(file);
  std::remove(file.c_str());
  EXPECT_EQ(body_of(r), body_of(m));
}
