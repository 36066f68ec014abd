// The precond, precond_get and linsolve commands, called the way the host calls them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lavo/lavo_iter.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_cancel.h"
#include "interface/core/velmorint_gsparse.h"
#include "interface/objects/velmorint_precond.h"
#include "vudavo_host.h"

extern "C" int scivelmor_c_(void);

using namespace velmorint;

namespace {

class SolverCommands : public testing::Test {
protected:
  void SetUp() override { vdh::set_entry(scivelmor_c_); }
  void TearDown() override {
    linsolve_test_hook = nullptr;
    vdh::call_result r = vdh::call("vm_workspace", {vdh::str("clear all")}, 1);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }
  static std::size_t objects() { return workspace().get_obj_list().card(); }
  static vdh::call_result ok(const std::string &f, const std::vector<vdh::value> &args, int lhs = 1) {
    vdh::call_result r = vdh::call(f, args, lhs);
    EXPECT_TRUE(r.ok) << f << ": " << r.error;
    return r;
  }
  // A failed call: its message ends with `tail` and no object was left behind.
  static void fails(const std::string &f, const std::vector<vdh::value> &args, const std::string &message) {
    const std::string tail = message + "\n";
    const std::size_t before = objects();
    vdh::call_result r = vdh::call(f, args, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_GE(r.error.size(), tail.size());
    EXPECT_EQ(r.error.substr(r.error.size() - std::min(r.error.size(), tail.size())), tail) << r.error;
    EXPECT_EQ(objects(), before);
  }
};

// tridiag(-1, 2, -1) of order n.
vdh::value laplacian(int n) {
  std::vector<int> i, j;
  std::vector<double> v;
  for (int k = 1; k <= n; ++k) {
    i.push_back(k), j.push_back(k), v.push_back(2);
    if (k > 1) i.push_back(k), j.push_back(k - 1), v.push_back(-1);
    if (k < n) i.push_back(k), j.push_back(k + 1), v.push_back(-1);
  }
  return vdh::sparse(n, n, i, j, v);
}

vdh::value ones(int n) { return vdh::dbl(n, 1, std::vector<double>(size_t(n), 1.0)); }

int tests_seen = 0;
void cancel_at_third_test(const lavo::iteration_controller &) {
  if (++tests_seen == 3) set_cancel_flag(1);
}

} // namespace

// The interruption reaches CG at its third convergence test: the command ends with the
// interruption text, returns nothing, leaves the workspace as it was, and the next command runs.
TEST_F(SolverCommands, InterruptedSolveLeavesNothing) {
  vdh::call_result p = ok("vm_precond", {vdh::str("identity")});
  const std::size_t before = objects();
  tests_seen = 0;
  linsolve_test_hook = cancel_at_third_test;
  vdh::call_result r = vdh::call("vm_linsolve", {vdh::str("cg"), laplacian(200), ones(200), p.outputs[0]}, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("Interrupted (Ctrl-C)"), std::string::npos) << r.error;
  EXPECT_TRUE(r.outputs.empty());
  EXPECT_EQ(tests_seen, 3);
  EXPECT_EQ(objects(), before);
  linsolve_test_hook = nullptr;
  r = ok("vm_linsolve", {vdh::str("cg"), laplacian(10), ones(10)});
  const std::vector<double> x = vdh::full(r.outputs.at(0));
  for (int i = 1; i <= 10; ++i) EXPECT_NEAR(x[size_t(i - 1)], 0.5 * i * (11 - i), 1e-10);
}

TEST_F(SolverCommands, LibraryErrorsLeaveNoObject) {
  const vdh::value rect = vdh::sparse(2, 3, {1, 2}, {1, 3}, {1, 1});
  fails("vm_precond", {vdh::str("superlu"), rect}, "Cannot factor a non-square matrix");
  fails("vm_precond", {vdh::str("ilu"), rect}, "dimensions mismatch");
  fails("vm_precond", {vdh::str("diagonal"), rect}, "dimensions mismatch");
  fails("vm_precond", {vdh::str("ildlt"), rect}, "dimensions mismatch");
  fails("vm_linsolve", {vdh::str("superlu"), vdh::sparse(2, 2, {1}, {1}, {0}), ones(2)},
        "SuperLU solve failed: info=2: the matrix is singular");
  vdh::call_result c = ok("vm_precond", {vdh::str("cidentity")});
  fails("vm_linsolve", {vdh::str("cg"), laplacian(3), ones(3), c.outputs[0]},
        "cannot use a COMPLEX preconditionner with REAL data");
  vdh::call_result d = ok("vm_precond", {vdh::str("diagonal"), laplacian(3)});
  const vdh::value cplx_sys = vdh::sparse_complex(1, 1, {1}, {1}, {{2, 1}});
  fails("vm_linsolve", {vdh::str("cg"), cplx_sys, ones(1), d.outputs[0]},
        "cannot use a REAL preconditionner with COMPLEX data");
  fails("vm_precond_get", {d.outputs[0], vdh::str("char")}, "Sorry, function to be done");
  fails("vm_precond_get", {d.outputs[0], vdh::str("mult"), ones(4)}, "dimensions mismatch");
}

// Without an iteration limit a solve that cannot go on is an error; with one, a warning
// and the last iterate.
TEST_F(SolverCommands, BreakdownsWithAndWithoutLimit) {
  const vdh::value swap = vdh::sparse(2, 2, {1, 2}, {2, 1}, {1, 1});
  const vdh::value b = vdh::dbl(2, 1, {1, 0});
  fails("vm_linsolve", {vdh::str("cg"), swap, b}, "Cg failed to converge");
  vdh::call_result p = ok("vm_precond", {vdh::str("identity")});
  testing::internal::CaptureStderr();
  vdh::call_result r = vdh::call("vm_linsolve", {vdh::str("cg"), swap, b, p.outputs[0], vdh::str("maxiter"), vdh::dbl(50)});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_NE(err.find("Level 1 Warning in "), std::string::npos) << err;
  EXPECT_NE(err.find("Cg failed to converge"), std::string::npos) << err;
}

// A matrix preconditioner follows its matrix object: value type and size at query time.
TEST_F(SolverCommands, MatrixPreconditionerFollowsItsMatrix) {
  const std::size_t before = objects();
  vdh::call_result g = ok("vm_precond", {vdh::str("spmat"), laplacian(3)});
  EXPECT_EQ(objects(), before + 2); // the copied matrix and the preconditioner
  velmorint_precond *p = static_cast<velmorint_precond *>(workspace().object(id_type(g.outputs[0].items.at(1).re.at(0))));
  EXPECT_FALSE(p->is_complex());
  vdh::call_result s = ok("vm_precond_get", {g.outputs[0], vdh::str("size")});
  EXPECT_EQ(s.outputs[0].ints, (std::vector<int64_t>{3, 3}));
  // The matrix object turned complex: the preconditioner now refuses real data.
  sparse_storage &m = const_cast<sparse_storage &>(*p->base().gsparse);
  m.to_complex();
  EXPECT_TRUE(p->is_complex());
  fails("vm_linsolve", {vdh::str("cg"), laplacian(3), ones(3), g.outputs[0]},
        "cannot use a COMPLEX preconditionner with REAL data");
  vdh::call_result t = ok("vm_precond_get", {g.outputs[0], vdh::str("tmult"),
                                             vdh::cplx(3, 1, {{0, 1}, {0, 0}, {0, 0}})});
  EXPECT_EQ(t.outputs[0].im, (std::vector<double>{2, -1, 0})); // Aᴴ of a real A: Aᵀ
  // Deleting the matrix object keeps it alive for the preconditioner.
  vdh::call_result w = ok("vm_workspace", {vdh::str("clear")});
  (void)w;
}
