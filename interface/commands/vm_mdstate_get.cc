// vm_mdstate_get: reads a legacy model state (matrices, vectors, the reduced system) and
// maps reduced vectors back to the full unknowns.
#include "core/core_error.h"
#include "lavo/lavo_kernels.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_mdbrick.h"
#include "interface/core/velmorint_object_subcommand.h"
#include "interface/core/velmorint_outputs.h"

namespace velmorint {

namespace {

using velmor::size_type;

// Answers read requests on a model state: pop_state turns the argument into the object, and the
// table runs the handler registered under the given name. Handlers that touch the numbers go
// through visit with a generic lambda, so one body serves the real and the complex state. Matrices
// leave as sparse copies through sparse_out, vectors through vector_to_array. No handler calls a
// compute function; those belong to vm_mdstate_set and have to run first.
typedef object_command_table<velmorint_mdstate &> table_type;

/// A copy in write storage, stored zeros left out, as the sparse output.
template <typename T> void sparse_out(mexarg_out o, const lavo::col_matrix<lavo::rsvector<T>> &M) {
  // The copy keeps the full shape, so a column whose stored entries are all zero stays as an empty
  // column: 3 by 2 in, 3 by 2 out.
  lavo::col_matrix<lavo::wsvector<T>> w(M.nrows(), M.ncols());
  for (size_type j = 0; j < M.ncols(); ++j) {
    // base() gives direct access to the ordered container under the column, which allows the
    // hinted insertion below.
    auto &col = w.col(j).base();
    // The hint at the end makes each insertion cheap when indices arrive in ascending order; it
    // affects speed, not where an entry lands.
    for (auto it = M.col(j).begin(); it != M.col(j).end(); ++it)
      if (it.value() != T(0)) col.emplace_hint(col.end(), it.index(), it.value());
  }
  o.from_sparse(w);
}

// Inside the visit lambdas decltype(s) is a reference type, which has no members to look up; decay
// strips the reference first.
template <typename MS> using value_t = typename std::decay_t<MS>::value_type;

void is_complex(mexargs_in &, mexargs_out &out, velmorint_mdstate &so) {
  out.pop().from_integer(so.is_complex() ? 1 : 0);
}

void tangent_matrix(mexargs_in &, mexargs_out &out, velmorint_mdstate &so) {
  so.visit([&](auto &s) { sparse_out(out.pop(), s.tangent_matrix()); });
}

void constraints_matrix(mexargs_in &, mexargs_out &out, velmorint_mdstate &so) {
  so.visit([&](auto &s) { sparse_out(out.pop(), s.constraints_matrix()); });
}

void reduced_tangent_matrix(mexargs_in &, mexargs_out &out, velmorint_mdstate &so) {
  so.visit([&](auto &s) { sparse_out(out.pop(), s.reduced_tangent_matrix()); });
}

void constraints_nullspace(mexargs_in &, mexargs_out &out, velmorint_mdstate &so) {
  so.visit([&](auto &s) { sparse_out(out.pop(), s.nullspace_matrix()); });
}

void state(mexargs_in &, mexargs_out &out, velmorint_mdstate &so) {
  so.visit([&](auto &s) { vector_to_array(out, s.state()); });
}

void residual(mexargs_in &, mexargs_out &out, velmorint_mdstate &so) {
  so.visit([&](auto &s) { vector_to_array(out, s.residual()); });
}

void reduced_residual(mexargs_in &, mexargs_out &out, velmorint_mdstate &so) {
  so.visit([&](auto &s) { vector_to_array(out, s.reduced_residual()); });
}

void unreduce(mexargs_in &in, mexargs_out &out, velmorint_mdstate &so) {
  so.visit([&](auto &s) {
    using T = value_t<decltype(s)>;
    // U is read with the length of the reduced residual and the result gets the length of the full
    // one, so both must already be sized in the state: with 7 and 10 values, 7 go in and 10 come
    // out.
    const int k = int(s.reduced_residual().size());
    std::vector<T> ur, u(s.residual().size());
    // T differs between the two instantiations of this lambda, and the discarded branch isn't
    // compiled, so complex values are never assigned to a vector of doubles.
    if constexpr (std::is_same_v<T, double>) {
      darray a = in.pop().to_darray(k);
      ur.assign(a.begin(), a.end());
    } else {
      carray a = in.pop().to_carray(k);
      ur.assign(a.begin(), a.end());
    }
    s.unreduced_solution(ur, u);
    vector_to_array(out, u);
  });
}

void memsize(mexargs_in &, mexargs_out &out, velmorint_mdstate &so) {
  out.pop().from_integer(int(so.memory_size()));
}

void char_(mexargs_in &, mexargs_out &, velmorint_mdstate &) { LAVO_THROW_ERROR("Sorry, function to be done"); }

void display(mexargs_in &, mexargs_out &, velmorint_mdstate &) { infomsg() << "vmMdState object\n"; }

// The four numbers bound the inputs, then the outputs, with the state itself not counted: unreduce
// takes exactly one argument, the other entries none.
void fill_table(table_type::map_type &t) {
  table_type::add<is_complex>(t, "is_complex", 0, 0, 0, 1, "- -> ?");
  table_type::add<tangent_matrix>(t, "tangent_matrix", 0, 0, 0, 1, "- -> ?");
  table_type::add<constraints_matrix>(t, "constraints_matrix", 0, 0, 0, 1, "- -> ?");
  table_type::add<reduced_tangent_matrix>(t, "reduced_tangent_matrix", 0, 0, 0, 1, "- -> ?");
  table_type::add<constraints_nullspace>(t, "constraints_nullspace", 0, 0, 0, 1, "- -> ?");
  table_type::add<state>(t, "state", 0, 0, 0, 1, "- -> ?");
  table_type::add<residual>(t, "residual", 0, 0, 0, 1, "- -> ?");
  table_type::add<reduced_residual>(t, "reduced_residual", 0, 0, 0, 1, "- -> ?");
  table_type::add<unreduce>(t, "unreduce", 1, 1, 0, 1, "U -> ?");
  table_type::add<memsize>(t, "memsize", 0, 0, 0, 1, "- -> ?");
  table_type::add<char_>(t, "char", 0, 0, 0, 1, "- -> ?");
  table_type::add<display>(t, "display", 0, 0, 0, 0, "- -> -");
}
const table_listing listed("vm_mdstate_get", "", list_of<table_type, fill_table>);

velmorint_mdstate &pop_state(const mexarg_in &a) { return *to_velmorint_mdstate(a); }

} // namespace

void vm_mdstate_get(mexargs_in &in, mexargs_out &out) {
  static table_type table(name_policy::as_typed);
  table.dispatch(fill_table, pop_state, in, out);
}

} // namespace velmorint
