// vm_mesh_set: edits a mesh in place: points, convexes, regions, merging, renumbering
// and refinement.
#include "mesh/velmor_mesh.h"
#include "mesh/velmor_region_number.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/objects/velmorint_mesh_misc.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

using bgeot::size_type;
using velmor::mesh;

// Edits a mesh in place through a table of sub-commands, each a function that receives the mesh
// itself. Point, convex and face numbers are shifted by base() on input and output, while region
// numbers and dimensions are taken as typed. Several functions copy an index before looping over
// it, because the loop changes the mesh the index describes.
typedef object_command_table<mesh &> table_type;

int base() { return current_interface_config().base_index; }

// Called first by the functions that size their input with m.dim(), so that an unusable dimension
// is reported before any array is read.
void check_dim(const mesh &m) {
  const size_type d = m.dim();
  if (d == 0 || d == 255) VELMORINT_THROW_PLAIN_ERROR("mesh object has an invalid dimension");
}

void set_pts(mexargs_in &in, mexargs_out &, mesh &m) {
  const int d = int(m.dim());
  // Columns follow point numbers, gaps included: with points 0, 1 and 3, n is 4 and column 2
  // belongs to no point. The card() test keeps last_true() from being asked of an empty set.
  const int n = m.points_index().card() ? int(m.points_index().last_true()) + 1 : 0;
  darray P = in.pop().to_darray(d, n);
  m.points().move_nodes([&](size_type i, bgeot::base_node &p) {
    for (int k = 0; k < d; ++k) p[k] = P(k, i);
  });
}

void add_point(mexargs_in &in, mexargs_out &out, mesh &m) {
  check_dim(m);
  darray P = in.pop().to_darray(int(m.dim()), -1);
  check_finite_coordinates(P); // before the first point enters: all or none do
  // An array of fewer than two dimensions is one point, or none when it is empty; otherwise each
  // column is a point.
  const unsigned n = P.ndim() < 2 ? (P.size() ? 1 : 0) : P.getn();
  iarray w = out.pop().create_iarray_h(n);
  for (unsigned j = 0; j < n; ++j) w[j] = int(m.add_point(P.col_to_small_vector(j))) + base();
}

void del_point(mexargs_in &in, mexargs_out &, mesh &m) {
  check_dim(m);
  iarray v = in.pop().to_iarray();
  for (int x : v) {
    const long i = long(x) - base();
    // A number below the base is skipped without an error.
    if (i < 0) continue;
    const size_type ip = size_type(i);
    // A point still used by a convex cannot go, since the convex refers to it by number. The
    // message adds base() back to show the number as typed.
    if (m.points_index().is_in(ip) && !m.convex_to_point(ip).empty())
      VELMORINT_THROW_PLAIN_ERROR("Can't remove point " << i + base() << ": a convex is still attached to it.");
    m.points().sup_node(ip);
  }
}

void add_convex(mexargs_in &in, mexargs_out &out, mesh &m) {
  check_dim(m);
  bgeot::pgeometric_trans pgt = to_pgt(in.pop());
  const unsigned np = pgt->nb_points();
  // The array is dimension by points per convex by number of convexes, the last being free: five
  // triangles with 3 points each in 2D come as 2 x 3 x 5.
  darray P = in.pop().to_darray(int(m.dim()), int(np), -1);
  check_finite_coordinates(P);
  const unsigned n = P.getp();
  iarray w = out.pop().create_iarray_h(n);
  std::vector<size_type> ind(np);
  for (unsigned j = 0; j < n; ++j) {
    // ind is refilled for each convex, in the point order of the transformation, which add_convex
    // then reads through the iterator.
    for (unsigned k = 0; k < np; ++k) ind[k] = m.add_point(P.col_to_small_vector(k, j));
    w[j] = int(m.add_convex(pgt, ind.begin())) + base();
  }
}

void del_convex(mexargs_in &in, mexargs_out &, mesh &m) {
  check_dim(m);
  iarray v = in.pop().to_iarray();
  for (int x : v) {
    const long cv = long(x) - base();
    // Numbers are checked one at a time against the current mesh, so a number listed twice fails
    // the second time, its convex being gone.
    if (cv < 0 || !m.convex_index().is_in(size_type(cv)))
      VELMORINT_THROW_PLAIN_ERROR("can't delete convex " << cv + base() << ", it is not part of the mesh");
    m.sup_convex(size_type(cv));
  }
}

void del_convex_of_dim(mexargs_in &in, mexargs_out &, mesh &m) {
  dal::bit_vector dims = in.pop().to_bit_vector(nullptr, 0);
  // A copy, because sup_convex changes the mesh's own index during the loop.
  dal::bit_vector cvs = m.convex_index();
  for (size_type cv : cvs)
    if (dims.is_in(m.structure_of_convex(cv)->dim())) m.sup_convex(cv);
}

void translate(mexargs_in &in, mexargs_out &, mesh &m) {
  check_dim(m);
  darray v = in.pop().to_darray(int(m.dim()), 1);
  m.points().translation(v.col_to_small_vector(0));
}

void transform(mexargs_in &in, mexargs_out &, mesh &m) {
  check_dim(m);
  darray T = in.pop().to_darray(-1, -1, 1);
  m.points().transformation(T.to_dense_matrix());
  // Refinement data kept by the mesh is dropped once the points have been moved by a general
  // matrix; translate keeps it.
  m.drop_Bank_info();
}

void region(mexargs_in &in, mexargs_out &, mesh &m) {
  const size_type r = size_type(in.pop().to_integer(1, int(velmor::max_region_number)));
  const mexarg_in &la = in.pop();
  iarray L = la.to_iarray();
  // A one-dimensional list counts as a single column, so a vector of two entries is one convex and
  // one face, not two convexes.
  const unsigned nd = L.ndim(), rows = L.getm(), cols = nd < 2 ? 1 : L.getn();
  if ((nd > 0 && (rows == 0 || rows > 2)) || (nd > 2 && L.getp() != 1) || (nd > 3 && L.dim(3) != 1))
    throw velmorint_bad_arg("Invalid format for the convex or face list");
  // R is tied to the mesh's region r, and the entries are added to what it already holds; nothing
  // is cleared here.
  velmor::mesh_region R = m.region(r);
  // The size test matters for an empty one-dimensional list, where cols is still 1.
  for (unsigned j = 0; j < cols && L.size(); ++j) {
    const long cv = long(L(0, j)) - base();
    // Without a second row f is -1, which stands for the whole convex. With base 1, the column (3,
    // 2) gives convex 2 and face 1.
    const long f = rows == 2 ? long(L(1, j)) - base() : -1;
    if (cv < 0 || !m.convex_index().is_in(size_type(cv)))
      VELMORINT_THROW_BADARG("Invalid convex number '" << cv + base() << "' at column " << j + base());
    // Compared as long, so that -1 stays below the face count and passes; as an unsigned value it
    // would be huge and be refused.
    if (f >= long(m.structure_of_convex(size_type(cv))->nb_faces()))
      VELMORINT_THROW_BADARG("Invalid face number '" << f + base() << "' at column " << j + base());
    if (f < -1) VELMORINT_THROW_BADARG("Invalid face number '" << f + base() << "' at column " << j + base());
    R.add(size_type(cv), size_type(f));
  }
}

// R1 receives the result; a non-empty result puts R1 in use and tells the mesh's
// dependents, as any other change of a region does.
template <velmor::mesh_region (*OP)(const velmor::mesh_region &, const velmor::mesh_region &)>
void region_operation(mexargs_in &in, mexargs_out &, mesh &m) {
  const size_type r1 = size_type(in.pop().to_integer(1, int(velmor::max_region_number)));
  const size_type r2 = size_type(in.pop().to_integer(1, int(velmor::max_region_number)));
  // Computed in full before R is cleared below, since R1 is also an operand.
  const velmor::mesh_region result = OP(m.region(r1), m.region(r2));
  // With nothing to store and no region to empty, R1 is left unused.
  if (result.is_empty() && !m.has_region(r1)) return;
  velmor::mesh_region R = m.region(r1);
  R.clear();
  // Each item pairs a convex with a bit mask: bit 0 is the whole convex and bit k + 1 is face k.
  // Mask 5 has bits 0 and 2 set, so R.add receives size_type(-1), the whole convex, and then face
  // 1.
  for (const auto &e : result.items())
    for (size_type bit = 0; bit < 32; ++bit)
      if ((e.second >> bit) & 1u) R.add(e.first, bit - 1);
}

void delete_region(mexargs_in &in, mexargs_out &, mesh &m) {
  dal::bit_vector ids = in.pop().to_bit_vector(&m.regions_index(), 0);
  for (size_type r : ids) m.sup_region(r);
}

void merge(mexargs_in &in, mexargs_out &, mesh &m) {
  const mesh &M2 = to_const_mesh(in.pop());
  // A copy, so that the loop stays bounded when M2 is the mesh being edited. Convexes are passed
  // by their points, as M2's point numbers mean nothing in m.
  const dal::bit_vector cvs = M2.convex_index();
  for (size_type cv : cvs) m.add_convex_by_points(M2.trans_of_convex(cv), M2.points_of_convex(cv));
}

void optimize_structure(mexargs_in &, mexargs_out &, mesh &m) { m.optimize_structure(); }

void refine(mexargs_in &in, mexargs_out &, mesh &m) {
  // All convexes are refined unless a list is given, and then only those listed.
  dal::bit_vector b = m.convex_index();
  if (in.remaining()) b = in.pop().to_bit_vector(&m.convex_index(), -base());
  m.Bank_refine(b);
}

void fill_table(table_type::map_type &t) {
  table_type::add<set_pts>(t, "pts", 1, 1, 0, 1, "PTS -> ?");
  table_type::add<add_point>(t, "add point", 1, 1, 0, 1, "PTS -> ?");
  table_type::add<del_point>(t, "del point", 1, 1, 0, 0, "PIDS -> -");
  table_type::add<add_convex>(t, "add convex", 2, 2, 0, 1, "GT PTS -> ?");
  table_type::add<del_convex>(t, "del convex", 1, 1, 0, 0, "CVIDS -> -");
  table_type::add<del_convex_of_dim>(t, "del convex of dim", 1, 1, 0, 0, "DIMS -> -");
  table_type::add<translate>(t, "translate", 1, 1, 0, 0, "V -> -");
  table_type::add<transform>(t, "transform", 1, 1, 0, 0, "T -> -");
  table_type::add<region>(t, "boundary", 2, 2, 0, 0, "RID FACES -> -");
  table_type::add<region>(t, "region", 2, 2, 0, 0, "RID FACES -> -");
  table_type::add<region_operation<velmor::mesh_region::intersection>>(t, "region intersect", 2, 2, 0, 0, "R1 R2 -> -");
  table_type::add<region_operation<velmor::mesh_region::merge>>(t, "region merge", 2, 2, 0, 0, "R1 R2 -> -");
  table_type::add<region_operation<velmor::mesh_region::subtract>>(t, "region substract", 2, 2, 0, 0, "R1 R2 -> -");
  table_type::add<delete_region>(t, "delete boundary", 1, 1, 0, 0, "RIDS -> -");
  table_type::add<delete_region>(t, "delete region", 1, 1, 0, 0, "RIDS -> -");
  table_type::add<merge>(t, "merge", 1, 1, 0, 0, "M2 -> -");
  table_type::add<optimize_structure>(t, "optimize structure", 0, 0, 0, 0, "- -> -");
  table_type::add<refine>(t, "refine", 0, 1, 0, 0, "[CVIDS] -> -");
}
const table_listing listed("vm_mesh_set", "", list_of<table_type, fill_table>);

} // namespace

void vm_mesh_set(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.dispatch(fill_table, [](const mexarg_in &a) -> mesh & { return to_velmorint_mesh(a)->mesh(); }, in, out);
}

} // namespace velmorint
