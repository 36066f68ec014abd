// vm_fem: the handle of an element of the catalogue, named by a string, or of a new
// element interpolating a space of one mesh on the integration points of another.
#include <string>

#include "fem/velmor_fem.h"
#include "space/velmor_interpolated_fem.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_fem.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/objects/velmorint_mesh_im.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

struct sub_vm_fem : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out) = 0;
};
typedef sub_command_table<sub_vm_fem> table_type;

struct interpolated_fem : public sub_vm_fem {
  void run(mexargs_in &in, mexargs_out &out) override {
    velmorint_mesh_fem *mfo = to_velmorint_mesh_fem(in.pop());
    velmorint_mesh_im *mio = to_velmorint_mesh_im(in.pop());
    dal::bit_vector blocked;
    if (in.remaining()) blocked = in.pop().to_bit_vector(nullptr, -current_interface_config().base_index);
    velmor::pfem pf = velmor::make_interpolated_fem(mfo->mesh_fem(), mio->mesh_im(), true, blocked);
    velmorint_pfem *w = velmorint_pfem::find_or_wrap(pf, 0);
    w->set_needs_convex_number(true);
    workspace().add_used_by(w, mio);
    workspace().add_used_by(w, mfo);
    out.pop().from_object_id(w->get_id(), FEM_CLASS_ID);
  }
};

void fill_table(table_type::map_type &t) {
  table_type::add<interpolated_fem>(t, "interpolated fem", 2, 3, 0, 1, "MF MIM [BLOCKED] -> ?");
}
const table_listing listed("vm_fem", "", list_of<table_type, fill_table>);

} // namespace

void vm_fem(mexargs_in &in, mexargs_out &out) {
  static table_type table(name_policy::as_typed);
  table.fill_once(fill_table);
  const std::string name = pop_sub_command_name(in);
  if (sub_vm_fem *s = table.find(name, in, out)) {
    s->run(in, out);
    return;
  }
  // Any other name is an element of the catalogue; arguments after it are not read.
  velmor::pfem pf = velmor::fem_from_name(name);
  velmorint_pfem *w = velmorint_pfem::find_or_wrap(pf, velmor_object::STATIC_OBJ | velmor_object::CONST_OBJ);
  out.pop().from_object_id(w->get_id(), FEM_CLASS_ID);
}

} // namespace velmorint
