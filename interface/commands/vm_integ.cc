// vm_integ: the handle of an integration method named by a string.
#include "integration/velmor_integration.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_id_tables.h"

namespace velmorint {

void vm_integ(mexargs_in &in, mexargs_out &out) {
  if (in.narg() < 1) VELMORINT_THROW_BADARG("Wrong number of input arguments");
  velmor::pintegration_method pim = velmor::integration_method_from_name(in.pop().to_string());
  // The table keeps the method for the life of the library: the handle never dangles.
  out.pop().from_object_id(integration_method_id_table().id_of(pim), INTEG_CLASS_ID);
}

} // namespace velmorint
