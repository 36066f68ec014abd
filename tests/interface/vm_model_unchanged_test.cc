// Model and legacy commands refused for their last argument: every row reads and checks
// all its arguments before it changes the model, the legacy brick or state, or the
// workspace, so what the listings show before and after the refused call is the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_error.h"
#include "vudavo_host.h"

// Runs commands that must be refused and compares a textual picture of the model and workspace
// taken before and after each one. The fixture builds one small mesh with its spaces, which the
// tables of rows use as arguments; each test adds its own model or legacy bricks and defines a
// `listing` that prints the state it cares about. `refused` takes that listing as a callable, runs
// it on both sides of the call and returns the error text. Where printed listings are not enough,
// the tests also solve again and compare the values with those of the first solve. One test works
// the other way round: the command is accepted with a warning and the refusal comes at assembly.
extern "C" int scivelmor_c_(void);

namespace {

using vdh::value;

// Short forms that keep the tables of rows readable: s makes a host string, d a real scalar.
value s(const char *text) { return vdh::str(text); }
value d(double x) { return vdh::dbl(x); }

// Holds the mesh objects that all rows draw on. They are made through the commands, so they appear
// in the workspace listing too and must not change while a row is refused.
class RefusedCommands : public testing::Test {
protected:
  void SetUp() override {
    vdh::set_entry(scivelmor_c_);
    // Warnings are silenced for the whole test and put back to level 3 in TearDown; a test that
    // wants to see one raises the level around that call.
    lavo::set_warning_level(0);
    ok("vm_util", {s("trace level"), d(0)}, 0);
    // Three positions each way give 9 nodes on the unit square, 8 of them on its border. A scalar
    // space of degree 1 therefore has 9 dofs and the vector one 18, the sizes used for data in the
    // tests.
    mesh = ok("vm_mesh", {s("triangles grid"), vdh::dbl(1, 3, {0, 0.5, 1}), vdh::dbl(1, 3, {0, 0.5, 1})});
    const value faces = ok("vm_mesh_get", {mesh, s("outer faces")});
    // Region 1 is the whole border and the only region set here; a row that names another valid
    // number meets an empty region.
    ok("vm_mesh_set", {mesh, s("region"), d(1), faces}, 0);
    mf = ok("vm_mesh_fem", {mesh, d(1)});
    ok("vm_mesh_fem_set", {mf, s("classical fem"), d(1)}, 0);
    mfv = ok("vm_mesh_fem", {mesh, d(2)});
    ok("vm_mesh_fem_set", {mfv, s("classical fem"), d(1)}, 0);
    mim = ok("vm_mesh_im", {mesh, d(2)});
  }
  // 'clear all' removes the models along with the mesh and its spaces, so the handles kept in the
  // fixture are dead after this.
  void TearDown() override {
    lavo::set_warning_level(3);
    vdh::call_result r = vdh::call("vm_workspace", {s("clear all")}, 1);
    EXPECT_TRUE(r.ok) << r.error;
  }
  // Returns the first output, or an empty value when none was asked for or given, so a call with
  // lhs 0 can be made without a special case.
  static value ok(const std::string &f, const std::vector<value> &args, int lhs = 1) {
    vdh::call_result r = vdh::call(f, args, lhs);
    EXPECT_TRUE(r.ok) << f << ": " << r.error;
    return lhs && !r.outputs.empty() ? r.outputs.at(0) : value();
  }
  // Called with no output so that the command prints its answer; the text is what the host
  // collected during the call.
  static std::string printed(const std::string &f, const std::vector<value> &args) {
    vdh::call_result r = vdh::call(f, args, 0);
    EXPECT_TRUE(r.ok) << f << ": " << r.error;
    return r.printed;
  }
  static std::string workspace_listing() { return printed("vm_workspace", {s("stats")}); }
  // Takes the arguments by value because it puts the model handle in front of them: a row is
  // written as the sub-command and what follows it.
  static void model_set(const value &md, std::vector<value> args) {
    args.insert(args.begin(), md);
    ok("vm_model_set", args, 0);
  }
  // Variables, bricks and workspace in one text. The workspace part matters as well: a refused row
  // could leave an object behind without touching the model.
  static std::string model_listing(const value &md) {
    return printed("vm_model_get", {md, s("listvar")}) + printed("vm_model_get", {md, s("listbricks")}) +
           workspace_listing();
  }

  // Calls f(args) (the last argument being the bad one), expects a refusal and compares
  // `listing` before and after; returns the refusal's text.
  template <class LISTING>
  static std::string refused(const std::string &f, const std::vector<value> &args, LISTING listing) {
    // Taken again for each call, so if one row does leave something, that row fails and the
    // following ones are still compared with the state they started from.
    const std::string before = listing();
    vdh::call_result r = vdh::call(f, args, 0);
    EXPECT_FALSE(r.ok) << "accepted";
    // Refused for an argument, not for the count of inputs or outputs.
    EXPECT_EQ(r.error.find("arguments for command"), std::string::npos) << r.error;
    // The listing is run a second time here, which is why it is passed as a callable and not as a
    // text.
    EXPECT_EQ(listing(), before) << "after the refusal: " << r.error;
    return r.error;
  }

  // Handles made by SetUp: the mesh, the scalar space mf, the space mfv of dimension 2, and mim,
  // given to the bricks that integrate over the mesh.
  value mesh, mf, mfv, mim;
};

// Here the last argument is bad in itself, so the refusal can come while arguments are read. All
// rows run on one model, which must stay as it was for the next row to mean anything.
TEST_F(RefusedCommands, ModelRowsLeaveTheModelAsItWas) {
  const value md = ok("vm_model", {s("real")});
  auto set = [&](std::vector<value> args) { model_set(md, std::move(args)); };
  set({s("add fem variable"), s("u"), mf});
  set({s("add fem variable"), s("v"), mfv});
  set({s("add variable"), s("w"), d(2)});
  set({s("add variable"), s("mw"), d(2)});
  set({s("add multiplier"), s("lambda"), mf, s("u")});
  // One-entry data under each name the rows use for a coefficient, so that a name is never the
  // reason for a refusal here.
  for (const char *name : {"f", "lam", "mu", "H", "r", "dt", "alpha", "fr"}) set({s("add initialized data"), s(name), d(1)});
  set({s("add initialized fem data"), s("obs"), mf, vdh::dbl(1, 9, std::vector<double>(9, 0.0))});
  set({s("add Laplacian brick"), mim, s("u")});
  set({s("add Laplacian brick"), mim, s("u")});
  // Brick 2 disabled: 'enable bricks' has something to change.
  set({s("disable bricks"), d(2)});

  // A 2 x 2 identity, the right size for w and mw, so that rows using it fail on their last
  // argument only.
  const value B = vdh::sparse(2, 2, {1, 2}, {1, 2}, {1.0, 1.0});
  // Same shape and places as B, but its first entry is 1 + i: the size fits and only the complex
  // kind is wrong for a real model.
  const value Bc = vdh::sparse_complex(2, 2, {1, 2}, {1, 2}, {{1.0, 1.0}, {1.0, 0.0}});
  const value text = s("not a number");
  // Each row: its valid arguments, then a bad last one (a region of -2, an object of the
  // wrong class, a text for a number, a number for a name, an index or flag out of range).
  const std::vector<std::vector<value>> rows = {
      {s("add fem variable"), s("x"), mf, d(11)},
      {s("add variable"), s("x"), d(2), d(11)},
      {s("resize variable"), s("w"), d(-1)},
      {s("add multiplier"), s("x"), mf, s("u"), d(11)},
      {s("add fem data"), s("x"), mf, d(1), d(11)},
      {s("add initialized fem data"), s("x"), mf, text},
      {s("add data"), s("x"), d(1), d(11)},
      {s("add initialized data"), s("x"), text},
      {s("variable"), s("w"), vdh::dbl(1, 2, {1, 2}), d(11)},
      {s("to variables"), text},
      {s("add Laplacian brick"), mim, s("u"), d(-2)},
      {s("add generic elliptic brick"), mim, s("u"), s("f"), d(-2)},
      {s("add source term brick"), mim, s("u"), s("f"), d(1), d(3)},
      {s("add normal source term brick"), mim, s("v"), s("f"), d(-2)},
      {s("add Dirichlet condition with multipliers"), mim, s("u"), d(1), d(1), d(3)},
      {s("add Dirichlet condition with multipliers"), mim, s("u"), d(1), d(-2)},
      {s("add Dirichlet condition with penalization"), mim, s("u"), d(1e3), d(1), s("r"), mim},
      {s("change penalization coeff"), d(0), text},
      {s("add normal Dirichlet condition with multipliers"), mim, s("v"), d(1), d(1), d(3)},
      {s("add normal Dirichlet condition with penalization"), mim, s("v"), d(1e3), d(1), s("r"), mim},
      {s("add generalized Dirichlet condition with multipliers"), mim, s("u"), d(1), d(1), s("r"), d(3)},
      {s("add generalized Dirichlet condition with penalization"), mim, s("u"), d(1e3), d(1), s("r"), s("H"), mim},
      {s("add isotropic linearized elasticity brick"), mim, s("v"), s("lam"), s("mu"), d(-2)},
      {s("add linear incompressibility brick"), mim, s("v"), s("w"), d(1), d(3)},
      {s("add mass brick"), mim, s("u"), s("f"), d(-2)},
      {s("add constraint with multipliers"), s("w"), s("mw"), B, text},
      {s("add constraint with penalization"), s("w"), d(1), B, text},
      {s("add explicit matrix"), s("w"), s("w"), Bc},
      {s("add explicit matrix"), s("w"), s("w"), B, d(1), d(2)},
      {s("add explicit rhs"), s("w"), text},
      {s("set private matrix"), d(1), Bc},
      {s("set private rhs"), d(1), text},
      {s("add Helmholtz brick"), mim, s("u"), s("f"), d(-2)},
      {s("add Fourier Robin brick"), mim, s("u"), s("f"), d(-2)},
      {s("add basic nonlinear brick"), mim, s("u"), s("u"), s("1"), s("f"), d(-2)},
      {s("add basic d on dt brick"), mim, s("u"), s("dt"), s("f"), d(-2)},
      {s("add basic d2 on dt2 brick"), mim, s("u"), s("w"), s("dt"), s("alpha"), s("f"), d(-2)},
      {s("add nonlinear elasticity brick"), mim, s("v"), s("SaintVenant Kirchhoff"), s("lam"), d(-2)},
      {s("add elastoplasticity brick"), mim, s("VM"), s("v"), s("lam"), s("mu"), s("f"), s("obs"), d(-2)},
      {s("add bilaplacian brick"), mim, s("u"), s("f"), d(-2)},
      {s("add Kirchhoff-Love plate brick"), mim, s("u"), s("f"), s("f"), d(-2)},
      {s("add Kirchhoff-Love Neumann term brick"), mim, s("u"), s("f"), s("f"), d(-2)},
      {s("add normal derivative source term brick"), mim, s("u"), s("f"), d(-2)},
      {s("add normal derivative Dirichlet condition with multipliers"), mim, s("u"), d(1), d(1), s("r"), d(2)},
      {s("add normal derivative Dirichlet condition with penalization"), mim, s("u"), d(1e3), d(1), s("r"), d(2)},
      {s("add nonlinear incompressibility brick"), mim, s("v"), s("w"), d(-2)},
      {s("add pointwise constraints with multipliers"), s("u"), s("obs"), d(3)},
      {s("add pointwise constraints with given multipliers"), s("u"), s("w"), s("obs"), d(3)},
      {s("add pointwise constraints with penalization"), s("u"), d(1), s("obs"), d(3)},
      {s("add theta method dispatcher"), d(1), d(3)},
      {s("add midpoint dispatcher"), text},
      {s("velocity update for order two theta method"), s("u"), s("w"), s("dt"), d(3)},
      {s("velocity update for Newmark scheme"), d(0), s("u"), s("w"), s("dt"), s("f"), d(3)},
      {s("disable bricks"), vdh::dbl(1, 2, {1, 9})},
      {s("enable bricks"), vdh::dbl(1, 2, {2, 9})},
      {s("add basic contact brick"), s("v"), s("mw"), s("r"), B, s("f"), s("f"), d(2)},
      {s("contact brick set BN"), d(0), text},
      {s("contact brick set BT"), d(0), text},
      {s("add contact with rigid obstacle brick"), mim, s("v"), s("mw"), s("r"), d(1), s("obs"), d(2)},
      {s("add continuous contact with rigid obstacle brick"), mim, s("v"), s("lambda"), s("obs"), s("r"), d(1), text},
      {s("add continuous contact with rigid obstacle brick"), mim, s("v"), s("lambda"), s("obs"), s("r"), d(-2)},
      {s("add continuous contact with friction with rigid obstacle brick"), mim, s("v"), s("lambda"), s("obs"),
       s("r"), s("fr"), d(1), d(1), s("f"), d(3)},
      {s("add penalized contact with rigid obstacle brick"), mim, s("v"), s("obs"), s("r"), d(1), d(1), d(3)},
      {s("add penalized contact with friction with rigid obstacle brick"), mim, s("v"), s("obs"), s("r"), s("fr"),
       d(1), d(1), s("f"), s("f"), d(3)},
      {s("add nonmatching meshes contact brick"), mim, s("v"), s("mw"), s("r"), d(1), d(-2)},
      {s("add nonmatching meshes contact brick"), mim, s("v"), s("mw"), s("r"), d(1), d(1), d(1), d(1), d(2)},
  };
  auto listing = [&] { return model_listing(md); };
  // The row is copied so that the model handle can be put in front while the table stays as
  // written.
  for (std::vector<value> args : rows) {
    // Names the sub-command in a failure message; many rows share this loop and the line number
    // alone would not tell which one failed.
    SCOPED_TRACE(vdh::display(args.at(0)));
    args.insert(args.begin(), md);
    refused("vm_model_set", args, listing);
  }
}

// A Dirichlet condition may be added before its region is set: it is taken with a warning
// that the region is empty now, the assembly refuses it while the region holds no dof (the
// brick and the region named, and what to do), and once the region is set the same model
// assembles.
TEST_F(RefusedCommands, DirichletOnARegionSetLater) {
  // Each row takes the region after its first three arguments.
  const std::vector<std::vector<value>> rows = {
      {s("add Dirichlet condition with multipliers"), mim, s("u"), d(1)},
      {s("add Dirichlet condition with penalization"), mim, s("u"), d(1e3)},
      {s("add normal Dirichlet condition with multipliers"), mim, s("v"), d(1)},
      {s("add normal Dirichlet condition with penalization"), mim, s("v"), d(1e3)},
      {s("add generalized Dirichlet condition with multipliers"), mim, s("u"), d(1), s("r"), s("H")},
      {s("add generalized Dirichlet condition with penalization"), mim, s("u"), d(1e3), s("r"), s("H")},
      {s("add normal derivative Dirichlet condition with multipliers"), mim, s("u"), d(1)},
      {s("add normal derivative Dirichlet condition with penalization"), mim, s("u"), d(1e3)},
  };
  // The same faces serve for each region that is set at the end of a turn.
  const value faces = ok("vm_mesh_get", {mesh, s("outer faces")});
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(vdh::display(rows[i].at(0)));
    // Each row gets its own region number, 7 for the first up to 14 for the last. The mesh is
    // shared and keeps the regions set by earlier turns, so a number used twice would no longer be
    // empty.
    const std::string region = std::to_string(7 + i), var = rows[i].at(2).strs.at(0);
    // A new model for each row, so the assembly below can only stumble on the condition just
    // added.
    const value md = ok("vm_model", {s("real")});
    model_set(md, {s("add fem variable"), s("u"), mf});
    model_set(md, {s("add fem variable"), s("v"), mfv});
    for (const char *name : {"r", "H"}) model_set(md, {s("add initialized data"), s(name), d(1)});
    std::vector<value> args = rows[i];
    // Index 0 is the sub-command, so position 4 comes after the integration method, the variable
    // and the multiplier degree or coefficient. For the generalized rows the region thus lands
    // before 'r' and 'H', as in {command, mim, u, 1, 11, r, H}.
    args.insert(args.begin() + 4, d(double(7 + i)));
    // Raised just for this call, so that the warning is written and can be captured, then silenced
    // again before the assembly.
    lavo::set_warning_level(2);
    testing::internal::CaptureStderr();
    model_set(md, args);
    const std::string warned = testing::internal::GetCapturedStderr();
    lavo::set_warning_level(0);
    // The list of regions is matched only up to its first entry. It grows from turn to turn, with
    // 7 present on the second and 7 and 8 on the third, so the closing part is looked for
    // separately.
    EXPECT_NE(warned.find(": region " + region + " of the mesh is empty now (its regions: 1"), std::string::npos)
        << warned;
    EXPECT_NE(warned.find("): set it before the solve"), std::string::npos) << warned;
    // The first assembly must fail: the condition was accepted, but its region still has no faces.
    const vdh::call_result r = vdh::call("vm_model_get", {md, s("assembly")}, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(" brick on "), std::string::npos) << r.error;
    // The message must name both the region and the variable of this row, and say that the mesh
    // does not have the region at all.
    EXPECT_NE(r.error.find(": region " + region + " holds no dof of " + var + " (the mesh has no region " + region +
                           "): set region " + region + " of the mesh before the solve"),
              std::string::npos)
        << r.error;
    // Filling the region is the only thing done between the refused assembly and the accepted one;
    // the brick is neither removed nor added again.
    ok("vm_mesh_set", {mesh, s("region"), d(double(7 + i)), faces}, 0);
    ok("vm_model_get", {md, s("assembly")}, 0);
  }
}

// Rows whose arguments read well but name what the model does not hold, or a brick it does
// not have, are refused in the middle of the addition (after a multiplier, a penalization
// coefficient, a default datum or a dispatcher was made for the brick): the listings, the
// values and the next solve are those of the model before the row.
TEST_F(RefusedCommands, RowsRefusedHalfwayLeaveTheModelAsItWas) {
  // The model is built to have a known, non-zero solution. u is held at 0.5 on the border by a
  // multiplier, v is clamped by penalization, and w has the identity as matrix and (1, 2) as
  // right-hand side, so w = (1, 2).
  const value md = ok("vm_model", {s("real")});
  auto set = [&](std::vector<value> args) { model_set(md, std::move(args)); };
  set({s("add fem variable"), s("u"), mf});
  set({s("add Laplacian brick"), mim, s("u")});
  // One-entry data, valid as coefficients, so that in most rows the name 'nothing' is the single
  // fault.
  for (const char *name : {"f", "lam", "mu", "dt", "alpha"}) set({s("add initialized data"), s(name), d(1)});
  set({s("add source term brick"), mim, s("u"), s("f")});
  set({s("add initialized fem data"), s("r"), mf, vdh::dbl(1, 9, std::vector<double>(9, 0.5))});
  set({s("add Dirichlet condition with multipliers"), mim, s("u"), d(1), d(1), s("r")});
  set({s("add fem variable"), s("v"), mfv});
  set({s("add isotropic linearized elasticity brick"), mim, s("v"), s("lam"), s("mu")});
  set({s("add Dirichlet condition with penalization"), mim, s("v"), d(1e3), d(1)});
  set({s("add variable"), s("w"), d(2)});
  const value B = vdh::sparse(2, 2, {1, 2}, {1, 2}, {1.0, 1.0});
  set({s("add explicit matrix"), s("w"), s("w"), B});
  set({s("add explicit rhs"), s("w"), vdh::dbl(1, 2, {1, 2})});
  set({s("add initialized fem data"), s("obs"), mf, vdh::dbl(1, 9, std::vector<double>(9, 0.0))});
  // Values as text, covering the multiplier 'mult_on_u' too, which the model made for itself when
  // the Dirichlet condition was added. A refused row that disturbed it would show here.
  auto values = [&] {
    std::string all;
    for (const char *name : {"u", "v", "w", "mult_on_u"})
      all += vdh::display(ok("vm_model_get", {md, s("variable"), s(name)}));
    return all;
  };
  ok("vm_model_get", {md, s("solve")}, 0);
  // The reference for the whole test: after each refused row a new solve has to give this same
  // text.
  const std::string solved = values();
  // Makes sure the solve really took the 0.5 of the border. With all values zero, the comparisons
  // below would pass for a model that had lost its conditions, so the test stops here.
  ASSERT_NE(solved.find("0.5"), std::string::npos) << solved;

  // A well-formed name that the model does not hold. It passes the reading of arguments and is
  // refused only when the brick or its data are looked up.
  const value no = s("nothing");
  // In the dispatcher rows brick 1 exists and 99 does not, so the refusal comes after a good
  // entry. The 37 unknowns noted below are 9 for u, 18 for v, 2 for w and 8 for the multiplier on
  // the border nodes; 20 values are too few. Brick 2 in the last row is the source term, which has
  // no penalization coefficient.
  const std::vector<std::vector<value>> rows = {
      {s("add Laplacian brick"), mim, no},
      {s("add generic elliptic brick"), mim, s("u"), no},
      {s("add source term brick"), mim, s("u"), no},
      {s("add source term brick"), mim, s("u"), s("f"), d(-1), no},
      {s("add normal source term brick"), mim, s("v"), no, d(1)},
      {s("add Dirichlet condition with multipliers"), mim, s("u"), mf, d(1), no},
      {s("add Dirichlet condition with multipliers"), mim, s("u"), d(1), d(1), no},
      {s("add Dirichlet condition with multipliers"), mim, s("u"), no, d(1)},
      {s("add Dirichlet condition with penalization"), mim, s("u"), d(1e3), d(1), no},
      {s("add Dirichlet condition with penalization"), mim, no, d(1e3), d(1)},
      {s("add normal Dirichlet condition with multipliers"), mim, s("v"), d(1), d(1), no},
      {s("add normal Dirichlet condition with multipliers"), mim, s("v"), mf, d(1), no},
      {s("add normal Dirichlet condition with penalization"), mim, s("v"), d(1e3), d(1), no},
      {s("add generalized Dirichlet condition with multipliers"), mim, s("u"), d(1), d(1), s("r"), no},
      {s("add generalized Dirichlet condition with multipliers"), mim, s("u"), mf, d(1), s("r"), no},
      {s("add generalized Dirichlet condition with penalization"), mim, s("u"), d(1e3), d(1), s("r"), no},
      {s("add isotropic linearized elasticity brick"), mim, s("v"), s("lam"), no},
      {s("add linear incompressibility brick"), mim, s("v"), no},
      {s("add mass brick"), mim, s("u"), no},
      {s("add constraint with multipliers"), s("w"), no, B, vdh::dbl(1, 2, {1, 2})},
      {s("add constraint with penalization"), no, d(1), B, vdh::dbl(1, 2, {1, 2})},
      {s("add explicit matrix"), s("w"), no, B},
      {s("add explicit rhs"), no, vdh::dbl(1, 2, {1, 2})},
      {s("add Helmholtz brick"), mim, s("u"), no},
      {s("add Fourier Robin brick"), mim, s("u"), no, d(1)},
      {s("add basic nonlinear brick"), mim, s("u"), s("u"), s("1"), no},
      {s("add basic d on dt brick"), mim, s("u"), no},
      {s("add basic d2 on dt2 brick"), mim, s("u"), s("w"), s("dt"), no},
      {s("add nonlinear elasticity brick"), mim, s("v"), s("SaintVenant Kirchhoff"), no},
      {s("add elastoplasticity brick"), mim, s("VM"), s("v"), s("lam"), s("mu"), s("f"), no},
      {s("add bilaplacian brick"), mim, s("u"), no},
      {s("add Kirchhoff-Love plate brick"), mim, s("u"), s("f"), no},
      {s("add Kirchhoff-Love Neumann term brick"), mim, s("u"), s("f"), no, d(1)},
      {s("add normal derivative source term brick"), mim, s("u"), no, d(1)},
      {s("add normal derivative Dirichlet condition with multipliers"), mim, s("u"), d(1), d(1), no},
      {s("add normal derivative Dirichlet condition with multipliers"), mim, s("u"), mf, d(1), no},
      {s("add normal derivative Dirichlet condition with penalization"), mim, s("u"), d(1e3), d(1), no},
      {s("add nonlinear incompressibility brick"), mim, s("v"), no},
      {s("add pointwise constraints with multipliers"), s("u"), no},
      {s("add pointwise constraints with given multipliers"), s("u"), no, s("obs")},
      {s("add pointwise constraints with penalization"), s("u"), d(1), no},
      {s("add theta method dispatcher"), vdh::dbl(1, 2, {1, 99}), s("f")},
      {s("add midpoint dispatcher"), vdh::dbl(1, 2, {1, 99})},
      {s("add basic contact brick"), s("v"), s("w"), no, B},
      {s("add contact with rigid obstacle brick"), mim, s("v"), s("w"), no, d(1), s("obs")},
      {s("add continuous contact with rigid obstacle brick"), mim, s("v"), no, s("obs"), s("f"), d(1)},
      {s("add continuous contact with friction with rigid obstacle brick"), mim, s("v"), s("w"), s("obs"), s("f"),
       no, d(1)},
      {s("add penalized contact with rigid obstacle brick"), mim, s("v"), s("obs"), no, d(1)},
      {s("add penalized contact with friction with rigid obstacle brick"), mim, s("v"), s("obs"), s("f"), no, d(1)},
      {s("add nonmatching meshes contact brick"), mim, s("v"), s("w"), no, d(1), d(1)},
      {s("to variables"), vdh::dbl(1, 20, std::vector<double>(20, 7.0))}, // 37 unknowns
      {s("change penalization coeff"), d(2), d(5)},
  };
  // The printed listings are joined with the values, so a row that wrote into a variable before it
  // was refused is caught even if the listings look the same.
  auto listing = [&] { return model_listing(md) + values(); };
  for (std::vector<value> args : rows) {
    SCOPED_TRACE(vdh::display(args.at(0)));
    args.insert(args.begin(), md);
    refused("vm_model_set", args, listing);
    // The solve tests what a listing may not show: a multiplier, coefficient or dispatcher left
    // half in place would change the system or make the solve fail.
    ok("vm_model_get", {md, s("solve")}, 0);
    EXPECT_EQ(values(), solved);
  }
  // A space given to a refused row is not the model's: deleted, it leaves the model whole.
  const value mf2 = ok("vm_mesh_fem", {mesh, d(1)});
  ok("vm_mesh_fem_set", {mf2, s("classical fem"), d(1)}, 0);
  EXPECT_FALSE(vdh::call("vm_model_set", {md, s("add Dirichlet condition with multipliers"), mim, s("u"), mf2, d(1), no},
                         0)
                   .ok);
  // If the model had kept a tie to mf2, deleting it would harm the model; the solve and the
  // comparison that follow show that it had not.
  ok("vm_delete", {mf2}, 0);
  ok("vm_model_get", {md, s("solve")}, 0);
  EXPECT_EQ(values(), solved);
}

// u.n takes one normal per point: u must have the mesh's dimension and the space holding
// the condition (a multiplier, or a projection space other than u's own) must be scalar;
// du/dn needs a multiplier of u's dimension. Every form of the three commands with another
// pair is refused at 'add', naming the variable and the dimensions, the model left whole:
// it solves as before, and the normal condition it holds keeps the closed form.
TEST_F(RefusedCommands, NormalConditionsOfOtherDimensionsAreRefusedAtAdd) {
  // A dimension that is neither 1 nor the mesh's 2: it shows that the check wants equality with
  // the mesh and does not merely turn scalars away.
  const value mf3 = ok("vm_mesh_fem", {mesh, d(3)});
  ok("vm_mesh_fem_set", {mf3, s("classical fem"), d(1)}, 0);
  const value mfv2 = ok("vm_mesh_fem", {mesh, d(2)}); // a vector space that is not v's own
  ok("vm_mesh_fem_set", {mfv2, s("classical fem"), d(1)}, 0);
  const value md = ok("vm_model", {s("real")});
  auto set = [&](std::vector<value> args) { model_set(md, std::move(args)); };
  set({s("add fem variable"), s("u"), mf});
  set({s("add fem variable"), s("v"), mfv});
  set({s("add fem variable"), s("w"), mf3});
  set({s("add multiplier"), s("lu"), mf, s("u")});
  set({s("add multiplier"), s("lv"), mfv, s("v")});
  set({s("add multiplier"), s("ln"), mf, s("v")});
  // Each variable gets its own Laplacian and, in the lines below, its own condition, so the three
  // problems are independent and the whole system can be solved.
  for (const char *var : {"u", "v", "w"}) set({s("add Laplacian brick"), mim, s(var)});
  set({s("add initialized data"), s("f"), d(1)});
  set({s("add source term brick"), mim, s("u"), s("f")});
  set({s("add Dirichlet condition with multipliers"), mim, s("u"), d(1), d(1)});
  set({s("add Dirichlet condition with penalization"), mim, s("w"), d(1e8), d(1)});
  // -Laplacian(v) = 0, v.n = c/2 on the boundary of the unit square, zero tangential flux:
  // v = c (x - 1/2, y - 1/2), which P1 holds.
  const double c = 0.01;
  set({s("add initialized data"), s("r"), d(c / 2)});
  set({s("add normal Dirichlet condition with multipliers"), mim, s("v"), s("ln"), d(1), s("r")});
  // 'ln' is the multiplier of the one valid normal condition. Reading it with the variables shows
  // whether a refused row touched that condition.
  auto values = [&] {
    std::string all;
    for (const char *name : {"u", "v", "w", "ln"}) all += vdh::display(ok("vm_model_get", {md, s("variable"), s(name)}));
    return all;
  };
  // Solved once before any refusal, both to check the closed form and to get the reference text.
  ok("vm_model_get", {md, s("solve")}, 0);
  const std::string solved = values();
  const std::vector<double> v = ok("vm_model_get", {md, s("variable"), s("v")}).re;
  const std::vector<double> nodes = ok("vm_mesh_fem_get", {mfv, s("basic dof nodes")}).re; // 2 rows, dof by dof
  // Two coordinates for each dof: 36 numbers for the 18 dofs of v. An ASSERT, because the loop
  // below indexes by this size.
  ASSERT_EQ(nodes.size(), 2 * v.size());
  // The dofs of v alternate between the two components at a node, so i % 2 picks the matching
  // coordinate: dof 4 reads nodes[8], an x, and dof 5 reads nodes[11], a y. At x = 1 the first
  // component is 0.01 * 0.5 = 0.005, which is the imposed c / 2.
  for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], c * (nodes[2 * i + i % 2] - 0.5), 1e-11) << "dof " << i;

  // The constant openings of the three messages. Each row adds the ending with its own names and
  // dimensions, so what is compared is the full reason and not just the fact of a refusal.
  const std::string needs_vector = "A normal Dirichlet condition needs a vector variable of the mesh's dimension: ";
  // v is written into the text because the rows that use this opening all put the condition on v,
  // whose own dimension is right; there the fault is in the space.
  const std::string scalar_space = "A normal Dirichlet condition on v is held on a scalar space (v.n is one value per "
                                   "point): ";
  const std::string same_dimension = "A normal derivative Dirichlet condition needs a multiplier of its variable's "
                                     "dimension: ";
  const std::string normal_mult = "add normal Dirichlet condition with multipliers",
                    normal_pen = "add normal Dirichlet condition with penalization",
                    derivative_mult = "add normal derivative Dirichlet condition with multipliers";
  // Each row pairs the arguments with the message it must produce. The multiplier is given in turn
  // as a degree, a space and an existing variable, so that each of these forms goes through the
  // check.
  const struct {
    std::vector<value> args;
    std::string message;
  } rows[] = {
      {{s(normal_mult.c_str()), mim, s("u"), d(1), d(1)}, needs_vector + "u has dimension 1, its mesh dimension 2"},
      {{s(normal_mult.c_str()), mim, s("u"), mf, d(1)}, needs_vector + "u has dimension 1, its mesh dimension 2"},
      {{s(normal_mult.c_str()), mim, s("u"), s("lu"), d(1)}, needs_vector + "u has dimension 1, its mesh dimension 2"},
      {{s(normal_mult.c_str()), mim, s("w"), d(1), d(1), s("r")},
       needs_vector + "w has dimension 3, its mesh dimension 2"},
      {{s(normal_mult.c_str()), mim, s("v"), mfv2, d(1)}, scalar_space + "the multiplier space has dimension 2"},
      {{s(normal_mult.c_str()), mim, s("v"), s("lv"), d(1)}, scalar_space + "the multiplier lv has dimension 2"},
      {{s(normal_pen.c_str()), mim, s("u"), d(1e3), d(1)}, needs_vector + "u has dimension 1, its mesh dimension 2"},
      {{s(normal_pen.c_str()), mim, s("u"), d(1e3), d(1), s("r"), mf},
       needs_vector + "u has dimension 1, its mesh dimension 2"},
      {{s(normal_pen.c_str()), mim, s("w"), d(1e3), d(1)}, needs_vector + "w has dimension 3, its mesh dimension 2"},
      {{s(normal_pen.c_str()), mim, s("v"), d(1e3), d(1), s("r"), mfv2},
       scalar_space + "the projection space has dimension 2"},
      {{s(derivative_mult.c_str()), mim, s("v"), mf, d(1)},
       same_dimension + "v has dimension 2, the multiplier space dimension 1"},
      {{s(derivative_mult.c_str()), mim, s("u"), mfv, d(1)},
       same_dimension + "u has dimension 1, the multiplier space dimension 2"},
      {{s(derivative_mult.c_str()), mim, s("v"), s("ln"), d(1)},
       same_dimension + "v has dimension 2, the multiplier ln dimension 1"},
  };
  auto listing = [&] { return model_listing(md) + values(); };
  for (const auto &row : rows) {
    // The sub-command alone would not tell the rows apart, as several share it; the variable and
    // the argument after it are added to the trace.
    SCOPED_TRACE(vdh::display(row.args.at(0)) + " " + vdh::display(row.args.at(2)) + " " +
                 vdh::display(row.args.at(3)));
    std::vector<value> args = row.args;
    args.insert(args.begin(), md);
    const std::string error = refused("vm_model_set", args, listing);
    // Looked for anywhere in the text, since the host may put words around the message.
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
    ok("vm_model_get", {md, s("solve")}, 0);
    EXPECT_EQ(values(), solved);
    // Reads all the unknowns as one vector, a further query that must still succeed after the
    // refusal and the new solve.
    ok("vm_model_get", {md, s("from variables")});
  }
}

// The legacy bricks form a chain, each built on the one before: the elliptic term, then its
// source, then a constraint on top. The solve is asked of the last one, with the values kept in a
// separate state object.
TEST_F(RefusedCommands, LegacyRowsLeaveBricksAndStatesAsTheyWere) {
  const value b = ok("vm_mdbrick", {s("generic elliptic"), mim, mf});
  const value src = ok("vm_mdbrick", {s("source term"), b});
  const value c = ok("vm_mdbrick", {s("constraint"), src, s("augmented")});
  // One row of 9 columns, one for each dof of mf, with a single 1 in the first: together with the
  // 0 given below it fixes the first dof at zero. Nothing else holds the solution, which an
  // elliptic term alone leaves free by a constant. The 'augmented' form adds one multiplier, so
  // the state has 9 + 1 = 10 entries, the length used for the zero state further down.
  const value H = vdh::sparse(1, 9, {1}, {1}, {1.0});
  ok("vm_mdbrick_set", {c, s("constraints"), H, d(0)}, 0);
  ok("vm_mdbrick_set", {src, s("param"), s("source_term"), d(1)}, 0);
  const value st = ok("vm_mdstate", {c});
  ok("vm_mdbrick_get", {c, s("solve"), st}, 0);
  // A space of degree 2, unlike the one the source term works on. The rows offer it together with
  // bad values, and neither the space nor the values may be taken over.
  const value mf2 = ok("vm_mesh_fem", {mesh, d(1)});
  ok("vm_mesh_fem_set", {mf2, s("classical fem"), d(2)}, 0);
  ok("vm_mesh_fem_get", {mf2, s("nbdof")}); // numbered now: its size in the listing stays

  // Reads back what the rows try to change: the parameters, the number of constraints and the
  // state vector. Printing the workspace alone would not show a value replaced inside a brick.
  auto listing = [&] {
    std::string all = workspace_listing();
    for (const value &brick : {b, src})
      all += vdh::display(ok("vm_mdbrick_get", {brick, s("param_list")}));
    all += vdh::display(ok("vm_mdbrick_get", {src, s("param"), s("source_term")}));
    all += vdh::display(ok("vm_mdbrick_get", {c, s("nb_constraints")}));
    all += vdh::display(ok("vm_mdstate_get", {st, s("state")}));
    return all;
  };
  // The handle is part of each row here, because the rows go to different objects and commands.
  // The constraint row offers two lines of H with one right-hand value; had H been stored before
  // the check, the count of constraints would go from 1 to 2. In the last row the options of
  // 'solve' are followed by a stray number, which has to be found before the solve starts.
  const std::vector<std::pair<const char *, std::vector<value>>> rows = {
      {"vm_mdbrick_set", {src, s("param"), s("source_term"), mf2, s("not a number")}},
      {"vm_mdbrick_set", {src, s("param"), s("source_term"), mf2, vdh::dbl(1, 2, {1, 2})}},
      {"vm_mdbrick_set", {c, s("penalization_epsilon"), d(-1)}},
      {"vm_mdbrick_set", {c, s("constraints"), vdh::sparse(2, 9, {1, 2}, {1, 2}, {1.0, 1.0}), d(0)}},
      {"vm_mdbrick_set", {c, s("constraints_rhs"), s("not a number")}},
      {"vm_mdstate_set", {st, s("state"), s("not a number")}},
      {"vm_mdstate_set", {st, s("compute_residual"), mesh}},
      {"vm_mdstate_set", {st, s("compute_tangent_matrix"), mesh}},
      {"vm_mdbrick_get", {c, s("solve"), st, s("max_iter"), d(10), d(3)}},
  };
  // A state changed by a solve shows it: start from a zero state.
  ok("vm_mdstate_set", {st, s("state"), vdh::dbl(1, 10, std::vector<double>(10, 0.0))}, 0);
  for (const auto &row : rows) {
    // Entry 0 is the handle, so the sub-command is entry 1; the command's own name goes in front,
    // as different ones appear in this table.
    SCOPED_TRACE(row.first + (" " + vdh::display(row.second.at(1))));
    refused(row.first, row.second, listing);
  }
}

} // namespace
