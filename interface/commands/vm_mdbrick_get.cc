// vm_mdbrick_get: queries of a legacy brick (totals, flags, class names, parameters), the
// legacy solve on a state object, and the von Mises / Tresca stresses of a solution.
#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "core/core_error.h"
#include "legacy/velmor_mdbrick_linear_pde.h"
#include "legacy/velmor_mdbrick_nonlinear.h"
#include "legacy/velmor_mdbrick_solve.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_pool.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_mdbrick.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/core/velmorint_misc.h"
#include "interface/core/velmorint_outputs.h"
#include "interface/core/velmorint_solve_options.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

using velmor::size_type;

// The brick queried, and the sub-command's name as typed (the stress errors quote it).
struct query {
  // Being a reference, this member stays modifiable through the const query & that handlers
  // receive. solve and stress depend on that, since they pass the brick on to calls that work on
  // it.
  velmorint_mdbrick &b;
  std::string typed;
};
typedef object_command_table<const query &> table_type;

// __cxa_demangle is given a null buffer, so it allocates the result with malloc. The text is
// therefore copied into r before the free. If demangling fails, the raw type name is returned, and
// freeing the null pointer then does nothing.
std::string demangled(const std::type_info &t) {
  int status = 0;
  char *d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string r = (status == 0 && d) ? d : t.name();
  std::free(d);
  return r;
}

/// The parameter name as typed, blanks read as '_'.
std::string parameter_name(mexargs_in &in) {
  // For example, "a b" becomes "a_b". vm_mdbrick_set applies the same replacement, so both
  // commands reach a parameter by the same spellings.
  std::string name = in.pop().to_string();
  for (char &c : name)
    if (c == ' ') c = '_';
  return name;
}

// Turns the null that get_param gives for an unknown name into an argument error, so callers can
// use the reference without testing it.
velmor::mdbrick_abstract_parameter &find_parameter(const velmorint_mdbrick &b, const std::string &name) {
  velmor::mdbrick_abstract_parameter *p = b.common().get_param(name);
  if (!p) throw velmorint_bad_arg("wrong parameter name for this brick: " + name);
  return *p;
}

// The destination's size drives the loop, not the source's. With a compact shape, only the first
// field value is copied: for sizes 2 x 2 that is 4 entries, even when the parameter stores 40 for
// 10 dofs. The stored vector must hold at least w.size() entries.
template <typename VEC, typename ARR>
void copy_out(const velmor::mdbrick_parameter<VEC> &p, ARR &&w) {
  const VEC &v = p.get();
  for (size_type i = 0; i < w.size(); ++i) w[i] = v[i];
}

// Chooses the output shape first, then finds the scalar type by dynamic_cast and lets copy_out
// fill an array of that shape. Both scalar types share the same shape logic.
void param(mexargs_in &in, mexargs_out &out, const query &q) {
  const std::string name = parameter_name(in);
  velmor::mdbrick_abstract_parameter &p = find_parameter(q.b, name);
  const velmor::mesh_fem &mf = p.get_mesh_fem();
  const velmor::mesh_fem &p0 = velmor::classical_lagrange_mesh_fem(mf.linked_mesh(), 0);
  // The compact form (one field value) only for a constant field on the degree-0 space: a
  // field set per convex is returned whole.
  p.check();
  // The spaces are compared by address, so a parameter on another mesh_fem object is returned
  // whole even if its values are all equal.
  const bool compact = &mf == &p0 && p.is_constant();
  array_shape shape;
  if (compact) {
    for (std::uint16_t s : p.fsizes()) shape.push_back(s);
  } else {
    // A scalar field has no sizes of its own. Unless the interface uses 1-D vectors, a leading 1
    // makes it a row: 10 dofs give 1 x 10, while a 2 x 2 field gives 2 x 2 x 10.
    if (p.fsizes().empty() && !current_interface_config().vectors_as_1d) shape.push_back(1);
    for (std::uint16_t s : p.fsizes()) shape.push_back(s);
    shape.push_back(mf.nb_dof());
  }
  if (auto *r = dynamic_cast<velmor::mdbrick_parameter<std::vector<double>> *>(&p))
    copy_out(*r, out.pop().create_darray(shape));
  else if (auto *c = dynamic_cast<velmor::mdbrick_parameter<std::vector<std::complex<double>>> *>(&p))
    copy_out(*c, out.pop().create_carray(shape));
  else
    throw velmorint_bad_arg("unknown parameter type for '" + name + "' (yes this is a bug)");
}

// Solves in place: the result goes into the state object passed as the first argument, and the
// outputs only report on the iteration. The real or complex branch must match both state and
// brick, hence the check before anything else is read.
void solve(mexargs_in &in, mexargs_out &out, const query &q) {
  velmorint_mdbrick &b = q.b;
  velmorint_mdstate *st = to_velmorint_mdstate(in.pop());
  if (st->is_complex() != b.is_complex()) throw velmorint_bad_arg("cannot mix complex mdbricks with real mdstate");
  solve_options o = read_solve_options(in, check_interrupt, false);
  // The options stop at the first input that is not a string: refuse it before solving.
  if (in.remaining()) throw velmorint_bad_arg("too many arguments!");
  lavo::default_newton_line_search ls;
  // Both branches pass the same o.iter, which report_solve reads afterwards. The linear solver is
  // selected by name for the concrete brick, so this step has to be repeated per scalar type.
  if (b.is_complex()) {
    velmor::mdbrick_standard_solve(st->complex_state(), b.complex_brick(), o.iter,
                                   velmor::mdbrick_select_linear_solver(o.lsolver, b.complex_brick()), ls);
  } else {
    velmor::mdbrick_standard_solve(st->real_state(), b.real_brick(), o.iter,
                                   velmor::mdbrick_select_linear_solver(o.lsolver, b.real_brick()), ls);
  }
  // The flag passed is true for a nonlinear brick.
  report_solve(o.iter, !b.common().is_linear(), out);
}

// One body serves both criteria, with the template flag passed down to the library routines. The
// brick's dynamic type selects the routine, and the values are computed at the dofs of the given
// mesh_fem.
template <bool tresca> void stress(mexargs_in &in, mexargs_out &out, const query &q) {
  velmorint_mdbrick &b = q.b;
  velmorint_mdstate *st = to_velmorint_mdstate(in.pop());
  const velmor::mesh_fem &mf_vm = to_velmorint_mesh_fem(in.pop())->mesh_fem();
  darray w = out.pop().create_darray_h(unsigned(mf_vm.nb_dof()));
  typedef velmor::standard_model_state rms;
  // The casts below only target bricks on the real model state. A complex brick gives a null
  // pointer here, and dynamic_cast of null yields null, so it falls through to the final error.
  velmor::mdbrick_abstract_common_base *c = b.is_complex() ? nullptr : &b.common();
  std::vector<double> vm(mf_vm.nb_dof());
  if (auto *el = dynamic_cast<velmor::mdbrick_isotropic_linearized_elasticity<rms> *>(c)) {
    velmor::mdbrick_linearized_elasticity_compute_Von_Mises_or_Tresca(*el, st->real_state(), mf_vm, vm, tresca);
  } else if (auto *nl = dynamic_cast<velmor::mdbrick_nonlinear_elasticity<rms> *>(c)) {
    velmor::mdbrick_compute_Von_Mises_or_Tresca(vm, *nl, st->real_state(), mf_vm, tresca);
  } else if (auto *pl = dynamic_cast<velmor::mdbrick_plasticity<rms> *>(c)) {
    // The plasticity routine below takes no state argument, so the stresses held by the brick must
    // first be updated from this one. Without this call, the result would not reflect the state
    // passed in.
    pl->update_stresses(st->real_state());
    velmor::mdbrick_plasticity_compute_Von_Mises(mf_vm, *pl, vm, tresca);
  } else {
    throw velmorint_bad_arg("this brick cannot compute " + q.typed + "!");
  }
  std::copy(vm.begin(), vm.end(), w.begin());
}

// The queried member function is a template argument, so each registration in fill_table yields
// its own plain handler. Calling it through common() makes it work for real and complex bricks
// alike.
template <velmor::size_type (velmor::mdbrick_abstract_common_base::*F)() const>
void count(mexargs_in &, mexargs_out &out, const query &q) {
  out.pop().from_integer(int((q.b.common().*F)()));
}

template <bool (velmor::mdbrick_abstract_common_base::*F)() const>
void flag(mexargs_in &, mexargs_out &out, const query &q) {
  out.pop().from_integer((q.b.common().*F)() ? 1 : 0);
}

// typeid is applied to a reference to a polymorphic base, so it reports the brick's dynamic class.
// The subclass query instead returns the name held by the interface object.
void type_name(mexargs_in &, mexargs_out &out, const query &q) { out.pop().from_string(demangled(typeid(q.b.common()))); }

void is_complex(mexargs_in &, mexargs_out &out, const query &q) { out.pop().from_integer(q.b.is_complex() ? 1 : 0); }

void mixed_variables(mexargs_in &, mexargs_out &out, const query &q) {
  // The interface's base index is handed to the conversion, so the variable numbers follow the
  // numbering convention configured for the caller.
  out.pop().from_bit_vector(q.b.common().mixed_variables(), current_interface_config().base_index);
}

void subclass(mexargs_in &, mexargs_out &out, const query &q) { out.pop().from_string(q.b.class_name()); }

void param_list(mexargs_in &, mexargs_out &out, const query &q) {
  std::vector<std::string> names;
  // Only the map keys are output; these are the names that the param query looks up.
  for (const auto &p : q.b.common().get_parameters()) names.push_back(p.first);
  from_string_container(out.pop(), names);
}

void memsize(mexargs_in &, mexargs_out &out, const query &q) { out.pop().from_integer(int(q.b.memory_size())); }

void char_(mexargs_in &, mexargs_out &, const query &) { LAVO_THROW_ERROR("Sorry, function to be done"); }

void display(mexargs_in &, mexargs_out &, const query &) { infomsg() << "vmMdBrick object\n"; }

// The first two numbers bound the inputs left after the brick and sub-command name: "von mises"
// takes exactly 2, S and MF. The -1 for solve leaves its option list open-ended. The last two
// bound the outputs.
void fill_table(table_type::map_type &t) {
  typedef velmor::mdbrick_abstract_common_base base;
  table_type::add<type_name>(t, "typename", 0, 0, 0, 1, "- -> ?");
  table_type::add<count<&base::nb_dof>>(t, "nbdof", 0, 0, 0, 1, "- -> ?");
  table_type::add<count<&base::dim>>(t, "dim", 0, 0, 0, 1, "- -> ?");
  table_type::add<count<&base::nb_constraints>>(t, "nb_constraints", 0, 0, 0, 1, "- -> ?");
  table_type::add<flag<&base::is_linear>>(t, "is_linear", 0, 0, 0, 1, "- -> ?");
  table_type::add<flag<&base::is_symmetric>>(t, "is_symmetric", 0, 0, 0, 1, "- -> ?");
  table_type::add<flag<&base::is_coercive>>(t, "is_coercive", 0, 0, 0, 1, "- -> ?");
  table_type::add<is_complex>(t, "is_complex", 0, 0, 0, 1, "- -> ?");
  table_type::add<mixed_variables>(t, "mixed_variables", 0, 0, 0, 1, "- -> ?");
  table_type::add<subclass>(t, "subclass", 0, 0, 0, 1, "- -> ?");
  table_type::add<param_list>(t, "param_list", 0, 0, 0, 1, "- -> ?");
  table_type::add<param>(t, "param", 1, 2, 0, 1, "NAME ...2 -> VALUE");
  table_type::add<solve>(t, "solve", 1, -1, 0, 2, "S [OPTION [VALUE]] ... -> [ITER] [CONV]");
  table_type::add<stress<false>>(t, "von mises", 2, 2, 0, 1, "S MF -> VM");
  table_type::add<stress<true>>(t, "tresca", 2, 2, 0, 1, "S MF -> VM");
  table_type::add<memsize>(t, "memsize", 0, 0, 0, 1, "- -> ?");
  table_type::add<char_>(t, "char", 0, 0, 0, 1, "- -> ?");
  table_type::add<display>(t, "display", 0, 0, 0, 0, "- -> -");
}
// Built during static initialization from the same fill_table as the dispatch table, so an entry
// added there appears in both.
const table_listing listed("vm_mdbrick_get", "", list_of<table_type, fill_table>);

} // namespace

// Pops the brick, then the sub-command name, and runs the handler selected from the table. The
// table is static, so it is filled once and reused by later calls.
void vm_mdbrick_get(mexargs_in &in, mexargs_out &out) {
  static table_type table(name_policy::as_typed);
  table.fill_once(fill_table);
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  velmorint_mdbrick *b = to_velmorint_mdbrick(in.pop());
  // Braced initialization evaluates left to right, and b has already been popped, so this pop
  // takes the second argument. q outlives the run call that borrows it.
  const query q{*b, in.pop().to_string()};
  table.select(q.typed, in, out).run(in, out, q);
  // Catches inputs that a handler left unread. This happens after the handler has run, which is
  // why solve makes its own check before starting.
  if (in.remaining()) throw velmorint_bad_arg("too many arguments!");
}

} // namespace velmorint
