// vm_asm: assembly of matrices and vectors. "volumic" and "boundary" run a program of the
// assembly language; the other sub-commands call the predefined procedures, which this
// build does not have yet: they answer "this sub-command is not available in this build".
// A program from here has no nonlinear term to refer to (NonLin$n does not exist).
#include <deque>
#include <string>

#include "velmor/velmor_mesh.h"
#include "velmor/velmor_mesh_fem.h"
#include "velmor/velmor_mesh_im.h"
#include "velmor/velmor_mesh_region.h"
#include "velmorint.h"
#include "velmorint_args.h"
#include "velmorint_asm.h"
#include "velmorint_mesh.h"
#include "velmorint_mesh_fem.h"
#include "velmorint_mesh_im.h"
#include "velmorint_subcommand.h"
#include "velmorint_workspace.h"

namespace velmorint {

namespace {

struct sub_vm_asm : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out) = 0;
};

typedef sub_command_table<sub_vm_asm> table_type;

struct sub_not_available : sub_vm_asm {
  void run(mexargs_in &, mexargs_out &) override {
    throw velmorint_bad_arg("this sub-command is not available in this build");
  }
};

// The generic assembly of a program text. Arguments: the region (a region number for
// "boundary"; for "volumic" an optional region number or convex/face list), the text,
// one or more integration methods, spaces, then data arrays. Outputs: the matrices the
// program made, then its vectors, by output number.
void asm_generic(mexargs_in &in, mexargs_out &out, bool boundary) {
  bool numbered = false, listed = false;
  int region_number = -1;
  velmor::mesh_region listed_region;
  if (boundary) {
    region_number = in.pop().to_integer();
    numbered = true;
  } else if (in.remaining() && !in.front().is_string()) {
    const mexarg_in a = in.pop();
    if (a.is_integer()) {
      region_number = a.to_integer();
      numbered = true;
    } else {
      listed_region = to_mesh_region(a);
      listed = true;
    }
  }
  velmor::generic_assembly ga(in.pop().to_string());
  const velmor::mesh *m = nullptr;
  id_type id, cid;
  while (in.remaining() && in.front().is_object_id(&id, &cid) && cid == MESHIM_CLASS_ID) {
    const velmor::mesh_im &mim = to_velmorint_mesh_im(in.pop())->mesh_im();
    if (!m) m = &mim.linked_mesh();
    ga.add_mesh_im(mim);
  }
  if (!m) throw velmorint_bad_arg("generic assembly without any mesh_im has no sense!");
  while (in.remaining() && in.front().is_object_id(&id, &cid) && cid == MESHFEM_CLASS_ID)
    ga.add_mesh_fem(to_velmorint_mesh_fem(in.pop())->mesh_fem());
  std::deque<darray> data;
  while (in.remaining()) {
    data.push_back(in.pop().to_darray());
    ga.add_data(new velmor::asm_data<darray>(data.back()));
  }
  // The factories outlive the assembly; what they made and did not hand out goes with them.
  velmor::vec_factory<darray_with_vmi_array> vectors;
  velmor::mat_factory<velmor::asm_col_ws_matrix> matrices;
  ga.set_vector_factory(vectors);
  ga.set_matrix_factory(matrices);
  const velmor::mesh_region region = listed     ? listed_region
                                     : numbered ? m->region(velmor::size_type(region_number))
                                                : velmor::mesh_region::all_convexes();
  ga.assemble(region);
  hand_out_outputs(ga, out);
}
template <bool boundary> struct sub_generic : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &out) override { asm_generic(in, out, boundary); }
};

void fill_table(table_type::map_type &m) {
  const int any = -1;
  table_type::add<sub_not_available>(m, "mass matrix", 2, 4, 0, 1);
  table_type::add<sub_not_available>(m, "laplacian", 4, 4, 0, 1);
  table_type::add<sub_not_available>(m, "linear elasticity", 5, 5, 0, 1);
  table_type::add<sub_not_available>(m, "nonlinear elasticity", 6, any, 0, any);
  table_type::add<sub_not_available>(m, "stokes", 5, 5, 2, 2);
  table_type::add<sub_not_available>(m, "helmholtz", 4, 4, 0, 1);
  table_type::add<sub_not_available>(m, "bilaplacian", 4, 4, 0, 1);
  table_type::add<sub_not_available>(m, "bilaplacian KL", 5, 5, 0, 1);
  table_type::add<sub_not_available>(m, "volumic source", 4, 4, 1, 1);
  table_type::add<sub_not_available>(m, "boundary source", 5, 5, 0, 1);
  table_type::add<sub_not_available>(m, "dirichlet", 6, 7, 2, 2);
  table_type::add<sub_not_available>(m, "boundary qu term", 5, 5, 0, 1);
  table_type::add<sub_generic<false>>(m, "volumic", 2, any, 0, any);
  table_type::add<sub_generic<true>>(m, "boundary", 3, any, 0, any);
  table_type::add<sub_not_available>(m, "interpolation matrix", 2, 2, 0, 1);
  table_type::add<sub_not_available>(m, "extrapolation matrix", 2, 2, 0, 1);
  table_type::add<sub_not_available>(m, "contact Uzawa projection", 9, 9, 0, 1);
  table_type::add<sub_not_available>(m, "contact with friction Uzawa projection", 10, 13, 0, 1);
  table_type::add<sub_not_available>(m, "level set normal source term", 7, 7, 0, 1);
}

} // namespace

void vm_asm(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.dispatch(fill_table, in, out);
}

} // namespace velmorint
