// vm_eltm: the handle of an elementary matrix type, built from a keyword and its operands.
#include <string>

#include "integration/velmor_mat_elem_type.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_eltm.h"
#include "interface/objects/velmorint_fem.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

using velmor::term_type_handle;

// Each sub-command sets the term that the command returns.
typedef object_command_table<term_type_handle &> table_type;

// Builds an elementary matrix term from a keyword and returns its handle. Each sub-command only
// assigns the term it is given by reference; the entry point then registers that term and writes
// the id, which is why the functions leave their output parameter unnamed. This template covers
// the terms made from one element, with the library's factory function as its argument.
template <term_type_handle (*F)(const velmor::pfem &)> void of_fem(mexargs_in &in, mexargs_out &, term_type_handle &t) {
  t = F(to_fem_pointer(in.pop()));
}

void normal(mexargs_in &, mexargs_out &, term_type_handle &t) { t = velmor::elementary_term_unit_normal(); }

// The flag is fixed by the table entry: false for "grad_geotrans", true for "grad_geotrans_inv".
template <bool inverted> void grad_geotrans(mexargs_in &, mexargs_out &, term_type_handle &t) {
  t = velmor::elementary_term_grad_geotrans(inverted);
}

void product(mexargs_in &in, mexargs_out &, term_type_handle &t) {
  // The operands are popped in separate statements because C++ does not fix the evaluation order
  // of function arguments; popping inside the call could swap A and B.
  term_type_handle a = in.pop().to_mat_elem_type();
  term_type_handle b = in.pop().to_mat_elem_type();
  t = velmor::elementary_term_product(a, b);
}

void fill_table(table_type::map_type &m) {
  table_type::add<of_fem<velmor::elementary_term_base>>(m, "base", 1, 1, 0, 1, "FEM -> ?");
  table_type::add<of_fem<velmor::elementary_term_grad>>(m, "grad", 1, 1, 0, 1, "FEM -> ?");
  table_type::add<of_fem<velmor::elementary_term_hessian>>(m, "hessian", 1, 1, 0, 1, "FEM -> ?");
  table_type::add<normal>(m, "normal", 0, 0, 0, 1, "- -> ?");
  table_type::add<grad_geotrans<false>>(m, "grad_geotrans", 0, 0, 0, 1, "- -> ?");
  table_type::add<grad_geotrans<true>>(m, "grad_geotrans_inv", 0, 0, 0, 1, "- -> ?");
  table_type::add<product>(m, "product", 2, 2, 0, 1, "A B -> ?");
}
const table_listing listed("vm_eltm", "", list_of<table_type, fill_table>);

} // namespace

void vm_eltm(mexargs_in &in, mexargs_out &out) {
  static table_type table(name_policy::as_typed);
  table.fill_once(fill_table);
  term_type_handle t;
  // The name is popped before select runs, so the input then holds only the operands. The term
  // must be set by run before its id is taken below.
  table.select(pop_sub_command_name(in), in, out).run(in, out, t);
  out.pop().from_object_id(eltm_id_table().id_of(t), ELTM_CLASS_ID);
}

} // namespace velmorint
