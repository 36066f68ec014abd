// The interpreter's side of a toolbox call: the function table as the loader knows
// it, and one call made exactly as Vudavo makes it.
#include "vd_state.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vdh {

namespace {

entry_fn registered_entry = nullptr;

} // namespace

void set_entry(entry_fn f) { registered_entry = f; }

const std::vector<std::string> &function_names() {
  static const std::vector<std::string> names = {
      "vm_workspace", "vm_delete", "vm_undelete", "vm_eltm", "vm_geotrans",
      "vm_geotrans_get", "vm_integ", "vm_integ_get", "vm_global_function",
      "vm_global_function_get", "vm_fem", "vm_fem_get", "vm_cvstruct_get", "vm_mesher_object",
      "vm_mesher_object_get", "vm_mesh", "vm_mesh_get", "vm_mesh_set", "vm_mesh_fem",
      "vm_mesh_fem_get", "vm_mesh_fem_set", "vm_mesh_im", "vm_mesh_im_get", "vm_mesh_im_set",
      "vm_mdbrick", "vm_mdbrick_get", "vm_mdbrick_set", "vm_mdstate", "vm_mdstate_get",
      "vm_mdstate_set", "vm_model", "vm_model_get", "vm_model_set", "vm_slice", "vm_slice_get",
      "vm_slice_set", "vm_levelset", "vm_levelset_get", "vm_levelset_set", "vm_mesh_levelset",
      "vm_mesh_levelset_get", "vm_mesh_levelset_set", "vm_asm", "vm_compute", "vm_precond",
      "vm_precond_get", "vm_spmat", "vm_spmat_get", "vm_spmat_set", "vm_linsolve", "vm_util",
      "vm_exit", "sp_luinc", "sp_lu", "sp_lusolve", "sp_cholinc", "sp_chol", "sp_chsolve",
      "sp_cgne", "sp_cgs", "sp_gmres", "sp_mgcr"};
  return names;
}

int function_number(const std::string &name) {
  const auto &names = function_names();
  auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? 0 : static_cast<int>(it - names.begin()) + 1;
}

call_result call(const std::string &name, const std::vector<value> &args, int lhs) {
  return call(name, std::vector<value>(args), lhs);
}

call_result call_number(int fin, const std::vector<value> &args, int lhs) {
  return call_number(fin, std::vector<value>(args), lhs);
}

call_result call(const std::string &name, std::vector<value> &&args, int lhs) {
  int fin = function_number(name);
  if (fin == 0) {
    reset();
    call_result r;
    r.ok = false;
    r.error = "Undefined function: " + name;
    return r;
  }
  return call_number(fin, std::move(args), lhs);
}

call_result call_number(int fin, std::vector<value> &&args, int lhs) {
  if (args.size() > VD_MAX_VARS) throw std::invalid_argument("call: too many arguments");
  for (const value &a : args) detail::check_value(a);
  reset();
  for (size_t i = 0; i < args.size(); ++i)
    detail::place(static_cast<int>(i) + 1, detail::make_node(std::move(args[i])));
  com_.fin = fin;
  com_.rhs = static_cast<int>(args.size());
  com_.lhs = std::max(lhs, 1);  // Vudavo always asks for at least one output
  const int asked = com_.lhs;

  call_result r;
  if (!registered_entry) {
    r.ok = false;
    r.error = "no toolbox entry registered";
    return r;
  }
  try {
    registered_entry();
  } catch (const std::exception &e) {
    // An exception crossing the C entry is a toolbox bug; report it, do not crash.
    detail::record_error(999, std::string("exception escaped the toolbox entry: ") + e.what());
  } catch (...) {
    detail::record_error(999, "exception escaped the toolbox entry");
  }

  r.lhsvar.assign(intersci_.lhsvar, intersci_.lhsvar + asked);
  for (int k = 0; k < asked; ++k) {
    detail::node *n = detail::var_at(r.lhsvar[k]);
    if (!n) break;
    // The call is over and its stack goes at the next one: an output named once is
    // moved out (a large matrix is not copied again), one named twice is copied.
    const bool once = std::count(r.lhsvar.begin(), r.lhsvar.end(), r.lhsvar[k]) == 1;
    r.outputs.push_back(once ? detail::take_value(n) : detail::to_value(n));
  }
  r.ok = !error_raised();
  r.error = error_text();
  r.error_code = detail::recorded_error_code();
  r.printed = printed_text();
  r.api_errors = api_errors();
  return r;
}

} // namespace vdh
