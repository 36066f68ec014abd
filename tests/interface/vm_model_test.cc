// The model commands, called the way the host calls them: creation, the argument checks
// that leave nothing behind, values and their copies, the options of 'solve' and 'assembly',
// and an interrupted solve.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lavo/lavo_iter.h"
#include "model/velmor_models.h"
#include "velmor_model_test_util.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_cancel.h"
#include "interface/objects/velmorint_models.h"
#include "vudavo_host.h"

// Drives the commands end to end through the fake host and checks both what they answer and what
// they leave in the workspace. The fixture registers the entry point before each test and empties
// the workspace afterwards, so handles live for one test only. Inside a test, `ok` runs a call
// that must succeed and hands back its outputs, while `fails` runs one that must be refused and
// checks the end of the text and the object count. Where a command cannot build what is needed,
// the test takes the C++ model behind the handle with `model_of`, adds a brick to it directly and
// returns to the commands to solve. The cancel flag, the solve hook and the warning level are
// shared by the whole process, so a test that changes one has to see it put back.
extern "C" int scivelmor_c_(void);

using namespace velmorint;
using model_test::fixed_brick;
using model_test::quiet_superlu;

namespace {

// Helpers are static because they work on the process-wide workspace and host, not on the fixture
// object. All checks in them are EXPECTs, so a failed helper does not stop the test that called
// it.
class ModelCommands : public testing::Test {
protected:
  void SetUp() override { vdh::set_entry(scivelmor_c_); }
  // The hook is cleared first, so a test that ended early cannot leave its callback to the next
  // one. Host blocks are counted after 'clear all', when no result is held by a test any more; one
  // left alive means a command did not release what it took.
  void TearDown() override {
    model_solve_test_hook = nullptr;
    vdh::call_result r = vdh::call("vm_workspace", {vdh::str("clear all")}, 1);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }
  // Number of objects in the workspace now; `fails` compares it across a call.
  static std::size_t objects() { return workspace().get_obj_list().card(); }
  // Runs f and returns the whole result, even when the check failed. Pass lhs 0 for a command that
  // gives nothing back.
  static vdh::call_result ok(const std::string &f, const std::vector<vdh::value> &args, int lhs = 1) {
    vdh::call_result r = vdh::call(f, args, lhs);
    EXPECT_TRUE(r.ok) << f << ": " << r.error;
    return r;
  }
  // A failed call: its message ends with `message` and no object was left behind.
  static void fails(const std::string &f, const std::vector<vdh::value> &args, const std::string &message,
                    int lhs = 1) {
    // The host's error text closes with a newline, so the expected message is matched together
    // with it. This pins the true end of the text: extra words after the message fail the check.
    const std::string tail = message + "\n";
    // Taken just before the call, so objects the test made earlier (a mesh, other models) do not
    // disturb the comparison.
    const std::size_t before = objects();
    vdh::call_result r = vdh::call(f, args, lhs);
    EXPECT_FALSE(r.ok) << f;
    EXPECT_GE(r.error.size(), tail.size()) << r.error;
    // The min keeps the start position from wrapping around when the error is shorter than the
    // tail. With an error of 5 characters and a tail of 12, the start is 5 - 5 = 0 and the texts
    // simply differ; 5 - 12 in unsigned arithmetic would make substr throw.
    EXPECT_EQ(r.error.substr(r.error.size() - std::min(r.error.size(), tail.size())), tail) << r.error;
    EXPECT_EQ(objects(), before);
  }
  static vdh::value new_model(const char *kind = "real") { return ok("vm_model", {vdh::str(kind)}).outputs.at(0); }
  // Gives the C++ model behind a handle, for what the commands do not offer. The id is the first
  // number of the handle's second item. The cast is unchecked, so h must be a model handle, and
  // the reference is good only while the object stays in the workspace.
  static velmor::model &model_of(const vdh::value &h) {
    const id_type id = id_type(h.items.at(1).re.at(0));
    return static_cast<velmorint_model *>(workspace().object(id))->model();
  }
  // A 1 x n row of reals, the shape used here for values of variables.
  static vdh::value row(const std::vector<double> &v) { return vdh::dbl(1, int(v.size()), v); }
};

} // namespace

// The kind is accepted in several letter cases, and each refusal is checked for its exact wording,
// since users see that text.
TEST_F(ModelCommands, CreationAndItsErrors) {
  for (const char *w : {"real", "Real", "REAL", "complex", "Complex"}) {
    vdh::value h = new_model(w);
    vdh::call_result r = ok("vm_model_get", {h, vdh::str("is_complex")});
    // The first letter is enough to tell the kinds apart in this list: 'c' or 'C' expects 1, 'r'
    // or 'R' expects 0.
    EXPECT_EQ(r.outputs.at(0).re.at(0), (w[0] == 'c' || w[0] == 'C') ? 1.0 : 0.0) << w;
    // An empty model reports the same size whether real or complex. The figure is exact, so a
    // change in what the model counts has to be followed here.
    EXPECT_EQ(ok("vm_model_get", {h, vdh::str("memsize")}).outputs.at(0).re.at(0), 224.0);
  }
  fails("vm_model", {}, "Wrong number of input arguments");
  fails("vm_model", {vdh::dbl(1)}, "expected a string");
  fails("vm_model", {vdh::str("double")}, "Bad command name: double");
  fails("vm_model", {vdh::str("real"), vdh::dbl(1)},
        "Too much input arguments for command 'real' (got 2, expected at most 1)");
  // A valid handle of another class: the refusal must come from the class check, not from a handle
  // that does not exist.
  vdh::value mesh = ok("vm_mesh", {vdh::str("empty"), vdh::dbl(2)}).outputs.at(0);
  fails("vm_model_get", {mesh, vdh::str("listvar")}, "argument 1 should be a model descriptor, its class is vmMesh");
  vdh::value h = new_model();
  fails("vm_model_get", {h}, "Wrong number of input arguments");
  fails("vm_model_get", {h, vdh::str("no such")}, "Bad command name: no such");
  fails("vm_model_get", {h, vdh::str("char")}, "Sorry, function to be done");
  // Arguments are counted with the handle as 1 and the sub-command as 2, so the first number here
  // is argument 3, where a name is wanted.
  fails("vm_model_get", {h, vdh::str("compute Von Mises or Tresca"), vdh::dbl(1), vdh::dbl(2), vdh::dbl(3),
                         vdh::dbl(4)},
        "Argument 3 must be a string.");
  fails("vm_model_get", {h, vdh::str("compute isotropic linearized Von Mises or Tresca"), vdh::dbl(1), vdh::dbl(2),
                         vdh::dbl(3), vdh::dbl(4)},
        "Argument 3 must be a string.");
  // Neither 'u' nor 'points' exists; the variable is the one reported.
  fails("vm_model_set", {h, vdh::str("add pointwise constraints with multipliers"), vdh::str("u"), vdh::str("points")},
        "Undefined variable u");
  // Case, '_' and '-' are forgiven in a sub-command (see 'add_variable' and 'ADD-DATA' in the next
  // test), but a doubled space is not.
  fails("vm_model_set", {h, vdh::str("add  fem variable"), vdh::str("u"), vdh::dbl(1)},
        "Bad command name: add  fem variable");
}

// u is made with size 2 and two copies. Copies are numbered from 1 on the command side and from 0
// in the model, which shows in some messages.
TEST_F(ModelCommands, VariablesDataAndCopies) {
  vdh::value h = new_model();
  ok("vm_model_set", {h, vdh::str("add_variable"), vdh::str("u"), vdh::dbl(2), vdh::dbl(2)}, 0);
  ok("vm_model_set", {h, vdh::str("ADD-DATA"), vdh::str("d"), vdh::dbl(3)}, 0);
  ok("vm_model_set", {h, vdh::str("variable"), vdh::str("u"), row({1, 2})}, 0);
  ok("vm_model_set", {h, vdh::str("variable"), vdh::str("u"), row({3, 4}), vdh::dbl(2)}, 0);
  // Three values for a size of 2: refused, and the reads that follow show both copies still
  // holding what was stored before.
  fails("vm_model_set", {h, vdh::str("variable"), vdh::str("u"), row({1, 2, 3})}, "Bad size in assigment");
  EXPECT_EQ(ok("vm_model_get", {h, vdh::str("variable"), vdh::str("u")}).outputs.at(0).re,
            (std::vector<double>{1, 2}));
  EXPECT_EQ(ok("vm_model_get", {h, vdh::str("variable"), vdh::str("u"), vdh::dbl(2)}).outputs.at(0).re,
            (std::vector<double>{3, 4}));
  // 0 is the default copy (copy 0 here).
  EXPECT_EQ(ok("vm_model_get", {h, vdh::str("variable"), vdh::str("u"), vdh::dbl(0)}).outputs.at(0).re,
            (std::vector<double>{1, 2}));
  // Two limits apply in turn. Copy 11 is outside the fixed range; copy 3 is inside it but u has
  // only two copies, and the message then gives the zero-based number, 3 - 1 = 2.
  fails("vm_model_get", {h, vdh::str("variable"), vdh::str("u"), vdh::dbl(11)}, "is out of bounds : 11 not in [0...10]");
  fails("vm_model_get", {h, vdh::str("variable"), vdh::str("u"), vdh::dbl(3)}, "Unvalid iteration number 2 for u");
  fails("vm_model_get", {h, vdh::str("interval of variable"), vdh::str("w")}, "Undefined variable w");
  // Asking about an unknown name must not create an entry for it, as a lookup with operator[] on a
  // map would.
  EXPECT_EQ(model_of(h).variables().count("w"), 0u);
  fails("vm_model_get", {h, vdh::str("interval of variable"), vdh::str("d")}, "d is a data and has no interval");
  // u is the only unknown, so its interval starts at 1, the first position counted from one. The
  // answer comes in the integer data, not in `re`.
  vdh::call_result iv = ok("vm_model_get", {h, vdh::str("interval of variable"), vdh::str("u")});
  EXPECT_EQ(iv.outputs.at(0).ints, (std::vector<int64_t>{1, 2}));
  // The vector covers the unknowns only: u has 2 entries and the data d takes no part, so two
  // values are the right length.
  ok("vm_model_set", {h, vdh::str("to variables"), row({7, 8})}, 0);
  EXPECT_EQ(ok("vm_model_get", {h, vdh::str("from variables")}).outputs.at(0).re, (std::vector<double>{7, 8}));
  fails("vm_model_set", {h, vdh::str("add variable"), vdh::str("u"), vdh::dbl(1)}, "Variable u already exists");
  // When a variable is created its number of copies starts at 1, whereas a read also takes 0 for
  // the default copy.
  fails("vm_model_set", {h, vdh::str("add variable"), vdh::str("v"), vdh::dbl(1), vdh::dbl(11)},
        "is out of bounds : 11 not in [1...10]");
  fails("vm_model_set", {h, vdh::str("resize variable"), vdh::str("nothing"), vdh::dbl(1)},
        "Undefined variable nothing");
  // The size may be 0 but not negative.
  fails("vm_model_set", {h, vdh::str("add variable"), vdh::str("v"), vdh::dbl(-1)}, "is out of bounds : -1 not in [0...2147483647]");
  fails("vm_model_set", {h, vdh::str("disable bricks"), vdh::dbl(1)}, "Inexistent brick");

  // In a complex model the host value carries the imaginary parts in `im`, apart from the real
  // ones.
  vdh::value c = new_model("complex");
  ok("vm_model_set", {c, vdh::str("add initialized data"), vdh::str("z"), vdh::cplx(1, 1, {{1, 2}})}, 0);
  vdh::call_result z = ok("vm_model_get", {c, vdh::str("variable"), vdh::str("z")});
  EXPECT_EQ(z.outputs.at(0).im, (std::vector<double>{2}));
}

// The brick gives K = [2 -1; -1 2] and the right-hand side (1, 0), so the solution is u = (2/3,
// 1/3) and each command's answer can be worked out by hand.
TEST_F(ModelCommands, AssemblySolveAndMatrixTerm) {
  vdh::value h = new_model();
  ok("vm_model_set", {h, vdh::str("add variable"), vdh::str("u"), vdh::dbl(2)}, 0);
  velmor::model &md = model_of(h);
  boost::intrusive_ptr<fixed_brick> b(new fixed_brick);
  b->mats = {{2, -1, -1, 2}};
  b->vecs = {{1, 0}};
  md.add_brick(b, {"u"}, {}, {velmor::term_description("u", "u", true)}, {}, velmor::size_type(-1));

  fails("vm_model_get", {h, vdh::str("assembly"), vdh::str("build everything")}, "bad option: build everything");
  // With no output asked for, the assembly only fills the model; 'rhs' then reads back what it
  // built.
  EXPECT_TRUE(ok("vm_model_get", {h, vdh::str("assembly"), vdh::str("build rhs")}, 0).outputs.empty());
  EXPECT_EQ(ok("vm_model_get", {h, vdh::str("rhs")}).outputs.at(0).re, (std::vector<double>{1, 0}));
  // The level is global to the library, so it goes back to 3 at once; otherwise the rest of the
  // test would run without its warnings.
  lavo::set_warning_level(0);
  EXPECT_EQ(ok("vm_model_get", {h, vdh::str("assembly"), vdh::str("pseudo_potential")}).outputs.at(0).re.at(0), 0.0);
  lavo::set_warning_level(3);

  // An option that takes a value is refused when it comes last. The message repeats the option as
  // it was typed, with '_' or a space.
  fails("vm_model_get", {h, vdh::str("solve"), vdh::str("max_iter")}, "missing value for max_iter");
  fails("vm_model_get", {h, vdh::str("solve"), vdh::str("alpha min")}, "missing value for alpha min");
  fails("vm_model_get", {h, vdh::str("solve"), vdh::str("lsolver")}, "missing solver name for lsolver");
  fails("vm_model_get", {h, vdh::str("solve"), vdh::str("quiet")}, "bad option: quiet");
  fails("vm_model_get", {h, vdh::str("solve"), vdh::str("lsolver"), vdh::str("mumps")}, "Mumps is not interfaced");
  // Reading stops at the first input that is not a string.
  testing::internal::CaptureStdout();
  // Had 'max_iter' been read it would have failed for its missing value, as it did above, so
  // success proves that the 3 ended the reading. 'noisy' came before the 3 and counts, hence the
  // printed condition number.
  ok("vm_model_get", {h, vdh::str("solve"), vdh::str("noisy"), vdh::dbl(3), vdh::str("max_iter")}, 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("condition number: "), std::string::npos) << printed;
  EXPECT_NEAR(ok("vm_model_get", {h, vdh::str("variable"), vdh::str("u")}).outputs.at(0).re.at(0), 2.0 / 3, 1e-12);

  vdh::call_result K = ok("vm_model_get", {h, vdh::str("tangent_matrix")});
  EXPECT_EQ(K.outputs.at(0).rows, 2);
  // Bricks and terms are numbered from 1 in commands. Brick 1 is index 0 in the model's own set,
  // which is why the checks below look at is_in(0).
  vdh::call_result T = ok("vm_model_get", {h, vdh::str("matrix term"), vdh::dbl(1), vdh::dbl(1)});
  EXPECT_EQ(T.outputs.at(0).rows, 2);
  fails("vm_model_get", {h, vdh::str("matrix term"), vdh::dbl(2), vdh::dbl(1)}, "Inexistent brick");
  fails("vm_model_get", {h, vdh::str("mult varname Dirichlet"), vdh::dbl(0)}, "Inexistent brick variable");
  ok("vm_model_set", {h, vdh::str("disable bricks"), vdh::dbl(1)}, 0);
  EXPECT_FALSE(md.valid_bricks().is_in(0));
  ok("vm_model_set", {h, vdh::str("enable bricks"), vdh::dbl(1)}, 0);
  EXPECT_TRUE(md.valid_bricks().is_in(0));
}

namespace {
// Kept outside the callback because it must last from one call of the hook to the next; the test
// sets it to zero before it installs the hook.
int tests_seen = 0;
void cancel_at_third_test(const lavo::iteration_controller &) {
  // Equality, not >=, so the flag is raised once and later tests of a controller leave it alone.
  if (++tests_seen == 3) set_cancel_flag(1);
}
} // namespace

// The interruption reaches the solve at the controller's third test: the command ends
// with the interruption text and the next command runs.
TEST_F(ModelCommands, InterruptedSolveEndsTheCommand) {
  vdh::value h = new_model();
  const int n = 20;
  ok("vm_model_set", {h, vdh::str("add variable"), vdh::str("u"), vdh::dbl(n)}, 0);
  // A nonlinear brick whose residual never changes: Newton runs until stopped.
  boost::intrusive_ptr<fixed_brick> b(new fixed_brick(false));
  // K is stored by columns: entry (i, j) sits at i + n * j. It is the tridiagonal matrix with 2 on
  // the diagonal and -1 beside it, which is invertible, so each Newton step can be solved and the
  // interruption is what ends the run.
  std::vector<double> K(size_t(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    K[i + size_t(n) * i] = 2;
    // For i = 1 this sets K[1] and K[20], the entries (1, 0) and (0, 1). Row 0 has no neighbour
    // before it and is skipped.
    if (i) K[i + size_t(n) * (i - 1)] = -1, K[i - 1 + size_t(n) * i] = -1;
  }
  b->mats = {K};
  b->vecs = {std::vector<double>(n, 1.0)};
  model_of(h).add_brick(b, {"u"}, {}, {velmor::term_description("u", "u", true)}, {}, velmor::size_type(-1));
  tests_seen = 0;
  model_solve_test_hook = cancel_at_third_test;
  // Called directly rather than through `fails`, because the interruption text is looked for
  // anywhere in the message and not only at its end.
  vdh::call_result r = vdh::call("vm_model_get", {h, vdh::str("solve")}, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("Interrupted (Ctrl-C)"), std::string::npos) << r.error;
  model_solve_test_hook = nullptr;
  ok("vm_model_get", {h, vdh::str("listvar")}, 0);
}

// The start u = 1, lambda = 1 lies on the curve lambda = u². 'init' returns the tangent for the
// unknowns, the tangent for the parameter and the step; each later call takes these three and
// returns new ones.
TEST_F(ModelCommands, ContinuationSubCommands) {
  quiet_superlu quiet; // one-unknown systems look dense to it
  vdh::value h = new_model();
  ok("vm_model_set", {h, vdh::str("add variable"), vdh::str("u"), vdh::dbl(1)}, 0);
  ok("vm_model_set", {h, vdh::str("add initialized data"), vdh::str("lambda"), vdh::dbl(1)}, 0);
  ok("vm_model_set", {h, vdh::str("add initialized data"), vdh::str("two"), row({1, 2})}, 0);
  ok("vm_model_set", {h, vdh::str("variable"), vdh::str("u"), vdh::dbl(1)}, 0);
  model_of(h).add_brick(new model_test::parabola_brick, {"u"}, {"lambda"}, {velmor::term_description("u", "u", true)},
                        {}, velmor::size_type(-1));
  const vdh::value init = vdh::str("init Moore-Penrose continuation"), step = vdh::str("Moore-Penrose continuation");
  vdh::call_result up = ok("vm_model_get", {h, init, vdh::str("lambda"), vdh::dbl(0)}, 3);
  vdh::call_result up1 = ok("vm_model_get", {h, init, vdh::str("lambda"), vdh::dbl(1)}, 3);
  // A direction of 0 is taken as positive: it gives the same parameter tangent as 1.
  EXPECT_EQ(up.outputs.at(1).re, up1.outputs.at(1).re);
  EXPECT_EQ(up.outputs.at(2).re.at(0), 0.01);
  vdh::call_result down = ok("vm_model_get", {h, init, vdh::str("lambda"), vdh::dbl(-5), vdh::str("h_init"), vdh::dbl(0.05)}, 3);
  EXPECT_LT(down.outputs.at(1).re.at(0), 0.0);
  EXPECT_EQ(down.outputs.at(2).re.at(0), 0.05);
  fails("vm_model_get", {h, init, vdh::str("two"), vdh::dbl(1)}, "The continuation parameter should be a real scalar!");
  fails("vm_model_get", {h, step, vdh::str("lambda"), vdh::dbl(1), vdh::dbl(1), vdh::dbl(0.1), vdh::str("lsolver")},
        "missing name for lsolver");
  fails("vm_model_get", {h, step, vdh::str("lambda"), vdh::dbl(1), vdh::dbl(1), vdh::dbl(0.1), vdh::str("h_max")},
        "missing value for h_max");
  fails("vm_model_get", {h, step, vdh::str("lambda"), row({1, 2}), vdh::dbl(1), vdh::dbl(0.1)}, "dimensions mismatch");
  fails("vm_model_get", {h, init, vdh::str("lambda"), vdh::dbl(1), vdh::str("max_iter"), vdh::dbl(3)},
        "bad option: max_iter");
  // This model has no 'lambda' at all, so the message shows that the kind of model is checked
  // before the name.
  vdh::value c = new_model("complex");
  fails("vm_model_get", {c, init, vdh::str("lambda"), vdh::dbl(1)},
        "Sorry, Moore-Penrose continuation has only a real version.");
  // Chained calls move the point along λ = u², down through the fold.
  vdh::value tx = down.outputs.at(0), tg = down.outputs.at(1), hh = down.outputs.at(2);
  double lowest = 1;
  for (int k = 0; k < 60; ++k) {
    vdh::call_result r = ok("vm_model_get", {h, step, vdh::str("lambda"), tx, tg, hh, vdh::str("noisy"), vdh::dbl(2),
                                             vdh::str("h_max"), vdh::dbl(0.5)},
                            3);
    tx = r.outputs.at(0), tg = r.outputs.at(1), hh = r.outputs.at(2);
    EXPECT_LE(hh.re.at(0), 0.1); // the option after the number was ignored
    // A value under 1e-2 means |u| came below 0.1, close to the fold at u = 0. Together with a
    // final u below -0.2 it shows the path went round the fold onto the other branch.
    lowest = std::min(lowest, model_of(h).real_variable("lambda")[0]);
  }
  const double u = model_of(h).real_variable("u")[0];
  EXPECT_LT(u, -0.2);
  EXPECT_NEAR(u * u, model_of(h).real_variable("lambda")[0], 1e-6);
  EXPECT_LT(lowest, 1e-2);
}

// A 2 x 2 system given explicitly, its matrix replaced afterwards, and a constraint by
// multipliers: the private data rows of model_set.
TEST_F(ModelCommands, ExplicitTermsAndConstraints) {
  quiet_superlu quiet;
  vdh::value h = new_model();
  ok("vm_model_set", {h, vdh::str("add variable"), vdh::str("u"), vdh::dbl(2)}, 0);
  // Triplets counted from 1, giving K = [2 1; 1 3]. With the right-hand side (1, 2) and
  // determinant 5, u = ((3 - 2) / 5, (4 - 1) / 5) = (0.2, 0.6).
  const vdh::value K = vdh::sparse(2, 2, {1, 1, 2, 2}, {1, 2, 1, 2}, {2, 1, 1, 3});
  vdh::call_result m = ok("vm_model_set", {h, vdh::str("add explicit matrix"), vdh::str("u"), vdh::str("u"), K,
                                           vdh::dbl(1), vdh::dbl(1)});
  EXPECT_EQ(m.outputs.at(0).re.at(0), 1.0);
  ok("vm_model_set", {h, vdh::str("add explicit rhs"), vdh::str("u"), row({1, 2})});
  ok("vm_model_get", {h, vdh::str("solve")}, 0);
  std::vector<double> u = ok("vm_model_get", {h, vdh::str("variable"), vdh::str("u")}).outputs.at(0).re;
  EXPECT_NEAR(u.at(0), 0.2, 1e-12);
  EXPECT_NEAR(u.at(1), 0.6, 1e-12);
  // Brick 1 holds the matrix and brick 2 the right-hand side, so only K changes. With diag(1, 4)
  // and the same (1, 2), u = (1, 2 / 4).
  ok("vm_model_set", {h, vdh::str("set private matrix"), vdh::dbl(1), vdh::sparse(2, 2, {1, 2}, {1, 2}, {1, 4})}, 0);
  ok("vm_model_get", {h, vdh::str("solve")}, 0);
  u = ok("vm_model_get", {h, vdh::str("variable"), vdh::str("u")}).outputs.at(0).re;
  EXPECT_NEAR(u.at(0), 1.0, 1e-12);
  EXPECT_NEAR(u.at(1), 0.5, 1e-12);

  // u1 = u2 imposed through a multiplier, with u1 + u2 = 3 from the explicit terms.
  vdh::value c = new_model();
  ok("vm_model_set", {c, vdh::str("add variable"), vdh::str("u"), vdh::dbl(2)}, 0);
  ok("vm_model_set", {c, vdh::str("add variable"), vdh::str("m"), vdh::dbl(1)}, 0);
  ok("vm_model_set", {c, vdh::str("add explicit matrix"), vdh::str("u"), vdh::str("u"),
                      vdh::sparse(2, 2, {1, 2}, {1, 2}, {1, 1})});
  ok("vm_model_set", {c, vdh::str("add explicit rhs"), vdh::str("u"), row({1, 2})});
  // B = (1, -1) and 0 ask for u1 - u2 = 0. The system is u1 + m = 1 and u2 - m = 2; adding them
  // removes m and leaves u1 + u2 = 3, so both are 1.5.
  ok("vm_model_set", {c, vdh::str("add constraint with multipliers"), vdh::str("u"), vdh::str("m"),
                      vdh::sparse(1, 2, {1, 1}, {1, 2}, {1, -1}), vdh::dbl(0)});
  ok("vm_model_get", {c, vdh::str("solve")}, 0);
  u = ok("vm_model_get", {c, vdh::str("variable"), vdh::str("u")}).outputs.at(0).re;
  EXPECT_NEAR(u.at(0), 1.5, 1e-12);
  EXPECT_NEAR(u.at(1), 1.5, 1e-12);
  fails("vm_model_set", {c, vdh::str("set private rhs"), vdh::dbl(7), row({1})}, "Inexistent brick");
  // A dense B is the usual slip; the message says what is wanted, and no brick is added.
  const std::size_t bricks = model_of(c).nb_bricks();
  // B is argument 5 in both commands, counting the handle as 1, so one text serves for the two.
  const std::string dense_b = "wrong type for argument 5: expecting a velmor object, got a DOUBLE; "
                              "a sparse matrix is wanted here, native or a vmSpmat handle";
  fails("vm_model_set", {c, vdh::str("add constraint with multipliers"), vdh::str("u"), vdh::str("m"),
                         vdh::dbl(1, 2, {1, -1}), vdh::dbl(0)}, dense_b);
  fails("vm_model_set", {c, vdh::str("add constraint with penalization"), vdh::str("u"), vdh::dbl(1),
                         vdh::dbl(1, 2, {1, -1}), vdh::dbl(0)}, dense_b);
  EXPECT_EQ(model_of(c).nb_bricks(), bricks);
  vdh::value z = new_model("complex");
  ok("vm_model_set", {z, vdh::str("add variable"), vdh::str("u"), vdh::dbl(2)}, 0);
  fails("vm_model_set", {z, vdh::str("add constraint with penalization"), vdh::str("u"), vdh::dbl(1), K, row({1, 2})},
        "Real constraint for a complex model");
  // A real matrix is refused by the complex model, and the refusal comes before the brick is made.
  EXPECT_EQ(model_of(z).nb_bricks(), 0u);
}
