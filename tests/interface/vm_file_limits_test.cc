// File readers and writers called as Vudavo calls them, on hostile input: files that
// never end a line, numbers far beyond what a small file can hold, saves that fail half
// way. Each read must end in a clear error, quickly and without memory out of proportion
// to the file; each failed write must say so and leave the old file whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_size_limit_test_util.h"
#include "scratch_dir_test_util.h"
#include "vudavo_host.h"

// The entry point of the interface, declared here with C linkage so that the fixture can hand it
// to the test host.
extern "C" int scivelmor_c_(void);

namespace {

using vdh::value;

// A folder of this test program's own, removed when it exits.
std::string folder() {
  // Being static, the folder is made on the first call and shared by the tests of the process.
  // Files left by one test are therefore still there for the next, and listings are compared with
  // one taken just before the call under test.
  static const scratch_test::scratch_dir d{"vm_file_limits_test"};
  return d.path() + "/";
}

std::string write_file(const std::string &name, const std::string &text) {
  const std::string path = folder() + name;
  // The unnamed stream is closed at the end of this statement, so the text is on disk before the
  // path is returned. A file of the same name is overwritten.
  std::ofstream(path) << text;
  return path;
}

std::string read_file(const std::string &path) {
  // A file that cannot be opened gives an empty string, which differs from the old contents the
  // tests compare with, so a lost file shows as a failure.
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> folder_entries() {
  std::vector<std::string> names;
  if (DIR *d = opendir(folder().c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  // readdir gives names in no fixed order; sorting lets two listings be compared with a plain ==.
  std::sort(names.begin(), names.end());
  return names;
}

long max_rss_kb() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  // The highest resident size the process ever reached, in kilobytes on Linux. It does not go down
  // when memory is freed, so a difference of two readings shows new growth beyond the earlier
  // peak.
  return u.ru_maxrss;
}

vdh::call_result run(const std::string &f, const std::vector<value> &args, int lhs = 1) {
  return vdh::call(f, args, lhs);
}

// The entries of a double or integer matrix.
std::vector<double> numbers(const value &v) {
  // Type 8 keeps its numbers in ints; other matrices go through vdh::full.
  if (v.type != 8) return vdh::full(v);
  return std::vector<double>(v.ints.begin(), v.ints.end());
}

// A failed call is reported with its error text, but the test goes on with an empty value. Calls
// that return nothing, such as the setters and savers, use it for the check alone.
value ok(const vdh::call_result &r) {
  EXPECT_TRUE(r.ok) << r.error;
  return r.outputs.empty() ? value() : r.outputs[0];
}

// A refused call: its message holds `part`, it returns nothing, and it takes less than
// 64 MB of memory beyond what the process ever held (a refusal that read or allocated what
// the input announces would not; a hang shows as the test's timeout).
struct hostile_case {
  std::string name, function;
  std::vector<value> args;
  std::string part;
};

void expect_refused_cheaply(const std::vector<hostile_case> &cases) {
  for (const hostile_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Read again before each case, so that a case answers only for the growth it causes itself.
    const long rss = max_rss_kb();
    const vdh::call_result r = run(c.function, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.part), std::string::npos) << r.error;
    EXPECT_TRUE(r.outputs.empty());
    // The readings are in kilobytes, so 64 * 1024 of them make 64 MB.
    EXPECT_LT(max_rss_kb() - rss, 64 * 1024);
  }
}

// A mesh of two triangles with a region, as the mesh commands save it.
const char *const two_triangles = "% VELMOR MESH FILE \n% VELMOR VERSION 4.0\n\n\n"
                                  "BEGIN POINTS LIST\n"
                                  "  POINT  0  0  0\n  POINT  1  1  0\n  POINT  2  0  1\n  POINT  3  1  1\n"
                                  "END POINTS LIST\n"
                                  "BEGIN MESH STRUCTURE DESCRIPTION\n"
                                  "CONVEX 0    'GT_PK(2,1)'      0  1  2\nCONVEX 1    'GT_PK(2,1)'      1  3  2\n"
                                  "END MESH STRUCTURE DESCRIPTION\n";

// Starts and ends each test with an empty workspace, since the objects behind the handles live in
// the interface and not in the test's values.
class VmFileLimits : public testing::Test {
protected:
  void SetUp() override {
    vdh::set_entry(scivelmor_c_);
    run("vm_workspace", {vdh::str("clear all")});
  }
  void TearDown() override {
    run("vm_workspace", {vdh::str("clear all")});
    // The test body has returned by now and its values are gone, so a block still alive here was
    // not given back by some call, a refused one included.
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }
  // Writes ok.mesh into the shared folder and loads it. The mesh has four points and two
  // triangles, on which the counts in the tests below rely.
  value mesh() { return ok(run("vm_mesh", {vdh::str("load"), vdh::str(write_file("ok.mesh", two_triangles))})); }
};

TEST_F(VmFileLimits, AFileThatNeverEndsALineIsRefusedByEveryReader) {
  // /dev/zero delivers zero bytes without end, and none of them is a blank or a line end, so a
  // reader without a bound on its words would collect them for ever. Given m, the readers take the
  // mesh from the argument; without it they read it from the file as well, which is a second path
  // through the code.
  const value zero = vdh::str("/dev/zero"), m = mesh();
  const char *const word = "holds a word longer than";
  expect_refused_cheaply({
      {"mesh", "vm_mesh", {vdh::str("load"), zero}, word},
      {"gmsh", "vm_mesh", {vdh::str("import"), vdh::str("gmsh"), zero}, word},
      {"gid", "vm_mesh", {vdh::str("import"), vdh::str("gid"), zero}, word},
      {"emc2", "vm_mesh", {vdh::str("import"), vdh::str("emc2_mesh"), zero}, word},
      {"space and its mesh", "vm_mesh_fem", {vdh::str("load"), zero}, word},
      {"space", "vm_mesh_fem", {vdh::str("load"), zero, m}, word},
      {"integration methods and their mesh", "vm_mesh_im", {vdh::str("load"), zero}, word},
      {"integration methods", "vm_mesh_im", {vdh::str("load"), zero, m}, word},
      {"slice and its mesh", "vm_slice", {vdh::str("load"), zero}, word},
      {"slice", "vm_slice", {vdh::str("load"), zero, m}, word},
  });
  // A line-structured format also bounds its lines.
  const std::string blanks = write_file("long_line.gid", "MESH dimension 2 ElemType Triangle Nnode 3\nCoordinates\n" +
                                                             std::string(1200000, ' ') + "1 0 0\n");
  // The third line of this file holds 1200000 blanks, above the limit of 1048576. Blanks do not
  // form a word, so the bound on words does not apply and the bound on lines has to stop the
  // reader.
  const vdh::call_result r = run("vm_mesh", {vdh::str("import"), vdh::str("gid"), vdh::str(blanks)});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("line 3 of file '" + blanks + "' is longer than 1048576 characters"), std::string::npos)
      << r.error;
}

// Each file is tiny but announces a number that would be ruinous as a size or an index. The
// readers compare it with what the text really gives, and the refusal must come before memory is
// reserved, which expect_refused_cheaply measures.
TEST_F(VmFileLimits, NumbersBeyondWhatTheFileHoldsAreRefusedBeforeAnythingIsSized) {
  const std::string far_point =
      write_file("far_point.mesh", "BEGIN POINTS LIST\nPOINT 100000000 0 0\nEND POINTS LIST\n"
                                   "BEGIN MESH STRUCTURE DESCRIPTION\nEND MESH STRUCTURE DESCRIPTION\n");
  const std::string far_convex = write_file(
      "far_convex.mesh", "BEGIN POINTS LIST\nPOINT 0 0 0\nPOINT 1 1 0\nPOINT 2 0 1\nEND POINTS LIST\n"
                         "BEGIN MESH STRUCTURE DESCRIPTION\n\nCONVEX 100000000 'GT_PK(2,1)' 0 1 2\n"
                         "END MESH STRUCTURE DESCRIPTION\n");
  // Shared by three cases, because spaces and integration methods loaded without a mesh argument
  // read the mesh part of the file in the same way.
  const std::string point_message = "line 2 of the mesh text: point number 100000000 is far beyond the 1 points given";
  // The second convex lists the degrees of freedom 1, -1 and 2. The mesh is passed as an argument
  // here, and the message names convex 1 as the one with the wrong number.
  const std::string space = write_file("minus_one.mf", std::string(two_triangles) +
                                                           "BEGIN MESH_FEM\nQDIM 1\n CONVEX 0 'FEM_PK(2,1)'\n"
                                                           " CONVEX 1 'FEM_PK(2,1)'\n BEGIN DOF_ENUMERATION\n"
                                                           "  0:  0 1 2\n  1:  1 -1 2\n END DOF_ENUMERATION\n"
                                                           "END MESH_FEM\n");
  const std::string gid = write_file("negative_dimension.gid", "MESH dimension -956824 ElemType Triangle Nnode 3\n"
                                                               "Coordinates\n1 0 0\nend coordinates\n");
  const value m = mesh();
  expect_refused_cheaply({
      {"mesh point", "vm_mesh", {vdh::str("load"), vdh::str(far_point)}, point_message},
      {"space's mesh point", "vm_mesh_fem", {vdh::str("load"), vdh::str(far_point)}, point_message},
      {"integration's mesh point", "vm_mesh_im", {vdh::str("load"), vdh::str(far_point)}, point_message},
      {"mesh convex", "vm_mesh", {vdh::str("load"), vdh::str(far_convex)},
       "line 8 of the mesh text: convex number 100000000 is far beyond the 1 convexes given"},
      {"negative dof", "vm_mesh_fem", {vdh::str("load"), vdh::str(space), m},
       "Missing convex or wrong number in dof enumeration: '1'"},
      {"gid dimension", "vm_mesh", {vdh::str("import"), vdh::str("gid"), vdh::str(gid)},
       "GiD mesh dimension -956824 is not 1, 2 or 3"},
  });
}

// The largest region number is 16777215, which is 2^24 - 1. Setting, merging, reading back, saving
// and the file readers have to agree on it, or a region could be made that cannot be saved and
// loaded again.
TEST_F(VmFileLimits, RegionNumbersHaveOneBoundForSettingReadingAndFiles) {
  const value m = mesh();
  const value big = vdh::dbl(1048576.0), top = vdh::dbl(16777215.0), beyond = vdh::dbl(16777216.0);
  for (const value &r : {big, top}) {
    // The convexes are given as 2, 1 and come back in ascending order. The result has two rows
    // read column by column, convex then face, so {1, 0, 2, 0} means convexes 1 and 2, with 0
    // where no face was given.
    ok(run("vm_mesh_set", {m, vdh::str("region"), r, vdh::dbl(1, 2, {2, 1})}));
    const value got = ok(run("vm_mesh_get", {m, vdh::str("region"), r}));
    EXPECT_EQ(numbers(got), std::vector<double>({1, 0, 2, 0})) << vdh::display(got);
  }
  const std::string file = folder() + "regions.mesh";
  ok(run("vm_mesh_get", {m, vdh::str("save"), vdh::str(file)}));
  const value back = ok(run("vm_mesh", {vdh::str("load"), vdh::str(file)}));
  // Both numbers have to survive the trip through the file, the largest one included.
  EXPECT_EQ(numbers(ok(run("vm_mesh_get", {back, vdh::str("regions")}))), std::vector<double>({1048576.0, 16777215.0}));
  EXPECT_EQ(numbers(ok(run("vm_mesh_get", {back, vdh::str("region"), big}))), std::vector<double>({1, 0, 2, 0}));
  ok(run("vm_mesh_set", {m, vdh::str("region merge"), top, big}));
  const vdh::call_result set = run("vm_mesh_set", {m, vdh::str("region"), beyond, vdh::dbl(1, 1, {1})});
  EXPECT_FALSE(set.ok);
  EXPECT_NE(set.error.find("not in [1...16777215]"), std::string::npos) << set.error;
  // Reading has its own check and message, and its range starts at 0, while setting starts at 1.
  const vdh::call_result get = run("vm_mesh_get", {m, vdh::str("region"), beyond});
  EXPECT_FALSE(get.ok);
  EXPECT_NE(get.error.find("should only contain region numbers from 0 to 16777215 (found 16777216)"), std::string::npos)
      << get.error;
  // The file readers refuse what setting refuses, before sizing anything for it.
  const std::string gmsh_head = "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n3\n1 0 0 0\n2 1 0 0\n3 0 1 0\n"
                                "$EndNodes\n$Elements\n1\n1 2 2 ";
  // The head stops after element number 1, type 2 for a triangle and a count of two tags. The text
  // added here begins with the first tag, which is the region, then the second tag and the three
  // nodes.
  const std::string minus_one = write_file("minus_one.msh", gmsh_head + "-1 1 1 2 3\n$EndElements\n");
  const std::string above = write_file("above.msh", gmsh_head + "16777216 1 1 2 3\n$EndElements\n");
  // The older gmsh layout has no tag count: after the element number and type comes the region
  // itself, here -1, then a second number, the node count 3 and the nodes.
  const std::string layout1 = write_file("layout1.msh", "$NOD\n3\n1 0 0 0\n2 1 0 0\n3 0 1 0\n$ENDNOD\n$ELM\n1\n"
                                                        "1 2 -1 1 3 1 2 3\n$ENDELM\n");
  const std::string minus_region = write_file("minus_region.mesh", std::string(two_triangles) +
                                                                       "BEGIN REGION -1\n0\nEND REGION -1\n");
  const value gmsh = vdh::str("gmsh"), import = vdh::str("import");
  expect_refused_cheaply({
      {"gmsh -1", "vm_mesh", {import, gmsh, vdh::str(minus_one)}, "gmsh element 1: region number -1 is negative"},
      {"gmsh 16777216", "vm_mesh", {import, gmsh, vdh::str(above)},
       "gmsh element 1: region number 16777216 is above the largest, 16777215"},
      {"gmsh layout 1, -1", "vm_mesh", {import, gmsh, vdh::str(layout1)}, "gmsh element 1: region number -1 is negative"},
      {"mesh file -1", "vm_mesh", {vdh::str("load"), vdh::str(minus_region)},
       "line 15 of the mesh text: region number -1 is negative"},
  });
}

// /dev/null ends at once. The import must report the missing MESH block instead of returning a
// mesh without points.
TEST_F(VmFileLimits, AnEmptyGidFileIsNoMesh) {
  expect_refused_cheaply({
      {"gid /dev/null", "vm_mesh", {vdh::str("import"), vdh::str("gid"), vdh::str("/dev/null")},
       "error while importing gid mesh file \"/dev/null\" : the file holds no MESH block"},
  });
}

TEST_F(VmFileLimits, WritersReportAFullDevice) {
  // /dev/full can be opened like a file, but each write to it fails for lack of space. Short
  // output may sit in a buffer until the stream is flushed or closed, so a writer that checks only
  // the opening would report success.
  if (!std::ifstream("/dev/full").good()) GTEST_SKIP() << "no /dev/full";
  const value m = mesh(), full = vdh::str("/dev/full");
  const value mf = ok(run("vm_mesh_fem", {m, vdh::dbl(1)}));
  // A new space has no finite element on its convexes, so one is set before the space is saved or
  // exported.
  ok(run("vm_mesh_fem_set", {mf, vdh::str("fem"), ok(run("vm_fem", {vdh::str("FEM_PK(2,1)")}))}));
  const value mim = ok(run("vm_mesh_im", {m, ok(run("vm_integ", {vdh::str("IM_TRIANGLE(3)")}))}));
  const value sl = ok(run("vm_slice", {vdh::list({vdh::str("none")}), m, vdh::dbl(1)}));
  struct row {
    const char *name, *function;
    std::vector<value> args;
    const char *message;
  };
  const std::vector<row> rows = {
      {"mesh", "vm_mesh_get", {m, vdh::str("save"), full}, "impossible to write to file '/dev/full'"},
      {"space", "vm_mesh_fem_get", {mf, vdh::str("save"), full}, "impossible to write in file '/dev/full'"},
      {"integration methods", "vm_mesh_im_get", {mim, vdh::str("save"), full}, "impossible to write in file '/dev/full'"},
      {"mesh dx", "vm_mesh_get", {m, vdh::str("export to dx"), full}, "impossible to write to dx file '/dev/full'"},
      {"space dx", "vm_mesh_fem_get", {mf, vdh::str("export to dx"), full}, "impossible to write to dx file '/dev/full'"},
      {"slice dx", "vm_slice_get", {sl, vdh::str("export to dx"), full}, "impossible to write to dx file '/dev/full'"},
      {"mesh vtk", "vm_mesh_get", {m, vdh::str("export to vtk"), full}, "impossible to write to vtk file '/dev/full'"},
      {"matrix market", "vm_util", {vdh::str("save matrix"), vdh::str("mm"), full, vdh::sparse(2, 2, {1}, {1}, {1.5})},
       "/dev/full"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // No output is asked for, as these commands only write a file.
    const vdh::call_result c = run(r.function, r.args, 0);
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.error.find(r.message), std::string::npos) << c.error;
  }
}

TEST_F(VmFileLimits, AFailedSaveLeavesTheOldFileWhole) {
  const value m = mesh();
  // Exports of a few hundred bytes and more.
  const value quarters = vdh::dbl(1, 5, {0, 0.25, 0.5, 0.75, 1});
  // Five values in each direction give a grid large enough for its exports to pass the limit of
  // 300 bytes set below; a save that fitted under the limit would succeed and test nothing.
  const value grid = ok(run("vm_mesh", {vdh::str("regular simplices"), quarters, quarters}));
  const value grid_mf = ok(run("vm_mesh_fem", {grid, vdh::dbl(1)}));
  ok(run("vm_mesh_fem_set", {grid_mf, vdh::str("fem"), ok(run("vm_fem", {vdh::str("FEM_PK(2,1)")}))}));
  const value grid_sl = ok(run("vm_slice", {vdh::list({vdh::str("none")}), grid, vdh::dbl(1)}));
  // The region adds lines to the saved mesh file.
  ok(run("vm_mesh_set", {m, vdh::str("region"), vdh::dbl(4), vdh::dbl(1, 2, {1, 2})}));
  const value mf = ok(run("vm_mesh_fem", {m, vdh::dbl(1)}));
  ok(run("vm_mesh_fem_set", {mf, vdh::str("fem"), ok(run("vm_fem", {vdh::str("FEM_PK(2,3)")}))}));
  const value mim = ok(run("vm_mesh_im", {m, ok(run("vm_integ", {vdh::str("IM_TRIANGLE(6)")}))}));
  std::vector<int> ii, jj;
  std::vector<double> vv;
  // Fills the diagonal, entry k being 1/k, with indices counted from 1.
  for (int k = 1; k <= 40; ++k) ii.push_back(k), jj.push_back(k), vv.push_back(1.0 / k);
  const value a = vdh::sparse(40, 40, ii, jj, vv);
  struct row {
    const char *name, *function;
    // The file name stands between head and tail because some commands take further arguments
    // after it, such as "with mesh" or the matrix to save.
    std::vector<value> head; // the arguments before the file name
    std::vector<value> tail; // and after it
  };
  const std::vector<row> rows = {
      {"mesh", "vm_mesh_get", {m, vdh::str("save")}, {}},
      {"space", "vm_mesh_fem_get", {mf, vdh::str("save")}, {vdh::str("with mesh")}},
      {"integration methods", "vm_mesh_im_get", {mim, vdh::str("save")}, {vdh::str("with mesh")}},
      {"matrix market", "vm_util", {vdh::str("save matrix"), vdh::str("mm")}, {a}},
      {"harwell-boeing", "vm_util", {vdh::str("save matrix"), vdh::str("hb")}, {a}},
      {"mesh vtk", "vm_mesh_get", {grid, vdh::str("export to vtk")}, {}},
      {"mesh dx", "vm_mesh_get", {grid, vdh::str("export to dx")}, {}},
      {"mesh pos", "vm_mesh_get", {grid, vdh::str("export to pos")}, {}},
      {"space vtk", "vm_mesh_fem_get", {grid_mf, vdh::str("export to vtk")}, {}},
      {"space dx", "vm_mesh_fem_get", {grid_mf, vdh::str("export to dx")}, {}},
      {"space pos", "vm_mesh_fem_get", {grid_mf, vdh::str("export to pos")}, {}},
      {"slice vtk", "vm_slice_get", {grid_sl, vdh::str("export to vtk")}, {}},
      {"slice dx", "vm_slice_get", {grid_sl, vdh::str("export to dx")}, {}},
      {"slice pos", "vm_slice_get", {grid_sl, vdh::str("export to pos")}, {}},
      {"slice pov", "vm_slice_get", {grid_sl, vdh::str("export to pov")}, {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string file = write_file("old_file", "the old content\n");
    std::vector<value> args = r.head;
    args.push_back(vdh::str(file));
    args.insert(args.end(), r.tail.begin(), r.tail.end());
    // Taken after the old file was written, so the listing contains it and an extra name
    // afterwards can only come from the save.
    const std::vector<std::string> before = folder_entries();
    vdh::call_result c;
    {
      // The limit ends with this block, before the test itself writes files again. It cuts the
      // save off after the first bytes have gone out, unlike a target that cannot be opened at
      // all.
      scratch_test::file_size_limit limit(300);
      c = run(r.function, args, 0);
    }
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(read_file(file), "the old content\n");
    EXPECT_EQ(folder_entries(), before); // no temporary file left
    // Without the limit the same save succeeds, keeping the file's permissions.
    chmod(file.c_str(), 0640);
    ok(run(r.function, args, 0));
    EXPECT_NE(read_file(file), "the old content\n");
    struct stat st;
    stat(file.c_str(), &st);
    // st_mode also holds the file type, so the mask keeps just the permission bits. A save that
    // puts a new file in place of the old one has to carry 0640 over, as a new file would get its
    // mode from the umask.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Removed so that the next row starts with a new file and not with the permissions set above.
    std::remove(file.c_str());
  }
}

// An export given up half way (a bad data set after the geometry was written) leaves the
// old file as it was, an appended OpenDX file included, and no temporary file.
TEST_F(VmFileLimits, AnExportGivenUpHalfWayLeavesTheOldFile) {
  const value m = mesh();
  const value mf = ok(run("vm_mesh_fem", {m, vdh::dbl(1)}));
  ok(run("vm_mesh_fem_set", {mf, vdh::str("fem"), ok(run("vm_fem", {vdh::str("FEM_PK(2,1)")}))}));
  const value sl = ok(run("vm_slice", {vdh::list({vdh::str("none")}), m, vdh::dbl(1)}));
  const value three = vdh::dbl(1, 3, {1, 2, 3}); // one value per dof or point would be four
  const std::string dx = folder() + "made.dx";
  // Appending needs an old file that is a real OpenDX export, so one is made here and its text
  // kept for the rows with append set.
  ok(run("vm_mesh_fem_get", {mf, vdh::str("export to dx"), vdh::str(dx)}));
  const std::string valid_dx = read_file(dx);
  std::remove(dx.c_str());
  struct row {
    const char *name, *function;
    std::vector<value> head, tail; // the arguments before and after the file name
    bool append;                   // the old file is an OpenDX export to append to
  };
  // A space export takes pairs of a space and its values, hence mf before three, while a slice
  // export takes the values alone. The geometry is fine in each row; the failure comes from the
  // length of the data.
  const std::vector<row> rows = {
      {"space vtk", "vm_mesh_fem_get", {mf, vdh::str("export to vtk")}, {mf, three}, false},
      {"space dx", "vm_mesh_fem_get", {mf, vdh::str("export to dx")}, {mf, three}, false},
      {"space dx appended", "vm_mesh_fem_get", {mf, vdh::str("export to dx")}, {vdh::str("append"), mf, three}, true},
      {"space pos", "vm_mesh_fem_get", {mf, vdh::str("export to pos")}, {mf, three}, false},
      {"slice vtk", "vm_slice_get", {sl, vdh::str("export to vtk")}, {three}, false},
      {"slice dx", "vm_slice_get", {sl, vdh::str("export to dx")}, {three}, false},
      {"slice dx appended", "vm_slice_get", {sl, vdh::str("export to dx")}, {vdh::str("append"), three}, true},
      {"slice pos", "vm_slice_get", {sl, vdh::str("export to pos")}, {three}, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // The append rows get the valid export, since any other text could be refused before the bad
    // data set is reached.
    const std::string old = r.append ? valid_dx : "the old content\n";
    const std::string file = write_file("old_file", old);
    std::vector<value> args = r.head;
    args.push_back(vdh::str(file));
    args.insert(args.end(), r.tail.begin(), r.tail.end());
    const std::vector<std::string> before = folder_entries();
    const vdh::call_result c = run(r.function, args, 0);
    EXPECT_FALSE(c.ok);
    // Compared in full, so that in the append rows even a few bytes added to the end would show.
    EXPECT_EQ(read_file(file), old);
    EXPECT_EQ(folder_entries(), before);
    std::remove(file.c_str());
  }
}

// A target that cannot be a file (a folder, a path under a file, a name too long) is
// refused by every writer, which leaves nothing behind.
TEST_F(VmFileLimits, WritersRefuseTargetsThatCannotBeFiles) {
  const value m = mesh();
  const value sl = ok(run("vm_slice", {vdh::list({vdh::str("none")}), m, vdh::dbl(1)}));
  // The plain file serves as the parent of a path below, which must fail because a file cannot
  // contain another. Its text is checked after each call, since a writer might damage it on the
  // way.
  const std::string sub = folder() + "a_folder", plain = write_file("plain", "plain\n");
  mkdir(sub.c_str(), 0755);
  struct writer {
    const char *name, *function;
    std::vector<value> head;
    const char *message;
  };
  const std::vector<writer> writers = {
      {"mesh save", "vm_mesh_get", {m, vdh::str("save")}, "impossible to write to file '"},
      {"mesh vtk", "vm_mesh_get", {m, vdh::str("export to vtk")}, "impossible to write to vtk file '"},
      {"mesh dx", "vm_mesh_get", {m, vdh::str("export to dx")}, "impossible to write to dx file '"},
      {"mesh pos", "vm_mesh_get", {m, vdh::str("export to pos")}, "impossible to write to pos file '"},
      {"slice pov", "vm_slice_get", {sl, vdh::str("export to pov")}, "impossible to write to pov file '"},
  };
  // The last name has 300 characters, above the 255 that the usual Linux file systems allow for
  // one name.
  const std::string targets[] = {sub, plain + "/x", folder() + std::string(300, 'x')};
  // Taken once the folder and the plain file exist, so it holds for each pair of writer and
  // target.
  const std::vector<std::string> before = folder_entries();
  for (const writer &w : writers)
    for (const std::string &t : targets) {
      SCOPED_TRACE(std::string(w.name) + " to " + t);
      std::vector<value> args = w.head;
      args.push_back(vdh::str(t));
      const vdh::call_result c = run(w.function, args, 0);
      EXPECT_FALSE(c.ok);
      // The message must quote the target the user gave, up to the closing quote, and not the name
      // of some temporary file.
      EXPECT_NE(c.error.find(w.message + t + "'"), std::string::npos) << c.error;
      EXPECT_EQ(folder_entries(), before);
      EXPECT_EQ(read_file(plain), "plain\n");
    }
  // rmdir removes a folder only when it is empty.
  rmdir(sub.c_str());
  std::remove(plain.c_str());
}

TEST_F(VmFileLimits, MatrixFilesOfImpossibleShapesAreRefused) {
  // A file of a few dozen bytes that announces 100000000 columns and one entry. Column storage
  // needs one start more than there are columns, at 4 bytes each: 100000001 * 4 = 400000004, the
  // figure in the message.
  const std::string wide = write_file("wide.mtx", "%%MatrixMarket matrix coordinate real general\n"
                                                  "4 100000000 1\n1 1 1.0\n");
  const char *const size = "a matrix of 100000000 columns and 1 stored entries: its columns alone need 400000004 bytes";
  expect_refused_cheaply({
      {"spmat load", "vm_spmat", {vdh::str("load"), vdh::str("mm"), vdh::str(wide)}, size},
      {"util load matrix", "vm_util", {vdh::str("load matrix"), vdh::str("mm"), vdh::str(wide)}, size},
  });
  // A native sparse matrix keeps a count per row: 'load matrix' refuses, as it refuses
  // columns, rows that the file's entries do not justify, of either format; the same files
  // load as matrix objects, which keep nothing per row, and a tall matrix whose rows fit the
  // bound loads natively.
  const std::string tall_mm = write_file("tall.mtx", "%%MatrixMarket matrix coordinate real general\n"
                                                     "1000000000 3 2\n1 1 1.0\n1000000000 3 2.0\n");
  // In this fixed-width format the title is filled to 72 characters before the key. Integers take
  // ten characters each, so the row numbers 1 and 1000000000 stand side by side without a blank:
  // the ten digits fill the second field.
  const std::string tall_hb =
      write_file("tall.hb", std::string("tall") + std::string(68, ' ') + "RUA12\n"
                            "             3             1             1             1\n"
                            "RUA               1000000000             2             2             0\n"
                            "(8I10)          (8I10)          (4E21.13)\n"
                            "         1         2         3\n"
                            "         11000000000\n"
                            "  1.0000000000000E+00  2.0000000000000E+00\n");
  // The row counts take 8 bytes each, so 1000000000 rows need 8000000000 bytes for just two
  // entries.
  const char *const rows = "a matrix of 1000000000 rows and 2 stored entries: its rows alone need 8000000000 bytes";
  expect_refused_cheaply({
      {"util load matrix, tall mm", "vm_util", {vdh::str("load matrix"), vdh::str("mm"), vdh::str(tall_mm)}, rows},
      {"util load matrix, tall hb", "vm_util", {vdh::str("load matrix"), vdh::str("hb"), vdh::str(tall_hb)}, rows},
  });
  for (const auto &[format, file] : {std::pair<const char *, std::string>{"mm", tall_mm}, {"hb", tall_hb}}) {
    SCOPED_TRACE(format);
    const value s = ok(run("vm_spmat", {vdh::str("load"), vdh::str(format), vdh::str(file)}));
    // The two files agree on the rows but not on the columns, 3 in one and 2 in the other. The
    // format is turned into a string so that its text is compared and not its address.
    EXPECT_EQ(numbers(ok(run("vm_spmat_get", {s, vdh::str("size")}))),
              std::vector<double>({1e9, format == std::string("mm") ? 3.0 : 2.0}));
  }
  // A hundredth of the rows with the same two entries needs 80000000 bytes, which the bound lets
  // through.
  const std::string tall_fit = write_file("tall_fit.mtx", "%%MatrixMarket matrix coordinate real general\n"
                                                          "10000000 3 2\n1 1 1.0\n10000000 3 2.0\n");
  const value native = ok(run("vm_util", {vdh::str("load matrix"), vdh::str("mm"), vdh::str(tall_fit)}));
  EXPECT_EQ(native.type, 5);
  EXPECT_EQ(native.rows, 10000000);
  EXPECT_EQ(native.cols, 3);
  // Row and column numbers are counted from 1: the first entry lies in row 1 of column 1, the
  // second in the last row of column 3.
  EXPECT_EQ(native.entry_rows, std::vector<int>({1, 10000000}));
  EXPECT_EQ(native.col_pos, std::vector<int>({1, 3}));
  EXPECT_EQ(native.re, std::vector<double>({1.0, 2.0}));

  // Symmetric storage of a matrix that is not square: refused by both formats.
  const std::string rsa = write_file("rsa.hb", std::string("symmetric 5 x 3") + std::string(57, ' ') + "RSA53\n"
                                               "             3             1             1             1\n"
                                               "RSA                        5             3             3             0\n"
                                               "(8I10)          (8I10)          (4E21.13)\n"
                                               "         1         2         3         4\n"
                                               "         1         2         3\n"
                                               "  1.0000000000000E+00  2.0000000000000E+00  3.0000000000000E+00\n");
  // Symmetric storage keeps one triangle and mirrors it on reading. With 5 rows and 3 columns, an
  // entry in row 5 would be mirrored into a fifth column that does not exist, so the shape itself
  // has to be refused.
  const std::string mm = write_file("sym.mtx", "%%MatrixMarket matrix coordinate real symmetric\n5 3 1\n1 1 1.0\n");
  expect_refused_cheaply({
      {"hb", "vm_spmat", {vdh::str("load"), vdh::str("hb"), vdh::str(rsa)},
       "line 3 of the HB file: a symmetric matrix must be square, not 5 x 3"},
      {"mm", "vm_spmat", {vdh::str("load"), vdh::str("mm"), vdh::str(mm)}, "a symmetric matrix must be square, not 5 x 3"},
  });
}

} // namespace
