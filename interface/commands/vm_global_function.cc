// vm_global_function: builds a function of (x, y): a cut-off, a crack-tip function, formulas,
// or the product or sum of two functions (which then use their operands).
#include <memory>

#include "space/velmor_global_function.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_global_function.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

// Builds a function of (x, y) and returns its handle. The entry point reads the constructor's
// name, lets the table pick the matching sub_vm_globfunc, and writes the id of the object that its
// run returns. The sub template turns each plain constructor function into such a class. All
// constructors end in wrap, which hands a newly allocated function to the workspace object, and
// combined also ties the new object to its two operands.
struct sub_vm_globfunc : public sub_command {
  virtual velmorint_global_function *run(mexargs_in &in) = 0;
};
typedef sub_command_table<sub_vm_globfunc> table_type;

template <velmorint_global_function *(*F)(mexargs_in &)> struct sub : public sub_vm_globfunc {
  velmorint_global_function *run(mexargs_in &in) override { return F(in); }
};

velmorint_global_function *wrap(std::unique_ptr<velmor::abstract_xy_function> f) {
  // release() leaves the unique_ptr empty, so from this call on the wrapper is responsible for the
  // function and nothing here deletes it.
  return velmorint_global_function::find_or_wrap(f.release());
}

velmorint_global_function *cutoff(mexargs_in &in) {
  const int kind = in.pop().to_integer(-1, 2);
  // The declarators of one declaration are evaluated from left to right, so the values are popped
  // as R, R1, R0. Popping them inside the constructor call would leave their order unspecified.
  const double r = in.pop().to_scalar(), r1 = in.pop().to_scalar(), r0 = in.pop().to_scalar();
  return wrap(std::unique_ptr<velmor::abstract_xy_function>(new velmor::cutoff_xy_function(kind, r, r1, r0)));
}

velmorint_global_function *crack(mexargs_in &in) {
  const unsigned i = unsigned(in.pop().to_integer(0, 11));
  return wrap(std::unique_ptr<velmor::abstract_xy_function>(new velmor::crack_singular_xy_function(i)));
}

velmorint_global_function *parser(mexargs_in &in) {
  const std::string f = in.pop().to_string();
  // These stand for formulas that are not given: two zero gradient entries and four zero Hessian
  // entries. A function given by VAL alone therefore has zero derivatives, whatever VAL is.
  std::string g = "0;0;", h = "0;0;0;0;";
  // The strings are taken by position, so a Hessian can be given only after a gradient.
  if (in.remaining() && in.front().is_string()) {
    g = in.pop().to_string();
    if (in.remaining() && in.front().is_string()) h = in.pop().to_string();
  }
  return wrap(std::unique_ptr<velmor::abstract_xy_function>(new velmor::parser_xy_function(f, g, h)));
}

// A product or sum uses its operands: they stay alive as long as it does.
template <class COMBINED> velmorint_global_function *combined(mexargs_in &in) {
  velmorint_global_function *a = to_velmorint_global_function(in.pop());
  velmorint_global_function *b = to_velmorint_global_function(in.pop());
  velmorint_global_function *w =
      wrap(std::unique_ptr<velmor::abstract_xy_function>(new COMBINED(a->function(), b->function())));
  workspace().add_used_by(w, a);
  workspace().add_used_by(w, b);
  return w;
}

void fill_table(table_type::map_type &t) {
  table_type::add<sub<cutoff>>(t, "cutoff", 4, 4, 0, 1, "KIND R R1 R0 -> ?");
  table_type::add<sub<crack>>(t, "crack", 1, 1, 0, 1, "FUNCTION -> ?");
  table_type::add<sub<parser>>(t, "parser", 1, 3, 0, 1, "VAL [GRAD] [HESS] -> ?");
  table_type::add<sub<combined<velmor::product_of_xy_functions>>>(t, "product", 2, 2, 0, 1, "GF1 GF2 -> ?");
  table_type::add<sub<combined<velmor::add_of_xy_functions>>>(t, "add", 2, 2, 0, 1, "GF1 GF2 -> ?");
}
const table_listing listed("vm_global_function", "", list_of<table_type, fill_table>);

} // namespace

void vm_global_function(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.fill_once(fill_table);
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  const std::string name = in.pop().to_string();
  velmorint_global_function *w = table.select(name, in, out).run(in);
  // The output slot is taken after run has returned, so a constructor that throws leaves it
  // untouched.
  out.pop().from_object_id(w->get_id(), GLOBAL_FUNCTION_CLASS_ID);
}

} // namespace velmorint
