// vm_fem: the handle of an element of the catalogue, named by a string.
#include <string>

#include "velmor/velmor_fem.h"
#include "velmorint.h"
#include "velmorint_args.h"
#include "velmorint_fem.h"
#include "velmorint_subcommand.h"

namespace velmorint {

void vm_fem(mexargs_in &in, mexargs_out &out) {
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  const std::string name = in.pop().to_string();
  if (cmd_strmatch(name, "interpolated fem"))
    throw velmorint_bad_arg("'interpolated fem' needs integration methods on meshes, which this build does not have yet");
  // Arguments after the name are not read.
  velmor::pfem pf = velmor::fem_from_name(name);
  velmorint_pfem *w = velmorint_pfem::find_or_wrap(pf, velmor_object::STATIC_OBJ | velmor_object::CONST_OBJ);
  out.pop().from_object_id(w->get_id(), FEM_CLASS_ID);
}

} // namespace velmorint
