// vm_precond_get: applies a preconditioner (or its transpose) to an array, and reports its
// kind, size and value type.
#include "core/core_error.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_precond.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

// Runs queries on an existing preconditioner: products with it or its transpose, its kind, its
// size, its value type and a printed summary. The entry point takes the handle and the sub-command
// name off the arguments, then the table picks the object that runs the query. That object
// receives the remaining arguments and the resolved preconditioner. Only the products branch on
// real or complex scalars, and they write straight into the output array.
struct sub_vm_precond_get : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out, velmorint_precond *p) = 0;
};
typedef sub_command_table<sub_vm_precond_get> table_type;

// T must be the preconditioner's own scalar type; mult_sub ensures this by testing is_complex()
// first. The T() argument carries no value and serves only to choose the typed preconditioner.
template <typename T, typename A> void apply_to(velmorint_precond *p, const A &v, A &w, bool plain) {
  const gprecond<T> &g = p->precond(T());
  if (plain)
    apply(g, v, w);
  else
    apply_transposed(g, v, w);
}

// W = M⁻¹ V or M⁻ᵀ V, shaped as V's first two dimensions.
template <bool PLAIN> struct mult_sub : public sub_vm_precond_get {
  void run(mexargs_in &in, mexargs_out &out, velmorint_precond *p) override {
    // The preconditioner's type decides how V is read, not V's own type. W is created before the
    // product because apply_to fills it in place.
    if (p->is_complex()) {
      carray v = in.pop().to_carray();
      carray w = out.pop().create_carray(v.getm(), v.getn());
      apply_to<std::complex<double>>(p, v, w, PLAIN);
    } else {
      darray v = in.pop().to_darray();
      darray w = out.pop().create_darray(v.getm(), v.getn());
      apply_to<double>(p, v, w, PLAIN);
    }
  }
};

struct type_sub : public sub_vm_precond_get {
  void run(mexargs_in &, mexargs_out &out, velmorint_precond *p) override {
    out.pop().from_string(p->base().kind_name());
  }
};

struct size_sub : public sub_vm_precond_get {
  void run(mexargs_in &, mexargs_out &out, velmorint_precond *p) override {
    // A row of two integers, rows then columns.
    iarray s = out.pop().create_iarray_h(2);
    s[0] = int(p->base().nrows());
    s[1] = int(p->base().ncols());
  }
};

struct is_complex_sub : public sub_vm_precond_get {
  void run(mexargs_in &, mexargs_out &out, velmorint_precond *p) override { out.pop().from_integer(p->is_complex()); }
};

struct char_sub : public sub_vm_precond_get {
  void run(mexargs_in &, mexargs_out &, velmorint_precond *) override {
    LAVO_THROW_ERROR("Sorry, function to be done");
  }
};

struct display_sub : public sub_vm_precond_get {
  void run(mexargs_in &, mexargs_out &, velmorint_precond *p) override {
    const gprecond_base &b = p->base();
    infomsg() << "vmPrecond object with " << b.nrows() << "x" << b.ncols() << " "
              << (p->is_complex() ? "COMPLEX" : "REAL") << " " << b.kind_name() << " [" << p->memory_size()
              << " bytes]";
  }
};

void fill_table(table_type::map_type &t) {
  // The four numbers are the least and greatest count of inputs, then of outputs. Inputs are
  // counted after the handle and the name, so "mult" takes V alone.
  table_type::add<mult_sub<true>>(t, "mult", 1, 1, 0, 1, "V -> ?");
  table_type::add<mult_sub<false>>(t, "tmult", 1, 1, 0, 1, "V -> ?");
  table_type::add<type_sub>(t, "type", 0, 0, 0, 1, "- -> ?");
  table_type::add<size_sub>(t, "size", 0, 0, 0, 1, "- -> ?");
  table_type::add<is_complex_sub>(t, "is_complex", 0, 0, 0, 1, "- -> ?");
  table_type::add<char_sub>(t, "char", 0, 0, 0, 1, "- -> ?");
  table_type::add<display_sub>(t, "display", 0, 0, 0, 0, "- -> -");
}
// Uses the same fill function as the dispatch table, so a sub-command added there is listed too.
const table_listing listed("vm_precond_get", "", list_of<table_type, fill_table>);

} // namespace

void vm_precond_get(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.fill_once(fill_table);
  // Both the handle and the sub-command name are needed.
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  // The pops follow the argument order, handle then name, so that select and run see only the
  // sub-command's own arguments.
  velmorint_precond *p = to_velmorint_precond(in.pop());
  const std::string name = in.pop().to_string();
  table.select(name, in, out).run(in, out, p);
}

} // namespace velmorint
