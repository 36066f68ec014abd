// vm_asm's procedure sub-commands through the host's call: failures of the library after
// the command made its outputs hand nothing back and leave the workspace as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vudavo_host.h"

extern "C" int scivelmor_c_(void);

namespace {

// Objects shared by the calls below: a triangulated unit square and two degree 1 spaces on it, mf
// with Qdim 1 and mf2 with Qdim 2. Three ticks per axis give 3 * 3 = 9 nodes, so mf has 9 dofs and
// mf2 has 18.
struct unit_square {
  vdh::value m, mf, mf2, mim;
  int n = 9;
  unit_square() {
    // The entry point has to be set before the first vdh::call, since the rest of the constructor
    // works through commands.
    vdh::set_entry(scivelmor_c_);
    const vdh::value ticks = vdh::dbl(1, 3, {0, 0.5, 1});
    m = vdh::call("vm_mesh", {vdh::str("triangles grid"), ticks, ticks}).outputs.at(0);
    mf = vdh::call("vm_mesh_fem", {m, vdh::dbl(1)}).outputs.at(0);
    vdh::call("vm_mesh_fem_set", {mf, vdh::str("classical fem"), vdh::dbl(1)}, 0);
    mf2 = vdh::call("vm_mesh_fem", {m, vdh::dbl(2)}).outputs.at(0);
    vdh::call("vm_mesh_fem_set", {mf2, vdh::str("classical fem"), vdh::dbl(1)}, 0);
    const vdh::value im = vdh::call("vm_integ", {vdh::str("IM_TRIANGLE(4)")}).outputs.at(0);
    mim = vdh::call("vm_mesh_im", {m, im}).outputs.at(0);
    // Region 1: the outer faces; region 2: the convexes 1 and 2 whole.
    const vdh::value faces = vdh::call("vm_mesh_get", {m, vdh::str("outer faces")}).outputs.at(0);
    vdh::call("vm_mesh_set", {m, vdh::str("region"), vdh::dbl(1), faces}, 0);
    vdh::call("vm_mesh_set", {m, vdh::str("region"), vdh::dbl(2), vdh::dbl(1, 2, {1, 2})}, 0);
  }
  // Empties the workspace so that objects made here do not show up in the counts of a later test.
  ~unit_square() { vdh::call("vm_workspace", {vdh::str("clear all")}, 0); }
  vdh::value ones(int k) const { return vdh::dbl(1, k, std::vector<double>(size_t(k), 1.0)); }
  /// The workspace's object count line (sizes grow as spaces number their dofs).
  std::string stats() const {
    const std::string t = vdh::call("vm_workspace", {vdh::str("stats")}, 0).printed;
    const size_t a = t.find("Workspace 0");
    // The second argument of substr is a length, so the line's start is subtracted from the
    // position of its end.
    return t.substr(a, t.find('\n', a) - a);
  }
};

} // namespace

TEST(AsmCommand, LibraryFailuresAfterTheOutputsLeaveNothing) {
  unit_square s;
  // Taken once the set-up objects exist, so a later difference can only come from a vm_asm call.
  const std::string before = s.stats();
  struct row {
    const char *what;
    std::vector<vdh::value> args;
    int lhs;
    const char *message;
  };
  // The data vectors have the length their space asks for, such as 18 values for mf2, so each call
  // gets past the size checks and fails on the Qdim or region named in its message. Region 2 holds
  // whole convexes, which is what the dirichlet row needs to fail.
  const row rows[] = {
      {"source data qdim", {vdh::str("volumic source"), s.mim, s.mf, s.mf2, s.ones(18)}, 1,
       "invalid data mesh fem (same Qdim or Qdim=1 required)"},
      {"dirichlet on convexes", {vdh::str("dirichlet"), vdh::dbl(2), s.mim, s.mf, s.mf, s.ones(9), s.ones(9)}, 2,
       "Expecting a set of faces, not convexes"},
      {"elasticity qdim", {vdh::str("linear elasticity"), s.mim, s.mf, s.mf, s.ones(9), s.ones(9)}, 1,
       "wrong qdim for the mesh_fem"},
      {"laplacian data qdim", {vdh::str("laplacian"), s.mim, s.mf, s.mf2, s.ones(18)}, 1,
       "invalid data mesh fem (Qdim=1 required)"},
      {"stokes data qdim", {vdh::str("stokes"), s.mim, s.mf2, s.mf, s.mf2, s.ones(18)}, 2,
       "invalid data mesh fem (Qdim=1 required)"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const vdh::call_result c = vdh::call("vm_asm", r.args, r.lhs);
    EXPECT_FALSE(c.ok);
    // The expected text may sit inside a longer message; on a mismatch the whole error is printed.
    EXPECT_NE(c.error.find(r.message), std::string::npos) << c.error;
    // Compared after every row, so an object left behind is blamed on the call that left it.
    EXPECT_EQ(s.stats(), before);
  }
  // The same calls with right arguments succeed.
  EXPECT_TRUE(vdh::call("vm_asm", {vdh::str("volumic source"), s.mim, s.mf, s.mf, s.ones(9)}, 1).ok);
  // Region 1 holds faces, so the dirichlet call that failed on region 2 now passes.
  EXPECT_TRUE(
      vdh::call("vm_asm", {vdh::str("dirichlet"), vdh::dbl(1), s.mim, s.mf, s.mf, s.ones(9), s.ones(9)}, 2).ok);
}
