// vm_fem_get: queries on an element: dofs, dimensions, flags, nodes, base functions on
// the reference element, their polynomials as text, the name, a description.
#include <sstream>
#include <string>
#include <vector>

#include "fem/velmor_fem.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_fem.h"
#include "interface/core/velmorint_outputs.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

using velmor::pfem;

// Answers queries about a finite element: sizes, flags, nodes, base function values, polynomials
// and name. The entry point pops the element handle and then the query name, and the table picks
// an adaptor that forwards to a plain function. Each function receives both the interface wrapper
// and the library element. The wrapper matters only to the dof count and the nodes, which may
// depend on a convex; the other queries use the element alone.
struct sub_vm_fem_get : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out, const velmorint_pfem &w, const pfem &pf) = 0;
};

typedef sub_command_table<sub_vm_fem_get> table_type;

// The function is a template argument, so each query gets its own class without a handwritten
// struct. All queries must share this signature, even when they use only part of it.
template <void (*F)(mexargs_in &, mexargs_out &, const velmorint_pfem &, const pfem &)>
struct sub_fem : public sub_vm_fem_get {
  void run(mexargs_in &in, mexargs_out &out, const velmorint_pfem &w, const pfem &pf) override { F(in, out, w, pf); }
};

// The convex a "nbdof" or "pts" query is about: the optional argument, else 0 for the
// elements whose dofs do not depend on the convex.
velmor::size_type fem_get_convex_number(const velmorint_pfem &w, const char *query, mexargs_in &in) {
  // The host's number is moved to base 0, so with base 1 convex 5 becomes 4. An explicit argument
  // is used even if the element does not need one.
  if (in.remaining()) return velmor::size_type(in.pop().to_integer() - current_interface_config().base_index);
  // An element whose dofs vary by convex has no single answer, so leaving the number out is an
  // error. The query text appears only in that message.
  if (w.needs_convex_number()) VELMORINT_THROW_BADARG("This FEM requires a convex number for " << query);
  return 0;
}

void nbdof(mexargs_in &in, mexargs_out &out, const velmorint_pfem &w, const pfem &pf) {
  out.pop().from_scalar(double(pf->nb_dof(fem_get_convex_number(w, "nbdof", in))));
}
void dim(mexargs_in &, mexargs_out &out, const velmorint_pfem &, const pfem &pf) {
  out.pop().from_scalar(pf->dim());
}
void target_dim(mexargs_in &, mexargs_out &out, const velmorint_pfem &, const pfem &pf) {
  out.pop().from_scalar(pf->target_dim());
}
void pts(mexargs_in &in, mexargs_out &out, const velmorint_pfem &w, const pfem &pf) {
  // The nodes come from the same convex choice as "nbdof", so both queries describe the same set
  // when given the same argument.
  points_to_darray(out, pf->nodes(fem_get_convex_number(w, "pts", in)).points());
}
void is_equivalent(mexargs_in &, mexargs_out &out, const velmorint_pfem &, const pfem &pf) {
  // Flags are returned as the numbers 1 and 0.
  out.pop().from_scalar(pf->is_equivalent() ? 1 : 0);
}
void is_lagrange(mexargs_in &, mexargs_out &out, const velmorint_pfem &, const pfem &pf) {
  out.pop().from_scalar(pf->is_lagrange() ? 1 : 0);
}
void is_polynomial(mexargs_in &, mexargs_out &out, const velmorint_pfem &, const pfem &pf) {
  out.pop().from_scalar(pf->is_polynomial() ? 1 : 0);
}
void estimated_degree(mexargs_in &, mexargs_out &out, const velmorint_pfem &, const pfem &pf) {
  out.pop().from_scalar(pf->estimated_degree());
}

// One body serves values, gradients and Hessians; the table supplies the member function. A call
// through a pointer to a virtual member still reaches the override of the actual element.
template <void (velmor::virtual_fem::*EVAL)(const bgeot::base_node &, bgeot::base_tensor &) const>
void evaluate(mexargs_in &in, mexargs_out &out, const velmorint_pfem &, const pfem &pf) {
  // The point is converted with the element's dimension as the expected size. The tensor starts
  // empty, and its shape is left to the evaluation.
  bgeot::base_node x = to_base_node(in.pop(), pf->dim());
  bgeot::base_tensor t;
  ((*pf).*EVAL)(x, t);
  from_tensor(out.pop(), t);
}

void poly_str(mexargs_in &, mexargs_out &out, const velmorint_pfem &, const pfem &pf) {
  // Only elements derived from poly_fem expose their polynomials. For others the cast yields null
  // and the query ends in an error, so callers can ask "is_polynomial" separately but must not
  // treat that flag as this test.
  const auto *pp = dynamic_cast<const velmor::poly_fem *>(pf.get());
  if (!pp) throw velmorint_bad_arg("Cannot return the poly_str of non-polynomial FEMs");
  std::vector<std::string> texts;
  // One string is written per base function, in the element's own order. A fresh stream each time
  // keeps the texts apart.
  for (const auto &p : pp->base_functions()) {
    std::ostringstream s;
    bgeot::write_polynomial(s, p);
    texts.push_back(s.str());
  }
  from_string_container(out.pop(), texts);
}

// The trailing underscore is needed because char is a C++ keyword; the host sees the name "char".
void char_(mexargs_in &, mexargs_out &out, const velmorint_pfem &, const pfem &pf) {
  out.pop().from_string(velmor::fem_name(pf));
}

void display(mexargs_in &, mexargs_out &, const velmorint_pfem &, const pfem &pf) {
  // The dof number printed is the one for convex 0. The casts keep the dimensions from being
  // printed as characters.
  infomsg() << "vmFem object " << velmor::fem_name(pf) << " in dimension " << int(pf->dim()) << ", with target dim "
            << int(pf->target_dim()) << " dof number " << pf->nb_dof(0)
            << (pf->is_equivalent() ? " EQUIV " : " NOTEQUIV ") << (pf->is_polynomial() ? " POLY " : " NOTPOLY ")
            << (pf->is_lagrange() ? " LAGRANGE " : " NOTLAGRANGE ") << "\n";
}

void fill_table(table_type::map_type &m) {
  // Only "nbdof" and "pts" take an optional convex, matching the helper that tests in.remaining().
  // An entry that gains an optional argument needs its maximum raised here too.
  table_type::add<sub_fem<nbdof>>(m, "nbdof", 0, 1, 0, 1, "[CV] -> ?");
  table_type::add<sub_fem<dim>>(m, "dim", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_fem<target_dim>>(m, "target_dim", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_fem<pts>>(m, "pts", 0, 1, 0, 1, "[CV] -> ?");
  table_type::add<sub_fem<is_equivalent>>(m, "is_equivalent", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_fem<is_lagrange>>(m, "is_lagrange", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_fem<is_polynomial>>(m, "is_polynomial", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_fem<estimated_degree>>(m, "estimated_degree", 0, 0, 0, 1, "- -> ?");
  // The three evaluations differ only in the member pointer, and each takes exactly one point.
  table_type::add<sub_fem<evaluate<&velmor::virtual_fem::base_value>>>(m, "base_value", 1, 1, 0, 1, "P -> ?");
  table_type::add<sub_fem<evaluate<&velmor::virtual_fem::grad_base_value>>>(m, "grad_base_value", 1, 1, 0, 1, "P -> ?");
  table_type::add<sub_fem<evaluate<&velmor::virtual_fem::hess_base_value>>>(m, "hess_base_value", 1, 1, 0, 1, "P -> ?");
  table_type::add<sub_fem<poly_str>>(m, "poly_str", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_fem<char_>>(m, "char", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_fem<display>>(m, "display", 0, 0, 0, 0, "- -> -");
}
const table_listing listed("vm_fem_get", "", list_of<table_type, fill_table>);

} // namespace

void vm_fem_get(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.fill_once(fill_table);
  // Two arguments are the minimum: the element handle and the query name. They are popped in that
  // order, so what remains belongs to the query.
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  const velmorint_pfem &w = *to_fem(in.pop());
  const std::string name = in.pop().to_string();
  // The wrapper is passed by reference with its own element, so the two always describe the same
  // object.
  table.select(name, in, out).run(in, out, w, w.pfem());
}

} // namespace velmorint
