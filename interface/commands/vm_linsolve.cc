// vm_linsolve: solves one sparse linear system by GMRES, CG, BiCGStab (with an optional
// preconditioner object and options) or directly by SuperLU.
#include "core/core_error.h"
#include "lavo/lavo_iter.h"
#include "lavo/lavo_solver_bicgstab.h"
#include "lavo/lavo_solver_cg.h"
#include "lavo/lavo_solver_gmres.h"
#include "lavo/velmor_superlu.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/core/velmorint_finite.h"
#include "interface/core/velmorint_misc.h"
#include "interface/objects/velmorint_precond.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

enum solver_kind { GMRES, CG, BICGSTAB };

struct sub_vm_linsolve : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out) = 0;
};
typedef sub_command_table<sub_vm_linsolve> table_type;

// The controller's callback: the test hook when one is set, then the interruption check.
void interruptible_test(const lavo::iteration_controller &it) {
  if (linsolve_test_hook) linsolve_test_hook(it);
  check_interrupt();
}

// Pops M; complex arithmetic when M is complex. A real M with a complex right-hand side is
// refused rather than silently dropping the imaginary parts.
psparse_storage pop_system_matrix(mexargs_in &in, bool &complex_system) {
  psparse_storage m = in.pop().to_sparse();
  complex_system = m->is_complex();
  if (!complex_system && in.remaining() && in.front().is_complex())
    throw velmorint_bad_arg("please use a real right hand side, or convert the sparse matrix to a complex one");
  return m;
}

template <typename T> garray<T> pop_vector(mexargs_in &in, int n);
template <> darray pop_vector<double>(mexargs_in &in, int n) { return in.pop().to_darray(n); }
template <> carray pop_vector<std::complex<double>>(mexargs_in &in, int n) { return in.pop().to_carray(n); }

template <typename T> lavo::csc_matrix_ref<T> csc_of(const sparse_storage &m);
template <> lavo::csc_matrix_ref<double> csc_of<double>(const sparse_storage &m) { return m.real_csc(); }
template <> lavo::csc_matrix_ref<std::complex<double>> csc_of<std::complex<double>>(const sparse_storage &m) {
  return m.cplx_csc();
}

template <typename T> void iterative_solve(sparse_storage &m, solver_kind kind, mexargs_in &in, mexargs_out &out) {
  const size_type n = m.nrows();
  const garray<T> b = pop_vector<T>(in, int(n));
  // Before anything is made or changed: a Krylov solve of such a system either ends on a
  // residual that is not a number or, with an infinite entry, may never move from its start.
  refuse_non_finite(m, b, "The system to solve");
  garray<T> x = lavo::is_complex_v<T> ? garray<T>(out.pop().create_carray_v(n)) : garray<T>(out.pop().create_darray_v(n));
  int restart = 50;
  if (in.remaining() && kind == GMRES) restart = in.pop().to_integer(1, 1000000);
  gprecond<T> identity;
  gprecond<T> *p = &identity;
  if (in.remaining()) p = &to_velmorint_precond(in.pop())->precond(T());
  p->set_dimensions(m.nrows(), m.ncols());

  lavo::iteration_controller it;
  set_iteration_interrupt_check(1e-16, it);
  it.set_callback(interruptible_test);
  while (in.remaining() && in.front().is_string()) {
    const std::string opt = in.pop().to_string();
    if (cmd_strmatch(opt, "noisy")) {
      it.set_noisy(1);
    } else if (cmd_strmatch(opt, "very noisy")) {
      it.set_noisy(3);
    } else if (cmd_strmatch(opt, "res") || cmd_strmatch(opt, "maxiter")) {
      if (!in.remaining()) throw velmorint_bad_arg("missing value after '" + opt + "'");
      if (cmd_strmatch(opt, "res"))
        it.set_tolerance(in.pop().to_scalar(0, 1e100));
      else
        it.set_maxiter(lavo::size_type(in.pop().to_integer(1, 2147483647)));
    }
  }
  if (in.remaining()) throw velmorint_bad_arg("too much arguments");

  m.to_csc();
  const lavo::csc_matrix_ref<T> a = csc_of<T>(m);
  switch (kind) {
  case GMRES: lavo::gmres(a, x, b, *p, restart, it); break;
  case CG: lavo::cg(a, x, b, *p, it); break;
  case BICGSTAB: lavo::bicgstab(a, x, b, *p, it); break;
  }
}

template <solver_kind K> struct iterative_sub : public sub_vm_linsolve {
  void run(mexargs_in &in, mexargs_out &out) override {
    bool complex_system;
    psparse_storage m = pop_system_matrix(in, complex_system);
    if (complex_system)
      iterative_solve<std::complex<double>>(*m, K, in, out);
    else
      iterative_solve<double>(*m, K, in, out);
  }
};

// x shaped like b; the condition number 1/rcond (0 when rcond is 0) when asked for.
template <typename T> void superlu_solve_command(sparse_storage &m, mexargs_in &in, mexargs_out &out) {
  const garray<T> b = pop_vector<T>(in, int(m.nrows()));
  // SuperLU takes a NaN pivot for a zero one, and a NaN in b for an answer.
  refuse_non_finite(m, b, "The system to solve");
  garray<T> x = lavo::is_complex_v<T> ? garray<T>(out.pop().create_carray(b.getm(), b.getn()))
                                      : garray<T>(out.pop().create_darray(b.getm(), b.getn()));
  m.to_csc();
  double rcond = 0;
  lavo::SuperLU_solve(csc_of<T>(m), x, b, rcond, lavo::superlu_mmd_ata);
  if (out.narg() >= 2) out.pop().from_scalar(rcond != 0 ? 1.0 / rcond : 0.0);
}

struct superlu_sub : public sub_vm_linsolve {
  void run(mexargs_in &in, mexargs_out &out) override {
    bool complex_system;
    psparse_storage m = pop_system_matrix(in, complex_system);
    if (complex_system)
      superlu_solve_command<std::complex<double>>(*m, in, out);
    else
      superlu_solve_command<double>(*m, in, out);
  }
};

void fill_table(table_type::map_type &t) {
  table_type::add<iterative_sub<GMRES>>(t, "gmres", 2, 30, 0, 1, "K B [RESTART] [P] [OPTION [VALUE]] ...30 -> U");
  table_type::add<iterative_sub<CG>>(t, "cg", 2, 30, 0, 1, "K B [P] [OPTION [VALUE]] ...30 -> U");
  table_type::add<iterative_sub<BICGSTAB>>(t, "bicgstab", 2, 30, 0, 1, "K B [P] [OPTION [VALUE]] ...30 -> U");
  table_type::add<superlu_sub>(t, "lu", 2, 2, 0, 2, "K B -> U [COND]");
  table_type::add<superlu_sub>(t, "superlu", 2, 2, 0, 2, "K B -> U [COND]");
}
const table_listing listed("vm_linsolve", "", list_of<table_type, fill_table>);

} // namespace

void vm_linsolve(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.dispatch(fill_table, in, out);
}

} // namespace velmorint
