// vm_fem: the handle of an element of the catalogue, named by a string, or of a new
// element interpolating a space of one mesh on the integration points of another.
#include <string>

#include "fem/velmor_fem.h"
#include "space/velmor_interpolated_fem.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/objects/velmorint_fem.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/objects/velmorint_mesh_im.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

void vm_fem(mexargs_in &in, mexargs_out &out) {
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  const std::string name = in.pop().to_string();
  if (check_cmd(name, "interpolated fem", in, out, 2, 3, 0, 1)) {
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
    return;
  }
  // Arguments after the name are not read.
  velmor::pfem pf = velmor::fem_from_name(name);
  velmorint_pfem *w = velmorint_pfem::find_or_wrap(pf, velmor_object::STATIC_OBJ | velmor_object::CONST_OBJ);
  out.pop().from_object_id(w->get_id(), FEM_CLASS_ID);
}

} // namespace velmorint
