// vm_mesh_im, vm_mesh_im_set and vm_mesh_im_get called as Vudavo calls them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_dir_test_util.h"
#include "vudavo_api.h"
#include "vudavo_host.h"

// Drives the mesh_im commands through a simulated host: each test builds meshes, methods and
// integration objects by command name, then checks returned values, printed text or error
// messages. The fixture registers the entry point before each test, and afterwards clears the
// workspace and requires that no host heap block is left. Objects are passed between commands as
// handle values, so a later change to a mesh can be observed through an integration object built
// on it earlier. Convexes and faces are numbered from 1 in the command arguments.
extern "C" int scivelmor_c_(void);

namespace {

using vdh::value;

class VmMeshIm : public testing::Test {
protected:
  void SetUp() override { vdh::set_entry(scivelmor_c_); }
  void TearDown() override {
    // The workspace has to be cleared first, since the objects a test created live until then.
    // What remains on the host heap afterwards is a leak, so every test here is a leak check as
    // well.
    vdh::call("vm_workspace", {vdh::str("clear all")}, 0);
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }

  // A failed command is recorded without stopping the test, and an empty value is returned in
  // place of the missing output. The same empty value comes back when a command succeeds without
  // outputs, as with lhs = 0.
  static value ok(const std::string &cmd, std::vector<value> args, int lhs = 1) {
    vdh::call_result r = vdh::call(cmd, args, lhs);
    EXPECT_TRUE(r.ok) << cmd << ": " << r.error;
    return r.ok && !r.outputs.empty() ? r.outputs.at(0) : vdh::empty();
  }
  // The object and the query name go in front of the extra arguments. Success is not checked here,
  // so callers can examine r.ok and the error themselves.
  static vdh::call_result get(const value &mim, const std::string &q, std::vector<value> more = {}, int lhs = 1) {
    std::vector<value> args{mim, vdh::str(q)};
    args.insert(args.end(), more.begin(), more.end());
    return vdh::call("vm_mesh_im_get", args, lhs);
  }
  static std::string text(const value &mim) {
    vdh::call_result r = get(mim, "char");
    EXPECT_TRUE(r.ok) << r.error;
    return r.ok ? r.outputs.at(0).strs.at(0) : std::string();
  }
  // Two triangles on the unit square and two quadrilaterals beside them.
  static value mixed_mesh() {
    // The grid gives convexes 1 and 2, the triangles, and the two calls below add convexes 3 and
    // 4. Tests rely on this numbering. Each 2 x 4 matrix lists one point per column, so the first
    // quadrilateral has corners (1,0), (2,0), (1,1) and (2,1).
    value m = ok("vm_mesh", {vdh::str("triangles grid"), vdh::dbl(1, 2, {0, 1}), vdh::dbl(1, 2, {0, 1})});
    value q = ok("vm_geotrans", {vdh::str("GT_QK(2,1)")});
    ok("vm_mesh_set", {m, vdh::str("add convex"), q, vdh::dbl(2, 4, {1, 0, 2, 0, 1, 1, 2, 1})});
    ok("vm_mesh_set", {m, vdh::str("add convex"), q, vdh::dbl(2, 4, {2, 0, 3, 0, 2, 1, 3, 1})});
    return m;
  }
  static value im(const std::string &name) { return ok("vm_integ", {vdh::str(name)}); }
  static value ids(std::vector<double> v) { return vdh::dbl(1, int(v.size()), v); }
};

// The numbers of a real or integer output.
std::vector<double> nums(const value &v) {
  // Integer outputs keep their numbers in ints, and they are widened to double so that tests can
  // compare both kinds in the same way.
  if (v.type == 8) return std::vector<double>(v.ints.begin(), v.ints.end());
  return vdh::full(v);
}

// The ids of a handle output.
std::vector<double> handle_ids(const value &v) { return v.items.size() == 3 ? nums(v.items[1]) : nums(v); }

// Returns an empty vector if there is no second output, so a comparison fails cleanly instead of
// reading past the end.
std::vector<double> second_output(const vdh::call_result &r) {
  return r.outputs.size() > 1 ? nums(r.outputs[1]) : std::vector<double>();
}

TEST_F(VmMeshIm, DefaultFormByMeshDegreeOrMethod) {
  value m = mixed_mesh();
  value none = ok("vm_mesh_im", {m});
  vdh::call_result r = get(none, "integ", {}, 2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(handle_ids(r.outputs[0]).size(), 0u);
  // With no method given, each of the four convexes is marked -1 and the list of method handles is
  // empty.
  EXPECT_EQ(second_output(r), std::vector<double>({-1, -1, -1, -1}));

  // A degree gives each convex the classical method of its transformation.
  value by_degree = ok("vm_mesh_im", {m, vdh::dbl(4)});
  r = get(by_degree, "integ", {}, 2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(handle_ids(r.outputs[0]).size(), 2u);
  // The second output holds positions, counted from 1, in the list of distinct methods. Both
  // triangles share the first method and both quadrilaterals the second, so four convexes need
  // only two handles.
  EXPECT_EQ(second_output(r), std::vector<double>({1, 1, 2, 2}));

  // A method on listed convexes only; the others have none.
  value t3 = im("IM_TRIANGLE(3)");
  value listed = ok("vm_mesh_im", {m, t3, ids({2})});
  // The answer follows the order of the requested ids: convex 2 has the first and only method
  // listed, convex 3 has none and gives -1.
  r = get(listed, "integ", {ids({2, 3})}, 2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.outputs[0], t3);
  EXPECT_EQ(second_output(r), std::vector<double>({1, -1}));
  EXPECT_EQ(nums(get(listed, "convex_index").outputs.at(0)), std::vector<double>({2}));

  // A method for all convexes follows the mesh: a convex added later receives it.
  value tri = ok("vm_mesh", {vdh::str("triangles grid"), vdh::dbl(1, 2, {0, 1}), vdh::dbl(1, 2, {0, 1})});
  value all = ok("vm_mesh_im", {tri, t3});
  value gt = ok("vm_geotrans", {vdh::str("GT_PK(2,1)")});
  // The object all already exists when this third triangle is added, so finding id 3 in its index
  // shows that it follows the mesh.
  ok("vm_mesh_set", {tri, vdh::str("add convex"), gt, vdh::dbl(2, 3, {1, 0, 2, 0, 1, 1})});
  EXPECT_EQ(nums(get(all, "convex_index").outputs.at(0)), std::vector<double>({1, 2, 3}));
  // The degree form does not change what added convexes receive.
  value deg = ok("vm_mesh_im", {tri, vdh::dbl(2)});
  // The mesh had three convexes when deg was built. This fourth one must stay out of its index,
  // unlike the third one above, which all picked up.
  ok("vm_mesh_set", {tri, vdh::str("add convex"), gt, vdh::dbl(2, 3, {1, 0, 2, 0, 2, 1})});
  EXPECT_EQ(nums(get(deg, "convex_index").outputs.at(0)), std::vector<double>({1, 2, 3}));
}

TEST_F(VmMeshIm, RefusedArguments) {
  const scratch_test::scratch_dir dir("velmorint_mesh_im_test");
  value m = mixed_mesh();
  value mim = ok("vm_mesh_im", {m});
  value t3 = im("IM_TRIANGLE(3)");
  struct {
    const char *cmd;
    std::vector<value> args;
    const char *message;
  } cases[] = {
      {"vm_mesh_im", {}, "Wrong number of input arguments"},
      {"vm_mesh_im", {m, vdh::dbl(2), ids({1}), vdh::dbl(1)}, "Wrong number of input arguments"},
      {"vm_mesh_im", {m, vdh::dbl(-1)}, "im_degree==-1"},
      {"vm_mesh_im", {m, vdh::dbl(256)}, "out of bounds"},
      {"vm_mesh_im", {vdh::str("nonsense")}, "Bad command name: nonsense"},
      {"vm_mesh_im", {m, t3, ids({9})}, "Argument 3 is not a valid set (contains values not allowed, such as 9)"},
      {"vm_mesh_im", {t3}, "should be a mesh descriptor, its class is vmInteg"},
      {"vm_mesh_im_set", {mim}, "Wrong number of input arguments"},
      {"vm_mesh_im_set", {mim, vdh::str("integ"), t3},
       "Incompatibility between integration method IM_TRIANGLE(3) and mesh element GT_QK(2,1)"},
      {"vm_mesh_im_set", {mim, vdh::str("integ"), m}, "should be an integration method descriptor"},
      {"vm_mesh_im_set", {mim, vdh::str("frobnicate"), t3}, "Bad command name: frobnicate"},
      {"vm_mesh_im_get", {mim, vdh::str("char"), vdh::str("with mesh")}, "Too much input arguments"},
      {"vm_mesh_im_get", {mim, vdh::str("save"), vdh::str(dir.file("x")), vdh::str("with-mesh")},
       "expecting string 'with mesh'"},
      {"vm_mesh_im_get", {mim, vdh::str("save"), vdh::str("/nonexistent/dir/x")},
       "impossible to write in file '/nonexistent/dir/x'"},
      {"vm_mesh_im_get", {m, vdh::str("char")}, "should be a mesh_im descriptor, its class is vmMesh"},
  };
  // Only a part of each message is looked for, so the text around it may vary.
  for (auto &c : cases) {
    vdh::call_result r = vdh::call(c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd << " " << c.message;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.cmd << ": " << r.error;
  }
  // A refused assignment changes no convex, not even those listed before the one refused.
  vdh::call_result r = vdh::call("vm_mesh_im_set", {mim, vdh::str("integ"), t3, ids({1, 2, 3})});
  // Convexes 1 and 2 are triangles and would accept the method, but convex 3 is a quadrilateral
  // and makes the call fail. As mim had no methods before, an empty index shows that the first two
  // were not assigned either.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(nums(get(mim, "convex_index").outputs.at(0)).size(), 0u);
}

TEST_F(VmMeshIm, NoneIsAcceptedOnListedConvexesAndLeftOutOfTheIndex) {
  value m = mixed_mesh();
  value mim = ok("vm_mesh_im", {m, vdh::dbl(3)});
  value none = im("IM_NONE");
  // Degree 3 gave all four convexes a method, so taking it from 1 and 3 must leave 2 and 4. No
  // output is requested, and the command must print nothing either.
  vdh::call_result r = vdh::call("vm_mesh_im_set", {mim, vdh::str("integ"), none, ids({1, 3})}, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(nums(get(mim, "convex_index").outputs.at(0)), std::vector<double>({2, 4}));
  // Without a list of convexes the assignment applies to the whole mesh, which empties the index.
  ASSERT_TRUE(vdh::call("vm_mesh_im_set", {mim, vdh::str("integ"), none}, 0).ok);
  EXPECT_EQ(nums(get(mim, "convex_index").outputs.at(0)).size(), 0u);
}

TEST_F(VmMeshIm, SavedLoadedReadAndClonedAlike) {
  value m = mixed_mesh();
  value mim = ok("vm_mesh_im", {m, vdh::dbl(5)});
  ok("vm_mesh_im_set", {mim, vdh::str("integ"), im("IM_NONE"), ids({4})}, 0);
  const std::string t = text(mim);
  // The text form counts convexes from 0, so convex 4 of the command above appears as CONVEX 3.
  EXPECT_NE(t.find(" CONVEX 3 'IM_NONE'"), std::string::npos) << t;
  const scratch_test::scratch_dir dir("velmorint_mesh_im_test");
  const std::string plain = dir.file("mim_plain.txt"), full = dir.file("mim_full.txt");
  ASSERT_TRUE(get(mim, "save", {vdh::str(plain)}, 0).ok);
  // The option is accepted in capitals and with an underscore for the blank. The file then carries
  // its own mesh, which is why it can be loaded below without passing m, while the plain file
  // needs m.
  ASSERT_TRUE(get(mim, "save", {vdh::str(full), vdh::str("WITH_MESH")}, 0).ok);

  // The order matters to the checks further down: copies[1] is the one that brings its own mesh,
  // and copies[3] is the clone.
  std::vector<value> copies = {
      ok("vm_mesh_im", {vdh::str("load"), vdh::str(plain), m}),
      ok("vm_mesh_im", {vdh::str("load"), vdh::str(full)}),
      ok("vm_mesh_im", {vdh::str("from string"), vdh::str(t), m}),
      ok("vm_mesh_im", {vdh::str("clone"), mim}),
  };
  for (const value &c : copies) EXPECT_EQ(text(c), t);
  // The mesh read with the block is a new mesh object, equal to the first.
  value read_mesh = ok("vm_mesh_im_get", {copies[1], vdh::str("linked mesh")});
  // The handles must differ while the points agree. The clone, in contrast, must still be linked
  // to the very same mesh as the original.
  EXPECT_NE(read_mesh, m);
  EXPECT_EQ(ok("vm_mesh_get", {read_mesh, vdh::str("pts")}), ok("vm_mesh_get", {m, vdh::str("pts")}));
  EXPECT_EQ(ok("vm_mesh_im_get", {copies[3], vdh::str("linked mesh")}), m);
  // The integration object stands for its mesh where a mesh is read.
  EXPECT_EQ(ok("vm_mesh_get", {mim, vdh::str("nbcvs")}), vdh::dbl(4));
}

TEST_F(VmMeshIm, MalformedTextsCreateNothing) {
  value m = mixed_mesh();
  // The workspace statistics are taken before any bad input and compared as text at the end, so an
  // object left behind by a failed call would show as a difference.
  const vdh::call_result before = vdh::call("vm_workspace", {vdh::str("stats")}, 0);
  // The text with convex 7 also lacks its END, yet the convex is what must be reported, so the
  // number has to be checked while reading and not after the block is complete. In the first case
  // the offending x is reported in capitals.
  struct {
    std::vector<value> args;
    const char *message;
  } cases[] = {
      {{vdh::str("from string"), vdh::str("BEGIN MESH_IM CONVEX x 'IM_TRIANGLE(2)' END MESH_IM"), m},
       "Unexpected token 'X' [pos=22]"},
      {{vdh::str("from string"), vdh::str("BEGIN MESH_IM CONVEX 0 'IM_TRIANGLE(2)'"), m},
       "Unexpected end of stream (missing BEGIN MESH_IM/END MESH_IM ?)"},
      {{vdh::str("from string"), vdh::str("BEGIN MESH_IM CONVEX 7 'IM_TRIANGLE(2)'"), m},
       "Convex 7 does not exist, are you sure that the mesh attached to this object is right one ?"},
      {{vdh::str("from string"), vdh::str("no mesh here")}, ""},
      {{vdh::str("load"), vdh::str("/nonexistent/file.mim"), m}, "mesh_im file '/nonexistent/file.mim' does not exist"},
  };
  for (auto &c : cases) {
    vdh::call_result r = vdh::call("vm_mesh_im", c.args);
    EXPECT_FALSE(r.ok) << c.message;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
  }
  EXPECT_EQ(vdh::call("vm_workspace", {vdh::str("stats")}, 0).printed, before.printed);
}

TEST_F(VmMeshIm, IntegrationPointsInRealCoordinates) {
  // The unit square split into two triangles, scaled by 2 in x.
  value m = ok("vm_mesh", {vdh::str("triangles grid"), vdh::dbl(1, 2, {0, 2}), vdh::dbl(1, 2, {0, 1})});
  value mim = ok("vm_mesh_im", {m, im("IM_TRIANGLE(2)")});
  vdh::call_result r = get(mim, "im_nodes");
  ASSERT_TRUE(r.ok) << r.error;
  const value &n = r.outputs[0];
  // Each column is one integration point: x, y and then the weight. The two triangles contribute
  // three points each, which makes six columns.
  ASSERT_EQ(n.rows, 3);
  ASSERT_EQ(n.cols, 6);
  double wsum = 0, xsum = 0;
  // Values are stored by column, so point j starts at 3 * j and its weight is at 3 * j + 2.
  for (int j = 0; j < n.cols; ++j) {
    xsum += n.re[size_t(3 * j)] * n.re[size_t(3 * j + 2)];
    wsum += n.re[size_t(3 * j + 2)];
  }
  // Weights stay those of the reference triangle; the points are mapped.
  EXPECT_NEAR(wsum, 1.0, 1e-12);
  // Each triangle: half its reference area times its centroid's x (2/3 and 4/3).
  EXPECT_NEAR(xsum, 0.5 * (2.0 / 3 + 4.0 / 3), 1e-12);
  // Faces of a region: points on the face, here face 2 (x = 0 side) of convex 1 ...
  r = get(mim, "im_nodes", {vdh::dbl(2, 1, {1, 2})});
  ASSERT_TRUE(r.ok) << r.error;
  // Without this the loop below would pass on an empty result without checking a point.
  ASSERT_GT(r.outputs[0].cols, 0);
  for (int j = 0; j < r.outputs[0].cols; ++j) {
    const double x = r.outputs[0].re[size_t(3 * j)], y = r.outputs[0].re[size_t(3 * j + 1)];
    // A point passes if it lies on x = 0, on y = 0 or on the diagonal y = x / 2 that runs from
    // (0,0) to (2,1). For example (1, 0.5) passes through the third test.
    EXPECT_TRUE(std::abs(x) < 1e-14 || std::abs(y) < 1e-14 || std::abs(x / 2 - y) < 1e-14) << x << " " << y;
  }
  // ... and exact methods have no points.
  value exact = ok("vm_mesh_im", {m, im("IM_EXACT_SIMPLEX(2)")});
  r = get(exact, "im_nodes");
  ASSERT_TRUE(r.ok) << r.error;
  // The result keeps its three rows even with no columns, so a caller can still rely on the
  // layout.
  EXPECT_EQ(r.outputs[0].rows, 3);
  EXPECT_EQ(r.outputs[0].cols, 0);
}

TEST_F(VmMeshIm, ElementaryMatricesOnRealConvexes) {
  // One triangle (0,0), (2,0), (0,1) of area 1 and one square [2,3] x [0,1].
  value m = ok("vm_mesh", {vdh::str("empty"), vdh::dbl(2)});
  ok("vm_mesh_set", {m, vdh::str("add convex"), ok("vm_geotrans", {vdh::str("GT_PK(2,1)")}),
                     vdh::dbl(2, 3, {0, 0, 2, 0, 0, 1})});
  ok("vm_mesh_set", {m, vdh::str("add convex"), ok("vm_geotrans", {vdh::str("GT_QK(2,1)")}),
                     vdh::dbl(2, 4, {2, 0, 3, 0, 2, 1, 3, 1})});
  value mim = ok("vm_mesh_im", {m, vdh::dbl(6)});
  // Integrates the product of a base, or of its gradient, with itself over the convex given in
  // where, or over one face if a second number follows. The entries come back as a flat list. On
  // failure the list is empty, and the size assertions after each call stop the test before it is
  // indexed.
  auto run = [&](const char *fem, bool grad, std::vector<value> where) {
    value f = ok("vm_fem", {vdh::str(fem)});
    value b = ok("vm_eltm", {vdh::str(grad ? "grad" : "base"), f});
    value t = ok("vm_eltm", {vdh::str("product"), b, b});
    std::vector<value> args{mim, vdh::str("eltm"), t};
    args.insert(args.end(), where.begin(), where.end());
    vdh::call_result r = vdh::call("vm_mesh_im_get", args);
    EXPECT_TRUE(r.ok) << fem << ": " << r.error;
    if (!r.ok) return std::vector<double>();
    // Tensors of more than two indices come as hypermatrices: the entries are their last item.
    const value &v = r.outputs.at(0);
    return v.items.size() == 3 ? vdh::full(v.items[2]) : vdh::full(v);
  };
  // P1 mass on the triangle: area / 12 (1 + delta_ij).
  std::vector<double> M = run("FEM_PK(2,1)", false, {vdh::dbl(1)});
  ASSERT_EQ(M.size(), 9u);
  // The area is 1, so the diagonal entries are 2/12 and the others 1/12. Entry (i, j) is at i + 3
  // * j.
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(M[i + 3 * j], (i == j ? 2.0 : 1.0) / 12, 1e-14);
  // P1 stiffness (gradient tensor 3 x 2 x 3 x 2, summed over the directions): rows sum to 0.
  std::vector<double> K = run("FEM_PK(2,1)", true, {vdh::dbl(1)});
  ASSERT_EQ(K.size(), 36u);
  double k00 = 0;
  // The first index varies fastest, so the strides of the 3 x 2 x 3 x 2 tensor are 1, 3, 6 and 18.
  // Using d for both directions picks entry 0, worth 1/4, and entry 21, worth 1, which add up to
  // 1.25.
  for (size_t d = 0; d < 2; ++d) k00 += K[0 + 3 * d + 6 * 0 + 18 * d];
  // grad of the first function is (-1/2, -1): |grad|^2 times the area.
  EXPECT_NEAR(k00, 1.25, 1e-13);
  // Q2 mass on the unit square sums to its area; the same on its face 1 (x = 2) to the side's length.
  std::vector<double> Q = run("FEM_QK(2,2)", false, {vdh::dbl(2)});
  // The Q2 element has nine functions, so their products make 9 x 9 entries. The functions sum to
  // 1 at each point, so all entries together give the integral of 1, the area of the square.
  ASSERT_EQ(Q.size(), 81u);
  double total = 0;
  for (double v : Q) total += v;
  EXPECT_NEAR(total, 1.0, 1e-13);
  // The second number selects a face. Each side of this square has length 1, so the total is 1
  // again, now as a length.
  std::vector<double> F = run("FEM_QK(2,2)", false, {vdh::dbl(2), vdh::dbl(2)});
  total = 0;
  for (double v : F) total += v;
  EXPECT_NEAR(total, 1.0, 1e-13);

  value b = ok("vm_eltm", {vdh::str("base"), ok("vm_fem", {vdh::str("FEM_PK(2,1)")})});
  // The convex passed as 3 is reported as 2, because that message counts from 0. Face 4 is refused
  // since convex 1 is a triangle with three faces, and the last case passes a mesh where the
  // elementary matrix belongs.
  struct {
    std::vector<value> args;
    const char *message;
  } cases[] = {
      {{b, vdh::dbl(3)}, "Convex 2 is not part of the mesh"},
      {{b, vdh::dbl(1), vdh::dbl(4)}, "out of bounds"},
      {{m, vdh::dbl(1)}, "should be a elementary matrix descriptor."},
  };
  for (auto &c : cases) {
    std::vector<value> args{mim, vdh::str("eltm")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    vdh::call_result r = vdh::call("vm_mesh_im_get", args);
    EXPECT_FALSE(r.ok) << c.message;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
  }
  ok("vm_mesh_im_set", {mim, vdh::str("integ"), im("IM_NONE"), ids({1})}, 0);
  // The set command takes a degree as well as a method handle, here to give convex 1 a method
  // again after IM_NONE.
  ok("vm_mesh_im_set", {mim, vdh::str("integ"), vdh::dbl(2), ids({1})}, 0);
  // This second object on the same mesh is built without a method, so the integration on convex 1
  // must fail even though mim has one there.
  value m2 = ok("vm_mesh_im", {m});
  vdh::call_result r = vdh::call("vm_mesh_im_get", {m2, vdh::str("eltm"), b, vdh::dbl(1)});
  EXPECT_NE(r.error.find("convex 1 has no integration method!"), std::string::npos) << r.error;
}

TEST_F(VmMeshIm, DisplayMemsizeAndLinkedMesh) {
  // Three coordinates in each direction give 3 x 3 = 9 points and 2 x 2 = 4 cells, each split into
  // two triangles, hence the 8 elements in the printed text.
  value m = ok("vm_mesh", {vdh::str("triangles grid"), vdh::dbl(1, 3, {0, 1, 2}), vdh::dbl(1, 3, {0, 1, 2})});
  value mim = ok("vm_mesh_im", {m, vdh::dbl(2)});
  vdh::call_result r = get(mim, "display", {}, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.printed.find("\nvmMeshIm object in dimension 2with 9 points and 8 elements\n"), std::string::npos)
      << r.printed;
  r = get(mim, "memsize");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_GT(nums(r.outputs[0]).at(0), 248.0);
  // The query is written with an underscore here and with a blank in other tests, and both forms
  // must be accepted.
  EXPECT_EQ(ok("vm_mesh_im_get", {mim, vdh::str("linked_mesh")}), m);
}

} // namespace
