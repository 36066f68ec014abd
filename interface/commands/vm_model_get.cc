// vm_model_get: reads a model (kind, tangent matrix, right-hand side, variables, bricks),
// assembles it and solves it. The rows of the stresses and of the continuation answer
// that they are not available until their computations are in the build.
#include <iostream>

#include "lavo/lavo_iter.h"
#include "space/velmor_mesh_fem.h"
#include "model/velmor_model_bricks.h"
#include "model/velmor_model_solvers.h"
#include "model/velmor_models.h"
#include "model/velmor_model_nonlinear_elasticity.h"
#include "model/velmor_model_plasticity.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_laws.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/objects/velmorint_mesh_im.h"
#include "interface/core/velmorint_misc.h"
#include "interface/objects/velmorint_models.h"
#include "interface/core/velmorint_object_subcommand.h"
#include "interface/core/velmorint_outputs.h"
#include "interface/core/velmorint_solve_options.h"

namespace velmorint {

namespace {

using velmor::size_type;

// Reads, assembles and solves a model through a table of sub-commands. Each function receives the
// interface object, takes the model from it and writes its answer through out; where a model may
// be real or complex, the function branches on is_complex() and calls the matching accessor. solve
// and the two continuation commands also share solve_callback. Continuation keeps no state in this
// code between calls: the tangent and step size are returned, and the user passes them to the next
// step.
typedef object_command_table<velmorint_model &> table_type;

int base() { return current_interface_config().base_index; }

void is_complex(mexargs_in &, mexargs_out &out, velmorint_model &mo) {
  out.pop().from_integer(mo.model().is_complex() ? 1 : 0);
}

void tangent_matrix(mexargs_in &, mexargs_out &out, velmorint_model &mo) {
  const velmor::model &md = mo.model();
  if (md.is_complex()) {
    // A local copy of the matrix is what from_sparse receives, so the model's own matrix stays as
    // it was.
    velmor::model_complex_sparse_matrix m(md.complex_tangent_matrix());
    out.pop().from_sparse(m);
  } else {
    velmor::model_real_sparse_matrix m(md.real_tangent_matrix());
    out.pop().from_sparse(m);
  }
}

void rhs(mexargs_in &, mexargs_out &out, velmorint_model &mo) {
  const velmor::model &md = mo.model();
  // The real and complex vectors have separate accessors, so the kind is tested before either is
  // called.
  if (md.is_complex())
    vector_to_carray(out, md.complex_rhs());
  else
    vector_to_darray(out, md.real_rhs());
}

void memsize(mexargs_in &, mexargs_out &out, velmorint_model &mo) { out.pop().from_integer(int(mo.memory_size())); }

// Writes to the message stream and returns no value.
void listvar(mexargs_in &, mexargs_out &, velmorint_model &mo) { mo.model().listvar(infomsg()); }

void listbricks(mexargs_in &, mexargs_out &, velmorint_model &mo) {
  mo.model().listbricks(infomsg(), size_type(base()));
}

void variable(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  const std::string name = in.pop().to_string();
  // COPY is shifted by base(): with base 1, 2 selects copy 1. Without the argument copy 0 is read.
  const size_type copy = in.remaining() ? size_type(in.pop().to_integer(0, 10) - base()) : 0;
  const velmor::model &md = mo.model();
  if (md.is_complex())
    vector_to_carray(out, md.complex_variable(name, copy));
  else
    vector_to_darray(out, md.real_variable(name, copy));
}

void mult_varname_dirichlet(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  const int ib = in.pop().to_integer();
  out.pop().from_string(velmor::mult_varname_Dirichlet(mo.model(), size_type(ib)));
}

void interval_of_variable(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  const std::string name = in.pop().to_string();
  const std::pair<size_type, size_type> I = mo.model().interval_of_variable(name);
  iarray w = out.pop().create_iarray_h(2);
  // The model gives a half-open range and the user gets its start and length. With base 1, the
  // range 10 to 25 becomes 11 and 15; only the start is a number to shift, the length is not.
  w[0] = int(I.first) + base();
  w[1] = int(I.second - I.first);
}

void from_variables(mexargs_in &, mexargs_out &out, velmorint_model &mo) {
  const velmor::model &md = mo.model();
  if (md.is_complex()) {
    // Sized to nb_dof() first, as from_variables fills a vector it is handed.
    velmor::model_complex_plain_vector v(md.nb_dof());
    md.from_variables(v);
    vector_to_carray(out, v);
  } else {
    velmor::model_real_plain_vector v(md.nb_dof());
    md.from_variables(v);
    vector_to_darray(out, v);
  }
}

void assembly(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  // Leaving the option out is the same as asking for both the matrix and the right-hand side.
  const std::string option = in.remaining() ? in.pop().to_string() : std::string("build_all");
  unsigned version;
  // Each option is accepted with a space or an underscore. The two flags are joined with a bitwise
  // or, so one call to assembly does both parts.
  if (cmd_strmatch(option, "build all") || cmd_strmatch(option, "build_all"))
    version = velmor::assembly_rhs | velmor::assembly_matrix;
  else if (cmd_strmatch(option, "build rhs") || cmd_strmatch(option, "build_rhs"))
    version = velmor::assembly_rhs;
  else if (cmd_strmatch(option, "build matrix") || cmd_strmatch(option, "build_matrix"))
    version = velmor::assembly_matrix;
  else if (cmd_strmatch(option, "pseudo potential") || cmd_strmatch(option, "pseudo_potential"))
    version = velmor::assembly_pseudo_potential;
  else
    throw velmorint_bad_arg("bad option: " + option);
  mo.model().assembly(version);
  // Only this option yields a value; it is read after the assembly that computes it. The others
  // leave their result in the model, to be fetched with tangent_matrix or rhs.
  if (version == velmor::assembly_pseudo_potential) out.pop().from_scalar(mo.model().pseudo_potential());
}

void solve_callback(const lavo::iteration_controller &it) {
  // The hook, if one is set, runs first and so sees an iteration before check_interrupt can end
  // it.
  if (model_solve_test_hook) model_solve_test_hook(it);
  check_interrupt(it);
}

void solve(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  // Consumes the options and bundles the iteration control, the solver name and the line-search
  // parameters used below.
  solve_options o = read_solve_options(in, solve_callback, true);
  // The conversion of -1 gives the largest size_type, so the limit passed to the three line
  // searches is out of reach in practice.
  const lavo::size_type unlimited = lavo::size_type(-1);
  lavo::default_newton_line_search ls_default(unlimited, o.alpha_mult);
  lavo::simplest_newton_line_search ls_simplest(unlimited, o.alpha_mult, o.alpha_min, o.alpha_max_ratio);
  lavo::systematic_newton_line_search ls_systematic(unlimited, o.alpha_mult, o.alpha_min);
  // All three line searches are built so that this reference stays valid for the whole solve. A
  // name other than "default" or "simplest" gets the systematic one. The casts give the branches a
  // common base type, which the conditional operator needs.
  lavo::abstract_newton_line_search &ls = o.lsearch == "default"    ? static_cast<lavo::abstract_newton_line_search &>(ls_default)
                                          : o.lsearch == "simplest" ? static_cast<lavo::abstract_newton_line_search &>(ls_simplest)
                                                                    : ls_systematic;
  velmor::model &md = mo.model();
  // The linear solver is selected for the model's number type, so the same lsolver name goes to a
  // different selector in each branch.
  if (md.is_complex())
    velmor::standard_solve(md, o.iter, velmor::cselect_linear_solver(md, o.lsolver), ls, o.with_pseudo_potential);
  else
    velmor::standard_solve(md, o.iter, velmor::rselect_linear_solver(md, o.lsolver), ls, o.with_pseudo_potential);
  // Reads o.iter after the solve has updated it, and also tells whether the model is nonlinear.
  report_solve(o.iter, !md.is_linear(), out);
}

// The options of the continuation sub-commands; `full` adds those of the steps.
void continuation_options(mexargs_in &in, velmor::continuation_settings &s, std::string &lsolver, bool full) {
  typedef velmor::continuation_settings S;
  // The options with a real value, and whether only the steps take them.
  static const struct {
    const char *name;
    // A pointer to member: it names a field without an object, and s.*real below applies it to the
    // settings being filled. A new real option therefore needs only one more entry.
    double S::*field;
    bool step_only;
  } reals[] = {{"max_res", &S::max_res, true}, {"max_diff", &S::max_diff, true}, {"min_ang", &S::min_ang, true},
               {"h_init", &S::h_init, false},  {"h_max", &S::h_max, true},       {"h_min", &S::h_min, true},
               {"h_inc", &S::h_inc, true},     {"h_dec", &S::h_dec, true},       {"epsilon", &S::epsilon, false},
               {"max_res_solve", &S::max_res_solve, false}};
  // Pops the value that follows an option's name, and names that option in the error when the
  // input ends too early.
  auto value_of = [&](const std::string &opt) -> mexarg_in & {
    if (!in.remaining()) throw velmorint_bad_arg("missing value for " + opt);
    return in.pop();
  };
  // Options are read as long as the next argument is a string; the loop ends at the first one that
  // is not.
  while (in.remaining() && in.front().is_string()) {
    const std::string opt = in.pop().to_string();
    double S::*real = nullptr;
    // With full false, a step-only name such as h_max matches no entry here and ends as a bad
    // option, rather than being accepted and ignored.
    for (const auto &r : reals)
      if ((full || !r.step_only) && cmd_strmatch(opt, r.name)) real = r.field;
    if (real) {
      s.*real = value_of(opt).to_scalar();
    } else if (cmd_strmatch(opt, "lsolver")) {
      if (!in.remaining()) throw velmorint_bad_arg("missing name for " + opt);
      lsolver = in.pop().to_string();
    } else if (full && cmd_strmatch(opt, "max_iter")) {
      s.max_iter = std::uint32_t(value_of(opt).to_integer());
    } else if (full && cmd_strmatch(opt, "thr_iter")) {
      s.thr_iter = std::uint32_t(value_of(opt).to_integer());
    } else if (cmd_strmatch(opt, "noisy")) {
      // Noise is a level, not a switch: 1 here, 2 for "very noisy". If both are given, the later
      // one stands.
      s.noise = 1;
    } else if (cmd_strmatch(opt, "very noisy")) {
      s.noise = 2;
    } else {
      throw velmorint_bad_arg("bad option: " + opt);
    }
  }
}

// The state and parameter of a real model, for both continuation sub-commands.
double continuation_point(const velmor::model &md, const std::string &param, velmor::model_real_plain_vector &x) {
  // Sized to the number of degrees of freedom before the model copies its variables into it.
  x.assign(md.nb_dof(), 0.0);
  md.from_variables(x);
  const velmor::model_real_plain_vector &g = md.real_variable(param);
  // The parameter is a variable of the model, looked up by name; reading g[0] makes sense only if
  // it has exactly one entry.
  LAVO_ASSERT_THROW(g.size() == 1, "The continuation parameter should be a real scalar!");
  return g[0];
}

void continuation_outputs(mexargs_out &out, const std::vector<double> &t_x, double t_gamma, double h) {
  vector_to_darray(out, t_x);
  // The tangent is written first; the other two follow only if the caller asked for that many
  // results.
  if (out.remaining()) out.pop().from_scalar(t_gamma);
  if (out.remaining()) out.pop().from_scalar(h);
}

void init_continuation(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmor::model &md = mo.model();
  const std::string param = in.pop().to_string();
  // Serves as input and output: the typed value goes into the initialisation, and the variable is
  // returned afterwards.
  double t_gamma = in.pop().to_scalar();
  velmor::continuation_settings s(md, param, nullptr);
  std::string lsolver = "auto";
  continuation_options(in, s, lsolver, false);
  // Tested before continuation_point, which reads real variables only.
  if (md.is_complex()) throw velmorint_bad_arg("Sorry, Moore-Penrose continuation has only a real version.");
  // Chosen after the options are read, since "lsolver" may have replaced "auto".
  s.lsolver = velmor::rselect_linear_solver(md, lsolver);
  s.callback = solve_callback;
  velmor::model_real_plain_vector x, t_x;
  const double gamma = continuation_point(md, param, x);
  // Only a starting value; the initialisation receives h and the result is sent back as the first
  // step size.
  double h = 0;
  velmor::init_Moore_Penrose_continuation(s, x, gamma, t_x, t_gamma, h);
  continuation_outputs(out, t_x, t_gamma, h);
}

void continuation_step(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmor::model &md = mo.model();
  const std::string param = in.pop().to_string();
  // The tangent, its parameter part and the step size are popped in the order in which
  // continuation_outputs wrote them, so the results of one call can be typed straight into the
  // next.
  const darray tx = in.pop().to_darray();
  double t_gamma = in.pop().to_scalar();
  double h = in.pop().to_scalar();
  velmor::continuation_settings s(md, param, nullptr);
  std::string lsolver = "auto";
  continuation_options(in, s, lsolver, true);
  if (md.is_complex()) throw velmorint_bad_arg("Sorry, Moore-Penrose continuation has only a real version.");
  velmor::model_real_plain_vector x;
  double gamma = continuation_point(md, param, x);
  s.lsolver = velmor::rselect_linear_solver(md, lsolver);
  s.callback = solve_callback;
  // The tangent has one entry per degree of freedom. A vector kept from before the model changed
  // size would fail here.
  LAVO_ASSERT_THROW(tx.size() == x.size(), "dimensions mismatch");
  // A working copy for the step to update; the user's array tx is left alone.
  velmor::model_real_plain_vector t_x(tx.begin(), tx.end());
  velmor::Moore_Penrose_continuation(s, x, gamma, t_x, t_gamma, h);
  // x and gamma are not among the results, only the new tangent and step size are.
  continuation_outputs(out, t_x, t_gamma, h);
}

// The optional version word of the stress rows: true for Tresca.
bool tresca_version(mexargs_in &in) {
  // Without a version word the stress is Von Mises. An unknown word is an error rather than a
  // fallback to that default.
  if (!in.remaining()) return false;
  const std::string v = in.pop().to_string();
  if (cmd_strmatch(v, "Von Mises") || cmd_strmatch(v, "Von_Mises")) return false;
  if (cmd_strmatch(v, "Tresca")) return true;
  throw velmorint_bad_arg("bad option 'version': " + v);
}

void isotropic_linearized_stress(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  // The pops run from left to right, because each variable in a declaration is fully initialised
  // before the next.
  const std::string var = in.pop().to_string(), lambda = in.pop().to_string(), mu = in.pop().to_string();
  velmorint_mesh_fem *mfo = to_velmorint_mesh_fem(in.pop());
  const bool tresca = tresca_version(in);
  // One value per degree of freedom of the target space, so the result is read together with MF.
  std::vector<double> VM(mfo->mesh_fem().nb_dof());
  velmor::compute_isotropic_linearized_Von_Mises_or_Tresca(mo.model(), var, lambda, mu, mfo->mesh_fem(), VM, tresca);
  vector_to_darray(out, VM);
}

// The law is looked up with the dimension of the target space's mesh.
void compute_Von_Mises_or_Tresca(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  const std::string var = in.pop().to_string(), lawname = in.pop().to_string(), data = in.pop().to_string();
  // The space is popped before the version word, which is optional and so has to come last.
  const velmor::mesh_fem &mf_vm = to_velmorint_mesh_fem(in.pop())->mesh_fem();
  const bool tresca = tresca_version(in);
  const velmor::abstract_hyperelastic_law *law = hyperelastic_law_from_name(lawname, mf_vm.linked_mesh().dim());
  std::vector<double> VM(mf_vm.nb_dof());
  velmor::compute_Von_Mises_or_Tresca(mo.model(), var, *law, data, mf_vm, VM, tresca);
  vector_to_darray(out, VM);
}

void compute_elastoplasticity_Von_Mises_or_Tresca(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  const std::string sigma = in.pop().to_string();
  const velmor::mesh_fem &mf_vm = to_velmorint_mesh_fem(in.pop())->mesh_fem();
  const bool tresca = tresca_version(in);
  // The stress is taken from the model by its data name; the length of the result depends only on
  // the target space.
  std::vector<double> VM(mf_vm.nb_dof());
  velmor::compute_elastoplasticity_Von_Mises_or_Tresca(mo.model(), sigma, mf_vm, VM, tresca);
  vector_to_darray(out, VM);
}

// The four data names of the elastoplastic rows: lambda, mu, threshold, stress.
struct plastic_data {
  std::string lambda, mu, threshold, sigma;
};
// Pops exactly four names in a fixed order, so callers must have read everything in front of them
// first. Both plasticity commands use it, which keeps their last arguments identical.
plastic_data plastic_data_names(mexargs_in &in) {
  plastic_data d;
  d.lambda = in.pop().to_string();
  d.mu = in.pop().to_string();
  d.threshold = in.pop().to_string();
  d.sigma = in.pop().to_string();
  return d;
}

void elastoplasticity_next_iter(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  const velmor::mesh_im &mim = to_velmorint_mesh_im(in.pop())->mesh_im();
  const std::string var = in.pop().to_string(), projname = in.pop().to_string();
  const plastic_data d = plastic_data_names(in);
  // The projection is looked up only after all the arguments are read, so a wrong type in the
  // input is reported before an unknown projection name.
  const velmor::abstract_constraints_projection *proj = constraints_projection_from_name(projname);
  velmor::elastoplasticity_next_iter(mo.model(), mim, var, *proj, d.lambda, d.mu, d.threshold, d.sigma);
}

void compute_plastic_part(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  const velmor::mesh_im &mim = to_velmorint_mesh_im(in.pop())->mesh_im();
  // The target space comes second here, ahead of the variable; from there on the arguments are
  // those of elastoplasticity_next_iter.
  const velmor::mesh_fem &mf_pl = to_velmorint_mesh_fem(in.pop())->mesh_fem();
  const std::string var = in.pop().to_string(), projname = in.pop().to_string();
  const plastic_data d = plastic_data_names(in);
  const velmor::abstract_constraints_projection *proj = constraints_projection_from_name(projname);
  // Its length comes from MF, the space on which the plastic part is returned, and not from the
  // variable's own space.
  std::vector<double> P(mf_pl.nb_dof());
  velmor::compute_plastic_part(mo.model(), mim, mf_pl, var, *proj, d.lambda, d.mu, d.threshold, d.sigma, P);
  vector_to_darray(out, P);
}

void matrix_term(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  // Both the brick and the term number are shifted: with base 1, the pair 1 1 means term 0 of
  // brick 0.
  const size_type ib = size_type(in.pop().to_integer() - base());
  const size_type it = size_type(in.pop().to_integer() - base());
  const velmor::model &md = mo.model();
  if (md.is_complex()) {
    velmor::model_complex_sparse_matrix m(md.linear_complex_matrix_term(ib, it));
    out.pop().from_sparse(m);
  } else {
    velmor::model_real_sparse_matrix m(md.linear_real_matrix_term(ib, it));
    out.pop().from_sparse(m);
  }
}

void char_(mexargs_in &, mexargs_out &, velmorint_model &) { LAVO_THROW_ERROR("Sorry, function to be done"); }

void display(mexargs_in &, mexargs_out &, velmorint_model &mo) {
  const velmor::model &md = mo.model();
  // Prints only the kind and the size of the model; its contents are left to listvar and
  // listbricks.
  infomsg() << (md.is_complex() ? "Complex " : "Real ") << "vmModel object with " << md.nb_dof()
            << " degrees of freedom\n";
}

void fill_table(table_type::map_type &t) {
  table_type::add<is_complex>(t, "is_complex", 0, 0, 0, 1, "- -> ?");
  table_type::add<tangent_matrix>(t, "tangent_matrix", 0, 0, 0, 1, "- -> ?");
  table_type::add<rhs>(t, "rhs", 0, 0, 0, 1, "- -> ?");
  table_type::add<memsize>(t, "memsize", 0, 0, 0, 1, "- -> ?");
  table_type::add<listvar>(t, "listvar", 0, 0, 0, 0, "- -> -");
  table_type::add<listbricks>(t, "listbricks", 0, 0, 0, 0, "- -> -");
  table_type::add<variable>(t, "variable", 1, 2, 0, 1, "NAME [COPY] -> ?");
  table_type::add<mult_varname_dirichlet>(t, "mult varname Dirichlet", 1, 1, 0, 1, "IB -> NAME");
  table_type::add<interval_of_variable>(t, "interval of variable", 1, 1, 0, 1, "NAME -> ?");
  table_type::add<from_variables>(t, "from variables", 0, 0, 0, 1, "- -> ?");
  table_type::add<assembly>(t, "assembly", 0, 1, 0, 1, "[OPTION] -> ?");
  // The limit of 15 counts words, so an option that takes a value uses up two of them.
  table_type::add<solve>(t, "solve", 0, 15, 0, 2, "[OPTION [VALUE]] ...15 -> [ITER] [CONV]");
  // The maximum follows from continuation_options: h_init, epsilon, max_res_solve and lsolver take
  // 8 words with their values, a noise word 1, and with PARAM and T_GAMMA that makes 11. An option
  // added there calls for a larger count here.
  table_type::add<init_continuation>(t, "init Moore-Penrose continuation", 2, 11, 0, 3,
                                     "PARAM T_GAMMA [OPTION [VALUE]] ...11 -> T_X T_GAMMA H");
  // Counted the same way: ten real options take 20 words, lsolver, max_iter and thr_iter 6, a
  // noise word 1, and the four leading arguments bring the total to 31.
  table_type::add<continuation_step>(t, "Moore-Penrose continuation", 4, 31, 0, 3,
                                     "PARAM T_X T_GAMMA H [OPTION [VALUE]] ...31 -> T_X T_GAMMA H");
  table_type::add<isotropic_linearized_stress>(t, "compute isotropic linearized Von Mises or Tresca", 4, 5, 0, 1,
                                               "VAR LAMBDA MU MF [VERSION] -> VM");
  table_type::add<compute_Von_Mises_or_Tresca>(t, "compute Von Mises or Tresca", 4, 5, 0, 1,
                                               "VAR LAW PARAMS MF [VERSION] -> VM");
  table_type::add<compute_elastoplasticity_Von_Mises_or_Tresca>(t, "compute elastoplasticity Von Mises or Tresca", 2, 3,
                                                                0, 1, "SIGMA MF [VERSION] -> VM");
  table_type::add<elastoplasticity_next_iter>(t, "elastoplasticity next iter", 7, 7, 0, 1,
                                              "MIM VAR PROJECTION LAMBDA MU THRESHOLD SIGMA -> -");
  table_type::add<compute_plastic_part>(t, "compute plastic part", 8, 8, 0, 1,
                                        "MIM MF VAR PROJECTION LAMBDA MU THRESHOLD SIGMA -> V");
  table_type::add<matrix_term>(t, "matrix term", 2, 2, 0, 1, "IB IT -> ?");
  table_type::add<char_>(t, "char", 0, 0, 0, 1, "- -> ?");
  table_type::add<display>(t, "display", 0, 0, 0, 0, "- -> -");
}
// Gives fill_table to the command listing too, so a row added above serves both the listing and
// the dispatch.
const table_listing listed("vm_model_get", "", list_of<table_type, fill_table>);

} // namespace

void vm_model_get(mexargs_in &in, mexargs_out &out) {
  // Static, so the table is kept from one call to the next instead of being built each time.
  static table_type table;
  table.dispatch(fill_table, [](mexarg_in &a) -> velmorint_model & { return *to_velmorint_model(a); }, in, out);
}

} // namespace velmorint
