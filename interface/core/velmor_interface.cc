/*
 * Runs one toolbox command by name and turns whatever it throws into an error text for the caller.
 * call_velmor_interface_helper wraps run_command in a chain of handlers; run_command finds the
 * entry in the command table, sets up the message stream, the host settings and the argument
 * lists, calls the entry, then hands its output records over. The table is shared by all calls,
 * and replace_command_entry edits that same table, so a new entry serves later calls. Results are
 * stored through the caller's pointers only after the last step that can fail.
 */
#include "interface/core/velmor_interface.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <typeinfo>

#include "core/lavo_out_of_memory.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"

namespace velmorint {

// The command entries. Each pops its arguments from `in`, pushes its results into `out`
// and reports failure only by throwing.
void vm_workspace(mexargs_in &in, mexargs_out &out);
// These functions all have the command_entry signature, which lets their addresses go into the
// commands table below.
void vm_delete(mexargs_in &in, mexargs_out &out);
void vm_undelete(mexargs_in &in, mexargs_out &out);
void vm_exit(mexargs_in &in, mexargs_out &out);
void vm_util(mexargs_in &in, mexargs_out &out);
void vm_spmat(mexargs_in &in, mexargs_out &out);
void vm_spmat_get(mexargs_in &in, mexargs_out &out);
void vm_spmat_set(mexargs_in &in, mexargs_out &out);
void vm_fem(mexargs_in &in, mexargs_out &out);
void vm_fem_get(mexargs_in &in, mexargs_out &out);
void vm_geotrans(mexargs_in &in, mexargs_out &out);
void vm_geotrans_get(mexargs_in &in, mexargs_out &out);
void vm_cvstruct_get(mexargs_in &in, mexargs_out &out);
void vm_mesher_object(mexargs_in &in, mexargs_out &out);
void vm_mesher_object_get(mexargs_in &in, mexargs_out &out);
void vm_mesh(mexargs_in &in, mexargs_out &out);
void vm_mesh_get(mexargs_in &in, mexargs_out &out);
void vm_mesh_set(mexargs_in &in, mexargs_out &out);
void vm_precond(mexargs_in &in, mexargs_out &out);
void vm_precond_get(mexargs_in &in, mexargs_out &out);
void vm_linsolve(mexargs_in &in, mexargs_out &out);
void vm_compute(mexargs_in &in, mexargs_out &out);
void vm_eltm(mexargs_in &in, mexargs_out &out);
void vm_integ(mexargs_in &in, mexargs_out &out);
void vm_integ_get(mexargs_in &in, mexargs_out &out);
void vm_mesh_fem(mexargs_in &in, mexargs_out &out);
void vm_global_function(mexargs_in &in, mexargs_out &out);
void vm_global_function_get(mexargs_in &in, mexargs_out &out);
void vm_mesh_fem_get(mexargs_in &in, mexargs_out &out);
void vm_mesh_fem_set(mexargs_in &in, mexargs_out &out);
void vm_asm(mexargs_in &in, mexargs_out &out);
void vm_mesh_im(mexargs_in &in, mexargs_out &out);
void vm_mesh_im_get(mexargs_in &in, mexargs_out &out);
void vm_mesh_im_set(mexargs_in &in, mexargs_out &out);
void vm_levelset(mexargs_in &in, mexargs_out &out);
void vm_levelset_get(mexargs_in &in, mexargs_out &out);
void vm_levelset_set(mexargs_in &in, mexargs_out &out);
void vm_mesh_levelset(mexargs_in &in, mexargs_out &out);
void vm_mesh_levelset_get(mexargs_in &in, mexargs_out &out);
void vm_mesh_levelset_set(mexargs_in &in, mexargs_out &out);
void vm_slice(mexargs_in &in, mexargs_out &out);
void vm_slice_get(mexargs_in &in, mexargs_out &out);
void vm_slice_set(mexargs_in &in, mexargs_out &out);
void vm_mdbrick(mexargs_in &in, mexargs_out &out);
void vm_mdbrick_get(mexargs_in &in, mexargs_out &out);
void vm_mdbrick_set(mexargs_in &in, mexargs_out &out);
void vm_mdstate(mexargs_in &in, mexargs_out &out);
void vm_mdstate_get(mexargs_in &in, mexargs_out &out);
void vm_mdstate_set(mexargs_in &in, mexargs_out &out);
void vm_model(mexargs_in &in, mexargs_out &out);
void vm_model_get(mexargs_in &in, mexargs_out &out);
void vm_model_set(mexargs_in &in, mexargs_out &out);

} // namespace velmorint

namespace {

using namespace velmorint;

// The command names, as the gateway table numbers them, without their "vm_" prefix.
const struct {
  // The key that callers pass; an entry is reached only through this exact text.
  const char *name;
  command_entry entry;
} commands[] = {
    {"workspace", vm_workspace},
    {"delete", vm_delete},
    {"undelete", vm_undelete},
    {"eltm", vm_eltm},
    {"geotrans", vm_geotrans},
    {"geotrans_get", vm_geotrans_get},
    {"integ", vm_integ},
    {"integ_get", vm_integ_get},
    {"global_function", vm_global_function},
    {"global_function_get", vm_global_function_get},
    {"fem", vm_fem},
    {"fem_get", vm_fem_get},
    {"cvstruct_get", vm_cvstruct_get},
    {"mesher_object", vm_mesher_object},
    {"mesher_object_get", vm_mesher_object_get},
    {"mesh", vm_mesh},
    {"mesh_get", vm_mesh_get},
    {"mesh_set", vm_mesh_set},
    {"mesh_fem", vm_mesh_fem},
    {"mesh_fem_get", vm_mesh_fem_get},
    {"mesh_fem_set", vm_mesh_fem_set},
    {"mesh_im", vm_mesh_im},
    {"mesh_im_get", vm_mesh_im_get},
    {"mesh_im_set", vm_mesh_im_set},
    {"mdbrick", vm_mdbrick},
    {"mdbrick_get", vm_mdbrick_get},
    {"mdbrick_set", vm_mdbrick_set},
    {"mdstate", vm_mdstate},
    {"mdstate_get", vm_mdstate_get},
    {"mdstate_set", vm_mdstate_set},
    {"model", vm_model},
    {"model_get", vm_model_get},
    {"model_set", vm_model_set},
    {"slice", vm_slice},
    {"slice_get", vm_slice_get},
    {"slice_set", vm_slice_set},
    {"levelset", vm_levelset},
    {"levelset_get", vm_levelset_get},
    {"levelset_set", vm_levelset_set},
    {"mesh_levelset", vm_mesh_levelset},
    {"mesh_levelset_get", vm_mesh_levelset_get},
    {"mesh_levelset_set", vm_mesh_levelset_set},
    {"asm", vm_asm},
    {"compute", vm_compute},
    {"precond", vm_precond},
    {"precond_get", vm_precond_get},
    {"spmat", vm_spmat},
    {"spmat_get", vm_spmat_get},
    {"spmat_set", vm_spmat_set},
    {"linsolve", vm_linsolve},
    {"util", vm_util},
    {"exit", vm_exit},
};

std::map<std::string, command_entry> build_command_table() {
  std::map<std::string, command_entry> t;
  // Assignment by key means that a name listed twice would keep the later entry.
  for (const auto &c : commands) t[c.name] = c.entry;
  return t;
}

std::map<std::string, command_entry> &command_table() {
  // Local to the function, so the table exists from the first call on, whatever the order in which
  // other static objects are set up.
  static std::map<std::string, command_entry> table;
  // Built aside and moved in whole: a failure halfway leaves the table empty, to be built
  // again by the next call, never half filled.
  if (table.empty()) table = build_command_table();
  return table;
}

// Runs one command; on success fills nlhs, outputs and info and returns. Throws whatever
// the command throws, after the argument lists have undone the command's work.
void run_command(int kind, const char *name, uint32_t n, const vmi_array **inputs, int *nlhs, vmi_array ***outputs,
                 char **info, int one_output) {
  // A reference, not a copy, so an entry swapped by replace_command_entry is the one found here.
  const auto &table = command_table();
  // Must be in place before the entry runs, since infomsg() is a silent sink otherwise. Its
  // destructor puts the previous stream back on return and on a throw alike.
  infomsg_scope messages;
  // A kind outside 0 to 2 throws here, before any argument list exists. The settings are made
  // current first because the argument and output conversions read them.
  interface_config &config = set_current_interface_config(kind);
  config.command_name = name;

  mexargs_in in(int(n), inputs, false);
  // Still the count asked for by the caller, where -1 means any; *nlhs gets the produced count
  // only at the end.
  mexargs_out out(*nlhs);
  out.set_one_output_implicit(one_output != 0);

  // find adds nothing to the table for an unknown name, which is then reported as a bad argument.
  auto it = table.find(name);
  if (it == table.end())
    throw velmorint_bad_arg(lavo::error_location_prefix(__FILE__, __LINE__) + "unknown function: " + name);
  it->second(in, out);

  // A reference to the list's own buffer, so the clear() further down really empties it.
  std::deque<vmi_array *> &records = out.output_buffer();
  const size_t count = records.size();
  // Checked before pout is allocated, so this throw has no block to release.
  for (vmi_array *r : records)
    if (!r) VELMORINT_INTERNAL_ERROR; // an output slot popped and never filled
  // With no outputs count is 0 and vmi_calloc still returns a small block, so null means that
  // memory ran out.
  vmi_array **pout = static_cast<vmi_array **>(vmi_calloc(count, sizeof(vmi_array *)));
  if (!pout) throw velmorint_error(lavo::error_location_prefix(__FILE__, __LINE__) + "memory exhausted..");
  const std::string text = messages.text();
  // The text is copied because the stream dies with this function, and with strdup because the
  // caller owns the result. An empty text gives a null info.
  char *dup = text.empty() ? nullptr : strdup(text.c_str());
  // A null dup alone could just mean an empty text, so both are tested. pout belongs to nobody yet
  // and must be freed here, while the records are still held by out.
  if (!text.empty() && !dup) {
    vmi_free(pout);
    throw std::bad_alloc();
  }
  // Nothing can fail from here: the records change hands and the command's objects stay.
  for (size_t i = 0; i < count; ++i) pout[i] = records[i];
  // Drops the pointers without freeing the records, which now belong to the caller. Leaving them
  // in the buffer would give them two owners.
  records.clear();
  // Marks the command as successful; without it the argument lists would undo its work when they
  // are destroyed.
  out.set_okay(true);
  *nlhs = int(count);
  *outputs = pout;
  *info = dup;
}

// The whole text of a failure, or of its emergency replacement.
char *duplicate_error(const char *text) {
  char *s = strdup(text);
  return s ? s : strdup("memory exhausted..");
}

} // namespace

// Looks the name up with find, because indexing the map would add an unknown name as a new
// command. The returned entry can be passed back in to restore the table.
command_entry velmorint::replace_command_entry(const char *name, command_entry entry) {
  auto &table = command_table();
  auto it = table.find(name);
  if (it == table.end()) return nullptr;
  command_entry previous = it->second;
  it->second = entry;
  return previous;
}

// The function has C linkage, so no exception from a command may pass through it. Handlers are
// tried in order, so derived classes must stand before their bases: velmorint_bad_arg and
// velmorint_interrupted derive from velmorint_error, which is itself a std::logic_error.
char *call_velmor_interface_helper(int kind, const char *name, uint32_t n, const vmi_array **inputs, int *nlhs,
                                   vmi_array ***outputs, char **info, int one_output) {
  *outputs = nullptr;
  *info = nullptr;
  // A null name becomes an empty one, so it fails the lookup as an unknown function instead of
  // being turned into a std::string, which null does not allow.
  if (!name) name = "";
  try {
    run_command(kind, name, n, inputs, nlhs, outputs, info, one_output);
    return nullptr;
  } catch (const velmorint_bad_arg &e) {
    // The text is copied before the handler ends, since what() points into the exception object.
    return duplicate_error(e.what());
  } catch (const velmorint_interrupted &) {
    std::cerr << "Ctrl-C catched!\n";
    // This class carries an empty text, so a fixed one is given. Caught as a velmorint_error, it
    // would yield an empty message.
    return duplicate_error("Interrupted (Ctrl-C)");
  } catch (const velmorint_error &e) {
    return duplicate_error(e.what());
  } catch (const std::logic_error &e) {
    // Only errors that are not the interface's own get here, and their kind is also written to
    // stderr.
    std::cerr << "logic_error exception caught\n";
    return duplicate_error(e.what());
  } catch (const std::runtime_error &e) {
    std::cerr << "runtime_error exception caught\n";
    return duplicate_error(e.what());
  } catch (const lavo::out_of_memory &e) {
    // An allocation that a stage of the library named: its text says what was asked for.
    return duplicate_error(e.what());
  } catch (const std::bad_alloc &) {
    return duplicate_error("velmor caught a bad_alloc exception\n");
  } catch (const std::bad_cast &) {
    return duplicate_error("velmor caught a bad_cast exception\n");
  } catch (const std::bad_typeid &) {
    return duplicate_error("velmor caught a bad_typeid exception\n");
  } catch (const std::bad_exception &) {
    return duplicate_error("velmor caught a bad_exception exception\n");
  } catch (...) {
    // Takes what is left, such as a thrown int, which has no what() to report.
    return duplicate_error("velmor caught an unknown exception\n");
  }
}
