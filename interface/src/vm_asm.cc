// vm_asm: assembly of matrices and vectors. "volumic" and "boundary" run a program of the
// assembly language; the other sub-commands call the predefined procedures, which this
// build does not have yet: they answer "this sub-command is not available in this build".
#include <string>

#include "velmorint.h"
#include "velmorint_args.h"
#include "velmorint_subcommand.h"
#include "velmorint_workspace.h"

namespace velmorint {

namespace {

struct sub_vm_asm : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out) = 0;
};

typedef sub_command_table<sub_vm_asm> table_type;

struct sub_not_available : sub_vm_asm {
  void run(mexargs_in &, mexargs_out &) override {
    throw velmorint_bad_arg("this sub-command is not available in this build");
  }
};

// The generic assembly of a program text. Arguments: the region (a region number for
// "boundary"; for "volumic" an optional region number or convex/face list), the text,
// one or more integration methods, spaces, then data arrays.
void asm_generic(mexargs_in &in, bool boundary) {
  if (boundary)
    in.pop().to_integer();
  else if (in.remaining() && !in.front().is_string()) {
    const mexarg_in region = in.pop();
    if (region.is_integer())
      region.to_integer();
    else
      region.to_iarray();
  }
  in.pop().to_string();
  // Integration methods come first. This build has no integration-method objects, so no
  // handle can name one and the program cannot be run.
  throw velmorint_bad_arg("generic assembly without any mesh_im has no sense!");
}

template <bool boundary> struct sub_generic : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &) override { asm_generic(in, boundary); }
};

void fill_table(table_type::map_type &m) {
  const int any = -1;
  table_type::add<sub_not_available>(m, "mass matrix", 2, 4, 0, 1);
  table_type::add<sub_not_available>(m, "laplacian", 4, 4, 0, 1);
  table_type::add<sub_not_available>(m, "linear elasticity", 5, 5, 0, 1);
  table_type::add<sub_not_available>(m, "nonlinear elasticity", 6, any, 0, any);
  table_type::add<sub_not_available>(m, "stokes", 5, 5, 2, 2);
  table_type::add<sub_not_available>(m, "helmholtz", 4, 4, 0, 1);
  table_type::add<sub_not_available>(m, "bilaplacian", 4, 4, 0, 1);
  table_type::add<sub_not_available>(m, "bilaplacian KL", 5, 5, 0, 1);
  table_type::add<sub_not_available>(m, "volumic source", 4, 4, 1, 1);
  table_type::add<sub_not_available>(m, "boundary source", 5, 5, 0, 1);
  table_type::add<sub_not_available>(m, "dirichlet", 6, 7, 2, 2);
  table_type::add<sub_not_available>(m, "boundary qu term", 5, 5, 0, 1);
  table_type::add<sub_generic<false>>(m, "volumic", 2, any, 0, any);
  table_type::add<sub_generic<true>>(m, "boundary", 3, any, 0, any);
  table_type::add<sub_not_available>(m, "interpolation matrix", 2, 2, 0, 1);
  table_type::add<sub_not_available>(m, "extrapolation matrix", 2, 2, 0, 1);
  table_type::add<sub_not_available>(m, "contact Uzawa projection", 9, 9, 0, 1);
  table_type::add<sub_not_available>(m, "contact with friction Uzawa projection", 10, 13, 0, 1);
  table_type::add<sub_not_available>(m, "level set normal source term", 7, 7, 0, 1);
}

} // namespace

void vm_asm(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.dispatch(fill_table, in, out);
}

} // namespace velmorint
