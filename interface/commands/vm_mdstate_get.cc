// vm_mdstate_get: reads a legacy model state (matrices, vectors, the reduced system) and
// maps reduced vectors back to the full unknowns.
#include "core/lavo_error.h"
#include "lavo/lavo_kernels.h"
#include "interface/core/velmorint.h"
#include "interface/objects/velmorint_mdbrick.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

using velmor::size_type;

/// A copy in write storage, stored zeros left out, as the sparse output.
template <typename T> void sparse_out(mexarg_out o, const lavo::col_matrix<lavo::rsvector<T>> &M) {
  lavo::col_matrix<lavo::wsvector<T>> w(M.nrows(), M.ncols());
  for (size_type j = 0; j < M.ncols(); ++j) {
    auto &col = w.col(j).base();
    for (auto it = M.col(j).begin(); it != M.col(j).end(); ++it)
      if (it.value() != T(0)) col.emplace_hint(col.end(), it.index(), it.value());
  }
  o.from_sparse(w);
}

void vector_out(mexarg_out o, const std::vector<double> &v) {
  darray a = o.create_darray_h(unsigned(v.size()));
  std::copy(v.begin(), v.end(), a.begin());
}
void vector_out(mexarg_out o, const std::vector<std::complex<double>> &v) {
  carray a = o.create_carray_h(unsigned(v.size()));
  std::copy(v.begin(), v.end(), a.begin());
}

template <typename MS> void run(const std::string &cmd, mexargs_in &in, mexargs_out &out, MS &s) {
  using T = typename MS::value_type;
  auto is = [&](const char *k, int min_in, int max_in, int max_out) {
    return check_cmd(cmd, k, in, out, min_in, max_in, 0, max_out);
  };
  if (is("is_complex", 0, 0, 1)) {
    out.pop().from_integer(std::is_same_v<T, double> ? 0 : 1);
  } else if (is("tangent_matrix", 0, 0, 1)) {
    sparse_out(out.pop(), s.tangent_matrix());
  } else if (is("constraints_matrix", 0, 0, 1)) {
    sparse_out(out.pop(), s.constraints_matrix());
  } else if (is("reduced_tangent_matrix", 0, 0, 1)) {
    sparse_out(out.pop(), s.reduced_tangent_matrix());
  } else if (is("constraints_nullspace", 0, 0, 1)) {
    sparse_out(out.pop(), s.nullspace_matrix());
  } else if (is("state", 0, 0, 1)) {
    vector_out(out.pop(), s.state());
  } else if (is("residual", 0, 0, 1)) {
    vector_out(out.pop(), s.residual());
  } else if (is("reduced_residual", 0, 0, 1)) {
    vector_out(out.pop(), s.reduced_residual());
  } else if (is("unreduce", 1, 1, 1)) {
    const int k = int(s.reduced_residual().size());
    std::vector<T> ur, u(s.residual().size());
    if constexpr (std::is_same_v<T, double>) {
      darray a = in.pop().to_darray(k);
      ur.assign(a.begin(), a.end());
    } else {
      carray a = in.pop().to_carray(k);
      ur.assign(a.begin(), a.end());
    }
    s.unreduced_solution(ur, u);
    vector_out(out.pop(), u);
  } else if (is("memsize", 0, 0, 1)) {
    // Filled by the caller, which knows the object.
  } else if (is("char", 0, 0, 1)) {
    LAVO_THROW_ERROR("Sorry, function to be done");
  } else if (is("display", 0, 0, 0)) {
    infomsg() << "vmMdState object\n";
  } else {
    bad_cmd(cmd);
  }
}

} // namespace

void vm_mdstate_get(mexargs_in &in, mexargs_out &out) {
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  velmorint_mdstate *so = to_velmorint_mdstate(in.pop());
  const std::string cmd = in.pop().to_string();
  if (cmd_strmatch(cmd, "memsize")) {
    check_cmd(cmd, "memsize", in, out, 0, 0, 0, 1);
    out.pop().from_integer(int(so->memory_size()));
    return;
  }
  if (so->is_complex()) run(cmd, in, out, so->complex_state());
  else run(cmd, in, out, so->real_state());
}

} // namespace velmorint
