// vm_global_function_get: values, gradients and Hessians of a function of (x, y) at a list
// of points, one per column.
#include "core/core_error.h"
#include "space/velmor_global_function.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_global_function.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

// Evaluates a function of (x, y) at a list of points. The entry point resolves the handle, then
// reads the query name, and the table runs the matching query with the remaining arguments and the
// function. The value, gradient and Hessian queries are one template, evaluate, told apart by the
// number of rows it writes per point.
typedef velmor::abstract_xy_function xy_function;

struct sub_vm_globfunc_get : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out, const xy_function &f) = 0;
};
typedef sub_command_table<sub_vm_globfunc_get> table_type;

template <void (*F)(mexargs_in &, mexargs_out &, const xy_function &)> struct sub : public sub_vm_globfunc_get {
  void run(mexargs_in &in, mexargs_out &out, const xy_function &f) override { F(in, out, f); }
};

// rows values per point: 1 (value), 2 (gradient), 4 (Hessian, column by column of H
// read as (1,1), (1,2), (2,1), (2,2)).
template <unsigned ROWS> void evaluate(mexargs_in &in, mexargs_out &out, const xy_function &f) {
  const darray P = in.pop().to_darray(2, -1);
  // P has two rows, so a 2 x 3 array of 6 numbers gives n = 3, and an array without columns gives
  // an empty result.
  const unsigned n = P.size() / 2;
  darray V = out.pop().create_darray(ROWS, n);
  for (unsigned i = 0; i < n; ++i) {
    const double x = P[2 * i], y = P[2 * i + 1];
    // ROWS is fixed at compile time, but this is a plain if, so every branch must compile for each
    // ROWS. Any value other than 1 or 2 ends in the Hessian branch, which writes four entries per
    // point.
    if (ROWS == 1) {
      V[i] = f.val(x, y);
    } else if (ROWS == 2) {
      const bgeot::base_small_vector g = f.grad(x, y);
      // The array is filled column by column: point i = 2 writes its gradient to entries 4 and 5,
      // and in the Hessian branch point i = 1 writes entries 4 to 7.
      V[2 * i] = g[0];
      V[2 * i + 1] = g[1];
    } else {
      const bgeot::base_matrix h = f.hess(x, y);
      V[4 * i] = h(0, 0);
      V[4 * i + 1] = h(0, 1);
      V[4 * i + 2] = h(1, 0);
      V[4 * i + 3] = h(1, 1);
    }
  }
}

void char_(mexargs_in &, mexargs_out &, const xy_function &) { LAVO_THROW_ERROR("Sorry, function to be done"); }

void display(mexargs_in &, mexargs_out &, const xy_function &) { infomsg() << "vmGlobalFunction object\n"; }

void fill_table(table_type::map_type &t) {
  // The points are required: a call without them is refused by the count check.
  table_type::add<sub<evaluate<1>>>(t, "val", 1, 1, 0, 1, "PTS -> ?");
  table_type::add<sub<evaluate<2>>>(t, "grad", 1, 1, 0, 1, "PTS -> ?");
  table_type::add<sub<evaluate<4>>>(t, "hess", 1, 1, 0, 1, "PTS -> ?");
  table_type::add<sub<char_>>(t, "char", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub<display>>(t, "display", 0, 0, 0, 0, "- -> -");
}
const table_listing listed("vm_global_function_get", "", list_of<table_type, fill_table>);

} // namespace

void vm_global_function_get(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.fill_once(fill_table);
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  // The handle comes before the query name, so it must be popped first; whatever follows the name
  // is left for the query.
  const xy_function &f = to_velmorint_global_function(in.pop())->function();
  const std::string name = in.pop().to_string();
  table.select(name, in, out).run(in, out, f);
}

} // namespace velmorint
