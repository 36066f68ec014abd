// vm_geotrans_get: queries about a geometric transformation handle.
#include "geometry/bgeot_geometric_trans.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/core/velmorint_object_subcommand.h"
#include "interface/core/velmorint_outputs.h"

namespace velmorint {

namespace {

// Answers one named query about a geometric transformation handle. The entry point passes both
// argument lists to a table, which turns the handle argument into a transformation through to_pgt
// and runs the query registered under the requested name. The queries share one signature, keep no
// state between calls and, except for display, write their result to the output list. Only
// transform reads further arguments.
typedef object_command_table<const bgeot::pgeometric_trans &> table_type;

void dim(mexargs_in &, mexargs_out &out, const bgeot::pgeometric_trans &pgt) { out.pop().from_scalar(pgt->dim()); }

void is_linear(mexargs_in &, mexargs_out &out, const bgeot::pgeometric_trans &pgt) {
  out.pop().from_scalar(pgt->is_linear() ? 1 : 0);
}

void nbpts(mexargs_in &, mexargs_out &out, const bgeot::pgeometric_trans &pgt) {
  out.pop().from_scalar(pgt->nb_points());
}

void pts(mexargs_in &, mexargs_out &out, const bgeot::pgeometric_trans &pgt) {
  mexarg_out o = out.pop();
  points_to_darray(o, pgt->geometric_nodes());
}

void normals(mexargs_in &, mexargs_out &out, const bgeot::pgeometric_trans &pgt) {
  mexarg_out o = out.pop();
  // The iterator pair rebuilds the normals as a vector of base_node, so the output helper that
  // serves pts can serve them too.
  points_to_darray(o, std::vector<bgeot::base_node>(pgt->normals().begin(), pgt->normals().end()));
}

void transform(mexargs_in &in, mexargs_out &out, const bgeot::pgeometric_trans &pgt) {
  const mexarg_in &ga = in.pop();
  // Both sizes stay open here because the column count is checked just below, with a message that
  // names the argument.
  darray g = ga.to_darray(-1, -1, 1);
  // One column per node: a shorter node matrix would be read past its end.
  if (g.getn() != pgt->nb_points())
    VELMORINT_THROW_BADARG("Argument " << ga.argnum << " should have one column per point of the transformation ("
                                       << pgt->nb_points() << "), not " << g.getn());
  bgeot::base_matrix G = g.to_dense_matrix();
  // The rows of p are fixed by the transformation's own dimension, while the rows of the result
  // follow the node matrix. With dim() 2, a 3 x 4 node matrix and 5 points, w is 3 x 5.
  darray p = in.pop().to_darray(int(pgt->dim()), -1);
  const unsigned m = G.nrows(), np = p.getn();
  darray w = out.pop().create_darray(m, np);
  for (unsigned e = 0; e < np; ++e) {
    bgeot::base_node x = pgt->transform(p.col_to_small_vector(e), G);
    for (unsigned i = 0; i < m; ++i) w(i, e) = x[i];
  }
}

void char_(mexargs_in &, mexargs_out &out, const bgeot::pgeometric_trans &pgt) {
  out.pop().from_string(bgeot::geotrans_name(pgt));
}

void display(mexargs_in &, mexargs_out &, const bgeot::pgeometric_trans &pgt) {
  infomsg() << "vmGeoTrans object " << bgeot::geotrans_name(pgt) << " in dimension " << int(pgt->dim()) << ", with "
            << pgt->nb_points() << " points \n";
}

void fill_table(table_type::map_type &m) {
  // The numbers are the least and greatest counts of inputs, then of outputs, not counting the
  // handle and the query name.
  table_type::add<dim>(m, "dim", 0, 0, 0, 1, "- -> ?");
  table_type::add<is_linear>(m, "is_linear", 0, 0, 0, 1, "- -> ?");
  table_type::add<nbpts>(m, "nbpts", 0, 0, 0, 1, "- -> ?");
  table_type::add<pts>(m, "pts", 0, 0, 0, 1, "- -> ?");
  table_type::add<normals>(m, "normals", 0, 0, 0, 1, "- -> ?");
  table_type::add<transform>(m, "transform", 2, 2, 0, 1, "PTS NODES -> ?");
  table_type::add<char_>(m, "char", 0, 0, 0, 1, "- -> ?");
  table_type::add<display>(m, "display", 0, 0, 0, 0, "- -> -");
}
const table_listing listed("vm_geotrans_get", "", list_of<table_type, fill_table>);

} // namespace

void vm_geotrans_get(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.dispatch(fill_table, [](const mexarg_in &a) { return to_pgt(a); }, in, out);
}

} // namespace velmorint
