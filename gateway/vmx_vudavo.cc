#include "vmx_vudavo.h"

#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "lavo/velmor_superlu_interrupt.h"
#include "interface/core/velmor_interface.h"
#include "interface/core/velmorint_cancel.h"
#include "vmx_common.h"
#include "vudavo_api.h"

const char *volatile running_command_name = nullptr;

namespace {

// Vudavo's interface kind in the interface entry.
const int vudavo_kind = 2;
const char *const memory_exhausted = "memory exhausted..";

interface_result result;

// Releases what a result still holds: texts, output records and their array.
void release_result(interface_result &r) {
  if (r.status == 1) {
    free(r.error_text);
  } else if (r.outputs) {
    for (uint32_t i = 0; i < r.nb_outputs; ++i) vmi_array_destroy(&r.outputs[i]);
    vmi_free(r.outputs);
  }
  free(r.info_text);
  memset(&r, 0, sizeof r);
}

// Takes over the entry's output records; false when the array cannot be had.
bool collect_outputs(interface_result &r, vmi_array **pout, int nout) {
  uint32_t count = nout < 0 ? 0 : uint32_t(nout);
  r.outputs = static_cast<vmi_array *>(vmi_calloc(count, sizeof(vmi_array)));
  for (uint32_t i = 0; i < count; ++i) {
    assert(pout[i]);
    // Field by field: the buffers now belong to the result.
    if (r.outputs) r.outputs[i] = *pout[i];
    else vmi_array_destroy(pout[i]);
    vmi_free(pout[i]);
  }
  vmi_free(pout);
  r.nb_outputs = r.outputs ? count : 0;
  return r.outputs != nullptr;
}

// write(2) rather than stdio: the notice may come from a signal handler.
void write_stderr(const char *s) {
  size_t n = strlen(s);
  while (n) {
    ssize_t w = write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= size_t(w);
  }
}

// The input records, or null when an argument cannot be reached or converted
// (the message is out already).
vmi_array_list *read_arguments() {
  int rhs = Rhs < 0 ? 0 : Rhs;
  int **addresses = static_cast<int **>(MyHeapAlloc((size_t(rhs) + 1) * sizeof(int *)));
  if (!addresses) return nullptr;
  bool reached = true;
  for (int i = 1; i <= rhs && reached; ++i) {
    vd_err e = getVarAddressFromPosition(pvApiCtx, i, &addresses[i]);
    if (e.iErr) printError(&e, 0);
    reached = e.iErr == 0;
  }
  vmi_array_list *list = reached ? build_vmi_array_list(rhs, addresses) : nullptr;
  MyHeapFree(addresses);
  return list;
}

} // namespace

interface_result *call_velmor_interface(const char *name, uint32_t n, const vmi_array *inputs, int nlhs,
                                        void (*)(void)) {
  release_result(result);
  const vmi_array **in = static_cast<const vmi_array **>(vmi_calloc(n, sizeof(vmi_array *)));
  if (!in) {
    result.status = 1;
    result.error_text = strdup(memory_exhausted);
    return &result;
  }
  for (uint32_t i = 0; i < n; ++i) in[i] = &inputs[i];
  vmi_array **pout = nullptr;
  char *info = nullptr;
  int nout = nlhs;
  char *error = call_velmor_interface_helper(vudavo_kind, name, n, in, &nout, &pout, &info, 1);
  vmi_free(in);
  result.info_text = info;
  if (error || !pout) {
    // No output array means the entry could not even allocate its error text.
    vmi_free(pout);
    result.status = 1;
    result.error_text = error ? error : strdup(memory_exhausted);
  } else if (!collect_outputs(result, pout, nout)) {
    result.status = 1;
    result.error_text = strdup(memory_exhausted);
  }
  return &result;
}

int sci_vm_vudavo(char *fname, unsigned long) {
  set_cancel_flag(0);
  set_superlu_interrupt_callback(is_cancel_flag_set);
  vmi_array_list *args = read_arguments();
  if (!args) {
    Scierror(999, "%s: a problem occured while reading arguments.\n", fname);
    return 0;
  }
  const char *name = strlen(fname) >= 3 ? fname + 3 : "";
  running_command_name = name;
  install_custom_sigint(sigint_callback);
  interface_result *r = call_velmor_interface(name, args->count, args->items, Lhs, sigint_callback);
  vmi_array_list_destroy(args);
  remove_custom_sigint();
  running_command_name = nullptr;

  if (r->info_text) sciprint("%s: message:\n%s\n", fname, r->info_text);
  if (r->status == 1) {
    Scierror(999, "%s: %s\n", fname, r->error_text ? r->error_text : memory_exhausted);
    LhsVar(1) = 0;
  } else {
    int rhs = Rhs < 0 ? 0 : Rhs;
    for (uint32_t j = 1; j <= r->nb_outputs && j <= VD_MAX_VARS; ++j) {
      vmi_array &out = r->outputs[j - 1];
      const int failed = vmi_array_to_sci_array(&out, rhs + int(j));
      LhsVar(j) = rhs + int(j);
      // Each output is released as soon as Vudavo has its copy.
      vmi_array_destroy(&out);
      memset(&out, 0, sizeof out);
      if (failed) {
        // An output that cannot be made fails the call: the user gets none of them
        // rather than a success with a result missing (the reason is printed already).
        for (uint32_t i = 1; i <= j; ++i) LhsVar(i) = 0;
        Scierror(999, "%s: a problem occured while creating outputs.\n", fname);
        break;
      }
    }
  }
  release_result(*r);
  return 0;
}

void sigint_callback(void) {
  const char *name = running_command_name;
  write_stderr("*** CTRL-C hit during execution of the velmor_vudavo function: vm_");
  write_stderr(name ? name : "doh!!");
  write_stderr("...\nYou will gain control as soon as the current operation is finished ***\n"
               "If you want to abort immediatly the current operation, hit CTRL-C again\n"
               "In that case, you will have to restart velmor_vudavo:\n");
  // No check of the solver's hook here: before the first command none is
  // registered, and an interrupt must never abort the host.
  set_cancel_flag(1);
}

void install_custom_sigint(void (*)(void)) {}

void remove_custom_sigint(void) {}
