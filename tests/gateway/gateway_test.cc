// The gateway table and the command gateway, called the way Vudavo calls them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lavo/velmor_superlu_interrupt.h"
#include "interface/core/velmor_interface.h"
#include "interface/core/velmorint_cancel.h"
#include "vmx_vudavo.h"
#include "vudavo_api.h"
#include "vudavo_host.h"

extern "C" int scivelmor_c_(void);

namespace {

// What the gateway handed to the interface entry on its last call.
struct entry_call {
  int count = 0;
  int kind = -1;
  std::string name;
  uint32_t n = 0;
  int nlhs = 0;
  int one_output = -1;
  std::vector<int32_t> input_tags;
};
entry_call seen;

// When set, the interface entry's answer for this test: it fills the outputs,
// the informational text and returns the error text (null for success).
using scripted_entry = std::function<char *(const vmi_array **inputs, int *nlhs, vmi_array ***outputs, char **info)>;
scripted_entry script;

} // namespace

// The gateway reaches the interface entry through the dynamic linker, so this
// definition stands in for the toolbox's own in this program: it records each
// call and answers as the test scripts it, or forwards to the toolbox's entry.
extern "C" char *call_velmor_interface_helper(int kind, const char *name, uint32_t n, const vmi_array **inputs,
                                              int *nlhs, vmi_array ***outputs, char **info, int one_output) {
  ++seen.count;
  seen.kind = kind;
  seen.name = name;
  seen.n = n;
  seen.nlhs = *nlhs;
  seen.one_output = one_output;
  seen.input_tags.clear();
  for (uint32_t i = 0; i < n; ++i) seen.input_tags.push_back(inputs[i]->storage.type);
  if (script) return script(inputs, nlhs, outputs, info);
  using entry_fn = char *(*)(int, const char *, uint32_t, const vmi_array **, int *, vmi_array ***, char **, int);
  static entry_fn toolbox_entry = reinterpret_cast<entry_fn>(dlsym(RTLD_NEXT, "call_velmor_interface_helper"));
  return toolbox_entry(kind, name, n, inputs, nlhs, outputs, info, one_output);
}

namespace {

class Gateway : public testing::Test {
protected:
  void SetUp() override {
    vdh::set_entry(scivelmor_c_);
    vdh::clear_failures();
    seen = entry_call{};
    script = nullptr;
  }
  void TearDown() override {
    script = nullptr;
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }
};

// An output array as the interface entry hands it over.
vmi_array **output_array(const std::vector<vmi_array *> &records) {
  auto **p = static_cast<vmi_array **>(vmi_calloc(records.size(), sizeof(vmi_array *)));
  std::copy(records.begin(), records.end(), p);
  return p;
}

vmi_array *number(double x) {
  uint32_t one = 1;
  vmi_array *t = vmi_array_create(1, &one, VMI_DOUBLE, 0);
  t->storage.vmi_storage_u.data_double.data[0] = x;
  return t;
}

const char *const notice_tail = "...\nYou will gain control as soon as the current operation is finished ***\n"
                                "If you want to abort immediatly the current operation, hit CTRL-C again\n"
                                "In that case, you will have to restart velmor_vudavo:\n";

// First in this program on purpose: no command has run, so no interruption test
// is registered with the solver, and the request must still not abort.
TEST_F(Gateway, InterruptWithoutCommandWritesNoticeAndSetsFlag) {
  set_superlu_interrupt_callback(nullptr);
  set_cancel_flag(0);
  testing::internal::CaptureStderr();
  sigint_callback();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("*** CTRL-C hit during execution of the velmor_vudavo function: vm_doh!!") + notice_tail);
  EXPECT_EQ(is_cancel_flag_set(), 1);
  // The flag stays until the next command clears it.
  EXPECT_EQ(is_cancel_flag_set(), 1);
  script = [](const vmi_array **, int *nlhs, vmi_array ***outputs, char **) -> char * {
    EXPECT_EQ(is_cancel_flag_set(), 0);
    *nlhs = 0;
    *outputs = output_array({});
    return nullptr;
  };
  vdh::call("vm_util", {});
  EXPECT_EQ(is_cancel_flag_set(), 0);
}

TEST_F(Gateway, EveryCommandReachesTheInterfaceWithoutItsPrefix) {
  const auto &names = vdh::function_names();
  ASSERT_EQ(names.size(), 62u);
  script = [](const vmi_array **, int *, vmi_array ***outputs, char **info) -> char * {
    *outputs = nullptr;
    *info = nullptr;
    return strdup("stop");
  };
  for (int fin = 1; fin <= 52; ++fin) {
    const std::string &full = names[size_t(fin) - 1];
    SCOPED_TRACE(full);
    seen = entry_call{};
    vdh::call_result r = vdh::call(full, {}, 1);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.name, full.substr(3));
    EXPECT_EQ(seen.kind, 2);
    EXPECT_EQ(seen.one_output, 1);
    EXPECT_EQ(seen.nlhs, 1);
    EXPECT_EQ(r.error, full + ": stop\n");
    EXPECT_EQ(r.error_code, 999);
  }
}

TEST_F(Gateway, SparseFunctionsHaveTheirOwnGateways) {
  const auto &names = vdh::function_names();
  for (int fin = 53; fin <= 62; ++fin) {
    const std::string &full = names[size_t(fin) - 1];
    SCOPED_TRACE(full);
    vdh::call_result r = vdh::call(full, {}, 1);
    EXPECT_EQ(seen.count, 0);
    // Called with no argument, each one refuses under its own name.
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(full), std::string::npos) << r.error;
  }
}

TEST_F(Gateway, NumbersOutsideTheTableDoNothing) {
  for (int fin : {0, -3, 63, 1000}) {
    SCOPED_TRACE(fin);
    vdh::call_result r = vdh::call_number(fin, {vdh::dbl(1)}, 1);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.printed.empty());
    EXPECT_EQ(seen.count, 0);
  }
}

TEST_F(Gateway, InputsArriveAsRecordsAndOutputsFollowThem) {
  script = [](const vmi_array **inputs, int *nlhs, vmi_array ***outputs, char **) -> char * {
    EXPECT_STREQ(running_command_name, "mesh_set");
    EXPECT_STREQ(vmi_char_get_data(inputs[1]), "pts");
    *nlhs = 2;
    *outputs = output_array({number(4), vmi_array_from_string("five")});
    return nullptr;
  };
  vdh::call_result r =
      vdh::call("vm_mesh_set", {vdh::objid({0}, {9}), vdh::str("pts"), vdh::dbl(2, 1, {0, 1})}, 2);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(seen.n, 3u);
  EXPECT_EQ(seen.nlhs, 2);
  EXPECT_EQ(seen.input_tags, (std::vector<int32_t>{VMI_OBJID, VMI_CHAR, VMI_DOUBLE}));
  EXPECT_EQ(r.lhsvar, (std::vector<int>{4, 5}));
  ASSERT_EQ(r.outputs.size(), 2u);
  EXPECT_EQ(r.outputs[0], vdh::dbl(1, 1, {4}));
  EXPECT_EQ(r.outputs[1], vdh::str("five"));
  EXPECT_EQ(running_command_name, nullptr);
}

TEST_F(Gateway, FailedCommandShowsOnlyItsErrorAndMakesNoOutput) {
  script = [](const vmi_array **, int *, vmi_array ***outputs, char **info) -> char * {
    *outputs = nullptr;
    *info = nullptr;
    return strdup("Error in somewhere, line 1 : \nbad mesh");
  };
  vdh::call_result r = vdh::call("vm_mesh_get", {vdh::dbl(1), vdh::dbl(2)}, 2);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "vm_mesh_get: Error in somewhere, line 1 : \nbad mesh\n");
  EXPECT_EQ(r.lhsvar[0], 0);
  EXPECT_TRUE(r.outputs.empty());
  EXPECT_FALSE(vdh::has_var(3));
  EXPECT_TRUE(r.printed.empty());
}

TEST_F(Gateway, InformationalTextComesBeforeTheOutputs) {
  script = [](const vmi_array **, int *nlhs, vmi_array ***outputs, char **info) -> char * {
    *nlhs = 1;
    *outputs = output_array({number(1)});
    *info = strdup("WARNING: two points merged");
    return nullptr;
  };
  vdh::call_result r = vdh::call("vm_util", {vdh::str("x")}, 1);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.printed, "vm_util: message:\nWARNING: two points merged\n");
  EXPECT_EQ(r.lhsvar, (std::vector<int>{2}));
  ASSERT_EQ(r.outputs.size(), 1u);
}

// One output that cannot be made is printed; the next ones are still made.
// An output that cannot be made fails the command: no output, whichever one broke.
TEST_F(Gateway, BrokenOutputFailsTheCommand) {
  for (int broken_at : {0, 1}) {
    SCOPED_TRACE(broken_at);
    static int at;
    at = broken_at;
    script = [](const vmi_array **, int *nlhs, vmi_array ***outputs, char **) -> char * {
      vmi_array *broken = number(1);
      broken->storage.vmi_storage_u.data_double.len = 0;
      *nlhs = 2;
      *outputs = at == 0 ? output_array({broken, number(2)}) : output_array({number(2), broken});
      return nullptr;
    };
    vdh::call_result r = vdh::call("vm_compute", {}, 2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "vm_compute: a problem occured while creating outputs.\n");
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_EQ(r.lhsvar[0], 0);
    EXPECT_NE(r.printed.find("DOUBLE record of 1 elements holds only 0 values"), std::string::npos);
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }
}

TEST_F(Gateway, UnreadableArgumentsStopBeforeTheCommand) {
  struct unreadable {
    const char *what;
    std::vector<vdh::value> args;
    const char *fail_api; // injected failure, or null
    const char *error;
  };
  const char *generic = "vm_mesh: a problem occured while reading arguments.\n";
  const unreadable cases[] = {
      {"mlist of another type", {vdh::str("a"), vdh::mlist({vdh::str("foo")})}, nullptr, generic},
      // The conversion's reason, then the line naming the command.
      {"polynomial", {vdh::dbl(1), vdh::list({vdh::str("x")}), vdh::poly({1, 2})}, nullptr,
       "unhandled class type : POLY\nvm_mesh: a problem occured while reading arguments.\n"},
      {"address unreachable", {vdh::dbl(1), vdh::dbl(2)}, "getVarAddressFromPosition", generic},
      {"list item unreadable", {vdh::str("a"), vdh::list({vdh::dbl(1), vdh::dbl(2)})}, "getListItemAddress",
       generic},
      {"no heap for the addresses", {vdh::dbl(1)}, "MyHeapAlloc", generic},
  };
  vdh::call("vm_mesh", {}); // the gateway's own first-call block exists from here on
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    seen = entry_call{};
    vdh::clear_failures();
    if (c.fail_api) vdh::fail_api_call(c.fail_api, c.fail_api == std::string("getVarAddressFromPosition") ? 2 : 1);
    vdh::call_result r = vdh::call("vm_mesh", c.args, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(seen.count, 0);
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_EQ(vdh::heap_live_blocks(), 0);
  }
  vdh::clear_failures();
}

TEST_F(Gateway, CommandClearsFlagAndRegistersItWithTheSolver) {
  set_cancel_flag(1);
  set_superlu_interrupt_callback(nullptr);
  std::string notice;
  script = [&](const vmi_array **, int *nlhs, vmi_array ***outputs, char **) -> char * {
    EXPECT_EQ(is_cancel_flag_set(), 0);
    EXPECT_EQ(handle_velmor_callback(), 0);
    testing::internal::CaptureStderr();
    sigint_callback();
    notice = testing::internal::GetCapturedStderr();
    EXPECT_EQ(handle_velmor_callback(), 1);
    *nlhs = 0;
    *outputs = output_array({});
    return nullptr;
  };
  vdh::call_result r = vdh::call("vm_linsolve", {}, 1);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(notice, std::string("*** CTRL-C hit during execution of the velmor_vudavo function: vm_linsolve") +
                        notice_tail);
  EXPECT_EQ(is_cancel_flag_set(), 1);
}

// Each call's texts and records are released, on success and failure alike; the
// sanitizer build reports any that is not.
TEST_F(Gateway, ResultIsReleasedBetweenCalls) {
  for (int i = 0; i < 3; ++i) {
    script = [i](const vmi_array **, int *nlhs, vmi_array ***outputs, char **info) -> char * {
      *info = strdup("note");
      if (i == 1) {
        free(*info);
        *info = nullptr;
        *outputs = nullptr;
        return strdup("failed");
      }
      *nlhs = 1;
      uint32_t two = 2;
      vmi_array *c = vmi_array_create(1, &two, VMI_CELL, 0);
      vmi_cell_get_data(c)[0] = vmi_array_from_string("a");
      vmi_cell_get_data(c)[1] = number(3);
      *outputs = output_array({c});
      return nullptr;
    };
    vdh::call_result r = vdh::call("vm_workspace", {vdh::list({vdh::str("s")})}, 1);
    EXPECT_EQ(r.ok, i != 1);
  }
  // The result record may be used directly too: it owns what it holds until the next call.
  script = [](const vmi_array **, int *nlhs, vmi_array ***outputs, char **) -> char * {
    *nlhs = 1;
    *outputs = output_array({number(7)});
    return nullptr;
  };
  vmi_array *in = number(1);
  interface_result *res = call_velmor_interface("util", 1, in, 1, nullptr);
  vmi_array_destroy(in);
  vmi_free(in);
  ASSERT_EQ(res->status, 0);
  ASSERT_EQ(res->nb_outputs, 1u);
  EXPECT_EQ(res->outputs[0].storage.vmi_storage_u.data_double.data[0], 7);
  EXPECT_EQ(seen.name, "util");
}

} // namespace
