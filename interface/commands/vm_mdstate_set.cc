// vm_mdstate_set: computes into a legacy model state (residual, tangent matrix, reduced
// system) or changes it (state vector, clear).
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_mdbrick.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

// Changes a model state in place by named sub-commands. A brick computes the residual and the
// tangent matrix through with_brick, while the reduced system and reduced residual are computed by
// the state from what it already holds, so they come after the calls that fill it. The other
// handlers replace the state vector or clear the state. No handler writes an output: results stay
// in the state and are read with vm_mdstate_get.
typedef object_command_table<velmorint_mdstate &> table_type;

/// f(state, brick) with the brick argument, which must be real or complex as the state is.
template <typename F> void with_brick(mexargs_in &in, velmorint_mdstate &so, F &&f) {
  velmorint_mdbrick *b = to_velmorint_mdbrick(in.pop());
  // Has to precede the branch below, which looks at the state alone and takes the brick to use the
  // same arithmetic.
  if (b->is_complex() != so.is_complex()) throw velmorint_bad_arg("MdState and MdBrick not compatible (real/complex)");
  // f is a generic lambda, compiled once for the complex pair and once for the real pair.
  if (so.is_complex()) f(so.complex_state(), b->complex_brick());
  else f(so.real_state(), b->real_brick());
}

void compute_reduced_system(mexargs_in &, mexargs_out &, velmorint_mdstate &so) {
  so.visit([](auto &s) { s.compute_reduced_system(); });
}

void compute_reduced_residual(mexargs_in &, mexargs_out &, velmorint_mdstate &so) {
  so.visit([](auto &s) { s.compute_reduced_residual(); });
}

void compute_residual(mexargs_in &in, mexargs_out &, velmorint_mdstate &so) {
  with_brick(in, so, [](auto &s, auto &b) { b.compute_residual(s, 0, 0); });
}

void compute_tangent_matrix(mexargs_in &in, mexargs_out &, velmorint_mdstate &so) {
  with_brick(in, so, [](auto &s, auto &b) { b.compute_tangent_matrix(s, 0, 0); });
}

void state(mexargs_in &in, mexargs_out &, velmorint_mdstate &so) {
  // No length is asked of the argument, and assign replaces size as well as values: a U of 5
  // entries leaves a state vector of 5, whatever it held before.
  if (so.is_complex()) {
    carray a = in.pop().to_carray();
    so.complex_state().state().assign(a.begin(), a.end());
  } else {
    darray a = in.pop().to_darray();
    so.real_state().state().assign(a.begin(), a.end());
  }
}

void clear(mexargs_in &, mexargs_out &, velmorint_mdstate &so) {
  so.visit([](auto &s) { s.clear(); });
}

void fill_table(table_type::map_type &t) {
  table_type::add<compute_reduced_system>(t, "compute_reduced_system", 0, 0, 0, 0, "- -> -");
  table_type::add<compute_reduced_residual>(t, "compute_reduced_residual", 0, 0, 0, 0, "- -> -");
  table_type::add<compute_residual>(t, "compute_residual", 1, 1, 0, 0, "B -> -");
  table_type::add<compute_tangent_matrix>(t, "compute_tangent_matrix", 1, 1, 0, 0, "B -> -");
  table_type::add<state>(t, "state", 1, 1, 0, 0, "U -> -");
  table_type::add<clear>(t, "clear", 0, 0, 0, 1, "- -> ?");
}
const table_listing listed("vm_mdstate_set", "", list_of<table_type, fill_table>);

// Passes true where the reading command's pop_state leaves that argument out, since the handlers
// here modify the object.
velmorint_mdstate &pop_writable_state(const mexarg_in &a) { return *to_velmorint_mdstate(a, true); }

} // namespace

void vm_mdstate_set(mexargs_in &in, mexargs_out &out) {
  static table_type table(name_policy::as_typed);
  table.dispatch(fill_table, pop_writable_state, in, out);
}

} // namespace velmorint
