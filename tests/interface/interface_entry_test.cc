// The interface entry and the commands that manage the workspace, called the way the host
// calls them: through the gateway entry, with host values.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/lavo_out_of_memory.h"
#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"
#include "interface/core/velmor_interface.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_gsparse.h"
#include "interface/core/velmorint_misc.h"
#include "vmx_vudavo.h"
#include "vudavo_host.h"

extern "C" int scivelmor_c_(void);

using namespace velmorint;

namespace {

// Test commands run in place of two real commands: each test swaps the entry in and restores it.
const char *const test_name = "eltm";
// These are the names without the "vm_" prefix: the host calls the same entries as vm_eltm and
// vm_spmat.
const char *const maker_name = "spmat";

// --- commands of the tests ---

std::function<void(mexargs_in &, mexargs_out &)> scripted;
// A fixed function that forwards to whatever the test has put in scripted, so that a test can
// change the command's behaviour, with captures, without swapping the entry again.
void scripted_entry(mexargs_in &in, mexargs_out &out) { scripted(in, out); }

// Creates one sparse-matrix object per input number (each using the previous one when the
// number is negative) and returns their handles.
void make_objects(mexargs_in &in, mexargs_out &out) {
  // The handles are written after all objects exist, so ids are collected first.
  std::vector<id_type> ids;
  velmor_object *previous = nullptr;
  while (in.remaining()) {
    int flag = in.pop().to_integer();
    auto *g = new velmorint_gsparse();
    workspace().push_object(g);
    // Makes the new object a user of the one before it. With the inputs 0, -1 the second object
    // uses the first; a negative first input has no effect because there is no previous object
    // yet.
    if (flag < 0 && previous) workspace().add_used_by(g, previous);
    previous = g;
    ids.push_back(g->get_id());
  }
  for (id_type id : ids) out.pop().from_object_id(id, SPMAT_CLASS_ID);
}

class Entry : public testing::Test {
protected:
  command_entry saved_test = nullptr, saved_maker = nullptr;
  void SetUp() override {
    vdh::set_entry(scivelmor_c_);
    saved_test = replace_command_entry(test_name, scripted_entry);
    saved_maker = replace_command_entry(maker_name, make_objects);
  }
  // The real entries come back first. The workspace is then emptied with an ordinary command, and
  // the last two checks make every test of the fixture also a test for leftover objects and host
  // memory.
  void TearDown() override {
    replace_command_entry(test_name, saved_test);
    replace_command_entry(maker_name, saved_maker);
    scripted = nullptr;
    vdh::call_result r = vdh::call("vm_workspace", {vdh::str("clear all")}, 1);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(workspace().get_obj_list().card(), 0u);
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }

  // Runs a command through the interface entry directly.
  struct direct_result {
    std::string error; // empty on success
    int nlhs = 0;
    bool outputs_given = false;
    std::string info;
  };
  // Calls the helper without inputs and copies its results into plain values before releasing
  // them. The output count goes in as the number requested and comes back as the number delivered,
  // which is why it lives in the result.
  direct_result direct(const char *name, int kind = 2, int nlhs = 1) {
    direct_result d;
    vmi_array **out = nullptr;
    char *info = nullptr;
    d.nlhs = nlhs;
    char *err = call_velmor_interface_helper(kind, name, 0, nullptr, &d.nlhs, &out, &info, 1);
    if (err) d.error = err;
    // Recorded before the release, since an array given with zero outputs differs from no array at
    // all.
    d.outputs_given = out != nullptr;
    if (info) d.info = info;
    // The two texts are released with free, the host arrays with the host's functions: contents
    // first, then the array itself, then the list that held them.
    free(err);
    free(info);
    if (out)
      for (int i = 0; i < d.nlhs; ++i) {
        vmi_array_destroy(out[i]);
        vmi_free(out[i]);
      }
    vmi_free(out);
    return d;
  }

  // Handles made by the maker command: one per flag.
  std::vector<vdh::value> make(std::vector<double> flags) {
    std::vector<vdh::value> args;
    for (double f : flags) args.push_back(vdh::dbl(f));
    vdh::call_result r = vdh::call("vm_spmat", args, int(flags.size()));
    EXPECT_TRUE(r.ok) << r.error;
    return r.outputs;
  }
  // The id is read from the second item of the handle, as a double.
  static double id_of(const vdh::value &handle) { return handle.items.at(1).re.at(0); }
  std::vector<id_type> object_ids() const {
    const dal::bit_vector &v = workspace().get_obj_list();
    return std::vector<id_type>(v.begin(), v.end());
  }
};

TEST_F(Entry, CommandNamesAreMatchedExactly) {
  EXPECT_EQ(direct("mdstate").error.find("unknown function"), std::string::npos);
  for (const char *name : {"Model_set", "vm_model_set", "nosuch"}) {
    SCOPED_TRACE(name);
    std::string e = direct(name).error;
    EXPECT_EQ(e.rfind("Error in ", 0), 0u) << e;
    // The text starts with a location that the test leaves open. Skipping the four characters " :
    // \n" leaves the message itself to compare.
    EXPECT_EQ(e.substr(e.find(" : \n") + 4), std::string("unknown function: ") + name);
  }
  // Every one of the 52 names reaches an entry (the gateway table and the map agree).
  for (const std::string &fname : vdh::function_names()) {
    // vm_exit is left out because it would end the test process.
    if (fname.compare(0, 3, "vm_") != 0 || fname == "vm_exit") continue;
    SCOPED_TRACE(fname);
    // The name is passed without its three-character prefix. Other errors are accepted, since most
    // commands cannot run without inputs; what counts is that the name was found.
    EXPECT_EQ(direct(fname.c_str() + 3, 2, -1).error.find("unknown function"), std::string::npos);
  }
}

TEST_F(Entry, EveryCatchClause) {
  // Each case pairs something to throw with the exact text expected on stderr and the exact error
  // returned. The library error leaves its error field empty because that text carries a location
  // and is checked in parts.
  struct {
    const char *what;
    std::function<void()> raise;
    std::string stderr_text, error;
  } cases[] = {
      {"bad arg", [] { throw velmorint_bad_arg("bad one"); }, "", "bad one"},
      {"interrupted", [] { throw velmorint_interrupted(); }, "Ctrl-C catched!\n", "Interrupted (Ctrl-C)"},
      {"interface error", [] { throw velmorint_error("broken"); }, "", "broken"},
      {"library error", [] { LAVO_THROW_ERROR("bad mesh"); }, "logic_error exception caught\n", ""},
      {"runtime error", [] { throw std::runtime_error("io"); }, "runtime_error exception caught\n", "io"},
      {"bad alloc", [] { throw std::bad_alloc(); }, "", "velmor caught a bad_alloc exception\n"},
      {"named allocation", [] { lavo::naming_allocation("the basis of 3 unknowns", [] { throw std::bad_alloc(); }); },
       "", "out of memory: could not allocate the basis of 3 unknowns"},
      {"bad cast", [] { throw std::bad_cast(); }, "", "velmor caught a bad_cast exception\n"},
      {"bad typeid", [] { throw std::bad_typeid(); }, "", "velmor caught a bad_typeid exception\n"},
      {"bad exception", [] { throw std::bad_exception(); }, "", "velmor caught a bad_exception exception\n"},
      {"anything", [] { throw 42; }, "", "velmor caught an unknown exception\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The command writes a message and an output before it throws, so that the checks at the end
    // of the loop can show that both are dropped on failure. The lambda refers to the current case
    // and is replaced at the next one.
    scripted = [&](mexargs_in &, mexargs_out &out) {
      infomsg() << "never shown";
      out.pop().from_scalar(1);
      c.raise();
    };
    testing::internal::CaptureStderr();
    direct_result d = direct(test_name);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
    if (std::string(c.what) == "library error") {
      // The library's full text, location prefix included.
      EXPECT_EQ(d.error.rfind("Error in ", 0), 0u);
      EXPECT_NE(d.error.find(" : \nbad mesh"), std::string::npos) << d.error;
    } else {
      EXPECT_EQ(d.error, c.error);
    }
    EXPECT_FALSE(d.outputs_given);
    EXPECT_EQ(d.info, "");
  }
}

TEST_F(Entry, SuccessReturnsOutputsAndInformationalText) {
  scripted = [](mexargs_in &, mexargs_out &) {};
  direct_result none = direct(test_name);
  EXPECT_EQ(none.error, "");
  // One output was requested and none written, so the count comes back as 0 while the output list
  // is still given, unlike after a failure.
  EXPECT_EQ(none.nlhs, 0);
  EXPECT_TRUE(none.outputs_given);
  EXPECT_EQ(none.info, "");

  scripted = [](mexargs_in &, mexargs_out &out) {
    infomsg() << "WARNING: something";
    out.pop().from_scalar(1);
    out.pop().from_scalar(2);
  };
  direct_result two = direct(test_name, 2, 2);
  EXPECT_EQ(two.nlhs, 2);
  EXPECT_EQ(two.info, "WARNING: something");

  vdh::call_result r = vdh::call("vm_eltm", {}, 2);
  ASSERT_TRUE(r.ok);
  // Through the gateway the informational text is printed under the name of the command, with a
  // line end added.
  EXPECT_EQ(r.printed, "vm_eltm: message:\nWARNING: something\n");
  ASSERT_EQ(r.outputs.size(), 2u);
  EXPECT_EQ(r.outputs[1].re, std::vector<double>{2});
  EXPECT_EQ(r.lhsvar, (std::vector<int>{1, 2}));
}

TEST_F(Entry, FailureShowsTheErrorAlone) {
  scripted = [](mexargs_in &, mexargs_out &) {
    infomsg() << "half done";
    throw velmorint_bad_arg("it failed");
  };
  vdh::call_result r = vdh::call("vm_eltm", {vdh::dbl(1)}, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "vm_eltm: it failed\n");
  EXPECT_EQ(r.printed, "");
  // A zero in the first output position tells that no result was placed there.
  EXPECT_EQ(r.lhsvar.at(0), 0);
}

TEST_F(Entry, FailedCommandLeavesTheWorkspaceAsItWas) {
  make({0, 0, 0});
  vdh::call("vm_delete", {vdh::dbl(1)});
  const std::vector<id_type> before = object_ids();
  // Ids 0 and 2 are in use and 1 is free after the deletion. The pointers are kept too, slot 1
  // included, so that an object replaced under the same id would be noticed.
  const void *objects_before[3] = {workspace().object_at(0), workspace().object_at(1), workspace().object_at(2)};
  // Two objects are really created, and their handles written, before the failure. The test
  // therefore checks that the work is undone, not that it was avoided.
  scripted = [](mexargs_in &in, mexargs_out &out) {
    make_objects(in, out);
    throw velmorint_error("late failure");
  };
  vdh::call_result r = vdh::call("vm_eltm", {vdh::dbl(0), vdh::dbl(-1)}, 2);
  EXPECT_EQ(r.error, "vm_eltm: late failure\n");
  EXPECT_EQ(object_ids(), before);
  for (id_type i = 0; i < 3; ++i) EXPECT_EQ(workspace().object_at(i), objects_before[i]);
  // The same command succeeding keeps its objects, in the lowest free ids.
  std::vector<vdh::value> h = make({0, -1});
  EXPECT_EQ(id_of(h[0]), 1);
  EXPECT_EQ(id_of(h[1]), 3);
}

TEST_F(Entry, UnfilledOutputSlotIsAnInternalError) {
  // The slot is taken but gets no value, which the entry must report instead of handing it to the
  // host.
  scripted = [](mexargs_in &, mexargs_out &out) { out.pop(); };
  std::string e = direct(test_name).error;
  EXPECT_NE(e.find("velmor-interface: internal error\n"), std::string::npos) << e;
}

TEST_F(Entry, UnknownConfigurationKind) {
  scripted = [](mexargs_in &, mexargs_out &) {};
  // The other tests of this fixture use kind 2, the default of direct().
  std::string e = direct(test_name, 3).error;
  EXPECT_EQ(e.rfind("Error in ", 0), 0u);
  EXPECT_NE(e.find("velmor-interface: internal error\n"), std::string::npos) << e;
}

TEST_F(Entry, InterruptionFromAnotherThreadEndsTheRunningCommand) {
  static std::atomic<bool> running;
  // The flag is static so that lambdas without captures can reach it. It is reset here in case the
  // test runs more than once in a process.
  running = false;
  scripted = [](mexargs_in &, mexargs_out &out) {
    running = true;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      // The interruption is noticed by polling: this call has to throw for the loop to end early.
      // The limit of 20 seconds keeps a missed request from blocking the test run.
      check_interrupt();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    out.pop().from_scalar(0); // never interrupted: the test fails on the result
  };
  // The request waits until the command is running, because a request made earlier would be
  // cleared when the command starts. The thread also writes to stderr, but not before that moment,
  // so the capture below is already in place.
  std::thread requester([] {
    while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sigint_callback();
  });
  testing::internal::CaptureStderr();
  vdh::call_result r = vdh::call("vm_eltm", {}, 1);
  // Joined before the captured text is read, so that the whole output of the callback is in it.
  requester.join();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.error, "vm_eltm: Interrupted (Ctrl-C)\n");
  EXPECT_NE(err.find("*** CTRL-C hit during execution of the velmor_vudavo function: vm_eltm..."), std::string::npos);
  EXPECT_NE(err.find("Ctrl-C catched!\n"), std::string::npos);

  // The next command starts with the flag cleared.
  scripted = [](mexargs_in &, mexargs_out &out) {
    check_interrupt();
    out.pop().from_scalar(5);
  };
  vdh::call_result next = vdh::call("vm_eltm", {}, 1);
  EXPECT_TRUE(next.ok) << next.error;
}

TEST_F(Entry, InterruptionBetweenCommandsNeverAbortsTheHost) {
  testing::internal::CaptureStderr();
  sigint_callback();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vm_doh!!..."), std::string::npos);
  // Without a running command the request just leaves the flag set. The next command clears it at
  // its start and succeeds.
  EXPECT_EQ(is_cancel_flag_set(), 1);
  EXPECT_TRUE(vdh::call("vm_workspace", {vdh::str("stat")}).ok);
  EXPECT_EQ(is_cancel_flag_set(), 0);
}

TEST_F(Entry, ExitEndsTheProcess) {
  // The call runs in a child process, which must end with status 0 whatever the arguments are.
  EXPECT_EXIT(vdh::call("vm_exit", {vdh::str("ignored"), vdh::dbl(3)}), testing::ExitedWithCode(0), "");
}

// --- vm_workspace ---

TEST_F(Entry, WorkspaceArgumentErrors) {
  // Near misses are included on purpose: "popp" and "Keep_Alls" must not match a command. Argument
  // counts include the command name, so "push" with two names has got 3. A plain number is refused
  // by "keep", although vm_delete takes one as an id.
  struct {
    std::vector<vdh::value> args;
    int lhs;
    std::string error;
  } cases[] = {
      {{}, 1, "vm_workspace: Wrong number of input arguments\n"},
      {{vdh::dbl(1)}, 1, "vm_workspace: Argument 1 must be a string.\n"},
      {{vdh::str("popp")}, 1, "vm_workspace: Bad command name: popp\n"},
      {{vdh::str("Keep_Alls")}, 1, "vm_workspace: Bad command name: Keep_Alls\n"},
      {{vdh::str("push"), vdh::dbl(3)}, 1, "vm_workspace: Argument 2 must be a string.\n"},
      {{vdh::str("push"), vdh::str("a"), vdh::str("b")}, 1,
       "vm_workspace: Too much input arguments for command 'PUSH' (got 3, expected at most 2)\n"},
      {{vdh::str("keep")}, 1, "vm_workspace: Not enough input arguments for command 'KEEP' (got 1, expected at least 2)\n"},
      {{vdh::str("stat"), vdh::dbl(1)}, 1,
       "vm_workspace: Too much input arguments for command 'STAT' (got 2, expected at most 1)\n"},
      {{vdh::str("class name"), vdh::objid({1}, {9})}, 2,
       "vm_workspace: Too much output arguments for command 'CLASS NAME' (expected at most 1)\n"},
      {{vdh::str("class name"), vdh::str("x")}, 1,
       "vm_workspace: wrong type for argument 2: expecting a velmor object, got a CHAR\n"},
      {{vdh::str("keep"), vdh::dbl(0)}, 1, "vm_workspace: wrong type for argument 2: expecting a velmor object, got a DOUBLE\n"},
      {{vdh::str("pop")}, 1, "vm_workspace: Can't pop main workspace\n"},
      {{vdh::str("connect"), vdh::dbl(1)}, 1,
       "vm_workspace: Error in ..\\..\\interface\\src\\vm_workspace, line 249 : \ncannot connect: the toolbox was "
       "built without rpc support\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    vdh::call_result r = vdh::call("vm_workspace", c.args, c.lhs);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST_F(Entry, WorkspaceClassNameAndStaticObjects) {
  // No object 1234 exists: the name comes from the class id alone, and an id outside the known
  // classes gets a placeholder name instead of an error.
  struct {
    double cid;
    const char *name;
  } cases[] = {{9, "vmMesh"}, {0, "vmCvStruct"}, {17, "vmSpmat"}, {25, "not_a_velmor_class"}};
  for (const auto &c : cases) {
    vdh::call_result r = vdh::call("vm_workspace", {vdh::str("class_name"), vdh::objid({1234}, {c.cid})});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.outputs.at(0).strs, std::vector<std::string>{c.name});
  }
  vdh::call_result n = vdh::call("vm_workspace", {vdh::str("nb static objects"), vdh::dbl(1), vdh::str("x")});
  ASSERT_TRUE(n.ok) << n.error;
  EXPECT_EQ(n.outputs.at(0).re.size(), 1u);
  // This list is written straight to standard output, not through the informational text, so it
  // has to be captured there.
  testing::internal::CaptureStdout();
  vdh::call_result l = vdh::call("vm_workspace", {vdh::str("LIST_STATIC_OBJECTS")});
  std::string listed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(l.ok);
  // Which heading appears depends on what has been stored in the process so far, so both are
  // accepted.
  EXPECT_TRUE(listed.rfind("No static stored objects", 0) == 0 || listed.rfind("Static stored objects", 0) == 0)
      << listed;
}

TEST_F(Entry, WorkspacePushPopKeepAndStats) {
  std::vector<vdh::value> main_objects = make({0});
  ASSERT_TRUE(vdh::call("vm_workspace", {vdh::str("push"), vdh::str("w1")}).ok);
  std::vector<vdh::value> h = make({0, -1, 0});
  // Object 2 uses object 1.
  vdh::call_result s = vdh::call("vm_workspace", {vdh::str("stat")});
  // "stat" describes the current workspace alone: object 0, which lives in main, is not listed.
  EXPECT_EQ(s.printed, "vm_workspace: message:\n"
                       "Workspace 1 [w1 -- 3 objects]\n"
                       " ID   1        vmSpmat                               0 bytes         used by  ID2\n"
                       " ID   2        vmSpmat                               0 bytes        \n"
                       " ID   3        vmSpmat                               0 bytes        \n"
                       "\n\n");
  // Keep object 3 and pop: 1 and 2 go, 3 survives in main.
  vdh::call_result p = vdh::call("vm_workspace", {vdh::str("pop"), h[2]});
  ASSERT_TRUE(p.ok) << p.error;
  // Object 0 was in main before the push and is untouched by the pop.
  EXPECT_EQ(object_ids(), (std::vector<id_type>{0, 3}));
  EXPECT_EQ(workspace().object_at(3)->get_workspace(), 0u);
  // Keeping in main leaves the object where it is, safe from later deletions.
  ASSERT_TRUE(vdh::call("vm_workspace", {vdh::str("keep"), h[2]}).ok);
  ASSERT_TRUE(vdh::call("vm_delete", {main_objects[0]}).ok);
  EXPECT_EQ(object_ids(), (std::vector<id_type>{3}));
  vdh::call_result stats = vdh::call("vm_workspace", {vdh::str("stats")});
  EXPECT_EQ(stats.printed, "vm_workspace: message:\n"
                           "Workspace 0 [main -- 1 objects]\n"
                           " ID   3        vmSpmat                               0 bytes        \n"
                           "\n\n");
}

TEST_F(Entry, WorkspaceStatsShowsWaitingObjectsFirst) {
  make({0, -1});
  // Object 0 is still used by object 1, so the deletion moves it to the anonymous workspace, where
  // it waits.
  ASSERT_TRUE(vdh::call("vm_delete", {vdh::dbl(0)}).ok);
  ASSERT_TRUE(vdh::call("vm_workspace", {vdh::str("push")}).ok);
  vdh::call_result stats = vdh::call("vm_workspace", {vdh::str("stats")});
  EXPECT_EQ(stats.printed, "vm_workspace: message:\n"
                           "Anonymous workspace (objects waiting for deletion)\n"
                           " ID   0        vmSpmat                               0 bytes         used by  ID1\n"
                           "Workspace 0 [main -- 1 objects]\n"
                           " ID   1        vmSpmat                               0 bytes        \n"
                           "Workspace 1 [unnamed -- 0 objects]\n"
                           "\n\n");
}

TEST_F(Entry, WorkspaceKeepAllAndClear) {
  make({0});
  ASSERT_TRUE(vdh::call("vm_workspace", {vdh::str("push")}).ok);
  make({0, 0});
  ASSERT_TRUE(vdh::call("vm_workspace", {vdh::str("push")}).ok);
  make({0});
  ASSERT_TRUE(vdh::call("vm_workspace", {vdh::str("KEEP_ALL")}).ok);
  // The ids are 0 in main, 1 and 2 in workspace 1, and 3 in workspace 2. Keeping all moves object
  // 3 one level down, so the pop that follows destroys nothing.
  EXPECT_EQ(workspace().object_at(3)->get_workspace(), 1u);
  ASSERT_TRUE(vdh::call("vm_workspace", {vdh::str("pop")}).ok);
  EXPECT_EQ(object_ids(), (std::vector<id_type>{0, 1, 2, 3}));
  ASSERT_TRUE(vdh::call("vm_workspace", {vdh::str("clear")}).ok);
  // "clear" empties the current workspace, now number 1, and leaves main alone. "clear all"
  // further down returns to main and empties that as well.
  EXPECT_EQ(object_ids(), (std::vector<id_type>{0}));
  ASSERT_TRUE(vdh::call("vm_workspace", {vdh::str("push")}).ok);
  ASSERT_TRUE(vdh::call("vm_workspace", {vdh::str("push")}).ok);
  ASSERT_TRUE(vdh::call("vm_workspace", {vdh::str("clear all")}).ok);
  EXPECT_EQ(workspace().get_current_workspace(), 0u);
  EXPECT_EQ(workspace().get_wrk_list().card(), 1u);
  EXPECT_TRUE(object_ids().empty());
}

// --- vm_delete, vm_undelete ---

TEST_F(Entry, DeleteAndUndelete) {
  // Four objects with ids 0 to 3, where object 1 uses object 0.
  std::vector<vdh::value> h = make({0, -1, 0, 0});
  // A handle and a plain id, in that order.
  ASSERT_TRUE(vdh::call("vm_delete", {h[2], vdh::dbl(3)}).ok);
  EXPECT_EQ(object_ids(), (std::vector<id_type>{0, 1}));
  // Object 0 is used by object 1: it waits, and can be brought back.
  ASSERT_TRUE(vdh::call("vm_delete", {h[0]}).ok);
  EXPECT_EQ(workspace().object_at(0)->get_workspace(), workspace_stack::anonymous_workspace);
  // The id may also come as an integer-typed value, not just as a double.
  ASSERT_TRUE(vdh::call("vm_undelete", {vdh::integer(4, 1, 1, {0})}).ok);
  EXPECT_EQ(workspace().object_at(0)->get_workspace(), 0u);
  ASSERT_TRUE(vdh::call("vm_delete", {h[1]}).ok);
  // Object 0 stays after its user is gone because the undelete took it out of the waiting
  // workspace.
  EXPECT_EQ(object_ids(), (std::vector<id_type>{0}));
}

TEST_F(Entry, DeleteErrors) {
  std::vector<vdh::value> h = make({0, 0});
  // Both objects are vmSpmat with ids 0 and 1. Several cases use one of these ids with another
  // class, so an id that exists must not be enough: the class in the handle is checked too.
  struct {
    const char *command;
    std::vector<vdh::value> args;
    std::string error;
  } cases[] = {
      {"vm_delete", {}, "vm_delete: Wrong number of input arguments, should be at least 1.\n"},
      {"vm_undelete", {}, "vm_undelete: Wrong number of input arguments, should be at least 1.\n"},
      {"vm_delete", {vdh::dbl(2.5)}, "vm_delete: Argument 1 should be an object handle or an object id, not a DOUBLE\n"},
      {"vm_delete", {vdh::str("x")}, "vm_delete: Argument 1 should be an object handle or an object id, not a CHAR\n"},
      {"vm_delete", {vdh::objid({0, 1}, {17, 17})},
       "vm_delete: Argument 1 should be an object handle or an object id, not a VELMOR OBJECT ID\n"},
      {"vm_delete", {vdh::dbl(7)}, "vm_delete: object  [id=7] not found\n"},
      {"vm_delete", {vdh::objid({7}, {17})}, "vm_delete: object vmSpmat [id=7] not found\n"},
      // Descriptor handles carry ids of other tables: they never name a workspace object.
      {"vm_delete", {vdh::objid({0}, {3})},
       "vm_delete: Argument 1 is a vmGeoTrans handle, which does not designate a workspace object\n"},
      {"vm_undelete", {vdh::objid({0}, {5})},
       "vm_undelete: Argument 1 is a vmInteg handle, which does not designate a workspace object\n"},
      {"vm_delete", {vdh::objid({1}, {9})}, "vm_delete: Argument 1 is a vmMesh handle, but object 1 is a vmSpmat\n"},
      {"vm_workspace", {vdh::str("keep"), vdh::objid({0}, {0})},
       "vm_workspace: Argument 2 is a vmCvStruct handle, which does not designate a workspace object\n"},
      {"vm_workspace", {vdh::str("keep"), vdh::objid({7}, {17})}, "vm_workspace: this object does not exist\n\n"},
      {"vm_workspace", {vdh::str("keep"), vdh::objid({1}, {9})},
       "vm_workspace: Argument 2 is a vmMesh handle, but object 1 is a vmSpmat\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    vdh::call_result r = vdh::call(c.command, c.args);
    EXPECT_EQ(r.error, c.error);
  }
  // None of the refused commands above may have deleted anything.
  EXPECT_EQ(object_ids(), (std::vector<id_type>{0, 1}));
  // Ids are handled one at a time: those before a failing argument are deleted.
  vdh::call_result r = vdh::call("vm_delete", {h[0], vdh::dbl(9)});
  EXPECT_EQ(r.error, "vm_delete: object  [id=9] not found\n");
  // Object 0 is gone although the command failed. Undoing a failed command removes the objects it
  // created, but does not bring back those it deleted.
  EXPECT_EQ(object_ids(), (std::vector<id_type>{1}));
}

} // namespace
