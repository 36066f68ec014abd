// vm_slice_set: replaces the coordinates of the points of a slice.
#include "slice/velmor_mesh_slice.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_mesh_slice.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

// Overwrites the point coordinates of an existing mesh slice; the number of points stays the same,
// but their dimension may change. The command dispatches through a static table to pts, with
// pop_writable_slice turning an argument into the slice.
typedef object_command_table<velmor::stored_mesh_slice &> table_type;

void pts(mexargs_in &in, mexargs_out &, velmor::stored_mesh_slice &sl) {
  const darray P = in.pop().to_darray(-1, int(sl.nb_points()), 1);
  const unsigned w = P.getm();
  unsigned v = 0;
  for (unsigned d = 0; d < sl.simplex_counts().size(); ++d)
    if (sl.simplex_counts()[d]) v = d;
  // v is the highest dimension that has simplexes: counts {4, 0, 7} give v = 2, so coordinates
  // with one row are refused here, before the slice is changed.
  if (w < v)
    VELMORINT_THROW_ERROR("can't reduce the dimension of the slice to " << w << " (it contains simplexes of dimension "
                                                                        << v << ")");
  // The dimension is set first, because set_points receives a bare iterator and no row count.
  sl.set_dimension(w);
  sl.set_points(P.begin());
}

void fill_table(table_type::map_type &t) { table_type::add<pts>(t, "pts", 1, 1, 0, 0, "PTS -> -"); }
const table_listing listed("vm_slice_set", "", list_of<table_type, fill_table>);

velmor::stored_mesh_slice &pop_writable_slice(const mexarg_in &a) { return to_velmorint_mesh_slice(a, true)->slice(); }

} // namespace

void vm_slice_set(mexargs_in &in, mexargs_out &out) {
  static table_type table(name_policy::as_typed);
  table.dispatch(fill_table, pop_writable_slice, in, out);
}

} // namespace velmorint
