// vm_mesh_fem_set: changes a finite element space in place: elements, Qdim, reduction,
// dof partition, and the dofs kept by a partial space.
#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_partial_mesh_fem.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_fem.h"
#include "interface/core/velmorint_gsparse.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

using bgeot::size_type;
using velmor::mesh_fem;

// Picks a change by name from a static table and applies it to the space taken from the first
// argument. Each change is a free function that pops its arguments in order and calls the matching
// setter of mesh_fem; sub wraps it for the table. There is no output parameter, since these
// commands return nothing. Convex and dof lists are shifted by base(), while degrees, flags and
// partition values are not. Arguments are generally converted before the setter is called, so a
// bad argument leaves the space as it was.
struct sub_vm_mf_set : public sub_command {
  virtual void run(mexargs_in &in, mesh_fem &mf) = 0;
};
typedef sub_command_table<sub_vm_mf_set> table_type;

template <void (*F)(mexargs_in &, mesh_fem &)> struct sub : public sub_vm_mf_set {
  void run(mexargs_in &in, mesh_fem &mf) override { F(in, mf); }
};

int base() { return current_interface_config().base_index; }

// Convexes named by the next argument, matched against those of the mesh and turned into internal
// numbers. It pops without looking, so callers must first check that an argument remains.
dal::bit_vector convex_list(mexargs_in &in, const mesh_fem &mf) {
  return in.pop().to_bit_vector(&mf.linked_mesh().convex_index(), -base());
}

void fem(mexargs_in &in, mesh_fem &mf) {
  const velmor::pfem pf = to_fem_pointer(in.pop());
  if (in.remaining() == 1) {
    const dal::bit_vector cvs = convex_list(in, mf);
    // A mismatch between the element's reference shape and the convex gives a warning per convex
    // and does not stop the command. Basic structures are compared so that a higher-degree
    // geometry of the same shape does not count as different.
    for (size_type cv : cvs)
      if (pf->reference_convex(cv)->structure()->basic_structure() !=
          mf.linked_mesh().structure_of_convex(cv)->basic_structure())
        infomsg() << "Warning: structure of the FEM seems to be incompatible with the structure of the convex (if "
                     "you are using high degree geom. transf. ignore this)\n";
    mf.set_element(cvs, pf);
  } else {
    mf.set_element(pf);
  }
}

// Sets the classical element of degree K on the listed convexes, or through the overload without a
// list when none is given. DISCONTINUOUS chooses the family and whether alpha is read.
template <bool DISCONTINUOUS> void classical(mexargs_in &in, mesh_fem &mf) {
  const velmor::short_type K = velmor::short_type(in.pop().to_integer(0, 255));
  double alpha = 0;
  // The second argument is read as alpha whenever the discontinuous command has one. To name
  // convexes the caller must therefore give alpha too: K, 0, list.
  if (DISCONTINUOUS && in.remaining()) alpha = in.pop().to_scalar(-1e300, 1e300);
  if (in.remaining()) {
    const dal::bit_vector cvs = convex_list(in, mf);
    if (DISCONTINUOUS)
      mf.set_classical_discontinuous_element(cvs, K, alpha);
    else
      mf.set_classical_element(cvs, K);
  } else if (DISCONTINUOUS) {
    mf.set_classical_discontinuous_element(K, alpha);
  } else {
    mf.set_classical_element(K);
  }
}

void qdim(mexargs_in &in, mesh_fem &mf) { mf.set_qdim(velmor::dim_type(in.pop().to_integer(1, 255))); }

// A real sparse argument as a column-compressed matrix, whatever its storage.
velmor::reduction_matrix_type real_csc(const mexarg_in &a) {
  psparse_storage s = a.to_sparse();
  // The type is tested before the storage is opened, because both routes below read real values.
  if (s->is_complex()) throw velmorint_bad_arg("Reduction and extension matrices should be real matrices");
  // A matrix in WSC form is converted by the constructor; another storage is read through its real
  // CSC view. Both end in the same type, so callers need not know what they were given.
  if (s->storage() == sparse_storage::WSC) return velmor::reduction_matrix_type(s->real_wsc());
  velmor::reduction_matrix_type c;
  c.init_from_csc_ref(s->real_csc());
  return c;
}

void reduction_matrices(mexargs_in &in, mesh_fem &mf) {
  // R is popped before E, in the order of the signature. Both are converted before the space is
  // touched, so a complex E cannot leave it with a new R and an old E.
  const velmor::reduction_matrix_type R = real_csc(in.pop());
  const velmor::reduction_matrix_type Ec = real_csc(in.pop());
  // The extension matrix is kept by rows, unlike the reduction matrix, so the column form is
  // converted once more.
  mf.assign_reduction_matrices(R, velmor::extension_matrix_type(Ec));
}

// Switches the use of the reduction by a flag, where any value from 1 to 255 means on. The
// matrices themselves are set by reduction_matrices.
void reduction(mexargs_in &in, mesh_fem &mf) { mf.set_reduction(in.pop().to_integer(0, 255) != 0); }

void dof_partition(mexargs_in &in, mesh_fem &mf) {
  const dal::bit_vector &cvs = mf.linked_mesh().convex_index();
  // One value per convex slot up to the last convex, holes included: convexes 0 and 3 need 4
  // values. An empty mesh needs none, and the card test avoids asking for its last convex.
  const size_type n = cvs.card() ? cvs.last_true() + 1 : 0;
  const iarray p = in.pop().to_iarray(int(n));
  // Values are stored without a base shift, as the query of the same name returns them.
  for (size_type i = 0; i < n; ++i) mf.set_dof_partition(i, size_type(p[i]));
}

void set_partial(mexargs_in &in, mesh_fem &mf) {
  const dal::bit_vector dofs = in.pop().to_bit_vector(nullptr, -base());
  // Stays empty when the second list is omitted, and adapt then receives an empty set.
  dal::bit_vector rcvs;
  if (in.remaining()) rcvs = in.pop().to_bit_vector(nullptr, -base());
  // Only a partial space can change its set of kept dofs, so the object's real type is tested; a
  // different kind of space gets an error and is not changed.
  velmor::partial_mesh_fem *p = dynamic_cast<velmor::partial_mesh_fem *>(&mf);
  if (!p) throw velmorint_bad_arg("The command 'set partial' can only be applied to a partial mesh_fem object");
  p->adapt(dofs, rcvs);
}

// The first two numbers bound the inputs after the command name. The last two are 0 throughout,
// since no change returns a value.
void fill_table(table_type::map_type &t) {
  table_type::add<sub<fem>>(t, "fem", 1, 2, 0, 0, "F [CVIDS] -> -");
  table_type::add<sub<classical<false>>>(t, "classical fem", 1, 2, 0, 0, "K [CVIDS] -> -");
  // Up to three inputs, one more than the continuous form, because of alpha.
  table_type::add<sub<classical<true>>>(t, "classical discontinuous fem", 1, 3, 0, 0, "K [ALPHA] [CVIDS] -> -");
  table_type::add<sub<qdim>>(t, "qdim", 1, 1, 0, 0, "Q -> -");
  table_type::add<sub<reduction_matrices>>(t, "reduction matrices", 2, 2, 0, 0, "R E -> -");
  table_type::add<sub<reduction>>(t, "reduction", 1, 1, 0, 0, "FLAG -> -");
  table_type::add<sub<dof_partition>>(t, "dof partition", 1, 1, 0, 0, "P -> -");
  table_type::add<sub<set_partial>>(t, "set partial", 1, 2, 0, 0, "DOFS [RCVS] -> -");
}
const table_listing listed("vm_mesh_fem_set", "", list_of<table_type, fill_table>);

} // namespace

void vm_mesh_fem_set(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.fill_once(fill_table);
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  // The reference is not const, unlike in vm_mesh_fem_get: changes act on the caller's object
  // itself and are seen by whatever else uses it.
  mesh_fem &mf = to_velmorint_mesh_fem(in.pop(), true)->mesh_fem();
  const std::string name = in.pop().to_string();
  table.select(name, in, out).run(in, mf);
}

} // namespace velmorint
