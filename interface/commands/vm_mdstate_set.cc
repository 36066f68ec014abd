// vm_mdstate_set: computes into a legacy model state (residual, tangent matrix, reduced
// system) or changes it (state vector, clear).
#include "interface/core/velmorint.h"
#include "interface/objects/velmorint_mdbrick.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

template <typename MS, typename B> void run(const std::string &cmd, mexargs_in &in, mexargs_out &out, MS &s,
                                            B &(velmorint_mdbrick::*brick_of)() const, bool complex) {
  using T = typename MS::value_type;
  auto is = [&](const char *k, int min_in, int max_in, int max_out) {
    return check_cmd(cmd, k, in, out, min_in, max_in, 0, max_out);
  };
  auto brick = [&]() -> B & {
    velmorint_mdbrick *b = to_velmorint_mdbrick(in.pop());
    if (b->is_complex() != complex) throw velmorint_bad_arg("MdState and MdBrick not compatible (real/complex)");
    return (b->*brick_of)();
  };
  if (is("compute_reduced_system", 0, 0, 0)) {
    s.compute_reduced_system();
  } else if (is("compute_reduced_residual", 0, 0, 0)) {
    s.compute_reduced_residual();
  } else if (is("compute_residual", 1, 1, 0)) {
    brick().compute_residual(s, 0, 0);
  } else if (is("compute_tangent_matrix", 1, 1, 0)) {
    brick().compute_tangent_matrix(s, 0, 0);
  } else if (is("state", 1, 1, 0)) {
    if constexpr (std::is_same_v<T, double>) {
      darray a = in.pop().to_darray();
      s.state().assign(a.begin(), a.end());
    } else {
      carray a = in.pop().to_carray();
      s.state().assign(a.begin(), a.end());
    }
  } else if (is("clear", 0, 0, 1)) {
    s.clear();
  } else {
    bad_cmd(cmd);
  }
}

} // namespace

void vm_mdstate_set(mexargs_in &in, mexargs_out &out) {
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  velmorint_mdstate *so = to_velmorint_mdstate(in.pop(), true);
  const std::string cmd = in.pop().to_string();
  if (so->is_complex()) run(cmd, in, out, so->complex_state(), &velmorint_mdbrick::complex_brick, true);
  else run(cmd, in, out, so->real_state(), &velmorint_mdbrick::real_brick, false);
}

} // namespace velmorint
