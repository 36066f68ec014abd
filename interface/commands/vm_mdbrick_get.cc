// vm_mdbrick_get: queries of a legacy brick (totals, flags, class names, parameters), the
// legacy solve on a state object, and the von Mises / Tresca stresses of a solution.
#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "core/lavo_error.h"
#include "legacy/velmor_mdbrick_linear_pde.h"
#include "legacy/velmor_mdbrick_nonlinear.h"
#include "legacy/velmor_mdbrick_solve.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_pool.h"
#include "interface/core/velmorint.h"
#include "interface/objects/velmorint_mdbrick.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/core/velmorint_misc.h"
#include "interface/core/velmorint_outputs.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

using velmor::size_type;

std::string demangled(const std::type_info &t) {
  int status = 0;
  char *d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string r = (status == 0 && d) ? d : t.name();
  std::free(d);
  return r;
}

/// The parameter name as typed, blanks read as '_'.
std::string parameter_name(mexargs_in &in) {
  std::string name = in.pop().to_string();
  for (char &c : name)
    if (c == ' ') c = '_';
  return name;
}

velmor::mdbrick_abstract_parameter &find_parameter(const velmorint_mdbrick &b, const std::string &name) {
  velmor::mdbrick_abstract_parameter *p = b.common().get_param(name);
  if (!p) throw velmorint_bad_arg("wrong parameter name for this brick: " + name);
  return *p;
}

template <typename VEC, typename ARR>
void copy_out(const velmor::mdbrick_parameter<VEC> &p, ARR &&w) {
  const VEC &v = p.get();
  for (size_type i = 0; i < w.size(); ++i) w[i] = v[i];
}

void param(mexargs_in &in, mexargs_out &out, velmorint_mdbrick &b) {
  const std::string name = parameter_name(in);
  velmor::mdbrick_abstract_parameter &p = find_parameter(b, name);
  const velmor::mesh_fem &mf = p.get_mesh_fem();
  const velmor::mesh_fem &p0 = velmor::classical_lagrange_mesh_fem(mf.linked_mesh(), 0);
  // The compact form (one field value) only for a constant field on the degree-0 space: a
  // field set per convex is returned whole.
  p.check();
  const bool compact = &mf == &p0 && p.is_constant();
  array_shape shape;
  if (compact) {
    for (std::uint16_t s : p.fsizes()) shape.push_back(s);
  } else {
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

void solve(mexargs_in &in, velmorint_mdbrick &b) {
  velmorint_mdstate *st = to_velmorint_mdstate(in.pop());
  if (st->is_complex() != b.is_complex()) throw velmorint_bad_arg("cannot mix complex mdbricks with real mdstate");
  lavo::iteration_controller iter(1e-8, 0, lavo::iteration_controller::no_limit);
  iter.set_rhsnorm(1.0);
  iter.set_callback(check_interrupt);
  std::string lsolver = "auto";
  auto value_of = [&](const std::string &opt, const char *missing) -> mexarg_in & {
    if (!in.remaining()) throw velmorint_bad_arg(missing + opt);
    return in.pop();
  };
  while (in.remaining() && in.front().is_string()) {
    const std::string opt = in.pop().to_string();
    if (cmd_strmatch(opt, "noisy"))
      iter.set_noisy(1);
    else if (cmd_strmatch(opt, "very noisy"))
      iter.set_noisy(2);
    else if (cmd_strmatch(opt, "max_iter"))
      iter.set_maxiter(size_type(value_of(opt, "missing value for ").to_integer()));
    else if (cmd_strmatch(opt, "max_res"))
      iter.set_tolerance(value_of(opt, "missing value for ").to_scalar());
    else if (cmd_strmatch(opt, "lsolver"))
      lsolver = value_of(opt, "missing solver name for ").to_string();
    else
      throw velmorint_bad_arg("bad option: " + opt);
  }
  lavo::default_newton_line_search ls;
  if (b.is_complex()) {
    velmor::mdbrick_standard_solve(st->complex_state(), b.complex_brick(), iter,
                                   velmor::mdbrick_select_linear_solver(lsolver, b.complex_brick()), ls);
  } else {
    velmor::mdbrick_standard_solve(st->real_state(), b.real_brick(), iter,
                                   velmor::mdbrick_select_linear_solver(lsolver, b.real_brick()), ls);
  }
}

void stress(const std::string &cmd, mexargs_in &in, mexargs_out &out, velmorint_mdbrick &b) {
  const bool tresca = cmd_strmatch(cmd, "tresca");
  velmorint_mdstate *st = to_velmorint_mdstate(in.pop());
  const velmor::mesh_fem &mf_vm = to_velmorint_mesh_fem(in.pop())->mesh_fem();
  darray w = out.pop().create_darray_h(unsigned(mf_vm.nb_dof()));
  typedef velmor::standard_model_state rms;
  velmor::mdbrick_abstract_common_base *c = b.is_complex() ? nullptr : &b.common();
  std::vector<double> vm(mf_vm.nb_dof());
  if (auto *el = dynamic_cast<velmor::mdbrick_isotropic_linearized_elasticity<rms> *>(c)) {
    velmor::mdbrick_linearized_elasticity_compute_Von_Mises_or_Tresca(*el, st->real_state(), mf_vm, vm, tresca);
  } else if (auto *nl = dynamic_cast<velmor::mdbrick_nonlinear_elasticity<rms> *>(c)) {
    velmor::mdbrick_compute_Von_Mises_or_Tresca(vm, *nl, st->real_state(), mf_vm, tresca);
  } else if (auto *pl = dynamic_cast<velmor::mdbrick_plasticity<rms> *>(c)) {
    pl->update_stresses(st->real_state());
    velmor::mdbrick_plasticity_compute_Von_Mises(mf_vm, *pl, vm, tresca);
  } else {
    throw velmorint_bad_arg("this brick cannot compute " + cmd + "!");
  }
  std::copy(vm.begin(), vm.end(), w.begin());
}

} // namespace

void vm_mdbrick_get(mexargs_in &in, mexargs_out &out) {
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  velmorint_mdbrick *b = to_velmorint_mdbrick(in.pop());
  const std::string cmd = in.pop().to_string();
  const velmor::mdbrick_abstract_common_base &c = b->common();
  auto is = [&](const char *k, int min_in, int max_in, int min_out, int max_out) {
    return check_cmd(cmd, k, in, out, min_in, max_in, min_out, max_out);
  };
  if (is("typename", 0, 0, 0, 1)) {
    out.pop().from_string(demangled(typeid(c)));
  } else if (is("nbdof", 0, 0, 0, 1)) {
    out.pop().from_integer(int(c.nb_dof()));
  } else if (is("dim", 0, 0, 0, 1)) {
    out.pop().from_integer(int(c.dim()));
  } else if (is("nb_constraints", 0, 0, 0, 1)) {
    out.pop().from_integer(int(c.nb_constraints()));
  } else if (is("is_linear", 0, 0, 0, 1)) {
    out.pop().from_integer(c.is_linear() ? 1 : 0);
  } else if (is("is_symmetric", 0, 0, 0, 1)) {
    out.pop().from_integer(c.is_symmetric() ? 1 : 0);
  } else if (is("is_coercive", 0, 0, 0, 1)) {
    out.pop().from_integer(c.is_coercive() ? 1 : 0);
  } else if (is("is_complex", 0, 0, 0, 1)) {
    out.pop().from_integer(b->is_complex() ? 1 : 0);
  } else if (is("mixed_variables", 0, 0, 0, 1)) {
    out.pop().from_bit_vector(c.mixed_variables(), current_interface_config().base_index);
  } else if (is("subclass", 0, 0, 0, 1)) {
    out.pop().from_string(b->class_name());
  } else if (is("param_list", 0, 0, 0, 1)) {
    std::vector<std::string> names;
    for (const auto &p : c.get_parameters()) names.push_back(p.first);
    from_string_container(out.pop(), names);
  } else if (is("param", 1, 2, 0, 1)) {
    param(in, out, *b);
  } else if (is("solve", 1, -1, 0, 0)) {
    solve(in, *b);
  } else if (is("von mises", 2, 2, 0, 1) || is("tresca", 2, 2, 0, 1)) {
    stress(cmd, in, out, *b);
  } else if (is("memsize", 0, 0, 0, 1)) {
    out.pop().from_integer(int(b->memory_size()));
  } else if (is("char", 0, 0, 0, 1)) {
    LAVO_THROW_ERROR("Sorry, function to be done");
  } else if (is("display", 0, 0, 0, 0)) {
    infomsg() << "vmMdBrick object\n";
  } else {
    bad_cmd(cmd);
  }
  if (in.remaining()) throw velmorint_bad_arg("too many arguments!");
}

} // namespace velmorint
