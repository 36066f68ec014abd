// The precond, precond_get and linsolve commands, called the way the host calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <limits>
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

// A NaN or an infinity in the matrix or the right-hand side is refused on every road before
// anything is made or changed (the preconditioner keeps its size, a matrix object its
// storage), naming the entry as the user counts; the same objects then solve a finite system.
TEST_F(SolverCommands, NonFiniteSystemsAreRefusedOnEveryRoad) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct value_case {
    int row, column; // 1-based; column 0: the entry of b
    std::complex<double> value;
    bool complex;    // a complex system
    const char *said;
  };
  const value_case values[] = {
      {3, 2, nan, false, "(NaN): the matrix's entry in row 3, column 2 (counted from 1)"},
      {1, 1, inf, false, "(Inf): the matrix's entry in row 1, column 1 (counted from 1)"},
      {4, 0, -inf, false, "(-Inf): entry 4 of the right-hand side (counted from 1)"},
      {2, 0, nan, false, "(NaN): entry 2 of the right-hand side (counted from 1)"},
      {2, 3, {1, nan}, true, "(NaN): the matrix's entry in row 2, column 3 (counted from 1)"},
      {1, 0, {-inf, 0}, true, "(-Inf): entry 1 of the right-hand side (counted from 1)"},
  };
  const int n = 4;
  for (const char *sub : {"gmres", "cg", "bicgstab", "lu", "superlu"})
    for (const value_case &v : values) {
      SCOPED_TRACE(std::string(sub) + " " + v.said);
      std::vector<int> is, js;
      std::vector<std::complex<double>> vs;
      for (int k = 1; k <= n; ++k)
        for (int l = std::max(1, k - 1); l <= std::min(n, k + 1); ++l) {
          is.push_back(k), js.push_back(l);
          vs.push_back(k == v.row && l == v.column ? v.value : std::complex<double>(k == l ? 2 : -1));
        }
      std::vector<std::complex<double>> b(n, 1.0);
      if (v.column == 0) b[size_t(v.row - 1)] = v.value;
      std::vector<double> re(vs.size()), bre(n);
      for (size_t k = 0; k < vs.size(); ++k) re[k] = vs[k].real();
      for (int k = 0; k < n; ++k) bre[size_t(k)] = b[size_t(k)].real();
      const vdh::value M = v.complex ? vdh::sparse_complex(n, n, is, js, vs) : vdh::sparse(n, n, is, js, re);
      const vdh::value bv = v.complex ? vdh::cplx(n, 1, b) : vdh::dbl(n, 1, bre);
      const std::string message = std::string("The system to solve holds a value that is not a finite number ") + v.said;
      const bool direct = sub[0] == 'l' || sub[0] == 's';
      if (direct) {
        fails("vm_linsolve", {vdh::str(sub), M, bv}, message);
        continue;
      }
      vdh::call_result p = ok("vm_precond", {vdh::str(v.complex ? "cidentity" : "identity")});
      const vdh::value size = ok("vm_precond_get", {p.outputs[0], vdh::str("size")}).outputs.at(0);
      std::vector<vdh::value> args{vdh::str(sub), M, bv};
      if (sub[0] == 'g') args.push_back(vdh::dbl(10));
      args.push_back(p.outputs[0]);
      // A limit, so that a road that let the value through would end (shell test
      // bounded_solver_non_finite runs them without one).
      args.push_back(vdh::str("maxiter"));
      args.push_back(vdh::dbl(1000));
      fails("vm_linsolve", args, message);
      EXPECT_EQ(ok("vm_precond_get", {p.outputs[0], vdh::str("size")}).outputs.at(0), size);
    }

  // A matrix object in write-optimised storage: read as it is, and left so.
  vdh::call_result s = ok("vm_spmat", {vdh::str("copy"), laplacian(n)});
  ok("vm_spmat_set", {s.outputs[0], vdh::str("to_wsc")}, 0);
  ok("vm_spmat_set", {s.outputs[0], vdh::str("assign"), vdh::dbl(2), vdh::dbl(1), vdh::dbl(nan)}, 0);
  const std::string in_s = "The system to solve holds a value that is not a finite number (NaN): the matrix's entry in "
                           "row 2, column 1 (counted from 1)";
  vdh::call_result p = ok("vm_precond", {vdh::str("identity")});
  fails("vm_linsolve", {vdh::str("cg"), s.outputs[0], ones(n), p.outputs[0], vdh::str("maxiter"), vdh::dbl(1000)}, in_s);
  fails("vm_linsolve", {vdh::str("superlu"), s.outputs[0], ones(n)}, in_s);
  EXPECT_EQ(ok("vm_spmat_get", {s.outputs[0], vdh::str("storage")}).outputs.at(0).strs, std::vector<std::string>{"WSC"});

  // The preconditioners built by factorising the matrix refuse it too, and make nothing.
  for (const char *kind : {"diagonal", "ildlt", "ilu", "ildltt", "ilut", "superlu"}) {
    SCOPED_TRACE(kind);
    fails("vm_precond", {vdh::str(kind), s.outputs[0]},
          "The matrix to factorise holds a value that is not a finite number (NaN): the matrix's entry in row 2, "
          "column 1 (counted from 1)");
  }
  EXPECT_EQ(ok("vm_spmat_get", {s.outputs[0], vdh::str("storage")}).outputs.at(0).strs, std::vector<std::string>{"WSC"});

  // Finite again, the same objects solve.
  ok("vm_spmat_set", {s.outputs[0], vdh::str("assign"), vdh::dbl(2), vdh::dbl(1), vdh::dbl(-1)}, 0);
  vdh::call_result ilu = ok("vm_precond", {vdh::str("ilu"), s.outputs[0]});
  for (const vdh::value &P : {p.outputs[0], ilu.outputs[0]}) {
    const std::vector<double> x = vdh::full(ok("vm_linsolve", {vdh::str("cg"), s.outputs[0], ones(n), P}).outputs.at(0));
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(x[size_t(i - 1)], 0.5 * i * (n + 1 - i), 1e-10);
  }
}
