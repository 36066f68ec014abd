// vm_mesher_object, vm_mesher_object_get and vm_mesh 'generate' called as Vudavo calls
// them: the shapes built, composites outliving their operands' handles, generated meshes,
// and the messages of refused calls.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mesher/velmor_mesher.h"
#include "interface/objects/velmorint_mesher_object.h"
#include "interface/core/velmorint_workspace.h"
#include "vudavo_api.h"
#include "vudavo_host.h"

// Builds mesher shapes through the host's command calls and checks both what the commands return
// and the C++ objects they leave behind. A handle carries an object id and a class id; the tests
// use the first to look the object up in the workspace and evaluate its signed distance, negative
// inside a shape, at points worked out by hand. Generated meshes are read back through another
// command, and refused calls are checked for their message and for leaving the object count
// unchanged. The workspace is shared by the tests, so the fixture clears it before and after each
// one.
extern "C" int scivelmor_c_(void);

namespace {

using vdh::value;

class MesherObject : public testing::Test {
protected:
  // The entry point must be set before the first command, as the clearing call already goes
  // through it.
  void SetUp() override {
    vdh::set_entry(scivelmor_c_);
    vdh::call("vm_workspace", {vdh::str("clear all")});
  }
  void TearDown() override { vdh::call("vm_workspace", {vdh::str("clear all")}); }

  // A new mesher object's handle (the call must succeed).
  value make(const std::vector<value> &args) {
    // A refused call is recorded without stopping the test, and the caller then gets a default
    // value instead of a handle.
    vdh::call_result r = vdh::call("vm_mesher_object", args);
    EXPECT_TRUE(r.ok) << r.error;
    return r.outputs.empty() ? value() : r.outputs[0];
  }
  // Ids travel as doubles inside the handle: item 1 holds the object id, item 2 the class id. The
  // at() calls throw on a value with too few items.
  static unsigned id_of(const value &h) { return unsigned(h.items.at(1).re.at(0)); }
  static unsigned cid_of(const value &h) { return unsigned(h.items.at(2).re.at(0)); }
  // The distance object behind a handle.
  static const velmor::mesher_signed_distance &distance(const value &h) {
    // The cast gives null for an object of another class, such as a mesh; throwing turns that into
    // a test failure instead of a null dereference.
    auto *o = dynamic_cast<velmorint::velmorint_mesher_object *>(velmorint::workspace().object_at(id_of(h)));
    if (!o) throw std::runtime_error("not a mesher object");
    return o->distance();
  }
  // Mesh points of a mesh handle, one column each.
  static value points(const value &m) { return vdh::call("vm_mesh_get", {m, vdh::str("pts")}).outputs.at(0); }
  // The generator's traces are long: swallowed here.
  static vdh::call_result generate(const std::vector<value> &args) {
    // Googletest allows one stdout capture at a time, so each start needs its matching
    // GetCapturedStdout before the next. Only the printed text is dropped; an error message stays
    // in the result.
    testing::internal::CaptureStdout();
    vdh::call_result r = vdh::call("vm_mesh", args);
    testing::internal::GetCapturedStdout();
    return r;
  }
};

TEST_F(MesherObject, shapes_have_their_distances) {
  // The centre is accepted as a column or as a row. With radius 1, the centre gives -1 and (0.6,
  // 0.8) gives 0, since 0.36 + 0.64 = 1.
  const value ball_col = make({vdh::str("ball"), vdh::dbl(2, 1, {0, 0}), vdh::dbl(1)});
  const value ball_row = make({vdh::str("ball"), vdh::dbl(1, 2, {0, 0}), vdh::dbl(1)});
  EXPECT_EQ(cid_of(ball_col), 13u);
  for (const value *b : {&ball_col, &ball_row}) {
    EXPECT_DOUBLE_EQ(distance(*b)(bgeot::base_node(0.0, 0.0)), -1.0);
    EXPECT_NEAR(distance(*b)(bgeot::base_node(0.6, 0.8)), 0.0, 1e-15);
  }
  // The normal has length 2, yet the point one unit along it gives -1, not -2: the normal is
  // scaled to unit length and points into the half space.
  const value half = make({vdh::str("half space"), vdh::dbl(2, 1, {0, 0}), vdh::dbl(2, 1, {0, 2})});
  EXPECT_DOUBLE_EQ(distance(half)(bgeot::base_node(0.0, 1.0)), -1.0);
  // The capital letter shows that shape names match regardless of case. The origin is 2 from the
  // tube's centre circle, less the tube radius 0.5: 1.5.
  const value torus = make({vdh::str("Torus"), vdh::dbl(2), vdh::dbl(0.5)});
  EXPECT_DOUBLE_EQ(distance(torus)(bgeot::base_node(0.0, 0.0, 0.0)), 1.5);
  // The cylinder runs from z = 0 to z = 2 with radius 1. At z = 1.5 on the axis the nearest
  // surface is the end at z = 2, hence -0.5.
  const value cyl = make({vdh::str("cylinder"), vdh::dbl(3, 1, {0, 0, 0}), vdh::dbl(3, 1, {0, 0, 1}), vdh::dbl(2),
                          vdh::dbl(1)});
  EXPECT_DOUBLE_EQ(distance(cyl)(bgeot::base_node(0.0, 0.0, 1.5)), -0.5);
  // At height 1 the cone's radius is 1 * tan(atan(0.5)) = 0.5, so the tested point lies on the
  // rim. The tolerance absorbs trigonometric rounding.
  const value cone = make({vdh::str("cone"), vdh::dbl(3, 1, {0, 0, 0}), vdh::dbl(3, 1, {0, 0, 1}), vdh::dbl(1),
                           vdh::dbl(std::atan(0.5))});
  EXPECT_NEAR(distance(cone)(bgeot::base_node(0.5, 0.0, 1.0)), 0.0, 1e-15);
  // A union takes the smallest distance; set minus removes the second operand.
  const value far = make({vdh::str("ball"), vdh::dbl(2, 1, {3, 0}), vdh::dbl(1)});
  // The point (1.5, 0) is midway between the centres, 1.5 - 1 = 0.5 from either ball.
  const value u = make({vdh::str("union"), ball_col, far});
  EXPECT_DOUBLE_EQ(distance(u)(bgeot::base_node(1.5, 0.0)), 0.5);
  // An intersection takes the largest distance: at (0, -0.5) the ball gives -0.5 and the half
  // space 0.5, so the point is outside.
  const value i = make({vdh::str("intersect"), ball_col, half});
  EXPECT_DOUBLE_EQ(distance(i)(bgeot::base_node(0.0, -0.5)), 0.5);
  const value small = make({vdh::str("ball"), vdh::dbl(2, 1, {0, 0}), vdh::dbl(0.5)});
  // The underscore form of the name is accepted too. At the centre the large ball gives -1 and the
  // small one -0.5, which changes sign to 0.5; the larger value wins.
  const value ring = make({vdh::str("set_minus"), ball_col, small});
  EXPECT_DOUBLE_EQ(distance(ring)(bgeot::base_node(0.0, 0.0)), 0.5);
}

TEST_F(MesherObject, composites_outlive_their_operand_handles) {
  const value a = make({vdh::str("ball"), vdh::dbl(2, 1, {0, 0}), vdh::dbl(1)});
  const value b = make({vdh::str("ball"), vdh::dbl(2, 1, {0, 0}), vdh::dbl(0.5)});
  const value ring = make({vdh::str("set minus"), a, b});
  // Both operands go before the ring is evaluated or meshed, so it must keep their distances alive
  // itself. At (0.75, 0) both parts give -0.25.
  ASSERT_TRUE(vdh::call("vm_delete", {a}).ok);
  ASSERT_TRUE(vdh::call("vm_delete", {b}).ok);
  EXPECT_DOUBLE_EQ(distance(ring)(bgeot::base_node(0.75, 0.0)), -0.25);
  const vdh::call_result r = generate({vdh::str("generate"), ring, vdh::dbl(0.2)});
  ASSERT_TRUE(r.ok) << r.error;
  const value p = points(r.outputs[0]);
  ASSERT_EQ(p.rows, 2);
  // The minimum count keeps the loop below from passing on an empty mesh.
  ASSERT_GT(p.cols, 10);
  for (int j = 0; j < p.cols; ++j) {
    // Points are stored column by column, so point j has its coordinates at 2j and 2j + 1.
    const double rho = std::hypot(p.re[2 * j], p.re[2 * j + 1]);
    EXPECT_GT(rho, 0.5 - 1e-6);
    EXPECT_LT(rho, 1 + 1e-6);
  }
}

TEST_F(MesherObject, generate_keeps_fixed_points) {
  const value b = make({vdh::str("ball"), vdh::dbl(2, 1, {0, 0}), vdh::dbl(1)});
  const value h = make({vdh::str("half space"), vdh::dbl(2, 1, {0, 0}), vdh::dbl(2, 1, {0, 1})});
  const value half_disc = make({vdh::str("intersect"), b, h});
  // The arguments after the shape are the mesh size, the degree and the fixed points, one per
  // column: (-1, 0) and (1, 0), the corners where the arc meets the line.
  const vdh::call_result r =
      generate({vdh::str("generate"), half_disc, vdh::dbl(0.3), vdh::dbl(2), vdh::dbl(2, 2, {-1, 0, 1, 0})});
  ASSERT_TRUE(r.ok) << r.error;
  const value p = points(r.outputs[0]);
  for (double x : {-1.0, 1.0}) {
    bool found = false;
    // The comparison is exact on purpose: a fixed point must come through the generator unmoved.
    for (int j = 0; j < p.cols; ++j) found = found || (p.re[2 * j] == x && p.re[2 * j + 1] == 0.0);
    EXPECT_TRUE(found) << x;
  }
}

TEST_F(MesherObject, refused_calls) {
  const value b = make({vdh::str("ball"), vdh::dbl(2, 1, {0, 0}), vdh::dbl(1)});
  const value plane = make({vdh::str("half space"), vdh::dbl(2, 1, {0, 0}), vdh::dbl(2, 1, {0, 1})});
  const value mesh = vdh::call("vm_mesh", {vdh::str("empty"), vdh::dbl(2)}).outputs.at(0);
  // With the name in front this makes 102 arguments, one above the limit of 101.
  std::vector<value> many(101, b);
  many.insert(many.begin(), vdh::str("union"));
  const struct {
    const char *name;
    const char *command;
    std::vector<value> args;
    std::string error; // the text after the command's name; a library error's last line
  } cases[] = {
      {"no argument", "vm_mesher_object", {}, "Wrong number of input arguments"},
      {"unknown shape", "vm_mesher_object", {vdh::str("sphere")}, "Bad command name: sphere"},
      {"union of one", "vm_mesher_object", {vdh::str("union"), b},
       "Not enough input arguments for command 'UNION' (got 2, expected at least 3)"},
      {"union of 101", "vm_mesher_object", many,
       "Too much input arguments for command 'UNION' (got 102, expected at most 101)"},
      {"set minus of three", "vm_mesher_object", {vdh::str("set minus"), b, b, b},
       "Too much input arguments for command 'SET MINUS' (got 4, expected at most 3)"},
      {"operand of another class", "vm_mesher_object", {vdh::str("intersect"), b, mesh},
       "argument 3 should be a mesher_object descriptor, its class is vmMesh"},
      {"sizes of a half space", "vm_mesher_object", {vdh::str("half space"), vdh::dbl(3, 1, {0, 0, 0}), vdh::dbl(2, 1, {0, 1})},
       "dimensions mismatch"},
      {"zero normal", "vm_mesher_object", {vdh::str("half space"), vdh::dbl(2, 1, {0, 0}), vdh::dbl(2, 1, {0, 0})},
       "half space: the normal vector is zero"},
      {"zero axis", "vm_mesher_object",
       {vdh::str("cylinder"), vdh::dbl(2, 1, {0, 0}), vdh::dbl(2, 1, {0, 0}), vdh::dbl(1), vdh::dbl(1)},
       "cylinder: the axis vector is zero"},
      {"get without name", "vm_mesher_object_get", {b}, "Wrong number of input arguments"},
      {"get of a mesh", "vm_mesher_object_get", {mesh, vdh::str("display")},
       "argument 1 should be a mesher_object descriptor, its class is vmMesh"},
      {"char", "vm_mesher_object_get", {b, vdh::str("char")}, "Sorry, function to be done"},
      {"degree 7", "vm_mesh", {vdh::str("generate"), b, vdh::dbl(0.1), vdh::dbl(7)},
       "Argument 4 is out of bounds : 7 not in [1...6]"},
      {"fixed points in place of the degree", "vm_mesh", {vdh::str("generate"), b, vdh::dbl(0.1), vdh::dbl(2, 2, {0, 0, 1, 0})},
       "Argument 4 has dimensions 2x2 but a [1x1] integer was expected"},
      {"h0 zero", "vm_mesh", {vdh::str("generate"), b, vdh::dbl(0)}, "h0 = 0 too small, aborting."},
      {"unbounded", "vm_mesh", {vdh::str("generate"), plane, vdh::dbl(0.1)}, "cannot mesh an unbounded domain"},
      {"fixed point of another dimension", "vm_mesh",
       {vdh::str("generate"), make({vdh::str("torus"), vdh::dbl(2), vdh::dbl(1)}), vdh::dbl(0.5), vdh::dbl(1),
        vdh::dbl(2, 1, {0, 0})},
       "fixed point [0, 0] is not of dimension 3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Counted inside the loop, after all the operands in the table have been made, so a difference
    // can only come from the refused call.
    const unsigned before = velmorint::workspace().get_obj_list().card();
    testing::internal::CaptureStdout();
    const vdh::call_result r = vdh::call(c.command, c.args);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.ok);
    const std::string head = std::string(c.command) + ": ";
    EXPECT_EQ(r.error.substr(0, head.size()), head);
    // Compares the end of the text, including the final line end: for "dimensions mismatch" the
    // last 19 + 1 characters. A text shorter than that is compared whole, since the subtraction
    // would wrap around and substr would throw.
    EXPECT_EQ(r.error.size() >= c.error.size() + 1 ? r.error.substr(r.error.size() - c.error.size() - 1) : r.error,
              c.error + "\n");
    EXPECT_TRUE(r.outputs.empty());
    // A failed command leaves the workspace as it was: no mesh or mesher object added.
    EXPECT_EQ(velmorint::workspace().get_obj_list().card(), before);
  }
}

TEST_F(MesherObject, display) {
  const value b = make({vdh::str("ball"), vdh::dbl(2, 1, {0, 0}), vdh::dbl(1)});
  // Called with no output requested, so the result is read from the text the host printed.
  const vdh::call_result r = vdh::call("vm_mesher_object_get", {b, vdh::str("display")}, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.printed, "vm_mesher_object_get: message:\nvmMesherObject object\n\n");
}

} // namespace
