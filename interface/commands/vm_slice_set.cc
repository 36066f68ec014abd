// vm_slice_set: replaces the coordinates of the points of a slice.
#include "slice/velmor_mesh_slice.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/objects/velmorint_mesh_slice.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

void vm_slice_set(mexargs_in &in, mexargs_out &out) {
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  velmor::stored_mesh_slice &sl = to_velmorint_mesh_slice(in.pop(), true)->slice();
  const std::string cmd = in.pop().to_string();
  if (!check_cmd(cmd, "pts", in, out, 1, 1, 0, 0)) bad_cmd(cmd);
  const darray P = in.pop().to_darray(-1, int(sl.nb_points()), 1);
  const unsigned w = P.getm();
  unsigned v = 0;
  for (unsigned d = 0; d < sl.simplex_counts().size(); ++d)
    if (sl.simplex_counts()[d]) v = d;
  if (w < v)
    VELMORINT_THROW_ERROR("can't reduce the dimension of the slice to " << w << " (it contains simplexes of dimension "
                                                                        << v << ")");
  sl.set_dimension(w);
  sl.set_points(P.begin());
}

} // namespace velmorint
